/*
 * Checks the database health report: which findings make a database unhealthy, how the result is
 * worded in Arabic and English, and which database gets examined. Tests build a small schema in
 * the live file with raw SQLite calls, damage it in one particular way, then run
 * check_database_health and compare its fields and report lines. Findings such as broken
 * references or missing tables come back in the result, while a file that is no database at all
 * throws. The probe and connection factory for client devices are global and must be reset after
 * use.
 */
#include "accounting_pos/utils/database_health.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// The eight required tables, with foreign keys to check.
const char* const kRequiredSchema[] = {
    "CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT)",
    "CREATE TABLE system_settings (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)",
    "CREATE TABLE suppliers (id INTEGER PRIMARY KEY, name TEXT)",
    "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT)",
    "CREATE TABLE product_stocks (product_id INTEGER REFERENCES products(id), quantity REAL)",
    "CREATE TABLE purchase_invoices (id INTEGER PRIMARY KEY, supplier_id INTEGER REFERENCES suppliers(id))",
    "CREATE TABLE sales_invoices (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), "
    "invoice_no TEXT UNIQUE)",
    "CREATE INDEX idx_products_name ON products(name)",
};

class DatabaseHealth : public testing::AppDirTest {
 protected:
  // SQLite creates a missing database file but not the folder around it.
  void SetUp() override { QDir().mkpath(DATA_DIR()); }

  // Runs statements on the live file outside any unit of work.
  static void run_sql(const QString& path, const QStringList& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    for (const QString& sql : statements) {
      char* error = nullptr;
      EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK)
          << sql.toStdString() << ": " << (error ? error : "");
      // SQLite allocates the error text and the caller has to free it; freeing null does nothing.
      sqlite3_free(error);
    }
    sqlite3_close(db);
  }

  // Leaves out the tables named in skip. The index on products is still created, so skipping
  // products would make that statement fail.
  static void create_sound_database(const QString& path, const QStringList& skip = {}) {
    QStringList statements;
    for (const char* sql : kRequiredSchema) {
      bool skipped = false;
      // The blank after the name makes this match whole table names: "users" matches "CREATE TABLE
      // users (", while a mere beginning of a name matches nothing.
      for (const QString& table : skip) skipped |= QString::fromUtf8(sql).startsWith("CREATE TABLE " + table + " ");
      if (!skipped) statements << QString::fromUtf8(sql);
    }
    run_sql(path, statements);
  }

  // Lines count from 1, as in the report. A number past the end gives an empty string, so a report
  // that is too short fails the comparison instead of crashing.
  static QString line(const QString& report, int number) { return report.split('\n').value(number - 1); }
};

TEST_F(DatabaseHealth, SoundDatabaseIsHealthy) {
  create_sound_database(DB_PATH());
  const HealthCheckResult result = check_database_health();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.integrity, "ok");
  EXPECT_EQ(result.quick, "ok");
  EXPECT_EQ(result.foreign_key_errors, 0);
  EXPECT_TRUE(result.missing_tables.isEmpty());
  EXPECT_EQ(result.tables_count, 8);
  // The INTEGER PRIMARY KEY columns add nothing here, because SQLite uses the row id for them and
  // builds no index.
  EXPECT_EQ(result.indexes_count, 3);  // one own, two automatic (primary text key, unique)
  EXPECT_GT(result.size_bytes, 0);
  // The size is a whole number of database pages, and SQLite's default page is 4096 bytes.
  EXPECT_EQ(result.size_bytes % 4096, 0);

  const QString report = format_health_report(result, Translator(QStringLiteral("ar")));
  // Splitting would yield a ninth, empty part if the report ended in a line break.
  EXPECT_EQ(report.split('\n').size(), 8);
  EXPECT_FALSE(report.endsWith('\n'));
  EXPECT_EQ(line(report, 1), QStringLiteral("حالة قاعدة البيانات: سليمة"));
  EXPECT_EQ(line(report, 2), QStringLiteral("فحص integrity_check: ok"));
  EXPECT_EQ(line(report, 3), QStringLiteral("فحص quick_check: ok"));
  EXPECT_EQ(line(report, 4), QStringLiteral("أخطاء العلاقات: 0"));
  EXPECT_EQ(line(report, 5), QStringLiteral("الجداول المفقودة: لا يوجد"));
  EXPECT_EQ(line(report, 6), QStringLiteral("عدد الجداول: 8"));
  EXPECT_EQ(line(report, 7), QStringLiteral("عدد الفهارس: 3"));
  EXPECT_EQ(line(report, 8), QStringLiteral("الحجم التقريبي: ") + _format_size(result.size_bytes));

  // In English the same eight lines, every word English.
  const QString english = format_health_report(result, Translator(QStringLiteral("en")));
  EXPECT_EQ(english.split('\n').size(), 8);
  EXPECT_EQ(line(english, 1), QStringLiteral("Database state: sound"));
  EXPECT_EQ(line(english, 5), QStringLiteral("Missing tables: none"));
  EXPECT_EQ(line(english, 6), QStringLiteral("Tables: 8"));
  // Looks at every character, so a label left untranslated on a line not compared above is caught
  // as well.
  for (const QChar c : english) EXPECT_NE(c.script(), QChar::Script_Arabic) << english.toStdString();
}

