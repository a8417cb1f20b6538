// The dashboard on a real database: the day's and month's figures in the
// shop's local day, the low-stock list against its SQL run by sqlite3, and
// the cloud buttons against the fake cloud server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/ui/books/dashboard_page.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/settings/settings_hosts.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/network.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"
#include "support/fake_cloud_server.h"
#include "support/test_support.h"
#include "ui/books/report_pages_test_support.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;
using testing::sql_exec;
using testing::sql_value;

// The key, code and token must be the same on both sides: tests register them with the fake server
// through add_branch, and cloud() hands them to the page through the settings and the branch host.
const QString kKey = QStringLiteral("key-1");
const QString kCode = QStringLiteral("BR-1");
const QString kToken = QStringLiteral("token-1");

// Runs the query outside the program's own database layer and returns the printed text, so counts
// are compared as strings such as "0" and "1".
QString cli(const QString& sql) { return testing::sqlite_cli(sql); }

// Each test drives a page by calling its methods directly, then reads the boxes recorded in
// prompts, the widgets and the database. Cloud work runs in the process-wide CloudJob, so a result
// is there to check once the job has been waited for and the event queue has been processed. The
// audit sink, the branch host and the extra CA file are process-wide too, and TearDown puts them
// back.
class DashboardPageTest : public testing::SalesDataTest {
 protected:
  void SetUp() override {
    SalesDataTest::SetUp();
    testing::ensure_gui_app();
    // The fixture keeps its own reference, so a test can queue answers and read the recorded boxes
    // while the scoped prompter is serving the page.
    prompts = std::make_shared<testing::ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
  }
  void TearDown() override {
    // This comes first: a job still running would otherwise work on while the hooks and the
    // database under it are taken away.
    CloudJob::instance().wait();
    set_audit_sink({});
    set_branch_host({});
    set_extra_ca_file_for_tests(QString());
    // The scripted prompter is uninstalled before the base fixture goes down, so the next test
    // starts with its own list of boxes.
    scoped.reset();
    SalesDataTest::TearDown();
  }
  // The page gets services of its own, so whatever a test changes through another service object
  // has to reach it by way of the database. The caller owns the page, and resetting the pointer
  // stands for leaving it.
  std::unique_ptr<DashboardPage> page(const QVariantMap& user) {
    return std::make_unique<DashboardPage>(std::make_shared<ReportService>(), std::make_shared<InventoryService>(),
                                           std::make_shared<SettingsService>(), user);
  }
  // A stored administrator: the services read the rights from the account.
  static QVariantMap manager() {
    return {{"id", testing::acting_administrator()}, {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  }
  // The one permission here leaves out both reports.view and backup.manage, which the tests use to
  // check hidden figures and a refused restore.
  static QVariantMap cashier() {
    return {{"id", 2}, {"username", "c"}, {"role", "cashier"}, {"permissions", QStringList{"dashboard.view"}},
            {"default_warehouse_id", 1}};
  }
  // Makes the cloud look switched on and this branch registered. It can be called again while a
  // page is open: the failed restore test relies on the next run picking up the new address.
  void cloud(const QString& url) {
    SettingsService settings;
    settings.save_system_setting("cloud_sync_enabled", "1");
    settings.save_system_setting("api_base_url", url);
    settings.save_system_setting("cloud_api_key", kKey);
    // The lambda captures nothing and reads file-level constants, so the host stays valid after
    // this function returns and until TearDown clears it.
    set_branch_host({[] { return BranchState{kCode, false, QString(), true, kToken}; }, {}});
  }

  std::shared_ptr<testing::ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
};

TEST_F(DashboardPageTest, TodayIsTheShopsLocalDayOnTheCards) {
  // The zone is set before any date is computed, since every local and UTC time below depends on
  // it.
  testing::ScopedTimeZone riyadh("Asia/Riyadh");
  const qint64 item = testing::make_product("A1", "قهوة", 20, 1, 10);
  // 3 x 20 = 60 for the goods plus 9 makes the 69 that the card must show.
  sell(header(69, 9, 69), {line(item, 3, 20)});
  ExpenseService expenses;
  expenses.create_expense(
      tarnu::testing::acting_administrator(),
      {{"category_id", expenses.add_category(tarnu::testing::acting_administrator(), "إيجار")},
       {"amount", 1000},
       {"tax", 150}});
  // Half past one is chosen because Riyadh is three hours ahead of UTC: 01:30 today is 22:30
  // yesterday in UTC. A page that took the UTC day for the shop's day would put the records on the
  // wrong date.
  const QDateTime at_0130(QDate::currentDate(), QTime(1, 30));
  // The two tables are filled differently: the expense time is written in UTC, the invoice time in
  // local time. Neither update has a WHERE, so both move every row of their table.
  sql_exec("UPDATE expenses SET expense_date = ?", {at_0130.toUTC().toString("yyyy-MM-dd HH:mm:ss")});
  sql_exec("UPDATE sales_invoices SET invoice_date = ?", {at_0130.toString("yyyy-MM-dd HH:mm:ss")});
  auto p = page(manager());
  EXPECT_EQ(p->sales_today_value->text(), "69.00");
  // On the first of a month 01:30 local is still the last day of the previous month in UTC, so the
  // expense figure is then left unchecked. On other days both dates lie in the same month and the
  // card must read 1000 + 150 = 1,150.00.
  if (QDate::currentDate().day() > 1 || at_0130.toUTC().date() == at_0130.date()) {
    EXPECT_EQ(p->expenses_month_value->text(), "1,150.00");
  }
  EXPECT_TRUE(p->profit_month_value->text().startsWith('-'));
}

TEST_F(DashboardPageTest, LowStockRowsEqualTheQueryRunBySqlite) {
  // The four products cover the cases of the list: L1 holds 2 and is under its limit, P1 holds 50
  // and is over it, N1 has neither an opening balance nor a movement, and Z1 is sold down from 1
  // to 0.
  const qint64 low = testing::make_product("L1", "قليل", 2, 1, 1);
  testing::make_product("P1", "كثير", 50, 1, 1);
  testing::make_product("N1", "لم يخزن", 0, 1, 1);
  const qint64 out = testing::make_product("Z1", "نفد", 1, 1, 1);
  sql_exec("UPDATE products SET reorder_limit = 5 WHERE id IN (?, ?)", {low, out});
  sell(header(20, 0, 20), {line(out, 1, 20)});
  auto p = page(manager());
  // The condition on opening balance or movements is what keeps N1 out: its balance of 0 would
  // otherwise pass as low. A product with no limit counts as having 5, and the emptiest product
  // comes first.
  const QString shell = cli(
      "SELECT products.code, products.name_ar, COALESCE(SUM(product_stocks.current_balance), 0) AS qty, "
      "COALESCE(products.reorder_limit, 5) FROM product_stocks JOIN products ON products.id = "
      "product_stocks.product_id WHERE ( product_stocks.opening_balance > 0 OR EXISTS ( SELECT 1 FROM "
      "stock_movements WHERE stock_movements.product_id = products.id AND stock_movements.warehouse_id = "
      "product_stocks.warehouse_id )) AND product_stocks.warehouse_id = 1 GROUP BY products.id, products.code, "
      "products.name_ar, products.reorder_limit HAVING COALESCE(SUM(product_stocks.current_balance), 0) <= "
      "COALESCE(products.reorder_limit, 5) ORDER BY qty ASC LIMIT 100");
  // Cells are joined with a bar and rows with a newline to match the layout sqlite3 prints, so one
  // comparison covers content, row count and order.
  QStringList shown;
  for (int r = 0; r < p->low_stock_table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << p->low_stock_table->item(r, c)->text();
    shown << cells.join('|');
  }
  // sqlite3 prints the quantities as 0.0 and 2.0 where the table shows 0 and 2. The bars in the
  // pattern restrict the replacement to whole cells, and the limit column keeps its 5.0 on both
  // sides.
  EXPECT_EQ(shown.join('\n'), QString(shell).replace("|0.0|", "|0|").replace("|2.0|", "|2|"));
  // An assertion, because the next lines dereference items in rows 0 and 1.
  ASSERT_EQ(p->low_stock_table->rowCount(), 2);
  // Row 0 is Z1, with nothing left, and its quantity is drawn in red.
  EXPECT_EQ(p->low_stock_table->item(0, 2)->foreground().color(), QColor("#d32f2f"));
  EXPECT_EQ(p->low_stock_table->item(1, 3)->text(), "5.0");
}

TEST_F(DashboardPageTest, RestoreNeedsBackupManage) {
  cloud("https://127.0.0.1:1");
  auto cashier_page = page(cashier());
  // The page is never shown, so isVisible() would be false for every button. isVisibleTo() asks
  // whether the button would appear if the page did.
  EXPECT_TRUE(cashier_page->sync_btn->isVisibleTo(cashier_page.get()));
  EXPECT_FALSE(cashier_page->restore_btn->isVisibleTo(cashier_page.get()));
  // Calling the method directly goes round the hidden button: the method itself has to refuse,
  // with one warning and no job started.
  cashier_page->_run_cloud_restore();
  ASSERT_EQ(prompts->seen.size(), 1);
  EXPECT_EQ(prompts->seen[0].kind, "warning");
  EXPECT_FALSE(CloudJob::instance().busy());
  auto manager_page = page(manager());
  EXPECT_TRUE(manager_page->restore_btn->isVisibleTo(manager_page.get()));
}

// Walks through the refusals one at a time, removing the cause of each before the next call.
// cloud() is not used, because it would enable the sync and register the branch in one step.
TEST_F(DashboardPageTest, PreparationRefusesInOrder) {
  auto p = page(manager());
  p->_run_cloud_sync();
  ASSERT_EQ(prompts->seen.size(), 1);
  EXPECT_EQ(prompts->seen[0].title, "مزامنة سحابية");
  EXPECT_TRUE(prompts->seen[0].text.startsWith("المزامنة السحابية غير مفعّلة"));
  SettingsService().save_system_setting("cloud_sync_enabled", "1");
  p->_run_cloud_sync();
  EXPECT_TRUE(prompts->seen.last().text.startsWith("هذا الفرع غير مسجّل"));
  // The answer is queued before the call, since the question is asked and answered inside it.
  // After a "no" the question stays the last box and the buttons stay usable.
  prompts->answers.push_back(false);
  p->_run_cloud_restore();
  EXPECT_EQ(prompts->seen.last().kind, "question");
  EXPECT_TRUE(p->sync_btn->isEnabled());
}

TEST_F(DashboardPageTest, SyncAndRestoreAgainstTheCloud) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  QVariantMap admin = manager();
  auto p = page(admin);
  p->_run_cloud_sync();
  // The call returns while the job is running. Both buttons are locked, as sync and restore share
  // the one job.
  EXPECT_FALSE(p->sync_btn->isEnabled());
  EXPECT_FALSE(p->restore_btn->isEnabled());
  EXPECT_EQ(p->sync_btn->text(), "جاري المزامنة...");
  // No answer is queued for this call, so it has to return before it asks for confirmation.
  p->_run_cloud_restore();  // busy: nothing
  // The job is waited for first, then the event queue is processed so that its result reaches the
  // page. Checking the box or the buttons before both steps would be too early.
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  ASSERT_FALSE(prompts->seen.isEmpty());
  EXPECT_EQ(prompts->seen.last().kind, "information") << prompts->seen.last().text.toStdString();
  EXPECT_TRUE(prompts->seen.last().text.startsWith("تمت المزامنة بنجاح!\nتم رفع "));
  EXPECT_TRUE(prompts->seen.last().text.endsWith("المتبقي للرفع: 0 سجل."));
  EXPECT_TRUE(p->sync_btn->isEnabled());
  EXPECT_EQ(p->sync_btn->text(), "مزامنة سحابية ☁");
  EXPECT_EQ(p->restore_btn->text(), "استعادة من السحابة ☁");

  prompts->answers.push_back(true);
  p->_run_cloud_restore();
  EXPECT_EQ(p->restore_btn->text(), "جاري الاستعادة...");
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts->seen.last().kind, "information");
  // Both texts are a success: the box names the safety copy, or says that the cloud held no new
  // records to pull.
  EXPECT_TRUE(prompts->seen.last().text.contains("نسخة الأمان: ") ||
              prompts->seen.last().text == "لم يتم العثور على أي سجلات جديدة للسحب من السحابة.")
      << prompts->seen.last().text.toStdString();
  // One row for two calls: the restore tried while the sync was running must leave no trace in the
  // trail.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore'").toInt(), 1);
}

