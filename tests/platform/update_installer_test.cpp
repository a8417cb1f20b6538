// Installing a verified update package: archive member checks, staging,
// the swap with backup and rollback, the restart, and the Windows script.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <zip.h>

#include <sys/stat.h>

#include "accounting_pos/platform/update_installer.h"

namespace tarnu {
namespace {

// Expected messages are spelled out here, so a change of wording in the installer fails these
// tests. The first two are compared whole, the third only as a prefix, so the installer may append
// details to it.
const QString kUnsafe = QStringLiteral("ملف التحديث يحتوي على مسار غير آمن");
const QString kOutside = QStringLiteral("ملف التحديث يحاول الكتابة خارج مجلد البرنامج");
const QString kInstallFailed = QStringLiteral("تعذر تثبيت التحديث، وبقيت النسخة الحالية كما هي.");

// One archive entry to be written. A name ending in a slash with empty data becomes a folder
// entry; with data it is added like a file.
struct Member {
  QString name;
  QByteArray data;
  bool symlink = false;
};

// Writes a fresh archive at `path`, replacing one left by an earlier call in the same test. A
// failed ASSERT here leaves this helper but does not stop the test that called it.
void write_zip(const QString& path, const QList<Member>& members) {
  int error = 0;
  zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const Member& m : members) {
    const QByteArray name = m.name.toUtf8();
    if (m.name.endsWith('/') && m.data.isEmpty()) {
      ASSERT_GE(zip_dir_add(zip, name.constData(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The last argument of zip_source_buffer hands the buffer to libzip, which releases it with
    // free(), so it must come from malloc. It also has to live until zip_close, when the data is
    // read. At least one byte is requested because malloc(0) may return null, which would look
    // like a failure.
    auto* copy = static_cast<char*>(malloc(std::max<qsizetype>(m.data.size(), 1)));
    memcpy(copy, m.data.constData(), m.data.size());
    zip_source_t* source = zip_source_buffer(zip, copy, m.data.size(), 1);
    const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Unix keeps the file mode in the upper 16 bits of the external attributes, hence the shift.
    // With the link type set there, the member's data is the link's target.
    if (m.symlink) {
      zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
  }
  // libzip writes the archive on close, so this is where a write error shows up.
  ASSERT_EQ(zip_close(zip), 0);
}

// Every file and folder under `root` with its content ("<dir>" for folders).
QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  // Hidden is needed to see names with a leading dot such as .tarnu_update; without it, leftovers
  // of the updater would escape the before-and-after comparisons.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(root).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      // Folders get a marker so that an empty folder left behind still makes two snapshots differ.
      files.insert(relative, "<dir>");
    } else {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      files.insert(relative, f.readAll());
    }
  }
  return files;
}

void put_file(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Gives each test a temporary folder with the program in one subfolder and the package beside it.
// The package stays outside app_, so it never appears in a snapshot of the program.
class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = dir_.filePath("program");
    QDir().mkpath(app_);
    zip_ = dir_.filePath("package.zip");
  }

  QString app(const QString& relative) const { return app_ + "/" + relative; }

  // Packs the members, runs the path check and returns the refusal message, or an empty string if
  // the package was accepted. Other exception types pass through and fail the test.
  QString refusal(const QList<Member>& members, const QString& executable = "Tarnu") {
    write_zip(zip_, members);
    try {
      validate_update_zip_paths(zip_, app_, executable);
    } catch (const UpdatePackageError& e) {
      return e.message();
    }
    return QString();
  }

  // The old program and a package that replaces two of its files and adds one.
  void old_program_and_package() {
    // Two files are replaced, lib/b.dll is new, and data/keep.sqlite3 is not in the package at
    // all, so it must survive any update unchanged.
    put_file(app("Tarnu"), "old program");
    put_file(app("a.dll"), "old a");
    put_file(app("data/keep.sqlite3"), "the shop's data");
    write_zip(zip_, {{"Tarnu", "new program"}, {"a.dll", "new a"}, {"lib/", {}}, {"lib/b.dll", "new b"}});
  }

  QTemporaryDir dir_;
  QString app_;
  QString zip_;
};

TEST_F(UpdateInstallerTest, MemberNamesAreCheckedInTheirOrder) {
  const QString no_exe = QStringLiteral(
      "ملف التحديث على الخادم ليس حزمة للبرنامج (لا يحتوي Tarnu). تواصل مع الدعم الفني.");
  // Each row pairs member names with the message they must produce. The subfolder row also fixes
  // the order of the checks: it holds ../x.dll, yet the missing executable is what gets reported.
  // Case counts differently in two places: TARNU_UPDATER.BAT is refused as the updater's script,
  // while tarnu does not pass for the executable Tarnu.
  struct Case {
    const char* what;
    QStringList names;
    QString expected;  // empty: accepted
  };
  const QList<Case> cases = {
      {"parent part", {"Tarnu", "../x.dll"}, kUnsafe},
      {"parent part inside", {"Tarnu", "lib/../../x.dll"}, kUnsafe},
      {"leading backslash", {"Tarnu", "\\x.dll"}, kUnsafe},
      {"network share", {"Tarnu", "\\\\server\\share\\x.dll"}, kUnsafe},
      {"dots and blank read as parent", {"Tarnu", ".. /x.dll"}, kUnsafe},
      {"updater's own folder", {"Tarnu", ".tarnu_update/backup/Tarnu"}, kUnsafe},
      {"updater's own script", {"Tarnu", "TARNU_UPDATER.BAT"}, kUnsafe},
      {"drive", {"Tarnu", "C:/Windows/x.dll"}, kOutside},
      {"drive relative", {"Tarnu", "C:x.dll"}, kOutside},
      {"stream", {"Tarnu", "x.dll:hidden"}, kOutside},
      {"executable only in a subfolder, even with unsafe names", {"app/Tarnu", "../x.dll"}, no_exe},
      {"executable name differs in case", {"tarnu"}, no_exe},
      {"the folder itself and nested files", {"./", "Tarnu", "lib/x.dll", "lib\\y.dll", "a/./b.txt"}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QList<Member> members;
    // The data is never empty, so even "./" takes the file branch of write_zip and not the folder
    // branch.
    for (const QString& name : c.names) members.append({name, "x"});
    EXPECT_EQ(refusal(members), c.expected);
  }

  // The Windows name appears in its message as it stands.
  EXPECT_EQ(refusal({{"tarnu.exe", "x"}}, "Tarnu.exe"),
            QStringLiteral("ملف التحديث على الخادم ليس حزمة للبرنامج (لا يحتوي Tarnu.exe). تواصل مع الدعم الفني."));
  // A link could point anywhere.
  EXPECT_EQ(refusal({{"Tarnu", "x"}, {"lib/libc.so", "/etc/passwd", true}}), kUnsafe);
}

TEST_F(UpdateInstallerTest, ArchiveThatIsNoZipIsRefusedWithTheLibrarysWords) {
  // Arbitrary bytes with no zip structure, so opening the archive must fail before any member name
  // can be looked at.
  put_file(zip_, QByteArray(2048, 'z'));
  try {
    validate_update_zip_paths(zip_, app_, "Tarnu");
    FAIL() << "accepted";
  } catch (const UpdatePackageError& e) {
    // The wording comes from the library, so the test asks only that there is some text.
    EXPECT_FALSE(e.message().isEmpty());
  }
  // Staging must refuse the same file by itself, and before it creates its work folder, since the
  // program folder has to be empty afterwards.
  EXPECT_THROW(stage_update(zip_, app_, "Tarnu"), UpdatePackageError);
  EXPECT_TRUE(snapshot(app_).isEmpty());
}

TEST_F(UpdateInstallerTest, StagingExpandsBesideTheProgramAndTouchesNoProgramFile) {
  old_program_and_package();
  const auto before = snapshot(app_);

  const PreparedUpdate update = stage_update(zip_, app_, "Tarnu");
  // The list holds files only: the package's lib/ entry is missing from it, although the folder
  // itself is created in staging.
  EXPECT_EQ(update.files, QStringList({"Tarnu", "a.dll", "lib/b.dll"}));
  EXPECT_TRUE(update.staging_dir.startsWith(app(".tarnu_update/staging-")));
  EXPECT_EQ(snapshot(update.staging_dir),
            (QMap<QString, QByteArray>{{"Tarnu", "new program"}, {"a.dll", "new a"}, {"lib", "<dir>"},
                                       {"lib/b.dll", "new b"}}));
  // write_zip sets no mode on plain members, so the execute bit has to come from staging, which
  // gives it to the named executable and not to the library.
  EXPECT_TRUE(QFileInfo(update.staging_dir + "/Tarnu").isExecutable());
  EXPECT_FALSE(QFileInfo(update.staging_dir + "/a.dll").isExecutable());
  // The work folder must not be readable by the group or by others.
  EXPECT_EQ(QFileInfo(update.work_dir).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

  auto after = snapshot(app_);
  // Drops the updater's own entries so the rest can be compared with the state before staging.
  // erase() returns the next iterator, so the loop must not advance after it.
  for (auto it = after.begin(); it != after.end();) {
    it = it.key().startsWith(".tarnu_update") ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);

  // This time nothing is filtered out: discarding has to remove the work folder too, not just the
  // staging folder in it.
  discard_update(update);
  EXPECT_EQ(snapshot(app_), before);
}

TEST_F(UpdateInstallerTest, LinuxHandOverSwapsKeepsTheOldFilesAndStartsTheNewProgram) {
  old_program_and_package();
  auto process = std::make_shared<RecordingDetachedProcess>();
  const PreparedUpdate update = stage_update(zip_, app_, "Tarnu");

  LinuxUpdateInstaller(process).hand_over(update);

  auto after = snapshot(app_);
  EXPECT_EQ(after.value("Tarnu"), "new program");
  EXPECT_EQ(after.value("a.dll"), "new a");
  EXPECT_EQ(after.value("lib/b.dll"), "new b");
  EXPECT_EQ(after.value("data/keep.sqlite3"), "the shop's data");
  // The backup holds just the files that were replaced. lib/b.dll had no predecessor, and the
  // shop's data was not part of the package.
  EXPECT_EQ(snapshot(update.backup_dir),
            (QMap<QString, QByteArray>{{"Tarnu", "old program"}, {"a.dll", "old a"}}));
  EXPECT_FALSE(QFileInfo::exists(update.staging_dir));
  ASSERT_EQ(process->started().size(), 1);
  // A start is recorded as a pair of program path and arguments. The program must be started from
  // its usual place, not from staging, and without arguments.
  EXPECT_EQ(process->started()[0].first, app("Tarnu"));
  EXPECT_TRUE(process->started()[0].second.isEmpty());

  // The next update replaces that backup with its own.
  write_zip(zip_, {{"Tarnu", "newer program"}});
  // The second package holds one file. Looking in the first update's backup_dir shows that both
  // updates use the same place, and the earlier a.dll must be gone from it.
  LinuxUpdateInstaller(process).hand_over(stage_update(zip_, app_, "Tarnu"));
  EXPECT_EQ(snapshot(update.backup_dir), (QMap<QString, QByteArray>{{"Tarnu", "new program"}}));
}

TEST_F(UpdateInstallerTest, FailedHandOverPutsTheOldFilesBack) {
  struct Case {
    const char* what;
    bool start_fails;
    bool blocked_folder;  // a file stands where the package needs a folder
  };
  // The two failures strike at different moments: in the first the files are already swapped when
  // the start fails, in the second the swap itself cannot finish. Both must end in the same
  // restored state.
  for (const Case& c : {Case{"program does not start", true, false}, Case{"swap breaks off", false, true}}) {
    SCOPED_TRACE(c.what);
    // Both cases share one fixture, so the program folder is emptied before it is built again.
    QDir(app_).removeRecursively();
    old_program_and_package();
    // The package needs lib to be a folder for lib/b.dll, and a plain file of that name stops it
    // from being created.
    if (c.blocked_folder) put_file(app("lib"), "a file named lib");
    const auto before = snapshot(app_);
    auto process = std::make_shared<RecordingDetachedProcess>();
    process->set_failing(c.start_fails);
    // Staged outside the try block: both cases must get through staging, and only the hand-over
    // may fail.
    const PreparedUpdate update = stage_update(zip_, app_, "Tarnu");

    try {
      LinuxUpdateInstaller(process).hand_over(update);
      ADD_FAILURE() << "hand-over succeeded";
    } catch (const UpdateInstallError& e) {
      EXPECT_TRUE(e.message().startsWith(kInstallFailed)) << e.message().toStdString();
    }
    // The snapshot was taken before staging, so equality also means that no work folder or backup
    // remains.
    EXPECT_EQ(snapshot(app_), before);
    EXPECT_FALSE(QFileInfo::exists(update.staging_dir));
    EXPECT_TRUE(process->started().isEmpty());
  }
}

TEST_F(UpdateInstallerTest, RealRestartRunsTheNewExecutable) {
  put_file(app("Tarnu"), "#!/bin/sh\necho old > \"$(dirname \"$0\")/ran\"\n");
  // A shell script stands in for the program. It writes next to itself through $0, so the result
  // does not depend on the working directory of the started process.
  const QByteArray script = "#!/bin/sh\necho new > \"$(dirname \"$0\")/ran\"\n";
  write_zip(zip_, {{"Tarnu", script}});
  LinuxUpdateInstaller(std::make_shared<LinuxDetachedProcess>()).hand_over(stage_update(zip_, app_, "Tarnu"));

  // The program runs detached and cannot be waited for, so its output is polled every 20 ms for up
  // to 10 seconds. If it never appears, the loop ends and the comparison below fails.
  QElapsedTimer clock;
  clock.start();
  // The program that ran writes its line; it is read once it is whole.
  const auto ran = [this] {
    // A file that does not exist yet reads as empty, which keeps the loop waiting.
    QFile file(app("ran"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  while (!ran().endsWith('\n') && clock.elapsed() < 10000) QThread::msleep(20);
  EXPECT_EQ(ran(), "new\n");
}

TEST_F(UpdateInstallerTest, WindowsScriptIsFixedTextThatTakesItsFoldersFromTheEnvironment) {
  const QByteArray script = windows_update_script();
  EXPECT_TRUE(script.startsWith("@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\nchcp 65001 >nul\r\n"));
  EXPECT_FALSE(script.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(script.endsWith("\r\n"));
  // Equal counts mean there is no line feed without a carriage return before it.
  EXPECT_EQ(script.count("\n"), script.count("\r\n"));
  // Invalid bytes would be decoded to replacement characters and would not encode back to the same
  // bytes.
  EXPECT_EQ(QString::fromUtf8(script).toUtf8(), script);  // valid UTF-8
  for (const char* line : {"taskkill /F /IM Tarnu.exe >nul 2>&1\r\n", "echo    جاري تطبيق التحديث... يرجى الانتظار\r\n",
                           "start \"\" \"%TARNU_UPDATE_APP%\\Tarnu.exe\"\r\n", ":rollback\r\n", "exit /b 1\r\n"}) {
    EXPECT_TRUE(script.contains(line)) << line;
  }
  // Only the environment, loop variables and the script's own name expand.
  const QRegularExpression reference(QStringLiteral("%%~?\\w+|%~f0|%[A-Z_]+%"));
  // Set equality works both ways: a new variable in the script fails, and so does one that is no
  // longer used.
  QSet<QString> used;
  for (const auto& match : reference.globalMatch(QString::fromUtf8(script))) used.insert(match.captured());
  EXPECT_EQ(used, (QSet<QString>{"%TARNU_UPDATE_APP%", "%TARNU_UPDATE_STAGING%", "%TARNU_UPDATE_BACKUP%",
                                 "%TARNU_UPDATE_MANIFEST%", "%%F", "%%D", "%%~dpD", "%~f0"}));
  // Every such reference stands inside quotes.
  for (QString line : QString::fromUtf8(script).split("\r\n")) {
    // Remark lines are not executed, so an expansion in them needs no quotes.
    if (line.startsWith("rem ")) continue;
    line.remove("%%F in").remove("%%D in");  // where a loop names its variable
    // An odd count of quotes so far means the position is inside a quoted part. In start ""
    // "%TARNU_UPDATE_APP%\Tarnu.exe" three quotes come before the first percent sign, so it
    // passes; with two it would be reported.
    int quotes = 0;
    for (int i = 0; i < line.size(); ++i) {
      if (line[i] == '"') ++quotes;
      if (line[i] == '%' && quotes % 2 == 0) {
        ADD_FAILURE() << "unquoted expansion in: " << line.toStdString();
        break;
      }
    }
  }
}

TEST_F(UpdateInstallerTest, ScriptHandOverWritesScriptAndManifestAndPassesFoldersAsEnvironment) {
  // A folder name full of what cmd would read as syntax.
  app_ = dir_.filePath("Program Files (x86)/A&B %PATH% !x! ^q");
  // app_ was just pointed at a different folder, so SetUp's folder no longer counts and this one
  // has to be created before files go into it.
  QDir().mkpath(app_);
  put_file(app("Tarnu.exe"), "old");
  write_zip(zip_, {{"Tarnu.exe", "new"}, {"lib\\b.dll", "b"}});
  auto starter = std::make_shared<RecordingScriptStarter>();
  const PreparedUpdate update = stage_update(zip_, app_, "Tarnu.exe");

  ScriptUpdateInstaller(starter).hand_over(update);

  QFile script(app("tarnu_updater.bat"));
  ASSERT_TRUE(script.open(QIODevice::ReadOnly));
  EXPECT_EQ(script.readAll(), windows_update_script());
  QFile manifest(update.work_dir + "/manifest.txt");
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
  // The manifest has one path per line with Windows separators and line ends, in the order of the
  // package.
  EXPECT_EQ(manifest.readAll(), "Tarnu.exe\r\nlib\\b.dll\r\n");
  ASSERT_EQ(starter->launches().size(), 1);
  const ScriptLaunch launch = starter->launches()[0];
  EXPECT_EQ(launch.program, "cmd.exe");
  // The script is named without its folder and found through the working directory. The awkward
  // folder name therefore never stands on a command line that cmd would parse; it travels in the
  // environment.
  EXPECT_EQ(launch.arguments, QStringList({"/d", "/c", "tarnu_updater.bat"}));
  EXPECT_EQ(launch.working_dir, app_);
  const QList<QPair<QString, QString>> expected = {{"TARNU_UPDATE_APP", app_},
                                                   {"TARNU_UPDATE_STAGING", update.staging_dir},
                                                   {"TARNU_UPDATE_BACKUP", update.backup_dir},
                                                   {"TARNU_UPDATE_MANIFEST", update.work_dir + "/manifest.txt"}};
  EXPECT_EQ(launch.environment, expected);
  // The script does the swap: the program's files are untouched so far.
  EXPECT_EQ(snapshot(app_).value("Tarnu.exe"), "old");
  // The starter records the launch without running anything, so the new files must still be
  // waiting in staging for the script.
  EXPECT_EQ(snapshot(update.staging_dir).value("Tarnu.exe"), "new");
}

TEST_F(UpdateInstallerTest, ScriptThatCannotStartIsReportedAndRemoved) {
  put_file(app("Tarnu.exe"), "old");
  write_zip(zip_, {{"Tarnu.exe", "new"}});
  const auto before = snapshot(app_);
  auto starter = std::make_shared<RecordingScriptStarter>();
  starter->set_failing(true);

  try {
    ScriptUpdateInstaller(starter).hand_over(stage_update(zip_, app_, "Tarnu.exe"));
    FAIL() << "hand-over succeeded";
  } catch (const UpdateInstallError& e) {
    EXPECT_TRUE(e.message().startsWith(kInstallFailed));
  }
  // Taken before staging, the snapshot shows that the script, the manifest and the staged files
  // are all cleaned up.
  EXPECT_EQ(snapshot(app_), before);
}

}  // namespace
}  // namespace tarnu
