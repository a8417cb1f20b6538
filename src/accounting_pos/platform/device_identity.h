#pragma once

// A text that identifies this computer and stays the same from run to run.

#include <QString>
#include <QStringList>

#include <memory>

namespace tarnu {

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;
  virtual QString device_identifier() const = 0;
};

// The first non-empty of /etc/machine-id and /var/lib/dbus/machine-id
// (trimmed), else the host name.
class LinuxDeviceIdentity : public DeviceIdentity {
 public:
  LinuxDeviceIdentity();
  explicit LinuxDeviceIdentity(QStringList id_files);  // other files to try, in order
  QString device_identifier() const override;

 private:
  QStringList id_files_;
};

// Test double: a fixed identifier.
class FixedDeviceIdentity : public DeviceIdentity {
 public:
  explicit FixedDeviceIdentity(QString id) : id_(std::move(id)) {}
  QString device_identifier() const override { return id_; }

 private:
  QString id_;
};

// The identifier of this computer through the facility in use.
QString device_identifier();
std::shared_ptr<DeviceIdentity> device_identity();
// Replaces the facility (tests); null restores the Linux one.
void set_device_identity(std::shared_ptr<DeviceIdentity> identity);

}  // namespace tarnu
