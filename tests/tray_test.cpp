#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QFile>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QThread>

#include <thread>

#include "accounting_pos/app.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/tray.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/platform/autostart.h"
#include "accounting_pos/platform/firewall.h"
#include "support/prepared_db.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu::network {
namespace {

using tarnu::testing::ScriptedPrompter;

// The server as the tray sees it: a device count, stopping, and the
// threads the tray called it on.
class FakeTrayServer : public TrayServer {
 public:
  MessageList list_devices() override { return {}; }
  QString start_pairing() override { return QStringLiteral("123456"); }
  void stop_pairing() override {}
  int pairing_seconds_left() override { return 0; }
  void revoke_device(const QString&) override {}
  // Each call leaves one entry, so the list's length also tells how often the tray asked for the
  // count.
  int connected_count() override {
    count_threads.append(QThread::currentThread());
    return connected;
  }
  // Only records the call: `connected` keeps its value, so a test can go on refreshing the tray
  // after a stop.
  void stop() override {
    stop_threads.append(QThread::currentThread());
    ++stops;
  }

  // Read when the tray asks, so a value set after the tray is built shows with its next refresh.
  int connected = 0;
  int stops = 0;
  QList<QThread*> count_threads;
  QList<QThread*> stop_threads;
};

class ServiceTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnu::testing::ensure_gui_app();
    set_autostart_entry(autostart);
    set_firewall_rule(firewall);
    set_tray_dialogs({[this](PairingServer& s) { opened.append({"pairing", &s}); },
                      [this](PairingServer& s) { opened.append({"devices", &s}); }});
  }
  // The hooks outlive the fixture and the dialog lambdas hold `this`, so they are taken out before
  // the fixture goes.
  void TearDown() override {
    set_autostart_entry(nullptr);
    set_firewall_rule(nullptr);
    set_tray_dialogs({});
  }
  // Not part of SetUp, because the tray takes its first state (count, check mark, firewall entry,
  // balloon) when built. The tray works on the fixture's server and bridge, so it must go before
  // them; a local variable in the test body sees to that.
  std::unique_ptr<ServiceTray> build() {
    return std::make_unique<ServiceTray>(qApp, server, bridge);
  }
  // A refresh asks once whether the rule exists, so one more probe after the tray is built stands
  // for one more refresh.
  int firewall_probes() const { return static_cast<int>(firewall->calls().filter("exists:").size()); }

  std::shared_ptr<RecordingAutostartEntry> autostart = std::make_shared<RecordingAutostartEntry>();
  std::shared_ptr<RecordingFirewallRule> firewall = std::make_shared<RecordingFirewallRule>();
  std::shared_ptr<ScriptedPrompter> prompts = std::make_shared<ScriptedPrompter>();
  // Must stay below `prompts`: members are initialised in the order they are declared, and this
  // one is made from it.
  ScopedPrompter scoped{prompts};
  FakeTrayServer server;
  _Bridge bridge;
  QList<QPair<QString, PairingServer*>> opened;
};

