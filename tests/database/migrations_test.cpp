#include <QDir>
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/schema.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Records statements instead of running them.
class RecordingConnection : public Connection {
 public:
  QStringList statements;
  // The other execute overload and executemany both end here, so each call leaves one entry
  // whatever its parameters or row count. The cursor returned is default-constructed and carries
  // no result.
  Cursor execute(const QString& sql, const QVariantList& = {}) override {
    statements.append(sql);
    return Cursor();
  }
  Cursor execute(const QString& sql, const QVariantMap&) override { return execute(sql, QVariantList()); }
  Cursor executemany(const QString& sql, const QList<QVariantList>&) override { return execute(sql); }
  void execute_script(const QString&) override {}
  void commit() override {}
  void rollback() override {}
  bool in_transaction() const override { return false; }
  void close() override {}
};

// Forwards to a real connection; runs a hook before each "BEGIN IMMEDIATE".
class HookedConnection : public Connection {
 public:
  explicit HookedConnection(Connection& inner) : inner_(inner) {}
  // Called before the statement is forwarded, so this runner's transaction is not open yet and
  // another connection can still write.
  std::function<void(int)> before_begin;  // argument: how many BEGINs came before
  Cursor execute(const QString& sql, const QVariantList& p = {}) override {
    // The match is on the exact text, so a BEGIN spelled otherwise or sent through execute_script
    // passes without the hook. The counter moves only while a hook is set; the first call gets 0.
    if (sql == QLatin1String("BEGIN IMMEDIATE") && before_begin) before_begin(begins_++);
    return inner_.execute(sql, p);
  }
  Cursor execute(const QString& sql, const QVariantMap& p) override { return inner_.execute(sql, p); }
  Cursor executemany(const QString& sql, const QList<QVariantList>& p) override { return inner_.executemany(sql, p); }
  void execute_script(const QString& s) override { inner_.execute_script(s); }
  void commit() override { inner_.commit(); }
  void rollback() override { inner_.rollback(); }
  bool in_transaction() const override { return inner_.in_transaction(); }
  void close() override { inner_.close(); }

 private:
  // Held by reference and not owned: the wrapped connection must outlive this object.
  Connection& inner_;
  int begins_ = 0;
};

// Each test gets its own connection to the database at DB_PATH(). Nothing is created in it up
// front, so a test calls fresh_layout(), loads the legacy schema or makes its own table first.
class MigrationsTest : public testing::AppDirTest {
 protected:
  void SetUp() override {
    // SQLite creates a missing database file but not missing directories, so the folder has to
    // exist before the open.
    QDir().mkpath(DATA_DIR());
    db_ = open_sqlite_connection(DB_PATH());
  }
  void TearDown() override { db_->close(); }
  // Creates the layout only; no migration has run or been recorded after this call.
  void fresh_layout() { db_->execute_script(QString::fromUtf8(SCHEMA_SQL)); }
  int count(const QString& sql, const QVariantList& params = {}) { return db_->execute(sql, params).scalar().toInt(); }
  QVariant value(const QString& sql, const QVariantList& params = {}) { return db_->execute(sql, params).scalar(); }

  ConnectionPtr db_;
};

TEST(ExecuteStatements, SplitsAtSemicolonsAndSkipsBlankPieces) {
  RecordingConnection c;
  // Cutting at each semicolon gives "SELECT 1", an empty piece, two pieces of pure whitespace and
  // "\n  SELECT 2 ". Blank pieces are dropped, while the kept ones go through untrimmed, which is
  // why the expected second statement still has its newline and spaces.
  execute_statements(c, "SELECT 1;;  \n ;\n  SELECT 2 ;  \n");
  EXPECT_EQ(c.statements, QStringList({"SELECT 1", "\n  SELECT 2 "}));
}

