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
// database is handed to books_check.sql at the end. Costs have four
// decimals, quantities are weighed, a second warehouse buys and sells, and
// negative stock is refused and then allowed.
//
// Steps are rows of one table: a step more is a row more.

#include <gtest/gtest.h>

#include <algorithm>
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
      // A copy of each test's own: these tests run at the same time.
      testing::expect_books_check_passes(
          QStringLiteral("books_every_step_%1.db")
              .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())));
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
         cash_sale = 0, cash_expense = 0, credit_expense = 0, receipt = 0, branch = 0;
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
         // of them follows the larger goods (268.5 of 297), each line's value
         // to the halala.
         EXPECT_NEAR(average_of(milk), (10 * 5 + 42 * 268.5 / 297) / 17, 0.005 / 17);
         EXPECT_NEAR(average_of(dates), 25 * 268.5 / 297, 0.005 / 9);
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
      {"a count saved after a sale moved the stock it showed",
       [&] {
         const double shown = sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? "
                                        "AND warehouse_id = 1", {water}).toDouble();
         sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CARD}, {"created_by_user_id", boss()}},
                             {sold(water, 1, 3)});
         Record count{{"warehouse_id", 1}};
         inventory.create_adjustment(boss(), count, {Record{{"product_id", water}, {"product_name", "ماء"},
                                                    {"system_quantity", shown}, {"counted_quantity", shown - 3}}});
         // What was counted is what the shelf holds, the sale already out of it.
         EXPECT_NEAR(sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1",
                               {water}).toDouble(),
                     shown - 3, 1e-9);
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
         // Typed to the cent: the books and the drawer take 115.01 (a thousandth is refused).
         EXPECT_THROW(expenses.create_expense(tarnu::testing::acting_administrator(),
                                              {{"category_id", rent}, {"amount", 100.005}, {"payment_method", "نقد"}}, boss()),
                      UserError);
         cash_expense = expenses.create_expense(tarnu::testing::acting_administrator(), {{"category_id", rent}, {"amount", 100.01}, {"tax", 15.00},
                                                 {"payment_method", "نقد"}},
                                                boss())
                            .value("id")
                            .toLongLong();
         credit_expense =
             expenses.create_expense(tarnu::testing::acting_administrator(), {{"category_id", rent}, {"amount", 50}, {"payment_method", "آجل"}}, boss())
                 .value("id")
                 .toLongLong();
         EXPECT_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE reference_type = 'expense'").toDouble(),
                   115.01);
       }},
      {"the credit expense paid later from the drawer, another by bank",
       [&] {
         const double drawer = sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'").toDouble();
         EXPECT_DOUBLE_EQ(expenses.pay_expense(credit_expense, "نقد", boss()).value("paid").toDouble(), 50);
         EXPECT_NEAR(sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'").toDouble(),
                     drawer - 50, 1e-9);
         const qint64 by_bank = expenses
                                    .create_expense(tarnu::testing::acting_administrator(), {{"category_id", expenses.add_category(tarnu::testing::acting_administrator(), "صيانة")},
                                                     {"amount", 20.35},
                                                     {"tax", 3.05},
                                                     {"payment_method", "آجل"}},
                                                    boss())
                                    .value("id")
                                    .toLongLong();
         EXPECT_DOUBLE_EQ(expenses.pay_expense(by_bank, "تحويل بنكي", boss()).value("paid").toDouble(), 23.4);
         // Paid once: a second payment is refused and writes nothing.
         EXPECT_THROW(expenses.pay_expense(by_bank, "نقد", boss()), UserError);
         // Both show as paid where expenses are listed.
         int settled = 0;
         for (const Record& listed : expenses.list_expenses()) {
           const qint64 id = listed.value("id").toLongLong();
           if (id == credit_expense || id == by_bank) settled += listed.value("settled").toInt();
         }
         EXPECT_EQ(settled, 2);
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
         // A drawer holds no less than nothing: counted 0 when more left it than came in.
         const double expected =
             sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'").toDouble();
         cashier.close_session(boss(), std::max(expected, 0.0));
       }},
      {"the cash expense, the voucher and the paid credit expense deleted after their shift closed",
       [&] {
         // With no open shift the cash has nowhere to go back through.
         EXPECT_THROW(expenses.delete_expense(cash_expense, boss(), "EXP", "115.010"), UserError);
         cashier.open_session(boss(), 0);
         expenses.delete_expense(cash_expense, boss(), "EXP", "115.010");
         receipts.delete_receipt(receipt, boss());
         // The credit expense paid from the closed shift: its 50 come back too.
         expenses.delete_expense(credit_expense, boss(), "EXP", "50.000");
         EXPECT_NEAR(sql_value("SELECT expected_amount FROM cashier_sessions WHERE status = 'open'").toDouble(),
                     115.01 - 40 + 50, 1e-9);
       }},
      {"a second warehouse buys weighed goods at costs of four decimals",
       [&] {
         branch = testing::sql_value("SELECT id FROM warehouses WHERE id <> 1").toLongLong();
         if (!branch) {
           testing::sql_exec("INSERT INTO warehouses (name) VALUES ('الفرع')");
           branch = testing::sql_value("SELECT MAX(id) FROM warehouses").toLongLong();
         }
         Record header = purchase_header(1.5, "آجل", 0);
         header["warehouse_id"] = branch;
         purchases.complete_purchase(tarnu::testing::acting_administrator(), header, {bought(milk, 2.375, 6.4321), bought(water, 7.5, 1.2345)});
       }},
      {"the branch sells by weight",
       [&] {
         sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()},
                              {"warehouse_id", branch}},
                             {sold(milk, 1.125, 9), sold(water, 0.75, 3)});
       }},
      {"negative stock allowed: the branch sells more than it holds, then buys into it",
       [&] {
         testing::sql_exec("UPDATE system_settings SET value = '1' WHERE key = 'allow_negative_stock'");
         sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CARD}, {"created_by_user_id", boss()},
                              {"warehouse_id", branch}},
                             {sold(water, 9.25, 3)});
         Record header = purchase_header(0, "آجل", 0);
         header["warehouse_id"] = branch;
         const qint64 into = purchases.complete_purchase(tarnu::testing::acting_administrator(), header, {bought(water, 4.5, 1.3333)}).value("id").toLongLong();
         Record edited = header;
         edited["invoice_no"] = purchases.get_invoice(into).value("invoice_no");
         purchases.update_purchase_invoice(tarnu::testing::acting_administrator(), into, edited, {bought(water, 4.5, 1.4567)});
       }},
      {"opening stock at a cost of four decimals, counted, its cost typed, sold out",
       [&] {
         const qint64 oil = item("5", "زيت", 2.3349, 3);
         // The books hold 7.00 for the 3: that is what they are worth.
         EXPECT_NEAR(stock_of(oil) * average_of(oil), 7.00, 1e-9);
         const double held = stock_of(oil);
         Record count{{"warehouse_id", 1}};
         inventory.create_adjustment(boss(), count, {Record{{"product_id", oil}, {"product_name", "زيت"},
                                                    {"system_quantity", held}, {"counted_quantity", held + 0.125}}});
         type_cost(oil, 2.71237);
         sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                             {sold(oil, stock_of(oil), 5)});
       }},
      {"a whole purchase sold a unit at a time, then bought again",
       [&] {
         const qint64 salt = item("4", "ملح", 0, 0);
         purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(salt, 300, 2.3349)});
         for (int i = 0; i < 300; ++i)
           sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                               {sold(salt, 1, 4)});
         purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(salt, 10, 2)});
         EXPECT_NEAR(stock_of(salt) * average_of(salt), 20, 1e-9);
       }},
  });
  testing::expect_books_check_passes(QStringLiteral("books_every_step.db"));
}

