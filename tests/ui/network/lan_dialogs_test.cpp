#include <gtest/gtest.h>

#include <ctime>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>


#include <atomic>
#include <cstdlib>
#include <mutex>
#include <condition_variable>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/app.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/platform/autostart.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/firewall.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/ui/network/lan_device_dialogs.h"
#include "accounting_pos/ui/network/lan_dialog.h"
#include "accounting_pos/ui/settings/settings_hosts.h"
#include "network/network_test_support.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using network::MessageList;
using network::MessageMap;
using testing::ScriptedPrompter;

// The first sixteen digits matter to the tests: the pairing prompt must show them in upper case
// and in groups of four, as AB12 CD34 EF56 7890.
const QString kFingerprint = QStringLiteral("ab12cd34ef567890aa11bb22cc33dd44ee55ff6600112233445566778899aabb");

// The service as the dialogs see it, in memory.
class FakeService : public ServiceAdmin {
 public:
  MessageList devices;
  int seconds_left = 599;
  QString next_code = QStringLiteral("482913");
  int starts = 0;
  int stops = 0;
  bool fail_stop = false;
  bool fail_status = false;
  QString status_error = QStringLiteral("timed out");
  bool fail_shutdown = false;
  QStringList revoked;
  // Tests that leave this alone expect the running line to end in 2.
  MessageMap status_map{{"connected", 2}};
  int shutdowns = 0;

  MessageList list_devices() override { return devices; }
  QString start_pairing() override {
    ++starts;
    return next_code;
  }
  // Counts the call before it may throw, so a test can tell a stop that was tried and failed from
  // one that was never tried.
  void stop_pairing() override {
    ++stops;
    if (fail_stop) throw std::runtime_error("connection refused");
  }
  int pairing_seconds_left() override { return seconds_left; }
  void revoke_device(const QString& id) override { revoked.append(id); }
  // The exception carries status_error word for word, which lets a test check how the dialog
  // translates or replaces a given message.
  MessageMap status() override {
    if (fail_status) throw std::runtime_error(status_error.toStdString());
    return status_map;
  }
  void shutdown() override {
    ++shutdowns;
    if (fail_shutdown) throw std::runtime_error("connection refused");
  }
};

// Hands the dialog a view of one FakeService that outlives it.
class ServiceView : public ServiceAdmin {
 public:
  // LanDialog receives its service as a unique_ptr and destroys it after use, so it gets this thin
  // wrapper while the counters stay in the fixture's FakeService.
  explicit ServiceView(FakeService& s) : s_(s) {}
  MessageList list_devices() override { return s_.list_devices(); }
  QString start_pairing() override { return s_.start_pairing(); }
  void stop_pairing() override { s_.stop_pairing(); }
  int pairing_seconds_left() override { return s_.pairing_seconds_left(); }
  void revoke_device(const QString& id) override { s_.revoke_device(id); }
  MessageMap status() override { return s_.status(); }
  void shutdown() override { s_.shutdown(); }

 private:
  FakeService& s_;
};

// The revoked and last_seen values are taken as MessageValue so that a test can pass 0 or 1 as
// well as a bool, and an absent time as well as a text.
MessageMap device(const QString& id, const QString& name, network::MessageValue revoked, bool online,
                  network::MessageValue last_seen) {
  return MessageMap{{"device_id", id},
                    {"device_name", name},
                    {"last_seen_at", last_seen},
                    {"revoked", revoked},
                    {"online", online}};
}

using Listener = network::testing::LoopbackListener;

// A free loopback port with nothing listening.
// Processes events until `ready` holds or `ms` have passed; `ready` at the end.
bool wait_until(const std::function<bool()>& ready, int ms);

// The listener closes when the function returns, so the port was free a moment ago and a
// connection to it finds nobody answering.
int free_port() {
  Listener l;
  return l.port;
}

class LanDialogsTest : public testing::PreparedDbTest {
 protected:
  // The database and the QApplication come first: Qt allows no widget before the application
  // object exists, and the settings are read only after the cache has been cleared.
  void SetUp() override {
    testing::PreparedDbTest::SetUp();
    testing::ensure_gui_app();
    network::reset_cache();
    set_autostart_entry(autostart);
    set_detached_process(process);
    set_firewall_rule(firewall);
    // With the rule present, a status text has no firewall line unless a test asks for one by
    // setting this to false.
    firewall->set_exists(true);
    // By default nothing answers on the service's port, so a dialog opened in server mode sees a
    // stopped service until a test opens a Listener.
    use_port(free_port());
    LanDialogSystem system;
    // Reads service_fails on every call, so a test can make the service unreachable after the
    // dialog is already open.
    system.service = [this]() -> std::unique_ptr<ServiceAdmin> {
      if (service_fails) throw std::runtime_error("Connection refused");
      return std::make_unique<ServiceView>(service);
    };
    // A search calls this away from the test's thread, so a test reads discovered_with only after
    // the search button is enabled again.
    system.discover = [this](const QString& extra) {
      discovered_with.append(extra);
      return found;
    };
    // Records the call before it may refuse, so refused attempts count in pair_calls too. A
    // refusal is a UserError, whose text the dialog shows as it is.
    system.pair = [this](const QString& host, int port, const QString& fingerprint, const QString& code,
                         const network::NetworkSettings&) -> QPair<QString, MessageMap> {
      pair_calls.append(QStringList{host, QString::number(port), fingerprint, code});
      if (!pair_error.isEmpty()) throw UserError(pair_error);
      return {QStringLiteral("device-token"), pair_info};
    };
    system.reset_pool = [this] { ++pool_resets; };
    system.restart = [this] { ++restarts; };
    // The clock moves only when a test changes now_ms, which makes the 30 second restart rule
    // exact to the millisecond.
    system.clock_ms = [this] { return now_ms; };
    set_lan_dialog_system(system);
  }
  // The callbacks go first, since they point into this fixture, and the cache is cleared after the
  // port variable is removed so that the next test starts from a fresh load.
  void TearDown() override {
    set_lan_dialog_system({});
    set_autostart_entry(nullptr);
    set_detached_process(nullptr);
    set_firewall_rule(nullptr);
    ::unsetenv(network::PORT_ENV);
    network::reset_cache();
    testing::PreparedDbTest::TearDown();
  }
  // Replaces a port set earlier, so a test can call it again to move a dialog that is already open
  // from a dead port to an answering one.
  void use_port(int port) { ::setenv(network::PORT_ENV, QByteArray::number(port).constData(), 1); }
  // Changes the mode and the link together: with the default argument, a link left by an earlier
  // case is cleared. Other loaded settings keep their values.
  void save_mode(const QString& mode, network::ServerLink link = {}) {
    auto settings = network::load();
    settings->mode = mode;
    settings->server = link;
    network::save(settings);
  }
  std::unique_ptr<LanDialog> open() {
    auto dialog = std::make_unique<LanDialog>();
    dialog->show();
    return dialog;
  }

