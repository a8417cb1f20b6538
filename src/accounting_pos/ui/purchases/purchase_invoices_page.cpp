/*
 * Shows the register of purchase invoices and the dialog that adds, edits or displays one. The
 * register takes its rows from the purchase service, filters and sums them in memory, and
 * remembers the selected id; its actions read that invoice again before they use it. The dialog
 * keeps each line's figure in the cell's data beside the shown text, and changes to lines, amounts
 * or payment lead to _recalculate_totals. Saving first checks every figure, then sends header and
 * lines to the service; an accepted dialog makes the register load again.
 */
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/total_frame.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/widgets/product_of_code.h"
#include "accounting_pos/ui/widgets/live_search.h"
#include "accounting_pos/ui/widgets/reads_together.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/scan_queue.h"
#include "accounting_pos/ui/widgets/scanned_cells.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/printing/purchase_printing.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace purchase_screens {

// A value that is not a number shows as zero, with three places: 1.5 gives "1.500" and an empty
// value "0.000". The two helpers after it treat such values the same way, with the places of a
// cost and of the currency.
QString fmt(const QVariant& value) {
  const auto number = customer_views::strict_number(value);
  return format_fixed(number ? *number : 0.0, 3);
}

QString cost(const QVariant& value) {
  const auto number = customer_views::strict_number(value);
  return format_cost(number ? *number : 0.0);
}

QString money(const QVariant& value, int decimals) {
  const auto number = customer_views::strict_number(value);
  return money_text(number ? *number : 0.0, decimals);
}

// For values already stored, where a missing or unreadable one may count as 0. Figures typed by
// the user go through read_figure instead, which can refuse a text and say why.
double to_float(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return 0.0;
  return written_number(loose::text_form(value)).value_or(0.0);
}

QString text_of(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : loose::text_form(value);
}

QString payment_caption(const QString& word, const Translator& translator) {
  return translator.payment_word(word);
}

// Builds a column of buttons under a title. The buttons are appended to the caller's list in the
// order of the actions, so the caller can find them by position. The panel is created without a
// parent, so the caller has to place it in a layout or otherwise own it. The owner is the context
// of each connection: once it is destroyed, no action runs.
QFrame* action_panel(QWidget* owner, const QString& title, const QList<PanelAction>& actions, int width,
                     const QMargins& margins, int spacing, QList<QPushButton*>* buttons, const QString& button_style) {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("actionPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  auto* caption = new QLabel(title);
  caption->setObjectName(QStringLiteral("actionPanelTitle"));
  caption->setAlignment(Qt::AlignCenter);
  caption->setWordWrap(true);
  layout->addWidget(caption);
  int widest = 0;
  for (const PanelAction& action : actions) {
    auto* button =
        new QPushButton(owner->style()->standardIcon(static_cast<QStyle::StandardPixmap>(action.icon)), action.label);
    button->setObjectName(QStringLiteral("classicActionButton"));
    button->setMinimumHeight(36);
    if (!button_style.isEmpty()) button->setStyleSheet(button_style);
    QObject::connect(button, &QPushButton::clicked, owner, action.run);
    layout->addWidget(button);
    buttons->append(button);
    // The style sheet's font and padding count in the size hint only after polishing; without it
    // the panel could be fixed too narrow. With a widest button of 160, side margins of 8 and a
    // requested width of 150, the panel becomes 160 + 16 + 16 = 192 wide.
    button->ensurePolished();
    widest = std::max(widest, button->sizeHint().width());
  }
  layout->addStretch();
  // Layout margins, the frame and the buttons' padding around the widest caption.
  panel->setFixedWidth(std::max(width, widest + margins.left() + margins.right() + 16));
  return panel;
}

}  // namespace purchase_screens

namespace {

using purchase_screens::kCredit;

using purchase_screens::text_of;

// A user without a default warehouse, or with an id of 0 or less, works in warehouse 1. The
// register's list and the editor's warehouse both start from this.
qint64 warehouse_of(const QVariantMap& user) {
  const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  return id > 0 ? id : 1;
}

// (caption key, stored word) of the four payment methods.
const QList<QPair<QString, QString>>& payment_entries() {
  // The order here is the order in the choosers. The editor adds these entries with nothing before
  // them, so a new invoice starts on credit; the register's filter puts a blank "all" entry first.
  // The stored word travels as item data, and the translated caption is for display.
  static const QList<QPair<QString, QString>> entries = {
      {QStringLiteral("payment.credit"), purchase_screens::kCredit},
      {QStringLiteral("payment.cash"), purchase_screens::kCash},
      {QStringLiteral("payment.card"), purchase_screens::kCard},
      {QStringLiteral("payment.mixed"), purchase_screens::kMixed},
  };
  return entries;
}

// Where a line cell keeps its figure beside the text it shows.
constexpr int kFigureRole = Qt::UserRole + 1;
// The product name a line stores, beside the one it shows.
constexpr int kStoredNameRole = Qt::UserRole + 2;
// The text a line cell held when the user last left it, put back over a scan.
constexpr int kLeftTextRole = Qt::UserRole + 3;

// The invoice's percent fields: the tax rate to the two places it is shown
// at, the discount percent as it always took.
const FigureRule kTaxPercentRule{2};
const FigureRule kDiscountPercentRule{6, true};

const QString kNoCancelRight = QStringLiteral("ليست لديك صلاحية إلغاء فواتير المشتريات");
const QString kNoManageRight = QStringLiteral("ليست لديك صلاحية إدارة فواتير المشتريات");
const QString kManage = QStringLiteral("purchases.manage");

}  // namespace

// ---------------------------------------------------------------- register

PurchaseInvoicesPage::PurchaseInvoicesPage(std::shared_ptr<ProductService> product_service,
                                           std::shared_ptr<SupplierService> supplier_service,
                                           std::shared_ptr<PurchaseService> purchase_service,
                                           std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                                           QWidget* parent)
    : QWidget(parent),
      product_service(std::move(product_service)),
      supplier_service(std::move(supplier_service)),
      purchase_service(std::move(purchase_service)),
      cashier_service(std::move(cashier_service)),
      user(user),
      translator(device_language()) {
  // The order matters: the total frames made in _build_ui need money_decimals, and _load_invoices
  // reads the filter widgets and fills the table that _build_ui creates.
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  money_decimals = store_currency_decimals();
  _build_ui();
  _load_invoices();
}

QString PurchaseInvoicesPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QLabel* PurchaseInvoicesPage::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

QPushButton* PurchaseInvoicesPage::_action_button(const QString& text, int icon) {
  auto* button = new QPushButton(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), text);
  button->setObjectName(QStringLiteral("classicActionButton"));
  button->setMinimumHeight(34);
  return button;
}

QFrame* PurchaseInvoicesPage::_bottom_total(const QString& title) {
  TotalFrame* frame = make_total_frame(title, money_decimals);
  // The frame carries its own value label as a property, because the page holds the cards as plain
  // QFrame pointers. _set_bottom_total takes the label out again and does nothing for a frame
  // without one.
  frame->setProperty("value_label", QVariant::fromValue<QObject*>(frame->value_label));
  return frame;
}

void PurchaseInvoicesPage::_set_bottom_total(QFrame* frame, double value, int decimals) {
  auto* label = qobject_cast<QLabel*>(frame->property("value_label").value<QObject*>());
  if (label) label->setText(money_text(value, decimals));
}

