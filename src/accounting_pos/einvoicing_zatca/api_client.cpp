/*
 * Builds HTTPS requests to the tax gateway, posts them and turns each answer into a status, a map
 * and an ordered JSON text. The request methods assemble a body and headers and go through _post,
 * which hands the answer to parse_reply; from there on an HTTP error status is an ordinary reply,
 * while a network failure becomes ZatcaApiError. The JSON text comes from a small rewriter that
 * runs only on input QJsonDocument has already accepted. Two process-wide test hooks feed in at
 * different times: the gateway is read when a client is constructed, the time-out on each post.
 */
#include "accounting_pos/einvoicing_zatca/api_client.h"

#include <openssl/x509.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"

namespace tarnu {

namespace {

// Guards g_gateway, since a QString cannot be read while another thread assigns it; the time-out
// is a plain int and needs only an atomic.
std::mutex g_gateway_mutex;
QString g_gateway;
std::atomic<int> g_timeout{0};

constexpr qsizetype kRawLimit = 2000;

QString gateway_override() {
  std::lock_guard<std::mutex> lock(g_gateway_mutex);
  return g_gateway;
}

// Zero or a negative hook value means the configured time-out. The hook is loaded once, so the
// value tested is the value returned.
int timeout_seconds() {
  const int hook = g_timeout.load();
  return hook > 0 ? hook : REQUEST_TIMEOUT_SECONDS;
}

// Re-emits a JSON text that QJsonDocument has accepted, keeping its key order.
class JsonRewriter {
 public:
  // Keeps a reference, not a copy, so the text must outlive the rewriter. One instance serves one
  // object_text call, because neither the position nor the output is reset.
  explicit JsonRewriter(const QByteArray& text) : s_(text) {}

  QByteArray object_text(const QStringList& leave_out) {
    skip_space();
    object(leave_out);
    return out_;
  }

 private:
  // strchr also finds the terminating NUL of its list, hence the separate check that keeps a zero
  // byte from counting as space.
  void skip_space() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) && s_[i_] != '\0') ++i_;
  }
  // Expects i_ on the opening quote and returns the token with both quotes, leaving i_ just after
  // it.
  QByteArray string_token() {
    const qsizetype start = i_++;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        // Steps over the escaped character too, so that \" does not end the token.
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '"') break;
    }
    return s_.mid(start, i_ - start);
  }
  // Wrapping the token in an array gives QJsonDocument a complete document to parse, and the
  // parser then resolves the escapes.
  static QString decode(const QByteArray& token) {
    return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
  }
  void value() {
    skip_space();
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '{') {
      object({});
    } else if (c == '[') {
      array();
    } else if (c == '"') {
      out_ += json_value_text(QJsonValue(decode(string_token())), true);
    } else {
      // Numbers, true, false and null are copied byte for byte, so a long number never loses
      // digits by passing through a double.
      const qsizetype start = i_;
      while (i_ < s_.size() && !std::strchr(",]} \t\r\n", s_[i_])) ++i_;
      out_ += s_.mid(start, i_ - start);
    }
  }
  void object(const QStringList& leave_out) {
    ++i_;
    out_ += '{';
    bool first = true;
    while (i_ < s_.size()) {
      skip_space();
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      const QString key = decode(string_token());
      skip_space();
      ++i_;  // ':'
      // The mark is taken before the separator, so dropping a member removes its comma as well.
      // With "a" left out, {"a":1,"b":2} is cut back to "{" and first stays true, giving {"b": 2}.
      const qsizetype mark = out_.size();
      if (!first) out_ += ", ";
      out_ += json_value_text(QJsonValue(key), true) + ": ";
      // Nested objects are written with an empty leave_out list, so only top-level keys can be
      // dropped.
      value();
      if (leave_out.contains(key)) {
        out_.truncate(mark);
        continue;
      }
      first = false;
    }
    out_ += '}';
  }
  void array() {
    ++i_;
    out_ += '[';
    bool first = true;
    while (i_ < s_.size()) {
      skip_space();
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (!first) out_ += ", ";
      first = false;
      value();
    }
    out_ += ']';
  }

  const QByteArray& s_;
  qsizetype i_ = 0;
  QByteArray out_;
};

