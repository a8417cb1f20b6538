/*
 * Runs sales, held carts, cancellations and returns through one repository object, then reads the
 * tables back with plain SQL to see what each call stored or left alone. Header and line maps go
 * in, and the repository writes claimed numbers and dates into the caller's map and hands back a
 * small map with the new id. The checks follow the effects outward: stock balance, customer
 * account, points, journal lines, audit text and the invoice's signature flag. Refused calls are
 * followed by checks that balances, rows and number sequences stand as before. Many tests share
 * one product or customer between their cases, so those cases depend on their order.
 */
#include "accounting_pos/repositories/sales_repository.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>

#include "repositories/sales_test_fixture.h"
#include "support/forwarding_connection.h"
#include "support/statement_counter.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::set_setting;
using testing::sql_exec;
using testing::sql_rows;
using testing::user_error_of;
using testing::sql_value;

// Adds nothing to the shared fixture except a suite name of its own. The repository under test,
// `sales`, comes in through the base class.
class SalesRepositoryTest : public tarnu::testing::SalesDataTest {};

// Compares journal lines by position, so the order of posting is part of what is tested. Each
// tuple is account code, debit, credit. A wrong size ends only this helper, not the test that
// called it, and the index printed on a mismatch tells which line differs.
void expect_lines(const Records& lines, const QList<std::tuple<QString, double, double>>& expected) {
  ASSERT_EQ(lines.size(), expected.size());
  for (int i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].value("code").toString(), std::get<0>(expected[i])) << i;
    EXPECT_DOUBLE_EQ(lines[i].value("debit").toDouble(), std::get<1>(expected[i])) << i;
    EXPECT_DOUBLE_EQ(lines[i].value("credit").toDouble(), std::get<2>(expected[i])) << i;
  }
}

// ---------------------------------------------------------------- recording

TEST_F(SalesRepositoryTest, SaleIsStoredWithEveryTrace) {
  // Ten units in warehouse 1 at an average cost of 30. The balance and cost figures further down
  // come from these numbers.
  const qint64 product = make_product("P1", "قهوة", 10, 1, 30);
  const qint64 buyer = customer("سعيد", "0500");
  EXPECT_EQ(sales.next_invoice_no(), "INV-000001");

  // Two units at 50 make 100, and 15 tax makes 115. With 100 paid, 15 stays on the customer's
  // account.
  Record invoice = header(115, 15, 100, buyer);
  invoice.insert("invoice_no", "INV-000042");
  // A null user must be accepted and must reach the audit row as null, which is checked further
  // down.
  invoice.insert("created_by_user_id", QVariant());
  // The amounts add up to the 100 paid. The third row carries 0 and is stored all the same, so
  // three payment rows are expected.
  const Records payments{Record{{"method", "نقد"}, {"amount", 60}}, Record{{"method", "شبكة"}, {"amount", 40}},
                         Record{{"method", "آجل"}, {"amount", 0}}};
  const Record ref = sales.create_sale(invoice, {line(product, 2, 50)}, payments);
  EXPECT_EQ(ref.keys(), (QStringList{"id", "invoice_no"}));
  EXPECT_EQ(ref.value("invoice_no").toString(), "INV-000042");
  EXPECT_EQ(invoice.value("invoice_no").toString(), "INV-000042");
  // A number given by the caller moves the sequence along: after 42 the preview is 43 and not 1.
  EXPECT_EQ(sales.next_invoice_no(), "INV-000043");
  EXPECT_TRUE(sales.invoice_no_exists("INV-000042"));
  // The lookup for a taken number is case-sensitive, unlike the list searches further down.
  EXPECT_FALSE(sales.invoice_no_exists("inv-000042"));
  const qint64 id = ref.value("id").toLongLong();

  // The date was not set by this test after the header was built, so the text is read from the
  // caller's map, and a minute's difference is allowed for a slow run.
  const QDateTime stamp = QDateTime::fromString(invoice.value("invoice_date").toString(), "yyyy-MM-dd HH:mm:ss");
  EXPECT_LT(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 60);  // local time of the call

  EXPECT_DOUBLE_EQ(balance(product, 1), 8.0);
  const Records movements = sql_rows("SELECT quantity, movement_type, reference_type, reference_id, notes "
                                     "FROM stock_movements WHERE reference_type = 'sales_invoice'");
  ASSERT_EQ(movements.size(), 1);
  EXPECT_DOUBLE_EQ(movements[0].value("quantity").toDouble(), -2.0);
  EXPECT_EQ(movements[0].value("movement_type").toString(), "sale");
  EXPECT_EQ(movements[0].value("notes").toString(), "INV-000042");
  EXPECT_EQ(count("sales_payments", "invoice_id = ?", {id}), 3);

  const Records debit = sql_rows("SELECT debit, credit, notes FROM customer_transactions WHERE reference_id = ?", {id});
  ASSERT_EQ(debit.size(), 1);
  // Only the unpaid part goes to the customer's account: 115 - 100 = 15.
  EXPECT_DOUBLE_EQ(debit[0].value("debit").toDouble(), 15.0);
  EXPECT_EQ(debit[0].value("notes").toString(), "INV-000042");

  // The worked journal: mixed money goes to cash, cost at average cost.
  const Records journal = journal_lines("sales_invoice", id);
  // Debits are 100 + 15 + 60 and credits 100 + 15 + 60, both 175. The 60 is two units at cost 30.
  // The card part of the payment does not get a line on another account here.
  expect_lines(journal, {{"1101", 100, 0}, {"1201", 15, 0}, {"4101", 0, 100}, {"2201", 0, 15}, {"5101", 60, 0},
                         {"1301", 0, 60}});
  EXPECT_EQ(journal[0].value("entry").toString(), "فاتورة بيع INV-000042");
  EXPECT_EQ(journal[0].value("description").toString(), "INV-000042");
  EXPECT_EQ(journal[0].value("entry_date").toString(), invoice.value("invoice_date").toString());

  const Records audit = sql_rows("SELECT user_id, entity_no, description FROM audit_logs WHERE action = 'create' "
                                 "AND entity_type = 'sales_invoice' AND entity_id = ?",
                                 {id});
  ASSERT_EQ(audit.size(), 1);
  EXPECT_TRUE(audit[0].value("user_id").isNull());
  EXPECT_EQ(audit[0].value("description").toString(), "حفظ فاتورة بيع بقيمة 115.00");

  const Record read = *sales.get_invoice(id);
  EXPECT_FALSE(read.value("is_tampered").toBool());
  // The signature is checked during the read and then left out of the result. Its presence in the
  // table is confirmed by the SQL length check at the end.
  EXPECT_FALSE(read.contains("security_signature"));
  // With the default rule of one point for each riyal, the points follow the total with tax, 115,
  // and not the 100 before tax or the amount paid.
  EXPECT_EQ(read.value("points_earned").toLongLong(), 115);
  EXPECT_EQ(read.value("customer_name").toString(), "سعيد");
  EXPECT_EQ(read.value("customer_phone").toString(), "0500");
  EXPECT_EQ(read.value("customer_points").toLongLong(), 115);
  EXPECT_EQ(read.value("items").toList().size(), 1);
  const QVariantList stored_payments = read.value("payments").toList();
  ASSERT_EQ(stored_payments.size(), 3);
  EXPECT_EQ(stored_payments[1].toMap().value("method").toString(), "شبكة");
  EXPECT_EQ(sql_value("SELECT LENGTH(security_signature) FROM sales_invoices WHERE id = ?", {id}).toInt(), 64);
}

