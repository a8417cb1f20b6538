// The printed voucher: one A5 landscape page, bilingual and fixed whatever
// the interface language, and the preview and print actions around it.

#include <QApplication>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableWidget>
#include <memory>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

// Arabic for "the store". It is printed when the settings hold no store_name entry at all; an
// entry that exists but is empty prints as nothing, because _render asks contains() and does not
// look at the text.
const QString kDefaultStoreName = QStringLiteral("المتجر");

// An invalid or null value becomes an empty text, so callers can join the result or test it with
// isEmpty() without looking at the variant first.
QString text_of(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

// "Almarai" is the voucher's face; where it is missing the application's
// own (Arabic) font takes over.
QFont voucher_font(double size_pt, bool bold = false) {
  // Sizes are in points, so the text keeps its physical size whatever the resolution of the device
  // painted on. The size is cut to a whole number: 9.5 would give 9.
  QFont font;
  font.setFamilies({QStringLiteral("Almarai"), QApplication::font().family()});
  font.setPointSize(int(size_pt));
  font.setBold(bold);
  return font;
}

// Ends the painter however the drawing ends.
struct PainterGuard {
  // Held by reference, so the guard has to be declared after the painter: locals are destroyed in
  // reverse order, and the painter must still exist when the guard ends it. An exception halfway
  // through _render then still ends the painting.
  QPainter& painter;
  ~PainterGuard() {
    if (painter.isActive()) painter.end();
  }
};

}  // namespace

// The caller owns the printer returned; _preview and _print each put it into a unique_ptr at once.
// The layout is read after the size and orientation are set, because it is a copy: writing back
// one taken earlier would undo both. The margins count only once the copy is set on the printer.
QPrinter* VoucherPage::_printer() {
  auto* printer = new QPrinter(QPrinter::HighResolution);
  printer->setPageSize(QPageSize(QPageSize::A5));
  printer->setPageOrientation(QPageLayout::Landscape);
  QPageLayout layout = printer->pageLayout();
  layout.setMargins(QMarginsF(10, 10, 10, 10));
  printer->setPageLayout(layout);
  return printer;
}

