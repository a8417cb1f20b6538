/*
 * Signs users in against a prepared database and checks the returned record, the failure counter
 * and the locks. An attempt gives a record on success, an empty result for a wrong password or an
 * account that may not sign in, and AccountLockedError while a timed ban runs or when a failure
 * starts one. The automatic lock uses the same columns as an administrator's ban, so the helper
 * tests also check how the remaining time is worked out and how the two are told apart.
 */
#include <QDateTime>

#include "accounting_pos/database/seed.h"
#include "accounting_pos/services/auth_service.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

const QString kPassword = QStringLiteral("Secret#2024");

class AuthServiceTest : public testing::PreparedDbTest {
 protected:
  // The password is really hashed, because authenticate has to verify kPassword against the stored
  // hash and salt.
  qint64 add_user(const QString& username, qint64 role_id = 2, std::optional<qint64> warehouse = 1) {
    const PasswordHash hashed = hash_password(kPassword);
    users->create_user(username, QStringLiteral("Full ") + username, hashed.password_hash, hashed.salt, role_id,
                       warehouse, true);
    return users->find_by_username(username)->value("id").toLongLong();
  }
  QVariant column(qint64 id, const QString& name) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(name), {id}).scalar();
    });
  }
  void set_column(qint64 id, const QString& name, const QVariant& value) {
    db_session([&](Connection& c) {
      c.execute(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(name), {value, id});
    });
  }
  static QString stamp(qint64 seconds_from_now) {
    return QDateTime::currentDateTime().addSecs(seconds_from_now).toString("yyyy-MM-dd HH:mm:ss");
  }

  // Declared before auth because members are initialised in declaration order and auth is built
  // from this pointer.
  std::shared_ptr<UserRepository> users = std::make_shared<UserRepository>();
  AuthService auth{users};
};

TEST_F(AuthServiceTest, SignInBuildsTheUserRecord) {
  const qint64 id = add_user("cashier");
  // Own list plus extras minus denials: sales.view and pos.access, with reports.view and
  // pos.access added and sales.view removed, leave pos.access once and reports.view.
  set_column(id, "permissions", R"(["sales.view", "pos.access"])");
  set_column(id, "extra_permissions", R"(["reports.view", "pos.access"])");
  set_column(id, "denied_permissions", R"(["sales.view"])");
  set_column(id, "must_change_password", 1);
  set_column(id, "failed_login_attempts", 3);

  // The user name is trimmed; the password is not, as a later test shows.
  const auto record = auth.authenticate("  cashier ", kPassword);
  ASSERT_TRUE(record);
  // Comparing the whole key list also shows that password_hash and salt are not handed on.
  EXPECT_EQ(record->keys(), (QStringList{"can_view_all_warehouses", "default_warehouse_id", "default_warehouse_name",
                                         "full_name", "id", "must_change_password", "permissions", "role_id",
                                         "role_name", "username"}));
  EXPECT_EQ(record->value("id").toLongLong(), id);
  EXPECT_EQ(record->value("username").toString(), QStringLiteral("cashier"));
  EXPECT_EQ(record->value("full_name").toString(), QStringLiteral("Full cashier"));
  EXPECT_EQ(record->value("role_id").toLongLong(), 2);
  EXPECT_EQ(record->value("role_name").toString(), QStringLiteral("موظف فرع"));
  EXPECT_EQ(record->value("permissions").toStringList(), (QStringList{"pos.access", "reports.view"}));
  EXPECT_EQ(record->value("default_warehouse_id").toLongLong(), 1);
  EXPECT_EQ(record->value("default_warehouse_name").toString(), QStringLiteral("المستودع الرئيسي"));
  EXPECT_EQ(record->value("can_view_all_warehouses"), QVariant(false));
  EXPECT_EQ(record->value("must_change_password"), QVariant(true));
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 0);
}

