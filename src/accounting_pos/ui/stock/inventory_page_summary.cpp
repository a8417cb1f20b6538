// The stock window's summaries and exports: selection count, totals, expiry
// view, item card and the two CSV files.

#include <QBoxLayout>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTableWidget>
#include <algorithm>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"

namespace tarnu {

namespace {

// One CSV field in the common spreadsheet dialect. Text that a spreadsheet
// would run as a formula gets a leading apostrophe; numbers pass as written.
QString csv_field(const QString& value, bool is_text) {
  // Works on a copy in two steps, the apostrophe first and the quoting second, so a guarded field
  // that also needs quotes carries its apostrophe inside them: =A,B becomes "'=A,B".
  QString field = value;
  if (is_text && !field.isEmpty()) {
    // front() needs a non-empty string, which the isEmpty() test above guarantees. With is_text
    // false, a balance such as -5.00 keeps its minus sign and stays a number, while an item name
    // starting with "-" is prefixed.
    const QChar first = field.front();
    if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
        first == QLatin1Char('@')) {
      field.prepend(QLatin1Char('\''));
    }
  }
  if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')) ||
      field.contains(QLatin1Char('\r'))) {
    // Inner quotes are doubled before the outer pair is added; the other way round, the enclosing
    // quotes would be doubled too. Example: 12" pipe, steel becomes "12"" pipe, steel". This step
    // ignores is_text, so a formatted number containing a comma is quoted as well and stays in one
    // column.
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    field = QLatin1Char('"') + field + QLatin1Char('"');
  }
  return field;
}

struct CsvCell {
  QString text;
  // True for names, codes and headers, which get the formula guard; false for amounts and
  // quantities, which must reach the spreadsheet as numbers.
  bool is_text;
};

// "name: 2.00 | name: 1.00" as the stock list joins them, each warehouse
// named as the interface reads it.
QString shown_warehouse_balances(const QString& joined, const Translator& translator) {
  QStringList pieces = joined.split(QStringLiteral(" | "));
  for (QString& piece : pieces) {
    // The last ": " separates the name from the balance, so a name may contain one itself: "Main:
    // A: 2.00" splits into "Main: A" and ": 2.00". Only the name is translated; the separator and
    // figure are put back unchanged. A piece without ": " is treated as a bare name.
    const qsizetype colon = piece.lastIndexOf(QStringLiteral(": "));
    piece = colon < 0 ? translator.seeded_name(piece) : translator.seeded_name(piece.left(colon)) + piece.mid(colon);
  }
  return pieces.join(QStringLiteral(" | "));
}

QString csv_record(const QList<CsvCell>& cells) {
  QStringList fields;
  for (const CsvCell& cell : cells) fields << csv_field(cell.text, cell.is_text);
  // Each record carries its own CRLF, the last one included, so callers join records by plain
  // appending.
  return fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// The identifier shown on the item card and in both exports: the barcode, or the item code when
// the barcode is missing or empty.
QString barcode_or_code(const Record& row) {
  const QString barcode = row.value(QStringLiteral("barcode")).toString();
  return barcode.isEmpty() ? row.value(QStringLiteral("code")).toString() : barcode;
}

}  // namespace

// ---------------------------------------------------------------- selection strip

QFrame* InventoryPage::_selection_strip() {
  auto* strip = new QFrame();
  strip->setObjectName(QStringLiteral("inventorySelectionStrip"));
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setDirection(translator.is_rtl() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  select_all_check = new QCheckBox(tr_text(QStringLiteral("inventory.select_all")));
  select_all_check->setObjectName(QStringLiteral("inventoryCheck"));
  // stateChanged also fires when code changes the box's state, so a setChecked() call that alters
  // it changes the table selection as a click would.
  connect(select_all_check, &QCheckBox::stateChanged, this, [this] { _toggle_stock_selection(); });
  stock_selection_label = new QLabel(tr_text(QStringLiteral("inventory.selected_count_format"), {{"count", 0}}));
  stock_selection_label->setObjectName(QStringLiteral("inventoryItemsCount"));
  layout->addWidget(select_all_check);
  layout->addStretch(1);
  layout->addWidget(stock_selection_label);
  return strip;
}

// Unticking clears the whole selection, including rows picked by hand. The count is refreshed here
// afterwards, when the selection has its final state.
void InventoryPage::_toggle_stock_selection() {
  if (!stock_table) return;
  if (select_all_check->isChecked()) {
    stock_table->selectAll();
  } else {
    stock_table->clearSelection();
  }
  _update_stock_selection_summary();
}

void InventoryPage::_update_stock_selection_summary() {
  if (!stock_selection_label || !stock_table) return;
  // selectedIndexes() yields one entry per selected cell, so row numbers go through a set: three
  // rows selected across eight columns give 24 indexes but a count of 3.
  QSet<int> rows;
  for (const QModelIndex& index : stock_table->selectionModel()->selectedIndexes()) rows.insert(index.row());
  stock_selection_label->setText(
      tr_text(QStringLiteral("inventory.selected_count_format"), {{"count", static_cast<int>(rows.size())}}));
}

// ---------------------------------------------------------------- totals

QFrame* InventoryPage::_calculation_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("inventoryCalcPanel"));
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(12);
  // Each entry pairs two text keys with the address of the member pointer that will hold its box.
  // The loop below writes through that address, so a new total needs a member and one line here.
  const struct {
    const char* title;
    const char* subtitle;
    QLineEdit** box;
  } cards[] = {
      {"inventory.total_sale_value", "inventory.sale_price_x_qty", &total_sale_value},
      {"inventory.total_cost_value", "inventory.cost_price_x_qty", &total_cost_value},
      {"inventory.total_qty", "inventory.sum_displayed_balance", &total_quantity_value},
  };
  for (const auto& card : cards) {
    auto [frame, box] =
        _calc_card(tr_text(QString::fromLatin1(card.title)), tr_text(QString::fromLatin1(card.subtitle)));
    *card.box = box;
    layout->addWidget(frame);
  }
  return panel;
}

