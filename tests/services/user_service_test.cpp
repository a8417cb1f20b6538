/*
 * Exercises the account rules of UserService on a prepared database: which input is refused, with
 * which exact message, and what ends up in the users and roles tables. Tests mostly insert their
 * accounts through the repository, then make the call under test through the service with an
 * acting user's id, and read the rows back by repository or plain SQL. The service and the tests
 * share one repository. Creation order matters, because the first account gets id 1 and is
 * protected by that id, while role 1 marks administrators.
 */
#include "accounting_pos/services/user_service.h"

#include <QDateTime>
#include <functional>

#include "accounting_pos/permissions.h"
#include "accounting_pos/services/auth_service.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"

namespace tarnu {
namespace {

// Ten characters with letters and digits and not on the weak list, so a refusal in a test that
// uses it comes from some other rule.
const QString kGood = QStringLiteral("Strong2024");

// Gives the tests two ways in: the repository, to arrange accounts without any rule applied, and
// the service, whose rules are being tested.
class UserServiceTest : public testing::PreparedDbTest {
 protected:
  // Accounts made straight through the data access: cheap, no hashing.
  qint64 add_user(const QString& username, qint64 role_id = 2, bool active = true) {
    // The service wants an existing actor for its writes, so the first account can only come from
    // here. The username doubles as full name, and the hash and salt are bare letters: a test that
    // signs in must first set a password through the service, as those for mona and ola do.
    users->create_user(username, username, QStringLiteral("h"), QStringLiteral("s"), role_id, 1, active);
    return users->find_by_username(username)->value("id").toLongLong();
  }
  // Reads one stored value directly, with no filter on deletion, so it also works for a
  // soft-deleted user. The column name is pasted into the statement because a placeholder can bind
  // values but not identifiers; callers pass fixed names, and the id is bound.
  QVariant column(qint64 id, const QString& name) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(name), {id}).scalar();
    });
  }
  static QString sql_text(const QString& sql, qint64 id) { return testing::sql_value(sql, {id}).toString(); }
  // Turns a refusal into its message, and success into a marker text, so both can be compared with
  // one EXPECT_EQ. Only UserError is caught: another exception, such as the IntegrityError of a
  // duplicate name, passes through and fails the test.
  template <class F>
  QString error_of(F&& call) {
    try {
      call();
    } catch (const UserError& e) {
      return e.message();
    }
    return QStringLiteral("<no error>");
  }

  // Must stay declared before service: members are initialised in declaration order, and service
  // is built from this pointer.
  std::shared_ptr<UserRepository> users = std::make_shared<UserRepository>();
  UserService service{users};
};

// The limit is 8 code points: "abcdef12" has 8 and passes, "abcde12" has 7 and fails. Spaces count
// and are not trimmed, so " abcdef1 " passes with 9 although only 7 remain without them.
// "password" and "12345678" would also break the letters-and-digits rule, so their message shows
// that the weak list is consulted first.
TEST_F(UserServiceTest, PasswordPolicy) {
  const QString length = QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف");
  const QString weak = QStringLiteral("كلمة المرور ضعيفة أو افتراضية");
  const QString mix = QStringLiteral("كلمة المرور يجب أن تحتوي على حروف وأرقام");
  struct Case {
    QString password;
    QString error;  // empty: accepted
  } cases[] = {
      {"abcdef12", {}},
      {"abcde12", length},
      {QString(), length},
      {"كلمةسر١٢", {}},           // Arabic letters and Arabic-Indic digits
      {"كلمة سر", length},
      {"كلمات سر طويلة", mix},     // letters and spaces only
      {"1234-5678!", mix},         // digits and symbols only
      {"password²x", {}},          // a superscript digit counts
      {"😀😀😀😀😀😀😀a", mix},      // 8 code points, no digit
      {"😀😀😀a1", length},         // 5 code points although 8 UTF-16 units
      {"Password123", weak},
      {"admin123", weak},
      {"password", weak},          // weak list before the letters-and-digits rule
      {"12345678", weak},
      {"PASSWORD123", {}},         // another letter case is not on the list
      {" abcdef1 ", {}},
  };
  for (const Case& c : cases) {
    // Calls the check itself, so no account or actor is needed here.
    EXPECT_EQ(error_of([&] { service._validate_password(c.password); }),
              c.error.isEmpty() ? QStringLiteral("<no error>") : c.error)
        << c.password.toStdString();
  }
}

