/*
 * Prints, previews and renders sales invoices as HTML, on receipt rolls or A4 and A5 sheets.
 * Direct printing and the preview both end in render_invoice, which completes the settings,
 * normalises the paper size and picks the receipt painter or the HTML page; invoice_html takes the
 * same steps without a printer. The invoice_printing helpers decide the title, the buyer's details
 * and the QR code from the invoice record, the settings and the document's newest submission.
 * Settings are completed in place, so the record passed in changes. A printer name that is not
 * installed raises PrinterUnavailableError.
 */
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include "accounting_pos/i18n.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QFontDatabase>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/zatca.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

// The program's own exceptions carry a QString message, which is preferred; others offer only the
// bytes of what(), read here as UTF-8.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

// A number as a Python float() would read it; nullopt when it is no number.
std::optional<double> strict_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  // Booleans are answered ahead of the numeric test, true as 1.0 and false as 0.0.
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  if (is_numeric_variant(value)) return stored_number(value);
  if (value.typeId() == QMetaType::QString) {
    // As written: a thousands comma makes it no number here.
    const QString text = value.toString();
    // "1250.5" goes on to written_number, while "1,250.5" gives nullopt whatever written_number
    // would make of it.
    if (const auto number = text.contains(QLatin1Char(',')) ? std::nullopt : written_number(text)) return *number;
  }
  return std::nullopt;
}

const QString kStartFailed = QStringLiteral("لم يتمكن النظام من بدء مهمة الطباعة");

// Expects a normalised size, since whatever is not A4, A5 or 58mm gets the 80 mm roll. ExactMatch
// keeps Qt from swapping the roll for a standard size that is merely close.
QPageSize page_size_for(const QString& size) {
  if (size == QLatin1String("A4")) return QPageSize(QPageSize::A4);
  if (size == QLatin1String("A5")) return QPageSize(QPageSize::A5);
  if (size == QLatin1String("58mm"))
    return QPageSize(QSizeF(58, 297), QPageSize::Millimeter, QStringLiteral("58mm Receipt"), QPageSize::ExactMatch);
  return QPageSize(QSizeF(80, 297), QPageSize::Millimeter, QStringLiteral("80mm Receipt"), QPageSize::ExactMatch);
}

// Millimetres, used on all four sides: 80mm paper keeps 80 - 2 * 3 = 74 mm for content, 58mm paper
// 58 - 2 * 2 = 54 mm, A4 210 - 2 * 10 = 190 mm.
double margin_for(const QString& size) {
  if (size == QLatin1String("A4")) return 10.0;
  if (size == QLatin1String("A5")) return 8.0;
  if (size == QLatin1String("58mm")) return 2.0;
  return 3.0;
}

// Normalises the size itself, so callers may pass the raw setting; page and margin are then looked
// up from the same text and cannot disagree.
void set_page(QPrinter& printer, const QString& raw_size) {
  const QString size = invoice_printing::_normalize_size(raw_size);
  const QPageSize page = page_size_for(size);
  const double margin = margin_for(size);
  printer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(margin, margin, margin, margin),
                                    QPageLayout::Millimeter));
  printer.setPageSize(page);
}

// Refuses a printer name that names no installed printer; with no name,
// `need_device` also refuses a machine without any printer.
void check_printer_name(const QString& name, bool need_device) {
  if (!name.isEmpty()) {
    // The name has to equal an installed one exactly, including case; callers trim it beforehand.
    if (!QPrinterInfo::availablePrinterNames().contains(name))
      throw PrinterUnavailableError(QStringLiteral("الطابعة \"%1\" غير موجودة على هذا الجهاز").arg(name));
  } else if (need_device && QPrinterInfo::defaultPrinter().isNull() &&
             QPrinterInfo::availablePrinterNames().isEmpty()) {
    throw PrinterUnavailableError(QStringLiteral("لا توجد طابعة معرفة على هذا الجهاز"));
  }
}

}  // namespace

// Built on the first call and shared afterwards. A size added here also needs its own branch in
// page_size_for and margin_for, otherwise it prints on the 80 x 297 mm page with 3 mm margins, and
// _is_thermal treats it as a sheet unless it is named there.
const QStringList& INVOICE_PRINT_SIZES() {
  static const QStringList sizes{QStringLiteral("80mm"), QStringLiteral("58mm"), QStringLiteral("A5"),
                                 QStringLiteral("A4")};
  return sizes;
}

