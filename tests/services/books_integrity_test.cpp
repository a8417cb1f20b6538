// The books stay true whoever calls: stock, the cash drawer, loyalty points
// and document numbers, through the services the screens call, on a real
// database.

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/repositories/audit_repository.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/report_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "repositories/books_check.h"
#include "repositories/sales_test_fixture.h"
#include "services/books_invariants.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::race_against_commit;
using testing::set_setting;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// Base for the tests below: gtest builds a new object for each test, so the services are
// constructed before SetUp runs, and SetUp then adds two users with role 1 and a supplier. The
// helpers go two ways: documents are stored through the services or repositories, while the checks
// read the tables with plain SQL, so a service cannot vouch for its own figures.
class BooksTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because the users and the supplier below are written into
    // the database it prepares.
    ProtectedDbTest::SetUp();
    seller = tarnu::testing::insert_test_user("seller", "Secret#2024", 1, "البائع");
    admin = Record{{"id", tarnu::testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                   {"role_id", 1},
                   {"username", "boss"}};
    Record supplier_record{{"name", "المورد"}};
    supplier = SupplierRepository().create_supplier(supplier_record);
  }

  // The default name matters: the refusal texts quote the name given on the line, not the one
  // stored with the product, and several expected messages below contain it. The price is before
  // tax.
  static Record line(qint64 product, double quantity, double price, const QString& name = QStringLiteral("صنف")) {
    return Record{{"product_id", product}, {"product_name", name}, {"quantity", quantity}, {"unit_price", price}};
  }
  // Names no paid amount and expects the sale to count as paid in full. The seller is the creating
  // user, so the money goes to the seller's open shift when there is one. With the 15 % tax the
  // tests start from, 2 x 15 brings in 34.5; tests that want round sums set the rate to 0 first.
  Record cash_sale(qint64 product, double quantity, double price, const QVariant& customer = 1) {
    return sales.complete_sale(
        tarnu::testing::acting_administrator(),
        {{"customer_id", customer}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", seller}},
        {line(product, quantity, price)});
  }
  // The balance goes in through the service rather than by SQL, so it also gets its row in the
  // points ledger. A balance planted directly in the table would leave the ledger without an
  // explanation for it.
  qint64 customer_with_points(const QString& name, qint64 points) {
    Record record{{"name", name}, {"loyalty_points_balance", points}};
    return customers.save_customer(tarnu::testing::acting_administrator(), record);
  }
  static qint64 points_of(qint64 customer) {
    return sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {customer}).toLongLong();
  }
  // The text is joined into the statement as it stands and may carry a WHERE clause; values belong
  // in params, which are bound to the question marks in order.
  static int count(const QString& from_where, const QVariantList& params = {}) {
    return sql_value("SELECT COUNT(*) FROM " + from_where, params).toInt();
  }
  // What one document put into the cash account and into the drawer (both
  // negative for cash paid out).
  static double cash_account_of(const QString& reference_type, const QVariant& id) {
    // Debit less credit makes cash received positive, and COALESCE turns a document without a cash
    // line into 0 instead of null. A card voucher or a return without a refund therefore compares
    // as a plain zero.
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                     "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                     "WHERE a.code = '1101' AND e.reference_type = ? AND e.reference_id = ?",
                     {reference_type, id})
        .toDouble();
  }
  static double drawer_of(const QString& reference_type, const QVariant& id) {
    // Whatever is not one of the three listed types counts as money going out. A new kind of
    // incoming movement has to be added to this list, or its amount would be subtracted and the
    // comparisons with the cash account would fail with the sign reversed.
    return sql_value("SELECT COALESCE(SUM(CASE WHEN movement_type IN ('receipt', 'sale', 'cash_in') THEN amount "
                     "ELSE -amount END), 0) FROM cash_drawer_movements WHERE reference_type = ? AND reference_id = ?",
                     {reference_type, id})
        .toDouble();
  }
  // Reads the seller's shift while it is open. Once the shift is closed the condition matches no
  // row, so a caller that needs the figure for closing has to read it beforehand.
  double expected_cash() const {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE user_id = ? AND status = 'open'", {seller})
        .toDouble();
  }
  // An unpaid document without tax or discount, so subtotal, total and remaining are one figure.
  // The caller has to pass the sum of its lines: 2 pieces at 10 go with a total of 20. It sets no
  // invoice number.
  Record purchase_doc(double total, qint64 warehouse = 1) const {
    return Record{{"supplier_id", supplier}, {"warehouse_id", warehouse}, {"subtotal", total}, {"discount", 0},
                  {"tax", 0},                {"total", total},          {"paid", 0},        {"remaining", total},
                  {"payment_method", PAYMENT_CREDIT}};
  }
  static Record purchase_line(qint64 product, double quantity, double cost) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity},
                  {"unit_cost", cost},     {"discount", 0},         {"line_total", quantity * cost}};
  }
  // The refund is 0, so these returns ask for no cash back and can be used without an open shift.
  // The invoice id is a QVariant and could also be left null.
  Record purchase_return_doc(double total, const QVariant& invoice_id) const {
    return Record{{"invoice_id", invoice_id}, {"supplier_id", supplier}, {"warehouse_id", 1}, {"subtotal", total},
                  {"tax", 0},                 {"total", total},          {"refund_amount", 0}};
  }

  SalesService sales;
  CashierService cashier;
  CustomerService customers;
  PurchaseRepository purchases;
  qint64 seller = 0;
  Record admin;
  qint64 supplier = 0;
};

// ---------------------------------------------------------------- sales after their returns

