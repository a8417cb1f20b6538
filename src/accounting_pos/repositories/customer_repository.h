#pragma once

// Data access of customers: records with their encrypted name, phone,
// address and national address parts, balances from the sub-ledger, the opening-balance journal entry,
// and the loyalty points ledger.
//
// Equal texts encrypt to different tokens, so searches over those fields
// decrypt in memory. They walk every customer in batches (never a window of
// the first rows) and then read the result rows by id.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// The fields stored encrypted, in the order they are read and written.
const QStringList& CUSTOMER_ENCRYPTED_FIELDS();

class CustomerRepository {
 public:
  CustomerRepository() = default;
  virtual ~CustomerRepository() = default;

  // ---- records and balances ----
  // Ascending id, at most 200; a term matches code, name, phone or warehouse
  // name as a case-insensitive substring.
  virtual Records list_customers(const QString& term = QString());
  // All columns decrypted, with warehouse_name and balance.
  virtual std::optional<Record> get_customer(qint64 customer_id);
  // The newest 200 sub-ledger rows.
  virtual Records get_transactions(qint64 customer_id);
  // The newest 300 points rows with warehouse_name ("" when none).
  virtual Records get_points_transactions(qint64 customer_id);
  virtual Records list_warehouses();

  // ---- maintenance ----
  // Claims the code (written back into `customer`), stores the row and its
  // opening-balance entry; returns the new id.
  virtual qint64 create_customer(Record& customer);
  // Rewrites the record's columns except the points balance, which only the
  // points ledger moves. An id without a row changes nothing.
  virtual void update_customer(qint64 customer_id, const Record& customer);
  // Removes the opening-balance entry and the customer (ledgers cascade).
  virtual void delete_customer(qint64 customer_id);
  // The same, and when a row was removed runs `also` on the same connection
  // before the commit (an audit row that stands or falls with the delete).
  // Returns whether a customer was removed.
  virtual bool delete_customer(qint64 customer_id, const std::function<void(Connection&)>& also);
  // The code the next create without a code would get; consumes nothing.
  virtual QString next_code();

  // ---- loyalty points ledger ----
  // Books a manual change; refuses a balance below zero. 0 points: returns 0
  // without touching the database. With a `key` the change is stored once
  // under it (see store_document_once).
  virtual qint64 add_points_transaction(qint64 customer_id, const QVariant& points, const QString& transaction_type,
                                        const QVariant& reference_type = QVariant(),
                                        const QVariant& reference_id = QVariant(),
                                        const QVariant& warehouse_id = QVariant(), const QString& notes = QString(),
                                        const QString& key = QString());
  // Newest first, at most 500; the term matches customer code, name or notes.
  // A customer code keeps only that customer's rows, inside the query, so
  // the limit counts that customer's history alone.
  virtual Records list_points_transactions(const QString& term = QString(),
                                           const QString& transaction_type = QString(),
                                           const QString& customer_code = QString());
  // Highest balance first (then id), at most 300; the term matches code,
  // name or phone.
  virtual Records loyalty_summary(const QString& term = QString());
  // Over every customer the term matches (as loyalty_summary, no row limit),
  // the walk-in cash customer left out: holders (balance above 0),
  // total_points (sum of balances) and used_points (sum of the magnitudes of
  // negative points rows).
  virtual Record loyalty_totals(const QString& term = QString());

  // ---- internal steps ----
  // A copy of the row with name, phone and address readable; a value that
  // does not decrypt stays as stored.
  static Record _decrypt_customer(const Record& row);
  // A stored value in readable form, or as stored when it does not decrypt.
  static QVariant _readable(const QVariant& value);
  // code, name, warehouse_id, loyalty_points_balance, phone, tax_number,
  // address, opening_balance, credit_limit, is_active, notes, then the
  // national address: address_street, address_building, address_district,
  // address_city, address_postal, address_country.
  static QVariantList _encrypt_customer_params(const Record& customer);
  static void _sync_opening_balance_journal(Connection& c, qint64 customer_id, const Record& customer);
  // Walks every customer in id order, in batches, with id, code, name,
  // phone and warehouse_name readable; stops when `visit` returns false.
  static void _scan_customers(Connection& c, const std::function<bool(const Record&)>& visit);
  // Every customer id with its readable name, as a JSON object text, for
  // matching names inside SQL (json_each) with the database's own LIKE.
  static QString _readable_names_json(Connection& c);
};

}  // namespace tarnu