TEST_F(AuthServiceTest, WarehouseAndAllWarehousesRight) {
  const qint64 admin = add_user("boss", 1, std::nullopt);
  // Denying the right takes it out of permissions, yet role 1 still sees all warehouses: the flag
  // does not rest on that list alone.
  set_column(admin, "denied_permissions", R"(["inventory.view_all_warehouses"])");
  auto record = auth.authenticate("boss", kPassword);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->value("can_view_all_warehouses"), QVariant(true));
  EXPECT_FALSE(record->value("permissions").toStringList().contains("inventory.view_all_warehouses"));
  // Without a default warehouse the record falls back to id 1, while the name stays empty.
  EXPECT_EQ(record->value("default_warehouse_id").toLongLong(), 1);
  EXPECT_EQ(record->value("default_warehouse_name").toString(), QString());
  EXPECT_EQ(record->value("must_change_password"), QVariant(false));

  const qint64 clerk = add_user("clerk");
  set_column(clerk, "extra_permissions", R"(["inventory.view_all_warehouses"])");
  EXPECT_EQ(auth.authenticate("clerk", kPassword)->value("can_view_all_warehouses"), QVariant(true));
}

TEST_F(AuthServiceTest, FiveFailuresLockTheAccountForThirtySeconds) {
  const qint64 id = add_user("ali");
  // Four failures return an empty result and are counted; the fifth throws from the very call that
  // records it.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_FALSE(auth.authenticate("ali", "wrong-password")) << attempt;
    EXPECT_EQ(column(id, "failed_login_attempts").toInt(), attempt);
  }
  const QDateTime before = QDateTime::currentDateTime();
  try {
    auth.authenticate("ali", "wrong-password");
    FAIL() << "the fifth failure must lock the account";
  } catch (const AccountLockedError& e) {
    EXPECT_EQ(e.retry_after_seconds(), 30);
    EXPECT_EQ(e.reason(), QStringLiteral("حظر تلقائي: 5 محاولات دخول فاشلة متتالية"));
  }
  const QDateTime until = QDateTime::fromString(column(id, "banned_until").toString(), "yyyy-MM-dd HH:mm:ss");
  // The stored time has whole seconds: if the call starts at 10:00:00.900 the ban ends at
  // 10:00:30, which is 29 full seconds away. The upper bound leaves room for the clock to pass
  // into the next second during the call.
  EXPECT_GE(before.secsTo(until), 29);
  EXPECT_LE(before.secsTo(until), 31);
  EXPECT_EQ(column(id, "is_permanently_banned").toInt(), 0);
  EXPECT_EQ(column(id, "ban_reason").toString(), QStringLiteral("حظر تلقائي: 5 محاولات دخول فاشلة متتالية"));

  // While locked even the right password is refused, and nothing is counted.
  try {
    auth.authenticate("ali", kPassword);
    FAIL() << "a locked account must not sign in";
  } catch (const AccountLockedError& e) {
    EXPECT_GE(e.retry_after_seconds(), 1);
    EXPECT_LE(e.retry_after_seconds(), 30);
  }
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 5);

  // Once the lock has run out the next failure locks again at once.
  set_column(id, "banned_until", stamp(-1));
  try {
    auth.authenticate("ali", "wrong-password");
    FAIL() << "the sixth failure must lock the account again";
  } catch (const AccountLockedError& e) {
    EXPECT_EQ(e.retry_after_seconds(), 30);
    EXPECT_EQ(e.reason(), QStringLiteral("حظر تلقائي: 6 محاولات دخول فاشلة متتالية"));
  }
  set_column(id, "banned_until", stamp(-1));
  EXPECT_TRUE(auth.authenticate("ali", kPassword));
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 0);
}

