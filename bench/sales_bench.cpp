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
#include "support/prepared_db.h"
#include "support/test_support.h"
#include "bare_sale.h"
#include "sale_shop.h"
#include "times_reporter.h"

namespace {

using namespace tarnu;

using Shop = tarnu::bench::SaleShop;
Shop& shop() { return tarnu::bench::sale_shop(); }

// Lines of 2 units at 10; 15% tax; 10 left on the customer's account.
struct SaleFigures {
  int lines;
  double net() const { return lines * 20.0; }
  double tax() const { return net() * 0.15; }
  double total() const { return net() + tax(); }
  double paid() const { return total() - 10.0; }
};

void BM_CreateSale(benchmark::State& state) {
  Shop& s = shop();
  const SaleFigures f{static_cast<int>(state.range(0))};
  Records items;
  for (int i = 0; i < f.lines; ++i) {
    items << Record{{"product_id", s.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_price", 10.0},         {"discount", 0.0},                       {"line_total", 20.0}};
  }
  const Records payments{Record{{"method", QStringLiteral("نقد")}, {"amount", f.paid()}}};
  SalesRepository repo;
  for (auto _ : state) {
    Record invoice{{"warehouse_id", 1},      {"customer_id", s.customer},     {"subtotal", f.net()},
                   {"discount", 0.0},        {"tax", f.tax()},                {"total", f.total()},
                   {"paid", f.paid()},       {"remaining", 10.0},             {"payment_method", QStringLiteral("نقد")},
                   {"redeemed_points", 1},   {"enforce_stock", true}};
    benchmark::DoNotOptimize(repo.create_sale(invoice, items, payments));
  }
}
BENCHMARK(BM_CreateSale)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

// The same while another connection keeps the file open (a main device with
// its service running): closing the unit of work is then not the last close,
// which would checkpoint the WAL into the file and sync it.
void BM_CreateSaleBesideOpenConnection(benchmark::State& state) {
  shop();
  ConnectionPtr resident = open_sqlite_connection(DB_PATH());
  resident->execute(QStringLiteral("SELECT COUNT(*) FROM products"));
  BM_CreateSale(state);
}
BENCHMARK(BM_CreateSaleBesideOpenConnection)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

// ---- the bare minimum ----

void BM_BareSaleInserts(benchmark::State& state) {
  Shop& s = shop();
  const int lines = static_cast<int>(state.range(0));
  tarnu::bench::Bare db(DB_PATH());
  tarnu::bench::AccountIds accounts;
  local_session([&](Connection& c) {
    for (const Row& row : c.execute(QStringLiteral("SELECT code, id FROM accounts"))) accounts[row[0].toString()] = row[1].toLongLong();
  });
  for (auto _ : state) tarnu::bench::bare_sale(db, lines, s.products, s.customer, accounts);
}
BENCHMARK(BM_BareSaleInserts)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

void print_ratios(const tarnu::bench::TimesReporter& reporter) {
  for (const char* lines : {"1", "5", "30"}) {
    const double ours = reporter.time(QStringLiteral("BM_CreateSale/%1").arg(lines));
    const double beside = reporter.time(QStringLiteral("BM_CreateSaleBesideOpenConnection/%1").arg(lines));
    const double bare = reporter.time(QStringLiteral("BM_BareSaleInserts/%1").arg(lines));
    if (ours > 0 && bare > 0)
      std::printf("sale of %s line(s): create_sale %.0f us, bare inserts %.0f us, ratio %.1fx\n", lines, ours, bare,
                  ours / bare);
    if (beside > 0 && bare > 0)
      std::printf("sale of %s line(s) beside an open connection: %.0f us, ratio %.1fx\n", lines, beside,
                  beside / bare);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnu::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
