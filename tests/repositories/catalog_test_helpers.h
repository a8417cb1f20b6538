#pragma once

// Small helpers for the catalogue and stock tests: settings, warehouses, stock
// balances on the prepared test database and a compact way to make products.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/product_repository.h"
#include "support/sql_helpers.h"

namespace tarnu::testing {

inline void set_setting(const QString& key, const QString& value) {
  sql_exec(QStringLiteral("INSERT INTO system_settings (key, value) VALUES (?, ?) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
           {key, value});
}

inline qint64 new_warehouse(const QString& name) {
  return local_session([&](Connection& c) {
    return c.execute(QStringLiteral("INSERT INTO warehouses (name) VALUES (?)"), {name}).lastrowid();
  });
}

// A product with an opening (= current) quantity in warehouse 1 unless told otherwise.
inline qint64 make_product(const QString& code, const QString& name, double quantity = 0.0,
                           qint64 warehouse_id = 1, double average_cost = 0.0) {
  ProductRepository repo;
  Record product{{"code", code}, {"name_ar", name}, {"main_unit_id", 1}, {"average_cost", average_cost}};
  Records stocks;
  if (quantity != 0.0) {
    stocks << Record{{"warehouse_id", warehouse_id}, {"opening_balance", quantity}, {"current_balance", quantity}};
  }
  return repo.create_product(product, stocks, {}, {});
}

inline double balance(qint64 product_id, qint64 warehouse_id) {
  return to_double(sql_value(QStringLiteral("SELECT current_balance FROM product_stocks "
                                            "WHERE product_id = ? AND warehouse_id = ?"),
                             {product_id, warehouse_id}),
                   0.0);
}

// Rows whose current balance differs from opening balance plus movements.
inline Records stock_invariant_breaches() {
  return sql_rows(QStringLiteral(
      "SELECT s.product_id, s.warehouse_id, s.opening_balance, s.current_balance, "
      "COALESCE((SELECT SUM(m.quantity) FROM stock_movements m WHERE m.product_id = s.product_id "
      "AND m.warehouse_id = s.warehouse_id), 0) AS moved FROM product_stocks s "
      "WHERE ABS(s.current_balance - s.opening_balance - COALESCE((SELECT SUM(m.quantity) FROM stock_movements m "
      "WHERE m.product_id = s.product_id AND m.warehouse_id = s.warehouse_id), 0)) > 1e-9"));
}

}  // namespace tarnu::testing
