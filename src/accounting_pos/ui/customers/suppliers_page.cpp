/*
 * Lists suppliers in a searchable table and opens the dialogs that add, edit, delete and show the
 * statement of one. The page, the edit form and the statement all reach stored data through the
 * supplier service or a record loaded from it. The table's hidden first column carries each
 * supplier's id; selecting a row copies it into current_supplier_id, which the edit, delete and
 * statement actions work on. An accepted edit form makes the page load its list again. New
 * suppliers are saved through a keyed save, so an unconfirmed one can be repeated from the same
 * form, while edits go straight to the service.
 */
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/customers/party_form.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

namespace {

using purchase_screens::fmt;
using purchase_screens::money;

using purchase_screens::text_of;

// Fills one row from column 0 on, so the table must already have that row and as many columns as
// there are values. The table owns the items, and setItem deletes the one it replaces, so a reload
// leaves no old cells behind.
void set_centred_row(QTableWidget* table, int row, const QStringList& values) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(values[c]);
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, c, item);
  }
}

const QString kPickFirst = QStringLiteral("الرجاء اختيار مورد من الجدول أولاً");
const QString kNoDeleteRight = QStringLiteral("ليست لديك صلاحية حذف الموردين");

}  // namespace

// ---------------------------------------------------------------- page

SuppliersPage::SuppliersPage(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& user,
                             QWidget* parent)
    : QWidget(parent),
      supplier_service(std::move(supplier_service)),
      user(user),
      translator(device_language()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The widgets come first: _load_suppliers reads search_input and writes to suppliers_table, and
  // both are null until _build_ui has run.
  _build_ui();
  _load_suppliers();
}

QString SuppliersPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void SuppliersPage::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  // The panel also hands its buttons back through action_buttons. Each action calls a method
  // without arguments, and those that need a supplier look at current_supplier_id when they run,
  // not when the button is built.
  QFrame* panel = purchase_screens::action_panel(
      this, tr_text(QStringLiteral("supplier.title")),
      {{tr_text(QStringLiteral("action.add")), QStyle::SP_FileIcon, [this] { _new_supplier(); }},
       {QStringLiteral("تعديل البيانات"), QStyle::SP_FileDialogDetailedView, [this] { _edit_supplier(); }},
       {tr_text(QStringLiteral("action.delete")), QStyle::SP_DialogCancelButton, [this] { _delete_supplier(); }},
       {QStringLiteral("تحديث الجدول"), QStyle::SP_BrowserReload, [this] { _reload_current(); }},
       {QStringLiteral("كشف الحساب"), QStyle::SP_FileDialogDetailedView, [this] { _show_statement(); }}},
      190, QMargins(8, 8, 8, 8), 8, &action_buttons, QStringLiteral("text-align: center; padding-right: 15px;"));
  root->addWidget(panel);

  auto* content = new QWidget();
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(8);
  auto* header = group_frame();
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(10, 8, 10, 8);
  auto* title = page_title(QStringLiteral("قائمة الموردين بالشركة"));
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("supplier.search")));
  // Keeps the whole placeholder readable in whichever language is shown: a text 160 px wide gives
  // a field at least 200 px wide, the extra 40 px leaving room for the frame and margins.
  search_input->setMinimumWidth(search_input->fontMetrics().horizontalAdvance(search_input->placeholderText()) + 40);
  auto* search_button = new QPushButton(tr_text(QStringLiteral("common.search")));
  search_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(search_input, &QLineEdit::returnPressed, this, &SuppliersPage::_load_suppliers);
  connect(search_button, &QPushButton::clicked, this, &SuppliersPage::_load_suppliers);
  bar->addWidget(title);
  bar->addStretch();
  bar->addWidget(search_input);
  bar->addWidget(search_button);
  content_layout->addWidget(header);

  auto* table_panel = group_frame();
  auto* table_layout = new QVBoxLayout(table_panel);
  table_layout->setContentsMargins(8, 8, 8, 8);
  suppliers_table = new QTableWidget(0, 5);
  suppliers_table->setObjectName(QStringLiteral("classicDataTable"));
  suppliers_table->setHorizontalHeaderLabels(
      {QStringLiteral("id"), tr_text(QStringLiteral("field.code")), tr_text(QStringLiteral("field.name")),
       tr_text(QStringLiteral("field.phone")), tr_text(QStringLiteral("field.current_balance"))});
  // Hidden from the user but not removed: cell_id reads the supplier's id from this column, so it
  // must stay column 0 and be filled in each row.
  suppliers_table->setColumnHidden(0, true);
  suppliers_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  suppliers_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(suppliers_table, &QTableWidget::itemSelectionChanged, this, &SuppliersPage::_selected_supplier_changed);
  // The first click of a double click has already made the row current, so _edit_supplier opens
  // the supplier under the mouse.
  connect(suppliers_table, &QTableWidget::itemDoubleClicked, this, [this] { _edit_supplier(); });
  table_layout->addWidget(suppliers_table);
  content_layout->addWidget(table_panel, 1);
  root->addWidget(content, 1);
}

