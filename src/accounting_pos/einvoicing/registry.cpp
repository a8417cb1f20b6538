/*
 * Holds a fixed table of tax authorities and a table of provider factories, joined by the same
 * lower-case key. Settings lead to an authority, handed out as a copy; its key then leads to the
 * one provider shared by all callers. That provider is built on first request and stays in the
 * instance map, which a mutex guards.
 */
#include "accounting_pos/einvoicing/registry.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/provider.h"

namespace tarnu {

namespace {

const QList<Authority>& authorities() {
  static const QList<Authority> table = [] {
    Authority zatca{QStringLiteral("zatca"), QStringLiteral("SA"), QStringLiteral("السعودية"),
                    QStringLiteral("هيئة الزكاة والضريبة والجمارك"), QStringLiteral("ZATCA"), true};
    // A 3, thirteen digits and a 3 make the 15 digits the hint speaks of; change both together.
    zatca.tax_number_rule = QStringLiteral("3\\d{13}3");
    zatca.tax_number_hint = QStringLiteral("15 خانة رقمية يبدأ وينتهي بالرقم 3");
    Authority oman{QStringLiteral("oman"), QStringLiteral("OM"), QStringLiteral("عُمان"),
                   QStringLiteral("جهاز الضرائب — فوترة"), QStringLiteral("Fawtara"), false};
    oman.tax_invoice_title_ar = QStringLiteral("فاتورة ضريبية");
    oman.tax_invoice_title_en = QStringLiteral("TAX INVOICE");
    return QList<Authority>{zatca, oman};
  }();
  return table;
}

using Factory = std::function<std::unique_ptr<EInvoiceProvider>()>;
// An authority marked available still needs an entry here, or get_authority returns null for it.
const std::map<QString, Factory>& factories() {
  static const std::map<QString, Factory> table{
      {QStringLiteral("zatca"), [] { return std::make_unique<ZatcaProvider>(); }}};
  return table;
}

std::mutex instances_mutex;
std::map<QString, std::unique_ptr<EInvoiceProvider>> instances;

QString normalised(const QString& key) { return key.trimmed().toLower(); }

}  // namespace

QString Authority::display_name() const {
  return country_name + QStringLiteral(" — ") + authority_name + QStringLiteral(" (") + short_name +
         QLatin1Char(')');
}

// Only the local copy is trimmed: a number accepted with spaces around it still has them in the
// caller's string.
std::optional<QString> Authority::validate_tax_number(const QString& tax_number) const {
  const QString value = tax_number.trimmed();
  if (value.isEmpty()) return QStringLiteral("تفعيل ") + short_name + QStringLiteral(" يتطلب إدخال الرقم الضريبي في بيانات المتجر.");
  if (!tax_number_rule.isEmpty()) {
    // \d matches every Unicode decimal digit; the literal 3s only ASCII.
    const QRegularExpression rule(QRegularExpression::anchoredPattern(tax_number_rule),
                                  QRegularExpression::UseUnicodePropertiesOption);
    if (!rule.match(value).hasMatch())
      return QStringLiteral("الرقم الضريبي غير صالح لـ ") + short_name + QStringLiteral(": ") + tax_number_hint;
  }
  return std::nullopt;
}

QList<Authority> list_authorities() {
  QList<Authority> out = authorities();
  // Sorts a copy; the shared table keeps its order. Names compare by character code, not by
  // locale.
  std::stable_sort(out.begin(), out.end(), [](const Authority& a, const Authority& b) {
    if (a.available != b.available) return a.available;
    return a.country_name < b.country_name;
  });
  return out;
}

std::optional<Authority> get_authority(const QString& key) {
  const QString wanted = normalised(key);
  for (const Authority& authority : authorities()) {
    if (authority.key != wanted) continue;
    // A known key can still give null: "oman" is listed but neither available nor backed by a
    // factory.
    if (!authority.available || !factories().count(authority.key)) return std::nullopt;
    return authority;
  }
  return std::nullopt;
}

// Without a "tax_regime" setting the key is empty, matches no entry and gives null.
std::optional<Authority> active_authority(const QVariantMap& settings) {
  return get_authority(settings.value(QStringLiteral("tax_regime")).toString());
}

EInvoiceProvider& get_provider(const QString& name) {
  const QString key = normalised(name);
  // Looked up before locking, as the factory table never changes once built.
  const auto factory = factories().find(key);
  if (factory == factories().end())
    throw std::invalid_argument((QStringLiteral("مزوّد فوترة إلكترونية غير معروف: ") + name).toStdString());
  std::lock_guard<std::mutex> lock(instances_mutex);
  auto& slot = instances[key];
  // Built under the lock, so two first callers cannot make two instances; a constructor that
  // called get_provider would deadlock. If the factory throws, the slot stays empty and the next
  // call tries again.
  if (!slot) slot = factory->second();
  return *slot;
}

}  // namespace tarnu
