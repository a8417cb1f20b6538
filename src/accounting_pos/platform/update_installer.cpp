/*
 * Unpacks a downloaded update archive into a staging folder and swaps its files into the program
 * folder. Archive reads the zip, check_member_names refuses bad member names before anything is
 * written, and stage_update extracts the rest into a PreparedUpdate. That value goes either to
 * hand_over of an UpdateInstaller or to discard_update. LinuxUpdateInstaller renames the files
 * itself and keeps a list of moves to undo, while ScriptUpdateInstaller writes a manifest and a
 * batch script that do the renaming from outside the process. The installer in use and the
 * process-ending hook are globals behind one mutex.
 */
#include "accounting_pos/platform/update_installer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/runtime.h"

namespace tarnu {

// This name and UPDATE_SCRIPT_NAME must stay lower case: is_reserved lowers the member's name and
// then compares it with them directly.
const QString UPDATE_WORK_FOLDER = QStringLiteral(".tarnu_update");
const QString UPDATE_SCRIPT_NAME = QStringLiteral("tarnu_updater.bat");
const QString WINDOWS_EXECUTABLE_NAME = QStringLiteral("Tarnu.exe");

namespace {

namespace fs = std::filesystem;

Logger logger() { return get_logger(QStringLiteral("accounting_pos.platform.update_installer")); }

const QString kUnsafePath = QStringLiteral("ملف التحديث يحتوي على مسار غير آمن");
const QString kOutsideFolder = QStringLiteral("ملف التحديث يحاول الكتابة خارج مجلد البرنامج");
// Both hand_over methods append the cause directly after this text, so it has to end with the
// label and its blank.
const QString kInstallFailed = QStringLiteral("تعذر تثبيت التحديث، وبقيت النسخة الحالية كما هي.\n\nتفاصيل: ");

QString not_a_package(const QString& executable_name) {
  return QStringLiteral("ملف التحديث على الخادم ليس حزمة للبرنامج (لا يحتوي %1). تواصل مع الدعم الفني.")
      .arg(executable_name);
}

// Goes through the same name encoding that the QFile calls use, so std::filesystem and Qt address
// the same file for one QString.
fs::path to_path(const QString& text) { return fs::path(QFile::encodeName(text).toStdString()); }

QString join(const QString& folder, const QString& relative) { return folder + QLatin1Char('/') + relative; }

// ---- the archive ----

// An open archive that closes on every way out.
class Archive {
 public:
  explicit Archive(const QString& path) {
    int code = 0;
    zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip_) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      // The text belongs to the zip_error_t, so it is copied into a QString before zip_error_fini
      // releases it.
      const QString reason = QString::fromUtf8(zip_error_strerror(&error));
      zip_error_fini(&error);
      throw UpdatePackageError(reason);
    }
  }
  ~Archive() {
    // Discarding closes the archive without writing anything back, which suits one opened
    // read-only.
    if (zip_) zip_discard(zip_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_int64_t count() const { return zip_get_num_entries(zip_, 0); }
  // The member's name with every backslash turned into "/".
  QString name(zip_int64_t index) const {
    // With this flag libzip guesses the stored encoding and hands the name back as UTF-8, hence
    // fromUtf8 below.
    const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (!raw) throw UpdatePackageError(error_text());
    // The checks and the extraction both take names from here, so "..\x" is judged as "../x" and a
    // backslash cannot hide a separator from the split on "/".
    return QString::fromUtf8(raw).replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  // The Unix mode the archive records for a member, or 0.
  mode_t unix_mode(zip_int64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip_, static_cast<zip_uint64_t>(index), 0, &system, &attributes) != 0)
      return 0;
    // The Unix mode sits in the upper 16 bits of the attributes: 0x81ED0000 >> 16 gives 0x81ED,
    // octal 100755, a regular file with mode 755. For other systems those bits mean something
    // else, so the result is 0, which reads as neither a link nor an executable.
    return system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
  }
  // Copies one member in 64 KiB pieces, replacing what the target held. A fault in the archive
  // becomes UpdatePackageError and a fault on the disk PlatformError. The member handle has no
  // owner object, so each throw after the open must be preceded by zip_fclose. A partly written
  // target stays behind for the caller to remove with the staging folder.
  void extract(zip_int64_t index, const QString& target) const {
    zip_file_t* member = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!member) throw UpdatePackageError(error_text());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      zip_fclose(member);
      throw PlatformError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    }
    std::vector<char> buffer(65536);
    while (true) {
      const zip_int64_t n = zip_fread(member, buffer.data(), buffer.size());
      // Damaged data shows up here, including a checksum mismatch that libzip can report only once
      // the member has been read to its end.
      if (n < 0) {
        const QString reason = QString::fromUtf8(zip_error_strerror(zip_file_get_error(member)));
        zip_fclose(member);
        throw UpdatePackageError(reason);
      }
      if (n == 0) break;
      if (out.write(buffer.data(), n) != n) {
        zip_fclose(member);
        throw PlatformError(QStringLiteral("%1: %2").arg(target, out.errorString()));
      }
    }
    zip_fclose(member);
    // QFile buffers its writes, so a full disk may surface only at this flush; without the check a
    // truncated file would count as extracted.
    if (!out.flush()) throw PlatformError(QStringLiteral("%1: %2").arg(target, out.errorString()));
  }

 private:
  QString error_text() const { return QString::fromUtf8(zip_strerror(zip_)); }
  zip_t* zip_ = nullptr;
};