// The restore's right is the stored account's: a signed-in record that
// claims backup.manage for an account without it takes no safety backup and
// pulls nothing.
TEST_F(DashboardPageTest, ARestoreByAnAccountWithoutTheBackupRightPullsNothing) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  const qint64 clerk = testing::insert_test_user("clerk", "Secret#2024", 2);
  // The map claims backup.manage, so the page lets the restore begin. The refusal has to come from
  // the stored account with role 2, and it arrives as an error box after the job.
  auto p = page({{"id", clerk},
                 {"username", "clerk"},
                 {"role_id", 2},
                 {"permissions", QStringList{"dashboard.view", "backup.manage"}},
                 {"default_warehouse_id", 1}});
  // Counted before the attempt, so that the comparison below shows no safety backup was logged
  // whatever the table held already.
  const QString backups = cli("SELECT COUNT(*) FROM backup_logs");
  prompts->answers.push_back(true);
  p->_run_cloud_restore();
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  ASSERT_FALSE(prompts->seen.isEmpty());
  EXPECT_EQ(prompts->seen.last().kind, "critical");
  EXPECT_TRUE(prompts->seen.last().text.endsWith("ليست لديك صلاحية هذا الإجراء: النسخ الاحتياطي"))
      << prompts->seen.last().text.toStdString();
  EXPECT_EQ(cli("SELECT COUNT(*) FROM backup_logs"), backups);
  // This refusal happens once the restore is under way, so the trail does get a row, marked as
  // failed.
  EXPECT_EQ(
      cli("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore' AND description LIKE '%فشلت%'"),
      "1");
  EXPECT_TRUE(p->restore_btn->isEnabled());
}

