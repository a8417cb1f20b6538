/*
 * Enrols devices with a short-lived six-digit code, recognises them afterwards by token, and lets
 * programs on the main device steer this over a loopback admin channel. A code is traded once for
 * a token in _try_pair; the registry table lan_devices keeps the token's hash, which _authenticate
 * compares at sign-on. Registry changes wait for a turn from turns_, while the pairing state, the
 * unsaved sign-on times and the session maps are guarded by _lock, which is let go before database
 * work starts. ServiceController goes through admin_call, whose request reaches _admin and from
 * there the same LanServer methods.
 */
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/tls_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/server_internal.h"
#include "accounting_pos/platform/private_file.h"

namespace tarnu::network {

using detail::log;
using detail::random_hex;
using detail::refusal;

namespace {

// One text serves a wrong code, an expired one and a closed window, so the peer can't tell which
// of them it met.
const QString kWrongCode = QStringLiteral("رمز الاقتران غير صحيح أو منتهي");
const QString kMissingDeviceId = QStringLiteral("معرّف الجهاز مفقود");
const QString kAlreadyPaired =
    QStringLiteral("هذا الجهاز مقترن من قبل؛ ألغِ اقترانه من الجهاز الرئيسي أولاً ثم أعد الاقتران");
const QString kNotAllowed = QStringLiteral("غير مصرح");
const QString kUnknownCommand = QStringLiteral("أمر غير معروف");

// What a peer sent against a secret of ours: text outside ASCII (digits of
// another script, say) is simply not the secret.
bool same_secret(const QString& received, const QString& secret) {
  try {
    return constant_time_equal(received, secret);
  } catch (const std::invalid_argument&) {
    // Turned into an ordinary mismatch, so that in _try_pair such input still counts as a failed
    // attempt instead of leaving the method before the counter.
    return false;
  }
}
}  // namespace

// The secret that _admin checks and admin_call sends: both ends read the same file, so being able
// to read it is what proves the right to give orders. A file that is missing, empty or all
// whitespace is filled with 32 random bytes, written as 64 hexadecimal characters. Throws when the
// file can't be opened.
QString admin_secret() {
  const QString path = QDir(lan_dir()).filePath(QStringLiteral("admin.key"));
  QFile file(path);
  QByteArray content;
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) throw NetworkFileError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    content = file.readAll();
    file.close();
  }
  if (content.trimmed().isEmpty()) {
    write_private_file(path, random_hex(32).toLatin1());
    // Read back from disk, so the caller gets exactly what the other end will read. The close()
    // above matters here, because an open QFile can't be opened again.
    if (!file.open(QIODevice::ReadOnly)) throw NetworkFileError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    content = file.readAll();
  }
  // Bytes above 0x7f would pass fromLatin1 unnoticed and later look like a plain wrong secret in
  // same_secret; stopping here names the file as the cause.
  for (const char c : content) {
    if (static_cast<unsigned char>(c) > 0x7f) throw std::runtime_error("admin.key does not hold ASCII text");
  }
  return QString::fromLatin1(content).trimmed();
}


// ---- pairing and the registry ----
QString LanServer::start_pairing() {
  // A new code replaces one that is still open and clears the failure count. The round moves on
  // too, so a pairing still under way can't put its older code back.
  std::lock_guard guard(_lock);
  // Uniform over 0..999999: draws above the largest multiple are redrawn.
  constexpr quint32 kLimit = 4294000000u;  // 4294 * 1000000
  quint32 draw = 0;
  // 32 bits give 4294967296 values, 967296 more than the limit. Without the redraw the codes
  // 000000 to 967295 would come up slightly more often than the rest.
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1)
      throw std::runtime_error("the random source failed");
  } while (draw >= kLimit);
  // Padded with zeros to six digits: a draw of 4293000042 leaves 42 and becomes "000042". The code
  // is therefore text and must be compared as text.
  const QString code = QStringLiteral("%1").arg(draw % 1000000u, 6, 10, QLatin1Char('0'));
  _pairing_code = code;
  _pairing_expires = now() + PAIRING_TTL_SECONDS;
  _pairing_failures = 0;
  ++pairing_round_;
  return code;
}

void LanServer::stop_pairing() {
  std::lock_guard guard(_lock);
  // The round advances even when no code is open: _try_pair takes the code away while it writes to
  // the registry, and a stop arriving at that moment shows in the round alone.
  _pairing_code.reset();
  ++pairing_round_;
}

