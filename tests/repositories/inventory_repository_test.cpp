/*
 * Runs InventoryRepository against a prepared database and checks warehouses, stock balances,
 * stock counts and transfers by reading back the tables they write. A warehouse copy, count,
 * transfer or cancellation has to keep three records in step: the balance in product_stocks, the
 * rows in stock_movements and, where value changes, the journal. Several tests therefore end with
 * the check that a balance equals its opening plus its movements. Others force a failure halfway
 * and expect no rows and no used number, or compare statement counts for short and long documents.
 * Warehouse 1 exists from the start and is the main one.
 */
#include "accounting_pos/repositories/inventory_repository.h"

#include <gtest/gtest.h>

#include "repositories/books_check.h"
#include "repositories/catalog_test_helpers.h"
#include "support/forwarding_connection.h"
#include "support/statement_counter.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::new_warehouse;
using testing::set_setting;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

class InventoryRepositoryTest : public tarnu::testing::PreparedDbTest {
 protected:
  InventoryRepository repo;

  // The quantity goes in as given, sign included. The name only serves messages and stored lines,
  // so the default is enough where neither is checked.
  static Record line(qint64 product_id, double quantity, const QString& name = QStringLiteral("صنف")) {
    return Record{{"product_id", product_id}, {"product_name", name}, {"quantity", quantity}};
  }
  // The system quantity is what the caller believes is in stock. It may differ from the real
  // balance, and some tests do that on purpose.
  static Record count_line(qint64 product_id, double system, double counted) {
    return Record{{"product_id", product_id}, {"product_name", "صنف"}, {"system_quantity", system},
                  {"counted_quantity", counted}};
  }
  Record transfer(qint64 from, qint64 to, const Records& items, const QVariant& notes = QVariant()) {
    Record header{{"from_warehouse_id", from}, {"to_warehouse_id", to}};
    // Without notes the key is left out entirely, so the repository sees a header that never
    // mentioned them.
    if (notes.isValid()) header["notes"] = notes;
    return repo.create_transfer(header, items);
  }
  Records journal_lines(const QString& reference_type, qint64 reference_id) {
    // Sorting by item id gives the lines in posting order, which is why tests can take lines[0] as
    // the debit and lines[1] as the credit.
    return sql_rows("SELECT a.code, i.debit, i.credit, i.description, e.description AS entry FROM journal_items i "
                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                    "WHERE e.reference_type = ? AND e.reference_id = ? ORDER BY i.id",
                    {reference_type, reference_id});
  }
};

// ---------------------------------------------------------------- warehouses

