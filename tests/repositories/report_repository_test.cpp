/*
 * Checks the figures of the shop's reports: document lists, summary, sales per employee, stock
 * card, journal statements, agings and the reconciliation of ledgers. The tests mostly write rows
 * straight into the tables with insert(), sql_exec() and post(), so that odd dates, statuses and
 * references can be set up, then compare the report with totals worked out by hand. Dates are
 * stored as text, and many cases turn on how a bare day compares with a full stamp. Invoices made
 * by the invoice() helper post no journal entry, so a test of a journal statement has to call
 * post() as well. The last fixture drops tables to see how failures are logged and passed on.
 */
#include "accounting_pos/repositories/report_repository.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QDate>
#include <QFile>
#include <QTimeZone>
#include <stdexcept>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/payment_repository.h"
#include "accounting_pos/repositories/receipt_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// A posting line names one side only; the other key is left out and not set to zero. The amounts
// of the dr() and cr() lines given to one post() call balance.
PostingLine dr(const QString& code, double amount) { return PostingLine{{"account_code", code}, {"debit", amount}}; }
PostingLine cr(const QString& code, double amount) { return PostingLine{{"account_code", code}, {"credit", amount}}; }

class ReportRepositoryTest : public testing::BooksTest {
 protected:
  // Runs the posting in a session of its own and hands back what post_journal_entry() returns. The
  // reference may name a row that does not exist, which several tests use on purpose.
  static qint64 post(const QString& type, qint64 reference, const QList<PostingLine>& lines,
                     const QString& date = QStringLiteral("2024-01-10 10:00:00")) {
    return local_session([&](Connection& c) { return post_journal_entry(c, "قيد", type, reference, lines, date); });
  }
  static qint64 insert(const QString& sql, const QVariantList& params) {
    return local_session([&](Connection& c) { return c.execute(sql, params).lastrowid(); });
  }
  // Writes the invoice row directly, with remaining worked out as total minus paid: a total of 100
  // with 40 paid leaves 60. No items, stock or journal entry come with it. The number counts up
  // from INV-T1, so in the lists it also tells the order of insertion.
  qint64 invoice(const QString& date, qint64 warehouse = 1, double total = 0, const QString& status = "completed",
                 double paid = 0, const QString& method = "نقد", const QVariant& user = QVariant()) {
    int& n = invoices_;
    return insert("INSERT INTO sales_invoices (invoice_no, invoice_date, warehouse_id, total, paid, remaining, "
                  "payment_method, status, created_by_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {QString("INV-T%1").arg(++n), date, warehouse, total, paid, total - paid, method, status, user});
  }
  // An invoice id of 0 is stored as NULL, which makes a return that belongs to no invoice.
  qint64 sales_return(qint64 invoice_id, const QString& date, qint64 warehouse = 1, double total = 0) {
    int& n = returns_;
    return insert("INSERT INTO sales_returns (return_no, return_date, invoice_id, warehouse_id, total) "
                  "VALUES (?, ?, ?, ?, ?)",
                  {QString("RET-T%1").arg(++n), date, invoice_id ? QVariant(invoice_id) : QVariant(), warehouse, total});
  }
  static QStringList numbers(const Records& rows) {
    QStringList out;
    for (const Record& row : rows) out << row.value("number").toString();
    return out;
  }
  ReportRepository repo;
  // GoogleTest builds a new fixture object for each test, so both counters start again at 0 and
  // each test's first invoice is INV-T1.
  int invoices_ = 0;
  int returns_ = 0;
};

// ---------------------------------------------------------------- periods and lists

TEST_F(ReportRepositoryTest, DocumentListsApplyPeriodAndWarehouseByTheirRules) {
  const qint64 branch = testing::new_warehouse("فرع");
  invoice("2024-05-01 00:00:00");           // INV-T1
  invoice("2024-05-01 15:30:00", branch);   // INV-T2
  invoice("2024-05-02 08:00:00");           // INV-T3
  invoice("2024-05-03", 1, 0, "cancelled");  // INV-T4: a bare day, cancelled and still listed
  struct Case {
    const char* name;
    QVariant start, end, warehouse;
    QStringList numbers;
  };
  // A period applies only when both bounds are given; a missing or empty one lifts it altogether.
  // The end is compared as text: 2024-05-01 sorts before 2024-05-01 00:00:00, so a bare end day
  // leaves out even INV-T1, stamped at midnight. At the start, a stored bare day is still taken in
  // by a bound at its own midnight, as INV-T4 shows.
  const QList<Case> cases{
      {"no period", {}, {}, {}, {"INV-T4", "INV-T3", "INV-T2", "INV-T1"}},
      {"one bound only", "2024-05-02 00:00:00", {}, {}, {"INV-T4", "INV-T3", "INV-T2", "INV-T1"}},
      {"empty end", "2024-05-02 00:00:00", "", {}, {"INV-T4", "INV-T3", "INV-T2", "INV-T1"}},
      {"one day", "2024-05-01 00:00:00", "2024-05-01 23:59:59", {}, {"INV-T2", "INV-T1"}},
      {"bare end day leaves its times out", "2024-04-30 00:00:00", "2024-05-01", {}, {}},
      {"bound equal to a stamp", "2024-05-01 15:30:00", "2024-05-02 08:00:00", {}, {"INV-T3", "INV-T2"}},
      {"a stored bare day counts from its start", "2024-05-03 00:00:00", "2024-05-03 23:59:59", {}, {"INV-T4"}},
      {"start after end", "2024-05-03 00:00:00", "2024-05-01 00:00:00", {}, {}},
      {"warehouse 0 is every warehouse", {}, {}, 0, {"INV-T4", "INV-T3", "INV-T2", "INV-T1"}},
      {"one warehouse", {}, {}, branch, {"INV-T2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers(repo.sales_report(c.start, c.end, c.warehouse)), c.numbers) << c.name;
  }
  // The oldest row is taken, and its exact set of keys is checked. The returned and
  // total_after_returns columns are there even though no return was made.
  const Record row = repo.sales_report().last();
  EXPECT_EQ(row.keys(), (QStringList{"date", "number", "paid", "payment_method", "remaining", "returned", "status", "total",
                                     "total_after_returns"}));
}

TEST_F(ReportRepositoryTest, ListsKeepTheNewest500ByRowId) {
  local_session([&](Connection& c) {
    QList<QVariantList> rows;
    // The number is padded to three digits, N001 to N501, so the names sort as the rows do.
    for (int i = 1; i <= 501; ++i) rows.append({QString("N%1").arg(i, 3, 10, QChar('0')), QString("2024-01-01 10:00:00")});
    c.executemany("INSERT INTO sales_invoices (invoice_no, invoice_date) VALUES (?, ?)", rows);
  });
  invoice("2023-01-01 10:00:00");  // keyed in late with an earlier date
  const QStringList listed = numbers(repo.sales_report());
  // There are 502 invoices, 501 from the batch and one more. Keeping 500 by row id drops N001 and
  // N002. A limit applied by date would have dropped the late one instead, since 2023 is the
  // earliest date.
  ASSERT_EQ(listed.size(), 500);
  EXPECT_EQ(listed.first(), "INV-T1");
  EXPECT_EQ(listed.last(), "N003");
}

TEST_F(ReportRepositoryTest, VoucherAndReturnListsShowTheirParties) {
  Record walk_in_free{{"name", "مؤسسة النور"}};
  const qint64 customer = CustomerRepository().create_customer(walk_in_free);
  Record vendor_record{{"name", "مورد الخير"}};
  const qint64 vendor = SupplierRepository().create_supplier(vendor_record);
  // Four vouchers cover the choice of the name shown: R1 has both a customer and a typed name and
  // shows the customer, R2 belongs to customer 1, R3 has only a typed name, and R4 has neither and
  // shows an empty text.
  insert("INSERT INTO receipt_vouchers (receipt_no, customer_id, payer_name, amount) VALUES ('R1', ?, 'مكتوب', 5)",
         {customer});
  insert("INSERT INTO receipt_vouchers (receipt_no, customer_id, amount) VALUES ('R2', 1, 6)", {});
  insert("INSERT INTO receipt_vouchers (receipt_no, payer_name, amount) VALUES ('R3', 'زائر', 7)", {});
  insert("INSERT INTO receipt_vouchers (receipt_no, amount) VALUES ('R4', 8)", {});
  QStringList payers;
  for (const Record& row : repo.receipts_report()) payers << row.value("payer").toString();
  // The list runs newest first, so the names read from R4 back to R1.
  EXPECT_EQ(payers, (QStringList{"", "زائر", "عميل نقدي", "مؤسسة النور"}));

  // Payment vouchers follow the same rule with suppliers: the registered name wins over the typed
  // one, and the typed one serves when there is no supplier.
  insert("INSERT INTO payment_vouchers (payment_no, supplier_id, payee_name, amount) VALUES ('P1', ?, 'x', 5)", {vendor});
  insert("INSERT INTO payment_vouchers (payment_no, payee_name, amount) VALUES ('P2', 'سباك', 5)", {});
  QStringList payees;
  for (const Record& row : repo.payments_report()) payees << row.value("payee").toString();
  EXPECT_EQ(payees, (QStringList{"سباك", "مورد الخير"}));

  const qint64 sold = invoice("2024-01-01 10:00:00");
  sales_return(sold, "2024-01-02 10:00:00");
  sales_return(0, "2024-01-03 10:00:00");
  const Records returns = repo.sales_returns_report();
  ASSERT_EQ(returns.size(), 2);
  // The return without an invoice keeps its place in the list with a null reference, so the lookup
  // of the invoice must not drop such rows.
  EXPECT_TRUE(returns[0].value("reference").isNull());
  EXPECT_EQ(returns[1].value("reference").toString(), "INV-T1");
}

// ---------------------------------------------------------------- summary and employees

TEST_F(ReportRepositoryTest, SummaryCountsEachFigureByItsOwnRules) {
  const qint64 branch = testing::new_warehouse("فرع");
  // Sales for the day are 100 + 50 + 30 = 180. The returned invoice counts in full, because the
  // return of 20 is taken off separately to give net sales of 160. The cancelled 999 is left out,
  // and the 7 falls one second before the period starts.
  invoice("2024-05-01 09:00:00", 1, 100);
  invoice("2024-05-01 10:00:00", 1, 50, "returned");
  invoice("2024-05-01 11:00:00", 1, 999, "cancelled");
  invoice("2024-05-01 12:00:00", branch, 30);
  invoice("2024-04-30 23:59:59", 1, 7);
  sales_return(0, "2024-05-01 13:00:00", 1, 20);
  Record vendor_record{{"name", "مورد"}};
  const qint64 vendor = SupplierRepository().create_supplier(vendor_record);
  // A purchase entered with a day alone still belongs to that day.
  insert("INSERT INTO purchase_invoices (invoice_no, invoice_date, supplier_id, total) VALUES ('P1', '2024-05-01', ?, 80)",
         {vendor});
  // A cancelled purchase is left out just as a cancelled sale is, so purchases stay at 80 and do
  // not become 160.
  insert("INSERT INTO purchase_invoices (invoice_no, invoice_date, supplier_id, total, status) "
         "VALUES ('P2', '2024-05-01', ?, 80, 'cancelled')", {vendor});
  const qint64 category = insert("INSERT INTO expense_categories (name) VALUES ('x')", {});
  insert("INSERT INTO expenses (expense_no, expense_date, category_id, total) VALUES ('E1', '2024-05-01 10:00:00', ?, 11.5)",
         {category});
  insert("INSERT INTO receipt_vouchers (receipt_no, receipt_date, amount) VALUES ('R1', '2024-05-01 10:00:00', 4)", {});
  insert("INSERT INTO payment_vouchers (payment_no, payment_date, amount, warehouse_id) "
         "VALUES ('Y1', '2024-05-01 10:00:00', 3, ?)", {branch});
  // Ten pieces at a cost of 2.5 in warehouse 1 are worth 25, and the branch's balance of -2 is
  // worth -5, which makes 20 in all. Negative stock lowers the value and is not cut off at zero.
  const qint64 product = testing::make_product("A", "صنف", 10, 1, 2.5);
  sql_exec("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (?, ?, -2)", {product, branch});
  // The customer owes 40 from the opening balance, plus a debit of 10, less a credit of 25, so 25
  // is left.
  Record owing{{"name", "مدين"}, {"opening_balance", 40}};
  const qint64 customer = CustomerRepository().create_customer(owing);
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, debit, credit) VALUES (?, 'x', 10, 25)",
           {customer});

  const auto figures = [&](const QVariant& warehouse) {
    return repo.summary("2024-05-01 00:00:00", "2024-05-01 23:59:59", warehouse);
  };
  const Record all = figures(QVariant());
  // The number of figures is fixed here, so a figure added to the summary needs this count changed
  // and a check of its own.
  EXPECT_EQ(all.keys().size(), 9);
  EXPECT_DOUBLE_EQ(all.value("sales").toDouble(), 180);
  EXPECT_DOUBLE_EQ(all.value("sales_returns").toDouble(), 20);
  EXPECT_DOUBLE_EQ(all.value("net_sales").toDouble(), 160);
  EXPECT_DOUBLE_EQ(all.value("purchases").toDouble(), 80);
  EXPECT_DOUBLE_EQ(all.value("expenses").toDouble(), 11.5);
  EXPECT_DOUBLE_EQ(all.value("receipts").toDouble(), 4);
  EXPECT_DOUBLE_EQ(all.value("payments").toDouble(), 3);
  EXPECT_DOUBLE_EQ(all.value("stock_value").toDouble(), 20);
  EXPECT_DOUBLE_EQ(all.value("customers_balance").toDouble(), 25);
  // Warehouse 0 must give the same record as no warehouse at all, value by value.
  EXPECT_EQ(figures(0), all);
  // In the branch only its own invoice of 30, its payment of 3 and its stock of -5 remain. The
  // receipt was stored without naming a warehouse and does not count there.
  const Record in_branch = figures(branch);
  EXPECT_DOUBLE_EQ(in_branch.value("sales").toDouble(), 30);
  EXPECT_DOUBLE_EQ(in_branch.value("payments").toDouble(), 3);
  EXPECT_DOUBLE_EQ(in_branch.value("receipts").toDouble(), 0);
  EXPECT_DOUBLE_EQ(in_branch.value("stock_value").toDouble(), -5);
  // What customers owe is not split by warehouse, so the branch shows the same 25 as the whole
  // shop.
  EXPECT_DOUBLE_EQ(in_branch.value("customers_balance").toDouble(), 25);
  // With the end missing, the start is ignored too, and the invoice of 7 from the day before comes
  // in: 180 + 7 = 187.
  EXPECT_DOUBLE_EQ(repo.summary("2024-05-01 00:00:00", QVariant()).value("sales").toDouble(), 187);

  // Every figure must be a double, even a sum with nothing in it, so that callers do not meet a
  // null or an integer.
  for (const QVariant& v : ReportRepository().summary().values()) EXPECT_EQ(v.typeId(), QMetaType::Double);
}

TEST_F(ReportRepositoryTest, EmployeeSalesAndCashPerUser) {
  const qint64 sara = testing::insert_test_user("sara", "pw-123456", 1, "سارة");
  const qint64 omar = testing::insert_test_user("omar", "pw-123456", 1, "عمر");
  const QString day = "2024-05-01 10:00:00";
  // What was paid is counted as cash or card by the payment method, and what is still owed as
  // credit. The credit sale of 100 with 40 paid gives 40 cash and 60 credit, the Visa sale 50
  // card, and the mixed one counts as cash: 40 + 30 = 70.
  invoice(day, 1, 100, "completed", 40, "آجل", sara);
  invoice(day, 1, 50, "completed", 50, "Visa", sara);
  invoice(day, 1, 30, "returned", 30, "مختلط", sara);
  invoice(day, 1, 20, "completed", 20, "تحويل بنكي", omar);
  invoice(day, 1, 60, "cancelled", 60, "نقد", omar);
  invoice(day, 1, 5, "completed", 5, "نقد");  // no known creator
  const qint64 session = insert("INSERT INTO cashier_sessions (session_no, user_id) VALUES ('S1', ?)", {omar});
  // The drawer adds up by movement type: received is 20 + 5 + 1 = 26, paid out is 7 + 2 = 9, and
  // to be delivered is 100 + 26 - 9 = 117. The 99 of a type the report does not know stays out of
  // all of them.
  for (const auto& [type, amount] : QList<QPair<QString, double>>{
           {"opening", 100}, {"sale", 20}, {"receipt", 5}, {"cash_in", 1}, {"payment", 7}, {"cash_out", 2}, {"other", 99}}) {
    insert("INSERT INTO cash_drawer_movements (session_id, movement_date, movement_type, amount) VALUES (?, ?, ?, ?)",
           {session, day, type, amount});
  }
  const Records rows = repo.employee_sales_report("2024-05-01 00:00:00", "2024-05-01 23:59:59");
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].value("employee").toString(), "سارة");
  EXPECT_EQ(rows[0].value("invoices_count").toInt(), 3);
  EXPECT_DOUBLE_EQ(rows[0].value("cash_sales").toDouble(), 70);
  EXPECT_DOUBLE_EQ(rows[0].value("card_sales").toDouble(), 50);
  EXPECT_DOUBLE_EQ(rows[0].value("credit_sales").toDouble(), 60);
  EXPECT_DOUBLE_EQ(rows[0].value("total_sales").toDouble(), 180);
  // Someone who sold but opened no cashier session still gets a row, with zeros in the session
  // figures.
  EXPECT_EQ(rows[0].value("sessions_count").toInt(), 0);
  EXPECT_DOUBLE_EQ(rows[0].value("cash_to_deliver").toDouble(), 0);
  EXPECT_EQ(rows[1].value("employee").toString(), "عمر");
  EXPECT_DOUBLE_EQ(rows[1].value("card_sales").toDouble(), 20);
  EXPECT_EQ(rows[1].value("sessions_count").toInt(), 1);
  EXPECT_DOUBLE_EQ(rows[1].value("opening_amount").toDouble(), 100);
  EXPECT_DOUBLE_EQ(rows[1].value("cash_received").toDouble(), 26);
  EXPECT_DOUBLE_EQ(rows[1].value("cash_paid_out").toDouble(), 9);
  EXPECT_DOUBLE_EQ(rows[1].value("cash_to_deliver").toDouble(), 117);
  // The invoice without a creator is not lost: it is gathered under a label of its own, after both
  // named employees.
  EXPECT_EQ(rows[2].value("employee").toString(), "غير محدد");
  EXPECT_EQ(rows[2].keys().size(), 11);
  EXPECT_TRUE(repo.employee_sales_report("2025-01-01 00:00:00", "2025-01-01 23:59:59").isEmpty());
}

