#pragma once

// Text and number helpers of the sale window and its quick payment pad:
// the translation call and the amount formatter. The sale window keeps them
// as its methods tr_text/_fmt by forwarding here with its translator and its
// pos_settings snapshot. What the cashier types is read by the one figure
// reader (ui/widgets/typed_figure.h), never here.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace tarnu {

class Logger;
class Translator;

// Strict reading of one number the program stored or wrote (a setting, a
// record's field given as text): optional sign, digits with an optional ".",
// optional exponent, white space around allowed; decimal digits of any script
// count ("١٢.٥"), and the Arabic decimal sign stands for the point ("١٢٫٥").
// No thousands separators, no inf or nan; a value too large for a double does
// not read either.
std::optional<double> read_pos_number(const QString& text);

// Digits after the point of every amount the sale window shows: the
// `currency_decimals` setting truncated and clamped to 0..6; absent, false,
// zero, empty or unreadable gives 3.
int pos_currency_decimals(const QVariantMap& pos_settings);

// An amount or quantity for display: fixed-point with pos_currency_decimals
// digits, no grouping, rounded from the exact binary value (ties to even).
// Numbers are taken as they are; texts by read_pos_number (so "1,234" does
// not convert); no value or anything unreadable shows zero ("0.000").
QString pos_fmt(const QVariant& value, const QVariantMap& pos_settings);

// The sale window's translation call: translator.text(key, values).
QString pos_tr_text(const Translator& translator, const QString& key, const QVariantMap& values = {});

// Runs what the cashier asked for in the sale window or one of its dialogs.
// While the main device is away nothing asked for is known: `notice` gets
// the refusal in the interface language, never "not found" or nothing. Any
// other error ends the action and is logged; the window stays open.
void run_pos_action(const char* action, const Translator& translator, const Logger& logger,
                    const std::function<void()>& handler, const std::function<void(const QString&)>& notice);

}  // namespace tarnu
