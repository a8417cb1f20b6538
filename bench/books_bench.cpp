// Every report of the books on a year of trading: 100,000 sales lines (about
// 40,000 invoices) with their returns, purchases, receipt and payment
// vouchers, expenses, 2,000 customers, 3 warehouses and the journal of all of
// them. Each report method is timed next to one hand-written SQL statement
// that gives the same figures; the counters show both times and their ratio
// (report / SQL) and whether the report stayed under the goal of 1 s.
// The data is written straight into the tables (one transaction) so the
// set-up takes seconds; the figures are checked against the SQL before timing.
// Run: tarnu_books_bench [--benchmark_min_time=0.2]

#include <benchmark/benchmark.h>

#include <QDate>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/repositories/report_repository.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;
using Clock = std::chrono::steady_clock;

constexpr int kSalesLines = 100000;
// Also the highest customer id that the sales and receipts draw, so the ids 2 to 2000 must exist
// once the customers are inserted.
constexpr int kCustomers = 2000;
constexpr int kProducts = 600;
constexpr int kSuppliers = 60;

// What the benchmarks share: the folder, held until the program ends, and the product with the
// most sales lines, which the stock card is asked for.
struct Books {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  qint64 busiest_product = 0;
};

// Second 33000 of a day becomes 09:10:00. The parts have a fixed width, so comparing two stamps as
// text orders them by time, which the BETWEEN conditions below rely on. second_of_day must stay
// below 86400, or the hour passes 23.
QString stamp(const QDate& day, int second_of_day) {
  return day.toString(QStringLiteral("yyyy-MM-dd ")) +
         QStringLiteral("%1:%2:%3")
             .arg(second_of_day / 3600, 2, 10, QChar('0'))
             .arg(second_of_day / 60 % 60, 2, 10, QChar('0'))
             .arg(second_of_day % 60, 2, 10, QChar('0'));
}

// One batch statement; a failure names the statement that failed.
void many(Connection& c, const QString& sql, const QList<QVariantList>& rows) {
  try {
    c.executemany(sql, rows);
  } catch (const std::exception& error) {
    throw std::runtime_error(sql.toStdString() + ": " + error.what());
  }
}

// Writes the year inside one transaction, with a journal entry per document
// that balances as the program's own postings do.
class YearWriter {
 public:
  // The chart of accounts is read once, so it must be in the database before the writer is built.
  explicit YearWriter(Connection& c) : c_(c) {
    for (const Row& row : c_.execute(QStringLiteral("SELECT code, id FROM accounts")).fetchall()) {
      accounts_.insert(row[0].toString(), row[1].toLongLong());
    }
  }

  // Takes signed amounts: above zero is a debit, below zero a credit. A purchase of 300 with 45
  // tax is {1301, 300}, {1401, 45}, {1101, -345}. Nothing here checks that the lines add up to
  // zero; each caller has to pass lines that do. The rows are only collected, and reach the
  // database in flush().
  void entry(const QString& date, const QString& type, qint64 reference, const QList<QPair<QString, double>>& lines) {
    // Ids are given out here, from 1 upwards, so the items can name their entry without reading an
    // id back after each insert. The table must not already hold entries with these ids.
    const qint64 id = ++entries_;
    entry_rows_.append({id, QStringLiteral("JV-B%1").arg(id), date, type, reference});
    for (const auto& [code, amount] : lines) {
      // Both columns are filled with values of zero or more, never a negative one. A zero amount
      // still makes a row, with 0 on both sides.
      item_rows_.append({id, accounts_.value(code), amount > 0 ? amount : 0.0, amount < 0 ? -amount : 0.0});
    }
  }

