#pragma once

// Data access for the configuration kept in the database: the single store
// record (`store_settings` row 1) and the typed key/value `system_settings`.
// The store's phone and address and the value of every secret-like key are
// stored encrypted with the field key.

#include <QString>
#include <QVariant>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // Row 1 with phone and address decrypted; made with defaults when missing.
  virtual Record get_store_settings();
  // Needs `store_name`; absent optional fields are stored as the empty text.
  virtual void update_store_settings(const Record& settings);
  // Every key with its typed value: bool, double or text.
  virtual QVariantMap get_system_settings();
  // Rows of key, value (decrypted, not cast), value_type, description.
  virtual Records list_system_settings();
  // Upserts one key; a new key's type is inferred from the value given.
  virtual void update_system_setting(const QString& key, const QVariant& value);

  // A key whose lower-cased text holds token, key, password, secret or auth.
  static bool is_secret_key(const QString& key);
  // The text stored for a value: "1"/"0", decimal integers, the shortest
  // round-trip text of a double ("30.0"), text as is, "None" for no value.
  static QString _serialize_value(const QVariant& value);
  // "bool", "number" or "text".
  static QString _infer_type(const QVariant& value);
  static QVariant _cast_value(const QString& key, const QVariant& value, const QString& value_type);
  static Record _decrypt_setting_row(const Record& row);
};

}  // namespace tarnu
