/*
 * Shows the customer list with its search and action buttons, and contains the editor that creates
 * or changes a customer. _load_customers refills the table and forgets the picked customer;
 * _selected_customer_changed sets current_customer_id again, and edit, delete, statement and
 * points history all start from that id. The two history windows are built once and refilled from
 * a fresh load before they open. CustomerDialog copies a record into its fields, collects them
 * into a map on save, and sends a new customer through customer_save_, which keeps its key while
 * the save is unconfirmed. The last lines register the page.
 */
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/customers/party_form.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Null and missing values become empty text, so callers can pass a field that the record may lack.
QString text_or_empty(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

// "type #id", each part empty when missing (an id of 0 counts as missing).
QString reference_text(const QVariantMap& record) {
  // Type "sale" with id 15 gives "sale #15". Without a type the text starts with a blank, which
  // _load_points trims away.
  const QVariant id = record.value(QStringLiteral("reference_id"));
  return text_or_empty(record.value(QStringLiteral("reference_type"))) + QStringLiteral(" #") +
         (loose::is_falsy(id) ? QString() : loose::text_form(id));
}

QString ltr(const QString& text) { return customer_views::left_to_right(text); }

const QString kEditLabel = QStringLiteral("تعديل البيانات");
const QString kRefreshLabel = QStringLiteral("تحديث الجدول");
const QString kNoDeleteRight = QStringLiteral("ليست لديك صلاحية حذف العملاء");

}  // namespace

// ---------------------------------------------------------------- page

CustomersPage::CustomersPage(std::shared_ptr<CustomerService> customer_service, const QVariantMap& user,
                             QWidget* parent)
    : QWidget(parent), customer_service(std::move(customer_service)), user(user), translator(device_language()) {
  // The parameters share the members' names, and in this body customer_service means the
  // parameter, which has already been moved from. Use the service through methods, as the two
  // calls below do, or through this->.
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  // Reads search_input and fills customers_table, so the widgets must be built first. The empty
  // search text loads the list without a filter word.
  _load_customers();
}

QString CustomersPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// A text equal to its key is taken as a missing translation, and the Arabic fallback is used
// instead of showing the raw key.
QString CustomersPage::_text_or(const QString& key, const QString& fallback) const {
  const QString text = translator.text(key);
  return text == key ? fallback : text;
}

void CustomersPage::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  root->addWidget(_actions_panel());
  root->addWidget(_content_panel(), 1);
  // The history windows are separate dialogs and so stay out of the page's layout.
  _build_dialogs();
}

// Builds the button column from a table of label, icon and handler. A new action needs one more
// row there and a method without parameters.
QFrame* CustomersPage::_actions_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("actionPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* title = new QLabel(tr_text(QStringLiteral("customer.title")));
  title->setObjectName(QStringLiteral("actionPanelTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  struct Action {
    QString label;
    QStyle::StandardPixmap icon;
    void (CustomersPage::*handler)();
  };
  // The handlers are pointers to members, connected below with the page as receiver. The labels
  // are translated once, when the page is built.
  const Action actions[] = {
      {tr_text(QStringLiteral("customer.add")), QStyle::SP_FileIcon, &CustomersPage::_new_customer},
      {kEditLabel, QStyle::SP_FileDialogDetailedView, &CustomersPage::_edit_customer},
      {tr_text(QStringLiteral("customer.delete")), QStyle::SP_DialogCancelButton, &CustomersPage::_delete_customer},
      {kRefreshLabel, QStyle::SP_BrowserReload, &CustomersPage::_reload_current},
      {_text_or(QStringLiteral("customer.statement"), QStringLiteral("كشف الحساب")), QStyle::SP_FileDialogDetailedView,
       &CustomersPage::_show_statement_dialog},
      {_text_or(QStringLiteral("customer.points_history"), QStringLiteral("سجل النقاط")),
       QStyle::SP_FileDialogDetailedView, &CustomersPage::_show_points_dialog},
  };
  for (const Action& action : actions) {
    auto* button = new QPushButton(style()->standardIcon(action.icon), action.label);
    button->setObjectName(QStringLiteral("classicActionButton"));
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral("text-align: center; padding-right: 15px;"));
    connect(button, &QPushButton::clicked, this, action.handler);
    layout->addWidget(button);
    // Kept in a list for the width measurement below.
    action_buttons.append(button);
  }
  layout->addStretch();
  // 190 wide, or wider when a label (the longer English ones) needs it.
  int widest = 0;
  for (QPushButton* button : action_buttons) {
    // The style sheet's font and padding count in sizeHint only after polishing, and the page has
    // not been shown yet. Without this the width could come out too small.
    button->ensurePolished();
    widest = std::max(widest, button->sizeHint().width());
  }
  // A widest button of 150 leaves the panel at 190; one of 200 makes it 220.
  panel->setFixedWidth(std::max(190, widest + 20));  // layout margins and frame
  return panel;
}

