#pragma once

// What the cash screens (shifts, expenses, journal entries, price inquiry)
// share: reading and showing money, cell texts and error texts. A typed
// amount is read by the one figure reader (typed_figure.h): an empty field
// is 0, and anything that is not a plain number of the currency's decimals
// is refused in words rather than read as 0, so a mistyped count never
// closes a shift with a false shortage.

#include <QString>
#include <QVariant>
#include <exception>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

class QTableWidget;

namespace tarnu {

// The amount typed in the field of caption `field_key`, 0 when empty, not
// negative and of at most `decimals` places; else the refusal naming the field.
TypedFigure read_amount_field(const QString& text, const Translator& translator, const QString& field_key,
                              int decimals);

// An amount with the currency's `decimals`, no grouping; zero when the value
// is no number.
QString amount_display(const QVariant& value, int decimals);

// A value's text; empty for a missing or null value.
QString plain_text(const QVariant& value);

// The message of a caught error, as the user reads it.
QString error_text(const std::exception& error);

// Writes one row of centred, read-only cells from column 0 on.
void set_table_row(QTableWidget* table, int row, const QVariantList& values);

}  // namespace tarnu
