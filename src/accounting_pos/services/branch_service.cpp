#include "accounting_pos/services/branch_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include "accounting_pos/config.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/network.h"

namespace tarnu {

namespace {

const QString kNotRegistered =
    QStringLiteral("هذا الفرع غير مسجّل في السحابة. سجّله من الإعدادات ← المزامنة السحابية.");
const QString kUnreachable = QStringLiteral("تعذر الاتصال بالخادم السحابي. تحقق من الإنترنت.");

QString system_setting_text(const char* key) {
  const QVariant value = SettingsService().get_system_settings().value(QString::fromLatin1(key));
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// Null, false, 0 and empty texts, lists and objects say nothing.
bool said(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0.0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    default: return false;
  }
}

QJsonValue decode_body(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return QJsonObject();
  return doc.array().at(0);
}

QString error_message(int status, const QJsonValue& body) {
  if (body.isObject()) {
    const QJsonObject object = body.toObject();
    for (const char* key : {"error_ar", "message_ar", "error", "message"}) {
      const QJsonValue v = object.value(QLatin1String(key));
      if (said(v)) return v.isString() ? v.toString() : QString::fromUtf8(json_value_text(v, false, false));
    }
  }
  return QStringLiteral("خطأ من الخادم (HTTP ") + QString::number(status) + QLatin1Char(')');
}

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

CloudConnectionError::CloudConnectionError(QString cause) : TarnuException(kUnreachable), cause_(std::move(cause)) {}

CloudClient::CloudClient(std::optional<BranchInfo> branch_, int timeout_)
    : branch(branch_ ? *branch_ : current_branch()), timeout(timeout_) {}

QString CloudClient::base_url() {
  QString url = server_url(system_setting_text("api_base_url"));
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

QList<QPair<QByteArray, QByteArray>> CloudClient::headers() const {
  if (!branch.registered()) throw UserError(kNotRegistered);
  return {{"X-API-Key", system_setting_text("cloud_api_key").toUtf8()},
          {"X-Branch-Code", branch.code.toUtf8()},
          {"X-Branch-Token", branch.token.toUtf8()},
          {"Accept", "application/json"}};
}

QJsonValue CloudClient::request(const QByteArray& method, const QString& path, bool auth,
                                const std::optional<QJsonValue>& json, const QUrlQuery& params) const {
  HttpRequest call;
  call.method = method;
  call.headers = {{"Accept", "application/json"}};
  if (auth) call.headers = headers();  // same names replaced; "Accept" is among them
  call.url = base_url() + path;
  if (!params.isEmpty()) call.url += QLatin1Char('?') + params.toString(QUrl::FullyEncoded);
  if (json) {
    call.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    call.body = json_value_text(*json, false, false);
  }
  int status = 0;
  QByteArray body;
  try {
    HttpResponse response = secure_urlopen(call, timeout);
    status = response.status();
    body = response.read_all();
  } catch (const HttpError& e) {
    status = e.status();
    body = e.body();
  } catch (const NetworkError& e) {
    // Also a malformed address or one that is not https.
    throw CloudConnectionError(e.message());
  }
  const QJsonValue decoded = decode_body(body);
  if (status >= 400) throw CloudError(error_message(status, decoded), status, decoded.toObject());
  return decoded;
}

QVariantMap BranchService::register_branch(const QString& name) {
  QJsonObject body;
  body.insert(QStringLiteral("api_key"), system_setting_text("cloud_api_key"));
  body.insert(QStringLiteral("name"), name.trimmed());
  const QJsonObject reply =
      CloudClient(BranchInfo{}, 30).request("POST", QStringLiteral("/api/branches/register"), false, body).toObject();
  const QJsonObject branch = required_object(reply, "branch");
  const QJsonValue main_value = reply.value(QStringLiteral("main_branch"));
  const QJsonObject main_branch = main_value.isObject() ? main_value.toObject() : QJsonObject();
  const QString code = required(branch, "code").toString();
  const QString branch_name = required(branch, "name").toString();
  const bool is_main = said(required(branch, "is_main"));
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
  if (!is_main) result[QStringLiteral("local_products_conflict")] = _prepare_secondary_catalog();
  return result;
}

bool BranchService::_prepare_secondary_catalog() {
  return db_session([](Connection& conn) {
    if (!_get_setting(conn, QStringLiteral("catalog_cursor")).isEmpty()) return false;
    const qint64 used =
        conn.execute(QStringLiteral(
                         "SELECT COUNT(*) FROM products p WHERE "
                         "EXISTS (SELECT 1 FROM sales_invoice_items s WHERE s.product_id = p.id) OR "
                         "EXISTS (SELECT 1 FROM purchase_invoice_items u WHERE u.product_id = p.id) OR "
                         "EXISTS (SELECT 1 FROM stock_movements m WHERE m.product_id = p.id)"))
            .scalar()
            .toLongLong();
    if (used != 0) return true;
    for (const char* table : {"product_unit_prices", "product_barcodes", "product_stocks", "products"})
      conn.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    // The emptying is local: it must never reach the cloud as deletions.
    conn.execute(QStringLiteral("DELETE FROM sync_deletions WHERE table_name IN "
                                "('products', 'product_barcodes', 'product_unit_prices', 'product_stocks')"));
    return false;
  });
}

QList<QJsonValue> BranchService::list_branches() {
  const QJsonObject reply = CloudClient(std::nullopt, 30).request("GET", QStringLiteral("/api/branches")).toObject();
  QList<QJsonValue> out;
  for (const QJsonValue& entry : reply.value(QStringLiteral("branches")).toArray()) out << entry;
  return out;
}

}  // namespace tarnu
