/*
 * Shows a purchase invoice's lines in a grid, takes the quantities to give back and has
 * PurchaseService store the return. Picking an invoice in the combo runs _invoice_changed, which
 * reads it and lets _load_items rebuild the grid. Edits go through _recalculate_total, whose
 * amounts come from the service's own preparation of the return rather than from arithmetic here.
 * Saving collects the same lines and sends them under the key held by return_save_, while
 * first_save_ keeps the figures prepared for that key. While a return is unconfirmed, its invoice
 * and grid must stay put, so the loading methods check return_save_ before they replace anything.
 */
#include "accounting_pos/ui/purchases/purchase_returns_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QBrush>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/printing/purchase_printing.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

namespace {

using purchase_screens::fmt;
using purchase_screens::money;

using purchase_screens::text_of;

// Shown in the state column and also compared by _is_deleted_row, so the cell text doubles as the
// row's flag. It is written both when a line is marked on the page and when nothing was left of it
// at loading.
const QString kMarked = QStringLiteral("مرتجع كامل");
// Where the cost cell keeps the stored unit cost beside its text.
constexpr int kCostRole = Qt::UserRole + 1;
// The name cell shows a name chosen for the language, so the name stored on the invoice line
// travels beside it under this role and is read back by _collect_items.
constexpr int kStoredNameRole = Qt::UserRole + 2;

}  // namespace

// The order in the body matters: _build_ui formats the first total with money_decimals, and
// _load_invoices reads invoice_combo and fills items_table, which _build_ui creates.
PurchaseReturnsPage::PurchaseReturnsPage(std::shared_ptr<PurchaseService> purchase_service, const QVariantMap& user,
                                         QWidget* parent)
    : QWidget(parent),
      purchase_service(std::move(purchase_service)),
      user(user),
      translator(device_language()) {
  // In this body the plain names purchase_service and user mean the parameters, and the service
  // pointer has already been moved out of its parameter. Code added here has to reach the members
  // through this-> or through a method.
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  money_decimals = store_currency_decimals();
  _build_ui();
  _load_invoices();
  ask_before_leaving(*this, return_save_, translator);
}

