/*
 * Lets a user take goods back from a stored sale, save that as a return and print the result.
 * Choosing a sale fills the grid with its lines and then lays the stored returns over them, so the
 * quantity boxes hold what is returned in total, while a save sends just what is new. Amounts
 * shown as the return's worth come from the sales service, not from adding up the grid. A save
 * runs under a key kept by return_save_, and one whose outcome is not known holds the page on its
 * sale until it is settled. After a save the stored returns are read again before the statement is
 * shown.
 */
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/widgets/background_work.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

// The order is shared with two positional lists, the header labels in _content_panel and the texts
// in _load_items, so a new column has to go into both at the same place. kReturnQty and
// kFullReturn hold widgets; _style_deleted_row adds items behind them for the colours.
enum Column { kProduct = 0, kName, kInvoiceQty, kReturnQty, kPrice, kLineTotal, kDiscount, kStatus, kFullReturn };

// Travels in a print line's status from _adjusted_invoice_print_data to _render_adjusted_invoice,
// which compares it to choose the words after the item's name. It is a marker between the two, so
// both have to use this constant and not a translated text.
const QString kReturnedMark = QStringLiteral("مسترجع");
const QColor kDeletedBackground(QStringLiteral("#ffe1e1"));
const QColor kDeletedText(QStringLiteral("#b00000"));
// Below this nothing of a line is left to return.
constexpr double kQuantityTolerance = 1e-9;

// A missing key and a null both give an empty string, so an isEmpty test on the result covers an
// absent value as well as a blank one.
QString text_or_empty(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : loose::text_form(value);
}

Records as_records(const QList<QVariantMap>& maps) {
  Records records;
  for (const QVariantMap& map : maps) records.append(map);
  return records;
}

}  // namespace

// The order of the steps matters: the translator and the currency's decimals have to be set before
// _build_ui, which writes captions and a first amount with them, and _load_invoices needs the
// widgets that _build_ui creates.
SalesReturnsPage::SalesReturnsPage(std::shared_ptr<SalesService> sales_service, const QVariantMap& user,
                                   QWidget* parent)
    : QWidget(parent), sales_service(std::move(sales_service)), user(user) {
  settings_service = std::make_shared<SettingsService>();
  const QVariantMap system = settings_service->get_system_settings();
  translator = Translator(device_language(*settings_service));
  money_decimals = currency_decimals(system);
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  try {
    // Read once for the life of the page. The flag decides whether the credit note button exists
    // and which waiting text a save shows. A failure to read it counts as switched off, so the
    // page still opens for plain returns.
    einvoicing_active = EInvoicingService().is_enabled();
  } catch (const std::exception&) {
    einvoicing_active = false;
  }
  _build_ui();
  _load_invoices();
  ask_before_leaving(*this, return_save_, translator);
}

void SalesReturnsPage::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(_actions_panel());
  root->addWidget(_content_panel(), 1);
}

// Builds the buttons from one table of caption, icon, log name and member function, so a further
// action is one more entry. The panel is kept in action_panel_ because _store_return hands it to
// the waiting call.
QFrame* SalesReturnsPage::_actions_panel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("actionPanel"));
  panel->setFixedWidth(180);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(12, 16, 12, 16);
  layout->setSpacing(12);
  auto* title = new QLabel(tr_text(QStringLiteral("return.sales_title")), panel);
  title->setObjectName(QStringLiteral("actionPanelTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addSpacing(12);
  action_panel_ = panel;
  QList<std::tuple<QString, QStyle::StandardPixmap, const char*, void (SalesReturnsPage::*)()>> buttons{
      {tr_text(QStringLiteral("return.save")), QStyle::SP_DialogSaveButton, "save", &SalesReturnsPage::_save_return},
      {tr_text(QStringLiteral("action.clear")), QStyle::SP_BrowserReload, "clear",
       &SalesReturnsPage::_clear_return_quantities},
      {tr_text(QStringLiteral("sales.print_invoice")), QStyle::SP_FileDialogDetailedView, "print",
       &SalesReturnsPage::_print_adjusted_invoice},
      {tr_text(QStringLiteral("return.whole_invoice")), QStyle::SP_DialogApplyButton, "whole invoice",
       &SalesReturnsPage::_return_full_invoice},
  };
  // The credit note of a return is a document of the tax authority's.
  if (einvoicing_active)
    buttons.append({tr_text(QStringLiteral("return.print_credit_note")), QStyle::SP_FileDialogDetailedView,
                    "credit note", &SalesReturnsPage::_print_credit_note});
  for (const auto& [text, icon, action, slot] : buttons) {
    auto* button = new QPushButton(style()->standardIcon(icon), text, panel);
    // The buttons are made in a loop, so this one is recognised by its slot. The member is
    // assigned only when e-invoicing is active, since the entry is not in the table otherwise.
    if (slot == &SalesReturnsPage::_print_credit_note) credit_note_button = button;
    button->setObjectName(QStringLiteral("classicActionButton"));
    // The init-captures copy the loop's values, which refer into a local list that is gone by the
    // time of a click. The slot runs inside run_logged so that an exception is logged and does not
    // travel out through Qt's event handling.
    connect(button, &QPushButton::clicked, this,
            [this, action = action, slot = slot] { run_logged(action, [this, slot] { (this->*slot)(); }); });
    layout->addWidget(button);
    // The panel is 180 pixels unless a button's text needs more.
    button->ensurePolished();
    // setFixedWidth also sets the minimum, so minimumWidth gives back the width reached so far and
    // the panel can only grow. A button hint of 170 makes it 198; a later hint of 120 asks for 148
    // and leaves it at 198. The button is polished first so that its hint takes account of the
    // style.
    panel->setFixedWidth(std::max(panel->minimumWidth(), button->sizeHint().width() + 28));
  }
  layout->addStretch();
  return panel;
}

// Lays out the header fields above the grid of sale lines. It asks the sales service for the next
// return number while building, so the service has to be there before the page is made.
QWidget* SalesReturnsPage::_content_panel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = group_frame(panel);
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(12);

  // Read-only because the number comes from the service. What stands here goes into the header of
  // a save, and the number the service answers with is then written back.
  return_no_input = new QLineEdit(sales_service->next_return_no(), header);
  return_no_input->setObjectName(QStringLiteral("compactInput"));
  return_no_input->setReadOnly(true);
  invoice_search_input = new QLineEdit(header);
  invoice_search_input->setObjectName(QStringLiteral("compactInput"));
  invoice_search_input->setPlaceholderText(tr_text(QStringLiteral("return.search_placeholder")));
  // The list is loaded again with each change of the text, so choosing a sale has to cope with the
  // same sale being chosen many times over; _invoice_changed keeps the return's key in that case.
  connect(invoice_search_input, &QLineEdit::textChanged, this,
          [this](const QString& text) { run_logged("search", [&] { _filter_invoices(text); }); });
  connect(invoice_search_input, &QLineEdit::returnPressed, this,
          [this] { run_logged("search", [this] { _search_invoice(); }); });
  invoice_combo = new QComboBox(header);
  invoice_combo->setObjectName(QStringLiteral("compactInput"));
  connect(invoice_combo, &QComboBox::currentIndexChanged, this,
          [this] { run_logged("choose invoice", [this] { _invoice_changed(); }); });
  total_label = _value_label(_money(0.0));
  total_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #b00000;"));
  valuation_label = _value_label(QString());
  valuation_label->setWordWrap(true);
  notes_input = new QTextEdit(header);
  notes_input->setObjectName(QStringLiteral("compactTextEdit"));
  notes_input->setFixedHeight(50);

  grid->addWidget(_field_label(tr_text(QStringLiteral("return.invoice_no_label"))), 0, 0);
  grid->addWidget(invoice_combo, 0, 1);
  grid->addWidget(_field_label(tr_text(QStringLiteral("return.quick_search"))), 0, 2);
  grid->addWidget(invoice_search_input, 0, 3);
  grid->addWidget(_field_label(tr_text(QStringLiteral("return.no"))), 1, 0);
  grid->addWidget(return_no_input, 1, 1);
  grid->addWidget(_field_label(tr_text(QStringLiteral("product.notes_tab"))), 1, 2);
  grid->addWidget(notes_input, 1, 3);
  grid->addWidget(_field_label(tr_text(QStringLiteral("return.total_label"))), 2, 0);
  grid->addWidget(total_label, 2, 1);
  grid->addWidget(_field_label(tr_text(QStringLiteral("return.valuation_caption"))), 2, 2);
  grid->addWidget(valuation_label, 2, 3);
  einvoice_notice = new QLabel(header);
  einvoice_notice->setObjectName(QStringLiteral("einvoiceNoticeLabel"));
  einvoice_notice->setWordWrap(true);
  einvoice_notice->setStyleSheet(window_notice_style());
  einvoice_notice->hide();
  grid->addWidget(einvoice_notice, 3, 0, 1, 4);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 2);
  layout->addWidget(header);

  items_table = new QTableWidget(0, 9, panel);
  items_table->setObjectName(QStringLiteral("classicDataTable"));
  // The labels go by position and have to follow Column. The first belongs to the hidden product
  // id and is not translated. The label of kReturnQty is read back in _load_items as part of each
  // quantity box's caption.
  items_table->setHorizontalHeaderLabels(
      {QStringLiteral("product_id"), tr_text(QStringLiteral("product.item_name")),
       tr_text(QStringLiteral("return.invoice_qty")), tr_text(QStringLiteral("return.return_qty_edit")),
       tr_text(QStringLiteral("barcode.price")), tr_text(QStringLiteral("return.line_before_vat")),
       tr_text(QStringLiteral("return.original_discount")), tr_text(QStringLiteral("return.status")),
       tr_text(QStringLiteral("return.full_line_header"))});
  items_table->setColumnHidden(kProduct, true);
  // Each figure column takes the width its header and figures need in the
  // font in use; the item's name has the rest.
  items_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Has to come after the call for the whole header, which would otherwise put this column back to
  // the width of its contents.
  items_table->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
  layout->addWidget(items_table, 1);
  return panel;
}

