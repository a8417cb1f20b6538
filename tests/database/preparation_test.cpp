#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/sync_tables.h"
#include "accounting_pos/permissions.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

QVariant scalar(const QString& sql, const QVariantList& params = {}) {
  return local_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
}

// Every catalogue entry and every row, for comparing two states of a file.
QStringList snapshot(bool with_sequence_times = false) {
  return local_session([&](Connection& c) {
    QStringList out;
    QStringList tables;
    for (const Row& row : c.execute("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
      out.append(row[0].toString() + "|" + row[1].toString() + "|" + row[2].toString());
      if (row[0] == "table") tables.append(row[1].toString());
    }
    for (const QString& table : tables) {
      QString sql = QStringLiteral("SELECT * FROM %1").arg(quote_identifier(table));
      for (const Row& row : c.execute(sql)) {
        Record record = row.to_map();
        if (table == "document_sequences" && !with_sequence_times) record.remove("updated_at");
        QStringList values;
        for (auto it = record.begin(); it != record.end(); ++it) values.append(it.key() + "=" + it.value().toString());
        out.append(table + ":" + values.join(","));
      }
    }
    return out;
  });
}

class PreparationTest : public testing::AppDirTest {
 protected:
  void TearDown() override {
    set_network_client_probe({});
    set_server_info_provider({});
    unregister_preparation_step("test.step");
  }
};

TEST_F(PreparationTest, FreshFolderIsPreparedInOneCall) {
  ASSERT_FALSE(QDir(DATA_DIR()).exists());
  initialize_database();
  EXPECT_TRUE(QFile::exists(DB_PATH()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").toInt(), 52);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations").toInt(), 9);
  EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations").toInt(), 9);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'").toInt(), 60);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toInt(), 44 + 80);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 16);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_settings").toInt(), 33 + 10 + 1);
  const QJsonArray admin = QJsonDocument::fromJson(scalar("SELECT permissions FROM roles WHERE id = 1").toByteArray()).array();
  QStringList codes;
  for (const QJsonValue& v : admin) codes.append(v.toString());
  EXPECT_EQ(codes, ALL_PERMISSIONS);
  // The default rows went through the tracking triggers with their own defaults.
  EXPECT_EQ(scalar("SELECT sync_status || sync_rev FROM warehouses WHERE id = 1"), "local0");
}

TEST_F(PreparationTest, PreparingAgainChangesNothing) {
  initialize_database();
  const QStringList first = snapshot();
  initialize_database();
  EXPECT_EQ(snapshot(), first);
}

}  // namespace
}  // namespace tarnu
