#pragma once

// Rows every database must have (two roles, the main warehouse, default
// settings, ten units, the walk-in cash customer) and the one password hash
// of the system.

#include <QList>
#include <QString>
#include <QStringList>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/permissions.h"

namespace tarnu {

// Role 1 receives every code of the catalogue, in catalogue order.
inline const QStringList DEFAULT_PERMISSIONS = ALL_PERMISSIONS;
// Role 2 (branch employee), stored exactly as this text.
inline const QString BRANCH_EMPLOYEE_PERMISSIONS = QStringLiteral("[\"pos.access\",\"reports.view\"]");

struct DefaultSetting {
  QString key;
  QString value;
  QString value_type;  // "bool", "number" or "text"
  QString description;
};

// The 33 default system settings, in insertion order.
extern const QList<DefaultSetting> DEFAULT_SETTINGS;
// The ten default units (id i+1 = DEFAULT_UNITS[i]; the symbol is the name).
extern const QStringList DEFAULT_UNITS;

// PBKDF2-HMAC-SHA256, 120000 iterations, 32 bytes, over the UTF-8 password.
inline constexpr int PASSWORD_HASH_ITERATIONS = 120000;

struct PasswordHash {
  QString password_hash;  // 64 lower-case hex digits
  QString salt;           // 32 lower-case hex digits (returned as given)
};

// Hashes a password. Without a salt (or with an empty one) 16 random bytes
// are drawn; a given salt is the hex text of a stored salt, and the stored
// hash is recomputed with it. A salt that is not hex text throws.
PasswordHash hash_password(const QString& password, const QString& salt = QString());

// Recomputes the hash with the stored salt and compares in constant time.
// A stored salt that is not hex text counts as a mismatch.
bool verify_password(const QString& password, const QString& password_hash, const QString& salt);

// Inserts the default rows that are missing (never updates); runs inside the
// caller's unit of work and never commits.
void seed_default_data(Connection& connection);

}  // namespace tarnu
