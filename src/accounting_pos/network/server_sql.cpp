#include "accounting_pos/network/server_sql.h"

#include <poll.h>

#include <QSet>
#include <QtEndian>

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/network/server_internal.h"

namespace tarnu::network {

using detail::error_map;
using detail::steady_seconds;
using detail::value_text;

namespace {

const QString kResultTooLarge = QStringLiteral("نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة");

// The statement's first word; read on every request, so without a pattern.
QStringView first_word(const QString& sql) {
  const QStringView text = QStringView(sql).trimmed();
  qsizetype end = 0;
  while (end < text.size() && !text[end].isSpace()) ++end;
  return text.left(end);
}

bool inserts_row(const QString& sql) {
  const QStringView head = first_word(sql);
  return head.compare(u"INSERT", Qt::CaseInsensitive) == 0 || head.compare(u"REPLACE", Qt::CaseInsensitive) == 0;
}

// Whether the reply counts changed rows, as the connection's cursor does.
bool counts_changes(const QString& sql) {
  const QStringView head = first_word(sql);
  return inserts_row(sql) || head.compare(u"UPDATE", Qt::CaseInsensitive) == 0 ||
         head.compare(u"DELETE", Qt::CaseInsensitive) == 0;
}

QVariantMap named_parameters(const MessageMap& map) {
  QVariantMap out;
  for (const auto& [key, value] : map.entries()) out.insert(key, value.to_variant());
  return out;
}

QVariantList positional_parameters(const MessageList& list) {
  QVariantList out;
  out.reserve(list.size());
  for (const MessageValue& value : list) out << value.to_variant();
  return out;
}

Cursor run_with(Connection& connection, const QString& sql, const MessageValue& params) {
  switch (params.kind()) {
    case MessageValue::Kind::Null:
      return connection.execute(sql);
    case MessageValue::Kind::Map:
      return connection.execute(sql, named_parameters(params.to_map()));
    case MessageValue::Kind::List:
      return connection.execute(sql, positional_parameters(params.to_list()));
    default:
      throw std::runtime_error("\"params\" must be an array or an object");
  }
}

QString required_sql(const MessageMap& message) {
  const MessageValue sql = message.value(QStringLiteral("sql"));
  if (!sql.is_text()) throw std::runtime_error("\"sql\" must be a text");
  return sql.to_text();
}

// Pragmas that only read: those that name a table or index (or bound a
// check), and settings read without a value.
bool reading_pragma(const QByteArray& name, bool with_value) {
  static const QSet<QByteArray> naming{"table_info",  "table_xinfo",      "index_list",        "index_info",
                                       "index_xinfo", "foreign_key_list", "foreign_key_check", "integrity_check",
                                       "quick_check"};
  static const QSet<QByteArray> settings{"page_count",      "page_size",     "freelist_count", "data_version",
                                         "user_version",    "schema_version", "application_id", "database_list",
                                         "encoding",        "journal_mode",  "foreign_keys",   "compile_options",
                                         "collation_list",  "function_list", "module_list",    "pragma_list",
                                         "busy_timeout",    "synchronous",   "cache_size",     "auto_vacuum"};
  return naming.contains(name) || (!with_value && settings.contains(name));
}

// SQL functions a device has no business calling, whatever it names:
// fts3_tokenizer (one argument answers an address of this process, two
// register a tokenizer at an address given, a way to run code), the loading
// of a library, a line written into this process's log, the r-tree's
// node-reading checks and FTS5's handle to its programming interface; and
// every function this SQLite marks for direct use only (of the same kind:
// side effects or internals), so that one a newer library adds is refused
// too. Read once: every connection of the process has the same library.
const QSet<QByteArray>& refused_functions(sqlite3* db) {
  static const QSet<QByteArray> names = [db] {
    QSet<QByteArray> out{"fts3_tokenizer", "load_extension", "sqlite_log", "rtreenode", "rtreedepth", "rtreecheck",
                         "fts5"};
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_function_list WHERE flags & ?1", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_int(stmt, 1, SQLITE_DIRECTONLY);
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).toLower());
    }
    sqlite3_finalize(stmt);
    return out;
  }();
  return names;
}