// The actor is an administrator, so the refusals here come from the input and not from missing
// rights.
TEST_F(UserServiceTest, CreateHashesTrimsAndChecks) {
  const qint64 boss = add_user("boss", 1);
  EXPECT_EQ(error_of([&] { service.create_user("  ", "Name", kGood, 2, 1, true, boss); }),
            QStringLiteral("اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"));
  // An empty password is reported as a missing field. The length message is for one that was given
  // but is too short, such as "short1" with 6 characters.
  EXPECT_EQ(error_of([&] { service.create_user("x", "Name", "", 2, 1, true, boss); }),
            QStringLiteral("اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"));
  EXPECT_EQ(error_of([&] { service.create_user("x", "Name", "short1", 2, 1, true, boss); }),
            QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف"));

  // Username and full name are stored trimmed, but the password is taken as typed: " Strong2024"
  // with its space has 11 characters and is the only form that signs in below. No warehouse is
  // stored as NULL.
  service.create_user("  sami ", " Sami Ali ", " " + kGood, 2, std::nullopt, false, boss);
  const auto found = users->find_by_username("sami");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value("full_name").toString(), QStringLiteral("Sami Ali"));
  EXPECT_TRUE(found->value("default_warehouse_id").isNull());
  EXPECT_EQ(found->value("is_active").toInt(), 0);
  EXPECT_EQ(found->value("password_hash").toString().size(), 64);
  EXPECT_NE(found->value("password_hash").toString(), " " + kGood);

  // The account was created inactive. Activating it by SQL leaves the password as the only
  // difference between the two sign-ins that follow.
  db_session([](Connection& c) { c.execute(QStringLiteral("UPDATE users SET is_active = 1 WHERE username = 'sami'")); });
  AuthService auth(users);
  EXPECT_FALSE(auth.authenticate("sami", kGood)) << "the password keeps its leading space";
  EXPECT_TRUE(auth.authenticate("sami", " " + kGood));
  // On creation a duplicate name surfaces as the database's IntegrityError, so error_of cannot be
  // used. update_user reports the same clash as a UserError with its own message.
  EXPECT_THROW(service.create_user("sami", "Other", kGood, 2, 1, true, boss), IntegrityError);
}

TEST_F(UserServiceTest, TheNameAdminIsReservedForTheFirstAdministrator) {
  const QString reserved =
      QStringLiteral("اسم المستخدم admin محجوز لمدير النظام الرئيسي ولا يمكن إعطاؤه لمستخدم آخر");
  const qint64 first = add_user("owner", 1);
  // The exemption tested at the end belongs to id 1, so the test stops here if the first account
  // got another id.
  ASSERT_EQ(first, 1);
  // The comparison ignores surrounding spaces and letter case, so " Admin " is refused just like
  // "admin".
  for (const char* name : {"admin", " Admin ", "ADMIN"}) {
    EXPECT_EQ(error_of([&] { service.create_user(name, "X", kGood, 2, 1, true, first); }), reserved) << name;
  }
  const qint64 other = add_user("clerk");
  EXPECT_EQ(error_of([&] { service.update_user(other, " AdMin", "Clerk", std::nullopt, 2, 1, true, first); }),
            reserved);
  EXPECT_EQ(column(other, "username").toString(), QStringLiteral("clerk"));
  // Similar names are free; user 1 may take the name.
  service.create_user("administrator", "X", kGood, 2, 1, true, first);
  // The actor is the same as in the refused calls; what differs is the target, user 1.
  service.update_user(first, "admin", "Owner", std::nullopt, 1, 1, true, first);
  EXPECT_EQ(column(first, "username").toString(), QStringLiteral("admin"));
}

