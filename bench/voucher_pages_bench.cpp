// The receipt voucher page on 10,000 vouchers and 10,000 customers (names
// encrypted): a keystroke in the search (the list rebuilt and drawn) and
// opening the add dialog (number preview and customer list), each beside
// the bare service queries for the same rows, so the screen's share shows.
// Run: tarnu_voucher_pages_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kCustomers = 10000;
constexpr int kVouchers = 10000;

// Members are destroyed in reverse order, so the page goes before the services and the temporary
// folder goes last.
struct Shop {
  tarnu::testing::TempAppDir dir;
  std::shared_ptr<ReceiptService> receipts;
  std::shared_ptr<CustomerService> customers;
  std::unique_ptr<ReceiptsPage> page;

  Shop() {
    install_protection_preparation_steps();
    tarnu::testing::prepare_test_database();
    QList<QVariantList> rows;
    // Names are encrypted before the session opens, so the insert loop below only binds finished
    // values.
    for (int i = 1; i <= kCustomers; ++i)
      rows.append({QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')), encrypt_value(QStringLiteral("عميل %1").arg(i))});
    local_session([&](Connection& c) {
      for (const QVariantList& row : rows)
        c.execute(QStringLiteral("INSERT INTO customers (code, name) VALUES (?, ?)"), row);
      // Odd vouchers get customer 2 + i % 10000 and even ones get null, so both linked and
      // unlinked payers are listed. Voucher 1 becomes REC-000001 for customer 3 with amount 11;
      // voucher 9999 points to customer 10001. Amounts run from 10 to 509.
      for (int i = 1; i <= kVouchers; ++i)
        c.execute(QStringLiteral("INSERT INTO receipt_vouchers (receipt_no, customer_id, payer_name, amount, "
                                 "payment_method, reference_no, notes, warehouse_id) VALUES (?, ?, ?, ?, 'نقد', ?, "
                                 "'دفعة', 1)"),
                  {QStringLiteral("REC-%1").arg(i, 6, 10, QLatin1Char('0')), i % 2 ? QVariant(2 + i % kCustomers) : QVariant(),
                   QStringLiteral("دافع %1").arg(i), 10 + i % 500, QStringLiteral("R%1").arg(i)});
      // Runs after the bulk inserts so that the query planner's statistics describe the full
      // tables.
      c.execute(QStringLiteral("ANALYZE"));
    });
    receipts = std::make_shared<ReceiptService>();
    customers = std::make_shared<CustomerService>();
    const QVariantMap user{{"id", 1}, {"username", "admin"}, {"role_id", 1}};
    page = std::make_unique<ReceiptsPage>(receipts, customers, std::make_shared<SettingsService>(),
                                          std::make_shared<CashierService>(), user);
    page->resize(1366, 700);
    // The page must be visible at a fixed size, since Qt ignores repaint() on a hidden widget.
    page->show();
  }
};

// Built on the first call and then shared, so the 20,000 rows are inserted once for the whole run.
Shop& shop() {
  static Shop instance;
  return instance;
}

// Kinds 0, 1 and 2 are the Arg values of the two search benchmarks, which share these terms so
// that their rows can be compared. Numbers are padded to six digits, so "REC-0099" begins 100 of
// them, REC-009900 to REC-009999.
QString term_of(int kind) {
  switch (kind) {
    case 0:
      return QString();  // the newest 300
    case 1:
      return QStringLiteral("REC-0099");  // a few numbers
    default:
      return QStringLiteral("zzq");  // nothing matches: every voucher is read
  }
}

// A keystroke in the search: the list reloaded and the table drawn.
void BM_ReceiptsSearchPage(benchmark::State& state) {
  ReceiptsPage& page = *shop().page;
  const QString term = term_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    page._load_receipts(term);
    // repaint() draws at once. update() would only queue a paint event, and this loop does not
    // process events, so the drawing would go unmeasured.
    page.receipts_table->viewport()->repaint();
  }
  state.counters["rows"] = page.receipts_table->rowCount();
}
BENCHMARK(BM_ReceiptsSearchPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReceiptsSearchQuery(benchmark::State& state) {
  ReceiptService& service = *shop().receipts;
  const QString term = term_of(static_cast<int>(state.range(0)));
  // Takes the same term as the page benchmark; the difference between the two is the cost of
  // filling and drawing the table.
  for (auto _ : state) benchmark::DoNotOptimize(service.list_receipts(term, std::nullopt));
}
BENCHMARK(BM_ReceiptsSearchQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Opening the add dialog: number preview and the customer list built.
void BM_AddDialogOpen(benchmark::State& state) {
  ReceiptsPage& page = *shop().page;
  for (auto _ : state) {
    // The dialog is built and destroyed within each pass without being shown, so its teardown
    // counts as well.
    AddReceiptDialog dialog(&page, page.receipt_service, page.customer_service, page.settings_service,
                            page.cashier_service, page.user, page.settings, page.translator);
    benchmark::DoNotOptimize(dialog.party_combo->count());
  }
}
BENCHMARK(BM_AddDialogOpen)->Unit(benchmark::kMillisecond);

void BM_AddDialogQueries(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(shop().receipts->next_receipt_no());
    benchmark::DoNotOptimize(shop().customers->list_customers());
  }
}
BENCHMARK(BM_AddDialogQueries)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own is needed because widgets require a QApplication, which must exist before
// shop() builds the page.
int main(int argc, char** argv) {
  // Qt picks its platform when the application object is made, so this comes first. A value
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The shop is a static and outlives main's locals, so the page is destroyed here while the
  // QApplication still exists.
  shop().page.reset();
  benchmark::Shutdown();
  return 0;
}
