// The reports page: catalogue, layout, filter bar, summary and loading.

#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QHash>
#include <QDateTimeEdit>
#include <QEvent>
#include <QLocale>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Builds and fills a page of business reports: a filter bar, a row of summary figures, and two
// levels of tabs with one table per report. Building ends by applying the first period, which runs
// the first load. After that, the period, the chosen stock item and the refresh buttons lead to
// refresh, which reads the filter, asks the report service for the summary and each catalogued
// report, and writes the answers through shared formatting helpers. Tables and column keys are
// stored by report key, so the title list, the groups and the loaders must agree on those keys.
const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.ui.reports_page"));
  return logger;
}

// Returned by reference, so set_report_clock writes the very object report_now reads. It is one
// clock for the whole process, not one per page, and it starts empty.
LocalClock& clock_slot() {
  static LocalClock clock;
  return clock;
}

// The program's own exceptions carry a message of their own, so they are recognised first; for
// others what() is read as UTF-8.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

// The user's warehouse, or 1 when the record names none.
qint64 user_warehouse(const QVariantMap& user) {
  const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  return id == 0 ? 1 : id;
}

// The order here is both the order of the card's columns and the order stored in column_keys.
// "balance" is not a field of the movement records: _load_stock_card works it out row by row.
const QStringList& stock_card_columns() {
  static const QStringList columns{QStringLiteral("date"),    QStringLiteral("type"),   QStringLiteral("reference"),
                                   QStringLiteral("warehouse"), QStringLiteral("qty_in"), QStringLiteral("qty_out"),
                                   QStringLiteral("balance")};
  return columns;
}

QTableWidgetItem* centred_item(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

// The columns share the table's width as stretched ones do, but none is
// narrower than its caption and its cells: a long caption ("Total After
// Returns") is not cut, and the table scrolls when they cannot all fit.
class FittedColumns : public QObject {
 public:
  // The table is the parent, so it deletes this helper and the raw pointer kept here cannot
  // outlive it.
  explicit FittedColumns(QTableWidget* table) : QObject(table), table_(table) {
    // Interactive sections accept the widths fit() sets; stretched ones would be sized by the
    // header itself.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->viewport()->installEventFilter(this);
    // Each load names its columns anew.
    connect(table->model(), &QAbstractItemModel::headerDataChanged, this, [this] { fit(); });
  }
  void fit() {
    // Resizing the sections can make a scroll bar appear or vanish, which resizes the viewport and
    // comes back here through eventFilter. The flag ends that loop.
    if (fitting_) return;
    fitting_ = true;
    QHeaderView* header = table_->horizontalHeader();
    // Sizes each section once to its caption and cells and leaves the resize mode alone. These
    // widths are the minimum that the spare room is then added to.
    header->resizeSections(QHeaderView::ResizeToContents);
    QList<int> shown;
    QList<int> widths;
    int needed = 0;
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      shown << c;
      widths << header->sectionSize(c);
      needed += widths.last();
    }
    // Clamped at zero, so columns wider than the viewport keep their content width and the table
    // scrolls.
    const int spare = std::max(table_->viewport()->width() - needed, 0);
    for (int i = 0; i < shown.size(); ++i) {
      // The last visible column also takes the remainder, so the widths fill the viewport exactly.
      // With contents of 100, 80 and 60 in a viewport of 305, the spare is 65: 21 each and 2 over,
      // giving 121, 101 and 83. With no visible column the loop does not run, so nothing is
      // divided by zero.
      const int share = spare / int(shown.size()) + (i == shown.size() - 1 ? spare % int(shown.size()) : 0);
      header->resizeSection(shown[i], widths[i] + share);
    }
    fitting_ = false;
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit();
    // False lets the viewport handle the event as usual; this filter only watches.
    return false;
  }

 private:
  QTableWidget* table_;
  bool fitting_ = false;
};

}  // namespace

// Pairs each report key with the key of its translated title, in the order refresh loads them and
// names the failures. Each key here must also stand in REPORT_GROUPS, because that list creates
// the tables and the loaders use the table they look up without testing it for null.
const QList<QPair<QString, QString>>& REPORT_TITLES() {
  static const QList<QPair<QString, QString>> titles = [] {
    QList<QPair<QString, QString>> list;
    for (const char* key : {"sales", "sales_returns", "expenses", "receipts", "payments", "employee_sales",
                            "customers", "inventory", "income_statement", "stock_card", "customer_aging",
                            "supplier_aging", "balance_sheet", "vat_return", "trial_balance", "general_ledger",
                            "ar_ap_reconciliation"}) {
      const QString k = QString::fromLatin1(key);
      list.append({k, QStringLiteral("report.title.") + k});
    }
    return list;
  }();
  return titles;
}

// Gives the outer tabs and, inside each, the order of the inner ones. A key missing from
// REPORT_TITLES would get a tab with an empty label and would not be loaded by refresh.
const QList<QPair<QString, QStringList>>& REPORT_GROUPS() {
  static const QList<QPair<QString, QStringList>> groups{
      {QStringLiteral("report.group.sales"),
       {QStringLiteral("sales"), QStringLiteral("sales_returns"), QStringLiteral("employee_sales")}},
      {QStringLiteral("report.group.vouchers"),
       {QStringLiteral("expenses"), QStringLiteral("receipts"), QStringLiteral("payments")}},
      {QStringLiteral("report.group.parties"),
       {QStringLiteral("customers"), QStringLiteral("customer_aging"), QStringLiteral("supplier_aging")}},
      {QStringLiteral("report.group.inventory"), {QStringLiteral("inventory"), QStringLiteral("stock_card")}},
      {QStringLiteral("report.group.financial"),
       {QStringLiteral("income_statement"), QStringLiteral("vat_return"), QStringLiteral("balance_sheet")}},
      {QStringLiteral("report.group.accounting"),
       {QStringLiteral("trial_balance"), QStringLiteral("general_ledger"), QStringLiteral("ar_ap_reconciliation")}},
  };
  return groups;
}