// Creates the filters, the table, the total cards and the action buttons, and connects them at the
// very end. Filling a chooser changes its current entry, so an earlier connection would start
// _load_invoices before the table and the cards exist.
void PurchaseInvoicesPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = group_frame();
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(8, 8, 8, 8);
  header_layout->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("purchase_invoices.title")));
  title->setAlignment(Qt::AlignCenter);
  header_layout->addWidget(title);

  search_input = new QLineEdit();
  search_input->setPlaceholderText(tr_text(QStringLiteral("purchase_invoices.search_placeholder")));
  payment_filter = new QComboBox();
  // An entry with empty data means no filter. The other entries carry the stored word, which
  // _load_invoices compares with the row, so a change of language does not touch the filtering.
  payment_filter->addItem(tr_text(QStringLiteral("purchase_invoices.all_payments")), QString());
  for (const auto& [key, word] : payment_entries()) payment_filter->addItem(tr_text(key), word);
  status_filter = new QComboBox();
  status_filter->addItem(tr_text(QStringLiteral("purchase_invoices.all_statuses")), QString());
  // The two returned words are not read from the invoice's status alone: _status_word takes them
  // from the return state, and the filter compares with its result.
  for (const char* word : {"completed", "partly_returned", "returned"})
    status_filter->addItem(tr_text(QStringLiteral("purchase_invoices.status_") + QLatin1String(word)), QLatin1String(word));
  status_filter->addItem(tr_text(QStringLiteral("purchase_invoices.status_cancelled")), QStringLiteral("cancelled"));
  // Both dates start at today but have no effect until the box beside them is ticked.
  from_date = new QDateEdit(QDate::currentDate());
  to_date = new QDateEdit(QDate::currentDate());
  for (QDateEdit* edit : {from_date, to_date}) {
    edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    edit->setCalendarPopup(true);
  }
  include_dates = new QCheckBox(tr_text(QStringLiteral("purchase_invoices.include_dates")));
  auto* filter_button =
      new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), tr_text(QStringLiteral("purchase_invoices.filter")));
  filter_button->setObjectName(QStringLiteral("inlineActionButton"));

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.search_label"))), 0, 0);
  grid->addWidget(search_input, 0, 1, 1, 3);
  grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.payment_label"))), 0, 4);
  grid->addWidget(payment_filter, 0, 5);
  grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.status_label"))), 0, 6);
  grid->addWidget(status_filter, 0, 7);
  grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.from_date"))), 1, 0);
  grid->addWidget(from_date, 1, 1);
  grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.to_date"))), 1, 2);
  grid->addWidget(to_date, 1, 3);
  grid->addWidget(include_dates, 1, 4, 1, 3);
  grid->addWidget(filter_button, 1, 7);
  header_layout->addLayout(grid);
  root->addWidget(header);

  // The paper's figures, then what the returns took and what is left.
  QStringList headers;
  for (const char* key :
       {"col_id", "col_code", "col_invoice_no", "col_date", "col_type", "status_label", "payment_label", "col_items",
        "col_total", "col_discount", "col_tax", "col_net_total", "returns_label", "after_returns_label", "col_paid",
        "col_remaining", "col_supplier"})
    headers << tr_text(QStringLiteral("purchase_invoices.") + QLatin1String(key));
  invoices_table = new QTableWidget(0, int(headers.size()));
  invoices_table->setObjectName(QStringLiteral("classicDataTable"));
  invoices_table->setHorizontalHeaderLabels(headers);
  // Column 0 holds the invoice id and must stay the first value of each row:
  // _selected_invoice_changed reads the selection from it.
  invoices_table->setColumnHidden(0, true);
  // Thirteen equal columns cut the longer English captions at 1366 pixels:
  // each column takes what its caption and cells need, the last one the rest.
  invoices_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  invoices_table->horizontalHeader()->setStretchLastSection(true);
  invoices_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  invoices_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  root->addWidget(invoices_table, 1);

  auto* totals = group_frame();
  auto* totals_layout = new QHBoxLayout(totals);
  totals_layout->setContentsMargins(8, 6, 8, 6);
  totals_layout->setSpacing(8);
  summary_subtotal = _bottom_total(tr_text(QStringLiteral("purchase_invoices.subtotal_label")));
  summary_discount = _bottom_total(tr_text(QStringLiteral("purchase_invoices.discount_label")));
  summary_tax = _bottom_total(tr_text(QStringLiteral("purchase_invoices.tax_label")));
  summary_total = _bottom_total(tr_text(QStringLiteral("purchase_invoices.col_net_total")));
  summary_returned = _bottom_total(tr_text(QStringLiteral("purchase_invoices.returns_label")));
  summary_after_returns = _bottom_total(tr_text(QStringLiteral("purchase_invoices.after_returns_label")));
  summary_paid = _bottom_total(tr_text(QStringLiteral("purchase_invoices.col_paid")));
  summary_remaining = _bottom_total(tr_text(QStringLiteral("purchase_invoices.col_remaining")));
  for (QFrame* card : {summary_subtotal, summary_discount, summary_tax, summary_total, summary_returned,
                       summary_after_returns, summary_paid, summary_remaining})
    totals_layout->addWidget(card);
  root->addWidget(totals);

  auto* actions = new QFrame();
  actions->setObjectName(QStringLiteral("classicStatusBar"));
  auto* actions_layout = new QHBoxLayout(actions);
  actions_layout->setContentsMargins(8, 4, 8, 4);
  actions_layout->setSpacing(6);
  show_all_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_show_all")), QStyle::SP_FileDialogInfoView);
  add_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_add")), QStyle::SP_FileDialogNewFolder);
  edit_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_edit")), QStyle::SP_FileDialogDetailedView);
  delete_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_delete")), QStyle::SP_DialogCancelButton);
  details_button =
      _action_button(tr_text(QStringLiteral("purchase_invoices.action_details")), QStyle::SP_FileDialogContentsView);
  print_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_print")), QStyle::SP_DialogSaveButton);
  close_button = _action_button(tr_text(QStringLiteral("purchase_invoices.action_close")), QStyle::SP_DialogCloseButton);
  for (QPushButton* b : {show_all_button, add_button, edit_button, delete_button, details_button})
    actions_layout->addWidget(b);
  actions_layout->addStretch();
  actions_layout->addWidget(print_button);
  actions_layout->addWidget(close_button);
  root->addWidget(actions);

  connect(show_all_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_refresh);
  connect(add_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_add_invoice);
  connect(edit_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_edit_invoice);
  connect(delete_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_cancel_invoice);
  connect(details_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_show_details);
  connect(print_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_print_placeholder);
  // Closing hides the page and keeps it, with its filters and rows, instead of destroying it.
  connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
  connect(search_input, &QLineEdit::returnPressed, this, &PurchaseInvoicesPage::_load_invoices);
  connect(payment_filter, &QComboBox::currentIndexChanged, this, &PurchaseInvoicesPage::_load_invoices);
  connect(status_filter, &QComboBox::currentIndexChanged, this, &PurchaseInvoicesPage::_load_invoices);
  connect(from_date, &QDateEdit::dateChanged, this, &PurchaseInvoicesPage::_load_invoices);
  connect(to_date, &QDateEdit::dateChanged, this, &PurchaseInvoicesPage::_load_invoices);
  connect(include_dates, &QCheckBox::stateChanged, this, &PurchaseInvoicesPage::_load_invoices);
  connect(filter_button, &QPushButton::clicked, this, &PurchaseInvoicesPage::_load_invoices);
  connect(invoices_table, &QTableWidget::itemSelectionChanged, this, &PurchaseInvoicesPage::_selected_invoice_changed);
  connect(invoices_table, &QTableWidget::itemDoubleClicked, this, [this] { _edit_invoice(); });
}

// The row must exist before the call, since the table takes no item outside its range. The table
// owns the items, and setting a new one deletes the one it replaces. Values go into the columns by
// position, so their order has to follow the headers.
void PurchaseInvoicesPage::_set_row(QTableWidget* table, int row, const QVariantList& values) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(loose::text_form(values[c]));
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, c, item);
  }
}

// The return state wins over the status, except on a cancelled invoice. So "completed" with
// "partly_returned" gives "partly_returned", "cancelled" with "returned" stays "cancelled", and
// "completed" with no return state stays "completed". Filter and display share this, so a row is
// found under the status it shows.
QString PurchaseInvoicesPage::_status_word(const QVariant& status, const QVariant& return_state) {
  const QString text = text_of(status);
  const QString state = text_of(return_state);
  return !state.isEmpty() && text != QLatin1String("cancelled") ? state : text;
}

// A status word without a translation here is shown as it is stored, so the cell does not go
// blank.
QString PurchaseInvoicesPage::_status_text(const QVariant& status, const QVariant& return_state) const {
  const QString text = _status_word(status, return_state);
  if (text == QLatin1String("partly_returned")) return tr_text(QStringLiteral("purchase_invoices.status_partly_returned"));
  if (text == QLatin1String("completed")) return tr_text(QStringLiteral("purchase_invoices.status_completed"));
  if (text == QLatin1String("cancelled")) return tr_text(QStringLiteral("purchase_invoices.status_cancelled"));
  if (text == QLatin1String("returned")) return tr_text(QStringLiteral("purchase_invoices.status_returned"));
  return text;
}

// The search text and the warehouse go to the service; payment, status and dates are applied here
// to the rows that come back. The table, the totals and the current id are then rebuilt together,
// so the cards describe exactly the rows shown.
void PurchaseInvoicesPage::_load_invoices() {
  const Records rows = purchase_service->list_invoices(search_input->text(), warehouse_of(user));
  const QString payment = payment_filter->currentData().toString();
  const QString status = status_filter->currentData().toString();
  const QString start = from_date->date().toString(QStringLiteral("yyyy-MM-dd"));
  const QString end = to_date->date().toString(QStringLiteral("yyyy-MM-dd"));
  Records kept;
  for (const Record& r : rows) {
    if (!payment.isEmpty() && text_of(r.value(QStringLiteral("payment_method"))) != payment) continue;
    if (!status.isEmpty() &&
        _status_word(r.value(QStringLiteral("status")), r.value(QStringLiteral("return_state"))) != status)
      continue;
    if (include_dates->isChecked()) {
      // Dates are compared as text, which works because year, month and day come in that order
      // with leading zeros. The first ten characters drop a time: "2024-03-05 10:00" counts as
      // "2024-03-05". Both ends are included. An invoice without a date is left out, because an
      // empty text sorts before any start.
      const QString day = text_of(r.value(QStringLiteral("invoice_date"))).left(10);
      if (day < start || day > end) continue;
    }
    kept.append(r);
  }
  invoices_table->setRowCount(static_cast<int>(kept.size()));
  // The eight names, the eight sums and the eight frames below are matched by position. A figure
  // added or moved in one place has to be added or moved in all three.
  const QStringList summed{"subtotal", "discount", "tax", "total", "returned", "total_after_returns", "paid", "remaining"};
  CompensatedSum sums[8];
  for (int row = 0; row < kept.size(); ++row) {
    const Record& r = kept[row];
    // Every row shown counts, a cancelled one with its figures as listed, so
    // that each total is the sum of its column.
    for (int i = 0; i < summed.size(); ++i) sums[i].add(_to_float(r.value(summed[i])));
    // The seventeen values follow the headers set in _build_ui, with the hidden id first. Both
    // lists have to change together.
    _set_row(invoices_table, row,
             {r.value(QStringLiteral("id")), text_of(r.value(QStringLiteral("supplier_invoice_no"))),
              text_of(r.value(QStringLiteral("invoice_no"))), text_of(r.value(QStringLiteral("invoice_date"))),
              tr_text(QStringLiteral("purchase_invoices.type_purchase")),
              _status_text(r.value(QStringLiteral("status")), r.value(QStringLiteral("return_state"))),
              purchase_screens::payment_caption(text_of(r.value(QStringLiteral("payment_method"))), translator),
              format_quantity(_to_float(r.value(QStringLiteral("items_count"), 0))),
              money(r.value(QStringLiteral("subtotal"), 0)), money(r.value(QStringLiteral("discount"), 0)),
              money(r.value(QStringLiteral("tax"), 0)), money(r.value(QStringLiteral("total"), 0)),
              money(r.value(QStringLiteral("returned"), 0)), money(r.value(QStringLiteral("total_after_returns"), 0)),
              money(r.value(QStringLiteral("paid"), 0)), money(r.value(QStringLiteral("remaining"), 0)),
              text_of(r.value(QStringLiteral("supplier_name")))});
  }
  const QList<QFrame*> frames{summary_subtotal, summary_discount,      summary_tax,  summary_total,
                              summary_returned, summary_after_returns, summary_paid, summary_remaining};
  for (int i = 0; i < frames.size(); ++i) _set_bottom_total(frames[i], sums[i].value(), money_decimals);
  if (!kept.isEmpty()) {
    // Column 0 is hidden: the first shown cell carries the current row.
    invoices_table->setCurrentCell(0, 1);
    // Called directly as well as through the signal: when row 0 was already selected before the
    // reload, the selection does not change and no signal comes, although the row may now hold
    // another invoice.
    _selected_invoice_changed();
  } else {
    // With nothing listed, an id left from the earlier list would let the buttons act on an
    // invoice that is no longer shown.
    current_invoice_id.reset();
  }
}

void PurchaseInvoicesPage::_selected_invoice_changed() {
  const int row = invoices_table->currentRow();
  const QTableWidgetItem* item = row < 0 ? nullptr : invoices_table->item(row, 0);
  if (!item) {
    current_invoice_id.reset();
    return;
  }
  current_invoice_id = cell_id(item);
}

