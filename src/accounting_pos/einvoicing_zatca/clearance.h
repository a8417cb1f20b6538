#pragma once

// Clearance (standard documents) and reporting (simplified documents) of one
// signed document, and the authority's verdict on it.

#include <QString>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/api_client.h"

namespace tarnu {

// accepted, status ("CLEARED"/"REPORTED", "WARNING", "FAILED"), http_status,
// response_json, response, and for clearance cleared_xml.
using SubmissionOutcome = QVariantMap;

// credentials: binary_security_token and secret of the production
// certificate; a missing one throws std::out_of_range before anything is
// sent. An unreachable authority throws ZatcaApiError; every answer is an outcome.
SubmissionOutcome clear_signed_invoice(ZatcaApiClient& api_client, const QVariantMap& credentials,
                                       const QString& invoice_hash, const QString& uuid, const QString& signed_xml);
SubmissionOutcome report_signed_invoice(ZatcaApiClient& api_client, const QVariantMap& credentials,
                                        const QString& invoice_hash, const QString& uuid, const QString& signed_xml);

}  // namespace tarnu
