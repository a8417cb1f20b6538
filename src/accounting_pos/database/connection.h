#pragma once

// The one door to the database. Code above this layer uses only Connection,
// Cursor and Row, so it runs unchanged on a local SQLite file and on a client
// device's remote connection to the main device.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "accounting_pos/core/errors.h"

namespace tarnu {

using Record = QVariantMap;
using Records = QList<Record>;

// ---- error family (kind names travel between devices) ----
class Error : public TarnuException {
 public:
  using TarnuException::TarnuException;
  virtual QString kind() const { return QStringLiteral("Error"); }
  // SQLite's primary result code where SQLite raised it, else 0: what
  // failed, whatever words the message has.
  int result_code() const { return result_code_; }
  void set_result_code(int code) { result_code_ = code; }

 private:
  int result_code_ = 0;
};
#define TARNU_DB_ERROR(Name, Base)                                   \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    QString kind() const override { return QStringLiteral(#Name); } \
  };
TARNU_DB_ERROR(InterfaceError, Error)
TARNU_DB_ERROR(DatabaseError, Error)
TARNU_DB_ERROR(IntegrityError, DatabaseError)
TARNU_DB_ERROR(OperationalError, DatabaseError)
TARNU_DB_ERROR(ProgrammingError, DatabaseError)
TARNU_DB_ERROR(NotSupportedError, DatabaseError)
TARNU_DB_ERROR(DataError, DatabaseError)
TARNU_DB_ERROR(InternalError, DatabaseError)
TARNU_DB_ERROR(ServerUnavailableError, OperationalError)
// The link failed after a commit was sent: whether it was stored is not known.
TARNU_DB_ERROR(OutcomeUnknownError, ServerUnavailableError)
#undef TARNU_DB_ERROR

// Throws the error of the named kind (unknown kinds become DatabaseError).
[[noreturn]] void raise_database_error(const QString& kind, const QString& message);

// ---- rows ----
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const QStringList> names, QVariantList values)
      : names_(std::move(names)), values_(std::move(values)) {}

  int size() const { return static_cast<int>(values_.size()); }
  const QVariant& operator[](int index) const;              // throws IndexError-like ProgrammingError
  QVariant operator[](const QString& name) const;           // ASCII case-insensitive; unknown -> ProgrammingError
  QVariant operator[](const char* name) const { return (*this)[QString::fromUtf8(name)]; }
  bool contains(const QString& name) const;
  QStringList keys() const { return names_ ? *names_ : QStringList(); }
  const QVariantList& values() const { return values_; }
  QVariantList take_values() { return std::move(values_); }  // leaves the row empty
  Record to_map() const;  // first column wins on duplicate names
  QVariantList::const_iterator begin() const { return values_.begin(); }
  QVariantList::const_iterator end() const { return values_.end(); }

 private:
  std::shared_ptr<const QStringList> names_;
  QVariantList values_;
};

// A row of a result being read, valid only inside the call it is given to.
class RowView {
 public:
  virtual ~RowView() = default;
  virtual int size() const = 0;
  // The column's value as execute() gives it.
  virtual QVariant value(int column) const = 0;
  // The column as a whole number; 0 for null.
  virtual qint64 integer(int column) const = 0;
  // A text's UTF-8 or a blob's bytes as stored, without a copy (valid until
  // the next row); none for a value of another type.
  struct Stored {
    const char* data = nullptr;
    qint64 size = 0;
    bool text = false;
  };
  virtual std::optional<Stored> stored(int) const { return std::nullopt; }
};

// ---- cursors ----
class CursorBackend {
 public:
  virtual ~CursorBackend() = default;
  virtual std::optional<Row> fetchone() = 0;
  virtual qint64 lastrowid() const = 0;
  virtual qint64 rowcount() const = 0;
  virtual std::optional<QStringList> column_names() const = 0;  // null without result columns
  virtual void close() = 0;
};

// A handle to a statement's result; copies share the same position.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::shared_ptr<CursorBackend> backend) : backend_(std::move(backend)) {}

  std::optional<Row> fetchone();
  QList<Row> fetchall();
  QList<Row> fetchmany(int size = 1);
  qint64 lastrowid() const;
  qint64 rowcount() const;
  // One entry per result column: the name then six nulls; null without columns.
  std::optional<QList<QVariantList>> description() const;
  void close();

  // Conveniences over the same surface.
  std::optional<Record> fetchone_map();
  Records fetchall_maps();
  QVariant scalar();  // first column of the next row, null when none

  class iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Cursor* cursor) : cursor_(cursor) { ++*this; }
    const Row& operator*() const { return *current_; }
    const Row* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = cursor_->fetchone();
      if (!current_) cursor_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return cursor_ == other.cursor_; }

   private:
    Cursor* cursor_ = nullptr;
    std::optional<Row> current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::shared_ptr<CursorBackend> backend_;
};

// ---- connections ----
class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Exactly one statement; "?" parameters by position or ":name" by name.
  virtual Cursor execute(const QString& sql, const QVariantList& parameters = {}) = 0;
  virtual Cursor execute(const QString& sql, const QVariantMap& parameters) = 0;
  virtual Cursor executemany(const QString& sql, const QList<QVariantList>& parameter_sets) = 0;
  // Runs a query and hands each row to `take` as it is read, so a long
  // result is not held whole before its rows are used, and a column is
  // made a value only when asked for. The base form reads through execute().
  virtual void for_each_row(const QString& sql, const QVariantList& parameters,
                            const std::function<void(const RowView&)>& take);
  // Commits an open transaction, then runs the statements one by one.
  // Local connections only; a remote connection throws NotSupportedError.
  virtual void execute_script(const QString& script) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual bool in_transaction() const = 0;
  virtual void close() = 0;
  virtual bool is_remote() const { return false; }
  // A document sent whole to the main device, whose own service saves it
  // (whole_documents.h): its answer. None from a connection that saves
  // statement by statement, as a local one does. A remote connection throws
  // OutcomeUnknownError when the request went out and its answer did not
  // come, any other error when nothing of it was stored.
  virtual std::optional<Record> send_whole_document(const Record&) { return std::nullopt; }
};
using ConnectionPtr = std::unique_ptr<Connection>;