// Passing an empty clock puts report_now back on the system time. Pages read the clock when the
// filter bar is built and again at each change of period, so a page already open keeps its dates
// until then.
void set_report_clock(LocalClock clock) { clock_slot() = std::move(clock); }

QDateTime report_now() { return clock_slot() ? clock_slot()() : QDateTime::currentDateTime(); }

// These columns may hold digits but are names, not amounts. _numeric_totals skips them, or account
// codes 1100 and 1200 would be reported as a total of 2300.
bool is_identifier_column(const QString& key) {
  static const QStringList identifiers{QStringLiteral("number"),     QStringLiteral("code"),
                                       QStringLiteral("account_code"), QStringLiteral("entry_no"),
                                       QStringLiteral("reference"),  QStringLiteral("reference_no"),
                                       QStringLiteral("phone"),      QStringLiteral("date")};
  return identifiers.contains(key);
}

ReportsPage::ReportsPage(std::shared_ptr<ReportService> report_service_in,
                         std::shared_ptr<ProductService> product_service_in, const QVariantMap& user_in,
                         QWidget* parent)
    : QWidget(parent),
      report_service(std::move(report_service_in)),
      product_service(std::move(product_service_in)),
      user(user_in) {
  // Must come before _build_ui and the layout direction, since both read the translator.
  translator = Translator(device_language());
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
}

QString ReportsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// The user id sent with each request to the report service; 0 when the user record holds none.
qint64 ReportsPage::acting_user_id() const { return to_int(user.value(QStringLiteral("id")), 0); }

// A column outside this list is headed by its raw key, so a new report column needs a word here as
// well as a translation under "report.col.".
QString ReportsPage::_column_title(const QString& column) const {
  static const QStringList keys = QStringLiteral(
      "number date total paid remaining payment_method category payee amount tax payer reference_no code name "
      "phone balance product warehouse quantity average_cost value reference refunded notes type qty_in qty_out "
      "current 30_days 60_days 90_days over_90 debit credit employee sessions_count invoices_count cash_sales "
      "card_sales credit_sales total_sales opening_amount cash_received cash_paid_out cash_to_deliver section "
      "entry_no account_code account_name description item subledger ledger difference status returned "
      "total_after_returns")
                                      .split(QLatin1Char(' '));
  return keys.contains(column) ? tr_text(QStringLiteral("report.col.") + column) : column;
}

// An empty value reads as blank here, while _fmt turns it into a zero. Floating-point values go to
// _fmt and the rest keep their own text.
QString ReportsPage::_display(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) return _fmt(value);
  return value.toString();
}

// The column's name decides first, for stored words that need translating, and the value's type
// only afterwards. The result is for display: _numeric_totals has to strip the grouping commas
// before it can read such text as a number again.
QString ReportsPage::_cell_text(const QVariant& value, const QString& column) const {
  if (!value.isValid() || value.isNull()) return QString();
  if (column == QLatin1String("status")) {
    // A document's stored status in the user's words.
    static const QHash<QString, QString> words{{QStringLiteral("completed"), QStringLiteral("sales.completed")},
                                              {QStringLiteral("returned"), QStringLiteral("sales.returned")},
                                              {QStringLiteral("partly_returned"), QStringLiteral("sales.partly_returned")},
                                              {QStringLiteral("cancelled"), QStringLiteral("sales.cancelled")}};
    const QString stored = value.toString();
    // Else a status the report wrote itself (the reconciliation's).
    return words.contains(stored) ? tr_text(words.value(stored)) : translator.report_line(stored);
  }
  // Stored words and the report's own lines as the registers name them.
  if (column == QLatin1String("payment_method")) return translator.payment_word(value.toString());
  if (column == QLatin1String("item")) return translator.report_line(value.toString());
  if (column == QLatin1String("product")) return translator.stored_product_name(value.toString());
  if (column == QLatin1String("warehouse") || column == QLatin1String("name") || column == QLatin1String("payer") ||
      column == QLatin1String("payee"))
    return translator.seeded_name(value.toString());
  // A journal line's own description, else its entry's as the program wrote it.
  if (column == QLatin1String("description")) return translator.journal_note(value.toString());
  // Whole numbers and text stop here unformatted, so a count stored as the integer 12 stays "12"
  // and gains no decimals.
  if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float) return value.toString();
  const std::optional<int> decimals = _figure_decimals(column);
  const double number = to_double(value, 0.0);
  // An infinite or undefined figure is shown as zero, at the column's own decimals, or at three
  // places for a quantity, which has no fixed number.
  if (!std::isfinite(number)) return _fmt(0.0, decimals.value_or(3));
  // No decimals means a quantity, which is written by its own rule and not as money.
  if (!decimals) return format_quantity(number);
  // A unit cost shows the decimals it has, up to four.
  if (column == QLatin1String("average_cost")) return format_cost(number);
  return money_text(number, *decimals);
}

