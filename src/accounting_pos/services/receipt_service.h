#pragma once

// Receipt vouchers: money received from a customer (lowering the customer's
// balance) or from another named payer. The service checks the voucher and
// fills in its defaults; numbering, storage, the customer's sub-ledger row,
// the journal entry and the drawer's cash movement are one unit of work of
// the repository.

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/receipt_repository.h"

namespace tarnu {

class ReceiptService {
 public:
  explicit ReceiptService(std::shared_ptr<ReceiptRepository> repository = nullptr);

  QString next_receipt_no();
  Records list_receipts(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  Record get_receipt(qint64 receipt_id);
  // {id, receipt_no, cash_recorded}: the number actually stored. A
  // receipt_date in the input is ignored: the database dates the voucher.
  // With `cashier_user_id`, a cash voucher's stored amount comes into that
  // user's open shift with it; cash_recorded is false when the user has no
  // open shift (the voucher is stored all the same) and absent when no user
  // was named.
  // Needs receipts.manage on the acting user's stored account.
  Record create_receipt(qint64 acting_user_id, const Record& receipt,
                        std::optional<qint64> cashier_user_id = std::nullopt);
  // Needs receipts.delete on the acting user's stored account. The cash
  // movements, the voucher with its postings and the user's audit row go
  // together or not at all.
  void delete_receipt(qint64 receipt_id, qint64 acting_user_id);

  std::shared_ptr<ReceiptRepository> repository;
};

}  // namespace tarnu
