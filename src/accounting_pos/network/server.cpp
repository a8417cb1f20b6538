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
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/platform/private_file.h"
#include "accounting_pos/version.h"

namespace tarnu::network {

namespace {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.network.server"));
  return logger;
}

const QString kAuthRefusal = QStringLiteral("هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه");
const QString kWrongCode = QStringLiteral("رمز الاقتران غير صحيح أو منتهي");
const QString kMissingDeviceId = QStringLiteral("معرّف الجهاز مفقود");
const QString kAlreadyPaired =
    QStringLiteral("هذا الجهاز مقترن من قبل؛ ألغِ اقترانه من الجهاز الرئيسي أولاً ثم أعد الاقتران");
const QString kNotAllowed = QStringLiteral("غير مصرح");
const QString kUnknownCommand = QStringLiteral("أمر غير معروف");
const QString kTooManySessions = QStringLiteral("عدد الاتصالات المفتوحة من هذا الجهاز بلغ الحد الأقصى");
const QString kStatementTooLong = QStringLiteral("استغرق الطلب أكثر من %1 ثانية فأُوقف");
const QString kResultTooLarge = QStringLiteral("نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة");
const QString kHeldTooLong =
    QStringLiteral("أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من %1 ثانية، ولم يُحفظ منها شيء");
const QString kNoRoomForMessage =
    QStringLiteral("الجهاز الرئيسي مشغول باستقبال رسائل كبيرة؛ أعد المحاولة بعد قليل");

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void name_thread(const char* name) {
  char shortened[16] = {};  // the kernel keeps 15 characters
  std::memcpy(shortened, name, std::min(std::strlen(name), sizeof shortened - 1));
  pthread_setname_np(pthread_self(), shortened);
}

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

// The text form of a request value in the unknown-request messages.
QString value_text(const MessageValue& value) {
  if (value.is_text()) return value.to_text();
  return QString::fromUtf8(write_json(value));
}

// The statement's first word; read on every request, so without a pattern.
bool inserts_row(const QString& sql) {
  const QStringView text = QStringView(sql).trimmed();
  qsizetype end = 0;
  while (end < text.size() && !text[end].isSpace()) ++end;
  const QStringView head = text.left(end);
  return head.compare(u"INSERT", Qt::CaseInsensitive) == 0 || head.compare(u"REPLACE", Qt::CaseInsensitive) == 0;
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

// The tables the program makes when it first needs them, which a till may
// be the first to need: the signing secret's and the audit archive (whose
// columns follow the audit log's).
bool runtime_table(const char* name) {
  static const QSet<QByteArray> tables{"local_secrets", "audit_logs_archive"};
  return name && tables.contains(QByteArray(name).toLower());
}

// A paired device runs the program's statements on the main database and
// nothing more: no other file (ATTACH, VACUUM INTO, which reports itself as
// one, DETACH), no change of the schema beyond the program's own runtime
// tables, and no pragma that changes the connection or the file.
int session_authorizer(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_CREATE_TABLE:
      return runtime_table(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_ALTER_TABLE:  // database, then table
      return second && QByteArray(second).toLower() == "audit_logs_archive" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_ATTACH: {
      const QByteArray name = first ? QByteArray(first) : QByteArray();
      return !name.isEmpty() && name != ":memory:" ? SQLITE_DENY : SQLITE_OK;
    }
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
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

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
  void begin() {
    started = looked = steady_seconds();
    reason = Reason::None;
  }
};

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

void harden_session_connection(Connection& connection, StatementWatch* watch) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  if (!sqlite || !sqlite->native_handle()) throw std::runtime_error("the session connection is not a local file");
  sqlite3* db = sqlite->native_handle();
  int applied = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied);
  sqlite3_set_authorizer(db, session_authorizer, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
  sqlite3_progress_handler(db, 1000, watch_statement, watch);
}

// The first word of a statement after white space and comments, upper-cased;
// `from` moves past it.
QByteArray next_word(const QByteArray& sql, qsizetype& from) {
  qsizetype i = from;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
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

// Whether the statement takes the write lock: it changes the file, or it
// begins a transaction that takes the lock at once (BEGIN IMMEDIATE, which
// is how the program's writes start, or EXCLUSIVE). A text that does not
// prepare is left for the run to report.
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

bool holds_write_lock(sqlite3* db) { return sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE; }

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

// A reading statement's result, read row by row so that one past the cap
// is refused before it is all in memory. None when the statement is not
// one (it writes, has no result columns, or its parameters do not bind by
// name); the ordinary run then takes it, and reports its errors.
std::optional<MessageMap> read_rows(Connection& connection, const QString& sql, const MessageValue& params,
                                    qint64 max_bytes) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  sqlite3* db = sqlite ? sqlite->native_handle() : nullptr;
  if (!db) return std::nullopt;
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()), 0, &raw, &tail) != SQLITE_OK || !raw) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  const int count = sqlite3_column_count(raw);
  if (count == 0 || !sqlite3_stmt_readonly(raw) || QByteArray(tail).trimmed().size() > 0) return std::nullopt;
  MessageList columns;
  for (int i = 0; i < count; ++i) columns << MessageValue(QString::fromUtf8(sqlite3_column_name(raw, i)));
  QVariantList positional;
  if (params.kind() == MessageValue::Kind::List) {
    positional = positional_parameters(params.to_list());
  } else if (params.is_map()) {
    const QVariantMap named = named_parameters(params.to_map());
    for (int i = 1; i <= sqlite3_bind_parameter_count(raw); ++i) {
      const char* name = sqlite3_bind_parameter_name(raw, i);
      if (!name || name[0] == '?') return std::nullopt;
      const auto it = named.constFind(QString::fromUtf8(name + 1));
      if (it == named.constEnd()) return std::nullopt;
      positional << it.value();
    }
  } else if (!params.is_null()) {
    return std::nullopt;
  }
  MessageList rows;
  qint64 size = 0;
  connection.for_each_row(sql, positional, [&](const RowView& row) {
    MessageList values;
    values.reserve(row.size());
    for (int i = 0; i < row.size(); ++i) {
      const QVariant value = row.value(i);
      size += reply_size(value);
      values << MessageValue::from_variant(value);
    }
    if (size > max_bytes) throw DataError(kResultTooLarge);
    rows << MessageValue(values);
  });
  return MessageMap{{"ok", true},          {"columns", columns}, {"rows", rows},
                    {"lastrowid", nullptr}, {"rowcount", -1},     {"in_tx", connection.in_transaction()}};
}