QString PurchaseReturnsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Builds the action panel, the header fields and the grid, and connects their signals. No invoice
// is loaded here. The grid's columns are 0 product id (hidden), 1 name, 2 invoiced quantity, 3
// quantity spin box, 4 unit cost, 5 line total, 6 state and 7 the whole-line button; the other
// methods address them by these numbers.
void PurchaseReturnsPage::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  QFrame* panel = purchase_screens::action_panel(
      this, tr_text(QStringLiteral("return.purchase_title")),
      {{tr_text(QStringLiteral("return.save")), QStyle::SP_DialogSaveButton, [this] { _save_return(); }},
       {tr_text(QStringLiteral("action.clear")), QStyle::SP_BrowserReload,
        [this] {
          // Clear starts another return: an unconfirmed one is asked about first.
          if (!return_save_.leave_for_new(this, translator)) return;
          // The prepared figures belong to the return being left, so they go before the quantities
          // are emptied.
          first_save_.reset();
          _clear_return_quantities();
        }},
       {QStringLiteral("استرجاع كامل الفاتورة"), QStyle::SP_DialogApplyButton, [this] { _return_full_invoice(); }},
       {QStringLiteral("طباعة مرتجع الشراء"), QStyle::SP_FileDialogDetailedView, [this] { _print_return(); }}},
      180, QMargins(12, 16, 12, 16), 12, &action_buttons);
  root->addWidget(panel);

  auto* content = new QWidget();
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(8);
  auto* header = group_frame();
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(12);
  return_no_input = new QLineEdit(purchase_service->next_return_no());
  return_no_input->setObjectName(QStringLiteral("compactInput"));
  return_no_input->setReadOnly(true);
  invoice_search_input = new QLineEdit();
  invoice_search_input->setObjectName(QStringLiteral("compactInput"));
  invoice_search_input->setPlaceholderText(QStringLiteral("ابحث برقم الفاتورة أو المورد..."));
  connect(invoice_search_input, &QLineEdit::textChanged, this, &PurchaseReturnsPage::_filter_invoices);
  invoice_combo = new QComboBox();
  invoice_combo->setObjectName(QStringLiteral("compactInput"));
  // The combo is still empty here and _load_invoices fills it with signals blocked, so this slot
  // does not run before items_table and total_label exist.
  connect(invoice_combo, &QComboBox::currentIndexChanged, this, [this] { _invoice_changed(); });
  total_label = new QLabel(money_text(0.0, money_decimals));
  total_label->setObjectName(QStringLiteral("summaryValueLabel"));
  total_label->setAlignment(Qt::AlignCenter);
  total_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #b00000;"));
  notes_input = new QTextEdit();
  notes_input->setObjectName(QStringLiteral("compactTextEdit"));
  notes_input->setFixedHeight(50);
  auto label = [](const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("fieldLabel"));
    return l;
  };
  grid->addWidget(label(QStringLiteral("فاتورة الشراء:")), 0, 0);
  grid->addWidget(invoice_combo, 0, 1);
  grid->addWidget(label(QStringLiteral("بحث سريع:")), 0, 2);
  grid->addWidget(invoice_search_input, 0, 3);
  grid->addWidget(label(tr_text(QStringLiteral("return.no"))), 1, 0);
  grid->addWidget(return_no_input, 1, 1);
  grid->addWidget(label(tr_text(QStringLiteral("product.notes_tab"))), 1, 2);
  grid->addWidget(notes_input, 1, 3);
  grid->addWidget(label(QStringLiteral("إجمالي المرتجع:")), 2, 0);
  grid->addWidget(total_label, 2, 1);
  content_layout->addWidget(header);

  items_table = new QTableWidget(0, 8);
  items_table->setObjectName(QStringLiteral("classicDataTable"));
  items_table->setHorizontalHeaderLabels(
      {QStringLiteral("product_id"), tr_text(QStringLiteral("product.item_name")),
       tr_text(QStringLiteral("return.invoice_qty")), tr_text(QStringLiteral("return.returned_qty_edit")),
       tr_text(QStringLiteral("purchase.cost")), tr_text(QStringLiteral("return.line_total")),
       tr_text(QStringLiteral("return.line_state")), tr_text(QStringLiteral("return.line_whole"))});
  items_table->setColumnHidden(0, true);
  items_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int c : {1, 3, 7}) items_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  content_layout->addWidget(items_table, 1);
  root->addWidget(content, 1);
}

// Refills the combo with the invoices that match the term, then selects one and loads it. The id
// selected before is read first because clear() drops it.
void PurchaseReturnsPage::_load_invoices(const QString& term) {
  const QVariant chosen = invoice_combo->currentData();
  const QString trimmed = term.trimmed();
  // Without the block, clear() and the first addItem would each change the current index and run
  // _invoice_changed on a half-filled list.
  invoice_combo->blockSignals(true);
  invoice_combo->clear();
  qint64 warehouse = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  // A user without a default warehouse, or with a zero or negative id, gets the invoices of
  // warehouse 1.
  if (warehouse <= 0) warehouse = 1;
  for (const Record& invoice : purchase_service->list_invoices(trimmed, warehouse)) {
    // A cancelled purchase has nothing left to give back; another shows what is left.
    if (text_of(invoice.value(QStringLiteral("status"))) == QLatin1String("cancelled")) continue;
    invoice_combo->addItem(text_of(invoice.value(QStringLiteral("invoice_no"))) + QStringLiteral(" - ") +
                               text_of(invoice.value(QStringLiteral("supplier_name"))) + QStringLiteral(" - ") +
                               money(invoice.value(QStringLiteral("total_after_returns"), 0), money_decimals),
                           invoice.value(QStringLiteral("id")));
  }
  invoice_combo->blockSignals(false);
  if (invoice_combo->count() > 0) {
    // The earlier choice is restored only for an empty term. With a search typed, or when findData
    // gives -1 because the invoice is no longer listed, max turns the target into 0 and the first
    // match is chosen.
    const int target = trimmed.isEmpty() && chosen.isValid() ? invoice_combo->findData(chosen) : -1;
    invoice_combo->setCurrentIndex(std::max(target, 0));
    // Called directly because the first item added already became current while signals were
    // blocked, and setting index 0 again emits nothing. For a target above 0 the signal has
    // already run it once, and this second run reloads the same invoice.
    _invoice_changed();
    return;
  }
  // An unconfirmed return stays on the page with its invoice.
  if (return_save_.unconfirmed()) return;
  // No invoice matches and nothing is unconfirmed, so the page is emptied. _recalculate_total then
  // finds no invoice and shows a zero total.
  current_invoice.reset();
  items_table->setRowCount(0);
  notes_input->clear();
  _recalculate_total();
}

