/*
 * Runs the listening side of the data server: it opens the TLS port, decides which connections get
 * a thread, and answers discovery datagrams. start() prepares the database and certificate before
 * it listens. The accept loop then passes each socket through admit() and spawn() to handle(),
 * which does the handshake and gives the stream to run_connection(). Pending counts, deadlines and
 * live sockets are shared between threads under _lock, the worker list under threads_lock_, and
 * start and stop exclude each other through lifecycle_. stop() ends only the listeners; the
 * destructor also shuts open connections and joins their threads.
 */
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/tls_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>

#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/memory_meter.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/network/server_internal.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/version.h"

namespace tarnu::network {

namespace detail {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.network.server"));
  return logger;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The text is twice as long as the count asked for: 16 bytes give 32 hexadecimal characters. A
// failed source throws, so uninitialized bytes are never returned.
QString random_hex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
    throw std::runtime_error("the random source failed");
  return QString::fromLatin1(raw.toHex());
}

MessageMap error_map(const QString& type, const QString& message) {
  return MessageMap{{"type", type}, {"message", message}};
}

MessageMap refusal(const QString& type, const QString& message) {
  return MessageMap{{"ok", false}, {"error", error_map(type, message)}};
}

// A text comes back as it is, without the quotes and escapes JSON would add; any other kind
// becomes its JSON form.
QString value_text(const MessageValue& value) {
  if (value.is_text()) return value.to_text();
  return QString::fromUtf8(write_json(value));
}

}  // namespace detail

using detail::log;
using detail::steady_seconds;

