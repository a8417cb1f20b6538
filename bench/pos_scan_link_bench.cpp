// Thirty codes scanned into the sale window of a till, from the first key
// to the thirtieth line in the cart: over a link straight to a data server
// on 127.0.0.1, beside the same link delaying every packet by 10, 25 and 50
// ms each way. The scanner types as one does, a key each 5 ms and Enter,
// the next code at once (2.1 s of typing in all), from a thread of its own,
// so that its keys keep coming while the window waits for answers. Beside
// the time of a scan, the typing's own time and the time from the last key
// to a complete cart: each code is asked about as its Enter comes, while
// earlier ones are still answered, so the cart is whole about one round
// trip after the last key (two packets' delays and the main device's work).
// And the sale's save: F2 on a cart of 1 and of 20 lines, from the key to
// the stored sale and the emptied cart, straight and through 50 ms a packet
// each way; the main device's own service saves the sale it is sent whole.
// Run: tarnu_pos_scan_link_bench [--benchmark_min_time=1]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "linked_shop.h"
#include "support/typist.h"

namespace {

using namespace tarnu;

constexpr int kScans = 30;

bool g_remote = false;
qint64 g_cashier = 0;

struct Shop : tarnu::bench::LinkedShop {
  Shop() : LinkedShop(fill, [] { return g_remote; }) {}
  static void fill(Connection& c, QStringList& codes) {
    c.execute(QStringLiteral("UPDATE system_settings SET value = '0' WHERE key IN "
                             "('require_cashier_session', 'pos_add_item_sound_enabled')"));
    g_cashier = c.execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id, "
                                         "default_warehouse_id) VALUES ('bench_cashier', 'أمين الصندوق', 'x', "
                                         "'00', 1, 1)"))
                    .lastrowid();
    for (int i = 0; i < kScans; ++i) {
      const QString code = QStringLiteral("6281%1").arg(100000000 + i * 7919, 9, 10, QLatin1Char('0'));
      const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, barcode, main_unit_id, "
                                                 "public_sale_price) VALUES (?, ?, ?, 1, 2.5)"),
                                  {code, QStringLiteral("صنف %1").arg(i), code})
                            .lastrowid();
      c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                               "current_balance) VALUES (?, 1, 1000000, 1000000)"),
                {id});
      codes << code;
    }
  }
};

Shop& shop() {
  static Shop instance;
  return instance;
}

UserRecord cashier() {
  return UserRecord{{"id", g_cashier}, {"username", "bench_cashier"}, {"role_id", 1}, {"default_warehouse_id", 1}};
}

