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
#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"

namespace tarnu::catalog {

// The "counts as false" test of the records: null, false, 0 and the empty text.
bool is_blank(const QVariant& value);

// Text of a value; null gives the empty text.
QString text_of(const QVariant& value);

// The places a figure a caller gives may hold: money the store's currency
// decimals (store_currency_decimals), quantities kQuantityPlaces, the rest
// kFinestPlaces. A record a service already read by its fields' own places
// reaches the data access, which takes what the finest figure holds.
using tarnu::kFinestPlaces;
using tarnu::kQuantityPlaces;

// Strict conversions: a value that is not a whole number (or a number) fails
// with a UserError naming `what`. A figure given as text is read by the same
// exact rules as one typed on a screen (core/figure_text.h), holding at most
// `places` decimals: "12,5", "1e5", "" or more places are refused in words
// naming the field and echoing the text, never read loosely or rounded. A
// sign is taken; the caller's own checks hold its bounds.
// Without `places`, the value is a record a service already read and
// reckoned with (a net unit cost, a share of a discount): a number is taken
// to every place a double holds, a text to kFinestPlaces.
qint64 require_int(const QVariant& value, const QString& what);
double require_double(const QVariant& value, const QString& what, std::optional<int> places = std::nullopt);
// The one reading of a figure a caller hands a service, as text or as a
// number alike: text by the typed figures' rules, a number by the same
// places, sign and bounds of `rule`, in the same order. None when it is no
// number at all (text the rules refuse, an empty text, null, a flag, junk,
// NaN, inf); a figure past the bounds or finer than `rule.decimals` (1.0004
// at three places, 1.005 at two) is refused naming `what`, never rounded or
// held to fit. Only what a double's own arithmetic leaves past the places
// (0.1 + 0.2) goes.
std::optional<double> given_figure(const QVariant& value, const QString& what, const FigureRule& rule);
// given_figure signed and of at most `places` decimals; the caller holds
// its own bounds (past what a double holds is refused here).
std::optional<double> given_number(const QVariant& value, const QString& what, int places);

// A refused value of the record field `column`: the field by its label (a
// "term.field." text, which a screen reads in its own language), the value
// as it was given, a number in plain digits (never "1e+15"). Past its
// bounds, the one sentence a number field of the screens gives.
QString field_label(const QString& column);
QString given_text(const QVariant& value);
[[noreturn]] void refuse_field_value(const QString& column, const QVariant& value);
[[noreturn]] void refuse_past_bounds(const QString& column, const QVariant& value, double lowest, double highest);
// A figure of more decimals than the field's `places` (a fraction where a
// whole number is meant): refused, never rounded to fit.
[[noreturn]] void refuse_too_fine(const QString& column, const QVariant& value, int places);

// The one largest figure (core/numbers.h).
using tarnu::kLargestFigure;

// require_double, and within +-kLargestFigure.
double require_figure(const QVariant& value, const QString& what, std::optional<int> places = std::nullopt);

// require_double, and from 0 to kLargestFigure: an amount paid, refunded,
// charged or a limit the caller gives is refused below 0, never read as 0.
double require_amount(const QVariant& value, const QString& what, std::optional<int> places = std::nullopt);

// `number`, read from `value`, unless it has more than `places` decimals
// (10.005 at two), which is refused rather than rounded to fit: money a
// service keeps in the currency's unit is kept as it was given or not at all.
double kept_as_given(double number, const QVariant& value, const QString& what, int places);
// require_double, kept as given.
double require_exact(const QVariant& value, const QString& what, int places);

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
