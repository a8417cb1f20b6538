// Start-up: database retry box, first run, sign-in hand-over to the main
// window, archiving after an administrator's sign-in.

#include <QLabel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "accounting_pos/app.h"
#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/ui/shell/setup_wizard.h"
#include "accounting_pos/ui/shell/startup_dialogs.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Creates the application if there is none yet, then returns it as the QApplication that
// StartupRoutine::start() takes.
QApplication& gui_app() {
  ensure_gui_app();
  return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Prepares no database itself: the fresh-folder tests rely on that, and tests needing accounts
// call prepare_test_database() first. Fake screens stand in for the menu's pages, so opening the
// main window builds no real ones.
class StartupTest : public AppDirTest {
 protected:
  void SetUp() override {
    gui_app();
    register_fake_screens();
  }
  void TearDown() override {
    clear_screens();
    // Probe, provider and hooks outlive a test, while some of the lambdas given to them refer to
    // its local variables. They are emptied here so that none is called after those are gone.
    set_network_client_probe({});
    set_server_info_provider({});
    set_local_network_hooks({});
    qApp->setStyleSheet(QString());
    QApplication::setLayoutDirection(Qt::LeftToRight);
  }

  // Runs as an on_modal() action inside the wizard's own event loop. The watcher for the success
  // box is armed before the click, because that box opens on top of the wizard and blocks until it
  // is closed. The country stays at its preset value.
  static void complete_wizard(StartupWizard* wizard) {
    wizard->store_name_input->setText("Salam Market");
    wizard->admin_name_input->setText("Owner Person");
    wizard->admin_username_input->setText("owner");
    wizard->password_input->setText("Secret123");
    wizard->confirm_password_input->setText("Secret123");
    close_next_box();
    wizard->save_button->click();
  }
};

// The caption Qt gives its own Yes button: Qt's catalogue for the language.
QString yes_button_text() {
  // The box is never shown; building it is enough for the button to get its caption in the current
  // language.
  QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
  return box.button(QMessageBox::Yes)->text();
}

TEST_F(StartupTest, FreshFolderRunsWizardThenSignInOpensTheMainWindow) {
  StartupRoutine routine;
  // Armed before start(), which blocks while the wizard is open.
  auto wizard_seen = on_modal<StartupWizard>(complete_wizard);
  const std::optional<int> status = routine.start(gui_app());
  ASSERT_TRUE(*wizard_seen);
  // No status means that the program goes on to its event loop; a value would be the exit code.
  ASSERT_FALSE(status.has_value());
  LoginWindow* login = routine.login_window();
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("النظام المحاسبي ونقاط البيع"));
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_NE(yes_button_text(), "&Yes");

  login->username_input->setText("owner");
  login->password_input->setText("Secret123");
  // Signing in and opening the main window happen within this click, so the result can be checked
  // right after it.
  login->login_button->click();

  MainWindow* window = routine.main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(window->user.value("username").toString(), "owner");
  EXPECT_EQ(window->store_title->text(), "Salam Market");
  // 28 buttons and 5 separators, 33 items in all, since menu_layout() lists both.
  EXPECT_EQ(menu_layout(*window).count(), 28 + 5);  // the administrator's full menu
  EXPECT_EQ(window->active_page.value_or(""), "dashboard");
}

TEST_F(StartupTest, ClosingTheWizardEndsWithStatusZero) {
  StartupRoutine routine;
  // Needs no flag: if the wizard did not come up, the status below would not be 0.
  on_modal<StartupWizard>([](StartupWizard* wizard) { wizard->reject(); });
  // An empty optional is not equal to 0, so this also fails when start-up goes on without a
  // status.
  EXPECT_EQ(routine.start(gui_app()), 0);
  EXPECT_EQ(routine.login_window(), nullptr);
}

TEST_F(StartupTest, AnyStoredUserSkipsTheWizardAndLanguageNamesTheApplication) {
  prepare_test_database();
  const qint64 id = insert_test_user("gone", "Secret123", 2);
  db_session([&](Connection& c) {
    // Even an account that is both inactive and deleted must count as a stored user; otherwise the
    // wizard would offer first-run set-up on a database already in use.
    c.execute("UPDATE users SET is_active = 0, is_deleted = 1 WHERE id = ?", {id});
    c.execute("UPDATE system_settings SET value = 'en' WHERE key = 'app_language'");
  });
  StartupRoutine routine;
  // Rejects the wizard if it does appear, so that a failure shows in the flag and does not hang
  // the test.
  auto wizard_seen = on_modal<StartupWizard>([](StartupWizard* wizard) { wizard->reject(); }, 500);
  EXPECT_FALSE(routine.start(gui_app()).has_value());
  // Waits past the watcher's 500 ms, so its timer has stopped before the flag is read and cannot
  // act on a later window.
  QTest::qWait(600);
  EXPECT_FALSE(*wizard_seen);
  ASSERT_NE(routine.login_window(), nullptr);
  EXPECT_EQ(QApplication::applicationName(), "Accounting and POS System");
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(yes_button_text(), "&Yes");
}

