/*
 * Lists a warehouse's held sales in a table and lets the cashier search them, hand one back to the
 * caller or delete one. The constructor builds the widgets and then fills the table; after that,
 * each search, open or delete runs through guarded, which turns a failure into text in the notice
 * label. The table itself is the only store of what is listed: the sale's id sits in a hidden
 * first column, and opening or deleting reads it back from the current row. Opening fetches the
 * full sale and emits it before accepting, while deleting goes through change_at_hand and then
 * reloads the list with the search still in force.
 */
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.ui.held_invoices_dialog")); }

// Read once while the dialog is constructed, so a change of the decimals setting shows only in a
// dialog opened afterwards. The map carries just the one key that the amounts are formatted with.
QVariantMap shown_decimals() {
  return {{QStringLiteral("currency_decimals"),
           SettingsService().get_system_settings().value(QStringLiteral("currency_decimals"))}};
}

// The program's own exceptions carry their message as a QString, so it is taken directly; for
// others the bytes of what() are read as UTF-8.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

}  // namespace

HeldInvoicesDialog::HeldInvoicesDialog(std::shared_ptr<SalesService> sales_service, const QVariantMap& user,
                                       QWidget* parent)
    : QDialog(parent), sales_service(std::move(sales_service)), user(user), translator(device_language()),
      money_settings(shown_decimals()) {
  setObjectName(QStringLiteral("heldInvoicesDialog"));
  setWindowTitle(tr_text(QStringLiteral("held.title")));
  setMinimumSize(820, 480);
  setLayoutDirection(translator.direction());
  // Must come before the listing, which writes into the table created here.
  _build_ui();
  _load_invoices(QString());
}

QString HeldInvoicesDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QString HeldInvoicesDialog::_fmt(const QVariant& value, const QVariantMap& settings) {
  return pos_fmt(value, settings);
}

// The old notice is cleared before the handler runs, so a notice left showing afterwards belongs
// to this action. The label must already exist, which is why handlers are connected only in
// _build_ui, after it is made.
void HeldInvoicesDialog::guarded(const char* action, const std::function<void()>& handler) {
  // What is asked now replaces what could not be asked before.
  notice_label->clear();
  notice_label->hide();
  run_pos_action(action, translator, logger(), handler, [this](const QString& text) {
    notice_label->setText(text);
    notice_label->show();
  });
}

void HeldInvoicesDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);

  auto* title = new QLabel(tr_text(QStringLiteral("held.title")));
  title->setObjectName(QStringLiteral("pageTitleClassic"));
  layout->addWidget(title);

  auto* tools = new QHBoxLayout;
  search_input = new QLineEdit;
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("held.search")));
  tools->addWidget(search_input, 1);

  open_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                tr_text(QStringLiteral("held.open_invoice")));
  open_button->setObjectName(QStringLiteral("posFinishButton"));
  // Enter, typed in the search or pressed in the list, opens the current row.
  open_button->setDefault(true);
  delete_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                  tr_text(QStringLiteral("barcode.remove_selected")));
  delete_button->setObjectName(QStringLiteral("posDangerButton"));
  close_button = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_button->setObjectName(QStringLiteral("posSecondaryButton"));
  tools->addWidget(open_button);
  tools->addWidget(delete_button);
  tools->addWidget(close_button);
  layout->addLayout(tools);

  notice_label = new QLabel;
  notice_label->setObjectName(QStringLiteral("heldNoticeLabel"));
  notice_label->setWordWrap(true);
  notice_label->setAlignment(Qt::AlignCenter);
  notice_label->setStyleSheet(window_notice_style());
  notice_label->hide();
  layout->addWidget(notice_label);

  table = new QTableWidget(0, 9);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("held.hold_no")),
                                    tr_text(QStringLiteral("held.hold_time")), tr_text(QStringLiteral("pos.invoice_no")),
                                    tr_text(QStringLiteral("pos.customer")), tr_text(QStringLiteral("held.items_count")),
                                    tr_text(QStringLiteral("pos.col_total")), tr_text(QStringLiteral("pos.paid")),
                                    tr_text(QStringLiteral("pos.remaining"))});
  // Hidden but still filled: _selected_id takes the sale's id from this column, so it must stay
  // first or both places must change together.
  table->hideColumn(0);
  // Each column as wide as its caption and its cells: an equal share cuts a
  // long caption ("Items Count") and a full time stamp, whose time of day
  // the cashier looks for. The customer takes what is left.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table, 1);

  // Fires on each change of the text, with no delay, so every typed character runs a new listing.
  connect(search_input, &QLineEdit::textChanged, this,
          [this](const QString& text) { guarded("held sales search", [&] { _load_invoices(text); }); });
  connect(open_button, &QPushButton::clicked, this, [this] { guarded("open held sale", [this] { _open_selected(); }); });
  connect(delete_button, &QPushButton::clicked, this,
          [this] { guarded("delete held sale", [this] { _delete_selected(); }); });
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  connect(table, &QTableWidget::cellDoubleClicked, this,
          [this] { guarded("open held sale", [this] { _open_selected(); }); });
}