// The cases build on each other, since each sale leaves the sequence where the next one finds it.
// Reordering them changes the expected numbers.
TEST_F(SalesRepositoryTest, InvoiceNumbersAreClaimedInsideTheSale) {
  const qint64 product = make_product("P1", "صنف", 100);
  struct Case {
    QVariant given;
    const char* stored;
    const char* next_preview;
  };
  // The hand-written number is trimmed and stored as it stands, and because it is outside the
  // numbered pattern the preview stays at INV-000004. The empty text then counts as no number and
  // takes that one.
  const Case cases[] = {{QVariant(), "INV-000001", "INV-000002"},
                        {"INV-000002", "INV-000002", "INV-000003"},
                        {"INV-000002", "INV-000003", "INV-000004"},  // taken: replaced silently
                        {" فاتورة يدوية ", "فاتورة يدوية", "INV-000004"},
                        {"", "INV-000004", "INV-000005"}};
  for (const Case& tc : cases) {
    Record invoice = header(10, 0, 10);
    // An invalid value leaves the header as it was built, which tests the missing number apart
    // from the empty text of the last case.
    if (tc.given.isValid()) invoice.insert("invoice_no", tc.given);
    EXPECT_EQ(sell(invoice, {line(product, 1, 10)}).value("invoice_no").toString(), tc.stored);
    EXPECT_EQ(sales.next_invoice_no(), tc.next_preview);
  }
}

// Checks which account receives the money. Card, network and bank transfer payments go to 1102,
// cash and an empty method to 1101, and what is unpaid or overpaid goes to 1201.
TEST_F(SalesRepositoryTest, JournalAccountsFollowThePaymentAndTheAmounts) {
  const qint64 product = make_product("P1", "صنف", 100, 1, 4);
  const qint64 buyer = customer("عميل آجل");
  struct Case {
    const char* method;
    double total, tax, paid;
    QList<std::tuple<QString, double, double>> lines;
  };
  // Each case sells one unit at cost 4, hence the same last two lines. On credit nothing is paid,
  // so the money line is missing and 57.5 goes to 1201, with 57.5 - 7.5 = 50 as revenue. Paying 60
  // on a total of 50 credits the extra 10 to 1201, which keeps both sides equal.
  const QList<Case> cases = {
      {"شبكة", 50, 0, 50, {{"1102", 50, 0}, {"4101", 0, 50}, {"5101", 4, 0}, {"1301", 0, 4}}},
      {"VISA card", 50, 0, 50, {{"1102", 50, 0}, {"4101", 0, 50}, {"5101", 4, 0}, {"1301", 0, 4}}},
      {"تحويل بنكي", 50, 0, 50, {{"1102", 50, 0}, {"4101", 0, 50}, {"5101", 4, 0}, {"1301", 0, 4}}},
      {"آجل", 57.5, 7.5, 0, {{"1201", 57.5, 0}, {"4101", 0, 50}, {"2201", 0, 7.5}, {"5101", 4, 0}, {"1301", 0, 4}}},
      {"نقد", 50, 0, 60, {{"1101", 60, 0}, {"4101", 0, 50}, {"1201", 0, 10}, {"5101", 4, 0}, {"1301", 0, 4}}},
      {"", 50, 0, 50, {{"1101", 50, 0}, {"4101", 0, 50}, {"5101", 4, 0}, {"1301", 0, 4}}},
  };
  for (const Case& tc : cases) {
    const qint64 id = sell(header(tc.total, tc.tax, tc.paid, buyer, tc.method), {line(product, 1, 50)})
                          .value("id")
                          .toLongLong();
    // A mismatch inside the helper is reported at the helper's own line, so this trace is what
    // names the case that failed.
    SCOPED_TRACE(tc.method);
    expect_lines(journal_lines("sales_invoice", id), tc.lines);
  }

  // Cost: each line leaves at the current average cost and posts its own
  // rounded amount, which is what leaves the books value: 3 x 0.33.
  const qint64 third = make_product("P3", "ثلث", 100, 1, 0.3333);
  const qint64 free = make_product("P4", "بلا تكلفة", 100);
  // The sign of a quantity is not used: the -1 line also leaves the stock and costs 0.33. Rounding
  // line by line gives 0.99, while rounding the sum 3 x 0.3333 = 0.9999 once would give 1.00. The
  // five free units add nothing.
  const qint64 id = sell(header(3, 0, 3), {line(third, 1, 1), line(third, 1, 1), line(third, -1, 1), line(free, 5, 0)})
                        .value("id")
                        .toLongLong();
  expect_lines(journal_lines("sales_invoice", id),
               {{"1101", 3, 0}, {"4101", 0, 3}, {"5101", 0.99, 0}, {"1301", 0, 0.99}});

  // Nothing to post: the sale is still saved, without an entry.
  const qint64 nothing = sell(header(0, 0, 0), {line(free, 1, 0)}).value("id").toLongLong();
  EXPECT_TRUE(journal_lines("sales_invoice", nothing).isEmpty());
  EXPECT_EQ(count("sales_invoices", "id = ?", {nothing}), 1);
}

// The case that is saved comes last, because the checks after each refusal expect no invoices at
// all and the full stock of 5.
TEST_F(SalesRepositoryTest, StockCheckIsCumulativeAndWithoutTolerance) {
  const qint64 product = make_product("P1", "شاي", 5);
  const qint64 empty = make_product("P2", "فارغ");
  struct Case {
    Records items;
    const char* message;  // empty: saved
  };
  // In the first case each line of 3 would fit alone, but the first leaves 2, and that remainder
  // is what the message reports. An excess of 0.0001 is refused too, although the message then
  // shows 5.000 after rounding. Taking 3 + 2 uses up the 5 exactly and is allowed.
  const QList<Case> cases = {
      {{line(product, 3, 1, "شاي"), line(product, 3, 1, "شاي")}, "المخزون غير كاف للصنف شاي، المتوفر 2.000"},
      {{line(product, 5.0001, 1, "شاي")}, "المخزون غير كاف للصنف شاي، المتوفر 5.000"},
      {{line(empty, 1, 1, "فارغ")}, "المخزون غير كاف للصنف فارغ، المتوفر 0.000"},
      {{line(product, 3, 1, "شاي"), line(product, 2, 1, "شاي")}, ""},
  };
  for (const Case& tc : cases) {
    Record invoice = header(5, 0, 5);
    // The check is asked for by this key in the header. The sale at the end of the test goes
    // without it.
    invoice.insert("enforce_stock", true);
    if (QString(tc.message).isEmpty()) {
      EXPECT_NO_THROW(sell(invoice, tc.items));
      continue;
    }
    try {
      sell(invoice, tc.items);
      FAIL() << tc.message;
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), tc.message);
    }
    EXPECT_EQ(count("sales_invoices"), 0);
    EXPECT_DOUBLE_EQ(balance(product, 1), 5.0);
  }
  EXPECT_DOUBLE_EQ(balance(product, 1), 0.0);
  // Only one of the four attempts was saved, so only one number is used. The refused sales gave
  // theirs back.
  EXPECT_EQ(sales.next_invoice_no(), "INV-000002");

  // Without the check stock may go negative, also for a product without a row.
  sell(header(5, 0, 5), {line(empty, -2, 1)});
  // The quantity -2 is taken as two units going out, so the balance ends at -2 and not at +2.
  EXPECT_DOUBLE_EQ(balance(empty, 1), -2.0);
}

// Counts the statements a unit of work sends.
struct Counting : testing::ForwardingConnection {
  using ForwardingConnection::ForwardingConnection;
  // Static, because the factory below makes a new connection object on each call and the count has
  // to add up over all of them.
  static inline int sent_count = 0;
  void sent() override { ++sent_count; }
};

