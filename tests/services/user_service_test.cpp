#include <QDateTime>

#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/user_service.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

const QString kGood = QStringLiteral("Strong2024");

class UserServiceTest : public testing::PreparedDbTest {
 protected:
  // Accounts made straight through the data access: cheap, no hashing.
  qint64 add_user(const QString& username, qint64 role_id = 2, bool active = true) {
    users->create_user(username, username, QStringLiteral("h"), QStringLiteral("s"), role_id, 1, active);
    return users->find_by_username(username)->value("id").toLongLong();
  }
  QVariant column(qint64 id, const QString& name) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(name), {id}).scalar();
    });
  }
  template <class F>
  QString error_of(F&& call) {
    try {
      call();
    } catch (const UserError& e) {
      return e.message();
    }
    return QStringLiteral("<no error>");
  }

  std::shared_ptr<UserRepository> users = std::make_shared<UserRepository>();
  UserService service{users};
};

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
    EXPECT_EQ(error_of([&] { service._validate_password(c.password); }),
              c.error.isEmpty() ? QStringLiteral("<no error>") : c.error)
        << c.password.toStdString();
  }
}

TEST_F(UserServiceTest, CreateHashesTrimsAndChecks) {
  EXPECT_EQ(error_of([&] { service.create_user("  ", "Name", kGood, 2); }),
            QStringLiteral("اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"));
  EXPECT_EQ(error_of([&] { service.create_user("x", "Name", "", 2); }),
            QStringLiteral("اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"));
  EXPECT_EQ(error_of([&] { service.create_user("x", "Name", "short1", 2); }),
            QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف"));

  service.create_user("  sami ", " Sami Ali ", " " + kGood, 2, std::nullopt, false);
  const auto found = users->find_by_username("sami");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value("full_name").toString(), QStringLiteral("Sami Ali"));
  EXPECT_TRUE(found->value("default_warehouse_id").isNull());
  EXPECT_EQ(found->value("is_active").toInt(), 0);
  EXPECT_EQ(found->value("password_hash").toString().size(), 64);
  EXPECT_NE(found->value("password_hash").toString(), " " + kGood);

  db_session([](Connection& c) { c.execute(QStringLiteral("UPDATE users SET is_active = 1 WHERE username = 'sami'")); });
  AuthService auth(users);
  EXPECT_FALSE(auth.authenticate("sami", kGood)) << "the password keeps its leading space";
  EXPECT_TRUE(auth.authenticate("sami", " " + kGood));
  EXPECT_THROW(service.create_user("sami", "Other", kGood, 2), IntegrityError);
}

TEST_F(UserServiceTest, TheNameAdminIsReservedForTheFirstAdministrator) {
  const QString reserved = QStringLiteral("اسم المستخدم admin محجوز لمدير النظام الرئيسي ولا يمكن إعطاؤه لمستخدم آخر");
  for (const char* name : {"admin", " Admin ", "ADMIN"}) {
    EXPECT_EQ(error_of([&] { service.create_user(name, "X", kGood, 2); }), reserved) << name;
  }
  const qint64 first = add_user("owner", 1);
  ASSERT_EQ(first, 1);
  const qint64 other = add_user("clerk");
  EXPECT_EQ(error_of([&] { service.update_user(other, " AdMin", "Clerk", std::nullopt, 2); }), reserved);
  EXPECT_EQ(column(other, "username").toString(), QStringLiteral("clerk"));
  // Similar names are free; user 1 may take the name.
  service.create_user("administrator", "X", kGood, 2);
  service.update_user(first, "admin", "Owner", std::nullopt, 1);
  EXPECT_EQ(column(first, "username").toString(), QStringLiteral("admin"));
}