// The register and the sales report list a returned sale with what is left
// of it: paid less refunded, owed less what the returns took back, and in
// the register its total less what they took. The stored sale (and what its
// signature covers) stays as it was.
TEST_F(BooksTest, AReturnedSaleIsListedWithWhatIsLeftOfItAndStoredAsItWas) {
  const qint64 p = make_product("P", "صنف", 50);
  const qint64 buyer = customer_with_points("عميل", 0);
  cashier.open_session(seller, 100);
  // Unlike cash_sale, this takes the payment method and several lines, because the test needs a
  // credit, a card and a cash sale side by side.
  const auto sale = [&](const QString& method, const QVariant& customer, const QList<Record>& lines) {
    return sales.complete_sale(tarnu::testing::acting_administrator(),
                               {{"customer_id", customer}, {"payment_method", method}, {"created_by_user_id", seller}},
                               lines);
  };
  const qint64 q = make_product("Q", "صنف", 50);
  const auto give_back = [&](const Record& sold, qint64 product, double quantity, double price) {
    sales.create_sales_return(tarnu::testing::acting_administrator(),
                              {{"invoice_id", sold["id"]}, {"created_by_user_id", seller}},
                              {line(product, quantity, price)});
  };
  // 5 x 10 on credit with 15 % VAT, all of it returned; 6 + 1 by card, the 1 returned.
  const Record credit = sale(PAYMENT_CREDIT, buyer, {line(p, 5, 10)});
  give_back(credit, p, 5, 10);
  // The two lines make 7, with 15 % tax 8.05. Returning the line of 1 takes back 1.15, which
  // leaves 6.90 both as total and as paid, since a card sale owes nothing.
  const Record card = sale(PAYMENT_CARD, 1, {line(p, 1, 6), line(q, 1, 1)});
  give_back(card, q, 1, 1);
  const Record cash = sale(PAYMENT_CASH, 1, {line(p, 2, 10)});
  // Each case holds what the table must still say and what the lists must show. For the credit
  // sale 50 and 7.5 tax give 57.5 stored as remaining, while the lists show 0 left; the cash sale
  // of 23 is the control, where both views agree.
  const struct {
    const char* what;
    Record sold;
    double stored_total, stored_paid, stored_remaining;
    double total, paid, remaining;  // as listed after the returns
  } cases[] = {
      {"credit sale returned in full", credit, 57.5, 0, 57.5, 0, 0, 0},
      {"card sale with 1.15 refunded", card, 8.05, 8.05, 0, 6.9, 6.9, 0},
      {"cash sale without a return", cash, 23, 23, 0, 23, 23, 0},
  };
  // The customer owes nothing.
  EXPECT_NEAR(sql_value("SELECT SUM(debit - credit) FROM customer_transactions WHERE customer_id = ?", {buyer})
                  .toDouble(),
              0, 1e-9);
  // Both lists are read once, after the last return, so every case is looked up in the same two
  // results.
  const Records register_rows = sales.list_invoices();
  const Records report_rows = ReportRepository().sales_report(QVariant(), QVariant(), QVariant());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read straight from the table, past the services, to show that the returns were not written
    // into the sale itself.
    const Records stored = sql_rows("SELECT total, paid, remaining FROM sales_invoices WHERE id = ?", {c.sold["id"]});
    EXPECT_NEAR(stored[0]["total"].toDouble(), c.stored_total, 1e-9);
    EXPECT_NEAR(stored[0]["paid"].toDouble(), c.stored_paid, 1e-9);
    EXPECT_NEAR(stored[0]["remaining"].toDouble(), c.stored_remaining, 1e-9);
    int listed = 0;
    for (const Record& row : register_rows) {
      if (row["id"] != c.sold["id"]) continue;
      ++listed;
      // A return that changed a signed field of the sale would turn up here as a status, even if
      // the three stored amounts checked above still looked right.
      EXPECT_NE(row["status"].toString(), "tampered");
      // The paper's total beside what is left of it.
      EXPECT_NEAR(row["total"].toDouble(), c.stored_total, 1e-9);
      EXPECT_NEAR(row["total_after_returns"].toDouble(), c.total, 1e-9);
      EXPECT_NEAR(row["paid"].toDouble(), c.paid, 1e-9);
      EXPECT_NEAR(row["remaining"].toDouble(), c.remaining, 1e-9);
    }
    for (const Record& row : report_rows) {
      // The report is matched by invoice number, while the register above is matched by id.
      if (row["number"] != c.sold["invoice_no"]) continue;
      ++listed;
      EXPECT_NEAR(row["total"].toDouble(), c.stored_total, 1e-9);
      EXPECT_NEAR(row["total_after_returns"].toDouble(), c.total, 1e-9);
      EXPECT_NEAR(row["paid"].toDouble(), c.paid, 1e-9);
      EXPECT_NEAR(row["remaining"].toDouble(), c.remaining, 1e-9);
    }
    // One hit in the register and one in the report. Without this count a sale missing from a list
    // would pass unnoticed, because the checks inside the loops would simply not run.
    EXPECT_EQ(listed, 2);
  }
}

// ---------------------------------------------------------------- stock of purchases

// Rice opened yesterday at 14:03 in the main warehouse. Its balances copied
// into a branch, sold from there, copied again into a second branch whose
// balances are then deleted: the opening entry of yesterday stays as it was
// written, each copy posts an entry of its own naming both warehouses, the
// delete names the value it writes off, and a period ending yesterday reads
// the same opening value before and after.
TEST_F(BooksTest, AWarehouseCopyPostsItsOwnOpeningAndLeavesTheEarlierOnes) {
  // Two decimals decide the figures below: 12 x 4.2349 is 50.8188 and is booked as 50.82, and 3 x
  // 6.5 adds 19.50, together 70.32.
  set_setting("currency_decimals", "2");
  const qint64 rice = make_product("R1", "أرز", 12, 1, 4.2349);
  const qint64 tea = make_product("T1", "شاي", 3, 1, 6.5);
  const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyy-MM-dd");
  // The products were just created, so their opening entries carry today's date. They are moved to
  // yesterday before the first snapshot; otherwise a period ending yesterday would hold nothing
  // and could not show that a later copy changed it.
  sql_exec("UPDATE journal_entries SET entry_date = ? WHERE reference_type = 'product_opening'", {yesterday + " 14:03:00"});
  // Flattens each journal line with its entry's number, date and text into one string, in a fixed
  // order. Comparing two such lists catches a changed date or description as well as a changed
  // amount.
  const auto opening_entries = [] {
    QStringList rows;
    for (const Record& row : sql_rows("SELECT e.entry_no, e.entry_date, e.description, a.code, i.debit, i.credit "
                                      "FROM journal_entries e JOIN journal_items i ON i.entry_id = e.id "
                                      "JOIN accounts a ON a.id = i.account_id "
                                      "WHERE e.reference_type = 'product_opening' ORDER BY e.id, i.id"))
      rows << QStringList{row["entry_no"].toString(), row["entry_date"].toString(), row["description"].toString(),
                          row["code"].toString(), row["debit"].toString(), row["credit"].toString()}
                  .join('|');
    return rows;
  };
  ReportRepository reports;
  // Adds up account 1301 from the ledger report. The end of the period carries 23:59:59 so that
  // the entries of 14:03 on that day fall inside it.
  const auto inventory_until_yesterday = [&] {
    double sum = 0.0;
    for (const Record& row : reports.general_ledger("2000-01-01", yesterday + " 23:59:59"))
      if (row["account_code"].toString() == "1301") sum += row["debit"].toDouble() - row["credit"].toDouble();
    return sum;
  };
  const QStringList before = opening_entries();
  // Two products with a debit and a credit line each. An empty snapshot would make the comparison
  // at the end meaningless, so the test stops here if the count is off.
  ASSERT_EQ(before.size(), 4);
  const double opening_value = inventory_until_yesterday();
  EXPECT_NEAR(opening_value, 50.82 + 19.5, 1e-9);

  InventoryRepository inventory;
  // The copy puts 12 rice and 3 tea into the branch and leaves the main warehouse as it is, so
  // stock is created and needs a value in the books: 70.32 debited to inventory and credited to
  // the opening balances.
  const qint64 branch = inventory.create_warehouse("الفرع الشمالي", 1, "all_balances");
  EXPECT_EQ(balance(rice, branch), 12);
  const Records copy = sql_rows("SELECT e.description, e.entry_date, a.code, i.debit, i.credit FROM journal_entries e "
                                "JOIN journal_items i ON i.entry_id = e.id JOIN accounts a ON a.id = i.account_id "
                                "WHERE e.reference_type = 'warehouse_copy' AND e.reference_id = ? ORDER BY i.id",
                                {branch});
  // Stops the test when the entry does not have exactly its two lines, because both are read by
  // index below.
  ASSERT_EQ(copy.size(), 2);
  EXPECT_EQ(copy[0]["description"].toString(), "رصيد افتتاحي للمستودع الفرع الشمالي بنسخ أرصدة المستودع المستودع الرئيسي");
  EXPECT_TRUE(copy[0]["entry_date"].toString().startsWith(QDate::currentDate().toString("yyyy-MM-dd")));
  EXPECT_EQ(copy[0]["code"].toString(), "1301");
  EXPECT_NEAR(copy[0]["debit"].toDouble(), 70.32, 1e-9);
  EXPECT_EQ(copy[1]["code"].toString(), ACCOUNT_OPENING_BALANCES);
  EXPECT_NEAR(copy[1]["credit"].toDouble(), 70.32, 1e-9);

  // The warehouse is named, so the rice leaves the branch and not the main warehouse. The branch
  // goes from 12 to 10, which gives it a history of its own after the copy.
  sales.complete_sale(tarnu::testing::acting_administrator(),
                      {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"warehouse_id", branch},
                       {"created_by_user_id", seller}},
                      {line(rice, 2, 9)});
  // The source is warehouse 1 again, whose stock the sale in the branch did not touch. The second
  // branch therefore starts with 12 rice and 3 tea, not with the 10 rice left in the first.
  const qint64 second = inventory.create_warehouse("الفرع الجنوبي", 1, "in_stock_balances");
  // Both the summary and the SQL figure have to be taken before the delete, while the stock rows
  // of this warehouse can still be read.
  const WarehouseDeleteSummary summary = inventory.warehouse_delete_summary(second);
  const double stock_worth = sql_value("SELECT SUM(s.current_balance * p.average_cost) FROM product_stocks s "
                                       "JOIN products p ON p.id = s.product_id WHERE s.warehouse_id = ?",
                                       {second})
                                 .toDouble();
  // The products' worth is summed first and rounded once: 50.8188 + 19.5 is 70.3188, which becomes
  // 70.32.
  EXPECT_NEAR(summary.stock_value, round_money(stock_worth, 2), 1e-9);
  EXPECT_GT(summary.stock_value, 0);
  inventory.delete_warehouse(second, true);
  // The loss is found by the id of the deleted warehouse, so the entry has to outlive it. Its
  // debit on 5301 must equal the value the summary announced, or the user would have agreed to a
  // different figure from the one booked.
  EXPECT_NEAR(sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i JOIN journal_entries e "
                        "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id WHERE a.code = '5301' "
                        "AND e.reference_type = 'warehouse' AND e.reference_id = ?",
                        {second})
                  .toDouble(),
              summary.stock_value, 1e-9);
  // The second copy's own entry stays beside the write-off.
  EXPECT_EQ(count("journal_entries WHERE reference_type = 'warehouse_copy' AND reference_id = ?", {second}), 1);

  // Compared after both copies, the sale and the delete, so none of them may have rewritten
  // yesterday's entries. The ledger total below checks the same from the side of the report.
  EXPECT_EQ(opening_entries(), before);
  EXPECT_NEAR(inventory_until_yesterday(), opening_value, 1e-9);
  EXPECT_TRUE(testing::books_breaches().isEmpty()) << testing::books_breaches().join('\n').toStdString();
  testing::expect_books_check_passes(QStringLiteral("warehouse_copy_history.db"));
}

