#include "accounting_pos/services/settings_service.h"

#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

namespace {

// A setting the system keeps as a number, handed over as text (a field's
// text): read by the typed figures' rules and kept as that number. "5,5",
// "1e5", an empty text or letters are refused, never stored to read as 55 or 0.
QVariant number_setting(const QString& key, const QVariant& value, const QHash<QString, QString>& types) {
  if (value.typeId() != QMetaType::QString || types.value(key) != QLatin1String("number")) return value;
  const std::optional<double> number = figure_of_text(value.toString());
  if (!number) throw UserError(QStringLiteral("قيمة غير صحيحة للإعداد %1: %2").arg(key, value.toString().trimmed()));
  return *number;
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
  repository->update_system_setting(key, number_setting(key, value, stored_types(*repository)));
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
  QList<QPair<QString, QVariant>> read;
  for (const auto& [key, value] : values) {
    if (key.isEmpty()) throw UserError(QStringLiteral("مفتاح الإعداد مطلوب"));
    read.append({key, number_setting(key, value, types)});
  }
  for (const auto& [key, value] : read) repository->update_system_setting(key, value);
}

}  // namespace tarnu
