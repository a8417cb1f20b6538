// The reports page's outputs: the browser and print documents, the PDF, the
// preview file and the XLSX workbook, all from the texts the table shows.

#include <xlsxwriter.h>
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QComboBox>
#include <QPageSize>
#include <QPrinter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>

#include "accounting_pos/runtime.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/printing/document_style.h"

namespace tarnu {

namespace {

// The apostrophe is replaced after toHtmlEscaped, which leaves it alone. The other way round, the
// ampersand of "&#x27;" would itself be escaped and the page would show the code instead of the
// mark.
QString esc(const QString& text) {
  QString out = text.toHtmlEscaped();
  out.replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
  return out;
}

// When the paper was made, one left-to-right run in either language: in an
// Arabic line the bidirectional order would carry its "PM" to the far end.
QString print_stamp() { return ltr_isolated(esc(report_now().toString(QStringLiteral("yyyy/MM/dd hh:mm AP")))); }

// Digits of any script with at most one point ("." or the Arabic decimal
// sign), and a leading minus (a signed amount is still an amount): what the
// sheet stores as a number in a column that is not an identifier. The value
// is read back as the figure the report wrote.
bool plain_number(const QString& text, double* value) {
  // "-12.50" passes with one point and four digits. "1-2" fails at its second character, since a
  // minus is taken only at index 0, and "1.2.3" fails at the second point.
  int points = 0;
  int digits = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (i == 0 && ch == QLatin1Char('-')) continue;
    if (ch == QLatin1Char('.') || ch == QChar(0x066B)) {
      if (++points > 1) return false;
    } else if (ch.category() == QChar::Number_DecimalDigit) {
      ++digits;
    } else {
      return false;
    }
  }
  // An empty text, "-" and "." all get through the loop, so the digit count is what refuses them.
  if (digits == 0) return false;
  // The parser has the last word: when it refuses the text, the result is false and *value keeps
  // what the caller had in it.
  const auto written = written_number(text);
  if (written && value) *value = *written;
  return written.has_value();
}

// A name Excel accepts for a sheet: no []:*?/\, not blank, 31 characters.
QString sheet_name(const QString& title) {
  // Each forbidden character becomes a dash, so "Sales/Returns" gives "Sales-Returns". Blanks are
  // trimmed before the emptiness test, which lets a title of spaces alone fall back to "Report". A
  // leading apostrophe is replaced too, because Excel refuses it there.
  QString name;
  for (const QChar ch : title) name += QStringLiteral("[]:*?/\\").contains(ch) ? QLatin1Char('-') : ch;
  name = name.trimmed().left(31);
  if (name.startsWith(QLatin1Char('\''))) name[0] = QLatin1Char('-');
  return name.isEmpty() ? QStringLiteral("Report") : name;
}

}  // namespace

QString ReportsPage::_current_report_key() const {
  // The outer tab picks the group and the group's own tab bar picks the report. A group without
  // inner tabs gives index -1, and value() answers a missing index with an empty key, so nothing
  // here reads out of range.
  const int g = tabs->currentIndex();
  const int i = group_tabs.value(g) ? group_tabs[g]->currentIndex() : -1;
  return group_report_keys.value(g).value(i);
}

// An empty or unknown key gives a null pointer, which callers have to test before use.
QTableWidget* ReportsPage::_current_table() const { return tables.value(_current_report_key()); }

// Guards preview, print and PDF. The workbook export has its own, looser test and accepts a table
// that has columns but no rows.
bool ReportsPage::_current_table_has_rows() const {
  const QTableWidget* table = _current_table();
  return table && table->rowCount() > 0 && table->columnCount() > 0;
}

QString ReportsPage::_report_title(const QString& key) const {
  // A search through the list in order. A key it does not hold, the empty one included, ends at
  // the default title, so file names and headings are never left without a source text.
  for (const auto& [report, title_key] : REPORT_TITLES())
    if (report == key) return tr_text(title_key);
  return tr_text(QStringLiteral("report.default_title"));
}

