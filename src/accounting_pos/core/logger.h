#pragma once

// Process-wide log: a rotating "logs/app.log" (UTF-8, DEBUG) and standard
// output (INFO), one logger per module named after its dotted path. The
// "module" field of a line is the short name of the calling source file.

#include <QString>
#include <exception>
#include <source_location>

namespace tarnu {

class Logger {
 public:
  explicit Logger(QString name) : name_(std::move(name)) {}
  const QString& name() const { return name_; }

  void debug(const QString& message, std::source_location where = std::source_location::current()) const;
  void info(const QString& message, std::source_location where = std::source_location::current()) const;
  void warning(const QString& message, std::source_location where = std::source_location::current()) const;
  void error(const QString& message, std::source_location where = std::source_location::current()) const;
  void critical(const QString& message, std::source_location where = std::source_location::current()) const;
  // Logs at ERROR with the error's description on the following line(s).
  void exception(const QString& message, const std::exception& error,
                 std::source_location where = std::source_location::current()) const;

 private:
  QString name_;
};

// The logger of a module: get_logger("accounting_pos.services.sales_service").
Logger get_logger(const QString& name);

// Sets up the root log once per application folder: later calls in the same
// folder do nothing, a call after the folder moved (a test's own) writes the
// new folder's log from then on.
void setup_logger();

// Closes the log so that the next setup_logger() starts afresh, in whatever
// application folder is current then. For tests that set the log up several
// times in one process.
void reset_logger_for_tests();

// Where the log folder is (for tests and the health report).
QString log_dir();

}  // namespace tarnu
