#pragma once

// How the database layer learns the device's role before the local-network
// layer registers its own probe (set_network_client_probe): the network
// settings' is_client.

namespace tarnu {

// Forgets the cached network settings, so the next is_network_client()
// reads network.json again.
void reset_network_role_cache();

}  // namespace tarnu
