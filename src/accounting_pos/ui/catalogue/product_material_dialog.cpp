/*
 * Builds one scrolling form from code, fills it from a product record, and turns what was typed
 * back into records for the product service. The constructor settles the warehouse and loads the
 * product, then builds the widgets, fills the combos and shows the values; each step relies on the
 * one before. Loading ends with a snapshot of the form, and an edit is saved as the difference
 * from it, while a new item is sent whole on top of the service's template. Code and barcode are
 * kept in step by a flag and the last code seen, which the loader, the generator and the typing
 * handlers must all maintain. A save that succeeds either resets the form for another new item or
 * closes the dialog.
 */
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"

namespace tarnu {

namespace {

// Null and 0 both mean "no id", so a caller may pass either one to get a new item or the default
// warehouse.
bool is_set_id(const std::optional<qint64>& id) { return id && *id != 0; }

// QDialog makes its push buttons auto-default, and Enter in a text field would then press one of
// them. Turning both flags off leaves Enter to the field, which the code input needs for its own
// returnPressed handler. The button has no parent yet; the layout it is added to gives it one.
QPushButton* plain_button(const QString& text, const char* object_name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(object_name));
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The object name is shared by many inputs and combos of the form, so it cannot serve to find one
// particular widget.
QLineEdit* compact_input(const QString& text = QString()) {
  auto* input = new QLineEdit(text);
  input->setObjectName(QStringLiteral("compactInput"));
  return input;
}

// The label text without its trailing colon, to name a field in a message.
QString field_name(const QString& label) {
  // Trimmed before and after the colon is cut, so "Cost : " becomes "Cost" and not "Cost ".
  QString name = label.trimmed();
  while (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return name.trimmed();
}

}  // namespace

// The parameters are moved and copied into members before the body runs, so the body must use
// product_service and not the moved-from product_service_.
ProductMaterialDialog::ProductMaterialDialog(std::shared_ptr<ProductService> product_service_,
                                             const QVariantMap& user_, std::optional<qint64> product_id_,
                                             std::optional<qint64> warehouse_id_, QWidget* parent)
    : QDialog(parent),
      product_service(std::move(product_service_)),
      user(user_),
      acting_user_id(to_int(user_.value(QStringLiteral("id")), 0)),
      product_id(product_id_) {
  if (is_set_id(warehouse_id_)) {
    warehouse_id = *warehouse_id_;
  } else {
    const qint64 from_parent = parent ? to_int(parent->property("active_warehouse_id")) : 0;
    warehouse_id = from_parent != 0 ? from_parent : 1;
  }
  // Must be set before _build_ui, since every label is translated while its widget is created and
  // is not translated again later.
  translator = catalog_screen_translator();
  product = is_set_id(product_id) ? product_service->load_product(*product_id)
                                  : product_service->new_product_template(warehouse_id);
  _loading_product = false;
  _barcode_follows_code = true;
  _last_code_value.clear();
  // Has to run before _load_product, which shows the balance of the first stock row and would
  // otherwise show that of some other warehouse.
  _narrow_stocks();

  setWindowTitle(tr_text(QStringLiteral("product.material_title")));
  setMinimumSize(760, 620);
  setLayoutDirection(translator.direction());
  _build_ui();
  // The combos need their entries before _load_product can select the product's group and unit in
  // them.
  _load_options();
  _load_product();
  fit_to_screen(this);
}

QSize ProductMaterialDialog::sizeHint() const {
  // Wide enough for the notes to stay on one line, tall enough for the
  // whole form; fit_to_screen cuts both to the screen.
  QSize hint = QDialog::sizeHint();
  // A scroll area reports a bounded size hint of its own, however tall its content is. Its share
  // is swapped for the body's: a dialog hint of 500 with a scroll hint of 300 and a body of 700
  // gives 500 - 300 + 700 = 900. The notes editor is not a QScrollArea, so findChild does not pick
  // it up by mistake.
  if (const auto* scroll = findChild<QScrollArea*>(); scroll && scroll->widget()) {
    const QSize body = scroll->widget()->sizeHint();
    hint.setHeight(hint.height() - scroll->sizeHint().height() + body.height());
  }
  return QSize(std::max(hint.width(), 1000), hint.height());
}

// Replaces the product's stock list in memory with the rows of this warehouse. When the item has
// no row here, the rows of a fresh template stand in, so that the quantity field and the stock
// payload have something to work from. It must be repeated whenever product is replaced, as _save
// does after a reset.
void ProductMaterialDialog::_narrow_stocks() {
  Records mine;
  for (const QVariant& row : product.value(QStringLiteral("stocks")).toList()) {
    const QVariantMap stock = row.toMap();
    if (to_int(stock.value(QStringLiteral("warehouse_id"))) == warehouse_id) mine << stock;
  }
  QVariantList rows;
  if (mine.isEmpty()) {
    rows = product_service->new_product_template(warehouse_id).value(QStringLiteral("stocks")).toList();
  } else {
    for (const Record& stock : mine) rows << stock;
  }
  product[QStringLiteral("stocks")] = rows;
}

// ---------------------------------------------------------------- layout

void ProductMaterialDialog::_build_ui() {
  // Creates the input widgets that loading and saving dereference without a null check, so nothing
  // may read the form before this has run.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("product.material_title")));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  // The form scrolls instead of squeezing its fields on a low screen.
  auto* body = new QWidget();
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(0, 0, 0, 0);
  body_layout->setSpacing(8);
  body_layout->addWidget(_code_panel());
  body_layout->addWidget(_group_panel());
  body_layout->addWidget(_info_panel());
  body_layout->addWidget(_tabs_panel(), 1);
  auto* scroll = new QScrollArea();
  // Lets the body follow the width of the viewport, which is what makes it workable to switch the
  // horizontal scroll bar off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(body);
  layout->addWidget(scroll, 1);
  layout->addLayout(_actions());
}

QFrame* ProductMaterialDialog::_code_panel() {
  auto* frame = group_frame();
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(8);
  code_input = compact_input();
  barcode_input = compact_input();
  // textEdited fires for typing but not for setText. The two handlers write into each other's
  // field, and with textChanged each write would trigger the other handler again.
  connect(code_input, &QLineEdit::textEdited, this, &ProductMaterialDialog::_code_edited);
  connect(code_input, &QLineEdit::returnPressed, this, &ProductMaterialDialog::_code_entered);
  connect(barcode_input, &QLineEdit::textEdited, this, &ProductMaterialDialog::_barcode_edited);
  auto* random_button = plain_button(tr_text(QStringLiteral("product.random_code")), "inlineActionButton");
  // Without focus the button stays out of the Tab order, and a click leaves the cursor in the
  // field being filled in.
  random_button->setFocusPolicy(Qt::NoFocus);
  random_button->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  connect(random_button, &QPushButton::clicked, this, &ProductMaterialDialog::_generate_code);
  auto* hint = new QLabel(tr_text(QStringLiteral("product.code_note")));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color:#1b7c2c;"));
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.code_hint"))), 0, 0, 1, 3);
  grid->addWidget(code_input, 1, 0, 1, 2);
  grid->addWidget(random_button, 1, 2);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.barcode_label"))), 2, 0);
  grid->addWidget(barcode_input, 2, 1, 1, 2);
  grid->addWidget(hint, 3, 0, 1, 3);
  return frame;
}

QFrame* ProductMaterialDialog::_group_panel() {
  auto* frame = group_frame();
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 8, 10, 8);
  category_combo = new QComboBox();
  category_combo->setObjectName(QStringLiteral("compactInput"));
  auto* manage_button = plain_button(tr_text(QStringLiteral("product.manage")), "inlineActionButton");
  manage_button->setFocusPolicy(Qt::NoFocus);
  connect(manage_button, &QPushButton::clicked, this, &ProductMaterialDialog::_open_categories_dialog);
  // Kept in a member because the local pointer is gone once the panel is built; the layout gives
  // the button its parent and with it its owner.
  category_manage_button = manage_button;
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.group_select"))), 0, 0);
  grid->addWidget(category_combo, 0, 1);
  grid->addWidget(manage_button, 0, 2);
  grid->setColumnStretch(1, 1);
  return frame;
}

QFrame* ProductMaterialDialog::_info_panel() {
  auto* frame = group_frame();
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(7);
  name_input = compact_input();
  name_en_input = compact_input();
  unit_combo = new QComboBox();
  unit_combo->setObjectName(QStringLiteral("compactInput"));
  quantity_input = compact_input(QStringLiteral("0.000"));
  quantity_input->setAlignment(Qt::AlignCenter);
  has_expiry_date_check = new QCheckBox(tr_text(QStringLiteral("product.has_expiry")));
  has_expiry_date_check->setObjectName(QStringLiteral("classicCheck"));
  expiry_date_input = new QDateEdit(QDate::currentDate());
  expiry_date_input->setObjectName(QStringLiteral("compactInput"));
  expiry_date_input->setCalendarPopup(true);
  expiry_date_input->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  // Matches the unticked box at creation. The connection below reacts to later changes of the
  // tick, so the starting state has to be set by hand.
  expiry_date_input->setEnabled(false);
  connect(has_expiry_date_check, &QCheckBox::toggled, expiry_date_input, &QDateEdit::setEnabled);
  auto* minus = plain_button(QStringLiteral("-"), "inlineActionButton");
  auto* plus = plain_button(QStringLiteral("+"), "inlineActionButton");
  minus->setFocusPolicy(Qt::NoFocus);
  plus->setFocusPolicy(Qt::NoFocus);
  // Passing this as the context object ties the lambda to the dialog's lifetime, so it cannot run
  // on a destroyed dialog.
  connect(minus, &QPushButton::clicked, this, [this] { _step_quantity(-1); });
  connect(plus, &QPushButton::clicked, this, [this] { _step_quantity(1); });
  auto* note = new QLabel(tr_text(QStringLiteral("product.qty_note")));
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color:#555;"));

  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.item_name")) + QStringLiteral(":")), 0, 0);
  grid->addWidget(name_input, 0, 1, 1, 4);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.name_en"))), 1, 0);
  grid->addWidget(name_en_input, 1, 1, 1, 4);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.main_unit"))), 2, 0);
  unit_manage_button = plain_button(tr_text(QStringLiteral("product.manage")), "inlineActionButton");
  unit_manage_button->setFocusPolicy(Qt::NoFocus);
  connect(unit_manage_button, &QPushButton::clicked, this, &ProductMaterialDialog::_open_units_dialog);
  auto* unit_row = new QHBoxLayout();
  unit_row->setContentsMargins(0, 0, 0, 0);
  unit_row->addWidget(unit_combo, 1);
  unit_row->addWidget(unit_manage_button);
  grid->addLayout(unit_row, 2, 1);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.available_qty"))), 2, 2);
  grid->addWidget(minus, 2, 3);
  grid->addWidget(quantity_input, 2, 4);
  grid->addWidget(plus, 2, 5);
  grid->addWidget(has_expiry_date_check, 3, 0, 1, 2);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.expiry_date"))), 3, 2);
  grid->addWidget(expiry_date_input, 3, 3, 1, 3);
  grid->addWidget(note, 4, 0, 1, 6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);
  return frame;
}

QTabWidget* ProductMaterialDialog::_tabs_panel() {
  auto* tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("classicTabs"));
  tabs->addTab(_price_tab(), tr_text(QStringLiteral("product.price_tab")));
  tabs->addTab(_notes_tab(), tr_text(QStringLiteral("product.notes_tab")));
  tabs->addTab(_placeholder_tab(tr_text(QStringLiteral("product.multi_barcode_note"))),
               tr_text(QStringLiteral("product.multi_barcode_tab")));
  tabs->addTab(_placeholder_tab(tr_text(QStringLiteral("product.unit_links_note"))),
               tr_text(QStringLiteral("product.unit_links_tab")));
  return tabs;
}

