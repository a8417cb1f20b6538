/*
 * Reads, caches and writes this device's network role and its link to the main device. load()
 * starts from a record of defaults, lays the file's usable values over it and shares the result
 * until the data folder changes, save() replaces it or reset_cache() drops it. The cache and its
 * folder change together under one mutex. The database layer learns the role through callbacks
 * registered when the program starts.
 */
#include "accounting_pos/network/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/database/network_role.h"
#include "accounting_pos/network/protocol.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/platform/machine_secret.h"

namespace tarnu::network {

namespace {

// Guards the cache pointer and its folder, not the fields of the record handed out. It is not
// recursive: code that holds it must not call load(), save() or reset_cache().
std::mutex g_mutex;
std::shared_ptr<NetworkSettings> g_cache;
// The data folder the cache was read from: a test that moves the data
// folder never sees another folder's record.
QString g_cache_folder;

// Hand-edited files may hold any JSON type; only texts count as texts.
QString text_of(const MessageValue& value) { return value.is_text() ? value.to_text() : QString(); }

// A stored token: the protected form is opened; a plain (older) token is
// taken as it is. One protected on another machine cannot be opened and
// leaves the link without a token, so the device works on its own data
// until it is paired again.
QString stored_token(const MessageValue& value) {
  const QString stored = text_of(value);
  if (!is_machine_protected(stored)) return stored;
  try {
    return unprotect_for_machine(stored);
  } catch (const TarnuException&) {
    return QString();
  }
}

// A key that is missing keeps the default, while a text key holding another type becomes empty:
// {"host": 5} gives an empty host, and is_client() is then false.
ServerLink link_from(const MessageMap& map) {
  ServerLink link;
  if (map.contains(QStringLiteral("host"))) link.host = text_of(map.value(QStringLiteral("host")));
  if (map.contains(QStringLiteral("port"))) {
    const MessageValue port = map.value(QStringLiteral("port"));
    // The range is checked before narrowing, since 4294967297 would otherwise turn into 1. A port
    // stored as the text "47811" is not an Int and leaves the default.
    if (port.kind() == MessageValue::Kind::Int && port.to_int() >= std::numeric_limits<int>::min() &&
        port.to_int() <= std::numeric_limits<int>::max()) {
      link.port = static_cast<int>(port.to_int());
    }
  }
  if (map.contains(QStringLiteral("fingerprint")))
    link.fingerprint = text_of(map.value(QStringLiteral("fingerprint")));
  if (map.contains(QStringLiteral("token"))) link.token = stored_token(map.value(QStringLiteral("token")));
  if (map.contains(QStringLiteral("name"))) link.name = text_of(map.value(QStringLiteral("name")));
  return link;
}

// Each early return leaves the defaults in place, so a missing, unreadable or malformed file gives
// a standalone device.
void read_file_into(NetworkSettings& settings) {
  QFile file(settings_path());
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
  MessageValue document;
  try {
    document = read_json(file.readAll(), false);
  } catch (const TarnuException&) {
    return;
  }
  if (!document.is_map()) return;
  const MessageMap stored = document.to_map();
  // The mode is taken as written. With a text other than "client" or "server", is_client() and
  // is_server() are both false.
  if (stored.contains(QStringLiteral("mode"))) settings.mode = text_of(stored.value(QStringLiteral("mode")));
  const QString device_id = text_of(stored.value(QStringLiteral("device_id")));
  // Without a stored id the one made by the constructor stays. Nothing is written back here, so
  // that id lasts beyond this record only once save() has run.
  if (!device_id.isEmpty()) settings.device_id = device_id;
  const QString device_name = text_of(stored.value(QStringLiteral("device_name")));
  if (!device_name.isEmpty()) settings.device_name = device_name;
  const MessageValue server = stored.value(QStringLiteral("server"));
  if (server.is_map() && !server.to_map().isEmpty()) settings.server = link_from(server.to_map());
}

[[noreturn]] void file_error(const QString& what, const QString& path, const QString& reason) {
  throw NetworkFileError(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason));
}

void make_folder(const QString& path) {
  if (!make_private_folder(path)) file_error(QStringLiteral("Cannot create the folder"), path, QStringLiteral("mkpath failed"));
}

// The file's text: the record with the link nested, the token protected.
QByteArray settings_file_text(const NetworkSettings& settings) {
  const ServerLink& link = settings.server;
  // An empty token is written as empty text and does not go through the protection.
  const QString token = link.token.isEmpty() ? QString() : protect_for_machine(link.token);
  const MessageMap server{{QStringLiteral("host"), link.host},
                          {QStringLiteral("port"), link.port},
                          {QStringLiteral("fingerprint"), link.fingerprint},
                          {QStringLiteral("token"), token},
                          {QStringLiteral("name"), link.name}};
  const MessageMap document{{QStringLiteral("mode"), settings.mode},
                            {QStringLiteral("device_id"), settings.device_id},
                            {QStringLiteral("device_name"), settings.device_name},
                            {QStringLiteral("server"), server}};
  return write_json(document, JsonLayout::Indented);
}

}  // namespace