namespace {

void name_thread(const char* name) {
  // Copying at most 15 bytes into the zeroed array keeps the terminator: "tarnu-lan-discovery"
  // becomes "tarnu-lan-disco". pthread_setname_np refuses a longer name instead of cutting it.
  char shortened[16] = {};  // the kernel keeps 15 characters
  std::memcpy(shortened, name, std::min(std::strlen(name), sizeof shortened - 1));
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace

// ---- free functions ----
int schema_version() { return tarnu::schema_version(); }
QString app_version() { return APP_VERSION; }

QString _token_hash(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString member_text(const MessageMap& message, const QString& key) {
  const MessageValue value = message.value(key);
  // Values that count as false collapse to the empty text, so a caller needs one emptiness test:
  // 0, 0.0, false and an empty list all give "", while 7 gives "7" and true gives "True".
  switch (value.kind()) {
    case MessageValue::Kind::Null:
      return {};
    case MessageValue::Kind::Bool:
      return value.to_bool() ? QStringLiteral("True") : QString();
    case MessageValue::Kind::Int:
      return value.to_int() == 0 ? QString() : QString::number(value.to_int());
    case MessageValue::Kind::Double:
      return value.to_double() == 0.0 ? QString() : QString::fromUtf8(write_json(value));
    case MessageValue::Kind::Text:
      return value.to_text();
    case MessageValue::Kind::Bytes:
      return value.to_bytes().isEmpty() ? QString() : QString::fromUtf8(write_json(value));
    case MessageValue::Kind::List:
      return value.to_list().isEmpty() ? QString() : QString::fromUtf8(write_json(value));
    case MessageValue::Kind::Map:
      return value.to_map().isEmpty() ? QString() : QString::fromUtf8(write_json(value));
  }
  return {};
}

bool constant_time_equal(const QString& a, const QString& b) {
  for (const QString* text : {&a, &b}) {
    for (const QChar c : *text) {
      if (c.unicode() > 0x7f) throw std::invalid_argument("comparing strings with non-ASCII characters is not supported");
    }
  }
  // Both texts are ASCII by now, so Latin-1 gives exactly one byte per character and loses
  // nothing.
  const QByteArray x = a.toLatin1();
  const QByteArray y = b.toLatin1();
  // Compare against a same-length copy so the time does not depend on where
  // the texts differ; the length difference is folded into the result.
  const QByteArray& longer = x.size() >= y.size() ? x : y;
  QByteArray left = x.leftJustified(longer.size(), '\0');
  QByteArray right = y.leftJustified(longer.size(), '\0');
  const bool same = CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(longer.size())) == 0;
  // The size test is needed beside the byte comparison, because padding can make unequal texts
  // match: "ab" padded to three bytes equals "ab" followed by a null character.
  return same && x.size() == y.size();
}

// ---- server lifecycle ----
LanServer::LanServer(int port, int discovery_port, std::function<void()> on_change)
    : port(port),
      discovery_port(discovery_port),
      on_change(on_change ? std::move(on_change) : std::function<void()>([] {})),
      on_shutdown([this] { stop(); }),
      rpc(default_rpc_handlers()),
      clock([] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }),
      hold_clock(steady_seconds) {}

LanServer::~LanServer() {
  // The accept thread must be gone first, or it could add sockets and workers after the sweep
  // below. The join further down waits for threads to end by themselves, so whatever may hold them
  // is closed before it.
  stop();
  closing_ = true;
  turns_.close();
  // Both budgets are null when start() was never reached or failed early.
  if (budget_) budget_->close();
  if (uncounted_) uncounted_->close();
  {
    std::lock_guard guard(_lock);
    // Sockets are shut, not closed: handle() owns the descriptor and closes it. It takes the entry
    // out under this lock before closing, so a number found here still belongs to its connection.
    for (auto it = live_sockets_.constBegin(); it != live_sockets_.constEnd(); ++it) ::shutdown(it.key(), SHUT_RDWR);
  }
  // Every connection thread is joined, its thread-local clean-up included,
  // before the process's shared state can go.
  for (;;) {
    // The list is swapped out so that the joins run without threads_lock_, which each worker needs
    // to record its end. The loop repeats until a pass finds no workers, in case one was spawned
    // meanwhile.
    std::list<std::thread> workers;
    {
      std::lock_guard guard(threads_lock_);
      workers.swap(workers_);
      finished_.clear();
    }
    if (workers.empty()) break;
    for (std::thread& worker : workers) {
      // A thread cannot join itself, so if the destructor runs on a worker, that one is detached.
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else if (worker.joinable())
        worker.join();
    }
  }
}

double LanServer::now() const { return clock(); }

void LanServer::spawn(std::function<void()> work) {
  // Must come before the guard, since it takes the same non-recursive mutex. Reaping here keeps
  // ended threads from piling up while the server runs.
  reap_finished();
  std::lock_guard guard(threads_lock_);
  // The lock is held while the thread is added, so even work that ends at once cannot report its
  // id before its entry is in the list. The work must handle its own exceptions; one that escapes
  // a thread ends the process.
  workers_.emplace_back([this, work = std::move(work)] {
    work();
    std::lock_guard done(threads_lock_);
    finished_.push_back(std::this_thread::get_id());
  });
}

void LanServer::reap_finished() {
  std::list<std::thread> ended;
  {
    std::lock_guard guard(threads_lock_);
    for (const std::thread::id id : finished_) {
      for (auto it = workers_.begin(); it != workers_.end(); ++it) {
        // An id cannot be reused before its thread is joined, so a match is always the thread that
        // reported it.
        if (it->get_id() == id) {
          // Splicing moves the list node itself, so the join can happen after the lock is
          // released.
          ended.splice(ended.end(), workers_, it);
          break;
        }
      }
    }
    finished_.clear();
  }
  for (std::thread& worker : ended) worker.join();  // only its clean-up is left
}

void LanServer::start() {
  std::lock_guard guard(lifecycle_);
  initialize_database();
  load_known_addresses();
  // Made once and kept across stop() and start(), so a later change of limits.message_budget does
  // not reach an existing budget.
  if (!budget_) budget_ = std::make_unique<MessageBudget>(limits.message_budget);
  if (!uncounted_) uncounted_ = std::make_unique<MessageBudget>(UNCOUNTED_MESSAGES_BYTES);
  if (!MemoryMeter::installed())
    log().warning(QStringLiteral("لا يمكن عدّ ذاكرة SQLite لطلبات الأجهزة: بدأت SQLite قبل أول اتصال بقاعدة البيانات"));
  fingerprint = server_fingerprint();
  context_ = server_context();
  // A peer that vanishes must not end the process while we write to it.
  ::signal(SIGPIPE, SIG_IGN);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw StreamError(os_error("socket"));
  // Restarts must not wait out TIME_WAIT; Linux still refuses a second
  // listener on the same port.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // The error text is taken before close(), which may overwrite errno.
    const QString error = os_error("bind");
    ::close(fd);
    throw StreamError(error);
  }
  // Port 0 lets the kernel choose, so the real number is read back into the member; discovery
  // replies, the log and a later start() then use it.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Set only once the socket listens, so a failed start leaves -1 and stop() finds nothing to
  // close. It must also precede the thread, which polls it.
  tcp_ = fd;
  port = ntohs(address.sin_port);
  // An earlier stop() leaves this true, and the new loop would end at once.
  stop_accepting_ = false;
  accept_thread_ = std::thread([this] {
    name_thread("tarnu-lan-tcp");
    accept_loop();
  });
  // A discovery failure is only logged; the TLS service stays up without it.
  _start_discovery();
  log().info(QStringLiteral("خدمة الشبكة تعمل على المنفذ %1").arg(port));
}

