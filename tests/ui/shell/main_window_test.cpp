// Main window: frame, language, status bar, workspace navigation, settings
// follow-up and the top bar.

#include <QVBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Drives a real main window against a prepared database and fake screens, and checks what the user
// would see. A test usually stores its settings, signs a user in, builds the window, then shows
// pages or opens dialogs and reads labels, the workspace and the counters of built pages and run
// dialogs. The window takes its language when it is built and again when the settings dialog is
// accepted, so a setting has to be stored before that step. The fixture adds a clerk without
// administrator rights, a second warehouse and a known store name.
class MainWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    insert_test_user("clerk", "Secret123", 2, "Clerk Person");
    db_session([](Connection& c) {
      c.execute("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال')");
      c.execute("INSERT INTO store_settings (id, store_name) VALUES (1, 'متجر الاختبار') "
                "ON CONFLICT(id) DO UPDATE SET store_name = excluded.store_name");
    });
  }

  // Objects given to deleteLater() normally go only when control returns to the event loop, which
  // a test body may never do. This delivers those deletions at once, for all objects, so that
  // tests can check what is gone.
  static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(MainWindowTest, LanguageDecidesTitleAndDirection) {
  struct Case {
    const char* language;  // null: no setting
    QString title;
    Qt::LayoutDirection direction;
  };
  // Only "en" gives the English window. A missing setting and an unsupported language such as "fr"
  // both fall back to Arabic, laid out from right to left.
  const QList<Case> cases = {
      {"ar", QStringLiteral("النظام المحاسبي ونقاط البيع"), Qt::RightToLeft},
      {nullptr, QStringLiteral("النظام المحاسبي ونقاط البيع"), Qt::RightToLeft},
      {"fr", QStringLiteral("النظام المحاسبي ونقاط البيع"), Qt::RightToLeft},
      {"en", QStringLiteral("Accounting and POS System"), Qt::LeftToRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "missing");
    if (c.language) {
      put_setting("app_language", c.language);
    } else {
      // The "ar" case before this one has stored a value, so the row must be deleted for the
      // setting to be truly missing.
      db_session([](Connection& conn) { conn.execute("DELETE FROM system_settings WHERE key = 'app_language'"); });
    }
    auto window = make_main_window(signed_in("boss", "Secret123"));
    EXPECT_EQ(window->windowTitle(), c.title);
    EXPECT_EQ(window->layoutDirection(), c.direction);
    // The content widget is checked apart from the window, since a direction set on one alone
    // would leave the frame and its content facing different ways.
    EXPECT_EQ(window->centralWidget()->layoutDirection(), c.direction);
    EXPECT_EQ(window->minimumSize(), QSize(980, 620));
  }
}

TEST_F(MainWindowTest, StatusBarNamesWarehouseOnceOrADash) {
  put_setting("app_language", "en");
  UserRecord user = signed_in("clerk", "Secret123");
  // Changes only the record handed to the window, not the database, so the label is shown to come
  // from the record.
  user.insert("default_warehouse_name", "Main");
  auto window = make_main_window(user);
  auto* label = window->centralWidget()->findChild<QLabel*>("statusUserLabel");
  auto* version = window->centralWidget()->findChild<QLabel*>("statusVersionLabel");
  // the seeded role by its English name
  EXPECT_EQ(label->text(), "Warehouse: Main | User: Clerk Person | Role: Branch Employee");
  EXPECT_EQ(version->text(), "Version 2.2.0 | Current record: fixed");

  // With an empty name the caption stays and a dash takes the name's place, so the user part still
  // follows in its usual position.
  user.insert("default_warehouse_name", "");
  auto without = make_main_window(user);
  EXPECT_TRUE(without->centralWidget()
                  ->findChild<QLabel*>("statusUserLabel")
                  ->text()
                  .startsWith(QStringLiteral("Warehouse: — | User: Clerk Person")));
}

