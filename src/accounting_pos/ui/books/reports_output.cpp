// The reports page's outputs: the browser and print documents, the PDF, the
// preview file and the XLSX workbook, all from the texts the table shows.

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QPageSize>
#include <QPrinter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>
#include <unistd.h>

#include "accounting_pos/runtime.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/books/reports_page.h"

namespace tarnu {

namespace {

QString esc(const QString& text) {
  QString out = text.toHtmlEscaped();
  out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
  return out;
}

// Digits of any script with at most one point, and a leading minus (a
// signed amount is still an amount): what the sheet stores as a number in a
// column that is not an identifier.
bool plain_number(const QString& text, double* value) {
  QString ascii;
  int points = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (i == 0 && ch == QLatin1Char('-') && text.size() > 1) {
      ascii += ch;
    } else if (ch == QLatin1Char('.')) {
      if (++points > 1) return false;
      ascii += ch;
    } else if (ch.category() == QChar::Number_DecimalDigit && ch.digitValue() >= 0) {
      ascii += QChar(u'0' + ch.digitValue());
    } else {
      return false;
    }
  }
  if (ascii.isEmpty() || ascii == QStringLiteral(".") || ascii == QStringLiteral("-") ||
      ascii == QStringLiteral("-."))
    return false;
  bool ok = false;
  *value = ascii.toDouble(&ok);
  return ok;
}

// A name Excel accepts for a sheet: no []:*?/\, not blank, 31 characters.
QString sheet_name(const QString& title) {
  QString name;
  for (const QChar ch : title) name += QStringLiteral("[]:*?/\\").contains(ch) ? QLatin1Char('-') : ch;
  name = name.trimmed().left(31);
  if (name.startsWith(QLatin1Char('\''))) name[0] = QLatin1Char('-');
  return name.isEmpty() ? QStringLiteral("Report") : name;
}

}  // namespace

QString ReportsPage::_current_report_key() const {
  const int g = tabs->currentIndex();
  const int i = group_tabs.value(g) ? group_tabs[g]->currentIndex() : -1;
  return group_report_keys.value(g).value(i);
}

QTableWidget* ReportsPage::_current_table() const { return tables.value(_current_report_key()); }

bool ReportsPage::_current_table_has_rows() const {
  const QTableWidget* table = _current_table();
  return table && table->rowCount() > 0 && table->columnCount() > 0;
}

QString ReportsPage::_report_title(const QString& key) const {
  for (const auto& [report, title_key] : REPORT_TITLES())
    if (report == key) return tr_text(title_key);
  return tr_text(QStringLiteral("report.default_title"));
}

ReportsPage::Snapshot ReportsPage::_snapshot(bool reversed) const {
  Snapshot snapshot;
  const QTableWidget* table = _current_table();
  if (!table) return snapshot;
  const QStringList keys = column_keys.value(_current_report_key());
  QList<int> columns;
  for (int c = 0; c < table->columnCount(); ++c)
    if (!table->isColumnHidden(c)) columns << c;
  if (reversed) std::reverse(columns.begin(), columns.end());
  for (int c : columns) {
    const QTableWidgetItem* header = table->horizontalHeaderItem(c);
    snapshot.headers << (header ? header->text() : QString::number(c + 1));
    snapshot.keys << keys.value(c);
  }
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c : columns) cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
    snapshot.rows << cells;
  }
  return snapshot;
}

