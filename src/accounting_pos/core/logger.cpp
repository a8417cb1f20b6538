/*
 * Sends log records to a rotating file shared between processes and to the console. The Logger
 * methods, Qt's message handler and the terminate handler all end in write_record(), which fetches
 * the current root logger and calls its sinks one by one. Until setup_logger() has built that
 * root, a fallback that prints warnings and errors to standard error takes its place. The root
 * sits in one mutex-guarded state, and callers take a shared pointer to it so that records are
 * written outside that mutex.
 */
#include "accounting_pos/core/logger.h"

#include <QDir>
#include <QtGlobal>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"

namespace tarnu {

namespace {

// 5 × 1024 × 1024 bytes. With the three backups below, the log folder holds roughly 20 MiB at most
// in ordinary use.
constexpr std::size_t kMaxFileBytes = 5242880;
constexpr int kBackupCount = 3;
const char* const kStartMessage = "تم تشغيل نظام تسجيل الأخطاء بنجاح.";
const char* const kUncaughtMessage = "خطأ غير متوقع في النظام:";

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    // Trace has no name of its own here and is shown as DEBUG.
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// "src/accounting_pos/services/sales_service.cpp" -> "sales_service".
std::string_view module_of(std::string_view file) {
  const std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // Cuts at the first dot, not the last, so "report.test.cpp" gives "report".
  const std::size_t dot = file.find('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return file;
}

// "[2024-05-01 09:30:12,045] ERROR in app: message"
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto since_epoch = msg.time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Takes the part left after whole seconds: a time ending in 12.045 s gives 12 above and 45
    // here, printed as "12,045".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d,%03d] ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                static_cast<int>(millis));
    dest.append(stamp, stamp + n);
    const std::string_view level = level_name(msg.level);
    dest.append(level.data(), level.data() + level.size());
    dest.append(std::string_view(" in "));
    // The source file names the module when there is one. write_record() passes an empty string
    // for a missing file, which leads to the logger name below.
    std::string_view module = msg.source.filename ? module_of(msg.source.filename) : std::string_view();
    if (module.empty()) {
      module = std::string_view(msg.logger_name.data(), msg.logger_name.size());
      // Keeps the part after the last dot: "qt.qpa.plugin" is shown as "plugin".
      const std::size_t dot = module.rfind('.');
      if (dot != std::string_view::npos) module.remove_prefix(dot + 1);
    }
    dest.append(module.data(), module.data() + module.size());
    dest.append(std::string_view(": "));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    // The record's line end is added here, so callers pass text without one. Further lines inside
    // a message carry no stamp of their own.
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change it.
std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Size-rotating file: "app.log", older copies "app.log.1" (newest) to
// "app.log.3" (oldest). The desktop process and the network service process
// append to the same file, so every check-rotate-write step holds an
// exclusive lock on the log folder and the file is reopened when the other
// process has rotated it away.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::string folder, std::string file_name, std::size_t max_bytes, int backups)
      : folder_(std::move(folder)), path_(folder_ + "/" + file_name), max_bytes_(max_bytes), backups_(backups) {
    // The folder serves as the lock object because rotation renames the log file: a lock on the
    // file would follow the renamed copy, and two processes could then hold locks on different
    // files.
    dir_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw TarnuException(QString::fromStdString(os_error("cannot open log folder", folder_)));
    open_file();
  }
  ~RotatingFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }

 protected:
  // Runs with the base sink's mutex held, which keeps the threads of this process apart. The
  // folder lock keeps other processes out; it could not do both, since all threads share the one
  // descriptor it is taken on.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    // Formatting comes before the folder lock so that another process waits only for the file
    // work.
    formatter_->format(msg, formatted);
    FolderLock lock(dir_fd_);
    reopen_if_moved();
    // Opens the file again after a move, and also retries after an earlier rotation whose
    // reopening failed.
    if (fd_ < 0) open_file();
    if (should_rotate(formatted.size())) rotate();
    write_all(formatted.data(), formatted.size());
  }
  void flush_() override {}  // every record is written straight to the file

 private:
  // Holds the lock for one scope, so it is released even when opening or writing throws.
  struct FolderLock {
    explicit FolderLock(int fd) : fd_(fd) {
      // A signal can interrupt the wait, in which case it starts again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    ~FolderLock() { ::flock(fd_, LOCK_UN); }
    int fd_;
  };

