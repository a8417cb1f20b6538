/*
 * Saves purchases, edits, cancellations and returns through the repository, then reads stock,
 * average cost, journal and supplier ledger back with plain SQL, so the expectations do not rest
 * on the code under test. The fixture builds document headers whose amounts agree by construction;
 * a test overrides single keys to get a discount, a wrong balance or a missing field. Products and
 * warehouses are inserted directly, while documents go through the repository, which writes the
 * number it claimed back into the caller's header. The first test needs no database and checks the
 * arithmetic of a partly returned invoice alone.
 */
#include "accounting_pos/repositories/purchase_repository.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <ctime>
#include <functional>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "support/statement_counter.h"

namespace tarnu {
namespace {

// What a purchase reads after its returns agrees with the supplier's account:
// paid beyond what is left, not refunded, is owed back (a negative remaining).
TEST(PurchaseAfterReturns, PaidAndRemainingAgreeWithTheSuppliersAccount) {
  // Each case starts from an invoice of 100 with 30 returned, so 70 is left. What counts as paid
  // is the payment less the refund, and remaining is 70 minus that: 100 paid with 30 refunded
  // gives 70 and 0, while 100 paid with no refund gives 100 and -30.
  struct Case {
    const char* label;
    double paid, returned_total, refunded;
    double left_paid, left_remaining;
  } cases[] = {
      {"on credit, nothing paid", 0, 30, 0, 0, 70},
      {"paid in full, refunded in cash", 100, 30, 30, 70, 0},
      {"paid in full, nothing refunded", 100, 30, 0, 100, -30},
      {"paid in part", 50, 30, 0, 50, 20},
  };
  for (const Case& c : cases) {
    // Tax is zero on both the invoice and its returns, so the figures compared below depend on
    // total, paid and refunded alone.
    const Record invoice{{"total", 100.0}, {"tax", 0.0},           {"paid", c.paid},
                         {"returns_count", 1}, {"returned_total", c.returned_total}, {"returned_tax", 0.0},
                         {"refunded", c.refunded}};
    const AfterReturns left = purchase_after_returns(invoice, 2);
    EXPECT_DOUBLE_EQ(left.total, 70) << c.label;
    EXPECT_DOUBLE_EQ(left.paid, c.left_paid) << c.label;
    EXPECT_DOUBLE_EQ(left.remaining, c.left_remaining) << c.label;
  }
}

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// The payment method is stored and matched as this text. The journal tests show what it decides:
// money paid by kCash is credited to 1101 and money paid by kCard to 1102.
const QString kCash = QStringLiteral("نقد");
const QString kCredit = QStringLiteral("آجل");
const QString kCard = QStringLiteral("شبكة");

// Holds the repositories and one default supplier, plus builders for headers and lines and readers
// that turn journal and ledger rows into short strings. The builders use warehouse 1 unless told
// otherwise, which is the main warehouse of the prepared database.
class PurchaseRepositoryTest : public tarnu::testing::PreparedDbTest {
 protected:
  PurchaseRepository repo;
  SupplierRepository suppliers;
  qint64 supplier = 0;

  // The base goes first, because creating the supplier already needs the database to be there. A
  // new supplier is made before each test, so its ledger starts without rows.
  void SetUp() override {
    PreparedDbTest::SetUp();
    supplier = new_supplier("مورد الاختبار");
  }

  // A positive opening balance is money owed to the supplier and a negative one is money the
  // supplier owes. The balance test near the end uses 250 and -80 to cover both signs.
  qint64 new_supplier(const QString& name, double opening = 0) {
    Record s{{"name", name}, {"opening_balance", opening}};
    return suppliers.create_supplier(s);
  }

  static qint64 new_warehouse(const QString& name) {
    return local_session(
        [&](Connection& c) { return c.execute("INSERT INTO warehouses (name) VALUES (?)", {name}).lastrowid(); });
  }

  // A product with an average cost and opening stock per warehouse.
  static qint64 product(const QString& code, double average = 0, const QList<QPair<qint64, double>>& stocks = {}) {
    // Opening and current balance are set to the same number, so the rule that current balance
    // equals opening balance plus movements holds from the start. The average cost sits on the
    // product and is shared by its warehouses. An empty stock list creates no product_stocks row
    // at all.
    return local_session([&](Connection& c) {
      const qint64 id = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES (?, ?, ?)",
                                  {code, QStringLiteral("صنف ") + code, average})
                            .lastrowid();
      for (const auto& stock : stocks) {
        c.execute("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
                  "VALUES (?, ?, ?, ?)",
                  {id, stock.first, stock.second, stock.second});
      }
      return id;
    });
  }

  // Derives subtotal and remaining from the other amounts so that the header agrees with itself:
  // doc(115, 15, 50) has subtotal 100 and remaining 65. Paying more than the total gives a
  // negative remaining, which the overpayment cases rely on.
  Record doc(double total, double tax, double paid, const QString& method = kCredit, qint64 warehouse = 1) const {
    return Record{{"supplier_id", supplier}, {"warehouse_id", warehouse}, {"subtotal", total - tax},
                  {"discount", 0},           {"tax", tax},                {"total", total},
                  {"paid", paid},            {"remaining", total - paid}, {"payment_method", method}};
  }

  // A negative line_total means "work it out": line(a, 5, 8) totals 40, while line(a, 5, 8, 35)
  // keeps 35. Zero is a real total and is kept, which is how goods received free of charge are
  // written.
  static Record line(qint64 product_id, double quantity, double cost, double line_total = -1, double discount = 0) {
    return Record{{"product_id", product_id},
                  {"product_name", QStringLiteral("صنف")},
                  {"quantity", quantity},
                  {"unit_cost", cost},
                  {"discount", discount},
                  {"line_total", line_total < 0 ? quantity * cost - discount : line_total}};
  }

  // Takes the header by value, because create_purchase writes the claimed invoice number into the
  // record it is given. That lets a test pass a temporary; tests that need the number call the
  // repository with their own header.
  Record purchase(Record header, const Records& items) { return repo.create_purchase(header, items); }

  // The default, invalid invoice_id makes a return that belongs to no invoice, so no invoice
  // limits its quantities. The refund is the part given back in money; the rest of the total
  // lowers what is owed to the supplier.
  Record return_doc(double total, double tax, double refund, const QVariant& invoice_id = QVariant(),
                    qint64 warehouse = 1) const {
    return Record{{"invoice_id", invoice_id}, {"supplier_id", supplier}, {"warehouse_id", warehouse},
                  {"subtotal", total - tax},  {"tax", tax},              {"total", total},
                  {"refund_amount", refund}};
  }
  // With the default cost of 1 a line's value equals its quantity, which suits tests that look
  // only at stock movements.
  static Record return_line(qint64 product_id, double quantity, double cost = 1) {
    return Record{{"product_id", product_id},
                  {"product_name", QStringLiteral("صنف")},
                  {"quantity", quantity},
                  {"unit_cost", cost},
                  {"line_total", quantity * cost}};
  }