// A returned sale counts in its seller's figures with what is left of it,
// as the sales list shows it: what its refunds gave back leaves the cash or
// card figure, what its returns took back leaves what is owed.
TEST_F(ReportRepositoryTest, EmployeeSalesCountReturnedSalesWithWhatIsLeftOfThem) {
  const qint64 seller = testing::insert_test_user("sara", "pw-123456", 1, "سارة");
  // What was kept is the paid amount less refunds, but no more than the total less returns. For
  // the sale of 69 with 40 paid and 23 returned, 40 stays as cash and 69 - 23 - 40 = 6 is owed. In
  // the last case nothing is refunded yet, still only 30 - 10 = 20 counts as cash, and nothing is
  // owed.
  const struct Case {
    const char* name;
    const char* method;
    double total, paid, returned, refunded;
    double cash, card, credit;
  } cases[] = {
      {"credit returned in full", "آجل", 57.5, 0, 57.5, 0, 0, 0, 0},
      {"credit part paid, part returned", "آجل", 69, 40, 23, 0, 40, 0, 6},
      {"card refunded in part", "شبكة", 8.05, 8.05, 1.15, 1.15, 0, 6.9, 0},
      {"cash returned in full", "نقد", 30, 30, 30, 30, 0, 0, 0},
      {"cash, a return not yet refunded", "نقد", 30, 30, 10, 0, 20, 0, 0},
  };
  int day = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a day of its own, and the reports below ask for that day alone. Earlier cases
    // can therefore stay in the tables without changing the single row expected.
    const QString date = QString("2024-06-%1 10:00:00").arg(++day, 2, 10, QChar('0'));
    const qint64 sold = invoice(date, 1, c.total, "returned", c.paid, c.method, seller);
    const qint64 back = sales_return(sold, date, 1, c.returned);
    // The sales_return() helper does not set the refund, so it is written afterwards. The returned
    // value and the refunded money are separate figures and differ in two of the cases.
    sql_exec("UPDATE sales_returns SET refund_amount = ? WHERE id = ?", {c.refunded, back});
    const Records rows = repo.employee_sales_report(date.left(10) + " 00:00:00", date.left(10) + " 23:59:59");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_DOUBLE_EQ(rows[0].value("cash_sales").toDouble(), c.cash);
    EXPECT_DOUBLE_EQ(rows[0].value("card_sales").toDouble(), c.card);
    EXPECT_DOUBLE_EQ(rows[0].value("credit_sales").toDouble(), c.credit);
    // The sales list reads the sale alike.
    const Record listed = repo.sales_report(date.left(10) + " 00:00:00", date.left(10) + " 23:59:59").value(0);
    // The list does not tell cash from card, so its paid figure is compared with the sum of the
    // two.
    EXPECT_DOUBLE_EQ(listed.value("paid").toDouble(), c.cash + c.card);
    EXPECT_DOUBLE_EQ(listed.value("remaining").toDouble(), c.credit);
    // The stored sale stays as it was.
    EXPECT_DOUBLE_EQ(sql_value("SELECT paid FROM sales_invoices WHERE id = ?", {sold}).toDouble(), c.paid);
  }
}

