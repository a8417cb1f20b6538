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
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "accounting_pos/network/message_budget.h"
#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/network/write_turns.h"

namespace tarnu {
class Connection;
class Cursor;
}  // namespace tarnu

namespace tarnu::network {

inline constexpr int IDLE_SECONDS = 900;         // silence of a session without a transaction
inline constexpr int TX_IDLE_SECONDS = 30;       // silence of a session holding a transaction
// Longest a session may hold the write lock, from its first write,
// whatever it sends meanwhile: a sale or a return takes well under a
// second over the link, a long document a few round trips. Others waiting
// for the lock wait at most this long for their turn, well within the
// limit of their statement.
inline constexpr int TX_TOTAL_SECONDS = 40;
// How long a session whose transaction has just ended keeps its turn of
// the write lock for its next write (a sale's activity row follows its
// invoice within a round trip).
inline constexpr double KEEP_TURN_SECONDS = 0.5;
inline constexpr int PAIRING_TTL_SECONDS = 600;  // lifetime of a pairing code
inline constexpr int MAX_PAIRING_FAILURES = 5;   // failed pairings that withdraw the code
// Before a peer has shown who it is, its first message is small; sessions
// keep the frame layer's own cap.
inline constexpr qint64 MAX_FIRST_MESSAGE_BYTES = 64 * 1024;
// Connections still in handshake or first message at one time; more are
// closed at once, so strangers cannot pile up threads.
inline constexpr int MAX_PENDING_CONNECTIONS = 32;
// Of those, from one address; so one host cannot take every slot.
inline constexpr int MAX_PENDING_PER_ADDRESS = 8;
// Further slots only this computer and the addresses of paired devices may
// use, so a till is served while strangers hold the others.
inline constexpr int RESERVED_PENDING_CONNECTIONS = 16;
// Further slots, one per address, for strangers while pairing is open, so
// a new device can pair while strangers hold the common ones.
inline constexpr int PAIRING_PENDING_CONNECTIONS = 4;
// Open sessions of one device; a till's channel pool needs a handful.
inline constexpr int MAX_SESSIONS_PER_DEVICE = 16;
// Open sessions of all devices together: each holds a thread, a connection
// to the main database (its files and its memory) and its socket, so many
// devices at their own limit would pass a desktop's open files and memory.
// Enough for sixteen tills at their pool's four.
inline constexpr int MAX_SESSIONS = 64;
// Longest run of one request's statement, its wait for the write lock
// included; longer than a hold, so a waiting device gets the lock. A
// year's report takes a few seconds.
inline constexpr double STATEMENT_SECONDS = 60;
static_assert(STATEMENT_SECONDS > TX_TOTAL_SECONDS);
// How long a session holding a transaction waits awake for the device's
// next statement, which follows within a fraction of a millisecond,
// before it sleeps.
inline constexpr double NEXT_STATEMENT_SPIN = 0.0005;
// Largest text or blob a session's statement may make, and the largest
// result it may read (its reply's JSON text, measured as its rows are
// read; well under the frame cap, and within a statement's share of the
// budget below).
inline constexpr int MAX_VALUE_BYTES = 16 * 1024 * 1024;
inline constexpr qint64 MAX_RESULT_BYTES = MAX_MESSAGE_BYTES - 8LL * 1024 * 1024;
// Memory the messages of all sessions may take while they are read and
// answered. A message costs about MESSAGE_COST_FACTOR times its size (its
// bytes, its decoded text, the statement's own copy); a result being read
// and sent takes room for the largest result (and SQLite's share, below)
// once it passes UNCOUNTED_MESSAGE_BYTES. Messages and results up to that
// size (every statement and answer of a sale) are not counted, so tills
// keep selling while large ones wait their turn. A message or result is
// refused when it waited BUDGET_WAIT_SECONDS for room with nothing of its
// kind served meanwhile.
inline constexpr qint64 MESSAGE_BUDGET_BYTES = 256LL * 1024 * 1024;
inline constexpr qint64 MESSAGE_COST_FACTOR = 4;
inline constexpr qint64 UNCOUNTED_MESSAGE_BYTES = 1024 * 1024;
// The messages left out of the budget have a bound of their own over all
// sessions: one past SMALL_MESSAGE_BYTES takes its cost of
// UNCOUNTED_MESSAGES_BYTES before it is read, and waits for room as a
// large one waits for the budget, so that many sessions each sending just
// under the size that is counted hold no more than that at once. A sale's
// messages are smaller, and so is every message of the session holding
// the write turn, which others may be waiting for.
inline constexpr qint64 SMALL_MESSAGE_BYTES = 64 * 1024;
inline constexpr qint64 UNCOUNTED_MESSAGES_BYTES = 24LL * 1024 * 1024;
// What each value of a message (a number, a text, a list, an object) takes
// once it is decoded and bound, whatever its size on the wire: a message of
// many small values costs far more than its bytes. One that would take more
// than the whole budget is refused.
inline constexpr qint64 PARSED_VALUE_BYTES = 128;
inline constexpr double BUDGET_WAIT_SECONDS = 30;
// What SQLite takes for a device's statement counts too, and is stopped
// past its allowance: a meter on the session's thread fails SQLite's
// allocation (SQLite's heap limits are one for the process, the shop's own
// sales included). A statement may take STATEMENT_FREE_BYTES outside the
// budget beyond the values its request brought: an ordinary one's pages,
// sort and temporary tables, and any value the program stores (the
// largest, the shop's logo, is a PNG of at most 300 pixels a side: under
// half a megabyte as text); what many sessions take so at once adds up
// outside the budget, so it stays small. Past that it runs again within a share of the
// budget, a STATEMENT_SHARE_PARTS-th of it, for SQLite and its reply
// together, and past that share it is refused. Once its reply is written
// the share keeps only the reply's bytes while they are sent, so a device
// reading slowly holds no more than its reply.
inline constexpr qint64 STATEMENT_FREE_BYTES = 2LL * 1024 * 1024;
inline constexpr qint64 STATEMENT_SHARE_PARTS = 2;
// That allowance has a bound of its own over all sessions: so many
// statements at once may take the whole of it, and one past them runs on
// STATEMENT_BASE_BYTES (most statements take far less; the one that needs
// more runs again within a share, as above). A statement gives its room
// back before it waits for a share or the write turn.
inline constexpr qint64 STATEMENT_BASE_BYTES = 256 * 1024;
inline constexpr int FREE_STATEMENTS = 16;
// What a session keeps between its statements: its prepared statements (a
// till's few dozen), the texts whose writing it remembers, and its
// connection's page cache (SQLite's default, 2 MB), counted in the budget
// for as long as it is kept. A statement or text larger than an eighth of
// its bound is not kept.
inline constexpr qint64 KEPT_STATEMENT_BYTES = 2LL * 1024 * 1024;
inline constexpr qint64 KEPT_TEXT_BYTES = 1024 * 1024;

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
  std::function<MessageValue(const QString& notes, qint64 acting_user_id)> backup_create;
  std::function<MessageValue()> backup_list;
  // A paired device's document saved whole by this device's services
  // (document.save): its members as the device sent them.
  std::function<MessageValue(const MessageMap& request)> document_save;
};
void set_rpc_services(RpcServices services);  // an empty member keeps its default
RpcServices rpc_services();