// The starting zeros are put in before the signals are connected, and profit_label is created
// before them too, because _update_profit reads both inputs and writes to the label.
QWidget* ProductMaterialDialog::_price_tab() {
  auto* page = new QWidget();
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(16, 16, 16, 16);
  const QString zero = format_money(0, money_decimals);
  cost_input = compact_input(zero);
  price_input = compact_input(zero);
  minimum_price_input = compact_input(zero);
  stop_sale_check = new QCheckBox(tr_text(QStringLiteral("product.stop_sale")));
  tax_exempt_check = new QCheckBox(tr_text(QStringLiteral("product.tax_exempt")));
  tax_exempt_check->setObjectName(QStringLiteral("classicCheck"));
  tax_exempt_check->setToolTip(tr_text(QStringLiteral("product.tax_exempt_tip")));
  profit_label = new QLabel(format_money(0, money_decimals));
  profit_label->setObjectName(QStringLiteral("summaryValueLabel"));
  // textChanged is used here, unlike for the code fields, so the profit also follows values set by
  // code. The handler writes to a label and not to an input, so it cannot loop.
  connect(cost_input, &QLineEdit::textChanged, this, &ProductMaterialDialog::_update_profit);
  connect(price_input, &QLineEdit::textChanged, this, &ProductMaterialDialog::_update_profit);

  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.cost_price"))), 0, 0);
  grid->addWidget(cost_input, 0, 1);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.profit"))), 0, 2);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.sale_price")) + QStringLiteral(":")), 1, 0);
  grid->addWidget(price_input, 1, 1);
  grid->addWidget(profit_label, 1, 2, 2, 1);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("product.minimum_sale_price"))), 2, 0);
  grid->addWidget(minimum_price_input, 2, 1);
  grid->addWidget(stop_sale_check, 3, 1);
  grid->addWidget(tax_exempt_check, 3, 2, 1, 2);
  grid->setColumnStretch(3, 1);
  return page;
}

