#pragma once

// The local-network setup dialog: this device's role (standalone, main
// device, client device), becoming the main device and leaving that mode,
// finding a main device and pairing with it, and unlinking.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/settings.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;
class QFrame;

namespace tarnu {

class ServiceAdmin;

// Mode -> title, in the order standalone, server, client.
extern const std::vector<std::pair<QString, QString>> MODE_TITLES;
QString mode_title(const QString& mode);  // the standalone title for an unknown mode

// Starts this program anew (detached, without arguments) and ends this
// one: through the application's quit once its event loop runs, before
// that (a box of the start-up) at once through `leave` (default: exit).
void restart_application(const std::function<void(int)>& leave = {});

// What the dialog reaches beyond its window. The defaults are the real
// service, discovery, pairing and restart; tests put fakes in their place.
struct LanDialogSystem {
  std::function<std::unique_ptr<ServiceAdmin>()> service;  // the admin channel of the local service
  std::function<QList<network::MessageMap>(const QString& extra_host)> discover;
  std::function<QPair<QString, network::MessageMap>(const QString& host, int port, const QString& fingerprint,
                                                    const QString& code, const network::NetworkSettings& settings)>
      pair;
  std::function<void()> reset_pool;
  std::function<void()> restart;
  std::function<qint64()> clock_ms;  // monotonic
};
LanDialogSystem default_lan_dialog_system();
// Replaces the system (tests); an empty member keeps its default.
void set_lan_dialog_system(LanDialogSystem system);
const LanDialogSystem& lan_dialog_system();

// Only the typed characters that are digits, each as its ASCII digit.
QString pairing_code_digits(const QString& typed);

class _DiscoverWorker : public QThread {
  Q_OBJECT

 public:
  explicit _DiscoverWorker(QString extra_host = QString(), QObject* parent = nullptr);
  QString extra_host;

 signals:
  void found(const QList<tarnu::network::MessageMap>& servers);

 protected:
  void run() override;
};

class LanDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LanDialog(QWidget* parent = nullptr);
  ~LanDialog() override;

  // A service that did not answer is started again only after this long.
  static constexpr qint64 SERVICE_RESTART_MS = 30000;
  static constexpr int STATUS_POLL_MS = 3000;

  std::shared_ptr<network::NetworkSettings> settings;
  QLabel* current = nullptr;
  QStackedWidget* pages = nullptr;
  QLabel* server_status = nullptr;
  QPushButton* firewall_button = nullptr;
  QTimer* _status_timer = nullptr;
  QLabel* client_status = nullptr;
  QPushButton* search_button = nullptr;
  QLineEdit* manual_host = nullptr;
  QListWidget* found_list = nullptr;
  QPushButton* pair_button = nullptr;
  QPushButton* unlink_button = nullptr;
  QPointer<_DiscoverWorker> _worker;

  QFrame* _card(const QString& title, const QString& text, const QString& button, std::function<void()> slot);
  QWidget* _standalone_page();
  QWidget* _server_page();
  QWidget* _client_page();
  void _refresh();
  void _refresh_server_status();

  void _become_server();
  void _show_pairing();
  void _show_devices();
  void _allow_firewall();
  void _stop_server_mode();

  void _search();
  void _show_found(const QList<network::MessageMap>& servers);
  void _pair_selected();
  bool _has_local_sales();
  void _unlink();

 private:
  void _start_service();
  qint64 last_start_ms_ = -1;  // when this dialog last started the service
  QString last_start_error_;
};

// Installs the setup dialog as the start-up's and the settings dialog's
// local-network hooks, with the mode titles.
void install_lan_dialog_hooks();

}  // namespace tarnu
