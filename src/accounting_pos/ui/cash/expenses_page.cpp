/*
 * Lets a user record expenses in a dialog, and lists, searches, pays, deletes and prints them on a
 * page. The dialog reads its typed figures, hands one record to the expense service under a save
 * key, and closes as accepted, which makes the page list again. The page's table is the working
 * copy for what follows: pay and delete take the id from its hidden first column, and both print
 * layouts are built from its cells, not from a new query. Column positions are therefore shared
 * knowledge between the loader, the actions and the printing code. Saves and payments go through
 * keyed helpers, so that a repeat after a lost answer carries the same key.
 */
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/widgets/amount_text.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Where a listed expense's total cell keeps the stored figure it shows.
constexpr int kTotalRole = Qt::UserRole + 1;

}  // namespace

// ---------------------------------------------------------------- add-expense dialog

AddExpenseDialog::AddExpenseDialog(std::shared_ptr<ExpenseService> expense_service,
                                   std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                                   const Translator& translator, QWidget* parent)
    : QDialog(parent),
      expense_service(std::move(expense_service)),
      cashier_service(std::move(cashier_service)),
      user(user),
      translator(translator) {
  setWindowTitle(tr_text(QStringLiteral("expense.title")));
  setLayoutDirection(translator.direction());
  // _build_ui creates category_combo, which _load_categories reads and fills, so the two calls
  // cannot change places.
  _build_ui();
  _load_categories();
  resize(450, 500);
}

QString AddExpenseDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Builds the form from top to bottom and connects its signals. Every input that another method
// reads is kept in a member; the title, the line and the buttons are locals owned by the dialog
// through their parent.
void AddExpenseDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  auto* title = page_title(tr_text(QStringLiteral("expense.title")), this);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* form = new QFormLayout();
  form->setContentsMargins(0, 10, 0, 10);
  form->setSpacing(10);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const auto input = [this](const QString& text = QString()) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QStringLiteral("compactInput"));
    return edit;
  };
  const auto label = [this](const QString& key) {
    auto* l = new QLabel(tr_text(key), this);
    l->setObjectName(QStringLiteral("fieldLabel"));
    return l;
  };
  // The number is asked for as the dialog opens and cannot be edited. It goes into the record on
  // save, but the message afterwards shows the number in the service's answer, not this field.
  expense_no_input = input(expense_service->next_expense_no());
  expense_no_input->setReadOnly(true);
  category_combo = new QComboBox(this);
  category_combo->setObjectName(QStringLiteral("compactInput"));
  category_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  new_category_input = input();
  new_category_input->setPlaceholderText(QStringLiteral("تصنيف جديد..."));
  auto* add_button = new QPushButton(QStringLiteral("+"), this);
  add_button->setObjectName(QStringLiteral("inlineActionButton"));
  add_button->setFixedSize(30, 30);
  // The fixed square leaves no room for the style's padding around the "+".
  add_button->setStyleSheet(QStringLiteral("padding: 0px;"));
  // A new category goes straight to the service when it is added, without waiting for the expense
  // to be saved. Closing the dialog afterwards does not take it back.
  connect(add_button, &QPushButton::clicked, this, &AddExpenseDialog::_add_category);
  // The field is there to name a new category: its Enter adds it, as "+" does.
  connect(new_category_input, &QLineEdit::returnPressed, this, &AddExpenseDialog::_add_category);
  auto* category_row = new QHBoxLayout();
  category_row->setSpacing(6);
  category_row->addWidget(category_combo, 2);
  category_row->addWidget(new_category_input, 2);
  category_row->addWidget(add_button);
  payee_input = input();
  amount_input = input(money_text(0.0, money_decimals));
  amount_input->setAlignment(Qt::AlignCenter);
  tax_input = input(money_text(0.0, money_decimals));
  tax_input->setAlignment(Qt::AlignCenter);
  // Connected after both fields hold their starting text, so the slot does not run while
  // total_label is still unset. The label gets its own zero just below.
  connect(amount_input, &QLineEdit::textChanged, this, &AddExpenseDialog::_recalculate_total);
  connect(tax_input, &QLineEdit::textChanged, this, &AddExpenseDialog::_recalculate_total);
  total_label = new QLabel(money_text(0.0, money_decimals), this);
  total_label->setObjectName(QStringLiteral("summaryValueLabel"));
  total_label->setAlignment(Qt::AlignCenter);
  payment_method = new QComboBox(this);
  payment_method->setObjectName(QStringLiteral("compactInput"));
  // The caption is translated, while the item's data is the fixed word that _save_expense stores.
  // Changing the interface language thus changes what is shown and not what is recorded; the words
  // must stay as they are to match expenses already stored.
  for (const auto& [key, word] : {std::pair{"payment.cash", "نقد"}, std::pair{"payment.card", "شبكة"},
                                  std::pair{"payment.bank_transfer", "تحويل بنكي"}, std::pair{"payment.credit", "آجل"}})
    payment_method->addItem(tr_text(QString::fromLatin1(key)), QString::fromUtf8(word));
  notes_input = new QTextEdit(this);
  notes_input->setObjectName(QStringLiteral("compactTextEdit"));
  notes_input->setFixedHeight(60);

  form->addRow(label(QStringLiteral("expense.no")), expense_no_input);
  form->addRow(label(QStringLiteral("expense.category")), category_row);
  form->addRow(label(QStringLiteral("expense.payee")), payee_input);
  form->addRow(label(QStringLiteral("expense.amount")), amount_input);
  form->addRow(label(QStringLiteral("pos.tax")), tax_input);
  form->addRow(label(QStringLiteral("expense.total")), total_label);
  form->addRow(label(QStringLiteral("sales.payment_method")), payment_method);
  form->addRow(label(QStringLiteral("field.notes")), notes_input);
  layout->addLayout(form);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto* save = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), tr_text(QStringLiteral("expense.save")),
                               this);
  save->setObjectName(QStringLiteral("posFinishButton"));
  auto* close = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                tr_text(QStringLiteral("common.close")), this);
  close->setObjectName(QStringLiteral("posDangerButton"));
  connect(save, &QPushButton::clicked, this, &AddExpenseDialog::_save_expense);
  // QDialog::reject is virtual, so this connection reaches the override in this class, and the
  // Close button asks the same question as Esc.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(save);
  buttons->addWidget(close);
  layout->addLayout(buttons);
}