TEST_F(InventoryRepositoryTest, CopyModesSeedTheNewWarehouse) {
  const qint64 drinks = local_session([](Connection& c) {
    return c.execute("INSERT INTO categories (name) VALUES ('مشروبات')").lastrowid();
  });
  // Source warehouse 1: A 4 (opening 10), B 0, C -2, D 5 in another category.
  const qint64 a = make_product("A", "أ", 10);
  // Makes opening and current balance differ (10 and 4), so the copy shows which one it takes:
  // A:4/4 means the current balance becomes both values of the new row.
  local_session([&](Connection& c) { InventoryRepository::move_stock(c, a, 1, -6, "x", "x", 1, ""); });
  const qint64 b = make_product("B", "ب");
  local_session([&](Connection& c) {
    // Adding zero gives B a stock row with balance 0, which make_product does not create for a
    // product without stock.
    InventoryRepository::add_stock(c, b, 1, 0);
    c.execute("UPDATE products SET main_category_id = ? WHERE id IN (?, ?)", {drinks, a, b});
  });
  const qint64 cc = make_product("C", "ج", -2);
  const qint64 d = make_product("D", "د", 5);
  (void)cc;
  (void)d;

  // The in_stock modes keep only balances above zero, so both B (0) and C (-2) drop out, while the
  // other balance modes carry C over as negative. Mode names are case sensitive: "ALL_ZERO" copies
  // nothing and raises no error, and neither does a mode without a source.
  struct Case {
    QString mode;
    std::optional<qint64> source;
    std::optional<qint64> category;
    QString expected;  // "code:opening/current" sorted by code
  } cases[] = {
      {"none", 1, std::nullopt, ""},
      {"all_zero", 1, std::nullopt, "A:0/0 B:0/0 C:0/0 D:0/0"},
      {"all_balances", 1, std::nullopt, "A:4/4 B:0/0 C:-2/-2 D:5/5"},
      {"in_stock_zero", 1, std::nullopt, "A:0/0 D:0/0"},
      {"in_stock_balances", 1, std::nullopt, "A:4/4 D:5/5"},
      {"products_zero", 1, std::nullopt, "A:0/0 B:0/0 C:0/0 D:0/0"},
      {"products_balances", 1, std::nullopt, "A:4/4 B:0/0 C:-2/-2 D:5/5"},
      {"in_stock_balances", 1, drinks, "A:4/4"},
      {"all_zero", 1, drinks, "A:0/0 B:0/0"},
      {"ALL_ZERO", 1, std::nullopt, ""},
      {"all_zero", std::nullopt, std::nullopt, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The spaces around the name are there to be trimmed, and the check after the loop expects
    // "مستودع 1" in the table.
    const qint64 id = repo.create_warehouse(QStringLiteral("  مستودع %1 ").arg(++n), c.source, c.mode, c.category);
    QStringList rows;
    for (const Record& r : sql_rows("SELECT p.code, s.opening_balance, s.current_balance, s.sync_status FROM "
                                    "product_stocks s JOIN products p ON p.id = s.product_id WHERE s.warehouse_id = ? "
                                    "ORDER BY p.code",
                                    {id})) {
      rows << QStringLiteral("%1:%2/%3").arg(r.value("code").toString(), format_g(r.value("opening_balance").toDouble()),
                                             format_g(r.value("current_balance").toDouble()));
      EXPECT_EQ(r.value("sync_status").toString(), "pending");
    }
    EXPECT_EQ(rows.join(' '), c.expected) << c.mode.toStdString();
  }
  EXPECT_EQ(sql_value("SELECT name FROM warehouses WHERE id = 2").toString(), "مستودع 1");
  EXPECT_EQ(balance(a, 1), 4.0);  // the source is untouched
  // Trimming happens before the insert, so this name collides with the first one created and the
  // database refuses the duplicate.
  EXPECT_THROW(repo.create_warehouse(" مستودع 1"), IntegrityError);
}

TEST_F(InventoryRepositoryTest, DeleteGuardListsEveryBlockerInTableOrder) {
  const qint64 w = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 10);
  sql_exec("INSERT INTO sales_invoices (invoice_no, warehouse_id) VALUES ('INV-1', ?), ('INV-2', ?)", {w, w});
  transfer(1, w, {line(p, 2), line(p, 1)});  // one outgoing from 1, two movements into w
  // The summary also holds the uses with a count of zero: 16 entries here, although only three of
  // them have rows. The message below names just those three.
  const WarehouseDeleteSummary summary = repo.warehouse_delete_summary(w);
  EXPECT_FALSE(summary.is_main);
  // Every use the schema has but the stock rows, the ones added later too.
  QStringList uses;
  for (const auto& [use, count] : summary.blockers) uses << use.table + '.' + use.column;
  for (const char* later : {"customers.warehouse_id", "customer_points_transactions.warehouse_id",
                            "branch_transfers.warehouse_id"})
    EXPECT_TRUE(uses.contains(QLatin1String(later))) << later;
  EXPECT_FALSE(uses.contains(QStringLiteral("product_stocks.warehouse_id")));
  EXPECT_EQ(summary.blockers.size(), 16);
  EXPECT_EQ(summary.stock_rows, 1);
  // One stock row holds both transferred lines, 2 + 1 = 3.
  EXPECT_DOUBLE_EQ(summary.stock_quantity, 3.0);

  try {
    // Passing true allows stock rows to be cleared, but it does not override real documents. The
    // refusal must come before any clearing, so the stock row is counted again afterwards.
    repo.delete_warehouse(w, true);
    FAIL() << "delete went through";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n"
                                          "- فواتير مبيعات: 2\n"
                                          "- تحويلات واردة إلى الفرع: 1\n"
                                          "- حركات مخزون: 2\n\n"
                                          "انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى."));
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM product_stocks WHERE warehouse_id = ?", {w}).toInt(), 1);
}

