/*
 * Lists receipt and payment vouchers with their total and lets the user search, add and delete
 * them. VoucherPage holds the layout and the flow, a VoucherSide supplies keys and wording, and
 * each subclass connects the service calls. The subclass constructors do their work through
 * _construct, setting the language first, then building the widgets, then loading. Searching,
 * adding and deleting all refresh the table through _load, and the hidden first column carries the
 * id that deletion needs.
 */
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// A missing or null field becomes empty text, so its cell stays blank.
QString text_of(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

Logger page_log() { return get_logger(QStringLiteral("accounting_pos.ui.voucher_pages")); }

// A date and time kept in reading order inside a right-to-left table.
QString left_to_right(const QString& text) {
  // U+200E is the invisible left-to-right mark; one at each end keeps the digits and separators
  // from being reordered by the surrounding Arabic. Empty text gets no marks, so a blank cell is
  // truly empty.
  return text.isEmpty() ? text : QChar(0x200E) + text + QChar(0x200E);
}

}  // namespace

// The program's own exceptions carry a QString message, which is used as it is; for every other
// exception what() is read as UTF-8. Callers pass the result on to translator.refusal before
// showing it.
QString voucher_error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

// The values are matched to VoucherSide's fields by position alone. Two swapped strings would
// still compile and show up only as wrong texts or wrong record keys, so a new field must go in at
// the same place here and in payment_side. The object is built on the first call and shared by the
// page and its dialog.
const VoucherSide& receipt_side() {
  static const VoucherSide side{
      QStringLiteral("receipt_voucher"), QStringLiteral("receipt_no"), QStringLiteral("receipt_date"),
      QStringLiteral("payer_name"), QStringLiteral("customer_name"), QStringLiteral("receipt.title"),
      QStringLiteral("receipt.search"), QStringLiteral("إضافة سند قبض"), QStringLiteral("receipt.payer"),
      QStringLiteral("receipt.customer"), QStringLiteral("receipt.select_first"),
      QStringLiteral("receipt.delete_confirm"), QStringLiteral("receipts.delete"),
      QStringLiteral("ليست لديك صلاحية حذف سندات القبض"), QStringLiteral("receipt.save"),
      QStringLiteral("receipt.saved"), QStringLiteral("receipt.preview_failed"), QStringLiteral("receipt.print_failed"),
      QStringLiteral("Failed to load receipts page:"), QStringLiteral("سند قبض"), QStringLiteral("RECEIPT VOUCHER"),
      QStringLiteral(":استلمنا من"), QStringLiteral("Received From:"), QStringLiteral("المستلم"),
      QStringLiteral("Receiver")};
  return side;
}

// Follows the field order of receipt_side. Where receipts have their own keys for a failed preview
// and a failed print, payments use the general warning key for both.
const VoucherSide& payment_side() {
  static const VoucherSide side{
      QStringLiteral("payment_voucher"), QStringLiteral("payment_no"), QStringLiteral("payment_date"),
      QStringLiteral("payee_name"), QStringLiteral("supplier_name"), QStringLiteral("payment.title"),
      QStringLiteral("payment.search"), QStringLiteral("إضافة سند صرف"), QStringLiteral("payment.payee"),
      QStringLiteral("payment.supplier"), QStringLiteral("payment.select_first"),
      QStringLiteral("payment.delete_confirm"), QStringLiteral("payments.delete"),
      QStringLiteral("ليست لديك صلاحية حذف سندات الصرف"), QStringLiteral("payment.save"),
      QStringLiteral("payment.saved"), QStringLiteral("common.warning"), QStringLiteral("common.warning"),
      QStringLiteral("Failed to load payments page:"), QStringLiteral("سند صرف"), QStringLiteral("PAYMENT VOUCHER"),
      QStringLiteral(":صرفنا إلى"), QStringLiteral("Paid To:"), QStringLiteral("المستفيد"), QStringLiteral("Payee")};
  return side;
}

// ---------------------------------------------------------------- page

VoucherPage::VoucherPage(const VoucherSide& side, std::shared_ptr<CashierService> cashier_service,
                         const QVariantMap& user, QWidget* parent)
    : QWidget(parent), side(side), cashier_service(std::move(cashier_service)), user(user) {}

// Runs the body of a subclass constructor, where the virtual calls already reach that subclass. An
// exception is logged and shown instead of leaving the constructor, so the page object survives
// with whatever was built before the failure.
void VoucherPage::_construct(const std::function<void()>& steps) {
  try {
    steps();
  } catch (const std::exception& error) {
    page_log().exception(side.page_failed, error);
    prompter().critical(this, QStringLiteral("Error"),
                        side.page_failed + QStringLiteral("\n") + translator.refusal(voucher_error_text(error)));
  }
}

