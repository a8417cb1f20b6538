/*
 * Drives the loyalty page and its AdjustPointsDialog through their widgets and compares what they
 * show with what the database holds. Tests store settings and customers first and then call
 * open(), because the page takes its currency, decimals and rules from what is stored by then.
 * prompts takes the place of the message boxes: it records them by kind and passes each dialog to
 * on_dialog, whose return value counts as the dialog's result. The page stores an adjustment once
 * that result is Accepted, and shows the form again when the save could not be confirmed. The
 * later tests interrupt the main device around a commit to prove that such a change is booked
 * once.
 */
#include "accounting_pos/ui/customers/loyalty_page.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QMessageBox>
#include <QPainter>

#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "repositories/catalog_test_helpers.h"
#include "support/stopping_main_device.h"
#include "ui/customers/customer_pages_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::CommitLoss;
using testing::StoppingMainDevice;

// Shares the opening of pages, bulk rows and picking a customer by code; customers, settings and
// prompts come from the base class.
class LoyaltyPageTest : public testing::CustomerPagesTest {
 protected:
  // By default the page of a stored administrator.
  std::unique_ptr<LoyaltyPage> open(QVariantMap user = {}) {
    // An empty map means that the test named no user, so a page for an empty user can't be opened
    // through this helper.
    if (user.isEmpty()) user = {{"id", tarnu::testing::acting_administrator()}, {"role_id", 1}};
    auto page = std::make_unique<LoyaltyPage>(customers, settings, user);
    // Sized but not shown. Tests that need the page on screen call show() themselves.
    page->resize(1300, 650);
    return page;
  }
  // Customers straight into the table (plain names), for volume.
  void bulk_customers(int count, qint64 points) {
    // One session for all the inserts. They go around the customer service and write no row to the
    // points log, so these balances have no history. Codes are padded to five digits (i = 7 gives
    // B00007) and start from 0 in each call, so a second call in one test would repeat them.
    local_session([&](Connection& c) {
      for (int i = 0; i < count; ++i)
        c.execute("INSERT INTO customers (code, name, loyalty_points_balance) VALUES (?, ?, ?)",
                  {QStringLiteral("B%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("جملة %1").arg(i), points});
    });
  }
  // Finds the row by its code in column 0, as the order of the list depends on the balances. The
  // two assertions check that the table selected the row and that the page resolved it to a
  // customer. A failed ASSERT or FAIL leaves this helper alone; the calling test goes on after it.
  static void pick(LoyaltyPage& page, const QString& code) {
    for (int r = 0; r < page.customers_table->rowCount(); ++r) {
      if (page.customers_table->item(r, 0)->text() == code) {
        page.customers_table->setCurrentCell(r, 0);
        ASSERT_FALSE(page.customers_table->selectionModel()->selectedRows().isEmpty()) << r;
        ASSERT_FALSE(page._selected_customer().isEmpty()) << r;
        return;
      }
    }
    FAIL() << code.toStdString() << " not listed";
  }
  // The worked example is the first line of the preview; the lines below it come and go with the
  // rules.
  static QString first_line(const LoyaltyPage& page) { return page.preview_label->text().section('\n', 0, 0); }
};

TEST(LoyaltyPageFormat, DecimalsAndMoney) {
  struct DecimalsCase {
    QVariant setting;
    int decimals;
  };
  // Unset, empty and unreadable settings give 2 decimals, and so does a numeric 0. Other numbers
  // are cut to whole ones and held between 0 and 4: 3.9 gives 3, 9 gives 4 and -1 gives 0. A
  // number stored as text is read as well.
  const DecimalsCase decimals[] = {{QVariant(), 2}, {3.0, 3},  {3.9, 3},           {9.0, 4},      {-1.0, 0},
                                   {0.0, 2},        {QString(""), 2}, {QString("abc"), 2}, {QString("1"), 1}};
  for (const auto& c : decimals)
    EXPECT_EQ(LoyaltyPage::decimals_of(c.setting), c.decimals) << c.setting.toString().toStdString();
}

TEST_F(LoyaltyPageTest, MoneyFormatFollowsTheCurrencyDecimals) {
  struct Case {
    int decimals;
    QVariant value;
    QString shown;
  };
  // Halves go to the even digit: 0.125 becomes 0.12, 1234.5 becomes 1,234 and 1235.5 becomes
  // 1,236. These values are exact in binary, so they are true ties. Text is read as a plain
  // number, so "12.5" works, while "1,234" with its comma counts as unreadable and shows as zero.
  const Case cases[] = {
      {2, 1234567.891, "1,234,567.89"}, {2, -1500, "-1,500.00"}, {2, QString("12.5"), "12.50"},
      {2, QVariant(), "0.00"},          {2, QString("1,234"), "0.00"}, {2, 0.125, "0.12"},
      {0, 1234.5, "1,234"},             {0, 1235.5, "1,236"},      {0, QString("x"), "0"},
  };
  auto page = open();
  for (const Case& c : cases) {
    // Set on the page itself, so one page serves all the cases. That the stored setting reaches
    // this field is checked with a fresh page at the end.
    page->decimals = c.decimals;
    EXPECT_EQ(page->_fmt(c.value), c.shown) << c.value.toString().toStdString();
  }
  set_setting("currency_decimals", "3");
  EXPECT_EQ(open()->decimals, 3);
}

TEST_F(LoyaltyPageTest, WorkedExampleFollowsTheFields) {
  set_setting("currency_decimals", "2");
  settings->get_store_settings();
  // The spaces around the currency have to be trimmed by the page. An UPDATE changes nothing
  // unless the store's row is already there.
  sql_exec("UPDATE store_settings SET currency = ' SAR '");
  auto page = open();
  ASSERT_EQ(page->currency, "SAR");
  struct Case {
    double earn_amount;
    double points_per_amount;
    double point_value;
    QString invoice, points, value;
  };
  // The example's invoice is 100 while the earning amount is at most 100, and ten times that
  // amount above it: 250 gives 2,500.00. Points are the invoice divided by the amount, times the
  // points per amount, as a whole number: 100 / 3 * 2.5 = 83.33 shows 83, worth 0.83 at 0.01 each.
  const Case cases[] = {
      {1, 1, 0.01, "100.00", "100", "1.00"},         {50, 2, 0.01, "100.00", "4", "0.04"},
      {100, 1, 0.01, "100.00", "1", "0.01"},         {100.01, 1, 0.01, "1,000.10", "10", "0.10"},
      {250, 1, 0.01, "2,500.00", "10", "0.10"},      {3, 2.5, 0.01, "100.00", "83", "0.83"},
      {1000, 5, 0.02, "10,000.00", "50", "1.00"},
      // 0 is below the field's least step: it becomes 0.01, not unlimited earning.
      {0, 1, 0.01, "100.00", "10000", "100.00"},
  };
  for (const Case& c : cases) {
    LoyaltyPage::set_field_value(page->earn_amount, c.earn_amount);
    LoyaltyPage::set_field_value(page->points_per_amount, c.points_per_amount);
    LoyaltyPage::set_field_value(page->point_value, c.point_value);
    // Read with no save or reload in between, so the example has to follow the fields by itself.
    EXPECT_EQ(first_line(*page), page->tr_text("loyalty.example_format", {{"invoice", c.invoice},
                                                                          {"currency", "SAR"},
                                                                          {"points", c.points},
                                                                          {"value", c.value}}))
        << c.earn_amount;
  }
  // Still holds the last case, where 0 was asked for and the field's least step was kept.
  EXPECT_DOUBLE_EQ(LoyaltyPage::field_value(page->earn_amount), 0.01);

  // Minimum, delay and expiry lines; expiry only while redemption is allowed.
  LoyaltyPage::set_field_value(page->min_invoice_total, 20);
  LoyaltyPage::set_field_value(page->earn_delay_days, 7);
  LoyaltyPage::set_field_value(page->expiry_days, 365);
  // The example and the three added lines make four. Turning redemption off takes the expiry line
  // away and leaves three.
  EXPECT_EQ(page->preview_label->text().split('\n').size(), 4);
  page->redeem_enabled->setChecked(false);
  EXPECT_EQ(page->preview_label->text().split('\n').size(), 3);
  EXPECT_TRUE(page->earn_amount->isEnabled());
  EXPECT_FALSE(page->point_value->isEnabled());
  page->loyalty_enabled->setChecked(false);
  // With the programme off the hint replaces the whole preview, example included.
  EXPECT_EQ(page->preview_label->text(), page->tr_text("loyalty.disabled_hint"));
  EXPECT_FALSE(page->earn_amount->isEnabled());
  EXPECT_FALSE(page->redeem_enabled->isEnabled());
  // Unticked a few steps above. Turning the programme off disables the box but has to leave its
  // state alone.
  EXPECT_FALSE(page->redeem_enabled->isChecked());
}

TEST_F(LoyaltyPageTest, RulesLoadStoredValuesAndSaveTheTenRows) {
  struct Stored {
    const char* key;
    const char* text;
    double loaded;
  };
  // A stored 0 is a rule, not a missing row.
  const Stored stored[] = {{"loyalty_points_per_amount", "0", 0},   {"loyalty_point_value", "0", 0},
                           {"loyalty_min_redeem_points", "0", 0},   {"loyalty_max_redeem_percent", "150", 50},
                           {"loyalty_earn_delay_days", "2.9", 2},    {"loyalty_min_invoice_total", "-5", 0}};
  for (const Stored& s : stored) set_setting(s.key, s.text);
  // Deleted, not set to 0, so the expiry field has to cope with a row that isn't there. The save
  // further down has to write that row again.
  sql_exec("DELETE FROM system_settings WHERE key = 'loyalty_points_expiry_days'");
  auto page = open();
  EXPECT_EQ(LoyaltyPage::field_value(page->points_per_amount), 0);
  EXPECT_EQ(LoyaltyPage::field_value(page->point_value), 0);
  EXPECT_EQ(LoyaltyPage::field_value(page->min_redeem_points), 0);
  EXPECT_EQ(LoyaltyPage::field_value(page->max_redeem_percent), 50) << "past its bounds: the default";
  EXPECT_EQ(LoyaltyPage::field_value(page->earn_delay_days), 2);
  EXPECT_EQ(LoyaltyPage::field_value(page->min_invoice_total), 0);
  EXPECT_EQ(page->expiry_days->text(), page->tr_text("loyalty.no_expiry"));
  EXPECT_FALSE(page->save_button->isEnabled()) << "the form opens clean";
  // The page is not on screen, so isVisible() would be false whatever the label's state.
  // isVisibleTo() tells whether it would show along with the page.
  EXPECT_FALSE(page->unsaved_label->isVisibleTo(page.get()));

  // A change and its undo leave the form clean.
  LoyaltyPage::set_field_value(page->earn_delay_days, 3);
  EXPECT_TRUE(page->save_button->isEnabled());
  LoyaltyPage::set_field_value(page->earn_delay_days, 2);
  // The comparison is with the value as loaded, which is 2, and not with the stored text "2.9";
  // otherwise the form would still count as changed here.
  EXPECT_FALSE(page->save_button->isEnabled());

  // Back to the set-up values, then saved: the ten rows as set-up stores them.
  page->loyalty_enabled->setChecked(true);
  page->redeem_enabled->setChecked(true);
  LoyaltyPage::set_field_value(page->earn_amount, 1);
  LoyaltyPage::set_field_value(page->points_per_amount, 1);
  LoyaltyPage::set_field_value(page->min_invoice_total, 0);
  LoyaltyPage::set_field_value(page->earn_delay_days, 0);
  LoyaltyPage::set_field_value(page->point_value, 0.01);
  LoyaltyPage::set_field_value(page->min_redeem_points, 100);
  LoyaltyPage::set_field_value(page->max_redeem_percent, 50);
  // A click on a disabled button does nothing, so the test stops here instead of failing later on
  // a save that never ran.
  ASSERT_TRUE(page->save_button->isEnabled());
  QTest::mouseClick(page->save_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.saved_msg"));
  EXPECT_FALSE(page->save_button->isEnabled());
  QStringList rows;
  // Each row becomes key=value:type, sorted by key, so one comparison covers names, texts and
  // types. The number format matters: amounts are stored with a decimal ("1.0", "0.0"),
  // whole-number rules without one ("0", "100").
  for (const Record& r : sql_rows("SELECT key, value, value_type FROM system_settings WHERE key LIKE 'loyalty_%' "
                                  "ORDER BY key"))
    rows << r.value("key").toString() + '=' + r.value("value").toString() + ':' + r.value("value_type").toString();
  EXPECT_EQ(rows, (QStringList{"loyalty_earn_amount=1.0:number", "loyalty_earn_delay_days=0:number",
                               "loyalty_enabled=1:bool", "loyalty_max_redeem_percent=50:number",
                               "loyalty_min_invoice_total=0.0:number", "loyalty_min_redeem_points=100:number",
                               "loyalty_point_value=0.01:number", "loyalty_points_expiry_days=0:number",
                               "loyalty_points_per_amount=1.0:number", "loyalty_redeem_enabled=1:bool"}));
  // A stored 0 for the points per amount survives the next open and save.
  set_setting("loyalty_points_per_amount", "0");
  auto again = open();
  // Another field is changed to give the save a reason. The points per amount stay untouched and
  // have to be written back as 0, not as a default.
  LoyaltyPage::set_field_value(again->earn_delay_days, 1);
  again->_save_settings();
  EXPECT_EQ(sql_value("SELECT value FROM system_settings WHERE key = 'loyalty_points_per_amount'").toString(), "0.0");
}

TEST_F(LoyaltyPageTest, KeyFiguresCoverEveryMatchingCustomer) {
  // More customers than the list can show, which sets the bounded list apart from figures that
  // cover everybody.
  bulk_customers(305, 10);
  const qint64 big = customer("كبير", "0500", 12345);
  // A manual deduction counts as used points: 12345 - 45 leaves 12300, and 45 shows up under
  // redeemed.
  customers->adjust_points(tarnu::testing::acting_administrator(), big, -45, "استخدام");
  customer("صفر");
  auto page = open();
  EXPECT_EQ(page->customers_table->rowCount(), 300) << "the list stays bounded";
  // The 305 bulk customers and the large one; the customer without points isn't counted. Points
  // are 305 * 10 + 12300 = 15350, worth 153.50 at 0.01 each.
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_customers"]->text(), "306");
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_points"]->text(), "15,350");
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_value"]->text(), "153.50");
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_redeemed"]->text(), "45");
  // The highest balance comes first. The last four columns are balance, its value, points earned
  // and points used.
  EXPECT_EQ(row(page->customers_table, 0),
            (QStringList{code_of(big), "كبير", "0500", "المستودع الرئيسي", "12300", "123.00", "12345", "45"}));

  // A search narrows list and figures alike; only the cash customer: empty state.
  page->search_input->setText("كبير");
  // Return searches at once, so the test needn't wait for the typing pause.
  QTest::keyClick(page->search_input, Qt::Key_Return);
  EXPECT_EQ(page->customers_table->rowCount(), 1);
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_points"]->text(), "12,300");
  page->search_input->setText("CASH");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  // Index 1 of the stack is the empty state, shown in place of the table when no row is left.
  EXPECT_EQ(page->customers_holder.stack->currentIndex(), 1);
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_customers"]->text(), "0");
  EXPECT_EQ(page->kpi_labels["loyalty.kpi_value"]->text(), "0.00");
}

// A sale returned in full earned nothing in the end and nothing of it was
// used: the page lists neither, in either language.
TEST_F(LoyaltyPageTest, ASaleReturnedInFullShowsNeitherEarnedNorUsedPoints) {
  // Without tax the invoice total is the sum of its two prices.
  set_setting("default_tax_rate", "0");
  const qint64 buyer = customer("سالم");
  const qint64 a = testing::make_product("A", "أ", 10);
  const qint64 b = testing::make_product("B", "ب", 10);
  SalesService sales;
  // The lines come to 57.50, and 17.50 isn't whole either. Points are whole numbers, so taking
  // them back in two steps has a fraction to settle against what the sale earned.
  const Record sale = sales.complete_sale(tarnu::testing::acting_administrator(),
                                          {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}},
                                          {Record{{"product_id", a}, {"product_name", "أ"}, {"quantity", 1}, {"unit_price", 17.5}},
                                           Record{{"product_id", b}, {"product_name", "ب"}, {"quantity", 1}, {"unit_price", 40}}});
  // One return for each product, so the sale becomes fully returned only with the second of them.
  for (const qint64 product : {a, b})
    sales.create_sales_return(tarnu::testing::acting_administrator(), {{"invoice_id", sale.value("id")}},
                              {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}}});
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    // Opened after the language is set, and anew for each language.
    auto page = open();
    page->show();
    EXPECT_EQ(page->kpi_labels["loyalty.kpi_points"]->text(), "0");
    EXPECT_EQ(page->kpi_labels["loyalty.kpi_redeemed"]->text(), "0");
    pick(*page, code_of(buyer));
    const QStringList shown_row = row(page->customers_table, page->customers_table->currentRow());
    // Skips code, name, phone and warehouse. What remains is balance, value, earned and used, all
    // of which have to be back at zero.
    EXPECT_EQ(shown_row.mid(4), (QStringList{"0", "0.00", "0", "0"}));
    testing::shoot_screen(*page, language + "_loyalty_after_full_return");
  }
}

