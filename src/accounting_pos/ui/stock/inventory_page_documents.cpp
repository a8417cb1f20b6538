// The stock window's two documents: the stock count (with spoilage write-off)
// and the warehouse transfer, and the product picker they share.

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/widgets/live_search.h"
#include "accounting_pos/ui/widgets/product_of_code.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/scan_queue.h"
#include "accounting_pos/ui/widgets/reads_together.h"
#include "accounting_pos/ui/widgets/scanned_cells.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

QString text_at(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString();
}

// A product's name as stored, from a cell that shows it in the language.
QString stored_name_at(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  if (!item) return QString();
  const QVariant stored = item->data(InventoryPage::kStoredNameRole);
  return stored.isValid() ? stored.toString() : item->text();
}

// The columns of the documents' quantities, and what each takes.
constexpr int kCountedColumn = 3;
constexpr int kMovedColumn = 2;
// A count is typed whole: an emptied cell is no count of 0.
const FigureRule kCountedRule{3, false, true};
// 0 and below are the service's to refuse, in its words.
const FigureRule kMovedRule{3, true, false};

QTableWidget* lines_table(int columns, const QStringList& headers, int quantity_column = -1) {
  auto* table = new QTableWidget(0, columns);
  table->setObjectName(QStringLiteral("classicDataTable"));
  keep_numbers_left_to_right(table);
  // A code is never read as a quantity however short it is.
  if (quantity_column >= 0) new ScannedCells(table, {quantity_column}, InventoryPage::kScannedRole);
  table->setHorizontalHeaderLabels(headers);
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The style's minimum section (one line of 14 px text) would push the
  // stretched columns past a narrow table's edge.
  table->horizontalHeader()->setMinimumSectionSize(40);
  return table;
}

// A plain-text notes box; a QTextEdit so that the style sheet's notes rule
// applies. Kept low so that the lines table gets the height.
QTextEdit* notes_box() {
  auto* box = new QTextEdit();
  box->setObjectName(QStringLiteral("compactTextEdit"));
  box->setAcceptRichText(false);
  box->setMaximumHeight(80);
  return box;
}

QPushButton* document_button(const QString& text, const char* object_name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

}  // namespace

// ---------------------------------------------------------------- shared frame

void InventoryPage::_run_child_dialog(const QString& title, bool every_product,
                                      const std::function<QWidget*()>& content, const KeyedSave& save) {
  QDialog dialog(this);
  // On a till its lists are asked for before it shows.
  keys_typed_while_opening(&dialog);
  ask_before_closing(dialog, save, translator);
  dialog.setWindowTitle(title);
  dialog.setObjectName(QStringLiteral("inventoryChildDialog"));
  dialog.setLayoutDirection(translator.direction());
  dialog.resize(980, 560);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  product_tables.clear();
  picker_lists_every_product = every_product;
  layout->addWidget(content());
  _load_warehouses();
  // The dialog shows while its list is asked for.
  if (product_search) product_search->refresh();
  else _load_products(QString());
  prompter().exec_dialog(dialog);
  product_tables.clear();
  _load_stock(stock_search->text());
}

