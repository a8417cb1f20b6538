#include "accounting_pos/network/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/network/tls_stream.h"
#include "accounting_pos/version.h"

namespace tarnu::network {

namespace {

const QString kUnreachable = QStringLiteral("الجهاز الرئيسي (%1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة.");
// It took the connection (or the link drops what is sent) and says nothing:
// asleep, stopped, or the network is failing. Pairing is not in question.
const QString kNotAnswering =
    QStringLiteral("الجهاز الرئيسي (%1) لا يستجيب. تأكد أنه يعمل وأن الشبكة بينه وبين هذا الجهاز متصلة، ثم أعد المحاولة.");
const QString kSecureFailed = QStringLiteral("فشل الاتصال الآمن بالجهاز الرئيسي: ");
const QString kHelloFailed = QStringLiteral("تعذر الاتصال بالجهاز الرئيسي: ");
const QString kLinkLost = QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: ");
const QString kPairFailed = QStringLiteral("تعذر الاقتران: ");
const QString kPairRefused = QStringLiteral("فشل الاقتران");
const QString kNoScript = QStringLiteral("executescript غير مدعوم على الجهاز الفرعي");
const QString kClosed = QStringLiteral("Cannot operate on a closed database.");
// The main device answers in the words of another version of the program:
// nothing more is asked of it, so nothing is read or stored by another rule.
const QString kOtherVersion = QStringLiteral(
    "الجهاز الرئيسي يعمل بإصدار آخر من البرنامج (%1) غير إصدار هذا الجهاز (%2)؛ ثبّت الإصدار نفسه على الجهازين ثم أعد المحاولة");
// The main device's answer to a write that waited its whole limit for its
// turn: the write never ran, so nothing of it was saved.
const QString kMainDeviceLocked = QStringLiteral("database is locked");
const QString kMainDeviceBusy = QStringLiteral("الجهاز الرئيسي مشغول بحفظ آخر ولم يُحفظ شيء — أعد المحاولة بعد قليل");

std::atomic<quint64> g_serial{0};

// A refused connection, an unreachable host or a connect time-out.
struct ConnectFailure {
  QString text;
  bool timed_out = false;
};

// The main device took no step of a connection or a request in time.
class NotAnsweringError : public ServerUnavailableError {
 public:
  using ServerUnavailableError::ServerUnavailableError;
};

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int connect_with_timeout(const QString& host, int port, double seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  const int resolved = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
  if (resolved != 0) throw ConnectFailure{QString::fromUtf8(::gai_strerror(resolved))};
  QString last = QStringLiteral("no address");
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = os_error("socket");
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, static_cast<int>(std::ceil(seconds * 1000)));
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        errno = error;
        rc = error == 0 ? 0 : -1;
      }
    }
    if (rc != 0 && errno == ETIMEDOUT) {
      ::close(fd);
      ::freeaddrinfo(found);
      throw ConnectFailure{os_error("connect"), true};
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::freeaddrinfo(found);
      return fd;
    }
    last = os_error("connect");
    ::close(fd);
  }
  ::freeaddrinfo(found);
  throw ConnectFailure{last};
}

// A request of at most so many bytes is sent from the window's thread
// itself: far less than the socket takes at once, so it never waits for
// the peer to read.
constexpr qsizetype kSentInPlaceBytes = 16 * 1024;
// How long the window's thread reads the answer itself before a worker
// waits for the rest (wait_awake, the event loop turning): half the
// moment that wait_awake gives its worker at first.
constexpr double kReadInPlaceSeconds = LINK_WAIT_MOMENT_MS / 2000.0;

bool on_application_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Reads a reply from `stream`; while a deadline is set, a read waits no
// longer than it and what was read is kept, so that a reply cut short
// there is read again from its start on another thread and then read on.
class ReplyReader : public ByteStream {
 public:
  explicit ReplyReader(TlsStream& stream) : stream_(stream) {}
  void until(double deadline) { deadline_ = deadline; }
  // What was read is handed out again, then the stream read without a deadline.
  void resume() {
    deadline_ = std::numeric_limits<double>::infinity();
    kept_.swap(again_);
    kept_.clear();
  }

