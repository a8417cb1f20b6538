// The A4 and A5 invoice page (one HTML document printed through the rich
// text engine) and the HTML ticket of the roll sizes.

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>

#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::invoice_printing {

namespace {

// Values of the page shared by both sizes.
struct PageValues {
  // Decimals for amounts. page_values replaces the 3 with what _decimals reads from the settings,
  // so the initial value shows only in a PageValues built without it.
  int d = 3;
  // Texts here have already been through _e and go into the markup as they stand; passing them
  // through it again would escape them twice.
  QString cur, store, address, phone, tax_no, footer, inv_no, inv_date, payment, customer, notes, printed_by;
  // The currency follows the amount after one space. Because `cur` is already prepared for markup,
  // the result can be placed in a cell directly.
  QString money(const QVariant& value) const { return _fmt(value, d) + QLatin1Char(' ') + cur; }
};

// Gathers what the page and the roll ticket both print, so the two keep the same fallbacks. Both
// callers only insert these fields or test them for emptiness; anything else they read from the
// maps they must pass through _e or a number formatter themselves.
PageValues page_values(const Record& invoice, const Record& settings) {
  PageValues v;
  v.d = _decimals(settings);
  v.cur = _e(settings.value(QStringLiteral("currency")));
  v.store = _e(settings.value(QStringLiteral("store_name")));
  v.address = _e(settings.value(QStringLiteral("address")));
  v.phone = _e(settings.value(QStringLiteral("phone")));
  v.tax_no = _e(settings.value(QStringLiteral("tax_number")));
  // The test is for the key, not for its text: a store that saved an empty footer gets an empty
  // footer, and the default thanks appear only when the key is absent.
  v.footer = settings.contains(QStringLiteral("receipt_footer")) ? _e(settings.value(QStringLiteral("receipt_footer")))
                                                                 : QStringLiteral("شكراً لزيارتكم");
  v.inv_no = _e(invoice.value(QStringLiteral("invoice_no")));
  v.inv_date = _e(invoice.value(QStringLiteral("invoice_date")));
  v.payment = _e(invoice.value(QStringLiteral("payment_method")));
  const QVariant customer = invoice.value(QStringLiteral("customer_name"));
  // A missing or otherwise falsy name prints as the cash customer, so this cell of the info grid
  // is filled for a walk-in sale too.
  v.customer = loose::is_falsy(customer) ? QStringLiteral("عميل نقدي") : _e(customer);
  // Trimming comes before _e so that a note of nothing but spaces becomes empty, and the isEmpty()
  // test further down then drops the whole notes box.
  v.notes = _e(_text(invoice.value(QStringLiteral("notes"))).trimmed());
  v.printed_by = _e(_text(invoice.value(QStringLiteral("printed_by"))).trimmed());
  return v;
}

}  // namespace

