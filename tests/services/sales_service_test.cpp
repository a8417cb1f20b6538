/*
 * Runs SalesService against a protected test database and checks what sales, returns, held carts
 * and cancellations leave behind. The fixture gives the service a repository that stores for real
 * and remembers what it was handed, and a real cashier service. A test sets its settings and opens
 * its shifts first, then sells, and compares the remembered header and lines with the rows for
 * stock, journal, customer account, points and drawer. E-invoicing is replaced through a shared
 * hook by a fake whose answer the test chooses, and TearDown puts the hook back.
 */
#include "accounting_pos/services/sales_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"
#include "support/user_error.h"
#include "support/cashier_internals.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::set_setting;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// Stores for real and keeps what the service handed over.
class RecordingSalesRepository : public SalesRepository {
 public:
  // The lines and payments are copied before the real call, the header after it. The invoice is
  // passed by reference, so handed shows it as the repository left it. If the real call throws,
  // handed still holds the previous document.
  Record create_sale(Record& invoice, const Records& items, const Records& payments) override {
    handed_items = items;
    handed_payments = payments;
    const Record result = SalesRepository::create_sale(invoice, items, payments);
    handed = invoice;
    return result;
  }
  // Same order as for a sale: the header is copied after storing. handed_payments is not touched
  // and keeps those of the last sale.
  Record create_sales_return(Record& sales_return, const Records& items) override {
    handed_items = items;
    const Record result = SalesRepository::create_sales_return(sales_return, items);
    handed = sales_return;
    return result;
  }
  // Here the header is copied before the real call, so handed is what the service built, without
  // anything the repository may add. HeldSalesKeepTheCartAsItIs counts its fields and relies on
  // this.
  Record hold_sale(Record& invoice, const Records& items) override {
    handed = invoice;
    handed_items = items;
    return SalesRepository::hold_sale(invoice, items);
  }
  // Shared by the three overrides and overwritten by the next call, so a test has to read it
  // before it stores another document.
  Record handed;
  Records handed_items;
  Records handed_payments;
};

// E-invoicing that is on and answers as told, or fails outright.
class FakeEInvoicing : public EInvoicingService {
 public:
  bool is_enabled() override { return true; }
  bool enabled_with(const QVariantMap&) override { return true; }
  // The document is noted before the throw, so a test can still look at what would have been sent
  // when sending fails.
  SendResult send_stored(const EInvoiceDocument& document) override {
    documents << document;
    if (throws) throw std::runtime_error("authority unreachable");
    return answer;
  }
  // Stands for a document that could not be completed. The reason comes back as the message, which
  // lets a test follow it into the result of the sale.
  SendResult keep_not_sent(const EInvoiceDocument& document, const QString& reason) override {
    kept << std::pair{document, reason};
    SendResult result;
    result.status = "NOT_SENT";
    result.message = reason;
    return result;
  }
  bool throws = false;
  // Read at each send, so a test may change it between two sales after the fake is installed.
  SendResult answer;
  QList<EInvoiceDocument> documents;
  // Documents that were not sent, each with its reason; they do not appear in documents.
  QList<std::pair<EInvoiceDocument, QString>> kept;
};

// Common ground of the service tests: a seller with role 2, an administrator with role 1, and one
// named customer with a tax number. No shift is open at the start, so a test that expects cash in
// a drawer has to open one.
class SalesServiceTest : public tarnu::testing::ProtectedDbTest {
 protected:
  // The base comes first, since inserting the users and the customer needs its database. The
  // repository and the cashier are shared with the service: the test reads the copies in the one
  // and opens shifts in the other.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    repo = std::make_shared<RecordingSalesRepository>();
    cashier = std::make_shared<CashierService>();
    service = std::make_unique<SalesService>(repo, nullptr, nullptr, cashier);
    cashier_user = tarnu::testing::insert_test_user("cashier", "Secret#2024", 2, "سارة");
    // The name in this record has spaces around it while the stored user has none, so a log that
    // shows the plain name did not copy it from here.
    admin = Record{{"id", tarnu::testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                   {"role_id", 1},
                   {"username", "boss"},
                   {"full_name", " المدير "}};
    Record customer{{"name", "خالد التاجر"}, {"tax_number", "300000000000003"}};
    named = CustomerRepository().create_customer(customer);
  }
  // The e-invoicing hook outlives the fixture. Left in place, a fake would answer for the next
  // test, and EInvoicingOutcomeIsReportedButNeverUndoesTheSale starts by expecting the default
  // service to be off.
  void TearDown() override {
    replace_einvoicing_service_for_tests(nullptr);
    ProtectedDbTest::TearDown();
  }
  // The line total of 999 is wrong for the lines built here. The service has to work it out again
  // from quantity, price and discount, and a stored 999 shows that it did not.
  static Record line(qint64 product, const QString& name, double quantity, double price, double discount = 0) {
    return Record{{"product_id", product}, {"product_code", "c" + QString::number(product)}, {"product_name", name},
                  {"quantity", quantity}, {"unit_price", price}, {"discount", discount}, {"line_total", 999}};
  }
  // The pointer handed back is the installed fake itself, so the test can set its answer and read
  // its documents later on.
  std::shared_ptr<FakeEInvoicing> install_einvoicing() {
    auto fake = std::make_shared<FakeEInvoicing>();
    replace_einvoicing_service_for_tests(fake);
    return fake;
  }
  // The text is joined to the query as it stands, which lets callers add a WHERE clause after the
  // table name.
  int count(const QString& table) { return sql_value("SELECT COUNT(*) FROM " + table).toInt(); }
  // The journal lines of one document in the order they were written, found by its reference. The
  // list is empty when no entry refers to the document, as after a cancellation.
  Records journal(const QString& reference_type, qint64 id) {
    return sql_rows("SELECT a.code, i.debit, i.credit FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                    "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = ? AND e.reference_id = ? "
                    "ORDER BY i.id",
                    {reference_type, id});
  }
  // Adds up one column over the lines of one account. An account without lines gives 0, so a
  // missing posting shows as a wrong sum and not as an error.
  static double side(const Records& lines, const QString& code, const char* column) {
    double sum = 0;
    for (const Record& row : lines)
      if (row.value("code").toString() == code) sum += row.value(column).toDouble();
    return sum;
  }

  std::shared_ptr<RecordingSalesRepository> repo;
  std::shared_ptr<CashierService> cashier;
  std::unique_ptr<SalesService> service;
  qint64 cashier_user = 0;
  Record admin;
  qint64 named = 0;
};

