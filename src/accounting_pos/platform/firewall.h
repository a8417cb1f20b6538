#pragma once

// The inbound firewall rule that lets other devices reach a program. Windows
// manages named rules through netsh; Linux has no rule of ours to manage, so
// a rule counts as present there and a request only leaves a hint in the log.

#include <QString>
#include <QStringList>

#include <memory>

namespace tarnu {

class FirewallRule {
 public:
  virtual ~FirewallRule() = default;
  // True when a rule of this name is in place (never throws).
  virtual bool exists(const QString& rule_name) = 0;
  // Asks for a rule allowing inbound connections to `program`; true when
  // the request could be launched, which does not mean the rule exists yet.
  virtual bool request(const QString& rule_name, const QString& program) = 0;
};

class LinuxFirewallRule : public FirewallRule {
 public:
  bool exists(const QString& rule_name) override;
  // Logs which ports to open and answers false: nothing could be launched.
  bool request(const QString& rule_name, const QString& program) override;
};

// Test double: answers what it is told and records the requests.
class RecordingFirewallRule : public FirewallRule {
 public:
  bool exists(const QString& rule_name) override;
  bool request(const QString& rule_name, const QString& program) override;
  void set_exists(bool exists) { exists_ = exists; }
  void set_request_result(bool result) { request_result_ = result; }
  // "exists:<name>" and "request:<name>:<program>", in order.
  QStringList calls() const { return calls_; }

 private:
  bool exists_ = false;
  bool request_result_ = true;
  QStringList calls_;
};

// The netsh arguments that look a rule up by name (the last argument holds
// the name, spaces and all).
QStringList netsh_show_rule_arguments(const QString& rule_name);
// The netsh parameters text that adds an inbound allow rule for `program`
// in the private and domain profiles.
QString netsh_add_rule_parameters(const QString& rule_name, const QString& program);

// The facility in use; the Linux one unless replaced.
std::shared_ptr<FirewallRule> firewall_rule();
// Replaces it (tests); null restores the Linux one.
void set_firewall_rule(std::shared_ptr<FirewallRule> rule);

}  // namespace tarnu