// Builds the parts that depend on the data first (item rows, loyalty block, logo, contact line),
// then appends the document from top to bottom. The layout rests on nested tables whose cells are
// written from left to right, so the cell meant for the right edge comes last. `settings` should
// already be completed, since the decimals, the logo and the tax checks are read from it.
QString _page_html(const Record& invoice, const Record& settings, const QString& size) {
  const PageValues v = page_values(invoice, settings);
  // Only A5, in either letter case, selects the small measures; every other size text gets the A4
  // ones.
  const bool is_a5 = size.toUpper() == QLatin1String("A5");
  // Type sizes are in points and come out true only because _render_html_invoice lays the document
  // out at 96 dots per inch.
  const QString fs_body = is_a5 ? "6.5pt" : "9pt";
  const QString fs_store = is_a5 ? "14pt" : "20pt";
  const QString fs_title = is_a5 ? "16pt" : "22pt";
  const QString fs_sub = is_a5 ? "6pt" : "9pt";
  const QString fs_info_lbl = is_a5 ? "5.5pt" : "7pt";
  const QString fs_info_val = is_a5 ? "7pt" : "10pt";
  const QString fs_th = is_a5 ? "6pt" : "8pt";
  const QString fs_td = is_a5 ? "6.5pt" : "8pt";
  const QString fs_tot = is_a5 ? "7.5pt" : "11pt";
  // This padding goes into a CSS rule and needs its unit. The next ones and the logo height go
  // into HTML attributes (cellpadding, height) and are plain numbers.
  const QString pad_main = is_a5 ? "6px" : "15px";
  const QString pad_info = is_a5 ? "3" : "6";
  const QString pad_items = is_a5 ? "3" : "7";
  const QString pad_tot_cell = is_a5 ? "3" : "5";
  const QString logo_h = is_a5 ? "35" : "65";
  // The last argument asks for the compact form of the QR block, used here for A5 and in the
  // ticket for the 58 mm roll.
  const QString qr_html = _zatca_qr_html(invoice, settings, is_a5);
  const auto [title_ar, title_en] = _document_titles(invoice, settings);

  // Item rows.
  QString rows;
  // Raised before use, so it is both the printed row number, starting at 1, and the source of the
  // striping.
  int index = 0;
  // Without an `items` list the loop does not run, and the table is printed with its header row
  // alone.
  for (const QVariant& entry : invoice.value(QStringLiteral("items")).toList()) {
    ++index;
    const Record item = entry.toMap();
    // Even rows are tinted: of three items only the second gets the background, while rows 1 and 3
    // add an empty string to their style.
    const QString bg = index % 2 == 0 ? QStringLiteral("background:#f0f4fa;") : QString();
    const QString cell = QStringLiteral("text-align:center; border:1px solid #dce5f0; ");
    rows += QStringLiteral("<tr>");
    // Cells run total, discount, price, quantity, name, number. The header cells below are written
    // in the same order, and a column added or moved here must change there too.
    rows += QStringLiteral("<td style='text-align:center; font-weight:bold; border:1px solid #dce5f0; %1'>%2</td>")
                .arg(bg, v.money(item.value(QStringLiteral("line_total"))));
    rows += QStringLiteral("<td style='%1%2'>%3</td>").arg(cell, bg, _fmt(item.value(QStringLiteral("discount")), v.d));
    rows += QStringLiteral("<td style='%1%2'>%3</td>").arg(cell, bg, _fmt(item.value(QStringLiteral("unit_price")), v.d));
    rows += QStringLiteral("<td style='%1%2'>%3</td>").arg(cell, bg, _fmt_qty(item.value(QStringLiteral("quantity"))));
    // Both texts are given to one arg() call, which fills the markers in a single pass. A product
    // name that itself contains "%1" is therefore printed as it is; chained arg() calls would
    // replace it.
    rows += QStringLiteral("<td style='text-align:right; padding-right:8px; font-weight:600; border:1px solid #dce5f0; "
                           "%1'>%2</td>")
                .arg(bg, _e(item.value(QStringLiteral("product_name"))));
    // The form of arg() that takes several values accepts only strings, hence the conversion of
    // the number.
    rows += QStringLiteral("<td style='%1%2'>%3</td>").arg(cell, bg, QString::number(index));
    rows += QStringLiteral("</tr>\n");
  }

  // Loyalty block.
  const qint64 earned = _whole_or_zero(invoice.value(QStringLiteral("points_earned")), "points_earned");
  const qint64 redeemed = _whole_or_zero(invoice.value(QStringLiteral("points_redeemed")), "points_redeemed");
  const qint64 balance = _whole_or_zero(invoice.value(QStringLiteral("customer_points")), "customer_points");
  QString loyalty;
  // For the walk-in customer `loyalty` stays empty, and the QR code has the cell beside the totals
  // to itself.
  if (_has_named_customer(invoice)) {
    loyalty = QStringLiteral("<div align='right' style='border:1px solid #e2e8f0; padding:8px; background:#f8fafc; border-radius:6px; "
                             "font-size:%1'>")
                  .arg(fs_td);
    loyalty += QStringLiteral("<b style='color:#1e3a8a; display:block; border-bottom:1px solid #e2e8f0; "
                              "padding-bottom:4px; margin-bottom:6px; font-size:%1; text-transform:uppercase;'>"
                              "نقاط الولاء | Loyalty Points</b>")
                   .arg(fs_td);
    loyalty += QStringLiteral("<table dir='rtl' width='100%' style='font-size:%1; line-height:1.5;'>").arg(fs_td);
    // Qt lays out table cells from left to right even in a right-to-left
    // table: the value is written first so that the label stands on the
    // right. Signed numbers are kept left to right ("+12", not "12+").
    auto points_row = [&](const QString& label, const QString& label_style, const QString& value,
                          const QString& colour) {
      // The markers are numbered in the order of appearance, value cell before label cell, so the
      // arguments do not follow the order of the lambda's parameters.
      return QStringLiteral("<tr><td style='text-align:left; font-weight:bold; color:%1;'>%2</td>"
                            "<td style='%3'>%4</td></tr>")
          .arg(colour, ltr_isolated(value), label_style, label);
    };
    // Zero points give no row. With 12 earned, 0 redeemed and a balance of 40 the block has two
    // rows, "+12" and "40".
    if (earned > 0)
      loyalty += points_row(QStringLiteral("النقاط المكتسبة / Earned:"), QStringLiteral("color:#64748b;"),
                            QStringLiteral("+%1").arg(earned), QStringLiteral("#15803d"));
    // Redeemed points are expected as a positive count and the minus sign is added here: 5 prints
    // as "-5".
    if (redeemed > 0)
      loyalty += points_row(QStringLiteral("النقاط المستبدلة / Redeemed:"), QStringLiteral("color:#64748b;"),
                            QStringLiteral("-%1").arg(redeemed), QStringLiteral("#b91c1c"));
    // Unlike the other two rows the balance has no condition, so a named customer sees it even
    // when it is 0.
    loyalty += points_row(QStringLiteral("رصيد النقاط / Balance:"), QStringLiteral("font-weight:bold; color:#0f172a;"),
                          QString::number(balance), QStringLiteral("#0f172a"));
    loyalty += QStringLiteral("</table></div>");
  }

  // Logo: only Base64 text reaches the markup. Qt draws images inline
  // whatever their display style, so a line break keeps the store name
  // below the logo.
  const QString logo_data = _logo_base64(settings);
  // Only the height is set, so Qt derives the width from the proportions of the picture. An empty
  // logo leaves out the line break too, and the store name moves up to the top of the cell.
  const QString logo = logo_data.isEmpty()
                           ? QString()
                           : QStringLiteral("<img src=\"data:image/png;base64,%1\" height=\"%2\" "
                                            "style=\"display:block;margin-bottom:6px;\"><br>")
                                 .arg(logo_data, logo_h);

  QString contact;
  // Each part appears only when the store has it. The line feeds between the parts count as plain
  // white space in HTML and do not break the line.
  if (!v.address.isEmpty()) contact += v.address + QStringLiteral(" &nbsp;|&nbsp; ");
  contact += QLatin1Char('\n');
  if (!v.phone.isEmpty()) contact += QStringLiteral("هاتف: ") + v.phone + QStringLiteral(" &nbsp;|&nbsp; ");
  contact += QLatin1Char('\n');
  if (!v.tax_no.isEmpty()) contact += QStringLiteral("الرقم الضريبي: ") + v.tax_no;

  // Inserts both texts as they are, so a value from a map must go through _e before the call. The
  // fixed width of 25% suits four cells in a row.
  auto info_cell = [&](const QString& label, const QString& value) {
    return QStringLiteral("<td width='25%' style='background:#f0f4fa; border:1px solid #dce5f0; vertical-align:top;'>"
                          "<span style='font-size:%1; color:#64748b; font-weight:bold;'>%2</span><br>"
                          "<span style='font-size:%3; font-weight:bold; color:#0f172a;'>%4</span></td>\n")
        .arg(fs_info_lbl, label, fs_info_val, value);
  };
  // An empty `en` omits the second line of the heading, as for the "#" column. `item_column` gives
  // the product heading the same right alignment and padding as the names below it.
  auto head_cell = [&](const QString& width, const QString& ar, const QString& en, bool item_column = false) {
    const QString align = item_column ? QStringLiteral("text-align:right; padding-right:8px;")
                                      : QStringLiteral("text-align:center;");
    QString body = ar;
    if (!en.isEmpty()) body += QStringLiteral("<br><span style='font-size:0.85em;font-weight:normal;'>%1</span>").arg(en);
    return QStringLiteral("<td width='%1' style='background:#1e3a8a; color:#fff; font-size:%2; font-weight:bold; %3 "
                          "border:1px solid #15306e;'>%4</td>\n")
        .arg(width, fs_th, align, body);
  };
  // Value cell first: Qt does not mirror table columns (see the loyalty rows).
  auto total_row = [&](const QString& label, const QVariant& amount) {
    // The amount's marker %3 stands before the label's %2, which puts the amount in the left cell
    // while the arguments keep the order label, amount. The single font size fills both places
    // marked %1.
    return QStringLiteral("<tr><td style='text-align:left; font-weight:bold; color:#0f172a; font-size:%1; "
                          "border-bottom:1px solid #f1f5f9;'>%3</td>"
                          "<td style='color:#64748b; font-size:%1; border-bottom:1px solid #f1f5f9;'>%2</td></tr>\n")
        .arg(fs_td, label, v.money(amount));
  };

  QString html;
  html += QStringLiteral("<!DOCTYPE html>\n<html dir='rtl'><head><meta charset='utf-8'><style>\n");
  html += QStringLiteral("body { margin:0; padding:0; font-family:%1; font-size:%2; color:#334155; direction:rtl; "
                         "text-align:right; background:#fff; }\n")
              .arg(print_font_stack(), fs_body);
  html += QStringLiteral("table { border-collapse:collapse; direction:rtl; }\n</style></head><body>\n");
  // One outer table with a single cell holds the whole page, giving it the blue bar on top and the
  // inner margin. Its closing tags are the last thing appended. In "100%" the percent sign is not
  // followed by a digit, so arg() does not take it for a marker.
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='0' "
                         "style='border-top:5px solid #1e3a8a; padding:%1;'><tr><td>\n")
              .arg(pad_main);

  html += QStringLiteral("<!-- ═══ HEADER ═══ -->\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='0' "
                         "style='margin-bottom:8px; border-bottom:2px solid #1e3a8a; padding-bottom:6px;'><tr>\n");
  // Title cell first, so that the store stands on the right (columns are
  // not mirrored).
  html += QStringLiteral("<td width='40%' style='vertical-align:middle; text-align:left;'>"
                         "<p align='left' style='margin:0;'><span style='font-size:%1; font-weight:bold; "
                         "color:#1e3a8a;'>%2</span><br>"
                         "<span style='font-size:%3; color:#64748b; letter-spacing:1px;'>%4</span></p></td>\n")
              .arg(fs_title, title_ar, fs_sub, title_en);
  // The logo, the store name and the contact line are filled in by one arg() call, so digits after
  // a percent sign in any of them are not mistaken for markers.
  html += QStringLiteral("<td width='60%' style='vertical-align:top;'>%1"
                         "<span style='font-size:%2; font-weight:bold; color:#1e3a8a;'>%3</span><br>"
                         "<span style='font-size:%4; color:#64748b;'>%5</span></td>\n")
              .arg(logo, fs_store, v.store, fs_td, contact);
  html += QStringLiteral("</tr></table>\n");

  html += QStringLiteral("<!-- ═══ INFO GRID ═══ -->\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='%1' style='margin-bottom:8px;'><tr>\n")
              .arg(pad_info);
  // A standard document takes its buyer from _buyer, whose fields are raw and need _e at each use
  // below. Every other document shows the customer name that page_values prepared.
  const bool standard = _is_standard_document(invoice, settings);
  const Record buyer = standard ? _buyer(invoice) : Record();
  const auto [number_ar, number_en] = _number_labels(invoice);
  // Written from left to right, these four cells put the document number at the right edge, where
  // reading starts, and the customer at the left.
  html += info_cell(QStringLiteral("العميل / Customer"), standard ? _e(buyer.value(QStringLiteral("name"))) : v.customer);
  html += info_cell(QStringLiteral("طريقة الدفع / Payment"), v.payment);
  html += info_cell(QStringLiteral("التاريخ / Date"), v.inv_date);
  html += info_cell(number_ar + QStringLiteral(" / ") + number_en, v.inv_no);
  html += QStringLiteral("</tr></table>\n");
  if (standard) {
    // A standard tax document names its buyer as the cleared document does.
    html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='%1' style='margin-bottom:8px;'><tr>\n")
                .arg(pad_info);
    // Columns are not mirrored: the VAT number is written first to stand on the left.
    html += info_cell(QStringLiteral("الرقم الضريبي للمشتري / Buyer VAT No"), _e(buyer.value(QStringLiteral("tax_number"))));
    // info_cell writes a width of 25%; exchanging it for 75% lets the address fill the rest of the
    // row, 25 + 75 = 100.
    html += info_cell(QStringLiteral("عنوان المشتري / Buyer Address"), _e(buyer.value(QStringLiteral("address"))))
                .replace(QStringLiteral("width='25%'"), QStringLiteral("width='75%'"));
    html += QStringLiteral("</tr></table>\n");
  }

  html += QStringLiteral("<!-- ═══ ITEMS TABLE ═══ -->\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='%1' "
                         "style='border:1px solid #dce5f0; margin-bottom:6px;'>\n<tr>\n")
              .arg(pad_items);
  // The six widths add up to the full table: 14 + 10 + 14 + 12 + 44 + 6 = 100. Widening one column
  // means narrowing another.
  html += head_cell(QStringLiteral("14%"), QStringLiteral("الإجمالي"), QStringLiteral("Total"));
  html += head_cell(QStringLiteral("10%"), QStringLiteral("الخصم"), QStringLiteral("Disc"));
  html += head_cell(QStringLiteral("14%"), QStringLiteral("السعر"), QStringLiteral("Price"));
  html += head_cell(QStringLiteral("12%"), QStringLiteral("الكمية"), QStringLiteral("Qty"));
  html += head_cell(QStringLiteral("44%"), QStringLiteral("الصنف"), QStringLiteral("Item"), true);
  html += head_cell(QStringLiteral("6%"), QStringLiteral("#"), QString());
  html += QStringLiteral("</tr>\n") + rows + QStringLiteral("</table>\n");

  if (!v.notes.isEmpty()) {
    html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='%1' style='margin-bottom:6px;'>"
                           "<tr><td style='background:#fffbeb; border:1px solid #fde68a; border-right:3px solid #d97706; "
                           "font-size:%2; color:#92400e;'><b>ملاحظات / Notes:</b> %3</td></tr></table>\n")
                .arg(pad_info, fs_td, v.notes);
  }

  html += QStringLiteral("<!-- ═══ TOTALS + QR SECTION ═══ -->\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='0' style='margin-top:4px;'><tr>\n");
  // The left half holds the totals; the right half takes the loyalty block with the QR code under
  // it. Either of those may be empty without moving the totals.
  html += QStringLiteral("<td width='50%' style='vertical-align:top;'>\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='%1'>\n").arg(pad_tot_cell);
  html += total_row(QStringLiteral("المجموع / Subtotal"), invoice.value(QStringLiteral("subtotal")));
  html += total_row(QStringLiteral("الخصم / Discount"), invoice.value(QStringLiteral("discount")));
  html += total_row(QStringLiteral("الضريبة / Tax"), invoice.value(QStringLiteral("tax")));
  // The grand total has its own markup because both of its cells are filled with colour. As in
  // total_row, the amount is the left cell.
  html += QStringLiteral("<tr><td style='text-align:left; background:#1e3a8a; color:#fff; font-weight:bold; "
                         "font-size:%1; padding:6px;'>%2</td><td style='background:#1e3a8a; color:#fff; "
                         "font-weight:bold; font-size:%1; padding:6px;'>الإجمالي / Total</td></tr>\n")
              .arg(fs_tot, v.money(invoice.value(QStringLiteral("total"))));
  // The label comes from the document, since on a credit note this amount is a refund rather than
  // a payment.
  const auto [paid_ar, paid_en] = _paid_labels(invoice);
  html += total_row(paid_ar + QStringLiteral(" / ") + paid_en, invoice.value(QStringLiteral("paid")));
  html += QStringLiteral("<tr><td style='text-align:left; font-weight:bold; color:#ef4444; font-size:%1; "
                         "border-bottom:1px solid #f1f5f9;'>%2</td>"
                         "<td style='color:#ef4444; font-weight:bold; font-size:%1; "
                         "border-bottom:1px solid #f1f5f9;'>المتبقي / Balance</td></tr>\n")
              .arg(fs_td, v.money(invoice.value(QStringLiteral("remaining"))));
  html += QStringLiteral("</table></td>\n");
  html += QStringLiteral("<td width='50%' style='vertical-align:top; padding-right:10px;'>") + loyalty + qr_html +
          QStringLiteral("</td>\n");
  html += QStringLiteral("</tr></table>\n");

  html += QStringLiteral("<!-- ═══ SIGNATURES ═══ -->\n");
  html += QStringLiteral("<table dir='rtl' width='100%' cellspacing='0' cellpadding='3' style='margin-top:15px;'><tr>\n");
  // The last label stands at the right edge, so the row reads seller, buyer, authorized from right
  // to left. These are narrow literals in UTF-8, which is why they are converted with fromUtf8.
  for (const char* label : {"الاعتماد / Authorized", "المشتري / Buyer", "البائع / Seller"}) {
    html += QStringLiteral("<td width='33%' style='text-align:center;'>"
                           "<hr style='width:60px; border:none; border-top:1px solid #94a3b8;'>"
                           "<span style='font-size:%1; font-weight:bold; color:#475569;'>%2</span></td>\n")
                .arg(fs_info_lbl, QString::fromUtf8(label));
  }
  html += QStringLiteral("</tr></table>\n");

  html += QStringLiteral("<!-- ═══ FOOTER ═══ -->\n");
  html += QStringLiteral("<hr style='border:none; border-top:1px dashed #cbd5e1; margin-top:10px;'>\n");
  // The paragraph stays open here and is closed after the footer text, so the optional name of the
  // person printing shares its style.
  html += QStringLiteral("<p style='text-align:center; color:#94a3b8; font-size:%1; margin-top:4px;'>").arg(fs_info_lbl);
  if (!v.printed_by.isEmpty()) html += QStringLiteral("طبع بواسطة / Printed by: ") + v.printed_by + QStringLiteral("<br>");
  html += v.footer + QStringLiteral("</p>\n");

  html += QStringLiteral("</td></tr></table>\n</body></html>\n");
  return html;
}

