#pragma once

// The A4 printouts of the purchase screens (a purchase invoice, a purchase
// return): one self-contained HTML page each, written into the user's own
// reports folder and handed to the browser.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/printing/document_style.h"

namespace tarnu::purchase_printing {

// The colours of one kind of printout: the invoice's blues, the return's
// dark reds.
using Palette = DocumentPalette;

// What one printout shows; every text is escaped by the builder.
struct ReportPage {
  QString title;
  QString number;
  QString number_label;  // second header line, colon included
  QList<QPair<QString, QString>> meta;
  QStringList headers;
  QList<QStringList> rows;
  QList<QPair<QString, QString>> totals;  // labels and formatted amounts
  Palette palette = Palette::invoice();
};

// The page as HTML; the store record is read from the settings.
QString report_html(const ReportPage& page, const Translator& translator);

// The invoice printout of a stored purchase invoice.
QString invoice_html(const QVariantMap& invoice, const Translator& translator);
// The return printout of a return's print data (return_no, invoice_no,
// supplier_name, warehouse_name, notes, items, total, refund_amount).
QString return_html(const QVariantMap& return_data, const Translator& translator);

// Writes a purchase paper as write_paper does (see ui/shell/prompter.h).
QString write_report(const QString& stem, const QString& html);

QString escape(const QString& text);

}  // namespace tarnu::purchase_printing