  // Declared before the ScopedPrompter because members are built in this order and the scope needs
  // the finished prompter.
  std::shared_ptr<ScriptedPrompter> prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scoped{prompts};
  std::shared_ptr<RecordingAutostartEntry> autostart = std::make_shared<RecordingAutostartEntry>();
  std::shared_ptr<RecordingDetachedProcess> process = std::make_shared<RecordingDetachedProcess>();
  std::shared_ptr<RecordingFirewallRule> firewall = std::make_shared<RecordingFirewallRule>();
  FakeService service;
  bool service_fails = false;
  QList<MessageMap> found;
  QStringList discovered_with;
  QList<QStringList> pair_calls;
  QString pair_error;
  MessageMap pair_info{{"name", "المخزن الرئيسي"}};
  int pool_resets = 0;
  int restarts = 0;
  qint64 now_ms = 100000;
};

// ---------------------------------------------------------------- pairing dialog

TEST_F(LanDialogsTest, PairingCountdownReadsMinutesAndSecondsOrExpires) {
  // Seconds are padded to two digits and minutes are not: 65 is 1 minute and 5 seconds, so 1:05.
  // Zero and below both count as expired, and the dashes then replace the code.
  const struct {
    int left;
    QString code;
    QString timer;
  } cases[] = {
      {599, "482 913", "صالح لمدة 9:59 دقيقة، ولاستخدام مرة واحدة"},
      {65, "482 913", "صالح لمدة 1:05 دقيقة، ولاستخدام مرة واحدة"},
      {5, "482 913", "صالح لمدة 0:05 دقيقة، ولاستخدام مرة واحدة"},
      {0, "— — —", "انتهت صلاحية الرمز. اضغط (رمز جديد)."},
      {-3, "— — —", "انتهت صلاحية الرمز. اضغط (رمز جديد)."},
  };
  for (const auto& c : cases) {
    service.seconds_left = c.left;
    PairingDialog dialog(service);
    EXPECT_EQ(dialog.code_label->text(), c.code) << c.left;
    EXPECT_EQ(dialog.timer_label->text(), c.timer) << c.left;
  }
  // Expired, then a new code: the code and a running countdown come back.
  service.seconds_left = 0;
  PairingDialog dialog(service);
  service.seconds_left = 600;
  service.next_code = QStringLiteral("105377");
  // The dialog has no named member for this button, so the tests go by creation order: 0 asks for
  // a new code and 1 closes. A button added ahead of them would break these tests.
  dialog.findChildren<QPushButton*>().at(0)->click();
  EXPECT_EQ(dialog.code_label->text(), "105 377");
  EXPECT_EQ(dialog.timer_label->text(), "صالح لمدة 10:00 دقيقة، ولاستخدام مرة واحدة");
  // A fresh code needs a running timer, or the label would stay at 10:00 and the arrival of a new
  // device would go unnoticed.
  EXPECT_TRUE(dialog._timer->isActive());
  // The certificate the service serves, in groups of four.
  const QString fingerprint = network::server_fingerprint().toUpper();
  // Sixteen digits are shown, as four groups. The closing U+2069 in the expected text ends the
  // isolated left-to-right run, which also proves that no fifth group follows.
  EXPECT_TRUE(dialog.fingerprint_label->text().contains(fingerprint.left(4) + ' ' + fingerprint.mid(4, 4) + ' ' +
                                                         fingerprint.mid(8, 4) + ' ' + fingerprint.mid(12, 4) +
                                                         QChar(0x2069)))
      << dialog.fingerprint_label->text().toStdString();
}

TEST_F(LanDialogsTest, PairingSuccessIsShownOnceAndEndsThePairing) {
  service.devices = {device("a", "Till A", 1, false, QString())};  // a revoked device still counts
  PairingDialog dialog(service);
  // Success is judged against this starting count. Were the revoked device left out, the count
  // would start at 0 and the first tick would already report a new device.
  EXPECT_EQ(dialog._devices_before, 1);
  dialog._tick();
  EXPECT_EQ(prompts->count("information"), 0);

  // The list grows from 1 to 2, which is what the next tick takes as a finished pairing.
  service.devices.append(device("b", "Till B", 0, true, QString()));
  dialog._tick();
  dialog._tick();  // a late tick (already queued, or a click) shows nothing more
  EXPECT_EQ(prompts->count("information"), 1);
  EXPECT_EQ(prompts->last("information").title, "تم");
  EXPECT_EQ(prompts->last("information").text, "تم ربط الجهاز الجديد بنجاح.");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog._timer->isActive());
  // At least one stop is required, not exactly one, because both the success and the closing of
  // the dialog may end the pairing.
  EXPECT_GE(service.stops, 1);
}

