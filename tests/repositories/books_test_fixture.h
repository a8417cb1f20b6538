#pragma once

// Shared set-up of the books tests: a protected prepared database, a local
// time zone away from UTC, and direct reads of the journal.

#include <QString>
#include <QVariant>
#include <cstdlib>
#include <ctime>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

// Runs the test in a fixed zone three hours east of UTC, so a local time
// stamp and the database's UTC default tell apart.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A one-line purchase without discounts, stored through the data access and
// dated `date` (the day alone, as the purchase editor stores it); its id.
inline qint64 one_line_purchase(qint64 supplier, qint64 warehouse, qint64 product, double quantity, double cost,
                                double tax, double paid, const QString& method, const QString& date) {
  const double total = quantity * cost + tax;
  Record header{{"supplier_id", supplier}, {"warehouse_id", warehouse}, {"subtotal", quantity * cost},
                {"discount", 0},           {"tax", tax},              {"total", total},
                {"paid", paid},            {"remaining", total - paid}, {"payment_method", method},
                {"invoice_date", date}};
  const Records lines{Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity},
                             {"unit_cost", cost}, {"discount", 0}, {"line_total", quantity * cost}}};
  return PurchaseRepository().create_purchase(header, lines).value("id").toLongLong();
}

class BooksTest : public ProtectedDbTest {
 protected:
  ScopedTimeZone zone_{"UTC-3"};

  static qint64 account_id(const QString& code) {
    return sql_value(QStringLiteral("SELECT id FROM accounts WHERE code = ?"), {code}).toLongLong();
  }
  // debit - credit of one account over the whole journal.
  static double account_net(const QString& code) {
    return to_double(sql_value(QStringLiteral("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                                              "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?"),
                               {code}));
  }
  static Records journal_lines(const QString& reference_type, qint64 reference_id) {
    return sql_rows(QStringLiteral("SELECT e.description AS entry, e.entry_date, a.code, i.debit, i.credit, "
                                   "i.description FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                                   "JOIN accounts a ON a.id = i.account_id "
                                   "WHERE e.reference_type = ? AND e.reference_id = ? ORDER BY i.id"),
                    {reference_type, reference_id});
  }
  static qint64 count(const QString& table, const QString& where = QStringLiteral("1"),
                      const QVariantList& params = {}) {
    return to_int(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params));
  }
};

}  // namespace tarnu::testing
