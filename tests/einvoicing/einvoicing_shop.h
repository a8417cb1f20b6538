#pragma once

// A shop on the test database that e-invoices against the fake authority:
// the certificate root under the data folder, the store's VAT number and
// address, VAT at 15 %, the authority chosen with the live link on, and
// onboarding through the process's facade. Undo with close_einvoicing_shop.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "support/fake_zatca_authority.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"

namespace tarnu::testing {

// The authority that onboarded the shop; the message of a failed onboarding
// in `failure`.
inline std::unique_ptr<FakeZatcaAuthority> open_einvoicing_shop(QString& failure) {
  qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
  auto authority = std::make_unique<FakeZatcaAuthority>(QDir(DATA_DIR()).filePath("authority"));
  SettingsRepository settings;
  settings.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "399999999900003"}});
  for (const auto& [key, value] : QList<std::pair<QString, QVariant>>{
           {"default_tax_rate", 15.0}, {"zatca_crn", "1010010000"}, {"zatca_street", QStringLiteral("شارع الملك فهد")},
           {"zatca_building", "1234"}, {"zatca_district", QStringLiteral("العليا")},
           {"zatca_city", QStringLiteral("الرياض")}, {"zatca_postal", "12211"}})
    settings.update_system_setting(key, value);
  for (const auto& [key, value] : authority_settings("zatca", true)) settings.update_system_setting(key, value);
  replace_einvoicing_service_for_tests(nullptr);
  const OnboardResult onboarded =
      get_einvoicing_service().onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
  if (!onboarded.success) failure = onboarded.message.isEmpty() ? QStringLiteral("onboarding failed") : onboarded.message;
  return authority;
}

inline void close_einvoicing_shop(std::unique_ptr<FakeZatcaAuthority>& authority) {
  authority.reset();
  qunsetenv("PROGRAMDATA");
}

#ifdef TARNU_EINVOICING_TEST_DIR
// The outside-tool check of the database's stored chain (the printed
// papers too, as triples of file, kind and id): its last line, or why not.
inline QString check_stored_chain(const QStringList& printed = {}) {
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start("bash", QStringList{QStringLiteral(TARNU_EINVOICING_TEST_DIR "/check_stored_chain.sh"), DB_PATH(),
                                  QDir(DATA_DIR()).filePath("chain_check")} +
                          printed);
  if (!check.waitForFinished(120000)) return QStringLiteral("the check did not finish");
  return QString::fromUtf8(check.readAll()).trimmed().section(QLatin1Char('\n'), -1);
}
#endif

// The signed documents stored so far, copied as <prefix>_<environment>_<icv>.xml
// into TARNU_EINVOICE_COPY_DIR when that is set, for the authority's own rules.
inline void copy_stored_documents(const QString& prefix) {
  const QString copies = qEnvironmentVariable("TARNU_EINVOICE_COPY_DIR");
  if (copies.isEmpty() || !QDir().mkpath(copies)) return;
  for (const Record& row :
       sql_rows("SELECT environment, icv, signed_xml_path FROM einvoicing_submissions WHERE status <> 'NOT_SENT'"))
    QFile::copy(row.value("signed_xml_path").toString(),
                QDir(copies).filePath(QStringLiteral("%1_%2_%3.xml")
                                          .arg(prefix, row.value("environment").toString())
                                          .arg(row.value("icv").toInt(), 2, 10, QLatin1Char('0'))));
}

}  // namespace tarnu::testing
