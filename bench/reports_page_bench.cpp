// One refresh of the reports page over a year of trading (200k invoices,
// 1M lines), against the same report queries run bare through the service:
// the ratio is what the page's own work costs.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;

// Seeds one database with a year of sales and times a page refresh and the page's service calls
// against it. Both benchmarks share the Shop that shop() builds on first use, so the seeding falls
// outside their timed loops. The query benchmark reads its dates and product from the page's own
// widgets, which keeps the two sides on the same range and product. The page must be gone before
// the QApplication in main is.
constexpr int kInvoices = 200000;
constexpr int kLinesPerInvoice = 5;
constexpr int kProducts = 500;

// dir comes first so that it exists before the constructor body touches the database and is
// destroyed after the page and the service.
struct Shop {
  tarnu::testing::TempAppDir dir;
  std::shared_ptr<ReportService> reports;
  std::unique_ptr<ReportsPage> page;
  qint64 viewer = 0;  // role 2 holds reports.view

  Shop() {
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) {
      // QString::arg fills %1 to %5 in turn; the SQL remainder operator needs its space, since "i
      // %350" would read as a marker. Line i goes to invoice 1 + i / 5 and product 1 + i % 500, so
      // i = 12 lands on invoice 3, product 13; this relies on ids running from 1. Five lines of 20
      // make the subtotal of 100. Invoice 86351 falls on day 251 at second 351; days stop at 349
      // and seconds below 86400, so every date stays within the year.
      c.execute_script(QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
          "INSERT INTO products (code, name_ar, main_unit_id, average_cost) "
          "SELECT 'P' || i, 'صنف ' || i, 1, 5 FROM n;"
          "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
          "SELECT id, 1, 1000, 1000 FROM products;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
          "INSERT INTO sales_invoices (invoice_no, invoice_date, warehouse_id, subtotal, tax, total, paid, remaining, "
          "payment_method, status) SELECT 'INV-' || i, datetime('now', 'start of year', '+' || (i % 350) || ' days', "
          "'+' || (i % 86000) || ' seconds'), 1, 100, 15, 115, 115, 0, 'نقد', 'completed' FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %3 - 1) "
          "INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, unit_price, line_total) "
          "SELECT 1 + i / %4, 1 + i % %5, 'صنف', 1, 20, 20 FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
          "INSERT INTO stock_movements (movement_date, product_id, warehouse_id, quantity, movement_type, "
          "reference_type, reference_id) SELECT datetime('now', 'start of year', '+' || (i % 350) || ' days'), "
          "1 + i % %5, 1, -1, 'sale', 'sales_invoice', i FROM n;"
          "ANALYZE;")
                           .arg(kProducts)
                           .arg(kInvoices)
                           .arg(kInvoices * kLinesPerInvoice)
                           .arg(kLinesPerInvoice)
                           .arg(kProducts));
    });
    reports = std::make_shared<ReportService>();
    viewer = tarnu::testing::insert_test_user(QStringLiteral("viewer"), QStringLiteral("Secret#2024"), 2);
    page = std::make_unique<ReportsPage>(reports, std::make_shared<ProductService>(),
                                         QVariantMap{{"id", viewer}, {"default_warehouse_id", 1}});
    // This choice also decides the product of the query benchmark, which reads the id back from
    // the combo.
    page->product_combo->setCurrentIndex(1);
    page->period_combo->setCurrentIndex(4);  // this year
  }
};

Shop& shop() {
  static Shop instance;
  return instance;
}

// The page: the figures and all seventeen tables filled.
void BM_ReportsRefreshPage(benchmark::State& state) {
  ReportsPage& page = *shop().page;
  for (auto _ : state) page.refresh();
}
// The count is fixed at three passes, so the library does not repeat the run to reach a minimum
// time.
BENCHMARK(BM_ReportsRefreshPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same service calls with nothing shown.
void BM_ReportsRefreshQueries(benchmark::State& state) {
  ReportService& service = *shop().reports;
  ReportsPage& page = *shop().page;
  // The range is turned into text once, ahead of the loop, so the formatting is not timed.
  const QString start = page.start_date_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QString end = page.end_date_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QVariant warehouse = 1;
  const qint64 product = page.product_combo->currentData().toLongLong();
  const qint64 viewer = shop().viewer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.summary(viewer, start, end, warehouse));
    for (const ReportDefinition& report : report_registry())
      benchmark::DoNotOptimize(service.report_data(viewer, report.key, start, end, warehouse));
    benchmark::DoNotOptimize(service.income_statement(viewer, start, end, warehouse));
    benchmark::DoNotOptimize(service.product_stock_card(viewer, product, start, end, warehouse));
    benchmark::DoNotOptimize(service.stock_card_opening(viewer, product, start, warehouse));
  }
}
BENCHMARK(BM_ReportsRefreshQueries)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads the platform when the application object is built, so this must come first; a value
  // already set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The Shop is static and outlives app, but a widget must not, so the page is destroyed here.
  shop().page.reset();
  benchmark::Shutdown();
  return 0;
}