TEST_F(MainWindowTest, WorkspaceHoldsOneFreshPageAtATime) {
  auto window = make_main_window(signed_in("boss", "Secret123"));
  // Built with the dashboard on show and nothing else.
  EXPECT_EQ(window->active_page.value_or(""), "dashboard");
  ASSERT_NE(workspace_widget(*window), nullptr);
  EXPECT_EQ(workspace_widget(*window)->objectName(), "page:dashboard");

  window->_show_page("customers");
  // A QPointer turns null when its widget is destroyed, so it can tell whether the old page is
  // really gone; a plain pointer would dangle.
  QPointer<QWidget> first = workspace_widget(*window);
  // Asking for the page already on show must build it anew: two builds are counted, and the layout
  // holds just the second page.
  window->_show_page("customers");
  flush_deletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(window->workspace_layout->count(), 1);
  EXPECT_EQ(pages_built("customers"), 2);
  EXPECT_EQ(workspace_widget(*window)->parentWidget(), window->workspace_page);

  // A screen that is not built yet leaves the workspace empty.
  unregister_screen("dashboard");
  window->_show_dashboard();
  // The active page records what was asked for, so it reads "dashboard" even though no widget
  // could be built for it.
  EXPECT_EQ(window->active_page.value_or(""), "dashboard");
  EXPECT_EQ(window->workspace_layout->count(), 0);
}

// The workspace keeps 680 pixels where the screen has room; on a small one
// it gives way, so that a page needs no scrolling in a window that takes
// the screen.
TEST_F(MainWindowTest, TheWorkspaceGivesWayOnASmallScreenAndKeepsItsMinimumWhereThereIsRoom) {
  struct Case {
    QSize room;  // the screen's available area less the title bar
    bool minimum_holds;
  };
  // Height decides here: at the same width of 1366, a room 768 high makes the minimum give way and
  // one 900 high keeps it.
  const Case cases[] = {
      {{1366, 768 - kTitleBar}, false}, {{1024, 600 - kTitleBar}, false}, {{1366, 768}, false},
      {{1920, 1080 - kTitleBar}, true}, {{1366, 900}, true},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    put_setting("app_language", language);
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + std::to_string(c.room.width()) + "x" +
                   std::to_string(c.room.height()));
      // The room replaces the real screen's size, so results do not depend on the machine. It is
      // set before the window is built, so that the window is laid out for it from the start.
      MainWindow::set_screen_room_for_tests(QRect(QPoint(0, 0), c.room));
      auto window = make_main_window(signed_in("boss", "Secret123"));
      window->resize(c.room);
      window->show();
      window->_show_page("customers");
      // Runs the event loop briefly so that the resize and the new page are laid out before
      // anything is measured.
      QTest::qWait(20);
      EXPECT_TRUE(out_of_sight(*window).isEmpty()) << out_of_sight(*window).join('\n').toStdString();
      if (c.minimum_holds) {
        EXPECT_EQ(window->workspace_page->minimumHeight(), 680);
      } else {
        EXPECT_LT(window->workspace_page->minimumHeight(), 680);
      }
      // The rebuilt content after saved settings fits again.
      set_fake_dialog_behaviour("settings", true);
      // Accepting the settings rebuilds the content and returns to the dashboard, so the second
      // check measures a different page in a new layout.
      window->_open_dialog("settings");
      QTest::qWait(20);
      EXPECT_TRUE(out_of_sight(*window).isEmpty()) << out_of_sight(*window).join('\n').toStdString();
    }
  }
  // The room is static and outlives the windows, so it is cleared here; later tests would
  // otherwise be laid out for the last case's size.
  MainWindow::set_screen_room_for_tests(std::nullopt);
}

TEST_F(MainWindowTest, ClosingPosOrStockWindowRebuildsThePageOtherDialogsDoNot) {
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->_show_page("reports");
  for (const char* dialog : {"pos", "inventory"}) {
    // The counter runs on over the whole test, so each dialog is judged by the difference: exactly
    // one more build after pos or inventory, none after the others.
    const int before = pages_built("reports");
    window->_open_dialog(dialog);
    EXPECT_EQ(pages_built("reports"), before + 1) << dialog;
    EXPECT_EQ(window->active_page.value_or(""), "reports");
  }
  // The users dialog is made to end as rejected, so the loop below says nothing about an accepted
  // one.
  set_fake_dialog_behaviour("users", false);
  for (const char* dialog : {"price_inquiry", "categories", "units", "users"}) {
    const int before = pages_built("reports");
    window->_open_dialog(dialog);
    EXPECT_EQ(pages_built("reports"), before) << dialog;
    EXPECT_EQ(dialogs_run(dialog), 1) << dialog;
  }
  // The dialogs may still be waiting for their deferred deletion, and findChildren would count
  // them until it is delivered.
  flush_deletes();
  EXPECT_TRUE(window->findChildren<QDialog*>().isEmpty());  // each dialog destroyed after it ran
}