// Refills the combo from the service and puts the earlier choice back by id, since positions may
// shift when a category is added. On the first call the combo is empty, the remembered data is
// invalid, and the restoring step is skipped.
void AddExpenseDialog::_load_categories() {
  const QVariant remembered = category_combo->currentData();
  category_combo->clear();
  for (const Record& category : expense_service->list_categories())
    category_combo->addItem(category.value(QStringLiteral("name")).toString(), category.value(QStringLiteral("id")));
  // findData gives -1 when the remembered category is no longer listed; max turns that into 0, so
  // the first entry is chosen instead of none.
  if (remembered.isValid() && stored_whole(remembered) != 0)
    category_combo->setCurrentIndex(std::max(0, category_combo->findData(remembered)));
}

// Stores the typed category, refills the combo and selects the new entry. Blank text returns
// without a message, so pressing Enter or "+" on an empty field does nothing. When the service
// refuses, the typed name stays in the field to be corrected.
void AddExpenseDialog::_add_category() {
  if (new_category_input->text().trimmed().isEmpty()) return;
  qint64 id = 0;
  try {
    id = expense_service->add_category(to_int(user.value(QStringLiteral("id")), 0),
                                       new_category_input->text());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")),
                       translator.refusal(error_text(error)));
    return;
  }
  new_category_input->clear();
  _load_categories();
  // _load_categories has just put the earlier choice back, so the new category must be selected
  // after it, not before.
  category_combo->setCurrentIndex(std::max(0, category_combo->findData(id)));
}

// Runs on each change of either field and shows their sum, for example 100 and 15 give 115,
// written with money_decimals places. It reads both fields with the same call as _save_expense, so
// the dash appears for the same input that a save would refuse.
void AddExpenseDialog::_recalculate_total() {
  const TypedFigure amount =
      read_amount_field(amount_input->text(), translator, QStringLiteral("expense.amount"), money_decimals);
  const TypedFigure tax = read_amount_field(tax_input->text(), translator, QStringLiteral("pos.tax"), money_decimals);
  if (!amount || !tax) {
    // A figure that will be refused adds up to no total.
    total_label->setText(QStringLiteral("—"));
    return;
  }
  total_label->setText(money_text(*amount + *tax, money_decimals));
}

