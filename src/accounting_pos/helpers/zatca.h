#pragma once

// The simplified tax-invoice QR code of the Saudi tax authority: five TLV
// fields (seller, VAT number, time stamp, total, VAT) in Base64, and its PNG.

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>

namespace tarnu {

// A Saudi VAT registration number: 3, thirteen decimal digits (any script), 3.
extern const QRegularExpression VAT_NUMBER_PATTERN;

// True when the text, trimmed, is a Saudi VAT registration number.
bool is_valid_saudi_vat_number(const QString& vat_number);

// One TLV field: tag byte, length byte, UTF-8 value. A value over 255 bytes is
// cut at the last whole character that fits. A tag outside 0..255 throws
// std::out_of_range.
QByteArray get_tlv(int tag, const QString& value);

// The Base64 payload of the five fields. The time stamp is written in UTC
// ("2024-03-01T12:30:45Z", a zone-less time taken as the computer's local
// time, fractions dropped; an invalid one throws std::invalid_argument);
// amounts with two decimals, rounded from the exact binary value.
QString generate_zatca_qr_base64(const QString& seller_name, const QString& tax_number,
                                 const QDateTime& timestamp, double invoice_total, double tax_total);

// "data:image/png;base64,..." of the payload's QR code: level M, smallest
// version, 4 pixels per module, no quiet zone, black on white.
QString generate_zatca_qr_image_base64(const QString& seller_name, const QString& tax_number,
                                       const QDateTime& timestamp, double invoice_total,
                                       double tax_total);

// "data:image/png;base64,..." of the QR code of any text (UTF-8), drawn the
// same way: level M, smallest version, 4 pixels per module, no quiet zone.
// Throws TarnuException when the text does not fit a QR code.
QString qr_png_data_uri(const QString& text);

}  // namespace tarnu
