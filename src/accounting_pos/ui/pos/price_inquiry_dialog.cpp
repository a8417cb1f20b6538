/*
 * Lets a cashier look up an item's price, stock and units. Typing waits on a timer while Enter and
 * the buttons act at once; all of them end in _load_results, which fetches the products, keeps
 * them in results and fills the table and the details of the selected row. Searches after opening
 * run through guarded, which turns a lost main device into a notice inside the window. The
 * constructor sets language, decimals, tax rate and currency before building the widgets that show
 * them. For a user tied to one warehouse, the stock of others is removed before anything is shown.
 */
#include "accounting_pos/ui/pos/price_inquiry_dialog.h"

#include <QFrame>
#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/widgets/amount_text.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.ui.price_inquiry_dialog")); }

// Falsy values are off. Anything else is on unless it converts to zero; the fallback of 1.0 makes
// a value that does not convert count as on.
bool flag_set(const QVariant& value) { return !loose::is_falsy(value) && to_double(value, 1.0) != 0.0; }

}  // namespace

PriceInquiryDialog::PriceInquiryDialog(std::shared_ptr<ProductService> product_service, const QVariantMap& user,
                                       QWidget* parent)
    : QDialog(parent), product_service(std::move(product_service)), user(user) {
  // For a user who may see all warehouses, allowed_warehouse_id stays empty, and _load_results
  // takes that as no filter.
  if (!flag_set(user.value(QStringLiteral("can_view_all_warehouses")))) {
    // A restricted user without a current warehouse counts as in the main one.
    const qint64 warehouse = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
    // An id of 7 stays 7, while 0, a negative id or a missing value becomes 1.
    allowed_warehouse_id = warehouse > 0 ? warehouse : 1;
  }
  SettingsService settings;
  // The language comes first, because the currency text, the window title and the layout direction
  // below are all taken from the translator.
  translator.set_language(device_language(settings));
  const QVariantMap system = settings.get_system_settings();
  money_decimals = currency_decimals(system);
  // A negative stored rate becomes 0, which _show_vat treats like an exempt item.
  tax_rate = std::max(to_double(system.value(QStringLiteral("default_tax_rate")), 0.0), 0.0);
  currency = plain_text(settings.get_store_settings().value(QStringLiteral("currency")));
  // The member first holds the stored currency and from here on the text to show: the translator's
  // form of it, or a general caption when none is stored.
  currency = currency.isEmpty() ? tr_text(QStringLiteral("price_inquiry.currency")) : translator.currency(currency);
  search_timer = new QTimer(this);
  // Each change of the text restarts the 300 ms, so three letters typed quickly lead to one
  // search, 300 ms after the last of them.
  search_timer->setSingleShot(true);
  search_timer->setInterval(300);
  connect(search_timer, &QTimer::timeout, this, [this] { guarded("price inquiry search", [this] { _search_now(); }); });
  setObjectName(QStringLiteral("priceInquiryDialog"));
  setWindowTitle(tr_text(QStringLiteral("price_inquiry.title_item")));
  // Larger than the least size: at 1366x768 the seven English column titles
  // and the details panel fit without clipping.
  resize(1300, 740);
  setMinimumSize(880, 600);
  setLayoutDirection(translator.direction());
  // Needs money_decimals and currency to be set, since the details panel puts both into its labels
  // while it is built.
  _build_ui();
  // The empty term fills the list on opening. This call does not go through guarded, so an
  // exception here leaves the constructor and reaches the code that opens the dialog.
  _load_results(QString());
  search_input->setFocus();
}

// Only an unavailable main device brings the notice up. Other standard errors are just logged by
// run_pos_action, and the label then stays hidden. The label is made in _build_ui, so nothing may
// come through here before that.
void PriceInquiryDialog::guarded(const char* action, const std::function<void()>& handler) {
  // What is asked now replaces what could not be asked before.
  notice_label->clear();
  notice_label->hide();
  run_pos_action(action, translator, logger(), handler, [this](const QString& text) {
    notice_label->setText(text);
    notice_label->show();
  });
}