// Headers, keys and cells are all read through one list of visible columns, so index n means the
// same column in each. With four columns and column 1 hidden the list is 0, 2, 3, or 3, 2, 0 when
// reversed.
ReportsPage::Snapshot ReportsPage::_snapshot(bool reversed) const {
  Snapshot snapshot;
  const QTableWidget* table = _current_table();
  // Without a table the snapshot is empty; the HTML builders then write their "no rows" line.
  if (!table) return snapshot;
  const QStringList keys = column_keys.value(_current_report_key());
  QList<int> columns;
  for (int c = 0; c < table->columnCount(); ++c)
    if (!table->isColumnHidden(c)) columns << c;
  if (reversed) std::reverse(columns.begin(), columns.end());
  for (int c : columns) {
    const QTableWidgetItem* header = table->horizontalHeaderItem(c);
    // A column without a header item is named by its position counted from one.
    snapshot.headers << (header ? header->text() : QString::number(c + 1));
    // Looked up by the table's own column index, not by the place in the snapshot, so hidden or
    // reversed columns do not shift the keys.
    snapshot.keys << keys.value(c);
  }
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    // A cell without an item becomes an empty text. Skipping it would move the later cells of the
    // row under the wrong headers.
    for (int c : columns) cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
    snapshot.rows << cells;
  }
  return snapshot;
}

QString ReportsPage::_html_dir() const { return translator.is_rtl() ? QStringLiteral("rtl") : QStringLiteral("ltr"); }

