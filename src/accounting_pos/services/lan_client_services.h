#pragma once

// Makes a client device's database work and its backups reach the main
// device: registers the remote connection, the role probe, the server
// information, the backup call and the e-invoicing calls. Every process that opens the database
// calls it once before its first connection.

namespace tarnu {

void install_lan_client();

}  // namespace tarnu
