/*
 * Posts one complete sale through the SQLite C interface alone, with no repository layer in
 * between. Bare owns the connection and the prepared statements; bare_sale sends it a fixed series
 * of writes between BEGIN and COMMIT. The row id of the invoice insert links the lines, movements,
 * payment, customer debit, points, journal and audit row, so that insert must come before them,
 * and the journal entry's id links its items in the same way. Amounts follow from the number of
 * lines alone. The tables, sequences, customer, products and accounts must already be in the
 * database.
 */
#pragma once

// The floor of a sale: the rows one sale of a named customer writes (number
// claim, invoice and signature, lines with stock and movements, a payment,
// the customer's debit, points redeemed and earned, the journal with the
// cost of goods sold, the audit row) as prepared statements in one
// transaction on one connection that stays open.

#include <sqlite3.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>
#include <stdexcept>
#include <utility>

namespace tarnu::bench {

class Bare {
 public:
  explicit Bare(const QString& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
    // Set before any BEGIN, because SQLite ignores a change of foreign_keys inside a transaction.
    // With WAL, synchronous = NORMAL leaves out the sync at each commit, which lowers the measured
    // cost of a sale.
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; "
                      "PRAGMA synchronous = NORMAL",
                 nullptr, nullptr, nullptr);
  }
  ~Bare() {
    for (sqlite3_stmt* stmt : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // Binds doubles, integers and texts in order, steps once; returns the last row id.
  template <class... A>
  sqlite3_int64 run(const char* sql, A... args) {
    // The key is the pointer, not the text: pass string literals, whose address and content never
    // change. A new key starts as null and is prepared once.
    sqlite3_stmt*& stmt = cache_[sql];
    if (!stmt && sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    // SQLite numbers parameters from 1, and the comma fold runs left to right, so arguments must
    // follow the order of the question marks.
    int index = 0;
    (bind(stmt, ++index, args), ...);
    const int rc = sqlite3_step(stmt);
    // Reset comes before the check so that the cached statement can be bound again even after a
    // failed step.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    // Meaningful after an INSERT only; after an UPDATE it is still the id of an earlier insert.
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  static void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, sqlite3_int64 v) { sqlite3_bind_int64(s, i, v); }
  // Without this overload an int argument would be ambiguous between double and sqlite3_int64.
  static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, const QByteArray& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes; the binding outlives the arguments of run().
    sqlite3_bind_text(s, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  sqlite3* db_ = nullptr;
  QMap<const char*, sqlite3_stmt*> cache_;
};

// Accounts by code, read once by the caller.
using AccountIds = QMap<QString, sqlite3_int64>;

// Writes one bare sale of `lines` lines (products[0..lines)) for `customer`.
inline void bare_sale(Bare& db, int lines, const QVector<qint64>& products, sqlite3_int64 customer,
                      const AccountIds& accounts) {
  // Each line is 2 units at 10. Three lines give net 60, tax 9, total 69 and paid 59, which leaves
  // the 10 written as remaining and as the customer's debit.
  const double net = lines * 20.0, tax = net * 0.15, total = net + tax, paid = total - 10.0;
  static const QByteArray method = QStringLiteral("نقد").toUtf8();
  static const QByteArray name = QStringLiteral("صنف").toUtf8();
  static const QByteArray signature(64, 'a');
  static sqlite3_int64 serial = 0;

  const QByteArray number = QByteArray("BARE-") + QByteArray::number(++serial);
  db.exec("BEGIN");
  db.run("UPDATE document_sequences SET next_number = next_number + 1 WHERE sequence_key = 'sales_invoice'");
  const sqlite3_int64 id =
      db.run("INSERT INTO sales_invoices (invoice_no, invoice_date, customer_id, warehouse_id, subtotal, discount, "
             "tax, total, paid, remaining, payment_method, status, sync_status) VALUES (?, '2024-01-01 10:00:00', ?, "
             "1, ?, 0, ?, ?, ?, 10, ?, 'completed', 'pending')",
             number, customer, net, tax, total, paid, method);
  db.run("UPDATE sales_invoices SET security_signature = ? WHERE id = ?", signature, id);
  for (int i = 0; i < lines; ++i) {
    const sqlite3_int64 product = products[i];
    db.run("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, unit_price, discount, "
           "line_total, sync_status) VALUES (?, ?, ?, 2, 10, 0, 20, 'pending')",
           id, product, name);
    db.run("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, sync_status) "
           "VALUES (?, 1, 0, -2, 'pending') ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
           "current_balance = current_balance - 2, sync_status = 'pending'",
           product);
    db.run("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type, reference_type, "
           "reference_id, notes, sync_status) VALUES (?, 1, -2, 'sale', 'sales_invoice', ?, ?, 'pending')",
           product, id, number);
  }
  db.run("INSERT INTO sales_payments (invoice_id, method, amount, sync_status) VALUES (?, ?, ?, 'pending')", id,
         method, paid);
  db.run("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, reference_id, debit, "
         "credit, notes, sync_status) VALUES (?, 'sales_invoice', 'sales_invoice', ?, 10, 0, ?, 'pending')",
         customer, id, number);
  // One point redeemed, then the whole part of the total earned: -1 and +69 for three lines.
  for (int points : {-1, static_cast<int>(total)}) {
    db.run("UPDATE customers SET loyalty_points_balance = loyalty_points_balance + ?, sync_status = 'pending' "
           "WHERE id = ?",
           points, customer);
    db.run("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, reference_type, "
           "reference_id, warehouse_id, notes, balance_after, sync_status) VALUES (?, ?, 'earn', 'sales_invoice', "
           "?, 1, ?, 0, 'pending')",
           customer, points, id, number);
  }
  db.run("UPDATE document_sequences SET next_number = next_number + 1 WHERE sequence_key = 'journal_entry'");
  const sqlite3_int64 entry =
      db.run("INSERT INTO journal_entries (entry_no, entry_date, description, reference_type, reference_id) "
             "VALUES (?, '2024-01-01 10:00:00', ?, 'sales_invoice', ?)",
             QByteArray("JV-") + number, number, id);
  const double cost = lines * 2 * 4.25;
  const std::pair<const char*, std::pair<double, double>> journal[] = {
      {"1101", {paid, 0}}, {"1201", {10, 0}},  {"4101", {0, net}},
      {"2201", {0, tax}},  {"5101", {cost, 0}}, {"1301", {0, cost}}};
  for (const auto& [code, amounts] : journal) {
    // A code missing from accounts gives account id 0, so the map must hold all six codes.
    db.run("INSERT INTO journal_items (entry_id, account_id, description, debit, credit) VALUES (?, ?, ?, ?, ?)",
           entry, accounts.value(QString::fromLatin1(code)), number, amounts.first, amounts.second);
  }
  db.run("INSERT INTO audit_logs (action, entity_type, entity_id, entity_no, description, sync_status) "
         "VALUES ('create', 'sales_invoice', ?, ?, ?, 'pending')",
         id, number, number);
  db.exec("COMMIT");
}

}  // namespace tarnu::bench