  // "code:debit/credit" of a document's journal entry, in line order.
  static QStringList journal(const QString& reference_type, qint64 reference_id) {
    // Gives strings such as "1301:100/0" for a debit of 100. Ordering by item id keeps the order
    // in which the lines were written, so comparing with a list also pins that order, and a
    // document without an entry gives an empty list.
    QStringList out;
    for (const Record& r : sql_rows("SELECT a.code, i.debit, i.credit FROM journal_items i "
                                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                    "WHERE e.reference_type = ? AND e.reference_id = ? ORDER BY i.id",
                                    {reference_type, reference_id})) {
      out << QStringLiteral("%1:%2/%3").arg(r["code"].toString(), format_g(r["debit"].toDouble()),
                                             format_g(r["credit"].toDouble()));
    }
    return out;
  }
  // "debit/credit" of a document's supplier rows.
  static QStringList ledger(const QString& reference_type, qint64 reference_id) {
    // A credit raises what is owed to the supplier and a debit lowers it, so a purchase with 100
    // left to pay reads "0/100". A document settled in full has no row and gives an empty list.
    QStringList out;
    for (const Record& r : sql_rows("SELECT debit, credit FROM supplier_transactions WHERE reference_type = ? "
                                    "AND reference_id = ? ORDER BY id",
                                    {reference_type, reference_id})) {
      out << QStringLiteral("%1/%2").arg(format_g(r["debit"].toDouble()), format_g(r["credit"].toDouble()));
    }
    return out;
  }
  // Reads the stored balance and not the sum of the movements. The two are kept separately, and
  // the last tests compare them.
  static double stock(qint64 product_id, qint64 warehouse_id = 1) {
    return sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = ?",
                     {product_id, warehouse_id})
        .toDouble();
  }
  static Record product_row(qint64 product_id) {
    return sql_rows("SELECT * FROM products WHERE id = ?", {product_id}).value(0);
  }
  // The argument is pasted in after FROM, so a caller may add a condition to the table name, as
  // the audit log check does with its WHERE clause.
  static int count(const QString& table) { return sql_value("SELECT COUNT(*) FROM " + table).toInt(); }
  // Needed before a step that leaves less than nothing in stock, such as cancelling a purchase
  // whose goods were partly sold.
  static void allow_negative_stock() {
    sql_exec("UPDATE system_settings SET value = '1' WHERE key = 'allow_negative_stock'");
  }
};

// ---------------------------------------------------------------- average cost

TEST_F(PurchaseRepositoryTest, WeightedAverageCostBlendsNetLineCostOverAllWarehouses) {
  const qint64 second = new_warehouse("فرع");
  // Worked example: 10 held at 5 are worth 50, a line worth 35 brings 5 more, and 85 / 15 is the
  // new average. Holding the 10 as 6 and 4 in two warehouses must give the same result. With -3 in
  // stock only the new line counts, so 14 / 2 = 7.
  struct Case {
    const char* name;
    double average;
    QList<QPair<qint64, double>> stocks;
    QList<QList<double>> lines;  // quantity, unit cost, line total
    double expected_average;
    double expected_last;
  } cases[] = {
      // The average is the value over the quantity, unrounded: 85 / 15.
      {"worked example", 5, {{1, 10}}, {{5, 8, 35}}, 85.0 / 15, 8},
      {"stock in two warehouses", 5, {{1, 6}, {second, 4}}, {{5, 8, 35}}, 85.0 / 15, 8},
      // The second line sees 15 in stock worth 85: (85 + 5 x 9) / 20.
      {"lines of one invoice compound", 5, {{1, 10}}, {{5, 8, 35}, {5, 9, 45}}, 6.5, 9},
      {"negative stock carries no weight", 5, {{1, -3}}, {{2, 7, 14}}, 7, 7},
      // Stock held at no cost is worth nothing in the books: (10 x 0 + 12) / 12.
      {"no stored average", 0, {{1, 10}}, {{2, 7, 12}}, 1, 7},
  };
  int n = 0;
  for (const Case& test : cases) {
    // A new product for each case keeps the averages apart, since the cases share one database.
    const qint64 id = product(QString::number(++n), test.average, test.stocks);
    Records items;
    double goods = 0;
    for (const auto& l : test.lines) {
      // The line total is given separately from quantity times cost (35 against 5 x 8 = 40). That
      // tells the two figures apart: the average blends the line total, while the last purchase
      // cost takes the unit cost of 8.
      items << line(id, l[0], l[1], l[2]);
      goods += l[2];
    }
    // The header total is the plain sum of the lines, with no tax or discount, so no line's value
    // is scaled before it enters the average.
    purchase(doc(goods, 0, 0), items);
    const Record row = product_row(id);
    EXPECT_DOUBLE_EQ(row["average_cost"].toDouble(), test.expected_average) << test.name;
    EXPECT_DOUBLE_EQ(row["last_purchase_cost"].toDouble(), test.expected_last) << test.name;
  }

  // A discount off the invoice is shared by its lines as their totals are:
  // 20 off 100 brings 40 in at 32 and 60 at 48.
  const qint64 id = product(QString::number(++n), 5, {{1, 10}});
  // doc() would set the subtotal to 80, so subtotal and discount are overridden to give 100 less
  // 20. Each line then counts at 80 / 100 of its total: (50 + 32) / 15 = 5.4667 after the first
  // and (82 + 48) / 25 = 5.2 after the second. Stock value grows from 50 to 130, the 80 that
  // inventory is debited.
  Record discounted = doc(80, 0, 0);
  discounted["subtotal"] = 100;
  discounted["discount"] = 20;
  purchase(discounted, {line(id, 5, 8, 40), line(id, 10, 6, 60)});
  EXPECT_DOUBLE_EQ(product_row(id)["average_cost"].toDouble(), 5.2);  // (15 x 5.4667 + 48) / 25
  // What the journal took into inventory is what the stock gained in value.
  EXPECT_NEAR(sql_value("SELECT SUM(debit - credit) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                        "JOIN journal_entries e ON e.id = i.entry_id WHERE a.code = '1301' "
                        "AND e.reference_id = (SELECT MAX(id) FROM purchase_invoices)").toDouble(),
              25 * 5.2 - 10 * 5, 1e-9);
}

// ---------------------------------------------------------------- create

// The invoice date holds the shop's local time, typed or not: an undated
// invoice is dated by the local clock (Riyadh, three hours past UTC), and its
// journal entry carries the same date.
TEST_F(PurchaseRepositoryTest, AnUndatedInvoiceIsDatedByTheShopsClock) {
  // The C library reads TZ again when tzset is called. With a zone three hours ahead of UTC, an
  // invoice stamped in UTC would fall well below the lower bound taken here.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const qint64 a = product("A", 0, {{1, 2}});
  // The fields have fixed widths and run from year to second, so comparing the strings compares
  // the times.
  const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  Record header = doc(10, 0, 0);
  // The clock is read before and after the save, and the stored time must lie between the two.
  // Both comparisons allow equality, because the format drops fractions and the three readings
  // often share one second.
  const QString before = QDateTime::currentDateTime().toString(format);
  const qint64 id = repo.create_purchase(header, {line(a, 1, 10)})["id"].toLongLong();
  const QString after = QDateTime::currentDateTime().toString(format);
  const QString stored = sql_value("SELECT invoice_date FROM purchase_invoices WHERE id = ?", {id}).toString();
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);
  // Only the first ten characters, the yyyy-MM-dd part, are compared, so the check is on the day
  // and leaves the form of the time open.
  EXPECT_EQ(sql_value("SELECT entry_date FROM journal_entries WHERE reference_type = 'purchase_invoice' AND "
                      "reference_id = ?", {id}).toString().left(10),
            stored.left(10));
}

TEST_F(PurchaseRepositoryTest, CreateStoresTheInvoiceWithItsStockMovementsAndLedger) {
  // Starts with 2 in stock, so the expected 16 below is 2 + 10 + 4, and a save that overwrote the
  // balance would show.
  const qint64 a = product("A", 0, {{1, 2}});
  Record header = doc(115, 15, 15);
  header["supplier_invoice_no"] = "SUP-9";
  // The second line brings 4 pieces at no cost. It still has to be stored and to move stock,
  // though it adds nothing to the invoice amount.
  const Record ref = repo.create_purchase(header, {line(a, 10, 10, 100), line(a, 4, 0, 0)});
  EXPECT_EQ(ref["invoice_no"].toString(), "PINV-000001");
  // The caller's own header now holds the number too. Later tests depend on this when they build
  // an edit of the same invoice.
  EXPECT_EQ(header["invoice_no"].toString(), "PINV-000001");

  const Record stored = *repo.get_invoice(ref["id"].toLongLong());
  EXPECT_EQ(stored["status"].toString(), "completed");
  EXPECT_EQ(stored["sync_status"].toString(), "pending");
  EXPECT_EQ(stored["supplier_name"].toString(), "مورد الاختبار");
  EXPECT_EQ(stored["warehouse_name"].toString(), "المستودع الرئيسي");
  EXPECT_EQ(stored["notes"].toString(), "");
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                  .match(stored["invoice_date"].toString())
                  .hasMatch());
  const QVariantList items = stored["items"].toList();
  ASSERT_EQ(items.size(), 2);
  EXPECT_DOUBLE_EQ(items[1].toMap()["quantity"].toDouble(), 4);

  EXPECT_DOUBLE_EQ(stock(a), 16);
  const Records moves = sql_rows("SELECT quantity, movement_type, reference_type, reference_id, notes, sync_status "
                                 "FROM stock_movements ORDER BY id");
  // There is one movement per line, even though both lines carry the same product.
  ASSERT_EQ(moves.size(), 2);
  EXPECT_DOUBLE_EQ(moves[1]["quantity"].toDouble(), 4);
  EXPECT_EQ(moves[0]["movement_type"].toString(), "purchase");
  EXPECT_EQ(moves[0]["reference_type"].toString(), "purchase_invoice");
  EXPECT_EQ(moves[0]["notes"].toString(), "PINV-000001");
  EXPECT_EQ(moves[0]["sync_status"].toString(), "pending");
  // The supplier's row holds only what is left to pay, 115 - 15 = 100. The 15 paid at once gets no
  // row of its own.
  EXPECT_EQ(ledger("purchase_invoice", ref["id"].toLongLong()), QStringList{"0/100"});
  EXPECT_EQ(sql_value("SELECT notes FROM supplier_transactions").toString(), "PINV-000001");
}

