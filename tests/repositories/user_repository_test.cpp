/*
 * Checks the user repository against a prepared database: name lookup, deletion, permission
 * fallback, bans, the failed-login counter and password changes. Tests create accounts through the
 * repository, push columns into unusual states with plain SQL, and read back both the returned
 * records and the raw columns. Deleting keeps the row and just renames and flags it, so a lookup
 * by id still works while the name becomes free.
 */
#include <QDateTime>

#include "accounting_pos/repositories/user_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class UserRepositoryTest : public testing::PreparedDbTest {
 protected:
  // The id is found by looking the name up again, so the name must belong to an account that is
  // not deleted. Hash and salt are plain words, as nothing here verifies a password.
  qint64 add_user(const QString& username, qint64 role_id = 2, std::optional<qint64> warehouse = 1,
                  bool active = true) {
    repo.create_user(username, username.toUpper(), QStringLiteral("hash"), QStringLiteral("salt"), role_id, warehouse,
                     active);
    return repo.find_by_username(username)->value("id").toLongLong();
  }
  // Table and column names cannot be bound as SQL parameters, so they are put into the text with
  // arg(), while ids and values are bound.
  QVariant column(qint64 id, const QString& name) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(name), {id}).scalar();
    });
  }
  void set_column(const QString& table, qint64 id, const QString& name, const QVariant& value) {
    db_session([&](Connection& c) {
      c.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(table, name), {value, id});
    });
  }
  // Local time cut to whole seconds, in the text form that ban_user is given here.
  static QString stamp(qint64 seconds_from_now) {
    return QDateTime::currentDateTime().addSecs(seconds_from_now).toString("yyyy-MM-dd HH:mm:ss");
  }

  UserRepository repo;
};

TEST_F(UserRepositoryTest, LookUpIsExactAndDeletedAccountsFreeTheirName) {
  const qint64 id = add_user("ali");
  EXPECT_TRUE(repo.find_by_username("ali"));
  EXPECT_FALSE(repo.find_by_username("Ali"));
  EXPECT_FALSE(repo.find_by_username(" ali"));

  const Record found = *repo.find_by_username("ali");
  EXPECT_EQ(found.value("role_name").toString(), QStringLiteral("موظف فرع"));
  EXPECT_EQ(found.value("default_warehouse_name").toString(), QStringLiteral("المستودع الرئيسي"));
  EXPECT_TRUE(found.contains("password_hash"));
  EXPECT_TRUE(found.contains("salt"));

  repo.delete_user(id);
  EXPECT_FALSE(repo.find_by_username("ali"));
  auto status = repo.get_user(id);
  ASSERT_TRUE(status);
  // The id keeps the new name unique: account 7 would become ali_deleted_7.
  EXPECT_EQ(status->value("username").toString(), QStringLiteral("ali_deleted_%1").arg(id));
  EXPECT_EQ(status->value("full_name").toString(), QStringLiteral("ALI (محذوف)"));
  EXPECT_EQ(status->value("is_deleted").toInt(), 1);
  EXPECT_EQ(status->value("is_active").toInt(), 0);
  EXPECT_EQ(column(id, "sync_status").toString(), QStringLiteral("pending"));

  // The old name is free again, and a second deletion appends once more.
  const qint64 again = add_user("ali");
  EXPECT_NE(again, id);
  repo.delete_user(id);
  EXPECT_EQ(repo.get_user(id)->value("username").toString(), QStringLiteral("ali_deleted_%1_deleted_%1").arg(id));
  EXPECT_FALSE(repo.get_user(999999));
}