TEST_F(DashboardPageTest, LeavingMidJobNeitherCrashesNorAllowsASecond) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  // The server keeps the push request open, which holds the job at a known point while the page is
  // destroyed.
  server.script_push(FakeCloudServer::Fault::Hold);
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  auto p = page(manager());
  p->_run_cloud_sync();
  ASSERT_TRUE(server.wait_until_held());
  p.reset();  // the user opens another page
  auto next = page(manager());
  // The new page did not start the job, yet its call must do nothing, because the job belongs to
  // the process and not to a page. The push count of 1, read before the release, shows that no
  // second request went out.
  next->_run_cloud_sync();
  EXPECT_TRUE(prompts->seen.isEmpty());
  EXPECT_EQ(server.push_count(), 1);
  server.release();
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompts->seen.isEmpty());  // the box of a page that is gone is not shown
  EXPECT_TRUE(next->sync_btn->isEnabled());
}

// The money cards are report figures: a cashier without the reports right
// sees the low-stock list and the cloud buttons only.
TEST_F(DashboardPageTest, MoneyFiguresOnlyWithTheReportsRight) {
  const qint64 item = testing::make_product("A1", "قهوة", 2, 1, 10);
  sql_exec("UPDATE products SET reorder_limit = 5 WHERE id = ?", {item});
  // One of the two pieces is sold, so the balance of 1 is under the limit of 5 and the list has
  // one row for every user below.
  sell(header(69, 9, 69), {line(item, 1, 60)});
  cloud("https://127.0.0.1:1");
  QVariantMap reporter = cashier();
  reporter.insert("permissions", QStringList{"pos.access", "reports.view"});
  // The id has to change along with the permission list: the services read the rights from the
  // stored account, so a list in the map would not be enough to get the figures.
  reporter.insert("id", testing::insert_test_user("reporter", "Secret#2024", 2));  // role 2 holds reports.view
  struct Case {
    QVariantMap user;
    bool figures;
  };
  // The manager's map has no permission list at all and gets the figures through its stored
  // administrator account. Its trace text is therefore empty.
  for (const Case& c : {Case{cashier(), false}, Case{reporter, true}, Case{manager(), true}}) {
    SCOPED_TRACE(c.user.value("permissions").toStringList().join(',').toStdString());
    auto p = page(c.user);
    for (QLabel* value : {p->sales_today_value, p->sales_month_value, p->expenses_month_value, p->profit_month_value}) {
      EXPECT_EQ(value->isVisibleTo(p.get()), c.figures);
      if (!c.figures) {
        EXPECT_EQ(value->text(), "0.00");  // a hidden card still reads in the currency
      }
    }
    if (c.figures) {
      EXPECT_EQ(p->sales_today_value->text(), "69.00");
    }
    EXPECT_EQ(p->low_stock_table->rowCount(), 1);
    EXPECT_TRUE(p->low_stock_table->isVisibleTo(p.get()));
    EXPECT_TRUE(p->sync_btn->isVisibleTo(p.get()));
  }
}