// Three operations take bought goods out again: returning them, cancelling the purchase and
// editing it downwards. Each is refused when the goods are already sold, and leaves stock, returns
// and invoice status untouched, until negative stock is allowed by the setting.
TEST_F(BooksTest, PurchaseReturnCancellationAndEditNeverTakeStockBelowZero) {
  const qint64 p = make_product("P", "زيت");
  // Kept as a named record because its invoice number is read back below. purchase_doc sets none,
  // so the number has to come from storing the purchase.
  Record invoice = purchase_doc(50);
  const qint64 bought = purchases.create_purchase(invoice, {purchase_line(p, 5, 10)})["id"].toLongLong();
  cash_sale(p, 5, 20);  // the five bought are sold
  ASSERT_DOUBLE_EQ(balance(p, 1), 0.0);

  // The product is called زيت, but the message carries صنف, the name given on the purchase line.
  // The available quantity is written with three decimals.
  const QString shortage = "المخزون غير كاف للصنف صنف في المستودع المستودع الرئيسي، المتوفر 0.000";
  Record back = purchase_return_doc(50, bought);
  // Editing the purchase from 5 pieces to 1 has to take 4 out of a stock of 0, so it runs into the
  // same shortage as the full return and the cancellation.
  Record edit = purchase_doc(10);
  edit["invoice_no"] = invoice["invoice_no"];
  // All three refusals run against the same stored purchase. If one of them wrote anything before
  // it threw, the next would meet a different state, and the checks below would show it.
  EXPECT_EQ(user_error_of([&] { purchases.create_purchase_return(back, {purchase_line(p, 5, 10)}); }), shortage);
  EXPECT_EQ(user_error_of([&] { purchases.cancel_purchase(bought); }), shortage);
  EXPECT_EQ(user_error_of([&] { purchases.update_purchase(bought, edit, {purchase_line(p, 1, 10)}); }), shortage);
  EXPECT_DOUBLE_EQ(balance(p, 1), 0.0);
  EXPECT_EQ(count("purchase_returns"), 0);
  EXPECT_EQ(sql_value("SELECT status FROM purchase_invoices WHERE id = ?", {bought}).toString(), "completed");
  EXPECT_TRUE(tarnu::testing::books_breaches().isEmpty()) << tarnu::testing::books_breaches().join('\n').toStdString();

  // Stock that is there may go back; with negative stock allowed, all of it.
  Record more = purchase_doc(20);
  const qint64 more_id = purchases.create_purchase(more, {purchase_line(p, 2, 10)})["id"].toLongLong();
  // The return names the first invoice, although the two pieces on the shelf came with the second.
  // What counts is the stock in the warehouse, not the purchase it came from: 2 less 2 leaves 0.
  Record part = purchase_return_doc(20, bought);
  purchases.create_purchase_return(part, {purchase_line(p, 2, 10)});
  EXPECT_DOUBLE_EQ(balance(p, 1), 0.0);
  set_setting("allow_negative_stock", "1");
  // The two pieces of this purchase have already gone back under the other invoice, so cancelling
  // it takes 2 from 0 and ends at -2. With the setting at its earlier value this would be refused.
  purchases.cancel_purchase(more_id);
  EXPECT_DOUBLE_EQ(balance(p, 1), -2.0);
}

// ---------------------------------------------------------------- the drawer

