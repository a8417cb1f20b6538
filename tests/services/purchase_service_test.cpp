/*
 * Exercises PurchaseService on two levels: first the preparation step, where a raw header and its
 * lines go in and a normalised pair or a refusal comes out, then whole invoices that are saved,
 * edited, returned and cancelled in a database. The stored tests send a purchase through the
 * service and read the result back from the tables, the account balances, the supplier's account
 * and the cash drawer. Many of them take a balance before an operation and compare the change, so
 * the order of the steps inside a test matters. A rule that runs through them is that payables in
 * the journal equal the supplier's own account. Refusals are compared by their exact message, so a
 * reworded message breaks these tests.
 */
#include "accounting_pos/services/purchase_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/books_check.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// The payment labels are compared as stored text. Only this exact credit label makes the service
// ignore an amount paid; the English "Credit" in the worked examples keeps its 50 paid.
const QString kCredit = QStringLiteral("آجل");
const QString kCash = QStringLiteral("نقد");

// Takes variants rather than numbers so that a test can send text, NaN or a negative figure the
// way a caller might. No line_total is set, because the service works that out itself.
Record editor_line(const QVariant& product, const QVariant& quantity, const QVariant& cost,
                   const QVariant& discount = 0) {
  // Refusals about a product quote this fixed name, whichever product id the line holds, which is
  // why the expected messages further down read the same for apples and pears.
  return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity}, {"unit_cost", cost},
                {"discount", discount}};
}

// ---------------------------------------------------------------- preparing an invoice

// Figures of a currency of three decimals (the store's setting is read).
class PurchaseServicePrepare : public testing::BooksTest {
 protected:
  // Three decimals decide both the rounding and the way figures are printed in messages, for
  // example 150.000. With another setting the expected values of this group would no longer hold.
  void SetUp() override {
    BooksTest::SetUp();
    testing::set_setting("currency_decimals", "3");
  }
};

// Checks the arithmetic of a prepared header: subtotal from the lines, total as subtotal less
// discount plus tax, remaining as total less paid. With goods of 100, discount 20 and tax 15 the
// total is 95.
TEST_F(PurchaseServicePrepare, WorkedExamples) {
  PurchaseService service;
  struct Case {
    const char* name;
    Record header;
    Records lines;
    // Paid and remaining are what the service settles on, not what was sent. Credit with 50 sent
    // expects 0 paid and 115 remaining, while cash of 200 against 115 expects a remaining of -85,
    // so an overpayment is not cut off.
    double subtotal, discount, tax, total, paid, remaining;
    QString method;
  } cases[] = {
      {"discount and tax", {{"discount", 20}, {"tax", 15}, {"payment_method", kCredit}},
       {editor_line(1, 10, 10)}, 100, 20, 15, 95, 0, 95, kCredit},
      // A discount of all the goods leaves the tax alone to pay.
      {"discount of all the goods", {{"discount", 100}, {"tax", 15}, {"payment_method", kCredit}},
       {editor_line(1, 10, 10)}, 100, 100, 15, 15, 0, 15, kCredit},
      {"overpaid in cash", {{"tax", 15}, {"paid", 200}, {"payment_method", kCash}},
       {editor_line(1, 10, 10)}, 100, 0, 15, 115, 200, -85, kCash},
      {"credit ignores paid", {{"tax", 15}, {"paid", 50}, {"payment_method", kCredit}},
       {editor_line(1, 10, 10)}, 100, 0, 15, 115, 0, 115, kCredit},
      {"no method is credit", {{"paid", 50}}, {editor_line(1, 10, 10)}, 100, 0, 0, 100, 0, 100, kCredit},
      {"English credit label keeps paid", {{"paid", 50}, {"payment_method", "Credit"}},
       {editor_line(1, 10, 10)}, 100, 0, 0, 100, 50, 50, "Credit"},
      {"text figures", {{"paid", "12.5"}, {"tax", " 1.5 "}, {"payment_method", kCash}},
       {editor_line(1, "2", "5")}, 10, 0, 1.5, 11.5, 12.5, -1, kCash},
      // The discount is compared with the goods in the currency's unit.
      {"discount of the rounded goods", {{"discount", 0.002}, {"payment_method", kCredit}},
       {editor_line(1, 1, 0.0015)}, 0.002, 0.002, 0, 0, 0, 0, kCredit},
      // Header amounts in the currency's unit (here the thousandth), the
      // subtotal included: 3.4995 is 3.500.
      {"rounded header", {{"paid", 1.000}, {"payment_method", kCash}},
       {editor_line(1, 1.5, 2.333)}, 3.5, 0, 0, 3.5, 1, 2.5, kCash},
  };
  for (const Case& test : cases) {
    // The table entry is const, so the supplier is added to a copy. Without a supplier the
    // preparation would refuse the header before reaching any of the figures.
    Record header = test.header;
    header["supplier_id"] = 7;
    const auto [prepared, lines] = service._prepare_purchase(header, test.lines);
    // The number of keys is fixed whatever the caller sent, even for the case that names just an
    // amount paid. Adding or dropping a prepared field means changing this figure.
    EXPECT_EQ(prepared.size(), 14) << test.name;
    // The subtotal is rounded once, after the lines are added: 1.5 x 2.333 is 3.4995 and becomes
    // 3.5, and 0.0015 becomes 0.002.
    EXPECT_DOUBLE_EQ(prepared["subtotal"].toDouble(), test.subtotal) << test.name;
    EXPECT_DOUBLE_EQ(prepared["discount"].toDouble(), test.discount) << test.name;
    EXPECT_DOUBLE_EQ(prepared["tax"].toDouble(), test.tax) << test.name;
    EXPECT_DOUBLE_EQ(prepared["total"].toDouble(), test.total) << test.name;
    EXPECT_DOUBLE_EQ(prepared["paid"].toDouble(), test.paid) << test.name;
    EXPECT_DOUBLE_EQ(prepared["remaining"].toDouble(), test.remaining) << test.name;
    EXPECT_EQ(prepared["payment_method"].toString(), test.method) << test.name;
  }
  // A discount above the goods is refused, naming both figures.
  const struct {
    // The limit is the rounded goods after the discounts on the lines. 10 x 10 less 70 leaves 30,
    // so 31 is refused although the gross value is 100.
    QVariant discount;
    Records lines;
    const char* message;
  } refused[] = {
      {150, {editor_line(1, 10, 10)}, "خصم الفاتورة (150.000) لا يمكن أن يتجاوز إجمالي الفاتورة (100.000)"},
      {"100.001", {editor_line(1, 10, 10)}, "خصم الفاتورة (100.001) لا يمكن أن يتجاوز إجمالي الفاتورة (100.000)"},
      {5, {editor_line(1, 1, 0.0015)}, "خصم الفاتورة (5.000) لا يمكن أن يتجاوز إجمالي الفاتورة (0.002)"},
      {31, {editor_line(1, 10, 10, 70)}, "خصم الفاتورة (31.000) لا يمكن أن يتجاوز إجمالي الفاتورة (30.000)"},
  };
  for (const auto& test : refused) {
    EXPECT_EQ(user_error_of([&] {
                // No payment method is given here, so these cases also show that the discount is
                // checked when the method is left to its default.
                service._prepare_purchase(Record{{"supplier_id", 7}, {"discount", test.discount}}, test.lines);
              }),
              QString::fromUtf8(test.message));
  }
}

