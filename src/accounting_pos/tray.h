#pragma once

// The main device's background service: the `--lan-server` process that
// hosts the data server, and its tray icon with the status line, adding a
// device, the paired devices, starting at log-on, the firewall entry and the
// stop entry. The server's threads reach the GUI thread only through the
// two signals of one _Bridge.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "accounting_pos/network/protocol.h"

class QAction;
class QApplication;
class QMenu;

namespace tarnu::network {

class LanServer;

// What the pairing and paired-devices dialogs need of their server object:
// the running LanServer in the service process, the admin channel from the
// desktop program, a fake in tests.
class PairingServer {
 public:
  virtual ~PairingServer() = default;
  virtual MessageList list_devices() = 0;
  virtual QString start_pairing() = 0;
  virtual void stop_pairing() = 0;
  virtual int pairing_seconds_left() = 0;
  virtual void revoke_device(const QString& device_id) = 0;
};

// The tray's server object: also the number of connected devices and stopping.
class TrayServer : public PairingServer {
 public:
  virtual int connected_count() = 0;
  virtual void stop() = 0;
};

// A LanServer of this process as the tray's server object.
class LocalTrayServer final : public TrayServer {
 public:
  explicit LocalTrayServer(LanServer& server) : server_(server) {}
  MessageList list_devices() override;
  QString start_pairing() override;
  void stop_pairing() override;
  int pairing_seconds_left() override;
  void revoke_device(const QString& device_id) override;
  int connected_count() override;
  void stop() override;

 private:
  LanServer& server_;
};

// How the tray opens the pairing and paired-devices dialogs: modally, with
// no parent window, returning when the dialog closes. The dialogs register
// these; until then the entries open nothing.
struct TrayDialogs {
  std::function<void(PairingServer& server)> show_pairing;
  std::function<void(PairingServer& server)> show_devices;
};
void set_tray_dialogs(TrayDialogs dialogs);  // an empty member opens nothing
const TrayDialogs& tray_dialogs();

// Carries the server's events from its threads to the GUI thread.
class _Bridge : public QObject {
  Q_OBJECT

 signals:
  void changed();   // the connected or paired devices changed
  void shutdown();  // the admin channel asked the service to stop
};

// Makes the server's change and stop callbacks emit the bridge's signals
// (in place of the server stopping itself on an admin stop).
void attach_bridge(LanServer& server, _Bridge& bridge);

class ServiceTray {
 public:
  // Builds the icon and its menu (the check mark of the log-on entry is read
  // without writing it), refreshes, shows the icon and, while the firewall
  // rule is missing, a balloon.
  ServiceTray(QApplication* app, TrayServer& server, _Bridge& bridge);
  ~ServiceTray();
  ServiceTray(const ServiceTray&) = delete;
  ServiceTray& operator=(const ServiceTray&) = delete;

  QApplication* app;
  TrayServer& server;
  std::unique_ptr<QSystemTrayIcon> tray;
  QAction* status_action = nullptr;
  QAction* autostart_action = nullptr;
  QAction* firewall_action = nullptr;
  std::unique_ptr<QMenu> menu;
  // Delay of the firewall re-check after a request was launched.
  int recheck_delay_ms = 3000;
  // The firewall balloon: shown at most once, when the tray is built.
  int balloons_shown = 0;

  void refresh();
  void _on_activated(QSystemTrayIcon::ActivationReason reason);
  void show_pairing();
  void show_devices();
  void allow_firewall();
  void _shutdown_now();
  // The stop entry: asks first while devices are connected.
  void quit();

  static QString status_text(int connected);

 private:
  void stop_service();
};

// The tray icon: assets/icon.png of the application folder, else the
// style's computer icon.
QIcon _icon();

// The service's windows, boxes and status line speak the device's language.
void apply_service_language();

// The `--lan-server` process: 0 when a service already answers on the
// loopback service port or after a stop, 1 when the data server cannot
// start. Uses the running QApplication when there is one.
int run_service();

}  // namespace tarnu::network
