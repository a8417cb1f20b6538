#pragma once

// The receipt and payment voucher pages of the back office: a searchable
// list of the newest vouchers with their total, the add dialog that records
// one voucher (with its cash movement for a cash voucher), deletion under
// receipts.delete / payments.delete, and the printed A5 landscape voucher.
// The two pages are twins: one base holds the shared work, and each side
// says what differs (its service, texts and keys).

#include <QDialog>
#include <QVariantMap>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace tarnu {

class CashierService;
class CustomerService;
class PaymentService;
class ReceiptService;
class SettingsService;
class SupplierService;

// The seven-key record of one voucher handed to the drawing.
using VoucherPrintData = QVariantMap;

// What tells the receipt side from the payment side on screen and on paper.
struct VoucherSide {
  QString reference;          // receipt_voucher / payment_voucher
  QString number_key;         // receipt_no / payment_no
  QString date_key;           // receipt_date / payment_date
  QString name_key;           // payer_name / payee_name
  QString party_name_key;     // customer_name / supplier_name
  QString title_key;          // page and dialog title
  QString search_key;
  QString add_label;          // fixed Arabic
  QString party_header_key;   // column 3 and the dialog's name row
  QString party_label_key;    // the dialog's party row
  QString select_first_key;
  QString delete_confirm_key;
  QString delete_right;
  QString no_delete_right;    // fixed Arabic
  QString save_key;
  QString saved_key;
  QString preview_failed_key;
  QString print_failed_key;
  QString page_failed;        // fixed English
  // Printed texts, fixed whatever the interface language.
  QString print_title_ar;
  QString print_title_en;
  QString party_label_ar;
  QString party_label_en;
  QString middle_signature_ar;
  QString middle_signature_en;
};

const VoucherSide& receipt_side();
// The finished user text of an error: our own message, else what().
QString voucher_error_text(const std::exception& error);
const VoucherSide& payment_side();

// ---------------------------------------------------------------- pages

class VoucherPage : public QWidget {
  Q_OBJECT

 public:
  const VoucherSide& side;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* search_input = nullptr;
  QLabel* summary_label = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* add_button = nullptr;
  QPushButton* preview_button = nullptr;
  QPushButton* print_button = nullptr;
  QPushButton* delete_button = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // Exactly three decimals, no grouping; "0.000" for what is no number.
  static QString _fmt(const QVariant& value, int decimals = 3);
  static QLineEdit* _line(const QString& text = QString());
  void _set_row(int row, const QVariantList& values);

  void _load(const QString& term);
  void _show_add_dialog();
  void _delete_selected();
  void _preview_selected();
  void _print_selected();
  VoucherPrintData _selected_print_data();
  void _preview(const VoucherPrintData& voucher);
  void _print(const VoucherPrintData& voucher);
  // A5 landscape, margins of 10, high resolution.
  static QPrinter* _printer();
  // One voucher on one page of the printer.
  void _render(QPrinter* printer, const VoucherPrintData& voucher);

 protected:
  VoucherPage(const VoucherSide& side, std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
              QWidget* parent);
  // The work of the constructor that may fail: reported in one box.
  void _construct(const std::function<void()>& steps);
  void _build_ui();

  virtual Records _list(const QString& term, std::optional<qint64> warehouse_id) = 0;
  virtual Record _get(qint64 id) = 0;
  virtual void _remove(qint64 id) = 0;
  virtual QDialog* _new_add_dialog() = 0;
  virtual QVariantMap _store_settings() = 0;
  virtual QVariantMap _system_settings() = 0;

 private:
  QWidget* _table_panel();
};

class ReceiptsPage : public VoucherPage {
  Q_OBJECT

 public:
  ReceiptsPage(std::shared_ptr<ReceiptService> receipt_service, std::shared_ptr<CustomerService> customer_service,
               std::shared_ptr<SettingsService> settings_service,
               std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
               QWidget* parent = nullptr);

  std::shared_ptr<ReceiptService> receipt_service;
  std::shared_ptr<CustomerService> customer_service;
  std::shared_ptr<SettingsService> settings_service;
  QVariantMap settings;
  QTableWidget* receipts_table = nullptr;

  void _load_receipts(const QString& term) { _load(term); }
  void _render_receipt(QPrinter* printer, const VoucherPrintData& receipt) { _render(printer, receipt); }

 protected:
  Records _list(const QString& term, std::optional<qint64> warehouse_id) override;
  Record _get(qint64 id) override;
  void _remove(qint64 id) override;
  QDialog* _new_add_dialog() override;
  QVariantMap _store_settings() override { return settings; }
  QVariantMap _system_settings() override;
};

