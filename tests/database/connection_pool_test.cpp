// Units of work on reused connections: each one starts as if on a new
// connection (no transaction, no failed statement, the latest committed
// data, the settings as stored now), and a connection that may be unsure or
// belongs to other contents is never handed out again.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/backup_service.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

struct Seen {
  const Connection* connection = nullptr;
  int cached_statements = 0;
  bool in_transaction = false;
};

// What a unit of work starts with.
Seen next_unit() {
  return local_session([](Connection& c) {
    const auto& local = dynamic_cast<const SqliteConnection&>(c);
    return Seen{&c, local.cached_statement_count(), c.in_transaction()};
  });
}

QVariant scalar(const QString& sql, const QVariantList& parameters = {}) {
  return db_session([&](Connection& c) { return c.execute(sql, parameters).scalar(); });
}

void set_marker(Connection& c, const QString& value) {
  c.execute(QStringLiteral("INSERT INTO system_settings (key, value, value_type) VALUES ('pool_marker', ?, 'text') "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
            {value});
}

class ConnectionPoolTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    drop_pooled_connections();
    local_session([](Connection& c) { set_marker(c, QStringLiteral("start")); });
  }
  static QString marker() {
    return scalar(QStringLiteral("SELECT value FROM system_settings WHERE key = 'pool_marker'")).toString();
  }
};

TEST_F(ConnectionPoolTest, TheNextUnitOfWorkOfTheThreadTakesTheIdleConnectionWithItsStatements) {
  const Seen first = next_unit();
  marker();
  const Seen second = next_unit();
  EXPECT_EQ(first.connection, second.connection);
  EXPECT_GT(second.cached_statements, 0);
  EXPECT_FALSE(second.in_transaction);

  // A cursor of an ended unit reads as closed, as it did before reuse.
  Cursor kept = local_session([](Connection& c) { return c.execute(QStringLiteral("SELECT 1")); });
  EXPECT_THROW(kept.fetchone(), ProgrammingError);

  // Another thread never gets this thread's connection.
  const Connection* elsewhere = nullptr;
  std::thread([&] { elsewhere = next_unit().connection; }).join();
  EXPECT_NE(elsewhere, nullptr);
  EXPECT_EQ(next_unit().connection, second.connection);
}