TEST_F(LanDialogsTest, EveryCloseEndsThePairingEvenWhenTheServiceIsGone) {
  const struct {
    const char* how;
    bool fail;
  } cases[] = {{"close", false}, {"escape", false}, {"close", true}};
  for (const auto& c : cases) {
    // The fake is shared by all the cases, so its counter goes back to zero before the next dialog
    // opens.
    service.stops = 0;
    service.fail_stop = c.fail;
    PairingDialog dialog(service);
    dialog.show();
    if (QString::fromLatin1(c.how) == "escape")
      QTest::keyClick(&dialog, Qt::Key_Escape);
    else
      dialog.findChildren<QPushButton*>().at(1)->click();
    // The stop is counted even where the service throws, so the last case proves that it was tried
    // and that the error did not keep the dialog open.
    EXPECT_EQ(service.stops, 1) << c.how;
    EXPECT_FALSE(dialog.isVisible()) << c.how;
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
}

// ---------------------------------------------------------------- devices dialog

TEST_F(LanDialogsTest, DevicesDialogListsThePairedDevicesOnly) {
  // Revoked comes as 1, 0, true and false, because the list must read both numbers and booleans.
  // Till B and Till C are revoked and left out, so row 0 is Till A and row 1 is Till D.
  service.devices = {device("a", "Till A", 0, true, "2026-12-17 09:30:00"),
                     device("b", "Till B", 1, false, "2026-12-10 10:00:00"),
                     device("c", "Till C", true, false, QString()),
                     device("d", "Till D", false, false, network::MessageValue())};
  DevicesDialog dialog(service);
  ASSERT_EQ(dialog.table->rowCount(), 2);
  // Last seen by the main device's UTC clock, read in the shop's own time.
  const QStringList expected[] = {{"Till A", "متصل الآن", utc_text_to_local("2026-12-17 09:30:00")},
                                  {"Till D", "غير متصل", "—"}};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(dialog.table->item(row, column)->text(), expected[row][column]) << row << "," << column;
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.table->cellWidget(row, 3))->text(), "إلغاء الربط");
  }

  // No keeps the device; Yes revokes it and the row goes.
  prompts->answers = {false};
  // Row 1 is Till D, the fourth entry of service.devices: table rows and list positions differ
  // once revoked devices are skipped.
  qobject_cast<QPushButton*>(dialog.table->cellWidget(1, 3))->click();
  EXPECT_TRUE(service.revoked.isEmpty());
  EXPECT_EQ(prompts->last("question").text, "إلغاء ربط (Till D)؟ لن يستطيع العمل حتى يُقترن من جديد.");
  prompts->answers = {true};
  // The fake only notes the revoked id and leaves its list alone, so the test marks the device
  // itself before the click. The table then drops the row when it reads the list again.
  service.devices[3] = device("d", "Till D", 1, false, QString());
  qobject_cast<QPushButton*>(dialog.table->cellWidget(1, 3))->click();
  EXPECT_EQ(service.revoked, QStringList{"d"});
  EXPECT_EQ(dialog.table->rowCount(), 1);
}

// The main device notes when a device was last seen by the UTC clock; the
// list reads the shop's own time.
TEST_F(LanDialogsTest, DevicesDialogShowsLastSeenInTheShopsLocalTime) {
  // The time zone is changed for the process, and tzset makes the C library take it up. Riyadh is
  // three hours ahead of UTC all year, so 22:30 on the 17th becomes 01:30 on the 18th, and the
  // date must change as well.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  service.devices = {device("a", "Till A", 0, false, "2026-12-17 22:30:00")};
  DevicesDialog dialog(service);
  ASSERT_EQ(dialog.table->rowCount(), 1);
  EXPECT_EQ(dialog.table->item(0, 2)->text(), "2026-12-18 01:30:00");
}

// ---------------------------------------------------------------- setup dialog pages

TEST_F(LanDialogsTest, PageFollowsTheStoredMode) {
  network::ServerLink named{"192.168.1.20", 47811, kFingerprint, "tok", "المخزن"};
  network::ServerLink unnamed{"192.168.1.21", 47811, kFingerprint, "tok", ""};
  // A null client_status means that the text is not checked for that case. An empty or unknown
  // mode must act as standalone, and a linked device without a name is shown by its host.
  const struct {
    QString mode;
    network::ServerLink link;
    int page;
    QString title;
    bool unlink_visible;
    QString client_status;
  } cases[] = {
      {"standalone", {}, 0, "جهاز مستقل", false, "اضغط (بحث) ليظهر الجهاز الرئيسي في القائمة، ثم اختره."},
      {"", {}, 0, "جهاز مستقل", false, "اضغط (بحث) ليظهر الجهاز الرئيسي في القائمة، ثم اختره."},
      {"mesh", {}, 0, "جهاز مستقل", false, "اضغط (بحث) ليظهر الجهاز الرئيسي في القائمة، ثم اختره."},
      {"server", {}, 1, "جهاز رئيسي (يشارك بياناته مع أجهزة أخرى)", false, QString()},
      {"client", named, 2, "جهاز فرعي (يعمل على بيانات الجهاز الرئيسي)", true,
       "مرتبط بالجهاز الرئيسي: المخزن\nلتغييره ابحث واختر جهازاً آخر، أو ألغِ الربط."},
      {"client", unnamed, 2, "جهاز فرعي (يعمل على بيانات الجهاز الرئيسي)", true,
       "مرتبط بالجهاز الرئيسي: 192.168.1.21\nلتغييره ابحث واختر جهازاً آخر، أو ألغِ الربط."},
      {"client", {}, 2, "جهاز فرعي (يعمل على بيانات الجهاز الرئيسي)", true,
       "مرتبط بالجهاز الرئيسي: \nلتغييره ابحث واختر جهازاً آخر، أو ألغِ الربط."},
  };
  for (const auto& c : cases) {
    save_mode(c.mode, c.link);
    auto dialog = open();
    EXPECT_EQ(dialog->pages->currentIndex(), c.page) << c.mode.toStdString();
    EXPECT_EQ(dialog->current->text(), "وضع هذا الجهاز: " + c.title);
    // isVisible also needs the page around the button to be showing, while isHidden tells only
    // whether the button itself was hidden. Checking both keeps a button from passing just because
    // its page is not the current one.
    EXPECT_EQ(dialog->unlink_button->isVisible(), c.unlink_visible && c.page == 2) << c.mode.toStdString();
    EXPECT_EQ(dialog->unlink_button->isHidden(), !c.unlink_visible);
    if (!c.client_status.isNull()) {
      EXPECT_EQ(dialog->client_status->text(), c.client_status);
    }
    // Polling belongs to the main device's page alone; on the other pages it would look for, and
    // start, a service that this device should not run.
    EXPECT_EQ(dialog->_status_timer->isActive(), c.page == 1);
  }

  // The second card shows the client page without saving; Back returns.
  save_mode("standalone");
  auto dialog = open();
  QPushButton* link = nullptr;
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text() == "ربط بجهاز رئيسي") link = b;
  ASSERT_NE(link, nullptr);
  link->click();
  EXPECT_EQ(dialog->pages->currentIndex(), 2);
  // The heading follows the saved mode and not the page in view, so looking at the client page
  // changes nothing until a pairing succeeds.
  EXPECT_EQ(dialog->current->text(), "وضع هذا الجهاز: جهاز مستقل");
  EXPECT_EQ(network::load()->mode, "standalone");
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text() == "رجوع") b->click();
  EXPECT_EQ(dialog->pages->currentIndex(), 0);
}

