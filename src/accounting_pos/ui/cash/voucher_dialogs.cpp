/*
 * Shows the form for a receipt or payment voucher and stores what is entered. VoucherDialog holds
 * the form and the save flow, a VoucherSide supplies the keys and wording, and the two subclasses
 * supply the party list and the service call that creates the voucher. A subclass constructor
 * first builds the fields with the next number and then fills the party list. Save checks the
 * amount, collects the fields into a record and passes it through keyed_save to _create. Once a
 * result is in stored, another Save only closes the dialog.
 */
#include <QComboBox>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <cmath>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

QLabel* field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

QComboBox* compact_combo() {
  auto* combo = new QComboBox();
  combo->setObjectName(QStringLiteral("compactInput"));
  return combo;
}

}  // namespace

// The fields are not built here: the service members of the subclass do not exist yet, and a
// virtual call to _parties from this constructor would not reach the subclass. The number key also
// selects the key set, so "receipt_no" gives RECEIPT_KEYS and every other value gives
// PAYMENT_KEYS.
VoucherDialog::VoucherDialog(QWidget* parent, const VoucherSide& side, std::shared_ptr<CashierService> cashier_service,
                             const QVariantMap& user, const Translator& translator)
    : QDialog(parent),
      side(side),
      cashier_service(std::move(cashier_service)),
      user(user),
      translator(translator),
      keyed_save(side.number_key == QLatin1String("receipt_no") ? RECEIPT_KEYS : PAYMENT_KEYS, side.number_key) {
  setWindowTitle(translator.text(side.title_key));
  setMinimumWidth(500);
  setLayoutDirection(translator.direction());
}

// Uses the same label and FigureRule as _collect, so both judge the typed text alike. _save calls
// this one first because it hands back a refusal that can be shown as a plain warning.
TypedFigure VoucherDialog::_typed_amount() const {
  return read_figure(amount_input->text(), translator.text(QStringLiteral("voucher.amount")), FigureRule{money_decimals},
                     translator);
}

// Must run before _load_parties, _collect or _typed_amount, which all use the widgets made here
// without a null check.
void VoucherDialog::_build_ui(const QString& next_number) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);

  number_input = VoucherPage::_line(next_number);
  party_combo = compact_combo();
  party_search = VoucherPage::_line();
  party_search->setPlaceholderText(translator.text(QStringLiteral("voucher.find_party")));
  // Wide enough for the whole translated hint plus 24 pixels, so a longer language does not cut it
  // off.
  party_search->setMinimumWidth(party_search->fontMetrics().horizontalAdvance(party_search->placeholderText()) + 24);
  connect(party_search, &QLineEdit::textChanged, this, [this](const QString& term) { _load_parties(term); });
  name_input = VoucherPage::_line();
  amount_input = VoucherPage::_line(money_text(0.0, money_decimals));
  amount_input->setAlignment(Qt::AlignCenter);
  payment_method = compact_combo();
  // Each pair is a translation key and the Arabic word kept as item data. _collect reads the data,
  // so the stored word stays the same whatever language the list is shown in.
  const QString methods[][2] = {{QStringLiteral("payment.cash"), QStringLiteral("نقد")},
                                {QStringLiteral("payment.card"), QStringLiteral("شبكة")},
                                {QStringLiteral("payment.bank_transfer"), QStringLiteral("تحويل بنكي")},
                                {QStringLiteral("payment.check"), QStringLiteral("شيك")}};
  for (const auto& method : methods) payment_method->addItem(translator.text(method[0]), method[1]);
  reference_input = VoucherPage::_line();
  notes_input = new QTextEdit();
  notes_input->setObjectName(QStringLiteral("compactTextEdit"));
  notes_input->setMaximumHeight(60);

  // The party row: a search over every party beside the list it narrows.
  auto* party_row = new QHBoxLayout();
  party_row->setContentsMargins(0, 0, 0, 0);
  party_row->addWidget(party_combo, 1);
  party_row->addWidget(party_search, 1);

  // The order is the grid row: label 0 belongs to the number, label 6 to the notes, and the
  // buttons take row 7. A new field needs its label, the loop bound, its widget's row and the
  // button row changed together.
  const QString labels[] = {QStringLiteral("voucher.no"),           side.party_label_key,
                            side.party_header_key,                  QStringLiteral("voucher.amount"),
                            QStringLiteral("sales.payment_method"), QStringLiteral("voucher.reference_no"),
                            QStringLiteral("voucher.statement")};
  for (int i = 0; i < 7; ++i) grid->addWidget(field_label(translator.text(labels[i])), i, 0);
  grid->addWidget(number_input, 0, 1);
  grid->addLayout(party_row, 1, 1);
  grid->addWidget(name_input, 2, 1);
  grid->addWidget(amount_input, 3, 1);
  grid->addWidget(payment_method, 4, 1);
  grid->addWidget(reference_input, 5, 1);
  grid->addWidget(notes_input, 6, 1);

  auto* buttons = new QHBoxLayout();
  save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), translator.text(side.save_key));
  save_button->setObjectName(QStringLiteral("posFinishButton"));
  connect(save_button, &QPushButton::clicked, this, &VoucherDialog::_save);
  buttons->addWidget(save_button);
  auto* cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                 translator.text(QStringLiteral("action.cancel")));
  cancel->setObjectName(QStringLiteral("posSecondaryButton"));
  // reject is virtual, so this pointer still arrives at VoucherDialog::reject and its check for an
  // unconfirmed save.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  buttons->addStretch();
  grid->addLayout(buttons, 7, 0, 1, 2);
}