TEST_F(PurchaseRepositoryTest, InvoiceNumberIsClaimedFromTheSequence) {
  const qint64 a = product("A");
  // A missing or blank number takes the next one from the sequence, and so does a number already
  // in use. A free number of another form is kept as typed and uses up nothing, so after these
  // four invoices the next number is 4, not 5.
  struct Case {
    QVariant supplied;
    QString stored;
  } cases[] = {
      {QVariant(), "PINV-000001"},
      {QString("   "), "PINV-000002"},
      {QString("PINV-000001"), "PINV-000003"},  // already used
      {QString("مورد-7"), "مورد-7"},
  };
  for (const Case& test : cases) {
    Record header = doc(10, 0, 10, kCash);
    // An invalid value leaves the key out of the header altogether, which is a different input
    // from the blank string in the next case.
    if (test.supplied.isValid()) header["invoice_no"] = test.supplied;
    EXPECT_EQ(repo.create_purchase(header, {line(a, 1, 10)})["invoice_no"].toString(), test.stored);
    EXPECT_EQ(header["invoice_no"].toString(), test.stored);
  }
  EXPECT_EQ(repo.next_invoice_no(), "PINV-000004");
}

// ---------------------------------------------------------------- journal

TEST_F(PurchaseRepositoryTest, PurchaseJournalBooksInventoryTaxPaymentAndPayables) {
  const qint64 a = product("A");
  // Inventory (1301) is debited with total less tax and 1401 with the tax; the payment account and
  // payables (2101) balance them. For 115 with 15 tax and 50 paid by card that is 100 + 15 against
  // 50 + 65. Paying 120 on 100 turns payables into a debit of 20, and a document of zeros makes no
  // entry.
  struct Case {
    const char* name;
    QString method;
    double total, tax, paid;
    QStringList lines;
    QStringList ledger;
  } cases[] = {
      {"cash", kCash, 115, 15, 115, {"1301:100/0", "1401:15/0", "1101:0/115"}, {}},
      {"credit", kCredit, 115, 15, 0, {"1301:100/0", "1401:15/0", "2101:0/115"}, {"0/115"}},
      {"part card", kCard, 115, 15, 50, {"1301:100/0", "1401:15/0", "1102:0/50", "2101:0/65"}, {"0/65"}},
      // The supplier owes the overpayment back: the sub-ledger carries the same debit as payables.
      {"overpay", kCash, 100, 0, 120, {"1301:100/0", "2101:20/0", "1101:0/120"}, {"20/0"}},
      {"all zero", kCash, 0, 0, 0, {}, {}},
  };
  for (const Case& test : cases) {
    Record header = doc(test.total, test.tax, test.paid, test.method);
    header["invoice_date"] = "2024-05-01";
    // The single line totals the full amount, tax included, while 1301 is expected without the
    // tax. The entry must therefore follow the header's total less tax and not the line total.
    const qint64 id = repo.create_purchase(header, {line(a, 1, test.total)})["id"].toLongLong();
    EXPECT_EQ(journal("purchase_invoice", id), test.lines) << test.name;
    EXPECT_EQ(ledger("purchase_invoice", id), test.ledger) << test.name;
    // The document of zeros has no entry, so there is no date or description to read for it.
    if (!test.lines.isEmpty()) {
      const Record entry = sql_rows("SELECT entry_date, description FROM journal_entries WHERE reference_id = ? "
                                    "AND reference_type = 'purchase_invoice'", {id}).value(0);
      EXPECT_EQ(entry["entry_date"].toString(), "2024-05-01") << test.name;
      // The description contains the invoice number, which is known only after the save has
      // written it into the header.
      EXPECT_EQ(entry["description"].toString(), "فاتورة شراء " + header["invoice_no"].toString());
    }
  }
}

TEST_F(PurchaseRepositoryTest, FailedPostingSavesNothing) {
  const qint64 a = product("A", 3, {{1, 5}});
  // Both headers fail when the entry is posted. Tax of 15 on a total of 10 would make the
  // inventory amount -5; in the other, 100 of goods stands against only 50 paid plus 10 remaining.
  struct Case {
    const char* name;
    Record header;
  } cases[] = {
      {"tax above total", doc(10, 15, 10, kCash)},
      {"unbalanced", [&] { Record h = doc(100, 0, 50, kCash); h["remaining"] = 10; return h; }()},
  };
  for (const Case& test : cases) {
    // Works on a copy, since create_purchase writes to the header it is given and the cases are
    // const.
    Record header = test.header;
    EXPECT_THROW(repo.create_purchase(header, {line(a, 4, 10)}), JournalPostingError) << test.name;
  }
  // Without a payment method the refusal is a UserError, not a posting error, so the two kinds are
  // checked apart.
  Record missing = doc(10, 0, 10);
  missing.remove("payment_method");
  EXPECT_THROW(repo.create_purchase(missing, {line(a, 4, 10)}), UserError);

  // The whole save is one unit of work: when posting fails, the invoice, its lines, movements,
  // ledger row, stock and average cost must be as they were. The number goes back as well, so the
  // next invoice is still the first.
  EXPECT_EQ(count("purchase_invoices"), 0);
  EXPECT_EQ(count("purchase_invoice_items"), 0);
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("supplier_transactions"), 0);
  EXPECT_DOUBLE_EQ(stock(a), 5);
  EXPECT_DOUBLE_EQ(product_row(a)["average_cost"].toDouble(), 3);
  EXPECT_EQ(repo.next_invoice_no(), "PINV-000001");
}

// ---------------------------------------------------------------- edit and cancel