// ---------------------------------------------------------------- customers and stock

TEST_F(ReportRepositoryTest, CustomersStockAndStockCard) {
  Record record{{"name", "ليلى"}, {"phone", "0500"}, {"opening_balance", 10}};
  const qint64 customer = CustomerRepository().create_customer(record);
  // The balance is the opening 10 plus the debit 5 less the credit 2, which gives 13.
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, debit, credit) VALUES (?, 'x', 5, 2)",
           {customer});
  const Records customers = repo.customers_report();
  // Customer 1, the cash customer, is in the database before the test adds anyone, hence two rows
  // for one created customer.
  ASSERT_EQ(customers.size(), 2);
  EXPECT_EQ(customers[0].value("name").toString(), "عميل نقدي");
  EXPECT_EQ(customers[0].value("phone").toString(), "");
  EXPECT_EQ(customers[1].value("name").toString(), "ليلى");
  EXPECT_EQ(customers[1].value("phone").toString(), "0500");
  EXPECT_DOUBLE_EQ(customers[1].value("balance").toDouble(), 13);

  const qint64 branch = testing::new_warehouse("فرع");
  // Tea starts with 4 pieces at a cost of 2, worth 8. Its branch balance of -1 is worth -2 and is
  // listed, because only zero balances are left out, not negative ones.
  const qint64 tea = testing::make_product("T", "شاي", 4, 1, 2);
  const qint64 coffee = testing::make_product("C", "قهوة", 0, 1, 3);
  sql_exec("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (?, ?, -1)", {tea, branch});
  const Records stock = repo.inventory_report();
  ASSERT_EQ(stock.size(), 2);  // the zero row of coffee is left out
  EXPECT_EQ(stock[0].value("warehouse").toString(), sql_value("SELECT name FROM warehouses WHERE id = 1").toString());
  EXPECT_DOUBLE_EQ(stock[0].value("value").toDouble(), 8);
  EXPECT_DOUBLE_EQ(stock[1].value("value").toDouble(), -2);
  EXPECT_EQ(repo.inventory_report(branch).size(), 1);
  EXPECT_EQ(repo.inventory_report(0).size(), 2);

  // The movements are inserted out of date order, and the card must put the one of 1 May first.
  // The quantity of 0 is there to show that it fills neither the in nor the out column, yet still
  // has a line.
  for (const auto& [date, warehouse, quantity] : QList<std::tuple<QString, qint64, double>>{
           {"2024-05-02 10:00:00", 1, -3}, {"2024-05-01 10:00:00", 1, 5}, {"2024-05-02 10:00:00", branch, 0}}) {
    sql_exec("INSERT INTO stock_movements (movement_date, product_id, warehouse_id, quantity, movement_type, notes) "
             "VALUES (?, ?, ?, ?, 'sale', 'INV')", {date, tea, warehouse, quantity});
  }
  const Records card = repo.product_stock_card(tea);
  ASSERT_EQ(card.size(), 3);
  EXPECT_DOUBLE_EQ(card[0].value("qty_in").toDouble(), 5);
  // A negative movement appears in the out column as a positive number: -3 becomes 3.
  EXPECT_DOUBLE_EQ(card[1].value("qty_out").toDouble(), 3);
  EXPECT_DOUBLE_EQ(card[2].value("qty_in").toDouble(), 0);
  EXPECT_DOUBLE_EQ(card[2].value("qty_out").toDouble(), 0);
  // On 2 May there are two movements, and the warehouse filter keeps the one of warehouse 1.
  EXPECT_EQ(repo.product_stock_card(tea, "2024-05-02 00:00:00", "2024-05-02 23:59:59", 1).size(), 1);
  // A start without an end is no period, so all three movements come back.
  EXPECT_EQ(repo.product_stock_card(tea, "2024-05-02 00:00:00", QVariant()).size(), 3);
  EXPECT_TRUE(repo.product_stock_card(coffee).isEmpty());
  // An unknown product gives an empty card, the same as a product without movements, and no error.
  EXPECT_TRUE(repo.product_stock_card(9999).isEmpty());
}