void VoucherDialog::_load_parties(const QString& term) {
  // Read before clear(), which empties the list and the selection with it.
  const QVariant chosen = party_combo->currentData();
  party_combo->clear();
  party_combo->addItem(QString(), QVariant());
  for (const Record& party : _parties(term))
    party_combo->addItem(party.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                             translator.seeded_name(party.value(QStringLiteral("name")).toString()),
                         stored_whole(party.value(QStringLiteral("id"))));
  // A search keeps the party already chosen while it still matches.
  const int again = chosen.isValid() ? party_combo->findData(chosen) : -1;
  // Row 0 is the blank entry that stands for no party. A chosen party found again at row 3 stays
  // selected; one the search has dropped gives -1, and the blank row becomes current.
  party_combo->setCurrentIndex(again > 0 ? again : 0);
}

// Evaluated as an argument inside _save's try block, so an exception raised here is reported
// there, before any service call.
Record VoucherDialog::_collect() {
  const QVariant method = payment_method->currentData();
  // An invalid variant, as from a user map without this key, becomes warehouse 1 in the record
  // below.
  const QVariant warehouse = user.value(QStringLiteral("default_warehouse_id"));
  return Record{
      {side.number_key, number_input->text().trimmed()},
      {_party_key(), party_combo->currentData()},
      {side.name_key, name_input->text().trimmed()},
      {QStringLiteral("amount"), require_figure(amount_input->text(), translator.text(QStringLiteral("voucher.amount")),
                                                FigureRule{money_decimals}, translator)},
      {QStringLiteral("payment_method"),
       loose::is_falsy(method) ? payment_method->currentText() : method.toString()},
      {QStringLiteral("reference_no"), reference_input->text().trimmed()},
      {QStringLiteral("notes"), notes_input->toPlainText().trimmed()},
      {QStringLiteral("warehouse_id"), warehouse.isValid() ? warehouse : QVariant(1)},
  };
}

