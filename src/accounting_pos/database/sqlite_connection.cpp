#include "accounting_pos/database/sqlite_connection.h"

#include "accounting_pos/config.h"

#include <sqlite3.h>

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTime>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "accounting_pos/database/memory_meter.h"

namespace tarnu {

namespace {

const QString kClosedDatabase = QStringLiteral("Cannot operate on a closed database.");

struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

QString engine_message(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first word after white space.
QStringView first_word(const QString& sql) {
  qsizetype i = 0;
  const qsizetype n = sql.size();
  while (i < n && sql[i].unicode() < 128 && is_ascii_space(static_cast<char>(sql[i].unicode()))) ++i;
  qsizetype start = i;
  while (i < n) {
    const char16_t c = sql[i].unicode();
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) break;
    ++i;
  }
  return QStringView(sql).mid(start, i - start);
}

bool is_word(QStringView word, const char* keyword) {
  return word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// The transaction rule looks only at the first word after white space: a
// statement that starts with a comment or WITH opens nothing.
// A BEGIN that takes the write lock at once (IMMEDIATE or EXCLUSIVE).
bool begins_writing(const QString& sql) {
  if (!is_word(first_word(sql), "BEGIN")) return false;
  return sql.contains(QLatin1String("IMMEDIATE"), Qt::CaseInsensitive) ||
         sql.contains(QLatin1String("EXCLUSIVE"), Qt::CaseInsensitive);
}

// On a thread serving a device's request, a transaction about to take the
// write lock first takes that device session's turn.
void take_served_turn(sqlite3* db, sqlite3_stmt* stmt, const QString& sql, bool data_change) {
  WriteTurnGate* gate = served_request_gate();
  if (!gate || !sqlite3_get_autocommit(db)) return;
  if (data_change || !sqlite3_stmt_readonly(stmt) || begins_writing(sql)) gate->take();
}

bool starts_with_data_change(const QString& sql) {
  const QStringView first = first_word(sql);
  for (const char* keyword : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
    if (is_word(first, keyword)) return true;
  }
  return false;
}

// Statements whose effect outlives the unit of work on the handle itself.
bool changes_connection(const QString& sql) {
  const QStringView first = first_word(sql);
  if (is_word(first, "ATTACH") || is_word(first, "DETACH")) return true;
  if (is_word(first, "PRAGMA")) {
    if (sql.contains(QLatin1Char('='))) return true;
    if (!sql.contains(QLatin1Char('('))) return false;  // a plain read
    for (const char* reader : {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                               "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
                               "wal_checkpoint"}) {
      if (sql.contains(QLatin1String(reader), Qt::CaseInsensitive)) return false;
    }
    return true;
  }
  if (is_word(first, "CREATE")) return QStringView(sql).left(40).contains(QLatin1String("TEMP"), Qt::CaseInsensitive);
  return false;
}

// A sale runs some forty different statements and a screen a few more; the
// least recently used one goes beyond this.
constexpr int kStatementCacheSize = 128;
// Under a bound in bytes, one statement takes at most this part of it.
constexpr qint64 kLargestKeptShare = 8;

// True when the text after a prepared statement holds no further statement:
// only white space, semicolons and comments.
bool only_trivia(const char* p, const char* end) {
  while (p < end && *p) {
    if (is_ascii_space(*p) || *p == ';') {
      ++p;
    } else if (p[0] == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p && *p != '\n') ++p;
    } else if (p[0] == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && *p && !(p[0] == '*' && p + 1 < end && p[1] == '/')) ++p;
      if (p < end && *p) p += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The UTF-8 forms of one execution's text parameters, kept until the
// statement is reset so that SQLite reads them in place; a text given for
// several parameters is converted once. Each source text is held too, so
// its storage cannot be reused by another text meanwhile.
class BoundTexts {
 public:
  const QByteArray& utf8(const QString& text) {
    for (const auto& [source, bytes] : texts_) {
      if (source.constData() == text.constData() && source.size() == text.size()) return bytes;
    }
    texts_.emplace_back(text, text.toUtf8());
    return texts_.back().second;
  }

 private:
  std::vector<std::pair<QString, QByteArray>> texts_;  // moving keeps each array's bytes in place
};

// A value SQLite does not take (one past the length limit) fails the
// statement; left unbound it would run with NULL in its place.
void bound(sqlite3_stmt* stmt, int rc) {
  if (rc != SQLITE_OK) throw_sqlite_error(rc, engine_message(sqlite3_db_handle(stmt)));
}

void bind_text(sqlite3_stmt* stmt, int index, const QString& text, BoundTexts* kept) {
  if (kept) {
    const QByteArray& utf8 = kept->utf8(text);
    bound(stmt, sqlite3_bind_text64(stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_STATIC,
                        SQLITE_UTF8));
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  bound(stmt, sqlite3_bind_text64(stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                      SQLITE_TRANSIENT, SQLITE_UTF8));
}

void bind_value(sqlite3_stmt* stmt, int index, const QVariant& value, BoundTexts* kept) {
  if (!value.isValid() || value.isNull()) {
    bound(stmt, sqlite3_bind_null(stmt, index));
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Nullptr:
      bound(stmt, sqlite3_bind_null(stmt, index));
      return;
    case QMetaType::Bool:
      bound(stmt, sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0));
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      bound(stmt, sqlite3_bind_int64(stmt, index, value.toLongLong()));
      return;
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        throw DataError(QStringLiteral("Parameter %1 is too large for a 64-bit integer.").arg(index));
      bound(stmt, sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v)));
      return;
    }
    case QMetaType::Double:
    case QMetaType::Float:
      bound(stmt, sqlite3_bind_double(stmt, index, value.toDouble()));
      return;
    case QMetaType::QString:
    case QMetaType::QChar:
      bind_text(stmt, index, value.toString(), kept);
      return;
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      if (bytes.isEmpty())
        bound(stmt, sqlite3_bind_zeroblob(stmt, index, 0));  // a null pointer would bind NULL
      else
        bound(stmt, sqlite3_bind_blob64(stmt, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                            SQLITE_TRANSIENT));
      return;
    }
    case QMetaType::QDate:
      bind_text(stmt, index, value.toDate().toString(QStringLiteral("yyyy-MM-dd")), kept);
      return;
    case QMetaType::QDateTime:
      bind_text(stmt, index, value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kept);
      return;
    case QMetaType::QTime:
      bind_text(stmt, index, value.toTime().toString(QStringLiteral("HH:mm:ss")), kept);
      return;
    default:
      throw ProgrammingError(QStringLiteral("Error binding parameter %1: type '%2' is not supported")
                                 .arg(index)
                                 .arg(QString::fromLatin1(value.metaType().name())));
  }
}

