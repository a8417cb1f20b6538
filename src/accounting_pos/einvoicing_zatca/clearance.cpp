/*
 * Sends one signed document to the authority by one of two routes and condenses the reply into a
 * map. Both public functions go through submit, where the route selects the endpoint, the reply
 * field holding the verdict and the word that means acceptance. A document is accepted only when
 * the HTTP status and that word agree.
 */
#include "accounting_pos/einvoicing_zatca/clearance.h"

#include <QStringDecoder>

#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu {

namespace {

enum class Route { Clearance, Reporting };

// Separates a missing key from an empty value: only the missing one throws, while an empty value
// is passed on as it is.
QString credential(const QVariantMap& credentials, const char* key) {
  const auto found = credentials.constFind(QLatin1String(key));
  if (found == credentials.constEnd()) throw std::out_of_range(key);
  return found->toString();
}

// An empty result covers an absent field, bad base64 and bytes that are not UTF-8. None of these
// undoes the acceptance, so accepted can be true beside an empty cleared_xml.
QString cleared_document(const QVariantMap& response) {
  const QString encoded = reply_text(response, QStringLiteral("clearedInvoice"));
  if (encoded.isEmpty()) return QString();
  try {
    const QByteArray bytes = b64decode(encoded);
    // Stateless makes a multi-byte character cut off at the end count as an error; otherwise the
    // decoder would hold it back, waiting for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing into a QString runs the conversion here, so hasError must be asked after this line.
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString() : text;
  } catch (const std::exception&) {
    return QString();
  }
}

SubmissionOutcome submit(Route route, ZatcaApiClient& api_client, const QVariantMap& credentials,
                         const QString& invoice_hash, const QString& uuid, const QString& signed_xml) {
  const bool clearance = route == Route::Clearance;
  const QString invoice_b64 = QString::fromLatin1(signed_xml.toUtf8().toBase64());
  // Both credentials are read before the call, so a missing one throws while nothing has been
  // sent.
  const QString token = credential(credentials, "binary_security_token");
  const QString secret = credential(credentials, "secret");
  const ZatcaReply reply = clearance ? api_client.clear_invoice(token, secret, invoice_hash, uuid, invoice_b64)
                                     : api_client.report_invoice(token, secret, invoice_hash, uuid, invoice_b64);

  const QString word = clearance ? QStringLiteral("CLEARED") : QStringLiteral("REPORTED");
  const QString verdict =
      reply_text(reply.response, clearance ? QStringLiteral("clearanceStatus") : QStringLiteral("reportingStatus"));
  // Equality, not containment: "NOT_CLEARED" holds the word and is a refusal.
  const bool accepted = (reply.status == 200 || reply.status == 202) && verdict.trimmed().toUpper() == word;

  SubmissionOutcome outcome;
  outcome.insert(QStringLiteral("accepted"), accepted);
  // The refusal is tested first, so a 202 whose verdict is "NOT_CLEARED" gives FAILED, a 202 with
  // "CLEARED" gives WARNING, and a 200 with "CLEARED" gives CLEARED.
  outcome.insert(QStringLiteral("status"), !accepted ? QStringLiteral("FAILED")
                                           : reply.status == 202 ? QStringLiteral("WARNING")
                                                                 : word);
  outcome.insert(QStringLiteral("http_status"), reply.status);
  outcome.insert(QStringLiteral("response_json"), QString::fromUtf8(reply.response_json));
  outcome.insert(QStringLiteral("response"), reply.response);
  // The key exists only for clearance; a refused document has it with an empty value.
  if (clearance)
    outcome.insert(QStringLiteral("cleared_xml"), accepted ? cleared_document(reply.response) : QString());
  return outcome;
}

}  // namespace

SubmissionOutcome clear_signed_invoice(ZatcaApiClient& api_client, const QVariantMap& credentials,
                                       const QString& invoice_hash, const QString& uuid, const QString& signed_xml) {
  return submit(Route::Clearance, api_client, credentials, invoice_hash, uuid, signed_xml);
}

SubmissionOutcome report_signed_invoice(ZatcaApiClient& api_client, const QVariantMap& credentials,
                                        const QString& invoice_hash, const QString& uuid, const QString& signed_xml) {
  return submit(Route::Reporting, api_client, credentials, invoice_hash, uuid, signed_xml);
}

}  // namespace tarnu