// Brings the page in line with the combo's current invoice. An unconfirmed return decides the
// path: for another invoice the user is asked, and a refusal puts the combo back; for the same
// invoice nothing is touched. Otherwise the invoice is read again and the grid rebuilt, which
// drops typed quantities and notes.
void PurchaseReturnsPage::_invoice_changed() {
  const QVariant id = invoice_combo->currentData();
  const bool another = !current_invoice || current_invoice->value(QStringLiteral("id")) != id;
  if (another && return_save_.unconfirmed() && !return_save_.leave_for_new(this, translator)) {
    // The unconfirmed return stays, and so does its invoice.
    const QSignalBlocker blocker(invoice_combo);
    // Relies on current_invoice being set: a save needs an invoice before it can become
    // unconfirmed, and _load_invoices keeps the invoice while that lasts.
    const QVariant kept = current_invoice->value(QStringLiteral("id"));
    int index = invoice_combo->findData(kept);
    // A search may have filtered the kept invoice out of the list. It is then put back at the top,
    // with its number alone as text, so the combo can name the invoice the grid still shows. The
    // blocker above keeps the insertion and the index change from running this method again.
    if (index < 0) {
      invoice_combo->insertItem(0, text_of(current_invoice->value(QStringLiteral("invoice_no"))), kept);
      index = 0;
    }
    invoice_combo->setCurrentIndex(index);
    return;
  }
  // The same invoice listed again (a search typed): an unconfirmed return stays as it is.
  if (!another && return_save_.unconfirmed()) return;
  if (another) {
    // Another invoice: another return, under a key of its own.
    return_save_.start_new();
    first_save_.reset();
  }
  // An empty combo gives an invalid QVariant here, which has no invoice to load.
  if (loose::is_falsy(id)) {
    current_invoice.reset();
    items_table->setRowCount(0);
    _recalculate_total();
    return;
  }
  // Reached for the same invoice too. After a save this reload is what brings the reduced
  // quantities onto the page.
  current_invoice = purchase_service->get_invoice(to_int(id));
  return_no_input->setText(purchase_service->next_return_no());
  _load_items(current_invoice->value(QStringLiteral("items")).toList());
}