QWidget* CustomersPage::_content_panel() {
  auto* panel = new QWidget();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* header = group_frame();
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(10, 8, 10, 8);
  auto* title = page_title(tr_text(QStringLiteral("customer.card")));
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("customer.search")));
  // Room for the whole placeholder in either language.
  search_input->setMinimumWidth(search_input->fontMetrics().horizontalAdvance(search_input->placeholderText()) + 40);
  // The search runs on Enter or on the button, not on each key stroke, because every run asks the
  // service for the list.
  connect(search_input, &QLineEdit::returnPressed, this, &CustomersPage::_load_customers);
  auto* search_button = new QPushButton(tr_text(QStringLiteral("common.search")));
  search_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(search_button, &QPushButton::clicked, this, &CustomersPage::_load_customers);
  bar->addWidget(title);
  bar->addStretch();
  bar->addWidget(search_input);
  bar->addWidget(search_button);

  layout->addWidget(header);
  layout->addWidget(_customers_table_panel(), 1);
  return panel;
}

// Builds the seven-column list. The column order is relied on elsewhere: _load_customers writes in
// this order, column 0 gives the picked id and column 1 the code named when deleting.
QFrame* CustomersPage::_customers_table_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  customers_table = new QTableWidget(0, 7);
  customers_table->setObjectName(QStringLiteral("classicDataTable"));
  customers_table->setHorizontalHeaderLabels(
      {QStringLiteral("id"), tr_text(QStringLiteral("field.code")), tr_text(QStringLiteral("field.name")),
       tr_text(QStringLiteral("customer.branch")), tr_text(QStringLiteral("field.phone")),
       tr_text(QStringLiteral("customer.points")), tr_text(QStringLiteral("field.current_balance"))});
  // Hidden, but still read by _selected_customer_changed.
  customers_table->setColumnHidden(0, true);
  customers_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  customers_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  customers_table->setTextElideMode(Qt::ElideNone);
  // Keeps current_customer_id in step with the table; _load_customers blocks this signal and
  // resets the id itself.
  connect(customers_table, &QTableWidget::itemSelectionChanged, this, &CustomersPage::_selected_customer_changed);
  layout->addWidget(customers_table);
  return panel;
}

// Serves the first load, the search, the refresh button and the reload after a saved or deleted
// customer. The current search text is applied each time, so a reload keeps the filter.
void CustomersPage::_load_customers() {
  const Records customers = customer_service->list_customers(search_input->text());
  {
    // The list is new: nothing in it is picked, and no hidden customer
    // stays behind for Edit or Delete.
    const QSignalBlocker blocker(customers_table);
    // The selection and the current item are separate in Qt, so both are cleared. Otherwise a row
    // number left from the old list could point at a different customer in the new one.
    customers_table->clearSelection();
    customers_table->setCurrentItem(nullptr);
    customers_table->setRowCount(static_cast<int>(customers.size()));
    for (int row = 0; row < customers.size(); ++row) {
      const Record& c = customers[row];
      // Values follow the header order. Phone and balance are wrapped in direction marks, so a
      // leading plus or minus sign keeps its place in a right-to-left table.
      _set_row(customers_table, row,
               {c.value(QStringLiteral("id")), c.value(QStringLiteral("code")),
                translator.seeded_name(text_or_empty(c.value(QStringLiteral("name")))),
                translator.seeded_name(text_or_empty(c.value(QStringLiteral("warehouse_name")))),
                customer_views::left_to_right(text_or_empty(c.value(QStringLiteral("phone")))),
                customer_views::whole_or_zero(c.value(QStringLiteral("loyalty_points_balance"))),
                customer_views::left_to_right(_fmt(c.value(QStringLiteral("balance"), 0), money_decimals))});
    }
    customers_table->setCurrentItem(nullptr);
  }
  customers_table->resizeRowsToContents();
  // The table's signals were blocked above, so _selected_customer_changed did not run and the old
  // id has to be dropped here. Otherwise Edit or Delete could act on a customer who is no longer
  // picked.
  current_customer_id.reset();
}