// ---------------------------------------------------------------- invoice choice and grid

void SalesReturnsPage::_filter_invoices(const QString& term) { _load_invoices(term); }

void SalesReturnsPage::_search_invoice() { _load_invoices(invoice_search_input->text()); }

// Refills the list of sales and then loads the one chosen. With a search term the first hit is
// taken; without one the sale chosen before stays if it is still listed. With sales 7, 9 and 12
// listed and 9 current, an empty term chooses index 1, while a term that finds just 12 chooses
// index 0.
void SalesReturnsPage::_load_invoices(const QString& term) {
  // Taken before the list is cleared, as clearing drops the entries' data.
  const QVariant current_id = invoice_combo->currentData();
  const QString search_term = term.trimmed();
  {
    // Clearing the list moves the current index to none, and the first entry added moves it to 0.
    // Unblocked, the first of these would run _invoice_changed without a sale and empty the page
    // during a plain reload.
    const QSignalBlocker blocker(invoice_combo);
    invoice_combo->clear();
    QVariant warehouse = user.value(QStringLiteral("default_warehouse_id"));
    // A user without a default warehouse is given the sales of warehouse 1.
    if (loose::is_falsy(warehouse)) warehouse = 1;
    // Each sale with what is left of it after its returns.
    for (const Record& invoice : sales_service->list_invoices(search_term, to_int(warehouse, 1))) {
      invoice_combo->addItem(text_or_empty(invoice.value(QStringLiteral("invoice_no"))) + QStringLiteral(" - ") +
                                 _money(to_double(invoice.value(QStringLiteral("total_after_returns")))),
                             invoice.value(QStringLiteral("id")));
    }
  }
  if (invoice_combo->count() > 0) {
    const int target = search_term.isEmpty() && current_id.isValid() ? invoice_combo->findData(current_id) : -1;
    invoice_combo->setCurrentIndex(std::max(target, 0));
    // Called directly because the signal cannot be relied on here: the first entry became current
    // while signals were blocked, so setting index 0 again changes nothing and emits nothing.
    _invoice_changed();
    return;
  }
  // A return whose save is not confirmed stays on the page with its sale.
  if (return_save_.unconfirmed()) return;
  // Nothing was found, so the page lets go of its sale as well. Otherwise a save could store a
  // return for a sale that the list no longer shows.
  current_invoice.reset();
  _last_saved_return_no.reset();
  _saved_return_quantities.clear();
  items_table->setRowCount(0);
  notes_input->clear();
  _recalculate_total();
}