TEST_F(UserRepositoryTest, BasePermissionListFallsBackToTheRole) {
  const qint64 id = add_user("sara");
  // A user's own list counts as absent when it is null, blank, or exactly "[]" or "null", and the
  // role's list is used. The match with "[]" is on untrimmed text, so " []" is kept as an own,
  // empty list. With neither list set the result is "[]".
  struct Case {
    QVariant own;
    QVariant role;
    QString expected;
  } cases[] = {
      {QVariant(), "[\"pos.access\"]", "[\"pos.access\"]"},
      {"", "[\"pos.access\"]", "[\"pos.access\"]"},
      {"   ", "[\"pos.access\"]", "[\"pos.access\"]"},
      {"[]", "[\"pos.access\"]", "[\"pos.access\"]"},
      {"null", "[\"pos.access\"]", "[\"pos.access\"]"},
      {" []", "[\"pos.access\"]", " []"},
      {"[\"sales.view\"]", "[\"pos.access\"]", "[\"sales.view\"]"},
      {QVariant(), "", "[]"},
  };
  for (const Case& c : cases) {
    set_column("users", id, "permissions", c.own);
    set_column("roles", 2, "permissions", c.role);
    const Record found = *repo.find_by_username("sara");
    EXPECT_EQ(found.value("permissions").toString(), c.expected) << c.own.toString().toStdString();
    // user_permissions keeps the raw own value, so a caller can tell a user's own list from one
    // taken from the role.
    EXPECT_EQ(found.value("user_permissions"), c.own.isNull() ? QVariant() : c.own);
  }
}

TEST_F(UserRepositoryTest, ActiveAdministratorCountHonoursBansAndFlags) {
  const qint64 a = add_user("a1", 1);
  const qint64 b = add_user("a2", 1);
  add_user("clerk", 2);
  EXPECT_EQ(repo.count_active_admins(), 2);
  // The argument leaves one account out, which answers whether another active administrator would
  // remain without it.
  EXPECT_EQ(repo.count_active_admins(a), 1);

  repo.ban_user(b, stamp(-60), false, "old");
  EXPECT_EQ(repo.count_active_admins(), 2) << "an expired ban still counts";
  repo.ban_user(b, stamp(60), false, "running");
  EXPECT_EQ(repo.count_active_admins(), 1);
  EXPECT_EQ(repo.count_active_admins(a), 0);
  repo.ban_user(b, std::nullopt, true);
  EXPECT_EQ(repo.count_active_admins(), 1);
  repo.unban_user(b);
  EXPECT_EQ(repo.count_active_admins(), 2);

  // Clearing the active flag takes b out of the count, and the deletion below does the same for a.
  repo.update_user(b, "a2", "A2", 1, 1, false);
  EXPECT_EQ(repo.count_active_admins(), 1);
  repo.delete_user(a);
  EXPECT_EQ(repo.count_active_admins(), 0);
}

TEST_F(UserRepositoryTest, BansCountersAndPasswords) {
  const qint64 id = add_user("omar");
  repo.ban_user(id, stamp(120), false, "  too many  ");
  EXPECT_EQ(column(id, "ban_reason").toString(), QStringLiteral("too many"));
  EXPECT_EQ(column(id, "is_permanently_banned").toInt(), 0);
  // A permanent ban clears the end time left by the 120-second one, and a reason of blanks is
  // stored as null.
  repo.ban_user(id, std::nullopt, true, "   ");
  EXPECT_TRUE(column(id, "ban_reason").isNull());
  EXPECT_TRUE(column(id, "banned_until").isNull());
  EXPECT_EQ(column(id, "is_permanently_banned").toInt(), 1);

  EXPECT_EQ(repo.record_failed_login(id), 1);
  EXPECT_EQ(repo.record_failed_login(id), 2);
  EXPECT_EQ(repo.record_failed_login(id), 3);
  // An id that matches no row gives 0, which differs from the 1 returned for a first failure.
  EXPECT_EQ(repo.record_failed_login(424242), 0);
  repo.unban_user(id);
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 3) << "lifting a ban keeps the counter";
  repo.reset_failed_login(id);
  EXPECT_EQ(column(id, "failed_login_attempts").toInt(), 0);

  set_column("users", id, "must_change_password", 1);
  // Storing a new password also clears must_change_password, which is set to 1 just above so that
  // the change shows.
  repo.update_password(id, "h2", "s2");
  EXPECT_EQ(column(id, "password_hash").toString(), QStringLiteral("h2"));
  EXPECT_EQ(column(id, "must_change_password").toInt(), 0);
}