  void send_all(const QByteArray& data) override { stream_.send_all(data); }
  QByteArray recv(qint64 max_bytes) override {
    if (!again_.isEmpty()) {
      QByteArray& first = again_.front();
      if (first.size() > max_bytes) {
        QByteArray part = first.left(max_bytes);
        first.remove(0, max_bytes);
        return part;
      }
      return again_.takeFirst();
    }
    if (std::isinf(deadline_)) return stream_.recv(max_bytes);
    // The socket does not block meanwhile (InPlace): a record coming in
    // pieces never keeps a read past the deadline.
    for (;;) {
      try {
        QByteArray chunk = stream_.recv(max_bytes);
        kept_.append(chunk);
        return chunk;
      } catch (const StreamTimeoutError&) {
        const double left = deadline_ - steady_seconds();
        if (left <= 0) throw;
        pollfd peer{stream_.fd(), POLLIN, 0};
        ::poll(&peer, 1, static_cast<int>(std::ceil(left * 1000)));
      }
    }
  }

 private:
  TlsStream& stream_;
  double deadline_ = std::numeric_limits<double>::infinity();
  QList<QByteArray> kept_;   // read before the deadline
  QList<QByteArray> again_;  // to hand out again
};

// The socket does not block while it lasts.
class InPlace {
 public:
  explicit InPlace(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) { ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK); }
  ~InPlace() { ::fcntl(fd_, F_SETFL, flags_); }
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;

 private:
  int fd_;
  int flags_;
};

// One request and its reply, a read waiting at most `read_limit` seconds;
// a lost link, a time-out or a broken frame comes back as LinkFailure
// with its text. On the window's thread, a small request is sent and its
// answer read in place for a moment: most answers come within it, and
// handing the exchange to a worker costs as much as the exchange.
struct LinkFailure {
  QString text;
  bool timed_out = false;
};
MessageMap exchange(ClientSocket& socket, const MessageMap& message, double read_limit) {
  try {
    TlsStream& stream = socket.stream();
    const QByteArray frame = message_frame(message);
    ReplyReader reader(stream);
    MessageMap reply;
    if (frame.size() <= kSentInPlaceBytes && on_application_thread()) {
      stream.send_all(frame);
      reader.until(steady_seconds() + kReadInPlaceSeconds);
      try {
        const InPlace in_place(stream.fd());
        return recv_message(reader);
      } catch (const StreamTimeoutError&) {
        reader.resume();
      }
      wait_awake([&] {
        stream.set_read_timeout(read_limit);
        reply = recv_message(reader);
      });
      return reply;
    }
    wait_awake([&] {
      stream.set_read_timeout(read_limit);
      stream.send_all(frame);
      reply = recv_message(reader);
    });
    return reply;
  } catch (const StreamTimeoutError& error) {
    throw LinkFailure{error.message(), true};
  } catch (const StreamError& error) {
    throw LinkFailure{error.message()};
  } catch (const ProtocolError& error) {
    throw LinkFailure{error.message()};
  } catch (const MessageDecodeError& error) {
    throw LinkFailure{error.message()};
  }
}

bool reply_ok(const MessageMap& reply) { return reply.value(QStringLiteral("ok")) == MessageValue(true); }

MessageMap map_or_empty(const MessageValue& value) { return value.is_map() ? value.to_map() : MessageMap{}; }

// What to tell when the main device's answer names a version of the
// program other than this one.
std::optional<QString> other_version(const MessageMap& server) {
  const MessageValue version = server.value(QStringLiteral("app_version"));
  if (!version.is_text() || version.to_text().isEmpty() || version.to_text() == APP_VERSION) return std::nullopt;
  return kOtherVersion.arg(version.to_text(), APP_VERSION);
}

