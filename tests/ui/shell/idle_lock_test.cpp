// Idle lock: the setting, the countdown, the lock dialog over the windows and
// the unlock with the signed-in user's password.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/shell/lock_screen_dialog.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Runs the idle lock end to end on shortened time: a stored number of minutes becomes an interval,
// the interval's end brings up a modal lock dialog with covers over the windows, and the password
// takes both away. With a minute set to 100 ms, a setting of 1 locks after 100 ms and the default
// of 30 gives 3000 ms. Handlers for modal boxes are registered before the step that opens the box,
// because that step does not return until the box closes. The minute length and the exit handler
// are static, so they are shared by all tests in the process.
constexpr int kMinuteMs = 100;

class IdleLockTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    MainWindow::set_idle_minute_ms_for_tests(kMinuteMs);
  }
  // Both overrides outlive the fixture. The exit handler must go in particular: the exit test's
  // lambda holds a reference to a local variable that no longer exists once that test returns.
  void TearDown() override {
    MainWindow::set_idle_minute_ms_for_tests(0);
    LockScreenDialog::set_exit_handler_for_tests({});
    ShellTest::TearDown();
  }
};

TEST_F(IdleLockTest, SettingGivesWholeMinutesOrOff) {
  struct Case {
    const char* value;  // null: no setting
    const char* type;
    int minutes;
  };
  // Fractions are cut, not rounded: 2.9 gives 2 minutes (200 ms here) and 0.5 gives 0, which is
  // off. An unreadable value depends on its type: "nan" stored as a number falls back to 30, while
  // "abc" stored as text gives 0.
  const QList<Case> cases = {
      // Past the setting's bounds (-5) a stored value reads as its default.
      {nullptr, "number", 30}, {"0", "number", 0},     {"-5", "number", 30}, {"2.9", "number", 2},
      {"500", "number", 30},   {"nan", "number", 30},
      {"0.5", "number", 0},    {"", "text", 0},        {"abc", "text", 0},  {"7", "text", 7},
  };
  auto window = make_main_window(signed_in("boss", "Secret123"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "missing");
    if (c.value) {
      put_setting("idle_lock_minutes", c.value, c.type);
    } else {
      db_session([](Connection& conn) { conn.execute("DELETE FROM system_settings WHERE key = 'idle_lock_minutes'"); });
    }
    // One window serves all the cases, so each newly stored value has to be applied by hand before
    // the timer is checked.
    window->_apply_idle_lock_setting();
    EXPECT_EQ(window->idle_lock_ms(), c.minutes * kMinuteMs);
    EXPECT_EQ(window->idle_timer()->isActive(), c.minutes > 0);
  }
}

TEST_F(IdleLockTest, InputAnywhereRestartsTheCountdown) {
  // A 100 ms minute would lock during the 700 ms wait below. With 2000 ms about 1300 remain after
  // the wait, under the 1500 limit, and a restart brings the figure back above 1700.
  MainWindow::set_idle_minute_ms_for_tests(2000);
  put_setting("idle_lock_minutes", "1", "number");
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->show();
  QTest::qWait(700);
  EXPECT_LT(window->idle_timer()->remainingTime(), 1500);
  QTest::keyClick(static_cast<QWidget*>(window->store_title), Qt::Key_A);
  EXPECT_GT(window->idle_timer()->remainingTime(), 1700);
  EXPECT_FALSE(window->is_locked());
}

TEST_F(IdleLockTest, LocksAfterTheIntervalCoversWindowsAndOpensOnlyWithThePassword) {
  put_setting("idle_lock_minutes", "1", "number");
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->_show_page("customers");
  window->show();

  bool covered = false;
  std::shared_ptr<SeenBox> wrong;
  auto unlocked = on_modal<LockScreenDialog>([&](LockScreenDialog* dialog) {
    EXPECT_TRUE(window->is_locked());
    EXPECT_FALSE(window->idle_timer()->isActive());
    EXPECT_TRUE(dialog->findChild<QLabel*>("lockMessage")->text().contains("Boss Person"));
    // The cover must fill the window and be its last child, since Qt paints later siblings over
    // earlier ones.
    auto* cover = window->findChild<QWidget*>("lockCover");
    covered = cover && cover->isVisible() && cover->geometry() == window->rect() &&
              window->children().last() == cover;

    // Escape and the window system's close leave it locked.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());

    // Armed before the attempt, as the error box would otherwise block inside _try_unlock. The
    // record is kept outside the handler so that its texts can be checked after the unlock.
    wrong = close_next_box();
    dialog->password_input->setText("wrong-password");
    dialog->_try_unlock();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->password_input->text().isEmpty());

    dialog->password_input->setText("Secret123");
    QTest::keyClick(dialog->password_input, Qt::Key_Return);
  });
  // The wait runs the event loop in which the idle timer fires. Both conditions are needed,
  // because the window is still locked while the handler runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return *unlocked && !window->is_locked(); }, 5000));
  EXPECT_TRUE(covered);
  EXPECT_EQ(wrong->title, QStringLiteral("النظام مقفل"));
  EXPECT_EQ(wrong->text, QStringLiteral("كلمة المرور غير صحيحة"));
  EXPECT_EQ(window->findChild<QWidget*>("lockCover"), nullptr);
  EXPECT_EQ(window->active_page.value_or(""), "customers");
  EXPECT_TRUE(window->idle_timer()->isActive());  // a fresh countdown
}

