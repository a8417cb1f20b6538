#pragma once

// The client device's side of the local network: pinned TLS channels to the
// main device, a small pool of idle channels, the remote connection that
// runs every statement of a unit of work on the main device, and pairing
// and remote calls.

#include <QPair>
#include <QString>

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/settings.h"

namespace tarnu::network {

class TlsStream;

// Seconds allowed for the TCP connection, then for the TLS set-up and the
// pin check: a main device on the shop's network answers both within
// milliseconds, so a longer silence means it is away or hung. A request
// waits longer than the main device's own limit on one (60 s, its wait for
// the write lock included), so the device hears the main device's answer
// rather than giving up on it; while it waits, the main device is checked
// on a fresh connection (first after `moment`, then every `recheck`), and a
// check that goes unanswered ends the request at once. An idle channel
// older than `idle_check` is pinged (answer within `ping`) before it is
// used again. While the main device is known not to answer, it is tried
// every `probe` seconds off the window's thread. Tests shorten them.
inline constexpr double CONNECT_TIMEOUT = 2.0;
inline constexpr double REQUEST_TIMEOUT = 75.0;
struct ClientTimeouts {
  double connect = CONNECT_TIMEOUT;
  double request = REQUEST_TIMEOUT;
  double handshake = 1.5;
  double moment = 0.5;
  double recheck = 5.0;
  double idle_check = 2.0;
  double ping = 1.0;
  double probe = 1.0;
};
ClientTimeouts& client_timeouts();
// How long a request waits awake for its answer before it sleeps: most
// statements are answered within it, and sparing the sleep and the
// wake-up is much of what a round trip costs.
inline constexpr double REPLY_SPIN = 0.001;
inline constexpr int POOL_SIZE = 4;  // most idle channels kept

// The main device refused the device token (not paired, or revoked).
class AuthenticationError : public ServerUnavailableError {
 public:
  using ServerUnavailableError::ServerUnavailableError;
  QString kind() const override { return QStringLiteral("AuthenticationError"); }
};

// The main device runs another version of the program: told at the first
// request of each connection, before anything else is asked.
class OtherVersionError : public ServerUnavailableError {
 public:
  using ServerUnavailableError::ServerUnavailableError;
};

// Any other failure the main device reports ("RuntimeError", "PairingError",
// the bare "Error", ...): its message only.
class RemoteRuntimeError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// Throws the local error for the "error" member of a reply: the database
// error family by name, "AuthError" as AuthenticationError, "ValueError" as
// UserError, anything else as RemoteRuntimeError.
[[noreturn]] void _raise_remote(const MessageMap& error);

// A TLS connection to host:port whose certificate matches `fingerprint`
// (an empty fingerprint matches nothing). Throws ServerUnavailableError.
class ClientSocket;
std::unique_ptr<ClientSocket> _open_tls(const QString& host, int port, const QString& fingerprint);

class ClientSocket {
 public:
  ClientSocket(int fd, SSL* ssl);
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  TlsStream& stream();  // StreamError once closed
  void set_timeout(double seconds);
  void close();  // never fails; twice is harmless
  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<TlsStream> stream_;
};

// One authenticated session with the main device: strictly one request,
// then its reply.
class Channel {
 public:
  // Opens the pinned connection and says hello with the link's token.
  Channel(const ServerLink& link, const NetworkSettings& settings);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The whole reply when "ok" is true; ServerUnavailableError when the link
  // fails (the channel is then broken and closed); the mapped error of an
  // error reply. in_tx follows every reply received whole.
  MessageMap request(const MessageMap& message);
  void close();

  // False when an idle channel should not be used again: the link closed
  // while it was idle, or (idle longer than the check's limit) it did not
  // answer a ping. Throws ServerUnavailableError when the ping went
  // unanswered: the main device is not answering.
  bool still_answers();

  MessageMap server_info;
  bool in_tx = false;
  bool broken = false;
  quint64 serial = 0;  // order of opening within the process
  double idle_since = 0;  // steady seconds at its release to the pool

 private:
  MessageMap exchange_watched(const MessageMap& message);

  ServerLink link_;
  std::unique_ptr<ClientSocket> socket_;
};
using ChannelPtr = std::unique_ptr<Channel>;

// Idle channels, the one released last lent first.
class ChannelPool {
 public:
  ChannelPool() = default;
  ChannelPool(const ChannelPool&) = delete;
  ChannelPool& operator=(const ChannelPool&) = delete;

  // An idle channel, or a new one from the saved network settings.
  ChannelPtr acquire();
  // Always a new channel from the saved network settings.
  ChannelPtr open_new();
  // Keeps the channel idle unless it is broken, inside a transaction or the
  // pool is full; closes it otherwise.
  void release(ChannelPtr channel);
  void clear();
  // Closes the idle channels opened before `serial`: a channel that died
  // idle means the ones opened before it are as likely dead.
  void drop_older_than(quint64 serial);
  int idle_count();

 private:
  std::mutex lock_;
  std::vector<ChannelPtr> idle_;
};
ChannelPool& _pool();
// Also forgets that the main device did not answer: the user asked to try again.
void reset_pool();

// Rows of a result-set reply, read through the ordinary Cursor.
Cursor remote_cursor(const MessageMap& reply);

// The client device's unit of work: every statement runs on the main
// device in one device session. A link lost while no transaction is open
// is repaired once on a fresh channel.
class RemoteConnection : public Connection {
 public:
  RemoteConnection();
  ~RemoteConnection() override;

  Cursor execute(const QString& sql, const QVariantList& parameters = {}) override;
  Cursor execute(const QString& sql, const QVariantMap& parameters) override;
  Cursor executemany(const QString& sql, const QList<QVariantList>& parameter_sets) override;
  void execute_script(const QString& script) override;  // always NotSupportedError
  void commit() override;
  void rollback() override;
  bool in_transaction() const override;
  void close() override;
  bool is_remote() const override { return true; }
  // On the channel it has; a request under a key (its "key") goes once more
  // on a fresh channel when that one fails, as any request without a
  // transaction does. A link lost after it went out is OutcomeUnknownError.
  std::optional<Record> send_whole_document(const Record& request) override;

  MessageMap _call(const MessageMap& message);
  Channel& _require();
  Channel* channel() { return channel_.get(); }

 private:
  ChannelPtr channel_;
  bool commit_unanswered_ = false;  // the link failed while a commit was out
};

// A remote call on the main device; its "result" as received.
MessageValue rpc(const QString& name, const MessageList& args = {}, const MessageMap& kwargs = {});
// Pairs this device by the code shown on the main device: the device token
// and the main device's information. Saves nothing.
QPair<QString, MessageMap> pair(const QString& host, int port, const QString& fingerprint, const QString& code,
                                const NetworkSettings& settings);
// The linked main device's information (a copy).
MessageMap server_info();

// Registers the remote connection, the role probe, the server information
// and the backup call with the database and services layers.
void register_client_hooks();

}  // namespace tarnu::network
