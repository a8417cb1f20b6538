#include "accounting_pos/tray.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QStyle>
#include <QTimer>

#include <vector>

#include "accounting_pos/app.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/platform/platform_error.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/lan_client_services.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/utils/database_security.h"

namespace tarnu::network {

namespace {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.network.tray"));
  return logger;
}

TrayDialogs& dialogs_storage() {
  static TrayDialogs dialogs;
  return dialogs;
}

const QString kStopTitle = QStringLiteral("إيقاف الخدمة");

// Qt keeps argc and the argument strings for the application's lifetime;
// the hook that starts the service has no arguments, so they are read back
// from the process itself.
struct ProcessArguments {
  std::vector<QByteArray> storage;
  std::vector<char*> pointers;
  int argc = 0;

  ProcessArguments() {
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (file.open(QIODevice::ReadOnly)) {
      for (const QByteArray& part : file.readAll().split('\0'))
        if (!part.isEmpty()) storage.push_back(part);
    }
    if (storage.empty()) storage.push_back(QByteArrayLiteral("Tarnu"));
    for (QByteArray& part : storage) pointers.push_back(part.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(storage.size());
  }
};

// The `--lan-server` argument of the program's command line. Registrations
// of the other members read the hooks, change their own and write them back,
// so the order of the static initialisers does not matter.
const bool kServiceHooked = [] {
  LocalNetworkHooks hooks = local_network_hooks();
  hooks.run_service = [] { return run_service(); };
  set_local_network_hooks(std::move(hooks));
  return true;
}();

}  // namespace

// ---- the tray's server object ----
MessageList LocalTrayServer::list_devices() { return server_.list_devices(); }
QString LocalTrayServer::start_pairing() { return server_.start_pairing(); }
void LocalTrayServer::stop_pairing() { server_.stop_pairing(); }
int LocalTrayServer::pairing_seconds_left() { return server_.pairing_seconds_left(); }
void LocalTrayServer::revoke_device(const QString& device_id) { server_.revoke_device(device_id); }
int LocalTrayServer::connected_count() { return server_.connected_count(); }
void LocalTrayServer::stop() { server_.stop(); }

void attach_bridge(LanServer& server, _Bridge& bridge) {
  server.on_change = [&bridge] { emit bridge.changed(); };
  server.on_shutdown = [&bridge] { emit bridge.shutdown(); };
}

void set_tray_dialogs(TrayDialogs dialogs) { dialogs_storage() = std::move(dialogs); }
const TrayDialogs& tray_dialogs() { return dialogs_storage(); }

// ---- the tray ----
ServiceTray::ServiceTray(QApplication* app, TrayServer& server, _Bridge& bridge)
    : app(app), server(server), tray(std::make_unique<QSystemTrayIcon>(_icon())) {
  menu = std::make_unique<QMenu>();
  menu->setLayoutDirection(Qt::RightToLeft);
  QObject* context = tray.get();
  const auto entry = [&](const QString& text, std::function<void()> action) {
    QAction* item = menu->addAction(text);
    QObject::connect(item, &QAction::triggered, context, [action = std::move(action)] { action(); });
    return item;
  };

  status_action = menu->addAction(QString());
  status_action->setEnabled(false);
  menu->addSeparator();
  entry(QStringLiteral("إضافة جهاز جديد…"), [this] { show_pairing(); });
  entry(QStringLiteral("الأجهزة المقترنة…"), [this] { show_devices(); });
  menu->addSeparator();
  autostart_action = menu->addAction(QStringLiteral("التشغيل تلقائياً مع ويندوز"));
  autostart_action->setCheckable(true);
  // Set before the handler is connected: building the menu writes nothing.
  autostart_action->setChecked(autostart_enabled());
  QObject::connect(autostart_action, &QAction::toggled, context, [](bool checked) {
    try {
      set_autostart(checked);
    } catch (const std::exception& e) {
      // The check mark keeps the user's choice; the log says why it did not stick.
      log().error(QStringLiteral("تعذر تعديل التشغيل التلقائي: ") + QString::fromUtf8(e.what()));
    }
  });
  firewall_action = entry(QStringLiteral("السماح عبر جدار الحماية…"), [this] { allow_firewall(); });
  menu->addSeparator();
  entry(kStopTitle, [this] { quit(); });

  tray->setContextMenu(menu.get());
  QObject::connect(tray.get(), &QSystemTrayIcon::activated, context,
                   [this](QSystemTrayIcon::ActivationReason reason) { _on_activated(reason); });
  // Emitted on the server's threads: queued to the tray's (GUI) thread.
  QObject::connect(&bridge, &_Bridge::changed, context, [this] { refresh(); });
  QObject::connect(&bridge, &_Bridge::shutdown, context, [this] { _shutdown_now(); });

  refresh();
  tray->show();
  if (!firewall_rule_exists()) {
    tray->showMessage(QStringLiteral("Tarnu — الجهاز الرئيسي"),
                      Translator(interface_language()).text(QStringLiteral("network.tray_firewall_note")),
                      QSystemTrayIcon::Information, 8000);
    ++balloons_shown;
  }
}

ServiceTray::~ServiceTray() {
  // The icon goes before the menu it shows.
  tray.reset();
  menu.reset();
}

QString ServiceTray::status_text(int connected) {
  return Translator(interface_language())
      .text(QStringLiteral("network.tray_status"), {{QStringLiteral("count"), QString::number(connected)}});
}

void ServiceTray::refresh() {
  const QString status = status_text(server.connected_count());
  status_action->setText(status);
  tray->setToolTip(QStringLiteral("Tarnu: ") + status);
  firewall_action->setVisible(!firewall_rule_exists());
}

void ServiceTray::_on_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_devices();
}