  void open_file() {
    // O_APPEND puts each write at the current end of the file, wherever the other process has
    // moved it since; a plain offset would overwrite its records.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw TarnuException(QString::fromStdString(os_error("cannot open log file", path_)));
  }

  void reopen_if_moved() {
    if (fd_ < 0) return;
    struct stat on_disk {};
    struct stat open_file_stat {};
    // A path that no longer exists counts as moved too. Inode and device together identify the
    // file, so a new file under the same name is noticed.
    if (::stat(path_.c_str(), &on_disk) != 0 || ::fstat(fd_, &open_file_stat) != 0 ||
        on_disk.st_ino != open_file_stat.st_ino || on_disk.st_dev != open_file_stat.st_dev) {
      ::close(fd_);
      // Marks the file as closed; sink_it_() opens the path anew.
      fd_ = -1;
    }
  }

  bool should_rotate(std::size_t record_bytes) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return false;
    // Only a regular file is rotated; a device at that path is written to as it is.
    if (!S_ISREG(st.st_mode)) return false;
    // An empty file is never rotated, so a record larger than the limit still gets written instead
    // of pushing out the backups for nothing.
    if (st.st_size == 0) return false;
    // Reaching the limit exactly is enough: 5242780 bytes plus a record of 100 make 5242880, and
    // the file is rotated before the write.
    return static_cast<std::size_t>(st.st_size) + record_bytes >= max_bytes_;
  }

  void rotate() {
    ::close(fd_);
    // Must be cleared before the renames: if open_file() throws below, the next record finds -1
    // and tries again instead of writing to a closed descriptor.
    fd_ = -1;
    // Goes from the oldest to the newest so that no copy is overwritten before it has moved. With
    // three backups, ".2" replaces ".3", ".1" becomes ".2", and the live file then becomes ".1".
    for (int i = backups_ - 1; i >= 1; --i) {
      const std::string from = path_ + "." + std::to_string(i);
      const std::string to = path_ + "." + std::to_string(i + 1);
      if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), to.c_str());
    }
    if (backups_ > 0) ::rename(path_.c_str(), (path_ + ".1").c_str());
    else ::truncate(path_.c_str(), 0);
    open_file();
  }

  void write_all(const char* data, std::size_t size) {
    // write() may take only part of the data, so the loop goes on from where it stopped until the
    // whole record is out.
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        // Ends up in write_record(), which reports it on standard error.
        throw spdlog::spdlog_ex(os_error("cannot write log file", path_));
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  std::string folder_;
  std::string path_;
  std::size_t max_bytes_;
  int backups_;
  // -1 while no file is open.
  int fd_ = -1;
  // Stays open for the sink's whole life, as every record locks it.
  int dir_fd_ = -1;
};

// The process-wide root logger. Until set-up it only copies warnings and
// errors to standard error, so that nothing important vanishes silently.
struct LogState {
  // Guards the three fields below. It is not recursive, so nothing that logs may be called while
  // it is held.
  std::mutex mutex;
  // Null before set-up and after a reset; current_root() then gives the fallback.
  std::shared_ptr<spdlog::logger> root;
  bool configured = false;
  QString folder;  // the log folder the root logger writes
};

LogState& state() {
  static LogState* s = new LogState;  // lives until the very end; logging may run during exit
  return *s;
}

std::shared_ptr<spdlog::logger> fallback_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(std::make_unique<LineFormatter>());
    auto l = std::make_shared<spdlog::logger>("root", sink);
    l->set_level(spdlog::level::warn);
    return l;
  }();
  return logger;
}

// Returns a shared pointer, so a root replaced or reset by another thread stays alive until the
// record in progress is written.
std::shared_ptr<spdlog::logger> current_root() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.root ? s.root : fallback_logger();
}

