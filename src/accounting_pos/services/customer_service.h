#pragma once

// Customer master data and manual loyalty corrections. Validates and
// normalises a customer before it is stored, protects the walk-in cash
// customer (1), and turns a signed number of points into an add or deduct
// row of the points ledger.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/customer_repository.h"

namespace tarnu {

// The most points one manual adjustment adds or deducts.
inline constexpr qint64 MOST_POINTS_ADJUSTED = 100000000;

inline constexpr qint64 WALK_IN_CUSTOMER_ID = 1;

class CustomerService {
 public:
  explicit CustomerService(std::shared_ptr<CustomerRepository> repository = nullptr);

  Records list_customers(const QString& term = QString());
  Records list_warehouses();
  Records loyalty_summary(const QString& term = QString());
  // Key figures over every customer the term matches (see the repository).
  Record loyalty_totals(const QString& term = QString());
  // An empty type lists every type; a customer code keeps that customer's rows.
  Records list_points_transactions(const QString& term = QString(), const QString& transaction_type = QString(),
                                   const QString& customer_code = QString());

  // The customer with `transactions` and `points_transactions`.
  Record load_customer(qint64 customer_id);
  // A blank customer with the next code previewed (not consumed).
  Record new_customer_template(std::optional<qint64> warehouse_id = std::nullopt);
  // Validates and normalises `customer` in place, stores it and returns its
  // id. A new customer whose code has the proposed form takes the next free
  // code, which is written back into the record.
  // An existing customer (the record names an id) needs customers.manage on
  // the acting user's stored account; a new one customers.manage or
  // pos.access (the till's quick registration), the latter only without an
  // opening balance, a credit limit or points.
  qint64 save_customer(qint64 acting_user_id, Record& customer);
  // Books a manual points change (positive adds, negative deducts) of at
  // most MOST_POINTS_ADJUSTED either way; returns the id of the points row.
  // Needs loyalty.manage. With the form's `key` a change whose answer was
  // lost is stored once (OutcomeUnknownError while it cannot be known).
  qint64 adjust_points(qint64 acting_user_id, const QVariant& customer_id, const QVariant& points,
                       const QString& notes = QString(), const QVariant& warehouse_id = QVariant(),
                       const QString& key = QString());
  // Refused without customers.delete on the acting user's stored account;
  // the audit row is written in the delete's own unit of work, and only
  // when a customer was removed.
  void delete_customer(qint64 customer_id, qint64 acting_user_id);

  std::shared_ptr<CustomerRepository> repository;
};

}  // namespace tarnu
