#pragma once

// A fully prepared database for data-layer tests: layout, migrations to the
// current version, change-tracking triggers, document sequences, default
// rows, the registered preparation steps (keys) and the chart of accounts.
// One template file is prepared per test process and copied into each
// test's own data folder.

#include <QString>

#include "support/test_support.h"

namespace tarnu::testing {

// Prepares DB_PATH of the current application folder (copy of the template
// made with the preparation steps registered at the time of the call; a
// test that needs the field key and the signing secret registers them first
// with install_protection_preparation_steps()).
void prepare_test_database();

// A test with its own application folder holding a prepared database.
class PreparedDbTest : public AppDirTest {
 protected:
  void SetUp() override;
};

// Inserts an active user with a real password hash; returns its id.
qint64 insert_test_user(const QString& username, const QString& password, int role_id = 1,
                        const QString& full_name = QString());

// The id of a stored administrator (role 1) to act as, made on first use.
qint64 acting_administrator();
// That administrator as a screen holds its signed-in user.
QVariantMap acting_administrator_record();

// Gives a stored user these codes beside his role's (as extra permissions).
void grant_rights(qint64 user_id, const QStringList& codes);

// The layout of an older build: the layout script without the columns that
// migration 1 adds and without the loyalty points table.
QString legacy_schema_sql();

}  // namespace tarnu::testing