// A colon anywhere in the name counts, on Linux too, where it is an ordinary file name character.
bool is_drive_or_stream(const QString& name) { return name.contains(QLatin1Char(':')); }

// Windows reads a part of dots and blanks only (".. ", "...") as ".." or as
// nothing, so only "." itself is a harmless one.
bool is_unsafe_part(const QString& part) {
  if (part.isEmpty() || part == QLatin1String(".")) return false;
  for (const QChar c : part) {
    // One other character clears the part: "..a" passes, while "..." and ". " run through the loop
    // and are refused.
    if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return false;
  }
  return true;
}

// The updater's own files: a package must not overwrite them.
bool is_reserved(const QString& name) {
  // Empty and "." parts are dropped first, so ".//.Tarnu_Update/x" is still recognised. The
  // script's name is reserved only at the root: "docs/tarnu_updater.bat" passes.
  QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  if (parts.isEmpty()) return false;
  const QString first = parts.first().toLower();
  return first == UPDATE_WORK_FOLDER || (parts.size() == 1 && first == UPDATE_SCRIPT_NAME);
}

// The member's file path relative to the program folder, "/"-separated, or
// empty for a folder entry (and for "./").
QString relative_file(const QString& name) {
  // Has to reduce a name the same way as is_reserved does, since the result is the path really
  // written: "./lib//a.dll" becomes "lib/a.dll".
  if (name.endsWith(QLatin1Char('/'))) return QString();
  QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  return parts.join(QLatin1Char('/'));
}

// Both passes finish before the caller writes anything, so one bad member refuses the whole
// package. The first offending member in archive order decides which message is thrown.
void check_member_names(const Archive& archive, const QString& executable_name) {
  const zip_int64_t count = archive.count();
  QSet<QString> names;
  for (zip_int64_t i = 0; i < count; ++i) names.insert(archive.name(i));
  // The comparison uses the name as stored: "./Tarnu.exe" or "app/Tarnu.exe" does not stand in for
  // "Tarnu.exe", and neither does a folder entry, whose name ends in "/".
  if (!names.contains(executable_name)) throw UpdatePackageError(not_a_package(executable_name));

  for (zip_int64_t i = 0; i < count; ++i) {
    const QString name = archive.name(i);
    // Empty parts are kept here and is_unsafe_part lets them through, so "a//b" and the folder
    // entry "a/" both pass.
    const QStringList parts = name.split(QLatin1Char('/'));
    // A link is refused by its mode because its name can look harmless while its target lies
    // elsewhere; a later member could then be written through it.
    bool unsafe = name.startsWith(QLatin1Char('/')) || is_reserved(name) || S_ISLNK(archive.unix_mode(i));
    for (const QString& part : parts) unsafe = unsafe || part == QLatin1String("..") || is_unsafe_part(part);
    if (unsafe) throw UpdatePackageError(kUnsafePath);
    // A drive ("C:/x", "C:x") or a stream ("x.dll:s") leaves the folder.
    if (is_drive_or_stream(name)) throw UpdatePackageError(kOutsideFolder);
  }
}

// ---- moving files ----

bool exists_no_follow(const QString& path) {
  std::error_code ec;
  // Looks at the entry itself and not at what a link points to, so a dangling link in the program
  // folder still counts as an old file and gets moved to the backup.
  return fs::symlink_status(to_path(path), ec).type() != fs::file_type::not_found && !ec;
}