TEST_F(ConnectionPoolTest, NoTransactionFailedStatementOrPartialWriteReachesTheNextUnit) {
  struct Case {
    const char* what;
    std::function<void(Connection&)> block;
  } cases[] = {
      {"caller's error after a write",
       [](Connection& c) {
         set_marker(c, QStringLiteral("lost"));
         throw UserError(QStringLiteral("refused"));
       }},
      {"failed statement after a write",
       [](Connection& c) {
         set_marker(c, QStringLiteral("lost"));
         c.execute(QStringLiteral("INSERT INTO units (name) VALUES (NULL)"));
       }},
      {"write lock held",
       [](Connection& c) {
         hold_write_lock(c);
         set_marker(c, QStringLiteral("lost"));
         throw std::runtime_error("stop");
       }},
      {"engine error after a write",
       [](Connection& c) {
         set_marker(c, QStringLiteral("lost"));
         c.execute(QStringLiteral("SELECT * FROM no_such_table"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ANY_THROW(local_session(c.block));
    const Seen next = next_unit();
    EXPECT_FALSE(next.in_transaction);
    EXPECT_EQ(marker(), QStringLiteral("start"));
  }

  // A statement that failed inside a unit that went on leaves a usable
  // statement behind for the next unit.
  const QString insert = QStringLiteral("INSERT INTO units (name) VALUES (?)");
  local_session([&](Connection& c) {
    c.execute(insert, {QStringLiteral("حبة-مجمع")});
    EXPECT_THROW(c.execute(insert, {QStringLiteral("حبة-مجمع")}), IntegrityError);
  });
  local_session([&](Connection& c) { c.execute(insert, {QStringLiteral("حبة-مجمع-2")}); });
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM units WHERE name LIKE 'حبة-مجمع%'")).toInt(), 2);
}

TEST_F(ConnectionPoolTest, WritesOfOtherConnectionsAndSettingsAreSeenAtOnce) {
  SettingsRepository settings;
  settings.update_system_setting(QStringLiteral("default_tax_rate"), 15.0);
  EXPECT_EQ(settings.get_system_settings().value("default_tax_rate").toDouble(), 15.0);
  // Written behind the pool's back, as another process or a peer would.
  ConnectionPtr other = open_sqlite_connection(DB_PATH());
  other->execute(QStringLiteral("UPDATE system_settings SET value = '5' WHERE key = 'default_tax_rate'"));
  other->commit();
  EXPECT_EQ(settings.get_system_settings().value("default_tax_rate").toDouble(), 5.0);
  // Written by this thread's own connection, outside the repository.
  local_session([](Connection& c) {
    c.execute(QStringLiteral("UPDATE system_settings SET value = '7' WHERE key = 'default_tax_rate'"));
  });
  EXPECT_EQ(settings.get_system_settings().value("default_tax_rate").toDouble(), 7.0);
  // A write rolled back leaves the stored value.
  EXPECT_ANY_THROW(local_session([](Connection& c) {
    c.execute(QStringLiteral("UPDATE system_settings SET value = '9' WHERE key = 'default_tax_rate'"));
    throw UserError(QStringLiteral("no"));
  }));
  EXPECT_EQ(settings.get_system_settings().value("default_tax_rate").toDouble(), 7.0);
  // A change of the layout is a change too.
  local_session([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE system_settings RENAME TO gone")); });
  EXPECT_THROW(settings.get_system_settings(), OperationalError);
  local_session([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE gone RENAME TO system_settings")); });
  set_marker(*other, QStringLiteral("from another connection"));
  other->commit();
  other->close();
  EXPECT_EQ(marker(), QStringLiteral("from another connection"));
}

TEST_F(ConnectionPoolTest, ConnectionWideChangesAndMovedFilesAreNeverReused) {
  local_session([](Connection& c) { c.execute(QStringLiteral("PRAGMA foreign_keys = OFF")); });
  EXPECT_EQ(next_unit().cached_statements, 0) << "a new connection after the pragma";
  EXPECT_EQ(scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);

  // The file replaced under an idle connection: the next unit opens the new one.
  next_unit();
  const QString path = DB_PATH();
  const QString moved = path + QStringLiteral(".old");
  ASSERT_TRUE(QFile::rename(path, moved));
  ASSERT_TRUE(QFile::copy(moved, path));
  QFile::remove(path + QStringLiteral("-wal"));
  QFile::remove(path + QStringLiteral("-shm"));
  ConnectionPtr writer = open_sqlite_connection(path);
  set_marker(*writer, QStringLiteral("in the new file"));
  writer->commit();
  writer->close();
  EXPECT_EQ(marker(), QStringLiteral("in the new file"));
}

TEST_F(ConnectionPoolTest, ANewDataFolderIsNeverServedByTheOldFilesConnections) {
  next_unit();
  testing::TempAppDir other_folder;
  testing::prepare_test_database();
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM system_settings WHERE key = 'pool_marker'")).toInt(), 0);
}

TEST_F(ConnectionPoolTest, AfterARestoreTheNextUnitReadsTheRestoredData) {
  BackupService service;
  const QString path = service.create_backup(tarnu::testing::acting_administrator(), QStringLiteral("pool"))
                           .value("path")
                           .toString();
  local_session([](Connection& c) { set_marker(c, QStringLiteral("after the backup")); });
  std::thread([] { next_unit(); }).join();
  SettingsRepository settings;
  EXPECT_EQ(settings.get_system_settings().value("pool_marker").toString(), QStringLiteral("after the backup"));
  next_unit();

  service.restore_backup(testing::acting_administrator(), path);

  EXPECT_EQ(marker(), QStringLiteral("start"));
  EXPECT_EQ(settings.get_system_settings().value("pool_marker").toString(), QStringLiteral("start"));
}

TEST_F(ConnectionPoolTest, ABackupHoldsNoSearchIndexAndARestoreMakesItAgainWhenSearched) {
  local_session([](Connection& c) { ASSERT_TRUE(ensure_product_search_index(c)); });
  ASSERT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"), {PRODUCT_SEARCH_INDEX}), 1);
  BackupService service;
  const QString path = service.create_backup(tarnu::testing::acting_administrator(), QStringLiteral("index"))
                           .value("path")
                           .toString();
  const QString member = QDir(BASE_DIR()).filePath(QStringLiteral("member.sqlite3"));
  BackupService::_extract_database_from_zip(path, member);
  ConnectionPtr copy = open_sqlite_connection(member);
  EXPECT_EQ(copy->execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'product_search%'"))
                .scalar()
                .toInt(),
            0);
  copy->close();
  service.restore_backup(testing::acting_administrator(), path);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"), {PRODUCT_SEARCH_INDEX}), 0);
  // A search that reaches the index makes it again.
  local_session([](Connection& c) {
    for (int i = 0; i < 1200; ++i)
      c.execute(QStringLiteral("INSERT INTO products (code, name_ar, main_unit_id) VALUES (?, 'صنف', 1)"), {i});
  });
  ProductRepository().search_products(QStringLiteral("كامل"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"), {PRODUCT_SEARCH_INDEX}), 1);
}

TEST_F(ConnectionPoolTest, TheStatementCacheIsBoundedAndKeyedByTheText) {
  local_session([](Connection& c) {
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(c.execute(QStringLiteral("SELECT %1 + ?").arg(i), {1}).scalar().toInt(), i + 1);
    }
    EXPECT_LE(dynamic_cast<const SqliteConnection&>(c).cached_statement_count(), 200);
    // The same text with other values, named and positional.
    EXPECT_EQ(c.execute(QStringLiteral("SELECT 7 + ?"), {2}).scalar().toInt(), 9);
    EXPECT_EQ(c.execute(QStringLiteral("SELECT :a || :b"), QVariantMap{{"a", "x"}, {"b", "y"}}).scalar(), "xy");
    EXPECT_EQ(c.execute(QStringLiteral("SELECT :a || :b"), QVariantMap{{"a", "p"}, {"b", "q"}}).scalar(), "pq");
    // A binding left from an earlier run never leaks into a later one.
    EXPECT_THROW(c.execute(QStringLiteral("SELECT 7 + ?"), QVariantList{}), ProgrammingError);
    EXPECT_EQ(c.execute(QStringLiteral("SELECT 7 + ?"), {3}).scalar().toInt(), 10);
  });
}

}  // namespace
}  // namespace tarnu