void bind_positional(sqlite3_stmt* stmt, const QVariantList& parameters, BoundTexts* kept) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != parameters.size()) {
    throw ProgrammingError(
        QStringLiteral("Incorrect number of bindings supplied. The current statement uses %1, and there are %2 supplied.")
            .arg(expected)
            .arg(parameters.size()));
  }
  for (int i = 0; i < expected; ++i) bind_value(stmt, i + 1, parameters[i], kept);
}

void bind_named(sqlite3_stmt* stmt, const QVariantMap& parameters, BoundTexts* kept) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* raw_name = sqlite3_bind_parameter_name(stmt, i);
    if (!raw_name || raw_name[0] == '?') {
      throw ProgrammingError(
          QStringLiteral("Binding %1 has no name, but you supplied a dictionary (which has only names).").arg(i));
    }
    const QString name = QString::fromUtf8(raw_name + 1);
    const auto it = parameters.constFind(name);
    if (it == parameters.constEnd()) {
      throw ProgrammingError(
          QStringLiteral("You did not supply a value for binding parameter %1.").arg(QString::fromUtf8(raw_name)));
    }
    bind_value(stmt, i, it.value(), kept);
  }
}

// A value SQLite could not hand over for want of memory (it gives no
// pointer then) fails the statement as out of memory; it never reads as
// empty or as another's bytes.
[[noreturn]] void no_memory_for_value() { throw_sqlite_error(SQLITE_NOMEM, QStringLiteral("out of memory")); }

