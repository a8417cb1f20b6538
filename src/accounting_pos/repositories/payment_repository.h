#pragma once

// Data access of payment vouchers: money paid to a supplier (which lowers
// what the shop owes) or to any other payee, booked as an expense. Saving
// writes, in one unit of work, the number, the voucher, the supplier's
// sub-ledger row and a two-line journal entry; deleting removes all three.
// Vouchers are never edited. Cash-drawer movements are the caller's affair.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class PaymentRepository {
 public:
  PaymentRepository() = default;
  virtual ~PaymentRepository() = default;

  // The number the next voucher would get ("PAY-" and six digits); consumes nothing.
  virtual QString next_payment_no();
  // payment: amount and payment_method required; optional payment_no,
  // supplier_id, payee_name, reference_no, notes, warehouse_id (1) and
  // payment_date (dates the journal entry only). The amount is kept to 3
  // decimals. The stored number is written back into `payment`.
  // Returns {id, payment_no}.
  virtual Record create_payment(Record& payment);
  // The newest 300 by id; the trimmed term (LIKE wildcards kept) matches the
  // number, the supplier's name, the payee name or the reference.
  // `payee_name` of a row is the supplier's name when it has one.
  virtual Records list_payments(const QString& term = QString(),
                                std::optional<qint64> warehouse_id = std::nullopt);
  // Every column with supplier_name; an unknown id is a UserError.
  virtual Record get_payment(qint64 payment_id);
  // Removes the journal entry, the sub-ledger rows and the voucher; an
  // unknown id changes nothing. With no user to take the voucher's cash
  // back, a voucher that moved cash is refused ("لا توجد وردية مفتوحة").
  virtual void delete_payment(qint64 payment_id);
  // The same for a user's deletion, the voucher's cash coming back through
  // the user's open shift (the shifts it passed through keep their counts)
  // and the user's audit row written, all in one unit of work; an unknown
  // id is refused.
  virtual void delete_payment(qint64 payment_id, const QVariantMap& user);
};

}  // namespace tarnu