// No value marks a quantity column; otherwise the result is the number of decimals to show.
// _cell_text relies on that difference to choose between the quantity and money formats.
std::optional<int> ReportsPage::_figure_decimals(const QString& column) const {
  if (_is_quantity_column(column)) return std::nullopt;
  // The average cost is a unit cost, kept finer than the currency.
  if (column == QLatin1String("average_cost")) return 4;
  return money_decimals;
}

// Goes by the column's name alone. The underscore in "_count" matters: "invoices_count" is a
// quantity, while "discount" is not and keeps its money format.
bool ReportsPage::_is_quantity_column(const QString& column) {
  return column.contains(QLatin1String("qty")) || column.contains(QLatin1String("quantity")) ||
         column.endsWith(QLatin1String("_count"));
}

// Turns a stored value into fixed decimals and falls back to zero for anything it cannot read, so
// callers need not check first. Null, unreadable text, other types and non-finite numbers all end
// as that zero.
QString ReportsPage::_fmt(const QVariant& value, int decimals) {
  const QString zero = format_fixed(0.0, decimals);
  if (!value.isValid() || value.isNull()) return zero;
  bool ok = false;
  double number = 0.0;
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString().trimmed();
    // Takes a plain decimal with an optional sign and exponent: "12.5", "12.", ".5" and "1e3"
    // pass. "1,200" does not, because of the comma, so grouped text comes out as zero and must be
    // stripped before it is passed in.
    static const QRegularExpression plain(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!plain.match(text).hasMatch()) return zero;
    const auto written = written_number(text);
    ok = written.has_value();
    number = written.value_or(0.0);
  } else {
    ok = is_numeric_variant(value) || value.typeId() == QMetaType::Bool;
    number = ok ? stored_number(value) : 0.0;
  }
  // The finite test comes after both branches, so it covers numbers read from text as well as
  // stored ones.
  if (!ok || !std::isfinite(number)) return zero;
  return format_fixed(number, decimals);
}

// Gives dates without times: a custom period starting at 08:00 reads the same as one starting at
// midnight. For the first entry the date fields are ignored, just as refresh ignores them.
QString ReportsPage::_period_text() const {
  if (period_combo->currentIndex() == 0) return tr_text(QStringLiteral("report.all_periods"));
  return tr_text(QStringLiteral("report.period_between"),
                 {{QStringLiteral("start"), start_date_edit->dateTime().toString(QStringLiteral("yyyy/MM/dd"))},
                  {QStringLiteral("end"), end_date_edit->dateTime().toString(QStringLiteral("yyyy/MM/dd"))}});
}

// The stock card is told apart by its item, the other reports by the name of the period. The null
// test covers a page whose chooser has not been built.
QString ReportsPage::_report_extra_text(const QString& key) const {
  if (key == QStringLiteral("stock_card") && product_combo) return product_combo->currentText();
  return period_combo->currentText();
}

// Adds up the cells as displayed, so a total agrees with the rows a reader sees and not with
// unrounded figures behind them. The keys, headers and cells of a row are matched by position. At
// most six totals are returned, taken from the left.
QList<ReportTotal> ReportsPage::_numeric_totals(const QStringList& keys, const QStringList& headers,
                                                const QList<QStringList>& rows) const {
  QList<ReportTotal> totals;
  if (rows.isEmpty()) return totals;
  // The lines of a statement (an item, statement or section column) are
  // separate figures, not records: output VAT, input VAT and their net do
  // not add up to anything.
  static const QStringList statement_lines{QStringLiteral("item"), QStringLiteral("statement"),
                                           QStringLiteral("section")};
  for (const QString& key : keys)
    if (statement_lines.contains(key)) return totals;
  // Some of these are words and some are numbers that do not add up. A running balance already
  // contains the rows above it: 10 followed by 7 would give a meaningless 17. Unit costs are not
  // summed either.
  static const QStringList passed_over{QStringLiteral("payment_method"), QStringLiteral("type"),
                                       QStringLiteral("name"), QStringLiteral("notes"),
                                       QStringLiteral("average_cost"), QStringLiteral("balance")};
  // Every listed row counts: a cancelled document's row already reads
  // what it left (its whole total returned, nothing owed).
  for (int c = 0; c < headers.size() && totals.size() < 6; ++c) {
    // With fewer keys than headers this gives an empty key, which is neither an identifier nor
    // passed over, so the column is still judged by its cells.
    const QString key = keys.value(c);
    if (is_identifier_column(key) || passed_over.contains(key)) continue;
    QList<double> values;
    bool numeric = true;
    for (const QStringList& row : rows) {
      double value = 0.0;
      // Works on a copy, so the caller's row keeps its commas. "1,250.50" becomes "1250.50" and
      // can be read as a number.
      const QString text = QString(row.value(c)).remove(QLatin1Char(',')).trimmed();
      const auto written = text.isEmpty() ? std::nullopt : written_number(text);
      if (written) value = *written;
      if (!written) {
        // A single blank or unreadable cell drops the whole column. A total over only the readable
        // rows would look complete when it is not.
        numeric = false;
        break;
      }
      values << value;
    }
    if (!numeric) continue;
    const double total = compensated_sum(values);
    // Formatted by the column's own rule, so a quantity total reads as a quantity and an amount as
    // money. Cells "1,200.00" and "300.50" in an amount column give a total of 1500.5 before
    // formatting.
    totals.append({headers.value(c), total, _cell_text(total, key)});
  }
  return totals;
}