// Follows one sale through every figure. The taxed line is 2 x 50 less 10 = 90 and the exempt one
// 30. The invoice discount of 5 is spread over both, so the taxed line bears 5 x 90/120 = 3.75. 15
// % of the remaining 86.25 is 12.9375, stored as 12.938.
TEST_F(SalesServiceTest, WorkedExampleRoundsTheTaxToEvenAndSettlesTheWalkInCustomer) {
  set_setting("currency_decimals", "3");  // a currency of three decimals
  const qint64 taxed = make_product("A1", "قميص", 10, 1, 20);
  const qint64 exempt = make_product("B1", "خبز", 10, 1, 10);
  sql_exec("UPDATE products SET is_tax_exempt = 1 WHERE id = ?", {exempt});
  ASSERT_EQ(service->system_settings().value("default_tax_rate").toDouble(), 15.0);

  // The subtotal, tax, total, remaining and enforce_stock given here are wrong on purpose. The
  // checks below expect none of them to survive.
  const Record result = service->complete_sale(tarnu::testing::acting_administrator(),
                                               {{"customer_id", 1},
                                                {"discount", 5},
                                                {"paid", 0},
                                                {"payment_method", "نقد"},
                                                {"created_by_user_id", cashier_user},
                                                {"subtotal", 1},
                                                {"tax", 1},
                                                {"total", 1},
                                                {"remaining", 5},
                                                {"enforce_stock", false}},
                                               {line(taxed, "قميص", 2, 50, 10), line(exempt, "خبز", 1, 30)});
  // A QMap keeps its keys sorted, so the list can be compared as a whole. cash_recorded is there
  // even though no drawer took the cash.
  EXPECT_EQ(result.keys(), (QStringList{"cash_recorded", "id", "invoice_no"}));
  EXPECT_FALSE(result.value("cash_recorded").toBool());  // the seller has no open shift
  EXPECT_EQ(result.value("invoice_no").toString(), "INV-000001");

  // A reference into the repository, so it shows the last document stored; it holds for this test
  // because nothing else is sold.
  const Record& h = repo->handed;
  // The subtotal is taken before any discount: 100 + 30. The discount below it joins the line's 10
  // and the invoice's 5.
  EXPECT_EQ(h.value("subtotal").toDouble(), 130.0);
  EXPECT_EQ(h.value("discount").toDouble(), 15.0);
  EXPECT_EQ(h.value("tax").toDouble(), 12.938);
  // 130 - 15 + 12.938.
  EXPECT_EQ(h.value("total").toDouble(), 127.938);
  // The caller said 0 was paid. A cash sale to the walk-in customer cannot leave a debt, so it
  // counts as paid in full and the single payment row carries the whole total.
  EXPECT_EQ(h.value("paid").toDouble(), 127.938);
  EXPECT_EQ(h.value("remaining").toDouble(), 0.0);
  EXPECT_TRUE(h.value("enforce_stock").toBool());
  EXPECT_FALSE(h.value("invoice_date").toString().isEmpty());
  ASSERT_EQ(repo->handed_payments.size(), 1);
  EXPECT_EQ(repo->handed_payments[0].value("method").toString(), "نقد");
  EXPECT_EQ(repo->handed_payments[0].value("amount").toDouble(), 127.938);
  ASSERT_EQ(repo->handed_items.size(), 2);
  // As many keys as line() gives: nothing was added to the line on its way to the repository.
  EXPECT_EQ(repo->handed_items[0].size(), 7);
  // 2 x 50 less the line's 10. The invoice discount is not taken off the lines; it stays in the
  // header.
  EXPECT_EQ(repo->handed_items[0].value("line_total").toDouble(), 90.0);
  EXPECT_EQ(repo->handed_items[1].value("line_total").toDouble(), 30.0);

  const Record stored = sql_rows("SELECT * FROM sales_invoices WHERE id = ?", {result.value("id")}).first();
  EXPECT_EQ(stored.value("total").toDouble(), 127.938);
  EXPECT_EQ(stored.value("status").toString(), "completed");
  EXPECT_DOUBLE_EQ(balance(taxed, 1), 8.0);
  EXPECT_DOUBLE_EQ(balance(exempt, 1), 9.0);
  // The cash debit of 127.938 equals sales of 115 (130 less both discounts) plus the VAT. The cost
  // side is separate: 2 x 20 + 1 x 10 = 50, from the last argument of make_product.
  const Records lines = journal("sales_invoice", result.value("id").toLongLong());
  EXPECT_DOUBLE_EQ(side(lines, "1101", "debit"), 127.938);
  EXPECT_DOUBLE_EQ(side(lines, "4101", "credit"), 115.0);
  EXPECT_DOUBLE_EQ(side(lines, "2201", "credit"), 12.938);
  EXPECT_DOUBLE_EQ(side(lines, "5101", "debit"), 50.0);
  EXPECT_EQ(sql_value("SELECT description FROM activity_logs WHERE entity_id = ? AND action_type = 'إنشاء'",
                      {result.value("id")})
                .toString(),
            "إنشاء فاتورة مبيعات برقم INV-000001 بقيمة 127.938");
}

// The stored sale, its lines, payment, journal, drawer movement and the
// document handed to e-invoicing carry figures in the currency's smallest
// unit, whatever the caller sent; three decimals stay three.
TEST_F(SalesServiceTest, EveryFigureIsStoredInTheCurrencysSmallestUnit) {
  const qint64 coffee = make_product("C", "قهوة", 100, 1, 12.45);
  const qint64 water = make_product("W", "ماء", 100, 1, 4.75);
  const qint64 cheese = make_product("K", "جبن بالوزن", 100, 1, 12.5);
  // One sale with the figures it must store under a number of decimals. The same goods appear at
  // two and at three places, so a rounding that ignores the setting fails one of the pair. For
  // 119.90, 15 % is 17.985, kept whole at three places and stored as 17.99 at two.
  struct Case {
    const char* decimals;
    Records items;
    Record invoice;
    double subtotal, discount, tax, total, paid, remaining;
    QList<double> line_totals;
  } cases[] = {
      // Today's fault: 137.885 / 17.985 stored beside 137.88 / 17.98 shown and signed.
      {"2", {line(coffee, "قهوة", 2, 12.45), line(water, "ماء", 20, 4.75)}, {{"paid", 137.89}},
       119.90, 0, 17.99, 137.89, 137.89, 0, {24.90, 95.00}},
      {"3", {line(coffee, "قهوة", 2, 12.45), line(water, "ماء", 20, 4.75)}, {{"paid", 137.885}},
       119.90, 0, 17.985, 137.885, 137.885, 0, {24.90, 95.00}},
      // A scale line (0.735 kg is 9.1875), a line discount of 1.01 (1.005 at
      // three places) and an invoice discount of 2.345, part paid by a named customer.
      // Money given in the currency's unit: 1.005, 2.345 or 20.004 at two places is refused, never rounded.
      {"2", {line(cheese, "جبن بالوزن", 0.735, 12.5), line(coffee, "قهوة", 3, 12.45, 1.01)},
       {{"discount", 2.35}, {"paid", 20.00}, {"customer_id", QVariant()}, {"payment_method", PAYMENT_MIXED}},
       46.54, 3.36, 6.48, 49.66, 20.00, 29.66, {9.19, 36.34}},
      {"3", {line(cheese, "جبن بالوزن", 0.735, 12.5), line(coffee, "قهوة", 3, 12.45, 1.005)},
       {{"discount", 2.345}, {"paid", 20.004}, {"customer_id", QVariant()}, {"payment_method", PAYMENT_MIXED}},
       46.538, 3.35, 6.478, 49.666, 20.004, 29.662, {9.188, 36.345}},
  };
  auto fake = install_einvoicing();
  // One shift stays open for all the cases, so drawer movements are looked up by shift and by sale
  // together.
  const qint64 shift = cashier->open_session(cashier_user, 0).value("id").toLongLong();
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.decimals) + " " + std::to_string(c.total));
    // Has to come before the sale, because the number of places differs from case to case.
    set_setting("currency_decimals", c.decimals);
    // An empty customer_id in a case marks a sale to the named customer. Cases without the key are
    // walk-in sales.
    if (c.invoice.contains("customer_id")) c.invoice.insert("customer_id", named);
    // The seller has the open shift, so the sale also writes a drawer movement to compare.
    c.invoice.insert("created_by_user_id", cashier_user);
    const qint64 id = service->complete_sale(tarnu::testing::acting_administrator(), c.invoice, c.items)
                          .value("id")
                          .toLongLong();
    const Record stored = sql_rows("SELECT * FROM sales_invoices WHERE id = ?", {id}).first();
    // Third case, at two places: 0.735 x 12.5 is rounded to 9.19 first and then added to 37.35,
    // giving 46.54. Discounts are 1.01 + 2.35 = 3.36. Tax on 43.18 is 6.477, stored as 6.48, so
    // the total is 49.66 and 29.66 remains after 20 is paid.
    EXPECT_DOUBLE_EQ(stored.value("subtotal").toDouble(), c.subtotal);
    EXPECT_DOUBLE_EQ(stored.value("discount").toDouble(), c.discount);
    EXPECT_DOUBLE_EQ(stored.value("tax").toDouble(), c.tax);
    EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), c.total);
    EXPECT_DOUBLE_EQ(stored.value("paid").toDouble(), c.paid);
    EXPECT_DOUBLE_EQ(stored.value("remaining").toDouble(), c.remaining);
    // Ordered by id, so the rows line up with the expected totals. The size is asserted first
    // because the loop indexes both lists.
    const Records lines = sql_rows("SELECT line_total FROM sales_invoice_items WHERE invoice_id = ? ORDER BY id", {id});
    ASSERT_EQ(lines.size(), c.line_totals.size());
    for (int i = 0; i < lines.size(); ++i) EXPECT_DOUBLE_EQ(lines[i].value("line_total").toDouble(), c.line_totals[i]);
    EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(amount) FROM sales_payments WHERE invoice_id = ?", {id}).toDouble(), c.paid);

    const Records entry = journal("sales_invoice", id);
    // Account 1101 takes only what was paid, not the total; in the part-paid cases the two differ.
    EXPECT_DOUBLE_EQ(side(entry, "1101", "debit"), c.paid);
    EXPECT_DOUBLE_EQ(side(entry, "2201", "credit"), c.tax);
    // Total less tax is the net sale after all discounts: 49.66 - 6.48 = 43.18 in the third case.
    EXPECT_DOUBLE_EQ(side(entry, "4101", "credit"), c.total - c.tax);
    EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE session_id = ? AND reference_id = ?",
                               {shift, id})
                         .toDouble(),
                     c.paid);
    // The e-invoice states the same figures: line totals less the
    // document's own discount, plus the tax, is the stored total.
    const EInvoiceDocument& document = fake->documents.last();
    EXPECT_DOUBLE_EQ(document.value("tax").toDouble(), c.tax);
    EXPECT_DOUBLE_EQ(document.value("total").toDouble(), c.total);
    // In the third case the lines give 9.19 + 36.34 = 45.53; less the invoice's 2.35 and plus 6.48
    // of tax that is 49.66. The line discount of 1.01 is already inside the 36.34.
    double lines_sum = 0;
    for (const QVariant& item : document.value("items").toList()) lines_sum += item.toMap().value("line_total").toDouble();
    EXPECT_NEAR(lines_sum - document.value("discount").toDouble() + c.tax, c.total, 1e-9);
  }
}