TEST_F(LoyaltyPageTest, SearchTypingReloadsOnceAfterAPause) {
  auto page = open();
  // Counts timeouts of the timer itself, which stand for the reloads that typing sets off.
  QSignalSpy fired(page->_search_timer, &QTimer::timeout);
  // Three keys in quick succession. Each one has to restart the same 300 ms timer instead of
  // adding a reload of its own.
  QTest::keyClicks(page->search_input, "abc");
  EXPECT_TRUE(page->_search_timer->isActive());
  EXPECT_EQ(page->_search_timer->interval(), 300);
  EXPECT_TRUE(fired.wait(1000));
  // Longer than another interval, so a timer that repeats would give a second timeout before the
  // count is checked.
  QTest::qWait(400);
  EXPECT_EQ(fired.count(), 1);
}

TEST_F(LoyaltyPageTest, PointsLogFollowsThePickedCustomerAndTheFilter) {
  const qint64 old_timer = customer("قديم", "", 0);
  customers->adjust_points(tarnu::testing::acting_administrator(), old_timer, 25, "قديمة");
  // Written by hand to get a return with a known reference. It takes 5 from the 25 points just
  // added, hence the balance_after of 20.
  sql_exec("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, reference_type, "
           "reference_id, balance_after) VALUES (?, -5, 'return', 'sales_return', 42, 20)",
           {old_timer});
  // Keeps the customer's stored balance equal to the balance_after of the last log row.
  sql_exec("UPDATE customers SET loyalty_points_balance = 20 WHERE id = ?", {old_timer});
  const qint64 busy = customer("نشيط", "", 5000);
  // Newer history of somebody else pushes the old rows out of the newest 1000.
  local_session([&](Connection& c) {
    for (int i = 0; i < 1005; ++i)
      c.execute("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, reference_type, "
                "reference_id, balance_after) VALUES (?, 1, 'earn', 'sales_invoice', ?, 1)",
                {busy, i + 1});
  });
  auto page = open();
  // The log holds more than 1005 rows here and shows 500 of them. With nobody picked there is no
  // pick to clear, so the button for that stays hidden.
  EXPECT_EQ(page->transactions_table->rowCount(), 500);
  EXPECT_FALSE(page->show_all_button->isVisibleTo(page.get()));

  pick(*page, code_of(old_timer));
  EXPECT_EQ(page->_selected_code, code_of(old_timer));
  EXPECT_EQ(page->transactions_title->text(), page->tr_text("loyalty.transactions_for", {{"name", "قديم"}}));
  EXPECT_TRUE(page->show_all_button->isVisibleTo(page.get()));
  // Both rows are older than 1005 others, so they can't be found by filtering the newest 1000; the
  // customer's own history has to be asked for.
  ASSERT_EQ(page->transactions_table->rowCount(), 2) << "old history is found";
  const QStringList newest = row(page->transactions_table, 0);
  EXPECT_EQ(newest.mid(1, 3), (QStringList{code_of(old_timer), "قديم", page->tr_text("points.return")}));
  // The left-to-right mark keeps the sign in front of the digits inside right-to-left text.
  EXPECT_EQ(page->transactions_table->item(0, 4)->text(), QStringLiteral("\u200E-5"));
  // The reference is the translated type followed by the stored id, here 42. A manual change
  // refers to no document and shows its type alone.
  EXPECT_EQ(newest[6], page->tr_text("loyalty.ref_sales_return") + " #42");
  EXPECT_EQ(page->transactions_table->item(0, 4)->foreground().color(), QColor(Qt::darkRed));
  const QStringList added = row(page->transactions_table, 1);
  EXPECT_EQ(page->transactions_table->item(1, 4)->text(), QStringLiteral("\u200E+25"));
  EXPECT_EQ(added[6], page->tr_text("loyalty.ref_manual"));
  EXPECT_EQ(page->transactions_table->item(1, 4)->foreground().color(), QColor(Qt::darkGreen));

  // The filter reloads at once; the picked customer survives a reload.
  page->type_filter->setCurrentIndex(page->type_filter->findData("manual_add"));
  // Of the customer's two rows only the +25 is a manual addition; the return drops out. No reload
  // is called for in between.
  EXPECT_EQ(page->transactions_table->rowCount(), 1);
  page->_load_data();
  // A reload fills the table again, so the page has to find the customer by the code it remembers,
  // not by the row number.
  EXPECT_EQ(page->_selected_code, code_of(old_timer));
  EXPECT_EQ(page->_selected_customer().value("id").toLongLong(), old_timer);
  page->type_filter->setCurrentIndex(page->type_filter->findData("redeem"));
  // This customer redeemed nothing, so the log gives way to its empty state.
  EXPECT_EQ(page->transactions_holder.stack->currentIndex(), 1);

  // "All customers" clears the pick.
  page->type_filter->setCurrentIndex(0);
  // The filter was set back to its first entry beforehand, so the 500 rows below depend on
  // dropping the pick alone.
  QTest::mouseClick(page->show_all_button, Qt::LeftButton);
  EXPECT_TRUE(page->_selected_code.isEmpty());
  EXPECT_EQ(page->transactions_title->text(), page->tr_text("loyalty.transactions_title"));
  EXPECT_EQ(page->transactions_table->rowCount(), 500);

  // A search that drops the picked customer drops the pick.
  pick(*page, code_of(old_timer));
  page->search_input->setText("نشيط");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  EXPECT_TRUE(page->_selected_code.isEmpty());
}

