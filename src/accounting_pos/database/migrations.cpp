/*
 * Brings a SQLite file up to the schema the program expects by applying numbered steps in
 * ascending order, each in a write transaction of its own together with the row that records its
 * version. The runner compares the versions recorded in the file with the list it is given and
 * hands the connection to each step still pending. The steps lean on small helpers that look
 * before they add, so they also pass over columns, tables and indexes a file already has. Later
 * steps rely on columns and tables made by earlier ones, so the numbering is part of their logic.
 * A step already recorded is not run again, so a change to its body does not reach files that have
 * it.
 */
#include "accounting_pos/database/migrations.h"

#include <algorithm>

#include "accounting_pos/core/logger.h"

namespace tarnu {

namespace {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.database.migrations"));
  return logger;
}

// Plain UTF-8 pointers, so the table below is constant data; the text becomes QString only when
// migration 3 binds it.
struct SettingRow {
  const char* key;
  const char* value;
  const char* value_type;
  const char* description;
};

// Seeds for migration 3, inserted only where the key is absent. Taken together they make the
// smallest redemption 100 points at 0.01 each, which is 1 in money, and let points pay at most 50
// percent of an invoice.
const SettingRow LOYALTY_SETTINGS[] = {
    {"loyalty_enabled", "1", "bool", "تفعيل نظام نقاط العملاء"},
    {"loyalty_earn_amount", "1", "number", "كل مبلغ مشتريات يمنح نقاط"},
    {"loyalty_points_per_amount", "1", "number", "عدد النقاط المكتسبة لكل مبلغ"},
    {"loyalty_min_invoice_total", "0", "number", "أقل قيمة فاتورة لاكتساب النقاط"},
    {"loyalty_earn_delay_days", "0", "number", "عدد الأيام قبل قابلية استخدام النقاط المكتسبة"},
    {"loyalty_redeem_enabled", "1", "bool", "تفعيل استبدال نقاط العملاء"},
    {"loyalty_point_value", "0.01", "number", "القيمة النقدية لكل نقطة عند الاستبدال"},
    {"loyalty_min_redeem_points", "100", "number", "أقل عدد نقاط للاستبدال"},
    {"loyalty_max_redeem_percent", "50", "number", "أعلى نسبة من الفاتورة يمكن دفعها بالنقاط"},
    {"loyalty_points_expiry_days", "0", "number", "مدة صلاحية النقاط بالأيام، صفر يعني بدون انتهاء"},
};

// A default that moved from one value to another. The old value is kept because the update matches
// on it: only a row still holding it is changed.
struct ChangedDefault {
  const char* key;
  const char* old_value;
  const char* new_value;
};

// A shop whose default_tax_rate is 5 keeps 5, while one still at 0 goes to 15. The row does not
// tell whether a 0 was chosen or merely left, so both cases change.
const ChangedDefault CHANGED_DEFAULTS[] = {
    {"allow_negative_stock", "1", "0"},
    {"require_cashier_session", "0", "1"},
    {"default_tax_rate", "0", "15"},
};

QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// Migration 2 cuts this text at every semicolon, so a semicolon may stand only at the end of a
// statement, not in a literal or a trigger body. Several indexes need what migration 1 adds:
// created_by_user_id on sales_invoices, warehouse_id on expenses and vouchers, sync_status on the
// journal tables, and the customer_points_transactions table. An index added here later reaches
// only files that have not yet recorded version 2; others need a new migration.
const char PERFORMANCE_INDEXES_SQL[] = R"SQL(
CREATE INDEX IF NOT EXISTS idx_products_name_ar ON products (name_ar);
CREATE INDEX IF NOT EXISTS idx_products_code ON products (code);
CREATE INDEX IF NOT EXISTS idx_products_category ON products (main_category_id);
CREATE INDEX IF NOT EXISTS idx_products_blocked ON products (is_blocked);
CREATE INDEX IF NOT EXISTS idx_product_barcodes_product ON product_barcodes (product_id);
CREATE INDEX IF NOT EXISTS idx_product_unit_prices_product ON product_unit_prices (product_id);
CREATE INDEX IF NOT EXISTS idx_product_stocks_warehouse ON product_stocks (warehouse_id);
CREATE INDEX IF NOT EXISTS idx_product_stocks_product_warehouse_balance ON product_stocks (product_id, warehouse_id, current_balance);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_date ON sales_invoices (invoice_date);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_warehouse_date ON sales_invoices (warehouse_id, invoice_date);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_status_date ON sales_invoices (status, invoice_date);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_customer ON sales_invoices (customer_id);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_created_by_date ON sales_invoices (created_by_user_id, invoice_date);
CREATE INDEX IF NOT EXISTS idx_sales_invoice_items_invoice ON sales_invoice_items (invoice_id);
CREATE INDEX IF NOT EXISTS idx_sales_invoice_items_product ON sales_invoice_items (product_id);
CREATE INDEX IF NOT EXISTS idx_sales_payments_invoice ON sales_payments (invoice_id);
CREATE INDEX IF NOT EXISTS idx_sales_returns_invoice ON sales_returns (invoice_id);
CREATE INDEX IF NOT EXISTS idx_sales_returns_warehouse_date ON sales_returns (warehouse_id, return_date);
CREATE INDEX IF NOT EXISTS idx_sales_return_items_return ON sales_return_items (return_id);
CREATE INDEX IF NOT EXISTS idx_purchase_invoices_warehouse_date ON purchase_invoices (warehouse_id, invoice_date);
CREATE INDEX IF NOT EXISTS idx_purchase_invoices_supplier ON purchase_invoices (supplier_id);
CREATE INDEX IF NOT EXISTS idx_purchase_invoice_items_invoice ON purchase_invoice_items (invoice_id);
CREATE INDEX IF NOT EXISTS idx_purchase_invoice_items_product ON purchase_invoice_items (product_id);
CREATE INDEX IF NOT EXISTS idx_purchase_returns_invoice ON purchase_returns (invoice_id);
CREATE INDEX IF NOT EXISTS idx_purchase_returns_warehouse_date ON purchase_returns (warehouse_id, return_date);
CREATE INDEX IF NOT EXISTS idx_purchase_return_items_return ON purchase_return_items (return_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_product_date ON stock_movements (product_id, movement_date);
CREATE INDEX IF NOT EXISTS idx_stock_movements_warehouse_date ON stock_movements (warehouse_id, movement_date);
CREATE INDEX IF NOT EXISTS idx_stock_movements_reference ON stock_movements (reference_type, reference_id);
CREATE INDEX IF NOT EXISTS idx_customer_transactions_customer_date ON customer_transactions (customer_id, transaction_date);
CREATE INDEX IF NOT EXISTS idx_customer_transactions_reference ON customer_transactions (reference_type, reference_id);
CREATE INDEX IF NOT EXISTS idx_customer_points_customer_date ON customer_points_transactions (customer_id, transaction_date);
CREATE INDEX IF NOT EXISTS idx_customer_points_reference ON customer_points_transactions (reference_type, reference_id);
CREATE INDEX IF NOT EXISTS idx_supplier_transactions_supplier_date ON supplier_transactions (supplier_id, transaction_date);
CREATE INDEX IF NOT EXISTS idx_supplier_transactions_reference ON supplier_transactions (reference_type, reference_id);
CREATE INDEX IF NOT EXISTS idx_expenses_warehouse_date ON expenses (warehouse_id, expense_date);
CREATE INDEX IF NOT EXISTS idx_receipts_warehouse_date ON receipt_vouchers (warehouse_id, receipt_date);
CREATE INDEX IF NOT EXISTS idx_payments_warehouse_date ON payment_vouchers (warehouse_id, payment_date);
CREATE INDEX IF NOT EXISTS idx_cashier_sessions_user_status ON cashier_sessions (user_id, status);
CREATE INDEX IF NOT EXISTS idx_cash_movements_session ON cash_drawer_movements (session_id);
CREATE INDEX IF NOT EXISTS idx_journal_entries_reference ON journal_entries (reference_type, reference_id);
CREATE INDEX IF NOT EXISTS idx_journal_entries_date ON journal_entries (entry_date);
CREATE INDEX IF NOT EXISTS idx_journal_items_entry ON journal_items (entry_id);
CREATE INDEX IF NOT EXISTS idx_journal_items_account ON journal_items (account_id);
CREATE INDEX IF NOT EXISTS idx_audit_logs_entity ON audit_logs (entity_type, entity_id, action);
CREATE INDEX IF NOT EXISTS idx_audit_logs_date ON audit_logs (event_date);
CREATE INDEX IF NOT EXISTS idx_users_sync_status ON users (sync_status);
CREATE INDEX IF NOT EXISTS idx_customers_sync_status ON customers (sync_status);
CREATE INDEX IF NOT EXISTS idx_products_sync_status ON products (sync_status);
CREATE INDEX IF NOT EXISTS idx_sales_invoices_sync_status ON sales_invoices (sync_status);
CREATE INDEX IF NOT EXISTS idx_sales_invoice_items_sync_status ON sales_invoice_items (sync_status);
CREATE INDEX IF NOT EXISTS idx_sales_payments_sync_status ON sales_payments (sync_status);
CREATE INDEX IF NOT EXISTS idx_purchase_invoices_sync_status ON purchase_invoices (sync_status);
CREATE INDEX IF NOT EXISTS idx_purchase_invoice_items_sync_status ON purchase_invoice_items (sync_status);
CREATE INDEX IF NOT EXISTS idx_journal_entries_sync_status ON journal_entries (sync_status);
CREATE INDEX IF NOT EXISTS idx_journal_items_sync_status ON journal_items (sync_status);
)SQL";

// The version this build knows, found without touching a database. It scans for the maximum, so
// the list need not be sorted; an empty list gives 0.
int schema_version() {
  int highest = 0;
  for (const Migration& migration : MIGRATIONS) highest = std::max(highest, migration.version);
  return highest;
}

// Doubles embedded double quotes, so a"b becomes "a""b" and stays one identifier. Needed because
// SQLite binds values only, not table or column names.
QString quote_identifier(const QString& name) {
  QString escaped = name;
  escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The same for a text value in single quotes: it's becomes 'it''s'. For statements where a value
// cannot be bound as a parameter.
QString quote_literal(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QSet<QString> table_columns(Connection& connection, const QString& table) {
  QSet<QString> columns;
  Cursor cursor = connection.execute(QStringLiteral("PRAGMA table_info(%1)").arg(quote_identifier(table)));
  for (const Row& row : cursor) columns.insert(row[1].toString());
  return columns;
}

// Returns true only when this call added the column, which lets a caller fill old rows exactly
// once, right after the column appears. The definition goes into the SQL as it stands, so it must
// be a fixed fragment of type and constraints. With a missing table the column counts as missing
// too, and the ALTER TABLE then fails.
bool add_column_if_missing(Connection& connection, const QString& table, const QString& column,
                           const QString& definition) {
  if (table_columns(connection, table).contains(column)) return false;
  connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                         .arg(quote_identifier(table), quote_identifier(column), definition));
  return true;
}

// Splits at each semicolon without reading the SQL, so it suits only scripts of simple statements.
// A trigger, whose body holds semicolons, has to go to execute whole, as migration 1 does. Blank
// pieces, such as the one after the last semicolon, are skipped.
void execute_statements(Connection& connection, const QString& script) {
  const QStringList pieces = script.split(QLatin1Char(';'));
  for (const QString& piece : pieces) {
    if (piece.trimmed().isEmpty()) continue;
    connection.execute(piece);
  }
}

// Called before each read of the version list, so a brand-new file reads as having no migrations
// instead of failing. The primary key lets a version be recorded once only, and applied_at fills
// itself.
void ensure_migrations_table(Connection& connection) {
  connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                                    "version INTEGER PRIMARY KEY, "
                                    "name TEXT NOT NULL, "
                                    "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)")
                         .arg(MIGRATIONS_TABLE));
}

