#pragma once

// Onboarding of one VAT number in one environment (key, signing request,
// compliance certificate with the one-time password, compliance checks,
// production certificate, storage) and the local check of what is stored.

#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/storage.h"

namespace tarnu {

struct OnboardResult {
  bool success = false;
  QString status;  // "Connected", "ConnectedWithWarnings", "Failed"
  QString message;
  QString request_id;
  QString certificate_expiry;
  QVariantMap details;
};

// Shown in the one-time-password text; OTPs are generated there.
inline const QString ZATCA_PORTAL_HOST = QStringLiteral("fatoora.zatca.gov.sa");

class CertificateManager {
 public:
  // Throws ZatcaConfigError "الرقم الضريبي مطلوب لبدء الربط" for an empty VAT
  // number and std::invalid_argument for an unknown environment.
  CertificateManager(const QString& environment, const QVariantMap& profile);

  // Every failure of the authority, the key or the profile is a failed
  // result; file and database errors are thrown.
  OnboardResult onboard(const std::optional<QString>& otp);
  // Whether the stored certificate and key are usable; sends nothing.
  std::pair<bool, QString> test_connection();

  ZatcaStorage& storage() { return storage_; }

 private:
  QString environment_;
  QVariantMap profile_;
  QString vat_number_;
  ZatcaStorage storage_;
  ZatcaApiClient api_client_;
};

}  // namespace tarnu