// The order matters: the filter bar creates the fields refresh reads, the summary panel its labels
// and the tabs its tables. The first load therefore comes at the very end.
void ReportsPage::_build_ui() {
  // On a 1366x768 screen the page has little more than 550 pixels of height:
  // the title shares its row with the actions and the figures take one row,
  // so the report's table keeps the rest.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 2, 8, 2);
  root->setSpacing(3);
  auto* heading = new QHBoxLayout();
  heading->addWidget(page_title(tr_text(QStringLiteral("report.title"))));
  heading->addStretch();
  struct Action {
    const char* text;
    const char* object;
    QStyle::StandardPixmap icon;
    void (ReportsPage::*slot)();
  };
  const Action buttons[] = {
      {"report.refresh", "posSecondaryButton", QStyle::SP_BrowserReload, &ReportsPage::refresh},
      {"report.export_csv", "posFinishButton", QStyle::SP_DialogSaveButton, &ReportsPage::_export_current},
      {"report.preview_print", "posSecondaryButton", QStyle::SP_FileDialogContentsView,
       &ReportsPage::_preview_current_report},
      {"report.print", "posFinishButton", QStyle::SP_FileDialogDetailedView, &ReportsPage::_print_current_report},
      {"report.save_pdf", "posSecondaryButton", QStyle::SP_DriveHDIcon, &ReportsPage::_export_current_pdf},
  };
  for (const Action& action : buttons) {
    auto* button = new QPushButton(style()->standardIcon(action.icon), tr_text(QString::fromLatin1(action.text)));
    button->setObjectName(QString::fromLatin1(action.object));
    connect(button, &QPushButton::clicked, this, action.slot);
    heading->addWidget(button);
  }
  root->addLayout(heading);
  root->addWidget(_filter_bar());
  root->addWidget(_summary_panel());

  tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("classicTabs"));
  // These two lists run parallel to the outer tabs: entry i of each belongs to outer tab i. Both
  // are filled in the same loop as the tabs, and a tab added elsewhere would break the match.
  group_report_keys.clear();
  group_tabs.clear();
  QMap<QString, QString> title_of;
  for (const auto& [key, title_key] : REPORT_TITLES()) title_of.insert(key, title_key);
  for (const auto& [group_title, keys] : REPORT_GROUPS()) {
    auto* inner = new QTabWidget();
    inner->setObjectName(QStringLiteral("classicTabs"));
    // A tab label's "&" marks a shortcut; "Expenses & Vouchers" means the sign.
    const auto label = [this](const QString& key) { return tr_text(key).replace(QLatin1Char('&'), QStringLiteral("&&")); };
    // Tabs are added in the order of keys, so an inner tab's index is also its index in keys. The
    // chooser's visibility below depends on this.
    for (const QString& key : keys) inner->addTab(_report_tab(key), label(title_of.value(key)));
    if (keys.contains(QStringLiteral("stock_card"))) {
      // The stock card's item is chosen beside the group's tabs, where it
      // takes no height from the card's table.
      QWidget* chooser = _stock_card_chooser();
      inner->setCornerWidget(chooser, Qt::TopRightCorner);
      // An index of -1, which a tab widget reports when it has no current tab, gives an empty key
      // and so hides the chooser.
      const auto follow = [inner, chooser, keys](int index) {
        chooser->setVisible(keys.value(index) == QStringLiteral("stock_card"));
      };
      // The chooser is the context object, so the connection ends when it is destroyed and the
      // lambda cannot touch a deleted widget.
      connect(inner, &QTabWidget::currentChanged, chooser, follow);
      // The tabs were added before the connection was made, so the first state is set by hand. The
      // group opens on "inventory", which leaves the chooser hidden until the stock card is
      // selected.
      follow(inner->currentIndex());
    }
    tabs->addTab(inner, label(group_title));
    group_report_keys.append(keys);
    group_tabs.append(inner);
  }
  root->addWidget(tabs, 1);
  // Puts the date fields in step with the first entry of the period list and runs the first load.
  // It needs the combo boxes, summary labels and tables made above.
  _period_changed(0);
}

// Makes an empty table and files it under the report's key; columns and rows arrive with the first
// load. The loaders find the table only through that entry in tables.
QWidget* ReportsPage::_report_tab(const QString& key) {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* table = new QTableWidget(0, 0);
  table->setObjectName(QStringLiteral("classicDataTable"));
  // Not kept in a variable: it makes itself a child of the table and works through signals and
  // events.
  new FittedColumns(table);
  // Covers the cells of the income statement and the stock card too, whose items are not made by
  // centred_item and so keep the editable flag.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lines of the text's own height: the style's header padding would make
  // each one 33 pixels high (and clip the line numbers of a lower line).
  table->verticalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 0px 4px; }"));
  table->verticalHeader()->setMinimumSectionSize(24);
  table->verticalHeader()->setDefaultSectionSize(24);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  layout->addWidget(table, 1);
  tables.insert(key, table);
  return page;
}

QWidget* ReportsPage::_stock_card_chooser() {
  auto* chooser = new QWidget();
  auto* row = new QHBoxLayout(chooser);
  row->setContentsMargins(8, 0, 8, 0);
  row->addWidget(new QLabel(tr_text(QStringLiteral("report.select_product"))));
  product_combo = new QComboBox();
  product_combo->setEditable(true);
  product_combo->setMinimumWidth(300);
  product_combo->setObjectName(QStringLiteral("compactInput"));
  // Filled before the signal is connected. Adding the first item changes the current index, which
  // would otherwise start a refresh while the page is still half built.
  _fill_products();
  connect(product_combo, &QComboBox::currentIndexChanged, this, &ReportsPage::refresh);
  row->addWidget(product_combo);
  return chooser;
}

