#pragma once

// The last call of onboarding: the compliance certificate exchanged for the
// production certificate.

#include <openssl/x509.h>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/api_client.h"

namespace tarnu {

// binary_security_token, secret, request_id, certificate_expiry (UTC
// "yyyy-MM-dd HH:mm:ss", empty when the token reads as no certificate), raw.
using ProductionCredentials = QVariantMap;

// A refusal or an unreachable authority throws the client's ZatcaApiError.
ProductionCredentials request_production_certificate(ZatcaApiClient& api_client, const QString& compliance_token,
                                                     const QString& compliance_secret,
                                                     const QVariant& compliance_request_id);

// The certificate's end of validity in UTC, "yyyy-MM-dd HH:mm:ss".
QString certificate_not_after_utc(X509* certificate);

}  // namespace tarnu
