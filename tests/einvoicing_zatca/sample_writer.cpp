// Writes the self-test's signed documents, key, certificate, QR images and
// report into a folder, so that tools sharing no code with the signer can
// check them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"

using namespace tarnu;

namespace {

void write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [store name]\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(dir.path());
  const QString store = argc > 2 ? QString::fromUtf8(argv[2]) : QStringLiteral("Ali & Sons <Co>");

  SelfTestArtifacts artifacts;
  const SelfTestReport report = run_developer_mode({{QStringLiteral("name"), store}}, &artifacts);

  write(dir, "key.pem", artifacts.key_pem.toLatin1());
  write(dir, "cert.b64", artifacts.certificate_b64.toLatin1());
  QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
  for (qsizetype at = 0; at < artifacts.certificate_b64.size(); at += 64)
    pem += artifacts.certificate_b64.mid(at, 64).toLatin1() + '\n';
  write(dir, "cert.pem", pem + "-----END CERTIFICATE-----\n");

  const char* names[] = {"simplified", "standard", "credit"};
  for (qsizetype i = 0; i < artifacts.documents.size() && i < 3; ++i) {
    const QVariantMap& doc = artifacts.documents[i];
    const QString base = QString::fromLatin1(names[i]);
    write(dir, base + ".unsigned.xml", doc.value("unsigned_xml").toString().toUtf8());
    write(dir, base + ".xml", doc.value("final_xml").toString().toUtf8());
    write(dir, base + ".hash", doc.value("invoice_hash").toString().toLatin1());
    write(dir, base + ".sig", doc.value("signature").toString().toLatin1());
    write(dir, base + ".qr", doc.value("qr").toString().toLatin1());
    const QString uri = qr_image_data_uri(doc.value("qr").toString());
    write(dir, base + ".png", QByteArray::fromBase64(uri.mid(uri.indexOf(',') + 1).toLatin1()));
  }
  write(dir, "report.html", render_report_html(report).toUtf8());

  QByteArray summary;
  for (const QVariant& entry : report.value("documents").toList())
    summary += "icv " + QByteArray::number(entry.toMap().value("icv").toLongLong()) + '\n';
  summary += "checks " + QByteArray::number(report.value("passed_checks").toLongLong()) + '/' +
             QByteArray::number(report.value("total_checks").toLongLong()) + '\n';
  summary += QByteArray("overall ") + (report.value("overall").toBool() ? "true" : "false") + '\n';
  write(dir, "summary.txt", summary);
  return 0;
}