// A paired device runs the program's statements on the main database and
// nothing more: no other database, not even one in memory, which would be
// the session's own outside the budget for as long as it lasts (ATTACH,
// VACUUM INTO, which reports itself as one, DETACH), no change of the
// schema at all, temporary objects included (each connection would parse a
// changed schema, the shop's own too, and a backup would carry it; what the
// program makes on demand the main device makes itself), and no pragma that
// changes the connection or the file; none of the functions above. (The
// schema table is SQLite's own to guard: its defensive mode refuses every
// write to it, before the authorizer hears of one; and SQLite itself asks
// to write it as it sets up a table-valued function such as json_each.)
int session_verdict(int action, const char* first, const char* second) {
  switch (action) {
    case SQLITE_FUNCTION:
      return second && refused_functions(nullptr).contains(QByteArray(second).toLower()) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return first && reading_pragma(QByteArray(first).toLower(), second != nullptr) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_ALTER_TABLE:  // ADD, RENAME and DROP COLUMN, RENAME TO
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int session_authorizer(void* data, int action, const char* first, const char* second, const char*, const char*) {
  const int verdict = session_verdict(action, first, second);
  if (verdict == SQLITE_DENY && data) static_cast<StatementWatch*>(data)->refused = true;
  return verdict;
}

int watch_statement(void* data) {
  auto* watch = static_cast<StatementWatch*>(data);
  const double now = steady_seconds();
  if (now - watch->started > watch->limit) {
    watch->reason = StatementWatch::Reason::TooLong;
    return 1;
  }
  if (now - watch->looked >= 0.1) {
    watch->looked = now;
    pollfd peer{watch->fd, POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      watch->reason = StatementWatch::Reason::PeerGone;
      return 1;
    }
  }
  return 0;
}

// SQLite's printf() (and format(), the same) gives NULL instead of an
// error for a result past the limit on one value's length, which the
// memory meter lowers as a statement takes memory: the session's printf
// runs on a connection of its own at the usual limit, and a result past
// the session's limit is refused for its length, as other functions refuse
// theirs, so no statement reads NULL where it asked for a text.
struct LoudPrintf {
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> by_count;  // "SELECT printf(?, ...)" by its number of arguments
  ~LoudPrintf() {
    for (sqlite3_stmt* stmt : by_count) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
};

void loud_printf(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* own = static_cast<LoudPrintf*>(sqlite3_user_data(context));
  if (count <= 0) {  // as SQLite's: nothing to write
    sqlite3_result_null(context);
    return;
  }
  if (own->by_count.size() <= static_cast<std::size_t>(count)) own->by_count.resize(count + 1, nullptr);
  sqlite3_stmt*& stmt = own->by_count[count];
  if (!stmt) {
    // A format not known before the run, so that SQLite makes the text
    // once, where the result is read, not once ahead and then a copy.
    QByteArray sql = "SELECT printf(?1 || substr(random(), 1, 0)";
    for (int i = 2; i <= count; ++i) sql += ",?" + QByteArray::number(i);
    sql += ')';
    if (sqlite3_prepare_v3(own->db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(own->db), -1);
      stmt = nullptr;
      return;
    }
  }
  // Past what the session may still make, the text is refused while it is
  // written, not made whole first.
  sqlite3* session = sqlite3_context_db_handle(context);
  sqlite3_limit(own->db, SQLITE_LIMIT_LENGTH, sqlite3_limit(session, SQLITE_LIMIT_LENGTH, -1));
  for (int i = 0; i < count; ++i) sqlite3_bind_value(stmt, i + 1, values[i]);
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    sqlite3_result_error(context, sqlite3_errmsg(own->db), -1);
  } else if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
    // Without a format there is nothing to write; with one, the text was
    // past the usual limit.
    if (sqlite3_value_type(values[0]) == SQLITE_NULL)
      sqlite3_result_null(context);
    else
      sqlite3_result_error_toobig(context);
  } else {
    // As bytes: read as a text, SQLite would first copy it to end it.
    const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
    const int size = sqlite3_column_bytes(stmt, 0);
    if (size > sqlite3_limit(session, SQLITE_LIMIT_LENGTH, -1))
      sqlite3_result_error_toobig(context);
    else
      sqlite3_result_text64(context, text, static_cast<sqlite3_uint64>(size), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

void install_loud_printf(sqlite3* db) {
  auto* own = new LoudPrintf;
  if (sqlite3_open_v2(":memory:", &own->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    delete own;
    throw std::runtime_error("cannot open the connection of the session's printf");
  }
  // Not marked deterministic: SQLite would make a text whose arguments are
  // known ahead once and copy it to where it is read.
  constexpr int flags = SQLITE_UTF8;
  // The connection's end frees it (once: format shares it).
  if (sqlite3_create_function_v2(db, "printf", -1, flags, own, loud_printf, nullptr, nullptr,
                                 [](void* data) { delete static_cast<LoudPrintf*>(data); }) != SQLITE_OK)
    throw std::runtime_error("cannot install the session's printf");
  sqlite3_create_function_v2(db, "format", -1, flags, own, loud_printf, nullptr, nullptr, nullptr);
}

}  // namespace

void StatementWatch::begin() {
  started = looked = steady_seconds();
  reason = Reason::None;
  refused = false;
}

sqlite3* harden_session_connection(Connection& connection, StatementWatch* watch) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  if (!sqlite || !sqlite->native_handle()) throw std::runtime_error("the session connection is not a local file");
  sqlite3* db = sqlite->native_handle();
  int applied = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied);
  refused_functions(db);  // read before the authorizer asks
  sqlite3_set_authorizer(db, session_authorizer, watch);
  sqlite->limit_kept_statements(KEPT_STATEMENT_BYTES);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
  install_loud_printf(db);
  sqlite3_progress_handler(db, 1000, watch_statement, watch);
  return db;
}

namespace {

// The first word of a statement after white space, comments and empty
// statements (SQLite skips a leading ";"), upper-cased; `from` moves past it.
QByteArray next_word(const QByteArray& sql, qsizetype& from) {
  qsizetype i = from;
  for (;;) {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == ';')) ++i;
    if (sql.mid(i, 2) == "--") {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.mid(i, 2) == "/*") {
      const qsizetype end = sql.indexOf("*/", i + 2);
      i = end < 0 ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  const qsizetype start = i;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
  from = i;
  return sql.mid(start, i - start).toUpper();
}

}  // namespace

bool takes_write_lock(sqlite3* db, const QString& sql) {
  const QByteArray utf8 = sql.toUtf8();
  qsizetype at = 0;
  if (next_word(utf8, at) == "BEGIN") {
    const QByteArray mode = next_word(utf8, at);
    return mode == "IMMEDIATE" || mode == "EXCLUSIVE";
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()), 0, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  const bool writes = stmt && !sqlite3_stmt_readonly(stmt);
  sqlite3_finalize(stmt);
  return writes;
}

bool refused_for_devices(const QString& sql) {
  const QByteArray utf8 = sql.toUtf8();
  qsizetype at = 0;
  const QByteArray head = next_word(utf8, at);
  if (head == "VACUUM") return true;
  return head == "EXPLAIN" && next_word(utf8, at) != "QUERY";
}

bool refused_in_engine_words(const MessageMap& reply) {
  const QString message = reply.value(QStringLiteral("error")).to_map().value(QStringLiteral("message")).to_text();
  return (message.startsWith(QLatin1String("table ")) && message.endsWith(QLatin1String(" may not be modified"))) ||
         message == QLatin1String("You can only execute one statement at a time.");
}

bool holds_write_lock(sqlite3* db) { return sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE; }

WriteScope::Statements::Statements(sqlite3* db) : db_(db) {
  const auto prepare = [db](const char* text) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return static_cast<sqlite3_stmt*>(nullptr);
    }
    return stmt;
  };
  begin_ = prepare("BEGIN");
  savepoint_ = prepare("SAVEPOINT tarnu_write");
  release_ = prepare("RELEASE tarnu_write");
}