// Checks the figures, stores the expense once and then closes. The steps are ordered so that a
// refusal or a failure leaves the dialog open with everything typed, while a stored expense can
// only go on to the closing message.
void AddExpenseDialog::_save_expense() {
  if (saved) {
    // Already stored: only the closing steps may remain.
    _finish_saved();
    return;
  }
  const QString failed = tr_text(QStringLiteral("message.save_failed"));
  const TypedFigure amount =
      read_amount_field(amount_input->text(), translator, QStringLiteral("expense.amount"), money_decimals);
  const TypedFigure tax = read_amount_field(tax_input->text(), translator, QStringLiteral("pos.tax"), money_decimals);
  if (!amount || !tax) {
    // One refusal is shown at a time: the amount's if the amount is bad, otherwise the tax's. With
    // both wrong, the tax is reported on the next attempt.
    prompter().warning(this, failed, amount ? tax.refusal : amount.refusal);
    return;
  }
  // The total on screen is not sent, only amount and tax. An empty combo gives a null category. A
  // user without a default_warehouse_id entry records the expense under warehouse 1; an entry that
  // is present is passed on as it is.
  Record expense{{"expense_no", expense_no_input->text().trimmed()},
                 {"category_id", category_combo->count() ? category_combo->currentData() : QVariant()},
                 {"payee", payee_input->text()},
                 {"amount", *amount},
                 {"tax", *tax},
                 {"payment_method", payment_method->currentData().toString()},
                 {"notes", notes_input->toPlainText()},
                 {"warehouse_id", user.contains(QStringLiteral("default_warehouse_id"))
                                      ? user.value(QStringLiteral("default_warehouse_id"))
                                      : QVariant(1)}};
  // The drawer step is the service's, with the stored figure, in the same
  // unit of work as the expense.
  std::optional<qint64> drawer_user;
  // Without a cashier service, or with an empty user, drawer_user stays unset and the service is
  // told of no drawer.
  if (cashier_service && !user.isEmpty()) drawer_user = to_int(user.value(QStringLiteral("id")), 0);
  Record ref;
  try {
    // The service must be given keyed, the record handed to the callback, and not expense: the key
    // travels in it, and without the key a repeated save could not be matched to the first.
    ref = keyed_save.save(expense, [&](const Record& keyed) {
      return expense_service->create_expense(to_int(user.value(QStringLiteral("id")), 0), keyed, drawer_user);
    });
  } catch (const std::exception& error) {
    // The form and its key stay: saving again finishes an unconfirmed save.
    keyed_save.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                            translator.refusal(error_text(error)));
    return;
  }
  // Set before any message box opens. From here on another press of Save takes the early return at
  // the top and cannot create a second expense.
  saved = ref;
  // The expense is stored even when its cash movement is not, so this is an extra warning before
  // the usual message and not a failure. An answer that lacks cash_recorded counts as recorded and
  // gives no warning.
  if (!ref.value(QStringLiteral("cash_recorded"), true).toBool())
    prompter().warning(this, tr_text(QStringLiteral("cashier.title")),
                       tr_text(QStringLiteral("pos.cashier_not_recorded")).trimmed());
  _finish_saved();
}

// Close, Esc and the window's own close button arrive here, and the dialog stays open if may_leave
// says no. A successful save leaves through accept and does not pass this check.
void AddExpenseDialog::reject() {
  if (keyed_save.may_leave(this, translator)) QDialog::reject();
}

// Reads saved without testing it, so callers must have set it first. accept ends the dialog with
// the result that makes the page list its expenses again.
void AddExpenseDialog::_finish_saved() {
  prompter().information(this, tr_text(QStringLiteral("message.saved")),
                         tr_text(QStringLiteral("expense.saved"), {{"number", saved->value("expense_no").toString()}}));
  accept();
}

// ---------------------------------------------------------------- page

ExpensesPage::ExpensesPage(std::shared_ptr<ExpenseService> expense_service,
                           std::shared_ptr<CashierService> cashier_service, const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      expense_service(std::move(expense_service)),
      cashier_service(std::move(cashier_service)),
      user(user),
      translator(screen_translator()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The table and the summary label must exist before _load_expenses writes into them.
  _build_ui();
  _load_expenses(QString());
  // Covers payments, whose key lives on the page. The add dialog guards its own pending save in
  // reject.
  ask_before_leaving(*this, payment_save_, translator);
}

QString ExpensesPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void ExpensesPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("expense.title")));
  layout->addWidget(title);
  layout->addWidget(_table_panel(), 1);
}