const char* column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (!text) no_memory_for_value();
  return text;
}

const char* column_blob(sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  if (!data && sqlite3_column_bytes(stmt, column) > 0) no_memory_for_value();
  return data;
}

QVariant column_value(sqlite3_stmt* stmt, int column, int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return QVariant(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const char* text = column_text(stmt, column);
      return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const char* data = column_blob(stmt, column);
      const int size = sqlite3_column_bytes(stmt, column);
      return QVariant(size > 0 ? QByteArray(data, size) : QByteArray(""));
    }
    default:
      return QVariant();
  }
}

// A fully read result: the statement is finished before execute returns, so
// no statement stays pending across commit, rollback or close.
class SqliteCursorBackend final : public CursorBackend {
 public:
  explicit SqliteCursorBackend(std::shared_ptr<detail::SqliteState> state) : state_(std::move(state)) {}

  std::optional<Row> fetchone() override {
    check();
    if (position_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[position_++]);
  }
  qint64 lastrowid() const override { return last_row_id_; }
  qint64 rowcount() const override { return row_count_; }
  std::optional<QStringList> column_names() const override {
    if (!names_) return std::nullopt;
    return *names_;
  }
  void close() override {
    closed_ = true;
    rows_.clear();
  }

  std::shared_ptr<detail::SqliteState> state_;
  std::shared_ptr<const QStringList> names_;
  QList<Row> rows_;
  qsizetype position_ = 0;
  qint64 last_row_id_ = 0;
  qint64 row_count_ = -1;
  bool closed_ = false;

 private:
  void check() const {
    if (closed_) throw ProgrammingError(QStringLiteral("Cannot operate on a closed cursor."));
    state_->check_usable();
  }
};

// Prepares exactly one statement of `utf8`; more than one is refused.
StmtPtr prepare_one(sqlite3* db, const QByteArray& utf8) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()) + 1, &raw, &tail);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) throw_sqlite_error(rc, engine_message(db));
  if (tail && !only_trivia(tail, utf8.constData() + utf8.size()))
    throw ProgrammingError(QStringLiteral("You can only execute one statement at a time."));
  return stmt;
}

[[noreturn]] void throw_step_error(sqlite3* db, int rc) { throw_sqlite_error(rc, engine_message(db)); }

// The row the statement stands on, its columns read as they are asked for.
// The count is asked each time: a statement prepared anew at its first step
// (a changed layout) may have other columns.
class StatementRowView final : public RowView {
 public:
  explicit StatementRowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int size() const override { return sqlite3_column_count(stmt_); }
  QVariant value(int column) const override {
    if (column < 0 || column >= size()) return QVariant();
    return column_value(stmt_, column, sqlite3_column_type(stmt_, column));
  }
  qint64 integer(int column) const override {
    if (column < 0 || column >= size()) return 0;
    return static_cast<qint64>(sqlite3_column_int64(stmt_, column));
  }
  std::optional<Stored> stored(int column) const override {
    if (column < 0 || column >= size()) return std::nullopt;
    const int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_TEXT) {
      const char* text = column_text(stmt_, column);
      return Stored{text, sqlite3_column_bytes(stmt_, column), true};
    }
    if (type == SQLITE_BLOB) {
      const char* blob = column_blob(stmt_, column);
      return Stored{blob, sqlite3_column_bytes(stmt_, column), false};
    }
    return std::nullopt;
  }

 private:
  sqlite3_stmt* stmt_;
};

constexpr std::chrono::milliseconds kBusyWait{10000};  // as "PRAGMA busy_timeout" below