// With the tax at 0 and one line of 100, the total is 100 less the invoice discount, so each row
// shows only the payment rule. Cash or card without a named customer counts as paid in full, while
// a named customer may owe the rest. Mixed payment that falls short, or credit that leaves
// something owing, needs a named customer.
TEST_F(SalesServiceTest, PaymentAndCreditRules) {
  set_setting("default_tax_rate", "0");
  const qint64 p = make_product("P", "صنف", 1000);
  // An empty error means the sale must be stored with the figures that follow. A credit sale
  // ignores the paid amount and keeps a payment row of 0, while a cash sale with nothing paid has
  // no payment row. Credit without a customer passes when the discount leaves nothing owing.
  struct Case {
    const char* what;
    QVariant customer;
    QString method;
    QVariant paid;
    double invoice_discount;
    QString error;
    double stored_paid;
    double remaining;
    QList<QPair<QString, double>> payments;
  } cases[] = {
      {"walk-in cash", 1, "نقد", 0, 0, "", 100, 0, {{"نقد", 100}}},
      {"no customer card", QVariant(), "شبكة", 30, 0, "", 100, 0, {{"شبكة", 100}}},
      {"walk-in as text", "1", "شبكة", 0, 0, "", 100, 0, {{"شبكة", 100}}},
      {"named part cash", named, "نقد", 40, 0, "", 40, 60, {{"نقد", 40}}},
      {"named nothing paid", named, "نقد", 0, 0, "", 0, 100, {}},
      {"named negative paid", named, "نقد", -5, 0,
       "المبلغ المدفوع: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء", 0, 0, {}},
      {"named paid above", named, "مختلط", 150, 0, "", 100, 0, {{"مختلط", 100}}},
      {"named credit", named, "آجل", 70, 0, "", 0, 100, {{"آجل", 0}}},
      {"credit fully discounted", 0, "آجل", 0, 100, "", 0, 0, {{"آجل", 0}}},
      {"credit no customer", "", "آجل", 0, 0, "اختر العميل عند وجود مبلغ آجل", 0, 0, {}},
      {"credit walk-in", "1", "آجل", 0, 0, "لا يمكن تسجيل مبلغ آجل على العميل النقدي", 0, 0, {}},
      {"mixed walk-in short", 1, "مختلط", 99.99, 0, "لا يمكن تسجيل مبلغ آجل على العميل النقدي", 0, 0, {}},
      {"mixed no customer short", QVariant(), "مختلط", 50, 0, "اختر العميل عند وجود مبلغ آجل", 0, 0, {}},
  };
  // Counts the sales that should exist so far, so each refused case can be seen to have added
  // none.
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record invoice{{"paid", c.paid}, {"payment_method", c.method}, {"discount", c.invoice_discount}};
    // An invalid variant leaves the key out altogether, which is a different input from an empty
    // text or a 0.
    if (c.customer.isValid()) invoice.insert("customer_id", c.customer);
    // user_error_of gives an empty text when nothing is refused, so one comparison serves both the
    // refused and the stored cases.
    const QString error = user_error_of([&] {
      service->complete_sale(tarnu::testing::acting_administrator(), invoice, {line(p, "صنف", 1, 100)});
    });
    EXPECT_EQ(error, c.error);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(count("sales_invoices"), stored);
      // The rest reads what the repository was handed. After a refusal that would still be the
      // sale of an earlier case.
      continue;
    }
    ++stored;
    EXPECT_DOUBLE_EQ(repo->handed.value("paid").toDouble(), c.stored_paid);
    EXPECT_DOUBLE_EQ(repo->handed.value("remaining").toDouble(), c.remaining);
    ASSERT_EQ(repo->handed_payments.size(), c.payments.size());
    for (int i = 0; i < c.payments.size(); ++i) {
      EXPECT_EQ(repo->handed_payments[i].value("method").toString(), c.payments[i].first);
      EXPECT_DOUBLE_EQ(repo->handed_payments[i].value("amount").toDouble(), c.payments[i].second);
    }
  }
  EXPECT_EQ(count("sales_invoices"), stored);
}

