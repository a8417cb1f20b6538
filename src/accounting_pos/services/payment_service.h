#pragma once

// Payment vouchers: money paid out to a supplier (lowering what the shop owes
// it) or to any other payee named by hand. The service checks the voucher
// and fills in its defaults; numbering, storage, the supplier's sub-ledger
// row and the journal entry are one unit of work of the repository. The cash
// movement, the audit entry and printing belong to the screen.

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
  // {id, payment_no}: the number actually stored. Only payment_no,
  // supplier_id, payee_name, amount, payment_method, reference_no, notes and
  // warehouse_id are read; the database dates the voucher.
  Record create_payment(const Record& payment);
  void delete_payment(qint64 payment_id);
  // A user's deletion: the voucher's cash back through the user's open
  // shift, the voucher with its postings and the user's audit row go
  // together or not at all.
  void delete_payment(qint64 payment_id, const QVariantMap& user);
  // Every column with supplier_name; an unknown id is refused.
  Record get_payment(qint64 payment_id);

  std::shared_ptr<PaymentRepository> repository;
};

}  // namespace tarnu
