#pragma once

// Reading what a voucher screen hands its service (receipts, payments,
// expenses): trimmed texts, defaults for absent keys, amounts that can never
// be negative and party ids given as numbers or numeric text. A value that
// cannot be read is refused with the field's own message and the value.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::voucher_input {

// Trimmed text; empty when the key is absent or null.
inline QString trimmed_text(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  return (!value.isValid() || value.isNull()) ? QStringLiteral("") : value.toString().trimmed();
}

// The value when the key is present (an empty text included); the columns
// are NOT NULL, so a null value takes the default as well.
inline QVariant given_or(const Record& record, const QString& key, const QVariant& fallback) {
  const QVariant value = record.value(key);
  return (value.isValid() && !value.isNull()) ? value : fallback;
}

// The value under `key` exactly as given, null when the key is absent.
inline QVariant passed_on(const Record& record, const QString& key) {
  return record.contains(key) ? record.value(key) : QVariant();
}

// No voucher pays more; beyond it an amount only comes from a fault (and
// would overflow the journal's sums).
inline constexpr double kLargestAmount = 1e12;

// A finite amount up to kLargestAmount, 0 when absent or null, negatives
// raised to 0. `invalid` prefixes the refusal of anything else.
inline double non_negative_amount(const Record& record, const QString& key, const QString& invalid) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return 0.0;
  const std::optional<double> number = loose::finite_number(value);
  if (!number || *number > kLargestAmount) throw UserError(invalid + loose::text_form(value));
  return *number < 0.0 ? 0.0 : *number;
}

// A party or category id: none when absent, empty, 0 or anything that reads
// as 0 ("0", " 0 "); a whole number otherwise (text "7" gives 7). `invalid`
// prefixes the refusal of a value that is no whole number.
inline std::optional<qint64> optional_id(const Record& record, const QString& key, const QString& invalid) {
  const QVariant value = record.value(key);
  if (loose::is_falsy(value)) return std::nullopt;
  const std::optional<qint64> id = loose::exact_whole_number(value);
  if (!id) throw UserError(invalid + loose::text_form(value));
  if (*id == 0) return std::nullopt;
  return id;
}

}  // namespace tarnu::voucher_input
