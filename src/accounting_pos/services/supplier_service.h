#pragma once

// Suppliers as the back office keeps them: the list with balances, one
// supplier with its account rows, a blank record carrying the next code,
// saving with its checks, and deleting. Codes of the automatic form
// ("S" + six digits) typed on a new supplier are left to the repository,
// which takes the next free one of the series when saving.

#include <QString>
#include <QVariantMap>
#include <memory>

#include "accounting_pos/repositories/supplier_repository.h"

namespace tarnu {

class SupplierService {
 public:
  explicit SupplierService(std::shared_ptr<SupplierRepository> repository = nullptr);

  // Code, name or phone containing the term (all when blank), by id, at most 200.
  Records list_suppliers(const QString& term = QString());
  // The supplier with `balance` and its newest 200 account rows under
  // `transactions`; "المورد غير موجود" when none.
  Record load_supplier(qint64 supplier_id);
  // A new supplier's defaults with the next code, previewed and not consumed.
  Record new_supplier_template();
  // Creates (no id) or updates the supplier and returns its id. The record
  // is changed in place: trimmed code and name, and for a new supplier the
  // code it was stored under. Needs suppliers.manage.
  qint64 save_supplier(qint64 acting_user_id, Record& supplier);
  // Deletes under suppliers.delete (on the acting user's stored account)
  // with its audit row in the same unit of work; refused while documents
  // name the supplier.
  void delete_supplier(qint64 supplier_id, qint64 acting_user_id);

  std::shared_ptr<SupplierRepository> repository;
};

}  // namespace tarnu