// Moves the page to the sale chosen in the list. An unconfirmed return on another sale is settled
// first, while current_invoice still is that return's sale, because settling may store it and
// reload the grid from there. After that an altered sale is refused, and the lines and the stored
// returns are loaded.
void SalesReturnsPage::_invoice_changed() {
  const QVariant invoice_id = invoice_combo->currentData();
  if (return_save_.unconfirmed() && current_invoice && current_invoice->value(QStringLiteral("id")) != invoice_id &&
      !_settle_unconfirmed_return()) {
    // The return stays, and so does its sale.
    const QSignalBlocker blocker(invoice_combo);
    // Puts the list back on the sale whose return is still open. The search may have filtered that
    // sale out, in which case it is inserted at the top. Signals are blocked so that moving the
    // index does not start this method again.
    const QVariant kept = current_invoice->value(QStringLiteral("id"));
    int index = invoice_combo->findData(kept);
    if (index < 0) {
      invoice_combo->insertItem(0,
                                text_or_empty(current_invoice->value(QStringLiteral("invoice_no"))) +
                                    QStringLiteral(" - ") +
                                    _money(to_double(current_invoice->value(QStringLiteral("total")))),
                                kept);
      index = 0;
    }
    invoice_combo->setCurrentIndex(index);
    return;
  }
  // Leaves the page without a sale. With no rows there is nothing new to value, and with no saved
  // number there is no stored total to show, so the big figure becomes 0.
  const auto reset = [this] {
    current_invoice.reset();
    _last_saved_return_no.reset();
    _saved_return_quantities.clear();
    items_table->setRowCount(0);
    _recalculate_total();
  };
  // An empty list has no current data, so this also covers the case where there is nothing to
  // choose.
  if (loose::is_falsy(invoice_id)) {
    reset();
    return;
  }
  const QVariantMap invoice = sales_service->get_invoice(to_int(invoice_id));
  // The register refuses an altered sale; so does this page.
  if (invoice.value(QStringLiteral("is_tampered")).toBool()) {
    reset();
    prompter().critical(this, tr_text(QString::fromUtf8(SALE_TAMPER_TITLE)), translator.refusal(sale_tamper_text()));
    return;
  }
  // The same sale chosen again (the list reloads as the search is typed)
  // keeps its key: a return whose save was not confirmed stays one return.
  const bool same_sale = current_invoice && current_invoice->value(QStringLiteral("id")) == invoice.value(QStringLiteral("id"));
  current_invoice = invoice;
  if (!same_sale) {
    // Another sale means another document and therefore another key. The header and lines kept for
    // an unconfirmed save belong to the former sale and are dropped with it.
    return_save_.start_new();
    unconfirmed_return_.reset();
  }
  einvoice_notice->hide();
  _last_saved_return_no.reset();
  _saved_return_quantities.clear();
  return_no_input->setText(sales_service->next_return_no());
  // The items have to come first: _load_items builds the rows with nothing returned and clears the
  // notes, and _load_saved_returns then sets the stored quantities, the latest return's number and
  // its notes over that.
  _load_items(invoice.value(QStringLiteral("items")).toList());
  _load_saved_returns(to_int(invoice_id));
}

// Rebuilds the grid from the lines of a sale, with each quantity box at 0. The handlers capture
// the row index, which holds because the rows keep the order of the sale's items until the grid is
// filled again.
void SalesReturnsPage::_load_items(const QVariantList& items) {
  {
    const QSignalBlocker blocker(items_table);
    items_table->setRowCount(int(items.size()));
    for (int row = 0; row < items.size(); ++row) {
      const QVariantMap line = items[row].toMap();
      const double invoice_qty = to_double(line.value(QStringLiteral("quantity")));
      auto* spin = new FigureSpinBox(items_table);
      spin->setDecimals(3);
      // No more can be returned than was sold: a line of 2.5 allows 0 to 2.5, and a quantity below
      // 0 leaves a range of 0 to 0. _start_from_saved_returns later raises the lower bound to what
      // is already returned.
      spin->set_bounds(0.0, std::max(invoice_qty, 0.0));
      spin->setValue(0.0);
      spin->setStyleSheet(QStringLiteral("background-color: #fffde7; font-weight: bold;"));
      // Once a key: the totals are worked out once for it, a text that reads
      // as no figure included.
      connect(spin, &FigureSpinBox::text_edited, this,
              [this, row, spin] { run_logged("return quantity", [&] { _spinbox_changed(row, spin->value()); }); });
      auto* button = new QPushButton(tr_text(QStringLiteral("return.full_line")), items_table);
      button->setStyleSheet(QStringLiteral("background-color: #ffe1e1; color: #b00000; padding: 2px;"));
      connect(button, &QPushButton::clicked, this, [this, row] {
        run_logged("full line return", [&] {
          // Comes before the row changes so that the page no longer counts as showing a saved
          // return. With the saved number still set, a press on save would print that return again
          // and store nothing.
          _mark_dirty_after_saved();
          _mark_row_deleted(row);
        });
      });
      const double unit_price = to_double(line.value(QStringLiteral("unit_price")));
      const double discount = to_double(line.value(QStringLiteral("discount")));
      const QString stored_name = text_or_empty(line.value(QStringLiteral("product_name")));
      spin->set_caption(line_field_caption(
          items_table->horizontalHeaderItem(kReturnQty)->text(),
          translator.product_name(stored_name, text_or_empty(line.value(QStringLiteral("product_name_en"))))));
      const QStringList texts{text_or_empty(line.value(QStringLiteral("product_id"))),
                              translator.product_name(stored_name,
                                                      text_or_empty(line.value(QStringLiteral("product_name_en")))),
                              format_quantity(invoice_qty),
                              QString(),
                              _money(unit_price),
                              _money(0.0),
                              _money(discount),
                              QString()};
      // The cells show rounded figures; the grid computes with the stored ones.
      const QHash<int, double> numbers{{kInvoiceQty, invoice_qty}, {kPrice, unit_price}, {kLineTotal, 0.0},
                                       {kDiscount, discount}};
      for (int column = 0; column < texts.size(); ++column) {
        // A box goes into this cell, so it gets no item. The button's column lies beyond the eight
        // texts and is not reached by this loop.
        if (column == kReturnQty) continue;
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // _cell_number reads this role and not the text. With three decimals, a price of 1.23456
        // is shown as 1.235 but multiplied as 1.23456.
        if (numbers.contains(column)) item->setData(Qt::UserRole, numbers.value(column));
        items_table->setItem(row, column, item);
      }
      // The return stores the sale's own name whatever the grid shows.
      items_table->item(row, kName)->setData(Qt::UserRole, stored_name);
      items_table->setCellWidget(row, kReturnQty, spin);
      items_table->setCellWidget(row, kFullReturn, button);
    }
  }
  notes_input->clear();
  _recalculate_total();
}

// The worth of part of a line before VAT: the quantity times the price, less the same part of the
// line's discount. Of 10 sold at 2.000 with a discount of 1.000, returning 4 gives 8.000 - 0.400 =
// 7.600. A line sold with quantity 0 takes no discount, which avoids dividing by it. The result is
// not rounded here; _collect_items does that for the save.
double SalesReturnsPage::line_amount(double return_qty, double invoice_qty, double unit_price, double discount) {
  const double share = invoice_qty > 0.0 ? return_qty / invoice_qty * discount : 0.0;
  return return_qty * unit_price - share;
}