MessageValue params_of(const QVariantList& values) {
  MessageList list;
  list.reserve(values.size());
  for (const QVariant& v : values) list.append(MessageValue::from_variant(v));
  return list;
}

MessageValue params_of(const QVariantMap& values) {
  MessageMap map;
  for (auto it = values.begin(); it != values.end(); ++it) map.insert(it.key(), MessageValue::from_variant(it.value()));
  return map;
}

class RemoteCursorBackend : public CursorBackend {
 public:
  explicit RemoteCursorBackend(const MessageMap& reply) {
    const MessageList columns = reply.value(QStringLiteral("columns")).to_list();
    QStringList names;
    for (const MessageValue& c : columns) names.append(c.to_text());
    if (!names.isEmpty()) names_ = names;
    const auto shared = std::make_shared<const QStringList>(names);
    for (const MessageValue& row : reply.value(QStringLiteral("rows")).to_list()) {
      QVariantList values;
      const MessageList cells = row.to_list();
      values.reserve(cells.size());
      for (const MessageValue& cell : cells) values.append(cell.to_variant());
      rows_.append(Row(shared, std::move(values)));
    }
    const MessageValue id = reply.value(QStringLiteral("lastrowid"));
    lastrowid_ = id.is_null() ? 0 : id.to_int();
    const MessageValue count = reply.value(QStringLiteral("rowcount"));
    rowcount_ = count.is_null() ? -1 : count.to_int();
  }
  std::optional<Row> fetchone() override {
    if (position_ >= rows_.size()) return std::nullopt;
    return rows_.at(position_++);
  }
  qint64 lastrowid() const override { return lastrowid_; }
  qint64 rowcount() const override { return rowcount_; }
  std::optional<QStringList> column_names() const override { return names_; }
  void close() override { rows_.clear(); }

 private:
  QList<Row> rows_;
  qsizetype position_ = 0;
  qint64 lastrowid_ = 0;
  qint64 rowcount_ = -1;
  std::optional<QStringList> names_;
};

}  // namespace

ClientTimeouts& client_timeouts() {
  static ClientTimeouts timeouts;
  return timeouts;
}

namespace {

enum class Answer { Yes, NoAnswer, Refused };

// Whether the main device takes a fresh connection and its TLS set-up
// within `budget` seconds each: the cheapest step that its own program
// must take, without a device session. Blocks; never on the window's thread.
Answer main_device_answers(const ServerLink& link, double budget) {
  int fd = -1;
  try {
    fd = connect_with_timeout(link.host, link.port, budget);
  } catch (const ConnectFailure& failure) {
    return failure.timed_out ? Answer::NoAnswer : Answer::Refused;
  }
  set_socket_timeout(fd, budget);
  Answer answer = Answer::Refused;
  TlsContext context;
  try {
    context = client_context();
  } catch (const TarnuException&) {
  }
  if (SSL* ssl = context ? SSL_new(context.get()) : nullptr) {
    SSL_set_fd(ssl, fd);
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(ssl);
    const int saved = errno;
    const int code = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
    if (rc == 1) {
      answer = Answer::Yes;
      SSL_shutdown(ssl);
    } else if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
               (code == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK))) {
      answer = Answer::NoAnswer;
    }
    ERR_clear_error();
    SSL_free(ssl);
  }
  ::close(fd);
  return answer;
}