// Returns the frame for placing in a layout and the box inside it for setting the figure later.
// The box belongs to the frame through its layout, so the pointer is valid only as long as the
// card exists.
std::pair<QFrame*, QLineEdit*> InventoryPage::_calc_card(const QString& title, const QString& subtitle) {
  auto* card = group_frame();
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(4);
  auto* title_label = new QLabel(title);
  title_label->setObjectName(QStringLiteral("fieldLabel"));
  title_label->setAlignment(Qt::AlignCenter);
  QLineEdit* box = _calc_box(title);
  box->setMinimumHeight(34);
  auto* subtitle_label = new QLabel(subtitle);
  subtitle_label->setObjectName(QStringLiteral("inventoryItemsCount"));
  subtitle_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_label);
  layout->addWidget(box);
  layout->addWidget(subtitle_label);
  return {card, box};
}

// The box is display only, though its text can still be selected and copied. The placeholder shows
// the title only if the text is cleared; until a total is set it reads 0.000.
QLineEdit* InventoryPage::_calc_box(const QString& title) {
  auto* box = new QLineEdit(QStringLiteral("0.000"));
  box->setObjectName(QStringLiteral("inventoryCalcInput"));
  box->setReadOnly(true);
  box->setAlignment(Qt::AlignCenter);
  box->setPlaceholderText(title);
  box->setToolTip(title);
  return box;
}

// ---------------------------------------------------------------- expiry view

