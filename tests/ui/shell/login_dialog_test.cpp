// Sign-in dialog and the forced password change.

#include <QDir>
#include <QComboBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/change_password_dialog.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/app.h"
#include "accounting_pos/ui/shell/style.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

class LoginDialogTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
    clerk_id = insert_test_user("clerk", "Secret123", 2, "Clerk Person");
    db_session([&](Connection& c) {
      c.execute("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال')");
      c.execute("UPDATE users SET default_warehouse_id = 2 WHERE id = ?", {clerk_id});
    });
  }

  std::unique_ptr<LoginWindow> make() {
    return std::make_unique<LoginWindow>(std::make_shared<AuthService>(), std::make_shared<SettingsService>());
  }

  // Signs in and returns the emitted records.
  QList<QVariantMap> sign_in(LoginWindow& window, const QString& user, const QString& password) {
    QSignalSpy spy(&window, &LoginWindow::login_successful);
    window.username_input->setText(user);
    window.password_input->setText(password);
    window.login_button->click();
    QList<QVariantMap> records;
    for (const auto& args : spy) records << args.at(0).toMap();
    return records;
  }

  qint64 clerk_id = 0;
};

TEST_F(LoginDialogTest, OpensWithAdminNameFirstWarehouseAndSavedLanguage) {
  put_setting("app_language", "en");
  auto window = make();
  EXPECT_EQ(window->username_input->text(), "admin");
  EXPECT_TRUE(window->password_input->text().isEmpty());
  EXPECT_EQ(window->warehouse_combo->currentData().toLongLong(), 1);
  EXPECT_EQ(window->language_combo->currentData().toString(), "en");
  EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(window->windowTitle(), "Login");
  EXPECT_EQ(window->wh_label->text(), QStringLiteral("Sign in at:"));
}

TEST_F(LoginDialogTest, WrongPasswordThenLockoutWithSecondsLeft) {
  auto window = make();
  QList<std::shared_ptr<SeenBox>> boxes;
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto seen = close_next_box();
    boxes << seen;
    EXPECT_TRUE(sign_in(*window, "boss", attempt < 5 ? "bad" : "Secret123").isEmpty());
  }
  EXPECT_EQ(boxes[0]->title, QStringLiteral("تعذر الدخول"));
  EXPECT_EQ(boxes[0]->text, QStringLiteral("بيانات الدخول غير صحيحة"));
  EXPECT_EQ(boxes[4]->title, QStringLiteral("الحساب محظور مؤقتاً"));
  EXPECT_TRUE(boxes[4]->text.contains(QStringLiteral("يرجى المحاولة بعد 30 ثانية."))) << boxes[4]->text.toStdString();
  EXPECT_EQ(boxes[5]->title, QStringLiteral("الحساب محظور مؤقتاً"));
  EXPECT_TRUE(boxes[5]->text.contains(QRegularExpression(QStringLiteral("بعد (30|29|28) ثانية"))));
  EXPECT_EQ(window->password_input->text(), "Secret123");  // fields stay as typed
}

TEST_F(LoginDialogTest, ReturnInPasswordFieldSignsInOnce) {
  auto window = make();
  window->show();
  QSignalSpy spy(window.get(), &LoginWindow::login_successful);
  window->username_input->setText("boss");
  window->password_input->setText("Secret123");
  QTest::keyClick(window->password_input, Qt::Key_Return);
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy.at(0).at(0).toMap().value("username").toString(), "boss");
  EXPECT_TRUE(window->isVisible());  // the receiver closes it, not the dialog
}

TEST_F(LoginDialogTest, WarehouseChoiceWithinTheUsersRights) {
  auto window = make();
  // The clerk may not choose: a notice, then the clerk's own warehouse.
  auto notice = close_next_box();
  auto records = sign_in(*window, "clerk", "Secret123");
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(notice->title, QStringLiteral("تنبيه الصلاحيات"));
  EXPECT_EQ(notice->text, QStringLiteral("ليس لديك صلاحية للعمل في هذا المستودع.\nسيتم تسجيل دخولك إلى مستودعك المخصص: (فرع الشمال)"));
  EXPECT_EQ(records[0].value("default_warehouse_id").toLongLong(), 2);

  // Choosing the own warehouse gives no notice.
  window->warehouse_combo->setCurrentIndex(1);
  records = sign_in(*window, "clerk", "Secret123");
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].value("default_warehouse_name").toString(), QStringLiteral("فرع الشمال"));

  // An administrator works where chosen.
  records = sign_in(*window, "boss", "Secret123");
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].value("default_warehouse_id").toLongLong(), 2);
  EXPECT_EQ(records[0].value("default_warehouse_name").toString(), QStringLiteral("فرع الشمال"));
}