// Tells the user to select an invoice when none is current, so callers can simply return on an
// empty result. The invoice is read from the service at this moment, with its lines, and not taken
// from the table's texts, so an action works on the stored state.
std::optional<QVariantMap> PurchaseInvoicesPage::_selected_invoice() {
  if (!current_invoice_id || *current_invoice_id == 0) {
    prompter().information(this, tr_text(QStringLiteral("purchase_invoices.alert_title")),
                           tr_text(QStringLiteral("purchase_invoices.select_invoice_first")));
    return std::nullopt;
  }
  return purchase_service->get_invoice(*current_invoice_id);
}

// Resets the search and the filters but not the two dates, which no longer matter once their box
// is unticked. The final load is needed even so: clearing the search field triggers none, and the
// other controls signal only when their value really changes.
void PurchaseInvoicesPage::_refresh() {
  search_input->clear();
  payment_filter->setCurrentIndex(0);
  status_filter->setCurrentIndex(0);
  include_dates->setChecked(false);
  _load_invoices();
}

// Warns the user itself, so callers just stop on false. The cast is there because the message box
// wants a parent that is not const.
bool PurchaseInvoicesPage::_may_manage() const {
  if (has_permission(user, kManage)) return true;
  prompter().warning(const_cast<PurchaseInvoicesPage*>(this), tr_text(QStringLiteral("common.warning")),
                     translator.refusal(kNoManageRight));
  return false;
}

void PurchaseInvoicesPage::_open_editor(const QVariantMap& invoice, bool read_only) {
  PurchaseInvoiceDialog editor(product_service, supplier_service, purchase_service, cashier_service, user, invoice,
                               read_only, this);
  // An empty map opens the editor for a new invoice. After a save the date filter is switched off,
  // because an invoice dated outside the range would otherwise be missing from the list; the
  // search, payment and status filters stay. A dialog opened for reading changes nothing, so no
  // reload follows it.
  if (prompter().exec_dialog(editor) == QDialog::Accepted && !read_only) {
    include_dates->setChecked(false);
    _load_invoices();
  }
}

void PurchaseInvoicesPage::_add_invoice() {
  if (!_may_manage()) return;
  _open_editor({}, false);
}

void PurchaseInvoicesPage::_edit_invoice() {
  if (!_may_manage()) return;
  const auto invoice = _selected_invoice();
  if (!invoice) return;
  // Checked on the invoice just read and not on the row, so one cancelled since the list was
  // loaded is refused too.
  if (text_of(invoice->value(QStringLiteral("status"))) == QLatin1String("cancelled")) {
    prompter().information(this, tr_text(QStringLiteral("purchase_invoices.alert_title")),
                           tr_text(QStringLiteral("purchase_invoices.alert_cancelled")));
    return;
  }
  _open_editor(*invoice, false);
}

// Needs no right to manage purchases, and opens cancelled invoices as well, because the editor is
// read-only here.
void PurchaseInvoicesPage::_show_details() {
  const auto invoice = _selected_invoice();
  if (!invoice) return;
  _open_editor(*invoice, true);
}

// Permission, selection and confirmation come in that order, and nothing is changed until the user
// has agreed. The change itself, its failure message and the reload are handed to change_at_hand
// as three separate functions.
void PurchaseInvoicesPage::_cancel_invoice() {
  if (!has_permission(user, QStringLiteral("purchases.cancel_invoice"), kManage)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(kNoCancelRight));
    return;
  }
  const auto invoice = _selected_invoice();
  if (!invoice) return;
  const QString number = text_of(invoice->value(QStringLiteral("invoice_no")));
  if (!prompter().question(this, tr_text(QStringLiteral("purchase_invoices.confirm_delete_title")),
                           tr_text(QStringLiteral("purchase_invoices.confirm_delete_msg"),
                                   {{QStringLiteral("invoice_no"), number}})))
    return;
  const qint64 id = to_int(invoice->value(QStringLiteral("id")));
  // Read before the cancellation, so that the audit row keeps the status the invoice had and not
  // the one it is given.
  const QString old_status = text_of(invoice->value(QStringLiteral("status")));
  const qint64 canceller = to_int(user.value(QStringLiteral("id")), 0);
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.cancel"),
       tr_text(QStringLiteral("kept_change.purchase_invoices"), {{QStringLiteral("number"), number}}).trimmed(),
       QStringLiteral("purchase_invoices.delete_failed")},
      [&] {
        // The cancellation, the cash it gives back (through the canceller's
        // open shift) and its audit row are one unit of work.
        purchase_service->cancel_purchase_invoice(id, canceller, [&](Connection& c) {
          AuditNote note = sensitive_action_note(user, QStringLiteral("cancel"), QStringLiteral("purchase_invoice"), id,
                                                 number, QStringLiteral("إلغاء فاتورة مشتريات"));
          note.old_value = old_status;
          append_audit_note(c, note);
        });
      },
      [this](const std::exception& error) { return translator.refusal(customer_views::error_text(error)); },
      [this] { _load_invoices(); });
}

void PurchaseInvoicesPage::_print_placeholder() {
  const auto invoice = _selected_invoice();
  if (!invoice) return;
  try {
    // The page is written to a file first and then opened from the returned path. The invoice
    // number is part of the file's name. A failure to build, write or open it ends in the same
    // warning.
    const QString path = purchase_printing::write_report(
        QStringLiteral("purchase_invoice_") + text_of(invoice->value(QStringLiteral("invoice_no"))),
        _purchase_invoice_html(*invoice));
    open_written_file(this, tr_text(QStringLiteral("purchase_invoices.print_title")), path, translator);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("purchase_invoices.print_title")),
                       translator.refusal(customer_views::error_text(error)));
  }
}

QString PurchaseInvoicesPage::_purchase_invoice_html(const QVariantMap& invoice) const {
  return purchase_printing::invoice_html(invoice, translator);
}

// ---------------------------------------------------------------- editor

namespace {

// A field keeps room for `widest` and for its placeholder whole, as the
// style draws it: inside its frame, its padding, its text margins and the
// two pixels a line edit keeps on each side. Its layout may not squeeze it
// below that.
void keep_whole(QLineEdit* field, const QString& widest = QString()) {
  // The font and the frame are settled only once the field is polished, so measuring comes after
  // it. The style is then asked how much of a trial width of 400 is left for text: if it answers
  // 380, the chrome is 20, plus the text margins, plus 4. A widest text of 50 then needs at least
  // 50 + 24 + 1 = 75 pixels when there are no text margins.
  field->ensurePolished();
  QStyleOptionFrame option;
  option.initFrom(field);
  option.rect = QRect(0, 0, 400, field->sizeHint().height());
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  const QMargins margins = field->textMargins();
  const int chrome = option.rect.width() -
                     field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() +
                     margins.left() + margins.right() + 4;
  const QFontMetrics metrics = field->fontMetrics();
  const int text = std::max({metrics.horizontalAdvance(widest), metrics.horizontalAdvance(field->text()),
                             metrics.horizontalAdvance(field->placeholderText())});
  field->setMinimumWidth(text + chrome + 1);
}

}  // namespace

PurchaseInvoiceDialog::PurchaseInvoiceDialog(std::shared_ptr<ProductService> product_service,
                                             std::shared_ptr<SupplierService> supplier_service,
                                             std::shared_ptr<PurchaseService> purchase_service,
                                             std::shared_ptr<CashierService> cashier_service,
                                             const QVariantMap& user, const QVariantMap& invoice, bool read_only,
                                             QWidget* parent)
    : QDialog(parent),
      product_service(std::move(product_service)),
      supplier_service(std::move(supplier_service)),
      purchase_service(std::move(purchase_service)),
      cashier_service(std::move(cashier_service)),
      user(user),
      invoice(invoice),
      read_only(read_only) {
  // What the editor shows as it opens, asked together: on a till the
  // editor shows one round trip after it was asked for, not one a read,
  // and the keys typed meanwhile are its own.
  keys_typed_while_opening(this);
  // Each read fills a variable of its own, so their order among themselves does not matter. The
  // services are reached through this-> because the constructor's parameters have the same names
  // as the members and have already been moved from. The next invoice number is asked for even
  // when an invoice is edited; _load_invoice then replaces it.
  QString language, invoice_no;
  Records suppliers, warehouses;
  read_together({[&language] { language = device_language(); },
                 [this] { money_decimals = store_currency_decimals(); },
                 [this, &invoice_no] { invoice_no = this->purchase_service->next_invoice_no(); },
                 [this, &suppliers] { suppliers = this->supplier_service->list_suppliers(QString()); },
                 [this, &warehouses] { warehouses = this->product_service->list_warehouses(); }});
  // From here on tr_text answers in the right language, so the translator has to be set before the
  // title and before _build_ui makes any caption.
  translator = Translator(language);
  setWindowTitle(tr_text(QStringLiteral("purchase_invoices.dialog_add_edit_title")));
  setMinimumSize(1100, 760);
  setLayoutDirection(translator.direction());
  // The widgets come first, then the contents of the choosers, and after them the stored invoice,
  // which selects its supplier and warehouse from those contents. Read-only mode comes last,
  // because for an invoice with returns it writes over the paid and remaining figures that loading
  // has set.
  _build_ui(invoice_no);
  _show_suppliers(suppliers, QString());
  _show_warehouses(warehouses);
  // The editor shows while its list is asked for.
  product_search->refresh();
  if (!invoice.isEmpty()) _load_invoice(invoice);
  _set_read_only(read_only);
  // Keys typed while it opens go to the search, never to an amount.
  search_input->setFocus(Qt::OtherFocusReason);
  // Never narrower than its form: squeezed below it, the form's captions
  // and fields would overlap and cut each other.
  setMinimumWidth(std::max(minimumWidth(), layout()->totalMinimumSize().width()));
  setWindowState(windowState() | Qt::WindowMaximized);
}

QString PurchaseInvoiceDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QLabel* PurchaseInvoiceDialog::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  // A caption keeps its whole text; the fields beside it give way.
  label->ensurePolished();
  // The size hint is true only after polishing, when the style's font is known. Setting it as the
  // minimum makes the layout take missing width from the fields.
  label->setMinimumWidth(label->sizeHint().width());
  return label;
}