void rename_path(const QString& from, const QString& to) {
  std::error_code ec;
  // A rename replaces an existing file at the target and does not cross file systems; staging,
  // backup and program files therefore all live below the program folder.
  fs::rename(to_path(from), to_path(to), ec);
  if (ec) {
    throw PlatformError(QStringLiteral("%1 -> %2: %3").arg(from, to, QString::fromLocal8Bit(ec.message().c_str())));
  }
}

// Makes the folders above `file` up to `root`, noting each one made.
void make_parents(const QString& root, const QString& relative, QStringList* made) {
  const QStringList parts = relative.split(QLatin1Char('/'));
  QString current = root;
  // The last part is the file itself and is left out: for "a/b/c.dll" the loop makes "a" and then
  // "a/b". The list in `made` thus holds parents before children, an order the Linux rollback
  // relies on.
  for (int i = 0; i + 1 < parts.size(); ++i) {
    current = join(current, parts[i]);
    const QFileInfo info(current);
    // A link to a folder does not count as a folder. The mkdir below then fails on the existing
    // name, and the update stops instead of writing through the link.
    if (info.isDir() && !info.isSymLink()) continue;
    if (!QDir().mkdir(current)) throw PlatformError(QStringLiteral("%1: cannot create folder").arg(current));
    if (made) made->append(current);
  }
}

void make_private_folder(const QString& path) {
  // The owner-only mode below is set on a folder that already existed as well, not just on a new
  // one.
  if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
    throw PlatformError(QStringLiteral("%1: cannot create folder").arg(path));
  ::chmod(QFile::encodeName(path).constData(), 0700);
}

// Staging folders of earlier attempts that were never handed over.
void remove_other_staging(const PreparedUpdate& update) {
  const QDir work(update.work_dir);
  const QFileInfo own(update.staging_dir);
  for (const QFileInfo& entry : work.entryInfoList({QStringLiteral("staging-*")}, QDir::Dirs | QDir::Hidden)) {
    // The update's own folder matches the same pattern, so it must be told apart by path or the
    // hand-over would delete what it is about to install. Any other staged update in this work
    // folder is gone afterwards.
    if (entry.absoluteFilePath() != own.absoluteFilePath()) QDir(entry.absoluteFilePath()).removeRecursively();
  }
}

// Guards both globals below; take it for every read or write of them.
std::mutex g_mutex;
std::shared_ptr<UpdateInstaller> g_installer;
std::function<void(int)> g_end_process;

}  // namespace

QString update_executable_name() {
#ifdef _WIN32
  return WINDOWS_EXECUTABLE_NAME;
#else
  const QStringList command = executable_command();
  // The running program's own file name is used, so a renamed executable expects its package to
  // hold that same name.
  const QString name = command.isEmpty() ? QString() : QFileInfo(command.first()).fileName();
  return name.isEmpty() ? QStringLiteral("Tarnu") : name;
#endif
}

void validate_update_zip_paths(const QString& zip_path, const QString& app_dir, const QString& executable_name) {
  (void)app_dir;  // relative names that pass the checks above stay inside any folder
  // Opens the archive only for the checks; stage_update opens it again and repeats them, so it
  // does not depend on this having been called.
  const Archive archive(zip_path);
  check_member_names(archive, executable_name);
}

