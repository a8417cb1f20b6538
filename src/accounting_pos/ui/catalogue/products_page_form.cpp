// The product card's form: identity, classification, cost and sale groups,
// the detail tabs with balances, unit prices and barcodes, the category
// drop-downs and the coupling of item code and barcode.

#include <QCheckBox>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/products_page.h"

namespace tarnu {

namespace {

// The test applied here before an id is passed to to_int or compared, so that the null data of the
// "none" entry in a drop-down is handled apart and not turned into a number.
bool id_set(const QVariant& value) { return !catalog::is_blank(value); }

// Unit-price cells hold, under this role, the text the form wrote into
// them while the row follows the form.
constexpr int kFormWrittenRole = Qt::UserRole + 1;

// Gives column 0 of a row table its value. An unset id becomes an empty string, and the collectors
// read that empty cell back as "no unit": _collect_unit_prices skips such a row, while
// _collect_barcodes sends a null unit_id.
QVariant unit_or_blank(const QVariant& id) { return id_set(id) ? id : QVariant(QString()); }

// `missing` stands in only when the cell has no item. A cell the user emptied still has its item
// and yields an empty string, so callers must handle both cases; _collect_unit_prices, for
// instance, passes "1" here and also an empty value of 1.0 to _read_amount.
QString cell_text(const QTableWidget* table, int row, int column, const QString& missing = QString()) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : missing;
}

QGroupBox* classic_group() {
  auto* group = new QGroupBox(QString());
  group->setObjectName(QStringLiteral("classicGroup"));
  return group;
}

// Starts with no rows. Column 0 is hidden and carries the row's id as text, the warehouse for
// balances and the unit for the other two tables; the collectors read the id from there, so it has
// to stay the first column. The table has no parent until a tab's layout takes it in.
QTableWidget* row_table(int columns, const QStringList& headers) {
  auto* table = new QTableWidget(0, columns);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels(headers);
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  return table;
}

}  // namespace

// ---- widget factories ----

QLabel* ProductsPage::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QComboBox* ProductsPage::_combo() {
  auto* combo = new QComboBox();
  combo->setObjectName(QStringLiteral("compactInput"));
  return combo;
}

// A plain text field without a validator: it accepts whatever is typed, so its text has to go
// through a figure reader before it counts as a number.
QLineEdit* ProductsPage::_number_input(const QString& value) {
  auto* input = new QLineEdit(value);
  input->setObjectName(QStringLiteral("compactInput"));
  input->setAlignment(Qt::AlignCenter);
  return input;
}

// Fills grid columns 1 to 3 of `row` and leaves column 0 to the caller, which the identity group
// uses for the barcode picture. The input is returned because the caller keeps it as a member; the
// label and button belong to the widget that owns the grid.
QLineEdit* ProductsPage::_add_search_row(QGridLayout* layout, int row, const QString& label) {
  layout->addWidget(_field_label(label), row, 1);
  auto* input = new QLineEdit();
  input->setObjectName(QStringLiteral("compactInput"));
  layout->addWidget(input, row, 2);
  auto* button = new QToolButton();
  button->setObjectName(QStringLiteral("miniSearchButton"));
  button->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  button->setIconSize(QSize(18, 18));
  layout->addWidget(button, row, 3);
  return input;
}

// ---- groups ----

QWidget* ProductsPage::_form_panel() {
  // Two columns so that the whole card fits a 768-pixel screen: identity,
  // classification and the detail tabs, and beside them costs and sale.
  auto* form = new QWidget();
  // The groups have no title, so they need no room above their frame.
  form->setStyleSheet(QStringLiteral("QGroupBox#classicGroup { margin-top: 0px; padding-top: 0px; }"));
  auto* row = new QHBoxLayout(form);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  column->addWidget(_identity_group(), 0);
  column->addWidget(_classification_group(), 0);
  // The stretch of 1 gives the detail tabs the spare height, while the two groups above keep the
  // height they ask for.
  column->addWidget(_details_area(), 1);
  row->addLayout(column, 1);
  auto* side = new QVBoxLayout();
  side->setSpacing(6);
  QGroupBox* cost = _cost_group();
  QGroupBox* sale = _sale_group();
  // One width for both groups: 255 pixels, or what their captions need in
  // the font and language in use.
  int width = 255;
  for (QGroupBox* group : {cost, sale}) {
    // Polishing applies style sheet and font to the group and its children before they are
    // measured; a hint taken earlier could be based on other metrics and cut the captions off.
    // With hints of 240 and 290 the width goes from 255 to 290, and both groups get 290.
    group->ensurePolished();
    width = std::max(width, group->minimumSizeHint().width());
  }
  for (QGroupBox* group : {cost, sale}) group->setFixedWidth(width);
  side->addWidget(cost, 0);
  side->addWidget(sale, 1);
  row->addLayout(side, 0);
  return form;
}

