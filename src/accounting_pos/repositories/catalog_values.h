#pragma once

// Small conversions shared by the catalogue and stock data access and their
// services: records arrive as QVariantMaps filled by screens, so ids may be
// numbers or numeric text and flags may be booleans or 0/1.

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"

namespace tarnu::catalog {

// The "counts as false" test of the records: null, false, 0 and the empty text.
bool is_blank(const QVariant& value);

// Text of a value; null gives the empty text.
QString text_of(const QVariant& value);

// Strict conversions: a value that is not a whole number (or a number) fails
// with a UserError naming `what`.
qint64 require_int(const QVariant& value, const QString& what);
double require_double(const QVariant& value, const QString& what);

// A refused value of the record field `column`: the field by its label (a
// "term.field." text, which a screen reads in its own language), the value
// as it was given, a number in plain digits (never "1e+15"). Past its
// bounds, the one sentence a number field of the screens gives.
QString field_label(const QString& column);
QString given_text(const QVariant& value);
[[noreturn]] void refuse_field_value(const QString& column, const QVariant& value);
[[noreturn]] void refuse_past_bounds(const QString& column, const QVariant& value, double lowest, double highest);

// The one largest figure (core/numbers.h).
using tarnu::kLargestFigure;

// require_double, and within +-kLargestFigure.
double require_figure(const QVariant& value, const QString& what);

// require_double, and from 0 to kLargestFigure: an amount paid, refunded,
// charged or a limit the caller gives is refused below 0, never read as 0.
double require_amount(const QVariant& value, const QString& what);

// Fails with `message` when `table` holds no row with this id.
void require_row(Connection& c, const QString& table, qint64 id, const QString& message);

// The ids asked of each table that have a row there, read in one statement
// whatever the count of tables and ids. Table names are the program's own.
using IdsByTable = QList<QPair<QString, QList<qint64>>>;
QHash<QString, QSet<qint64>> existing_ids(Connection& c, const IdsByTable& wanted);

// The value under `key`; a missing key fails with a UserError naming it.
QVariant require_key(const Record& record, const QString& key);

// An optional id as a bound value (null when absent).
inline QVariant id_param(std::optional<qint64> id) { return id ? QVariant(*id) : QVariant(); }

// An optional id that also treats 0 as "none".
inline std::optional<qint64> nonzero(std::optional<qint64> id) {
  return (id && *id != 0) ? id : std::nullopt;
}

// A value as an optional id: blank values (null, 0, "") give none.
std::optional<qint64> optional_id(const QVariant& value, const QString& what);

}  // namespace tarnu::catalog
