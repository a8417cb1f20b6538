#pragma once

// Small pieces shared by the administration screens (users dialog, backup
// page, audit and activity logs).

#include <QString>
#include <QVariant>

#include "accounting_pos/i18n.h"

class QTableWidget;

namespace tarnu {

// A translator for the `app_language` setting, read afresh ("ar" when unset).
Translator screen_translator();

// A new centred, read-only cell; a null value gives an empty text.
void put_centred_cell(QTableWidget& table, int row, int column, const QVariant& value);

}  // namespace tarnu
