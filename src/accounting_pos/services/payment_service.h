#pragma once

// Payment vouchers: money paid out to a supplier (lowering what the shop owes
// it) or to any other payee named by hand. The service checks the voucher
// and fills in its defaults; numbering, storage, the supplier's sub-ledger
// row, the journal entry and the drawer's cash movement are one unit of work
// of the repository. Printing belongs to the screen.

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/payment_repository.h"

namespace tarnu {

class PaymentService {
 public:
  explicit PaymentService(std::shared_ptr<PaymentRepository> repository = nullptr);

  QString next_payment_no();
  Records list_payments(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // {id, payment_no, cash_recorded}: the number actually stored. Only
  // payment_no, supplier_id, payee_name, amount, payment_method,
  // reference_no, notes and warehouse_id are read; the database dates the
  // voucher. With `cashier_user_id`, a cash voucher's stored amount leaves
  // that user's open shift with it; cash_recorded is false when the user has
  // no open shift (the voucher is stored all the same) and absent when no
  // user was named.
  // Needs payments.manage on the acting user's stored account.
  Record create_payment(qint64 acting_user_id, const Record& payment,
                        std::optional<qint64> cashier_user_id = std::nullopt);
  // Needs payments.delete on the acting user's stored account. The cash
  // movements, the voucher with its postings and the user's audit row go
  // together or not at all.
  void delete_payment(qint64 payment_id, qint64 acting_user_id);
  // Every column with supplier_name; an unknown id is refused.
  Record get_payment(qint64 payment_id);

  std::shared_ptr<PaymentRepository> repository;
};

}  // namespace tarnu
