#pragma once

// Signing keys (EC secp256k1), the ECDSA signature of the invoice hash and
// the certificate fields the XAdES signature and the QR code carry.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "accounting_pos/utils/fernet.h"  // sha256

namespace tarnu {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// Standard base64 read the lenient way: characters outside the alphabet are
// skipped; a wrong number of "=" or a non-ASCII character throws
// std::invalid_argument.
QByteArray b64decode(const QString& text);
QString b64encode(const QByteArray& bytes);

PrivateKey generate_private_key();
// Traditional unencrypted "EC PRIVATE KEY" PEM.
QByteArray private_key_to_pem(EVP_PKEY* key);
// Any unencrypted PEM private key; otherwise ZatcaCryptoError
// "تعذر قراءة المفتاح الخاص: " + the cause.
PrivateKey load_private_key_pem(const QByteArray& pem_data);
// Base64 of the DER ECDSA-SHA256 signature over the decoded digest bytes.
QString sign_invoice_digest(EVP_PKEY* key, const QString& digest_b64);

// Certificate text = base64 of the DER certificate; ZatcaCryptoError
// "تعذر قراءة الشهادة: " + the cause when it does not read.
Certificate load_certificate_from_b64(const QString& cert_b64);
// Base64 of the hexadecimal SHA-256 of the trimmed certificate text (88 characters).
QString certificate_digest_b64(const QString& cert_b64);
// Issuer RDNs last-encoded first, RFC 4514 escaping, joined with ", ".
QString certificate_issuer_name(X509* cert);
QString certificate_serial_number(X509* cert);
QByteArray certificate_public_key_der(X509* cert);
QByteArray certificate_signature_bytes(X509* cert);

// ECDSA-SHA256 check of a DER signature over `message` with a DER
// SubjectPublicKeyInfo key; throws std::runtime_error with OpenSSL's reason
// when the key does not read or the signature does not verify.
void verify_ecdsa_sha256(const QByteArray& public_key_der, const QByteArray& message, const QByteArray& signature);

// The last OpenSSL error as text (empty when there is none); clears the queue.
QString openssl_error_text();

}  // namespace tarnu