QString VoucherPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Turns a stored value into text with fixed decimals and never fails: anything that is not a
// number is shown as zero. With two decimals, 12.5 and the text "12.5" both give 12.50, while null
// gives 0.00.
QString VoucherPage::_fmt(const QVariant& value, int decimals) {
  double number = 0.0;
  if (is_numeric_variant(value)) {
    number = stored_number(value);
  } else if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    // Text with a comma is not parsed at all, so "1,250" is shown as zero rather than as a guess
    // between 1.25 and 1250.
    const auto written = text.contains(QLatin1Char(',')) ? std::nullopt : written_number(text);
    if (!written) return format_fixed(0.0, decimals);
    number = *written;
  } else {
    return format_fixed(0.0, decimals);
  }
  return format_fixed(number, decimals);
}

QLineEdit* VoucherPage::_line(const QString& text) {
  auto* line = new QLineEdit(text);
  line->setObjectName(QStringLiteral("compactInput"));
  return line;
}

// The position in the list is the column, so values must follow the header order set in
// _table_panel. setItem hands the new item to the table, which deletes the one it replaces. The
// editable flag is removed from each cell, so the hidden id cannot be typed over.
void VoucherPage::_set_row(int row, const QVariantList& values) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(values[c].toString());
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, c, item);
  }
}

// Needs the translator's language to be set already, because the texts are fixed as the widgets
// are made. The stretch of 1 gives the panel all the height the title leaves.
void VoucherPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* title = page_title(tr_text(side.title_key));
  root->addWidget(title);
  root->addWidget(_table_panel(), 1);
}

// Creates the search box, the total label and the table that _load and _delete_selected use, so
// nothing may be loaded before this has run.
QWidget* VoucherPage::_table_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* tools = new QHBoxLayout();

  search_input = _line();
  search_input->setPlaceholderText(tr_text(side.search_key));
  // Qt does not support exceptions thrown out of a slot, and _load lets them through, so they have
  // to end inside this lambda.
  connect(search_input, &QLineEdit::textChanged, this, [this](const QString& term) {
    // A failed reload keeps the last list; the log tells why.
    try {
      _load(term);
    } catch (const std::exception& error) {
      page_log().exception(QStringLiteral("voucher search"), error);
    }
  });
  // A starting text only; the first successful _load replaces it with the real total.
  summary_label = new QLabel(tr_text(QStringLiteral("voucher.total")) + QStringLiteral(": 0.00"));
  summary_label->setObjectName(QStringLiteral("summaryValueLabel"));

  add_button = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), side.add_label);
  add_button->setObjectName(QStringLiteral("posFinishButton"));
  connect(add_button, &QPushButton::clicked, this, &VoucherPage::_show_add_dialog);
  tools->addWidget(add_button);

  // One row per button: its look, the member function it calls and the address of the page field
  // that will hold it. The loop below fills that field, so a further button needs only a new row
  // here and a field to point to.
  struct Entry {
    QString text;
    QStyle::StandardPixmap icon;
    QString style;
    void (VoucherPage::*handler)();
    QPushButton** button;
  };
  const Entry entries[] = {
      {tr_text(QStringLiteral("receipt.preview_selected")), QStyle::SP_FileDialogContentsView,
       QStringLiteral("posSecondaryButton"), &VoucherPage::_preview_selected, &preview_button},
      {tr_text(QStringLiteral("receipt.print_selected")), QStyle::SP_DialogApplyButton,
       QStringLiteral("posSecondaryButton"), &VoucherPage::_print_selected, &print_button},
      {tr_text(QStringLiteral("expense.delete_selected")), QStyle::SP_DialogCancelButton,
       QStringLiteral("posDangerButton"), &VoucherPage::_delete_selected, &delete_button},
  };
  for (const Entry& entry : entries) {
    auto* button = new QPushButton(style()->standardIcon(entry.icon), entry.text);
    button->setObjectName(entry.style);
    connect(button, &QPushButton::clicked, this, entry.handler);
    tools->addWidget(button);
    *entry.button = button;
  }
  tools->addWidget(search_input, 1);
  tools->addWidget(summary_label);
  layout->addLayout(tools);

  // Eight columns: the id and the seven headings below. _load fills them in this order, and
  // _delete_selected reads the id from column 0 and the number from column 1, so moving a column
  // means changing all three places.
  table = new QTableWidget(0, 8);
  table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers{QStringLiteral("id")};
  for (const QString& key : {QStringLiteral("voucher.no"), QStringLiteral("sales.date"), side.party_header_key,
                            QStringLiteral("voucher.amount"), QStringLiteral("sales.payment_method"),
                            QStringLiteral("field.reference"), QStringLiteral("voucher.statement")})
    headers << tr_text(key);
  table->setHorizontalHeaderLabels(headers);
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table, 1);
  return panel;
}