// Every item of the catalogue, sold-out and blocked ones too: a stock card
// is most often wanted for an item that has run out.
void ReportsPage::_fill_products() {
  // The empty search text asks for the full list, as seen from the user's own warehouse.
  const Records rows = product_service->search_every_product(QString(), user_warehouse(user));
  product_combo->clear();
  // The placeholder carries 0, which _load_stock_card takes as no item chosen. As the first entry
  // it becomes the current one, so the card starts empty.
  product_combo->addItem(tr_text(QStringLiteral("report.select_product_placeholder")), 0);
  for (const Record& row : rows) {
    // By the name the interface reads, as the other lists of items; the
    // stored names stay as they are.
    product_combo->addItem(row.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                               translator.product_name(row),
                           row.value(QStringLiteral("id")));
  }
}

QFrame* ReportsPage::_filter_bar() {
  auto* frame = group_frame();
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(10, 1, 10, 1);
  row->addWidget(new QLabel(tr_text(QStringLiteral("report.period"))));
  period_combo = new QComboBox();
  period_combo->setObjectName(QStringLiteral("compactInput"));
  period_combo->blockSignals(true);
  for (const char* key :
       {"report.all", "report.today", "report.this_week", "report.this_month", "report.this_year", "report.custom"})
    period_combo->addItem(tr_text(QString::fromLatin1(key)));
  period_combo->blockSignals(false);
  // Connected only once the entries exist: the first one moves the index from -1 to 0, and
  // _period_changed would then use date fields that have not been created.
  connect(period_combo, &QComboBox::currentIndexChanged, this, &ReportsPage::_period_changed);
  row->addWidget(period_combo);
  row->addSpacing(20);

  const QDate today = report_now().date();
  const auto date_edit = [this](const QDateTime& value) {
    auto* edit = new QDateTimeEdit(value);
    edit->setCalendarPopup(true);
    keep_clock_order(edit, translator.direction());
    // The AM/PM marker in the screen's language ("ص"/"م" in Arabic), the
    // digits the Western ones the field has always shown: an Arabic locale
    // that writes them so.
    edit->setLocale(translator.is_rtl() ? QLocale(QLocale::Arabic, QLocale::Algeria) : QLocale(QLocale::English));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm AP"));
    edit->setObjectName(QStringLiteral("compactInput"));
    // The dates can be edited only under the custom period; _period_changed switches them on and
    // off.
    edit->setEnabled(false);
    return edit;
  };
  row->addWidget(new QLabel(tr_text(QStringLiteral("report.from"))));
  start_date_edit = date_edit(QDateTime(today, QTime(0, 0, 0)));
  row->addWidget(start_date_edit);
  row->addWidget(new QLabel(tr_text(QStringLiteral("report.to"))));
  // The last second of the day, so that documents from the whole of today fall inside the period.
  end_date_edit = date_edit(QDateTime(today, QTime(23, 59, 59)));
  row->addWidget(end_date_edit);
  row->addSpacing(20);

  row->addWidget(new QLabel(tr_text(QStringLiteral("report.warehouse"))));
  warehouse_combo = new QComboBox();
  warehouse_combo->setObjectName(QStringLiteral("compactInput"));
  const qint64 wanted = user_warehouse(user);
  // Only the user's own warehouse is listed, and the box is then locked to it. If no warehouse has
  // that id the box stays empty, and refresh passes on an empty value instead of an id.
  for (const Record& warehouse : InventoryService().list_warehouses()) {
    if (to_int(warehouse.value(QStringLiteral("id"))) == wanted) {
      warehouse_combo->addItem(translator.seeded_name(warehouse.value(QStringLiteral("name")).toString()), wanted);
      break;
    }
  }
  warehouse_combo->setEnabled(false);
  // Connected after filling, for the same reason as the period list.
  connect(warehouse_combo, &QComboBox::currentIndexChanged, this, &ReportsPage::refresh);
  row->addWidget(warehouse_combo);
  row->addSpacing(16);

  row->addWidget(new QLabel(tr_text(QStringLiteral("report.paper"))));
  paper_size_combo = new QComboBox();
  paper_size_combo->setObjectName(QStringLiteral("compactInput"));
  paper_size_combo->addItems({QStringLiteral("A4"), QStringLiteral("A5")});
  row->addWidget(paper_size_combo);
  row->addWidget(new QLabel(tr_text(QStringLiteral("report.orientation"))));
  orientation_combo = new QComboBox();
  orientation_combo->setObjectName(QStringLiteral("compactInput"));
  orientation_combo->addItems({tr_text(QStringLiteral("report.portrait")), tr_text(QStringLiteral("report.landscape"))});
  // Landscape is the starting choice. Neither paper setting is connected to refresh, because they
  // do not change the data.
  orientation_combo->setCurrentIndex(1);
  row->addWidget(orientation_combo);
  row->addStretch();

  auto* apply = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                tr_text(QStringLiteral("report.apply_filter")));
  // As high as the fields beside it: a tall button would take the table's rows.
  apply->setObjectName(QStringLiteral("inlineActionButton"));
  connect(apply, &QPushButton::clicked, this, &ReportsPage::refresh);
  row->addWidget(apply);
  return frame;
}