// Draws the whole voucher on one page, for the preview and the print alike. Positions and boxes
// are mostly fractions of the page's width W and height H, so the same code fits any resolution.
// The cursor y runs down through header, number line and fields, while the signatures and the
// footer are measured from the bottom edge. A failure to read the store settings is not caught
// here and reaches the caller's warning.
void VoucherPage::_render(QPrinter* printer, const VoucherPrintData& voucher) {
  const QVariantMap s = _store_settings();
  QVariantMap system;
  try {
    system = _system_settings();
  } catch (const std::exception&) {
    // No logo then; the rest of the voucher does not need these settings.
  }
  const QString currency_entry = text_of(s.value(QStringLiteral("currency")));
  const QString cur = currency_entry.isEmpty() ? QStringLiteral("ر.ع") : currency_entry;

  QPainter painter;
  if (!painter.begin(printer)) return;
  PainterGuard guard{painter};
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF page = printer->pageRect(QPrinter::DevicePixel);
  const double W = page.width();
  const double H = page.height();
  // Taken from the width for all four sides, so the frame stands equally far from each edge. With
  // W = 1000 the margin is 40 and content_w is 920.
  const double margin = 0.04 * W;
  const double content_w = W - 2 * margin;
  const double spacing = 0.05 * H;

  painter.setPen(QPen(Qt::black, 3));
  painter.drawRect(QRectF(margin, margin, W - 2 * margin, H - 2 * margin));
  painter.setPen(QPen(Qt::black, 1));
  painter.drawRect(QRectF(margin + 5, margin + 5, W - 2 * margin - 10, H - 2 * margin - 10));

  double y = margin + spacing;
  const double header_h = 0.12 * H;
  // The place and size of the store name when there is no logo. A logo that loads moves the name
  // beneath itself and shrinks it from 16 to 12 points.
  double store_name_y = y;
  int store_font_size = 16;

  // A missing entry counts as "1", so the logo prints unless the setting says otherwise. The text
  // is lowered first, which lets "True" pass as well as "true"; anything else leaves the logo out.
  const QString show_logo = text_of(system.value(QStringLiteral("show_logo_in_print"), QStringLiteral("1"))).toLower();
  const QString logo_text = text_of(system.value(QStringLiteral("store_logo_base64")));
  if ((show_logo == QLatin1String("1") || show_logo == QLatin1String("true")) && !logo_text.isEmpty()) {
    QPixmap logo;
    // A logo that does not load is left out without a word.
    if (logo.loadFromData(QByteArray::fromBase64(logo_text.toUtf8())) && !logo.isNull()) {
      // The logo is fitted into a box of 0.3 W by 0.12 H with its proportions kept. On a page of
      // 2000 by 1400 the box is 600 by 168, so a square logo becomes 168 by 168. Its right edge is
      // then set from the scaled width, not from the box.
      const QPixmap scaled =
          logo.scaled(int(0.3 * W), int(0.12 * H), Qt::KeepAspectRatio, Qt::SmoothTransformation);
      painter.drawPixmap(QRectF(W - margin - scaled.width() - 0.02 * W, y, scaled.width(), scaled.height()), scaled,
                         QRectF(scaled.rect()));
      store_name_y = y + scaled.height() + 2;
      store_font_size = 12;
    }
  }

  painter.setFont(voucher_font(store_font_size, true));
  painter.setPen(QPen(QColor(Qt::black)));
  const QString store_name =
      s.contains(QStringLiteral("store_name")) ? text_of(s.value(QStringLiteral("store_name"))) : kDefaultStoreName;
  painter.drawText(QRectF(0.5 * W, store_name_y, 0.45 * W, 0.08 * H), Qt::AlignRight | Qt::AlignTop, store_name);

  painter.setFont(voucher_font(9));
  painter.setPen(QPen(QColor(QStringLiteral("#333"))));
  painter.drawText(QRectF(margin + 0.02 * W, y, 0.45 * W, 0.2 * H), Qt::AlignLeft | Qt::AlignTop,
                   text_of(s.value(QStringLiteral("address"))) + QStringLiteral("\nPhone: ") +
                       text_of(s.value(QStringLiteral("phone"))) + QStringLiteral("\nTax ID: ") +
                       text_of(s.value(QStringLiteral("tax_number"))));

  painter.setFont(voucher_font(22, true));
  painter.setPen(QPen(QColor(Qt::black)));
  // The Arabic title is centred in a box 0.12 H high, and the English one in a lower box starting
  // 0.08 H down, so that the two stack inside the header.
  painter.drawText(QRectF(margin, y, content_w, header_h), Qt::AlignCenter, side.print_title_ar);
  painter.setFont(voucher_font(10));
  painter.drawText(QRectF(margin, y + 0.08 * H, content_w, 0.05 * H), Qt::AlignCenter, side.print_title_en);

  y += 0.18 * H;
  // Sets its own pen, so a line looks the same whatever was drawn before it. The pen stays set
  // afterwards, and the number and date texts below are written with it.
  const auto rule = [&](double at) {
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(int(margin + 0.02 * W), int(at), int(W - margin - 0.02 * W), int(at));
  };
  rule(y);
  painter.setFont(voucher_font(11, true));
  painter.drawText(QRectF(0.6 * W, y + 5, 0.3 * W, 0.06 * H), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral(":رقم السند ") + text_of(voucher.value(side.number_key)));
  painter.drawText(QRectF(margin + 0.05 * W, y + 5, 0.3 * W, 0.06 * H), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral(":التاريخ ") + text_of(voucher.value(QStringLiteral("date"))));
  y += 0.08 * H;
  rule(y);
  y += 0.06 * H;
  const double row_h = 0.09 * H;

  // One labelled row: Arabic label at the right, English at the left, the
  // value centred over a guide line between them. Returns the next top.
  const auto draw_field = [&](const QString& label, const QString& en_label, const QString& value, double current_y,
                              const QColor& value_color = QColor(Qt::black), bool is_amount = false) {
    painter.setFont(voucher_font(11, true));
    painter.setPen(QPen(QColor(Qt::black)));
    painter.drawText(QRectF(0.75 * W, current_y, 0.2 * W, row_h), Qt::AlignRight | Qt::AlignVCenter, label);
    painter.setFont(voucher_font(8));
    painter.setPen(QPen(QColor(QStringLiteral("#777"))));
    painter.drawText(QRectF(margin + 0.02 * W, current_y, 0.15 * W, row_h), Qt::AlignLeft | Qt::AlignVCenter,
                     en_label);
    const double line_x_start = margin + 0.18 * W;
    const double line_x_end = 0.75 * W;
    painter.setPen(QPen(QColor(QStringLiteral("#ccc")), 1));
    // The guide line runs at 85 percent of the row's height, beneath the centred value: in a row
    // 90 high it lies 76.5 down. It is drawn first, and the pen is then changed from its grey to
    // the value's colour.
    const double line_y = current_y + 0.85 * row_h;
    painter.drawLine(int(line_x_start), int(line_y), int(line_x_end), int(line_y));
    painter.setPen(QPen(value_color));
    painter.setFont(is_amount ? voucher_font(18, true) : voucher_font(12));
    painter.drawText(QRectF(line_x_start, current_y, line_x_end - line_x_start, row_h),
                     Qt::AlignCenter | Qt::AlignVCenter, value);
    return current_y + row_h + 0.02 * H;
  };

  const QString notes = text_of(voucher.value(QStringLiteral("notes")));
  y = draw_field(side.party_label_ar, side.party_label_en, text_of(voucher.value(side.name_key)), y);
  y = draw_field(QStringLiteral(":مبلـغ وقـدره"), QStringLiteral("The sum of:"),
                 _fmt(voucher.value(QStringLiteral("amount"), 0), store_currency_decimals()) + QStringLiteral(" ") + cur, y,
                 QColor(QStringLiteral("#2c3e50")), true);
  y = draw_field(QStringLiteral(":وذلك مقابل"), QStringLiteral("Being for:"),
                 notes.isEmpty() ? QStringLiteral("-") : notes, y);

  y += 0.02 * H;
  const QString reference = text_of(voucher.value(QStringLiteral("reference_no")));
  painter.setFont(voucher_font(9));
  painter.setPen(QPen(QColor(QStringLiteral("#555"))));
  painter.drawText(QRectF(margin, y, content_w, 0.05 * H), Qt::AlignCenter,
                   QStringLiteral("طريقة الدفع: ") + text_of(voucher.value(QStringLiteral("payment_method"))) +
                       QStringLiteral("  |  المرجع: ") + (reference.isEmpty() ? QStringLiteral("-") : reference));

  // Counted up from the bottom edge and not from y, so the signatures stay in place however the
  // rows above change.
  const double sig_y = H - margin - 0.2 * H;
  const double sig_w = content_w / 3;
  const QString signatures[3][2] = {{QStringLiteral("المحاسب"), QStringLiteral("Accountant")},
                                    {side.middle_signature_ar, side.middle_signature_en},
                                    {QStringLiteral("المدير"), QStringLiteral("Manager")}};
  for (int i = 0; i < 3; ++i) {
    // The columns are filled from the right, in Arabic reading order. With content_w = 900 the
    // three signatures start 600, 300 and 0 from the margin, so the accountant stands rightmost.
    const double sx = margin + (2 - i) * sig_w;
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawLine(int(sx + 0.15 * sig_w), int(sig_y + 0.08 * H), int(sx + 0.85 * sig_w), int(sig_y + 0.08 * H));
    painter.setPen(QPen(QColor(Qt::black)));
    painter.setFont(voucher_font(10, true));
    painter.drawText(QRectF(sx, sig_y + 0.09 * H, sig_w, 0.045 * H), Qt::AlignCenter, signatures[i][0]);
    painter.setFont(voucher_font(8));
    painter.drawText(QRectF(sx, sig_y + 0.13 * H, sig_w, 0.035 * H), Qt::AlignCenter, signatures[i][1]);
  }

  painter.setFont(voucher_font(7));
  painter.setPen(QPen(QColor(QStringLiteral("#777"))));
  painter.drawText(QRectF(margin, H - margin - 0.03 * H, W - 2 * margin, 0.03 * H), Qt::AlignCenter,
                   QStringLiteral("Computer Generated | ") + text_of(s.value(QStringLiteral("store_name"))) +
                       QStringLiteral(" | ") + text_of(voucher.value(QStringLiteral("date"))));
}

