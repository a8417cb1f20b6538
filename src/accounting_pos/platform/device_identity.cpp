#include "accounting_pos/platform/device_identity.h"

#include <QFile>
#include <QSysInfo>

#include <mutex>

namespace tarnu {

namespace {
std::mutex g_mutex;
std::shared_ptr<DeviceIdentity> g_identity;
}  // namespace

LinuxDeviceIdentity::LinuxDeviceIdentity()
    : id_files_{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")} {}

LinuxDeviceIdentity::LinuxDeviceIdentity(QStringList id_files) : id_files_(std::move(id_files)) {}

QString LinuxDeviceIdentity::device_identifier() const {
  for (const QString& path : id_files_) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString id = QString::fromUtf8(file.read(4096)).trimmed();
    if (!id.isEmpty()) return id;
  }
  return QSysInfo::machineHostName();
}

QString device_identifier() { return device_identity()->device_identifier(); }

std::shared_ptr<DeviceIdentity> device_identity() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_identity) g_identity = std::make_shared<LinuxDeviceIdentity>();
  return g_identity;
}

void set_device_identity(std::shared_ptr<DeviceIdentity> identity) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_identity = std::move(identity);
}

}  // namespace tarnu
