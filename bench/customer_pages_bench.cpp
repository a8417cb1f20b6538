// The customers page and the loyalty page on 10,000 customers (name, phone
// and address encrypted) with 100,000 points rows: a customers search (the
// list rebuilt from the service) and a loyalty reload (what the search
// timer runs: balances, key figures and points log), each beside the bare
// service queries the screen waits on, so the screen's own share shows.
// Run: tarnu_customer_pages_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kCustomers = 10000;
constexpr int kPointsRows = 100000;

const QStringList kNames = {"محمد", "أحمد", "سارة", "نورة", "خالد", "فهد", "ريم", "عبدالله", "منى", "سلطان"};

struct Shop {
  tarnu::testing::TempAppDir dir;
  std::shared_ptr<CustomerService> customers;
  std::unique_ptr<CustomersPage> customers_page;
  std::unique_ptr<LoyaltyPage> loyalty_page;

  Shop() {
    install_protection_preparation_steps();
    tarnu::testing::prepare_test_database();
    // Encrypt before the writing transaction: the first use of the key may
    // open a connection of its own.
    QList<QVariantList> rows;
    for (int i = 1; i <= kCustomers; ++i) {
      const QString name = kNames[i % kNames.size()] + QStringLiteral(" %1").arg(i);
      rows.append({QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')), encrypt_value(name),
                   encrypt_value(QStringLiteral("05%1").arg(i, 8, 10, QLatin1Char('0'))),
                   encrypt_value(QStringLiteral("الرياض")), (i * 37) % 5000});
    }
    local_session([&](Connection& c) {
      for (const QVariantList& row : rows)
        c.execute(QStringLiteral("INSERT INTO customers (code, name, phone, address, loyalty_points_balance) "
                                 "VALUES (?, ?, ?, ?, ?)"),
                  row);
      for (int i = 0; i < kPointsRows; ++i) {
        const bool earn = i % 4 != 0;
        c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                                 "reference_type, reference_id, warehouse_id, balance_after) "
                                 "VALUES (?, ?, ?, 'sales_invoice', ?, 1, ?)"),
                  {2 + i % kCustomers, earn ? 25 : -10, earn ? "earn" : "redeem", i + 1, i % 5000});
      }
      c.execute(QStringLiteral("ANALYZE"));
    });
    customers = std::make_shared<CustomerService>();
    const QVariantMap user{{"id", 1}, {"username", "admin"}, {"role_id", 1}};
    customers_page = std::make_unique<CustomersPage>(customers, user);
    loyalty_page = std::make_unique<LoyaltyPage>(customers, std::make_shared<SettingsService>(), user);
  }
};

Shop& shop() {
  static Shop instance;
  return instance;
}

QString term_of(int kind) {
  switch (kind) {
    case 0:
      return QString();  // the first page of customers
    case 1:
      return QStringLiteral("سارة 99");  // a name, a few hits
    default:
      return QStringLiteral("zzq");  // nothing: every customer is read
  }
}

// Enter in the customers search: the list rebuilt.
void BM_CustomersSearchPage(benchmark::State& state) {
  CustomersPage& page = *shop().customers_page;
  page.search_input->setText(term_of(static_cast<int>(state.range(0))));
  for (auto _ : state) page._load_customers();
  state.counters["rows"] = page.customers_table->rowCount();
}
BENCHMARK(BM_CustomersSearchPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same search as the bare service query.
void BM_CustomersSearchQuery(benchmark::State& state) {
  CustomerService& service = *shop().customers;
  const QString term = term_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(service.list_customers(term));
}
BENCHMARK(BM_CustomersSearchQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What the loyalty page's search timer runs: both panels and the figures.
void BM_LoyaltyReloadPage(benchmark::State& state) {
  LoyaltyPage& page = *shop().loyalty_page;
  {
    const QSignalBlocker blocker(page.search_input);  // no timer: the reload is timed directly
    page.search_input->setText(term_of(static_cast<int>(state.range(0))));
  }
  for (auto _ : state) page._load_data();
  state.counters["balances"] = page.customers_table->rowCount();
  state.counters["log"] = page.transactions_table->rowCount();
}
BENCHMARK(BM_LoyaltyReloadPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The three service queries of that reload.
void BM_LoyaltyReloadQueries(benchmark::State& state) {
  CustomerService& service = *shop().customers;
  const QString term = term_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.loyalty_summary(term));
    benchmark::DoNotOptimize(service.loyalty_totals(term));
    benchmark::DoNotOptimize(service.list_points_transactions(term));
  }
}
BENCHMARK(BM_LoyaltyReloadQueries)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  shop().customers_page.reset();
  shop().loyalty_page.reset();
  benchmark::Shutdown();
  return 0;
}
