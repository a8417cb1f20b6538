#pragma once

#include <QString>

namespace tarnu {

// Select columns returns_count, returned_total, returned_tax and refunded:
// the sums over the returns in `returns_table` (aliased `alias`) that hold
// `live` and whose invoice_id is `invoice_id_column`. Sales and purchases
// read what is left after their returns through the same four columns.
inline QString returns_columns(const QString& returns_table, const QString& alias, const QString& live,
                               const QString& invoice_id_column) {
  const QString of_returns = QStringLiteral(" FROM %1 %2 WHERE %2.invoice_id = %3 AND %4)")
                                 .arg(returns_table, alias, invoice_id_column, live);
  const auto sum = [&](const char* column, const char* name) {
    return QStringLiteral("(SELECT COALESCE(SUM(%1.%2), 0)").arg(alias, QLatin1String(column)) + of_returns +
           QStringLiteral(" AS ") + QLatin1String(name);
  };
  return QStringLiteral("(SELECT COUNT(*)") + of_returns + QStringLiteral(" AS returns_count, ") +
         sum("total", "returned_total") + QStringLiteral(", ") + sum("tax", "returned_tax") + QStringLiteral(", ") +
         sum("refund_amount", "refunded");
}

}  // namespace tarnu
