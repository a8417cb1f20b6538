// The product side of the sale window: the picker (table, drop-down, touch
// cards by category), the barcode entry with its scanner guards and
// weighing-scale labels, adding a product to the cart, and editing,
// removing and clearing cart lines.

#include <QApplication>
#include <QScopeGuard>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QHeaderView>
#include <QScroller>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QScrollerProperties>
#include <QVBoxLayout>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/pricing.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/widgets/one_line_notice.h"
#include "accounting_pos/ui/widgets/scan_pace.h"

namespace tarnu {

namespace {

// Fills the three product views from one search result and turns picks, touch cards, scans and
// scale labels into cart lines. A barcode Enter puts its code into scan_queue_, and _add_scan
// takes a queued scan together with its search result. The ways of adding meet in
// _add_product_to_invoice, which checks repeats, quantity and stock before it raises an existing
// line or appends a new one. Edited cells go through _invoice_item_changed and _recalculate_row to
// the totals. These paths share live_search_timer_, stopped before a direct reload, the
// _enter_opens_quick_payment flag, and the moments of the last Enter and the last addition, taken
// from input_moment.
constexpr double kRepeatedEnterSeconds = 0.35;
// Clicks on the sell button are ignored for this long after an Enter with a code: after an Enter
// at 10.0 a click at 10.9 does nothing, one at 11.2 adds the selected product.
constexpr double kSellButtonLockSeconds = 1.2;
// Within this time the same product is not added a second time.
constexpr double kRepeatedProductSeconds = 0.85;

// Takes every item out of a layout; widgets go to deferred deletion, because
// a rebuild may run inside the click handler of one of them.
void empty_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Deferred deletion waits for the event loop, so the old widget is hidden at once or it
      // would show among the new ones.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt passes ownership of the item to the caller. The item only wraps the widget, so
    // deleting it leaves the widget to its deferred deletion.
    delete item;
  }
}

// Whole balances lose their decimals, others keep two: 12.0 gives "12" and 2.5 gives "2.50".
QString stock_text(double stock) {
  if (stock == static_cast<double>(static_cast<qint64>(stock))) return QString::number(static_cast<qint64>(stock));
  return format_fixed(stock, 2);
}

// A touch card whose caption wraps inside the card, so a long name shows
// whole (a push button's own caption is one line per line break, cut at
// both edges when wider than the card). The card grows taller instead.
class ProductCard : public QPushButton {
 public:
  // The ignored horizontal hint lets the grid column set the width; the height-for-width flag
  // makes the layout ask heightForWidth for the matching height.
  explicit ProductCard(const QString& caption) : QPushButton(caption) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures the wrapped caption: a card 120 wide leaves 100 for the text after the padding on
  // both sides. The floor of 10 keeps the rectangle valid on very narrow cards, and the result is
  // never lower than a plain button.
  int heightForWidth(int width) const override {
    const int text = QFontMetrics(font())
                         .boundingRect(QRect(0, 0, std::max(width - kPadding * 2, 10), 10000),
                                       Qt::AlignCenter | Qt::TextWordWrap, text_())
                         .height();
    return std::max(text + kPadding * 2, QPushButton::sizeHint().height());
  }
  QSize sizeHint() const override {
    const QSize base = QPushButton::sizeHint();
    return {base.width(), std::max(base.height(), heightForWidth(width() > 0 ? width() : base.width()))};
  }

 protected:
  // The grid asks a button for its height once; a card that wraps into more
  // lines at its final width says so by its minimum.
  void resizeEvent(QResizeEvent* event) override {
    QPushButton::resizeEvent(event);
    const int needed = heightForWidth(width());
    // A new minimum makes the grid lay out again, so it is set only when the needed height has
    // changed.
    if (minimumHeight() != needed) setMinimumHeight(needed);
  }
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the button's frame and state without a caption; otherwise its unwrapped text
    // would show beneath the wrapped one.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignCenter | Qt::TextWordWrap,
                     text_());
  }

 private:
  static constexpr int kPadding = 10;
  QString text_() const { return text(); }
};

}  // namespace

// ---------------------------------------------------------------- picker