TEST_F(BooksTest, CashSaleAndItsDrawerMovementAreOneUnitOfWork) {
  const qint64 p = make_product("P", "صنف", 20);
  const qint64 session = cashier.open_session(seller, 100)["id"].toLongLong();

  const Record sold = cash_sale(p, 2, 15);
  EXPECT_TRUE(sold["cash_recorded"].toBool());
  const Records moves = sql_rows("SELECT movement_type, amount, reference_type, reference_id, reference_no "
                                 "FROM cash_drawer_movements WHERE movement_type = 'sale'");
  ASSERT_EQ(moves.size(), 1);
  EXPECT_DOUBLE_EQ(moves[0]["amount"].toDouble(), 34.5);  // 30 and 15 % tax, paid in full
  EXPECT_EQ(moves[0]["reference_type"].toString(), "sales_invoice");
  EXPECT_EQ(moves[0]["reference_id"].toLongLong(), sold["id"].toLongLong());
  EXPECT_EQ(moves[0]["reference_no"].toString(), sold["invoice_no"].toString());
  // The opening 100 and the 34.5 of the sale. The drawer takes the amount with tax, as the
  // customer paid it.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session}).toDouble(), 134.5);

  // A card sale moves no cash; a movement that cannot be written stores no sale.
  sales.complete_sale(tarnu::testing::acting_administrator(),
                      {{"customer_id", 1}, {"payment_method", PAYMENT_CARD}, {"created_by_user_id", seller}},
                      {line(p, 1, 10)});
  EXPECT_EQ(count("cash_drawer_movements WHERE movement_type = 'sale'"), 1);
  // The trigger makes every insert into the drawer fail, so the sale breaks off partway. This
  // shows that invoice, stock and movement share one transaction.
  sql_exec("CREATE TRIGGER no_cash BEFORE INSERT ON cash_drawer_movements BEGIN SELECT RAISE(ABORT, 'drawer'); END");
  EXPECT_ANY_THROW(cash_sale(p, 1, 10));
  EXPECT_EQ(count("sales_invoices"), 2);
  // 20 less 2 for the cash sale and 1 for the card sale. The failed sale would have left 16 if its
  // stock change had survived.
  EXPECT_DOUBLE_EQ(balance(p, 1), 17.0);
  sql_exec("DROP TRIGGER no_cash");

  // Without an open shift the sale stands and says so; a credit sale took no cash.
  cashier.close_session(seller, 134.5);
  // A missing shift does not block the sale; the flag is how the caller learns that the cash is in
  // no drawer.
  EXPECT_FALSE(cash_sale(p, 1, 10)["cash_recorded"].toBool());
  EXPECT_EQ(count("sales_invoices"), 3);
  const qint64 buyer = customer_with_points("عميل", 0);
  // True with no shift open, because there was no cash to record. The flag means that nothing was
  // left unrecorded, not that a movement exists, so a screen can warn on false alone.
  EXPECT_TRUE(
      sales
          .complete_sale(
              tarnu::testing::acting_administrator(),
              {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}, {"created_by_user_id", seller}},
              {line(p, 1, 10)})["cash_recorded"]
          .toBool());
  EXPECT_TRUE(tarnu::testing::books_breaches().isEmpty()) << tarnu::testing::books_breaches().join('\n').toStdString();
}

// A cash voucher's stored amount, in the currency's unit, moves the named
// user's open shift in the voucher's own unit of work: the cash account and
// the drawer carry the same figure, or nothing is stored.
TEST_F(BooksTest, ACashVoucherMovesTheDrawerWithItsStoredAmountOrIsNotStored) {
  ReceiptService receipts;
  PaymentService payments;
  using Create = std::function<Record(const Record&, std::optional<qint64>)>;
  // Lets one loop test receipts and payments alike. The reference is the document type in both the
  // journal and the drawer, the movement is the type of the drawer row, and the sign turns the
  // expected amount into cash in or cash out.
  struct Kind {
    const char* table;
    const char* reference;
    const char* movement;
    double sign;  // +1: cash comes in
    Create create;
  } kinds[] = {
      {"receipt_vouchers", "receipt_voucher", "receipt", 1,
       [&](const Record& v, std::optional<qint64> user) {
         return receipts.create_receipt(tarnu::testing::acting_administrator(), v, user);
       }},
      {"payment_vouchers", "payment_voucher", "payment", -1,
       [&](const Record& v, std::optional<qint64> user) {
         return payments.create_payment(tarnu::testing::acting_administrator(), v, user);
       }},
  };
  const qint64 stranger = 987654;
  // The drawn amount is 0 wherever no movement is expected. An empty cash_recorded stands for a
  // result without that field, which is different from false: nobody was named whose shift could
  // have been missed.
  struct Case {
    const char* name;
    QString method;
    std::optional<qint64> user;
    bool open_shift;
    QVariant cash_recorded;  // absent when no user was named
    double drawn;
  } cases[] = {
      {"cash, open shift", PAYMENT_CASH, seller, true, true, 12.35},
      {"cash, no shift", PAYMENT_CASH, seller, false, false, 0},
      {"cash, a user without a shift", PAYMENT_CASH, stranger, true, false, 0},
      {"cash, no user named", PAYMENT_CASH, std::nullopt, true, QVariant(), 0},
      {"card", PAYMENT_CARD, seller, true, true, 0},
  };
  for (const Kind& k : kinds) {
    // Finer than the currency's unit: refused, no voucher and no movement, never rounded to 12.35.
    sql_exec("DELETE FROM cashier_sessions");
    // A shift is open, so the refusal that follows can come from the amount alone. The count of 0
    // has to be checked here, before the cases below store their vouchers in the same table.
    cashier.open_session(seller, 100);
    EXPECT_THROW(k.create({{"amount", 12.345}, {"payer_name", "زائر"}, {"payee_name", "زائر"}, {"payment_method", PAYMENT_CASH}},
                          seller),
                 UserError);
    EXPECT_EQ(count(k.table), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.table) + ": " + c.name);
      // Each case starts without old movements or shifts. With a shift opened at 100 the expected
      // cash is then 112.35 after a receipt and 87.65 after a payment, whatever ran before.
      sql_exec("DELETE FROM cash_drawer_movements");
      sql_exec("DELETE FROM cashier_sessions");
      if (c.open_shift) cashier.open_session(seller, 100);
      const Record ref =
          k.create({{"amount", 12.35}, {"payer_name", "زائر"}, {"payee_name", "زائر"}, {"payment_method", c.method}},
                   c.user);
      // Compared as text because an absent value gives an empty string and false gives "false". As
      // booleans the two would be the same and the case without a user would prove nothing.
      EXPECT_EQ(ref.value("cash_recorded").toString(), c.cash_recorded.toString());
      const QVariant id = ref.value("id");
      // Exact equality on purpose, here and below: voucher, cash account and drawer have to carry
      // the same stored figure, not three that are merely close.
      EXPECT_EQ(sql_value(QStringLiteral("SELECT amount FROM %1 WHERE id = ?").arg(k.table), {id}).toDouble(), 12.35);
      EXPECT_EQ(drawer_of(k.reference, id), k.sign * c.drawn);
      // The cash account and the drawer have to agree when a movement was made. A cash voucher
      // without a shift is stored with nothing in the drawer, so the comparison is left out there.
      if (c.drawn > 0) {
        EXPECT_EQ(cash_account_of(k.reference, id), drawer_of(k.reference, id));
        EXPECT_EQ(count("cash_drawer_movements WHERE movement_type = ? AND reference_id = ?", {k.movement, id}), 1);
        EXPECT_DOUBLE_EQ(expected_cash(), 100 + k.sign * c.drawn);
      }
    }
    // A movement that cannot be written stores no voucher.
    SCOPED_TRACE(k.table);
    // The last case left the seller's shift open, and the step below relies on it: without an open
    // shift no movement would be attempted and the trigger would never fire. The counts are taken
    // first because earlier cases have already stored vouchers and entries.
    const int vouchers = count(k.table);
    const int entries = count("journal_entries");
    sql_exec("CREATE TRIGGER no_cash BEFORE INSERT ON cash_drawer_movements WHEN NEW.movement_type <> 'opening' "
             "BEGIN SELECT RAISE(ABORT, 'drawer'); END");
    // No payment method is given, yet the voucher reaches the drawer, so a missing method is
    // handled as cash. The journal entry has to disappear together with the voucher.
    EXPECT_ANY_THROW(k.create({{"amount", 5}, {"payer_name", "زائر"}, {"payee_name", "زائر"}}, seller));
    sql_exec("DROP TRIGGER no_cash");
    EXPECT_EQ(count(k.table), vouchers);
    EXPECT_EQ(count("journal_entries"), entries);
  }
}