// Works out one line after its box was edited, then the totals. A fully returned row is left
// alone, since its amount already stands for the whole line. If the text does not read as a
// figure, _recalculate_total replaces the amount set here with the no-total text.
void SalesReturnsPage::_spinbox_changed(int row, double return_qty) {
  if (_is_deleted_row(row)) return;
  _mark_dirty_after_saved();
  const double amount = line_amount(return_qty, _cell_number(row, kInvoiceQty), _cell_number(row, kPrice),
                                    _cell_number(row, kDiscount));
  {
    const QSignalBlocker blocker(items_table);
    _set_line_total(row, amount);
  }
  _recalculate_total();
}

// Sets each row to the whole quantity sold, whatever was returned before. Nothing is counted twice
// by that, because a save takes off the stored part: of 5 sold with 2 already returned, the box
// shows 5 and the save sends 3.
void SalesReturnsPage::_return_full_invoice() {
  if (items_table->rowCount() == 0) return;
  _mark_dirty_after_saved();
  for (int row = 0; row < items_table->rowCount(); ++row) _mark_row_deleted(row);
  _recalculate_total();
}

// ---------------------------------------------------------------- saved returns and saving

void SalesReturnsPage::_load_saved_returns(qint64 invoice_id) {
  // The summary lists what was returned by product id and not by line of the sale. It is kept that
  // way, and _saved_share spreads it over the rows.
  const QVariantMap summary = sales_service->get_returns_for_invoice(invoice_id);
  _saved_return_quantities.clear();
  const QVariantMap items = summary.value(QStringLiteral("items")).toMap();
  for (auto it = items.constBegin(); it != items.constEnd(); ++it)
    _saved_return_quantities.insert(stored_whole(it.key()), to_double(it.value().toMap().value(QStringLiteral("quantity"))));
  const QString latest = text_or_empty(summary.value(QStringLiteral("latest_return_no")));
  _saved_return_total = to_double(summary.value(QStringLiteral("latest_total")));
  // A sale with stored returns opens as already saved, under the latest return's number. Save then
  // shows that return's message and statement again until a quantity is changed or the page is
  // cleared.
  if (!latest.isEmpty()) {
    _last_saved_return_no = latest;
    return_no_input->setText(latest);
  } else {
    _last_saved_return_no.reset();
  }
  const QString notes = text_or_empty(summary.value(QStringLiteral("latest_notes")));
  // Notes are replaced only by notes that were stored; an empty stored text leaves the box as it
  // is.
  if (!notes.isEmpty()) notes_input->setPlainText(notes);
  _start_from_saved_returns();
}

// Brings the grid to the state the stored returns left, both after loading and on Clear. It starts
// each row afresh, so it can be run again on a grid that has been edited or marked as fully
// returned.
void SalesReturnsPage::_start_from_saved_returns() {
  {
    const QSignalBlocker blocker(items_table);
    for (int row = 0; row < items_table->rowCount(); ++row) {
      const double invoice_qty = _cell_number(row, kInvoiceQty);
      const double saved = _saved_share(row);
      if (FigureSpinBox* spin = _spin(row)) {
        // With the box's signals blocked, setting the stored figure cannot run _spinbox_changed,
        // which would drop the number of the saved return.
        const QSignalBlocker spin_blocker(spin);
        // What is stored as returned cannot be taken back here.
        spin->set_bounds(saved, std::max(invoice_qty, 0.0));
        spin->setValue(saved);
        // Undoes what _style_deleted_row did to the row, as do the empty status and colours below.
        // A line with nothing left gets the marks back at the end of its turn.
        spin->setEnabled(true);
      }
      _set_line_total(row, line_amount(saved, invoice_qty, _cell_number(row, kPrice), _cell_number(row, kDiscount)));
      if (QTableWidgetItem* item = items_table->item(row, kStatus)) item->setText(QString());
      for (int column = 0; column < items_table->columnCount(); ++column) {
        if (QTableWidgetItem* item = items_table->item(row, column)) {
          item->setBackground(QBrush());
          item->setForeground(QBrush());
        }
      }
      // Nothing left of the line: earlier returns took it all.
      if (invoice_qty - saved <= kQuantityTolerance) _style_deleted_row(row);
    }
  }
  _recalculate_total();
}

// Shares a product's returned quantity out over the rows that hold it, from the top, each taking
// at most what it sold. With rows of 3 and 5 of one product and 4 returned, the first row takes 3
// and the second the remaining 1. The result depends on the order of the rows, which is that of
// the sale.
double SalesReturnsPage::_saved_share(int row) const {
  const qint64 product = _row_product(row);
  double rest = _saved_return_quantities.value(product, 0.0);
  for (int earlier = 0; earlier < row; ++earlier) {
    if (_row_product(earlier) == product) rest -= std::min(std::max(rest, 0.0), _cell_number(earlier, kInvoiceQty));
  }
  return std::min(std::max(rest, 0.0), _cell_number(row, kInvoiceQty));
}

// Turns the grid into lines for the sales service. With delta_only the stored share is taken off,
// so a box at 5 over a stored 2 gives a line of 3. The line's worth is worked out from that
// difference, not from the figure in the box.
QList<QVariantMap> SalesReturnsPage::_collect_items(bool delta_only) const {
  QList<QVariantMap> lines;
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const FigureSpinBox* spin = _spin(row);
    // The grid holds everything returned so far; earlier returns are saved.
    double quantity = spin ? spin->value() : 0.0;
    if (delta_only) quantity = std::max(quantity - _saved_share(row), 0.0);
    // Drops rows with nothing to return, including what is left by binary fractions: 0.8 less a
    // stored 0.1 + 0.7 is about 1e-16 and must not become a line.
    if (quantity <= kQuantityTolerance) continue;
    const double unit_price = _cell_number(row, kPrice);
    lines.append(QVariantMap{
        {"product_id", _row_product(row)},
        {"product_name", items_table->item(row, kName)->data(Qt::UserRole).toString()},
        {"quantity", quantity},
        {"unit_price", unit_price},
        // The line's share in the currency's unit, as the service takes money.
        {"line_total", round_money(line_amount(quantity, _cell_number(row, kInvoiceQty), unit_price,
                                               _cell_number(row, kDiscount)),
                                   money_decimals)},
    });
  }
  return lines;
}

