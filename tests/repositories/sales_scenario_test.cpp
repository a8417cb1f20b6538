// A day of trading through the sales data access, then an audit of the books:
// the journal, stock, customer sub-ledger and points ledger must still agree.

#include <gtest/gtest.h>

#include "repositories/sales_test_fixture.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::sql_rows;
using testing::sql_value;
using testing::stock_invariant_breaches;

class SalesScenarioTest : public tarnu::testing::SalesDataTest {
 protected:
  static double account_balance(const QString& code) {
    return to_double(sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                               "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?",
                               {code}));
  }
};

TEST_F(SalesScenarioTest, SellReturnAndCancelKeepTheBooksInAgreement) {
  const qint64 coffee = make_product("A", "قهوة", 50, 1, 10);
  const qint64 tea = make_product("B", "شاي", 20, 1, 4);
  Record alice_record{{"name", "Alice"}, {"opening_balance", 100}};
  const qint64 alice = customers.create_customer(alice_record);
  Record bob_record{{"name", "Bob"}, {"opening_balance", -20}};
  const qint64 bob = customers.create_customer(bob_record);

  // Alice buys on credit, then pays cash for another sale with points.
  const qint64 sale1 = sell(header(138, 18, 38, alice, "آجل"), {line(coffee, 3, 30), line(tea, 2, 15)})
                           .value("id")
                           .toLongLong();
  Record second = header(30, 0, 30, alice);
  second.insert("redeemed_points", 50);
  second.insert("enforce_stock", true);
  const qint64 sale2 = sell(second, {line(coffee, 1, 30)}).value("id").toLongLong();
  const qint64 sale3 = sell(header(50, 0, 30, bob, "شبكة"), {line(tea, 5, 10)}).value("id").toLongLong();
  sell(header(20, 0, 20, 1), {line(tea, 2, 10)});
  EXPECT_EQ(points_of(alice), 118);

  sales.cancel_sale(sale2);
  sales.cancel_sale(sale3);
  Record back = return_header(sale1, 30, 0, 10, alice);
  sales.create_sales_return(back, {return_line(coffee, 1, 30)});

  // Statuses as the register shows them; nothing reads as tampered.
  QMap<qint64, QString> statuses;
  for (const Record& row : sales.list_invoices()) statuses.insert(row.value("id").toLongLong(), row.value("status").toString());
  EXPECT_EQ(statuses.value(sale1), "returned");
  EXPECT_EQ(statuses.value(sale2), "cancelled");
  EXPECT_EQ(statuses.value(sale3), "cancelled");
  EXPECT_EQ(statuses.values().count("completed"), 1);

  // Every journal entry balances.
  const Records unbalanced = sql_rows("SELECT entry_id, SUM(debit) AS d, SUM(credit) AS c FROM journal_items "
                                      "GROUP BY entry_id HAVING ABS(SUM(debit) - SUM(credit)) > 0.0005");
  EXPECT_TRUE(unbalanced.isEmpty());
  EXPECT_EQ(count("journal_entries", "reference_type = 'sales_invoice'"), 2);

  // Stock is the opening balance plus the movements, and agrees with what happened.
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
  EXPECT_DOUBLE_EQ(balance(coffee, 1), 50 - 3 + 1);
  EXPECT_DOUBLE_EQ(balance(tea, 1), 20 - 2 - 2);
  // The inventory account holds the opening stock's value and moved by the
  // value of those movements at average cost.
  const double moved_value = to_double(sql_value(
      "SELECT SUM(m.quantity * p.average_cost) FROM stock_movements m JOIN products p ON p.id = m.product_id "
      "WHERE m.reference_type IN ('sales_invoice', 'sales_return')")) +
      to_double(sql_value("SELECT SUM(s.opening_balance * p.average_cost) FROM product_stocks s "
                          "JOIN products p ON p.id = s.product_id"));
  EXPECT_NEAR(account_balance("1301"), moved_value, 0.0005);

  // Receivables in the journal equal the customers' balances in the sub-ledger.
  double ledger_total = 0.0;
  for (const qint64 id : {qint64(1), alice, bob}) {
    const Record record = *customers.get_customer(id);
    double own = record.value("opening_balance").toDouble();
    for (const Record& row : customers.get_transactions(id)) own += row.value("debit").toDouble() - row.value("credit").toDouble();
    EXPECT_NEAR(record.value("balance").toDouble(), own, 0.0005);
    ledger_total += own;
  }
  EXPECT_NEAR(customers.get_customer(alice)->value("balance").toDouble(), 100 + 100 - 20, 0.0005);
  EXPECT_NEAR(customers.get_customer(bob)->value("balance").toDouble(), -20, 0.0005);
  EXPECT_NEAR(account_balance("1201"), ledger_total, 0.005);

  // The newest points row carries each customer's balance.
  for (const qint64 id : {qint64(1), alice, bob}) {
    const Records rows = customers.get_points_transactions(id);
    if (rows.isEmpty()) {
      EXPECT_EQ(points_of(id), 0) << id;
      continue;
    }
    EXPECT_EQ(rows.first().value("balance_after").toLongLong(), points_of(id)) << id;
    qint64 sum = 0;
    for (const Record& row : rows) sum += row.value("points").toLongLong();
    EXPECT_EQ(sum, points_of(id)) << id;
  }
  EXPECT_EQ(points_of(alice), 108);
}

}  // namespace
}  // namespace tarnu