// Watches the requests in flight to the main device, from any thread:
// one unanswered for a moment has the main device checked on a fresh
// connection; a check it does not answer ends every request in flight
// (their sockets are shut down, which wakes their blocked reads) and
// marks the main device as not answering, which it then probes until it
// answers again. Threads of its own do the checks.
class LinkWatch {
 public:
  quint64 enter(int fd, const ServerLink& link) {
    std::lock_guard guard(lock_);
    start();
    const quint64 id = ++next_id_;
    const double due = steady_seconds() + client_timeouts().moment;
    entries_.emplace(id, Entry{fd, link, due});
    // Woken only when it would look later than this check is due (asleep
    // with nothing to watch, or timed for a long request's recheck): waking
    // it for every request would cost each a thread's wake-up.
    if (due < checker_looks_) check_wake_.notify_one();
    return id;
  }
  void leave(quint64 id) {
    std::lock_guard guard(lock_);
    entries_.erase(id);
  }
  // The main device did not answer: later requests fail at once with
  // `sentence` until a probe sees it answer again.
  void not_answering(const ServerLink& link, const QString& sentence) {
    {
      std::lock_guard guard(lock_);
      start();
      set_main_device_not_answering(sentence);
      down_ = link;
      // The requests in flight wait on the same silent device.
      for (auto& [id, entry] : entries_) {
        ::shutdown(entry.fd, SHUT_RDWR);
        entry.next_check = std::numeric_limits<double>::infinity();
      }
      wake_.notify_all();
    }
    _pool().clear();  // every idle channel leads to the same silent device
  }
  void forget() {
    std::lock_guard guard(lock_);
    down_.reset();
    set_main_device_not_answering(std::nullopt);
  }

 private:
  struct Entry {
    int fd;
    ServerLink link;
    double next_check;
  };

  void wait_untimed(std::unique_lock<std::mutex>& guard) {
    checker_looks_ = std::numeric_limits<double>::infinity();
    check_wake_.wait(guard);
    checker_looks_ = 0;
  }

  void start() {
    if (started_) return;
    started_ = true;
    // Two threads: a probe of a silent main device, which may take its whole
    // budget, never holds up the check of a request in flight.
    std::thread([this] { check_requests(); }).detach();
    std::thread([this] { probe_until_it_answers(); }).detach();
  }

  void probe_until_it_answers() {
    std::unique_lock guard(lock_);
    for (;;) {
      if (!down_) {
        wake_.wait(guard);
        continue;
      }
      wake_.wait_for(guard, std::chrono::duration<double>(client_timeouts().probe));
      if (!down_) continue;
      const ServerLink link = *down_;
      guard.unlock();
      const Answer answer = main_device_answers(link, client_timeouts().handshake);
      guard.lock();
      if (answer == Answer::Yes && down_ && *down_ == link) {
        down_.reset();
        set_main_device_not_answering(std::nullopt);
      }
    }
  }

  void check_requests() {
    std::unique_lock guard(lock_);
    for (;;) {
      if (entries_.empty()) {
        wait_untimed(guard);
        continue;
      }
      const auto first = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.next_check < b.second.next_check;
      });
      const double now = steady_seconds();
      if (std::isinf(first->second.next_check)) {
        wait_untimed(guard);  // given up: their owners leave soon
        continue;
      }
      if (first->second.next_check > now) {
        checker_looks_ = first->second.next_check;
        check_wake_.wait_for(guard, std::chrono::duration<double>(first->second.next_check - now));
        checker_looks_ = 0;
        continue;
      }
      const ServerLink link = first->second.link;
      guard.unlock();
      const Answer answer = main_device_answers(link, client_timeouts().handshake);
      guard.lock();
      if (answer == Answer::Yes) {
        // Alive: a long request (a wait for the write lock) goes on.
        const double later = steady_seconds() + client_timeouts().recheck;
        for (auto& [id, entry] : entries_)
          if (entry.next_check <= later) entry.next_check = later;
        continue;
      }
      for (auto& [id, entry] : entries_) {
        ::shutdown(entry.fd, SHUT_RDWR);
        entry.next_check = std::numeric_limits<double>::infinity();
      }
      if (answer == Answer::NoAnswer) {
        set_main_device_not_answering(kNotAnswering.arg(link.host));
        down_ = link;
        wake_.notify_all();  // the prober starts
        guard.unlock();
        _pool().clear();
        guard.lock();
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;        // the prober's
  std::condition_variable check_wake_;  // the checker's
  // When the checker looks at the requests next (0 while it is looking).
  double checker_looks_ = 0;
  std::map<quint64, Entry> entries_;
  quint64 next_id_ = 0;
  std::optional<ServerLink> down_;
  bool started_ = false;
};

LinkWatch& watch() {
  static LinkWatch* instance = new LinkWatch;  // its thread lives until the process ends
  return *instance;
}

}  // namespace

