#pragma once

// The enveloped XAdES signature of an e-invoice and its QR reference, both
// spliced into the builder's text so that every other byte stays as it was.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu {

// signed_xml, invoice_hash, signature, signed_properties_digest,
// public_key_der (bytes), certificate_signature (bytes).
using SignedInvoice = QVariantMap;

inline const QString XADES_NS_DECL = QStringLiteral(" xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\"");
inline const QString DS_NS_DECL = QStringLiteral(" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");

// Signs the invoice hash with the key and splices in the extension block and
// the cac:Signature element. An empty signing_time takes the local clock.
SignedInvoice sign_invoice(const QString& invoice_xml, const QString& certificate_b64, EVP_PKEY* private_key,
                           const QString& signing_time = QString());

// Puts the QR reference in front of <cac:Signature>.
QString inject_qr(const QString& signed_xml, const QString& qr_base64);

// Base64 of the hexadecimal SHA-256 of the signed-properties text with the
// xades and ds namespaces declared where the element stands alone.
QString _signed_properties_digest(const QString& signed_properties_block);

// The signed properties as the document carries them (values escaped).
QString _signed_properties(const QString& signing_time, const QString& cert_digest, const QString& issuer_name,
                           const QString& serial_number);
QString _inject_extensions(const QString& invoice_xml, const QString& extensions_block);
QString _inject_signature_element(const QString& invoice_xml);

}  // namespace tarnu
