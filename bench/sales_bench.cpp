// Cost of saving one sale through SalesRepository::create_sale (its own unit
// of work: number claim, signed invoice, lines with stock and movements, a
// payment, the customer's debit, points redeemed and earned, the journal with
// the cost of goods sold, the audit row) against the bare minimum: the same
// rows written with prepared statements in one transaction on one connection
// that stays open. Sales of 1, 5 and 30 lines for a named customer.
// Run: tarnu_sales_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QMap>
#include <QVector>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/utils/database_security.h"
#include "bench_stock.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;

// Times the saving of a sale through the repository and through plain SQLite statements on one
// seeded database, then prints the ratios. shop() builds that database on first use, and
// SaleFigures gives every benchmark the same amounts for a given number of lines. The bare side
// writes through Bare, which keeps its connection and prepared statements for a whole run.
// RatioReporter collects times by benchmark name while the runs go on, and main prints the
// comparison once all have finished.
struct Shop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  QVector<qint64> products;
  qint64 customer = 0;
};

// One prepared database for the whole run: 30 products with stock and cost
// and a named customer with points to spend.
Shop& shop() {
  // The lambda runs once, on the first call. The folder is made before the database is prepared,
  // and its pointer moves out with s, so it lasts as long as the static Shop.
  static Shop instance = [] {
    Shop s;
    install_protection_preparation_steps();
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    // The benchmarks take products[0] up to products[lines - 1], so 30 is also the largest line
    // count they may be given.
    local_session([&](Connection& c) { s.products = tarnu::bench::insert_stocked_products(c, 30, QStringLiteral("B")); });
    Record buyer{{"name", QStringLiteral("عميل المقارنة")}, {"phone", QStringLiteral("0500000000")}};
    s.customer = CustomerRepository().create_customer(buyer);
    local_session([&](Connection& c) {
      // Each create_sale call asks to redeem a point, so the balance starts far above what a run
      // uses.
      c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = 1000000 WHERE id = ?"), {s.customer});
    });
    return s;
  }();
  return instance;
}

// Lines of 2 units at 10; 15% tax; 10 left on the customer's account.
struct SaleFigures {
  int lines;
  // One line gives net 20, tax 3, total 23 and paid 13; thirty lines give 600, 90, 690 and 680.
  double net() const { return lines * 20.0; }
  double tax() const { return net() * 0.15; }
  double total() const { return net() + tax(); }
  // The 10 held back must match the "remaining" of 10 in the invoice record and the literal 10s in
  // the bare SQL.
  double paid() const { return total() - 10.0; }
};

