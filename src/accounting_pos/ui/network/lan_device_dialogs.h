#pragma once

// The main device's two dialogs for its tills: the one-time pairing code
// with its countdown, and the list of paired devices with their unlinking.
// Both work on a PairingServer: the service's tray hands its own LanServer,
// the desktop program a client of the service's admin channel. The dialogs
// show the fingerprint of this data folder's certificate, which the service
// serves.

#include <QDialog>
#include <QString>

#include <memory>

#include "accounting_pos/network/protocol.h"
#include "accounting_pos/tray.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace tarnu {

// The service seen from the desktop program: the dialogs' operations plus
// the status and the shutdown request.
class ServiceAdmin : public network::PairingServer {
 public:
  virtual network::MessageMap status() = 0;
  virtual void shutdown() = 0;
};

// The admin channel of the service on this machine at `port`.
std::unique_ptr<ServiceAdmin> service_admin(int port);

// The first 16 hexadecimal characters of a fingerprint in groups of four,
// for the user to compare between two screens.
QString short_fingerprint(const QString& fingerprint);

class PairingDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts a new code at once; errors of the server reach the caller.
  explicit PairingDialog(network::PairingServer& server, QWidget* parent = nullptr);

  void done(int result) override;

  network::PairingServer& server;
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
  explicit DevicesDialog(network::PairingServer& server, QWidget* parent = nullptr);

  network::PairingServer& server;
  QTableWidget* table = nullptr;

  void refresh();
  void _revoke(const network::MessageMap& device);
};

}  // namespace tarnu