TEST_F(ReportRepositoryTest, AStoredBareDayCountsAsThatDaysStartOnTheStockCard) {
  const qint64 tea = testing::make_product("T", "شاي", 4, 1, 2);
  // The four movements surround 2 May: one an hour before it, one with that day alone, one at
  // noon, and one with the next day alone. Only the middle two belong on the card.
  for (const auto& [date, quantity] : QList<std::pair<QString, double>>{
           {"2024-05-01 23:00:00", 2}, {"2024-05-02", 5}, {"2024-05-02 12:00:00", -1}, {"2024-05-03", 7}}) {
    sql_exec("INSERT INTO stock_movements (movement_date, product_id, warehouse_id, quantity, movement_type) "
             "VALUES (?, ?, 1, ?, 'purchase')", {date, tea, quantity});
  }
  // The UTC day 2024-05-02 as local bounds, whatever the zone of the machine.
  const auto local = [](const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  };
  const QString start = local(QDateTime(QDate(2024, 5, 2), QTime(0, 0), QTimeZone::utc()));
  const QString end = local(QDateTime(QDate(2024, 5, 2), QTime(23, 59, 59), QTimeZone::utc()));
  const Records card = repo.product_stock_card(tea, start, end);
  ASSERT_EQ(card.size(), 2);
  EXPECT_DOUBLE_EQ(card[0].value("qty_in").toDouble(), 5);
  EXPECT_DOUBLE_EQ(card[1].value("qty_out").toDouble(), 1);
  // The opening of that card holds what came before it, and only that.
  EXPECT_DOUBLE_EQ(repo.stock_card_opening(tea, start), 4 + 2);
}

// ---------------------------------------------------------------- journal statements

TEST_F(ReportRepositoryTest, JournalPrimitives) {
  // With no entries posted, the balances are an empty collection while the activity of one account
  // is a plain 0.
  local_session([&](Connection& c) {
    EXPECT_TRUE(ReportRepository::_account_balances(c).isEmpty());
    EXPECT_DOUBLE_EQ(ReportRepository::_account_activity(c, "4101", "sales_invoice", "credit"), 0.0);
    // The side must be exactly debit or credit. Another case, another column or longer text is
    // refused with an exception before anything is summed.
    for (const char* side : {"Debit", "amount", "debit) FROM x; --"}) {
      EXPECT_THROW(ReportRepository::_account_activity(c, "4101", "sales_invoice", side), std::invalid_argument);
    }
  });
  const qint64 sale = invoice("2024-01-05 10:00:00", 1);
  // Account 4101 is credited three times: 10 for a real invoice, 4 for an invoice that does not
  // exist, and 1 by hand, which makes 15. The dates mix full stamps and bare days to test the
  // bounds below.
  post("sales_invoice", sale, {dr("1101", 10), cr("4101", 10)}, "2024-01-05 10:00:00");
  post("sales_invoice", 9999, {dr("1101", 4), cr("4101", 4)}, "2024-01-31");  // no such invoice
  post("manual", 0, {dr("1101", 1), cr("4101", 1)}, "2024-01-05");
  post("expense", 1, {dr("5201", 2), cr("1101", 2)}, "2024-01-31 23:59:59");
  local_session([&](Connection& c) {
    struct Case {
      QVariant start, end;
      double sales;
    };
    // In the fourth case the start lies one second after midnight, so the manual 1 with its bare
    // day drops out. The 4 dated 2024-01-31 still matches the bare end day, which leaves 10 + 4 =
    // 14. In the second case the missing end lifts the period and all 15 count.
    const QList<Case> cases{
        {QVariant(), QVariant(), 15},
        {"2024-01-05 00:00:00", QVariant(), 15},
        {"2024-01-05 00:00:00", "2024-01-31 23:59:59", 15},  // both bare days are inside
        {"2024-01-05 00:00:01", "2024-01-31", 14},           // a bare end day is its start
        {"2024-01-06 00:00:00", "2024-01-30 23:59:59", 0},
    };
    for (const Case& k : cases) {
      const auto totals = ReportRepository::_account_balances(c, k.start, k.end);
      EXPECT_DOUBLE_EQ(totals.value("4101").value("credit").toDouble(), k.sales) << k.start.toString().toStdString();
    }
    // The account code may be given as a number as well as text. The reference type keeps the
    // manual entry out, so 14 remains and not 15.
    EXPECT_DOUBLE_EQ(ReportRepository::_account_activity(c, 4101, "sales_invoice", "credit"), 14.0);
    // Narrowed to warehouse 1, the entry for invoice 9999 drops out, because there is no invoice
    // row to tell its warehouse.
    EXPECT_DOUBLE_EQ(ReportRepository::_account_activity(c, "4101", "sales_invoice", "credit", {}, {}, 1), 10.0);
    EXPECT_DOUBLE_EQ(ReportRepository::_account_activity(c, "4101", "sales_invoice", "credit", {}, {}, 0), 14.0);
    // No expense is stored under warehouse 7, yet the 2 is returned: in this call the warehouse
    // does not narrow entries of type expense.
    EXPECT_DOUBLE_EQ(ReportRepository::_account_activity(c, "5201", "expense", "debit", {}, {}, 7), 2.0);
  });
  // Each helper gives the balance on its own side and 0 when the other side is larger. With 10
  // debited and 12.5 credited, the debit balance is 0 and the credit balance 2.5. An empty record
  // counts as zero on both sides.
  EXPECT_DOUBLE_EQ(_debit_balance(Record{{"code", "1401"}, {"debit", 10}, {"credit", 12.5}}), 0.0);
  EXPECT_DOUBLE_EQ(_credit_balance(Record{{"code", "1401"}, {"debit", 10}, {"credit", 12.5}}), 2.5);
  EXPECT_DOUBLE_EQ(_debit_balance(Record{}), 0.0);
  EXPECT_DOUBLE_EQ(_credit_balance(Record{}), 0.0);

  const Records trial = repo.trial_balance();
  ASSERT_EQ(trial.size(), 3);
  EXPECT_EQ(trial[0].value("code").toString(), "1101");
  // The trial balance shows the gross total of each side, 15 and 2 for account 1101, and does not
  // net them to 13. Accounts without movement have no row, so three remain.
  EXPECT_DOUBLE_EQ(trial[0].value("debit").toDouble(), 15);
  EXPECT_DOUBLE_EQ(trial[0].value("credit").toDouble(), 2);
  EXPECT_EQ(trial[1].value("name").toString(), "إيرادات المبيعات");
}

