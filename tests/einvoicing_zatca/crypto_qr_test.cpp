#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <QImage>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

// A certificate with a chosen issuer and serial, signed by the given key.
QString certificate_with(EVP_PKEY* key, const std::vector<std::pair<const char*, QString>>& issuer, long serial) {
  Certificate cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : issuer) {
    const QByteArray bytes = value.toUtf8();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<int>(bytes.size()), -1, 0);
  }
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  const QString text = b64encode(QByteArray(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  return text;
}

TEST(SigningKeys, KeyRoundTripsThroughPemAndSigns) {
  PrivateKey key = generate_private_key();
  const QByteArray pem = private_key_to_pem(key.get());
  EXPECT_TRUE(pem.startsWith("-----BEGIN EC PRIVATE KEY-----"));
  PrivateKey loaded = load_private_key_pem(pem);
  const QString certificate = certificate_with(key.get(), {{"CN", "k"}}, 1);
  Certificate cert = load_certificate_from_b64(certificate);
  const QString digest = b64encode(sha256("document"));
  const QString first = sign_invoice_digest(loaded.get(), digest);
  const QString second = sign_invoice_digest(loaded.get(), digest);
  EXPECT_NE(first, second);
  for (const QString& signature : {first, second}) {
    EXPECT_LE(signature.size(), 96);
    EXPECT_LE(b64decode(signature).size(), 72);
    EXPECT_NO_THROW(verify_ecdsa_sha256(certificate_public_key_der(cert.get()), b64decode(digest), b64decode(signature)));
  }
  // The digest bytes are the message: verifying them as a pre-hashed value fails.
  EXPECT_THROW(verify_ecdsa_sha256(certificate_public_key_der(cert.get()), sha256("other"), b64decode(first)),
               std::runtime_error);
  EXPECT_EQ(certificate_public_key_der(cert.get()).size(), 88);
}

TEST(SigningKeys, UnreadableKeysAndCertificatesSayWhy) {
  PrivateKey key = generate_private_key();
  const QString certificate = certificate_with(key.get(), {{"CN", "k"}}, 1);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>("secret"), 6,
                           nullptr, nullptr);
  char* data = nullptr;
  const QByteArray encrypted_pem(data, BIO_get_mem_data(bio, &data));
  BIO_free(bio);
  const QByteArray bad_keys[] = {
      "-----BEGIN CERTIFICATE-----\n" + certificate.toLatin1() + "\n-----END CERTIFICATE-----\n", encrypted_pem,
      QByteArray("\x01\x02garbage", 9), QByteArray()};
  for (const QByteArray& bad : bad_keys) {
    try {
      load_private_key_pem(bad);
      ADD_FAILURE();
    } catch (const ZatcaCryptoError& error) {
      EXPECT_TRUE(error.message().startsWith(QStringLiteral("تعذر قراءة المفتاح الخاص: ")));
      EXPECT_GT(error.message().size(), QStringLiteral("تعذر قراءة المفتاح الخاص: ").size());
    }
  }
  QString wrapped;
  for (qsizetype at = 0; at < certificate.size(); at += 64) wrapped += certificate.mid(at, 64) + "\n";
  EXPECT_NO_THROW(load_certificate_from_b64(wrapped));
  const QString bad_certificates[] = {
      "-----BEGIN CERTIFICATE-----\n" + wrapped + "-----END CERTIFICATE-----", QStringLiteral("not base64 at all!"),
      certificate.left(certificate.size() - 2), QStringLiteral("شهادة")};
  for (const QString& bad : bad_certificates) {
    try {
      load_certificate_from_b64(bad);
      ADD_FAILURE() << bad.left(30).toStdString();
    } catch (const ZatcaCryptoError& error) {
      EXPECT_TRUE(error.message().startsWith(QStringLiteral("تعذر قراءة الشهادة: ")));
    }
  }
}

TEST(SigningKeys, Base64IsReadLeniently) {
  EXPECT_EQ(b64decode("YW Jj\nZA=="), QByteArray("abcd"));
  EXPECT_EQ(b64decode("YWJj"), QByteArray("abc"));
  EXPECT_THROW(b64decode("YWJjZA="), std::invalid_argument);
  EXPECT_THROW(b64decode("YWJjZ"), std::invalid_argument);
  EXPECT_THROW(b64decode(QStringLiteral("YWJj١")), std::invalid_argument);
}

TEST(CertificateFields, DigestIssuerAndSerial) {
  PrivateKey key = generate_private_key();
  const QString certificate =
      certificate_with(key.get(), {{"C", "SA"}, {"O", "Shop, Ltd"}, {"OU", "#Unit "}, {"CN", "Name+1"}}, 255);
  const QString digest = certificate_digest_b64(certificate);
  EXPECT_EQ(digest.size(), 88);
  EXPECT_TRUE(digest.endsWith("=="));
  EXPECT_EQ(certificate_digest_b64("  " + certificate + "\r\n"), digest);
  EXPECT_NE(certificate_digest_b64(certificate.left(10) + "\n" + certificate.mid(10)), digest);
  EXPECT_EQ(QByteArray::fromBase64(digest.toLatin1()), sha256(certificate.toLatin1()).toHex());

  Certificate cert = load_certificate_from_b64(certificate);
  EXPECT_EQ(certificate_issuer_name(cert.get()), "CN=Name\\+1, OU=\\#Unit\\ , O=Shop\\, Ltd, C=SA");
  EXPECT_EQ(certificate_serial_number(cert.get()), "255");
  EXPECT_FALSE(certificate_signature_bytes(cert.get()).isEmpty());
}