// Positional and named arguments bound to a handler's parameters the way a
// call would bind them; a mismatch is the handler's runtime error.
struct Parameter {
  QString name;
  std::optional<MessageValue> fallback;
};
MessageList bind_arguments(const QString& handler, const QList<Parameter>& parameters, const MessageList& args,
                           const MessageMap& kwargs) {
  if (args.size() > parameters.size()) {
    throw std::invalid_argument(QStringLiteral("%1() takes %2 positional arguments but %3 were given")
                                    .arg(handler)
                                    .arg(parameters.size())
                                    .arg(args.size())
                                    .toStdString());
  }
  MessageList bound;
  for (int i = 0; i < parameters.size(); ++i) {
    const Parameter& parameter = parameters[i];
    const bool named = kwargs.contains(parameter.name);
    if (i < args.size()) {
      if (named) {
        throw std::invalid_argument(
            QStringLiteral("%1() got multiple values for argument '%2'").arg(handler, parameter.name).toStdString());
      }
      bound << args[i];
    } else if (named) {
      bound << kwargs.value(parameter.name);
    } else if (parameter.fallback) {
      bound << *parameter.fallback;
    } else {
      throw std::invalid_argument(QStringLiteral("%1() missing 1 required positional argument: '%2'")
                                      .arg(handler, parameter.name)
                                      .toStdString());
    }
  }
  for (const QString& key : kwargs.keys()) {
    bool known = false;
    for (const Parameter& parameter : parameters) known = known || parameter.name == key;
    if (!known) {
      throw std::invalid_argument(
          QStringLiteral("%1() got an unexpected keyword argument '%2'").arg(handler, key).toStdString());
    }
  }
  return bound;
}

MessageMap skipped_send_result() {
  return MessageMap{{"success", true},       {"status", "SKIPPED"},        {"uuid", ""},
                    {"invoice_hash", ""},    {"icv", 0},                   {"qr_code", ""},
                    {"warnings", MessageList()}, {"errors", MessageList()}, {"raw_response", MessageMap()},
                    {"message", QStringLiteral("التكامل غير مفعّل")}};
}

std::mutex services_lock;
RpcServices& registered_services() {
  static RpcServices services;
  return services;
}

RpcServices with_defaults(RpcServices services) {
  if (!services.einvoice_send) services.einvoice_send = [](const QVariantMap&) { return skipped_send_result(); };
  if (!services.einvoice_resend_pending) services.einvoice_resend_pending = [] { return MessageList(); };
  if (!services.einvoice_status) {
    services.einvoice_status = [] {
      return MessageMap{{"status", "NotConnected"}, {"message", QStringLiteral("لا توجد جهة ضريبية مفعّلة")}};
    };
  }
  if (!services.backup_create || !services.backup_list) {
    const auto unavailable = [] { return std::runtime_error("backup service is not available in this process"); };
    if (!services.backup_create) services.backup_create = [unavailable](const QString&, qint64) -> MessageValue { throw unavailable(); };
    if (!services.backup_list) services.backup_list = [unavailable]() -> MessageValue { throw unavailable(); };
  }
  return services;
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
  const QByteArray x = a.toLatin1();
  const QByteArray y = b.toLatin1();
  // Compare against a same-length copy so the time does not depend on where
  // the texts differ; the length difference is folded into the result.
  const QByteArray& longer = x.size() >= y.size() ? x : y;
  QByteArray left = x.leftJustified(longer.size(), '\0');
  QByteArray right = y.leftJustified(longer.size(), '\0');
  const bool same = CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(longer.size())) == 0;
  return same && x.size() == y.size();
}