// A sync that cannot reach the cloud says so in the interface language, and
// what to do; the library's own words about the failed connection are in
// the log, not in the box.
TEST_F(DashboardPageTest, AnUnreachableCloudReadsAsAKeyedSentenceAndTheLibraryWordsGoToTheLog) {
  // The logger is started afresh so that it writes to the log directory this test reads from.
  reset_logger_for_tests();
  setup_logger();
  // A destructor does the reset so that it also runs when an ASSERT below leaves the test early.
  struct ResetLog {
    ~ResetLog() { reset_logger_for_tests(); }
  } reset_log;
  const QString log_path = log_dir() + QStringLiteral("/app.log");
  struct Case {
    const char* language;
    QString box;
  };
  const QList<Case> cases = {
      {"ar", "فشلت المزامنة: تعذر الوصول إلى الخادم السحابي. تحقق من اتصال الإنترنت ومن عنوان الخادم في الإعدادات ثم "
             "أعد المحاولة"},
      {"en", "Cloud sync failed: The cloud server could not be reached. Check the internet connection and the server "
             "address in the settings, then try again"},
  };
  cloud("https://127.0.0.1:1");  // nobody answers
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The language is saved before the page is built, and each case builds a new page.
    SettingsService().save_system_setting("app_language", c.language);
    // Remembers where the log ends, so the seek below skips what the previous case wrote.
    const qint64 logged_before = QFile(log_path).size();
    prompts->seen.clear();
    auto p = page(manager());
    p->_run_cloud_sync();
    CloudJob::instance().wait();
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts->seen.size(), 1);
    EXPECT_EQ(prompts->seen[0].kind, "warning");
    // Comparing with a QLatin1String compares the characters; two plain char pointers would
    // compare addresses.
    EXPECT_EQ(prompts->seen[0].title, c.language == QLatin1String("ar") ? "مزامنة سحابية" : "Cloud Sync");
    EXPECT_EQ(prompts->seen[0].text.toStdString(), c.box.toStdString());
    QFile log(log_path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logged_before);
    const QString logged = QString::fromUtf8(log.readAll());
    // The service's sentence with the library's words after it.
    static const QRegularExpression library_words(QStringLiteral("تعذر الاتصال بالخادم: [^\\n]*[A-Za-z]{3,}"));
    // The pattern wants a run of at least three Latin letters after the Arabic sentence on the
    // same line, which is the library's own message. The log sentence is Arabic in both cases,
    // while the box follows the interface language and is compared in full, so no library words
    // can slip into it.
    EXPECT_TRUE(library_words.match(logged).hasMatch()) << logged.toStdString();
  }
}