TEST_F(PurchaseRepositoryTest, EditReplacesLinesAndEffectsAndMayMoveTheWarehouse) {
  const qint64 second = new_warehouse("فرع");
  const qint64 a = product("A");
  const qint64 b = product("B");
  Record header = doc(115, 15, 0);
  header["invoice_date"] = "2024-01-10";
  const qint64 id = repo.create_purchase(header, {line(a, 10, 10, 100)})["id"].toLongLong();
  // Remembered so the test can tell an entry that was replaced from one that was changed in place.
  const QString first_entry = sql_value("SELECT entry_no FROM journal_entries").toString();

  Record changed = doc(230, 30, 100, kCash, second);
  // The edit carries the invoice's own number. It must be kept here, while a new purchase giving
  // the same number would be moved on to the next free one.
  changed["invoice_no"] = header["invoice_no"];
  const Record ref = repo.update_purchase(id, changed, {line(a, 5, 20, 100), line(b, 10, 10, 100)});
  EXPECT_EQ(ref["id"].toLongLong(), id);
  EXPECT_EQ(ref["invoice_no"].toString(), "PINV-000001");

  // The 10 pieces of the first version leave warehouse 1 and the new lines arrive in the second.
  // They leave before the new ones are priced: a ends at an average of 20, whereas 5 at 20 blended
  // with 10 at 10 would give 200 / 15 = 13.33.
  EXPECT_DOUBLE_EQ(stock(a, 1), 0);
  EXPECT_DOUBLE_EQ(stock(a, second), 5);
  EXPECT_DOUBLE_EQ(stock(b, second), 10);
  // The old movements are removed, not offset by opposite ones, so nothing remains in the first
  // warehouse.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE warehouse_id = 1").toInt(), 0);
  EXPECT_EQ(ledger("purchase_invoice", id), QStringList{"0/130"});
  EXPECT_EQ(journal("purchase_invoice", id), (QStringList{"1301:200/0", "1401:30/0", "1101:0/100", "2101:0/130"}));
  // There is still one entry but under another number: the edit drops the old entry and posts a
  // new one.
  EXPECT_EQ(count("journal_entries"), 1);
  EXPECT_NE(sql_value("SELECT entry_no FROM journal_entries").toString(), first_entry);

  const Record stored = *repo.get_invoice(id);
  EXPECT_EQ(stored["invoice_date"].toString(), "2024-01-10");  // no date given: the stored one stays
  EXPECT_EQ(stored["items"].toList().size(), 2);
  // Costs are never unwound: the edit blends into the average the first version set.
  EXPECT_DOUBLE_EQ(product_row(a)["average_cost"].toDouble(), 20);
  // The edit used no invoice number, so the sequence still stands right after the first invoice.
  EXPECT_EQ(repo.next_invoice_no(), "PINV-000002");
}

TEST_F(PurchaseRepositoryTest, EditAndCancelAreRefusedForUnknownCancelledOrReturnedInvoices) {
  const qint64 a = product("A");
  Record first = doc(100, 0, 0);
  const qint64 returned = repo.create_purchase(first, {line(a, 10, 10)})["id"].toLongLong();
  // One of the 10 pieces goes back, which leaves 9 in stock and gives the invoice a standing
  // return.
  Record ret = return_doc(10, 0, 0, returned);
  repo.create_purchase_return(ret, {return_line(a, 1, 10)});

  Record edit = doc(50, 0, 0);
  edit["invoice_no"] = first["invoice_no"];
  // Gives the text of the refusal, or an empty string when the action went through. An exception
  // of another type is not caught and fails the test.
  const auto message = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const UserError& e) {
      return e.message();
    }
    return QString();
  };
  EXPECT_EQ(message([&] { repo.update_purchase(returned, edit, {line(a, 5, 10)}); }),
            "لا يمكن تعديل فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً");
  EXPECT_EQ(message([&] { repo.cancel_purchase(returned); }),
            "لا يمكن إلغاء فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً");
  // The unknown invoice is reported even though the edit has no lines.
  EXPECT_EQ(message([&] { repo.update_purchase(999, edit, {}); }), "فاتورة الشراء غير موجودة");
  EXPECT_EQ(message([&] { repo.cancel_purchase(999); }), "فاتورة الشراء غير موجودة");
  // Nothing changed on the refused invoice.
  EXPECT_DOUBLE_EQ(stock(a), 9);
  // The supplier still owes nothing back and the ledger shows the full 100. The entry keeps its
  // two lines, inventory and payables, as there was no tax and no payment.
  EXPECT_EQ(ledger("purchase_invoice", returned), QStringList{"0/100"});
  EXPECT_EQ(journal("purchase_invoice", returned).size(), 2);

  // Returns that are cancelled no longer block.
  sql_exec("UPDATE purchase_returns SET status = 'cancelled'");
  // The statement above changed only the return's status, so the returned piece stays out of
  // stock. The edit takes stock from 9 to 9 - 10 + 5 = 4.
  repo.update_purchase(returned, edit, {line(a, 5, 10)});
  EXPECT_EQ(ledger("purchase_invoice", returned), QStringList{"0/50"});

  // Cancelling takes 5 out of the 4 left and ends at -1, so the setting has to be on first.
  allow_negative_stock();
  repo.cancel_purchase(returned);
  EXPECT_EQ(message([&] { repo.update_purchase(returned, edit, {line(a, 5, 10)}); }), "لا يمكن تعديل فاتورة ملغاة");
}

TEST_F(PurchaseRepositoryTest, CancelUndoesEffectsKeepsCostsAndIsHarmlessTwice) {
  const qint64 a = product("A", 5, {{1, 10}});
  // The goods are worth 35 and the tax 5.25, together 40.25, of which 40 is paid by card. Stock
  // then holds 15 pieces worth 50 + 35 = 85.
  Record header = doc(40.25, 5.25, 40, kCard);
  const qint64 id = repo.create_purchase(header, {line(a, 5, 8, 35)})["id"].toLongLong();
  sql_exec("UPDATE product_stocks SET current_balance = current_balance - 13");  // goods sold meanwhile
  // After the sale of 13 only 2 pieces remain, and the cancellation takes out 5.
  allow_negative_stock();

  repo.cancel_purchase(id);
  EXPECT_DOUBLE_EQ(stock(a), -3);
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_TRUE(ledger("purchase_invoice", id).isEmpty());
  // The invoice's entry is gone. Its goods leave at the 35 they came in at,
  // from 2 held worth 85 / 15 each: the -3 units left carry the -23.67 that
  // leaves, and nothing is moved to 5301.
  EXPECT_TRUE(journal("purchase_invoice", id).isEmpty());
  Record stored = *repo.get_invoice(id);
  EXPECT_EQ(stored["status"].toString(), "cancelled");
  EXPECT_DOUBLE_EQ(stored["paid"].toDouble(), 0);
  EXPECT_DOUBLE_EQ(stored["remaining"].toDouble(), 0) << "a cancelled invoice owes nothing";
  EXPECT_DOUBLE_EQ(sql_value("SELECT remaining FROM purchase_invoices WHERE id = ?", {id}).toDouble(), 0);
  EXPECT_EQ(stored["items"].toList().size(), 1);
  // The 2 pieces are worth 11.33; taking out 35 leaves -23.67 spread over -3 pieces, an average of
  // about 7.89. The last purchase cost stays at 8, because no other purchase of the product
  // stands.
  EXPECT_NEAR(product_row(a)["average_cost"].toDouble(), (2 * 85.0 / 15 - 35) / -3, 1e-9);
  EXPECT_DOUBLE_EQ(product_row(a)["last_purchase_cost"].toDouble(), 8);

  // Plants a value that a repeated cancellation would overwrite with zero. Finding 7 afterwards
  // shows that the second call wrote nothing.
  sql_exec("UPDATE purchase_invoices SET remaining = 7 WHERE id = ?", {id});
  repo.cancel_purchase(id);
  EXPECT_DOUBLE_EQ(sql_value("SELECT remaining FROM purchase_invoices WHERE id = ?", {id}).toDouble(), 7)
      << "a second cancel writes nothing";
  // The row still says 7, so the zero comes from the read itself: get_invoice reports nothing owed
  // for a cancelled invoice whatever is stored.
  EXPECT_DOUBLE_EQ(repo.get_invoice(id)->value("remaining").toDouble(), 0) << "and it still owes nothing";
  EXPECT_DOUBLE_EQ(stock(a), -3);
}

