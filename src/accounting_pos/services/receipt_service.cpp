#include "accounting_pos/services/receipt_service.h"

#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/voucher_input.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

using voucher_input::given_or;
using voucher_input::trimmed_text;

double amount_of(const Record& receipt) {
  return voucher_input::non_negative_amount(receipt, QStringLiteral("amount"),
                                            QStringLiteral("قيمة غير صحيحة لمبلغ سند القبض: "));
}

}  // namespace

ReceiptService::ReceiptService(std::shared_ptr<ReceiptRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<ReceiptRepository>()) {}

QString ReceiptService::next_receipt_no() { return repository->next_receipt_no(); }

Records ReceiptService::list_receipts(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_receipts(term, warehouse_id);
}

Record ReceiptService::get_receipt(qint64 receipt_id) {
  auto receipt = repository->get_receipt(receipt_id);
  if (!receipt) throw UserError(QStringLiteral("سند القبض غير موجود"));
  return *receipt;
}

Record ReceiptService::create_receipt(const Record& receipt) {
  const double amount = amount_of(receipt);
  if (amount <= 0.0) throw UserError(QStringLiteral("مبلغ سند القبض يجب أن يكون أكبر من صفر"));
  const QVariant customer = receipt.value(QStringLiteral("customer_id"));
  const QString payer_name = trimmed_text(receipt, QStringLiteral("payer_name"));
  const bool has_customer = !loose::is_falsy(customer);
  if (!has_customer && payer_name.isEmpty())
    throw UserError(QStringLiteral("اختر العميل أو أدخل اسم الدافع"));

  QVariant customer_id;
  if (has_customer) {
    const auto id = loose::whole_number(customer);
    if (!id) throw UserError(QStringLiteral("قيمة غير صحيحة للعميل: ") + loose::text_form(customer));
    customer_id = *id;
  }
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
  return repository->create_receipt(record);
}

void ReceiptService::delete_receipt(qint64 receipt_id) {
  if (receipt_id == 0) throw UserError(QStringLiteral("اختر سند القبض"));
  repository->delete_receipt(receipt_id);
}

void ReceiptService::delete_receipt(qint64 receipt_id, const QVariantMap& user) {
  if (receipt_id <= 0) throw UserError(QStringLiteral("اختر سند القبض"));
  repository->delete_receipt(receipt_id, user);
}

}  // namespace tarnu
