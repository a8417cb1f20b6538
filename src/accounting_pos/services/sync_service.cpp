/*
 * Exchanges the local database's rows with a cloud server over JSON, one session of the local
 * database at a time. Uploading collects rows whose sync_status is pending together with queued
 * deletions, posts them, and marks as synced what the reply confirms. Downloading asks for a
 * summary, fetches each listed table page by page and upserts the rows, leaving alone those with
 * local changes still waiting. The sync_rev counter links the two directions: a confirmation takes
 * effect only if the row still has the revision that was sent. A full run uploads first and then
 * calls the branch steps registered through a mutex-guarded global.
 */
#include "accounting_pos/services/sync_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/utils/network.h"

namespace tarnu {

// Decides whether a reply's member says anything: null, undefined, false, 0, "", [] and {} do not.
// Text is judged by length alone, so "0" and "false" count as true.
bool json_truthy(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return to_double(v.toVariant()) != 0.0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    default: return false;
  }
}

namespace {

// The rows of a table that the program ships as defaults: what the database
// preparation seeds and the standard chart of accounts. Only these, while
// still untouched, are defaults that the cloud's copy may replace; every
// other row was written by the program (a document's journal entry, a unit,
// the first administrator) and waits for its upload.
QString seeded_rows_condition(const QString& table) {
  // Gives an SQL condition for the shipped rows, which _pending_record_ids splices into its query.
  // An empty result means the table has no such rows, and the caller then adds no exception at
  // all.
  if (table == QLatin1String("roles")) return QStringLiteral("id IN (1, 2)");
  if (table == QLatin1String("warehouses") || table == QLatin1String("customers")) return QStringLiteral("id = 1");
  if (table == QLatin1String("units")) return QStringLiteral("id BETWEEN 1 AND %1").arg(DEFAULT_UNITS.size());
  if (table == QLatin1String("accounts")) {
    QStringList codes;
    // The codes are written into the SQL text rather than bound, so a quote inside one is doubled
    // to keep the literal closed where it should be.
    for (const StandardAccount& account : STANDARD_ACCOUNTS)
      codes << QLatin1Char('\'') + QString(account.code).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    return QStringLiteral("code IN (%1)").arg(codes.join(QStringLiteral(", ")));
  }
  return QString();
}

const QString kConfigMissing = QStringLiteral("يرجى إعداد الرابط ومفتاح الـ API للربط السحابي.");
const QString kNotJson = QStringLiteral("استجابة الخادم غير صالحة أو ليست JSON");

// Guards g_steps, which one thread may replace while another is starting a full run.
QMutex g_steps_mutex;
BranchSyncSteps g_steps;

// Gives text without its quotes and any other value as its JSON text, so an error message or a
// cloud id can be used whether the server sent a string or a number.
QString json_member_text(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return QString::fromUtf8(json_value_text(v, true, false));
}

// Parses any JSON value (Qt's parser takes only objects and arrays at the top).
std::optional<QJsonValue> parse_json(const QByteArray& body, QString* error = nullptr) {
  QJsonParseError parse_error;
  // The body is wrapped as the single element of an array and taken out again. A body of 5 parses
  // as [5]; an empty body gives [] and "1,2" gives two elements, and the size test refuses both.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
    if (error) *error = parse_error.errorString();
    return std::nullopt;
  }
  return doc.array().at(0);
}

// An integer from an int, an integral real or the text of an integer.
std::optional<qint64> integer_of(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return to_int(value);
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::Double: {
      const double d = to_double(value);
      // The bound of 9.0e18 lies below the largest qint64 (about 9.22e18), so the cast that
      // follows is defined. 12.0 gives 12, while 12.5, NaN and infinity give no integer.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return std::nullopt;
      return static_cast<qint64>(d);
    }
    case QMetaType::QString:
      return written_whole(value.toString());  // as the cloud or a branch wrote it
    default:
      return std::nullopt;
  }
}

// For keys that must be integers: where integer_of returns nothing, this stops with the offending
// text, so no UPDATE is built on a wrong id.
qint64 integer_or_throw(const QVariant& value) {
  const auto n = integer_of(value);
  if (!n) throw UserError(QStringLiteral("invalid literal for int(): ") + value.toString());
  return *n;
}

// Converts a reply's member to something an SQLite column can hold. Booleans become 1 or 0, whole
// numbers stay integers, and arrays and objects are kept as their JSON text.
QVariant json_to_variant(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QVariant();
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
      const QVariant n = v.toVariant();
      if (n.typeId() == QMetaType::LongLong || n.typeId() == QMetaType::Int) return to_int(n);
      return to_double(n);
    }
    case QJsonValue::String: return v.toString();
    case QJsonValue::Array:
    case QJsonValue::Object: return QString::fromUtf8(json_value_text(v, true, false));
  }
  return QVariant();
}