TEST_F(LoyaltyPageTest, ManualAdjustmentStoresTheRowAndKeepsThePick) {
  {
    // Runs before any customer is added, so there is nobody to adjust and a message is all that
    // comes. The block ends this page before the next one opens.
    auto empty = open();
    empty->_adjust_points();
    EXPECT_EQ(prompts->last("information").text, empty->tr_text("loyalty.no_customers"));
  }
  const qint64 holder = customer("صاحب النقاط", "", 250);
  const qint64 other = customer("آخر", "", 50);
  // The user's default warehouse has to end up in the stored row, which is checked below.
  auto page = open({{"id", 1}, {"role_id", 1}, {"default_warehouse_id", 1}});
  pick(*page, code_of(holder));
  // Runs in place of the dialog's own loop. Returning Accepted without pressing OK goes past the
  // checks the form makes on OK, and the page then stores what the fields hold.
  prompts->on_dialog = [&](QDialog& dialog) {
    // A cast to a reference throws when some other dialog is opened, so a wrong dialog can't pass
    // unnoticed.
    auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
    EXPECT_EQ(adjust.selected().value("id").toLongLong(), holder);
    EXPECT_EQ(adjust.balance_label->text(), page->tr_text("loyalty.adjust_current", {{"points", 250}}));
    // The lowest entry is the negated balance, so a deduction can bring the customer down to 0 but
    // not below.
    EXPECT_EQ(adjust.points->lowest(), -250);
    // Choosing another customer moves the range, never what was typed.
    adjust.points->setValue(-200);
    // Index 1 is the customer with 50 points, so the range now ends at -50 while the field keeps
    // -200.
    adjust.customer->setCurrentIndex(1);
    EXPECT_EQ(adjust.points->lowest(), -50);
    EXPECT_EQ(adjust.points->value(), -200);
    adjust.customer->setCurrentIndex(0);
    // The whole balance of the first customer, at the edge of the range: 250 - 250 = 0.
    adjust.points->setValue(-250);
    adjust.note->setText("تصحيح الرصيد");
    return int(QDialog::Accepted);
  };
  page->_adjust_points();
  const Records stored = sql_rows("SELECT transaction_type, points, balance_after, notes, reference_type, warehouse_id "
                                  "FROM customer_points_transactions WHERE customer_id = ? ORDER BY id DESC",
                                  {holder});
  // Ends the test before stored[0] would be read from an empty list.
  ASSERT_FALSE(stored.isEmpty());
  // The type follows from the sign: a negative number of points is stored as a deduction.
  EXPECT_EQ(stored[0].value("transaction_type").toString(), "manual_deduct");
  EXPECT_EQ(stored[0].value("points").toLongLong(), -250);
  EXPECT_EQ(stored[0].value("balance_after").toLongLong(), 0);
  EXPECT_EQ(stored[0].value("notes").toString(), QStringLiteral("تصحيح الرصيد"));
  EXPECT_EQ(stored[0].value("warehouse_id").toLongLong(), 1);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.adjust_done"));
  EXPECT_EQ(page->_selected_customer().value("id").toLongLong(), holder) << "still picked after the reload";
  EXPECT_EQ(page->_selected_customer().value("loyalty_points_balance").toLongLong(), 0);

  // 0 points: the service's refusal, nothing stored, no reload.
  prompts->on_dialog = [](QDialog& dialog) {
    dynamic_cast<AdjustPointsDialog&>(dialog).note->setText("سبب");
    return int(QDialog::Accepted);
  };
  page->_adjust_points();
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("أدخل عدد نقاط أكبر من صفر"));
  // The opening 250 points and the deduction made above, and nothing more.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toInt(), 2);
  Q_UNUSED(other);
}