// Turning a new file to WAL takes an exclusive lock, and SQLite refuses it at
// once ("database is locked") instead of using the busy wait while another
// connection sets up the same new file, as the two processes of a main device
// do on a fresh installation. Such a refusal is retried for as long as the
// busy wait would have waited.
void switch_to_wal(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  for (;;) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &raw, nullptr);
    StmtPtr stmt(raw);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
      if (rc == SQLITE_DONE) return;
    }
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw_step_error(db, rc);
    stmt.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

struct SqliteConnection::StatementCache {
  struct Entry {
    StmtPtr stmt;  // null for a text of comments only
    bool data_change = false;
    quint64 last_use = 0;
    // The result's column names, made at the first execution and again
    // after SQLite prepared the statement anew (a changed layout).
    std::shared_ptr<const QStringList> names;
    int names_prepared = -1;
    // What it holds, counted only under a bound: SQLite's statement, the
    // text it is kept under and its column names.
    qint64 bytes = 0;
    qint64 names_bytes = 0;
  };
  static qint64 bytes_of(const QString& text) { return 24 + text.size() * qint64(sizeof(QChar)); }
  static qint64 bytes_of(const QStringList& names) {
    qint64 bytes = 24;
    for (const QString& name : names) bytes += bytes_of(name);
    return bytes;
  }
  std::unordered_map<QString, Entry> entries;
  quint64 clock = 0;
  qint64 bytes = 0;
  qint64 max_bytes = -1;  // no bound but the count

  // The same text object (a statement kept by its caller) is found again
  // without hashing the text: the entry's key shares the text's storage, so
  // equal storage means equal text for as long as the entry exists.
  // Elements of the map keep their address when it grows.
  using Item = std::pair<const QString, Entry>;
  struct Recent {
    const QChar* text = nullptr;
    qsizetype size = 0;
    Item* item = nullptr;
  };
  static constexpr std::size_t kRecentSlots = 64;
  std::array<Recent, kRecentSlots> recent{};

  static std::size_t slot_of(const QString& sql) {
    return (reinterpret_cast<std::uintptr_t>(sql.constData()) >> 4) % kRecentSlots;
  }
  Item* find(const QString& sql) {
    Recent& slot = recent[slot_of(sql)];
    if (slot.item && slot.text == sql.constData() && slot.size == sql.size()) return slot.item;
    const auto it = entries.find(sql);
    if (it == entries.end()) return nullptr;
    if (it->first.constData() == sql.constData()) slot = Recent{sql.constData(), sql.size(), &*it};
    return &*it;
  }
  void forget(std::unordered_map<QString, Entry>::iterator it) {
    for (Recent& slot : recent) {
      if (slot.item == &*it) slot = Recent{};
    }
    bytes -= it->second.bytes;
    entries.erase(it);
  }
  void clear() {
    recent.fill(Recent{});
    entries.clear();
    bytes = 0;
  }

  // False when every kept statement is running.
  bool evict_oldest() {
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (sqlite3_stmt_busy(it->second.stmt.get())) continue;
      if (oldest == entries.end() || it->second.last_use < oldest->second.last_use) oldest = it;
    }
    if (oldest == entries.end()) return false;
    forget(oldest);
    return true;
  }
};

