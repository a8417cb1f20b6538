#pragma once

// What the cash screens (shifts, expenses, journal entries, price inquiry)
// share: reading and showing money, cell texts and error texts. In a typed
// amount thousands commas and blanks are ignored, an empty field is 0, and
// anything else that is not a number is refused rather than read as 0, so a
// mistyped count never closes a shift with a false shortage.

#include <QString>
#include <QVariant>
#include <exception>
#include <optional>

#include "accounting_pos/i18n.h"

class QTableWidget;

namespace tarnu {

// The amount in the text; 0 when empty; none when it is not a number.
std::optional<double> read_amount_text(const QString& text);

// An amount with the currency's `decimals`, no grouping; zero when the value
// is no number.
QString amount_display(const QVariant& value, int decimals);

// The message shown when the amount typed in the field of that caption is refused.
QString invalid_amount_text(const Translator& translator, const QString& field_key);

// A value's text; empty for a missing or null value.
QString plain_text(const QVariant& value);

// The message of a caught error, as the user reads it.
QString error_text(const std::exception& error);

// Writes one row of centred, read-only cells from column 0 on.
void set_table_row(QTableWidget* table, int row, const QVariantList& values);

}  // namespace tarnu