QWidget* ProductMaterialDialog::_notes_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  notes_input = new QTextEdit();
  notes_input->setObjectName(QStringLiteral("compactTextEdit"));
  // Pasted text loses its formatting at once; the notes are saved with toPlainText, so the user
  // sees what will be kept.
  notes_input->setAcceptRichText(false);
  layout->addWidget(notes_input);
  return page;
}

QWidget* ProductMaterialDialog::_placeholder_tab(const QString& text) {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return page;
}

QHBoxLayout* ProductMaterialDialog::_actions() {
  auto* row = new QHBoxLayout();
  auto* cancel = plain_button(tr_text(QStringLiteral("settings.cancel")), "posSecondaryButton");
  auto* ok = plain_button(tr_text(QStringLiteral("common.ok")), "posFinishButton");
  ok->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  clear_after_save = new QCheckBox(tr_text(QStringLiteral("product.clear_after_add")));
  clear_after_save->setChecked(true);
  // reject is virtual, so this connection reaches the override below and its question about an
  // unconfirmed save.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // OK does not accept the dialog by itself. _save calls accept after a success, and a refused
  // save leaves the form open as typed.
  connect(ok, &QPushButton::clicked, this, &ProductMaterialDialog::_save);
  row->addWidget(cancel);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(clear_after_save);
  return row;
}

