/*
 * Wraps the OpenSSL work behind signing: keys, certificates, base64 and ECDSA signatures. Keys and
 * certificates are held in owning pointers, while the data read from them is returned as Qt
 * strings and byte arrays, copied out before OpenSSL's buffers go away. Failures become exceptions
 * whose text comes from OpenSSL's per-thread error queue, so several functions clear that queue
 * first to keep old errors out of their message. Loading a key or certificate reports
 * ZatcaCryptoError; most lower-level failures are std::runtime_error.
 */
#include "accounting_pos/einvoicing_zatca/crypto.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <exception>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/exceptions.h"

namespace tarnu {

namespace {

// Lets a unique_ptr free the object on every way out, including the throws between creation and
// use.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The text given by the caller is used only when the error queue holds nothing.
[[noreturn]] void throw_openssl(const char* what) {
  const QString reason = openssl_error_text();
  throw std::runtime_error(reason.isEmpty() ? std::string(what) : reason.toStdString());
}

// Never prompts: an encrypted key simply fails to read.
int no_pass_phrase(char*, int, int, void*) { return -1; }

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

QString rdn_type_name(const ASN1_OBJECT* object) {
  switch (OBJ_obj2nid(object)) {
    case NID_commonName: return QStringLiteral("CN");
    case NID_localityName: return QStringLiteral("L");
    case NID_stateOrProvinceName: return QStringLiteral("ST");
    case NID_organizationName: return QStringLiteral("O");
    case NID_organizationalUnitName: return QStringLiteral("OU");
    case NID_countryName: return QStringLiteral("C");
    case NID_streetAddress: return QStringLiteral("STREET");
    case NID_domainComponent: return QStringLiteral("DC");
    case NID_userId: return QStringLiteral("UID");
    default: break;
  }
  char buffer[128];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  return QString::fromLatin1(buffer, length > 0 ? length : 0);
}

// Binary strings are written as # and hexadecimal. Everything else is converted to UTF-8 and
// escaped, so that separators inside a value cannot be read as separators of the name.
QString rdn_value(const ASN1_STRING* value) {
  const int type = ASN1_STRING_type(value);
  if (type == V_ASN1_BIT_STRING || type == V_ASN1_OCTET_STRING) {
    const QByteArray raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
    return QStringLiteral("#") + QString::fromLatin1(raw.toHex());
  }
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) throw_openssl("issuer value is not text");
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
  // OpenSSL allocated this buffer, so it must be released with its own function, after the text
  // has been copied.
  OPENSSL_free(utf8);

  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QChar(0)) {
      out += QStringLiteral("\\00");
      continue;
    }
    // These characters are escaped anywhere in the value: "A, B" becomes "A\, B".
    const bool special = QStringLiteral("\\\"+,;<>").contains(c);
    // A # or a space matters only at the start, and a space also at the end. A value of one single
    // space meets both conditions but still gets only one backslash.
    const bool leading = i == 0 && (c == QLatin1Char('#') || c == QLatin1Char(' '));
    const bool trailing = i == text.size() - 1 && c == QLatin1Char(' ');
    if (special || leading || trailing) out += QLatin1Char('\\');
    out += c;
  }
  return out;
}

}  // namespace

// Returns the newest error and leaves the queue empty: ERR_get_error hands out the oldest entry
// first and removes it, so the last code read is the most recent.
QString openssl_error_text() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return {};
  char buffer[256];
  ERR_error_string_n(last, buffer, sizeof buffer);
  return QString::fromLatin1(buffer);
}

// A tolerant decoder: line breaks and other ASCII characters outside the alphabet are skipped, but
// wrong padding and non-ASCII text throw. For "TWE=" the values are 19, 22 and 4; the second
// completes the byte "M", the third completes "a", and the 2 bits left over are dropped.
QByteArray b64decode(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 3 / 4);
  quint32 accumulator = 0;
  int bits = 0;
  int data_chars = 0;
  int pads = 0;
  for (const QChar qc : text) {
    if (qc.unicode() > 0x7F) throw std::invalid_argument("base64 text holds a non-ASCII character");
    const char c = static_cast<char>(qc.unicode());
    if (c == '=') {
      ++pads;
      continue;
    }
    const int v = b64_value(c);
    // Comes before the padding test, so a line break after the "=" is skipped and does not end the
    // text.
    if (v < 0) continue;
    if (pads > 0) break;  // data after the padding ends the text
    // Old bits fall off the top of the 32-bit value. That does no harm, since at most 12 bits are
    // waiting at any time.
    accumulator = (accumulator << 6) | static_cast<quint32>(v);
    bits += 6;
    ++data_chars;
    if (bits >= 8) {
      bits -= 8;
      out.append(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // One character beyond a group of four holds only 6 bits and cannot form a byte. Two need two
  // "=" and three need one; surplus "=" are accepted.
  const int rest = data_chars % 4;
  if (rest == 1) throw std::invalid_argument("Invalid base64: data characters one more than a multiple of 4");
  if (rest != 0 && pads < 4 - rest) throw std::invalid_argument("Incorrect padding");
  return out;
}

QString b64encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

PrivateKey generate_private_key() {
  PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"));
  if (!key) throw_openssl("EC key generation failed");
  return key;
}

// No cipher is given, so the PEM has no pass phrase, which is what load_private_key_pem can read
// back. The traditional form is the one headed "EC PRIVATE KEY".
QByteArray private_key_to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    throw_openssl("writing the private key failed");
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the bytes are copied before it is freed on
  // return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, static_cast<qsizetype>(length));
}

PrivateKey load_private_key_pem(const QByteArray& pem_data) {
  ERR_clear_error();
  Bio bio(BIO_new_mem_buf(pem_data.constData(), static_cast<int>(pem_data.size())));
  PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr) : nullptr);
  if (!key) {
    QString reason = openssl_error_text();
    if (reason.isEmpty()) reason = QStringLiteral("no private key in the PEM data");
    throw ZatcaCryptoError(QStringLiteral("تعذر قراءة المفتاح الخاص: ") + reason);
  }
  return key;
}