void _raise_remote(const MessageMap& error) {
  const MessageValue named = error.value(QStringLiteral("type"));
  const QString type = named.is_null() ? QStringLiteral("DatabaseError") : named.to_text();
  const QString message = error.value(QStringLiteral("message")).to_text();
  static const QStringList kDatabaseKinds{
      QStringLiteral("IntegrityError"),    QStringLiteral("OperationalError"), QStringLiteral("ProgrammingError"),
      QStringLiteral("InterfaceError"),    QStringLiteral("DataError"),        QStringLiteral("NotSupportedError"),
      QStringLiteral("InternalError"),     QStringLiteral("DatabaseError")};
  if (type == QStringLiteral("OperationalError") && message == kMainDeviceLocked)
    raise_database_error(type, kMainDeviceBusy);
  if (kDatabaseKinds.contains(type)) raise_database_error(type, message);
  if (type == QStringLiteral("AuthError")) throw AuthenticationError(message);
  if (type == QStringLiteral("ValueError")) throw UserError(message);
  throw RemoteRuntimeError(message);
}

// ---- the pinned TLS connection ----
ClientSocket::ClientSocket(int fd, SSL* ssl) : fd_(fd), stream_(std::make_unique<TlsStream>(fd, ssl)) {}

ClientSocket::~ClientSocket() { close(); }

TlsStream& ClientSocket::stream() {
  if (!stream_) throw StreamError(QStringLiteral("the connection is closed"));
  return *stream_;
}

void ClientSocket::set_timeout(double seconds) {
  if (fd_ >= 0 && stream_) stream_->set_timeout(seconds);
}

void ClientSocket::close() {
  if (fd_ < 0) return;
  ERR_clear_error();
  SSL_shutdown(stream_->ssl());  // best effort; the peer treats a plain close alike
  ERR_clear_error();
  stream_.reset();
  ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<ClientSocket> _open_tls(const QString& host, int port, const QString& fingerprint) {
  ::signal(SIGPIPE, SIG_IGN);  // a write to a dropped link must fail, not end the program
  int fd = -1;
  try {
    fd = connect_with_timeout(host, port, client_timeouts().connect);
  } catch (const ConnectFailure& failure) {
    if (failure.timed_out) throw NotAnsweringError(kNotAnswering.arg(host));
    throw ServerUnavailableError(kUnreachable.arg(host));
  }
  set_socket_timeout(fd, client_timeouts().handshake);
  SSL* ssl = nullptr;
  bool timed_out = false;
  try {
    const TlsContext context = client_context();
    ssl = SSL_new(context.get());
    if (!ssl) throw TlsError(tls_error_text());
    SSL_set_fd(ssl, fd);
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(ssl);
    if (rc != 1) {
      const int saved = errno;
      const int code = SSL_get_error(ssl, rc);
      timed_out = code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
                  (code == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK));
      errno = saved;
      const QString text = tls_error_text();
      throw TlsError(text == QStringLiteral("TLS error") ? os_error("handshake") : text);
    }
    verify_fingerprint(ssl, fingerprint);
  } catch (const TarnuException& error) {
    if (ssl) SSL_free(ssl);
    ::close(fd);
    // It took the connection and then said nothing: not a question of security.
    if (timed_out) throw NotAnsweringError(kNotAnswering.arg(host));
    throw ServerUnavailableError(kSecureFailed + error.message());
  }
  auto socket = std::make_unique<ClientSocket>(fd, ssl);
  socket->set_timeout(client_timeouts().request);
  return socket;
}

