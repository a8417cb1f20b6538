#pragma once

// Shared set-up of the sales data tests: a protected prepared database,
// products with stock and cost, named customers, and short sale builders.

#include <QString>
#include <QVariant>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

// Another device's writes against one of ours: `writer` holds uncommitted
// writes (and so the write lock) while `call` runs on its own thread and
// connection; they are committed while `call` waits for the lock. A check
// that `call` makes before taking the lock sees the state before the commit.
template <typename F>
void race_against_commit(Connection& writer, F call) {
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  writer.commit();
  worker.join();
  if (error) std::rethrow_exception(error);
}

class SalesDataTest : public ProtectedDbTest {
 protected:
  SalesRepository sales;
  CustomerRepository customers;

  qint64 customer(const QString& name, const QString& phone = QString()) {
    Record record{{"name", name}, {"phone", phone}};
    return customers.create_customer(record);
  }

  static Record line(qint64 product_id, double quantity, double unit_price, const QString& name = QStringLiteral("صنف")) {
    return Record{{"product_id", product_id}, {"product_name", name},      {"quantity", quantity},
                  {"unit_price", unit_price}, {"discount", 0},             {"line_total", quantity * unit_price}};
  }

  // A header whose totals the caller gives; remaining = total - paid.
  static Record header(double total, double tax, double paid, std::optional<qint64> customer_id = std::nullopt,
                       const QString& method = QStringLiteral("نقد")) {
    Record invoice{{"warehouse_id", 1},      {"subtotal", total - tax}, {"discount", 0},
                   {"tax", tax},             {"total", total},          {"paid", paid},
                   {"remaining", total - paid}, {"payment_method", method}};
    if (customer_id) invoice.insert("customer_id", *customer_id);
    return invoice;
  }

  // Sells `items` with one payment of the paid amount (when above 0).
  Record sell(Record invoice, const Records& items) {
    Records payments;
    if (invoice.value("paid").toDouble() > 0)
      payments << Record{{"method", invoice.value("payment_method")}, {"amount", invoice.value("paid")}};
    return sales.create_sale(invoice, items, payments);
  }

  static Record return_header(qint64 invoice_id, double total, double tax, double refund,
                              std::optional<qint64> customer_id = std::nullopt) {
    Record header{{"invoice_id", invoice_id}, {"warehouse_id", 1}, {"subtotal", total - tax},
                  {"tax", tax},               {"total", total},    {"refund_amount", refund}};
    if (customer_id) header.insert("customer_id", *customer_id);
    return header;
  }
  static Record return_line(qint64 product_id, double quantity, double unit_price,
                            const QString& name = QStringLiteral("صنف")) {
    return Record{{"product_id", product_id}, {"product_name", name}, {"quantity", quantity},
                  {"unit_price", unit_price}, {"line_total", quantity * unit_price}};
  }

  static qint64 points_of(qint64 customer_id) {
    return to_int(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {customer_id}));
  }
  static void set_points(qint64 customer_id, qint64 points) {
    sql_exec("UPDATE customers SET loyalty_points_balance = ? WHERE id = ?", {points, customer_id});
  }
  static Records journal_lines(const QString& reference_type, qint64 reference_id) {
    return sql_rows("SELECT a.code, i.debit, i.credit, i.description, e.description AS entry, e.entry_date "
                    "FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                    "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = ? AND e.reference_id = ? "
                    "ORDER BY i.id",
                    {reference_type, reference_id});
  }
  static qint64 count(const QString& table, const QString& where = QStringLiteral("1"),
                      const QVariantList& params = {}) {
    return to_int(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params));
  }
};

}  // namespace tarnu::testing