QLabel* PurchaseInvoiceDialog::_value_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("summaryValueLabel"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* PurchaseInvoiceDialog::_static_value(const QString& text) {
  QLabel* label = _value_label(text);
  label->setMinimumHeight(24);
  return label;
}

qint64 PurchaseInvoiceDialog::_user_warehouse() const { return warehouse_of(user); }

// Builds the form in three parts: the header fields with the amounts, the lines beside the product
// search, and the buttons. Several handlers connected on the way read widgets created further
// down, so no field may change its value here after it has been connected.
void PurchaseInvoiceDialog::_build_ui(const QString& invoice_no) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* heading = page_title(tr_text(QStringLiteral("purchase_invoices.dialog_add_edit_title")));
  heading->setAlignment(Qt::AlignCenter);
  root->addWidget(heading);

  auto* top = new QHBoxLayout();
  auto* right = new QFrame();
  auto* left = new QFrame();
  QGridLayout* right_grid = nullptr;
  QGridLayout* left_grid = nullptr;
  // Both frames get the same grid settings. The pairs hold the address of each grid pointer, so
  // the loop can fill right_grid and left_grid, which are declared outside it.
  for (auto [frame, grid] : {std::pair{right, &right_grid}, std::pair{left, &left_grid}}) {
    frame->setObjectName(QStringLiteral("classicGroupFrame"));
    *grid = new QGridLayout(frame);
    (*grid)->setContentsMargins(12, 12, 12, 12);
    (*grid)->setHorizontalSpacing(14);
    (*grid)->setVerticalSpacing(10);
  }

  // The number is a proposal; the field can be edited, and _collect_invoice sends whatever it
  // holds.
  invoice_no_input = new QLineEdit(invoice_no);
  supplier_invoice_no_input = new QLineEdit();
  invoice_date = new QDateEdit(QDate::currentDate());
  invoice_date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
  invoice_date->setCalendarPopup(true);
  // Without this right a new invoice stays on today's date and an edited one on its stored date.
  if (!has_permission(user, QStringLiteral("date.edit"))) invoice_date->setEnabled(false);
  // Every supplier can be reached: Enter in the search field refills the
  // chooser with the suppliers matching it.
  supplier_search = new QLineEdit();
  supplier_search->setPlaceholderText(tr_text(QStringLiteral("common.search")));
  supplier_combo = new QComboBox();
  warehouse_combo = new QComboBox();
  payment_method = new QComboBox();
  for (const auto& [key, word] : payment_entries()) payment_method->addItem(tr_text(key), word);
  // Connected after the entries are added: the first entry becomes current at once, and
  // _recalculate_totals would then read amount fields and a lines table that do not exist yet.
  connect(payment_method, &QComboBox::currentIndexChanged, this, &PurchaseInvoiceDialog::_recalculate_totals);
  notes_input = new QTextEdit();
  notes_input->setFixedHeight(56);
  discount_percent = new QLineEdit(QStringLiteral("0"));
  discount_input = new QLineEdit(_money_text(0.0));
  tax_percent = new QLineEdit(QStringLiteral("0"));
  tax_input = new QLineEdit(_money_text(0.0));
  // The discount percentage writes the discount amount, and the amount is what gets saved. The tax
  // works both ways: a percentage sets the rate, a typed amount sets the rate it corresponds to,
  // and the rate is sent along with the amount.
  connect(discount_percent, &QLineEdit::textChanged, this, &PurchaseInvoiceDialog::_discount_percent_changed);
  connect(discount_input, &QLineEdit::textChanged, this, &PurchaseInvoiceDialog::_recalculate_totals);
  connect(tax_percent, &QLineEdit::textChanged, this, &PurchaseInvoiceDialog::_tax_percent_changed);
  connect(tax_input, &QLineEdit::textChanged, this, &PurchaseInvoiceDialog::_tax_amount_changed);
  subtotal_label = _value_label(_money_text(0.0));
  total_label = _value_label(_money_text(0.0));
  // Room for a percent and for an amount of six figures, whole.
  for (QLineEdit* percent : {discount_percent, tax_percent}) keep_whole(percent, QStringLiteral("100.00"));
  for (QLineEdit* amount : {discount_input, tax_input}) keep_whole(amount, _money_text(999999.0));
  keep_whole(invoice_no_input);
  keep_whole(supplier_search);

  auto* supplier_row = new QHBoxLayout();
  supplier_row->setSpacing(6);
  supplier_row->addWidget(supplier_search, 1);
  supplier_row->addWidget(supplier_combo, 2);
  connect(supplier_search, &QLineEdit::returnPressed, this, [this] { _load_suppliers(supplier_search->text()); });

  // These fill rows 0 to 7; the rows placed separately below take 8 to 11. The entry without a
  // widget is the supplier's, whose place is taken by the row holding search field and chooser.
  const QList<QPair<QString, QWidget*>> pairs = {
      {QStringLiteral("purchase_invoices.col_type"), _static_value(tr_text(QStringLiteral("purchase_invoices.type_purchase")))},
      {QStringLiteral("purchase_invoices.col_invoice_no"), invoice_no_input},
      {QStringLiteral("purchase_invoices.supplier_invoice_no_label"), supplier_invoice_no_input},
      {QStringLiteral("purchase_invoices.date_label"), invoice_date},
      {QStringLiteral("purchase_invoices.col_supplier"), nullptr},
      {QStringLiteral("purchase_invoices.warehouse_label"), warehouse_combo},
      {QStringLiteral("purchase_invoices.payment_label"), payment_method},
      {QStringLiteral("purchase_invoices.notes_label"), notes_input},
  };
  // Twelve rows do not fit a 768-pixel screen above the lines: the header
  // runs in two pairs of columns, rows 0-5 first, then rows 6-11.
  auto place = [right_grid](int row, QWidget* caption, QObject* field) {
    // Row 4 lands in grid row 4 of the first pair of columns, and row 7 in grid row 1 of the
    // second pair. The field may be a widget or a layout, which share only QObject as a base, so
    // the cast decides how it is added.
    const int r = row % 6, c = row < 6 ? 0 : 2;
    right_grid->addWidget(caption, r, c);
    if (auto* w = qobject_cast<QWidget*>(field))
      right_grid->addWidget(w, r, c + 1);
    else
      right_grid->addLayout(qobject_cast<QLayout*>(field), r, c + 1);
  };
  for (int row = 0; row < pairs.size(); ++row)
    place(row, _field_label(tr_text(pairs[row].first)),
          pairs[row].second ? static_cast<QObject*>(pairs[row].second) : supplier_row);
  auto amount_row = [this](QLineEdit* percent, const QString& caption_key, QLineEdit* amount) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(percent, 1);
    row->addWidget(_field_label(tr_text(caption_key)));
    row->addWidget(amount, 2);
    return row;
  };
  place(8, _field_label(tr_text(QStringLiteral("purchase_invoices.discount_percent_label"))),
        amount_row(discount_percent, QStringLiteral("purchase_invoices.discount_amount_label"), discount_input));
  place(9, _field_label(tr_text(QStringLiteral("purchase_invoices.tax_percent_label"))),
        amount_row(tax_percent, QStringLiteral("purchase_invoices.tax_amount_label"), tax_input));
  place(10, _field_label(tr_text(QStringLiteral("purchase_invoices.total_invoice_label"))), subtotal_label);
  place(11, _field_label(tr_text(QStringLiteral("purchase_invoices.net_invoice_amount"))), total_label);
  right_grid->setColumnStretch(1, 1);
  right_grid->setColumnStretch(3, 1);

  paid_input = new QLineEdit(_money_text(0.0));
  keep_whole(paid_input, _money_text(999999.0));
  connect(paid_input, &QLineEdit::textChanged, this, &PurchaseInvoiceDialog::_recalculate_totals);
  remaining_label = _value_label(_money_text(0.0));
  supplier_balance_label = _value_label(_money_text(0.0));
  cash_register_check = new QCheckBox(tr_text(QStringLiteral("purchase_invoices.cash_register_check")));
  // Ticked to begin with. _save looks at it for a new invoice; an edit follows the stored payment
  // whatever the box says.
  cash_register_check->setChecked(true);
  left_grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.paid_amount_label"))), 0, 0);
  left_grid->addWidget(paid_input, 1, 0);
  left_grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.remaining_return_label"))), 2, 0);
  left_grid->addWidget(remaining_label, 3, 0);
  left_grid->addWidget(_field_label(tr_text(QStringLiteral("purchase_invoices.remaining_credit_label"))), 4, 0);
  left_grid->addWidget(supplier_balance_label, 5, 0);
  left_grid->addWidget(cash_register_check, 6, 0);
  // Stays hidden unless _set_read_only shows an invoice that has returns.
  returns_label = _field_label(QString());
  returns_label->setWordWrap(true);
  returns_label->hide();
  left_grid->addWidget(returns_label, 7, 0);
  left_grid->setRowStretch(8, 1);
  top->addWidget(left, 1);
  top->addWidget(right, 2);
  root->addLayout(top);

  auto* body = new QHBoxLayout();
  // The columns are used by number throughout the dialog: 0 the hidden product id, 1 the name, 2
  // the quantity, 3 the cost, 4 the discount, 5 the line total, 6 the remove cell. Inserting one
  // means changing those numbers everywhere, including the two given to scanned_cells.
  items_table = new QTableWidget(0, 7);
  items_table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList item_headers;
  for (const char* key : {"col_id", "col_item_name", "col_qty", "col_cost", "col_discount", "col_total", "action_remove"})
    item_headers << tr_text(QStringLiteral("purchase_invoices.") + QLatin1String(key));
  items_table->setHorizontalHeaderLabels(item_headers);
  items_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  items_table->horizontalHeader()->setSectionResizeMode(6, QHeaderView::ResizeToContents);
  items_table->setColumnHidden(0, true);
  // A code scanned into a quantity or a cost is no figure, however short.
  scanned_cells = new ScannedCells(items_table, {2, 3});
  // The signal comes for the program's own writes as well as for the user's. That is why the
  // methods that fill cells block the table's signals and then refresh the totals themselves.
  connect(items_table, &QTableWidget::itemChanged, this, &PurchaseInvoiceDialog::_item_changed);
  connect(items_table, &QTableWidget::cellClicked, this, &PurchaseInvoiceDialog::_item_cell_clicked);
  body->addWidget(items_table, 3);

  auto* search_panel = group_frame();
  search_panel->setMinimumWidth(420);
  auto* panel_layout = new QVBoxLayout(search_panel);
  panel_layout->setContentsMargins(10, 10, 10, 10);
  panel_layout->setSpacing(8);
  search_input = new QLineEdit();
  search_input->setPlaceholderText(tr_text(QStringLiteral("purchase_invoices.search_product_placeholder")));
  search_input->setMinimumHeight(30);
  keep_whole(search_input);
  products_table = new QTableWidget(0, 4);
  products_table->setObjectName(QStringLiteral("classicDataTable"));
  products_table->setHorizontalHeaderLabels(
      {tr_text(QStringLiteral("purchase_invoices.col_id")), tr_text(QStringLiteral("purchase_invoices.col_item_code")),
       tr_text(QStringLiteral("purchase_invoices.col_item_name")), tr_text(QStringLiteral("purchase_invoices.col_last_cost"))});
  // The hidden id is what _add_selected_product and _add_clicked_product load the product by.
  products_table->setColumnHidden(0, true);
  products_table->horizontalHeader()->setMinimumSectionSize(80);
  products_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  products_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  products_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  products_table->verticalHeader()->setDefaultSectionSize(26);
  products_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  products_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  products_table->setMinimumHeight(200);
  add_product_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                       tr_text(QStringLiteral("purchase_invoices.action_add")));
  add_product_button->setObjectName(QStringLiteral("inlineActionButton"));
  add_product_button->setMinimumHeight(32);
  panel_layout->addWidget(search_input);
  panel_layout->addWidget(products_table, 1);
  panel_layout->addWidget(add_product_button);
  body->addWidget(search_panel, 1);
  root->addLayout(body, 1);
  product_search = new LiveSearch(
      search_input,
      [this](const QString& term) -> LiveSearch::Read {
        // The warehouse is read from the chooser when the search is made, and falls back to the
        // user's own while the chooser is empty or holds no valid id. The inner function gets
        // service, term and warehouse as copies, so it can do its reading without touching a
        // widget.
        qint64 warehouse = warehouse_combo->count() > 0 ? to_int(warehouse_combo->currentData(), 0) : 0;
        if (warehouse <= 0) warehouse = _user_warehouse();
        return [service = product_service, term, warehouse] { return service->search_every_product(term, warehouse); };
      },
      [this](const QString&, const Records& rows) { _show_products(rows); }, [] { return is_network_client(); },
      this);
  // Codes scanned into the search, each asked about as its Enter comes; the
  // search is empty for what is typed next.
  product_scans = new ScanQueue(
      search_input,
      [service = product_service](const QStringList& codes) -> ScanAsks::Read {
        return [service, codes] { return service->products_by_codes(codes); };
      },
      [] { return is_network_client(); }, this);
  // The queue hands over one scan together with the products found for its codes, and
  // _add_scanned_code picks the one that matches.
  product_scans->add_one = [this](const ScanQueue::Scan& scan, const Records& found) {
    _add_scanned_code(scan.code, found);
  };
  product_search->hold_off = [this] { return product_scans->busy(); };
  // A code scanned onto a line's quantity or cost is scanned as into the search.
  scanned_cells->take_scans([this](const QString& code) { product_scans->taken(code); });
  auto* pace = new ScanPace(search_input);
  connect(search_input, &QLineEdit::returnPressed, this, [this, pace] {
    const QString typed = search_input->text().trimmed();
    // Enter ends a scanned code as well as a typed word, and the pace of the keys tells them
    // apart. A scan goes to the queue as a code; otherwise, or when the field is empty, Enter adds
    // the product selected in the list.
    if (pace->scanned() && !typed.isEmpty()) {
      product_scans->entered(typed);
      return;
    }
    _add_selected_product();
  });
  connect(products_table, &QTableWidget::itemDoubleClicked, this,
          [this](const QTableWidgetItem* item) { _add_clicked_product(item->row()); });
  connect(add_product_button, &QPushButton::clicked, this, &PurchaseInvoiceDialog::_add_selected_product);

  auto* bottom = new QHBoxLayout();
  close_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                 tr_text(QStringLiteral("purchase_invoices.action_close")));
  close_button->setObjectName(QStringLiteral("inlineActionButton"));
  save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                tr_text(invoice.isEmpty() ? QStringLiteral("purchase_invoices.save_invoice_button")
                                                          : QStringLiteral("purchase_invoices.save_edit_button")));
  save_button->setObjectName(QStringLiteral("posFinishButton"));
  bottom->addWidget(close_button);
  bottom->addWidget(save_button, 1);
  root->addLayout(bottom);
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  // The save finds every code scanned before it.
  connect(save_button, &QPushButton::clicked, this, [this] {
    product_scans->add_all();
    _save();
  });
}

