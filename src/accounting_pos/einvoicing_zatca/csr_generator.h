#pragma once

// The PKCS#10 certificate signing request the authority's compliance API
// expects: its subject layout, the directory name of the device and invoice
// types, and the certificate template of the environment.

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <utility>

namespace tarnu {

// (PEM bytes, base64 text of exactly those bytes). Throws ZatcaConfigError
// for a missing VAT number or organisation, std::invalid_argument for an
// unknown environment, ZatcaCryptoError when OpenSSL refuses a value.
std::pair<QByteArray, QString> build_csr(EVP_PKEY* private_key, const QVariantMap& profile,
                                         const QString& environment);

// DER UTF8String with a one-byte length; 128 bytes or more throw ZatcaConfigError.
QByteArray _asn1_utf8_string(const QString& value);

}  // namespace tarnu