// A cancelled purchase sets no cost: each of its products takes the last
// purchase cost of the last line of a purchase still standing; a product
// no standing purchase holds keeps what it has.
TEST_F(PurchaseRepositoryTest, ACancellationLeavesTheLastCostOfTheLastPurchaseStillStanding) {
  const qint64 a = product("A");
  const qint64 b = product("B");
  const qint64 c = product("C");
  // The four purchases overlap on purpose. Product a is on the first, second and third, the second
  // having two lines of it at different costs; b is on the first, third and fourth; c is only on
  // the third.
  Record first = doc(61.25, 0, 0);
  repo.create_purchase(first, {line(a, 10, 5), line(b, 1, 11.25)});
  Record second = doc(62.7775, 0, 0);
  const qint64 second_id = repo.create_purchase(second, {line(a, 5, 6.1234), line(a, 5, 6.4321)})["id"].toLongLong();
  Record third = doc(100, 0, 0);
  const qint64 third_id = repo.create_purchase(third, {line(a, 2, 7), line(b, 2, 12), line(c, 2, 31)})["id"].toLongLong();
  Record other = doc(4, 0, 0);
  const qint64 other_id = repo.create_purchase(other, {line(b, 1, 4)})["id"].toLongLong();  // the last of b

  // With the third gone, a falls back to the second line of the second purchase. The fourth
  // purchase is newer than the cancelled one, so b keeps its cost of 4, and c has no standing
  // purchase and keeps 31.
  repo.cancel_purchase(third_id);
  EXPECT_DOUBLE_EQ(product_row(a)["last_purchase_cost"].toDouble(), 6.4321) << "the last line of the last one";
  EXPECT_DOUBLE_EQ(product_row(b)["last_purchase_cost"].toDouble(), 4);
  EXPECT_DOUBLE_EQ(product_row(c)["last_purchase_cost"].toDouble(), 31) << "nothing standing to take it from";
  // Only the first purchase of a is left now, so its cost goes back to 5.
  repo.cancel_purchase(second_id);
  EXPECT_DOUBLE_EQ(product_row(a)["last_purchase_cost"].toDouble(), 5);
  EXPECT_EQ(product_row(a)["sync_status"].toString(), "pending");
  // An edit that drops a product's line: that line no longer stands either.
  Record edited = doc(3, 0, 0);
  edited.insert("invoice_no", other["invoice_no"]);
  // The edit swaps the line of b for one of c. That leaves the first purchase as the last one
  // holding b, at 11.25, and gives c a standing purchase again, at 3.
  repo.update_purchase(other_id, edited, {line(c, 1, 3)});
  EXPECT_DOUBLE_EQ(product_row(b)["last_purchase_cost"].toDouble(), 11.25);
  EXPECT_DOUBLE_EQ(product_row(c)["last_purchase_cost"].toDouble(), 3);
}

TEST_F(PurchaseRepositoryTest, ACancellationThatRecordsItselfIsRefusedTheSecondTime) {
  const qint64 a = product("A", 5, {{1, 10}});
  Record header = doc(40.25, 5.25, 40, kCard);
  const qint64 id = repo.create_purchase(header, {line(a, 5, 8, 35)})["id"].toLongLong();
  // The screen's cancellation writes its audit row in the same unit of work.
  const auto record_it = [&](Connection& c) {
    c.execute("INSERT INTO audit_logs (action, entity_type, entity_id, description) "
              "VALUES ('cancel', 'purchase_invoice', ?, 'إلغاء فاتورة مشتريات')",
              {id});
  };
  repo.cancel_purchase(id, record_it);
  QString refusal;
  try {
    // Without the extra action a repeated cancellation passes silently, as the earlier test shows.
    // With one it must throw, or the log would record a cancellation that did not happen.
    repo.cancel_purchase(id, record_it);
  } catch (const UserError& e) {
    refusal = e.message();
  }
  EXPECT_EQ(refusal, "فاتورة الشراء ملغاة بالفعل");
  // A single audit row and a stock of 10 + 5 - 5 = 10 show that the refused call left neither a
  // record nor a second stock change.
  EXPECT_EQ(count("audit_logs WHERE entity_type = 'purchase_invoice'"), 1);
  EXPECT_DOUBLE_EQ(stock(a), 10);
}

// ---------------------------------------------------------------- list and read

TEST_F(PurchaseRepositoryTest, ListFiltersByTermAndWarehouseNewestFirst) {
  // The three invoices differ in warehouse, supplier, notes and supplier's number, so each search
  // below can match through one field alone.
  const qint64 second = new_warehouse("فرع");
  const qint64 other = new_supplier("شركة الواحة");
  const qint64 a = product("A");
  Record h1 = doc(10, 0, 0);
  h1["supplier_invoice_no"] = "X-77";
  repo.create_purchase(h1, {line(a, 1, 10)});
  Record h2 = doc(20, 0, 0, kCredit, second);
  h2["supplier_id"] = other;
  h2["notes"] = "بضاعة رمضان";
  repo.create_purchase(h2, {line(a, 1, 10), line(a, 1, 10)});
  Record h3 = doc(0, 0, 0);
  // An invoice with no lines and no amounts can be saved, and it must still show up in the list.
  const qint64 empty = repo.create_purchase(h3, {})["id"].toLongLong();

  // Runs the list and keeps only the invoice numbers, in the order returned. Leaving the warehouse
  // out searches all of them.
  const auto numbers = [&](const QString& term, std::optional<qint64> warehouse = std::nullopt) {
    QStringList out;
    for (const Record& r : repo.list_invoices(term, warehouse)) out << r["invoice_no"].toString();
    return out;
  };
  EXPECT_EQ(numbers(""), (QStringList{"PINV-000003", "PINV-000002", "PINV-000001"}));
  // A term of spaces counts as no term. The searches after it match part of the supplier's number
  // regardless of case, the supplier's name, the notes and part of the invoice number.
  EXPECT_EQ(numbers("  "), (QStringList{"PINV-000003", "PINV-000002", "PINV-000001"}));
  EXPECT_EQ(numbers("", second), QStringList{"PINV-000002"});
  EXPECT_EQ(numbers("x-77"), QStringList{"PINV-000001"});
  EXPECT_EQ(numbers("الواحة"), QStringList{"PINV-000002"});
  EXPECT_EQ(numbers("رمضان"), QStringList{"PINV-000002"});
  EXPECT_EQ(numbers("000001"), QStringList{"PINV-000001"});
  // Term and warehouse must both match: the invoice with this note is in the second warehouse, so
  // asking for warehouse 1 finds nothing.
  EXPECT_EQ(numbers("رمضان", 1), QStringList{});

  // Newest first puts the invoice without lines at 0 and the one for the second warehouse at 1.
  // Its count is 2 although both lines hold the same product, so lines are counted and not
  // products.
  const Records rows = repo.list_invoices();
  EXPECT_EQ(rows[0]["items_count"].toInt(), 0);
  EXPECT_EQ(rows[1]["items_count"].toInt(), 2);
  EXPECT_EQ(rows[1]["warehouse_name"].toString(), "فرع");
  EXPECT_EQ(rows[1]["supplier_name"].toString(), "شركة الواحة");

  // An unknown id gives no value at all, whereas an invoice without lines gives a record with an
  // empty list.
  EXPECT_FALSE(repo.get_invoice(999).has_value());
  EXPECT_TRUE(repo.get_invoice(empty)->value("items").toList().isEmpty());
}

// ---------------------------------------------------------------- returns

TEST_F(PurchaseRepositoryTest, ReturnJournalAndLedgerFollowTheRefund) {
  // Held at about the returns' cost, so stock is left to carry any difference.
  const qint64 a = product("A", 85, {{1, 10}});
  // The refunded part is debited to cash (1101) and the rest to payables (2101), against inventory
  // without tax and the tax itself. For 100 with 15 tax and 40 refunded: 40 + 60 against 85 + 15.
  // Only the part not refunded reaches the supplier's ledger, so a full refund leaves no row
  // there.
  struct Case {
    const char* name;
    double total, tax, refund;
    QStringList lines;
    QStringList ledger;
  } cases[] = {
      {"no refund", 100, 15, 0, {"2101:100/0", "1301:0/85", "1401:0/15"}, {"100/0"}},
      {"full refund", 100, 15, 100, {"1101:100/0", "1301:0/85", "1401:0/15"}, {}},
      {"part refund", 100, 15, 40, {"1101:40/0", "2101:60/0", "1301:0/85", "1401:0/15"}, {"60/0"}},
      {"no tax", 50, 0, 0, {"2101:50/0", "1301:0/50"}, {"50/0"}},
  };
  for (const Case& test : cases) {
    Record header = return_doc(test.total, test.tax, test.refund);
    const qint64 id = repo.create_purchase_return(header, {return_line(a, 1, test.total)})["id"].toLongLong();
    EXPECT_EQ(journal("purchase_return", id), test.lines) << test.name;
    EXPECT_EQ(ledger("purchase_return", id), test.ledger) << test.name;
  }

  // Refunding 120 on a total of 100 would make the payables debit -20, which the posting rejects.
  Record too_much = return_doc(100, 15, 120);
  try {
    repo.create_purchase_return(too_much, {return_line(a, 1, 100)});
    ADD_FAILURE() << "a refund above the total was saved";
  } catch (const JournalPostingError& e) {
    EXPECT_EQ(e.message(), "Journal debit/credit values cannot be negative");
  }
  // The four cases took one piece each, so 10 - 4 = 6 remain. The refused return left neither a
  // document nor a stock change.
  EXPECT_EQ(count("purchase_returns"), 4);
  EXPECT_DOUBLE_EQ(stock(a), 6);

  // Without a supplier there is no ledger row, but payables are still debited.
  Record anonymous = return_doc(30, 0, 10);
  // The entry is still split by the refund, 10 in cash and 20 on payables, against the 30 of
  // goods.
  anonymous.remove("supplier_id");
  const qint64 id = repo.create_purchase_return(anonymous, {return_line(a, 1, 30)})["id"].toLongLong();
  EXPECT_TRUE(ledger("purchase_return", id).isEmpty());
  EXPECT_EQ(journal("purchase_return", id), (QStringList{"1101:10/0", "2101:20/0", "1301:0/30"}));
}