// Runs the search with the text now in the field and rebuilds the table in place. The selection
// does not stay on the former supplier: afterwards the first row is current, or no supplier at all
// when nothing was found.
void SuppliersPage::_load_suppliers() {
  const Records rows = supplier_service->list_suppliers(search_input->text());
  suppliers_table->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const Record& s = rows[row];
    set_centred_row(suppliers_table, row,
                    {text_of(s.value(QStringLiteral("id"))), text_of(s.value(QStringLiteral("code"))),
                     text_of(s.value(QStringLiteral("name"))),
                     customer_views::left_to_right(text_of(s.value(QStringLiteral("phone")))),
                     customer_views::left_to_right(money(s.value(QStringLiteral("balance"), 0), money_decimals))});
  }
  if (rows.isEmpty()) {
    // With no rows left, an id kept from the former list would let edit, delete or statement act
    // on a supplier who is no longer shown.
    current_supplier_id.reset();
    return;
  }
  // Column 1 is the first visible one; column 0 is hidden.
  suppliers_table->setCurrentCell(0, 1);
  // Set here as well as in the selection handler: if the first row was already selected before the
  // reload, the selection does not change and no signal comes, yet the row may now hold another
  // supplier.
  current_supplier_id = cell_id(suppliers_table->item(0, 0));
}

// Keeps current_supplier_id in step with the table's current row, and clears it when there is
// none.
void SuppliersPage::_selected_supplier_changed() {
  const int row = suppliers_table->currentRow();
  // currentRow is -1 when no cell is current, and a row that has just been added has no item yet;
  // both end up as a null item and thus as no supplier.
  const QTableWidgetItem* item = row < 0 ? nullptr : suppliers_table->item(row, 0);
  if (!item) {
    current_supplier_id.reset();
    return;
  }
  current_supplier_id = cell_id(item);
}

void SuppliersPage::_new_supplier() {
  // The template stands in for a stored record. Its id decides whether the dialog treats the form
  // as a new supplier, so it is passed on unchanged.
  SupplierDialog dialog(supplier_service, supplier_service->new_supplier_template(), user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_suppliers();
}

void SuppliersPage::_edit_supplier() {
  if (!current_supplier_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(kPickFirst));
    return;
  }
  // The record is loaded afresh because the table holds only five columns as display text, while
  // the form also needs the tax number, address, credit limit, notes and the active mark.
  SupplierDialog dialog(supplier_service, supplier_service->load_supplier(*current_supplier_id), user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_suppliers();
}

// Clears the search before loading, so the full list comes back and not the last search result.
void SuppliersPage::_reload_current() {
  search_input->clear();
  _load_suppliers();
}

// Checks the permission first, then the selection, then asks; the service is called only after all
// three have passed. Without a selected supplier it returns without a message, unlike edit and
// statement.
void SuppliersPage::_delete_supplier() {
  if (!has_permission(user, QStringLiteral("suppliers.delete"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(kNoDeleteRight));
    return;
  }
  if (!current_supplier_id) return;
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("supplier.delete_confirm"))))
    return;
  const int row = suppliers_table->currentRow();
  // Only names the supplier in the texts about the deletion. It is empty when the row or its code
  // cell is missing, and trimmed() below then drops the blank that the missing number may leave at
  // an end.
  const QString code = row >= 0 && suppliers_table->item(row, 1) ? suppliers_table->item(row, 1)->text() : QString();
  // Copied out of the optional, which a change of selection or a reload can reset or point to
  // another supplier; the deletion must keep to the one the user was asked about.
  const qint64 supplier_id = *current_supplier_id;
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.suppliers"), {{QStringLiteral("number"), code}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      // The deletion and its audit row are one unit of work.
      [&] { supplier_service->delete_supplier(supplier_id, to_int(user.value(QStringLiteral("id")), 0)); },
      [this](const std::exception& error) { return translator.refusal(customer_views::error_text(error)); },
      [this] { _load_suppliers(); });
}

