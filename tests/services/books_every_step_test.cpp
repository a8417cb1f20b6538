// A shop's stock through every kind of movement, each saved through the
// service its screen calls: purchases with a discount and VAT, an edit of one
// line, a return and a cancellation of purchases, sales, a return and a
// cancellation of a sale, a stock count and a typed cost. After every step
// the books agree with themselves: inventory (1301) is the stock at its
// average cost, the income statement's profit is the balance sheet's and the
// trial balance's, the cash account is the drawer's movements of the cash
// documents, every money figure is in the currency's decimals, every closed
// shift stays as it closed (also when an expense and a voucher it paid are
// deleted later), and every other rule of books_invariants.h holds; the
// database is handed to books_check.sql at the end.
//
// Steps are rows of one table: a step more is a row more.

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/books_check.h"
#include "services/books_invariants.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

double average_of(qint64 product) {
  return sql_value("SELECT average_cost FROM products WHERE id = ?", {product}).toDouble();
}

double stock_value() {
  return sql_value("SELECT COALESCE(SUM(s.current_balance * p.average_cost), 0) FROM product_stocks s "
                   "JOIN products p ON p.id = s.product_id")
      .toDouble();
}

double stock_of(qint64 product) {
  return sql_value("SELECT COALESCE(SUM(current_balance), 0) FROM product_stocks WHERE product_id = ?", {product})
      .toDouble();
}

class BooksEveryStepTest : public testing::ProtectedDbTest {
 protected:
  struct Step {
    const char* name;
    std::function<void()> run;
  };

  void SetUp() override {
    ProtectedDbTest::SetUp();
    admin = Record{{"id", testing::insert_test_user("boss", "Secret#2024", 1, "المدير")}, {"role_id", 1}};
  }

  qint64 item(const QString& code, const QString& name, double cost, double opening) {
    Record record = products.new_product_template(1);
    record["code"] = code;
    record["name_ar"] = name;
    record["average_cost"] = cost;
    record["last_purchase_cost"] = cost;
    record["public_sale_price"] = cost * 2;
    return products.save_product(testing::acting_administrator(), record, {Record{{"warehouse_id", 1}, {"opening_balance", opening},
                                                 {"current_balance", opening}}});
  }
  void type_cost(qint64 id, double cost) {
    Record record{{"id", id}, {"code", sql_value("SELECT code FROM products WHERE id = ?", {id})},
                  {"name_ar", sql_value("SELECT name_ar FROM products WHERE id = ?", {id})}, {"average_cost", cost}};
    products.save_product(testing::acting_administrator(), record, {});
  }
  static Record bought(qint64 product, double quantity, double cost, double discount = 0) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity},
                  {"unit_cost", cost},     {"discount", discount}};
  }
  static Record sold(qint64 product, double quantity, double price) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity}, {"unit_price", price}};
  }
  Record purchase_header(double discount, const QString& method, double paid) {
    return Record{{"invoice_no", QVariant()}, {"supplier_id", supplier}, {"warehouse_id", 1},
                  {"discount", discount}, {"tax_percent", 15}, {"paid", paid}, {"payment_method", method}};
  }

  // Runs the steps in order, holding the books to their rules after each.
  void run(const QList<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.run();
      const QStringList breaches = testing::books_breaches() + testing::profit_breaches() +
                                   testing::drawer_breaches() + closed_shifts.changed();
      EXPECT_TRUE(breaches.isEmpty()) << "after " << step.name << ":\n" << breaches.join('\n').toStdString();
    }
  }

  ProductService products;
  SupplierService suppliers;
  PurchaseService purchases;
  SalesService sales;
  InventoryService inventory;
  CashierService cashier;
  ExpenseService expenses;
  ReceiptService receipts;
  testing::ClosedShifts closed_shifts;
  Record admin;
  double dates_when_sold = 0;
  qint64 supplier = 0, milk = 0, water = 0, dates = 0, first = 0, second = 0, third = 0, card_sale = 0,
         cash_sale = 0, cash_expense = 0, receipt = 0;
  qint64 boss() const { return admin.value("id").toLongLong(); }
};

