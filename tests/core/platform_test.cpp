/*
 * Runs the Linux platform services against the real system (files in temporary directories, a real
 * child process) and checks what they leave behind: desktop entries, file modes, process
 * properties and identifiers. Another test swaps recording fakes into the process-wide service
 * slots and then resets them. Environment variables and installed services are shared by the whole
 * process, so a test that changes one has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "accounting_pos/platform/autostart.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/device_identity.h"
#include "accounting_pos/platform/file_permissions.h"

namespace tarnu {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares about existence has to check it separately.
QString read_text(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write_text(const QString& path, const QByteArray& text) {
  QFile f(path);
  // A fatal assertion returns from this helper, not from the test that called it: the failure is
  // recorded and the caller carries on. It also requires the helper to return void.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Waits for a file written by a detached program to be complete.
QString wait_for_file(const QString& path, const QString& last_line_marker) {
  // Polls every 20 ms for at most ten seconds. The marker has to be the last thing the program
  // writes, or a half-written file would be taken as complete.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const QString text = read_text(path);
    if (text.contains(last_line_marker)) return text;
    QThread::msleep(20);
  }
  // On a timeout the partial text is returned, so the caller's assertions show how far the program
  // got.
  return read_text(path);
}

// Points XDG_CONFIG_HOME at a temporary directory for each test, so enabling and disabling entries
// never touches the autostart folder of the user running the suite.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing; this
    // flag lets TearDown tell the two apart.
    had_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
  }
  void TearDown() override {
    if (had_) qputenv("XDG_CONFIG_HOME", saved_);
    else qunsetenv("XDG_CONFIG_HOME");
  }
  QTemporaryDir dir_;
  QByteArray saved_;
  bool had_ = false;
};

TEST_F(XdgAutostartTest, EnableWritesDesktopEntryDisableRemovesIt) {
  XdgAutostartEntry autostart;
  const QString name = QStringLiteral("Tarnu LAN Service");
  EXPECT_EQ(XdgAutostartEntry::folder(), dir_.path() + "/autostart");
  // Spaces become hyphens in the file name, while the Name key checked below keeps them.
  EXPECT_EQ(XdgAutostartEntry::file_path(name), dir_.path() + "/autostart/Tarnu-LAN-Service.desktop");
  EXPECT_FALSE(autostart.is_enabled(name));
  autostart.disable(name);  // nothing there: fine

  autostart.enable(name, {"/opt/tarnu app/Tarnu", "--lan-server"});
  EXPECT_TRUE(autostart.is_enabled(name));
  const QString text = read_text(XdgAutostartEntry::file_path(name));
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  EXPECT_TRUE(text.contains("\nName=Tarnu LAN Service\n"));
  EXPECT_TRUE(text.contains("\nExec=\"/opt/tarnu app/Tarnu\" --lan-server\n")) << text.toStdString();

  // Enabling again after the program moved writes the new command.
  autostart.enable(name, {"/usr/bin/tarnu", "--lan-server"});
  EXPECT_TRUE(read_text(XdgAutostartEntry::file_path(name)).contains("\nExec=/usr/bin/tarnu --lan-server\n"));
  // The path is derived from the name, so enabling twice overwrites one file and does not leave
  // two entries to start at login.
  EXPECT_EQ(QDir(XdgAutostartEntry::folder()).entryList(QDir::Files).size(), 1);

  autostart.disable(name);
  EXPECT_FALSE(autostart.is_enabled(name));
  EXPECT_FALSE(QFileInfo::exists(XdgAutostartEntry::file_path(name)));
}

TEST_F(XdgAutostartTest, ExecLineQuotesAndEscapesEveryArgument) {
  struct Case { QStringList command; QString exec; };
  // Two layers of escaping apply. Inside double quotes a quote, dollar or backslash gets a
  // backslash, and the desktop file's string format then doubles each backslash: a\b becomes a\\b,
  // then a\\\\b. A percent sign is doubled because a single one starts a field code, and an empty
  // argument needs quotes or it would vanish.
  const QList<Case> cases = {
      {{"/usr/bin/tarnu"}, "/usr/bin/tarnu"},
      {{"/a b/tarnu", "--lan-server"}, R"("/a b/tarnu" --lan-server)"},
      {{"/x", "say \"hi\""}, R"(/x "say \\"hi\\"")"},
      {{"/x", "$HOME;rm -rf ~"}, R"(/x "\\$HOME;rm -rf ~")"},
      {{"/x", "a\\b"}, R"(/x "a\\\\b")"},
      {{"/x", "100%"}, "/x 100%%"},
      {{"/x", ""}, R"(/x "")"},
      {{"/مجلد/برنامج"}, "/مجلد/برنامج"},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgAutostartEntry::exec_line(c.command), c.exec) << c.exec.toStdString();
  // An empty command has no program to run, and a line break inside an argument would end the Exec
  // line early, so both are refused.
  EXPECT_THROW(XdgAutostartEntry::exec_line({}), PlatformError);
  EXPECT_THROW(XdgAutostartEntry::exec_line({"/x", "a\nb"}), PlatformError);
}

TEST_F(XdgAutostartTest, UnwritableFolderIsAnError) {
  // A regular file sits where the folder should be, so creating an entry below it fails even when
  // the suite runs as root, which permission bits would not ensure.
  write_text(dir_.path() + "/autostart", "not a folder");
  XdgAutostartEntry autostart;
  EXPECT_THROW(autostart.enable("Tarnu", {"/usr/bin/tarnu"}), PlatformError);
  EXPECT_FALSE(autostart.is_enabled("Tarnu"));
}

TEST(PlatformFakes, RecordAndCanBeSwappedIn) {
  // The test keeps its own pointer to the fake, so it can read the recorded calls while the code
  // under test reaches the same object through autostart_entry().
  auto autostart = std::make_shared<RecordingAutostartEntry>();
  set_autostart_entry(autostart);
  autostart_entry()->enable("svc", {"/p", "--x"});
  EXPECT_TRUE(autostart_entry()->is_enabled("svc"));
  autostart_entry()->disable("svc");
  // Arguments are joined with a bar, and the is_enabled query leaves no record.
  EXPECT_EQ(autostart->calls(), QStringList({"enable:svc:/p|--x", "disable:svc"}));
  autostart->set_failing(true);
  EXPECT_THROW(autostart_entry()->enable("svc", {"/p"}), PlatformError);
  // Passing null brings back the Linux implementation. Without it, later tests in this process
  // would get the fake that is still set to fail.
  set_autostart_entry(nullptr);
  EXPECT_NE(dynamic_cast<XdgAutostartEntry*>(autostart_entry().get()), nullptr);

  auto process = std::make_shared<RecordingDetachedProcess>();
  set_detached_process(process);
  EXPECT_GT(detached_process()->start("/p", {"--lan-server"}), 0);
  ASSERT_EQ(process->started().size(), 1);
  EXPECT_EQ(process->started()[0].second, QStringList{"--lan-server"});
  set_detached_process(nullptr);
  EXPECT_NE(dynamic_cast<LinuxDetachedProcess*>(detached_process().get()), nullptr);

  auto permissions = std::make_shared<RecordingPrivateFilePermissions>();
  set_private_file_permissions(permissions);
  private_file_permissions()->restrict_to_owner("/k.pem");
  EXPECT_EQ(permissions->restricted(), QStringList{"/k.pem"});
  set_private_file_permissions(nullptr);

  set_device_identity(std::make_shared<FixedDeviceIdentity>("abc"));
  EXPECT_EQ(device_identifier(), "abc");
  set_device_identity(nullptr);
  EXPECT_FALSE(device_identifier().isEmpty());
}

TEST(LinuxDetachedProcess, StartsWithExactArgumentsNoInheritedDescriptorsOwnSession) {
  QTemporaryDir dir;
  const QString out = dir.path() + "/out.txt";
  // A descriptor this process holds open and inheritable, at a number the
  // shell does not use for its own.
  const int opened = ::open(QFile::encodeName(dir.path() + "/held.txt").constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  // The duplicate made by dup2 does not carry close-on-exec, so descriptor 77 would reach the
  // child unless the starter prevents it.
  const int held = ::dup2(opened, 77);
  ::close(opened);
  ASSERT_EQ(held, 77);

  // The script prints its arguments one per line, its open descriptors and
  // its session; the arguments must arrive exactly, unexpanded. The
  // descriptors are listed through a file: a pipeline would show the
  // shell's pipe ends for as long as it takes the shell to close them.
  const QString script = QStringLiteral(
      "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
      "ls /proc/$$/fd > \"$OUT.fds\"; tr '\\n' ' ' < \"$OUT.fds\"; printf '\\n'; "
      "echo \"pid $$\"; cut -d' ' -f6 /proc/$$/stat; echo end; } > \"$OUT\"");
  // The script finds its output path through the inherited environment. The child has its own copy
  // once start returns, so the variable can be removed right after.
  qputenv("OUT", out.toUtf8());
  LinuxDetachedProcess starter;
  // With sh -c, the first argument after the script becomes $0, so "sh" is not printed and "$@"
  // begins at "a b".
  const QStringList args = {"-c", script, "sh", "a b", "$HOME;echo x", "\"q\"", "*"};
  const qint64 pid = starter.start("sh", args);
  qunsetenv("OUT");
  ::close(held);

  const QStringList lines = wait_for_file(out, "end\n").split('\n');
  // Expected lines: 0 to 3 the arguments, 4 the descriptors, 5 the pid, 6 the session, 7 "end".
  ASSERT_GE(lines.size(), 8) << lines.join("|").toStdString();
  EXPECT_EQ(lines.mid(0, 4), QStringList({"a b", "$HOME;echo x", "\"q\"", "*"}));
  // Only the standard streams came along; the shell keeps the streams it
  // redirects at 10 and above.
  QStringList inherited;
  for (const QString& fd : lines[4].split(' ', Qt::SkipEmptyParts))
    if (fd.toInt() < 10 || fd.toInt() == held) inherited << fd;
  inherited.sort();
  EXPECT_EQ(inherited, QStringList({"0", "1", "2"})) << lines[4].toStdString();
  // The returned pid has to be that of the program itself, not of some process in between.
  EXPECT_EQ(lines[5], QStringLiteral("pid %1").arg(pid));
  // Field 6 of /proc/<pid>/stat is the session id. Cutting at spaces works because the command
  // name, (sh), contains none.
  EXPECT_NE(lines[6], QString::number(::getsid(0))) << "runs in a session of its own";
}

TEST(LinuxDetachedProcess, MissingProgramIsAnError) {
  LinuxDetachedProcess starter;
  // Three ways to fail: a bare name not found in PATH, a missing absolute path, and an existing
  // file without the execute bit. Each has to reach the caller as an exception and not as a pid.
  EXPECT_THROW(starter.start("no-such-program-tarnu", {}), PlatformError);
  EXPECT_THROW(starter.start("/nonexistent/tarnu", {}), PlatformError);
  QTemporaryDir dir;
  const QString not_executable = dir.path() + "/plain.txt";
  write_text(not_executable, "x");
  EXPECT_THROW(starter.start(not_executable, {}), PlatformError);
}

TEST(LinuxPrivateFilePermissions, LeavesOnlyTheOwnerReadWrite) {
  QTemporaryDir dir;
  const QString key = dir.path() + "/private.pem";
  write_text(key, "secret");
  ::chmod(QFile::encodeName(key).constData(), 0644);
  LinuxPrivateFilePermissions permissions;
  permissions.restrict_to_owner(key);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
  // The file was set to 0644 beforehand, so 0600 must come from the call and not from the umask.
  // The mask drops the file type but keeps the setuid, setgid and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(key), "secret");
  EXPECT_THROW(permissions.restrict_to_owner(dir.path() + "/missing.pem"), PlatformError);
}

TEST(LinuxDeviceIdentity, FirstNonEmptyIdFileElseHostName) {
  QTemporaryDir dir;
  const QString first = dir.path() + "/machine-id";
  const QString second = dir.path() + "/dbus-machine-id";
  write_text(second, "  0123456789abcdef0123456789abcdef\n");
  // The first file does not exist yet, so the second is used, with its surrounding spaces and
  // newline trimmed.
  EXPECT_EQ(LinuxDeviceIdentity({first, second}).device_identifier(), "0123456789abcdef0123456789abcdef");
  write_text(first, "\n");  // empty counts as missing
  EXPECT_EQ(LinuxDeviceIdentity({first, second}).device_identifier(), "0123456789abcdef0123456789abcdef");
  write_text(first, "fedcba9876543210fedcba9876543210\n");
  EXPECT_EQ(LinuxDeviceIdentity({first, second}).device_identifier(), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(LinuxDeviceIdentity({dir.path() + "/none"}).device_identifier(), QSysInfo::machineHostName());
  // The default reading is stable from call to call.
  EXPECT_EQ(LinuxDeviceIdentity().device_identifier(), LinuxDeviceIdentity().device_identifier());
}

}  // namespace
}  // namespace tarnu