// The books take a purchase return's refund into the cash account, so the
// drawer of the acting user's open shift takes the stored refund with it.
TEST_F(BooksTest, APurchaseReturnsCashRefundComesIntoTheDrawerWithTheReturn) {
  PurchaseService purchasing;
  const qint64 p = make_product("P", "زيت");
  cashier.open_session(seller, 100);
  // 6 x 3.333 is 19.998, with a discount and tax on top, so a returned piece is worth an uneven
  // amount. The test therefore reads the stored refund and compares it across the books instead of
  // expecting a fixed number. The 15 paid covers part of the invoice.
  const auto invoice = [&](const QString& method, double paid) {
    return purchasing
        .complete_purchase(tarnu::testing::acting_administrator(),
                           {{"supplier_id", supplier},
                            {"warehouse_id", 1},
                            {"discount", 1},
                            {"tax_percent", 15},
                            {"paid", paid},
                            {"payment_method", method}},
                           {Record{{"product_id", p},
                                   {"product_name", "زيت"},
                                   {"quantity", 6},
                                   {"unit_cost", 3.333},
                                   {"discount", 0}}},
                           seller)
        .value("id");
  };
  // The unit cost is sent as 0 and the header names only the invoice. A refund above 0 can then
  // come only from what the invoice says, not from the caller's figures.
  const auto give_back = [&](const QVariant& invoice_id, double quantity, std::optional<qint64> user) {
    return purchasing.create_purchase_return(
        tarnu::testing::acting_administrator(), {{"invoice_id", invoice_id}},
        {Record{{"product_id", p}, {"product_name", "زيت"}, {"quantity", quantity}, {"unit_cost", 0}}}, user);
  };
  const QVariant paid_in_cash = invoice(PAYMENT_CASH, 15);
  const QVariant on_credit = invoice(PAYMENT_CREDIT, 0);
  // Taken after both purchases, so cash they may have moved is already in it and the difference
  // later is the refund alone.
  const double held = expected_cash();

  const Record back = give_back(paid_in_cash, 1, seller);
  EXPECT_TRUE(back.value("cash_recorded").toBool());
  const QVariant id = back.value("id");
  const double refund = sql_value("SELECT refund_amount FROM purchase_returns WHERE id = ?", {id}).toDouble();
  EXPECT_GT(refund, 0.0);
  EXPECT_EQ(cash_account_of("purchase_return", id), refund);
  EXPECT_EQ(drawer_of("purchase_return", id), refund);
  EXPECT_EQ(count("cash_drawer_movements WHERE reference_type = 'purchase_return' AND movement_type = 'cash_in' "
                  "AND reference_no = ?",
                  {back.value("return_no")}),
            1);
  EXPECT_DOUBLE_EQ(expected_cash(), held + refund);
  EXPECT_TRUE(tarnu::testing::drawer_breaches().isEmpty()) << tarnu::testing::drawer_breaches().join('\n').toStdString();

  // A movement that cannot be written stores no return and leaves the stock.
  const double stock = balance(p, 1);
  // With the drawer closed to inserts the refund cannot be recorded. The return then has to be
  // undone as a whole, including the piece that would have left the stock.
  sql_exec("CREATE TRIGGER no_cash BEFORE INSERT ON cash_drawer_movements BEGIN SELECT RAISE(ABORT, 'drawer'); END");
  EXPECT_ANY_THROW(give_back(paid_in_cash, 1, seller));
  sql_exec("DROP TRIGGER no_cash");
  EXPECT_EQ(count("purchase_returns"), 1);
  EXPECT_DOUBLE_EQ(balance(p, 1), stock);

  // Nothing refunded on credit needs no shift; a refund without one is
  // stored and says so.
  cashier.close_session(seller, expected_cash());
  // Nothing was paid on this invoice, so the return lowers the debt and moves no cash. The flag is
  // true although no shift is open.
  const Record owed = give_back(on_credit, 1, seller);
  EXPECT_TRUE(owed.value("cash_recorded").toBool());
  EXPECT_EQ(cash_account_of("purchase_return", owed.value("id")), 0.0);
  EXPECT_FALSE(give_back(paid_in_cash, 1, seller).value("cash_recorded").toBool());
  // The first return, the one on credit and the last one without a shift; the one broken off by
  // the trigger is not among them. Only the first has a drawer movement.
  EXPECT_EQ(count("purchase_returns"), 3);
  EXPECT_EQ(count("cash_drawer_movements WHERE reference_type = 'purchase_return'"), 1);
}

// A closed shift has been counted and must not change afterwards. The refund of a cancelled sale
// goes out of the open shift of the user who cancels, as a new movement, and the movement of the
// sale is kept.
TEST_F(BooksTest, CancellingLeavesAClosedShiftAsItWasAndPaysTheCashOutOfAnOpenOne) {
  const qint64 p = make_product("P", "صنف", 20);
  // Without tax the drawer figures are the prices: the sale of 40 closes the shift at exactly 140.
  set_setting("default_tax_rate", "0");
  cashier.open_session(seller, 100);
  const qint64 sold = cash_sale(p, 1, 40)["id"].toLongLong();
  cashier.close_session(seller, 140);
  // The number of movements is read along with the amounts, so a row added to the closed shift is
  // noticed even if its totals were left alone.
  const QString closed = "SELECT expected_amount, closing_amount, difference, "
                         "(SELECT COUNT(*) FROM cash_drawer_movements m WHERE m.session_id = s.id) AS moves "
                         "FROM cashier_sessions s WHERE user_id = ?";
  const Records before = sql_rows(closed, {seller});

  const qint64 boss = admin["id"].toLongLong();
  const qint64 open = cashier.open_session(boss, 50)["id"].toLongLong();
  // The seller made the sale, but the boss cancels it, so the 40 leave the boss's drawer: 50 less
  // 40 is the 10 expected below.
  sales.cancel_sale_invoice(sold, admin.value("id").toLongLong());
  EXPECT_EQ(sql_rows(closed, {seller}), before);
  const Records out = sql_rows("SELECT movement_type, amount, reference_id FROM cash_drawer_movements "
                               "WHERE session_id = ? AND movement_type <> 'opening'",
                               {open});
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0]["movement_type"].toString(), "cash_out");
  EXPECT_DOUBLE_EQ(out[0]["amount"].toDouble(), 40.0);
  EXPECT_EQ(out[0]["reference_id"].toLongLong(), sold);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {open}).toDouble(), 10.0);

  // A sale of a still open shift keeps its movement there too; the cash
  // goes out beside it, so the drawer expects what it held before the sale.
  const qint64 again =
      sales
          .complete_sale(tarnu::testing::acting_administrator(),
                         {{"customer_id", 1}, {"created_by_user_id", boss}}, {line(p, 1, 5)})["id"]
          .toLongLong();
  // Now sale and cancellation fall into the same open shift: 10 + 5 - 5 is 10 again. Both rows
  // stay, so the shift shows what happened and not just the result.
  sales.cancel_sale_invoice(again, admin.value("id").toLongLong());
  EXPECT_EQ(count("cash_drawer_movements WHERE reference_id = ? AND movement_type = 'sale'", {again}), 1);
  EXPECT_EQ(count("cash_drawer_movements WHERE reference_id = ? AND movement_type = 'cash_out' AND amount = 5", {again}),
            1);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {open}).toDouble(), 10.0);
  EXPECT_TRUE(tarnu::testing::books_breaches().isEmpty()) << tarnu::testing::books_breaches().join('\n').toStdString();
}