void write_record(const QString& logger_name, spdlog::level::level_enum level, const QString& message,
                  const char* file, int line, const char* function) {
  const auto root = current_root();
  if (!root->should_log(level)) return;
  // The log message keeps only views of the name and the text, so both arrays must outlive the
  // loop over the sinks.
  const QByteArray name = logger_name.toUtf8();
  const QByteArray text = message.toUtf8();
  spdlog::details::log_msg msg(spdlog::source_loc{file ? file : "", line, function ? function : ""},
                               spdlog::string_view_t(name.constData(), static_cast<std::size_t>(name.size())),
                               level, spdlog::string_view_t(text.constData(), static_cast<std::size_t>(text.size())));
  // Sinks of one logger are called in order; each sink serialises its writes.
  for (const auto& sink : root->sinks()) {
    // Each sink has its own threshold: after set-up a debug record reaches the file but not the
    // console, which starts at info.
    if (!sink->should_log(level)) continue;
    // Failures are caught per sink, so a full disk does not keep the record from the console and
    // logging never throws into the calling code.
    try {
      sink->log(msg);
    } catch (const std::exception& e) {
      // Printed directly, since logging the failure would run into the same sink again.
      std::fprintf(stderr, "logging failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "logging failed\n");
    }
  }
}

std::string demangled(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. A name it
  // cannot read is shown as it is.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && out ? std::string(out.get()) : std::string(name);
  // std::throw_with_nested wraps the thrown type; show the type the code threw.
  const std::string wrapper = "std::_Nested_exception<";
  // "std::_Nested_exception<tarnu::UserError>" becomes "tarnu::UserError"; the final 1 removes the
  // closing bracket.
  if (text.rfind(wrapper, 0) == 0 && text.back() == '>') text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
  return text;
}

// "<type>: <text>" of an error and of any errors nested inside it.
QString describe(const std::exception& error) {
  QString text;
  const std::exception* current = &error;
  // Owns the inner exception that `current` points to; without it the pointer would dangle once
  // the catch block ends.
  std::exception_ptr nested_holder;
  // The depth limit keeps a very long chain from flooding the log: at most 16 errors are
  // described.
  for (int depth = 0; current && depth < 16; ++depth) {
    if (!text.isEmpty()) text += QStringLiteral("\nCaused by: ");
    text += QString::fromStdString(demangled(typeid(*current).name())) + QStringLiteral(": ");
    if (const auto* own = dynamic_cast<const TarnuException*>(current)) text += own->message();
    else text += QString::fromUtf8(current->what());
    const auto* nested = dynamic_cast<const std::nested_exception*>(current);
    // The nested pointer is null when the error was thrown with no other in flight, which ends the
    // chain.
    if (!nested || !nested->nested_ptr()) break;
    nested_holder = nested->nested_ptr();
    // Stays null when the inner error is no std::exception, so the loop stops after noting it as
    // unknown.
    current = nullptr;
    try {
      std::rethrow_exception(nested_holder);
    } catch (const std::exception& inner) {
      // The exception object stays alive through nested_holder.
      current = &inner;
    } catch (...) {
      text += QStringLiteral("\nCaused by: unknown error");
    }
  }
  return text;
}

// The handler found at set-up, run after the error is logged; null when there was none to keep.
std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry logs. If logging itself ends in terminate, or a second thread gets here,
  // the record is skipped and the process goes on to its end.
  if (!entered.exchange(true)) {
    // Null when terminate was called without an exception in flight; nothing is recorded then.
    if (std::exception_ptr error = std::current_exception()) {
      QString detail;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        detail = describe(e);
      } catch (...) {
        detail = QStringLiteral("unknown error");
      }
      write_record(QStringLiteral("root"), spdlog::level::err,
                   QString::fromUtf8(kUncaughtMessage) + QLatin1Char('\n') + detail, __FILE__, __LINE__,
                   "handle_exception");
    }
  }
  // The comparison with itself prevents endless recursion.
  if (g_previous_terminate && g_previous_terminate != on_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers both a missing previous handler and one
  // that comes back.
  std::abort();
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  spdlog::level::level_enum level = spdlog::level::info;
  switch (type) {
    case QtDebugMsg:
      level = spdlog::level::debug;
      break;
    case QtInfoMsg:
      level = spdlog::level::info;
      break;
    case QtWarningMsg:
      level = spdlog::level::warn;
      break;
    case QtCriticalMsg:
      level = spdlog::level::err;
      break;
    case QtFatalMsg:
      level = spdlog::level::critical;
      break;
  }
  // Messages without a category of their own go under "qt". The formatter shows this name only
  // when Qt gives no source file.
  const QString name = context.category && std::strcmp(context.category, "default") != 0
                           ? QString::fromUtf8(context.category)
                           : QStringLiteral("qt");
  write_record(name, level, message, context.file, context.line, context.function);
}

}  // namespace