// Writes one row of any of the page's tables, one value per column from the left. The row must
// already exist through setRowCount. The table owns the new items and deletes the ones they
// replace.
void CustomersPage::_set_row(QTableWidget* table, int row, const QVariantList& values) {
  for (int column = 0; column < values.size(); ++column) {
    const QVariant& value = values[column];
    // Null becomes an empty cell instead of a written-out null.
    auto* item = new QTableWidgetItem(value.isNull() ? QString() : loose::text_form(value));
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
  }
}

// Display formatting: null, junk and text with commas show as zero. With two decimals "12.5" gives
// 12.50 and "1,250" gives 0.00. Input is read through _amount_of instead, which refuses such text.
QString CustomersPage::_fmt(const QVariant& value, int decimals) {
  const auto number = customer_views::strict_number(value);
  return format_fixed(number ? *number : 0.0, decimals);
}

// Takes the id from the hidden column of the current row. No row, no id cell or an empty selection
// all mean that nobody is picked.
void CustomersPage::_selected_customer_changed() {
  const int row = customers_table->currentRow();
  const QTableWidgetItem* id_item = row < 0 ? nullptr : customers_table->item(row, 0);
  // The current row can outlive the selection, for instance after the selection is cleared, so the
  // row number alone does not prove that a customer is picked.
  if (!id_item || customers_table->selectedItems().isEmpty()) {
    current_customer_id.reset();
    return;
  }
  current_customer_id = cell_id(id_item);
}

// A missing, unreadable or zero default falls back to warehouse 1.
qint64 CustomersPage::_active_warehouse_id() const {
  const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  return id == 0 ? 1 : id;
}

// Opens the editor on the service's template for the active warehouse. The list is reloaded only
// after an accepted dialog, so cancelling keeps the present selection.
void CustomersPage::_new_customer() {
  const Record blank = customer_service->new_customer_template(_active_warehouse_id());
  CustomerDialog dialog(customer_service, blank, user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_customers();
}

void CustomersPage::_edit_customer() {
  // Id 0 counts as no customer, the same as an empty optional.
  if (!current_customer_id || *current_customer_id == 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("customer.select_first")));
    return;
  }
  // Read again from the service, because the table holds formatted and partly translated text and
  // not the full record.
  const Record customer = customer_service->load_customer(*current_customer_id);
  CustomerDialog dialog(customer_service, customer, user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_customers();
}

void CustomersPage::_reload_current() { _load_customers(); }

// Checks the right before the selection, asks for confirmation, and then leaves the delete, the
// error text and the reload to change_at_hand.
void CustomersPage::_delete_customer() {
  const QString warning_title = tr_text(QStringLiteral("common.warning"));
  if (!has_permission(user, QStringLiteral("customers.delete"))) {
    prompter().warning(this, warning_title, translator.refusal(kNoDeleteRight));
    return;
  }
  if (!current_customer_id || *current_customer_id == 0) {
    prompter().warning(this, warning_title, tr_text(QStringLiteral("customer.select_first")));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("customer.delete_confirm"))))
    return;
  const int row = customers_table->currentRow();
  // Taken from the table now, while the row is still there; it names the customer in the title of
  // the kept change.
  const QString code = row >= 0 && customers_table->item(row, 1) ? customers_table->item(row, 1)->text() : QString();
  // A copy, because _load_customers resets current_customer_id.
  const qint64 customer_id = *current_customer_id;
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.customers"), {{QStringLiteral("number"), code}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      // The delete and its audit row are one unit of work.
      [&] { customer_service->delete_customer(customer_id, to_int(user.value(QStringLiteral("id")), 0)); },
      [this](const std::exception& error) { return translator.refusal(customer_views::error_text(error)); },
      [this] { _load_customers(); });
}