// A statement for one execution: a cached one is reset and its bindings
// cleared when the execution ends, whatever the outcome; one outside the
// cache is finalized.
class SqliteConnection::StatementLease {
 public:
  StatementLease(StatementCache::Entry& cached, StatementCache& cache)
      : stmt_(cached.stmt.get()), data_change_(cached.data_change), entry_(&cached), cache_(&cache) {}
  StatementLease(StmtPtr owned, bool data_change)
      : stmt_(owned.get()), owned_(std::move(owned)), data_change_(data_change) {}
  StatementLease(StatementLease&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        owned_(std::move(other.owned_)),
        data_change_(other.data_change_),
        entry_(other.entry_),
        cache_(other.cache_) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease() {
    if (stmt_ && !owned_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  sqlite3_stmt* get() const { return stmt_; }
  bool data_change() const { return data_change_; }
  bool kept() const { return stmt_ && !owned_; }

  // The names of the result's columns; null without columns.
  std::shared_ptr<const QStringList> column_names() const {
    const int columns = sqlite3_column_count(stmt_);
    if (columns == 0) return nullptr;
    const int prepared = sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (entry_ && entry_->names && entry_->names_prepared == prepared && entry_->names->size() == columns)
      return entry_->names;
    QStringList names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i) names << QString::fromUtf8(sqlite3_column_name(stmt_, i));
    // Kept with the statement: under a bound, counted with it.
    const qint64 bytes = cache_ && cache_->max_bytes >= 0 ? StatementCache::bytes_of(names) : 0;
    auto made = std::make_shared<const QStringList>(std::move(names));
    if (entry_) {
      entry_->names = made;
      entry_->names_prepared = prepared;
      cache_->bytes += bytes - entry_->names_bytes;
      entry_->bytes += bytes - entry_->names_bytes;
      entry_->names_bytes = bytes;
    }
    return made;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StmtPtr owned_;
  bool data_change_ = false;
  StatementCache::Entry* entry_ = nullptr;
  StatementCache* cache_ = nullptr;
};

void detail::SqliteState::check_usable() const {
  if (std::this_thread::get_id() != owner) {
    throw ProgrammingError(QStringLiteral(
        "SQLite objects created in a thread can only be used in that same thread."));
  }
  if (!db) throw ProgrammingError(kClosedDatabase);
}

namespace {
template <class Kind>
[[noreturn]] void raise_coded(int result_code, const QString& message) {
  Kind error(message);
  error.set_result_code(result_code & 0xff);
  throw error;
}
}  // namespace

void throw_sqlite_error(int result_code, const QString& message) {
  switch (result_code & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      raise_coded<IntegrityError>(result_code, message);
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
    case SQLITE_NOLFS:
      raise_coded<OperationalError>(result_code, message);
    case SQLITE_TOOBIG:
      raise_coded<DataError>(result_code, message);
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
      raise_coded<InternalError>(result_code, message);
    case SQLITE_MISUSE:
      raise_coded<ProgrammingError>(result_code, message);
    case SQLITE_RANGE:
      raise_coded<InterfaceError>(result_code, message);
    default:  // NOTADB, CORRUPT, FORMAT, AUTH and anything newer
      raise_coded<DatabaseError>(result_code, message);
  }
}

SqliteConnection::SqliteConnection() : statements_(std::make_unique<StatementCache>()) {}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path) {
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection());
  connection->state_ = std::make_shared<detail::SqliteState>();
  connection->state_->owner = std::this_thread::get_id();
  if (path.isEmpty()) throw OperationalError(QStringLiteral("unable to open database file"));

  // Nothing reads SQLite's memory statistics, whose upkeep takes a global
  // lock on every allocation; the settings only take before the first open.
  // What SQLite takes for a paired device's statement is counted per thread
  // (MemoryMeter).
  static std::once_flag no_statistics;
  std::call_once(no_statistics, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    MemoryMeter::install();
  });
  sqlite3* db = nullptr;
  const bool created = !QFileInfo::exists(path);
  // One thread uses a connection (check_usable), so SQLite's own locking
  // of the handle on every call is left out.
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString message = db ? engine_message(db) : QStringLiteral("unable to open database file");
    sqlite3_close_v2(db);
    throw_sqlite_error(rc, message);
  }
  connection->state_->db = db;
  // A file this open made is its user's alone; SQLite gives its WAL and
  // shared-memory files the same mode.
  if (created) make_private_file(path);
  // On any failure below the unique_ptr releases the half-opened connection.
  connection->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
  connection->execute(QStringLiteral("PRAGMA busy_timeout = 10000"));
  switch_to_wal(db);
  connection->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
  connection->drop_statements();
  connection->tainted_ = false;  // the set-up above is every connection's own
  return connection;
}

