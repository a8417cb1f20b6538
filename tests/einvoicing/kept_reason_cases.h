#pragma once

// Each cause that keeps a sale or a credit note unsent, made on the test
// shop of einvoicing_shop.h and put right again, with the sentence the
// cashier must read for it: the key of its reason and the values filled in.
// The screens' tests read it from the widgets in both languages.

#include <QFile>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/provider.h"
#include "support/sql_helpers.h"

namespace tarnu::testing {

// A till whose main device dropped the link after the sale was stored: the
// network layer's own words (a system text among them) are what fails.
class MainDeviceGone : public EInvoicingService {
 public:
  SendResult send_stored(const EInvoiceDocument& invoice) override {
    try {
      throw ServerUnavailableError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: Connection reset by peer"));
    } catch (...) {
      return keep_not_sent(invoice, kept_reason(std::current_exception()));
    }
  }
};

struct KeptReasonCase {
  const char* name;
  QString key;          // of the sentence shown
  QVariantMap values_ar, values_en;  // filled into it
  QVariantMap values(const QString& language) const { return language == "ar" ? values_ar : values_en; }
  std::function<void()> spoil, mend;
  // Not the words of the failure itself: no path, no system text.
  QStringList never_shown = {};
};

inline std::vector<KeptReasonCase> kept_reason_cases() {
  const ZatcaStorage storage = ZatcaProvider()._storage();
  const QString key = storage.private_key_path();
  const QString certificate = storage.certificate_path();
  const auto kept = std::make_shared<QByteArray>();
  return {
      {"not onboarded for this environment", "einvoice_reason.not_onboarded", {}, {},
       [] { sql_exec("UPDATE einvoicing_credentials SET environment = 'elsewhere'"); },
       [] { sql_exec("UPDATE einvoicing_credentials SET environment = 'simulation'"); }},
      {"link not connected", "einvoice_reason.link_not_connected", {}, {},
       [] { sql_exec("UPDATE einvoicing_credentials SET status = 'Failed'"); },
       [] { sql_exec("UPDATE einvoicing_credentials SET status = 'Connected'"); }},
      {"signing key file gone", "einvoice_reason.credentials_unreadable", {}, {},
       [key] { QFile::rename(key, key + ".away"); }, [key] { QFile::rename(key + ".away", key); },
       {"private.pem", "No such file", "/"}},
      {"certificate unreadable", "einvoice_reason.credentials_unreadable", {}, {},
       [certificate, kept] {
         QFile file(certificate);
         file.open(QIODevice::ReadOnly);
         *kept = file.readAll();
         file.close();
         file.open(QIODevice::WriteOnly | QIODevice::Truncate);
         file.write("-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
       },
       [certificate, kept] {
         QFile file(certificate);
         file.open(QIODevice::WriteOnly | QIODevice::Truncate);
         file.write(*kept);
       },
       {"NOTHING", "PEM"}},
      {"shop's address incomplete", "einvoice_reason.seller_address",
       {{"problem", QStringLiteral("اسم المدينة مطلوب")}}, {{"problem", "the city is required"}},
       [] { sql_exec("UPDATE system_settings SET value = '' WHERE key = 'zatca_city'"); },
       [] { sql_exec("UPDATE system_settings SET value = ? WHERE key = 'zatca_city'", {QStringLiteral("الرياض")}); }},
      {"shop's VAT number empty", "einvoice_reason.vat_number_not_set", {}, {},
       [] { sql_exec("UPDATE store_settings SET tax_number = '' WHERE id = 1"); },
       [] { sql_exec("UPDATE store_settings SET tax_number = '399999999900003' WHERE id = 1"); }},
      {"main device unreachable", "einvoice_reason.main_device_unreachable", {}, {},
       [] { replace_einvoicing_service_for_tests(std::make_shared<MainDeviceGone>()); },
       [] { replace_einvoicing_service_for_tests(nullptr); }, {"Connection reset"}},
  };
}

}  // namespace tarnu::testing
