#pragma once

// Business entry to the configuration in the database: typed system
// settings and the store record. Keeps no copy of any value.

#include <memory>

#include "accounting_pos/repositories/settings_repository.h"

namespace tarnu {

class SettingsService {
 public:
  explicit SettingsService(std::shared_ptr<SettingsRepository> repository = nullptr);

  Record get_store_settings();
  // Needs settings.manage on the acting user's stored account. Refuses a
  // store name that is missing, not text or blank.
  void save_store_settings(qint64 acting_user_id, const Record& settings);
  QVariantMap get_system_settings();
  Records list_system_settings();
  // Refuses an empty key; the value is handed on as given (a flag stays a
  // flag, so a new key gets the right type).
  void save_system_setting(const QString& key, const QVariant& value);
  // What the settings screen saves: needs settings.manage on the acting
  // user's stored account; an empty key refuses the whole list unwritten.
  void save_system_settings(qint64 acting_user_id, const QList<QPair<QString, QVariant>>& values);

  std::shared_ptr<SettingsRepository> repository;
};

}  // namespace tarnu
