// Two devices on this machine: the main device is the real program's
// `--lan-server` process from an application folder of its own; the till is
// this process, driving its setup dialog as a user would (search by
// address, pair by the code the main device shows, unlink).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "accounting_pos/config.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/lan_client_services.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/discovery.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/ui/network/lan_device_dialogs.h"
#include "accounting_pos/ui/network/lan_dialog.h"
#include "network/network_test_support.h"
#include "support/prepared_db.h"
#include "support/test_support.h"
#include "ui/shell/shell_test_support.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu {
namespace {

using network::MessageMap;

class TwoDevicesTest : public testing::AppDirTest {
 protected:
  void SetUp() override {
    testing::ensure_gui_app();
    network::reset_cache();
    ASSERT_TRUE(main_folder.isValid());
    program = QDir(main_folder.path()).filePath("Tarnu");
    const QByteArray source = QByteArrayLiteral(TARNU_PROGRAM);
    if (::link(source.constData(), QFile::encodeName(program).constData()) != 0) {
      ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(source), program));
    }
    port = network::testing::free_service_port();
    ASSERT_GT(port, 0);
    qputenv(network::PORT_ENV, QByteArray::number(port));
    // Never a broadcast onto the real network from a test.
    network::set_discovery_target_filter([](const QString& target) { return target.startsWith("127."); });
    LanDialogSystem system;
    system.restart = [this] { ++restarts; };
    set_lan_dialog_system(system);
  }
  void TearDown() override {
    network::reset_pool();
    if (service.state() != QProcess::NotRunning) {
      service.kill();
      service.waitForFinished();
    }
    set_lan_dialog_system({});
    network::set_discovery_target_filter({});
    qunsetenv(network::PORT_ENV);
    network::reset_cache();
  }

  bool start_main_device() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(network::PORT_ENV), QString::number(port));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QDir(main_folder.path()).filePath("config"));
    service.setProcessEnvironment(env);
    service.start(program, {"--lan-server"});
    if (!service.waitForStarted(10000)) return false;
    for (int waited = 0; waited < 60000; waited += 100) {
      if (network::service_running(port)) return true;
      if (service.waitForFinished(100)) return false;
    }
    return false;
  }

  // This process as the main device: its own folder, its own database.
  template <class F>
  auto as_main_device(F&& call) {
    set_base_dir_for_tests(main_folder.path());
    struct Back {
      QString till;
      ~Back() { set_base_dir_for_tests(till); }
    } back{app_dir_.path()};
    return call();
  }

  // The main device's admin channel pins the certificate of its own data
  // folder: its calls run with the main device's folder in place.
  template <class F>
  auto on_main_device(F&& call) {
    return as_main_device([&] { return call(*service_admin(port)); });
  }

  // Pairs this process, as a till, with the main device through the setup
  // dialog, as a user does: search by address, type the code shown there.
  void pair_as_till() {
    const QString code = on_main_device([](ServiceAdmin& main) { return main.start_pairing(); });
    LanDialog dialog;
    dialog.show();
    dialog.manual_host->setText("127.0.0.1");
    dialog._search();
    ASSERT_TRUE(wait_until([&] { return dialog.search_button->isEnabled(); }));
    ASSERT_EQ(dialog.found_list->count(), 1);
    prompts->texts = {code};
    dialog._pair_selected();
    ASSERT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
    network::reset_cache();
    ASSERT_TRUE(network::load()->is_client());
  }

  static bool wait_until(const std::function<bool()>& ready, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < ms) QTest::qWait(20);
    return ready();
  }

  QTemporaryDir main_folder{QFileInfo(QStringLiteral(TARNU_PROGRAM)).absolutePath() + "/lan-main-XXXXXX"};
  QString program;
  int port = 0;
  QProcess service;
  int restarts = 0;
  std::shared_ptr<testing::ScriptedPrompter> prompts = std::make_shared<testing::ScriptedPrompter>();
  ScopedPrompter scoped{prompts};
};