namespace {
// What a peer sent against a secret of ours: text outside ASCII (digits of
// another script, say) is simply not the secret.
bool same_secret(const QString& received, const QString& secret) {
  try {
    return constant_time_equal(received, secret);
  } catch (const std::invalid_argument&) {
    return false;
  }
}
}  // namespace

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
    if (!file.open(QIODevice::ReadOnly)) throw NetworkFileError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    content = file.readAll();
  }
  for (const char c : content) {
    if (static_cast<unsigned char>(c) > 0x7f) throw std::runtime_error("admin.key does not hold ASCII text");
  }
  return QString::fromLatin1(content).trimmed();
}

// ---- remote calls ----
void set_rpc_services(RpcServices services) {
  std::lock_guard guard(services_lock);
  registered_services() = std::move(services);
}

RpcServices rpc_services() {
  std::lock_guard guard(services_lock);
  return with_defaults(registered_services());
}

RpcTable default_rpc_handlers() {
  RpcTable table;
  table << qMakePair(QStringLiteral("server.info"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_server_info"), {}, args, kwargs);
                       return MessageValue(MessageMap{
                           {"app_version", app_version()}, {"schema_version", schema_version()}, {"protocol", PROTOCOL_VERSION}});
                     }));
  table << qMakePair(QStringLiteral("einvoice.send"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       const MessageList bound =
                           bind_arguments(QStringLiteral("_rpc_einvoice_send"), {{QStringLiteral("document"), {}}}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_send(bound[0].to_variant().toMap()));
                     }));
  table << qMakePair(QStringLiteral("einvoice.resend_pending"),
                     RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_einvoice_resend_pending"), {}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_resend_pending());
                     }));
  table << qMakePair(QStringLiteral("einvoice.status"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_einvoice_status"), {}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_status());
                     }));
  table << qMakePair(QStringLiteral("backup.create"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       const MessageList bound = bind_arguments(QStringLiteral("_rpc_backup_create"),
                                                                {{QStringLiteral("notes"), MessageValue("")},
                                                                 {QStringLiteral("acting_user_id"), MessageValue()}},
                                                                args, kwargs);
                       const MessageValue notes = bound[0];
                       return rpc_services().backup_create(notes.is_text() ? notes.to_text() : value_text(notes),
                                                           bound[1].to_int());
                     }));
  table << qMakePair(QStringLiteral("backup.list"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_backup_list"), {}, args, kwargs);
                       return rpc_services().backup_list();
                     }));
  return table;
}