SqliteConnection::~SqliteConnection() {
  drop_statements();
  if (state_ && state_->db) {
    sqlite3_close_v2(state_->db);
    state_->db = nullptr;
  }
}

Cursor SqliteConnection::execute(const QString& sql, const QVariantList& parameters) {
  return run(sql, &parameters, nullptr);
}

Cursor SqliteConnection::execute(const QString& sql, const QVariantMap& parameters) {
  return run(sql, nullptr, &parameters);
}

SqliteConnection::StatementLease SqliteConnection::statement_for(const QString& sql) {
  StatementCache& cache = *statements_;
  StatementCache::Item* const found = cache.find(sql);
  if (found && !sqlite3_stmt_busy(found->second.stmt.get())) {
    found->second.last_use = ++cache.clock;
    return StatementLease(found->second, cache);
  }
  StmtPtr stmt = prepare_one(state_->db, sql.toUtf8());
  const bool data_change = starts_with_data_change(sql);
  note_connection_wide_change(sql);
  if (found) return StatementLease(std::move(stmt), data_change);  // the cached one is running
  qint64 bytes = 0;
  if (cache.max_bytes >= 0) {
    // The key shares the text's storage: it keeps the caller's text (a
    // device's request) for as long as the statement is kept.
    bytes = (stmt ? sqlite3_stmt_status(stmt.get(), SQLITE_STMTSTATUS_MEMUSED, 0) : 0) + StatementCache::bytes_of(sql);
    // A large one (a long list of values) is made again when it comes
    // again rather than held by the connection from then on.
    if (bytes > cache.max_bytes / kLargestKeptShare) return StatementLease(std::move(stmt), data_change);
  }
  while (cache.entries.size() >= kStatementCacheSize || (bytes > 0 && cache.bytes + bytes > cache.max_bytes)) {
    if (!cache.evict_oldest()) break;
  }
  StatementCache::Entry& entry = cache.entries[sql];
  entry.stmt = std::move(stmt);
  entry.data_change = data_change;
  entry.last_use = ++cache.clock;
  entry.bytes = bytes;
  entry.names_bytes = 0;
  cache.bytes += bytes;
  return StatementLease(entry, cache);
}

bool SqliteConnection::look_at_statement(const QString& sql,
                                         const std::function<void(sqlite3_stmt*, bool kept)>& look) {
  state_->check_usable();
  const StatementLease lease = statement_for(sql);
  if (!lease.get()) return false;
  look(lease.get(), lease.kept());
  return true;
}

void SqliteConnection::note_connection_wide_change(const QString& sql) {
  if (changes_connection(sql)) tainted_ = true;
}

void SqliteConnection::drop_statements() {
  if (statements_) statements_->clear();
}

int SqliteConnection::cached_statement_count() const { return static_cast<int>(statements_->entries.size()); }

void SqliteConnection::limit_kept_statements(qint64 bytes) {
  drop_statements();
  statements_->max_bytes = bytes;
}

qint64 SqliteConnection::kept_statement_bytes() const { return statements_->bytes; }

template <class Bind>
SqliteConnection::StatementLease SqliteConnection::bound_statement(const QString& sql, Bind&& bind) {
  state_->check_usable();
  StatementLease lease = statement_for(sql);
  if (sqlite3_stmt* const stmt = lease.get()) {
    bind(stmt);
    take_served_turn(state_->db, stmt, sql, lease.data_change());
    if (lease.data_change() && sqlite3_get_autocommit(state_->db)) exec_simple(QStringLiteral("BEGIN"));
  }
  return lease;
}

void SqliteConnection::for_each_row(const QString& sql, const QVariantList& parameters,
                                    const std::function<void(const RowView&)>& take) {
  BoundTexts texts;  // outlives the lease, which resets the statement
  const StatementLease lease =
      bound_statement(sql, [&](sqlite3_stmt* stmt) { bind_positional(stmt, parameters, &texts); });
  sqlite3_stmt* const stmt = lease.get();
  if (!stmt) return;
  const StatementRowView row(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) throw_step_error(state_->db, rc);
    take(row);
  }
}