// Checks the page before anything is sent: a sale is chosen, there is a change since the last
// save, the typed figures can be read and some quantity is new. The header and the new lines then
// go to _store_return.
void SalesReturnsPage::_save_return() {
  if (!current_invoice) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.select_invoice")));
    return;
  }
  // A saved number still set means nothing was changed since that return, so pressing save again
  // repeats the message and the statement and does not store the goods a second time.
  if (_last_saved_return_no) {
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("return.sales_saved"), {{"number", *_last_saved_return_no}}));
    _preview_adjusted_invoice(_adjusted_invoice_print_data(*_last_saved_return_no));
    return;
  }
  // Has to come before the lines are collected, as those take the boxes' values without looking
  // whether the typed text reads as a figure.
  if (const auto why = typed_figures_refusal(*items_table, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), *why);
    return;
  }
  const QList<QVariantMap> lines = _collect_items(true);
  if (lines.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.no_new_qty")));
    return;
  }
  // No VAT, refund or credit from here: the sales service values the
  // return from the stored sale.
  Record header{
      {"return_no", return_no_input->text()},
      {"invoice_id", current_invoice->value(QStringLiteral("id"))},
      {"customer_id", current_invoice->value(QStringLiteral("customer_id"))},
      {"warehouse_id", current_invoice->value(QStringLiteral("warehouse_id"), 1)},
      {"notes", notes_input->toPlainText()},
  };
  if (!loose::is_falsy(user.value(QStringLiteral("id"))))
    header.insert(QStringLiteral("created_by_user_id"), user.value(QStringLiteral("id")));
  _store_return(header, as_records(lines));
}

// Stores a return and brings the page up to date, both for a first save and for one sent again by
// _settle_unconfirmed_return. True means the return is stored; on false the page stays with it.
// The handlers for particular errors have to stand before the one for std::exception, which would
// otherwise take them too.
bool SalesReturnsPage::_store_return(const QVariantMap& header, const QList<QVariantMap>& lines) {
  Record result;
  try {
    // Storing the return includes sending its credit note to the tax
    // authority, which may wait on the network: the window waits without freezing.
    run_while_waiting(
        window(),
        tr_text(einvoicing_active ? QStringLiteral("return.waiting_send") : QStringLiteral("return.waiting_save")),
        [&] {
          // The callback gets the header as return_save_ passes it on, and that one has to be
          // sent, not the header given to this method. The result is written through a reference,
          // so the step must be finished when the waiting call returns.
          result = return_save_.save(header, as_records(lines), [&](const Record& keyed, const Records& items) {
            return sales_service->create_sales_return(to_int(user.value(QStringLiteral("id")), 0), keyed, items);
          });
        },
        action_panel_);
  } catch (const OutcomeUnknownError& error) {
    // Keeps the header and lines of the first attempt, since those may be what is stored. A later
    // attempt that also ends without an answer does not replace them.
    if (!unconfirmed_return_) unconfirmed_return_ = UnconfirmedReturn{header, lines};
    return_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                              translator.refusal(shown_error(error)));
    return false;
  } catch (const ServerUnavailableError& error) {
    // Nothing of this save reached the main device; an earlier one of the
    // same return may be stored, and that one is still not known.
    if (return_save_.unconfirmed()) {
      prompter().warning(this, tr_text(QStringLiteral("network.save_unconfirmed")),
                         tr_text(QStringLiteral("return.save_still_unconfirmed"),
                                 {{"reason", translator.refusal(shown_error(error))}}));
    } else {
      prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), translator.refusal(shown_error(error)));
    }
    return false;
  } catch (const DocumentChangedError& error) {
    // The stored return stands under its number: the grid shows the sale as
    // its returns left it, for a new return under a key of its own.
    return_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                              translator.refusal(shown_error(error)));
    return_save_.start_new();
    unconfirmed_return_.reset();
    _load_saved_returns(to_int(current_invoice->value(QStringLiteral("id"))));
    return false;
  } catch (const std::exception& error) {
    if (!return_save_.unconfirmed()) unconfirmed_return_.reset();  // the main device answered
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), translator.refusal(shown_error(error)));
    return false;
  }
  // The next return of this sale is a document of its own.
  return_save_.start_new();
  unconfirmed_return_.reset();
  const QString number = text_or_empty(result.value(QStringLiteral("return_no")));
  // The grid shows what is stored now, and the statement is what the sale
  // is worth net of every stored return.
  _load_saved_returns(to_int(current_invoice->value(QStringLiteral("id"))));
  // Set after the reload, which puts the latest return's number there. From here on the page goes
  // by the number this save was answered with.
  _last_saved_return_no = number;
  return_no_input->setText(number);
  const QVariantMap printable = _adjusted_invoice_print_data(number);
  // A result that does not mention cash_recorded counts as recorded. The return is stored in
  // either case, so this is a warning beside the success message and not a failure.
  if (!result.value(QStringLiteral("cash_recorded"), true).toBool())
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       tr_text(QStringLiteral("pos.cashier_not_recorded")).trimmed());
  prompter().information(this, tr_text(QStringLiteral("message.saved")),
                         tr_text(QStringLiteral("return.sales_saved"), {{"number", number}}));
  _tell_einvoicing_outcome(result);
  _recalculate_total();
  _preview_adjusted_invoice(printable);
  return true;
}

// Finds out what became of a save without a known outcome, so that the page can move to another
// sale. True lets the page go on, false keeps it where it is. If the main device cannot be
// reached, the user decides whether to leave the return; if nothing was stored, the key is given
// up; if it was stored, the same data is sent again to finish it.
bool SalesReturnsPage::_settle_unconfirmed_return() {
  if (!return_save_.unconfirmed() || !unconfirmed_return_) return true;
  std::optional<Record> stored;
  try {
    stored = return_save_.ask();
  } catch (const ServerUnavailableError&) {
    // Left, the return's save stays kept and is told by number once the
    // main device answers.
    if (!return_save_.leave_for_new(this, translator)) return false;
    unconfirmed_return_.reset();
    return true;
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("network.save_unconfirmed")), translator.refusal(shown_error(error)));
    return false;
  }
  if (!stored) {
    try {
      return_save_.settle();  // nothing under its key: forgotten, and a new key
    } catch (const ServerUnavailableError&) {
      return_save_.start_new();  // still kept, told once the main device answers
    }
    unconfirmed_return_.reset();
    prompter().information(this, tr_text(QStringLiteral("return.unconfirmed_not_stored_title")),
                           tr_text(QStringLiteral("return.unconfirmed_not_stored")));
    return true;
  }
  // Stored: what was sent is answered with that return, which is then
  // finished on its own sale as any other.
  const UnconfirmedReturn sent = *unconfirmed_return_;
  return _store_return(sent.header, sent.lines);
}

// Tells the user how the credit note fared. A note kept for later gets a line on the page, a
// failed one gets a box, and other states say nothing. The line is hidden first so that it does
// not stay from an earlier return.
void SalesReturnsPage::_tell_einvoicing_outcome(const Record& result) {
  const QString status = result.value(QStringLiteral("einvoicing_status")).toString();
  const QString message = text_or_empty(result.value(QStringLiteral("einvoicing_message")));
  einvoice_notice->hide();
  // Kept unsent (waiting for its sale, or until its cause is put right): it
  // goes with a resend by itself, so the page says so and asks nothing.
  if (status == NOT_SENT_STATUS) {
    einvoice_notice->setText(tr_text(QStringLiteral("pos.einvoice_credit_note_not_sent"),
                                     {{"number", text_or_empty(result.value(QStringLiteral("return_no")))},
                                      {"message", einvoice_kept_reason_text(translator, message)}}));
    einvoice_notice->show();
    return;
  }
  if (status != QLatin1String("FAILED")) return;
  const auto [title, text] =
      einvoice_failed_box(translator, QStringLiteral("sales_return"), result.value(QStringLiteral("id")), message);
  prompter().warning(this, title, text);
}