TEST_F(TwoDevicesTest, TillFindsPairsWorksAndUnlinks) {
  ASSERT_TRUE(start_main_device()) << service.readAllStandardOutput().toStdString();
  const QString code = on_main_device([](ServiceAdmin& main) { return main.start_pairing(); });
  ASSERT_EQ(code.size(), 6);

  // The till searches with the main device's address typed in.
  LanDialog dialog;
  dialog.show();
  dialog.manual_host->setText(" 127.0.0.1 ");
  dialog._search();
  ASSERT_TRUE(wait_until([&] { return dialog.search_button->isEnabled(); }));
  ASSERT_EQ(dialog.found_list->count(), 1) << prompts->last("information").text.toStdString();
  const MessageMap record =
      network::MessageValue::from_variant(dialog.found_list->item(0)->data(Qt::UserRole)).to_map();
  EXPECT_EQ(record.value("address").to_text(), "127.0.0.1");
  EXPECT_EQ(record.value("port").to_int(), port);

  // The code as the main device shows it, typed in Arabic-Indic digits.
  QString typed;
  for (const QChar digit : code) typed += QChar(0x0660 + digit.digitValue());
  typed.insert(3, ' ');
  prompts->texts = {typed};
  dialog._pair_selected();
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  EXPECT_EQ(prompts->last("information").title, "تم الربط");
  EXPECT_EQ(restarts, 1);
  // The prompt showed the fingerprint the main device's own dialog shows.
  EXPECT_TRUE(prompts->last("text").text.contains(short_fingerprint(record.value("fingerprint").to_text())));

  // Saved: mode client and the link, the token protected on disk.
  QFile file(network::settings_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  network::reset_cache();
  const auto settings = network::load();
  EXPECT_EQ(settings->mode, "client");
  EXPECT_EQ(settings->server.host, "127.0.0.1");
  EXPECT_EQ(settings->server.port, port);
  ASSERT_FALSE(settings->server.token.isEmpty());
  EXPECT_FALSE(stored.contains(settings->server.token.toUtf8()));

  // The till works on the main device's data, and shows there as online.
  {
    network::RemoteConnection connection;
    EXPECT_GT(connection.execute("SELECT COUNT(*) FROM lan_devices").scalar().toInt(), 0);
    const network::MessageList devices = on_main_device([](ServiceAdmin& main) { return main.list_devices(); });
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].to_map().value("device_id").to_text(), settings->device_id);
    EXPECT_TRUE(devices[0].to_map().value("online").to_bool());
    EXPECT_EQ(on_main_device([](ServiceAdmin& main) { return main.pairing_seconds_left(); }), 0)
        << "the code was used up";
  }

  // Revoked, the till is refused from then on.
  on_main_device([&](ServiceAdmin& main) {
    main.revoke_device(settings->device_id);
    return 0;
  });
  network::reset_pool();
  EXPECT_THROW(network::RemoteConnection().execute("SELECT 1"), network::AuthenticationError);

  // Unlinking restores standalone work.
  prompts->answers = {true};
  LanDialog client_view;
  EXPECT_FALSE(client_view.unlink_button->isHidden());
  client_view._unlink();
  network::reset_cache();
  EXPECT_EQ(network::load()->mode, "standalone");
  EXPECT_EQ(network::load()->server, network::ServerLink());
  EXPECT_EQ(restarts, 2);

  on_main_device([](ServiceAdmin& main) {
    main.shutdown();
    return 0;
  });
  ASSERT_TRUE(service.waitForFinished(30000));
  EXPECT_EQ(service.exitCode(), 0);
}