QGroupBox* ProductsPage::_identity_group() {
  auto* group = classic_group();
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  barcode_preview = new QLabel();
  barcode_preview->setObjectName(QStringLiteral("barcodePreview"));
  barcode_preview->setAlignment(Qt::AlignCenter);
  // The picture spans the five field rows, 0 to 4, in column 0; a further field row would need a
  // larger span to stay beside it.
  grid->addWidget(barcode_preview, 0, 0, 5, 1);
  code_input = _add_search_row(grid, 0, tr_text(QStringLiteral("product.code")));
  name_ar_input = _add_search_row(grid, 1, tr_text(QStringLiteral("product.name")));
  name_en_input = _add_search_row(grid, 2, tr_text(QStringLiteral("product.name_en")));
  barcode_input = _add_search_row(grid, 3, tr_text(QStringLiteral("product.barcode")));
  description_input = _add_search_row(grid, 4, tr_text(QStringLiteral("product.description")));
  // textChanged fires for typing and for setText, so the picture and the unit price rows also
  // follow values set by code. The coupling handlers hang on textEdited, which fires for user
  // input only. That keeps the setText in _code_edited from calling _barcode_edited and the one in
  // _barcode_edited from calling _code_edited, which would otherwise disturb the follow flag.
  connect(barcode_input, &QLineEdit::textChanged, this, &ProductsPage::_update_barcode_preview);
  connect(barcode_input, &QLineEdit::textChanged, this, [this] { _set_unit_price_rows(); });
  connect(barcode_input, &QLineEdit::textEdited, this, &ProductsPage::_barcode_edited);
  connect(code_input, &QLineEdit::textChanged, this, &ProductsPage::_update_barcode_preview);
  connect(code_input, &QLineEdit::textChanged, this, [this] { _set_unit_price_rows(); });
  connect(code_input, &QLineEdit::textEdited, this, &ProductsPage::_code_edited);
  return group;
}

QGroupBox* ProductsPage::_classification_group() {
  auto* group = classic_group();
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);
  main_category_combo = _combo();
  analysis_category_1_combo = _combo();
  secondary_category_combo = _combo();
  analysis_category_2_combo = _combo();
  unit_combo = _combo();
  packing_quantity_input = _number_input(QStringLiteral("1.00"));
  // Unit and packing feed the unit price row that follows the form, so a change in either rebuilds
  // that table. _fill_combo blocks the combo's signals, so refilling the unit list does not
  // trigger this.
  connect(unit_combo, &QComboBox::currentIndexChanged, this, [this] { _set_unit_price_rows(); });
  connect(packing_quantity_input, &QLineEdit::textChanged, this, [this] { _set_unit_price_rows(); });
  connect(main_category_combo, &QComboBox::currentIndexChanged, this, &ProductsPage::_main_category_changed);
  main_category_label = _field_label(tr_text(QStringLiteral("product.main_category")));
  secondary_category_label = _field_label(tr_text(QStringLiteral("product.secondary_category")));
  unit_label = _field_label(tr_text(QStringLiteral("product.main_unit")));
  packing_quantity_label = _field_label(tr_text(QStringLiteral("product.packing_quantity")));
  analysis_category_1_label = _field_label(tr_text(QStringLiteral("product.report_category_1")));
  analysis_category_2_label = _field_label(tr_text(QStringLiteral("product.report_category_2")));
  // The outer list gives grid rows and the inner one columns, as alternating label and field.
  // Fields therefore land in columns 1, 3 and 5, the ones that are stretched below; reordering a
  // pair must keep that alternation.
  const QList<QList<QWidget*>> rows = {
      {main_category_label, main_category_combo, secondary_category_label, secondary_category_combo, unit_label,
       unit_combo},
      {packing_quantity_label, packing_quantity_input, analysis_category_1_label, analysis_category_1_combo,
       analysis_category_2_label, analysis_category_2_combo},
  };
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c) grid->addWidget(rows[r][c], r, c);
  // The drop-downs share the width the labels leave.
  for (int c : {1, 3, 5}) grid->setColumnStretch(c, 1);
  analysis_toggle_button = new QPushButton(tr_text(QStringLiteral("product.report_categories")));
  analysis_toggle_button->setObjectName(QStringLiteral("inlineActionButton"));
  analysis_toggle_button->setCheckable(true);
  // clicked comes from the user and not from setChecked, so code that sets the button's state has
  // to call _set_analysis_visible itself, as _refresh_category_visibility does.
  connect(analysis_toggle_button, &QPushButton::clicked, this, &ProductsPage::_toggle_analysis_fields);
  grid->addWidget(analysis_toggle_button, 2, 0, 1, 2);
  return group;
}

QGroupBox* ProductsPage::_cost_group() {
  auto* group = classic_group();
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  average_cost_input = _number_input();
  last_purchase_cost_input = _number_input();
  const QList<std::pair<QString, QLineEdit*>> pairs = {{QStringLiteral("product.average_cost"), average_cost_input},
                                                        {QStringLiteral("product.last_purchase_cost"),
                                                         last_purchase_cost_input}};
  for (int c = 0; c < pairs.size(); ++c) {
    grid->addWidget(_field_label(tr_text(pairs[c].first)), c, 0);
    grid->addWidget(pairs[c].second, c, 1);
  }
  return group;
}

