#pragma once

// Data access of the backup log `backup_logs`: one row per backup taken and
// per restore made. The log is also the retention list: the backup service
// deletes the files named by the rows this class prunes. Stateless; one unit
// of work per call.

#include <QList>
#include <QString>
#include <QStringList>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// One listed row: id, backup_date, backup_path, file_size, status, notes.
using BackupLogRow = Record;

class BackupRepository {
 public:
  virtual ~BackupRepository() = default;

  // Inserts one row (sync_status "pending") and returns its id.
  virtual qint64 add_log(const QString& backup_path, qint64 file_size, const QString& status = QStringLiteral("success"),
                         const QString& notes = QString());
  // The newest 200 rows, newest (highest id) first.
  virtual QList<BackupLogRow> list_logs();
  // Removes every row but the newest `keep_last` (a negative value counts
  // as 0) and returns their paths, newest of the removed first.
  virtual QStringList delete_old_logs(int keep_last = 30);

  // Every row, oldest first (a restore reads the log it is about to replace).
  virtual QList<BackupLogRow> list_all_logs();
  // Appends the given rows in their order, keeping their date, size, status
  // and notes, except those whose path the log already names; returns how
  // many were added. One unit of work.
  virtual int carry_over_logs(const QList<BackupLogRow>& rows);
};

}  // namespace tarnu