WriteScope::Statements::~Statements() {
  sqlite3_finalize(begin_);
  sqlite3_finalize(savepoint_);
  sqlite3_finalize(release_);
}

bool WriteScope::Statements::run(sqlite3_stmt* kept, const char* text) {
  if (!kept) return sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
  const int rc = sqlite3_step(kept);
  sqlite3_reset(kept);
  return rc == SQLITE_DONE;
}

WriteScope::WriteScope(Statements& statements, const QString& sql) : statements_(statements), db_(statements.db()) {
  const QByteArray utf8 = sql.toUtf8();
  qsizetype at = 0;
  if (next_word(utf8, at) == "BEGIN") return;
  // The connection opens a transaction for a statement that starts with
  // its write, and none for another (which a savepoint alone then covers).
  opened_ = sqlite3_get_autocommit(db_) != 0 && counts_changes(sql);
  active_ = (!opened_ || statements_.run(statements_.begin_, "BEGIN")) &&
            statements_.run(statements_.savepoint_, "SAVEPOINT tarnu_write");
}

void WriteScope::keep() {
  if (active_ && !sqlite3_get_autocommit(db_)) statements_.run(statements_.release_, "RELEASE tarnu_write");
  active_ = false;
}

WriteScope::~WriteScope() {
  // A stopped write may have ended the transaction already (SQLite rolls it
  // back whole).
  if (!active_ || sqlite3_get_autocommit(db_)) return;
  sqlite3_exec(db_, opened_ ? "ROLLBACK" : "ROLLBACK TO tarnu_write; RELEASE tarnu_write", nullptr, nullptr, nullptr);
}


