#pragma once

// Money and number helpers shared by every subsystem. Amounts are doubles;
// these functions reproduce the exact rounding and text rules the books rely on.

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace tarnu {

// The largest amount, price or quantity a shop can mean, for the fields that
// take a figure and the services that check it alike. A double holds every
// figure up to it exactly to the thousandth, and sums of millions of them;
// beyond it figures only come from a fault (a scanned code, a slip).
inline constexpr double kLargestFigure = 1e12;

// Rounds the exact binary value of `value` to `decimals` places, ties to even
// (12.9375 -> 12.938, 0.0625 -> 0.062, 2.675 -> 2.67, 0.125 -> 0.12).
// Negative `decimals` round to tens, hundreds... Non-finite values pass through.
double round_to(double value, int decimals);
inline double round3(double value) { return round_to(value, 3); }
inline double round2(double value) { return round_to(value, 2); }

// Compensated (Neumaier) summation, in the given order; the result is the
// correctly rounded sum for ordinary inputs (like a precise fsum).
class CompensatedSum {
 public:
  void add(double value);
  double value() const;

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};
double compensated_sum(const QList<double>& values);

// Shortest text that reads back as the same double: "115.0",
// "0.30000000000000004", "1e-05", "1e+16", "2.5e+20", "-0.0", "inf", "nan".
QString repr_double(double value);

// printf-style "%.<precision>g" and "%.<decimals>f" of the exact binary value.
QString format_g(double value, int precision = 6);
QString format_fixed(double value, int decimals);
// Fixed decimals with thousands commas: 1234567.891 -> "1,234,567.89" (2 decimals).
QString format_grouped(double value, int decimals);

// Lenient number reading as screens need it: trims, drops thousands commas
// (and Arabic thousands separators), reads any Unicode decimal digit ("١٢٥"),
// accepts the Arabic decimal separator; junk, inf and nan give `fallback`.
double parse_number(const QString& text, double fallback = 0.0);
// Same as parse_number, but reports whether the text was a number.
bool try_parse_number(const QString& text, double* out);

// The readers of a figure the program itself wrote as text (a cell or label
// it filled, a stored row's or a setting's text, a date's digits, a peer's
// message, a scale's barcode), never of what a user typed: that is
// core/figure_text.h's. written_number: thousands commas dropped, none when
// it is no number. written_whole: a whole number so written ("42", blanks
// around it), none for anything else.
std::optional<double> written_number(const QString& text);
std::optional<qint64> written_whole(const QString& text);

// True when the QVariant holds a number type (any integer or floating type,
// char types included); bool and text are not numbers here.
bool is_numeric_variant(const QVariant& value);

// A QVariant the program stored or received (a row's field, a setting, a
// record it built) holding a number or numeric text, as double (null/junk ->
// fallback); text is read as written_number reads it. Never for a figure a
// user or a caller gives as text: core/figure_text.h reads that.
double to_double(const QVariant& value, double fallback = 0.0);
// The same as a 64-bit integer (double values truncated toward zero).
qint64 to_int(const QVariant& value, qint64 fallback = 0);

// The one truthy parser for settings and flags: true for "1", "true", "yes",
// "on", "نعم" (any case, trimmed), non-zero numbers and boolean true.
bool is_truthy(const QVariant& value);

}  // namespace tarnu