QString PriceInquiryDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void PriceInquiryDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* title = new QLabel(tr_text(QStringLiteral("price_inquiry.title_item")), this);
  title->setObjectName(QStringLiteral("inquiryModernTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(_search_bar());
  notice_label = new QLabel(this);
  notice_label->setObjectName(QStringLiteral("inquiryNoticeLabel"));
  notice_label->setWordWrap(true);
  notice_label->setAlignment(Qt::AlignCenter);
  notice_label->setStyleSheet(window_notice_style());
  // A hidden widget takes no room in the layout, so the panels move down only while there is
  // something to say.
  notice_label->hide();
  layout->addWidget(notice_label);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // The results get the room seven columns with a whole barcode need.
  row->addWidget(_results_panel(), 5);
  // With stretch factors of 5 and 3, the details get about three eighths of the row.
  row->addWidget(_details_panel(), 3);
  layout->addLayout(row, 1);
  layout->addWidget(_bottom_bar());
}

QFrame* PriceInquiryDialog::_search_bar() {
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("inquiryModernPanel"));
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(8);
  auto* search = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                 tr_text(QStringLiteral("price_inquiry.search")), frame);
  search->setObjectName(QStringLiteral("inquiryModernPrimary"));
  // With auto-default on, Enter on a focused button would click that button instead of reaching
  // the search in keyPressEvent. The other buttons of the dialog turn it off for the same reason.
  search->setAutoDefault(false);
  connect(search, &QPushButton::clicked, this, [this] { guarded("price inquiry search", [this] { _search(); }); });
  search_input = new QLineEdit(frame);
  search_input->setObjectName(QStringLiteral("inquiryModernSearch"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("price_inquiry.search_placeholder")));
  // The signal fires when code changes the text as well as on typing, which _show_all has to allow
  // for.
  connect(search_input, &QLineEdit::textChanged, this, &PriceInquiryDialog::_on_text_changed);
  auto* show_all = new QPushButton(tr_text(QStringLiteral("price_inquiry.show_all")), frame);
  show_all->setObjectName(QStringLiteral("inquiryModernSecondary"));
  show_all->setAutoDefault(false);
  connect(show_all, &QPushButton::clicked, this, [this] { guarded("price inquiry list", [this] { _show_all(); }); });
  layout->addWidget(search);
  layout->addWidget(search_input, 1);
  layout->addWidget(show_all);
  return frame;
}

// The two buttons differ only in the result code of the dialog: one accepts, the other rejects.
QFrame* PriceInquiryDialog::_bottom_bar() {
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("inquiryModernBottom"));
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(8, 6, 8, 6);
  auto* ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                             tr_text(QStringLiteral("price_inquiry.ok")), frame);
  ok->setObjectName(QStringLiteral("inquiryModernPrimary"));
  ok->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* close = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                tr_text(QStringLiteral("price_inquiry.close")), frame);
  close->setObjectName(QStringLiteral("inquiryModernSecondary"));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(ok);
  layout->addWidget(close);
  layout->addStretch(1);
  return frame;
}