void PurchaseInvoiceDialog::_load_suppliers(const QString& term) {
  _show_suppliers(supplier_service->list_suppliers(term), term);
}

void PurchaseInvoiceDialog::_show_suppliers(const Records& suppliers, const QString& term) {
  // Clearing the chooser loses the choice, so it is noted first. After a search by name the
  // earlier supplier is selected again if he is among the matches; if not, the first match becomes
  // the current one.
  const QVariant keep = supplier_combo->currentData();
  supplier_combo->clear();
  for (const Record& s : suppliers)
    supplier_combo->addItem(text_of(s.value(QStringLiteral("code"))) + QStringLiteral(" - ") +
                                text_of(s.value(QStringLiteral("name"))),
                            s.value(QStringLiteral("id")));
  if (keep.isValid() && !term.trimmed().isEmpty()) _set_combo_data(supplier_combo, keep);
}

void PurchaseInvoiceDialog::_load_warehouses() { _show_warehouses(product_service->list_warehouses()); }

void PurchaseInvoiceDialog::_show_warehouses(const Records& warehouses) {
  warehouse_combo->clear();
  // Only the user's own warehouse is offered, or the first of the list when his is not in it, and
  // the chooser is locked either way. If the list is empty the chooser stays empty, and
  // _collect_invoice then sends warehouse 1.
  const qint64 allowed = _user_warehouse();
  for (const Record& w : warehouses)
    if (to_int(w.value(QStringLiteral("id"))) == allowed)
      warehouse_combo->addItem(translator.seeded_name(text_of(w.value(QStringLiteral("name")))), w.value(QStringLiteral("id")));
  if (warehouse_combo->count() == 0 && !warehouses.isEmpty())
    warehouse_combo->addItem(translator.seeded_name(text_of(warehouses.first().value(QStringLiteral("name")))),
                             warehouses.first().value(QStringLiteral("id")));
  warehouse_combo->setEnabled(false);
}

void PurchaseInvoiceDialog::_show_products(const Records& listed) {
  // Every unblocked product may be bought, sold out or never stocked; each
  // row carries its last cost (no read a row).
  Records products;
  for (const Record& p : listed)
    if (!is_truthy(p.value(QStringLiteral("is_blocked")))) products.append(p);
  products_table->setRowCount(static_cast<int>(products.size()));
  for (int i = 0; i < products.size(); ++i) {
    const Record& p = products[i];
    _set_row(products_table, i,
             {p.value(QStringLiteral("id")), text_of(p.value(QStringLiteral("code"))),
              translator.product_name(p), purchase_screens::cost(p.value(QStringLiteral("last_purchase_cost")))},
             true);
  }
  // The first row is selected so that Enter in the search adds the best-placed product without a
  // click.
  if (!products.isEmpty()) products_table->selectRow(0);
}

// Fills the form from a stored invoice. Setting the amounts fires the same handlers as typing
// does, so the order counts: the amounts go in while the table has no lines, and the tax rate is
// settled at the very end, because the tax field's handler changes it on the way.
void PurchaseInvoiceDialog::_load_invoice(const QVariantMap& stored) {
  invoice_no_input->setText(text_of(stored.value(QStringLiteral("invoice_no"))));
  supplier_invoice_no_input->setText(text_of(stored.value(QStringLiteral("supplier_invoice_no"))));
  const QDate date =
      QDate::fromString(text_of(stored.value(QStringLiteral("invoice_date"))).left(10), QStringLiteral("yyyy-MM-dd"));
  // A stored date that does not read falls back to today. The first ten characters leave out a
  // time of day.
  invoice_date->setDate(date.isValid() ? date : QDate::currentDate());
  // The invoice's own supplier is always offered, even beyond the first page.
  const QVariant supplier_id = stored.value(QStringLiteral("supplier_id"));
  // The id is looked for both as stored and as text, since either form may be in the chooser's
  // data. A supplier who is not listed is added with his code and name; the selection further down
  // then finds him.
  if (!loose::is_falsy(supplier_id) && supplier_combo->findData(supplier_id) < 0 &&
      supplier_combo->findData(loose::text_form(supplier_id)) < 0) {
    QString caption = text_of(stored.value(QStringLiteral("supplier_name")));
    try {
      const Record s = supplier_service->load_supplier(to_int(supplier_id));
      caption = text_of(s.value(QStringLiteral("code"))) + QStringLiteral(" - ") + text_of(s.value(QStringLiteral("name")));
    } catch (const std::exception&) {
      // A removed supplier still shows under its stored name.
    }
    supplier_combo->addItem(caption, supplier_id);
  }
  _set_combo_data(supplier_combo, supplier_id);
  _set_combo_data(warehouse_combo, stored.value(QStringLiteral("warehouse_id")));
  // Words of another language or older data still show as stored.
  const QString method = text_of(stored.value(QStringLiteral("payment_method")));
  // The unknown word becomes an entry of its own, with itself as data, so saving the invoice sends
  // back the same word and does not switch it to another payment method.
  if (!method.isEmpty() && payment_method->findData(method) < 0) payment_method->addItem(method, method);
  _set_combo_data(payment_method, method);
  paid_input->setText(_money_text(_to_float(stored.value(QStringLiteral("paid"), 0))));
  discount_input->setText(_money_text(_to_float(stored.value(QStringLiteral("discount"), 0))));
  // Set before the lines are added. Against no goods, a tax above 0 gives no rate, so the stored
  // amount stays untouched while the lines come in one by one.
  tax_input->setText(_money_text(_to_float(stored.value(QStringLiteral("tax"), 0))));
  notes_input->setPlainText(text_of(stored.value(QStringLiteral("notes"))));
  items_table->setRowCount(0);
  for (const QVariant& line : stored.value(QStringLiteral("items")).toList()) _add_product_row(line.toMap());
  // The rate the invoice was saved at (for an older one, the shop's rate
  // when it gives the stored tax); without one the stored tax stays as it is.
  const QVariant rate = stored.value(QStringLiteral("tax_rate"));
  // A stored rate of 0 is a rate, and the tax then follows it as 0. An empty or missing one means
  // that no rate is known, and _recalculate_totals leaves the tax amount as it is.
  if (rate.isValid() && !rate.isNull() && !text_of(rate).trimmed().isEmpty())
    tax_rate = _to_float(rate);
  else
    tax_rate.reset();
  _show_tax_rate();
  _recalculate_totals();
}

