#pragma once

// The compliance checks of onboarding: fixed sample documents built, signed
// with the compliance certificate and submitted in a chain of their own.

#include <openssl/evp.h>

#include <QList>
#include <QString>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/api_client.h"

namespace tarnu {

// document, http_status, response.
using ComplianceCheckResult = QVariantMap;

// The simplified invoice, credit and debit note; the standard three as well
// when the invoice-type flags begin with "1".
QList<QVariantMap> _sample_documents(const QVariantMap& seller, const QString& csr_invoice_type);

// One result per sample when all passed (200 or 202). A refused sample throws
// ZatcaComplianceError naming it; later samples are neither built nor sent.
QList<ComplianceCheckResult> run_compliance_checks(ZatcaApiClient& api_client, const QString& compliance_token,
                                                   const QString& compliance_secret, EVP_PKEY* private_key,
                                                   const QVariantMap& seller, const QString& csr_invoice_type);

}  // namespace tarnu