// ---------------------------------------------------------------- statement and points history

void CustomersPage::_build_dialogs() {
  statement_dialog =
      _history_window(QStringLiteral("customer.statement"), QStringLiteral("كشف الحساب"), _transactions_panel());
  points_dialog =
      _history_window(QStringLiteral("customer.points_history"), QStringLiteral("سجل النقاط"), _points_panel());
}

// Wraps a panel in a window that belongs to the page. It is created once and reused, so what it
// shows is whatever was filled in last.
QDialog* CustomersPage::_history_window(const QString& title_key, const QString& fallback, QFrame* panel) {
  auto* dialog = new QDialog(this);
  dialog->setWindowTitle(_text_or(title_key, fallback));
  dialog->resize(800, 500);
  dialog->setLayoutDirection(translator.direction());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(panel);
  return dialog;
}

// Shared by both histories. The column count comes from header_keys, and the new table is handed
// back through `table` so that the caller's member points to it.
QFrame* CustomersPage::_history_panel(const QString& title_key, const QStringList& header_keys, QTableWidget** table) {
  auto* frame = group_frame();
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* heading = page_title(tr_text(title_key));
  layout->addWidget(heading);
  *table = new QTableWidget(0, static_cast<int>(header_keys.size()));
  (*table)->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers;
  for (const QString& key : header_keys) headers << tr_text(key);
  (*table)->setHorizontalHeaderLabels(headers);
  (*table)->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  (*table)->setEditTriggers(QAbstractItemView::NoEditTriggers);
  (*table)->setTextElideMode(Qt::ElideNone);
  layout->addWidget(*table);
  return frame;
}

// These seven columns must match the order of the values written in _load_transactions.
QFrame* CustomersPage::_transactions_panel() {
  return _history_panel(QStringLiteral("customer.statement"),
                        {QStringLiteral("sales.date"), QStringLiteral("field.type"), QStringLiteral("field.reference"),
                         QStringLiteral("field.debit"), QStringLiteral("field.credit"), QStringLiteral("statement.balance"),
                         QStringLiteral("field.notes")},
                        &transactions_table);
}

// These six columns must match the order of the values written in _load_points.
QFrame* CustomersPage::_points_panel() {
  return _history_panel(QStringLiteral("customer.points_history"),
                        {QStringLiteral("points.date"), QStringLiteral("points.type"), QStringLiteral("points.points"),
                         QStringLiteral("points.balance"), QStringLiteral("points.reference"),
                         QStringLiteral("points.branch")},
                        &points_table);
}

// Fills the statement so that it ends at `balance`. Without one, the end is the sum of the rows:
// debits of 100 and credits of 30 give 70, and the start row then works back to 0. With 199 rows
// the first line is called the opening balance; with 200 it is called brought forward, since older
// rows may exist.
void CustomersPage::_load_transactions(const QVariantList& transactions, std::optional<double> balance) {
  double now = 0.0;
  if (balance) {
    now = *balance;
  } else {
    for (const QVariant& row : transactions)
      now += customer_views::strict_number(row.toMap().value(QStringLiteral("debit"))).value_or(0.0) -
             customer_views::strict_number(row.toMap().value(QStringLiteral("credit"))).value_or(0.0);
  }
  // The ledger holds at most the customer's latest 200 rows.
  const QList<customer_views::StatementRow> rows =
      customer_views::statement_rows(transactions, now, true, transactions.size() < 200, translator);
  // One more than the number of transactions, because statement_rows puts the starting balance in
  // front.
  transactions_table->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const customer_views::StatementRow& r = rows[row];
    // The starting row has a balance but no movement, so its debit and credit stay blank instead
    // of showing zeros.
    const bool opening = row == 0;
    _set_row(transactions_table, row,
             {ltr(r.date), r.type, ltr(r.reference), opening ? QString() : ltr(_fmt(r.debit, money_decimals)),
              opening ? QString() : ltr(_fmt(r.credit, money_decimals)), ltr(_fmt(r.balance, money_decimals)), r.notes});
  }
  transactions_table->resizeRowsToContents();
}

