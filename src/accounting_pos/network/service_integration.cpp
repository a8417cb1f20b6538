/*
 * Builds the command that starts the LAN service and hands it to the platform's log-on entry,
 * firewall rule and detached start. All of these take their program from service_command(), so
 * they agree on one executable. Whether the service is up is judged by connecting to its port on
 * the loopback address.
 */
#include "accounting_pos/network/service_integration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "accounting_pos/platform/autostart.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/firewall.h"
#include "accounting_pos/runtime.h"

namespace tarnu::network {

QStringList service_command() {
  QStringList command = executable_command();
  command << QString::fromLatin1(SERVICE_ARG);
  return command;
}

// The parts {/opt/my app/pos, --lan-server} become "/opt/my app/pos" --lan-server.
QString _quoted(const QStringList& parts) {
  QStringList out;
  out.reserve(parts.size());
  for (const QString& part : parts)
    out << (part.contains(QChar(u' ')) ? QStringLiteral("\"%1\"").arg(part) : part);
  return out.join(QChar(u' '));
}

bool autostart_enabled() { return autostart_entry()->is_enabled(QString::fromUtf8(RUN_VALUE)); }

void set_autostart(bool enabled) {
  const QString name = QString::fromUtf8(RUN_VALUE);
  if (enabled) {
    autostart_entry()->enable(name, service_command());
    return;
  }
  try {
    autostart_entry()->disable(name);
  } catch (const PlatformError&) {
    // A leftover entry only starts a service that exits when not needed.
  }
}

bool firewall_rule_exists() {
  try {
    return firewall_rule()->exists(QString::fromUtf8(FIREWALL_RULE));
  } catch (const std::exception&) {
    // A query that fails counts as no rule.
    return false;
  }
}

bool request_firewall_rule() {
  // The rule is asked for the program alone, without the service argument.
  return firewall_rule()->request(QString::fromUtf8(FIREWALL_RULE), service_command().first());
}

bool service_running(int port) {
  // Checked before the cast to 16 bits below, which would turn 65537 into port 1.
  if (port <= 0 || port > 65535) return false;
  // Non-blocking, so connect() returns at once and the poll below sets the longest wait.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, 500) == 1) {
      // A refused connection also ends the poll, so SO_ERROR has to tell it from an accepted one.
      int error = 0;
      socklen_t length = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

void start_service_process() {
  QStringList command = service_command();
  // Taking the program out leaves only the arguments in the list.
  const QString program = command.takeFirst();
  detached_process()->start(program, command);
}

void ensure_service_running() {
  if (!service_running()) start_service_process();
}

}  // namespace tarnu::network
