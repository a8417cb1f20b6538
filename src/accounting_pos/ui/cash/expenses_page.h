#pragma once

// The expenses page: the expenses of the user's current warehouse with
// their total, the add-expense dialog (the voucher, its journal entry and
// the cash leaving the drawer), the later payment of a credit expense,
// deletion under expenses.delete, and the A4
// voucher and list printouts.

#include <QDialog>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QTableWidget;
class QTextEdit;
class QFrame;

namespace tarnu {

class CashierService;
class ExpenseService;

class AddExpenseDialog : public QDialog {
  Q_OBJECT

 public:
  AddExpenseDialog(std::shared_ptr<ExpenseService> expense_service, std::shared_ptr<CashierService> cashier_service,
                   const QVariantMap& user, const Translator& translator, QWidget* parent = nullptr);

  std::shared_ptr<ExpenseService> expense_service;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* expense_no_input = nullptr;
  QComboBox* category_combo = nullptr;
  QLineEdit* new_category_input = nullptr;
  QLineEdit* payee_input = nullptr;
  QLineEdit* amount_input = nullptr;
  QLineEdit* tax_input = nullptr;
  QComboBox* payment_method = nullptr;
  QLabel* total_label = nullptr;
  QTextEdit* notes_input = nullptr;
  // The expense once stored: Save never stores it a second time.
  std::optional<Record> saved;
  // The expense's key, kept with a save whose answer was lost.
  KeyedSave keyed_save{EXPENSE_KEYS, QStringLiteral("expense_no")};

  void _load_categories();
  void _add_category();
  void _recalculate_total();
  void _save_expense();
  // Asks first while the expense's save is unconfirmed.
  void reject() override;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  void _finish_saved();
};

class ExpensesPage : public QWidget {
  Q_OBJECT

 public:
  ExpensesPage(std::shared_ptr<ExpenseService> expense_service, std::shared_ptr<CashierService> cashier_service,
               const QVariantMap& user, QWidget* parent = nullptr);

  std::shared_ptr<ExpenseService> expense_service;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* search_input = nullptr;
  QLabel* summary_label = nullptr;
  QTableWidget* expenses_table = nullptr;
  // A payment asked for and not yet answered: the same expense paid the
  // same way again keeps its key, so a lost answer is not a second payment.
  KeyedSave payment_save_{JOURNAL_KEYS};
  Record payment_said_;  // the expense and the way it was last paid

  void _open_add_expense_dialog();
  void _load_expenses(const QString& term);
  // The payment column: the stored word, marked when paid later.
  QString payment_text(const Record& expense) const;
  void _delete_selected();
  // Settles the selected credit expense in cash or by bank.
  void _pay_selected();
  std::optional<QVariantMap> _selected_print_data() const;
  static std::unique_ptr<QPrinter> _printer();
  void _preview_selected();
  void _preview_all();
  QString _generate_expense_html(const QVariantMap& expense) const;
  QString _generate_all_expenses_html() const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  QFrame* _table_panel();
  void _preview(const QString& html);
};

}  // namespace tarnu