// Builds the marks for an IN or VALUES list: 3 gives "?, ?, ?". The caller must bind exactly as
// many values, in the same order.
QString placeholders(int n) {
  QStringList marks;
  for (int i = 0; i < n; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

// The values for a placeholders list as long as PENDING_STATUSES. Parameters that come later in
// the SQL, such as a LIMIT, have to be appended after these.
QVariantList status_parameters() {
  QVariantList out;
  for (const QString& s : PENDING_STATUSES) out << s;
  return out;
}

// Columns kept out of an upload: the local bookkeeping ones for any table, plus those listed as
// private for this table. A table without private columns adds an empty set.
QSet<QString> hidden_columns(const QString& table) {
  QSet<QString> hidden = LOCAL_SYNC_COLUMNS;
  hidden.unite(PRIVATE_COLUMNS.value(table));
  return hidden;
}

// The exchange itself failed (no connection, time-out, TLS, broken reply).
struct ExchangeFailure {
  QString text;
};

}  // namespace

// Stands in for the password hash when a users row arrives from the cloud and has no local row
// yet; _upsert_record fills it in through INSERT_DEFAULTS.
const QString CLOUD_USER_PASSWORD_MARKER = QStringLiteral("!cloud-user-no-password!");

// Values that _upsert_record forces on a newly inserted row, even over ones the cloud sent. On a
// row that already exists these columns are left out of the update, so a local user keeps the
// stored password_hash, salt and must_change_password.
const QMap<QString, ColumnDefaults>& INSERT_DEFAULTS() {
  static const QMap<QString, ColumnDefaults> defaults = {
      {QStringLiteral("users"),
       {{QStringLiteral("password_hash"), CLOUD_USER_PASSWORD_MARKER},
        {QStringLiteral("salt"), QStringLiteral("00")},
        {QStringLiteral("must_change_password"), 1}}}};
  return defaults;
}

// ---- OrderedCounts ----

void OrderedCounts::add(const QString& key, qint64 count) {
  // Entries are found by a linear scan and stay in the order they were first added, which suits
  // one entry per table. Adding 2 and then 3 under one key leaves a single entry of 5.
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second += count;
      return;
    }
  }
  entries_.append({key, count});
}

// Replaces the count instead of adding to it. A count of 0 still creates an entry, so a list can
// be non-empty while its sum is 0; sync_push tests both.
void OrderedCounts::set(const QString& key, qint64 count) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = count;
      return;
    }
  }
  entries_.append({key, count});
}

qint64 OrderedCounts::value(const QString& key, qint64 fallback) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return entry.second;
  return fallback;
}

bool OrderedCounts::contains(const QString& key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return true;
  return false;
}

QStringList OrderedCounts::keys() const {
  QStringList out;
  for (const auto& entry : entries_) out << entry.first;
  return out;
}

// Adds up every entry, deletions included where they are listed under "_deletions".
qint64 OrderedCounts::sum() const {
  qint64 total = 0;
  for (const auto& entry : entries_) total += entry.second;
  return total;
}

// ---- branch steps seam ----

void set_branch_sync_steps(BranchSyncSteps steps) {
  QMutexLocker lock(&g_steps_mutex);
  g_steps = std::move(steps);
}

// Returns a copy made under the lock, so the caller runs the steps without holding the mutex, and
// a later set_branch_sync_steps does not affect a run already under way.
BranchSyncSteps branch_sync_steps() {
  QMutexLocker lock(&g_steps_mutex);
  return g_steps;
}

// ---- frame ----

SyncService::SyncService(std::optional<QString> api_url_, std::optional<QString> api_key_,
                         std::optional<QString> branch_code_, std::optional<QString> branch_token_)
    : api_url(std::move(api_url_)),
      api_key(std::move(api_key_)),
      branch_code(std::move(branch_code_)),
      branch_token(std::move(branch_token_)),
      log_(get_logger(QStringLiteral("accounting_pos.services.sync_service"))) {}

