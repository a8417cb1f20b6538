/*
 * Builds the translator, the escaped tab text and the read-only table cells that the
 * administration screens share.
 */
#include "accounting_pos/ui/admin/admin_screen_support.h"

#include <QTableWidget>

#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

Translator screen_translator() { return Translator(device_language()); }

QString literal_ampersands(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void put_centred_cell(QTableWidget& table, int row, int column, const QVariant& value) {
  auto* item = new QTableWidgetItem(value.isNull() ? QString() : value.toString());
  item->setTextAlignment(Qt::AlignCenter);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  // The table takes ownership of the item and deletes the one it replaces, so a refill leaks
  // nothing.
  table.setItem(row, column, item);
}

}  // namespace tarnu