TEST_F(InventoryRepositoryTest, DeleteRulesForMainStockRowsAndUsers) {
  // The clean flag is the second argument of delete_warehouse. It helps only against plain stock
  // rows and never lets the main warehouse go.
  struct Case {
    const char* what;
    bool main;
    bool stock_row;
    bool clean;
    QString error;  // empty: deleted
  } cases[] = {
      {"main", true, false, true, "لا يمكن حذف المستودع الرئيسي"},
      {"stock row", false, true, false, "لا يمكن حذف المستودع لارتباطه بأرصدة منتجات"},
      {"stock row cleaned", false, true, true, ""},
      {"nothing", false, false, false, ""},
  };
  const qint64 p = make_product("1", "صنف");
  int n = 0;
  for (const Case& c : cases) {
    qint64 w = 1;
    if (!c.main) {
      w = new_warehouse(QStringLiteral("و%1").arg(++n));
      // Inserted directly, because stock brought in through the repository would also leave a
      // movement, and a movement blocks the deletion on its own.
      if (c.stock_row) sql_exec("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (?, ?, 12.5)", {p, w});
    }
    QString error;
    try {
      repo.delete_warehouse(w, c.clean);
    } catch (const UserError& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error) << c.what;
    // A refused warehouse must still be there and a deleted one must be gone, so the absence of an
    // exception alone does not pass.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses WHERE id = ?", {w}).toInt(), c.error.isEmpty() ? 0 : 1)
        << c.what;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements").toInt(), 0);
  // An unknown id is ignored, not reported.
  EXPECT_NO_THROW(repo.delete_warehouse(999));
}

// Stock rows that a warehouse brings with it or takes away move their value
// in the books: copied balances are opening stock at the average, deleted
// ones leave as a count to zero would.
TEST_F(InventoryRepositoryTest, CopiedAndDeletedBalancesMoveTheirValueInTheBooks) {
  // Debits minus credits over the whole journal. An account that is credited therefore goes down,
  // which is why the copied amount is expected with a minus sign on 3201.
  const auto net = [](const char* code) {
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                     "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?",
                     {code})
        .toDouble();
  };
  // 10 at 2.3349 (booked 23.35) and -2 at 4 (-8.00) in the main warehouse.
  make_product("A", "شاي", 10, 1, 2.3349);
  make_product("B", "ملح", -2, 1, 4);
  const double start = net("1301");
  // 23.35 - 8.00 = 15.35. Each product's value is rounded to two places by itself, before the sum.
  ASSERT_NEAR(start, 15.35, 1e-9);
  const struct {
    const char* mode;
    // in_stock_balances leaves out the product at -2, so its -8.00 is missing and 23.35 is copied
    // rather than 15.35.
    double copied;  // into 1301 from 3201
  } cases[] = {{"all_balances", 15.35}, {"in_stock_balances", 23.35}, {"products_balances", 15.35}, {"all_zero", 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // These must be read again on each pass. Deleting a warehouse brings 1301 back to its start
    // but books the value to 5301, not back to 3201, so both of these accounts keep growing from
    // case to case.
    const double opening = net("3201"), adjusted = net("5301");
    const qint64 w = repo.create_warehouse(QStringLiteral("فرع %1").arg(++n), 1, c.mode);
    EXPECT_NEAR(net("1301") - start, c.copied, 1e-9);
    EXPECT_NEAR(net("3201") - opening, -c.copied, 1e-9);
    testing::expect_books_check_passes(QStringLiteral("warehouse_copied.db"));
    // The copied warehouse holds stock rows, so without true the deletion would be refused. There
    // are no documents in it to block it.
    repo.delete_warehouse(w, true);
    EXPECT_NEAR(net("1301"), start, 1e-9);
    EXPECT_NEAR(net("5301") - adjusted, c.copied, 1e-9);
    testing::expect_books_check_passes(QStringLiteral("warehouse_deleted.db"));
  }
  // Stock typed into a branch in the product editor goes with the branch.
  const qint64 branch = new_warehouse("فرع");
  make_product("C", "بن", 10, branch, 2.3349);
  ASSERT_NEAR(net("1301") - start, 23.35, 1e-9);
  // 10 at 2.3349 is again 23.35. The value leaves 1301 although this stock came from an opening
  // balance and not from a copy.
  repo.delete_warehouse(branch, true);
  EXPECT_NEAR(net("1301"), start, 1e-9);
  testing::expect_books_check_passes(QStringLiteral("warehouse_deleted.db"));
}

// ---------------------------------------------------------------- stock balances

TEST_F(InventoryRepositoryTest, StockToleranceAndShortageMessage) {
  // A request may exceed the balance by a tiny amount, so that floating-point residue does not
  // block a sale of everything: 5.0000000005 passes against 5, while 5.001 fails.
  const qint64 p = make_product("1", "سكر", 5);
  // Has no stock row, which counts as 0.000 available. The message still says "سكر", since the
  // name comes from the argument and not from the products table.
  const qint64 none = make_product("2", "ملح");
  struct Case {
    qint64 product;
    double quantity;
    QString error;
  } cases[] = {
      {p, 5.0000000005, ""},
      {p, 5.001, "الرصيد غير كافٍ للصنف سكر في المستودع، المتوفر 5.000"},
      {none, 1, "الرصيد غير كافٍ للصنف سكر في المستودع، المتوفر 0.000"},
  };
  for (const Case& c : cases) {
    QString error;
    try {
      local_session([&](Connection& conn) { InventoryRepository::require_stock(conn, c.product, 1, c.quantity, "سكر"); });
    } catch (const UserError& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error) << c.quantity;
  }
}

// Spaces and letter case are ignored and the Arabic yes counts, but this is not a test for
// non-zero: "2" is false. A missing or empty setting means that negative stock is not allowed.
TEST_F(InventoryRepositoryTest, NegativeStockSettingUsesTheTruthyParser) {
  struct Case {
    QVariant value;  // null: no row
    bool allowed;
  } cases[] = {{" TRUE ", true}, {"Yes", true}, {"1", true}, {"نعم", true}, {"0", false},
               {"2", false},     {"", false},   {QVariant(), false}};
  for (const Case& c : cases) {
    // Null deletes the row so that a missing setting is tested apart from one stored as an empty
    // string.
    if (c.value.isNull()) sql_exec("DELETE FROM system_settings WHERE key = 'allow_negative_stock'");
    else set_setting("allow_negative_stock", c.value.toString());
    EXPECT_EQ(local_session([](Connection& conn) { return InventoryRepository::allow_negative_stock(conn); }), c.allowed)
        << c.value.toString().toStdString();
  }
}

TEST_F(InventoryRepositoryTest, StockSearchSumsAndNamesWarehouses) {
  const qint64 w2 = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 12.5);
  // Gives the product a second row, with a negative balance and no opening: the sums become 12.5 -
  // 3 = 9.5 current and 12.5 opening.
  local_session([&](Connection& c) { InventoryRepository::add_stock(c, p, w2, -3); });
  const qint64 empty = make_product("2", "فارغ");

  const Records all = repo.search_stock();
  ASSERT_EQ(all.size(), 2);
  // The search order is not part of this test, so the row is found by its product id.
  const Record& row = all[0].value("product_id").toLongLong() == p ? all[0] : all[1];
  EXPECT_DOUBLE_EQ(row.value("current_balance").toDouble(), 9.5);
  EXPECT_DOUBLE_EQ(row.value("opening_balance").toDouble(), 12.5);
  const QStringList pieces = row.value("warehouse_name").toString().split(" | ");
  // Compared as a set, because the order of the joined warehouses is not checked either. Balances
  // are printed with two decimals.
  EXPECT_EQ(QSet<QString>(pieces.begin(), pieces.end()),
            (QSet<QString>{QStringLiteral("المستودع الرئيسي: 12.50"), QStringLiteral("فرع: -3.00")}));
  const Record& other = all[0].value("product_id").toLongLong() == empty ? all[0] : all[1];
  EXPECT_EQ(other.value("warehouse_name").toString(), "");

  const Records in_w2 = repo.search_stock("", w2);
  ASSERT_EQ(in_w2.size(), 1);  // negative counts, the empty product does not
  EXPECT_DOUBLE_EQ(in_w2[0].value("current_balance").toDouble(), -3.0);
  EXPECT_EQ(in_w2[0].value("warehouse_name").toString(), "فرع: -3.00");
  // A product without a row in the warehouse reads as zero instead of failing.
  EXPECT_EQ(repo.get_product_stock(empty, w2), 0.0);
}