// ---- channel ----
Channel::Channel(const ServerLink& link, const NetworkSettings& settings) : link_(link) {
  MessageMap reply;
  try {
    wait_awake([&] { socket_ = _open_tls(link.host, link.port, link.fingerprint); });
  } catch (const NotAnsweringError& silent) {
    watch().not_answering(link, silent.message());
    throw;
  }
  try {
    reply = exchange_watched(MessageMap{{"op", "hello"},
                                        {"protocol", PROTOCOL_VERSION},
                                        {"app_version", APP_VERSION},
                                        {"token", link.token},
                                        {"device_id", settings.device_id},
                                        {"device_name", settings.device_name}});
  } catch (const LinkFailure& failure) {
    socket_->close();
    if (const auto silent = main_device_not_answering()) throw ServerUnavailableError(*silent);
    throw ServerUnavailableError(kHelloFailed + failure.text);
  }
  if (!reply_ok(reply)) {
    socket_->close();
    _raise_remote(map_or_empty(reply.value(QStringLiteral("error"))));
  }
  server_info = map_or_empty(reply.value(QStringLiteral("server")));
  if (const auto other = other_version(server_info)) {
    socket_->close();
    throw OtherVersionError(*other);
  }
  serial = ++g_serial;
  socket_->stream().set_spin(REPLY_SPIN);
}

Channel::~Channel() { close(); }

MessageMap Channel::exchange_watched(const MessageMap& message) {
  struct Leave {
    quint64 id;
    ~Leave() { watch().leave(id); }
  } entry{watch().enter(socket_->fd(), link_)};
  return exchange(*socket_, message, client_timeouts().request);
}

MessageMap Channel::request(const MessageMap& message) {
  const auto lost = [this](const QString& text) {
    broken = true;
    socket_->close();
    if (const auto silent = main_device_not_answering()) return ServerUnavailableError(*silent);
    return ServerUnavailableError(kLinkLost + text);
  };
  if (broken) throw lost(QStringLiteral("closed"));
  // Known not to answer: nothing is sent to wait for.
  if (main_device_not_answering()) throw lost(QString());
  MessageMap reply;
  try {
    reply = exchange_watched(message);
  } catch (const LinkFailure& failure) {
    throw lost(failure.text);
  }
  in_tx = reply.value(QStringLiteral("in_tx")).to_bool();
  if (!reply_ok(reply)) _raise_remote(map_or_empty(reply.value(QStringLiteral("error"))));
  return reply;
}

bool Channel::still_answers() {
  if (broken || !socket_ || socket_->fd() < 0) return false;
  // An idle link has nothing to read: something readable is its end.
  pollfd peer{socket_->fd(), POLLIN, 0};
  if (SSL_has_pending(socket_->stream().ssl()) || ::poll(&peer, 1, 0) != 0) return false;
  if (steady_seconds() - idle_since < client_timeouts().idle_check) return true;
  try {
    const MessageMap reply = exchange(*socket_, MessageMap{{"op", "ping"}}, client_timeouts().ping);
    in_tx = reply.value(QStringLiteral("in_tx")).to_bool();
    return reply_ok(reply) && !in_tx;
  } catch (const LinkFailure& failure) {
    broken = true;
    socket_->close();
    if (!failure.timed_out) return false;
    const QString sentence = kNotAnswering.arg(link_.host);
    watch().not_answering(link_, sentence);
    throw ServerUnavailableError(sentence);
  }
}

void Channel::close() {
  if (socket_) socket_->close();
}

// ---- pool ----
ChannelPtr ChannelPool::acquire() {
  if (const auto silent = main_device_not_answering()) throw ServerUnavailableError(*silent);
  for (;;) {
    ChannelPtr channel;
    {
      std::lock_guard guard(lock_);
      if (idle_.empty()) break;
      channel = std::move(idle_.back());
      idle_.pop_back();
    }
    if (channel->still_answers()) return channel;
    // It died idle: the ones opened before it are as likely dead.
    drop_older_than(channel->serial);
  }
  return open_new();
}