// A sync the cloud refuses warns; a restore whose download fails shows the
// error box and names the failure in the audit trail; the buttons come back.
TEST_F(DashboardPageTest, FailedSyncWarnsAndAFailedRestoreShowsTheErrorBox) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  // The push is answered with a server error, so the cloud is reached but refuses. The second half
  // of the test covers a cloud that cannot be reached.
  server.script_push(FakeCloudServer::Fault::Error500Json);
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  QVariantMap admin = manager();
  auto p = page(admin);
  p->_run_cloud_sync();
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  ASSERT_EQ(prompts->seen.size(), 1);
  EXPECT_EQ(prompts->seen[0].kind, "warning");
  EXPECT_EQ(prompts->seen[0].title, "مزامنة سحابية");
  EXPECT_TRUE(prompts->seen[0].text.startsWith("فشلت المزامنة: ")) << prompts->seen[0].text.toStdString();
  EXPECT_TRUE(p->sync_btn->isEnabled());

  // The page stays open while the address changes, so the same buttons are checked after both
  // kinds of failure.
  cloud("https://127.0.0.1:1");  // nobody answers the download
  prompts->answers.push_back(true);
  p->_run_cloud_restore();
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts->seen.last().kind, "critical");
  EXPECT_TRUE(prompts->seen.last().text.startsWith("حدث خطأ غير متوقع أثناء استعادة البيانات: "))
      << prompts->seen.last().text.toStdString();
  EXPECT_TRUE(p->sync_btn->isEnabled());
  EXPECT_TRUE(p->restore_btn->isEnabled());
  EXPECT_EQ(p->restore_btn->text(), "استعادة من السحابة ☁");
  EXPECT_EQ(cli("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore' AND description LIKE '%فشلت%'"), "1");
}