TEST_F(UserServiceTest, UpdateChecksEverythingBeforeItWrites) {
  const qint64 boss = add_user("boss", 1);
  const qint64 id = add_user("mona");
  add_user("taken");
  // Sets the flag by hand so that the test can later tell a blank password, which leaves it at 1,
  // from a new one, which clears it to 0.
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET must_change_password = 1 WHERE id = ?"), {id});
  });

  // A refused password leaves every other field as it was.
  EXPECT_EQ(error_of([&] {
              service.update_user(id, "mona2", "Mona Two", QStringLiteral("password"), 1, 1, false, boss);
            }),
            QStringLiteral("كلمة المرور ضعيفة أو افتراضية"));
  // The refused call also asked for a new name, role 1 and an inactive account. Finding mona, role
  // 2 and active shows that the password is checked before any of these is written.
  auto status = users->get_user(id);
  EXPECT_EQ(status->value("username").toString(), QStringLiteral("mona"));
  EXPECT_EQ(status->value("role_id").toInt(), 2);
  EXPECT_EQ(status->value("is_active").toInt(), 1);

  EXPECT_EQ(error_of([&] { service.update_user(id, "taken", "Mona", std::nullopt, 2, 1, true, boss); }),
            QStringLiteral("اسم المستخدم مستخدم بالفعل من قبل مستخدم آخر"));
  EXPECT_EQ(error_of([&] { service.update_user(id, " ", "Mona", std::nullopt, 2, 1, true, boss); }),
            QStringLiteral("اسم المستخدم والاسم الكامل مطلوبان"));
  EXPECT_EQ(error_of([&] { service.update_user(9999, "x", "y", std::nullopt, 2, 1, true, boss); }),
            QStringLiteral("المستخدم غير موجود"));

  // Keeping one's own name works; a blank password changes nothing of it.
  const QString hash = column(id, "password_hash").toString();
  // No value, an empty text and spaces alone all mean "keep the password". The warehouse works the
  // other way: add_user stored 1, and passing no value clears it to NULL.
  for (const std::optional<QString>& blank : {std::optional<QString>(), std::optional<QString>(""),
                                              std::optional<QString>("   ")}) {
    service.update_user(id, " mona ", " Mona M ", blank, 2, std::nullopt, true, boss);
  }
  EXPECT_EQ(column(id, "password_hash").toString(), hash);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 1);
  EXPECT_EQ(column(id, "full_name").toString(), QStringLiteral("Mona M"));
  EXPECT_TRUE(column(id, "default_warehouse_id").isNull());

  // A real password replaces the hash and lifts the duty to change it, even though someone other
  // than the user set it.
  service.update_user(id, "mona", "Mona", kGood, 2, 1, true, boss);
  EXPECT_NE(column(id, "password_hash").toString(), hash);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 0);
  EXPECT_TRUE(AuthService(users).authenticate("mona", kGood));

  // A soft-deleted user still counts as existing here.
  users->delete_user(id);
  // ban_user and unban_user differ here: they answer that a deleted user does not exist.
  service.update_user(id, "gone", "Gone", std::nullopt, 2, 1, true, boss);
  EXPECT_EQ(column(id, "username").toString(), QStringLiteral("gone"));
}