QFrame* PriceInquiryDialog::_results_panel() {
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("inquiryModernPanel"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(tr_text(QStringLiteral("price_inquiry.search_results")), frame);
  title->setObjectName(QStringLiteral("inquiryModernSection"));
  count_label = new QLabel(tr_text(QStringLiteral("price_inquiry.zero_items")), frame);
  count_label->setObjectName(QStringLiteral("inquiryModernMuted"));
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(count_label);
  layout->addLayout(header);
  // The columns are laid down in three places that must agree in number and order: the count here,
  // the titles below and the cell list in _render_results.
  table = new QTableWidget(0, 7, frame);
  table->setObjectName(QStringLiteral("inquiryModernTable"));
  QStringList headers;
  for (const char* key : {"price_inquiry.col_barcode", "price_inquiry.col_item", "price_inquiry.col_total_qty",
                          "price_inquiry.col_unit", "price_inquiry.col_price", "price_inquiry.col_warehouses",
                          "price_inquiry.col_expiry"})
    headers << tr_text(QString::fromLatin1(key));
  table->setHorizontalHeaderLabels(headers);
  // The barcode keeps its whole width; a long name wraps in its column
  // rather than losing its end.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(6, QHeaderView::ResizeToContents);
  table->setWordWrap(true);
  table->setTextElideMode(Qt::ElideNone);
  table->verticalHeader()->setVisible(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Moving the selection, by mouse, keyboard or setCurrentCell, refreshes the details from results
  // without asking the service again.
  connect(table, &QTableWidget::itemSelectionChanged, this, &PriceInquiryDialog::_select_current_result);
  connect(table, &QTableWidget::itemDoubleClicked, this, [this] { accept(); });
  layout->addWidget(table, 1);
  return frame;
}

// Makes a read-only line edit with its caption laid on top, so the value's text margin has to keep
// clear of the caption.
QLineEdit* PriceInquiryDialog::_value_box(const QString& title) {
  auto* box = new QLineEdit(this);
  box->setObjectName(QStringLiteral("inquiryValueBox"));
  box->setReadOnly(true);
  box->setAlignment(Qt::AlignCenter);
  box->setToolTip(title);
  // The caption stays inside the box, on its leading side, once a value fills it.
  auto* caption = new QLabel(title, box);
  caption->setObjectName(QStringLiteral("inquiryValueCaption"));
  caption->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11px; background: transparent;"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(6, 0, 6, 0);
  row->addWidget(caption);
  row->addStretch(1);
  // A caption 40 pixels wide reserves 48, and the least width is those 48 plus the width of the
  // sample price and 10 more.
  const int room = caption->sizeHint().width() + 8;
  // Wide enough for the caption and a price, no wider: the results keep their room.
  box->setMinimumWidth(room + box->fontMetrics().horizontalAdvance(QStringLiteral("0000.00")) + 10);
  // setTextMargins takes physical sides, while the caption's layout follows the reading direction.
  // The margin is therefore put on the right for right-to-left languages and on the left
  // otherwise.
  if (translator.is_rtl()) {
    box->setTextMargins(0, 0, room, 0);
  } else {
    box->setTextMargins(room, 0, 0, 0);
  }
  return box;
}

// The column count follows from the titles passed in, so the cell lists that _show_product writes
// must have the same length as these titles.
QTableWidget* PriceInquiryDialog::_small_table(const QStringList& headers) {
  auto* small = new QTableWidget(0, int(headers.size()), this);
  small->setObjectName(QStringLiteral("inquirySmallTable"));
  small->setHorizontalHeaderLabels(headers);
  small->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  small->verticalHeader()->setVisible(false);
  small->setEditTriggers(QAbstractItemView::NoEditTriggers);
  small->setMinimumHeight(80);
  return small;
}

QFrame* PriceInquiryDialog::_details_panel() {
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("inquiryModernPanel"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  product_name = new QLabel(tr_text(QStringLiteral("price_inquiry.ready")), frame);
  product_name->setObjectName(QStringLiteral("inquiryProductName"));
  product_name->setAlignment(Qt::AlignCenter);
  product_name->setWordWrap(true);
  product_code = new QLabel(QStringLiteral("---"), frame);
  product_code->setObjectName(QStringLiteral("inquiryModernMuted"));
  product_code->setAlignment(Qt::AlignCenter);
  layout->addWidget(product_name);
  layout->addWidget(product_code);

  auto* price_box = new QFrame(frame);
  price_box->setObjectName(QStringLiteral("inquiryPriceBox"));
  auto* price_row = new QHBoxLayout(price_box);
  price_row->setContentsMargins(8, 4, 8, 4);
  price_label = new QLabel(_money(0), price_box);
  price_label->setObjectName(QStringLiteral("inquiryBigPrice"));
  auto* currency_label = new QLabel(currency, price_box);
  currency_label->setObjectName(QStringLiteral("inquiryCurrency"));
  price_row->addStretch(1);
  price_row->addWidget(price_label);
  // Under the currency, whether the price holds VAT: the till adds it on
  // top unless the item is exempt.
  auto* beside = new QVBoxLayout();
  beside->setSpacing(0);
  beside->addStretch(1);
  beside->addWidget(currency_label);
  // Both VAT lines start empty; _show_vat fills them for each product and _clear_details empties
  // them.
  price_vat_label = new QLabel(QString(), price_box);
  price_vat_label->setStyleSheet(QStringLiteral("color: #4b5563; font-size: 11px; font-weight: 600; background: transparent;"));
  beside->addWidget(price_vat_label);
  price_with_vat_label = new QLabel(QString(), price_box);
  price_with_vat_label->setStyleSheet(price_vat_label->styleSheet());
  beside->addWidget(price_with_vat_label);
  beside->addStretch(1);
  price_row->addLayout(beside);
  price_row->addStretch(1);
  layout->addWidget(price_box);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  qty_value = _value_box(tr_text(QStringLiteral("price_inquiry.qty")));
  unit_value = _value_box(tr_text(QStringLiteral("price_inquiry.unit")));
  cost_value = _value_box(tr_text(QStringLiteral("price_inquiry.cost")));
  min_price_value = _value_box(tr_text(QStringLiteral("price_inquiry.min_price")));
  expiry_value = _value_box(tr_text(QStringLiteral("price_inquiry.expiry_date")));
  blocked_value = _value_box(tr_text(QStringLiteral("price_inquiry.blocked")));
  // Two rows of three leave the stock and unit tables room to show rows.
  grid->addWidget(qty_value, 0, 0);
  grid->addWidget(unit_value, 0, 1);
  grid->addWidget(cost_value, 0, 2);
  grid->addWidget(min_price_value, 1, 0);
  grid->addWidget(expiry_value, 1, 1);
  grid->addWidget(blocked_value, 1, 2);
  layout->addLayout(grid);

  const auto section = [frame](const QString& text) {
    auto* label = new QLabel(text, frame);
    label->setObjectName(QStringLiteral("inquiryModernSection"));
    return label;
  };
  layout->addWidget(section(tr_text(QStringLiteral("price_inquiry.stock_by_warehouse"))));
  stock_table = _small_table(
      {tr_text(QStringLiteral("price_inquiry.col_warehouse")), tr_text(QStringLiteral("price_inquiry.col_qty"))});
  layout->addWidget(stock_table, 1);
  layout->addWidget(section(tr_text(QStringLiteral("price_inquiry.unit_prices"))));
  units_table = _small_table({tr_text(QStringLiteral("price_inquiry.col_unit")),
                              tr_text(QStringLiteral("price_inquiry.col_packing")),
                              tr_text(QStringLiteral("price_inquiry.col_price"))});
  layout->addWidget(units_table, 1);
  return frame;
}

// ---------------------------------------------------------------- search flow

void PriceInquiryDialog::_on_text_changed(const QString&) { search_timer->start(); }

// The term is trimmed, so a field holding only spaces lists the same items as an empty one.
void PriceInquiryDialog::_search_now() { _load_results(search_input->text().trimmed()); }

// Stopping the timer drops the search that typing had scheduled; otherwise the same term would be
// looked up a second time moments later.
void PriceInquiryDialog::_search_immediate() {
  search_timer->stop();
  _search_now();
}

void PriceInquiryDialog::_search() {
  _search_immediate();
  // The selected text is replaced by whatever is typed next. When the search throws, this line is
  // not reached and the selection stays as it was.
  search_input->selectAll();
}

void PriceInquiryDialog::_show_all() {
  search_timer->stop();
  search_input->clear();
  // Clearing the field restarted the timer: the list is loaded now instead.
  search_timer->stop();
  _load_results(QString());
}

// Both Enter keys search and are kept from QDialog. Other keys go on to it, so Escape still closes
// the window.
void PriceInquiryDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    guarded("price inquiry search", [this] { _search_immediate(); });
    // This stands outside guarded, so the text is selected even after a failed search.
    search_input->selectAll();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Works in two steps: the search gives the matching rows, and their ids then load the full
// products with stocks and unit prices. The widgets change only after both calls have returned.
void PriceInquiryDialog::_load_results(const QString& term) {
  const Records rows = product_service->search_products(term, std::nullopt, allowed_warehouse_id);
  QList<qint64> ids;
  for (const Record& row : rows) ids.append(to_int(row.value(QStringLiteral("id")), 0));
  // Built apart, so a failed load keeps the previous list and its records together.
  QList<QVariantMap> loaded;
  // The loop variable is a copy, since the stocks of a restricted user's product are rewritten
  // below.
  for (QVariantMap product : product_service->load_products(ids)) {
    // The stocks are cut down before the product is stored, so the total, the warehouse column and
    // the details all agree. With 5 in warehouse 1 and 3 in warehouse 2, a user of warehouse 2
    // sees a total of 3.
    if (allowed_warehouse_id) {
      QVariantList kept;
      for (const QVariant& stock : product.value(QStringLiteral("stocks")).toList())
        if (to_int(stock.toMap().value(QStringLiteral("warehouse_id")), 0) == *allowed_warehouse_id) kept << stock;
      product.insert(QStringLiteral("stocks"), kept);
      // An item with a zero or negative balance in the user's warehouse is dropped, as is one with
      // no stock row there. Without a restriction such items stay in the list.
      if (_total_stock(product) <= 0) continue;
    }
    loaded.append({{QStringLiteral("product"), product}});
  }
  // Replaced before the table is redrawn, because changing rows can raise the selection signal,
  // and _select_current_result looks up results by row number.
  results = loaded;
  _render_results();
  if (!results.isEmpty()) {
    table->setCurrentCell(0, 0);
    // Selecting the first cell raises no signal when that row was selected already, as it may be
    // after an earlier search, so the details are filled directly as well.
    _show_product(results.first().value(QStringLiteral("product")).toMap());
  } else {
    // Has to follow _render_results, since it also replaces the item count with the text for no
    // items.
    _clear_details();
  }
}

void PriceInquiryDialog::_render_results() {
  // Rows past the new count are removed and the remaining ones are overwritten below, so nothing
  // of the last list stays behind.
  table->setRowCount(int(results.size()));
  for (int i = 0; i < results.size(); ++i) {
    const QVariantMap product = results[i].value(QStringLiteral("product")).toMap();
    QString barcode = plain_text(product.value(QStringLiteral("barcode")));
    // An item without a barcode shows its code in this column; the details panel falls back the
    // same way.
    if (barcode.isEmpty()) barcode = plain_text(product.value(QStringLiteral("code")));
    // A date stored on an item that is not flagged for expiry is not shown. The cell stays blank,
    // where the details panel shows a dash.
    const QString expiry = flag_set(product.value(QStringLiteral("has_expiry_date")))
                               ? plain_text(product.value(QStringLiteral("expiry_date")))
                               : QString();
    set_table_row(table, i,
                  {barcode, _product_name(product), _fmt(_total_stock(product)),
                   _unit_name(product), _money(product.value(QStringLiteral("public_sale_price"), 0)),
                   _warehouses_summary(product, &translator), expiry});
    // The table returns null for a cell that has no item, so set_table_row has to fill the row
    // first. The tooltip repeats the name in full.
    table->item(i, 1)->setToolTip(table->item(i, 1)->text());
  }
  // Heights are fitted once all cells are filled, as a long name can wrap over several lines.
  table->resizeRowsToContents();
  count_label->setText(tr_text(QStringLiteral("price_inquiry.items_count_format"), {{"count", int(results.size())}}));
}

void PriceInquiryDialog::_select_current_result() {
  const int row = table->currentRow();
  // The current row is -1 when no cell is current. The upper bound covers a signal that arrives
  // while the table still has more rows than results.
  if (row < 0 || row >= results.size()) return;
  _show_product(results[row].value(QStringLiteral("product")).toMap());
}

// ---------------------------------------------------------------- details

void PriceInquiryDialog::_show_product(const QVariantMap& product) {
  product_name->setText(_product_name(product));
  const QString code = plain_text(product.value(QStringLiteral("code")));
  QString barcode = plain_text(product.value(QStringLiteral("barcode")));
  if (barcode.isEmpty()) barcode = code;
  product_code->setText(tr_text(QStringLiteral("price_inquiry.product_code_format"), {{"code", code}, {"barcode", barcode}}));
  price_label->setText(_money(product.value(QStringLiteral("public_sale_price"), 0)));
  _show_vat(product);
  qty_value->setText(_fmt(_total_stock(product)));
  unit_value->setText(_unit_name(product));
  // The cost goes through format_cost and not _money, so money_decimals has no effect on it.
  cost_value->setText(format_cost(to_double(product.value(QStringLiteral("average_cost"), 0))));
  min_price_value->setText(_money(product.value(QStringLiteral("minimum_sale_price"), 0)));
  expiry_value->setText(flag_set(product.value(QStringLiteral("has_expiry_date")))
                            ? plain_text(product.value(QStringLiteral("expiry_date")))
                            : QStringLiteral("-"));
  blocked_value->setText(tr_text(flag_set(product.value(QStringLiteral("is_blocked"))) ? QStringLiteral("price_inquiry.yes")
                                                                                       : QStringLiteral("price_inquiry.no")));
  // When no warehouse has a balance, this table still lists the first one with its zero, where the
  // warehouse column of the results shows a dash.
  const QVariantList stocks = _visible_stocks(product);
  stock_table->setRowCount(int(stocks.size()));
  for (int i = 0; i < stocks.size(); ++i) {
    const QVariantMap s = stocks[i].toMap();
    set_table_row(stock_table, i,
                  {translator.seeded_name(plain_text(s.value(QStringLiteral("warehouse_name")))), _fmt(s.value(QStringLiteral("current_balance"), 0))});
  }
  const QVariantList units = product.value(QStringLiteral("unit_prices")).toList();
  units_table->setRowCount(int(units.size()));
  for (int i = 0; i < units.size(); ++i) {
    const QVariantMap u = units[i].toMap();
    // A unit row without a packing_quantity field shows 1, and one without a sale_price field
    // shows a price of 0.
    set_table_row(units_table, i,
                  {_unit_row_name(u), _fmt(u.value(QStringLiteral("packing_quantity"), 1)),
                   _money(u.value(QStringLiteral("sale_price"), 0))});
  }
}

void PriceInquiryDialog::_clear_details() {
  product_name->setText(tr_text(QStringLiteral("price_inquiry.item_not_found")));
  product_code->setText(QStringLiteral("---"));
  price_label->setText(_money(0));
  // Left in place, the VAT lines would still describe the last product next to a price of 0.
  price_vat_label->clear();
  price_with_vat_label->clear();
  for (QLineEdit* box : {qty_value, unit_value, cost_value, min_price_value, expiry_value, blocked_value}) box->clear();
  stock_table->setRowCount(0);
  units_table->setRowCount(0);
  count_label->setText(tr_text(QStringLiteral("price_inquiry.zero_items")));
}

QString PriceInquiryDialog::_product_name(const QVariantMap& product) const {
  return translator.product_name(plain_text(product.value(QStringLiteral("name_ar"))),
                                 plain_text(product.value(QStringLiteral("name_en"))));
}

QString PriceInquiryDialog::_unit_row_name(const QVariantMap& row) const {
  return translator.unit_name(plain_text(row.value(QStringLiteral("unit_name"))),
                              plain_text(row.value(QStringLiteral("unit_name_en"))));
}

// The first unit price row names the unit of the whole item, so the order in which the rows arrive
// matters. An item without rows gets an empty name.
QString PriceInquiryDialog::_unit_name(const QVariantMap& product) const {
  const QVariantList units = product.value(QStringLiteral("unit_prices")).toList();
  return units.isEmpty() ? QString() : _unit_row_name(units.first().toMap());
}

// ---------------------------------------------------------------- helpers

double PriceInquiryDialog::_to_float(const QVariant& value) {
  // Missing and null balances count as 0, so such a row adds nothing to a total and is not treated
  // as stock.
  if (!value.isValid() || value.isNull()) return 0.0;
  return stored_number(value);
}

QString PriceInquiryDialog::_fmt(const QVariant& value) {
  // A value that gives no finite number is shown as 0, so no cell reads nan or inf.
  return format_quantity(loose::finite_number(value).value_or(0.0));
}

QString PriceInquiryDialog::_money(const QVariant& value) const { return amount_display(value, money_decimals); }

void PriceInquiryDialog::_show_vat(const QVariantMap& product) {
  const double price = to_double(product.value(QStringLiteral("public_sale_price")), 0.0);
  // A rate of 0 takes this branch too and shows the same text as an exempt item, with no second
  // price.
  if (flag_set(product.value(QStringLiteral("is_tax_exempt"))) || tax_rate <= 0.0) {
    price_vat_label->setText(tr_text(QStringLiteral("price_inquiry.vat_exempt")));
    price_with_vat_label->clear();
    return;
  }
  price_vat_label->setText(tr_text(QStringLiteral("price_inquiry.vat_excluded"), {{"rate", format_g(tax_rate, 6)}}));
  // At a rate of 15 with two decimals, a price of 9.99 gives 9.99 * 1.15 = 11.4885, shown as
  // 11.49.
  price_with_vat_label->setText(tr_text(
      QStringLiteral("price_inquiry.vat_included_price"),
      {{"amount", _money(round_money(price * (1.0 + tax_rate / 100.0), money_decimals))}}));
}

// Balances can be fractions, and a plain running sum of doubles would gather small rounding
// errors; the compensated sum keeps them down. Negative balances count, so 5 and -2 give 3. No
// stock rows give 0.
double PriceInquiryDialog::_total_stock(const QVariantMap& product) {
  CompensatedSum sum;
  for (const QVariant& stock : product.value(QStringLiteral("stocks")).toList())
    sum.add(_to_float(stock.toMap().value(QStringLiteral("current_balance"))));
  return sum.value();
}

// Balances of 4, 0 and -1 leave the rows with 4 and -1. If all are zero the first row is kept, so
// the details still name a warehouse; a product without stock rows gives an empty list.
QVariantList PriceInquiryDialog::_visible_stocks(const QVariantMap& product) {
  const QVariantList stocks = product.value(QStringLiteral("stocks")).toList();
  QVariantList visible;
  for (const QVariant& stock : stocks)
    if (_to_float(stock.toMap().value(QStringLiteral("current_balance"))) != 0.0) visible << stock;
  if (visible.isEmpty() && !stocks.isEmpty()) visible << stocks.first();
  return visible;
}

// The translator may be null, in which case warehouse names appear as stored. Balances of 4 and -1
// in warehouses A and B read in the form "A: 4 | B: -1".
QString PriceInquiryDialog::_warehouses_summary(const QVariantMap& product, const Translator* translator) {
  QStringList pieces;
  for (const QVariant& stock : _visible_stocks(product)) {
    const QVariantMap s = stock.toMap();
    const double balance = _to_float(s.value(QStringLiteral("current_balance")));
    // _visible_stocks can hand back a zero row when there is nothing else. Skipping it leaves no
    // pieces, and the dash is returned.
    if (balance == 0.0) continue;
    const QString stored = plain_text(s.value(QStringLiteral("warehouse_name")));
    pieces << (translator ? translator->seeded_name(stored) : stored) + QStringLiteral(": ") + _fmt(balance);
  }
  return pieces.isEmpty() ? QStringLiteral("-") : pieces.join(QStringLiteral(" | "));
}

}  // namespace tarnu

// The main window supplies its product service and its signed-in user, and as the parent it
// deletes the dialog with itself at the latest.
TARNU_REGISTER_DIALOG("price_inquiry", [](tarnu::MainWindow& w) -> QDialog* {
  return new tarnu::PriceInquiryDialog(w.product_service, w.user, &w);
});

namespace {
// F5 at the till opens the same dialog.
[[maybe_unused]] const bool tarnu_pos_price_inquiry_registered = [] {
  // Runs while static objects are set up, so the factory is in place before a sale window asks for
  // it. Here the caller supplies the service and the user, and has to delete a dialog made without
  // a parent.
  tarnu::set_pos_price_inquiry_factory(
      [](std::shared_ptr<tarnu::ProductService> products, const tarnu::UserRecord& user, QWidget* parent) -> QDialog* {
        return new tarnu::PriceInquiryDialog(std::move(products), user, parent);
      });
  return true;
}();
}  // namespace