// A customer with 13 points, the points typed with the keys and OK pressed:
// a deduction past the balance stays as typed and is refused in words, so
// is an adjustment without the reason the form asks for; nothing is stored
// and the dialog stays open. Each case changes one thing of the first.
TEST_F(LoyaltyPageTest, PointsPastTheBalanceOrNoReasonAreRefusedInWordsAsTyped) {
  const qint64 holder = customer("صاحب النقاط", "", 13);
  const struct {
    const char* name;
    const char* typed;
    const char* reason;
    bool stored;
  } cases[] = {
      {"within the balance, with a reason", "-5", "damaged", true},
      {"past the balance", "-50", "damaged", false},
      {"no reason", "-5", "", false},
  };
  for (const char* language : {"ar", "en"}) {
    // Stored before open(), so the page and the texts expected from it are in the same language.
    set_setting("app_language", language);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.name);
      const qint64 rows_before =
          sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toLongLong();
      const qint64 balance = sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {holder}).toLongLong();
      auto page = open({{"id", tarnu::testing::acting_administrator()}, {"role_id", 1}, {"default_warehouse_id", 1}});
      pick(*page, code_of(holder));
      // Prompts pile up over all the cases, so the check is for one more than before, not for a
      // total.
      const int warnings = prompts->count("warning");
      QString shown;
      bool accepted = false;
      prompts->on_dialog = [&](QDialog& dialog) {
        auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
        // Shown so that the fields can take the focus and the button a real click.
        dialog.show();
        adjust.points->setFocus();
        // Selects the number already there, so that the keys replace it instead of adding to it.
        adjust.points->selectAll();
        QTest::keyClicks(adjust.points, QString::fromLatin1(c.typed));
        QTest::keyClicks(adjust.note, QString::fromUtf8(c.reason));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        // Pressing the real button runs the form's own checks. A refused entry leaves the result
        // short of Accepted, and the page then stores nothing.
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        shown = adjust.points->text();
        accepted = dialog.result() == QDialog::Accepted;
        dialog.hide();
        return dialog.result();
      };
      // The number as typed plus the field's suffix: "-50" has to stand there even though the
      // lowest value allowed is -13.
      page->_adjust_points();
      // What was typed stays in the field, refused or not.
      EXPECT_EQ(shown, QString::fromLatin1(c.typed) + page->tr_text("loyalty.unit_points"));
      const qint64 rows_after =
          sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toLongLong();
      if (c.stored) {
        EXPECT_TRUE(accepted);
        EXPECT_EQ(rows_after, rows_before + 1);
        EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.adjust_done"));
        // Back to 13 for the next case.
        customers->adjust_points(tarnu::testing::acting_administrator(), holder, 5, "إعادة");
        continue;
      }
      // The refusal has three sides to check: the form is not accepted, the log gained no row, and
      // the balance is what it was.
      EXPECT_FALSE(accepted) << "the dialog stays open";
      EXPECT_EQ(rows_after, rows_before) << "nothing stored";
      EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {holder}).toLongLong(), balance);
      ASSERT_EQ(prompts->count("warning"), warnings + 1);
      const QString why = prompts->last("warning").text;
      if (QString::fromUtf8(c.reason).isEmpty()) {
        EXPECT_EQ(why, page->tr_text("loyalty.adjust_reason_needed"));
      } else {
        // The refusal names the field without the last character of its label, and gives the value
        // and both bounds. With 13 points the lowest is -13.
        EXPECT_EQ(why, page->tr_text("refusal.number_past_bounds", {{"field", page->tr_text("loyalty.adjust_amount").chopped(1)},
                                                                      {"value", "-50"},
                                                                      {"lowest", "-13"},
                                                                      {"highest", "100000000"}}));
      }
    }
  }
}

