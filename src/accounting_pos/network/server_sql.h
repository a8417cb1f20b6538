#pragma once

// The gate every statement of a device session passes on the main device:
// what a statement may do (the authorizer), how long it may run and
// whether its device is still there (the statement watch), and whether it
// takes the write lock.

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <functional>
#include <optional>

#include "accounting_pos/network/server.h"

namespace tarnu {
class Connection;
}

namespace tarnu::network {

// The running statement of a session: stopped when it runs past its limit
// or when its device is gone (the peer hung up, or the server shut the
// socket for a revocation or the end of the service).
struct StatementWatch {
  enum class Reason { None, TooLong, PeerGone };
  int fd = -1;
  double limit = STATEMENT_SECONDS;
  double started = 0;
  double looked = 0;
  Reason reason = Reason::None;
  // The authorizer refused something of the statement: the device is told
  // so in the program's words, whatever SQLite said.
  bool refused = false;
  void begin();
};

// The session connection with the authorizer, the size limit of values and
// the watch installed; its native handle.
sqlite3* harden_session_connection(Connection& connection, StatementWatch* watch);

// Whether the statement takes the write lock: it changes the file, or it
// begins a transaction that takes the lock at once (BEGIN IMMEDIATE, which
// is how the program's writes start, or EXCLUSIVE). A text that does not
// prepare is left for the run to report.
bool takes_write_lock(sqlite3* db, const QString& sql);
// Whether a device's statement is one no device may run whatever it names:
// VACUUM in any form (it rewrites the whole file), and EXPLAIN, whose
// listing holds addresses of this process. EXPLAIN QUERY PLAN is not one.
bool refused_for_devices(const QString& sql);
// Whether an error reply is a refusal worded by SQLite or the connection
// rather than the program: a write to a table SQLite guards itself (the
// schema table, an index's shadow tables, a read-only virtual table), which
// it refuses before the authorizer hears of it, or a second statement after
// the first.
bool refused_in_engine_words(const MessageMap& reply);
bool holds_write_lock(sqlite3* db);

// A write's own savepoint: refused or stopped, the write leaves the
// transaction as it was before it, and opens none; run whole, it stays in
// the transaction (opened for it when there was none, as a write does).
// Nothing for a text that begins a transaction itself.
class WriteScope {
 public:
  // What every write of a connection runs around it, prepared once: each
  // made anew would take longer than a till's write itself.
  class Statements {
   public:
    explicit Statements(sqlite3* db);
    ~Statements();  // before the connection closes
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;
    sqlite3* db() const { return db_; }

   private:
    friend class WriteScope;
    // Runs `kept` (as `text` when it could not be prepared).
    bool run(sqlite3_stmt* kept, const char* text);
    sqlite3* db_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* savepoint_ = nullptr;
    sqlite3_stmt* release_ = nullptr;
  };

  WriteScope(Statements& statements, const QString& sql);
  ~WriteScope();
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  void keep();

 private:
  Statements& statements_;
  sqlite3* db_;
  bool active_ = false;
  bool opened_ = false;  // the transaction was opened for this write
};

// The whole reply frame (header included) of a statement with result
// columns, a write with RETURNING among them, written as its rows are read:
// `grow` hears the reply's size before each row joins it and refuses by
// throwing; a reply past `max_bytes` is refused with a DataError. None when
// the statement has no result columns or its parameters do not bind; the
// ordinary run then takes it.
std::optional<QByteArray> read_rows_frame(Connection& connection, const QString& sql, const MessageValue& params,
                                          qint64 max_bytes, const std::function<void(qint64)>& grow);

// Called inside a catch block: the error reply for the error in flight, by
// the kinds the wire names (a database error's own, "ValueError" for a
// refusal, "RuntimeError" for any other).
MessageMap failure_reply(Connection& connection);
// SQLite's result code of the last error reply made on this thread (0 when
// SQLite did not raise it), and its reset.
int last_failure_code();
void forget_failure_code();

}  // namespace tarnu::network