TEST_F(DatabaseHealth, MissingTablesAreListedInOrder) {
  create_sound_database(DB_PATH(), {"users", "suppliers"});
  // A foreign key to the missing table is reported as well; drop that table.
  run_sql(DB_PATH(), {"DROP TABLE purchase_invoices",
                      "CREATE TABLE purchase_invoices (id INTEGER PRIMARY KEY)"});
  const HealthCheckResult result = check_database_health();
  EXPECT_FALSE(result.ok);
  // The names come back in alphabetical order, not in the order of the schema, where users stands
  // before suppliers.
  EXPECT_EQ(result.missing_tables, (QStringList{"suppliers", "users"}));
  EXPECT_EQ(result.integrity, "ok");
  const QString report = format_health_report(result, Translator(QStringLiteral("ar")));
  EXPECT_EQ(line(report, 1), QStringLiteral("حالة قاعدة البيانات: تحتاج مراجعة"));
  EXPECT_EQ(line(report, 5), QStringLiteral("الجداول المفقودة: suppliers, users"));
}

TEST_F(DatabaseHealth, ForeignKeyViolationMakesItUnhealthy) {
  create_sound_database(DB_PATH());
  // Customer 99 does not exist. Enforcement is switched off so that the insert is accepted and the
  // broken reference reaches the file.
  run_sql(DB_PATH(), {"PRAGMA foreign_keys = OFF",
                      "INSERT INTO sales_invoices (id, customer_id, invoice_no) VALUES (1, 99, 'INV-000001')"});
  const HealthCheckResult result = check_database_health();
  EXPECT_EQ(result.foreign_key_errors, 1);
  // SQLite's integrity checks do not look at foreign keys, so both still say ok. The one violation
  // alone must turn the overall result to false.
  EXPECT_EQ(result.integrity, "ok");
  EXPECT_EQ(result.quick, "ok");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(line(format_health_report(result, Translator(QStringLiteral("ar"))), 4), QStringLiteral("أخطاء العلاقات: 1"));
}

TEST_F(DatabaseHealth, IntegrityFindingIsReportedNotThrown) {
  create_sound_database(DB_PATH());
  // An index whose stored entries no longer match its definition.
  run_sql(DB_PATH(), {"CREATE TABLE t (a TEXT, b TEXT)", "CREATE INDEX t_a ON t(a)",
                      "INSERT INTO t VALUES ('x', 'y')", "INSERT INTO t VALUES ('p', 'q')",
                      "PRAGMA writable_schema = ON",
                      "UPDATE sqlite_master SET sql = 'CREATE INDEX t_a ON t(b)' WHERE name = 't_a'"});
  // The index was filled from column a with 'x' and 'p', but its stored definition now names
  // column b, which holds 'y' and 'q'. The check reads the edited schema and finds entries that
  // fit no row.
  const HealthCheckResult result = check_database_health();
  EXPECT_FALSE(result.ok);
  // The wording of the finding comes from SQLite, so the test asks only that it is neither empty
  // nor "ok".
  EXPECT_NE(result.integrity.toLower(), "ok");
  EXPECT_FALSE(result.integrity.isEmpty());
  // quick_check does not compare index content, so it may still say ok.
  EXPECT_EQ(line(format_health_report(result, Translator(QStringLiteral("ar"))), 2), QStringLiteral("فحص integrity_check: ") + result.integrity);
}

TEST_F(DatabaseHealth, FileThatIsNotADatabaseThrows) {
  QFile file(DB_PATH());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(8192, 'Z'));
  // Closing writes the buffered bytes to disk before the check opens the same path.
  file.close();
  // SQLite does not read the header while opening, so the failure shows up at the first query; it
  // has to surface as DatabaseError, not as an unhealthy result.
  EXPECT_THROW(check_database_health(), DatabaseError);
}

TEST_F(DatabaseHealth, ClientDeviceChecksTheDatabaseItIsHandedOut) {
  create_sound_database(DB_PATH());
  // The local file is complete and only this second one lacks customers, so the missing table in
  // the result proves which database was examined.
  const QString main_device = QDir(DATA_DIR()).filePath("main.sqlite3");
  create_sound_database(main_device, {"customers"});
  set_network_client_probe([] { return true; });
  set_remote_connection_factory([main_device] { return open_sqlite_connection(main_device); });
  HealthCheckResult result;
  // The macro catches an exception, so the two resets below run in any case and later tests do not
  // inherit the client setup.
  EXPECT_NO_THROW(result = check_database_health());
  set_remote_connection_factory({});
  set_network_client_probe({});
  EXPECT_EQ(result.missing_tables, QStringList{"customers"});
}

TEST(FormatSize, KilobytesBelowOneMebibyteElseMegabytes) {
  struct Case {
    qint64 bytes;
    const char* expected;
  };
  // Below 1048576 bytes the size is shown in KB with one decimal, from there on in MB with two.
  // 1048575 / 1024 is 1023.999, which rounds to "1024.0 KB" and is not moved up to MB. There is no
  // larger unit: 5368709120 bytes stay "5120.00 MB".
  const Case cases[] = {
      {0, "0.0 KB"},         {500, "0.5 KB"},          {1024, "1.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.00 MB"},    {1572864, "1.50 MB"},
      {5368709120LL, "5120.00 MB"}, {1127, "1.1 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(_format_size(c.bytes), QString::fromLatin1(c.expected)) << c.bytes;
}

TEST(HealthCheckResult, MapHasEveryKey) {
  HealthCheckResult result;
  result.missing_tables = {"users"};
  const QVariantMap map = result.to_map();
  // QVariantMap keeps its keys sorted, so the expected list is alphabetical and does not depend on
  // the order in which to_map inserts them.
  EXPECT_EQ(map.keys(), (QStringList{"foreign_key_errors", "indexes_count", "integrity", "missing_tables", "ok",
                                     "quick", "size_bytes", "tables_count"}));
  EXPECT_EQ(map.value("missing_tables").toStringList(), QStringList{"users"});
}

}  // namespace
}  // namespace tarnu
