// Writes signed e-invoices with their key, certificate and QR images into a
// folder, so that tools sharing no code with the signer can check them.
//   sample_writer <folder>            the self-test's documents and report
//   sample_writer --golden <folder>   the fixed documents of the golden files,
//                                     signed with the folder's key when it has one
//   sample_writer --help | -h         this usage
// It writes into the folder named and nowhere else: any other option, or no
// folder, is refused with the usage, so that an option is never taken for a
// folder to fill.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QString>
#include <cstdio>

#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "einvoicing_zatca/zatca_test_support.h"

using namespace tarnu;

namespace {

void write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    std::exit(2);
  }
}

QByteArray read(const QDir& dir, const QString& name) {
  QFile file(dir.filePath(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_identity(const QDir& dir, const QByteArray& key_pem, const QString& certificate_b64) {
  write(dir, "key.pem", key_pem);
  write(dir, "cert.b64", certificate_b64.toLatin1());
  QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
  for (qsizetype at = 0; at < certificate_b64.size(); at += 64) pem += certificate_b64.mid(at, 64).toLatin1() + '\n';
  write(dir, "cert.pem", pem + "-----END CERTIFICATE-----\n");
}

void write_document(const QDir& dir, const QString& base, const QString& unsigned_xml, const QString& final_xml,
                    const QString& hash, const QString& signature, const QString& qr) {
  write(dir, base + ".unsigned.xml", unsigned_xml.toUtf8());
  write(dir, base + ".xml", final_xml.toUtf8());
  write(dir, base + ".hash", hash.toLatin1());
  write(dir, base + ".sig", signature.toLatin1());
  write(dir, base + ".qr", qr.toLatin1());
  const QString uri = qr_image_data_uri(qr);
  write(dir, base + ".png", QByteArray::fromBase64(uri.mid(uri.indexOf(',') + 1).toLatin1()));
}

int write_golden(const QDir& dir) {
  QByteArray key_pem = read(dir, "key.pem");
  QString certificate = QString::fromLatin1(read(dir, "cert.b64")).trimmed();
  PrivateKey key;
  if (key_pem.isEmpty() || certificate.isEmpty()) {
    auto [made, text] = _generate_test_certificate(QStringLiteral("310122393500003"), QStringLiteral("Ali & Sons <Co>"));
    key = std::move(made);
    key_pem = private_key_to_pem(key.get());
    certificate = text;
  } else {
    key = load_private_key_pem(key_pem);
  }
  write_identity(dir, key_pem, certificate);
  for (const zatca_test::GoldenDocument& doc : zatca_test::golden_documents(key.get(), certificate))
    write_document(dir, doc.name, doc.unsigned_xml, doc.final_xml, doc.invoice_hash, doc.signature, doc.qr);
  return 0;
}

void usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--golden] <folder>\n"
               "  writes signed sample e-invoices, their key, certificate and QR images into <folder>\n"
               "  --golden  the documents of the golden files, signed with the folder's key when it has one\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before anything is made: a refused command line writes nothing.
  const char* program = argc > 0 ? argv[0] : "sample_writer";
  bool golden = false;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      usage(stdout, program);
      return 0;
    }
    if (arg == "--golden" && !golden && !folder) {
      golden = true;
    } else if (arg.startsWith('-') || folder) {
      std::fprintf(stderr, "%s: unexpected argument '%s'\n", program, argv[i]);
      usage(stderr, program);
      return 2;
    } else {
      folder = argv[i];
    }
  }
  if (!folder || !*folder) {
    usage(stderr, program);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QDir dir(QString::fromLocal8Bit(folder));
  if (!QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "cannot make %s\n", folder);
    return 2;
  }
  if (golden) return write_golden(dir);

  SelfTestArtifacts artifacts;
  const SelfTestReport report = run_developer_mode({{QStringLiteral("name"), QStringLiteral("Ali & Sons <Co>")}}, &artifacts);
  write_identity(dir, artifacts.key_pem.toLatin1(), artifacts.certificate_b64);
  const char* names[] = {"simplified", "standard", "credit"};
  for (qsizetype i = 0; i < artifacts.documents.size() && i < 3; ++i) {
    const QVariantMap& doc = artifacts.documents[i];
    write_document(dir, QString::fromLatin1(names[i]), doc.value("unsigned_xml").toString(),
                   doc.value("final_xml").toString(), doc.value("invoice_hash").toString(),
                   doc.value("signature").toString(), doc.value("qr").toString());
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