// Typed with the keys: a comma that groups no thousands in the points or in
// the rules' amount is refused naming the field and echoing it, nothing
// stored (Qt's own box dropped it: "1,2" gave 12 points, "12,5" an amount of
// 125); Arabic-Indic digits are stored as the number they are.
TEST_F(LoyaltyPageTest, TypedPointsAndAmountsAreStoredAsTheNumberTheyAreOrRefused) {
  // Selects the old text and sends the new one key by key. Qt's codes for letter keys are those of
  // the capitals, hence toUpper. Characters outside ASCII, such as Arabic-Indic digits, go out as
  // an unknown key that carries its text, so the field sees what such a keyboard would give.
  const auto type = [](QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keySequence(field, QKeySequence::SelectAll);
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, field, ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown,
                          QString(ch), Qt::NoModifier);
  };
  const qint64 holder = customer("صاحب النقاط", "", 13);
  auto page = open({{"id", tarnu::testing::acting_administrator()}, {"role_id", 1}, {"default_warehouse_id", 1}});
  page->show();
  pick(*page, code_of(holder));
  const int rows = sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toInt();
  // Filled inside the dialog's callback and checked after it, as the later warnings would
  // otherwise replace the one wanted.
  QString refusal;
  bool refused_kept_open = false;
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
    dialog.show();
    adjust.note->setText(QStringLiteral("تصحيح"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    type(adjust.points, QStringLiteral("1,2"));
    QTest::mouseClick(ok, Qt::LeftButton);
    refused_kept_open = dialog.result() != QDialog::Accepted;
    refusal = prompts->last("warning").text;
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toInt(), rows);
    // The form is still open after the refusal, so the corrected number goes into the same field
    // and is accepted this time.
    type(adjust.points, QStringLiteral("١٢"));
    QTest::mouseClick(ok, Qt::LeftButton);
    dialog.hide();
    return dialog.result();
  };
  page->_adjust_points();
  EXPECT_TRUE(refused_kept_open);
  EXPECT_TRUE(refusal.startsWith(page->tr_text("loyalty.adjust_amount").chopped(1) + ": ")) << refusal.toStdString();
  EXPECT_TRUE(refusal.contains("1,2")) << refusal.toStdString();
  EXPECT_EQ(sql_value("SELECT points FROM customer_points_transactions WHERE customer_id = ? ORDER BY id DESC LIMIT 1",
                      {holder}).toLongLong(), 12);
  // The 13 points from the start plus the 12 typed. Had the refused "1,2" been booked as 12 as
  // well, this would be 37.
  EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {holder}).toLongLong(), 25);

  auto* earn = qobject_cast<FigureSpinBox*>(page->earn_amount);
  // The cast gives null for any other kind of field, and caption() is called on it below.
  ASSERT_NE(earn, nullptr);
  const QString stored = sql_value("SELECT value FROM system_settings WHERE key = 'loyalty_earn_amount'").toString();
  type(earn, QStringLiteral("12,5"));
  ASSERT_TRUE(page->save_button->isEnabled()) << "a text the save refuses is an unsaved change";
  QTest::mouseClick(page->save_button, Qt::LeftButton);
  refusal = prompts->last("warning").text;
  EXPECT_TRUE(refusal.startsWith(earn->caption() + ": ")) << refusal.toStdString();
  EXPECT_TRUE(refusal.contains("12,5")) << refusal.toStdString();
  // Compared with the text stored before, so neither 125 nor 12.5 may have been written.
  EXPECT_EQ(sql_value("SELECT value FROM system_settings WHERE key = 'loyalty_earn_amount'").toString(), stored);
  type(earn, QStringLiteral("١٢٥"));
  QTest::mouseClick(page->save_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.saved_msg"));
  EXPECT_DOUBLE_EQ(sql_value("SELECT value FROM system_settings WHERE key = 'loyalty_earn_amount'").toDouble(), 125.0);
}