ChannelPtr ChannelPool::open_new() {
  if (const auto silent = main_device_not_answering()) throw ServerUnavailableError(*silent);
  const auto settings = load();
  return std::make_unique<Channel>(settings->server, *settings);
}

void ChannelPool::release(ChannelPtr channel) {
  if (!channel) return;
  if (channel->broken || channel->in_tx) {
    channel->close();
    return;
  }
  channel->idle_since = steady_seconds();
  {
    std::lock_guard guard(lock_);
    if (static_cast<int>(idle_.size()) < POOL_SIZE) {
      idle_.push_back(std::move(channel));
      return;
    }
  }
  channel->close();
}

void ChannelPool::clear() {
  std::vector<ChannelPtr> old;
  {
    std::lock_guard guard(lock_);
    old.swap(idle_);
  }
  for (auto& channel : old) channel->close();
}

void ChannelPool::drop_older_than(quint64 serial) {
  std::vector<ChannelPtr> stale;
  {
    std::lock_guard guard(lock_);
    std::vector<ChannelPtr> kept;
    for (auto& channel : idle_) (channel->serial < serial ? stale : kept).push_back(std::move(channel));
    idle_.swap(kept);
  }
  for (auto& channel : stale) channel->close();
}

int ChannelPool::idle_count() {
  std::lock_guard guard(lock_);
  return static_cast<int>(idle_.size());
}

ChannelPool& _pool() {
  static ChannelPool* pool = new ChannelPool;  // lives until the process ends
  return *pool;
}

void reset_pool() {
  _pool().clear();
  watch().forget();
}

Cursor remote_cursor(const MessageMap& reply) { return Cursor(std::make_shared<RemoteCursorBackend>(reply)); }

// ---- remote connection ----
RemoteConnection::RemoteConnection() : channel_(_pool().acquire()) {}

RemoteConnection::~RemoteConnection() {
  try {
    close();
  } catch (...) {
  }
}

Channel& RemoteConnection::_require() {
  if (!channel_) throw ProgrammingError(kClosed);
  return *channel_;
}

MessageMap RemoteConnection::_call(const MessageMap& message) {
  Channel& channel = _require();
  try {
    return channel.request(message);
  } catch (const ServerUnavailableError&) {
    if (channel.in_tx) throw;  // the main device rolls the transaction back
  }
  // Nothing was open before the request, so a first run that did reach the
  // main device was rolled back there (or only read): send it once more on a
  // new channel, and drop the idle channels as old as the one that died.
  const quint64 dead = channel.serial;
  _pool().drop_older_than(dead);
  ChannelPtr fresh = _pool().open_new();
  channel_ = std::move(fresh);
  return channel_->request(message);
}

Cursor RemoteConnection::execute(const QString& sql, const QVariantList& parameters) {
  _require();
  return remote_cursor(_call(MessageMap{{"op", "execute"}, {"sql", sql}, {"params", params_of(parameters)}}));
}

Cursor RemoteConnection::execute(const QString& sql, const QVariantMap& parameters) {
  _require();
  return remote_cursor(_call(MessageMap{{"op", "execute"}, {"sql", sql}, {"params", params_of(parameters)}}));
}

Cursor RemoteConnection::executemany(const QString& sql, const QList<QVariantList>& parameter_sets) {
  _require();
  MessageList sets;
  sets.reserve(parameter_sets.size());
  for (const QVariantList& set : parameter_sets) sets.append(params_of(set));
  return remote_cursor(_call(MessageMap{{"op", "executemany"}, {"sql", sql}, {"params", sets}}));
}

void RemoteConnection::execute_script(const QString&) { throw NotSupportedError(kNoScript); }

