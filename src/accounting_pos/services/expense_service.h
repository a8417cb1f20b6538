#pragma once

// The shop's expenses and the categories they are filed under. The service
// checks a new expense and computes its total; numbering, storage and the
// journal entry (general expenses and input VAT against cash or bank) are
// one unit of work of the repository. The cash movement, the audit entry and
// printing belong to the screen.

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
  qint64 add_category(const QString& name);
  QString next_expense_no();
  Records list_expenses(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // {id, expense_no}: the number actually stored. The total is always the
  // amount plus the tax, each to 3 decimals; a caller's total is ignored, and
  // so is any date: the database dates the expense.
  Record create_expense(const Record& expense);
  // Needs expenses.delete on the acting user's stored account; his audit
  // row commits with the deletion, as does the removal of the expense's
  // drawer movements.
  void delete_expense(qint64 expense_id, qint64 acting_user_id, const QString& expense_no = QString(),
                      const QString& old_value = QString());

  std::shared_ptr<ExpenseRepository> repository;
};

}  // namespace tarnu