// ---------------------------------------------------------------- points

TEST_F(BooksTest, PointsDiscountIsWhatThePointsTakenAreWorth) {
  const qint64 p = make_product("P", "صنف", 50);
  set_setting("default_tax_rate", "0");
  set_setting("loyalty_point_value", "0.04");
  // Redeeming has to work with this at 0, and the expected balances contain no newly earned
  // points: 5000 less 300 is exactly 4700.
  set_setting("loyalty_enabled", "0");
  // A total of -1 marks a case that must be refused. At 0.04 a point, 300 points take 12 off an
  // invoice of 100 and leave 88. Of 3000 points, worth 120, only 2500 are used, because they
  // already pay the whole 100.
  struct Case {
    qint64 held;
    qint64 asked;
    double screen_discount;
    double total;
    qint64 left;
  } cases[] = {
      {0, 1000, 40, -1, 0},       // nothing held: refused, nothing stored
      {100, 1000, 40, -1, 100},   // more than the balance: refused, not cut to 100
      {200, 500, 5, -1, 200},     // cut, the customer would owe what the screen took off
      {300, 300, 0, 88, 0},       // exactly the balance
      {5000, 300, 0, 88, 4700},   // the screen's 0 does not decide
      {5000, 3000, 1, 0, 2500},   // at most what the invoice has left: 2500 points pay 100
  };
  for (const Case& c : cases) {
    const qint64 buyer = customer_with_points("عميل", c.held);
    const int sales_before = count("sales_invoices");
    // The 1000 paid covers every total in the table, so no case can fail for lack of money, and a
    // refusal has to come from the points.
    const Record invoice{{"customer_id", buyer}, {"payment_method", PAYMENT_CASH}, {"paid", 1000},
                         {"redeemed_points", c.asked}, {"points_discount", c.screen_discount}};
    if (c.total < 0) {
      EXPECT_EQ(user_error_of([&] {
                  sales.complete_sale(tarnu::testing::acting_administrator(), invoice, {line(p, 1, 100)});
                }),
                "رصيد نقاط العميل لا يكفي")
          << c.held;
      EXPECT_EQ(count("sales_invoices"), sales_before) << c.held;
    } else {
      const qint64 id =
          sales.complete_sale(tarnu::testing::acting_administrator(), invoice, {line(p, 1, 100)})["id"]
              .toLongLong();
      EXPECT_DOUBLE_EQ(sql_value("SELECT total FROM sales_invoices WHERE id = ?", {id}).toDouble(), c.total) << c.held;
    }
    // Checked for refused sales as well: their points must still be there in full.
    EXPECT_EQ(points_of(buyer), c.left) << c.held;
  }
  // A negative number would add points and raise the price. It is refused as an invalid value with
  // the field named, not as a missing balance.
  EXPECT_EQ(user_error_of([&] {
              sales.complete_sale(tarnu::testing::acting_administrator(),
                                  {{"customer_id", 2}, {"redeemed_points", -5}}, {line(p, 1, 100)});
            }),
            "قيمة غير صحيحة للحقل النقاط المستبدلة: -5");
}

// Two tills spend the same points. A balance read before the sale gets its turn to write may be
// out of date, so the one that decides has to be read under the lock.
TEST_F(BooksTest, PointsSpentByAnotherTillMeanwhileAreRefusedUnderTheLock) {
  const qint64 p = make_product("P", "صنف", 50);
  const qint64 buyer = customer_with_points("عميل", 300);
  ConnectionPtr other = get_local_connection();
  // Not committed yet: the sale starts while 300 points still look available, and the helper
  // commits this update during its wait. A check made too early would let the points be spent
  // twice.
  other->execute("UPDATE customers SET loyalty_points_balance = 0 WHERE id = ?", {buyer});
  QString refused;
  race_against_commit(*other, [&] {
    refused = user_error_of([&] {
      sales.complete_sale(tarnu::testing::acting_administrator(),
                          {{"customer_id", buyer}, {"redeemed_points", 300}}, {line(p, 1, 100)});
    });
  });
  EXPECT_EQ(refused, "رصيد نقاط العميل لا يكفي");
  EXPECT_EQ(count("sales_invoices"), 0);
}

// Cancelling gives back the redeemed points and takes away the earned ones in one new ledger row,
// based on the balance at that moment. The old balance is not restored, since the customer may
// have gained or spent points in between, and it never ends below 0.
TEST_F(BooksTest, CancellationWritesThePointsBackAsANewRow) {
  const qint64 p = make_product("P", "صنف", 50);
  set_setting("default_tax_rate", "0");
  set_setting("loyalty_earn_amount", "20");
  set_setting("loyalty_point_value", "1");
  // The balance just before the cancellation and the one after it. The sale redeemed 10 and earned
  // 5, so cancelling adds 5: 30 becomes 35, and 2 becomes 7.
  struct Case {
    qint64 now;
    qint64 after;
  } cases[] = {{30, 35}, {2, 7}};
  for (const Case& c : cases) {
    const qint64 buyer = customer_with_points("عميل", 10);
    // Redeems 10 (worth 10) and earns 5 on the total of 100.
    const qint64 id = sales
                          .complete_sale(tarnu::testing::acting_administrator(),
                                         {{"customer_id", buyer},
                                          {"redeemed_points", 10},
                                          {"paid", 100},
                                          {"payment_method", PAYMENT_CASH}},
                                         {line(p, 1, 110)})["id"]
                          .toLongLong();
    // 10 held, less 10 redeemed, plus 5 earned. The adjustment below is computed from this 5, so
    // the test stops if it is wrong.
    ASSERT_EQ(points_of(buyer), 5);
    customers.adjust_points(tarnu::testing::acting_administrator(), buyer, c.now - 5, "", 1);
    // Counted after the adjustment, so the one additional row can only come from the cancellation.
    const int rows = count("customer_points_transactions WHERE customer_id = ?", {buyer});
    sales.cancel_sale_invoice(id, admin.value("id").toLongLong());
    EXPECT_EQ(points_of(buyer), c.after);
    EXPECT_EQ(count("customer_points_transactions WHERE customer_id = ?", {buyer}), rows + 1);
  }
  // Earned 50, nothing redeemed, 20 held when cancelled: down to 0.
  set_setting("loyalty_earn_amount", "2");
  // One point for every 2 makes 50 on a sale of 100. The adjustment by -30 leaves 20, and taking
  // back all 50 would give -30, so the balance stops at 0 and the ledger still has to agree with
  // it.
  const qint64 buyer = customer_with_points("عميل", 0);
  const qint64 id =
      sales
          .complete_sale(tarnu::testing::acting_administrator(),
                         {{"customer_id", buyer}, {"paid", 100}, {"payment_method", PAYMENT_CASH}},
                         {line(p, 1, 100)})["id"]
          .toLongLong();
  customers.adjust_points(tarnu::testing::acting_administrator(), buyer, -30, "", 1);
  sales.cancel_sale_invoice(id, admin.value("id").toLongLong());
  EXPECT_EQ(points_of(buyer), 0);
  EXPECT_TRUE(tarnu::testing::books_breaches().isEmpty()) << tarnu::testing::books_breaches().join('\n').toStdString();
}