// A till sends each statement of a sale to the main device and waits for
// it: a sale of many lines must cost the statements of a sale of one.
TEST_F(SalesRepositoryTest, ASalesStatementsDoNotGrowWithItsLines) {
  QList<qint64> products;
  for (int i = 1; i <= 5; ++i) products << make_product(QStringLiteral("P%1").arg(i), QStringLiteral("صنف %1").arg(i), 10, 1, 2);
  const qint64 buyer = customer(QStringLiteral("سعيد"));
  // The probe makes the program act as a client of another device, so its sessions go through the
  // factory. The factory wraps the local connection, so statements are counted but land in the
  // same database as the rest of the test.
  set_network_client_probe([] { return true; });
  set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<Counting>(get_local_connection())); });
  // The hooks belong to the whole process, not to the test. Clearing them in a destructor also
  // covers a failed assertion or an exception, which would otherwise leave later tests running as
  // network clients.
  struct Restore {
    ~Restore() {
      set_remote_connection_factory({});
      set_network_client_probe({});
    }
  } restore;
  const auto statements = [&](int lines) {
    Records items;
    for (int i = 0; i < lines; ++i) items << line(products[i], 1, 10);
    Record invoice = header(lines * 10.0, 0, lines * 10.0, buyer);
    // The stock check is switched on so that its statements are counted as well. A check that
    // queried line by line would show up here.
    invoice.insert("enforce_stock", true);
    // Reset directly before the sale, so that neither the setup nor the balance queries of the
    // test are counted.
    Counting::sent_count = 0;
    sell(invoice, items);
    return Counting::sent_count;
  };
  statements(1);  // the first sale of the program also loads the signing secret
  const int one = statements(1);
  EXPECT_EQ(statements(5), one);
  // The first product is in all three sales, 10 - 3 = 7. The other four are only in the sale of
  // five lines, 10 - 1 = 9.
  for (const qint64 product : products) EXPECT_DOUBLE_EQ(balance(product, 1), product == products[0] ? 7.0 : 9.0);
  // One line, one line and five lines: 7 rows, so the even count of statements was not reached by
  // dropping lines.
  EXPECT_EQ(count("sales_invoice_items"), 7);
}

// The same for a parked cart and for a return of a long sale: their lines
// go out in a few statements whatever their count.
TEST_F(SalesRepositoryTest, AHeldCartAndAReturnSendTheStatementsOfAShortOne) {
  // Runs on across calls, so that the product codes stay unique between the short and the long run
  // and between the two kinds of document.
  int made = 0;
  const auto lines = [&](int count) {
    Records items;
    for (int i = 0; i < count; ++i)
      items << line(make_product(QStringLiteral("H%1").arg(++made), QStringLiteral("صنف"), 10, 1, 2), 2, 5);
    return items;
  };
  testing::StatementCounter counter;
  testing::expect_statements_whatever_the_lines({
      {"held cart",
       [&](int count) {
         const Records items = lines(count);
         Record cart = header(count * 10.0, 0, 0);
         // The products are made before the counter starts, so only the hold itself is measured.
         // The same holds for the sale that the return needs.
         return counter.of([&] { sales.hold_sale(cart, items); });
       }},
      {"return",
       [&](int count) {
         const Records items = lines(count);
         const qint64 sale = sell(header(count * 10.0, 0, count * 10.0), items).value("id").toLongLong();
         Records back;
         for (const Record& item : items) back << return_line(item.value("product_id").toLongLong(), 1, 5);
         // From here on this name hides the `header` function used for the sale above, so the sale
         // has to stay before it.
         Record header = return_header(sale, count * 5.0, 0, count * 5.0);
         return counter.of([&] { sales.create_sales_return(header, back); });
       }},
  }, 3, 60);
  // The two sizes tried are 3 and 60, and 3 + 60 = 63 rows shows that both runs stored all of
  // their lines.
  EXPECT_EQ(count("held_sales_invoice_items"), 63);
  EXPECT_EQ(count("sales_return_items"), 63);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

TEST_F(SalesRepositoryTest, PointsAreRedeemedThenEarnedAndNeverGoBelowZero) {
  const qint64 product = make_product("P1", "صنف", 100);
  const qint64 buyer = customer("نقاط");
  set_points(buyer, 50);
  Record invoice = header(20, 0, 20, buyer);
  // A discount priced for 80 points cannot be paid with the 50 held.
  invoice.insert("redeemed_points", 80);
  // Too few points refuse the whole sale. The redemption is not cut down to the 50 held, because
  // the discount has already been priced into the total.
  EXPECT_EQ(user_error_of([&] { sell(invoice, {line(product, 1, 20)}); }), "رصيد نقاط العميل لا يكفي");
  EXPECT_EQ(points_of(buyer), 50);
  EXPECT_EQ(count("sales_invoices"), 0);
  invoice.insert("redeemed_points", 50);
  const qint64 id = sell(invoice, {line(product, 1, 20)}).value("id").toLongLong();
  const Records rows = sql_rows("SELECT points, transaction_type, balance_after, notes FROM customer_points_transactions "
                                "WHERE reference_id = ? ORDER BY id",
                                {id});
  // The redemption is booked first: 50 - 50 = 0, then 0 + 20 = 20. In the other order the first
  // row would show a balance of 70, and points earned by a sale could pay for that same sale.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value("points").toLongLong(), -50);
  EXPECT_EQ(rows[0].value("transaction_type").toString(), "redeem");
  EXPECT_EQ(rows[0].value("balance_after").toLongLong(), 0);
  // The number is still INV-000001, which also shows that the refused attempt before it used none
  // up.
  EXPECT_EQ(rows[0].value("notes").toString(), "استبدال نقاط في الفاتورة INV-000001");
  EXPECT_EQ(rows[1].value("points").toLongLong(), 20);
  EXPECT_EQ(rows[1].value("notes").toString(), "نقاط مكتسبة من الفاتورة INV-000001");
  EXPECT_EQ(points_of(buyer), 20);
  const Record read = *sales.get_invoice(id);
  EXPECT_EQ(read.value("points_earned").toLongLong(), 20);
  EXPECT_EQ(read.value("points_redeemed").toLongLong(), 50);

  // The walk-in customer never takes part, even with points and a remainder of 0.
  set_points(1, 40);
  // Customer 1 is the walk-in customer. The sale goes through and the 10 redeemed points are
  // passed over without an error.
  Record walk_in = header(20, 0, 20, 1);
  walk_in.insert("redeemed_points", 10);
  sell(walk_in, {line(product, 1, 20)});
  EXPECT_EQ(points_of(1), 40);
  EXPECT_EQ(count("customer_points_transactions", "customer_id = 1"), 0);
  EXPECT_EQ(count("customer_transactions", "customer_id = 1"), 0);

  Record bad = header(20, 0, 20, buyer);
  // Text that is no number is reported as a user error and is not read as 0.
  bad.insert("redeemed_points", "كثير");
  EXPECT_THROW(sell(bad, {line(product, 1, 20)}), UserError);
}

// Points are total / earn amount x points per amount, rounded down once at the end, and they are
// given only from the minimum total upwards.
TEST_F(SalesRepositoryTest, LoyaltyRulesTurnAmountsIntoWholePoints) {
  const qint64 product = make_product("P1", "صنف", 1000);
  struct Case {
    QVariant enabled, earn_amount, per_amount, minimum;  // invalid: row removed
    double total;
    qint64 points;
  };
  const QVariant none;
  // 125.5 / 10 x 2 = 25.1 gives 25, while rounding before multiplying would give 24. In the second
  // case 0.3 / 0.1 falls just under 3 in binary floating point, so 2 is right. An earn amount of
  // 1e9 is out of bounds as well and reads as 1. Zero points per amount is a valid rule and gives
  // 0. A missing switch counts as on, but an empty one as off.
  const QList<Case> cases = {
      {"1", "10", "2", "0", 125.5, 25},      {"1", "0.1", "1", "0", 0.3, 2},      {"1", "10", "1", "0", 9.99, 0},
      // Past its bounds (an earn amount of 0 or less, points below 0) a stored
      // rule reads as its default: one point for each riyal.
      {"1", "0", "1", "0", 1, 1},            {"1", "-5", "1", "0", 1, 1},        {"1", "", "1", "0", 7, 7},
      {"1", none, "1", "0", 7, 7},           {"1", "1", "0", "0", 50, 0},        {"1", "1", "-1", "0", 50, 50},
      {"1", "1", "1", "-1", 3, 3},           {"1", "1e9", "1", "0", 7, 7},
      {"1", "1", "1", "50", 49.99, 0},       {"1", "1", "1", "50", 50, 50},      {none, "1", "1", "0", 3, 3},
      {"0", "1", "1", "0", 3, 0},            {"", "1", "1", "0", 3, 0},          {" yes ", "1", "1", "0", 3, 3},
      {"نعم", "1", "1", "0", 3, 3},          {"false", "1", "1", "0", 3, 0},
  };
  const QStringList keys{"loyalty_enabled", "loyalty_earn_amount", "loyalty_points_per_amount",
                         "loyalty_min_invoice_total"};
  for (const Case& tc : cases) {
    const QVariant values[] = {tc.enabled, tc.earn_amount, tc.per_amount, tc.minimum};
    // An invalid value deletes the row, which is not the same as storing an empty text. The
    // loyalty switch gives opposite results for the two.
    for (int i = 0; i < 4; ++i) {
      if (values[i].isValid()) set_setting(keys[i], values[i].toString());
      else sql_exec("DELETE FROM system_settings WHERE key = ?", {keys[i]});
    }
    // A new customer for each case, so the balance read back is what this one sale earned.
    const qint64 buyer = customer("عميل");
    sell(header(tc.total, 0, tc.total, buyer), {line(product, 1, tc.total)});
    EXPECT_EQ(points_of(buyer), tc.points) << tc.enabled.toString().toStdString() << " "
                                           << tc.earn_amount.toString().toStdString() << " " << tc.total;
  }

  // A setting that is no number fails every document of a named customer.
  set_setting("loyalty_earn_amount", "abc");
  // The last case left loyalty switched off with "false", so this also shows that the amounts are
  // read and checked even when no points would be given.
  EXPECT_THROW(sell(header(5, 0, 5, customer("عميل")), {line(product, 1, 5)}), UserError);
  // Without a customer the broken setting does not stand in the way of the sale.
  EXPECT_NO_THROW(sell(header(5, 0, 5), {line(product, 1, 5)}));
}

TEST_F(SalesRepositoryTest, FailedSaleLeavesNoTrace) {
  const qint64 product = make_product("P1", "صنف", 10, 1, 3);
  const qint64 buyer = customer("عميل");
  set_points(buyer, 30);
  // The product's opening stock has already used a journal number, so the starting point is read
  // here and compared at the end instead of being written as a fixed value.
  const QString journal_next = local_session([](Connection& c) {
    return c.execute("SELECT next_number FROM document_sequences WHERE sequence_key = 'journal_entry'").scalar().toString();
  });
  // Raises on the audit row, the last write of a sale.
  sql_exec("CREATE TRIGGER fail_sale_audit BEFORE INSERT ON audit_logs WHEN NEW.entity_type = 'sales_invoice' "
           "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
  Record invoice = header(115, 15, 40, buyer);
  invoice.insert("redeemed_points", 10);
  // The failure comes after stock, payments, account, points and journal have been written, so the
  // checks below prove that one transaction covers all of them.
  EXPECT_THROW(sales.create_sale(invoice, {line(product, 2, 50), line(product, 1, 15)},
                                 {Record{{"method", "نقد"}, {"amount", 40}}}),
               DatabaseError);
  EXPECT_EQ(invoice.value("invoice_no").toString(), "INV-000001");  // the map keeps what was claimed
  // The trigger would stop each later sale in this test as well, and the next failure has to come
  // from the journal alone.
  sql_exec("DROP TRIGGER fail_sale_audit");

  // Unbalanced: paid 100 and remaining 10 on a total of 100 (cost 3 on both sides).
  Record unbalanced = header(100, 0, 100, buyer);
  // Overrides the remainder that fits the header. The repository posts the amounts as given, and
  // the journal is what notices that they do not add up.
  unbalanced.insert("remaining", 10);
  try {
    sell(unbalanced, {line(product, 1, 100)});
    FAIL() << "an unbalanced sale was saved";
  } catch (const TarnuException& e) {
    // Debits are 100 cash, 10 on account and 3 cost, 113 in all. Credits are 100 revenue and 3
    // stock, 103 in all.
    EXPECT_EQ(e.message().toStdString(), "Journal is not balanced: debit=113.0, credit=103.0");
  }

  for (const char* table : {"sales_invoices", "sales_invoice_items", "sales_payments", "stock_movements",
                            "customer_transactions", "customer_points_transactions", "journal_entries"}) {
    // The product's opening stock entry is the product's, not the sale's.
    EXPECT_EQ(count(table, QString(table) == "journal_entries" ? "reference_type <> 'product_opening'" : "1"), 0)
        << table;
  }
  EXPECT_DOUBLE_EQ(balance(product, 1), 10.0);
  EXPECT_EQ(points_of(buyer), 30);
  // The number sequence is part of the transaction: the number handed to the failed sale is free
  // again, and the sale at the end of the test receives it without a gap.
  EXPECT_EQ(sales.next_invoice_no(), "INV-000001");
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT next_number FROM document_sequences WHERE sequence_key = 'journal_entry'")
                  .scalar()
                  .toString();
            }),
            journal_next);
  EXPECT_EQ(sell(header(10, 0, 10), {line(product, 1, 10)}).value("invoice_no").toString(), "INV-000001");
}

