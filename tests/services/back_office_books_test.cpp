// A shop's first weeks in the back office, every document saved through the
// service its screen calls, on a real database: opening stock typed on new
// items and corrected later, purchases with VAT, a stock count, a quantity
// and a cost typed on edited items, sales, a return, expenses and vouchers. The books
// then agree with themselves: inventory is the stock at its cost, the income
// statement's profit is the balance sheet's, and books_check.sql reconciles.

#include <gtest/gtest.h>

#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/books_check.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

double account(const char* code) {
  return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                   "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?",
                   {QString::fromLatin1(code)})
      .toDouble();
}

double stock_value() {
  return sql_value("SELECT COALESCE(SUM(s.current_balance * p.average_cost), 0) FROM product_stocks s "
                   "JOIN products p ON p.id = s.product_id")
      .toDouble();
}

class BackOfficeBooksTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    testing::ProtectedDbTest::SetUp();
    viewer = testing::insert_test_user("viewer", "Secret#2024", 2);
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
  void edit_stock(qint64 id, const Record& row) {
    Record record{{"id", id}, {"code", sql_value("SELECT code FROM products WHERE id = ?", {id})},
                  {"name_ar", sql_value("SELECT name_ar FROM products WHERE id = ?", {id})}};
    Record entry = row;
    entry["warehouse_id"] = 1;
    products.save_product(testing::acting_administrator(), record, {entry});
  }
  void type_cost(qint64 id, double cost) {
    Record record{{"id", id}, {"code", sql_value("SELECT code FROM products WHERE id = ?", {id})},
                  {"name_ar", sql_value("SELECT name_ar FROM products WHERE id = ?", {id})}, {"average_cost", cost}};
    products.save_product(testing::acting_administrator(), record, {});
  }
  static Record bought(qint64 product, double quantity, double cost) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity},
                  {"unit_cost", cost},     {"discount", 0},         {"line_total", quantity * cost}};
  }
  static Record sold(qint64 product, double quantity, double price) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity}, {"unit_price", price}};
  }

  ProductService products;
  SupplierService suppliers;
  PurchaseService purchases;
  InventoryService inventory;
  SalesService sales;
  ExpenseService expenses;
  ReceiptService receipts;
  PaymentService payments;
  ReportService reports;
  qint64 viewer = 0;  // a stored account of role 2, which holds reports.view
};

TEST_F(BackOfficeBooksTest, InventoryIsTheStockValueAndTheIncomeStatementIsTheBalanceSheets) {
  // Opening stock typed on new items: its value reaches the books at cost.
  const qint64 coffee = item("1", "قهوة", 10, 20);
  const qint64 sugar = item("2", "سكر", 3, 10);
  const qint64 tea = item("3", "شاي", 0, 0);
  EXPECT_NEAR(account("1301"), 230, 1e-9);
  EXPECT_NEAR(account("3201"), -230, 1e-9);

  Record supplier_record = suppliers.new_supplier_template();
  supplier_record["name"] = "مورد";
  supplier_record["opening_balance"] = 500;
  const qint64 supplier = suppliers.save_supplier(tarnu::testing::acting_administrator(), supplier_record);

  // Purchases with 15 % VAT: the average costs move.
  Record first{{"invoice_no", purchases.next_invoice_no()}, {"supplier_id", supplier}, {"warehouse_id", 1},
               {"discount", 0}, {"tax", 27}, {"paid", 0}, {"payment_method", "آجل"}};
  purchases.complete_purchase(tarnu::testing::acting_administrator(), first,
                              {bought(coffee, 10, 13), bought(tea, 10, 5)});
  Record second{{"invoice_no", purchases.next_invoice_no()}, {"supplier_id", supplier}, {"warehouse_id", 1},
                {"discount", 0}, {"tax", 4.5}, {"paid", 34.5}, {"payment_method", "نقد"}};
  purchases.complete_purchase(tarnu::testing::acting_administrator(), second, {bought(sugar, 10, 3)});

  // A stock count finds two sugars missing; an edited item's typed balance;
  // an opening balance corrected on the card.
  Record count{{"warehouse_id", 1}};
  inventory.create_adjustment(testing::acting_administrator(), count, {Record{{"product_id", sugar}, {"product_name", "سكر"},
                                             {"system_quantity", 20}, {"counted_quantity", 18}}});
  edit_stock(coffee, Record{{"current_balance", 29}});
  edit_stock(tea, Record{{"opening_balance", 2}});
  // A cost typed on the card revalues the tea held (12 from 5 to 5.5).
  const double before_cost = account("1301");
  type_cost(tea, 5.5);
  EXPECT_NEAR(account("1301") - before_cost, 6, 1e-9);

  // Sales, one of them partly returned.
  const Record sale = sales.complete_sale(tarnu::testing::acting_administrator(),
                                          {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}},
                                          {sold(coffee, 5, 25), sold(sugar, 3, 7)});
  sales.complete_sale(tarnu::testing::acting_administrator(),
                      {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}}, {sold(tea, 4, 9)});
  sales.create_sales_return(tarnu::testing::acting_administrator(), {{"invoice_id", sale.value("id")}},
                            {sold(coffee, 1, 25)});

  // Expenses and vouchers, one of each kind booked to profit and loss.
  const qint64 rent = expenses.add_category(tarnu::testing::acting_administrator(), "إيجار");
  expenses.create_expense(tarnu::testing::acting_administrator(),
                          {{"category_id", rent}, {"amount", 100}, {"tax", 15}});
  receipts.create_receipt(tarnu::testing::acting_administrator(),
                          {{"amount", 40}, {"payment_method", "نقد"}, {"payer_name", "إيراد متفرق"}});
  payments.create_payment(tarnu::testing::acting_administrator(),
                          {{"amount", 200}, {"supplier_id", supplier}});
  payments.create_payment(tarnu::testing::acting_administrator(), {{"amount", 12.5}, {"payee_name", "سباك"}});

  // Inventory is the stock at its average cost, to the thousandth.
  EXPECT_NEAR(account("1301"), stock_value(), 0.0005);
  EXPECT_GT(account("5301"), 0.0);  // the count, the typed balance and the typed cost

  // The income statement's profit is the balance sheet's.
  double balance_sheet_profit = 0.0;
  bool found = false;
  for (const Record& row : reports.report_data(viewer, "balance_sheet").records()) {
    if (row.value("name").toString() == QStringLiteral("صافي الربح (الأرباح المحتجزة)")) {
      balance_sheet_profit = row.value("balance").toDouble();
      found = true;
    }
  }
  ASSERT_TRUE(found);
  const Record statement = reports.income_statement(viewer);
  EXPECT_NEAR(statement.value("net_profit").toDouble(), balance_sheet_profit, 0.0005);
  EXPECT_NEAR(statement.value("other_income").toDouble(), 40, 1e-9);

  testing::expect_books_check_passes(QStringLiteral("back_office_books.db"));
}

}  // namespace
}  // namespace tarnu