double inventory_account() {
  return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                   "JOIN accounts a ON a.id = i.account_id WHERE a.code = '1301'")
      .toDouble();
}

// Rounding each movement to the halala leaves nothing behind in 1301: a
// whole purchase sold a unit at a time takes out exactly what it brought in.
TEST_F(BooksEveryStepTest, AWholePurchaseSoldOneUnitAtATimeLeavesNothingInInventory) {
  cashier.open_session(boss(), 0);
  Record record = suppliers.new_supplier_template();
  record["name"] = "المورد";
  supplier = suppliers.save_supplier(tarnu::testing::acting_administrator(), record);
  const qint64 salt = item("1", "ملح", 0, 0);
  purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(salt, 300, 2.3349)});
  EXPECT_NEAR(inventory_account(), 700.47, 1e-9);
  for (int i = 0; i < 300; ++i)
    sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                        {sold(salt, 1, 4)});
  EXPECT_NEAR(stock_of(salt), 0, 1e-9);
  EXPECT_NEAR(inventory_account(), 0, 1e-9);
  purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(salt, 10, 2)});
  EXPECT_NEAR(inventory_account(), 20, 1e-9);
  EXPECT_NEAR(stock_value(), 20, 1e-9);
  EXPECT_TRUE(testing::books_breaches().isEmpty()) << testing::books_breaches().join('\n').toStdString();
  testing::expect_books_check_passes(QStringLiteral("books_unit_sales.db"));
}

