// Code 128 set B: the width table, the symbol values of both screens (one
// encoder), the two bar images' geometry, and a real decoder reading both
// images back to the text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstring>
#include <set>

#include "accounting_pos/ui/printing/barcode_transactions_page.h"
#include "accounting_pos/ui/catalogue/products_page.h"
#include "support/test_support.h"
#include "ui/printing/zbar_support.h"

namespace tarnu::testing {
namespace {

// Each digit of a pattern is the width of one bar or space in modules, so the digits add up to the
// symbol's width: "212222" gives 11.
int modules(const char* pattern) {
  int sum = 0;
  for (const char* d = pattern; *d; ++d) sum += *d - '0';
  return sum;
}

TEST(Code128Table, HoldsEverySymbolWithItsModuleCount) {
  ASSERT_EQ(CODE128_PATTERNS.size(), 107u);
  // Values 0 to 105 are six alternating bars and spaces, 11 modules in all. The stop symbol, 106,
  // ends with a seventh element and is 13 modules wide, so it is checked apart.
  for (size_t v = 0; v < 106; ++v) {
    EXPECT_EQ(std::strlen(CODE128_PATTERNS[v]), 6u) << v;
    EXPECT_EQ(modules(CODE128_PATTERNS[v]), 11) << v;
  }
  EXPECT_STREQ(CODE128_PATTERNS[106], "2331112");
  EXPECT_EQ(modules(CODE128_PATTERNS[106]), 13);
  const std::pair<int, const char*> rows[] = {{0, "212222"},   {16, "123122"},  {33, "111323"},
                                              {103, "211412"}, {104, "211214"}, {105, "211232"}};
  for (const auto& [value, pattern] : rows) EXPECT_STREQ(CODE128_PATTERNS[size_t(value)], pattern) << value;
  // No two symbols share a pattern.
  std::set<std::string> seen(CODE128_PATTERNS.begin(), CODE128_PATTERNS.end());
  EXPECT_EQ(seen.size(), 107u);
}

// One text with the whole symbol sequence expected for it: start B (104), the data, the check
// value and the stop (106).
struct Vector {
  QString text;
  QList<int> values;
};

// A data value is the character code less 32. The check value is 104 plus each value times its
// position from 1, modulo 103: "abc" gives 104 + 65 + 132 + 201 = 502, and 502 mod 103 is 90.
// Characters outside 32 to 126 are dropped, and a text left with none is encoded as "0", value 16,
// which is why the empty, the DEL and the Arabic text expect the same values.
TEST(Code128Values, MatchThePublishedVectors) {
  const Vector vectors[] = {
      {QString(), {104, 16, 17, 106}},
      {QStringLiteral("abc"), {104, 65, 66, 67, 90, 106}},
      {QStringLiteral("A\tB"), {104, 33, 34, 102, 106}},
      {QStringLiteral(" "), {104, 0, 1, 106}},
      {QStringLiteral("~"), {104, 94, 95, 106}},
      {QStringLiteral("148503"), {104, 17, 20, 24, 21, 16, 19, 99, 106}},
      {QStringLiteral("Caf\u00e9 9"), {104, 35, 65, 70, 0, 25, 89, 106}},
      {QString(QChar(127)), {104, 16, 17, 106}},
      {QStringLiteral("قهوة"), {104, 16, 17, 106}},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(ProductsPage::_code128b_values(v.text), v.values) << v.text.toStdString();
    EXPECT_EQ(BarcodeTransactionsPage::_code128b_values(v.text), v.values) << v.text.toStdString();
  }
}

// Both digit ranges, U+0660 and U+06F0, are mapped to ASCII before encoding. Without the mapping
// these digits would be dropped as Arabic letters are, and the bars would carry another number.
TEST(Code128Values, ArabicIndicDigitsEncodeAsTheDigitsTheyAre) {
  const QList<int> ascii = ProductsPage::_code128b_values(QStringLiteral("6281234567890"));
  EXPECT_EQ(ProductsPage::_code128b_values(QStringLiteral("٦٢٨١٢٣٤٥٦٧٨٩٠")), ascii);
  EXPECT_EQ(ProductsPage::_code128b_values(QStringLiteral("۶۲۸۱۲۳۴۵۶۷۸۹۰")), ascii);
  EXPECT_EQ(code128_ascii_digits(QStringLiteral("A١۲3")), QStringLiteral("A123"));
  EXPECT_FALSE(code128_unencodable(QStringLiteral("٦٢٨ abc~")).has_value());
  EXPECT_EQ(code128_unencodable(QStringLiteral("12ب3")), QChar(u'ب'));
  EXPECT_EQ(code128_unencodable(QStringLiteral("1\t2")), QChar(u'\t'));
}

TEST(Code128Values, LongTextsKeepAnExactCheckValue) {
  // 2000 tildes: the weighted sum far exceeds an int without the modulo.
  const QList<int> values = ProductsPage::_code128b_values(QString(2000, QChar(u'~')));
  // 2003 is the start, the 2000 data symbols, the check value and the stop, which puts the check
  // value at index 2001.
  ASSERT_EQ(values.size(), 2003);
  qint64 sum = 104;
  for (qint64 i = 1; i <= 2000; ++i) sum += 94 * i;
  EXPECT_EQ(values[2001], int(sum % 103));
}

class Code128Images : public ::testing::Test {
 protected:
  // Pixmaps need a GUI application object.
  void SetUp() override { ensure_gui_app(); }
};

// Columns of the image that hold a black pixel.
QList<int> black_columns(const QImage& image) {
  // The inner loop stops at the first dark pixel, so a column is listed once and the list ascends:
  // first() and last() are the outer edges of the bars.
  QList<int> columns;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qGray(image.pixel(x, y)) < 128) {
        columns << x;
        break;
      }
  return columns;
}

TEST_F(Code128Images, LabelBarsKeepTheirGeometry) {
  // A module is 2 px wide, with 14 px of white on either side. "abc" takes five symbols of 11
  // modules and a stop of 13, 68 modules in all, so 136 + 28 = 164 px.
  const std::pair<QString, int> widths[] = {{QString(), 120},
                                            {QStringLiteral("A\tB"), 142},
                                            {QStringLiteral("abc"), 164},
                                            {QStringLiteral("148503"), 230},
                                            {QString(20, QChar(u'7')), 538}};
  for (const auto& [text, width] : widths) {
    const QImage image = BarcodeTransactionsPage::_render_code128(text).toImage();
    EXPECT_EQ(image.size(), QSize(width, 64)) << text.toStdString();
    const QList<int> black = black_columns(image);
    ASSERT_FALSE(black.isEmpty());
    EXPECT_EQ(black.first(), 14);
    EXPECT_EQ(black.last(), width - 15);
    for (int x = 0; x < width; ++x) {
      for (int y : {0, 1, 60, 61, 62, 63}) EXPECT_EQ(qGray(image.pixel(x, y)), 255) << x << "," << y;
    }
    // Bars run the full 58 px from y 2.
    EXPECT_LT(qGray(image.pixel(14, 2)), 128);
    EXPECT_LT(qGray(image.pixel(14, 59)), 128);
  }
}

TEST_F(Code128Images, CardPreviewKeepsItsGeometry) {
  // The card has the same 2 px module but 18 px side margins: 136 + 36 = 172 px for "abc".
  const std::pair<QString, int> widths[] = {{QString(), 128}, {QStringLiteral("قهوة"), 128}, {QStringLiteral("abc"), 172}};
  for (const auto& [text, width] : widths) {
    const QImage image = ProductsPage::_render_code128(text).toImage();
    EXPECT_EQ(image.size(), QSize(width, 100)) << text.toStdString();
    EXPECT_LT(qGray(image.pixel(18, 8)), 128);
    EXPECT_LT(qGray(image.pixel(18, 65)), 128);
    EXPECT_EQ(qGray(image.pixel(18, 7)), 255);
    EXPECT_EQ(qGray(image.pixel(17, 30)), 255);
  }
}

// The image as it stands on a white label, enlarged as a printer would.
QImage on_white(const QPixmap& bars, int scale) {
  // The 40 px border keeps white space around the bars, which a decoder needs to tell where the
  // code starts and ends.
  QImage image(bars.width() * scale + 80, bars.height() * scale + 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawPixmap(QRect(40, 40, bars.width() * scale, bars.height() * scale), bars);
  return image;
}

TEST_F(Code128Images, ADecoderReadsBothImagesBackToTheText) {
  if (!run_tool(QStringLiteral("zbarimg"), {QStringLiteral("--version")})) GTEST_SKIP() << "zbarimg not installed";
  // Together the texts hold every character from space to tilde.
  const QStringList texts = {
      QStringLiteral("148503"),
      QStringLiteral("6281234567897"),
      QStringLiteral("!\"#$%&'()*+,-./0123456789:;<=>?"),
      QStringLiteral("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"),
      QStringLiteral("`abcdefghijklmnopqrstuvwxyz{|}~"),
      QStringLiteral("A b C-9 x"),
  };
  QTemporaryDir dir;
  for (const QString& text : texts) {
    for (const bool card : {false, true}) {
      const QPixmap bars = card ? ProductsPage::_render_code128(text) : BarcodeTransactionsPage::_render_code128(text);
      const QString file = dir.filePath(QStringLiteral("code.png"));
      ASSERT_TRUE(on_white(bars, 2).save(file));
      EXPECT_EQ(zbar_codes({file}), QStringList{text}) << (card ? "card " : "label ") << text.toStdString();
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