QWidget* InventoryPage::_document_tab(std::function<void()> add_handler, const AddProduct& add_scanned,
                                     QGridLayout* fields, QTableWidget* lines, const QString& save_text,
                                     std::function<void()> save, std::function<void()> clear) {
  auto* tab = new QWidget();
  auto* row = new QHBoxLayout(tab);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(8);
  QFrame* panel = _products_panel(add_handler);
  row->addWidget(panel, 0);
  // Codes scanned into the search, each asked about as its Enter comes.
  auto* scans = new ScanQueue(
      picker_search,
      [service = product_service](const QStringList& codes) -> ScanAsks::Read {
        return [service, codes] { return service->products_by_codes(codes); };
      },
      [] { return is_network_client(); }, panel);
  scans->keep_keyboard = false;  // a scan's line takes the keyboard while nothing is typed
  scans->add_one = [this, add_scanned](const ScanQueue::Scan& scan, const Records& found) {
    _add_scanned_code(scan.code, found, add_scanned);
  };
  picker_scans = scans;
  // A scanner's code that landed in a quantity cell is scanned as if the
  // keyboard had been in the search.
  for (QObject* child : lines->children())
    if (auto* cells = dynamic_cast<ScannedCells*>(child))
      cells->take_scans([scans = QPointer<ScanQueue>(scans)](const QString& code) {
        if (scans) scans->taken(code);
      });
  // Every action of the document finds the codes scanned before it.
  const auto after_scans = [this](std::function<void()> action) {
    return [this, action = std::move(action)] {
      if (picker_scans) picker_scans->add_all();
      action();
    };
  };
  save = after_scans(std::move(save));
  clear = after_scans(std::move(clear));

  auto* frame = group_frame();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(8, 8, 8, 8);
  column->addLayout(fields);
  column->addWidget(lines, 1);

  auto* buttons = new QHBoxLayout();
  auto* save_button = document_button(save_text, "posFinishButton");
  save_button->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  connect(save_button, &QPushButton::clicked, this, [save = std::move(save)] { save(); });
  auto* clear_button = document_button(tr_text(QStringLiteral("action.clear")), "posSecondaryButton");
  connect(clear_button, &QPushButton::clicked, this, [clear = std::move(clear)] { clear(); });
  buttons->addWidget(save_button);
  buttons->addWidget(clear_button);
  buttons->addStretch(1);
  column->addLayout(buttons);

  row->addWidget(frame, 1);
  return tab;
}

// ---------------------------------------------------------------- product picker

QFrame* InventoryPage::_products_panel(std::function<void()> add_handler) {
  auto* frame = group_frame();
  frame->setFixedWidth(340);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);

  auto* search = new QLineEdit();
  search->setObjectName(QStringLiteral("compactInput"));
  search->setPlaceholderText(tr_text(QStringLiteral("product.search")));
  // As the sale window's code field: a scanner's code is never searched key
  // by key (it is asked about on its Enter), nor is a request made inside
  // its burst, where the next keys would wait behind it.
  product_search = new LiveSearch(
      search,
      [this](const QString& term) -> LiveSearch::Read {
        return [service = product_service, every = picker_lists_every_product, warehouse = allowed_warehouse_id,
                term] { return _picker_rows(*service, every, warehouse, term); };
      },
      [this](const QString& term, const Records& rows) { _show_products(term, rows); },
      [] { return is_network_client(); }, search);
  product_search->hold_off = [this] { return picker_scans && picker_scans->busy(); };
  picker_search = search;
  auto* pace = new ScanPace(search);

  auto* table = lines_table(4, {QStringLiteral("id"), tr_text(QStringLiteral("field.code")),
                                tr_text(QStringLiteral("inventory.product_name")),
                                tr_text(QStringLiteral("product.barcode"))});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // A double-click adds the product clicked, Add what the search says; both
  // after the codes scanned before, whose answers would otherwise come in
  // while the add reads the product and give it a second line.
  connect(table, &QTableWidget::cellDoubleClicked, this, [this, table, add_handler](int row, int) {
    const QString clicked = text_at(table, row, 0);
    if (picker_scans) picker_scans->add_all();
    // The list may have followed the search meanwhile.
    for (int at = 0; at < table->rowCount(); ++at)
      if (text_at(table, at, 0) == clicked) {
        table->setCurrentCell(at, 1);
        add_handler();
        return;
      }
  });
  // As the purchase editor's search: Enter adds, and the next scan starts afresh.
  // A scanner's code is the field's whole text, asked about at once while
  // the next code's keys come; a hand's Enter takes what the search says,
  // after the codes scanned before it.
  connect(search, &QLineEdit::returnPressed, this, [this, search, table, add_handler, pace] {
    const QString typed = search->text().trimmed();
    if (pace->scanned() && !typed.isEmpty() && picker_scans) {
      picker_scans->entered(typed);
      return;
    }
    if (picker_scans) picker_scans->add_all();
    _product_search_entered(search, table, add_handler);
  });

  auto* add = document_button(tr_text(QStringLiteral("action.add")), "inlineActionButton");
  connect(add, &QPushButton::clicked, this, [this, search, add_handler] {
    if (picker_scans) picker_scans->add_all();
    if (_catch_up_product_search(search)) add_handler();  // the add takes what the search says
  });

  layout->addWidget(search);
  layout->addWidget(table, 1);
  layout->addWidget(add);
  product_tables.append(table);
  return frame;
}