std::optional<QString> LanServer::pairing_code() {
  std::lock_guard guard(_lock);
  // No timer ends a window. An expired code is dropped when it is asked for here, and the other
  // readers check the time themselves.
  if (_pairing_code && now() < _pairing_expires) return _pairing_code;
  _pairing_code.reset();
  return std::nullopt;
}

int LanServer::pairing_seconds_left() {
  std::lock_guard guard(_lock);
  if (!_pairing_code) return 0;
  const double left = _pairing_expires - now();
  // Rounded down, so during the last second this says 0 while the code is still accepted.
  return left <= 0 ? 0 : static_cast<int>(left);
}

MessageMap LanServer::_try_pair(const MessageMap& message, const QString& address) {
  const QString received = member_text(message, QStringLiteral("code"));
  quint64 round = 0;
  {
    // The check and the removal of the code happen under one lock, so two devices sending the same
    // code at once can't both pair.
    std::lock_guard guard(_lock);
    bool valid = false;
    if (_pairing_code && now() < _pairing_expires) valid = same_secret(received, *_pairing_code);
    if (!valid) {
      // Failures from all addresses add up until start_pairing resets them. Reaching the limit
      // closes the window, and the new round keeps a pairing in progress from reopening it.
      if (++_pairing_failures >= MAX_PAIRING_FAILURES) {
        _pairing_code.reset();
        ++pairing_round_;
      }
      return refusal(QStringLiteral("PairingError"), kWrongCode);
    }
    _pairing_code.reset();
    // Remembered to tell later whether the window was stopped, locked or started again while the
    // registry was being written.
    round = pairing_round_;
  }
  const QString device_id = member_text(message, QStringLiteral("device_id")).left(64);
  QString device_name = member_text(message, QStringLiteral("device_name")).left(100);
  if (device_name.isEmpty()) device_name = QStringLiteral("جهاز");
  if (device_id.isEmpty()) return refusal(QStringLiteral("PairingError"), kMissingDeviceId);

  const QString token = random_hex(32);
  // A registered device is replaced only once it was unlinked: a code seen
  // over someone's shoulder must not take over a working till's identity.
  bool registered = false;
  write_registry([&](Connection& c) {
    // One statement both checks and writes, so no other writer can slip in between. A new
    // device_id inserts a row and a revoked one is updated, each giving a rowcount of 1; an id
    // that is still active fails the WHERE, changes nothing and gives 0, which sets registered.
    registered =
        c.execute(QStringLiteral("INSERT INTO lan_devices (device_id, device_name, token_hash, last_ip, revoked) "
                                 "VALUES (?, ?, ?, ?, 0) ON CONFLICT(device_id) DO UPDATE SET "
                                 "device_name = excluded.device_name, token_hash = excluded.token_hash, "
                                 "last_ip = excluded.last_ip, revoked = 0, paired_at = CURRENT_TIMESTAMP "
                                 "WHERE lan_devices.revoked != 0"),
                  QVariantList{device_id, device_name, _token_hash(token), address})
            .rowcount() == 0;
  });
  if (registered) {
    // Nothing was paired: the code stays open for the device it was meant
    // for, unless the window was closed or opened anew meanwhile.
    std::lock_guard guard(_lock);
    // The received text matched the code, so it can be put back as it is. _pairing_expires is
    // untouched, so the window gets no extra time.
    if (!_pairing_code && pairing_round_ == round) _pairing_code = received;
    return refusal(QStringLiteral("PairingError"), kAlreadyPaired);
  }
  {
    std::lock_guard guard(_lock);
    known_addresses_.insert(address);
  }
  log().info(QStringLiteral("تم اقتران جهاز جديد: %1 من %2").arg(device_name, address));
  on_change();
  // The device must keep this token: the registry holds just its hash, so the same token can't be
  // handed out again.
  return MessageMap{{"ok", true}, {"token", token}, {"server", _info()}};
}