// Each device keeps its own interface language: a till that signs in in
// English leaves the main device's screens, boxes and next sign-in in the
// shop's Arabic, and its own screens read English from then on.
TEST_F(TwoDevicesTest, ATillSigningInInEnglishLeavesTheMainDeviceInArabic) {
  ASSERT_TRUE(start_main_device()) << service.readAllStandardOutput().toStdString();
  pair_as_till();
  if (HasFatalFailure()) return;
  install_lan_client();
  as_main_device([] { testing::insert_test_user("boss", "Secret123", 1, "Boss Person"); });

  const auto sign_in = [this](LoginWindow& window, const QString& password) {
    QSignalSpy signed_in(&window, &LoginWindow::login_successful);
    window.username_input->setText("boss");
    window.password_input->setText(password);
    window.login_button->click();
    return signed_in.isEmpty() ? UserRecord() : signed_in.first().first().toMap();
  };
  struct Shown {
    QString sign_in_title;
    Qt::LayoutDirection sign_in_direction = Qt::LayoutDirectionAuto;
    QString chosen;
    QString box_title;
    QString window_title;
    Qt::LayoutDirection window_direction = Qt::LayoutDirectionAuto;
    QString returns_language;
    Qt::LayoutDirection returns_direction = Qt::LayoutDirectionAuto;
    QString settings_title;
  };
  // What the device's screens read: its next sign-in (and the box of a wrong
  // password), the main window, the returns page and the settings.
  const auto screens = [&](const QString& device) {
    Shown shown;
    auto settings = std::make_shared<SettingsService>();
    LoginWindow login(std::make_shared<AuthService>(), settings);
    if (const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !shots.isEmpty()) {
      login.resize(1000, 560);
      login.grab().save(QStringLiteral("%1/sign_in_%2.png").arg(shots, device));
    }
    shown.sign_in_title = login.windowTitle();
    shown.sign_in_direction = login.layoutDirection();
    shown.chosen = login.language_combo->currentData().toString();
    sign_in(login, "wrong");
    shown.box_title = prompts->last("warning").title;
    const UserRecord user = sign_in(login, "Secret123");
    EXPECT_FALSE(user.isEmpty());
    auto window = testing::make_main_window(user);
    shown.window_title = window->windowTitle();
    shown.window_direction = window->layoutDirection();
    SalesReturnsPage returns(std::make_shared<SalesService>(), user);
    shown.returns_language = returns.translator.language();
    shown.returns_direction = returns.layoutDirection();
    shown.settings_title = SettingsDialog(settings, user).windowTitle();
    return shown;
  };

  // The till has not chosen: it reads the shop's default, then signs in in English.
  {
    LoginWindow login(std::make_shared<AuthService>(), std::make_shared<SettingsService>());
    EXPECT_EQ(login.windowTitle(), QStringLiteral("تسجيل الدخول"));
    login.language_combo->setCurrentIndex(login.language_combo->findData("en"));
    ASSERT_FALSE(sign_in(login, "Secret123").isEmpty());
  }

  const Shown main = as_main_device([&] { return screens(QStringLiteral("main_device")); });
  EXPECT_EQ(main.sign_in_title, QStringLiteral("تسجيل الدخول"));
  EXPECT_EQ(main.sign_in_direction, Qt::RightToLeft);
  EXPECT_EQ(main.chosen, "ar");
  EXPECT_EQ(main.box_title, QStringLiteral("تعذر الدخول"));
  EXPECT_EQ(main.window_title, QStringLiteral("النظام المحاسبي ونقاط البيع"));
  EXPECT_EQ(main.window_direction, Qt::RightToLeft);
  EXPECT_EQ(main.returns_language, "ar");
  EXPECT_EQ(main.returns_direction, Qt::RightToLeft);
  EXPECT_EQ(main.settings_title, QStringLiteral("إعدادات النظام"));

  const Shown till = screens(QStringLiteral("till"));
  EXPECT_EQ(till.sign_in_title, "Login");
  EXPECT_EQ(till.sign_in_direction, Qt::LeftToRight);
  EXPECT_EQ(till.chosen, "en");
  EXPECT_EQ(till.box_title, "Login failed");
  EXPECT_EQ(till.window_title, "Accounting and POS System");
  EXPECT_EQ(till.window_direction, Qt::LeftToRight);
  EXPECT_EQ(till.returns_language, "en");
  EXPECT_EQ(till.returns_direction, Qt::LeftToRight);
  EXPECT_EQ(till.settings_title, "System Settings");

  on_main_device([](ServiceAdmin& main_device) {
    main_device.shutdown();
    return 0;
  });
  ASSERT_TRUE(service.waitForFinished(30000));
}

}  // namespace
}  // namespace tarnu
