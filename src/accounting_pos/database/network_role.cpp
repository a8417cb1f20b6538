#include "accounting_pos/database/network_role.h"

#include <QMutex>
#include <QMutexLocker>

#include "accounting_pos/database/connection.h"

namespace tarnu {

namespace {
// Held in function statics: the network layer registers its reader from a
// static initialiser of its own, which may run before ours.
struct RoleSeam {
  QMutex mutex;
  NetworkClientProbe probe;
  NetworkRoleReader reader;
};
RoleSeam& seam() {
  static RoleSeam instance;
  return instance;
}
}  // namespace

void set_network_client_probe(NetworkClientProbe probe) {
  QMutexLocker lock(&seam().mutex);
  seam().probe = std::move(probe);
}

void register_network_role_reader(NetworkRoleReader reader) {
  QMutexLocker lock(&seam().mutex);
  seam().reader = std::move(reader);
}

void reset_network_role_cache() {
  std::function<void()> forget;
  {
    QMutexLocker lock(&seam().mutex);
    forget = seam().reader.forget;
  }
  if (forget) forget();
}

namespace {
thread_local WriteTurnGate* t_served_gate = nullptr;
}  // namespace

ServedRequest::ServedRequest(WriteTurnGate& gate) : outer_(t_served_gate) { t_served_gate = &gate; }
ServedRequest::~ServedRequest() { t_served_gate = outer_; }
WriteTurnGate* served_request_gate() { return t_served_gate; }

bool is_network_client() {
  // The main device's services at work for a device.
  if (t_served_gate) return false;
  NetworkClientProbe probe;
  {
    QMutexLocker lock(&seam().mutex);
    probe = seam().probe ? seam().probe : seam().reader.is_client;
  }
  return probe && probe();
}

}  // namespace tarnu