// A points change whose answer is lost (the main device stops after its
// commit) or whose commit never arrived is said to be not confirmed yet,
// never failed, and its form comes back as typed under the same key; OK
// once the main device is back books it once, in both languages.
TEST_F(LoyaltyPageTest, AnUnconfirmedAdjustmentKeepsItsFormAndKeyAndIsBookedOnce) {
  // Kept for the whole test, since losing a commit and switching the device on again work while it
  // exists.
  const StoppingMainDevice main_device;
  for (const CommitLoss loss : {CommitLoss::AnswerLost, CommitLoss::NeverArrived}) {
    for (const char* language : {"ar", "en"}) {
      SCOPED_TRACE(std::string(loss == CommitLoss::AnswerLost ? "its answer lost " : "it never arrived ") + language);
      set_setting("app_language", language);
      // A new customer for each round, without points and so without log rows, which lets the
      // counts below start from zero.
      const qint64 holder = customer(QStringLiteral("صاحب النقاط"));
      auto page = open({{"id", tarnu::testing::acting_administrator()}, {"role_id", 1}, {"default_warehouse_id", 1}});
      page->resize(1366, 768);
      pick(*page, code_of(holder));
      const int warnings = prompts->count("warning");
      QString first_key;
      // Counts how often the form is shown. The first time it is filled in and its commit is lost;
      // the second time it is checked and sent again.
      int shown = 0;
      prompts->on_dialog = [&](QDialog& dialog) {
        auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
        dialog.show();
        auto* box = dialog.findChild<QDialogButtonBox*>();
        if (++shown == 1) {
          first_key = adjust.keyed_save.key();
          adjust.points->setFocus();
          adjust.points->selectAll();
          QTest::keyClicks(adjust.points, QStringLiteral("100"));
          QTest::keyClicks(adjust.note, QStringLiteral("gift"));
          // Set after the typing and right before OK, so the commit that is lost is that of the
          // adjustment.
          StoppingMainDevice::lose_next_commit(loss);
        } else {
          // Back as it was typed, under the key it was first saved with.
          EXPECT_EQ(adjust.points->value(), 100);
          EXPECT_EQ(adjust.note->text(), QStringLiteral("gift"));
          EXPECT_EQ(adjust.keyed_save.key(), first_key);
          EXPECT_EQ(prompts->count("warning"), warnings + 1);
          EXPECT_EQ(prompts->last("warning").title, page->tr_text("network.save_unconfirmed"));
          EXPECT_EQ(prompts->last("warning").text,
                    page->tr_text("kept_save.unconfirmed_text",
                                  {{"document", page->tr_text("kept_save.customer_points_transactions")}}));
          // Pictures are made only when the environment names a folder. The file name holds the
          // language but not the kind of loss, so one kind is drawn; the other would overwrite it.
          if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
              !folder.isEmpty() && loss == CommitLoss::AnswerLost) {
            // The page, its form and the message over it, as the user sees them.
            QMessageBox message(QMessageBox::Warning, prompts->last("warning").title, prompts->last("warning").text,
                                QMessageBox::Ok, &dialog);
            name_standard_buttons(message, page->translator);
            page->show();
            message.show();
            QTest::qWait(50);
            // Puts three separate grabs into one image: the form centred at a height of 120, and
            // the message 20 pixels below its lower edge.
            QImage screen = page->grab().toImage();
            QPainter painter(&screen);
            const QPixmap form = dialog.grab(), said = message.grab();
            painter.drawPixmap((screen.width() - form.width()) / 2, 120, form);
            painter.drawPixmap((screen.width() - said.width()) / 2, 140 + form.height(), said);
            // The painter has to let go of the image before it is saved.
            painter.end();
            QDir().mkpath(folder);
            screen.save(QDir(folder).filePath(QStringLiteral("loyalty_unconfirmed_%1.png").arg(language)));
            message.hide();
            page->hide();
          }
          // The device has to be back before OK is pressed below, or the second save would fail as
          // well.
          StoppingMainDevice::switch_on();
        }
        // Used by both rounds. The second press sends the same form again without touching any
        // field.
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        dialog.hide();
        return dialog.result();
      };
      page->_adjust_points();
      EXPECT_EQ(shown, 2) << "the form came back once";
      EXPECT_EQ(prompts->count("warning"), warnings + 1);
      EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.adjust_done"));
      // After a lost answer the row is already there and the second save has to recognise it;
      // after a commit that never arrived the second save writes it. Either way one row carries
      // the first key.
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ? AND client_key = ?",
                          {holder, first_key})
                    .toInt(),
                1);
      // Counts without the key, so a second row booked under another key would show up here.
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toInt(),
                1);
      EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {holder}).toLongLong(), 100);
      // The next change is another one, with a key of its own.
      QString next_key;
      prompts->on_dialog = [&](QDialog& dialog) {
        // Only the key is of interest, so the form is closed again without a change.
        next_key = dynamic_cast<AdjustPointsDialog&>(dialog).keyed_save.key();
        return int(QDialog::Rejected);
      };
      page->_adjust_points();
      EXPECT_FALSE(next_key.isEmpty());
      EXPECT_NE(next_key, first_key);
    }
  }
}

