#pragma once

// Numbered migrations after the base layout. The highest number in
// MIGRATIONS is the schema version of this build; each migration runs in a
// transaction of its own and is recorded in schema_migrations.

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

inline const QString MIGRATIONS_TABLE = QStringLiteral("schema_migrations");

struct Migration {
  int version = 0;
  QString name;
  std::function<void(Connection&)> apply;
};

// The apply operations (each runs inside the runner's transaction, never
// commits, and lets every error through).
void m001_legacy_incremental_columns(Connection& connection);
void m002_performance_indexes(Connection& connection);
void m003_loyalty_and_security_defaults(Connection& connection);
void m004_local_secrets_table(Connection& connection);
void m005_sync_deletions_and_revisions(Connection& connection);
void m006_stock_transfer_status(Connection& connection);
void m007_lan_devices(Connection& connection);
void m008_branch_transfers(Connection& connection);
void m009_tax_authority(Connection& connection);
void m010_customer_national_address(Connection& connection);
void m011_stock_movement_value(Connection& connection);
void m012_document_keys(Connection& connection);
void m013_purchase_tax_rate(Connection& connection);
void m014_document_digests(Connection& connection);
void m015_keys_for_every_document(Connection& connection);
void m016_points_adjustment_keys(Connection& connection);

inline const QList<Migration> MIGRATIONS = {
    {1, QStringLiteral("legacy_incremental_columns"), m001_legacy_incremental_columns},
    {2, QStringLiteral("performance_indexes"), m002_performance_indexes},
    {3, QStringLiteral("loyalty_and_security_defaults"), m003_loyalty_and_security_defaults},
    {4, QStringLiteral("local_secrets_table"), m004_local_secrets_table},
    {5, QStringLiteral("sync_deletions_and_revisions"), m005_sync_deletions_and_revisions},
    {6, QStringLiteral("stock_transfer_status"), m006_stock_transfer_status},
    {7, QStringLiteral("lan_devices"), m007_lan_devices},
    {8, QStringLiteral("branch_transfers"), m008_branch_transfers},
    {9, QStringLiteral("tax_regime"), m009_tax_authority},
    {10, QStringLiteral("customer_national_address"), m010_customer_national_address},
    {11, QStringLiteral("stock_movement_value"), m011_stock_movement_value},
    {12, QStringLiteral("document_keys"), m012_document_keys},
    {13, QStringLiteral("purchase_tax_rate"), m013_purchase_tax_rate},
    {14, QStringLiteral("document_digests"), m014_document_digests},
    {15, QStringLiteral("keys_for_every_document"), m015_keys_for_every_document},
    {16, QStringLiteral("points_adjustment_keys"), m016_points_adjustment_keys},
};

// The schema version of this build: the highest version in MIGRATIONS.
int schema_version();

// The 56 index statements of migration 2, separated by semicolons.
extern const char PERFORMANCE_INDEXES_SQL[];

// An identifier written as a double-quoted SQL name ("a""b" for a"b).
QString quote_identifier(const QString& name);
// A text written as a single-quoted SQL string literal.
QString quote_literal(const QString& text);

// Column names of a table (empty for a missing table).
QSet<QString> table_columns(Connection& connection, const QString& table);
// Adds the column when the table lacks it; true when it was added now.
bool add_column_if_missing(Connection& connection, const QString& table, const QString& column,
                           const QString& definition);
// Runs a text of several statements one by one through execute, inside
// whatever transaction is open. The text is split at every ";" (no
// semicolons inside literals, comments or trigger bodies).
void execute_statements(Connection& connection, const QString& script);

void ensure_migrations_table(Connection& connection);
// The highest version recorded in the database (0 when none).
int current_version(Connection& connection);
QList<int> applied_versions(Connection& connection);

// Applies every migration that is not recorded yet, in ascending version
// order, and returns the versions this call applied. Each migration takes
// the write lock first and checks again that no other connection applied
// it meanwhile. A failing migration is rolled back, logged and rethrown.
QList<int> run_migrations(Connection& connection,
                          const std::optional<QList<Migration>>& migrations = std::nullopt);

}  // namespace tarnu