ZatcaReply parse_reply(int status, const QByteArray& body) {
  ZatcaReply reply;
  reply.status = status;
  if (body.isEmpty()) {
    reply.response_json = "{}";
    return reply;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error == QJsonParseError::NoError && document.isObject()) {
    reply.response = document.object().toVariantMap();
    reply.response_json = reply_json_text(body);
    return reply;
  }
  // Decoding comes before the cut, so the limit counts UTF-16 units and cannot split the bytes of
  // an Arabic letter.
  const QString raw = QString::fromUtf8(body).left(kRawLimit);
  reply.response.insert(QStringLiteral("raw"), raw);
  reply.response_json = OrderedJsonObject().insert(QStringLiteral("raw"), raw).to_json(true);
  return reply;
}

// The refusal texts show the whole reply but never the credentials in it.
QString refusal(const char* prefix, const ZatcaReply& reply) {
  return QString::fromUtf8(prefix) + QString::number(reply.status) + QStringLiteral("): ") +
         QString::fromUtf8(reply_json_text(reply.response_json,
                                           {QStringLiteral("secret"), QStringLiteral("binarySecurityToken")}));
}

}  // namespace

QByteArray reply_json_text(const QByteArray& json_object, const QStringList& leave_out) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json_object, &error);
  // The rewriter does not check syntax or every index itself, so this test must stay ahead of it.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return "{}";
  return JsonRewriter(json_object).object_text(leave_out);
}

// Booleans give "True" or nothing, and non-empty lists and maps give compact JSON. For example 12
// gives "12", while 0 gives an empty string.
QString reply_text(const QVariantMap& reply, const QString& key) {
  const QVariant value = reply.value(key);
  if (!value.isValid() || value.isNull()) return QString();
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QString();
    case QMetaType::Double: {
      const double number = value.toDouble();
      if (number == 0) return QString();
      return value.toString();
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
      return value.toLongLong() == 0 ? QString() : value.toString();
    case QMetaType::QString:
      return value.toString();
    case QMetaType::QVariantList:
      return value.toList().isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantMap:
      return value.toMap().isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    default:
      return value.toString();
  }
}

QString certificate_text_of_token(const QString& token) {
  try {
    const QByteArray inner = b64decode(token);
    // A token that is the base64 of the certificate itself decodes to binary DER, which typically
    // begins 0x30 0x82; the byte above 0x7F shows there is no second base64 layer to unwrap.
    for (const char c : inner)
      if (static_cast<unsigned char>(c) > 0x7F) return token;
    const QByteArray der = b64decode(QString::fromLatin1(inner));
    // d2i_X509 advances the pointer it is given, so it gets a copy of the data pointer.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, der.size());
    if (!cert) {
      openssl_error_text();
      return token;
    }
    // The parse only proves that the inner text is a certificate; the text is what is returned, so
    // the object is freed at once.
    X509_free(cert);
    return QString::fromLatin1(inner).trimmed();
  } catch (const std::exception&) {
    // A decoding error means the token is not doubly wrapped, so it is returned unchanged.
    return token;
  }
}

// Affects only clients constructed afterwards, since each one fixes its base URL in its
// constructor.
void set_zatca_gateway_for_tests(const QString& scheme_and_host) {
  std::lock_guard<std::mutex> lock(g_gateway_mutex);
  g_gateway = scheme_and_host;
}

void set_zatca_timeout_for_tests(int seconds) { g_timeout.store(seconds); }

ZatcaApiClient::ZatcaApiClient(const QString& environment) : environment_(environment) {
  base_url_ = environment_config(environment).base_url;
  const QString host = gateway_override();
  const QString prefix = QStringLiteral("https://") + ZATCA_API_HOST;
  // Only the scheme and host are exchanged; the rest of the environment's base URL is kept.
  if (!host.isEmpty() && base_url_.startsWith(prefix)) base_url_ = host + base_url_.mid(prefix.size());
}

// clearance has three states: unset sends no Clearance-Status header, false sends "0" and true
// sends "1". A missing or empty otp sends no OTP header.
HttpHeaders ZatcaApiClient::_headers(const std::optional<QString>& otp, std::optional<bool> clearance) const {
  HttpHeaders headers = {{"Accept", "application/json"},
                         {"Accept-Language", "en"},
                         {"Accept-Version", ACCEPT_VERSION.toLatin1()},
                         {"Content-Type", "application/json"}};
  if (otp && !otp->isEmpty()) headers.append(qMakePair(QByteArray("OTP"), otp->trimmed().toUtf8()));
  if (clearance) headers.append(qMakePair(QByteArray("Clearance-Status"), QByteArray(*clearance ? "1" : "0")));
  return headers;
}

