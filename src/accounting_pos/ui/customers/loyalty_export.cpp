// The loyalty page's workbook: balances and points log as shown, one
// right-to-left sheet each, written with libxlsxwriter.

#include <xlsxwriter.h>
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QTableWidget>
#include <cmath>
#include <limits>
#include <map>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

namespace {

// Sign and decimal digits of any script, blanks around: the whole number,
// or none (also when it does not fit 64 bits; such a text stays text).
std::optional<qint64> whole_of(const QString& text) {
  // Reads the digits left to right into a positive magnitude and applies the sign last. "-١٢"
  // gives -12, since digitValue knows the decimal digits of other scripts too.
  const QString trimmed = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-'))) {
    negative = trimmed[i] == QLatin1Char('-');
    ++i;
  }
  // Blank text or a lone sign has no digit to read, so it must not come out as 0.
  if (i == trimmed.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < trimmed.size(); ++i) {
    // The category test is stricter than digitValue alone: a superscript two has a digit value but
    // is no decimal digit, so such a text is refused.
    if (trimmed[i].category() != QChar::Number_DecimalDigit) return std::nullopt;
    const int digit = trimmed[i].digitValue();
    // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
    // read so far, a next digit 7 still fits, while 8 is refused. The lowest 64-bit value is
    // refused as well, as its magnitude does not fit.
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// The workbook owns the returned format and frees it in workbook_close, so callers never delete
// it.
lxw_format* centred_bordered(lxw_workbook* workbook) {
  lxw_format* format = workbook_add_format(workbook);
  format_set_align(format, LXW_ALIGN_CENTER);
  format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
  format_set_border(format, LXW_BORDER_THIN);
  return format;
}

// Both colours are set alike, so the fill looks the same whichever of the two the solid pattern
// draws with.
void solid(lxw_format* format, lxw_color_t colour) {
  format_set_pattern(format, LXW_PATTERN_SOLID);
  format_set_fg_color(format, colour);
  format_set_bg_color(format, colour);
}

constexpr lxw_color_t kStripe = 0xF2F2F2;

// Holds borrowed pointers into one workbook, so it is usable only until that workbook is closed.
struct Formats {
  lxw_workbook* workbook = nullptr;
  lxw_format* title = nullptr;
  lxw_format* header = nullptr;
  lxw_format* cell = nullptr;
  lxw_format* stripe = nullptr;
  // An amount cell shows the decimals its column shows on screen.
  std::map<std::pair<bool, int>, lxw_format*> amounts;

  // A cell takes a single format that carries fill and number pattern together, hence one format
  // for each pair of stripe and decimals, made on first use and then shared by both sheets.
  lxw_format* amount(bool striped, int decimals) {
    // For a new key operator[] inserts a null pointer; through the reference, the assignment below
    // fills the map entry itself.
    lxw_format*& format = amounts[{striped, decimals}];
    if (!format) {
      format = centred_bordered(workbook);
      if (striped) solid(format, kStripe);
      // Three decimals give "0.000"; zero or fewer give "0" without a point.
      const QByteArray pattern = decimals > 0 ? QByteArray("0.") + QByteArray(decimals, '0') : QByteArray("0");
      format_set_num_format(format, pattern.constData());
    }
    return format;
  }
};

Formats make_formats(lxw_workbook* workbook) {
  Formats formats;
  formats.workbook = workbook;
  formats.title = workbook_add_format(workbook);
  format_set_bold(formats.title);
  format_set_font_size(formats.title, 16);
  format_set_font_color(formats.title, 0x1F4E78);
  format_set_align(formats.title, LXW_ALIGN_CENTER);
  format_set_align(formats.title, LXW_ALIGN_VERTICAL_CENTER);
  formats.header = centred_bordered(workbook);
  solid(formats.header, 0x1F4E78);
  format_set_font_color(formats.header, 0xFFFFFF);
  format_set_bold(formats.header);
  format_set_font_size(formats.header, 12);
  formats.cell = centred_bordered(workbook);
  formats.stripe = centred_bordered(workbook);
  solid(formats.stripe, kStripe);
  return formats;
}

// Lays out the title in row 0, an empty row 1, the headers in row 2 and the data from row 3 on.
// Rows and columns count from 0.
void write_sheet(lxw_worksheet* sheet, const QString& title, const QTableWidget* table, Formats& formats) {
  worksheet_right_to_left(sheet);
  const int columns = table->columnCount();
  const QByteArray title_text = title.toUtf8();
  // libxlsxwriter refuses to merge a single cell, so a table of one column gets its title as a
  // plain string.
  if (columns > 1) {
    worksheet_merge_range(sheet, 0, 0, 0, static_cast<lxw_col_t>(columns - 1), title_text.constData(), formats.title);
  } else {
    worksheet_write_string(sheet, 0, 0, title_text.constData(), formats.title);
  }
  for (int c = 0; c < columns; ++c) {
    const QTableWidgetItem* header = table->horizontalHeaderItem(c);
    const QByteArray text = (header ? header->text() : QString::number(c + 1)).toUtf8();
    worksheet_write_string(sheet, 2, static_cast<lxw_col_t>(c), text.constData(), formats.header);
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), 20, nullptr);
  }
  const int rows = table->rowCount();
  for (int r = 0; r < rows; ++r) {
    // Striping starts with the first data row. The amount format below repeats this parity test,
    // so amounts keep their row's fill.
    lxw_format* format = r % 2 == 0 ? formats.stripe : formats.cell;
    const auto row = static_cast<lxw_row_t>(r + 3);
    for (int c = 0; c < columns; ++c) {
      const QTableWidgetItem* item = table->item(r, c);
      QString text;
      lxw_format* number_format = format;
      if (item) {
        // A valid export text replaces the displayed one, even when it is empty; then the cell is
        // written blank.
        const QVariant plain = item->data(EXPORT_TEXT_ROLE);
        text = plain.isValid() ? plain.toString() : item->text();
        const QVariant decimals = item->data(EXPORT_DECIMALS_ROLE);
        if (decimals.isValid()) number_format = formats.amount(r % 2 == 0, int(stored_whole(decimals)));
      }
      const ExportCell cell = export_cell(text);
      const auto col = static_cast<lxw_col_t>(c);
      switch (cell.kind) {
        case ExportCell::Empty:
          // The blank carries the format, so border and stripe run on through cells without an
          // item or text.
          worksheet_write_blank(sheet, row, col, format);
          break;
        case ExportCell::Integer:
          worksheet_write_number(sheet, row, col, static_cast<double>(cell.integer), number_format);
          break;
        case ExportCell::Real:
          worksheet_write_number(sheet, row, col, cell.real, number_format);
          break;
        case ExportCell::Text: {
          // Always a string cell: a text starting with "=" never becomes a formula.
          const QByteArray text = cell.text.toUtf8();
          worksheet_write_string(sheet, row, col, text.constData(), format);
          break;
        }
      }
    }
  }
}

}  // namespace