void BM_CreateSale(benchmark::State& state) {
  Shop& s = shop();
  const SaleFigures f{static_cast<int>(state.range(0))};
  Records items;
  // Lines and payments are the same for every sale of a run, so they are built once, outside the
  // timed loop.
  for (int i = 0; i < f.lines; ++i) {
    items << Record{{"product_id", s.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_price", 10.0},         {"discount", 0.0},                       {"line_total", 20.0}};
  }
  const Records payments{Record{{"method", QStringLiteral("نقد")}, {"amount", f.paid()}}};
  SalesRepository repo;
  for (auto _ : state) {
    // Each sale gets a fresh record, and building it counts in the measured time.
    Record invoice{{"warehouse_id", 1},      {"customer_id", s.customer},     {"subtotal", f.net()},
                   {"discount", 0.0},        {"tax", f.tax()},                {"total", f.total()},
                   {"paid", f.paid()},       {"remaining", 10.0},             {"payment_method", QStringLiteral("نقد")},
                   {"redeemed_points", 1},   {"enforce_stock", true}};
    benchmark::DoNotOptimize(repo.create_sale(invoice, items, payments));
  }
}
// These arguments become part of the names, as in BM_CreateSale/5, under which print_ratios looks
// the times up. The unit matters too, because the ratios are printed as microseconds.
BENCHMARK(BM_CreateSale)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

// The same while another connection keeps the file open (a main device with
// its service running): closing the unit of work is then not the last close,
// which would checkpoint the WAL into the file and sync it.
void BM_CreateSaleBesideOpenConnection(benchmark::State& state) {
  // The database must exist before a second connection can open it.
  shop();
  ConnectionPtr resident = open_sqlite_connection(DB_PATH());
  // SQLite puts off reading the file until a statement needs it; this query makes sure the
  // connection has joined the WAL before the first sale. It then stays open until the function
  // returns.
  resident->execute(QStringLiteral("SELECT COUNT(*) FROM products"));
  BM_CreateSale(state);
}
BENCHMARK(BM_CreateSaleBesideOpenConnection)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

// ---- the bare minimum ----

class Bare {
 public:
  explicit Bare(const QString& path) {
    // Without the create flag a missing file is an error, so shop() has to run before a Bare is
    // built.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
    // With WAL and synchronous NORMAL a commit does not sync the log; syncing is left to
    // checkpoints. This sets how low the floor lies.
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; "
                      "PRAGMA synchronous = NORMAL",
                 nullptr, nullptr, nullptr);
  }
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
  // last of them is finalized.
  ~Bare() {
    for (sqlite3_stmt* stmt : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // Binds doubles, integers and texts in order, steps once; returns the last row id.
  template <class... A>
  sqlite3_int64 run(const char* sql, A... args) {
    // The slot is taken by reference, so a new key starts as null and the prepare below fills it
    // in place. The key is the address of the text, not its content: callers must pass string
    // literals, whose address stays the same from one iteration to the next.
    sqlite3_stmt*& stmt = cache_[sql];
    if (!stmt && sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    // SQLite numbers parameters from 1, hence the increment before use; the comma fold binds the
    // arguments strictly from left to right.
    int index = 0;
    (bind(stmt, ++index, args), ...);
    const int rc = sqlite3_step(stmt);
    // The reset comes before the check so that the cached statement can be used again even when
    // this call throws. The result code was saved first.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    // An UPDATE leaves this value at the id of an earlier insert, so the result means something
    // only after a plain INSERT.
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  static void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, sqlite3_int64 v) { sqlite3_bind_int64(s, i, v); }
  // Without this overload an int argument would be ambiguous between double and sqlite3_int64.
  static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes: the argument is a copy that dies when run
  // returns, while the binding outlives the reset.
  static void bind(sqlite3_stmt* s, int i, const QByteArray& v) {
    sqlite3_bind_text(s, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  sqlite3* db_ = nullptr;
  QMap<const char*, sqlite3_stmt*> cache_;
};

void BM_BareSaleInserts(benchmark::State& state) {
  Shop& s = shop();
  const SaleFigures f{static_cast<int>(state.range(0))};
  // One connection serves all iterations of a run; the statements are prepared during the first
  // iteration and reused after it.
  Bare db(DB_PATH());
  QMap<QString, sqlite3_int64> accounts;
  local_session([&](Connection& c) {
    for (const Row& row : c.execute(QStringLiteral("SELECT code, id FROM accounts"))) accounts[row[0].toString()] = row[1].toLongLong();
  });
  const QByteArray method = QStringLiteral("نقد").toUtf8();
  const QByteArray name = QStringLiteral("صنف").toUtf8();
  // Nothing is signed here, only 64 filler bytes are stored, so any time create_sale spends on
  // signing shows in the ratio.
  const QByteArray signature(64, 'a');
  // The function is entered again for each line count and for trial runs, and a static counter
  // keeps the BARE- numbers from repeating.
  static sqlite3_int64 serial = 0;
  const sqlite3_int64 customer = s.customer;
  for (auto _ : state) {
    const QByteArray number = QByteArray("BARE-") + QByteArray::number(++serial);
    db.exec("BEGIN");
    // The counter is raised for the cost of the write alone; the invoice number comes from serial.
    db.run("UPDATE document_sequences SET next_number = next_number + 1 WHERE sequence_key = 'sales_invoice'");
    const sqlite3_int64 id =
        db.run("INSERT INTO sales_invoices (invoice_no, invoice_date, customer_id, warehouse_id, subtotal, discount, "
               "tax, total, paid, remaining, payment_method, status, sync_status) VALUES (?, '2024-01-01 10:00:00', ?, "
               "1, ?, 0, ?, ?, ?, 10, ?, 'completed', 'pending')",
               number, customer, f.net(), f.tax(), f.total(), f.paid(), method);
    db.run("UPDATE sales_invoices SET security_signature = ? WHERE id = ?", signature, id);
    for (int i = 0; i < f.lines; ++i) {
      const sqlite3_int64 product = s.products[i];
      db.run("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, unit_price, discount, "
             "line_total, sync_status) VALUES (?, ?, ?, 2, 10, 0, 20, 'pending')",
             id, product, name);
      // A product with a stock row takes the update branch, so 50 becomes 48; the -2 in VALUES
      // serves only a product that has none yet. The conflict clause needs a unique key on the two
      // columns.
      db.run("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, sync_status) "
             "VALUES (?, 1, 0, -2, 'pending') ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
             "current_balance = current_balance - 2, sync_status = 'pending'",
             product);
      db.run("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type, reference_type, "
             "reference_id, notes, sync_status) VALUES (?, 1, -2, 'sale', 'sales_invoice', ?, ?, 'pending')",
             product, id, number);
    }
    db.run("INSERT INTO sales_payments (invoice_id, method, amount, sync_status) VALUES (?, ?, ?, 'pending')", id,
           method, f.paid());
    db.run("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, reference_id, debit, "
           "credit, notes, sync_status) VALUES (?, 'sales_invoice', 'sales_invoice', ?, 10, 0, ?, 'pending')",
           customer, id, number);
    // Two passes, one point spent and then the whole part of the total earned: a one-line sale
    // adds -1 and 23, so the balance rises by 22.
    for (int points : {-1, static_cast<int>(f.total())}) {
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
    const double cost = f.lines * 2 * 4.25;
    // Each pair is debit, then credit, and the entry balances. For one line the debits are 13 + 10
    // + 8.5 and the credits 20 + 3 + 8.5, both 31.5.
    const std::pair<const char*, std::pair<double, double>> lines[] = {
        {"1101", {f.paid(), 0}}, {"1201", {10, 0}},  {"4101", {0, f.net()}},
        {"2201", {0, f.tax()}},  {"5101", {cost, 0}}, {"1301", {0, cost}}};
    for (const auto& [code, amounts] : lines) {
      // value() yields 0 for a code that was not loaded, so all six codes must exist in the
      // accounts table.
      db.run("INSERT INTO journal_items (entry_id, account_id, description, debit, credit) VALUES (?, ?, ?, ?, ?)",
             entry, accounts.value(QString::fromLatin1(code)), number, amounts.first, amounts.second);
    }
    db.run("INSERT INTO audit_logs (action, entity_type, entity_id, entity_no, description, sync_status) "
           "VALUES ('create', 'sales_invoice', ?, ?, ?, 'pending')",
           id, number, number);
    db.exec("COMMIT");
  }
}
BENCHMARK(BM_BareSaleInserts)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as mean and median are left out. With repetitions, the last one replaces
      // the earlier times under the same name.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_[QString::fromStdString(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  // A benchmark that was filtered out has no entry and reads as 0, so its line is skipped and
  // nothing is divided by zero.
  void print_ratios() const {
    for (const char* lines : {"1", "5", "30"}) {
      const double ours = times_.value(QStringLiteral("BM_CreateSale/%1").arg(lines));
      const double beside = times_.value(QStringLiteral("BM_CreateSaleBesideOpenConnection/%1").arg(lines));
      const double bare = times_.value(QStringLiteral("BM_BareSaleInserts/%1").arg(lines));
      if (ours > 0 && bare > 0)
        std::printf("sale of %s line(s): create_sale %.0f us, bare inserts %.0f us, ratio %.1fx\n", lines, ours, bare,
                    ours / bare);
      if (beside > 0 && bare > 0)
        std::printf("sale of %s line(s) beside an open connection: %.0f us, ratio %.1fx\n", lines, beside,
                    beside / bare);
    }
  }

 private:
  QMap<QString, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