TEST_F(ReportRepositoryTest, IncomeStatementByWarehouse) {
  const qint64 second = testing::new_warehouse("فرع");
  const qint64 one = invoice("2024-02-01 10:00:00", 1);
  const qint64 two = invoice("2024-02-01 11:00:00", second);
  const qint64 back = sales_return(one, "2024-02-02 10:00:00", 1);
  // One entry carries both the revenue and the cost of a sale. Sales of 100 and 200 cost 60 and
  // 120, and the return takes back 10 of revenue and 6 of cost in warehouse 1, so that net sales
  // there are 90 and the cost 54.
  post("sales_invoice", one, {dr("1101", 100), cr("4101", 100), dr("5101", 60), cr("1301", 60)});
  post("sales_invoice", two, {dr("1101", 200), cr("4101", 200), dr("5101", 120), cr("1301", 120)});
  post("sales_return", back, {dr("4101", 10), cr("1101", 10), dr("1301", 6), cr("5101", 6)});
  // An expense of 50 with tax 7.5 in warehouse 1, a payment booked to 5201,
  // other income and a stock count difference.
  const qint64 category = insert("INSERT INTO expense_categories (name) VALUES ('x')", {});
  const qint64 expense = insert("INSERT INTO expenses (expense_no, expense_date, category_id, warehouse_id, amount, tax, total) "
                                "VALUES ('E1', '2024-02-03 10:00:00', ?, 1, 50, 7.5, 57.5)", {category});
  // The tax of 7.5 goes to 1401 and not to the expense account, so this expense weighs 50 in the
  // statement although 57.5 was paid.
  post("expense", expense, {dr("5201", 50), dr("1401", 7.5), cr("1101", 57.5)});
  // Entries whose voucher row is gone name no warehouse.
  post("payment_voucher", 999, {dr("5201", 5), cr("1101", 5)});
  post("receipt_voucher", 999, {dr("1101", 9), cr("4201", 9)});
  // A stock_adjustment entry names no warehouse that the report can look up, unlike the
  // inventory_adjustment below, whose row is stored with warehouse 1.
  post("stock_adjustment", 1, {dr("5301", 3), cr("1301", 3)});
  // A stock count of warehouse 1; the branch's own receipt voucher (other
  // income) and payment voucher (5201), stored as the program stores them.
  const qint64 count = insert("INSERT INTO inventory_adjustments (adjustment_no, warehouse_id) VALUES ('ADJ1', 1)", {});
  post("inventory_adjustment", count, {dr("5301", 4), cr("1301", 4)});
  // No customer is named, so the repository credits the 7 to 4201 and the branch gets it as other
  // income.
  Record receipt{{"amount", 7}, {"payment_method", "نقد"}, {"warehouse_id", second},
                 {"receipt_date", "2024-03-01 10:00:00"}};
  ReceiptRepository().create_receipt(receipt);
  Record payment{{"amount", 6}, {"payment_method", "نقد"}, {"warehouse_id", second},
                 {"payment_date", "2024-03-01 11:00:00"}};
  PaymentRepository().create_payment(payment);

  struct Case {
    QVariant warehouse;
    double gross, returns, net, cogs, gross_profit, other_income, expenses;
  };
  // For warehouse 1 the expenses are 50 + 5 + 3 + 4 = 62. The branch has only its own payment of
  // 6, and together they give the shop's 68.
  const QList<Case> cases{
      // the expenses' amounts without tax, as 5201 holds them, the warehouse's
      // count, and what names no warehouse (the payment booked to 5201, the
      // receipt of 9 to 4201, the stock difference of 3): the main warehouse's
      {1, 100, 10, 90, 54, 36, 9, 62},
      // every revenue and expense account: 4201 (9 + 7), 5201 (50 + 5 + 6), 5301 (3 + 4)
      {QVariant(), 300, 10, 290, 174, 116, 16, 68},
      {0, 300, 10, 290, 174, 116, 16, 68},
      {second, 200, 0, 200, 120, 80, 7, 6},
  };
  // The profit line of the balance sheet has no account code, so it is found by its name. It
  // covers all dates, which matches the statement only because all the entries fall within 2024.
  double balance_sheet_profit = 0.0;
  for (const Record& row : repo.balance_sheet())
    if (row.value("name").toString() == QStringLiteral("صافي الربح (الأرباح المحتجزة)"))
      balance_sheet_profit = row.value("balance").toDouble();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warehouse.toString().toStdString());
    const Record s = repo.income_statement("2024-01-01 00:00:00", "2024-12-31 23:59:59", c.warehouse);
    EXPECT_EQ(s.keys().size(), 8);
    EXPECT_DOUBLE_EQ(s.value("gross_sales").toDouble(), c.gross);
    EXPECT_DOUBLE_EQ(s.value("sales_returns").toDouble(), c.returns);
    EXPECT_DOUBLE_EQ(s.value("net_sales").toDouble(), c.net);
    EXPECT_DOUBLE_EQ(s.value("cogs").toDouble(), c.cogs);
    EXPECT_DOUBLE_EQ(s.value("gross_profit").toDouble(), c.gross_profit);
    EXPECT_DOUBLE_EQ(s.value("other_income").toDouble(), c.other_income);
    EXPECT_DOUBLE_EQ(s.value("total_expenses").toDouble(), c.expenses);
    EXPECT_DOUBLE_EQ(s.value("net_profit").toDouble(), c.gross_profit + c.other_income - c.expenses);
    // A missing warehouse converts to 0 as well, so this check runs for both ways of asking for
    // the whole shop.
    if (c.warehouse.toInt() == 0) {
      EXPECT_NEAR(s.value("net_profit").toDouble(), balance_sheet_profit, 1e-9);
    }
  }
  // The warehouses' statements add up to the shop's.
  double by_warehouse = 0.0;
  for (const QVariant& warehouse : {QVariant(1), QVariant(second)})
    by_warehouse += repo.income_statement("2024-01-01 00:00:00", "2024-12-31 23:59:59", warehouse)
                        .value("net_profit")
                        .toDouble();
  // Warehouse 1 ends at 36 + 9 - 62 = -17 and the branch at 80 + 7 - 6 = 81. Their sum of 64 is
  // the shop's 116 + 16 - 68. An entry counted in both warehouses, or in neither, would break
  // this.
  EXPECT_NEAR(by_warehouse, balance_sheet_profit, 1e-9);
  // A year without entries still returns the figures, as zeros and not as missing values.
  for (const QVariant& v : ReportRepository().income_statement("2030-01-01 00:00:00", "2030-01-01 23:59:59").values()) {
    EXPECT_DOUBLE_EQ(v.toDouble(), 0.0);
  }
}

