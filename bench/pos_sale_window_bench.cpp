// A 5-line sale on a standalone till (the device's own database) through
// its window: the five codes scanned as a scanner sends them and F2, as a
// cashier does, beside the service's own sale of the same lines
// (SalesService::complete_sale, what the window calls). The window's share
// is what it adds around the service: collecting the cart, the keyed save
// and its kept-saves file, clearing the cart. The writes and renames of the
// kept-saves file a sale makes are counted from the folder's own events: a
// local sale has no answer to lose, so it should need none.
// Run: tarnu_pos_sale_window_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "accounting_pos/config.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "bench_stock.h"
#include "support/prepared_db.h"
#include "support/test_support.h"
#include "times_reporter.h"

namespace {

using namespace tarnu;

constexpr int kLines = 5;

// Of the last run of the window's sale, for the summary.
double g_finish_us = 0;
double g_kept_writes = -1, g_kept_renames = -1;

// The window's questions answered as a cashier who prints nothing.
class QuietPrompts : public PosPrompts {
 public:
  int warnings = 0;
  QString last;
  void warning(QWidget*, const QString& title, const QString& text) override {
    ++warnings;
    last = title + QStringLiteral(": ") + text;
  }
  void information(QWidget*, const QString&, const QString&) override {}
  bool question(QWidget*, const QString&, const QString&) override { return true; }
  std::optional<QString> text_input(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<double> amount_input(QWidget*, const QString&, const QString&, int) override { return std::nullopt; }
  PrintChoice after_sale_print(QWidget*, const QString&, const QString&, const QString&, const QString&,
                               const QString&) override {
    return PrintChoice::NewInvoice;
  }
};

class NoOutput : public PosInvoiceOutput {
 public:
  void print(const Record&) override {}
  void preview(const Record&) override {}
};

// The writes and renames of the kept-saves file (and of its temporary
// files) in the data folder since the last reading.
class KeptFileEvents {
 public:
  explicit KeptFileEvents(const QString& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        name_(QFileInfo(kept_saves_path()).fileName().toUtf8()) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.toUtf8().constData(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~KeptFileEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  void read(qint64& writes, qint64& renames) {
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The file itself and whatever is written beside it to replace it.
        if (event->len > 0 && QByteArray(event->name).startsWith(name_.left(name_.lastIndexOf('.')))) {
          if (event->mask & IN_CLOSE_WRITE) ++writes;
          if (event->mask & IN_MOVED_TO) ++renames;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  QByteArray name_;
};

struct Till {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  QVector<qint64> products;
  QStringList codes;
  qint64 seller = 0;
  std::shared_ptr<CashierService> cashier = std::make_shared<CashierService>();
  std::shared_ptr<SalesService> sales = std::make_shared<SalesService>(nullptr, nullptr, nullptr, cashier);
  std::unique_ptr<PosDialog> dialog;
  QuietPrompts* prompts = nullptr;
  std::unique_ptr<KeptFileEvents> kept;
};

Till& till() {
  static Till t = [] {
    Till s;
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) {
      c.execute(QStringLiteral("UPDATE system_settings SET value = '0' WHERE key IN "
                               "('require_cashier_session', 'pos_add_item_sound_enabled')"));
      s.products = tarnu::bench::insert_stocked_products(c, kLines, QStringLiteral("90000"));
    });
    for (int n = 1; n <= kLines; ++n) s.codes << QStringLiteral("90000%1").arg(n);
    s.seller = tarnu::testing::insert_test_user(QStringLiteral("bench"), QStringLiteral("bench-pass-1"));
    s.dialog = std::make_unique<PosDialog>(std::make_shared<ProductService>(), s.sales,
                                           std::make_shared<CustomerService>(), s.cashier,
                                           UserRecord{{"id", s.seller},
                                                      {"username", "bench"},
                                                      {"role_id", 1},
                                                      {"permissions", QStringList()},
                                                      {"default_warehouse_id", 1}});
    auto prompts = std::make_unique<QuietPrompts>();
    s.prompts = prompts.get();
    s.dialog->set_prompts(std::move(prompts));
    s.dialog->invoice_output = std::make_shared<NoOutput>();
    // Sales follow each other faster than a cashier's: a clock that moves a
    // second a reading keeps the repeat guards out.
    s.dialog->clock = [] {
      static double now = 0.0;
      return now += 1.0;
    };
    s.dialog->show();
    QApplication::setActiveWindow(s.dialog.get());
    s.kept = std::make_unique<KeptFileEvents>(DATA_DIR());
    return s;
  }();
  return t;
}

void press(PosDialog& dialog, Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  if (!target || target->window() != &dialog) target = &dialog;
  QTest::keyClick(target, key);
}

// Scans the five codes and presses F2; the time of the whole and of F2
// alone (the cart to the stored sale and the cleared cart).
void BM_SaleThroughWindow(benchmark::State& state) {
  Till& t = till();
  PosDialog& dialog = *t.dialog;
  double finish_us = 0;
  qint64 sales = 0, writes = 0, renames = 0;
  t.kept->read(writes, renames);
  writes = renames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const QString& code : t.codes) {
      QTest::keyClicks(dialog.barcode_input, code);
      QTest::keyClick(dialog.barcode_input, Qt::Key_Return);
    }
    const auto scanned = std::chrono::steady_clock::now();
    if (dialog.invoice_table->rowCount() != kLines) {
      state.SkipWithError("a scanned product was not added");
      break;
    }
    press(dialog, Qt::Key_F2);
    const auto end = std::chrono::steady_clock::now();
    if (dialog.invoice_table->rowCount() != 0 || t.prompts->warnings != 0) {
      const std::string why = ("the sale was not stored: " + t.prompts->last).toStdString();
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    finish_us += std::chrono::duration<double, std::micro>(end - scanned).count();
    ++sales;
    t.kept->read(writes, renames);
  }
  if (sales == 0) return;
  g_finish_us = finish_us / static_cast<double>(sales);
  state.counters["finish_us"] = g_finish_us;
  if (t.kept->watching()) {
    g_kept_writes = static_cast<double>(writes) / static_cast<double>(sales);
    g_kept_renames = static_cast<double>(renames) / static_cast<double>(sales);
    state.counters["kept_file_writes"] = g_kept_writes;
    state.counters["kept_file_renames"] = g_kept_renames;
  }
}
BENCHMARK(BM_SaleThroughWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same lines sold through the service the window calls.
void BM_ServiceSale(benchmark::State& state) {
  Till& t = till();
  Records items;
  for (int i = 0; i < kLines; ++i)
    items << Record{{"product_id", t.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 1.0},
                    {"unit_price", 10.0}};
  const Record invoice{{"payment_method", PAYMENT_CASH}, {"paid", 0.0}, {"created_by_user_id", t.seller}};
  for (auto _ : state) benchmark::DoNotOptimize(t.sales->complete_sale(t.seller, invoice, items));
}
BENCHMARK(BM_ServiceSale)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnu::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double window = reporter.time(QStringLiteral("BM_SaleThroughWindow/manual_time"));
  const double service = reporter.time(QStringLiteral("BM_ServiceSale"));
  if (window > 0 && service > 0) {
    std::printf("%d-line sale through the window (scans and F2) %.0f us, F2 to the stored sale %.0f us, beside the "
                "service's own %.0f us (F2 %.1fx)\n",
                kLines, window, g_finish_us, service, g_finish_us / service);
    if (g_kept_writes >= 0)
      std::printf("kept-saves file a sale: %.1f writes, %.1f renames\n", g_kept_writes, g_kept_renames);
  }
  till().dialog.reset();
  benchmark::Shutdown();
  return 0;
}