// The ledger has to explain every balance from the start, so points entered with a new customer
// are written as a manual addition. An opening balance of 0 gets no row, and a negative one is
// refused.
TEST_F(BooksTest, AnOpeningPointsBalanceHasItsLedgerRow) {
  const qint64 buyer = customer_with_points("عميل", 777);
  const Records rows = sql_rows("SELECT points, transaction_type, balance_after FROM customer_points_transactions "
                                "WHERE customer_id = ?",
                                {buyer});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]["points"].toLongLong(), 777);
  EXPECT_EQ(rows[0]["transaction_type"].toString(), "manual_add");
  EXPECT_EQ(rows[0]["balance_after"].toLongLong(), 777);
  EXPECT_EQ(count("customer_points_transactions WHERE customer_id = ?", {customer_with_points("بلا نقاط", 0)}), 0);
  Record negative{{"name", "سالب"}, {"loyalty_points_balance", -3}};
  EXPECT_EQ(user_error_of([&] { customers.save_customer(tarnu::testing::acting_administrator(), negative); }),
            "رصيد نقاط العميل لا يمكن أن يكون سالبًا");
}

// ---------------------------------------------------------------- numbers

TEST_F(BooksTest, APreviewedNumberTakenMeanwhileIsReplacedNotAnError) {
  const qint64 p = make_product("P", "صنف", 50);
  const QString previewed = sales.next_invoice_no();
  // Another till stores a sale under the same number and commits while ours waits.
  ConnectionPtr other = get_local_connection();
  // Written on a second connection and not yet committed, so the number still looks free when our
  // sale starts and is taken once the sale can write.
  other->execute("INSERT INTO sales_invoices (invoice_no, warehouse_id, subtotal, discount, tax, total, paid, "
                 "remaining, payment_method, status) VALUES (?, 1, 0, 0, 0, 0, 0, 0, 'نقد', 'completed')",
                 {previewed});
  Record sold;
  race_against_commit(*other, [&] {
    sold = sales.complete_sale(tarnu::testing::acting_administrator(),
                               {{"customer_id", 1}, {"invoice_no", previewed}}, {line(p, 1, 10)});
  });
  EXPECT_EQ(previewed, "INV-000001");
  EXPECT_EQ(sold["invoice_no"].toString(), "INV-000002");
}

// ---------------------------------------------------------------- hostile callers

TEST_F(BooksTest, UnknownReferencesAreRefusedInArabicAndNothingIsWritten) {
  const qint64 p = make_product("P", "صنف", 50);
  const qint64 sold = cash_sale(p, 1, 10)["id"].toLongLong();
  // Builds a call to be run later. Header and product are captured by value because the parameters
  // are gone by the time the list of cases is worked through.
  const auto sale = [&](const Record& header, qint64 product = 0) {
    return [&, header, product] {
      Record h = header;
      // Fills in a valid customer only when the case names none, so that the wrong id under test
      // is the sole reason for the refusal.
      if (!h.contains("customer_id")) h.insert("customer_id", 1);
      sales.complete_sale(tarnu::testing::acting_administrator(), h, {line(product ? product : p, 1, 10)});
    };
  };
  const auto sales_return = [&](const Record& header) {
    return [&, header] {
      sales.create_sales_return(tarnu::testing::acting_administrator(), header, {line(p, 1, 10)});
    };
  };
  const auto buy = [&](const QString& key, const QVariant& value, qint64 product = 0) {
    return [&, key, value, product] {
      Record doc = purchase_doc(10);
      // Replaces one field of an otherwise valid purchase. A null supplier and an unknown one get
      // different messages: the first asks for a choice, the second says that it does not exist.
      doc[key] = value;
      purchases.create_purchase(doc, {purchase_line(product ? product : p, 1, 10)});
    };
  };
  // The case with an empty note changes nothing that matters; it is there to reach the third
  // argument, the unknown product. The returns cover both forms, one against the stored sale and
  // one without an invoice, where the customer is checked.
  const QList<QPair<std::function<void()>, QString>> cases = {
      {sale({}, 999), "الصنف غير موجود: صنف"},
      {sale({{"customer_id", 999}, {"payment_method", PAYMENT_CREDIT}}), "العميل غير موجود"},
      {sale({{"warehouse_id", 999}}), "المستودع غير موجود"},
      {sale({{"created_by_user_id", 999}}), "المستخدم غير موجود"},
      {sales_return({{"invoice_id", 999}}), "فاتورة البيع غير موجودة"},
      {sales_return({{"invoice_id", sold}, {"warehouse_id", 999}}), "المستودع غير موجود"},
      {sales_return({{"customer_id", 999}}), "العميل غير موجود"},
      {buy("supplier_id", 999), "المورد غير موجود"},
      {buy("supplier_id", QVariant()), "اختر المورد"},
      {buy("warehouse_id", 999), "المستودع غير موجود"},
      {buy("notes", "", 999), "الصنف غير موجود: صنف"},
      {[&] { cashier.open_session(999, 10); }, "المستخدم المنفذ غير موجود"},
      {[&] {
         Record customer{{"name", "عميل"}, {"warehouse_id", 999}};
         customers.save_customer(tarnu::testing::acting_administrator(), customer);
       },
       "المستودع غير موجود"},
  };
  // Taken after the valid sale above and compared once all calls have run, so a row left behind by
  // any of them shows up.
  const QStringList before = tarnu::testing::row_counts();
  for (const auto& [call, message] : cases) EXPECT_EQ(user_error_of(call).toStdString(), message.toStdString());
  EXPECT_EQ(tarnu::testing::row_counts(), before);
}

