/*
 * Makes one request through the API client, then reads token, secret and request id out of the
 * reply and decodes the token as a certificate to learn its expiry. A failed request leaves as an
 * exception before any credentials are built.
 */
#include "accounting_pos/einvoicing_zatca/production.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu {

QString certificate_not_after_utc(X509* certificate) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &parts) != 1)
    throw std::runtime_error("certificate end of validity does not read");
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                           parts.tm_hour, parts.tm_min, parts.tm_sec);
}

ProductionCredentials request_production_certificate(ZatcaApiClient& api_client, const QString& compliance_token,
                                                     const QString& compliance_secret,
                                                     const QVariant& compliance_request_id) {
  const QVariantMap reply =
      api_client.request_production_csid(compliance_token, compliance_secret, compliance_request_id).response;
  const QString token = reply_text(reply, QStringLiteral("binarySecurityToken"));
  QString request_id = reply_text(reply, QStringLiteral("requestID"));
  // A reply without its own request id keeps the compliance one.
  if (request_id.isEmpty()) request_id = compliance_request_id.toString();
  QString expiry;
  if (!token.isEmpty()) {
    // An unreadable certificate costs only the expiry; the token and secret already received are
    // still returned.
    try {
      expiry = certificate_not_after_utc(load_certificate_from_b64(certificate_text_of_token(token)).get());
    } catch (const std::exception&) {
      expiry.clear();
    }
  }
  return {{QStringLiteral("binary_security_token"), token},
          {QStringLiteral("secret"), reply_text(reply, QStringLiteral("secret"))},
          {QStringLiteral("request_id"), request_id},
          {QStringLiteral("certificate_expiry"), expiry},
          {QStringLiteral("raw"), reply}};
}

}  // namespace tarnu
