/*
 * Shows one warehouse's stock as a searchable, sortable grid with totals, and fills warehouse
 * lists and product pickers. A search term goes through _load_stock to the inventory service, and
 * _render_stock_rows turns the records into cells, colours and sums. Cells hold text, so helpers
 * read numbers back from them for sorting and reading direction. Each rendered row carries its
 * index into rendered_stock_rows, which is how a row is traced to its record after a sort.
 * InventoryDialog wraps the page in a window, and the registration at the end ties it to the name
 * "inventory".
 */
#include "accounting_pos/ui/stock/inventory_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QBoxLayout>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"

namespace tarnu {

namespace {

// A cell text read as a number after dropping thousands commas, or nothing.
std::optional<double> cell_number(const QString& text) {
  QString cleaned = text;
  cleaned.remove(QLatin1Char(','));
  return written_number(cleaned);
}

// Gives the text a cell shows for a value: nothing for null, repr_double's form for floating-point
// values, and QVariant's own text for the rest. Text already formatted by _fmt, _cost or _money
// comes through as it is.
QString cell_text(const QVariant& value) {
  if (value.isNull()) return QString();
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) return repr_double(stored_number(value));
  return value.toString();
}

}  // namespace

// ---------------------------------------------------------------- cells

namespace {
// Draws number cells left to right even in a right-to-left table, so a minus sign keeps its place
// in front. The cell's text and data are untouched; only the paint option changes.
class LeftToRightNumbers : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Runs after the base call, which copies the cell's text into option. It tests whether a
    // number was read, not its value, so "0.000" qualifies, while a name keeps the table's
    // direction.
    if (cell_number(option->text)) option->direction = Qt::LeftToRight;
  }
};
}  // namespace

// A table does not own the delegate set on it, so the delegate is made a child of the table and
// dies with it.
void keep_numbers_left_to_right(QTableWidget* table) { table->setItemDelegate(new LeftToRightNumbers(table)); }

// Sorts by value where both cells hold numbers: "9" comes before "10", and "1,250" after "300",
// which plain text order would reverse. If either cell is not a number, the base class compares
// them.
bool NumericTableWidgetItem::operator<(const QTableWidgetItem& other) const {
  const std::optional<double> mine = cell_number(text());
  const std::optional<double> theirs = cell_number(other.text());
  if (mine && theirs) return *mine < *theirs;
  return QTableWidgetItem::operator<(other);
}

// Fills one row in column order, one value for each cell. setItem gives the table the new item and
// deletes the one it replaces, so pointers to old items must not be kept, and colours or role data
// set on them are gone. Sorting has to be off during the call, because placing an item in the
// sorted column may move the row.
void InventoryPage::_set_row(QTableWidget* table, int row, const QVariantList& values, bool readonly,
                             const QSet<int>& readonly_columns) {
  for (int column = 0; column < values.size(); ++column) {
    const QString text = cell_text(values.at(column));
    QTableWidgetItem* item =
        cell_number(text) ? static_cast<QTableWidgetItem*>(new NumericTableWidgetItem(text)) : new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    if (readonly || readonly_columns.contains(column)) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
  }
}

// Prices and values are amounts: the currency's decimals, as stored.
QString InventoryPage::_money(const QVariant& value) const {
  // _to_float checks for infinity and NaN only when the value is stored as a number, so the result
  // is checked once more here before it is formatted.
  const double number = _to_float(value);
  return money_text(std::isfinite(number) ? number : 0.0, money_decimals);
}