// ---------------------------------------------------------------- line states and total

void SalesReturnsPage::_mark_row_deleted(int row) {
  // The whole line returned; what earlier returns left of it is what a save adds.
  const double invoice_qty = _cell_number(row, kInvoiceQty);
  // Returning the full quantity takes the full discount with it: 4 sold at 2.500 with a discount
  // of 1.000 give 9.000.
  const double amount = invoice_qty * _cell_number(row, kPrice) - _cell_number(row, kDiscount);
  {
    const QSignalBlocker blocker(items_table);
    if (FigureSpinBox* spin = _spin(row)) {
      const QSignalBlocker spin_blocker(spin);
      spin->setValue(invoice_qty);
    }
    _set_line_total(row, amount);
    _style_deleted_row(row);
  }
  _recalculate_total();
}

// Marks a row as fully returned with a text, colours and a disabled box. The status text is more
// than a caption, since _is_deleted_row reads it back. The columns that hold widgets have no item
// at first and get an empty one to carry the colours. The status item has to exist already, which
// _load_items sees to.
void SalesReturnsPage::_style_deleted_row(int row) {
  items_table->item(row, kStatus)->setText(tr_text(QStringLiteral("return.fully_returned")));
  for (int column = 0; column < items_table->columnCount(); ++column) {
    QTableWidgetItem* item = items_table->item(row, column);
    if (!item) {
      item = new QTableWidgetItem(QString());
      items_table->setItem(row, column, item);
    }
    item->setBackground(kDeletedBackground);
    item->setForeground(kDeletedText);
  }
  // The quantity of a fully returned line stays what its amount says
  // until Clear.
  if (FigureSpinBox* spin = _spin(row)) spin->setEnabled(false);
}

// The state of a row is kept in its status text, so this has to compare with the same translation
// key that _style_deleted_row writes.
bool SalesReturnsPage::_is_deleted_row(int row) const {
  const QTableWidgetItem* item = items_table->item(row, kStatus);
  return item && item->text().trimmed() == tr_text(QStringLiteral("return.fully_returned"));
}

void SalesReturnsPage::_clear_return_quantities() {
  // Clear starts another return: an unconfirmed one is asked about first.
  if (return_save_.unconfirmed()) {
    if (!return_save_.leave_for_new(this, translator)) return;
    unconfirmed_return_.reset();
  }
  _mark_dirty_after_saved();
  // Goes back to what is stored, not to 0: a line with 2 already returned shows 2 again. As the
  // saved number was dropped just before, the big figure becomes 0.
  _start_from_saved_returns();
}

// First goes over the rows, marking those whose box cannot be read and restoring those that can be
// read again. If the whole grid reads, the new quantities are then valued by the sales service.
void SalesReturnsPage::_recalculate_total() {
  // A quantity the save would refuse gives no line total and no total.
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const FigureSpinBox* spin = _spin(row);
    QTableWidgetItem* item = items_table->item(row, kLineTotal);
    if (spin && item && !spin->figure()) {
      const QSignalBlocker blocker(items_table);
      // Just the text changes; the figure under Qt::UserRole stays. The text is also what the next
      // branch looks for to know that the line's amount has to be worked out again.
      item->setText(no_total_text());
    } else if (spin && item && item->text() == no_total_text()) {
      const QSignalBlocker blocker(items_table);
      _set_line_total(row, line_amount(spin->value(), _cell_number(row, kInvoiceQty), _cell_number(row, kPrice),
                                       _cell_number(row, kDiscount)));
    }
  }
  if (!figures_read(*items_table)) {
    total_label->setText(no_total_text());
    valuation_label->clear();
    return;
  }
  const QList<QVariantMap> delta = _collect_items(true);
  // Asked even when nothing new is entered, so the valuation text shows the service's answer for
  // an empty list as well.
  const auto worth = _valuation(delta);
  // The big figure is what the cashier pays out or credits: the new
  // quantities as the save values them, VAT and invoice discount included;
  // with nothing new, the saved return the page shows.
  double total = 0.0;
  // New quantities come before a saved total. If the service gives no valuation for them, 0 is
  // shown and no sum from the grid takes its place.
  if (!delta.isEmpty())
    total = worth ? stored_number(worth->value(QStringLiteral("total"))) : 0.0;
  else if (_last_saved_return_no && !_last_saved_return_no->isEmpty())
    total = _saved_return_total;
  total_label->setText(_money(total));
  valuation_label->setText(
      worth ? tr_text(QStringLiteral("return.valuation_text"),
                      {{"tax", _money(stored_number(worth->value(QStringLiteral("tax"))))},
                       {"total", _money(stored_number(worth->value(QStringLiteral("total"))))},
                       {"refund", _money(stored_number(worth->value(QStringLiteral("refund_amount"))))},
                       // The refund goes back the way the sale was paid, as the books record it.
                       {"refund_way", tr_text(is_bank_method(text_or_empty(
                                                  worth->value(QStringLiteral("payment_method"))))
                                                  ? QStringLiteral("return.refund_card")
                                                  : QStringLiteral("return.refund_cash"))},
                       {"credit", _money(stored_number(worth->value(QStringLiteral("credit_amount"))))}})
            : QString());
}

// Ends the state of showing a saved return. A new number is fetched only when there was a saved
// one, so further typing in the same return does not ask the service again.
void SalesReturnsPage::_mark_dirty_after_saved() {
  if (_last_saved_return_no && !_last_saved_return_no->isEmpty())
    return_no_input->setText(sales_service->next_return_no());
  _last_saved_return_no.reset();
}

// ---------------------------------------------------------------- adjusted print

void SalesReturnsPage::_print_adjusted_invoice() {
  if (!current_invoice || current_invoice->isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.select_invoice")));
    return;
  }
  // Without a saved return the number in the box is used, so the statement can be looked at before
  // anything is stored.
  const QString number = _last_saved_return_no ? *_last_saved_return_no : return_no_input->text().trimmed();
  _preview_adjusted_invoice(_adjusted_invoice_print_data(number));
}

