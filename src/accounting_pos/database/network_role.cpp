#include "accounting_pos/database/network_role.h"

#include <QMutex>
#include <QMutexLocker>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/settings.h"

namespace tarnu {

namespace {
QMutex g_mutex;
NetworkClientProbe g_probe;
}  // namespace

void set_network_client_probe(NetworkClientProbe probe) {
  QMutexLocker lock(&g_mutex);
  g_probe = std::move(probe);
}

void reset_network_role_cache() { network::reset_cache(); }

bool is_network_client() {
  NetworkClientProbe probe;
  {
    QMutexLocker lock(&g_mutex);
    probe = g_probe;
  }
  if (probe) return probe();
  // The network settings are read once per process (and data folder).
  return network::load()->is_client();
}

}  // namespace tarnu
