#pragma once

// Reading the fields of a voucher map (receipts, payments, expenses) the same
// way for every kind: required keys, defaults for absent or null keys, and
// amounts kept to the 3 decimals the journal posts, so a voucher, its
// sub-ledger row and its entry always carry the same figure.

#include <QString>
#include <QVariant>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::voucher {

inline QVariant required(const Record& record, const QString& key) {
  const auto it = record.constFind(key);
  if (it == record.constEnd()) throw UserError(QStringLiteral("الحقل %1 مفقود").arg(key));
  return it.value();
}

inline QVariant value_or(const Record& record, const QString& key, const QVariant& fallback) {
  const QVariant value = record.value(key);
  return (value.isValid() && !value.isNull()) ? value : fallback;
}

// A required amount rounded to 3 decimals; null counts as 0, anything that
// is not a finite number is refused.
inline double amount(const Record& record, const QString& key) {
  const QVariant value = required(record, key);
  if (value.isNull()) return 0.0;
  const std::optional<double> number = loose::finite_number(value);
  if (!number) throw UserError(QStringLiteral("المبلغ غير صالح: %1").arg(key));
  return round3(*number);
}

// A party is named when its id is present and neither null nor 0.
inline bool names_party(const QVariant& party_id) { return !loose::is_falsy(party_id); }

// The journal date a caller may pass; none dates the entry now.
inline QString journal_date(const Record& record, const QString& key) {
  const QVariant date = record.value(key);
  return loose::is_falsy(date) ? QString() : date.toString();
}

}  // namespace tarnu::voucher