QGroupBox* ProductsPage::_sale_group() {
  auto* group = classic_group();
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(5);
  is_assembly_check = new QCheckBox(QStringLiteral("منتج تجميعي"));
  assemble_on_sale_check = new QCheckBox(QStringLiteral("يتم تجميعه عند البيع"));
  is_blocked_check = new QCheckBox(QStringLiteral("إيقاف التعامل لهذا المنتج"));
  has_expiry_date_check = new QCheckBox(QStringLiteral("المنتج له تاريخ صلاحية"));
  expiry_date_input = new QDateEdit();
  expiry_date_input->setObjectName(QStringLiteral("compactInput"));
  expiry_date_input->setCalendarPopup(true);
  expiry_date_input->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  expiry_date_input->setDate(QDate::currentDate());
  // Starts disabled to match the unticked box, since toggled fires only on a change. From then on
  // the connection below keeps the two in step, also when the box is set by code.
  expiry_date_input->setEnabled(false);
  connect(has_expiry_date_check, &QCheckBox::toggled, expiry_date_input, &QWidget::setEnabled);
  for (QCheckBox* check : {is_assembly_check, assemble_on_sale_check, is_blocked_check, has_expiry_date_check}) {
    check->setObjectName(QStringLiteral("classicCheck"));
    layout->addWidget(check);
  }
  auto* expiry_row = new QHBoxLayout();
  expiry_row->addWidget(_field_label(QStringLiteral("تاريخ الانتهاء :")));
  expiry_row->addWidget(expiry_date_input);
  layout->addLayout(expiry_row);
  layout->addSpacing(6);
  // Zero written with the currency's decimals, so an untouched price looks like a formatted one;
  // with two decimals that is 0.00 and not the 0.000 default of _number_input.
  const QString no_price = format_money(0, money_decimals);
  public_sale_price_input = _number_input(no_price);
  sale_price_2_input = _number_input(no_price);
  sale_price_3_input = _number_input(no_price);
  minimum_sale_price_input = _number_input(no_price);
  // Of the four prices only the public one feeds the following unit price row, so it is the only
  // one whose change rebuilds that table.
  connect(public_sale_price_input, &QLineEdit::textChanged, this, [this] { _set_unit_price_rows(); });
  const QList<std::pair<QString, QLineEdit*>> prices = {
      {QStringLiteral("سعر البيع العام :"), public_sale_price_input},
      {QStringLiteral("سعر بيع رقم 2 :"), sale_price_2_input},
      {QStringLiteral("سعر بيع رقم 3 :"), sale_price_3_input},
      {QStringLiteral("أقل سعر بيع :"), minimum_sale_price_input},
  };
  for (const auto& [text, input] : prices) {
    auto* row = new QHBoxLayout();
    row->addWidget(_field_label(text));
    row->addWidget(input);
    layout->addLayout(row);
  }
  layout->addStretch();
  return group;
}

// ---- detail tabs ----

QWidget* ProductsPage::_details_area() {
  auto* area = new QWidget();
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("classicTabs"));
  tabs->addTab(_quantities_tab(), QStringLiteral("الكميات"));
  tabs->addTab(_unit_prices_tab(), QStringLiteral("أسعار الوحدات"));
  tabs->addTab(_barcodes_tab(), QStringLiteral("الباركودات"));
  // The last two tabs hold a centred note and no fields, so they contribute nothing to what the
  // collectors read.
  tabs->addTab(_empty_tab(tr_text(QStringLiteral("product.picture_tab_note"))), QStringLiteral("صورة الصنف"));
  tabs->addTab(_empty_tab(tr_text(QStringLiteral("product.alternatives_tab_note"))),
               QStringLiteral("الأصناف البديلة"));
  row->addWidget(tabs, 1);
  return area;
}

QWidget* ProductsPage::_quantities_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  auto* reorder_row = new QHBoxLayout();
  reorder_row->addStretch();
  reorder_row->addWidget(_field_label(QStringLiteral("حد إعادة الطلب :")));
  reorder_limit_input = _number_input();
  reorder_limit_input->setMaximumWidth(140);
  reorder_row->addWidget(reorder_limit_input);
  layout->addLayout(reorder_row);
  stock_table = row_table(4, {QStringLiteral("رقم المستودع"), QStringLiteral("المستودع"),
                              QStringLiteral("الرصيد الافتتاحي"), QStringLiteral("الرصيد الحالي")});
  stock_table->setMinimumHeight(72);
  // itemChanged reports changes made by code as well as by the user, which is why _set_stock_rows
  // blocks the table's signals while it fills the rows.
  connect(stock_table, &QTableWidget::itemChanged, this, &ProductsPage::_stock_item_changed);
  layout->addWidget(stock_table);
  auto* total_row = new QHBoxLayout();
  total_row->addStretch();
  total_row->addWidget(_field_label(QStringLiteral("مجموع الكمية في المستودعات :")));
  total_stock_input = _number_input();
  // The total is derived from the rows by _update_total_stock, so it can be read but not typed
  // over.
  total_stock_input->setReadOnly(true);
  total_stock_input->setMaximumWidth(120);
  total_row->addWidget(total_stock_input);
  layout->addLayout(total_row);
  return tab;
}

