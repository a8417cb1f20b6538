// Users dialog driven as an administrator would, on a prepared database:
// the form and its refusals, search, per-row warehouse, deletion and bans
// with their audit rows, role and per-user permissions, and the rights
// checked at each write.

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QTest>

#include "accounting_pos/permissions.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/admin/users_dialog.h"
#include "ui/admin/admin_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Drives UsersDialog through its own widgets over a UserService: a test types and clicks, then
// compares the prompts recorded in prompts_ and the rows read back through sqlite3_cli with
// literal expected values. The signed-in record handed to open() decides what the dialog itself
// permits, while the service judges a write by the stored accounts, so some tests change rows
// after the dialog is built. Replies to confirmation questions are put in prompts_->answers before
// the click that asks. Snapshots of whole tables before and after refused actions show that
// nothing was written. A few tests go past the widgets and call the service or the dialog's helper
// methods directly.
const QString kAddFailed = QStringLiteral("تعذر إضافة المستخدم");

// Starting point of each test: two users, the administrator boss who comes with the base fixture
// and the employee clerk with role 2, plus a second warehouse for the tests that move users. Row
// counts in the tests rely on exactly these two users.
class UsersDialogTest : public AdminScreenTest {
 protected:
  // The base set-up must run first, because the insert needs its database and the sign-in needs
  // its boss user. The sign-in comes last, so admin_ describes the account as prepared.
  void SetUp() override {
    AdminScreenTest::SetUp();
    sql_exec("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال')");
    clerk_id_ = insert_test_user("clerk", "Clerk1234", 2, "Clerk Adams");
    admin_ = signed_in("boss", "Secret123");
  }

  // The caller owns the dialog, and the widget pointers taken from it are good only while the
  // returned pointer lives. The user argument is the signed-in record; an empty map stands for
  // someone without any right.
  std::unique_ptr<UsersDialog> open(const QVariantMap& user) {
    return std::make_unique<UsersDialog>(std::make_shared<UserService>(), user);
  }

  // Finds a row by exact user name in column 1, or gives -1. The check for a missing item is
  // needed because QTableWidget returns null for a cell that was never filled. The index holds
  // only until the table is next filled or filtered.
  static int row_of(const UsersDialog& d, const QString& username) {
    for (int r = 0; r < d.table->rowCount(); ++r) {
      if (d.table->item(r, 1) && d.table->item(r, 1)->text() == username) return r;
    }
    return -1;
  }

  // Making the cell current is what loads the user into the form and sets the target of the ban
  // and delete buttons. The assertion leaves only this helper, so after a missing name the calling
  // test runs on, with a failure recorded.
  static void select(UsersDialog& d, const QString& username) {
    const int row = row_of(d, username);
    ASSERT_GE(row, 0) << username.toStdString();
    d.table->setCurrentCell(row, 1);
  }

  // Clears before typing because keyClicks adds to whatever a field already holds. Role, warehouse
  // and the active box are left as they stand, so a test sets those itself.
  static void type_form(UsersDialog& d, const QString& name, const QString& full, const QString& pass) {
    d.username->clear();
    d.full_name->clear();
    d.password->clear();
    QTest::keyClicks(d.username, name);
    QTest::keyClicks(d.full_name, full);
    QTest::keyClicks(d.password, pass);
  }

  // One line per audit row in the order written, for example ban:2:clerk:text for a user with id
  // 2. In SQL a NULL joined with || makes the whole result NULL, so a row lacking one of these
  // columns would not match its expected line.
  static QString audit_rows() {
    return sqlite3_cli("SELECT action || ':' || entity_id || ':' || entity_no || ':' || description FROM audit_logs "
                       "WHERE entity_type = 'user' ORDER BY id");
  }

  // Set by SetUp, since the id is given out on insert; queries use it because a user name can
  // change.
  qint64 clerk_id_ = 0;
  // A snapshot from sign-in. Later changes to the stored row do not reach it, which is what the
  // test of the disabled administrator depends on.
  UserRecord admin_;
};

// Only asks whether a factory is registered under the key users; no dialog is built here.
TEST_F(UsersDialogTest, RegisteredAsTheUsersDialogOfTheMenu) {
  EXPECT_TRUE(bool(dialog_factory("users")));
}