// The steps build on each other, since the rule about the last active administrator depends on who
// is active, banned or deleted at that moment. Moving or dropping a step changes the count that
// later steps rely on.
TEST_F(UserServiceTest, AdministratorProtections) {
  const qint64 first = add_user("owner", 1);
  const qint64 second = add_user("deputy", 1);
  const qint64 clerk = add_user("clerk");
  const QString first_admin = QStringLiteral("لا يمكن حظر أو حذف المستخدم الرئيسي admin");
  const QString self = QStringLiteral("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول");
  const QString last_delete = QStringLiteral("لا يمكن حذف آخر مدير نشط في النظام");
  const QString last_ban = QStringLiteral("لا يمكن حظر آخر مدير نشط في النظام");
  const QString last_change = QStringLiteral("لا يمكن إلغاء تنشيط أو تغيير دور آخر مدير نشط في النظام");

  // This account is called "owner", so the refusal comes from its being the first user and not
  // from its name.
  EXPECT_EQ(error_of([&] { service.delete_user(first, second); }), first_admin);
  EXPECT_EQ(error_of([&] { service.ban_user(first, std::nullopt, true, {}, second); }), first_admin);
  EXPECT_EQ(error_of([&] { service.delete_user(clerk, clerk); }), self);
  EXPECT_EQ(error_of([&] { service.ban_user(clerk, "2099-01-01 00:00:00", false, {}, clerk); }), self);
  // A ban that is not permanent needs an end date.
  EXPECT_EQ(error_of([&] { service.ban_user(clerk, std::nullopt, false, {}, second); }),
            QStringLiteral("تاريخ نهاية الحظر المؤقت مطلوب"));

  // With two active administrators one may go, then the other may not. The
  // actor is an administrator whom wrong passwords have locked out for now:
  // he still acts, but does not count as active (an inactive or banned
  // administrator keeps the role, but acts no more).
  const qint64 locked = add_user("locked", 1);
  // The lock as the sign-in stores it at the fifth wrong password.
  for (int attempt = 0; attempt < MAX_LOGIN_ATTEMPTS; ++attempt) users->record_failed_login(locked);
  // The counter alone is not the whole lock; this call adds its end and the automatic reason. The
  // end lies LOCKOUT_SECONDS ahead, so the steps that use this actor must run within that time.
  users->ban_user(locked,
                  QDateTime::currentDateTime().addSecs(LOCKOUT_SECONDS).toString("yyyy-MM-dd HH:mm:ss"), false,
                  automatic_lock_reason(MAX_LOGIN_ATTEMPTS));
  // Active administrators go from two, owner and deputy, to one. It also shows that the first
  // user's protection covers banning and deletion but not deactivation by an edit. Banning deputy,
  // changing his role or deactivating him would now leave none, so the next three calls are
  // refused.
  service.update_user(first, "owner", "owner", std::nullopt, 1, 1, false, second);
  EXPECT_EQ(error_of([&] { service.ban_user(second, "2099-01-01 00:00:00", false, {}, locked); }), last_ban);
  EXPECT_EQ(error_of([&] { service.update_user(second, "deputy", "d", std::nullopt, 2, 1, true, locked); }),
            last_change);
  EXPECT_EQ(error_of([&] { service.update_user(second, "deputy", "d", std::nullopt, 1, 1, false, locked); }),
            last_change);
  // Role and active state stay as they are, so the count does not fall and the last administrator
  // can still be edited.
  service.update_user(second, "deputy", "Deputy", std::nullopt, 1, 1, true,
                      locked);  // stays an active administrator
  service.update_user(first, "owner", "owner", std::nullopt, 2, 1, false,
                      second);  // an inactive one may change
  // Third raises the count to two, so deputy may be banned, which leaves third as the only active
  // one. Deleting third is then refused until deputy is unbanned.
  const qint64 third = add_user("third", 1);
  service.ban_user(second, "2099-01-01 00:00:00", false, "  holiday ", third);
  EXPECT_EQ(column(second, "ban_reason").toString(), QStringLiteral("holiday"));
  EXPECT_EQ(error_of([&] { service.delete_user(third, locked); }), last_delete)
      << "a banned administrator is not active";
  // Back to two active administrators, so one of them can now be deleted.
  service.unban_user(second, third);
  service.delete_user(third, second);
  EXPECT_EQ(error_of([&] { service.unban_user(third, second); }), QStringLiteral("المستخدم غير موجود"));
  EXPECT_EQ(error_of([&] { service.ban_user(third, std::nullopt, true, {}, second); }),
            QStringLiteral("المستخدم غير موجود"));
  EXPECT_EQ(error_of([&] { service.delete_user(4242, second); }), QStringLiteral("المستخدم غير موجود"));

  // A permanent ban stores no end; a temporary one replaces it.
  service.ban_user(clerk, "2099-01-01 00:00:00", true, "   ", second);
  // The end date passed along with a permanent ban is dropped, and a reason of spaces alone
  // becomes NULL.
  EXPECT_TRUE(column(clerk, "banned_until").isNull());
  EXPECT_TRUE(column(clerk, "ban_reason").isNull());
  service.ban_user(clerk, "2099-01-01 00:00:00", false, {}, second);
  EXPECT_EQ(column(clerk, "is_permanently_banned").toInt(), 0);
  EXPECT_EQ(column(clerk, "banned_until").toString(), QStringLiteral("2099-01-01 00:00:00"));

  // A user still named "admin" (older data) is protected by name.
  db_session([&](Connection& c) { c.execute(QStringLiteral("UPDATE users SET username = 'admin' WHERE id = ?"), {clerk}); });
  // The clerk is neither the first user nor an administrator, so only the name can cause this
  // refusal. It had to be set by SQL because the service gives the name to user 1 alone.
  EXPECT_EQ(error_of([&] { service.delete_user(clerk, second); }), first_admin);
}

