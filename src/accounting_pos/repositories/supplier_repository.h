#pragma once

// Data access of suppliers: master data with an opening balance, the
// sub-ledger (supplier_transactions) read back as a statement, the balance
// computed at read time, and the opening-balance journal entry that keeps
// payables (2101) in step with each supplier's opening balance.
//
// Ledger rows are written by the documents that owe or pay a supplier
// (purchase invoices and returns, payment vouchers), never here.
// Balance = opening_balance + sum(credit) - sum(debit); positive means the
// shop owes the supplier.

#include <QString>
#include <functional>
#include <QVariantList>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class SupplierRepository {
 public:
  SupplierRepository() = default;
  virtual ~SupplierRepository() = default;

  // Suppliers whose code, name or phone matches the trimmed term (LIKE,
  // "%" and "_" act as wildcards; blank matches all), by id, at most 200;
  // every column plus `balance`.
  virtual Records list_suppliers(const QString& term = QString());
  virtual std::optional<Record> get_supplier(qint64 supplier_id);
  // Ledger rows, most recently entered first, at most 200.
  virtual Records get_transactions(qint64 supplier_id);
  // Claims the code (free supplied code kept, else the next "S" number),
  // writes it back into `supplier` and returns the new id.
  virtual qint64 create_supplier(Record& supplier);
  // Writes the nine columns as given (the code is not claimed); an id
  // without a row fails with "المورد غير موجود" and posts nothing.
  virtual void update_supplier(qint64 supplier_id, const Record& supplier);
  // Removes the opening entry and the row, refused with a clear message
  // while a purchase invoice, a purchase return or a payment voucher names
  // the supplier (nothing changes then), with `with_it` (the audit row) run
  // on the same connection before the commit.
  virtual void delete_supplier(qint64 supplier_id, const std::function<void(Connection&)>& with_it);
  // The same without a step of the caller's.
  virtual void delete_supplier(qint64 supplier_id);
  // The code the next new supplier would receive; nothing is consumed.
  virtual QString next_code();

  // ---- steps on the caller's open connection (never commit) ----
  // Posts, replaces or removes the `supplier_opening` entry so that it
  // follows the map's opening_balance and code.
  static void _sync_opening_balance_journal(Connection& c, qint64 supplier_id, const Record& supplier);
  // code, name, phone, tax_number, address, opening_balance, credit_limit,
  // is_active, notes, in that order; `code` and `name` are required keys.
  static QVariantList _supplier_params(const Record& supplier);
};

}  // namespace tarnu