// ---------------------------------------------------------------- lists

void ProductMaterialDialog::_load_options() {
  // Appends without clearing first, so it is meant to run once on empty combos. The two manage
  // handlers do their own clearing before they refill.
  const QVariant remembered = category_combo->currentData();
  bootstrap = product_service->bootstrap(warehouse_id);
  // The blank entry with null data stands for "no group". The unit list gets no such entry.
  category_combo->addItem(QString(), QVariant());
  for (const QVariant& row : bootstrap.value(QStringLiteral("categories")).toList())
    category_combo->addItem(_display_name(row.toMap()), row.toMap().value(QStringLiteral("id")));
  select_combo_data(category_combo, remembered);
  for (const QVariant& row : bootstrap.value(QStringLiteral("units")).toList())
    unit_combo->addItem(translator.unit_name(text_of(row.toMap().value(QStringLiteral("name"))),
                                             text_of(row.toMap().value(QStringLiteral("name_en")))),
                        row.toMap().value(QStringLiteral("id")));
}

// Runs the category editor, then rebuilds the group list whether or not anything was changed
// there. The unit combo keeps its entries, although bootstrap is fetched anew as a whole.
void ProductMaterialDialog::_open_categories_dialog() {
  CategoriesDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
  // The choice is remembered by id, since names and positions may differ after the refill. An edit
  // compares this id with the snapshot, so losing the selection would send a group change nobody
  // made.
  const QVariant remembered = category_combo->currentData();
  // Keeps currentIndexChanged quiet while the list is empty or half filled. Signals are on again
  // before the remembered entry is selected.
  category_combo->blockSignals(true);
  category_combo->clear();
  bootstrap = product_service->bootstrap(warehouse_id);
  category_combo->addItem(QString(), QVariant());
  for (const QVariant& row : bootstrap.value(QStringLiteral("categories")).toList())
    category_combo->addItem(_display_name(row.toMap()), row.toMap().value(QStringLiteral("id")));
  category_combo->blockSignals(false);
  select_combo_data(category_combo, remembered);
}

// Same steps as for the categories, applied to the unit list: remember the id, refill with signals
// blocked, select again.
void ProductMaterialDialog::_open_units_dialog() {
  UnitsDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
  const QVariant remembered = unit_combo->currentData();
  unit_combo->blockSignals(true);
  unit_combo->clear();
  bootstrap = product_service->bootstrap(warehouse_id);
  for (const QVariant& row : bootstrap.value(QStringLiteral("units")).toList())
    unit_combo->addItem(translator.unit_name(text_of(row.toMap().value(QStringLiteral("name"))),
                                             text_of(row.toMap().value(QStringLiteral("name_en")))),
                        row.toMap().value(QStringLiteral("id")));
  unit_combo->blockSignals(false);
  select_combo_data(unit_combo, remembered);
}

// ---------------------------------------------------------------- load and save