QFrame* PosDialog::_products_area() {
  // Builds the panel with its three pages and returns it without a parent, so the caller has to
  // place it in a layout that takes it over.
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("posProductsPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(5);

  auto* views = new QHBoxLayout();
  // Each button carries the index of its page in products_stack. The buttons run table, drop-down,
  // cards while the pages run cards, drop-down, table; _set_products_view relies on both orders.
  const QList<QPair<QString, int>> buttons = {{QStringLiteral("pos.vertical_list"), 2},
                                              {QStringLiteral("pos.dropdown_list"), 1},
                                              {QStringLiteral("pos.touch_buttons"), 0}};
  for (const auto& [key, page] : buttons) {
    auto* button = new QPushButton(tr_text(key));
    button->setObjectName(QStringLiteral("posTabButton"));
    button->setCheckable(true);
    button->setAutoDefault(false);
    // A plain copy for the lambda, because a structured binding cannot be captured before C++20.
    const int target = page;
    connect(button, &QPushButton::clicked, this,
            [this, target] { guarded("product view", [this, target] { _set_products_view(target); }); });
    views->addWidget(button);
    product_view_buttons << button;
  }
  layout->addLayout(views);

  products_stack = new QStackedWidget();

  // Page 0: category strip over the touch cards.
  auto* grid_view = new QWidget();
  auto* grid_layout = new QVBoxLayout(grid_view);
  grid_layout->setContentsMargins(0, 0, 0, 0);
  grid_layout->setSpacing(5);
  category_scroll = new QScrollArea();
  category_scroll->setFixedHeight(60);
  category_scroll->setWidgetResizable(true);
  category_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  category_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  category_scroll->setFrameShape(QFrame::NoFrame);
  category_scroll->setObjectName(QStringLiteral("posCategoryScroll"));
  category_content = new QWidget();
  category_layout = new QHBoxLayout(category_content);
  category_layout->setContentsMargins(5, 5, 5, 5);
  category_layout->setSpacing(8);
  category_layout->setAlignment(Qt::AlignLeft);
  category_scroll->setWidget(category_content);
  // Both scroll bars are off, so dragging with the left button or a finger is how categories
  // beyond the edge are reached.
  QScroller::grabGesture(category_scroll->viewport(), QScroller::LeftMouseButtonGesture);
  QScroller* scroller = QScroller::scroller(category_scroll->viewport());
  QScrollerProperties properties = scroller->scrollerProperties();
  properties.setScrollMetric(QScrollerProperties::DragVelocitySmoothingFactor, 0.6);
  properties.setScrollMetric(QScrollerProperties::MinimumVelocity, 0.0);
  properties.setScrollMetric(QScrollerProperties::MaximumVelocity, 0.5);
  properties.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.05);
  scroller->setScrollerProperties(properties);
  grid_layout->addWidget(category_scroll);

  auto* grid_scroll = new QScrollArea();
  grid_scroll->setWidgetResizable(true);
  grid_scroll->setFrameShape(QFrame::NoFrame);
  // Four cards share the panel's width; they never push it sideways.
  grid_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* grid_holder = new QWidget();
  products_grid = new QGridLayout(grid_holder);
  products_grid->setSpacing(5);
  products_grid->setAlignment(Qt::AlignTop | Qt::AlignLeading);
  grid_scroll->setWidget(grid_holder);
  grid_layout->addWidget(grid_scroll);
  products_stack->addWidget(grid_view);

  // Page 1: drop-down with its add button.
  auto* dropdown_holder = new QWidget();
  auto* dropdown_layout = new QVBoxLayout(dropdown_holder);
  dropdown_layout->setContentsMargins(8, 8, 8, 8);
  dropdown_layout->setSpacing(8);
  products_combo = new QComboBox();
  products_combo->setObjectName(QStringLiteral("posCompactInput"));
  products_combo->setMinimumHeight(36);
  auto* dropdown_add_button = new QPushButton(tr_text(QStringLiteral("pos.add_selected")));
  dropdown_add_button->setObjectName(QStringLiteral("posSellButton"));
  dropdown_add_button->setAutoDefault(false);
  connect(dropdown_add_button, &QPushButton::clicked, this,
          [this] { guarded("add from drop-down", [this] { _add_combo_product(); }); });
  dropdown_layout->addWidget(products_combo);
  dropdown_layout->addWidget(dropdown_add_button);
  dropdown_layout->addStretch();
  products_stack->addWidget(dropdown_holder);

  // Page 2: the table.
  products_table = new QTableWidget(0, 4);
  products_table->setObjectName(QStringLiteral("posProductsTable"));
  products_table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("pos.col_barcode")),
                                             tr_text(QStringLiteral("pos.col_item")),
                                             tr_text(QStringLiteral("pos.col_price"))});
  // Hidden but needed: _add_selected_product reads the product id from this column.
  products_table->setColumnHidden(0, true);
  products_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  products_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(products_table, &QTableWidget::itemDoubleClicked, this,
          [this] { guarded("add from table", [this] { _add_selected_product(); }); });
  products_stack->addWidget(products_table);

  layout->addWidget(products_stack, 3);
  // Called last because it uses the stack and the view buttons, which have to exist by now.
  _set_products_view(0);
  return panel;
}

// The search runs to its end before anything is redrawn, so if it throws, the previous products
// stay on screen.
void PosDialog::_load_products(const QString& term) { _show_products(_picker_rows(term)); }

Records PosDialog::_picker_rows(const QString& term) {
  Records products = product_service->search_products(term, selected_category_id, search_warehouse());
  const int shown_cards = _shown_cards(products);
  if (!search_warehouse() && shown_cards > 0) {
    // Searched without the in-stock rule, so the sums cover every
    // warehouse; the cards show this warehouse's balance, read at once.
    QList<qint64> ids;
    // Only the cards print a stock, so balances are read for the rows that become cards and not
    // for the whole result.
    for (int i = 0; i < shown_cards; ++i) ids << to_int(products[i].value(QStringLiteral("id")));
    const QHash<qint64, double> balances = product_service->repository->get_stock_balances(ids, _user_warehouse_id);
    // A product without a balance in this warehouse shows 0.
    for (int i = 0; i < shown_cards; ++i)
      products[i][QStringLiteral("warehouse_stock")] = balances.value(ids.at(i), 0.0);
  }
  return products;
}

// Both the balance reading and the card building use this count, so they cover the same rows. A
// missing, zero or negative setting means 12; with 20 set and 8 products found the answer is 8.
int PosDialog::_shown_cards(const Records& products) const {
  qint64 cards = to_int(pos_settings.value(QStringLiteral("pos_touch_buttons_count")));
  if (cards <= 0) cards = 12;
  return static_cast<int>(std::min<qint64>(cards, products.size()));
}

