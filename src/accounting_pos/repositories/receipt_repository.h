#pragma once

// Data access of receipt vouchers: money received from a customer (which
// lowers what the customer owes) or from any other payer. Saving a voucher
// writes, in one unit of work, its number, the voucher, the customer's
// sub-ledger row and a two-line journal entry; deleting removes all three.
// Vouchers are never edited. Cash-drawer movements are the caller's affair.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class ReceiptRepository {
 public:
  ReceiptRepository() = default;
  virtual ~ReceiptRepository() = default;

  // The number the next voucher would get ("REC-" and six digits); consumes nothing.
  virtual QString next_receipt_no();
  // receipt: amount and payment_method required; optional receipt_no,
  // customer_id, payer_name, reference_no, notes, warehouse_id (1) and
  // receipt_date (dates the journal entry only). The stored number is
  // written back into `receipt`. Returns {id, receipt_no}.
  virtual Record create_receipt(Record& receipt);
  // The newest 300 by id; the trimmed term (LIKE wildcards kept) matches the
  // number, the customer's readable name, the payer name or the reference.
  // `payer_name` of a row is the customer's readable name when it has one.
  virtual Records list_receipts(const QString& term = QString(),
                                std::optional<qint64> warehouse_id = std::nullopt);
  // Every column with customer_name (readable) and customer_code, or none.
  virtual std::optional<Record> get_receipt(qint64 receipt_id);
  // Removes the journal entry, the sub-ledger rows and the voucher; an
  // unknown id changes nothing. With no user to take the voucher's cash
  // back, a voucher that moved cash is refused ("لا توجد وردية مفتوحة").
  virtual void delete_receipt(qint64 receipt_id);
  // The same for a user's deletion, the voucher's cash coming back through
  // the user's open shift (the shifts it passed through keep their counts)
  // and the user's audit row written, all in one unit of work; an unknown
  // id is refused.
  virtual void delete_receipt(qint64 receipt_id, const QVariantMap& user);
};

}  // namespace tarnu
