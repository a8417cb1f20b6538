/*
 * Stands between callers and the expense repository. Each method that changes data checks a right
 * of the acting user and the input it was given before it hands over, while list and number
 * look-ups pass straight through. Creating an expense first offers the caller's record to
 * save_whole_on_main_device and goes on locally only when nothing comes back. The local path then
 * builds a fresh record field by field instead of forwarding the caller's, and deletion takes an
 * audit note along to the repository.
 */
#include "accounting_pos/services/expense_service.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/voucher_input.h"

namespace tarnu {

// Inside the initialiser the name means the parameter, not the member. A null one is replaced by a
// new repository, so the methods use the pointer without testing it.
ExpenseService::ExpenseService(std::shared_ptr<ExpenseRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<ExpenseRepository>()) {}

Records ExpenseService::list_categories() { return repository->list_categories(); }

qint64 ExpenseService::add_category(qint64 acting_user_id, const QString& name) {
  require_right(acting_user_id, QStringLiteral("expenses.manage"));
  const QString trimmed = name.trimmed();
  // A name of spaces only trims to empty and is refused here, before the repository is asked.
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("اسم التصنيف مطلوب"));
  return repository->add_category(trimmed);
}

QString ExpenseService::next_expense_no() { return repository->next_expense_no(); }

Records ExpenseService::list_expenses(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_expenses(term, warehouse_id);
}

Record ExpenseService::create_expense(qint64 acting_user_id, const Record& expense,
                                      std::optional<qint64> cashier_user_id) {
  // Comes before the local right check and validation, with the expense as the caller gave it. A
  // filled result is the answer, and no step below may run after it.
  if (auto sent = save_whole_on_main_device(
          {whole_kind::EXPENSE, acting_user_id, expense, {}, cashier_option(cashier_user_id)}, repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("expenses.manage"));
  using namespace voucher_input;
  const std::optional<qint64> category_id =
      optional_id(expense, QStringLiteral("category_id"), QStringLiteral("قيمة غير صحيحة لتصنيف المصروف: "));
  if (!category_id) throw UserError(QStringLiteral("اختر تصنيف المصروف"));
  // Both in the currency's smallest unit as given (a finer figure is
  // refused), so the entry's debits always equal its credit.
  const int decimals = store_currency_decimals();
  const double amount =
      amount_to_check(expense, QStringLiteral("amount"), QStringLiteral("قيمة غير صحيحة لمبلغ المصروف: "), decimals);
  const double tax =
      non_negative_amount(expense, QStringLiteral("tax"), QStringLiteral("قيمة غير صحيحة لضريبة المصروف: "), decimals);
  // The tax may be 0, the amount may not: an amount of 0 with a tax of 5 is refused although the
  // total would be 5.
  if (amount <= 0.0) throw UserError(QStringLiteral("مبلغ المصروف يجب أن يكون أكبر من صفر"));

  // The total is worked out from the two checked figures, so 100 with a tax of 15 stores 115.
  // Rounding the sum removes binary residue such as 0.1 + 0.2 giving 0.30000000000000004.
  Record record{
      {"expense_no", passed_on(expense, QStringLiteral("expense_no"))},
      {"category_id", *category_id},
      {"payee", trimmed_text(expense, QStringLiteral("payee"))},
      {"amount", amount},
      {"tax", tax},
      {"total", round_money(amount + tax, decimals)},
      {"payment_method", given_or(expense, QStringLiteral("payment_method"), QStringLiteral("نقد"))},
      {"notes", trimmed_text(expense, QStringLiteral("notes"))},
      {"warehouse_id", given_or(expense, QStringLiteral("warehouse_id"), 1)},
  };
  // Without a cashier the field is left out altogether, not stored as null.
  if (cashier_user_id) record.insert(QStringLiteral("cashier_user_id"), *cashier_user_id);
  carry_document_key(expense, record);
  return repository->create_expense(record);
}

Record ExpenseService::pay_expense(qint64 expense_id, const QString& payment_method, qint64 acting_user_id,
                                   const QString& key) {
  require_right(acting_user_id, QStringLiteral("expenses.manage"));
  if (expense_id == 0) throw UserError(QStringLiteral("اختر المصروف"));
  return repository->pay_expense(expense_id, payment_method.trimmed(), acting_user_id, key);
}

void ExpenseService::delete_expense(qint64 expense_id, qint64 acting_user_id, const QString& expense_no,
                                   const QString& old_value) {
  // The right check also returns the actor's record, which the audit note below is built from, so
  // it has to come first.
  const Record actor = require_right(acting_user_id, QStringLiteral("expenses.delete"));
  if (expense_id == 0) throw UserError(QStringLiteral("اختر المصروف"));
  AuditNote audit = sensitive_action_note(actor, QStringLiteral("delete"), QStringLiteral("expense"), expense_id,
                                          expense_no, QStringLiteral("حذف مصروف"));
  audit.old_value = old_value;
  // The deletion happens only when remove_once calls the lambda, which borrows the id and the
  // audit note of this call by reference.
  remove_once(QStringLiteral("expenses"), QStringLiteral("expense"), expense_id,
              [&] { repository->delete_expense(expense_id, audit); });
}

}  // namespace tarnu