// ---------------------------------------------------------------- printers

std::unique_ptr<QPrinter> invoice_printer(const QString& size) {
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  // With full page off, the painter's origin lies at the margins and not at the paper's edge, so
  // the margins from set_page hold for whatever is painted.
  printer->setFullPage(false);
  set_page(*printer, size);
  return printer;
}

// At 96 dots per inch an 80 mm roll is about 302 dots wide (80 / 25.4 * 96). Called again whenever
// something else, such as a newly chosen printer, may have changed the page.
void apply_paper_size(QPrinter& printer, const QString& size) {
  printer.setResolution(96);
  set_page(printer, size);
}

// An empty name means the system's default printer; the call then fails only if there is neither a
// default nor any installed printer. The check runs before a QPrinter is created.
std::unique_ptr<QPrinter> invoice_printer_for(const QString& size, const QString& printer_name) {
  const QString name = printer_name.trimmed();
  check_printer_name(name, true);
  auto printer = invoice_printer(size);
  if (!name.isEmpty()) {
    printer->setPrinterName(name);
    // Selecting a printer can bring in that device's own page settings, so the paper is applied
    // once more after the name.
    apply_paper_size(*printer, size);
  }
  return printer;
}

// Fills gaps in the caller's settings record and keeps them there. The printer name is checked
// only for native output, so a printer object that writes a PDF passes whatever its name. The
// paper itself is not set here: the caller must have applied the matching size to the printer.
void render_invoice(QPrinter& printer, const Record& invoice, Record& settings, const QString& size) {
  invoice_printing::_complete_print_settings(settings);
  // A name set by the caller that the system does not know would otherwise
  // print nowhere without a word.
  if (printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty())
    check_printer_name(printer.printerName(), false);
  // The page layout follows the normalised size (" A5 " prints as A5, not
  // with the A4 type on A5 paper).
  const QString normalized = invoice_printing::_normalize_size(size);
  if (invoice_printing::_is_thermal(normalized)) {
    invoice_printing::_paint_thermal(printer, invoice, settings, normalized);
  } else {
    invoice_printing::_render_html_invoice(printer, invoice, settings, normalized);
  }
}

// Receipt sizes get an HTML rendering of their own here, although on a printer they are painted
// directly. Like render_invoice, it writes the completed settings back into the caller's record.
QString invoice_html(const Record& invoice, Record& settings, const QString& size) {
  invoice_printing::_complete_print_settings(settings);
  const QString normalized = invoice_printing::_normalize_size(size);
  const QString html = invoice_printing::_is_thermal(normalized)
                           ? invoice_printing::_thermal_preview_html(invoice, settings, normalized)
                           : invoice_printing::_page_html(invoice, settings, normalized);
  note_shown_document(QStringLiteral("sales invoice ") + normalized, html);
  return html;
}

// Nothing is caught here: an unknown or missing printer throws before painting begins, and errors
// from the rendering reach the caller too.
void print_invoice(const Record& invoice, Record& settings, const QString& size, const QString& printer_name) {
  auto printer = invoice_printer_for(size, printer_name);
  render_invoice(*printer, invoice, settings, size);
}

std::unique_ptr<QPrintPreviewDialog> invoice_preview_dialog(const Record& invoice, const Record& settings,
                                                            const QString& size, const QString& printer_name,
                                                            const QString& title, QWidget* parent) {
  const QString name = printer_name.trimmed();
  check_printer_name(name, false);  // a preview needs no printer, a wrong name is still an error
  auto dialog = std::make_unique<QPrintPreviewDialog>(parent);
  QPrinter* printer = dialog->printer();
  printer->setFullPage(false);
  if (!name.isEmpty()) printer->setPrinterName(name);
  // The lambda holds copies of the invoice and the settings because it runs later, when the dialog
  // asks for pages, and possibly more than once. render_invoice modifies its settings, so each run
  // works on a fresh copy and starts from the same values.
  set_up_invoice_preview(*dialog, size, title, QGuiApplication::layoutDirection(),
                         [invoice, settings, size](QPrinter& target) {
                           Record print_settings = settings;
                           render_invoice(target, invoice, print_settings, size);
                         });
  return dialog;
}