void LanServer::stop() {
  // A second call is harmless, because both descriptors are then -1. It must not run on the accept
  // or discovery thread, which it joins.
  std::lock_guard guard(lifecycle_);
  if (tcp_ >= 0) {
    stop_accepting_ = true;
    // The loop notices the flag within one poll, about 200 ms. Closing only after the join keeps
    // it from polling a number the system has given to something else.
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(tcp_);
    tcp_ = -1;
  }
  if (udp_ >= 0) {
    const int fd = udp_;
    // Cleared before the shutdown, so the woken loop sees -1 and leaves; the local copy keeps the
    // descriptor for closing after the join.
    udp_ = -1;
    ::shutdown(fd, SHUT_RDWR);  // wakes the blocked receive
    if (discovery_thread_.joinable()) discovery_thread_.join();
    ::close(fd);
  }
}

void LanServer::accept_loop() {
  while (!stop_accepting_) {
    pollfd watch{tcp_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, 200);
    // Runs every round, before the accept, so deadlines are enforced about 200 ms late at most
    // when idle and still hold while connections keep arriving.
    end_overdue_connections();
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(tcp_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const QString address = QString::fromLatin1(text);
    const int peer_port = ntohs(peer.sin_port);
    // Admission comes before the thread is made, so a refused connection costs only its accept.
    if (!admit(fd, address)) {
      ::close(fd);
      continue;
    }
    spawn([this, fd, address, peer_port] { handle(fd, address, peer_port); });
  }
}

// A connection in handshake or first message takes a slot: at most so many
// from one address, strangers at most the common slots, this computer and
// the addresses of paired devices the reserved ones as well.
bool LanServer::admit(int fd, const QString& address) {
  std::lock_guard guard(_lock);
  const bool trusted = address == QLatin1String("127.0.0.1") || known_addresses_.contains(address);
  const int from_address = pending_by_address_.value(address);
  if (from_address >= limits.max_pending_per_address) return false;
  bool pairing = false;
  if (trusted) {
    // pending_ counts strangers too. With the defaults, 32 strangers on the common slots leave 16
    // of the 48 for trusted addresses, or 12 when four pairing slots are also taken.
    if (pending_ >= limits.max_pending + limits.reserved_pending) return false;
  } else if (pending_strangers_ >= limits.max_pending) {
    // While the pairing window is open a new device still finds room, one
    // connection per address that holds no other.
    const bool pairing_open = _pairing_code && now() < _pairing_expires;
    if (!pairing_open || from_address > 0 || pending_pairing_ >= limits.pairing_pending) return false;
    pairing = true;
  }
  ++pending_;
  if (pairing)
    ++pending_pairing_;
  else if (!trusted)
    ++pending_strangers_;
  ++pending_by_address_[address];
  const double accepted = steady_seconds();
  // Both limits start at the accept: by default, a handshake finished after 10 s leaves 20 s for
  // the first message. The two flags record which counter was raised, and handle() passes them to
  // its PendingSlot.
  pending_deadlines_.insert(
      fd, PendingDeadline{accepted + limits.handshake, accepted + limits.first_message, false, !trusted, pairing});
  live_sockets_.insert(fd, QString());
  return true;
}

// The limits hold from the accept, however slowly the peer sends: a
// connection past its deadline is shut, which ends its thread's read.
void LanServer::end_overdue_connections() {
  // Steady time, unlike the member now(), so setting the wall clock neither ends nor prolongs a
  // connection.
  const double now = steady_seconds();
  std::lock_guard guard(_lock);
  for (auto it = pending_deadlines_.begin(); it != pending_deadlines_.end(); ++it) {
    const double deadline = it->handshaken ? it->first_message : it->handshake;
    if (now < deadline) continue;
    ::shutdown(it.key(), SHUT_RDWR);
    // The entry stays in the table, and an infinite deadline keeps later rounds from shutting the
    // same socket again.
    it->handshake = it->first_message = std::numeric_limits<double>::infinity();
  }
}

void LanServer::load_known_addresses() {
  QSet<QString> addresses;
  try {
    addresses = local_session([](Connection& c) {
      QSet<QString> found;
      for (const Row& row : c.execute(QStringLiteral("SELECT DISTINCT last_ip FROM lan_devices "
                                                     "WHERE revoked = 0 AND last_ip IS NOT NULL"))
                                .fetchall())
        found.insert(row[0].toString());
      return found;
    });
  } catch (const Error& error) {
    log().warning(QStringLiteral("تعذر قراءة عناوين الأجهزة المقترنة: ") + error.message());
  }
  // Taken only after the query, so database work never holds up admissions.
  std::lock_guard guard(_lock);
  known_addresses_ = addresses;
}

void LanServer::handle(int fd, const QString& address, int peer_port) {
  PendingDeadline admitted;
  {
    std::lock_guard guard(_lock);
    // admit() stored this entry before the thread was spawned.
    admitted = pending_deadlines_.value(fd);
  }
  PendingSlot slot{this, fd, address, admitted.stranger, true, admitted.pairing};
  set_socket_timeout(fd, limits.handshake);
  SSL* ssl = SSL_new(context_.get());
  if (ssl) {
    SSL_set_fd(ssl, fd);
    // The stream lives in this inner scope, so it is destroyed before the descriptor is closed
    // below.
    TlsStream stream(fd, ssl);
    // OpenSSL keeps its error queue per thread; emptying it means that errors found after a failed
    // accept belong to this handshake.
    ERR_clear_error();
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard guard(_lock);
        // From here end_overdue_connections() applies the first-message deadline. A lookup is used
        // so that a missing entry is not created.
        if (auto it = pending_deadlines_.find(fd); it != pending_deadlines_.end()) it->handshaken = true;
      }
      try {
        run_connection(stream, address, slot);
      } catch (const std::exception& error) {
        log().exception(QStringLiteral("خطأ غير متوقع في جلسة %1").arg(address), error);
      }
    } else {
      // EAGAIN is how a blocking socket reports that its timeout ran out.
      const QString reason = errno == EAGAIN ? QStringLiteral("timed out") : tls_error_text();
      log().debug(QStringLiteral("فشل مصافحة TLS من %1:%2: %3").arg(address).arg(peer_port).arg(reason));
    }
  }
  {
    std::lock_guard guard(_lock);
    // Removed before the close, because the kernel may give the same number to the next accept,
    // whose new entry would otherwise be erased.
    live_sockets_.remove(fd);
  }
  ::close(fd);
}