void ServiceTray::show_pairing() {
  if (const auto& open = tray_dialogs().show_pairing) open(server);
}

void ServiceTray::show_devices() {
  if (const auto& open = tray_dialogs().show_devices) open(server);
}

void ServiceTray::allow_firewall() {
  if (!request_firewall_rule()) return;
  QTimer::singleShot(recheck_delay_ms, tray.get(), [this] { refresh(); });
}

void ServiceTray::_shutdown_now() { stop_service(); }

void ServiceTray::quit() {
  if (server.connected_count() != 0 &&
      !prompter().question(
          nullptr, Translator(interface_language()).text(QStringLiteral("network.stop_service_title")),
          Translator(interface_language())
              .refusal(QStringLiteral("يوجد أجهزة متصلة الآن، وستتوقف عن العمل حتى تُشغّل الخدمة من جديد. "
                                      "هل تريد الإيقاف؟")))) {
    return;
  }
  stop_service();
}

void ServiceTray::stop_service() {
  server.stop();
  tray->hide();
  app->quit();
}

QIcon _icon() {
  const QString path = application_icon_path();
  if (QFile::exists(path)) return QIcon(path);
  return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

// ---- the service process ----
void apply_service_language() {
  // The device's own choice, else the shop's; a database not readable yet
  // leaves Arabic. The menu's entries stay fixed Arabic in either.
  QString language = QStringLiteral("ar");
  try {
    language = device_language();
  } catch (const std::exception& error) {
    log().warning(QStringLiteral("Service language not read, Arabic kept: ") + QString::fromUtf8(error.what()));
  }
  apply_interface_language(language);
}

int run_service() {
  setup_logger();
  // What the desktop start-up installs before it opens the database.
  install_lan_client();
  install_log_sinks();
  install_protection_preparation_steps();
  install_branch_sync_steps();
  install_lan_rpc_services();

  static ProcessArguments arguments;
  std::unique_ptr<TarnuApplication> own;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    own = std::make_unique<TarnuApplication>(arguments.argc, arguments.pointers.data());
    app = own.get();
  }
  // The dialogs are the only windows; closing one must not end the service.
  app->setQuitOnLastWindowClosed(false);
  apply_service_language();
  try {
    load_application_font();
    apply_application_style();
  } catch (...) {
    // The default look will do.
  }

  if (service_running()) return 0;

  // Declared before the server: a device thread may still emit while the
  // server winds down.
  _Bridge bridge;
  LanServer lan(service_port(), discovery_port());
  attach_bridge(lan, bridge);
  // Operating-system failures (the port, a file, the TLS set-up) end here
  // with the box; database errors go on to the caller.
  const auto cannot_start = [](const TarnuException& e) {
    const QString text = QStringLiteral("تعذر تشغيل خدمة الجهاز الرئيسي:") + QChar(u'\n') + e.message();
    log().error(text);
    prompter().critical(nullptr, QStringLiteral("Tarnu"), Translator(interface_language()).refusal(text));
    return 1;
  };
  try {
    lan.start();
  } catch (const StreamError& e) {
    return cannot_start(e);
  } catch (const TlsError& e) {
    return cannot_start(e);
  } catch (const NetworkFileError& e) {
    return cannot_start(e);
  } catch (const PlatformError& e) {
    return cannot_start(e);
  }

  if (!QSystemTrayIcon::isSystemTrayAvailable())
    log().warning(QStringLiteral("شريط المهام غير متاح؛ الخدمة تعمل بلا أيقونة"));
  LocalTrayServer server(lan);
  ServiceTray tray(app, server, bridge);
  // Documents the tills sold while the tax authority was away go out from
  // the main device, as the desktop program sends its own.
  install_sales_einvoice_finisher();
  start_automatic_resend();
  const int status = app->exec();
  stop_automatic_resend();
  return status;
}

}  // namespace tarnu::network