QFrame* ExpensesPage::_table_panel() {
  auto* frame = group_frame();
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* row = new QHBoxLayout();
  // The buttons are made without a parent. Adding the row to the frame's layout gives them to the
  // frame, which then deletes them.
  const auto button = [this](const QString& text, const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QPushButton(style()->standardIcon(icon), text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  auto* add = button(QStringLiteral("إضافة مصروف"), "posFinishButton", QStyle::SP_DialogOpenButton);
  auto* print_one = button(QStringLiteral("معاينة/طباعة المحدد"), "posSecondaryButton", QStyle::SP_FileDialogContentsView);
  auto* print_all = button(QStringLiteral("طباعة الكل"), "posSecondaryButton", QStyle::SP_DialogApplyButton);
  auto* pay = button(tr_text(QStringLiteral("expense.pay_selected")), "posSecondaryButton",
                     QStyle::SP_DialogYesButton);
  auto* remove = button(tr_text(QStringLiteral("expense.delete_selected")), "posDangerButton",
                        QStyle::SP_DialogCancelButton);
  connect(add, &QPushButton::clicked, this, &ExpensesPage::_open_add_expense_dialog);
  connect(print_one, &QPushButton::clicked, this, &ExpensesPage::_preview_selected);
  connect(print_all, &QPushButton::clicked, this, &ExpensesPage::_preview_all);
  connect(pay, &QPushButton::clicked, this, &ExpensesPage::_pay_selected);
  connect(remove, &QPushButton::clicked, this, &ExpensesPage::_delete_selected);
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("expense.search")));
  // The new text arrives as the search term, so the list is queried again on each keystroke.
  connect(search_input, &QLineEdit::textChanged, this, &ExpensesPage::_load_expenses);
  summary_label = new QLabel();
  summary_label->setObjectName(QStringLiteral("summaryValueLabel"));
  row->addWidget(add);
  row->addWidget(print_one);
  row->addWidget(print_all);
  row->addWidget(search_input, 1);
  row->addWidget(pay);
  row->addWidget(remove);
  row->addWidget(summary_label);
  layout->addLayout(row);

  // The column order is relied on elsewhere: 0 is the hidden id, 1 the number, 7 the total, and
  // printing reads 1 to 8 in sequence. Moving a column means changing _load_expenses,
  // _delete_selected, _selected_print_data and _generate_all_expenses_html with it.
  expenses_table = new QTableWidget(0, 9);
  expenses_table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers{QStringLiteral("id")};
  for (const char* key : {"expense.no", "sales.date", "expense.category", "expense.payee", "expense.amount", "pos.tax",
                          "expense.total", "expense.payment"})
    headers << tr_text(QString::fromLatin1(key));
  expenses_table->setHorizontalHeaderLabels(headers);
  expenses_table->setColumnHidden(0, true);
  expenses_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Cells are read back for printing and for deletion, so text typed into one would end up on
  // paper or in the call to the service.
  expenses_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(expenses_table, 1);
  return frame;
}