// Shows the points rows in the order the service gives them, with no starting row. Each balance is
// the one stored with the row and is not worked out here.
void CustomersPage::_load_points(const QVariantList& transactions) {
  points_table->setRowCount(static_cast<int>(transactions.size()));
  const QHash<QString, QString> labels = customer_views::points_type_labels(translator);
  for (int row = 0; row < transactions.size(); ++row) {
    const QVariantMap record = transactions[row].toMap();
    const QString type = text_or_empty(record.value(QStringLiteral("transaction_type")));
    // A type without a label is shown as stored. Points and balances are whole numbers, so
    // fractions are cut off.
    _set_row(points_table, row,
             {ltr(customer_views::local_stamp(record.value(QStringLiteral("transaction_date")))), labels.value(type, type),
              ltr(QString::number(customer_views::whole_or_zero(record.value(QStringLiteral("points"))))),
              ltr(QString::number(customer_views::whole_or_zero(record.value(QStringLiteral("balance_after"))))),
              ltr(reference_text(record).trimmed()),
              translator.seeded_name(text_or_empty(record.value(QStringLiteral("warehouse_name"))))});
  }
  points_table->resizeRowsToContents();
}

// Passes the customer's stored balance along with the rows, so the statement ends at the same
// figure as the customer list. An unreadable balance counts as 0, as it does in _fmt.
void CustomersPage::_show_statement_dialog() {
  _open_history(statement_dialog, [this](const Record& customer) {
    _load_transactions(customer.value(QStringLiteral("transactions")).toList(),
                       customer_views::strict_number(customer.value(QStringLiteral("balance"))).value_or(0.0));
  });
}

void CustomersPage::_show_points_dialog() {
  _open_history(points_dialog, [this](const Record& customer) {
    _load_points(customer.value(QStringLiteral("points_transactions")).toList());
  });
}

// Common path of both histories: require a picked customer, load the record afresh, fill the
// window and show it. `fill` runs before this method returns, so the callers' lambdas may capture
// the page.
void CustomersPage::_open_history(QDialog* window, const std::function<void(const Record&)>& fill) {
  if (!current_customer_id || *current_customer_id == 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("customer.select_first")));
    return;
  }
  // The window is reused, so it has to be filled before it opens; otherwise it would show the
  // customer viewed before.
  fill(customer_service->load_customer(*current_customer_id));
  prompter().exec_dialog(*window);
}

// ---------------------------------------------------------------- editor

CustomerDialog::CustomerDialog(std::shared_ptr<CustomerService> customer_service, const QVariantMap& customer_data,
                               const QVariantMap& user, const Translator& translator, QWidget* parent)
    : QDialog(parent),
      customer_service(std::move(customer_service)),
      customer_data(customer_data),
      user(user),
      translator(translator),
      current_customer_id(customer_data.value(QStringLiteral("id"))) {
  // The steps below depend on their order: _populate_data writes into the fields made by _build_ui
  // and picks an entry from the combo that _load_warehouses fills. A falsy current_customer_id
  // marks a new customer from here on.
  setWindowTitle(tr_text(QStringLiteral("customer.title")));
  resize(640, 680);
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_warehouses();
  _populate_data();
}