// Reads the voucher again by the id in column 0 and maps it to the keys _render prints. With no
// current row, a table of one row uses that row; otherwise a UserError asks for a selection, which
// _preview_selected and _print_selected show as a warning.
VoucherPrintData VoucherPage::_selected_print_data() {
  int row = table->currentRow();
  if (row < 0 && table->rowCount() == 1) row = 0;
  if (row < 0 || !table->item(row, 0)) throw UserError(tr_text(side.select_first_key));
  const Record voucher = _get(cell_id(table->item(row, 0)));
  // The stored stamp is UTC: the voucher carries the shop's own date.
  QString date = utc_text_to_local(text_of(voucher.value(side.date_key)));
  // Keeps the day and drops the time: a local text such as "2024-03-06 01:30:00" becomes
  // "2024/03/06". The conversion to local time has to come first, since it can move a late evening
  // stamp to the next day.
  date = date.section(QLatin1Char(' '), 0, 0).replace(QLatin1Char('-'), QLatin1Char('/'));
  const QString party = text_of(voucher.value(side.party_name_key));
  return VoucherPrintData{
      {side.number_key, text_of(voucher.value(side.number_key))},
      {QStringLiteral("date"), date},
      {side.name_key, party.isEmpty() ? text_of(voucher.value(side.name_key)) : party},
      {QStringLiteral("amount"), voucher.value(QStringLiteral("amount"))},
      {QStringLiteral("payment_method"), text_of(voucher.value(QStringLiteral("payment_method")))},
      {QStringLiteral("reference_no"), text_of(voucher.value(QStringLiteral("reference_no")))},
      {QStringLiteral("notes"), text_of(voucher.value(QStringLiteral("notes")))},
  };
}