// The list is read again only when the dialog was accepted, and with the current search text, so a
// filter stays in force after adding.
void ExpensesPage::_open_add_expense_dialog() {
  AddExpenseDialog dialog(expense_service, cashier_service, user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_expenses(search_input->text());
}

// The wording depends on both the payment method and whether the expense is settled. A missing
// settled value is read as 0, that is, not settled.
QString ExpensesPage::payment_text(const Record& expense) const {
  return translator.expense_payment_word(plain_text(expense.value(QStringLiteral("payment_method"))),
                                         to_int(expense.value(QStringLiteral("settled")), 0) != 0);
}

// Replaces the whole table with the expenses that match the term, and the summary with their
// total. A user with a default_warehouse_id entry passes it as a filter; without one the warehouse
// is left unset. The summary covers the listed rows only, so it follows the search.
void ExpensesPage::_load_expenses(const QString& term) {
  std::optional<qint64> warehouse;
  if (user.contains(QStringLiteral("default_warehouse_id")))
    warehouse = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  const Records rows = expense_service->list_expenses(term, warehouse);
  expenses_table->setRowCount(int(rows.size()));
  // Plain addition of doubles drifts: 0.1 added ten times gives 0.9999999999999999 and not 1. The
  // compensated sum carries the lost part along, which matters on long lists.
  CompensatedSum sum;
  for (int r = 0; r < rows.size(); ++r) {
    const Record& e = rows[r];
    const double total = to_double(e.value(QStringLiteral("total")), 0.0);
    sum.add(total);
    set_table_row(expenses_table, r,
                  {e.value(QStringLiteral("id")), e.value(QStringLiteral("expense_no")),
                   utc_text_to_local(plain_text(e.value(QStringLiteral("expense_date")))),
                   e.value(QStringLiteral("category_name")), plain_text(e.value(QStringLiteral("payee"))),
                   amount_display(e.value(QStringLiteral("amount")), money_decimals), amount_display(e.value(QStringLiteral("tax")), money_decimals),
                   amount_display(e.value(QStringLiteral("total")), money_decimals), payment_text(e)});
    // The visible cell holds formatted text, so the number itself is kept beside it for the
    // printed total to add up. set_table_row has to run first, because the item must exist.
    expenses_table->item(r, 7)->setData(kTotalRole, total);
  }
  summary_label->setText(tr_text(QStringLiteral("expense.total")) + QStringLiteral(": ") + money_text(sum.value(), money_decimals));
}

// Checks the permission, then the selection, then asks, and only then deletes. The permission
// comes first, so a user without it is told so even when no row is chosen.
void ExpensesPage::_delete_selected() {
  const QString warning = tr_text(QStringLiteral("common.warning"));
  if (!has_permission(user, QStringLiteral("expenses.delete"))) {
    prompter().warning(this, warning, translator.refusal(QStringLiteral("ليست لديك صلاحية حذف المصروفات")));
    return;
  }
  const int row = expenses_table->currentRow();
  if (row < 0 || !expenses_table->item(row, 0)) {
    prompter().warning(this, warning, tr_text(QStringLiteral("expense.select_first")));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("expense.delete_confirm"))))
    return;
  const qint64 id = cell_id(expenses_table->item(row, 0));
  const QString number = expenses_table->item(row, 1)->text();
  const QString total = expenses_table->item(row, 7)->text();
  // The service receives the number and the total as the cells show them, so total is formatted
  // text and not the figure under kTotalRole. The last callback lists again with the search text
  // of that moment.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.expenses"), {{QStringLiteral("number"), number}}),
       QStringLiteral("message.delete_failed")},
      // The voucher, its entry, its drawer movement and the audit row go together.
      [&] { expense_service->delete_expense(id, to_int(user.value(QStringLiteral("id")), 0), number, total); },
      [this](const std::exception& error) { return translator.refusal(error_text(error)); },
      [this] { _load_expenses(search_input->text()); });
}

// Settles the chosen expense in cash or by bank transfer. Id and method together identify the
// payment, and they decide whether this press repeats an earlier one or starts a new one.
void ExpensesPage::_pay_selected() {
  const QString warning = tr_text(QStringLiteral("common.warning"));
  const int row = expenses_table->currentRow();
  if (row < 0 || !expenses_table->item(row, 0)) {
    prompter().warning(this, warning, tr_text(QStringLiteral("expense.select_first")));
    return;
  }
  // Read before the question: the list may be relisted while it is open.
  const qint64 id = cell_id(expenses_table->item(row, 0));
  // Each pair holds the caption offered and the word sent to the service. The words are the same
  // ones the add dialog stores for these two methods.
  const QList<std::pair<QString, QString>> methods{
      {tr_text(QStringLiteral("payment.cash")), QStringLiteral("نقد")},
      {tr_text(QStringLiteral("payment.bank_transfer")), QStringLiteral("تحويل بنكي")}};
  QStringList captions;
  for (const auto& method : methods) captions << method.first;
  const std::optional<QString> chosen = prompter().choose_item(this, tr_text(QStringLiteral("expense.pay_title")),
                                                               tr_text(QStringLiteral("expense.pay_method")), captions);
  if (!chosen) return;
  // The prompter returns the caption, so the word is found by comparing text. The two captions
  // must differ in every language: with equal ones the loop would end on the later word.
  QString word;
  for (const auto& method : methods)
    if (method.first == *chosen) word = method.second;
  // Another expense or another way is another payment; the same again keeps
  // its key, so a lost answer is not a second payment.
  const Record said{{QStringLiteral("expense_id"), id}, {QStringLiteral("method"), word}};
  // Say expense 12 is paid in cash and the answer is lost. Choosing cash for 12 again finds said
  // equal and keeps the key; choosing bank transfer, or expense 13, differs and starts a new one.
  if (said != payment_said_) {
    payment_save_.start_new();
    payment_said_ = said;
  }
  Record paid;
  try {
    // The payment's entry and, in cash, the drawer movement go together.
    paid = payment_save_.save(said, [&](const Record& keyed) {
      return expense_service->pay_expense(id, word, to_int(user.value(QStringLiteral("id")), 0), document_key(keyed));
    });
  } catch (const std::exception& error) {
    payment_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                               translator.refusal(error_text(error)));
    return;
  }
  // Forgetting the finished payment makes the next one compare as different, so it starts with a
  // new key even for the same expense and method.
  payment_said_.clear();
  prompter().information(this, tr_text(QStringLiteral("message.saved")),
                         tr_text(QStringLiteral("expense.paid"), {{"number", paid.value("expense_no").toString()}}));
  _load_expenses(search_input->text());
}

