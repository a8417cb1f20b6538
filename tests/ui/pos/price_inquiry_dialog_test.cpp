// The price inquiry on a real catalogue: the debounced search, Enter that
// searches at once and never closes, the stock a restricted user may see,
// and the totals and details shown.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/price_inquiry_dialog.h"
#include "ui/cash/cash_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using testing::CashScreensTest;
using testing::sql_exec;
using testing::sql_value;

// Counts the catalogue searches the dialog runs.
class CountingProducts : public ProductRepository {
 public:
  // This and list_products raise the same counter before passing the call on, so a test can count
  // catalogue reads without knowing which of the two the dialog used.
  Records search_products(const QString& term, std::optional<qint64> category_id, std::optional<qint64> warehouse_id,
                          Listing listing) override {
    ++searches;
    return ProductRepository::search_products(term, category_id, warehouse_id, listing);
  }
  Records list_products(std::optional<qint64> warehouse_id, std::optional<qint64> limit, Listing listing) override {
    ++searches;
    return ProductRepository::list_products(warehouse_id, limit, listing);
  }
  // Can be made to throw where the details are read, not where the ids are searched, which gives a
  // load that fails half way. The flag is checked on each call, so a test can set it after the
  // dialog has opened.
  Records get_products_with_details(const QList<qint64>& ids) override {
    if (fail_loading) throw UserError(QStringLiteral("الصنف غير موجود"));
    return ProductRepository::get_products_with_details(ids);
  }
  // Counts from the repository's creation and is never reset, so a test notes the value after
  // opening its dialog and compares later counts with that.
  int searches = 0;
  bool fail_loading = false;
};

// Puts two products into three warehouses with positive, zero and negative balances, which is what
// separates the totals, the summaries and the restricted user's view.
class PriceInquiryTest : public CashScreensTest {
 protected:
  void SetUp() override {
    CashScreensTest::SetUp();
    // The service shares this repository, and the fixture keeps it under its own type so that
    // tests can reach the counter and the failure flag.
    repo = std::make_shared<CountingProducts>();
    products = std::make_shared<ProductService>(repo);
    sql_exec("INSERT INTO warehouses (name) VALUES ('فرع الشمال'), ('فرع الجنوب')");
    // The ids are looked up by name, not assumed. Warehouse 1 isn't inserted here and has to exist
    // already, as the stock rows below refer to it.
    second = sql_value("SELECT id FROM warehouses WHERE name = 'فرع الشمال'").toLongLong();
    third = sql_value("SELECT id FROM warehouses WHERE name = 'فرع الجنوب'").toLongLong();
    // Balances per warehouse 3 / 0 / 1.5 and 10 / 0 / -2.
    tea = product("A100", "شاي", {3, 0, 1.5}, {{"public_sale_price", 12.5}, {"average_cost", 9}});
    rice = product("B200", "أرز", {10, 0, -2}, {{"barcode", "6281000000017"}});
  }
  // Saves through the service with all balances at zero, then writes the wanted ones with SQL. The
  // save comes first because it yields the id and the stock rows the updates need. Entries in
  // extra replace the record's own fields of the same name.
  qint64 product(const QString& code, const QString& name, const QList<double>& balances, const QVariantMap& extra) {
    Record record{{"code", code}, {"name_ar", name}, {"main_unit_id", 1}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) record.insert(it.key(), it.value());
    Records stocks;
    // Balances are matched to warehouses by position, so a caller may pass at most three of them.
    const QList<qint64> warehouses{1, second, third};
    for (int i = 0; i < balances.size(); ++i)
      stocks.append({{"warehouse_id", warehouses[i]}, {"opening_balance", 0}, {"current_balance", 0}});
    const qint64 id = products->save_product(testing::acting_administrator(), record, stocks);
    // Balances as sales and receipts leave them, below zero included.
    for (int i = 0; i < balances.size(); ++i)
      sql_exec("UPDATE product_stocks SET current_balance = ? WHERE product_id = ? AND warehouse_id = ?",
               {balances[i], id, warehouses[i]});
    return id;
  }
  // The flag can_view_all_warehouses lifts the limit to one warehouse; the access right alone
  // leaves it in place.
  QVariantMap everyone() const {
    QVariantMap u = user({"price_inquiry.access"});
    u.insert("can_view_all_warehouses", 1);
    return u;
  }
  // Finds a row by the name in column 1, so tests don't depend on the order of the list. It
  // returns -1 when the name is missing, so check the result before using it as a row.
  static int row_of(const PriceInquiryDialog& d, const QString& name) {
    for (int r = 0; r < d.table->rowCount(); ++r)
      if (d.table->item(r, 1)->text() == name) return r;
    return -1;
  }
  std::shared_ptr<CountingProducts> repo;
  std::shared_ptr<ProductService> products;
  qint64 second = 0, third = 0, tea = 0, rice = 0;
};