namespace {

// A cell's number as the grid reads it; none for what is no finite number.
std::optional<double> shown_number(const QVariant& value) {
  double number = 0.0;
  if (is_numeric_variant(value)) {
    number = stored_number(value);
  } else if (value.typeId() == QMetaType::QString) {
    // Read as it stands: a thousands comma makes it unreadable here.
    const QString text = value.toString();
    const auto written = text.contains(QLatin1Char(',')) ? std::nullopt : written_number(text);
    if (!written) return std::nullopt;
    number = *written;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

// Quantities show three decimals: 2.5 becomes "2.500". A value that is no number, the text "1,250"
// included, shows "0.000" rather than an empty cell.
QString InventoryPage::_fmt(const QVariant& value) {
  const std::optional<double> number = shown_number(value);
  return number ? format_fixed(*number, 3) : QStringLiteral("0.000");
}

QString InventoryPage::_cost(const QVariant& value) { return format_cost(shown_number(value).value_or(0.0)); }

// The lenient reader used for sums: a null, an unreadable text or a stored non-finite number
// counts as 0, so such a record adds nothing to a total. Unlike shown_number it accepts thousands
// commas, so the text "1,250" gives 1250 here and no number there.
double InventoryPage::_to_float(const QVariant& value) {
  if (value.isNull()) return 0.0;
  if (is_numeric_variant(value)) {
    const double number = stored_number(value);
    return std::isfinite(number) ? number : 0.0;
  }
  return cell_number(value.toString()).value_or(0.0);
}

// ---------------------------------------------------------------- frame

InventoryPage::InventoryPage(std::shared_ptr<InventoryService> inventory, std::shared_ptr<ProductService> products,
                             const UserRecord& user_record, QWidget* parent)
    : QWidget(parent),
      inventory_service(std::move(inventory)),
      product_service(std::move(products)),
      user(user_record) {
  // An id of 0 stands for no default warehouse, and warehouse 1 is used instead. The stock and
  // product searches below pass allowed_warehouse_id on.
  const qint64 warehouse = to_int(user.value(QStringLiteral("default_warehouse_id")));
  allowed_warehouse_id = warehouse != 0 ? warehouse : 1;

  const QVariantMap settings = SettingsService().get_system_settings();
  money_decimals = currency_decimals(settings);
  translator.set_language(device_language());

  // Made before _build_ui, since _search_panel connects the search field to it. The handler reads
  // stock_search, which does not exist yet; that works because a timer fires from the event loop,
  // not during this constructor.
  stock_search_timer = new QTimer(this);
  stock_search_timer->setSingleShot(true);
  // Each change of text starts the 220 ms over: keys pressed at 0, 100 and 200 ms lead to one
  // search at 420 ms, not three.
  stock_search_timer->setInterval(220);
  connect(stock_search_timer, &QTimer::timeout, this, [this] { _load_stock(stock_search->text()); });

  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The language and money_decimals are set by now, as captions and amounts need them. The widgets
  // must in turn exist before the loads, which write into stock_table without testing it.
  _build_ui();
  _load_warehouses();
  _load_stock(QString());
}

QString InventoryPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Unit names go to the translator with both spellings, whatever the language. For other keys the
// "_en" field is used only when the program is in English and the field holds text; a null or
// empty one falls back to the base field.
QString InventoryPage::_localized_name(const Record& row, const QString& key) const {
  const QString english_key = key + QStringLiteral("_en");
  if (key == QLatin1String("unit_name"))
    return translator.unit_name(row.value(key).toString(), row.value(english_key).toString());
  if (translator.language() == QLatin1String("en")) {
    const QVariant english = row.value(english_key);
    if (!english.isNull() && !english.toString().isEmpty()) return english.toString();
  }
  return row.value(key).toString();
}

QLabel* InventoryPage::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

namespace {
// A button caption shown as written: "&" would otherwise mark a shortcut key.
QString caption_of(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

// Returns a button without a parent; adding it to a bar's layout gives it one. The page is the
// connection's context, so the handler is not called after the page is destroyed. handler must not
// be empty, as calling an empty std::function throws.
QPushButton* InventoryPage::_flat_command_button(const QString& text, std::function<void()> handler) {
  auto* button = new QPushButton(caption_of(text));
  button->setObjectName(QStringLiteral("inventoryTopCommand"));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [handler = std::move(handler)] { handler(); });
  return button;
}

QPushButton* InventoryPage::_bottom_command_button(const QString& text, QStyle::StandardPixmap icon_type,
                                                   std::function<void()> handler) {
  auto* button = new QPushButton(caption_of(text));
  button->setObjectName(QStringLiteral("inventoryBottomCommand"));
  button->setIcon(style()->standardIcon(icon_type));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [handler = std::move(handler)] { handler(); });
  return button;
}

void InventoryPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QLabel(tr_text(QStringLiteral("inventory.title")));
  title->setObjectName(QStringLiteral("inventoryClassicTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(_top_command_bar());
  layout->addWidget(_search_panel());
  layout->addWidget(_selection_strip());
  layout->addWidget(_stock_grid(), 1);
  layout->addWidget(_calculation_panel());
  layout->addWidget(_bottom_command_bar());
}

namespace {
// One button of a command bar: caption key, icon and handler.
struct Command {
  const char* key;
  QStyle::StandardPixmap icon;
  void (InventoryPage::*handler)();
};
}  // namespace

QFrame* InventoryPage::_top_command_bar() {
  auto* bar = new QFrame();
  bar->setObjectName(QStringLiteral("inventoryTopCommandBar"));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(10);
  const Command commands[] = {
      {"inventory.transfer", QStyle::SP_ArrowForward, &InventoryPage::_open_transfer_dialog},
      {"inventory.price_model", QStyle::SP_FileDialogDetailedView, &InventoryPage::_export_price_model},
      {"inventory.expired_items", QStyle::SP_MessageBoxWarning, &InventoryPage::_sort_expiry_items},
      {"inventory.import", QStyle::SP_DialogOpenButton, &InventoryPage::_import_stock_file},
      {"inventory.export", QStyle::SP_DialogSaveButton, &InventoryPage::_export_stock_file},
  };
  for (const Command& command : commands) {
    // h copies the member pointer out of command, which refers into a local array that is gone by
    // the time the button is clicked.
    QPushButton* button =
        _flat_command_button(tr_text(QString::fromLatin1(command.key)), [this, h = command.handler] { (this->*h)(); });
    button->setIcon(style()->standardIcon(command.icon));
    button->setMinimumHeight(32);
    layout->addWidget(button, 1);
  }
  return bar;
}

QFrame* InventoryPage::_bottom_command_bar() {
  auto* bar = new QFrame();
  bar->setObjectName(QStringLiteral("inventoryBottomBar"));
  auto* layout = new QHBoxLayout(bar);
  // Qt mirrors a row inside a right-to-left widget; this mirrors it back, so
  // the bar runs from the left edge in both languages.
  layout->setDirection(translator.is_rtl() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  layout->setContentsMargins(4, 3, 4, 3);
  layout->setSpacing(4);
  const Command commands[] = {
      {"inventory.show_all", QStyle::SP_BrowserReload, &InventoryPage::_refresh_stock},
      {"inventory.item_card", QStyle::SP_DriveHDIcon, &InventoryPage::_show_selected_product_card},
      {"inventory.adjust_balance", QStyle::SP_FileDialogContentsView, &InventoryPage::_open_adjustment_dialog},
      {"inventory.transfer", QStyle::SP_ArrowForward, &InventoryPage::_open_transfer_dialog},
      {"inventory.close", QStyle::SP_DialogCloseButton, &InventoryPage::_close_window},
  };
  for (const Command& command : commands) {
    layout->addWidget(_bottom_command_button(tr_text(QString::fromLatin1(command.key)), command.icon,
                                             [this, h = command.handler] { (this->*h)(); }));
  }
  layout->addStretch(1);
  stock_items_count = new QLabel(tr_text(QStringLiteral("inventory.items_count_format"), {{"count", 0}}));
  stock_items_count->setObjectName(QStringLiteral("inventoryItemsCount"));
  layout->addWidget(stock_items_count);
  return bar;
}

// Inside a dialog, such as InventoryDialog, the whole window closes with accept. Anywhere else
// only the page is hidden, so a main window that holds it stays open.
void InventoryPage::_close_window() {
  if (auto* dialog = qobject_cast<QDialog*>(window())) {
    dialog->accept();
  } else {
    hide();
  }
}

// ---------------------------------------------------------------- search and grid

QFrame* InventoryPage::_search_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("inventorySearchPanel"));
  auto* layout = new QGridLayout(panel);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(4);

  stock_search_type = new QComboBox();
  stock_search_type->setObjectName(QStringLiteral("inventoryInput"));
  stock_search_type->addItem(tr_text(QStringLiteral("inventory.search_options")), QStringLiteral("all"));

  stock_search = new QLineEdit();
  stock_search->setObjectName(QStringLiteral("inventoryInput"));
  stock_search->setPlaceholderText(tr_text(QStringLiteral("inventory.search_placeholder")));
  stock_search->setAlignment(translator.is_rtl() ? Qt::AlignRight : Qt::AlignLeft);
  // start() on a running timer restarts it, which gives the delay set in the constructor.
  // textChanged also comes from changes made in code, such as clear() in _refresh_stock.
  connect(stock_search, &QLineEdit::textChanged, stock_search_timer, qOverload<>(&QTimer::start));
  connect(stock_search, &QLineEdit::returnPressed, this, [this] { _load_stock(stock_search->text()); });

  stock_search_button = new QPushButton(tr_text(QStringLiteral("inventory.search")));
  stock_search_button->setObjectName(QStringLiteral("inventorySearchButton"));
  stock_search_button->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  connect(stock_search_button, &QPushButton::clicked, this, [this] { _load_stock(stock_search->text()); });

  auto caption = [](const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("inventoryFieldLabel"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
  };
  layout->addWidget(caption(tr_text(QStringLiteral("inventory.search_text"))), 0, 0);
  layout->addWidget(caption(tr_text(QStringLiteral("inventory.search_in"))), 0, 1);
  layout->addWidget(stock_search, 1, 0);
  layout->addWidget(stock_search_type, 1, 1);
  layout->addWidget(stock_search_button, 1, 2);

  stock_search_type->setMinimumWidth(260);
  stock_search_button->setMinimumWidth(150);
  stock_search->setMinimumHeight(36);
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(1, 0);
  layout->setColumnStretch(2, 0);
  return panel;
}

QTableWidget* InventoryPage::_stock_grid() {
  // The twelve columns are fixed in three places that must agree: this count, the header keys
  // below and the value list in _render_stock_rows.
  stock_table = new QTableWidget(0, 12);
  stock_table->setObjectName(QStringLiteral("inventoryGrid"));
  keep_numbers_left_to_right(stock_table);
  QStringList headers;
  for (const char* key : {"inventory.col_barcode", "inventory.col_item", "inventory.col_qty", "inventory.col_unit",
                          "inventory.col_cost", "inventory.col_discount_price", "inventory.col_sale_price",
                          "inventory.col_blocked", "inventory.col_expiry", "inventory.col_notes",
                          "inventory.col_discount_percent", "inventory.col_tax_percent"}) {
    headers << tr_text(QString::fromLatin1(key));
  }
  stock_table->setHorizontalHeaderLabels(headers);
  QHeaderView* header = stock_table->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Stretch);
  // Tall enough for a wrapped two-line header in the sheet's 12 px bold.
  header->ensurePolished();  // the style sheet's font family, not the default one
  QFont section_font = header->font();
  // Size and weight repeat the sheet's rule for this grid's header sections, 12 px and 700; if
  // that rule changes, change them here too.
  section_font.setPixelSize(12);
  section_font.setBold(true);
  const int two_lines = QFontMetrics(section_font).boundingRect(QRect(0, 0, 1000, 1000), 0, QStringLiteral("A\nA")).height();
  header->setMinimumHeight(std::max(42, two_lines + 2 * 4 + 2));
  // Twelve columns share the grid's width: the style's minimum section
  // (sized for one line of 14 px text) would push the last ones out of view,
  // and two-word headers wrap onto the header's second line instead of
  // being cut.
  header->setMinimumSectionSize(40);
  header->setDefaultAlignment(Qt::Alignment::fromInt(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
  stock_table->verticalHeader()->hide();
  stock_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stock_table->setAlternatingRowColors(true);
  stock_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  stock_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The number, the name and the quantity keep their widths (a stretched
  // section ignores a set width); the user may still drag them.
  const int widths[] = {135, 210, 95};
  for (int column = 0; column < 3; ++column) {
    header->setSectionResizeMode(column, QHeaderView::Interactive);
    stock_table->setColumnWidth(column, widths[column]);
  }
  connect(stock_table, &QTableWidget::itemSelectionChanged, this, &InventoryPage::_update_stock_selection_summary);
  stock_table->setSortingEnabled(true);
  return stock_table;
}

void InventoryPage::_load_stock(const QString& term) {
  stock_rows = inventory_service->search_stock(term, allowed_warehouse_id);
  _render_stock_rows(stock_rows);
}

void InventoryPage::_render_stock_rows(const Records& rows) {
  rendered_stock_rows = rows;
  // With sorting on, setting the sorted column's cell could move row i at once; the remaining
  // cells would then land in another product's row, and item(i, 0) below would be the wrong item.
  stock_table->setSortingEnabled(false);
  stock_table->setRowCount(static_cast<int>(rows.size()));
  double sale_value = 0.0;
  double cost_value = 0.0;
  double total_quantity = 0.0;
  for (int i = 0; i < rows.size(); ++i) {
    const Record& row = rows.at(i);
    const double quantity = _to_float(row.value(QStringLiteral("current_balance")));
    const double sale_price = _to_float(row.value(QStringLiteral("public_sale_price")));
    const double cost_price = _to_float(row.value(QStringLiteral("average_cost")));
    // Sums use the unrounded numbers, not the cell texts. A quantity of 2.5 at a price of 4 and a
    // cost of 3 adds 10 to the sale value and 7.5 to the cost value; a negative balance lowers
    // both.
    total_quantity += quantity;
    sale_value += quantity * sale_price;
    cost_value += quantity * cost_price;

    const QString barcode = row.value(QStringLiteral("barcode")).toString();
    const bool tracks_expiry = to_int(row.value(QStringLiteral("has_expiry_date"))) != 0;
    const bool blocked = to_int(row.value(QStringLiteral("is_blocked"))) != 0;
    // A product without a barcode shows its code, and the expiry date stays empty unless the
    // product tracks one, even if the record holds a date.
    _set_row(stock_table, i,
             {barcode.isEmpty() ? row.value(QStringLiteral("code")) : QVariant(barcode),
              translator.product_name(row), _fmt(quantity), _localized_name(row, QStringLiteral("unit_name")),
              _cost(cost_price), _money(row.value(QStringLiteral("minimum_sale_price"))), _money(sale_price),
              translator.text(blocked ? QStringLiteral("common.yes") : QStringLiteral("common.no")),
              tracks_expiry ? row.value(QStringLiteral("expiry_date")) : QVariant(QString()), QString(),
              QStringLiteral("0"), QStringLiteral("0")},
             true);
    // The role travels with the item when the grid is sorted. If view row 0 then carries 7, its
    // record is rendered_stock_rows[7]; the view row itself says nothing about the record.
    stock_table->item(i, 0)->setData(kStockRowRole, i);
    _style_stock_row(i, row, quantity);
  }
  if (total_sale_value) total_sale_value->setText(_money(sale_value));
  if (total_cost_value) total_cost_value->setText(_money(cost_value));
  if (total_quantity_value) total_quantity_value->setText(_fmt(total_quantity));
  if (stock_items_count)
    stock_items_count->setText(tr_text(QStringLiteral("inventory.items_count_format"), {{"count", rows.size()}}));
  // Called directly, as a row that stays selected while its contents are replaced raises no
  // selection signal.
  _update_stock_selection_summary();
  // Turning sorting on sorts at once by the header's current column, so it comes after the last
  // access by row number i.
  stock_table->setSortingEnabled(true);
}

// The first matching case wins: negative stock, then expiry tracking, then an empty balance. A
// tracked product with quantity 0 is therefore yellow, not grey, and one with -2 is red. Zero is
// compared exactly, so 0.0004 shows as "0.000" but is not greyed.
void InventoryPage::_style_stock_row(int row_index, const Record& row, double quantity) {
  std::optional<QColor> background;
  std::optional<QColor> foreground;
  if (quantity < 0) {
    background = QColor(QStringLiteral("#ffe3e3"));
    foreground = QColor(QStringLiteral("#9b0000"));
  } else if (to_int(row.value(QStringLiteral("has_expiry_date"))) != 0) {
    background = QColor(QStringLiteral("#fff6cf"));
  } else if (quantity == 0) {
    background = QColor(QStringLiteral("#f1f3f5"));
    foreground = QColor(QStringLiteral("#6c757d"));
  }
  // Ordinary rows need no reset, since _set_row has just given them new items with default
  // colours.
  if (!background) return;
  for (int column = 0; column < stock_table->columnCount(); ++column) {
    QTableWidgetItem* item = stock_table->item(row_index, column);
    if (!item) continue;
    item->setBackground(*background);
    if (foreground) item->setForeground(*foreground);
  }
}

// Clearing the field only starts the search timer, so the full list is loaded here without the
// delay.
void InventoryPage::_refresh_stock() {
  stock_search->clear();
  _load_stock(QString());
}

void InventoryPage::_load_warehouses() {
  warehouses = inventory_service->list_warehouses();
  std::optional<Record> own;
  for (const Record& warehouse : warehouses) {
    if (to_int(warehouse.value(QStringLiteral("id"))) == allowed_warehouse_id) {
      own = warehouse;
      break;
    }
  }
  // Fills one combo with names to read and ids as data. It clears first, so a repeated load adds
  // no duplicates. A combo fixed to the page's warehouse gets that one entry and is disabled; if
  // own is empty the whole list goes in instead.
  const auto fill = [&](QPointer<QComboBox>& combo, bool fixed_to_own) {
    if (!combo) {
      combo = nullptr;  // never built, or already destroyed with its dialog
      return;
    }
    combo->clear();
    if (fixed_to_own && own) {
      combo->addItem(translator.seeded_name(own->value(QStringLiteral("name")).toString()), own->value(QStringLiteral("id")));
      combo->setEnabled(false);
      return;
    }
    for (const Record& warehouse : warehouses) {
      combo->addItem(translator.seeded_name(warehouse.value(QStringLiteral("name")).toString()),
                     warehouse.value(QStringLiteral("id")));
    }
  };
  fill(adjustment_warehouse_combo, true);
  fill(from_warehouse_combo, true);
  fill(to_warehouse_combo, false);
  // The destination does not start on the page's own warehouse while another is listed.
  if (to_warehouse_combo && to_warehouse_combo->count() > 1 &&
      to_int(to_warehouse_combo->currentData()) == allowed_warehouse_id) {
    // The first entry is current after filling, so index 1 is a different warehouse. With
    // warehouses 1 and 2 and the page on 1, the destination starts on 2; a list of one is left
    // alone.
    to_warehouse_combo->setCurrentIndex(1);
  }
}

void InventoryPage::_load_products(const QString& term) {
  _show_products(term, _picker_rows(*product_service, picker_lists_every_product, allowed_warehouse_id, term));
}

Records InventoryPage::_picker_rows(ProductService& products, bool every_product, qint64 warehouse_id,
                                    const QString& term) {
  return every_product ? products.search_every_product(term, warehouse_id)
                       : products.search_products(term, std::nullopt, warehouse_id);
}

void InventoryPage::_show_products(const QString& term, const Records& products) {
  picker_term = term;
  // The pointers turn null when a table is destroyed, and such entries are skipped. Rows are
  // filled by index with sorting left as it is, so a picker table must not have sorting on.
  for (const QPointer<QTableWidget>& table : product_tables) {
    if (!table) continue;
    table->setRowCount(static_cast<int>(products.size()));
    for (int i = 0; i < products.size(); ++i) {
      const Record& product = products.at(i);
      const QVariant barcode = product.value(QStringLiteral("barcode"));
      _set_row(table, i,
               {product.value(QStringLiteral("id")), product.value(QStringLiteral("code")),
                translator.product_name(product), barcode.isNull() ? QVariant(QString()) : barcode},
               true);
      // The documents store the product's own name, whatever the language shows.
      table->item(i, 2)->setData(kStoredNameRole, product.value(QStringLiteral("name_ar")));
    }
    // Current as well as selected, also before the dialog is first laid out
    // (selectRow alone finds no visible column then), so that Add takes it.
    if (!products.isEmpty()) table->setCurrentCell(0, 1);
  }
}

// ---------------------------------------------------------------- dialog

InventoryDialog::InventoryDialog(std::shared_ptr<InventoryService> inventory_service,
                                 std::shared_ptr<ProductService> product_service, const UserRecord& user,
                                 QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("inventoryDialog"));
  setWindowTitle(QStringLiteral("جرد وإدارة المستودع"));
  setLayoutDirection(Qt::RightToLeft);
  resize(1134, 700);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Passing this makes the dialog the page's owner and also its window(), the one that
  // _close_window accepts.
  layout->addWidget(new InventoryPage(std::move(inventory_service), std::move(product_service), user, this));
}

// Looks the page up among the dialog's descendants, so the dialog needs no pointer of its own; the
// constructor builds exactly one.
InventoryPage* InventoryDialog::page() const { return findChild<InventoryPage*>(); }

}  // namespace tarnu

// The window's services are handed on as shared pointers, so page and window work on the same
// objects. The window is also the parent and deletes the dialog at the latest when it is itself
// destroyed.
TARNU_REGISTER_DIALOG("inventory", [](tarnu::MainWindow& window) -> QDialog* {
  return new tarnu::InventoryDialog(window.inventory_service, window.product_service, window.user, &window);
})
