/*
 * Starts a program detached from the caller and returns its process id. The start forks twice: the
 * middle process reports the pid, while the inner one replaces itself with the program or reports
 * errno, both through one close-on-exec pipe. The caller reaps the middle process and reads the
 * pipe to its end before it decides between success and failure. A shared, replaceable object
 * behind a mutex provides the service.
 */
#include "accounting_pos/platform/detached_process.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace tarnu {

namespace {

std::mutex g_mutex;
std::shared_ptr<DetachedProcess> g_process;

// What the helper processes report through the status pipe.
struct Report {
  int kind;   // kStarted: value is the pid; kFailed: value is errno
  int value;
};
constexpr int kStarted = 1;
constexpr int kFailed = 2;

// Only async-signal-safe calls from here on: the caller may have threads.
void report(int fd, int kind, int value) {
  const Report r{kind, value};
  // A report is far smaller than PIPE_BUF, so the two writers cannot interleave their bytes.
  ssize_t ignored = ::write(fd, &r, sizeof r);
  (void)ignored;
}

// Every descriptor above the standard three closes when the program starts.
void close_inherited_on_exec() {
#ifdef SYS_close_range
  constexpr unsigned int kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  // Marking rather than closing keeps the status pipe usable until execve, so a failed start can
  // still be reported.
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
#endif
  rlimit limit{};
  long last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    last = static_cast<long>(limit.rlim_cur);
  for (long fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void run_grandchild(const char* path, char* const* argv, int status_fd) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // When a standard descriptor was closed, open may itself return 0, 1 or 2; closing that one
    // would undo the redirection.
    if (null_fd > 2) ::close(null_fd);
  }
  close_inherited_on_exec();
  ::execve(path, argv, environ);
  report(status_fd, kFailed, errno);
  ::_exit(127);
}

}  // namespace

qint64 LinuxDetachedProcess::start(const QString& program, const QStringList& arguments) {
  QString path = program;
  if (!program.contains(QLatin1Char('/'))) path = QStandardPaths::findExecutable(program);
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile() || !info.isExecutable())
    throw PlatformError(QStringLiteral("cannot start %1: program not found").arg(program));

  // Everything the child needs is prepared before fork.
  const std::string path_bytes = QFile::encodeName(path).toStdString();
  std::vector<std::string> args;
  // The program sees its name as the caller gave it, not the path found by the search.
  args.push_back(QFile::encodeName(program).toStdString());
  for (const QString& a : arguments) args.push_back(a.toUtf8().toStdString());
  std::vector<char*> argv;
  // The pointers lead into the strings in args, so args must be complete by now: a later push_back
  // could move them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0)
    throw PlatformError(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno))));

  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    throw PlatformError(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
  }
  if (child == 0) {
    // A session of its own, then a second fork so the program is nobody's child.
    ::close(status_pipe[0]);
    ::setsid();
    // Not being the session's leader, the inner process cannot gain a controlling terminal just by
    // opening one.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      report(status_pipe[1], kFailed, errno);
      ::_exit(1);
    }
    if (grandchild == 0) run_grandchild(path_bytes.c_str(), argv.data(), status_pipe[1]);
    report(status_pipe[1], kStarted, grandchild);
    ::_exit(0);
  }

  ::close(status_pipe[1]);
  int wait_status = 0;
  // The middle process exits right after its report, so this wait leaves no zombie, and the report
  // stays in the pipe until it is read.
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches its end when the program has started (close-on-exec)
  // or the start has failed.
  qint64 pid = 0;
  int failure = 0;
  Report r{};
  while (true) {
    const ssize_t n = ::read(status_pipe[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means every write end is closed, the caller's own copy included; with that copy
    // still open the read would wait for ever.
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == kStarted) pid = r.value;
    else if (r.kind == kFailed) failure = r.value;
  }
  ::close(status_pipe[0]);
  // Both reports may arrive, in either order, and failure wins: pid 4321 together with ENOENT
  // throws. With neither, ECHILD supplies the text.
  if (failure != 0 || pid == 0) {
    throw PlatformError(QStringLiteral("cannot start %1: %2")
                            .arg(program, QString::fromLocal8Bit(std::strerror(failure ? failure : ECHILD))));
  }
  return pid;
}

qint64 RecordingDetachedProcess::start(const QString& program, const QStringList& arguments) {
  // A refused start is not recorded and uses up no pid.
  if (failing_) throw PlatformError(QStringLiteral("cannot start ") + program);
  started_.append({program, arguments});
  return next_pid_++;
}

std::shared_ptr<DetachedProcess> detached_process() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_process) g_process = std::make_shared<LinuxDetachedProcess>();
  return g_process;
}

void set_detached_process(std::shared_ptr<DetachedProcess> process) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_process = std::move(process);
}

}  // namespace tarnu
