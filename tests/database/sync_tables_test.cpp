/*
 * Checks the list of synchronised tables and the triggers that record changes for synchronisation.
 * A track trigger raises sync_rev on an update and turns synced into modified; a delete trigger
 * leaves a row in sync_deletions, and a reinsert trigger removes it again. A write that changes
 * sync_rev itself is not tracked, and the tests use this both as a case and as a way to reset
 * rows. ensure_sync_triggers must be repeatable and able to repair an older database.
 */
#include <QDir>
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/sync_tables.h"
#include "support/migrated_db.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

TEST(SyncTables, ListAndRecordIdRule) {
  // ASSERT, since first() and last() below must not be called on an empty list.
  ASSERT_EQ(SYNC_TABLES.size(), 40);
  EXPECT_EQ(SYNC_TABLES.first(), "roles");
  EXPECT_EQ(SYNC_TABLES.last(), "activity_logs");
  for (const QString& table : SYNC_TABLES) EXPECT_TRUE(SCHEMA_TABLES.contains(table)) << table.toStdString();
  for (const char* local : {"system_settings", "document_sequences", "backup_logs", "held_sales_invoices",
                            "held_sales_invoice_items", "einvoicing_credentials", "einvoicing_submissions"})
    EXPECT_FALSE(SYNC_TABLES.contains(local)) << local;
  // product_stocks is identified by two columns, which are packed into one number: product 12 in
  // warehouse 3 gives 12 * 1000000 + 3 = 12000003. The result is unique as long as warehouse ids
  // stay below 1000000.
  EXPECT_EQ(record_id_sql("product_stocks", "OLD"), "(OLD.product_id * 1000000 + OLD.warehouse_id)");
  EXPECT_EQ(record_id_sql("products", "NEW"), "NEW.id");
  EXPECT_EQ(PRIVATE_COLUMNS.value("users"), QSet<QString>({"salt", "password_hash"}));
  EXPECT_EQ(LOCAL_SYNC_COLUMNS, QSet<QString>({"sync_status", "sync_rev"}));
}