// Lays the page out once in units of 1/96 inch, then draws that layout page by page, scaled to the
// printer's own pixels. The printer must already have its paper and margins set, because the page
// measure is taken from it. An error in the invoice data or a job that does not start leaves as an
// exception.
void _render_html_invoice(QPrinter& printer, const Record& invoice, const Record& settings, const QString& size) {
  QTextDocument document;
  // The layout is made at 96 dots per inch whatever the screen, and the
  // page is measured in those units: type then prints at its stated point
  // size (a page measured in points would enlarge everything by 4/3 and
  // push a two-line invoice onto a second sheet).
  QImage reference(1, 1, QImage::Format_RGB32);
  // QImage counts dots per metre: 96 dots per inch are 96 / 0.0254 = 3779.5, rounded to 3780.
  reference.setDotsPerMeterX(3780);
  reference.setDotsPerMeterY(3780);
  // The layout keeps a pointer to this image and asks it for the resolution, so the image has to
  // live until the last page is drawn. It is set before any text exists, and every measurement
  // then uses it.
  document.documentLayout()->setPaintDevice(&reference);
  document.setDefaultFont(QFont(print_font_family(), 10));
  // The printer's own margins are already outside pageRect; the document's default margin would be
  // added to them.
  document.setDocumentMargin(0);
  // The printable area in layout units. A4 with 10 mm margins leaves 190 x 277 mm, which is about
  // 718 x 1047 units.
  const QSizeF page = printer.pageRect(QPrinter::Inch).size() * 96.0;
  // A page size makes the document paginated: lines are kept within page boundaries and
  // pageCount() below can exceed 1. Without it the text would be one endless page.
  document.setPageSize(page);
  // The markup is built before the painter starts, so an exception from it, such as points that
  // are not numbers, leaves no print job begun.
  document.setHtml(_page_html(invoice, settings, size));

  // What QTextDocument::print does for a paginated document, with a print
  // job that fails to start reported instead of ignored.
  QPainter painter;
  if (!painter.begin(&printer)) throw PrinterUnavailableError(QStringLiteral("لم يتمكن النظام من بدء مهمة الطباعة"));
  const QRectF device_page = printer.pageRect(QPrinter::DevicePixel);
  // Both rectangles describe the same printable area, so their ratio turns layout units into
  // device pixels. A device of 300 dots per inch gives 300 / 96 = 3.125.
  painter.scale(device_page.width() / page.width(), device_page.height() / page.height());
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  const int pages = document.pageCount();
  for (int index = 0; index < pages; ++index) {
    // begin() has already opened the first sheet, so a new one is asked for only between pages;
    // calling it for index 0 as well would put out a blank sheet first.
    if (index > 0) printer.newPage();
    // Saved and restored for each page, so that the shift and the clip do not add up while the
    // scale set above stays.
    painter.save();
    // The layout is one tall strip of pages. With a page height of 1047, the second page starts at
    // 1047 and is moved up by that much to the top of the sheet.
    painter.translate(0, -index * page.height());
    const QRectF view(0, index * page.height(), page.width(), page.height());
    // The view is in strip coordinates because the shift is already in force. It keeps content of
    // the neighbouring pages off this sheet, and the same rectangle in the context lets the layout
    // pass over blocks outside it.
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    // Text without a colour of its own takes this palette entry; fixing it to black keeps a light
    // text colour of a dark screen theme off the paper.
    context.palette.setColor(QPalette::Text, Qt::black);
    layout->draw(&painter, context);
    painter.restore();
  }
  painter.end();
}