// Exceptions pass to the caller. The rows are fetched before the table is touched, so a failed
// query leaves the previous list and total on screen.
void VoucherPage::_load(const QString& term) {
  const QVariant warehouse = user.value(QStringLiteral("default_warehouse_id"));
  std::optional<qint64> warehouse_id;
  // A user whose warehouse is missing or 0 leaves warehouse_id empty, and the subclass passes that
  // on to its service.
  if (!loose::is_falsy(warehouse)) warehouse_id = to_int(warehouse);
  const Records rows = _list(term, warehouse_id);
  // Shrinking the count drops surplus rows from a longer earlier list; the rows that stay get new
  // items from _set_row.
  table->setRowCount(int(rows.size()));
  QList<double> amounts;
  for (int r = 0; r < rows.size(); ++r) {
    const Record& row = rows[r];
    // The sum takes the stored amounts, not the rounded cell texts. Two amounts of 10.004 each
    // show as 10.00, but their total of 20.008 shows as 20.01.
    amounts << to_double(row.value(QStringLiteral("amount")), 0.0);
    // Stored stamps are UTC; the shop reads its own clock.
    _set_row(r, {text_of(row.value(QStringLiteral("id"))), text_of(row.value(side.number_key)),
                 left_to_right(utc_text_to_local(text_of(row.value(side.date_key)))),
                 translator.seeded_name(text_of(row.value(side.name_key))),
                 _fmt(row.value(QStringLiteral("amount")), money_decimals),
                 translator.payment_word(text_of(row.value(QStringLiteral("payment_method")))),
                 text_of(row.value(QStringLiteral("reference_no"))), text_of(row.value(QStringLiteral("notes")))});
  }
  // The total covers the rows just listed, so it follows the search. compensated_sum keeps
  // rounding errors from building up over a long list.
  summary_label->setText(tr_text(QStringLiteral("voucher.total")) + QStringLiteral(": ") +
                         _fmt(compensated_sum(amounts), money_decimals));
}

// The dialog has the page as its parent, which would keep every closed dialog until the page
// itself goes. The unique_ptr deletes it on return instead, and a constructor that throws leaves
// nothing to run.
void VoucherPage::_show_add_dialog() {
  std::unique_ptr<QDialog> dialog;
  try {
    dialog.reset(_new_add_dialog());  // reads the number preview and the party list
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(voucher_error_text(error)));
    return;
  }
  // Only an accepted dialog has stored a voucher. The reload uses the current search text, so a
  // new voucher that does not match it will not appear in the list.
  if (prompter().exec_dialog(*dialog) == QDialog::Accepted) _load(search_input->text());
}

// The checks run in a fixed order: the right, the selected row, then the question. Each one
// returns without touching the data.
void VoucherPage::_delete_selected() {
  const QString warning_title = tr_text(QStringLiteral("common.warning"));
  // The right is checked here, whatever the buttons show.
  if (!has_permission(user, side.delete_right)) {
    prompter().warning(this, warning_title, translator.refusal(side.no_delete_right));
    return;
  }
  const int row = table->currentRow();
  // currentRow() is -1 when no cell is current, as in an empty table.
  if (row < 0 || !table->item(row, 0)) {
    prompter().warning(this, warning_title, tr_text(side.select_first_key));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")), tr_text(side.delete_confirm_key)))
    return;
  // Id and number are read now, because the reload after the deletion replaces the items of this
  // row.
  const qint64 id = cell_id(table->item(row, 0));
  const QString number = table->item(row, 1) ? table->item(row, 1)->text() : QString();
  // Gets the wording, the deletion, the text for a failure and the reload as separate parts. The
  // voucher's number goes into the wording so the user can tell which one is meant, and the reload
  // keeps the search term.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.") + side.reference + QLatin1Char('s'), {{QStringLiteral("number"), number}}),
       QStringLiteral("message.delete_failed")},
      // Movements, voucher with its postings and the audit row: one unit of work.
      [&] { _remove(id); },
      [this](const std::exception& error) { return translator.refusal(voucher_error_text(error)); },
      [this] { _load(search_input->text()); });
}

