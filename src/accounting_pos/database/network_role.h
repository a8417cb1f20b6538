#pragma once

// How the database layer learns the device's role before the local-network
// layer registers its own probe (set_network_client_probe).

namespace tarnu {

// Forgets the role read from network.json, so the next is_network_client()
// reads the file again. The role is otherwise read once per data folder.
void reset_network_role_cache();

}  // namespace tarnu
