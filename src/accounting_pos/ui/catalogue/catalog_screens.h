#pragma once

// Small helpers shared by the catalogue screens (products page, item dialog,
// categories, units and warehouses dialogs).

#include <QString>
#include <QVariant>
#include <exception>

#include "accounting_pos/i18n.h"
#include "accounting_pos/repositories/catalog_values.h"

class QTableWidget;
class QTableWidgetItem;
class QComboBox;
class QLineEdit;
class QSize;
class QWidget;

namespace tarnu {

using UserRecord = QVariantMap;

// Text of a record value; null gives the empty text.
using catalog::text_of;

// A translator for this device's interface language, read afresh so that a
// language change reaches the next screen opened.
Translator catalog_screen_translator();

// A row's English name (`english_key`) in the English interface when it has
// one, else its Arabic name (`name_key`).
QString display_name(const Translator& translator, const QVariantMap& row,
                     const QString& name_key = QStringLiteral("name"),
                     const QString& english_key = QStringLiteral("name_en"));

// Three decimals without thousands separators; "0.000" for what is not a
// number (null, a word, "1,250").
QString format_three(const QVariant& value);
// A price or amount in the currency's `decimals`, rounded as it is stored;
// zero for what is not a number.
QString format_money(const QVariant& value, int decimals);

// A centred cell; `editable` keeps the table's in-place editing.
QTableWidgetItem* centred_cell(const QString& text, bool editable = false);

// The message a screen shows for a caught error: the finished text of
// the system's own errors, else what() as UTF-8.
QString error_message(const std::exception& error);

// Makes `row` the current and only selected row, as a click on it does
// (QTableView::selectRow leaves no current row while the table is hidden).
void select_table_row(QTableWidget* table, int row);

// Selects the row whose first column (the hidden id) holds `id`; none when
// no row does.
void select_row_with_id(QTableWidget* table, qint64 id);

// The size a dialog opens at: its size hint, at least its minimum, at most
// `available` (Qt alone would cut it to two thirds of the screen).
QSize fitted_size(const QWidget* window, const QSize& available);
// Resizes the window to fitted_size for the screen it will show on.
void fit_to_screen(QWidget* window);

// Keeps the placeholder of a line edit readable and the field at its full
// styled height.
void fit_placeholder(QLineEdit* input);

// Selects the first entry whose item data equals `value`, else entry 0.
void select_combo_data(QComboBox* combo, const QVariant& value);

}  // namespace tarnu
