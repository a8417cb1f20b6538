#pragma once

// Reading what a voucher screen hands its service (receipts, payments,
// expenses): trimmed texts, defaults for absent keys, amounts within the
// largest figure and the currency's decimals and party ids given as numbers or numeric text. A value
// that cannot be read is refused with the field's own message and the value.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/catalog_values.h"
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

// A finite amount within the largest figure, 0 when absent or null, of at
// most `places` decimals: text is read by the typed figures' exact rules and
// a figure finer than the field is refused, never rounded to fit. `invalid`
// prefixes the refusal of a value that is neither text nor a number; past
// the largest figure or below `lowest` it is refused naming the field and
// the figure.
inline double bounded_amount(const Record& record, const QString& key, const QString& invalid, double lowest,
                             int places) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return 0.0;
  const std::optional<double> given = catalog::given_number(value, key, places);
  if (!given) throw UserError(invalid + loose::text_form(value));
  const double number = catalog::kept_as_given(*given, value, key, places);
  if (number > kLargestFigure || number < lowest) catalog::refuse_past_bounds(key, value, 0.0, kLargestFigure);
  return number;
}

// An amount that must be above 0: a negative one is left to the caller's
// own "above zero" refusal.
inline double amount_to_check(const Record& record, const QString& key, const QString& invalid, int places) {
  return bounded_amount(record, key, invalid, -kLargestFigure, places);
}

// An amount that may be 0 (a tax): below 0 is refused, never read as 0.
inline double non_negative_amount(const Record& record, const QString& key, const QString& invalid, int places) {
  return bounded_amount(record, key, invalid, 0.0, places);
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