// ---------------------------------------------------------------- receipts

ReceiptsPage::ReceiptsPage(std::shared_ptr<ReceiptService> receipt_service,
                           std::shared_ptr<CustomerService> customer_service,
                           std::shared_ptr<SettingsService> settings_service,
                           std::shared_ptr<CashierService> cashier_service, const QVariantMap& user, QWidget* parent)
    : VoucherPage(receipt_side(), std::move(cashier_service), user, parent),
      receipt_service(std::move(receipt_service)),
      customer_service(std::move(customer_service)),
      settings_service(std::move(settings_service)) {
  // The order matters: the language must be known before _build_ui translates its texts, and the
  // table must exist before it is copied to receipts_table and loaded. this-> names the member,
  // since the parameter was moved from.
  _construct([this] {
    settings = this->settings_service->get_store_settings();
    translator.set_language(device_language(*this->settings_service));
    setObjectName(QStringLiteral("internalPage"));
    setLayoutDirection(translator.direction());
    _build_ui();
    receipts_table = table;
    _load_receipts(QString());
  });
}

Records ReceiptsPage::_list(const QString& term, std::optional<qint64> warehouse_id) {
  return receipt_service->list_receipts(term, warehouse_id);
}

Record ReceiptsPage::_get(qint64 id) { return receipt_service->get_receipt(id); }

// The acting user's id goes along with the deletion, as 0 when the user map has none.
void ReceiptsPage::_remove(qint64 id) { receipt_service->delete_receipt(id, to_int(user.value(QStringLiteral("id")), 0)); }

// The caller takes ownership; _show_add_dialog holds the dialog in a unique_ptr. The settings and
// translator are those the page read when it was built.
QDialog* ReceiptsPage::_new_add_dialog() {
  return new AddReceiptDialog(this, receipt_service, customer_service, settings_service, cashier_service, user,
                              settings, translator);
}

QVariantMap ReceiptsPage::_system_settings() { return settings_service->get_system_settings(); }

// ---------------------------------------------------------------- payments

PaymentsPage::PaymentsPage(std::shared_ptr<PaymentService> payment_service,
                           std::shared_ptr<SupplierService> supplier_service,
                           std::shared_ptr<CashierService> cashier_service, const QVariantMap& user, QWidget* parent)
    : VoucherPage(payment_side(), std::move(cashier_service), user, parent),
      payment_service(std::move(payment_service)),
      supplier_service(std::move(supplier_service)) {
  // This page is given no settings service, so it makes a local one just to find the device
  // language. The remaining steps keep the same order as on the receipts page.
  _construct([this] {
    SettingsService settings_service;
    translator.set_language(device_language(settings_service));
    setObjectName(QStringLiteral("internalPage"));
    setLayoutDirection(translator.direction());
    _build_ui();
    payments_table = table;
    _load_payments(QString());
  });
}

Records PaymentsPage::_list(const QString& term, std::optional<qint64> warehouse_id) {
  return payment_service->list_payments(term, warehouse_id);
}

Record PaymentsPage::_get(qint64 id) { return payment_service->get_payment(id); }

void PaymentsPage::_remove(qint64 id) { payment_service->delete_payment(id, to_int(user.value(QStringLiteral("id")), 0)); }

QDialog* PaymentsPage::_new_add_dialog() {
  return new AddPaymentDialog(this, payment_service, supplier_service, cashier_service, user, translator);
}

// Uses a temporary service on each call, so the settings are asked for anew rather than kept in
// the page as ReceiptsPage does with its store settings.
QVariantMap PaymentsPage::_store_settings() { return SettingsService().get_store_settings(); }

QVariantMap PaymentsPage::_system_settings() { return SettingsService().get_system_settings(); }

}  // namespace tarnu

TARNU_REGISTER_PAGE("receipts", [](tarnu::MainWindow& w) -> QWidget* {
  // Without one of these services the page cannot work, so none is made. The cashier service is
  // not required: the add dialog then saves without a drawer user.
  if (!w.receipt_service || !w.customer_service || !w.settings_service) return nullptr;
  return new tarnu::ReceiptsPage(w.receipt_service, w.customer_service, w.settings_service, w.cashier_service, w.user);
})

TARNU_REGISTER_PAGE("payments", [](tarnu::MainWindow& w) -> QWidget* {
  // No settings service is checked here, because PaymentsPage creates its own when it needs one.
  if (!w.payment_service || !w.supplier_service) return nullptr;
  return new tarnu::PaymentsPage(w.payment_service, w.supplier_service, w.cashier_service, w.user);
})
