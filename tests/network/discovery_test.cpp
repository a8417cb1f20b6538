/*
 * Checks how a till finds main devices on the local network: which addresses it asks, which
 * replies it accepts and how it merges and sorts them. A fixed host network replaces the machine's
 * own addresses, so the broadcast targets are known in advance. In the fixture a target filter
 * records each address tried and lets just loopback through, where a python3 process answers with
 * payloads given to it as JSON. Each test starts that process first, because its first output line
 * is the port to ask.
 */
#include "accounting_pos/network/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>

#include "accounting_pos/platform/host_network.h"
#include "network_test_support.h"

namespace tarnu::network {
namespace {

TEST(LanDiscovery, BroadcastAddressesFromTheResolver) {
  struct Case {
    const char* name;
    QStringList addresses;
    bool resolves;
    QStringList expected;
  };
  const Case cases[] = {
      {"loopback only", {"127.0.1.1"}, true, {"255.255.255.255"}},
      {"two networks", {"192.168.1.20", "10.0.0.5"}, true, {"10.0.0.255", "192.168.1.255", "255.255.255.255"}},
      {"one network twice", {"192.168.1.20", "192.168.1.30", "127.0.0.1"}, true, {"192.168.1.255", "255.255.255.255"}},
      {"no resolution", {"192.168.1.20"}, false, {"255.255.255.255"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_host_network(std::make_shared<FixedHostNetwork>(QStringLiteral("till"), c.addresses, c.resolves));
    EXPECT_EQ(_broadcast_addresses(), c.expected);
  }
  set_host_network(nullptr);
}

// Main devices on 127.0.0.1 and 127.0.0.2, played by python3. Requests go
// only to loopback: the broadcast and any other target count as unreachable.
class LanDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_host_network(std::make_shared<FixedHostNetwork>(QStringLiteral("till"), QStringList{"192.168.1.20"}));
    set_discovery_target_filter([this](const QString& target) {
      // The list is written by the filter while discover_servers runs and read by the tests
      // afterwards, both under this lock.
      std::lock_guard<std::mutex> lock(mutex_);
      attempted_ << target;
      return target.startsWith(QLatin1String("127."));
    });
  }
  void TearDown() override {
    set_discovery_target_filter({});
    set_host_network(nullptr);
    if (responder_.state() != QProcess::NotRunning) {
      // Closing its input gives the responder the chance to end by itself; it is killed after 5
      // seconds if it has not.
      responder_.closeWriteChannel();
      if (!responder_.waitForFinished(5000)) responder_.kill();
      responder_.waitForFinished();
    }
  }
  // Returns the port the responder prints, or 0 when it prints nothing in time or no number, so
  // callers check for a port above 0 before they go on.
  int start_responder(const QJsonObject& replies) {
    responder_.start(QStringLiteral("python3"), {testing::test_file("udp_responder.py"),
                                                 QString::fromUtf8(QJsonDocument(replies).toJson(QJsonDocument::Compact))});
    if (!responder_.waitForReadyRead(10000)) return 0;
    return responder_.readLine().trimmed().toInt();
  }
  // Payloads travel to the responder inside JSON, which cannot carry raw bytes such as ff fe; hex
  // can.
  static QString hex(const QByteArray& payload) { return QString::fromLatin1(payload.toHex()); }

  QProcess responder_;
  std::mutex mutex_;
  QStringList attempted_;
};

TEST_F(LanDiscoveryTest, RepliesAreFilteredMergedAndSortedByName) {
  const QByteArray shop_b = R"({"service": "tarnu", "protocol": 1, "name": "Shop B", "host": "B", "port": 47811, )"
                            R"("fingerprint": "ab", "app_version": "2.2.0", "pairing_open": false, "address": "9.9.9.9", "extra": [1]})";
  const QByteArray shop_a = R"({"service": "tarnu", "name": "Shop A", "port": 47812})";
  const QByteArray nameless = R"({"service": "tarnu", "port": 5000})";
  const QJsonObject replies{
      {"127.0.0.1",
       QJsonArray{hex(shop_b), hex(R"({"service": "TARNU", "name": "x"})"), hex(R"({"name": "y"})"), hex("[1, 2]"),
                  hex("\xff\xfe{"), hex(nameless), hex(QByteArray(5000, ' ') + shop_a)}},
      {"127.0.0.2", QJsonArray{hex(shop_a), hex(shop_b)}},
  };
  const int port = start_responder(replies);
  ASSERT_GT(port, 0);

  // 127.0.0.1 is named twice and answers both: one record per address:port.
  const QList<MessageMap> found =
      discover_servers(1.0, port, {"127.0.0.1", "no-such-host.invalid", "127.0.0.2", "127.0.0.1"});
  QStringList seen;
  for (const MessageMap& reply : found)
    seen << reply.value("name").to_text() + QLatin1Char('@') + reply.value("address").to_text();
  ASSERT_EQ(found.size(), 4) << seen.join(", ").toStdString();
  EXPECT_EQ(seen[0], "@127.0.0.1");
  EXPECT_EQ(seen[1], "Shop A@127.0.0.2");
  // A main device answering from two interfaces is listed once per address.
  EXPECT_EQ(QSet<QString>(seen.begin() + 2, seen.end()), QSet<QString>({"Shop B@127.0.0.1", "Shop B@127.0.0.2"}));

  // The reply comes back whole, its "address" replaced in its place.
  MessageMap expected = read_json(shop_b, false).to_map();
  expected.insert("address", "127.0.0.1");
  const MessageMap& from_one = found[2].value("address").to_text() == "127.0.0.1" ? found[2] : found[3];
  EXPECT_EQ(from_one, expected);
  // This payload had no "address" to replace, so the key is added at the end.
  EXPECT_EQ(found[0].keys(), QStringList({"service", "port", "address"}));

  std::lock_guard<std::mutex> lock(mutex_);
  // Broadcasts come first, then the named hosts in the order given, with the repeated one asked
  // twice: merging applies to replies, not to requests.
  EXPECT_EQ(attempted_, QStringList({"192.168.1.255", "255.255.255.255", "127.0.0.1", "no-such-host.invalid",
                                     "127.0.0.2", "127.0.0.1"}));
}

// The request still goes out, as the recorded target shows, but no time is left to wait for the
// reply.
TEST_F(LanDiscoveryTest, ATimeOutOfZeroSendsAndReturnsNothing) {
  const int port = start_responder({{"127.0.0.1", QJsonArray{hex(R"({"service": "tarnu", "name": "A"})")}}});
  ASSERT_GT(port, 0);
  EXPECT_TRUE(discover_servers(0.0, port, {"127.0.0.1"}).isEmpty());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_TRUE(attempted_.contains("127.0.0.1"));
}

}  // namespace
}  // namespace tarnu::network