// Each name in figures serves twice: it completes the title's translation key here, and refresh
// uses it to look the value up in the summary record. A new figure needs both. Labels show zero
// until the first load.
QFrame* ReportsPage::_summary_panel() {
  auto* frame = group_frame();
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setHorizontalSpacing(6);
  summary_labels.clear();
  const char* figures[] = {"net_sales", "purchases", "expenses", "receipts",
                           "payments", "customers_balance", "stock_value"};
  int position = 0;
  for (const char* figure : figures) {
    const QString key = QString::fromLatin1(figure);
    auto* card = group_frame();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(tr_text(QStringLiteral("report.summary.") + key));
    title->setObjectName(QStringLiteral("fieldLabel"));
    auto* value = new QLabel(money_text(0.0, money_decimals));
    value->setObjectName(QStringLiteral("summaryValueLabel"));
    value->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(value);
    summary_labels.append({key, value});
    grid->addWidget(card, 0, position);  // one row: the table needs the height
    ++position;
  }
  return frame;
}

// Sets the date fields for the chosen entry and reloads. The cases follow the order of entries in
// _filter_bar: all, today, this week, this month, this year, custom. Reordering that list means
// renumbering these cases and the tests for index 0 elsewhere.
void ReportsPage::_period_changed(int index) {
  const QDate today = report_now().date();
  start_date_edit->setEnabled(false);
  end_date_edit->setEnabled(false);
  const QDateTime end_of_today(today, QTime(23, 59, 59));
  const auto set_start = [&](const QDate& start) {
    start_date_edit->setDateTime(QDateTime(start, QTime(0, 0, 0)));
    end_date_edit->setDateTime(end_of_today);
  };
  switch (index) {
    // "All" shows the same dates as "this year", but only as a display: refresh sends no dates for
    // index 0.
    case 0:
    case 4:
      set_start(QDate(today.year(), 1, 1));
      break;
    case 1:
      set_start(today);
      break;
    case 2:
      // Weeks start on Monday, which Qt numbers 1. On a Wednesday, day 3, this goes back two days;
      // on a Sunday, day 7, six.
      set_start(today.addDays(-(today.dayOfWeek() - 1)));
      break;
    case 3:
      set_start(QDate(today.year(), today.month(), 1));
      break;
    // Custom keeps the dates of the period shown before as a starting point. Editing them does not
    // reload anything by itself; the apply button or the refresh button does.
    case 5:
      start_date_edit->setEnabled(true);
      end_date_edit->setEnabled(true);
      break;
    default:
      break;
  }
  refresh();
}

// Reloads the summary and then each report, whichever tab is open. The inner try keeps one failing
// report from stopping the rest. A failure outside it, such as in the summary, goes to the outer
// catch, and no report is loaded in that pass.
void ReportsPage::refresh() {
  try {
    QVariant start;
    QVariant end;
    // For all periods both values stay empty, meaning no limit on either side. The loaders take
    // them in that form, and the stock card tests for it with isNull.
    if (period_combo->currentIndex() != 0) {
      // Capital HH writes the 24-hour clock, unlike the AM/PM shown in the field: 02:30 PM is sent
      // as 14:30:00.
      start = start_date_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      end = end_date_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const QVariant warehouse_id = warehouse_combo->count() > 0 ? warehouse_combo->currentData() : QVariant();
    const Record summary = report_service->summary(acting_user_id(), start, end, warehouse_id);
    // A figure missing from the summary shows as zero and does not leave the previous period's
    // value on screen.
    for (const auto& [key, label] : summary_labels) label->setText(_fmt(summary.value(key, 0), money_decimals));
    // Cleared on each pass, so the list names only the reports that failed in the latest one.
    failed_reports.clear();
    for (const auto& [key, title_key] : REPORT_TITLES()) {
      try {
        _load_report(key, start, end, warehouse_id);
      } catch (const std::exception& error) {
        // A table that failed to load is emptied, and named afterwards: an
        // empty report must never pass for a true one.
        log().exception(QStringLiteral("تعذر تحميل التقرير ") + key, error);
        if (QTableWidget* table = tables.value(key)) table->setRowCount(0);
        failed_reports << tr_text(title_key);
      }
    }
    // One message for all the failures together, so that several failing reports do not open a row
    // of dialogs.
    if (!failed_reports.isEmpty()) {
      prompter().warning(this, tr_text(QStringLiteral("report.load_error_title")),
                         tr_text(QStringLiteral("report.load_error_message"),
                                 {{QStringLiteral("error"), failed_reports.join(QStringLiteral("، "))}}));
    }
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("report.load_error_title")),
                       tr_text(QStringLiteral("report.load_error_message"), {{QStringLiteral("error"), translator.refusal(error_text(error))}}));
  }
}

// The general path: fetch columns and rows, adjust both in place, then write the table. The income
// statement and the stock card have layouts of their own and branch off first. Errors are left to
// refresh, which empties the table and names the report.
void ReportsPage::_load_report(const QString& key, const QVariant& start, const QVariant& end,
                               const QVariant& warehouse_id) {
  if (key == QStringLiteral("income_statement")) return _load_income_statement(start, end, warehouse_id);
  if (key == QStringLiteral("stock_card")) return _load_stock_card(start, end, warehouse_id);
  auto [columns, rows] = report_service->report_data(acting_user_id(), key, start, end, warehouse_id);
  // Before the table is sized, as this removes a column from the headings and from the rows.
  if (key == QStringLiteral("expenses")) _fold_settled_into_payment(columns, rows);
  _name_accounts(key, columns, rows);
  // Sales of no known user are the report's own line.
  if (const qsizetype employee = key == QLatin1String("employee_sales") ? columns.indexOf(QStringLiteral("employee")) : -1;
      employee >= 0) {
    // A row shorter than the heading is left alone, since it has no such cell.
    for (QVariantList& row : rows)
      if (employee < row.size()) row[employee] = translator.report_line(row[employee].toString());
  }
  QTableWidget* table = tables.value(key);
  table->setColumnCount(static_cast<int>(columns.size()));
  // Rows left over from a longer earlier result go with this call, and setItem below replaces the
  // cells that remain.
  table->setRowCount(static_cast<int>(rows.size()));
  QStringList headers;
  for (const QString& column : columns) headers << _column_title(column);
  table->setHorizontalHeaderLabels(headers);
  // Stored after the folding step, so the keys match the visible columns one for one.
  column_keys.insert(key, columns);
  for (int r = 0; r < rows.size(); ++r) {
    // A row with fewer cells than columns gives blank text at its end and is not read past its
    // last cell.
    for (int c = 0; c < columns.size(); ++c) table->setItem(r, c, centred_item(_cell_text(rows[r].value(c), columns[c])));
  }
}