// ---------------------------------------------------------------- printing

namespace {

// The store's details as plain text for the paper. They are not escaped here; whoever puts them
// into HTML must do that.
struct StoreIdentity {
  QString name;
  QString tax_number;
  QString phone;
};

// Reads the settings anew for each document, so a changed store name shows on the next print. An
// empty or absent tax number or phone is replaced by a row of 18 dots.
StoreIdentity store_identity(const Translator& translator) {
  SettingsService settings;
  const Record store = settings.get_store_settings();
  const QString dots(18, QLatin1Char('.'));
  const auto or_dots = [&dots](const QVariant& value) {
    const QString text = plain_text(value);
    return text.isEmpty() ? dots : text;
  };
  StoreIdentity identity;
  // The test is whether the entry exists, not whether it has text: a stored but empty name prints
  // as empty. Only without the entry does the branch name stand in, and after that the translated
  // default.
  if (store.contains(QStringLiteral("store_name"))) {
    identity.name = plain_text(store.value(QStringLiteral("store_name")));
  } else {
    identity.name =
        settings.get_system_settings()
            .value(QStringLiteral("branch_name"), translator.text(QStringLiteral("expense.paper_company")))
            .toString();
  }
  identity.tax_number = or_dots(store.value(QStringLiteral("tax_number")));
  identity.phone = or_dots(store.value(QStringLiteral("phone")));
  return identity;
}

// Names, payees and captions are free text; an unescaped angle bracket or ampersand in one would
// be read as markup and could break the layout or swallow text.
QString esc(const QString& text) { return text.toHtmlEscaped(); }

// The paper reads in the interface language, laid out in its direction.
QString page_html(const Translator& translator, const QString& cell_rule, const QString& company, const QString& title,
                  const QString& body) {
  // company and title come in as plain text and are escaped below, whereas body is inserted as it
  // is, so its builder must already have escaped each value. cell_rule is the CSS for the bordered
  // cells, which differs between the single voucher and the list.
  const QString style = QStringLiteral(
      "body { font-family: 'Segoe UI', Tahoma, Arial, sans-serif; color: #222; }"
      "h1 { color: #15392b; margin-bottom: 0px; font-size: 28px; }"
      "h2 { color: #555; margin-top: 5px; font-size: 20px; }"
      ".table-header { font-weight: bold; background-color: #f0f0f0; color: #15392b; }"
      ".total-row { background-color: #e8f5e9; font-weight: bold; color: #1b5e20; }"
      ".border-table { border-collapse: collapse; }"
      ".border-table td, .border-table th { %1 }")
                            .arg(cell_rule);
  const QString header = QStringLiteral(
                             "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr>"
                             "<td align=\"center\"><h1>%1</h1><h2>%2</h2><hr style=\"color: #15392b; "
                             "background-color: #15392b; height: 2px; width: 60%;\"></td></tr></table>")
                             .arg(esc(company), esc(title));
  const QString footer = QStringLiteral(
      "<table width=\"100%\"><tr><td align=\"center\" style=\"color: #888; font-size: 12px;\">"
      "%1</td></tr></table>").arg(esc(translator.text(QStringLiteral("expense.paper_footer"))));
  // All five values go into one arg call, which replaces the markers in a single pass. With
  // chained calls, a payee containing "%4" would have the next value put into it.
  const QString html =
      QStringLiteral("<html dir=\"%1\"><head><style>%2</style></head><body><br>%3<br>%4%5</body></html>")
          .arg(translator.is_rtl() ? QStringLiteral("rtl") : QStringLiteral("ltr"), style, header, body, footer);
  note_shown_document(QStringLiteral("expense voucher"), html);
  return html;
}

}  // namespace