// ---------------------------------------------------------------- stock counts

TEST_F(InventoryRepositoryTest, StockCountMovesBalancesAndPostsTheNetValue) {
  // A gains 2 at 2.5, which is +5, and B loses 1 at 7, which is -7. The entry carries only the net
  // of -2: debit 5301 and credit 1301 with 2.0, so the two products do not appear separately in
  // the books.
  const qint64 a = make_product("A", "أ", 10, 1, 2.5);
  const qint64 b = make_product("B", "ب", 4, 1, 7);
  // An empty number asks for a generated one, which is also written back into the header.
  Record header{{"warehouse_id", 1}, {"adjustment_no", ""}};
  const Record ref = repo.create_adjustment(header, {count_line(a, 10, 12), count_line(b, 4, 3)});
  EXPECT_EQ(ref.value("adjustment_no").toString(), "ADJ-000001");
  EXPECT_EQ(header.value("adjustment_no").toString(), "ADJ-000001");
  EXPECT_DOUBLE_EQ(balance(a, 1), 12.0);
  EXPECT_DOUBLE_EQ(balance(b, 1), 3.0);
  const Records lines = journal_lines("inventory_adjustment", ref.value("id").toLongLong());
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].value("code").toString(), "5301");
  EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 2.0);
  EXPECT_EQ(lines[1].value("code").toString(), "1301");
  EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), 2.0);
  EXPECT_EQ(lines[0].value("description").toString(), "ADJ-000001");
  EXPECT_EQ(lines[0].value("entry").toString(), "تسوية جرد ADJ-000001");
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

