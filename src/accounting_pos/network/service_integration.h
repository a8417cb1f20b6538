#pragma once

// Ties the main device's LAN service process to the desktop: the command
// that starts it, the log-on entry, the inbound firewall rule, and the probe
// and detached start of the service. Keeps no state; every call asks the
// system afresh through the platform facilities.

#include <QString>
#include <QStringList>

#include "accounting_pos/network/settings.h"

namespace tarnu::network {

inline constexpr char RUN_VALUE[] = "Tarnu LAN Service";
inline constexpr char FIREWALL_RULE[] = "Tarnu POS - Local Network";
inline constexpr char SERVICE_ARG[] = "--lan-server";

// This program's own command followed by SERVICE_ARG.
QStringList service_command();
// The parts as one command line: a part holding a space goes between double
// quotes, nothing is escaped.
QString _quoted(const QStringList& parts);

bool autostart_enabled();
// Writes or removes the log-on entry. Throws PlatformError when the entry
// cannot be written; a failed removal is ignored.
void set_autostart(bool enabled);

bool firewall_rule_exists();
// True when the request for the rule could be launched.
bool request_firewall_rule();

// True when something accepts a TCP connection on 127.0.0.1 at `port`
// within half a second.
bool service_running(int port = service_port());
// Starts the service process detached. Throws PlatformError.
void start_service_process();
// Starts the service process unless the service already answers. Throws
// PlatformError.
void ensure_service_running();

}  // namespace tarnu::network
