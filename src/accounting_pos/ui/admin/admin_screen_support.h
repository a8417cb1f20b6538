#pragma once

// Small pieces shared by the administration screens (users dialog, backup
// page, audit and activity logs).

#include <QString>
#include <QVariant>

#include "accounting_pos/i18n.h"

class QTableWidget;

namespace tarnu {

// A translator for this device's interface language, read afresh.
Translator screen_translator();

// Tab titles show "&" literally (a single one would mark a shortcut key).
QString literal_ampersands(const QString& text);

// A new centred, read-only cell; a null value gives an empty text.
void put_centred_cell(QTableWidget& table, int row, int column, const QVariant& value);

}  // namespace tarnu
