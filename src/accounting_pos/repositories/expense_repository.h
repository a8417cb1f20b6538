#pragma once

// Expense vouchers and their categories. Saving numbers the expense from the
// "expense" sequence, stores it, posts its entry (debit 5201 the amount,
// debit 1401 the tax, credit cash, bank or, on credit, 2301 the total) and
// takes its cash out of the drawer in one unit of work; deleting removes the
// entry and the voucher and brings the cash back the same way.

#include <QString>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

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
  // The newest 300 by id; the trimmed term (LIKE wildcards kept) matches the
  // number, the category name, the payee or the notes.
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