QString CustomerDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Creates the fields with neutral contents; the customer's own values arrive in _populate_data.
void CustomerDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);
  // The heading tells adding from editing by the same id test that _save_customer uses.
  heading = party_form::add_heading(
      layout,
      tr_text(loose::is_falsy(current_customer_id) ? QStringLiteral("customer.add") : QStringLiteral("customer.title")),
      this);

  code_input = party_form::code_input(this);
  name_input = party_form::input(QString(), this);
  warehouse_combo = new QComboBox(this);
  warehouse_combo->setObjectName(QStringLiteral("compactInput"));
  phone_input = party_form::input(QString(), this);
  tax_number_input = party_form::input(QString(), this);
  opening_balance_input = party_form::input(_fmt(0), this);
  credit_limit_input = party_form::input(_fmt(0), this);
  // Balance and points are shown as figures and not as inputs, so they cannot be typed over here.
  balance_label = party_form::boxed_figure(_fmt(0), this);
  points_label = party_form::boxed_figure(QStringLiteral("0"), this);
  is_active_check = party_form::active_check(tr_text(QStringLiteral("field.active")), this);

  auto* columns = new QHBoxLayout();
  columns->setSpacing(20);
  // Named for a right-to-left interface, where the first layout added stands on the right. In a
  // left-to-right language the same column appears on the left.
  auto* right_col = party_form::column();
  auto* left_col = party_form::column();
  const auto label = [this](const QString& text) { return party_form::field_label(text, this); };
  right_col->addRow(label(tr_text(QStringLiteral("customer.code"))), code_input);
  right_col->addRow(label(tr_text(QStringLiteral("customer.name"))), name_input);
  right_col->addRow(label(tr_text(QStringLiteral("customer.branch"))), warehouse_combo);
  right_col->addRow(label(tr_text(QStringLiteral("field.phone"))), phone_input);
  right_col->addRow(label(tr_text(QStringLiteral("field.tax_number"))), tax_number_input);
  left_col->addRow(label(tr_text(QStringLiteral("field.opening_balance"))), opening_balance_input);
  left_col->addRow(label(tr_text(QStringLiteral("field.credit_limit"))), credit_limit_input);
  left_col->addRow(label(tr_text(QStringLiteral("field.current_balance"))), balance_label);
  left_col->addRow(label(tr_text(QStringLiteral("customer.loyalty_points"))), points_label);
  // The blank label keeps the check box in line with the fields above it.
  left_col->addRow(label(QStringLiteral(" ")), is_active_check);
  columns->addLayout(right_col);
  columns->addLayout(left_col);
  layout->addLayout(columns);

  // Street and building, district and city, postal code and country: the
  // order of a Saudi national address.
  street_input = party_form::input(QString(), this);
  building_input = party_form::input(QString(), this);
  district_input = party_form::input(QString(), this);
  city_input = party_form::input(QString(), this);
  postal_input = party_form::input(QString(), this);
  country_input = party_form::input(QString(), this);
  auto* national = new QGridLayout();
  national->setHorizontalSpacing(12);
  national->setVerticalSpacing(12);
  QLabel* national_heading = label(tr_text(QStringLiteral("customer.national_address")));
  national_heading->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  // Spans all four columns of row 0, which is why the address fields below start at row 1.
  national->addWidget(national_heading, 0, 0, 1, 4);
  const std::pair<const char*, QLineEdit*> parts[] = {
      {"field.street", street_input}, {"field.building_number", building_input},
      {"field.district", district_input}, {"field.city", city_input},
      {"field.postal_code", postal_input}, {"field.country_code", country_input}};
  // Two label and field pairs per row. For i = 3, the city, the row is 1 + 3 / 2 = 2, with the
  // label in column 2 and the field in column 3.
  for (int i = 0; i < 6; ++i) {
    national->addWidget(label(tr_text(QString::fromLatin1(parts[i].first))), 1 + i / 2, (i % 2) * 2);
    national->addWidget(parts[i].second, 1 + i / 2, (i % 2) * 2 + 1);
  }
  // Columns 1 and 3 hold the fields and share the spare width; the label columns keep their
  // natural size.
  national->setColumnStretch(1, 1);
  national->setColumnStretch(3, 1);
  layout->addLayout(national);

  // The helper creates the widgets and stores them through the pointers given, so address_input
  // and notes_input are usable only after this call.
  party_form::add_address_and_notes(layout, &address_input, &notes_input, tr_text(QStringLiteral("field.address")),
                                    tr_text(QStringLiteral("field.notes")), this);
  party_form::add_save_and_close(layout, &save_button, &cancel_button, tr_text(QStringLiteral("customer.save_data")),
                                 tr_text(QStringLiteral("common.close")), this);
  // Must follow add_save_and_close, which sets both button pointers.
  connect(save_button, &QPushButton::clicked, this, &CustomerDialog::_save_customer);
  // reject is virtual, so this reaches CustomerDialog::reject and its question about an
  // unconfirmed save.
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// There is no blank entry, since a customer is saved with a warehouse. The names are translated
// for display, while the item data holds the id.
void CustomerDialog::_load_warehouses() {
  warehouse_combo->clear();
  for (const Record& warehouse : customer_service->list_warehouses())
    warehouse_combo->addItem(translator.seeded_name(warehouse.value(QStringLiteral("name")).toString()),
                             warehouse.value(QStringLiteral("id")));
}