QWidget* ProductsPage::_empty_tab(const QString& text) {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: transparent; color: #777;"));
  layout->addWidget(label);
  return tab;
}

// Replaces the table's rows with `stocks`. Placing an item or setting its data emits itemChanged,
// and a change in column 3 recomputes the total; with signals blocked, the total is worked out
// once at the end from complete rows. An empty list leaves no rows and a total of zero.
void ProductsPage::_set_stock_rows(const QVariantList& stocks) {
  stock_table->blockSignals(true);
  stock_table->setRowCount(int(stocks.size()));
  for (int r = 0; r < stocks.size(); ++r) {
    const QVariantMap stock = stocks[r].toMap();
    const QVariant warehouse_id = catalog::require_key(stock, QStringLiteral("warehouse_id"));
    const QVariant warehouse_name = catalog::require_key(stock, QStringLiteral("warehouse_name"));
    // The current balance moves only through stock documents; the card
    // shows it and leaves it alone.
    _set_table_row(stock_table, r,
                   {warehouse_id, translator.seeded_name(warehouse_name.toString()), _fmt(stock.value(QStringLiteral("opening_balance"), 0)),
                    _fmt(stock.value(QStringLiteral("current_balance"), 0))},
                   {0, 1, 3});
    // The text shown at load: an opening cell left as it is sends nothing,
    // so a stored 5.0004 shown as 5.000 stays 5.0004.
    stock_table->item(r, 2)->setData(Qt::UserRole, stock_table->item(r, 2)->text());
  }
  stock_table->blockSignals(false);
  _update_total_stock();
}

// Builds the opening balances to save. An item not stored yet sends every row that has an id cell;
// a stored one sends only rows whose opening text differs from the text kept at load. If 5.000 was
// shown and is left alone, the row is skipped; if 7 is typed, 7 is sent. The comparison is on
// text, so 5.0 typed over 5.000 counts as an edit. An emptied cell reads as 0, and a text the
// reader refuses ends the collection with its exception.
QVariantList ProductsPage::_collect_stocks() {
  QVariantList stocks;
  const QString header = QStringLiteral("الرصيد الافتتاحي");
  for (int r = 0; r < stock_table->rowCount(); ++r) {
    if (!stock_table->item(r, 0)) continue;
    // Column header and warehouse name together, so that a refusal tells the user which cell is
    // meant.
    const QString where = QStringLiteral("%1 - %2").arg(header, cell_text(stock_table, r, 1));
    const QTableWidgetItem* opening = stock_table->item(r, 2);
    const bool untouched = opening && opening->data(Qt::UserRole).isValid() &&
                           opening->text() == opening->data(Qt::UserRole).toString();
    // A stored product's untouched opening balance sends nothing; the
    // current balance is the stock documents' figure and is never sent.
    if (current_product_id && untouched) continue;
    stocks << QVariantMap{
        {"warehouse_id", catalog::require_int(stock_table->item(r, 0)->text(), QStringLiteral("warehouse_id"))},
        {"opening_balance", _read_amount(cell_text(stock_table, r, 2, QStringLiteral("0")), where, 0.0, kQuantityDecimals)},
    };
  }
  return stocks;
}

// Adds up the current balances as displayed, not as stored, so the total agrees with the figures
// above it: 2.500 and 1.250 give 3.750. A cell that is no number counts as _to_float's fallback of
// 0, and the compensated sum limits the floating-point error that builds up over many rows.
void ProductsPage::_update_total_stock() {
  QList<double> balances;
  for (int r = 0; r < stock_table->rowCount(); ++r)
    balances << _to_float(cell_text(stock_table, r, 3, QStringLiteral("0")));
  total_stock_input->setText(_fmt(compensated_sum(balances)));
}

void ProductsPage::_stock_item_changed(QTableWidgetItem* item) {
  // Only the current balance, column 3, enters the total; edits of the opening balance in column 2
  // leave it as it is.
  if (item && item->column() == 3) _update_total_stock();
}

// Writes `values` into the row from column 0 on; the row must already exist. The table takes
// ownership of each new item and deletes the one it replaces, together with data held under its
// roles. The load text of a stock cell and the form mark of a unit price cell therefore have to be
// set after this call. Columns in `readonly_columns` stay selectable but cannot be edited.
void ProductsPage::_set_table_row(QTableWidget* table, int row, const QVariantList& values,
                                  const std::set<int>& readonly_columns) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(text_of(values[c]));
    item->setTextAlignment(Qt::AlignCenter);
    if (readonly_columns.count(c)) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, c, item);
  }
}

void ProductsPage::_remove_selected_row(QTableWidget* table) {
  // currentRow is -1 when the table has no current cell, and then nothing is removed.
  const int row = table->currentRow();
  if (row >= 0) table->removeRow(row);
}

// ---- unit prices and barcodes ----