// Fills one row per invoice line and works out how much of it can still be returned. Returned
// quantities are known per product, not per line, hence the spreading when a product appears on
// several lines.
void PurchaseReturnsPage::_load_items(const QVariantList& items) {
  // What earlier returns took back is spread over the invoice's lines in
  // order; each line offers only what is left of it.
  QHash<qint64, double> taken = current_invoice
                                    ? purchase_service->returned_quantities(to_int(current_invoice->value(QStringLiteral("id"))))
                                    : QHash<qint64, double>{};
  items_table->blockSignals(true);
  items_table->setRowCount(static_cast<int>(items.size()));
  for (int row = 0; row < items.size(); ++row) {
    const QVariantMap line = items[row].toMap();
    const qint64 product = to_int(line.value(QStringLiteral("product_id")));
    const double invoiced = to_double(line.value(QStringLiteral("quantity")));
    // With lines of 5 and 3 of one product and 6 already returned, the first line uses min(6, 5) =
    // 5 and has 0 left; taken falls to 1, so the second uses 1 and has 2 left. A product never
    // returned reads as 0 from the hash.
    const double used = std::min(taken.value(product), invoiced);
    taken[product] -= used;
    // Rounded because the subtraction of doubles can leave a tiny remainder, which would keep a
    // finished line open; the floor at 0 keeps the upper bound from going below the lower one.
    const double left = std::max(round3(invoiced - used), 0.0);
    auto* spin = new FigureSpinBox(items_table);
    spin->setDecimals(3);
    // The upper bound is what is left, not what was invoiced. _mark_row_deleted and
    // _clear_return_quantities read it back through highest().
    spin->set_bounds(0, left);
    spin->setValue(0);
    spin->setStyleSheet(QStringLiteral("background-color: #fffde7; font-weight: bold;"));
    // Once a key, a text that reads as no figure included.
    connect(spin, &FigureSpinBox::text_edited, this, &PurchaseReturnsPage::_recalculate_total);
    auto* button = new QPushButton(QStringLiteral("إرجاع كامل"), items_table);
    button->setStyleSheet(QStringLiteral("background-color: #ffe1e1; color: #b00000; padding: 2px;"));
    // The row number is captured by value. This holds because the grid is rebuilt as a whole;
    // sorting or removing single rows would make the button act on another line.
    connect(button, &QPushButton::clicked, this, [this, row] { _mark_row_deleted(row); });
    const QString stored_name = text_of(line.value(QStringLiteral("product_name")));
    spin->set_caption(line_field_caption(items_table->horizontalHeaderItem(3)->text(),
                                         translator.product_name(stored_name, text_of(line.value(QStringLiteral("product_name_en"))))));
    // Indexed by column number. The empty fourth entry only keeps the later texts in step with
    // their columns, since column 3 holds the spin box.
    const QStringList texts = {text_of(line.value(QStringLiteral("product_id"))),
                               translator.product_name(stored_name,
                                                       text_of(line.value(QStringLiteral("product_name_en")))),
                               fmt(invoiced),
                               QString(),
                               purchase_screens::cost(line.value(QStringLiteral("unit_cost"), 0)),
                               money(0, money_decimals),
                               left <= 0 ? kMarked : QString()};
    for (int c : {0, 1, 2, 4, 5, 6}) {
      auto* item = new QTableWidgetItem(texts[c]);
      item->setTextAlignment(Qt::AlignCenter);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      items_table->setItem(row, c, item);
    }
    // The cost as the invoice stores it, whatever its text shows.
    items_table->item(row, 4)->setData(kCostRole, to_double(line.value(QStringLiteral("unit_cost"))));
    // The return line keeps the invoice's name, whatever language shows it.
    items_table->item(row, 1)->setData(kStoredNameRole, stored_name);
    items_table->setCellWidget(row, 3, spin);
    items_table->setCellWidget(row, 7, button);
    // Nothing left to return: the line stays shown but locked.
    if (left <= 0) {
      spin->setEnabled(false);
      button->setEnabled(false);
    }
  }
  // The totals are worked out once after the rows are complete, not while cells are still being
  // filled.
  items_table->blockSignals(false);
  notes_input->clear();
  _recalculate_total();
}

// Gives null when the row has no spin box in column 3, so callers test the result before using it.
FigureSpinBox* PurchaseReturnsPage::_spin(int row) const {
  return qobject_cast<FigureSpinBox*>(items_table->cellWidget(row, 3));
}

bool PurchaseReturnsPage::_is_deleted_row(int row) const {
  const QTableWidgetItem* item = items_table->item(row, 6);
  return item && item->text().trimmed() == kMarked;
}

// Sets the line to all that is left of it and locks it. A disabled spin box means the line is
// already marked or had nothing left, so a second call changes nothing. The locked box keeps its
// value, and _collect_items goes by the value alone, so the line is still part of the return.
void PurchaseReturnsPage::_mark_row_deleted(int row) {
  FigureSpinBox* spin = _spin(row);
  if (!spin || !spin->isEnabled()) return;
  items_table->blockSignals(true);
  {
    const QSignalBlocker blocker(spin);
    spin->setValue(spin->highest());
  }
  // A marked line is locked until Clear.
  spin->setEnabled(false);
  items_table->item(row, 6)->setText(kMarked);
  for (int c = 0; c < items_table->columnCount(); ++c) {
    // Columns 3 and 7 hold widgets and start without items, so they get empty ones to carry the
    // colours.
    if (!items_table->item(row, c)) items_table->setItem(row, c, new QTableWidgetItem(QString()));
    items_table->item(row, c)->setBackground(QColor(QStringLiteral("#ffe1e1")));
    items_table->item(row, c)->setForeground(QColor(QStringLiteral("#b00000")));
  }
  items_table->blockSignals(false);
  _recalculate_total();
}

