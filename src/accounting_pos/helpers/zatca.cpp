#include "accounting_pos/helpers/zatca.h"

#include <qrencode.h>

#include <QBuffer>
#include <QImage>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu {

const QRegularExpression VAT_NUMBER_PATTERN(QStringLiteral("^3\\d{13}3$"),
                                            QRegularExpression::UseUnicodePropertiesOption);

namespace {

constexpr int kMaxTlvLength = 255;
constexpr int kPixelsPerModule = 4;

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

QString amount_text(double amount) { return format_fixed(amount, 2); }

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

QString to_utc_iso(const QDateTime& timestamp) {
  if (!timestamp.isValid()) throw std::invalid_argument("QR time stamp is not a valid date-time");
  return timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

}  // namespace

bool is_valid_saudi_vat_number(const QString& vat_number) {
  return VAT_NUMBER_PATTERN.match(vat_number.trimmed()).hasMatch();
}

QByteArray get_tlv(int tag, const QString& value) {
  if (tag < 0 || tag > 255) throw std::out_of_range("TLV tag must be 0 to 255");
  QByteArray bytes = value.toUtf8();
  if (bytes.size() > kMaxTlvLength) {
    qsizetype cut = kMaxTlvLength;
    // The first dropped byte continuing a character means that character
    // does not fit whole: drop its leading bytes too.
    while (cut > 0 && is_utf8_continuation(bytes.at(cut))) --cut;
    bytes.truncate(cut);
  }
  QByteArray field;
  field.reserve(bytes.size() + 2);
  field.append(static_cast<char>(tag));
  field.append(static_cast<char>(bytes.size()));
  field.append(bytes);
  return field;
}

QString generate_zatca_qr_base64(const QString& seller_name, const QString& tax_number,
                                 const QDateTime& timestamp, double invoice_total, double tax_total) {
  QByteArray payload;
  payload += get_tlv(1, seller_name);
  payload += get_tlv(2, tax_number);
  payload += get_tlv(3, to_utc_iso(timestamp));
  payload += get_tlv(4, amount_text(invoice_total));
  payload += get_tlv(5, amount_text(tax_total));
  return QString::fromLatin1(payload.toBase64());
}

QString generate_zatca_qr_image_base64(const QString& seller_name, const QString& tax_number,
                                       const QDateTime& timestamp, double invoice_total,
                                       double tax_total) {
  return qr_png_data_uri(generate_zatca_qr_base64(seller_name, tax_number, timestamp, invoice_total, tax_total));
}

QString qr_png_data_uri(const QString& text) {
  const QByteArray bytes = text.toUtf8();

  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    const int cause = errno;
    throw TarnuException(QStringLiteral("QR code encoding failed: ") +
                         QString::fromLocal8Bit(std::strerror(cause)));
  }

  const int modules = code->width;
  const int side = modules * kPixelsPerModule;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;  // bit 0 set = dark module
      for (int dy = 0; dy < kPixelsPerModule; ++dy) {
        uchar* line = image.scanLine(y * kPixelsPerModule + dy);
        std::memset(line + x * kPixelsPerModule, 0, kPixelsPerModule);
      }
    }
  }

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw TarnuException(QStringLiteral("QR code PNG could not be written"));
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

}  // namespace tarnu
