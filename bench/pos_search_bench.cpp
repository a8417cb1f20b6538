// The sale window on a catalogue of 100,000 products: the time from one
// keystroke in the barcode field to the rebuilt product list (table,
// drop-down and touch cards) for a dense, a sparse, a scanned, a matchless
// and a rare term (the search call alone as well, and a bare indexed
// look-up of the barcode to compare with), and the time of a whole scan (13 characters and Enter,
// the product added and the list reloaded for the empty term).
// Each product has a unique 13-digit barcode and a balance in warehouse 1.
// Run: tarnu_pos_search_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QKeyEvent>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "bench_catalogue.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kProducts = 100000;

using tarnu::bench::barcode_of;
using tarnu::bench::product_name_of;

struct Till {
  tarnu::testing::TempAppDir dir;
  std::unique_ptr<PosDialog> dialog;

  Till() {
    tarnu::testing::prepare_test_database();
    local_session([](Connection& c) {
      c.execute(QStringLiteral("UPDATE system_settings SET value = '0' WHERE key IN "
                               "('require_cashier_session', 'pos_add_item_sound_enabled')"));
      for (int i = 1; i <= kProducts; ++i) {
        const QString name = product_name_of(i);
        const QString barcode = barcode_of(i);
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, barcode, main_unit_id, "
                                     "public_sale_price) VALUES (?, ?, ?, ?, 1, ?)"),
                      {QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0')), name, QStringLiteral("Item %1").arg(i),
                       barcode, (i % 97) + 0.5})
                .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                                 "VALUES (?, ?, 1, 1)"),
                  {id, barcode});
        c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                 "current_balance) VALUES (?, 1, 1000000, 1000000)"),
                  {id});
      }
      // A few products of a rare word: a three-letter part of it matches
      // five rows in the whole catalogue.
      c.execute(QStringLiteral("UPDATE products SET name_ar = 'كركديه ' || id WHERE id % 20000 = 0"));
      c.execute(QStringLiteral("ANALYZE"));
    });
    // The program makes the search index while it prepares the database;
    // here the first search that needs it does.
    ProductService().search_products(QStringLiteral("ركد"));
    dialog = std::make_unique<PosDialog>(std::make_shared<ProductService>(), std::make_shared<SalesService>(),
                                         std::make_shared<CustomerService>(), std::make_shared<CashierService>(),
                                         UserRecord{{"id", 1}, {"username", "admin"}, {"role_id", 1},
                                                    {"default_warehouse_id", 1}});
    dialog->clock = [] {
      // Scans in the benchmark follow each other faster than a cashier's:
      // a clock that moves a second per reading keeps the repeat guards out.
      static double now = 0.0;
      return now += 1.0;
    };
  }
};

Till& till() {
  static Till instance;
  return instance;
}

QString term_of(int kind) {
  switch (kind) {
    case 0:
      return QStringLiteral("5");  // dense: most names and codes hold it
    case 1:
      return QStringLiteral("زعف");  // one word in thirty
    case 2:
      return barcode_of(54321);  // the last character of a scanned barcode
    case 3:
      return QStringLiteral("zzq");  // matches nothing
    default:
      return QStringLiteral("ركد");  // a rare word: five products
  }
}

// A key press and release carrying one character, as a keyboard (or a
// scanner) delivers it; QTest's key helpers know ASCII only.
void type_character(QWidget* widget, QChar character) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
  QApplication::sendEvent(widget, &release);
}

// One keystroke typed by hand: the field holds the term without its last
// character, the last character is typed a moment after the previous one,
// and the list is rebuilt before the key event returns.
void BM_KeystrokeToList(benchmark::State& state) {
  PosDialog& dialog = *till().dialog;
  const QString term = term_of(static_cast<int>(state.range(0)));
  const QString before = term.left(term.size() - 1);
  const QChar last = term.back();
  for (auto _ : state) {
    {
      const QSignalBlocker blocker(dialog.barcode_input);
      dialog.barcode_input->setText(before);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a hand, not a scanner
    const auto start = std::chrono::steady_clock::now();
    type_character(dialog.barcode_input, last);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["rows"] = static_cast<double>(dialog.current_products.size());
}
BENCHMARK(BM_KeystrokeToList)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The search call alone (what the till asks of the database for a term),
// against a bare indexed look-up of the barcode on an open connection.
void BM_SearchProducts(benchmark::State& state) {
  till();
  ProductService service;
  const QString term = term_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(service.search_products(term, std::nullopt, 1));
}
BENCHMARK(BM_SearchProducts)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_BareBarcodeLookup(benchmark::State& state) {
  till();
  sqlite3* db = nullptr;
  sqlite3_open_v2(DB_PATH().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM products WHERE barcode = ?", -1, &stmt, nullptr);
  const QByteArray code = barcode_of(54321).toUtf8();
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, code.constData(), static_cast<int>(code.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BareBarcodeLookup)->Unit(benchmark::kMicrosecond);

// A whole scan as a scanner sends it: 13 characters in one burst, then Enter.
void BM_ScanToCart(benchmark::State& state) {
  PosDialog& dialog = *till().dialog;
  int next = 1000;
  for (auto _ : state) {
    dialog.invoice_table->setRowCount(0);
    {
      const QSignalBlocker blocker(dialog.barcode_input);
      dialog.barcode_input->clear();
    }
    const QString code = barcode_of(next += 997);
    const auto start = std::chrono::steady_clock::now();
    QTest::keyClicks(dialog.barcode_input, code);
    QTest::keyClick(dialog.barcode_input, Qt::Key_Return);
    const auto end = std::chrono::steady_clock::now();
    if (dialog.invoice_table->rowCount() != 1) state.SkipWithError("the scanned product was not added");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_ScanToCart)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  till().dialog.reset();
  benchmark::Shutdown();
  return 0;
}