// A loss debits 5301 and a gain debits 1301, with the difference times the cost: (4 - 1) * 2.5 =
// 7.5 and (6 - 4) * 2.5 = 5.0. A value that rounds to zero posts no entry, yet the balance still
// takes the counted quantity.
TEST_F(InventoryRepositoryTest, StockCountJournalByNetValue) {
  struct Case {
    double cost;
    double system;
    double counted;
    QString debit;  // empty: no entry
    double amount;
  } cases[] = {
      {2.5, 4, 1, "5301", 7.5},
      {2.5, 4, 6, "1301", 5.0},
      {2.5, 4, 4, "", 0},
      {0.004, 0, 1, "", 0},  // below the currency's unit
      {0.005, 0, 1, "1301", 0.01},
      {0, 0, 9, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new product for each case keeps cost and balance independent of the cases before it.
    const qint64 p = make_product(QStringLiteral("P%1").arg(++n), "صنف", c.system, 1, c.cost);
    Record header{{"warehouse_id", 1}};
    const Record ref = repo.create_adjustment(header, {count_line(p, c.system, c.counted)});
    const Records lines = journal_lines("inventory_adjustment", ref.value("id").toLongLong());
    if (c.debit.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty()) << n;
    } else {
      ASSERT_EQ(lines.size(), 2) << n;
      EXPECT_EQ(lines[0].value("code").toString(), c.debit) << n;
      EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), c.amount) << n;
    }
    EXPECT_DOUBLE_EQ(balance(p, 1), c.counted) << n;
  }
  // One movement per case, including the one where the count equals the balance and nothing
  // changes.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'inventory_adjustment'").toInt(), 6);
}

// From a till every statement is a round trip: a count of a whole store
// must cost what a count of two lines does.
TEST_F(InventoryRepositoryTest, ACountCostsTheSameStatementsWhateverItsLineCount) {
  // Forwards to the real connection and counts calls of the sent() hook.
  struct Counting : testing::ForwardingConnection {
    using ForwardingConnection::ForwardingConnection;
    int sent_count = 0;
    void sent() override { ++sent_count; }
  };
  // Lives outside the lambda so that product codes stay unique across both calls.
  int made = 0;
  const auto statements = [&](int lines) {
    Records items;
    for (int i = 0; i < lines; ++i) {
      // Every third product has no stock row in the warehouse yet.
      const qint64 p = make_product(QStringLiteral("S%1").arg(++made), "صنف", i % 3 == 2 ? 0 : 5, 1, 2);
      // Counted quantities cycle through 4, 5 and 6, which mixes a loss, an unchanged line and a
      // gain. The products without a row start from 0, whatever system quantity is passed.
      items << count_line(p, 5, 4 + i % 3);
    }
    // Created after the products, so that their setup is not counted.
    Counting c(get_local_connection());
    Record header{{"warehouse_id", 1}};
    // Calls the inner write step directly, because create_adjustment offers no way to pass a
    // connection. The commit is then up to the caller.
    InventoryRepository::_write_adjustment(c, header, items);
    c.commit();
    return c.sent_count;
  };
  EXPECT_EQ(statements(60), statements(3));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'inventory_adjustment'").toInt(), 63);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

// The second line of a product sees the balance and the worth its first line left.
TEST_F(InventoryRepositoryTest, AProductCountedTwiceStartsFromItsFirstLine) {
  const qint64 p = make_product("A", "أ", 10, 1, 2.5);
  Record header{{"warehouse_id", 1}};
  // Both lines claim a system quantity of 10. The second is stored with 12, since the balance left
  // by the first line wins over the caller's value.
  const Record ref = repo.create_adjustment(header, {count_line(p, 10, 12), count_line(p, 10, 9)});
  const qint64 id = ref.value("id").toLongLong();
  const Records items = sql_rows("SELECT system_quantity, difference FROM inventory_adjustment_items "
                                 "WHERE adjustment_id = ? ORDER BY id", {id});
  ASSERT_EQ(items.size(), 2);
  EXPECT_DOUBLE_EQ(items[1].value("system_quantity").toDouble(), 12.0);
  EXPECT_DOUBLE_EQ(items[1].value("difference").toDouble(), -3.0);
  const Records moves = sql_rows("SELECT quantity, value FROM stock_movements WHERE reference_type = "
                                 "'inventory_adjustment' AND reference_id = ? ORDER BY id", {id});
  ASSERT_EQ(moves.size(), 2);
  // 10 to 12 is +2 * 2.5 = 5.0 and 12 to 9 is -3 * 2.5 = -7.5. The net of -2.5 is what the journal
  // posts as a debit on 5301.
  EXPECT_DOUBLE_EQ(moves[0].value("value").toDouble(), 5.0);
  EXPECT_DOUBLE_EQ(moves[1].value("value").toDouble(), -7.5);
  EXPECT_DOUBLE_EQ(balance(p, 1), 9.0);
  const Records lines = journal_lines("inventory_adjustment", id);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].value("code").toString(), "5301");
  EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 2.5);
}

