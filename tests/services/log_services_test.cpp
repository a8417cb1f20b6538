/*
 * Exercises the audit and activity logs from writing to reading: single entries, the HTML export,
 * archiving, and the free functions that write log entries for a given user. Audit entries form a
 * chain, and verify_integrity is called after different writers have added to it, to show that
 * they continue the same one. The audit fixture installs the log sinks and empties the table
 * first, since its tests count rows exactly. Activity logging is checked both with a counting
 * repository and with the real database.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "accounting_pos/services/activity_service.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/utils/activity_logger.h"
#include "accounting_pos/utils/audit_logger.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class AuditServiceTest : public testing::PreparedDbTest {
 protected:
  void SetUp() override {
    testing::PreparedDbTest::SetUp();
    install_log_sinks();
    db_session([](Connection& c) { c.execute(QStringLiteral("DELETE FROM audit_logs")); });
  }
  static QString read(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
  }

  AuditService service;
  QTemporaryDir out;
};

TEST_F(AuditServiceTest, LogWithOnlyAnActionStoresEmptyTexts) {
  const qint64 id = service.log("open");
  const Record row = db_session([&](Connection& c) {
    return *c.execute(QStringLiteral("SELECT * FROM audit_logs WHERE id = ?"), {id}).fetchone_map();
  });
  for (const char* column : {"entity_type", "entity_no", "description", "old_value", "new_value"}) {
    // A NULL would also turn into an empty string through toString, so the type check is what
    // tells stored empty text from no value.
    EXPECT_EQ(row.value(column).typeId(), QMetaType::QString) << column;
    EXPECT_EQ(row.value(column).toString(), QString()) << column;
  }
  EXPECT_TRUE(row.value("entity_id").isNull());
  EXPECT_TRUE(row.value("user_id").isNull());
  EXPECT_EQ(service.verify_integrity(), IntegrityResult(true, std::nullopt));
}

TEST_F(AuditServiceTest, ExportEscapesWhatItShowsAndIsRightToLeft) {
  const QString path = out.filePath("audit.html");
  // Markup goes into the description, the old value and the new value, so each of these cells has
  // to be escaped by itself.
  service.log("delete", "customer", 7, "C000007", "<script>alert('x')</script> & \"q\"", std::nullopt, "a<b",
              "<b>bold</b>");
  service.log("open", "cashier_session", 3);
  service.log("update_settings", "system");
  ASSERT_TRUE(service.export_logs_html(path));
  const QString html = read(path);

  EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
  EXPECT_TRUE(html.contains("<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_TRUE(html.contains("<meta charset=\"UTF-8\">"));
  EXPECT_TRUE(html.contains("<title>سجل التدقيق</title>"));
  EXPECT_TRUE(html.contains("<h1>تقرير سجل التدقيق المتقدم</h1>"));
  EXPECT_TRUE(html.contains("مصدر التقرير: النظام المحاسبي الموحد - Tarnu"));
  EXPECT_TRUE(html.contains("th, td { padding: 12px 15px; text-align: right; border-bottom: 1px solid #ddd; }"));
  EXPECT_TRUE(html.contains(QRegularExpression("<p>تاريخ الاستخراج: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</p>")));
  EXPECT_EQ(html.count("<th>"), 9);
  EXPECT_EQ(html.count("<tr>"), 4);

  EXPECT_FALSE(html.contains("<script>"));
  EXPECT_FALSE(html.contains("<b>bold"));
  // The single quote must be escaped too, which QString::toHtmlEscaped alone does not do.
  EXPECT_TRUE(html.contains("&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; &quot;q&quot;"));
  EXPECT_TRUE(html.contains("<td>a&lt;b</td>"));
  EXPECT_TRUE(html.contains("<td class=\"danger\">delete</td>"));
  EXPECT_TRUE(html.contains("<td class=\"danger\">update_settings</td>"));
  EXPECT_TRUE(html.contains("<td class=\"\">open</td>"));
  EXPECT_TRUE(html.contains("<td dir=\"ltr\" style=\"text-align: right;\">"));
  // Newest first; an entry without a user shows an empty user cell.
  EXPECT_LT(html.indexOf("update_settings"), html.indexOf(">open<"));
  EXPECT_TRUE(html.contains(QRegularExpression("<td dir=\"ltr\"[^>]*>[^<]*</td><td></td><td class=\"\">open")));
  EXPECT_TRUE(html.contains("تم توليد هذا التقرير آلياً. يعتبر هذا المستند رسمياً لأغراض التدقيق والمراجعة."));
  // Read as raw bytes, since decoding from UTF-8 drops a leading byte-order mark and would hide
  // it.
  QFile raw(path);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_FALSE(raw.read(3).startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
}

TEST_F(AuditServiceTest, ExportWritesNothingWhenNothingMatchesAndCapsAt500) {
  const QString path = out.filePath("keep.html");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier");
  }
  service.log("delete", "customer");
  // No match returns false and must leave an existing file as it was, so the search has to come
  // before the file is opened for writing.
  EXPECT_FALSE(service.export_logs_html(path, "no such thing"));
  EXPECT_EQ(read(path), QStringLiteral("earlier"));

  db_session([](Connection& c) {
    for (int i = 0; i < 505; ++i) {
      c.execute(QStringLiteral("INSERT INTO audit_logs (action, sync_status) VALUES ('hold', 'pending')"));
    }
  });
  ASSERT_TRUE(service.export_logs_html(path));
  // The 505 new rows and the earlier delete make 506 entries; the export stops at 500, and the
  // heading row makes 501.
  EXPECT_EQ(read(path).count("<tr>"), 501);
  EXPECT_ANY_THROW(service.export_logs_html(out.filePath("missing/dir/x.html")));
}

TEST_F(AuditServiceTest, ArchiveDefaultsToAYear) {
  const qint64 old = service.log("delete", "customer");
  service.log("delete", "customer");
  db_session([&](Connection& c) {
    // At 200 days old the entry is too young for the default limit but past 180 days, so the two
    // calls archive 0 and then 1.
    c.execute(QStringLiteral("UPDATE audit_logs SET event_date = datetime('now', '-200 days') WHERE id = ?"), {old});
  });
  EXPECT_EQ(service.archive_old_logs(testing::acting_administrator()), 0);
  EXPECT_EQ(service.archive_old_logs(testing::acting_administrator(), 180), 1);
  EXPECT_EQ(service.verify_integrity(), IntegrityResult(true, std::nullopt));
}

TEST_F(AuditServiceTest, LogFunctionsWriteThroughTheServices) {
  const QVariantMap user{{"id", 3}, {"full_name", "  Huda  "}, {"username", "huda"}};
  // User 3 has to exist before the log calls, because the entries refer to it and are listed with
  // its name.
  db_session([](Connection& c) {
    c.execute(QStringLiteral("INSERT INTO users (id, username, full_name, password_hash, salt, role_id) "
                             "VALUES (3, 'huda', 'Huda', 'h', 's', 2)"));
  });
  log_sensitive_action(user, "delete", "customer", 5);
  log_sensitive_action(QVariantMap(), "unban", "user", 3, QString(), QStringLiteral("فك حظر مستخدم"));
  const QList<AuditLogRow> rows = service.list_logs();
  ASSERT_EQ(rows.size(), 2);
  // Newest comes first, so index 1 is the first call. The padded full name arrives trimmed as the
  // new value; the empty user map leaves that value empty.
  EXPECT_EQ(rows[1].value("new_value").toString(), QStringLiteral("Huda"));
  EXPECT_EQ(rows[1].value("user_name").toString(), QStringLiteral("Huda"));
  EXPECT_EQ(rows[0].value("new_value").toString(), QString());
  EXPECT_EQ(service.verify_integrity(), IntegrityResult(true, std::nullopt));

  log_activity(3, "إنشاء", "فاتورة مبيعات", 9, "إنشاء فاتورة مبيعات برقم INV-000009");
  log_activity(987654, "x", "y");  // an unknown user fails the write; the caller never sees it
  const Records activity = ActivityService().list_logs();
  ASSERT_EQ(activity.size(), 1);
  EXPECT_EQ(activity.first().value("user_name").toString(), QStringLiteral("Huda"));
}

TEST_F(AuditServiceTest, RowsOfTheUtilityWriterJoinTheSameChain) {
  service.log("delete", "customer", 1, QString(), "first");
  db_session([](Connection& c) {
    // Takes SQLite's write lock at once, so no other connection can slip an entry in while this
    // one joins the chain. The row stands between two service entries, which tests the link on
    // both sides.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    append_audit_row(c, "rotate_signing_key", "system", QVariant(), QString(), "rotation", QVariant(), QString(),
                     "new");
  });
  service.log("ban", "user", 2);
  EXPECT_EQ(service.verify_integrity(), IntegrityResult(true, std::nullopt));
}

class CountingActivity : public ActivityRepository {
 public:
  qint64 log(std::optional<qint64>, const QString&, const QString&, std::optional<qint64>, const QString&) override {
    // The running count doubles as the new id, so the first call returns 1 and the test can tell
    // that its own repository answered.
    return ++logged;
  }
  Records list_logs(int limit, std::optional<qint64>, const std::optional<QString>&,
                    const std::optional<QString>&) override {
    last_limit = limit;
    return {};
  }
  int logged = 0;
  int last_limit = 0;
};

TEST(ActivityServiceForwarding, UsesTheGivenDataAccess) {
  auto repo = std::make_shared<CountingActivity>();
  ActivityService service(repo);
  EXPECT_EQ(service.log(1, "a", "b", std::nullopt, "c"), 1);
  EXPECT_TRUE(service.list_logs().isEmpty());
  // The caller gave no limit, so 500 is the service's own default.
  EXPECT_EQ(repo->last_limit, 500);
}

class ActivityServiceTest : public testing::PreparedDbTest {};

TEST_F(ActivityServiceTest, DefaultDataAccessWritesRows) {
  ActivityService service;
  const qint64 id = service.log(std::nullopt, "إنشاء", "فاتورة مبيعات", 5, "إنشاء فاتورة مبيعات برقم INV-000005");
  const Records rows = service.list_logs();
  // This fixture does not clear the table, so the test looks at the first row listed instead of
  // expecting an exact count.
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first().value("id").toLongLong(), id);
  EXPECT_EQ(rows.first().value("entity_id").toLongLong(), 5);
}

}  // namespace
}  // namespace tarnu