QWidget* ProductsPage::_row_tab(QTableWidget* table, const QString& add_text, const QString& remove_text,
                                void (ProductsPage::*add)()) {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  layout->addWidget(table);
  auto* buttons = new QHBoxLayout();
  auto* add_button = new QPushButton(add_text);
  auto* remove_button = new QPushButton(remove_text);
  for (QPushButton* button : {add_button, remove_button}) {
    button->setObjectName(QStringLiteral("inlineActionButton"));
    button->setAutoDefault(false);
    button->setDefault(false);
    // Without focus of their own the buttons leave it where it was when clicked, and with
    // autoDefault off, Enter in a dialog does not press them.
    button->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(button);
  }
  connect(add_button, &QPushButton::clicked, this, add);
  connect(remove_button, &QPushButton::clicked, this, [table] { _remove_selected_row(table); });
  buttons->addStretch();
  layout->addLayout(buttons);
  return tab;
}

QWidget* ProductsPage::_unit_prices_tab() {
  // The column order is a contract with _set_unit_price_rows, _add_unit_price_row and
  // _collect_unit_prices, which use bare indexes: 0 unit id, 1 unit name, 2 packing, 3 price, 4
  // barcode. Moving a column means changing them together.
  unit_prices_table = row_table(5, {QStringLiteral("unit_id"), QStringLiteral("الوحدة"), QStringLiteral("عدد التعبئة"),
                                    QStringLiteral("سعر البيع"), QStringLiteral("الباركود")});
  return _row_tab(unit_prices_table, QStringLiteral("إضافة وحدة"), QStringLiteral("حذف وحدة"),
                  &ProductsPage::_add_unit_price_row);
}

QWidget* ProductsPage::_barcodes_tab() {
  // Here the barcode is in column 1 and the unit name in column 2, unlike the unit price table.
  // _set_barcode_rows, _add_barcode_row and _collect_barcodes rely on these positions.
  barcodes_table = row_table(4, {QStringLiteral("unit_id"), QStringLiteral("الباركود"), QStringLiteral("الوحدة"),
                                 QStringLiteral("رئيسي")});
  return _row_tab(barcodes_table, QStringLiteral("إضافة باركود"), QStringLiteral("حذف باركود"),
                  &ProductsPage::_add_barcode_row);
}