// The same rule as on the page: a missing or zero default means warehouse 1.
qint64 CustomerDialog::_active_warehouse_id() const {
  const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  return id == 0 ? 1 : id;
}

// Selects the entry whose id equals `value`, compared as whole numbers so that 3 and "3" match. An
// unknown id selects the first entry, and an empty combo stays at -1.
void CustomerDialog::_set_combo_data(QComboBox* combo, const QVariant& value) {
  int index = -1;
  for (int i = 0; i < combo->count(); ++i) {
    // The two fallbacks differ on purpose: with the same one, an unreadable item and an unreadable
    // value would count as equal.
    if (to_int(combo->itemData(i), -1) == to_int(value, -2)) {
      index = i;
      break;
    }
  }
  combo->setCurrentIndex(index >= 0 ? index : (combo->count() > 0 ? 0 : -1));
}

// Copies the record into the fields. Names are shown as stored, not translated as in the list,
// because this text is what gets saved.
void CustomerDialog::_populate_data() {
  const QVariantMap& c = customer_data;
  code_input->setText(text_or_empty(c.value(QStringLiteral("code"))));
  name_input->setText(text_or_empty(c.value(QStringLiteral("name"))));
  const QVariant warehouse = c.value(QStringLiteral("warehouse_id"));
  // A record without a warehouse starts on the user's active one.
  _set_combo_data(warehouse_combo, loose::is_falsy(warehouse) ? QVariant(_active_warehouse_id()) : warehouse);
  phone_input->setText(text_or_empty(c.value(QStringLiteral("phone"))));
  tax_number_input->setText(text_or_empty(c.value(QStringLiteral("tax_number"))));
  address_input->setPlainText(text_or_empty(c.value(QStringLiteral("address"))));
  street_input->setText(text_or_empty(c.value(QStringLiteral("address_street"))));
  building_input->setText(text_or_empty(c.value(QStringLiteral("address_building"))));
  district_input->setText(text_or_empty(c.value(QStringLiteral("address_district"))));
  city_input->setText(text_or_empty(c.value(QStringLiteral("address_city"))));
  postal_input->setText(text_or_empty(c.value(QStringLiteral("address_postal"))));
  country_input->setText(text_or_empty(c.value(QStringLiteral("address_country"))));
  opening_balance_input->setText(_fmt(c.value(QStringLiteral("opening_balance"), 0)));
  credit_limit_input->setText(_fmt(c.value(QStringLiteral("credit_limit"), 0)));
  balance_label->setText(_fmt(c.value(QStringLiteral("balance"), 0)));
  // Kept as a number so that _collect_customer can send back the loaded figure instead of reading
  // it from the label.
  loaded_points_ = customer_views::whole_or_zero(c.value(QStringLiteral("loyalty_points_balance")));
  points_label->setText(QString::number(loaded_points_));
  // A record without the field counts as active. The flag may be a real boolean or a number, where
  // anything but 0 means active.
  const QVariant active = c.value(QStringLiteral("is_active"), true);
  is_active_check->setChecked(active.typeId() == QMetaType::Bool ? active.toBool() : to_double(active, 0.0) != 0.0);
  notes_input->setPlainText(text_or_empty(c.value(QStringLiteral("notes"))));
}

// The label key is translated and passed on so that a refusal can name the field. The opening
// balance may be negative; the credit limit may not.
double CustomerDialog::_amount_of(const QLineEdit* input, const QString& label_key, bool may_be_negative) const {
  // Junk is refused, not read as 0: a 0 would remove the opening entry.
  return require_figure(input->text(), tr_text(label_key), FigureRule{money_decimals, may_be_negative}, translator);
}

