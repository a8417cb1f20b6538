#pragma once

// The machine's host name and the system resolver's IPv4 addresses for a
// name, replaceable so tests can play another machine.

#include <QString>
#include <QStringList>

#include <memory>

#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

class HostNetwork {
 public:
  virtual ~HostNetwork() = default;
  virtual QString host_name() const = 0;
  // Dotted IPv4 addresses the resolver gives for `name`, in its order.
  // Throws PlatformError when the name does not resolve.
  virtual QStringList ipv4_addresses(const QString& name) const = 0;
};

class SystemHostNetwork : public HostNetwork {
 public:
  QString host_name() const override;
  QStringList ipv4_addresses(const QString& name) const override;
};

// Test double: a fixed name with fixed addresses. Only that name resolves,
// and not at all when `resolves` is false.
class FixedHostNetwork : public HostNetwork {
 public:
  FixedHostNetwork(QString name, QStringList addresses, bool resolves = true)
      : name_(std::move(name)), addresses_(std::move(addresses)), resolves_(resolves) {}
  QString host_name() const override { return name_; }
  QStringList ipv4_addresses(const QString& name) const override;

 private:
  QString name_;
  QStringList addresses_;
  bool resolves_;
};

std::shared_ptr<HostNetwork> host_network();
// Replaces the facility (tests); null restores the system one.
void set_host_network(std::shared_ptr<HostNetwork> network);

}  // namespace tarnu