TEST_F(LanDialogsTest, ServerStatusLine) {
  const QString running = "✔ الخدمة تعمل. الأجهزة المتصلة الآن: ";
  const QString firewall_line = "\nلن تتصل الأجهزة الأخرى حتى تسمح للبرنامج عبر جدار الحماية.";
  // The firewall line is added after any state of a running service, even an unreadable one. A
  // status without a connected entry counts as 0 devices.
  const struct {
    bool firewall;
    bool fail_status;
    MessageMap status;
    QString text;
  } cases[] = {
      {true, false, MessageMap{{"connected", 3}}, running + "3"},
      {false, false, MessageMap{{"connected", 1}}, running + "1" + firewall_line},
      {true, false, MessageMap{{"pairing_active", true}}, running + "0"},
      {false, true, {}, "الخدمة تعمل لكن تعذر قراءة حالتها: تعذر إتمام العملية بسبب خطأ في النظام" + firewall_line},
  };
  // Must stay open for the whole loop: while the port answers, the dialog asks for the status
  // instead of starting a process, which the last check of this test relies on.
  Listener service_port;
  use_port(service_port.port);
  save_mode("server");
  for (const auto& c : cases) {
    firewall->set_exists(c.firewall);
    service.fail_status = c.fail_status;
    service.status_map = c.status;
    auto dialog = open();
    EXPECT_EQ(dialog->server_status->text(), c.text);
    EXPECT_EQ(dialog->firewall_button->isVisible(), !c.firewall);
  }
  EXPECT_TRUE(process->started().isEmpty());
}

// Why the service's state could not be read, or the service not started, in
// the interface language: the program's own words translated, a library's
// words never inside an Arabic sentence.
TEST_F(LanDialogsTest, WhyTheServiceFailedReadsInTheInterfaceLanguage) {
  const QString system_error = QStringLiteral("تعذر إتمام العملية بسبب خطأ في النظام");
  // An English library text gives way to the general Arabic sentence in an Arabic interface but is
  // shown as it is in an English one. The program's own Arabic message stays in Arabic and is
  // translated for English.
  const struct {
    const char* language;
    QString error;
    QString line;
  } unread[] = {
      {"ar", "timed out", "الخدمة تعمل لكن تعذر قراءة حالتها: " + system_error},
      {"en", "timed out", "The service is running, but its state could not be read: timed out"},
      {"ar", "فشل الأمر", "الخدمة تعمل لكن تعذر قراءة حالتها: فشل الأمر"},
      {"en", "فشل الأمر", "The service is running, but its state could not be read: The command failed"},
  };
  save_mode("server");
  {
    // Lives only in this block, so the port is closed again before the part about failed starts
    // begins.
    Listener service_port;
    use_port(service_port.port);
    service.fail_status = true;
    for (const auto& c : unread) {
      SCOPED_TRACE(std::string(c.language) + ": " + c.error.toStdString());
      apply_qt_catalogue(QString::fromLatin1(c.language));
      service.status_error = c.error;
      // The dialog is a temporary that is gone after this statement, so every case builds a new
      // one in the language just applied.
      const QString shown = open()->server_status->text();
      EXPECT_EQ(shown, c.line) << shown.toStdString();
    }
  }
  // Nothing answers and the start fails in the library's words.
  use_port(free_port());
  process->set_failing(true);
  const struct {
    const char* language;
    QString line;
  } not_started[] = {
      {"ar", "تعذر تشغيل الخدمة: " + system_error},
      {"en", "The service could not start: cannot start "},
  };
  for (const auto& c : not_started) {
    SCOPED_TRACE(c.language);
    apply_qt_catalogue(QString::fromLatin1(c.language));
    const QString shown = open()->server_status->text();
    EXPECT_TRUE(shown.startsWith(c.line)) << shown.toStdString();
    // The start of the line alone would not show a mixed sentence, so the whole text is searched:
    // Arabic letters must be there in Arabic and nowhere in English.
    EXPECT_EQ(shown.contains(QRegularExpression(QStringLiteral("\\p{Arabic}"))), c.language == std::string("ar"))
        << shown.toStdString();
  }
  // The catalogue belongs to the application and outlives this test, while the texts expected in
  // the other tests are Arabic.
  apply_qt_catalogue(QStringLiteral("ar"));
}

TEST_F(LanDialogsTest, FirewallButtonAsksAndTheStatusFollowsAMomentLater) {
  Listener service_port;
  use_port(service_port.port);
  save_mode("server");
  firewall->set_exists(false);
  auto dialog = open();
  ASSERT_TRUE(dialog->firewall_button->isVisible());
  dialog->firewall_button->click();
  // Exactly one request goes out per click. The fake leaves the rule missing, so the test sets it
  // afterwards, as if the user had agreed in the system's own prompt.
  EXPECT_EQ(firewall->calls().filter("request:").size(), 1);
  firewall->set_exists(true);  // the user allowed it
  // Without this the regular poll could hide the button too, and the test would pass even if the
  // check that follows a request were missing.
  dialog->_status_timer->stop();  // only the re-check after the request runs
  EXPECT_TRUE(wait_until([&] { return !dialog->firewall_button->isVisible(); }, 30000));
  EXPECT_EQ(dialog->server_status->text(), "✔ الخدمة تعمل. الأجهزة المتصلة الآن: 2");
}

