/*
 * Keeps the log of backups: adding entries, listing them, trimming old ones and carrying entries
 * over from another list. Rows travel as maps with the same columns from both listing methods, and
 * carry_over_logs reads those same keys, so the output of list_all_logs can be handed to it.
 * Trimming removes log rows and returns their paths; it does not touch the backup files
 * themselves.
 */
#include "accounting_pos/repositories/backup_repository.h"

#include <algorithm>

namespace tarnu {

namespace {

// Shared by both listings; carry_over_logs looks up these names except id, so a renamed column has
// to change there too.
const QString kColumns = QStringLiteral("id, backup_date, backup_path, file_size, status, notes");

// Far below SQLite's limit of host parameters per statement.
constexpr qsizetype kMaxIdsPerStatement = 30000;

QList<BackupLogRow> rows_of(Cursor cursor) {
  QList<BackupLogRow> rows;
  for (const Row& row : cursor) rows.append(row.to_map());
  return rows;
}

// The notes column always receives text, possibly empty.
QString non_null(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

}  // namespace

qint64 BackupRepository::add_log(const QString& backup_path, qint64 file_size, const QString& status,
                                 const QString& notes) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("INSERT INTO backup_logs (backup_path, file_size, status, notes, sync_status) "
                                "VALUES (?, ?, ?, ?, 'pending')"),
                 {backup_path, file_size, status, non_null(notes)})
        .lastrowid();
  });
}

QList<BackupLogRow> BackupRepository::list_logs() {
  return db_session([&](Connection& c) {
    return rows_of(c.execute(QStringLiteral("SELECT %1 FROM backup_logs ORDER BY id DESC LIMIT 200").arg(kColumns)));
  });
}

QStringList BackupRepository::delete_old_logs(int keep_last) {
  return db_session([&](Connection& c) {
    QList<qint64> ids;
    QStringList paths;
    // Skips the newest keep_last rows and takes the rest: with 13 rows and 10 to keep, the three
    // oldest are returned. SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. A
    // negative keep_last counts as 0 and clears the whole log.
    Cursor cursor = c.execute(
        QStringLiteral("SELECT id, backup_path FROM backup_logs ORDER BY id DESC LIMIT -1 OFFSET ?"),
        {std::max(keep_last, 0)});
    for (const Row& row : cursor) {
      ids.append(row[0].toLongLong());
      paths.append(row[1].toString());
    }
    // One statement in every real case; split only past the parameter limit.
    for (qsizetype start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
      // With 70000 ids the rounds take 30000, 30000 and 10000.
      const qsizetype count = std::min(kMaxIdsPerStatement, ids.size() - start);
      QStringList marks;
      QVariantList params;
      for (qsizetype i = start; i < start + count; ++i) {
        marks.append(QStringLiteral("?"));
        params.append(ids[i]);
      }
      c.execute(QStringLiteral("DELETE FROM backup_logs WHERE id IN (%1)").arg(marks.join(QLatin1Char(','))), params);
    }
    return paths;
  });
}

// Oldest first and without a limit, so entries carried over in this order keep their sequence.
QList<BackupLogRow> BackupRepository::list_all_logs() {
  return db_session([&](Connection& c) {
    return rows_of(c.execute(QStringLiteral("SELECT %1 FROM backup_logs ORDER BY id").arg(kColumns)));
  });
}

int BackupRepository::carry_over_logs(const QList<BackupLogRow>& rows) {
  return db_session([&](Connection& c) {
    int added = 0;
    for (const BackupLogRow& row : rows) {
      const QString path = row.value(QStringLiteral("backup_path")).toString();
      // The path identifies an entry. The lookup runs before each insert on the same connection,
      // so a path that occurs twice in the given rows is added once.
      const bool named =
          c.execute(QStringLiteral("SELECT 1 FROM backup_logs WHERE backup_path = ? LIMIT 1"), {path}).fetchone().has_value();
      if (named) continue;
      const QVariant date = row.value(QStringLiteral("backup_date"));
      // A null date becomes the current time through COALESCE. The defaults for size and status
      // apply when the key is absent from the map, not when it holds a null.
      c.execute(QStringLiteral("INSERT INTO backup_logs (backup_date, backup_path, file_size, status, notes, "
                               "sync_status) VALUES (COALESCE(?, CURRENT_TIMESTAMP), ?, ?, ?, ?, 'pending')"),
                {date.isNull() ? QVariant() : QVariant(date.toString()), path,
                 row.value(QStringLiteral("file_size"), 0).toLongLong(),
                 row.value(QStringLiteral("status"), QStringLiteral("success")).toString(),
                 non_null(row.value(QStringLiteral("notes")).toString())});
      ++added;
    }
    // Counts the rows inserted, leaving out those skipped because their path was already logged.
    return added;
  });
}

}  // namespace tarnu
