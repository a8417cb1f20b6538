#pragma once

// Starting a program that lives on its own: no shell, a session of its own,
// standard streams on the null device and no inherited file descriptors, so
// it keeps neither our database files nor our sockets open.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

class DetachedProcess {
 public:
  virtual ~DetachedProcess() = default;
  // Starts `program` (a path, or a name looked up in PATH) with `arguments`
  // exactly as given, in the caller's working folder and environment, and
  // returns its process id without waiting for it. Throws PlatformError when
  // the program cannot be found or started.
  virtual qint64 start(const QString& program, const QStringList& arguments) = 0;
};

class LinuxDetachedProcess : public DetachedProcess {
 public:
  qint64 start(const QString& program, const QStringList& arguments) override;
};

// Test double: records what would be started.
class RecordingDetachedProcess : public DetachedProcess {
 public:
  qint64 start(const QString& program, const QStringList& arguments) override;
  // Makes start throw PlatformError.
  void set_failing(bool failing) { failing_ = failing; }
  QList<QPair<QString, QStringList>> started() const { return started_; }

 private:
  bool failing_ = false;
  qint64 next_pid_ = 1000;
  QList<QPair<QString, QStringList>> started_;
};

// The facility in use; the Linux one unless replaced.
std::shared_ptr<DetachedProcess> detached_process();
// Replaces it (tests); null restores the Linux one.
void set_detached_process(std::shared_ptr<DetachedProcess> process);

}  // namespace tarnu