QString ReportsPage::_report_html(bool browser) const {
  const QString key = _current_report_key();
  const bool rtl = translator.is_rtl();
  const Snapshot snapshot = _snapshot(!browser && rtl);
  const QString print_date = report_now().toString(QStringLiteral("yyyy/MM/dd hh:mm AP"));
  const QString align = rtl ? QStringLiteral("right") : QStringLiteral("left");
  QString html;
  html += QStringLiteral("<!DOCTYPE html><html lang=\"%1\" dir=\"%2\"><head><meta charset=\"utf-8\">")
              .arg(rtl ? QStringLiteral("ar") : QStringLiteral("en"), rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
  html += QStringLiteral("<title>%1</title>").arg(esc(_report_title(key)));
  if (browser) {
    // The font is the one installed with the application, not a web service.
    const QString font = QDir(app_dir()).filePath(QStringLiteral("fonts/Cairo.ttf"));
    if (QFileInfo::exists(font))
      html += QStringLiteral("<style>@font-face{font-family:'Cairo';src:url('%1');}</style>")
                  .arg(esc(QUrl::fromLocalFile(font).toString()));
    html += QStringLiteral(
        "<style>body{font-family:'Cairo',sans-serif;margin:16px;}table{border-collapse:collapse;width:100%;}"
        "th,td{border:1px solid #999;padding:4px;text-align:center;}th{background:#1f4e78;color:#fff;}"
        ".meta td{border:none;text-align:%1;}@page{size:A4 landscape;margin:10mm;}</style>")
                .arg(align);
  }
  html += QStringLiteral("</head><body>");
  const QString cell_style = browser ? QString() : QStringLiteral(" style=\"border:1px solid #999;padding:3px;\"");
  html += QStringLiteral("<h2 align=\"center\">%1</h2><h3 align=\"center\">%2</h3>")
              .arg(esc(tr_text(QStringLiteral("app.name"))), esc(_report_title(key)));
  html += QStringLiteral("<table class=\"meta\" width=\"100%\">");
  const QList<QPair<QString, QString>> meta{
      {QStringLiteral("report.meta.print_date"), print_date},
      {QStringLiteral("report.meta.period"), _period_text()},
      {QStringLiteral("report.meta.records"), QString::number(snapshot.rows.size())},
      {QStringLiteral("report.meta.notes"), _report_extra_text(key)},
  };
  for (const auto& [label, value] : meta)
    html += QStringLiteral("<tr><td align=\"%1\"><b>%2</b> %3</td></tr>").arg(align, esc(tr_text(label)), esc(value));
  html += QStringLiteral("</table>");
  const auto totals = _numeric_totals(snapshot.keys, snapshot.headers, snapshot.rows);
  if (!totals.isEmpty()) {
    html += QStringLiteral("<p>");
    for (const auto& [header, total] : totals)
      html += QStringLiteral("<b>%1:</b> %2 &nbsp; ").arg(esc(header), esc(format_fixed(total, 3)));
    html += QStringLiteral("</p>");
  }
  if (snapshot.rows.isEmpty()) {
    html += QStringLiteral("<p align=\"center\">%1</p>").arg(esc(tr_text(QStringLiteral("report.no_rows"))));
  } else {
    html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\"><thead><tr>");
    for (const QString& header : snapshot.headers)
      html += QStringLiteral("<th%1 bgcolor=\"#1f4e78\"><font color=\"#ffffff\">%2</font></th>").arg(cell_style, esc(header));
    html += QStringLiteral("</tr></thead><tbody>");
    for (const QStringList& row : snapshot.rows) {
      html += QStringLiteral("<tr>");
      for (const QString& cell : row) html += QStringLiteral("<td align=\"center\"%1>%2</td>").arg(cell_style, esc(cell));
      html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
  }
  html += QStringLiteral("<p align=\"center\"><small>%1 - %2</small></p></body></html>")
              .arg(esc(tr_text(QStringLiteral("report.generated_by"))), esc(print_date));
  return html;
}

QString ReportsPage::_browser_report_html() const { return _report_html(true); }

QString ReportsPage::_current_report_html() const { return _report_html(false); }

void ReportsPage::_preview_current_report() {
  if (!_current_table_has_rows()) {
    prompter().warning(this, tr_text(QStringLiteral("report.preview_print")), tr_text(QStringLiteral("report.no_data_current")));
    return;
  }
  _open_report_in_browser();
}

void ReportsPage::_print_current_report() {
  if (!_current_table_has_rows()) {
    prompter().warning(this, tr_text(QStringLiteral("report.print")), tr_text(QStringLiteral("report.no_data_current")));
    return;
  }
  _open_report_in_browser();
}

QString ReportsPage::_preview_path(QString* error) {
  const QString folder =
      QDir(QDir::tempPath()).filePath(QStringLiteral("tarnu_reports-%1").arg(static_cast<qulonglong>(::getuid())));
  const QFileInfo info(folder);
  if (info.isSymLink() || (info.exists() && (!info.isDir() || info.ownerId() != ::getuid()))) {
    *error = QStringLiteral("مجلد المعاينة غير آمن: ") + folder;
    return QString();
  }
  if (!info.exists() && !QDir().mkpath(folder)) {
    *error = QStringLiteral("تعذر إنشاء مجلد المعاينة: ") + folder;
    return QString();
  }
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString path = QDir(folder).filePath(QStringLiteral("report_preview.html"));
  if (QFileInfo(path).isSymLink()) {
    *error = QStringLiteral("ملف المعاينة غير آمن: ") + path;
    return QString();
  }
  return path;
}

void ReportsPage::_open_report_in_browser() {
  const QString html = _browser_report_html();
  QString error;
  const QString path = _preview_path(&error);
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    prompter().warning(this, tr_text(QStringLiteral("report.preview_print")), path.isEmpty() ? error : file.errorString());
    return;
  }
  file.write(html.toUtf8());
  file.close();
  prompter().open_url(QUrl::fromLocalFile(path));
}

