#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/platform/autostart.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/firewall.h"
#include "accounting_pos/runtime.h"
#include "network_test_support.h"

namespace tarnu::network {
namespace {

class ServiceIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_autostart_entry(autostart);
    set_detached_process(process);
    set_firewall_rule(firewall);
  }
  void TearDown() override {
    set_autostart_entry(nullptr);
    set_detached_process(nullptr);
    set_firewall_rule(nullptr);
    ::unsetenv(PORT_ENV);
  }

  std::shared_ptr<RecordingAutostartEntry> autostart = std::make_shared<RecordingAutostartEntry>();
  std::shared_ptr<RecordingDetachedProcess> process = std::make_shared<RecordingDetachedProcess>();
  std::shared_ptr<RecordingFirewallRule> firewall = std::make_shared<RecordingFirewallRule>();
};

using Listener = testing::LoopbackListener;

TEST(ServiceQuoting, QuotesOnlyPartsWithSpaces) {
  const struct {
    QStringList parts;
    QString line;
  } cases[] = {
      {{}, QString()},
      {{"/opt/tarnu/Tarnu"}, "/opt/tarnu/Tarnu"},
      {{"/opt/my shop/Tarnu", "--lan-server"}, "\"/opt/my shop/Tarnu\" --lan-server"},
      {{"/opt/tarnu/Tarnu", "--lan-server"}, "/opt/tarnu/Tarnu --lan-server"},
      {{"\t"}, "\t"},
      {{"a \"b\\c"}, "\"a \"b\\c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(_quoted(c.parts), c.line) << c.parts.join('|').toStdString();
}

TEST_F(ServiceIntegrationTest, ServiceCommandIsOwnCommandPlusArgument) {
  QStringList expected = executable_command();
  expected << "--lan-server";
  EXPECT_EQ(service_command(), expected);
}

TEST_F(ServiceIntegrationTest, AutostartEntryWrittenAndRemoved) {
  EXPECT_FALSE(autostart_enabled());
  set_autostart(false);  // nothing to remove: no error
  set_autostart(true);
  EXPECT_TRUE(autostart_enabled());
  EXPECT_EQ(autostart->entries().value("Tarnu LAN Service"), service_command());
  set_autostart(false);
  EXPECT_FALSE(autostart_enabled());

  autostart->set_failing(true);
  EXPECT_THROW(set_autostart(true), PlatformError);
  EXPECT_NO_THROW(set_autostart(false));
}

TEST_F(ServiceIntegrationTest, XdgEntryStartsTheService) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  set_autostart_entry(nullptr);
  set_autostart(true);
  QFile file(XdgAutostartEntry::file_path("Tarnu LAN Service"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains(QRegularExpression("\nExec=[^\n]*--lan-server\n"))) << text.toStdString();
  EXPECT_TRUE(autostart_enabled());
  set_autostart(false);
  EXPECT_FALSE(file.exists());
  qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(ServiceIntegrationTest, FirewallGoesThroughTheFacility) {
  firewall->set_exists(false);
  firewall->set_request_result(false);
  EXPECT_FALSE(firewall_rule_exists());
  EXPECT_FALSE(request_firewall_rule());
  firewall->set_exists(true);
  EXPECT_TRUE(firewall_rule_exists());
  EXPECT_EQ(firewall->calls(), (QStringList{"exists:Tarnu POS - Local Network",
                                            "request:Tarnu POS - Local Network:" + service_command().first(),
                                            "exists:Tarnu POS - Local Network"}));
}

TEST(Firewall, LinuxCountsRuleAsPresentAndCannotRequest) {
  LinuxFirewallRule rule;
  EXPECT_TRUE(rule.exists("Tarnu POS - Local Network"));
  EXPECT_FALSE(rule.request("Tarnu POS - Local Network", "/opt/tarnu/Tarnu"));
}

TEST(Firewall, NetshTexts) {
  EXPECT_EQ(netsh_show_rule_arguments("Tarnu POS - Local Network"),
            (QStringList{"advfirewall", "firewall", "show", "rule", "name=Tarnu POS - Local Network"}));
  EXPECT_EQ(netsh_add_rule_parameters("Tarnu POS - Local Network", "C:\\Program Files\\Tarnu\\Tarnu.exe"),
            "advfirewall firewall add rule name=\"Tarnu POS - Local Network\" dir=in action=allow "
            "program=\"C:\\Program Files\\Tarnu\\Tarnu.exe\" enable=yes profile=private,domain");
  // %-sequences in a name are not substituted again
  EXPECT_TRUE(netsh_add_rule_parameters("r%2", "p").contains("name=\"r%2\" "));
}

TEST_F(ServiceIntegrationTest, ProbeAndEnsureStartOnlyWhenNothingAnswers) {
  Listener listener;
  ASSERT_GT(listener.port, 0);
  EXPECT_TRUE(service_running(listener.port));
  qputenv(PORT_ENV, QByteArray::number(listener.port));
  ensure_service_running();
  EXPECT_TRUE(process->started().isEmpty());

  listener.close();
  EXPECT_FALSE(service_running(listener.port));
  ensure_service_running();
  QStringList command = service_command();
  const QString program = command.takeFirst();
  ASSERT_EQ(process->started().size(), 1);
  EXPECT_EQ(process->started().first().first, program);
  EXPECT_EQ(process->started().first().second, command);

  process->set_failing(true);
  EXPECT_THROW(ensure_service_running(), PlatformError);
  EXPECT_FALSE(service_running(0));
}

TEST_F(ServiceIntegrationTest, PortsMovedByOneVariable) {
  const struct {
    const char* value;
    int service;
    int discovery;
  } cases[] = {{nullptr, 47811, 47810}, {"52011", 52011, 52010}, {"junk", 47811, 47810},
               {"70000", 47811, 47810}, {"-5", 47811, 47810}};
  for (const auto& c : cases) {
    if (c.value) ::setenv(PORT_ENV, c.value, 1); else ::unsetenv(PORT_ENV);
    EXPECT_EQ(service_port(), c.service) << (c.value ? c.value : "unset");
    EXPECT_EQ(discovery_port(), c.discovery) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace tarnu::network