// Takes the database's write lock for the unit of work on `c` (BEGIN
// IMMEDIATE) unless its transaction is open already: a transaction opens
// with its first write, which took the lock. Checks that must still hold
// when the unit commits (a free number, a stock or points balance) are made
// after this call.
void hold_write_lock(Connection& c);

// A new local connection to DB_PATH (foreign keys, busy timeout 10 s, WAL,
// synchronous NORMAL). Refuses use from any thread but the opening one.
ConnectionPtr get_local_connection();
// The same set-up on another file (backups, restore checks, tests).
ConnectionPtr open_sqlite_connection(const QString& path);

// Puts under "items" of each document the rows of `lines_sql`, a statement
// that takes the document's "id" as its one parameter.
void attach_lines(Connection& c, Records& documents, const QString& lines_sql);

// True when the local-network settings say this is a client device with a
// linked main device (non-empty host and token). False on a thread that
// serves a device's request on the main device (ServedRequest).
bool is_network_client();

// A paired device's document is saved on the main device by the program's
// own services, on the thread of that device's session. Their units of work
// there are the main device's own (local connections, whatever the
// process's role), and their writes wait for and hold the session's write
// turn, as the device's own statements would. The gate is the session's.
class WriteTurnGate {
 public:
  virtual ~WriteTurnGate() = default;
  // Before a transaction takes the write lock: waits for the turn (kept
  // while it is held); throws when it cannot be had.
  virtual void take() = 0;
  // Before a commit: throws when the device is gone, so that nothing is
  // stored for a request nobody waits for.
  virtual void before_commit() = 0;
  // A transaction that held the lock ended (committed or undone).
  virtual void ended() = 0;
  // Run before each commit too, while the turn is held; throws to refuse it.
  std::function<void()> commit_check;
  // Set once a commit of the request went through.
  bool committed = false;
};
// While it lives, the calling thread serves a device's request through `gate`.
class ServedRequest {
 public:
  explicit ServedRequest(WriteTurnGate& gate);
  ~ServedRequest();
  ServedRequest(const ServedRequest&) = delete;
  ServedRequest& operator=(const ServedRequest&) = delete;

 private:
  WriteTurnGate* outer_;
};
// The gate of the request the calling thread serves; none elsewhere.
WriteTurnGate* served_request_gate();
// Remote connection on a client device, else a local connection.
ConnectionPtr get_connection();

// The local-network layer registers how to make a remote connection and how
// the settings decide the role; nothing here includes that layer.
using ConnectionFactory = std::function<ConnectionPtr()>;
void set_remote_connection_factory(ConnectionFactory factory);
using NetworkClientProbe = std::function<bool()>;
void set_network_client_probe(NetworkClientProbe probe);  // empty -> the network layer's reader

// Closes every idle local connection the units of work keep for reuse, in
// every thread, and makes those now in use close when their unit ends. Run
// before and after the contents of the database are replaced (restore) and
// when the key caches are reset.
void drop_pooled_connections();

namespace detail {
// The connection of a unit of work: on a client device a remote one, else
// an idle local connection of this thread for DB_PATH, or a new one.
ConnectionPtr session_connection(bool local_only);
// Ends a unit of work: the connection goes back to its thread's idle ones
// when `reusable` and it is fit for reuse, else it is closed.
void end_session(ConnectionPtr connection, bool reusable) noexcept;
// Called while an error propagates out of a unit of work whose rollback
// succeeded: false for errors that may leave the handle unsure.
bool fit_after_error() noexcept;

template <class F>
auto run_session(ConnectionPtr connection, F&& block) -> std::invoke_result_t<F, Connection&> {
  using R = std::invoke_result_t<F, Connection&>;
  struct Lease {
    ConnectionPtr c;
    bool reusable = false;
    ~Lease() { end_session(std::move(c), reusable); }
  } lease{std::move(connection)};
  Connection& c = *lease.c;
  try {
    if constexpr (std::is_void_v<R>) {
      block(c);
      c.commit();
      lease.reusable = true;
    } else {
      R result = block(c);
      c.commit();
      lease.reusable = true;
      return result;
    }
  } catch (...) {
    c.rollback();  // an error of the rollback replaces the original
    lease.reusable = fit_after_error();
    throw;
  }
}
}  // namespace detail

// Ids or texts as a JSON array, bound as one value for
// "IN (SELECT value FROM json_each(?))": a list costs one statement, which
// over the network is one round trip whatever its length.
QString json_list(const QList<qint64>& ids);
QString json_list(const QStringList& texts);

// Unit of work: takes a connection, runs the block, commits on normal
// return, rolls back and rethrows on any error. A local connection then
// waits, idle and without a transaction, for the next unit of work of the
// same thread on the same file; any other is closed.
template <class F>
auto db_session(F&& block) {
  return detail::run_session(detail::session_connection(false), std::forward<F>(block));
}
template <class F>
auto local_session(F&& block) {
  return detail::run_session(detail::session_connection(true), std::forward<F>(block));
}

}  // namespace tarnu