TEST_F(InventoryRepositoryTest, FailedStockCountLeavesNothing) {
  const qint64 p = make_product("1", "صنف", 3);
  Record header{{"warehouse_id", 1}};
  // The counted quantity is text that is no number, and the record after it lacks system_quantity.
  // Either one must be refused, not read as zero.
  const Record bad_quantity{{"product_id", p}, {"product_name", "صنف"}, {"system_quantity", 0},
                            {"counted_quantity", "كثير"}};
  const Record missing_key{{"product_id", p}, {"product_name", "صنف"}, {"counted_quantity", 1}};
  for (const Record& bad : {bad_quantity, missing_key}) {
    // The valid line comes first, so its change from 3 to 5 has to be undone when the second one
    // fails.
    EXPECT_THROW(repo.create_adjustment(header, {count_line(p, 3, 5), bad}), UserError);
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM inventory_adjustments").toInt(), 0);
  EXPECT_DOUBLE_EQ(balance(p, 1), 3.0);
  EXPECT_EQ(repo.next_adjustment_no(), "ADJ-000001");
}

// ---------------------------------------------------------------- transfers

TEST_F(InventoryRepositoryTest, TransferAndItsCancellation) {
  const qint64 w2 = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 10);
  // The negative quantity is taken by its size: 3 move from warehouse 1 to w2, and 3 is what the
  // item row stores.
  const Record ref = transfer(1, w2, {line(p, -3)});
  const qint64 id = ref.value("id").toLongLong();
  EXPECT_EQ(ref.value("transfer_no").toString(), "TRF-000001");
  EXPECT_DOUBLE_EQ(balance(p, 1), 7.0);
  EXPECT_DOUBLE_EQ(balance(p, w2), 3.0);
  EXPECT_EQ(sql_value("SELECT quantity FROM stock_transfer_items WHERE transfer_id = ?", {id}).toDouble(), 3.0);

  const qint64 user = testing::insert_test_user("storekeeper", "Secret#123");
  repo.cancel_transfer(id, user, "تالف   ");
  repo.cancel_transfer(id, user, "again");  // already cancelled: nothing happens
  EXPECT_DOUBLE_EQ(balance(p, 1), 10.0);
  EXPECT_DOUBLE_EQ(balance(p, w2), 0.0);
  const Record header = sql_rows("SELECT status, notes, cancelled_at FROM stock_transfers WHERE id = ?", {id}).first();
  EXPECT_EQ(header.value("status").toString(), "cancelled");
  EXPECT_EQ(header.value("notes").toString(), "\nملغى: تالف");  // TRIM takes spaces only
  EXPECT_FALSE(header.value("cancelled_at").isNull());
  QStringList movements;
  for (const Record& m : sql_rows("SELECT movement_type, warehouse_id, quantity, notes FROM stock_movements "
                                  "WHERE reference_type = 'stock_transfer' AND reference_id = ? ORDER BY id",
                                  {id})) {
    movements << QStringLiteral("%1@%2:%3").arg(m.value("movement_type").toString(), m.value("warehouse_id").toString(),
                                                 format_g(m.value("quantity").toDouble()));
    EXPECT_EQ(m.value("notes").toString(), "TRF-000001");
  }
  // A cancellation adds opposite movements and leaves the first two in place. It takes the goods
  // out of the destination before it returns them to the source.
  EXPECT_EQ(movements, (QStringList{"stock_transfer_out@1:-3", QStringLiteral("stock_transfer_in@%1:3").arg(w2),
                                    QStringLiteral("stock_transfer_cancel_out@%1:-3").arg(w2),
                                    "stock_transfer_cancel_in@1:3"}));
  const Records audit = sql_rows("SELECT user_id, action, entity_no, description FROM audit_logs "
                                 "WHERE entity_type = 'stock_transfer' AND entity_id = ?",
                                 {id});
  // Exactly one audit row, so the second cancel call logged nothing.
  ASSERT_EQ(audit.size(), 1);
  EXPECT_EQ(audit[0].value("description").toString(), "إلغاء تحويل مخزني TRF-000001");
  EXPECT_EQ(audit[0].value("action").toString(), "cancel");
  EXPECT_EQ(audit[0].value("user_id").toLongLong(), user);

  const Records list = repo.list_transfers();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].value("status").toString(), "cancelled");
  // The cancelled transfer stays listed with its original quantity.
  EXPECT_EQ(list[0].value("total_quantity").toDouble(), 3.0);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
}