// The audit trail names a sale's and a held sale's total in the currency's
// decimals, as the documents store it; rows already written keep their text.
TEST_F(SalesRepositoryTest, AuditTextsWriteTheTotalInTheCurrencysDecimals) {
  const qint64 product = make_product("P1", "عصير", 100);
  sql_exec("INSERT INTO audit_logs (action, entity_type, entity_id, entity_no, description) "
           "VALUES ('create', 'sales_invoice', 0, 'INV-OLD', 'حفظ فاتورة بيع بقيمة 1.000')");
  struct Case {
    const char* decimals;
    const char* sale;
    const char* held;
  };
  // The same 57.5 is written with two, three and one decimals. It fits into one decimal, so the
  // cases differ only in the digits shown and not by rounding.
  const Case cases[] = {
      {"2", "حفظ فاتورة بيع بقيمة 57.50", "تعليق فاتورة بيع بقيمة 57.50"},
      {"3", "حفظ فاتورة بيع بقيمة 57.500", "تعليق فاتورة بيع بقيمة 57.500"},
      {"1", "حفظ فاتورة بيع بقيمة 57.5", "تعليق فاتورة بيع بقيمة 57.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    set_setting("currency_decimals", c.decimals);
    Record invoice = header(57.5, 7.5, 57.5);
    // An empty list of payments is accepted. The audit text depends on the header's total alone.
    const qint64 sale = sales.create_sale(invoice, {line(product, 1, 50)}, {}).value("id").toLongLong();
    Record cart = header(57.5, 7.5, 0);
    const qint64 held = sales.hold_sale(cart, {line(product, 1, 50)}).value("id").toLongLong();
    EXPECT_EQ(sql_value("SELECT description FROM audit_logs WHERE action = 'create' AND entity_id = ?", {sale})
                  .toString(),
              QString::fromUtf8(c.sale));
    EXPECT_EQ(sql_value("SELECT description FROM audit_logs WHERE action = 'hold' AND entity_id = ?", {held})
                  .toString(),
              QString::fromUtf8(c.held));
  }
  // The old row was written with three decimals and read back after the setting had changed three
  // times. The texts are stored once and not formatted again on reading.
  EXPECT_EQ(sql_value("SELECT description FROM audit_logs WHERE entity_no = 'INV-OLD'").toString(),
            "حفظ فاتورة بيع بقيمة 1.000");
}

// ---------------------------------------------------------------- held sales

TEST_F(SalesRepositoryTest, HeldCartsAreStoredListedAndDeleted) {
  const qint64 product = make_product("P1", "عصير", 10);
  // The English name is set on the product only and never on a cart line, so finding it in the
  // held cart shows that it comes from the product.
  sql_exec("UPDATE products SET name_en = 'Juice' WHERE id = ?", {product});
  const qint64 buyer = customer("Layla Hassan");
  EXPECT_EQ(sales.next_hold_no(), "HOLD-000001");

  Record cart = header(57.5, 7.5, 0, buyer);
  Record first_line = line(product, 2, 25);
  // Only this line carries a code. The second line has none and reads back empty although its
  // product is P1, so the code is kept as the cart gave it and not looked up.
  first_line.insert("product_code", "P1");
  const Record ref = sales.hold_sale(cart, {first_line, line(product, 1, 7.5)});
  EXPECT_EQ(ref.value("hold_no").toString(), "HOLD-000001");
  // The map passed in receives both the hold number and the invoice number shown for the cart,
  // just as a sale fills in its own map.
  EXPECT_EQ(cart.value("hold_no").toString(), "HOLD-000001");
  EXPECT_EQ(cart.value("invoice_no").toString(), "INV-000001");
  EXPECT_EQ(sales.next_invoice_no(), "INV-000001");  // only looked at
  // Holding a cart reserves nothing: the stock stays at 10 until the goods are sold.
  EXPECT_DOUBLE_EQ(balance(product, 1), 10.0);

  Record empty = header(0, 0, 0);
  empty.insert("invoice_no", "INV-000777");
  empty.insert("hold_no", "HOLD-000001");  // taken: the next number
  empty.insert("warehouse_id", 1);
  // A cart without lines can be held. It is listed with a count of 0 and not left out.
  const qint64 empty_id = sales.hold_sale(empty, {}).value("id").toLongLong();
  EXPECT_EQ(empty.value("hold_no").toString(), "HOLD-000002");
  EXPECT_EQ(empty.value("invoice_no").toString(), "INV-000777");

  // A search text of blanks only counts as no search. The newest cart comes first.
  const Records all = sales.list_held_sales("  ");
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].value("id").toLongLong(), empty_id);
  EXPECT_EQ(all[0].value("items_count").toLongLong(), 0);
  // A held cart without a customer gives an empty name, whereas the invoice list gives null for
  // the same situation.
  EXPECT_EQ(all[0].value("customer_name").toString(), "");
  EXPECT_EQ(all[1].value("customer_name").toString(), "Layla Hassan");
  // Counts lines, not units: the cart holds 2 + 1 units in two lines. The invoice list adds up
  // quantities under the same key.
  EXPECT_EQ(all[1].value("items_count").toLongLong(), 2);
  EXPECT_EQ(sales.list_held_sales("layla").size(), 1);
  EXPECT_EQ(sales.list_held_sales("INV-000777").size(), 1);
  // The search ignores case, and an underscore stands for any one character, so this text matches
  // both hold numbers.
  EXPECT_EQ(sales.list_held_sales("hold-00000_").size(), 2);
  // The second argument is not a row limit, since 1 returns both carts. A 0 returns none and does
  // not mean "no filter".
  EXPECT_EQ(sales.list_held_sales("", 1).size(), 2);
  EXPECT_EQ(sales.list_held_sales("", 0).size(), 0);

  const Record held = *sales.get_held_sale(ref.value("id").toLongLong());
  EXPECT_EQ(held.value("customer_name").toString(), "Layla Hassan");
  const QVariantList items = held.value("items").toList();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].toMap().value("product_code").toString(), "P1");
  EXPECT_EQ(items[0].toMap().value("product_name_en").toString(), "Juice");
  EXPECT_EQ(items[1].toMap().value("product_code").toString(), "");
  EXPECT_FALSE(sales.get_held_sale(999).has_value());

  const Records audit = sql_rows("SELECT action, entity_type, description FROM audit_logs WHERE entity_no LIKE 'HOLD-%' "
                                 "ORDER BY id");
  ASSERT_EQ(audit.size(), 2);
  // A hold is logged under the entity type of a sale, and only the action tells the two apart. The
  // deletion below uses a type of its own.
  EXPECT_EQ(audit[0].value("entity_type").toString(), "sales_invoice");
  EXPECT_EQ(audit[0].value("description").toString(), "تعليق فاتورة بيع بقيمة 57.50");

  sales.delete_held_sale(ref.value("id").toLongLong());
  // Deleting a cart that is already gone is no error, and it adds no second audit row.
  sales.delete_held_sale(ref.value("id").toLongLong());
  EXPECT_EQ(count("held_sales_invoice_items"), 0);
  EXPECT_EQ(count("audit_logs", "action = 'delete' AND entity_type = 'held_sales_invoice'"), 1);
}