// Goods sent back leave at their own cost; what stays carries the books'
// value, and what nothing is left to carry goes to 5301 in the return's entry.
TEST_F(PurchaseRepositoryTest, AReturnReaveragesWhatStaysAndSendsWhatNothingCarriesTo5301) {
  // What stays is worth the old value less the returned goods at their own cost. From 10 at 5,
  // sending back 2 at 8 leaves 34 on 8 pieces, or 4.25. Sending back all 10 at 6 takes 60 out of
  // 50, so 10 goes to 5301. In the last case one piece would carry 3 - 20 = -17, so its average is
  // 0 and the 17 goes to 5301.
  struct Case {
    const char* name;
    double held, average, returned, cost;
    double expected_average;
    QStringList stock_lines;  // the return's 1301 and 5301 lines
  } cases[] = {
      {"dearer than the average", 10, 5, 2, 8, 4.25, {"1301:0/16"}},
      {"cheaper than the average", 10, 5, 2, 3, 5.5, {"1301:0/6"}},
      {"everything, above its value", 10, 5, 10, 6, 5, {"1301:0/60", "1301:10/0", "5301:0/10"}},
      {"everything, below its value", 4, 5, 4, 4.5, 5, {"1301:0/18", "1301:0/2", "5301:2/0"}},
      {"more than the stock is worth", 3, 1, 2, 10, 0, {"1301:0/20", "1301:17/0", "5301:0/17"}},
  };
  int n = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const qint64 id = product(QStringLiteral("R%1").arg(++n), test.average, {{1, test.held}});
    const double value = test.returned * test.cost;
    Record header = return_doc(value, 0, 0);
    const qint64 back = repo.create_purchase_return(header, {return_line(id, test.returned, test.cost)})["id"].toLongLong();
    EXPECT_DOUBLE_EQ(product_row(id)["average_cost"].toDouble(), test.expected_average);
    // Keeps the inventory and 5301 lines only, in entry order. The payables line is the same in
    // nature for each case and is covered by the test above.
    QStringList stock_lines;
    for (const QString& line : journal("purchase_return", back))
      if (line.startsWith("1301") || line.startsWith("5301")) stock_lines << line;
    EXPECT_EQ(stock_lines, test.stock_lines);
    // The books' change is the stock's change in value.
    const double booked = sql_value("SELECT SUM(i.debit - i.credit) FROM journal_items i JOIN journal_entries e "
                                    "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                    "WHERE a.code = '1301' AND e.reference_type = 'purchase_return' "
                                    "AND e.reference_id = ?",
                                    {back})
                              .toDouble();
    // For the last case, 1301 is credited 20 and debited 17, a change of -3. Stock goes from 3
    // pieces at 1 to one piece at 0, which is also -3.
    EXPECT_NEAR(booked, (test.held - test.returned) * test.expected_average - test.held * test.average, 1e-9);
  }
}

TEST_F(PurchaseRepositoryTest, ReturnTakesStockOutNumbersAndDatesTheDocument) {
  const qint64 second = new_warehouse("فرع");
  const qint64 a = product("A", 0, {{1, 2}});
  const qint64 b = product("B");
  // Set back by one second because the saved time has no fractions: a return saved in the same
  // second would otherwise read as earlier than this moment.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  // The first return takes 9 pieces from a stock of 2, and a later one takes from a warehouse that
  // has none.
  allow_negative_stock();
  Record header = return_doc(27, 0, 0, QVariant(), 1);
  const Record ref = repo.create_purchase_return(header, {return_line(a, 5), return_line(a, 4)});
  EXPECT_EQ(ref["return_no"].toString(), "PRET-000001");
  EXPECT_EQ(header["return_no"].toString(), "PRET-000001");
  EXPECT_DOUBLE_EQ(stock(a), -7);
  const Records moves = sql_rows("SELECT quantity, movement_type, reference_type, notes FROM stock_movements ORDER BY id");
  ASSERT_EQ(moves.size(), 2);
  // Movements carry the sign of the stock change, so returned goods are negative, while the
  // return's own lines keep the positive quantity.
  EXPECT_DOUBLE_EQ(moves[0]["quantity"].toDouble(), -5);
  EXPECT_DOUBLE_EQ(moves[1]["quantity"].toDouble(), -4);
  EXPECT_EQ(moves[0]["movement_type"].toString(), "purchase_return");
  EXPECT_EQ(moves[0]["notes"].toString(), "PRET-000001");
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM purchase_return_items ORDER BY id DESC").toDouble(), 4);

  // Local time of saving on the header and the journal entry.
  const QDateTime dated = QDateTime::fromString(header["return_date"].toString(), "yyyy-MM-dd HH:mm:ss");
  EXPECT_TRUE(dated.isValid());
  EXPECT_GE(dated, before);
  EXPECT_LE(dated, QDateTime::currentDateTime().addSecs(1));
  // The date set at saving is written into the caller's header, and the stored return and its
  // journal entry must carry exactly the same time.
  EXPECT_EQ(sql_value("SELECT return_date FROM purchase_returns").toString(), header["return_date"].toString());
  EXPECT_EQ(sql_value("SELECT entry_date FROM journal_entries WHERE reference_type = 'purchase_return'").toString(),
            header["return_date"].toString());

  // No stock row yet in that warehouse: one is made at minus the quantity.
  Record elsewhere = return_doc(3, 0, 0, QVariant(), second);
  elsewhere["return_no"] = "PRET-000001";  // taken: replaced by the next free number
  EXPECT_EQ(repo.create_purchase_return(elsewhere, {return_line(b, 3)})["return_no"].toString(), "PRET-000002");
  EXPECT_DOUBLE_EQ(stock(b, second), -3);
  // The new stock row opens at zero, so the -3 is explained by its movement alone and the balance
  // still equals opening plus movements.
  EXPECT_DOUBLE_EQ(sql_value("SELECT opening_balance FROM product_stocks WHERE product_id = ?", {b}).toDouble(), 0);
  EXPECT_EQ(repo.next_return_no(), "PRET-000003");

  // An empty list still stores the header, the ledger row and the entry.
  Record bare = return_doc(10, 0, 0);
  const qint64 bare_id = repo.create_purchase_return(bare, {})["id"].toLongLong();
  // The amounts come from the header: 10 debited to payables and credited to inventory, with no
  // goods behind them.
  EXPECT_EQ(ledger("purchase_return", bare_id), QStringList{"10/0"});
  EXPECT_EQ(journal("purchase_return", bare_id).size(), 2);
}