TEST_F(LanDialogsTest, StoppedServiceIsStartedAgainOnlyAfterThirtySeconds) {
  save_mode("server");
  firewall->set_exists(false);
  auto dialog = open();
  const QString stopped = "⚠ خدمة الجهاز الرئيسي متوقفة. جارٍ تشغيلها…";
  // Opening the dialog already polls once, so a start has been made and the text says so. The
  // missing firewall rule shows only through the button here.
  EXPECT_EQ(dialog->server_status->text(), stopped) << "no firewall line while stopped";
  EXPECT_TRUE(dialog->firewall_button->isVisible());
  ASSERT_EQ(process->started().size(), 1);
  EXPECT_EQ(process->started()[0].second.last(), "--lan-server");

  // The interval runs from the last start and includes its end: the start at 0 allows the next at
  // exactly 30000, and that one allows the next at 60000. Polls in between start nothing, which
  // gives the service time to come up.
  const struct {
    qint64 after_ms;
    int starts;
  } polls[] = {{3000, 1}, {6000, 1}, {29000, 1}, {30000, 2}, {33000, 2}, {60000, 3}};
  const qint64 opened = now_ms;
  for (const auto& p : polls) {
    now_ms = opened + p.after_ms;
    dialog->_refresh_server_status();
    EXPECT_EQ(process->started().size(), p.starts) << p.after_ms;
  }

  // A start that fails keeps its message until the next attempt.
  process->set_failing(true);
  // The last start was at 60000 after opening, so 90000 is the first moment when another attempt
  // is due, and this one fails.
  now_ms += 30000;
  dialog->_refresh_server_status();
  const QString failed = dialog->server_status->text();
  EXPECT_TRUE(failed.startsWith("تعذر تشغيل الخدمة: ")) << failed.toStdString();
  // Only 3 seconds after the failed attempt no new one is made, so the poll must not put the
  // "starting" text over the reason for the failure.
  now_ms += 3000;
  dialog->_refresh_server_status();
  EXPECT_EQ(dialog->server_status->text(), failed);

  // Once the service answers, the next poll shows it running.
  Listener answering;
  // The clock has not moved on, so this also shows that the wait between starts does not delay
  // noticing a service that answers.
  use_port(answering.port);
  dialog->_refresh_server_status();
  EXPECT_EQ(dialog->server_status->text(),
            "✔ الخدمة تعمل. الأجهزة المتصلة الآن: 2\nلن تتصل الأجهزة الأخرى حتى تسمح للبرنامج عبر جدار الحماية.");
}

// ---------------------------------------------------------------- main device mode

TEST_F(LanDialogsTest, BecomingTheMainDevice) {
  const struct {
    bool yes;
    bool firewall;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    save_mode("standalone");
    // New recorders for each case, installed in place of the fixture's own, so that the counts
    // below belong to this case alone.
    autostart = std::make_shared<RecordingAutostartEntry>();
    set_autostart_entry(autostart);
    firewall = std::make_shared<RecordingFirewallRule>();
    firewall->set_exists(c.firewall);
    set_firewall_rule(firewall);
    process = std::make_shared<RecordingDetachedProcess>();
    set_detached_process(process);
    prompts->answers = {c.yes};
    auto dialog = open();
    dialog->_become_server();
    EXPECT_EQ(prompts->last("question").title, "جهاز رئيسي");
    EXPECT_EQ(network::load()->mode, c.yes ? "server" : "standalone");
    EXPECT_EQ(autostart->is_enabled("Tarnu LAN Service"), c.yes);
    const bool requested = firewall->calls().filter("request:").size() == 1;
    // The system's permission prompt is raised only when the user agreed and the rule is not there
    // yet.
    EXPECT_EQ(requested, c.yes && !c.firewall);
    EXPECT_EQ(process->started().size(), c.yes ? 1 : 0);
    EXPECT_EQ(dialog->pages->currentIndex(), 0) << "the page changes a moment later";
    if (c.yes) {
      EXPECT_TRUE(wait_until([&] { return dialog->pages->currentIndex() == 1; }, 30000));
      // The service does not answer at this point either. The start made by _become_server must
      // count for the 30 second rule, or the page's first poll would launch a second copy.
      EXPECT_EQ(process->started().size(), 1) << "the first poll does not start a second process";
    }
  }
}

TEST_F(LanDialogsTest, BecomingMainAgainWhileTheStoppedServiceStillAnswers) {
  // Main mode stopped a moment ago: the old service acknowledged the
  // shutdown but still answers, so nothing is started now.
  auto old_service = std::make_unique<Listener>();
  // The open listener plays the old service that has not yet gone away.
  use_port(old_service->port);
  prompts->answers = {true};
  auto dialog = open();
  dialog->_become_server();
  EXPECT_TRUE(process->started().isEmpty());
  old_service.reset();
  // Its end must not hold the new start back for the restart interval.
  dialog->_refresh();
  // The clock has not moved since _become_server. Had that call noted a start although it made
  // none, the 30 second rule would keep this count at 0.
  EXPECT_EQ(process->started().size(), 1);
}

TEST_F(LanDialogsTest, StoppingMainDeviceMode) {
  const struct {
    bool yes;
    bool service_gone;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    save_mode("server");
    // Repeated for each case, because agreeing to stop removes the entry and the next case must
    // begin with it in place.
    autostart->enable("Tarnu LAN Service", {"/opt/tarnu/Tarnu", "--lan-server"});
    service.shutdowns = 0;
    // Here the service cannot be reached at all. The mode and the autostart entry must change all
    // the same, with only the shutdown request left out.
    service_fails = c.service_gone;
    auto dialog = open();
    prompts->answers = {c.yes};
    dialog->_stop_server_mode();
    EXPECT_EQ(prompts->last("question").text, "ستتوقف الأجهزة الفرعية المرتبطة عن العمل. هل تريد المتابعة؟");
    EXPECT_EQ(network::load()->mode, c.yes ? "standalone" : "server");
    EXPECT_EQ(autostart->is_enabled("Tarnu LAN Service"), !c.yes);
    EXPECT_EQ(service.shutdowns, c.yes && !c.service_gone ? 1 : 0);
    EXPECT_EQ(dialog->pages->currentIndex(), c.yes ? 0 : 1);
    // The poll must end together with the mode; left running, it would start the service again
    // that the user has just stopped.
    EXPECT_EQ(dialog->_status_timer->isActive(), !c.yes);
  }
  service_fails = false;
}

TEST_F(LanDialogsTest, PairingAndDevicesDialogsOpenOverTheService) {
  save_mode("server");
  auto dialog = open();
  QStringList titles;
  // The handler stands in for the modal loop. It rejects the dialog as a user closing it would,
  // which is why one stop_pairing call is expected below.
  prompts->on_dialog = [&](QDialog& d) {
    titles.append(d.windowTitle());
    d.reject();
    return int(QDialog::Rejected);
  };
  dialog->_show_pairing();
  dialog->_show_devices();
  EXPECT_EQ(titles, (QStringList{"إضافة جهاز جديد", "الأجهزة المقترنة"}));
  EXPECT_EQ(service.starts, 1);
  EXPECT_EQ(service.stops, 1);

  // The service now fails before a dialog can be built, so the result is one warning for each
  // button and no further title.
  service_fails = true;
  dialog->_show_pairing();
  dialog->_show_devices();
  EXPECT_EQ(prompts->count("warning"), 2);
  EXPECT_EQ(prompts->last("warning").text, "تعذر الاتصال بالخدمة: Connection refused");
  EXPECT_EQ(titles.size(), 2);
  service_fails = false;
}

