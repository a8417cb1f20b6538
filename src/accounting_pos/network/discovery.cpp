/*
 * Sends one discovery datagram to each target, then gathers the JSON answers until a deadline and
 * returns them deduplicated and sorted. A single unbound socket does both the sending and the
 * receiving, since answers come back to the port the system gave it at the first send. Everything
 * runs on the calling thread, which blocks for the whole wait. The only state shared between calls
 * is the target filter, guarded by its own mutex.
 */
#include "accounting_pos/network/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "accounting_pos/platform/host_network.h"

namespace tarnu::network {

namespace {

std::mutex g_filter_mutex;
DiscoveryTargetFilter g_filter;

// The filter runs with the mutex held, so it must not call set_discovery_target_filter() itself:
// the mutex is not recursive and the thread would block on itself.
bool target_allowed(const QString& target) {
  std::lock_guard<std::mutex> lock(g_filter_mutex);
  return !g_filter || g_filter(target);
}

class UdpSocket {
 public:
  UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) fail("Cannot open the discovery socket");
    const int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) fail("Cannot enable broadcast");
    // A receive gives up after 300 ms so that the caller's loop can look at its deadline again. A
    // wait may therefore overrun by up to that much: a receive begun 2.4 s into a 2.5 s wait can
    // end at 2.7 s.
    timeval wait{};
    wait.tv_usec = 300000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) fail("Cannot set the receive time-out");
  }
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }

 private:
  [[noreturn]] void fail(const char* what) {
    // Saved first, because close() may overwrite errno. The descriptor is closed here since the
    // destructor does not run when the constructor throws.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw StreamError(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error))));
  }
  int fd_;
};

// One request to `target` (a dotted address or a host name); any failure
// (a name that does not resolve, an unreachable network) is skipped.
void send_request(int fd, const QString& target, int port) {
  if (!target_allowed(target)) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  const QByteArray name = target.toUtf8();
  if (::inet_pton(AF_INET, name.constData(), &address.sin_addr) != 1) {
    QStringList resolved;
    try {
      resolved = host_network()->ipv4_addresses(target);
    } catch (const TarnuException&) {
      return;
    }
    if (resolved.isEmpty() || ::inet_pton(AF_INET, resolved.first().toLatin1().constData(), &address.sin_addr) != 1)
      return;
  }
  ::sendto(fd, DISCOVERY_MAGIC, sizeof DISCOVERY_MAGIC - 1, 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

// A member's text as the reply's key and sort order see it: text as it
// stands, any other value as its JSON form, an absent one as `absent`.
QString member_text(const MessageMap& reply, const QString& key, const QString& absent) {
  if (!reply.contains(key)) return absent;
  const MessageValue value = reply.value(key);
  return value.is_text() ? value.to_text() : QString::fromUtf8(write_json(value));
}

}  // namespace

QStringList _broadcast_addresses() {
  QSet<QString> found{QStringLiteral("255.255.255.255")};
  try {
    const auto network = host_network();
    for (const QString& address : network->ipv4_addresses(network->host_name())) {
      if (address.startsWith(QLatin1String("127."))) continue;
      QStringList parts = address.split(QLatin1Char('.'));
      parts.last() = QStringLiteral("255");
      found.insert(parts.join(QLatin1Char('.')));
    }
  } catch (const TarnuException&) {
    // No name resolution: what was collected stays.
  }
  QStringList out(found.cbegin(), found.cend());
  std::sort(out.begin(), out.end());
  return out;
}

QList<MessageMap> discover_servers(double timeout, int port, const QStringList& extra_hosts) {
  UdpSocket socket;
  const QStringList targets = _broadcast_addresses() + extra_hosts;
  for (const QString& target : targets) send_request(socket.fd(), target, port);

  using Clock = std::chrono::steady_clock;
  // The time starts only after all requests are out, so slow name resolution does not shorten it.
  // Answers arriving meanwhile wait in the socket's receive buffer.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  // Keyed by sender address and reply port; a later reply replaces the
  // record in its first place.
  QList<QPair<QString, MessageMap>> found;
  QByteArray buffer(4096, '\0');
  while (Clock::now() < deadline) {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t size = ::recvfrom(socket.fd(), buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (size < 0) {
      // EAGAIN is the 300 ms time-out running out, not a failure. Any other error but an
      // interruption ends the wait, and the replies found so far are still returned.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    MessageValue value;
    try {
      // Only the first `size` bytes are parsed: the buffer is reused and may still hold the tail
      // of a longer datagram.
      value = read_json(QByteArray(buffer.constData(), size), false);
    } catch (const TarnuException&) {
      continue;
    }
    if (!value.is_map()) continue;
    MessageMap reply = value.to_map();
    const MessageValue service = reply.value(QStringLiteral("service"));
    if (!service.is_text() || service.to_text() != QLatin1String("tarnu")) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    const QString address = QString::fromLatin1(text);
    // Replaces any "address" the reply itself carried.
    reply.insert(QStringLiteral("address"), address);
    const QString key = address + QLatin1Char(':') + member_text(reply, QStringLiteral("port"), QStringLiteral("None"));
    auto existing = std::find_if(found.begin(), found.end(), [&](const auto& entry) { return entry.first == key; });
    if (existing != found.end()) {
      existing->second = reply;
    } else {
      found.append({key, reply});
    }
  }

  QList<MessageMap> out;
  for (const auto& entry : found) out.append(entry.second);
  // Stable, so devices of the same name stay in the order they first answered; one without a name
  // sorts first, as empty text.
  std::stable_sort(out.begin(), out.end(), [](const MessageMap& a, const MessageMap& b) {
    return member_text(a, QStringLiteral("name"), QString()) < member_text(b, QStringLiteral("name"), QString());
  });
  return out;
}

void set_discovery_target_filter(DiscoveryTargetFilter filter) {
  std::lock_guard<std::mutex> lock(g_filter_mutex);
  g_filter = std::move(filter);
}

}  // namespace tarnu::network
