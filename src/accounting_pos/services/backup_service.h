#pragma once

// Backups of the one database file: a ZIP archive holding a consistent
// snapshot (SQLite online backup) as the single member
// "accounting_pos.sqlite3", optionally encrypted with the backup password,
// logged and pruned to the newest 30; and the restore of such a backup into
// the live database while the program keeps running.
//
// The encryption errors BackupPasswordRequired and BackupPasswordError come
// with this header, so callers of the service catch them through it.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/repositories/backup_repository.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/backup_crypto.h"

namespace tarnu {

// What create_backup returns: id (log row), path (the remaining file), file_size.
using BackupResult = QVariantMap;

inline const QString BACKUP_MEMBER_NAME = QStringLiteral("accounting_pos.sqlite3");
inline constexpr int BACKUP_KEEP_LAST = 30;
// Notes of the backups the system takes by itself.
inline const QString AUTOMATIC_BACKUP_NOTE = QStringLiteral("نسخة تلقائية عند إغلاق البرنامج");
inline const QString SAFETY_BACKUP_NOTE = QStringLiteral("نسخة أمان تلقائية قبل الاستعادة");
inline const QString CLOUD_SAFETY_BACKUP_NOTE = QStringLiteral("نسخة أمان قبل الاستعادة من السحابة");

// A file the user named (the database, a backup) does not exist.
class BackupFileNotFoundError : public UserError {
 public:
  using UserError::UserError;
};

// The ZIP reader or writer failed: a backup that is no readable archive,
// or libzip's message when writing one failed.
class BackupArchiveError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// How a client device runs "backup.create" on the main device: the remote
// call's name and positional arguments in, its "result" out. The
// local-network client registers it at start-up; its errors reach the
// caller unchanged. An empty function removes the registration.
using BackupRemoteCall = std::function<QVariant(const QString& name, const QVariantList& args)>;
void set_backup_remote_call(BackupRemoteCall call);

// The free bytes of the disk holding a folder, as a restore checks them
// before it writes the database to restore. An empty function brings back
// the volume's own figure.
using FreeSpaceProbe = std::function<qint64(const QString& folder)>;
void set_free_space_probe(FreeSpaceProbe probe);

class BackupService {
 public:
  explicit BackupService(std::shared_ptr<BackupRepository> repository = nullptr);

  // Takes a backup into the backup folder and logs it; on a client device
  // the main device takes it ("backup.create", with the acting user) and
  // its result comes back. On any failure the files this call made are
  // removed. A user's backup needs backup.manage on his stored account.
  BackupResult create_backup(qint64 acting_user_id, const QString& notes = QString());
  // The program's own backup (on closing, before a restore): names no user.
  BackupResult create_automatic_backup(const QString& notes = QString());

  // The stored backup password, trimmed; empty text when none is set.
  QString get_backup_password();
  // Stores the trimmed password (blanks only switch encryption off). Both
  // need backup.manage on the acting user's stored account.
  void set_backup_password(qint64 acting_user_id, const QString& password);
  void clear_backup_password(qint64 acting_user_id);
  // True when the file begins with the encrypted-backup magic.
  bool is_backup_encrypted(const QString& backup_path);
  // The newest 200 log rows, newest first.
  QList<BackupLogRow> list_backups();
  // The backup folder, created with missing parents when needed.
  QString backup_directory();

  // Puts the database held in a backup of the backup folder (ZIP, encrypted
  // or plain SQLite file) in place of the live one and returns
  // {restored_from, safety_backup}. An empty password means the stored one.
  // Needs backup.manage on the acting user's stored account.
  QVariantMap restore_backup(qint64 acting_user_id, const QString& backup_path,
                             const QString& password = QString());

  // Removes the log rows beyond the newest `keep_last` and deletes the
  // backup files they name; never fails.
  void _cleanup_old_backups(int keep_last = BACKUP_KEEP_LAST);
  // create_backup and create_automatic_backup, once the right is settled.
  BackupResult _take_backup(const QString& notes, std::optional<qint64> acting_user_id);
  // Writes the one database member of a ZIP archive to `target`.
  static void _extract_database_from_zip(const QString& source, const QString& target);
  // Returns when the file is a sound database of this system that this
  // build can bring to its schema; throws UserError otherwise.
  static void _validate_sqlite_file(const QString& path);

  std::shared_ptr<BackupRepository> repository;
};

// True when `path` names a backup file this system writes
// ("accounting_pos_<stamp>.zip" or ".tnenc") that lies inside the backup
// folder once links are resolved; retention deletes nothing else.
bool is_managed_backup_file(const QString& path);

}  // namespace tarnu