void ProductMaterialDialog::_load_product() {
  // While this is set, _code_edited and _barcode_edited return at once and leave the code tracking
  // to the lines below.
  _loading_product = true;
  // A new item starts with both fields blank, whatever the template holds for them.
  if (is_set_id(product_id)) {
    code_input->setText(text_of(product.value(QStringLiteral("code"))));
    barcode_input->setText(text_of(product.value(QStringLiteral("barcode"))));
  } else {
    code_input->clear();
    barcode_input->clear();
  }
  _last_code_value = code_input->text().trimmed();
  const QString barcode = barcode_input->text().trimmed();
  // Code "100" with barcode "100" or none means the barcode follows later changes of the code.
  // Code "100" with barcode "6291" means the item has a barcode of its own, which a new code must
  // not overwrite.
  _barcode_follows_code = barcode.isEmpty() || barcode == _last_code_value;
  name_input->setText(text_of(product.value(QStringLiteral("name_ar"))));
  name_en_input->setText(text_of(product.value(QStringLiteral("name_en"))));
  notes_input->setPlainText(text_of(product.value(QStringLiteral("description"))));
  // The cost has its own formatter because it may carry more decimals than the currency;
  // format_money with money_decimals would cut an average cost short on screen.
  cost_input->setText(format_cost(to_double(product.value(QStringLiteral("average_cost"), 0))));
  price_input->setText(format_money(product.value(QStringLiteral("public_sale_price"), 0), money_decimals));
  minimum_price_input->setText(format_money(product.value(QStringLiteral("minimum_sale_price"), 0), money_decimals));
  stop_sale_check->setChecked(is_truthy(product.value(QStringLiteral("is_blocked"))));
  tax_exempt_check->setChecked(is_truthy(product.value(QStringLiteral("is_tax_exempt"))));
  const bool has_expiry = is_truthy(product.value(QStringLiteral("has_expiry_date")));
  has_expiry_date_check->setChecked(has_expiry);
  const QString expiry_text = text_of(product.value(QStringLiteral("expiry_date")));
  // An empty or unreadable date shows today. This does not add an expiry by itself, because the
  // date is sent only with the box ticked.
  const QDate expiry = expiry_text.isEmpty() ? QDate::currentDate()
                                             : QDate::fromString(expiry_text, QStringLiteral("yyyy-MM-dd"));
  expiry_date_input->setDate(expiry.isValid() ? expiry : QDate::currentDate());
  // toggled is emitted only when the tick changes, so a box that was already in the right state
  // would not update the date field.
  expiry_date_input->setEnabled(has_expiry);
  select_combo_data(category_combo, product.value(QStringLiteral("main_category_id")));
  select_combo_data(unit_combo, product.value(QStringLiteral("main_unit_id")));
  const QVariantList stocks = product.value(QStringLiteral("stocks")).toList();
  if (!stocks.isEmpty())
    quantity_input->setText(format_three(stocks.first().toMap().value(QStringLiteral("current_balance"), 0)));
  // Needed even with the textChanged connections, since setText with an identical text emits
  // nothing.
  _update_profit();
  // The snapshot must come after the last widget is set. Anything written later by code would look
  // like a user's change and be sent with the next edit. It is read back from the widgets, so that
  // it compares like for like with what _form_values returns at save time.
  loaded_form_ = _form_values();
  loaded_figure_texts_.clear();
  for (const auto& [name, input] : _figure_fields()) loaded_figure_texts_.insert(input, input->text());
  loaded_quantity_ = quantity_input->text();
  _loading_product = false;
}

namespace {
// The places a typed cost may carry.
constexpr int kCostDecimals = 6;
}  // namespace

TypedFigure ProductMaterialDialog::_typed(const QLineEdit* input) const {
  // Prices and costs are money: never below zero (a counted quantity may
  // be). A cost is kept finer than the currency (an average of purchases).
  const bool quantity = input == quantity_input;
  // Gives 3 decimals for the quantity, 6 for the cost and the currency's own number for both
  // prices. The same flag that picks 3 also goes into the rule as its permission for values below
  // zero.
  const int decimals = quantity ? 3 : input == cost_input ? kCostDecimals : money_decimals;
  // The last branch catches whatever is not one of the first three, so a new figure field needs
  // its own case here or it would be refused under the name of the minimum price.
  const QString label = quantity               ? QStringLiteral("product.available_qty")
                        : input == cost_input  ? QStringLiteral("product.cost_price")
                        : input == price_input ? QStringLiteral("product.sale_price")
                                               : QStringLiteral("product.minimum_sale_price");
  return read_figure(input->text(), field_name(tr_text(label)), FigureRule{decimals, quantity}, translator);
}