std::optional<Record> RemoteConnection::send_whole_document(const Record& request) {
  Channel& channel = _require();
  const MessageMap message{
      {"op", "rpc"}, {"name", "document.save"}, {"args", MessageList{MessageValue::from_variant(request)}}};
  try {
    // Sent once: a send whose answer is lost is settled by its key (asked
    // on a fresh connection), never sent again here, where a refusal at a
    // new channel's door would read as "nothing reached the main device"
    // for a document the first send may have stored.
    return channel.request(message).value(QStringLiteral("result")).to_variant().toMap();
  } catch (const OutcomeUnknownError&) {
    throw;
  } catch (const AuthenticationError&) {
    throw;  // this request refused at the door: nothing was read
  } catch (const OtherVersionError&) {
    throw;
  } catch (const ServerUnavailableError& lost) {
    throw OutcomeUnknownError(lost.message());
  }
}

void RemoteConnection::commit() {
  if (!channel_ || !channel_->in_tx) return;
  try {
    _call(MessageMap{{"op", "commit"}});
  } catch (const AuthenticationError&) {
    throw;
  } catch (const ServerUnavailableError& lost) {
    // The commit may have been stored before its answer was lost.
    commit_unanswered_ = true;
    throw OutcomeUnknownError(lost.message());
  }
}

void RemoteConnection::rollback() {
  if (!channel_ || !channel_->in_tx) return;
  try {
    _call(MessageMap{{"op", "rollback"}});
  } catch (const ServerUnavailableError& lost) {
    // The rollback's error replaces the commit's: it still says that the
    // commit's outcome is not known.
    if (commit_unanswered_ && !dynamic_cast<const AuthenticationError*>(&lost))
      throw OutcomeUnknownError(lost.message());
    throw;
  }
}

bool RemoteConnection::in_transaction() const { return channel_ && channel_->in_tx; }

void RemoteConnection::close() {
  ChannelPtr channel = std::move(channel_);
  channel_.reset();
  if (!channel) return;
  if (channel->in_tx && !channel->broken) {
    try {
      channel->request(MessageMap{{"op", "rollback"}});
    } catch (...) {
      channel->broken = true;
    }
  }
  _pool().release(std::move(channel));
}

// ---- pairing and remote calls ----
MessageValue rpc(const QString& name, const MessageList& args, const MessageMap& kwargs) {
  RemoteConnection connection;
  return connection._call(MessageMap{{"op", "rpc"}, {"name", name}, {"args", args}, {"kwargs", kwargs}})
      .value(QStringLiteral("result"));
}

QPair<QString, MessageMap> pair(const QString& host, int port, const QString& fingerprint, const QString& code,
                                const NetworkSettings& settings) {
  std::unique_ptr<ClientSocket> socket;
  MessageMap reply;
  std::optional<QString> failed;
  wait_awake([&] {
    socket = _open_tls(host, port, fingerprint);
    try {
      reply = exchange(*socket, MessageMap{{"op", "pair"},
                                           {"protocol", PROTOCOL_VERSION},
                                           {"app_version", APP_VERSION},
                                           {"code", code.trimmed()},
                                           {"device_id", settings.device_id},
                                           {"device_name", settings.device_name}},
                       client_timeouts().request);
    } catch (const LinkFailure& failure) {
      failed = failure.text;
    }
  });
  if (failed) throw ServerUnavailableError(kPairFailed + *failed);
  socket->close();
  if (reply_ok(reply))
    return {reply.value(QStringLiteral("token")).to_text(), map_or_empty(reply.value(QStringLiteral("server")))};
  QString message = map_or_empty(reply.value(QStringLiteral("error"))).value(QStringLiteral("message")).to_text();
  if (message.isEmpty()) message = kPairRefused;
  throw UserError(message);
}

MessageMap server_info() {
  RemoteConnection connection;
  return connection.channel()->server_info;
}

void register_client_hooks() {
  set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<RemoteConnection>()); });
  set_network_client_probe([] { return load()->is_client(); });
  set_server_info_provider([] { return MessageValue(server_info()).to_variant().toMap(); });
}

}  // namespace tarnu::network