TEST_F(ReportRepositoryTest, BalanceSheetOfTheWorkedExample) {
  // With empty books three lines remain: the profit and the two totals.
  const Records empty = repo.balance_sheet();
  ASSERT_EQ(empty.size(), 3);
  for (const Record& row : empty) EXPECT_DOUBLE_EQ(row.value("balance").toDouble(), 0.0);

  // The entries follow a small shop from capital of 1000 through a taxed sale, a partial return
  // and an expense. Cash ends at 1000 + 345 - 11.5 - 57.5 = 1276, and output tax at 45 - 1.5 =
  // 43.5.
  post("manual", 0, {dr("1101", 1000), cr("3101", 1000)});
  post("sales_invoice", 1, {dr("1101", 345), cr("4101", 300), cr("2201", 45), dr("5101", 180), cr("1301", 180)});
  post("sales_return", 1, {dr("4101", 10), dr("2201", 1.5), cr("1101", 11.5), dr("1301", 6), cr("5101", 6)});
  post("expense", 1, {dr("5201", 50), dr("1401", 7.5), cr("1101", 57.5)});
  post("manual", 1, {dr("1102", 0.00005), cr("3101", 0.00005)});  // rounds to nothing, no line at all
  const Records rows = repo.balance_sheet();
  struct Expected {
    QString section, code;
    double balance;
  };
  // Profit is net sales of 290 less a cost of 174 and expenses of 50, so 66. Assets come to 1276 -
  // 174 + 7.5 = 1109.5, and the other side to 43.5 + 1000 + 66, the same sum. Stock at -174 stays
  // among the assets with its sign, since the goods sold were never posted as bought.
  const QList<Expected> expected{
      {"الأصول", "1101", 1276.0},        {"الأصول", "1301", -174.0},
      {"الأصول", "1401", 7.5},           {"الالتزامات", "2201", 43.5},
      {"حقوق الملكية", "3101", 1000.0},  {"حقوق الملكية", "", 66.0},
      {"الإجمالي", "", 1109.5},          {"الإجمالي", "", 1109.5},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (int i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].value("section").toString(), expected[i].section) << i;
    EXPECT_EQ(rows[i].value("code").toString(), expected[i].code) << i;
    EXPECT_DOUBLE_EQ(rows[i].value("balance").toDouble(), expected[i].balance) << i;
  }
  EXPECT_EQ(rows[5].value("name").toString(), "صافي الربح (الأرباح المحتجزة)");
  EXPECT_EQ(rows[6].value("name").toString(), "إجمالي الأصول");
  EXPECT_EQ(rows[7].value("name").toString(), "إجمالي الالتزامات وحقوق الملكية");

  // A balance of 0.00005 and an account of an unknown type show nowhere.
  sql_exec("INSERT INTO journal_items (entry_id, account_id, debit) SELECT MIN(id), (SELECT id FROM accounts "
           "WHERE code = '1102'), 0.00005 FROM journal_entries");
  EXPECT_EQ(repo.balance_sheet().size(), 8);
  // Without a known type, account 3101 loses its line and its 1000 also leaves the total, so 43.5
  // + 66 = 109.5 is left.
  sql_exec("UPDATE accounts SET account_type = 'Other' WHERE code = '3101'");
  const Records changed = repo.balance_sheet();
  EXPECT_EQ(changed.size(), 7);
  EXPECT_DOUBLE_EQ(changed.last().value("balance").toDouble(), 109.5);
}

// Entries stored out of date order, lines sharing their entry's texts and
// a period: the ledger is the plain statement's rows in its order.
TEST_F(ReportRepositoryTest, GeneralLedgerEqualsThePlainOrderedStatement) {
  post("sales_invoice", 1, {dr("1101", 5), cr("4101", 5)}, "2024-01-07 09:00:00");
  // Two lines on the same account in one entry can be told apart only by their item id, which
  // tests the last step of the ordering. Entries 1 and 3 share a stamp and test the step before
  // it, the entry id.
  post("sales_invoice", 2, {dr("1101", 7), dr("1101", 1), cr("4101", 8)}, "2024-01-05 10:00:00");
  post("sales_invoice", 3, {dr("1101", 2), cr("4101", 2)}, "2024-01-07 09:00:00");
  post("sales_invoice", 4, {dr("4101", 3), cr("1101", 3)}, "2024-01-06");
  // Only the line with a debit of 1 gets a text of its own, so its neighbours must go on showing
  // the entry's text.
  sql_exec("UPDATE journal_items SET description = 'سطر' WHERE debit = 1");
  // This query is the yardstick: one plain join with the full ordering written out. The repository
  // may reach the rows in another way, but must return the same records in the same order.
  const QString plain = QStringLiteral(
      "SELECT e.entry_no, e.entry_date AS date, a.code AS account_code, a.name_ar AS account_name, "
      "COALESCE(i.description, e.description) AS description, i.debit, i.credit FROM journal_items i "
      "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id %1 "
      "ORDER BY a.code, e.entry_date, e.id, i.id");
  struct Case {
    QVariant start, end;
    QString where;
    QVariantList params;
  };
  // The query gets the bare day 2024-01-06 as its start while the repository gets midnight. As
  // text a bare day sorts before its own midnight, so with midnight here the yardstick would miss
  // entry 4.
  const QList<Case> cases{
      {QVariant(), QVariant(), QString(), {}},
      {"2024-01-06 00:00:00", "2024-01-07 23:59:59", "WHERE e.entry_date BETWEEN ? AND ?",
       {"2024-01-06", "2024-01-07 23:59:59"}},
  };
  for (const Case& c : cases) {
    const Records expected = sql_rows(plain.arg(c.where), c.params);
    // A guard against comparing two nearly empty lists, which would agree without proving much.
    // The period holds six lines and the whole ledger nine.
    ASSERT_GT(expected.size(), 3);
    EXPECT_EQ(repo.general_ledger(c.start, c.end), expected) << c.where.toStdString();
  }
}