// Collects the current row's texts under the names the voucher uses, or nothing when no row is
// current. Key c belongs to column c + 1, past the hidden id: total is at 6 and comes from column
// 7. The list must keep the table's column order. A missing cell gives empty text.
std::optional<QVariantMap> ExpensesPage::_selected_print_data() const {
  const int row = expenses_table->currentRow();
  if (row < 0) return std::nullopt;
  static const QStringList keys{QStringLiteral("expense_no"), QStringLiteral("expense_date"),
                                QStringLiteral("category_name"), QStringLiteral("payee"),
                                QStringLiteral("amount"), QStringLiteral("tax"),
                                QStringLiteral("total"), QStringLiteral("payment_method")};
  QVariantMap data;
  for (int c = 0; c < keys.size(); ++c) {
    const QTableWidgetItem* item = expenses_table->item(row, c + 1);
    data.insert(keys[c], item ? item->text() : QString());
  }
  return data;
}

std::unique_ptr<QPrinter> ExpensesPage::_printer() {
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  printer->setPageSize(QPageSize(QPageSize::A4));
  return printer;
}

void ExpensesPage::_preview(const QString& html) {
  // The preview dialog uses the printer without owning it. Declared first, the printer is
  // destroyed last and outlives the dialog.
  const auto printer = _printer();
  QPrintPreviewDialog preview(printer.get(), this);
  // The dialog may ask for painting more than once, for instance after a change of page settings,
  // so each request lays out a new document for the printer it is given. The lambda holds its own
  // copy of the HTML.
  connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [html](QPrinter* target) {
    QTextDocument document;
    document.setHtml(html);
    document.print(target);
  });
  prompter().exec_dialog(preview);
}

void ExpensesPage::_preview_selected() {
  const auto data = _selected_print_data();
  if (!data) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("expense.select_first")));
    return;
  }
  _preview(_generate_expense_html(*data));
}

void ExpensesPage::_preview_all() {
  // An empty list opens no preview and gives no message.
  if (expenses_table->rowCount() == 0) return;
  _preview(_generate_all_expenses_html());
}

// Builds the voucher for one expense: the store's numbers, a two-column table of captions and
// values, the highlighted total, and two places to sign. The values are the formatted texts taken
// from the table, so nothing is calculated here.
QString ExpensesPage::_generate_expense_html(const QVariantMap& expense) const {
  const StoreIdentity store = store_identity(translator);
  const auto value = [&expense](const char* key) { return esc(expense.value(QString::fromLatin1(key)).toString()); };
  const auto caption = [this](const char* key) { return esc(tr_text(QString::fromLatin1(key))); };
  // The first column leans to the reading side, the second to the other.
  const QString dir = translator.is_rtl() ? QStringLiteral("rtl") : QStringLiteral("ltr");
  const QString near = translator.is_rtl() ? QStringLiteral("right") : QStringLiteral("left");
  const QString far = translator.is_rtl() ? QStringLiteral("left") : QStringLiteral("right");
  QString body = QStringLiteral(
                     "<table width=\"100%\" cellpadding=\"5\" cellspacing=\"0\" border=\"0\" "
                     "style=\"font-size: 14px; color: #444;\" dir=\"%5\"><tr>"
                     "<td width=\"50%\" align=\"%6\"><b>%3</b> %1</td>"
                     "<td width=\"50%\" align=\"%7\"><b>%4</b> %2</td></tr></table><br>")
                     .arg(esc(store.tax_number), esc(store.phone), caption("expense.paper_tax_number"),
                          caption("expense.paper_phone"), dir, near, far);
  body += QStringLiteral("<table class=\"border-table\" width=\"100%\" cellpadding=\"10\" cellspacing=\"0\" dir=\"%1\">")
              .arg(dir);
  // Each pair names a value and its caption, in the order printed. The total is left out because
  // it gets its own highlighted row after the loop.
  const QList<std::pair<const char*, const char*>> rows{
      {"expense_no", "expense.paper_no"},           {"expense_date", "expense.paper_date"},
      {"category_name", "expense.category"},        {"payee", "expense.paper_payee"},
      {"payment_method", "expense.paper_payment"},  {"amount", "expense.paper_amount"},
      {"tax", "expense.paper_tax"}};
  // Each row's caption stands on the reading side of its value: the page
  // lays the cells out left to right in either language.
  const auto row = [&](const QString& value_cell, const QString& caption_cell) {
    return translator.is_rtl() ? value_cell + caption_cell : caption_cell + value_cell;
  };
  for (int i = 0; i < rows.size(); ++i) {
    // Widths of 65 and 35 percent are given in the first row only; the rows below share its
    // columns.
    const bool first = i == 0;
    body += QStringLiteral("<tr>") +
            row(QStringLiteral("<td align=\"%1\"%2>%3</td>")
                    .arg(near, first ? QStringLiteral(" width=\"65%\"") : QString(), value(rows[i].first)),
                QStringLiteral("<td class=\"table-header\" align=\"%1\"%2>%3</td>")
                    .arg(near, first ? QStringLiteral(" width=\"35%\"") : QString(), caption(rows[i].second))) +
            QStringLiteral("</tr>");
  }
  body += QStringLiteral("<tr class=\"total-row\">") +
          row(QStringLiteral("<td align=\"%1\" style=\"font-size: 18px;\">%2</td>").arg(near, value("total")),
              QStringLiteral("<td align=\"%1\">%2</td>").arg(near, caption("expense.paper_total"))) +
          QStringLiteral("</tr></table><br><br><br>");
  // The marker %1 occurs twice in the template, and arg fills both, so one line of 20 underscores
  // serves both signatures.
  const QString line(20, QLatin1Char('_'));
  body += QStringLiteral("<table width=\"100%\" cellpadding=\"10\" cellspacing=\"0\" border=\"0\" style=\"font-size: 16px;\">"
                         "<tr><td align=\"center\" width=\"50%\"><b>%2</b><br>%1</td>"
                         "<td align=\"center\" width=\"50%\"><b>%3</b><br>%1</td></tr></table><br><br>")
              .arg(line, caption("expense.paper_accountant"), caption("expense.paper_receiver"));
  return page_html(translator, QStringLiteral("border: 1px solid #ccc; padding: 12px; font-size: 16px;"), store.name,
                   tr_text(QStringLiteral("expense.paper_title")), body);
}

