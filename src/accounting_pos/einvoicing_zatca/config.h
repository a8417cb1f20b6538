#pragma once

// The tax authority's environments, API paths and document constants.

#include <QList>
#include <QString>

namespace tarnu {

struct ZatcaEnvironment {
  QString key;
  QString label;
  QString base_url;
  QString certificate_template;
  bool requires_otp = true;
};

// The host every environment shares; the path parts differ.
inline const QString ZATCA_API_HOST = QStringLiteral("gw-fatoora.zatca.gov.sa");

// "sandbox", "simulation", "production", in this order.
extern const QList<ZatcaEnvironment> ENVIRONMENTS;

// The entry of a name, trimmed and in any case. An unknown name throws
// std::invalid_argument "بيئة ZATCA غير معروفة: " + the name as given.
const ZatcaEnvironment& environment_config(const QString& environment);

inline const QString PATH_COMPLIANCE_CSID = QStringLiteral("/compliance");
inline const QString PATH_COMPLIANCE_INVOICES = QStringLiteral("/compliance/invoices");
inline const QString PATH_PRODUCTION_CSID = QStringLiteral("/production/csids");
inline const QString PATH_REPORTING_SINGLE = QStringLiteral("/invoices/reporting/single");
inline const QString PATH_CLEARANCE_SINGLE = QStringLiteral("/invoices/clearance/single");
inline const QString ACCEPT_VERSION = QStringLiteral("V2");
inline constexpr int REQUEST_TIMEOUT_SECONDS = 30;

inline const QString INVOICE_TYPE_INVOICE = QStringLiteral("388");
inline const QString INVOICE_TYPE_DEBIT_NOTE = QStringLiteral("383");
inline const QString INVOICE_TYPE_CREDIT_NOTE = QStringLiteral("381");
inline const QString SUBTYPE_STANDARD = QStringLiteral("0100000");
inline const QString SUBTYPE_SIMPLIFIED = QStringLiteral("0200000");
inline const QString CSR_INVOICE_TYPE_BOTH = QStringLiteral("1100");
inline const QString CSR_INVOICE_TYPE_SIMPLIFIED_ONLY = QStringLiteral("0100");
inline const QString PROFILE_ID = QStringLiteral("reporting:1.0");
inline const QString DEFAULT_CURRENCY = QStringLiteral("SAR");

// Base64 of the hexadecimal SHA-256 of "0": the previous hash of a chain's first document.
inline const QString INITIAL_PIH =
    QStringLiteral("NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ==");

}  // namespace tarnu