bool InventoryPage::_catch_up_product_search(const QLineEdit* search) {
  try {
    if (product_search) product_search->catch_up();
    else if (search && search->text() != picker_term) _load_products(search->text());
  } catch (const std::exception& error) {
    // No list to take a product from: nothing is added.
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QString::fromUtf8(error.what())));
    return false;
  }
  return true;
}

std::optional<Record> InventoryPage::_product_to_add(const std::optional<Record>& scanned) const {
  if (!scanned) return _selected_product();
  return Record{{"id", scanned->value(QStringLiteral("id"))},
                {"name_ar", scanned->value(QStringLiteral("name_ar"))},
                {"shown_name", translator.product_name(*scanned)}};
}

std::optional<Record> InventoryPage::_selected_product() const {
  for (const QPointer<QTableWidget>& table : product_tables) {
    if (!table) continue;
    if (!table->hasFocus() && table->currentRow() < 0) continue;
    int row = table->currentRow();
    if (row < 0 && table->rowCount() > 0) row = 0;
    if (row < 0) continue;
    return Record{{"id", text_at(table, row, 0)},
                  {"name_ar", stored_name_at(table, row, 2)},
                  {"shown_name", text_at(table, row, 2)}};
  }
  return std::nullopt;
}

void InventoryPage::_product_search_entered(QLineEdit* search, QTableWidget* picker,
                                            const std::function<void()>& add_handler) {
  const QString typed = search->text().trimmed();
  if (typed.isEmpty()) return;
  // A code the picker lists already is its product: no round trip.
  int row = -1;
  for (int line = 0; line < picker->rowCount() && row < 0; ++line)
    if (text_at(picker, line, 1).trimmed() == typed || text_at(picker, line, 3).trimmed() == typed) row = line;
  if (row < 0) {
    if (!_catch_up_product_search(search)) return;
    if (const std::optional<Record> product = _product_by_code(typed)) {
      // A code names its product; another that merely contains it is never taken.
      row = _line_of_product(picker, to_int(product->value(QStringLiteral("id"))));
    } else if (picker->rowCount() > 0) {
      row = std::max(picker->currentRow(), 0);
    }
  }
  if (row < 0) {
    // Nothing here to add (not offered by this document): the next scan replaces it.
    search->selectAll();
    return;
  }
  picker->setCurrentCell(row, 1);
  add_handler();
  search->clear();
}

void InventoryPage::_add_scanned_code(const QString& code, const Records& found, const AddProduct& add) {
  std::optional<Record> product = row_of_code(found, code);
  if (product && !_picker_offers(*product)) product.reset();
  if (!product && !row_of_code(found, code)) {
    // An extra barcode (or no product's code): looked up on its own, and
    // taken when the picker offers it.
    product = offered_product_of_code(
        *product_service, code, _picker_rows(*product_service, picker_lists_every_product, allowed_warehouse_id, code));
  }
  if (product) {
    add(*product);
    return;
  }
  // Nothing here to add (not offered by this document): the code shows in
  // the search, and the next scan replaces it.
  if (picker_scans) picker_scans->leave_in_field(code);
}

bool InventoryPage::_picker_offers(const Record& product) const {
  if (picker_lists_every_product) return true;
  if (is_truthy(product.value(QStringLiteral("is_blocked")))) return false;
  const std::optional<double> here = stock_in(product, allowed_warehouse_id);
  return (here ? *here : to_double(product.value(QStringLiteral("warehouse_stock")))) > 0;
}

