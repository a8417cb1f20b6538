/*
 * Checks how sensitive actions and ordinary activity are written to audit_logs and activity_logs,
 * and how the acting user's id and name are read from a loosely typed map. The fixture's tests
 * call the loggers, then read the newest row back or catch the arguments in an installed sink that
 * replaces the database write. Audit rows form a hash chain, so a test has to know the last hash
 * before it logs. The two loggers differ on failure: an audit error reaches the caller, while an
 * activity error is only printed. Sinks outlive a single call and are cleared after each test.
 */
#include "accounting_pos/utils/audit_logger.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/activity_logger.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

// The blanks around full_name are deliberate: rows and sinks must show the name trimmed. Id 5
// belongs to no user stored here, so this map serves tests where a sink takes the row or the write
// is meant to fail.
const QVariantMap kUser = {{"id", 5}, {"username", "sara"}, {"full_name", "  سارة أحمد "}, {"role_id", 2}};

// kUser with the id of a stored user (audit rows refer to users).
QVariantMap stored_user() {
  QVariantMap user = kUser;
  // Replaces id 5 with the id the database gave the new user; the name still comes from the map,
  // blanks included.
  user["id"] = testing::insert_test_user("sara", "Secret#2024", 2, "سارة أحمد");
  return user;
}

// Hashes the UTF-8 bytes and gives lowercase hex, the form current_hash is stored in. The encoding
// matters because the hashed text contains Arabic names.
QString sha256_hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

TEST(CurrentUserId, ReadsTheIdLoosely) {
  struct Case {
    const char* name;
    QVariantMap user;
    std::optional<qint64> expected;
  };
  // A number is truncated, so 7.9 gives 7, but text must hold a whole number: " 12 " gives 12 and
  // "7.9" gives nothing. Zero counts as no id. The value 9000000000 does not fit in 32 bits, so it
  // shows that the id stays 64 bits wide on the way through.
  const Case cases[] = {
      {"empty map", {}, std::nullopt},
      {"no id", {{"username", "sara"}}, std::nullopt},
      {"id 0", {{"id", 0}}, std::nullopt},
      {"id empty text", {{"id", ""}}, std::nullopt},
      {"id abc", {{"id", "abc"}}, std::nullopt},
      {"id text 7.9", {{"id", "7.9"}}, std::nullopt},
      {"id list", {{"id", QVariantList{1}}}, std::nullopt},
      {"id null", {{"id", QVariant()}}, std::nullopt},
      {"id text 12", {{"id", "12"}}, 12},
      {"id text with blanks", {{"id", " 12 "}}, 12},
      {"id 7.9", {{"id", 7.9}}, 7},
      {"id qlonglong", {{"id", qlonglong(9000000000)}}, 9000000000LL},
  };
  for (const Case& c : cases) EXPECT_EQ(current_user_id(c.user), c.expected) << c.name;
}