TEST_F(InventoryRepositoryTest, CancellationNotes) {
  const qint64 w2 = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 100);
  struct Case {
    QVariant notes;
    QString reason;
    QString expected;
  } cases[] = {
      {QVariant(), "", "\nملغى"},
      {"قديم", "", "قديم\nملغى"},
      {QVariant(), "  سبب  ", "\nملغى:   سبب"},
      {QVariant(), "   ", "\nملغى:"},
  };
  for (const Case& c : cases) {
    const qint64 id = transfer(1, w2, {line(p, 1)}, c.notes).value("id").toLongLong();
    repo.cancel_transfer(id, std::nullopt, c.reason);
    EXPECT_EQ(sql_value("SELECT notes FROM stock_transfers WHERE id = ?", {id}).toString(), c.expected);
  }
  EXPECT_THROW(repo.cancel_transfer(999), UserError);
  // A status that is neither completed nor cancelled. Cancelled would return quietly, as the test
  // above shows, but this one must raise an error.
  sql_exec("UPDATE stock_transfers SET status = 'in_transit' WHERE id = 1");
  try {
    repo.cancel_transfer(1);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "لا يمكن إلغاء هذا التحويل في حالته الحالية");
  }
}

TEST_F(InventoryRepositoryTest, ShortTransferLeavesNothing) {
  const qint64 w2 = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 5);
  try {
    // Each line alone would fit into 5. The first leaves 2, so the second fails, and the message
    // quotes 2.000, the balance at that moment.
    transfer(1, w2, {line(p, 3), line(p, 3)});
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "الرصيد غير كافٍ للصنف صنف في المستودع، المتوفر 2.000");
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_transfers").toInt(), 0);
  // Zero is expected because the opening stock from make_product writes no movement.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements").toInt(), 0);
  EXPECT_DOUBLE_EQ(balance(p, 1), 5.0);
  EXPECT_EQ(repo.next_transfer_no(), "TRF-000001");
}

// From a till every statement is a round trip: moving a whole shelf, and
// taking it back, must cost what moving two products does. Each product
// comes twice, so the stock check of a line sees what the one before left.
TEST_F(InventoryRepositoryTest, ALongTransferAndItsCancellationSendTheStatementsOfAShortOne) {
  const qint64 w2 = new_warehouse("فرع");
  int made = 0;
  // Counts the statements sent while the given function runs, so creating the products stays out
  // of the figures.
  testing::StatementCounter counter;
  const auto statements = [&](int lines) {
    Records items;
    for (int i = 0; i < lines / 2; ++i) {
      const qint64 p = make_product(QStringLiteral("T%1").arg(++made), "صنف", 5);
      // The two lines use up the 5 in stock exactly, so the second passes only if it sees 3 left
      // and not less.
      items << line(p, 2) << line(p, 3);
    }
    Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", w2}};
    qint64 id = 0;
    const int sent = counter.of([&] { id = repo.create_transfer(header, items).value("id").toLongLong(); });
    return std::pair{sent, counter.of([&] { repo.cancel_transfer(id); })};
  };
  // Compares two pairs, the cost of creating and the cost of cancelling, for 30 products against
  // 2.
  EXPECT_EQ(statements(60), statements(4));
  // Every product went out whole, and came back.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM product_stocks WHERE warehouse_id = 1 AND current_balance <> 5").toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM product_stocks WHERE warehouse_id = ? AND current_balance <> 0", {w2})
                .toInt(),
            0);
  // 60 + 4 = 64 lines, and each one writes an out and an in for the transfer and another two for
  // the cancellation.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE reference_type = 'stock_transfer'").toInt(), 4 * 64);
  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
  // The check still sees what the earlier lines of the transfer took.
  const qint64 p = make_product("S", "صنف", 5);
  Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", w2}};
  // 3 + 2 empties the shelf, so the last 0.5 must be refused and the whole transfer undone.
  EXPECT_THROW(counter.of([&] { repo.create_transfer(header, {line(p, 3), line(p, 2), line(p, 0.5)}); }), UserError);
  EXPECT_DOUBLE_EQ(balance(p, 1), 5.0);
}

