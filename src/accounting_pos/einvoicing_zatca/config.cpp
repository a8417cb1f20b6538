/*
 * Holds the table of the authority's environments and looks entries up by name; each base URL is
 * the shared host plus a path of its own.
 */
#include "accounting_pos/einvoicing_zatca/config.h"

#include <stdexcept>

namespace tarnu {

namespace {
QString gateway(const char* path) { return QStringLiteral("https://") + ZATCA_API_HOST + QLatin1String(path); }
}  // namespace

const QList<ZatcaEnvironment> ENVIRONMENTS = {
    {QStringLiteral("sandbox"), QStringLiteral("تجريبية (Sandbox)"), gateway("/e-invoicing/developer-portal"),
     QStringLiteral("TSTZATCA-Code-Signing"), true},
    {QStringLiteral("simulation"), QStringLiteral("محاكاة (Simulation)"), gateway("/e-invoicing/simulation"),
     QStringLiteral("PREZATCA-Code-Signing"), true},
    {QStringLiteral("production"), QStringLiteral("إنتاج (Production)"), gateway("/e-invoicing/core"),
     QStringLiteral("ZATCA-Code-Signing"), true},
};

// Returns a reference into the constant table, so it stays valid while the program runs. "
// Production " finds the entry "production", because the stored keys are lower case.
const ZatcaEnvironment& environment_config(const QString& environment) {
  const QString key = environment.trimmed().toLower();
  for (const ZatcaEnvironment& entry : ENVIRONMENTS) {
    if (entry.key == key) return entry;
  }
  throw std::invalid_argument((QStringLiteral("بيئة ZATCA غير معروفة: ") + environment).toStdString());
}

}  // namespace tarnu
