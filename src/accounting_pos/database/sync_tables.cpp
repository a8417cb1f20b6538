/*
 * Builds the SQL triggers that record row changes and deletions inside the database, so the
 * application's writers need no tracking code. ensure_sync_triggers reads the trigger and table
 * names from sqlite_master and calls the two installers just for tables that lack a trigger or
 * still carry the older one. The installers drop before they create, so repeating them is
 * harmless. Nothing here commits; that is left to the caller.
 */
#include "accounting_pos/database/sync_tables.h"

#include "accounting_pos/database/migrations.h"

namespace tarnu {

namespace {

QString trigger_name(const QString& table, const char* suffix) {
  return QStringLiteral("trg_") + table + QString::fromLatin1(suffix);
}

QSet<QString> names_of(Connection& connection, const QString& sql) {
  QSet<QString> names;
  Cursor cursor = connection.execute(sql);
  for (const Row& row : cursor) names.insert(row[0].toString());
  return names;
}

}  // namespace

// For product_stocks, product 7 in warehouse 3 gives 7 * 1000000 + 3 = 7000003. Ids stay unique
// only while the second key is between 0 and 999999. Both deletion triggers must use this same
// expression, or a re-insert would not find its tombstone.
QString record_id_sql(const QString& table, const QString& alias) {
  const auto found = COMPOSITE_SYNC_KEYS.constFind(table);
  if (found == COMPOSITE_SYNC_KEYS.constEnd()) return alias + QStringLiteral(".id");
  return QStringLiteral("(%1.%2 * %3 + %1.%4)")
      .arg(alias, found->first, QString::number(RECORD_ID_FACTOR), found->second);
}

QSet<QString> sync_columns(Connection& connection, const QString& table) {
  return table_columns(connection, table);
}

void install_tracking_trigger(Connection& connection, const QString& table) {
  const QSet<QString> columns = sync_columns(connection, table);
  const QString quoted = quote_identifier(table);
  if (!columns.contains(QStringLiteral("sync_rev"))) {
    // SQLite accepts a new NOT NULL column only with a non-null default; existing rows start at
    // revision 0.
    connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN sync_rev INTEGER NOT NULL DEFAULT 0").arg(quoted));
  }
  QStringList assignments = {QStringLiteral("sync_rev = OLD.sync_rev + 1")};
  if (columns.contains(QStringLiteral("updated_at"))) assignments.append(QStringLiteral("updated_at = CURRENT_TIMESTAMP"));
  if (columns.contains(QStringLiteral("sync_status"))) {
    // An ordinary edit of a synced row leaves NEW.sync_status at 'synced', so it becomes
    // 'modified'; other states are kept.
    assignments.append(
        QStringLiteral("sync_status = CASE WHEN NEW.sync_status = 'synced' THEN 'modified' ELSE NEW.sync_status END"));
  }
  const QString track = quote_identifier(trigger_name(table, "_sync_track"));
  connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quote_identifier(trigger_name(table, "_updated_at"))));
  connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(track));
  // The WHEN clause keeps the trigger's own update, which raises sync_rev, from firing it again.
  // It also lets a writer set 'synced' and keep it, provided the same UPDATE changes sync_rev.
  connection.execute(QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 WHEN NEW.sync_rev = OLD.sync_rev "
                                    "BEGIN UPDATE %2 SET %3 WHERE rowid = NEW.rowid; END")
                         .arg(track, quoted, assignments.join(QStringLiteral(", "))));
}

void install_deletion_trigger(Connection& connection, const QString& table) {
  const QString quoted = quote_identifier(table);
  const QString literal = quote_literal(table);
  const QString reinsert = quote_identifier(trigger_name(table, "_sync_reinsert"));
  const QString remove = quote_identifier(trigger_name(table, "_sync_delete"));
  connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(reinsert));
  // A row inserted again under a deleted id removes its tombstone, so it no longer counts as
  // deleted.
  connection.execute(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN "
                                    "DELETE FROM sync_deletions WHERE table_name = %3 AND record_id = %4; END")
                         .arg(reinsert, quoted, literal, record_id_sql(table, QStringLiteral("NEW"))));
  connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(remove));
  connection.execute(QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN "
                                    "INSERT INTO sync_deletions (table_name, record_id) VALUES (%3, %4); END")
                         .arg(remove, quoted, literal, record_id_sql(table, QStringLiteral("OLD"))));
}

void ensure_sync_triggers(Connection& connection) {
  const QSet<QString> existing = names_of(connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'"));
  // Names are collected first, so the cursor is gone before the loops below alter the schema.
  QStringList tables;
  {
    Cursor cursor =
        connection.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
    for (const Row& row : cursor) tables.append(row[0].toString());
  }
  for (const QString& table : tables) {
    if (!sync_columns(connection, table).contains(QStringLiteral("sync_status"))) continue;
    // Only names are compared: a changed trigger body does not reach databases that already have a
    // trigger of that name.
    if (!existing.contains(trigger_name(table, "_sync_track")) || existing.contains(trigger_name(table, "_updated_at"))) {
      install_tracking_trigger(connection, table);
    }
  }
  for (const QString& table : SYNC_TABLES) {
    if (!tables.contains(table)) continue;
    if (!existing.contains(trigger_name(table, "_sync_delete")) || !existing.contains(trigger_name(table, "_sync_reinsert"))) {
      install_deletion_trigger(connection, table);
    }
  }
}

}  // namespace tarnu
