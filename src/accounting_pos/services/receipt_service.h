#pragma once

// Receipt vouchers: money received from a customer (lowering the customer's
// balance) or from another named payer. The service checks the voucher and
// fills in its defaults; numbering, storage, the customer's sub-ledger row
// and the journal entry are one unit of work of the repository. The cash
// movement of a voucher is recorded by the screen through the cashier service.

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
  // {id, receipt_no}: the number actually stored. A receipt_date in the
  // input is ignored: the database dates the voucher.
  Record create_receipt(const Record& receipt);
  void delete_receipt(qint64 receipt_id);
  // A user's deletion: the voucher's cash back through the user's open
  // shift, the voucher with its postings and the user's audit row go
  // together or not at all.
  void delete_receipt(qint64 receipt_id, const QVariantMap& user);

  std::shared_ptr<ReceiptRepository> repository;
};

}  // namespace tarnu
