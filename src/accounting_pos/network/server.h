#pragma once

// The main device's data server: a TLS listener whose connections either
// pair a new device by one-time code, carry one admin request from this
// computer's desktop program, or open a device session that runs the
// device's statements on a private connection to the main database. Beside
// it a UDP responder answers discovery requests.

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/network/tls.h"

namespace tarnu {
class Connection;
class Cursor;
}  // namespace tarnu

namespace tarnu::network {

inline constexpr int IDLE_SECONDS = 900;         // silence of a session without a transaction
inline constexpr int TX_IDLE_SECONDS = 30;       // silence of a session holding a transaction
inline constexpr int PAIRING_TTL_SECONDS = 600;  // lifetime of a pairing code
inline constexpr int MAX_PAIRING_FAILURES = 5;   // failed pairings that withdraw the code
// Before a peer has shown who it is, its first message is small; sessions
// keep the frame layer's own cap.
inline constexpr qint64 MAX_FIRST_MESSAGE_BYTES = 64 * 1024;
// Connections still in handshake or first message at one time; more are
// closed at once, so strangers cannot pile up threads.
inline constexpr int MAX_PENDING_CONNECTIONS = 32;

// A device with at least one open session.
struct ConnectedDevice {
  QString device_id;
  QString device_name;
  QString address;
  double connected_at = 0.0;  // wall-clock seconds since the epoch
  int sessions = 0;
};

int schema_version();
QString app_version();
// SHA-256 of the token's UTF-8 bytes, 64 lower-case hexadecimal characters.
QString _token_hash(const QString& token);
// A first-message member read as text: missing, null, false, zero or empty
// give the empty text; a text is kept as it is; other values their text form.
QString member_text(const MessageMap& message, const QString& key);
// Equality that takes the same time wherever the texts differ. Throws
// std::invalid_argument when either holds a character outside ASCII.
bool constant_time_equal(const QString& a, const QString& b);

// The admin secret in lan/admin.key, made (owner-only) when missing or blank.
QString admin_secret();

// ---- remote calls ----
// A handler takes positional and named arguments; a std::invalid_argument
// (wrong arguments) or any other std::exception answers "RuntimeError",
// a UserError "ValueError", a database error its own kind.
using RpcHandler = std::function<MessageValue(const MessageList& args, const MessageMap& kwargs)>;
using RpcTable = QList<QPair<QString, RpcHandler>>;  // in table order

// The services the remote calls reach. The services layer registers them;
// until then e-invoicing answers as when no authority is active and the
// backup calls fail with a runtime error.
struct RpcServices {
  std::function<MessageMap(const QVariantMap& document)> einvoice_send;
  std::function<MessageList()> einvoice_resend_pending;
  std::function<MessageMap()> einvoice_status;
  std::function<MessageValue(const QString& notes)> backup_create;
  std::function<MessageValue()> backup_list;
};
void set_rpc_services(RpcServices services);  // an empty member keeps its default
RpcServices rpc_services();

// A new table: server.info, einvoice.send, einvoice.resend_pending,
// einvoice.status, backup.create, backup.list.
RpcTable default_rpc_handlers();
// A copy made only of message values: maps and lists kept, dates and other
// values without a JSON form as their text.
MessageValue _jsonable(const QVariant& value);

// ---- the server ----
class TlsStream;

class LanServer {
 public:
  // Time limits in seconds, shortened by tests.
  struct Limits {
    double handshake = 15;
    double first_message = 30;
    double idle = IDLE_SECONDS;
    double tx_idle = TX_IDLE_SECONDS;
    int max_pending = MAX_PENDING_CONNECTIONS;
  };

  // The ports default to the ones in use (service_port(), discovery_port()).
  explicit LanServer(int port = service_port(), int discovery_port = network::discovery_port(),
                     std::function<void()> on_change = {});
  // Stops and waits for every connection thread (their sockets are shut).
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  int port;
  int discovery_port;
  std::function<void()> on_change;
  std::function<void()> on_shutdown;  // default: stop()
  RpcTable rpc;
  QString fingerprint;
  Limits limits;
  std::function<double()> clock;  // wall clock in seconds (tests inject)

  // Prepares the database, binds the TLS port ("0.0.0.0", SO_REUSEADDR on)
  // and starts discovery. Throws on failure; nothing is then listening.
  void start();
  void stop();

  QString display_name() const;
  MessageMap _info() const;

  // Pairing and the registry.
  QString start_pairing();
  void stop_pairing();
  std::optional<QString> pairing_code();
  int pairing_seconds_left();
  MessageMap _try_pair(const MessageMap& message, const QString& address);
  // The device record (device_id, device_name, token_hash, revoked), or none.
  std::optional<MessageMap> _authenticate(const MessageMap& message, const QString& address);
  MessageList list_devices();
  void revoke_device(const QString& device_id);

  // Sessions.
  int connected_count();
  void _mark_connected(const MessageMap& device, const QString& address, int delta);
  MessageMap _dispatch(Connection& connection, const MessageMap& message);
  static MessageMap _cursor_result(Connection& connection, Cursor& cursor, bool reports_lastrowid = true);
  // Runs one connection after its handshake and closes it.
  void _handle_client(TlsStream& stream, const QString& address);

  MessageMap _admin(const MessageMap& message, const QString& address);

  bool discovery_running() const { return udp_ >= 0; }

 private:
  struct PendingSlot;
  void accept_loop();
  void handle(int fd, const QString& address, int peer_port);
  void run_connection(TlsStream& stream, const QString& address, PendingSlot& slot);
  void run_session(TlsStream& stream, const QString& address, const MessageMap& device, quint64 revocation_mark);
  bool revoked_since(const QString& device_id, quint64 mark);
  void _start_discovery();
  void _discovery_loop();
  void thread_started();
  void thread_ended();
  double now() const;

  std::mutex _lock;  // pairing state, online table, revocations, live sockets
  std::optional<QString> _pairing_code;
  double _pairing_expires = 0.0;
  int _pairing_failures = 0;
  QHash<QString, ConnectedDevice> _connected;
  QHash<QString, quint64> revocations_;
  QHash<int, QString> live_sockets_;  // fd -> device id (empty before hello)
  int pending_ = 0;

  std::mutex lifecycle_;  // start and stop (the admin shutdown runs stop on its own thread)
  int tcp_ = -1;
  std::atomic<int> udp_{-1};
  TlsContext context_;
  std::atomic<bool> stop_accepting_{false};
  std::thread accept_thread_;
  std::thread discovery_thread_;

  std::mutex threads_lock_;
  std::condition_variable threads_done_;
  int running_threads_ = 0;
};

// The desktop program's client of the admin channel: one pinned TLS request
// to the local service (5 s for each step). Throws the connection, TLS, pin
// and frame errors, or std::runtime_error with the service's refusal text.
MessageValue admin_call(const QString& action, int port = service_port(), const MessageMap& members = {});

class ServiceController {
 public:
  explicit ServiceController(int port = service_port()) : port(port) {}
  int port;

  QString start_pairing();
  void stop_pairing();
  int pairing_seconds_left();
  MessageList list_devices();
  void revoke_device(const QString& device_id);
  MessageMap status();
  void shutdown();
};

}  // namespace tarnu::network
