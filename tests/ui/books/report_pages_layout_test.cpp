// Both pages in the 1366x768 main window, in Arabic and in English: no text
// wider than its widget, on every tab. With TARNU_SCREENSHOT_DIR set the
// test saves what it checked, to be looked at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLayout>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/books/dashboard_page.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/services/expense_service.h"
#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

// Saving is opt-in through the environment variable, so an ordinary run writes no images. The
// ".png" suffix is added here, which lets callers pass a bare name; the result of the save has no
// part in the test's outcome.
void shot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (!dir.isEmpty()) widget->grab().save(QDir(dir).filePath(name + ".png"));
}

// Data rows a table shows without scrolling, at its rows' own height.
int rows_in_sight(const QTableWidget& table) {
  // An empty table has no first row to measure, so the header's default section size stands in,
  // and the max below keeps a zero height out of the division. Whole-number division drops a row
  // that is only partly visible: 319 px at 30 px a row gives 10.
  const int row = table.rowCount() > 0 ? table.rowHeight(0) : table.verticalHeader()->defaultSectionSize();
  return table.viewport()->height() / std::max(row, 1);
}

// The heights of the page's parts, top to bottom, for a failure message.
QString layout_heights(QWidget& page) {
  QStringList parts;
  for (int i = 0; i < page.layout()->count(); ++i) {
    const QLayoutItem* item = page.layout()->itemAt(i);
    // A nested layout has no widget of its own, so this is null for it and the part is listed as
    // "layout" instead of a class name.
    const QWidget* widget = item->widget();
    parts << QStringLiteral("%1 %2").arg(widget ? QString::fromLatin1(widget->metaObject()->className()) : "layout")
                 .arg(item->geometry().height());
  }
  return QStringLiteral("page %1: ").arg(page.height()) + parts.join(", ");
}

// The test parameter is the interface language. SetUp stores it with the sample data before a test
// builds its window, so one body checks both languages. Inside this namespace "testing" means the
// program's own helpers, while "::testing" with leading colons is GoogleTest.
class ReportPagesLayoutTest : public testing::SalesDataTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SalesDataTest::SetUp();
    testing::ensure_gui_app();
    testing::apply_program_look();
    SettingsService().save_system_setting("app_language", QString::fromLatin1(GetParam()));
    SettingsService().save_system_setting("cloud_sync_enabled", "1");
    const qint64 item = testing::make_product("A-100234", "قهوة عربية فاخرة محمصة", 3, 1, 12.5125);
    // Three pieces come in and the sale below takes two, so one is left against a limit of ten:
    // the product counts as low on stock.
    sql_exec("UPDATE products SET reorder_limit = 10 WHERE id = ?", {item});
    // The header's total is given apart from its line (2 x 20), which puts an eight-digit figure
    // into the reports without needing a matching sale.
    sell(header(12345.678, 9, 12345.678), {line(item, 2, 20)});
    // A credit expense paid later: its payment word is the longest the
    // expenses report shows.
    ExpenseService expenses;
    const qint64 rent = expenses.add_category(testing::acting_administrator(), "إيجار المحل");
    const qint64 owed =
        expenses.create_expense(testing::acting_administrator(), {{"category_id", rent}, {"amount", 1500}, {"tax", 225}, {"payment_method", "آجل"}})
            .value("id")
            .toLongLong();
    expenses.pay_expense(owed, "تحويل بنكي", testing::acting_administrator());
  }
  static void sql_exec(const QString& sql, const QVariantList& params) { testing::sql_exec(sql, params); }
};

