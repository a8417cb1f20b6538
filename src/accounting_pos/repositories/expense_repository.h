#pragma once

// Expense vouchers and their categories. Saving numbers the expense from the
// "expense" sequence, stores it, posts its entry (debit 5201 the amount,
// debit 1401 the tax, credit cash, bank or, on credit, 2301 the total) and
// takes its cash out of the drawer in one unit of work; deleting removes the
// entry and the voucher and brings the cash back the same way. An expense on
// credit is settled once, later: its own entry under the expense's
// reference (debit 2301, credit cash or bank), so deleting the expense
// takes the payment back with it.

#include <QString>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

// SQL truth value: the credit expense of the row `expenses` has been paid
// (its accrued-expenses line was cleared by a payment entry).
inline QString expense_settled_sql() {
  return QStringLiteral(
      "EXISTS (SELECT 1 FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
      "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = 'expense' AND e.reference_id = expenses.id "
      "AND a.code = '2301' AND i.debit > 0)");
}

class ExpenseRepository {
 public:
  ExpenseRepository() = default;
  virtual ~ExpenseRepository() = default;

  // {id, name} in creation order.
  virtual Records list_categories();
  // The id of the category with exactly this name, added when missing.
  virtual qint64 add_category(const QVariant& name);
  // The number the next expense would get ("EXP-" and six digits); consumes nothing.
  virtual QString next_expense_no();
  // expense: category_id, amount, tax, total, payment_method required;
  // optional expense_no, payee, notes, warehouse_id (1), expense_date
  // (dates the journal entry only) and cashier_user_id. Amounts are kept to
  // 3 decimals (the service gives them in the currency's unit). With a
  // cashier_user_id, a cash expense's stored total leaves that user's open
  // shift as a "cash_out". The stored number is written back into
  // `expense`. Returns {id, expense_no, cash_recorded}: false when cash was
  // to leave the drawer and the user has no open shift (the expense is
  // stored all the same).
  virtual Record create_expense(Record& expense);
  // Settles a credit expense in one unit of work: what 2301 still owes for
  // it is debited there and credited to cash or bank by `payment_method`;
  // in cash it leaves `user_id`'s open shift as a "cash_out" (refused with
  // "لا توجد وردية مفتوحة" without one). Refused for an unknown id, an
  // expense not on credit and one already settled. Returns {id,
  // expense_no, paid}.
  virtual Record pay_expense(qint64 expense_id, const QString& payment_method, qint64 user_id);
  // The same under the paying form's key: a retry after a lost answer is
  // answered with the stored payment.
  virtual Record pay_expense(qint64 expense_id, const QString& payment_method, qint64 user_id, const QString& key);
  // The newest 300 by id; the trimmed term (LIKE wildcards kept) matches the
  // number, the category name, the payee or the notes. `settled` is 1 for
  // a credit expense that was paid later, else 0.
  virtual Records list_expenses(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // Removes the journal entry and the expense and writes the audit row when
  // given, in one unit of work. The cash the expense took out comes back as
  // a "cash_in" of the audit's user's open shift; with such cash and no
  // open shift (or no user) it is refused with "لا توجد وردية مفتوحة". The
  // movements of closed shifts stay as they were. An unknown id changes
  // nothing.
  virtual void delete_expense(qint64 expense_id, const std::optional<AuditNote>& audit = std::nullopt);
};

}  // namespace tarnu