void VoucherPage::_preview(const VoucherPrintData& voucher) {
  // Declared before the dialog, which holds a plain pointer to it, so the printer is destroyed
  // after the dialog.
  std::unique_ptr<QPrinter> printer(_printer());
  QPrintPreviewDialog dialog(printer.get(), this);
  dialog.setWindowTitle(tr_text(side.title_key));
  // The signal comes each time the preview needs its pages, so the voucher is captured by copy.
  // Errors are caught inside the handler because an exception must not travel through Qt's signal
  // delivery; the catch in _preview_selected covers what fails before that.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this, voucher](QPrinter* target) {
    try {
      _render(target, voucher);
    } catch (const std::exception& error) {
      prompter().warning(this, tr_text(side.preview_failed_key), translator.refusal(voucher_error_text(error)));
    }
  });
  prompter().exec_dialog(dialog);
}

void VoucherPage::_print(const VoucherPrintData& voucher) {
  std::unique_ptr<QPrinter> printer(_printer());
  QPrintDialog dialog(printer.get(), this);
  propose_print_file(dialog, QStringLiteral("voucher.pdf"));
  // Nothing is drawn when the dialog is cancelled. An error while drawing goes up to
  // _print_selected, which warns.
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _render(printer.get(), voucher);
}

void VoucherPage::_preview_selected() {
  try {
    _preview(_selected_print_data());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(side.preview_failed_key), translator.refusal(voucher_error_text(error)));
  }
}

void VoucherPage::_print_selected() {
  try {
    _print(_selected_print_data());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(side.print_failed_key), translator.refusal(voucher_error_text(error)));
  }
}

}  // namespace tarnu
