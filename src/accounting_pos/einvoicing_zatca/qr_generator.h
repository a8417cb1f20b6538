#pragma once

// The phase-2 QR payload: TLV fields 1-8 (and 9 when the certificate's
// signature is given) in base64, and its PNG image.

#include <QByteArray>
#include <QString>

namespace tarnu {

// One field. Text values longer than 255 bytes are cut at a character
// boundary; byte values longer than that throw std::invalid_argument
// "حقل QR رقم <tag> أطول من 255 بايت".
QByteArray _tlv(int tag, const QByteArray& value, bool text = false);

QString generate_phase2_qr(const QString& seller_name, const QString& vat_number, const QString& timestamp,
                           const QString& invoice_total, const QString& vat_total, const QString& invoice_hash_b64,
                           const QString& signature_b64, const QByteArray& public_key_der,
                           const QByteArray& certificate_signature = QByteArray());

// "data:image/png;base64,..." of the QR code of the payload text itself.
QString qr_image_data_uri(const QString& qr_base64);

}  // namespace tarnu
