/*
 * Talks to the cloud server for this branch, stores the identity that registration returns, and
 * copies the main branch's catalogue into the local database. Requests go through
 * CloudClient::request(), which turns a failed connection into CloudConnectionError and a status
 * of 400 or more into CloudError. A pull reads the stored cursors, gathers pages until the server
 * reports no more, applies rows and deletions together, and stores the new cursors last, so a pull
 * that fails midway leaves the old ones in place. What one run hands to the next lives in the
 * settings: the branch identity, the main branch's code and name, and the two cursors.
 */
#include "accounting_pos/services/branch_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/network.h"

namespace tarnu {

namespace {

const QString kNotRegistered =
    QStringLiteral("هذا الفرع غير مسجّل في السحابة. سجّله من الإعدادات ← المزامنة السحابية.");
const QString kUnreachable = QStringLiteral("تعذر الاتصال بالخادم السحابي. تحقق من الإنترنت.");

// An absent key and a stored null both come back as an empty text, so callers need no check of
// their own.
QString system_setting_text(const char* key) {
  const QVariant value = SettingsService().get_system_settings().value(QString::fromLatin1(key));
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// The brackets turn the body into a one-element array, so a bare value such as 5 parses as well as
// an object does.
QJsonValue decode_body(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
  // An empty body becomes "[]" with size 0 and "1,2" becomes an array of size 2; both end as an
  // empty object, as a parse error does.
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return QJsonObject();
  return doc.array().at(0);
}

QString error_message(int status, const QJsonValue& body) {
  if (body.isObject()) {
    const QJsonObject object = body.toObject();
    // The order is the preference: Arabic texts are tried before the plain ones.
    for (const char* key : {"error_ar", "message_ar", "error", "message"}) {
      const QJsonValue v = object.value(QLatin1String(key));
      // A falsy value is passed over for the next key; a value that is not text is shown as its
      // JSON form.
      if (json_truthy(v)) return v.isString() ? v.toString() : QString::fromUtf8(json_value_text(v, false, false));
    }
  }
  // Reached when the body is no object or carries none of the keys, for example "(HTTP 502)" for a
  // gateway's HTML page.
  return QStringLiteral("خطأ من الخادم (HTTP ") + QString::number(status) + QLatin1Char(')');
}

// Refuses a missing key and a value of another type alike, while required() checks presence alone
// and leaves the type to its caller.
QJsonObject required_object(const QJsonObject& parent, const char* key) {
  const QJsonValue v = parent.value(QLatin1String(key));
  if (!v.isObject()) throw UserError(QStringLiteral("رد الخادم ينقصه الحقل: ") + QLatin1String(key));
  return v.toObject();
}

QJsonValue required(const QJsonObject& parent, const char* key) {
  if (!parent.contains(QLatin1String(key)))
    throw UserError(QStringLiteral("رد الخادم ينقصه الحقل: ") + QLatin1String(key));
  return parent.value(QLatin1String(key));
}

}  // namespace

// The user sees the fixed text; the technical reason is kept apart and read through cause().
CloudConnectionError::CloudConnectionError(QString cause) : TarnuException(kUnreachable), cause_(std::move(cause)) {}

// Without a given branch the stored identity is read once, here. The client keeps that copy, so a
// registration made later is seen only by a client built after it.
CloudClient::CloudClient(std::optional<BranchInfo> branch_, int timeout_)
    : branch(branch_ ? *branch_ : current_branch()), timeout(timeout_) {}

// Paths begin with "/", so trailing slashes are cut before joining; an address ending in "//"
// loses both.
QString CloudClient::base_url() {
  QString url = server_url(system_setting_text("api_base_url"));
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

// Throws before any network traffic when the branch has no registration, which is how each
// authenticated request refuses an unregistered installation.
QList<QPair<QByteArray, QByteArray>> CloudClient::headers() const {
  if (!branch.registered()) throw UserError(kNotRegistered);
  return {{"X-API-Key", system_setting_text("cloud_api_key").toUtf8()},
          {"X-Branch-Code", branch.code.toUtf8()},
          {"X-Branch-Token", branch.token.toUtf8()},
          {"Accept", "application/json"}};
}

// Returns only for a status below 400. Throws UserError when `auth` is asked of an unregistered
// branch, CloudConnectionError when no answer came, and CloudError when the server refused.
QJsonValue CloudClient::request(const QByteArray& method, const QString& path, bool auth,
                                const std::optional<QJsonValue>& json, const QUrlQuery& params) const {
  HttpRequest call;
  call.method = method;
  call.headers = {{"Accept", "application/json"}};
  if (auth) call.headers = headers();  // same names replaced; "Accept" is among them
  call.url = base_url() + path;
  // A cursor holds a space and a "|", neither of which may stand raw in a URL; full encoding
  // writes them as %20 and %7C.
  if (!params.isEmpty()) call.url += QLatin1Char('?') + params.toString(QUrl::FullyEncoded);
  // An absent value sends neither body nor Content-Type; a given one, even a JSON null, sends
  // both.
  if (json) {
    call.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    call.body = json_value_text(*json, false, false);
  }
  // Declared outside the try so that a normal reply and an HttpError meet in the same decoding
  // below.
  int status = 0;
  QByteArray body;
  try {
    HttpResponse response = secure_urlopen(call, timeout);
    status = response.status();
    body = response.read_all();
  } catch (const HttpError& e) {
    // An HTTP error is still an answer: its body is decoded like any other, so the server's own
    // message can reach the user.
    status = e.status();
    body = e.body();
  } catch (const NetworkError& e) {
    // Also a malformed address or one that is not https.
    throw CloudConnectionError(e.message());
  }
  const QJsonValue decoded = decode_body(body);
  // The payload is empty when the body is not an object. BranchTransferService::cancel() reads the
  // server's state of a transfer from it.
  if (status >= 400) throw CloudError(error_message(status, decoded), status, decoded.toObject());
  return decoded;
}

// Reads and checks the whole reply before opening the session, so a reply without a needed field
// leaves the stored identity as it was.
QVariantMap BranchService::register_branch(const QString& name) {
  QJsonObject body;
  body.insert(QStringLiteral("api_key"), system_setting_text("cloud_api_key"));
  body.insert(QStringLiteral("name"), name.trimmed());
  // No token exists yet: the empty BranchInfo keeps the client from loading a stored identity, and
  // auth false skips headers(), which would throw. A reply that is no object becomes an empty one
  // and fails on "branch" next.
  const QJsonObject reply =
      CloudClient(BranchInfo{}, 30).request("POST", QStringLiteral("/api/branches/register"), false, body).toObject();
  const QJsonObject branch = required_object(reply, "branch");
  // Optional in the reply: when it is absent or null, the main branch's name is stored empty.
  const QJsonValue main_value = reply.value(QStringLiteral("main_branch"));
  const QJsonObject main_branch = main_value.isObject() ? main_value.toObject() : QJsonObject();
  const QString code = required(branch, "code").toString();
  const QString branch_name = required(branch, "name").toString();
  const bool is_main = json_truthy(required(branch, "is_main"));
  const QString token = required(branch, "token").toString();
  const QString main_name = main_branch.value(QStringLiteral("name")).toString();
  db_session([&](Connection& conn) {
    _set_setting(conn, QStringLiteral("branch_registered_code"), code,
                 QStringLiteral("رمز الفرع كما أصدره الخادم"));
    _set_setting(conn, QStringLiteral("branch_code"), code);
    _set_setting(conn, QStringLiteral("branch_name"), branch_name);
    _set_setting(conn, QStringLiteral("branch_is_main"), is_main ? QStringLiteral("1") : QStringLiteral("0"));
    _set_setting(conn, QStringLiteral("branch_main_name"), main_name);
    _set_secret(conn, QStringLiteral("branch_token"), token);
  });
  QVariantMap result{{QStringLiteral("code"), code},
                     {QStringLiteral("name"), branch_name},
                     {QStringLiteral("is_main"), is_main},
                     {QStringLiteral("main_name"), main_name},
                     {QStringLiteral("local_products_conflict"), false}};
  // Only a secondary branch follows another's catalogue, so a main branch keeps its products
  // untouched.
  if (!is_main) result[QStringLiteral("local_products_conflict")] = _prepare_secondary_catalog();
  return result;
}

// Returns true when local products are already used in documents and were therefore kept, false
// when the catalogue was emptied or had been pulled before.
bool BranchService::_prepare_secondary_catalog() {
  return db_session([](Connection& conn) {
    // A stored cursor means a pull has already filled these tables, so registering again must not
    // empty them.
    if (!_get_setting(conn, QStringLiteral("catalog_cursor")).isEmpty()) return false;
    // One used product keeps the whole catalogue: of 500 products with a single one sold, the
    // count is 1 and nothing is deleted.
    const qint64 used = to_int(
        conn.execute(QStringLiteral(
                         "SELECT COUNT(*) FROM products p WHERE "
                         "EXISTS (SELECT 1 FROM sales_invoice_items s WHERE s.product_id = p.id) OR "
                         "EXISTS (SELECT 1 FROM purchase_invoice_items u WHERE u.product_id = p.id) OR "
                         "EXISTS (SELECT 1 FROM stock_movements m WHERE m.product_id = p.id)"))
            .scalar());
    if (used != 0) return true;
    // Rows that point to a product go before the product itself, so no foreign key stands in the
    // way.
    for (const char* table : {"product_unit_prices", "product_barcodes", "product_stocks", "products"})
      conn.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    // The emptying is local: it must never reach the cloud as deletions.
    conn.execute(QStringLiteral("DELETE FROM sync_deletions WHERE table_name IN "
                                "('products', 'product_barcodes', 'product_unit_prices', 'product_stocks')"));
    return false;
  });
}

// Uses the stored identity, so an unregistered installation gets a UserError. A reply without
// "branches" gives an empty list.
QList<QJsonValue> BranchService::list_branches() {
  const QJsonObject reply = CloudClient(std::nullopt, 30).request("GET", QStringLiteral("/api/branches")).toObject();
  QList<QJsonValue> out;
  for (const QJsonValue& entry : reply.value(QStringLiteral("branches")).toArray()) out << entry;
  return out;
}

}  // namespace tarnu

namespace tarnu {

namespace {

// Its texts are 19 characters long, the length _rewind_cursor() cuts a stamp to; change both
// together.
const char* const kStampFormat = "yyyy-MM-dd HH:mm:ss";

// The server may send a cursor as text or as a number, so 200 becomes "200". Other types give an
// empty text, which pull_catalog() takes as no new cursor.
QString cursor_text(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(to_int(v.toVariant()));
  return QString();
}

Logger& branch_log() {
  static Logger log = get_logger(QStringLiteral("accounting_pos.services.branch_service"));
  return log;
}

}  // namespace

// Rows changed within the overlap are read again by the next pull and upserted once more. Were the
// overlap 60 seconds, a cursor ending in "10:00:30|812" would be stored ending in "09:59:30|0".
QString _rewind_cursor(const QString& cursor) {
  if (cursor.isEmpty()) return QString();
  const qsizetype bar = cursor.indexOf(QLatin1Char('|'));
  if (bar < 0) return cursor;
  // The cut drops fractions of a second, so "10:00:30.512" is read as "10:00:30". A stamp in
  // another format leaves the cursor unchanged.
  const QDateTime stamp = QDateTime::fromString(cursor.left(bar).left(19), QString::fromLatin1(kStampFormat));
  if (!stamp.isValid()) return cursor;
  return stamp.addSecs(-CURSOR_OVERLAP_SECONDS).toString(QString::fromLatin1(kStampFormat)) + QStringLiteral("|0");
}

// Does nothing for an unregistered or a main branch. "conflicts" is in the result only after a
// full run. Network and database errors pass through to the caller.
QVariantMap BranchService::pull_catalog() {
  const QVariantMap nothing{{QStringLiteral("applied"), 0}, {QStringLiteral("deleted"), 0}};
  const BranchInfo branch = current_branch();
  if (!branch.registered()) return nothing;
  const CloudClient client(branch, 60);
  QString cursor, deletions_cursor, known_main;
  db_session([&](Connection& conn) {
    cursor = _get_setting(conn, QStringLiteral("catalog_cursor"));
    deletions_cursor = _get_setting(conn, QStringLiteral("catalog_deletions_cursor"), QStringLiteral("0"));
    known_main = _get_setting(conn, QStringLiteral("branch_main_code"));
  });
  // Pages are gathered first because tables must be applied in order, and a row may need one that
  // arrives on a later page.
  QList<QJsonObject> records, deletions;
  QString main_name = branch.main_name;
  bool first_page = true;
  for (;;) {
    QUrlQuery params;
    // QUrlQuery writes a null value as the bare key without "=", so a null cursor is sent as an
    // empty text.
    params.addQueryItem(QStringLiteral("cursor"), cursor.isNull() ? QStringLiteral("") : cursor);
    params.addQueryItem(QStringLiteral("deletions_cursor"), deletions_cursor);
    params.addQueryItem(QStringLiteral("limit"), QStringLiteral("1000"));
    const QJsonObject reply =
        client.request("GET", QStringLiteral("/api/catalog/pull"), true, std::nullopt, params).toObject();
    const QJsonValue main_value = reply.value(QStringLiteral("main_branch"));
    const QJsonObject main = main_value.isObject() ? main_value.toObject() : QJsonObject();
    // The server's word on which branch is main replaces the stored one, once per pull.
    if (first_page) {
      first_page = false;
      const bool is_main = json_truthy(reply.value(QStringLiteral("is_main")));
      const QString main_code = main.value(QStringLiteral("code")).toString();
      db_session([&](Connection& conn) {
        _set_setting(conn, QStringLiteral("branch_is_main"), is_main ? QStringLiteral("1") : QStringLiteral("0"));
        _set_setting(conn, QStringLiteral("branch_main_code"), main_code);
        _set_setting(conn, QStringLiteral("branch_main_name"), main.value(QStringLiteral("name")).toString());
      });
      // The main branch owns the catalogue: the page just read is dropped and the cursors stay as
      // they are.
      if (is_main) return nothing;
      // A restart is needed only if there is a position to forget; with both cursors at their
      // start, this page is already the first one.
      if (!known_main.isEmpty() && !main_code.isEmpty() && main_code != known_main &&
          (!cursor.isEmpty() || deletions_cursor != QLatin1String("0"))) {
        // Another main branch: its catalogue is read from the beginning.
        cursor.clear();
        deletions_cursor = QStringLiteral("0");
        // The page is discarded before any of its rows were gathered, and first_page is already
        // false, so this restart happens at most once.
        continue;
      }
    }
    if (main.contains(QStringLiteral("name"))) main_name = main.value(QStringLiteral("name")).toString();
    for (const QJsonValue& r : reply.value(QStringLiteral("records")).toArray()) records << r.toObject();
    for (const QJsonValue& d : reply.value(QStringLiteral("deletions")).toArray()) deletions << d.toObject();
    const QString next = cursor_text(reply.value(QStringLiteral("cursor")));
    // A page without a cursor keeps the last one, otherwise the next request would start over.
    if (!next.isEmpty()) cursor = next;
    const QJsonValue next_deletions = reply.value(QStringLiteral("deletions_cursor"));
    if (json_truthy(next_deletions)) deletions_cursor = cursor_text(next_deletions);
    if (!json_truthy(reply.value(QStringLiteral("has_more")))) break;
  }
  const Applied outcome = _apply_catalog(records, deletions);
  // An empty cursor counts as 0. Anything but a whole number throws before either cursor is
  // stored, so the next pull reads the same range again.
  const std::optional<qint64> read = deletions_cursor.isEmpty() ? std::optional<qint64>(0) : written_whole(deletions_cursor);
  const qint64 position = read.value_or(0);
  if (!read)
    throw UserError(QStringLiteral("مؤشر الحذف من الخادم غير صالح: ") + deletions_cursor);
  db_session([&](Connection& conn) {
    _set_setting(conn, QStringLiteral("catalog_cursor"), _rewind_cursor(cursor));
    // The last 200 deletion positions are read again next time: 1500 is stored as 1300, and 120 as
    // 0.
    _set_setting(conn, QStringLiteral("catalog_deletions_cursor"), QString::number(std::max<qint64>(0, position - 200)));
    _set_setting(conn, QStringLiteral("branch_main_name"), main_name);
  });
  return {{QStringLiteral("applied"), outcome.applied},
          {QStringLiteral("deleted"), outcome.deleted},
          {QStringLiteral("conflicts"), outcome.conflicts}};
}

// Works in three passes: upsert what the database accepts, delete, then retry the refused rows,
// since a deletion may have freed the value they clash with.
BranchService::Applied BranchService::_apply_catalog(const QList<QJsonObject>& records,
                                                     const QList<QJsonObject>& deletions) {
  // The index in CATALOG_TABLES is the order of application; a table outside the list gives -1.
  auto position = [](const QJsonObject& entry) {
    return CATALOG_TABLES.indexOf(entry.value(QStringLiteral("table")).toString());
  };
  QList<QJsonObject> kept;
  for (const QJsonObject& r : records)
    if (position(r) >= 0) kept << r;
  // The stable sort keeps the server's order within a table, so a row sent twice is upserted in
  // that order.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const QJsonObject& a, const QJsonObject& b) { return position(a) < position(b); });
  QList<QJsonObject> removals = deletions;
  // Deletions run in the opposite table order to upserts. Unlisted tables count as 0 here and are
  // skipped in the loop below.
  std::stable_sort(removals.begin(), removals.end(), [&](const QJsonObject& a, const QJsonObject& b) {
    return std::max<qsizetype>(position(a), 0) > std::max<qsizetype>(position(b), 0);
  });

  Applied out;
  QMap<QString, QStringList> columns;
  // One upsert under its own savepoint; foreign keys are checked per
  // statement, so a refused row never spoils the rest of the run.
  auto upsert = [&](Connection& conn, const QJsonObject& entry, QString* error) {
    const QString table = entry.value(QStringLiteral("table")).toString();
    // The columns of a table are looked up once per run, not once per row.
    if (!columns.contains(table)) columns[table] = SyncService::_table_columns(conn, table);
    QJsonObject data = entry.value(QStringLiteral("data")).toObject();
    // These columns belong to this branch, so the main branch's values for them are never written.
    for (const QString& local : CATALOG_LOCAL_COLUMNS.value(table)) data.remove(local);
    conn.execute(QStringLiteral("SAVEPOINT catalog_upsert"));
    try {
      SyncService::_upsert_record(conn, table, columns[table], data);
      conn.execute(QStringLiteral("RELEASE SAVEPOINT catalog_upsert"));
      return true;
    } catch (const IntegrityError& e) {
      // ROLLBACK TO undoes the row but leaves the savepoint open; without the RELEASE each refused
      // row would nest one level deeper.
      conn.execute(QStringLiteral("ROLLBACK TO SAVEPOINT catalog_upsert"));
      conn.execute(QStringLiteral("RELEASE SAVEPOINT catalog_upsert"));
      *error = e.message();
      return false;
    }
  };

  QList<QJsonObject> refused;
  db_session([&](Connection& conn) {
    QString error;
    for (const QJsonObject& entry : kept) {
      // The reason is not kept here: a refused row is tried at least once more below, and that
      // attempt records it.
      if (upsert(conn, entry, &error)) ++out.applied;
      else refused << entry;
    }
  });

  db_session([&](Connection& conn) {
    for (const QJsonObject& entry : removals) {
      const QString table = entry.value(QStringLiteral("table")).toString();
      const QJsonValue id = entry.value(QStringLiteral("record_id"));
      // The table name is joined into the SQL text, so only names from CATALOG_TABLES may pass.
      if (!CATALOG_TABLES.contains(table) || id.isUndefined() || id.isNull()) continue;
      const auto [where, params] = SyncService::_key_where(table, id.toVariant());
      conn.execute(QStringLiteral("SAVEPOINT catalog_delete"));
      try {
        conn.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + where, params);
        conn.execute(QStringLiteral("RELEASE SAVEPOINT catalog_delete"));
        // Counts a deletion the database accepted, even if the row was already gone, as happens
        // with re-read positions.
        ++out.deleted;
      } catch (const IntegrityError&) {
        conn.execute(QStringLiteral("ROLLBACK TO SAVEPOINT catalog_delete"));
        conn.execute(QStringLiteral("RELEASE SAVEPOINT catalog_delete"));
        // Still referenced by this branch's documents: kept, but blocked.
        if (table == QLatin1String("products"))
          conn.execute(QStringLiteral("UPDATE products SET is_blocked = 1 WHERE ") + where, params);
      }
    }
    // Rows freed by the deletions (a barcode moved to a new id) go in now,
    // pass after pass while any of them does.
    QMap<int, QString> errors;
    // Another pass runs only if the last one placed a row, so the list shrinks each time. With 3
    // refused, a pass that places 1 and a next that places none leave 2 conflicts.
    for (bool progress = true; progress && !refused.isEmpty();) {
      progress = false;
      QList<QJsonObject> still;
      for (const QJsonObject& entry : refused) {
        QString error;
        if (upsert(conn, entry, &error)) {
          ++out.applied;
          progress = true;
        } else {
          still << entry;
          // The key is the row's index in `still`, which becomes `refused`; the last pass rewrites
          // each entry, so the indexes match in the log loop.
          errors[static_cast<int>(still.size() - 1)] = error;
        }
      }
      refused = still;
    }
    for (qsizetype i = 0; i < refused.size(); ++i) {
      const QJsonObject data = refused[i].value(QStringLiteral("data")).toObject();
      branch_log().warning(QStringLiteral("تعارض في صنف من الفرع الرئيسي (%1 %2): %3")
                               .arg(refused[i].value(QStringLiteral("table")).toString(),
                                    cursor_text(data.value(QStringLiteral("id"))), errors.value(int(i))));
    }
    out.conflicts = static_cast<int>(refused.size());
    // These deletions came from the cloud and must not be sent back to it. The five placeholders
    // cover five tables: one added to CATALOG_TABLES needs its own here.
    conn.execute(QStringLiteral("DELETE FROM sync_deletions WHERE table_name IN (?, ?, ?, ?, ?)"),
                 {CATALOG_TABLES[0], CATALOG_TABLES[1], CATALOG_TABLES[2], CATALOG_TABLES[3], CATALOG_TABLES[4]});
  });
  return out;
}

// Starts from the steps already set and replaces only its own, so either installer may run first.
void install_branch_sync_steps() {
  BranchSyncSteps steps = branch_sync_steps();  // the transfer step may be in already
  steps.pull_catalog = [] { return BranchService().pull_catalog(); };
  set_branch_sync_steps(std::move(steps));
}

}  // namespace tarnu
