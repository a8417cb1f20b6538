#include "accounting_pos/services/settings_service.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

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
  repository->update_system_setting(key, value);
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
  for (const auto& entry : values) {
    if (entry.first.isEmpty()) throw UserError(QStringLiteral("مفتاح الإعداد مطلوب"));
  }
  for (const auto& [key, value] : values) repository->update_system_setting(key, value);
}

}  // namespace tarnu