// Trailing slashes are dropped because the callers append paths that begin with one, such as
// "/api/sync/push".
QString SyncService::_base_url() const {
  QString url = api_url.value_or(QString()).trimmed();
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

// The identifying headers are sent with every exchange; a value that was not set goes out as empty
// text rather than being left out.
QList<QPair<QByteArray, QByteArray>> SyncService::_headers(bool json_content) const {
  QList<QPair<QByteArray, QByteArray>> headers = {
      {"X-Branch-Code", branch_code.value_or(QString()).toUtf8()},
      {"X-Branch-Token", branch_token.value_or(QString()).toUtf8()},
      {"X-API-Key", api_key.value_or(QString()).toUtf8()},
      {"Accept", "application/json"}};
  if (json_content) headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  return headers;
}

// Checks just the address and the API key. An absent branch code or token does not stop a run here
// and reaches the server as an empty header.
void SyncService::_require_config() const {
  if (!api_url || api_url->isEmpty() || !api_key || api_key->isEmpty()) throw UserError(kConfigMissing);
}

QJsonValue SyncService::_response_json(const SyncResponse& response) {
  const auto value = parse_json(response.body);
  if (!value) throw UserError(kNotJson);
  return *value;
}

// Picks the most useful text for the user from a failed reply. A body that is not JSON is shown
// itself, cut to 300 characters; an empty body, or JSON without a usable message, gives the
// status, such as "HTTP 502".
QString SyncService::_server_error_message(const SyncResponse& response) {
  const QString fallback = QStringLiteral("HTTP ") + QString::number(response.status);
  const auto value = parse_json(response.body);
  if (!value) {
    const QString text = QString::fromUtf8(response.body).left(300);
    return text.isEmpty() ? fallback : text;
  }
  if (!value->isObject()) return fallback;
  const QJsonObject object = value->toObject();
  // The order is the preference: Arabic texts come before the general ones, and a member that is
  // null or empty is passed over for the next.
  for (const char* member : {"error_ar", "message_ar", "error", "message"}) {
    const QJsonValue v = object.value(QLatin1String(member));
    if (json_truthy(v)) return json_member_text(v);
  }
  return fallback;
}

// Gives each row one integer to be known by in payloads, revision maps and deletions. For a table
// with a two-column key and a factor F, the pair (3, 7) becomes 3 * F + 7. A missing or
// non-integer key part gives no id.
std::optional<qint64> SyncService::_synthetic_record_id(const QString& table, const QVariantMap& row) {
  const auto composite = COMPOSITE_SYNC_KEYS.constFind(table);
  if (composite == COMPOSITE_SYNC_KEYS.constEnd()) {
    if (!row.contains(QStringLiteral("id"))) return std::nullopt;
    return integer_of(row.value(QStringLiteral("id")));
  }
  if (!row.contains(composite->first) || !row.contains(composite->second)) return std::nullopt;
  const auto first = integer_of(row.value(composite->first));
  const auto second = integer_of(row.value(composite->second));
  if (!first || !second) return std::nullopt;
  return *first * RECORD_ID_FACTOR + *second;
}

// Reverses _synthetic_record_id. The pair comes back unchanged as long as the second part lies
// between 0 and RECORD_ID_FACTOR - 1.
QPair<qint64, qint64> SyncService::_decode_composite_record_id(const QVariant& record_id) {
  const qint64 id = integer_or_throw(record_id);
  qint64 first = id / RECORD_ID_FACTOR;
  qint64 second = id % RECORD_ID_FACTOR;
  // C++ division rounds toward zero, so the remainder of a negative id is negative. With factor F,
  // -1 first gives (0, -1) and is corrected to (-1, F - 1), which still recombines to -1.
  if (second < 0) {  // floor division
    second += RECORD_ID_FACTOR;
    first -= 1;
  }
  return {first, second};
}

// Returns a WHERE condition with the values for its marks, in the same order. Callers may append
// further conditions as long as they append the matching values too.
QPair<QString, QVariantList> SyncService::_key_where(const QString& table, const QVariant& record_id) {
  const auto composite = COMPOSITE_SYNC_KEYS.constFind(table);
  if (composite == COMPOSITE_SYNC_KEYS.constEnd())
    return {QStringLiteral("id = ?"), {integer_or_throw(record_id)}};
  const auto [first, second] = _decode_composite_record_id(record_id);
  return {composite->first + QStringLiteral(" = ? AND ") + composite->second + QStringLiteral(" = ?"),
          {first, second}};
}

// The key columns serve as both the SELECT list in _pending_record_ids and the ON CONFLICT target
// in _upsert_record, so they must match a unique key of the table.
QStringList SyncService::_primary_key(const QString& table) {
  const auto composite = COMPOSITE_SYNC_KEYS.constFind(table);
  if (composite == COMPOSITE_SYNC_KEYS.constEnd()) return {QStringLiteral("id")};
  return {composite->first, composite->second};
}

// Reads column names from SQLite's table_info, where the name is the second field. A table that
// does not exist yields no rows, so an empty list means "not here", and sync_pull skips such a
// table.
QStringList SyncService::_table_columns(Connection& conn, const QString& table) {
  QStringList columns;
  try {
    Cursor cursor = conn.execute(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(")"));
    for (const Row& row : cursor) columns << row[1].toString();
  } catch (const DatabaseError&) {
    return {};
  }
  return columns;
}

bool SyncService::_table_has_column(Connection& conn, const QString& table, const QString& column) {
  return _table_columns(conn, table).contains(column);
}

// Writes one SQLite value as JSON text. Integers are printed directly and finite reals through
// repr_double; bytes are read as UTF-8 and sent as a string.
QByteArray SyncService::json_text(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return "null";
  switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
      return QByteArray::number(to_int(value));
    case QMetaType::Double: {
      const double d = to_double(value);
      if (std::isfinite(d)) return repr_double(d).toLatin1();
      return json_value_text(QJsonValue(d));
    }
    case QMetaType::QByteArray:
      return json_value_text(QJsonValue(QString::fromUtf8(value.toByteArray())));
    default:
      return json_value_text(QJsonValue(value.toString()));
  }
}

// Makes one request and reduces the outcome to two cases. A reply with an HTTP error status is
// returned like any other, so the caller can read the server's message; a failure of the
// connection itself is thrown as ExchangeFailure.
SyncResponse SyncService::_exchange(const QString& url, const QByteArray& method, bool json_content,
                                    const std::optional<QByteArray>& body, int timeout) const {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.headers = _headers(json_content);
  request.body = body;
  try {
    HttpResponse response = secure_urlopen(request, timeout);
    SyncResponse out;
    out.status = response.status();
    out.body = response.read_all();
    return out;
  } catch (const HttpError& e) {
    return SyncResponse{e.status(), e.body()};
  } catch (const NetworkError& e) {
    throw ExchangeFailure{e.message()};
  }
}