QString ReportsPage::_browser_report_html() const {
  const QString key = _current_report_key();
  // Columns stay in the table's order here, since the browser lays them out from the page's dir
  // attribute.
  const Snapshot snapshot = _snapshot(false);
  const auto totals = _numeric_totals(snapshot.keys, snapshot.headers, snapshot.rows);
  // Taken once and used in both header and footer, so the two cannot differ when the minute turns
  // while the page is built.
  const QString stamp = print_stamp();
  const QString dir = _html_dir();
  const QString lang = dir == QStringLiteral("rtl") ? QStringLiteral("ar") : QStringLiteral("en");
  const QString title = esc(_report_title(key));
  const auto label = [this](const char* text_key) { return esc(tr_text(QString::fromLatin1(text_key))); };

  QString totals_row;
  if (!totals.isEmpty()) {
    totals_row = QStringLiteral("<div class=\"totals-row\">");
    for (const ReportTotal& total : totals) {
      // Both texts go in through one arg() call, which fills the places in a single pass. With
      // chained calls a header holding "%2" would be taken for a place to fill.
      totals_row += QStringLiteral("<div class=\"total-card\"><div class=\"total-label\">%1</div>"
                                   "<div class=\"total-value\">%2</div></div>")
                        .arg(esc(total.header), total.text);
    }
    totals_row += QStringLiteral("</div>\n");
  }
  QString header_cells;
  for (const QString& header : snapshot.headers) header_cells += QStringLiteral("<th>%1</th>").arg(esc(header));
  QString body_rows;
  for (const QStringList& row : snapshot.rows) {
    body_rows += QStringLiteral("<tr>");
    for (const QString& cell : row) body_rows += QStringLiteral("<td>%1</td>").arg(esc(cell));
    body_rows += QStringLiteral("</tr>");
  }
  if (snapshot.rows.isEmpty()) {
    // The span is at least 1, even when there are no columns. The number is filled in before the
    // translated text, so a percent sign in that text is not read as a place marker.
    body_rows = QStringLiteral("<tr><td colspan=\"%1\" class=\"no-data\">%2</td></tr>")
                    .arg(std::max<qsizetype>(snapshot.headers.size(), 1))
                    .arg(label("report.no_rows"));
  }

  QString h;
  h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\" dir=\"%2\">\n<head>\n<meta charset=\"utf-8\">\n").arg(lang, dir);
  h += QStringLiteral("<title>%1</title>\n").arg(title);
  // The application font ships beside the page, so that it shows offline too.
  h += QStringLiteral("<style>\n") + document_font_faces() + QStringLiteral("</style>\n");
  // Only what differs from the layout's defaults is set; the style sheet built below takes its
  // sizes and print rules from this object.
  DocumentLayout layout;
  layout.landscape = true;
  layout.total_value_px = 20;
  layout.extra_print_rules = QStringLiteral("  .header-left { font-size: 10pt; }\n");
  h += QStringLiteral("<style>\n") + document_font_import() +
       document_style_sheet(DocumentPalette::invoice(), dir, layout) + QStringLiteral("</style>\n");
  // Three blocks open here. The store and title line closes "header-right", the line after the
  // fields closes "header", and the footer closes "page", so whatever is added between them must
  // close its own tags.
  h += QStringLiteral("</head>\n<body>\n<div class=\"page\">\n<div class=\"header\">\n<div class=\"header-right\">");
  h += QStringLiteral("<div class=\"store-name\">%1</div><div class=\"report-title\">%2</div></div>\n")
           .arg(label("app.name"), title);
  h += QStringLiteral("<div class=\"header-left\">");
  // The loop below escapes the labels but inserts the values as they are. Each value must
  // therefore be escaped already, as the period and notes are, or be known markup or a plain
  // number. The painted page has the same list, to be kept in step.
  const QList<QPair<const char*, QString>> fields{
      {"report.meta.print_date", stamp},
      {"report.meta.period", esc(_period_text())},
      {"report.meta.records", QString::number(snapshot.rows.size())},
      {"report.meta.notes", esc(_report_extra_text(key))},
  };
  for (const auto& [field, value] : fields)
    h += QStringLiteral("<div><b>%1:</b> %2</div>").arg(label(field), value);
  h += QStringLiteral("</div>\n</div>\n");
  h += totals_row;
  // Header and body go in together for the same reason as the totals: cell text may contain "%2",
  // and a second arg() call would replace it.
  h += QStringLiteral("<div class=\"table-wrapper\">\n<table>\n<thead><tr>%1</tr></thead>\n<tbody>%2</tbody>\n</table>\n</div>\n")
           .arg(header_cells, body_rows);
  h += QStringLiteral("<div class=\"footer\">%1 &mdash; %2</div>\n</div>\n</body>\n</html>")
           .arg(label("report.generated_by"), stamp);
  // Called after the last append, so that it receives the whole page.
  note_shown_document(QStringLiteral("report ") + _current_report_key(), h);
  return h;
}

// The totals become one table row with a cell for each, styled inline. Without totals the result
// is empty and the page goes straight from its heading to the rows.
QString ReportsPage::_totals_html(const QList<ReportTotal>& totals) const {
  if (totals.isEmpty()) return QString();
  QString cells;
  for (const ReportTotal& total : totals) {
    cells += QStringLiteral(
                 "<td style=\"border:1px solid #a8d5b5; background-color:#e8f8ee; padding:10px 8px; text-align:center; "
                 "font-weight:bold; font-size:12pt; color:#155724;\"><span style=\"display:block; font-size:9pt; "
                 "font-weight:normal; color:#276b38; margin-bottom:4px;\">%1</span><br>%2</td>")
                 .arg(esc(total.header), total.text);
  }
  return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                        "style=\"border-collapse:collapse; margin:12px 0;\"><tr>%1</tr></table>")
      .arg(cells);
}