TEST_P(ReportPagesLayoutTest, BothPagesInTheMainWindow) {
  const QString lang = QString::fromLatin1(GetParam());
  testing::insert_test_user("boss", "Secret123", 1, "المدير");
  auto window = testing::make_main_window(testing::signed_in("boss", "Secret123"));
  const testing::ShopScreen shop(*window);
  window->show();
  // Runs the event loop so that pending layout and paint events are handled before any geometry is
  // measured.
  QTest::qWait(30);
  EXPECT_TRUE(testing::out_of_sight(*window).isEmpty()) << testing::out_of_sight(*window).join('\n').toStdString();

  QWidget* dashboard = testing::workspace_widget(*window);
  ASSERT_NE(dashboard, nullptr);
  ASSERT_TRUE(dashboard->inherits("tarnu::DashboardPage"));
  shot(window.get(), "dashboard_" + lang);
  EXPECT_TRUE(testing::clipped_texts(dashboard).isEmpty()) << testing::clipped_texts(dashboard).join('\n').toStdString();

  // Showing another page changes the workspace widget, so the pointer is fetched again instead of
  // reusing the dashboard's.
  window->_show_page("reports");
  auto* reports = qobject_cast<ReportsPage*>(testing::workspace_widget(*window));
  ASSERT_NE(reports, nullptr);
  QTest::qWait(30);
  testing::shoot_screen(*window, "reports_" + lang);
  // Every button in sight without scrolling.
  EXPECT_TRUE(testing::out_of_sight(*window).isEmpty()) << testing::out_of_sight(*window).join('\n').toStdString();
  // Tab labels are drawn at the style sheet's 12px inside 14px of padding.
  QStringList clipped;
  // Used for the outer tabs and then for each group's inner tabs; it only collects findings, so
  // one failure message lists them all.
  const auto check_tabs = [&](QTabWidget* tabs) {
    QFont font = tabs->tabBar()->font();
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    if (tabs->tabBar()->sizeHint().width() > tabs->width()) clipped << "tab bar";
    for (int i = 0; i < tabs->count(); ++i) {
      // A doubled ampersand is how Qt escapes a literal one in a tab label. It is folded back so
      // that the measured text is the drawn text.
      const QString text = QString(tabs->tabText(i)).replace("&&", "&");
      // The 28 is the padding on both sides: a tab 100 px wide leaves 72 px for its label.
      if (metrics.horizontalAdvance(text) > tabs->tabBar()->tabRect(i).width() - 28) clipped << "tab " + text;
    }
  };
  check_tabs(reports->tabs);
  for (int g = 0; g < reports->group_tabs.size(); ++g) {
    reports->tabs->setCurrentIndex(g);
    QTest::qWait(10);
    check_tabs(reports->group_tabs[g]);
    // Parts outside the tabs can be reported again on each pass, so an entry is kept once.
    for (const QString& entry : testing::clipped_texts(reports))
      if (!clipped.contains(entry)) clipped << entry;
  }
  EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();
  // Every report's table has the page's free height: at least ten data rows
  // in sight, the filter, figures and buttons keeping their own height.
  QStringList cramped;
  reports->product_combo->setCurrentIndex(1);  // the stock card with its header
  for (int g = 0; g < reports->group_tabs.size(); ++g) {
    reports->tabs->setCurrentIndex(g);
    for (int i = 0; i < reports->group_tabs[g]->count(); ++i) {
      reports->group_tabs[g]->setCurrentIndex(i);
      QApplication::processEvents();
      const QString key = reports->group_report_keys[g].value(i);
      const QTableWidget* table = reports->tables.value(key);
      // A key without a table gives a null pointer here, and the tab is passed over.
      if (!table) continue;
      const int rows = rows_in_sight(*table);
      if (rows < 10) cramped << QStringLiteral("%1: %2 rows (%3 px)").arg(key).arg(rows).arg(table->viewport()->height());
    }
    // The pictures of the sales and income groups below select only the outer tab, so they rely on
    // each group being back on its first report.
    reports->group_tabs[g]->setCurrentIndex(0);
  }
  EXPECT_TRUE(cramped.isEmpty()) << cramped.join('\n').toStdString() << "\n" << layout_heights(*reports).toStdString();
  reports->tabs->setCurrentIndex(0);
  shot(window.get(), "reports_sales_" + lang);
  reports->tabs->setCurrentIndex(1);
  reports->group_tabs[1]->setCurrentIndex(0);
  shot(window.get(), "reports_expenses_" + lang);
  reports->tabs->setCurrentIndex(4);
  shot(window.get(), "reports_income_" + lang);
  reports->tabs->setCurrentIndex(3);
  reports->group_tabs[3]->setCurrentIndex(0);
  shot(window.get(), "reports_inventory_" + lang);
  reports->group_tabs[3]->setCurrentIndex(1);
  reports->product_combo->setCurrentIndex(1);
  QTest::qWait(30);
  shot(window.get(), "reports_stock_card_" + lang);
  const QStringList card_clipped = testing::clipped_texts(reports);
  EXPECT_TRUE(card_clipped.isEmpty()) << card_clipped.join('\n').toStdString();
}

TEST_P(ReportPagesLayoutTest, NoReportsPageWithoutTheRight) {
  // The role holds a single permission, for the till, and its id 3 is the one given to the user on
  // the next line.
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'كاشير', '[\"pos.access\"]')", {});
  testing::insert_test_user("till", "Secret123", 3, "كاشير");
  auto window = testing::make_main_window(testing::signed_in("till", "Secret123"));
  window->_show_page("reports");
  // The cast gives null for a page of another class and for no page at all. The dashboard check
  // below shows that the window still opens a page this user may see.
  EXPECT_EQ(qobject_cast<ReportsPage*>(testing::workspace_widget(*window)), nullptr);
  window->_show_page("dashboard");
  EXPECT_NE(qobject_cast<DashboardPage*>(testing::workspace_widget(*window)), nullptr);
}

// Each TEST_P above runs once per value, and GetParam() returns that value.
INSTANTIATE_TEST_SUITE_P(Languages, ReportPagesLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
