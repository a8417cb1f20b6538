/*
 * Turns a seller profile and a private key into a signed certificate request for the compliance
 * API. build_csr settles the profile texts first, so a missing VAT number, organisation or unknown
 * environment throws before any OpenSSL object exists. It then fills the subject, puts the device
 * details into a separate directory name, and attaches that name and the template name as two
 * extensions. Public key and extensions must be in place before signing, because the signature
 * covers them. OpenSSL refusals checked here go through openssl_failed, which adds the library's
 * own reason.
 */
#include "accounting_pos/einvoicing_zatca/csr_generator.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QUuid>

#include <memory>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"

namespace tarnu {

namespace {

// The free function is a template argument, so the pointers carry no extra data. It must return
// void, which is why BIO uses BIO_free_all and not BIO_free, which returns int.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reading the reason also clears OpenSSL's error queue, so a later failure does not report this
// one. `what` is read as Latin-1 and names the step, such as "public key".
[[noreturn]] void openssl_failed(const char* what) {
  throw ZatcaCryptoError(QStringLiteral("تعذر إنشاء CSR: ") + QLatin1String(what) + QStringLiteral(": ") +
                         openssl_error_text());
}

// A profile value: the default when absent or empty, then trimmed.
QString profile_value(const QVariantMap& profile, const char* key, const QString& fallback = QString()) {
  // The default is chosen before trimming, so a value of only spaces comes back empty rather than
  // as the default. For the VAT number and organisation build_csr then rejects it.
  const QVariant value = profile.value(QLatin1String(key));
  const QString text = value.isNull() ? QString() : value.toString();
  return (text.isEmpty() ? fallback : text).trimmed();
}

// One attribute per relative distinguished name.
void add_entry(X509_NAME* name, int nid, int type, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  // Location -1 with set 0 appends each value as a new RDN, so call order is the encoded order.
  // The length counts UTF-8 bytes, not characters.
  if (X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<int>(bytes.size()), -1, 0) != 1)
    openssl_failed("name");
}

// The extension holds its own copies of `oid` and the octets, so the caller still owns `oid`.
// After the push the stack owns the extension. The 0 marks it as not critical.
void add_extension(STACK_OF(X509_EXTENSION) * extensions, ASN1_OBJECT* oid, const QByteArray& der) {
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(der.constData()), static_cast<int>(der.size()));
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, octets);
  ASN1_OCTET_STRING_free(octets);
  if (!extension) openssl_failed("extension");
  sk_X509_EXTENSION_push(extensions, extension);
}

QByteArray directory_name_der(X509_NAME* directory) {
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  GENERAL_NAME* entry = GENERAL_NAME_new();
  entry->type = GEN_DIRNAME;
  // GENERAL_NAMES_free releases the nested name too, so the entry gets a duplicate and the caller
  // keeps `directory`.
  entry->d.directoryName = X509_NAME_dup(directory);
  sk_GENERAL_NAME_push(names, entry);
  // With a null pointer i2d_GENERAL_NAMES allocates the buffer itself, hence the copy and
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int length = i2d_GENERAL_NAMES(names, &der);
  GENERAL_NAMES_free(names);
  if (length <= 0) openssl_failed("subject alternative name");
  QByteArray bytes(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

QByteArray _asn1_utf8_string(const QString& value) {
  const QByteArray bytes = value.toUtf8();
  // One length byte in DER's short form reaches 127. The limit is on UTF-8 bytes: "ABC" gives 0C
  // 03 41 42 43, while 64 two-byte Arabic letters make 128 and throw.
  if (bytes.size() >= 128) throw ZatcaConfigError(QStringLiteral("اسم قالب الشهادة أطول من المسموح"));
  QByteArray der;
  der.append(char(0x0C));
  der.append(char(bytes.size()));
  der.append(bytes);
  return der;
}

std::pair<QByteArray, QString> build_csr(EVP_PKEY* private_key, const QVariantMap& profile,
                                         const QString& environment) {
  const QString vat = profile_value(profile, "vat_number");
  if (vat.isEmpty()) throw ZatcaConfigError(QStringLiteral("الرقم الضريبي مطلوب لتوليد CSR"));
  const QString organization = profile_value(profile, "organization_name");
  if (organization.isEmpty()) throw ZatcaConfigError(QStringLiteral("اسم المنشأة مطلوب لتوليد CSR"));
  const QString unit = profile_value(profile, "organization_unit", QStringLiteral("Main Branch"));
  const QString common_name = profile_value(profile, "common_name", QStringLiteral("POS-") + vat);
  QString serial = profile_value(profile, "serial_number");
  if (profile.value(QStringLiteral("serial_number")).toString().isEmpty())
    serial = QStringLiteral("1-Tarnu|2-POS|3-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  const QString address = profile_value(profile, "address", QStringLiteral("Riyadh"));
  const QString category = profile_value(profile, "business_category", QStringLiteral("Retail"));
  const QString invoice_type = profile_value(profile, "invoice_type", CSR_INVOICE_TYPE_BOTH);
  const QString template_name = environment_config(environment).certificate_template;

  RequestPtr request(X509_REQ_new());
  // PKCS#10 version 1 is encoded as 0.
  if (!request || X509_REQ_set_version(request.get(), 0) != 1) openssl_failed("request");

  // This pointer belongs to the request, so the entries are edited in place and it must not be
  // freed.
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  add_entry(subject, NID_countryName, V_ASN1_PRINTABLESTRING, QStringLiteral("SA"));
  add_entry(subject, NID_organizationalUnitName, V_ASN1_UTF8STRING, unit);
  add_entry(subject, NID_organizationName, V_ASN1_UTF8STRING, organization);
  add_entry(subject, NID_commonName, V_ASN1_UTF8STRING, common_name);

  NamePtr directory(X509_NAME_new());
  add_entry(directory.get(), NID_surname, V_ASN1_UTF8STRING, serial);
  add_entry(directory.get(), NID_userId, V_ASN1_UTF8STRING, vat);
  add_entry(directory.get(), NID_title, V_ASN1_UTF8STRING, invoice_type);
  add_entry(directory.get(), NID_registeredAddress, V_ASN1_UTF8STRING, address);
  add_entry(directory.get(), NID_businessCategory, V_ASN1_UTF8STRING, category);

  if (X509_REQ_set_pubkey(request.get(), private_key) != 1) openssl_failed("public key");

  // The stack and the OID are plain pointers, so both the catch block and the normal path must
  // free them.
  STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
  ASN1_OBJECT* template_oid = OBJ_txt2obj("1.3.6.1.4.1.311.20.2", 1);
  const QByteArray template_der = _asn1_utf8_string(template_name);
  try {
    add_extension(extensions, template_oid, template_der);
    add_extension(extensions, OBJ_nid2obj(NID_subject_alt_name), directory_name_der(directory.get()));
  } catch (...) {
    ASN1_OBJECT_free(template_oid);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    throw;
  }
  ASN1_OBJECT_free(template_oid);
  // The extensions are encoded into the request here, so the stack can go right after. The result
  // is tested only once it is freed, so a throw leaks nothing.
  const int added = X509_REQ_add_extensions(request.get(), extensions);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  if (added != 1) openssl_failed("extensions");

  if (X509_REQ_sign(request.get(), private_key, EVP_sha256()) <= 0) openssl_failed("signature");

  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) openssl_failed("PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the bytes are copied before `bio` is destroyed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  const QByteArray pem(data, static_cast<int>(length));
  return {pem, QString::fromLatin1(pem.toBase64())};
}

}  // namespace tarnu