bool InventoryPage::_keyboard_free(const QTableWidget* lines) const {
  if (picker_search && !picker_search->text().isEmpty()) return false;
  const QWidget* focus = QApplication::focusWidget();
  return !focus || focus == lines || focus == picker_search;
}

std::optional<Record> InventoryPage::_product_by_code(const QString& code) const {
  if (!product_service) return std::nullopt;
  return product_of_code(*product_service, code);
}

int InventoryPage::_line_of_product(const QTableWidget* lines, qint64 product_id) {
  for (int row = 0; lines && row < lines->rowCount(); ++row)
    if (cell_id(lines->item(row, 0)) == product_id) return row;
  return -1;
}

void InventoryPage::_go_to_line(QTableWidget* lines, int row, int quantity_column) {
  lines->setCurrentCell(row, quantity_column);
  lines->scrollToItem(lines->item(row, quantity_column));
  lines->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- stock count

void InventoryPage::_open_adjustment_dialog() {
  if (!has_permission(user, QStringLiteral("inventory.manage"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية تسوية رصيد المخزون (إدارة الجرد)")));
    return;
  }
  // The count reaches every item: blocked (spoiled) goods and zero or
  // negative balances are exactly what a count corrects.
  _run_child_dialog(tr_text(QStringLiteral("inventory.adjust_balance_title")), true,
                    [this] { return _adjustment_tab(); }, adjustment_save_);
}

QWidget* InventoryPage::_adjustment_tab() {
  adjustment_save_.start_new();  // a new form
  adjustment_no_input = new QLineEdit(inventory_service->next_adjustment_no());
  adjustment_no_input->setObjectName(QStringLiteral("compactInput"));
  adjustment_warehouse_combo = new QComboBox();
  adjustment_warehouse_combo->setObjectName(QStringLiteral("compactInput"));
  connect(adjustment_warehouse_combo, &QComboBox::currentIndexChanged, this,
          [this] { _refresh_adjustment_system_quantities(); });
  adjustment_notes = notes_box();

  auto* fields = new QGridLayout();
  fields->addWidget(_field_label(tr_text(QStringLiteral("inventory.adjustment_no"))), 0, 0);
  fields->addWidget(adjustment_no_input, 0, 1);
  fields->addWidget(_field_label(tr_text(QStringLiteral("inventory.warehouse"))), 0, 2);
  fields->addWidget(adjustment_warehouse_combo, 0, 3);
  fields->addWidget(_field_label(tr_text(QStringLiteral("field.notes"))), 1, 0);
  fields->addWidget(adjustment_notes, 1, 1, 1, 3);

  adjustment_table = lines_table(
      5,
      {QStringLiteral("id"), tr_text(QStringLiteral("inventory.product_name")),
       tr_text(QStringLiteral("inventory.system_qty")), tr_text(QStringLiteral("inventory.actual_qty")),
       tr_text(QStringLiteral("inventory.difference"))},
      kCountedColumn);
  connect(adjustment_table, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { _adjustment_item_changed(item); });
  return _document_tab([this] { _add_adjustment_product(); },
                       [this](const Record& product) { _add_adjustment_product(product); }, fields, adjustment_table,
                       tr_text(QStringLiteral("inventory.save_adjustment")), [this] { _save_adjustment(); },
                       [this] {
                         if (adjustment_save_.may_leave(this, translator)) _clear_adjustment();
                       });
}

void InventoryPage::_add_adjustment_product(const std::optional<Record>& scanned) {
  const std::optional<Record> product = _product_to_add(scanned);
  if (!product) return;
  const qint64 product_id = to_int(product->value(QStringLiteral("id")));
  // The keyboard goes to the line, unless the next code is being typed.
  const bool to_line = !scanned || _keyboard_free(adjustment_table);
  // One line per product: a second line would count it over the first.
  if (const int listed = _line_of_product(adjustment_table, product_id); listed >= 0) {
    if (to_line) _go_to_line(adjustment_table, listed, kCountedColumn);
    return;
  }
  const qint64 warehouse_id = to_int(adjustment_warehouse_combo->currentData());
  // A scan's read brought the balances along: no round trip for it.
  const std::optional<double> read = scanned ? stock_in(*scanned, warehouse_id) : std::nullopt;
  const QString system = _fmt(read ? *read : inventory_service->get_product_stock(product_id, warehouse_id));
  const int row = adjustment_table->rowCount();
  {
    const QSignalBlocker blocker(adjustment_table);
    adjustment_table->insertRow(row);
    _set_row(adjustment_table, row,
             {product_id, product->value(QStringLiteral("shown_name")), system, system, QStringLiteral("0.000")}, false,
             {0, 1, 2, 4});
    adjustment_table->item(row, 1)->setData(kStoredNameRole, product->value(QStringLiteral("name_ar")));
  }
  if (to_line) _go_to_line(adjustment_table, row, kCountedColumn);
  else adjustment_table->scrollToItem(adjustment_table->item(row, kCountedColumn));
}

void InventoryPage::_adjustment_item_changed(QTableWidgetItem* item) {
  if (!item || item->column() != kCountedColumn) return;
  const int row = item->row();
  const double system = _to_float(text_at(adjustment_table, row, 2));
  // What the save would refuse shows no difference: none was counted.
  const std::optional<double> counted = _hand_quantity(adjustment_table, row, kCountedColumn, kCountedRule);
  const QSignalBlocker blocker(adjustment_table);
  if (QTableWidgetItem* difference = adjustment_table->item(row, 4))
    difference->setText(counted ? _fmt(*counted - system) : no_total_text());
}

void InventoryPage::_refresh_adjustment_system_quantities() {
  if (!adjustment_table || !adjustment_warehouse_combo) return;
  const QVariant warehouse = adjustment_warehouse_combo->currentData();
  if (!warehouse.isValid() || warehouse.isNull()) return;
  const qint64 warehouse_id = to_int(warehouse);
  const QSignalBlocker blocker(adjustment_table);
  for (int row = 0; row < adjustment_table->rowCount(); ++row) {
    const qint64 product_id = to_int(text_at(adjustment_table, row, 0));
    const double system = inventory_service->get_product_stock(product_id, warehouse_id);
    const std::optional<double> counted = _hand_quantity(adjustment_table, row, kCountedColumn, kCountedRule);
    if (QTableWidgetItem* cell = adjustment_table->item(row, 2)) cell->setText(_fmt(system));
    if (QTableWidgetItem* cell = adjustment_table->item(row, 4))
      cell->setText(counted ? _fmt(*counted - system) : no_total_text());
  }
}

Records InventoryPage::_collect_adjustment_items() const {
  Records items;
  for (int row = 0; row < adjustment_table->rowCount(); ++row) {
    items << Record{{"product_id", cell_id(adjustment_table->item(row, 0))},
                    {"product_name", stored_name_at(adjustment_table, row, 1)},
                    {"system_quantity", _to_float(text_at(adjustment_table, row, 2))},
                    {"counted_quantity", _typed_quantity(adjustment_table, row, kCountedColumn,
                                                         QStringLiteral("inventory.actual_qty"), kCountedRule)}};
  }
  return items;
}

double InventoryPage::_typed_quantity(const QTableWidget* table, int row, int column, const QString& caption_key,
                                      const FigureRule& rule) const {
  // A figure a hand typed is the quantity, whatever code it equals; a scan,
  // or what the cell does not take, would write the balance off or up.
  // The line's name isolated: one in the other script keeps the refusal's
  // colon and figure on its own side.
  const QString caption = line_field_caption(tr_text(caption_key), text_at(table, row, 1));
  const QTableWidgetItem* cell = table->item(row, column);
  const QString typed = cell ? cell->text() : QString();
  const bool scanned = cell && cell->data(kScannedRole).toBool();
  const TypedFigure figure = read_figure(typed, caption, rule, translator);
  if (figure && !scanned) return *figure;
  if (const auto refusal = product_code_refusal(
          typed, caption,
          [this](const QString& code) -> std::optional<QString> {
            const std::optional<Record> product = _product_by_code(code);
            if (!product) return std::nullopt;
            return translator.product_name(*product);
          },
          translator))
    throw UserError(*refusal);
  if (!figure) throw UserError(figure.refusal);
  throw UserError(tr_text(QStringLiteral("refusal.scanned_code_as_figure"),
                          {{QStringLiteral("field"), caption}, {QStringLiteral("value"), typed.trimmed()}}));
}

std::optional<double> InventoryPage::_hand_quantity(const QTableWidget* table, int row, int column,
                                                    const FigureRule& rule) const {
  const QTableWidgetItem* cell = table->item(row, column);
  if (!cell || cell->data(kScannedRole).toBool()) return std::nullopt;
  return read_figure(cell->text(), QString(), rule, translator).value;
}

void InventoryPage::_save_adjustment() {
  Record result;
  try {
    // The warehouse rule, which the service answers first, before the counts.
    const Records items = adjustment_warehouse_combo->count() > 0 ? _collect_adjustment_items() : Records{};
    Record adjustment{{"adjustment_no", adjustment_no_input->text()},
                      {"warehouse_id", adjustment_warehouse_combo->count() > 0
                                           ? adjustment_warehouse_combo->currentData()
                                           : QVariant()},
                      {"notes", adjustment_notes->toPlainText()}};
    // The form says what the service's digest says: a balance the lost save
    // already set shows another system figure, and the count is the same.
    result = adjustment_save_.save(adjustment, counted_lines(items),
                                   [&](const Record& keyed, const Records&) {
                                     Record header = keyed;
                                     return inventory_service->create_adjustment(
                                         to_int(user.value(QStringLiteral("id")), 0), header, items);
                                   });
  } catch (const std::exception& error) {
    // An unconfirmed save keeps the form as it is, key and all.
    adjustment_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                                  translator.refusal(QString::fromUtf8(error.what())));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("message.saved")),
                         tr_text(QStringLiteral("inventory.adjustment_saved"),
                                 {{"number", result.value(QStringLiteral("adjustment_no"))}}));
  _clear_adjustment();
  _load_stock(stock_search->text());
}

void InventoryPage::_clear_adjustment() {
  adjustment_save_.start_new();
  adjustment_table->setRowCount(0);
  adjustment_no_input->setText(inventory_service->next_adjustment_no());
  adjustment_notes->clear();
}

// ---------------------------------------------------------------- warehouse transfer

void InventoryPage::_open_transfer_dialog() {
  if (!has_permission(user, QStringLiteral("inventory.transfer"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية النقل والتبديل بين المستودعات")));
    return;
  }
  _run_child_dialog(tr_text(QStringLiteral("inventory.transfer_title")), false, [this] { return _transfer_tab(); },
                    transfer_save_);
}

QWidget* InventoryPage::_transfer_tab() {
  transfer_save_.start_new();  // a new form
  transfer_no_input = new QLineEdit(inventory_service->next_transfer_no());
  transfer_no_input->setObjectName(QStringLiteral("compactInput"));
  from_warehouse_combo = new QComboBox();
  from_warehouse_combo->setObjectName(QStringLiteral("compactInput"));
  to_warehouse_combo = new QComboBox();
  to_warehouse_combo->setObjectName(QStringLiteral("compactInput"));
  transfer_notes = notes_box();

  auto* fields = new QGridLayout();
  fields->addWidget(_field_label(tr_text(QStringLiteral("inventory.transfer_no"))), 0, 0);
  fields->addWidget(transfer_no_input, 0, 1);
  fields->addWidget(_field_label(tr_text(QStringLiteral("inventory.from_warehouse"))), 0, 2);
  fields->addWidget(from_warehouse_combo, 0, 3);
  fields->addWidget(_field_label(tr_text(QStringLiteral("inventory.to_warehouse"))), 1, 0);
  fields->addWidget(to_warehouse_combo, 1, 1);
  fields->addWidget(_field_label(tr_text(QStringLiteral("field.notes"))), 1, 2);
  fields->addWidget(transfer_notes, 1, 3);

  transfer_table = lines_table(4,
                               {QStringLiteral("id"), tr_text(QStringLiteral("inventory.product_name")),
                                tr_text(QStringLiteral("pos.quantity")), QString()},
                               kMovedColumn);
  connect(transfer_table, &QTableWidget::cellClicked, this,
          [this](int line, int cell) { _on_transfer_cell_clicked(line, cell); });
  return _document_tab([this] { _add_transfer_product(); },
                       [this](const Record& product) { _add_transfer_product(product); }, fields, transfer_table,
                       tr_text(QStringLiteral("inventory.save_transfer")), [this] { _save_transfer(); },
                       [this] {
                         if (transfer_save_.may_leave(this, translator)) _clear_transfer();
                       });
}

void InventoryPage::_add_transfer_product(const std::optional<Record>& scanned) {
  const std::optional<Record> product = _product_to_add(scanned);
  if (!product) return;
  const bool to_line = !scanned || _keyboard_free(transfer_table);
  // One line per product: what moves of it is one quantity.
  if (const int listed = _line_of_product(transfer_table, to_int(product->value(QStringLiteral("id")))); listed >= 0) {
    if (to_line) _go_to_line(transfer_table, listed, kMovedColumn);
    return;
  }
  const int row = transfer_table->rowCount();
  {
    const QSignalBlocker blocker(transfer_table);
    transfer_table->insertRow(row);
    _set_row(transfer_table, row,
             {product->value(QStringLiteral("id")), product->value(QStringLiteral("shown_name")), QStringLiteral("1.00"),
              tr_text(QStringLiteral("action.delete"))},
             false, {0, 1, 3});
    transfer_table->item(row, 1)->setData(kStoredNameRole, product->value(QStringLiteral("name_ar")));
  }
  if (to_line) _go_to_line(transfer_table, row, kMovedColumn);
  else transfer_table->scrollToItem(transfer_table->item(row, kMovedColumn));
}

void InventoryPage::_on_transfer_cell_clicked(int row, int column) {
  if (column == 3) transfer_table->removeRow(row);
}

Records InventoryPage::_collect_transfer_items() const {
  Records items;
  for (int row = 0; row < transfer_table->rowCount(); ++row) {
    items << Record{{"product_id", cell_id(transfer_table->item(row, 0))},
                    {"product_name", stored_name_at(transfer_table, row, 1)},
                    {"quantity", _typed_quantity(transfer_table, row, kMovedColumn, QStringLiteral("pos.quantity"),
                                                 kMovedRule)}};
  }
  return items;
}

void InventoryPage::_save_transfer() {
  Record result;
  try {
    const auto chosen = [](const QComboBox* combo) { return combo->count() > 0 ? combo->currentData() : QVariant(); };
    Record transfer{{"transfer_no", transfer_no_input->text()},
                    {"from_warehouse_id", chosen(from_warehouse_combo)},
                    {"to_warehouse_id", chosen(to_warehouse_combo)},
                    {"notes", transfer_notes->toPlainText()}};
    result = transfer_save_.save(transfer, _collect_transfer_items(), [&](const Record& keyed, const Records& lines) {
      Record header = keyed;
      return inventory_service->create_transfer(to_int(user.value(QStringLiteral("id")), 0), header, lines);
    });
  } catch (const std::exception& error) {
    transfer_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                                translator.refusal(QString::fromUtf8(error.what())));
    return;
  }
  prompter().information(
      this, tr_text(QStringLiteral("message.saved")),
      tr_text(QStringLiteral("inventory.transfer_saved"), {{"number", result.value(QStringLiteral("transfer_no"))}}));
  _clear_transfer();
  _load_stock(stock_search->text());
}

void InventoryPage::_clear_transfer() {
  transfer_save_.start_new();
  transfer_table->setRowCount(0);
  transfer_no_input->setText(inventory_service->next_transfer_no());
  transfer_notes->clear();
}

}  // namespace tarnu