TEST_F(MainWindowTest, AcceptedSettingsRebuildInTheSavedLanguageRejectedChangeNothing) {
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->_show_page("customers");

  // The fake dialog stores the new language and is then rejected. The window must keep its page
  // and direction although the database has changed, because acceptance triggers the rebuild, not
  // the stored value.
  set_fake_dialog_behaviour("settings", false, [] { put_setting("app_language", "en"); });
  window->_open_dialog("settings");
  EXPECT_EQ(window->active_page.value_or(""), "customers");
  EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);

  // The function runs while the dialog is open, as a real dialog would save before closing, so the
  // rebuild that follows acceptance finds the new values.
  set_fake_dialog_behaviour("settings", true, [] {
    put_setting("app_language", "en");
    put_setting("idle_lock_minutes", "5", "number");
    db_session([](Connection& c) { c.execute("UPDATE store_settings SET store_name = 'New Name' WHERE id = 1"); });
  });
  window->_open_dialog("settings");
  EXPECT_EQ(window->windowTitle(), "Accounting and POS System");
  EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
  // The rebuild does not return to the page that was open: customers was on show before and the
  // dashboard is now.
  EXPECT_EQ(window->active_page.value_or(""), "dashboard");
  EXPECT_EQ(window->store_title->text(), "New Name");
  EXPECT_EQ(menu_texts(*window).first(), "Dashboard");
  // The setting is in minutes and the window answers in milliseconds, so 5 becomes 300000.
  EXPECT_EQ(window->idle_lock_ms(), 5 * 60 * 1000);
}

// A box is a window of its own: after a switch of language without a
// restart it is laid out in the new language's direction, with its buttons
// in that language, whichever way the switch goes.
TEST_F(MainWindowTest, BoxesTakeTheDirectionOfTheLanguageSwitchedTo) {
  struct Case {
    const char* from;
    const char* to;
    Qt::LayoutDirection direction;
    QString no;
  };
  const QList<Case> cases = {{"ar", "en", Qt::LeftToRight, "No"}, {"en", "ar", Qt::RightToLeft, QStringLiteral("لا")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // As the start-up leaves the program for the language it opened in.
    put_setting("app_language", c.from);
    // Direction and Qt's own texts belong to the whole application and not to the window. They are
    // set for each case, or the second would begin with what the first left behind.
    QGuiApplication::setLayoutDirection(Translator(c.from).direction());
    apply_qt_catalogue(c.from);
    auto window = make_main_window(signed_in("boss", "Secret123"));
    const QString to = QString::fromLatin1(c.to);
    // Captures the language by value, since the function runs only later, when the settings dialog
    // opens.
    set_fake_dialog_behaviour("settings", true, [to] { put_setting("app_language", to); });
    window->_open_dialog("settings");
    ASSERT_EQ(window->layoutDirection(), c.direction);

    struct Seen {
      // Starts as a value that no case expects, so the checks below fail if the box never
      // appeared.
      Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
      QString no;
    };
    auto seen = std::make_shared<Seen>();
    // Has to be armed before the question is asked, because question() does not return until the
    // box is closed. The handler reads the box first and then presses Enter, which closes it.
    on_modal<QMessageBox>([seen, to](QMessageBox* box) {
      // Pictures of the boxes are saved only when this variable names a folder; the checks do not
      // depend on it.
      if (const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !shots.isEmpty())
        box->grab().save(QStringLiteral("%1/box_after_switch_to_%2.png").arg(shots, to));
      seen->direction = box->layoutDirection();
      seen->no = box->button(QMessageBox::No)->text().remove(QLatin1Char('&'));  // Qt marks a shortcut
      QTest::keyClick(box, Qt::Key_Return);
    });
    const Translator shown(to);
    EXPECT_FALSE(prompter().question(window.get(), shown.text(QStringLiteral("message.confirm_delete")),
                                     shown.text(QStringLiteral("unit.delete_confirm"), {{"name", "X"}})))
        << "Enter takes the default answer, No";
    EXPECT_EQ(seen->direction, c.direction);
    EXPECT_EQ(seen->no, c.no);
    EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction) << "Qt's own dialogs follow too";
  }
}

