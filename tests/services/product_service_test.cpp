/*
 * Checks ProductService in two layers: its static normalising and message steps run on plain
 * records, while the fixture tests save, load, search and delete against a prepared database. A
 * save receives its product record by reference and writes the settled values back into it, so
 * tests look at the record, at SQL rows and at the text of the refusal. Later tests build on this:
 * the catalogue lock is driven through stored settings, and stock edits are followed from the
 * saved row through movements and count documents into journal balances. Many tests chain their
 * saves, so expected figures depend on the state left by the steps before.
 */
#include "accounting_pos/services/product_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/services/catalog_lock.h"
#include "repositories/books_check.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::set_setting;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// Packs barcode rows into one string, "barcode:unit" with a star for the primary, so a single
// comparison covers the number of rows, their order, their units and the flag.
QString describe(const Records& rows) {
  QStringList out;
  for (const Record& row : rows) {
    QString text = row.value("barcode").toString();
    // A null unit prints nothing, but a unit of 0 would print ":0". That is how the expected
    // "444:1" proves that a zero unit was replaced by the main unit and not merely passed through.
    if (!row.value("unit_id").isNull()) text += ":" + row.value("unit_id").toString();
    if (row.value("is_primary").toBool()) text += "*";
    out << text;
  }
  return out.join(' ');
}

// The product's own barcode must have a row and one row must carry the star. If the list lacks the
// own barcode, it is put in front: 222 flagged with unit 3 gives "111:1 222:3*", where the added
// row does not take the flag away. With nothing flagged the own barcode gets the star wherever it
// stands, as in "333:1 111:1*". Units missing or 0 become the main unit, 1.
TEST(ProductServiceSteps, NormalizeBarcodesKeepsExactlyOnePrimary) {
  const Record product{{"barcode", "111"}, {"main_unit_id", 1}};
  struct Case {
    const char* what;
    Records rows;
    // Written in the form that describe() produces. Repeated barcodes are expected to survive this
    // step; refusing them is left to the save, which SaveRefusesWithReadableMessages covers with
    // its "list repeats" case.
    QString expected;
  } cases[] = {
      {"no list", {}, "111:1*"},
      {"first flagged wins", {Record{{"barcode", " 111 "}, {"is_primary", true}}, Record{{"barcode", "222"}, {"is_primary", 1}}}, "111:1* 222:1"},
      {"another flagged", {Record{{"barcode", "222"}, {"is_primary", true}, {"unit_id", 3}}}, "111:1 222:3*"},
      {"none flagged keeps own", {Record{{"barcode", "333"}}, Record{{"barcode", "111"}}}, "333:1 111:1*"},
      {"blank dropped", {Record{{"barcode", "   "}, {"is_primary", true}}, Record{{"barcode", "444"}, {"unit_id", 0}}}, "111:1* 444:1"},
      {"repeats kept", {Record{{"barcode", "555"}}, Record{{"barcode", "555"}}}, "111:1* 555:1 555:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(ProductService::_normalize_barcodes(product, c.rows)), c.expected) << c.what;
}

// An empty list and a list with unusable rows are different cases. The empty one is filled with a
// row built from the product itself; the other keeps just the rows that name a unit.
TEST(ProductServiceSteps, NormalizeUnitPrices) {
  const Record product{{"barcode", "12"}, {"main_unit_id", 1}, {"packing_quantity", 6}, {"public_sale_price", 2.5}};
  Records rows = ProductService::_normalize_unit_prices(product, {});
  ASSERT_EQ(rows.size(), 1);
  // The whole record is compared, so a missing key or an extra one fails as surely as a wrong
  // value does.
  EXPECT_EQ(rows[0], (Record{{"unit_id", 1}, {"packing_quantity", 6}, {"sale_price", 2.5}, {"barcode", "12"}}));

  // Of three rows, the one with unit 0 and the one with no unit are dropped. The survivor takes
  // defaults of packing 1 and price 0, not the product's 6 and 2.5, and its barcode is trimmed
  // from " 9 " to "9".
  rows = ProductService::_normalize_unit_prices(
      product, {Record{{"unit_id", 0}}, Record{{"sale_price", 4}}, Record{{"unit_id", 2}, {"barcode", " 9 "}}});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0], (Record{{"unit_id", 2}, {"packing_quantity", 1}, {"sale_price", 0}, {"barcode", "9"}}));

  // Without a main unit there is nothing to hang a default price on, so the result stays empty
  // instead of holding a row with no unit.
  EXPECT_TRUE(ProductService::_normalize_unit_prices(Record{{"barcode", "12"}}, {}).isEmpty());
}