// One product has 2.5 in stock, the other none. Each refusal has to come before the first write,
// so the sales, the next number and the stock are compared once at the end of the refusals.
TEST_F(SalesServiceTest, LinesAreCheckedAndCappedBeforeAnythingIsWritten) {
  set_setting("default_tax_rate", "0");
  const qint64 p = make_product("P", "صنف", 2.5);
  const qint64 empty = make_product("E", "فارغ");
  const Record cash{{"customer_id", 1}};
  // The row with 2 and then 1 of the same product is checked in order: the first line takes 2 of
  // the 2.5, so the second finds 0.500 left. A bad line after a good one refuses the sale as a
  // whole.
  struct Case {
    const char* what;
    Records items;
    QString message;
  } refusals[] = {
      {"no lines", {}, "لا يمكن حفظ فاتورة بدون أصناف"},
      {"zero quantity", {line(p, "صنف", 1, 1), line(p, "صنف", 0, 1)}, "كمية الصنف يجب أن تكون أكبر من صفر"},
      {"negative price", {line(p, "صنف", 1, -1)}, "سعر الصنف لا يمكن أن يكون سالبًا"},
      {"short", {line(p, "صنف", 3, 1)}, "المخزون غير كاف للصنف صنف، المتوفر 2.500"},
      {"no stock row", {line(empty, "فارغ", 1, 1)}, "المخزون غير كاف للصنف فارغ، المتوفر 0.000"},
      {"together above", {line(p, "صنف", 2, 1), line(p, "صنف", 1, 1)}, "المخزون غير كاف للصنف صنف، المتوفر 0.500"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        user_error_of([&] { service->complete_sale(tarnu::testing::acting_administrator(), cash, c.items); }),
        c.message);
  }
  // Stock is tested before any payment rule.
  EXPECT_EQ(user_error_of([&] {
              service->complete_sale(tarnu::testing::acting_administrator(), {{"payment_method", "آجل"}},
                                     {line(p, "صنف", 3, 1)});
            }),
            "المخزون غير كاف للصنف صنف، المتوفر 2.500");
  // A line without its product is refused with a message that names the missing key.
  EXPECT_TRUE(user_error_of([&] {
                service->complete_sale(tarnu::testing::acting_administrator(), cash,
                                       {Record{{"product_name", "x"}, {"quantity", 1}}});
              }).contains("product_id"));
  EXPECT_EQ(count("sales_invoices"), 0);
  // The refused attempts used up no invoice number.
  EXPECT_EQ(service->next_invoice_no(), "INV-000001");
  EXPECT_DOUBLE_EQ(balance(p, 1), 2.5);

  // A line discount past its line, or below 0, is refused as given, never
  // cut to the line or counted as 0; a line given away whole and a free item are fine.
  set_setting("allow_negative_stock", "1");
  // The largest discount allowed is the worth of the line: 2 x 10 = 20 here, and 0.5 x 4 = 2 in
  // the next call. The message states that range.
  EXPECT_EQ(user_error_of([&] {
              service->complete_sale(tarnu::testing::acting_administrator(), cash, {line(p, "صنف", 2, 10, 50)});
            }),
            "الخصم: الرقم 50 خارج ما يقبله هذا الحقل (من 0 إلى 20)، فلم يُحفظ شيء");
  EXPECT_EQ(user_error_of([&] {
              service->complete_sale(tarnu::testing::acting_administrator(), cash, {line(p, "صنف", 0.5, 4, -3)});
            }),
            "الخصم: الرقم -3 خارج ما يقبله هذا الحقل (من 0 إلى 2)، فلم يُحفظ شيء");
  EXPECT_EQ(count("sales_invoices"), 0);
  // Three lines at the edges: 20 given away whole, 2 without discount, and a free item that is not
  // in stock. Subtotal 22 less 20 leaves a total of 2.
  service->complete_sale(tarnu::testing::acting_administrator(), cash,
                         {line(p, "صنف", 2, 10, 20), line(p, "صنف", 0.5, 4, 0), line(empty, "فارغ", 1, 0)});
  EXPECT_DOUBLE_EQ(repo->handed_items[0].value("discount").toDouble(), 20.0);
  EXPECT_DOUBLE_EQ(repo->handed_items[0].value("line_total").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(repo->handed_items[1].value("discount").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("subtotal").toDouble(), 22.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("discount").toDouble(), 20.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("total").toDouble(), 2.0);
  // The allow_negative_stock setting decides this flag. With it on, the item without stock goes
  // down to -1.
  EXPECT_FALSE(repo->handed.value("enforce_stock").toBool());
  EXPECT_DOUBLE_EQ(balance(empty, 1), -1.0);
}

// Calls the tax computation directly. The lines carry only a product and a total, so the exemption
// has to be looked up in the products table.
TEST_F(SalesServiceTest, TaxFollowsTheRateSettingAndExemptions) {
  const qint64 a = make_product("A", "أ");
  const qint64 b = make_product("B", "ب");
  sql_exec("UPDATE products SET is_tax_exempt = 1 WHERE id = ?", {b});
  const Records both{{{"product_id", a}, {"line_total", 100.0}}, {{"product_id", b}, {"line_total", 50.0}}};
  const Records exempt_only{{{"product_id", b}, {"line_total", 50.0}}};
  // At 15 % with 30 off, the taxed 100 of 150 bears 20 of the discount and 80 is taxed: 12. A
  // discount above the total brings the tax to 0, not below. A rate that is empty, not a number or
  // negative counts as 0. A discount of -7 leaves the base at 100, so 10 % is 10.
  struct Case {
    const char* rate;
    Records items;
    double discount;
    double tax;
  } cases[] = {
      {"15", both, 30, 12.0},  {"15", exempt_only, 0, 0.0}, {"15", both, 500, 0.0},
      {"", both, 0, 0.0},      {"abc", both, 0, 0.0},       {"-5", both, 0, 0.0},
      {"10", both, -7, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + std::to_string(c.discount));
    // The rate is read from the setting at each call, so the same service can be used for all the
    // rows.
    set_setting("default_tax_rate", c.rate);
    EXPECT_DOUBLE_EQ(service->_compute_tax(c.items, c.discount), c.tax);
  }
}

// One part-paid sale with redeemed points, followed into each place it writes to and then undone
// by a cancellation. 3 x 20 less 2 for the points is 58, the VAT 8.7, the total 66.7. Of that 30
// is paid in cash and 36.7 stays owing.
TEST_F(SalesServiceTest, CompletedSaleReachesStockLedgerPointsJournalAndTheDrawer) {
  const qint64 p = make_product("P", "عطر", 10, 1, 12);
  // The customer needs points before the sale can redeem 200 of them.
  CustomerRepository().add_points_transaction(named, 500, "manual_add");
  // Opened before the sale, so that the cash finds a drawer. The opening 100 shows in the expected
  // amounts later on.
  const qint64 session = cashier->open_session(cashier_user, 100).value("id").toLongLong();

  const Record result = service->complete_sale(tarnu::testing::acting_administrator(),
                                               {{"customer_id", named},
                                                {"payment_method", "نقد"},
                                                {"paid", 30},
                                                {"redeemed_points", 200},
                                                {"points_discount", 2},
                                                {"created_by_user_id", cashier_user}},
                                               {line(p, "عطر", 3, 20)});
  const qint64 id = result.value("id").toLongLong();
  EXPECT_DOUBLE_EQ(repo->handed.value("discount").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("tax").toDouble(), 8.7);
  EXPECT_DOUBLE_EQ(repo->handed.value("total").toDouble(), 66.7);
  EXPECT_DOUBLE_EQ(repo->handed.value("remaining").toDouble(), 36.7);
  // The drawer took the cash with the sale itself.
  EXPECT_TRUE(result.value("cash_recorded").toBool());
  // Exactly one movement, so the cash is not counted twice.
  EXPECT_EQ(count("cash_drawer_movements WHERE movement_type = 'sale' AND reference_id = " + QString::number(id)), 1);

  EXPECT_DOUBLE_EQ(balance(p, 1), 7.0);
  // The customer's account is charged what remains, not the total.
  EXPECT_DOUBLE_EQ(sql_value("SELECT debit FROM customer_transactions WHERE reference_type = 'sales_invoice' "
                             "AND reference_id = ?", {id}).toDouble(),
                   36.7);
  // 500 - 200 redeemed + 66 earned on the total.
  EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {named}).toLongLong(), 366);
  // The debits of 30 cash and 36.7 receivable equal the credits of 58 sales and 8.7 VAT. The cost
  // of 3 x 12 = 36 is a pair of its own.
  const Records lines = journal("sales_invoice", id);
  EXPECT_DOUBLE_EQ(side(lines, "1101", "debit"), 30.0);
  EXPECT_DOUBLE_EQ(side(lines, "1201", "debit"), 36.7);
  EXPECT_DOUBLE_EQ(side(lines, "4101", "credit"), 58.0);
  EXPECT_DOUBLE_EQ(side(lines, "5101", "debit"), 36.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session}).toDouble(), 130.0);

  // Cancelling takes everything back; the cash leaves through the
  // canceller's open shift and the sale's movement stays in its own.
  EXPECT_THROW(service->cancel_sale_invoice(id, 0), PermissionDeniedError);
  // The seller's role lacks the right to cancel. The calls after it use the administrator, so they
  // get past that check and show the next refusals: no invoice chosen, then no open shift.
  EXPECT_EQ(user_error_of([&] { service->cancel_sale_invoice(id, cashier_user); }),
            "ليست لديك صلاحية هذا الإجراء: إلغاء فواتير المبيعات");
  EXPECT_EQ(user_error_of([&] { service->cancel_sale_invoice(0, admin.value("id").toLongLong()); }), "اختر فاتورة أولاً");
  EXPECT_EQ(user_error_of([&] { service->cancel_sale_invoice(id, admin.value("id").toLongLong()); }), "لا توجد وردية مفتوحة");
  // None of the four refused attempts changed the sale.
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(), "completed");
  // The administrator opens a shift with 50, from which the cash will be paid back.
  const qint64 admin_session = cashier->open_session(admin.value("id").toLongLong(), 50).value("id").toLongLong();
  service->cancel_sale_invoice(id, admin.value("id").toLongLong());
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(), "cancelled");
  EXPECT_DOUBLE_EQ(balance(p, 1), 10.0);
  EXPECT_EQ(count("cash_drawer_movements WHERE movement_type = 'sale' AND session_id = " + QString::number(session)), 1);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session}).toDouble(), 130.0);
  // Only the 30 taken in cash leaves the drawer; the 36.7 was never in it. The administrator's
  // shift goes from 50 to 20.
  EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'cash_out' "
                             "AND session_id = ? AND reference_type = 'sales_invoice' AND reference_id = ?",
                             {admin_session, id})
                       .toDouble(),
                   30.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {admin_session}).toDouble(),
                   20.0);
  // Once the sale is cancelled no journal entry refers to it any more.
  EXPECT_TRUE(journal("sales_invoice", id).isEmpty());
  // The name is joined from the users table through the id given to the cancellation.
  EXPECT_EQ(sql_value("SELECT u.full_name FROM audit_logs a JOIN users u ON u.id = a.user_id "
                      "WHERE a.action = 'cancel' AND a.entity_id = ?", {id}).toString(),
            "المدير");
  // Cancelling a cancelled sale again is not an error, and the id may come as text.
  EXPECT_NO_THROW(service->cancel_sale_invoice(QString::number(id), admin.value("id").toLongLong()));
}

TEST_F(SalesServiceTest, CancellationAndItsDrawerMovementStandOrFallTogether) {
  const qint64 p = make_product("P", "صنف", 10);
  // Two shifts are open, the seller's and the administrator's, so the test can tell whose drawer
  // pays.
  const qint64 seller_shift = cashier->open_session(cashier_user, 100).value("id").toLongLong();
  const qint64 boss_shift = cashier->open_session(admin.value("id").toLongLong(), 0).value("id").toLongLong();
  // No seller is named on this sale; its cash is put into the seller's drawer by the separate call
  // below.
  const Record sale = service->complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}},
                                             {line(p, "صنف", 2, 10)});
  const qint64 id = sale.value("id").toLongLong();
  // The drawer is told 20 although the sale with VAT comes to 23. The later balance of -20 shows
  // that the refund follows the recorded movement and not the invoice total.
  ASSERT_TRUE(CashierServiceInternals::record_sale_payment(*cashier, cashier_user, id, sale.value("invoice_no").toString(), 20, "نقد"));

  // The cash cannot be paid out: the cancellation must not stand without it
  // (a cancelled sale whose cash the drawer still expects).
  sql_exec("CREATE TRIGGER keep_cash BEFORE INSERT ON cash_drawer_movements WHEN NEW.movement_type = 'cash_out' "
           "BEGIN SELECT RAISE(ABORT, 'no cash out'); END");
  // The trigger lets the cancellation run until it writes the cash_out and then aborts it. The
  // error comes from the database and is no user message, so any exception is accepted.
  EXPECT_ANY_THROW(service->cancel_sale_invoice(id, admin.value("id").toLongLong()));
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(), "completed");
  // 10 less the 2 sold. Stock given back before the failed movement has to be rolled back with the
  // rest, and so do the journal lines.
  EXPECT_DOUBLE_EQ(balance(p, 1), 8.0);
  EXPECT_EQ(journal("sales_invoice", id).size(), 3);

  // With the trigger gone the same call succeeds, so the failed attempt left nothing that stands
  // in its way.
  sql_exec("DROP TRIGGER keep_cash");
  service->cancel_sale_invoice(id, admin.value("id").toLongLong());
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(), "cancelled");
  // The seller's shift is as it was; the cash left the canceller's drawer.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {seller_shift}).toDouble(),
                   120.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {boss_shift}).toDouble(),
                   -20.0);
  EXPECT_EQ(count("cash_drawer_movements WHERE reference_type = 'sales_invoice' AND movement_type = 'sale'"), 1);
}

