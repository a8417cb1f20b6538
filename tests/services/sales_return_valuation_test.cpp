// Sales returns valued from the stored sale: shares of the invoice discount
// and the VAT, the refund cap, the customer's credit and the drawer.

#include <gtest/gtest.h>

#include <limits>

#include "accounting_pos/repositories/customer_repository.h"
#include "support/user_error.h"
#include "ui/sales/sales_pages_test_support.h"

namespace tarnu {
namespace {

using testing::make_product;
using testing::sql_rows;
using testing::sql_value;

// Adds two helpers to the sales pages fixture, which supplies the service, the administrator, the
// shift and the sale builders. A test sells, then hands lines from back() to give_back() or to
// value_sales_return(), and compares the stored rows with the worked figures.
class SalesReturnValuationTest : public testing::SalesPagesTest {
 protected:
  // The header is taken by value, so a test can add fields of its own (a refund, a tax, another
  // customer) to see whether they are ignored. invoice_id and created_by_user_id are inserted last
  // and replace whatever the caller put under those keys.
  Record give_back(const Record& sale, const Records& lines, Record header = {}) {
    header.insert("invoice_id", sale["id"]);
    header.insert("created_by_user_id", admin["id"]);
    return sales->create_sales_return(tarnu::testing::acting_administrator(), header, lines);
  }
  // The unit price is 0 on purpose of the valuation: a worth other than 0 can then come only from
  // the stored sale. The fixed name is what the refusal messages quote for the product.
  static Record back(qint64 product, double quantity) {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity}, {"unit_price", 0}};
  }
};

// With the riyal each return is valued to the halala and the returns of the
// whole sale still add up to exactly its total and VAT.
TEST_F(SalesReturnValuationTest, TheRiyalsReturnsAreValuedToTheHalala) {
  const qint64 a = make_product("A", "أ", 10);
  const qint64 b = make_product("B", "ب", 10);
  open_shift(100);
  // 4 x 10 + 3 x 5 is 55, less 5 on the invoice is 50; with 15 % VAT of 7.5 the sale comes to
  // 57.5.
  const Record sale = sell({line(a, 4, 10), line(b, 3, 5)}, {{"discount", 5}});
  const Record shown = sales->value_sales_return(sale["id"].toLongLong(), {back(a, 1)});
  // 10 less its 10/55 share of 5 is 9.0909: 9.09 with 1.36 VAT.
  EXPECT_DOUBLE_EQ(shown["subtotal"].toDouble(), 9.09);
  // The VAT is 15 % of the valued 9.09, that is 1.3635, kept as 1.36; the total is then 9.09 +
  // 1.36 = 10.45.
  EXPECT_DOUBLE_EQ(shown["tax"].toDouble(), 1.36);
  EXPECT_DOUBLE_EQ(shown["total"].toDouble(), 10.45);
  // Together the steps return 1 + 2 + 1 of A and 1 + 2 of B, which is the whole sale. Only then
  // must the sums further down meet the sale's own figures.
  const QList<Records> steps = {{back(a, 1)}, {back(a, 2), back(b, 1)}, {back(a, 1), back(b, 2)}};
  for (const Records& lines : steps) {
    const Record stored = give_back(sale, lines);
    const Records rows = sql_rows("SELECT total, tax, refund_amount FROM sales_returns WHERE id = ?", {stored["id"]});
    // A figure already held to two places does not change when rounded to two places, so an exact
    // comparison catches a stored third decimal.
    for (const char* key : {"total", "tax", "refund_amount"})
      EXPECT_EQ(rows[0][key].toDouble(), round_to(rows[0][key].toDouble(), 2)) << key;
  }
  // The tolerance covers only the noise of adding doubles. A halala lost or gained between the
  // three returns would be 0.01 and would fail here.
  EXPECT_NEAR(sql_value("SELECT SUM(total) FROM sales_returns").toDouble(), 57.5, 1e-9);
  EXPECT_NEAR(sql_value("SELECT SUM(tax) FROM sales_returns").toDouble(), 7.5, 1e-9);
}

