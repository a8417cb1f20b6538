/*
 * Checks a receipt voucher's input, fills in its defaults and hands a freshly built record to the
 * repository, which stores it. Saving first offers the voucher to save_whole_on_main_device and
 * goes on here only when that gives no result. The local path then runs in a fixed order: the
 * acting user's right, the amount, the payer, the references, the store. Input that fails a check
 * ends in a UserError before the repository is asked to create anything. Listing and numbering
 * pass straight through to the repository.
 */
#include "accounting_pos/services/receipt_service.h"

#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/voucher_input.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

using voucher_input::given_or;
using voucher_input::trimmed_text;

// In the currency's smallest unit as given (10.005 at two places is refused,
// never rounded): what the journal, the drawer and the customer's account all carry.
double amount_of(const Record& receipt) {
  return voucher_input::amount_to_check(receipt, QStringLiteral("amount"),
                                        QStringLiteral("قيمة غير صحيحة لمبلغ سند القبض: "), store_currency_decimals());
}

// Takes the prepared record, not the caller's, so a defaulted warehouse is looked up as well. Both
// lookups share one database session.
void check_references(const Record& record) {
  // Said in words before the database would refuse the row in its own.
  const QVariant warehouse = record.value(QStringLiteral("warehouse_id"));
  const std::optional<qint64> warehouse_id = loose::exact_whole_number(warehouse);
  if (!warehouse_id) throw UserError(QStringLiteral("قيمة غير صحيحة للمستودع: ") + loose::text_form(warehouse));
  const QVariant customer_id = record.value(QStringLiteral("customer_id"));
  db_session([&](Connection& c) {
    // A null customer is a voucher from a named payer, so there is no row to look for.
    if (!customer_id.isNull() &&
        !c.execute(QStringLiteral("SELECT 1 FROM customers WHERE id = ?"), {customer_id}).fetchone())
      throw UserError(QStringLiteral("العميل غير موجود: ") + loose::text_form(customer_id));
    if (!c.execute(QStringLiteral("SELECT 1 FROM warehouses WHERE id = ?"), {*warehouse_id}).fetchone())
      throw UserError(QStringLiteral("المستودع غير موجود: ") + loose::text_form(warehouse));
  });
}

}  // namespace

// Inside the initializer's parentheses the name means the parameter, not the member. A null
// pointer gets a repository of its own; a given one is shared with the caller.
ReceiptService::ReceiptService(std::shared_ptr<ReceiptRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<ReceiptRepository>()) {}

QString ReceiptService::next_receipt_no() { return repository->next_receipt_no(); }

Records ReceiptService::list_receipts(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_receipts(term, warehouse_id);
}

Record ReceiptService::get_receipt(qint64 receipt_id) {
  auto receipt = repository->get_receipt(receipt_id);
  // An unknown id becomes an error for the user, so callers never receive an empty record.
  if (!receipt) throw UserError(QStringLiteral("سند القبض غير موجود"));
  return *receipt;
}

Record ReceiptService::create_receipt(qint64 acting_user_id, const Record& receipt,
                                      std::optional<qint64> cashier_user_id) {
  // When this gives a result, it is the final answer and nothing below runs, neither the right
  // check nor the storing.
  if (auto sent = save_whole_on_main_device(
          {whole_kind::RECEIPT, acting_user_id, receipt, {}, cashier_option(cashier_user_id)}, repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("receipts.manage"));
  const double amount = amount_of(receipt);
  if (amount <= 0.0) throw UserError(QStringLiteral("مبلغ سند القبض يجب أن يكون أكبر من صفر"));
  const QVariant customer = receipt.value(QStringLiteral("customer_id"));
  const QString payer_name = trimmed_text(receipt, QStringLiteral("payer_name"));
  // A falsy customer counts as none, and then a payer name that is not empty after trimming is
  // required.
  const bool has_customer = !loose::is_falsy(customer);
  if (!has_customer && payer_name.isEmpty())
    throw UserError(QStringLiteral("اختر العميل أو أدخل اسم الدافع"));

  // Stays null unless a customer was chosen; check_references relies on that to skip the lookup.
  QVariant customer_id;
  if (has_customer) {
    const auto id = loose::exact_whole_number(customer);
    if (!id) throw UserError(QStringLiteral("قيمة غير صحيحة للعميل: ") + loose::text_form(customer));
    customer_id = *id;
  }
  // Built from nothing, so other keys the caller sent, such as receipt_date, go no further. A
  // missing receipt_no is passed on as null, and a missing warehouse falls back to 1.
  Record record{
      {"receipt_no", receipt.contains(QStringLiteral("receipt_no")) ? receipt.value(QStringLiteral("receipt_no"))
                                                                      : QVariant()},
      {"customer_id", customer_id},
      {"payer_name", payer_name},
      {"amount", amount},
      {"payment_method", given_or(receipt, QStringLiteral("payment_method"), QStringLiteral("نقد"))},
      {"reference_no", trimmed_text(receipt, QStringLiteral("reference_no"))},
      {"notes", trimmed_text(receipt, QStringLiteral("notes"))},
      {"warehouse_id", given_or(receipt, QStringLiteral("warehouse_id"), 1)},
  };
  check_references(record);
  // The key is added only when a cashier is named, not set to null.
  if (cashier_user_id) record.insert(QStringLiteral("cashier_user_id"), *cashier_user_id);
  // The new record holds just the fields listed above, so the document key has to be brought over
  // from the caller's receipt separately.
  carry_document_key(receipt, record);
  return repository->create_receipt(record);
}

void ReceiptService::delete_receipt(qint64 receipt_id, qint64 acting_user_id) {
  const Record actor = require_right(acting_user_id, QStringLiteral("receipts.delete"));
  if (receipt_id <= 0) throw UserError(QStringLiteral("اختر سند القبض"));
  // The deletion is passed as a callback, so remove_once decides whether it runs. The account
  // returned by the right check goes along to the repository as the actor.
  remove_once(QStringLiteral("receipt_vouchers"), QStringLiteral("receipt_voucher"), receipt_id,
              [&] { repository->delete_receipt(receipt_id, actor); });
}

}  // namespace tarnu
