/*
 * Runs the main device as a child process and links this process to it over loopback. For each
 * prepared database the old host is stopped, a new one started, and the three words it prints are
 * used to pair and to save the link. The QProcess holds the child and its pipes, while two atomic
 * pids carry the on, off and hung states, so that switching off, hanging and waking need only
 * signals. Starting, stopping and asking for a code go through the QProcess itself.
 */
#include "support/lan_client_mode.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/services/lan_client_services.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

// The pointer is never deleted, so no QProcess destructor runs while the program's statics are
// torn down; stop_host() ends the child instead.
std::unique_ptr<QProcess>& host() {
  static auto* process = new std::unique_ptr<QProcess>;
  return *process;
}
// 0 while the host is off. Callers take the pid with exchange(), so two threads can't both kill
// the same host.
std::atomic<qint64> g_host_pid{0};
// Kept after the host goes down: switch_on_main_device() needs it to come back on the same port.
int g_host_port = 0;
std::atomic<qint64> g_hung_pid{0};

// True means only that the kernel completed the connection: a host stopped by SIGSTOP still counts
// as answering.
bool port_answers(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool open = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return open;
}

// Starts the host on `port` and returns the words it printed: port,
// fingerprint, pairing code.
QStringList start_host_on(int port) {
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList arguments{BASE_DIR()};
  if (port > 0) arguments << QString::number(port);
  process->start(QStringLiteral(TARNU_LAN_HOST), arguments);
  if (!process->waitForStarted(10000) || !process->waitForReadyRead(30000))
    throw TarnuException(QStringLiteral("the main-device host did not start"));
  const QStringList words = QString::fromUtf8(process->readLine()).trimmed().split(QLatin1Char(' '));
  if (words.size() != 3) throw TarnuException(QStringLiteral("the main-device host did not say where it listens"));
  // The globals change only after a complete greeting. On a throw above, the local QProcess is
  // destroyed, which kills its child, so the next try starts with nothing left over.
  g_host_pid = process->processId();
  g_host_port = words[0].toInt();
  host() = std::move(process);
  return words;
}

// The host on `port`, or with none on a restartable port of its own.
QStringList start_host(int port) {
  if (port > 0) return start_host_on(port);
  QStringList words;
  start_on_restartable_port([&](int drawn) { words = start_host_on(drawn); });
  return words;
}

void stop_host() {
  // A hung host goes on first, so that it can end.
  if (const qint64 hung = g_hung_pid.exchange(0); hung > 0) ::kill(static_cast<pid_t>(hung), SIGCONT);
  g_host_pid = 0;
  network::reset_pool();
  if (auto& process = host()) {
    // End of input ends the host's command loop, after which it stops its server and exits; the
    // kill is for a host that hasn't done so within 5 seconds.
    process->closeWriteChannel();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
    process.reset();
  }
  network::reset_cache();
}

// Ends the host with the test, so the next test starts from its own folder.
class HostStopper : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { stop_host(); }
};

}  // namespace

int restartable_port() {
  int first_own = 32768;
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (range.open(QIODevice::ReadOnly)) {
    // The file holds two numbers parted by a tab: "32768\t60999" gives 32768.
    const int read = QString::fromLatin1(range.readAll()).split(QLatin1Char('\t')).value(0).trimmed().toInt();
    if (read > 0) first_own = read;
  }
  const int low = 10000, high = first_own - 1;
  if (high - low < 1000) return 0;  // no room below it: any port
  // Seeded by the pid so that test processes running side by side start their draws at different
  // points.
  static std::atomic<unsigned> draws{static_cast<unsigned>(::getpid()) * 7919u};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // With first_own 32768, high is 32767 and the remainder runs from 0 to 22766, giving ports
    // 10000 to 32766.
    const int port = low + static_cast<int>((draws.fetch_add(104729u) * 2654435761u) % unsigned(high - low));
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    // Without this, connections left in TIME_WAIT by a server just stopped would make its port
    // look taken.
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return 0;
}

