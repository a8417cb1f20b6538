#pragma once

// How the database layer learns the device's role. The local-network layer
// registers the reader of its settings (register_network_role_reader); a
// probe set with set_network_client_probe overrides it. With neither, the
// device is standalone.

#include <functional>

namespace tarnu {

// Reads the role (true: a till linked to a main device) and forgets what it
// read, so the next read sees the settings file again.
struct NetworkRoleReader {
  std::function<bool()> is_client;
  std::function<void()> forget;
};
void register_network_role_reader(NetworkRoleReader reader);

// Forgets the cached network settings, so the next is_network_client()
// reads network.json again.
void reset_network_role_cache();

}  // namespace tarnu