// Rebuilds the whole unit price table. Given a list, it shows those rows and marks none as
// following the form. Without one it reads the table back, refreshes the rows that still follow
// the form from the current fields and keeps the others; this is the path taken on each change of
// code, barcode, unit, packing or public price.
void ProductsPage::_set_unit_price_rows(const std::optional<QVariantList>& unit_prices) {
  // The fields that trigger this method are built and connected before the tab that creates the
  // table, so a signal during construction must find nothing to do.
  if (!unit_prices_table) return;
  // The row a new item's unit prices start with is the form's main unit,
  // packing and price as typed; it follows the form until the user edits it.
  // A form field's figure as the save reads it; a text the save refuses is
  // kept as typed, to be shown so.
  const auto form_figure = [this](const QLineEdit* field, int decimals) -> QVariant {
    // A blank field gives an empty string and not zero, which leaves the choice of the empty value
    // to `amount` below: 1 for a packing and 0 for a price.
    const QString typed = field->text().trimmed();
    if (typed.isEmpty()) return QString();
    const std::optional<double> number = read_figure(typed, QString(), FigureRule{decimals}, translator).value;
    return number ? QVariant(*number) : QVariant(typed);
  };
  const auto form_row = [this, form_figure] {
    // The item code stands in for the barcode while the barcode field is empty, the same fallback
    // as in the barcode rows and the preview.
    return QVariantMap{{"unit_id", unit_combo->currentData()},
                       {"packing_quantity", form_figure(packing_quantity_input, kQuantityDecimals)},
                       {"sale_price", form_figure(public_sale_price_input, money_decimals)},
                       {"barcode", barcode_input->text().isEmpty() ? code_input->text() : barcode_input->text()}};
  };
  const auto follows_form = [this](int r) {
    // A row follows the form while each of its cells still shows the text recorded in its mark.
    // One edited cell detaches the whole row: if the price was written as 10.00 and the user makes
    // it 12, the next rebuild keeps 12 along with the row's other cells and writes no marks, so
    // the row stays detached from then on.
    for (int c = 0; c < unit_prices_table->columnCount(); ++c) {
      const QTableWidgetItem* item = unit_prices_table->item(r, c);
      if (!item || !item->data(kFormWrittenRole).isValid() || item->text() != item->data(kFormWrittenRole).toString())
        return false;
    }
    return true;
  };
  QVariantList rows;
  QSet<int> from_form;
  // Positions in `rows`, not table rows, because rows without a unit are left out on the way and
  // shift the later ones up.
  if (unit_prices) {
    rows = *unit_prices;
  } else {
    // The table's own rows, read back as they stand: a cell that is no
    // figure its column takes keeps its text, so that saving names it
    // instead of storing a guess.
    for (int r = 0; r < unit_prices_table->rowCount(); ++r) {
      const QString unit = cell_text(unit_prices_table, r, 0);
      // A row without a unit id is not carried over, in line with _collect_unit_prices. If that
      // was the form's own row, with "none" chosen as the unit, the fallback after the loop
      // creates it anew.
      if (unit.isEmpty()) continue;
      if (follows_form(r)) {
        from_form.insert(int(rows.size()));
        rows << form_row();
        continue;
      }
      rows << QVariantMap{{"unit_id", to_int(unit)},
                          {"packing_quantity", cell_text(unit_prices_table, r, 2, QStringLiteral("1"))},
                          {"sale_price", cell_text(unit_prices_table, r, 3, QStringLiteral("0"))},
                          {"barcode", cell_text(unit_prices_table, r, 4).trimmed()}};
    }
    // The table always ends up with at least one row on this path. After the last row has been
    // removed, the next change in a connected form field therefore brings back a row that follows
    // the form.
    if (rows.isEmpty()) {
      from_form.insert(0);
      rows << form_row();
    }
  }
  // A figure is shown as the save reads it (a packing in three decimals, a
  // price in the currency's); a text the save refuses stays as typed, so no
  // figure is shown from it.
  const auto amount = [this](const QVariant& value, bool price) {
    // A blank packing means one and a blank price zero, matching the defaults used when the row is
    // collected. For example, with a two-decimal currency a price text of 12.5 is shown as 12.50,
    // while "abc" is refused by the reader and returned as it is.
    const double empty = price ? 0.0 : 1.0;
    std::optional<double> number;
    QString text;
    if (is_numeric_variant(value)) {
      // Numbers from the service or from form_figure skip the text reader. `text` stays empty for
      // them, so a value that is not finite shows as a blank cell.
      number = stored_number(value);
    } else {
      text = text_of(value).trimmed();
      number = text.isEmpty() ? std::optional<double>(empty)
                              : read_figure(text, QString(), FigureRule{price ? money_decimals : kQuantityDecimals},
                                            translator)
                                    .value;
    }
    if (!number || !std::isfinite(*number)) return text;
    return price ? format_money(*number, money_decimals) : _fmt(*number);
  };
  unit_prices_table->setRowCount(int(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    const QVariantMap row = rows[i].toMap();
    QVariant unit_id = row.value(QStringLiteral("unit_id"));
    // A row that arrives without a unit takes the form's main unit; if none is chosen there
    // either, the id and name cells stay empty.
    if (!id_set(unit_id)) unit_id = unit_combo->currentData();
    _set_table_row(unit_prices_table, i,
                   {unit_or_blank(unit_id), _unit_name(unit_id), amount(row.value(QStringLiteral("packing_quantity"), 1), false),
                    amount(row.value(QStringLiteral("sale_price"), 0), true), text_of(row.value(QStringLiteral("barcode")))},
                   {0, 1});
    // The mark has to hold the text as formatted by _set_table_row, not as typed. With 2 typed as
    // packing the cell shows 2.000, and a mark of "2" would make follows_form treat the row as
    // edited at the next rebuild.
    if (!from_form.contains(i)) continue;
    for (int c = 0; c < unit_prices_table->columnCount(); ++c)
      if (QTableWidgetItem* item = unit_prices_table->item(i, c)) item->setData(kFormWrittenRole, item->text());
  }
}

// Shows the item's barcodes, or for an empty list a single primary row made from the form's
// barcode, or its code, and main unit. These rows carry no form mark, so they hold a copy of the
// fields at the time of the call. If both fields are empty the row has no barcode, and
// _collect_barcodes leaves it out.
void ProductsPage::_set_barcode_rows(const QVariantList& barcodes) {
  QVariantList rows = barcodes;
  if (rows.isEmpty()) {
    rows << QVariantMap{{"barcode", barcode_input->text().isEmpty() ? code_input->text() : barcode_input->text()},
                        {"unit_id", unit_combo->currentData()},
                        {"is_primary", true}};
  }
  barcodes_table->setRowCount(int(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    const QVariantMap row = rows[i].toMap();
    QVariant unit_id = row.value(QStringLiteral("unit_id"));
    if (!id_set(unit_id)) unit_id = unit_combo->currentData();
    _set_table_row(barcodes_table, i,
                   {unit_or_blank(unit_id), text_of(row.value(QStringLiteral("barcode"))), _unit_name(unit_id),
                    is_truthy(row.value(QStringLiteral("is_primary"))) ? QStringLiteral("نعم") : QStringLiteral("لا")},
                   {0, 2});
  }
}

// Copies the form's current texts into a new last row without marking them, so the row is
// independent of the form from the start. Packing and price appear as typed until the next rebuild
// formats them, for example 2 as 2.000.
void ProductsPage::_add_unit_price_row() {
  const int row = unit_prices_table->rowCount();
  unit_prices_table->insertRow(row);
  _set_table_row(unit_prices_table, row,
                 {unit_or_blank(unit_combo->currentData()), unit_combo->currentText(), packing_quantity_input->text(),
                  public_sale_price_input->text(),
                  barcode_input->text().isEmpty() ? code_input->text() : barcode_input->text()},
                 {0, 1});
}

void ProductsPage::_add_barcode_row() {
  // Taken before the insertion, so it is both the index of the new row and the number of existing
  // ones. The first barcode in an empty table becomes primary and later ones do not.
  const int row = barcodes_table->rowCount();
  const QString primary = row > 0 ? QStringLiteral("لا") : QStringLiteral("نعم");
  barcodes_table->insertRow(row);
  _set_table_row(barcodes_table, row,
                 {unit_or_blank(unit_combo->currentData()),
                  barcode_input->text().isEmpty() ? code_input->text() : barcode_input->text(),
                  unit_combo->currentText(), primary},
                 {0, 2});
}

// Reads the table for saving; unlike the rebuild, it does not keep a text that is no figure.
// _read_amount or _read_price throws a refusal naming the column and unit, and no rows are
// returned. Rows without a unit id are skipped, and an emptied packing cell counts as 1.
QVariantList ProductsPage::_collect_unit_prices() {
  QVariantList rows;
  if (!unit_prices_table) return rows;
  const auto where = [this](int row, int column) {
    return QStringLiteral("%1 - %2").arg(unit_prices_table->horizontalHeaderItem(column)->text(),
                                          cell_text(unit_prices_table, row, 1));
  };
  for (int r = 0; r < unit_prices_table->rowCount(); ++r) {
    const QString unit = cell_text(unit_prices_table, r, 0);
    if (unit.isEmpty()) continue;
    rows << QVariantMap{
        {"unit_id", to_int(unit)},
        {"packing_quantity",
         _read_amount(cell_text(unit_prices_table, r, 2, QStringLiteral("1")), where(r, 2), 1.0, kQuantityDecimals)},
        {"sale_price", _read_price(cell_text(unit_prices_table, r, 3, QStringLiteral("0")), where(r, 3), money_decimals)},
        {"barcode", cell_text(unit_prices_table, r, 4).trimmed()},
    };
  }
  return rows;
}

// Rows with a blank barcode are dropped, while a barcode without a unit is kept with a null
// unit_id. The primary flag is recognised by the exact Arabic word for yes that _set_barcode_rows
// and _add_barcode_row write; another text in that cell means not primary, so the three places
// must use the same word.
QVariantList ProductsPage::_collect_barcodes() {
  QVariantList rows;
  for (int r = 0; r < barcodes_table->rowCount(); ++r) {
    const QString barcode = cell_text(barcodes_table, r, 1).trimmed();
    if (barcode.isEmpty()) continue;
    const QString unit = cell_text(barcodes_table, r, 0);
    rows << QVariantMap{{"unit_id", unit.isEmpty() ? QVariant() : QVariant(to_int(unit))},
                        {"barcode", barcode},
                        {"is_primary", cell_text(barcodes_table, r, 3).trimmed() == QStringLiteral("نعم")}};
  }
  return rows;
}

QString ProductsPage::_unit_display_name(const QVariantMap& row) const {
  return translator.unit_name(text_of(row.value(QStringLiteral("name"))), text_of(row.value(QStringLiteral("name_en"))));
}

// Looks the id up in the loaded `units` and compares as integers, so an id read from a cell as
// text matches one stored as a number. A blank or unknown id gives an empty name and no error.
QString ProductsPage::_unit_name(const QVariant& unit_id) const {
  if (!id_set(unit_id)) return QString();
  for (const QVariant& unit : units) {
    const QVariantMap row = unit.toMap();
    if (to_int(row.value(QStringLiteral("id"))) == to_int(unit_id)) return _unit_display_name(row);
  }
  return QString();
}

// ---- categories ----

void ProductsPage::_fill_combo(QComboBox* combo, const QVariantList& rows) {
  // Clearing and adding items moves the current index, which would otherwise run
  // _main_category_changed or rebuild the unit prices halfway through. Since the signals are
  // blocked, callers have to do such follow-up work themselves.
  combo->blockSignals(true);
  combo->clear();
  // The first entry means "none" and has null data, which id_set reports as unset. It is the
  // current one after a refill, so the earlier selection is gone and a caller that wants it must
  // select it again. _set_analysis_visible counts on it being at index 0.
  combo->addItem(QStringLiteral("بدون"), QVariant());
  for (const QVariant& value : rows) {
    const QVariantMap row = value.toMap();
    // The combo's identity decides how names are shown: units go through the translator's unit
    // names, categories through _display_name.
    combo->addItem(combo == unit_combo ? _unit_display_name(row) : _display_name(row),
                   catalog::require_key(row, QStringLiteral("id")));
  }
  combo->blockSignals(false);
}

void ProductsPage::_set_combo(QComboBox* combo, const QVariant& value) { select_combo_data(combo, value); }

void ProductsPage::_main_category_changed() {
  // While a product is being loaded, a change of the main category must not refill the secondary
  // list, because a refill resets its selection.
  if (_loading_product) return;
  const QVariant main_category = main_category_combo->currentData();
  // The secondary choice falls back to "none" here, since the former one belonged to the children
  // of another main category.
  _fill_secondary_categories(main_category);
  // Only the toggle folds the report categories: a new main category keeps
  // them, so the next save does not lose them.
  _set_row_widgets_visible({secondary_category_label, secondary_category_combo},
                           !_child_categories(main_category).isEmpty());
}

void ProductsPage::_fill_secondary_categories(const QVariant& main_category_id) {
  _fill_combo(secondary_category_combo, _child_categories(main_category_id));
}

// Returns the direct children only, in the order of `categories`. A blank parent yields an empty
// list and not the top-level categories, so with "none" as main category the secondary list offers
// nothing further.
QVariantList ProductsPage::_child_categories(const QVariant& parent_id) const {
  QVariantList children;
  if (!id_set(parent_id)) return children;
  const qint64 parent = to_int(parent_id);
  for (const QVariant& value : categories) {
    const QVariant row_parent = value.toMap().value(QStringLiteral("parent_id"));
    if (id_set(row_parent) && to_int(row_parent) == parent) children << value;
  }
  return children;
}

// Sets which category fields show, from the main category now selected and the product's ids, so
// the main drop-down must be set first. A stored secondary category keeps its field visible even
// if the main category has no children. Called without a product, it folds the report categories
// and thereby resets them to "none".
void ProductsPage::_refresh_category_visibility(const QVariantMap& product) {
  const bool has_children = !_child_categories(main_category_combo->currentData()).isEmpty();
  const bool has_secondary = id_set(product.value(QStringLiteral("secondary_category_id")));
  _set_row_widgets_visible({secondary_category_label, secondary_category_combo}, has_children || has_secondary);
  const bool has_report = id_set(product.value(QStringLiteral("analysis_category_1_id"))) ||
                          id_set(product.value(QStringLiteral("analysis_category_2_id")));
  analysis_toggle_button->setChecked(has_report);
  _set_analysis_visible(has_report);
}

void ProductsPage::_toggle_analysis_fields() { _set_analysis_visible(analysis_toggle_button->isChecked()); }

void ProductsPage::_set_analysis_visible(bool visible) {
  _set_row_widgets_visible(
      {analysis_category_1_label, analysis_category_1_combo, analysis_category_2_label, analysis_category_2_combo},
      visible);
  // Folding also clears: hidden report categories go back to "none", so what is saved matches what
  // is seen. Showing them again does not restore the earlier choice.
  if (!visible) {
    analysis_category_1_combo->setCurrentIndex(0);
    analysis_category_2_combo->setCurrentIndex(0);
  }
}

void ProductsPage::_set_row_widgets_visible(const QList<QWidget*>& widgets, bool visible) {
  for (QWidget* widget : widgets) widget->setVisible(visible);
}

// ---- code and barcode coupling ----

void ProductsPage::_update_barcode_preview() {
  // The barcode is drawn if there is one, otherwise the item code. With both blank the picture is
  // cleared, or the bars of the previous value would stay on screen.
  QString value = barcode_input->text().trimmed();
  if (value.isEmpty()) value = code_input->text().trimmed();
  if (value.isEmpty()) {
    barcode_preview->clear();
    return;
  }
  barcode_preview->setPixmap(_render_code128(value));
}

// Carries typed code over to the barcode while the two belong together: the follow flag is set,
// the barcode is empty, or it equals the code before this keystroke. With A1 in both fields,
// typing A12 makes the barcode A12 too; if the barcode was typed separately as B7, it stays B7.
void ProductsPage::_code_edited(const QString& text) {
  if (_loading_product) return;
  const QString barcode = barcode_input->text();
  if (_barcode_follows_code || barcode.isEmpty() || barcode == _last_code_value) {
    _barcode_follows_code = true;
    barcode_input->setText(text);
  }
  // Updated after the comparison, which needs the previous code, and also when the barcode was
  // left alone, so that the next keystroke compares with the right value.
  _last_code_value = text;
}

// Does the coupling on request instead of per keystroke, with the trimmed code. By default it
// fills an empty barcode and leaves a filled one alone; with `force_if_empty` false it also
// overwrites a barcode that follows the code or still equals the last one. A blank code changes
// nothing.
void ProductsPage::_sync_code_to_barcode(bool force_if_empty) {
  const QString code = code_input->text().trimmed();
  if (code.isEmpty()) return;
  const QString barcode = barcode_input->text().trimmed();
  if (force_if_empty && !barcode.isEmpty()) return;
  if (_barcode_follows_code || barcode.isEmpty() || barcode == _last_code_value) {
    barcode_input->setText(code);
    _barcode_follows_code = true;
    _last_code_value = code;
  }
}

void ProductsPage::_barcode_edited(const QString& text) {
  if (_loading_product) return;
  const QString barcode = text.trimmed();
  // A typed barcode fills an empty item code only; an existing code stays.
  if (!barcode.isEmpty() && code_input->text().trimmed().isEmpty()) {
    code_input->setText(barcode);
    _last_code_value = barcode;
  }
  // Decided last, because the code may just have been filled from this barcode. With code A1, a
  // barcode of A1 keeps following and B7 stops it. An emptied barcode follows again, so the next
  // typed code fills it.
  _barcode_follows_code = barcode.isEmpty() || barcode == code_input->text().trimmed();
}

}  // namespace tarnu