// Merges the "settled" flag into the payment word and drops its column. For a row with "credit"
// under payment_method and 1 under settled, the word is chosen as for a paid expense and the row
// ends one cell shorter.
void ReportsPage::_fold_settled_into_payment(QStringList& columns, QList<QVariantList>& rows) const {
  // The expenses list's word: a credit expense paid later reads as paid.
  const qsizetype settled = columns.indexOf(QStringLiteral("settled"));
  // Without the flag's column there is nothing to merge, and the report stays as it came.
  if (settled < 0) return;
  const qsizetype payment = columns.indexOf(QStringLiteral("payment_method"));
  for (QVariantList& row : rows) {
    // Written before the flag is removed. The payment position was found in the full row, and
    // removing a cell in front of it would shift it by one.
    if (payment >= 0 && payment < row.size())
      row[payment] = translator.expense_payment_word(row[payment].toString(), to_int(row.value(settled), 0) != 0);
    if (settled < row.size()) row.removeAt(settled);
  }
  // Removed last, so the headings lose the same column as the rows and both stay aligned.
  columns.removeAt(settled);
}

// Replaces account names with those for the interface language, matching rows by account code. It
// touches three reports only, and does nothing when the language is Arabic. The general ledger
// names its code and name columns differently from the other two.
void ReportsPage::_name_accounts(const QString& key, const QStringList& columns, QList<QVariantList>& rows) const {
  const bool ledger = key == QLatin1String("general_ledger");
  if (!ledger && key != QLatin1String("trial_balance") && key != QLatin1String("balance_sheet")) return;
  if (translator.language() == QLatin1String("ar")) return;
  const qsizetype code = columns.indexOf(ledger ? QStringLiteral("account_code") : QStringLiteral("code"));
  const qsizetype name = columns.indexOf(ledger ? QStringLiteral("account_name") : QStringLiteral("name"));
  if (code < 0 || name < 0) return;
  // Built once for the whole report, so naming a row is one lookup and not another read of the
  // accounts.
  QHash<QString, QString> shown;
  for (const Record& account : AccountRepository().list_accounts())
    shown.insert(account.value(QStringLiteral("code")).toString(),
                 translator.account_name(account.value(QStringLiteral("name_ar")).toString(),
                                         account.value(QStringLiteral("name_en")).toString()));
  // The balance sheet's sections and its own lines (those without a code)
  // are texts the report wrote.
  const qsizetype section = key == QLatin1String("balance_sheet") ? columns.indexOf(QStringLiteral("section")) : -1;
  for (QVariantList& row : rows) {
    if (section >= 0 && section < row.size()) row[section] = translator.report_line(row[section].toString());
    // A row has three outcomes. A known code takes the account's name; on the balance sheet, a row
    // with no code has its text translated as a report line; in other cases the name stays as the
    // report gave it.
    const auto found = shown.constFind(row.value(code).toString());
    if (found != shown.constEnd() && name < row.size()) row[name] = *found;
    else if (section >= 0 && name < row.size() && row.value(code).toString().isEmpty())
      row[name] = translator.report_line(row[name].toString());
  }
}

// Lays out one record as a fixed list of labelled lines, so this table keeps the same number of
// rows whatever the period. A line the record lacks shows as zero.
void ReportsPage::_load_income_statement(const QVariant& start, const QVariant& end, const QVariant& warehouse_id) {
  const Record statement = report_service->income_statement(acting_user_id(), start, end, warehouse_id);
  QTableWidget* table = tables.value(QStringLiteral("income_statement"));
  const QList<QPair<QString, QString>> lines{
      {QStringLiteral("gross_sales"), tr_text(QStringLiteral("report.income.gross_sales"))},
      {QStringLiteral("sales_returns"), tr_text(QStringLiteral("report.income.sales_returns"))},
      {QStringLiteral("net_sales"), tr_text(QStringLiteral("report.income.net_sales"))},
      {QStringLiteral("separator"), QStringLiteral("---")},
      {QStringLiteral("cogs"), tr_text(QStringLiteral("report.income.cogs"))},
      {QStringLiteral("gross_profit"), tr_text(QStringLiteral("report.income.gross_profit"))},
      {QStringLiteral("other_income"), tr_text(QStringLiteral("report.income.other_income"))},
      {QStringLiteral("separator"), QStringLiteral("---")},
      {QStringLiteral("total_expenses"), tr_text(QStringLiteral("report.income.total_expenses"))},
      {QStringLiteral("net_profit"), tr_text(QStringLiteral("report.income.net_profit"))},
  };
  table->setColumnCount(2);
  table->setRowCount(static_cast<int>(lines.size()));
  table->setHorizontalHeaderLabels({tr_text(QStringLiteral("report.col.statement")),
                                    tr_text(QStringLiteral("report.col.amount"))});
  // The "statement" key also makes _numeric_totals return nothing for this report: its lines
  // include subtotals, and adding them would count the same sales twice.
  column_keys.insert(QStringLiteral("income_statement"), {QStringLiteral("statement"), QStringLiteral("amount")});
  for (int i = 0; i < lines.size(); ++i) {
    const auto& [key, label] = lines[i];
    // The two separator entries share one key and are drawn as dashes; their key is not looked up
    // in the record.
    const bool separator = key == QStringLiteral("separator");
    auto* statement_item = new QTableWidgetItem(label);
    auto* amount_item = new QTableWidgetItem(separator ? QStringLiteral("---") : _fmt(statement.value(key, 0), money_decimals));
    amount_item->setTextAlignment(Qt::AlignCenter);
    if (key == QStringLiteral("net_profit")) {
      QFont font = statement_item->font();
      font.setBold(true);
      statement_item->setFont(font);
      amount_item->setFont(font);
      amount_item->setForeground(QColor(Qt::white));
      const double profit = to_double(statement.value(key, 0), 0.0);
      // Zero counts as profit: 0 gets the green background and any loss the red one.
      amount_item->setBackground(profit >= 0 ? QColor(46, 125, 50) : QColor(198, 40, 40));
    }
    table->setItem(i, 0, statement_item);
    table->setItem(i, 1, amount_item);
  }
}