TEST_F(AuthServiceTest, AccountsThatCannotSignIn) {
  const qint64 id = add_user("omar");
  EXPECT_FALSE(auth.authenticate("nobody", kPassword));
  EXPECT_FALSE(auth.authenticate("omar", kPassword + " ")) << "the password is not trimmed";
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 1);

  // A permanent ban gives an empty result like a wrong password, not AccountLockedError, which
  // carries a waiting time.
  set_column(id, "is_permanently_banned", 1);
  EXPECT_FALSE(auth.authenticate("omar", kPassword));
  set_column(id, "is_permanently_banned", 0);
  set_column(id, "is_active", 0);
  EXPECT_FALSE(auth.authenticate("omar", kPassword));
  EXPECT_FALSE(auth.authenticate("omar", "wrong"));
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 1) << "disabled and banned accounts count nothing";
  set_column(id, "is_active", 1);

  // An administrator's ban two days ahead, with its reason.
  set_column(id, "banned_until", stamp(2 * 86400));
  set_column(id, "ban_reason", QStringLiteral("إجازة"));
  try {
    auth.authenticate("omar", kPassword);
    FAIL();
  } catch (const AccountLockedError& e) {
    EXPECT_NEAR(e.retry_after_seconds(), 172800, 3);
    EXPECT_EQ(e.reason(), QStringLiteral("إجازة"));
  }
  // A ban that has ended, an empty string and text that is not a date are each treated as no ban.
  for (const QVariant& ended : {QVariant(stamp(-5)), QVariant(QString()), QVariant(QStringLiteral("soon"))}) {
    set_column(id, "banned_until", ended);
    EXPECT_TRUE(auth.authenticate("omar", kPassword)) << ended.toString().toStdString();
  }

  set_column(id, "password_hash", column(id, "password_hash").toString().toUpper());
  EXPECT_FALSE(auth.authenticate("omar", kPassword)) << "an upper-case stored hash never matches";
  // This salt makes the password check throw rather than answer no. Such an error is not a wrong
  // password, so the counter must stay as it was.
  set_column(id, "salt", QStringLiteral("xyz"));
  const int before = column(id, "failed_login_attempts").toInt();
  EXPECT_ANY_THROW(auth.authenticate("omar", kPassword));
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), before);
}

TEST(AuthHelpers, RemainingLockSeconds) {
  const QDateTime now = QDateTime::currentDateTime();
  // The result is the whole seconds rounded down, plus one: 400 ms gives 0 + 1 = 1, 29200 ms gives
  // 29 + 1 = 30, and exactly 30 s gives 31. A running ban therefore shows at least 1. A time in
  // the past, a null, empty text and an invalid date give no value.
  struct Case {
    QVariant banned_until;
    std::optional<int> expected;
  } cases[] = {
      {now.addMSecs(400).toString("yyyy-MM-dd HH:mm:ss.zzz"), 1},
      {now.addMSecs(29200).toString("yyyy-MM-dd HH:mm:ss.zzz"), 30},
      {now.addSecs(30).toString("yyyy-MM-dd HH:mm:ss.zzz"), 31},
      {now.addSecs(30).toString("yyyy-MM-ddTHH:mm:ss.zzz"), 31},
      {now.addSecs(-1).toString("yyyy-MM-dd HH:mm:ss.zzz"), std::nullopt},
      {now.addDays(1).toString("yyyy-MM-dd"), {}},  // midnight tomorrow: checked below
      {QVariant(), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("next week"), std::nullopt},
      {QStringLiteral("2024-13-01 10:00:00"), std::nullopt},
  };
  for (const Case& c : cases) {
    Record account{{"banned_until", c.banned_until}};
    const auto got = _lockout_remaining_seconds(account, now);
    // Just the date-only case has 10 characters. It is read as the start of that day, so its
    // expected value depends on the time of the run and is computed here.
    if (c.banned_until.toString().size() == 10) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, static_cast<int>(now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0))) / 1000) + 1);
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.banned_until.toString().toStdString();
  }
  // A ban decades ahead is still running: never zero or negative seconds.
  for (const QString& far : {QStringLiteral("2100-01-01 00:00:00"), QStringLiteral("9999-12-31 23:59:59")}) {
    // An int ends at 2147483647 seconds, about 68 years. Longer bans are held at that limit, since
    // a wrapped value could turn negative and look like a ban that has ended.
    const auto remaining = _lockout_remaining_seconds(Record{{"banned_until", far}}, now);
    ASSERT_TRUE(remaining) << far.toStdString();
    EXPECT_EQ(*remaining, std::numeric_limits<int>::max()) << far.toStdString();
    EXPECT_EQ(AccountLockedError(*remaining).retry_after_seconds(), std::numeric_limits<int>::max());
  }
  // The Z marks UTC. Reading the text as local time would shift the end by the zone's offset and
  // give a result far from 60.
  const Record zoned{{"banned_until", now.toUTC().addSecs(60).toString("yyyy-MM-ddTHH:mm:ssZ")}};
  ASSERT_TRUE(_lockout_remaining_seconds(zoned, now));
  EXPECT_NEAR(*_lockout_remaining_seconds(zoned, now), 60, 1);
}