// ---------------------------------------------------------------- reading

TEST_F(SalesRepositoryTest, InvoiceListShowsNewestFirstAndFlagsTampering) {
  const qint64 product = make_product("P1", "صنف", 1000);
  const qint64 buyer = customer("Omar Khalid");
  // The quantities 2 and 0.5 give an items count of 2.5, so the list adds up units and does not
  // count lines.
  const qint64 named = sell(header(30, 0, 30, buyer, "شبكة"), {line(product, 2, 10), line(product, 0.5, 20)})
                           .value("id")
                           .toLongLong();
  const qint64 plain = sell(header(10, 0, 10), {line(product, 1, 10)}).value("id").toLongLong();
  const qint64 forged = sell(header(10, 0, 10, 1), {line(product, 1, 10)}).value("id").toLongLong();
  // A sale without lines is accepted, and its count is 0 and not null.
  const qint64 unsigned_id = sell(header(10, 0, 10), {}).value("id").toLongLong();

  // The total is covered by the signature, so changing it behind the repository's back makes the
  // stored signature stop matching.
  sql_exec("UPDATE sales_invoices SET total = 1 WHERE id = ?", {forged});
  sql_exec("UPDATE sales_invoices SET paid = 999 WHERE id = ?", {plain});  // not signed
  // An invoice with no signature has nothing to be compared with and is shown as completed,
  // whatever its total.
  sql_exec("UPDATE sales_invoices SET security_signature = NULL, total = 77 WHERE id = ?", {unsigned_id});

  const Records all = sales.list_invoices();
  ASSERT_EQ(all.size(), 4);
  EXPECT_EQ(all[0].value("id").toLongLong(), unsigned_id);
  EXPECT_EQ(all[0].value("status").toString(), "completed");
  EXPECT_DOUBLE_EQ(all[0].value("items_count").toDouble(), 0.0);
  // The list puts the result of the signature check in place of the status. Reading a single
  // invoice keeps the stored status and reports the check in a flag of its own, as the lines below
  // show.
  EXPECT_EQ(all[1].value("status").toString(), "tampered");
  EXPECT_EQ(all[1].value("customer_name").toString(), "عميل نقدي");
  EXPECT_EQ(all[2].value("status").toString(), "completed");
  EXPECT_DOUBLE_EQ(all[3].value("items_count").toDouble(), 2.5);
  EXPECT_EQ(all[3].value("customer_name").toString(), "Omar Khalid");
  // A sale without a customer is not the same as a sale to the walk-in customer: the first has a
  // null name, the second the name stored for customer 1.
  EXPECT_TRUE(all[2].value("customer_name").isNull());
  EXPECT_EQ(all[3].value("cancelled_by_name").toString(), "");
  EXPECT_TRUE(all[3].value("cancelled_at").isNull());
  EXPECT_FALSE(all[0].contains("security_signature"));

  EXPECT_TRUE(sales.get_invoice(forged)->value("is_tampered").toBool());
  EXPECT_EQ(sales.get_invoice(forged)->value("status").toString(), "completed");
  EXPECT_FALSE(sales.get_invoice(plain)->value("is_tampered").toBool());
  EXPECT_FALSE(sales.get_invoice(unsigned_id)->value("is_tampered").toBool());
  EXPECT_FALSE(sales.get_invoice(4242).has_value());
  const Record no_customer = *sales.get_invoice(plain);
  EXPECT_TRUE(no_customer.value("customer_name").isNull());
  EXPECT_TRUE(no_customer.value("customer_points").isNull());

  struct Case {
    const char* term;
    QList<qint64> ids;
  };
  // Customer name, payment method and invoice number are searched. The word "tamper" finds
  // nothing, because that status is worked out on reading and is not stored. Percent and
  // underscore act as wildcards.
  for (const Case& tc : {Case{"omar", {named}}, Case{"شبكة", {named}}, Case{"tamper", {}},
                         Case{"INV-00000_", {unsigned_id, forged, plain, named}},
                         Case{"INV-000002", {plain}}, Case{"%", {unsigned_id, forged, plain, named}}}) {
    QList<qint64> ids;
    for (const Record& row : sales.list_invoices(tc.term)) ids << row.value("id").toLongLong();
    EXPECT_EQ(ids, tc.ids) << tc.term;
  }
  EXPECT_EQ(sales.list_invoices("", 1).size(), 4);
  EXPECT_TRUE(sales.list_invoices("", 0).isEmpty());
}