namespace {

// The bytes a value takes in a reply's JSON text, with its separator.
qint64 reply_size(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString: {
      const QString text = value.toString();
      qint64 size = 3;
      for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
          size += 6;
        else if (u == u'"' || u == u'\\')
          size += 2;
        else if (u < 0x80)
          size += 1;
        else if (u < 0x800 || c.isSurrogate())
          size += 2;
        else
          size += 3;
      }
      return size;
    }
    case QMetaType::QByteArray:
      return (value.toByteArray().size() + 2) / 3 * 4 + 12;
    default:
      return 25;
  }
}

// The positional values of a reading statement's parameters; none when they
// do not bind (a name missing, a value of another kind).
std::optional<QVariantList> bound_values(sqlite3_stmt* stmt, const MessageValue& params) {
  if (params.kind() == MessageValue::Kind::List) return positional_parameters(params.to_list());
  if (params.is_null()) return QVariantList();
  if (!params.is_map()) return std::nullopt;
  const QVariantMap named = named_parameters(params.to_map());
  QVariantList positional;
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (!name || name[0] == '?') return std::nullopt;
    const auto it = named.constFind(QString::fromUtf8(name + 1));
    if (it == named.constEnd()) return std::nullopt;
    positional << it.value();
  }
  return positional;
}

}  // namespace

