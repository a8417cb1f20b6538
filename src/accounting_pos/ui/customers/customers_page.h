#pragma once

// The customers page of the back office: a searchable list beside six
// actions (add, edit, delete under customers.delete with an audit row,
// refresh, the short account statement and the points history), and the
// customer editor dialog.

#include <QDialog>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace tarnu {

class CustomerService;

class CustomersPage : public QWidget {
  Q_OBJECT

 public:
  CustomersPage(std::shared_ptr<CustomerService> customer_service, const QVariantMap& user,
                QWidget* parent = nullptr);

  std::shared_ptr<CustomerService> customer_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  // The customer the actions work on: the current row of the list; none
  // after every reload and after a delete.
  std::optional<qint64> current_customer_id;
  QLineEdit* search_input = nullptr;
  QTableWidget* customers_table = nullptr;
  // The six action buttons, top to bottom.
  QList<QPushButton*> action_buttons;

  // Statement and points-history windows, built once, hidden between uses.
  QDialog* statement_dialog = nullptr;
  QDialog* points_dialog = nullptr;
  QTableWidget* transactions_table = nullptr;
  QTableWidget* points_table = nullptr;

  void _load_customers();
  void _selected_customer_changed();
  qint64 _active_warehouse_id() const;
  void _new_customer();
  void _edit_customer();
  void _reload_current();
  void _delete_customer();
  void _show_statement_dialog();
  void _show_points_dialog();
  // The customer's statement; without `balance` (the customer's balance
  // now) the rows start from nothing.
  void _load_transactions(const QVariantList& transactions, std::optional<double> balance = std::nullopt);
  void _load_points(const QVariantList& transactions);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // Amount with fixed decimals, no grouping; zero for what is no number.
  static QString _fmt(const QVariant& value, int decimals = 3);
  // One row of read-only centred cells.
  static void _set_row(QTableWidget* table, int row, const QVariantList& values);

 private:
  void _build_ui();
  QFrame* _actions_panel();
  QWidget* _content_panel();
  QFrame* _customers_table_panel();
  void _build_dialogs();
  QFrame* _transactions_panel();
  QFrame* _points_panel();
  // The key's text, or the fixed Arabic text when the table lacks the key.
  QString _text_or(const QString& key, const QString& fallback) const;
  // Warns without a picked customer; otherwise loads it, fills the window
  // and runs it.
  void _open_history(QDialog* window, const std::function<void(const QVariantMap&)>& fill);
  QDialog* _history_window(const QString& title_key, const QString& fallback, QFrame* panel);
  QFrame* _history_panel(const QString& title_key, const QStringList& header_keys, QTableWidget** table);
};

// Adds a customer or changes one; run modally, Accepted only after a save.
class CustomerDialog : public QDialog {
  Q_OBJECT

 public:
  CustomerDialog(std::shared_ptr<CustomerService> customer_service, const QVariantMap& customer_data,
                 const QVariantMap& user, const Translator& translator, QWidget* parent = nullptr);

  std::shared_ptr<CustomerService> customer_service;
  QVariantMap customer_data;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QVariant current_customer_id;

  QLineEdit* code_input = nullptr;
  QLineEdit* name_input = nullptr;
  QComboBox* warehouse_combo = nullptr;
  QLineEdit* phone_input = nullptr;
  QLineEdit* tax_number_input = nullptr;
  QLineEdit* opening_balance_input = nullptr;
  QLineEdit* credit_limit_input = nullptr;
  QLabel* balance_label = nullptr;
  QLabel* points_label = nullptr;
  QCheckBox* is_active_check = nullptr;
  QTextEdit* address_input = nullptr;
  QTextEdit* notes_input = nullptr;
  // The national address a standard e-invoice carries for the buyer.
  QLineEdit* street_input = nullptr;
  QLineEdit* building_input = nullptr;
  QLineEdit* district_input = nullptr;
  QLineEdit* city_input = nullptr;
  QLineEdit* postal_input = nullptr;
  QLineEdit* country_input = nullptr;
  QLabel* heading = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* cancel_button = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  void _load_warehouses();
  qint64 _active_warehouse_id() const;
  static void _set_combo_data(QComboBox* combo, const QVariant& value);
  void _populate_data();
  // The map for save_customer: the twelve keys and the six national
  // address parts. Throws UserError for an amount
  // field whose text is not a number.
  QVariantMap _collect_customer() const;
  void _save_customer();
  // A new customer's key, kept with a save whose answer was lost.
  KeyedSave customer_save_{CUSTOMER_KEYS, QStringLiteral("code")};
  // Asks first while the new customer's save is unconfirmed.
  void reject() override;
  // An amount in the currency's decimals.
  QString _fmt(const QVariant& value) const;

 private:
  void _build_ui();
  double _amount_of(const QLineEdit* input, const QString& label_key, bool may_be_negative) const;
  // The points the shown customer holds, as loaded (the label only shows them).
  qint64 loaded_points_ = 0;
};

}  // namespace tarnu
