/*
 * Rebuilds three sample invoices from a stored key and certificate and compares them byte for byte
 * with checked files. ECDSA signatures differ from run to run, so the fresh signature and the QR
 * payload that carries it are swapped for the stored ones before comparing; the rest must match as
 * it stands.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

// The golden files were written by tarnu_zatca_sample_writer --golden and
// checked with xmllint, python3, openssl, sha256sum/base64 and zbarimg.
QString golden(const QString& name) {
  QFile file(QDir(QStringLiteral(TARNU_SOURCE_ROOT)).filePath("tests/einvoicing_zatca/golden/" + name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// The payload with its tag 7 (the random ECDSA signature) replaced.
QString with_signature(const QString& qr, const QString& signature) {
  const QByteArray raw = b64decode(qr);
  QByteArray out;
  // Walks tag, length, value records: one byte each for tag and length, then the value. A record
  // of length 5 takes 7 bytes. The bound keeps both header bytes readable.
  for (qsizetype at = 0; at + 1 < raw.size();) {
    const int tag = static_cast<unsigned char>(raw[at]);
    const int length = static_cast<unsigned char>(raw[at + 1]);
    out += tag == 7 ? _tlv(7, signature.toLatin1()) : raw.mid(at, 2 + length);
    at += 2 + length;
  }
  return b64encode(out);
}

TEST(GoldenDocuments, RebuiltDocumentsMatchTheCheckedFilesByteForByte) {
  PrivateKey key = load_private_key_pem(golden("key.pem").toLatin1());
  const QString certificate = golden("cert.b64").trimmed();
  const QList<GoldenDocument> documents = golden_documents(key.get(), certificate);
  ASSERT_EQ(documents.size(), 3);
  for (const GoldenDocument& doc : documents) {
    SCOPED_TRACE(doc.name.toStdString());
    const QString stored_hash = golden(doc.name + ".hash");
    const QString stored_signature = golden(doc.name + ".sig");
    const QString stored_qr = golden(doc.name + ".qr");
    EXPECT_EQ(doc.unsigned_xml, golden(doc.name + ".unsigned.xml"));
    EXPECT_EQ(doc.invoice_hash, stored_hash);
    // Hashing the signed file gives the hash of the unsigned one, as the signing blocks are left
    // out.
    EXPECT_EQ(generate_invoice_hash(golden(doc.name + ".xml")), stored_hash);
    EXPECT_EQ(with_signature(doc.qr, stored_signature), stored_qr);
    QString final_xml = doc.final_xml;
    final_xml.replace(doc.qr, stored_qr).replace(doc.signature, stored_signature);
    EXPECT_EQ(final_xml, golden(doc.name + ".xml"));
  }
}

}  // namespace
}  // namespace tarnu