// Role lists and user lists are cleaned differently: both lose names outside the catalogue, but a
// role list keeps its duplicates and order while user lists are also made unique.
TEST_F(UserServiceTest, PermissionListsAreCleanedAgainstTheCatalogue) {
  const qint64 boss = add_user("boss", 1);
  service.update_role_permissions(2, {"pos.access", "pos.access", "made.up", "reports.view"}, boss);
  // Role 2 is expected second in the list. The stored JSON is compared as text, so the space after
  // each comma counts.
  EXPECT_EQ(users->list_roles().at(1).value("permissions").toString(),
            QStringLiteral("[\"pos.access\", \"pos.access\", \"reports.view\"]"));

  const qint64 id = add_user("clerk");
  service.update_user_permissions(id, {"sales.view", "made.up", "sales.view", "reports.view"},
                                  {"sales.view", "POS.ACCESS"}, boss);
  // A right that is both granted and denied stays only in the denied list: of the four extras,
  // "made.up" is unknown and both "sales.view" entries are denied, which leaves "reports.view".
  // "POS.ACCESS" is dropped because names match by exact letter case.
  EXPECT_EQ(column(id, "extra_permissions").toString(), QStringLiteral("[\"reports.view\"]"));
  EXPECT_EQ(column(id, "denied_permissions").toString(), QStringLiteral("[\"sales.view\"]"));
  EXPECT_EQ(error_of([&] { service.update_user_permissions(0, {}, {}, boss); }),
            QStringLiteral("معرف المستخدم مطلوب"));
  // This message differs from the previous one by a single diacritic, so the two texts cannot
  // share a constant.
  EXPECT_EQ(error_of([&] { service.update_user_warehouse(0, 1, boss); }),
            QStringLiteral("معرّف المستخدم مطلوب"));
  EXPECT_EQ(_unique_allowed_permissions({"b.x", "pos.access", "pos.access"}), QStringList{"pos.access"});
}

TEST_F(UserServiceTest, ChangePassword) {
  const qint64 id = add_user("ola");
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET must_change_password = 1 WHERE id = ?"), {id});
  });
  // Both texts are too short and also differ. The mismatch message shows that the two entries are
  // compared before the policy is applied.
  EXPECT_EQ(error_of([&] { service.change_password(id, "short", "other", id); }),
            QStringLiteral("كلمتا المرور غير متطابقتين"));
  EXPECT_EQ(error_of([&] { service.change_password(id, "short", "short", id); }),
            QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف"));
  // One's own password needs no right.
  service.change_password(id, kGood, kGood, id);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 0);
  EXPECT_TRUE(AuthService(users).authenticate("ola", kGood));
}

