// Audit-trail and activity-log pages on a real database: user filter and
// search, red rows, the HTML export as xmllint reads it, the chain check
// before and after a row is changed behind the system's back, archiving,
// and local times.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <ctime>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/services/activity_service.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/admin/log_pages.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "ui/admin/admin_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Runs the block with the process in another time zone, so that local time
// differs from UTC.
class TimeZoneScope {
 public:
  // Both members are read before the body overwrites TZ. The separate flag is needed because
  // qgetenv gives an empty value for an unset variable and for one set to nothing.
  explicit TimeZoneScope(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    // The C library keeps the zone it read earlier, so TZ has to be read again after the change.
    tzset();
  }
  // Scopes may nest: the inner one goes first and puts back the zone of the outer one, which then
  // restores the zone from before the test.
  ~TimeZoneScope() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      // An empty TZ means UTC to glibc, while a missing one means the system's zone, so the
      // variable is removed and not set to nothing.
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  QByteArray old_;
  bool had_;
};

// Gives each test four audit rows, logged in a fixed order: two actions expected red, one plain,
// and one without a user. Expected lists in the tests read in reverse, because the pages show the
// newest row first.
class LogPagesTest : public AdminScreenTest {
 protected:
  void SetUp() override {
    AdminScreenTest::SetUp();
    clerk_id_ = insert_test_user("clerk", "Clerk1234", 2, "Clerk Adams");
    // Start from an empty trail (preparation writes a key-rotation row).
    sql_exec("DELETE FROM audit_logs");
    AuditService audit;
    audit.log("create", "product", 1, "P-1", "new product", boss_id_);
    // The description holds a tag, an ampersand and quotes, so the export test can tell escaped
    // text from raw HTML.
    audit.log("delete", "customer", 2, "C-2", "<b>gone</b> & \"quoted\"", clerk_id_);
    audit.log("Update Settings", "system", std::nullopt, "", "tax rate", clerk_id_);
    // No user is passed here; the row must still be listed, with an empty user cell.
    audit.log("open", "shift", 3, "S-3", "no user");
  }

  // Reads a column from the top row down as displayed. Every cell read must hold an item, since
  // the pointer is dereferenced without a check.
  static QStringList column(const QTableWidget* table, int c) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, c)->text();
    return out;
  }

  qint64 clerk_id_ = 0;
};

TEST_F(LogPagesTest, RegisteredAsTheirMenuPages) {
  EXPECT_TRUE(bool(page_factory("audit_logs")));
  EXPECT_TRUE(bool(page_factory("activity_logs")));
}

// Narrows the list by user, then by text, and widens it again in the same order, which shows that
// the two filters combine and neither resets the other.
TEST_F(LogPagesTest, AuditFilterSearchAndRedRows) {
  AuditLogsPage page(std::make_shared<AuditService>(), signed_in("boss", "Secret123"));
  EXPECT_EQ(column(page.table, 3), QStringList({"open", "Update Settings", "delete", "create"}));
  EXPECT_TRUE(page.table->isColumnHidden(0));
  EXPECT_EQ(page.table->item(0, 2)->text(), "");
  // Rows 1 and 2 are "Update Settings" and "delete" and must be red across all nine columns, the
  // hidden one included; row 3, "create", must not be.
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(page.table->item(1, c)->foreground().color(), QColor("red")) << c;
    EXPECT_EQ(page.table->item(2, c)->foreground().color(), QColor("red")) << c;
    EXPECT_NE(page.table->item(3, c)->foreground().color(), QColor("red")) << c;
  }
  // Looks the entry up by the user id stored with it, so the test does not depend on the order of
  // names in the list.
  page.user_filter->setCurrentIndex(page.user_filter->findData(clerk_id_));
  EXPECT_EQ(column(page.table, 3), QStringList({"Update Settings", "delete"}));
  QTest::keyClicks(page.search_input, "tax");
  EXPECT_EQ(column(page.table, 3), QStringList({"Update Settings"}));
  // Entry 0 stands for all users. One row remains instead of four because the search for "tax" is
  // still in force.
  page.user_filter->setCurrentIndex(0);
  EXPECT_EQ(column(page.table, 3), QStringList({"Update Settings"}));
  page.search_input->clear();
  EXPECT_EQ(page.table->rowCount(), 4);
  EXPECT_EQ(page.user_filter->itemText(0), QStringLiteral("جميع المستخدمين"));
}