// ---- pending changes ----

SyncService::PendingBatch SyncService::_collect_pending() const {
  const QString marks = placeholders(static_cast<int>(PENDING_STATUSES.size()));
  QVariantList parameters = status_parameters();
  // The limit is bound after the statuses because its mark comes last in the query. It applies to
  // each table separately, so one batch may hold several times PUSH_BATCH_LIMIT rows.
  parameters << PUSH_BATCH_LIMIT;
  return _session([&](Connection& conn) {
    PendingBatch batch;
    for (const QString& table : SYNC_TABLES) {
      QList<Row> rows;
      try {
        rows = conn.execute(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE sync_status IN (") +
                                marks + QStringLiteral(") ORDER BY rowid LIMIT ?"),
                            parameters)
                   .fetchall();
      } catch (const OperationalError& e) {
        // A table that cannot be queried is logged and left out, so it does not hold back the
        // upload of the others.
        log_.warning(QStringLiteral("تخطي جدول ") + table + QStringLiteral(" في المزامنة: ") + e.message());
        continue;
      }
      const QSet<QString> hidden = hidden_columns(table);
      QList<UploadRecord> records;
      for (const Row& row : rows) {
        const QVariantMap map = row.to_map();
        const auto record_id = _synthetic_record_id(table, map);
        // A row without a usable integer key could not be matched to a confirmation later, so it
        // is not sent and stays pending.
        if (!record_id) continue;
        // Remembers the revision at the moment of reading; a missing or null sync_rev counts as 0.
        // mark_records_as_synced compares against this number after the reply has come.
        batch.revisions[table][*record_id] = integer_of(map.value(QStringLiteral("sync_rev"))).value_or(0);
        UploadRecord record;
        record.id = *record_id;
        bool has_id = false;
        const QStringList names = row.keys();
        for (int i = 0; i < names.size(); ++i) {
          if (hidden.contains(names[i])) continue;
          if (names[i] == QLatin1String("id")) {
            record.fields.append({names[i], QVariant(*record_id)});
            has_id = true;
          } else {
            record.fields.append({names[i], row[i]});
          }
        }
        // Tables with a composite key may have no id column, so the combined integer is added; the
        // server then finds an "id" in every record.
        if (!has_id) record.fields.append({QStringLiteral("id"), QVariant(*record_id)});
        records.append(record);
      }
      if (!records.isEmpty()) batch.payload.append({table, records});
    }
    return batch;
  });
}

Records SyncService::_pending_deletions() const {
  return _session([&](Connection& conn) {
    try {
      // The order by id matters: a batch is a run of the lowest ids, which lets _push_once remove
      // what was confirmed with a single "id <= highest".
      return conn
          .execute(QStringLiteral("SELECT id, table_name, record_id FROM sync_deletions ORDER BY id LIMIT ?"),
                   {DELETIONS_BATCH_LIMIT})
          .fetchall_maps();
    } catch (const OperationalError&) {
      return Records();
    }
  });
}

// Counts what is waiting without the batch limits, so the figure can exceed what one round sends.
// Tables with nothing pending get no entry, and queued deletions appear under "_deletions".
OrderedCounts SyncService::count_pending_sync_records() const {
  const QString marks = placeholders(static_cast<int>(PENDING_STATUSES.size()));
  return _session([&](Connection& conn) {
    OrderedCounts counts;
    for (const QString& table : SYNC_TABLES) {
      try {
        const qint64 c = to_int(conn.execute(QStringLiteral("SELECT COUNT(*) AS c FROM ") + table +
                                                 QStringLiteral(" WHERE sync_status IN (") + marks + QStringLiteral(")"),
                                             status_parameters())
                                    .scalar());
        if (c > 0) counts.set(table, c);
      } catch (const OperationalError& e) {
        log_.warning(QStringLiteral("تعذر حساب سجلات المزامنة لجدول ") + table + QStringLiteral(": ") + e.message());
      }
    }
    qint64 tombstones = 0;
    try {
      tombstones = to_int(conn.execute(QStringLiteral("SELECT COUNT(*) AS c FROM sync_deletions")).scalar());
    } catch (const OperationalError&) {
      tombstones = 0;
    }
    if (tombstones > 0) counts.set(QStringLiteral("_deletions"), tombstones);
    return counts;
  });
}

// ---- upload ----

QMap<QString, QString> SyncService::_rebuild_cloud_ids(const QJsonValue& raw, const QList<UploadRecord>& sent) {
  QMap<QString, QString> out;
  if (raw.isObject()) {
    const QJsonObject object = raw.toObject();
    // A null or false member names no cloud id, as in the list form.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (json_truthy(it.value())) out.insert(it.key(), json_member_text(it.value()));
    }
    return out;
  }
  if (!raw.isArray()) return out;
  const QJsonArray array = raw.toArray();
  // Stops at the shorter of the two lists, so surplus entries from the server are ignored and rows
  // beyond a short list get no cloud id.
  for (int i = 0; i < array.size() && i < sent.size(); ++i) {
    if (!json_truthy(array.at(i))) continue;
    out.insert(QString::number(sent[i].id), json_member_text(array.at(i)));
  }
  return out;
}