TEST_F(LoginDialogTest, ForcedPasswordChangeMustSucceedBeforeSignIn) {
  db_session([&](Connection& c) { c.execute("UPDATE users SET must_change_password = 1 WHERE username = 'boss'"); });
  auto window = make();

  on_modal<ChangePasswordDialog>([](ChangePasswordDialog* dialog) { dialog->reject(); });
  EXPECT_TRUE(sign_in(*window, "boss", "Secret123").isEmpty());

  QStringList errors;
  on_modal<ChangePasswordDialog>([&](ChangePasswordDialog* dialog) {
    const QList<std::pair<QString, QString>> attempts = {
        {"Newpass123", "Other123"}, {"", ""}, {"abcdefgh", "abcdefgh"}, {"Newpass123", "Newpass123"}};
    for (const auto& [password, confirm] : attempts) {
      dialog->password->setText(password);
      dialog->confirm->setText(confirm);
      dialog->_save();
      if (dialog->isVisible()) errors << dialog->error->text();
    }
  });
  const auto records = sign_in(*window, "boss", "Secret123");
  ASSERT_EQ(records.size(), 1);
  EXPECT_FALSE(records[0].value("must_change_password").toBool());
  EXPECT_EQ(errors, (QStringList{QStringLiteral("كلمتا المرور غير متطابقتين"), QStringLiteral("كلمة المرور يجب ألا تقل عن 8 أحرف"),
                                 QStringLiteral("كلمة المرور يجب أن تحتوي على حروف وأرقام")}));
  EXPECT_TRUE(AuthService().authenticate("boss", "Newpass123").has_value());
}

TEST_F(LoginDialogTest, LanguageChangeIsSavedAtOnceOnThisDeviceAndTranslatesInPlace) {
  auto window = make();
  EXPECT_EQ(chosen_device_language(), "") << "building saves nothing";
  window->language_combo->setCurrentIndex(1);
  EXPECT_EQ(chosen_device_language(), "en");
  // The shop's default, which every other device reads, stays.
  EXPECT_EQ(SettingsService().get_system_settings().value("app_language").toString(), "ar");
  EXPECT_EQ(make()->windowTitle(), "Login") << "the next sign-in on this device";
  EXPECT_EQ(window->windowTitle(), "Login");
  EXPECT_EQ(window->login_button->text(), "Sign in");
  EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(window->lang_label->text(), QStringLiteral("Language / اللغة:"));
  auto seen = close_next_box();
  sign_in(*window, "boss", "wrong");
  EXPECT_EQ(seen->text, "Invalid username or password");
}

// A choice this device cannot keep (its file's place taken by a folder) is
// said in the chosen language, and the screens still switch to it; nothing
// is thrown out of the drop-down's signal.
TEST_F(LoginDialogTest, ALanguageThatCannotBeKeptIsSaidAndStillShown) {
  auto window = make();
  ASSERT_TRUE(QDir().mkpath(device_language_path()));
  auto seen = close_next_box();
  window->language_combo->setCurrentIndex(window->language_combo->findData("en"));
  QTRY_VERIFY(!seen->text.isEmpty());
  EXPECT_EQ(seen->title, "Warning");
  EXPECT_TRUE(seen->text.startsWith("The file " + QDir::toNativeSeparators(device_language_path()) +
                                    " could not be written"))
      << seen->text.toStdString();
  EXPECT_EQ(window->login_button->text(), "Sign in");
  EXPECT_EQ(chosen_device_language(), "");
}

// Qt's own boxes speak the language chosen at sign-in, in its direction.
TEST_F(LoginDialogTest, QtsOwnButtonsFollowTheLanguageChosenAtSignIn) {
  put_setting("app_language", "en");
  auto window = make();
  const auto yes_text = [] {
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
  };
  window->language_combo->setCurrentIndex(window->language_combo->findData("ar"));
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  const QString arabic = yes_text();
  EXPECT_TRUE(std::any_of(arabic.begin(), arabic.end(), [](QChar c) { return c.script() == QChar::Script_Arabic; }))
      << arabic.toStdString();
  window->language_combo->setCurrentIndex(window->language_combo->findData("en"));
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(yes_text(), "&Yes");
}