// The message is chosen from the table and column named in the database's text. Both barcode
// columns lead to the same words, and the first case is in lower case to show that letter case
// does not matter.
TEST(ProductServiceSteps, ConflictMessages) {
  const QString code = QStringLiteral("رمز الصنف مستخدم بالفعل لصنف آخر، يرجى اختيار رمز مختلف");
  const QString barcode = QStringLiteral("هذا الباركود مستخدم بالفعل لصنف آخر، يرجى اختيار باركود مختلف");
  const QString other = QStringLiteral("توجد بيانات مكررة تمنع حفظ الصنف، يرجى التحقق من الرمز والباركود");
  // The unit price conflict is a uniqueness failure that names neither the code nor a barcode, so
  // it gets the general duplicate message. A text that is no uniqueness failure comes back
  // unchanged.
  struct Case {
    QString database;
    QString expected;
  } cases[] = {
      {"unique constraint failed: products.code", code},
      {"UNIQUE constraint failed: products.barcode", barcode},
      {"UNIQUE constraint failed: product_barcodes.barcode", barcode},
      {"UNIQUE constraint failed: product_unit_prices.product_id, product_unit_prices.unit_id", other},
      {"FOREIGN KEY constraint failed", "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductService::_friendly_product_conflict_message(c.database), c.expected);
}

// GoogleTest builds a new fixture object for each test, so the service is new each time too.
// ProductStockEditTest derives from this class to reuse both the service and the prepared
// database.
class ProductServiceTest : public tarnu::testing::PreparedDbTest {
 protected:
  ProductService service;

  // Reads the table directly in id order, so the result shows which rows were kept and in what
  // order they were inserted. A primary flag that moves to another row is then visible as a star
  // changing place, as in "NEW* EXTRA" becoming "NEW EXTRA*".
  QString stored_barcodes(qint64 id) {
    QStringList out;
    for (const Record& row : sql_rows("SELECT barcode, is_primary FROM product_barcodes WHERE product_id = ? ORDER BY id", {id})) {
      out << row.value("barcode").toString() + (row.value("is_primary").toInt() ? "*" : "");
    }
    return out.join(' ');
  }
};

// The record handed in is checked after the save because callers go on using it: the trimmed code
// and name must be visible there, along with the barcode, which ends up as the trimmed code "12".
TEST_F(ProductServiceTest, SaveTrimsDefaultsAndFillsTheLists) {
  Record product{{"code", "  12 "}, {"name_ar", " حليب  "}, {"barcode", ""}, {"main_unit_id", 1},
                 {"packing_quantity", 6}, {"public_sale_price", 4.5}};
  const qint64 id = service.save_product(testing::acting_administrator(), product, {});
  EXPECT_EQ(product.value("code").toString(), "12");
  EXPECT_EQ(product.value("name_ar").toString(), "حليب");
  EXPECT_EQ(product.value("barcode").toString(), "12");
  EXPECT_EQ(stored_barcodes(id), "12*");
  const Record loaded = service.load_product(id);
  const QVariantList prices = loaded.value("unit_prices").toList();
  // ASSERT ends the test here if the size is wrong; the lines below index the first element and
  // would read past the end of an empty list.
  ASSERT_EQ(prices.size(), 1);
  // No unit prices were passed, so this row was derived from the product's own fields: price 4.5,
  // packing 6 and the barcode that was itself settled during the save.
  EXPECT_EQ(prices[0].toMap().value("sale_price").toDouble(), 4.5);
  EXPECT_EQ(prices[0].toMap().value("packing_quantity").toDouble(), 6.0);
  EXPECT_EQ(prices[0].toMap().value("barcode").toString(), "12");
  // A loaded product has a stock row to show even though the save was given no stocks.
  EXPECT_EQ(service.load_product(id).value("stocks").toList().size(), 1);
}

// Two products are stored first so that the cases have something to collide with. The refusals
// then run one after another on the same database, and the row count at the end proves that none
// of them left a product behind.
TEST_F(ProductServiceTest, SaveRefusesWithReadableMessages) {
  Record other{{"code", "1"}, {"name_ar", "موجود"}, {"barcode", "B1"}};
  const qint64 other_id = service.save_product(testing::acting_administrator(), other, {});
  Record mine{{"code", "2"}, {"name_ar", "صنفي"}};
  const qint64 mine_id = service.save_product(testing::acting_administrator(), mine, {});

  // The first case has both code and name blank and expects the code message, which fixes the
  // order of the checks. A taken code is tested with an id because a create would renumber it
  // instead of refusing. That id is sent as text, which the save must accept. The unknown unit
  // keeps the database's own wording, in line with the pass-through in ConflictMessages.
  struct Case {
    const char* what;
    Record product;
    std::optional<Records> barcodes;
    QString message;
  } cases[] = {
      {"blank code first", Record{{"code", "  "}, {"name_ar", ""}}, std::nullopt, "رمز الصنف مطلوب"},
      {"blank name", Record{{"code", "9"}, {"name_ar", "  "}}, std::nullopt, "اسم الصنف مطلوب"},
      {"code taken on update", Record{{"id", QString::number(mine_id)}, {"code", "1"}, {"name_ar", "صنفي"}}, std::nullopt,
       "رمز الصنف مستخدم بالفعل لصنف آخر، يرجى اختيار رمز مختلف"},
      {"own barcode taken", Record{{"code", "9"}, {"name_ar", "ج"}, {"barcode", "B1"}}, std::nullopt,
       "هذا الباركود مستخدم بالفعل لصنف آخر، يرجى اختيار باركود مختلف"},
      {"list repeats", Record{{"code", "9"}, {"name_ar", "ج"}}, Records{Record{{"barcode", "R"}}, Record{{"barcode", "R"}}},
       "هذا الباركود مستخدم بالفعل لصنف آخر، يرجى اختيار باركود مختلف"},
      {"unknown unit", Record{{"code", "9"}, {"name_ar", "ج"}, {"main_unit_id", 999}}, std::nullopt,
       "FOREIGN KEY constraint failed"},
  };
  // The loop variable is a non-const reference because save_product writes into the record it is
  // given.
  for (Case& c : cases) {
    EXPECT_EQ(user_error_of([&] { service.save_product(testing::acting_administrator(), c.product, {}, c.barcodes); }), c.message) << c.what;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products").toInt(), 2);
  // The refused update aimed at code "1"; finding "2" still stored shows that the row was not
  // changed on the way to the failure.
  EXPECT_EQ(sql_value("SELECT code FROM products WHERE id = ?", {mine_id}).toString(), "2");
  (void)other_id;
}

// Prices, costs and opening-stock warehouses are checked before anything is
// written: hostile values get words, never the database's own texts.
TEST_F(ProductServiceTest, SaveRefusesPricesAndWarehousesItCannotStore) {
  Record kept{{"code", "1"}, {"name_ar", "موجود"}, {"public_sale_price", 5}};
  const qint64 kept_id = service.save_product(testing::acting_administrator(), kept, {});
  // Each case holds just the fields that make it fail. A price key present with a null value is
  // refused as not a number, while a record without the key saves normally, as the other tests do.
  // The message repeats the offending value, so -0.5 sent as text must come back as -0.5.
  struct Case {
    const char* what;
    Record product;
    Records stocks;
    std::optional<Records> unit_prices;
    QString message;
  } cases[] = {
      {"negative sale price", {{"public_sale_price", -1}}, {}, std::nullopt, "سعر البيع لا يمكن أن يكون سالباً: -1"},
      {"negative second price", {{"sale_price_2", "-0.5"}}, {}, std::nullopt, "سعر البيع 2 لا يمكن أن يكون سالباً: -0.5"},
      {"negative purchase price", {{"last_purchase_cost", -3}}, {}, std::nullopt, "سعر الشراء لا يمكن أن يكون سالباً: -3"},
      {"negative cost", {{"average_cost", -3}}, {}, std::nullopt, "متوسط التكلفة لا يمكن أن يكون سالباً: -3"},
      {"negative minimum", {{"minimum_sale_price", -2}}, {}, std::nullopt, "أقل سعر بيع لا يمكن أن يكون سالباً: -2"},
      {"price as text", {{"public_sale_price", "abc"}}, {}, std::nullopt, "قيمة سعر البيع ليست رقماً صالحاً: abc"},
      {"price null", {{"public_sale_price", QVariant()}}, {}, std::nullopt, "قيمة سعر البيع ليست رقماً صالحاً: "},
      {"price infinite", {{"sale_price_3", "inf"}}, {}, std::nullopt, "قيمة سعر البيع 3 ليست رقماً صالحاً: inf"},
      {"negative unit price", {}, {}, Records{Record{{"unit_id", 1}, {"sale_price", -4}}},
       "سعر بيع الوحدة لا يمكن أن يكون سالباً: -4"},
      {"unknown warehouse", {}, {Record{{"warehouse_id", 77}, {"opening_balance", 5}}}, std::nullopt,
       "المستودع غير موجود: 77"},
      {"warehouse as text", {}, {Record{{"warehouse_id", "x"}, {"opening_balance", 5}}}, std::nullopt,
       "المستودع غير موجود: x"},
  };
  for (Case& c : cases) {
    // Both paths are tried because create and update must apply the same checks. The create uses
    // the free code "9" and the update the existing "1", so neither can fail over the code.
    for (const bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (update ? " on update" : " on create"));
      Record product{{"code", update ? "1" : "9"}, {"name_ar", "ج"}};
      if (update) product["id"] = kept_id;
      // Lays the case's fields over the valid base record, so the bad value is the one thing that
      // can cause the refusal.
      for (auto it = c.product.cbegin(); it != c.product.cend(); ++it) product[it.key()] = it.value();
      // The barcode list is passed as nullopt, meaning not given, just to reach the unit price
      // argument after it.
      EXPECT_EQ(user_error_of([&] { service.save_product(testing::acting_administrator(), product, c.stocks, std::nullopt, c.unit_prices); }),
                c.message);
    }
  }
  // Eleven cases in two modes have been refused by now: the count shows that no create slipped
  // through, the price of 5 that no update did, and the stock query that no row was written for a
  // warehouse other than 1.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT public_sale_price FROM products WHERE id = ?", {kept_id}).toDouble(), 5.0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM product_stocks WHERE warehouse_id <> 1").toInt(), 0);

  // Zero and numbers typed as text (Arabic-Indic digits too) are prices, stored as numbers.
  Record typed{{"code", "8"}, {"name_ar", "د"}, {"public_sale_price", "١٢٫٥"}, {"last_purchase_cost", "0"}};
  const qint64 typed_id = service.save_product(testing::acting_administrator(), typed, {Record{{"warehouse_id", 1}, {"opening_balance", 2}}});
  // typeof is part of the query because SQLite can keep text in a numeric column. "real:12.5"
  // proves that the Arabic-Indic digits were converted to a number before storing.
  EXPECT_EQ(sql_value("SELECT typeof(public_sale_price) || ':' || public_sale_price FROM products WHERE id = ?",
                      {typed_id}).toString(),
            "real:12.5");
}

// A recorded movement blocks deletion. Opening stock alone does not, as
// OpeningStockPostsItsValueAtCost shows when it deletes a product that has nothing else.
TEST_F(ProductServiceTest, AnItemWithMovementsIsNotDeletedAndTheUserIsToldWhy) {
  Record used{{"code", "1"}, {"name_ar", "مستعمل"}};
  const qint64 used_id = service.save_product(testing::acting_administrator(), used, {});
  Record unused{{"code", "2"}, {"name_ar", "جديد"}};
  const qint64 unused_id = service.save_product(testing::acting_administrator(), unused, {});
  // The movement is inserted directly, without changing any balance, so the refusal can come from
  // nothing but the existence of the row.
  sql_exec("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type) VALUES (?, 1, 3, 'in')",
           {used_id});
  EXPECT_EQ(user_error_of([&] { service.delete_product(used_id, testing::acting_administrator()); }),
            "لا يمكن حذف هذا الصنف لأن عليه حركات مسجلة (فواتير أو مرتجعات أو حركات مخزون). "
            "يمكنك منعه من البيع بدلاً من حذفه.");
  // The product must still be there after the refusal; a delete that removed it and then reported
  // an error would pass the message check alone.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products WHERE id = ?", {used_id}).toInt(), 1);
  service.delete_product(unused_id, testing::acting_administrator());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products WHERE id = ?", {unused_id}).toInt(), 0);
}

// A taken code is handled differently on create and on update: here 5 silently becomes the next
// number, 6, whereas an update to a taken code is refused.
TEST_F(ProductServiceTest, CreateRenumbersATakenCode) {
  // The explicit barcode "X5" matters. Without it this product would take "5" as its barcode, and
  // the second save would run into a barcode conflict.
  Record first{{"code", "5"}, {"name_ar", "أ"}, {"barcode", "X5"}};
  service.save_product(testing::acting_administrator(), first, {});
  Record second{{"code", "5"}, {"name_ar", "ب"}};
  // The barcode follows the typed code, which the first product does not use as barcode.
  service.save_product(testing::acting_administrator(), second, {});
  // The new code is written back into the caller's record, so the caller learns the number under
  // which the product was really stored.
  EXPECT_EQ(second.value("code").toString(), "6");
  EXPECT_EQ(second.value("barcode").toString(), "5");
}

// Lists are optional arguments: leaving one out keeps the stored rows, while passing one applies
// it. The product's barcode field and the primary barcode row must agree after any of these saves,
// whichever of the two was changed.
TEST_F(ProductServiceTest, UpdateKeepsListsItIsNotGivenAndMirrorsThePrimary) {
  Record product{{"code", "1"}, {"name_ar", "صنف"}, {"main_unit_id", 1}};
  const qint64 id = service.save_product(testing::acting_administrator(), product, {}, Records{Record{{"barcode", "EXTRA"}}},
                                         Records{Record{{"unit_id", 2}, {"sale_price", 9}}});
  // The list named just EXTRA; the own barcode "1" was added in front of it and, as nothing was
  // flagged, became the primary.
  EXPECT_EQ(stored_barcodes(id), "1* EXTRA");

  Record edited = service.load_product(id);
  edited["public_sale_price"] = 3;
  service.save_product(testing::acting_administrator(), edited, {});  // the item dialog sends no lists
  EXPECT_EQ(stored_barcodes(id), "1* EXTRA");
  // The price list given at creation held unit 2 alone and no row for main unit 1 was added. It
  // must survive a save that sends no list.
  EXPECT_EQ(sql_value("SELECT unit_id FROM product_unit_prices WHERE product_id = ?", {id}).toInt(), 2);

  edited["barcode"] = "NEW";  // the dialog changed the barcode field
  service.save_product(testing::acting_administrator(), edited, {});
  // With no list given, a changed barcode field renames the primary row in place. The old "1" is
  // gone and EXTRA keeps its position.
  EXPECT_EQ(stored_barcodes(id), "NEW* EXTRA");

  // The record still says NEW while the list flags EXTRA. The flag wins: EXTRA goes into the
  // product's field and the caller's record, and NEW, being absent from the list, is kept as an
  // ordinary row.
  service.save_product(testing::acting_administrator(), edited, {}, Records{Record{{"barcode", "EXTRA"}, {"is_primary", true}}});
  EXPECT_EQ(edited.value("barcode").toString(), "EXTRA");
  EXPECT_EQ(sql_value("SELECT barcode FROM products WHERE id = ?", {id}).toString(), "EXTRA");
  EXPECT_EQ(stored_barcodes(id), "NEW EXTRA*");
}

// The product has stock in the new warehouse and none in warehouse 1, so naming a warehouse
// decides whether it is found at all. The null category must not prevent the save.
TEST_F(ProductServiceTest, SearchAndTemplates) {
  const qint64 w2 = testing::new_warehouse("فرع");
  Record product{{"code", "1"}, {"name_ar", "صنف"}, {"main_category_id", QVariant()}};
  service.save_product(testing::acting_administrator(), product, {Record{{"warehouse_id", w2}, {"opening_balance", 2}, {"current_balance", 2}}});
  // A term of spaces counts as no term and lists everything.
  EXPECT_EQ(service.search_products("   ").size(), 1);
  EXPECT_EQ(service.search_products("", std::nullopt, 1).size(), 0);
  EXPECT_EQ(service.search_products("", std::nullopt, w2).size(), 1);

  // The template proposes the next code, 2 after 1, and a stock row for the warehouse asked for.
  // An unknown warehouse falls back to warehouse 1, and no warehouse at all gives a row for both.
  const Record blank = service.new_product_template(w2);
  EXPECT_EQ(blank.value("code").toString(), "2");
  EXPECT_EQ(blank.value("stocks").toList().size(), 1);
  EXPECT_EQ(service.new_product_template(777).value("stocks").toList().first().toMap().value("warehouse_id").toInt(), 1);
  EXPECT_EQ(service.new_product_template().value("stocks").toList().size(), 2);

  // The current product comes from the warehouse's own listing: code 1 for the new warehouse, null
  // for warehouse 1, where nothing is in stock. Callers must be ready for that null.
  const Record bundle = service.bootstrap(w2);
  EXPECT_EQ(bundle.value("products").toList().size(), 1);
  EXPECT_EQ(bundle.value("current_product").toMap().value("code").toString(), "1");
  EXPECT_TRUE(service.bootstrap(1).value("current_product").isNull());
  EXPECT_EQ(user_error_of([&] { service.load_product(999); }), "الصنف غير موجود");
}

// The three items differ in one respect each: in stock, without stock, and blocked with stock. The
// leading letters of the names run against the codes, so the expected order 11, 10, 12 shows a
// listing sorted by name.
TEST_F(ProductServiceTest, EveryItemListingKeepsBlockedAndOutOfStockItems) {
  const qint64 w2 = testing::new_warehouse("فرع");
  Record stocked{{"code", "10"}, {"name_ar", "ب مخزن"}};
  service.save_product(testing::acting_administrator(), stocked, {Record{{"warehouse_id", w2}, {"opening_balance", 3}, {"current_balance", 3}}});
  Record empty{{"code", "11"}, {"name_ar", "أ فارغ"}};
  service.save_product(testing::acting_administrator(), empty, {});
  Record blocked{{"code", "12"}, {"name_ar", "ج موقوف"}, {"is_blocked", 1}};
  service.save_product(testing::acting_administrator(), blocked, {Record{{"warehouse_id", w2}, {"opening_balance", 4}, {"current_balance", 4}}});

  // Shows a row as code/stock/blocked; "12/4/1" is item 12 with 4 in stock and blocked.
  const auto codes = [](const Records& rows) {
    QStringList out;
    for (const Record& row : rows)
      out << row.value("code").toString() + "/" + row.value("warehouse_stock").toString() + "/" +
                 row.value("is_blocked").toString();
    return out.join(' ');
  };
  // search_products hides the blocked item in all cases, but drops the item without stock just
  // when a warehouse is named. search_every_product hides neither. This is why item 11 appears in
  // the saleable column for all warehouses and is missing from the one above it.
  struct Case {
    const char* what;
    QString term;
    std::optional<qint64> warehouse;
    QString saleable;
    QString every;
  } cases[] = {
      {"all, one warehouse", "", w2, "10/3/0", "11/0/0 10/3/0 12/4/1"},
      {"all, every warehouse", "", std::nullopt, "11/0/0 10/3/0", "11/0/0 10/3/0 12/4/1"},
      {"exact code first", "12", w2, "", "12/4/1"},
      {"name part", "موقوف", std::nullopt, "", "12/4/1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codes(service.search_products(c.term, std::nullopt, c.warehouse)), c.saleable) << c.what;
    EXPECT_EQ(codes(service.search_every_product(c.term, c.warehouse)), c.every) << c.what;
  }
}

// Builds a chain of three categories, top over mid over leaf, with the product attached to the
// leaf. The chain supplies a parent, a descendant and a category in use for the refusals below.
TEST_F(ProductServiceTest, CategoriesUnitsAndBarcodes) {
  const qint64 top = service.create_category(tarnu::testing::acting_administrator(), "  أغذية ", 0);
  // A parent id of 0 means no parent and is stored as NULL, not as 0.
  EXPECT_TRUE(sql_value("SELECT parent_id FROM categories WHERE id = ?", {top}).isNull());
  const qint64 mid = service.create_category(tarnu::testing::acting_administrator(), "ألبان", top);
  const qint64 leaf = service.create_category(tarnu::testing::acting_administrator(), "أجبان", mid);
  Record used{{"code", "1"}, {"name_ar", "جبن"}, {"secondary_category_id", leaf}, {"main_unit_id", 1}};
  const qint64 product = service.save_product(testing::acting_administrator(), used, {});

  // The calls are kept as functions and run later against the same tree. The parent case is
  // refused because of its child category, since no product points at top itself. A missing
  // product is reported before a blank barcode, and " 1 " is trimmed and collides with the barcode
  // that the product took from its code, so even the product's own barcode counts as a duplicate.
  struct Case {
    const char* what;
    std::function<void()> call;
    QString message;
  } cases[] = {
      {"blank category", [&] { service.create_category(tarnu::testing::acting_administrator(), " "); },
       "اسم التصنيف مطلوب"},
      {"duplicate category",
       [&] { service.create_category(tarnu::testing::acting_administrator(), "أغذية"); },
       "يوجد تصنيف آخر بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"},
      {"no category id", [&] { service.update_category(tarnu::testing::acting_administrator(), 0, "س"); },
       "اختر التصنيف"},
      {"own parent",
       [&] { service.update_category(tarnu::testing::acting_administrator(), top, "أغذية", top); },
       "لا يمكن أن يكون التصنيف تابعاً لنفسه"},
      {"descendant parent",
       [&] { service.update_category(tarnu::testing::acting_administrator(), top, "أغذية", leaf); },
       "لا يمكن أن يكون التصنيف تابعاً لأحد تصنيفاته الفرعية"},
      {"category in use", [&] { service.delete_category(leaf, testing::acting_administrator()); },
       "لا يمكن حذف التصنيف لأنه مستخدم في منتجات أو تصنيفات فرعية"},
      {"parent in use", [&] { service.delete_category(top, testing::acting_administrator()); },
       "لا يمكن حذف التصنيف لأنه مستخدم في منتجات أو تصنيفات فرعية"},
      {"blank unit", [&] { service.update_unit(tarnu::testing::acting_administrator(), 1, "  ", "x"); },
       "اسم الوحدة مطلوب"},
      {"duplicate unit", [&] { service.create_unit(tarnu::testing::acting_administrator(), "حبة", ""); },
       "توجد وحدة أخرى بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"},
      {"no product",
       [&] { service.add_barcode(tarnu::testing::acting_administrator(), 0, " ", std::nullopt); },
       "اختر الصنف"},
      {"blank barcode",
       [&] { service.add_barcode(tarnu::testing::acting_administrator(), product, "  ", std::nullopt); },
       "أدخل الباركود"},
      {"duplicate barcode",
       [&] { service.add_barcode(tarnu::testing::acting_administrator(), product, " 1 ", std::nullopt); },
       "هذا الباركود مستخدم بالفعل"},
      {"no barcode id", [&] { service.delete_barcode(tarnu::testing::acting_administrator(), 0); },
       "اختر الباركود"},
  };
  for (const Case& c : cases) EXPECT_EQ(user_error_of(c.call), c.message) << c.what;

  // This move must come before the next one. While mid hangs under top, leaf is a descendant of
  // top and putting top under leaf would close a loop; once mid stands alone, the chain mid, leaf,
  // top is allowed.
  service.update_category(tarnu::testing::acting_administrator(), mid, "ألبان",
                          0);  // moving a category to the top is fine
  EXPECT_TRUE(sql_value("SELECT parent_id FROM categories WHERE id = ?", {mid}).isNull());
  service.update_category(tarnu::testing::acting_administrator(), top, "أغذية",
                          leaf);  // no longer a descendant
  EXPECT_EQ(sql_value("SELECT parent_id FROM categories WHERE id = ?", {top}).toLongLong(), leaf);

  const qint64 unit = service.create_unit(tarnu::testing::acting_administrator(), " صندوق ", "");
  // The symbol ends up as the trimmed name.
  EXPECT_EQ(sql_value("SELECT symbol FROM units WHERE id = ?", {unit}).toString(), "صندوق");
  EXPECT_THROW(service.delete_unit(1, testing::acting_administrator()), UserError);  // the product's main unit

  // The last argument makes the new barcode the primary, and a primary set this way must reach the
  // product's own barcode field too, trimmed to "77".
  service.add_barcode(tarnu::testing::acting_administrator(), product, " 77 ", unit, true);
  EXPECT_EQ(sql_value("SELECT barcode FROM products WHERE id = ?", {product}).toString(), "77");
}

// The catalogue is locked when the branch has both a registered code and a token and its main flag
// is stored as something other than "1". With the code, the token or the flag row absent, editing
// stays open.
TEST_F(ProductServiceTest, CatalogueLockFollowsTheBranchIdentity) {
  Record product{{"code", "1"}, {"name_ar", "صنف"}};
  // The product is saved while editing is still allowed, because the reads at the end need one to
  // find.
  const qint64 id = service.save_product(testing::acting_administrator(), product, {});
  const QString locked_main = QStringLiteral(
      "الأصناف والأسعار تُدار من الفرع الرئيسي (الرئيسي) وتصل لهذا الفرع تلقائياً مع المزامنة. التعديل هنا غير متاح.");
  struct Case {
    const char* what;
    QString code;
    QString token;
    // Null and an empty value are different here: null leaves the row out, while an empty value is
    // stored and counts as not main.
    QVariant is_main;  // null: no row
    QString main_name;
    QString message;  // empty: editable
  } cases[] = {
      {"fresh", "", "", QVariant(), "", ""},
      {"code without token", "BR-2", "", "0", "", ""},
      {"registered main", "BR-1", "tok", "1", "", ""},
      {"main flag missing", "BR-2", "tok", QVariant(), "", ""},
      {"only 1 means main", "BR-2", "tok", "true", "", locked_main},
      {"secondary", "BR-2", "tok", "0", "المركز",
       "الأصناف والأسعار تُدار من الفرع الرئيسي (المركز) وتصل لهذا الفرع تلقائياً مع المزامنة. التعديل هنا غير متاح."},
      {"secondary unnamed main", "BR-2", "tok", "", "", locked_main},
  };
  for (const Case& c : cases) {
    set_setting("branch_registered_code", c.code);
    set_setting("branch_main_name", c.main_name);
    // Settings carry over from case to case, so the row is removed first; otherwise the value of
    // the case before would stand in for a flag that is meant to be missing. The token below is
    // cleared for the same reason.
    sql_exec("DELETE FROM system_settings WHERE key = 'branch_is_main'");
    if (!c.is_main.isNull()) set_setting("branch_is_main", c.is_main.toString());
    sql_exec("DELETE FROM local_secrets WHERE key = 'branch_token'");
    if (!c.token.isEmpty()) sql_exec("INSERT INTO local_secrets (key, value) VALUES ('branch_token', ?)", {c.token});
    QString message;
    // The message stays empty unless the lock throws. Any other exception type is not caught here
    // and fails the test.
    try {
      ensure_catalog_editable();
    } catch (const CatalogLockedError& e) {
      message = e.message();
    }
    // The last case has to be a locked one with no main name, since the writes below run under the
    // settings it leaves and expect exactly that text.
    EXPECT_EQ(message, c.message) << c.what;
  }

  // Still locked: every write refuses before looking at its input; reads work.
  const std::function<void()> writes[] = {
      [&] {
        Record p{{"code", ""}};
        service.save_product(testing::acting_administrator(), p, {});
      },
      [&] { service.delete_product(id, testing::acting_administrator()); },
      [&] { service.create_category(tarnu::testing::acting_administrator(), ""); },
      [&] { service.update_category(tarnu::testing::acting_administrator(), 0, ""); },
      [&] { service.delete_category(0, testing::acting_administrator()); },
      [&] { service.create_unit(tarnu::testing::acting_administrator(), "", ""); },
      [&] { service.update_unit(tarnu::testing::acting_administrator(), 1, "", ""); },
      [&] { service.delete_unit(1, testing::acting_administrator()); },
      [&] { service.add_barcode(tarnu::testing::acting_administrator(), 0, "", std::nullopt); },
      [&] { service.set_primary_barcode(tarnu::testing::acting_administrator(), 0); },
      [&] { service.delete_barcode(tarnu::testing::acting_administrator(), 0); },
  };
  // Many of these calls carry input that would be refused anyway, such as an id of 0. Getting the
  // lock message instead of "choose the category" or the like proves that the lock is checked
  // first.
  for (const auto& write : writes) EXPECT_EQ(user_error_of(write), locked_main);
  EXPECT_EQ(service.list_barcodes().size(), 1);
  EXPECT_TRUE(service.load_product(id).contains("stocks"));
}


// Stock edits through the service, as any caller may send them: a typed
// current balance is the warehouse's new balance booked as a stock count
// (movement, count document, journal against 5301) with the opening left
// alone; an opening balance set or changed posts its value at the product's
// cost (1301 against 3201) and moves the live balance by its change.
class ProductStockEditTest : public ProductServiceTest {
 protected:
  // Debit minus credit, so an account that was credited reads as negative: opening stock worth 10
  // shows as 10 on 1301 and -10 on 3201. An account without entries gives 0.
  static double account(const char* code) {
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                     "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?",
                     {QString::fromLatin1(code)})
        .toDouble();
  }
  // Looks at warehouse 1 alone. With no stock row it returns an empty record, whose figures read
  // as 0.
  static Record stock(qint64 id) {
    const Records rows = sql_rows("SELECT opening_balance, current_balance FROM product_stocks "
                                  "WHERE product_id = ? AND warehouse_id = 1",
                                  {id});
    return rows.isEmpty() ? Record() : rows.first();
  }
  // Moves stock directly in the repository, with the type taken from the sign. No journal entry
  // comes with it, so a test that goes on to check the books has to post the matching entry
  // itself.
  static void move(qint64 id, double quantity) {
    local_session([&](Connection& c) {
      InventoryRepository::move_stock(c, id, 1, quantity, quantity > 0 ? "purchase" : "sale", "test", 1, "T");
    });
  }
  // Opening and current balance are sent equal, which makes the product start with no movements
  // beyond its opening. make(4, 2.5) is 4 pieces worth 10.
  qint64 make(double opening, double cost) {
    Record product{{"code", "7"}, {"name_ar", "بن"}, {"average_cost", cost}};
    return service.save_product(testing::acting_administrator(), product, {Record{{"warehouse_id", 1}, {"opening_balance", opening},
                                                 {"current_balance", opening}}});
  }
  // Inventory in the journal equals the stock at its average cost, and the
  // stock card explains every balance.
  static void expect_books_hold() {
    const double value = sql_value("SELECT COALESCE(SUM(s.current_balance * p.average_cost), 0) FROM product_stocks s "
                                   "JOIN products p ON p.id = s.product_id").toDouble();
    // The small tolerance allows for sums of binary fractions, while a difference of a thousandth
    // still fails.
    EXPECT_NEAR(account("1301"), value, 0.0005);
    // Postings in these tests run between these four accounts, so together they must come to zero.
    // An entry whose other side went to a different account would show up here.
    EXPECT_NEAR(account("1301") + account("3201") + account("5301") + account("5101"), 0.0, 0.0005);
    EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
  }
};

TEST_F(ProductStockEditTest, OpeningStockPostsItsValueAtCost) {
  const qint64 id = make(4, 2.5);
  EXPECT_DOUBLE_EQ(account("1301"), 10.0);
  EXPECT_DOUBLE_EQ(account("3201"), -10.0);
  expect_books_hold();

  move(id, -1);  // a sale meanwhile: 3 left
  // Hostile extras are ignored: the opening edit recomputes the live balance.
  Record edit{{"id", id}, {"code", "7"}, {"name_ar", "بن"}};
  // The opening goes from 4 to 6, so the live balance moves by 2 from 3 to 5 and the 500 sent
  // along is not used. The opening value becomes 6 x 2.5 = 15.
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}, {"opening_balance", 6}, {"current_balance", 500}}});
  EXPECT_DOUBLE_EQ(stock(id).value("opening_balance").toDouble(), 6.0);
  EXPECT_DOUBLE_EQ(stock(id).value("current_balance").toDouble(), 5.0);
  EXPECT_DOUBLE_EQ(account("3201"), -15.0);
  // Still one entry after the edit: the product keeps a single opening entry that carries the new
  // value, not one for each change.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'product_opening'").toInt(), 1);

  // The sale's cost is not in this test's journal, so book it the way a sale does.
  local_session([&](Connection& c) {
    // Inventory stands at 15 while the 5 pieces left are worth 12.5. Crediting the 2.5 for the
    // piece sold brings the two together, which expect_books_hold() requires.
    post_journal_entry(c, "sale", "sales_invoice", 1,
                       {PostingLine{{"account_code", "5101"}, {"debit", 2.5}},
                        PostingLine{{"account_code", "1301"}, {"credit", 2.5}}});
  });
  expect_books_hold();

  // A product that only had opening stock takes its entry with it.
  Record other{{"code", "8"}, {"name_ar", "هيل"}, {"average_cost", 4}};
  const qint64 cardamom =
      service.save_product(testing::acting_administrator(), other, {Record{{"warehouse_id", 1}, {"opening_balance", 2}, {"current_balance", 2}}});
  // The second product adds 2 x 4 = 8, and deleting it must bring the account back to exactly
  // 12.5.
  EXPECT_DOUBLE_EQ(account("1301"), 12.5 + 8.0);
  service.delete_product(cardamom, testing::acting_administrator());
  EXPECT_DOUBLE_EQ(account("1301"), 12.5);

  // A warehouse listed twice is stored once, and valued once.
  Record thyme{{"code", "9"}, {"name_ar", "زعتر"}, {"average_cost", 1}};
  service.save_product(testing::acting_administrator(), thyme, {Record{{"warehouse_id", 1}, {"opening_balance", 3}, {"current_balance", 3}},
                               Record{{"warehouse_id", 1}, {"opening_balance", 5}, {"current_balance", 5}}});
  // The later of the two rows counts: 5 pieces at cost 1 add 5, not 3 for the first row or 8 for
  // both.
  EXPECT_DOUBLE_EQ(account("1301"), 12.5 + 5.0);
  expect_books_hold();
}

