// The price inquiry on 100,000 products and the journal page on 100,000
// entries, each beside the bare queries for the same rows, so that the
// screens' own share shows: opening the inquiry (the list for the empty
// term, 500 products with their details), a search for a name, and the
// journal list (the newest 1000 entries with their totals).
// Run: tarnu_cash_screens_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/pos/price_inquiry_dialog.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kProducts = 100000;
constexpr int kEntries = 100000;

const QStringList kNames = {"شاي", "أرز", "سكر", "حليب", "قهوة", "زيت", "دقيق", "ملح", "عسل", "تمر"};

struct Shop {
  tarnu::testing::TempAppDir dir;
  std::shared_ptr<ProductService> products;
  std::shared_ptr<JournalService> journals;
  QVariantMap user{{"id", 1}, {"username", "admin"}, {"role_id", 1}, {"can_view_all_warehouses", 1}};

  Shop() {
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) {
      for (int i = 1; i <= kProducts; ++i) {
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO products (code, barcode, name_ar, main_unit_id, public_sale_price) "
                                     "VALUES (?, ?, ?, 1, ?)"),
                      {QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0')),
                       QStringLiteral("628%1").arg(i, 10, 10, QLatin1Char('0')),
                       kNames[i % kNames.size()] + QStringLiteral(" %1").arg(i), 1 + i % 50})
                .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                 "current_balance) VALUES (?, 1, ?, ?)"),
                  {id, i % 40, i % 40});
      }
      const qint64 cash = c.execute(QStringLiteral("SELECT id FROM accounts WHERE code = '1101'")).scalar().toLongLong();
      const qint64 other = c.execute(QStringLiteral("SELECT id FROM accounts WHERE code = '5201'")).scalar().toLongLong();
      for (int i = 1; i <= kEntries; ++i) {
        const qint64 entry = c.execute(QStringLiteral("INSERT INTO journal_entries (entry_no, description, "
                                                      "reference_type) VALUES (?, ?, 'manual')"),
                                       {QStringLiteral("JV-B%1").arg(i, 6, 10, QLatin1Char('0')),
                                        QStringLiteral("قيد %1").arg(i)})
                                 .lastrowid();
        c.execute(QStringLiteral("INSERT INTO journal_items (entry_id, account_id, debit, credit) VALUES "
                                 "(?, ?, ?, 0), (?, ?, 0, ?)"),
                  {entry, other, i % 900 + 1, entry, cash, i % 900 + 1});
      }
      c.execute(QStringLiteral("ANALYZE"));
    });
    // A shop's database is not carrying 200,000 fresh rows in its WAL:
    // fold them in, or every later connection pays for the checkpoint.
    local_session([](Connection& c) { c.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); });
    products = std::make_shared<ProductService>();
    journals = std::make_shared<JournalService>();
  }
};

Shop& shop() {
  static Shop instance;
  return instance;
}

// The rows the inquiry shows, read straight: the products of the search with
// their stock and unit prices.
void bare_inquiry_rows(const QString& term) {
  local_session([&](Connection& c) {
    const QString like = QStringLiteral("%") + term + QStringLiteral("%");
    const auto rows = c.execute(QStringLiteral("SELECT p.* FROM products p WHERE +p.is_blocked = 0 AND (? = '' OR "
                                               "p.name_ar LIKE ? OR p.code LIKE ? OR p.barcode LIKE ?) "
                                               "ORDER BY p.name_ar LIMIT ?"),
                                {term, like, like, like, term.isEmpty() ? 500 : 50})
                          .fetchall_maps();
    for (const Record& row : rows) {
      const QVariant id = row.value(QStringLiteral("id"));
      benchmark::DoNotOptimize(c.execute(QStringLiteral("SELECT s.*, w.name FROM product_stocks s JOIN warehouses w "
                                                        "ON w.id = s.warehouse_id WHERE s.product_id = ?"),
                                         {id})
                                   .fetchall_maps());
      benchmark::DoNotOptimize(
          c.execute(QStringLiteral("SELECT * FROM product_unit_prices WHERE product_id = ?"), {id}).fetchall_maps());
    }
  });
}

// Opening the inquiry: the window built and the list for the empty term.
void BM_PriceInquiryOpen(benchmark::State& state) {
  Shop& s = shop();  // the catalogue is built outside the timing
  for (auto _ : state) {
    PriceInquiryDialog dialog(s.products, s.user);
    benchmark::DoNotOptimize(dialog.table->rowCount());
  }
}
BENCHMARK(BM_PriceInquiryOpen)->Unit(benchmark::kMillisecond);

void BM_PriceInquiryOpenQuery(benchmark::State& state) {
  shop();
  for (auto _ : state) bare_inquiry_rows(QString());
}
BENCHMARK(BM_PriceInquiryOpenQuery)->Unit(benchmark::kMillisecond);

// A search for a name, as the timer or Enter runs it.
void BM_PriceInquirySearch(benchmark::State& state) {
  PriceInquiryDialog dialog(shop().products, shop().user);
  for (auto _ : state) dialog._load_results(QStringLiteral("قهوة 99"));
  state.counters["rows"] = dialog.table->rowCount();
}
BENCHMARK(BM_PriceInquirySearch)->Unit(benchmark::kMillisecond);

void BM_PriceInquirySearchQuery(benchmark::State& state) {
  shop();
  for (auto _ : state) bare_inquiry_rows(QStringLiteral("قهوة 99"));
}
BENCHMARK(BM_PriceInquirySearchQuery)->Unit(benchmark::kMillisecond);

// The journal page's list: the newest 1000 entries with their totals.
void BM_JournalListPage(benchmark::State& state) {
  JournalsPage page(shop().journals, shop().user);
  for (auto _ : state) page.refresh();
  state.counters["rows"] = page.table->rowCount();
}
BENCHMARK(BM_JournalListPage)->Unit(benchmark::kMillisecond);

void BM_JournalListQuery(benchmark::State& state) {
  JournalService& service = *shop().journals;
  for (auto _ : state) benchmark::DoNotOptimize(service.list_entries());
}
BENCHMARK(BM_JournalListQuery)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