TEST(MigrationList, VersionsNamesAndSchemaVersion) {
  const QStringList names = {"legacy_incremental_columns", "performance_indexes", "loyalty_and_security_defaults",
                             "local_secrets_table", "sync_deletions_and_revisions", "stock_transfer_status",
                             "lan_devices", "branch_transfers", "tax_regime", "customer_national_address",
                             "stock_movement_value", "document_keys", "purchase_tax_rate",
                             "document_digests", "keys_for_every_document", "points_adjustment_keys"};
  // An ASSERT, because the loop below indexes the list up to 15 and must not run on a shorter one.
  ASSERT_EQ(MIGRATIONS.size(), 16);
  for (int i = 0; i < 16; ++i) {
    // Versions are consecutive from 1 in list order, so a new migration goes at the end with the
    // next number, and the counts in this file change with it.
    EXPECT_EQ(MIGRATIONS[i].version, i + 1);
    EXPECT_EQ(MIGRATIONS[i].name, names[i]);
  }
  EXPECT_EQ(schema_version(), 16);
  EXPECT_EQ(QString::fromUtf8(PERFORMANCE_INDEXES_SQL).count("CREATE INDEX IF NOT EXISTS"), 56);
}

TEST_F(MigrationsTest, ColumnHelpersQuoteNamesAndReportWhatTheyDid) {
  // A name that needs quoting, as one read from the catalogue could.
  db_->execute("CREATE TABLE \"odd \"\"name\" (id INTEGER PRIMARY KEY)");
  db_->execute("INSERT INTO \"odd \"\"name\" (id) VALUES (1)");
  db_->commit();
  const QString odd = "odd \"name";
  // The helpers take the raw name and do the quoting themselves: odd "name is passed as it is,
  // while the hand-written SQL above has to double the inner quote.
  EXPECT_EQ(table_columns(*db_, odd), QSet<QString>({"id"}));
  EXPECT_TRUE(add_column_if_missing(*db_, odd, "flag", "INTEGER NOT NULL DEFAULT 7"));
  // The second call finds the column and reports false instead of failing, which lets a migration
  // run on a layout that already has it.
  EXPECT_FALSE(add_column_if_missing(*db_, odd, "flag", "INTEGER NOT NULL DEFAULT 7"));
  // The row was inserted before the column existed, so the 7 comes from the column default. SQLite
  // refuses to add a NOT NULL column without a non-null default.
  EXPECT_EQ(value("SELECT flag FROM \"odd \"\"name\"").toInt(), 7);
  // The check is case-sensitive on the reported names; a missing table has none.
  EXPECT_TRUE(table_columns(*db_, "no_such_table").isEmpty());
  // An empty column set looks the same as "column missing", so a wrong table name is not skipped
  // quietly but surfaces as an error.
  EXPECT_THROW(add_column_if_missing(*db_, "no_such_table", "x", "TEXT"), OperationalError);
  EXPECT_EQ(quote_literal("it's"), "'it''s'");
}