TEST_F(PriceInquiryTest, TotalsAndWarehousesForAUserWhoSeesEveryWarehouse) {
  PriceInquiryDialog d(products, everyone());
  EXPECT_FALSE(d.allowed_warehouse_id.has_value());
  const int t = row_of(d, "شاي");
  const int r = row_of(d, "أرز");
  ASSERT_GE(t, 0);
  ASSERT_GE(r, 0);
  // The total is 3 + 0 + 1.5 = 4.5. The summary checked next leaves out the warehouse that holds
  // zero.
  EXPECT_EQ(d.table->item(t, 2)->text(), "4.500");
  EXPECT_EQ(d.table->item(t, 5)->text(), "المستودع الرئيسي: 3 | فرع الجنوب: 1.500")
      << d.table->item(t, 5)->text().toStdString();
  EXPECT_EQ(d.table->item(r, 2)->text(), "8");  // counted: no decimals
  // The first column shows the barcode, and for a product without one its code, as the tea's
  // "A100" shows.
  EXPECT_EQ(d.table->item(r, 0)->text(), "6281000000017");
  EXPECT_EQ(d.table->item(t, 0)->text(), "A100");

  // Making a row current fills the detail labels; no click or key is needed.
  d.table->setCurrentCell(t, 1);
  EXPECT_EQ(d.product_name->text(), "شاي");
  EXPECT_EQ(d.product_code->text(), "رقم المادة: A100 | باركود: A100");
  EXPECT_EQ(d.price_label->text(), "12.50");
  EXPECT_EQ(d.qty_value->text(), "4.500");
  EXPECT_EQ(d.cost_value->text(), "9");
  EXPECT_EQ(d.expiry_value->text(), "-");
  EXPECT_EQ(d.blocked_value->text(), "لا");
  // Three warehouses have a stock row for the tea, but the one at zero isn't listed.
  EXPECT_EQ(d.stock_table->rowCount(), 2);
}

// The cost is a unit cost: up to four decimals as stored, whatever the
// currency's decimals, while the prices keep the currency's.
TEST_F(PriceInquiryTest, TheCostShowsItsFourDecimals) {
  const struct {
    double stored;
    const char* shown;
  } costs[] = {{4.8765, "4.8765"}, {2.5, "2.5"}, {5.43215, "5.4322"}};
  for (const auto& cost : costs) {
    SCOPED_TRACE(cost.shown);
    // The cost is written before the dialog is built, since the dialog reads its products when it
    // opens. The three costs cover four decimals kept, trailing zeros dropped and a fifth decimal
    // rounded up.
    sql_exec("UPDATE products SET average_cost = ? WHERE id = ?", {cost.stored, tea});
    PriceInquiryDialog d(products, everyone());
    d.table->setCurrentCell(row_of(d, "شاي"), 1);
    EXPECT_EQ(d.cost_value->text(), cost.shown);
    EXPECT_EQ(d.price_label->text(), "12.50");
  }
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    PriceInquiryDialog d(products, everyone());
    // The tea has no English name in this test, so its Arabic name finds the row in both
    // languages.
    d.table->setCurrentCell(row_of(d, "شاي"), 1);
    d.resize(1366, 768);
    d.show();
    testing::shoot_screen(d, QStringLiteral("price_inquiry_cost_") + language);
  }
}