std::optional<QByteArray> read_rows_frame(Connection& connection, const QString& sql, const MessageValue& params,
                                          qint64 max_bytes, const std::function<void(qint64)>& grow) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  sqlite3* db = sqlite ? sqlite->native_handle() : nullptr;
  if (!db) return std::nullopt;
  // Its shape read off the statement the run uses: a device's every
  // request would otherwise be prepared twice.
  int count = 0;
  bool writes = false;
  bool kept = false;
  int made = 0;  // how often SQLite made the kept one anew
  std::optional<QVariantList> positional;
  const auto column_names = [](sqlite3_stmt* raw) {
    MessageList names;
    for (int i = 0; i < sqlite3_column_count(raw); ++i)
      names << MessageValue(QString::fromUtf8(sqlite3_column_name(raw, i)));
    return names;
  };
  MessageList columns;
  try {
    const bool prepared = sqlite->look_at_statement(sql, [&](sqlite3_stmt* raw, bool is_kept) {
      count = sqlite3_column_count(raw);
      if (count == 0) return;
      // A write with RETURNING is read the same way: its rows would
      // otherwise be held whole before their size is known.
      writes = !sqlite3_stmt_readonly(raw);
      positional = bound_values(raw, params);
      columns = column_names(raw);
      kept = is_kept;
      made = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
    });
    if (!prepared) return std::nullopt;
  } catch (const Error& error) {
    // Short of memory to read it, it would be short again on the other way;
    // any other refusal is told there.
    if (error.result_code() == SQLITE_NOMEM) throw;
    return std::nullopt;
  }
  if (count == 0 || !positional) return std::nullopt;
  // The reply as the frame layer writes it, room for the header first.
  const auto header = [](const MessageList& names) {
    return R"({"ok":true,"columns":)" + write_json(MessageValue(names)) + R"(,"rows":[)";
  };
  QByteArray frame(4, '\0');
  frame += header(columns);
  const qsizetype header_end = frame.size();
  connection.for_each_row(sql, *positional, [&](const RowView& row) {
    // The row's size as stored, its least size in the reply, is heard
    // before any of it is copied; texts and bytes are then written straight
    // from where SQLite holds them.
    QList<std::optional<RowView::Stored>> stored;
    qint64 least = 2;
    for (int i = 0; i < row.size(); ++i) {
      stored << row.stored(i);
      const std::optional<RowView::Stored>& value = stored.constLast();
      least += 1 + (!value ? 25 : value->text ? value->size + 2 : (value->size + 2) / 3 * 4 + 9);
    }
    const auto hear = [&](qint64 size) {
      if (size > max_bytes) throw DataError(kResultTooLarge);
      grow(size);
      // Past a small one, room for the largest at once: never grown and
      // copied (nor left behind in pieces), and only what is written takes
      // memory.
      if (size > (64 << 10) && frame.capacity() < max_bytes + 68) frame.reserve(max_bytes + 68);
    };
    const qsizetype start = frame.size();
    hear(start - 4 + least);
    frame += frame.back() != '[' ? ",[" : "[";
    for (int i = 0; i < row.size(); ++i) {
      if (i) frame += ',';
      const std::optional<RowView::Stored>& value = stored[i];
      if (value && !value->text) {
        append_json_bytes(frame, value->data, value->size);
      } else if (!value || !append_json_text(frame, value->data, value->size)) {
        frame += write_json(MessageValue::from_variant(row.value(i)));
      }
      // Escapes make a text longer than stored.
      if (frame.size() - 4 > max_bytes) throw DataError(kResultTooLarge);
    }
    frame += ']';
    if (frame.size() - start > least) hear(frame.size() - 4);
  });
  // The schema moved since the kept statement was last made: SQLite made it
  // anew at its first step, and its columns are the ones its rows hold.
  if (kept) {
    sqlite->look_at_statement(sql, [&](sqlite3_stmt* raw, bool) {
      if (sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0) != made)
        frame.replace(4, header_end - 4, header(column_names(raw)));
    });
  }
  const QByteArray lastrowid =
      writes && inserts_row(sql) ? QByteArray::number(static_cast<qint64>(sqlite3_last_insert_rowid(db))) : "null";
  const QByteArray rowcount =
      writes && counts_changes(sql) ? QByteArray::number(static_cast<qint64>(sqlite3_changes64(db))) : "-1";
  frame += R"(],"lastrowid":)" + lastrowid + R"(,"rowcount":)" + rowcount + R"(,"in_tx":)" +
           (connection.in_transaction() ? QByteArrayLiteral("true}") : QByteArrayLiteral("false}"));
  qToBigEndian<quint32>(static_cast<quint32>(frame.size() - 4), frame.data());
  return frame;
}