// Returns table rows only; the caller supplies the surrounding table and header row. The column
// list serves just for the span of the "no rows" line.
QString ReportsPage::_rows_html(const QStringList& columns, const QList<QStringList>& rows) const {
  if (rows.isEmpty()) {
    return QStringLiteral("<tr><td colspan=\"%1\" style=\"padding:12px; text-align:center; color:#888; "
                          "font-style:italic;\">%2</td></tr>")
        .arg(std::max<qsizetype>(columns.size(), 1))
        .arg(esc(tr_text(QStringLiteral("report.no_rows"))));
  }
  QString html;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // The index starts at zero, so the first row is white and the second grey. The workbook shades
    // the other way, starting with its first data row.
    const QString colour = i % 2 == 1 ? QStringLiteral("#f2f2f2") : QStringLiteral("#ffffff");
    html += QStringLiteral("<tr>");
    for (const QString& cell : rows[i]) {
      html += QStringLiteral("<td style=\"border:1px solid #ccc; padding:6px 5px; text-align:center; font-size:10pt; "
                             "background-color:%1;\">%2</td>")
                  .arg(colour, esc(cell));
    }
    html += QStringLiteral("</tr>");
  }
  return html;
}

QString ReportsPage::_current_report_html() const {
  const QString key = _current_report_key();
  // In a right-to-left language the columns are turned round before the table is written, because
  // the tables do not take the body's direction. Columns A, B, C are written C, B, A, which puts A
  // at the right edge where reading starts.
  const Snapshot snapshot = _snapshot(translator.is_rtl());
  // Totals are computed from the already ordered snapshot, so their cells follow the same order as
  // the columns below them.
  const auto totals = _numeric_totals(snapshot.keys, snapshot.headers, snapshot.rows);
  const QString stamp = print_stamp();
  const auto label = [this](const char* text_key) { return esc(tr_text(QString::fromLatin1(text_key))); };
  QString header_cells;
  for (const QString& header : snapshot.headers) {
    header_cells += QStringLiteral("<td style=\"background-color:#1F4E79; color:#FFFFFF; font-weight:bold; "
                                   "font-size:11pt; padding:8px 6px; border:1px solid #1a3d63; text-align:center;\">"
                                   "%1</td>")
                        .arg(esc(header));
  }
  QString h;
  h += QStringLiteral("<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n");
  h += QStringLiteral("<body style=\"font-family: Tahoma, Arial, sans-serif; font-size:11pt; color:#222; direction:%1;\">\n")
           .arg(_html_dir());
  h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                      "style=\"border-bottom:3px solid #1F4E79; margin-bottom:14px; padding-bottom:8px;\"><tr>");
  h += QStringLiteral("<td style=\"padding-bottom:8px;\"><p style=\"font-size:20pt; font-weight:bold; color:#1F4E79; "
                      "margin:0;\">%1</p><p style=\"font-size:15pt; font-weight:bold; color:#2c3e50; "
                      "margin:4px 0 0 0;\">%2</p></td>")
           .arg(label("app.name"), esc(_report_title(key)));
  h += QStringLiteral("<td align=\"left\" style=\"padding-bottom:8px; font-size:10pt; color:#444;\">"
                      "<table cellspacing=\"3\" cellpadding=\"2\">");
  const QList<QPair<const char*, QString>> fields{
      {"report.meta.print_date", stamp},
      {"report.meta.period", esc(_period_text())},
      {"report.meta.records", QString::number(snapshot.rows.size())},
      {"report.meta.notes", esc(_report_extra_text(key))},
  };
  for (const auto& [field, value] : fields) {
    h += QStringLiteral("<tr><td style=\"font-weight:bold; color:#1F4E79;\">%1:</td><td>%2</td></tr>")
             .arg(label(field), value);
  }
  h += QStringLiteral("</table></td></tr></table>\n");
  h += _totals_html(totals);
  h += QStringLiteral("\n<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                      "style=\"border-collapse:collapse; margin-top:10px;\"><tr>%1</tr>%2</table>\n")
           .arg(header_cells, _rows_html(snapshot.headers, snapshot.rows));
  // The paper's own direction: the body's is not taken by the blocks in it.
  h += QStringLiteral("<p dir=\"%3\" style=\"margin-top:18px; padding-top:8px; border-top:1px solid #aaa; font-size:9pt; "
                      "color:#777; text-align:center;\">%1 &mdash; %2</p>\n</body>\n</html>")
           .arg(label("report.generated_by"), stamp, _html_dir());
  note_shown_document(QStringLiteral("report page ") + _current_report_key(), h);
  return h;
}