// ---------------------------------------------------------------- joining

MessageMap record(const QString& name, const QString& address) {
  // One answer to a search, with the fields that the list, the pairing call and the fingerprint
  // comparison read.
  return MessageMap{{"service", "tarnu"},     {"name", name},   {"address", address},
                    {"port", 47811},           {"fingerprint", kFingerprint}, {"app_version", "1.4.0"}};
}

// Tests the condition before the first wait and once more at the end, so a change in the last 10
// ms still counts. QTest::qWait runs the event loop, without which timers and the search's result
// would never arrive. The default of 5000 ms holds from here on; the calls further up pass their
// own limit.
bool wait_until(const std::function<bool()>& ready, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!ready() && clock.elapsed() < ms) QTest::qWait(10);
  return ready();
}

TEST_F(LanDialogsTest, SearchFillsTheListOrSaysNothingWasFound) {
  auto dialog = open();
  dialog->pages->setCurrentIndex(2);
  found = {};
  dialog->manual_host->setText("  main-pc  ");
  dialog->_search();
  // The search runs beside the window and its result comes in through the event loop. No events
  // have been processed since the call, so the button is still disabled even if the search itself
  // is already over.
  EXPECT_FALSE(dialog->search_button->isEnabled());
  EXPECT_EQ(dialog->search_button->text(), "جارٍ البحث…");
  // The button being enabled again marks the end of the search, after which the list, the prompts
  // and discovered_with can be read.
  ASSERT_TRUE(wait_until([&] { return dialog->search_button->isEnabled(); }));
  EXPECT_EQ(discovered_with, QStringList{"main-pc"});
  EXPECT_EQ(prompts->last("information").title, "لم يُعثر على جهاز رئيسي");
  EXPECT_EQ(dialog->search_button->text(), "بحث عن الجهاز الرئيسي");
  EXPECT_EQ(dialog->found_list->count(), 0);

  found = {record("Main A", "192.168.1.20"), record("Main B", "192.168.1.30")};
  dialog->manual_host->clear();
  dialog->_search();
  ASSERT_TRUE(wait_until([&] { return dialog->search_button->isEnabled(); }));
  EXPECT_EQ(discovered_with.last(), QString());
  ASSERT_EQ(dialog->found_list->count(), 2);
  // U+2068 and U+2069 isolate the name and the address, so Latin text keeps its order and place
  // inside a right-to-left line.
  EXPECT_EQ(dialog->found_list->item(0)->text(), "\u2068Main A\u2069   —   \u2068192.168.1.20\u2069   (إصدار 1.4.0)");
  // The first device is chosen beforehand, so with a single main device the user can pair without
  // clicking on the list.
  EXPECT_EQ(dialog->found_list->currentRow(), 0);
}