void PosDialog::_show_products(Records products) {
  const int shown_cards = _shown_cards(products);
  // Kept for _product_for_barcode_text, which looks here before it asks the service.
  current_products = products;

  products_table->setRowCount(products.size());
  for (int row = 0; row < products.size(); ++row) {
    const Record& product = products.at(row);
    const QStringList values = {product.value(QStringLiteral("id")).toString(),
                                product.value(QStringLiteral("code")).toString(),
                                _shown_product_name(product),
                                _fmt(product.value(QStringLiteral("public_sale_price")))};
    for (int column = 0; column < values.size(); ++column) {
      auto* item = new QTableWidgetItem(values.at(column));
      item->setTextAlignment(Qt::AlignCenter);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      products_table->setItem(row, column, item);
    }
  }
  // Gives the sell button a product to add when the cashier has not picked a row.
  if (!products.isEmpty()) products_table->selectRow(0);

  _load_products_combo(products);

  _load_product_cards(products.mid(0, shown_cards));
}

void PosDialog::_load_products_combo(const Records& products) {
  // Read before the list is cleared. After a refresh the same product stays selected if it is
  // still in the result; otherwise the first one is.
  const QVariant remembered = products_combo->count() > 0 ? products_combo->currentData() : QVariant();
  const QSignalBlocker blocker(products_combo);
  products_combo->clear();
  for (const Record& product : products) {
    products_combo->addItem(product.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                                _shown_product_name(product) + QStringLiteral(" - ") +
                                _fmt(product.value(QStringLiteral("public_sale_price"))),
                            product.value(QStringLiteral("id")));
  }
  int index = remembered.isValid() ? products_combo->findData(remembered) : -1;
  if (index < 0) index = 0;
  if (products_combo->count() > 0) products_combo->setCurrentIndex(index);
}

void PosDialog::_load_product_cards(const Records& products) {
  empty_layout(products_grid);
  product_cards.clear();
  for (int k = 0; k < products.size(); ++k) {
    const Record& product = products.at(k);
    const double stock = to_double(product.value(QStringLiteral("warehouse_stock")));
    const QString name = _shown_product_name(product);
    auto* card = new ProductCard(name + QLatin1Char('\n') +
                                 _fmt(product.value(QStringLiteral("public_sale_price"))) + QLatin1Char('\n') +
                                 tr_text(QStringLiteral("pos.product_remaining")) + QStringLiteral(": ") +
                                 stock_text(stock));
    card->setObjectName(QStringLiteral("posProductCard"));
    card->setAutoDefault(false);
    card->setToolTip(name);
    // The card keeps only the id and loads the product on the click, so the sale uses the stored
    // price and stock and not those of the last search.
    const qint64 id = to_int(product.value(QStringLiteral("id")));
    connect(card, &QPushButton::clicked, this, [this, id] {
      guarded("touch card", [this, id] { _add_product_to_invoice(product_service->load_product(id)); });
    });
    // Four cards to a row: card 5, counted from 0, lands in row 1, column 1.
    products_grid->addWidget(card, k / 4, k % 4);
    product_cards << card;
  }
  // Columns without a card keep their share, so two cards are still a quarter of the width each.
  for (int column = 0; column < 4; ++column) products_grid->setColumnStretch(column, 1);
}

void PosDialog::_set_products_view(int index) {
  products_stack->setCurrentIndex(index);
  // Turns the page into the position of its button: page 2 is button 0, page 1 button 1, page 0
  // button 2.
  const int checked = index == 2 ? 0 : (index == 1 ? 1 : 2);
  // Each button is set, not just the new one: the buttons form no exclusive group, and a click on
  // the active one has just unticked it.
  for (int i = 0; i < product_view_buttons.size(); ++i) product_view_buttons.at(i)->setChecked(i == checked);
  if (index == 1 && products_combo->count() > 0) {
    products_combo->setFocus();
  } else if (index == 2) {
    products_table->setFocus();
  }
}

void PosDialog::_load_categories() {
  // The strip is rebuilt as a whole, often from the click of one of its own buttons, which is why
  // empty_layout defers the deletion.
  empty_layout(category_layout);
  category_buttons.clear();
  const auto add_button = [this](const QString& text, std::optional<qint64> category_id) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("posCategoryButton"));
    button->setCheckable(true);
    button->setAutoDefault(false);
    // No category is an empty optional, and two empty optionals compare equal, so the "all" button
    // is ticked when nothing filters.
    button->setChecked(selected_category_id == category_id);
    connect(button, &QPushButton::clicked, this, [this, category_id] {
      guarded("category", [this, category_id] { _filter_by_category(category_id); });
    });
    category_layout->addWidget(button);
    category_buttons << button;
  };
  add_button(tr_text(QStringLiteral("pos.category_all")), std::nullopt);
  for (const Record& category : product_service->list_categories()) {
    add_button(translator.category_name(category.value(QStringLiteral("name")).toString(),
                                        category.value(QStringLiteral("name_en")).toString()),
               to_int(category.value(QStringLiteral("id"))));
  }
}