TEST_F(ReportRepositoryTest, GeneralLedgerOrderAndVatReturnCases) {
  // The first line debits 4101 with 0. It must not appear in the ledger, which is why two entries
  // with five lines between them give four rows.
  post("sales_invoice", 1, {dr("4101", 0), dr("1101", 5), cr("4101", 5)}, "2024-01-06 10:00:00");
  post("sales_invoice", 2, {dr("1101", 7), cr("4101", 7)}, "2024-01-05 10:00:00");
  // A missing description and an empty one are different: NULL falls back to the entry's text,
  // while an empty text is kept as it is.
  sql_exec("UPDATE journal_items SET description = NULL WHERE debit = 7");
  sql_exec("UPDATE journal_items SET description = '' WHERE credit = 7");
  const Records ledger = repo.general_ledger();
  ASSERT_EQ(ledger.size(), 4);
  QStringList order;
  for (const Record& row : ledger) order << row.value("account_code").toString() + "@" + row.value("date").toString().left(10);
  // The account code orders the ledger first and the date second, so the entry of 5 January comes
  // first within each account although it was stored later.
  EXPECT_EQ(order, (QStringList{"1101@2024-01-05", "1101@2024-01-06", "4101@2024-01-05", "4101@2024-01-06"}));
  EXPECT_EQ(ledger[0].value("description").toString(), "قيد");  // the entry's own text
  EXPECT_EQ(ledger[2].value("description").toString(), "");
  EXPECT_EQ(repo.general_ledger("2024-01-06 00:00:00", "2024-01-06 23:59:59").size(), 2);

  struct Case {
    const char* name;
    QList<QList<PostingLine>> entries;
    double output, input, net;
    QString label;
  };
  const QString due = "صافي الضريبة المستحقة";
  const QString refundable = "صافي الضريبة القابلة للاسترداد";
  // The net is shown without a sign and the label tells its direction: 10 out and 25 in give 15,
  // refundable. Equal sides count as due with 0. Where 2201 was only debited, the output is 0 and
  // not -1.5, as each side is cut off at zero.
  const QList<Case> cases{
      {"empty", {}, 0, 0, 0, due},
      {"43.5 out, 7.5 in", {{dr("1101", 43.5), cr("2201", 43.5)}, {dr("1401", 7.5), cr("1101", 7.5)}}, 43.5, 7.5, 36, due},
      {"10 out, 25 in", {{dr("1101", 10), cr("2201", 10)}, {dr("1401", 25), cr("1101", 25)}}, 10, 25, 15, refundable},
      {"equal", {{dr("1101", 4), cr("2201", 4)}, {dr("1401", 4), cr("1101", 4)}}, 4, 4, 0, due},
      {"output only debited", {{dr("2201", 1.5), cr("1101", 1.5)}}, 0, 0, 0, due},
  };
  int reference = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty journal. The items go first because they point to their
    // entries.
    sql_exec("DELETE FROM journal_items");
    sql_exec("DELETE FROM journal_entries");
    // The reference keeps counting up across the cases, so no two entries share a type and
    // reference.
    for (const auto& lines : c.entries) post("vat_case", ++reference, lines, "2024-03-01");
    // The period starts at midnight of a day whose entries carry the day alone.
    const Records vat = repo.vat_return("2024-03-01 00:00:00", "2024-03-31 23:59:59");
    ASSERT_EQ(vat.size(), 3);
    EXPECT_EQ(vat[0].value("item").toString(), "ضريبة القيمة المضافة على المبيعات (مخرجات)");
    EXPECT_DOUBLE_EQ(vat[0].value("amount").toDouble(), c.output);
    EXPECT_DOUBLE_EQ(vat[1].value("amount").toDouble(), c.input);
    EXPECT_DOUBLE_EQ(vat[2].value("amount").toDouble(), c.net);
    EXPECT_EQ(vat[2].value("item").toString(), c.label);
  }
}

// ---------------------------------------------------------------- agings

class AgingTest : public ReportRepositoryTest {
 protected:
  // Ages are counted from today, so the dates are built relative to the current day. A fixed date
  // would move into another bucket as time passes.
  static QString days_ago(int days) {
    return QDate::currentDate().addDays(-days).toString("yyyy-MM-dd") + " 10:00:00";
  }
  qint64 customer(double opening) {
    Record record{{"name", "عميل"}, {"opening_balance", opening}};
    return CustomerRepository().create_customer(record);
  }
  static void move(qint64 customer, const QString& date, double debit, double credit) {
    sql_exec("INSERT INTO customer_transactions (customer_id, transaction_date, transaction_type, debit, credit) "
             "VALUES (?, ?, 'x', ?, ?)", {customer, date, debit, credit});
  }
  // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so the size is
  // only expected here. value(0) then gives an empty record when there is no row, where plain
  // indexing would go out of range.
  Record only_row() {
    const Records rows = repo.customer_aging_report();
    EXPECT_EQ(rows.size(), 1);
    return rows.value(0);
  }
};

TEST_F(AgingTest, BucketBounds) {
  const qint64 id = customer(0);
  struct Case {
    int age;
    QString bucket;
  };
  // A bucket's name gives the age that must be passed to enter it: 31 to 60 days fall under
  // 30_days, 61 to 90 under 60_days, and from 121 on over_90. Both edges of each range are tried.
  // A charge dated three days ahead counts as current.
  const QList<Case> cases{{-3, "current"}, {0, "current"}, {30, "current"}, {31, "30_days"}, {60, "30_days"},
                          {61, "60_days"}, {90, "60_days"}, {91, "90_days"}, {120, "90_days"}, {121, "over_90"}};
  for (const Case& c : cases) {
    sql_exec("DELETE FROM customer_transactions");
    move(id, days_ago(c.age), 40, 0);
    const Record row = only_row();
    EXPECT_DOUBLE_EQ(row.value(c.bucket).toDouble(), 40) << c.age;
    EXPECT_DOUBLE_EQ(row.value("total").toDouble(), 40) << c.age;
  }
  sql_exec("DELETE FROM customer_transactions");
  // A date that cannot be read does not lose the debt: the amount goes to the current bucket.
  move(id, "not a date", 12, 0);
  EXPECT_DOUBLE_EQ(only_row().value("current").toDouble(), 12);
}

// A charge is stamped by the database's UTC clock and aged in the shop's
// days: in Riyadh 21:00 UTC is already the next day.
TEST_F(AgingTest, AgesInTheShopsLocalDays) {
  // The zone is changed for the whole process, and tzset() makes the C library read the new value.
  // Both come before the charges are stored and aged.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const qint64 id = customer(0);
  const QString utc_day = QDate::currentDate().addDays(-31).toString("yyyy-MM-dd");
  const struct {
    const char* utc_time;
    const char* bucket;
  } cases[] = {{"20:59:59", "30_days"}, {"21:00:00", "current"}};
  // Riyadh is three hours ahead of UTC. On the day 31 days back, 20:59:59 UTC is still the same
  // local day, so the age is 31 and the bucket 30_days. One second later it is midnight of the
  // next day there, the age is 30, and the charge is current.
  for (const auto& c : cases) {
    sql_exec("DELETE FROM customer_transactions");
    move(id, utc_day + " " + c.utc_time, 40, 0);
    EXPECT_DOUBLE_EQ(only_row().value(c.bucket).toDouble(), 40) << c.utc_time;
  }
}

