#pragma once

// This device's local-network role, kept in network.json in the data folder
// (outside the database, which on a client device is the main device's).
// The file is read once per process; load() hands out the shared record.

#include <QByteArray>
#include <QString>

#include <memory>

#include "accounting_pos/core/errors.h"

namespace tarnu::network {

inline constexpr int SERVICE_PORT = 47811;    // TCP, the main device's data server
inline constexpr int DISCOVERY_PORT = 47810;  // UDP, discovery requests
inline constexpr char DISCOVERY_MAGIC[] = "TARNU_DISCOVER_V1";  // the 17-byte request
inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr char PORT_ENV[] = "TARNU_LAN_PORT";

// The ports in use: SERVICE_PORT and DISCOVERY_PORT, unless TARNU_LAN_PORT
// names another service port (tests running beside a real service); the
// discovery port is then the one below it. Read on each call.
int service_port();
int discovery_port();

// The main device this device is linked to.
struct ServerLink {
  QString host;
  int port = SERVICE_PORT;
  QString fingerprint;  // SHA-256 of its certificate, pinned on every connection
  QString token;        // device token from pairing (plain in memory, protected on disk)
  QString name;
  bool operator==(const ServerLink&) const = default;
};

struct NetworkSettings {
  NetworkSettings();  // a fresh device id and the current host name

  QString mode;  // "standalone", "server" or "client"
  QString device_id;
  QString device_name;
  ServerLink server;

  // Client mode with a host and a token to present.
  bool is_client() const;
  bool is_server() const;
};

// A file-system failure while saving the settings or making the lan folder.
class NetworkFileError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// The process's shared record (read from the file at first use; defaults
// for a missing or malformed file). Never fails.
std::shared_ptr<NetworkSettings> load();
// Writes the record through network.tmp and makes it the shared record.
// Throws NetworkFileError; the file and the cache then stay as they were.
void save(const std::shared_ptr<NetworkSettings>& settings);
void reset_cache();

// Tells the database layer to take the device's role from these settings
// (done when this module is linked in; calling it again changes nothing).
void register_role_reader();

QString _data_dir();
QString settings_path();
// The folder "lan" in the data folder, created when missing. Throws
// NetworkFileError.
QString lan_dir();

}  // namespace tarnu::network