// Every write names its actor and is checked on the stored accounts. A user
// manager who lacks backup.manage reaches neither a holder of it nor an
// administrator; a user without the users rights reaches nobody; an unknown
// or deleted actor is refused; each refusal leaves the tables as they were.
// An administrator may do every one of these writes.
TEST_F(UserServiceTest, EveryWriteChecksItsActor) {
  const qint64 boss = add_user("boss", 1);
  // Role ids are fixed here because add_user refers to them by number. The manager has the users
  // rights but not backup.manage, and the keeper the reverse, so neither role contains the other.
  db_session([](Connection& c) {
    c.execute(QStringLiteral(
        "INSERT INTO roles (id, name, permissions) VALUES "
        "(3, 'manager', '[\"users.manage\", \"users.delete\", \"users.security\", \"pos.access\"]'), "
        "(4, 'keeper', '[\"backup.manage\", \"pos.access\"]'), "
        "(5, 'seller', '[\"pos.access\"]')"));
  });
  const qint64 manager = add_user("manager", 3);
  const qint64 keeper = add_user("keeper", 4);
  const qint64 deputy = add_user("deputy", 1);
  const qint64 seller = add_user("seller", 5);
  const qint64 clerk = add_user("clerk", 5);
  const qint64 gone = add_user("gone", 3);
  // This account has the manager's role, so its refusals below come from the deletion and not from
  // a lack of rights.
  users->delete_user(gone);

  const QString lacks_backup =
      QStringLiteral("لا يمكنك تنفيذ هذا الإجراء على مستخدم يملك صلاحيات لا تملكها: النسخ الاحتياطي");
  const QString grant_backup = QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: النسخ الاحتياطي");
  const QString admin_only =
      QStringLiteral("لا يقوم بهذا الإجراء على مدير النظام أو على دور المدير إلا مدير النظام");
  const QString unknown = QStringLiteral("المستخدم المنفذ غير موجود");
  const QString no_right = QStringLiteral("ليست لديك صلاحية هذا الإجراء: ");
  const QString manage = no_right + permission_label("users.manage");
  // Deletion is open to holders of either right, so the refusal names both.
  const QString remove =
      no_right + permission_label("users.delete") + QStringLiteral(" أو ") + permission_label("users.manage");
  const QString security = no_right + permission_label("users.security");

  const auto role_of = [&](qint64 id) { return column(id, "role_id").toLongLong(); };
  int made = 0;
  // Acts changes an existing account; Grants hands out the rights of the target's role. A manager
  // who lacks one of those rights gets a different message for each.
  enum Kind { Acts, Grants };
  // Gives the writes one signature, target and actor, so that the loops below can combine each of
  // them with each pair of users.
  struct Write {
    const char* name;
    Kind kind;
    QString without_right;  // the refusal of a user lacking the users rights
    std::function<void(qint64 target, qint64 actor)> call;
  };
  const QList<Write> writes{
      {"create", Grants, manage,
       [&](qint64 target, qint64 actor) {
         // The counter also rises when the call is refused, so no name repeats: made1 to made6 go
         // to the refusals and made7 to made9 are stored.
         service.create_user(QStringLiteral("made%1").arg(++made), "Made", kGood, role_of(target), 1, true,
                             actor);
       }},
      {"role rights", Grants, manage,
       [&](qint64 target, qint64 actor) {
         // Writes the role's own list back, so a successful call does not change what the role
         // allows in the steps that follow.
         const QString stored = sql_text("SELECT permissions FROM roles WHERE id = ?", role_of(target));
         service.update_role_permissions(role_of(target), _parse_permissions(stored), actor);
       }},
      {"edit", Acts, manage,
       [&](qint64 target, qint64 actor) {
         // Keeps the username but changes the full name and password, so an edit that slipped
         // through would show in the table comparison.
         service.update_user(target, column(target, "username").toString(), "Edited",
                             QStringLiteral("Taken2024x"), role_of(target), 1, true, actor);
       }},
      {"password", Acts, manage,
       [&](qint64 target, qint64 actor) {
         service.change_password(target, "Taken2024y", "Taken2024y", actor);
       }},
      {"warehouse", Acts, manage,
       [&](qint64 target, qint64 actor) { service.update_user_warehouse(target, std::nullopt, actor); }},
      {"user rights", Acts, manage,
       [&](qint64 target, qint64 actor) {
         service.update_user_permissions(target, {}, {"pos.access"}, actor);
       }},
      {"ban", Acts, security,
       [&](qint64 target, qint64 actor) { service.ban_user(target, std::nullopt, true, "x", actor); }},
      {"unban", Acts, security, [&](qint64 target, qint64 actor) { service.unban_user(target, actor); }},
      {"delete", Acts, remove, [&](qint64 target, qint64 actor) { service.delete_user(target, actor); }},
  };
  // The expected text is a function of the write, because some refusals depend on its kind or on
  // the right it needs.
  struct Refusal {
    const char* who;
    qint64 actor, target;
    std::function<QString(const Write&)> expected;
  };
  // Clerk and seller share role 5, so the target holds nothing the actor lacks and the missing
  // users right is the only ground for refusal.
  const QList<Refusal> refusals{
      {"manager on a backup keeper", manager, keeper,
       [&](const Write& w) { return w.kind == Grants ? grant_backup : lacks_backup; }},
      {"manager on an administrator", manager, deputy, [&](const Write&) { return admin_only; }},
      {"seller without the users rights", clerk, seller, [&](const Write& w) { return w.without_right; }},
      {"unknown actor", 9999, seller, [&](const Write&) { return unknown; }},
      {"deleted actor", gone, seller, [&](const Write&) { return unknown; }},
      {"no actor", 0, seller, [&](const Write&) { return unknown; }},
  };
  // Puts all columns of both tables, in id order, into one text, so a change in a field that no
  // test names is noticed too. It returns std::string so that GoogleTest prints a readable
  // difference.
  const auto tables = [] {
    QStringList rows;
    for (const QString& table : {QStringLiteral("users"), QStringLiteral("roles")}) {
      for (const Record& row : testing::sql_rows(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table))) {
        QStringList cells;
        for (auto it = row.cbegin(); it != row.cend(); ++it) cells << it.key() + "=" + it.value().toString();
        rows << cells.join('|');
      }
    }
    return rows.join('\n').toStdString();
  };
  // Taken once for all 54 combinations, 6 refusals times 9 writes. A write that leaks makes the
  // later comparisons fail as well, so the first failing trace is the one to read.
  const std::string before = tables();
  for (const Refusal& r : refusals) {
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(r.who) + ": " + w.name);
      EXPECT_EQ(error_of([&] { w.call(r.target, r.actor); }).toStdString(), r.expected(w).toStdString());
      EXPECT_EQ(tables(), before);
    }
  }

  // Within the manager's own rights, and for an administrator on anyone,
  // every write goes through (deletion last).
  for (const auto& [actor, target] :
       {std::pair{manager, seller}, std::pair{boss, keeper}, std::pair{boss, deputy}}) {
    // The order of the list matters: unban comes before delete, since a deleted user is no longer
    // found, and each pair needs its own target because the last write deletes it. Deleting deputy
    // is allowed because boss remains an active administrator.
    for (const Write& w : writes) {
      SCOPED_TRACE(std::to_string(actor) + " on " + std::to_string(target) + ": " + w.name);
      EXPECT_EQ(error_of([&] { w.call(target, actor); }).toStdString(), "<no error>");
    }
    EXPECT_EQ(column(target, "is_deleted").toInt(), 1);
  }
  // One account for each of the three permitted pairs; the six refused creations stored nothing.
  EXPECT_EQ(testing::sql_value("SELECT COUNT(*) FROM users WHERE username LIKE 'made%'").toInt(), 3);
}

}  // namespace
}  // namespace tarnu