TEST_F(LanDialogsTest, ClosingTheDialogMidSearchIsHarmless) {
  // The search holds references to these locals from another thread. The test must therefore not
  // return before the search has finished, which the waits below see to.
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> finished{false};
  // Starts from the installed callbacks and replaces only the search, so the rest of the dialog
  // works as in the other tests.
  LanDialogSystem system = lan_dialog_system();
  system.discover = [&](const QString&) {
    std::unique_lock<std::mutex> l(lock);
    // The condition is checked under the lock before and after sleeping, so a release given early
    // or a wake-up without cause does no harm.
    cv.wait(l, [&] { return release; });
    finished = true;
    return QList<MessageMap>{};
  };
  set_lan_dialog_system(system);

  // A QPointer turns null when its object is destroyed, so the test can see the worker go without
  // owning it.
  QPointer<_DiscoverWorker> worker;
  {
    auto dialog = open();
    dialog->_search();
    worker = dialog->_worker;
    ASSERT_TRUE(worker);
    dialog->close();
  }  // the dialog is gone while the search still runs
  {
    // Set under the same lock that the search checks it with; otherwise the change could fall
    // between its check and its sleep and the wake-up would be lost.
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  cv.notify_all();
  // Both are needed: the search has returned, and the worker, which outlived its dialog, has been
  // destroyed. The second also shows that it does not leak.
  ASSERT_TRUE(wait_until([&] { return finished.load() && worker.isNull(); }));
  // An empty result normally opens a "nothing found" box, so its absence shows that the result was
  // dropped along with the dialog.
  EXPECT_EQ(prompts->count("information"), 0);

  // Closed but not yet destroyed: no box either.
  release = false;
  // This time the dialog object stays alive, so the result does reach it, and it must notice by
  // itself that it has been closed.
  auto dialog = open();
  dialog->_search();
  dialog->close();
  {
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  cv.notify_all();
  // The button coming back proves that the result was handled, so the check for no box that
  // follows is not simply made too early.
  ASSERT_TRUE(wait_until([&] { return dialog->search_button->isEnabled(); }));
  EXPECT_EQ(prompts->count("information"), 0);
}

TEST_F(LanDialogsTest, TypedCodeKeepsItsDigitsInAnyScript) {
  // Digits of any script become 0 to 9 and everything else is dropped. The length is not judged
  // here: "abc" gives an empty code and not an error.
  const struct {
    QString typed;
    QString code;
  } cases[] = {
      {"482 913", "482913"},
      {"482-913", "482913"},
      {"٤٨٢ ٩١٣", "482913"},     // Arabic-Indic
      {"۴۸۲۹۱۳", "482913"},      // Extended Arabic-Indic
      {"४८२९१३", "482913"},      // Devanagari
      {"abc", ""},
      {"１２３４５６", "123456"},  // full width
  };
  for (const auto& c : cases) EXPECT_EQ(pairing_code_digits(c.typed), c.code) << c.typed.toStdString();
}

TEST_F(LanDialogsTest, PairingWithTheChosenDevice) {
  auto dialog = open();
  // Nothing chosen yet.
  dialog->_pair_selected();
  EXPECT_EQ(prompts->last("information").text, "ابحث أولاً ثم اختر الجهاز الرئيسي من القائمة.");
  EXPECT_TRUE(pair_calls.isEmpty());

  dialog->_show_found({record("Main A", "192.168.1.20"), record("Main B", "192.168.1.30")});
  // Cancelled or blank: nothing happens.
  prompts->texts = {std::nullopt, QString("   ")};
  // The two scripted answers are used up in order: this call is the cancelled prompt and the next
  // one the blank text. Neither may reach the main device.
  dialog->_pair_selected();
  dialog->_pair_selected();
  EXPECT_TRUE(pair_calls.isEmpty());
  EXPECT_TRUE(prompts->last("text").text.contains("AB12 CD34 EF56 7890")) << "the user compares the fingerprint";

  // Refused: the main device's message, nothing saved.
  pair_error = "رمز الاقتران غير صحيح";
  // Typed in Arabic-Indic digits with a space; the first recorded pairing call below shows that it
  // was sent as 482913.
  prompts->texts = {QString("٤٨٢ ٩١٣")};
  dialog->_pair_selected();
  EXPECT_EQ(prompts->last("warning").title, "فشل الربط");
  EXPECT_EQ(prompts->last("warning").text, "رمز الاقتران غير صحيح");
  EXPECT_EQ(network::load()->mode, "standalone");
  EXPECT_EQ(restarts, 0);

  pair_error.clear();
  prompts->texts = {QString("482 913")};
  dialog->_pair_selected();
  // The refused attempt is the first of the two; cancelled and blank prompts added none.
  ASSERT_EQ(pair_calls.size(), 2);
  EXPECT_EQ(pair_calls[0], (QStringList{"192.168.1.20", "47811", kFingerprint, "482913"}));
  // Makes the next load read what was really stored and not a copy held in memory.
  network::reset_cache();
  const auto saved = network::load();
  EXPECT_EQ(saved->mode, "client");
  // The token and the name come from the main device's answer, while the host, port and
  // fingerprint come from the device chosen in the list. The name in the answer wins over "Main A"
  // from the search.
  EXPECT_EQ(saved->server, (network::ServerLink{"192.168.1.20", 47811, kFingerprint, "device-token", "المخزن الرئيسي"}));
  // One reset and one restart in all: the refused attempt caused neither.
  EXPECT_EQ(pool_resets, 1);
  EXPECT_EQ(prompts->last("information").title, "تم الربط");
  EXPECT_EQ(restarts, 1);

  // The main device sends no name: the one it gave in discovery.
  pair_info = {};
  prompts->texts = {QString("482913")};
  dialog->_pair_selected();
  network::reset_cache();
  // With no name in the answer, the name found by the search is kept, so the linked device is not
  // shown by its bare address.
  EXPECT_EQ(network::load()->server.name, "Main A");
}

TEST_F(LanDialogsTest, LocalSalesAreWarnedAboutBeforePairing) {
  // A missing sales table must count as no sales and not stop the pairing with an error. That case
  // comes last because it drops the table for good.
  const struct {
    const char* setup;
    bool warned;
  } cases[] = {{"none", false}, {"sale", true}, {"no table", false}};
  for (const auto& c : cases) {
    const QString setup = QString::fromLatin1(c.setup);
    // A case without a warning really pairs and leaves the device in client mode, so the mode is
    // put back each time.
    save_mode("standalone");
    if (setup == "sale") testing::sql_exec("INSERT INTO sales_invoices (invoice_no) VALUES ('INV-1')");
    if (setup == "no table") testing::sql_exec("DROP TABLE sales_invoices");
    prompts->seen.clear();
    pair_calls.clear();
    auto dialog = open();
    dialog->_show_found({record("Main A", "192.168.1.20")});
    prompts->texts = {QString("482913")};
    // The refusal is used only if the warning appears. Assigning the list anew also throws away an
    // answer that the case before did not need.
    prompts->answers = {false};
    dialog->_pair_selected();
    EXPECT_EQ(prompts->count("question"), c.warned ? 1 : 0) << c.setup;
    // Answering no to the warning ends the attempt before the main device is contacted; the local
    // sales stay in use.
    EXPECT_EQ(pair_calls.size(), c.warned ? 0 : 1) << c.setup;
    if (setup == "sale") testing::sql_exec("DELETE FROM sales_invoices");
  }
}

TEST_F(LanDialogsTest, UnlinkingReturnsToStandalone) {
  save_mode("client", {"192.168.1.20", 47811, kFingerprint, "tok", "Main"});
  auto dialog = open();
  prompts->answers = {false};
  dialog->unlink_button->click();
  EXPECT_EQ(network::load()->mode, "client");
  EXPECT_EQ(restarts, 0);

  prompts->answers = {true};
  dialog->unlink_button->click();
  // Cleared so that the checks see the stored settings: both the mode and the whole link, token
  // included, must be gone from there.
  network::reset_cache();
  EXPECT_EQ(network::load()->mode, "standalone");
  EXPECT_EQ(network::load()->server, network::ServerLink());
  EXPECT_EQ(pool_resets, 1);
  EXPECT_EQ(prompts->last("information").text, "سيُعاد تشغيل البرنامج الآن.");
  EXPECT_EQ(restarts, 1);
}

TEST_F(LanDialogsTest, RestartStartsTheProgramAndEndsThisOne) {
  // Starts at -1 so that a status of 0 can only come from the callback, which takes the place of
  // really ending the test process.
  int left = -1;
  restart_application([&](int status) { left = status; });
  ASSERT_EQ(process->started().size(), 1);
  // The new process must get the program and its arguments exactly as this one would be started:
  // the first entry is the program, the rest its arguments.
  const QStringList command = executable_command();
  EXPECT_EQ(process->started()[0].first, command.first());
  EXPECT_EQ(process->started()[0].second, command.mid(1));
  EXPECT_EQ(left, 0) << "before the event loop the process ends at once";
}

// What the local-network dialogs explain, hint and report reads in the
// interface language; their titles, headings and buttons stay fixed Arabic.
TEST_F(LanDialogsTest, ExplanationsHintsAndStatesReadInTheInterfaceLanguage) {
  using testing::reads_in;
  // Stays open through both languages, so the server part shows the running state and not a start
  // attempt.
  Listener service_port;
  use_port(service_port.port);
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    apply_qt_catalogue(language);
    const bool arabic = language == QLatin1String("ar");
    const Qt::LayoutDirection direction = arabic ? Qt::RightToLeft : Qt::LeftToRight;
    save_mode("standalone");
    {
      auto dialog = open();
      // Half the width of a 1366 pixel screen, narrow enough to make the long explanations wrap in
      // the picture taken below.
      dialog->resize(1366 / 2, 600);
      EXPECT_EQ(dialog->layoutDirection(), direction);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("الشبكة المحلية — تشغيل أكثر من جهاز"));
      // Three texts with members of their own, joined below by the wrapping labels inside the
      // cards, which have none.
      QStringList sentences{dialog->current->text(), dialog->manual_host->placeholderText(),
                            dialog->client_status->text()};
      for (const QFrame* card : dialog->findChildren<QFrame*>(QStringLiteral("card")))
        for (const QLabel* label : card->findChildren<QLabel*>())
          if (label->wordWrap()) sentences << label->text();
      // Guards the loop that follows: if a card or its label were no longer found, its text would
      // go unchecked without anyone noticing.
      ASSERT_EQ(sentences.size(), 5);
      for (const QString& sentence : sentences) EXPECT_TRUE(reads_in(language, sentence));
      testing::shoot_screen(*dialog, QStringLiteral("lan_standalone_") + language);
      // A main device found, then its pairing code asked for.
      dialog->_show_found({record("Main A", "192.168.1.20")});
      EXPECT_TRUE(reads_in(language, dialog->found_list->item(0)->text()));
      // Cancels the code prompt. Its title and text are recorded all the same, and the device
      // stays unlinked for the next part.
      prompts->texts = {std::nullopt};
      dialog->_pair_selected();
      EXPECT_TRUE(reads_in(language, prompts->last("text").title));
      EXPECT_TRUE(reads_in(language, prompts->last("text").text));
      EXPECT_TRUE(prompts->last("text").text.contains("AB12 CD34 EF56 7890"));
    }
    // The main device's state, the firewall not yet open.
    save_mode("server");
    firewall->set_exists(false);
    service.fail_status = false;
    service.status_map = MessageMap{{"connected", 2}};
    {
      auto dialog = open();
      EXPECT_TRUE(reads_in(language, dialog->current->text()));
      // The state and the firewall hint are separate lines, and each is checked alone so that one
      // in the right language cannot hide one in the wrong language.
      for (const QString& line : dialog->server_status->text().split('\n'))
        EXPECT_TRUE(reads_in(language, line));
      EXPECT_TRUE(dialog->server_status->text().contains(QLatin1Char('2')));
      testing::shoot_screen(*dialog, QStringLiteral("lan_server_") + language);
    }
    firewall->set_exists(true);
    // A linked till.
    network::ServerLink link;
    // Only the host and the name are set, since the client page builds its text from these.
    link.host = QStringLiteral("192.168.1.20");
    link.name = QStringLiteral("Main A");
    save_mode("client", link);
    {
      auto dialog = open();
      for (const QString& line : dialog->client_status->text().split('\n')) EXPECT_TRUE(reads_in(language, line));
    }
    save_mode("standalone");
    // The pairing code's dialog on the main device: its steps, the code's time and the fingerprint.
    service.seconds_left = 65;
    {
      PairingDialog dialog(service);
      dialog.show();
      EXPECT_EQ(dialog.layoutDirection(), direction);
      for (const QLabel* label : {dialog.timer_label, dialog.fingerprint_label})
        for (const QString& line : label->text().split('\n')) EXPECT_TRUE(reads_in(language, line));
      EXPECT_EQ(dialog.timer_label->text(), arabic ? QStringLiteral("صالح لمدة 1:05 دقيقة، ولاستخدام مرة واحدة")
                                                   : QStringLiteral("Valid for 1:05 minutes, for one use"));
      QStringList steps;
      // The pairing steps have no member either, so they are found as the wrapping labels other
      // than the fingerprint, and split into lines because one label may hold several steps.
      for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->wordWrap() && label != dialog.fingerprint_label) steps << label->text().split('\n');
      ASSERT_EQ(steps.size(), 4);
      for (const QString& step : steps) EXPECT_TRUE(reads_in(language, step));
      testing::shoot_screen(dialog, QStringLiteral("lan_pairing_") + language);
      service.seconds_left = 0;
      // Called directly in place of waiting for the timer; it reads the remaining time again and
      // must switch to the expired text in the same language.
      dialog._tick();
      EXPECT_TRUE(reads_in(language, dialog.timer_label->text()));
    }
    {
      DevicesDialog dialog(service);
      dialog.show();
      EXPECT_EQ(dialog.layoutDirection(), direction);
    }
  }
  apply_qt_catalogue(QStringLiteral("ar"));
}

