/*
 * Checks a payment voucher and hands it to the repository for storing. A new voucher is first
 * offered to the main device; only when that gives no answer do the checks and the saving happen
 * here. The caller's record is never stored as it came: a new one is built from the known fields,
 * with defaults filled in. Reads go straight to the repository, and a deletion needs its own
 * right.
 */
#include "accounting_pos/services/payment_service.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/voucher_input.h"

namespace tarnu {

// Inside the initializer the name means the parameter, not the member. A null repository is
// replaced by a new one, so the methods can use the pointer without testing it.
PaymentService::PaymentService(std::shared_ptr<PaymentRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<PaymentRepository>()) {}

QString PaymentService::next_payment_no() { return repository->next_payment_no(); }

Records PaymentService::list_payments(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_payments(term, warehouse_id);
}

Record PaymentService::get_payment(qint64 payment_id) { return repository->get_payment(payment_id); }

Record PaymentService::create_payment(qint64 acting_user_id, const Record& payment,
                                      std::optional<qint64> cashier_user_id) {
  // An answer from the main device is final, and nothing below runs. The table of whole documents
  // there calls this same method with the user, voucher and cashier it was sent.
  if (auto sent = save_whole_on_main_device(
          {whole_kind::PAYMENT, acting_user_id, payment, {}, cashier_option(cashier_user_id)}, repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("payments.manage"));
  using namespace voucher_input;
  // In the currency's smallest unit as given: a finer amount is refused, never rounded.
  const double amount = amount_to_check(payment, QStringLiteral("amount"),
                                        QStringLiteral("قيمة غير صحيحة لمبلغ سند الصرف: "), store_currency_decimals());
  if (amount <= 0.0) throw UserError(QStringLiteral("مبلغ سند الصرف يجب أن يكون أكبر من صفر"));
  const std::optional<qint64> supplier_id =
      optional_id(payment, QStringLiteral("supplier_id"), QStringLiteral("قيمة غير صحيحة للمورد: "));
  const QString payee_name = trimmed_text(payment, QStringLiteral("payee_name"));
  // Either one is enough, and both may be given. A name of spaces alone is already trimmed to
  // empty, so without a supplier it is refused.
  if (!supplier_id && payee_name.isEmpty()) throw UserError(QStringLiteral("اختر المورد أو أدخل اسم المستفيد"));

  Record record{
      {"payment_no", passed_on(payment, QStringLiteral("payment_no"))},
      {"supplier_id", supplier_id ? QVariant(*supplier_id) : QVariant()},
      {"payee_name", payee_name},
      {"amount", amount},
      {"payment_method", given_or(payment, QStringLiteral("payment_method"), QStringLiteral("نقد"))},
      {"reference_no", trimmed_text(payment, QStringLiteral("reference_no"))},
      {"notes", trimmed_text(payment, QStringLiteral("notes"))},
      {"warehouse_id", given_or(payment, QStringLiteral("warehouse_id"), 1)},
  };
  // The field is added only for a named user. Leaving it out, rather than storing a null, keeps
  // "no cashier" apart from a cashier without an open shift.
  if (cashier_user_id) record.insert(QStringLiteral("cashier_user_id"), *cashier_user_id);
  // The record was built field by field, so the document key has to be carried over separately or
  // it would be lost.
  carry_document_key(payment, record);
  return repository->create_payment(record);
}

void PaymentService::delete_payment(qint64 payment_id, qint64 acting_user_id) {
  // The record of the checked user is kept because the repository needs it for the audit row of
  // the deletion.
  const Record actor = require_right(acting_user_id, QStringLiteral("payments.delete"));
  if (payment_id <= 0) throw UserError(QStringLiteral("اختر سند الصرف"));
  remove_once(QStringLiteral("payment_vouchers"), QStringLiteral("payment_voucher"), payment_id,
              [&] { repository->delete_payment(payment_id, actor); });
}

}  // namespace tarnu
