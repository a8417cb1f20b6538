#pragma once

// Business entry to the configuration in the database: typed system
// settings and the store record. Keeps no copy of any value.

#include <memory>
#include <optional>

#include "accounting_pos/repositories/settings_repository.h"

namespace tarnu {

inline const QString BACKUP_PASSWORD_SETTING = QStringLiteral("backup_encryption_password");

class SettingsService {
 public:
  explicit SettingsService(std::shared_ptr<SettingsRepository> repository = nullptr);

  Record get_store_settings();
  // Needs settings.manage on the acting user's stored account. Refuses a
  // store name that is missing, not text or blank.
  void save_store_settings(qint64 acting_user_id, const Record& settings);
  QVariantMap get_system_settings();
  Records list_system_settings();
  // The program's own settings: refuses an empty key; the value is handed
  // on as given (a flag stays a flag, so a new key gets the right type).
  // A number setting (core/number_settings.h) takes only a finite figure
  // within its range and places, as a number or as text: anything else is
  // refused naming the setting, nothing written.
  void save_system_setting(const QString& key, const QVariant& value);
  // What a screen saves: each key needs its screen's right on the acting
  // user's stored account (setting_right); an empty key or a missing right
  // refuses the whole list unwritten, and so does one number setting's
  // refused figure. The money settings hold the currency's places, those
  // of currency_decimals in the same list when it is valid.
  void save_system_settings(qint64 acting_user_id, const QList<QPair<QString, QVariant>>& values);
  // The right that guards a key: loyalty.manage for the loyalty rules,
  // backup.manage for the backup password, settings.manage for the rest.
  static QString setting_right(const QString& key);

  std::shared_ptr<SettingsRepository> repository;
};

}  // namespace tarnu
