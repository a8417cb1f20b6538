#pragma once

// The Saudi tax authority's provider: the seller profile and environment
// from the settings, onboarding and the connection check through the
// certificate manager, the link's status, and the submission pipeline that
// chains, signs, records and sends each document and resends what waits.

#include <QString>
#include <QVariantMap>
#include <memory>

#include "accounting_pos/einvoicing/base_provider.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"

namespace tarnu {

class SettingsRepository;

class ZatcaProvider : public EInvoiceProvider {
 public:
  explicit ZatcaProvider(std::shared_ptr<SettingsRepository> settings_repository = nullptr);

  QString name() const override { return QStringLiteral("zatca"); }

  OnboardResult onboard(const QVariantMap& profile, const std::optional<QString>& otp = std::nullopt) override;
  SendResult send_invoice(const EInvoiceDocument& invoice) override;
  std::pair<bool, QString> test_connection() override;
  QVariantMap status() override;
  QList<SendResult> resend_pending() override;
  // A NOT_SENT row in the database the device works on (the main device's
  // for a client device); needs no certificate folder.
  bool keep_not_sent(const EInvoiceDocument& invoice, const QString& reason) override;

  // The twelve seller entries, read afresh.
  QVariantMap _profile();
  // zatca_environment, "simulation" when unset.
  QString _environment();
  // The store of the VAT number and the given environment (read once by the
  // caller, so one call never mixes two environments).
  ZatcaStorage _storage(const QString& environment);
  ZatcaStorage _storage() { return _storage(_environment()); }

 private:
  std::shared_ptr<SettingsRepository> settings_repository_;
};

}  // namespace tarnu