PreparedUpdate stage_update(const QString& zip_path, const QString& app_dir, const QString& executable_name) {
  const Archive archive(zip_path);
  // Comes before the first folder is made, so a refused package leaves no trace on the disk.
  check_member_names(archive, executable_name);

  PreparedUpdate update;
  update.app_dir = QDir(app_dir).absolutePath();
  update.executable_name = executable_name;
  update.work_dir = join(update.app_dir, UPDATE_WORK_FOLDER);
  update.backup_dir = join(update.work_dir, QStringLiteral("backup"));
  make_private_folder(update.work_dir);
  QTemporaryDir staging(join(update.work_dir, QStringLiteral("staging-XXXXXX")));
  if (!staging.isValid()) {
    // staging_dir is still empty at this point, so this only removes the work folder, and only if
    // it holds nothing, such as an earlier backup.
    discard_update(update);
    throw PlatformError(QStringLiteral("%1: %2").arg(update.work_dir, staging.errorString()));
  }
  update.staging_dir = staging.path();

  try {
    QSet<QString> seen;
    for (zip_int64_t i = 0; i < archive.count(); ++i) {
      const QString relative = relative_file(archive.name(i));
      if (relative.isEmpty()) continue;  // folders come with their files
      make_parents(update.staging_dir, relative, nullptr);
      const QString target = join(update.staging_dir, relative);
      // Two members can reduce to one path, such as "a.dll" and "./a.dll"; the later one then
      // overwrites the earlier.
      archive.extract(i, target);
      // The program file is made executable even when the archive records no Unix mode. For other
      // files any execute bit is enough: 0100755 & 0111 is 0111, so the file gets 0755, while
      // 0100644 & 0111 is 0 and gives 0644.
      const bool executable = relative == executable_name || (archive.unix_mode(i) & 0111) != 0;
      ::chmod(QFile::encodeName(target).constData(), executable ? 0755 : 0644);
      // A path may enter the list only once. Listed twice, its second move out of staging would
      // find no file, and the Linux hand-over would roll back the whole update.
      if (!seen.contains(relative)) {
        seen.insert(relative);
        update.files.append(relative);
      }
    }
  } catch (...) {
    discard_update(update);
    throw;
  }
  // Until here the QTemporaryDir deletes its folder when it leaves scope. From now on the folder
  // belongs to the caller, who must pass the result to hand_over or discard_update.
  staging.setAutoRemove(false);
  return update;
}

void discard_update(const PreparedUpdate& update) {
  // The guard matters because QDir reads an empty path as the current folder, which
  // removeRecursively would then delete. The staging folder goes first, since rmdir removes the
  // work folder only when it is empty.
  if (!update.staging_dir.isEmpty()) QDir(update.staging_dir).removeRecursively();
  if (!update.work_dir.isEmpty()) QDir().rmdir(update.work_dir);  // only when empty
}

// ---------------------------------------------------------------- Windows

QByteArray windows_update_script() {
  // Every folder comes from the environment and is used inside quotes, with
  // delayed expansion off, so no character of a path is read as syntax.
  static const char* const kLines[] = {
      "@echo off",
      "setlocal EnableExtensions DisableDelayedExpansion",
      "chcp 65001 >nul",
      "title Tarnu Updater",
      "echo.",
      "echo ========================================",
      "echo    جاري تطبيق التحديث... يرجى الانتظار",
      "echo ========================================",
      "echo.",
      "timeout /t 3 /nobreak >nul",
      "rem خدمة الجهاز الرئيسي (Tarnu.exe --lan-server) تحجز ملفات البرنامج؛ نوقفها، وتعود تلقائياً عند التشغيل.",
      "taskkill /F /IM Tarnu.exe >nul 2>&1",
      "timeout /t 1 /nobreak >nul",
      "echo جاري تثبيت ملفات التحديث...",
      "if not exist \"%TARNU_UPDATE_STAGING%\\Tarnu.exe\" goto failed",
      "rem الملفات القديمة تنتقل إلى مجلد النسخة الاحتياطية، ثم تحل الجديدة محلها.",
      "for /f \"usebackq eol=| delims=\" %%F in (\"%TARNU_UPDATE_MANIFEST%\") do (",
      "    if exist \"%TARNU_UPDATE_APP%\\%%F\" (",
      "        for %%D in (\"%TARNU_UPDATE_BACKUP%\\%%F\") do if not exist \"%%~dpD\" mkdir \"%%~dpD\"",
      "        move /y \"%TARNU_UPDATE_APP%\\%%F\" \"%TARNU_UPDATE_BACKUP%\\%%F\" >nul || goto rollback",
      "    )",
      ")",
      "for /f \"usebackq eol=| delims=\" %%F in (\"%TARNU_UPDATE_MANIFEST%\") do (",
      "    for %%D in (\"%TARNU_UPDATE_APP%\\%%F\") do if not exist \"%%~dpD\" mkdir \"%%~dpD\"",
      "    move /y \"%TARNU_UPDATE_STAGING%\\%%F\" \"%TARNU_UPDATE_APP%\\%%F\" >nul || goto rollback",
      ")",
      "echo تم تطبيق التحديث بنجاح!",
      "rmdir /s /q \"%TARNU_UPDATE_STAGING%\" 2>nul",
      "echo جاري اعادة تشغيل النظام...",
      "timeout /t 1 /nobreak >nul",
      "start \"\" \"%TARNU_UPDATE_APP%\\Tarnu.exe\"",
      "(goto) 2>nul & del \"%~f0\"",
      ":rollback",
      "echo جاري استعادة الملفات السابقة...",
      "for /f \"usebackq eol=| delims=\" %%F in (\"%TARNU_UPDATE_MANIFEST%\") do (",
      "    if not exist \"%TARNU_UPDATE_STAGING%\\%%F\" if exist \"%TARNU_UPDATE_APP%\\%%F\" move /y "
      "\"%TARNU_UPDATE_APP%\\%%F\" \"%TARNU_UPDATE_STAGING%\\%%F\" >nul",
      "    if exist \"%TARNU_UPDATE_BACKUP%\\%%F\" move /y \"%TARNU_UPDATE_BACKUP%\\%%F\" \"%TARNU_UPDATE_APP%\\%%F\" >nul",
      ")",
      ":failed",
      "echo فشل تثبيت التحديث!",
      "pause",
      "exit /b 1",
  };
  // Each entry above becomes one line; the two adjacent literals in the rollback loop join into
  // one. The script moves all old files out before any new one comes in. On rollback, a file
  // missing from staging but present in the program folder is one that had already moved in, so it
  // goes back before the backup copy returns.
  QByteArray script;
  for (const char* line : kLines) {
    script += line;
    script += "\r\n";
  }
  return script;
}

