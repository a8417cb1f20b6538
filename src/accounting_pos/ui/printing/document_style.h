#pragma once

// The style sheet of the A4 documents opened in the browser (a report, a
// purchase invoice, a purchase return): one layout, the colours of the kind
// of document, and the rules only some documents need.

#include <QString>

namespace tarnu {

// The colours of one kind of document: the invoice's blues, the return's
// dark reds.
struct DocumentPalette {
  QString header_gradient;
  QString header_label;  // the bold labels of the header's right block
  QString meta_value;
  QString card_background;
  QString card_border;
  QString total_label;
  QString total_value;
  QString th_background;
  QString th_border;
  QString row_hover;

  static DocumentPalette invoice();
  static DocumentPalette purchase_return();
};

struct DocumentLayout {
  bool landscape = false;
  int total_value_px = 18;
  QString extra_header_rules;  // after the header's right block, one per line
  QString extra_rules;         // after the header's rules
  QString extra_print_rules;   // inside @media print, after the header's rules
};

// The web-font import the documents start their style with.
QString document_font_import();

// The rules after the font import; `dir` is "rtl" or "ltr".
QString document_style_sheet(const DocumentPalette& palette, const QString& dir, const DocumentLayout& layout);

}  // namespace tarnu