// Two runs over the same data: first a user who is merely named like an administrator, then a real
// one. The first must leave the old entries for the second to archive.
TEST_F(StartupTest, AdministratorSignInArchivesOldAuditEntriesOthersNever) {
  prepare_test_database();
  insert_test_user("boss", "Secret123", 1);
  insert_test_user("admin", "Secret123", 2);  // named admin, but not of the administrator role
  db_session([](Connection& c) {
    for (int i = 0; i < 2; ++i) {
      // 200 days is more than the six months named in the message, so both rows are due; the row
      // added after the loop is dated now and must not be counted.
      c.execute("INSERT INTO audit_logs (action, event_date) VALUES ('old', datetime('now', '-200 days'))");
    }
    c.execute("INSERT INTO audit_logs (action) VALUES ('recent')");
  });
  // Reads the table afresh on each call, so it can be compared after either run.
  auto old_entries = [] {
    return db_session([](Connection& c) {
      return c.execute("SELECT COUNT(*) FROM audit_logs WHERE action = 'old'").scalar().toInt();
    });
  };

  StartupRoutine clerk_run;
  ASSERT_FALSE(clerk_run.start(gui_app()).has_value());
  // Watches for 300 ms only, and the wait of 400 ms below outlasts it. The watcher is then gone
  // and cannot take the box meant for the second run.
  auto none = close_next_box(300);
  clerk_run.open_main_window(*AuthService().authenticate("admin", "Secret123"));
  QTest::qWait(400);
  // An untouched record means that no box appeared.
  EXPECT_TRUE(none->title.isEmpty());
  EXPECT_EQ(old_entries(), 2);

  StartupRoutine boss_run;
  ASSERT_FALSE(boss_run.start(gui_app()).has_value());
  auto box = close_next_box();
  boss_run.open_main_window(*AuthService().authenticate("boss", "Secret123"));
  // The box is modal and closes before open_main_window() returns, so its text is already recorded
  // here.
  EXPECT_EQ(box->title, QStringLiteral("صيانة دورية (الأرشفة التلقائية)"));
  // The 2 in the sentence is the number of old rows inserted above.
  EXPECT_EQ(box->text, QStringLiteral("قام النظام تلقائياً بأرشفة 2 حركة تدقيق أقدم من 6 أشهر بنجاح، وذلك للحفاظ على "
                                      "سرعة وكفاءة قاعدة البيانات."));
  EXPECT_EQ(old_entries(), 0);
}

TEST_F(StartupTest, BackupOnQuitUnlessDisabledOrClientDevice) {
  prepare_test_database();
  insert_test_user("boss", "Secret123", 1);
  StartupRoutine routine;
  ASSERT_FALSE(routine.start(gui_app()).has_value());
  // Counts the files in the backup folder; the cases compare counts before and after, since files
  // from earlier cases remain.
  auto backups = [] { return QDir(BACKUP_DIR()).entryList(QDir::Files).size(); };

  // One device state and the number of backup files that quitting must add.
  struct Case {
    const char* name;
    const char* enabled;  // null: no setting
    bool client;
    int taken;
  };
  // A missing setting counts as enabled, and a client device takes no backup even with the setting
  // on.
  const QList<Case> cases = {
      {"enabled", "1", false, 1},
      {"disabled", "0", false, 0},
      {"no setting", nullptr, false, 1},
      {"client device", "1", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.enabled) {
      put_setting("backup_enabled", c.enabled, "bool");
    } else {
      db_session([](Connection& conn) { conn.execute("DELETE FROM system_settings WHERE key = 'backup_enabled'"); });
    }
    // Refers to the current row, so the probe is reset after the loop, before the list goes out of
    // scope.
    set_network_client_probe([&c] { return c.client; });
    const qsizetype before = backups();
    routine.create_auto_backup_on_exit();
    EXPECT_EQ(backups() - before, c.taken);
  }
  set_network_client_probe({});

  // A backup that cannot be written is only logged; the quit goes on.
  QDir(BACKUP_DIR()).removeRecursively();
  // A plain file now occupies the folder's path, so the backup has nowhere to be written.
  QFile blocker(BACKUP_DIR());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  put_setting("backup_enabled", "1", "bool");
  EXPECT_NO_THROW(routine.create_auto_backup_on_exit());
}

