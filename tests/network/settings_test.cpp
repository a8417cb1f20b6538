#include "accounting_pos/network/settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/platform/device_identity.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/platform/machine_secret.h"
#include "network_test_support.h"
#include "support/test_support.h"

namespace tarnu::network {
namespace {

const QString kToken = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");

class NetworkSettingsTest : public tarnu::testing::AppDirTest {
 protected:
  void SetUp() override {
    set_host_network(std::make_shared<FixedHostNetwork>(QStringLiteral("TILL-1"), QStringList()));
    set_device_identity(std::make_shared<FixedDeviceIdentity>(QStringLiteral("machine-a")));
    reset_cache();
  }
  void TearDown() override {
    reset_cache();
    set_host_network(nullptr);
    set_device_identity(nullptr);
  }
  void write_file(const QByteArray& text) {
    QDir().mkpath(DATA_DIR());
    QFile file(settings_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QByteArray file_text() {
    QFile file(settings_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

bool is_device_id(const QString& id) {
  static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
  return form.match(id).hasMatch();
}

TEST_F(NetworkSettingsTest, LoadReadsTheFileOrFallsBackToDefaults) {
  struct Case {
    const char* name;
    const char* json;  // null: no file
    const char* mode;
    const char* device_id;  // null: a generated one
    const char* device_name;
    ServerLink link;
    bool client;
    bool server;
  };
  const ServerLink none;
  const Case cases[] = {
      {"no file", nullptr, "standalone", nullptr, "TILL-1", none, false, false},
      {"client without token", R"({"mode":"client","server":{"host":"h","token":""}})", "client", nullptr, "TILL-1",
       {"h", 47811, "", "", ""}, false, false},
      {"client, port 0, no fingerprint", R"({"mode":"client","server":{"host":"h","port":0,"token":"t"}})", "client",
       nullptr, "TILL-1", {"h", 0, "", "t", ""}, true, false},
      {"server with a link", R"({"mode":"server","server":{"host":"h","token":"t"}})", "server", nullptr, "TILL-1",
       {"h", 47811, "", "t", ""}, false, true},
      {"other letter case", R"({"mode":"Client","server":{"host":"h","token":"t"}})", "Client", nullptr, "TILL-1",
       {"h", 47811, "", "t", ""}, false, false},
      {"empty and null ids", R"({"device_id":"","device_name":null})", "standalone", nullptr, "TILL-1", none, false,
       false},
      {"stored ids", R"({"device_id":"abc","device_name":"كاشير"})", "standalone", "abc", "كاشير", none, false, false},
      {"unknown key in server", R"({"server":{"host":"h","colour":"red"}})", "standalone", nullptr, "TILL-1",
       {"h", 47811, "", "", ""}, false, false},
      {"array", "[1, 2]", "standalone", nullptr, "TILL-1", none, false, false},
      {"bare string", R"("client")", "standalone", nullptr, "TILL-1", none, false, false},
      {"broken JSON", R"({"mode":"client","server":{)", "standalone", nullptr, "TILL-1", none, false, false},
      {"not UTF-8", "{\"mode\":\"\xff\"}", "standalone", nullptr, "TILL-1", none, false, false},
      {"server is text", R"({"mode":"client","device_id":"d1","device_name":"n1","server":"h"})", "client", "d1", "n1",
       none, false, false},
      {"wrong types", R"({"mode":null,"server":{"host":5,"port":"x","token":true,"name":[1]}})", "", nullptr, "TILL-1",
       none, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settings_path());
    if (c.json) write_file(c.json);
    reset_cache();
    const auto settings = load();
    EXPECT_EQ(settings->mode, QString::fromUtf8(c.mode));
    if (c.device_id) {
      EXPECT_EQ(settings->device_id, QString::fromUtf8(c.device_id));
    } else {
      EXPECT_TRUE(is_device_id(settings->device_id)) << settings->device_id.toStdString();
    }
    EXPECT_EQ(settings->device_name, QString::fromUtf8(c.device_name));
    EXPECT_EQ(settings->server, c.link);
    EXPECT_EQ(settings->is_client(), c.client);
    EXPECT_EQ(settings->is_server(), c.server);
    EXPECT_EQ(is_network_client(), c.client);  // the database layer asks the same record
  }
  EXPECT_FALSE(QFile::exists(QDir(DATA_DIR()).filePath("network.tmp")));
}

TEST_F(NetworkSettingsTest, SaveWritesTheGoldenLayoutWithTheTokenProtected) {
  const auto settings = load();
  settings->mode = QStringLiteral("client");
  settings->device_id = QStringLiteral("0123456789abcdef0123456789abcdef");
  settings->device_name = QStringLiteral("كاشير ١");
  settings->server = {QStringLiteral("192.168.1.20"), SERVICE_PORT, QStringLiteral("ab12"), kToken,
                      QStringLiteral("متجر الأمل (TILL-1)")};
  save(settings);

  QByteArray text = file_text();
  EXPECT_FALSE(text.contains(kToken.toLatin1()));
  static const QRegularExpression token_entry(QStringLiteral("\"token\": \"([^\"]*)\""));
  const auto match = token_entry.match(QString::fromUtf8(text));
  ASSERT_TRUE(match.hasMatch());
  const QString stored = match.captured(1);
  EXPECT_TRUE(stored.startsWith(QLatin1String(MACHINE_SECRET_PREFIX)));
  text.replace(stored.toUtf8(), "@TOKEN@");
  QFile golden(testing::test_file("network.json.golden"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  EXPECT_EQ(text, golden.readAll());

  EXPECT_EQ(load(), settings);  // the very record
  reset_cache();
  const auto reread = load();
  EXPECT_NE(reread, settings);
  EXPECT_EQ(reread->server, settings->server);
  EXPECT_TRUE(reread->is_client());
  EXPECT_FALSE(QFile::exists(QDir(DATA_DIR()).filePath("network.tmp")));
}

TEST_F(NetworkSettingsTest, APlainTokenIsAcceptedAndProtectedByTheNextSave) {
  write_file(QStringLiteral(R"({"mode":"client","server":{"host":"h","token":"%1"}})").arg(kToken).toUtf8());
  const auto settings = load();
  EXPECT_EQ(settings->server.token, kToken);
  EXPECT_TRUE(settings->is_client());
  save(settings);
  EXPECT_FALSE(file_text().contains(kToken.toLatin1()));
  reset_cache();
  EXPECT_EQ(load()->server.token, kToken);

  // Copied to another machine, the token does not open: no client link.
  set_device_identity(std::make_shared<FixedDeviceIdentity>(QStringLiteral("machine-b")));
  reset_cache();
  EXPECT_TRUE(load()->server.token.isEmpty());
  EXPECT_FALSE(load()->is_client());
}

TEST_F(NetworkSettingsTest, DeviceIdIsSharedInAProcessAndNewInAnother) {
  std::shared_ptr<NetworkSettings> first, second;
  std::thread a([&] { first = load(); });
  std::thread b([&] { second = load(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->device_id, second->device_id);

  QStringList ids;
  for (int i = 0; i < 2; ++i) {
    const auto run = testing::run_process(QStringLiteral(TARNU_NETWORK_PROBE), {"device-id", app_dir_.path()});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    ids << QString::fromUtf8(run.out.trimmed());
    EXPECT_TRUE(is_device_id(ids.last()));
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], first->device_id);

  reset_cache();
  const QString fresh = load()->device_id;
  EXPECT_NE(fresh, first->device_id);
  save(load());
  reset_cache();
  EXPECT_EQ(load()->device_id, fresh);
  const auto after_save = testing::run_process(QStringLiteral(TARNU_NETWORK_PROBE), {"device-id", app_dir_.path()});
  EXPECT_EQ(QString::fromUtf8(after_save.out.trimmed()), fresh);
}

TEST_F(NetworkSettingsTest, AFailedSaveKeepsTheFileAndTheCache) {
  const auto saved = load();
  saved->mode = QStringLiteral("server");
  save(saved);
  const QByteArray before = file_text();
  // A disk that takes no more bytes: the new text cannot be written.
  const auto ignored = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit full{1, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  auto other = std::make_shared<NetworkSettings>();
  EXPECT_THROW(save(other), NetworkFileError);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, ignored);
  EXPECT_EQ(QDir(DATA_DIR()).entryList(QDir::Files), QStringList{QStringLiteral("network.json")});
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(load(), saved);
}

TEST_F(NetworkSettingsTest, LanDirCreatesTheMissingFolders) {
  ASSERT_FALSE(QDir(DATA_DIR()).exists());
  const QString lan = lan_dir();
  EXPECT_EQ(lan, QDir(DATA_DIR()).filePath("lan"));
  EXPECT_TRUE(QDir(lan).exists());
  EXPECT_EQ(lan_dir(), lan);
  EXPECT_EQ(settings_path(), QDir(DATA_DIR()).filePath("network.json"));
  EXPECT_FALSE(QFile::exists(settings_path()));  // only save() writes it

  // A file where the folder should be is reported.
  QDir(lan).removeRecursively();
  QFile blocker(lan);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(lan_dir(), NetworkFileError);
}

}  // namespace
}  // namespace tarnu::network
