#pragma once

// The shop's expenses and the categories they are filed under. The service
// checks a new expense and computes its total; numbering, storage, the
// journal entry (general expenses and input VAT against cash, bank or, on
// credit, accrued expenses) and the drawer's cash movement are one unit of
// work of the repository. Printing belongs to the screen.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/expense_repository.h"

namespace tarnu {

class ExpenseService {
 public:
  explicit ExpenseService(std::shared_ptr<ExpenseRepository> repository = nullptr);

  Records list_categories();
  // The id of the category with the trimmed name, added when missing.
  // Needs expenses.manage, as create_expense does.
  qint64 add_category(qint64 acting_user_id, const QString& name);
  QString next_expense_no();
  Records list_expenses(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // {id, expense_no, cash_recorded}: the number actually stored. The total
  // is always the amount plus the tax, each in the currency's unit; a
  // caller's total is ignored, and so is any date: the database dates the
  // expense. With `cashier_user_id`, a cash expense's stored total leaves
  // that user's open shift with it; cash_recorded is false when the user
  // has no open shift (the expense is stored all the same).
  Record create_expense(qint64 acting_user_id, const Record& expense,
                        std::optional<qint64> cashier_user_id = std::nullopt);
  // Settles a credit expense once, in cash ("نقد") or by bank (a bank
  // word); needs expenses.manage. The amount is what the books still owe
  // for it; cash leaves the acting user's open shift in the same unit of
  // work. Returns {id, expense_no, paid}.
  // `key`: the paying form's document key, none for a save that has no form.
  Record pay_expense(qint64 expense_id, const QString& payment_method, qint64 acting_user_id,
                     const QString& key = QString());
  // Needs expenses.delete on the acting user's stored account; his audit
  // row commits with the deletion, and so does the cash the expense took,
  // back through that user's open shift (refused with "لا توجد وردية
  // مفتوحة" when there is none).
  void delete_expense(qint64 expense_id, qint64 acting_user_id, const QString& expense_no = QString(),
                      const QString& old_value = QString());

  std::shared_ptr<ExpenseRepository> repository;
};

}  // namespace tarnu
