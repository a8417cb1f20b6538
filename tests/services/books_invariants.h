#pragma once

// The rules the stored books must keep whoever wrote them, checked in plain
// SQL against the database alone, and a fingerprint of what is stored.

#include <QString>
#include <QStringList>

#include "support/sql_helpers.h"

namespace tarnu::testing {

// One line per broken rule (empty when the books are true):
//  - every journal entry balances;
//  - stock = opening + movements, and never below zero unless allowed;
//  - receivables (1201) and payables (2101) equal their sub-ledgers;
//  - each customer's newest points row carries the balance, and the rows
//    add up to it;
//  - each shift's expected amount is its movements' sum (opening included)
//    and a closed one's difference is counted minus expected;
//  - document numbers of each kind run 1..N without a gap.
inline QStringList books_breaches() {
  QStringList out;
  const auto each = [&](const QString& what, const QString& sql) {
    for (const Record& row : sql_rows(sql)) {
      QStringList values;
      for (auto it = row.begin(); it != row.end(); ++it) values << it.key() + "=" + it.value().toString();
      out << what + ": " + values.join(", ");
    }
  };
  each("unbalanced entry",
       "SELECT entry_id, SUM(debit) AS debit, SUM(credit) AS credit FROM journal_items GROUP BY entry_id "
       "HAVING ABS(SUM(debit) - SUM(credit)) > 0.0005");
  each("stock not explained by movements",
       "SELECT s.product_id, s.warehouse_id, s.current_balance FROM product_stocks s WHERE ABS(s.current_balance - "
       "s.opening_balance - COALESCE((SELECT SUM(m.quantity) FROM stock_movements m WHERE m.product_id = s.product_id "
       "AND m.warehouse_id = s.warehouse_id), 0)) > 1e-6");
  each("negative stock",
       "SELECT product_id, warehouse_id, current_balance FROM product_stocks WHERE current_balance < -1e-9 AND "
       "(SELECT value FROM system_settings WHERE key = 'allow_negative_stock') NOT IN ('1', 'true', 'True')");
  each("1201 differs from the customers' ledger",
       "SELECT j.total AS journal, l.total AS ledger FROM "
       "(SELECT COALESCE(SUM(i.debit - i.credit), 0) AS total FROM journal_items i JOIN accounts a "
       "ON a.id = i.account_id WHERE a.code = '1201') j, "
       "(SELECT (SELECT COALESCE(SUM(opening_balance), 0) FROM customers) + "
       "(SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions) AS total) l "
       "WHERE ABS(j.total - l.total) > 0.001");
  each("2101 differs from the suppliers' ledger",
       "SELECT j.total AS journal, l.total AS ledger FROM "
       "(SELECT COALESCE(SUM(i.credit - i.debit), 0) AS total FROM journal_items i JOIN accounts a "
       "ON a.id = i.account_id WHERE a.code = '2101') j, "
       "(SELECT (SELECT COALESCE(SUM(opening_balance), 0) FROM suppliers) + "
       "(SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions) AS total) l "
       "WHERE ABS(j.total - l.total) > 0.001");
  each("points balance not on the newest row",
       "SELECT c.id, c.loyalty_points_balance, (SELECT t.balance_after FROM customer_points_transactions t "
       "WHERE t.customer_id = c.id ORDER BY t.id DESC LIMIT 1) AS newest FROM customers c "
       "WHERE c.loyalty_points_balance IS NOT COALESCE((SELECT t.balance_after FROM customer_points_transactions t "
       "WHERE t.customer_id = c.id ORDER BY t.id DESC LIMIT 1), 0)");
  each("points balance not the sum of its rows",
       "SELECT c.id, c.loyalty_points_balance, (SELECT COALESCE(SUM(t.points), 0) FROM customer_points_transactions t "
       "WHERE t.customer_id = c.id) AS rows FROM customers c WHERE c.loyalty_points_balance IS NOT (SELECT "
       "COALESCE(SUM(t.points), 0) FROM customer_points_transactions t WHERE t.customer_id = c.id)");
  each("shift not explained by its movements",
       "SELECT s.id, s.status, s.expected_amount, (SELECT COALESCE(SUM(CASE WHEN m.movement_type IN ('receipt', "
       "'opening', 'sale', 'cash_in') THEN m.amount ELSE -m.amount END), 0) FROM cash_drawer_movements m "
       "WHERE m.session_id = s.id) AS moved FROM cashier_sessions s WHERE ABS(s.expected_amount - (SELECT "
       "COALESCE(SUM(CASE WHEN m.movement_type IN ('receipt', 'opening', 'sale', 'cash_in') THEN m.amount "
       "ELSE -m.amount END), 0) FROM cash_drawer_movements m WHERE m.session_id = s.id)) > 0.0005 "
       "OR (s.status = 'closed' AND ABS(s.difference - (s.closing_amount - s.expected_amount)) > 0.0005)");
  for (const auto& [table, column, prefix] :
       {std::tuple{"sales_invoices", "invoice_no", "INV-"}, std::tuple{"sales_returns", "return_no", "SRET-"},
        std::tuple{"purchase_invoices", "invoice_no", "PINV-"}, std::tuple{"purchase_returns", "return_no", "PRET-"},
        std::tuple{"receipt_vouchers", "receipt_no", "REC-"}}) {
    each(QStringLiteral("numbers of %1 with a gap").arg(table),
         QStringLiteral("SELECT COUNT(*) AS stored, MAX(CAST(SUBSTR(%2, %4) AS INTEGER)) AS highest FROM %1 "
                        "WHERE %2 LIKE '%3%' HAVING COUNT(*) > 0 AND MAX(CAST(SUBSTR(%2, %4) AS INTEGER)) <> COUNT(*)")
             .arg(table, column, prefix)
             .arg(QString(prefix).size() + 1));
  }
  return out;
}

// Row counts of the tables a document writes, to show a refusal wrote nothing.
inline QStringList row_counts() {
  QStringList out;
  for (const char* table :
       {"sales_invoices", "sales_invoice_items", "sales_payments", "sales_returns", "purchase_invoices",
        "purchase_invoice_items", "purchase_returns", "stock_movements", "product_stocks", "products", "customers",
        "customer_transactions", "supplier_transactions", "customer_points_transactions", "journal_entries",
        "journal_items", "cash_drawer_movements", "cashier_sessions", "audit_logs"}) {
    out << QStringLiteral("%1=%2").arg(table, sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toString());
  }
  out << sql_value("SELECT group_concat(sequence_key || ':' || next_number) FROM document_sequences").toString();
  return out;
}

}  // namespace tarnu::testing
