/*
 * Runs the product repository against a prepared database: products with their codes, barcodes,
 * unit prices and stocks, then search, categories and units. Most tests save through the
 * repository and read back through its getters or plain SQL, since several values live in two
 * places. The primary barcode row and the barcode column of products have to agree, and so do the
 * stock balances and the movements behind them. In update_product a missing list means leave it
 * alone, while an empty list means remove its rows. Codes follow a sequence that next_code only
 * previews.
 */
#include "accounting_pos/repositories/product_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/i18n.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// The helpers read the two places that hold a barcode, the barcode rows and the product's own
// column, so that a test can compare them after each change.
class ProductRepositoryTest : public tarnu::testing::PreparedDbTest {
 protected:
  ProductRepository repo;

  // Marks the primary row with a star, so one list comparison covers the texts, their order and
  // which of them is primary.
  QStringList barcodes_of(qint64 product_id) {
    QStringList out;
    for (const Record& row : repo.get_product_barcodes(product_id)) {
      out << row.value("barcode").toString() + (row.value("is_primary").toInt() ? "*" : "");
    }
    return out;
  }
  // Reads the column by SQL, so that the stored text is checked directly and not through a getter.
  QString product_barcode(qint64 id) {
    return sql_value("SELECT barcode FROM products WHERE id = ?", {id}).toString();
  }
};

// A missing code is taken from the sequence, and the barcode falls back to the code. Both are
// written into the record passed in, which is why each record is a named variable here.
TEST_F(ProductRepositoryTest, CreateClaimsCodesAndWritesThemBack) {
  Record first{{"name_ar", "أ"}};
  const qint64 a = repo.create_product(first, {}, {}, {});
  EXPECT_EQ(first.value("code").toString(), "1");
  EXPECT_EQ(first.value("barcode").toString(), "1");
  EXPECT_EQ(barcodes_of(a), QStringList{"1*"});

  Record typed{{"code", " 17 "}, {"name_ar", "ب"}};
  repo.create_product(typed, {}, {}, {});
  EXPECT_EQ(typed.value("code").toString(), "17");
  // A typed numeric code that is free moves the sequence on: after 17 the next one is 18.
  EXPECT_EQ(repo.next_code(), "18");
  EXPECT_EQ(repo.next_code(), "18");  // a preview reserves nothing

  Record duplicate{{"code", "17"}, {"name_ar", "ج"}, {"barcode", "X-1"}};
  repo.create_product(duplicate, {}, {}, {});
  // Code 17 is taken by then, so the product is saved under 18 instead of being refused.
  EXPECT_EQ(duplicate.value("code").toString(), "18");

  Record lettered{{"code", "AB-9"}, {"name_ar", "د"}};
  repo.create_product(lettered, {}, {}, {});
  // A code with letters is kept as typed and leaves the sequence where it was, at 19.
  EXPECT_EQ(repo.next_code(), "19");
}

// The product's own barcode B5 is in the list without the primary mark, and X has the mark. Both
// stay, X as the primary, and the entry without text is dropped.
TEST_F(ProductRepositoryTest, CreateKeepsListedOwnBarcodeAndDropsEmptyEntries) {
  Record product{{"code", "5"}, {"name_ar", "صنف"}, {"barcode", "B5"}, {"main_unit_id", 2}};
  const qint64 id = repo.create_product(
      product, {}, {Record{{"barcode", "X"}, {"is_primary", true}}, Record{{"barcode", ""}}, Record{{"barcode", "B5"}}},
      {Record{{"unit_id", 1}, {"sale_price", 3}}, Record{{"unit_id", 1}, {"sale_price", 9}}, Record{{"unit_id", 0}}});
  EXPECT_EQ(barcodes_of(id), (QStringList{"X*", "B5"}));
  const Records prices = repo.get_product_unit_prices(id);
  // Of three price rows one is left: the second names unit 1 again and loses to the first, and
  // unit 0 is no unit. The packing quantity was not given and becomes 1.
  ASSERT_EQ(prices.size(), 1);
  EXPECT_EQ(prices[0].value("sale_price").toDouble(), 3.0);
  EXPECT_EQ(prices[0].value("packing_quantity").toDouble(), 1.0);
}