TEST_F(BooksEveryStepTest, InventoryIsTheStockValueAndProfitAgreesAfterEveryStep) {
  run({
      {"opening stock typed on new items",
       [&] {
         milk = item("1", "حليب", 5, 10);
         water = item("2", "ماء", 1, 24);
         dates = item("3", "تمر", 0, 0);
         Record record = suppliers.new_supplier_template();
         record["name"] = "المورد";
         supplier = suppliers.save_supplier(tarnu::testing::acting_administrator(), record);
         cashier.open_session(boss(), 200);
       }},
      {"a purchase on credit with an invoice discount",
       [&] {
         // Goods 7 x 6 + 12 x 1.5 + 9 x 25 = 285, 28.5 off: every line enters at 90 % of its cost.
         first =
             purchases
                 .complete_purchase(tarnu::testing::acting_administrator(), purchase_header(28.5, "آجل", 0),
                                    {bought(milk, 7, 6), bought(water, 12, 1.5), bought(dates, 9, 25)})
                 .value("id")
                 .toLongLong();
         EXPECT_NEAR(average_of(milk), (10 * 5 + 7 * 6 * 0.9) / 17, 5e-5);
         EXPECT_NEAR(average_of(dates), 25 * 0.9, 5e-5);
       }},
      {"an edit of the water line only",
       [&] {
         Record edited = purchase_header(28.5, "آجل", 0);
         edited["invoice_no"] = purchases.get_invoice(first).value("invoice_no");
         purchases.update_purchase_invoice(
             tarnu::testing::acting_administrator(), first, edited,
             {bought(milk, 7, 6), bought(water, 20, 1.5), bought(dates, 9, 25)});
         // The old invoice is taken back exactly and the new one applied: the
         // milk and dates lines are as they were, only the discount's share
         // of them follows the larger goods (268.5 of 297).
         EXPECT_NEAR(average_of(milk), (10 * 5 + 42 * 268.5 / 297) / 17, 5e-5);
         EXPECT_NEAR(average_of(dates), 25 * 268.5 / 297, 5e-5);
       }},
      {"a second purchase, paid in cash, with a line discount",
       [&] {
         second =
             purchases
                 .complete_purchase(tarnu::testing::acting_administrator(), purchase_header(5, "نقد", 1000),
                                    {bought(dates, 6, 28, 3), bought(milk, 5, 7)}, boss())
                 .value("id")
                 .toLongLong();
       }},
      {"part of the second purchase returned",
       [&] {
         const double held = stock_of(dates), cost = average_of(dates);
         // Paid in cash: the supplier's refund comes into the drawer.
         purchases.create_purchase_return(
             tarnu::testing::acting_administrator(),
             {{"return_no", purchases.next_return_no()}, {"invoice_id", second}},
             {Record{{"product_id", dates}, {"product_name", "تمر"}, {"quantity", 4}, {"unit_cost", 0}}},
             boss());
         // The 4 leave at their invoice's cost; what stays carries the rest.
         const double out = sql_value("SELECT total - tax FROM purchase_returns ORDER BY id DESC LIMIT 1").toDouble();
         EXPECT_NEAR(average_of(dates), (held * cost - out) / (held - 4), 5e-5);
       }},
      {"a third purchase, then cancelled",
       [&] {
         third = purchases
                     .complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0),
                                        {bought(milk, 3, 9), bought(water, 6, 2)})
                     .value("id")
                     .toLongLong();
         purchases.cancel_purchase_invoice(third, boss());
       }},
      {"sales in cash and by card",
       [&] {
         cash_sale =
             sales
                 .complete_sale(
                     tarnu::testing::acting_administrator(),
                     {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                     {sold(milk, 6, 9), sold(water, 10, 3)})
                 .value("id")
                 .toLongLong();
         card_sale =
             sales
                 .complete_sale(
                     tarnu::testing::acting_administrator(),
                     {{"customer_id", 1}, {"payment_method", PAYMENT_CARD}, {"created_by_user_id", boss()}},
                     {sold(dates, 3, 40), sold(milk, 2, 9)})
                 .value("id")
                 .toLongLong();
         dates_when_sold = average_of(dates);
       }},
      {"a purchase that moves the costs after the sales",
       [&] {
         purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(2, "آجل", 0),
                                     {bought(milk, 4, 8), bought(dates, 2, 31)});
       }},
      {"part of the cash sale returned",
       [&] {
         sales.create_sales_return(tarnu::testing::acting_administrator(),
                                   {{"invoice_id", cash_sale}, {"created_by_user_id", boss()}},
                                   {sold(milk, 2, 9), sold(water, 3, 3)});
       }},
      {"the card sale cancelled",
       [&] {
         ASSERT_NE(average_of(dates), dates_when_sold);
         const double taken = sql_value("SELECT SUM(i.credit) FROM journal_items i JOIN journal_entries e "
                                        "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                        "WHERE e.reference_type = 'sales_invoice' AND e.reference_id = ? "
                                        "AND a.code = '1301'",
                                        {card_sale})
                                  .toDouble();
         const double before = stock_value();
         sales.cancel_sale_invoice(card_sale, boss());
         // The goods come back at the cost the sale took them out at, not at
         // today's averages.
         EXPECT_NEAR(stock_value() - before, taken, 0.005);
       }},
      {"a stock count finds water missing",
       [&] {
         const double held = sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ?", {water}).toDouble();
         Record count{{"warehouse_id", 1}};
         inventory.create_adjustment(boss(), count, {Record{{"product_id", water}, {"product_name", "ماء"},
                                                    {"system_quantity", held}, {"counted_quantity", held - 2}}});
       }},
      {"a cost typed on the card", [&] { type_cost(milk, 6.25); }},
      {"everything of a product sold, then a return of its purchase",
       [&] {
         const Record bought_dates = testing::sql_rows("SELECT current_balance FROM product_stocks WHERE product_id = ?",
                                                        {dates}).value(0);
         const double left = bought_dates.value("current_balance").toDouble();
         sales.complete_sale(
             tarnu::testing::acting_administrator(),
             {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
             {sold(dates, left - 2, 40)});
         // The last 2 go back at their invoice's cost, away from the average:
         // the difference has no stock left to carry it.
         purchases.create_purchase_return(
             tarnu::testing::acting_administrator(),
             {{"return_no", purchases.next_return_no()}, {"invoice_id", second}},
             {Record{{"product_id", dates}, {"product_name", "تمر"}, {"quantity", 2}, {"unit_cost", 0}}},
             boss());
         EXPECT_NEAR(sql_value("SELECT SUM(current_balance) FROM product_stocks WHERE product_id = ?", {dates}).toDouble(),
                     0, 1e-9);
         EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                             "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = 'purchase_return' "
                             "AND e.reference_id = (SELECT MAX(id) FROM purchase_returns) AND a.code = '5301'")
                       .toInt(),
                   1);
       }},
      {"an expense paid in cash and one on credit",
       [&] {
         const qint64 rent = expenses.add_category(tarnu::testing::acting_administrator(), "إيجار");
         // Typed to the thousandth: the books and the drawer take 115.01.
         cash_expense =
             expenses
                 .create_expense(
                     tarnu::testing::acting_administrator(),
                     {{"category_id", rent}, {"amount", 100.005}, {"tax", 15.004}, {"payment_method", "نقد"}},
                     boss())
                 .value("id")
                 .toLongLong();
         expenses.create_expense(tarnu::testing::acting_administrator(),
                                 {{"category_id", rent}, {"amount", 50}, {"payment_method", "آجل"}}, boss());
         EXPECT_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE reference_type = 'expense'").toDouble(),
                   115.01);
       }},
      {"a cash receipt voucher",
       [&] {
         // The drawer takes its stored amount with the voucher.
         const Record stored = receipts.create_receipt(
             tarnu::testing::acting_administrator(),
             {{"amount", 40}, {"payment_method", "نقد"}, {"payer_name", "زائر"}}, boss());
         receipt = stored.value("id").toLongLong();
         EXPECT_TRUE(stored.value("cash_recorded").toBool());
       }},
      {"the shift closed with its cash counted",
       [&] {
         cashier.close_session(boss(), sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'"));
       }},
      {"the cash expense and the voucher deleted after their shift closed",
       [&] {
         // With no open shift the cash has nowhere to go back through.
         EXPECT_THROW(expenses.delete_expense(cash_expense, boss(), "EXP", "115.010"), UserError);
         cashier.open_session(boss(), 0);
         expenses.delete_expense(cash_expense, boss(), "EXP", "115.010");
         receipts.delete_receipt(receipt, boss());
         EXPECT_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'").toDouble(),
                   115.01 - 40);
       }},
  });
  testing::expect_books_check_passes(QStringLiteral("books_every_step.db"));
}

}  // namespace
}  // namespace tarnu