// A line total sent by the caller is not believed: each one is worked out again as quantity x cost
// less discount. The test also fixes which keys survive in the header and in the lines.
TEST_F(PurchaseServicePrepare, LinesAreRebuiltFromQuantityCostAndDiscount) {
  PurchaseService service;
  Record sent_total = editor_line("4", 2, 5);
  // The wrong total and the unknown key must both disappear: the line comes back as 2 x 5 = 10
  // with no trace of 999 or of the extra field.
  sent_total["line_total"] = 999;
  sent_total["extra"] = "dropped";
  // The ids are sent as text here, and the header leaves out most of its fields, so the checks at
  // the end can see both the conversion to integers and the defaults.
  const auto [header, lines] = service._prepare_purchase(
      Record{{"supplier_id", "7"}, {"invoice_no", "PINV-000009"}, {"junk", 1}},
      {editor_line(1, 2, 5, 10), editor_line(2, 2, 5, 0), editor_line(3, 3, 0.1), editor_line(5, 2, 0), sent_total});
  ASSERT_EQ(lines.size(), 5);
  // Discount kept as sent, up to the whole line.
  EXPECT_DOUBLE_EQ(lines[0]["discount"].toDouble(), 10);
  // 2 x 5 less a discount of 10 is exactly 0. A discount equal to the line is still inside its
  // range, and a free line is kept rather than refused.
  EXPECT_EQ(lines[0]["line_total"].toDouble(), 0.0);
  EXPECT_EQ(lines[1]["discount"].toDouble(), 0.0);
  EXPECT_EQ(lines[1]["line_total"].toDouble(), 10.0);
  // Past the line or below 0 it is refused as given, never cut.
  EXPECT_EQ(user_error_of([&] { service._prepare_purchase(Record{{"supplier_id", "7"}}, {editor_line(1, 2, 5, 15)}); }),
            "الخصم: الرقم 15 خارج ما يقبله هذا الحقل (من 0 إلى 10)، فلم يُحفظ شيء");
  // The upper bound in the message belongs to this line, 2 x 5 = 10, so it changes with the
  // quantity and the cost.
  EXPECT_EQ(user_error_of([&] { service._prepare_purchase(Record{{"supplier_id", "7"}}, {editor_line(2, 2, 5, -3)}); }),
            "الخصم: الرقم -3 خارج ما يقبله هذا الحقل (من 0 إلى 10)، فلم يُحفظ شيء");
  // For the invoice discount a negative figure is answered with the range from 0 to the goods,
  // here 100, while a figure above the goods gets the other message, the one that names both
  // amounts.
  EXPECT_EQ(user_error_of([&] {
              service._prepare_purchase(Record{{"supplier_id", "7"}, {"discount", -5}}, {editor_line(1, 10, 10)});
            }),
            "الخصم: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 100)، فلم يُحفظ شيء");
  // An amount paid or a tax below 0 is refused too, never read as 0.
  for (const char* key : {"paid", "tax"}) {
    SCOPED_TRACE(key);
    // Wrapping one side in std::string makes this compare the characters. Two plain char pointers
    // would be compared by address.
    const QString label = QString::fromUtf8(key == std::string("paid") ? "المبلغ المدفوع" : "الضريبة");
    // Tax and paid have no bound taken from the lines in this message; they share one general
    // upper limit. Cash is named because a credit invoice would set the paid amount aside.
    EXPECT_EQ(user_error_of([&] {
                service._prepare_purchase(Record{{"supplier_id", "7"}, {"payment_method", kCash}, {key, -5}},
                                          {editor_line(1, 10, 10)});
              }),
              label + ": الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  }
  // 3 x 0.1 exactly as the product gives it: the average cost needs it unrounded.
  EXPECT_EQ(lines[2]["line_total"].toDouble(), 3 * 0.1);
  // In binary floating point 3 x 0.1 comes out slightly above 0.3. This check fails if someone
  // rounds the line total to the currency's unit, which the equality above alone would show less
  // plainly.
  EXPECT_NE(lines[2]["line_total"].toDouble(), 0.3);
  // A cost of 0 is allowed, so goods received free of charge can be entered. Only a cost below 0
  // is refused.
  EXPECT_EQ(lines[3]["line_total"].toDouble(), 0.0);
  EXPECT_EQ(lines[4]["line_total"].toDouble(), 10.0);
  // The id was sent as the text "4" and must come back as a 64-bit integer, not merely as
  // something that converts to one.
  EXPECT_EQ(lines[4]["product_id"], QVariant(qint64(4)));
  // The whole key list is compared, so a new field on a prepared line has to be added here as
  // well, in alphabetical order.
  EXPECT_EQ(lines[4].keys(),
            (QStringList{"discount", "line_total", "product_id", "product_name", "quantity", "unit_cost"}));

  EXPECT_EQ(header["supplier_id"], QVariant(qint64(7)));
  // The caller named no warehouse, so the default of 1 is filled in. The two text fields that
  // follow are likewise filled with an empty string instead of being left out.
  EXPECT_EQ(header["warehouse_id"], QVariant(qint64(1)));
  EXPECT_EQ(header["supplier_invoice_no"], QVariant(QString()));
  EXPECT_EQ(header["notes"], QVariant(QString()));
  EXPECT_EQ(header["invoice_no"].toString(), "PINV-000009");
  // No date was sent and none is made up at this stage. The check holds for a missing key as well
  // as for a null value.
  EXPECT_FALSE(header["invoice_date"].isValid());
  EXPECT_FALSE(header.contains("junk"));
}

// When several things are wrong at once, the caller sees one message, and this table fixes which.
// The supplier comes first, then the presence of lines, then each line with its quantity before
// its cost.
TEST_F(PurchaseServicePrepare, RefusalsComeInTheirOrder) {
  PurchaseService service;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The key is removed altogether, which differs from an empty name: the message reports a missing
  // field by its key.
  Record nameless = editor_line(1, 1, 1);
  nameless.remove("product_name");
  struct Case {
    const char* name;
    // A variant lets the table tell apart a null supplier, 0, an empty text and junk text. The
    // first three ask for a supplier to be chosen, while "abc" is reported as a bad value.
    QVariant supplier;
    Records lines;
    QString message;  // a conversion error when it starts with "قيمة غير صحيحة"
  } cases[] = {
      {"no supplier before no lines", QVariant(), {}, "اختر المورد"},
      {"supplier 0", 0, {editor_line(1, 1, 1)}, "اختر المورد"},
      {"supplier empty text", "", {editor_line(1, 1, 1)}, "اختر المورد"},
      {"no lines", 3, {}, "لا يمكن حفظ فاتورة شراء بدون أصناف"},
      {"quantity checked before cost", 3, {editor_line(1, 0, -1)}, "كمية الصنف يجب أن تكون أكبر من صفر"},
      {"negative quantity", 3, {editor_line(1, -2, 5)}, "كمية الصنف يجب أن تكون أكبر من صفر"},
      {"negative cost", 3, {editor_line(1, 1, -1)}, "تكلفة الصنف لا يمكن أن تكون سالبة"},
      {"second line checked", 3, {editor_line(1, 1, 1), editor_line(2, 1, -0.5)}, "تكلفة الصنف لا يمكن أن تكون سالبة"},
      {"junk quantity", 3, {editor_line(1, "abc", 1)}, "قيمة غير صحيحة للحقل الكمية: abc"},
      {"infinite cost", 3, {editor_line(1, 1, inf)}, "قيمة غير صحيحة للحقل سعر الشراء: inf"},
      {"nan discount", 3, {editor_line(1, 1, 1, nan)}, "قيمة غير صحيحة للحقل الخصم: nan"},
      {"beyond any shop", 3, {editor_line(1, 1e300, 1)}, "الكمية: الرقم 1e+300 خارج ما يقبله هذا الحقل (من -1000000000000 إلى 1000000000000)، فلم يُحفظ شيء"},
      {"junk product", 3, {editor_line("x", 1, 1)}, "قيمة غير صحيحة للحقل الصنف: x"},
      {"no product name", 3, {nameless}, "الحقل product_name مفقود"},
      {"junk supplier", "abc", {editor_line(1, 1, 1)}, "قيمة غير صحيحة للحقل المورد: abc"},
  };
  for (const Case& test : cases) {
    // The header holds nothing but the supplier, so whatever is refused here comes from the
    // supplier or from the lines.
    const QString message =
        user_error_of([&] { service._prepare_purchase(Record{{"supplier_id", test.supplier}}, test.lines); });
    EXPECT_EQ(message, test.message) << test.name;
  }
  // The lines and the supplier are valid, so the preparation gets as far as the tax. Text that is
  // not a number is refused with the field's name rather than read as 0.
  EXPECT_EQ(user_error_of([&] {
              service._prepare_purchase(Record{{"supplier_id", 3}, {"tax", "ten"}}, {editor_line(1, 1, 1)});
            }),
            "قيمة غير صحيحة للحقل الضريبة: ten");
}

// A rate sets the tax from the goods after the discount; the amount a
// caller sends with it counts for nothing.
TEST_F(PurchaseServicePrepare, TheVatRateSetsTheTax) {
  // The base of the rate is the goods after both kinds of discount. Goods of 100 less 20 at 15 %
  // give 12 and a total of 92; a line discount of 40 leaves 60, and 5 % of that is 3.
  PurchaseService service;
  struct Case {
    const char* name;
    Record header;
    Records lines;
    // A rate of 0 and a null rate differ: 0 overrides the sent 9 and gives no tax, while null
    // counts as no rate at all, so the 9 stands and the total is 109.
    double tax, total;
  } cases[] = {
      {"stale amount ignored", {{"discount", 20}, {"tax_percent", 15}, {"tax", 44.25}},
       {editor_line(1, 10, 10)}, 12, 92},
      {"rate as text", {{"tax_percent", " 15 "}, {"tax", 1}}, {editor_line(1, 10, 10)}, 15, 115},
      {"line discounts lower the base", {{"tax_percent", 5}}, {editor_line(1, 10, 10, 40)}, 3, 63},
      {"discount of all the goods leaves no VAT", {{"discount", 100}, {"tax_percent", 15}, {"tax", 15}},
       {editor_line(1, 10, 10)}, 0, 0},
      {"rounded to the thousandth", {{"tax_percent", 15}}, {editor_line(1, 1.5, 2.333)}, 0.525, 4.025},
      {"zero rate", {{"tax_percent", 0}, {"tax", 9}}, {editor_line(1, 10, 10)}, 0, 100},
      {"no rate keeps the amount", {{"tax_percent", QVariant()}, {"tax", 9}}, {editor_line(1, 10, 10)}, 9, 109},
  };
  for (const Case& test : cases) {
    Record header = test.header;
    header["supplier_id"] = 7;
    const auto [prepared, lines] = service._prepare_purchase(header, test.lines);
    EXPECT_DOUBLE_EQ(prepared["tax"].toDouble(), test.tax) << test.name;
    EXPECT_DOUBLE_EQ(prepared["total"].toDouble(), test.total) << test.name;
    // The rate is used up during preparation; what goes on to be stored is the amount it produced.
    EXPECT_FALSE(prepared.contains("tax_percent")) << test.name;
  }
  // A rate typed as nothing is no rate of 0 and no absent rate: refused.
  EXPECT_EQ(user_error_of([&] {
              // The empty text must not be treated like the null rate in the table above, which
              // would let the sent tax of 9 through.
              service._prepare_purchase(Record{{"supplier_id", 3}, {"tax_percent", ""}, {"tax", 9}}, {editor_line(1, 10, 10)});
            }),
            "قيمة غير صحيحة للحقل نسبة الضريبة: ");
  const QString out_of_range = QStringLiteral("نسبة الضريبة يجب أن تكون بين 0 و 100");
  // The limits themselves are not in this list: 0 is accepted above. The text value shows that the
  // range is checked after conversion and not just for numeric types.
  for (const QVariant& rate : {QVariant(-1), QVariant(100.5), QVariant("1000000000")}) {
    EXPECT_EQ(user_error_of([&] {
                service._prepare_purchase(Record{{"supplier_id", 3}, {"tax_percent", rate}}, {editor_line(1, 1, 1)});
              }),
              out_of_range)
        << rate.toString().toStdString();
  }
  // NaN compares false with both limits, so a plain range comparison could let it pass. The
  // wording is left open here; what is required is that some refusal is given.
  for (const QVariant& rate : {QVariant("fifteen"), QVariant(std::numeric_limits<double>::quiet_NaN()),
                               QVariant(std::numeric_limits<double>::infinity())}) {
    EXPECT_FALSE(user_error_of([&] {
                   service._prepare_purchase(Record{{"supplier_id", 3}, {"tax_percent", rate}}, {editor_line(1, 1, 1)});
                 }).isEmpty());
  }
}

// ---------------------------------------------------------------- stored invoices and returns

class PurchaseServiceTest : public testing::BooksTest {
 protected:
  // Creates the parties the tests share: one supplier, two products and a user. The tests start
  // without invoices, so totals summed over a whole table belong to the test that runs.
  void SetUp() override {
    BooksTest::SetUp();
    testing::set_setting("currency_decimals", "3");  // figures to the thousandth
    Record record{{"name", "مورد"}};
    supplier = SupplierService().save_supplier(tarnu::testing::acting_administrator(), record);
    apple = testing::make_product("A", "تفاح");
    pear = testing::make_product("B", "كمثرى");
    boss = testing::insert_test_user("boss", "Secret#2024", 1, "المدير");
  }

  // Takes the header by value because it writes the supplier into it. No acting user id is passed
  // on for the drawer, so cash paid through this helper reaches the cash account but makes no
  // drawer movement.
  qint64 buy(Record header, const Records& lines) {
    header["supplier_id"] = supplier;
    return service.complete_purchase(tarnu::testing::acting_administrator(), header, lines)["id"]
        .toLongLong();
  }
  // The refund key is added only when a value was given. An absent refund means as much as the
  // invoice still allows, whereas an explicit 0 would be a figure of its own.
  Record give_back(qint64 invoice, const Records& lines, const QVariant& refund = QVariant()) {
    Record header{{"invoice_id", invoice}};
    if (refund.isValid()) header["refund_amount"] = refund;
    return service.create_purchase_return(tarnu::testing::acting_administrator(), header, lines);
  }
  // The cost of 0 is a placeholder. A return is valued at what the invoice charged, so the tests
  // can expect 4.05 for an apple sent back with 0 here.
  static Record back(qint64 product, double quantity) { return editor_line(product, quantity, 0); }

  // Credits less debits of payables, and the supplier's account.
  static double payables() { return -account_net("2101"); }
  // Summed as credit less debit to have the same sign as payables(), which makes the two directly
  // comparable. COALESCE turns the null sum of a supplier without transactions into 0.
  double ledger() const {
    return to_double(sql_value("SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions "
                               "WHERE supplier_id = ?", {supplier}));
  }
  static Record stored_return(qint64 id) {
    // value(0) gives an empty record when no row matches, so a missing return shows up as failed
    // comparisons instead of an index out of range.
    return sql_rows("SELECT * FROM purchase_returns WHERE id = ?", {id}).value(0);
  }

  PurchaseService service;
  // Zero is just the state before SetUp; the ids are filled in there for each test.
  qint64 supplier = 0, apple = 0, pear = 0, boss = 0;
};

// Three partial returns must add up to the invoice with no thousandth lost or left over, in the
// returns table, the journal and the supplier's account alike.
TEST_F(PurchaseServiceTest, CreditInvoiceReturnedInPartsGivesBackExactlyItsTotalAndTax) {
  // 10 x 5 less 5 and 4 x 12.5: 95, less 9.5 on the invoice, plus 15 % VAT.
  const qint64 invoice = buy(Record{{"discount", 9.5}, {"tax", 12.825}, {"payment_method", kCredit}},
                             {editor_line(apple, 10, 5, 5), editor_line(pear, 4, 12.5)});
  const Record stored = service.get_invoice(invoice);
  // The later figures all rest on this total: 95 - 9.5 = 85.5, plus 12.825 tax. The assertion
  // stops the test here if the invoice itself is already off.
  ASSERT_DOUBLE_EQ(stored["total"].toDouble(), 98.325);
  // The balances are taken after the purchase and before the first return, so the differences at
  // the end measure the returns alone.
  const double payables_before = payables(), ledger_before = ledger();
  const double vat_before = account_net("1401"), stock_before = account_net("1301"), cash_before = account_net("1101");

  // Apples go back at 4.5 less a tenth (not the 5 of the gross cost).
  const qint64 first = give_back(invoice, {back(apple, 3), back(pear, 1)})["id"].toLongLong();
  Record part = stored_return(first);
  // The goods are 3 x 4.5 + 12.5 = 26. The invoice discount takes a tenth, leaving 23.4, and the
  // tax factor is 0.9 x 0.15 = 0.135, which gives 3.51.
  EXPECT_DOUBLE_EQ(part["subtotal"].toDouble(), round3((3 * 4.5 + 12.5) * 0.9));
  EXPECT_DOUBLE_EQ(part["tax"].toDouble(), round3((3 * 4.5 + 12.5) * 0.135));
  // Nothing was paid on this credit invoice, so no cash may come back; the whole return reduces
  // the debt to the supplier.
  EXPECT_DOUBLE_EQ(part["refund_amount"].toDouble(), 0);
  EXPECT_EQ(part["supplier_id"].toLongLong(), supplier);
  // The stored unit cost already carries both discounts: 45 / 10 = 4.5, less a tenth is 4.05.
  EXPECT_DOUBLE_EQ(sql_value("SELECT unit_cost FROM purchase_return_items WHERE return_id = ? AND product_id = ?",
                             {first, apple}).toDouble(), 4.05);
  // Two apples are worth 8.1 plus 1.215 tax, so together with the first return's 26.91 the amount
  // left for the last one is 62.1.
  give_back(invoice, {back(apple, 2)});
  // The rest, named line by line.
  give_back(invoice, {back(pear, 3), back(apple, 5)});

  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(total) FROM purchase_returns")), 98.325);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(tax) FROM purchase_returns")), 12.825);
  EXPECT_NEAR(payables_before - payables(), 98.325, 1e-9);
  EXPECT_NEAR(ledger_before - ledger(), 98.325, 1e-9);
  EXPECT_NEAR(vat_before - account_net("1401"), 12.825, 1e-9);
  // Stock falls by the goods without the tax, 85.5, because the VAT sits in its own account and is
  // taken back there.
  EXPECT_NEAR(stock_before - account_net("1301"), 98.325 - 12.825, 1e-9);
  EXPECT_NEAR(account_net("1101"), cash_before, 1e-12);
  EXPECT_NEAR(payables(), ledger(), 1e-9);
  EXPECT_DOUBLE_EQ(testing::balance(apple, 1), 0);
  EXPECT_DOUBLE_EQ(testing::balance(pear, 1), 0);

  // Nothing is left to return.
  EXPECT_EQ(user_error_of([&] { give_back(invoice, {back(apple, 1)}); }),
            "كمية المرتجع للصنف صنف (1) أكبر من الكمية المتاحة للإرجاع من الفاتورة (0)");
}

