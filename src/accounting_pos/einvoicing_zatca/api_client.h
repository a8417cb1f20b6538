#pragma once

// The client of the tax authority's e-invoicing API for one environment: the
// five calls the system makes, their headers, credentials and JSON bodies.
// Every reply comes back as its HTTP status and its JSON map; only the two
// certificate requests judge their status here.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/utils/network.h"

namespace tarnu {

// One reply: its status, its JSON object as a map (empty for an empty body,
// {"raw": first 2000 characters} for a body that is no JSON object) and the
// same map as JSON text with the authority's key order and Arabic kept.
struct ZatcaReply {
  int status = 0;
  QVariantMap response;
  QByteArray response_json;
};

class ZatcaApiClient {
 public:
  // Throws std::invalid_argument for an unknown environment; sends nothing.
  explicit ZatcaApiClient(const QString& environment);

  const QString& environment() const { return environment_; }
  const QString& base_url() const { return base_url_; }

  HttpHeaders _headers(const std::optional<QString>& otp = std::nullopt,
                       std::optional<bool> clearance = std::nullopt) const;
  static HttpHeaders _auth(const QString& token, const QString& secret);
  // The one place a request leaves. An unreachable authority throws
  // ZatcaApiError "تعذر الاتصال بخوادم الهيئة: " + the reason.
  ZatcaReply _post(const QString& path, const OrderedJsonObject& json, const HttpHeaders& headers);

  // Only 200 succeeds; any other status throws ZatcaApiError with the reply.
  ZatcaReply request_compliance_csid(const QString& csr_b64, const QString& otp);
  ZatcaReply request_production_csid(const QString& token, const QString& secret,
                                      const QVariant& compliance_request_id);

  ZatcaReply submit_compliance_invoice(const QString& token, const QString& secret, const QString& invoice_hash,
                                       const QString& uuid, const QString& invoice_b64);
  ZatcaReply report_invoice(const QString& token, const QString& secret, const QString& invoice_hash,
                            const QString& uuid, const QString& invoice_b64);
  ZatcaReply clear_invoice(const QString& token, const QString& secret, const QString& invoice_hash,
                           const QString& uuid, const QString& invoice_b64);

 private:
  ZatcaReply post_document(const QString& path, const QString& token, const QString& secret,
                           const QString& invoice_hash, const QString& uuid, const QString& invoice_b64,
                           std::optional<bool> clearance);
  QString environment_;
  QString base_url_;
};

// The reply's JSON object text rewritten with its own key order, Arabic
// unescaped and the named top-level keys left out ("{}" when it is no object).
QByteArray reply_json_text(const QByteArray& json_object, const QStringList& leave_out = {});

// A reply member as text: empty when it is missing, null, false, zero or empty;
// integers keep all their digits.
QString reply_text(const QVariantMap& reply, const QString& key);

// The certificate text inside a token: the authority sends the base64 of the
// certificate's base64 text, which is unwrapped once; any other token is the
// certificate text itself.
QString certificate_text_of_token(const QString& token);

// Test hooks: another gateway in place of "https://" + ZATCA_API_HOST (empty
// restores it) and a shorter time-out in seconds (0 restores 30).
void set_zatca_gateway_for_tests(const QString& scheme_and_host);
void set_zatca_timeout_for_tests(int seconds);

}  // namespace tarnu