class PaymentsPage : public VoucherPage {
  Q_OBJECT

 public:
  PaymentsPage(std::shared_ptr<PaymentService> payment_service, std::shared_ptr<SupplierService> supplier_service,
               std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
               QWidget* parent = nullptr);

  std::shared_ptr<PaymentService> payment_service;
  std::shared_ptr<SupplierService> supplier_service;
  QTableWidget* payments_table = nullptr;

  void _load_payments(const QString& term) { _load(term); }
  void _render_payment(QPrinter* printer, const VoucherPrintData& payment) { _render(printer, payment); }

 protected:
  Records _list(const QString& term, std::optional<qint64> warehouse_id) override;
  Record _get(qint64 id) override;
  void _remove(qint64 id) override;
  QDialog* _new_add_dialog() override;
  // The payment side reads the store record anew at every drawing.
  QVariantMap _store_settings() override;
  QVariantMap _system_settings() override;
};

// ---------------------------------------------------------------- add dialogs

class VoucherDialog : public QDialog {
  Q_OBJECT

 public:
  const VoucherSide& side;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  const Translator& translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* number_input = nullptr;
  // Narrows the party list: every party can be found, not only the first 200.
  QLineEdit* party_search = nullptr;
  QComboBox* party_combo = nullptr;
  QLineEdit* name_input = nullptr;
  QLineEdit* amount_input = nullptr;
  QComboBox* payment_method = nullptr;
  QLineEdit* reference_input = nullptr;
  QTextEdit* notes_input = nullptr;
  QPushButton* save_button = nullptr;
  // Set once a voucher is stored: the dialog never stores a second one.
  std::optional<Record> stored;
  // The voucher's key, kept with a save whose answer was lost.
  KeyedSave keyed_save;

  // The amount text as a number; 0.0 for what is not one (inf and nan too).
  // The amount as typed, or the refusal naming the field.
  TypedFigure _typed_amount() const;
  Record _collect();
  void _load_parties(const QString& term = QString());
  void _save();
  // Asks first while the voucher's save is unconfirmed.
  void reject() override;

 protected:
  VoucherDialog(QWidget* parent, const VoucherSide& side, std::shared_ptr<CashierService> cashier_service,
                const QVariantMap& user, const Translator& translator);
  void _build_ui(const QString& next_number);

  virtual Records _parties(const QString& term) = 0;
  // Stores the voucher; with `cashier_user_id` its cash moves that user's
  // open shift in the same unit of work.
  virtual Record _create(const Record& voucher, std::optional<qint64> cashier_user_id) = 0;
  virtual QString _party_key() const = 0;
};

class AddReceiptDialog : public VoucherDialog {
  Q_OBJECT

 public:
  AddReceiptDialog(QWidget* parent, std::shared_ptr<ReceiptService> receipt_service,
                   std::shared_ptr<CustomerService> customer_service, std::shared_ptr<SettingsService> settings_service,
                   std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                   const QVariantMap& settings, const Translator& translator);

  std::shared_ptr<ReceiptService> receipt_service;
  std::shared_ptr<CustomerService> customer_service;
  std::shared_ptr<SettingsService> settings_service;
  QVariantMap settings;
  QLineEdit*& receipt_no_input = number_input;
  QComboBox*& customer_combo = party_combo;
  QLineEdit*& payer_input = name_input;

  Record _collect_receipt() { return _collect(); }
  void _save_receipt() { _save(); }

 protected:
  Records _parties(const QString& term) override;
  Record _create(const Record& voucher, std::optional<qint64> cashier_user_id) override;
  QString _party_key() const override { return QStringLiteral("customer_id"); }
};

class AddPaymentDialog : public VoucherDialog {
  Q_OBJECT

 public:
  AddPaymentDialog(QWidget* parent, std::shared_ptr<PaymentService> payment_service,
                   std::shared_ptr<SupplierService> supplier_service, std::shared_ptr<CashierService> cashier_service,
                   const QVariantMap& user, const Translator& translator);

  std::shared_ptr<PaymentService> payment_service;
  std::shared_ptr<SupplierService> supplier_service;
  QLineEdit*& payment_no_input = number_input;
  QComboBox*& supplier_combo = party_combo;
  QLineEdit*& payee_input = name_input;

  Record _collect_payment() { return _collect(); }
  void _save_payment() { _save(); }

 protected:
  Records _parties(const QString& term) override;
  Record _create(const Record& voucher, std::optional<qint64> cashier_user_id) override;
  QString _party_key() const override { return QStringLiteral("supplier_id"); }
};

}  // namespace tarnu