// Builds the record for the service from the fields. The current balance is left out, since the
// form only displays it.
QVariantMap CustomerDialog::_collect_customer() const {
  // Without a current entry, or with an entry that has no id, the active warehouse is used.
  QVariant warehouse = warehouse_combo->currentIndex() >= 0 ? warehouse_combo->currentData() : QVariant();
  if (loose::is_falsy(warehouse)) warehouse = _active_warehouse_id();
  return QVariantMap{
      {QStringLiteral("id"), loose::is_falsy(current_customer_id) ? QVariant() : current_customer_id},
      {QStringLiteral("code"), code_input->text()},
      {QStringLiteral("name"), name_input->text()},
      {QStringLiteral("warehouse_id"), to_int(warehouse, 1)},
      {QStringLiteral("loyalty_points_balance"), loaded_points_},
      {QStringLiteral("phone"), phone_input->text()},
      {QStringLiteral("tax_number"), tax_number_input->text()},
      {QStringLiteral("address"), address_input->toPlainText()},
      {QStringLiteral("opening_balance"), _amount_of(opening_balance_input, QStringLiteral("field.opening_balance"), true)},
      {QStringLiteral("credit_limit"), _amount_of(credit_limit_input, QStringLiteral("field.credit_limit"), false)},
      {QStringLiteral("is_active"), is_active_check->isChecked()},
      {QStringLiteral("notes"), notes_input->toPlainText()},
      {QStringLiteral("address_street"), street_input->text()},
      {QStringLiteral("address_building"), building_input->text()},
      {QStringLiteral("address_district"), district_input->text()},
      {QStringLiteral("address_city"), city_input->text()},
      {QStringLiteral("address_postal"), postal_input->text()},
      {QStringLiteral("address_country"), country_input->text()},
  };
}

// Edits go straight to the service, while a new customer goes through customer_save_ with a key.
// Each success closes the dialog with accept, which makes the page reload its list; a failure
// leaves it open.
void CustomerDialog::_save_customer() {
  try {
    // Collected inside the try, so an amount refused by _amount_of is reported below and the typed
    // text stays for correction.
    QVariantMap customer = _collect_customer();
    const qint64 acting = to_int(user.value(QStringLiteral("id")), 0);
    if (!loose::is_falsy(current_customer_id)) {
      customer_service->save_customer(acting, customer);  // an edit: no new document
    } else {
      // The form stays as it is, key and all, while its save is unconfirmed.
      const Record stored = customer_save_.save(customer, [&](const Record& keyed) {
        // A copy the service may change: the code is read from it after the call.
        Record sent = keyed;
        // The items of a braced list are evaluated from left to right, so the save runs before the
        // code is read from `sent`. Keep this order.
        return Record{{QStringLiteral("id"), customer_service->save_customer(acting, sent)},
                      {QStringLiteral("code"), sent.value(QStringLiteral("code"))}};
      });
      // Read back from the stored customer, so the box names the code that was really saved even
      // if the field was left empty.
      const QString code = customer_service->load_customer(stored_whole(stored.value(QStringLiteral("id"))))
                               .value(QStringLiteral("code"))
                               .toString();
      prompter().information(this, tr_text(QStringLiteral("message.saved")),
                             tr_text(QStringLiteral("customer.saved_code"), {{QStringLiteral("code"), code}}));
      accept();
      // Skips the plain message below, which belongs to edits.
      return;
    }
  } catch (const std::exception& error) {
    customer_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                                translator.refusal(customer_views::error_text(error)));
    // Returns without accept, so the form stays open and the save can be tried again.
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("customer.saved")));
  accept();
}

// Reached from the close button, and by Qt from Escape and the title bar. Staying leaves the form
// and its key in place for another try.
void CustomerDialog::reject() {
  if (customer_save_.may_leave(this, translator)) QDialog::reject();
}

// Uses the page's formatting, so the editor and the list show the same amount alike.
QString CustomerDialog::_fmt(const QVariant& value) const { return CustomersPage::_fmt(value, money_decimals); }

}  // namespace tarnu

TARNU_REGISTER_PAGE("customers", [](tarnu::MainWindow& w) -> QWidget* {
  // Without the service no page is made, and the caller gets a null pointer.
  if (!w.customer_service) return nullptr;
  // Created without a parent, so the window that receives the page has to take it over.
  return new tarnu::CustomersPage(w.customer_service, w.user);
})
