// The products page on a catalogue of 100,000 products: the time from one
// keystroke in its search field to the drawn list, next to the bare query
// that fetches the same rows, for the full list (the field emptied), a
// dense term, a sparse term, a typed code and a term that matches nothing.
// A third of the items are blocked or out of stock: the page lists them too.
// Run: tarnu_products_page_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QTableWidget>
#include <chrono>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kProducts = 100000;

const QStringList kWords = {"حليب", "أرز",  "سكر",  "شاي",  "قهوة", "زيت",     "ماء",   "عصير",  "خبز",    "جبن",
                            "لبن",  "تمر",  "عسل",  "ملح",  "دقيق", "معكرونة", "صابون", "شامبو", "مناديل", "بسكويت",
                            "فول",  "عدس",  "حمص",  "تونة", "دجاج", "لحم",     "سمك",   "بيض",   "زبدة",   "زعفران"};

struct Catalogue {
  tarnu::testing::TempAppDir dir;
  std::shared_ptr<ProductService> service;
  std::unique_ptr<ProductsOverviewPage> page;

  Catalogue() {
    tarnu::testing::prepare_test_database();
    local_session([](Connection& c) {
      for (int i = 1; i <= kProducts; ++i) {
        const QString name = kWords[i % kWords.size()] + QLatin1Char(' ') + kWords[(i / 7) % kWords.size()] +
                             QStringLiteral(" %1").arg(i % 500);
        const QString barcode = QStringLiteral("628%1").arg(i, 10, 10, QLatin1Char('0'));
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, barcode, main_unit_id, "
                                     "public_sale_price, is_blocked) VALUES (?, ?, ?, ?, 1, ?, ?)"),
                      {QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0')), name, QStringLiteral("Item %1").arg(i),
                       barcode, (i % 97) + 0.5, i % 3 == 1 ? 1 : 0})
                .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                                 "VALUES (?, ?, 1, 1)"),
                  {id, barcode});
        c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                 "current_balance) VALUES (?, 1, ?, ?)"),
                  {id, i % 3 == 2 ? 0 : 50, i % 3 == 2 ? 0 : 50});
      }
      c.execute(QStringLiteral("ANALYZE"));
    });
    service = std::make_shared<ProductService>();
    page = std::make_unique<ProductsOverviewPage>(
        service, UserRecord{{"id", 1}, {"username", "admin"}, {"role_id", 1}, {"default_warehouse_id", 1}});
    page->resize(1366, 560);
    page->show();
    QApplication::processEvents();
  }
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

// The field's text before the keystroke and the key typed: an empty
// `typed` is Backspace.
struct Keystroke {
  QString before;
  QString typed;
};

Keystroke keystroke_of(int kind) {
  switch (kind) {
    case 0:
      return {QStringLiteral("ح"), QString()};  // emptied: the full list (500 rows)
    case 1:
      return {QStringLiteral("حلي"), QStringLiteral("ب")};  // dense: one name in thirty, capped at 50
    case 2:
      return {QStringLiteral("زعفران زعفرا"), QStringLiteral("ن")};  // sparse
    case 3:
      return {QStringLiteral("P05432"), QStringLiteral("1")};  // a typed code
    default:
      return {QStringLiteral("zz"), QStringLiteral("q")};  // matches nothing: every item is read
  }
}

void type_key(QWidget* widget, const QString& typed) {
  const Qt::Key key = typed.isEmpty() ? Qt::Key_Backspace : Qt::Key_unknown;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
  QApplication::sendEvent(widget, &release);
}

// One keystroke: the search runs, the table is refilled and drawn.
void BM_KeystrokeToDrawnList(benchmark::State& state) {
  ProductsOverviewPage& page = *catalogue().page;
  const Keystroke stroke = keystroke_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    {
      const QSignalBlocker blocker(page.search_input);
      page.search_input->setText(stroke.before);
    }
    page.search_input->setFocus();
    const auto start = std::chrono::steady_clock::now();
    type_key(page.search_input, stroke.typed);
    page.table->viewport()->repaint();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["rows"] = page.table->rowCount();
}
BENCHMARK(BM_KeystrokeToDrawnList)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same rows from the service alone.
void BM_BareQuery(benchmark::State& state) {
  ProductService& service = *catalogue().service;
  const Keystroke stroke = keystroke_of(static_cast<int>(state.range(0)));
  const QString term = stroke.typed.isEmpty() ? stroke.before.chopped(1) : stroke.before + stroke.typed;
  qsizetype rows = 0;
  for (auto _ : state) {
    const Records found = service.search_every_product(term, 1);
    rows = found.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareQuery)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  catalogue().page.reset();
  benchmark::Shutdown();
  return 0;
}