QByteArray windows_update_manifest(const PreparedUpdate& update) {
  QByteArray manifest;
  for (const QString& file : update.files) {
    // The copy is needed because replace edits in place. The script reads one name per line under
    // code page 65001, so the bytes must be UTF-8: "lib/a.dll" is written as "lib\a.dll".
    manifest += QString(file).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
    manifest += "\r\n";
  }
  return manifest;
}

ScriptLaunch windows_script_launch(const PreparedUpdate& update) {
  ScriptLaunch launch;
  launch.program = QStringLiteral("cmd.exe");
  // The script's name is fixed and found in the working folder, so the
  // command line carries no path either.
  launch.arguments = {QStringLiteral("/d"), QStringLiteral("/c"), UPDATE_SCRIPT_NAME};
  launch.working_dir = QDir::toNativeSeparators(update.app_dir);
  // The names must match the variables used in windows_update_script, and the manifest path must
  // be the one ScriptUpdateInstaller::hand_over writes.
  launch.environment = {
      {QStringLiteral("TARNU_UPDATE_APP"), QDir::toNativeSeparators(update.app_dir)},
      {QStringLiteral("TARNU_UPDATE_STAGING"), QDir::toNativeSeparators(update.staging_dir)},
      {QStringLiteral("TARNU_UPDATE_BACKUP"), QDir::toNativeSeparators(update.backup_dir)},
      {QStringLiteral("TARNU_UPDATE_MANIFEST"),
       QDir::toNativeSeparators(join(update.work_dir, QStringLiteral("manifest.txt")))},
  };
  return launch;
}

void RecordingScriptStarter::start(const ScriptLaunch& launch) {
  if (failing_) throw PlatformError(QStringLiteral("cannot start ") + launch.program);
  launches_.append(launch);
}

ScriptUpdateInstaller::ScriptUpdateInstaller(std::shared_ptr<ScriptStarter> starter) : starter_(std::move(starter)) {}

// Moves no program file itself: it lays out the backup folder, manifest and script, and the
// started script does the swap.
void ScriptUpdateInstaller::hand_over(const PreparedUpdate& update) {
  const QString script_path = join(update.app_dir, UPDATE_SCRIPT_NAME);
  const QString manifest_path = join(update.work_dir, QStringLiteral("manifest.txt"));
  try {
    remove_other_staging(update);
    QDir(update.backup_dir).removeRecursively();  // the backup of the update before
    make_private_folder(update.backup_dir);
    const auto write = [](const QString& path, const QByteArray& bytes) {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
          !file.flush()) {
        throw PlatformError(QStringLiteral("%1: %2").arg(path, file.errorString()));
      }
    };
    write(manifest_path, windows_update_manifest(update));
    // Both files must be complete before the start below, because the script runs on its own from
    // then on.
    write(script_path, windows_update_script());
    if (!starter_) throw PlatformError(QStringLiteral("no way to start ") + UPDATE_SCRIPT_NAME);
    starter_->start(windows_script_launch(update));
  } catch (const std::exception& e) {
    // Script, manifest and backup folder go before discard_update, whose rmdir of the work folder
    // succeeds only once nothing is left inside.
    QFile::remove(script_path);
    QFile::remove(manifest_path);
    QDir().rmdir(update.backup_dir);
    discard_update(update);
    // The program's own exceptions carry their text in message(); for others what() is read as
    // UTF-8.
    const auto* own = dynamic_cast<const TarnuException*>(&e);
    throw UpdateInstallError(kInstallFailed + (own ? own->message() : QString::fromUtf8(e.what())));
  }
}

