#pragma once

// The fixed chart of fourteen accounts on which every journal posting rests.

#include <QList>
#include <QString>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

struct StandardAccount {
  QString code;
  QString name_ar;
  QString name_en;
  QString account_type;  // "Asset", "Liability", "Equity", "Revenue" or "Expense"
};

// The standard chart, in insertion order ("1101" to "5301", then "2301",
// then "1501").
extern const QList<StandardAccount> STANDARD_ACCOUNTS;

// Adds the standard accounts whose code is missing, on the caller's
// connection and inside its transaction (the preparation at start-up, a
// restored copy); existing rows stay as they are.
void ensure_standard_accounts(Connection& connection);

// Debit less credit posted to one account by the entries of one document
// (reference type and id), on the caller's connection.
double posted_to_account(Connection& connection, const QString& reference_type, qint64 reference_id,
                         const QString& account_code);

// An account row as a map keyed by the columns of `accounts`.
using AccountRecord = Record;

class AccountRepository {
 public:
  AccountRepository() = default;

  // Adds the standard accounts whose code is missing; existing rows stay as
  // they are (names, type, active flag).
  void initialize_standard_accounts();
  // Every account, inactive ones included, ordered by code.
  QList<AccountRecord> list_accounts();
  // The account with exactly this code, active or not.
  std::optional<AccountRecord> get_account_by_code(const QString& code);
};

}  // namespace tarnu