// Decides how a table text enters the sheet: "1,250" becomes the integer 1250, "0.5" a real
// number, and "007" stays text.
ExportCell export_cell(const QString& text) {
  ExportCell cell;
  if (text.isEmpty()) return cell;
  // Text is the starting answer; the branches below change the kind only after a successful
  // reading, so a refused number keeps its original text, commas included.
  cell.kind = ExportCell::Text;
  cell.text = text;
  const QString bare = QString(text).remove(QLatin1Char(','));
  const QString trimmed = bare.trimmed();
  // Phones and codes: a leading "+" or a leading 0 before another digit is
  // part of the text, not of a number.
  if (trimmed.startsWith(QLatin1Char('+'))) return cell;
  // The size test lets a plain "0" through as a number, and "0.5" passes because its second
  // character is a point.
  if (trimmed.size() > 1 && trimmed[0].digitValue() == 0 && trimmed[1].category() == QChar::Number_DecimalDigit)
    return cell;
  if (bare.contains(QLatin1Char('.'))) {
    // Only ASCII points count as decimal marks here; the written reading
    // also drops Arabic separators, which a table text with a point never needs.
    if (const auto number = written_number(bare)) {
      cell.kind = ExportCell::Real;
      cell.real = *number;
    }
    return cell;
  }
  // Digits mixed with letters, or too many for 64 bits, leave the cell as text.
  if (const auto whole = whole_of(bare)) {
    cell.kind = ExportCell::Integer;
    cell.integer = *whole;
  }
  return cell;
}

void write_loyalty_workbook(const QString& path, const QTableWidget* balances, const QTableWidget* transactions) {
  const QByteArray file = path.toUtf8();
  lxw_workbook* workbook = workbook_new(file.constData());
  if (!workbook) throw UserError(QStringLiteral("تعذر إنشاء الملف"));
  Formats formats = make_formats(workbook);
  // Excel limits a tab name to 31 characters; the longer title goes into the sheet itself.
  lxw_worksheet* first = workbook_add_worksheet(workbook, "أرصدة النقاط");
  write_sheet(first, QStringLiteral("إحصائيات أرصدة نقاط الولاء للعملاء"), balances, formats);
  lxw_worksheet* second = workbook_add_worksheet(workbook, "حركات النقاط");
  write_sheet(second, QStringLiteral("سجل حركات نقاط الولاء"), transactions, formats);
  // Closing is what writes the file, so an unwritable path shows up here. It also frees the
  // workbook with its sheets and formats, and none of them may be used afterwards.
  const lxw_error status = workbook_close(workbook);
  if (status != LXW_NO_ERROR)
    throw UserError(QStringLiteral("تعذر كتابة الملف %1: ").arg(path) + QString::fromUtf8(lxw_strerror(status)));
}

void LoyaltyPage::_export_to_excel() {
  const auto path = ask_export_path(this, QStringLiteral("حفظ ملف الإكسل"),
                                    QStringLiteral("احصائيات_نقاط_الولاء.xlsx"),
                                    QStringLiteral("Excel Files (*.xlsx)"));
  // A cancelled file dialog ends the export without any message.
  if (!path || path->isEmpty()) return;
  try {
    write_loyalty_workbook(*path, customers_table, transactions_table);
  } catch (const std::exception& error) {
    prompter().critical(this, translator.text(QStringLiteral("common.error")),
                        translator.refusal(QStringLiteral("حدث خطأ أثناء التصدير:\n") + customer_views::error_text(error)));
    // Without this return the success message would follow the error.
    return;
  }
  prompter().information(this, translator.text(QStringLiteral("common.success_title")),
                         translator.refusal(QStringLiteral("تم تصدير إحصائيات النقاط إلى إكسل بنجاح!")));
}

}  // namespace tarnu
