#pragma once

// Finding the main devices of the shop: a UDP datagram to the broadcast
// addresses (and to hosts the user named), then the JSON replies that come
// back within the time-out.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/settings.h"

namespace tarnu::network {

// "255.255.255.255" and the /24 broadcast address of each non-loopback IPv4
// address of this machine's host name, sorted.
QStringList _broadcast_addresses();

// Each reply from a main device ("service" "tarnu") with "address" set to
// its sender, one per address:port, sorted by "name". Waits `timeout`
// seconds after sending. Throws StreamError only when the socket cannot be
// made.
QList<MessageMap> discover_servers(double timeout = 2.5, int port = discovery_port(),
                                   const QStringList& extra_hosts = {});

// Tests only: a target for which the filter answers false is skipped as an
// unreachable one (so a test never broadcasts on a real network). Empty
// restores sending to every target.
using DiscoveryTargetFilter = std::function<bool(const QString& target)>;
void set_discovery_target_filter(DiscoveryTargetFilter filter);

}  // namespace tarnu::network