// An invoice edited at 15 % keeps 15 % of its new goods, and a return of it
// takes back VAT at that rate, not at a rate left from before the edit.
TEST_F(PurchaseServiceTest, AnEditedInvoiceKeepsItsRateForItsReturns) {
  // The rate produces 15 on goods of 100. That same amount is sent again with the edit, where it
  // would be far too low for the larger invoice.
  const qint64 invoice = buy(Record{{"tax_percent", 15}, {"payment_method", kCredit}}, {editor_line(apple, 10, 10)});
  ASSERT_DOUBLE_EQ(service.get_invoice(invoice)["tax"].toDouble(), 15);
  // The screen still holds the old amount; only the rate counts.
  service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice,
                                  Record{{"invoice_no", service.get_invoice(invoice)["invoice_no"]},
                                         {"supplier_id", supplier},
                                         {"tax_percent", 15},
                                         {"tax", 15},
                                         {"discount", 4},
                                         {"payment_method", kCredit}},
                                  {editor_line(apple, 20, 10, 10)});
  const Record stored = service.get_invoice(invoice);
  // 20 x 10 less 10 is 190, less 4 is 186, and 15 % of that is 27.9, for a total of 213.9.
  EXPECT_DOUBLE_EQ(stored["tax"].toDouble(), 27.9);
  EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 213.9);
  // The supplier's account must show the edited total alone. If the edit added to the first
  // booking of 115 instead of replacing it, the figure would be 328.9.
  EXPECT_NEAR(ledger(), 213.9, 1e-9);
  EXPECT_NEAR(account_net("1401"), 27.9, 1e-9);

  // Five of the twenty units are a quarter of the net goods: 186 / 4 = 46.5, with the tax taken at
  // the rate of the edited invoice.
  const Record part = stored_return(give_back(invoice, {back(apple, 5)})["id"].toLongLong());
  EXPECT_DOUBLE_EQ(part["subtotal"].toDouble(), 46.5);
  EXPECT_DOUBLE_EQ(part["tax"].toDouble(), round3(46.5 * 0.15));
}

