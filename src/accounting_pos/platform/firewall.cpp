#include "accounting_pos/platform/firewall.h"

#include <mutex>

#include "accounting_pos/core/logger.h"

namespace tarnu {
namespace {

std::mutex g_mutex;
std::shared_ptr<FirewallRule> g_rule;

}  // namespace

bool LinuxFirewallRule::exists(const QString&) { return true; }

bool LinuxFirewallRule::request(const QString& rule_name, const QString& program) {
  get_logger("accounting_pos.platform.firewall")
      .warning(QStringLiteral("Firewall rule \"%1\" for %2 is not managed on this system; "
                              "allow inbound TCP 47811 and UDP 47810 if a firewall is active")
                   .arg(rule_name, program));
  return false;
}

bool RecordingFirewallRule::exists(const QString& rule_name) {
  calls_ << QStringLiteral("exists:") + rule_name;
  return exists_;
}

bool RecordingFirewallRule::request(const QString& rule_name, const QString& program) {
  calls_ << QStringLiteral("request:%1:%2").arg(rule_name, program);
  return request_result_;
}

QStringList netsh_show_rule_arguments(const QString& rule_name) {
  return {QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("show"),
          QStringLiteral("rule"), QStringLiteral("name=") + rule_name};
}

QString netsh_add_rule_parameters(const QString& rule_name, const QString& program) {
  return QStringLiteral("advfirewall firewall add rule name=\"%1\" dir=in action=allow program=\"%2\" "
                        "enable=yes profile=private,domain")
      .arg(rule_name, program);
}

std::shared_ptr<FirewallRule> firewall_rule() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_rule) g_rule = std::make_shared<LinuxFirewallRule>();
  return g_rule;
}

void set_firewall_rule(std::shared_ptr<FirewallRule> rule) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rule = std::move(rule);
}

}  // namespace tarnu
