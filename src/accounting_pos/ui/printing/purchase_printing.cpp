/*
 * Builds the HTML papers for a purchase invoice and a purchase return. invoice_html and
 * return_html each turn a stored record into a ReportPage of texts already formatted and
 * translated, and both pass it to report_html, which adds the store's details and renders the
 * complete document. Escaping happens only in that last step, so the two builders must put plain
 * text into the page; text escaped earlier would be escaped twice. The finished HTML goes back to
 * the caller, who can hand it to write_report to have it written.
 */
#include "accounting_pos/ui/printing/purchase_printing.h"

#include "accounting_pos/helpers/accounting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/returns_columns.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::purchase_printing {

namespace {

using purchase_screens::text_of;

// The purchase documents add the store's sub-line and the row of details.
const char* kMetaRules = R"CSS(.meta-row { display: flex; flex-wrap: wrap; gap: 10px; padding: 18px 36px; background: #f7fafc; border-bottom: 1px solid #e2e8f0; }
.meta-item { flex: 1; min-width: 180px; background: #fff; border: 1px solid #e2e8f0; border-radius: 8px; padding: 8px 12px; display: flex; justify-content: space-between; gap: 8px; }
.meta-label { color: #718096; font-size: 12px; font-weight: 600; }
.meta-value { color: %META_VALUE%; font-size: 13px; font-weight: 700; }
)CSS";

// Joins the purchase papers' own rules to the shared style sheet through three slots: header, body
// and print. The %META_VALUE% mark in kMetaRules is passed on unfilled.
QString styled(const Palette& palette, const QString& dir) {
  DocumentLayout layout;
  layout.extra_header_rules =
      QStringLiteral(".header-right .store-sub { font-size: 12px; margin-top: 6px; opacity: 0.8; }\n");
  layout.extra_rules = QString::fromUtf8(kMetaRules);
  layout.extra_print_rules =
      QStringLiteral("  .meta-row { padding: 10px 20px; -webkit-print-color-adjust: exact; print-color-adjust: exact; }\n");
  // The fonts are the program's own, placed beside the page (no outside address).
  return QStringLiteral("\n") + document_style_sheet(palette, dir, layout);
}

// A status outside these three is returned as stored, so the paper shows the raw word and not a
// blank.
QString status_text(const QString& status, const Translator& t) {
  if (status == QLatin1String("completed")) return t.text(QStringLiteral("purchase_invoices.status_completed"));
  if (status == QLatin1String("cancelled")) return t.text(QStringLiteral("purchase_invoices.status_cancelled"));
  if (status == QLatin1String("returned")) return t.text(QStringLiteral("purchase_invoices.status_returned"));
  return status;
}

}  // namespace

// The apostrophe has to be replaced last: its entity begins with an ampersand, which toHtmlEscaped
// would escape again if the order were turned round.
QString escape(const QString& text) {
  // Qt escapes & < > " (the ampersand first); the apostrophe is added.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
}

// Appends the document from top to bottom into one string. The texts from the page, the store and
// the translator pass through escape(); the style sheets and the fixed dir and lang words do not.
// The cells of a row are written as they come, so each builder must keep them in the order of its
// headers.
QString report_html(const ReportPage& page, const Translator& t) {
  const QString dir = t.is_rtl() ? QStringLiteral("rtl") : QStringLiteral("ltr");
  const QString lang = t.is_rtl() ? QStringLiteral("ar") : QStringLiteral("en");
  const Record store = SettingsService().get_store_settings();
  // A store without a name is headed by the program's translated name, so the header line is not
  // left empty.
  QString store_name = text_of(store.value(QStringLiteral("store_name")));
  if (store_name.isEmpty()) store_name = t.text(QStringLiteral("app.name"));
  // Only parts that have text are collected, so the joined line has no stray separators; when all
  // are empty the line is left out.
  QStringList sub;
  for (const char* key : {"address", "phone"}) {
    const QString part = text_of(store.value(QLatin1String(key)));
    if (!part.isEmpty()) sub << part;
  }
  const QString tax_number = text_of(store.value(QStringLiteral("tax_number")));
  if (!tax_number.isEmpty()) sub << t.text(QStringLiteral("settings.tax_number")) + QLatin1Char(' ') + tax_number;
  // One left-to-right run in either language, its "PM" beside its minutes.
  const QString printed =
      ltr_isolated(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy/MM/dd hh:mm AP")));

  QString h;
  h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\" dir=\"%2\">\n<head>\n<meta charset=\"utf-8\">\n").arg(lang, dir);
  h += QStringLiteral("<title>%1 %2</title>\n").arg(escape(page.title), escape(page.number));
  // The application font ships beside the page, so that it shows offline too.
  h += QStringLiteral("<style>\n") + document_font_faces() + QStringLiteral("</style>\n");
  // The rules follow the font faces in a style element of their own, and the header division
  // opened here is closed after the print date and number.
  h += QStringLiteral("<style>") + styled(page.palette, dir) +
       QStringLiteral("</style>\n</head>\n<body>\n<div class=\"page\">\n<div class=\"header\">\n<div class=\"header-right\">\n");
  // Both values go in with a single arg call, which fills the places in one pass. With chained
  // calls, a store name containing %2 would itself be taken as a place to fill.
  h += QStringLiteral("<div class=\"store-name\">%1</div>\n<div class=\"report-title\">%2</div>\n")
           .arg(escape(store_name), escape(page.title));
  if (!sub.isEmpty()) h += QStringLiteral("<div class=\"store-sub\">%1</div>\n").arg(escape(sub.join(QStringLiteral(" | "))));
  h += QStringLiteral("</div>\n<div class=\"header-left\">\n<div><b>%1:</b> %2</div>\n<div><b>%3</b> %4</div>\n</div>\n</div>\n")
           .arg(escape(t.text(QStringLiteral("report.meta.print_date"))), escape(printed), escape(page.number_label),
                escape(page.number));
  h += QStringLiteral("<div class=\"meta-row\">");
  for (const auto& [label, value] : page.meta)
    h += QStringLiteral("<div class=\"meta-item\"><span class=\"meta-label\">%1</span><span class=\"meta-value\">%2</span></div>")
             .arg(escape(label), escape(value));
  h += QStringLiteral("</div>\n<div class=\"table-wrapper\">\n<table>\n<thead><tr>");
  for (const QString& header : page.headers) h += QStringLiteral("<th>%1</th>").arg(escape(header));
  h += QStringLiteral("</tr></thead>\n<tbody>");
  // The notice spans all the columns. Chaining is harmless here because the column count goes in
  // first and digits cannot form a new place mark. With no rows the loop below adds nothing, so
  // this is the table's only body row.
  if (page.rows.isEmpty())
    h += QStringLiteral("<tr><td colspan=\"%1\" class=\"no-data\">%2</td></tr>")
             .arg(page.headers.size())
             .arg(escape(t.text(QStringLiteral("report.no_rows"))));
  for (const QStringList& row : page.rows) {
    h += QStringLiteral("<tr>");
    for (const QString& cell : row) h += QStringLiteral("<td>%1</td>").arg(escape(cell));
    h += QStringLiteral("</tr>");
  }
  h += QStringLiteral("</tbody>\n</table>\n</div>\n<div class=\"totals-row\">");
  // Cards appear in the order the builder listed them, each amount already formatted as text.
  for (const auto& [label, amount] : page.totals)
    h += QStringLiteral("<div class=\"total-card\"><div class=\"total-label\">%1</div><div class=\"total-value\">%2</div></div>")
             .arg(escape(label), escape(amount));
  // Uses the same printed text as the header, so the two times agree even if the clock moves on
  // while the page is built.
  h += QStringLiteral("</div>\n<div class=\"footer\">%1 &mdash; %2</div>\n</div>\n</body>\n</html>")
           .arg(escape(t.text(QStringLiteral("report.generated_by"))), escape(printed));
  // Called last, when the document is complete, since it receives the whole HTML together with the
  // title.
  note_shown_document(QStringLiteral("purchase paper ") + page.title, h);
  return h;
}

// Fills a ReportPage from an invoice record. The sums of the paper are taken as stored, while
// paid, remaining and the total after returns come from purchase_after_returns.
QString invoice_html(const QVariantMap& invoice, const Translator& t) {
  using purchase_screens::fmt;
  // Read once and captured by the lambda, so that all amounts on the paper have the same number of
  // decimals.
  const int decimals = store_currency_decimals();
  const auto amount = [decimals](const QVariant& value) { return purchase_screens::money(value, decimals); };
  auto tr = [&](const char* key) { return t.text(QString::fromLatin1(key)); };
  ReportPage page;
  page.title = tr("purchase_invoices.print_doc_title");
  page.number = text_of(invoice.value(QStringLiteral("invoice_no")));
  page.number_label = tr("purchase_invoices.col_invoice_no") + QLatin1Char(':');
  const QString supplier_no = text_of(invoice.value(QStringLiteral("supplier_invoice_no")));
  // Partly or wholly returned, as the register names it.
  const AfterReturns left = purchase_after_returns(invoice, decimals);
  const QString stored_status = text_of(invoice.value(QStringLiteral("status")));
  // The state is worked out from the number of returns, the total left after them, and whether the
  // invoice was cancelled. A missing count is read as 0.
  const QString state = return_state(to_int(invoice.value(QStringLiteral("returns_count")), 0), left.total,
                                     stored_status == QLatin1String("cancelled"));
  // An empty state means that the returns have nothing to say, and the stored status is shown.
  // Otherwise the state is the end of a translation key, so a new state needs a matching
  // purchase_invoices.status_ text.
  const QString status =
      state.isEmpty() ? status_text(stored_status, t) : t.text(QStringLiteral("purchase_invoices.status_") + state);
  // A missing supplier number is shown as a dash. The date is cut to its first ten characters,
  // which for an ISO date and time leaves the date alone.
  page.meta = {
      {tr("purchase_invoices.col_invoice_no"), page.number},
      {tr("purchase_invoices.supplier_invoice_no_label"), supplier_no.isEmpty() ? QStringLiteral("-") : supplier_no},
      {tr("purchase_invoices.date_label"), text_of(invoice.value(QStringLiteral("invoice_date"))).left(10)},
      {tr("purchase_invoices.col_supplier"), text_of(invoice.value(QStringLiteral("supplier_name")))},
      {tr("purchase_invoices.warehouse_label"), t.seeded_name(text_of(invoice.value(QStringLiteral("warehouse_name"))))},
      {tr("purchase_invoices.payment_label"),
       purchase_screens::payment_caption(text_of(invoice.value(QStringLiteral("payment_method"))), t)},
      {tr("purchase_invoices.col_status"), status},
  };
  page.headers = {tr("purchase_invoices.col_item_name"), tr("purchase_invoices.col_qty"), tr("purchase_invoices.col_cost"),
                  tr("purchase_invoices.col_discount"), tr("purchase_invoices.col_total")};
  // Five cells in the order of the headers above; a change to one list needs the same change in
  // the other. Missing numbers are read as 0. The unit cost has its own formatter, separate from
  // the one for amounts.
  for (const QVariant& line : invoice.value(QStringLiteral("items")).toList()) {
    const QVariantMap l = line.toMap();
    page.rows.append({t.line_product_name(l), fmt(l.value(QStringLiteral("quantity"), 0)),
                      purchase_screens::cost(l.value(QStringLiteral("unit_cost"), 0)),
                      amount(l.value(QStringLiteral("discount"), 0)),
                      amount(l.value(QStringLiteral("line_total"), 0))});
  }
  // These four are the paper's stored figures and are not reduced by returns. The two return cards
  // follow only if something was returned, and lead from this total to the amounts below.
  page.totals = {{tr("purchase_invoices.subtotal_label"), amount(invoice.value(QStringLiteral("subtotal"), 0))},
                 {tr("purchase_invoices.discount_label"), amount(invoice.value(QStringLiteral("discount"), 0))},
                 {tr("purchase_invoices.tax_label"), amount(invoice.value(QStringLiteral("tax"), 0))},
                 {tr("purchase_invoices.col_net_total"), amount(invoice.value(QStringLiteral("total"), 0))}};
  // What was paid and what is owed after the returns, as the supplier's
  // account holds them; the returns are named beside the paper's total.
  if (to_int(invoice.value(QStringLiteral("returns_count")), 0) > 0)
    page.totals += {{tr("purchase_invoices.returns_label"), amount(invoice.value(QStringLiteral("returned_total"), 0))},
                    {tr("purchase_invoices.after_returns_label"), amount(left.total)}};
  // Appended last, so that they follow the return cards when there are any. They come from the
  // figures after returns and not from the invoice's own fields, and so may differ from what the
  // paper's total alone suggests.
  page.totals += {{tr("purchase_invoices.paid_amount_label"), amount(left.paid)},
                  {tr("purchase_invoices.remaining_return_label"), amount(left.remaining)}};
  page.palette = Palette::invoice();
  return report_html(page, t);
}

// Fills a ReportPage from a return record and renders it as invoice_html does, with four columns,
// no discount column and a palette of its own.
QString return_html(const QVariantMap& data, const Translator& t) {
  using purchase_screens::fmt;
  const int decimals = store_currency_decimals();
  const auto amount_text = [decimals](const QVariant& value) { return purchase_screens::money(value, decimals); };
  using purchase_screens::to_float;
  auto tr = [&](const char* key) { return t.text(QString::fromLatin1(key)); };
  ReportPage page;
  page.title = tr("return.purchase_doc_title");
  page.number = text_of(data.value(QStringLiteral("return_no")));
  page.number_label = tr("return.no") + QLatin1Char(':');
  // Notes share the row of details with the numbers and names, and a dash stands in when there are
  // none.
  const QString notes = text_of(data.value(QStringLiteral("notes")));
  page.meta = {{tr("return.no"), page.number},
               {tr("purchase_invoices.col_invoice_no"), text_of(data.value(QStringLiteral("invoice_no")))},
               {tr("purchase_invoices.col_supplier"), text_of(data.value(QStringLiteral("supplier_name")))},
               {tr("purchase_invoices.warehouse_label"), t.seeded_name(text_of(data.value(QStringLiteral("warehouse_name"))))},
               {tr("product.notes_tab"), notes.isEmpty() ? QStringLiteral("-") : notes}};
  page.headers = {tr("purchase_invoices.col_item_name"), tr("purchase_invoices.col_qty"), tr("purchase.cost"),
                  tr("purchase_invoices.col_total")};
  // The test is whether line_total is present, not what it holds, so a stored 0 is kept. Only a
  // line without the field is computed from quantity and cost: 3 at 12.5 gives 37.5, with no tax
  // or discount in it.
  for (const QVariant& line : data.value(QStringLiteral("items")).toList()) {
    const QVariantMap l = line.toMap();
    // The stored line amount when there is one (tax and discount shares included).
    const QVariant amount = l.contains(QStringLiteral("line_total"))
                                ? l.value(QStringLiteral("line_total"))
                                : QVariant(to_float(l.value(QStringLiteral("quantity"))) *
                                           to_float(l.value(QStringLiteral("unit_cost"))));
    page.rows.append({t.line_product_name(l), fmt(l.value(QStringLiteral("quantity"), 0)),
                      purchase_screens::cost(l.value(QStringLiteral("unit_cost"), 0)), amount_text(amount)});
  }
  // As the sale's return paper: the goods before VAT, the VAT, the total
  // and what the supplier pays back.
  const double total = to_float(data.value(QStringLiteral("total")));
  const double tax = to_float(data.value(QStringLiteral("tax")));
  // A record without a subtotal gets it from the other two figures: a total of 115 with a tax of
  // 15 gives 100. A stored subtotal is used even when it is 0.
  const QVariant before_tax = data.contains(QStringLiteral("subtotal")) ? data.value(QStringLiteral("subtotal"))
                                                                        : QVariant(total - tax);
  // The refund is a figure of its own, not derived from the total, and is shown as 0 when the
  // record has none.
  page.totals = {{tr("return.subtotal_before_vat"), amount_text(before_tax)},
                 {tr("return.vat"), amount_text(tax)},
                 {tr("return.total"), amount_text(total)},
                 {tr("return.refund_amount"), amount_text(data.value(QStringLiteral("refund_amount"), 0))}};
  page.palette = Palette::purchase_return();
  return report_html(page, t);
}

// Passes both arguments on unchanged and returns what write_paper returns. The HTML should be the
// finished document from one of the builders above, since nothing is added to it here.
QString write_report(const QString& stem, const QString& html) { return write_paper(stem, html); }

}  // namespace tarnu::purchase_printing