TEST_F(InventoryRepositoryTest, CancellingAfterGoodsLeftTheDestination) {
  const qint64 w2 = new_warehouse("فرع");
  const qint64 p = make_product("1", "صنف", 5);
  const qint64 id = transfer(1, w2, {line(p, 4)}).value("id").toLongLong();
  // Of the 4 delivered units 2 are sold, so the destination cannot give back all 4.
  local_session([&](Connection& c) { InventoryRepository::move_stock(c, p, w2, -2, "sale", "sales_invoice", 1, ""); });
  EXPECT_THROW(repo.cancel_transfer(id), UserError);
  EXPECT_EQ(sql_value("SELECT status FROM stock_transfers WHERE id = ?", {id}).toString(), "completed");
  set_setting("allow_negative_stock", "نعم");
  // With negative stock allowed the full quantity is returned: the destination goes to 2 - 4 = -2
  // and the source to 1 + 4 = 5.
  repo.cancel_transfer(id);
  EXPECT_DOUBLE_EQ(balance(p, w2), -2.0);
  EXPECT_DOUBLE_EQ(balance(p, 1), 5.0);
}

// current_balance = opening_balance + movements after a mix of every stock writer.
TEST_F(InventoryRepositoryTest, MixedScenarioKeepsBalancesEqualToMovements) {
  // The steps depend on each other's results. The count below, for example, states a system
  // quantity of 4 for product a, which is 5 received minus 1 sent back.
  ProductRepository products;
  const qint64 w2 = new_warehouse("فرع");
  const qint64 a = make_product("A", "أ", 20, 1, 1.5);
  const qint64 b = make_product("B", "ب", 8, 1, 4);
  const qint64 t1 = transfer(1, w2, {line(a, 5), line(b, 2)}).value("id").toLongLong();
  transfer(w2, 1, {line(a, 1)});
  Record count{{"warehouse_id", w2}};
  repo.create_adjustment(count, {count_line(a, 4, 6), count_line(b, 2, 1)});
  repo.cancel_transfer(transfer(1, w2, {line(b, 3)}).value("id").toLongLong());
  local_session([&](Connection& c) { InventoryRepository::move_stock(c, a, 1, -2.25, "sale", "sales_invoice", 9, ""); });
  // Changing an opening balance shifts the current one by the difference: 20 to 25 adds 5 in
  // warehouse 1, and 0 to 1 adds 1 in w2. The current_balance of 0 in the input is not taken over.
  products.update_product(a, Record{{"name_ar", "أ"}},
                          {Record{{"warehouse_id", 1}, {"opening_balance", 25}, {"current_balance", 0}},
                           Record{{"warehouse_id", w2}, {"opening_balance", 1}, {"current_balance", 0}}},
                          std::nullopt, std::nullopt);
  const qint64 w3 = repo.create_warehouse("نسخة", w2, "all_balances");
  (void)t1;
  (void)w3;

  EXPECT_TRUE(testing::stock_invariant_breaches().isEmpty());
  EXPECT_DOUBLE_EQ(balance(a, 1), 20 - 5 + 1 - 2.25 + 5);
  EXPECT_DOUBLE_EQ(balance(a, w2), 5 - 1 + 2 + 1);
  // The transfer of 3 that was cancelled at once leaves no trace in the balance, so only the 2
  // received and the loss of 1 count.
  EXPECT_DOUBLE_EQ(balance(b, w2), 2 - 1);
  // The copy takes the balance of w2 as it stands at the end, 5 - 1 + 2 + 1 = 7.
  EXPECT_DOUBLE_EQ(balance(a, w3), 7);
}

}  // namespace
}  // namespace tarnu
