// The back office's scanning windows of a till over a link to a data server
// on 127.0.0.1, straight and through a relay delaying every packet by 25 and
// 50 ms each way. Ten codes scanned into a stock count's search and into a
// purchase invoice's (a key each 5 ms and Enter, the next code at once, from
// a thread of its own, to the window as the window system gives keys): the
// time from the last key to all ten lines; each code is asked about as its
// Enter comes and later ones together, so the lines are in about one round
// trip after the last key. And the purchase editor's opening, from the
// click to the editor on screen.
// Run: tarnu_document_scan_link_bench [--benchmark_min_time=1]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <memory>

#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "accounting_pos/ui/widgets/scan_queue.h"
#include "linked_shop.h"
#include "support/typist.h"
#include "ui/shell/scripted_prompter.h"

namespace {

using namespace tarnu;

constexpr int kScans = 10;
constexpr int kCatalogue = 400;  // products listed beside the scanned ones

bool g_remote = false;

const QVariantMap& admin() {
  static const QVariantMap user{{"id", 1}, {"username", "admin"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  return user;
}

struct Shop : tarnu::bench::LinkedShop {
  Shop() : LinkedShop(fill, [] { return g_remote; }) {
    prompts = std::make_shared<tarnu::testing::ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
  }
  static void fill(Connection& c, QStringList& codes) {
    for (int i = 0; i < kCatalogue; ++i) {
      const QString code = QStringLiteral("20%1").arg(i, 5, 10, QLatin1Char('0'));
      const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, main_unit_id, "
                                                 "public_sale_price, last_purchase_cost) VALUES (?, ?, 1, 2.5, 1.5)"),
                                  {code, QStringLiteral("صنف %1").arg(i)})
                            .lastrowid();
      c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                               "current_balance) VALUES (?, 1, 30, 30)"),
                {id});
      if (i < kScans) codes << code;
    }
  }
  std::shared_ptr<tarnu::testing::ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
};

Shop& shop() {
  static Shop instance;
  return instance;
}

void link_to(int delay) {
  shop().link_through(delay);
  g_remote = true;
}

qint64 now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Scans the codes into `search` (the window has the keyboard there) and
// gives the milliseconds from the last key to `lines` holding all of them.
qint64 scan_all(QWidget& window, QLineEdit& search, QTableWidget& lines, const ScanQueue& scans) {
  window.show();
  QApplication::setActiveWindow(&window);
  search.setFocus();
  QApplication::processEvents();
  tarnu::testing::Typist scanner(window.windowHandle(), shop().codes, 5, 0);
  QElapsedTimer took;
  took.start();
  while ((!scanner.done() || lines.rowCount() < kScans || scans.busy()) && took.elapsed() < 300000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  return now_ms() - scanner.last_key_ms();
}

void report(benchmark::State& state, qint64 total_ms, const char* name) {
  const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters[name] = static_cast<double>(total_ms) / runs;
}

// The delay each way of every packet; 0 is the link straight to the server.
void BM_TenScansIntoACount(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  link_to(delay);
  qint64 after_last_key_ms = 0;
  for (auto _ : state) {
    InventoryPage page(std::make_shared<InventoryService>(), std::make_shared<ProductService>(), admin());
    shop().prompts->on_dialog = [&](QDialog& dialog) {
      shop().delayed->set_delay(delay, delay);
      after_last_key_ms += scan_all(dialog, *page.picker_search, *page.adjustment_table, *page.picker_scans);
      if (page.adjustment_table->rowCount() != kScans) state.SkipWithError("not every code reached the count");
      shop().delayed->set_delay(0, 0);
      return int(QDialog::Rejected);
    };
    page._open_adjustment_dialog();
    shop().prompts->on_dialog = nullptr;
  }
  g_remote = false;
  report(state, after_last_key_ms, "last_key_to_lines_ms");
}
BENCHMARK(BM_TenScansIntoACount)->Arg(0)->Arg(25)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TenScansIntoAPurchase(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  link_to(delay);
  qint64 after_last_key_ms = 0;
  for (auto _ : state) {
    PurchaseInvoiceDialog editor(std::make_shared<ProductService>(), std::make_shared<SupplierService>(),
                                 std::make_shared<PurchaseService>(), std::make_shared<CashierService>(), admin());
    shop().delayed->set_delay(delay, delay);
    after_last_key_ms += scan_all(editor, *editor.search_input, *editor.items_table, *editor.product_scans);
    shop().delayed->set_delay(0, 0);
    if (editor.items_table->rowCount() != kScans) state.SkipWithError("not every code reached the invoice");
  }
  g_remote = false;
  report(state, after_last_key_ms, "last_key_to_lines_ms");
}
BENCHMARK(BM_TenScansIntoAPurchase)->Arg(0)->Arg(25)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// From the editor asked for to the editor on screen.
void BM_PurchaseEditorOpens(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  link_to(delay);
  qint64 open_ms = 0;
  for (auto _ : state) {
    shop().delayed->set_delay(delay, delay);
    QElapsedTimer took;
    took.start();
    PurchaseInvoiceDialog editor(std::make_shared<ProductService>(), std::make_shared<SupplierService>(),
                                 std::make_shared<PurchaseService>(), std::make_shared<CashierService>(), admin());
    editor.show();
    QApplication::processEvents();
    open_ms += took.elapsed();
    state.PauseTiming();
    // Its list comes after it shows.
    QElapsedTimer listed;
    listed.start();
    while (editor.products_table->rowCount() == 0 && listed.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    shop().delayed->set_delay(0, 0);
    state.ResumeTiming();
  }
  g_remote = false;
  report(state, open_ms, "open_ms");
}
BENCHMARK(BM_PurchaseEditorOpens)->Arg(0)->Arg(25)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
