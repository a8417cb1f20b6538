#pragma once

// Shared set-up of the sale window tests: a protected prepared database with
// the real services, a sale window whose message boxes, printer output and
// clock are recorded or driven by the test, and small catalogue builders.

#include <QApplication>
#include <QTest>
#include <memory>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "repositories/catalog_test_helpers.h"
#include "support/paced_keys.h"
#include "support/test_support.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

// What the window said and what the test answers.
struct PromptLog {
  QStringList warnings;     // "title|text"
  QStringList informations; // "title|text"
  QStringList questions;
  QStringList print_questions;
  bool question_answer = true;
  std::optional<QString> text_answer;
  std::optional<double> amount_answer;
  QList<int> amount_decimals;  // the places of each amount asked for
  PosPrompts::PrintChoice print_choice = PosPrompts::PrintChoice::NewInvoice;
};

class RecordingPrompts : public PosPrompts {
 public:
  explicit RecordingPrompts(std::shared_ptr<PromptLog> log) : log_(std::move(log)) {}
  void warning(QWidget*, const QString& title, const QString& text) override {
    log_->warnings << title + QLatin1Char('|') + text;
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    log_->informations << title + QLatin1Char('|') + text;
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    log_->questions << title + QLatin1Char('|') + text;
    return log_->question_answer;
  }
  std::optional<QString> text_input(QWidget*, const QString&, const QString&) override { return log_->text_answer; }
  std::optional<double> amount_input(QWidget*, const QString&, const QString&, int decimals) override {
    log_->amount_decimals << decimals;
    return log_->amount_answer;
  }
  PrintChoice after_sale_print(QWidget*, const QString& title, const QString& text, const QString&, const QString&,
                               const QString&) override {
    log_->print_questions << title + QLatin1Char('|') + text;
    return log_->print_choice;
  }

 private:
  std::shared_ptr<PromptLog> log_;
};

class RecordingOutput : public PosInvoiceOutput {
 public:
  QList<Record> printed;
  QList<Record> previewed;
  bool fail = false;
  void print(const Record& invoice) override {
    if (fail) throw UserError(QStringLiteral("الطابعة غير متصلة"));
    printed << invoice;
  }
  void preview(const Record& invoice) override {
    if (fail) throw UserError(QStringLiteral("الطابعة غير متصلة"));
    previewed << invoice;
  }
};

class PosTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    set_setting(QStringLiteral("currency_decimals"), QStringLiteral("3"));
    set_setting(QStringLiteral("require_cashier_session"), QStringLiteral("0"));
    set_setting(QStringLiteral("default_tax_rate"), QStringLiteral("0"));
    set_setting(QStringLiteral("pos_add_item_sound_enabled"), QStringLiteral("0"));
    cashier_id = insert_test_user(QStringLiteral("cashier"), QStringLiteral("Secret#123"), 1,
                                  QStringLiteral("سالم الكاشير"));
  }

  UserRecord admin() const {
    return UserRecord{{"id", cashier_id},
                      {"username", "cashier"},
                      {"full_name", "سالم الكاشير"},
                      {"role_id", 1},
                      {"permissions", QStringList()},
                      {"default_warehouse_id", 1},
                      {"default_warehouse_name", "المستودع الرئيسي"}};
  }

  // A cashier without administrator rights holding only `permissions`.
  UserRecord clerk(const QStringList& permissions) const {
    UserRecord user = admin();
    user["role_id"] = 3;
    user["username"] = "clerk";
    user["permissions"] = permissions;
    return user;
  }

  std::unique_ptr<PosDialog> open(UserRecord user) {
    auto dialog = std::make_unique<PosDialog>(products, sales, customers, cashier, std::move(user), settings);
    dialog->set_prompts(std::make_unique<RecordingPrompts>(log));
    dialog->invoice_output = output;
    dialog->clock = [this] { return clock_now; };
    return dialog;
  }
  std::unique_ptr<PosDialog> open() { return open(admin()); }

  // A product with a price and a stock in warehouse 1.
  static qint64 product(const QString& code, const QString& name, double price, double stock,
                        const QString& barcode = QString(), bool exempt = false, qint64 warehouse_id = 1) {
    ProductRepository repo;
    Record record{{"code", code},         {"name_ar", name}, {"name_en", QString()}, {"main_unit_id", 1},
                  {"public_sale_price", price}, {"average_cost", price / 2}, {"is_tax_exempt", exempt ? 1 : 0}};
    if (!barcode.isEmpty()) record.insert("barcode", barcode);
    Records stocks;
    if (stock != 0.0)
      stocks << Record{{"warehouse_id", warehouse_id}, {"opening_balance", stock}, {"current_balance", stock}};
    return repo.create_product(record, stocks, {}, {});
  }

  qint64 customer(const QString& name, const QString& phone = QString(), qint64 points = 0) {
    Record record{{"name", name}, {"phone", phone}, {"warehouse_id", 1}};
    const qint64 id = customers->save_customer(tarnu::testing::acting_administrator(), record);
    if (points) sql_exec("UPDATE customers SET loyalty_points_balance = ? WHERE id = ?", {points, id});
    return id;
  }

  // Types a code as a scanner does (characters, then Enter), and waits
  // until its line is in: on a till, its answer comes over the link.
  static void scan(PosDialog& dialog, const QString& code) {
    QTest::keyClicks(dialog.barcode_input, code);
    QTest::keyClick(dialog.barcode_input, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.scans_pending(); }, 60000));
  }

  static QString cell(PosDialog& dialog, int row, int column) {
    QTableWidgetItem* item = dialog.invoice_table->item(row, column);
    return item ? item->text() : QString();
  }

  // The cashier opens the cart cell of `column` on the first line: its
  // editor, the text selected, or none.
  static QLineEdit* open_cart_cell(PosDialog& dialog, int column) {
    dialog.invoice_table->setFocus();
    dialog.invoice_table->setCurrentCell(0, column);
    dialog.invoice_table->editItem(dialog.invoice_table->item(0, column));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (editor) editor->selectAll();
    return editor;
  }

  // The cashier edits a cart cell (what committing an editor does).
  static void edit_cell(PosDialog& dialog, int row, int column, const QString& text) {
    dialog.invoice_table->item(row, column)->setText(text);
  }

  static qint64 count(const QString& table, const QString& where = QStringLiteral("1"),
                      const QVariantList& params = {}) {
    return to_int(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params));
  }

  // Keys at a hand's or a scanner's pace, stamped as the window system
  // stamps them (QTest's own keys all come at a scanner's pace).
  PacedKeys keys;

  std::shared_ptr<ProductService> products = std::make_shared<ProductService>();
  std::shared_ptr<CashierService> cashier = std::make_shared<CashierService>();
  std::shared_ptr<SalesService> sales = std::make_shared<SalesService>(nullptr, nullptr, nullptr, cashier);
  std::shared_ptr<CustomerService> customers = std::make_shared<CustomerService>();
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();
  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  double clock_now = 1000.0;
  qint64 cashier_id = 0;
};

}  // namespace tarnu::testing
