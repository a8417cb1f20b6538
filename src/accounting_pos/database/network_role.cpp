#include "accounting_pos/database/network_role.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <optional>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

namespace {

QMutex g_mutex;
NetworkClientProbe g_probe;
// The answer read from the settings file, with the folder it came from so a
// test that moves the data folder never sees another folder's role.
QString g_cached_folder;
std::optional<bool> g_cached_role;

QString text_of(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

// A missing, unreadable or malformed file means a standalone device.
bool read_client_role(const QString& data_dir) {
  QFile file(QDir(data_dir).filePath(QStringLiteral("network.json")));
  if (!file.open(QIODevice::ReadOnly)) return false;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject settings = document.object();
  if (text_of(settings, "mode") != QLatin1String("client")) return false;
  const QJsonValue server = settings.value(QLatin1String("server"));
  if (!server.isObject()) return false;
  const QJsonObject link = server.toObject();
  return !text_of(link, "host").isEmpty() && !text_of(link, "token").isEmpty();
}

}  // namespace

void set_network_client_probe(NetworkClientProbe probe) {
  QMutexLocker lock(&g_mutex);
  g_probe = std::move(probe);
}

void reset_network_role_cache() {
  QMutexLocker lock(&g_mutex);
  g_cached_role.reset();
  g_cached_folder.clear();
}

bool is_network_client() {
  NetworkClientProbe probe;
  {
    QMutexLocker lock(&g_mutex);
    probe = g_probe;
  }
  if (probe) return probe();

  const QString folder = DATA_DIR();
  QMutexLocker lock(&g_mutex);
  if (!g_cached_role || g_cached_folder != folder) {
    g_cached_role = read_client_role(folder);
    g_cached_folder = folder;
  }
  return *g_cached_role;
}

}  // namespace tarnu