TEST_F(PurchaseRepositoryTest, ReturnIsCappedAtWhatTheInvoiceStillHolds) {
  const qint64 a = product("A");
  const qint64 b = product("B");
  const qint64 c = product("C");
  Record header = doc(130, 0, 0);
  // Product a is on two lines, 6 and 4, so the invoice holds 10 of it. After the earlier return of
  // 4, what may still go back is 6 of a and 3 of b.
  const qint64 invoice = repo.create_purchase(header, {line(a, 6, 10), line(b, 3, 10), line(a, 4, 10)})["id"].toLongLong();
  Record earlier = return_doc(40, 0, 0, invoice);
  repo.create_purchase_return(earlier, {return_line(a, 4, 10)});
  // Taken after the valid return, so the later comparison shows that the refused attempts saved
  // nothing.
  const int returns = count("purchase_returns");

  // Gives the message of the refusal, or an empty string if the return was saved. It also checks
  // that the header got no number, so the quantity check has to come before a number is claimed.
  const auto refusal = [&](const Records& items, qint64 invoice_id) {
    Record attempt = return_doc(10, 0, 0, invoice_id);
    try {
      repo.create_purchase_return(attempt, items);
    } catch (const UserError& e) {
      EXPECT_FALSE(attempt.contains("return_no")) << "a refused return claimed a number";
      return e.message();
    }
    return QString();
  };
  struct Case {
    const char* name;
    Records items;
    QString message;  // empty: expected to be refused with any message containing the product name
  } cases[] = {
      // Lines of one product are added up: 3 + 4 against 10 - 4 = 6 left.
      {"split lines above what is left", {return_line(a, 3), return_line(a, 4)},
       "كمية المرتجع للصنف صنف (7) أكبر من الكمية المتاحة للإرجاع من الفاتورة (6)"},
      {"one product above", {return_line(b, 3.5)},
       "كمية المرتجع للصنف صنف (3.5) أكبر من الكمية المتاحة للإرجاع من الفاتورة (3)"},
      {"product not on the invoice", {return_line(c, 1)}, "الصنف صنف غير موجود في فاتورة الشراء"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(refusal(test.items, invoice), test.message) << test.name;
  }
  EXPECT_EQ(count("purchase_returns"), returns);
  EXPECT_EQ(refusal({return_line(a, 1)}, 999), "فاتورة الشراء غير موجودة");

  // Exactly what is left is accepted; after that nothing more of it.
  Record rest = return_doc(90, 0, 0, invoice);
  // 2 + 4 uses up the 6 left of a, and 3 uses up b, so the limit itself is allowed. The next call
  // tries a mere 0.001 more and is refused, so any tolerance in the check must be smaller than
  // that.
  repo.create_purchase_return(rest, {return_line(a, 2), return_line(a, 4), return_line(b, 3)});
  EXPECT_EQ(refusal({return_line(a, 0.001)}, invoice),
            "كمية المرتجع للصنف صنف (0.001) أكبر من الكمية المتاحة للإرجاع من الفاتورة (0)");

  // A cancelled invoice takes no returns at all.
  Record other = doc(10, 0, 0);
  const qint64 cancelled = repo.create_purchase(other, {line(a, 1, 10)})["id"].toLongLong();
  repo.cancel_purchase(cancelled);
  EXPECT_EQ(refusal({return_line(a, 1)}, cancelled), "لا يمكن إرجاع أصناف من فاتورة شراء ملغاة");
}

// ---------------------------------------------------------------- books agree

TEST_F(PurchaseRepositoryTest, PayablesAgreeWithTheSupplierLedgerAndEveryEntryBalances) {
  // Mixes the cases that change what suppliers are owed: opening balances of both signs, cash,
  // credit, part payment, overpayment, return, edit, cancellation and a corrected opening balance.
  // Payables and the supplier ledger are written separately, and they must still agree at the end.
  const qint64 second = new_warehouse("فرع");
  const qint64 opening = new_supplier("مورد برصيد", 250);
  const qint64 owed_by_supplier = new_supplier("مورد مدين", -80);
  const qint64 a = product("A", 4, {{1, 5}});
  const qint64 b = product("B");

  Record cash = doc(115, 15, 115, kCash);
  repo.create_purchase(cash, {line(a, 10, 10)});
  Record credit = doc(230, 30, 0);
  credit["supplier_id"] = opening;
  const qint64 credit_id = repo.create_purchase(credit, {line(a, 10, 10), line(b, 10, 10)})["id"].toLongLong();
  Record card = doc(115, 15, 50, kCard);
  card["supplier_id"] = owed_by_supplier;
  const qint64 card_id = repo.create_purchase(card, {line(b, 5, 20)})["id"].toLongLong();
  Record over = doc(100, 0, 120, kCash);
  repo.create_purchase(over, {line(b, 1, 100)});

  // Of the 57.5 returned, 20 comes back as money, so the supplier's account falls by 37.5.
  Record ret = return_doc(57.5, 7.5, 20, credit_id);
  ret["supplier_id"] = opening;
  repo.create_purchase_return(ret, {return_line(a, 5, 10)});

  // Moves the invoice to the second warehouse and raises it. The 65 first owed is replaced by 345
  // - 100 = 245, not added to it.
  Record edited = doc(345, 45, 100, kCash, second);
  edited["supplier_id"] = owed_by_supplier;
  edited["invoice_no"] = card["invoice_no"];
  repo.update_purchase(card_id, edited, {line(b, 15, 20)});
  Record cancelled = doc(50, 0, 0);
  const qint64 cancelled_id = repo.create_purchase(cancelled, {line(a, 5, 10)})["id"].toLongLong();
  repo.cancel_purchase(cancelled_id);
  // Raising the opening balance from 250 to 300 after documents exist must also move payables by
  // 50, or the two sums below would differ. The code is read back so that it stays unchanged.
  suppliers.update_supplier(opening, Record{{"code", suppliers.get_supplier(opening)->value("code")},
                                            {"name", "مورد برصيد"},
                                            {"opening_balance", 300}});

  const double payables = sql_value("SELECT COALESCE(SUM(i.credit - i.debit), 0) FROM journal_items i "
                                    "JOIN accounts a ON a.id = i.account_id WHERE a.code = '2101'")
                              .toDouble();
  // Opening balances are kept on the suppliers and not as transactions, so both have to be added
  // to get what the ledger says is owed.
  const double subledger = sql_value("SELECT (SELECT COALESCE(SUM(opening_balance), 0) FROM suppliers) + "
                                     "(SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions)")
                               .toDouble();
  EXPECT_NEAR(payables, subledger, 0.0005);
  // 300 opening - 80 opening + 230 credit - 37.5 return + 245 edited card - 20 overpay
  EXPECT_NEAR(subledger, 637.5, 1e-9);

  EXPECT_TRUE(sql_rows("SELECT entry_id FROM journal_items GROUP BY entry_id "
                       "HAVING ABS(SUM(debit) - SUM(credit)) > 0.0005")
                  .isEmpty());
  // Stock balances equal their opening balances plus their movements.
  EXPECT_TRUE(sql_rows("SELECT s.product_id FROM product_stocks s WHERE ABS(s.current_balance - s.opening_balance - "
                       "COALESCE((SELECT SUM(m.quantity) FROM stock_movements m WHERE m.product_id = s.product_id "
                       "AND m.warehouse_id = s.warehouse_id), 0)) > 1e-9")
                  .isEmpty());
  // For a: 5 + 10 + 10 - 5 = 20, the cancelled 5 leaving no trace. For b the first warehouse keeps
  // 10 + 1, because the edit moved the card invoice, now 15 pieces, to the second.
  EXPECT_DOUBLE_EQ(stock(a), 20);
  EXPECT_DOUBLE_EQ(stock(b), 11);
  EXPECT_DOUBLE_EQ(stock(b, second), 15);
}

// ---------------------------------------------------------------- from a till

// The lines of a document are saved together, yet each product's figures
// are those of its lines taken one at a time: a product bought on several
// lines, held in two warehouses in fractions, ends at the very average the
// single steps give (what it holds over its warehouses after 0.1 more is
// not what it held plus 0.1 to the last digit), through purchase, return
// and cancellation.
TEST_F(PurchaseRepositoryTest, ADocumentsLinesGetTheFiguresOfTheirStepsOneAtATime) {
  const qint64 second = new_warehouse("فرع");
  allow_negative_stock();
  // The (quantity, value) of a document's movements.
  const auto moves_of = [](const QString& kind, qint64 id) {
    // The value is read along with the quantity so that the exact worth the document gave each
    // line can be replayed, instead of being worked out again here.
    QList<QPair<double, double>> moves;
    for (const Record& move : sql_rows("SELECT quantity, value FROM stock_movements WHERE reference_type = ? "
                                       "AND reference_id = ? ORDER BY id",
                                       {kind, id}))
      moves << QPair{move["quantity"].toDouble(), move["value"].toDouble()};
    return moves;
  };
  // Amounts such as 0.1 have no exact binary form, so the order of additions can change the last
  // digit. The second case keeps a zero row in the other warehouse to cover stock held in one
  // place.
  struct Case {
    const char* name;
    QList<QPair<qint64, double>> held;
  } cases[] = {
      {"in two warehouses", {{1, 0.1}, {second, 0.1}}},
      {"in the document's warehouse alone", {{1, 0.1}, {second, 0}}},
  };
  int n = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The two products start alike. One goes through whole documents and the other through single
    // steps with the same movements.
    const qint64 bought = product(QStringLiteral("X%1").arg(++n), 3.1, test.held);
    const qint64 stepped = product(QStringLiteral("Y%1").arg(n), 3.1, test.held);
    // The same moves through the single steps, for `stepped`.
    const auto step = [&](const QList<QPair<double, double>>& moves) {
      local_session([&](Connection& c) {
        for (const auto& [quantity, value] : moves) {
          // The cost is revalued before the stock is added, so each line is blended with what was
          // held before it. In the other order the line would already be part of the stock it is
          // weighed against.
          InventoryRepository::revalue(c, stepped, quantity, value);
          InventoryRepository::add_stock(c, stepped, 1, quantity);
        }
      });
    };
    const auto expect_same = [&] {
      // Seventeen significant digits identify a double exactly, so equal strings mean equal
      // averages to the last bit. EXPECT_DOUBLE_EQ would let small differences through.
      const auto average = [](qint64 id) {
        return QString::number(product_row(id)["average_cost"].toDouble(), 'g', 17).toStdString();
      };
      EXPECT_EQ(average(bought), average(stepped));
      EXPECT_DOUBLE_EQ(stock(bought), stock(stepped));
    };

    Record invoice = doc(4.35, 0, 0);
    const qint64 id =
        purchase(invoice, {line(bought, 0.1, 2.5), line(bought, 0.7, 3), line(bought, 1, 2)})["id"].toLongLong();
    // Read now because cancelling the purchase removes its movements, and they are needed again
    // afterwards to replay the cancellation.
    const QList<QPair<double, double>> bought_moves = moves_of("purchase_invoice", id);
    ASSERT_EQ(bought_moves.size(), 3);
    step(bought_moves);
    expect_same();

    Record back = return_doc(0.9, 0, 0, id);
    const qint64 back_id =
        repo.create_purchase_return(back, {return_line(bought, 0.1, 3), return_line(bought, 0.3, 2)})["id"].toLongLong();
    // The movements of a return are already negative, so they can be replayed as they are.
    step(moves_of("purchase_return", back_id));
    expect_same();

    // Once the return is gone, the purchase goes, each movement with its worth.
    sql_exec("UPDATE purchase_returns SET status = 'cancelled' WHERE id = ?", {back_id});
    // A purchase with a standing return cannot be cancelled, hence the change of status just
    // before. That change does not bring the returned goods back, so both products are still short
    // of them.
    repo.cancel_purchase(id);
    QList<QPair<double, double>> undone;
    // The cancellation is replayed as the purchase's movements with both signs turned, in their
    // original order: 0.1 worth 0.25 becomes -0.1 worth -0.25.
    for (const auto& [quantity, value] : bought_moves) undone << QPair{-quantity, -value};
    step(undone);
    expect_same();
  }
}