// ---------------------------------------------------------------- Linux

LinuxUpdateInstaller::LinuxUpdateInstaller(std::shared_ptr<DetachedProcess> process) : process_(std::move(process)) {}

void LinuxUpdateInstaller::hand_over(const PreparedUpdate& update) {
  struct Move {
    QString from;
    QString to;
  };
  std::vector<Move> done;
  QStringList made;
  try {
    remove_other_staging(update);
    QDir(update.backup_dir).removeRecursively();  // the backup of the update before
    make_private_folder(update.backup_dir);
    const auto move = [&done](const QString& from, const QString& to) {
      // The move is noted only after the rename succeeded, so the rollback never tries to undo one
      // that did not happen.
      rename_path(from, to);
      done.push_back({from, to});
    };
    // Old files out first, then the new ones in.
    for (const QString& file : update.files) {
      const QString current = join(update.app_dir, file);
      // A file that is new in this version has nothing to back up.
      if (!exists_no_follow(current)) continue;
      make_parents(update.backup_dir, file, nullptr);
      move(current, join(update.backup_dir, file));
    }
    for (const QString& file : update.files) {
      make_parents(update.app_dir, file, &made);
      move(join(update.staging_dir, file), join(update.app_dir, file));
    }
    const std::shared_ptr<DetachedProcess> process = process_ ? process_ : detached_process();
    // The start belongs to the guarded steps: if the new program cannot be started, the old files
    // come back too.
    process->start(join(update.app_dir, update.executable_name), {});
  } catch (const std::exception& e) {
    // Undoing must run backwards. For a replaced file the list holds app to backup, then staging
    // to app; undone forwards, the old file would land on the new one and then be carried off to
    // staging.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        rename_path(it->to, it->from);
      } catch (const std::exception& undo) {
        // A failed undo is logged and the loop goes on, so one stuck file does not keep the others
        // from being restored.
        logger().exception(QStringLiteral("update rollback incomplete"), undo);
      }
    }
    // Deepest folder first, as a parent can go only after its children. rmdir leaves a folder
    // alone if something is still in it.
    for (auto it = made.crbegin(); it != made.crend(); ++it) QDir().rmdir(*it);
    QDir().rmdir(update.backup_dir);  // only when nothing was left in it
    discard_update(update);
    const auto* own = dynamic_cast<const TarnuException*>(&e);
    throw UpdateInstallError(kInstallFailed + (own ? own->message() : QString::fromUtf8(e.what())));
  }
  QDir(update.staging_dir).removeRecursively();  // only emptied folders are left
}

void RecordingUpdateInstaller::hand_over(const PreparedUpdate& update) {
  if (failing_) {
    discard_update(update);
    throw UpdateInstallError(kInstallFailed + QStringLiteral("recording installer set to fail"));
  }
  // The staging folder is left in place on success, so whoever inspects the recorded update also
  // has to clean it up.
  handed_over_.append(update);
}

std::shared_ptr<UpdateInstaller> update_installer() {
  std::lock_guard<std::mutex> lock(g_mutex);
#ifdef _WIN32
  // The script's console start (CreateProcessW) is not part of this build:
  // without it the hand-over reports its failure and changes nothing.
  if (!g_installer) g_installer = std::make_shared<ScriptUpdateInstaller>(nullptr);
#else
  if (!g_installer) g_installer = std::make_shared<LinuxUpdateInstaller>();
#endif
  // The caller shares ownership, so an installer replaced during a hand-over lives until that
  // hand-over is done.
  return g_installer;
}

void set_update_installer(std::shared_ptr<UpdateInstaller> installer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_installer = std::move(installer);
}

void end_process_now(int status) {
  std::function<void(int)> end;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The hook is copied under the lock and called after its release; std::mutex is not recursive,
    // so a hook that sets a new hook or installer would otherwise block itself.
    end = g_end_process;
  }
  if (end) {
    end(status);
    return;
  }
  // _Exit does not flush C streams, so pending output is written out first; static destructors do
  // not run either.
  std::fflush(nullptr);
  std::_Exit(status);
}

void set_end_process_for_tests(std::function<void(int)> end) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_end_process = std::move(end);
}

}  // namespace tarnu