class SyncTriggersTest : public testing::MigratedDbTest {
 protected:
  // The base class has to open the migrated database before the triggers can be added. Warehouses
  // 1 and 3 are there for the stock rows of the delete test.
  void SetUp() override {
    MigratedDbTest::SetUp();
    ensure_sync_triggers(*db_);
    db_->execute("INSERT INTO warehouses (id, name) VALUES (1, 'w1'), (3, 'w3')");
    db_->commit();
  }
  // Name and SQL are joined, so comparing two lists also notices a trigger whose body changed
  // under the same name.
  QStringList triggers() {
    QStringList names;
    for (const Row& row : db_->execute("SELECT name || ':' || sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
      names.append(row[0].toString());
    return names;
  }
  int count(const QString& sql, const QVariantList& p = {}) { return db_->execute(sql, p).scalar().toInt(); }
  // Dereferences the first row without a check, so the query must return one.
  Record row(const QString& sql, const QVariantList& p = {}) { return *db_->execute(sql, p).fetchone_map(); }
  QList<QVariantList> tombstones() {
    QList<QVariantList> out;
    for (const Row& r : db_->execute("SELECT table_name, record_id FROM sync_deletions ORDER BY id")) out.append({r[0], r[1]});
    return out;
  }
};

TEST_F(SyncTriggersTest, EveryTrackedTableHasItsTriggersAndASecondRunChangesNothing) {
  const QStringList before = triggers();
  // The colon ends the name, so a trigger whose name is merely longer does not count as a match.
  const auto has = [&before](const QString& name) {
    return std::any_of(before.begin(), before.end(), [&](const QString& t) { return t.startsWith(name + ":"); });
  };
  // 40 synchronised tables and the 4 local ones checked below are tracked. With 40 delete and 40
  // reinsert triggers that makes 44 + 40 + 40 = 124.
  EXPECT_EQ(before.filter("_sync_track:").size(), 44);
  EXPECT_EQ(before.filter("_sync_delete:").size(), 40);
  EXPECT_EQ(before.filter("_sync_reinsert:").size(), 40);
  EXPECT_EQ(before.size(), 124);  // the older "_updated_at" trigger is gone
  for (const QString& table : SYNC_TABLES) {
    EXPECT_TRUE(has("trg_" + table + "_sync_track")) << table.toStdString();
    EXPECT_TRUE(has("trg_" + table + "_sync_delete")) << table.toStdString();
    EXPECT_TRUE(has("trg_" + table + "_sync_reinsert")) << table.toStdString();
  }
  for (const char* local : {"system_settings", "backup_logs", "held_sales_invoices", "held_sales_invoice_items"}) {
    EXPECT_TRUE(has(QStringLiteral("trg_%1_sync_track").arg(local))) << local;
    // Local tables are never sent, so their deletions need no record.
    EXPECT_FALSE(has(QStringLiteral("trg_%1_sync_delete").arg(local))) << local;
  }
  ensure_sync_triggers(*db_);
  EXPECT_EQ(triggers(), before);
}

TEST_F(SyncTriggersTest, UpdatesRaiseTheRevisionAndTurnSyncedIntoModified) {
  // Starts as synced with revision 0 and an old time, so a change of status, revision or time can
  // be seen separately.
  db_->execute("INSERT INTO units (id, name, sync_status, updated_at) VALUES (1, 'u', 'synced', '2000-01-01 00:00:00')");
  db_->commit();
  struct Case {
    const char* statement;
    const char* status;
    int rev;
    bool stamped;
  };
  // The cases build on each other: rev is the running total for the one row. The first goes from
  // synced and 0 to modified and 1. The second names its own status, pending, which is kept. The
  // third writes synced without changing sync_rev, so it still ends as modified with 3. The fourth
  // raises sync_rev to 4 itself, so status and time stay as written. The last matches no row.
  const Case cases[] = {
      {"UPDATE units SET name = 'a' WHERE id = 1", "modified", 1, true},
      {"UPDATE units SET name = 'b', sync_status = 'pending' WHERE id = 1", "pending", 2, true},
      {"UPDATE units SET name = 'c', sync_status = 'synced' WHERE id = 1", "modified", 3, true},
      // The synchronisation's own write changes sync_rev and is left alone.
      {"UPDATE units SET sync_status = 'synced', sync_rev = sync_rev + 1, updated_at = '2000-01-01 00:00:00' "
       "WHERE id = 1",
       "synced", 4, false},
      {"UPDATE units SET name = 'd' WHERE id = 99", "synced", 4, false},
  };
  for (const Case& c : cases) {
    db_->execute(c.statement);
    db_->commit();
    const Record r = row("SELECT sync_status, sync_rev, updated_at FROM units WHERE id = 1");
    EXPECT_EQ(r["sync_status"], c.status) << c.statement;
    EXPECT_EQ(r["sync_rev"], c.rev) << c.statement;
    EXPECT_EQ(r["updated_at"] != "2000-01-01 00:00:00", c.stamped) << c.statement;
    // Puts the old time back for the next case. Setting updated_at alone would be tracked and
    // stamped anew, so sync_rev is raised along with it and then lowered again, for example 1 to 2
    // and back to 1.
    db_->execute("UPDATE units SET updated_at = '2000-01-01 00:00:00', sync_rev = sync_rev + 1 WHERE id = 1");
    db_->execute("UPDATE units SET sync_rev = sync_rev - 1 WHERE id = 1");  // both change sync_rev: untracked
    db_->commit();
  }

  // activity_logs has no updated_at: revision and status only.
  db_->execute("INSERT INTO activity_logs (id, description, sync_status) VALUES (1, 'x', 'synced')");
  db_->execute("UPDATE activity_logs SET description = 'y' WHERE id = 1");
  db_->commit();
  EXPECT_EQ(row("SELECT sync_status, sync_rev FROM activity_logs"), Record({{"sync_status", "modified"}, {"sync_rev", 1}}));
}

TEST_F(SyncTriggersTest, DeletesLeaveTombstonesAndReinsertsWithdrawThem) {
  Connection& c = *db_;
  c.execute("INSERT INTO products (id, code, name_ar) VALUES (12, 'P12', 'p')");
  c.execute("INSERT INTO product_stocks (product_id, warehouse_id) VALUES (12, 3)");
  c.execute("INSERT INTO product_stocks (product_id, warehouse_id) VALUES (12, 1)");
  c.execute("INSERT INTO product_barcodes (id, product_id, barcode) VALUES (5, 12, '1')");
  c.commit();

  c.execute("DELETE FROM product_stocks WHERE product_id = 12 AND warehouse_id = 3");
  // The record id is the packed one: 12 * 1000000 + 3.
  EXPECT_EQ(tombstones(), QList<QVariantList>({{"product_stocks", 12000003}}));
  // The pair is the same as before, so its packed id matches the tombstone and removes it.
  // Otherwise a stock row that exists again would still be listed as deleted.
  c.execute("INSERT INTO product_stocks (product_id, warehouse_id) VALUES (12, 3)");
  EXPECT_TRUE(tombstones().isEmpty());

  // A cascade leaves one tombstone per removed row.
  c.execute("DELETE FROM products WHERE id = 12");
  c.commit();
  QList<QVariantList> stones = tombstones();
  // The order in which a cascade removes rows is not relied on. Sorting by table name and id as
  // text puts product_ before products, because the underscore has a lower character code than s.
  std::sort(stones.begin(), stones.end(),
            [](const QVariantList& a, const QVariantList& b) { return a[0].toString() + a[1].toString() < b[0].toString() + b[1].toString(); });
  // Deleting one product gives four entries: its barcode, its two stock rows and the product
  // itself.
  EXPECT_EQ(stones, QList<QVariantList>({{"product_barcodes", 5},
                                         {"product_stocks", 12000001},
                                         {"product_stocks", 12000003},
                                         {"products", 12}}));
  // Tables outside the list leave none.
  c.execute("INSERT INTO backup_logs (id, backup_path) VALUES (1, 'x')");
  c.execute("DELETE FROM backup_logs");
  c.commit();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions WHERE table_name = 'backup_logs'"), 0);

  // Deleting twice and re-inserting once withdraws every tombstone of that id.
  c.execute("INSERT INTO products (id, code, name_ar) VALUES (12, 'P12', 'p')");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions WHERE table_name = 'products'"), 0);
  c.commit();
}

TEST_F(SyncTriggersTest, OlderTriggersAndMissingColumnsAreRepaired) {
  Connection& c = *db_;
  // Builds the state of an older database: the current trigger is missing and one with the former
  // name suffix takes its place.
  c.execute("DROP TRIGGER trg_customer_points_transactions_sync_track");
  c.execute("CREATE TRIGGER trg_customer_points_transactions_updated_at AFTER UPDATE ON customer_points_transactions "
            "BEGIN UPDATE customer_points_transactions SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id; END");
  // A table with sync_status but no sync_rev, whose name needs quoting.
  c.execute("CREATE TABLE \"odd table\" (id INTEGER PRIMARY KEY, sync_status TEXT NOT NULL DEFAULT 'local')");
  c.execute("INSERT INTO \"odd table\" (id) VALUES (1)");
  // The table is on the synchronised list, so the next call has to pass over it instead of failing
  // when it creates triggers.
  c.execute("DROP TABLE stock_transfer_items");  // a synchronised table that is missing
  c.commit();

  ensure_sync_triggers(c);
  const QStringList names = triggers();
  EXPECT_TRUE(names.filter("trg_customer_points_transactions_updated_at:").isEmpty());
  EXPECT_EQ(names.filter("trg_customer_points_transactions_sync_track:").size(), 1);
  // The space in the table name carries over into the trigger name, so both have to be quoted in
  // the generated SQL.
  EXPECT_EQ(names.filter("trg_odd table_sync_track:").size(), 1);
  // The missing column was added, and the row that already existed got 0.
  EXPECT_EQ(count("SELECT sync_rev FROM \"odd table\""), 0);
  // Writes synced without changing sync_rev, so the new trigger treats it as an ordinary edit and
  // leaves modified with revision 1. The table has no updated_at, so the trigger must do without
  // that column.
  c.execute("UPDATE \"odd table\" SET sync_status = 'synced' WHERE id = 1");
  c.commit();
  EXPECT_EQ(row("SELECT sync_status, sync_rev FROM \"odd table\""), Record({{"sync_status", "modified"}, {"sync_rev", 1}}));
}

}  // namespace
}  // namespace tarnu