// The paper is applied twice: here for the dialog's first layout, and in the slot before each
// painting. The callback gets the printer handed over by the signal, and should paint on that one.
// With the preview as context object, the connection ends when the dialog is destroyed.
void set_up_invoice_preview(QPrintPreviewDialog& preview, const QString& size, const QString& title,
                            Qt::LayoutDirection direction, std::function<void(QPrinter&)> paint) {
  apply_paper_size(*preview.printer(), size);
  preview.setWindowTitle(title);
  preview.setLayoutDirection(direction);
  fit_preview_to_tool_bar(preview);
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [size, paint = std::move(paint)](QPrinter* target) {
                     try {
                       // The preview's own Print button goes through Qt's print
                       // dialog, which resets the page to the printer's default.
                       apply_paper_size(*target, size);
                       paint(*target);
                     } catch (const std::exception& error) {
                       // Nothing may leave a Qt slot; the preview stays empty.
                       invoice_printing::_log().exception(QStringLiteral("تعذر تجهيز معاينة الفاتورة"), error);
                     }
                   });
}

void fit_preview_to_tool_bar(QPrintPreviewDialog& preview) {
  // Qt opens the preview at a size of its own, which cuts the tool bar
  // (and its Print button) off on a small screen.
  const QToolBar* bar = preview.findChild<QToolBar*>();
  if (!bar) return;
  // Width comes from the tool bar's hint plus 40, then both sides are capped by the screen.
  // Example: a hint of 900 asks for 940 x 700; an available area of 1024 x 600 allows 1004 x 540,
  // so the dialog becomes 940 x 540.
  QSize wanted(bar->sizeHint().width() + 40, 700);
  // Uses the dialog's own screen, or the primary one if it has none; with no screen at all the
  // wanted size is left uncapped.
  if (const QScreen* screen = preview.screen() ? preview.screen() : QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    wanted = wanted.boundedTo(QSize(available.width() - 20, available.height() - 60));
  }
  preview.resize(wanted);
}

// Blocks until the dialog is closed and returns its result code. A wrong printer name throws
// before a window appears.
int preview_invoice(const Record& invoice, const Record& settings, const QString& size,
                    const QString& printer_name, const QString& title, QWidget* parent) {
  auto dialog = invoice_preview_dialog(invoice, settings, size, printer_name, title, parent);
  return dialog->exec();
}