TEST_F(SalesReturnValuationTest, ATaxedCashSaleReturnedInThreeStepsGivesBackExactlyItsTotalAndVat) {
  // Set before the sale, so that the sale, its valuation and its returns all work to the same
  // number of places.
  set_setting("currency_decimals", "3", "number");  // a currency of three decimals
  const qint64 a = make_product("A", "أ", 10);
  const qint64 b = make_product("B", "ب", 10);
  const qint64 shift = open_shift(100);
  // The VAT account is read before the sale, so the later difference holds just what this sale and
  // its returns posted to it.
  const double vat_before = account("2201");
  // 4 x 10 + 3 x 5 less 5 on the invoice, 15 % VAT: 50 + 7.5.
  const Record sale = sell({line(a, 4, 10), line(b, 3, 5)}, {{"discount", 5}});
  ASSERT_DOUBLE_EQ(sql_value("SELECT total FROM sales_invoices WHERE id = ?", {sale["id"]}).toDouble(), 57.5);
  // The drawer expects the opening 100 plus the 57.5 taken in cash.
  ASSERT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 157.5);

  // The screen shows what the service will store.
  const Record shown = sales->value_sales_return(sale["id"].toLongLong(), {back(a, 1)});
  // 10 less its 10/55 share of 5, plus 15 %: 9.091 + 1.364.
  EXPECT_DOUBLE_EQ(shown["subtotal"].toDouble(), 9.091);
  EXPECT_DOUBLE_EQ(shown["tax"].toDouble(), 1.364);
  EXPECT_DOUBLE_EQ(shown["refund_amount"].toDouble(), 10.455);

  // Each total is the step's gross times 50/55 for the invoice discount, plus 15 %. The second
  // step has 2 x 10 + 5 = 25 gross: 22.727 net, 26.136 with VAT. The three totals add up to 57.5.
  struct Step {
    Records lines;
    double total;
  } steps[] = {
      {{back(a, 1)}, 10.455},
      {{back(a, 2), back(b, 1)}, 26.136},
      {{back(a, 1), back(b, 2)}, 20.909},
  };
  for (const Step& step : steps) {
    const Record stored = give_back(sale, step.lines);
    // The refund reaches the drawer because the shift opened above is still open;
    // APartlyPaidSaleRefundsAtMostWhatWasPaid has the opposite case.
    EXPECT_TRUE(stored["cash_recorded"].toBool());
    const Records rows = sql_rows("SELECT total, refund_amount FROM sales_returns WHERE id = ?", {stored["id"]});
    EXPECT_NEAR(rows[0]["total"].toDouble(), step.total, 1e-9);
    EXPECT_DOUBLE_EQ(rows[0]["refund_amount"].toDouble(), rows[0]["total"].toDouble());
    // Each refund is a cash_out of the seller's shift, written with the return.
    EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'cash_out' "
                               "AND reference_type = 'sales_return' AND reference_id = ? AND session_id = ?",
                               {stored["id"], shift})
                         .toDouble(),
                     rows[0]["refund_amount"].toDouble());
  }
  EXPECT_DOUBLE_EQ(round3(sql_value("SELECT SUM(total) FROM sales_returns").toDouble()), 57.5);
  EXPECT_DOUBLE_EQ(round3(sql_value("SELECT SUM(tax) FROM sales_returns").toDouble()), 7.5);
  // The sale credited 7.5 of VAT and the three returns took the same 7.5 back.
  EXPECT_DOUBLE_EQ(round3(account("2201") - vat_before), 0.0);
  // 157.5 after the sale less the 57.5 refunded leaves the opening amount.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(reconciliation(), 0.0);
  // Nothing is left to return.
  EXPECT_EQ(testing::user_error_of([&] { give_back(sale, {back(a, 0.01)}); }),
            "لا يمكن إرجاع 0.01 من الصنف صنف؛ المتاح للإرجاع 0 فقط");
}

TEST_F(SalesReturnValuationTest, ACreditSaleIsCreditedToTheCustomerAndMovesNoCash) {
  const qint64 a = make_product("A", "أ", 10);
  const qint64 shift = open_shift(100);
  Record customer{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(customer);
  // 2 x 10 plus 3 VAT is 23, all of it owed by the buyer. Returning one of the two is therefore
  // worth 11.5.
  const Record sale = sell({line(a, 2, 10)}, {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}});
  // The caller's figures are not taken: no refund of an unpaid sale, and
  // the credit goes to the sale's own customer.
  const Record stored = give_back(sale, {back(a, 1)}, {{"refund_amount", 11.5}, {"customer_id", 1}, {"tax", 0}});
  // The header asked for 11.5 in cash; nothing had been paid, so 0 is stored.
  EXPECT_EQ(sql_value("SELECT refund_amount FROM sales_returns WHERE id = ?", {stored["id"]}).toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT credit FROM customer_transactions WHERE reference_type = 'sales_return' "
                             "AND customer_id = ?",
                             {buyer})
                       .toDouble(),
                   11.5);
  // A shift is open during this return, so the missing cash_out comes from the sale being unpaid
  // and not from the lack of a drawer.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE movement_type = 'cash_out'").toInt(), 0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(reconciliation(), 0.0);
}