// The boxes' standard buttons come from the table in the program's language,
// whatever catalogue Qt has loaded (a tool window of the service installs
// the Arabic one).
TEST_F(LoginDialogTest, StandardButtonsReadInTheProgramsLanguageWhateverQtsCatalogue) {
  apply_qt_catalogue("ar");
  struct Case {
    const char* language;
    QString yes, no, ok;
  };
  for (const Case& c : {Case{"en", "Yes", "No", "OK"}, Case{"ar", "نعم", "لا", "موافق"}}) {
    SCOPED_TRACE(c.language);
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
    name_standard_buttons(box, Translator(c.language));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.yes);
    EXPECT_EQ(box.button(QMessageBox::No)->text(), c.no);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), c.ok);
  }
  EXPECT_EQ(interface_language(), "ar");
  apply_qt_catalogue("en");
  EXPECT_EQ(interface_language(), "en");
}

// The advice line wraps; the window must be tall enough for all of it, also
// when the language changes while the window is open.
// The advice to change the default password is for as long as an active
// administrator still has to; a clerk's pending change does not bring it back.
TEST_F(LoginDialogTest, AdviceLineShowsOnlyWhileAnAdministratorMustChangeThePassword) {
  struct Case {
    const char* must_change;  // usernames flagged
    bool shown;
  };
  const Case cases[] = {{"", false}, {"clerk", false}, {"boss", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.must_change);
    db_session([&](Connection& db) {
      db.execute("UPDATE users SET must_change_password = CASE WHEN username = ? THEN 1 ELSE 0 END",
                 {QString::fromUtf8(c.must_change)});
    });
    auto window = make();
    window->show();
    EXPECT_EQ(window->hint->isVisible(), c.shown);
  }
}

// The language caption names both languages, the interface's first, and
// reads in the window's direction: its colon ends it, on the right in
// English and on the left in Arabic.
TEST_F(LoginDialogTest, TheLanguageCaptionReadsInTheWindowsDirection) {
  const struct {
    const char* language;
    QString caption;
  } cases[] = {{"ar", QStringLiteral("اللغة / Language:")}, {"en", QStringLiteral("Language / اللغة:")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    put_setting("app_language", QString::fromLatin1(c.language));
    auto window = make();
    window->show();
    const auto expect_caption = [&](const QString& caption, Qt::LayoutDirection direction) {
      EXPECT_EQ(window->lang_label->text(), caption);
      EXPECT_EQ(window->layoutDirection(), direction);
      // The text's own direction (its first strong letter) is the window's.
      EXPECT_EQ(caption.isRightToLeft(), direction == Qt::RightToLeft);
    };
    const bool english = QLatin1String(c.language) == QLatin1String("en");
    expect_caption(c.caption, english ? Qt::LeftToRight : Qt::RightToLeft);
    window->resize(1366, 768);
    shoot_screen(*window, QStringLiteral("login_language_caption_") + c.language);
    // Switched in place to the other language.
    window->language_combo->setCurrentIndex(window->language_combo->findData(english ? "ar" : "en"));
    expect_caption(english ? cases[0].caption : cases[1].caption, english ? Qt::RightToLeft : Qt::LeftToRight);
    window->hide();
  }
}

TEST_F(LoginDialogTest, AdviceLineIsShownWholeInEitherLanguage) {
  db_session([](Connection& c) { c.execute("UPDATE users SET must_change_password = 1 WHERE username = 'boss'"); });
  apply_application_style();
  load_application_font();
  const auto shown_whole = [](LoginWindow& window) {
    QApplication::processEvents();
    return window.hint->height() >= window.hint->heightForWidth(window.hint->width());
  };
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    put_setting("app_language", language);
    auto window = make();
    window->show();
    EXPECT_TRUE(shown_whole(*window));
    window->language_combo->setCurrentIndex(language == "en" ? 0 : 1);
    EXPECT_TRUE(shown_whole(*window));
  }
  qApp->setStyleSheet(QString());
  QFont::removeSubstitutions(QStringLiteral("Segoe UI"));
  QFont::removeSubstitutions(QStringLiteral("Tahoma"));
}

}  // namespace
}  // namespace tarnu::testing