// Gives the device's record, or nothing when the id is unknown, the device is revoked or the token
// is wrong; the caller isn't told which.
std::optional<MessageMap> LanServer::_authenticate(const MessageMap& message, const QString& address) {
  const QString token = member_text(message, QStringLiteral("token"));
  const QString device_id = member_text(message, QStringLiteral("device_id"));
  if (token.isEmpty() || device_id.isEmpty()) return std::nullopt;
  const std::optional<MessageMap> record = local_session([&](Connection& c) -> std::optional<MessageMap> {
    const auto row = c.execute(QStringLiteral("SELECT device_id, device_name, token_hash, revoked FROM lan_devices "
                                              "WHERE device_id = ?"),
                               QVariantList{device_id})
                         .fetchone_map();
    if (!row || (*row)[QStringLiteral("revoked")].toLongLong() != 0) return std::nullopt;
    // The stored value is a hash, so the received token is hashed before the two are compared.
    if (!constant_time_equal(_token_hash(token), (*row)[QStringLiteral("token_hash")].toString())) return std::nullopt;
    return MessageMap{{"device_id", (*row)[QStringLiteral("device_id")].toString()},
                      {"device_name", (*row)[QStringLiteral("device_name")].toString()},
                      {"token_hash", (*row)[QStringLiteral("token_hash")].toString()},
                      {"revoked", (*row)[QStringLiteral("revoked")].toLongLong()}};
  });
  // Noted after the token has matched, so a failed attempt doesn't change when or where the device
  // was last seen.
  if (record) note_last_seen(device_id, address);
  return record;
}

// A sign-on never waits for the write lock: when another holds it, the
// time is kept here and written once the lock is free.
void LanServer::note_last_seen(const QString& device_id, const QString& address) {
  // UTC in the shape of SQLite's CURRENT_TIMESTAMP, which fills paired_at, so both columns read
  // alike and sort as text.
  const QString seen = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (turns_.try_take(QString())) {
    bool saved = false;
    try {
      ConnectionPtr c = get_local_connection();
      // The turn orders writers inside this server, but another process can still hold the file.
      // With no busy timeout SQLite then fails at once instead of making the sign-on wait.
      c->execute(QStringLiteral("PRAGMA busy_timeout = 0"));
      c->execute(QStringLiteral("UPDATE lan_devices SET last_seen_at = ?, last_ip = ? WHERE device_id = ?"),
                 QVariantList{seen, address, device_id});
      c->commit();
      c->close();
      saved = true;
    } catch (const Error&) {
      // the main device's own program holds the file: written later
    }
    turns_.end();
    if (saved) return;
  }
  bool start_writer = false;
  {
    std::lock_guard guard(_lock);
    // A later sign-on replaces the device's waiting entry, so one entry per device is kept, with
    // the address first and the time second.
    unsaved_seen_.insert(device_id, qMakePair(address, seen));
    // Read and set under one lock, so two sign-ons at the same moment start one writer between
    // them.
    start_writer = !seen_writer_;
    seen_writer_ = true;
  }
  if (start_writer) spawn([this] { flush_last_seen(); });
}