// The service is asked before the table is touched, so when the listing throws, the rows already
// shown stay as they were.
void HeldInvoicesDialog::_load_invoices(const QString& term) {
  qint64 warehouse_id = to_int(user.value(QStringLiteral("default_warehouse_id")));
  // A warehouse id that reads as 0 falls back to warehouse 1.
  if (warehouse_id == 0) warehouse_id = 1;
  const Records rows = sales_service->list_held_sales(term, warehouse_id);

  // Rows beyond the new count are dropped with their items; those that remain keep old items until
  // _set_row replaces them below. With no results the count is 0, which leaves no current row, and
  // opening or deleting then asks for a selection.
  table->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const Record& held = rows[row];
    // The values follow the header captions by position, nine for nine: id is column 0, the hold
    // number column 1, the customer column 4, the remaining amount column 8. A column added or
    // moved here must also change in the header, the stretched section and the readers of columns
    // 0 and 1.
    _set_row(row, {held.value(QStringLiteral("id")), held.value(QStringLiteral("hold_no")),
                   utc_text_to_local(held.value(QStringLiteral("hold_date")).toString()), held.value(QStringLiteral("invoice_no")),
                   translator.seeded_name(held.value(QStringLiteral("customer_name"), QString()).toString()), held.value(QStringLiteral("items_count"), 0),
                   _fmt(held.value(QStringLiteral("total")), money_settings),
                   _fmt(held.value(QStringLiteral("paid")), money_settings),
                   _fmt(held.value(QStringLiteral("remaining")), money_settings)});
  }
  // The newest held sale becomes the selected and current row. Not through
  // selectRow: right to left, with the stretched columns filling the view, it
  // can find no column at the view's edge and leave no current row.
  if (!rows.isEmpty()) {
    // Column 1 is the first visible one, as column 0 is hidden. The Rows flag widens the selection
    // from that cell to its whole row.
    table->selectionModel()->setCurrentIndex(table->model()->index(0, 1),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

void HeldInvoicesDialog::_set_row(int row, const QVariantList& values) {
  for (int column = 0; column < values.size(); ++column) {
    auto* item = new QTableWidgetItem(values[column].toString());
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // The table takes ownership of the item and deletes the one that was in the cell.
    table->setItem(row, column, item);
  }
}

// Goes by the current row, not the selection: if several rows are highlighted, only the one
// holding the current cell is acted on. Without one the user is warned here, so callers just
// return on an empty result.
std::optional<qint64> HeldInvoicesDialog::_selected_id() {
  const int row = table->currentRow();
  if (row < 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("held.select_first")));
    return std::nullopt;
  }
  return cell_id(table->item(row, 0));
}

void HeldInvoicesDialog::_open_selected() {
  const std::optional<qint64> held_id = _selected_id();
  if (!held_id) return;
  QVariantMap invoice;
  try {
    // Fetched anew by id, since the table holds only display text. A failure is caught here rather
    // than in guarded: it is shown in a box, nothing is emitted and the dialog stays open for
    // another choice.
    invoice = sales_service->get_held_sale(*held_id);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("held.open_failed")),
                         translator.refusal(error_text(error)));
    return;
  }
  // Emitted before accept, so directly connected receivers have the sale by the time the dialog
  // reports that it was accepted.
  emit invoice_selected(invoice);
  accept();
}

void HeldInvoicesDialog::_delete_selected() {
  // Checked before anything is selected or confirmed, so a user without the right is refused at
  // once.
  if (!has_permission(user, QStringLiteral("sales.delete_held_invoice"), QStringLiteral("sales.manage"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية حذف الفواتير المعلقة")));
    return;
  }
  const std::optional<qint64> held_id = _selected_id();
  if (!held_id) return;
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("held.delete_confirm"))))
    return;

  const int row = table->currentRow();
  // Read before the deletion, because the reload afterwards replaces the rows. The number goes
  // into the caption of the change and the audit entry; a missing cell gives an empty one, and the
  // caption is trimmed for that case.
  const QString hold_no = row >= 0 && table->item(row, 1) ? table->item(row, 1)->text() : QString();
  const qint64 id = *held_id;
  // The deletion captures this function's locals by reference, so it is valid only while this call
  // is running. The audit step instead copies the user, id and hold number, and so depends on
  // neither the dialog nor these locals. The reload passes the current search text, which keeps
  // the list filtered as the cashier left it.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.held_sales_invoices"), {{QStringLiteral("number"), hold_no}}).trimmed(),
       QStringLiteral("common.warning")},
      [&] { sales_service->discard_held_sale(id, current_user_id(user).value_or(0)); },
      [this](const std::exception& error) { return translator.refusal(error_text(error)); },
      [this] { _load_invoices(search_input->text()); },
      // The row naming the user, once the deletion is known to stand.
      [user = user, id, hold_no] {
        log_sensitive_action(user, QStringLiteral("delete"), QStringLiteral("held_sales_invoice"), id, hold_no,
                             QStringLiteral("حذف فاتورة بيع معلقة"));
      });
}

}  // namespace tarnu