// Loads the supplier anew so that the statement's name, balance and transactions come from one and
// the same record.
void SuppliersPage::_show_statement() {
  if (!current_supplier_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(kPickFirst));
    return;
  }
  const Record supplier = supplier_service->load_supplier(*current_supplier_id);
  SupplierStatementDialog dialog(supplier, translator, this);
  prompter().exec_dialog(dialog);
}

// ---------------------------------------------------------------- form

SupplierDialog::SupplierDialog(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& supplier_data,
                               const QVariantMap& user, const Translator& translator, QWidget* parent)
    : QDialog(parent),
      supplier_service(std::move(supplier_service)),
      supplier_data(supplier_data),
      user(user),
      translator(translator),
      current_supplier_id(supplier_data.value(QStringLiteral("id"))) {
  setWindowTitle(tr_text(QStringLiteral("supplier.title")));
  resize(600, 520);  // where it opens; the user may resize it
  setLayoutDirection(translator.direction());
  // The fields must exist before _populate_data writes to them. The member translator and
  // current_supplier_id are set in the initialiser list because _build_ui already uses both.
  _build_ui();
  _populate_data();
}

QString SupplierDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void SupplierDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(16);
  // A null, zero or otherwise falsy id means a supplier not stored yet and gives the heading for
  // adding; _save_supplier makes the same test to choose its way of saving.
  heading = party_form::add_heading(root,
                                    loose::is_falsy(current_supplier_id) ? QStringLiteral("إضافة مورد جديد")
                                                                         : tr_text(QStringLiteral("supplier.title")),
                                    this);

  code_input = party_form::code_input(this);
  name_input = party_form::input(QString(), this);
  phone_input = party_form::input(QString(), this);
  tax_number_input = party_form::input(QString(), this);
  // The zeros here and in the next two lines are starting texts that _populate_data overwrites.
  // For the boxed balance the text also counts at once, since its minimum height is measured when
  // it is created.
  opening_balance_input = party_form::input(money(0, money_decimals), this);
  credit_limit_input = party_form::input(money(0, money_decimals), this);
  balance_label = party_form::boxed_figure(money(0, money_decimals), this);
  is_active_check = party_form::active_check(tr_text(QStringLiteral("field.active")), this);

  auto* fields = new QHBoxLayout();
  fields->setSpacing(20);
  // Builds one column of label and field pairs, shown in the order of the list. The form has no
  // parent yet; addLayout takes it over.
  auto column = [this](const QList<QPair<QString, QWidget*>>& rows) {
    QFormLayout* form = party_form::column();
    for (const auto& [label, field] : rows) form->addRow(party_form::field_label(label, this), field);
    return form;
  };
  fields->addLayout(column({{tr_text(QStringLiteral("supplier.code")), code_input},
                            {tr_text(QStringLiteral("supplier.name")), name_input},
                            {tr_text(QStringLiteral("field.phone")), phone_input},
                            {tr_text(QStringLiteral("field.tax_number")), tax_number_input}}));
  fields->addLayout(column({{tr_text(QStringLiteral("field.opening_balance")), opening_balance_input},
                            {tr_text(QStringLiteral("field.credit_limit")), credit_limit_input},
                            {tr_text(QStringLiteral("field.current_balance")), balance_label},
                            {QStringLiteral(" "), is_active_check}}));
  root->addLayout(fields);

  party_form::add_address_and_notes(root, &address_input, &notes_input, tr_text(QStringLiteral("field.address")),
                                    tr_text(QStringLiteral("field.notes")), this);
  party_form::add_save_and_close(root, &save_button, &close_button, QStringLiteral("حفظ البيانات"),
                                 tr_text(QStringLiteral("common.close")), this);
  connect(save_button, &QPushButton::clicked, this, &SupplierDialog::_save_supplier);
  // reject is virtual, so the button runs SupplierDialog::reject and its question about an
  // unconfirmed save, as the Escape key does.
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Copies supplier_data into the fields. Missing money values are shown as zero with the currency's
// decimals, and missing texts do not stop the form from opening.
void SupplierDialog::_populate_data() {
  const QVariantMap& s = supplier_data;
  code_input->setText(text_of(s.value(QStringLiteral("code"))));
  name_input->setText(text_of(s.value(QStringLiteral("name"))));
  phone_input->setText(text_of(s.value(QStringLiteral("phone"))));
  tax_number_input->setText(text_of(s.value(QStringLiteral("tax_number"))));
  address_input->setPlainText(text_of(s.value(QStringLiteral("address"))));
  opening_balance_input->setText(money(s.value(QStringLiteral("opening_balance"), 0), money_decimals));
  credit_limit_input->setText(money(s.value(QStringLiteral("credit_limit"), 0), money_decimals));
  balance_label->setText(money(s.value(QStringLiteral("balance"), 0), money_decimals));
  // A record without the key counts as active, so a template need not name it. With the key
  // present its value decides: 1 ticks the box, 0 or null clears it.
  is_active_check->setChecked(!s.contains(QStringLiteral("is_active")) ||
                              !loose::is_falsy(s.value(QStringLiteral("is_active"))));
  notes_input->setPlainText(text_of(s.value(QStringLiteral("notes"))));
}