std::unique_ptr<QPrinter> ReportsPage::_report_printer() const {
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  const bool a5 = paper_size_combo->currentText() == QStringLiteral("A5");
  const bool landscape = orientation_combo->currentText() == tr_text(QStringLiteral("report.landscape"));
  printer->setPageSize(QPageSize(a5 ? QPageSize::A5 : QPageSize::A4));
  printer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  printer->setFullPage(false);
  return printer;
}

void ReportsPage::_render_report(QPrinter& printer) const {
  QTextDocument document;
  document.setHtml(_current_report_html());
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
  const auto chosen = prompter().save_file_name(this, tr_text(QStringLiteral("report.pdf_dialog")),
                                                _report_title(key) + QStringLiteral(".pdf"),
                                                QStringLiteral("PDF Files (*.pdf)"));
  if (!chosen || chosen->isEmpty()) return;
  QString path = *chosen;
  if (!path.toLower().endsWith(QStringLiteral(".pdf"))) path += QStringLiteral(".pdf");
  auto printer = _report_printer();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(path);
  QFile::remove(path);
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
  if (!table || table->columnCount() == 0) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_title")), tr_text(QStringLiteral("report.no_export_data")));
    return;
  }
  const QString key = _current_report_key();
  const auto chosen = prompter().save_file_name(this, tr_text(QStringLiteral("report.export_dialog")),
                                                _report_title(key) + QStringLiteral(".xlsx"),
                                                QStringLiteral("Excel Files (*.xlsx)"));
  if (!chosen || chosen->isEmpty()) return;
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
  lxw_format* cell_format = bordered(workbook_add_format(workbook));
  lxw_format* shaded_format = bordered(workbook_add_format(workbook));
  format_set_pattern(shaded_format, LXW_PATTERN_SOLID);
  format_set_bg_color(shaded_format, 0xF2F2F2);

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
    if (columns > 1) {
      worksheet_merge_range(sheet, static_cast<lxw_row_t>(r), 0, static_cast<lxw_row_t>(r),
                            static_cast<lxw_col_t>(columns - 1), text.constData(), title_rows[r].format);
    } else {
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, text.constData(), title_rows[r].format);
    }
    worksheet_set_row(sheet, static_cast<lxw_row_t>(r), title_rows[r].height, nullptr);
  }
  worksheet_set_row(sheet, 4, 20, nullptr);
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
      double number = 0.0;
      QString shown = cell;
      // Identifiers (codes, numbers, dates, phones) stay text: leading zeros kept.
      if (!is_identifier_column(snapshot.keys.value(c)) && plain_number(cell, &number)) {
        worksheet_write_number(sheet, row, static_cast<lxw_col_t>(c), number, format);
        shown = repr_double(number);
      } else {
        const QByteArray text = cell.toUtf8();
        worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), text.constData(), format);
      }
      widths[c] = std::max(widths[c], static_cast<int>(shown.size()));
    }
  }
  for (int c = 0; c < columns; ++c) {
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         std::max(12.0, (widths[c] + 2) * 1.1), nullptr);
  }
  const lxw_error result = workbook_close(workbook);
  if (result != LXW_NO_ERROR) {
    prompter().warning(this, tr_text(QStringLiteral("report.export_failed")), QString::fromUtf8(lxw_strerror(result)));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("report.export_done")), tr_text(QStringLiteral("report.export_done_message")));
}

}  // namespace tarnu