// The automatic lock is told from an administrator's ban by what the
// sign-in stores: its own reason with the failure count the account still
// holds, and no more than the lock's 30 seconds to run.
TEST(AuthHelpers, TheAutomaticLockIsToldFromAnAdministratorsBan) {
  const QDateTime now = QDateTime::currentDateTime();
  // Cutting to whole seconds means at(30) is at most 30 seconds after now, so it stays within the
  // lock's length.
  const auto at = [&](int seconds) { return now.addSecs(seconds).toString("yyyy-MM-dd HH:mm:ss"); };
  // The reason must equal the automatic wording for a count from 5 up to the failures stored. With
  // 6 stored, the reason for 5 still passes, because two devices may write out of order; with 5
  // stored, the reason for 6 does not. A permanent ban or one that has run out is refused whatever
  // its wording.
  const struct {
    const char* name;
    Record account;
    bool automatic;
  } cases[] = {
      {"the fifth failure",
       {{"banned_until", at(30)}, {"failed_login_attempts", 5}, {"ban_reason", automatic_lock_reason(5)}}, true},
      {"a later failure",
       {{"banned_until", at(12)}, {"failed_login_attempts", 8}, {"ban_reason", automatic_lock_reason(8)}}, true},
      {"an administrator's reason",
       {{"banned_until", at(30)}, {"failed_login_attempts", 5}, {"ban_reason", "مخالفة"}}, false},
      {"no reason", {{"banned_until", at(30)}, {"failed_login_attempts", 5}}, false},
      {"worded like the lock but longer",
       {{"banned_until", at(3600)}, {"failed_login_attempts", 5}, {"ban_reason", automatic_lock_reason(5)}}, false},
      {"two devices' locks stored out of order",
       {{"banned_until", at(30)}, {"failed_login_attempts", 6}, {"ban_reason", automatic_lock_reason(5)}}, true},
      {"worded like the lock for more failures than counted",
       {{"banned_until", at(30)}, {"failed_login_attempts", 5}, {"ban_reason", automatic_lock_reason(6)}}, false},
      {"worded like the lock with more around it",
       {{"banned_until", at(30)}, {"failed_login_attempts", 5}, {"ban_reason", automatic_lock_reason(5) + " !"}},
       false},
      {"worded like the lock below the limit",
       {{"banned_until", at(30)}, {"failed_login_attempts", 4}, {"ban_reason", automatic_lock_reason(4)}}, false},
      {"for good",
       {{"banned_until", at(30)},
        {"failed_login_attempts", 5},
        {"ban_reason", automatic_lock_reason(5)},
        {"is_permanently_banned", 1}},
       false},
      {"run out",
       {{"banned_until", at(-1)}, {"failed_login_attempts", 5}, {"ban_reason", automatic_lock_reason(5)}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_automatic_lock(c.account, now), c.automatic) << c.name;
}

TEST(AuthHelpers, PermissionListsAndLockedError) {
  EXPECT_EQ(_parse_permissions(QStringList{"b", "a"}), (QStringList{"b", "a"}));
  EXPECT_EQ(_parse_permissions(QStringLiteral(R"(["x", "y"])")), (QStringList{"x", "y"}));
  // Input that is not a JSON array grants nothing: an object, a comma-separated line and a lone
  // JSON string give an empty list instead of an error.
  for (const QVariant& empty : {QVariant(), QVariant(QString()), QVariant("null"), QVariant(R"({"a": 1})"),
                                QVariant("pos.access, sales.view"), QVariant("\"pos.access\"")}) {
    EXPECT_TRUE(_parse_permissions(empty).isEmpty()) << empty.toString().toStdString();
  }

  // A negative wait is held at 0, and a fraction is cut rather than rounded: 12.9 shows as 12
  // below.
  const AccountLockedError negative(-5);
  EXPECT_EQ(negative.retry_after_seconds(), 0);
  EXPECT_EQ(negative.reason(), QString());
  EXPECT_EQ(negative.message(), QStringLiteral("Account locked for 0s: "));
  EXPECT_EQ(AccountLockedError(12.9).message(), QStringLiteral("Account locked for 12s: "));
  EXPECT_EQ(AccountLockedError(30, "r").message(), QStringLiteral("Account locked for 30s: r"));
  // Not a validation error: screens catch it by its own type.
  EXPECT_EQ(dynamic_cast<const UserError*>(static_cast<const TarnuException*>(&negative)), nullptr);
}

}  // namespace
}  // namespace tarnu