// Scans `codes` into the window, at a scanner's pace, and waits for the cart.
bool scanned(PosDialog& dialog, const QStringList& codes) {
  tarnu::testing::Typist scanner(dialog.barcode_input, codes, 5, 0);
  QElapsedTimer took;
  took.start();
  while ((dialog.invoice_table->rowCount() < codes.size() || !dialog.barcode_input->text().isEmpty()) &&
         took.elapsed() < 300000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  return dialog.invoice_table->rowCount() == codes.size();
}

// The delay each way of every packet; 0 is the link straight to the server.
void BM_ThirtyScansToTheCart(benchmark::State& state) {
  Shop& s = shop();
  const int delay = static_cast<int>(state.range(0));
  s.link_through(delay);
  g_remote = true;
  qint64 scanning_ms = 0, typing_ms = 0, after_last_key_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PosDialog dialog(std::make_shared<ProductService>(), std::make_shared<SalesService>(),
                     std::make_shared<CustomerService>(), std::make_shared<CashierService>(), cashier());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QApplication::processEvents();
    s.delayed->set_delay(delay, delay);
    state.ResumeTiming();
    {
      tarnu::testing::Typist scanner(dialog.barcode_input, s.codes, 5, 0);
      QElapsedTimer took;
      took.start();
      while ((dialog.invoice_table->rowCount() < kScans || !dialog.barcode_input->text().isEmpty()) &&
             took.elapsed() < 300000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      scanning_ms += took.elapsed();
      const qint64 complete_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
      typing_ms += scanner.last_key_ms() - scanner.first_key_ms();
      after_last_key_ms += complete_ms - scanner.last_key_ms();
    }
    state.PauseTiming();
    s.delayed->set_delay(0, 0);
    if (dialog.invoice_table->rowCount() != kScans) state.SkipWithError("not every code reached the cart");
    dialog.invoice_table->setRowCount(0);
    state.ResumeTiming();
  }
  g_remote = false;
  // The scanner alone takes 70 ms a code (14 keys of 5 ms).
  const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ms_per_scan"] = static_cast<double>(scanning_ms) / (runs * kScans);
  state.counters["typing_ms"] = static_cast<double>(typing_ms) / runs;
  state.counters["last_key_to_cart_ms"] = static_cast<double>(after_last_key_ms) / runs;
}
BENCHMARK(BM_ThirtyScansToTheCart)->Arg(0)->Arg(10)->Arg(25)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

// The sale asks nothing after it is stored: the next customer at once. A
// box the window would show is kept, so that the run says why it stopped.
class NextCustomerAtOnce : public PosPrompts {
 public:
  void warning(QWidget*, const QString& title, const QString& text) override { told = title + ": " + text; }
  void information(QWidget*, const QString& title, const QString& text) override { told = title + ": " + text; }
  QString told;
  PrintChoice after_sale_print(QWidget*, const QString&, const QString&, const QString&, const QString&,
                               const QString&) override {
    return PrintChoice::NewInvoice;
  }
};

qint64 stored_sales() {
  g_remote = false;
  qint64 sales = 0;
  local_session([&](Connection& c) {
    sales = c.execute(QStringLiteral("SELECT COUNT(*) FROM sales_invoices")).scalar().toLongLong();
  });
  g_remote = true;
  return sales;
}

// F2 on a cart of `lines` lines, cash paid in full, to the stored sale and
// the emptied cart; the delay each way of every packet.
void BM_SaleWindowF2ToStored(benchmark::State& state) {
  Shop& s = shop();
  static const bool served = [] {
    install_lan_rpc_services();  // as the main device's service does
    return true;
  }();
  (void)served;
  const int lines = static_cast<int>(state.range(0));
  const int delay = static_cast<int>(state.range(1));
  s.link_through(delay);
  g_remote = true;
  qint64 save_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PosDialog dialog(std::make_shared<ProductService>(), std::make_shared<SalesService>(),
                     std::make_shared<CustomerService>(), std::make_shared<CashierService>(), cashier());
    auto prompts = std::make_unique<NextCustomerAtOnce>();
    NextCustomerAtOnce* told = prompts.get();
    dialog.set_prompts(std::move(prompts));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QApplication::processEvents();
    if (!scanned(dialog, s.codes.mid(0, lines))) {
      state.SkipWithError("not every code reached the cart");
      break;
    }
    // The cashier takes the money: the window settles and the link idles
    // long enough to be checked before it is used again.
    QElapsedTimer paused;
    paused.start();
    while (paused.elapsed() < 2500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 before = stored_sales();
    s.delayed->set_delay(delay, delay);
    state.ResumeTiming();
    QElapsedTimer took;
    took.start();
    QTest::keyClick(&dialog, Qt::Key_F2);
    while (dialog.invoice_table->rowCount() > 0 && told->told.isEmpty() && took.elapsed() < 120000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    save_ms += took.elapsed();
    state.PauseTiming();
    s.delayed->set_delay(0, 0);
    if (!told->told.isEmpty()) {
      static std::string why;
      why = ("the window said " + told->told).toStdString();
      state.SkipWithError(why.c_str());
      break;
    }
    if (stored_sales() != before + 1) state.SkipWithError("the sale was not stored once");
    state.ResumeTiming();
  }
  g_remote = false;
  const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["f2_to_stored_ms"] = static_cast<double>(save_ms) / runs;
}
BENCHMARK(BM_SaleWindowF2ToStored)
    ->ArgNames({"lines", "delay_ms"})
    ->Args({1, 0})
    ->Args({20, 0})
    ->Args({1, 50})
    ->Args({20, 50})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