// Works in rounds: copy the waiting entries, write them without holding _lock, then remove what
// was saved. A failed round leaves the entries in place for the next one.
void LanServer::flush_last_seen() {
  for (;;) {
    QHash<QString, QPair<QString, QString>> unsaved;
    {
      std::lock_guard guard(_lock);
      if (unsaved_seen_.isEmpty() || closing_) {
        // Cleared under the same lock as the check for emptiness. An entry added afterwards finds
        // no writer and starts one, so it isn't left behind. When closing_ is set, entries still
        // waiting stay unwritten.
        seen_writer_ = false;
        return;
      }
      unsaved = unsaved_seen_;
    }
    bool saved = false;
    try {
      write_registry([&](Connection& c) {
        for (auto it = unsaved.constBegin(); it != unsaved.constEnd(); ++it) {
          c.execute(QStringLiteral("UPDATE lan_devices SET last_seen_at = ?, last_ip = ? WHERE device_id = ?"),
                    QVariantList{it.value().second, it.value().first, it.key()});
        }
      });
      saved = true;
    } catch (const Error& error) {
      log().debug(QStringLiteral("تأجيل حفظ آخر ظهور للأجهزة: %1").arg(error.message()));
      // About a second between attempts, slept in tenths so that closing the server isn't held up
      // for the whole pause.
      for (int i = 0; i < 10 && !closing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard guard(_lock);
    if (saved) {
      for (auto it = unsaved.constBegin(); it != unsaved.constEnd(); ++it) {
        // Removed only if unchanged. If 10:00:00 was written while a sign-on at 10:00:05 replaced
        // the entry, the newer one stays for the next round.
        if (unsaved_seen_.value(it.key()) == it.value()) unsaved_seen_.remove(it.key());
      }
    }
  }
}

// The way registry changes reach the database: it waits for a write turn within limits.statement,
// then runs the work in a local session. Without a turn it throws and the work never runs. Because
// it may wait, callers let go of _lock first.
void LanServer::write_registry(const std::function<void(Connection&)>& work) {
  if (turns_.take(QString(), 0, limits.statement) == WriteTurns::Grant::None)
    throw OperationalError(QStringLiteral("database is locked"));
  // Gives the turn back even when the work throws; otherwise later writers would wait for a turn
  // that never ends.
  struct Turn {
    WriteTurns& turns;
    ~Turn() { turns.end(); }
  } turn{turns_};
  local_session(work);
}

MessageList LanServer::list_devices() {
  QList<MessageMap> entries = local_session([](Connection& c) {
    QList<MessageMap> out;
    for (const Row& row : c.execute(QStringLiteral("SELECT device_id, device_name, paired_at, last_seen_at, last_ip, "
                                                   "revoked FROM lan_devices ORDER BY paired_at"))
                              .fetchall()) {
      MessageMap entry;
      const QStringList names = row.keys();
      for (int i = 0; i < names.size(); ++i) entry.insert(names[i], MessageValue::from_variant(row[i]));
      out << entry;
    }
    return out;
  });
  MessageList result;
  // Taken after the query, so sign-ons aren't held up while the database is read.
  std::lock_guard guard(_lock);
  for (MessageMap& entry : entries) {
    const QString device_id = entry.value(QStringLiteral("device_id")).to_text();
    // A waiting entry is newer than the row just read, so its time and address replace the stored
    // ones in the list.
    if (const auto seen = unsaved_seen_.constFind(device_id); seen != unsaved_seen_.constEnd()) {
      entry.insert(QStringLiteral("last_seen_at"), seen->second);
      entry.insert(QStringLiteral("last_ip"), seen->first);
    }
    entry.insert(QStringLiteral("online"), _connected.contains(device_id));
    result << MessageValue(entry);
  }
  return result;
}

void LanServer::revoke_device(const QString& device_id) {
  // Open sessions see a new mark before their next request, and are woken
  // now: one of them may hold the write transaction this update waits for.
  // A hello checked before the update is caught by the second mark.
  const auto end_sessions = [&] {
    std::lock_guard guard(_lock);
    ++revocations_[device_id];
    for (auto it = live_sockets_.constBegin(); it != live_sockets_.constEnd(); ++it) {
      // shutdown() wakes a blocked read but leaves the descriptor open for its owner. Closing it
      // here could let the number be reused while the session still works with it. An empty
      // device_id matches no socket.
      if (!device_id.isEmpty() && it.value() == device_id) ::shutdown(it.key(), SHUT_RDWR);
    }
  };
  end_sessions();
  write_registry([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE lan_devices SET revoked = 1 WHERE device_id = ?"), QVariantList{device_id});
  });
  end_sessions();
  load_known_addresses();
  on_change();
}

// ---- admin channel ----
MessageMap LanServer::_admin(const MessageMap& message, const QString& address) {
  if (address != QLatin1String("127.0.0.1") && address != QLatin1String("::1"))
    return refusal(QStringLiteral("AuthError"), kNotAllowed);
  // The key file is read for each request, so a replaced key counts without a restart. A wrong
  // address and a wrong secret get the same refusal.
  if (!same_secret(member_text(message, QStringLiteral("secret")), admin_secret()))
    return refusal(QStringLiteral("AuthError"), kNotAllowed);
  const MessageValue action_value = message.value(QStringLiteral("action"));
  const QString action = action_value.is_text() ? action_value.to_text() : QString();
  const auto answer = [](const MessageValue& result) { return MessageMap{{"ok", true}, {"result", result}}; };
  if (action == QLatin1String("status")) {
    MessageMap status = _info();
    status.insert(QStringLiteral("connected"), connected_count());
    const auto code = pairing_code();
    // Without an open window the code is null and the seconds are 0, so the reader finds both keys
    // either way.
    status.insert(QStringLiteral("pairing_code"), code ? MessageValue(*code) : MessageValue());
    status.insert(QStringLiteral("pairing_seconds_left"), pairing_seconds_left());
    return answer(status);
  }
  if (action == QLatin1String("start_pairing"))
    return answer(MessageMap{{"code", start_pairing()}, {"seconds", PAIRING_TTL_SECONDS}});
  if (action == QLatin1String("stop_pairing")) {
    stop_pairing();
    return answer(MessageValue());
  }
  if (action == QLatin1String("list_devices")) return answer(list_devices());
  if (action == QLatin1String("revoke")) {
    revoke_device(member_text(message, QStringLiteral("device_id")));
    return answer(MessageValue());
  }
  if (action == QLatin1String("shutdown")) {
    // Runs apart from this request, because on_shutdown called directly would start before the
    // answer is returned.
    spawn([this] {
      // Let the answer leave first.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        on_shutdown();
      } catch (const std::exception& error) {
        // The requester has already been told ok, so a failure can just be logged.
        log().exception(QStringLiteral("خطأ غير متوقع في جلسة %1").arg(QStringLiteral("shutdown")), error);
      }
    });
    return answer(MessageValue());
  }
  return refusal(QStringLiteral("ValueError"), kUnknownCommand);
}

// ---- admin client ----
MessageValue admin_call(const QString& action, int port, const MessageMap& members) {
  // One connection for one command: connect to loopback, set up TLS, check the server, send, read
  // one answer. Returns the answer's result, or throws when any of these steps fails or the server
  // refuses.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw StreamError(os_error("socket"));
  struct Closer {
    int fd;
    SSL* ssl = nullptr;
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it and both have
    // to be released here, on success as on a throw.
    ~Closer() {
      if (ssl) SSL_free(ssl);
      ::close(fd);
    }
  } closer{fd};
  // Set before connecting, so it is in force for the handshake as well as for the answer.
  set_socket_timeout(fd, 5.0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw StreamError(os_error("connect"));
  const TlsContext context = client_context();
  closer.ssl = SSL_new(context.get());
  if (!closer.ssl) throw TlsError(tls_error_text());
  SSL_set_fd(closer.ssl, fd);
  // OpenSSL's error queue belongs to the thread and may hold older entries, which would be
  // reported as the cause of this failure.
  ERR_clear_error();
  if (SSL_connect(closer.ssl) != 1) throw TlsError(tls_error_text());
  // Must come before the request is sent, since that carries the admin secret and another program
  // could be listening on this port.
  verify_fingerprint(closer.ssl, server_fingerprint());

  MessageMap request{{"op", "admin"}, {"secret", admin_secret()}, {"action", action}};
  for (const auto& [key, value] : members.entries()) request.insert(key, value);
  TlsStream stream(fd, closer.ssl);
  // Left set, it would be freed twice. The stream is declared after the closer and so destroyed
  // first, which keeps the descriptor open until the stream is done with it.
  closer.ssl = nullptr;  // the stream frees it
  send_message(stream, request);
  const MessageMap answer = recv_message(stream);
  if (answer.value(QStringLiteral("ok")) != MessageValue(true)) {
    // A refusal carries its text in error.message, which becomes the exception's text; a general
    // one is used when it is empty.
    QString text = answer.value(QStringLiteral("error")).to_map().value(QStringLiteral("message")).to_text();
    if (text.isEmpty()) text = QStringLiteral("فشل الأمر");
    throw std::runtime_error(text.toStdString());
  }
  return answer.value(QStringLiteral("result"));
}

// No connection is kept between these calls: each one goes through admin_call anew and throws when
// no server answers on port.
QString ServiceController::start_pairing() {
  return admin_call(QStringLiteral("start_pairing"), port).to_map().value(QStringLiteral("code")).to_text();
}
void ServiceController::stop_pairing() { admin_call(QStringLiteral("stop_pairing"), port); }
int ServiceController::pairing_seconds_left() {
  // Taken from the full status answer, as _admin has no separate action for it.
  return static_cast<int>(status().value(QStringLiteral("pairing_seconds_left")).to_int());
}
MessageList ServiceController::list_devices() { return admin_call(QStringLiteral("list_devices"), port).to_list(); }
void ServiceController::revoke_device(const QString& device_id) {
  admin_call(QStringLiteral("revoke"), port, MessageMap{{"device_id", device_id}});
}
MessageMap ServiceController::status() { return admin_call(QStringLiteral("status"), port).to_map(); }
void ServiceController::shutdown() { admin_call(QStringLiteral("shutdown"), port); }

}  // namespace tarnu::network