// Numbers that are valid to the computer but not in a shop: huge, infinite, fractional ids,
// negative quantities, or a discount above the invoice. They are refused before storing, with a
// message that names the field and the value or the line concerned.
TEST_F(BooksTest, FiguresNoShopCanMeanAreRefused) {
  const qint64 p = make_product("P", "صنف", 50);
  const auto sale = [&](const Record& header, const Record& item) {
    return [&, header, item] {
      Record h = header;
      h.insert("customer_id", 1);
      Record l = line(p, 1, 10);
      // Overwrites single fields of a valid line, so a case needs to state only what is wrong with
      // it.
      for (auto it = item.begin(); it != item.end(); ++it) l[it.key()] = it.value();
      sales.complete_sale(tarnu::testing::acting_administrator(), h, {l});
    };
  };
  const auto buy = [&](const Record& item, double discount = 0) {
    return [&, item, discount] {
      Record l = purchase_line(p, 1, 10);
      for (auto it = item.begin(); it != item.end(); ++it) l[it.key()] = it.value();
      Record doc = purchase_doc(10);
      doc["discount"] = discount;
      purchases.create_purchase(doc, {l});
    };
  };
  // Takes a QVariant so that a text such as "inf" can be passed as well as a number; text that a
  // number parser would accept as infinity has to be caught too.
  const auto opening = [&](const QVariant& quantity) {
    return [&, quantity] {
      Record product{{"code", "N1"}, {"name_ar", "جديد"}, {"main_unit_id", 1}};
      ProductService().save_product(testing::acting_administrator(), product, {Record{{"warehouse_id", 1}, {"opening_balance", quantity}}});
    };
  };
  // Limits apply to each field and to what is computed from them. A quantity and a price of 1e7
  // are each within the range of 1e12, but the line comes to 1e14 and is refused as a line total.
  // A discount of 11 is a normal number, but more than the invoice of 10.
  const QList<QPair<std::function<void()>, QString>> cases = {
      {sale({{"discount", 1e308}}, {}), "الخصم: الرقم 1e+308 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {sale({{"discount", 11}}, {}), "خصم الفاتورة (11.00) لا يمكن أن يتجاوز إجمالي الفاتورة (10.00)"},
      {sale({}, {{"product_id", 1.5}}), "قيمة غير صحيحة للحقل الصنف: 1.5"},
      {sale({}, {{"unit_price", 1e200}}), "سعر البيع: الرقم 1e+200 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {sale({}, {{"quantity", 1e200}}), "الكمية: الرقم 1e+200 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {sale({}, {{"quantity", 1e7}, {"unit_price", 1e7}}), "قيمة غير صحيحة للحقل إجمالي السطر: 100000000000000"},
      {sale({{"paid", "inf"}}, {}), "قيمة غير صحيحة للحقل المبلغ المدفوع: inf"},
      {buy({{"quantity", -5}}), "كمية الصنف صنف يجب أن تكون أكبر من صفر"},
      {buy({{"unit_cost", 1e200}}), "سعر الشراء: الرقم 1e+200 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {buy({}, 1e308), "الخصم: الرقم 1e+308 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {buy({}, 10.5), "خصم الفاتورة (10.50) لا يمكن أن يتجاوز إجمالي الفاتورة (10.00)"},
      {opening("inf"), "قيمة غير صحيحة للحقل الرصيد الافتتاحي: inf"},
      {opening(-50), "الرصيد الافتتاحي لا يمكن أن يكون سالبًا: -50"},
      {[&] {
         Record customer{{"name", "عميل"}, {"opening_balance", "inf"}};
         customers.save_customer(tarnu::testing::acting_administrator(), customer);
       },
       "قيمة غير صحيحة للحقل الرصيد الافتتاحي: inf"},
  };
  const QStringList before = tarnu::testing::row_counts();
  for (const auto& [call, message] : cases) EXPECT_EQ(user_error_of(call).toStdString(), message.toStdString());
  EXPECT_EQ(tarnu::testing::row_counts(), before);
  // Row counts would not reveal a changed balance, so the stock is checked separately.
  EXPECT_DOUBLE_EQ(balance(p, 1), 50.0);
}

// A count whose counted cell took a scanned code (as text or as a number)
// or a slip of 10^21 is refused before anything is written; the counts
// after it move the stock by what they say and the books still balance.
TEST_F(BooksTest, AStockCountOfAScannedCodeIsRefusedAndTheBooksStayBalanced) {
  const qint64 soap = make_product("S", "صابون", 48, 1, 2.5);
  // Hides the fixture's count helper within this test. The system quantity is read when the call
  // is made, so a second count starts from what the first one left.
  const auto count = [&](const QVariant& counted) {
    Record header{{"warehouse_id", 1}};
    InventoryService().create_adjustment(testing::acting_administrator(), header,
                                         {{{"product_id", soap},
                                           {"product_name", "صابون"},
                                           {"system_quantity", balance(soap, 1)},
                                           {"counted_quantity", counted}}});
  };
  const QString scanned = QStringLiteral(
      "الكمية المعدودة: الرقم 6281234567890 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  const QStringList before = tarnu::testing::row_counts();
  // A scanner may deliver the code as text or as a number. Both have to end in the same message,
  // with all digits of the code written out so that the user recognises it.
  EXPECT_EQ(user_error_of([&] { count(QStringLiteral("6281234567890")); }).toStdString(), scanned.toStdString());
  EXPECT_EQ(user_error_of([&] { count(6281234567890.0); }).toStdString(), scanned.toStdString());
  // Written out in full, whereas 1e+200 in the test above keeps its exponent; a change to the
  // number format would show in one of the two.
  EXPECT_EQ(user_error_of([&] { count(1e21); }).toStdString(),
            "الكمية المعدودة: الرقم 1000000000000000000000 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، "
            "فلم يُحفظ شيء");
  EXPECT_EQ(tarnu::testing::row_counts(), before);
  EXPECT_DOUBLE_EQ(balance(soap, 1), 48.0);
  count(40);  // eight spoiled
  EXPECT_DOUBLE_EQ(balance(soap, 1), 40.0);
  // The count sets the stock to the counted figure, so 40 becomes 48 through a movement of +8. The
  // books check below then covers a loss and a gain of the same size, each at a cost of 2.5.
  count(48);  // and found again
  EXPECT_DOUBLE_EQ(balance(soap, 1), 48.0);
  EXPECT_TRUE(testing::books_breaches().isEmpty()) << testing::books_breaches().join('\n').toStdString();
  testing::expect_books_check_passes(QStringLiteral("stock_count_of_a_scan.db"));
}


// ---------------------------------------------------------------- the audit chain

TEST_F(BooksTest, EveryAuditRowOfSalesAndShiftsIsChainedAndNamesItsUser) {
  const qint64 p = make_product("A", "شاي", 20, 1, 2);
  cashier.open_session(seller, 100);
  const qint64 sold = cash_sale(p, 1, 10).value("id").toLongLong();
  const Record held = sales.hold_sale(tarnu::testing::acting_administrator(),
                                      {{"created_by_user_id", seller}}, {line(p, 2, 10)});
  sales.delete_held_sale(held.value("id"), seller);
  cashier.open_session(admin.value("id").toLongLong(), 0);  // the refund leaves through the canceller's shift
  sales.cancel_sale_invoice(sold, admin.value("id").toLongLong());
  cashier.close_session(seller, 100);

  // Holding a sale is logged under sales_invoice, but deleting the held one under
  // held_sales_invoice, so both types are needed here to see the two steps.
  const Records rows = sql_rows("SELECT id, action, entity_type, user_id, current_hash FROM audit_logs WHERE entity_type "
                                "IN ('sales_invoice', 'held_sales_invoice', 'cashier_session') ORDER BY id");
  QStringList seen;
  for (const Record& row : rows) {
    const QString what = row.value("action").toString() + " " + row.value("entity_type").toString();
    seen << what;
    EXPECT_FALSE(row.value("current_hash").toString().isEmpty()) << what.toStdString();
    EXPECT_FALSE(row.value("user_id").isNull()) << what.toStdString();
  }
  // Looks for each step anywhere in the list; order and repetitions do not matter, as two shifts
  // are opened here.
  for (const char* expected : {"open cashier_session", "create sales_invoice", "hold sales_invoice",
                               "delete held_sales_invoice", "cancel sales_invoice", "close cashier_session"})
    EXPECT_TRUE(seen.contains(QString::fromLatin1(expected))) << expected << " in " << seen.join(", ").toStdString();
  AuditRepository audit;
  // Has to hold before the row is edited below, otherwise the failure reported there could have
  // another cause. An intact chain names no row.
  EXPECT_EQ(audit.verify_integrity(), (IntegrityResult{true, std::nullopt}));

  // A sale's row edited behind the program's back is reported by its id.
  const qint64 edited =
      sql_value("SELECT id FROM audit_logs WHERE action = 'create' AND entity_type = 'sales_invoice'").toLongLong();
  // Plain SQL changes the text but not the stored hash, so the two no longer match. The check has
  // to name exactly this row, although later rows follow it in the chain.
  sql_exec("UPDATE audit_logs SET description = 'حفظ فاتورة بيع بقيمة 1.000' WHERE id = ?", {edited});
  EXPECT_EQ(audit.verify_integrity(), (IntegrityResult{false, edited}));
}

}  // namespace
}  // namespace tarnu