TEST_F(ProductStockEditTest, TypedBalanceIsTheNewBalanceBookedAsACount) {
  const qint64 id = make(0, 2.5);
  // The purchase is booked in two steps, the movement here and its value of 10 x 2.5 = 25 in the
  // journal below, so that stock and books agree before the edit.
  move(id, 10);  // bought: 10 in stock, opening still 0
  local_session([&](Connection& c) {
    post_journal_entry(c, "purchase", "purchase_invoice", 1,
                       {PostingLine{{"account_code", "1301"}, {"debit", 25}},
                        PostingLine{{"account_code", "3201"}, {"credit", 25}}});
  });

  Record edit{{"id", id}, {"code", "7"}, {"name_ar", "بن"}};
  // The row has no opening balance, and that absence must be read as "leave it alone", not as 0 to
  // be posted. The typed 8 against 10 in stock becomes a count difference of -2.
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}, {"current_balance", 8}}});
  EXPECT_DOUBLE_EQ(stock(id).value("current_balance").toDouble(), 8.0);
  EXPECT_DOUBLE_EQ(stock(id).value("opening_balance").toDouble(), 0.0);
  // Joins the movement to its count document through reference_id, so one row here proves that
  // both were written and that they belong together.
  const Records counted = sql_rows("SELECT m.quantity, m.movement_type, i.system_quantity, i.counted_quantity "
                                   "FROM stock_movements m JOIN inventory_adjustment_items i "
                                   "ON i.adjustment_id = m.reference_id WHERE m.reference_type = 'inventory_adjustment'");
  ASSERT_EQ(counted.size(), 1);
  EXPECT_DOUBLE_EQ(counted[0].value("quantity").toDouble(), -2.0);
  EXPECT_DOUBLE_EQ(counted[0].value("system_quantity").toDouble(), 10.0);
  EXPECT_DOUBLE_EQ(counted[0].value("counted_quantity").toDouble(), 8.0);
  // Two pieces missing at 2.5 are a loss of 5: 5301 is debited and inventory falls from 25 to 20.
  EXPECT_DOUBLE_EQ(account("5301"), 5.0);
  EXPECT_DOUBLE_EQ(account("1301"), 20.0);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());

  // Raised again: the gain is booked the other way.
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}, {"current_balance", "11"}}});
  // From 8 to 11 is a gain of 3, worth 7.5. That takes 5301 from 5 to -2.5 and inventory from 20
  // to 27.5, which is 11 x 2.5. The balance was sent as text and must be read as a number.
  EXPECT_DOUBLE_EQ(stock(id).value("current_balance").toDouble(), 11.0);
  EXPECT_DOUBLE_EQ(account("5301"), -2.5);
  EXPECT_DOUBLE_EQ(account("1301"), 27.5);

  // A row that names only its warehouse, or repeats the stored figures, changes nothing.
  const int entries = sql_value("SELECT COUNT(*) FROM journal_entries").toInt();
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}}, Record{{"warehouse_id", 1}, {"opening_balance", 0},
                                                                  {"current_balance", 11}}});
  // The count of entries is compared, not just the balances, because an entry of zero value would
  // leave the balances as they were.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries").toInt(), entries);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM inventory_adjustments").toInt(), 2);
}