// Sets rows to synced and returns how many really changed. With revisions given, a row must be in
// that map and still have the revision noted there; without them the ids alone decide. All updates
// share one commit.
int SyncService::mark_records_as_synced(const QString& table, const QVariantList& record_ids,
                                        const QMap<QString, QString>& cloud_ids,
                                        const std::optional<QMap<qint64, qint64>>& revisions) {
  if (record_ids.isEmpty()) return 0;
  return _session([&](Connection& conn) {
    const bool has_cloud_id = _table_has_column(conn, table, QStringLiteral("cloud_id"));
    int marked = 0;
    for (const QVariant& raw_id : record_ids) {
      const qint64 id = integer_or_throw(raw_id);
      // Only what this round sent may be confirmed, and only as it was sent.
      if (revisions && !revisions->contains(id)) continue;
      auto [condition, key_parameters] = _key_where(table, id);
      // Looks up the normalized number first and then the id as it was written, since the map's
      // keys are the server's own text.
      QString cloud_id = cloud_ids.value(QString::number(id));
      if (cloud_id.isEmpty()) cloud_id = cloud_ids.value(raw_id.toString());
      QString assignments = QStringLiteral("sync_status = 'synced', sync_rev = sync_rev + 1");
      QVariantList parameters;
      if (has_cloud_id && !cloud_id.isEmpty()) {
        assignments += QStringLiteral(", cloud_id = ?");
        parameters << cloud_id;
      }
      // The key values follow the cloud id because SET comes before WHERE in the statement;
      // changing this order would bind values to the wrong marks.
      parameters << key_parameters;
      if (revisions) {
        // If the row was sent at revision 4 and now has another, the update matches nothing, the
        // row stays pending and a later round sends the new content.
        condition += QStringLiteral(" AND sync_rev = ?");
        parameters << revisions->value(id);
      }
      const qint64 changed =
          conn.execute(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + assignments +
                           QStringLiteral(" WHERE ") + condition,
                       parameters)
              .rowcount();
      if (changed > 0) marked += static_cast<int>(changed);
    }
    conn.commit();
    return marked;
  });
}

// Runs one upload round: read, send, then mark, with no database session open during the request.
// It returns the rows marked per table and the number of deletions confirmed; both are empty when
// there was nothing to send.
QPair<OrderedCounts, qint64> SyncService::_push_once() {
  const PendingBatch batch = _collect_pending();
  const Records deletions = _pending_deletions();
  if (batch.payload.isEmpty() && deletions.isEmpty()) return {OrderedCounts(), 0};

  // The body is assembled by hand so that tables and fields keep the order in which they were
  // collected, which a QJsonObject would not preserve.
  QByteArray body = "{";
  bool first_member = true;
  auto member = [&](const QString& name) {
    if (!first_member) body += ',';
    first_member = false;
    body += json_text(QVariant(name)) + ':';
  };
  for (const auto& [table, records] : batch.payload) {
    member(table);
    body += '[';
    for (int i = 0; i < records.size(); ++i) {
      if (i) body += ',';
      body += '{';
      for (int j = 0; j < records[i].fields.size(); ++j) {
        if (j) body += ',';
        body += json_text(QVariant(records[i].fields[j].first)) + ':' + json_text(records[i].fields[j].second);
      }
      body += '}';
    }
    body += ']';
  }
  qint64 highest_tombstone = 0;
  if (!deletions.isEmpty()) {
    member(QStringLiteral("_deletions"));
    body += '[';
    for (int i = 0; i < deletions.size(); ++i) {
      if (i) body += ',';
      OrderedJsonObject tombstone;
      tombstone.insert(QStringLiteral("table"), deletions[i].value(QStringLiteral("table_name")).toString());
      tombstone.insert(QStringLiteral("record_id"), to_int(deletions[i].value(QStringLiteral("record_id"))));
      body += tombstone.to_json();
      // Tracks the largest queue id sent, not the record_id, because the clean-up after the reply
      // works on the queue's own ids.
      highest_tombstone = std::max(highest_tombstone, to_int(deletions[i].value(QStringLiteral("id"))));
    }
    body += ']';
  }
  body += '}';

  SyncResponse response;
  try {
    response = _exchange(_base_url() + QStringLiteral("/api/sync/push"), "POST", true, body, 60);
  } catch (const ExchangeFailure& failure) {
    log_.error(QStringLiteral("Sync Request Exception: ") + failure.text);
    throw UserError(QStringLiteral("تعذر الاتصال بالخادم: ") + failure.text);
  }
  if (response.status != 200) {
    log_.error(QStringLiteral("Sync Push Error: ") + QString::number(response.status) + QStringLiteral(" - ") +
               QString::fromUtf8(response.body).left(500));
    throw UserError(QStringLiteral("فشل الرفع للسحابة: ") + _server_error_message(response));
  }
  const QJsonValue reply = _response_json(response);
  if (!reply.isObject()) throw UserError(kNotJson);
  const QJsonValue raw_results = reply.toObject().value(QStringLiteral("results"));
  QJsonObject results;
  // An object carries the confirmations. An array, or a null, false or empty value, is taken as no
  // confirmation at all, so the rows stay pending; any other value makes the reply invalid.
  if (raw_results.isObject()) {
    results = raw_results.toObject();
  } else if (json_truthy(raw_results) && !raw_results.isArray()) {
    throw UserError(kNotJson);
  }

  OrderedCounts marked_counts;
  // Qt's objects do not keep member order; the tables' own order stands in.
  for (const QString& table : SYNC_TABLES) {
    const QJsonValue confirmation = results.value(table);
    // A table that the reply does not mention is not confirmed, and its rows remain pending for
    // the next round.
    if (!confirmation.isObject()) continue;
    QList<UploadRecord> sent;
    for (const auto& [name, records] : batch.payload)
      if (name == table) sent = records;
    const QMap<QString, QString> cloud_ids =
        _rebuild_cloud_ids(confirmation.toObject().value(QStringLiteral("cloud_ids")), sent);
    QVariantList record_ids;
    // When the server names cloud ids, just those rows are confirmed. When it confirms the table
    // without naming any, every row sent for it counts as received.
    if (!cloud_ids.isEmpty()) {
      for (const QString& key : cloud_ids.keys()) record_ids << key;
    } else {
      for (const UploadRecord& record : sent) record_ids << record.id;
    }
    // Passing this batch's revisions ties the confirmation to what was sent. For a table that was
    // not in the batch the map is empty, so nothing gets marked.
    const int marked = mark_records_as_synced(table, record_ids, cloud_ids, batch.revisions.value(table));
    marked_counts.set(table, marked);
    log_.info(QStringLiteral("تم مزامنة ") + QString::number(marked) + QStringLiteral(" سجل من جدول ") + table +
              QStringLiteral("."));
  }

  qint64 confirmed_deletions = 0;
  if (!deletions.isEmpty() && results.value(QStringLiteral("_deletions")).isObject()) {
    _session([&](Connection& conn) {
      // With queue ids 3, 4 and 7 sent, everything up to 7 is removed, while an entry queued later
      // under a higher id waits for the next round.
      conn.execute(QStringLiteral("DELETE FROM sync_deletions WHERE id <= ?"), {highest_tombstone});
      conn.commit();
    });
    confirmed_deletions = deletions.size();
  }
  return {marked_counts, confirmed_deletions};
}

