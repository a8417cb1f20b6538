// The till's search gives the same rows in the same order with the trigram
// index as the plain query gives without it, for every kind of term; the
// index follows every change of products and barcodes, and stays out of
// backups and of the health check's tables.

#include <gtest/gtest.h>

#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/utils/database_health.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

using Listing = ProductRepository::Listing;
using testing::sql_value;

const QStringList kWords = {"حليب", "أرز", "سكر", "شاي", "قهوة", "زيت", "ماء", "عصير", "خبز", "جبن", "Milk", "rice"};

// More products than the search's first walk reads, so sparse terms reach
// the part the index replaces.
constexpr int kProducts = 1400;

class ProductSearchIndexTest : public testing::PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    set_product_search_index_enabled(true);
    local_session([](Connection& c) {
      c.execute(QStringLiteral("INSERT INTO categories (id, name) VALUES (7, 'فئة')"));
      for (int i = 1; i <= kProducts; ++i) {
        QString name = kWords[i % kWords.size()] + QLatin1Char(' ') + kWords[(i / 5) % kWords.size()] +
                       QStringLiteral(" %1").arg(i % 40);
        if (i % 97 == 0) name = QStringLiteral("كركديه %1").arg(i);     // rare
        if (i % 301 == 0) name = QStringLiteral("خصم 50% a_b");          // LIKE wildcards as text
        if (i % 11 == 0) name = kWords[0];                               // many equal names
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, barcode, main_unit_id, "
                                     "main_category_id, is_blocked) VALUES (?, ?, ?, ?, 1, ?, ?)"),
                      {QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')), name,
                       i % 3 == 0 ? QVariant(QStringLiteral("Item %1 MILK").arg(i)) : QVariant(),
                       QStringLiteral("6281%1").arg(i * 7919, 9, 10, QLatin1Char('0')), i % 4 == 0 ? 7 : QVariant(),
                       i % 13 == 0 ? 1 : 0})
                .lastrowid();
        if (i % 10 == 0) {
          c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                                   "VALUES (?, ?, 1, 0)"),
                    {id, QStringLiteral("99%1XY").arg(i)});
        }
        if (i % 2 == 0) {
          c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                                   "current_balance) VALUES (?, 1, 5, 5)"),
                    {id});
        }
      }
      // Exact look-ups that name one product several times or two products:
      // a code that is its own barcode and barcode row, another product's
      // code as a barcode, another product's barcode as a barcode row, and
      // a stock row at zero.
      c.execute(QStringLiteral("INSERT INTO products (code, name_ar, barcode, main_unit_id) VALUES "
                               "('SAME1', 'حليب', 'SAME1', 1), ('X42', 'أرز', 'C0042', 1), ('X2', 'شاي', 'X2', 1)"));
      c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary) "
                               "SELECT id, code, 1, 1 FROM products WHERE code = 'SAME1' UNION ALL "
                               "SELECT id, '6281000015838', 1, 0 FROM products WHERE code = 'X2'"));
      c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                               "current_balance) SELECT id, 1, 3, 0 FROM products WHERE code IN ('SAME1', 'X2')"));
    });
  }
  void TearDown() override {
    set_product_search_index_enabled(true);
    set_product_search_candidate_limits({});
    PreparedDbTest::TearDown();
  }

  static QList<qint64> ids(const Records& rows) {
    QList<qint64> out;
    for (const Record& row : rows) out << row.value(QStringLiteral("id")).toLongLong();
    return out;
  }

  // Every term in every kind of list, with the index and with the plain query.
  static void expect_same_answers(const QStringList& terms) {
    struct Kind {
      std::optional<qint64> category;
      std::optional<qint64> warehouse;
      Listing listing;
    } kinds[] = {{std::nullopt, std::nullopt, Listing::Saleable},
                 {std::nullopt, 1, Listing::Saleable},
                 {std::nullopt, 1, Listing::EveryItem},
                 {7, std::nullopt, Listing::EveryItem}};
    ProductRepository repo;
    for (const QString& term : terms) {
      for (const Kind& kind : kinds) {
        SCOPED_TRACE(term.toStdString());
        set_product_search_index_enabled(true);
        const Records indexed = repo.search_products(term, kind.category, kind.warehouse, kind.listing);
        set_product_search_index_enabled(false);
        const Records plain = repo.search_products(term, kind.category, kind.warehouse, kind.listing);
        EXPECT_EQ(ids(indexed), ids(plain));
        EXPECT_EQ(indexed, plain);
      }
    }
    set_product_search_index_enabled(true);
  }
};

const QStringList kTerms = {
    "ح", "حل", "حليب", "ركد", "كركديه 97", "قهوة زيت", "يب ", " سكر ",  // Arabic, one to many letters, spaces
    "m", "mi", "milk", "MILK", "Item 4", "ric",                          // Latin, either case
    "7", "12", "123", "0042", "C0042", "c0042", "194",                    // digits, a code, a number in names and codes
    "6281000007919", "628100", "99130XY", "130XY", "9913",               // full, partial and secondary barcodes
    "6281000015838", "6281000102947", "SAME1", "X2", "x2",               // one product or two by exact code
    "50%", "%", "_", "a_b", "a%b", "خصم 50", "\"ab", "zzq", "ÉÉÉ",        // wildcards, quotes, no match
};