// Other tests pick entries by these positions (2 pairing, 3 devices, 8 stop), so a new or moved
// entry means changing them too.
TEST_F(ServiceTrayTest, MenuHoldsNinePlacesInOrder) {
  firewall->set_exists(false);
  const auto tray = build();
  const struct {
    bool separator;
    QString text;
    bool enabled;
    bool checkable;
  } places[] = {
      {false, "الجهاز الرئيسي يعمل — 0 جهاز متصل", false, false},
      {true, "", true, false},
      {false, "إضافة جهاز جديد…", true, false},
      {false, "الأجهزة المقترنة…", true, false},
      {true, "", true, false},
      {false, "التشغيل تلقائياً مع ويندوز", true, true},
      {false, "السماح عبر جدار الحماية…", true, false},
      {true, "", true, false},
      {false, "إيقاف الخدمة", true, false},
  };
  const QList<QAction*> actions = tray->menu->actions();
  // Fatal on a mismatch, because the loop below indexes nine actions.
  ASSERT_EQ(actions.size(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(actions[i]->isSeparator(), places[i].separator);
    if (places[i].separator) continue;
    EXPECT_EQ(actions[i]->text(), places[i].text);
    EXPECT_EQ(actions[i]->isEnabled(), places[i].enabled);
    EXPECT_EQ(actions[i]->isCheckable(), places[i].checkable);
  }
  EXPECT_EQ(actions[0], tray->status_action);
  EXPECT_EQ(actions[5], tray->autostart_action);
  EXPECT_EQ(actions[6], tray->firewall_action);
  EXPECT_EQ(tray->menu->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(tray->tray->contextMenu(), tray->menu.get());
  EXPECT_EQ(tray->tray->toolTip(), "Tarnu: الجهاز الرئيسي يعمل — 0 جهاز متصل");
  EXPECT_TRUE(tray->tray->isVisible());
}

// The service process speaks the device's language: its own choice, else
// the shop's; Arabic while neither can be read.
class ServiceLanguageTest : public tarnu::testing::PreparedDbTest {};

TEST_F(ServiceLanguageTest, TheServiceSpeaksTheDevicesLanguage) {
  tarnu::testing::ensure_gui_app();
  const struct {
    const char* chosen;  // on this device, else none
    const char* shop;
    const char* language;
    Qt::LayoutDirection direction;
  } cases[] = {
      {"en", "ar", "en", Qt::LeftToRight},
      {"ar", "en", "ar", Qt::RightToLeft},
      {nullptr, "en", "en", Qt::LeftToRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chosen ? c.chosen : "-") + "/" + c.shop);
    // Takes away the choice of the round before. Without this the third case would still find "ar"
    // chosen on the device, and the shop's "en" would not come through.
    QFile::remove(device_language_path());
    if (c.chosen) choose_device_language(QString::fromLatin1(c.chosen));
    SettingsService().save_system_setting(QStringLiteral("app_language"), QString::fromLatin1(c.shop));
    apply_service_language();
    EXPECT_EQ(interface_language(), QString::fromLatin1(c.language));
    EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
  }
  // The last case leaves the process in English and left to right; later tests compare Arabic
  // texts.
  QFile::remove(device_language_path());
  apply_interface_language(QStringLiteral("ar"));
}

// The status line says how many devices are connected in the interface
// language; the menu's entries stay fixed Arabic.
TEST_F(ServiceTrayTest, TheStatusLineReadsInTheInterfaceLanguage) {
  const struct {
    const char* language;
    QString status;
  } cases[] = {
      {"ar", "الجهاز الرئيسي يعمل — 3 جهاز متصل"},
      {"en", "The main device is running — 3 device(s) connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    apply_interface_language(QString::fromLatin1(c.language));
    server.connected = 3;
    // Built after the language is set, and anew for each case, so that the first status line is
    // already in that language.
    const auto tray = build();
    EXPECT_EQ(tray->status_action->text(), c.status);
    EXPECT_EQ(tray->tray->toolTip(), "Tarnu: " + c.status);
    EXPECT_EQ(tray->menu->actions().last()->text(), "إيقاف الخدمة");
  }
  apply_interface_language(QStringLiteral("ar"));
}

TEST_F(ServiceTrayTest, CheckMarkReadsTheEntryWithoutWritingIt) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    // A new recorder for each round, so that the first round's entry and calls do not count in the
    // second. The hook still holds the old one and has to be set again.
    autostart = std::make_shared<RecordingAutostartEntry>();
    set_autostart_entry(autostart);
    // Another program's path under the same name: the check mark goes by the entry being there,
    // not by what it starts.
    if (present) autostart->enable("Tarnu LAN Service", {"/elsewhere/Tarnu", "--lan-server"});
    const QStringList before = autostart->calls();
    const auto tray = build();
    EXPECT_EQ(tray->autostart_action->isChecked(), present);
    EXPECT_EQ(autostart->calls(), before);  // building wrote nothing

    // Two triggers flip the mark and flip it back. With the entry present the calls are a disable,
    // then an enable with this program's own command, so the "/elsewhere" path does not come back.
    // The enable made during set-up is cut off by mid(before.size()).
    tray->autostart_action->trigger();
    tray->autostart_action->trigger();
    const QString set = "enable:Tarnu LAN Service:" + service_command().join('|');
    const QStringList expected = present ? QStringList{"disable:Tarnu LAN Service", set}
                                         : QStringList{set, "disable:Tarnu LAN Service"};
    EXPECT_EQ(autostart->calls().mid(before.size()), expected);
  }
}

TEST_F(ServiceTrayTest, FailedLogOnEntryKeepsTheCheckMarkAndTheService) {
  const auto tray = build();
  autostart->set_failing(true);
  // No entry exists yet, so the trigger tries to write one. Qt flips a checkable action before its
  // handler runs; the mark is therefore already on when the write fails, and it stays on.
  tray->autostart_action->trigger();
  EXPECT_TRUE(tray->autostart_action->isChecked());
  EXPECT_EQ(server.stops, 0);
}

TEST_F(ServiceTrayTest, FirewallEntryAndBalloonOnlyWhileTheRuleIsMissing) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    firewall->set_exists(exists);
    const auto tray = build();
    EXPECT_EQ(tray->firewall_action->isVisible(), !exists);
    // The balloon is decided when the tray is built: a rule missing then gives one, and it stays
    // at one after the rule appears. A rule that goes missing later gives none.
    EXPECT_EQ(tray->balloons_shown, exists ? 0 : 1);

    // The rule appears (or goes): the next refresh follows it; no new balloon.
    firewall->set_exists(!exists);
    // Sent from the GUI thread, so the refresh has run by the time emit returns.
    emit bridge.changed();
    EXPECT_EQ(tray->firewall_action->isVisible(), exists);
    EXPECT_EQ(tray->balloons_shown, exists ? 0 : 1);
  }
}