TEST_F(UserServiceTest, UpdateChecksEverythingBeforeItWrites) {
  add_user("boss", 1);
  const qint64 id = add_user("mona");
  add_user("taken");
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET must_change_password = 1 WHERE id = ?"), {id});
  });

  // A refused password leaves every other field as it was.
  EXPECT_EQ(error_of([&] { service.update_user(id, "mona2", "Mona Two", QStringLiteral("password"), 1, 1, false); }),
            QStringLiteral("كلمة المرور ضعيفة أو افتراضية"));
  auto status = users->get_user(id);
  EXPECT_EQ(status->value("username").toString(), QStringLiteral("mona"));
  EXPECT_EQ(status->value("role_id").toInt(), 2);
  EXPECT_EQ(status->value("is_active").toInt(), 1);

  EXPECT_EQ(error_of([&] { service.update_user(id, "taken", "Mona", std::nullopt, 2); }),
            QStringLiteral("اسم المستخدم مستخدم بالفعل من قبل مستخدم آخر"));
  EXPECT_EQ(error_of([&] { service.update_user(id, " ", "Mona", std::nullopt, 2); }),
            QStringLiteral("اسم المستخدم والاسم الكامل مطلوبان"));
  EXPECT_EQ(error_of([&] { service.update_user(9999, "x", "y", std::nullopt, 2); }),
            QStringLiteral("المستخدم غير موجود"));

  // Keeping one's own name works; a blank password changes nothing of it.
  const QString hash = column(id, "password_hash").toString();
  for (const std::optional<QString>& blank : {std::optional<QString>(), std::optional<QString>(""),
                                              std::optional<QString>("   ")}) {
    service.update_user(id, " mona ", " Mona M ", blank, 2, std::nullopt, true);
  }
  EXPECT_EQ(column(id, "password_hash").toString(), hash);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 1);
  EXPECT_EQ(column(id, "full_name").toString(), QStringLiteral("Mona M"));
  EXPECT_TRUE(column(id, "default_warehouse_id").isNull());

  service.update_user(id, "mona", "Mona", kGood, 2);
  EXPECT_NE(column(id, "password_hash").toString(), hash);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 0);
  EXPECT_TRUE(AuthService(users).authenticate("mona", kGood));

  // A soft-deleted user still counts as existing here.
  users->delete_user(id);
  service.update_user(id, "gone", "Gone", std::nullopt, 2);
  EXPECT_EQ(column(id, "username").toString(), QStringLiteral("gone"));
}