void ReportsPage::_preview_current_report() {
  if (!_current_table_has_rows()) {
    prompter().warning(this, tr_text(QStringLiteral("report.preview_print")), tr_text(QStringLiteral("report.no_data_current")));
    return;
  }
  _open_report_in_browser();
}

// Printing opens the same browser page as the preview; the two differ only in the title of the
// warning shown for an empty report.
void ReportsPage::_print_current_report() {
  if (!_current_table_has_rows()) {
    prompter().warning(this, tr_text(QStringLiteral("report.print")), tr_text(QStringLiteral("report.no_data_current")));
    return;
  }
  _open_report_in_browser();
}

// Turns the exception into a return value: an empty path means failure, with the reason in *error.
// That pointer is written without a test, so it must not be null; on success it is left untouched.
QString ReportsPage::_preview_path(QString* error) {
  try {
    return QDir(papers_folder()).filePath(QStringLiteral("report_preview.html"));
  } catch (const UserError& e) {
    *error = e.message();
    return QString();
  }
}

void ReportsPage::_open_report_in_browser() {
  QString path;
  try {
    // Building the page and writing it share the try block, so a UserError from either ends in the
    // warning and no browser is opened.
    path = write_paper(QStringLiteral("report_preview"), _browser_report_html());
  } catch (const UserError& e) {
    prompter().warning(this, tr_text(QStringLiteral("report.preview_print")), translator.refusal(e.message()));
    return;
  }
  open_written_file(this, tr_text(QStringLiteral("report.preview_print")), path, translator);
}

std::unique_ptr<QPrinter> ReportsPage::_report_printer() const {
  // Screen resolution keeps the pixel paddings of the HTML in proportion to its point sizes; at a
  // printer's much finer resolution a pixel would be tiny.
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  // Any text other than "A5" means A4. The orientation is compared with the translated word, so
  // the combo box must be filled from the same translation key and in the same language; otherwise
  // the page falls back to portrait.
  const bool a5 = paper_size_combo->currentText() == QStringLiteral("A5");
  const bool landscape = orientation_combo->currentText() == tr_text(QStringLiteral("report.landscape"));
  printer->setPageSize(QPageSize(a5 ? QPageSize::A5 : QPageSize::A4));
  printer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  // Keeps the margins out of the page rectangle that _render_report lays the text out in.
  printer->setFullPage(false);
  return printer;
}

void ReportsPage::_render_report(QPrinter& printer) const {
  QTextDocument document;
  document.setHtml(_current_report_html());
  // Paper size, orientation and output format must be set before this, as the rectangle is read
  // from the printer here. Giving the document a page size makes it paginated; without one,
  // print() would lay out a copy with margins of its own.
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  document.setPageSize(QSizeF(page.width(), page.height()));
  document.print(&printer);
}

void ReportsPage::_export_current_pdf() {
  if (!_current_table_has_rows()) {
    prompter().warning(this, tr_text(QStringLiteral("report.save_pdf")), tr_text(QStringLiteral("report.no_data_current")));
    return;
  }
  const QString key = _current_report_key();
  const auto chosen = ask_export_path(this, tr_text(QStringLiteral("report.pdf_dialog")),
                                      _report_title(key) + QStringLiteral(".pdf"),
                                      QStringLiteral("PDF Files (*.pdf)"));
  // A cancelled dialog ends the export quietly, with no message.
  if (!chosen || chosen->isEmpty()) return;
  QString path = *chosen;
  // The test ignores case: "Sales.PDF" stays as it is, while "Sales" becomes "Sales.pdf".
  if (!path.toLower().endsWith(QStringLiteral(".pdf"))) path += QStringLiteral(".pdf");
  auto printer = _report_printer();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(path);
  // An older file of this name has to go first. If printing failed, it would otherwise pass the
  // existence and size test below and be reported as saved.
  QFile::remove(path);
  // Painting has ended when this returns, so the file's size can be checked straight away.
  _render_report(*printer);
  // Only a file that was really written is reported as saved.
  if (printer->printerState() == QPrinter::Error || !QFileInfo(path).isFile() || QFileInfo(path).size() == 0) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_failed")), path);
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("report.pdf_saved")));
}