// A new table: server.info, einvoice.send, einvoice.resend_pending,
// einvoice.status, backup.create, backup.list, document.save.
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
    double tx_idle = TX_IDLE_SECONDS;  // counted from the transaction's last statement
    double tx_total = TX_TOTAL_SECONDS;  // counted from the transaction's first write
    double keep_turn = KEEP_TURN_SECONDS;
    int max_pending = MAX_PENDING_CONNECTIONS;
    int max_pending_per_address = MAX_PENDING_PER_ADDRESS;
    int reserved_pending = RESERVED_PENDING_CONNECTIONS;
    int pairing_pending = PAIRING_PENDING_CONNECTIONS;
    int max_sessions_per_device = MAX_SESSIONS_PER_DEVICE;
    int max_sessions = MAX_SESSIONS;
    double statement = STATEMENT_SECONDS;  // its wait for the write lock included
    qint64 max_result_bytes = MAX_RESULT_BYTES;
    qint64 message_budget = MESSAGE_BUDGET_BYTES;  // read at start()
    double budget_wait = BUDGET_WAIT_SECONDS;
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
  // Steady seconds by which a session's hold of the write lock is timed
  // (tests inject).
  std::function<double()> hold_clock;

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
  // Connections still in their handshake or first message.
  int pending_count();
  void _mark_connected(const MessageMap& device, const QString& address, int delta);
  MessageMap _dispatch(Connection& connection, const MessageMap& message);
  // Throws DataError when the rows would exceed `max_bytes`.
  static MessageMap _cursor_result(Connection& connection, Cursor& cursor, bool reports_lastrowid = true,
                                   qint64 max_bytes = MAX_RESULT_BYTES);
  // Runs one connection after its handshake and closes it.
  void _handle_client(TlsStream& stream, const QString& address);

  MessageMap _admin(const MessageMap& message, const QString& address);

  bool discovery_running() const { return udp_ >= 0; }

 private:
  struct PendingSlot;  // server_internal.h
  class Session;       // server_session.cpp
  void accept_loop();
  bool admit(int fd, const QString& address);
  void end_overdue_connections();
  void handle(int fd, const QString& address, int peer_port);
  // Counts the session in; the refusal's text when the device, or all
  // devices together, hold as many as they may.
  std::optional<QString> reserve_session(const MessageMap& device, const QString& address);
  void load_known_addresses();
  void run_connection(TlsStream& stream, const QString& address, PendingSlot& slot);
  void run_session(TlsStream& stream, const QString& address, const MessageMap& device, quint64 revocation_mark);
  bool revoked_since(const QString& device_id, quint64 mark);
  // The next request of a session, its payload read within the message
  // budget; an error reply to send instead when the budget had no room.
  struct Received {
    BudgetShare uncounted;  // its share of what uncounted messages may take
    BudgetShare share;  // given back last, once the request is gone
    BudgetShare parsed;  // what its values take decoded beyond `share`
    MessageMap request;
    std::optional<MessageMap> refused;
    qint64 length = 0;  // of its payload
  };
  // `turn`: whether the session holds the write turn.
  Received receive_request(TlsStream& stream, bool in_tx, bool turn, const std::function<bool()>& peer_gone);
  // A server write of the registry in its turn.
  void write_registry(const std::function<void(Connection&)>& work);
  void note_last_seen(const QString& device_id, const QString& address);
  void flush_last_seen();
  void _start_discovery();
  void _discovery_loop();
  // Runs `work` on a thread of its own, joined by the destructor (or once it
  // has ended), so that nothing of it runs after the server is gone.
  void spawn(std::function<void()> work);
  void reap_finished();
  double now() const;

  std::mutex _lock;  // pairing state, online table, revocations, live sockets
  std::optional<QString> _pairing_code;
  double _pairing_expires = 0.0;
  int _pairing_failures = 0;
  quint64 pairing_round_ = 0;  // counts each opening and withdrawal of a code
  QHash<QString, ConnectedDevice> _connected;
  QHash<QString, quint64> revocations_;
  QHash<int, QString> live_sockets_;  // fd -> device id (empty before hello)
  int pending_ = 0;
  int pending_strangers_ = 0;
  QHash<QString, int> pending_by_address_;
  // A pending connection's end: the handshake's, then the first message's,
  // both counted from the accept (steady clock, seconds).
  struct PendingDeadline {
    double handshake = 0;
    double first_message = 0;
    bool handshaken = false;
    bool stranger = true;
    bool pairing = false;  // on a pairing slot
  };
  QHash<int, PendingDeadline> pending_deadlines_;
  QSet<QString> known_addresses_;  // addresses paired devices last came from
  int pending_pairing_ = 0;        // strangers on the pairing slots
  // Hellos whose last_seen_at waits for the write lock: device -> address, time.
  QHash<QString, QPair<QString, QString>> unsaved_seen_;
  bool seen_writer_ = false;

  WriteTurns turns_;
  std::atomic<quint64> sessions_started_{0};  // numbers each session for its turns
  std::unique_ptr<MessageBudget> budget_;
  std::unique_ptr<MessageBudget> uncounted_;  // of the messages the budget leaves out
  RoomAtOnce free_statements_{FREE_STATEMENTS * (STATEMENT_FREE_BYTES - STATEMENT_BASE_BYTES)};
  std::atomic<bool> closing_{false};

  std::mutex lifecycle_;  // start and stop (the admin shutdown runs stop on its own thread)
  int tcp_ = -1;
  std::atomic<int> udp_{-1};
  TlsContext context_;
  std::atomic<bool> stop_accepting_{false};
  std::thread accept_thread_;
  std::thread discovery_thread_;

  std::mutex threads_lock_;
  std::list<std::thread> workers_;
  std::vector<std::thread::id> finished_;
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