// HTTP Basic credentials: token "a" and secret "b" are joined as "a:b" and sent as "Basic YTpi".
HttpHeaders ZatcaApiClient::_auth(const QString& token, const QString& secret) {
  const QByteArray pair = (token + QLatin1Char(':') + secret).toUtf8();
  return {{"Authorization", "Basic " + pair.toBase64()}};
}

ZatcaReply ZatcaApiClient::_post(const QString& path, const OrderedJsonObject& json, const HttpHeaders& headers) {
  HttpRequest request;
  request.url = base_url_ + path;
  request.method = "POST";
  request.headers = headers;
  request.body = json.to_json(true);
  // Redirects are not followed, so the credentials and the body are not carried on to another
  // address.
  request.follow_redirects = false;
  try {
    try {
      HttpResponse response = secure_urlopen(request, timeout_seconds());
      const int status = response.status();
      return parse_reply(status, response.read_all());
    } catch (const HttpError& answered) {
      // The authority did answer, so its error status and body are returned like any reply, and
      // the callers decide what the status means.
      return parse_reply(answered.status(), answered.body());
    }
  } catch (const NetworkError& error) {
    // Reading the body is inside the try as well, so a link lost midway ends here too. The
    // original NetworkError stays nested in the new exception.
    std::throw_with_nested(ZatcaApiError(QStringLiteral("تعذر الاتصال بخوادم الهيئة: ") + error.message()));
  }
}

ZatcaReply ZatcaApiClient::request_compliance_csid(const QString& csr_b64, const QString& otp) {
  const ZatcaReply reply =
      _post(PATH_COMPLIANCE_CSID, OrderedJsonObject().insert(QStringLiteral("csr"), csr_b64), _headers(otp));
  if (reply.status != 200)
    throw ZatcaApiError(refusal("رفض طلب شهادة الامتثال (HTTP ", reply), reply.status, reply.response);
  return reply;
}

ZatcaReply ZatcaApiClient::request_production_csid(const QString& token, const QString& secret,
                                                    const QVariant& compliance_request_id) {
  // With 17 significant digits a whole number held as a double is written out in full: 1e12
  // becomes "1000000000000". The id is sent as a JSON string whatever type it arrived in.
  const QString id = compliance_request_id.typeId() == QMetaType::Double
                         ? QString::number(compliance_request_id.toDouble(), 'g', 17)
                         : compliance_request_id.toString();
  const ZatcaReply reply = _post(PATH_PRODUCTION_CSID,
                                 OrderedJsonObject().insert(QStringLiteral("compliance_request_id"), id),
                                 _headers() + _auth(token, secret));
  if (reply.status != 200)
    throw ZatcaApiError(refusal("رفض طلب شهادة الإنتاج (HTTP ", reply), reply.status, reply.response);
  return reply;
}

// Shared by the three document calls, which differ only in path and clearance flag. The status is
// not judged here, so a refused document returns normally and the caller must check reply.status.
ZatcaReply ZatcaApiClient::post_document(const QString& path, const QString& token, const QString& secret,
                                         const QString& invoice_hash, const QString& uuid,
                                         const QString& invoice_b64, std::optional<bool> clearance) {
  OrderedJsonObject body;
  body.insert(QStringLiteral("invoiceHash"), invoice_hash)
      .insert(QStringLiteral("uuid"), uuid)
      .insert(QStringLiteral("invoice"), invoice_b64);
  return _post(path, body, _headers(std::nullopt, clearance) + _auth(token, secret));
}

ZatcaReply ZatcaApiClient::submit_compliance_invoice(const QString& token, const QString& secret,
                                                     const QString& invoice_hash, const QString& uuid,
                                                     const QString& invoice_b64) {
  return post_document(PATH_COMPLIANCE_INVOICES, token, secret, invoice_hash, uuid, invoice_b64, std::nullopt);
}

ZatcaReply ZatcaApiClient::report_invoice(const QString& token, const QString& secret, const QString& invoice_hash,
                                          const QString& uuid, const QString& invoice_b64) {
  return post_document(PATH_REPORTING_SINGLE, token, secret, invoice_hash, uuid, invoice_b64, false);
}

ZatcaReply ZatcaApiClient::clear_invoice(const QString& token, const QString& secret, const QString& invoice_hash,
                                         const QString& uuid, const QString& invoice_b64) {
  return post_document(PATH_CLEARANCE_SINGLE, token, secret, invoice_hash, uuid, invoice_b64, true);
}

}  // namespace tarnu