// Refused amounts and caught exceptions return with the dialog open and the fields as typed. Only
// a stored voucher leads to accept(), which is what makes the page reload its list.
void VoucherDialog::_save() {
  // A stored voucher is never stored again, whatever happened after it.
  if (stored) {
    accept();
    return;
  }
  Record result;
  try {
    const TypedFigure amount = _typed_amount();
    if (!amount) {
      prompter().warning(this, translator.text(QStringLiteral("common.warning")), amount.refusal);
      return;
    }
    // Zero and negative amounts stop here; 0.5 goes on.
    if (*amount <= 0.0) {
      prompter().warning(this, translator.text(QStringLiteral("common.warning")),
                         translator.text(QStringLiteral("receipt.enter_amount")));
      return;
    }
    // The drawer step is the service's, with the stored amount, in the
    // voucher's own unit of work.
    std::optional<qint64> drawer_user;
    // Stays empty without a cashier service or a user, and _create then receives no drawer user.
    if (cashier_service && !user.isEmpty()) drawer_user = to_int(user.value(QStringLiteral("id")), 0);
    result = keyed_save.save(_collect(), [&](const Record& voucher) { return _create(voucher, drawer_user); });
  } catch (const std::exception& error) {
    // The form and its key stay: saving again finishes an unconfirmed save.
    keyed_save.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                            translator.refusal(voucher_error_text(error)));
    return;
  }
  // Set before the messages below, so any later Save takes the early exit at the top instead of
  // creating a second voucher.
  stored = result;
  // A result without this field counts as recorded; only an explicit false warns. The voucher
  // itself is stored either way.
  if (!result.value(QStringLiteral("cash_recorded"), true).toBool())
    prompter().warning(this, translator.text(QStringLiteral("cashier.title")),
                       translator.text(QStringLiteral("pos.cashier_not_recorded")).trimmed());
  // The number comes from the stored result, not from the input field, so the user sees the one
  // the voucher really has.
  prompter().information(this, translator.text(QStringLiteral("message.saved")),
                         translator.text(side.saved_key, {{QStringLiteral("number"), result.value(side.number_key)}}));
  accept();
}

// Cancel, Escape and the window's close button all arrive here. When may_leave answers false, the
// dialog simply stays open. accept() does not pass through this check.
void VoucherDialog::reject() {
  if (keyed_save.may_leave(this, translator)) QDialog::reject();
}

// ---------------------------------------------------------------- receipts

AddReceiptDialog::AddReceiptDialog(QWidget* parent, std::shared_ptr<ReceiptService> receipt_service,
                                   std::shared_ptr<CustomerService> customer_service,
                                   std::shared_ptr<SettingsService> settings_service,
                                   std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                                   const QVariantMap& settings, const Translator& translator)
    : VoucherDialog(parent, receipt_side(), std::move(cashier_service), user, translator),
      receipt_service(std::move(receipt_service)),
      customer_service(std::move(customer_service)),
      settings_service(std::move(settings_service)),
      settings(settings) {
  // this-> is needed because the parameter of the same name was moved from and is now null. The
  // fields come first, since _load_parties fills the combo that _build_ui creates.
  _build_ui(this->receipt_service->next_receipt_no());
  _load_parties();
}

Records AddReceiptDialog::_parties(const QString& term) { return customer_service->list_customers(term); }

// Called back from keyed_save with the record to store. A user map without an id passes 0 as the
// creating user.
Record AddReceiptDialog::_create(const Record& voucher, std::optional<qint64> cashier_user_id) {
  return receipt_service->create_receipt(to_int(user.value(QStringLiteral("id")), 0), voucher,
                                         cashier_user_id);
}

// ---------------------------------------------------------------- payments

AddPaymentDialog::AddPaymentDialog(QWidget* parent, std::shared_ptr<PaymentService> payment_service,
                                   std::shared_ptr<SupplierService> supplier_service,
                                   std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                                   const Translator& translator)
    : VoucherDialog(parent, payment_side(), std::move(cashier_service), user, translator),
      payment_service(std::move(payment_service)),
      supplier_service(std::move(supplier_service)) {
  // Same order as for receipts: the member, not the moved-from parameter, gives the number, and
  // the combo must exist before it is filled.
  _build_ui(this->payment_service->next_payment_no());
  _load_parties();
}

// Suppliers are the parties of a payment; an empty term is what the constructor's first load
// relies on for the starting list.
Records AddPaymentDialog::_parties(const QString& term) { return supplier_service->list_suppliers(term); }

Record AddPaymentDialog::_create(const Record& voucher, std::optional<qint64> cashier_user_id) {
  return payment_service->create_payment(to_int(user.value(QStringLiteral("id")), 0), voucher,
                                         cashier_user_id);
}

}  // namespace tarnu