TEST_F(LogPagesTest, ExportIsWellFormedEscapedHtmlInLocalTime) {
  // Riyadh is three hours ahead of UTC all year, so a converted time differs from the stored one
  // on any day the test runs. The zone is set before the page loads its rows.
  const TimeZoneScope zone("Asia/Riyadh");
  AuditLogsPage page(std::make_shared<AuditService>(), signed_in("boss", "Secret123"));
  const QString path = QDir(BASE_DIR()).filePath("audit.html");
  prompts_->texts = {path};
  QTest::mouseClick(page.export_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم تصدير السجلات بنجاح إلى ملف HTML."));
  // With --noout xmllint prints no document, so what is left to print is its complaints, and there
  // must be none.
  const QString errors = run_tool("xmllint", {"--html", "--noout", path}, true);
  EXPECT_EQ(errors, "");
  // XPath counts cells from 1, so td[4] is table column 3 and td[7] is column 6. The string()
  // value has entities decoded and tags dropped: an unescaped description would come back without
  // its <b> marks.
  const QString description =
      run_tool("xmllint", {"--html", "--xpath", "string(//tbody/tr[td[4]='delete']/td[7])", path}).trimmed();
  EXPECT_EQ(description, "<b>gone</b> & \"quoted\"");
  EXPECT_EQ(run_tool("xmllint", {"--html", "--xpath", "count(//tbody//b)", path}).trimmed(), "0");
  const QString stored = sqlite3_cli("SELECT event_date FROM audit_logs WHERE action = 'delete'");
  const QString shown = run_tool("xmllint", {"--html", "--xpath", "string(//tbody/tr[td[4]='delete']/td[2])", path}).trimmed();
  EXPECT_EQ(shown, utc_text_to_local(stored));
  // Without this line the comparison above would also pass if the conversion returned its input
  // unchanged.
  EXPECT_NE(shown, stored);
  // The screen shows the same time as the export, but wrapped in a left-to-right isolate so that
  // it keeps its order in Arabic text.
  EXPECT_EQ(page.table->item(2, 1)->text(), ltr_isolated(shown));

  // Nothing matches: no file, the warning.
  QTest::keyClicks(page.search_input, "nothing-like-this");
  // A path is ready in case the page asks for one, so the missing file below is due to the empty
  // list and not to a missing answer.
  prompts_->texts = {QDir(BASE_DIR()).filePath("empty.html")};
  QTest::mouseClick(page.export_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("لم يتم تصدير السجلات (قد تكون فارغة)."));
  EXPECT_FALSE(QFile::exists(QDir(BASE_DIR()).filePath("empty.html")));
}

// Runs the check three times: on the untouched trail, after the oldest rows have moved to the
// archive, and after one remaining row was edited directly.
TEST_F(LogPagesTest, ChainCheckCatchesAChangedDescriptionAndSurvivesArchiving) {
  AuditLogsPage page(std::make_shared<AuditService>(), signed_in("boss", "Secret123"));
  QTest::mouseClick(page.check_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("جميع السجلات سليمة ولم يتم التلاعب بها."));

  // Two entries become older than a year; archiving moves exactly them.
  sqlite3_cli("UPDATE audit_logs SET event_date = datetime('now', '-400 days') WHERE action IN ('create', 'delete')");
  prompts_->answers = {true};
  QTest::mouseClick(page.archive_btn, Qt::LeftButton);
  // Enter on the question moves nothing off the page.
  EXPECT_FALSE(prompts_->last("question").default_yes);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم أرشفة 2 سجل بنجاح."));
  // The inner query sorts by id before the names are joined, which makes the expected text
  // independent of the order in which rows were moved.
  EXPECT_EQ(sqlite3_cli("SELECT group_concat(action, ',') FROM (SELECT action FROM audit_logs_archive ORDER BY id)"),
            "create,delete");
  EXPECT_EQ(page.table->rowCount(), 2);
  // The first remaining row now follows a row that lives in the archive, and the check must accept
  // this as an unbroken chain.
  QTest::mouseClick(page.check_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("جميع السجلات سليمة ولم يتم التلاعب بها."));

  const QString id = sqlite3_cli("SELECT id FROM audit_logs WHERE action = 'Update Settings'");
  // The edit goes through the sqlite3 tool and not through the service, so nothing recalculates
  // the row's place in the chain and the check must name this id.
  sqlite3_cli("UPDATE audit_logs SET description = 'tax rate 0' WHERE id = " + id);
  QTest::mouseClick(page.check_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("critical").title, QStringLiteral("تحذير أمني"));
  EXPECT_EQ(prompts_->last("critical").text,
            QStringLiteral("تم التلاعب بقاعدة البيانات! السجل رقم ") + id + QStringLiteral(" يكسر سلسلة التشفير."));
}

// The role may view the trail but not archive it. The refusal has to come before the question, so
// the queued "yes" must stay unused.
TEST_F(LogPagesTest, ArchivingIsForAdministratorsOnly) {
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'مراجع', '[\"audit.view\"]')");
  insert_test_user("auditor", "Audit1234", 3, "Auditor");
  // Makes all four rows old enough to move; otherwise a count of 4 at the end would prove nothing.
  sqlite3_cli("UPDATE audit_logs SET event_date = datetime('now', '-400 days')");
  AuditLogsPage page(std::make_shared<AuditService>(), signed_in("auditor", "Audit1234"));
  prompts_->answers = {true};
  QTest::mouseClick(page.archive_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("أرشفة سجل التدقيق متاحة لمدير النظام فقط."));
  EXPECT_EQ(prompts_->count("question"), 0);
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM audit_logs"), "4");

  // An administrator answering No changes nothing either.
  AuditLogsPage admin_page(std::make_shared<AuditService>(), signed_in("boss", "Secret123"));
  // Replaces the whole list of answers, including the "yes" left over from the auditor's attempt.
  prompts_->answers = {false};
  QTest::mouseClick(admin_page.archive_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM audit_logs"), "4");
}

// The archive asks the stored account: an administrator deactivated after
// signing in is refused, told why, and nothing leaves the trail.
TEST_F(LogPagesTest, ADeactivatedAdministratorArchivesNothing) {
  sqlite3_cli("UPDATE audit_logs SET event_date = datetime('now', '-400 days')");
  AuditLogsPage page(std::make_shared<AuditService>(), signed_in("boss", "Secret123"));
  // Deactivated after the page was made, so the page still holds the user record from the sign-in
  // and the refusal must come from the database.
  sql_exec("UPDATE users SET is_active = 0 WHERE username = 'boss'");
  prompts_->answers = {true};
  QTest::mouseClick(page.archive_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("هذا الحساب معطل"));
  EXPECT_EQ(prompts_->count("information"), 0);
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM audit_logs"), "4");
}

// Searches rows the page has already loaded, so the entries are logged before the page is built.
TEST_F(LogPagesTest, ActivityFilterAndSearchOverTheFetchedRows) {
  ActivityService activity;
  activity.log(boss_id_, "login", "user", boss_id_, "Signed in");
  activity.log(clerk_id_, "sale", "invoice", 7, "Cash SALE 7");
  activity.log(std::nullopt, "startup", QString(), std::nullopt, QString());
  // The two blanks in a row are deliberate: they are what the search for two blanks finds.
  activity.log(clerk_id_, "open", "shift", 1, "Shift  opened");
  ActivityLogsPage page(std::make_shared<ActivityService>());
  EXPECT_EQ(column(page.table, 3), QStringList({"open", "startup", "sale", "login"}));
  EXPECT_FALSE(page.table->isColumnHidden(0));
  EXPECT_EQ(page.table->item(1, 2)->text(), "");

  struct Case {
    QString term;
    QStringList actions;
  };
  const QList<Case> cases = {
      {"sale", {"sale"}},            // action and description, any case
      {"CLERK", {"open", "sale"}},   // user name
      {"  ", {"open"}},              // blanks are not trimmed
      {"invoice", {"sale"}},         // type
      {column(page.table, 0).at(0), {}},  // the identifier is not searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.toStdString());
    // Replaces the whole term at once. A term that narrowed the previous result and not the full
    // list would fail, as "CLERK" after "sale" must bring back "open".
    page.search_input->setText(c.term);
    EXPECT_EQ(column(page.table, 3), c.actions);
  }
  page.search_input->clear();
  page.user_filter->setCurrentIndex(page.user_filter->findData(clerk_id_));
  EXPECT_EQ(column(page.table, 3), QStringList({"open", "sale"}));
  page.search_input->setText("cash");
  EXPECT_EQ(column(page.table, 3), QStringList({"sale"}));
  page.user_filter->setCurrentIndex(0);
  EXPECT_EQ(column(page.table, 3), QStringList({"sale"}));
}

// Fixed examples of the conversion: 22:30:05 UTC plus three hours is 01:30:05 on the next day,
// here also the next month. Text that is no full date and time comes back unchanged.
TEST_F(LogPagesTest, StoredUtcTimesReadAsLocalTime) {
  const TimeZoneScope zone("Asia/Riyadh");
  EXPECT_EQ(utc_text_to_local("2026-01-31 22:30:05"), "2026-02-01 01:30:05");
  EXPECT_EQ(utc_text_to_local("2026-01-31T22:30:05"), "2026-02-01 01:30:05");
  EXPECT_EQ(utc_text_to_local("not a date"), "not a date");
  EXPECT_EQ(utc_text_to_local("2026-01-31"), "2026-01-31");  // a bare day has no hour to move
  EXPECT_EQ(utc_text_to_local(""), "");
  // Outer blanks are dropped and missing seconds are read as zero.
  EXPECT_EQ(utc_text_to_local(" 2026-01-31 22:30 "), "2026-02-01 01:30:00");
  EXPECT_EQ(utc_text_to_local("2026-02-30 10:00:00"), "2026-02-30 10:00:00");  // no such day
  EXPECT_EQ(utc_text_to_local("2026-01-31 2x:30:05"), "2026-01-31 2x:30:05");
  // A zone with summer time: each side of the change, and the hour itself.
  const TimeZoneScope berlin("Europe/Berlin");
  EXPECT_EQ(utc_text_to_local("2026-01-15 12:00:00"), "2026-01-15 13:00:00");
  EXPECT_EQ(utc_text_to_local("2026-07-15 12:00:00"), "2026-07-15 14:00:00");
  // One second apart in UTC, an hour and a second apart on the clock: 00:59:59 plus one hour is
  // 01:59:59, 01:00:00 plus two hours is 03:00:00. No local time between them exists.
  EXPECT_EQ(utc_text_to_local("2026-03-29 00:59:59"), "2026-03-29 01:59:59");
  EXPECT_EQ(utc_text_to_local("2026-03-29 01:00:00"), "2026-03-29 03:00:00");
}

// Whole-second stamps are read by hand, stamps without seconds by Qt's own
// parser: the two must give the same local time in every zone, also on the
// days the clocks change.
TEST_F(LogPagesTest, BothTimeReadersAgree) {
  // Besides zones with whole hours there are Kathmandu at 5:45 and Lord Howe, whose summer time
  // shifts by half an hour, which would expose a reader that rounds to hours.
  const char* zones[] = {"UTC", "Asia/Riyadh", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                         "Asia/Kathmandu", "Pacific/Apia"};
  // Pairs one minute apart surround clock changes in New York, Berlin and Lord Howe. With seven
  // zones the 14 moments give 98 comparisons.
  const char* moments[] = {"2026-01-01 00:00", "2026-03-08 06:59", "2026-03-08 07:00", "2026-03-29 00:59",
                           "2026-03-29 01:00", "2026-04-04 14:59", "2026-04-04 15:00", "2026-10-25 00:59",
                           "2026-10-25 01:00", "2026-11-01 05:59", "2026-11-01 06:00", "2026-12-31 23:59",
                           "1970-01-01 00:00", "2038-01-19 03:14"};
  for (const char* zone : zones) {
    const TimeZoneScope scope(zone);
    for (const char* moment : moments) {
      SCOPED_TRACE(std::string(zone) + " " + moment);
      const QString minutes = QString::fromLatin1(moment);
      // The two sides are compared only with each other; that the result is also right rests on
      // the fixed examples in the previous test.
      EXPECT_EQ(utc_text_to_local(minutes + ":00"), utc_text_to_local(minutes));
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