TEST(CurrentUserName, FullNameThenUserName) {
  struct Case {
    const char* name;
    QVariantMap user;
    QString expected;
  };
  // The choice between the two names is made before trimming. An empty or null full_name falls
  // back to username, but three blanks are not empty: they are chosen, then trimmed to "", and
  // "admin" is not used.
  const Case cases[] = {
      {"empty map", {}, ""},
      {"trimmed full name", {{"full_name", "  Sara Ahmad  "}, {"username", "sara"}}, "Sara Ahmad"},
      {"empty full name", {{"full_name", ""}, {"username", "admin"}}, "admin"},
      {"null full name", {{"full_name", QVariant()}, {"username", " admin "}}, "admin"},
      {"neither", {{"full_name", ""}, {"username", ""}}, ""},
      {"blank full name is not empty", {{"full_name", "   "}, {"username", "admin"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(current_user_name(c.user), c.expected) << c.name;
}

class AuditLogger : public testing::ProtectedDbTest {
 protected:
  // The sinks installed by the tests may hold references to a test's local variables, so they must
  // be gone before another test logs anything.
  void TearDown() override {
    set_audit_sink({});
    set_activity_sink({});
    testing::ProtectedDbTest::TearDown();
  }

  // Takes the row with the highest id, or an empty Record when the table has none. The table name
  // is pasted into the SQL, so pass only fixed names.
  static Record newest(const QString& table) {
    return local_session([&](Connection& c) {
      return c.execute("SELECT * FROM " + table + " ORDER BY id DESC LIMIT 1").fetchone_map().value_or(Record());
    });
  }

  static qint64 count(const QString& table) {
    return local_session([&](Connection& c) { return c.execute("SELECT COUNT(*) FROM " + table).scalar().toLongLong(); });
  }
};

TEST_F(AuditLogger, WritesOneChainedRowWithTheUsersName) {
  const qint64 before = count("audit_logs");
  // Has to be read before the action is logged, since afterwards the newest hash is the one under
  // test. On an empty table this yields an empty string.
  const QString previous = local_session([](Connection& c) {
    return c.execute("SELECT current_hash FROM audit_logs ORDER BY id DESC LIMIT 1").scalar().toString();
  });

  const QVariantMap user = stored_user();
  log_sensitive_action(user, "delete", "customer", 5);

  EXPECT_EQ(count("audit_logs"), before + 1);
  const Record row = newest("audit_logs");
  EXPECT_EQ(row["action"].toString(), "delete");
  EXPECT_EQ(row["entity_type"].toString(), "customer");
  EXPECT_EQ(row["entity_id"].toLongLong(), 5);
  EXPECT_EQ(row["entity_no"].toString(), "");
  EXPECT_EQ(row["description"].toString(), "");
  EXPECT_EQ(row["old_value"].toString(), "");
  // The caller gave no new value, so the trimmed name of the user is stored in its place.
  EXPECT_EQ(row["new_value"].toString(), QStringLiteral("سارة أحمد"));
  EXPECT_EQ(row["user_id"].toLongLong(), user["id"].toLongLong());
  EXPECT_EQ(row["sync_status"].toString(), "pending");
  // The first row of a table has no predecessor and links to the fixed start value instead.
  const QString expected_previous = previous.isEmpty() ? AUDIT_CHAIN_START : previous;
  EXPECT_EQ(row["previous_hash"].toString(), expected_previous);
  // The hashed text is the previous hash followed by fields joined with "|": the action, the
  // entity type, one empty field and the new value. The entity id 5 is not part of it. Changing
  // the order or the separator would give hashes that no longer match stored rows.
  EXPECT_EQ(row["current_hash"].toString(),
            sha256_hex(expected_previous + QStringLiteral("|delete|customer||سارة أحمد")));

  // The next row continues from this one.
  log_sensitive_action(user, "ban", "user", 9, "", QStringLiteral("حظر مستخدم مؤقت"), "", "2030-01-01 00:00:00");
  const Record next = newest("audit_logs");
  EXPECT_EQ(next["previous_hash"].toString(), row["current_hash"].toString());
  // A new value passed by the caller is kept; the user's name fills in only when it is missing.
  EXPECT_EQ(next["new_value"].toString(), "2030-01-01 00:00:00");
}

TEST_F(AuditLogger, WithoutUserTheRowHasNoUserAndNoName) {
  log_sensitive_action({}, "delete", "warehouse", 3, "", QStringLiteral("حذف مستودع"), "old");
  const Record row = newest("audit_logs");
  EXPECT_TRUE(row["user_id"].isNull());
  // With no user there is no name to fill in, so the new value stays empty.
  EXPECT_EQ(row["new_value"].toString(), "");
  EXPECT_EQ(row["old_value"].toString(), "old");
  EXPECT_TRUE(row["entity_no"].toString().isEmpty());
}

TEST_F(AuditLogger, InstalledSinkReceivesTheArgumentsInOrder) {
  QStringList seen;
  set_audit_sink([&](const QString& action, const QString& entity_type, std::optional<qint64> entity_id,
                     const QString& entity_no, const QString& description, std::optional<qint64> user_id,
                     const QString& old_value, const QString& new_value) {
    // Flattens the arguments to text in parameter order, with "null" for an absent id, so that one
    // list comparison also catches two swapped strings.
    seen = {action, entity_type, entity_id ? QString::number(*entity_id) : "null", entity_no, description,
            user_id ? QString::number(*user_id) : "null", old_value, new_value};
    return qint64(1);
  });
  const qint64 before = count("audit_logs");
  log_sensitive_action(kUser, "cancel", "purchase_invoice", 8, "PINV-000008", QStringLiteral("إلغاء فاتورة مشتريات"),
                       "{\"total\": 10}");
  // The call passes no new value, yet the sink receives the trimmed name: the filling in happens
  // before the sink is reached.
  EXPECT_EQ(seen, (QStringList{"cancel", "purchase_invoice", "8", "PINV-000008", QStringLiteral("إلغاء فاتورة مشتريات"),
                               "5", "{\"total\": 10}", QStringLiteral("سارة أحمد")}));
  EXPECT_EQ(count("audit_logs"), before);  // the sink took the row

  QStringList activity;
  set_activity_sink([&](std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                        std::optional<qint64> entity_id, const QString& description) {
    activity = {user_id ? QString::number(*user_id) : "null", action_type, entity_type,
                entity_id ? QString::number(*entity_id) : "null", description};
    return qint64(1);
  });
  log_activity(3, QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"), 44, "d");
  EXPECT_EQ(activity, (QStringList{"3", QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"), "44", "d"}));
}

TEST_F(AuditLogger, AuditErrorsReachTheCallerActivityErrorsDoNot) {
  // Renaming the tables makes the next insert into either one fail with a real SQLite error,
  // without a sink in between.
  local_session([](Connection& c) {
    c.execute("ALTER TABLE audit_logs RENAME TO audit_logs_gone");
    c.execute("ALTER TABLE activity_logs RENAME TO activity_logs_gone");
  });
  EXPECT_THROW(log_sensitive_action(kUser, "delete", "customer", 5), OperationalError);

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(log_activity(5, QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"), 1, "x"));
  // Both streams are captured and joined, so the check holds whichever of them the message is
  // printed to.
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Failed to log activity: no such table: activity_logs"), std::string::npos) << output;
}

TEST_F(AuditLogger, FailingSinksBehaveTheSameWay) {
  // The generic parameter pack lets the same throwing lambda fit both sink signatures, which
  // differ in their number of arguments.
  set_audit_sink([](auto&&...) -> qint64 { throw OperationalError("database is locked"); });
  set_activity_sink([](auto&&...) -> qint64 { throw OperationalError("database is locked"); });
  try {
    log_sensitive_action(kUser, "delete", "customer", 5);
    ADD_FAILURE() << "no error";
  } catch (const OperationalError& e) {
    EXPECT_EQ(e.message(), "database is locked");
  }
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The entity id and description are left out, so the error is also swallowed for a call with the
  // fewest arguments.
  EXPECT_NO_THROW(log_activity(std::nullopt, "a", "b"));
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Failed to log activity: database is locked"), std::string::npos) << output;
}

TEST_F(AuditLogger, ActivityRowIsWrittenWithPendingStatus) {
  const QString description = QStringLiteral("إنشاء فاتورة مبيعات برقم INV-000001 بقيمة 115.0");
  log_activity(std::nullopt, QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"), 1, description);
  const Record row = newest("activity_logs");
  EXPECT_TRUE(row["user_id"].isNull());
  EXPECT_EQ(row["action_type"].toString(), QStringLiteral("إنشاء"));
  EXPECT_EQ(row["entity_type"].toString(), QStringLiteral("فاتورة مبيعات"));
  EXPECT_EQ(row["entity_id"].toLongLong(), 1);
  EXPECT_EQ(row["description"].toString(), description);
  EXPECT_EQ(row["sync_status"].toString(), "pending");

  log_activity(std::nullopt, "x", "y");
  const Record bare = newest("activity_logs");
  // An omitted entity id is stored as NULL, not as 0, which would look like a reference to a row.
  EXPECT_TRUE(bare["entity_id"].isNull());
  EXPECT_EQ(bare["description"].toString(), "");
}

}  // namespace
}  // namespace tarnu