TEST_F(SalesReturnValuationTest, APartlyPaidSaleRefundsAtMostWhatWasPaid) {
  const qint64 a = make_product("A", "أ", 10);
  // Without VAT the sale is a plain 40, which leaves 15 owed after the 25 paid.
  no_vat();
  Record customer{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(customer);
  const Record sale = sell({line(a, 4, 10)}, {{"customer_id", buyer}, {"paid", 25}});
  const Record first = give_back(sale, {back(a, 2)});  // 20, all of it refunded
  const Record second = give_back(sale, {back(a, 2)});  // 20: 5 left to refund, 15 credited
  EXPECT_EQ(sql_value("SELECT refund_amount FROM sales_returns WHERE id = ?", {first["id"]}).toDouble(), 20.0);
  EXPECT_EQ(sql_value("SELECT refund_amount FROM sales_returns WHERE id = ?", {second["id"]}).toDouble(), 5.0);
  EXPECT_FALSE(second["cash_recorded"].toBool());  // no shift open
  EXPECT_DOUBLE_EQ(reconciliation(), 0.0);
  // The 15 left owing on the sale is met by the 15 credited with the second return, so the buyer's
  // account ends even.
  EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(debit - credit) FROM customer_transactions WHERE customer_id = ?", {buyer})
                       .toDouble(),
                   0.0);
}

