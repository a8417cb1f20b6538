/*
 * Builds the QR payload by appending the fields in tag order and encoding the joined bytes in
 * base64. The five invoice fields go through get_tlv, the later ones through _tlv as bytes, which
 * refuses an overlong value instead of cutting it.
 */
#include "accounting_pos/einvoicing_zatca/qr_generator.h"

#include <stdexcept>

#include "accounting_pos/helpers/zatca.h"

namespace tarnu {

namespace {

constexpr qsizetype kMaxFieldLength = 255;

QByteArray ascii(const QString& text) {
  for (const QChar c : text) {
    // toLatin1 would turn a character beyond Latin-1 into "?", so the text is refused before a
    // changed hash or signature can enter the code.
    if (c.unicode() > 0x7F) throw std::invalid_argument("QR field text is not ASCII");
  }
  return text.toLatin1();
}

}  // namespace

QByteArray _tlv(int tag, const QByteArray& value, bool text) {
  if (text) return get_tlv(tag, QString::fromUtf8(value));
  if (value.size() > kMaxFieldLength) {
    throw std::invalid_argument(
        (QStringLiteral("حقل QR رقم %1 أطول من 255 بايت").arg(tag)).toStdString());
  }
  QByteArray field;
  field.append(static_cast<char>(tag));
  // The length has one byte: without the check above, 256 bytes would be announced as 0 and a
  // reader would lose its place.
  field.append(static_cast<char>(value.size()));
  field.append(value);
  return field;
}

QString generate_phase2_qr(const QString& seller_name, const QString& vat_number, const QString& timestamp,
                           const QString& invoice_total, const QString& vat_total, const QString& invoice_hash_b64,
                           const QString& signature_b64, const QByteArray& public_key_der,
                           const QByteArray& certificate_signature) {
  QByteArray payload;
  payload += get_tlv(1, seller_name);
  payload += get_tlv(2, vat_number);
  payload += get_tlv(3, timestamp);
  payload += get_tlv(4, invoice_total);
  payload += get_tlv(5, vat_total);
  payload += _tlv(6, ascii(invoice_hash_b64));
  payload += _tlv(7, ascii(signature_b64));
  payload += _tlv(8, public_key_der);
  // Without a signature tag 9 is left out altogether, not written with length 0.
  if (!certificate_signature.isEmpty()) payload += _tlv(9, certificate_signature);
  return QString::fromLatin1(payload.toBase64());
}

QString qr_image_data_uri(const QString& qr_base64) { return qr_png_data_uri(qr_base64); }

}  // namespace tarnu