// Writes one item's movements with a running balance. The service supplies the movements and the
// opening stock separately; the opening becomes an extra first row, so the balance needs no
// special start.
void ReportsPage::_load_stock_card(const QVariant& start, const QVariant& end, const QVariant& warehouse_id) {
  QTableWidget* table = tables.value(QStringLiteral("stock_card"));
  const qint64 product_id = product_combo ? to_int(product_combo->currentData(), 0) : 0;
  if (product_id == 0) {
    // Only the rows go, so the previous item's movements are not left on screen without an item
    // chosen.
    table->setRowCount(0);
    return;
  }
  // The card opens on the stock held before its first row, so the running
  // balance matches the shelf rather than starting from nothing.
  Records rows = report_service->product_stock_card(acting_user_id(), product_id, start, end, warehouse_id);
  const double opening = report_service->stock_card_opening(acting_user_id(), product_id, start, warehouse_id);
  // The opening stock is written as a movement, in or out by its sign. An opening of -4 becomes 0
  // in and 4 out, so the balance starts at -4. With no start date, the date cell is blank.
  rows.prepend(Record{{QStringLiteral("date"), start.isNull() ? QVariant(QString()) : start},
                      {QStringLiteral("type"), QStringLiteral("initial")},
                      {QStringLiteral("reference"), QString()},
                      {QStringLiteral("warehouse"), warehouse_combo->count() > 0 ? warehouse_combo->currentText() : QString()},
                      {QStringLiteral("qty_in"), opening > 0 ? opening : 0.0},
                      {QStringLiteral("qty_out"), opening < 0 ? -opening : 0.0}});
  const QStringList& columns = stock_card_columns();
  table->setColumnCount(static_cast<int>(columns.size()));
  table->setRowCount(static_cast<int>(rows.size()));
  QStringList headers;
  for (const QString& column : columns) headers << _column_title(column);
  table->setHorizontalHeaderLabels(headers);
  column_keys.insert(QStringLiteral("stock_card"), columns);
  QMap<QString, QString> type_titles;
  for (const char* type : {"sale", "purchase", "sales_return", "purchase_return", "adjustment", "transfer_in",
                           "transfer_out", "initial"}) {
    type_titles.insert(QString::fromLatin1(type), tr_text(QStringLiteral("movement.") + QString::fromLatin1(type)));
  }
  // Starts at zero because the first row already brings in the opening stock. An opening of 10, a
  // sale of 3 and a purchase of 5 read 10, 7 and 12. The sum depends on row order, so the rows
  // must not be re-sorted before this loop.
  double balance = 0.0;
  for (int i = 0; i < rows.size(); ++i) {
    const Record& row = rows[i];
    balance += to_double(row.value(QStringLiteral("qty_in"), 0), 0.0) -
               to_double(row.value(QStringLiteral("qty_out"), 0), 0.0);
    for (int j = 0; j < columns.size(); ++j) {
      const QString& column = columns[j];
      QString text;
      if (column == QStringLiteral("balance")) {
        text = format_quantity(balance);
      } else if (column == QStringLiteral("qty_in") || column == QStringLiteral("qty_out")) {
        text = format_quantity(to_double(row.value(column, 0), 0.0));
      } else if (column == QStringLiteral("type")) {
        const QString stored = row.value(column).toString();
        // A movement type without a title here is shown by its stored name and not left blank.
        text = type_titles.value(stored, stored);
      } else {
        text = _cell_text(row.value(column), column);
      }
      auto* item = new QTableWidgetItem(text);
      item->setTextAlignment(Qt::AlignCenter);
      table->setItem(i, j, item);
    }
  }
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("reports", [](tarnu::MainWindow& w) -> QWidget* {
  // Without either service there is nothing to load, so no page is made. Callers must be ready for
  // a null result, here and from the permission test below.
  if (!w.report_service || !w.product_service) return nullptr;
  // The menu hides the entry without the right; the page itself refuses too.
  if (!tarnu::has_permission(w.user, QStringLiteral("reports.view"))) return nullptr;
  return new tarnu::ReportsPage(w.report_service, w.product_service, w.user);
})