TEST_F(ServiceTrayTest, FirewallRequestRechecksOnlyWhenLaunched) {
  firewall->set_exists(false);
  for (const bool launched : {true, false}) {
    SCOPED_TRACE(launched);
    const auto tray = build();
    // Shortened before the trigger that starts the wait, to keep the test quick.
    tray->recheck_delay_ms = 50;
    firewall->set_request_result(launched);
    // The tray has not looked again yet, so its entry stays visible until a recheck. That makes
    // the entry show whether a recheck came: hidden after a launched request, still there after
    // one that was not.
    firewall->set_exists(true);  // the elevated tool added it
    const int probes = firewall_probes();
    tray->firewall_action->trigger();
    EXPECT_EQ(firewall->calls().last(), "request:Tarnu POS - Local Network:" + service_command().first());
    EXPECT_EQ(firewall_probes(), probes);  // not at once
    if (launched)
      EXPECT_TRUE(QTest::qWaitFor([&] { return firewall_probes() == probes + 1; }, 10000));
    else
      QTest::qWait(300);  // long past the delay: no recheck comes
    EXPECT_EQ(firewall_probes(), launched ? probes + 1 : probes);
    EXPECT_EQ(tray->firewall_action->isVisible(), !launched);
    // The next round's tray has to find the rule missing again, or its firewall entry would start
    // hidden.
    firewall->set_exists(false);
  }
}

// In the two cases without an answer the device count decides: with 0 devices nothing is asked and
// the service stops, with 1 device the question does come, and closing it unanswered counts as a
// refusal.
TEST_F(ServiceTrayTest, StopAsksOnlyWithDevicesConnected) {
  const struct {
    int connected;
    std::optional<bool> answer;  // none: no question expected
    bool stops;
  } cases[] = {{0, std::nullopt, true}, {2, true, true}, {2, false, false}, {1, std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.connected << " answer " << (c.answer ? int(*c.answer) : -1));
    // The fixture is shared by all four cases, so the questions and stops of the case before are
    // cleared.
    prompts->seen.clear();
    server.stops = 0;
    server.connected = c.connected;
    if (c.answer) prompts->answers.push_back(*c.answer);  // an empty queue closes the box
    const auto tray = build();
    tray->menu->actions().at(8)->trigger();
    if (c.connected == 0) {
      EXPECT_TRUE(prompts->seen.isEmpty());
    } else {
      ASSERT_EQ(prompts->seen.size(), 1);
      EXPECT_EQ(prompts->seen[0].kind, "question");
      EXPECT_EQ(prompts->seen[0].title, "إيقاف الخدمة");
      EXPECT_EQ(prompts->seen[0].text,
                "يوجد أجهزة متصلة الآن، وستتوقف عن العمل حتى تُشغّل الخدمة من جديد. هل تريد الإيقاف؟");
    }
    EXPECT_EQ(server.stops, c.stops ? 1 : 0);
    EXPECT_EQ(tray->tray->isVisible(), !c.stops);
  }
}

TEST_F(ServiceTrayTest, BridgeSignalsFromOtherThreadsRunOnTheGuiThread) {
  server.connected = 3;
  const auto tray = build();
  // Building the tray asked for the count too; only calls made from here on matter.
  server.count_threads.clear();
  prompts->answers.clear();

  // Qt queues a signal sent from a thread other than the receiver's. The join makes sure both are
  // sent, while the GUI thread has not yet run its events, so nothing may have happened by the
  // checks below.
  std::thread([this] {
    emit bridge.changed();
    emit bridge.shutdown();
  }).join();
  // Queued, not yet run.
  EXPECT_TRUE(server.count_threads.isEmpty());
  EXPECT_EQ(server.stops, 0);

  // Changed between sending and delivery: the refresh must show 4, the count when it runs, not the
  // 3 from when the signal was sent.
  server.connected = 4;
  QCoreApplication::processEvents();
  // One count for two signals: the refresh asks once, and the admin stop does not ask at all.
  ASSERT_EQ(server.count_threads.size(), 1);
  EXPECT_EQ(server.count_threads[0], qApp->thread());
  EXPECT_EQ(tray->status_action->text(), "الجهاز الرئيسي يعمل — 4 جهاز متصل");
  EXPECT_EQ(tray->tray->toolTip(), "Tarnu: الجهاز الرئيسي يعمل — 4 جهاز متصل");
  // The admin stop asks nothing, devices connected or not.
  EXPECT_TRUE(prompts->seen.isEmpty());
  ASSERT_EQ(server.stop_threads.size(), 1);
  EXPECT_EQ(server.stop_threads[0], qApp->thread());
  EXPECT_FALSE(tray->tray->isVisible());

  // On the GUI thread a refresh runs at once.
  server.connected = 0;
  emit bridge.changed();
  EXPECT_EQ(tray->status_action->text(), "الجهاز الرئيسي يعمل — 0 جهاز متصل");
}