TEST_F(PurchaseServiceTest, ThirdsReturnedOneByOneAddUpToTheInvoiceToTheThousandth) {
  // Each third is worth 3.66663: rounded on its own three of them would give 11.001.
  const qint64 invoice = buy(Record{{"tax", 1}, {"payment_method", kCredit}}, {editor_line(apple, 3, 3.3333)});
  // The goods, 9.9999, are rounded to 10, and the tax of 1 makes 11. That rounded total is what
  // the three returns have to exhaust.
  ASSERT_DOUBLE_EQ(service.get_invoice(invoice)["total"].toDouble(), 11);
  const double payables_before = payables();
  QList<double> totals, taxes;
  // Each return is stored before the next is made, so a later one can take into account what the
  // earlier ones already gave back.
  for (int i = 0; i < 3; ++i) {
    const Record stored = stored_return(give_back(invoice, {back(apple, 1)})["id"].toLongLong());
    totals << stored["total"].toDouble();
    taxes << stored["tax"].toDouble();
  }
  EXPECT_DOUBLE_EQ(totals[0] + totals[1] + totals[2], 11);
  EXPECT_DOUBLE_EQ(taxes[0] + taxes[1] + taxes[2], 1);
  // The single returns may differ from an exact third by up to a thousandth, since one of them has
  // to absorb the rounding. The sums above allow no such difference.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(totals[i], 3.6666, 0.001);
    EXPECT_NEAR(taxes[i], 0.3333, 0.001);
  }
  EXPECT_NEAR(payables_before - payables(), 11, 1e-9);
  EXPECT_NEAR(payables(), ledger(), 1e-9);
  EXPECT_NEAR(account_net("1401"), 0, 1e-9);
}

