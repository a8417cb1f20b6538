#pragma once

// The reports page: seventeen reports in six groups of tabs under a filter
// bar (period presets, the user's warehouse, PDF paper) and seven summary
// figures; each report can be previewed in the browser, printed, saved as
// PDF or exported as an XLSX workbook from the texts its table shows.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/helpers/accounting.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QFrame;
class QPrinter;
class QTabWidget;
class QTableWidget;

namespace tarnu {

class ReportService;
class ProductService;

// Report key -> title translation key, in loading order.
const QList<QPair<QString, QString>>& REPORT_TITLES();
// Group title key -> its report keys, in tab order.
const QList<QPair<QString, QStringList>>& REPORT_GROUPS();

// The clock the page's presets and print dates read; tests replace it.
using LocalClock = std::function<QDateTime()>;
void set_report_clock(LocalClock clock);
QDateTime report_now();

// One column's total: its header, the sum, and the sum written as the
// column writes its figures.
struct ReportTotal {
  QString header;
  double value = 0.0;
  QString text;
};

class ReportsPage : public QWidget {
  Q_OBJECT

 public:
  ReportsPage(std::shared_ptr<ReportService> report_service, std::shared_ptr<ProductService> product_service,
              const QVariantMap& user, QWidget* parent = nullptr);

  std::shared_ptr<ReportService> report_service;
  std::shared_ptr<ProductService> product_service;
  QVariantMap user;
  QMap<QString, QTableWidget*> tables;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QTabWidget* tabs = nullptr;
  QList<QStringList> group_report_keys;
  QList<QTabWidget*> group_tabs;
  QComboBox* product_combo = nullptr;
  QList<QPair<QString, QLabel*>> summary_labels;
  QComboBox* period_combo = nullptr;
  QDateTimeEdit* start_date_edit = nullptr;
  QDateTimeEdit* end_date_edit = nullptr;
  QComboBox* warehouse_combo = nullptr;
  QComboBox* paper_size_combo = nullptr;
  QComboBox* orientation_combo = nullptr;
  // Column keys of what each table shows, for totals and cell kinds.
  QMap<QString, QStringList> column_keys;
  // Reports whose last load failed, in loading order.
  QStringList failed_reports;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // The signed-in user's id: the report service checks the right on it.
  qint64 acting_user_id() const;
  QString _column_title(const QString& column) const;
  static QString _display(const QVariant& value);
  static QString _fmt(const QVariant& value, int decimals = 3);
  // A cell of the column: amounts in the currency's decimals, unit costs in
  // four, quantities and counts counted whole or weighed to three decimals.
  QString _cell_text(const QVariant& value, const QString& column) const;
  // Shows an expense's payment as the expenses page does and drops the
  // settled flag that tells it.
  void _fold_settled_into_payment(QStringList& columns, QList<QVariantList>& rows) const;
  // Names the accounts of the ledger, trial balance and balance sheet as the
  // interface does (their stored English names in English).
  void _name_accounts(const QString& key, const QStringList& columns, QList<QVariantList>& rows) const;
  static bool _is_quantity_column(const QString& column);
  // The fixed decimals of the column's figures; none for quantities and
  // counts, which show as many as they have.
  std::optional<int> _figure_decimals(const QString& column) const;
  QString _period_text() const;
  QString _report_extra_text(const QString& key) const;
  // The totals of at most six columns, decided by column key.
  QList<ReportTotal> _numeric_totals(const QStringList& keys, const QStringList& headers,
                                     const QList<QStringList>& rows) const;

  void refresh();
  void _period_changed(int index);
  void _load_report(const QString& key, const QVariant& start, const QVariant& end, const QVariant& warehouse_id);
  void _load_income_statement(const QVariant& start, const QVariant& end, const QVariant& warehouse_id);
  void _load_stock_card(const QVariant& start, const QVariant& end, const QVariant& warehouse_id);
  void _fill_products();

  QString _current_report_key() const;
  QTableWidget* _current_table() const;
  bool _current_table_has_rows() const;
  QString _report_title(const QString& key) const;
  // "rtl" or "ltr", from the page's language.
  QString _html_dir() const;
  QString _browser_report_html() const;
  QString _current_report_html() const;
  // The print document's totals table (empty text without totals) and its
  // data rows (one spanning no-data row without rows).
  QString _totals_html(const QList<ReportTotal>& totals) const;
  QString _rows_html(const QStringList& columns, const QList<QStringList>& rows) const;
  void _preview_current_report();
  void _print_current_report();
  void _export_current_pdf();
  void _export_current();
  // The printer for the PDF: paper and orientation from the filter bar.
  std::unique_ptr<QPrinter> _report_printer() const;
  void _render_report(QPrinter& printer) const;
  // Where previews are written: a per-user folder only its owner can enter.
  static QString _preview_path(QString* error);

 private:
  void _build_ui();
  QFrame* _filter_bar();
  QFrame* _summary_panel();
  QWidget* _report_tab(const QString& key);
  // The stock card's item list with its label.
  QWidget* _stock_card_chooser();
  void _open_report_in_browser();
  // Header texts, keys and cell texts of the current table, in the given
  // column order (reversed on a right-to-left print document).
  struct Snapshot {
    QStringList keys;
    QStringList headers;
    QList<QStringList> rows;
  };
  Snapshot _snapshot(bool reversed) const;
};

// Whether a column key names an identifier (never totalled, never a number).
bool is_identifier_column(const QString& key);

}  // namespace tarnu
