#pragma once

// Products with cost 4.25, price 10 and a stock too large to run out, for
// the benchmarks that save sales.

#include <QString>
#include <QVector>

#include "accounting_pos/database/connection.h"

namespace tarnu::bench {

inline QVector<qint64> insert_stocked_products(Connection& c, int count, const QString& code_prefix) {
  QVector<qint64> ids;
  for (int n = 1; n <= count; ++n) {
    const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost, public_sale_price) "
                                               "VALUES (?, ?, 4.25, 10)"),
                                {code_prefix + QString::number(n), QStringLiteral("صنف %1").arg(n)})
                          .lastrowid();
    c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                             "current_balance) VALUES (?, 1, 1e9, 1e9)"),
              {id});
    ids << id;
  }
  return ids;
}

}  // namespace tarnu::bench
