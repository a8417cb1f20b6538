#pragma once

// Printing of sales invoices: roll receipts (80 mm and 58 mm) painted
// directly, A5 and A4 pages laid out as one HTML document, each with the
// store logo, the loyalty block and the QR code.
//
// `invoice` is a stored sale as the sales data access reads it back (plus
// `printed_by` and `change` from the sale window), or the sale window's
// unsaved cart (`status` "draft", no `id`). `settings` is the store record;
// render_invoice and invoice_html complete it in place with four system
// settings (store_logo_base64, show_logo_in_print, zatca_enabled,
// tax_regime) before printing.
//
// Typical use from a screen:
//   auto printer = invoice_printer_for(size, printer_name);  // throws PrinterUnavailableError
//   render_invoice(*printer, invoice, store, size);           // throws on a failed print job
// or print_invoice(...) / preview_invoice(...) which do the same.

#include <QDateTime>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/einvoicing/registry.h"

class QPainter;
class QPrinter;
class QRectF;
class QPrintPreviewDialog;
class QWidget;

namespace tarnu {

class Logger;

using Record = QVariantMap;

// The accepted paper sizes in the order choosers list them; "80mm" is the
// default and stands for any other value.
const QStringList& INVOICE_PRINT_SIZES();

// A print that cannot reach its printer (unknown printer name, no printer
// at all, a print job that does not start). message() is the user text.
class PrinterUnavailableError : public UserError {
 public:
  using UserError::UserError;
};

// A new printer (screen resolution, not full page) with the page of the
// size: A4 (10 mm margins), A5 (8 mm), or a roll of 58 mm (2 mm) or 80 mm
// (3 mm) wide. Roll pages are made as long as the receipt when it is drawn.
std::unique_ptr<QPrinter> invoice_printer(const QString& size = QStringLiteral("80mm"));

// Re-applies 96 dots per inch and the page of the size to a printer whose
// page a print dialog may have changed.
void apply_paper_size(QPrinter& printer, const QString& size = QStringLiteral("80mm"));

// invoice_printer for a named printer; an empty name keeps the system's
// default printer. Throws PrinterUnavailableError when no such printer is
// installed, or when no name is given and the system has no printer.
std::unique_ptr<QPrinter> invoice_printer_for(const QString& size, const QString& printer_name);

// Completes `settings` and prints `invoice` on the printer, which must be
// set up for the same size. Roll sizes are painted, page sizes laid out as
// HTML. Throws PrinterUnavailableError when the printer cannot start the
// job; other errors (a customer id or points that are not numbers) reach
// the caller too.
void render_invoice(QPrinter& printer, const Record& invoice, Record& settings,
                    const QString& size = QStringLiteral("80mm"));

// The HTML text of the invoice for the size (an HTML ticket for roll sizes).
QString invoice_html(const Record& invoice, Record& settings, const QString& size = QStringLiteral("80mm"));

// Prints at once on the named printer (empty: the system's default).
void print_invoice(const Record& invoice, Record& settings, const QString& size,
                   const QString& printer_name = QString());

// The print preview of the invoice, not yet shown: its pages are drawn on
// the dialog's own printer, set up for the size and the named printer
// (validated first, see invoice_printer_for). A failure while drawing the
// preview is logged and leaves the preview empty.
std::unique_ptr<QPrintPreviewDialog> invoice_preview_dialog(const Record& invoice, const Record& settings,
                                                            const QString& size, const QString& printer_name,
                                                            const QString& title, QWidget* parent = nullptr);

// Sizes a print preview so that its whole tool bar shows, within the screen.
void fit_preview_to_tool_bar(QPrintPreviewDialog& preview);

// The one preview of invoices and receipts (the till, the sales register,
// the returns page): titled, in the given direction, sized so that its whole
// tool bar (Print included) shows, and every page it draws, the one after its
// own Print button's dialog included, keeps `size`. `paint` draws the
// document; what it throws is logged and leaves the preview empty.
void set_up_invoice_preview(QPrintPreviewDialog& preview, const QString& size, const QString& title,
                            Qt::LayoutDirection direction, std::function<void(QPrinter&)> paint);

// Shows that preview modally; returns the dialog's result.
int preview_invoice(const Record& invoice, const Record& settings, const QString& size,
                    const QString& printer_name, const QString& title, QWidget* parent = nullptr);

// Internals shared by the drawing files; exposed for tests.
namespace invoice_printing {

extern const char FONT_FAMILY[];  // "Almarai"
extern const char FONT_STACK[];   // CSS list of families for the pages

// The installed family the printouts use: the first present of Almarai,
// Cairo (loaded from fonts/Cairo.ttf beside the program when needed), Noto
// Sans Arabic, Noto Naskh Arabic, DejaVu Sans; else the default family.
QString print_font_family();
// The CSS family list with print_font_family() first.
QString print_font_stack();

// The tax authority active for the settings map (from the authority registry).
std::optional<Authority> _authority(const Record& settings);
bool _is_zatca(const Record& settings);
// (Arabic title, English title) of a tax invoice or a sales invoice.
std::pair<QString, QString> _invoice_titles(const Record& settings);
// The titles actually printed: a draft or a cancelled sale says so plainly
// instead of posing as an invoice; a return (`document_kind` "sales_return")
// is a credit note, and a sale printed as reworked by its returns
// (`after_returns`) is not titled as a tax invoice.
std::pair<QString, QString> _document_titles(const Record& invoice, const Record& settings);
// True for a document that was never stored (the sale window's cart).
bool _is_unsaved(const Record& invoice);
// True for a stored sale or credit note that is, or is to be, a standard
// (business-to-business) tax document: the Saudi authority is active and its
// live submission is a clearance, or, not submitted yet, its buyer has a VAT
// number.
bool _is_standard_document(const Record& invoice, const Record& settings);
// A standard document the authority has not cleared: "refused" once it
// refused it, "waiting" while it is not sent or pending; empty once cleared
// and for every other document.
QString _uncleared_state(const Record& invoice, const Record& settings);
// The buyer printed on a standard document: `name`, `tax_number` and
// `address` (the national address in one line, else the free-text address).
Record _buyer(const Record& invoice);
// (Arabic, English) labels of the document's number and of its paid amount:
// a credit note has its own number and refunds.
std::pair<QString, QString> _number_labels(const Record& invoice);
std::pair<QString, QString> _paid_labels(const Record& invoice);

// Reading the loosely typed maps: text (no value gives ""), whole numbers
// and amounts where a falsy value counts as 0 and anything else must be a
// number (otherwise a UserError naming the key).
QString _text(const QVariant& value);
qint64 _whole_or_zero(const QVariant& value, const char* key);
double _real_or_zero(const QVariant& value, const char* key);
// True when the sale has a customer other than the walk-in one (id 1).
bool _has_named_customer(const Record& invoice);
// The module's logger ("accounting_pos.ui.invoice_printing").
const Logger& _log();

QString _normalize_size(const QVariant& size);
bool _is_thermal(const QVariant& size);
QString _e(const QVariant& value);
int _decimals(const Record& settings);
QString _fmt(const QVariant& value, int decimals = 3);
// A quantity as printed: counted whole, weighed to three decimals.
QString _fmt_qty(const QVariant& value);
QDateTime _invoice_timestamp(const Record& invoice);

// Adds the print settings (logo, tax authority, currency decimals) from the system settings (see render_invoice).
void _complete_print_settings(Record& settings);
// The logo text to print: empty unless the logo is switched on and the
// stored text is Base64 (white space dropped).
QString _logo_base64(const Record& settings);

// QR code.
// PNG of a QR code of the text (level M, 4 px modules, no quiet zone) as a
// data URI; empty when the encoder fails.
QString qr_image_data_uri(const QString& text);
// The QR text that the e-invoicing submission stored for the document.
QString get_qr_code_for_document(const QString& document_kind, qint64 document_id);
QString _real_zatca_qr_data_uri(const Record& invoice);
QString _zatca_qr_data_uri(const Record& invoice, const Record& settings);
QPixmap _zatca_qr_pixmap(const Record& invoice, const Record& settings);
QString _zatca_qr_html(const Record& invoice, const Record& settings, bool compact = false);

// Drawing.
// Paints the roll receipt; the page is made as long as the receipt, up to
// `max_page_mm`, and a longer receipt continues on further pages.
void _paint_thermal(QPrinter& printer, const Record& invoice, const Record& settings, const QString& size,
                    double max_page_mm = 3000.0);
void _render_html_invoice(QPrinter& printer, const Record& invoice, const Record& settings, const QString& size);
QString _page_html(const Record& invoice, const Record& settings, const QString& size);
QString _thermal_preview_html(const Record& invoice, const Record& settings, const QString& size);
// A print preview records each run of text and replays it as a separate
// line, which loses the spaces where Arabic meets digits or Latin letters.
// Text drawn for a recording painter goes as glyph outlines instead, laid
// out as drawText lays it out (flags, direction, wrapping).
bool records_text_runs(const QPainter& painter);
void draw_text_outlines(QPainter& painter, const QRectF& box, int flags, const QString& text);

}  // namespace invoice_printing

}  // namespace tarnu