TEST_F(MainWindowTest, AdministratorSwitchesWarehouseForLaterScreens) {
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->_show_page("customers");
  // Only a user who may see all warehouses gets the switcher; the clerk's test further down
  // expects none.
  ASSERT_TRUE(window->warehouse_switcher);
  QComboBox* switcher = window->warehouse_switcher;
  // The seeded warehouse 1 and the one the fixture added.
  EXPECT_EQ(switcher->count(), 2);
  EXPECT_EQ(switcher->currentData().toLongLong(), 1);
  EXPECT_EQ(pages_built("customers"), 1);  // building the bar switched nothing

  // Stands for the user's choice of the second entry. The window's own user record takes the new
  // warehouse, and the open page is built again, so its count goes from 1 to 2.
  switcher->setCurrentIndex(1);
  EXPECT_EQ(window->user.value("default_warehouse_id").toLongLong(), 2);
  EXPECT_EQ(window->user.value("default_warehouse_name").toString(), QStringLiteral("فرع الشمال"));
  EXPECT_EQ(pages_built("customers"), 2);

  // The status bar names the switched warehouse, once; a rebuild selects it too.
  const QString status = window->centralWidget()->findChild<QLabel*>("statusUserLabel")->text();
  EXPECT_EQ(status.count(QStringLiteral("فرع الشمال")), 1) << status.toStdString();
  // The seeded warehouse's name contains the same word as the caption, so a second hit would mean
  // that the old name is still on show.
  EXPECT_EQ(status.count(QStringLiteral("المستودع")), 1) << status.toStdString();
  set_fake_dialog_behaviour("settings", true);
  window->_open_dialog("settings");
  // Read from the window again, because the accepted settings have rebuilt the bar that the
  // earlier pointer belonged to.
  EXPECT_EQ(window->warehouse_switcher->currentData().toLongLong(), 2);
}

TEST_F(MainWindowTest, UserWithoutAllWarehousesSeesAFixedArabicLabel) {
  put_setting("app_language", "en");
  UserRecord user = signed_in("clerk", "Secret123");
  // Guards the premise: with the right to see all warehouses, the bar would hold a switcher and no
  // fixed label to check.
  ASSERT_FALSE(user.value("can_view_all_warehouses").toBool());
  auto window = make_main_window(user);
  EXPECT_FALSE(window->warehouse_switcher);
  auto* label = window->centralWidget()->findChild<QLabel*>("warehouseLabel");
  ASSERT_NE(label, nullptr);
  // The caption stays fixed Arabic; the seeded warehouse reads in English.
  ASSERT_EQ(user.value("default_warehouse_name").toString(), QStringLiteral("المستودع الرئيسي"));
  EXPECT_EQ(label->text(), QStringLiteral("المستودع: Main Warehouse"));

  // An empty name falls back to a fixed Arabic phrase here, even in English, where the status bar
  // shows a dash.
  user.insert("default_warehouse_name", "");
  auto unnamed = make_main_window(user);
  EXPECT_EQ(unnamed->centralWidget()->findChild<QLabel*>("warehouseLabel")->text(),
            QStringLiteral("المستودع: المستودع الحالي"));
  EXPECT_EQ(window->store_title->text(), QStringLiteral("متجر الاختبار"));
}

TEST_F(MainWindowTest, ClockTicksWithOneTimerPerTopBar) {
  put_setting("app_language", "en");
  auto window = make_main_window(signed_in("boss", "Secret123"));
  // The English form has a two-digit day, the month spelled out and a twelve-hour time such as
  // "09:07:03 am", with two spaces on each side of the bar.
  const QRegularExpression english(R"(^📅 \d{2} [A-Z][a-z]+ \d{4}  \|  \d{2}:\d{2}:\d{2} (am|pm)$)");
  EXPECT_TRUE(english.match(window->time_label->text()).hasMatch()) << window->time_label->text().toStdString();
  const QString first = window->time_label->text();
  // The text changes once a second, so 2500 ms leaves room for a late tick; the wait ends as soon
  // as one arrives.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->time_label->text() != first; }, 2500));

  set_fake_dialog_behaviour("settings", true);
  // Each accepted dialog rebuilds the top bar. A timer that outlived its old bar would still be
  // active, and the count below would rise above one.
  for (int i = 0; i < 3; ++i) window->_open_dialog("settings");
  flush_deletes();
  int clocks = 0;
  for (QTimer* timer : window->findChildren<QTimer*>()) {
    // Counts only running timers with a one-second interval, so other timers in the window do not
    // disturb the result.
    if (timer->isActive() && timer->interval() == 1000) ++clocks;
  }
  EXPECT_EQ(clocks, 1);

  put_setting("app_language", "ar");
  // The dialog is still set to be accepted, so this rebuilds the bar in Arabic; the month name
  // shows that the clock follows the language.
  window->_open_dialog("settings");
  EXPECT_TRUE(window->time_label->text().contains(QLocale(QLocale::Arabic).monthName(QDate::currentDate().month())));
}

}  // namespace
}  // namespace tarnu::testing
