/*
 * Reads and writes the branch link's rows in two key/value tables: settings as plain text, secrets
 * encrypted on write and decrypted on read. The helpers work on the caller's connection, so they
 * can share its session; current_branch opens one session and builds the whole identity from it.
 */
#include "accounting_pos/services/branch_identity.h"

#include "accounting_pos/utils/security.h"

namespace tarnu {

QString _get_setting(Connection& conn, const QString& key, const QString& fallback) {
  const QVariant value =
      conn.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = ?"), {key}).scalar();
  // Only an invalid or NULL result gives the fallback; other values come back as text.
  return value.isValid() && !value.isNull() ? value.toString() : fallback;
}

// An existing row is turned to value_type 'text' whatever it held before; an empty description is
// inserted as NULL.
void _set_setting(Connection& conn, const QString& key, const QString& value, const QString& description) {
  // The description is kept from the row's creation.
  conn.execute(QStringLiteral("INSERT INTO system_settings (key, value, value_type, description) "
                              "VALUES (?, ?, 'text', ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value, value_type = 'text', "
                              "updated_at = CURRENT_TIMESTAMP"),
               {key, value, description.isEmpty() ? QVariant() : QVariant(description)});
}

QString _get_secret(Connection& conn, const QString& key) {
  const QVariant stored =
      conn.execute(QStringLiteral("SELECT value FROM local_secrets WHERE key = ?"), {key}).scalar();
  if (!stored.isValid() || stored.isNull()) return QString();
  const QString text = stored.toString();
  try {
    return decrypt_value(text);
  } catch (const TarnuException&) {
    return text;  // written before encryption: read as it is
  }
}

// Overwriting a row still held in plain text leaves it encrypted, so _get_secret then takes its
// decrypting path.
void _set_secret(Connection& conn, const QString& key, const QString& value) {
  conn.execute(QStringLiteral("INSERT INTO local_secrets (key, value) VALUES (?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                              "updated_at = CURRENT_TIMESTAMP"),
               {key, encrypt_value(value)});
}

BranchInfo current_branch() {
  return db_session([](Connection& conn) {
    BranchInfo info;
    info.code = _get_setting(conn, QStringLiteral("branch_registered_code"));
    info.name = _get_setting(conn, QStringLiteral("branch_name"));
    // With no stored value the branch counts as main; stored text other than exactly "1", such as
    // "true", makes it false.
    info.is_main = _get_setting(conn, QStringLiteral("branch_is_main"), QStringLiteral("1")) == QLatin1String("1");
    // Without a code the secret is not read, and registered() is false.
    info.token = info.code.isEmpty() ? QString() : _get_secret(conn, QStringLiteral("branch_token"));
    info.main_name = _get_setting(conn, QStringLiteral("branch_main_name"));
    return info;
  });
}

}  // namespace tarnu