// The category is stored first because both the strip and the product search read it. Text in the
// barcode field stays in force as the search term.
void PosDialog::_filter_by_category(std::optional<qint64> category_id) {
  selected_category_id = category_id;
  _load_categories();
  live_search_timer_->stop();
  _load_products(barcode_input->text());
  category_scroll->update();
}

// ---------------------------------------------------------------- barcode entry

void PosDialog::_barcode_text_changed(const QString&) {
  // Searched once the typing pauses for longer than a scanner's gap: a
  // scanner's code is never searched part by part (it is asked about on its
  // Enter), nor is a request made inside its burst, where the next keys
  // would wait behind it.
  live_search_timer_->start();
}

// While the scan queue is at work the search is put off by another timer run, and then uses
// whatever text the field holds at that time.
void PosDialog::_live_search() {
  if (scan_queue_->busy()) {
    live_search_timer_->start();
    return;
  }
  _load_products(barcode_input->text());
}

// _enter_opens_quick_payment is set when a product goes into the cart. Editing the field withdraws
// it, so the next Enter is read as a code and not as a wish to pay.
void PosDialog::_barcode_text_edited() { _enter_opens_quick_payment = false; }

// An Enter means one of four things: with an empty field, add what is queued and offer payment;
// the same text at once, nothing; text left unedited since the last addition, with no scan
// pending, payment; otherwise a code for the queue.
void PosDialog::_handle_barcode_enter() {
  live_search_timer_->stop();
  // The code is the field's whole text, however its keys came: a stall
  // inside a scan never makes its tail the code.
  const QString text = barcode_input->text().trimmed();
  if (text.isEmpty()) {
    _add_queued_barcodes();  // the pad is for a cart with every code scanned before
    _show_quick_payment_if_ready();
    return;
  }
  const double moment = input_moment();
  // After an Enter at 10.00 the same text at 10.20 is dropped and at 10.40 accepted. A dropped
  // Enter does not move the stored moment, so the time counts from the last accepted one.
  if (text == _last_barcode_enter_text && moment - _last_barcode_enter_at < kRepeatedEnterSeconds) return;
  _last_barcode_enter_text = text;
  _last_barcode_enter_at = moment;
  _ignore_sell_button_until = moment + kSellButtonLockSeconds;
  if (invoice_table->rowCount() > 0 && _enter_opens_quick_payment && !scan_queue_->pending()) {
    _show_quick_payment();
    _enter_opens_quick_payment = false;
    return;
  }
  _queue_barcode(text);
}

void PosDialog::_queue_barcode(const QString& code) { scan_queue_->entered(code, input_moment()); }

void PosDialog::_add_queued_barcodes() { _add_scans(true); }

void PosDialog::_add_scans(bool wait) { scan_queue_->add(wait); }

void PosDialog::_add_scan(const ScanQueue::Scan& scan, const Records& found) {
  // Keeps the moment of the scan itself, which can lie well before the moment its product is
  // added.
  queued_scan_moment_ = scan.made_at;
  {
    const QSignalBlocker blocker(barcode_input);
    // The code is shown as if just typed, since the refusals below select it in the field. The
    // blocker keeps this from starting a live search.
    barcode_input->setText(scan.code);
  }
  if (const std::optional<Record> named = row_of_code(found, scan.code)) _add_product_to_invoice(*named);
  else _add_barcode_product(scan.code);  // a scale label, or why it cannot be sold
}

void PosDialog::_lose_queued_scans(const QList<ScanQueue::Scan>& lost) {
  // Text already in the field belongs to the cashier or a newer scan and is not overwritten.
  if (!lost.isEmpty() && barcode_input->text().isEmpty()) {
    // The first stays in the field for Enter once the main device answers.
    const QSignalBlocker blocker(barcode_input);
    barcode_input->setText(lost.first().code);
    barcode_input->selectAll();
  }
}

void PosDialog::_sell_button_clicked() {
  if (input_moment() < _ignore_sell_button_until) return;
  _add_selected_product();
}