// With no row selected the save button adds a user. The cases run from missing fields to weak
// passwords, and a refusal must leave the typed text in place so that the administrator can
// correct it.
TEST_F(UsersDialogTest, AddRefusalsAreTheServiceSentencesAndKeepTheForm) {
  auto d = open(admin_);
  struct Case {
    QString name, full, pass, text;
  };
  // The cases also fix the order of the checks. Three blanks count as an empty full name. Abc1234
  // has seven characters and fails on length. 12345678 has eight and no letters, yet gets the
  // sentence for weak passwords, so that check comes before the one for letters and digits, which
  // abcdefgh then reaches.
  const QList<Case> cases = {
      {"ali", "Ali Hasan", "", "اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"},
      {"ali", "   ", "Abcdef123", "اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة"},
      {"ali", "Ali Hasan", "Abc1234", "كلمة المرور يجب ألا تقل عن 8 أحرف"},
      {"ali", "Ali Hasan", "12345678", "كلمة المرور ضعيفة أو افتراضية"},
      {"ali", "Ali Hasan", "abcdefgh", "كلمة المرور يجب أن تحتوي على حروف وأرقام"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    type_form(*d, c.name, c.full, c.pass);
    QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
    EXPECT_EQ(prompts_->last("warning").title, kAddFailed);
    EXPECT_EQ(prompts_->last("warning").text, c.text);
    EXPECT_EQ(d->password->text(), c.pass);
    EXPECT_EQ(d->username->text(), c.name);
  }
  // A taken user name is told as such, also typed with blanks around it.
  for (const char* taken : {"clerk", " clerk "}) {
    type_form(*d, taken, "Other Clerk", "Abcdef123");
    QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
    EXPECT_EQ(prompts_->last("warning").title, kAddFailed);
    EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("اسم المستخدم مستخدم بالفعل من قبل مستخدم آخر"));
  }
  // Still only boss and clerk, so no refused attempt left a row behind.
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM users"), "2");
}

TEST_F(UsersDialogTest, AddStoresTheUserAndResetsTheFormToTheEmployeeRole) {
  auto d = open(admin_);
  // Role 2 is preselected before anything is typed, and the test never touches it, so the 2 stored
  // below comes from this default.
  ASSERT_EQ(d->role->currentData().toLongLong(), 2);
  // The blanks around the name are there on purpose: the stored name must come out as sara.
  type_form(*d, "  sara ", "Sara Noor", "Sara2024x");
  d->warehouse->setCurrentIndex(d->warehouse->findData(qint64(2)));
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم إضافة المستخدم الجديد بنجاح"));
  EXPECT_EQ(prompts_->last("information").title, QStringLiteral("تم بنجاح"));
  EXPECT_EQ(sqlite3_cli("SELECT username, full_name, role_id, default_warehouse_id, is_active FROM users "
                        "WHERE full_name = 'Sara Noor'"),
            "sara|Sara Noor|2|2|1");
  // The list was filled again after the save, without reopening the dialog.
  EXPECT_GE(row_of(*d, "sara"), 0);
  // The next new user does not start as an administrator.
  EXPECT_EQ(d->role->currentData().toLongLong(), 2);
  EXPECT_EQ(d->username->text(), "");
  EXPECT_EQ(d->password->placeholderText(), QStringLiteral("كلمة المرور (8 أرقام وحروف على الأقل)"));
}

TEST_F(UsersDialogTest, SearchMatchesNameFullNameOrRoleTrimmedAndCaseless) {
  // A third user whose full name has ADAMS in capitals, so that a lower or mixed case search has
  // something to prove.
  insert_test_user("nadia", "Nadia1234", 2, "Nadia ADAMS");
  auto d = open(admin_);
  struct Case {
    QString typed;
    int rows;
  };
  // Out of boss, clerk and nadia, AD trimmed finds clerk through Adams and nadia through her
  // names, so 2. Blanks alone mean no filter, so 3. The Arabic word is the name of role 2, which
  // clerk and nadia share, so 2 again.
  const QList<Case> cases = {{"  AD ", 2}, {"   ", 3}, {"boss", 1}, {QStringLiteral("موظف"), 2}, {"zzz", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    d->search_input->clear();
    // Typed key by key where the test tool has the keys.
    if (c.typed.toLatin1() == c.typed.toUtf8()) {
      QTest::keyClicks(d->search_input, c.typed);
    } else {
      // setText emits textChanged but not textEdited, so the filter has to follow the first of the
      // two for this case to count its rows.
      d->search_input->setText(c.typed);
    }
    EXPECT_EQ(d->table->rowCount(), c.rows);
  }
}

// A row's own warehouse box writes at once, while the form writes all its fields on save. If the
// form kept warehouse 1 from before, the later save would put it back; the test guards against
// that.
TEST_F(UsersDialogTest, RowWarehouseChangeStaysThroughALaterFormSave) {
  auto d = open(admin_);
  // Column 4 holds a combo box as a cell widget, not an item, so it is fetched with cellWidget.
  // The cast gives null if something else sits there, hence the assertion before use.
  auto* chooser = qobject_cast<QComboBox*>(d->table->cellWidget(row_of(*d, "clerk"), 4));
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->currentData().toLongLong(), 1);
  // The first entry stands for no warehouse and is stored as NULL, which the query turns into the
  // word none.
  chooser->setCurrentIndex(0);
  EXPECT_EQ(sqlite3_cli(QString("SELECT IFNULL(default_warehouse_id, 'none') FROM users WHERE id = %1").arg(clerk_id_)),
            "none");
  // The same box is used a second time before events are processed, so a refill of the table must
  // not delete it inside its own change signal. After processEvents it is no longer used, because
  // a refill replaces the cell widgets.
  chooser->setCurrentIndex(chooser->findData(qint64(2)));
  QCoreApplication::processEvents();
  EXPECT_EQ(sqlite3_cli(QString("SELECT default_warehouse_id FROM users WHERE id = %1").arg(clerk_id_)), "2");
  // A successful change in the row is silent: no message and no question.
  EXPECT_EQ(prompts_->seen.size(), 0);

  select(*d, "clerk");
  // Selecting the row must load the warehouse just stored, 2, and not the 1 the dialog was opened
  // with.
  EXPECT_EQ(d->warehouse->currentData().toLongLong(), 2);
  d->full_name->clear();
  QTest::keyClicks(d->full_name, "Clerk Adams Jr");
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم حفظ تعديلات المستخدم بنجاح"));
  EXPECT_EQ(sqlite3_cli(QString("SELECT full_name, default_warehouse_id FROM users WHERE id = %1").arg(clerk_id_)),
            "Clerk Adams Jr|2");
  // The stored password was not touched by a blank field.
  EXPECT_NO_THROW(signed_in("clerk", "Clerk1234"));
}

