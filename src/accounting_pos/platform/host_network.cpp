#include "accounting_pos/platform/host_network.h"

#include <QSysInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace tarnu {

namespace {
std::mutex g_mutex;
std::shared_ptr<HostNetwork> g_network;
}  // namespace

QString SystemHostNetwork::host_name() const { return QSysInfo::machineHostName(); }

QStringList SystemHostNetwork::ipv4_addresses(const QString& name) const {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
  if (status != 0) {
    throw PlatformError(QStringLiteral("cannot resolve %1: %2").arg(name, QString::fromLocal8Bit(::gai_strerror(status))));
  }
  QStringList out;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) out << QString::fromLatin1(text);
  }
  ::freeaddrinfo(found);
  return out;
}

QStringList FixedHostNetwork::ipv4_addresses(const QString& name) const {
  if (!resolves_ || name != name_) throw PlatformError(QStringLiteral("cannot resolve ") + name);
  return addresses_;
}

std::shared_ptr<HostNetwork> host_network() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_network) g_network = std::make_shared<SystemHostNetwork>();
  return g_network;
}

void set_host_network(std::shared_ptr<HostNetwork> network) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_network = std::move(network);
}

}  // namespace tarnu
