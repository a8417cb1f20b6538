/*
 * Checks the QR payload of an invoice from its single fields up to the drawn symbol. The helpers
 * at the top decode a Base64 payload back into tag, length and value, so tests compare what a
 * reader would see. Amounts, time stamps and VAT numbers are checked on their own for rounding,
 * time zone and digit rules. The image tests decode the PNG and, where zbarimg is installed, read
 * the symbol back and compare its text with what was put in.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <ctime>
#include <stdexcept>

#include "accounting_pos/helpers/zatca.h"

namespace tarnu {
namespace {

// One decoded field. The value stays in raw bytes because the length in the payload counts bytes,
// not characters.
struct TlvField {
  int tag;
  QByteArray value;
};

// Splits a payload back into its fields; fails the test on a malformed one.
QList<TlvField> read_fields(const QString& base64) {
  // Decoding is strict: malformed Base64 gives an empty array, so no fields come back and the
  // caller's comparison fails.
  const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QList<TlvField> fields;
  qsizetype at = 0;
  while (at < bytes.size()) {
    // GoogleTest's ASSERT macros work only in functions that return void, so these bounds are
    // checked with EXPECT.
    EXPECT_LE(at + 2, bytes.size());
    // char may be signed, and then a length byte of 254 would read as -2 without the cast.
    const int tag = static_cast<unsigned char>(bytes[at]);
    const int length = static_cast<unsigned char>(bytes[at + 1]);
    EXPECT_LE(at + 2 + length, bytes.size());
    fields.append({tag, bytes.mid(at + 2, length)});
    // Two header bytes plus the value: a field 01 03 61 62 63 at offset 0 puts the next one at
    // offset 5.
    at += 2 + length;
  }
  return fields;
}

QString field_text(const QString& payload, int tag) {
  for (const TlvField& f : read_fields(payload)) {
    if (f.tag == tag) return QString::fromUtf8(f.value);
  }
  // A marker, so that a missing field is not mistaken for one whose value is empty.
  return QStringLiteral("<missing>");
}

// Sets the computer's time zone for one test.
class ScopedTimeZone {
 public:
  // The old value is saved before TZ is overwritten. had_ is kept as well because qgetenv gives an
  // empty result both for an unset variable and for an empty one. tzset makes the C library read
  // the new value.
  explicit ScopedTimeZone(const char* tz) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  // Runs however the scope is left, so a failed assertion does not leave the changed zone to later
  // tests.
  ~ScopedTimeZone() {
    if (had_) qputenv("TZ", old_);
    else qunsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  QByteArray old_;
};

// Fixed in UTC, so the expected time stamp does not depend on the zone of the computer running the
// tests.
const QDateTime kUtcNoon(QDate(2024, 3, 1), QTime(12, 30, 45), Qt::UTC);

TEST(ZatcaTlv, FieldsAreTagLengthAndUtf8Bytes) {
  EXPECT_EQ(get_tlv(1, QStringLiteral("abc")), QByteArray::fromHex("0103616263"));
  EXPECT_EQ(get_tlv(1, QString()), QByteArray::fromHex("0100"));
  // One letter but two bytes in UTF-8, so the length byte is 2.
  EXPECT_EQ(get_tlv(2, QStringLiteral("ب")), QByteArray::fromHex("0202d8a8"));
  // The tag is stored in one byte. 256 and -1 lie just outside 0 to 255 and must be refused, as a
  // cast would turn them into 0 and 255.
  EXPECT_THROW(get_tlv(256, QStringLiteral("x")), std::out_of_range);
  EXPECT_THROW(get_tlv(-1, QStringLiteral("x")), std::out_of_range);
}

TEST(ZatcaTlv, LongValuesAreCutAtACharacterBoundary) {
  const QString arabic(200, QChar(0x0628));  // 400 bytes in UTF-8
  const QByteArray field = get_tlv(1, arabic);
  // A length byte holds at most 255, which would split the 128th two-byte letter. The cut goes
  // back to 127 whole letters, 254 bytes.
  ASSERT_EQ(static_cast<unsigned char>(field[1]), 254);
  EXPECT_EQ(QString::fromUtf8(field.mid(2)), QString(127, QChar(0x0628)));

  const QByteArray ascii = get_tlv(1, QString(300, QLatin1Char('a')));
  EXPECT_EQ(static_cast<unsigned char>(ascii[1]), 255);
  // Tag byte, length byte and 255 bytes of value.
  EXPECT_EQ(ascii.size(), 257);

  // One ASCII byte then Arabic: the cut falls right after a whole letter.
  const QByteArray odd = get_tlv(1, QStringLiteral("a") + arabic);
  EXPECT_EQ(static_cast<unsigned char>(odd[1]), 255);
  EXPECT_EQ(QString::fromUtf8(odd.mid(2)), QStringLiteral("a") + QString(127, QChar(0x0628)));
}

TEST(ZatcaQr, PayloadHoldsTheFiveFieldsInOrder) {
  const QString payload = generate_zatca_qr_base64(QStringLiteral("متجر الاختبار"), QStringLiteral("399999999800003"),
                                                   kUtcNoon, 1234.5, 161.025);
  const QList<TlvField> fields = read_fields(payload);
  ASSERT_EQ(fields.size(), 5);
  // The amounts are given as 1234.5 and 161.025, so the payload must pad the first to two decimals
  // and round the second.
  const QStringList expected = {QStringLiteral("متجر الاختبار"), "399999999800003", "2024-03-01T12:30:45Z",
                                "1234.50", "161.03"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fields[i].tag, i + 1);
    EXPECT_EQ(QString::fromUtf8(fields[i].value), expected[i]) << "tag " << i + 1;
  }
  // Standard Base64 with padding and no line breaks.
  EXPECT_EQ(QByteArray::fromBase64(payload.toLatin1()).toBase64(), payload.toLatin1());
  EXPECT_FALSE(payload.contains('\n'));
}

// 0.125 is held exactly in binary, so it is a true tie and goes to the even digit, 0.12. 2.675 is
// held slightly below its written value and becomes 2.67. Rounding the decimal text half up would
// give 0.13 and 2.68.
TEST(ZatcaQr, AmountsHaveTwoDecimalsRoundedFromTheExactValue) {
  const struct {
    double amount;
    const char* text;
  } cases[] = {{1234.5, "1234.50"}, {0.125, "0.12"}, {2.675, "2.67"}, {0, "0.00"},
               {-5, "-5.00"},      {1e6, "1000000.00"}};
  for (const auto& c : cases) {
    const QString payload = generate_zatca_qr_base64("s", "v", kUtcNoon, c.amount, c.amount);
    EXPECT_EQ(field_text(payload, 4), QLatin1String(c.text)) << c.amount;
    EXPECT_EQ(field_text(payload, 5), QLatin1String(c.text)) << c.amount;
  }
}

TEST(ZatcaQr, TimeStampIsWrittenInUtc) {
  {
    // A computer three hours ahead of UTC; fractions of a second dropped.
    ScopedTimeZone zone("<+03>-3");
    // This time has no zone of its own and is read in the computer's, so it is built after TZ is
    // set. In a POSIX TZ value the sign is reversed: -3 means three hours ahead of UTC, and 15:30
    // becomes 12:30.
    const QDateTime local(QDate(2024, 3, 1), QTime(15, 30, 45, 700));
    EXPECT_EQ(field_text(generate_zatca_qr_base64("s", "v", local, 1, 1), 3), "2024-03-01T12:30:45Z");

    // A time with its own zone ignores the computer's zone.
    const QDateTime tokyo(QDate(2024, 3, 1), QTime(0, 15, 0), QTimeZone(9 * 3600));
    EXPECT_EQ(field_text(generate_zatca_qr_base64("s", "v", tokyo, 1, 1), 3), "2024-02-29T15:15:00Z");
  }
  // An invalid time is refused, so no payload is made with an empty time stamp.
  EXPECT_THROW(generate_zatca_qr_base64("s", "v", QDateTime(), 1, 1), std::invalid_argument);
}

// Blanks around the number are ignored. What remains must be 15 characters: an ASCII 3 at each end
// and 13 digits between, which may be Arabic-Indic.
TEST(ZatcaVatNumber, AcceptsOnlyThreeThirteenDigitsThree) {
  const struct {
    QString text;
    bool valid;
  } cases[] = {
      {"399999999800003", true},
      {"  399999999800003 \t", true},
      {QStringLiteral("3٩٩٩٩٩٩٩٩٨٠٠٠٠3"), true},  // Arabic-Indic digits in the middle
      {QStringLiteral("٣99999999800003"), false},  // the ends must be ASCII 3
      {"39999999980003", false},                   // 14 digits
      {"3999999998000031", false},                 // 16 digits
      {"199999999800003", false},
      {"399999999800001", false},
      {"39999999980000A3", false},
      {"3999999A9800003", false},
      {QString(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_saudi_vat_number(c.text), c.valid) << c.text.toStdString();
}

TEST(ZatcaQr, ImageIsAPngOfTheSymbolWithoutQuietZoneThatReadsBackToThePayload) {
  const QString seller = QStringLiteral("متجر الاختبار");
  const QString payload = generate_zatca_qr_base64(seller, "399999999800003", kUtcNoon, 1234.5, 161.03);
  const QString uri = generate_zatca_qr_image_base64(seller, "399999999800003", kUtcNoon, 1234.5, 161.03);
  const QString prefix = QStringLiteral("data:image/png;base64,");
  ASSERT_TRUE(uri.startsWith(prefix));
  const QByteArray png = QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1());
  EXPECT_TRUE(png.startsWith("\x89PNG"));

  QImage image;
  ASSERT_TRUE(image.loadFromData(png, "PNG"));
  ASSERT_EQ(image.width(), image.height());
  ASSERT_EQ(image.width() % 4, 0);
  // Each module is drawn four pixels wide, so a symbol of 25 modules gives an image 100 pixels
  // wide.
  const int modules = image.width() / 4;
  EXPECT_EQ((modules - 21) % 4, 0) << modules;  // a QR symbol is 21, 25, 29... modules wide
  // No quiet zone: the finder patterns start at the image's corners.
  EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
  EXPECT_EQ(qGray(image.pixel(image.width() - 1, 0)), 0);
  EXPECT_EQ(qGray(image.pixel(0, image.height() - 1)), 0);
  // The fourth corner has no finder pattern and belongs to the data area. It is light for this
  // payload; another payload may make it dark.
  EXPECT_EQ(qGray(image.pixel(image.width() - 1, image.height() - 1)), 255);

  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  // The checks above have already run by now; only the reading back is skipped.
  if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("qr.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(png);
  // Closing writes out buffered data, so the other process finds the whole image.
  file.close();
  QProcess reader;
  // With --raw the program prints the decoded text without the symbol type in front, so the output
  // can be compared directly.
  reader.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  ASSERT_TRUE(reader.waitForFinished(30000));
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), payload);
}

TEST(ZatcaQr, AnyTextIsDrawnTheSameWay) {
  const QString payload = generate_zatca_qr_base64("s", "399999999800003", kUtcNoon, 10, 1.5);
  // The whole data URI is compared, so the same text must give the same PNG bytes through both
  // functions.
  EXPECT_EQ(qr_png_data_uri(payload), generate_zatca_qr_image_base64("s", "399999999800003", kUtcNoon, 10, 1.5));

  const QString text = QStringLiteral("Invoice: INV-000042\nTotal: 115.0");
  const QString uri = qr_png_data_uri(text);
  const QString prefix = QStringLiteral("data:image/png;base64,");
  ASSERT_TRUE(uri.startsWith(prefix));
  const QByteArray png = QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1());
  QImage image;
  ASSERT_TRUE(image.loadFromData(png, "PNG"));
  EXPECT_EQ(qGray(image.pixel(0, 0)), 0);  // no quiet zone

  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("text.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(png);
  file.close();
  QProcess reader;
  reader.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  ASSERT_TRUE(reader.waitForFinished(30000));
  // Only the line end that zbarimg adds is removed. Trimming would also hide blanks wrongly added
  // at the ends of the text.
  EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).chopped(1), text);
}

}  // namespace
}  // namespace tarnu
