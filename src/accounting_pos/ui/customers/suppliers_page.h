#pragma once

// The suppliers page of the back office: a searchable list beside five
// actions (add, edit, delete under suppliers.delete with an audit row,
// refresh, the account statement), the supplier form and the statement.

#include <QDialog>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace tarnu {

class SupplierService;

class SuppliersPage : public QWidget {
  Q_OBJECT

 public:
  SuppliersPage(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& user,
                QWidget* parent = nullptr);

  std::shared_ptr<SupplierService> supplier_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  std::optional<qint64> current_supplier_id;
  QLineEdit* search_input = nullptr;
  QTableWidget* suppliers_table = nullptr;
  // Add, edit, delete, refresh, statement.
  QList<QPushButton*> action_buttons;

  void _load_suppliers();
  void _selected_supplier_changed();
  void _new_supplier();
  void _edit_supplier();
  void _reload_current();
  void _delete_supplier();
  void _show_statement();
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
};

// Adds a supplier or changes one; Accepted only after a save.
class SupplierDialog : public QDialog {
  Q_OBJECT

 public:
  SupplierDialog(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& supplier_data,
                 const QVariantMap& user, const Translator& translator, QWidget* parent = nullptr);

  std::shared_ptr<SupplierService> supplier_service;
  QVariantMap supplier_data;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QVariant current_supplier_id;
  QLabel* heading = nullptr;
  QLineEdit* code_input = nullptr;
  QLineEdit* name_input = nullptr;
  QLineEdit* phone_input = nullptr;
  QLineEdit* tax_number_input = nullptr;
  QLineEdit* opening_balance_input = nullptr;
  QLineEdit* credit_limit_input = nullptr;
  QLabel* balance_label = nullptr;
  QCheckBox* is_active_check = nullptr;
  QTextEdit* address_input = nullptr;
  QTextEdit* notes_input = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* close_button = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  void _populate_data();
  QVariantMap _collect_supplier() const;
  void _save_supplier();
  // A new supplier's key, kept with a save whose answer was lost.
  KeyedSave supplier_save_{SUPPLIER_KEYS, QStringLiteral("code")};
  // Asks first while the new supplier's save is unconfirmed.
  void reject() override;

 private:
  void _build_ui();
};

// The rows of one supplier's account, read-only.
class SupplierStatementDialog : public QDialog {
  Q_OBJECT

 public:
  SupplierStatementDialog(const QString& supplier_name, const QVariantList& transactions,
                          const Translator& translator, QWidget* parent = nullptr);
  // The statement of a loaded supplier: its rows after the balance they
  // start from, the running balance ending at the supplier's balance.
  SupplierStatementDialog(const QVariantMap& supplier, const Translator& translator, QWidget* parent = nullptr);

  Translator translator;
  int money_decimals = store_currency_decimals();
  QTableWidget* table = nullptr;
  QString tr_text(const QString& key) const { return translator.text(key); }

 private:
  void _build_ui(const QString& supplier_name, const QVariantList& transactions, double balance);
};

}  // namespace tarnu