// Builds the record for _save, or throws a UserError with the refusal to show. For an edit where
// only the tax box was ticked, the result holds is_tax_exempt plus id, code, name_ar and barcode.
Record ProductMaterialDialog::_product_data() {
  // A field typed as junk would otherwise be stored as 0.
  for (const QLineEdit* input : {quantity_input, cost_input, price_input, minimum_price_input}) {
    // All four figures are checked before anything is collected, so the dereferences of _typed
    // further down cannot meet an empty result. The order of the list decides which of several bad
    // fields is reported.
    const TypedFigure figure = _typed(input);
    if (!figure) throw UserError(figure.refusal);
  }

  const bool editing = is_set_id(product_id);
  Record data;
  if (editing) {
    // Only what the user changed, with the code, name and barcode the
    // service checks: columns the form does not show, the packing quantity
    // and untouched fields (a stored 5.6667 shown as 5.667) stay as stored.
    const Record form = _form_values();
    // Compares values as _form_values returns them, so added blanks around a name are no change.
    // The figures after this loop are compared as text instead: "5" typed over "5.00" counts as
    // changed and is sent.
    for (auto it = form.constBegin(); it != form.constEnd(); ++it) {
      if (it.value() != loaded_form_.value(it.key())) data.insert(it.key(), it.value());
    }
    // Each figure as the reader read it above.
    for (const auto& [name, input] : _figure_fields())
      if (input->text() != loaded_figure_texts_.value(input)) data.insert(name, *_typed(input));
    data[QStringLiteral("id")] = *product_id;
  } else {
    // Starts from the whole template, so values the form has no widget for are passed on. The form
    // values are inserted afterwards and win over the template's.
    data = product;
    data[QStringLiteral("id")] = QVariant();
    data[QStringLiteral("packing_quantity")] = 1;
    data[QStringLiteral("reorder_limit")] = product.value(QStringLiteral("reorder_limit"), 0);
    const Record form = _form_values();
    for (auto it = form.constBegin(); it != form.constEnd(); ++it) data.insert(it.key(), it.value());
    for (const auto& [name, input] : _figure_fields()) data.insert(name, *_typed(input));
  }
  const QString code = code_input->text().trimmed();
  const QString barcode = barcode_input->text().trimmed();
  // These three go out even when unchanged, unlike the other fields of an edit. They are read from
  // the widgets and not from the snapshot, which does not hold them.
  data[QStringLiteral("code")] = code;
  data[QStringLiteral("name_ar")] = name_input->text().trimmed();
  // Code "100" with an empty barcode field is sent with barcode "100".
  data[QStringLiteral("barcode")] = barcode.isEmpty() ? code : barcode;
  // A typed cost also becomes the last purchase cost. That applies to each new item, but to an
  // edit only when its cost text was changed; otherwise the stored purchase cost is not touched.
  if (data.contains(QStringLiteral("average_cost")))
    data[QStringLiteral("last_purchase_cost")] = data.value(QStringLiteral("average_cost"));
  return data;
}

// Serves both as the snapshot and as the data sent, so each value must come out identical when
// nothing was touched. The keys are the record's own, and ticks are sent as 1 or 0. Unticking the
// expiry box changes two entries, has_expiry_date to 0 and expiry_date to an empty text.
Record ProductMaterialDialog::_form_values() const {
  const bool has_expiry = has_expiry_date_check->isChecked();
  return Record{
      {"name_en", name_en_input->text().trimmed()},
      {"description", notes_input->toPlainText().trimmed()},
      {"main_category_id", category_combo->currentData()},
      {"main_unit_id", unit_combo->currentData()},
      {"is_blocked", stop_sale_check->isChecked() ? 1 : 0},
      {"is_tax_exempt", tax_exempt_check->isChecked() ? 1 : 0},
      {"has_expiry_date", has_expiry ? 1 : 0},
      {"expiry_date", has_expiry ? expiry_date_input->date().toString(QStringLiteral("yyyy-MM-dd")) : QString()},
  };
}

// A field added here is taken into the snapshot, compared and sent. It also needs a label in
// _typed and a place in the check at the top of _product_data.
QList<std::pair<QString, const QLineEdit*>> ProductMaterialDialog::_figure_fields() const {
  return {{QStringLiteral("average_cost"), cost_input},
          {QStringLiteral("public_sale_price"), price_input},
          {QStringLiteral("minimum_sale_price"), minimum_price_input}};
}

// Gives one row per stock row held for the warehouse. A new item with 12 typed sends opening and
// current balance 12; an edit sends only the current balance, or an empty list when the field was
// left alone.
Records ProductMaterialDialog::_stocks_payload() {
  // Reads and checks the quantity itself, so the method does not depend on _product_data having
  // been called first.
  const TypedFigure typed = _typed(quantity_input);
  if (!typed) throw UserError(typed.refusal);
  const double quantity = *typed;
  QVariantList rows = product.value(QStringLiteral("stocks")).toList();
  if (rows.isEmpty())
    rows = product_service->new_product_template(warehouse_id).value(QStringLiteral("stocks")).toList();
  Records payload;
  for (const QVariant& value : rows) {
    const QVariantMap row = value.toMap();
    if (!is_set_id(product_id)) {
      payload << Record{{"warehouse_id", row.value(QStringLiteral("warehouse_id"))},
                        {"opening_balance", quantity},
                        {"current_balance", quantity}};
      continue;
    }
    // A typed quantity is the warehouse's new balance; the service books the
    // difference as a count and leaves the opening balance alone. An
    // untouched field sends nothing.
    if (quantity_input->text() == loaded_quantity_) continue;
    payload << Record{{"warehouse_id", row.value(QStringLiteral("warehouse_id"))}, {"current_balance", quantity}};
  }
  return payload;
}