// The Id128 form of the id is 32 hexadecimal digits without braces or hyphens.
NetworkSettings::NetworkSettings()
    : mode(QStringLiteral("standalone")),
      device_id(QUuid::createUuid().toString(QUuid::Id128)),
      device_name(host_network()->host_name()) {}

bool NetworkSettings::is_client() const {
  return mode == QLatin1String("client") && !server.host.isEmpty() && !server.token.isEmpty();
}

bool NetworkSettings::is_server() const { return mode == QLatin1String("server"); }

int service_port() {
  bool ok = false;
  const int port = qEnvironmentVariableIntValue(PORT_ENV, &ok);
  // A variable that is unset or not a number clears ok and gives the default. Port 1 is refused
  // too, because the discovery port below it would be 0.
  return ok && port > 1 && port <= 65535 ? port : SERVICE_PORT;
}

// With a service port of 50000, discovery uses 49999.
int discovery_port() { return service_port() == SERVICE_PORT ? DISCOVERY_PORT : service_port() - 1; }

QString _data_dir() { return DATA_DIR(); }

QString settings_path() { return QDir(_data_dir()).filePath(QStringLiteral("network.json")); }

QString lan_dir() {
  const QString path = QDir(_data_dir()).filePath(QStringLiteral("lan"));
  make_folder(path);
  return path;
}

std::shared_ptr<NetworkSettings> load() {
  // Held through the file read, so two threads that come first get the same record and not two
  // with different fresh device ids.
  std::lock_guard<std::mutex> lock(g_mutex);
  const QString folder = _data_dir();
  if (g_cache && g_cache_folder == folder) return g_cache;
  auto settings = std::make_shared<NetworkSettings>();
  read_file_into(*settings);
  g_cache = settings;
  g_cache_folder = folder;
  return settings;
}

void save(const std::shared_ptr<NetworkSettings>& settings) {
  if (!settings) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  const QString folder = _data_dir();
  make_folder(folder);
  // The text is made before the file is touched, so an exception while protecting the token leaves
  // the old file as it was.
  const QByteArray text = settings_file_text(*settings);
  const QString target = settings_path();
  // The pairing's token is in it: owner-only from its first byte.
  if (!put_private_file(target, text))
    file_error(QStringLiteral("Cannot write"), target, QString::fromLocal8Bit(std::strerror(errno)));
  // Reached only after the write succeeded; until then load() keeps giving the earlier record.
  g_cache = settings;
  g_cache_folder = folder;
}

void reset_cache() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Whoever still holds the old record keeps it; the next load() reads the file into a new one.
  g_cache.reset();
  g_cache_folder.clear();
}

void register_role_reader() {
  // The role is looked up through load() whenever the reader is asked, so a record put in place by
  // save() counts without registering again.
  register_network_role_reader({[] { return load()->is_client(); }, [] { reset_cache(); }});
}

namespace {
// The comma operator gives the void call a value, so initialising this constant runs the
// registration.
const bool kRoleReaderRegistered = (register_role_reader(), true);
}  // namespace

}  // namespace tarnu::network