TEST_F(SalesReturnValuationTest, AProductOnTwoLinesIsTakenFromItsLinesInOrder) {
  const qint64 a = make_product("A", "أ", 10);
  no_vat();
  // The same product is on two lines: 2 at 10, then 3 at 12 with a discount of 3 on the line.
  const Record sale = sell({line(a, 2, 10), line(a, 3, 12, 3)});
  const Record worth = sales->value_sales_return(sale["id"].toLongLong(), {back(a, 3)});
  // The one returned line of 3 comes back as two portions, one for each sale line it draws on: 2
  // use up the first line and 1 comes from the second.
  const QVariantList portions = worth["items"].toList();
  ASSERT_EQ(portions.size(), 2);
  EXPECT_DOUBLE_EQ(portions[0].toMap()["quantity"].toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(portions[1].toMap()["quantity"].toDouble(), 1.0);
  // The second portion is worth 12 less a third of its line's discount of 3, so 11; with the first
  // portion's 20 that makes 31.
  EXPECT_DOUBLE_EQ(worth["subtotal"].toDouble(), 20 + 12 - 1);
}

TEST_F(SalesReturnValuationTest, AnAlteredOrCancelledSaleTakesNoReturnAndHostileValuesAreRefused) {
  const qint64 a = make_product("A", "أ", 10);
  const Record sale = sell({line(a, 2, 10)});
  const qint64 id = sale["id"].toLongLong();
  const QString alarm = "⚠️ تم اكتشاف تلاعب في بيانات هذه الفاتورة داخل قاعدة البيانات!";
  // Each row is tried on the same sale of 2. The 2 quoted as available holds for later rows only
  // because the earlier ones stored nothing. Lines of one product are added up before the check: 1
  // + 1.5 is refused as 2.5, though each line alone would fit.
  const struct {
    Records lines;
    QString message;
  } refusals[] = {
      {{back(a, -1)}, "كمية المرتجع يجب أن تكون أكبر من صفر"},
      {{back(a, 3)}, "لا يمكن إرجاع 3 من الصنف صنف؛ المتاح للإرجاع 2 فقط"},
      // Finer than a quantity's three places: refused as such, never rounded to 2.
      {{back(a, 2.0005)}, "الكمية: الرقم 2.0005 فيه منازل عشرية أكثر مما يقبله هذا الحقل (3)، فلم يُحفظ شيء"},
      {{back(a, 2.001)}, "لا يمكن إرجاع 2.001 من الصنف صنف؛ المتاح للإرجاع 2 فقط"},
      {{back(a, 1), back(a, 1.5)}, "لا يمكن إرجاع 2.5 من الصنف صنف؛ المتاح للإرجاع 2 فقط"},
      {{back(a, std::numeric_limits<double>::quiet_NaN())}, "قيمة غير صحيحة للحقل الكمية: nan"},
      {{back(a, std::numeric_limits<double>::infinity())}, "قيمة غير صحيحة للحقل الكمية: inf"},
      {{Record{{"product_id", a}, {"product_name", "صنف"}, {"quantity", "كثير"}}}, "قيمة غير صحيحة للحقل الكمية: كثير"},
      {{back(999, 1)}, "لا يمكن إرجاع 1 من الصنف 999؛ المتاح للإرجاع 0 فقط"},
      {{Record{{"product_id", "x"}, {"product_name", "صنف"}, {"quantity", 1}}}, "قيمة غير صحيحة للحقل الصنف: x"},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(testing::user_error_of([&] { give_back(sale, r.lines); }).toStdString(), r.message.toStdString());

  // From here on the stored sale no longer passes its check. The return refused next, one piece of
  // the two sold, would otherwise be allowed.
  tamper(id);
  EXPECT_EQ(testing::user_error_of([&] { give_back(sale, {back(a, 1)}); }), alarm);
  // An empty list of lines brings the alarm too, so the sale is checked before its lines are.
  EXPECT_EQ(testing::user_error_of([&] { sales->value_sales_return(id, {}); }), alarm);
  // The repository refuses on its own as well, inside the transaction.
  Record header{{"invoice_id", id}, {"warehouse_id", 1}, {"subtotal", 10}, {"tax", 0}, {"total", 10}, {"refund_amount", 10}};
  EXPECT_EQ(testing::user_error_of([&] {
              SalesRepository().create_sales_return(header, {Record{{"product_id", a}, {"product_name", "أ"},
                                                                    {"quantity", 1}, {"unit_price", 10},
                                                                    {"line_total", 10}}});
            }),
            alarm);
  // Covers the whole test: neither the refused lines nor the calls on the altered sale left a
  // return behind.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_returns").toInt(), 0);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Cancelling goes through the same check as returning, and must leave the status and the stock as
// the sale left them.
TEST_F(SalesReturnValuationTest, AnAlteredSaleIsNotCancelledEither) {
  const qint64 a = testing::make_product("A", "أ", 10);
  const Record sale = sell({line(a, 2, 10)});
  tamper(sale["id"].toLongLong());
  EXPECT_EQ(testing::user_error_of([&] { sales->cancel_sale_invoice(sale["id"], admin.value("id").toLongLong()); }),
            "⚠️ تم اكتشاف تلاعب في بيانات هذه الفاتورة داخل قاعدة البيانات!");
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale["id"]}).toString(), "completed");
  // 10 less the 2 sold; a cancellation that got as far as the stock would have put them back.
  EXPECT_DOUBLE_EQ(testing::balance(a, 1), 8.0);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST_F(SalesReturnValuationTest, AReturnValuedBeforeAnotherWasStoredIsRefused) {
  const qint64 a = testing::make_product("A", "أ", 10);
  const Record sale = sell({line(a, 2, 10)});
  // The valuation also carries returns_count, the number of returns the sale had when it was
  // valued. Here that is before another return is stored.
  const Record worth = sales->value_sales_return(sale["id"].toLongLong(), {back(a, 1)});
  give_back(sale, {back(a, 1)});  // another device's return
  // The count taken at valuation travels in expected_returns_count. When the repository stores the
  // return it finds one more than that and refuses, as figures worked out earlier may no longer
  // fit what is left of the sale.
  Record header{{"invoice_id", sale["id"]}, {"warehouse_id", 1}, {"subtotal", 10}, {"tax", 1.5}, {"total", 11.5},
                {"refund_amount", 11.5}, {"expected_returns_count", worth["returns_count"]}};
  EXPECT_EQ(testing::user_error_of([&] {
              SalesRepository().create_sales_return(header, {worth["items"].toList()[0].toMap()});
            }),
            "سُجّل مرتجع آخر لهذه الفاتورة أثناء الحفظ؛ أعد فتح الفاتورة وحاول مجددًا");
  // The one row is the other device's return.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_returns").toInt(), 1);
}

}  // namespace
}  // namespace tarnu