// Eight came in and eight were sold, so the balance is 0 while the opening is still 8. Lowering
// the opening to 0 would then move the live balance to -8, which makes it as much a negative
// balance as typing -5.
TEST_F(ProductStockEditTest, ABalanceBelowZeroIsRefusedUnlessAllowed) {
  const qint64 id = make(8, 1);
  move(id, -8);  // all sold
  struct Case {
    const char* what;
    Record row;
  } cases[] = {
      {"opening lowered past the sales", Record{{"warehouse_id", 1}, {"opening_balance", 0}}},
      {"typed negative balance", Record{{"warehouse_id", 1}, {"current_balance", -5}}},
  };
  Record edit{{"id", id}, {"code", "7"}, {"name_ar", "بن"}};
  for (const Case& c : cases) {
    const QString message = user_error_of([&] { service.save_product(testing::acting_administrator(), edit, {c.row}); });
    // The message is checked by its parts: the product's name, the word for negative, and the
    // present balance with three decimals. The user needs all of them to see which item is meant.
    EXPECT_TRUE(message.contains("بن") && message.contains("سالب") && message.contains("0.000")) << c.what << ": "
                                                                                                    << message.toStdString();
    EXPECT_DOUBLE_EQ(stock(id).value("current_balance").toDouble(), 0.0) << c.what;
    EXPECT_DOUBLE_EQ(stock(id).value("opening_balance").toDouble(), 8.0) << c.what;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM inventory_adjustments").toInt(), 0);
  // The opening value of 8 x 1 is still in the books, so the refused edits posted nothing.
  EXPECT_DOUBLE_EQ(account("3201"), -8.0);

  // Text that is no number and a number of absurd size must both be refused with some message; the
  // wording is left open.
  for (const QVariant& junk : {QVariant("كثير"), QVariant(1e300)}) {
    EXPECT_FALSE(user_error_of([&] {
                   service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}, {"current_balance", junk}}});
                 }).isEmpty());
  }

  // With the setting on, the same edit goes through: the live balance becomes 0 - 8 = -8, and with
  // an opening of 0 the opening value in 3201 disappears.
  set_setting("allow_negative_stock", "1");
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", 1}, {"opening_balance", 0}}});
  EXPECT_DOUBLE_EQ(stock(id).value("current_balance").toDouble(), -8.0);
  EXPECT_DOUBLE_EQ(account("3201"), 0.0);
}