// Turns the form back into a record under the keys _populate_data read. The id is passed through
// untouched, and the boxed balance is left out because it is shown, not entered. It throws when a
// figure is refused, so callers must be ready to catch.
QVariantMap SupplierDialog::_collect_supplier() const {
  return {
      {QStringLiteral("id"), current_supplier_id},
      {QStringLiteral("code"), code_input->text()},
      {QStringLiteral("name"), name_input->text()},
      {QStringLiteral("phone"), phone_input->text()},
      {QStringLiteral("tax_number"), tax_number_input->text()},
      {QStringLiteral("address"), address_input->toPlainText()},
      // A figure that does not read is refused, never saved as 0: a 0 would
      // remove the opening payable from the journal.
      {QStringLiteral("opening_balance"),
       require_figure(opening_balance_input->text(), tr_text(QStringLiteral("field.opening_balance")),
                      FigureRule{money_decimals, true}, translator)},
      {QStringLiteral("credit_limit"), require_figure(credit_limit_input->text(), tr_text(QStringLiteral("field.credit_limit")),
                                                      FigureRule{money_decimals}, translator)},
      {QStringLiteral("is_active"), is_active_check->isChecked()},
      {QStringLiteral("notes"), notes_input->toPlainText()},
  };
}

// Saves and closes the dialog, or tells what failed and leaves it open with the typed values. An
// edit and a new supplier take separate ways, which differ in the key and in the closing message.
void SupplierDialog::_save_supplier() {
  try {
    // Inside the try because a figure that cannot be read throws here, before anything has been
    // sent to the service.
    QVariantMap supplier = _collect_supplier();
    const qint64 acting = to_int(user.value(QStringLiteral("id")), 0);
    // An existing id makes a repeated save write to the same supplier again, so it needs no key. A
    // new supplier has no id to recognise it by, and a second plain save could store it twice.
    if (!loose::is_falsy(current_supplier_id)) {
      supplier_service->save_supplier(acting, supplier);  // an edit: no new document
    } else {
      // The form stays as it is, key and all, while its save is unconfirmed.
      const Record stored = supplier_save_.save(supplier, [&](const Record& keyed) {
        // The record handed in is const, so the service gets a copy of its own. It must be this
        // keyed record and not the outer supplier, or the key would be lost. The new id goes back
        // in a small record, from which the code is looked up below.
        Record sent = keyed;
        return Record{{QStringLiteral("id"), supplier_service->save_supplier(acting, sent)}};
      });
      // Told by the code it is stored under, which a kept save may have given it.
      const QString code = supplier_service->load_supplier(stored_whole(stored.value(QStringLiteral("id"))))
                               .value(QStringLiteral("code"))
                               .toString();
      prompter().information(this, tr_text(QStringLiteral("message.saved")),
                             tr_text(QStringLiteral("supplier.saved_code"), {{QStringLiteral("code"), code}}));
      accept();
      return;
    }
  } catch (const std::exception& error) {
    // Failures of both ways end here, those of an edit too. Returning without accept keeps the
    // form open, so the user can correct it or save again.
    supplier_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                                translator.refusal(customer_views::error_text(error)));
    return;
  }
  // Reached by edits only, since a new supplier has returned above with a message that names its
  // code.
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("supplier.saved")));
  accept();
}