// Prints the rows now in the table, so an active search narrows both the paper and its total. The
// total is added up from the figures kept under kTotalRole, not from the formatted texts.
QString ExpensesPage::_generate_all_expenses_html() const {
  const StoreIdentity store = store_identity(translator);
  QString rows;
  CompensatedSum sum;
  for (int r = 0; r < expenses_table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 1; c <= 8; ++c) {
      const QTableWidgetItem* item = expenses_table->item(r, c);
      cells << esc(item ? item->text() : QString());
    }
    // cells starts at column 1, so index 6 is column 7, the total. The text was escaped when it
    // was added, which lets the tag be put around it here.
    cells[6] = QStringLiteral("<strong>%1</strong>").arg(cells[6]);
    rows += QStringLiteral("<tr><td>") + cells.join(QStringLiteral("</td><td>")) + QStringLiteral("</td></tr>");
    const QTableWidgetItem* total = expenses_table->item(r, 7);
    if (total) sum.add(stored_number(total->data(kTotalRole)));
  }
  QString head;
  for (const char* key : {"expense.paper_number", "expense.paper_day", "expense.category", "expense.paper_payee",
                          "expense.amount", "expense.paper_tax", "expense.total", "expense.payment"})
    head += QStringLiteral("<th class=\"table-header\">%1</th>").arg(esc(tr_text(QString::fromLatin1(key))));
  // The total's caption stands against the figure, on the far side of its cell.
  const QString far = translator.is_rtl() ? QStringLiteral("left") : QStringLiteral("right");
  // The last row spans 6 and 2 columns, matching the eight headings; adding a column means
  // changing these spans too. %5 is used twice, as the alignment and inside the name of the
  // padding property, so far must be "left" or "right".
  const QString body =
      QStringLiteral("<br><table class=\"border-table\" width=\"100%\" cellpadding=\"8\" cellspacing=\"0\">"
                     "<thead><tr>%1</tr></thead><tbody>%2<tr class=\"total-row\">"
                     "<td colspan=\"6\" align=\"%5\" style=\"padding-%5: 15px;\">%4</td>"
                     "<td colspan=\"2\" align=\"center\" style=\"font-size: 16px;\">%3</td></tr></tbody></table><br><br>")
          .arg(head, rows, money_text(sum.value(), money_decimals),
               esc(tr_text(QStringLiteral("expense.paper_shown_total"))), far);
  return page_html(translator, QStringLiteral("border: 1px solid #ccc; padding: 10px; font-size: 14px; text-align: center;"),
                   store.name, tr_text(QStringLiteral("expense.paper_all_title")), body);
}

}  // namespace tarnu

// The page is created without a parent, so whoever calls this has to take ownership. It shares the
// window's services and is built for the user the window holds at that moment.
TARNU_REGISTER_PAGE("expenses", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::ExpensesPage(w.expense_service, w.cashier_service, w.user);
});