std::optional<Records> ProductMaterialDialog::_unit_prices_payload(const Record& data) const {
  // A new item gets its main-unit row from the service. An edited item
  // keeps its stored rows; only a new sale price reaches its main-unit row,
  // so that the unit price does not go on selling at the old price.
  if (!is_set_id(product_id) || !data.contains(QStringLiteral("public_sale_price"))) return std::nullopt;
  // A main unit changed in the same edit takes precedence over the stored one, so the new price
  // lands on the unit the item will have after the save.
  const QVariant main_unit = data.contains(QStringLiteral("main_unit_id")) ? data.value(QStringLiteral("main_unit_id"))
                                                                          : product.value(QStringLiteral("main_unit_id"));
  if (main_unit.isNull()) return std::nullopt;
  Records rows;
  bool updated = false;
  for (const QVariant& value : product.value(QStringLiteral("unit_prices")).toList()) {
    Record row = value.toMap();
    // Only the first row of the main unit with packing 1 takes the new price. With rows of piece x
    // 1 at 10 and piece x 12 at 110, a new price of 11 changes the first and leaves the pack at
    // 110.
    if (!updated && stored_whole(row.value(QStringLiteral("unit_id"))) == stored_whole(main_unit) &&
        to_double(row.value(QStringLiteral("packing_quantity"))) == 1.0) {
      row[QStringLiteral("sale_price")] = data.value(QStringLiteral("public_sale_price"));
      updated = true;
    }
    rows << row;
  }
  // No row matched, for example because the main unit was just changed. A row for it is put in
  // front, with the barcode that _product_data has already filled in, and the rows of the former
  // unit stay.
  if (!updated) {
    rows.prepend(Record{{"unit_id", main_unit},
                        {"packing_quantity", 1},
                        {"sale_price", data.value(QStringLiteral("public_sale_price"))},
                        {"barcode", data.value(QStringLiteral("barcode"))}});
  }
  // The untouched rows are returned together with the changed one, so the list is complete and not
  // a difference like the rest of an edit.
  return rows;
}

// Collects the form, saves it and reports the result. An edit goes straight to the service; a new
// item goes through product_save_, which supplies the keyed record that the callback passes on.
void ProductMaterialDialog::_save() {
  // Brings the barcode up to date with the code before the form is read. A barcode of the item's
  // own is left alone.
  _sync_code_to_barcode(false);
  qint64 saved_id = 0;
  try {
    Record data = _product_data();
    const Records stocks = _stocks_payload();
    if (is_set_id(product_id)) {
      saved_id = product_service->save_product(acting_user_id, data, stocks, std::nullopt, _unit_prices_payload(data));
    } else {
      // The form stays as it is, key and all, while its save is unconfirmed.
      saved_id = to_int(product_save_
                     .save(data, stocks,
                           [&](const Record& keyed, const Records& lines) {
                             Record sent = keyed;
                             // The callback has to hand back a record, so the new id is wrapped
                             // under "id" and unwrapped again from what save returns.
                             // _unit_prices_payload gives nullopt here, because product_id is not
                             // set for a new item.
                             return Record{{QStringLiteral("id"),
                                            product_service->save_product(acting_user_id, sent, lines, std::nullopt,
                                                                          _unit_prices_payload(sent))}};
                           })
                     .value(QStringLiteral("id")));
    }
  } catch (const std::exception& error) {
    // Handles refused input and failed saves alike. Neither product_id nor the form has been
    // changed at this point, so the user can correct a field and press OK again.
    product_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                               translator.refusal(error_message(error)));
    return;
  }
  if (is_set_id(product_id)) {
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("product.saved_material")));
  } else {
    // Told by the code it is stored under, which a kept save may have given it.
    prompter().information(
        this, tr_text(QStringLiteral("message.saved")),
        tr_text(QStringLiteral("product.saved_material_code"),
                {{QStringLiteral("code"), product_service->load_product(saved_id).value(QStringLiteral("code"))}}));
  }
  // The tick matters for new items only; an edit closes the dialog either way.
  if (clear_after_save->isChecked() && !is_set_id(product_id)) {
    // Comes only after a confirmed save. Starting a new key earlier would cut the tie between the
    // form and a save whose answer is still open.
    product_save_.start_new();
    product = product_service->new_product_template(warehouse_id);
    product_id.reset();
    // The fresh template has to be narrowed before it is shown, as in the constructor.
    // _load_product then takes a new snapshot and resets the code tracking.
    _narrow_stocks();
    _load_product();
    code_input->setFocus();
    return;
  }
  // Set before accept, so the caller can read the saved id once the dialog has closed. After items
  // added with the form kept open, product_id stays null.
  product_id = saved_id;
  accept();
}