TEST_F(UserServiceTest, AdministratorProtections) {
  const qint64 first = add_user("owner", 1);
  const qint64 second = add_user("deputy", 1);
  const qint64 clerk = add_user("clerk");
  const QString first_admin = QStringLiteral("لا يمكن حظر أو حذف المستخدم الرئيسي admin");
  const QString self = QStringLiteral("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول");
  const QString last_delete = QStringLiteral("لا يمكن حذف آخر مدير نشط في النظام");
  const QString last_ban = QStringLiteral("لا يمكن حظر آخر مدير نشط في النظام");
  const QString last_change = QStringLiteral("لا يمكن إلغاء تنشيط أو تغيير دور آخر مدير نشط في النظام");

  EXPECT_EQ(error_of([&] { service.delete_user(first); }), first_admin);
  EXPECT_EQ(error_of([&] { service.ban_user(first, std::nullopt, true); }), first_admin);
  EXPECT_EQ(error_of([&] { service.delete_user(clerk, clerk); }), self);
  EXPECT_EQ(error_of([&] { service.ban_user(clerk, "2099-01-01 00:00:00", false, {}, clerk); }), self);
  EXPECT_EQ(error_of([&] { service.ban_user(clerk); }), QStringLiteral("تاريخ نهاية الحظر المؤقت مطلوب"));

  // With two active administrators one may go, then the other may not.
  service.update_user(first, "owner", "owner", std::nullopt, 1, 1, false);
  EXPECT_EQ(error_of([&] { service.ban_user(second, "2099-01-01 00:00:00"); }), last_ban);
  EXPECT_EQ(error_of([&] { service.update_user(second, "deputy", "d", std::nullopt, 2); }), last_change);
  EXPECT_EQ(error_of([&] { service.update_user(second, "deputy", "d", std::nullopt, 1, 1, false); }), last_change);
  service.update_user(second, "deputy", "Deputy", std::nullopt, 1);  // stays an active administrator
  service.update_user(first, "owner", "owner", std::nullopt, 2, 1, false) ;  // an inactive one may change
  const qint64 third = add_user("third", 1);
  service.ban_user(second, "2099-01-01 00:00:00", false, "  holiday ");
  EXPECT_EQ(column(second, "ban_reason").toString(), QStringLiteral("holiday"));
  EXPECT_EQ(error_of([&] { service.delete_user(third); }), last_delete) << "a banned administrator is not active";
  service.unban_user(second);
  service.delete_user(third);
  EXPECT_EQ(error_of([&] { service.unban_user(third); }), QStringLiteral("المستخدم غير موجود"));
  EXPECT_EQ(error_of([&] { service.ban_user(third, std::nullopt, true); }), QStringLiteral("المستخدم غير موجود"));
  EXPECT_EQ(error_of([&] { service.delete_user(4242); }), QStringLiteral("المستخدم غير موجود"));

  // A permanent ban stores no end; a temporary one replaces it.
  service.ban_user(clerk, "2099-01-01 00:00:00", true, "   ");
  EXPECT_TRUE(column(clerk, "banned_until").isNull());
  EXPECT_TRUE(column(clerk, "ban_reason").isNull());
  service.ban_user(clerk, "2099-01-01 00:00:00");
  EXPECT_EQ(column(clerk, "is_permanently_banned").toInt(), 0);
  EXPECT_EQ(column(clerk, "banned_until").toString(), QStringLiteral("2099-01-01 00:00:00"));

  // A user still named "admin" (older data) is protected by name.
  db_session([&](Connection& c) { c.execute(QStringLiteral("UPDATE users SET username = 'admin' WHERE id = ?"), {clerk}); });
  EXPECT_EQ(error_of([&] { service.delete_user(clerk); }), first_admin);
}

TEST_F(UserServiceTest, PermissionListsAreCleanedAgainstTheCatalogue) {
  service.update_role_permissions(2, {"pos.access", "pos.access", "made.up", "reports.view"});
  EXPECT_EQ(users->list_roles().at(1).value("permissions").toString(),
            QStringLiteral("[\"pos.access\", \"pos.access\", \"reports.view\"]"));

  const qint64 id = add_user("clerk");
  service.update_user_permissions(id, {"sales.view", "made.up", "sales.view", "reports.view"},
                                  {"sales.view", "POS.ACCESS"});
  EXPECT_EQ(column(id, "extra_permissions").toString(), QStringLiteral("[\"reports.view\"]"));
  EXPECT_EQ(column(id, "denied_permissions").toString(), QStringLiteral("[\"sales.view\"]"));
  EXPECT_EQ(error_of([&] { service.update_user_permissions(0, {}, {}); }), QStringLiteral("معرف المستخدم مطلوب"));
  EXPECT_EQ(error_of([&] { service.update_user_warehouse(0, 1); }), QStringLiteral("معرّف المستخدم مطلوب"));
  EXPECT_EQ(_unique_allowed_permissions({"b.x", "pos.access", "pos.access"}), QStringList{"pos.access"});
}

TEST_F(UserServiceTest, ChangePassword) {
  const qint64 id = add_user("ola");
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET must_change_password = 1 WHERE id = ?"), {id});
  });
  EXPECT_EQ(error_of([&] { service.change_password(id, "short", "other"); }),
            QStringLiteral("كلمتا المرور غير متطابقتين"));
  EXPECT_EQ(error_of([&] { service.change_password(id, "short", "short"); }),
            QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف"));
  service.change_password(id, kGood, kGood);
  EXPECT_EQ(column(id, "must_change_password").toInt(), 0);
  EXPECT_TRUE(AuthService(users).authenticate("ola", kGood));
}

}  // namespace
}  // namespace tarnu