void ReportsPage::_export_current() {
  const QTableWidget* table = _current_table();
  // Rows are not required: an empty report still gives a workbook with titles and headers.
  if (!table || table->columnCount() == 0) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_title")), tr_text(QStringLiteral("report.no_export_data")));
    return;
  }
  const QString key = _current_report_key();
  const auto chosen = ask_export_path(this, tr_text(QStringLiteral("report.export_dialog")),
                                      _report_title(key) + QStringLiteral(".xlsx"),
                                      QStringLiteral("Excel Files (*.xlsx)"));
  if (!chosen || chosen->isEmpty()) return;
  // The order is not reversed for right-to-left languages, since the sheet itself is switched to
  // that direction below. Doing both would cancel out.
  const Snapshot snapshot = _snapshot(false);
  const QByteArray path = chosen->toUtf8();
  lxw_workbook* workbook = workbook_new(path.constData());
  if (!workbook) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_failed")), *chosen);
    return;
  }
  const QByteArray name = sheet_name(_report_title(key)).toUtf8();
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.constData());
  if (translator.is_rtl()) worksheet_right_to_left(sheet);
  const int columns = static_cast<int>(snapshot.headers.size());
  // Formats belong to the workbook, which frees them on closing, so nothing here deletes them. The
  // two alignment calls do not overwrite each other: one sets the horizontal and the other the
  // vertical alignment.
  const auto title_format = [&](double size, bool bold, lxw_color_t colour) {
    lxw_format* format = workbook_add_format(workbook);
    format_set_font_name(format, "Arial");
    format_set_font_size(format, size);
    if (bold) format_set_bold(format);
    format_set_font_color(format, colour);
    format_set_align(format, LXW_ALIGN_CENTER);
    format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
    return format;
  };
  const auto bordered = [&](lxw_format* format) {
    format_set_align(format, LXW_ALIGN_CENTER);
    format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(format, LXW_BORDER_THIN);
    return format;
  };
  lxw_format* header_format = title_format(11, true, 0xFFFFFF);
  format_set_text_wrap(header_format);
  format_set_pattern(header_format, LXW_PATTERN_SOLID);
  format_set_bg_color(header_format, 0x1F4E79);
  format_set_border(header_format, LXW_BORDER_THIN);
  // Each look needs a format object of its own. The library reads a format's properties when the
  // workbook is closed, so changing a shared one later would also alter the cells already written
  // with it.
  lxw_format* cell_format = bordered(workbook_add_format(workbook));
  lxw_format* shaded_format = bordered(workbook_add_format(workbook));
  format_set_pattern(shaded_format, LXW_PATTERN_SOLID);
  format_set_bg_color(shaded_format, 0xF2F2F2);
  // A figure's cell shows the decimals its column shows: amounts in the
  // currency's, unit costs in four; quantities keep the general form.
  QMap<QPair<bool, int>, lxw_format*> figure_formats;
  // Makes each format on first use and keeps it by shading and decimals, so a long report does not
  // create one per cell. The key here is the column's and hides the report key outside.
  const auto figure_format = [&](bool shaded, const QString& key) {
    const std::optional<int> decimals = _figure_decimals(key);
    lxw_format* plain = shaded ? shaded_format : cell_format;
    if (!decimals) return plain;
    // The lookup inserts a null pointer for a new pair, and the reference points into the map, so
    // the assignment below also fills the cache.
    lxw_format*& format = figure_formats[{shaded, *decimals}];
    if (!format) {
      format = bordered(workbook_add_format(workbook));
      if (shaded) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, 0xF2F2F2);
      }
      // Two decimals give "0.00" and four give "0.0000". Zero gives "0" alone, as "0." would leave
      // a bare point after the figure.
      const QByteArray pattern =
          *decimals > 0 ? QByteArray("0.") + QByteArray(*decimals, '0') : QByteArray("0");
      format_set_num_format(format, pattern.constData());
    }
    return format;
  };

  // These fill sheet rows 1 to 3. Row 4 stays blank, the headers stand in row 5 and the data
  // begins in row 6; the library counts rows from zero, hence the 4 and the r + 5 below.
  const struct {
    QString text;
    lxw_format* format;
    double height;
  } title_rows[] = {
      {tr_text(QStringLiteral("app.name")), title_format(18, true, 0x2C3E50), 30},
      {_report_title(key), title_format(14, true, 0x2980B9), 25},
      {_period_text(), title_format(11, false, 0x555555), LXW_DEF_ROW_HEIGHT},
  };
  for (int r = 0; r < 3; ++r) {
    const QByteArray text = title_rows[r].text.toUtf8();
    // The library refuses to merge a single cell, so a report with one visible column gets its
    // titles as plain strings.
    if (columns > 1) {
      worksheet_merge_range(sheet, static_cast<lxw_row_t>(r), 0, static_cast<lxw_row_t>(r),
                            static_cast<lxw_col_t>(columns - 1), text.constData(), title_rows[r].format);
    } else {
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, text.constData(), title_rows[r].format);
    }
    worksheet_set_row(sheet, static_cast<lxw_row_t>(r), title_rows[r].height, nullptr);
  }
  worksheet_set_row(sheet, 4, 20, nullptr);
  // The longest text of each column, in characters, starting from its header.
  QList<int> widths(columns, 0);
  for (int c = 0; c < columns; ++c) {
    const QByteArray text = snapshot.headers[c].toUtf8();
    worksheet_write_string(sheet, 4, static_cast<lxw_col_t>(c), text.constData(), header_format);
    widths[c] = static_cast<int>(snapshot.headers[c].size());
  }
  for (int r = 0; r < snapshot.rows.size(); ++r) {
    const auto row = static_cast<lxw_row_t>(r + 5);
    // Sheet rows 6, 8, 10... (1-based) are shaded.
    lxw_format* format = r % 2 == 0 ? shaded_format : cell_format;
    for (int c = 0; c < columns; ++c) {
      const QString cell = snapshot.rows[r].value(c);
      // Holds a meaningful value only once plain_number has returned true.
      double number = 0.0;
      QString shown = cell;
      // Identifiers (codes, numbers, dates, phones) stay text: leading zeros kept.
      if (!is_identifier_column(snapshot.keys.value(c)) && plain_number(cell, &number)) {
        worksheet_write_number(sheet, row, static_cast<lxw_col_t>(c), number,
                               figure_format(r % 2 == 0, snapshot.keys.value(c)));
        // A number's width is measured on its own written form, not on the text of the table's
        // cell.
        shown = repr_double(number);
      } else {
        const QByteArray text = cell.toUtf8();
        worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), text.constData(), format);
      }
      // Runs for numbers and texts alike, so the widest cell of either kind decides.
      widths[c] = std::max(widths[c], static_cast<int>(shown.size()));
    }
  }
  // Two characters of room and a tenth more, but never below 12: a longest text of 10 gives 13.2,
  // while one of 8 gives 11 and is raised to 12.
  for (int c = 0; c < columns; ++c) {
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         std::max(12.0, (widths[c] + 2) * 1.1), nullptr);
  }
  // The file is written only now, so a target that cannot be written shows up here and not at the
  // earlier calls. Closing also frees the workbook with its sheet and formats, on failure too;
  // none of them may be used after this line.
  const lxw_error result = workbook_close(workbook);
  if (result != LXW_NO_ERROR) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_failed")), QString::fromUtf8(lxw_strerror(result)));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("report.export_done")), tr_text(QStringLiteral("report.export_done_message")));
}

}  // namespace tarnu