TEST_F(AgingTest, SettlementOldestFirstAndCreditOpeningBalances) {
  struct Case {
    const char* name;
    double opening;
    QList<std::tuple<int, double, double>> moves;  // age, debit, credit
    double total;
    QString bucket;
  };
  // Credits pay the oldest debt first, and the opening balance is older than any charge. In the
  // second case 120 settles the opening 100 and 20 of the 50, leaving 30 from ten days ago. A
  // negative opening acts as a credit: 80 - 50 = 30. What is left must exceed 0.01, so 10 - 9.99
  // gives no row while 10 - 9.98 does.
  const QList<Case> cases{
      {"opening alone is oldest", 150, {}, 150, "over_90"},
      {"opening settled first", 100, {{10, 50, 0}, {5, 0, 120}}, 30, "current"},
      {"credit covers everything", 20, {{10, 50, 0}, {5, 0, 80}}, 0, ""},
      {"opening in credit counts as credit", -50, {{3, 40, 0}}, 0, ""},
      {"opening in credit, part owed", -50, {{3, 80, 0}}, 30, "current"},
      {"0.01 left is not aged", 0, {{3, 10, 9.99}}, 0, ""},
      {"just over 0.01 is", 0, {{3, 10, 9.98}}, 0.02, "current"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case starts over with a new customer, since the opening balance is set when the customer
    // is created. Customer 1 stays, and without transactions it has no row in the report.
    sql_exec("DELETE FROM customer_transactions");
    sql_exec("DELETE FROM journal_items");
    sql_exec("DELETE FROM journal_entries");
    sql_exec("DELETE FROM customers WHERE id > 1");
    const qint64 id = customer(c.opening);
    for (const auto& [age, debit, credit] : c.moves) move(id, days_ago(age), debit, credit);
    const Records rows = repo.customer_aging_report();
    // A customer who owes nothing is left out of the report entirely and does not appear with
    // zeros.
    if (c.total == 0) {
      EXPECT_TRUE(rows.isEmpty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NEAR(rows[0].value("total").toDouble(), c.total, 1e-9);
    EXPECT_NEAR(rows[0].value(c.bucket).toDouble(), c.total, 1e-9);
    EXPECT_EQ(rows[0].value("name").toString(), "عميل");  // readable
  }
}

TEST_F(AgingTest, SupplierMirrorAndWalkInCustomer) {
  Record record{{"name", "مورد"}, {"opening_balance", 0}};
  const qint64 vendor = SupplierRepository().create_supplier(record);
  // For suppliers the sides are swapped: a credit is a purchase owed and a debit is a payment. The
  // 200 from 45 days ago less the 50 paid yesterday leaves 150, which keeps the age of the
  // purchase and not that of the payment.
  sql_exec("INSERT INTO supplier_transactions (supplier_id, transaction_date, transaction_type, debit, credit) "
           "VALUES (?, ?, 'purchase', 0, 200), (?, ?, 'payment', 50, 0)",
           {vendor, days_ago(45), vendor, days_ago(1)});
  const Records rows = repo.supplier_aging_report();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_DOUBLE_EQ(rows[0].value("30_days").toDouble(), 150);
  EXPECT_DOUBLE_EQ(rows[0].value("total").toDouble(), 150);
  EXPECT_EQ(rows[0].value("name").toString(), "مورد");

  // The cash customer is aged like any other once something is owed.
  move(1, days_ago(2), 9, 0);
  const Records customers = repo.customer_aging_report();
  ASSERT_EQ(customers.size(), 1);
  EXPECT_EQ(customers[0].value("name").toString(), "عميل نقدي");
  EXPECT_EQ(customers[0].value("code").toString(), "CASH");
}

// ---------------------------------------------------------------- reconciliation

TEST_F(ReportRepositoryTest, ReconciliationToleranceAndOrder) {
  // Each call rebuilds both sides from nothing: one customer transaction for the subledger, and
  // one entry on 1201 for the ledger unless that is 0. The entry is balanced against 3201, so the
  // supplier account 2101 is untouched and its row stays matched.
  const auto rows_for = [&](double customer_subledger, double ledger) {
    sql_exec("DELETE FROM journal_items");
    sql_exec("DELETE FROM journal_entries");
    sql_exec("DELETE FROM customer_transactions");
    sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, debit) VALUES (1, 'x', ?)",
             {customer_subledger});
    if (ledger != 0) post("recon", 1, {dr("1201", ledger), cr("3201", ledger)});
    return repo.ar_ap_reconciliation();
  };
  const QString matched = "متطابق ✓";
  const QString unmatched = "غير متطابق ✗";
  struct Case {
    double subledger, ledger, difference;
    QString status;
  };
  // The difference is subledger less ledger, rounded to three decimals, and it matches while it is
  // smaller than 0.005 either way. So 0.004 passes and exactly 0.005 does not. An amount of
  // 100.0004 is rounded to 100 and shows no difference at all.
  const QList<Case> cases{
      {0, 0, 0, matched},          {100.004, 100, 0.004, matched}, {100, 100.004, -0.004, matched},
      {100.005, 100, 0.005, unmatched}, {100, 100.005, -0.005, unmatched}, {100.0004, 100, 0.0, matched},
      {500, 0, 500, unmatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subledger);
    const Records rows = rows_for(c.subledger, c.ledger);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("item").toString(), "العملاء (حساب 1201)");
    EXPECT_EQ(rows[1].value("item").toString(), "الموردون (حساب 2101)");
    EXPECT_DOUBLE_EQ(rows[0].value("difference").toDouble(), c.difference);
    EXPECT_EQ(rows[0].value("status").toString(), c.status);
    EXPECT_DOUBLE_EQ(rows[0].value("subledger").toDouble(), round3(c.subledger));
    EXPECT_EQ(rows[1].value("status").toString(), matched);
  }
  // More credits than debits on 1201: a negative ledger figure.
  sql_exec("DELETE FROM customer_transactions");
  // The last case above had a ledger of 0 and left no entry behind, so the -5 comes from this
  // entry alone.
  post("recon", 2, {dr("3201", 5), cr("1201", 5)});
  EXPECT_DOUBLE_EQ(repo.ar_ap_reconciliation()[0].value("ledger").toDouble(), -5.0);
}

// ---------------------------------------------------------------- failures

class ReportFailureTest : public ReportRepositoryTest {
 protected:
  // Runs once, before the first test of this fixture. The order matters: the temporary directory
  // is in place before the logger is set up and before the log path is read.
  static void SetUpTestSuite() {
    log_home_ = new testing::TempAppDir;
    setup_logger();
    log_path_ = log_dir() + QStringLiteral("/app.log");
  }
  static qint64 log_size() { return QFile(log_path_).size(); }
  // Reads what was written after the given position, so a test sees only the lines of its own
  // call. A log that cannot be opened gives an empty text, on which a check for the expected
  // message fails.
  static QString log_since(qint64 start) {
    QFile file(log_path_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    file.seek(start);
    return QString::fromUtf8(file.readAll());
  }
  // Static because SetUpTestSuite() is static and runs without a fixture object; inline lets them
  // be defined here in the class.
  static inline testing::TempAppDir* log_home_ = nullptr;
  static inline QString log_path_;
};

TEST_F(ReportFailureTest, JournalStatementsLogTheirFailureAndPassItOn) {
  // Removing these tables makes the queries of the reports below fail inside the database, without
  // changing anything in the repository.
  sql_exec("DROP TABLE journal_items");
  sql_exec("DROP TABLE customer_transactions");
  sql_exec("DROP TABLE supplier_transactions");
  const QString message = "فشل إعداد التقرير، يُبلَّغ بالخطأ ولا يُعرض التقرير";
  // Each report is wrapped in a function, so the loop can call them alike and name the one that
  // fails.
  const QList<QPair<const char*, std::function<void()>>> logged{
      {"trial balance", [&] { repo.trial_balance(); }},
      {"balance sheet", [&] { repo.balance_sheet(); }},
      {"general ledger", [&] { repo.general_ledger(); }},
      {"vat return", [&] { repo.vat_return(); }},
      {"reconciliation", [&] { repo.ar_ap_reconciliation(); }},
      {"customer aging", [&] { repo.customer_aging_report(); }},
      {"supplier aging", [&] { repo.supplier_aging_report(); }},
  };
  for (const auto& [name, call] : logged) {
    SCOPED_TRACE(name);
    // The size is taken just before the call, since the log keeps growing and already holds the
    // same message from the earlier reports.
    const qint64 start = log_size();
    EXPECT_THROW(call(), DatabaseError);
    EXPECT_TRUE(log_since(start).contains(message));
    // The log says what happens: the error goes on, no empty report stands in.
    EXPECT_FALSE(log_since(start).contains(QStringLiteral("فارغ")));
  }
  // These three also pass the DatabaseError on, but do not write the message of the first group.
  const QList<QPair<const char*, std::function<void()>>> passed{
      {"income statement", [&] { repo.income_statement(); }},
      {"customers", [&] { repo.customers_report(); }},
      {"summary", [&] { repo.summary(); }},
  };
  for (const auto& [name, call] : passed) {
    SCOPED_TRACE(name);
    const qint64 start = log_size();
    EXPECT_THROW(call(), DatabaseError);
    EXPECT_FALSE(log_since(start).contains(message));
  }
}

}  // namespace
}  // namespace tarnu