// Works one way: with false it returns and the form stays editable. It has to run after
// _load_invoice, whose recalculation would replace the figures after returns written here.
void PurchaseInvoiceDialog::_set_read_only(bool on) {
  if (!on) return;
  for (QWidget* w : std::initializer_list<QWidget*>{
           invoice_no_input, supplier_invoice_no_input, invoice_date, supplier_search, supplier_combo, warehouse_combo,
           payment_method, paid_input, discount_percent, discount_input, tax_percent, tax_input, notes_input,
           search_input, products_table, items_table})
    w->setEnabled(false);
  save_button->hide();
  // The details read the invoice after its returns, as the list and the
  // supplier's account do; the lines and the paper's total stay as saved.
  if (to_int(invoice.value(QStringLiteral("returns_count")), 0) > 0) {
    const AfterReturns left = purchase_after_returns(invoice, money_decimals);
    {
      // Without the blocker the new paid amount would run _recalculate_totals, which works out the
      // remaining from the invoice's full total. The remaining after returns is shown directly
      // instead.
      const QSignalBlocker blocker(paid_input);
      paid_input->setText(_money_text(left.paid));
    }
    _show_remaining(left.remaining);
    returns_label->setText(
        tr_text(QStringLiteral("purchase_invoices.returns_label")) + QStringLiteral(": ") +
        _money_text(to_double(invoice.value(QStringLiteral("returned_total")))) + QStringLiteral("\n") +
        tr_text(QStringLiteral("purchase_invoices.after_returns_label")) + QStringLiteral(": ") + _money_text(left.total));
    returns_label->show();
    // The box concerns a payment being saved, and nothing is saved from this view.
    cash_register_check->hide();
  }
}

// Tries the value as it is and then as text, so an id kept as a number also finds an entry that
// holds it as text. A null or unknown value leaves the current entry unchanged, so callers who
// need a certain entry have to add it first.
void PurchaseInvoiceDialog::_set_combo_data(QComboBox* combo, const QVariant& value) {
  if (!value.isValid() || value.isNull()) return;
  int index = combo->findData(value);
  if (index < 0) index = combo->findData(loose::text_form(value));
  if (index >= 0) combo->setCurrentIndex(index);
}

void PurchaseInvoiceDialog::_set_row(QTableWidget* table, int row, const QVariantList& values, bool readonly,
                                     const QSet<int>& readonly_columns) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(loose::text_form(values[c]));
    item->setTextAlignment(Qt::AlignCenter);
    // The flag is removed either for the whole row, as in the product list, or for the named
    // columns, as in the lines, where quantity, cost and discount stay editable.
    if (readonly || readonly_columns.contains(c)) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, c, item);
  }
}

void PurchaseInvoiceDialog::_add_selected_product() {
  // After the codes scanned before, on the list the search says now.
  product_scans->add_all();
  try {
    product_search->catch_up();
  } catch (const std::exception& error) {
    // No list to take a product from: nothing is added.
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(customer_views::error_text(error)));
    return;
  }
  // Read after the search has caught up, because the table may have been refilled by it. Without a
  // current row the first one is taken, and an empty list adds nothing.
  int row = products_table->currentRow();
  if (row < 0 && products_table->rowCount() > 0) row = 0;
  if (row < 0 || !products_table->item(row, 0)) return;
  _add_product(product_service->load_product(cell_id(products_table->item(row, 0))));
  // The term stays visible but selected, so the next keys or the next scan replace it.
  search_input->selectAll();
}

void PurchaseInvoiceDialog::_add_clicked_product(int row) {
  // The product clicked in the list shown, even where a newer search's list
  // is on its way; after the codes scanned before.
  const QTableWidgetItem* item = products_table->item(row, 0);
  if (!item) return;
  // The id is taken before the waiting scans are added, so what happens to the list meanwhile
  // cannot change which product is added.
  const qint64 id = cell_id(item);
  product_scans->add_all();
  _add_product(product_service->load_product(id));
  search_input->selectAll();
}

// A product has one line: adding it again raises that line's quantity by one, so 2.5 becomes 3.5,
// and keeps the line's cost and discount. A product not yet on the invoice gets a new line of
// quantity 1 at its last purchase cost, or at 0 when it has none.
void PurchaseInvoiceDialog::_add_product(const Record& product) {
  const qint64 id = to_int(product.value(QStringLiteral("id")));
  const int line = _find_item_row(id);
  if (line >= 0) {
    // A quantity the save would refuse stays as typed: one more of it is no figure.
    if (const std::optional<double> quantity = _line_figure(line, 2)) {
      _set_line_figure(line, 2, *quantity + 1);
      // Called by hand because _set_line_figure blocks the table's signals. Without it the
      // quantity would change while the line total and the invoice totals stayed as they were.
      _item_changed(items_table->item(line, 2));
    }
    // With the keyboard on the lines, it stays on its cell (the next code's
    // keys may be in its editor already): moving it would close that editor
    // mid-code. The raised line is shown instead.
    const QWidget* keyboard = QApplication::focusWidget();
    if (keyboard && (keyboard == items_table || items_table->isAncestorOf(keyboard)))
      items_table->scrollToItem(items_table->item(line, 2));
    else
      items_table->selectRow(line);
    return;
  }
  _add_product_row({{QStringLiteral("product_id"), id},
                    {QStringLiteral("product_name"), product.value(QStringLiteral("name_ar"))},
                    {QStringLiteral("product_name_en"), product.value(QStringLiteral("name_en"))},
                    {QStringLiteral("quantity"), 1},
                    {QStringLiteral("unit_cost"), product.value(QStringLiteral("last_purchase_cost"), 0)},
                    {QStringLiteral("discount"), 0}});
}

void PurchaseInvoiceDialog::_add_scanned_code(const QString& code, const Records& found) {
  // The products already found are tried first, which saves a read for each scan. The separate
  // lookup runs only when none of them carries the code.
  std::optional<Record> product = row_of_code(found, code);
  // An extra barcode (or no product's code) is looked up on its own.
  if (!product) product = product_of_code(*product_service, code);
  if (product && !is_truthy(product->value(QStringLiteral("is_blocked")))) {
    _add_product(*product);
    return;
  }
  // No product that may be bought: the code shows in the search, and the
  // next scan replaces it.
  product_scans->leave_in_field(code);
}

// Serves both new products and the lines of a stored invoice, which is why it accepts the cost
// under either of two names and takes a missing quantity as 1. Each line is appended at the end.
void PurchaseInvoiceDialog::_add_product_row(const QVariantMap& item) {
  const int row = items_table->rowCount();
  {
    // Without the blocker, writing the cells would run _item_changed on a row that is only partly
    // filled. _set_line_figure blocks the signals again inside this block, which does no harm:
    // each blocker restores the state it found. The totals are worked out once, after the blocker
    // is gone.
    const QSignalBlocker blocker(items_table);
    items_table->insertRow(row);
    const double quantity = item.contains(QStringLiteral("quantity")) ? _to_float(item.value(QStringLiteral("quantity"))) : 1.0;
    const double cost = _to_float(item.contains(QStringLiteral("unit_cost")) ? item.value(QStringLiteral("unit_cost"))
                                                                             : item.value(QStringLiteral("cost")));
    const double discount = _to_float(item.value(QStringLiteral("discount")));
    // The three figure cells are created empty here and filled below, so that number and text are
    // written together in one place. The line total never goes below zero: 3 at 1.5 less 0.5 gives
    // 4, and 1 at 2 less 5 gives 0.
    _set_row(items_table, row,
             {item.value(QStringLiteral("product_id")), translator.line_product_name(item), QString(),
              QString(), QString(), _money_text(std::max(quantity * cost - discount, 0.0)),
              tr_text(QStringLiteral("purchase_invoices.action_remove"))},
             false, {0, 1, 5, 6});
    // The line shows the name in the interface language and stores the one it always stored.
    items_table->item(row, 1)->setData(kStoredNameRole, text_of(item.value(QStringLiteral("product_name"))));
    _set_line_figure(row, 2, quantity);
    _set_line_figure(row, 3, cost);
    _set_line_figure(row, 4, discount);
  }
  _recalculate_totals();
}

// Tells two cases apart: a cell that does not exist counts as 0, while a cell whose text was
// refused has no figure and gives an empty result. Callers must not turn the second into 0, or a
// mistyped quantity would count as none.
std::optional<double> PurchaseInvoiceDialog::_line_figure(int row, int column) const {
  const QTableWidgetItem* cell = items_table->item(row, column);
  if (!cell) return 0.0;
  const QVariant kept = cell->data(kFigureRole);
  if (!kept.isValid()) return std::nullopt;
  return stored_number(kept);
}

FigureRule PurchaseInvoiceDialog::_line_rule(int column) const {
  // Quantities to three places and costs to the four they are kept at, both
  // typed; a line's discount in the currency's unit, empty for none.
  if (column == 2) return FigureRule{3, false, true};
  if (column == 3) return FigureRule{4, false, true};
  return FigureRule{money_decimals};
}

// Names the column and the product, so a refusal tells the user which cell is meant. Either part
// is left empty when its item is missing.
QString PurchaseInvoiceDialog::_line_caption(int row, int column) const {
  const QTableWidgetItem* header = items_table->horizontalHeaderItem(column);
  const QTableWidgetItem* name = items_table->item(row, 1);
  return line_field_caption(header ? header->text() : QString(), name ? name->text() : QString());
}

TypedFigure PurchaseInvoiceDialog::_typed_field(const QLineEdit* input, const QString& label_key,
                                                const FigureRule& rule) const {
  // The form's captions may end in a colon, which would look odd inside a sentence; "Paid:" is
  // handed on as "Paid".
  QString caption = tr_text(label_key).trimmed();
  while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
  return read_figure(input->text(), caption.trimmed(), rule, translator);
}

// For calculating while the user types: a text that does not read gives no value, and the words of
// the refusal are dropped. The caption is empty for that reason.
std::optional<double> PurchaseInvoiceDialog::_typed_value(const QLineEdit* input, const FigureRule& rule) const {
  return read_figure(input->text(), QString(), rule, translator).value;
}

