// The stock window on a catalogue of 100,000 products with balances in 3
// warehouses: the time from the search timer firing to the drawn grid, and
// from a keystroke in a document dialog's product picker (the stock count's,
// which lists every item, and the transfer's) to its refilled list. Each is
// set against the bare query that returns the same rows (the same products
// fetched by primary key in name order), as a ratio.
// Run: tarnu_stock_window_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "bench_catalogue.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;
using Clock = std::chrono::steady_clock;

// Times the stock grid and the product picker of one shared inventory window over a seeded
// catalogue. Each benchmark clocks its own user action and hands the library that time, then
// collects the product ids left on screen. bare_query_seconds fetches those ids again for as many
// runs, and report() stores both times and their ratio as counters. The bare query can therefore
// only follow the timed loop, when the rows are known.
constexpr int kProducts = 100000;

using tarnu::bench::barcode_of;
using tarnu::bench::product_name_of;

struct Shop {
  tarnu::testing::TempAppDir dir;
  std::unique_ptr<InventoryDialog> window;

  Shop() {
    tarnu::testing::prepare_test_database();
    local_session([](Connection& c) {
      // Only warehouses 2 and 3 are added; the balances below also use 1, which the prepared
      // database has to contain.
      c.execute(QStringLiteral("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال'), (3, 'فرع الجنوب')"));
      for (int i = 1; i <= kProducts; ++i) {
        const QString name = product_name_of(i);
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, barcode, main_unit_id, "
                                     "public_sale_price, average_cost, has_expiry_date, is_blocked) "
                                     "VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?)"),
                      {QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0')), name, QStringLiteral("Item %1").arg(i),
                       barcode_of(i), (i % 97) + 0.5, (i % 89) + 0.25, i % 11 == 0 ? 1 : 0, i % 50 == 0 ? 1 : 0})
                .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                                 "VALUES (?, ?, 1, 1)"),
                  {id, barcode_of(i)});
        for (int w = 1; w <= 3; ++w) {
          // Balances run from -2 to 10, so the grid meets negative and zero stock as well: product
          // 5 in warehouse 3 gets 15 % 13 - 2 = 0.
          c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                   "current_balance) VALUES (?, ?, 0, ?)"),
                    {id, w, (i * w) % 13 - 2});
        }
      }
      // Statistics are gathered after the rows are in, so the query planner knows the real table
      // sizes.
      c.execute(QStringLiteral("ANALYZE"));
    });
    window = std::make_unique<InventoryDialog>(
        std::make_shared<InventoryService>(), std::make_shared<ProductService>(),
        UserRecord{{"id", 1}, {"username", "admin"}, {"role_id", 1}, {"default_warehouse_id", 1}});
    window->show();
    // Handles the pending show and layout events now, so they do not fall into the first
    // measurement.
    QApplication::processEvents();
  }
};

Shop& shop() {
  static Shop instance;
  return instance;
}

QString term_of(int kind) {
  switch (kind) {
    case 0:
      return QStringLiteral("5");  // dense
    case 1:
      return QStringLiteral("زعف");  // one word in thirty
    case 2:
      // The seeding uses the same function, so the term equals a stored barcode in full.
      return barcode_of(54321);  // a scanned barcode
    default:
      return QStringLiteral("zzq");  // matches nothing
  }
}