// Repeats rounds until one makes no progress or MAX_PUSH_ROUNDS is reached, adding the counts per
// table. An exception ends the loop, but rows marked in earlier rounds are already committed and
// stay synced.
OrderedCounts SyncService::sync_push() {
  _require_config();
  OrderedCounts totals;
  for (int round = 0; round < MAX_PUSH_ROUNDS; ++round) {
    const auto [results, confirmed_deletions] = _push_once();
    for (const auto& [table, count] : results.entries()) totals.add(table, count);
    if (confirmed_deletions > 0) totals.add(QStringLiteral("_deletions"), confirmed_deletions);
    if (results.isEmpty() && confirmed_deletions == 0) break;
    // A reply may confirm tables while no row could be marked, for example because all of them
    // changed meanwhile. Stopping here avoids sending the same kind of batch over and over.
    if (results.sum() == 0 && confirmed_deletions == 0) break;
  }
  return totals;
}

// ---- download ----

QSet<qint64> SyncService::_pending_record_ids(Connection& conn, const QString& table) const {
  QSet<qint64> ids;
  if (_table_has_column(conn, table, QStringLiteral("sync_status"))) {
    const QStringList keys = _primary_key(table);
    // A seeded row still as preparation inserted it (status "local",
    // revision 0) is a default, not a local change: the cloud's copy may
    // replace it. Any other row in that state is the program's own writing.
    const bool has_rev = _table_has_column(conn, table, QStringLiteral("sync_rev"));
    const QString seeded = seeded_rows_condition(table);
    // Without a sync_rev column an untouched default cannot be told from an edited one, so no
    // exception is made and every pending row is protected.
    const QString seed_clause =
        has_rev && !seeded.isEmpty()
            ? QStringLiteral(" AND NOT (sync_status = 'local' AND COALESCE(sync_rev, 0) = 0 AND %1)").arg(seeded)
            : QString();
    try {
      Cursor cursor = conn.execute(QStringLiteral("SELECT ") + keys.join(QStringLiteral(", ")) +
                                       QStringLiteral(" FROM ") + table + QStringLiteral(" WHERE sync_status IN (") +
                                       placeholders(static_cast<int>(PENDING_STATUSES.size())) +
                                       QStringLiteral(")") + seed_clause,
                                   status_parameters());
      for (const Row& row : cursor) {
        const auto id = _synthetic_record_id(table, row.to_map());
        if (id) ids.insert(*id);
      }
    } catch (const DatabaseError&) {
    }
  }
  // A deleted row is no longer in its table, so its id is taken from the queue; otherwise the
  // cloud's copy would bring the row back before the deletion was uploaded.
  try {
    Cursor cursor = conn.execute(QStringLiteral("SELECT record_id FROM sync_deletions WHERE table_name = ?"), {table});
    for (const Row& row : cursor) ids.insert(to_int(row[0]));
  } catch (const OperationalError&) {
  }
  return ids;
}