// The rows are written straight to the table to keep the test fast. With ids 1 to 250 the newest
// 200 are 250 down to 51.
TEST_F(SalesRepositoryTest, InvoiceListKeepsTheNewestTwoHundred) {
  local_session([](Connection& c) {
    for (int n = 1; n <= 250; ++n)
      c.execute("INSERT INTO sales_invoices (invoice_no, warehouse_id) VALUES (?, 1)", {QStringLiteral("X%1").arg(n)});
  });
  const Records rows = sales.list_invoices();
  ASSERT_EQ(rows.size(), 200);
  EXPECT_EQ(rows.first().value("id").toLongLong(), 250);
  EXPECT_EQ(rows.last().value("id").toLongLong(), 51);
}


// ---------------------------------------------------------------- cancellation

TEST_F(SalesRepositoryTest, CancellationErasesTheSaleAndGivesPointsBack) {
  // Seven units leave in each round and come back with the cancellation, so the second round again
  // starts from 20.
  const qint64 product = make_product("P1", "صنف", 20, 1, 2);
  const qint64 buyer = customer("عميل");
  const qint64 clerk = tarnu::testing::insert_test_user("clerk", "Secret#2024", 1, "مدير الفرع");
  // The sale redeems 10 and earns 5 (rows -10 then +5); the balance is then set.
  set_setting("loyalty_earn_amount", "20");
  struct Case {
    qint64 balance_now;
    qint64 expected;
  };
  // The sale gave 5 points and took 10, so undoing it adds 5: 30 becomes 35 and 2 becomes 7. The
  // second case shows that this is one net change. Taking back the 5 first would stop at 0 and end
  // at 10.
  for (const Case& tc : {Case{30, 35}, Case{2, 7}}) {
    set_points(buyer, 10);
    Record invoice = header(100, 0, 40, buyer);
    invoice.insert("redeemed_points", 10);
    const qint64 id = sell(invoice, {line(product, 3, 20), line(product, 4, 10)}).value("id").toLongLong();
    // 10 held, 10 redeemed, and 100 / 20 = 5 earned.
    EXPECT_EQ(points_of(buyer), 5);
    set_points(buyer, tc.balance_now);
    EXPECT_DOUBLE_EQ(balance(product, 1), 13.0);

    sales.cancel_sale(id, clerk, "مدير الفرع");
    EXPECT_EQ(points_of(buyer), tc.expected);
    EXPECT_DOUBLE_EQ(balance(product, 1), 20.0);
    for (const char* table : {"stock_movements", "customer_transactions"}) {
      EXPECT_EQ(count(table, "reference_type = 'sales_invoice' AND reference_id = ?", {id}), 0) << table;
    }
    // The sale's points rows stay; one more records the change and carries the balance.
    const Records points = sql_rows("SELECT points, transaction_type, balance_after, notes FROM "
                                    "customer_points_transactions WHERE customer_id = ? ORDER BY id DESC LIMIT 1",
                                    {buyer});
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].value("points").toLongLong(), 5);
    EXPECT_EQ(points[0].value("transaction_type").toString(), "cancel");
    EXPECT_EQ(points[0].value("balance_after").toLongLong(), tc.expected);
    EXPECT_TRUE(points[0].value("notes").toString().startsWith("إلغاء الفاتورة INV-"));
    // The redemption, the earning and the correction. The correction is stored under the sale's
    // own reference, so the three rows add up to 0.
    EXPECT_EQ(count("customer_points_transactions", "reference_type = 'sales_invoice' AND reference_id = ?", {id}), 3);
    // Stock movements, account rows and the journal entry are removed, while payments and lines
    // are kept, so the cancelled invoice can still be read in full.
    EXPECT_TRUE(journal_lines("sales_invoice", id).isEmpty());
    EXPECT_EQ(count("sales_payments", "invoice_id = ?", {id}), 1);
    EXPECT_EQ(count("sales_invoice_items", "invoice_id = ?", {id}), 2);

    const Record read = *sales.get_invoice(id);
    EXPECT_EQ(read.value("status").toString(), "cancelled");
    // Status, paid, remaining and notes have all changed by now, and the invoice must still pass
    // its signature check.
    EXPECT_FALSE(read.value("is_tampered").toBool());
    EXPECT_DOUBLE_EQ(read.value("paid").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(read.value("remaining").toDouble(), 0.0);  // a cancelled sale owes nothing
    // The remark is always added after a line break, so empty notes begin with one. Further down
    // the same remark follows an existing note.
    EXPECT_EQ(read.value("notes").toString(), "\nتم إلغاء الفاتورة بواسطة المدير");
    EXPECT_EQ(read.value("cancelled_by_name").toString(), "مدير الفرع");
    EXPECT_FALSE(read.value("cancelled_at").isNull());
    // The cancelled sale's points stand reversed: neither earned nor redeemed.
    EXPECT_EQ(read.value("points_earned").toLongLong(), 0);
    EXPECT_EQ(read.value("points_redeemed").toLongLong(), 0);

    // A second cancellation changes nothing and writes no audit row.
    sales.cancel_sale(id);
    // A second reversal would bring the balance to 27.
    EXPECT_DOUBLE_EQ(balance(product, 1), 20.0);
    EXPECT_EQ(count("audit_logs", "action = 'cancel' AND entity_id = ?", {id}), 1);
  }

  // Earned 50, none redeemed, balance now 20: the floor holds at 0.
  set_setting("loyalty_earn_amount", "2");
  const qint64 id = sell(header(100, 0, 100, buyer), {line(product, 1, 100)}).value("id").toLongLong();
  // Taking back the 50 earned from a balance of 20 would give -30, so the balance is set to 0
  // instead.
  set_points(buyer, 20);
  sql_exec("UPDATE sales_invoices SET notes = 'ملاحظة' WHERE id = ?", {id});
  sql_exec("DELETE FROM product_stocks WHERE product_id = ?", {product});
  sales.cancel_sale(id);
  EXPECT_EQ(points_of(buyer), 0);
  // The row starts from 0 and receives the one returned unit. The earlier balance is not worked
  // out again from the movements.
  EXPECT_DOUBLE_EQ(balance(product, 1), 1.0);  // a missing stock row is made again
  const Record read = *sales.get_invoice(id);
  EXPECT_EQ(read.value("notes").toString(), "ملاحظة\nتم إلغاء الفاتورة بواسطة المدير");
  // No user was given for this cancellation, which reads as an empty name and not as null.
  EXPECT_EQ(read.value("cancelled_by_name").toString(), "");
  const Records audit = sql_rows("SELECT user_id, old_value, new_value, description FROM audit_logs "
                                 "WHERE action = 'cancel' AND entity_id = ?",
                                 {id});
  ASSERT_EQ(audit.size(), 1);
  EXPECT_TRUE(audit[0].value("user_id").isNull());
  EXPECT_EQ(audit[0].value("old_value").toString(), "completed");
  EXPECT_EQ(audit[0].value("new_value").toString(), "");
  EXPECT_EQ(audit[0].value("description").toString(), "إلغاء فاتورة مبيعات بواسطة المدير");

  try {
    // An invoice that does not exist is an error, whereas cancelling one twice is passed over in
    // silence.
    sales.cancel_sale(4242);
    FAIL() << "a missing invoice was cancelled";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "فاتورة البيع غير موجودة");
  }
}

TEST_F(SalesRepositoryTest, CancelledByFallsBackToTheRecordedName) {
  const qint64 product = make_product("P1", "صنف", 20);
  const qint64 clerk = tarnu::testing::insert_test_user("temp", "Secret#2024", 1, "موظف مؤقت");
  const qint64 id = sell(header(10, 0, 10), {line(product, 1, 10)}).value("id").toLongLong();
  // The recorded name differs from the user's own name on purpose, so the result shows which of
  // the two was used.
  sales.cancel_sale(id, clerk, "الاسم المسجل");
  sql_exec("PRAGMA foreign_keys = OFF");  // per connection: a later connection still enforces them
  local_session([&](Connection& c) {
    c.execute("PRAGMA foreign_keys = OFF");
    // Leaves the invoice pointing to a user who no longer exists. Reading it must still return the
    // invoice, with the name recorded at the time.
    c.execute("DELETE FROM users WHERE id = ?", {clerk});
  });
  EXPECT_EQ(sales.get_invoice(id)->value("cancelled_by_name").toString(), "الاسم المسجل");
  EXPECT_EQ(sales.list_invoices().first().value("cancelled_by_name").toString(), "الاسم المسجل");
}

