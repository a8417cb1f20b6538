#pragma once

// A test holding its own connection to a database in a temporary application
// folder, laid out from the schema script and migrated to the current version
// (no seed rows, no preparation steps).

#include <QDir>
#include <QString>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/schema.h"
#include "support/test_support.h"

namespace tarnu::testing {

class MigratedDbTest : public AppDirTest {
 protected:
  void SetUp() override {
    QDir().mkpath(DATA_DIR());
    db_ = open_sqlite_connection(DB_PATH());
    db_->execute_script(QString::fromUtf8(SCHEMA_SQL));
    run_migrations(*db_);
  }
  void TearDown() override { db_->close(); }

  ConnectionPtr db_;
};

}  // namespace tarnu::testing
