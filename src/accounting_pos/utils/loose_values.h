#pragma once

// Reading loosely typed record values (user records, invoice maps) the way
// the rest of the system expects: falsy tests, whole-number conversion and
// the plain text form of a value.

#include <QString>
#include <QVariant>
#include <optional>

namespace tarnu::loose {

// Null, invalid, empty text, zero, false, or an empty list or map.
bool is_falsy(const QVariant& value);

// A whole number from an integer, a double (truncated toward zero), a bool,
// or a text that spells a whole decimal number with optional sign and
// surrounding white space. None for anything else ("7.9", "abc", a list).
std::optional<qint64> whole_number(const QVariant& value);

// The same, but a double with a fraction (2.5) is none too: what a service
// is given is refused, never cut.
std::optional<qint64> exact_whole_number(const QVariant& value);

// A finite number: text read by the exact rules of a typed figure
// (core/figure_text.h, up to kFinestPlaces decimals; "", "12,5" and "1e5"
// are none), any other value through QVariant::toDouble. None for null,
// junk, inf and nan.
std::optional<double> finite_number(const QVariant& value);

// Text form: text unchanged, integers in decimal, doubles in their shortest
// round-trip form ("115.0"), booleans "True"/"False", null "None".
QString text_form(const QVariant& value);

}  // namespace tarnu::loose