// ---------------------------------------------------------------- returns

TEST_F(SalesRepositoryTest, ReturnOfTheWorkedExampleReversesRevenueTaxAndCost) {
  // Four units at 50 plus 30 tax are sold and paid in full, 230. Half of that comes back below.
  const qint64 product = make_product("P1", "صنف", 10, 1, 30);
  const qint64 buyer = customer("عميل");
  const qint64 sale = sell(header(230, 30, 230, buyer), {line(product, 4, 50)}).value("id").toLongLong();
  const qint64 points_before = points_of(buyer);
  EXPECT_EQ(sales.next_return_no(), "SRET-000001");

  // 115 comes back, of which 15 is tax. With 100 refunded, the other 15 is credited to the
  // customer's account.
  Record header_map = return_header(sale, 115, 15, 100, buyer);
  const Record ref = sales.create_sales_return(header_map, {return_line(product, 2, 50)});
  EXPECT_EQ(ref.keys(), (QStringList{"id", "return_no"}));
  EXPECT_EQ(header_map.value("return_no").toString(), "SRET-000001");
  EXPECT_FALSE(header_map.value("return_date").toString().isEmpty());
  const qint64 id = ref.value("id").toLongLong();

  const Records credit = sql_rows("SELECT debit, credit, notes FROM customer_transactions WHERE reference_type = "
                                  "'sales_return' AND reference_id = ?",
                                  {id});
  ASSERT_EQ(credit.size(), 1);
  EXPECT_DOUBLE_EQ(credit[0].value("credit").toDouble(), 15.0);
  const Records journal = journal_lines("sales_return", id);
  // The mirror image of the sale: revenue and tax are debited, cash and account credited. Two
  // units at cost 30 go back into stock, and both sides come to 175.
  expect_lines(journal, {{"4101", 100, 0}, {"2201", 15, 0}, {"1101", 0, 100}, {"1201", 0, 15}, {"1301", 60, 0},
                         {"5101", 0, 60}});
  EXPECT_EQ(journal[0].value("entry").toString(), "مرتجع بيع SRET-000001");
  EXPECT_EQ(journal[0].value("entry_date").toString(), header_map.value("return_date").toString());

  // 10 - 4 + 2 = 8.
  EXPECT_DOUBLE_EQ(balance(product, 1), 8.0);
  EXPECT_EQ(count("stock_movements", "reference_type = 'sales_return' AND movement_type = 'sales_return' AND "
                                     "quantity = 2"),
            1);
  // The sale earned 230 points, and the return takes back those for its total of 115.
  EXPECT_EQ(points_of(buyer), points_before - 115);
  const Record invoice = *sales.get_invoice(sale);
  // Two of the four units are still with the customer, so the status means that something was
  // returned and not that everything was.
  EXPECT_EQ(invoice.value("status").toString(), "returned");
  EXPECT_FALSE(invoice.value("is_tampered").toBool());
  EXPECT_EQ(invoice.value("notes").toString(), "\nتم إرجاع صنف/أصناف بموجب المرتجع رقم SRET-000001");

  const Record summary = sales.get_returns_for_invoice(sale);
  EXPECT_EQ(summary.value("latest_return_no").toString(), "SRET-000001");
  // The returned amounts are grouped by product, with the product id as text for the key. The line
  // total is before tax: 2 x 50 = 100.
  const QVariantMap returned = summary.value("items").toMap().value(QString::number(product)).toMap();
  EXPECT_DOUBLE_EQ(returned.value("quantity").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(returned.value("line_total").toDouble(), 100.0);

  try {
    // A cancellation would bring back all four units, two of which are already in stock, so it is
    // refused while a return exists.
    sales.cancel_sale(sale);
    FAIL() << "an invoice with a return was cancelled";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "لا يمكن إلغاء فاتورة لها مرتجعات. ألغِ/راجع المرتجع أولاً");
  }
  EXPECT_EQ(sales.get_invoice(sale)->value("status").toString(), "returned");
}

// The limit is per product over the whole invoice: the lines of 2 and 3 allow 5 in all. The cases
// run in order, and the saved ones use up that amount.
TEST_F(SalesRepositoryTest, ReturnableQuantitiesAreAddedUpPerProduct) {
  const qint64 product = make_product("P1", "عطر", 10);
  const qint64 other = make_product("P2", "آخر", 10);
  const qint64 sale = sell(header(50, 0, 50), {line(product, 2, 10), line(product, 3, 10)}).value("id").toLongLong();
  struct Case {
    Records items;
    const char* message;  // empty: saved
  };
  // After the first 3 there are 2 left. The sum 2.001 is refused but 2.0004 is saved, so the lines
  // are added up first and an excess below a thousandth is let through, unlike in the stock check
  // of a sale. A product that was never on the invoice has 0 to return.
  const QList<Case> cases = {
      {{return_line(product, 3, 10, "عطر")}, ""},
      {{return_line(product, 1, 10, "عطر"), return_line(product, 1.001, 10, "عطر")},
       "لا يمكن إرجاع 2.001 من الصنف عطر؛ المتاح للإرجاع 2 فقط"},
      {{return_line(other, 1, 10, "آخر")}, "لا يمكن إرجاع 1 من الصنف آخر؛ المتاح للإرجاع 0 فقط"},
      {{return_line(product, 1.0004, 10, "عطر"), return_line(product, 1, 10, "عطر")}, ""},
      {{return_line(product, 0.5, 10, "عطر")}, "لا يمكن إرجاع 0.5 من الصنف عطر؛ المتاح للإرجاع 0 فقط"},
  };
  for (const Case& tc : cases) {
    // The header says 10 while the first case returns 3 x 10. Only quantities are held against the
    // sale here, and the amounts are taken as given.
    Record header_map = return_header(sale, 10, 0, 10);
    if (QString(tc.message).isEmpty()) {
      EXPECT_NO_THROW(sales.create_sales_return(header_map, tc.items));
      continue;
    }
    const qint64 before = count("sales_returns");
    try {
      sales.create_sales_return(header_map, tc.items);
      FAIL() << tc.message;
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), tc.message);
    }
    EXPECT_EQ(count("sales_returns"), before);
  }
  // Two returns were saved and three refused, and the refused ones used no number.
  EXPECT_EQ(sales.next_return_no(), "SRET-000003");
  // Each saved return adds one line to the invoice's notes, and the refused ones leave nothing
  // there.
  EXPECT_EQ(sales.get_invoice(sale)->value("notes").toString().count('\n'), 2);
}

TEST_F(SalesRepositoryTest, ReturnsNeedALiveInvoiceButNotAnInvoiceAtAll) {
  const qint64 product = make_product("P1", "صنف", 10, 1, 5);
  const qint64 sale = sell(header(20, 0, 20), {line(product, 2, 10)}).value("id").toLongLong();
  sales.cancel_sale(sale);
  struct Case {
    QVariant invoice;
    const char* message;
  };
  for (const Case& tc : {Case{sale, "لا يمكن إرجاع أصناف من فاتورة ملغاة"}, Case{4242, "فاتورة البيع غير موجودة"}}) {
    Record header_map = return_header(0, 10, 0, 10);
    header_map.insert("invoice_id", tc.invoice);
    try {
      sales.create_sales_return(header_map, {return_line(product, 1, 10)});
      FAIL() << tc.message;
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), tc.message);
    }
  }
  // The cancellation had already brought the two units back, so neither refused return may add to
  // the 10.
  EXPECT_DOUBLE_EQ(balance(product, 1), 10.0);
  EXPECT_EQ(sales.get_invoice(sale)->value("status").toString(), "cancelled");

  // Without an invoice: no limit; refund 0 leaves the whole total on account,
  // also for the walk-in customer; no points change for it.
  Record free_return = return_header(0, 30, 0, 0, 1);
  free_return.remove("invoice_id");
  const qint64 id = sales.create_sales_return(free_return, {return_line(product, 3, 10)}).value("id").toLongLong();
  EXPECT_DOUBLE_EQ(balance(product, 1), 13.0);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT credit FROM customer_transactions WHERE reference_id = ? AND "
                                       "reference_type = 'sales_return' AND customer_id = 1",
                                       {id})),
                   30.0);
  // No money is refunded, so there is no cash line and the full 30 goes to 1201. The cost is three
  // units at 5.
  expect_lines(journal_lines("sales_return", id), {{"4101", 30, 0}, {"1201", 0, 30}, {"1301", 15, 0}, {"5101", 0, 15}});

  // A refund above the total is refused by the journal and nothing stays.
  Record too_much = return_header(0, 10, 0, 12);
  too_much.remove("invoice_id");
  // On a return, a refund of 12 for a total of 10 is refused, whereas a sale that is overpaid
  // posts the difference to the customer's account.
  EXPECT_THROW(sales.create_sales_return(too_much, {return_line(product, 1, 10)}), TarnuException);
  EXPECT_DOUBLE_EQ(balance(product, 1), 13.0);
  EXPECT_EQ(sales.next_return_no(), "SRET-000002");
}