// Lines already locked are passed over by _mark_row_deleted. Lines with a partial quantity typed
// are raised to all that is left.
void PurchaseReturnsPage::_return_full_invoice() {
  for (int row = 0; row < items_table->rowCount(); ++row) _mark_row_deleted(row);
  _recalculate_total();
}

// Puts the quantities back to 0 and undoes the marking. The notes and the chosen invoice stay.
void PurchaseReturnsPage::_clear_return_quantities() {
  items_table->blockSignals(true);
  for (int row = 0; row < items_table->rowCount(); ++row) {
    FigureSpinBox* spin = _spin(row);
    // Both marked and exhausted lines are disabled, and highest() tells them apart: a line marked
    // on this page has a bound above 0 and is opened again, while one with nothing left has 0 and
    // keeps its lock and state text.
    if (spin && spin->highest() > 0) {
      const QSignalBlocker blocker(spin);
      spin->setValue(0);
      spin->setEnabled(true);
      items_table->item(row, 6)->setText(QString());
    }
    items_table->item(row, 5)->setText(money(0, money_decimals));
    for (int c = 0; c < items_table->columnCount(); ++c) {
      if (QTableWidgetItem* item = items_table->item(row, c)) {
        item->setBackground(QBrush());
        item->setForeground(QBrush());
      }
    }
  }
  items_table->blockSignals(false);
  _recalculate_total();
}

// Has the service work out the return from the current quantities: the first part carries the
// totals, the second the valued lines. Nothing comes back without an invoice, without a quantity
// above 0, or when the service throws.
std::optional<std::pair<QVariantMap, QList<QVariantMap>>> PurchaseReturnsPage::_preview() const {
  if (!current_invoice) return std::nullopt;
  Records lines;
  for (const QVariant& line : _collect_items()) lines.append(line.toMap());
  if (lines.isEmpty()) return std::nullopt;
  try {
    return purchase_service->_prepare_purchase_return(
        {{QStringLiteral("invoice_id"), current_invoice->value(QStringLiteral("id"))}}, lines);
  } catch (const std::exception&) {
    // A return the service would refuse (a cancelled invoice) is worth nothing; saving says why.
    return std::nullopt;
  }
}

// Refreshes the line totals and the grand total from _preview. If the service refuses the return,
// there are no valued lines and the amounts show as 0.
void PurchaseReturnsPage::_recalculate_total() {
  // A quantity the save would refuse gives no line total and no total.
  if (!figures_read(*items_table)) {
    const QSignalBlocker blocker(items_table);
    for (int row = 0; row < items_table->rowCount(); ++row) {
      const FigureSpinBox* spin = _spin(row);
      // Only the rows whose text reads as no figure lose their line total; the others keep the
      // amount last shown until the figures can be read again.
      if (QTableWidgetItem* item = items_table->item(row, 5); item && spin && !spin->figure())
        item->setText(no_total_text());
    }
    total_label->setText(no_total_text());
    return;
  }
  const auto preview = _preview();
  const QList<QVariantMap> lines = preview ? preview->second : QList<QVariantMap>{};
  // Valued lines carry no row number, so they are matched by order. With quantities 2, 0 and 1,
  // the first valued line goes to row 0, row 1 shows 0 and the second goes to row 2. This needs
  // the same above-zero test as _collect_items and one valued line, in the same order, for each
  // line sent.
  int next = 0;
  const QSignalBlocker blocker(items_table);
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const FigureSpinBox* spin = _spin(row);
    const bool returned = spin && spin->value() > 0;
    QVariant amount = 0;
    if (returned && next < lines.size()) amount = lines[next++].value(QStringLiteral("line_total"));
    if (QTableWidgetItem* item = items_table->item(row, 5)) item->setText(money(amount, money_decimals));
  }
  // The total is the service's own figure, not a sum of the cells above.
  total_label->setText(money(preview ? preview->first.value(QStringLiteral("total")) : QVariant(0), money_decimals));
}

// Turns the rows with a quantity above 0 into return lines, in grid order. Name and cost come from
// the data stored beside the cell text, so neither the display language nor the formatting of the
// cost reaches the service.
QVariantList PurchaseReturnsPage::_collect_items() const {
  QVariantList items;
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const FigureSpinBox* spin = _spin(row);
    const double quantity = spin ? spin->value() : 0.0;
    if (quantity <= 0) continue;
    items.append(QVariantMap{{QStringLiteral("product_id"), cell_id(items_table->item(row, 0))},
                             {QStringLiteral("product_name"), items_table->item(row, 1)->data(kStoredNameRole).toString()},
                             {QStringLiteral("quantity"), quantity},
                             {QStringLiteral("unit_cost"), stored_number(items_table->item(row, 4)->data(kCostRole))}});
  }
  return items;
}

