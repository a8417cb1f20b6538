#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/schema.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// Opens the connection itself instead of calling initialize_database, so a later preparation stage
// cannot hide a gap in the script. The folder has to exist first, as SQLite creates the file but
// not its directory.
class SchemaScript : public testing::AppDirTest {
 protected:
  void SetUp() override {
    QDir().mkpath(DATA_DIR());
    db_ = open_sqlite_connection(DB_PATH());
    db_->execute_script(QString::fromUtf8(SCHEMA_SQL));
  }
  void TearDown() override { db_->close(); }

  // The rowid of sqlite_master follows the order of creation here, which lets the callers compare
  // with script order. The name filter drops SQLite's own objects, such as automatic indexes for
  // unique keys.
  QStringList names(const QString& type) {
    QStringList out;
    for (const Row& row : db_->execute("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                       "ORDER BY rowid",
                                       {type}))
      out.append(row[0].toString());
    return out;
  }
  // name -> (declared type, not null, default)
  QList<QVariantList> columns(const QString& table) {
    QList<QVariantList> out;
    // table_info gives the position in column 0, then name, type, not-null flag and default. The
    // default is the SQL text of the expression, so a text default keeps its quotes ('local' with
    // them) and a numeric one is the text 1; no default gives null.
    for (const Row& row : db_->execute(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
      out.append({row[1], row[2], row[3], row[4]});
    return out;
  }
  // Returns an empty list for a column that does not exist. A misspelled table gives the same
  // result, because table_info yields no rows for an unknown table.
  QVariantList column(const QString& table, const QString& name) {
    for (const QVariantList& c : columns(table))
      if (c[0].toString() == name) return c;
    return {};
  }

  ConnectionPtr db_;
};

TEST_F(SchemaScript, CreatesTheTablesAndIndexesInScriptOrderAndIsIdempotent) {
  EXPECT_EQ(names("table"), SCHEMA_TABLES);
  EXPECT_EQ(SCHEMA_TABLES.size(), 47);
  // The unique-key indexes are SQLite's own; the filter keeps those the script names with the idx_
  // prefix.
  EXPECT_EQ(names("index").filter(QRegularExpression("^idx_")), SCHEMA_INDEXES);
  // The change-tracking triggers belong to a later stage, ensure_sync_triggers.
  EXPECT_TRUE(names("trigger").isEmpty());

  const auto dump = [this] {
    QStringList rows;
    for (const Row& row : db_->execute("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
      rows.append(row[0].toString() + row[1].toString() + row[2].toString());
    return rows;
  };
  const QStringList before = dump();
  // The script has to run over existing objects without an error and without altering their SQL.
  db_->execute_script(QString::fromUtf8(SCHEMA_SQL));
  EXPECT_EQ(dump(), before);
}

TEST_F(SchemaScript, ChangeTrackingColumnsEndFortyThreeTables) {
  // 47 tables less these 4 gives the 43 in the test's name. activity_logs is here although it has
  // a sync_status, because its last three columns are not the tracking three.
  const QStringList without = {"activity_logs", "document_sequences", "einvoicing_credentials",
                               "einvoicing_submissions"};
  for (const QString& table : SCHEMA_TABLES) {
    const QList<QVariantList> cols = columns(table);
    QStringList last3;
    // qMax keeps the start index from going negative for a table with fewer than three columns.
    // The cast gives both arguments the same type, which the template needs.
    for (int i = qMax(0, int(cols.size()) - 3); i < cols.size(); ++i) last3.append(cols[i][0].toString());
    if (without.contains(table)) {
      EXPECT_NE(last3, QStringList({"cloud_id", "sync_status", "updated_at"})) << table.toStdString();
      continue;
    }
    EXPECT_EQ(last3, QStringList({"cloud_id", "sync_status", "updated_at"})) << table.toStdString();
    // 1 means NOT NULL. New rows thus start as local without the insert naming the column, while
    // cloud_id below may stay null.
    EXPECT_EQ(column(table, "sync_status"), QVariantList({"sync_status", "TEXT", 1, "'local'"}));
    EXPECT_EQ(column(table, "updated_at"), QVariantList({"updated_at", "TEXT", 1, "CURRENT_TIMESTAMP"}));
    EXPECT_EQ(column(table, "cloud_id"), QVariantList({"cloud_id", "TEXT", 0, QVariant()}));
  }
}

TEST_F(SchemaScript, ColumnDefinitionsFollowTheLayout) {
  struct Case {
    const char* table;
    const char* column;
    const char* type;
    int not_null;
    QVariant default_value;
  };
  // The fourth value is the not-null flag and the fifth the default as SQL text. A NOT NULL column
  // with no default, such as stock_movements.quantity, must be given by every insert.
  // customers.warehouse_id defaults to 1, so a customer inserted without a warehouse needs
  // warehouse 1 to exist.
  const Case cases[] = {
      {"roles", "permissions", "TEXT", 1, "'[]'"},
      {"users", "default_warehouse_id", "INTEGER", 0, "1"},
      {"users", "extra_permissions", "TEXT", 1, "'[]'"},
      {"users", "is_permanently_banned", "INTEGER", 1, "0"},
      {"store_settings", "currency", "TEXT", 1, "'ر.س'"},
      {"system_settings", "value_type", "TEXT", 1, "'text'"},
      {"document_sequences", "padding", "INTEGER", 1, "6"},
      {"activity_logs", "event_date", "DATETIME", 0, "CURRENT_TIMESTAMP"},
      {"activity_logs", "sync_status", "TEXT", 0, "'pending'"},
      {"backup_logs", "status", "TEXT", 1, "'success'"},
      {"customers", "warehouse_id", "INTEGER", 1, "1"},
      {"products", "packing_quantity", "REAL", 1, "1"},
      {"products", "expiry_date", "TEXT", 0, QVariant()},
      {"sales_invoices", "payment_method", "TEXT", 1, "'نقد'"},
      {"sales_invoices", "status", "TEXT", 1, "'completed'"},
      {"purchase_invoices", "payment_method", "TEXT", 1, "'آجل'"},
      {"cashier_sessions", "status", "TEXT", 1, "'open'"},
      {"cashier_sessions", "closing_amount", "REAL", 0, QVariant()},
      {"stock_movements", "quantity", "REAL", 1, QVariant()},
      {"einvoicing_credentials", "status", "TEXT", 1, "'NotConnected'"},
      {"einvoicing_submissions", "provider", "TEXT", 1, "'zatca'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column(c.table, c.column), QVariantList({c.column, c.type, c.not_null, c.default_value}))
        << c.table << "." << c.column;
  }
  // Columns that only migrations make are absent from the script.
  for (const auto& [table, name] : QList<QPair<QString, QString>>{{"users", "failed_login_attempts"},
                                                                  {"sales_invoices", "security_signature"},
                                                                  {"audit_logs", "previous_hash"},
                                                                  {"stock_transfers", "status"},
                                                                  {"roles", "sync_rev"}}) {
    // An empty list means the column is absent. If one of these were moved into the script, this
    // check and the migration that adds it would both need attention.
    EXPECT_TRUE(column(table, name).isEmpty()) << table.toStdString() << "." << name.toStdString();
  }
}

TEST_F(SchemaScript, ConstraintsAndDefaultsHoldOnRows) {
  Connection& c = *db_;
  // Defaults fill what the insert leaves out.
  c.execute("INSERT INTO system_settings (key, value) VALUES ('k', 'v')");
  EXPECT_EQ(c.execute("SELECT value_type FROM system_settings WHERE key = 'k'").scalar(), "text");
  c.execute("INSERT INTO roles (id, name) VALUES (1, 'r')");
  c.execute("INSERT INTO warehouses (id, name) VALUES (1, 'w')");
  // Role 1 has to exist before this user, and the user before the log entry; the user also makes
  // the later delete of role 1 fail.
  c.execute("INSERT INTO users (id, username, full_name, password_hash, salt, role_id) VALUES (5, 'u', 'U', 'h', 's', 1)");
  c.execute("INSERT INTO activity_logs (user_id) VALUES (5)");
  const Record activity = *c.execute("SELECT sync_status, event_date FROM activity_logs").fetchone_map();
  EXPECT_EQ(activity["sync_status"], "pending");
  // 19 characters is the length of a CURRENT_TIMESTAMP value: 10 for the date, 1 for the space and
  // 8 for the time.
  EXPECT_EQ(activity["event_date"].toString().size(), 19);
  c.execute("INSERT INTO sales_invoices (invoice_no) VALUES ('INV-1')");
  EXPECT_EQ(c.execute("SELECT payment_method || '|' || status FROM sales_invoices").scalar(), "نقد|completed");
  // Stores the role, the user and the invoice. The refusals below depend on them, and the first
  // rollback would otherwise remove them.
  c.commit();

  // Constraints that refuse rows.
  EXPECT_THROW(c.execute("INSERT INTO store_settings (id, store_name) VALUES (2, 'x')"), IntegrityError);
  c.rollback();
  // User 5 still refers to this role, so the foreign key refuses the delete.
  EXPECT_THROW(c.execute("DELETE FROM roles WHERE id = 1"), IntegrityError);
  c.rollback();
  EXPECT_THROW(c.execute("INSERT INTO sales_invoices (invoice_no) VALUES ('INV-1')"), IntegrityError);
  c.rollback();
  // The second insert differs in vat_number alone, so the clash comes from the company and the
  // environment. This first row is not committed, and the rollback at the end removes it as well.
  c.execute("INSERT INTO einvoicing_credentials (company_id, vat_number, environment) VALUES ('c', 'v', 'sandbox')");
  EXPECT_THROW(
      c.execute("INSERT INTO einvoicing_credentials (company_id, vat_number, environment) VALUES ('c', 'w', 'sandbox')"),
      IntegrityError);
  c.rollback();
}

TEST_F(SchemaScript, CascadesFollowTheForeignKeys) {
  Connection& c = *db_;
  // Parents go in first: the stock row needs the product and the warehouse, and the unit price
  // needs the product and the unit.
  c.execute("INSERT INTO warehouses (id, name) VALUES (1, 'w')");
  c.execute("INSERT INTO units (id, name) VALUES (1, 'u')");
  c.execute("INSERT INTO products (id, code, name_ar) VALUES (7, 'P7', 'p')");
  c.execute("INSERT INTO product_stocks (product_id, warehouse_id) VALUES (7, 1)");
  c.execute("INSERT INTO product_barcodes (product_id, barcode) VALUES (7, '111')");
  c.execute("INSERT INTO product_unit_prices (product_id, unit_id) VALUES (7, 1)");
  // Committed here so that the rollback after the refused duplicate leaves product 7 and its three
  // dependent rows in place.
  c.commit();
  EXPECT_THROW(c.execute("INSERT INTO product_unit_prices (product_id, unit_id) VALUES (7, 1)"), IntegrityError);
  c.rollback();
  // One delete has to empty all three tables below. Their counts need no filter, since product 7
  // owned every row in them.
  c.execute("DELETE FROM products WHERE id = 7");
  c.commit();
  for (const char* table : {"product_stocks", "product_barcodes", "product_unit_prices"})
    EXPECT_EQ(c.execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).scalar().toInt(), 0) << table;

  // A document line keeps its item alive.
  c.execute("INSERT INTO products (id, code, name_ar) VALUES (8, 'P8', 'p')");
  // The reference from stock_movements does not cascade, so the product cannot be deleted while a
  // movement names it, and the stock history stays complete.
  c.execute("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type) VALUES (8, 1, 1, 'sale')");
  c.commit();
  EXPECT_THROW(c.execute("DELETE FROM products WHERE id = 8"), IntegrityError);
  c.rollback();
}

}  // namespace
}  // namespace tarnu
