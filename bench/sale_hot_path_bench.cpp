// A sale as the till completes it: SalesService::complete_sale of 1, 5 and
// 30 lines for a named customer who redeems and earns points, with the
// journal, against the bare floor (the same rows as prepared statements in
// one transaction on one open connection). "warm" sales follow each other;
// "cold" sales (and their floor) come after the program sat idle a moment.
// Run: tarnu_sale_hot_path_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QMap>
#include <QVector>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/utils/database_security.h"
#include "bare_sale.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;

struct Shop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  QVector<qint64> products;
  qint64 customer = 0;
  qint64 seller = 0;
};

Shop& shop() {
  static Shop instance = [] {
    Shop s;
    install_protection_preparation_steps();
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) {
      for (int n = 1; n <= 30; ++n) {
        const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost, public_sale_price) "
                                                   "VALUES (?, ?, 4.25, 10)"),
                                    {QStringLiteral("B%1").arg(n), QStringLiteral("صنف %1").arg(n)})
                              .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                 "current_balance) VALUES (?, 1, 1e9, 1e9)"),
                  {id});
        s.products << id;
      }
      c.execute(QStringLiteral("UPDATE system_settings SET value = '1' WHERE key = 'loyalty_enabled'"));
    });
    s.seller = tarnu::testing::insert_test_user(QStringLiteral("bench"), QStringLiteral("bench-pass-1"));
    Record buyer{{"name", QStringLiteral("عميل المقارنة")}, {"phone", QStringLiteral("0500000000")}};
    s.customer = CustomerRepository().create_customer(buyer);
    local_session([&](Connection& c) {
      c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = 1000000, credit_limit = 0 WHERE id = ?"),
                {s.customer});
    });
    return s;
  }();
  return instance;
}

void sell(SalesService& service, const Shop& s, int lines) {
  Records items;
  for (int i = 0; i < lines; ++i) {
    items << Record{{"product_id", s.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_price", 10.0}};
  }
  const Record invoice{{"customer_id", s.customer}, {"payment_method", PAYMENT_CASH}, {"paid", 0.0},
                       {"created_by_user_id", s.seller},   {"redeemed_points", 1}};
  benchmark::DoNotOptimize(service.complete_sale(invoice, items));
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_[QString::fromStdString(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* lines : {"1", "5", "30"}) {
      for (const char* cold : {"0", "1"}) {
        const double bare = times_.value(QStringLiteral("BM_BareSale/lines:%1/cold:%2").arg(lines, cold));
        const double ours = times_.value(QStringLiteral("BM_CompleteSale/lines:%1/cold:%2").arg(lines, cold));
        if (ours > 0 && bare > 0)
          std::printf("complete_sale of %s line(s), %s: %.0f us, floor %.0f us, ratio %.1fx\n", lines,
                      cold[0] == '1' ? "cold" : "warm", ours, bare, ours / bare);
      }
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