MessageValue _jsonable(const QVariant& value) {
  if (!value.isValid()) return MessageValue();
  switch (value.typeId()) {
    case QMetaType::Nullptr:
      return MessageValue();
    case QMetaType::Bool:
      return MessageValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
      return MessageValue(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      if (value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return MessageValue(value.toLongLong());
      return MessageValue(value.toString());
    case QMetaType::Double:
    case QMetaType::Float:
      return MessageValue(value.toDouble());
    case QMetaType::QString:
      return MessageValue(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      MessageList out;
      for (const QVariant& item : value.toList()) out << _jsonable(item);
      return MessageValue(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      MessageMap out;
      const QVariantMap map = value.toMap();
      for (auto it = map.constBegin(); it != map.constEnd(); ++it) out.insert(it.key(), _jsonable(it.value()));
      return MessageValue(out);
    }
    case QMetaType::QDateTime:
    {
      const QDateTime moment = value.toDateTime();
      return MessageValue(moment.toString(moment.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                               : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    case QMetaType::QDate:
      return MessageValue(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
      return MessageValue(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QByteArray:
      return MessageValue(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QUrl:
      return MessageValue(value.toUrl().toString(QUrl::PreferLocalFile));
    default:
      if (value.canConvert<QString>()) return MessageValue(value.toString());
      throw std::runtime_error(QStringLiteral("Object of type %1 is not JSON serializable")
                                   .arg(QString::fromLatin1(value.typeName()))
                                   .toStdString());
  }
}

// ---- server lifecycle ----
struct LanServer::PendingSlot {
  LanServer* server;
  int fd = -1;
  QString address;
  bool stranger = false;
  bool held = true;
  bool pairing = false;
  void release() {
    if (!held) return;
    held = false;
    std::lock_guard guard(server->_lock);
    --server->pending_;
    if (pairing)
      --server->pending_pairing_;
    else if (stranger)
      --server->pending_strangers_;
    if (--server->pending_by_address_[address] <= 0) server->pending_by_address_.remove(address);
    server->pending_deadlines_.remove(fd);
  }
  ~PendingSlot() { release(); }
};

LanServer::LanServer(int port, int discovery_port, std::function<void()> on_change)
    : port(port),
      discovery_port(discovery_port),
      on_change(on_change ? std::move(on_change) : std::function<void()>([] {})),
      on_shutdown([this] { stop(); }),
      rpc(default_rpc_handlers()),
      clock([] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }),
      hold_clock(steady_seconds) {}

LanServer::~LanServer() {
  stop();
  closing_ = true;
  turns_.close();
  if (budget_) budget_->close();
  {
    std::lock_guard guard(_lock);
    for (auto it = live_sockets_.constBegin(); it != live_sockets_.constEnd(); ++it) ::shutdown(it.key(), SHUT_RDWR);
  }
  // Every connection thread is joined, its thread-local clean-up included,
  // before the process's shared state can go.
  for (;;) {
    std::list<std::thread> workers;
    {
      std::lock_guard guard(threads_lock_);
      workers.swap(workers_);
      finished_.clear();
    }
    if (workers.empty()) break;
    for (std::thread& worker : workers) {
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else if (worker.joinable())
        worker.join();
    }
  }
}

double LanServer::now() const { return clock(); }

void LanServer::spawn(std::function<void()> work) {
  reap_finished();
  std::lock_guard guard(threads_lock_);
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
        if (it->get_id() == id) {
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
  if (!budget_) budget_ = std::make_unique<MessageBudget>(limits.message_budget);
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
    const QString error = os_error("bind");
    ::close(fd);
    throw StreamError(error);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  tcp_ = fd;
  port = ntohs(address.sin_port);
  stop_accepting_ = false;
  accept_thread_ = std::thread([this] {
    name_thread("tarnu-lan-tcp");
    accept_loop();
  });
  _start_discovery();
  log().info(QStringLiteral("خدمة الشبكة تعمل على المنفذ %1").arg(port));
}

void LanServer::stop() {
  std::lock_guard guard(lifecycle_);
  if (tcp_ >= 0) {
    stop_accepting_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(tcp_);
    tcp_ = -1;
  }
  if (udp_ >= 0) {
    const int fd = udp_;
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
  pending_deadlines_.insert(
      fd, PendingDeadline{accepted + limits.handshake, accepted + limits.first_message, false, !trusted, pairing});
  live_sockets_.insert(fd, QString());
  return true;
}

// The limits hold from the accept, however slowly the peer sends: a
// connection past its deadline is shut, which ends its thread's read.
void LanServer::end_overdue_connections() {
  const double now = steady_seconds();
  std::lock_guard guard(_lock);
  for (auto it = pending_deadlines_.begin(); it != pending_deadlines_.end(); ++it) {
    const double deadline = it->handshaken ? it->first_message : it->handshake;
    if (now < deadline) continue;
    ::shutdown(it.key(), SHUT_RDWR);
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
  std::lock_guard guard(_lock);
  known_addresses_ = addresses;
}

void LanServer::handle(int fd, const QString& address, int peer_port) {
  PendingDeadline admitted;
  {
    std::lock_guard guard(_lock);
    admitted = pending_deadlines_.value(fd);
  }
  PendingSlot slot{this, fd, address, admitted.stranger, true, admitted.pairing};
  set_socket_timeout(fd, limits.handshake);
  SSL* ssl = SSL_new(context_.get());
  if (ssl) {
    SSL_set_fd(ssl, fd);
    TlsStream stream(fd, ssl);
    ERR_clear_error();
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard guard(_lock);
        if (auto it = pending_deadlines_.find(fd); it != pending_deadlines_.end()) it->handshaken = true;
      }
      try {
        run_connection(stream, address, slot);
      } catch (const std::exception& error) {
        log().exception(QStringLiteral("خطأ غير متوقع في جلسة %1").arg(address), error);
      }
    } else {
      const QString reason = errno == EAGAIN ? QStringLiteral("timed out") : tls_error_text();
      log().debug(QStringLiteral("فشل مصافحة TLS من %1:%2: %3").arg(address).arg(peer_port).arg(reason));
    }
  }
  {
    std::lock_guard guard(_lock);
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
    store.clear();
  }
  const QString host = host_network()->host_name();
  return store.isEmpty() ? host : QStringLiteral("%1 (%2)").arg(store, host);
}

MessageMap LanServer::_info() const {
  return MessageMap{{"name", display_name()},
                    {"app_version", app_version()},
                    {"schema_version", schema_version()},
                    {"protocol", PROTOCOL_VERSION}};
}

// ---- sessions ----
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
    if (!reserve_session(*device, address)) {
      send_message(stream, refusal(QStringLiteral("OperationalError"), kTooManySessions));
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

LanServer::Received LanServer::receive_request(TlsStream& stream, bool in_tx, const std::function<bool()>& peer_gone) {
  Received received;
  const quint32 length = recv_length(stream);
  if (length > UNCOUNTED_MESSAGE_BYTES && budget_) {
    const qint64 cost = MESSAGE_COST_FACTOR * static_cast<qint64>(length);
    const auto gone = [&] { return closing_ || peer_gone(); };
    if (!budget_->take(cost, limits.budget_wait, gone)) {
      if (gone()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
      // Read past it unkept, so the session stays in step and goes on.
      skip_payload(stream, length);
      received.refused = MessageMap{{"ok", false},
                                    {"in_tx", in_tx},
                                    {"error", error_map(QStringLiteral("OperationalError"), kNoRoomForMessage)}};
      return received;
    }
    received.share = BudgetShare(*budget_, cost);
  }
  received.request = recv_payload(stream, length);
  return received;
}

void LanServer::run_session(TlsStream& stream, const QString& address, const MessageMap& device,
                            quint64 revocation_mark) {
  const QString device_id = device.value(QStringLiteral("device_id")).to_text();
  const quint64 session = ++sessions_started_;
  ConnectionPtr connection;
  {
    std::lock_guard guard(_lock);
    live_sockets_.insert(stream.fd(), device_id);
  }
  // Outlives End: the connection's progress handler points at it.
  StatementWatch watch;
  watch.fd = stream.fd();
  watch.limit = limits.statement;
  bool write_turn = false;
  struct End {
    LanServer* server;
    const MessageMap& device;
    const QString& address;
    ConnectionPtr& connection;
    bool& write_turn;
    quint64 session;
    ~End() {
      if (connection) {
        try {
          if (connection->in_transaction()) connection->rollback();
        } catch (...) {
        }
        try {
          connection->close();
        } catch (...) {
        }
      }
      // Only once the transaction is gone may the next writer go.
      if (write_turn) server->turns_.end();
      server->turns_.forget(session);
      server->_mark_connected(device, address, -1);
    }
  } end{this, device, address, connection, write_turn, session};

  connection = get_local_connection();
  harden_session_connection(*connection, &watch);
  sqlite3* const db = dynamic_cast<SqliteConnection&>(*connection).native_handle();
  const auto abandoned = [&] {
    log().warning(QStringLiteral("إلغاء معاملة معلّقة من %1 بعد صمت طويل")
                      .arg(device.value(QStringLiteral("device_name")).to_text()));
  };
  const auto overlong = [&] {
    log().warning(QStringLiteral("إلغاء معاملة من %1 احتفظت بقفل الكتابة أكثر من %2 ثانية")
                      .arg(device.value(QStringLiteral("device_name")).to_text())
                      .arg(limits.tx_total));
  };
  const auto peer_gone = [fd = stream.fd()] {
    pollfd peer{fd, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR));
  };
  // Whether a statement takes the write lock, by its text (a till sends the
  // same few hundred over and over).
  QHash<QString, bool> writes_by_text;
  // An open transaction holds the write lock: it lasts so long after its
  // last statement, whatever else (pings) the device sends meanwhile, and
  // so long in all from its first write, longer only while it keeps
  // writing. A turn kept for the session's next write goes on the same
  // clock.
  double last_statement = steady_seconds();
  double first_write = -1, last_write = -1, kept_from = -1;
  const auto hold_left = [&] {
    if (first_write < 0) return std::numeric_limits<double>::infinity();
    return std::max(first_write + limits.tx_total, last_write + limits.write_quiet) - hold_clock();
  };
  const auto release_turn = [&](bool keep) {
    if (write_turn) {
      write_turn = false;
      if (keep) {
        kept_from = first_write;
        turns_.end(session, limits.keep_turn);
      } else {
        turns_.end();
      }
    }
    first_write = last_write = -1;
  };
  bool kept_turn = false;  // the turn in hand was kept from the last transaction
  // The hold ended while the device was silent: the transaction is undone,
  // and the device's next request hears why before the session ends.
  bool held_over = false;
  const MessageMap held_over_reply{
      {"ok", false},
      {"in_tx", false},
      {"error", error_map(QStringLiteral("OperationalError"), kHeldTooLong.arg(limits.tx_total))}};
  const auto end_hold = [&] {
    overlong();
    try {
      if (connection->in_transaction()) connection->rollback();
    } catch (const Error&) {
      // the session ends below; its end rolls back again
    }
    release_turn(false);
  };
  while (true) {
    const bool in_tx = connection->in_transaction();
    double wait = limits.idle;
    if (in_tx) {
      wait = limits.tx_idle - (steady_seconds() - last_statement);
      if (wait <= 0) {
        abandoned();
        return;
      }
    }
    if (hold_left() <= 0) {
      end_hold();
      held_over = true;
      continue;
    }
    wait = std::min(wait, hold_left());
    // Rounded up to 10 ms: a busy transaction keeps one time-out rather
    // than setting a new one before every statement.
    stream.set_timeout(std::max(std::ceil(wait * 100) / 100, 0.01));
    stream.set_spin(in_tx ? NEXT_STATEMENT_SPIN : 0);
    Received received;
    try {
      received = receive_request(stream, in_tx, peer_gone);
    } catch (const StreamTimeoutError&) {
      if (in_tx && steady_seconds() - last_statement >= limits.tx_idle) {
        abandoned();
        return;
      }
      // Otherwise the wait ended at the end of the hold.
      if (first_write >= 0) {
        end_hold();
        held_over = true;
        continue;
      }
      return;
    }
    if (revoked_since(device_id, revocation_mark)) return;
    const MessageMap& request = received.request;
    const MessageValue op = request.value(QStringLiteral("op"));
    const QString name = op.is_text() ? op.to_text() : QString();
    if (!received.refused && name == QLatin1String("close")) return;
    if (held_over) {
      send_message(stream, held_over_reply);
      return;
    }
    if (received.refused) {
      send_message(stream, *received.refused);
      continue;
    }
    const bool runs_sql = name == QLatin1String("execute") || name == QLatin1String("executemany");
    const bool finishes = name == QLatin1String("commit") || name == QLatin1String("rollback");
    const bool statement = runs_sql || finishes;
    if (in_tx && !statement && steady_seconds() - last_statement >= limits.tx_idle) {
      abandoned();
      return;
    }
    // Come after the end of the hold (the wait above ends there, give or
    // take): not run, unless it ends the transaction.
    if (write_turn && !finishes && hold_left() <= 0) {
      end_hold();
      send_message(stream, held_over_reply);
      return;
    }
    bool writes = false;
    if (runs_sql) {
      const MessageValue sql = request.value(QStringLiteral("sql"));
      if (sql.is_text()) {
        const QString text = sql.to_text();
        const auto known = writes_by_text.constFind(text);
        if (known != writes_by_text.constEnd()) {
          writes = *known;
        } else {
          writes = takes_write_lock(db, text);
          if (writes_by_text.size() >= 512) writes_by_text.clear();
          writes_by_text.insert(text, writes);
        }
      }
    }
    // A turn kept for this session is for its next write only.
    if (!writes) turns_.forget(session);
    if (writes && !write_turn) {
      const WriteTurns::Grant grant = turns_.take(device_id, session, limits.statement, peer_gone);
      if (grant == WriteTurns::Grant::None) {
        if (peer_gone() || closing_) return;
        send_message(stream, MessageMap{{"ok", false},
                                        {"in_tx", connection->in_transaction()},
                                        {"error", error_map(QStringLiteral("OperationalError"),
                                                            QStringLiteral("database is locked"))}});
        continue;
      }
      write_turn = true;
      kept_turn = grant == WriteTurns::Grant::Kept;
      if (revoked_since(device_id, revocation_mark)) return;
      if (first_write < 0) first_write = kept_turn ? kept_from : hold_clock();
    }
    if (writes) last_write = hold_clock();
    // A commit or rollback always runs to its end: the cap is for holding
    // the lock, and this is its release.
    watch.begin();
    watch.limit = finishes || !write_turn ? limits.statement : std::min(limits.statement, hold_left());
    MessageMap reply = _dispatch(*connection, request);
    if (watch.reason == StatementWatch::Reason::PeerGone) return;
    if (watch.reason == StatementWatch::Reason::TooLong && reply.value(QStringLiteral("ok")) != MessageValue(true)) {
      reply.insert(QStringLiteral("error"),
                   error_map(QStringLiteral("OperationalError"), kStatementTooLong.arg(limits.statement)));
    }
    if (statement) last_statement = steady_seconds();
    if (holds_write_lock(db)) {
      if (first_write < 0) first_write = last_write = hold_clock();
      // Still open past the end of its hold: undone, and the device told.
      if (hold_left() <= 0) {
        end_hold();
        send_message(stream, held_over_reply);
        return;
      }
    } else {
      // Committed or undone: answered as it went, whatever the time. A
      // turn that was itself kept is not kept again.
      release_turn(!kept_turn);
      kept_turn = false;
    }
    send_message(stream, reply);
    // A large message's memory goes, its values kept by the statements
    // that used them included, before its share of the budget does.
    if (received.share.held()) {
      dynamic_cast<SqliteConnection&>(*connection).release_statements();
      received.request = MessageMap();
      received.share.release();
    }
  }
}

bool LanServer::reserve_session(const MessageMap& device, const QString& address) {
  const QString device_id = device.value(QStringLiteral("device_id")).to_text();
  {
    std::lock_guard guard(_lock);
    auto it = _connected.find(device_id);
    if (it != _connected.end() && it->sessions >= limits.max_sessions_per_device) return false;
    if (it == _connected.end()) {
      it = _connected.insert(device_id, ConnectedDevice{device_id, device.value(QStringLiteral("device_name")).to_text(),
                                                         address, now(), 0});
    }
    ++it->sessions;
    known_addresses_.insert(address);
  }
  on_change();
  return true;
}

bool LanServer::revoked_since(const QString& device_id, quint64 mark) {
  std::lock_guard guard(_lock);
  return revocations_.value(device_id) != mark;
}

MessageMap LanServer::_dispatch(Connection& connection, const MessageMap& message) {
  const MessageValue op_value = message.value(QStringLiteral("op"));
  const QString op = op_value.is_text() ? op_value.to_text() : QString();
  try {
    if (op == QLatin1String("execute")) {
      const QString sql = required_sql(message);
      const MessageValue params = message.value(QStringLiteral("params"));
      if (auto result = read_rows(connection, sql, params, limits.max_result_bytes)) return *result;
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
  } catch (const Error& error) {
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

// ---- pairing and the registry ----
QString LanServer::start_pairing() {
  std::lock_guard guard(_lock);
  // Uniform over 0..999999: draws above the largest multiple are redrawn.
  constexpr quint32 kLimit = 4294000000u;  // 4294 * 1000000
  quint32 draw = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1)
      throw std::runtime_error("the random source failed");
  } while (draw >= kLimit);
  const QString code = QStringLiteral("%1").arg(draw % 1000000u, 6, 10, QLatin1Char('0'));
  _pairing_code = code;
  _pairing_expires = now() + PAIRING_TTL_SECONDS;
  _pairing_failures = 0;
  ++pairing_round_;
  return code;
}

void LanServer::stop_pairing() {
  std::lock_guard guard(_lock);
  _pairing_code.reset();
  ++pairing_round_;
}

std::optional<QString> LanServer::pairing_code() {
  std::lock_guard guard(_lock);
  if (_pairing_code && now() < _pairing_expires) return _pairing_code;
  _pairing_code.reset();
  return std::nullopt;
}

int LanServer::pairing_seconds_left() {
  std::lock_guard guard(_lock);
  if (!_pairing_code) return 0;
  const double left = _pairing_expires - now();
  return left <= 0 ? 0 : static_cast<int>(left);
}

MessageMap LanServer::_try_pair(const MessageMap& message, const QString& address) {
  const QString received = member_text(message, QStringLiteral("code"));
  quint64 round = 0;
  {
    std::lock_guard guard(_lock);
    bool valid = false;
    if (_pairing_code && now() < _pairing_expires) valid = same_secret(received, *_pairing_code);
    if (!valid) {
      if (++_pairing_failures >= MAX_PAIRING_FAILURES) {
        _pairing_code.reset();
        ++pairing_round_;
      }
      return refusal(QStringLiteral("PairingError"), kWrongCode);
    }
    _pairing_code.reset();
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
    if (!_pairing_code && pairing_round_ == round) _pairing_code = received;
    return refusal(QStringLiteral("PairingError"), kAlreadyPaired);
  }
  {
    std::lock_guard guard(_lock);
    known_addresses_.insert(address);
  }
  log().info(QStringLiteral("تم اقتران جهاز جديد: %1 من %2").arg(device_name, address));
  on_change();
  return MessageMap{{"ok", true}, {"token", token}, {"server", _info()}};
}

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
    if (!constant_time_equal(_token_hash(token), (*row)[QStringLiteral("token_hash")].toString())) return std::nullopt;
    return MessageMap{{"device_id", (*row)[QStringLiteral("device_id")].toString()},
                      {"device_name", (*row)[QStringLiteral("device_name")].toString()},
                      {"token_hash", (*row)[QStringLiteral("token_hash")].toString()},
                      {"revoked", (*row)[QStringLiteral("revoked")].toLongLong()}};
  });
  if (record) note_last_seen(device_id, address);
  return record;
}

// A sign-on never waits for the write lock: when another holds it, the
// time is kept here and written once the lock is free.
void LanServer::note_last_seen(const QString& device_id, const QString& address) {
  const QString seen = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (turns_.try_take(QString())) {
    bool saved = false;
    try {
      ConnectionPtr c = get_local_connection();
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
    unsaved_seen_.insert(device_id, qMakePair(address, seen));
    start_writer = !seen_writer_;
    seen_writer_ = true;
  }
  if (start_writer) spawn([this] { flush_last_seen(); });
}

void LanServer::flush_last_seen() {
  for (;;) {
    QHash<QString, QPair<QString, QString>> unsaved;
    {
      std::lock_guard guard(_lock);
      if (unsaved_seen_.isEmpty() || closing_) {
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
      for (int i = 0; i < 10 && !closing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard guard(_lock);
    if (saved) {
      for (auto it = unsaved.constBegin(); it != unsaved.constEnd(); ++it) {
        if (unsaved_seen_.value(it.key()) == it.value()) unsaved_seen_.remove(it.key());
      }
    }
  }
}

void LanServer::write_registry(const std::function<void(Connection&)>& work) {
  if (turns_.take(QString(), 0, limits.statement) == WriteTurns::Grant::None)
    throw OperationalError(QStringLiteral("database is locked"));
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
  std::lock_guard guard(_lock);
  for (MessageMap& entry : entries) {
    const QString device_id = entry.value(QStringLiteral("device_id")).to_text();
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
  if (!same_secret(member_text(message, QStringLiteral("secret")), admin_secret()))
    return refusal(QStringLiteral("AuthError"), kNotAllowed);
  const MessageValue action_value = message.value(QStringLiteral("action"));
  const QString action = action_value.is_text() ? action_value.to_text() : QString();
  const auto answer = [](const MessageValue& result) { return MessageMap{{"ok", true}, {"result", result}}; };
  if (action == QLatin1String("status")) {
    MessageMap status = _info();
    status.insert(QStringLiteral("connected"), connected_count());
    const auto code = pairing_code();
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
    spawn([this] {
      // Let the answer leave first.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        on_shutdown();
      } catch (const std::exception& error) {
        log().exception(QStringLiteral("خطأ غير متوقع في جلسة %1").arg(QStringLiteral("shutdown")), error);
      }
    });
    return answer(MessageValue());
  }
  return refusal(QStringLiteral("ValueError"), kUnknownCommand);
}

// ---- discovery responder ----
void LanServer::_start_discovery() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto warn = [this](const QString& error) {
    log().warning(QStringLiteral("تعذر تشغيل الاكتشاف التلقائي على المنفذ %1: %2").arg(discovery_port).arg(error));
  };
  if (fd < 0) {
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
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    if (udp_ < 0) return;
    // Only the exact request, surrounding white space aside.
    const QByteArray payload = QByteArray(buffer, static_cast<qsizetype>(n)).trimmed();
    if (payload != QByteArray(DISCOVERY_MAGIC)) continue;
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

// ---- admin client ----
MessageValue admin_call(const QString& action, int port, const MessageMap& members) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw StreamError(os_error("socket"));
  struct Closer {
    int fd;
    SSL* ssl = nullptr;
    ~Closer() {
      if (ssl) SSL_free(ssl);
      ::close(fd);
    }
  } closer{fd};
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
  ERR_clear_error();
  if (SSL_connect(closer.ssl) != 1) throw TlsError(tls_error_text());
  verify_fingerprint(closer.ssl, server_fingerprint());

  MessageMap request{{"op", "admin"}, {"secret", admin_secret()}, {"action", action}};
  for (const auto& [key, value] : members.entries()) request.insert(key, value);
  TlsStream stream(fd, closer.ssl);
  closer.ssl = nullptr;  // the stream frees it
  send_message(stream, request);
  const MessageMap answer = recv_message(stream);
  if (answer.value(QStringLiteral("ok")) != MessageValue(true)) {
    QString text = answer.value(QStringLiteral("error")).to_map().value(QStringLiteral("message")).to_text();
    if (text.isEmpty()) text = QStringLiteral("فشل الأمر");
    throw std::runtime_error(text.toStdString());
  }
  return answer.value(QStringLiteral("result"));
}

QString ServiceController::start_pairing() {
  return admin_call(QStringLiteral("start_pairing"), port).to_map().value(QStringLiteral("code")).to_text();
}
void ServiceController::stop_pairing() { admin_call(QStringLiteral("stop_pairing"), port); }
int ServiceController::pairing_seconds_left() {
  return static_cast<int>(status().value(QStringLiteral("pairing_seconds_left")).to_int());
}
MessageList ServiceController::list_devices() { return admin_call(QStringLiteral("list_devices"), port).to_list(); }
void ServiceController::revoke_device(const QString& device_id) {
  admin_call(QStringLiteral("revoke"), port, MessageMap{{"device_id", device_id}});
}
MessageMap ServiceController::status() { return admin_call(QStringLiteral("status"), port).to_map(); }
void ServiceController::shutdown() { admin_call(QStringLiteral("shutdown"), port); }

}  // namespace tarnu::network