// A refund is limited twice: by the worth of the return itself, and by what was paid on the
// invoice less the refunds already made. Whatever is not refunded lowers the debt to the supplier.
TEST_F(PurchaseServiceTest, RefundIsWhatWasPaidLessEarlierRefundsAndTheRestIsDebitedToTheSupplier) {
  // Fully paid in cash: the goods' worth comes back in cash.
  const qint64 paid_in_full = buy(Record{{"tax", 15}, {"paid", 115}, {"payment_method", kCash}},
                                  {editor_line(apple, 10, 10)});
  // Read after the purchase, so that the 115 paid out does not count in the difference.
  const double cash = account_net("1101");
  const Record half = give_back(paid_in_full, {back(apple, 5)});
  EXPECT_DOUBLE_EQ(stored_return(half["id"].toLongLong())["refund_amount"].toDouble(), 57.5);
  EXPECT_NEAR(account_net("1101") - cash, 57.5, 1e-9);
  // The refund covered the whole return, so there is nothing to debit to the supplier and no row
  // may be written for it.
  EXPECT_TRUE(sql_rows("SELECT * FROM supplier_transactions WHERE reference_type = 'purchase_return'").isEmpty());

  // Paid 40 of 115: at most 40 comes back, over the returns together.
  const qint64 part_paid = buy(Record{{"tax", 15}, {"paid", 40}, {"payment_method", kCash}},
                               {editor_line(pear, 10, 10)});
  // Each step returns 2 of 10 units, worth 115 / 5 = 23. Asking for 30 gives 23, then 40 - 23 = 17
  // is left, and after that even a request for 1 gives 0.
  struct Step {
    double quantity;
    QVariant asked;
    double refund;
  } steps[] = {
      {2, 30, 23},          // asked above the return's worth
      {2, QVariant(), 17},  // what is left of the 40
      {2, QVariant(), 0},   // nothing left
      {2, 1, 0},
  };
  // The order of the steps is part of the test, because each refund uses up some of the 40 paid.
  for (const Step& step : steps) {
    const double before = ledger();
    const qint64 id = give_back(part_paid, {back(pear, step.quantity)}, step.asked)["id"].toLongLong();
    const Record stored = stored_return(id);
    EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 23);
    EXPECT_DOUBLE_EQ(stored["refund_amount"].toDouble(), step.refund);
    // The part not refunded goes to the supplier's account: 0, 6, 23 and 23 over the four steps.
    EXPECT_NEAR(before - ledger(), 23 - step.refund, 1e-9);
  }
  // A refund asked below 0 is refused, and nothing is booked.
  const double before = ledger();
  // Eight of the ten pears are back by now, so two can still be returned and the negative refund
  // is the sole reason for the refusal.
  EXPECT_EQ(user_error_of([&] { give_back(part_paid, {back(pear, 2)}, -5); }),
            "المبلغ المسترد: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  EXPECT_DOUBLE_EQ(ledger(), before);
  EXPECT_NEAR(payables(), ledger(), 1e-9);
}