// The highest version recorded, not a promise that all lower ones are: with 1, 2 and 4 recorded it
// gives 4, though run_migrations would still apply 3. An empty table gives 0 through COALESCE.
int current_version(Connection& connection) {
  ensure_migrations_table(connection);
  const QVariant value =
      connection.execute(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM %1").arg(MIGRATIONS_TABLE))
          .scalar();
  return value.isNull() ? 0 : value.toInt();
}

QList<int> applied_versions(Connection& connection) {
  ensure_migrations_table(connection);
  QList<int> versions;
  Cursor cursor =
      connection.execute(QStringLiteral("SELECT version FROM %1 ORDER BY version").arg(MIGRATIONS_TABLE));
  for (const Row& row : cursor) versions.append(row[0].toInt());
  return versions;
}

// Applies what is pending and returns the versions this call applied itself, in order. A list
// passed in replaces MIGRATIONS altogether, so an empty one runs nothing. If a step throws, the
// steps before it stay committed, those after it do not run, and the next call starts again at the
// failed one.
QList<int> run_migrations(Connection& connection, const std::optional<QList<Migration>>& migrations) {
  QList<Migration> pending = migrations ? *migrations : MIGRATIONS;
  // Ascending order whatever the order of the list, since later steps build on earlier ones. For
  // two entries with the same version the first listed runs; the second then finds the version
  // recorded under the lock and is skipped.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });

  // Also creates the version table if need be, which the check inside each transaction depends on.
  // The set is a snapshot that spares taking the write lock for steps known to be done.
  const QList<int> recorded = applied_versions(connection);
  const QSet<int> applied(recorded.begin(), recorded.end());
  QList<int> done;

  for (const Migration& migration : pending) {
    if (applied.contains(migration.version)) continue;
    // SQLite does not nest BEGIN, so a transaction still open must end first. This means work the
    // caller left uncommitted is committed here, before the migration, and is not undone if the
    // migration fails.
    if (connection.in_transaction()) connection.commit();
    // The write lock first, then a fresh look: another process preparing the
    // same file may have applied this version since the list was read.
    connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    // From here to the commit the step and its version row stand or fall together, as SQLite rolls
    // back schema changes like data. A step must therefore not begin or commit on its own: a
    // commit inside it would leave its changes in the file without the record.
    try {
      const bool taken = connection
                             .execute(QStringLiteral("SELECT 1 FROM %1 WHERE version = ?").arg(MIGRATIONS_TABLE),
                                      {migration.version})
                             .fetchone()
                             .has_value();
      // Nothing was written, so the commit only releases the lock. The continue also skips the
      // append below: a version applied by another process is not reported as done here.
      if (taken) {
        connection.commit();
        continue;
      }
      log().info(QStringLiteral("تطبيق ترحيل قاعدة البيانات %1: %2").arg(migration.version).arg(migration.name));
      migration.apply(connection);
      connection.execute(QStringLiteral("INSERT INTO %1 (version, name) VALUES (?, ?)").arg(MIGRATIONS_TABLE),
                         {migration.version, migration.name});
      connection.commit();
    } catch (const std::exception& error) {
      // Undo first, then log, then rethrow the same exception, so that the caller sees the
      // original failure with no half-applied step left in the file.
      connection.rollback();
      log().exception(
          QStringLiteral("فشل ترحيل قاعدة البيانات %1: %2").arg(migration.version).arg(migration.name), error);
      throw;
    } catch (...) {
      // The same for a thrown object that is not a std::exception, which has no message to pass to
      // the log.
      connection.rollback();
      log().error(QStringLiteral("فشل ترحيل قاعدة البيانات %1: %2").arg(migration.version).arg(migration.name));
      throw;
    }
    // Reached only after a successful commit, so the returned list holds no version that was
    // rolled back.
    done.append(migration.version);
  }
  return done;
}

// ---- migration 1 ----
void m001_legacy_incremental_columns(Connection& c) {
  add_column_if_missing(c, "products", "expiry_date", "TEXT");
  // SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, which existing
  // rows then take. The other NOT NULL additions below carry one for the same reason.
  add_column_if_missing(c, "products", "is_tax_exempt", "INTEGER NOT NULL DEFAULT 0");

  add_column_if_missing(c, "users", "default_warehouse_id", "INTEGER DEFAULT 1");
  add_column_if_missing(c, "users", "is_deleted", "INTEGER NOT NULL DEFAULT 0");
  // The update hangs on the column having just been added. In a file that already had it, the flag
  // may since have been cleared, and setting it again would ask for another new password.
  if (add_column_if_missing(c, "users", "must_change_password", "INTEGER NOT NULL DEFAULT 0")) {
    // The first administrator chooses a new password at the next sign-in.
    c.execute("UPDATE users SET must_change_password = 1 WHERE id = 1 OR username = 'admin'");
  }
  add_column_if_missing(c, "users", "permissions", "TEXT");
  add_column_if_missing(c, "users", "extra_permissions", "TEXT NOT NULL DEFAULT '[]'");
  add_column_if_missing(c, "users", "denied_permissions", "TEXT NOT NULL DEFAULT '[]'");
  add_column_if_missing(c, "users", "banned_until", "TEXT");
  add_column_if_missing(c, "users", "is_permanently_banned", "INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(c, "users", "ban_reason", "TEXT");
  add_column_if_missing(c, "users", "failed_login_attempts", "INTEGER NOT NULL DEFAULT 0");

  add_column_if_missing(c, "categories", "name_en", "TEXT");
  add_column_if_missing(c, "units", "name_en", "TEXT");

  // Old rows first take the default 1, then the warehouse of the invoice with the highest id: with
  // invoices 10 in warehouse 2 and 14 in warehouse 3, the customer goes to 3. One without invoices
  // keeps 1 through COALESCE.
  if (add_column_if_missing(c, "customers", "warehouse_id", "INTEGER NOT NULL DEFAULT 1")) {
    // A customer belongs to the warehouse of its latest invoice.
    c.execute(
        "UPDATE customers SET warehouse_id = COALESCE("
        "(SELECT si.warehouse_id FROM sales_invoices si WHERE si.customer_id = customers.id "
        "ORDER BY si.id DESC LIMIT 1), warehouse_id, 1)");
  }
  add_column_if_missing(c, "customers", "loyalty_points_balance", "INTEGER NOT NULL DEFAULT 0");

  // Goes from the invoice to its cash movement, to that movement's session, to the session's user;
  // with several movements the highest id decides. An invoice with no matching movement keeps a
  // null seller.
  if (add_column_if_missing(c, "sales_invoices", "created_by_user_id", "INTEGER")) {
    // The seller is the cashier of the shift that took the invoice's cash.
    c.execute(
        "UPDATE sales_invoices SET created_by_user_id = ("
        "SELECT cs.user_id FROM cash_drawer_movements m "
        "JOIN cashier_sessions cs ON cs.id = m.session_id "
        "WHERE m.reference_type = 'sales_invoice' AND m.reference_id = sales_invoices.id "
        "ORDER BY m.id DESC LIMIT 1) "
        "WHERE created_by_user_id IS NULL");
  }
  add_column_if_missing(c, "sales_invoices", "security_signature", "TEXT");

  // Some files may already have this table, and IF NOT EXISTS then leaves it as it is. Where
  // foreign keys are enforced, deleting a customer deletes its points rows too.
  c.execute(
      "CREATE TABLE IF NOT EXISTS customer_points_transactions ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "customer_id INTEGER NOT NULL, "
      "transaction_date TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "points INTEGER NOT NULL, "
      "transaction_type TEXT NOT NULL, "
      "reference_type TEXT, "
      "reference_id INTEGER, "
      "warehouse_id INTEGER, "
      "notes TEXT, "
      "balance_after INTEGER NOT NULL DEFAULT 0, "
      "sync_status TEXT NOT NULL DEFAULT 'local', "
      "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "FOREIGN KEY (customer_id) REFERENCES customers(id) ON DELETE CASCADE, "
      "FOREIGN KEY (warehouse_id) REFERENCES warehouses(id))");
  // Left out of the CREATE above and added here, so that a new table and one that was already
  // there both end up with it.
  add_column_if_missing(c, "customer_points_transactions", "cloud_id", "TEXT");
  // One statement with a semicolon inside its body: executed whole.
  c.execute(
      "CREATE TRIGGER IF NOT EXISTS trg_customer_points_transactions_updated_at "
      "AFTER UPDATE ON customer_points_transactions FOR EACH ROW "
      "BEGIN UPDATE customer_points_transactions SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id; END");

  for (const char* table : {"expenses", "receipt_vouchers", "payment_vouchers"}) {
    add_column_if_missing(c, table, "warehouse_id", "INTEGER NOT NULL DEFAULT 1");
  }
  // Migration 2 indexes sync_status on the two journal tables, and migration 5 picks tables by
  // that column, so it has to be in place before both.
  for (const char* table : {"accounts", "journal_entries", "journal_items"}) {
    add_column_if_missing(c, table, "sync_status", "TEXT NOT NULL DEFAULT 'local'");
    add_column_if_missing(c, table, "cloud_id", "TEXT");
  }
  add_column_if_missing(c, "audit_logs", "previous_hash", "TEXT");
  add_column_if_missing(c, "audit_logs", "current_hash", "TEXT");
}

// ---- migration 2 ----
void m002_performance_indexes(Connection& c) { execute_statements(c, u(PERFORMANCE_INDEXES_SQL)); }

// ---- migration 3 ----
void m003_loyalty_and_security_defaults(Connection& c) {
  // Relies on key being unique in system_settings: OR IGNORE then drops the insert for a key that
  // exists, and a value the shop has set survives.
  for (const SettingRow& row : LOYALTY_SETTINGS) {
    c.execute("INSERT OR IGNORE INTO system_settings (key, value, value_type, description) VALUES (?, ?, ?, ?)",
              {u(row.key), u(row.value), u(row.value_type), u(row.description)});
  }
  // The parameters bind in the order new value, key, old value. A key that is absent matches no
  // row and is not created.
  for (const ChangedDefault& change : CHANGED_DEFAULTS) {
    c.execute("UPDATE system_settings SET value = ?, updated_at = CURRENT_TIMESTAMP WHERE key = ? AND value = ?",
              {u(change.new_value), u(change.key), u(change.old_value)});
  }
}

// ---- migration 4 ----
void m004_local_secrets_table(Connection& c) {
  // One row per key. The default fills updated_at on insert only; a later UPDATE has to set it
  // itself. Having no sync_status column, the table is passed over when migration 5 hands out
  // sync_rev.
  c.execute(
      "CREATE TABLE IF NOT EXISTS local_secrets ("
      "key TEXT PRIMARY KEY, "
      "value TEXT NOT NULL, "
      "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

// ---- migration 5 ----
void m005_sync_deletions_and_revisions(Connection& c) {
  // The pair of table and record id is indexed but not unique, so the same record may be noted
  // more than once. AUTOINCREMENT keeps ids from being reused after rows are removed.
  c.execute(
      "CREATE TABLE IF NOT EXISTS sync_deletions ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "table_name TEXT NOT NULL, "
      "record_id INTEGER NOT NULL, "
      "deleted_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  c.execute("CREATE INDEX IF NOT EXISTS idx_sync_deletions_record ON sync_deletions (table_name, record_id)");

  // The names are collected before any table is altered, so that the schema does not change under
  // the cursor reading sqlite_master. The pattern leaves out SQLite's own tables, such as
  // sqlite_sequence.
  QStringList tables;
  Cursor cursor = c.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  for (const Row& row : cursor) tables.append(row[0].toString());
  for (const QString& table : tables) {
    // Tables are chosen by what they contain at this moment. One that gains sync_status in a later
    // migration gets no sync_rev from here and needs it added there.
    if (table_columns(c, table).contains(QStringLiteral("sync_status"))) {
      add_column_if_missing(c, table, "sync_rev", "INTEGER NOT NULL DEFAULT 0");
    }
  }
}

// ---- migration 6 ----
void m006_stock_transfer_status(Connection& c) {
  // Transfers stored before this column existed all become 'completed', with no cancellation time.
  add_column_if_missing(c, "stock_transfers", "status", "TEXT NOT NULL DEFAULT 'completed'");
  add_column_if_missing(c, "stock_transfers", "cancelled_at", "TEXT");
}

// ---- migration 7 ----
void m007_lan_devices(Connection& c) {
  // The primary key allows one row per device. A revoked device can keep its row, marked by the
  // flag, which starts at 0.
  c.execute(
      "CREATE TABLE IF NOT EXISTS lan_devices ("
      "device_id TEXT PRIMARY KEY, "
      "device_name TEXT NOT NULL, "
      "token_hash TEXT NOT NULL, "
      "paired_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "last_seen_at TEXT, "
      "last_ip TEXT, "
      "revoked INTEGER NOT NULL DEFAULT 0)");
}

// ---- migration 8 ----
void m008_branch_transfers(Connection& c) {
  // The unique transfer_uid keeps one transfer from being stored twice in this file, and the CHECK
  // refuses any direction but 'out' and 'in'. The goods sit in items_json within the row, not in a
  // table of lines. A new row starts in transit, pending for the cloud and with stock_applied at
  // 0, unless the insert says otherwise.
  c.execute(
      "CREATE TABLE IF NOT EXISTS branch_transfers ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "transfer_uid TEXT NOT NULL UNIQUE, "
      "reference_no TEXT, "
      "direction TEXT NOT NULL CHECK (direction IN ('out', 'in')), "
      "other_branch_code TEXT NOT NULL, "
      "other_branch_name TEXT, "
      "warehouse_id INTEGER, "
      "status TEXT NOT NULL DEFAULT 'in_transit', "
      "cloud_state TEXT NOT NULL DEFAULT 'pending', "
      "stock_applied INTEGER NOT NULL DEFAULT 0, "
      "items_json TEXT NOT NULL, "
      "notes TEXT, "
      "created_by_user_id INTEGER, "
      "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "sent_at TEXT, "
      "resolved_at TEXT, "
      "resolved_by TEXT, "
      "FOREIGN KEY (warehouse_id) REFERENCES warehouses(id))");
  // With direction first, the index serves a search by direction alone as well as by direction and
  // status.
  c.execute("CREATE INDEX IF NOT EXISTS idx_branch_transfers_status ON branch_transfers (direction, status)");
}

// ---- migration 9 ----
void m009_tax_authority(Connection& c) {
  // Reads a stored switch leniently: " TRUE " counts as on after trimming and lowering, while "on"
  // or "2" does not. A missing row is off.
  const auto flag = [&c](const char* key) {
    const std::optional<Row> row = c.execute("SELECT value FROM system_settings WHERE key = ?", {u(key)}).fetchone();
    if (!row) return false;
    const QString value = (*row)[0].toString().trimmed().toLower();
    return value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes");
  };
  // Either of the two older switches is enough to choose zatca.
  const QString authority =
      (flag("zatca_enabled") || flag("einvoicing_enabled")) ? QStringLiteral("zatca") : QStringLiteral("");
  // A tax_regime already stored is kept. The block after it goes by the older switches just read,
  // not by what this row holds.
  c.execute(
      "INSERT OR IGNORE INTO system_settings (key, value, value_type, description) "
      "VALUES ('tax_regime', ?, 'text', 'الجهة الضريبية المفعّلة (فارغ = فواتير عادية)')",
      {authority});
  // Brings the older settings into line with the choice: with einvoicing_enabled on and
  // zatca_enabled at 0, the latter becomes 1 and the provider zatca. These are plain updates, so a
  // setting without a row stays without one.
  if (!authority.isEmpty()) {
    c.execute("UPDATE system_settings SET value = ? WHERE key = ?", {QStringLiteral("1"), QStringLiteral("zatca_enabled")});
    c.execute("UPDATE system_settings SET value = ? WHERE key = ?",
              {QStringLiteral("zatca"), QStringLiteral("einvoicing_provider")});
  }
}

// ---- migration 10 ----
// A business buyer's national address, written on its standard e-invoices as
// the seller's own is: street, building number, district, city, postal code
// and the country code.
void m010_customer_national_address(Connection& c) {
  // All nullable and without a fill, so existing customers simply have no address parts yet.
  for (const char* column : {"address_street", "address_building", "address_district", "address_city",
                             "address_postal", "address_country"})
    add_column_if_missing(c, "customers", u(column), "TEXT");
}

// ---- migration 11 ----
// What each stock movement posted to inventory for its product, so that
// undoing a document takes back exactly that. Older movements have none
// and are undone at the figures they were valued at.
void m011_stock_movement_value(Connection& c) { add_column_if_missing(c, "stock_movements", "value", "REAL"); }

// The key a till gives a document when it starts it: one document per key,
// so a save whose answer was lost is found again rather than stored twice.
void m012_document_keys(Connection& c) {
  // SQLite cannot add a UNIQUE column with ALTER TABLE, so the column comes first and a unique
  // index enforces the rule. Such an index treats nulls as distinct, so any number of older
  // documents without a key can stand side by side.
  for (const char* table : {"sales_invoices", "sales_returns", "purchase_invoices"}) {
    add_column_if_missing(c, table, "client_key", "TEXT");
    // Each %1 is replaced by the table name, giving idx_sales_invoices_client_key on
    // sales_invoices. The name is not quoted, which holds because the list above has only plain
    // names.
    c.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_%1_client_key ON %1 (client_key)")
                  .arg(QLatin1String(table)));
  }
}

// The VAT rate a purchase was saved at; older purchases keep none.
void m013_purchase_tax_rate(Connection& c) { add_column_if_missing(c, "purchase_invoices", "tax_rate", "REAL"); }

// Beside each key, the digest of what its document says: a retry with the
// same key is the stored document only when it says the same.
void m014_document_digests(Connection& c) {
  // The same three tables that got a key in m012_document_keys. The digest has no unique index:
  // two documents with different keys may say the same thing.
  for (const char* table : {"sales_invoices", "sales_returns", "purchase_invoices"})
    add_column_if_missing(c, table, "client_digest", "TEXT");
}

// Every other document and record a device saves gets a key and a digest
// too: a voucher, an expense, an entry, a count or a new customer whose
// answer was lost is found by its key instead of being stored again.
void m015_keys_for_every_document(Connection& c) {
  // Leaves out the three tables that already have both columns. Every table named must exist by
  // now, branch_transfers from migration 8 among them; a missing one makes the ALTER TABLE fail
  // and the whole step roll back.
  for (const char* table :
       {"receipt_vouchers", "payment_vouchers", "expenses", "journal_entries", "cashier_sessions",
        "cash_drawer_movements", "inventory_adjustments", "stock_transfers", "purchase_returns", "held_sales_invoices",
        "customers", "suppliers", "products", "branch_transfers", "warehouses"}) {
    add_column_if_missing(c, table, "client_key", "TEXT");
    add_column_if_missing(c, table, "client_digest", "TEXT");
    // Uniqueness holds within one table: the same key in expenses and in customers does not clash.
    // Rows saved without a key stay null and are not limited.
    c.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_%1_client_key ON %1 (client_key)")
                  .arg(QLatin1String(table)));
  }
}

// A manual points change moves points that pay for goods: it gets a key and
// a digest, so a change whose answer was lost is never booked twice.
void m016_points_adjustment_keys(Connection& c) {
  // The table comes from migration 1. Both columns are nullable, so points rows written without a
  // key remain valid and do not collide in the unique index below.
  add_column_if_missing(c, "customer_points_transactions", "client_key", "TEXT");
  add_column_if_missing(c, "customer_points_transactions", "client_digest", "TEXT");
  c.execute("CREATE UNIQUE INDEX IF NOT EXISTS idx_customer_points_transactions_client_key "
            "ON customer_points_transactions (client_key)");
}

}  // namespace tarnu