// Inserts a cloud row or updates the local one with the same key, in a single statement. It does
// not commit; sync_pull does that once per table.
void SyncService::_upsert_record(Connection& conn, const QString& table, const QStringList& columns,
                                 const QJsonObject& record) {
  const QSet<QString> private_columns = PRIVATE_COLUMNS.value(table);
  QStringList names;
  QVariantList values;
  for (const QString& column : columns) {
    // Going through the table's own columns means that members unknown to this database are
    // ignored, and that private or bookkeeping columns cannot be set from the cloud.
    if (!record.contains(column) || private_columns.contains(column) || LOCAL_SYNC_COLUMNS.contains(column)) continue;
    names << column;
    values << json_to_variant(record.value(column));
  }
  if (names.isEmpty()) return;
  const QStringList update_candidates = names;

  QStringList insert_names = names;
  QVariantList insert_values = values;
  QSet<QString> defaulted;
  const auto defaults = INSERT_DEFAULTS().value(table);
  for (const auto& [column, value] : defaults) {
    if (!columns.contains(column)) continue;
    defaulted.insert(column);
    const qsizetype at = insert_names.indexOf(column);
    // A value already in the list is replaced in place, since naming the column twice would break
    // the pairing of names and values.
    if (at >= 0) {
      insert_values[at] = value;
    } else {
      insert_names << column;
      insert_values << value;
    }
  }
  insert_names << QStringLiteral("sync_status");
  insert_values << QStringLiteral("synced");

  const QStringList keys = _primary_key(table);
  QStringList assignments;
  for (const QString& column : update_candidates) {
    // Key columns matched already, and defaulted ones apply to new rows alone, so neither is
    // overwritten on an existing row.
    if (keys.contains(column) || defaulted.contains(column)) continue;
    assignments << column + QStringLiteral(" = excluded.") + column;
  }
  assignments << QStringLiteral("sync_status = 'synced'");
  // The table name refers to the stored row, whereas "excluded." refers to the incoming one.
  // Raising the revision also makes an upload confirmation for the earlier content miss this row.
  assignments << QStringLiteral("sync_rev = ") + table + QStringLiteral(".sync_rev + 1");

  // The conflict clause covers the key columns only. A clash on another unique column, or a broken
  // constraint, raises an error that sync_pull counts as a conflict.
  conn.execute(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + insert_names.join(QStringLiteral(", ")) +
                   QStringLiteral(") VALUES (") + placeholders(static_cast<int>(insert_values.size())) +
                   QStringLiteral(") ON CONFLICT(") + keys.join(QStringLiteral(", ")) +
                   QStringLiteral(") DO UPDATE SET ") + assignments.join(QStringLiteral(", ")),
               insert_values);
}