TEST_F(UserRepositoryTest, PermissionListsAreStoredAsSpacedJsonWithTextUnescaped) {
  EXPECT_EQ(permissions_to_json({}), QStringLiteral("[]"));
  // Order and duplicates are kept, items are separated by a comma and a space, Arabic stays as
  // written, and quotes and backslashes are escaped.
  EXPECT_EQ(permissions_to_json({"pos.access", "pos.access", "تقارير", "a\"b\\c"}),
            QStringLiteral("[\"pos.access\", \"pos.access\", \"تقارير\", \"a\\\"b\\\\c\"]"));

  repo.update_role_permissions(2, {});
  EXPECT_EQ(repo.list_roles().at(1).value("permissions").toString(), QStringLiteral("[]"));

  const qint64 id = add_user("mona");
  repo.update_user_permissions(id, {"reports.view"}, {"pos.access", "عربي"});
  const Record row = repo.list_users().last();
  EXPECT_EQ(row.value("extra_permissions").toString(), QStringLiteral("[\"reports.view\"]"));
  EXPECT_EQ(row.value("denied_permissions").toString(), QStringLiteral("[\"pos.access\", \"عربي\"]"));
  EXPECT_EQ(column(id, "sync_status").toString(), QStringLiteral("pending"));
}

TEST_F(UserRepositoryTest, CreateWithoutWarehouseAndUpdateWithPasswordInOneStep) {
  const qint64 id = add_user("nowh", 2, std::nullopt);
  EXPECT_TRUE(column(id, "default_warehouse_id").isNull());
  EXPECT_EQ(column(id, "sync_status").toString(), QStringLiteral("local"));
  // A user without a warehouse must still be listed, with a null warehouse name. Unlike
  // find_by_username, the list leaves out the password hash.
  const Record listed = repo.list_users().last();
  EXPECT_TRUE(listed.value("default_warehouse_name").isNull());
  EXPECT_FALSE(listed.contains("password_hash"));
  EXPECT_EQ(listed.value("is_permanently_banned").toInt(), 0);

  set_column("users", id, "must_change_password", 1);
  // Name, role and password go in one call, so a failure cannot leave them half changed. Passing a
  // PasswordHash also clears the flag set above.
  repo.update_user(id, "renamed", "Renamed", 1, 1, true, PasswordHash{"newhash", "newsalt"});
  auto status = repo.get_user(id);
  EXPECT_EQ(status->value("username").toString(), QStringLiteral("renamed"));
  EXPECT_EQ(status->value("role_id").toInt(), 1);
  EXPECT_EQ(status->value("must_change_password").toInt(), 0);
  EXPECT_EQ(column(id, "password_hash").toString(), QStringLiteral("newhash"));

  // A taken name fails and changes nothing, the password included.
  add_user("taken");
  EXPECT_THROW(repo.update_user(id, "taken", "X", 1, 1, true, PasswordHash{"other", "other"}), IntegrityError);
  EXPECT_EQ(column(id, "password_hash").toString(), QStringLiteral("newhash"));
  EXPECT_EQ(repo.get_user(id)->value("username").toString(), QStringLiteral("renamed"));

  repo.update_user_warehouse(id, std::nullopt);
  EXPECT_TRUE(column(id, "default_warehouse_id").isNull());
  // Warehouse 1 exists, so the unknown role 99 is what breaks the reference.
  EXPECT_THROW(repo.create_user("x", "X", "h", "s", 99, 1, true), IntegrityError);
}

}  // namespace
}  // namespace tarnu