// The five level methods differ only in the level. They pass on the location they were given, not
// their own, because the module name in the record is taken from it.
void Logger::debug(const QString& message, std::source_location where) const {
  write_record(name_, spdlog::level::debug, message, where.file_name(), static_cast<int>(where.line()),
               where.function_name());
}
void Logger::info(const QString& message, std::source_location where) const {
  write_record(name_, spdlog::level::info, message, where.file_name(), static_cast<int>(where.line()),
               where.function_name());
}
void Logger::warning(const QString& message, std::source_location where) const {
  write_record(name_, spdlog::level::warn, message, where.file_name(), static_cast<int>(where.line()),
               where.function_name());
}
void Logger::error(const QString& message, std::source_location where) const {
  write_record(name_, spdlog::level::err, message, where.file_name(), static_cast<int>(where.line()),
               where.function_name());
}
void Logger::critical(const QString& message, std::source_location where) const {
  write_record(name_, spdlog::level::critical, message, where.file_name(), static_cast<int>(where.line()),
               where.function_name());
}
// Logged at error level, with the error and its nested causes on the lines after the message.
void Logger::exception(const QString& message, const std::exception& error, std::source_location where) const {
  write_record(name_, spdlog::level::err, message + QLatin1Char('\n') + describe(error), where.file_name(),
               static_cast<int>(where.line()), where.function_name());
}

// A Logger finds the root anew for each record, so one obtained before setup_logger() writes to
// the file as soon as set-up is done.
Logger get_logger(const QString& name) { return Logger(name); }

// Worked out on every call, so it follows a change of the base folder; setup_logger() relies on
// this to notice one.
QString log_dir() { return QDir(BASE_DIR()).filePath(QStringLiteral("logs")); }

void setup_logger() {
  LogState& s = state();
  {
    // The lock ends with this block because the start message below goes through current_root(),
    // which takes the same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    // One log per application folder: a process pointed at another folder
    // (a test's own) writes that folder's log from here on.
    const QString folder = log_dir();
    // A repeated call for the same folder does nothing, not even write the start message.
    if (s.configured && s.folder == folder) return;
    // Has to come before the sink is built, whose constructor opens the folder and fails if it is
    // missing.
    if (!make_private_folder(folder))
      throw TarnuException(QStringLiteral("cannot create log folder ") + folder);

    // Throws when the file cannot be opened; the state stays unconfigured.
    auto file_sink = std::make_shared<RotatingFileSink>(folder.toStdString(), "app.log", kMaxFileBytes, kBackupCount);
    file_sink->set_formatter(std::make_unique<LineFormatter>());
    file_sink->set_level(spdlog::level::debug);

    auto console_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console_sink->set_formatter(std::make_unique<LineFormatter>());
    console_sink->set_level(spdlog::level::info);

    auto root = std::make_shared<spdlog::logger>("root", spdlog::sinks_init_list{file_sink, console_sink});
    // The root lets everything from debug up through and leaves the finer choice to the sinks.
    root->set_level(spdlog::level::debug);
    s.root = root;
    s.configured = true;
    s.folder = folder;
  }

  std::terminate_handler previous = std::set_terminate(on_terminate);
  // On a second set-up the handler returned is on_terminate itself; storing it would lose the one
  // saved the first time.
  if (previous != on_terminate) g_previous_terminate = previous;
  // Installed after the root is in place, so Qt's messages go to the new log from the start.
  qInstallMessageHandler(on_qt_message);

  write_record(QStringLiteral("root"), spdlog::level::info, QString::fromUtf8(kStartMessage), __FILE__, __LINE__,
               "setup_logger");
}

void reset_logger_for_tests() {
  // Null gives Qt its default handler back. The terminate handler stays installed and logs through
  // the fallback from here on.
  qInstallMessageHandler(nullptr);
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Drops this reference only; the log file is closed once no record in progress still holds the
  // root.
  s.root.reset();
  // Lets the next setup_logger() build new sinks, even for the same folder.
  s.configured = false;
  s.folder.clear();
}

}  // namespace tarnu
