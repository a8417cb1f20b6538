// A sale as the till completes it: SalesService::complete_sale of 1, 5 and
// 30 lines for a named customer who redeems and earns points, with the
// journal, against the bare floor (the same rows as prepared statements in
// one transaction on one open connection). "warm" sales follow each other;
// "cold" sales (and their floor) come after the program sat idle a moment.
// Run: tarnu_sale_hot_path_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/services/sales_service.h"
#include "bare_sale.h"
#include "sale_shop.h"
#include "times_reporter.h"

namespace {

using namespace tarnu;

using Shop = tarnu::bench::SaleShop;
Shop& shop() { return tarnu::bench::sale_shop(); }

void sell(SalesService& service, const Shop& s, int lines) {
  Records items;
  for (int i = 0; i < lines; ++i) {
    items << Record{{"product_id", s.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_price", 10.0}};
  }
  const Record invoice{{"customer_id", s.customer}, {"payment_method", PAYMENT_CASH}, {"paid", 0.0},
                       {"created_by_user_id", s.seller},   {"redeemed_points", 1}};
  benchmark::DoNotOptimize(service.complete_sale(s.seller, invoice, items));
}

constexpr std::chrono::milliseconds kIdle{300};

void BM_CompleteSale(benchmark::State& state) {
  const Shop& s = shop();
  SalesService service;
  const int lines = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  sell(service, s, lines);  // the first sale of the program is not measured
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      std::this_thread::sleep_for(kIdle);
      state.ResumeTiming();
    }
    sell(service, s, lines);
  }
}
BENCHMARK(BM_CompleteSale)
    ->ArgNames({"lines", "cold"})
    ->Args({1, 0})->Args({5, 0})->Args({30, 0})
    ->Args({1, 1})->Args({5, 1})->Args({30, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_BareSale(benchmark::State& state) {
  const Shop& s = shop();
  const int lines = static_cast<int>(state.range(0));
  tarnu::bench::Bare db(DB_PATH());
  tarnu::bench::AccountIds accounts;
  local_session([&](Connection& c) {
    for (const Row& row : c.execute(QStringLiteral("SELECT code, id FROM accounts")))
      accounts[row[0].toString()] = row[1].toLongLong();
  });
  const bool cold = state.range(1) != 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      std::this_thread::sleep_for(kIdle);
      state.ResumeTiming();
    }
    tarnu::bench::bare_sale(db, lines, s.products, s.customer, accounts);
  }
}
BENCHMARK(BM_BareSale)
    ->ArgNames({"lines", "cold"})
    ->Args({1, 0})->Args({5, 0})->Args({30, 0})
    ->Args({1, 1})->Args({5, 1})->Args({30, 1})
    ->Unit(benchmark::kMicrosecond);

void print_ratios(const tarnu::bench::TimesReporter& reporter) {
  for (const char* lines : {"1", "5", "30"}) {
    for (const char* cold : {"0", "1"}) {
      const double bare = reporter.time(QStringLiteral("BM_BareSale/lines:%1/cold:%2").arg(lines, cold));
      const double ours = reporter.time(QStringLiteral("BM_CompleteSale/lines:%1/cold:%2").arg(lines, cold));
      if (ours > 0 && bare > 0)
        std::printf("complete_sale of %s line(s), %s: %.0f us, floor %.0f us, ratio %.1fx\n", lines,
                    cold[0] == '1' ? "cold" : "warm", ours, bare, ours / bare);
    }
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
