#pragma once

// Installing a verified update package into the program folder.
//
// The program expands the package itself, into a staging folder of its own
// inside the program folder (same volume, so files move by renaming). The
// hand-over then swaps file by file: each old file that the package replaces
// moves into a backup folder first, then the new file moves in; if any step
// fails, every move is undone, so the folder never holds a mix of old and new
// files. The backup stays until the next update, for rollback.
//
// On Linux the swap runs here, followed by the start of the new executable.
// On Windows the running executables are locked, so a fixed batch script does
// the same swap after the program has ended; the script's text holds no path:
// the folders reach it through its environment.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

// Folder inside the program folder that holds staging folders and the backup.
extern const QString UPDATE_WORK_FOLDER;  // ".tarnu_update"
// The Windows update script, written to the program folder.
extern const QString UPDATE_SCRIPT_NAME;  // "tarnu_updater.bat"
extern const QString WINDOWS_EXECUTABLE_NAME;  // "Tarnu.exe"

// The program executable's file name, as the package must hold it at its
// root: "Tarnu.exe" on Windows, the running program's own name elsewhere.
QString update_executable_name();

// A package that is refused: one of the fixed messages of the archive check,
// or the archive library's own words for an archive it cannot read.
class UpdatePackageError : public UserError {
 public:
  using UserError::UserError;
};

// The hand-over failed; the program folder holds the old files again.
class UpdateInstallError : public UserError {
 public:
  using UserError::UserError;
};

// Checks the member names of a downloaded archive before anything is written:
// the executable at the root (exact, case-sensitive), then per member in
// archive order: a name beginning with "/" (also "\" and network shares), a
// ".." part (or a part of dots and blanks only, which Windows reads as one),
// a symbolic link, or a name that collides with the updater's own files is an
// unsafe path; a name with a drive or any ":" resolves outside the folder.
// Throws UpdatePackageError; returns when the archive passes.
void validate_update_zip_paths(const QString& zip_path, const QString& app_dir,
                               const QString& executable_name = update_executable_name());

// An update expanded into its staging folder, ready for the hand-over.
struct PreparedUpdate {
  QString app_dir;          // absolute program folder
  QString executable_name;  // relative to app_dir
  QString work_dir;         // app_dir/.tarnu_update
  QString staging_dir;      // a fresh folder of this update inside work_dir
  QString backup_dir;       // work_dir/backup
  QStringList files;        // the package's files, "/"-separated, archive order
};

// Checks the archive (validate_update_zip_paths) and expands it into a new
// staging folder. The program folder's own files are not touched. Throws
// UpdatePackageError (or PlatformError for a refused write); the staging
// folder is then removed again.
PreparedUpdate stage_update(const QString& zip_path, const QString& app_dir,
                            const QString& executable_name = update_executable_name());

// Drops a staged update that is not handed over: its staging folder goes, and
// the work folder too when nothing else is left in it.
void discard_update(const PreparedUpdate& update);

// ---- Windows hand-over, rendered here ----

// The script's exact bytes: UTF-8 without byte-order mark, CRLF line ends.
// It reads TARNU_UPDATE_APP, TARNU_UPDATE_STAGING, TARNU_UPDATE_BACKUP and
// TARNU_UPDATE_MANIFEST from its environment.
QByteArray windows_update_script();
// The manifest the script walks: the files with "\" separators, CRLF lines.
QByteArray windows_update_manifest(const PreparedUpdate& update);

// A program start with its own environment additions.
struct ScriptLaunch {
  QString program;
  QStringList arguments;
  QString working_dir;
  QList<QPair<QString, QString>> environment;
};
// cmd.exe /d /c tarnu_updater.bat, started in the program folder; the
// folders go in the environment only.
ScriptLaunch windows_script_launch(const PreparedUpdate& update);

// Starts the update script in a console window of its own (Windows:
// CreateProcessW with CREATE_NEW_CONSOLE and the launch's environment).
class ScriptStarter {
 public:
  virtual ~ScriptStarter() = default;
  // Throws PlatformError when the script cannot be started.
  virtual void start(const ScriptLaunch& launch) = 0;
};

// Test double: records the launches; can be made to fail.
class RecordingScriptStarter : public ScriptStarter {
 public:
  void start(const ScriptLaunch& launch) override;
  void set_failing(bool failing) { failing_ = failing; }
  QList<ScriptLaunch> launches() const { return launches_; }

 private:
  bool failing_ = false;
  QList<ScriptLaunch> launches_;
};

// ---- the hand-over ----

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Puts the staged update in place and starts the new program (or the
  // script that does so). Throws UpdateInstallError when that fails; the
  // program folder then holds its old files and the staging folder is gone.
  virtual void hand_over(const PreparedUpdate& update) = 0;
};

// Swaps here and starts the new executable through DetachedProcess.
class LinuxUpdateInstaller : public UpdateInstaller {
 public:
  // Null: the process facility in use (detached_process()).
  explicit LinuxUpdateInstaller(std::shared_ptr<DetachedProcess> process = nullptr);
  void hand_over(const PreparedUpdate& update) override;

 private:
  std::shared_ptr<DetachedProcess> process_;
};

// Writes the Windows script and manifest and starts the script; a script
// that cannot be started is removed again with the staged update.
class ScriptUpdateInstaller : public UpdateInstaller {
 public:
  explicit ScriptUpdateInstaller(std::shared_ptr<ScriptStarter> starter);
  void hand_over(const PreparedUpdate& update) override;

 private:
  std::shared_ptr<ScriptStarter> starter_;
};

// Test double: records the hand-overs; can be made to fail.
class RecordingUpdateInstaller : public UpdateInstaller {
 public:
  void hand_over(const PreparedUpdate& update) override;
  void set_failing(bool failing) { failing_ = failing; }
  QList<PreparedUpdate> handed_over() const { return handed_over_; }

 private:
  bool failing_ = false;
  QList<PreparedUpdate> handed_over_;
};

// The installer in use unless replaced: the Linux one (on Windows the script
// installer, which needs its console starter there).
std::shared_ptr<UpdateInstaller> update_installer();
// Replaces it (tests); null restores the Linux one.
void set_update_installer(std::shared_ptr<UpdateInstaller> installer);

// Ends the process at once with `status`: no further event, no exit
// handlers, no backup on exit. Tests replace it (null restores it).
void end_process_now(int status);
void set_end_process_for_tests(std::function<void(int)> end);

}  // namespace tarnu
