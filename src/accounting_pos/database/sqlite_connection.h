#pragma once

// The local connection: one SQLite file opened through the C API.

#include <memory>
#include <thread>

#include "accounting_pos/database/connection.h"

struct sqlite3;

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
  void execute_script(const QString& script) override;
  void commit() override;
  void rollback() override;
  bool in_transaction() const override;
  void close() override;

  // The raw handle for engine facilities outside the connection surface
  // (the online backup API). Null once closed. Same-thread use only.
  sqlite3* native_handle() const;

 private:
  SqliteConnection() = default;
  Cursor run(const QString& sql, const QVariantList* positional, const QVariantMap* named);
  void exec_simple(const char* sql);

  std::shared_ptr<detail::SqliteState> state_;
};

// Throws the error kind that matches an SQLite result code.
[[noreturn]] void throw_sqlite_error(int result_code, const QString& message);

}  // namespace tarnu