TEST_F(ServiceTrayTest, AdminStopEndsTheEventLoopWhileADialogIsOpen) {
  server.connected = 2;
  bool dialog_closed = false;
  // Replaces the fixture's dialogs with a real modal one, whose exec() runs an event loop inside
  // the application's. The shutdown arrives in that inner loop 50 ms later and has to end both.
  set_tray_dialogs({{}, [&](PairingServer&) {
                      QDialog dialog;
                      QTimer::singleShot(50, [this] { std::thread([this] { emit bridge.shutdown(); }).join(); });
                      dialog.exec();
                      dialog_closed = true;
                    }});
  const auto tray = build();
  // Held back until the application's loop runs, so that the dialog opens inside it.
  QTimer::singleShot(0, [&] { tray->_on_activated(QSystemTrayIcon::Trigger); });
  QTimer safety;
  // If the stop fails to end the loops, exit code 7 after ten seconds fails the check below
  // instead of leaving the test hanging.
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  safety.start(10000);
  EXPECT_EQ(qApp->exec(), 0);
  EXPECT_TRUE(dialog_closed);
  EXPECT_EQ(server.stops, 1);
  EXPECT_TRUE(prompts->seen.isEmpty());
}

// The real server behind the tray: a revocation on another thread refreshes
// the tray, and the admin stop stops the server and hides the icon.
TEST_F(ServiceTrayTest, RealServerReachesTheTrayThroughTheBridge) {
  tarnu::testing::TempAppDir folder;
  LanServer lan(0, 0);
  attach_bridge(lan, bridge);
  lan.start();
  LocalTrayServer local(lan);
  // Declared last so that it goes first, before the adapter and the server it works on.
  ServiceTray tray(qApp, local, bridge);
  const int probes = firewall_probes();

  // The join ensures that the signal is already queued, so one processEvents() delivers it.
  std::thread([&] { lan.revoke_device("a-device"); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(firewall_probes(), probes + 1);
  EXPECT_EQ(tray.status_action->text(), "الجهاز الرئيسي يعمل — 0 جهاز متصل");

  ServiceController(lan.port).shutdown();
  // The icon hides only once the GUI thread handles the queued signal; qWaitFor keeps events
  // running meanwhile.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.tray->isVisible(); }, 5000));
  EXPECT_FALSE(service_running(lan.port));
}

TEST_F(ServiceTrayTest, ClicksAndEntriesOpenTheDialogsWithTheServer) {
  const auto tray = build();
  const struct {
    std::function<void()> act;
    QString dialog;  // empty: nothing opens
  } cases[] = {
      {[&] { tray->_on_activated(QSystemTrayIcon::Trigger); }, "devices"},
      {[&] { tray->_on_activated(QSystemTrayIcon::DoubleClick); }, "devices"},
      {[&] { tray->_on_activated(QSystemTrayIcon::Context); }, ""},
      {[&] { tray->_on_activated(QSystemTrayIcon::MiddleClick); }, ""},
      {[&] { tray->menu->actions().at(2)->trigger(); }, "pairing"},
      {[&] { tray->menu->actions().at(3)->trigger(); }, "devices"},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Each case must account for its own opening, so the earlier ones are dropped.
    opened.clear();
    cases[i].act();
    if (cases[i].dialog.isEmpty()) {
      EXPECT_TRUE(opened.isEmpty());
      continue;
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].first, cases[i].dialog);
    EXPECT_EQ(opened[0].second, &server);
  }
  // Without registered dialogs the entries open nothing and break nothing.
  set_tray_dialogs({});
  // Called directly, so that the missing dialog is met in the tray's own methods.
  tray->show_pairing();
  tray->show_devices();
}

TEST_F(ServiceTrayTest, IconFallsBackToTheComputerIcon) {
  // The fallback shows only while the application's icon file is absent; with the file there, the
  // comparison below would test something else.
  ASSERT_FALSE(QFile::exists(application_icon_path()));
  // QIcon has no equality of its own, so both icons are drawn at the same size and compared as
  // images.
  const QImage expected = qApp->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32).toImage();
  EXPECT_EQ(_icon().pixmap(32).toImage(), expected);
  EXPECT_FALSE(build()->tray->icon().isNull());
}

}  // namespace
}  // namespace tarnu::network
