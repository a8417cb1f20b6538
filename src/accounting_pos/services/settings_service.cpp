#include "accounting_pos/services/settings_service.h"

#include <algorithm>
#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

namespace {

[[noreturn]] void refuse_setting(const QString& key, const QVariant& value) {
  throw UserError(QStringLiteral("قيمة غير صحيحة للإعداد %1: %2").arg(catalog::field_label(key), catalog::given_text(value)));
}

// A number setting as given, by the one reading of a caller's figure and
// the setting's own range and places (core/number_settings.h): NaN,
// infinity, a flag, a sign or a figure past the range or finer than its
// places is refused naming the setting, never stored to read as a default,
// 0 or its bound. Text is kept as the number it reads as; a number as given.
double checked_number(const QString& key, const QVariant& value, int currency_places) {
  const NumberSetting& setting = *number_setting(key);
  FigureRule rule{setting.places_at(currency_places), setting.lowest_at(currency_places) < 0, true, setting.highest};
  rule.lowest = setting.lowest_at(currency_places);
  const std::optional<double> number = catalog::given_figure(value, key, rule);
  if (!number) refuse_setting(key, value);
  return *number;
}

QVariant checked_setting(const QString& key, const QVariant& value, int currency_places) {
  const double number = checked_number(key, value, currency_places);
  // A whole number given as one keeps its type (stored as "5", not "5.0").
  if (is_numeric_variant(value) && value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
    return value;
  return number;
}

// Any other setting the system keeps as a number, handed over as text (a
// field's text): read by the typed figures' rules and kept as that number.
// "5,5", "1e5", an empty text or letters are refused, never stored to read
// as 55 or 0.
QVariant number_setting_value(const QString& key, const QVariant& value, const QHash<QString, QString>& types,
                              int currency_places) {
  if (number_setting(key)) return checked_setting(key, value, currency_places);
  if (value.typeId() != QMetaType::QString || types.value(key) != QLatin1String("number")) return value;
  const std::optional<double> number = figure_of_text(value.toString());
  if (!number) refuse_setting(key, value);
  return *number;
}

// The currency's places the money settings are held in: the ones being
// saved with them when they are valid, else the stored ones.
int currency_places_for(const QList<QPair<QString, QVariant>>& values) {
  const bool money = std::any_of(values.begin(), values.end(), [](const auto& entry) {
    const NumberSetting* setting = number_setting(entry.first);
    return setting && setting->money;
  });
  if (!money) return 0;  // no setting held in the currency's places
  for (const auto& [key, value] : values) {
    if (key != QLatin1String("currency_decimals")) continue;
    try {
      return int(checked_number(key, value, 0));
    } catch (const UserError&) {
      break;  // refused with its own words when its turn comes
    }
  }
  return store_currency_decimals();
}

QHash<QString, QString> stored_types(SettingsRepository& repository) {
  QHash<QString, QString> types;
  for (const Record& row : repository.list_system_settings())
    types.insert(row.value(QStringLiteral("key")).toString(), row.value(QStringLiteral("value_type")).toString());
  return types;
}

}  // namespace

SettingsService::SettingsService(std::shared_ptr<SettingsRepository> repo)
    : repository(repo ? std::move(repo) : std::make_shared<SettingsRepository>()) {}

Record SettingsService::get_store_settings() { return repository->get_store_settings(); }

void SettingsService::save_store_settings(qint64 acting_user_id, const Record& settings) {
  require_right(acting_user_id, QStringLiteral("settings.manage"));
  const QVariant name = settings.value(QStringLiteral("store_name"));
  const QString text = name.typeId() == QMetaType::QString ? name.toString().trimmed() : QString();
  if (text.isEmpty()) throw UserError(QStringLiteral("اسم المتجر مطلوب"));
  repository->update_store_settings(settings);
}

QVariantMap SettingsService::get_system_settings() { return repository->get_system_settings(); }

Records SettingsService::list_system_settings() { return repository->list_system_settings(); }

void SettingsService::save_system_setting(const QString& key, const QVariant& value) {
  if (key.isEmpty()) throw UserError(QStringLiteral("مفتاح الإعداد مطلوب"));
  repository->update_system_setting(
      key, number_setting_value(key, value, stored_types(*repository), currency_places_for({{key, value}})));
}

QString SettingsService::setting_right(const QString& key) {
  if (key.startsWith(QLatin1String("loyalty_"))) return QStringLiteral("loyalty.manage");
  if (key == BACKUP_PASSWORD_SETTING) return QStringLiteral("backup.manage");
  return QStringLiteral("settings.manage");
}

void SettingsService::save_system_settings(qint64 acting_user_id, const QList<QPair<QString, QVariant>>& values) {
  QStringList rights;
  for (const auto& entry : values) {
    if (!rights.contains(setting_right(entry.first))) rights << setting_right(entry.first);
  }
  if (rights.isEmpty()) rights << QStringLiteral("settings.manage");
  for (const QString& right : rights) require_right(acting_user_id, right);
  const QHash<QString, QString> types = stored_types(*repository);
  const int currency_places = currency_places_for(values);
  QList<QPair<QString, QVariant>> read;
  for (const auto& [key, value] : values) {
    if (key.isEmpty()) throw UserError(QStringLiteral("مفتاح الإعداد مطلوب"));
    read.append({key, number_setting_value(key, value, types, currency_places)});
  }
  for (const auto& [key, value] : read) repository->update_system_setting(key, value);
}

}  // namespace tarnu