TEST_F(IdleLockTest, LockComesOverAnOpenEditorAndLeavesItOpen) {
  put_setting("idle_lock_minutes", "1", "number");
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->show();
  QDialog editor(window.get());
  auto* field = new QLineEdit(&editor);
  field->setText("typed, not saved");

  bool editor_covered = false;
  bool editor_kept = false;
  on_modal<LockScreenDialog>([&](LockScreenDialog* dialog) {
    auto* cover = editor.findChild<QWidget*>("lockCover");
    editor_covered = cover && cover->isVisible();
    // Read again at the unlock: switched off meanwhile, no further lock.
    put_setting("idle_lock_minutes", "0", "number");
    dialog->password_input->setText("Secret123");
    dialog->_try_unlock();
  });
  // The lock comes at about 100 ms, so by 1500 ms the unlock is over and the editor can be
  // checked. Accepting it here is what lets exec() below return.
  QTimer::singleShot(1500, &editor, [&] {
    editor_kept = editor.isVisible() && field->text() == "typed, not saved" &&
                  editor.findChild<QWidget*>("lockCover") == nullptr;
    editor.accept();
  });
  editor.exec();
  EXPECT_TRUE(editor_covered);
  EXPECT_TRUE(editor_kept);
  EXPECT_FALSE(window->idle_timer()->isActive());
}

TEST_F(IdleLockTest, FifthWrongPasswordShowsTheLockoutWithSecondsLeft) {
  auto dialog = std::make_unique<LockScreenDialog>(signed_in("boss", "Secret123"), Translator("en"));
  QStringList texts;
  // Attempts 0 to 3 get the plain error, attempt 4 is the fifth failure and starts the ban, and
  // attempt 5 brings the right password while the ban runs.
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto seen = close_next_box();
    dialog->password_input->setText(attempt < 5 ? "nope" : "Secret123");
    dialog->_try_unlock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen->text.isEmpty(); }, 3000));
    texts << seen->text;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[i], "Incorrect password");
  EXPECT_TRUE(texts[4].contains("Please try again in 30 seconds.")) << texts[4].toStdString();
  // During the ban even the right password is answered with the time left.
  EXPECT_TRUE(texts[5].contains("This account is temporarily locked")) << texts[5].toStdString();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(IdleLockTest, ExitAsksAndEndsOnlyOnYes) {
  std::optional<int> status;
  // Recording the code lets the test carry on past a confirmed exit, and an empty status shows
  // that the handler was not called.
  LockScreenDialog::set_exit_handler_for_tests([&](int code) { status = code; });
  LockScreenDialog dialog(signed_in("boss", "Secret123"), Translator("ar"));
  dialog.show();

  on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  dialog._exit_application();
  EXPECT_FALSE(status.has_value());

  on_modal<QMessageBox>([](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("إغلاق البرنامج"));
    box->button(QMessageBox::Yes)->click();
  });
  dialog._exit_application();
  EXPECT_EQ(status, 0);
}

TEST_F(IdleLockTest, ExitButtonStandsFirstInReadingOrder) {
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    LockScreenDialog dialog(signed_in("boss", "Secret123"), Translator(language));
    dialog.show();
    auto* exit_button = dialog.findChild<QPushButton*>("posDangerButton");
    auto* unlock_button = dialog.findChild<QPushButton*>("posFinishButton");
    // Reading starts at the right in Arabic, so the first button has the larger x there and the
    // smaller one in English. The positions are compared after show(), when the layout has placed
    // the buttons.
    const bool exit_on_right = exit_button->x() > unlock_button->x();
    EXPECT_EQ(exit_on_right, QString(language) == "ar");
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowCloseButtonHint, Qt::WindowFlags());
  }
}

}  // namespace
}  // namespace tarnu::testing