// Builds the sale as it stands after its returns, counting the quantities on screen even if they
// are not saved yet. It starts from a copy of the sale, so fields not replaced below are carried
// over. The lines come from the grid, while the sums taken off the total, VAT and payment come
// from the sales service.
QVariantMap SalesReturnsPage::_adjusted_invoice_print_data(const QString& return_no) {
  CompensatedSum subtotal;
  QVariantList lines;
  for (int row = 0; row < items_table->rowCount(); ++row) {
    const double invoice_qty = _cell_number(row, kInvoiceQty);
    const FigureSpinBox* spin = _spin(row);
    // What is saved stays returned whatever the grid shows, as the totals
    // below count it.
    const double returned = std::min(std::max(_saved_share(row), spin ? spin->value() : 0.0), invoice_qty);
    const double remaining = std::max(invoice_qty - returned, 0.0);
    const double unit_price = _cell_number(row, kPrice);
    const double discount = _cell_number(row, kDiscount);
    // The discount shrinks with the quantity kept. Of 10 sold with 2 stored as returned and 5 in
    // the box, the larger figure counts: 5 remain, and a discount of 1.000 prints as 0.500.
    const double remaining_discount = invoice_qty != 0.0 ? discount * (remaining / invoice_qty) : 0.0;
    // Summed before line discounts, because the printed discount is worked back from this sum
    // further down.
    subtotal.add(remaining * unit_price);
    lines.append(QVariantMap{
        {"product_name", items_table->item(row, kName)->data(Qt::UserRole).toString()},
        {"quantity", remaining},
        {"unit_price", unit_price},
        {"discount", remaining_discount},
        {"line_total", remaining * unit_price - remaining_discount},
        {"status", returned > 0.0 ? kReturnedMark : QString()},
    });
  }
  QVariantMap invoice = current_invoice.value_or(QVariantMap());
  // The sale after its returns, saved and on screen, as the sales service
  // values them: what is left of its total and VAT, and of what was paid.
  double returned_total = 0.0;
  double returned_tax = 0.0;
  double refunded = 0.0;
  if (const auto worth = _valuation(_collect_items(true))) {
    returned_total = stored_number(worth->value(QStringLiteral("returned_total")));
    returned_tax = stored_number(worth->value(QStringLiteral("returned_tax")));
    refunded = stored_number(worth->value(QStringLiteral("refunded")));
  }
  const SaleAfterReturns left =
      sale_after_returns(to_double(invoice.value(QStringLiteral("total"))), to_double(invoice.value(QStringLiteral("tax"))),
                         to_double(invoice.value(QStringLiteral("paid"))), returned_total, returned_tax, refunded,
                         money_decimals);
  const double total = left.total;
  const double tax = left.tax;
  const double paid = left.paid;
  QString printed_by = text_or_empty(user.value(QStringLiteral("full_name")));
  if (printed_by.isEmpty()) printed_by = text_or_empty(user.value(QStringLiteral("username")));

  invoice.insert(QStringLiteral("invoice_no"), text_or_empty(invoice.value(QStringLiteral("invoice_no"))) +
                                                   QStringLiteral(" / بعد المرتجع ") + return_no);
  invoice.insert(QStringLiteral("items"), lines);
  // The customer's balance as stored now: a saved return takes back the
  // points its goods earned, and what is left of the sale earns the rest.
  if (invoice.contains(QStringLiteral("id"))) {
    // The sale is read again because current_invoice was loaded before a return saved on this
    // page. If 50 points were earned and 20 returned, 30 are printed; the figure does not go below
    // 0.
    const Record stored = sales_service->get_invoice(to_int(invoice.value(QStringLiteral("id"))));
    invoice.insert(QStringLiteral("customer_points"), stored.value(QStringLiteral("customer_points")));
    invoice.insert(QStringLiteral("points_earned"),
                   std::max<qint64>(to_int(stored.value(QStringLiteral("points_earned")), 0) -
                                        to_int(stored.value(QStringLiteral("points_returned")), 0),
                                    0));
  }
  invoice.insert(QStringLiteral("notes"), notes_input->toPlainText());
  invoice.insert(QStringLiteral("printed_by"), printed_by);
  // The printed figures have to agree: subtotal less discount plus tax is the total. The discount
  // is therefore what is left over: 10.000 + 1.500 - 10.500 = 1.000. A difference below 0 prints
  // as 0.
  invoice.insert(QStringLiteral("subtotal"), subtotal.value());
  // Line discounts left plus what is left of the invoice discount.
  invoice.insert(QStringLiteral("discount"), std::max(round3(subtotal.value() + tax - total), 0.0));
  invoice.insert(QStringLiteral("tax"), tax);
  invoice.insert(QStringLiteral("total"), total);
  invoice.insert(QStringLiteral("paid"), paid);
  invoice.insert(QStringLiteral("remaining"), left.remaining);
  // The tax code of the sale does not describe this document, nor does the
  // title of a tax invoice.
  invoice.insert(QStringLiteral("print_qr"), false);
  invoice.insert(QStringLiteral("after_returns"), true);
  return invoice;
}

// Prints from the stored returns, so quantities that are on screen but not saved do not appear on
// the credit note.
void SalesReturnsPage::_print_credit_note() {
  if (!current_invoice || current_invoice->isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.select_invoice")));
    return;
  }
  const Records returns = sales_service->list_returns_for_invoice(to_int(current_invoice->value(QStringLiteral("id"))));
  if (returns.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("return.no_saved_return")));
    return;
  }
  // The last return in the list is the fallback. It stays chosen when the box shows a number that
  // is not stored yet, for example after a quantity was changed; otherwise the return with the
  // number shown is taken.
  Record chosen = returns.last();
  const QString shown = return_no_input->text().trimmed();
  for (const Record& saved : returns)
    if (text_or_empty(saved.value(QStringLiteral("return_no"))) == shown) chosen = saved;
  _preview_adjusted_invoice(_credit_note_print_data(chosen));
}

