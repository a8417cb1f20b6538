#include "accounting_pos/network/server.h"
#include "accounting_pos/network/tls_stream.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/memory_meter.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/server_internal.h"
#include "accounting_pos/network/server_sql.h"

namespace tarnu::network {

using detail::error_map;
using detail::log;
using detail::refusal;
using detail::steady_seconds;

// A device's request outwaits the main device's answer to it.
static_assert(REQUEST_TIMEOUT > STATEMENT_SECONDS);

namespace {

const QString kAuthRefusal = QStringLiteral("هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه");
const QString kTooManySessions = QStringLiteral("عدد الاتصالات المفتوحة من هذا الجهاز بلغ الحد الأقصى");
const QString kTooManySessionsInAll =
    QStringLiteral("عدد الاتصالات المفتوحة بالجهاز الرئيسي من كل الأجهزة بلغ الحد الأقصى؛ أعد المحاولة بعد قليل");
const QString kStatementTooLong = QStringLiteral("استغرق الطلب أكثر من %1 ثانية فأُوقف");
const QString kHeldTooLong =
    QStringLiteral("أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من %1 ثانية، ولم يُحفظ منها شيء");
const QString kNoRoomForMessage =
    QStringLiteral("الجهاز الرئيسي مشغول باستقبال رسائل كبيرة؛ أعد المحاولة بعد قليل");
const QString kBusyWithRequests =
    QStringLiteral("الجهاز الرئيسي مشغول بطلبات أخرى ولم يتسع لهذا الطلب الآن؛ أعد المحاولة بعد قليل");
const QString kMessageTooLarge =
    QStringLiteral("الطلب أكبر مما يتسع له الجهاز الرئيسي دفعة واحدة؛ قسّمه إلى طلبات أصغر");
const QString kStatementTooLarge =
    QStringLiteral("يحتاج الطلب من ذاكرة الجهاز الرئيسي أكثر مما يُعطى لطلب واحد؛ قسّمه إلى طلبات أصغر");
const QString kStatementTooLargeUndone = QStringLiteral(
    "يحتاج الطلب من ذاكرة الجهاز الرئيسي أكثر مما يُعطى لطلب واحد، فأُلغيت العملية كلها ولم يُحفظ منها شيء؛ قسّمه إلى طلبات أصغر وأعد العملية");
const QString kValueTooLarge =
    QStringLiteral("في الطلب قيمة أطول مما يحفظه الجهاز الرئيسي في خانة واحدة؛ قسّمها أو اختصرها");
const QString kNotForDevices = QStringLiteral("لا يُسمح لجهاز مقترن بهذا الطلب على الجهاز الرئيسي");
const QString kOtherVersion = QStringLiteral(
    "هذا الجهاز يعمل بإصدار آخر من البرنامج (%1) غير إصدار الجهاز الرئيسي (%2)؛ ثبّت الإصدار نفسه على الجهازين ثم أعد المحاولة");

// A device that says it runs another version of the program is told so
// before anything else: the two would not read each other's requests alike.
// One that does not say (of a version before it was said) asks only what
// every version answers alike.
std::optional<QString> other_version(const MessageMap& message) {
  const QString version = member_text(message, QStringLiteral("app_version"));
  if (version.isEmpty() || version == app_version()) return std::nullopt;
  return kOtherVersion.arg(version.left(40), app_version());
}

// Why `budget` had no room: the large messages being received when they
// hold the most of it (beside the caller's own `held`), else the other
// requests (their statements, what the sessions keep).
QString no_room(MessageBudget& budget, qint64 held = 0) {
  return budget.held_by_messages(held) ? kNoRoomForMessage : kBusyWithRequests;
}

// A request or statement past this leaves the session's thread holding
// free memory worth giving back at once.
constexpr qint64 kWorthReturning = 256 * 1024;

// The values of a message's JSON text, counted from its separators and
// openings outside texts, before any of it is decoded.
qint64 json_values(const QByteArray& text) {
  qint64 count = 1;
  bool in_text = false;
  for (const char *p = text.constData(), *end = p + text.size(); p < end; ++p) {
    const char c = *p;
    if (in_text) {
      if (c == '\\')
        ++p;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++count;
    }
  }
  return count;
}

}  // namespace

void LanServer::_handle_client(TlsStream& stream, const QString& address) {
  PendingSlot slot{this, stream.fd(), address, false, false};
  run_connection(stream, address, slot);
}

void LanServer::run_connection(TlsStream& stream, const QString& address, PendingSlot& slot) {
  try {
    stream.set_timeout(limits.first_message);
    const MessageMap message = recv_message(stream, MAX_FIRST_MESSAGE_BYTES);
    slot.release();
    const MessageValue op = message.value(QStringLiteral("op"));
    const QString name = op.is_text() ? op.to_text() : QString();
    if (name == QLatin1String("pair") || name == QLatin1String("hello")) {
      if (const std::optional<QString> other = other_version(message)) {
        send_message(stream, refusal(name == QLatin1String("pair") ? QStringLiteral("PairingError")
                                                                   : QStringLiteral("OperationalError"),
                                     *other));
        return;
      }
    }
    if (name == QLatin1String("pair")) {
      send_message(stream, _try_pair(message, address));
      return;
    }
    if (name == QLatin1String("admin")) {
      send_message(stream, _admin(message, address));
      return;
    }
    if (name != QLatin1String("hello")) return;
    const QString device_id = member_text(message, QStringLiteral("device_id"));
    quint64 mark = 0;
    {
      std::lock_guard guard(_lock);
      mark = revocations_.value(device_id);
    }
    const std::optional<MessageMap> device = _authenticate(message, address);
    if (!device) {
      send_message(stream, refusal(QStringLiteral("AuthError"), kAuthRefusal));
      return;
    }
    if (const std::optional<QString> refused = reserve_session(*device, address)) {
      send_message(stream, refusal(QStringLiteral("OperationalError"), *refused));
      return;
    }
    send_message(stream, MessageMap{{"ok", true}, {"server", _info()}});
    run_session(stream, address, *device, mark);
  } catch (const ProtocolError& error) {
    log().debug(QStringLiteral("انتهى اتصال %1: %2").arg(address, error.message()));
  } catch (const StreamError& error) {
    log().debug(QStringLiteral("انتهى اتصال %1: %2").arg(address, error.message()));
  } catch (const std::exception& error) {
    log().exception(QStringLiteral("خطأ غير متوقع في جلسة %1").arg(address), error);
  }
}

LanServer::Received LanServer::receive_request(TlsStream& stream, bool in_tx, bool turn,
                                              const std::function<bool()>& peer_gone) {
  Received received;
  const quint32 length = recv_length(stream);
  const auto gone = [&] { return closing_ || peer_gone(); };
  const auto refuse = [&](const QString& text) {
    received.share.release();
    received.refused =
        MessageMap{{"ok", false}, {"in_tx", in_tx}, {"error", error_map(QStringLiteral("OperationalError"), text)}};
  };
  const qint64 counted = MESSAGE_COST_FACTOR * static_cast<qint64>(length);
  received.length = length;
  if (length > UNCOUNTED_MESSAGE_BYTES && budget_) {
    // Until it is read, a message may be all values: it takes what it
    // could become, and gives back what it does not once its values are
    // counted. A message read under a smaller share would wait for the
    // rest holding what it has, as would every other, and none would be
    // served.
    const qint64 most = std::min(std::max(counted, static_cast<qint64>(length) + PARSED_VALUE_BYTES * (length + 1LL)),
                                 std::max(limits.message_budget, counted));
    if (!budget_->take(most, limits.budget_wait, gone)) {
      if (gone()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
      // Read past it unkept, so the session stays in step and goes on.
      skip_payload(stream, length);
      refuse(no_room(*budget_));
      return received;
    }
    received.share = BudgetShare(*budget_, most);
  } else if (length > SMALL_MESSAGE_BYTES && uncounted_) {
    // What it becomes read and decoded is within its cost: a message
    // whose values would take more is counted in the budget below too.
    if (turn) {
      uncounted_->add(counted);
    } else if (!uncounted_->take(counted, limits.budget_wait, gone)) {
      if (gone()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
      skip_payload(stream, length);
      refuse(no_room(*uncounted_));
      return received;
    }
    received.uncounted = BudgetShare(*uncounted_, counted);
  }
  const QByteArray payload = _recv_exact(stream, length);
  if (budget_) {
    // Many small values take far more decoded than their bytes: the
    // budget hears what the message becomes before it is decoded.
    const qint64 parsed = static_cast<qint64>(length) + PARSED_VALUE_BYTES * json_values(payload);
    if (received.share.held()) {
      const qint64 need = std::max(counted, parsed);
      if (need > std::max(limits.message_budget, counted)) {
        refuse(kMessageTooLarge);
        return received;
      }
      received.share.shrink_to(need);
    } else if (parsed > UNCOUNTED_MESSAGE_BYTES) {
      if (parsed > limits.message_budget) {
        refuse(kMessageTooLarge);
        return received;
      }
      if (!budget_->take(parsed, limits.budget_wait, gone)) {
        if (gone()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
        refuse(no_room(*budget_));
        return received;
      }
      received.parsed = BudgetShare(*budget_, parsed);
    }
  }
  const MessageValue value = decode(payload);
  if (!value.is_map()) throw ProtocolError(QStringLiteral("رسالة غير صالحة"));
  received.request = value.to_map();
  return received;
}


// One device session, from its accepted hello to its end.
class LanServer::Session {
 public:
  Session(LanServer& server, TlsStream& stream, const QString& address, const MessageMap& device, quint64 mark);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void run();

 private:
  enum class Next { Request, Again, End };
  class ServedTurn;
  // Waits for the next request within the session's limits.
  Next receive(Received& received);
  // Answers one request; false when the session ends.
  bool answer(Received& received);
  // The write turn for a statement that writes; false when the session
  // ends, with `refused` set when the device is to hear it instead.
  bool take_turn(std::optional<MessageMap>& refused);
  // Whether the statement writes, read from its text within the
  // statement's memory; a text that alone takes more is read within a
  // share of the budget, taken into `share` before any turn, and past that
  // share `refused` says so.
  bool writes(const MessageMap& request, BudgetShare& share, std::optional<MessageMap>& refused);
  // The reply to a request: a statement's with result columns (a write
  // with RETURNING too) as its frame, written while its rows are read
  // within the message budget; any other's as a map.
  struct Answer {
    BudgetShare share;  // given back once the frame is gone (it is destroyed last)
    std::optional<QByteArray> frame;
    MessageMap reply;
  };
  Answer run_request(const MessageMap& request, bool writing, bool runs_sql, BudgetShare ahead);
  // Takes the budget's share of a reply growing to `bytes`.
  void make_room(BudgetShare& share, qint64 bytes);
  // What a statement and its reply may take within a share.
  qint64 statement_share() const;
  MessageMap refusal_reply(const QString& type, const QString& text) const;
  // Seconds left of the hold of the write lock, to its limit from the
  // first write.
  double hold_left() const;
  void release_turn(bool keep);
  // Undoes the transaction and frees the lock; the reply that tells why.
  MessageMap end_hold();
  void abandoned() const;
  QString device_name() const { return device_.value(QStringLiteral("device_name")).to_text(); }
  bool peer_gone() const;
  // What a large request or statement took and freed goes back before the
  // device hears the answer, whether it was answered or refused, its
  // message's memory included (it is no longer needed; its share of the
  // budget goes after the answer).
  void hand_back(Received& received, bool ran_sql);
  // Counts in the budget what the session keeps until its next statement.
  void count_kept();
  // The main database's schema version (-1 when it cannot be read), the
  // connection's schema parsed anew if it moved.
  int schema_version();
  // What the statement may take outside the budget: the whole allowance
  // while the sessions' statements together leave room for it.
  qint64 free_bytes();
  // Its room given back, before it waits or once it is answered.
  void give_back_free();

  LanServer& server_;
  TlsStream& stream_;
  const QString& address_;
  const MessageMap& device_;
  const QString device_id_;
  const quint64 revocation_mark_;
  const quint64 number_;  // numbers the session for its turns
  // Outlives the connection: its progress handler points at it.
  StatementWatch watch_;
  ConnectionPtr connection_;
  sqlite3* db_ = nullptr;
  // What SQLite takes for the session's statements (none when the
  // allocator could not be counted).
  std::optional<MemoryMeter> meter_;
  qint64 sent_ = 0;  // the bytes of the request being answered
  qint64 held_ = 0;  // the share of the budget its message holds
  // Whether a statement takes the write lock, by its text (a till sends the
  // same few hundred over and over).
  QHash<QString, bool> writes_by_text_;
  qint64 text_bytes_ = 0;  // of the texts it holds
  qint64 kept_ = 0;        // what count_kept() last counted
  // The parsed schema's bytes, as measured at its version.
  qint64 schema_bytes_ = 0;
  int measured_version_ = -1;
  sqlite3_stmt* schema_version_stmt_ = nullptr;
  std::optional<WriteScope::Statements> scope_statements_;
  bool free_held_ = false;  // room of the whole allowance, from the server's
  qint64 free_ = 0;         // what free_bytes() last gave
  bool write_turn_ = false;
  bool kept_turn_ = false;  // the turn in hand was kept from the last transaction
  // The hold ended while the device was silent: the transaction is undone,
  // and the device's next request hears why before the session ends.
  std::optional<MessageMap> held_over_;
  // An open transaction lasts so long after its last statement, whatever
  // else (pings) the device sends meanwhile. One that holds the write lock
  // lasts so long in all from its first write, whatever it sends. A turn
  // kept for the session's next write goes on the same clock.
  double last_statement_ = steady_seconds();
  double first_write_ = -1, kept_from_ = -1;
};

LanServer::Session::Session(LanServer& server, TlsStream& stream, const QString& address, const MessageMap& device,
                            quint64 mark)
    : server_(server),
      stream_(stream),
      address_(address),
      device_(device),
      device_id_(device.value(QStringLiteral("device_id")).to_text()),
      revocation_mark_(mark),
      number_(++server.sessions_started_) {
  {
    std::lock_guard guard(server_._lock);
    server_.live_sockets_.insert(stream_.fd(), device_id_);
  }
  watch_.fd = stream_.fd();
  watch_.limit = server_.limits.statement;
}

LanServer::Session::~Session() {
  meter_.reset();  // before its connection goes
  sqlite3_finalize(schema_version_stmt_);
  scope_statements_.reset();
  if (connection_) {
    try {
      if (connection_->in_transaction()) connection_->rollback();
    } catch (...) {
    }
    try {
      connection_->close();
    } catch (...) {
    }
  }
  // Only once the transaction is gone may the next writer go.
  if (write_turn_) server_.turns_.end();
  server_.turns_.forget(number_);
  // The connection's pages and statements are gone: their memory too.
  connection_.reset();
  return_freed_memory();
  if (server_.budget_) server_.budget_->keep(-kept_);
  server_._mark_connected(device_, address_, -1);
}

bool LanServer::Session::peer_gone() const {
  pollfd peer{stream_.fd(), POLLRDHUP, 0};
  return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void LanServer::Session::abandoned() const {
  log().warning(QStringLiteral("إلغاء معاملة معلّقة من %1 بعد صمت طويل").arg(device_name()));
}

double LanServer::Session::hold_left() const {
  if (first_write_ < 0) return std::numeric_limits<double>::infinity();
  return first_write_ + server_.limits.tx_total - server_.hold_clock();
}

void LanServer::Session::release_turn(bool keep) {
  if (write_turn_) {
    write_turn_ = false;
    if (keep) {
      kept_from_ = first_write_;
      server_.turns_.end(number_, server_.limits.keep_turn);
    } else {
      server_.turns_.end();
    }
  }
  first_write_ = -1;
}

MessageMap LanServer::Session::end_hold() {
  const double limit = server_.limits.tx_total;
  log().warning(QStringLiteral("إلغاء معاملة من %1 احتفظت بقفل الكتابة أكثر من %2 ثانية").arg(device_name()).arg(limit));
  try {
    if (connection_->in_transaction()) connection_->rollback();
  } catch (const Error&) {
    // the session ends below; its end rolls back again
  }
  release_turn(false);
  return MessageMap{{"ok", false},
                    {"in_tx", false},
                    {"error", error_map(QStringLiteral("OperationalError"), kHeldTooLong.arg(limit))}};
}

void LanServer::Session::run() {
  connection_ = get_local_connection();
  db_ = harden_session_connection(*connection_, &watch_);
  scope_statements_.emplace(db_);
  if (MemoryMeter::installed()) meter_.emplace(db_, MAX_VALUE_BYTES);
  for (;;) {
    Received received;
    const Next next = receive(received);
    if (next == Next::End) return;
    if (next == Next::Again) continue;
    if (!answer(received)) return;
    count_kept();
  }
}

LanServer::Session::Next LanServer::Session::receive(Received& received) {
  const Limits& limits = server_.limits;
  const bool in_tx = connection_->in_transaction();
  double wait = limits.idle;
  if (in_tx) {
    wait = limits.tx_idle - (steady_seconds() - last_statement_);
    if (wait <= 0) {
      abandoned();
      return Next::End;
    }
  }
  if (hold_left() <= 0) {
    held_over_ = end_hold();
    return Next::Again;
  }
  wait = std::min(wait, hold_left());
  // Rounded up to 10 ms: a busy transaction keeps one time-out rather
  // than setting a new one before every statement.
  stream_.set_timeout(std::max(std::ceil(wait * 100) / 100, 0.01));
  stream_.set_spin(in_tx ? NEXT_STATEMENT_SPIN : 0);
  try {
    received = server_.receive_request(stream_, in_tx, write_turn_, [this] { return peer_gone(); });
  } catch (const StreamTimeoutError&) {
    if (in_tx && steady_seconds() - last_statement_ >= limits.tx_idle) {
      abandoned();
      return Next::End;
    }
    // Otherwise the wait ended at the end of the hold.
    if (first_write_ >= 0) {
      held_over_ = end_hold();
      return Next::Again;
    }
    return Next::End;
  }
  if (server_.revoked_since(device_id_, revocation_mark_)) return Next::End;
  return Next::Request;
}

bool LanServer::Session::writes(const MessageMap& request, BudgetShare& share, std::optional<MessageMap>& refused) {
  const MessageValue sql = request.value(QStringLiteral("sql"));
  if (!sql.is_text()) return false;
  const QString text = sql.to_text();
  const auto known = writes_by_text_.constFind(text);
  if (known != writes_by_text_.constEnd()) return *known;
  const auto read = [&](qint64 allowance, bool& short_of_memory) {
    if (!meter_) {
      short_of_memory = false;
      return takes_write_lock(db_, text);
    }
    meter_->start(allowance);
    const bool writing = takes_write_lock(db_, text);
    short_of_memory = meter_->refused();
    meter_->stop();
    return writing;
  };
  bool short_of_memory = false;
  bool writing = read(free_bytes(), short_of_memory);
  if (short_of_memory) {
    // What the reading took goes back before it waits for a share.
    return_freed_memory();
    give_back_free();
    if (!server_.budget_) {
      refused = refusal_reply(QStringLiteral("OperationalError"), kStatementTooLarge);
      return false;
    }
    watch_.begin();
    watch_.limit = server_.limits.statement;
    try {
      make_room(share, std::numeric_limits<qint64>::max());
    } catch (const OperationalError& full) {
      refused = refusal_reply(QStringLiteral("OperationalError"), full.message());
      return false;
    }
    writing = read(free_bytes() + statement_share(), short_of_memory);
    if (short_of_memory) {
      share.release();
      refused = refusal_reply(QStringLiteral("OperationalError"), kStatementTooLarge);
      return false;
    }
  }
  // A long text (a list of values) is read again when it comes again.
  const qint64 bytes = static_cast<qint64>(text.size()) * qint64(sizeof(QChar));
  if (bytes > KEPT_TEXT_BYTES / 8) return writing;
  if (writes_by_text_.size() >= 512 || text_bytes_ + bytes > KEPT_TEXT_BYTES) {
    writes_by_text_.clear();
    text_bytes_ = 0;
  }
  writes_by_text_.insert(text, writing);
  text_bytes_ += bytes;
  return writing;
}

MessageMap LanServer::Session::refusal_reply(const QString& type, const QString& text) const {
  return MessageMap{{"ok", false}, {"in_tx", connection_->in_transaction()}, {"error", error_map(type, text)}};
}

bool LanServer::Session::take_turn(std::optional<MessageMap>& refused) {
  const WriteTurns::Grant grant =
      server_.turns_.take(device_id_, number_, server_.limits.statement, [this] { return peer_gone(); });
  if (grant == WriteTurns::Grant::None) {
    if (peer_gone() || server_.closing_) return false;
    refused = MessageMap{{"ok", false},
                         {"in_tx", connection_->in_transaction()},
                         {"error", error_map(QStringLiteral("OperationalError"), QStringLiteral("database is locked"))}};
    return true;
  }
  write_turn_ = true;
  kept_turn_ = grant == WriteTurns::Grant::Kept;
  if (server_.revoked_since(device_id_, revocation_mark_)) return false;
  if (first_write_ < 0) first_write_ = kept_turn_ ? kept_from_ : server_.hold_clock();
  return true;
}

// A remote call the program's own services answer on this thread (a
// device's document saved whole): their writes take this session's write
// turn as the device's statements would, from the first to its commit,
// kept for the session between their units of work (the activity row
// follows the document), and given back with the answer. The first commit
// (the document's) is not made for a device that is gone: nobody would
// hear that it was stored. What is written after it (the activity row, the
// tax authority's or the cloud's answer) records what already happened,
// and is written whoever still listens.
class LanServer::Session::ServedTurn final : public WriteTurnGate {
 public:
  explicit ServedTurn(Session& session) : session_(session), scope_(*this) {}
  ~ServedTurn() override {
    if (session_.write_turn_) {
      session_.write_turn_ = false;
      session_.first_write_ = -1;
      session_.server_.turns_.end();
    }
    session_.server_.turns_.forget(session_.number_);
  }
  void take() override {
    if (session_.write_turn_) return;
    LanServer& server = session_.server_;
    const WriteTurns::Grant grant = server.turns_.take(session_.device_id_, session_.number_, server.limits.statement,
                                                       [this] { return session_.peer_gone(); });
    if (grant == WriteTurns::Grant::None) throw OperationalError(QStringLiteral("database is locked"));
    session_.write_turn_ = true;
    // The hold is counted as the device's statements' is, from the turn's
    // first write (a kept turn's went on from before).
    if (session_.first_write_ < 0)
      session_.first_write_ = grant == WriteTurns::Grant::Kept ? session_.kept_from_ : server.hold_clock();
    if (server.revoked_since(session_.device_id_, session_.revocation_mark_)) throw OperationalError(kAuthRefusal);
  }
  void before_commit() override {
    if (committed) return;
    if (session_.peer_gone()) throw OperationalError(QStringLiteral("انقطع الاتصال"));
    // Past the hold's end nothing is stored, as for the device's own statements.
    if (session_.hold_left() <= 0) throw OperationalError(kHeldTooLong.arg(session_.server_.limits.tx_total));
  }
  void ended() override {
    if (!session_.write_turn_) return;
    session_.write_turn_ = false;
    session_.kept_from_ = session_.first_write_;
    session_.first_write_ = -1;
    session_.server_.turns_.end(session_.number_, session_.server_.limits.keep_turn);
  }

 private:
  Session& session_;
  ServedRequest scope_;
};

bool LanServer::Session::answer(Received& received) {
  struct Answered {
    Session& session;
    ~Answered() { session.give_back_free(); }
  } answered{*this};
  const Limits& limits = server_.limits;
  const MessageMap& request = received.request;
  const MessageValue op = request.value(QStringLiteral("op"));
  const QString name = op.is_text() ? op.to_text() : QString();
  if (!received.refused && name == QLatin1String("close")) return false;
  if (held_over_) {
    send_message(stream_, *held_over_);
    return false;
  }
  if (received.refused) {
    if (received.length > kWorthReturning) return_freed_memory();
    send_message(stream_, *received.refused);
    return true;
  }
  const bool runs_sql = name == QLatin1String("execute") || name == QLatin1String("executemany");
  const bool finishes = name == QLatin1String("commit") || name == QLatin1String("rollback");
  const bool statement = runs_sql || finishes;
  if (connection_->in_transaction() && !statement && steady_seconds() - last_statement_ >= limits.tx_idle) {
    abandoned();
    return false;
  }
  // Come after the end of the hold (the wait above ends there, give or
  // take): not run, unless it ends the transaction.
  if (write_turn_ && !finishes && hold_left() <= 0) {
    send_message(stream_, end_hold());
    return false;
  }
  const double arrived = steady_seconds();
  sent_ = received.length;
  held_ = received.share.cost() + received.parsed.cost();
  // What no device may run is refused before it takes a turn or a share.
  const MessageValue sql = request.value(QStringLiteral("sql"));
  // A document saved whole inside the device's own open unit of work would
  // wait on that unit's lock and be saved beside its turn.
  const bool whole_document =
      name == QLatin1String("rpc") && request.value(QStringLiteral("name")) == MessageValue("document.save");
  if ((runs_sql && sql.is_text() && refused_for_devices(sql.to_text())) ||
      (whole_document && connection_->in_transaction())) {
    hand_back(received, runs_sql);
    send_message(stream_, refusal_reply(QStringLiteral("DatabaseError"), kNotForDevices));
    return true;
  }
  BudgetShare ahead;
  std::optional<MessageMap> refused_ahead;
  const bool writing = runs_sql && writes(request, ahead, refused_ahead);
  if (refused_ahead) {
    hand_back(received, runs_sql);
    send_message(stream_, *refused_ahead);
    return true;
  }
  // A turn kept for this session is for its next write only.
  if (!writing) server_.turns_.forget(number_);
  if (writing && !write_turn_) {
    std::optional<MessageMap> refused;
    give_back_free();
    if (!take_turn(refused)) return false;
    if (refused) {
      hand_back(received, runs_sql);
      send_message(stream_, *refused);
      return true;
    }
  }
  // A commit or rollback always runs to its end: the cap is for holding
  // the lock, and this is its release. The wait for the turn counts in
  // the statement's own limit, so the device hears an answer within it.
  watch_.begin();
  const double limit = std::max(limits.statement - (steady_seconds() - arrived), 0.0);
  watch_.limit = finishes || !write_turn_ ? limit : std::min(limit, hold_left());
  // Which limit a stop is told: the hold's end or the statement's own.
  const bool stops_at_hold_end = !finishes && write_turn_ && hold_left() < limit;
  std::optional<ServedTurn> served;
  // Only a document saved whole: other calls (the tax authority's, a
  // backup) record what already happened outside, whoever still listens.
  if (whole_document) served.emplace(*this);
  Answer reply = run_request(request, writing, runs_sql, std::move(ahead));
  served.reset();
  if (watch_.reason == StatementWatch::Reason::PeerGone) return false;
  if (watch_.reason == StatementWatch::Reason::TooLong && !reply.frame &&
      reply.reply.value(QStringLiteral("ok")) != MessageValue(true)) {
    if (stops_at_hold_end) {
      send_message(stream_, end_hold());
      return false;
    }
    reply.reply.insert(QStringLiteral("error"),
                       error_map(QStringLiteral("OperationalError"), kStatementTooLong.arg(limits.statement)));
  }
  if (statement) last_statement_ = steady_seconds();
  if (holds_write_lock(db_)) {
    if (first_write_ < 0) first_write_ = server_.hold_clock();
    // Still open past the end of its hold: undone, and the device told.
    if (hold_left() <= 0) {
      send_message(stream_, end_hold());
      return false;
    }
  } else {
    // Committed or undone: answered as it went, whatever the time. A
    // turn that was itself kept is not kept again.
    release_turn(!kept_turn_);
    kept_turn_ = false;
  }
  hand_back(received, runs_sql);
  if (reply.frame) {
    // What SQLite took is given back: while the device reads, the reply
    // holds only its own bytes of the budget.
    reply.share.shrink_to(reply.frame->size());
    stream_.send_all(*reply.frame);
  } else
    send_message(stream_, reply.reply);
  reply.frame.reset();
  reply.reply = MessageMap();
  reply.share.release();
  // A large message's memory goes, its values kept by the statements
  // that used them included, before its share of the budget does.
  if (received.share.held() || received.parsed.held() || received.uncounted.held()) {
    dynamic_cast<SqliteConnection&>(*connection_).release_statements();
    received.request = MessageMap();
    received.parsed.release();
    received.share.release();
    received.uncounted.release();
  }
  return true;
}

void LanServer::Session::hand_back(Received& received, bool ran_sql) {
  if (sent_ > kWorthReturning || (ran_sql && meter_ && meter_->peak() > kWorthReturning)) {
    received.request = MessageMap();
    return_freed_memory();
  }
}

void LanServer::Session::count_kept() {
  if (!server_.budget_) return;
  // The connection's page cache and its parsed schema, in bytes.
  int cache_bytes = 0, schema_bytes = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cache_bytes, &highest, 0);
  // Measuring the schema walks every table, index and trigger of it (far
  // longer than a till's statement): it is measured again only once the
  // schema's version moved, which its pragma reads in a moment.
  const int version = schema_version();
  if (version < 0 || version != measured_version_) {
    sqlite3_db_status(db_, SQLITE_DBSTATUS_SCHEMA_USED, &schema_bytes, &highest, 0);
    schema_bytes_ = schema_bytes;
    measured_version_ = version;
  }
  const qint64 kept = qint64(cache_bytes) + schema_bytes_ +
                      dynamic_cast<SqliteConnection&>(*connection_).kept_statement_bytes() + text_bytes_;
  if (kept == kept_) return;
  server_.budget_->keep(kept - kept_);
  kept_ = kept;
}

int LanServer::Session::schema_version() {
  if (!schema_version_stmt_ &&
      sqlite3_prepare_v3(db_, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &schema_version_stmt_,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(schema_version_stmt_);
    schema_version_stmt_ = nullptr;
    return -1;
  }
  const int version =
      sqlite3_step(schema_version_stmt_) == SQLITE_ROW ? sqlite3_column_int(schema_version_stmt_, 0) : -1;
  sqlite3_reset(schema_version_stmt_);
  return version;
}

LanServer::Session::Answer LanServer::Session::run_request(const MessageMap& request, bool writing, bool runs_sql,
                                                          BudgetShare ahead) {
  Answer answer;
  answer.share = std::move(ahead);
  const MessageValue sql = request.value(QStringLiteral("sql"));
  MemoryMeter* meter = runs_sql && meter_ ? &*meter_ : nullptr;
  const bool had_tx = connection_->in_transaction();
  int code = 0;
  for (;;) {
    bool stopped = false;
    {
      std::optional<WriteScope> scope;
      if (writing) scope.emplace(*scope_statements_, sql.to_text());
      const auto run = [&] {
        if (request.value(QStringLiteral("op")) == MessageValue(QStringLiteral("execute")) && sql.is_text()) {
          try {
            // A reply is written within its statement's share.
            answer.frame = read_rows_frame(*connection_, sql.to_text(), request.value(QStringLiteral("params")),
                                           std::min(server_.limits.max_result_bytes, statement_share()),
                                           [&](qint64 bytes) {
                                             if (meter) meter->hold(bytes);
                                             make_room(answer.share, bytes);
                                           });
            if (answer.frame) return;
          } catch (const std::exception&) {
            answer.reply = failure_reply(*connection_);
            return;
          }
        }
        answer.reply = server_._dispatch(*connection_, request);
      };
      if (meter) meter->start(answer.share.held() ? free_bytes() + statement_share() : free_bytes());
      forget_failure_code();
      run();
      const bool ok = answer.frame || answer.reply.value(QStringLiteral("ok")) == MessageValue(true);
      code = ok ? 0 : last_failure_code();
      // Stopped for its memory: an allocation refused, or a value refused
      // for a length the allowance had lowered.
      stopped = !ok && meter && (meter->refused() || (code == SQLITE_TOOBIG && meter->cut()));
      if (stopped) code = SQLITE_NOMEM;
      if (meter) meter->stop();
      if (scope && ok) scope->keep();
    }
    if (!stopped) break;
    // Undone above (to the write's savepoint, or whole where SQLite ended
    // the transaction): it runs again within a share of its own, or is
    // refused when it had one.
    const bool had_share = answer.share.held();
    // Its statement goes, and what it took is handed back, before its
    // share does or it waits for one.
    dynamic_cast<SqliteConnection&>(*connection_).release_statements();
    return_freed_memory();
    give_back_free();
    answer = Answer();
    if (had_share || !server_.budget_ || (had_tx && !connection_->in_transaction())) break;
    try {
      make_room(answer.share, std::numeric_limits<qint64>::max());
    } catch (const OperationalError& full) {
      answer.reply = refusal_reply(QStringLiteral("OperationalError"), full.message());
      code = 0;
      break;
    }
  }
  // SQLite's own words never reach the device: what the authorizer, SQLite's
  // guard of its own tables or the one-statement rule refused, a value past
  // the limit of one, or a statement short of memory, read as the keyed
  // sentences, the last saying whether the transaction went with it.
  const bool failed = !answer.frame && answer.reply.value(QStringLiteral("ok")) != MessageValue(true);
  if (failed && ((code & 0xff) == SQLITE_AUTH || watch_.refused || refused_in_engine_words(answer.reply))) {
    answer.reply = refusal_reply(QStringLiteral("DatabaseError"), kNotForDevices);
  } else if (!answer.frame && code == SQLITE_TOOBIG) {
    answer.reply = refusal_reply(QStringLiteral("DataError"), kValueTooLarge);
  } else if (!answer.frame && code == SQLITE_NOMEM) {
    answer.reply = refusal_reply(QStringLiteral("OperationalError"), had_tx && !connection_->in_transaction()
                                                                          ? kStatementTooLargeUndone
                                                                          : kStatementTooLarge);
  }
  if (!answer.frame && !answer.reply.value(QStringLiteral("ok")).to_variant().toBool()) answer.share.release();
  // A refused write was undone above: the device hears where that left it.
  if (!answer.frame && answer.reply.contains(QStringLiteral("in_tx")))
    answer.reply.insert(QStringLiteral("in_tx"), connection_->in_transaction());
  return answer;
}

qint64 LanServer::Session::statement_share() const {
  return server_.limits.message_budget / STATEMENT_SHARE_PARTS;
}

// A large reply, or a statement for which SQLite takes more than an
// ordinary one, takes its share for SQLite and the reply at once, so that
// statements that grow side by side never wait on each other's shares; a
// small one (every statement and answer of a sale) takes none.
void LanServer::Session::make_room(BudgetShare& share, qint64 bytes) {
  if (share.held() || bytes <= UNCOUNTED_MESSAGE_BYTES || !server_.budget_) return;
  const Limits& limits = server_.limits;
  const qint64 cost = statement_share();
  const double left = watch_.limit - (steady_seconds() - watch_.started);
  if (!server_.budget_->take(cost, std::clamp(left, 0.0, limits.budget_wait),
                             [this] { return server_.closing_ || peer_gone(); }, MessageBudget::Kind::Statement,
                             held_))
    throw OperationalError(no_room(*server_.budget_, held_));
  share = BudgetShare(*server_.budget_, cost, MessageBudget::Kind::Statement);
  if (meter_) meter_->raise(free_ + cost);
}

qint64 LanServer::Session::free_bytes() {
  // Beyond it, the copies of the values the request brought: they count in
  // the message's own cost.
  if (!free_held_) free_held_ = server_.free_statements_.take(STATEMENT_FREE_BYTES - STATEMENT_BASE_BYTES);
  free_ = (free_held_ ? STATEMENT_FREE_BYTES : STATEMENT_BASE_BYTES) + sent_;
  return free_;
}

void LanServer::Session::give_back_free() {
  if (!free_held_) return;
  server_.free_statements_.give_back(STATEMENT_FREE_BYTES - STATEMENT_BASE_BYTES);
  free_held_ = false;
}

void LanServer::run_session(TlsStream& stream, const QString& address, const MessageMap& device,
                            quint64 revocation_mark) {
  Session session(*this, stream, address, device, revocation_mark);
  session.run();
}

std::optional<QString> LanServer::reserve_session(const MessageMap& device, const QString& address) {
  const QString device_id = device.value(QStringLiteral("device_id")).to_text();
  {
    std::lock_guard guard(_lock);
    auto it = _connected.find(device_id);
    if (it != _connected.end() && it->sessions >= limits.max_sessions_per_device) return kTooManySessions;
    int open = 0;
    for (const ConnectedDevice& connected : std::as_const(_connected)) open += connected.sessions;
    if (open >= limits.max_sessions) return kTooManySessionsInAll;
    if (it == _connected.end()) {
      it = _connected.insert(device_id, ConnectedDevice{device_id, device.value(QStringLiteral("device_name")).to_text(),
                                                         address, now(), 0});
    }
    ++it->sessions;
    known_addresses_.insert(address);
  }
  on_change();
  return std::nullopt;
}

bool LanServer::revoked_since(const QString& device_id, quint64 mark) {
  std::lock_guard guard(_lock);
  return revocations_.value(device_id) != mark;
}


void LanServer::_mark_connected(const MessageMap& device, const QString& address, int delta) {
  const QString device_id = device.value(QStringLiteral("device_id")).to_text();
  {
    std::lock_guard guard(_lock);
    auto it = _connected.find(device_id);
    if (it == _connected.end() && delta > 0) {
      it = _connected.insert(device_id, ConnectedDevice{device_id, device.value(QStringLiteral("device_name")).to_text(),
                                                         address, now(), 0});
    }
    if (it != _connected.end()) {
      it->sessions += delta;
      if (it->sessions <= 0) _connected.erase(it);
    }
  }
  on_change();
}

int LanServer::connected_count() {
  std::lock_guard guard(_lock);
  return static_cast<int>(_connected.size());
}

int LanServer::pending_count() {
  std::lock_guard guard(_lock);
  return pending_;
}

}  // namespace tarnu::network
