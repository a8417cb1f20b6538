#include "accounting_pos/platform/file_permissions.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tarnu {

namespace {
std::mutex g_mutex;
std::shared_ptr<PrivateFilePermissions> g_permissions;
}  // namespace

void LinuxPrivateFilePermissions::restrict_to_owner(const QString& path) {
  if (::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    throw PlatformError(QStringLiteral("cannot restrict %1 to its owner: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
  }
}

void RecordingPrivateFilePermissions::restrict_to_owner(const QString& path) {
  if (failing_) throw PlatformError(QStringLiteral("cannot restrict ") + path);
  restricted_ << path;
}

std::shared_ptr<PrivateFilePermissions> private_file_permissions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_permissions) g_permissions = std::make_shared<LinuxPrivateFilePermissions>();
  return g_permissions;
}

void set_private_file_permissions(std::shared_ptr<PrivateFilePermissions> permissions) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_permissions = std::move(permissions);
}

}  // namespace tarnu