// Puts a stored return into the form the invoice printing takes. Amounts, number and date are the
// return's own, while customer and payment method come from the sale, so current_invoice has to be
// the sale this return belongs to.
QVariantMap SalesReturnsPage::_credit_note_print_data(const QVariantMap& sales_return) const {
  const QVariantMap sale = current_invoice.value_or(QVariantMap());
  QVariantList lines;
  for (const QVariant& value : sales_return.value(QStringLiteral("items")).toList()) {
    const QVariantMap line = value.toMap();
    // The discount is given as 0 because the line total saved by this page already has its share
    // of the discount taken off; printing that share as well would count it twice.
    lines.append(QVariantMap{{"product_name", line.value(QStringLiteral("product_name"))},
                             {"quantity", line.value(QStringLiteral("quantity"))},
                             {"unit_price", line.value(QStringLiteral("unit_price"))},
                             {"discount", 0.0},
                             {"line_total", line.value(QStringLiteral("line_total"))}});
  }
  QString printed_by = text_or_empty(user.value(QStringLiteral("full_name")));
  if (printed_by.isEmpty()) printed_by = text_or_empty(user.value(QStringLiteral("username")));
  // The refund is printed as paid and the rest of the return's total as remaining. A total of
  // 11.500 with 4.000 refunded leaves 7.500.
  const double total = to_double(sales_return.value(QStringLiteral("total")));
  const double refund = to_double(sales_return.value(QStringLiteral("refund_amount")));
  QString notes = translator.text(QStringLiteral("return.original_invoice"),
                                  {{QStringLiteral("number"), text_or_empty(sale.value(QStringLiteral("invoice_no")))}});
  const QString own = text_or_empty(sales_return.value(QStringLiteral("notes"))).trimmed();
  if (!own.isEmpty()) notes += QStringLiteral(" - ") + own;
  // The stored return as it was signed and sent: its own number, date,
  // figures and, looked up by kind and id, its own QR.
  return QVariantMap{
      {"id", sales_return.value(QStringLiteral("id"))},
      {"document_kind", QStringLiteral("sales_return")},
      {"status", QStringLiteral("completed")},
      {"invoice_no", sales_return.value(QStringLiteral("return_no"))},
      {"invoice_date", sales_return.value(QStringLiteral("return_date"))},
      {"original_invoice_no", sale.value(QStringLiteral("invoice_no"))},
      {"customer_id", sale.value(QStringLiteral("customer_id"))},
      {"customer_name", sale.value(QStringLiteral("customer_name"))},
      {"payment_method", sale.value(QStringLiteral("payment_method"))},
      {"items", lines},
      {"subtotal", sales_return.value(QStringLiteral("subtotal"))},
      {"discount", 0.0},
      {"tax", sales_return.value(QStringLiteral("tax"))},
      {"total", total},
      {"paid", refund},
      {"remaining", round3(total - refund)},
      {"notes", notes},
      {"printed_by", printed_by},
  };
}

// Shows either printed document; document_kind, which the credit note sets, decides the title. The
// paper size is read from the settings each time, with 80mm when none is set.
void SalesReturnsPage::_preview_adjusted_invoice(const QVariantMap& invoice) {
  try {
    QString size = text_or_empty(settings_service->get_system_settings().value(QStringLiteral("invoice_print_size")));
    if (size.isEmpty()) size = QStringLiteral("80mm");
    // Declared before the dialog so that it is destroyed after it: the dialog holds a plain
    // pointer to the printer and does not own it.
    auto printer = invoice_printer(size);
    QPrintPreviewDialog dialog(printer.get(), this);
    const QString title = invoice.value(QStringLiteral("document_kind")).toString() == QLatin1String("sales_return")
                              ? tr_text(QStringLiteral("return.print_credit_note"))
                              : tr_text(QStringLiteral("return.print_adjusted"));
    // The callback holds copies of the invoice and the size, as the preview may ask for painting
    // more than once. A failure while painting is logged inside the callback and so does not reach
    // the handler below.
    set_up_invoice_preview(dialog, size, title, translator.direction(),
                           [this, invoice, size](QPrinter& target) {
                             run_logged("adjusted invoice paint",
                                        [&] { _render_adjusted_invoice(target, invoice, size); });
                           });
    prompter().exec_dialog(dialog);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("return.print_failed")), translator.refusal(shown_error(error)));
  }
}

// Adds the words for a partly or wholly returned line to the item's name. They go into a copy made
// for this painting, so a repeated painting starts again from the plain name.
void SalesReturnsPage::_render_adjusted_invoice(QPrinter& printer, const QVariantMap& invoice, const QString& size) {
  QVariantMap copy = invoice;
  QVariantList lines;
  for (const QVariant& value : invoice.value(QStringLiteral("items")).toList()) {
    QVariantMap line = value.toMap();
    QString name = text_or_empty(line.value(QStringLiteral("product_name")));
    // A marked line with some quantity left is called a partial return, and one with nothing left
    // is called removed. Credit note lines carry no status and keep their names.
    if (line.value(QStringLiteral("status")).toString() == kReturnedMark)
      name += to_double(line.value(QStringLiteral("quantity"))) > 0.0 ? QStringLiteral(" - مرتجع جزئي")
                                                                     : QStringLiteral(" - محذوف");
    line.insert(QStringLiteral("product_name"), name);
    lines.append(line);
  }
  copy.insert(QStringLiteral("items"), lines);
  Record settings = settings_service->get_store_settings();
  render_invoice(printer, copy, settings, size);
}

// ---------------------------------------------------------------- utilities

std::optional<QVariantMap> SalesReturnsPage::_valuation(const QList<QVariantMap>& delta) const {
  // No sale and a failing service look the same to the callers, which then do without a valuation.
  // No box is opened, since this runs while quantities are being typed.
  if (!current_invoice) return std::nullopt;
  try {
    return sales_service->value_sales_return(to_int(current_invoice->value(QStringLiteral("id"))), as_records(delta));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Null when the cell holds no quantity box, so callers have to check the result.
FigureSpinBox* SalesReturnsPage::_spin(int row) const {
  return qobject_cast<FigureSpinBox*>(items_table->cellWidget(row, kReturnQty));
}

qint64 SalesReturnsPage::_row_product(int row) const {
  const QTableWidgetItem* item = items_table->item(row, kProduct);
  return item ? cell_id(item) : 0;
}

// Meant for the columns given a figure in _load_items. The name column keeps the stored name under
// the same role, and the quantity to return lives in its box. A missing cell reads as 0.
double SalesReturnsPage::_cell_number(int row, int column) const {
  const QTableWidgetItem* item = items_table->item(row, column);
  if (!item) return 0.0;
  // The figure the cell shows, as the grid stored it beside the text.
  return stored_number(item->data(Qt::UserRole));
}

// Changes the text and the figure together so that the cell does not show one amount and compute
// with another. Callers block the table's signals around it.
void SalesReturnsPage::_set_line_total(int row, double amount) {
  QTableWidgetItem* item = items_table->item(row, kLineTotal);
  if (!item) return;
  item->setText(_money(amount));
  item->setData(Qt::UserRole, amount);
}

QLabel* SalesReturnsPage::_field_label(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

QLabel* SalesReturnsPage::_value_label(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("summaryValueLabel"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QString SalesReturnsPage::_fmt(double val, int decimals) { return format_grouped(val, decimals); }

QString SalesReturnsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

}  // namespace tarnu

// Gives no page when there is no sales service, because the page's constructor calls the service
// straight away for a return number and the list of sales.
TARNU_REGISTER_PAGE("sales_returns", [](tarnu::MainWindow& w) -> QWidget* {
  if (!w.sales_service) return nullptr;
  return new tarnu::SalesReturnsPage(w.sales_service, w.user);
})
