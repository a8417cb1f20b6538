/*
 * Stateless helpers between loosely typed values and what a screen shows. Reading a typed amount
 * can end in a refusal, while showing one falls back to zero.
 */
#include "accounting_pos/ui/widgets/amount_text.h"

#include <QTableWidget>
#include <cmath>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

TypedFigure read_amount_field(const QString& text, const Translator& translator, const QString& field_key,
                              int decimals) {
  return read_figure(text, translator.text(field_key), FigureRule{decimals}, translator);
}

QString amount_display(const QVariant& value, int decimals) {
  // A missing value and a real 0 look the same once shown, so this text cannot tell them apart.
  const auto number = loose::finite_number(value);
  return money_text(number ? *number : 0.0, decimals);
}

QString plain_text(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

void set_table_row(QTableWidget* table, int row, const QVariantList& values) {
  // Columns past the end of `values` are not touched; `table` must not be null.
  for (int column = 0; column < values.size(); ++column) put_centred_cell(*table, row, column, values[column]);
}

}  // namespace tarnu