// The product itself is acceptable, and the failure comes from the extra barcode, which another
// product already holds. The product row and its claimed code must then be undone together.
TEST_F(ProductRepositoryTest, FailedCreateStoresNothingAndKeepsTheNumberFree) {
  make_product("1", "قائم");  // barcode "1"
  const QString before = repo.next_code();
  Record product{{"name_ar", "جديد"}, {"barcode", "Z"}};
  EXPECT_THROW(repo.create_product(product, {}, {Record{{"barcode", "1"}}}, {}), IntegrityError);
  EXPECT_EQ(repo.next_code(), before);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products").toInt(), 1);
}

// An update writes only the columns that the record carries. Otherwise an editor that was opened
// earlier would overwrite costs that have moved since it loaded.
TEST_F(ProductRepositoryTest, UpdateWritesOnlyCarriedColumnsAndKeepsLiveFigures) {
  Record product{{"code", "7"}, {"name_ar", "قديم"}, {"public_sale_price", 5}};
  const qint64 id = repo.create_product(product, {}, {Record{{"barcode", "EXTRA"}}}, {Record{{"unit_id", 1}}});
  // A purchase moved the costs meanwhile.
  sql_exec("UPDATE products SET average_cost = 2.5, last_purchase_cost = 3 WHERE id = ?", {id});

  // Neither list is given, so barcodes and unit prices must stay as they are. The empty expiry
  // date is stored as null, and the flag true as 1.
  repo.update_product(id, Record{{"code", "7"}, {"name_ar", "جديد"}, {"is_blocked", true}, {"expiry_date", ""}}, {},
                      std::nullopt, std::nullopt);
  const Record row = *repo.get_product(id);
  EXPECT_EQ(row.value("name_ar").toString(), "جديد");
  EXPECT_EQ(row.value("is_blocked").toInt(), 1);
  EXPECT_TRUE(row.value("expiry_date").isNull());
  EXPECT_EQ(row.value("average_cost").toDouble(), 2.5);
  EXPECT_EQ(row.value("last_purchase_cost").toDouble(), 3.0);
  EXPECT_EQ(row.value("public_sale_price").toDouble(), 5.0);
  EXPECT_EQ(row.value("barcode").toString(), "7");
  EXPECT_EQ(barcodes_of(id), (QStringList{"7*", "EXTRA"}));
  EXPECT_EQ(repo.get_product_unit_prices(id).size(), 1);

  // The costs are not locked: a record that does carry average_cost changes it.
  repo.update_product(id, Record{{"average_cost", 4}}, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(repo.get_product(id)->value("average_cost").toDouble(), 4.0);
}

// The stock starts at 10 and a sale of 3 leaves 7. Raising the opening balance from 10 to 12 adds
// 2, which gives 9. The current balance of 10 sent by the editor must be ignored, or the sale
// would be lost.
TEST_F(ProductRepositoryTest, UpdateMovesCurrentBalanceByTheOpeningChange) {
  const qint64 id = make_product("1", "صنف", 10);
  local_session([&](Connection& c) {
    InventoryRepository::move_stock(c, id, 1, -3, "sale", "sales_invoice", 1, "INV-1");
  });
  // The editor still shows the balance it loaded (10); only the opening changes.
  repo.update_product(id, Record{{"name_ar", "صنف"}},
                      {Record{{"warehouse_id", 1}, {"opening_balance", 12}, {"current_balance", 10}}}, std::nullopt,
                      std::nullopt);
  EXPECT_DOUBLE_EQ(balance(id, 1), 9.0);
  // An unchanged opening leaves the row alone.
  sql_exec("UPDATE product_stocks SET sync_status = 'synced', sync_rev = sync_rev + 1");
  // The opening balance of 12 equals the stored one, so the row must not be written. A write would
  // show in the sync status, which was set to synced just before.
  repo.update_product(id, Record{}, {Record{{"warehouse_id", 1}, {"opening_balance", 12}}}, std::nullopt,
                      std::nullopt);
  EXPECT_EQ(sql_value("SELECT sync_status FROM product_stocks WHERE product_id = ?", {id}).toString(), "synced");
  EXPECT_DOUBLE_EQ(balance(id, 1), 9.0);
  // Checks that the live balances still agree with the records they are derived from after the
  // direct changes above.
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

TEST_F(ProductRepositoryTest, CreateStartsTheLiveBalanceAtTheOpeningQuantity) {
  // The blank record's rows carry a current balance of 0; the user typed only the opening quantity.
  Record product{{"code", "1"}, {"name_ar", "صنف"}};
  // A new product has no movements yet, so its live balance must equal the opening quantity of 10.
  // Taking over the 0 from the record would lose it.
  const qint64 id = repo.create_product(
      product, {Record{{"warehouse_id", 1}, {"opening_balance", 10}, {"current_balance", 0}}}, {}, {});
  EXPECT_DOUBLE_EQ(balance(id, 1), 10.0);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

TEST_F(ProductRepositoryTest, UpdateWithoutBarcodeListKeepsThePrimaryInLine) {
  Record product{{"code", "1"}, {"name_ar", "صنف"}};
  const qint64 id = repo.create_product(product, {}, {Record{{"barcode", "EXTRA"}}}, {});
  // The cases run on the same product, one after the other. The first turns the primary text 1
  // into NEW. The second starts from there, makes the existing EXTRA row primary and keeps NEW as
  // a further barcode.
  struct Case {
    QString barcode;
    QStringList rows;
  } cases[] = {
      {"NEW", {"NEW*", "EXTRA"}},    // the primary row takes the new text
      {"EXTRA", {"EXTRA*", "NEW"}},  // an existing row is promoted
  };
  for (const Case& c : cases) {
    repo.update_product(id, Record{{"barcode", c.barcode}}, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(barcodes_of(id), c.rows) << c.barcode.toStdString();
    // The product's column has to follow the primary row in both cases.
    EXPECT_EQ(product_barcode(id), c.barcode);
  }
}

// Both lists are given and empty, so the rows of both are removed. The barcode column keeps the
// text that the record carries, even with no barcode row left.
TEST_F(ProductRepositoryTest, UpdateReplacesGivenListsExactly) {
  Record product{{"code", "1"}, {"name_ar", "صنف"}};
  const qint64 id = repo.create_product(product, {}, {}, {Record{{"unit_id", 1}}});
  repo.update_product(id, Record{{"barcode", "1"}}, {}, Records{}, Records{});
  EXPECT_TRUE(repo.get_product_barcodes(id).isEmpty());
  EXPECT_TRUE(repo.get_product_unit_prices(id).isEmpty());
  EXPECT_EQ(product_barcode(id), "1");
}

TEST_F(ProductRepositoryTest, UnknownIdUpdatesNothingUnlessListsNeedTheRow) {
  // With nothing to insert, an unknown id matches no row and the call ends quietly.
  EXPECT_NO_THROW(repo.update_product(999, Record{{"code", "x"}, {"name_ar", "y"}}, {}, Records{}, Records{}));
  // A barcode row needs its product, so with one in the list the same unknown id breaks the
  // reference and the call fails.
  EXPECT_THROW(repo.update_product(999, Record{}, {}, Records{Record{{"barcode", "Q"}}}, std::nullopt), IntegrityError);
}

// Both products start with a stock of 5, and only the first has a movement. An opening quantity
// alone therefore does not block the delete.
TEST_F(ProductRepositoryTest, DeleteIsRefusedWhileMovementsReferToTheProduct) {
  const qint64 used = make_product("1", "مستخدم", 5);
  const qint64 free = make_product("2", "حر", 5);
  local_session([&](Connection& c) { InventoryRepository::move_stock(c, used, 1, -1, "x", "x", 1, ""); });
  EXPECT_THROW(repo.delete_product(used), UserError);  // in use: refused before the database
  // The refused delete must not have removed the barcode before it failed.
  EXPECT_EQ(repo.get_product_barcodes(used).size(), 1);
  repo.delete_product(free);
  EXPECT_FALSE(repo.get_product(free).has_value());
  // The stock row goes together with the deleted product.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM product_stocks WHERE product_id = ?", {free}).toInt(), 0);
  // Deleting an id that does not exist is not an error.
  EXPECT_NO_THROW(repo.delete_product(12345));
}

// ---------------------------------------------------------------- lists and search

TEST_F(ProductRepositoryTest, ListLimitRules) {
  for (int i = 1; i <= 3; ++i) make_product(QString::number(i), QStringLiteral("ص%1").arg(i));
  // No limit and a limit of 0 both return the three products, a negative limit returns one, and 2
  // returns two.
  struct Case {
    std::optional<qint64> limit;
    int rows;
  } cases[] = {{std::nullopt, 3}, {0, 3}, {-4, 1}, {2, 2}};
  for (const Case& c : cases) EXPECT_EQ(repo.list_products(std::nullopt, c.limit).size(), c.rows);
}

// One product has stock in warehouse 1, one has a stock row of zero in the branch, and one is
// blocked. Each case can then show which filter let a product in or kept it out.
TEST_F(ProductRepositoryTest, SearchMatchesPatternsAndFilters) {
  const qint64 cat = repo.create_category("مشروبات");
  const qint64 w2 = testing::new_warehouse("فرع");
  Record cola{{"code", "ABC-1"}, {"name_ar", "كولا"}, {"name_en", "Cola"}, {"main_category_id", cat}};
  const qint64 cola_id = repo.create_product(cola, {Record{{"warehouse_id", 1}, {"opening_balance", 4}, {"current_balance", 4}}},
                                             {Record{{"barcode", "628100"}}}, {});
  Record tea{{"code", "T_2"}, {"name_ar", "شاي"}};
  repo.create_product(tea, {Record{{"warehouse_id", w2}, {"opening_balance", 0}, {"current_balance", 0}}}, {}, {});
  Record blocked{{"code", "ABC-2"}, {"name_ar", "محظور"}, {"is_blocked", 1}};
  repo.create_product(blocked, {}, {}, {});

  // The codes are compared as whole lists, so a product too many fails just as one too few does.
  // The blocked ABC-2 would match the first term but must not appear.
  struct Case {
    QString term;
    std::optional<qint64> category;
    std::optional<qint64> warehouse;
    QStringList codes;
  } cases[] = {
      {"  abc ", std::nullopt, std::nullopt, {"ABC-1"}},  // trimmed, Latin case ignored, blocked left out
      {"cola", std::nullopt, std::nullopt, {"ABC-1"}},    // English name
      {"8100", std::nullopt, std::nullopt, {"ABC-1"}},    // an extra barcode only
      {"T_", std::nullopt, std::nullopt, {"T_2"}},        // "_" is a one-character wildcard
      {"", cat, std::nullopt, {"ABC-1"}},
      {"", std::nullopt, 1, {"ABC-1"}},                   // in stock in warehouse 1
      {"", std::nullopt, w2, {}},                         // a zero balance is not in stock
      {"", std::nullopt, 0, {}},                          // warehouse 0 is a filter too
  };
  for (const Case& c : cases) {
    QStringList codes;
    for (const Record& row : repo.search_products(c.term, c.category, c.warehouse)) codes << row.value("code").toString();
    EXPECT_EQ(codes, c.codes) << c.term.toStdString();
  }
  // With a warehouse given, the row carries the stock of that warehouse beside the total. Both are
  // 4 here because the product has stock nowhere else.
  const Records in_w1 = repo.search_products("", std::nullopt, 1);
  ASSERT_EQ(in_w1.size(), 1);
  EXPECT_EQ(in_w1[0].value("id").toLongLong(), cola_id);
  EXPECT_EQ(in_w1[0].value("warehouse_stock").toDouble(), 4.0);
  EXPECT_EQ(in_w1[0].value("total_stock").toDouble(), 4.0);
}

// Codes a till scanned, asked about together: the products whose code or
// barcode each is, with the filters of the till's list, and the stocks the
// one-by-one read gives them.
TEST_F(ProductRepositoryTest, ProductsByScannedCodesAreTheListsExactMatchesWithTheirStocks) {
  const qint64 cat = repo.create_category("مشروبات");
  const qint64 w2 = testing::new_warehouse("فرع");
  // Creates a product with a stock row in each of the two warehouses. Further fields such as a
  // barcode, a category or the blocked flag come in through the map.
  const auto stocked = [this](const QString& code, const QString& name, double in_w1, double in_w2, qint64 w2_id,
                              const QVariantMap& more = {}) {
    Record product{{"code", code}, {"name_ar", name}};
    for (auto it = more.begin(); it != more.end(); ++it) product.insert(it.key(), it.value());
    return repo.create_product(product,
                               {Record{{"warehouse_id", 1}, {"opening_balance", in_w1}, {"current_balance", in_w1}},
                                Record{{"warehouse_id", w2_id}, {"opening_balance", in_w2}, {"current_balance", in_w2}}},
                               {}, {});
  };
  stocked("2000001", "ماء", 5, 1, w2, {{"barcode", "6281000000011"}});
  stocked("7", "تمر", 3, 0, w2, {{"main_category_id", cat}});
  stocked("2000003", "حليب", 0, 4, w2);  // none in warehouse 1
  stocked("2000004", "سكر", 9, 0, w2, {{"is_blocked", 1}});
  const qint64 extra = stocked("2000005", "أرز", 2, 0, w2);
  // This barcode is stored only as a further row, and the product's own barcode stays 2000005.
  // Scanning it must not return the product, so 2000005 appears in none of the expected lists.
  repo.add_product_barcode(extra, "6281000000028", std::nullopt, false);  // a further barcode only

  // The list holds one code twice and one that belongs to no product. The repeated 7 must give a
  // single row, and 999 gives none.
  const QStringList scanned = {"6281000000011", "7", "2000003", "2000004", "6281000000028", "999", "7"};
  struct Case {
    const char* what;
    std::optional<qint64> category;
    std::optional<qint64> warehouse;
    QStringList codes;  // by Arabic name
  } cases[] = {
      {"in stock in warehouse 1", std::nullopt, 1, {"7", "2000001"}},
      {"any balance", std::nullopt, std::nullopt, {"7", "2000003", "2000001"}},
      {"of the category", cat, 1, {"7"}},
      {"in stock in the branch", std::nullopt, w2, {"2000003", "2000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList codes;
    // Zero stock counts as missing only when a warehouse is named: 2000003 is left out for
    // warehouse 1 but returned when no warehouse is given.
    for (const Record& row : repo.get_saleable_products_by_codes(scanned, c.category, c.warehouse)) {
      codes << row.value("code").toString();
      // Reads the same product alone and compares the values, so the combined query cannot drift
      // away from the single read.
      const std::optional<Record> one = repo.get_product_with_details(row.value("id").toLongLong());
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ(row.value("stocks"), one->value("stocks"));
      EXPECT_EQ(row.value("public_sale_price"), one->value("public_sale_price"));
      EXPECT_EQ(row.value("name_ar"), one->value("name_ar"));
    }
    EXPECT_EQ(codes, c.codes);
  }
  // No codes means no rows, not the full list of saleable products.
  EXPECT_TRUE(repo.get_saleable_products_by_codes({}, std::nullopt, 1).isEmpty());
}

TEST_F(ProductRepositoryTest, ExactCodeOrBarcodeIsNeverCutOffByTheLimit) {
  // Sixty products whose names sort before the exact match all contain "7".
  local_session([&](Connection& c) {
    // The codes run from 7000 to 7059 and so contain the term 7. Without special treatment these
    // names would fill the 50 places and push out the wanted product, whose name sorts last.
    for (int i = 0; i < 60; ++i) {
      c.execute("INSERT INTO products (code, name_ar, barcode) VALUES (?, ?, ?)",
                {QStringLiteral("7%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("أ%1").arg(i), QVariant()});
    }
  });
  Record exact{{"code", "7"}, {"name_ar", "ي آخر الأسماء"}, {"barcode", "99"}};
  repo.create_product(exact, {}, {Record{{"barcode", "4711"}}}, {});
  // The first term hits the code, the second a further barcode. Both have to bring the same
  // product to the front.
  for (const QString& term : {QStringLiteral("7"), QStringLiteral("4711")}) {
    const Records rows = repo.search_products(term);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first().value("code").toString(), "7") << term.toStdString();
    EXPECT_LE(rows.size(), 50);
  }
  // There are 61 products with a 7 in their code, so the result is cut to 50 with the exact one
  // among them.
  EXPECT_EQ(repo.search_products("7").size(), 50);
}

// The second product's barcode contains the whole of the first one's. A scan of the shorter one
// must still give a single answer, so that a till can take it without asking.
TEST_F(ProductRepositoryTest, AScannedBarcodeThatHitsAnswersAlone) {
  Record scanned{{"code", "S1"}, {"name_ar", "ب"}, {"barcode", "12345678"}};
  repo.create_product(scanned, {}, {}, {});
  Record longer{{"code", "S2"}, {"name_ar", "أ"}, {"barcode", "9912345678"}};
  repo.create_product(longer, {}, {}, {});
  // The eight-digit term equals a barcode and returns S1 alone, although S2 contains it too. With
  // a digit less it equals nothing, so both are found and ordered by name.
  struct Case {
    QString term;
    QStringList codes;
  } cases[] = {
      {"12345678", {"S1"}},         // exact and barcode-long: alone
      {"1234567", {"S2", "S1"}},    // no exact hit: every product containing it, by name
      {"S1", {"S1"}},
  };
  for (const Case& c : cases) {
    QStringList codes;
    for (const Record& row : repo.search_products(c.term)) codes << row.value("code").toString();
    EXPECT_EQ(codes, c.codes) << c.term.toStdString();
  }
}

TEST_F(ProductRepositoryTest, StockReadsFillMissingRows) {
  const qint64 w2 = testing::new_warehouse("ثاني");
  // The stock is put into the second warehouse only. The reads must still show the first
  // warehouse, with a balance of zero.
  const qint64 id = make_product("1", "صنف", 3, w2);
  const Records stocks = repo.get_product_stocks(id);
  ASSERT_EQ(stocks.size(), 2);
  EXPECT_EQ(stocks[0].value("current_balance").toDouble(), 0.0);
  EXPECT_EQ(stocks[1].value("current_balance").toDouble(), 3.0);
  EXPECT_EQ(repo.get_stock_balance(id, 1), 0.0);
  EXPECT_EQ(repo.get_stock_balance(id, w2), 3.0);
  // Several at once give what each read alone gives.
  const qint64 other = make_product("2", "صنف آخر", 5, w2);
  // An unknown id is left out of the result and not reported with a balance of zero, so the caller
  // can tell the two apart.
  const QHash<qint64, double> balances = repo.get_stock_balances({id, other, 999999}, w2);
  EXPECT_EQ(balances.value(id), 3.0);
  EXPECT_EQ(balances.value(other), 5.0);
  EXPECT_FALSE(balances.contains(999999));
  // An empty list of ids gives an empty result, not the balances of the whole warehouse.
  EXPECT_TRUE(repo.get_stock_balances({}, w2).isEmpty());
}

// A product read with its lists at once gives what the getters give one by
// one: the same rows, keys, values and order, a warehouse without a stock row
// and a primary barcode made after the others among them; none for an
// unknown id.
TEST_F(ProductRepositoryTest, AProductReadWithItsListsGivesWhatEachGetterGives) {
  const qint64 w2 = testing::new_warehouse("ثاني");
  const qint64 w3 = testing::new_warehouse("ثالث");
  // The product has stock in one of three warehouses, and B12 becomes its primary barcode after
  // two others exist. Filling gaps and putting the primary first are therefore both needed to get
  // the same lists.
  const qint64 id = make_product("1", "صنف", 3, w2);
  repo.add_product_barcode(id, "B7", 1);
  repo.add_product_barcode(id, "B12", std::nullopt, true);
  repo.add_product_barcode(id, "B9", 2);
  // The larger unit is inserted first and has a barcode while the other has null, so a difference
  // in order or in the handling of null would show.
  sql_exec("INSERT INTO product_unit_prices (product_id, unit_id, packing_quantity, sale_price, barcode) "
           "VALUES (?, 2, 12, 30.5, 'BOX'), (?, 1, 1, 2.75, NULL)",
           {id, id});
  // A second product with its own stock and barcode is needed to reveal rows handed to the wrong
  // product in the combined read.
  const qint64 other = make_product("2", "آخر", 1, w3);
  repo.add_product_barcode(other, "O1", 1, true);

  const std::optional<Record> together = repo.get_product_with_details(id);
  ASSERT_TRUE(together);
  // Builds the expected record by hand from the single getters, under the same three keys that the
  // combined read uses.
  Record apart = *repo.get_product(id);
  const auto list = [](const Records& rows) {
    QVariantList out;
    for (const Record& row : rows) out.append(row);
    return out;
  };
  apart.insert("stocks", list(repo.get_product_stocks(id)));
  apart.insert("barcodes", list(repo.get_product_barcodes(id)));
  apart.insert("unit_prices", list(repo.get_product_unit_prices(id)));
  // The counts are checked first, because two empty lists would also be equal. They are three
  // warehouses, four barcodes with the original 1, and two prices.
  EXPECT_EQ(together->value("stocks").toList().size(), 3);
  EXPECT_EQ(together->value("barcodes").toList().size(), 4);
  EXPECT_EQ(together->value("unit_prices").toList().size(), 2);
  // Every value with its type, the lists' rows in order.
  const std::function<QString(const QVariant&)> shown = [&](const QVariant& value) -> QString {
    // The type name is part of the text because QVariant can treat numbers of different types as
    // equal, and such a difference would otherwise pass unseen.
    QString out = QString::fromLatin1(value.typeName() ? value.typeName() : "null") + ":";
    if (value.typeId() == QMetaType::QVariantList) {
      for (const QVariant& item : value.toList()) out += "[" + shown(item) + "]";
    } else if (value.typeId() == QMetaType::QVariantMap) {
      // A QVariantMap is walked in key order, so two equal maps give the same text however they
      // were filled.
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) out += it.key() + "=" + shown(it.value()) + ";";
    } else {
      out += value.toString();
    }
    return out;
  };
  EXPECT_EQ(shown(*together).toStdString(), shown(apart).toStdString());
  // The unknown id in the middle leaves no empty place, so the third id asked for is the second
  // record in the result.
  EXPECT_EQ(repo.get_products_with_details({other, 4242, id}).value(1), *together);
  EXPECT_FALSE(repo.get_product_with_details(4242));
}

// The product is blocked and its barcodes are listed all the same, unlike in the product search.
TEST_F(ProductRepositoryTest, ListBarcodesOrdersPrimaryFirstAndIncludesBlocked) {
  Record product{{"code", "1"}, {"name_ar", "صنف"}, {"is_blocked", 1}};
  const qint64 id = repo.create_product(product, {}, {Record{{"barcode", "A"}}}, {});
  const Records all = repo.list_barcodes();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].value("barcode").toString(), "1");
  EXPECT_EQ(all[0].value("product_id").toLongLong(), id);
  // The term is trimmed and its case is ignored, so a lower-case letter between blanks finds the
  // barcode A.
  EXPECT_EQ(repo.list_barcodes(" a ").size(), 1);
}

// ---------------------------------------------------------------- single barcodes

TEST_F(ProductRepositoryTest, BarcodeOperationsKeepOnePrimaryMirrored) {
  // Follows one product through adding, promoting and deleting barcodes. After each step the
  // column of products has to show the primary row's text.
  Record product{{"code", "1"}, {"name_ar", "صنف"}};
  const qint64 id = repo.create_product(product, {}, {}, {});
  // A barcode added without the primary flag leaves the existing primary and the product's column
  // alone.
  const qint64 b7 = repo.add_product_barcode(id, "B7", std::nullopt);
  EXPECT_EQ(barcodes_of(id), (QStringList{"1*", "B7"}));
  EXPECT_EQ(product_barcode(id), "1");

  const qint64 b12 = repo.add_product_barcode(id, "B12", 1, true);
  // Adding a barcode as primary takes the mark from the old one. Behind the primary the rows
  // follow in the order they were added.
  EXPECT_EQ(barcodes_of(id), (QStringList{"B12*", "1", "B7"}));
  EXPECT_EQ(product_barcode(id), "B12");

  repo.set_primary_barcode(b7);
  EXPECT_EQ(product_barcode(id), "B7");
  // The product already has B12, so the insert fails, and the primary chosen just before must
  // survive it.
  EXPECT_THROW(repo.add_product_barcode(id, "B12", std::nullopt), IntegrityError);
  EXPECT_EQ(barcodes_of(id), (QStringList{"B7*", "1", "B12"}));

  repo.delete_barcode(b7);  // primary goes: the lowest remaining id takes over
  EXPECT_EQ(barcodes_of(id), (QStringList{"1*", "B12"}));
  EXPECT_EQ(product_barcode(id), "1");

  repo.delete_barcode(b12);
  // The last barcode is looked up by SQL because its id was never returned: it was made together
  // with the product. With no row left, the product's own barcode reads as empty.
  repo.delete_barcode(to_int(sql_value("SELECT id FROM product_barcodes WHERE product_id = ?", {id})));
  EXPECT_EQ(product_barcode(id), "");

  // An unknown barcode id changes nothing in these two calls, while adding a barcode to an unknown
  // product is refused by the database.
  EXPECT_NO_THROW(repo.set_primary_barcode(4242));
  EXPECT_NO_THROW(repo.delete_barcode(4242));
  EXPECT_THROW(repo.add_product_barcode(4242, "NOPE", std::nullopt), IntegrityError);
}

// ---------------------------------------------------------------- categories, units

TEST_F(ProductRepositoryTest, TaxExemptMapReadsDistinctIds) {
  Record exempt{{"code", "1"}, {"name_ar", "معفى"}, {"is_tax_exempt", true}};
  const qint64 a = repo.create_product(exempt, {}, {}, {});
  const qint64 b = make_product("2", "عادي");
  EXPECT_TRUE(repo.tax_exempt_map({}).isEmpty());
  // The id of the first product is passed as a number and as text and gives one entry. The unknown
  // 999 gives none, so the map has two.
  const auto map = repo.tax_exempt_map({a, QString::number(a), b, 999});
  EXPECT_EQ(map.size(), 2);
  EXPECT_TRUE(map.value(a));
  EXPECT_FALSE(map.value(b));
  // A text that is no number is refused with a user error; it is not skipped like an unknown id.
  EXPECT_THROW(repo.tax_exempt_map({"x"}), UserError);
}

// Categories form a tree, and a category in use cannot be deleted. Units follow a similar rule,
// though their rows start with another sync status.
TEST_F(ProductRepositoryTest, CategoriesAndUnits) {
  const qint64 top = repo.create_category("أغذية", std::nullopt, "Food");
  const qint64 child = repo.create_category("ألبان", top);
  EXPECT_THROW(repo.create_category("أغذية"), IntegrityError);
  const Records categories = repo.list_categories();
  ASSERT_EQ(categories.size(), 2);
  for (const Record& row : categories) {
    // The list gives a child its parent's names, and for a top category the parent name is null.
    if (row.value("id").toLongLong() == child) EXPECT_EQ(row.value("parent_name_en").toString(), "Food");
    else EXPECT_TRUE(row.value("parent_name").isNull());
  }
  EXPECT_EQ(sql_value("SELECT sync_status FROM categories WHERE id = ?", {top}).toString(), "pending");

  EXPECT_THROW(repo.delete_category(top), UserError);  // it has a child
  // The product refers to the category through its second analysis field and not through the main
  // one. That reference must block the delete as well.
  Record product{{"code", "1"}, {"name_ar", "حليب"}, {"analysis_category_2_id", child}, {"main_unit_id", 1}};
  repo.create_product(product, {}, {}, {});
  EXPECT_THROW(repo.delete_category(child), UserError);

  // The parent is not passed, and this clears it. A caller that only wants to rename a category
  // has to pass the parent again to keep it.
  repo.update_category(child, "ألبان");
  EXPECT_TRUE(sql_value("SELECT parent_id FROM categories WHERE id = ?", {child}).isNull());

  // A new unit starts with the sync status local, while the new category above starts with
  // pending.
  const qint64 unit = repo.create_unit("صندوق", "ص");
  EXPECT_EQ(sql_value("SELECT sync_status FROM units WHERE id = ?", {unit}).toString(), "local");
  // Unit 1 is the main unit of the product saved above. The new unit is used by nothing and can
  // go.
  EXPECT_THROW(repo.delete_unit(1), UserError);  // main unit of the product
  repo.delete_unit(unit);
  EXPECT_EQ(repo.list_warehouses().size(), 1);
}

// A text that names a product by its Arabic name reads in English by the
// English name stored for it; a name two products share with different
// English names, or one without an English name, stays as stored.
TEST_F(ProductRepositoryTest, StoredTextsNameAProductByItsOneEnglishName) {
  // Two products share the name of coffee, and their English names differ only in the blanks
  // around one of them, so they count as the same name. The two teas have different English names,
  // and the milk has an empty one.
  sql_exec("INSERT INTO products (code, name_ar, name_en) VALUES ('A', 'قهوة', ' Coffee '), ('B', 'شاي', 'Tea'), "
           "('C', 'شاي', 'Black Tea'), ('D', 'حليب', ''), ('E', 'قهوة', 'Coffee')");
  static const TranslationTable table = TranslationTable::from_json(
      R"json([{"key": "refusal.short", "ar": "لا يكفي {product}", "en": "Short of {product}"}])json");
  install_english_name_lookup();
  // The lookup is shared beyond this test. The destructor clears it when the test ends, also on an
  // early return, so later tests do not translate through it.
  struct Restore {
    ~Restore() { set_english_name_lookup({}); }
  } restore;
  const Translator en("en", table);
  EXPECT_EQ(en.refusal("لا يكفي قهوة").toStdString(), "Short of Coffee");
  // With two possible English names neither is chosen. The sentence is still translated, and the
  // Arabic product name stays inside it.
  EXPECT_EQ(en.refusal("لا يكفي شاي").toStdString(), "Short of شاي");
  EXPECT_EQ(en.refusal("لا يكفي حليب").toStdString(), "Short of حليب");
  // No product has this name, so the lookup finds nothing and the name stays as it was in the
  // text.
  EXPECT_EQ(en.refusal("لا يكفي خبز").toStdString(), "Short of خبز");
}

}  // namespace
}  // namespace tarnu