// Checks the page, has the service value and store the return, then reports, prints and reloads.
// The checks run in order: an invoice, quantities that read as figures, and at least one line.
void PurchaseReturnsPage::_save_return() {
  if (!current_invoice || current_invoice->isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.select_invoice")));
    return;
  }
  if (const auto why = typed_figures_refusal(*items_table, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), *why);
    return;
  }
  Records lines;
  for (const QVariant& line : _collect_items()) lines.append(line.toMap());
  if (lines.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.enter_qty")));
    return;
  }
  Record result;
  QVariantMap stored;
  try {
    // Amounts, tax and refund are the service's own, from the invoice.
    const Record header{{QStringLiteral("return_no"), return_no_input->text()},
                        {QStringLiteral("invoice_id"), current_invoice->value(QStringLiteral("id"))},
                        {QStringLiteral("notes"), notes_input->toPlainText()}};
    // A repeat with the same key and lines reuses the figures prepared the first time. The earlier
    // attempt may have been stored without an answer reaching the page, and preparing again would
    // then work from an invoice already reduced by this very return. A change of lines or key
    // prepares afresh; a change of notes alone does not.
    if (!first_save_ || first_save_->key != return_save_.key() || first_save_->lines != lines) {
      const auto [prepared, valued] = purchase_service->_prepare_purchase_return(header, lines);
      first_save_ = FirstSave{return_save_.key(), lines, prepared, valued};
    }
    const QVariantMap& prepared = first_save_->prepared;
    const Records& valued = first_save_->valued;
    // The refund comes into the signed-in user's drawer with the return.
    std::optional<qint64> drawer_user;
    // With no signed-in user the drawer stays unset instead of being given as id 0.
    if (!user.isEmpty()) drawer_user = to_int(user.value(QStringLiteral("id")), 0);
    // The service gets the header as return_save_ hands it to the callback, not the one built
    // above, so the save goes out under the return's key.
    result = return_save_.save(header, lines, [&](const Record& keyed, const Records& items) {
      return purchase_service->create_purchase_return(to_int(user.value(QStringLiteral("id")), 0), keyed, items,
                                                      drawer_user);
    });
    // The print data is gathered now because it reads current_invoice, the notes and first_save_,
    // which the steps after the save reset or reload. The number is the one in the service's
    // result, not the one shown in the field.
    stored = _return_print_data(text_of(result.value(QStringLiteral("return_no"))), QVariantList(valued.begin(), valued.end()));
    for (const char* key : {"subtotal", "tax"}) stored.insert(QLatin1String(key), prepared.value(QLatin1String(key)));
    stored.insert(QStringLiteral("total"), prepared.value(QStringLiteral("total")));
    stored.insert(QStringLiteral("refund_amount"), prepared.value(QStringLiteral("refund_amount")));
  } catch (const DocumentChangedError& error) {
    // The stored return stands under its number: the page shows what is
    // left of the invoice now, for a new return under a key of its own.
    return_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                              translator.refusal(customer_views::error_text(error)));
    // Must come before _load_invoices: while a return still counts as unconfirmed,
    // _invoice_changed leaves the grid as it is and would not show what is left.
    return_save_.start_new();
    first_save_.reset();
    return_no_input->setText(purchase_service->next_return_no());
    _load_invoices();
    return;
  } catch (const std::exception& error) {
    // An unconfirmed save keeps the page as it is, key and all.
    return_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                              translator.refusal(customer_views::error_text(error)));
    return;
  }
  return_save_.start_new();
  first_save_.reset();
  // A result without this entry counts as recorded, so the warning appears only when the service
  // says the cash was not.
  if (!result.value(QStringLiteral("cash_recorded"), true).toBool())
    prompter().warning(this, tr_text(QStringLiteral("cashier.title")),
                       tr_text(QStringLiteral("pos.cashier_not_recorded")).trimmed());
  prompter().information(this, tr_text(QStringLiteral("message.saved")),
                         tr_text(QStringLiteral("return.purchase_saved"),
                                 {{QStringLiteral("number"), result.value(QStringLiteral("return_no"))}}));
  // The return is stored: the page gets ready for the next one even when
  // the printout cannot be written.
  try {
    _open_return_print(stored);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("return.purchase_print_title")),
                       translator.refusal(customer_views::error_text(error)));
  }
  return_no_input->setText(purchase_service->next_return_no());
  // When the same invoice is selected again, this reads it anew, so the grid offers only what the
  // stored return left and the notes are emptied.
  _load_invoices();
}