// A cost typed on the card changes the value of the stock held in every
// warehouse: the difference is booked at once, inventory against the count
// account, from the stored cost and quantities whatever else the caller sends.
TEST_F(ProductStockEditTest, TypedCostRevaluesTheStockHeld) {
  const qint64 branch = testing::new_warehouse("فرع");
  const qint64 id = make(6, 5);
  Record edit{{"id", id}, {"code", "7"}, {"name_ar", "بن"}};
  // Names the branch alone, and warehouse 1 keeps its 6 pieces. Together 6 + 4 = 10 pieces at 5
  // make the 50 checked next.
  service.save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", branch}, {"opening_balance", 4}}});
  ASSERT_DOUBLE_EQ(account("1301"), 50.0);  // 10 held at 5

  const auto revaluations = [](qint64 product) {
    return sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'product_revaluation' "
                     "AND reference_id = ?",
                     {product})
        .toInt();
  };
  // The cases form a chain, each starting from the cost stored by the one before. With 10 pieces
  // held, 5 to 6 adds 10, 6 to 4 takes off 20 and 4 to 5 adds 10 again. The step to 6.00001 would
  // be worth 0.0001 and is expected to book nothing. The last case would give 999 instead of 10 if
  // the quantities sent were believed.
  struct Case {
    const char* what;
    Record fields;  // carried with the code and name
    double inventory_change;
    int entries;
    bool refused;
  } cases[] = {
      {"typed higher", Record{{"average_cost", 6}}, 10.0, 1, false},
      {"the same cost again, as text", Record{{"average_cost", "6.000"}}, 0.0, 0, false},
      {"a change that rounds to nothing", Record{{"average_cost", 6.00001}}, 0.0, 0, false},
      {"typed lower", Record{{"average_cost", 4}}, -20.0, 1, false},
      {"below zero", Record{{"average_cost", -1}}, 0.0, 0, true},
      {"with stray stock figures", Record{{"average_cost", 5}, {"total_stock", 999}, {"warehouse_stock", 999},
                                          {"current_balance", 999}}, 10.0, 1, false},
  };
  for (const Case& c : cases) {
    const double inventory = account("1301");
    const double adjustment = account("5301");
    const int entries = revaluations(id);
    // A copy for each case, so that the cost and the stray fields of one do not travel into the
    // next.
    Record product = edit;
    for (auto it = c.fields.cbegin(); it != c.fields.cend(); ++it) product[it.key()] = it.value();
    const QString message = user_error_of([&] { service.save_product(testing::acting_administrator(), product, {}); });
    EXPECT_EQ(!message.isEmpty(), c.refused) << c.what << ": " << message.toStdString();
    // Differences are compared, not balances, because earlier cases have already moved both
    // accounts. 5301 must move by the same amount the other way.
    EXPECT_NEAR(account("1301") - inventory, c.inventory_change, 1e-9) << c.what;
    EXPECT_NEAR(account("5301") - adjustment, -c.inventory_change, 1e-9) << c.what;
    EXPECT_EQ(revaluations(id) - entries, c.entries) << c.what;
    expect_books_hold();
  }
  EXPECT_DOUBLE_EQ(sql_value("SELECT average_cost FROM products WHERE id = ?", {id}).toDouble(), 5.0);
  EXPECT_EQ(revaluations(id), 3);  // each change keeps its own entry

  // The entry names the costs as they are shown: four decimals at most.
  Record fine = edit;
  // The description shows 4.8763 for 4.87625, rounded to four decimals. The query takes the newest
  // entry because the earlier revaluations of this product are still stored.
  fine["average_cost"] = 4.87625;
  service.save_product(testing::acting_administrator(), fine, {});
  EXPECT_EQ(sql_value("SELECT description FROM journal_entries WHERE reference_type = 'product_revaluation' "
                      "AND reference_id = ? ORDER BY id DESC LIMIT 1",
                      {id})
                .toString(),
            QStringLiteral("إعادة تقييم مخزون الصنف 7: التكلفة من 5 إلى 4.8763"));
  // Returns the cost to 5 so that the next step starts from 10 pieces worth 50.
  fine["average_cost"] = 5;
  service.save_product(testing::acting_administrator(), fine, {});

  // A cost and a typed balance in one save: the stock held is revalued, the
  // counted difference is booked at the new cost.
  Record both = edit;
  // Two things happen in a fixed order. The 10 pieces held go from 5 to 7 and add 20, making 70;
  // then warehouse 1 is counted from 6 to 8, and those 2 are booked at the new cost for 14. The
  // total is 84, or 12 x 7. Valuing the counted pieces at 5 would leave inventory 4 short.
  both["average_cost"] = 7;
  service.save_product(testing::acting_administrator(), both, {Record{{"warehouse_id", 1}, {"current_balance", 8}}});
  EXPECT_NEAR(account("1301"), 12.0 * 7, 1e-9);
  expect_books_hold();

  // No stock held: nothing to revalue.
  Record empty{{"code", "8"}, {"name_ar", "هيل"}, {"average_cost", 3}};
  const qint64 cardamom = service.save_product(testing::acting_administrator(), empty, {});
  // The id turns the next save into an update. Without it, the save would be a create and would be
  // given another code.
  empty["id"] = cardamom;
  empty["average_cost"] = 9;
  service.save_product(testing::acting_administrator(), empty, {});
  EXPECT_EQ(revaluations(cardamom), 0);

  // Stock sold below zero is valued below zero, so its revaluation credits inventory.
  set_setting("allow_negative_stock", "1");
  // Two pieces sold from nothing at cost 9 are worth -18, which the entry below books so that the
  // books agree before the cost changes.
  move(cardamom, -2);
  local_session([&](Connection& c) {
    post_journal_entry(c, "sale", "sales_invoice", 2,
                       {PostingLine{{"account_code", "5101"}, {"debit", 18}},
                        PostingLine{{"account_code", "1301"}, {"credit", 18}}});
  });
  empty["average_cost"] = 10;
  service.save_product(testing::acting_administrator(), empty, {});
  // Going from 9 to 10 with -2 in stock changes the value by -2, from 66 to 64. Taking the
  // quantity as positive would raise inventory instead.
  EXPECT_NEAR(account("1301"), 12.0 * 7 - 2 * 10, 1e-9);
  expect_books_hold();

  // A product with opening stock only takes its revaluations with it.
  Record thyme{{"code", "9"}, {"name_ar", "زعتر"}, {"average_cost", 1}};
  const qint64 thyme_id =
      service.save_product(testing::acting_administrator(), thyme, {Record{{"warehouse_id", 1}, {"opening_balance", 3}, {"current_balance", 3}}});
  thyme["id"] = thyme_id;
  thyme["average_cost"] = 2;
  service.save_product(testing::acting_administrator(), thyme, {});
  EXPECT_EQ(revaluations(thyme_id), 1);
  service.delete_product(thyme_id, testing::acting_administrator());
  // Deleting must remove both the opening entry of 3 and the revaluation that added another 3. If
  // either stayed, inventory would hold value for a product that no longer exists and the next
  // check would fail.
  EXPECT_EQ(revaluations(thyme_id), 0);
  expect_books_hold();
  testing::expect_books_check_passes(QStringLiteral("product_revaluation.db"));
}

}  // namespace
}  // namespace tarnu