// Whatever shift the sale's cash went to, open or closed, it stays there;
// the refund is a movement of the canceller's open shift, and without one a
// cash sale is not cancelled. Sales without cash need no shift.
TEST_F(SalesServiceTest, CancellationPaysTheCashOutOfTheCancellersOpenShift) {
  set_setting("default_tax_rate", "0");
  const qint64 p = make_product("P", "صنف", 100);
  const qint64 boss = admin.value("id").toLongLong();
  // Two switches, whether the seller's shift is already closed and whether the canceller has one,
  // combined with cash; the card row shows that no shift is needed when no cash moved.
  struct Case {
    const char* what;
    QString method;
    bool seller_shift_closed;
    bool canceller_shift;
    QString error;
  } cases[] = {
      {"cash, seller's shift open", PAYMENT_CASH, false, true, ""},
      {"cash, seller's shift closed", PAYMENT_CASH, true, true, ""},
      {"cash, canceller without shift", PAYMENT_CASH, false, false, "لا توجد وردية مفتوحة"},
      {"cash, closed shift, canceller without shift", PAYMENT_CASH, true, false, "لا توجد وردية مفتوحة"},
      {"card needs no shift", PAYMENT_CARD, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a seller's shift of its own, opened before the sale so that the cash of 12.5
    // is recorded in it.
    const qint64 shift = cashier->open_session(cashier_user, 10).value("id").toLongLong();
    const qint64 id =
        service
            ->complete_sale(tarnu::testing::acting_administrator(),
                            {{"payment_method", c.method}, {"created_by_user_id", cashier_user}},
                            {line(p, "صنف", 1, 12.5)})
            .value("id")
            .toLongLong();
    // Closed with 10 + 12.5, which is what the drawer holds.
    if (c.seller_shift_closed) cashier->close_session(cashier_user, 22.5);
    // Read once before and once after the cancellation. Comparing whole rows also catches a
    // changed amount or an extra movement.
    const auto seller_rows = [&] {
      return sql_rows("SELECT id, movement_type, amount FROM cash_drawer_movements WHERE session_id = ? ORDER BY id",
                      {shift});
    };
    const Records seller_before = seller_rows();
    const double seller_expected =
        sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble();
    // Empty when the canceller has no shift, which also tells the end of the loop whether there is
    // one to close.
    std::optional<qint64> boss_shift;
    if (c.canceller_shift) boss_shift = cashier->open_session(boss, 0).value("id").toLongLong();

    EXPECT_EQ(user_error_of([&] { service->cancel_sale_invoice(id, admin.value("id").toLongLong()); }), c.error);
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(),
              c.error.isEmpty() ? "cancelled" : "completed");
    // Holds for all the cases, cancelled or refused: the cancellation does not touch the seller's
    // shift.
    EXPECT_EQ(seller_rows(), seller_before);
    EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(),
                     seller_expected);
    // SUM over no rows is NULL, which COALESCE turns into 0. The filter on the sale keeps refunds
    // of earlier cases out.
    const double paid_out = sql_value("SELECT COALESCE(SUM(amount), 0) FROM cash_drawer_movements "
                                      "WHERE movement_type = 'cash_out' AND reference_id = ?",
                                      {id})
                                .toDouble();
    EXPECT_DOUBLE_EQ(paid_out, c.error.isEmpty() && c.method == PAYMENT_CASH ? 12.5 : 0.0);
    // What this case opened is closed again. A shift of the canceller left open would break the
    // rows that expect there to be none.
    if (boss_shift) cashier->close_session(boss, 0);
    if (!c.seller_shift_closed) cashier->close_session(cashier_user, 0);
  }
}

// The tax authority holds a reported, cleared or pending sale: only a return
// (with its credit note) takes it off the books. A refused one and a sale
// never sent cancel as before.
TEST_F(SalesServiceTest, ASaleSentToTheTaxAuthorityIsNotCancelled) {
  set_setting("default_tax_rate", "0");
  const qint64 p = make_product("P", "صنف", 100);
  // The status of the sale's submission and whether it blocks the cancellation. An empty status
  // stands for a sale without any submission.
  struct Case {
    const char* status;
    bool refused;
  } cases[] = {{"REPORTED", true}, {"CLEARED", true}, {"WARNING", true}, {"PENDING", true}, {"FAILED", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Paid by card, so no shift is needed and only the submission can stop the cancellation.
    const qint64 id = service
                          ->complete_sale(tarnu::testing::acting_administrator(),
                                          {{"payment_method", PAYMENT_CARD}}, {line(p, "صنف", 1, 10)})
                          .value("id")
                          .toLongLong();
    if (QString(c.status) != "") {
      // The sale's id also fills the icv column, so each case writes a different value there.
      sql_exec("INSERT INTO einvoicing_submissions (company_id, environment, document_kind, document_id, document_no, "
               "uuid, icv, invoice_hash, status) VALUES ('c', 'sandbox', 'sales_invoice', ?, 'x', 'u', ?, 'h', ?)",
               {id, id, c.status});
    }
    const QString error = user_error_of([&] { service->cancel_sale_invoice(id, admin.value("id").toLongLong()); });
    EXPECT_EQ(error, c.refused ? SENT_INVOICE_CANCEL_MESSAGE : QString());
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {id}).toString(),
              c.refused ? "completed" : "cancelled");
    // A cancelled sale has lost its journal entry and its stock movement, a refused one still has
    // both.
    EXPECT_EQ(journal("sales_invoice", id).isEmpty(), !c.refused);
    EXPECT_EQ(count("stock_movements WHERE reference_type = 'sales_invoice' AND reference_id = " + QString::number(id)),
              c.refused ? 1 : 0);
  }
}

// Points a return takes back were earned and are gone, not used: the
// loyalty summaries count them off what was earned, and only what the
// customer spent as used.
TEST_F(SalesServiceTest, PointsTakenBackByReturnsAreNotCountedAsUsed) {
  // Without VAT the first sale is 20 + 37.5 = 57.5, which earns 57 points.
  set_setting("default_tax_rate", "0");
  // Two products, so that each step can return one line of the sale and leave the other.
  const qint64 p = make_product("P", "صنف", 100);
  const qint64 q = make_product("Q", "صنف", 100);
  CustomerRepository customers;
  customers.add_points_transaction(named, 500, "manual_add");
  // Sold on credit, so no shift or cash comes into the returns that follow.
  const Record sale = service->complete_sale(tarnu::testing::acting_administrator(),
                                             {{"customer_id", named}, {"payment_method", PAYMENT_CREDIT}},
                                             {line(p, "صنف", 1, 20), line(q, "صنف", 1, 37.5)});
  service->complete_sale(tarnu::testing::acting_administrator(),
                         {{"customer_id", named}, {"payment_method", PAYMENT_CREDIT}, {"redeemed_points", 200}},
                         {line(p, "صنف", 1, 10)});
  const auto give_back = [&](qint64 product) {
    service->create_sales_return(tarnu::testing::acting_administrator(), {{"invoice_id", sale.value("id")}},
                                 {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}}});
  };
  // Picks the named customer's row out of the list. If it is missing, an empty record comes back,
  // whose figures read as 0 and fail the checks.
  const auto summary = [&] {
    for (const Record& row : customers.loyalty_summary(QString()))
      if (row.value("id").toLongLong() == named) return row;
    return Record{};
  };
  // 500 + 57 earned; the second sale spent 200 and earned what was left of its 10 riyal.
  const qint64 second = sql_value("SELECT points FROM customer_points_transactions WHERE transaction_type = 'earn' "
                                  "ORDER BY id DESC LIMIT 1")
                            .toLongLong();
  // The steps build on each other and have to run in this order. The first only checks the start.
  // Returning 20 takes back 20 points, and returning the other 37.5 takes back the 37 still left
  // of the 57.
  const struct {
    const char* step;
    std::function<void()> run;
    qint64 earned;
  } steps[] = {
      {"sold", [] {}, 557 + second},
      {"20 of it returned", [&] { give_back(p); }, 537 + second},
      {"the rest returned", [&] { give_back(q); }, 500 + second},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.run();
    const Record row = summary();
    EXPECT_EQ(row.value("earned_points").toLongLong(), step.earned);
    // Stays at the 200 that the second sale spent, however many points the returns take back. The
    // balance must equal earned less used in the same row.
    EXPECT_EQ(row.value("used_points").toLongLong(), 200);
    EXPECT_EQ(row.value("loyalty_points_balance").toLongLong(), step.earned - 200);
    EXPECT_EQ(customers.loyalty_totals(QString()).value("used_points").toLongLong(), 200);
  }
}

