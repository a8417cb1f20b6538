#pragma once

// The local connection: one SQLite file opened through the C API.

#include <QString>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "accounting_pos/database/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnu {

namespace detail {
// Shared by a connection and the cursors it handed out, so that a cursor
// refuses use after its connection was closed or from a foreign thread.
struct SqliteState {
  sqlite3* db = nullptr;
  std::thread::id owner;
  void check_usable() const;  // throws ProgrammingError
};
}  // namespace detail

class SqliteConnection : public Connection {
 public:
  // Opens (creating the file when missing; its folder must exist) and runs
  // the four set-up pragmas. Errors are thrown as the database error kinds.
  static std::unique_ptr<SqliteConnection> open(const QString& path);
  ~SqliteConnection() override;

  Cursor execute(const QString& sql, const QVariantList& parameters = {}) override;
  Cursor execute(const QString& sql, const QVariantMap& parameters) override;
  Cursor executemany(const QString& sql, const QList<QVariantList>& parameter_sets) override;
  void for_each_row(const QString& sql, const QVariantList& parameters,
                    const std::function<void(const RowView&)>& take) override;
  void execute_script(const QString& script) override;
  void commit() override;
  void rollback() override;
  bool in_transaction() const override;
  void close() override;

  // The raw handle for engine facilities outside the connection surface
  // (the online backup API). Null once closed. Same-thread use only. A
  // connection whose handle was handed out is never pooled.
  sqlite3* native_handle() const;

  // ---- reuse by the units of work ----
  // True when the connection can serve another unit of work of its thread:
  // open, no transaction, no connection-wide setting changed by a statement
  // (PRAGMA assignments, ATTACH, temporary objects, scripts) and its file
  // neither moved nor deleted since it was opened. The file is looked at
  // (a system call) only with `check_file`: when the connection is taken,
  // not again when it is given back.
  bool fit_for_reuse(bool check_file = true) const;
  // Starts a new unit of work on the same handle: cursors of the previous
  // one behave as after a close.
  void begin_new_unit();
  // Where the pool keeps it; empty for a connection outside the pool.
  const QString& pool_path() const { return pool_path_; }
  quint64 pool_generation() const { return pool_generation_; }
  void set_pool_tag(const QString& path, quint64 generation) {
    pool_path_ = path;
    pool_generation_ = generation;
  }
  // Number of prepared statements kept for reuse (tests).
  int cached_statement_count() const;
  // Bounds what the statements kept for reuse hold, as SQLite counts it,
  // besides their number; a statement that alone would take more than an
  // eighth of it is finalized after its run. What they hold now.
  void limit_kept_statements(qint64 bytes);
  qint64 kept_statement_bytes() const;
  // Finalizes the statements kept for reuse: each holds the memory of the
  // values it last worked with (a large text stays with it until then).
  void release_statements() { drop_statements(); }
  // Hands `look` the statement `sql` runs as, unbound and unstepped: the one
  // kept for it (prepared and kept now when there is none; `kept` false when
  // it is too large to keep and is made again for its run), so that reading
  // its shape before running it costs no second preparation. A kept one is
  // made anew at its next step when the schema moved meanwhile. False,
  // `look` not called, for a text of comments only; a text SQLite refuses
  // throws.
  bool look_at_statement(const QString& sql, const std::function<void(sqlite3_stmt*, bool kept)>& look);

  // A value derived from the database, kept with the connection for as long
  // as nothing was written to the database (by this connection or any
  // other, another process included). Gone with the connection.
  std::optional<QVariant> remembered(const QString& key);
  void remember(const QString& key, const QVariant& value);

 private:
  struct StatementCache;
  class StatementLease;
  SqliteConnection();
  Cursor run(const QString& sql, const QVariantList* positional, const QVariantMap* named);
  void exec_simple(const QString& sql);
  StatementLease statement_for(const QString& sql);
  // The statement of `sql`, checked usable, bound by `bind` and inside the
  // transaction its first write opens; a null lease for an empty text.
  template <class Bind>
  StatementLease bound_statement(const QString& sql, Bind&& bind);
  void drop_statements();
  void note_connection_wide_change(const QString& sql);

  std::shared_ptr<detail::SqliteState> state_;
  std::unique_ptr<StatementCache> statements_;
  mutable bool tainted_ = false;
  struct Memo {
    QVariant value;
    std::array<qint64, 3> version;
  };
  std::unordered_map<QString, Memo> memos_;
  // Changes with any commit of another connection, any row this one
  // changes and any change of the layout.
  std::array<qint64, 3> database_version();
  QString pool_path_;
  quint64 pool_generation_ = 0;
};

// Throws the error kind that matches an SQLite result code.
[[noreturn]] void throw_sqlite_error(int result_code, const QString& message);

}  // namespace tarnu