TEST_F(PurchaseServiceTest, ReturnNeedsAStoredInvoiceHoldingTheGoods) {
  const qint64 invoice = buy(Record{{"payment_method", kCredit}}, {editor_line(apple, 5, 2)});
  const qint64 cancelled = buy(Record{{"payment_method", kCredit}}, {editor_line(apple, 1, 2)});
  // The cancelled invoice still exists in the table, so a return against it must get its own
  // message and not the one for an unknown invoice.
  service.cancel_purchase_invoice(cancelled, boss);
  struct Case {
    const char* name;
    // The header is sent as written, with nothing filled in, since several cases depend on the
    // invoice being absent, 0 or unknown. Quantities of one product are added up over the lines
    // first: 4 + 2 = 6 is refused against 5, although each line alone would fit.
    Record header;
    Records lines;
    QString message;
  } cases[] = {
      {"no lines before no invoice", {}, {}, "لا يمكن حفظ مرتجع بدون أصناف"},
      {"no invoice", {{"supplier_id", supplier}}, {back(apple, 1)}, "اختر فاتورة الشراء"},
      {"invoice 0", {{"invoice_id", 0}}, {back(apple, 1)}, "اختر فاتورة الشراء"},
      {"quantity 0", {{"invoice_id", invoice}}, {back(apple, 0)}, "كمية المرتجع يجب أن تكون أكبر من صفر"},
      {"negative cost", {{"invoice_id", invoice}}, {editor_line(apple, 1, -1)}, "تكلفة الصنف لا يمكن أن تكون سالبة"},
      {"unknown invoice", {{"invoice_id", 999}}, {back(apple, 1)}, "فاتورة الشراء غير موجودة"},
      {"cancelled invoice", {{"invoice_id", cancelled}}, {back(apple, 1)}, "لا يمكن إرجاع أصناف من فاتورة شراء ملغاة"},
      {"goods not invoiced", {{"invoice_id", invoice}}, {back(pear, 1)}, "الصنف صنف غير موجود في فاتورة الشراء"},
      {"more than invoiced", {{"invoice_id", invoice}}, {back(apple, 4), back(apple, 2)},
       "كمية المرتجع للصنف صنف (6) أكبر من الكمية المتاحة للإرجاع من الفاتورة (5)"},
      {"junk refund", {{"invoice_id", invoice}, {"refund_amount", "lots"}}, {back(apple, 1)},
       "قيمة غير صحيحة للحقل المبلغ المسترد: lots"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(user_error_of([&] {
                service.create_purchase_return(tarnu::testing::acting_administrator(), test.header,
                                               test.lines);
              }),
              test.message)
        << test.name;
  // None of the refused returns may have left a row behind.
  EXPECT_EQ(count("purchase_returns"), 0);

  // Supplier and warehouse come from the invoice, whatever the caller says.
  const qint64 branch = testing::new_warehouse("فرع");
  // The invoice carries no tax and belongs to another supplier and warehouse than this header
  // claims. The return must follow the invoice: one apple at 2, tax 0 in place of 50. The note is
  // kept as the caller wrote it.
  Record header{{"invoice_id", invoice}, {"supplier_id", 999}, {"warehouse_id", branch}, {"tax", 50},
                {"notes", "تالف"}};
  const qint64 id =
      service.create_purchase_return(tarnu::testing::acting_administrator(), header, {back(apple, 1)})["id"]
          .toLongLong();
  const Record stored = stored_return(id);
  EXPECT_EQ(stored["supplier_id"].toLongLong(), supplier);
  EXPECT_EQ(stored["warehouse_id"].toLongLong(), 1);
  EXPECT_DOUBLE_EQ(stored["tax"].toDouble(), 0);
  EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 2);
  EXPECT_EQ(stored["notes"].toString(), "تالف");
  EXPECT_EQ(header["supplier_id"].toInt(), 999) << "the caller's record was changed";
}

TEST_F(PurchaseServiceTest, ManyOddFiguresKeepPayablesEqualToTheLedger) {
  // The goods come to 3.4995 + 0.2333331, rounded to 3.733, and the tax climbs to 0.061 x 39 =
  // 2.379. It stays below the goods, so no invoice is refused as having too much tax.
  for (int i = 0; i < 40; ++i)
    buy(Record{{"payment_method", i % 2 ? kCash : kCredit}, {"paid", 1.001}, {"tax", 0.061 * i},
               {"discount", 0.001}},
        {editor_line(apple, 1.5, 2.333), editor_line(pear, 0.7, 0.333333)});  // a cost holds six places
  EXPECT_NEAR(payables(), ledger(), 1e-9);
  // Compared for exact equality on purpose: the stored number must be the rounded one itself, not
  // a value that is merely close to it.
  for (const Record& row : sql_rows("SELECT discount, tax, total, paid, remaining FROM purchase_invoices"))
    for (const QString& key : row.keys())
      EXPECT_EQ(row[key].toDouble(), round3(row[key].toDouble())) << key.toStdString();
}

TEST_F(PurchaseServiceTest, ForwardsTheRestAndReportsAMissingInvoice) {
  // Asking for the next number does not use it up; the invoice saved below is still given
  // PINV-000001.
  EXPECT_EQ(service.next_invoice_no(), "PINV-000001");
  EXPECT_EQ(service.next_return_no(), "PRET-000001");
  EXPECT_EQ(user_error_of([&] { service.get_invoice(999); }), "فاتورة الشراء غير موجودة");
  const qint64 invoice = buy(Record{{"invoice_no", "PINV-000001"}, {"payment_method", kCredit}},
                             {editor_line(apple, 2, 3)});
  EXPECT_EQ(service.list_invoices().size(), 1);
  EXPECT_TRUE(service.list_invoices(QString(), 2).isEmpty());

  // An edit is prepared as a new invoice is: a discount above the goods is
  // refused and the invoice stays as stored.
  const Record before = service.get_invoice(invoice);
  // The edited goods would be 4 x 3 = 12. The limit is taken from the new lines and not from the
  // stored goods of 6.
  EXPECT_EQ(user_error_of([&] {
              service.update_purchase_invoice(
                  tarnu::testing::acting_administrator(), invoice,
                  Record{{"invoice_no", "PINV-000001"}, {"supplier_id", supplier}, {"discount", 100}},
                  {editor_line(apple, 4, 3)});
            }),
            "خصم الفاتورة (100.000) لا يمكن أن يتجاوز إجمالي الفاتورة (12.000)");
  // The whole record is compared, lines included, so a refusal that comes after part of the edit
  // was written would be noticed.
  EXPECT_EQ(service.get_invoice(invoice), before);
  // A discount equal to the goods is the largest one allowed, and it leaves a stored invoice with
  // a total of 0.
  const Record edited = service.update_purchase_invoice(
      tarnu::testing::acting_administrator(), invoice,
      Record{{"invoice_no", "PINV-000001"}, {"supplier_id", supplier}, {"discount", 12}},
      {editor_line(apple, 4, 3)});
  EXPECT_EQ(edited["invoice_no"].toString(), "PINV-000001");
  const Record stored = service.get_invoice(invoice);
  EXPECT_DOUBLE_EQ(stored["discount"].toDouble(), 12);
  EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 0);
  EXPECT_EQ(stored["items"].toList().size(), 1);
  EXPECT_EQ(user_error_of([&] {
              service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice,
                                              Record{{"supplier_id", supplier}}, {});
            }),
            "لا يمكن حفظ فاتورة شراء بدون أصناف");

  // Cancelling keeps the row and changes its status, so the invoice can still be read afterwards.
  service.cancel_purchase_invoice(invoice, boss);
  EXPECT_EQ(service.get_invoice(invoice)["status"].toString(), "cancelled");
}

// An edit that names no number keeps the stored one, in the register, the
// journal and the supplier's account; a number given is still written.
TEST_F(PurchaseServiceTest, AnEditWithoutANumberKeepsTheStoredNumber) {
  const qint64 invoice = buy(Record{{"payment_method", kCredit}}, {editor_line(apple, 2, 3)});
  const QString number = service.get_invoice(invoice)["invoice_no"].toString();
  ASSERT_EQ(number, "PINV-000001");
  const struct {
    const char* name;
    // The optional separates a key that is not sent at all from one sent with a null value. All
    // four forms must count as no number given.
    std::optional<QVariant> invoice_no;
  } cases[] = {{"absent", std::nullopt}, {"null", QVariant()}, {"empty", QString()}, {"blanks", QStringLiteral("   ")}};
  // The quantity grows with every case, giving totals of 9, 12, 15 and 18, so each edit is a real
  // change and an edit that did nothing would be caught.
  double quantity = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record header{{"supplier_id", supplier}, {"payment_method", kCredit}};
    if (c.invoice_no) header.insert("invoice_no", *c.invoice_no);
    quantity += 1;
    const Record edited = service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice, header,
                                                          {editor_line(apple, quantity, 3)});
    EXPECT_EQ(edited["invoice_no"].toString(), number);
    const Record stored = service.get_invoice(invoice);
    EXPECT_EQ(stored["invoice_no"].toString(), number);
    EXPECT_DOUBLE_EQ(stored["total"].toDouble(), quantity * 3);
    // The number is written into the text of the journal entry, so an edit that lost it would show
    // here even if the register were right.
    EXPECT_EQ(sql_value("SELECT description FROM journal_entries WHERE reference_type = 'purchase_invoice' "
                        "AND reference_id = ?",
                        {invoice})
                  .toString(),
              "فاتورة شراء " + number);
    EXPECT_EQ(sql_value("SELECT notes FROM supplier_transactions WHERE reference_id = ?", {invoice}).toString(), number);
  }
  // The number changes only now, after the four cases, because they all compare with the one
  // assigned at first.
  service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice,
                                  Record{{"invoice_no", "PINV-777"}, {"supplier_id", supplier}},
                                  {editor_line(apple, 1, 3)});
  EXPECT_EQ(service.get_invoice(invoice)["invoice_no"].toString(), "PINV-777");
  // Runs the general check of the books on the final state, after five edits of the same invoice.
  testing::expect_books_check_passes(QStringLiteral("purchase_edit_number.db"));
}