TEST_F(MigrationsTest, FreshLayoutRunsAllElevenOnceWithTheirEffects) {
  fresh_layout();
  // The return value lists the versions applied by this call, in the order they ran, not
  // everything recorded.
  EXPECT_EQ(run_migrations(*db_), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(current_version(*db_), 16);
  QStringList recorded;
  for (const Row& row : db_->execute("SELECT name FROM schema_migrations ORDER BY version")) recorded.append(row[0].toString());
  EXPECT_EQ(recorded.first(), "legacy_incremental_columns");
  EXPECT_EQ(recorded.last(), "points_adjustment_keys");
  // With all versions recorded, a second run has nothing to do and returns an empty list.
  EXPECT_TRUE(run_migrations(*db_).isEmpty());

  // Migration 1 adds only the four columns the layout lacks and the old trigger.
  EXPECT_TRUE(table_columns(*db_, "users").contains("failed_login_attempts"));
  EXPECT_TRUE(table_columns(*db_, "sales_invoices").contains("security_signature"));
  EXPECT_TRUE(table_columns(*db_, "audit_logs").contains("current_hash"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trg_customer_points_transactions_updated_at'"), 1);
  // Migration 2: 56 indexes besides the layout's two, the two of migrations 5 and 8, the three of 12 and the
  // fifteen of 15 and the one of 16.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            56 + 2 + 2 + 3 + 15 + 1);
  // Migration 3: the loyalty rows only (the value changes find no rows yet).
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_settings WHERE key LIKE 'loyalty_%'"), 10);
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'loyalty_point_value'"), "0.01");
  // Migrations 4, 7, 8: empty tables.
  for (const char* table : {"local_secrets", "lan_devices", "branch_transfers", "sync_deletions"})
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
  // Migration 5: sync_rev on the 44 tables with sync_status, and nowhere else.
  int with_rev = 0;
  for (const QString& table : SCHEMA_TABLES) {
    const QSet<QString> cols = table_columns(*db_, table);
    // Compares the two answers rather than expecting true, so a table that has sync_rev without
    // sync_status fails as well.
    EXPECT_EQ(cols.contains("sync_rev"), cols.contains("sync_status")) << table.toStdString();
    with_rev += cols.contains("sync_rev");
  }
  // Fixes the total too, since the comparison in the loop would also hold if no table had either
  // column.
  EXPECT_EQ(with_rev, 44);
  // Migration 6 and 9.
  EXPECT_TRUE(table_columns(*db_, "stock_transfers").contains("cancelled_at"));
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'tax_regime'"), "");
  // Ten loyalty rows plus tax_regime make 11, so the migrations put no other setting into a fresh
  // layout.
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_settings"), 11);
  // Migration 10: the customer's national address, one column a part.
  for (const char* column : {"address_street", "address_building", "address_district", "address_city",
                             "address_postal", "address_country"})
    EXPECT_TRUE(table_columns(*db_, "customers").contains(column)) << column;
  // Migration 11: what each stock movement posted to inventory.
  EXPECT_TRUE(table_columns(*db_, "stock_movements").contains("value"));
  // Migration 12: one document per till key, any number without one.
  for (const char* table : {"sales_invoices", "sales_returns", "purchase_invoices"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(table_columns(*db_, table).contains("client_key"));
    // Searches the stored index definition, not the index name. Indexes SQLite makes itself for
    // UNIQUE or PRIMARY KEY constraints have a null sql there and are not counted.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                   "AND sql LIKE 'CREATE UNIQUE INDEX%client_key%'"),
                    {QString::fromLatin1(table)}),
              1);
  }
  // Migration 13: the VAT rate a purchase was saved at.
  EXPECT_TRUE(table_columns(*db_, "purchase_invoices").contains("tax_rate"));
  // Migrations 14 to 16: beside each key, the digest of its document; every
  // other document a device saves has a unique key of its own.
  for (const char* table : {"sales_invoices", "sales_returns", "purchase_invoices"})
    EXPECT_TRUE(table_columns(*db_, table).contains("client_digest")) << table;
  // Sixteen tables, matching the fifteen indexes of migration 15 and the one of 16 in the index
  // total above; customer_points_transactions is the one from 16.
  for (const char* table : {"receipt_vouchers", "payment_vouchers", "expenses", "journal_entries", "cashier_sessions",
                            "cash_drawer_movements", "inventory_adjustments", "stock_transfers", "purchase_returns",
                            "held_sales_invoices", "customers", "suppliers", "products", "branch_transfers",
                            "warehouses", "customer_points_transactions"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(table_columns(*db_, table).contains("client_digest"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                   "AND sql LIKE 'CREATE UNIQUE INDEX%client_key%'"),
                    {QString::fromLatin1(table)}),
              1);
  }
}

TEST_F(MigrationsTest, RecordedVersionsAreSkippedAndGapsFilled) {
  fresh_layout();
  // Makes the bookkeeping table ahead of the runner, so that versions can be recorded by hand.
  ensure_migrations_table(*db_);
  // Version 3 is a gap in the middle and 17 lies beyond the list. The name 'x' differs from the
  // real one, yet 3 counts as applied: only the number decides.
  db_->execute("INSERT INTO schema_migrations (version, name) VALUES (3, 'x'), (17, 'from a newer build')");
  db_->commit();
  // A recorded 17 does not hold back lower versions, so the runner looks at each version rather
  // than at the highest one.
  EXPECT_EQ(run_migrations(*db_), QList<int>({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_settings WHERE key LIKE 'loyalty_%'"), 0);  // 3 never ran
  // The current version is the highest one recorded, here above the 16 that schema_version()
  // reports.
  EXPECT_EQ(current_version(*db_), 17);
  EXPECT_EQ(applied_versions(*db_), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST_F(MigrationsTest, AFailingMigrationIsRolledBackAloneAndRethrown) {
  db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  // Listed as 2, 1, 3 on purpose. Column "a" exists afterwards, so version 1 ran before the
  // failing 2 despite its place in the list.
  const QList<Migration> list = {
      {2,
       "breaks",
       [](Connection& c) {
         add_column_if_missing(c, "t", "b1", "TEXT");
         add_column_if_missing(c, "t", "b2", "TEXT");
         c.execute("INSERT INTO t (id) VALUES (1)");
         // Thrown after two column additions and an insert, so the rollback has both schema and
         // row changes to undo; SQLite covers both in one transaction.
         throw OperationalError("boom");
       }},
      {1, "works", [](Connection& c) { add_column_if_missing(c, "t", "a", "TEXT"); }},
      {3, "never", [](Connection& c) { add_column_if_missing(c, "t", "c", "TEXT"); }},
  };
  try {
    run_migrations(*db_, list);
    FAIL() << "no error";
  } catch (const OperationalError& error) {
    EXPECT_EQ(error.message(), "boom");
  }
  // Column "a" survives from version 1, b1 and b2 are rolled back, and "c" is missing because the
  // run stops at the first failure.
  EXPECT_EQ(table_columns(*db_, "t"), QSet<QString>({"id", "a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 0);
  // Version 2 stays unrecorded, so a later run would try it again.
  EXPECT_EQ(applied_versions(*db_), QList<int>({1}));
  EXPECT_FALSE(db_->in_transaction());
}

TEST_F(MigrationsTest, CallersOpenTransactionIsCommittedOnlyWhenSomethingIsPending) {
  db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  const QList<Migration> list = {{1, "one", [](Connection&) {}}};
  db_->execute("INSERT INTO t (id) VALUES (1)");
  run_migrations(*db_, list);
  // Has nothing left to undo for row 1: the runner had committed the caller's work before starting
  // its own transaction.
  db_->rollback();
  EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 1);  // committed before migration 1

  db_->execute("INSERT INTO t (id) VALUES (2)");
  // Version 1 is already recorded, so this call must leave the caller's open transaction alone;
  // the rollback below then removes row 2 and the count stays at 1.
  EXPECT_TRUE(run_migrations(*db_, list).isEmpty());
  EXPECT_TRUE(db_->in_transaction());
  db_->rollback();
  EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(MigrationsTest, AVersionAppliedByAnotherConnectionMeanwhileIsSkipped) {
  db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  ensure_migrations_table(*db_);
  int second_ran = 0;
  const QList<Migration> list = {
      {1, "one", [](Connection& c) { add_column_if_missing(c, "t", "a", "TEXT"); }},
      {2, "two", [&second_ran](Connection&) { ++second_ran; }},
      {3, "three", [](Connection& c) { add_column_if_missing(c, "t", "c", "TEXT"); }},
  };
  HookedConnection hooked(*db_);
  // After this runner read its list, another process records version 2.
  hooked.before_begin = [](int begins_before) {
    // Zero BEGINs came before version 1 and one before version 2, so this picks the moment between
    // them. Version 1 is committed by then, which leaves the database free for the other
    // connection's write.
    if (begins_before != 1) return;
    ConnectionPtr other = open_sqlite_connection(DB_PATH());
    other->execute("INSERT INTO schema_migrations (version, name) VALUES (2, 'two')");
    other->commit();
    other->close();
  };
  // Version 2 was pending when the run started, so leaving it out takes a second look at the
  // records once the write lock is held.
  EXPECT_EQ(run_migrations(hooked, list), QList<int>({1, 3}));
  EXPECT_EQ(second_ran, 0);
  EXPECT_EQ(applied_versions(*db_), QList<int>({1, 2, 3}));
}

TEST_F(MigrationsTest, OlderLayoutGetsItsColumnsAndOneTimeFills) {
  db_->execute_script(testing::legacy_schema_sql());
  EXPECT_FALSE(table_columns(*db_, "users").contains("must_change_password"));
  Connection& c = *db_;
  c.execute("INSERT INTO roles (id, name) VALUES (1, 'r')");
  c.execute("INSERT INTO warehouses (id, name) VALUES (1, 'w1'), (2, 'w2'), (3, 'w3')");
  // All three users share role, hash and salt, so these can't explain why the flags checked below
  // differ.
  c.execute("INSERT INTO users (id, username, full_name, password_hash, salt, role_id) VALUES "
            "(1, 'owner', 'O', 'h', 's', 1), (2, 'admin', 'A', 'h', 's', 1), (3, 'clerk', 'C', 'h', 's', 1)");
  c.execute("INSERT INTO customers (id, code, name) VALUES (1, 'CASH', 'c'), (2, 'C2', 'two'), (3, 'C3', 'three')");
  // Customer 2 has invoices from warehouses 2 and 3, and customer 3 has none: the cases for the
  // warehouse fill checked below.
  c.execute("INSERT INTO sales_invoices (id, invoice_no, customer_id, warehouse_id) VALUES "
            "(10, 'INV-10', 2, 2), (11, 'INV-11', 2, 3), (12, 'INV-12', 1, 1)");
  c.execute("INSERT INTO cashier_sessions (id, session_no, user_id) VALUES (1, 'CSH-1', 1), (2, 'CSH-2', 3)");
  // Invoice 10 has sale movements in the sessions of user 1 and user 3. The movement with
  // reference id 11 is of type 'receipt', so it must not be taken for invoice 11.
  c.execute("INSERT INTO cash_drawer_movements (id, session_id, movement_type, reference_type, reference_id) VALUES "
            "(1, 1, 'sale', 'sales_invoice', 10), (2, 2, 'sale', 'sales_invoice', 10), (3, 1, 'sale', 'receipt', 11)");
  c.execute("INSERT INTO system_settings (key, value) VALUES ('allow_negative_stock', '1'), "
            "('require_cashier_session', 'true'), ('default_tax_rate', '5'), ('loyalty_point_value', '0.05')");
  c.commit();

  EXPECT_EQ(run_migrations(c).size(), 16);
  EXPECT_EQ(value("SELECT group_concat(must_change_password) FROM (SELECT must_change_password FROM users ORDER BY id)"),
            "1,1,0");
  // Customer 2 gets warehouse 3 from the later invoice 11, not 2 from invoice 10. Customer 3,
  // without invoices, falls back to warehouse 1.
  EXPECT_EQ(value("SELECT group_concat(warehouse_id) FROM (SELECT warehouse_id FROM customers ORDER BY id)"), "1,3,1");
  // Movement 2 is the later one for invoice 10; it leads to session 2 and so to user 3.
  EXPECT_EQ(value("SELECT created_by_user_id FROM sales_invoices WHERE id = 10"), 3);
  EXPECT_TRUE(value("SELECT created_by_user_id FROM sales_invoices WHERE id = 11").isNull());
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'allow_negative_stock'"), "0");
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'require_cashier_session'"), "true");
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'default_tax_rate'"), "5");
  // The stored 0.05 is kept: the default of 0.01 seen on a fresh layout is not written over an
  // existing value.
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'loyalty_point_value'"), "0.05");
  // The loyalty table made by migration 1 got cloud_id last (then sync_rev from migration 5, and its key and
  // digest from 16).
  EXPECT_EQ(value("SELECT name FROM pragma_table_info('customer_points_transactions') ORDER BY cid DESC LIMIT 1 OFFSET 3"),
            "cloud_id");
  EXPECT_TRUE(table_columns(c, "accounts").contains("sync_status"));
  EXPECT_TRUE(table_columns(c, "accounts").contains("sync_rev"));

  // The old single-purpose trigger stamps updated_at of the changed row only.
  c.execute("INSERT INTO customer_points_transactions (id, customer_id, points, transaction_type, updated_at) VALUES "
            "(1, 2, 5, 'earn', '2000-01-01 00:00:00'), (2, 2, 5, 'earn', '2000-01-01 00:00:00')");
  // Both rows start with the same old timestamp, so a stamp with the current time shows without
  // waiting, and row 2 reveals a trigger that touches too much.
  c.execute("UPDATE customer_points_transactions SET points = 6 WHERE id = 1");
  c.commit();
  EXPECT_NE(value("SELECT updated_at FROM customer_points_transactions WHERE id = 1"), "2000-01-01 00:00:00");
  EXPECT_EQ(value("SELECT updated_at FROM customer_points_transactions WHERE id = 2"), "2000-01-01 00:00:00");
}

TEST_F(MigrationsTest, TaxRegimeCarriesOverTheOlderSwitches) {
  struct Case {
    QList<QPair<QString, QString>> rows;
    QString regime;
    QString zatca_enabled;   // value afterwards, empty when absent
    QString provider;        // value afterwards, empty when absent
  };
  // Case 0 shows that " True " counts as on despite spaces and capitals. In case 1
  // einvoicing_enabled alone is enough, and a missing provider row is not created. In the last
  // case the existing tax_regime row stays empty, although the provider is still changed from "x"
  // to "zatca".
  const QList<Case> cases = {
      {{{"zatca_enabled", " True "}, {"einvoicing_provider", "other"}}, "zatca", "1", "zatca"},
      {{{"zatca_enabled", "0"}, {"einvoicing_enabled", "yes"}}, "zatca", "1", ""},
      {{{"zatca_enabled", "0"}, {"einvoicing_enabled", "no"}}, "", "0", ""},
      {{}, "", "", ""},
      {{{"tax_regime", ""}, {"zatca_enabled", "1"}, {"einvoicing_provider", "x"}}, "", "1", "zatca"},
  };
  for (int i = 0; i < cases.size(); ++i) {
    Connection& c = *db_;
    // Rebuilt for each case so that no row carries over from the one before.
    c.execute("DROP TABLE IF EXISTS system_settings");
    c.execute("CREATE TABLE system_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, value_type TEXT NOT NULL "
              "DEFAULT 'text', description TEXT)");
    for (const auto& [key, val] : cases[i].rows) c.execute("INSERT INTO system_settings (key, value) VALUES (?, ?)", {key, val});
    // Called directly, without the runner, so nothing is recorded and the test commits by itself.
    m009_tax_authority(c);
    c.commit();
    // A missing key gives a null value that turns into an empty string, so these checks can't tell
    // an absent row from an empty one.
    const auto read = [&](const char* key) { return value("SELECT value FROM system_settings WHERE key = ?", {key}).toString(); };
    EXPECT_EQ(read("tax_regime"), cases[i].regime) << i;
    EXPECT_EQ(read("zatca_enabled"), cases[i].zatca_enabled) << i;
    EXPECT_EQ(read("einvoicing_provider"), cases[i].provider) << i;
  }
}

TEST_F(MigrationsTest, BranchTransfersRefuseBadDirectionAndRepeatedUid) {
  fresh_layout();
  run_migrations(*db_);
  const QString insert = "INSERT INTO branch_transfers (transfer_uid, direction, other_branch_code, items_json) "
                         "VALUES (?, ?, 'B2', '[]')";
  db_->execute(insert, {"u1", "out"});
  // The uid is new, so only the direction can be the cause of the refusal.
  EXPECT_THROW(db_->execute(insert, {"u2", "sideways"}), IntegrityError);
  // Here the direction is valid and differs from the first row's, so the uid must be unique by
  // itself, not together with the direction.
  EXPECT_THROW(db_->execute(insert, {"u1", "in"}), IntegrityError);
  // A refused insert undoes only its own statement; the first row is still uncommitted and is
  // dropped here before the connection closes.
  db_->rollback();
}

}  // namespace
}  // namespace tarnu
