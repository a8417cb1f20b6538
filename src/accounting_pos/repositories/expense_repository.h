#pragma once

// Expense vouchers and their categories. Saving numbers the expense from the
// "expense" sequence, stores it and posts its entry (debit 5201 the amount,
// debit 1401 the tax, credit cash or bank the total) in one unit of work;
// deleting removes the entry and the voucher. The cash drawer and the audit
// trail are the caller's affair.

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
  // optional expense_no, payee, notes, warehouse_id (1) and expense_date
  // (dates the journal entry only). Amounts are kept to 3 decimals. The
  // stored number is written back into `expense`. Returns {id, expense_no}.
  virtual Record create_expense(Record& expense);
  // The newest 300 by id; the trimmed term (LIKE wildcards kept) matches the
  // number, the category name, the payee or the notes.
  virtual Records list_expenses(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // Removes the journal entry, the expense, its drawer movements (backed out
  // of open shifts) and writes the audit row when given, in one unit of
  // work; an unknown id changes nothing.
  virtual void delete_expense(qint64 expense_id, const std::optional<AuditNote>& audit = std::nullopt);
};

}  // namespace tarnu
