#pragma once

#include <QString>
#include <QVariant>

#include "accounting_pos/core/money.h"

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

// How a document with `returns` reads: "partly_returned" while something
// of its total is left, "returned" once nothing is; empty without returns
// and for a cancelled one.
inline QString return_state(qint64 returns, double left_total, bool cancelled) {
  if (returns <= 0 || cancelled) return QString();
  return left_total > 0.0 ? QStringLiteral("partly_returned") : QStringLiteral("returned");
}

// Every list of sales or purchases shows a document the one way: the
// paper's figures (subtotal, discount, tax, total) as they were saved, then
// what its returns took (`returned`), what is left (`total_after_returns`),
// and paid and remaining after the returns, so that total - returned = total
// after returns and total after returns - paid = remaining on every row.
// `return_state` names a document with returns: "partly_returned" while
// something is left, "returned" once nothing is; empty without returns.
// A cancelled document has nothing left: paid and remaining 0, as its
// cancellation stores them, so its whole total reads as taken back and its
// row adds up like any other.
// The lists' status filters choose on `return_state` too.
inline void list_paper_and_left(QVariantMap& row, const AfterReturns& left, bool cancelled, int places) {
  const qint64 returns = row.value(QStringLiteral("returns_count")).toLongLong();
  const double paper_total = row.value(QStringLiteral("total")).toDouble();
  const double kept = cancelled ? 0.0 : left.total;
  row.insert(QStringLiteral("returned"), returns > 0 || cancelled ? round_money(paper_total - kept, places) : 0.0);
  row.insert(QStringLiteral("total_after_returns"), kept);
  row.insert(QStringLiteral("paid"), cancelled ? 0.0 : left.paid);
  row.insert(QStringLiteral("remaining"), cancelled ? 0.0 : left.remaining);
  row.insert(QStringLiteral("return_state"), return_state(returns, kept, cancelled));
}

}  // namespace tarnu