// A large stock carries a sale's rounding residue in its average even when
// that moves the average by a hair: the books hold every cent of it. A huge
// quantity or a dear item makes the hair smallest against the average.
TEST_F(BooksEveryStepTest, SalesFromALargeStockKeepTheirResidueInTheAverage) {
  cashier.open_session(boss(), 0);
  const struct {
    const char* name;
    double opening;
    double cost;
  } stocks[] = {
      {"300,000 units of a dear item", 300000, 13333.3333},
      {"ten billion units of a cheap one", 1e10, 0.3333},
  };
  int code = 0;
  for (const auto& stock : stocks) {
    SCOPED_TRACE(stock.name);
    const qint64 product = item(QString::number(++code), "كثير", stock.cost, stock.opening);
    for (int i = 0; i < 12; ++i)
      sales.complete_sale(tarnu::testing::acting_administrator(),
                          {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                          {sold(product, 1 + i % 3, stock.cost * 2)});
    EXPECT_NEAR(inventory_account(), stock_value(), 5e-4);
  }
  testing::expect_books_check_passes(QStringLiteral("books_large_stock.db"));
}

// An edit that drops a product's line, after some of its goods were sold
// and more bought: the product's share of the edited entry stays with the
// invoice, and a later cancellation takes it back too.
TEST_F(BooksEveryStepTest, AnEditThatDropsALineKeepsThatProductsShareForTheCancellation) {
  cashier.open_session(boss(), 0);
  Record record = suppliers.new_supplier_template();
  record["name"] = "المورد";
  supplier = suppliers.save_supplier(tarnu::testing::acting_administrator(), record);
  const qint64 rice = item("1", "أرز", 0, 0), tea = item("2", "شاي", 0, 0);
  const qint64 first_buy =
      purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(rice, 10, 6)}).value("id").toLongLong();
  sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                      {sold(rice, 5, 9)});
  purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(rice, 5, 8)});
  const struct {
    const char* step;
    std::function<void()> run;
  } steps[] = {
      {"the first purchase edited to tea only",
       [&] {
         Record edited = purchase_header(0, "آجل", 0);
         edited["invoice_no"] = purchases.get_invoice(first_buy).value("invoice_no");
         purchases.update_purchase_invoice(tarnu::testing::acting_administrator(), first_buy, edited, {bought(tea, 10, 1)});
       }},
      {"then cancelled", [&] { purchases.cancel_purchase_invoice(first_buy, boss()); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.run();
    EXPECT_NEAR(inventory_account(), stock_value(), 1e-9);
    EXPECT_TRUE(testing::books_breaches().isEmpty()) << testing::books_breaches().join('\n').toStdString();
  }
  testing::expect_books_check_passes(QStringLiteral("books_dropped_line.db"));
}

// Goods bought into negative stock: what the purchase moved to 5301 goes
// with it when it is edited or cancelled, so inventory stays the stock value.
TEST_F(BooksEveryStepTest, APurchaseIntoNegativeStockTakesItsDifferenceWithItWhenEditedOrCancelled) {
  testing::sql_exec("UPDATE system_settings SET value = '1' WHERE key = 'allow_negative_stock'");
  cashier.open_session(boss(), 0);
  Record record = suppliers.new_supplier_template();
  record["name"] = "المورد";
  supplier = suppliers.save_supplier(tarnu::testing::acting_administrator(), record);
  const qint64 soap = item("1", "صابون", 5, 0);
  sales.complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", boss()}},
                      {sold(soap, 2, 9)});
  const qint64 bought_soap =
      purchases.complete_purchase(tarnu::testing::acting_administrator(), purchase_header(0, "آجل", 0), {bought(soap, 10, 6)}).value("id").toLongLong();
  const struct {
    const char* step;
    std::function<void()> run;
    double inventory;  // 1301 after it, which is also the stock value
  } steps[] = {
      {"bought 10 at 6 into -2", [] {}, 48},
      {"edited to 7",
       [&] {
         Record edited = purchase_header(0, "آجل", 0);
         edited["invoice_no"] = purchases.get_invoice(bought_soap).value("invoice_no");
         purchases.update_purchase_invoice(tarnu::testing::acting_administrator(), bought_soap, edited, {bought(soap, 10, 7)});
       },
       56},
      {"cancelled", [&] { purchases.cancel_purchase_invoice(bought_soap, boss()); }, -10},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.run();
    EXPECT_NEAR(inventory_account(), step.inventory, 1e-9);
    EXPECT_NEAR(stock_value(), step.inventory, 1e-9);
  }
  EXPECT_TRUE(testing::books_breaches().isEmpty()) << testing::books_breaches().join('\n').toStdString();
  testing::expect_books_check_passes(QStringLiteral("books_negative_purchase.db"));
}

}  // namespace
}  // namespace tarnu
