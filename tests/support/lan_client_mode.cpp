#include "support/lan_client_mode.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/services/lan_client_services.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

std::unique_ptr<QProcess>& host() {
  static auto* process = new std::unique_ptr<QProcess>;
  return *process;
}

void stop_host() {
  network::reset_pool();
  if (auto& process = host()) {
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
  stop_host();
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QStringLiteral(TARNU_LAN_HOST), {BASE_DIR()});
  if (!process->waitForStarted(10000) || !process->waitForReadyRead(30000))
    throw TarnuException(QStringLiteral("the main-device host did not start"));
  const QStringList words = QString::fromUtf8(process->readLine()).trimmed().split(QLatin1Char(' '));
  if (words.size() != 3) throw TarnuException(QStringLiteral("the main-device host did not say where it listens"));
  host() = std::move(process);

  auto settings = std::make_shared<network::NetworkSettings>();
  settings->device_id = QStringLiteral("test-client");
  settings->device_name = QStringLiteral("Test client");
  const int port = words[0].toInt();
  const auto paired = network::pair(QStringLiteral("127.0.0.1"), port, words[1], words[2], *settings);
  settings->mode = QStringLiteral("client");
  settings->server = network::ServerLink{QStringLiteral("127.0.0.1"), port, words[1], paired.first, QStringLiteral("host")};
  network::save(settings);
  if (!get_connection()->is_remote()) throw TarnuException(QStringLiteral("the test process is not a client device"));
}

}  // namespace tarnu::testing