// A cancelled sale keeps its points rows and adds their reversal; every
// summary and the invoice then count its points as neither earned nor used,
// and the points log names the cancellation.
TEST_F(SalesServiceTest, ACancelledSalesPointsCountAsNothingEverywhere) {
  set_setting("default_tax_rate", "0");
  const qint64 p = make_product("P", "صنف", 100);
  CustomerRepository customers;
  customers.add_points_transaction(named, 500, "manual_add");
  // A second sale that is not cancelled; its points have to come through untouched.
  const Record kept = service->complete_sale(tarnu::testing::acting_administrator(),
                                             {{"customer_id", named}, {"payment_method", PAYMENT_CREDIT}},
                                             {line(p, "صنف", 1, 40)});
  const Record sale = service->complete_sale(
      tarnu::testing::acting_administrator(),
      {{"customer_id", named}, {"payment_method", PAYMENT_CREDIT}, {"redeemed_points", 200}},
      {line(p, "صنف", 1, 100)});
  const qint64 id = sale.value("id").toLongLong();
  const Record before = service->get_invoice(id);
  ASSERT_EQ(before.value("points_redeemed").toLongLong(), 200);
  const qint64 earned_by_sale = before.value("points_earned").toLongLong();
  // If the sale had earned nothing, finding 0 after the cancellation would prove nothing.
  ASSERT_GT(earned_by_sale, 0);
  const qint64 earned_by_kept = service->get_invoice(kept.value("id").toLongLong()).value("points_earned").toLongLong();
  // Counted just before the cancellation, to show that the old rows stay and one is added.
  const int rows = count("customer_points_transactions");

  // A credit sale, so the administrator can cancel it without an open shift.
  service->cancel_sale_invoice(id, admin.value("id").toLongLong());
  // One row reverses both the points earned and the points redeemed.
  EXPECT_EQ(count("customer_points_transactions"), rows + 1);  // history appended
  const Record after = service->get_invoice(id);
  EXPECT_EQ(after.value("points_earned").toLongLong(), 0);
  EXPECT_EQ(after.value("points_redeemed").toLongLong(), 0);
  EXPECT_EQ(service->get_invoice(kept.value("id").toLongLong()).value("points_earned").toLongLong(), earned_by_kept);

  Record summary;
  for (const Record& row : customers.loyalty_summary(QString()))
    if (row.value("id").toLongLong() == named) summary = row;
  // The manual 500 and the points of the kept sale. The cancelled sale adds nothing to earned or
  // used.
  EXPECT_EQ(summary.value("earned_points").toLongLong(), 500 + earned_by_kept);
  EXPECT_EQ(summary.value("used_points").toLongLong(), 0);
  EXPECT_EQ(summary.value("loyalty_points_balance").toLongLong(), 500 + earned_by_kept);
  EXPECT_EQ(customers.loyalty_totals(QString()).value("used_points").toLongLong(), 0);

  // Empty texts mean no filter. The newest row comes first, which is why the cancellation is read
  // from the front.
  const Records log = customers.list_points_transactions(QString(), QString(), QString());
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.first().value("transaction_type").toString(), "cancel");
  // The net of both directions: the 200 redeemed come back and the earned points go. If the sale
  // earned 98, the row would hold 102.
  EXPECT_EQ(log.first().value("points").toLongLong(), 200 - earned_by_sale);
  EXPECT_EQ(log.first().value("notes").toString(), "إلغاء الفاتورة " + sale.value("invoice_no").toString());
  EXPECT_EQ(log.first().value("reference_id").toLongLong(), id);
  // With a type given, only the manual addition at the start is listed.
  EXPECT_EQ(customers.list_points_transactions(QString(), "manual_add", QString()).size(), 1);
}

// Points are worth nothing at first, then 0.01 each. The customer has enough points in both sales,
// so only the setting makes the difference.
TEST_F(SalesServiceTest, PointsWithoutMoneyValueAreNotRedeemed) {
  const qint64 p = make_product("P", "صنف", 10);
  CustomerRepository().add_points_transaction(named, 500, "manual_add");
  set_setting("default_tax_rate", "0");
  // At a value of 0 the 300 points asked for would be spent for no discount, so they are not taken
  // at all, and the 7 sent by the caller is dropped with them.
  set_setting("loyalty_point_value", "0");
  service->complete_sale(tarnu::testing::acting_administrator(),
                         {{"customer_id", named}, {"redeemed_points", 300}, {"points_discount", 7}},
                         {line(p, "صنف", 1, 50)});
  EXPECT_EQ(repo->handed.value("redeemed_points").toLongLong(), 0);
  EXPECT_DOUBLE_EQ(repo->handed.value("points_discount").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("total").toDouble(), 50.0);
  // No redemption was written either, so the customer's points are still there for the next sale.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE transaction_type = 'redeem'").toInt(), 0);

  // With a value, the discount is what the points taken are worth; the
  // screen's figure plays no part.
  set_setting("loyalty_point_value", "0.01");
  // The points come as text and the discount as -4. The service reads 300 points and works out 300
  // x 0.01 = 3 by itself.
  service->complete_sale(tarnu::testing::acting_administrator(),
                         {{"customer_id", named}, {"redeemed_points", "300"}, {"points_discount", -4}},
                         {line(p, "صنف", 1, 50)});
  EXPECT_EQ(repo->handed.value("redeemed_points").toLongLong(), 300);
  EXPECT_DOUBLE_EQ(repo->handed.value("points_discount").toDouble(), 3.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("discount").toDouble(), 3.0);
}