// Clerk has role 2, so boss is the only administrator here. The same click is made twice, first
// without rights and then with them, to show that the right is checked before the rule about the
// last administrator.
TEST_F(UsersDialogTest, UpdateRefusesToDeactivateTheLastAdministrator) {
  auto d = open(QVariantMap{});
  select(*d, "boss");
  d->is_active->setChecked(false);
  // An empty signed-in record holds no right: refused before the service.
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("ليست لديك صلاحية إدارة المستخدمين"));

  auto a = open(admin_);
  select(*a, "boss");
  a->is_active->setChecked(false);
  QTest::mouseClick(a->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").title, QStringLiteral("فشل حفظ التعديلات"));
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("لا يمكن إلغاء تنشيط أو تغيير دور آخر مدير نشط في النظام"));
  EXPECT_EQ(sqlite3_cli("SELECT is_active FROM users WHERE username = 'boss'"), "1");
}

TEST_F(UsersDialogTest, DeleteBanAndUnbanEachWriteOneChainedAuditRow) {
  const qint64 temp_id = insert_test_user("temp", "Temp12345", 2, "Temp Worker");
  auto d = open(admin_);

  // Temporary ban until a set time.
  select(*d, "clerk");
  // Two days ahead keeps the ban in force for the whole test, so the sign-in below must fail.
  d->ban_until_input->setDateTime(QDateTime::currentDateTime().addDays(2));
  // The expected end is read back from the field and not from the value set, because the field
  // holds what it will send and QDateTimeEdit may adjust a value to its range.
  const QString end = d->ban_until_input->dateTime().toString("yyyy-MM-dd HH:mm:ss");
  // The reply must be in place before the click, since the question is asked while the click is
  // being handled.
  prompts_->answers = {true};
  QTest::mouseClick(d->temp_ban_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli(QString("SELECT banned_until, is_permanently_banned, ban_reason FROM users WHERE id = %1")
                            .arg(clerk_id_)),
            end + "|0|" + QStringLiteral("حظر مؤقت من شاشة إدارة المستخدمين"));
  // The two bans show differently at sign-in even with the right password: a ban with an end
  // throws AccountLockedError, while the permanent one further down returns no user.
  EXPECT_THROW(AuthService().authenticate("clerk", "Clerk1234"), AccountLockedError);
  EXPECT_TRUE(d->table->item(row_of(*d, "clerk"), 5)->text().startsWith(QStringLiteral("محظور حتى ")));

  // Permanent ban, then unban.
  prompts_->answers = {true};
  // No new selection is made, so the clerk must still be selected after the table was refreshed by
  // the first ban. The permanent ban also clears the earlier end, hence the dash in the result.
  QTest::mouseClick(d->permanent_ban_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli(QString("SELECT IFNULL(banned_until, '-'), is_permanently_banned FROM users WHERE id = %1")
                            .arg(clerk_id_)),
            "-|1");
  EXPECT_FALSE(AuthService().authenticate("clerk", "Clerk1234").has_value());
  QTest::mouseClick(d->unban_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم فك الحظر بنجاح"));
  EXPECT_TRUE(AuthService().authenticate("clerk", "Clerk1234").has_value());

  // A No to the question changes nothing and writes nothing.
  select(*d, "temp");
  prompts_->answers = {false};
  QTest::mouseClick(d->delete_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM users WHERE is_deleted = 1"), "0");
  prompts_->answers = {true};
  QTest::mouseClick(d->delete_btn, Qt::LeftButton);
  // Deletion keeps the row and marks it. The name gets the suffix _deleted_ and the id, so temp
  // with id 3 becomes temp_deleted_3, which leaves the name temp free for a new user.
  EXPECT_EQ(sqlite3_cli(QString("SELECT is_deleted, username FROM users WHERE id = %1").arg(temp_id)),
            QString("1|temp_deleted_%1").arg(temp_id));
  EXPECT_EQ(row_of(*d, "temp"), -1);
  // The selection is dropped with the row, so that the next save cannot be aimed at the deleted
  // user.
  EXPECT_FALSE(d->selected_user_id.has_value());

  const QString c = QString::number(clerk_id_);
  // Four rows for four completed actions; the deletion answered with No left none. The delete row
  // carries temp, the name before the suffix was added.
  EXPECT_EQ(audit_rows(), QStringList({"ban:" + c + ":clerk:" + QStringLiteral("حظر مستخدم مؤقت"),
                                       "ban:" + c + ":clerk:" + QStringLiteral("حظر مستخدم دائم"),
                                       "unban:" + c + ":clerk:" + QStringLiteral("فك حظر مستخدم"),
                                       "delete:" + QString::number(temp_id) + ":temp:" + QStringLiteral("حذف مستخدم")})
                              .join('\n'));
  // Both bans name boss as the acting user. The value column holds the end for the temporary ban,
  // while the permanent one, having no end, holds Boss Person.
  EXPECT_EQ(sqlite3_cli("SELECT user_id || '|' || new_value FROM audit_logs WHERE action = 'ban' ORDER BY id"),
            QString::number(boss_id_) + "|" + end + "\n" + QString::number(boss_id_) + "|Boss Person");
  EXPECT_TRUE(AuditService().verify_integrity().first);
}

// The ban's end reads as a clock reads, whichever way the program runs and
// in both languages (Qt reverses the sections of a field built right to left).
TEST_F(UsersDialogTest, TheBanEndReadsAsAClockReads) {
  // The layout direction belongs to the whole application, so it is remembered here and put back
  // at the end for the tests that follow.
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  for (const QString& code : {QStringLiteral("ar"), QStringLiteral("en")}) {
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
      SCOPED_TRACE(code.toStdString() + (direction == Qt::RightToLeft ? " right to left" : " left to right"));
      put_setting("app_language", code);
      QGuiApplication::setLayoutDirection(direction);
      // Built inside the loop, after language and direction are set, so that each of the four
      // combinations gets a dialog constructed under it.
      auto d = open(admin_);
      // Year, month, day, hour and minute all differ, so any two sections that change places show
      // up in the text.
      d->ban_until_input->setDateTime(QDateTime(QDate(2026, 12, 18), QTime(23, 59)));
      EXPECT_EQ(d->ban_until_input->text(), "2026-12-18 23:59");
      // Qt gives a calendar widget only when the field has its calendar popup switched on, so this
      // also checks that setting.
      ASSERT_NE(d->ban_until_input->calendarWidget(), nullptr);
      // The order of the digits must not depend on the direction, but the popup calendar has to
      // follow the dialog.
      EXPECT_EQ(d->ban_until_input->calendarWidget()->layoutDirection(), d->layoutDirection());
    }
  }
  QGuiApplication::setLayoutDirection(before);
}

TEST_F(UsersDialogTest, ServiceRefusalsOfSecurityActionsShowWordForWord) {
  // With a second administrator boss is not the last one, so the refusals below come from acting
  // on oneself and not from the rule about the last administrator.
  insert_test_user("second", "Second123", 1, "Second Admin");
  auto d = open(admin_);
  struct Case {
    QString target;
    // The buttons belong to the dialog opened above, which therefore has to outlive the list of
    // cases.
    QPushButton* button;
    QString title, text;
  };
  const QList<Case> cases = {
      {"boss", d->delete_btn, QStringLiteral("تعذر الحذف"),
       QStringLiteral("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول")},
      {"boss", d->permanent_ban_btn, QStringLiteral("فشل الحظر"),
       QStringLiteral("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    select(*d, c.target);
    prompts_->answers = {true};
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(prompts_->last("warning").title, c.title);
    EXPECT_EQ(prompts_->last("warning").text, c.text);
  }
  // Signed in as the second administrator: user 1 is protected.
  auto other = open(signed_in("second", "Second123"));
  select(*other, "boss");
  prompts_->answers = {true};
  QTest::mouseClick(other->delete_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("لا يمكن حظر أو حذف المستخدم الرئيسي admin"));
  // A refused action writes no audit row either, whichever of the two administrators tried it.
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'user'"), "0");
}

// An administrator deactivated or banned while his window stays open acts
// no more, and the box tells him why in the interface language.
TEST_F(UsersDialogTest, ADisabledAdministratorIsToldWhyInTheInterfaceLanguage) {
  const QString until = QStringLiteral("2099-01-01 00:00:00");
  // Each case names a language, the column change that disables the account and the sentence
  // expected. The last one must show the same end that its SQL text stores.
  const struct {
    const char* language;
    const char* disable;
    QString text;
  } cases[] = {
      {"ar", "is_active = 0", QStringLiteral("هذا الحساب معطل")},
      {"en", "is_active = 0", QStringLiteral("This account is deactivated")},
      {"en", "is_permanently_banned = 1", QStringLiteral("This account is banned permanently")},
      {"en", "banned_until = '2099-01-01 00:00:00'", QStringLiteral("This account is banned until ") + until},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    put_setting("app_language", c.language);
    // The dialog opens while the account is still in order and holds the old record. The update
    // that follows reaches only the database, so the refusal can come only from reading the stored
    // row at the time of the write.
    auto d = open(admin_);
    sql_exec(QStringLiteral("UPDATE users SET %1 WHERE id = ?").arg(c.disable), {admin_.value("id")});
    select(*d, "clerk");
    prompts_->answers = {true};
    QTest::mouseClick(d->permanent_ban_btn, Qt::LeftButton);
    EXPECT_EQ(prompts_->last("warning").text, c.text);
    EXPECT_EQ(sqlite3_cli(QString("SELECT is_permanently_banned FROM users WHERE id = %1").arg(clerk_id_)), "0");
    // Resets all three columns whichever one the case changed, so the next pass starts with a
    // working administrator and fails for its own reason alone.
    sql_exec("UPDATE users SET is_active = 1, is_permanently_banned = 0, banned_until = NULL WHERE id = ?",
             {admin_.value("id")});
  }
}

TEST_F(UsersDialogTest, AFailedAuditWriteUndoesTheBan) {
  auto d = open(admin_);
  // From here on every insert into audit_logs fails, which stands in for a broken log. The ban and
  // its audit row must succeed or fail together: if the ban were committed on its own, the query
  // below would read 1.
  sql_exec("CREATE TRIGGER audit_down BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit down'); END");
  select(*d, "clerk");
  prompts_->answers = {true};
  QTest::mouseClick(d->permanent_ban_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").title, QStringLiteral("فشل الحظر"));
  // The raw text audit down must not reach the user; an error that is no known refusal appears as
  // the general sentence.
  EXPECT_EQ(prompts_->last("warning").text, Translator("ar").text("refusal.unexpected"));
  EXPECT_EQ(sqlite3_cli(QString("SELECT is_permanently_banned FROM users WHERE id = %1").arg(clerk_id_)), "0");
  // The same fault is put to unban and delete through the same dialog, which has to keep working
  // after a failed write.
  QTest::mouseClick(d->unban_btn, Qt::LeftButton);
  prompts_->answers = {true};
  QTest::mouseClick(d->delete_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli(QString("SELECT is_deleted FROM users WHERE id = %1").arg(clerk_id_)), "0");
}

TEST_F(UsersDialogTest, RolePermissionsAreStoredAndApplyAtTheNextSignIn) {
  // The code no.such has no check box of its own. It is there to show that a save writes only the
  // codes ticked on screen.
  sql_exec("UPDATE roles SET permissions = '[\"pos.access\", \"reports.view\", \"no.such\"]' WHERE id = 2");
  // Signed in before the change, to be compared afterwards with a fresh sign-in.
  const UserRecord before = signed_in("clerk", "Clerk1234");
  auto d = open(admin_);
  ASSERT_EQ(d->permission_role_combo->currentData().toLongLong(), 2);
  EXPECT_TRUE(d->permission_checks.value("pos.access")->isChecked());
  EXPECT_TRUE(d->permission_checks.value("reports.view")->isChecked());
  EXPECT_FALSE(d->permission_checks.value("sales.view")->isChecked());

  d->permission_checks.value("reports.view")->setChecked(false);
  d->permission_checks.value("sales.view")->setChecked(true);
  QTest::mouseClick(d->save_permissions_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم حفظ صلاحيات الدور بنجاح"));
  // Stored were pos.access, reports.view and no.such. Unticking reports.view and ticking
  // sales.view leaves two codes, and the unknown one is gone. The text is compared exactly,
  // including the blank after the comma.
  EXPECT_EQ(sqlite3_cli("SELECT permissions FROM roles WHERE id = 2"), "[\"pos.access\", \"sales.view\"]");
  // The signed-in record keeps its list; the next sign-in reads the new one.
  EXPECT_TRUE(before.value("permissions").toStringList().contains("reports.view"));
  const QStringList after = signed_in("clerk", "Clerk1234").value("permissions").toStringList();
  EXPECT_TRUE(after.contains("sales.view"));
  EXPECT_FALSE(after.contains("reports.view"));
}

TEST_F(UsersDialogTest, PerUserPairStaysExclusiveAndIsSaved) {
  auto d = open(admin_);
  select(*d, "clerk");
  // Selecting a row in the user list also moves the chooser of the permissions part to that user.
  ASSERT_EQ(d->user_permission_user_combo->currentData().toLongLong(), clerk_id_);
  QCheckBox* extra = d->user_extra_permission_checks.value("sales.view");
  QCheckBox* denied = d->user_denied_permission_checks.value("sales.view");
  // Each click on one box of the pair must clear the other: denied, then extra, leaves only extra,
  // and denied again leaves only denied. click() is used because it acts as the user would and
  // also emits clicked, which setChecked does not.
  denied->click();
  extra->click();
  EXPECT_TRUE(extra->isChecked());
  EXPECT_FALSE(denied->isChecked());
  denied->click();
  EXPECT_FALSE(extra->isChecked());
  EXPECT_TRUE(denied->isChecked());
  d->user_extra_permission_checks.value("pos.access")->click();
  QTest::mouseClick(d->save_user_permissions_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, QStringLiteral("تم حفظ صلاحيات المستخدم بنجاح"));
  EXPECT_EQ(sqlite3_cli(QString("SELECT extra_permissions || ' ' || denied_permissions FROM users WHERE id = %1")
                            .arg(clerk_id_)),
            "[\"pos.access\"] [\"sales.view\"]");
  // The chooser stays on the clerk after the save, so a further change does not land on another
  // user.
  EXPECT_EQ(d->user_permission_user_combo->currentData().toLongLong(), clerk_id_);
  // The list at sign-in combines the role with the user's own lists: the extra code is in it and
  // the denied code is not.
  const QStringList codes = signed_in("clerk", "Clerk1234").value("permissions").toStringList();
  EXPECT_TRUE(codes.contains("pos.access"));
  EXPECT_FALSE(codes.contains("sales.view"));
}

// A holder of users.manage who is not an administrator cannot make anyone
// an administrator, touch an administrator or grant what they lack.
TEST_F(UsersDialogTest, ManagersCannotEscalate) {
  // The supervisor holds every right of the employee role, so may act on the clerk.
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'مشرف', "
           "'[\"users.manage\", \"users.security\", \"pos.access\", \"reports.view\"]')");
  insert_test_user("super", "Super1234", 3, "Super Visor");
  const UserRecord manager = signed_in("super", "Super1234");
  const QString admin_only =
      QStringLiteral("لا يقوم بهذا الإجراء على مدير النظام أو على دور المدير إلا مدير النظام");
  auto d = open(manager);
  // Taken after the inserts and the sign-in, so only the clicks that follow can make a difference.
  // SELECT * is used so that a change in any column is noticed.
  const QString users_before = sqlite3_cli("SELECT * FROM users ORDER BY id");
  const QString roles_before = sqlite3_cli("SELECT * FROM roles ORDER BY id");

  // Add an administrator.
  type_form(*d, "mallory", "Mallory", "Mallory123");
  // The administrator role can be chosen in the form even by this manager, so the refusal has to
  // come when saving.
  d->role->setCurrentIndex(d->role->findData(qint64(1)));
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Make oneself an administrator.
  select(*d, "super");
  d->role->setCurrentIndex(d->role->findData(qint64(1)));
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Reset the administrator's password.
  select(*d, "boss");
  QTest::keyClicks(d->password, "Hijack1234");
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Move the administrator to another warehouse from the list: refused, and
  // the row goes back to the stored warehouse.
  auto* boss_row = qobject_cast<QComboBox*>(d->table->cellWidget(row_of(*d, "boss"), 4));
  boss_row->setCurrentIndex(boss_row->findData(qint64(2)));
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Lets a postponed refill of the table run. The box must then be fetched again, because the old
  // pointer may belong to a deleted cell widget.
  QCoreApplication::processEvents();
  boss_row = qobject_cast<QComboBox*>(d->table->cellWidget(row_of(*d, "boss"), 4));
  EXPECT_EQ(boss_row->currentData().toLongLong(), 1);
  // Ban the administrator.
  select(*d, "boss");
  prompts_->answers = {true};
  QTest::mouseClick(d->permanent_ban_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Rewrite role 1.
  d->main_tabs->setCurrentIndex(1);
  d->permission_role_combo->setCurrentIndex(d->permission_role_combo->findData(qint64(1)));
  d->permission_checks.value("backup.manage")->setChecked(false);
  QTest::mouseClick(d->save_permissions_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, admin_only);
  // Give the employee role a code the manager lacks.
  d->permission_role_combo->setCurrentIndex(d->permission_role_combo->findData(qint64(2)));
  d->permission_checks.value("backup.manage")->setChecked(true);
  QTest::mouseClick(d->save_permissions_btn, Qt::LeftButton);
  // The sentence ends with the name of the right that is missing. Here that is backup.manage,
  // which is not among the four codes of role 3.
  EXPECT_EQ(prompts_->last("warning").text,
            QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: النسخ الاحتياطي"));
  // Grant oneself an extra code the manager lacks.
  d->user_permission_user_combo->setCurrentIndex(d->user_permission_user_combo->findData(
      sql_value("SELECT id FROM users WHERE username = 'super'")));
  d->user_extra_permission_checks.value("audit.view")->click();
  QTest::mouseClick(d->save_user_permissions_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: سجل التدقيق"));

  // Compared once, after all the attempts, so a single write that slipped through any of them
  // fails here.
  EXPECT_EQ(sqlite3_cli("SELECT * FROM users ORDER BY id"), users_before);
  EXPECT_EQ(sqlite3_cli("SELECT * FROM roles ORDER BY id"), roles_before);
  EXPECT_EQ(prompts_->count("information"), 0);

  // What the manager holds may be given.
  d->user_extra_permission_checks.value("audit.view")->click();
  d->user_permission_user_combo->setCurrentIndex(d->user_permission_user_combo->findData(clerk_id_));
  d->user_extra_permission_checks.value("pos.access")->click();
  QTest::mouseClick(d->save_user_permissions_btn, Qt::LeftButton);
  EXPECT_EQ(sqlite3_cli(QString("SELECT extra_permissions FROM users WHERE id = %1").arg(clerk_id_)),
            "[\"pos.access\"]");
}

// A user manager may not take over an account that holds a right the
// manager lacks: the new password is refused, and the real sign-in still
// knows only the old one. The same manager may act on a user whose rights
// are all the manager's own.
TEST_F(UsersDialogTest, ManagerCannotTakeOverAMorePrivilegedAccount) {
  // The supervisor holds users.delete and users.security as well, so none of the refusals below
  // can be put down to a missing right of their own; they follow from backup.manage, which only
  // the keeper has.
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'مشرف', "
           "'[\"users.manage\", \"users.delete\", \"users.security\", \"pos.access\"]')");
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (4, 'أمين النسخ', '[\"backup.manage\", \"pos.access\"]')");
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (5, 'بائع', '[\"pos.access\"]')");
  insert_test_user("super", "Super1234", 3, "Super Visor");
  insert_test_user("keeper", "Keeper1234", 4, "Backup Keeper");
  insert_test_user("seller", "Seller1234", 5, "Seller");
  auto d = open(signed_in("super", "Super1234"));
  const QString users_before = sqlite3_cli("SELECT * FROM users ORDER BY id");

  select(*d, "keeper");
  QTest::keyClicks(d->password, "Hijack1234");
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_TRUE(prompts_->last("warning").text.contains(QStringLiteral("النسخ الاحتياطي")))
      << prompts_->last("warning").text.toStdString();
  // Ban, unban and delete: each refused, naming the right.
  for (QPushButton* button : {d->permanent_ban_btn, d->unban_btn, d->delete_btn}) {
    // The three refusals name the same right, so the text alone could be left over from the click
    // before. A count one higher proves that this button gave its own warning.
    const int warnings = prompts_->count("warning");
    select(*d, "keeper");
    prompts_->answers = {true};
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(prompts_->count("warning"), warnings + 1) << button->text().toStdString();
    EXPECT_TRUE(prompts_->last("warning").text.contains(QStringLiteral("النسخ الاحتياطي")))
        << prompts_->last("warning").text.toStdString();
  }
  EXPECT_EQ(sqlite3_cli("SELECT * FROM users ORDER BY id"), users_before);
  AuthService auth;
  // Checked at a real sign-in and not only in the table: the refused password opens nothing and
  // the old one still does.
  EXPECT_FALSE(auth.authenticate("keeper", "Hijack1234").has_value());
  ASSERT_TRUE(auth.authenticate("keeper", "Keeper1234").has_value());

  // A user with only rights the manager holds: the new password takes.
  select(*d, "seller");
  QTest::keyClicks(d->password, "Fresh12345");
  QTest::mouseClick(d->add_save_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("information").text, d->tr_text("users.user_updated"));
  const auto seller = auth.authenticate("seller", "Fresh12345");
  ASSERT_TRUE(seller.has_value());
  EXPECT_EQ(seller->value("permissions").toStringList(), QStringList{"pos.access"});
}

// The service itself refuses, whoever calls it, from the stored rights of
// both accounts: every write on a more privileged user or an administrator.
TEST_F(UsersDialogTest, ServiceRefusesActingOnMorePrivilegedUsers) {
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'مشرف', "
           "'[\"users.manage\", \"users.delete\", \"users.security\", \"pos.access\"]')");
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (4, 'بائع', '[\"pos.access\"]')");
  const qint64 super = insert_test_user("super", "Super1234", 3, "Super Visor");
  const qint64 seller = insert_test_user("seller", "Seller1234", 4, "Seller");
  // The seller gains an extra right the supervisor lacks: now out of reach.
  UserService service;
  // The role alone, pos.access, would put the seller within the supervisor's reach. The extra code
  // shows that the comparison uses all the rights a user ends up with and not just those of the
  // role.
  service.update_user_permissions(seller, {"audit.view"}, {}, boss_id_);
  const QString users_before = sqlite3_cli("SELECT * FROM users ORDER BY id");
  const QString lacks = QStringLiteral("لا يمكنك تنفيذ هذا الإجراء على مستخدم يملك صلاحيات لا تملكها: سجل التدقيق");
  const QString admin_only =
      QStringLiteral("لا يقوم بهذا الإجراء على مدير النظام أو على دور المدير إلا مدير النظام");
  // Turns a call into the text of its refusal, read as UTF-8 from the exception. An empty string
  // means that the call went through, so one comparison serves both outcomes.
  const auto refusal = [](const std::function<void()>& write) {
    try {
      write();
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
    return QString();
  };
  struct Case {
    const char* action;
    std::function<void(qint64)> write;
  };
  // Each entry makes one kind of write with the supervisor as the acting user, passed last. The
  // lambdas hold references to the locals above and must be run within this test.
  const QList<Case> cases{
      {"password", [&](qint64 id) { service.change_password(id, "Hijack1234", "Hijack1234", super); }},
      {"edit",
       [&](qint64 id) {
         // User name and role are passed as they are stored, so the refusal concerns the person
         // being edited and not a change of role. The full name X would show in the snapshot if
         // the edit went through.
         service.update_user(id, id == seller ? "seller" : "boss", "X", std::nullopt, id == seller ? 4 : 1, 1,
                             true, super);
       }},
      {"warehouse", [&](qint64 id) { service.update_user_warehouse(id, std::nullopt, super); }},
      {"permissions", [&](qint64 id) { service.update_user_permissions(id, {}, {}, super); }},
      {"ban", [&](qint64 id) { service.ban_user(id, std::nullopt, true, "x", super); }},
      {"unban", [&](qint64 id) { service.unban_user(id, super); }},
      {"delete", [&](qint64 id) { service.delete_user(id, super); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(refusal([&] { c.write(seller); }), lacks);
    // The first administrator has a refusal of its own for bans and deletion.
    const QString on_admin = refusal([&] { c.write(boss_id_); });
    if (QString::fromLatin1(c.action) == "ban" || QString::fromLatin1(c.action) == "delete") {
      EXPECT_FALSE(on_admin.isEmpty());
    } else {
      EXPECT_EQ(on_admin, admin_only);
    }
  }
  EXPECT_EQ(sqlite3_cli("SELECT * FROM users ORDER BY id"), users_before);
  // Granting a right one lacks, or the administrator role, is refused too.
  service.update_user_permissions(seller, {}, {}, boss_id_);
  EXPECT_EQ(refusal([&] { service.update_user_permissions(seller, {"backup.manage"}, {}, super); }),
            QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: النسخ الاحتياطي"));
  EXPECT_EQ(refusal([&] { service.update_user(seller, "seller", "Seller", std::nullopt, 1, 1, true, super); }),
            admin_only);
  // Within the supervisor's rights everything goes; an administrator may act on anyone.
  EXPECT_EQ(refusal([&] { service.change_password(seller, "Fresh12345", "Fresh12345", super); }), QString());
  // Gives the seller the right the supervisor lacks once more, so the next call shows an
  // administrator doing what the supervisor was refused above.
  EXPECT_EQ(refusal([&] { service.update_user_permissions(seller, {"audit.view"}, {}, boss_id_); }), QString());
  EXPECT_EQ(refusal([&] { service.change_password(seller, "Other12345", "Other12345", boss_id_); }), QString());
  EXPECT_TRUE(AuthService().authenticate("seller", "Other12345").has_value());
  // No user has the id 9999. An unknown acting user is refused with a sentence of its own,
  // although the seller exists and the password is acceptable.
  EXPECT_EQ(refusal([&] { service.change_password(seller, "Other12345", "Other12345", 9999); }),
            QStringLiteral("المستخدم المنفذ غير موجود"));
}

TEST_F(UsersDialogTest, RightsDecideTheBanControlsAndTheDeleteRefusal) {
  // This role holds users.manage and nothing more. The expectations below show that it is enough
  // for deleting users, while bans need a separate right.
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'مشرف', '[\"users.manage\"]')");
  insert_test_user("super", "Super1234", 3, "Super Visor");
  auto manager = open(signed_in("super", "Super1234"));
  EXPECT_TRUE(manager->can_delete_users);
  EXPECT_FALSE(manager->can_user_security);
  // isHidden tells whether the button was hidden on purpose. isVisible would be false for any
  // widget here, since the dialog is never shown.
  EXPECT_TRUE(manager->temp_ban_btn->isHidden());
  auto clerk = open(signed_in("clerk", "Clerk1234"));
  select(*clerk, "boss");
  QTest::mouseClick(clerk->delete_btn, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("ليست لديك صلاحية حذف المستخدمين"));
  // Called directly and not through its button, so that the refusal seen is that of the method
  // itself, whatever the state of the button.
  clerk->_unban_user();
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("ليست لديك صلاحية حظر وفك حظر المستخدمين"));
}

TEST_F(UsersDialogTest, StatusTexts) {
  auto d = open(admin_);
  const QString future = QDateTime::currentDateTime().addDays(1).toString("yyyy-MM-dd HH:mm:ss");
  const QString past = QDateTime::currentDateTime().addSecs(-120).toString("yyyy-MM-dd HH:mm:ss");
  struct Case {
    QVariantMap row;
    QString text;
  };
  // The order of precedence: a permanent ban wins over an end in the future, a running ban wins
  // over an inactive account, and an end two minutes ago no longer counts. In the last row the T
  // between date and time keeps the value from being read as an end, so the inactive flag decides.
  // left(16) cuts the seconds, as in 2026-12-18 23:59.
  const QList<Case> cases = {
      {{{"is_permanently_banned", 1}, {"banned_until", future}, {"is_active", 1}}, QStringLiteral("محظور دائم")},
      {{{"banned_until", future}, {"is_active", 0}}, QStringLiteral("محظور حتى ") + ltr_isolated(future.left(16))},
      {{{"banned_until", past}, {"is_active", 1}}, QStringLiteral("نشط")},
      {{{"banned_until", QString(future).replace(' ', 'T')}, {"is_active", 0}}, QStringLiteral("موقوف")},
  };
  for (const Case& c : cases) EXPECT_EQ(d->_user_status_text(c.row), c.text);
  // No user has been selected yet, so the label must report that there is no ban.
  d->_update_ban_status_label();
  EXPECT_EQ(d->ban_status_label->text(), QStringLiteral("حالة الحظر: لا يوجد"));
}

TEST_F(UsersDialogTest, ParsePermissionsReadsListsAndJsonListsOnly) {
  // The number 1 comes back as the text 1, so codes can be compared as strings whatever type they
  // arrived in.
  EXPECT_EQ(UsersDialog::_parse_permissions(QVariantList{1, "a"}), (QVariantList{"1", "a"}));
  EXPECT_EQ(UsersDialog::_parse_permissions(QString("[1, 2]")).size(), 2);
  // A null, an empty string, a plain number, a JSON object and broken JSON all give an empty list
  // and no exception, so a damaged column reads as no permissions.
  for (const QVariant& v : {QVariant(), QVariant(QString()), QVariant(5), QVariant(QString("{\"a\": 1}")),
                            QVariant(QString("not json"))}) {
    EXPECT_TRUE(UsersDialog::_parse_permissions(v).isEmpty());
  }
}

}  // namespace
}  // namespace tarnu::testing
