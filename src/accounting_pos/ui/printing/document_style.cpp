/*
 * Builds the CSS text for browser-shown documents from fixed blocks of rules, a set of colours and
 * a caller's layout. The blocks hold named markers such as %GRADIENT%; document_style_sheet joins
 * blocks and extra rules first and fills the markers afterwards, so extra rules may use the same
 * markers. The order of the joins matters, because one block opens the print section and another
 * closes it. The font import is handed out separately.
 */
#include "accounting_pos/ui/printing/document_style.h"

#include <QList>
#include <QPair>

namespace tarnu {

// The ten strings are matched to the struct's fields by position alone, so reordering
// DocumentPalette or dropping a line here shifts colours without a compile error. Example: the
// second string, #bee3f8, becomes header_label.
DocumentPalette DocumentPalette::invoice() {
  return {QStringLiteral("linear-gradient(135deg, #1a365d 0%, #2c5282 50%, #2b6cb0 100%)"),
          QStringLiteral("#bee3f8"),
          QStringLiteral("#1a365d"),
          QStringLiteral("linear-gradient(135deg, #ebf8ff, #e6fffa)"),
          QStringLiteral("#b2d8ea"),
          QStringLiteral("#2b6cb0"),
          QStringLiteral("#1a365d"),
          QStringLiteral("#1a365d"),
          QStringLiteral("#2d4a7a"),
          QStringLiteral("#ebf8ff")};
}

DocumentPalette DocumentPalette::purchase_return() {
  return {QStringLiteral("linear-gradient(135deg, #7b1a1a 0%, #a52c2c 50%, #b03a3a 100%)"),
          QStringLiteral("#fbd5d5"),
          QStringLiteral("#7b1a1a"),
          QStringLiteral("linear-gradient(135deg, #fff5f5, #fff0f0)"),
          QStringLiteral("#eab2b2"),
          QStringLiteral("#a52c2c"),
          QStringLiteral("#7b1a1a"),
          QStringLiteral("#7b1a1a"),
          QStringLiteral("#a52c2c"),
          QStringLiteral("#fff5f5")};
}

// CSS ignores an @import that follows ordinary rules, so this text has to stand before the style
// sheet. Where the font cannot be fetched, the body rule falls back to Segoe UI, then Tahoma.
QString document_font_import() {
  return QStringLiteral(
      "@import url('https://fonts.googleapis.com/css2?family=Cairo:wght@400;600;700;800&display=swap');");
}

namespace {

const char* kHead = R"CSS(
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Cairo', 'Segoe UI', Tahoma, sans-serif; background: #e9ecef; color: #2c3e50; font-size: 14px; line-height: 1.6; direction: %DIR%; }
.page { max-width: 1200px; margin: 20px auto; background: #fff; border-radius: 12px; box-shadow: 0 4px 24px rgba(0,0,0,0.08); overflow: hidden; }
.header { background: %GRADIENT%; color: white; padding: 28px 36px; display: flex; justify-content: space-between; align-items: flex-start; }
.header-right .store-name { font-size: 26px; font-weight: 800; letter-spacing: -0.5px; }
.header-right .report-title { font-size: 18px; font-weight: 600; margin-top: 4px; opacity: 0.9; }
)CSS";

// Ends inside @media print on purpose: the brace stays open so that extra_print_rules land in the
// print section. The print rules repeat selectors used above them and win only because they come
// later.
const char* kBody = R"CSS(.totals-row { display: flex; gap: 12px; padding: 20px 36px; background: #f7fafc; border-bottom: 1px solid #e2e8f0; flex-wrap: wrap; }
.total-card { flex: 1; min-width: 140px; background: %CARD_BACKGROUND%; border: 1px solid %CARD_BORDER%; border-radius: 8px; padding: 14px 16px; text-align: center; }
.total-label { font-size: 12px; color: %TOTAL_LABEL%; font-weight: 600; margin-bottom: 6px; }
.total-value { font-size: %TOTAL_SIZE%px; font-weight: 800; color: %TOTAL_VALUE%; }
.table-wrapper { padding: 20px 36px 30px; }
table { width: 100%; border-collapse: collapse; }
th { background: %TH_BACKGROUND%; color: #ffffff; font-weight: 700; font-size: 13px; padding: 12px 10px; text-align: center; border: 1px solid %TH_BORDER%; }
td { padding: 10px 10px; text-align: center; font-size: 13px; border: 1px solid #e2e8f0; color: #2d3748; }
tbody tr:nth-child(even) { background: #f7fafc; }
tbody tr:hover { background: %ROW_HOVER%; }
.no-data { padding: 40px; text-align: center; color: #a0aec0; font-style: italic; font-size: 16px; }
.footer { text-align: center; padding: 16px 36px; background: #f7fafc; border-top: 1px solid #e2e8f0; color: #718096; font-size: 12px; }
@media print {
  body { background: #fff; font-size: 11pt; }
  .page { margin: 0; box-shadow: none; border-radius: 0; max-width: 100%; }
  .header { padding: 16px 20px; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .header-right .store-name { font-size: 20pt; }
  .header-right .report-title { font-size: 14pt; }
)CSS";

// The last brace closes the @media print block opened in kBody, so the two blocks must be used
// together. Browsers usually drop backgrounds on paper; the exact colour adjustment keeps them,
// and without it the white heading text of th would vanish on white.
const char* kPrintTail = R"CSS(  .totals-row { padding: 12px 20px; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .total-card { padding: 8px 10px; }
  .total-value { font-size: 14pt; }
  .table-wrapper { padding: 12px 20px 16px; }
  th { font-size: 10pt; padding: 8px 6px; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  td { font-size: 10pt; padding: 6px 6px; }
  .footer { padding: 10px 20px; font-size: 9pt; }
  @page { size: A4 %ORIENTATION%; margin: 10mm; }
}
)CSS";

}  // namespace

QString document_style_sheet(const DocumentPalette& palette, const QString& dir, const DocumentLayout& layout) {
  QString css = QString::fromUtf8(kHead);
  css += layout.extra_header_rules;
  css += QStringLiteral(
      ".header-left { text-align: left; font-size: 13px; opacity: 0.85; line-height: 2; }\n"
      ".header-left b { color: %HEADER_LABEL%; }\n");
  css += layout.extra_rules;
  css += QString::fromUtf8(kBody);
  css += layout.extra_print_rules;
  css += QString::fromUtf8(kPrintTail);
  // %META_VALUE% occurs in none of the fixed blocks, so it shows only where an extra rule names
  // it. The size is a bare number because the rule supplies the unit: the default 18 gives
  // "font-size: 18px". On paper the 14pt print rule overrides it.
  const QList<QPair<const char*, QString>> values{
      {"%DIR%", dir},
      {"%GRADIENT%", palette.header_gradient},
      {"%HEADER_LABEL%", palette.header_label},
      {"%META_VALUE%", palette.meta_value},
      {"%CARD_BACKGROUND%", palette.card_background},
      {"%CARD_BORDER%", palette.card_border},
      {"%TOTAL_LABEL%", palette.total_label},
      {"%TOTAL_VALUE%", palette.total_value},
      {"%TOTAL_SIZE%", QString::number(layout.total_value_px)},
      {"%TH_BACKGROUND%", palette.th_background},
      {"%TH_BORDER%", palette.th_border},
      {"%ROW_HOVER%", palette.row_hover},
      {"%ORIENTATION%", layout.landscape ? QStringLiteral("landscape") : QStringLiteral("portrait")},
  };
  // Replaces every occurrence of each full marker name, so plain percent signs as in "width: 100%"
  // stay as they are. The passes run one after another over the whole text; a value must therefore
  // not contain the name of a marker handled later.
  for (const auto& [placeholder, value] : values) css.replace(QString::fromLatin1(placeholder), value);
  return css;
}

}  // namespace tarnu