TEST_F(SalesRepositoryTest, CancelAndReturnSeeAnotherDevicesCancellation) {
  using testing::race_against_commit;
  const qint64 product = make_product("P1", "صنف", 10, 1, 5);
  // Another device cancels the sale while ours does too or returns against
  // it: the goods must come back once, and no return may follow.
  auto cancel_elsewhere = [&](qint64 sale) {
    ConnectionPtr other = get_local_connection();
    // Called directly, so that the reversal runs on the other connection. It writes no audit row
    // of its own, which the count of 0 below relies on.
    SalesRepository::_reverse_sale_effects(*other, sale);
    other->execute("UPDATE sales_invoices SET status = 'cancelled' WHERE id = ?", {sale});
    return other;
  };

  const qint64 first = sell(header(20, 0, 20), {line(product, 2, 10)}).value("id").toLongLong();
  {
    ConnectionPtr other = cancel_elsewhere(first);
    // The block closes the other connection before the next sale starts.
    race_against_commit(*other, [&] { sales.cancel_sale(first); });
  }
  // 10 - 2 + 2 = 10. Had both devices reversed the sale, the balance would be 12.
  EXPECT_DOUBLE_EQ(balance(product, 1), 10.0);
  // Our own call found the sale already cancelled and did nothing, so it left no audit row either.
  EXPECT_EQ(count("audit_logs", "action = 'cancel' AND entity_id = ?", {first}), 0);

  const qint64 second = sell(header(20, 0, 20), {line(product, 2, 10)}).value("id").toLongLong();
  {
    ConnectionPtr other = cancel_elsewhere(second);
    Record header_map = return_header(second, 10, 0, 10);
    try {
      // The status has to be read after the other device's change is in. A status read earlier
      // would still say completed and let the return through.
      race_against_commit(*other, [&] { sales.create_sales_return(header_map, {return_line(product, 1, 10)}); });
      FAIL() << "a return was stored against a cancelled sale";
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), "لا يمكن إرجاع أصناف من فاتورة ملغاة");
    }
  }
  EXPECT_DOUBLE_EQ(balance(product, 1), 10.0);
  EXPECT_EQ(count("sales_returns"), 0);
  EXPECT_EQ(sales.next_return_no(), "SRET-000001");
}

TEST_F(SalesRepositoryTest, ReturnTakesBackPointsWithTodaysRulesDownToZero) {
  const qint64 product = make_product("P1", "صنف", 100);
  const qint64 buyer = customer("عميل");
  set_setting("loyalty_earn_amount", "10");
  set_setting("loyalty_points_per_amount", "2");
  const qint64 sale = sell(header(125.5, 0, 125.5, buyer), {line(product, 5, 25.1)}).value("id").toLongLong();
  // 125.5 / 10 x 2 = 25.1, rounded down to 25.
  EXPECT_EQ(points_of(buyer), 25);
  // Stands for a customer who has spent points since the sale, so that the balance and not the
  // sale sets the limit.
  set_points(buyer, 5);
  Record header_map = return_header(sale, 40, 0, 40, buyer);
  const qint64 id = sales.create_sales_return(header_map, {return_line(product, 1, 40)}).value("id").toLongLong();
  const Records rows = sql_rows("SELECT points, balance_after, transaction_type, notes FROM customer_points_transactions "
                                "WHERE reference_type = 'sales_return' AND reference_id = ?",
                                {id});
  ASSERT_EQ(rows.size(), 1);
  // A return of 40 is worth 40 / 10 x 2 = 8 points, but only 5 are there to take.
  EXPECT_EQ(rows[0].value("points").toLongLong(), -5);
  EXPECT_EQ(rows[0].value("balance_after").toLongLong(), 0);
  EXPECT_EQ(rows[0].value("notes").toString(), "خصم نقاط بسبب المرتجع SRET-000001");
  Record again = return_header(sale, 40, 0, 40, buyer);
  sales.create_sales_return(again, {return_line(product, 1, 40)});
  EXPECT_EQ(count("customer_points_transactions", "reference_type = 'sales_return'"), 1);  // nothing left to take
}

// The points a sale's returns take back add up to what it earned: each
// takes what today's rules give for it, never more than the sale still
// holds, and the return that completes the sale takes the rest.
TEST_F(SalesRepositoryTest, ASalesReturnsTakeBackExactlyWhatItEarned) {
  // The first sale totals 57.5 and earns 57. Its returns take 6 and 10, and the last takes the
  // remaining 41 although 40.1 alone would give 40. In the second case the new rate would ask for
  // 5 x 10 = 50 at once, but the sale earned only 10, so the first return takes all of it and the
  // second nothing.
  const struct {
    const char* what;
    QList<double> prices;     // one unit of a product of its own at each
    QString rate_after_sale;  // points per riyal once sold
    QList<qint64> taken;      // each return takes back one line, in order
    qint64 other_points;      // held from elsewhere, which no return touches
  } cases[] = {
      {"three returns, each rounded down", {6.9, 10.5, 40.1}, "1", {-6, -10, -41}, 0},
      {"rules raised after the sale", {5, 5}, "10", {-10}, 100},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left another rate behind, and the sale has to earn at 1.
    set_setting("loyalty_points_per_amount", "1");
    const qint64 buyer = customer(QStringLiteral("عميل %1").arg(++n));
    Records lines;
    double total = 0;
    for (const double price : c.prices) {
      // A separate product for each line, with one unit in stock, ties each return to exactly one
      // line of the sale.
      lines << line(make_product(QStringLiteral("R%1-%2").arg(n).arg(lines.size()), "صنف", 1), 1, price);
      total += price;
    }
    const qint64 sale = sell(header(total, 0, total, buyer), lines).value("id").toLongLong();
    const qint64 earned = points_of(buyer);
    ASSERT_EQ(earned, qint64(total));
    set_points(buyer, earned + c.other_points);
    // Changed between the sale and its returns, since the returns calculate with the rate of the
    // day.
    set_setting("loyalty_points_per_amount", c.rate_after_sale);
    QList<qint64> taken;
    for (const Record& sold : lines) {
      const double price = sold.value("unit_price").toDouble();
      Record back = return_header(sale, price, 0, price, buyer);
      const qint64 id =
          sales.create_sales_return(back, {return_line(sold.value("product_id").toLongLong(), 1, price)})
              .value("id")
              .toLongLong();
      const QVariant points = sql_value("SELECT points FROM customer_points_transactions "
                                        "WHERE reference_type = 'sales_return' AND reference_id = ?",
                                        {id});
      // A return that takes no points stores no row, so it is skipped here and the expected list
      // is shorter than the list of prices.
      if (points.isValid() && !points.isNull()) taken << points.toLongLong();
    }
    EXPECT_EQ(taken, c.taken);
    // In the second case 110 - 10 = 100: points from elsewhere are not used to make up for the
    // higher rate.
    EXPECT_EQ(points_of(buyer), c.other_points);
  }
}

}  // namespace
}  // namespace tarnu