// The decoded digest is treated as the message and hashed again with SHA-256 before signing. A
// verifier must therefore be given the digest bytes as the message, not the document. The result
// is a DER signature in base64.
QString sign_invoice_digest(EVP_PKEY* key, const QString& digest_b64) {
  const QByteArray message = b64decode(digest_b64);
  MdCtx ctx(EVP_MD_CTX_new());
  size_t length = 0;
  // The call without a buffer only asks for the largest size the signature can have.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<size_t>(message.size())) != 1)
    throw_openssl("ECDSA signing failed");
  QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<size_t>(message.size())) != 1)
    throw_openssl("ECDSA signing failed");
  // A DER-encoded ECDSA signature varies in length, so the real one is often shorter than the
  // maximum, and the unused tail must go.
  signature.truncate(static_cast<qsizetype>(length));
  return b64encode(signature);
}

Certificate load_certificate_from_b64(const QString& cert_b64) {
  QByteArray der;
  try {
    der = b64decode(cert_b64);
  } catch (const std::exception& error) {
    // Nesting keeps the original base64 error reachable inside the ZatcaCryptoError that callers
    // expect.
    std::throw_with_nested(ZatcaCryptoError(QStringLiteral("تعذر قراءة الشهادة: ") + QString::fromUtf8(error.what())));
  }
  ERR_clear_error();
  // d2i_X509 moves this pointer forward, so it gets a separate one and der keeps its start.
  const unsigned char* at = reinterpret_cast<const unsigned char*>(der.constData());
  Certificate cert(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
  if (!cert) {
    QString reason = openssl_error_text();
    if (reason.isEmpty()) reason = QStringLiteral("not a DER X.509 certificate");
    throw ZatcaCryptoError(QStringLiteral("تعذر قراءة الشهادة: ") + reason);
  }
  return cert;
}

// Hashes the base64 text, not the DER bytes, so a line break inside the text changes the digest;
// only the ends are trimmed. The 32 hash bytes become 64 hexadecimal characters, and these are
// encoded to 88 characters of base64.
QString certificate_digest_b64(const QString& cert_b64) {
  const QString trimmed = cert_b64.trimmed();
  for (const QChar c : trimmed) {
    if (c.unicode() > 0x7F) throw std::invalid_argument("certificate text holds a non-ASCII character");
  }
  return b64encode(sha256(trimmed.toLatin1()).toHex());
}

// Entries of the same set are joined with "+", and the order is reversed: a certificate listing
// C=SA, O=X, CN=Y gives "CN=Y, O=X, C=SA". Within a joined group the certificate's order stays.
QString certificate_issuer_name(X509* cert) {
  const X509_NAME* name = X509_get_issuer_name(cert);
  const int count = X509_NAME_entry_count(name);
  QStringList rdns;
  int current_set = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const QString part = rdn_type_name(X509_NAME_ENTRY_get_object(entry)) + QLatin1Char('=') +
                         rdn_value(X509_NAME_ENTRY_get_data(entry));
    const int set = X509_NAME_ENTRY_set(entry);
    if (set == current_set && !rdns.isEmpty()) {
      rdns.last() += QLatin1Char('+') + part;
    } else {
      rdns.append(part);
      current_set = set;
    }
  }
  std::reverse(rdns.begin(), rdns.end());
  return rdns.join(QStringLiteral(", "));
}

// Goes through a BIGNUM because a serial number can have 20 bytes, too many for a 64-bit integer.
QString certificate_serial_number(X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!number) throw_openssl("serial number does not read");
  char* text = BN_bn2dec(number);
  // Freed before the check below, so the throw does not leak it.
  BN_free(number);
  if (!text) throw_openssl("serial number does not convert");
  const QString result = QString::fromLatin1(text);
  OPENSSL_free(text);
  return result;
}

// The key still belongs to the certificate and is not freed here; only the encoded buffer is. The
// result is the full SubjectPublicKeyInfo structure, the form verify_ecdsa_sha256 reads.
QByteArray certificate_public_key_der(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) throw_openssl("certificate has no public key");
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) throw_openssl("public key does not encode");
  QByteArray result(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return result;
}

// Gives the issuer's signature over the certificate, copied from memory the certificate owns;
// empty when there is none.
QByteArray certificate_signature_bytes(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (!signature) return {};
  return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)), ASN1_STRING_length(signature));
}

// Returns normally only for a valid signature; a mismatch and an unusable key both throw.
void verify_ecdsa_sha256(const QByteArray& public_key_der, const QByteArray& message, const QByteArray& signature) {
  ERR_clear_error();
  const unsigned char* at = reinterpret_cast<const unsigned char*>(public_key_der.constData());
  PrivateKey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(public_key_der.size())));
  if (!key) throw_openssl("public key does not read");
  // Without this test a key of another type, such as RSA, could go on to verify a signature of its
  // own kind.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) throw std::runtime_error("public key is not an EC key");
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    throw_openssl("verifier does not start");
  // Only 1 means valid: 0 is a mismatch and other values are errors, so the test below must
  // compare with 1.
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                  static_cast<size_t>(signature.size()),
                                  reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<size_t>(message.size()));
  if (ok != 1) throw_openssl("");
}

}  // namespace tarnu