void InventoryPage::_sort_expiry_items() {
  Records dated;
  for (const Record& row : stock_rows) {
    if (to_int(row.value(QStringLiteral("has_expiry_date"))) != 0) dated << row;
  }
  // With no dated items the user gets a message and the table keeps its current rows.
  if (dated.isEmpty()) {
    prompter().information(this, tr_text(QStringLiteral("inventory.expired_items")),
                           tr_text(QStringLiteral("inventory.no_expired_items")));
    return;
  }
  // Rows flagged for expiry but lacking a date sort last, through a key later than real dates.
  // Keys are compared as text, which follows the calendar only for zero-padded year-month-day
  // values: 2025-03-01, then 2025-11-20, then 9999-12-31.
  const auto key = [](const Record& row) {
    const QString date = row.value(QStringLiteral("expiry_date")).toString();
    return date.isEmpty() ? QStringLiteral("9999-12-31") : date;
  };
  // The stable sort keeps items with the same date in their stock_rows order.
  std::stable_sort(dated.begin(), dated.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
  _render_stock_rows(dated);
}

// ---------------------------------------------------------------- item card

std::optional<Record> InventoryPage::_selected_stock_row() const {
  if (!stock_table) return std::nullopt;
  const int row = stock_table->currentRow();
  if (row < 0) return std::nullopt;
  const QTableWidgetItem* first = stock_table->item(row, 0);
  if (!first) return std::nullopt;
  // The first cell stores the record's index in rendered_stock_rows, so the lookup doesn't rely on
  // the row's position in the table. Whatever fills the table must set this role on column 0 and
  // keep the indexes in step with that list.
  const QVariant kept = first->data(kStockRowRole);
  const bool ok = is_numeric_variant(kept);
  const qint64 index = ok ? stored_whole(kept) : -1;
  // A missing or non-numeric value, or an index outside the list, counts as no selection. With
  // five rendered rows, 0 to 4 are accepted. The caller receives a copy of the record, so a later
  // re-render doesn't affect it.
  if (!ok || index < 0 || index >= rendered_stock_rows.size()) return std::nullopt;
  return rendered_stock_rows.at(index);
}

void InventoryPage::_show_selected_product_card() {
  const std::optional<Record> row = _selected_stock_row();
  if (!row) {
    prompter().information(this, tr_text(QStringLiteral("common.warning")),
                           tr_text(QStringLiteral("inventory.select_item_first")));
    return;
  }
  // Each card line is a translated pattern with a "value" slot, so a language can place the label
  // and figure in its own order. Values arrive already formatted as text.
  const auto line = [this](const char* key, const QString& value) {
    return tr_text(QString::fromLatin1(key), {{QStringLiteral("value"), value}});
  };
  const QStringList lines = {
      line("inventory.card_code", barcode_or_code(*row)),
      line("inventory.card_item", translator.product_name(*row)),
      line("inventory.card_warehouse", translator.seeded_name(row->value(QStringLiteral("warehouse_name")).toString())),
      line("inventory.card_unit", _localized_name(*row, QStringLiteral("unit_name"))),
      line("inventory.card_quantity", _fmt(row->value(QStringLiteral("current_balance")))),
      line("inventory.card_sale_price", _money(row->value(QStringLiteral("public_sale_price")))),
      line("inventory.card_cost", _cost(row->value(QStringLiteral("average_cost")))),
  };
  prompter().information(this, translator.text(QStringLiteral("inventory.item_card_title")),
                         lines.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- exports

void InventoryPage::_export_stock_file() { _export_rows(QStringLiteral("inventory_report"), false); }

void InventoryPage::_export_price_model() { _export_rows(QStringLiteral("price_model"), true); }

// Both exports share this path. The flag selects the header list and the columns: price rows end
// with the minimum sale price, while stock rows add warehouse and balance before cost and sale.
void InventoryPage::_export_rows(const QString& default_name, bool include_prices_only) {
  const std::optional<QString> path = ask_export_path(this, QStringLiteral("تصدير الى ملف"),
                                                      default_name + QStringLiteral(".csv"),
                                                      QStringLiteral("CSV Files (*.csv)"));
  // Cancelling the dialog ends the export without a message, before any file is touched.
  if (!path || path->isEmpty()) return;
  // Exports the rows as last rendered, in their order, so an expiry view comes out sorted by date
  // if that is what the list holds. An empty list falls back to the full stock_rows.
  const Records& rows = rendered_stock_rows.isEmpty() ? stock_rows : rendered_stock_rows;

  QString content;
  // The headers and the names in the interface language, as the window shows them.
  QList<CsvCell> headers;
  // The translated list must follow the cell order below: six headers for the price file, seven
  // for the stock file.
  for (const QString& header : translator.text_list(include_prices_only ? QStringLiteral("inventory.export_headers_price")
                                                                         : QStringLiteral("inventory.export_headers")))
    headers.append({header, true});
  content += csv_record(headers);
  for (const Record& row : rows) {
    const CsvCell barcode{barcode_or_code(row), true};
    const CsvCell name{translator.product_name(row), true};
    const CsvCell unit{_localized_name(row, QStringLiteral("unit_name")), true};
    const CsvCell cost{_cost(row.value(QStringLiteral("average_cost"))), false};
    const CsvCell sale{_money(row.value(QStringLiteral("public_sale_price"))), false};
    if (include_prices_only) {
      content += csv_record({barcode, name, unit, cost, sale,
                             {_money(row.value(QStringLiteral("minimum_sale_price"))), false}});
    } else {
      content += csv_record({barcode, name, unit, {shown_warehouse_balances(row.value(QStringLiteral("warehouse_name")).toString(), translator), true},
                             {_fmt(row.value(QStringLiteral("current_balance"))), false}, cost, sale});
    }
  }

  QFile file(*path);
  // The leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding; without it, Arabic names may open garbled.
  QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + content.toUtf8();
  // QFile buffers its writes, so a full disk may show up only at flush(). Success therefore needs
  // all three: the file opened, every byte accepted and the buffer handed to the system.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
    prompter().warning(this, tr_text(QStringLiteral("inventory.export_failed")),
                       translator.refusal(QStringLiteral("تعذر كتابة الملف %1: ").arg(*path) + file.errorString()));
    return;
  }
  // Closed before the message appears, so the file is released by the time the user is told it is
  // saved.
  file.close();
  prompter().information(this, translator.text(QStringLiteral("report.export_done")),
                         translator.refusal(QStringLiteral("تم حفظ الملف:\n") + *path));
}

// Changes no stock: the chosen path is only tested for being empty, the file isn't opened, and the
// message tells the user that balances stay as they were.
void InventoryPage::_import_stock_file() {
  const std::optional<QString> path = prompter().open_file_name(this, QStringLiteral("استيراد ملف"), QString(),
                                                                QStringLiteral("CSV Files (*.csv);;All Files (*.*)"));
  if (!path || path->isEmpty()) return;
  prompter().information(this, translator.text(QStringLiteral("inventory.import")),
                         translator.refusal(QStringLiteral(
                             "تم اختيار الملف. الاستيراد المباشر للأرصدة يحتاج مطابقة أعمدة واعتماداً "
                             "قبل تعديل المخزون، لذلك لم يتم تغيير البيانات.")));
}

}  // namespace tarnu