// Looks for an exact code first in the rows on screen, which saves a search, then through the
// service, and loads the match afresh by id. An empty result means not found or not readable; an
// unreachable server is passed on as an error, so a product is not called unknown for want of an
// answer.
std::optional<Record> PosDialog::_product_for_barcode_text(const QString& barcode_text) {
  const auto load = [this](const Record& row) -> std::optional<Record> {
    try {
      return product_service->load_product(to_int(row.value(QStringLiteral("id"))));
    } catch (const ServerUnavailableError&) {
      throw;  // not known, which is not "not found"
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  if (const std::optional<Record> row = row_of_code(current_products, barcode_text)) return load(*row);
  // The live list holds at most 50 rows that merely contain the text; the
  // search puts every exact code or barcode first, so ask it directly.
  if (const std::optional<Record> row =
          row_of_code(product_service->search_products(barcode_text, selected_category_id, search_warehouse()),
                      barcode_text))
    return load(*row);
  return std::nullopt;
}

void PosDialog::_add_barcode_product(const QString& barcode_text) {
  const QString text = barcode_text.trimmed();
  // An exact code goes before the scale label, so a 13-character code that is a product's own
  // barcode is not split into item and weight.
  if (std::optional<Record> product = _product_for_barcode_text(text)) {
    _add_product_to_invoice(*product);
    return;
  }
  if (std::optional<std::pair<Record, double>> label = _scale_label_product(text)) {
    _add_product_to_invoice(label->first, label->second);
    return;
  }
  _barcode_not_found(text);
}

void PosDialog::_barcode_not_found(const QString& code) {
  // Said in the window, not in a box: with a scanner, the next code and its
  // Enter would go to the box and be lost. The code stays selected, so the
  // next scan replaces it instead of being appended to it. The notice stays
  // until the cashier acts: the next scan's line does not unsay it.
  _pin_notice(_unsellable_code_text(code), QStringLiteral("Code not sold at the till: ") + code);
  _play_add_item_sound();
  // A pending live search would only ask about the code that has just been answered.
  live_search_timer_->stop();
  barcode_input->setFocus();
  barcode_input->selectAll();
}

// Searches every product, including those the picker leaves out, to say why a code cannot be sold.
// Blocked is tested first; a row that exists and is not blocked is reported as out of stock with
// its balance, and a code without a row as unknown.
QString PosDialog::_unsellable_code_text(const QString& code) {
  Records rows;
  try {
    rows = product_service->search_every_product(code, _user_warehouse_id);
  } catch (const ServerUnavailableError&) {
    throw;
  } catch (const std::exception&) {
    // Without the catalogue the code is answered as unknown.
  }
  if (const std::optional<Record> row = row_of_code(rows, code)) {
    const QString name = _shown_product_name(*row);
    if (is_truthy(row->value(QStringLiteral("is_blocked"))))
      return tr_text(QStringLiteral("pos.item_blocked"), {{QStringLiteral("product"), name}});
    const QString balance = format_fixed(to_double(row->value(QStringLiteral("warehouse_stock"))), 3);
    return tr_text(QStringLiteral("pos.item_out_of_stock"), {{QStringLiteral("product"), name},
                                                             {QStringLiteral("warehouse"), _user_warehouse_name},
                                                             {QStringLiteral("available"), balance}});
  }
  return tr_text(QStringLiteral("pos.code_not_found"), {{QStringLiteral("code"), code}});
}

void PosDialog::_pin_notice(const QString& told, const QString& logged) {
  // Must come before the flag is set, because _show_notice resets it.
  _show_notice(told);
  unknown_code_told_ = true;
  logger().warning(logged + QStringLiteral(" (") + told + QStringLiteral(")"));
}

// A plain notice takes the place of a pinned one, so the pin is dropped with it.
void PosDialog::_show_notice(const QString& text) {
  unknown_code_told_ = false;
  notice_label->setText(text);
  notice_label->show();
}

void PosDialog::_show_einvoice_notice(const QString& text) {
  einvoice_notice_label->set_notice(text);
  einvoice_notice_label->show();
}

// Removes a pinned notice only; other notices stay until _clear_notice or the next text.
void PosDialog::_cashier_acted() {
  if (!unknown_code_told_) return;
  unknown_code_told_ = false;
  notice_label->clear();
  notice_label->hide();
}

void PosDialog::_clear_notice() {
  // isHidden asks whether the label itself was hidden, so the answer also holds while the whole
  // window is not on screen.
  if (!einvoice_notice_label->isHidden()) {
    einvoice_notice_label->set_notice(QString());
    einvoice_notice_label->hide();
  }
  if (notice_label->isHidden()) return;
  notice_label->clear();
  notice_label->hide();
}

// Splits a 13-character label into prefix, item code, weight and one last character that is not
// used. With prefix 21 and 5 weight digits, 13 - 2 - 5 - 1 leaves 5 for the item: 2100123015004 is
// item 00123 with weight 01500, so quantity 1.5. An empty result means the text is not a usable
// label, and the caller then reports the code as not found.
std::optional<std::pair<Record, double>> PosDialog::_scale_label_product(const QString& text) {
  if (!is_truthy(pos_settings.value(QStringLiteral("pos_barcode_scale_enabled"), false))) return std::nullopt;
  if (text.size() != 13) return std::nullopt;
  const QString prefix = pos_settings.value(QStringLiteral("pos_barcode_scale_prefix"), QStringLiteral("21"))
                             .toString()
                             .trimmed();
  if (!text.startsWith(prefix)) return std::nullopt;
  const int prefix_length = static_cast<int>(prefix.size());
  const int weight_digits = static_cast<int>(
      to_int(pos_settings.value(QStringLiteral("pos_barcode_scale_weight_digits"), 5), 5));
  const int code_length = 13 - prefix_length - weight_digits - 1;
  // Settings can leave no room for an item code: prefix 21 with 10 weight digits gives 0, and the
  // text is not treated as a label.
  if (code_length <= 0) return std::nullopt;
  const QString item_code = text.mid(prefix_length, code_length);
  const QString weight_part = text.mid(prefix_length + code_length, weight_digits);

  std::optional<Record> product;
  // The search also returns partial matches, so row_of_code has to pick the row that carries this
  // very item code.
  if (const std::optional<Record> row = row_of_code(
          product_service->search_products(item_code, selected_category_id, search_warehouse()), item_code)) {
    try {
      product = product_service->load_product(to_int(row->value(QStringLiteral("id"))));
    } catch (const ServerUnavailableError&) {
      throw;
    } catch (const std::exception&) {
      product.reset();
    }
  }
  if (!product) return std::nullopt;
  // The weight the scale printed into its barcode.
  const auto written_weight = written_number(weight_part);
  if (!written_weight) return std::nullopt;
  const double weight = *written_weight;
  double quantity = weight / 1000.0;
  // A label with weight 00000 is sold as quantity 1.
  if (quantity <= 0) quantity = 1.0;
  return std::make_pair(*product, quantity);
}

// ---------------------------------------------------------------- adding

void PosDialog::_show_quick_payment_if_ready() {
  // Text in the focused barcode field is a code still waiting for its own Enter, so payment is not
  // offered over it.
  if (barcode_input->hasFocus() && !barcode_input->text().trimmed().isEmpty()) return;
  if (invoice_table->rowCount() > 0) {
    _show_quick_payment();
    _enter_opens_quick_payment = false;
  }
}

void PosDialog::_show_quick_payment() {
  if (invoice_table->rowCount() == 0) return;
  // No pad for a net worked out without the discount the cashier typed.
  if (const std::optional<QString> refusal = _figure_field_refusal(discount_input)) {
    _show_notice(*refusal);
    return;
  }
  if (!quick_payment_dialog) quick_payment_dialog = new QuickPaymentDialog(this);
  // The pad is made once and used again. The QPointer turns null if it is destroyed during the
  // delay, and passing this to the timer drops the call if the sale window goes first.
  QPointer<QuickPaymentDialog> pad = quick_payment_dialog;
  QTimer::singleShot(70, this, [this, pad] {
    // Not for a sale finished (or being finished) in that moment: the pad
    // would show its total over the next cart.
    if (!pad || finishing_ || invoice_table->rowCount() == 0) return;
    guarded("quick payment", [pad] { pad->show_with_animation(); });
  });
}

// The drop-down page has its own selection. The card page and the table page both use the current
// row of the table, which is filled whichever page is on top.
void PosDialog::_add_selected_product() {
  if (products_stack->currentIndex() == 1) {
    _add_combo_product();
    return;
  }
  if (products_table->rowCount() == 0) return;
  int row = products_table->currentRow();
  // No current row means the first one.
  if (row < 0) row = 0;
  QTableWidgetItem* item = products_table->item(row, 0);
  if (!item) return;
  _add_product_to_invoice(product_service->load_product(cell_id(item)));
}

void PosDialog::_add_combo_product() {
  const QVariant data = products_combo->currentData();
  const qint64 id = to_int(data);
  // An empty drop-down gives invalid data, so nothing is loaded.
  if (!data.isValid() || id == 0) return;
  _add_product_to_invoice(product_service->load_product(id));
}

// Adds up the balances of the user's warehouse only: 3 and 2 there and 7 elsewhere give 5. A
// product without stock rows has 0 available, which refuses it when negative stock is not allowed.
double PosDialog::warehouse_stock_of(const Record& product) const {
  double available = 0.0;
  for (const QVariant& entry : product.value(QStringLiteral("stocks")).toList()) {
    const QVariantMap stock = entry.toMap();
    if (to_int(stock.value(QStringLiteral("warehouse_id"))) == _user_warehouse_id)
      available += to_double(stock.value(QStringLiteral("current_balance")));
  }
  return available;
}

// Sums over all lines because one product can stand on several, for instance in a recalled cart.
// An unreadable quantity counts as 0, and skip_row leaves one line out.
double PosDialog::cart_quantity_of(qint64 product_id, int skip_row) const {
  double quantity = 0.0;
  for (int row = 0; row < invoice_table->rowCount(); ++row) {
    if (row == skip_row) continue;
    QTableWidgetItem* id_item = invoice_table->item(row, 0);
    if (!id_item || cell_id(id_item) != product_id) continue;
    quantity += _cell_figure(row, 4).value.value_or(0.0);
  }
  return quantity;
}

// Runs its checks in order: stock rows loaded, not a repeat, quantity readable, stock sufficient.
// A failed check returns before the cart or the last-added marks change. A scale quantity replaces
// the quantity field, so neither the typed figure nor the minimum of 1 applies to it.
void PosDialog::_add_product_to_invoice(Record product, std::optional<double> scale_quantity) {
  const qint64 product_id = to_int(product.value(QStringLiteral("id")));
  if (!product.contains(QStringLiteral("stocks"))) {
    try {
      product = product_service->load_product(product_id);
    } catch (const ServerUnavailableError&) {
      throw;  // its stock is not known: nothing is added
    } catch (const std::exception&) {
      // Used as given; without stock rows it counts as out of stock.
    }
  }

  const double moment = input_moment();
  // A product added at 10.0 is dropped at 10.5 and accepted again at 10.9. The dropped reading
  // does not move _last_added_at, so a run of quick readings cannot extend the pause.
  if (_last_added_product_id == product_id && moment - _last_added_at < kRepeatedProductSeconds) {
    // Most likely one label read twice, but two equal items passed quickly
    // would be charged as one: the cashier is told, over the next scans
    // until it acts, as with a code not sold.
    _finish_product_entry();
    // Pinned after _finish_product_entry, which clears a notice that is not pinned.
    _pin_notice(
        tr_text(QStringLiteral("pos.repeat_scan_dropped"), {{QStringLiteral("product"), _shown_product_name(product)}}),
        QStringLiteral("Same product again at once, not added again: ") +
            product.value(QStringLiteral("code")).toString());
    return;
  }

  double quantity = 0.0;
  // A typed quantity below 1 is sold as 1, and the cashier is told so.
  std::optional<QString> made_one;
  if (scale_quantity) {
    quantity = *scale_quantity;
  } else {
    // Nothing is added for a quantity the cashier mistyped; the code stays
    // selected for Enter once the quantity is put right.
    const TypedFigure typed = _typed_figure(qty_input->text(), QStringLiteral("pos.quantity"), _quantity_rule());
    if (!typed) {
      _show_notice(typed.refusal);
      _play_add_item_sound();
      barcode_input->setFocus();
      barcode_input->selectAll();
      return;
    }
    // 0.5 becomes 1, while 2.5 stays 2.5.
    quantity = std::max(*typed, 1.0);
    if (*typed < 1.0)
      made_one = tr_text(QStringLiteral("pos.quantity_made_one"),
                         {{QStringLiteral("product"), _shown_product_name(product)},
                          {QStringLiteral("typed"), qty_input->text().trimmed()}});
  }
  // The message about a raised quantity comes last, because _finish_product_entry would clear it.
  const auto entry_done = [this, &made_one] {
    _reset_quantity_entry();
    _finish_product_entry();
    if (made_one) _show_notice(*made_one);
  };

  if (!negative_stock_allowed()) {
    const double available = warehouse_stock_of(product);
    const double in_cart = cart_quantity_of(product_id);
    // What the cart already holds counts too: with 5 available and 3 in the cart, adding 2 passes
    // and adding 3 is refused whole, not cut down to 2.
    if (in_cart + quantity > available) {
      prompts_->warning(this, tr_text(QStringLiteral("pos.stock_alert_title")),
                        tr_text(QStringLiteral("pos.stock_alert_msg_1"),
                                {{QStringLiteral("product"), _shown_product_name(product)},
                                 {QStringLiteral("warehouse"), _user_warehouse_name},
                                 {QStringLiteral("available"), format_fixed(available, 3)}}));
      _reset_quantity_entry();
      _finish_product_entry();
      return;
    }
  }

  // Set only after the checks, so a refused product can be tried again at once without counting as
  // a repeat.
  _last_added_product_id = product_id;
  _last_added_at = moment;

  // A product already in the cart raises its first line, which keeps its price and discount; a new
  // line is made only when none is found.
  for (int row = 0; row < invoice_table->rowCount(); ++row) {
    QTableWidgetItem* id_item = invoice_table->item(row, 0);
    if (!id_item || cell_id(id_item) != product_id) continue;
    {
      // The stock was checked above. With signals on, the new text would be checked again as an
      // edit, with another product load; _recalculate_row is called directly instead.
      const QSignalBlocker blocker(invoice_table);
      QTableWidgetItem* qty = invoice_table->item(row, 4);
      qty->setText(_fmt_qty(_cell_figure(row, 4).value.value_or(0.0) + quantity));
    }
    _recalculate_row(row);
    _play_add_item_sound();
    _enter_opens_quick_payment = true;
    entry_done();
    return;
  }

  const double price = _to_float(product.value(QStringLiteral("public_sale_price")));
  const int row = invoice_table->rowCount();
  {
    // The row is filled under a blocker so that a half-filled line is not handled as an edit.
    const QSignalBlocker blocker(invoice_table);
    invoice_table->insertRow(row);
    set_item(row, 0, QString::number(product_id), false);
    set_item(row, 1, QString::number(row + 1), false);
    set_item(row, 2, product.value(QStringLiteral("code")).toString(), false);
    _set_name_item(row, product.value(QStringLiteral("name_ar")).toString(),
                   product.value(QStringLiteral("name_en")).toString(),
                   is_truthy(product.value(QStringLiteral("is_tax_exempt"))));
    set_item(row, 4, _fmt_qty(quantity), true);
    set_item(row, 5, _fmt(price), true);
    set_item(row, 6, _fmt(0.0), true);
    // The price is read back from its shown form, so this total agrees with what _recalculate_row
    // later works out from the cell.
    _set_line_total(row, compute_sale_figures({SaleLineInput{quantity, _to_float(_fmt(price)), 0.0, false}}, 0.0, 0.0,
                                              0.0, pos_currency_decimals(pos_settings))
                             .lines[0]
                             .line_total);
    set_item(row, 8, tr_text(QStringLiteral("pos.col_delete")), false);
  }
  _renumber_rows();
  _recalculate_totals();
  _play_add_item_sound();
  _enter_opens_quick_payment = true;
  entry_done();
}

// Ends an entry, whether the product was added or refused: the field is emptied, the full list
// returns and the focus goes back for the next scan. A pinned notice stays.
void PosDialog::_finish_product_entry() {
  if (!unknown_code_told_) _clear_notice();
  live_search_timer_->stop();
  {
    // Clearing the field must not start a live search; the reload is decided below.
    const QSignalBlocker blocker(barcode_input);
    barcode_input->clear();
  }
  // Codes scanned in a row: the list is read again once they pause, not
  // between two codes, where the next would wait behind it.
  if (scan_queue_->adding()) live_search_timer_->start();
  else _load_products(QString());
  barcode_input->setFocus();
}

// Back to 1, so a typed quantity applies to one entry and not to the product after it.
void PosDialog::_reset_quantity_entry() {
  const QSignalBlocker blocker(qty_input);
  qty_input->setText(QStringLiteral("1"));
}

void PosDialog::_play_add_item_sound() {
  if (!is_truthy(pos_settings.value(QStringLiteral("pos_add_item_sound_enabled"), true))) return;
  // A beeper that has been set takes the place of the system beep.
  if (beeper) {
    beeper();
  } else {
    QApplication::beep();
  }
}

// ---------------------------------------------------------------- cart lines

void PosDialog::_invoice_item_changed(QTableWidgetItem* item) {
  if (!item) return;
  const int row = item->row();
  const int column = item->column();
  // Only an edited quantity can exceed the stock, and only where negative stock is not allowed;
  // other edits go straight to the recalculation.
  if (column == 4 && !negative_stock_allowed()) {
    if (QTableWidgetItem* id_item = invoice_table->item(row, 0)) {
      const qint64 product_id = cell_id(id_item);
      Record product;
      QString load_error;
      try {
        product = product_service->load_product(product_id);
      } catch (const ServerUnavailableError&) {
        // The balance is not known: the line keeps what was typed (the
        // save checks the stock) and the window says why.
        _recalculate_row(row);
        throw;
      } catch (const std::exception& error) {
        // A product that cannot be read has nothing available here.
        load_error = QString::fromUtf8(error.what());
      }
      const double available = warehouse_stock_of(product);
      // The table already holds the new quantity, so the sum includes the edit.
      const double in_cart = cart_quantity_of(product_id);
      if (in_cart > available) {
        QString text = tr_text(QStringLiteral("pos.stock_alert_msg_2"),
                               {{QStringLiteral("product"), _shown_product_name(product)},
                                {QStringLiteral("warehouse"), _user_warehouse_name},
                                {QStringLiteral("available"), format_fixed(available, 3)}});
        if (!load_error.isEmpty()) text += QLatin1Char('\n') + load_error;
        prompts_->warning(this, tr_text(QStringLiteral("pos.stock_alert_title")), text);
        // Cuts the line to what the others leave: with 5 available, 2 on another line and 6 typed,
        // the cart holds 8, the others 2, and the cell becomes 3. The floor of 0 covers other
        // lines that already use up the stock.
        const double others = in_cart - _cell_figure(row, 4).value.value_or(0.0);
        const double allowed = std::max(available - others, 0.0);
        // Without the blocker the corrected text would come back here as another edit. The
        // recalculation below then reads the corrected cell.
        const QSignalBlocker blocker(invoice_table);
        item->setText(_fmt_qty(allowed));
      }
    }
  }
  // Quantity, price and discount are the inputs of a line; the total is derived from them and must
  // not trigger its own calculation.
  if (column >= 4 && column <= 6) _recalculate_row(row);
}

// Works the line out from its cells: an unreadable figure counts as 0 and a negative discount as
// none. The total cell is written under a blocker, then the sums of the sale follow.
void PosDialog::_recalculate_row(int row) {
  const auto number = [this, row](int column) { return _cell_figure(row, column).value.value_or(0.0); };
  // The line as the sale will store it, in the currency's smallest unit.
  const double line_total =
      compute_sale_figures({SaleLineInput{number(4), number(5), std::max(number(6), 0.0), false}}, 0.0, 0.0, 0.0,
                           pos_currency_decimals(pos_settings))
          .lines[0]
          .line_total;
  {
    const QSignalBlocker blocker(invoice_table);
    // A row can still be without its total cell while it is being filled.
    if (invoice_table->item(row, 7)) _set_line_total(row, line_total);
  }
  _recalculate_totals();
}

void PosDialog::_invoice_cell_clicked(int row, int column) {
  // Column 8 is the delete cell; clicks elsewhere in the row leave the line alone.
  if (column == 8 && row >= 0) _remove_invoice_row(row);
}

void PosDialog::_remove_selected_line() {
  const int row = invoice_table->currentRow();
  // The table reports -1 when no line is current.
  if (row >= 0) _remove_invoice_row(row);
}

void PosDialog::_remove_invoice_row(int row) {
  if (row < 0 || row >= invoice_table->rowCount()) return;
  invoice_table->removeRow(row);
  // Closes the gap, so the line numbers run from 1 again.
  _renumber_rows();
  _recalculate_totals();
}

// Starts an empty sale. A caller that already knows the next number passes it and saves the
// request; otherwise the service is asked, and if that throws, the lines, the amounts and the link
// to a held sale are already reset.
void PosDialog::_clear_invoice(const std::optional<QString>& next_no) {
  invoice_table->setRowCount(0);
  discount_input->setText(_fmt(0.0));
  paid_input->setText(_fmt(0.0));
  _paid_touched = false;
  qty_input->setText(QStringLiteral("1"));
  loaded_held_invoice_id.reset();
  // A new key separates the next cart from this one; _hold_invoice also sees by it that a new hold
  // has to be started.
  sale_save_.start_new();
  unconfirmed_sale_.reset();
  current_invoice_no = next_no ? *next_no : sales_service->next_invoice_no();
  invoice_no->setText(current_invoice_no);
  const int walk_in = customer_combo->findData(WALK_IN_CUSTOMER_ID);
  if (walk_in >= 0) customer_combo->setCurrentIndex(walk_in);
  // A new sale is paid the shop's usual way until the cashier says otherwise.
  _set_combo_text(payment_method,
                  pos_settings.value(QStringLiteral("pos_default_payment_method"), PAYMENT_CASH).toString());
  _recalculate_totals();
  barcode_input->clear();
  barcode_input->setFocus();
}

}  // namespace tarnu