// Plays two conversations. In the first the server stays away until a retry finds the device
// working locally; in the second it answers, but with a version that does not match, and the user
// leaves.
TEST_F(StartupTest, UnreachableMainDeviceAsksUntilItWorksOrTheUserLeaves) {
  const QString unreachable = QStringLiteral("الجهاز الرئيسي (10.0.0.5) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة.");
  set_network_client_probe([] { return true; });
  set_server_info_provider([unreachable]() -> QVariantMap { throw ServerUnavailableError(unreachable); });
  int resets = 0;
  int setups = 0;
  LocalNetworkHooks hooks;
  // Switching the probe off here ties success to the pool reset: as long as no reset has happened,
  // each attempt still meets the unreachable server.
  hooks.reset_pool = [&] {
    ++resets;
    set_network_client_probe([] { return false; });  // the next attempt prepares locally
  };
  hooks.run_setup_dialog = [&] { ++setups; };
  set_local_network_hooks(hooks);

  QStringList asked;
  // The first attempt fails and the network settings are opened, the second fails and is answered
  // with a retry, and the third succeeds. That makes two questions, one set-up and one reset. A
  // third question would find this list empty.
  QList<DatabaseRetryChoice> answers = {DatabaseRetryChoice::NetworkSettings, DatabaseRetryChoice::Retry};
  EXPECT_TRUE(connect_database([&](const QString& message) {
    asked << message;
    return answers.takeFirst();
  }));
  EXPECT_EQ(asked, (QStringList{unreachable, unreachable}));
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(resets, 1);

  // The first part ended with the device probed as local, so it is made a client again.
  set_network_client_probe([] { return true; });
  set_server_info_provider([]() -> QVariantMap { return {{"schema_version", 3}, {"app_version", "1.0.0"}}; });
  asked.clear();
  // Leaving must return false after a single question, without another attempt.
  EXPECT_FALSE(connect_database([&](const QString& message) {
    asked << message;
    return DatabaseRetryChoice::Exit;
  }));
  ASSERT_EQ(asked.size(), 1);  // the version mismatch message
  EXPECT_FALSE(asked[0].isEmpty());
}

TEST_F(StartupTest, RetryBoxIsRightToLeftAndEscapeMeansExit) {
  auto seen = on_modal<QMessageBox>([](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("تعذر الاتصال بالجهاز الرئيسي"));
    EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(box->buttons().size(), 3);
    // Closes the box by keyboard, as the nested loop would otherwise keep ask_database_retry()
    // from returning.
    QTest::keyClick(box, Qt::Key_Escape);
  });
  EXPECT_EQ(ask_database_retry("no link"), DatabaseRetryChoice::Exit);
  // The expectations inside the action count for something only if it ran, which this flag proves.
  EXPECT_TRUE(*seen);

  on_modal<QMessageBox>([](QMessageBox* box) {
    // Finds the button by its caption, so the test does not depend on the order in which the box
    // lists its buttons.
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("إعدادات الشبكة")) button->click();
    }
  });
  EXPECT_EQ(ask_database_retry("no link"), DatabaseRetryChoice::NetworkSettings);
}

// On an English till the box reads in English, left to right: its title,
// its buttons and the refusal it shows; Enter still tries again. The check
// of shown texts reads the box as it opens.
TEST_F(StartupTest, OnAnEnglishTillTheRetryBoxReadsInEnglish) {
  // Kept so that the second half can show the same box in the earlier language.
  const QString before = interface_language();
  apply_qt_catalogue(QStringLiteral("en"));
  const QString unreachable = QStringLiteral("الجهاز الرئيسي (10.0.0.5) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة.");
  auto seen = on_modal<QMessageBox>([&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Could Not Reach the Main Device"));
    EXPECT_EQ(box->layoutDirection(), Qt::LeftToRight);
    // The refusal is handed over in Arabic; the box must show the translator's English for it.
    EXPECT_EQ(box->text(), Translator(QStringLiteral("en")).refusal(unreachable));
    // The range holds the Arabic block of Unicode, so a single letter left untranslated fails the
    // check.
    EXPECT_FALSE(box->text().contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]"))))
        << box->text().toStdString();
    QStringList captions;
    for (QAbstractButton* button : box->buttons()) captions << button->text();
    // Sorted first, because button order differs between platforms.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{"Exit", "Network Settings", "Try Again"}));
    shoot_screen(*box, QStringLiteral("startup_retry_en"));
    // Enter presses the default button, which must be the one that tries again.
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(ask_database_retry(unreachable), DatabaseRetryChoice::Retry);
  EXPECT_TRUE(*seen);
  // Must come before the second box is opened, since its captions are made in the language then in
  // force.
  apply_qt_catalogue(before);
  on_modal<QMessageBox>([&](QMessageBox* box) {
    shoot_screen(*box, QStringLiteral("startup_retry_ar"));
    QTest::keyClick(box, Qt::Key_Escape);
  });
  EXPECT_EQ(ask_database_retry(unreachable), DatabaseRetryChoice::Exit);
}

}  // namespace
}  // namespace tarnu::testing