TEST(TestCertificate, SelfSignedV3WithTheGivenSubject) {
  const auto [key, certificate] = _generate_test_certificate("300000000000003", QString());
  const auto [other_key, other] = _generate_test_certificate("300000000000003", "متجر");
  Certificate cert = load_certificate_from_b64(certificate);
  EXPECT_EQ(X509_get_version(cert.get()), 2);
  EXPECT_EQ(X509_get_ext_count(cert.get()), 0);
  EXPECT_EQ(certificate_issuer_name(cert.get()), "CN=DEVTEST-300000000000003, OU=Developer Mode, O=Test Org, C=SA");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
  time_t now = time(nullptr);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &now), -1);
  time_t day_ago = now - 24 * 3600 - 5;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &day_ago), 1);
  time_t year = now + 365 * 24 * 3600 + 5;
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &year), -1);
  Certificate second = load_certificate_from_b64(other);
  EXPECT_TRUE(certificate_issuer_name(second.get()).contains("O=متجر"));
  EXPECT_NE(certificate_serial_number(cert.get()), certificate_serial_number(second.get()));
  EXPECT_FALSE(certificate_serial_number(cert.get()).startsWith('-'));
  EXPECT_LE(ASN1_STRING_length(X509_get0_serialNumber(cert.get())), 20);
}

// The QR payload.
struct Field {
  int tag;
  QByteArray value;
};
QList<Field> fields_of(const QString& payload) {
  const QByteArray bytes = QByteArray::fromBase64(payload.toLatin1());
  QList<Field> fields;
  for (qsizetype at = 0; at + 1 < bytes.size(); at += 2 + static_cast<unsigned char>(bytes[at + 1]))
    fields.append({static_cast<unsigned char>(bytes[at]), bytes.mid(at + 2, static_cast<unsigned char>(bytes[at + 1]))});
  return fields;
}

TEST(Phase2Qr, FieldsInTagOrder) {
  EXPECT_EQ(_tlv(1, "abc", true), QByteArray("\x01\x03" "abc", 5));
  const QString hash = b64encode(sha256("x"));
  const QByteArray key(88, 'k');
  const QString eight = generate_phase2_qr("", "310122393500003", "2024-05-01T10:20:30", "115.00", "15.00", hash, "c2ln", key);
  const QString nine = generate_phase2_qr("متجر", "310122393500003", "2024-05-01T10:20:30", "115.00", "15.00", hash, "c2ln", key, "cs");
  QList<Field> fields = fields_of(eight);
  ASSERT_EQ(fields.size(), 8);
  EXPECT_EQ(fields[0].tag, 1);
  EXPECT_TRUE(fields[0].value.isEmpty());
  fields = fields_of(nine);
  ASSERT_EQ(fields.size(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i].tag, i + 1);
  EXPECT_EQ(fields[0].value, QStringLiteral("متجر").toUtf8());
  EXPECT_EQ(fields[2].value, "2024-05-01T10:20:30");
  EXPECT_EQ(fields[5].value, hash.toLatin1());
  EXPECT_EQ(fields[5].value.size(), 44);
  EXPECT_EQ(fields[6].value, "c2ln");
  EXPECT_EQ(fields[7].value, key);
  EXPECT_EQ(fields[8].value, "cs");
}

TEST(Phase2Qr, LongFields) {
  const QString arabic(200, QChar(0x0639));
  EXPECT_EQ(_tlv(1, arabic.toUtf8(), true).mid(2), QString(127, QChar(0x0639)).toUtf8());
  EXPECT_EQ(_tlv(1, QByteArray(255, 'a'), true).size(), 257);
  EXPECT_EQ(_tlv(1, QByteArray(256, 'a'), true).size(), 257);
  EXPECT_EQ(_tlv(8, QByteArray(255, 'a')).size(), 257);
  try {
    generate_phase2_qr("s", "v", "t", "1", "2", "h", "s", QByteArray(256, 'k'));
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("حقل QR رقم 8 أطول من 255 بايت"));
  }
}

TEST(Phase2Qr, ImageIsAPngOfThePayloadText) {
  const QString uri = qr_image_data_uri(QStringLiteral("AQNhYmM="));
  ASSERT_TRUE(uri.startsWith("data:image/png;base64,"));
  QImage image;
  ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(uri.mid(22).toLatin1()), "PNG"));
  EXPECT_EQ(image.width() % 4, 0);
  EXPECT_EQ(image.width(), 21 * 4);  // version 1, no quiet zone
}

}  // namespace
}  // namespace tarnu