// The bare statement: the same products by primary key, in name order.
double bare_query_seconds(const QVariantList& ids, benchmark::IterationCount runs, qsizetype expected,
                          benchmark::State& state) {
  // One marker is made per id, so three ids give IN (?,?,?). With no ids the list becomes IN
  // (NULL), which is valid SQL and matches no row.
  QStringList marks;
  for (qsizetype i = 0; i < ids.size(); ++i) marks << QStringLiteral("?");
  const QString sql = QStringLiteral("SELECT p.id, p.code, p.name_ar, p.barcode FROM products p WHERE p.id IN (%1) "
                                     "ORDER BY p.name_ar")
                          .arg(ids.isEmpty() ? QStringLiteral("NULL") : marks.join(QLatin1Char(',')));
  Records rows;
  const auto start = Clock::now();
  for (benchmark::IterationCount i = 0; i < runs; ++i) {
    // Session and conversion to records are inside the clock; building the SQL text is not.
    rows = db_session([&](Connection& c) { return c.execute(sql, ids).fetchall_maps(); });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(runs);
  // IN returns a product once however often its id is listed, so a screen that shows a product
  // twice also ends here. The run is then marked as failed, since its ratio would compare
  // different rows.
  if (rows.size() != expected) state.SkipWithError("the bare query returns other rows");
  return seconds;
}

void report(benchmark::State& state, const QString& term, qsizetype rows, double screen_s, double bare_s) {
  state.SetLabel(QStringLiteral("term \"%1\", %2 rows").arg(term).arg(rows).toStdString());
  state.counters["screen_ms"] = screen_s * 1e3;
  state.counters["bare_ms"] = bare_s * 1e3;
  state.counters["ratio"] = screen_s / bare_s;
}

// Search timer fires -> stock search -> grid rendered and painted.
void BM_SearchTimerToDrawnGrid(benchmark::State& state) {
  InventoryPage& page = *shop().window->page();
  const QString term = term_of(static_cast<int>(state.range(0)));
  {
    // The text is set silently so that typing it starts no search of its own; the loop fires the
    // timer itself.
    const QSignalBlocker blocker(page.stock_search);
    page.stock_search->setText(term);
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The signal is emitted directly, so the timer's waiting interval is not part of the figure.
    QMetaObject::invokeMethod(page.stock_search_timer, "timeout", Qt::DirectConnection);
    // repaint() draws before it returns, whereas update() would only queue the drawing and leave
    // it unmeasured.
    page.stock_table->viewport()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  QVariantList ids;
  for (const Record& row : page.stock_rows) ids << row.value(QStringLiteral("product_id"));
  const double screen_s = total / static_cast<double>(state.iterations());
  report(state, term, page.stock_rows.size(), screen_s,
         bare_query_seconds(ids, state.iterations(), page.stock_rows.size(), state));
  // The share of the stock search itself.
  const auto searched = Clock::now();
  // Runs the service search alone, as often as the loop did, to show how much of screen_ms is not
  // drawing.
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) page.inventory_service->search_stock(term, 1);
  state.counters["search_ms"] =
      std::chrono::duration<double>(Clock::now() - searched).count() / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SearchTimerToDrawnGrid)
    ->ArgName("term")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A keystroke in the picker -> product search -> refilled pick list.
// range(1): 1 for the stock count's picker (every item), 0 for the transfer's.
void BM_PickerKeystrokeToList(benchmark::State& state) {
  InventoryPage& page = *shop().window->page();
  const QString term = term_of(static_cast<int>(state.range(0)));
  // The page is shared between runs, so each run sets the flag for itself.
  page.picker_lists_every_product = state.range(1) == 1;
  auto* table = new QTableWidget(0, 4);
  auto* search = new QLineEdit();
  QObject::connect(search, &QLineEdit::textChanged, &page, [&page](const QString& text) { page._load_products(text); });
  // The page's own pick lists are replaced by this table, which makes it the one that
  // _load_products refills.
  page.product_tables = {table};
  double total = 0.0;
  for (auto _ : state) {
    {
      // Everything but the last character goes in unnoticed, so "zzq" starts as "zz" and the key
      // event adds the "q". Only that change triggers a search.
      const QSignalBlocker blocker(search);
      search->setText(term.left(term.size() - 1));
    }
    const auto start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(term.back()));
    // sendEvent returns after the connected load has run, so the clock covers the refill but no
    // painting.
    QApplication::sendEvent(search, &press);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  QVariantList ids;
  // This depends on column 0 showing the product id as plain digits.
  for (int row = 0; row < table->rowCount(); ++row) ids << table->item(row, 0)->text().toLongLong();
  const double screen_s = total / static_cast<double>(state.iterations());
  report(state, term, table->rowCount(), screen_s, bare_query_seconds(ids, state.iterations(), table->rowCount(), state));
  // The page must forget the table before it is deleted, or it would keep a dangling pointer.
  // Neither widget has a parent, so both are deleted by hand.
  page.product_tables.clear();
  delete search;
  delete table;
}
// Four terms times two picker modes make eight runs.
BENCHMARK(BM_PickerKeystrokeToList)
    ->ArgNames({"term", "every"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The window sits in a static that outlives app, so it is destroyed while the application still
  // exists.
  shop().window.reset();
  benchmark::Shutdown();
  return 0;
}