TEST_F(ProductSearchIndexTest, EveryTermGivesThePlainQuerysRowsInItsOrder) {
  expect_same_answers(kTerms);
  // The exact look-up itself: one product however many ways it is named,
  // two in name order, and none when the one named is out of stock.
  ProductRepository repo;
  const auto id_of = [](const char* code) {
    return sql_value(QStringLiteral("SELECT id FROM products WHERE code = ?"), {QString::fromLatin1(code)}).toLongLong();
  };
  const Records same = repo.search_products(QStringLiteral("SAME1"), std::nullopt, 1, Listing::EveryItem);
  EXPECT_EQ(ids(same), QList<qint64>{id_of("SAME1")});
  ASSERT_EQ(same.size(), 1);
  EXPECT_EQ(same[0].value(QStringLiteral("warehouse_stock")), same[0].value(QStringLiteral("total_stock")));
  EXPECT_EQ(ids(repo.search_products(QStringLiteral("6281000015838"), std::nullopt, std::nullopt, Listing::EveryItem)),
            (QList<qint64>{id_of("C0002"), id_of("X2")}));  // "سكر حليب 2" before "شاي"
  EXPECT_TRUE(repo.search_products(QStringLiteral("SAME1"), std::nullopt, 1).isEmpty());
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_search_index")).toInt(), kProducts + 3);
}

// A large catalogue's terms name more candidates than are ordered at once:
// they are picked along the name index, directly or after the first walk.
TEST_F(ProductSearchIndexTest, ManyCandidatesGiveThePlainQuerysRowsInItsOrder) {
  for (const ProductSearchCandidateLimits limits : {ProductSearchCandidateLimits{0, kProducts},
                                                   ProductSearchCandidateLimits{0, 0}}) {
    SCOPED_TRACE(limits.many);
    set_product_search_candidate_limits(limits);
    expect_same_answers(kTerms);
  }
}

TEST_F(ProductSearchIndexTest, TheIndexFollowsChangesToProductsAndBarcodes) {
  ProductRepository().search_products(QStringLiteral("ركد"));  // the index is made here
  local_session([](Connection& c) {
    c.execute(QStringLiteral("UPDATE products SET name_ar = 'كركديه جديد' WHERE code = 'C0005'"));
    c.execute(QStringLiteral("UPDATE products SET name_ar = 'شاي' WHERE name_ar LIKE 'كركديه 194%'"));
    c.execute(QStringLiteral("UPDATE product_barcodes SET barcode = 'NEWCODE77' WHERE barcode = '99140XY'"));
    c.execute(QStringLiteral("DELETE FROM product_barcodes WHERE barcode = '99150XY'"));
    c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id) "
                             "SELECT id, 'LATE-Z1', 1 FROM products WHERE code = 'C0003'"));
    c.execute(QStringLiteral("DELETE FROM products WHERE code = 'C0291'"));
    c.execute(QStringLiteral("INSERT INTO products (code, name_ar, main_unit_id) VALUES ('N1', 'كركديه آخر', 1)"));
  });
  expect_same_answers({"ركد", "كركديه", "NEWCODE", "99140", "99150XY", "LATE-Z", "C0291", "جديد"});
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_search_index")).toInt(), kProducts + 3);

  // Dropped or half-present (a copied file, an old build): made again.
  local_session([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER product_search_au")); });
  local_session([](Connection& c) {
    c.execute(QStringLiteral("UPDATE products SET name_ar = 'كركديه مخفي' WHERE code = 'C0006'"));
  });
  expect_same_answers({"مخفي", "ركد"});

  // An index as another build made it (a trigger of another body, the
  // names left stale) is not trusted: made again.
  local_session([](Connection& c) {
    c.execute(QStringLiteral("DELETE FROM product_search_index"));
    c.execute(QStringLiteral("DROP TRIGGER product_search_au"));
    c.execute(QStringLiteral("CREATE TRIGGER product_search_au AFTER UPDATE OF name_ar ON products BEGIN SELECT 1; END"));
  });
  expect_same_answers({"ركد", "كركديه", "194", "milk"});
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_search_index")).toInt(), kProducts + 3);
}

TEST_F(ProductSearchIndexTest, TheStartUpPreparationMakesAMissingIndex) {
  const auto present = [] {
    return sql_value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"), {PRODUCT_SEARCH_INDEX}).toInt();
  };
  ASSERT_EQ(present(), 0);
  struct Step {
    Step() { install_product_search_index_step(); }
    ~Step() { unregister_preparation_step(PRODUCT_SEARCH_INDEX); }
  } step;
  initialize_database();
  EXPECT_EQ(present(), 1);
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_search_index")).toInt(), kProducts + 3);
  initialize_database();  // present and whole: left as it is
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_search_index")).toInt(), kProducts + 3);
  expect_same_answers({"ركد", "كركديه 97"});
}

TEST_F(ProductSearchIndexTest, TheHealthCheckSeesTheSameTables) {
  const int before = check_database_health().tables_count;
  ProductRepository().search_products(QStringLiteral("ركد"));
  ASSERT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'product_search_index'")).toInt(),
            1);
  const HealthCheckResult after = check_database_health();
  EXPECT_EQ(after.tables_count, before);
  EXPECT_TRUE(after.ok);
}

}  // namespace
}  // namespace tarnu
