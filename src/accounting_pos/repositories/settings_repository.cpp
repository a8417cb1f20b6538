/*
 * Reads and writes the store record and the typed key/value settings, keeping sensitive values
 * encrypted in the tables and plain in what callers receive. A setting on its way in is turned
 * into text, encrypted if its key looks secret, and stored beside a type name. On its way out it
 * is decrypted first and then cast by that type name, while the listing path decrypts but leaves
 * the text uncast. The typed map is shared through the local connection, so repeated reads skip
 * both the query and the decryption.
 */
#include "accounting_pos/repositories/settings_repository.h"


#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/utils/security.h"

namespace tarnu {

namespace {

// Every token made from 2004 to 2038 starts like this; a value of that form
// that no key opens is unreadable, anything else is plain text kept as is.
const QString kTokenStart = QStringLiteral("gAAAAAB");

// Byte arrays and single characters count as text too. get_store_settings asks this before it
// tests an undecryptable value for the token prefix.
bool is_text(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::QChar;
}

bool is_floating(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Double || type == QMetaType::Float;
}

// Callers rule out Bool before asking, so a flag is stored as a flag whatever is_numeric_variant
// says of it.
bool is_integer(const QVariant& value) { return is_numeric_variant(value) && !is_floating(value); }

// The whole text (blanks around it allowed) as a decimal floating-point
// number; 0.0 when it is not one.
double read_number(const QVariant& value) {
  if (value.isNull() || !value.isValid()) return 0.0;
  // Accepts "12", "12.", ".5" and "1e3"; "1,5", "0x10" and a lone "." do not match and end as 0.0.
  static const QRegularExpression decimal(
      QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  // The spelled-out values are read too, in any letter case: "-Infinity" gives negative infinity,
  // and "NaN" a quiet NaN whatever its sign. A key without a NumberSetting hands them on to the
  // caller as they are.
  static const QRegularExpression special(QStringLiteral("^([+-]?)(inf|infinity|nan)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QString text = value.toString().trimmed();
  if (decimal.match(text).hasMatch()) {
    return written_number(text).value_or(0.0);
  }
  const auto match = special.match(text);
  if (match.hasMatch()) {
    const bool negative = match.captured(1) == QLatin1String("-");
    if (match.captured(2).compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return 0.0;
}

// Opens a stored secret; what no key opens stays as stored.
QVariant open_secret(const QVariant& value) {
  // Catching the failure here lets one undecryptable secret through as its stored text instead of
  // failing the read of all the other settings.
  try {
    return decrypt_value(value.toString());
  } catch (const std::exception&) {
    return value;
  }
}

QString encrypted_field(const Record& settings, const QString& name) {
  return encrypt_value(settings.value(name).toString());
}

}  // namespace

// The match is by substring, so "api_token" counts and so does "keyboard_layout". Writing and
// reading must share this test: drop a marker, and values already encrypted under it would come
// back as ciphertext.
bool SettingsRepository::is_secret_key(const QString& key) {
  const QString lower = key.toLower();
  for (const char* marker : {"token", "key", "password", "secret", "auth"}) {
    if (lower.contains(QLatin1String(marker))) return true;
  }
  return false;
}

QString SettingsRepository::_serialize_value(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QStringLiteral("None");
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (is_integer(value)) {
    // Values above 9223372036854775807 fit only the unsigned conversion; the signed one would
    // change them.
    return value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong
               ? QString::number(value.toULongLong())
               : QString::number(value.toLongLong());
  }
  // An integer 30 is stored as "30" and a double 30.0 as "30.0"; under the type "number" both
  // texts read back as the double 30.
  if (is_floating(value)) return repr_double(value.toDouble());
  return value.toString();
}

// Judges the type the variant holds, not what its text looks like: the string "15" is "text", the
// integer 15 is "number".
QString SettingsRepository::_infer_type(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return QStringLiteral("bool");
  if (is_integer(value) || is_floating(value)) return QStringLiteral("number");
  return QStringLiteral("text");
}

// Decryption has to come before the cast, because the type name describes the plain text and not
// the ciphertext. A type name other than "bool" or "number" returns the plain value unchanged.
QVariant SettingsRepository::_cast_value(const QString& key, const QVariant& value, const QString& value_type) {
  QVariant plain = value;
  if (is_secret_key(key) && !value.isNull() && !value.toString().isEmpty()) plain = open_secret(value);
  if (value_type == QLatin1String("bool")) {
    // One truthy reading for every flag of the system.
    return is_truthy(plain.isNull() ? QVariant() : QVariant(plain.toString()));
  }
  if (value_type == QLatin1String("number")) {
    const double number = read_number(plain);
    // Out of its bounds (NaN among them), a setting reads as its default.
    if (const NumberSetting* setting = number_setting(key)) return stored_setting_or_default(*setting, number);
    return number;
  }
  return plain;
}

// Copies four named columns, so a column added to the query reaches callers only when it is added
// here as well. A flag stays the text "1" or "0".
Record SettingsRepository::_decrypt_setting_row(const Record& row) {
  Record out;
  out.insert(QStringLiteral("key"), row.value(QStringLiteral("key")));
  QVariant value = row.value(QStringLiteral("value"));
  if (is_secret_key(row.value(QStringLiteral("key")).toString()) && !value.isNull() &&
      !value.toString().isEmpty()) {
    value = open_secret(value);
  }
  out.insert(QStringLiteral("value"), value);
  out.insert(QStringLiteral("value_type"), row.value(QStringLiteral("value_type")));
  out.insert(QStringLiteral("description"), row.value(QStringLiteral("description")));
  return out;
}

Record SettingsRepository::get_store_settings() {
  return db_session([](Connection& c) {
    const QString select = QStringLiteral("SELECT * FROM store_settings WHERE id = 1");
    auto row = c.execute(select).fetchone_map();
    if (!row) {
      // OR IGNORE covers a row that appeared after the first read; the second select then picks up
      // whichever row is there.
      c.execute(QStringLiteral(
                    "INSERT OR IGNORE INTO store_settings (id, store_name, tax_number, phone, address, currency, "
                    "receipt_footer) VALUES (1, ?, '', '', '', '', ?)"),
                {QStringLiteral("متجري"), QStringLiteral("شكراً لزيارتكم")});
      row = c.execute(select).fetchone_map();
    }
    Record store = row.value_or(Record());
    for (const QString& field : {QStringLiteral("phone"), QStringLiteral("address")}) {
      const QVariant stored = store.value(field);
      if (stored.isNull() || stored.toString().isEmpty()) continue;
      try {
        store.insert(field, decrypt_value(stored.toString()));
      } catch (const std::exception&) {
        // A token that no key opens is given as empty text, so callers do not take ciphertext for
        // a phone number or address. Plain text that fails to decrypt lacks the prefix and stays
        // as stored.
        if (is_text(stored) && stored.toString().startsWith(kTokenStart)) store.insert(field, QString());
      }
    }
    return store;
  });
}

void SettingsRepository::update_store_settings(const Record& settings) {
  // Encrypt before the unit of work opens: the first use loads the field key
  // through a session of its own.
  const QString phone = encrypted_field(settings, QStringLiteral("phone"));
  const QString address = encrypted_field(settings, QStringLiteral("address"));
  db_session([&](Connection& c) {
    const auto name = settings.constFind(QStringLiteral("store_name"));
    // Thrown before the first statement, so a missing name leaves the row as it was. Only the
    // presence of the key is checked.
    if (name == settings.constEnd()) throw TarnuException(QStringLiteral("store_name is required"));
    // An absent field is written as empty text and does not keep its old value, so callers must
    // pass the complete record.
    auto text = [&](const char* field) { return settings.value(QString::fromLatin1(field), QString()).toString(); };
    // Makes sure row 1 exists, since the UPDATE below would otherwise match nothing.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO store_settings (id, store_name) VALUES (1, ?)"), {*name});
    c.execute(QStringLiteral(
                  "UPDATE store_settings SET store_name = ?, tax_number = ?, phone = ?, address = ?, currency = ?, "
                  "receipt_footer = ?, sync_status = 'pending' WHERE id = 1"),
              {*name, text("tax_number"), phone, address, text("currency"), text("receipt_footer")});
  });
}

QVariantMap SettingsRepository::get_system_settings() {
  // Read several times by every sale: the typed map (secrets decrypted) is
  // kept with the local connection until anything is written to the
  // database, by this process or another; a restore or new keys close the
  // connection and the map with it.
  static const QString kMemo = QStringLiteral("system_settings");
  return db_session([](Connection& c) {
    // Another kind of connection has no such memory, so there the table is read on each call.
    auto* local = dynamic_cast<SqliteConnection*>(&c);
    if (local) {
      if (const auto kept = local->remembered(kMemo)) return kept->toMap();
    }
    QVariantMap result;
    auto cursor = c.execute(QStringLiteral("SELECT key, value, value_type FROM system_settings ORDER BY key"));
    for (const Row& row : cursor) {
      const QString key = row[0].toString();
      result.insert(key, _cast_value(key, row[1], row[2].toString()));
    }
    // Remembered only after the loop has finished, so a failure halfway leaves no partial map
    // behind.
    if (local) local->remember(kMemo, result);
    return result;
  });
}

Records SettingsRepository::list_system_settings() {
  return db_session([](Connection& c) {
    Records rows;
    auto cursor =
        c.execute(QStringLiteral("SELECT key, value, value_type, description FROM system_settings ORDER BY key"));
    for (const Row& row : cursor) rows << _decrypt_setting_row(row.to_map());
    return rows;
  });
}

void SettingsRepository::update_system_setting(const QString& key, const QVariant& value) {
  // The type is inferred from the value given, not from the encrypted text, so a number under a
  // secret key is still typed "number" and is cast after decryption.
  QString text = _serialize_value(value);
  if (is_secret_key(key)) text = encrypt_value(text);
  const QString type = _infer_type(value);
  db_session([&](Connection& c) {
    // On conflict value_type is left alone: writing the text "1" to an existing "bool" key keeps
    // it a flag.
    c.execute(QStringLiteral(
                  "INSERT INTO system_settings (key, value, value_type, sync_status) VALUES (?, ?, ?, 'pending') "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value, sync_status = 'pending'"),
              {key, text, type});
  });
}

}  // namespace tarnu