// Closes only when supplier_save_ allows it; otherwise the dialog stays open and the pending save
// keeps its form.
void SupplierDialog::reject() {
  if (supplier_save_.may_leave(this, translator)) QDialog::reject();
}

// ---------------------------------------------------------------- statement

SupplierStatementDialog::SupplierStatementDialog(const QString& supplier_name, const QVariantList& transactions,
                                                 const Translator& translator, QWidget* parent)
    : QDialog(parent), translator(translator) {
  // Without the supplier's balance the rows start from nothing.
  double balance = 0.0;
  // Sums credit minus debit to get the closing balance: credits of 500 and 200 with a debit of 300
  // give 400, owed to the supplier. A missing or unreadable amount counts as 0.
  for (const QVariant& row : transactions)
    balance += customer_views::strict_number(row.toMap().value(QStringLiteral("credit"))).value_or(0.0) -
               customer_views::strict_number(row.toMap().value(QStringLiteral("debit"))).value_or(0.0);
  _build_ui(supplier_name, transactions, balance);
}

SupplierStatementDialog::SupplierStatementDialog(const QVariantMap& supplier, const Translator& translator,
                                                 QWidget* parent)
    : QDialog(parent), translator(translator) {
  // Takes the stored balance as the closing figure instead of summing the rows, since the rows may
  // be only the latest part of the ledger. An unreadable balance becomes 0.
  _build_ui(text_of(supplier.value(QStringLiteral("name"))), supplier.value(QStringLiteral("transactions")).toList(),
            customer_views::strict_number(supplier.value(QStringLiteral("balance"))).value_or(0.0));
}

// Both constructors end here with a closing balance, and customer_views::statement_rows works out
// the rows to show. It is also told whether the list is below the limit: 199 transactions count as
// the whole ledger, while 200 may mean that older ones were left out.
void SupplierStatementDialog::_build_ui(const QString& supplier_name, const QVariantList& transactions,
                                        double balance) {
  setWindowTitle(QStringLiteral("كشف حساب المورد \u2014 ") + supplier_name);
  resize(800, 500);
  setLayoutDirection(translator.direction());
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(15, 15, 15, 15);
  root->setSpacing(12);
  auto* title = page_title(QStringLiteral("كشف الحساب للمورد: ") + supplier_name);
  title->setAlignment(Qt::AlignCenter);
  root->addWidget(title);
  // The supplier's ledger holds at most its latest 200 rows.
  const QList<customer_views::StatementRow> rows =
      customer_views::statement_rows(transactions, balance, false, transactions.size() < 200, translator);
  // Sized from the prepared rows and not from transactions, because the opening row is added to
  // them. The 7 must match the header keys below and the values given to set_centred_row.
  table = new QTableWidget(static_cast<int>(rows.size()), 7);
  table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers;
  for (const char* key :
       {"sales.date", "field.type", "field.reference", "field.debit", "field.credit", "statement.balance", "field.notes"})
    headers << tr_text(QString::fromLatin1(key));
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Dates and numbers are read whole; the other columns share the rest.
  for (int column : {0, 2}) table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int row = 0; row < rows.size(); ++row) {
    const customer_views::StatementRow& r = rows[row];
    // The first prepared row is the opening one: it carries a balance but no movement, so its
    // debit and credit cells stay blank instead of showing a zero.
    const bool opening = row == 0;
    set_centred_row(table, row,
                    {customer_views::left_to_right(r.date), r.type, customer_views::left_to_right(r.reference),
                     opening ? QString() : money(r.debit, money_decimals),
                     opening ? QString() : money(r.credit, money_decimals),
                     customer_views::left_to_right(money(r.balance, money_decimals)), r.notes});
  }
  root->addWidget(table, 1);
  auto* close = new QPushButton(tr_text(QStringLiteral("common.close")));
  close->setObjectName(QStringLiteral("posSecondaryButton"));
  // The statement changes nothing, so closing it with reject loses nothing, and _show_statement
  // does not look at the result.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  root->addWidget(close, 0, Qt::AlignCenter);
}

}  // namespace tarnu

// Makes the page available under the name "suppliers". Without a supplier service no page is
// created, because the constructor loads the list at once and would call through a null pointer.
TARNU_REGISTER_PAGE("suppliers", [](tarnu::MainWindow& w) -> QWidget* {
  if (!w.supplier_service) return nullptr;
  return new tarnu::SuppliersPage(w.supplier_service, w.user);
})