Cursor SqliteConnection::run(const QString& sql, const QVariantList* positional, const QVariantMap* named) {
  BoundTexts texts;  // outlives the lease, which resets the statement
  const StatementLease lease = bound_statement(sql, [&](sqlite3_stmt* stmt) {
    if (named)
      bind_named(stmt, *named, &texts);
    else
      bind_positional(stmt, *positional, &texts);
  });
  sqlite3* db = state_->db;
  sqlite3_stmt* const stmt = lease.get();
  auto backend = std::make_shared<SqliteCursorBackend>(state_);
  if (!stmt) return Cursor(backend);  // empty text or comments only
  const bool data_change = lease.data_change();

  // Names and count are read after the first step: a statement that SQLite
  // prepares anew there (a changed layout) may have other columns.
  int columns = 0;
  // A text equal to the same column's in the row before shares that row's
  // string (a ledger's lines repeat their entry's number, date and text):
  // the bytes are compared instead of converted and stored again.
  std::vector<std::string> last_text;
  std::vector<char> last_is_text;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_step_error(db, rc);
    if (!backend->names_) {
      columns = sqlite3_column_count(stmt);
      backend->names_ = lease.column_names();
      last_text.resize(static_cast<size_t>(columns));
      last_is_text.assign(static_cast<size_t>(columns), 0);
    }
    const QVariantList* previous = backend->rows_.isEmpty() ? nullptr : &backend->rows_.constLast().values();
    QVariantList values;
    values.reserve(columns);
    for (int i = 0; i < columns; ++i) {
      const auto at = static_cast<size_t>(i);
      const int type = sqlite3_column_type(stmt, i);
      if (type != SQLITE_TEXT) {
        last_is_text[at] = 0;
        values << column_value(stmt, i, type);
        continue;
      }
      const char* text = column_text(stmt, i);
      const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      std::string& last = last_text[at];
      if (previous && last_is_text[at] && last.size() == size && std::memcmp(last.data(), text, size) == 0) {
        values << previous->at(i);
        continue;
      }
      last.assign(text, size);
      last_is_text[at] = 1;
      values << QVariant(QString::fromUtf8(text, static_cast<qsizetype>(size)));
    }
    backend->rows_.append(Row(backend->names_, std::move(values)));
  }
  if (!backend->names_) backend->names_ = lease.column_names();
  backend->row_count_ = data_change ? static_cast<qint64>(sqlite3_changes64(db)) : -1;
  backend->last_row_id_ = static_cast<qint64>(sqlite3_last_insert_rowid(db));
  return Cursor(backend);
}

Cursor SqliteConnection::executemany(const QString& sql, const QList<QVariantList>& parameter_sets) {
  state_->check_usable();
  sqlite3* db = state_->db;
  const StatementLease lease = statement_for(sql);
  sqlite3_stmt* const stmt = lease.get();
  auto backend = std::make_shared<SqliteCursorBackend>(state_);
  if (!stmt) return Cursor(backend);
  if (sqlite3_stmt_readonly(stmt))
    throw ProgrammingError(QStringLiteral("executemany() can only execute DML statements."));

  const bool data_change = lease.data_change();
  take_served_turn(db, stmt, sql, data_change);
  if (data_change && sqlite3_get_autocommit(db)) exec_simple(QStringLiteral("BEGIN"));

  qint64 changed = 0;
  for (const QVariantList& parameters : parameter_sets) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    bind_positional(stmt, parameters, nullptr);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw_step_error(db, rc);
    changed += static_cast<qint64>(sqlite3_changes64(db));
  }
  backend->row_count_ = data_change ? changed : -1;
  backend->last_row_id_ = static_cast<qint64>(sqlite3_last_insert_rowid(db));
  return Cursor(backend);
}