// Returns the words for the first figure that does not read, or nothing when all do. The order is
// the discount and tax fields, the paid amount, then the lines from the top, each from quantity to
// discount.
std::optional<QString> PurchaseInvoiceDialog::_typed_refusal() const {
  const QList<std::tuple<const QLineEdit*, QString, FigureRule>> fields = {
      {discount_percent, QStringLiteral("purchase_invoices.discount_percent_label"), kDiscountPercentRule},
      {discount_input, QStringLiteral("purchase_invoices.discount_amount_label"), FigureRule{money_decimals}},
      {tax_percent, QStringLiteral("purchase_invoices.tax_percent_label"), kTaxPercentRule},
      {tax_input, QStringLiteral("purchase_invoices.tax_amount_label"), FigureRule{money_decimals}},
  };
  for (const auto& [input, label_key, rule] : fields)
    if (TypedFigure typed = _typed_field(input, label_key, rule); !typed) return typed.refusal;
  // On credit the paid field counts as 0 both in the totals and in what is sent, so its text is
  // not checked.
  if (_payment_word() != kCredit)
    if (TypedFigure typed = _typed_field(paid_input, QStringLiteral("purchase_invoices.paid_amount_label"),
                                         FigureRule{money_decimals});
        !typed)
      return typed.refusal;
  for (int row = 0; row < items_table->rowCount(); ++row)
    for (int column = 2; column <= 4; ++column) {
      const QTableWidgetItem* cell = items_table->item(row, column);
      // A cell that holds a figure has been read already. For the others the text is read again
      // with the line's caption, this time to get the words of the refusal.
      if (!cell || _line_figure(row, column)) continue;
      TypedFigure typed = read_figure(cell->text(), _line_caption(row, column), _line_rule(column), translator);
      if (!typed) return typed.refusal;
    }
  return std::nullopt;
}

// Writes the exact figure into the data and its formatted form into the text, and records that
// text as the one last left in the cell. The signals are blocked, so the caller has to refresh the
// totals.
void PurchaseInvoiceDialog::_set_line_figure(int row, int column, double value) {
  QTableWidgetItem* cell = items_table->item(row, column);
  if (!cell) return;
  const QSignalBlocker blocker(items_table);
  cell->setData(kFigureRole, value);
  cell->setText(_line_figure_text(column, value));
  cell->setData(kLeftTextRole, cell->text());
}

// The one place that decides how a line figure is written. _item_changed compares a cell's text
// with this result to see whether the user changed it, so writing a cell in another format would
// look like an edit.
QString PurchaseInvoiceDialog::_line_figure_text(int column, double value) const {
  if (column == 3) return format_cost(value);
  if (column == 4) return _money_text(value);
  return _fmt(value);
}

int PurchaseInvoiceDialog::_find_item_row(qint64 product_id) const {
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const QTableWidgetItem* item = items_table->item(row, 0);
    if (item && cell_id(item) == product_id) return row;
  }
  return -1;
}

void PurchaseInvoiceDialog::_item_cell_clicked(int row, int column) {
  // A click counts only in the remove column. The row goes without a question, and the stored
  // invoice keeps the line until the form is saved.
  if (read_only || column != 6) return;
  items_table->removeRow(row);
  _recalculate_totals();
}

void PurchaseInvoiceDialog::_item_changed(QTableWidgetItem* item) {
  if (!item || item->column() < 2 || item->column() > 4) return;
  const int row = item->row();
  // Only a text the user changed gives the line a new figure, read as the
  // save reads it; a text it refuses stays as typed and holds no figure.
  const QVariant kept = item->data(kFigureRole);
  // Opening and leaving a cell without typing brings back the same text, so the kept figure stays,
  // with any places beyond those shown. Reading the text each time would round it.
  if (!kept.isValid() || item->text() != _line_figure_text(item->column(), stored_number(kept))) {
    const TypedFigure typed = read_figure(item->text(), QString(), _line_rule(item->column()), translator);
    const QSignalBlocker blocker(items_table);
    // An empty variant marks the cell as refused: _line_figure then gives nothing, and
    // _typed_refusal finds the cell at the save. The blocker is needed because setting data raises
    // the same signal again and would call this method from within itself.
    item->setData(kFigureRole, typed ? QVariant(*typed) : QVariant());
    item->setData(kLeftTextRole, item->text());
  }
  const std::optional<double> quantity = _line_figure(row, 2);
  const std::optional<double> cost = _line_figure(row, 3);
  const std::optional<double> discount = _line_figure(row, 4);
  {
    const QSignalBlocker blocker(items_table);
    // The line total needs all three figures; if one was refused, the cell shows the mark for no
    // total and not an outdated amount.
    if (QTableWidgetItem* total = items_table->item(row, 5))
      total->setText(quantity && cost && discount ? _money_text(std::max(*quantity * *cost - *discount, 0.0))
                                                  : no_total_text());
  }
  _recalculate_totals();
}

// Summing the exact figures can differ from summing what is shown. Three lines of 1 at 0.3333 show
// 0.33 each with two decimals, which adds up to 0.99, while their sum of 0.9999 rounds to 1.00.
// The result is not rounded here; callers do that with _money.
std::optional<double> PurchaseInvoiceDialog::_subtotal() const {
  // From the lines' own figures, as the purchase service adds them, not the
  // rounded line totals shown; none while a line holds a figure the save refuses.
  CompensatedSum sum;
  for (int row = 0; row < items_table->rowCount(); ++row) {
    if (!items_table->item(row, 5)) continue;
    const std::optional<double> quantity = _line_figure(row, 2);
    const std::optional<double> cost = _line_figure(row, 3);
    const std::optional<double> discount = _line_figure(row, 4);
    if (!quantity || !cost || !discount) return std::nullopt;
    // Neither a negative discount nor one larger than the line counts in full: the first is taken
    // as 0, the second brings the line to 0, so no line can lower the others.
    sum.add(std::max(*quantity * *cost - std::max(*discount, 0.0), 0.0));
  }
  return sum.value();
}

double PurchaseInvoiceDialog::_money(double value) const { return round_money(value, money_decimals); }
QString PurchaseInvoiceDialog::_money_text(double value) const { return money_text(value, money_decimals); }

double PurchaseInvoiceDialog::_discount() const {
  // As the service: the goods and the discount in the currency's unit, the
  // discount stopping at the goods.
  const double goods = _money(_subtotal().value_or(0.0));
  const double typed = _typed_value(discount_input, FigureRule{money_decimals}).value_or(0.0);
  // With goods of 10, a typed 12 gives 10 and a typed -1 gives 0. Only the result is limited; the
  // field keeps what was typed, so a discount entered before its lines counts in full once they
  // are there.
  return std::min(_money(std::max(typed, 0.0)), goods);
}

void PurchaseInvoiceDialog::_discount_percent_changed() {
  // Any percentage typed sets the amount, 0 included: a percentage set back
  // to 0 leaves no amount of an earlier one behind.
  // A percentage that does not read changes nothing (the save refuses the amount left).
  // So do lines that do not read: the totals show none then.
  const std::optional<double> percent = _typed_value(discount_percent, kDiscountPercentRule);
  const std::optional<double> goods = _subtotal();
  if (!percent || !goods) {
    _recalculate_totals();
    return;
  }
  // Goods of 80 at 12.5 percent write an amount of 10. The change of text then runs
  // _recalculate_totals through the amount field's own signal.
  discount_input->setText(_money_text(_money(*goods * *percent / 100.0)));
}

void PurchaseInvoiceDialog::_tax_percent_changed() {
  // Kept even with no lines yet: the amount follows as lines come. A rate
  // that does not read changes nothing, and the totals show none.
  if (const std::optional<double> rate = _typed_value(tax_percent, kTaxPercentRule)) tax_rate = *rate;
  _recalculate_totals();
}

void PurchaseInvoiceDialog::_tax_amount_changed() {
  // The amount written by _recalculate_totals is rounded, and taking a rate from it would shift
  // the rate. With two decimals, 5 percent of 3.33 is written as 0.17, which would read back as
  // about 5.11 percent.
  if (writing_tax) return;
  // A typed amount sets the rate it is of the goods after the discount.
  // An amount that does not read, or goods that do not, set no rate.
  const std::optional<double> typed = _typed_value(tax_input, FigureRule{money_decimals});
  const std::optional<double> goods = _subtotal();
  if (!typed || !goods) {
    _recalculate_totals();
    return;
  }
  // Goods of 100 less a discount of 20 leave a base of 80, and a typed tax of 4 sets the rate to 5
  // percent. On a base of 0 there is nothing to divide by: an amount above 0 then leaves no rate
  // and stands as typed, and otherwise the rate is 0.
  const double base = std::max(_money(*goods) - _discount(), 0.0);
  const double amount = *typed;
  if (base > 0)
    tax_rate = std::max(amount, 0.0) / base * 100.0;
  else
    tax_rate = amount > 0 ? std::nullopt : std::optional<double>(0.0);
  _show_tax_rate();
  _recalculate_totals();
}

void PurchaseInvoiceDialog::_show_tax_rate() {
  // Without the blocker the shortened text would come back through _tax_percent_changed and
  // replace the exact rate by the one rounded to two places.
  const QSignalBlocker blocker(tax_percent);
  // An amount typed against no goods is of no rate.
  if (!tax_rate) {
    tax_percent->clear();
    return;
  }
  // Two places, with zeros at the end removed: 5 shows as "5" and 12.5 as "12.5". The zeros are
  // cut only when there is a point, so that 10 could not become 1.
  QString text = QString::number(*tax_rate, 'f', 2);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  tax_percent->setText(text);
}

// An entry without a stored word counts as credit, so the totals, the check and the save agree on
// the method.
QString PurchaseInvoiceDialog::_payment_word() const {
  const QString word = payment_method->currentData().toString();
  return word.isEmpty() ? kCredit : word;
}

