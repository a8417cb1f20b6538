// Product search on a large catalogue: 100,000 products, each with a primary
// barcode (every tenth with a second one) and a balance in 3 warehouses.
// ProductRepository::search_products for a 1-character term, a 3-character
// term and a full barcode, each next to the cheapest query returning the same
// rows: the same columns fetched by primary key for the two short terms, a
// bare indexed look-up for the exact barcode. Both run as one unit of work,
// so the ratio shows what the search itself costs.
// Run: tarnu_catalog_search_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QStringList>
#include <chrono>
#include <cstdio>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/product_repository.h"
#include "support/prepared_db.h"

namespace {

using namespace tarnu;

constexpr int kProducts = 100000;

const QStringList kWords = {
    "حليب", "أرز",  "سكر",  "شاي",   "قهوة", "زيت",  "ماء",  "عصير", "خبز",  "جبن",
    "لبن",  "تمر",  "عسل",  "ملح",   "دقيق", "معكرونة", "صابون", "شامبو", "مناديل", "بسكويت",
    "شوكولاتة", "فول", "عدس", "حمص", "تونة", "دجاج", "لحم", "سمك", "بيض", "زبدة",
    "كاتشب", "مايونيز", "خل", "بهارات", "هيل", "زعفران", "نعناع", "ليمون", "برتقال", "تفاح"};

QString barcode_of(int i) {
  // An odd multiplier not divisible by 5 is a bijection modulo 10^10: unique codes.
  const qint64 body = (static_cast<qint64>(i) * 2654435761LL) % 10000000000LL;
  return QStringLiteral("628") + QStringLiteral("%1").arg(body, 10, 10, QLatin1Char('0'));
}

struct Catalogue {
  tarnu::testing::TempAppDir dir;
  Catalogue() {
    tarnu::testing::prepare_test_database();
    local_session([](Connection& c) {
      c.execute(QStringLiteral("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال'), (3, 'فرع الجنوب')"));
      for (int i = 1; i <= kProducts; ++i) {
        const QString name = kWords[i % kWords.size()] + QLatin1Char(' ') + kWords[(i / 7) % kWords.size()] +
                             QStringLiteral(" %1").arg(i % 500);
        const QString barcode = barcode_of(i);
        const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, barcode, main_unit_id, "
                                                   "public_sale_price) VALUES (?, ?, ?, ?, 1, ?)"),
                                    {QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0')), name,
                                     QStringLiteral("Item %1").arg(i), barcode, (i % 97) + 0.5})
                              .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                                 "VALUES (?, ?, 1, 1)"),
                  {id, barcode});
        if (i % 10 == 0) {
          c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id) VALUES (?, ?, 2)"),
                    {id, QStringLiteral("B") + barcode});
        }
        for (int w = 1; w <= 3; ++w) {
          c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                   "current_balance) VALUES (?, ?, 0, ?)"),
                    {id, w, (i * w) % 13 - 2});
        }
      }
      c.execute(QStringLiteral("ANALYZE"));
    });
  }
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

// The columns search_products returns, without any search condition.
const QString kColumns = QStringLiteral(
    "p.id, p.code, p.name_ar, p.name_en, p.barcode, p.public_sale_price, p.is_tax_exempt, "
    "COALESCE((SELECT SUM(s.current_balance) FROM product_stocks s WHERE s.product_id = p.id), 0) AS total_stock, "
    "COALESCE((SELECT SUM(s.current_balance) FROM product_stocks s WHERE s.product_id = p.id), 0) AS warehouse_stock");

QString term_of(int kind) {
  switch (kind) {
    case 0:
      return QStringLiteral("5");
    case 1:
      return QStringLiteral("زعف");
    default:
      return barcode_of(54321);
  }
}

// The cheapest statement that yields the rows the search returned.
Records baseline(int kind, const QString& term, const QVariantList& ids) {
  return db_session([&](Connection& c) {
    if (kind == 2) {
      return c.execute(QStringLiteral("SELECT %1 FROM product_barcodes b JOIN products p ON p.id = b.product_id "
                                      "WHERE b.barcode = ?")
                           .arg(kColumns),
                       {term})
          .fetchall_maps();
    }
    QStringList marks;
    for (int i = 0; i < ids.size(); ++i) marks << QStringLiteral("?");
    return c.execute(QStringLiteral("SELECT %1 FROM products p WHERE p.id IN (%2) ORDER BY p.name_ar")
                         .arg(kColumns, marks.join(QLatin1Char(','))),
                     ids)
        .fetchall_maps();
  });
}

void BM_SearchProducts(benchmark::State& state) {
  catalogue();
  const int kind = static_cast<int>(state.range(0));
  const QString term = term_of(kind);
  ProductRepository repo;
  Records rows;
  const auto searched = std::chrono::steady_clock::now();
  for (auto _ : state) {
    rows = repo.search_products(term);
    benchmark::DoNotOptimize(rows);
  }
  const double search_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - searched).count() / state.iterations();
  QVariantList ids;
  for (const Record& row : rows) ids << row.value(QStringLiteral("id"));

  // The same number of runs of the cheapest equivalent query.
  const auto start = std::chrono::steady_clock::now();
  Records cheap;
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) cheap = baseline(kind, term, ids);
  const double baseline_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  if (cheap.size() != rows.size()) state.SkipWithError("the baseline returns other rows");

  state.SetLabel(QStringLiteral("term \"%1\", %2 rows").arg(term).arg(rows.size()).toStdString());
  state.counters["baseline_us"] = baseline_s * 1e6;
  state.counters["search_us"] = search_s * 1e6;
  state.counters["ratio"] = search_s / baseline_s;
}
BENCHMARK(BM_SearchProducts)->ArgName("term")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
