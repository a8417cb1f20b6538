#pragma once

// The rules the stored books must keep whoever wrote them, checked in plain
// SQL against the database alone, and a fingerprint of what is stored.

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cmath>
#include <optional>

#include "accounting_pos/repositories/report_repository.h"
#include "support/sql_helpers.h"

namespace tarnu::testing {

// One line per row the query finds, naming the check and the row's values.
inline QStringList breaches_of(const QString& what, const QString& sql) {
  QStringList out;
  for (const Record& row : sql_rows(sql)) {
    QStringList values;
    for (auto it = row.begin(); it != row.end(); ++it) values << it.key() + "=" + it.value().toString();
    out << what + ": " + values.join(", ");
  }
  return out;
}

// One line per broken rule (empty when the books are true):
//  - every journal entry balances;
//  - stock = opening + movements, and never below zero unless allowed;
//  - receivables (1201) and payables (2101) equal their sub-ledgers;
//  - inventory (1301) is the stock at its average cost (floating-point
//    noise aside);
//  - each customer's newest points row carries the balance, and the rows
//    add up to it;
//  - each shift's expected amount is its movements' sum (opening included)
//    and a closed one's difference is counted minus expected;
//  - document numbers of each kind run 1..N without a gap.
inline QStringList books_breaches() {
  QStringList out;
  const auto each = [&](const QString& what, const QString& sql) { out << breaches_of(what, sql); };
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
  each("1301 differs from the stock value",
       "SELECT j.total AS journal, s.total AS stock FROM "
       "(SELECT COALESCE(SUM(i.debit - i.credit), 0) AS total FROM journal_items i JOIN accounts a "
       "ON a.id = i.account_id WHERE a.code = '1301') j, "
       "(SELECT COALESCE(SUM(ps.current_balance * p.average_cost), 0) AS total "
       "FROM product_stocks ps JOIN products p ON p.id = ps.product_id) s "
       "WHERE ABS(j.total - s.total) > 1e-6");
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

// One line per figure of profit that disagrees (empty when they agree): the
// income statement over the whole journal, the balance sheet's profit row
// and the trial balance's revenue less expenses.
inline QStringList profit_breaches() {
  ReportRepository reports;
  const double statement = reports.income_statement().value(QStringLiteral("net_profit")).toDouble();
  std::optional<double> sheet;
  for (const Record& row : reports.balance_sheet())
    if (row.value(QStringLiteral("name")).toString() == QStringLiteral("صافي الربح (الأرباح المحتجزة)"))
      sheet = row.value(QStringLiteral("balance")).toDouble();
  double trial = 0.0;
  for (const Record& row : reports.trial_balance()) {
    const QString type = sql_value(QStringLiteral("SELECT account_type FROM accounts WHERE code = ?"),
                                   {row.value(QStringLiteral("code"))})
                             .toString();
    const double net = row.value(QStringLiteral("credit")).toDouble() - row.value(QStringLiteral("debit")).toDouble();
    if (type == QLatin1String("Revenue") || type == QLatin1String("Expense")) trial += net;
  }
  // The month of the journal holds every entry, and a shop of one
  // warehouse is all of that warehouse: their statements are the same.
  const QVariant first = sql_value(QStringLiteral("SELECT substr(MIN(entry_date), 1, 7) FROM journal_entries"));
  const QVariant last = sql_value(QStringLiteral("SELECT substr(MAX(entry_date), 1, 7) FROM journal_entries"));
  std::optional<double> month;
  if (!first.isNull() && first == last) {
    const QDate start = QDate::fromString(first.toString() + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    month = reports
                .income_statement(start.toString(QStringLiteral("yyyy-MM-dd 00:00:00")),
                                  start.addMonths(1).addDays(-1).toString(QStringLiteral("yyyy-MM-dd 23:59:59")))
                .value(QStringLiteral("net_profit"))
                .toDouble();
  }
  // Each warehouse's statement is its own: together they are the shop's.
  std::optional<double> warehouse = 0.0;
  for (const Record& row : sql_rows(QStringLiteral("SELECT id FROM warehouses")))
    *warehouse += reports.income_statement({}, {}, row.value(QStringLiteral("id")))
                      .value(QStringLiteral("net_profit"))
                      .toDouble();
  QStringList out;
  const auto shown = [](const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 4) : QStringLiteral("none");
  };
  const auto figures =
      QStringLiteral("income statement=%1, of the month=%2, of the warehouses together=%3, balance sheet=%4, trial balance=%5")
          .arg(statement, 0, 'f', 4)
          .arg(shown(month), shown(warehouse), shown(sheet))
          .arg(trial, 0, 'f', 4);
  const auto apart = [&](const std::optional<double>& value) { return value && std::abs(*value - statement) > 1e-6; };
  if (!sheet || std::abs(statement - *sheet) > 0.0006 || std::abs(trial - *sheet) > 0.0006 ||
      std::abs(statement - trial) > 1e-6 || apart(month) || apart(warehouse))
    out << QStringLiteral("profit differs: ") + figures;
  return out;
}

// The documents whose cash passes through the drawer, by reference type.
inline const QString& drawer_documents() {
  static const QString kinds = QStringLiteral(
      "('sales_invoice', 'sales_return', 'receipt_voucher', 'payment_voucher', 'expense', 'purchase_invoice', "
      "'purchase_return')");
  return kinds;
}

// One line per broken rule of the cash and the money figures:
//  - for every document the drawer handles, the cash account (1101) in its
//    journal is the net of its drawer movements (a cancelled or deleted
//    document: both nothing);
//  - every stored money figure is in the currency's decimals.
inline QStringList drawer_breaches() {
  QStringList out;
  const auto each = [&](const QString& what, const QString& sql) { out << breaches_of(what, sql); };
  each("1101 differs from the drawer",
       QStringLiteral(
           "WITH journal AS (SELECT e.reference_type AS kind, e.reference_id AS id, SUM(i.debit - i.credit) AS cash "
           "FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
           "WHERE a.code = '1101' AND e.reference_type IN %1 GROUP BY 1, 2), "
           "drawer AS (SELECT reference_type AS kind, reference_id AS id, SUM(CASE WHEN movement_type IN "
           "('receipt', 'opening', 'sale', 'cash_in') THEN amount ELSE -amount END) AS cash "
           "FROM cash_drawer_movements WHERE reference_type IN %1 GROUP BY 1, 2) "
           "SELECT kind, id, journal, drawer FROM ("
           "SELECT j.kind, j.id, j.cash AS journal, COALESCE(d.cash, 0) AS drawer FROM journal j "
           "LEFT JOIN drawer d ON d.kind = j.kind AND d.id = j.id "
           "UNION SELECT d.kind, d.id, COALESCE(j.cash, 0), d.cash FROM drawer d "
           "LEFT JOIN journal j ON j.kind = d.kind AND j.id = d.id) WHERE ABS(journal - drawer) > 0.0005")
           .arg(drawer_documents()));
  // The setting as the program reads it: missing, blank or 0 gives 3.
  const QString decimals = QStringLiteral(
      "(SELECT CASE WHEN CAST(value AS INTEGER) > 6 THEN 6 WHEN CAST(value AS INTEGER) >= 1 "
      "THEN CAST(value AS INTEGER) ELSE 3 END "
      "FROM (SELECT COALESCE((SELECT value FROM system_settings WHERE key = 'currency_decimals'), 3) AS value))");
  for (const auto& [table, columns] :
       {std::pair{"journal_items", "debit credit"}, std::pair{"cash_drawer_movements", "amount"},
        std::pair{"cashier_sessions", "opening_amount expected_amount closing_amount difference"},
        std::pair{"customers", "opening_balance"}, std::pair{"suppliers", "opening_balance"},
        std::pair{"customer_transactions", "debit credit"}, std::pair{"supplier_transactions", "debit credit"},
        std::pair{"expenses", "amount tax total"}, std::pair{"receipt_vouchers", "amount"},
        std::pair{"payment_vouchers", "amount"},
        std::pair{"sales_invoices", "subtotal discount tax total paid remaining"},
        std::pair{"sales_returns", "subtotal tax total refund_amount"},
        std::pair{"purchase_invoices", "subtotal discount tax total paid remaining"},
        std::pair{"purchase_returns", "subtotal tax total refund_amount"}}) {
    for (const QString& column : QString::fromLatin1(columns).split(' ')) {
      each(QStringLiteral("%1.%2 not in the currency's decimals").arg(table, column),
           QStringLiteral("SELECT id, %2 FROM %1 WHERE ABS(%2 - ROUND(%2, %3)) > 1e-9")
               .arg(QString::fromLatin1(table), column, decimals));
    }
  }
  return out;
}

// Remembers every shift once it is seen closed, with its movements; a shift
// that has changed since is one line of changed().
class ClosedShifts {
 public:
  QStringList changed() {
    QStringList out;
    for (const Record& shift : sql_rows("SELECT id FROM cashier_sessions WHERE status = 'closed'")) {
      const qint64 id = shift.value("id").toLongLong();
      const QString now = fingerprint(id);
      if (!seen_.contains(id)) seen_.insert(id, now);
      else if (seen_.value(id) != now) out << QStringLiteral("closed shift %1 changed:\n was %2\n now %3").arg(id).arg(seen_.value(id), now);
    }
    for (auto it = seen_.cbegin(); it != seen_.cend(); ++it)
      if (sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE id = ?", {it.key()}).toInt() == 0)
        out << QStringLiteral("closed shift %1 is gone").arg(it.key());
    return out;
  }

 private:
  static QString fingerprint(qint64 id) {
    QStringList parts;
    for (const Record& row : sql_rows("SELECT * FROM cashier_sessions WHERE id = ?", {id}) +
                                 sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id = ? ORDER BY id", {id})) {
      QStringList values;
      for (auto it = row.begin(); it != row.end(); ++it) values << it.key() + "=" + it.value().toString();
      parts << values.join(',');
    }
    return parts.join(" | ");
  }
  QMap<qint64, QString> seen_;
};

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