void SqliteConnection::execute_script(const QString& script) {
  state_->check_usable();
  sqlite3* db = state_->db;
  tainted_ = true;  // a script may change anything on the handle
  commit();
  const QByteArray utf8 = script.toUtf8();
  const char* position = utf8.constData();
  const char* const end = utf8.constData() + utf8.size();
  while (position < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, position, static_cast<int>(end - position), &raw, &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) throw_sqlite_error(rc, engine_message(db));
    if (!tail || tail == position) break;
    position = tail;
    if (!stmt) continue;  // white space or a comment
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (step != SQLITE_DONE) throw_step_error(db, step);
  }
}

void SqliteConnection::exec_simple(const QString& sql) {
  sqlite3* db = state_->db;
  const StatementLease lease = statement_for(sql);
  const int rc = sqlite3_step(lease.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw_step_error(db, rc);
}

void SqliteConnection::commit() {
  state_->check_usable();
  if (sqlite3_get_autocommit(state_->db)) return;
  WriteTurnGate* gate = served_request_gate();
  if (gate) {
    gate->before_commit();
    if (gate->commit_check) gate->commit_check();
  }
  exec_simple(QStringLiteral("COMMIT"));
  if (gate) {
    gate->committed = true;
    gate->ended();
  }
}

void SqliteConnection::rollback() {
  state_->check_usable();
  WriteTurnGate* gate = served_request_gate();
  if (sqlite3_get_autocommit(state_->db)) {
    // SQLite itself may have ended the transaction on an error.
    if (gate) gate->ended();
    return;
  }
  // Statements still running would keep the rollback from ending the
  // transaction; none are left running by design, but a reset costs nothing.
  for (auto& [text, entry] : statements_->entries) sqlite3_reset(entry.stmt.get());
  exec_simple(QStringLiteral("ROLLBACK"));
  if (gate) gate->ended();
}

bool SqliteConnection::in_transaction() const {
  state_->check_usable();
  return !sqlite3_get_autocommit(state_->db);
}

void SqliteConnection::close() {
  if (!state_->db) return;
  state_->check_usable();
  // Closing discards an open transaction.
  drop_statements();
  memos_.clear();
  sqlite3_close_v2(state_->db);
  state_->db = nullptr;
}

sqlite3* SqliteConnection::native_handle() const {
  tainted_ = true;
  return state_ ? state_->db : nullptr;
}

bool SqliteConnection::fit_for_reuse(bool check_file) const {
  if (tainted_ || !state_ || !state_->db || state_->owner != std::this_thread::get_id()) return false;
  sqlite3* db = state_->db;
  if (!sqlite3_get_autocommit(db)) return false;
  if (!check_file) return true;
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) return false;
  return true;
}

std::array<qint64, 3> SqliteConnection::database_version() {
  const auto pragma = [this](const QString& sql) {
    const StatementLease lease = statement_for(sql);
    const int rc = sqlite3_step(lease.get());
    if (rc != SQLITE_ROW) throw_step_error(state_->db, rc);
    return static_cast<qint64>(sqlite3_column_int64(lease.get(), 0));
  };
  return {pragma(QStringLiteral("PRAGMA data_version")), pragma(QStringLiteral("PRAGMA schema_version")),
          static_cast<qint64>(sqlite3_total_changes64(state_->db))};
}

std::optional<QVariant> SqliteConnection::remembered(const QString& key) {
  state_->check_usable();
  const auto it = memos_.find(key);
  if (it == memos_.end()) return std::nullopt;
  if (it->second.version != database_version()) {
    memos_.erase(it);
    return std::nullopt;
  }
  return it->second.value;
}

void SqliteConnection::remember(const QString& key, const QVariant& value) {
  state_->check_usable();
  // Inside a transaction the value may yet be rolled back.
  if (!sqlite3_get_autocommit(state_->db)) return;
  memos_[key] = Memo{value, database_version()};
}

void SqliteConnection::begin_new_unit() {
  auto fresh = std::make_shared<detail::SqliteState>(*state_);
  state_->db = nullptr;  // what the last unit's cursors share now reads as closed
  state_ = std::move(fresh);
}

}  // namespace tarnu