// The tax a caller sends is checked before anything is stored, and the
// journal, the supplier's account and payables follow the figure the
// service settles on, on saving and on editing alike.
TEST_F(PurchaseServiceTest, HostileTaxFiguresNeverReachTheBooks) {
  // Tax may equal the goods but not exceed them, and the goods are taken before the invoice
  // discount. With goods of 100 and a discount of 100, a tax of 150 is still measured against 100.
  const QString above_goods = QStringLiteral("مبلغ الضريبة لا يمكن أن يزيد عن قيمة الأصناف");
  struct Case {
    const char* name;
    Record header;
    QString refusal;  // empty: stored with `tax`
    // Holds 0 for the refused cases, where it is not read. In the first case 44 was sent with a
    // rate of 15 %, and the rate wins with 15.
    double tax;
  } cases[] = {
      {"amount disagreeing with the rate", {{"tax", 44}, {"tax_percent", 15}}, {}, 15},
      {"negative amount", {{"tax", -30}}, "الضريبة: الرقم -30 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء", 0},
      {"amount as large as the goods", {{"tax", 100}}, {}, 100},
      {"amount above the goods", {{"tax", 100.01}}, above_goods, 0},
      {"absurd amount", {{"tax", 1e11}}, above_goods, 0},
      {"amount beyond any shop", {{"tax", 1e13}}, "الضريبة: الرقم 10000000000000 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء", 0},
      {"above the goods after a discount too", {{"tax", 150}, {"discount", 100}}, above_goods, 0},
  };
  // A standing invoice used to try each header as an edit. It has to hold a tax of 15 at the start
  // of every case, since the refused ones check that this figure is untouched.
  const qint64 edited = buy(Record{{"tax", 15}, {"payment_method", kCredit}}, {editor_line(apple, 10, 10)});
  const QString edited_no = service.get_invoice(edited)["invoice_no"].toString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record header = c.header;
    header["supplier_id"] = supplier;
    header["payment_method"] = kCredit;
    Record edit = header;
    // The edit is the same header with the number of the standing invoice; the new purchase is
    // sent without one.
    edit["invoice_no"] = edited_no;
    const qint64 invoices = count("purchase_invoices");
    const qint64 entries = count("journal_entries");
    // The counts and the VAT balance are read again for each case, because accepted cases before
    // it have already added to them.
    const double vat = account_net(ACCOUNT_VAT_RECEIVABLE);
    if (!c.refusal.isEmpty()) {
      EXPECT_EQ(user_error_of([&] {
                  service.complete_purchase(tarnu::testing::acting_administrator(), header,
                                            {editor_line(apple, 10, 10)});
                }),
                c.refusal);
      // The edit must be refused with the same message as the new purchase, which shows that both
      // go through the same checks.
      EXPECT_EQ(user_error_of([&] {
                  service.update_purchase_invoice(tarnu::testing::acting_administrator(), edited, edit,
                                                  {editor_line(apple, 10, 10)});
                }),
                c.refusal);
      EXPECT_EQ(count("purchase_invoices"), invoices);
      EXPECT_EQ(count("journal_entries"), entries);
      EXPECT_DOUBLE_EQ(account_net(ACCOUNT_VAT_RECEIVABLE), vat);
      EXPECT_DOUBLE_EQ(service.get_invoice(edited)["tax"].toDouble(), 15);
      continue;
    }
    const qint64 id = service
                          .complete_purchase(tarnu::testing::acting_administrator(), header,
                                             {editor_line(apple, 10, 10)})["id"]
                          .toLongLong();
    const Record stored = service.get_invoice(id);
    EXPECT_DOUBLE_EQ(stored["tax"].toDouble(), c.tax);
    EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 100 + c.tax);
    // Measured before the edit below, so the change comes from the new invoice alone.
    EXPECT_NEAR(account_net(ACCOUNT_VAT_RECEIVABLE) - vat, c.tax, 1e-9);
    // The debits to inventory must be the goods of 100 even when the tax is as large, so tax does
    // not slip into the value of the stock.
    double inventory = 0;
    for (const Record& line : journal_lines("purchase_invoice", id))
      if (line["code"].toString() == ACCOUNT_INVENTORY) inventory += line["debit"].toDouble();
    EXPECT_NEAR(inventory, 100, 1e-9);
    service.update_purchase_invoice(tarnu::testing::acting_administrator(), edited, edit,
                                    {editor_line(apple, 10, 10)});
    EXPECT_DOUBLE_EQ(service.get_invoice(edited)["tax"].toDouble(), c.tax);
    // Puts the tax back to 15 for the next case. Without it, the case with a tax of 100 would
    // leave 100 behind and the refused cases after it would fail.
    service.update_purchase_invoice(tarnu::testing::acting_administrator(), edited,
                                    Record{{"invoice_no", edited_no}, {"supplier_id", supplier}, {"tax", 15}},
                                    {editor_line(apple, 10, 10)});
  }
  EXPECT_NEAR(payables(), ledger(), 1e-9);
  // Compares the account with the sum over the register, so it covers the new invoices and the
  // standing one after all its edits.
  const double stored_vat = to_double(sql_value("SELECT SUM(tax) FROM purchase_invoices WHERE status = 'completed'"));
  EXPECT_NEAR(account_net(ACCOUNT_VAT_RECEIVABLE), stored_vat, 1e-9);
}

