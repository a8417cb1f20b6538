/*
 * Turns stored values and caught errors into display text, and sizes windows and sets selections
 * in tables and combos. The two number formats read a value through one helper, so both agree on
 * what counts as a number and fall back to zero. The functions keep no state of their own: the
 * widgets passed in carry it. Selecting by id goes through the row selection, and fitting a window
 * to its screen goes through the size calculation.
 */
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <cmath>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

Translator catalog_screen_translator() { return Translator(device_language()); }

QString display_name(const Translator& translator, const QVariantMap& row, const QString& name_key,
                     const QString& english_key) {
  const QString english = text_of(row.value(english_key));
  if (translator.language() == QStringLiteral("en") && !english.isEmpty()) return english;
  return text_of(row.value(name_key));
}

namespace {

// The number a cell or field shows for a stored value; none for what is no number.
std::optional<double> shown_number(const QVariant& value) {
  // Numbers, booleans (as 1 or 0) and numeric text count. A null matches no branch, so ok stays
  // false, and an infinite or NaN result is refused at the end.
  double number = 0.0;
  bool ok = false;
  if (is_numeric_variant(value)) {
    number = stored_number(value);
    ok = true;
  } else if (value.typeId() == QMetaType::Bool) {
    number = value.toBool() ? 1.0 : 0.0;
    ok = true;
  } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    const QString text = value.toString();
    // Text with a comma is refused whole, so "1,250" is never taken for 1.25 or 1250.
    const auto written = text.contains(QLatin1Char(',')) ? std::nullopt : written_number(text);
    ok = written.has_value();
    number = written.value_or(0.0);
  }
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

QString format_three(const QVariant& value) {
  const std::optional<double> number = shown_number(value);
  return format_fixed(number ? *number : 0.0, 3);
}

QString format_money(const QVariant& value, int decimals) {
  const std::optional<double> number = shown_number(value);
  return money_text(number ? *number : 0.0, decimals);
}

QTableWidgetItem* centred_cell(const QString& text, bool editable) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

QString error_message(const std::exception& error) {
  if (const auto* known = dynamic_cast<const TarnuException*>(&error)) return known->message();
  return QString::fromUtf8(error.what());
}

void select_table_row(QTableWidget* table, int row) {
  // Looks for a visible column to hold the current cell: with column 0 hidden it is column 1. The
  // loop stops at the last column, so the index stays valid even if all are hidden.
  int column = 0;
  while (column < table->columnCount() - 1 && table->isColumnHidden(column)) ++column;
  table->setCurrentCell(row, column, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void select_row_with_id(QTableWidget* table, qint64 id) {
  for (int row = 0; row < table->rowCount(); ++row) {
    if (table->item(row, 0) && cell_id(table->item(row, 0)) == id) {
      select_table_row(table, row);
      return;
    }
  }
}

QSize fitted_size(const QWidget* window, const QSize& available) {
  // Room for the window frame and title bar the window manager adds.
  const QSize room = available - QSize(16, 48);
  // The last expandedTo lets the minimum win over the room. With 640x480 available the room is
  // 624x432, yet a window with a 640x460 minimum still gets 640x460.
  return window->sizeHint().expandedTo(window->minimumSize()).boundedTo(room).expandedTo(window->minimumSize());
}

void fit_to_screen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  window->ensurePolished();
  // Size hints cached before the style sheet reached the children are stale.
  for (QWidget* child : window->findChildren<QWidget*>()) child->updateGeometry();
  window->resize(fitted_size(window, screen->availableGeometry().size()));
}

void fit_placeholder(QLineEdit* input) {
  input->ensurePolished();
  // Measured after polishing, since a style sheet may change the font.
  const int needed = input->fontMetrics().horizontalAdvance(input->placeholderText()) + 24;
  input->setMinimumWidth(std::max(input->minimumWidth(), needed));
  input->setMinimumHeight(input->sizeHint().height());
}

void select_combo_data(QComboBox* combo, const QVariant& value) {
  int found = 0;
  for (int i = 0; i < combo->count(); ++i) {
    const QVariant data = combo->itemData(i);
    // A null matches a null alone; otherwise its empty text would equal an entry holding an empty
    // string. Other values compare as text, so 7 and "7" are the same.
    const bool same = (data.isNull() && value.isNull()) ||
                      (!data.isNull() && !value.isNull() && data.toString() == value.toString());
    if (same) {
      found = i;
      break;
    }
  }
  combo->setCurrentIndex(combo->count() > 0 ? found : -1);
}

}  // namespace tarnu
