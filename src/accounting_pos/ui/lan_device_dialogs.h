#pragma once

// The main device's two dialogs for its tills: the one-time pairing code
// with its countdown, and the list of paired devices with their unlinking.
// Both work on a DeviceServer: the service process hands its own LanServer,
// the desktop program a client of the service's admin channel.

#include <QDialog>
#include <QString>

#include <memory>

#include "accounting_pos/network/protocol.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace tarnu {

namespace network {
class LanServer;
}

// What the dialogs ask of the main device's service.
class DeviceServer {
 public:
  virtual ~DeviceServer() = default;
  // Every paired device, revoked ones included, oldest pairing first.
  virtual network::MessageList list_devices() = 0;
  // A new six-digit code, replacing any code in force.
  virtual QString start_pairing() = 0;
  virtual void stop_pairing() = 0;
  // Whole seconds the code in force stays valid; 0 without one.
  virtual int pairing_seconds_left() = 0;
  virtual void revoke_device(const QString& device_id) = 0;
  // The SHA-256 fingerprint of the main device's certificate, in hex.
  virtual QString fingerprint() = 0;
};

// The service seen from the desktop program: the same operations plus the
// status and the shutdown request.
class ServiceAdmin : public DeviceServer {
 public:
  virtual network::MessageMap status() = 0;
  virtual void shutdown() = 0;
};

// The running server of this process (the service's tray).
std::unique_ptr<DeviceServer> device_server(network::LanServer& server);
// The admin channel of the service on this machine at `port`.
std::unique_ptr<ServiceAdmin> service_admin(int port);

// The first 16 hexadecimal characters of a fingerprint in groups of four,
// for the user to compare between two screens.
QString short_fingerprint(const QString& fingerprint);

class PairingDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts a new code at once; errors of the server reach the caller.
  explicit PairingDialog(DeviceServer& server, QWidget* parent = nullptr);

  void done(int result) override;

  DeviceServer& server;
  int _devices_before = 0;
  QLabel* fingerprint_label = nullptr;
  QLabel* code_label = nullptr;
  QLabel* timer_label = nullptr;
  QTimer* _timer = nullptr;
  bool _paired = false;  // the success was shown; nothing more to do

  void _new_code();
  void _tick();
};

class DevicesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DevicesDialog(DeviceServer& server, QWidget* parent = nullptr);

  DeviceServer& server;
  QTableWidget* table = nullptr;

  void refresh();
  void _revoke(const network::MessageMap& device);
};

}  // namespace tarnu