// Cancel, Esc and the window's close button all end up here, while accept does not. Returning
// without calling the base class keeps the dialog open.
void ProductMaterialDialog::reject() {
  if (product_save_.may_leave(this, translator)) QDialog::reject();
}

// ---------------------------------------------------------------- code and barcode

void ProductMaterialDialog::_generate_code() {
  // The upper bound is exclusive, so the number runs from 1000000000 to 9999999999: ten digits
  // with no leading zero.
  const qint64 number = QRandomGenerator::global()->bounded(Q_INT64_C(1000000000), Q_INT64_C(10000000000));
  const QString text = QString::number(number);
  code_input->setText(text);
  barcode_input->setText(text);
  // setText does not emit textEdited, so the edit handlers have not seen the new code and the
  // tracking must be set here. Code and barcode are equal now, so the barcode follows again.
  _last_code_value = text;
  _barcode_follows_code = true;
}

void ProductMaterialDialog::_code_edited(const QString& text) {
  if (_loading_product) return;
  const QString value = text.trimmed();
  const QString barcode = barcode_input->text().trimmed();
  // The field already holds the new text, so the barcode is compared with the code as it was
  // before this keystroke. Typing 3 after "12" turns a barcode "12" into "123", while a barcode
  // "6291" stays.
  if (_barcode_follows_code || barcode.isEmpty() || barcode == _last_code_value) {
    _barcode_follows_code = true;
    barcode_input->setText(value);
  }
  // Moves on even when the barcode was left alone, so that the next keystroke is compared with the
  // code just before it.
  _last_code_value = value;
}

void ProductMaterialDialog::_barcode_edited(const QString& text) {
  if (_loading_product) return;
  const QString value = text.trimmed();
  const QString code = code_input->text().trimmed();
  if (!value.isEmpty() && (code.isEmpty() || code == _last_code_value)) {
    code_input->setText(value);
    _last_code_value = value;
  }
  // Clearing the barcode leaves the code as it is and makes the barcode follow again, so the next
  // change of the code fills it.
  _barcode_follows_code = value.isEmpty() || value == code_input->text().trimmed();
}

void ProductMaterialDialog::_sync_code_to_barcode(bool force_if_empty) {
  const QString code = code_input->text().trimmed();
  // An empty code must not wipe a barcode that is already there.
  if (code.isEmpty()) return;
  const QString barcode = barcode_input->text().trimmed();
  // With force_if_empty set, only an empty barcode is filled. With false, a barcode that still
  // follows the code is refreshed as well; both callers here use false.
  if (force_if_empty && !barcode.isEmpty()) return;
  if (_barcode_follows_code || barcode.isEmpty() || barcode == _last_code_value) {
    barcode_input->setText(code);
    _barcode_follows_code = true;
    _last_code_value = code;
  }
}

// Enter settles the barcode and moves on to the name instead of saving, which works because no
// button of the form is a default button.
void ProductMaterialDialog::_code_entered() {
  _sync_code_to_barcode(false);
  name_input->setFocus();
}

// ---------------------------------------------------------------- figures and texts

void ProductMaterialDialog::_step_quantity(int step) {
  // A step starts from the figure typed; a text the save would refuse is
  // told and left as typed rather than replaced by a guess.
  const TypedFigure typed = _typed(quantity_input);
  if (!typed) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), typed.refusal);
    return;
  }
  // Keeps the fraction that was typed: "2.5" plus one step gives 3.500. The result stops at zero,
  // so 0.5 minus one step gives 0.000 and not -0.500. The new text differs from the loaded one, so
  // a save will treat it as a typed quantity.
  quantity_input->setText(format_three(std::max(*typed + step, 0.0)));
}

void ProductMaterialDialog::_update_profit() {
  // No profit is shown from a price or cost the save would refuse.
  const std::optional<double> price = read_figure(price_input->text(), QString(), FigureRule{money_decimals}, translator).value;
  // Uses the same number of decimals as _typed does for the cost. No field name is passed, because
  // the refusal text is dropped and only the value is used.
  const std::optional<double> cost = read_figure(cost_input->text(), QString(), FigureRule{kCostDecimals}, translator).value;
  // Price 10 and cost 7.5 show a profit of 2.5, and a cost above the price shows a negative one.
  // If either field cannot be read, the placeholder text replaces the figure, so no outdated
  // profit stays on screen.
  profit_label->setText(price && cost ? format_money(*price - *cost, money_decimals) : no_total_text());
}

QString ProductMaterialDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QString ProductMaterialDialog::_display_name(const Record& row) const { return display_name(translator, row); }

}  // namespace tarnu