// The trail row is written for a restore that ran, with its outcome; a
// restore refused before it ran writes none; a trail that cannot be written
// leaves neither the restore undone nor the buttons dead.
TEST_F(DashboardPageTest, RestoreTrailRowFollowsTheOutcome) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  QVariantMap admin = manager();
  auto p = page(admin);
  prompts->answers.push_back(false);  // not confirmed
  p->_run_cloud_restore();
  EXPECT_EQ(cli("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore'"), "0");

  prompts->answers.push_back(true);
  p->_run_cloud_restore();
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts->seen.last().kind, "information");
  EXPECT_EQ(cli("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore' AND description LIKE '%تمت%'"), "1");

  // The generic parameter pack lets the lambda stand in for the sink whatever arguments it is
  // called with. TearDown removes it again.
  set_audit_sink([](auto&&...) -> qint64 { throw OperationalError("database is locked"); });
  prompts->answers.push_back(true);
  // This covers the call that starts the restore. The effect of the throwing sink on the finished
  // job shows in the checks below: still an information box, and both buttons enabled.
  EXPECT_NO_THROW(p->_run_cloud_restore());
  CloudJob::instance().wait();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts->seen.last().kind, "information") << prompts->seen.last().text.toStdString();
  EXPECT_TRUE(p->sync_btn->isEnabled());
  EXPECT_TRUE(p->restore_btn->isEnabled());
}

// Quitting mid-restore waits, under a note, until the restore has ended:
// it never stops half-way, and no result box pops up at exit.
TEST_F(DashboardPageTest, QuittingWaitsForARunningRestore) {
  FakeCloudServer server;
  server.add_branch(kKey, kCode, kToken);
  // Holding the pull stops the restore in the middle of its download, after the confirmation.
  server.hold_path("/api/sync/pull");
  set_extra_ca_file_for_tests(server.ca_file());
  cloud(server.url());
  QVariantMap admin = manager();
  auto p = page(admin);
  prompts->answers.push_back(true);
  p->_run_cloud_restore();
  ASSERT_TRUE(server.wait_until_held());
  bool note_seen = false;
  // Runs 300 ms into the event loop, when the quit below has already been asked for. It looks for
  // the note and then lets the restore go on. It can fire only if the program keeps handling
  // events while it waits.
  QTimer::singleShot(300, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "cloudJobQuitNote" && widget->isVisible()) note_seen = true;
    server.release();
  });
  // A zero timer delays the quit until exec() is running; a quit called before the loop starts
  // would have no effect.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  qApp->exec();
  // Read before the release and the wait below, which would end the job in any case and hide a
  // program that had not waited.
  const bool busy_after_quit = CloudJob::instance().busy();
  server.release();  // a program that did not wait must not hang the test
  CloudJob::instance().wait();
  EXPECT_FALSE(busy_after_quit);
  EXPECT_TRUE(note_seen);
  // The confirmation question is among the recorded boxes, so the result kinds are counted instead
  // of expecting an empty list.
  EXPECT_EQ(prompts->count("information") + prompts->count("critical"), 0);
  // A row with the success wording shows that the restore ran to its end and was not cut off.
  EXPECT_EQ(cli("SELECT COUNT(*) FROM audit_logs WHERE action = 'cloud_restore' AND description LIKE '%تمت%'"), "1");
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_NE(widget->objectName(), "cloudJobQuitNote");
}

}  // namespace
}  // namespace tarnu