// The stored header has one discount of 30 that joins 10 + 5 on the lines and 15 on the invoice.
// The document states only the 15, because its line totals of 90 and 25 are already net; with 30
// the line discounts would be deducted twice.
TEST_F(SalesServiceTest, EInvoiceStatesLineDiscountsOnceOnly) {
  const qint64 p = make_product("P", "صنف", 10);
  auto fake = install_einvoicing();
  fake->answer.success = true;
  // Lines 2 x 50 less 10 and 1 x 30 less 5, then 15 off the invoice.
  service->complete_sale(tarnu::testing::acting_administrator(), {{"discount", 15}},
                         {line(p, "صنف", 2, 50, 10), line(p, "صنف", 1, 30, 5)});
  ASSERT_EQ(fake->documents.size(), 1);
  const EInvoiceDocument& doc = fake->documents[0];
  EXPECT_DOUBLE_EQ(repo->handed.value("discount").toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(doc.value("discount").toDouble(), 15.0);
  double lines = 0;
  for (const QVariant& item : doc.value("items").toList()) lines += item.toMap().value("line_total").toDouble();
  EXPECT_DOUBLE_EQ(lines, 115.0);
}

TEST_F(SalesServiceTest, EInvoicingOutcomeIsReportedButNeverUndoesTheSale) {
  const qint64 p = make_product("P", "صنف", 10);
  // Off by default: exactly the stored reference comes back.
  EXPECT_FALSE(get_einvoicing_service().is_enabled());
  // While it is off, sending answers SKIPPED even for an empty document.
  EXPECT_EQ(get_einvoicing_service().send_invoice({}).status, "SKIPPED");
  EXPECT_EQ(service
                ->complete_sale(tarnu::testing::acting_administrator(), {{"customer_id", 1}},
                                {line(p, "صنف", 1, 10)})
                .keys(),
            (QStringList{"id", "invoice_no"}));

  // From here on e-invoicing is on and its answer is a refusal.
  auto fake = install_einvoicing();
  fake->answer.success = false;
  fake->answer.status = "FAILED";
  fake->answer.message = "رفضت الهيئة الفاتورة";
  const Record failed =
      service->complete_sale(tarnu::testing::acting_administrator(),
                             {{"customer_id", named}, {"payment_method", "آجل"}}, {line(p, "صنف", 2, 10)});
  // Status and message pass unchanged into the result of the sale, so the caller learns of the
  // refusal although the sale was stored.
  EXPECT_EQ(failed.value("einvoicing_status").toString(), "FAILED");
  EXPECT_EQ(failed.value("einvoicing_message").toString(), "رفضت الهيئة الفاتورة");
  ASSERT_EQ(fake->documents.size(), 1);
  const EInvoiceDocument& doc = fake->documents[0];
  // The document carries the id and number of the stored sale, which shows that it is built after
  // storing.
  EXPECT_EQ(doc.value("id"), failed.value("id"));
  EXPECT_EQ(doc.value("invoice_no").toString(), failed.value("invoice_no").toString());
  // Present but null. A return has it the other way round, with return_no filled and invoice_no
  // null.
  EXPECT_TRUE(doc.contains("return_no"));
  EXPECT_TRUE(doc.value("return_no").isNull());
  EXPECT_EQ(doc.value("document_kind").toString(), "sales_invoice");
  // The sale gave only a customer id; the name and the tax number are read from the customer's
  // record.
  EXPECT_EQ(doc.value("customer_name").toString(), "خالد التاجر");
  EXPECT_EQ(doc.value("customer_tax_number").toString(), "300000000000003");
  EXPECT_FALSE(doc.value("invoice_date").toString().isEmpty());
  // The header's own fields travel along in the document, this internal flag included.
  EXPECT_TRUE(doc.contains("enforce_stock"));
  EXPECT_EQ(doc.value("items").toList().size(), 1);
  // The refusal does not touch the sale.
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {failed.value("id")}).toString(), "completed");

  // A walk-in sale reads no buyer; a facade that throws leaves no trace but the log.
  fake->throws = true;
  const Record thrown =
      service->complete_sale(tarnu::testing::acting_administrator(), {}, {line(p, "صنف", 1, 10)});
  // An exception leaves no e-invoicing keys in the result, unlike a refusal, which is reported.
  EXPECT_EQ(thrown.keys(), (QStringList{"id", "invoice_no"}));
  EXPECT_EQ(fake->documents.last().value("customer_name").toString(), "");
  EXPECT_EQ(fake->documents.last().value("customer_tax_number").toString(), "");
  // The three sales took 1 + 2 + 1 from the stock of 10, so the one whose sending threw is stored
  // and counted like the others.
  EXPECT_EQ(count("sales_invoices"), 3);
  EXPECT_DOUBLE_EQ(balance(p, 1), 6.0);

  // A buyer id that is not a whole number stops the document before it is
  // sent: the stored sale is kept unfinished, with the reason, for the resend.
  fake->throws = false;
  // Emptied so that the next check speaks only of the call below.
  fake->documents.clear();
  // Made by hand; no sale with this id is stored. Only the handling of the bad customer id is
  // under test.
  Record result{{"id", 99}, {"invoice_no", "X"}};
  // Called directly, because the text abc has to reach the step that looks up the buyer.
  service->_submit_einvoice(result, {{"customer_id", "abc"}}, {}, "sales_invoice", {});
  EXPECT_TRUE(fake->documents.isEmpty());
  ASSERT_EQ(fake->kept.size(), 1);
  // What is kept still identifies the sale, is marked as unfinished, and has its reason repeated
  // in the result's message.
  EXPECT_EQ(fake->kept[0].first.value("id"), 99);
  EXPECT_EQ(fake->kept[0].first.value("invoice_no"), "X");
  EXPECT_EQ(fake->kept[0].first.value(UNFINISHED_DOCUMENT_KEY), true);
  EXPECT_EQ(result.value("einvoicing_status"), "NOT_SENT");
  EXPECT_EQ(result.value("einvoicing_message"), fake->kept[0].second);
  EXPECT_FALSE(fake->kept[0].second.isEmpty());
}

// The sale is 5 x 10 on credit, 57.5 with VAT, with nothing paid. Refused returns come first and
// must leave no trace; then one return against the sale and one without a sale are stored.
TEST_F(SalesServiceTest, ReturnsAreTotalledCheckedStoredAndHandedOn) {
  const qint64 p = make_product("P", "صنف", 10, 1, 4);
  auto fake = install_einvoicing();
  fake->answer.success = true;
  fake->answer.status = "PENDING";
  fake->answer.message = "سترسل لاحقًا";
  const Record sale =
      service->complete_sale(tarnu::testing::acting_administrator(),
                             {{"customer_id", named}, {"payment_method", "آجل"}}, {line(p, "صنف", 5, 10)});
  // Drops the sale's own document, so what is found later belongs to the returns.
  fake->documents.clear();

  // A header, its lines and the refusal they must bring. In the second row the second line has no
  // quantity, which is treated as 0 and refuses the whole return, the good first line included.
  struct Refusal {
    Record header;
    Records items;
    QString message;
    // Rows that say false are sent without an invoice id, so there is no sale to take the customer
    // from.
    bool against_sale = true;
  } refusals[] = {
      {{}, {}, "لا يمكن حفظ مرتجع بدون أصناف"},
      {{}, {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}}, {{"product_id", p}, {"product_name", "صنف"}}},
       "كمية المرتجع يجب أن تكون أكبر من صفر"},
      {{}, {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", -1}}},
       "سعر الصنف لا يمكن أن يكون سالبًا"},
      // One of five at 10 with its 15% VAT is worth 11.5.
      {{{"refund_amount", 11.51}},
       {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 10}}},
       "المبلغ المسترد (11.51) لا يمكن أن يتجاوز إجمالي المرتجع (11.50)"},
      // Without a sale, what is not refunded goes to receivables: it needs a
      // customer to owe it to (against a sale it is the sale's customer).
      {{{"refund_amount", 4}}, {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 10}}},
       "اختر العميل عند وجود مبلغ آجل", false},
      {{{"customer_id", 0}, {"refund_amount", 0}},
       {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 10}}},
       "اختر العميل عند وجود مبلغ آجل", false},
  };
  for (const Refusal& r : refusals) {
    Record header = r.header;
    if (r.against_sale) header.insert("invoice_id", sale.value("id"));
    EXPECT_EQ(user_error_of([&] {
                service->create_sales_return(tarnu::testing::acting_administrator(), header, r.items);
              }),
              r.message);
  }
  // Nothing was stored or sent for any of the refused rows.
  EXPECT_EQ(count("sales_returns"), 0);
  EXPECT_TRUE(fake->documents.isEmpty());

  // Two lines, one with its own total: against a sale the figures are the
  // sale's (its VAT share, nothing paid), whatever the caller sent.
  const Records returned{{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 2}, {"unit_price", 10.0}},
                         {{"product_id", p},
                          {"product_name", "صنف"},
                          {"quantity", 1},
                          {"unit_price", 5.0},
                          {"line_total", 4.5}}};
  // A refund below 0 is refused, not read as 0.
  EXPECT_EQ(user_error_of([&] {
              service->create_sales_return(tarnu::testing::acting_administrator(),
                                           {{"invoice_id", sale.value("id")}, {"refund_amount", -1}}, returned);
            }),
            "المبلغ المسترد: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  EXPECT_EQ(count("sales_returns"), 0);
  // The tax of -3, the price of 5 and the line total of 4.5 have no effect. Two lines of one
  // product make 3 pieces at the sale's price of 10: 30, with 4.5 VAT.
  const Record ret = service->create_sales_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", sale.value("id")}, {"customer_id", named}, {"tax", -3}},
      returned);
  // The first number in the series, so the refused returns used up none.
  EXPECT_EQ(ret.value("return_no").toString(), "SRET-000001");
  EXPECT_EQ(ret.value("einvoicing_status").toString(), "PENDING");
  EXPECT_EQ(ret.value("einvoicing_message").toString(), "سترسل لاحقًا");
  EXPECT_DOUBLE_EQ(repo->handed.value("subtotal").toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("tax").toDouble(), 4.5);
  EXPECT_DOUBLE_EQ(repo->handed.value("total").toDouble(), 34.5);
  EXPECT_DOUBLE_EQ(repo->handed.value("refund_amount").toDouble(), 0.0);
  // The header named no warehouse; the service filled it in.
  EXPECT_EQ(repo->handed.value("warehouse_id").toLongLong(), 1);
  // 10 less 5 sold plus 3 returned.
  EXPECT_DOUBLE_EQ(balance(p, 1), 8.0);
  // Nothing was paid: the whole return is credited to the customer's account.
  EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(credit) FROM customer_transactions WHERE customer_id = ?", {named}).toDouble(),
                   34.5);

  ASSERT_EQ(fake->documents.size(), 1);
  const EInvoiceDocument& doc = fake->documents[0];
  // Null, as the number of the sale goes into original_invoice_no instead.
  EXPECT_TRUE(doc.value("invoice_no").isNull());
  EXPECT_EQ(doc.value("return_no").toString(), "SRET-000001");
  EXPECT_EQ(doc.value("document_kind").toString(), "sales_return");
  // The refund goes back the sale's way: a credit sale's, to the account.
  EXPECT_EQ(doc.value("payment_method").toString(), "آجل");
  EXPECT_EQ(doc.value("original_invoice_no").toString(), sale.value("invoice_no").toString());
  // The reason used when the return has no notes; the return below has some, and they take its
  // place.
  EXPECT_EQ(doc.value("reason").toString(), "إرجاع أصناف");
  EXPECT_FALSE(doc.value("return_date").toString().isEmpty());

  // No invoice id: no look-up; notes become the reason; a refund equal to the total passes.
  fake->documents.clear();
  // A refund of the full 10 leaves nothing owing, so this return needs no customer although it has
  // no sale either.
  const Record loose_return = service->create_sales_return(
      tarnu::testing::acting_administrator(), {{"notes", "تالف"}, {"refund_amount", 10}},
      {{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 10}}});
  EXPECT_FALSE(loose_return.value("return_no").toString().isEmpty());
  EXPECT_EQ(fake->documents[0].value("original_invoice_no").toString(), "");
  EXPECT_EQ(fake->documents[0].value("reason").toString(), "تالف");

  // The items are keyed by product id as text. The 3 are the 2 + 1 returned against this sale; the
  // return without a sale is not counted.
  EXPECT_DOUBLE_EQ(service->get_returns_for_invoice(sale.value("id").toLongLong())
                       .value("items").toMap().value(QString::number(p)).toMap().value("quantity").toDouble(),
                   3.0);
  // Two returns are stored, so the next number is the third.
  EXPECT_EQ(service->next_return_no(), "SRET-000003");
  // The goods of a sale with returns have partly come back already, so cancelling it is refused.
  EXPECT_EQ(user_error_of([&] { service->cancel_sale_invoice(sale.value("id"), admin.value("id").toLongLong()); }),
            "لا يمكن إلغاء فاتورة لها مرتجعات. ألغِ/راجع المرتجع أولاً");
}