void start_on_restartable_port(const std::function<void(int port)>& start) {
  for (int attempt = 1;; ++attempt) {
    try {
      start(restartable_port());
      return;
    } catch (const std::exception&) {
      if (attempt == 5) throw;  // drawn by another test meanwhile: again
    }
  }
}

bool running_as_client() { return qEnvironmentVariable("TARNU_TEST_AS_CLIENT") == QStringLiteral("1"); }

void join_as_client_if_asked() {
  if (!running_as_client()) return;
  install_lan_client();
  if (!get_connection()->is_remote()) throw TarnuException(QStringLiteral("the helper process is not a client device"));
}

void serve_prepared_database_if_client() {
  if (!running_as_client()) return;
  static const bool once = [] {
    ensure_core_app();
    ::testing::UnitTest::GetInstance()->listeners().Append(new HostStopper);
    return true;
  }();
  (void)once;
  install_lan_client();  // again for every test: a test may have cleared one of the hooks
  // Must come before the start: start_host_on() replaces the QProcess, which would kill an old
  // host without letting it close down.
  stop_host();
  const QStringList words = start_host(0);

  auto settings = std::make_shared<network::NetworkSettings>();
  settings->device_id = QStringLiteral("test-client");
  settings->device_name = QStringLiteral("Test client");
  const int port = words[0].toInt();
  const auto paired = network::pair(QStringLiteral("127.0.0.1"), port, words[1], words[2], *settings);
  // Set only after pairing succeeded, so a failed pairing saves no client link.
  settings->mode = QStringLiteral("client");
  settings->server = network::ServerLink{QStringLiteral("127.0.0.1"), port, words[1], paired.first, QStringLiteral("host")};
  network::save(settings);
  if (!get_connection()->is_remote()) throw TarnuException(QStringLiteral("the test process is not a client device"));
}

void switch_off_main_device() {
  const qint64 pid = g_host_pid.exchange(0);
  // Besides a second call doing nothing, this keeps 0 from kill(), where it would signal this
  // process's whole group.
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Its sockets close as it dies, a moment after the signal.
  for (int waited = 0; waited < 10000 && port_answers(g_host_port); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void hang_main_device() {
  const qint64 pid = g_host_pid.load();
  if (pid <= 0 || g_hung_pid.exchange(pid) == pid) return;
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  // The signal lands a moment later: until then it may still answer.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  for (int waited = 0; waited < 5000; waited += 1) {
    if (stat.open(QIODevice::ReadOnly)) {
      const QByteArray line = stat.readAll();
      stat.close();
      // The line reads "4711 (name) T ...". The name may itself contain spaces or brackets, so the
      // state is found two characters after the last one; T means stopped.
      const qsizetype end = line.lastIndexOf(')');
      if (end >= 0 && line.mid(end + 2, 1) == "T") return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void wake_main_device() {
  const qint64 pid = g_hung_pid.exchange(0);
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
}

int main_device_port() { return g_host_port; }

QString new_main_device_pairing_code() {
  auto& process = host();
  if (!process) return {};
  process->write("pair\n");
  // Output may arrive in pieces, so it waits for a whole line; 10 seconds of silence give an empty
  // string.
  while (!process->canReadLine())
    if (!process->waitForReadyRead(10000)) return {};
  return QString::fromUtf8(process->readLine()).trimmed();
}

void switch_on_main_device() {
  if (auto& process = host()) {
    if (g_host_pid != 0) throw TarnuException(QStringLiteral("the main-device host is still on"));
    // Collects the child that SIGKILL ended before its QProcess is dropped.
    process->waitForFinished(5000);
    process.reset();
  }
  // Copied first because start_host_on() overwrites g_host_port with whatever port the new host
  // reports.
  const int port = g_host_port;
  if (start_host(port).value(0).toInt() != port)
    throw TarnuException(QStringLiteral("the main-device host came back on another port"));
}

}  // namespace tarnu::testing