namespace invoice_printing {

const char FONT_FAMILY[] = "Almarai";
const char FONT_STACK[] = "'Almarai','Cairo','Tahoma','Arial',sans-serif";

// Picks the first installed family in the order Almarai, Cairo, the two Noto faces, DejaVu Sans,
// and Qt's default family if none is there. The answer is looked up anew on each call, so a font
// registered later is found.
QString print_font_family() {
  auto has = [](const QString& family) { return QFontDatabase::hasFamily(family); };
  if (has(QString::fromLatin1(FONT_FAMILY))) return QString::fromLatin1(FONT_FAMILY);
  if (!has(QStringLiteral("Cairo"))) {
    // The start-up routine normally registers it; a print from a program
    // part that ran without it still gets the application's font.
    static const bool loaded = [] {
      // Being a static initialiser, this runs once per process, and a failed attempt is not
      // repeated. The result is not needed, since the loop below asks the font database again.
      const QString path = app_dir() + QStringLiteral("/fonts/Cairo.ttf");
      return QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
    }();
    (void)loaded;
  }
  for (const QString& family : {QStringLiteral("Cairo"), QStringLiteral("Noto Sans Arabic"),
                                QStringLiteral("Noto Naskh Arabic"), QStringLiteral("DejaVu Sans")}) {
    if (has(family)) return family;
  }
  return QFont().defaultFamily();
}

QString print_font_stack() {
  const QString family = print_font_family();
  QString stack = QString::fromLatin1(FONT_STACK);
  // Puts the family actually found in front, so that HTML output and print_font_family agree. With
  // Cairo the stack starts 'Cairo','Almarai','Cairo'; the repeated name does no harm.
  if (family != QLatin1String(FONT_FAMILY)) stack = QStringLiteral("'%1',").arg(family) + stack;
  return stack;
}

// ---------------------------------------------------------------- authority and titles

std::optional<Authority> _authority(const Record& settings) {
  // The zatca_enabled flag counts only for settings that have no tax_regime key at all. A key that
  // is present, even with an empty value, rules this fallback out.
  auto authority = get_authority(settings.value(QStringLiteral("tax_regime")).toString());
  if (!authority && is_truthy(settings.value(QStringLiteral("zatca_enabled"))) &&
      !settings.contains(QStringLiteral("tax_regime")))
    return get_authority(QStringLiteral("zatca"));
  return authority;
}

bool _is_zatca(const Record& settings) {
  const auto authority = _authority(settings);
  return authority && authority->key == QLatin1String("zatca");
}

std::pair<QString, QString> _invoice_titles(const Record& settings) {
  const auto authority = _authority(settings);
  if (!authority) return {QStringLiteral("فاتورة مبيعات"), QStringLiteral("SALES INVOICE")};
  return {authority->tax_invoice_title_ar, authority->tax_invoice_title_en};
}

// True for a record without an id and also for a saved one whose status is draft. Titles, the
// standard-document test and the QR code all ask this first, so a draft gets none of an invoice's
// marks.
bool _is_unsaved(const Record& invoice) {
  return loose::is_falsy(invoice.value(QStringLiteral("id"))) ||
         _text(invoice.value(QStringLiteral("status"))).trimmed() == QLatin1String("draft");
}

// The order of the tests decides where several apply: a draft credit note is titled as a draft and
// a cancelled one as cancelled, before its kind is looked at. Each result is an Arabic and English
// pair.
std::pair<QString, QString> _document_titles(const Record& invoice, const Record& settings) {
  if (_is_unsaved(invoice)) return {QStringLiteral("مسودة - ليست فاتورة"), QStringLiteral("DRAFT - NOT AN INVOICE")};
  if (_text(invoice.value(QStringLiteral("status"))).trimmed() == QLatin1String("cancelled"))
    return {QStringLiteral("فاتورة ملغاة"), QStringLiteral("CANCELLED INVOICE")};
  // A standard document counts only once the authority has cleared it:
  // until then the paper says where it stands.
  using Titles = std::pair<QString, QString>;
  // _uncleared_state is empty both for cleared documents and for those that need no clearance, so
  // a simplified credit note gets the plain "CREDIT NOTE" title.
  const auto by_state = [&](const Titles& cleared, const Titles& waiting, const Titles& refused) {
    const QString state = _uncleared_state(invoice, settings);
    return state == QLatin1String("refused") ? refused : state == QLatin1String("waiting") ? waiting : cleared;
  };
  if (_text(invoice.value(QStringLiteral("document_kind"))) == QLatin1String("sales_return"))
    return by_state({QStringLiteral("إشعار دائن"), QStringLiteral("CREDIT NOTE")},
                    {QStringLiteral("إشعار دائن لم تعتمده الهيئة بعد"), QStringLiteral("CREDIT NOTE NOT YET CLEARED BY ZATCA")},
                    {QStringLiteral("إشعار دائن رفضته الهيئة"), QStringLiteral("CREDIT NOTE REFUSED BY ZATCA")});
  // A sale reworked by its returns is no document the tax authority holds.
  if (is_truthy(invoice.value(QStringLiteral("after_returns"))))
    return {QStringLiteral("بيان بعد المرتجع - ليس فاتورة ضريبية"), QStringLiteral("AFTER RETURNS - NOT A TAX INVOICE")};
  if (_is_standard_document(invoice, settings))
    return by_state({QStringLiteral("فاتورة ضريبية"), QStringLiteral("TAX INVOICE")},
                    {QStringLiteral("فاتورة لم تعتمدها الهيئة بعد"), QStringLiteral("INVOICE NOT YET CLEARED BY ZATCA")},
                    {QStringLiteral("فاتورة رفضتها الهيئة"), QStringLiteral("INVOICE REFUSED BY ZATCA")});
  return _invoice_titles(settings);
}

namespace {

bool is_credit_note(const Record& invoice) {
  return _text(invoice.value(QStringLiteral("document_kind"))) == QLatin1String("sales_return");
}

// A customer_id that is no whole number throws from _has_named_customer, ahead of the try. A
// failing customer lookup is only logged and answered as no buyer, so the print can go on.
std::optional<Record> buyer_record(const Record& invoice) {
  if (!_has_named_customer(invoice)) return std::nullopt;
  try {
    return CustomerRepository().get_customer(_whole_or_zero(invoice.value(QStringLiteral("customer_id")), "customer_id"));
  } catch (const std::exception& e) {
    _log().warning(QStringLiteral("تعذر قراءة بيانات المشتري للطباعة: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// The document's newest submission, whatever its status; none when it has
// none or it cannot be read.
std::optional<Record> submission_of(const Record& invoice) {
  // Submissions are looked up by kind and id together, so a return and a sale with the same id are
  // not confused. A malformed id throws, as it is read outside the try.
  const QString kind = is_credit_note(invoice) ? QStringLiteral("sales_return") : QStringLiteral("sales_invoice");
  const qint64 id = _whole_or_zero(invoice.value(QStringLiteral("id")), "id");
  try {
    return newest_submission(kind, id);
  } catch (const std::exception& e) {
    _log().warning(QStringLiteral("تعذر قراءة نوع المستند المرسل: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

}  // namespace

// Decides whether the document needs the authority's clearance. Reads the newest submission and,
// if that names no type, the customer as well, so a call can cost two lookups.
bool _is_standard_document(const Record& invoice, const Record& settings) {
  if (!_is_zatca(settings) || _is_unsaved(invoice)) return false;
  if (_text(invoice.value(QStringLiteral("status"))).trimmed() == QLatin1String("cancelled")) return false;
  if (is_truthy(invoice.value(QStringLiteral("after_returns")))) return false;
  // A signed document keeps the route it was signed for, refused or not; one
  // not signed yet goes by its buyer.
  const std::optional<Record> row = submission_of(invoice);
  const QString type = row ? _text(row->value(QStringLiteral("submission_type"))) : QString();
  // A recorded type settles the matter alone. Example: a sale submitted under another type while
  // its buyer had no tax number stays non-standard after the number is added to the customer.
  if (!type.isEmpty()) return type == QLatin1String("clearance");
  const std::optional<Record> buyer = buyer_record(invoice);
  return buyer && !_text(buyer->value(QStringLiteral("tax_number"))).trimmed().isEmpty();
}

// Returns "refused", "waiting" or an empty string; empty means that nothing holds the document
// back. WARNING counts as cleared, FAILED as refused, and any other status as waiting. A missing
// or unreadable submission is waiting too, so a failed lookup never passes a standard document off
// as cleared.
QString _uncleared_state(const Record& invoice, const Record& settings) {
  if (!_is_standard_document(invoice, settings)) return {};
  const std::optional<Record> row = submission_of(invoice);
  const QString status = row ? _text(row->value(QStringLiteral("status"))) : QString();
  if (status == QLatin1String("CLEARED") || status == QLatin1String("WARNING")) return {};
  return status == QLatin1String("FAILED") ? QStringLiteral("refused") : QStringLiteral("waiting");
}

// Starts from the name written on the invoice and lets the customer's stored name replace it only
// if that is not blank. The three keys are present in each result, empty where nothing is known,
// so callers need not test for them.
Record _buyer(const Record& invoice) {
  const std::optional<Record> row = buyer_record(invoice);
  Record buyer{{"name", _text(invoice.value(QStringLiteral("customer_name")))}, {"tax_number", QString()},
               {"address", QString()}};
  if (!row) return buyer;
  const auto part = [&](const char* key) { return _text(row->value(QString::fromLatin1(key))).trimmed(); };
  if (!part("name").isEmpty()) buyer.insert(QStringLiteral("name"), part("name"));
  buyer.insert(QStringLiteral("tax_number"), part("tax_number"));
  QStringList lines;
  // Joining and then trimming copes with a missing half: an empty building and the street "King
  // Road" give " King Road", trimmed to "King Road".
  const QString street = QStringList{part("address_building"), part("address_street")}.join(QLatin1Char(' ')).trimmed();
  const QString city = QStringList{part("address_city"), part("address_postal")}.join(QLatin1Char(' ')).trimmed();
  for (const QString& segment : {street, part("address_district"), city, part("address_country")})
    if (!segment.isEmpty()) lines << segment;
  // The single address field is used only if all the separate parts are empty; the two are never
  // mixed.
  buyer.insert(QStringLiteral("address"), lines.isEmpty() ? part("address") : lines.join(QStringLiteral("، ")));
  return buyer;
}

std::pair<QString, QString> _number_labels(const Record& invoice) {
  if (is_credit_note(invoice)) return {QStringLiteral("رقم الإشعار"), QStringLiteral("Credit Note No")};
  return {QStringLiteral("رقم الفاتورة"), QStringLiteral("Invoice No")};
}

// Pairs with _number_labels: a credit note shows the same amount field as money given back, not as
// money received.
std::pair<QString, QString> _paid_labels(const Record& invoice) {
  if (is_credit_note(invoice)) return {QStringLiteral("المبلغ المسترد"), QStringLiteral("Refunded")};
  return {QStringLiteral("المدفوع"), QStringLiteral("Paid")};
}

// ---------------------------------------------------------------- reading values

QString _text(const QVariant& value) {
  // Null and absent fields become an empty string, so callers can trim and compare without testing
  // first.
  if (!value.isValid() || value.isNull()) return QString();
  return loose::text_form(value);
}

// Falsy input means zero, but a value that is there and is no whole number throws a UserError
// naming the field, so a damaged id is not taken for zero.
qint64 _whole_or_zero(const QVariant& value, const char* key) {
  if (loose::is_falsy(value)) return 0;
  const auto number = loose::whole_number(value);
  if (!number)
    throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(QString::fromLatin1(key), loose::text_form(value)));
  return *number;
}

// Stricter than _fmt: the text "1,250" throws here, because strict_number refuses the comma,
// whereas _fmt shows zero for it.
double _real_or_zero(const QVariant& value, const char* key) {
  if (loose::is_falsy(value)) return 0.0;
  const auto number = strict_number(value);
  if (!number)
    throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(QString::fromLatin1(key), loose::text_form(value)));
  return *number;
}

bool _has_named_customer(const Record& invoice) {
  const qint64 id = _whole_or_zero(invoice.value(QStringLiteral("customer_id")), "customer_id");
  // Ids 0 and 1 both count as no named customer; for them no customer record is read and _buyer
  // keeps the invoice's own name.
  return id != 0 && id != 1;
}

const Logger& _log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.ui.invoice_printing"));
  return logger;
}

// ---------------------------------------------------------------- formatting

QString _normalize_size(const QVariant& size) {
  // Accepts only the listed spellings after trimming, and case matters: "a4" is not found and
  // falls back to "80mm". A normalised size comes back unchanged, so repeated calls do no harm.
  QString text = loose::is_falsy(size) ? QStringLiteral("80mm") : loose::text_form(size);
  text = text.trimmed();
  if (INVOICE_PRINT_SIZES().contains(text)) return text;
  return QStringLiteral("80mm");
}

// Unknown or empty sizes count as thermal, because normalising turns them into 80mm.
bool _is_thermal(const QVariant& size) {
  const QString normalized = _normalize_size(size);
  return normalized == QLatin1String("80mm") || normalized == QLatin1String("58mm");
}

QString _e(const QVariant& value) {
  if (loose::is_falsy(value)) return QString();
  QString text = loose::text_form(value);
  // The ampersand has to go first: replaced later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;". Both kinds of quote are escaped as well, so the text can also stand inside an
  // attribute.
  text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  text.replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
  return text;
}

int _decimals(const Record& settings) {
  // The rule the sale was stored with, so the paper shows the stored figure.
  const QVariant value = settings.value(QStringLiteral("currency_decimals"));
  // No stored rule means three decimals. Otherwise the value is read through its trimmed text, so
  // " 2 " counts as 2, and text that is no number is passed to currency_decimals as a null value.
  if (!value.isValid() || value.isNull()) return 3;
  const auto number = strict_number(QVariant(loose::text_form(value).trimmed()));
  return currency_decimals(number ? QVariant(*number) : QVariant());
}

QString _fmt(const QVariant& value, int decimals) {
  // Keeps the digit count within 0 to 12: -1 becomes 0 and 20 becomes 12.
  decimals = std::clamp(decimals, 0, 12);
  const auto number = strict_number(value);
  // Unreadable, infinite and NaN values are shown as zero with the usual decimals, so one bad
  // field does not stop the print.
  if (!number || !std::isfinite(*number)) return format_fixed(0.0, decimals);
  return format_fixed(*number, decimals);
}

QString _fmt_qty(const QVariant& value) {
  const auto number = strict_number(value);
  return format_quantity(number && std::isfinite(*number) ? *number : 0.0);
}

// Tries the longer forms first, each on just as many leading characters as it needs, so fractional
// seconds after the 19th character are cut off. If neither fits, the first ten characters are read
// as a date at midnight. Empty or unreadable text gives the current time, so such an invoice gets
// a different timestamp on each print.
QDateTime _invoice_timestamp(const Record& invoice) {
  const QVariant value = invoice.value(QStringLiteral("invoice_date"));
  const QString text = loose::is_falsy(value) ? QString() : loose::text_form(value).trimmed();
  if (text.isEmpty()) return QDateTime::currentDateTime();
  struct Form {
    int length;
    const char* format;
  };
  for (const Form& form : {Form{19, "yyyy-M-d H:m:s"}, Form{19, "yyyy-M-d'T'H:m:s"}, Form{10, "yyyy-M-d"}}) {
    const QString part = text.left(form.length);
    const QDateTime parsed = QDateTime::fromString(part, QString::fromLatin1(form.format));
    if (parsed.isValid()) return parsed;
  }
  return QDateTime::currentDateTime();
}

// Adds the system's value for each of the five names that is missing or falsy, and leaves other
// values alone; a caller therefore cannot turn one off by passing a falsy value. If the settings
// cannot be read, the error is logged and the print continues with what the record already holds.
void _complete_print_settings(Record& settings) {
  try {
    SettingsService service;
    const QVariantMap system = service.get_system_settings();
    for (const char* name :
         {"store_logo_base64", "show_logo_in_print", "zatca_enabled", "tax_regime", "currency_decimals"}) {
      const QString key = QString::fromLatin1(name);
      if (!settings.contains(key) || loose::is_falsy(settings.value(key))) settings.insert(key, system.value(key));
    }
  } catch (const std::exception& error) {
    _log().exception(QStringLiteral("تعذر قراءة إعدادات الطباعة الإضافية (الشعار/زاتكا)"), error);
  }
}

QString _logo_base64(const Record& settings) {
  // Without the key the logo is shown; with it, only "1" or "true" in any letter case does so.
  const QString show = settings.contains(QStringLiteral("show_logo_in_print"))
                           ? loose::text_form(settings.value(QStringLiteral("show_logo_in_print"))).toLower()
                           : QStringLiteral("1");
  if (show != QLatin1String("1") && show != QLatin1String("true")) return QString();
  QString text = _text(settings.value(QStringLiteral("store_logo_base64")));
  if (text.isEmpty()) return QString();
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
  // Line breaks are common in stored Base64, so whitespace goes before the test. The pattern takes
  // the bare encoding only: a "data:image/png;base64," prefix fails on its colon, and the document
  // prints without a logo.
  text.remove(blanks);
  if (!base64.match(text).hasMatch()) {
    // The text goes into printed HTML; anything but Base64 is refused.
    _log().warning(QStringLiteral("شعار المتجر المخزن ليس بصيغة Base64، تمت الطباعة بدون شعار"));
    return QString();
  }
  return text;
}

// ---------------------------------------------------------------- QR code

QString qr_image_data_uri(const QString& text) { return qr_png_data_uri(text); }

QString get_qr_code_for_document(const QString& document_kind, qint64 document_id) {
  // The tarnu:: prefix selects the outer function; without it the name would resolve to this one
  // and call itself without end.
  return tarnu::get_qr_code_for_document(document_kind, document_id);
}

// Empty means that no stored code is available, whether the record has no id, nothing is stored or
// the lookup failed; the caller then moves on to its fallback.
QString _real_zatca_qr_data_uri(const Record& invoice) {
  const QVariant id = invoice.value(QStringLiteral("id"));
  if (loose::is_falsy(id)) return QString();
  try {
    QString kind = _text(invoice.value(QStringLiteral("document_kind")));
    if (kind.isEmpty()) kind = QStringLiteral("sales_invoice");
    const auto document_id = loose::whole_number(id);
    // Thrown only to reach the catch below, which logs it like a failed lookup; it does not leave
    // the function.
    if (!document_id) throw UserError(QStringLiteral("رقم المستند غير صالح: ") + loose::text_form(id));
    const QString stored = get_qr_code_for_document(kind, *document_id);
    if (stored.isEmpty()) return QString();
    return qr_image_data_uri(stored);
  } catch (const std::exception& error) {
    _log().exception(QStringLiteral("فشل في جلب رمز QR الحقيقي من ZATCA، سيُستخدم رمز احتياطي"), error);
    return QString();
  }
}

// Returns an image as a data URI, or an empty string for no code. The refusals come first, then
// the stored code, then one generated from the seller, time, total and tax. Without ZATCA or
// without a tax number, a plain text code is made. A print_qr key matters only if present, so
// ordinary invoices need not carry it.
QString _zatca_qr_data_uri(const Record& invoice, const Record& settings) {
  // A cart that was never saved is no invoice: it gets no code at all, and
  // above all no tax code.
  if (_is_unsaved(invoice)) return QString();
  // A document printed from a sale but differing from it (the sale after
  // its returns) must not carry the sale's code.
  if (invoice.contains(QStringLiteral("print_qr")) && !is_truthy(invoice.value(QStringLiteral("print_qr"))))
    return QString();
  const QString tax_number = _text(settings.value(QStringLiteral("tax_number"))).trimmed();
  if (_is_zatca(settings) && !tax_number.isEmpty()) {
    // A standard document's code is the cleared one; before that it has none.
    if (!_uncleared_state(invoice, settings).isEmpty()) return QString();
    const QString real = _real_zatca_qr_data_uri(invoice);
    if (!real.isEmpty()) return real;
    try {
      // A total or tax that cannot be read throws inside this try, so the paper carries no code
      // instead of one with a wrong amount.
      return generate_zatca_qr_image_base64(_text(settings.value(QStringLiteral("store_name"))), tax_number,
                                            _invoice_timestamp(invoice), _real_or_zero(invoice.value(QStringLiteral("total")), "total"),
                                            _real_or_zero(invoice.value(QStringLiteral("tax")), "tax"));
    } catch (const std::exception& error) {
      _log().error(QStringLiteral("فشل في توليد QR Code: ") + error_text(error));
      return QString();
    }
  }
  // The plain code is ordinary text on two lines: number 17 and total 115 give "Invoice: 17" and
  // "Total: 115". A record without a total key is written as 0.
  try {
    const QString number = _text(invoice.value(QStringLiteral("invoice_no")));
    const QString total = invoice.contains(QStringLiteral("total"))
                              ? loose::text_form(invoice.value(QStringLiteral("total")))
                              : QStringLiteral("0");
    return qr_image_data_uri(QStringLiteral("Invoice: ") + number + QLatin1Char('\n') + QStringLiteral("Total: ") +
                             total);
  } catch (const std::exception&) {
    return QString();
  }
}

QPixmap _zatca_qr_pixmap(const Record& invoice, const Record& settings) {
  const QString uri = _zatca_qr_data_uri(invoice, settings);
  QPixmap pixmap;
  // The image bytes follow the first comma of the data URI. An empty URI, one without a comma, or
  // data that is no image leaves the pixmap null, which is how the caller sees that there is no
  // code.
  const qsizetype comma = uri.indexOf(QLatin1Char(','));
  if (!uri.isEmpty() && comma >= 0) {
    const auto decoded = QByteArray::fromBase64Encoding(uri.mid(comma + 1).toLatin1());
    if (!decoded) return QPixmap();
    pixmap.loadFromData(*decoded);
  }
  return pixmap;
}

QString _zatca_qr_html(const Record& invoice, const Record& settings, bool compact) {
  const QString uri = _zatca_qr_data_uri(invoice, settings);
  // No code means no markup at all, so the document has no empty frame or broken image in its
  // place.
  if (uri.isEmpty()) return QString();
  const QString side = compact ? QStringLiteral("90") : QStringLiteral("110");
  return QStringLiteral("<div align='center' style='margin-top:10px;'><img src='") + uri + QStringLiteral("' width='") +
         side + QStringLiteral("' height='") + side + QStringLiteral("'></div>");
}

}  // namespace invoice_printing

}  // namespace tarnu