TEST_F(SalesServiceTest, HeldSalesKeepTheCartAsItIs) {
  const qint64 p = make_product("P", "صنف");  // no stock: a cart may still be parked
  EXPECT_EQ(user_error_of([&] { service->hold_sale(tarnu::testing::acting_administrator(), {}, {}); }),
            "لا يمكن تعليق فاتورة بدون أصناف");
  // Stock is not asked for, but the rule for quantities holds for a parked cart as well.
  EXPECT_EQ(user_error_of([&] {
              service->hold_sale(tarnu::testing::acting_administrator(), {}, {line(p, "صنف", -1, 5)});
            }),
            "كمية الصنف يجب أن تكون أكبر من صفر");

  // Looking at the next number does not use it up: the cart stored next gets the same one.
  const QString preview = service->next_hold_no();
  // Unlike a completed sale, the cart's subtotal is already net of line discounts: 2 x 5 - 1 = 9.
  // With the caller's discount of 2 and tax of 1.5 the total is 8.5.
  const Record ref = service->hold_sale(
      tarnu::testing::acting_administrator(),
      {{"discount", 2.0}, {"tax", 1.5}, {"paid", 20}, {"customer_id", named}, {"redeemed_points", 5}},
      {line(p, "صنف", 2, 5.0, 1.0)});
  EXPECT_EQ(ref.value("hold_no").toString(), preview);
  const Record& h = repo->handed;
  EXPECT_EQ(h.size(), 12);
  EXPECT_DOUBLE_EQ(h.value("subtotal").toDouble(), 9.0);
  EXPECT_DOUBLE_EQ(h.value("discount").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(h.value("total").toDouble(), 8.5);
  EXPECT_DOUBLE_EQ(h.value("paid").toDouble(), 20.0);
  // 8.5 - 20. The amount paid is neither capped at the total nor is the remainder held at 0, since
  // a parked cart is not yet a sale.
  EXPECT_DOUBLE_EQ(h.value("remaining").toDouble(), -11.5);
  // Neither the method nor the warehouse was given; both are filled with defaults.
  EXPECT_EQ(h.value("payment_method").toString(), "نقد");
  EXPECT_EQ(h.value("warehouse_id").toLongLong(), 1);

  EXPECT_EQ(user_error_of([&] {
              service->hold_sale(tarnu::testing::acting_administrator(), {{"tax", -1}}, {line(p, "صنف", 1, 5.0)});
            }),
            "الضريبة: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  // A discount larger than the cart stops the total at 0 and not at -45, while the 3 paid still
  // shows as -3 remaining.
  service->hold_sale(tarnu::testing::acting_administrator(), {{"discount", 50}, {"paid", 3}},
                     {line(p, "صنف", 1, 5.0)});
  EXPECT_DOUBLE_EQ(repo->handed.value("total").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(repo->handed.value("remaining").toDouble(), -3.0);

  const qint64 id = ref.value("id").toLongLong();
  const Record held = service->get_held_sale(id);
  EXPECT_EQ(held.value("items").toList().size(), 1);
  // The search finds the cart by its customer's name; the other cart has no customer. Two carts in
  // all also shows that the refused ones were not stored.
  EXPECT_EQ(service->list_held_sales("خالد").size(), 1);
  EXPECT_EQ(service->list_held_sales().size(), 2);
  // A plain id that hides the fixture's record of the same name for the rest of this test.
  const qint64 admin = tarnu::testing::acting_administrator();
  // A 0 and a missing id both count as nothing chosen. An id that no longer exists is accepted in
  // silence further down.
  EXPECT_EQ(user_error_of([&] { service->delete_held_sale(0, admin); }), "اختر فاتورة معلقة");
  EXPECT_EQ(user_error_of([&] { service->delete_held_sale(QVariant(), admin); }), "اختر فاتورة معلقة");
  service->delete_held_sale(id, admin);
  EXPECT_NO_THROW(service->delete_held_sale(id, admin));
  EXPECT_EQ(user_error_of([&] { service->get_held_sale(id); }), "الفاتورة المعلقة غير موجودة");
  // Parking and deleting carts made no invoice and moved no stock.
  EXPECT_EQ(count("sales_invoices"), 0);
  EXPECT_DOUBLE_EQ(balance(p, 1), 0.0);
}

TEST_F(SalesServiceTest, SmallReaders) {
  EXPECT_EQ(user_error_of([&] { service->get_invoice(404); }), "الفاتورة غير موجودة");
  EXPECT_FALSE(service->invoice_no_exists("INV-000001"));
  // A user record with the id and the name to be read from it. Text that is not a number, and 0,
  // give no id; "7" and 5.0 give whole ones. A full name of blanks is trimmed to nothing and does
  // not fall back to the username, while an empty one does.
  struct Case {
    Record user;
    std::optional<qint64> id;
    QString name;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{{"id", "abc"}, {"full_name", "   "}, {"username", "u"}}, std::nullopt, ""},
      {{{"id", 0}, {"username", " sam "}}, std::nullopt, "sam"},
      {{{"id", "7"}, {"full_name", " منى "}}, 7, "منى"},
      {{{"id", 5.0}, {"full_name", ""}, {"username", "x"}}, 5, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SalesService::_user_id(c.user), c.id);
    EXPECT_EQ(SalesService::_user_name(c.user), c.name);
  }
}

// The result is turned into a map and read back. Every field must survive, and maps that do not
// fit are refused rather than filled in.
TEST(SendResultTest, MapFormRoundTripsAndRefusesStrangers) {
  SendResult result;
  result.success = true;
  result.status = "REPORTED";
  result.icv = 12;
  result.errors << "e";
  result.raw_response.insert("k", 1);
  const QVariantMap map = result.to_map();
  EXPECT_EQ(map.size(), 10);
  const SendResult back = SendResult::from_map(map);
  // Compared through the map form, which covers all ten fields at once.
  EXPECT_EQ(back.to_map(), map);
  // Only success and status are given here; the icv left out reads as 0.
  EXPECT_EQ(SendResult::from_map({{"success", false}, {"status", "FAILED"}}).icv, 0);
  // A map without success is refused, and so is one that has a document_no but no status.
  EXPECT_THROW(SendResult::from_map({{"status", "FAILED"}}), std::invalid_argument);
  EXPECT_THROW(SendResult::from_map({{"success", true}, {"document_no", "x"}}), std::invalid_argument);
}

}  // namespace
}  // namespace tarnu