  void flush() {
    // Entries go in before the items that point to them.
    many(c_, QStringLiteral("INSERT INTO journal_entries (id, entry_no, entry_date, reference_type, reference_id) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   entry_rows_);
    many(c_, QStringLiteral("INSERT INTO journal_items (entry_id, account_id, debit, credit) VALUES (?, ?, ?, ?)"),
                   item_rows_);
    // Emptied so that a second flush() would not insert the same rows again; the id counter runs
    // on.
    entry_rows_.clear();
    item_rows_.clear();
  }

 private:
  Connection& c_;
  QHash<QString, qint64> accounts_;
  qint64 entries_ = 0;
  QList<QVariantList> entry_rows_;
  QList<QVariantList> item_rows_;
};

void write_year(Books& books) {
  // The fixed seed gives the same sequence of numbers at each run. The data also depends on the
  // order of the pick() calls: one more call in the middle changes all the documents drawn after
  // it.
  std::mt19937 random(20250101);
  // Both bounds are included.
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const QDate first(2025, 1, 1);

  local_session([&](Connection& c) {
    YearWriter journal(c);
    // Only 2 and 3 are added, while the documents use warehouses 1 to 3, so warehouse 1 must
    // already be there.
    c.execute(QStringLiteral("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال'), (3, 'فرع الجنوب')"));
    QList<QVariantList> users;
    for (int u = 0; u < 6; ++u) users.append({QStringLiteral("bench%1").arg(u), QStringLiteral("كاشير %1").arg(u)});
    many(c, QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                 "VALUES (?, ?, 'x', 'x', 1)"), users);
    // The six users are later addressed as first_user + 0 to first_user + 5, which counts on their
    // ids being consecutive.
    const qint64 first_user = c.execute(QStringLiteral("SELECT MIN(id) FROM users WHERE username LIKE 'bench%'")).scalar().toLongLong();

    QList<QVariantList> customers;
    for (int n = 1; n <= kCustomers; ++n) {
      // Every tenth customer opens owing 150, and of the rest every seventeenth opens 40 in
      // credit. Customer 170 fits both rules and gets 150, as the first test wins. The negative
      // openings give the aging report balances it has to leave out.
      customers.append({QStringLiteral("C%1").arg(n), encrypt_value(QStringLiteral("عميل %1").arg(n)),
                        n % 10 == 0 ? 150.0 : (n % 17 == 0 ? -40.0 : 0.0)});
    }
    many(c, QStringLiteral("INSERT INTO customers (code, name, opening_balance) VALUES (?, ?, ?)"), customers);
    QList<QVariantList> suppliers;
    for (int n = 1; n <= kSuppliers; ++n) suppliers.append({QStringLiteral("S%1").arg(n), QStringLiteral("مورد %1").arg(n), n % 5 == 0 ? 900.0 : 0.0});
    many(c, QStringLiteral("INSERT INTO suppliers (code, name, opening_balance) VALUES (?, ?, ?)"), suppliers);
    // Openings are read back from the table because the journal needs the real customer ids, not
    // the loop numbers. With an opening of -40 the signs turn over by themselves: 1201 is credited
    // and 3201 debited.
    for (const Row& row : c.execute(QStringLiteral("SELECT id, opening_balance FROM customers WHERE opening_balance <> 0")).fetchall()) {
      const double x = row[1].toDouble();
      journal.entry(QStringLiteral("2025-01-01 08:00:00"), QStringLiteral("customer_opening"), row[0].toLongLong(),
                    {{"1201", x}, {"3201", -x}});
    }
    for (const Row& row : c.execute(QStringLiteral("SELECT id, opening_balance FROM suppliers WHERE opening_balance <> 0")).fetchall()) {
      const double x = row[1].toDouble();
      // The reverse of the customers' posting, since an opening of a supplier is money owed to
      // them: 900 is debited to 3201 and credited to 2101.
      journal.entry(QStringLiteral("2025-01-01 08:00:00"), QStringLiteral("supplier_opening"), row[0].toLongLong(),
                    {{"3201", x}, {"2101", -x}});
    }

    QList<QVariantList> products;
    QList<QVariantList> stocks;
    for (int n = 1; n <= kProducts; ++n) {
      // Costs run from 2 to 41; product 45 costs 2 + 5 = 7. The sales loop repeats this formula
      // for the cost of goods sold, so the two must change together.
      products.append({n, QStringLiteral("P%1").arg(n), QStringLiteral("صنف %1").arg(n), 2.0 + n % 40});
      // Every product gets a row in all three warehouses, because the balances are applied at the
      // end with an UPDATE, which would pass over a missing pair without an error.
      for (int w = 1; w <= 3; ++w) stocks.append({n, w, 500.0, 500.0});
    }
    many(c, QStringLiteral("INSERT INTO products (id, code, name_ar, average_cost) VALUES (?, ?, ?, ?)"), products);
    many(c, QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
                                 "VALUES (?, ?, ?, ?)"), stocks);
    // Net change of stock for each product and warehouse. Purchases add and sales subtract here in
    // memory, so each pair needs one UPDATE at the end instead of one for each of the movements.
    QHash<QPair<int, int>, double> balances;
    QList<QVariantList> movements;

    // Sessions: one per user and day.
    QList<QVariantList> sessions;
    for (int d = 0; d < 365; ++d) {
      // The id can be worked out from day and user: day 0, user 0 is session 1 and day 364, user 5
      // is session 2190. The drawer rows below use the same formula to find their session without
      // a query.
      for (int u = 0; u < 6; ++u) sessions.append({d * 6 + u + 1, QStringLiteral("SES-%1").arg(d * 6 + u + 1), first_user + u});
    }
    many(c, QStringLiteral("INSERT INTO cashier_sessions (id, session_no, user_id) VALUES (?, ?, ?)"), sessions);
    QList<QVariantList> drawer;
    for (int d = 0; d < 365; ++d) {
      for (int u = 0; u < 6; ++u) drawer.append({d * 6 + u + 1, stamp(first.addDays(d), 8 * 3600), QStringLiteral("opening"), 200.0});
    }

    // Purchases: 2,400 invoices of 5 lines, a third on credit.
    QList<QVariantList> purchase_rows, purchase_items, supplier_rows;
    for (int p = 1; p <= 2400; ++p) {
      // Integer division spreads the 2,400 invoices evenly in date order: invoice 1 falls on day
      // 0, invoice 8 on day 1 and invoice 2400 on day 364.
      const QDate day = first.addDays((p - 1) * 365 / 2400);
      const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));  // the editor stores the day alone
      const int warehouse = pick(1, 3);
      const int supplier = pick(1, kSuppliers);
      double net = 0;
      for (int l = 0; l < 5; ++l) {
        const int product = pick(1, kProducts);
        const double quantity = pick(20, 60);
        net += quantity * 3;
        purchase_items.append({p, product, QStringLiteral("صنف"), quantity, 3.0, quantity * 3});
        // The same quantity goes to the movement and to the balance, so that the stock on hand
        // stays equal to the opening plus the movements.
        movements.append({date, product, warehouse, quantity, QStringLiteral("purchase"), QStringLiteral("purchase_invoice"), p});
        balances[{product, warehouse}] += quantity;
      }
      // 15 percent kept to two decimals: a net of 303 gives 4545 / 100 = 45.45.
      const double tax = std::round(net * 15) / 100;
      const double total = net + tax;
      const bool credit = p % 3 == 0;
      purchase_rows.append({p, QStringLiteral("PINV-B%1").arg(p), date, supplier, warehouse, net, tax, total,
                            credit ? 0.0 : total, credit ? total : 0.0, credit ? QStringLiteral("آجل") : QStringLiteral("نقد")});
      // Only purchases on credit reach the supplier's sub-ledger, matching the journal below,
      // which credits 2101 for them and 1101 for the ones paid at once.
      if (credit) supplier_rows.append({supplier, stamp(day, 9 * 3600), QStringLiteral("purchase"), QStringLiteral("purchase_invoice"), p, 0.0, total});
      journal.entry(date, QStringLiteral("purchase_invoice"), p,
                    {{"1301", net}, {"1401", tax}, {credit ? "2101" : "1101", -total}});
    }
    many(c, QStringLiteral("INSERT INTO purchase_invoices (id, invoice_no, invoice_date, supplier_id, warehouse_id, "
                                 "subtotal, tax, total, paid, remaining, payment_method) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  purchase_rows);
    many(c, QStringLiteral("INSERT INTO purchase_invoice_items (invoice_id, product_id, product_name, quantity, "
                                 "unit_cost, line_total) VALUES (?, ?, ?, ?, ?, ?)"), purchase_items);

    // Sales: invoices of 1 to 4 lines until 100,000 lines, one in four on credit.
    QList<QVariantList> invoices, lines, customer_rows;
    int line_count = 0;
    int invoice = 0;
    QHash<int, int> busiest;
    while (line_count < kSalesLines) {
      ++invoice;
      // 7 and 365 have no common factor, so any 365 invoices in a row touch each day of the year
      // once. Ids therefore do not follow dates: invoice 52 falls on day 364 and invoice 53 on day
      // 6.
      const int d = (invoice * 7) % 365;
      const QDate day = first.addDays(d);
      // Times lie between 09:00:00 and 20:59:59, as the remainder is at most 43199 seconds.
      const QString date = stamp(day, 9 * 3600 + invoice % 43200);
      const int warehouse = invoice % 3 + 1;
      const int user = invoice % 6;
      // The last invoice is cut short where needed, so that the lines come to exactly kSalesLines.
      const int count = std::min(pick(1, 4), kSalesLines - line_count);
      double net = 0, cost = 0;
      for (int l = 0; l < count; ++l) {
        const int product = pick(1, kProducts);
        const double quantity = pick(1, 3);
        net += quantity * 10;
        // Uses the product's average cost as set above, so the goods leave the stock account at
        // the value they have in the products table.
        cost += quantity * (2.0 + product % 40);
        lines.append({invoice, product, QStringLiteral("صنف"), quantity, 10.0, quantity * 10});
        movements.append({date, product, warehouse, -quantity, QStringLiteral("sale"), QStringLiteral("sales_invoice"), invoice});
        balances[{product, warehouse}] -= quantity;
        ++busiest[product];
      }
      line_count += count;
      const double tax = net * 0.15;
      const double total = net + tax;
      const bool credit = invoice % 4 == 0;
      // Sales paid in full all go to customer 1; credit sales are spread over the others, so
      // customer 1 gets no sub-ledger rows from sales.
      const int customer = credit ? pick(2, kCustomers) : 1;
      // A credit sale is paid in part, in whole units: of a total of 34.5, 11 is paid and 23.5
      // remains.
      const double paid = credit ? std::floor(total / 3) : total;
      // Credit is tested first, so invoice 20, a multiple of both 4 and 5, is a credit sale, while
      // invoice 5 takes the second method.
      const QString method = credit ? QStringLiteral("آجل") : (invoice % 5 == 0 ? QStringLiteral("شبكة") : QStringLiteral("نقد"));
      // Every 97th invoice is marked returned; the loop over the returns steps through the same
      // numbers and must keep the same interval.
      invoices.append({invoice, QStringLiteral("INV-B%1").arg(invoice), date, customer, warehouse, net, tax, total,
                       paid, total - paid, method, invoice % 97 == 0 ? QStringLiteral("returned") : QStringLiteral("completed"),
                       first_user + user});
      // The customer is debited with the unpaid part only, the same amount that the journal puts
      // on 1201. This keeps the sub-ledger and the control account equal.
      if (credit) customer_rows.append({customer, date, QStringLiteral("sale"), QStringLiteral("sales_invoice"), invoice, total - paid, 0.0});
      if (method == QStringLiteral("نقد")) drawer.append({d * 6 + user + 1, date, QStringLiteral("sale"), paid});
      // For a net of 30 on credit, 11 and 23.5 are debited against 30 and 4.5 credited; the cost
      // lines cancel each other. For a sale paid in full the first three lines already balance, so
      // the line on 1201 is added for credit sales only.
      QList<QPair<QString, double>> posting{{method == QStringLiteral("شبكة") ? "1102" : "1101", paid},
                                            {"4101", -net}, {"2201", -tax}, {"5101", cost}, {"1301", -cost}};
      if (credit) posting.append({"1201", total - paid});
      journal.entry(date, QStringLiteral("sales_invoice"), invoice, posting);
    }
    many(c, QStringLiteral("INSERT INTO sales_invoices (id, invoice_no, invoice_date, customer_id, warehouse_id, subtotal, "
                                 "tax, total, paid, remaining, payment_method, status, created_by_user_id) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), invoices);
    many(c, QStringLiteral("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, unit_price, "
                                 "line_total) VALUES (?, ?, ?, ?, ?, ?)"), lines);
    for (auto it = busiest.cbegin(); it != busiest.cend(); ++it) {
      // busiest_product starts at 0, a key the hash does not hold and whose count reads as 0, so
      // the first product always replaces it. On equal counts the one met first stays.
      if (it.value() > busiest.value(static_cast<int>(books.busiest_product))) books.busiest_product = it.key();
    }

    // Returns of every 97th invoice: one unit of 10 + tax back in cash.
    QList<QVariantList> returns;
    for (int r = 97, n = 1; r <= invoice; r += 97, ++n) {
      // Day and warehouse repeat the formulas of the sales loop, so a return falls on the day and
      // in the warehouse of its invoice: for invoice 97, day 314 and warehouse 2.
      const QString date = stamp(first.addDays((r * 7) % 365), 20 * 3600);
      returns.append({n, QStringLiteral("SR-B%1").arg(n), date, r, (r % 3) + 1, 10.0, 1.5, 11.5, 11.5});
      journal.entry(date, QStringLiteral("sales_return"), n, {{"4101", 10.0}, {"2201", 1.5}, {"1101", -11.5}});
    }
    many(c, QStringLiteral("INSERT INTO sales_returns (id, return_no, return_date, invoice_id, warehouse_id, subtotal, "
                                 "tax, total, refund_amount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"), returns);

    // Vouchers and expenses, stamped as the database stamps them.
    QList<QVariantList> receipts, payments, expenses;
    for (int n = 1; n <= 6000; ++n) {
      const int d = (n - 1) * 365 / 6000;
      const QString date = stamp(first.addDays(d), 15 * 3600);
      const int customer = pick(2, kCustomers);
      const double amount = pick(5, 60);
      receipts.append({n, QStringLiteral("REC-B%1").arg(n), date, customer, n % 3 + 1, amount});
      // Each receipt lowers the customer's balance in the sub-ledger and on 1201 by the same
      // amount. Leaving out either one would pull the two apart.
      customer_rows.append({customer, date, QStringLiteral("receipt"), QStringLiteral("receipt_voucher"), n, 0.0, amount});
      drawer.append({d * 6 + n % 6 + 1, date, QStringLiteral("receipt"), amount});
      journal.entry(date, QStringLiteral("receipt_voucher"), n, {{"1101", amount}, {"1201", -amount}});
    }
    for (int n = 1; n <= 2000; ++n) {
      const int d = (n - 1) * 365 / 2000;
      const QString date = stamp(first.addDays(d), 16 * 3600);
      // Three payments in four go to a supplier and lower 2101; the fourth goes to a named payee
      // and is posted to 5201 as an expense.
      const bool to_supplier = n % 4 != 0;
      const int supplier = pick(1, kSuppliers);
      const double amount = pick(20, 300);
      // An empty QVariant is written as NULL, so each voucher has either a supplier or a payee
      // name, never both.
      payments.append({n, QStringLiteral("PAY-B%1").arg(n), date, to_supplier ? QVariant(supplier) : QVariant(),
                       n % 3 + 1, to_supplier ? QVariant() : QVariant(QStringLiteral("مستفيد")), amount});
      if (to_supplier) supplier_rows.append({supplier, date, QStringLiteral("payment"), QStringLiteral("payment_voucher"), n, amount, 0.0});
      journal.entry(date, QStringLiteral("payment_voucher"), n, {{to_supplier ? "2101" : "5201", amount}, {"1101", -amount}});
    }
    c.execute(QStringLiteral("INSERT INTO expense_categories (id, name) VALUES (1, 'إيجار'), (2, 'كهرباء')"));
    for (int n = 1; n <= 1500; ++n) {
      const QString date = stamp(first.addDays((n - 1) * 365 / 1500), 11 * 3600);
      const double amount = pick(50, 500);
      // Odd numbers carry tax and even ones none: expense 1 of 100 would total 115, expense 2 of
      // 100 stays 100.
      const double tax = n % 2 ? amount * 0.15 : 0.0;
      expenses.append({n, QStringLiteral("EXP-B%1").arg(n), date, n % 2 + 1, n % 3 + 1, amount, tax, amount + tax});
      journal.entry(date, QStringLiteral("expense"), n, {{"5201", amount}, {"1401", tax}, {"1101", -(amount + tax)}});
    }
    many(c, QStringLiteral("INSERT INTO receipt_vouchers (id, receipt_no, receipt_date, customer_id, warehouse_id, amount) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"), receipts);
    many(c, QStringLiteral("INSERT INTO payment_vouchers (id, payment_no, payment_date, supplier_id, warehouse_id, "
                                 "payee_name, amount) VALUES (?, ?, ?, ?, ?, ?, ?)"), payments);
    many(c, QStringLiteral("INSERT INTO expenses (id, expense_no, expense_date, category_id, warehouse_id, amount, tax, "
                                 "total) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), expenses);
    many(c, QStringLiteral("INSERT INTO customer_transactions (customer_id, transaction_date, transaction_type, "
                                 "reference_type, reference_id, debit, credit) VALUES (?, ?, ?, ?, ?, ?, ?)"), customer_rows);
    many(c, QStringLiteral("INSERT INTO supplier_transactions (supplier_id, transaction_date, transaction_type, "
                                 "reference_type, reference_id, debit, credit) VALUES (?, ?, ?, ?, ?, ?, ?)"), supplier_rows);
    many(c, QStringLiteral("INSERT INTO stock_movements (movement_date, product_id, warehouse_id, quantity, movement_type, "
                                 "reference_type, reference_id) VALUES (?, ?, ?, ?, ?, ?, ?)"), movements);
    many(c, QStringLiteral("INSERT INTO cash_drawer_movements (session_id, movement_date, movement_type, amount) "
                                 "VALUES (?, ?, ?, ?)"), drawer);
    QList<QVariantList> balance_rows;
    // The values follow the order of the UPDATE's parameters: change, product, warehouse.
    for (auto it = balances.cbegin(); it != balances.cend(); ++it) balance_rows.append({it.value(), it.key().first, it.key().second});
    // Added to the opening 500 already stored: a pair that bought 40 and sold 12 ends at 528.
    many(c, QStringLiteral("UPDATE product_stocks SET current_balance = current_balance + ? "
                                 "WHERE product_id = ? AND warehouse_id = ?"), balance_rows);
    // Must come after the last journal.entry() call, as entries collected later would never be
    // written.
    journal.flush();
    // Run once all rows are in, so that SQLite's planner has statistics of the full tables for the
    // reports and the hand-written statements alike.
    c.execute(QStringLiteral("ANALYZE"));
  });
}

Books& books() {
  // Built at the first call and kept for the whole run. The benchmark library may call a benchmark
  // function several times to settle its number of iterations, and the year must be written only
  // once.
  static Books instance = [] {
    Books b;
    install_protection_preparation_steps();
    b.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    write_year(b);
    return b;
  }();
  return instance;
}

// Times `report` in the benchmark loop, then the hand-written statement the
// same number of times; both give `figure`, which must agree.
void compare(benchmark::State& state, const std::function<double()>& report, const QString& sql,
             const QVariantList& params = {}) {
  // Makes sure the data exists before anything is measured, so any benchmark can be run alone
  // through a filter.
  books();
  // Worked out once, ahead of the clock, so this first run of the statement is in neither of the
  // two times.
  const double expected = local_session([&](Connection& c) { return c.execute(sql, params).scalar().toDouble(); });
  double got = 0;
  std::int64_t runs = 0;
  // A clock of its own, because the ratio needs the report's time as a number here, next to that
  // of the SQL.
  const Clock::time_point report_start = Clock::now();
  for (auto _ : state) {
    // Each pass overwrites the last, so the check after the loop looks at the value of the final
    // run.
    got = report();
    ++runs;
  }
  // The lower bound of 1 keeps the division defined if the loop made no pass.
  const double report_seconds = std::chrono::duration<double>(Clock::now() - report_start).count() / std::max<std::int64_t>(runs, 1);
  // The tolerance grows with the figure: 5,000,000 may differ by 5, while figures below 1 may
  // differ by 0.000001. Sums of many doubles added in another order seldom agree to the last
  // digit.
  if (std::abs(got - expected) > 1e-6 * std::max(1.0, std::abs(expected))) {
    const std::string message =
        QStringLiteral("report %1 != sql %2").arg(got, 0, 'f', 6).arg(expected, 0, 'f', 6).toStdString();
    // A wrong figure marks the benchmark as failed and leaves out the counters, so no time is
    // shown for a report that disagrees with its SQL.
    state.SkipWithError(message.c_str());
    return;
  }
  // Opened before the clock starts and used for all passes, so opening it is not counted in the
  // SQL time.
  ConnectionPtr c = open_sqlite_connection(DB_PATH());
  const Clock::time_point sql_start = Clock::now();
  // Fetches all rows, so the statement runs to its end, and DoNotOptimize keeps the compiler from
  // dropping the unused result.
  for (std::int64_t n = 0; n < runs; ++n) benchmark::DoNotOptimize(c->execute(sql, params).fetchall());
  const double sql_seconds = std::chrono::duration<double>(Clock::now() - sql_start).count() / std::max<std::int64_t>(runs, 1);
  c->close();
  state.counters["report_ms"] = report_seconds * 1000;
  state.counters["sql_ms"] = sql_seconds * 1000;
  state.counters["ratio"] = sql_seconds > 0 ? report_seconds / sql_seconds : 0;
  state.counters["under_1s"] = report_seconds < 1.0 ? 1 : 0;
}

double sum_of(const Records& rows, const char* key) {
  double sum = 0;
  for (const Record& row : rows) sum += row.value(QString::fromLatin1(key)).toDouble();
  return sum;
}

// For reports whose figure stands in a known row. The index is a position, so a change in the
// report's row order changes what is compared.
double figure(const Records& rows, int index, const char* key) {
  return rows.value(index).value(QString::fromLatin1(key)).toDouble();
}

// The bounds have the form that stamp() gives and are compared as text, both ends included. A bare
// day such as 2025-06-01 sorts before 2025-06-01 00:00:00, which is why statements that meet
// purchase dates shorten the start to its first ten characters.
const QString kDayStart = QStringLiteral("2025-06-15 00:00:00");
const QString kDayEnd = QStringLiteral("2025-06-15 23:59:59");
const QString kMonthStart = QStringLiteral("2025-06-01 00:00:00");
const QString kMonthEnd = QStringLiteral("2025-06-30 23:59:59");
const QString kYearStart = QStringLiteral("2025-01-01 00:00:00");
const QString kYearEnd = QStringLiteral("2025-12-31 23:59:59");

// The summary's figures: its sales, purchases and expenses of the period, the
// stock's value and what customers owe in all (their openings and the whole
// sub-ledger); a purchase stored as a bare day counts from its start.
const QString kSummarySql = QStringLiteral(
    "SELECT (SELECT SUM(total) FROM sales_invoices WHERE status IN ('completed','returned') AND invoice_date BETWEEN ?1 AND ?2)"
    " + (SELECT COALESCE(SUM(total), 0) FROM purchase_invoices WHERE status IN ('completed','returned') "
    "AND invoice_date BETWEEN substr(?1, 1, 10) AND ?2)"
    " + (SELECT COALESCE(SUM(total), 0) FROM expenses WHERE expense_date BETWEEN ?1 AND ?2)"
    " + (SELECT COALESCE(SUM(s.current_balance * p.average_cost), 0) FROM product_stocks s JOIN products p ON p.id = s.product_id)"
    " + (SELECT COALESCE(SUM(opening_balance), 0) FROM customers)"
    " + (SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions)");

double summary_figure(const Record& s) {
  // Five figures become one number so that a single comparison covers them. customers_balance
  // stands against two terms of the SQL, the openings and the sub-ledger.
  return s.value("sales").toDouble() + s.value("purchases").toDouble() + s.value("expenses").toDouble() +
         s.value("stock_value").toDouble() + s.value("customers_balance").toDouble();
}

void BM_summary_day(benchmark::State& state) {
  // Two values are enough although the SQL uses the bounds several times, because it names them as
  // ?1 and ?2.
  compare(state, [] { return summary_figure(ReportRepository().summary(kDayStart, kDayEnd)); }, kSummarySql, {kDayStart, kDayEnd});
}
void BM_summary_month(benchmark::State& state) {
  compare(state, [] { return summary_figure(ReportRepository().summary(kMonthStart, kMonthEnd)); }, kSummarySql,
          {kMonthStart, kMonthEnd});
}
void BM_sales_report(benchmark::State& state) {
  // The limit sits in the inner query: it picks the newest 500 invoices by id, and the sum is
  // taken over those. Put on the outer query it would limit the single row of the sum and change
  // nothing.
  compare(state, [] { return sum_of(ReportRepository().sales_report(kYearStart, kYearEnd), "total"); },
          "SELECT SUM(total) FROM (SELECT total FROM sales_invoices WHERE invoice_date BETWEEN ? AND ? ORDER BY id DESC LIMIT 500)",
          {kYearStart, kYearEnd});
}
void BM_sales_returns_report(benchmark::State& state) {
  compare(state, [] { return sum_of(ReportRepository().sales_returns_report(kYearStart, kYearEnd), "total"); },
          "SELECT SUM(total) FROM (SELECT total FROM sales_returns WHERE return_date BETWEEN ? AND ? ORDER BY id DESC LIMIT 500)",
          {kYearStart, kYearEnd});
}
void BM_expenses_report(benchmark::State& state) {
  // Of the 1,500 expenses only numbers 1001 to 1500 count, the 500 highest ids.
  compare(state, [] { return sum_of(ReportRepository().expenses_report(kYearStart, kYearEnd), "total"); },
          "SELECT SUM(total) FROM (SELECT total FROM expenses WHERE expense_date BETWEEN ? AND ? ORDER BY id DESC LIMIT 500)",
          {kYearStart, kYearEnd});
}
void BM_receipts_report(benchmark::State& state) {
  compare(state, [] { return sum_of(ReportRepository().receipts_report(kYearStart, kYearEnd), "amount"); },
          "SELECT SUM(amount) FROM (SELECT amount FROM receipt_vouchers WHERE receipt_date BETWEEN ? AND ? "
          "ORDER BY id DESC LIMIT 500)",
          {kYearStart, kYearEnd});
}
void BM_payments_report(benchmark::State& state) {
  compare(state, [] { return sum_of(ReportRepository().payments_report(kYearStart, kYearEnd), "amount"); },
          "SELECT SUM(amount) FROM (SELECT amount FROM payment_vouchers WHERE payment_date BETWEEN ? AND ? "
          "ORDER BY id DESC LIMIT 500)",
          {kYearStart, kYearEnd});
}
void BM_employee_sales_month(benchmark::State& state) {
  // The two-argument MAX works on each sale, not over the rows. A sale of 34.5 with a return of
  // 11.5 leaves 23, and one that is returned in full leaves 0.
  compare(state, [] { return sum_of(ReportRepository().employee_sales_report(kMonthStart, kMonthEnd), "total_sales"); },
          // What is left of each sale after its completed returns, as the report gives it.
          "SELECT SUM(MAX(ROUND(s.total - COALESCE((SELECT SUM(r.total) FROM sales_returns r WHERE r.invoice_id = s.id "
          "AND r.status = 'completed'), 0), 2), 0)) FROM sales_invoices s WHERE s.status IN ('completed','returned') "
          "AND s.invoice_date BETWEEN ? AND ?",
          {kMonthStart, kMonthEnd});
}
void BM_customers_report(benchmark::State& state) {
  // The left join keeps customers with no transactions; their sums are NULL and COALESCE turns
  // them into 0, leaving the opening alone. The order by id decides which 500 customers are added
  // up.
  compare(state, [] { return sum_of(ReportRepository().customers_report(), "balance"); },
          "SELECT SUM(b) FROM (SELECT c.opening_balance + COALESCE(SUM(t.debit), 0) - COALESCE(SUM(t.credit), 0) AS b "
          "FROM customers c LEFT JOIN customer_transactions t ON t.customer_id = c.id GROUP BY c.id ORDER BY c.id LIMIT 500)");
}
void BM_inventory_report(benchmark::State& state) {
  // There can be up to 1,800 rows, 600 products in 3 warehouses, so the limit cuts some off. The
  // sort order decides which ones, and it has to match that of the report for the sums to agree.
  compare(state, [] { return sum_of(ReportRepository().inventory_report(), "value"); },
          "SELECT SUM(v) FROM (SELECT s.current_balance * p.average_cost AS v FROM product_stocks s "
          "JOIN products p ON p.id = s.product_id WHERE s.current_balance <> 0 ORDER BY p.name_ar, s.warehouse_id LIMIT 1000)");
}
void BM_stock_card_year(benchmark::State& state) {
  // Read before compare() because the product id is part of the parameters; this call may be the
  // one that builds the data.
  const qint64 product = books().busiest_product;
  // Sales are stored with negative quantities, so the positive ones summed here are the purchases.
  // Their dates are bare days, hence the shortened start.
  compare(state, [product] { return sum_of(ReportRepository().product_stock_card(product, kYearStart, kYearEnd), "qty_in"); },
          "SELECT SUM(CASE WHEN quantity > 0 THEN quantity ELSE 0 END) FROM stock_movements WHERE product_id = ? "
          "AND movement_date BETWEEN substr(?, 1, 10) AND ?",
          {product, kYearStart, kYearEnd});
}
void BM_income_statement_month(benchmark::State& state) {
  // Credit minus debit serves both kinds of account: revenue of 60 and expenses of 25 give 60 - 25
  // = 35.
  compare(state, [] { return ReportRepository().income_statement(kMonthStart, kMonthEnd).value("net_profit").toDouble(); },
          "SELECT SUM(CASE WHEN a.account_type IN ('Revenue', 'Expense') THEN i.credit - i.debit ELSE 0 END) "
          "FROM journal_items i "
          "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
          "WHERE e.entry_date BETWEEN ? AND ?",
          {kMonthStart, kMonthEnd});
}
void BM_customer_aging(benchmark::State& state) {
  // Customers in credit count as 0 instead of lowering the total: balances of 150 and -40 give
  // 150, not 110.
  compare(state, [] { return sum_of(ReportRepository().customer_aging_report(), "total"); },
          "SELECT SUM(MAX(b, 0)) FROM (SELECT c.opening_balance + COALESCE(SUM(t.debit - t.credit), 0) AS b "
          "FROM customers c LEFT JOIN customer_transactions t ON t.customer_id = c.id GROUP BY c.id)");
}
void BM_supplier_aging(benchmark::State& state) {
  // Credit minus debit, the other way round from customers, since a supplier's balance is what is
  // owed to them.
  compare(state, [] { return sum_of(ReportRepository().supplier_aging_report(), "total"); },
          "SELECT SUM(MAX(b, 0)) FROM (SELECT s.opening_balance + COALESCE(SUM(t.credit - t.debit), 0) AS b "
          "FROM suppliers s LEFT JOIN supplier_transactions t ON t.supplier_id = s.id GROUP BY s.id)");
}
void BM_trial_balance(benchmark::State& state) {
  compare(state, [] { return sum_of(ReportRepository().trial_balance(), "debit"); }, "SELECT SUM(debit) FROM journal_items");
}
void BM_balance_sheet(benchmark::State& state) {
  // The figure is taken from the last row but one, and compared with the net debit of all asset
  // accounts. A row added at the end of the report would move it.
  compare(state, [] { const Records rows = ReportRepository().balance_sheet(); return figure(rows, rows.size() - 2, "balance"); },
          "SELECT ROUND(SUM(i.debit - i.credit), 3) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
          "WHERE a.account_type = 'Asset'");
}
double column_sum(const ReportRows& table, const char* key) {
  // A column that is not found gives -1, for which value() returns an empty QVariant and so 0. A
  // renamed column therefore shows up as a mismatch in compare(), not as a crash.
  const qsizetype column = table.columns.indexOf(QString::fromLatin1(key));
  double sum = 0;
  for (const QVariantList& row : table.rows) sum += row.value(column).toDouble();
  return sum;
}

void BM_general_ledger_month(benchmark::State& state) {
  // The start is shortened so that purchase entries, dated with the day alone, count on the first
  // day of the month as well.
  compare(state, [] { return column_sum(ReportRepository().general_ledger_rows(kMonthStart, kMonthEnd), "debit"); },
          "SELECT SUM(i.debit) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
          "WHERE e.entry_date BETWEEN substr(?, 1, 10) AND ?",
          {kMonthStart, kMonthEnd});
}
void BM_general_ledger_year(benchmark::State& state) {
  compare(state, [] { return column_sum(ReportRepository().general_ledger_rows(kYearStart, kYearEnd), "debit"); },
          "SELECT SUM(i.debit) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
          "WHERE e.entry_date BETWEEN substr(?, 1, 10) AND ?",
          {kYearStart, kYearEnd});
}
void BM_vat_return_month(benchmark::State& state) {
  // Credits on 2201 less debits on 1401: 900 against 600 gives 300. ABS makes the result positive
  // in the opposite case too, so this check does not tell tax due from tax to be refunded.
  compare(state, [] { return figure(ReportRepository().vat_return(kMonthStart, kMonthEnd), 2, "amount"); },
          "SELECT ROUND(ABS(SUM(CASE WHEN a.code = '2201' THEN i.credit - i.debit WHEN a.code = '1401' "
          "THEN i.credit - i.debit ELSE 0 END)), 3) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
          "JOIN accounts a ON a.id = i.account_id WHERE e.entry_date BETWEEN substr(?, 1, 10) AND ?",
          {kMonthStart, kMonthEnd});
}
void BM_reconciliation(benchmark::State& state) {
  // Row 0 is compared with the net debit of 1201 over the whole journal, with no period.
  compare(state, [] { return figure(ReportRepository().ar_ap_reconciliation(), 0, "ledger"); },
          "SELECT ROUND(SUM(i.debit - i.credit), 3) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
          "WHERE a.code = '1201'");
}

// Whichever benchmark runs first also triggers the building of the data, but before its timed
// loop, so its figures do not include it.
BENCHMARK(BM_summary_day)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_summary_month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_returns_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expenses_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_receipts_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_payments_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_employee_sales_month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_customers_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inventory_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_card_year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_income_statement_month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_customer_aging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_supplier_aging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trial_balance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_balance_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_general_ledger_month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_general_ledger_year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vat_return_month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reconciliation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