// A till waits for every statement it sends: a purchase of a whole
// delivery, its edit, its cancellation and its return must cost what those
// of a few lines do. Every product comes twice (or one on every line),
// some are held in two warehouses, so each line sees what the one before
// it left.
TEST_F(PurchaseRepositoryTest, ALongDocumentSendsTheStatementsOfAShortOne) {
  const qint64 second = new_warehouse("فرع");
  // Numbers the product codes across all the runs, which share one database, so no code is used
  // twice.
  int made = 0;
  const auto lines = [&](int count) {
    // Makes one product for every two lines: 4 lines use 2 products and 60 use 30. Products at odd
    // positions are held in two warehouses. Quantities and costs cycle through 1 to 3 and 2 to 5,
    // so neighbouring lines differ.
    QList<qint64> ids;
    for (int i = 0; i < (count + 1) / 2; ++i)
      ids << product(QStringLiteral("T%1").arg(++made), 2 + i % 3,
                     i % 2 ? QList<QPair<qint64, double>>{{1, 5}, {second, 3}} : QList<QPair<qint64, double>>{{1, 4}});
    Records items;
    for (int i = 0; i < count; ++i) items << line(ids[i / 2], 1 + i % 3, 2 + i % 4);
    return items;
  };
  // Totals the lines so that the header matches them. The payment is capped at the goods' value,
  // which rules out an accidental overpayment, and any payment makes it a cash purchase.
  const auto header_of = [&](const Records& items, double paid = 0) {
    double goods = 0;
    for (const Record& item : items) goods += item.value("line_total").toDouble();
    return doc(goods, 0, std::min(paid, goods), paid > 0 ? kCash : kCredit);
  };
  // Returns the header with the id, because the edit needs the invoice number that the save wrote
  // into it.
  const auto bought = [&](const Records& items) {
    Record header = header_of(items);
    return std::pair{repo.create_purchase(header, items)["id"].toLongLong(), header};
  };
  testing::StatementCounter counter;
  // Each action takes a number of lines and gives back the statements it sent. Products and
  // earlier documents are prepared outside counter.of, so only the call being measured is counted.
  testing::expect_statements_whatever_the_lines({
      {"purchase",
       [&](int count) {
         const Records items = lines(count);
         Record header = header_of(items, 10);
         return counter.of([&] { repo.create_purchase(header, items); });
       }},
      {"one product on every line",
       [&](int count) {
         // The hardest case for saving lines together: each line changes the stock and average
         // that the next one starts from.
         const qint64 id = product(QStringLiteral("T%1").arg(++made), 2, {{1, 2}, {second, 3}});
         Records items;
         for (int i = 0; i < count; ++i) items << line(id, 1 + i % 3, 2 + i % 4);
         Record header = header_of(items);
         return counter.of([&] { repo.create_purchase(header, items); });
       }},
      {"edit",
       [&](int count) {
         auto [id, header] = bought(lines(count));
         // The new lines use other products than the old ones, so the edit has to undo one full
         // set and add another.
         const Records items = lines(count);
         Record edited = header_of(items, 10);
         edited["invoice_no"] = header["invoice_no"];
         return counter.of([&] { repo.update_purchase(id, edited, items); });
       }},
      {"cancellation",
       [&](int count) {
         const qint64 id = bought(lines(count)).first;
         return counter.of([&] { repo.cancel_purchase(id); });
       }},
      {"return",
       [&](int count) {
         const Records items = lines(count);
         const qint64 id = bought(items).first;
         Records back;
         double value = 0;
         for (const Record& item : items) {
           // Sends back half of each line, which stays within what the invoice holds even where
           // two lines share a product. At a cost of 1 the document's value is the sum of the
           // quantities.
           back << return_line(item["product_id"].toLongLong(), item["quantity"].toDouble() / 2, 1);
           value += item["quantity"].toDouble() / 2;
         }
         Record header = return_doc(value, 0, 0, id);
         return counter.of([&] { repo.create_purchase_return(header, back); });
       }},
  }, 4, 60);
  // Few statements are worth nothing if a line gets lost, so after all the runs each stock balance
  // must still equal its opening balance plus its movements.
  EXPECT_TRUE(sql_rows("SELECT s.product_id FROM product_stocks s WHERE ABS(s.current_balance - s.opening_balance - "
                       "COALESCE((SELECT SUM(m.quantity) FROM stock_movements m WHERE m.product_id = s.product_id "
                       "AND m.warehouse_id = s.warehouse_id), 0)) > 1e-9")
                  .isEmpty());
}

}  // namespace
}  // namespace tarnu