// Whoever cancels a purchase the drawer paid, its cash comes back with the
// cancellation through the canceller's open shift, or the cancellation is
// refused; the shift that paid keeps what it counted.
TEST_F(PurchaseServiceTest, CancellingBooksThePaidCashBackThroughTheCancellersShift) {
  const qint64 buyer = testing::insert_test_user("buyer", "Secret#2024", 2, "مشتري");
  const qint64 stranger = testing::insert_test_user("stranger", "Secret#2024", 2, "آخر");
  // The two users hold different rights. The stranger is still turned away for the missing shift
  // and not for a missing right, so that case really tests the drawer rule.
  testing::grant_rights(buyer, {"purchases.cancel_invoice"});
  testing::grant_rights(stranger, {"purchases.manage"});
  CashierRepository drawer;
  const qint64 shift = drawer.open_session(buyer, 500)["id"].toLongLong();
  const qint64 invoice = buy(Record{{"tax", 15}, {"paid", 115}, {"payment_method", kCash}}, {editor_line(apple, 10, 10)});
  // The helper buy() names no user and leaves the drawer alone, so the payment is entered by hand
  // and tied to the invoice by its id. It brings the shift from 500 to 385.
  drawer.add_movement(shift, "payment", 115, "purchase_invoice", invoice, "PINV-000001", "دفع فاتورة شراء نقدية");
  // A lambda, so the expected amount is read from the table anew at each check.
  const auto expected = [&] { return to_double(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift})); };
  // The opening movement is left out, so the count starts at one, the payment itself.
  const auto movements = [] { return sql_rows("SELECT movement_type, amount, reference_id FROM cash_drawer_movements "
                                               "WHERE movement_type <> 'opening' ORDER BY id"); };
  ASSERT_DOUBLE_EQ(expected(), 385);

  // A canceller without an open shift: refused, nothing moves.
  for (const qint64 canceller : {stranger, boss}) {
    EXPECT_EQ(user_error_of([&] { service.cancel_purchase_invoice(invoice, canceller); }), "لا توجد وردية مفتوحة");
    // The refusal must leave the invoice as it was too. A cancelled invoice with the cash still
    // missing from the drawer would be the worst outcome.
    EXPECT_EQ(service.get_invoice(invoice)["status"].toString(), "completed");
    EXPECT_DOUBLE_EQ(expected(), 385);
    EXPECT_EQ(movements().size(), 1);
  }

  service.cancel_purchase_invoice(invoice, buyer);
  EXPECT_EQ(service.get_invoice(invoice)["status"].toString(), "cancelled");
  EXPECT_DOUBLE_EQ(expected(), 500);
  const Records moved = movements();
  // The cash comes back as a second movement; the payment row stays, which keeps the history of
  // the shift readable.
  ASSERT_EQ(moved.size(), 2);
  EXPECT_EQ(moved[1]["movement_type"].toString(), "cash_in");
  EXPECT_DOUBLE_EQ(moved[1]["amount"].toDouble(), 115);
  EXPECT_EQ(moved[1]["reference_id"].toLongLong(), invoice);

  // Cancelling again changes nothing, the drawer included.
  service.cancel_purchase_invoice(invoice, buyer);
  // The stranger has no open shift and was refused earlier, yet passes here: the invoice is
  // already cancelled, so there is no cash to move and no shift is asked for.
  service.cancel_purchase_invoice(invoice, stranger);
  EXPECT_DOUBLE_EQ(expected(), 500);
  EXPECT_EQ(movements().size(), 2);
}

// A caller that names no user cannot leave the drawer holding a payment the
// invoice no longer makes: the edit is refused until someone with an open
// shift makes it, and then the drawer moves by the change only.
TEST_F(PurchaseServiceTest, AnEditNamingNoUserCannotLeaveTheDrawerBehind) {
  CashierRepository drawer;
  const qint64 shift = drawer.open_session(boss, 500)["id"].toLongLong();
  const Record header{{"supplier_id", supplier}, {"paid", 50}, {"payment_method", kCash}};
  // The user is passed as the last argument this time, so the service records the 50 in the boss's
  // open shift by itself.
  const qint64 invoice = service.complete_purchase(tarnu::testing::acting_administrator(), header, {editor_line(apple, 10, 10)}, boss)["id"].toLongLong();
  // Net cash taken from the drawer for this invoice: payments count as positive and cash_in as
  // negative, so a correction in either direction is covered.
  const auto drawn = [&] {
    return to_double(sql_value("SELECT COALESCE(SUM(CASE WHEN movement_type = 'cash_in' THEN -amount ELSE amount END), 0) "
                               "FROM cash_drawer_movements WHERE reference_type = 'purchase_invoice' AND reference_id = ?",
                               {invoice}));
  };
  ASSERT_DOUBLE_EQ(drawn(), 50);
  Record edit = header;
  edit["invoice_no"] = service.get_invoice(invoice)["invoice_no"];
  edit["paid"] = 80;
  // The same call without a user would need 30 more from a drawer, and no shift can be found for
  // it.
  EXPECT_EQ(user_error_of([&] { service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice, edit, {editor_line(apple, 10, 10)}); }),
            "لا توجد وردية مفتوحة");
  EXPECT_DOUBLE_EQ(service.get_invoice(invoice)["paid"].toDouble(), 50);
  // Nothing to move: the edit needs no shift.
  edit["paid"] = 50;
  edit["notes"] = "بلا نقد";
  // cash_recorded is true although nothing was moved: it tells that the drawer and the invoice
  // agree, and 50 against 50 needs no movement.
  EXPECT_TRUE(service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice, edit, {editor_line(apple, 10, 10)})["cash_recorded"].toBool());
  edit["paid"] = 80;
  service.update_purchase_invoice(tarnu::testing::acting_administrator(), invoice, edit, {editor_line(apple, 10, 10)}, boss);
  EXPECT_DOUBLE_EQ(drawn(), 80);
  EXPECT_NEAR(account_net("1101"), -80, 1e-9);
  // The drawer moves by the difference: 500 - 50 - 30 = 420. Booking the full 80 on top of the
  // first 50 would leave 370.
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift})), 420);
}

// With the riyal every figure of the invoice and of its returns is stored to
// the halala: the tax as sent, the total is the goods less the
// discount plus that tax, and the returns add up to the invoice exactly.
TEST_F(PurchaseServiceTest, TheRiyalsInvoiceAndReturnsAreStoredToTheHalala) {
  // Replaces the three decimals of the fixture and must come before the purchase, whose figures
  // are rounded to this setting.
  testing::set_setting("currency_decimals", "2");
  const qint64 invoice = buy(Record{{"discount", 9.51}, {"tax", 12.83}, {"paid", 50.00}, {"payment_method", kCash}},
                             {editor_line(apple, 3, 3.3333), editor_line(pear, 4, 12.5, 0.125)});
  const Record stored = service.get_invoice(invoice);
  EXPECT_DOUBLE_EQ(stored["subtotal"].toDouble(), 59.87);  // 9.9999 + 49.875
  EXPECT_DOUBLE_EQ(stored["discount"].toDouble(), 9.51);
  EXPECT_DOUBLE_EQ(stored["tax"].toDouble(), 12.83);
  // Built from the rounded parts: 59.87 - 9.51 + 12.83 = 63.19.
  EXPECT_DOUBLE_EQ(stored["total"].toDouble(), 63.19);
  EXPECT_DOUBLE_EQ(stored["paid"].toDouble(), 50.0);
  EXPECT_DOUBLE_EQ(stored["remaining"].toDouble(), 13.19);
  QList<double> totals;
  // The apples go back singly because 3.3333 does not fit two decimals, and the pears follow
  // together, so the last return has to close the invoice.
  for (int i = 0; i < 3; ++i)
    totals << stored_return(give_back(invoice, {back(apple, 1)})["id"].toLongLong())["total"].toDouble();
  totals << stored_return(give_back(invoice, {back(pear, 4)})["id"].toLongLong())["total"].toDouble();
  double sum = 0;
  for (double total : totals) {
    // A total that changes when rounded to two decimals was not stored in the currency's unit.
    EXPECT_DOUBLE_EQ(total, round_to(total, 2)) << total;
    sum += total;
  }
  // A small tolerance is enough here: it covers the error of adding doubles and is far below one
  // hundredth, so a lost unit would still fail.
  EXPECT_NEAR(sum, 63.19, 1e-9);
  EXPECT_NEAR(to_double(sql_value("SELECT SUM(tax) FROM purchase_returns")), 12.83, 1e-9);
  EXPECT_NEAR(payables(), ledger(), 1e-9);
}

}  // namespace
}  // namespace tarnu