MessageMap LanServer::_dispatch(Connection& connection, const MessageMap& message) {
  const MessageValue op_value = message.value(QStringLiteral("op"));
  const QString op = op_value.is_text() ? op_value.to_text() : QString();
  try {
    if (op == QLatin1String("execute")) {
      const QString sql = required_sql(message);
      const MessageValue params = message.value(QStringLiteral("params"));
      Cursor cursor = run_with(connection, sql, params);
      return _cursor_result(connection, cursor, inserts_row(sql), limits.max_result_bytes);
    }
    if (op == QLatin1String("executemany")) {
      const QString sql = required_sql(message);
      const MessageValue params = message.value(QStringLiteral("params"));
      if (!params.is_null() && params.kind() != MessageValue::Kind::List)
        throw std::runtime_error("\"params\" must be an array of parameter sets");
      const MessageList sets = params.to_list();
      bool all_positional = true;
      QList<QVariantList> positional;
      for (const MessageValue& set : sets) {
        if (set.kind() == MessageValue::Kind::List)
          positional << positional_parameters(set.to_list());
        else
          all_positional = false;
      }
      if (all_positional) {
        Cursor cursor = connection.executemany(sql, positional);
        return _cursor_result(connection, cursor, false);
      }
      // Named sets: one statement each, the changed rows summed.
      qint64 changed = -1;
      for (const MessageValue& set : sets) {
        Cursor cursor = run_with(connection, sql, set);
        if (cursor.rowcount() >= 0) changed = std::max<qint64>(changed, 0) + cursor.rowcount();
      }
      return MessageMap{{"ok", true},         {"columns", MessageList()}, {"rows", MessageList()},
                        {"lastrowid", nullptr}, {"rowcount", changed},      {"in_tx", connection.in_transaction()}};
    }
    if (op == QLatin1String("commit") || op == QLatin1String("rollback") || op == QLatin1String("ping")) {
      // As SQLite refuses it: a commit after its transaction was ended (a
      // stopped write, the hold's end) must not read as stored.
      if (op == QLatin1String("commit") && !connection.in_transaction())
        throw OperationalError(QStringLiteral("cannot commit - no transaction is active"));
      if (op == QLatin1String("commit")) connection.commit();
      if (op == QLatin1String("rollback")) connection.rollback();
      return MessageMap{{"ok", true}, {"in_tx", connection.in_transaction()}};
    }
    if (op == QLatin1String("rpc")) {
      const MessageValue name = message.value(QStringLiteral("name"));
      const QString key = value_text(name);
      const RpcHandler* handler = nullptr;
      for (const auto& entry : rpc) {
        if (entry.first == key && name.is_text()) handler = &entry.second;
      }
      if (!handler) throw UserError(QStringLiteral("أمر غير معروف: ") + key);
      const MessageValue args = message.value(QStringLiteral("args"));
      const MessageValue kwargs = message.value(QStringLiteral("kwargs"));
      if (!args.is_null() && args.kind() != MessageValue::Kind::List) throw std::runtime_error("\"args\" must be an array");
      if (!kwargs.is_null() && !kwargs.is_map()) throw std::runtime_error("\"kwargs\" must be an object");
      const MessageValue result = (*handler)(args.to_list(), kwargs.to_map());
      return MessageMap{{"ok", true}, {"result", result}, {"in_tx", connection.in_transaction()}};
    }
    throw UserError(QStringLiteral("عملية غير معروفة: ") + value_text(op_value));
  } catch (const std::exception&) {
    return failure_reply(connection);
  }
}

namespace {
thread_local int t_failure_code = 0;
}  // namespace

int last_failure_code() { return t_failure_code; }
void forget_failure_code() { t_failure_code = 0; }

MessageMap failure_reply(Connection& connection) {
  try {
    throw;
  } catch (const Error& error) {
    t_failure_code = error.result_code();
    return MessageMap{{"ok", false}, {"in_tx", connection.in_transaction()}, {"error", error_map(error.kind(), error.message())}};
  } catch (const UserError& error) {
    return MessageMap{{"ok", false}, {"in_tx", connection.in_transaction()},
                      {"error", error_map(QStringLiteral("ValueError"), error.message())}};
  } catch (const std::exception& error) {
    return MessageMap{{"ok", false}, {"in_tx", connection.in_transaction()},
                      {"error", error_map(QStringLiteral("RuntimeError"), QString::fromUtf8(error.what()))}};
  }
}

MessageMap LanServer::_cursor_result(Connection& connection, Cursor& cursor, bool reports_lastrowid,
                                     qint64 max_bytes) {
  MessageList columns;
  MessageList rows;
  if (const auto description = cursor.description()) {
    for (const QVariantList& entry : *description) columns << MessageValue(entry.value(0).toString());
  }
  if (!columns.isEmpty()) {
    qint64 size = 0;
    while (const std::optional<Row> row = cursor.fetchone()) {
      MessageList values;
      for (const QVariant& value : row->values()) {
        size += reply_size(value);
        values << MessageValue::from_variant(value);
      }
      if (size > max_bytes) {
        cursor.close();
        throw DataError(kResultTooLarge);
      }
      rows << MessageValue(values);
    }
  }
  const MessageValue lastrowid = reports_lastrowid ? MessageValue(cursor.lastrowid()) : MessageValue();
  return MessageMap{{"ok", true},          {"columns", columns},           {"rows", rows},
                    {"lastrowid", lastrowid}, {"rowcount", cursor.rowcount()}, {"in_tx", connection.in_transaction()}};
}


}  // namespace tarnu::network