QString LanServer::display_name() const {
  QString store;
  try {
    store = local_session([](Connection& c) {
      return c.execute(QStringLiteral("SELECT store_name FROM store_settings WHERE id = 1")).scalar().toString();
    });
  } catch (...) {
    // Any failure reads as no store name, so the host name alone is shown.
    store.clear();
  }
  const QString host = host_network()->host_name();
  // Both arguments are filled in one pass, so a store name that itself contains "%2" stays intact.
  return store.isEmpty() ? host : QStringLiteral("%1 (%2)").arg(store, host);
}

MessageMap LanServer::_info() const {
  return MessageMap{{"name", display_name()},
                    {"app_version", app_version()},
                    {"schema_version", schema_version()},
                    {"protocol", PROTOCOL_VERSION}};
}

// ---- discovery responder ----
void LanServer::_start_discovery() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto warn = [this](const QString& error) {
    log().warning(QStringLiteral("تعذر تشغيل الاكتشاف التلقائي على المنفذ %1: %2").arg(discovery_port).arg(error));
  };
  if (fd < 0) {
    // Every failure here returns with udp_ still -1, so discovery_running() reports false and
    // stop() skips this part.
    warn(os_error("socket"));
    return;
  }
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(discovery_port));
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    warn(os_error("bind"));
    ::close(fd);
    return;
  }
  set_socket_timeout(fd, 0.5);  // the loop also re-tests udp_ between waits
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  discovery_port = ntohs(address.sin_port);  // differs only when 0 was asked for
  // Set before the thread starts, since the loop copies it once and ends if it is negative.
  udp_ = fd;
  discovery_thread_ = std::thread([this] {
    name_thread("tarnu-lan-discovery");
    _discovery_loop();
  });
}

void LanServer::_discovery_loop() {
  const int fd = udp_;
  while (udp_ >= 0) {
    char buffer[512];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
      // The 0.5 s receive timeout arrives here as EAGAIN, and the loop condition then tests udp_
      // again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    // A receive woken by the shutdown in stop() can return 0, just as an empty datagram does; this
    // test tells them apart.
    if (udp_ < 0) return;
    // Only the exact request, surrounding white space aside.
    const QByteArray payload = QByteArray(buffer, static_cast<qsizetype>(n)).trimmed();
    if (payload != QByteArray(DISCOVERY_MAGIC)) continue;
    // The reply says whether a pairing code is active, never the code itself.
    const MessageMap reply{{"service", "tarnu"},
                           {"protocol", PROTOCOL_VERSION},
                           {"name", display_name()},
                           {"host", host_network()->host_name()},
                           {"port", port},
                           {"fingerprint", fingerprint},
                           {"app_version", app_version()},
                           {"pairing_open", pairing_code().has_value()}};
    const QByteArray bytes = write_json(reply, JsonLayout::Spaced);
    ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&sender), length);
  }
}

}  // namespace tarnu::network