// A points change whose answer was lost, its form closed (asked first):
// the same change typed in a new form once the main device is back is the
// booked one, and the customer has 100 points, not 200.
TEST_F(LoyaltyPageTest, AnAdjustmentTypedAgainAfterItsFormClosedIsBookedOnce) {
  const StoppingMainDevice main_device;
  const qint64 holder = customer(QStringLiteral("صاحب النقاط"));
  auto page = open({{"id", tarnu::testing::acting_administrator()}, {"role_id", 1}, {"default_warehouse_id", 1}});
  pick(*page, code_of(holder));
  // Used for both forms, so the two entries are the same in points and in note.
  const auto type = [](AdjustPointsDialog& adjust) {
    adjust.points->setFocus();
    adjust.points->selectAll();
    QTest::keyClicks(adjust.points, QStringLiteral("100"));
    QTest::keyClicks(adjust.note, QStringLiteral("gift"));
  };
  int shown = 0;
  // Answers the question that closing a form with an unconfirmed change brings up; the count of
  // questions below proves that it was asked.
  prompts->answers = {true};  // leave the form
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
    if (++shown == 1) {
      type(adjust);
      StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
      // Accepts directly, which leads to the lost commit and makes the page show the form a second
      // time.
      adjust.accept();
    } else {
      EXPECT_EQ(prompts->last("warning").title, page->tr_text("network.save_unconfirmed"));
      StoppingMainDevice::switch_on();
      // Leaves the form without sending it again, although the change was in fact stored before
      // the answer got lost.
      adjust.reject();
    }
    return dialog.result();
  };
  page->_adjust_points();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(prompts->count("question"), 1);

  prompts->on_dialog = [&](QDialog& dialog) {
    auto& adjust = dynamic_cast<AdjustPointsDialog&>(dialog);
    type(adjust);
    adjust.accept();
    return dialog.result();
  };
  page->_adjust_points();
  EXPECT_EQ(prompts->last("information").text, page->tr_text("loyalty.adjust_done"));
  // One row and 100 points: the second entry has to be matched with the change already stored.
  // Booked as a new one, it would give two rows and 200 points.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {holder}).toInt(), 1);
  EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {holder}).toLongLong(), 100);
}

TEST_F(LoyaltyPageTest, AdjustmentOffersThePickedCustomerOutsideTheTopBalances) {
  // These fill all 300 places of the list with balances of 1000, so a customer with 5 points falls
  // outside it.
  bulk_customers(300, 1000);
  const qint64 small = customer("صغير", "", 5);
  auto page = open();
  // The search brings the customer into the table, where it can be picked. The dialog then has to
  // offer this pick even though the balance is not among the highest.
  page->search_input->setText("صغير");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  pick(*page, code_of(small));
  // Stays 0 if no dialog is opened, which can't match a stored customer's id.
  qint64 offered = 0;
  prompts->on_dialog = [&offered](QDialog& dialog) {
    offered = dynamic_cast<AdjustPointsDialog&>(dialog).selected().value("id").toLongLong();
    // Rejected, because the test is about who is offered and nothing should be stored.
    return int(QDialog::Rejected);
  };
  page->_adjust_points();
  EXPECT_EQ(offered, small);
}

}  // namespace
}  // namespace tarnu