// Builds the roll receipt as a single column of small tables from the same values as the page.
// Rows are written label first, the opposite of _page_html, and the classes lbl, val and amt align
// the two sides. The result is returned as text only; nothing is drawn here.
QString _thermal_preview_html(const Record& invoice, const Record& settings, const QString& size) {
  const PageValues v = page_values(invoice, settings);
  // An unknown size is normalized to 80 mm, so only the 58 mm roll gets the smaller type and the
  // compact QR code.
  const bool compact = _normalize_size(size) == QLatin1String("58mm");
  const QString fs = compact ? QStringLiteral("8.5pt") : QStringLiteral("9.5pt");
  const QString fs_sm = compact ? QStringLiteral("7.5pt") : QStringLiteral("8.5pt");
  const auto [title_ar, title_en] = _document_titles(invoice, settings);
  const QString logo_data = _logo_base64(settings);

  auto info_row = [&](const QString& label, const QString& value) {
    return QStringLiteral("<tr><td class='lbl'>%1</td><td class='val'>%2</td></tr>\n").arg(label, value);
  };
  auto total_row = [&](const QString& label, const QVariant& amount) {
    return QStringLiteral("<tr><td class='lbl'>%1</td><td class='amt'>%2</td></tr>\n").arg(label, v.money(amount));
  };

  QString html;
  html += QStringLiteral("<!DOCTYPE html>\n<html dir='rtl'><head><meta charset='utf-8'><style>\n");
  html += QStringLiteral("body { margin:0; padding:16px; background:#d5d5d5; font-family:%1; font-size:%2; color:#111; "
                         "direction:rtl; }\n")
              .arg(print_font_stack(), fs);
  // %1 is the small type size and %2 the body size. The width limit of the ticket is the same for
  // both rolls.
  html += QStringLiteral(".ticket { max-width:340px; margin:0 auto; background:#fff; padding:12px; border-radius:8px; "
                         "box-shadow:0 2px 8px rgba(0,0,0,0.25); }\n"
                         ".center { text-align:center; }\n"
                         ".small { font-size:%1; }\n"
                         ".lbl { text-align:right; font-size:%1; }\n"
                         ".val { text-align:left; font-size:%2; }\n"
                         ".amt { text-align:left; font-weight:bold; font-size:%2; }\n"
                         "table { width:100%; border-collapse:collapse; }\n"
                         "hr.solid { border:none; border-top:2px solid #000; }\n"
                         "hr.dashed { border:none; border-top:1px dashed #000; }\n"
                         ".total { background:#000; color:#fff; padding:6px; font-weight:bold; }\n"
                         ".footer { background:#f1f1f1; text-align:center; padding:6px; margin-top:8px; }\n")
              .arg(fs_sm, fs);
  html += QStringLiteral("</style></head><body><div class='ticket'>\n");
  if (!logo_data.isEmpty())
    html += QStringLiteral("<div class='center'><img src=\"data:image/png;base64,%1\" "
                           "style=\"max-width:80%;max-height:100px;\"></div>\n")
                .arg(logo_data);
  html += QStringLiteral("<div class='center' style='font-size:15pt; font-weight:900;'>%1</div>\n").arg(v.store);
  if (!v.address.isEmpty()) html += QStringLiteral("<div class='center small'>%1</div>\n").arg(v.address);
  if (!v.phone.isEmpty()) html += QStringLiteral("<div class='center small'>هاتف: %1</div>\n").arg(v.phone);
  if (!v.tax_no.isEmpty()) html += QStringLiteral("<div class='center small'>الرقم الضريبي: %1</div>\n").arg(v.tax_no);
  html += QStringLiteral("<hr class='solid'><div class='center' style='font-size:12pt; font-weight:bold;'>%1</div>"
                         "<div class='center small'>%2</div><hr class='solid'>\n")
              .arg(title_ar, title_en);
  html += QStringLiteral("<table>\n");
  // The narrow ticket uses only the Arabic half of the label pair, here and for the paid amount
  // below.
  html += info_row(_number_labels(invoice).first, v.inv_no);
  html += info_row(QStringLiteral("التاريخ"), v.inv_date);
  html += info_row(QStringLiteral("طريقة الدفع"), v.payment);
  // Only a standard document names its buyer on the ticket; for other sales no customer row is
  // written.
  if (_is_standard_document(invoice, settings)) {
    const Record buyer = _buyer(invoice);
    html += info_row(QStringLiteral("المشتري"), _e(buyer.value(QStringLiteral("name"))));
    html += info_row(QStringLiteral("الرقم الضريبي للمشتري"), _e(buyer.value(QStringLiteral("tax_number"))));
    // The address is tested as plain text first, so that an empty one drops its row. The page
    // keeps its address cell even when it is empty.
    const QString address = _text(buyer.value(QStringLiteral("address")));
    if (!address.isEmpty()) html += info_row(QStringLiteral("عنوان المشتري"), _e(address));
  }
  html += QStringLiteral("</table><hr class='dashed'>\n");
  html += QStringLiteral("<table><tr><th class='lbl'>الصنف</th><th class='lbl' style='text-align:left;'>المجموع</th></tr>\n");
  for (const QVariant& entry : invoice.value(QStringLiteral("items")).toList()) {
    const Record item = entry.toMap();
    // Each item takes two rows: the name, then quantity × unit price. The line total spans both,
    // so the second row must have just one cell. These amounts carry no currency; the totals below
    // add it through money().
    html += QStringLiteral("<tr><td style='font-size:%1;'>%2</td><td rowspan='2' class='amt'>%3</td></tr>\n"
                           "<tr><td class='small' style='color:#555;'>%4 × %5</td></tr>\n")
                .arg(fs, _e(item.value(QStringLiteral("product_name"))),
                     _fmt(item.value(QStringLiteral("line_total")), v.d),
                     _fmt_qty(item.value(QStringLiteral("quantity"))), _fmt(item.value(QStringLiteral("unit_price")), v.d));
  }
  html += QStringLiteral("</table><hr class='dashed'>\n<table>\n");
  html += total_row(QStringLiteral("المجموع"), invoice.value(QStringLiteral("subtotal")));
  html += total_row(QStringLiteral("الخصم"), invoice.value(QStringLiteral("discount")));
  html += total_row(QStringLiteral("الضريبة"), invoice.value(QStringLiteral("tax")));
  // The grand total is a table of its own so that the black band of the class covers the full
  // width. It closes the table before it and opens the one for the paid and remaining amounts.
  html += QStringLiteral("</table>\n<table class='total'><tr><td style='text-align:right;'>الإجمالي</td>"
                         "<td style='text-align:left;'>%1</td></tr></table>\n<table>\n")
              .arg(v.money(invoice.value(QStringLiteral("total"))));
  html += total_row(_paid_labels(invoice).first, invoice.value(QStringLiteral("paid")));
  html += total_row(QStringLiteral("المتبقي"), invoice.value(QStringLiteral("remaining")));
  html += QStringLiteral("</table>\n");
  // Here the points are read only for a named customer, so a walk-in sale does not have them
  // checked at all.
  if (_has_named_customer(invoice)) {
    const qint64 earned = _whole_or_zero(invoice.value(QStringLiteral("points_earned")), "points_earned");
    const qint64 redeemed = _whole_or_zero(invoice.value(QStringLiteral("points_redeemed")), "points_redeemed");
    const qint64 balance = _whole_or_zero(invoice.value(QStringLiteral("customer_points")), "customer_points");
    html += QStringLiteral("<hr class='dashed'><div class='center' style='color:#2e7d32; font-weight:bold;'>"
                           "نقاط الولاء / Loyalty Points</div>\n<table>\n");
    // The bdi element keeps the sign in front of the digits; in right-to-left text "+12" could
    // otherwise show as "12+".
    if (earned > 0)
      html += QStringLiteral("<tr><td class='lbl'>النقاط المكتسبة:</td><td class='amt' style='color:#2e7d32;'><bdi dir='ltr'>+%1</bdi></td></tr>\n")
                  .arg(earned);
    if (redeemed > 0)
      html += QStringLiteral("<tr><td class='lbl'>النقاط المستبدلة:</td><td class='amt' style='color:#c62828;'><bdi dir='ltr'>-%1</bdi></td></tr>\n")
                  .arg(redeemed);
    html += QStringLiteral("<tr><td class='lbl'>رصيد النقاط الحالي:</td><td class='amt'>%1</td></tr>\n</table>\n")
                .arg(balance);
  }
  // The block can be empty, and the test then also leaves out its centred wrapper.
  const QString qr = _zatca_qr_html(invoice, settings, compact);
  if (!qr.isEmpty()) html += QStringLiteral("<div class='center'>") + qr + QStringLiteral("</div>\n");
  html += QStringLiteral("<div class='footer'>%1</div>\n").arg(v.footer);
  html += QStringLiteral("</div></body></html>\n");
  return html;
}

}  // namespace tarnu::invoice_printing