TEST_F(LanDialogsTest, HooksOpenTheDialogAndShowTheModes) {
  ASSERT_TRUE(local_network_hooks().run_setup_dialog);
  QString title;
  // Only notes the title and reports the dialog as accepted, so no window waits for a user.
  prompts->on_dialog = [&](QDialog& d) {
    title = d.windowTitle();
    return int(QDialog::Accepted);
  };
  local_network_hooks().run_setup_dialog();
  EXPECT_EQ(title, "الشبكة المحلية — تشغيل أكثر من جهاز");
  save_mode("client");
  ASSERT_TRUE(lan_host().current_mode);
  EXPECT_EQ(lan_host().current_mode(), "client");
  EXPECT_EQ(lan_host().mode_titles.value("server"), mode_title("server"));
  // One title for each of standalone, server and client; an unknown mode has none of its own here.
  EXPECT_EQ(lan_host().mode_titles.size(), 3);

  // The service's tray opens the same two dialogs on its own server.
  QStringList titles;
  prompts->on_dialog = [&](QDialog& d) {
    titles.append(d.windowTitle());
    d.reject();
    return int(QDialog::Rejected);
  };
  // These take the service as an argument and do not go through the LanDialogSystem callbacks, so
  // the tray can hand over the server it runs in its own process.
  network::tray_dialogs().show_pairing(service);
  network::tray_dialogs().show_devices(service);
  EXPECT_EQ(titles, (QStringList{"إضافة جهاز جديد", "الأجهزة المقترنة"}));
  EXPECT_EQ(service.starts, 1);
}

}  // namespace
}  // namespace tarnu