// With goods of 100, a discount of 20 and a rate of 5, the base is 80, the tax 4 and the net total
// 84; 50 paid in cash leaves 34. On credit the paid amount counts as 0 and 84 remains. Each figure
// is worked out from the fields and the lines again, so the method can be called at any time and
// in any order of edits.
void PurchaseInvoiceDialog::_recalculate_totals() {
  // The figures the purchase service stores: the discount stops at the
  // goods, so the VAT is always owed. A total is shown only from figures
  // the save takes: while one does not read, the totals made of it show none.
  const auto show = [this](QLabel* label, std::optional<double> value) {
    label->setText(value ? _money_text(*value) : no_total_text());
  };
  const std::optional<double> goods = _subtotal();
  const FigureRule money_rule{money_decimals};
  const bool percents_read = _typed_value(discount_percent, kDiscountPercentRule) && _typed_value(tax_percent, kTaxPercentRule);
  const std::optional<double> typed_discount = _typed_value(discount_input, money_rule);
  std::optional<double> typed_tax = _typed_value(tax_input, money_rule);
  std::optional<double> subtotal;
  std::optional<double> total;
  if (goods) {
    subtotal = _money(*goods);
    const double base = std::max(*subtotal - _discount(), 0.0);
    // Without a known rate the tax field stands as it is. The same holds while the discount or a
    // percentage does not read, since the amount would then rest on a wrong base.
    if (tax_rate && typed_discount && percents_read) {
      // An amount the user is typing already gives this figure: it is left
      // as typed, and so is one that does not read.
      const double amount = _money(base * *tax_rate / 100.0);
      // The comparison is by value, so "4" is left alone where the amount is 4.000 and the cursor
      // is not disturbed while typing. Differences under 0.0005, half of the third decimal, count
      // as none.
      if (typed_tax && std::abs(*typed_tax - amount) >= 0.0005) {
        writing_tax = true;
        tax_input->setText(_money_text(amount));
        writing_tax = false;
        // typed_tax was read from the old text, so it is brought up to the amount just written
        // before the total is made from it.
        typed_tax = amount;
      }
    }
    if (typed_discount && typed_tax && percents_read) total = _money(base + _money(std::max(*typed_tax, 0.0)));
  }
  std::optional<double> remaining;
  const std::optional<double> paid = _payment_word() == kCredit ? std::optional<double>(0.0) : _typed_value(paid_input, money_rule);
  if (total && paid) remaining = *total - *paid;
  // Kept for _overpayment_confirmed, which compares the paid amount with it. It is empty while no
  // total can be given.
  net_total_ = total;
  show(subtotal_label, subtotal);
  show(total_label, total);
  _show_remaining(remaining);
}

// One text goes into both labels. A total of 84 with 100 paid shows -16; no value shows the mark
// for no total. Also called by _set_read_only, with the remaining after returns.
void PurchaseInvoiceDialog::_show_remaining(std::optional<double> remaining) {
  // Paid beyond the total is carried to the supplier's balance as owed back
  // by him: a negative remaining, as the stored invoice, his account, the
  // register and the paper hold it, never a 0 that hides it.
  QString text = no_total_text();
  if (remaining) {
    double left = _money(*remaining);
    if (left == 0.0) left = 0.0;  // no "-0.00"
    text = _money_text(left);
  }
  remaining_label->setText(text);
  supplier_balance_label->setText(text);
}

bool PurchaseInvoiceDialog::_overpayment_confirmed(double paid) {
  // With 100 paid on a net total of 84 the excess is 16, and the user is asked. The difference is
  // rounded to the currency's unit first, so a tiny remainder of the arithmetic raises no
  // question. An exact or smaller payment, or no total, passes without one.
  const double excess = net_total_ ? _money(paid - *net_total_) : 0.0;
  if (excess <= 0.0) return true;
  // A slipped zero would move the drawer and the supplier's account by it.
  return prompter().question(this, tr_text(QStringLiteral("purchase_invoices.overpaid_title")),
                             tr_text(QStringLiteral("purchase_invoices.overpaid_msg"),
                                     {{QStringLiteral("paid"), _money_text(paid)},
                                      {QStringLiteral("total"), _money_text(*net_total_)},
                                      {QStringLiteral("excess"), _money_text(excess)}}));
}

// Throws for a text that does not read, so it may be called only where the exception is caught, as
// in _save.
double PurchaseInvoiceDialog::_typed_amount(const QLineEdit* input, const QString& label_key) const {
  // Refused in words, never saved as 0 ("100o" paid is no payment of 0).
  const TypedFigure typed = _typed_field(input, label_key, FigureRule{money_decimals});
  if (!typed) throw UserError(typed.refusal);
  return *typed;
}

// Builds the header as the service receives it. The discount goes out as typed and not as limited
// by _discount. A missing supplier is sent as an empty value, and a missing warehouse as 1.
QVariantMap PurchaseInvoiceDialog::_collect_invoice() const {
  const QString method = _payment_word();
  const QVariant warehouse = warehouse_combo->currentIndex() >= 0 ? warehouse_combo->currentData() : QVariant(1);
  QVariantMap sent{
      {QStringLiteral("invoice_no"), invoice_no_input->text()},
      {QStringLiteral("supplier_invoice_no"), supplier_invoice_no_input->text()},
      {QStringLiteral("invoice_date"), invoice_date->date().toString(QStringLiteral("yyyy-MM-dd"))},
      {QStringLiteral("supplier_id"), supplier_combo->currentIndex() >= 0 ? supplier_combo->currentData() : QVariant()},
      {QStringLiteral("warehouse_id"), loose::is_falsy(warehouse) ? QVariant(1) : warehouse},
      {QStringLiteral("discount"), _typed_amount(discount_input, QStringLiteral("purchase_invoices.discount_amount_label"))},
      {QStringLiteral("tax"), _typed_amount(tax_input, QStringLiteral("purchase_invoices.tax_amount_label"))},
      {QStringLiteral("paid"),
       method == kCredit ? 0.0 : _typed_amount(paid_input, QStringLiteral("purchase_invoices.paid_amount_label"))},
      {QStringLiteral("payment_method"), method},
      {QStringLiteral("notes"), notes_input->toPlainText()},
  };
  // Left out when no rate is known, for example for a tax amount typed against no goods; the
  // amount is sent in either case.
  if (tax_rate) sent.insert(QStringLiteral("tax_percent"), *tax_rate);
  return sent;
}

// The name sent is the one kept beside the cell and not the one shown, so saving in another
// interface language does not change the stored product name.
QVariantList PurchaseInvoiceDialog::_collect_items() const {
  QVariantList items;
  // Saving reads every cell first (_typed_refusal): a cell without a figure sends none.
  const auto line_figure = [this](int row, int c) {
    const std::optional<double> figure = _line_figure(row, c);
    return figure ? QVariant(*figure) : QVariant();
  };
  for (int row = 0; row < items_table->rowCount(); ++row)
    items.append(QVariantMap{{QStringLiteral("product_id"), cell_id(items_table->item(row, 0))},
                             {QStringLiteral("product_name"),
                              items_table->item(row, 1) ? items_table->item(row, 1)->data(kStoredNameRole).toString()
                                                        : QString()},
                             {QStringLiteral("quantity"), line_figure(row, 2)},
                             {QStringLiteral("unit_cost"), line_figure(row, 3)},
                             {QStringLiteral("discount"), line_figure(row, 4)}});
  return items;
}

// Checks, recalculates, collects, asks about an overpayment and then sends. Each step before the
// sending can stop the save with nothing stored and the form unchanged, and the dialog closes only
// after the service has answered without an error.
void PurchaseInvoiceDialog::_save() {
  QVariantMap sent;
  Record result;
  // The service books the drawer with the stored paid amount, in the same
  // unit of work as the invoice. An edit always follows the stored payment,
  // so the drawer never keeps cash for a figure the invoice no longer holds.
  std::optional<qint64> drawer_user;
  // Left empty when the drawer is not to be touched: without a cashier service or a user, or for a
  // new invoice whose box is not ticked. An edit passes the user even when the box is unticked.
  if (cashier_service && !user.isEmpty() && (!invoice.isEmpty() || cash_register_check->isChecked()))
    drawer_user = to_int(user.value(QStringLiteral("id")), 0);
  try {
    // Every figure typed is read before anything is sent: one the save
    // refuses is named, echoed as typed, and nothing is stored.
    if (const std::optional<QString> why = _typed_refusal()) throw UserError(*why);
    // It has to come before _collect_invoice as well, because it may still write the tax amount
    // that is collected there.
    _recalculate_totals();  // the net total asked about is the one the save stores
    sent = _collect_invoice();
    if (!_overpayment_confirmed(to_double(sent.value(QStringLiteral("paid"))))) return;  // the form keeps what was typed
    Records lines;
    for (const QVariant& line : _collect_items()) lines.append(line.toMap());
    if (!invoice.isEmpty())
      result = purchase_service->update_purchase_invoice(to_int(user.value(QStringLiteral("id")), 0),
                                                         to_int(invoice.value(QStringLiteral("id"))), sent,
                                                         lines, drawer_user);
    else {
      // A new invoice goes through keyed_save, while an edit is sent directly. The function must
      // pass on the header and lines it is handed, and not the outer variables they were made
      // from.
      result = keyed_save.save(sent, lines, [&](const Record& keyed, const Records& items) {
        return purchase_service->complete_purchase(to_int(user.value(QStringLiteral("id")), 0), keyed, items,
                                                   drawer_user);
      });
    }
  } catch (const std::exception& error) {
    keyed_save.tell_failure(this, translator, error, QStringLiteral("purchase_invoices.save_failed_title"),
                            translator.refusal(customer_views::error_text(error)));
    // The dialog stays open with everything as typed, so the user can correct it and save again.
    return;
  }
  // A result that says nothing about the drawer counts as recorded. The warning is separate from
  // the message after it because the invoice itself is stored in both cases.
  if (!result.value(QStringLiteral("cash_recorded"), true).toBool())
    prompter().warning(this, tr_text(QStringLiteral("cashier.title")),
                       tr_text(QStringLiteral("pos.cashier_not_recorded")).trimmed());
  prompter().information(this, tr_text(QStringLiteral("purchase_invoices.saved_title")),
                         tr_text(QStringLiteral("purchase_invoices.saved_msg"),
                                 {{QStringLiteral("invoice_no"), result.value(QStringLiteral("invoice_no"))}}));
  // Gives the register the accepted result on which _open_editor loads its list again.
  accept();
}

// The close button leads here, and so do Escape and the window's own close button, which QDialog
// passes to reject(). The dialog therefore stays open by any of these ways when keyed_save does
// not let it go.
void PurchaseInvoiceDialog::reject() {
  if (keyed_save.may_leave(this, translator)) QDialog::reject();
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("purchase_invoices", [](tarnu::MainWindow& w) -> QWidget* {
  // No page is made without these three services, since both the register and the editor call them
  // without checking. The cashier service may be missing: _save tests for it and then leaves the
  // drawer out.
  if (!w.product_service || !w.supplier_service || !w.purchase_service) return nullptr;
  return new tarnu::PurchaseInvoicesPage(w.product_service, w.supplier_service, w.purchase_service, w.cashier_service,
                                         w.user);
})