// Prints the return as it stands on the page without storing it. Figures come from _preview and
// the number from the field, while _save_return prints the figures and number of the stored
// return.
void PurchaseReturnsPage::_print_return() {
  if (!current_invoice || current_invoice->isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.select_invoice")));
    return;
  }
  const auto preview = _preview();
  if (!preview) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.enter_qty")));
    return;
  }
  QVariantMap data = _return_print_data(return_no_input->text(),
                                        QVariantList(preview->second.begin(), preview->second.end()));
  for (const char* key : {"subtotal", "tax"}) data.insert(QLatin1String(key), preview->first.value(QLatin1String(key)));
  data.insert(QStringLiteral("total"), preview->first.value(QStringLiteral("total")));
  data.insert(QStringLiteral("refund_amount"), preview->first.value(QStringLiteral("refund_amount")));
  _open_return_print(data);
}

// Joins the return's lines with the invoice's number, supplier and warehouse and the notes on the
// page. Totals are not included; both callers add them from the service's figures.
QVariantMap PurchaseReturnsPage::_return_print_data(const QString& return_no, const QVariantList& lines) const {
  const QVariantMap invoice = current_invoice.value_or(QVariantMap{});
  // The paper names each item as the grid does: by the English name the
  // invoice's line was read with, in English.
  QHash<qint64, QString> english_names;
  for (const QVariant& line : invoice.value(QStringLiteral("items")).toList()) {
    const QVariantMap invoiced = line.toMap();
    // Keyed by product, so if a product stands on several invoice lines the last one's English
    // name is used for all of them.
    english_names.insert(to_int(invoiced.value(QStringLiteral("product_id"))),
                         text_of(invoiced.value(QStringLiteral("product_name_en"))));
  }
  QVariantList items;
  for (const QVariant& line : lines) {
    QVariantMap item = line.toMap();
    // A name already on the line is kept; the invoice's fills in only where the line has none.
    if (text_of(item.value(QStringLiteral("product_name_en"))).isEmpty())
      item.insert(QStringLiteral("product_name_en"), english_names.value(to_int(item.value(QStringLiteral("product_id")))));
    items.append(item);
  }
  return {{QStringLiteral("return_no"), return_no},
          {QStringLiteral("invoice_no"), invoice.value(QStringLiteral("invoice_no"))},
          {QStringLiteral("supplier_name"), invoice.value(QStringLiteral("supplier_name"))},
          {QStringLiteral("warehouse_name"), invoice.value(QStringLiteral("warehouse_name"))},
          {QStringLiteral("notes"), notes_input->toPlainText()},
          {QStringLiteral("items"), items}};
}

// Writes the report to a file named after the return number and then opens it. An error thrown
// here goes to the caller; _save_return catches it so that a stored return is not reported as
// failed.
void PurchaseReturnsPage::_open_return_print(const QVariantMap& return_data) {
  const QString html = _purchase_return_html(return_data);
  const QString path =
      purchase_printing::write_report(QStringLiteral("purchase_return_") + text_of(return_data.value(QStringLiteral("return_no"))), html);
  open_written_file(this, tr_text(QStringLiteral("return.purchase_title")), path, translator);
}

QString PurchaseReturnsPage::_purchase_return_html(const QVariantMap& return_data) const {
  return purchase_printing::return_html(return_data, translator);
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("purchase_returns", [](tarnu::MainWindow& w) -> QWidget* {
  // The page asks the service for the next return number while it is being built, so without a
  // service no page is made.
  if (!w.purchase_service) return nullptr;
  return new tarnu::PurchaseReturnsPage(w.purchase_service, w.user);
})