// In English a product with an English name is listed and shown by it; one
// without keeps its Arabic name.
TEST_F(PriceInquiryTest, EnglishNamesAProductByItsEnglishNameWhenItHasOne) {
  // Only the tea gets an English name. The rice stays without one and has to be found by its
  // Arabic name in both languages.
  sql_exec("UPDATE products SET name_en = 'Green Tea' WHERE id = ?", {tea});
  struct Case {
    const char* language;
    QString tea;
  };
  const Case cases[] = {{"ar", "شاي"}, {"en", "Green Tea"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_language(c.language);
    PriceInquiryDialog d(products, everyone());
    const int t = row_of(d, c.tea);
    ASSERT_GE(t, 0);
    EXPECT_GE(row_of(d, "أرز"), 0);
    d.table->setCurrentCell(t, 1);
    EXPECT_EQ(d.product_name->text(), c.tea);
  }
}

// The user lacks the flag for all warehouses, so the dialog limits itself to his default one. The
// rice stands at -2 there and drops out of the list, and the tea's total is the 1.5 of that
// warehouse, not 4.5.
TEST_F(PriceInquiryTest, ARestrictedUserSeesOnlyHisWarehouse) {
  QVariantMap u = user({"price_inquiry.access"});
  u.insert("default_warehouse_id", third);
  PriceInquiryDialog d(products, u);
  ASSERT_EQ(d.allowed_warehouse_id, third);
  ASSERT_EQ(d.table->rowCount(), 1);
  EXPECT_EQ(d.table->item(0, 1)->text(), "شاي");
  EXPECT_EQ(d.table->item(0, 2)->text(), "1.500");
  EXPECT_EQ(d.table->item(0, 5)->text(), "فرع الجنوب: 1.500");
  EXPECT_EQ(d.stock_table->rowCount(), 1);
  EXPECT_EQ(d.count_label->text(), "1 مادة");

  // Without a current warehouse he counts as in the main one.
  u.remove("default_warehouse_id");
  PriceInquiryDialog main(products, u);
  EXPECT_EQ(main.allowed_warehouse_id, 1);
  // The main warehouse holds 3 of the tea and 10 of the rice, so both are listed.
  EXPECT_EQ(main.table->rowCount(), 2);
}

TEST_F(PriceInquiryTest, QuickKeysSearchOnceAndEnterSearchesAtOnceWithoutClosing) {
  PriceInquiryDialog d(products, everyone());
  d.show();
  // Opening the dialog already reads the catalogue, so later counts are taken relative to this
  // value.
  const int opened = repo->searches;
  QTest::keyClicks(d.search_input, "B20");
  EXPECT_EQ(repo->searches, opened);
  // Waits for the condition, not for a fixed time, so a slow machine doesn't fail the test.
  // Exactly one more search shows that the three keys were gathered into one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return repo->searches == opened + 1; }, 10000)) << repo->searches;
  ASSERT_EQ(d.table->rowCount(), 1);
  EXPECT_EQ(d.table->item(0, 1)->text(), "أرز");

  // The key starts the delayed search again, and Return then has to search at once and cancel it.
  // The field now reads "B209", which matches nothing.
  QTest::keyClicks(d.search_input, "9");
  QTest::keyClick(d.search_input, Qt::Key_Return);
  EXPECT_EQ(repo->searches, opened + 2);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(d.table->rowCount(), 0);
  EXPECT_EQ(d.product_name->text(), "المادة غير موجودة");
  EXPECT_EQ(d.count_label->text(), "0 مادة");
  // The text is left selected, so the next code typed or scanned replaces it without clearing the
  // field first.
  EXPECT_EQ(d.search_input->selectedText(), "B209");
  // The wait has to outlast the dialog's search delay, or a timer still pending would go
  // unnoticed.
  QTest::qWait(450);
  EXPECT_EQ(repo->searches, opened + 2);  // the pending timed search was dropped

  // Showing everything costs one search. The count is checked again after a wait because a change
  // to the search text could otherwise start a second, delayed one.
  d._show_all();
  EXPECT_EQ(d.table->rowCount(), 2);
  QTest::qWait(450);
  EXPECT_EQ(repo->searches, opened + 3);
}

// Calls the static helpers on plain maps, without a dialog or stored products. Negative balances
// stay visible and zeros are hidden, except that a product with nothing but zeros keeps one row.
TEST_F(PriceInquiryTest, StockHelpersFollowTheBalances) {
  struct Case {
    QList<double> balances;
    QString total;
    int visible;
  };
  for (const Case& c : {Case{{3, 0, 1.5}, "4.500", 2}, Case{{10, 0, -2}, "8", 2}, Case{{0, 0}, "0", 1},
                        Case{{}, "0", 0}}) {
    QVariantList stocks;
    for (double b : c.balances) stocks << QVariantMap{{"warehouse_name", "م"}, {"current_balance", b}};
    const QVariantMap product{{"stocks", stocks}};
    EXPECT_EQ(PriceInquiryDialog::_fmt(PriceInquiryDialog::_total_stock(product)), c.total);
    EXPECT_EQ(PriceInquiryDialog::_visible_stocks(product).size(), c.visible);
  }
  // A product whose only balance is zero has no warehouse to name, so the summary shows a dash
  // instead of an empty text.
  EXPECT_EQ(PriceInquiryDialog::_warehouses_summary({{"stocks", QVariantList{QVariantMap{{"current_balance", 0}}}}}),
            "-");
}

// A load that fails keeps the previous list and its records together.
TEST_F(PriceInquiryTest, FailedLoadKeepsThePreviousList) {
  PriceInquiryDialog d(products, everyone());
  ASSERT_EQ(d.table->rowCount(), 2);
  // Set after the dialog has loaded its first list, so only the next load fails.
  repo->fail_loading = true;
  // The exception leaves _load_results, and "B200" would have narrowed the list to one row. Table,
  // records and count must all still show two, so none of them may be changed before the load has
  // succeeded.
  EXPECT_THROW(d._load_results("B200"), UserError);
  EXPECT_EQ(d.table->rowCount(), 2);
  EXPECT_EQ(d.results.size(), 2);
  EXPECT_EQ(d.count_label->text(), "2 مادة");
}

// The list's batched read gives what one product's load gives, in order, without unknown ids.
TEST_F(PriceInquiryTest, BatchedLoadMatchesSingleLoads) {
  // The rice is asked for first although the tea was saved first, so the result must follow the
  // request and not the order of saving. The id between them belongs to no product and is skipped
  // without leaving a gap.
  const Records batch = products->load_products({rice, 999999, tea});
  ASSERT_EQ(batch.size(), 2);
  EXPECT_EQ(batch[0], products->load_product(rice));
  EXPECT_EQ(batch[1], products->load_product(tea));
}

TEST_F(PriceInquiryTest, OpensFromTheMenuAndWithF5AtTheTill) {
  EXPECT_TRUE(is_screen_registered("price_inquiry"));
  const PosPriceInquiryFactory factory = pos_price_inquiry_factory();
  // Calling an empty std::function throws, so the factory is checked before it is used.
  ASSERT_TRUE(bool(factory));
  // The dialog is made without a parent, so the unique_ptr is its only owner.
  std::unique_ptr<QDialog> dialog(factory(products, everyone(), nullptr));
  EXPECT_NE(dynamic_cast<PriceInquiryDialog*>(dialog.get()), nullptr);
}

}  // namespace
}  // namespace tarnu