// Downloads the tables the server lists and returns how many rows were written for each. Tables
// are handled in SYNC_TABLES order and committed one by one, so a failure in a later table leaves
// the earlier ones in place.
OrderedCounts SyncService::sync_pull() {
  _require_config();
  const QString address = _base_url() + QStringLiteral("/api/sync/pull");
  // Turns a failed exchange into a UserError here, because the handler around the session below
  // catches database errors alone.
  auto fetch = [&](const QString& url, int timeout) {
    try {
      return _exchange(url, "GET", false, std::nullopt, timeout);
    } catch (const ExchangeFailure& failure) {
      log_.error(QStringLiteral("Sync Pull Request Exception: ") + failure.text);
      throw UserError(QStringLiteral("تعذر الاتصال بالخادم أثناء السحب: ") + failure.text);
    }
  };

  const SyncResponse summary = fetch(address, 30);
  if (summary.status != 200)
    throw UserError(QStringLiteral("فشل جلب ملخص البيانات من السحابة: ") + _server_error_message(summary));
  const QJsonValue summary_json = _response_json(summary);
  if (!summary_json.isObject()) throw UserError(kNotJson);
  const QJsonValue tables_value = summary_json.toObject().value(QStringLiteral("tables"));
  if (!json_truthy(tables_value)) return OrderedCounts();
  if (!tables_value.isObject()) throw UserError(kNotJson);
  const QJsonObject tables = tables_value.toObject();

  OrderedCounts pulled_counts;
  try {
    _session([&](Connection& conn) {
      for (const QString& table : SYNC_TABLES) {
        // A table that is absent from the summary, or has a value such as 0 or null, is not
        // requested at all.
        if (!json_truthy(tables.value(table))) continue;
        const QStringList columns = _table_columns(conn, table);
        if (columns.isEmpty()) continue;

        // All pages first: the write transaction never waits on the network.
        QList<QJsonObject> records;
        for (int page = 1;; ++page) {
          // Bounds the loop if the server keeps answering with full pages. The throw comes before
          // any row of this table has been written.
          if (page > MAX_PULL_PAGES) throw UserError(kNotJson);
          QUrl url(address);
          QUrlQuery query;
          query.addQueryItem(QStringLiteral("table"), table);
          query.addQueryItem(QStringLiteral("page"), QString::number(page));
          query.addQueryItem(QStringLiteral("limit"), QString::number(PULL_PAGE_LIMIT));
          url.setQuery(query);
          const SyncResponse reply = fetch(url.toString(QUrl::FullyEncoded), 60);
          if (reply.status != 200)
            throw UserError(QStringLiteral("فشل سحب جدول ") + table + QStringLiteral(": ") +
                            _server_error_message(reply));
          const QJsonValue page_json = _response_json(reply);
          if (!page_json.isObject()) throw UserError(kNotJson);
          const QJsonValue page_records = page_json.toObject().value(QStringLiteral("records"));
          // A missing "records" member is accepted as an empty page and ends the loop; any other
          // value that is not an array makes the reply invalid.
          if (!page_records.isUndefined() && !page_records.isArray()) throw UserError(kNotJson);
          const QJsonArray array = page_records.toArray();
          for (const QJsonValue& item : array) {
            if (!item.isObject()) throw UserError(kNotJson);
            records.append(item.toObject());
          }
          // A page shorter than the limit is the last. With a limit of L, exactly 2 * L records
          // take three requests, the third returning an empty page.
          if (array.size() < PULL_PAGE_LIMIT) break;
        }

        // The protected ids are read inside the write lock, so a row changed
        // while the pages were coming keeps its local state.
        if (!conn.in_transaction()) conn.execute(QStringLiteral("BEGIN IMMEDIATE"));
        const QSet<qint64> protected_ids = _pending_record_ids(conn, table);
        qint64 pulled = 0, skipped = 0, conflicts = 0;
        for (const QJsonObject& record : records) {
          const auto record_id = _synthetic_record_id(table, record.toVariantMap());
          // A record without a usable id cannot be compared with the protected ones and goes on to
          // _upsert_record.
          if (record_id && protected_ids.contains(*record_id)) {
            ++skipped;
            continue;
          }
          try {
            _upsert_record(conn, table, columns, record);
            ++pulled;
          } catch (const IntegrityError& e) {
            ++conflicts;
            log_.warning(QStringLiteral("تعارض أثناء سحب سجل ") +
                         (record_id ? QString::number(*record_id) : QStringLiteral("None")) + QStringLiteral(" من ") +
                         table + QStringLiteral(": ") + e.message());
          }
        }
        conn.commit();
        if (skipped > 0)
          log_.info(QStringLiteral("تم تخطي ") + QString::number(skipped) + QStringLiteral(" سجل في ") + table +
                    QStringLiteral(" لأنها معدّلة أو محذوفة محلياً ولم تُرفع."));
        if (conflicts > 0)
          log_.warning(QString::number(conflicts) + QStringLiteral(" سجل في ") + table +
                       QStringLiteral(" لم يُسحب بسبب تعارض مع بيانات محلية."));
        if (pulled > 0) pulled_counts.set(table, pulled);
      }
      // Runs after all tables have been written, so that it works on the pulled rows, and gets a
      // commit of its own.
      ensure_document_sequences(conn);
      conn.commit();
    });
  } catch (const DatabaseError& e) {
    log_.error(QStringLiteral("SQLite error during pull: ") + e.message());
    throw UserError(QStringLiteral("خطأ في قاعدة البيانات المحلية أثناء السحب: ") + e.message());
  }
  return pulled_counts;
}

// ---- full run ----

SyncRunResult SyncService::perform_full_sync() {
  SyncRunResult result;
  try {
    result.pushed = sync_push();
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    log_.error(QStringLiteral("فشل المزامنة الشاملة: ") + text);
    result.status = QStringLiteral("error");
    result.message = text;
    return result;
  }
  // Set before the steps, because their failures are added as warnings and do not change the
  // status.
  result.status = QStringLiteral("success");
  const BranchSyncSteps steps = branch_sync_steps();

  try {
    // A step that was not registered is empty and is skipped without a warning.
    if (steps.pull_catalog) {
      const QVariantMap catalog = steps.pull_catalog();
      const qint64 applied = to_int(catalog.value(QStringLiteral("applied")));
      const qint64 deleted = to_int(catalog.value(QStringLiteral("deleted")));
      // Both kinds of change go into one figure: 3 applied and 2 deleted are reported as 5 under
      // "catalog". With no change there is no entry.
      if (applied != 0 || deleted != 0) result.pulled.set(QStringLiteral("catalog"), applied + deleted);
    }
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    log_.warning(QStringLiteral("تعذر تحديث أصناف الفرع الرئيسي: ") + text);
    result.warnings << QStringLiteral("أصناف الفرع الرئيسي: ") + text;
  }

  // Has its own try block so that transfers are still exchanged when the catalog step has failed.
  try {
    if (steps.sync_transfers) {
      const QVariantMap transfers = steps.sync_transfers();
      const qint64 incoming = to_int(transfers.value(QStringLiteral("incoming")));
      if (incoming != 0) result.pulled.set(QStringLiteral("incoming_transfers"), incoming);
    }
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    log_.warning(QStringLiteral("تعذر تحديث التحويلات بين الفروع: ") + text);
    result.warnings << QStringLiteral("التحويلات بين الفروع: ") + text;
  }
  return result;
}

}  // namespace tarnu
