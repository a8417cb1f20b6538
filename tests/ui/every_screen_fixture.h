#pragma once

// The shop the every-screen tests open: the boss's day (a closed shift with
// expenses and a receipt, sales by card and on credit with returns, purchases
// with a return and a count, a second warehouse, a customer with points) and
// products, a category and a unit with English names; and the boss's main
// window in a language, shown on the shop's screen.

#include <QApplication>
#include <memory>

#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/style.h"
#include "support/sql_helpers.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {

class EveryScreenFixture : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    apply_application_style();
    const qint64 boss = insert_test_user("boss", "Secret123", 1, "Boss Person");
    // The rows the set-up seeded keep their Arabic names: the English
    // program reads them in English. The shop's own name is typed in English.
    db_session([](Connection& c) {
      c.execute(QStringLiteral("INSERT OR REPLACE INTO store_settings (id, store_name, currency) "
                               "VALUES (1, 'Corner Shop', 'SAR')"));
    });
    // What the program writes itself into the drawer and the points ledger:
    // a shift that opened, paid an expense, took one back and took a
    // receipt, then closed, so that the expense and the receipt can no
    // longer be deleted; a customer with an opening points balance.
    CashierService cashier;
    cashier.open_session(boss, 100);
    ExpenseService expenses;
    const qint64 category = expenses.add_category(boss, QStringLiteral("Utilities"));
    // A credit expense paid later from the drawer: the shift's statement
    // names the payment.
    const Record cleaning{{"category_id", category}, {"amount", 15}, {"payment_method", "آجل"}, {"payee", "Cleaner"}};
    expenses.pay_expense(expenses.create_expense(boss, cleaning, boss).value("id").toLongLong(), "نقد", boss);
    const Record expense{{"category_id", category}, {"amount", 10}, {"payment_method", "نقد"}, {"payee", "Power Co"}};
    // A credit expense paid later by bank: the expenses page and the
    // expenses report name it as paid (listed under the cash one).
    const Record owed{{"category_id", category}, {"amount", 30}, {"payment_method", "آجل"}, {"payee", "Landlord"}};
    expenses.pay_expense(expenses.create_expense(boss, owed, boss).value("id").toLongLong(), "تحويل بنكي", boss);
    expenses.create_expense(boss, expense, boss);
    expenses.delete_expense(expenses.create_expense(boss, expense, boss).value("id").toLongLong(), boss);
    ReceiptService().create_receipt(boss, {{"payer_name", "A Payer"}, {"amount", 20}, {"payment_method", "نقد"}}, boss);
    cashier.close_session(boss, 95);
    Record buyer{{"code", "C-2"}, {"name", "Ali Buyer"}, {"loyalty_points_balance", 40}};
    const qint64 buyer_id = CustomerService().save_customer(boss, buyer);
    // Products, a category and a unit with English names: the till's cards
    // and category buttons, the price inquiry and the low-stock list name
    // them in the interface language.
    install_english_name_lookup();
    ProductService catalogue;
    const qint64 drinks = catalogue.create_category(boss, QStringLiteral("مشروبات"), std::nullopt, "Drinks");
    const qint64 crate = catalogue.create_unit(boss, QStringLiteral("صندوق"), QStringLiteral("cr"), "Crate");
    Record coffee{{"code", "C1"}, {"name_ar", "قهوة عربية"}, {"name_en", "Arabic Coffee"}, {"main_unit_id", 1},
                  {"category_id", drinks}, {"public_sale_price", 5}};
    const qint64 coffee_id = ProductRepository().create_product(
        coffee, {Record{{"warehouse_id", 1}, {"opening_balance", 9}, {"current_balance", 9}}}, {}, {});
    // A cost typed on the card revalues the coffee held.
    Record typed = coffee;
    typed.insert("id", coffee_id);
    typed.insert("average_cost", 2.5);
    catalogue.save_product(boss, typed, {});
    // The day's sales: one by card returned in two parts, one on credit.
    SalesService sales;
    const auto coffee_line = [coffee_id](double quantity) {
      return Record{{"product_id", coffee_id}, {"product_name", "قهوة عربية"}, {"quantity", quantity},
                    {"unit_price", 5}};
    };
    const Record by_card = sales.complete_sale(
        boss, {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", "شبكة"}, {"paid_amount", 17.25}},
        {coffee_line(3)});
    for (int part = 0; part < 2; ++part)
      sales.create_sales_return(boss, {{"invoice_id", by_card.value("id")}}, {coffee_line(1)});
    credit_sale_id = sales
                         .complete_sale(boss, {{"customer_id", buyer_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}},
                                        {coffee_line(1)})
                         .value("id")
                         .toLongLong();
    Record tea{{"code", "T1"},           {"name_ar", "شاي أخضر"}, {"name_en", "Green Tea"}, {"main_unit_id", crate},
               {"category_id", drinks},  {"public_sale_price", 4},  {"average_cost", 3}, {"reorder_limit", 5}};
    tea_id = catalogue.save_product(boss, tea, {Record{{"warehouse_id", 1}, {"opening_balance", 2}}});
    // The tea's purchases: one with a return (it can no longer be edited),
    // one whose goods a count then found gone (it can no longer be
    // cancelled), so that the tea is low on stock.
    Record supplier{{"name", "Tea House"}};
    const qint64 supplier_id = SupplierService().save_supplier(boss, supplier);
    const auto bought = [&](double quantity) {
      return PurchaseService()
          .complete_purchase(boss, {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}},
                             {Record{{"product_id", tea_id}, {"product_name", "شاي أخضر"}, {"quantity", quantity},
                                     {"unit_cost", 3}}})
          .value("id")
          .toLongLong();
    };
    returned_purchase_id = bought(10);
    PurchaseService().create_purchase_return(
        boss, {{"invoice_id", returned_purchase_id}},
        {Record{{"product_id", tea_id}, {"product_name", "شاي أخضر"}, {"quantity", 1}, {"unit_cost", 3}}});
    counted_purchase_id = bought(3);
    Record count{{"warehouse_id", 1}};
    InventoryService().create_adjustment(boss, count,
                                         {Record{{"product_id", tea_id}, {"product_name", "شاي أخضر"},
                                                 {"system_quantity", 14}, {"counted_quantity", 1}}});
    back_store_id = InventoryService().create_warehouse(boss, QStringLiteral("Back Store"));
  }
  qint64 tea_id = 0;
  qint64 credit_sale_id = 0;
  qint64 returned_purchase_id = 0;
  qint64 counted_purchase_id = 0;
  qint64 back_store_id = 0;
  void TearDown() override {
    set_english_name_lookup({});
    qApp->setStyleSheet(QString());
    QApplication::setLayoutDirection(Qt::LeftToRight);
    reset_qt_catalogue_for_tests();
  }

  // Every screen of the menu the program registered, opened in turn in
  // `window`: `visit` gets the entry and what shows it (the window for a
  // page, the dialog for a dialog), which is closed again afterwards.
  static void for_each_menu_screen(MainWindow& window,
                                   const std::function<void(const MenuEntry&, QWidget&)>& visit) {
    for (const auto& group : MENU_GROUPS()) {
      for (const MenuEntry& entry : group) {
        std::unique_ptr<QDialog> dialog;
        QWidget* shown = &window;
        if (entry.is_dialog) {
          const DialogFactory factory = dialog_factory(entry.screen);
          if (!factory) continue;
          dialog.reset(factory(window));
          dialog->show();
          shown = dialog.get();
        } else {
          if (!page_factory(entry.screen)) continue;
          window._show_page(entry.screen);
        }
        visit(entry, *shown);
        if (dialog) dialog->close();
      }
    }
  }

  // The boss's main window in `language`, shown on the shop's screen.
  struct ShownWindow {
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ShopScreen> screen;
    explicit ShownWindow(const QString& language) {
      put_setting(QStringLiteral("app_language"), language);
      // As the start-up does: the boxes and the dialogs that follow them speak the language.
      apply_interface_language(language);
      window = make_main_window(signed_in(QStringLiteral("boss"), QStringLiteral("Secret123")));
      screen = std::make_unique<ShopScreen>(*window);
      window->show();
    }
  };
};

}  // namespace tarnu::testing
