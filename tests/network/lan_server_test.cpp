#include "accounting_pos/network/server.h"
#include "accounting_pos/network/server_sql.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "network_test_support.h"
#include "support/prepared_db.h"

namespace tarnu::network {
namespace {

using testing::run_process;
using testing::test_file;

struct Askers;

// A running server on 127.0.0.1 with both ports chosen by the system, a
// scratch table, and a python3 client driven by a script.
class LanServerTest : public tarnu::testing::PreparedDbTest {
 protected:
  static void SetUpTestSuite() {
    log_home_ = new tarnu::testing::TempAppDir;
    setup_logger();
    log_path_ = log_dir() + QStringLiteral("/app.log");
  }

  void SetUp() override {
    PreparedDbTest::SetUp();
    set_host_network(std::make_shared<FixedHostNetwork>(QStringLiteral("TILL-2"), QStringList()));
    local_session([](Connection& c) {
      c.execute(QStringLiteral("CREATE TABLE lan_probe (id INTEGER PRIMARY KEY, name TEXT UNIQUE, data BLOB)"));
      c.execute(QStringLiteral("UPDATE store_settings SET store_name = '' WHERE id = 1"));
    });
    log_start_ = QFile(log_path_).size();
    server_ = std::make_unique<LanServer>(0, 0, [this] { ++changes_; });
    server_->limits.first_message = 5;
    server_->clock = [this] { return clock_now_.load(); };
    clock_now_ = 1000000.0;
    server_->start();
  }

  void TearDown() override {
    for (QProcess* process : background_) {
      process->kill();
      process->waitForFinished(5000);
      delete process;
    }
    server_.reset();
    set_host_network(nullptr);
    set_rpc_services({});
  }

  // Runs the script to its end; the lines the client printed.
  QStringList client(const QStringList& script, int timeout_ms = 30000) {
    QProcess process;
    process.start(QStringLiteral("python3"), {test_file(QStringLiteral("lan_client.py")), QString::number(server_->port)});
    process.write(script.join('\n').toUtf8() + '\n');
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(timeout_ms)) << script.join(" | ").toStdString();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

  // Starts the script and returns at once; its output is read later.
  QProcess* background(const QStringList& script) {
    auto* process = new QProcess;
    background_ << process;
    process->start(QStringLiteral("python3"), {test_file(QStringLiteral("lan_client.py")), QString::number(server_->port)});
    process->write(script.join('\n').toUtf8() + '\n');
    process->closeWriteChannel();
    return process;
  }

  // Waits until the process has printed `lines` lines; returns them.
  static QStringList wait_lines(QProcess* process, int lines, int timeout_ms = 15000) {
    QString seen;
    QElapsedTimer timer;
    timer.start();
    while (seen.count('\n') < lines && timer.elapsed() < timeout_ms) {
      process->waitForReadyRead(200);
      seen += QString::fromUtf8(process->readAllStandardOutput());
    }
    return seen.split('\n', Qt::SkipEmptyParts);
  }

  // Pairs `device_id` through the server's own pairing and returns its token.
  QString pair(const QString& device_id, const QString& name = QStringLiteral("Till A")) {
    const QString code = server_->start_pairing();
    const MessageMap reply = server_->_try_pair(
        MessageMap{{"op", "pair"}, {"code", code}, {"device_id", device_id}, {"device_name", name}},
        QStringLiteral("127.0.0.1"));
    return reply.value(QStringLiteral("token")).to_text();
  }

  static QString hello(const QString& device_id, const QString& token) {
    return QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{
                                         {"op", "hello"}, {"protocol", 1}, {"token", token}, {"device_id", device_id},
                                         {"device_name", "Till A"}}));
  }

  QString hello_reply() const {
    return QString::fromUtf8(encode(MessageMap{{"ok", true}, {"server", server_->_info()}}));
  }

  static qint64 probe_rows() {
    return local_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM lan_probe").scalar().toLongLong(); });
  }

  QString log_since_start() const {
    QFile file(log_path_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    file.seek(log_start_);
    return QString::fromUtf8(file.readAll());
  }

  static bool eventually(const std::function<bool()>& test, int timeout_ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!test()) {
      if (timer.elapsed() > timeout_ms) return false;
      QThread::msleep(50);
    }
    return true;
  }

  std::pair<std::vector<QStringList>, qint64> ask_while_selling(const std::vector<Askers>& askers,
                                                               const QString& till);
  struct Asked;
  Asked ask_and_sell(const std::vector<Askers>& askers, const QString& till);

  std::unique_ptr<LanServer> server_;
  std::atomic<int> changes_{0};
  std::atomic<double> clock_now_{0};
  QList<QProcess*> background_;
  qint64 log_start_ = 0;
  static inline tarnu::testing::TempAppDir* log_home_ = nullptr;
  static inline QString log_path_;
};

const QString kAuthRefused = QStringLiteral(
    R"~({"ok":false,"error":{"type":"AuthError","message":"هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه"}})~");
const QString kWrongCode =
    QStringLiteral(R"~({"ok":false,"error":{"type":"PairingError","message":"رمز الاقتران غير صحيح أو منتهي"}})~");

// A device that says it runs another version of the program is told so in
// words at its first request, pairing or hello, and is asked nothing else:
// nothing is paired, no session opens.
TEST_F(LanServerTest, ADeviceOfAnotherVersionIsToldSoAtItsFirstRequest) {
  const QString code = server_->start_pairing();
  const QString told =
      QStringLiteral("هذا الجهاز يعمل بإصدار آخر من البرنامج (1.0.0) غير إصدار الجهاز الرئيسي (%1)؛ ثبّت الإصدار "
                     "نفسه على الجهازين ثم أعد المحاولة")
          .arg(app_version());
  const QStringList paired = client(
      {"connect tls",
       QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1","app_version":"1.0.0"})~").arg(code),
       "recv", "recv"});
  EXPECT_EQ(paired, QStringList({QString::fromUtf8(encode(MessageMap{
                                     {"ok", false}, {"error", MessageMap{{"type", "PairingError"}, {"message", told}}}})),
                                 "<closed>"}));
  EXPECT_EQ(server_->pairing_code(), code) << "the code is still open";
  const QString token = pair("dev-1");
  const QStringList hello_other = client(
      {"connect tls",
       QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "hello"},
                                                                     {"protocol", 1},
                                                                     {"app_version", "1.0.0"},
                                                                     {"token", token},
                                                                     {"device_id", "dev-1"}})),
       "recv", R"~(send {"op":"execute","sql":"SELECT 1"})~", "recv"});
  EXPECT_EQ(hello_other,
            QStringList({QString::fromUtf8(encode(MessageMap{
                             {"ok", false}, {"error", MessageMap{{"type", "OperationalError"}, {"message", told}}}})),
                         "<closed>"}));
  EXPECT_NE(Translator(QStringLiteral("en")).refusal(told), told);
  // The same version, or none said, is served.
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({hello_reply()}));
}

TEST_F(LanServerTest, APythonClientPairsSaysHelloAndGetsByteExactReplies) {
  const QString code = server_->start_pairing();
  const QStringList paired = client({"connect tls",
                                     QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1","device_name":"Till A"})~").arg(code),
                                     "recv", "recv"});
  ASSERT_EQ(paired.size(), 2);
  const MessageMap pairing = decode(paired[0].toUtf8()).to_map();
  const QString token = pairing.value("token").to_text();
  EXPECT_EQ(token.size(), 64);
  EXPECT_EQ(paired[0], QString::fromUtf8(encode(MessageMap{{"ok", true}, {"token", token}, {"server", server_->_info()}})));
  EXPECT_EQ(paired[1], "<closed>");

  const QStringList lines = client({
      "connect tls", hello("dev-1", token), "recv",
      R"~(send {"op":"execute","sql":"SELECT 1 AS one"})~", "recv",
      R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES (?)","params":["a"]})~", "recv",
      R"~(send {"op":"commit"})~", "recv",
      R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name, data) VALUES (:name, :data)","params":{"name":"b","data":{"$b":"AAEC"}}})~", "recv",
      R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES (?)","params":["a"]})~", "recv",
      R"~(send {"op":"execute","sql":"SELECT data FROM lan_probe WHERE name = 'b'"})~", "recv",
      R"~(send {"op":"executemany","sql":"INSERT INTO lan_probe (name) VALUES (?)","params":[]})~", "recv",
      R"~(send {"op":"executemany","sql":"INSERT INTO lan_probe (name) VALUES (?)","params":[["c"],["d"]]})~", "recv",
      R"~(send {"op":"execute","sql":"\n\treplace INTO lan_probe (name) VALUES (?)","params":["e"]})~", "recv",
      R"~(send {"op":"execute","sql":"UPDATE lan_probe SET name = 'insert' WHERE name = 'e'"})~", "recv",
      R"~(send {"op":"rollback"})~", "recv",
      R"~(send {"op":"ping"})~", "recv",
      R"~(send {"op":"fly"})~", "recv",
      R"~(send {"op":"hello"})~", "recv",
      R"~(send {"op":"rpc","name":"nope"})~", "recv",
      R"~(send {"op":"execute","sql":5})~", "recv",
      R"~(send {"op":"close"})~", "recv"});
  const QStringList expected = {
      hello_reply(),
      R"~({"ok":true,"columns":["one"],"rows":[[1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":1,"rowcount":1,"in_tx":true})~",
      R"~({"ok":true,"in_tx":false})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":2,"rowcount":1,"in_tx":true})~",
      R"~({"ok":false,"in_tx":true,"error":{"type":"IntegrityError","message":"UNIQUE constraint failed: lan_probe.name"}})~",
      R"~({"ok":true,"columns":["data"],"rows":[[{"$b":"AAEC"}]],"lastrowid":null,"rowcount":-1,"in_tx":true})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":null,"rowcount":0,"in_tx":true})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":null,"rowcount":2,"in_tx":true})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":5,"rowcount":1,"in_tx":true})~",
      R"~({"ok":true,"columns":[],"rows":[],"lastrowid":null,"rowcount":1,"in_tx":true})~",
      R"~({"ok":true,"in_tx":false})~",
      R"~({"ok":true,"in_tx":false})~",
      R"~({"ok":false,"in_tx":false,"error":{"type":"ValueError","message":"عملية غير معروفة: fly"}})~",
      R"~({"ok":false,"in_tx":false,"error":{"type":"ValueError","message":"عملية غير معروفة: hello"}})~",
      R"~({"ok":false,"in_tx":false,"error":{"type":"ValueError","message":"أمر غير معروف: nope"}})~",
      R"~({"ok":false,"in_tx":false,"error":{"type":"RuntimeError","message":"\"sql\" must be a text"}})~",
      "<closed>"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(probe_rows(), 1);  // "a" committed; "b", "c", "d" rolled back
}

TEST_F(LanServerTest, RefusalsGetTheirExactReplies) {
  const QString token = pair("dev-1");
  const QString other_token = pair("dev-2");
  const QString revoked_token = pair("dev-3");
  server_->revoke_device("dev-3");
  const QString long_id = QString(70, QLatin1Char('x'));
  const QString long_token = pair(long_id);

  struct Case {
    const char* what;
    QString message;
  };
  const QList<Case> hellos = {
      {"wrong token", hello("dev-1", QString(64, QLatin1Char('0')))},
      {"missing token", R"~(send {"op":"hello","device_id":"dev-1"})~"},
      {"another device's token", hello("dev-1", other_token)},
      {"unknown id", hello("dev-9", token)},
      {"revoked id", hello("dev-3", revoked_token)},
      {"70-character id", hello(long_id, long_token)},
  };
  const int changes_before = changes_;
  for (const Case& c : hellos) {
    EXPECT_EQ(client({"connect tls", c.message, "recv", "recv"}), QStringList({kAuthRefused, "<closed>"})) << c.what;
  }
  EXPECT_EQ(changes_.load(), changes_before);  // a refused hello changes nothing
  EXPECT_EQ(client({"connect tls", hello(long_id.left(64), long_token), "recv", "quit"}), QStringList({hello_reply()}));

  const auto pair_line = [](const QString& code, const QString& id = QStringLiteral("dev-5")) {
    return QStringLiteral(R"~(send {"op":"pair","code":%1,"device_id":"%2"})~").arg(code, id);
  };
  // A fifth wrong code withdraws the open one.
  QString code = server_->start_pairing();
  QStringList script;
  for (int i = 0; i < 5; ++i) script << "connect tls" << pair_line(R"~("999999")~") << "recv";
  script << "connect tls" << pair_line('"' + code + '"') << "recv";
  EXPECT_EQ(client(script), QStringList(6, kWrongCode));

  // Four wrong then the right one is accepted; the same code again is used up.
  code = server_->start_pairing();
  script.clear();
  for (int i = 0; i < 4; ++i) script << "connect tls" << pair_line(R"~("999999")~") << "recv";
  script << "connect tls" << pair_line('"' + code + '"') << "recv";
  script << "connect tls" << pair_line('"' + code + '"', "dev-6") << "recv";
  QStringList lines = client(script);
  ASSERT_EQ(lines.size(), 6);
  EXPECT_TRUE(lines[4].startsWith(R"~({"ok":true,"token":")~")) << lines[4].toStdString();
  EXPECT_EQ(lines[5], kWrongCode);

  // Expired (clock moved past the lifetime), never opened, empty device id,
  // and a code sent as a number.
  code = server_->start_pairing();
  clock_now_ = clock_now_ + PAIRING_TTL_SECONDS;
  EXPECT_EQ(client({"connect tls", pair_line('"' + code + '"'), "recv"}), QStringList({kWrongCode}));
  server_->stop_pairing();
  EXPECT_EQ(client({"connect tls", pair_line('"' + code + '"'), "recv"}), QStringList({kWrongCode}));
  code = server_->start_pairing();
  EXPECT_EQ(client({"connect tls", QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":""})~").arg(code), "recv",
                    "connect tls", pair_line('"' + code + '"'), "recv"}),
            QStringList({R"~({"ok":false,"error":{"type":"PairingError","message":"معرّف الجهاز مفقود"}})~", kWrongCode}));
  do {
    code = server_->start_pairing();
  } while (code.startsWith('0'));
  lines = client({"connect tls", pair_line(code, "dev-8"), "recv"});
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(R"~({"ok":true,"token":")~"));
  do {
    code = server_->start_pairing();
  } while (!code.startsWith('0'));
  EXPECT_EQ(server_->_try_pair(MessageMap{{"code", code.toInt()}, {"device_id", "dev-7"}}, "127.0.0.1"),
            decode(kWrongCode.toUtf8()).to_map());

  // Admin refusals.
  const QString secret = admin_secret();
  const QString not_allowed = R"~({"ok":false,"error":{"type":"AuthError","message":"غير مصرح"}})~";
  EXPECT_EQ(QString::fromUtf8(encode(server_->_admin(MessageMap{{"op", "admin"}, {"secret", secret}, {"action", "status"}},
                                                      "192.168.1.20"))),
            not_allowed);
  const QString unknown = R"~({"ok":false,"error":{"type":"ValueError","message":"أمر غير معروف"}})~";
  EXPECT_EQ(client({"connect tls", R"~(send {"op":"admin","secret":"nope","action":"status"})~", "recv",
                    "connect tls", R"~(send {"op":"admin","secret":"","action":"status"})~", "recv",
                    "connect tls", R"~(send {"op":"admin","action":"status"})~", "recv",
                    "connect tls", QStringLiteral(R"~(send {"op":"admin","secret":"%1","action":"Status"})~").arg(secret), "recv",
                    "connect tls", QStringLiteral(R"~(send {"op":"admin","secret":"%1","action":" status"})~").arg(secret), "recv"}),
            QStringList({not_allowed, not_allowed, not_allowed, unknown, unknown}));
}

// Digits of another script are a wrong code or secret, answered as such.
TEST_F(LanServerTest, CodesAndSecretsOutsideAsciiAreAnsweredAsWrong) {
  const QString code = server_->start_pairing();
  QString eastern;
  for (const QChar digit : code) eastern += QChar(0x0660 + digit.digitValue());
  const QString not_allowed = R"~({"ok":false,"error":{"type":"AuthError","message":"غير مصرح"}})~";
  const struct {
    const char* what;
    QString message;
    QString reply;
  } cases[] = {
      {"Arabic-Indic pairing code",
       QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1"})~").arg(eastern), kWrongCode},
      {"Persian digits",
       QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1"})~").arg(QString(6, QChar(0x06F1))), kWrongCode},
      {"Arabic admin secret", R"~(send {"op":"admin","secret":"سر","action":"status"})~", not_allowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client({"connect tls", c.message, "recv", "recv"}), QStringList({c.reply, "<closed>"})) << c.what;
  }
  EXPECT_FALSE(log_since_start().contains(QStringLiteral("خطأ غير متوقع"))) << log_since_start().toStdString();
  // The listener still serves, and the open code still pairs.
  const QStringList paired = client({"connect tls",
                                     QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1"})~").arg(code), "recv"});
  ASSERT_EQ(paired.size(), 1);
  EXPECT_TRUE(paired[0].startsWith(R"~({"ok":true,"token":")~")) << paired[0].toStdString();
}

TEST_F(LanServerTest, ATransactionEndsWithSilenceCloseOrALostClient) {
  server_->limits.tx_idle = 1;
  const QString token = pair("dev-1", "Till A");
  const QString insert = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('x')"})~";

  // Silence inside a transaction: rolled back, with the warning.
  QStringList lines = client({"connect tls", hello("dev-1", token), "recv", insert, "recv", "sleep 2", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[2], "<closed>");
  EXPECT_EQ(probe_rows(), 0);
  EXPECT_TRUE(log_since_start().contains(QStringLiteral("إلغاء معاملة معلّقة من Till A بعد صمت طويل")));

  // Silence without a transaction ends the session quietly.
  server_->limits.idle = 1;
  const int warnings = log_since_start().count(QStringLiteral("WARNING"));
  lines = client({"connect tls", hello("dev-1", token), "recv", "sleep 2", R"~(send {"op":"ping"})~", "recv"});
  EXPECT_EQ(lines.value(1), "<closed>");
  EXPECT_EQ(log_since_start().count(QStringLiteral("WARNING")), warnings);
  server_->limits.idle = IDLE_SECONDS;

  // "close" rolls back.
  lines = client({"connect tls", hello("dev-1", token), "recv", insert, "recv", R"~(send {"op":"close"})~", "recv"});
  EXPECT_EQ(lines.value(2), "<closed>");
  EXPECT_EQ(probe_rows(), 0);

  // A client that closes its socket, or is killed, mid-transaction leaves no
  // lock and none of its rows.
  server_->limits.tx_idle = 30;
  lines = client({"connect tls", hello("dev-1", token), "recv", insert, "recv", "quit"});
  EXPECT_EQ(lines.size(), 2);
  QProcess* killed = background({"connect tls", hello("dev-1", token), "recv", insert, "recv", "hang"});
  ASSERT_EQ(wait_lines(killed, 3).size(), 3);
  killed->kill();
  killed->waitForFinished(5000);
  ASSERT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  EXPECT_EQ(probe_rows(), 0);
  QElapsedTimer timer;
  timer.start();
  local_session([](Connection& c) { c.execute("INSERT INTO lan_probe (name) VALUES ('main device')"); });
  EXPECT_LT(timer.elapsed(), 2000);  // no writer lock was left behind
}

TEST_F(LanServerTest, RevocationEndsSessionsAndTwoSessionsCountOnce) {
  const QString token = pair("dev-1");
  changes_ = 0;
  QProcess* first = background({"connect tls", hello("dev-1", token), "recv", "hang"});
  QProcess* second = background({"connect tls", hello("dev-1", token), "recv",
                                 R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('y')"})~", "recv",
                                 "sleep 2", R"~(send {"op":"commit"})~", "recv", "hang"});
  ASSERT_EQ(wait_lines(first, 2).size(), 2);
  ASSERT_EQ(wait_lines(second, 2).size(), 2);
  EXPECT_EQ(server_->connected_count(), 1);
  const MessageList devices = server_->list_devices();
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].to_map().keys(),
            QStringList({"device_id", "device_name", "paired_at", "last_seen_at", "last_ip", "revoked", "online"}));
  EXPECT_EQ(devices[0].to_map().value("online"), MessageValue(true));

  server_->revoke_device("dev-1");
  // The client prints the closed reply, then that it hangs: wait for both.
  const QStringList rest = wait_lines(second, 2);
  EXPECT_EQ(rest.join('|').toStdString(), "<closed>|<hanging>");
  EXPECT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  EXPECT_EQ(probe_rows(), 0);
  EXPECT_GE(changes_.load(), 5);  // two starts, two ends, the revocation
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({kAuthRefused}));
}

TEST_F(LanServerTest, BadInputClosesOnlyItsOwnConnection) {
  server_->limits.handshake = 1;
  server_->limits.first_message = 1;
  const QString token = pair("dev-1");
  QProcess* holder = background({"connect tls", hello("dev-1", token), "recv",
                                 R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('kept')"})~", "recv",
                                 "sleep 6", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(wait_lines(holder, 2).size(), 2);

  struct Case {
    const char* what;
    QStringList script;
  };
  const QList<Case> cases = {
      {"2^28+1 header", {"connect tls", "raw 10000001", "recv"}},
      {"over 64 KiB first message", {"connect tls", "raw 00010001", "recv"}},
      {"empty payload", {"connect tls", "raw 00000000", "recv"}},
      {"not UTF-8", {"connect tls", "raw 00000002fffe", "recv"}},
      {"not JSON", {"connect tls", "send {op", "recv"}},
      {"bad Base64", {"connect tls", R"~(send {"op":"hello","x":{"$b":"@@@"}})~", "recv"}},
      {"JSON array", {"connect tls", R"~(send ["op","hello"])~", "recv"}},
      {"no op", {"connect tls", R"~(send {"device_id":"dev-1"})~", "recv"}},
      {"execute as first message", {"connect tls", R"~(send {"op":"execute","sql":"SELECT 1"})~", "recv"}},
      {"plain TCP", {"connect plain", QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "ping"}})), "recv"}},
      {"silent peer", {"connect plain", "recv"}},
      {"silent after handshake", {"connect tls", "recv"}},
  };
  for (const Case& c : cases) EXPECT_EQ(client(c.script).last(), "<closed>") << c.what;

  // The session holding a transaction and the listener carry on.
  const QStringList held = wait_lines(holder, 1, 15000);
  EXPECT_EQ(held, QStringList({R"~({"ok":true,"in_tx":false})~"}));
  EXPECT_EQ(probe_rows(), 1);
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({hello_reply()}));
}

TEST_F(LanServerTest, StrangersInHandshakeAreBounded) {
  server_->limits.max_pending = 2;
  server_->limits.handshake = 8;
  QProcess* a = background({"connect plain 127.0.0.2", "hang"});
  QProcess* b = background({"connect plain 127.0.0.3", "hang"});
  wait_lines(a, 1);
  wait_lines(b, 1);
  const QStringList third = client({"connect plain 127.0.0.4", "recvt"});
  ASSERT_EQ(third.size(), 2);
  EXPECT_EQ(third[0], "<closed>");
  // Refused at once, not after the handshake time-out.
  EXPECT_LT(third[1].section(' ', 1).toDouble(), 4.0) << third[1].toStdString();
}

// One host takes so many slots; this computer and paired devices' addresses
// have slots strangers cannot take; a slow peer ends at the deadline counted
// from the accept, not at the time-out of each read.
TEST_F(LanServerTest, PendingConnectionsAreBoundedPerAddressAndByDeadline) {
  server_->limits.max_pending = 3;
  server_->limits.max_pending_per_address = 2;
  server_->limits.reserved_pending = 2;
  server_->limits.handshake = 6;
  server_->limits.first_message = 7;
  const QString token = pair("dev-1");
  QList<QProcess*> holders;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    holders << background({QStringLiteral("connect plain %1").arg(source), "recvt"});
    holders.last()->waitForBytesWritten(5000);
    // Connected in this order, however slowly the peers start.
    const int held = int(holders.size());
    ASSERT_TRUE(eventually([&] { return server_->pending_count() == held; }));
  }
  holders << background({QStringLiteral("connect plain 127.0.0.4"), "recvt"});
  // Three stranger slots, two of them held by one address: the third
  // address and a third connection of the first are refused at once.
  const QStringList third_address = wait_lines(holders[3], 2);
  ASSERT_EQ(third_address.size(), 2);
  EXPECT_LT(third_address[1].section(' ', 1).toDouble(), 1.0) << "refused at once";
  const QStringList same_address = client({"connect plain 127.0.0.2", "recvt"});
  ASSERT_EQ(same_address.size(), 2);
  EXPECT_LT(same_address[1].section(' ', 1).toDouble(), 1.0) << "refused at once";
  // This computer (and so a paired till) is still served.
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({hello_reply()}));

  // A first message trickled a byte every half second (never complete) is
  // ended at its deadline from the accept: by the time the peer stops
  // sending, the connection is gone.
  QStringList script{"connect tls", "raw 00000020"};
  for (int i = 0; i < 16; ++i) script << "sleep 0.5" << "raw 20";
  script << "recvt";
  const QStringList slow = client(script);
  ASSERT_EQ(slow.size(), 2);
  EXPECT_EQ(slow[0], "<closed>");
  EXPECT_LT(slow[1].section(' ', 1).toDouble(), 1.0) << slow[1].toStdString();
}

// The write lock goes to sessions in the order they asked: one that
// committed and asks again, not at once, waits behind the one that already
// waited. A device's sign-on does not wait for it at all.
TEST_F(LanServerTest, TheWriteLockIsTakenInTurnAndSignOnsNeverWaitForIt) {
  const QString first = pair("dev-1");
  const QString second = pair("dev-2");
  const QString begin = R"~(send {"op":"execute","sql":"BEGIN IMMEDIATE"})~";
  const QString write = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('%1')"})~";
  const QString commit = R"~(send {"op":"commit"})~";
  QProcess* holder = background({"connect tls", hello("dev-1", first), "recv", begin, "recv", "sleep 1.5", commit, "recv",
                                 "sleep 0.6", begin, "recvt", write.arg("a2"), "recv", commit, "recv"});
  ASSERT_EQ(wait_lines(holder, 2).size(), 2);
  QProcess* waiter = background({"connect tls", hello("dev-2", second), "recv", begin, "recvt", write.arg("b"), "recv",
                                 "sleep 1.5", commit, "recv"});
  ASSERT_EQ(wait_lines(waiter, 1).size(), 1);

  // Meanwhile new sessions of either device sign on at once.
  for (int i = 0; i < 6; ++i) {
    const QStringList lines = client({"connect tls", hello(i % 2 ? "dev-2" : "dev-1", i % 2 ? second : first), "recvt"});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], hello_reply());
    EXPECT_LT(lines[1].section(' ', 1).toDouble(), 0.5) << i;
  }

  // (The lines read above are not read again.)
  const QStringList waited = wait_lines(waiter, 4);
  ASSERT_EQ(waited.size(), 4) << waited.join(" | ").toStdString();
  EXPECT_EQ(waited[0], R"~({"ok":true,"columns":[],"rows":[],"lastrowid":null,"rowcount":-1,"in_tx":true})~");
  EXPECT_EQ(waited[3], R"~({"ok":true,"in_tx":false})~");
  const QStringList held = wait_lines(holder, 5);
  ASSERT_EQ(held.size(), 5) << held.join(" | ").toStdString();
  // The holder's second turn came only after the waiter's whole transaction.
  EXPECT_GT(held[2].section(' ', 1).toDouble(), 0.8) << held[2].toStdString();
  EXPECT_EQ(held[4], R"~({"ok":true,"in_tx":false})~");
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT group_concat(name, ' ') FROM (SELECT name FROM lan_probe ORDER BY id)")
                  .scalar()
                  .toString();
            }),
            "b a2");
  // The sign-ons' times are written once the lock is free.
  EXPECT_TRUE(eventually([] {
    return local_session([](Connection& c) {
             return c.execute("SELECT COUNT(*) FROM lan_devices WHERE last_seen_at IS NOT NULL").scalar().toLongLong();
           }) == 2;
  }));
}

// A statement's limit holds from its request's arrival, its wait for the
// write lock included, so a device always hears the answer within it.
TEST_F(LanServerTest, AStatementsLimitCountsItsWaitForTheWriteLock) {
  const QString first = pair("dev-1");
  const QString second = pair("dev-2");
  server_->limits.statement = 2;
  QProcess* holder = background({"connect tls", hello("dev-1", first), "recv",
                                 R"~(send {"op":"execute","sql":"BEGIN IMMEDIATE"})~", "recv", "sleep 1.8",
                                 R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(wait_lines(holder, 2).size(), 2);
  const QStringList lines = client(
      {"connect tls", hello("dev-2", second), "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"})~",
       "recvt"});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1],
            R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"استغرق الطلب أكثر من 2 ثانية فأُوقف"}})~");
  // A till reads that text in its interface language.
  const QString sent = QJsonDocument::fromJson(lines[1].toUtf8())["error"]["message"].toString();
  EXPECT_EQ(Translator("ar").refusal(sent), sent);
  EXPECT_EQ(Translator("en").refusal(sent),
            "The request took more than 2 seconds on the main device and was stopped; nothing of it was saved: try "
            "again in a moment");
  const double elapsed = lines[2].section(' ', 1).toDouble();
  EXPECT_GT(elapsed, 1.5);
  EXPECT_LT(elapsed, 2.8) << "the wait for the lock and the run had a limit each";
  EXPECT_EQ(probe_rows(), 0);
}

// Sessions of one device queued for the write lock do not put another
// device behind all of them: it is served after the current holder.
TEST_F(LanServerTest, ADeviceQueuedManyTimesOverWaitsBehindAnotherDevice) {
  const QString first = pair("dev-1");
  const QString second = pair("dev-2");
  const QString begin = R"~(send {"op":"execute","sql":"BEGIN IMMEDIATE"})~";
  const QString commit = R"~(send {"op":"commit"})~";
  QProcess* holder = background({"connect tls", hello("dev-1", first), "recv", begin, "recv", "sleep 1", commit, "recv"});
  ASSERT_EQ(wait_lines(holder, 2).size(), 2);
  QList<QProcess*> queued;
  for (int i = 0; i < 3; ++i) {
    queued << background({"connect tls", hello("dev-1", first), "recv", begin, "recvt", "sleep 1", commit, "recv"});
    ASSERT_EQ(wait_lines(queued.last(), 1).size(), 1);
  }
  QThread::msleep(300);  // their requests are in
  const QStringList other = client({"connect tls", hello("dev-2", second), "recv", begin, "recvt", commit, "recv"});
  ASSERT_EQ(other.size(), 4);
  EXPECT_EQ(other[3], R"~({"ok":true,"in_tx":false})~");
  EXPECT_LT(other[2].section(' ', 1).toDouble(), 1.8) << "served after the holder, not after its queue";
  for (QProcess* process : queued) EXPECT_EQ(wait_lines(process, 3).size(), 3);
}

// While pairing is open a new device pairs even when strangers hold every
// common slot; the room is one connection per address, and only while
// pairing is open.
TEST_F(LanServerTest, APairingAttemptFindsRoomWhileStrangersHoldTheSlots) {
  server_->limits.max_pending = 2;
  server_->limits.pairing_pending = 1;
  server_->limits.handshake = 8;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    QProcess* holder = background({QStringLiteral("connect plain %1").arg(source), "recvt"});
    holder->waitForBytesWritten(5000);
  }
  ASSERT_TRUE(eventually([&] { return server_->pending_count() == 2; }));
  const auto pair_from = [&](const QString& source, const QString& code, const QString& id) {
    return client({QStringLiteral("connect tls %1").arg(source),
                   QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"%2"})~").arg(code, id), "recv"});
  };
  // Pairing closed: a stranger finds no room.
  EXPECT_EQ(pair_from("127.0.0.5", "000000", "dev-5"), QStringList({"<handshake failed>", "<closed>"}));
  const QString code = server_->start_pairing();
  // A holder's address has no room beyond its slot, nor does a second
  // stranger while the first holds the pairing slot.
  EXPECT_EQ(pair_from("127.0.0.2", code, "dev-5"), QStringList({"<handshake failed>", "<closed>"}));
  QProcess* squatter = background({"connect plain 127.0.0.6", "recvt"});
  squatter->waitForBytesWritten(5000);
  ASSERT_TRUE(eventually([&] { return server_->pending_count() == 3; }));
  EXPECT_EQ(pair_from("127.0.0.5", code, "dev-5"), QStringList({"<handshake failed>", "<closed>"}));
  squatter->kill();
  squatter->waitForFinished(5000);
  ASSERT_TRUE(eventually([&] { return server_->pending_count() == 2; }));
  const QStringList paired = pair_from("127.0.0.5", code, "dev-5");
  ASSERT_EQ(paired.size(), 1);
  EXPECT_TRUE(paired[0].startsWith(R"~({"ok":true,"token":")~")) << paired[0].toStdString();
}

// A transaction lasts so long after its last statement, pings or not; a
// statement has a time limit and ends with its device; values and results
// have size limits; a device has so many sessions.
// What a session counted in the budget as kept (its pages, schema and
// statements) is given back when it ends: after many sessions, each of
// which read a table, have opened and closed in turn, two requests whose
// values each take a share of the budget are served at once, the first
// still running while the second is read.
TEST_F(LanServerTest, WhatASessionKeptIsGivenBackWhenItEnds) {
  server_.reset();
  server_ = std::make_unique<LanServer>(0, 0);
  server_->limits.message_budget = 16LL * 1024 * 1024;
  server_->limits.budget_wait = 0.2;
  server_->start();
  local_session([](Connection& c) {
    c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 3000) "
                             "INSERT INTO lan_probe (name, data) SELECT 'row ' || i, randomblob(500) FROM n"));
  });
  const QString token = pair("dev-1");
  QStringList in_turn;
  for (int i = 0; i < 24; ++i)
    in_turn << "connect tls" << hello("dev-1", token) << "recv"
            << R"~(send {"op":"execute","sql":"SELECT sum(length(data)) AS n FROM lan_probe"})~" << "recv"
            << R"~(send {"op":"close"})~";
  const QStringList read = client(in_turn);
  ASSERT_EQ(read.size(), 48);
  EXPECT_EQ(read[1], R"~({"ok":true,"columns":["n"],"rows":[[1500000]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");
  ASSERT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  // 20 000 values that the statement does not use: a share of 2.6 MB each.
  QStringList values(20000, QStringLiteral("1"));
  const QString request =
      QStringLiteral(R"~(send {"op":"execute","sql":"SELECT count(*) AS n FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT %1) SELECT i FROM c)","unused":[)~") +
      values.join(',') + QStringLiteral("]}");
  // The second comes while the first runs (a few seconds).
  QProcess* first = background({"connect tls", hello("dev-1", token), "recv", request.arg(12000000), "recv"});
  ASSERT_EQ(wait_lines(first, 1).value(0), hello_reply());
  QProcess* second = background({"connect tls", hello("dev-1", token), "recv", request.arg(1000), "recv"});
  const QString counted = R"~({"ok":true,"columns":["n"],"rows":[[%1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~";
  const QStringList second_heard = wait_lines(second, 2, 60000);
  const QStringList first_heard = wait_lines(first, 1, 60000);
  EXPECT_EQ(second_heard.value(1).toStdString(), counted.arg(1000).toStdString());
  EXPECT_EQ(first_heard.value(0).toStdString(), counted.arg(12000000).toStdString());
}

// Sessions over all devices together are bounded too: the hello past the
// bound is refused in words, whichever device sends it, and is served once
// a session has ended.
TEST_F(LanServerTest, SessionsOverAllDevicesAreBounded) {
  server_->limits.max_sessions_per_device = 2;
  server_->limits.max_sessions = 3;
  const QString first = pair("dev-1");
  const QString second = pair("dev-3", QStringLiteral("Till C"));
  const QString third = pair("dev-4", QStringLiteral("Till D"));
  std::vector<QProcess*> open;
  for (const auto& [device, token] : {std::pair{"dev-1", first}, {"dev-1", first}, {"dev-3", second}}) {
    open.push_back(background({"connect tls", hello(device, token), "recv", "hang"}));
    ASSERT_EQ(wait_lines(open.back(), 2).value(0), hello_reply());
  }
  const QString refused = QStringLiteral(
      R"~({"ok":false,"error":{"type":"OperationalError","message":"عدد الاتصالات المفتوحة بالجهاز الرئيسي من كل الأجهزة بلغ الحد الأقصى؛ أعد المحاولة بعد قليل"}})~");
  for (const auto& [device, token] : {std::pair{"dev-3", second}, {"dev-4", third}})
    EXPECT_EQ(client({"connect tls", hello(device, token), "recv", "recv"}), QStringList({refused, "<closed>"})) << device;
  EXPECT_EQ(Translator(QStringLiteral("en"))
                .refusal(QJsonDocument::fromJson(refused.toUtf8()).object()["error"].toObject()["message"].toString()),
            "The main device holds as many connections from all devices as it may keep open: try again in a moment");
  EXPECT_EQ(server_->connected_count(), 2);
  open[0]->kill();
  open[0]->waitForFinished(5000);
  EXPECT_TRUE(eventually([&] { return server_->connected_count() == 2 &&
                                      client({"connect tls", hello("dev-4", third), "recv"}) == QStringList({hello_reply()}); }));
}

TEST_F(LanServerTest, SessionsCannotStallOrExhaustTheMainDevice) {
  const QString token = pair("dev-1");
  const QString insert = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('x')"})~";
  const QString ping = R"~(send {"op":"ping"})~";

  // Pings do not keep a transaction open.
  server_->limits.tx_idle = 1.5;
  QStringList lines = client({"connect tls", hello("dev-1", token), "recv", insert, "recv", "sleep 0.6", ping, "recv",
                              "sleep 0.6", ping, "recv", "sleep 0.6", ping, "recv"});
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[2], R"~({"ok":true,"in_tx":true})~");
  EXPECT_EQ(lines[4], "<closed>");
  EXPECT_EQ(probe_rows(), 0);
  EXPECT_TRUE(log_since_start().contains(QStringLiteral("إلغاء معاملة معلّقة من Till A بعد صمت طويل")));
  // Statements do, and a session without a transaction may ping for ever.
  const QString another = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('y')"})~";
  lines = client({"connect tls", hello("dev-1", token), "recv", insert, "recv", "sleep 0.8", another, "recv", "sleep 0.8",
                  R"~(send {"op":"commit"})~", "recv", "sleep 1.6", ping, "recv"});
  EXPECT_EQ(lines.value(3), R"~({"ok":true,"in_tx":false})~");
  EXPECT_EQ(lines.value(4), R"~({"ok":true,"in_tx":false})~");
  EXPECT_EQ(probe_rows(), 2);
  server_->limits.tx_idle = TX_IDLE_SECONDS;

  // A statement that runs too long is stopped; the session goes on.
  server_->limits.statement = 1;
  const QString endless =
      R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"})~";
  lines = client({"connect tls", hello("dev-1", token), "recv", endless, "recvt", R"~(send {"op":"execute","sql":"SELECT 2 AS two"})~", "recv"});
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[1],
            R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"استغرق الطلب أكثر من 1 ثانية فأُوقف"}})~");
  EXPECT_LT(lines[2].section(' ', 1).toDouble(), 5.0);
  EXPECT_EQ(lines[3], R"~({"ok":true,"columns":["two"],"rows":[[2]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");

  // A device that hangs up mid-statement frees its session at once.
  server_->limits.statement = 600;
  QProcess* gone = background({"connect tls", hello("dev-1", token), "recv", endless, "hang"});
  ASSERT_EQ(wait_lines(gone, 2).size(), 2);
  ASSERT_TRUE(eventually([&] { return server_->connected_count() == 1; }));
  gone->kill();
  gone->waitForFinished(5000);
  EXPECT_TRUE(eventually([&] { return server_->connected_count() == 0; }, 5000));

  // Sizes: a value past the cap, a result past the cap; then a normal query.
  server_->limits.max_result_bytes = 1024 * 1024;
  lines = client({"connect tls", hello("dev-1", token), "recv",
                  R"~(send {"op":"execute","sql":"SELECT zeroblob(300000000)"})~", "recv",
                  R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) SELECT x, 'a fairly long text' FROM c"})~", "recv",
                  R"~(send {"op":"execute","sql":"SELECT 3 AS three"})~", "recv"});
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[1].startsWith(R"~({"ok":false,"in_tx":false,"error":{"type":)~")) << lines[1].toStdString();
  EXPECT_EQ(lines[2],
            R"~({"ok":false,"in_tx":false,"error":{"type":"DataError","message":"نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة"}})~");
  EXPECT_EQ(lines[3], R"~({"ok":true,"columns":["three"],"rows":[[3]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");

  // Sessions per device.
  server_->limits.max_sessions_per_device = 2;
  QProcess* first = background({"connect tls", hello("dev-1", token), "recv", "hang"});
  QProcess* second = background({"connect tls", hello("dev-1", token), "recv", "hang"});
  ASSERT_EQ(wait_lines(first, 2).size(), 2);
  ASSERT_EQ(wait_lines(second, 2).size(), 2);
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv", "recv"}),
            QStringList({R"~({"ok":false,"error":{"type":"OperationalError","message":"عدد الاتصالات المفتوحة من هذا الجهاز بلغ الحد الأقصى"}})~",
                         "<closed>"}));
  EXPECT_EQ(server_->connected_count(), 1);
}

// The limit on holding the write lock ends only a transaction still open:
// a commit that comes as the limit passes is stored and answered so; a
// statement that comes after it is not run, the transaction is undone and
// the device told why, also when the limit passed while it was silent.
TEST_F(LanServerTest, TheHoldLimitEndsOnlyATransactionStillOpen) {
  const QString token = pair("dev-1");
  std::atomic<double> skipped{0};
  server_->hold_clock = [&skipped] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + skipped.load();
  };
  const QString insert = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('%1')"})~";
  const QString held_over = QStringLiteral(
      R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من %1 ثانية، ولم يُحفظ منها شيء"}})~");
  const auto names = [] {
    return local_session([](Connection& c) {
      return c.execute("SELECT group_concat(name, ' ') FROM (SELECT name FROM lan_probe ORDER BY id)").scalar().toString();
    });
  };
  // Each session's statement is answered, then the limit's mark passes.
  const auto past_the_mark = [&](QProcess* session) {
    const QStringList answered = wait_lines(session, 2);
    // The session sends its answer before it waits again: the mark passes
    // once it waits, well before the device's next message.
    QThread::msleep(500);
    skipped = 3600;
    return answered.value(1);
  };

  QProcess* committing = background({"connect tls", hello("dev-1", token), "recv", insert.arg("stored"), "recv",
                                     "sleep 1.5", R"~(send {"op":"commit"})~", "recv", R"~(send {"op":"ping"})~", "recv"});
  EXPECT_EQ(past_the_mark(committing), R"~({"ok":true,"columns":[],"rows":[],"lastrowid":1,"rowcount":1,"in_tx":true})~");
  EXPECT_EQ(wait_lines(committing, 2), QStringList({R"~({"ok":true,"in_tx":false})~", R"~({"ok":true,"in_tx":false})~"}));
  EXPECT_EQ(names(), "stored");

  skipped = 0;
  QProcess* open = background({"connect tls", hello("dev-1", token), "recv", insert.arg("undone"), "recv", "sleep 1.5",
                               insert.arg("late"), "recv", "recv"});
  past_the_mark(open);
  EXPECT_EQ(wait_lines(open, 2), QStringList({held_over.arg(TX_TOTAL_SECONDS), "<closed>"}));
  EXPECT_EQ(names(), "stored");
  // The warning may be written a moment after the device is answered.
  EXPECT_TRUE(eventually([&] {
    return log_since_start().contains(QStringLiteral("إلغاء معاملة من Till A احتفظت بقفل الكتابة أكثر من 40 ثانية"));
  }));

  // In real time: the limit passes while the device is silent.
  skipped = 0;
  ASSERT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  server_->limits.tx_total = 1;
  const QStringList silent = client({"connect tls", hello("dev-1", token), "recv", insert.arg("silent"), "recv",
                                     "sleep 2.5", R"~(send {"op":"execute","sql":"SELECT 1"})~", "recv", "recv"});
  EXPECT_EQ(silent.mid(2), QStringList({held_over.arg(1), "<closed>"}));
  EXPECT_EQ(names(), "stored");
}

// The limit ends every hold, from its first write, whatever the holder
// sends meanwhile, writes as well as reads: it is undone, hears why, and
// its session ends.
TEST_F(LanServerTest, TheLimitEndsEveryHoldWhateverTheHolderSends) {
  server_->limits.tx_total = 2;
  const QString token = pair("dev-1");
  const QString held_over = QStringLiteral(
      R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من 2 ثانية، ولم يُحفظ منها شيء"}})~");
  const QString write = R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('line %1')"})~";
  const struct {
    const char* holder;
    QString next;  // what it sends every quarter of a second after its first write
  } cases[] = {
      {"keeps writing", write},
      {"keeps reading", R"~(send {"op":"execute","sql":"SELECT 1"})~"},
  };
  constexpr int kSends = 16;
  constexpr double kGap = 0.25;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    QStringList script{"connect tls", hello("dev-1", token), "recv", R"~(send {"op":"execute","sql":"BEGIN IMMEDIATE"})~",
                       "recv", write.arg("first"), "recv"};
    for (int i = 0; i < kSends; ++i) script << QStringLiteral("sleep %1").arg(kGap) << c.next.arg(i) << "recv";
    script << R"~(send {"op":"commit"})~" << "recv";
    const QStringList lines = client(script);
    ASSERT_EQ(lines.size(), kSends + 4) << lines.join(" | ").toStdString();
    const qsizetype ended = lines.indexOf(held_over);
    ASSERT_GE(ended, 3) << lines.join(" | ").toStdString();
    // At the limit, give or take a loaded machine's pause: not before, and
    // well before the holder is through.
    EXPECT_GE((ended - 2) * kGap, server_->limits.tx_total - kGap) << ended;
    EXPECT_LE((ended - 3) * kGap, server_->limits.tx_total + 1.0) << ended;
    for (qsizetype i = 3; i < ended; ++i) EXPECT_TRUE(lines[i].startsWith(R"~({"ok":true,)~")) << lines[i].toStdString();
    for (qsizetype i = ended + 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "<closed>");
    EXPECT_EQ(probe_rows(), 0);
    ASSERT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  }
}

// A write still running at the end of its hold is stopped there and told
// that limit, not the statement's own; its transaction is undone and its
// session ends, so no commit after it can read as stored.
TEST_F(LanServerTest, AWriteRunningAtTheEndOfItsHoldIsToldThatLimit) {
  server_->limits.tx_total = 1;
  const QString token = pair("dev-1");
  const QStringList lines = client(
      {"connect tls", hello("dev-1", token), "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('first')"})~", "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) SELECT n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000000) SELECT count(*) AS n FROM c)"})~",
       "recv", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[2], QStringLiteral(R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من 1 ثانية، ولم يُحفظ منها شيء"}})~"));
  EXPECT_EQ(lines[3], "<closed>");
  EXPECT_EQ(probe_rows(), 0);
}

// A session whose transaction has just ended takes the write lock again at
// once for its next write, ahead of another device waiting; after that
// second transaction it waits its turn like everyone else.
TEST_F(LanServerTest, ASessionKeepsItsTurnForTheWriteThatFollowsAtOnce) {
  const QString first = pair("dev-1");
  const QString second = pair("dev-2");
  const QString begin = R"~(send {"op":"execute","sql":"BEGIN IMMEDIATE"})~";
  const QString commit = R"~(send {"op":"commit"})~";
  QProcess* seller = background({"connect tls", hello("dev-1", first), "recv", begin, "recv", "sleep 1", commit, "recv",
                                 R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('activity')"})~",
                                 "recvt", commit, "recv", begin, "recvt", commit, "recv"});
  ASSERT_EQ(wait_lines(seller, 2).size(), 2);
  QProcess* other = background({"connect tls", hello("dev-2", second), "recv", begin, "recvt", "sleep 1.5", commit, "recv"});
  ASSERT_EQ(wait_lines(other, 1).size(), 1);
  // (The lines read above are not read again.)
  const QStringList sold = wait_lines(seller, 7, 20000);
  ASSERT_EQ(sold.size(), 7) << sold.join(" | ").toStdString();
  EXPECT_LT(sold[2].section(' ', 1).toDouble(), 1.0) << "the second write waited for the other device's hold";
  EXPECT_GT(sold[5].section(' ', 1).toDouble(), 1.0) << "a kept turn was kept again";
  EXPECT_EQ(sold[6], R"~({"ok":true,"in_tx":false})~");
  const QStringList waited = wait_lines(other, 3, 20000);
  ASSERT_EQ(waited.size(), 3) << waited.join(" | ").toStdString();
  EXPECT_EQ(waited[2], R"~({"ok":true,"in_tx":false})~");
}

// A size this process's status gives in kB ("VmRSS:", "VmHWM:"), in bytes.
qint64 status_bytes(const QByteArray& field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// This process's resident size now; its peak since the last reset, and the reset.
qint64 resident_bytes() { return status_bytes("VmRSS:"); }
qint64 peak_resident_bytes() { return status_bytes("VmHWM:"); }
bool reset_peak_resident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// What one large message and one refused large result cost the main
// device: a small multiple of the message, and about the cap for the
// result, however large it would have been. A message past the cap is
// refused from its header.
TEST_F(LanServerTest, LargeMessagesAndResultsCostBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  if (!reset_peak_resident()) GTEST_SKIP() << "no way to reset the peak resident size here";
  const QString token = pair("dev-1");
  // Four texts of 12 MiB, each under the cap of one value.
  constexpr qint64 kText = 12LL * 1024 * 1024, kMessage = 4 * kText;
  const qint64 base = peak_resident_bytes();
  QStringList lines = client(
      {"connect tls", hello("dev-1", token), "recv",
       QStringLiteral(R"~(sendfill %1 {"op":"execute","sql":"SELECT length(CAST(? AS BLOB)) + length(CAST(? AS BLOB)) + length(CAST(? AS BLOB)) + length(CAST(? AS BLOB)) AS n","params":["@FILL@","@FILL@","@FILL@","@FILL@"]})~")
           .arg(kText),
       "recv"});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1], QStringLiteral(R"~({"ok":true,"columns":["n"],"rows":[[%1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~")
                          .arg(kMessage))
      << lines[1].toStdString();
  const qint64 message_cost = peak_resident_bytes() - base;
  EXPECT_LT(message_cost, 7 * kMessage / 2) << message_cost / (1024 * 1024) << " MiB";

  // 200 000 rows of 1000 letters: some 200 MB of text.
  reset_peak_resident();
  const qint64 before_result = peak_resident_bytes();
  lines = client({"connect tls", hello("dev-1", token), "recv",
                  R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 200000) SELECT x, printf('%.1000c', 'a') FROM c"})~",
                  "recv"});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1],
            R"~({"ok":false,"in_tx":false,"error":{"type":"DataError","message":"نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة"}})~");
  const qint64 result_cost = peak_resident_bytes() - before_result;
  EXPECT_LT(result_cost, 3 * MAX_RESULT_BYTES) << result_cost / (1024 * 1024) << " MiB";

  // A header announcing more than the cap ends the session unread.
  lines = client({"connect tls", hello("dev-1", token), "recv", "raw 04000001", "recvt"});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], "<closed>");
  EXPECT_LT(lines[2].section(' ', 1).toDouble(), 2.0);
}

// Sixteen sessions of one device each send a message of 63 MiB at once:
// they are read in turn within the shared budget, so the main device's
// peak stays within the budget over its usual size, every message is
// answered, and another device's small requests are served meanwhile. A
// message that finds no room in time is refused and its session goes on.
TEST_F(LanServerTest, MessagesOfAllSessionsShareOneMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  if (!reset_peak_resident()) GTEST_SKIP() << "no way to reset the peak resident size here";
  const QString token = pair("dev-1");
  const QString till = pair("dev-2");
  constexpr qint64 kValue = 63LL * 1024 * 1024 / 4 - 64;  // four values: a message just under 63 MiB
  const qint64 base = peak_resident_bytes();
  QProcess senders;
  senders.start(QStringLiteral("python3"), {test_file(QStringLiteral("big_messages.py")), QString::number(server_->port),
                                            "dev-1", token, "16", QString::number(kValue)});
  ASSERT_TRUE(senders.waitForReadyRead(30000));
  ASSERT_EQ(QString::fromUtf8(senders.readLine()).trimmed(), "ready");
  // The till sells meanwhile: small requests are never held up by the budget.
  QStringList sold;
  for (int i = 0; i < 3; ++i) {
    sold = client({"connect tls", hello("dev-2", till), "recv",
                   QStringLiteral(R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('sale %1')"})~").arg(i),
                   "recvt", R"~(send {"op":"commit"})~", "recv"});
    ASSERT_EQ(sold.size(), 4);
    EXPECT_TRUE(sold[1].startsWith(R"~({"ok":true,)~")) << sold[1].toStdString();
    EXPECT_LT(sold[2].section(' ', 1).toDouble(), 5.0) << i;
    EXPECT_EQ(sold[3], R"~({"ok":true,"in_tx":false})~");
  }
  ASSERT_TRUE(senders.waitForFinished(240000));
  const QStringList replies = QString::fromUtf8(senders.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(replies.size(), 16);
  const QString answered =
      QStringLiteral(R"~({"ok":true,"columns":["n"],"rows":[[%1]],"lastrowid":null,"rowcount":-1,"in_tx":false} | {"ok":true,"in_tx":false})~")
          .arg(4 * kValue);
  for (const QString& reply : replies) EXPECT_EQ(reply, answered);
  const qint64 cost = peak_resident_bytes() - base;
  EXPECT_LT(cost, MESSAGE_BUDGET_BYTES) << cost / (1024 * 1024) << " MiB";
  EXPECT_EQ(probe_rows(), 3);

  // Waiting for room has a limit; the session then goes on.
  server_->limits.budget_wait = 0.05;
  senders.start(QStringLiteral("python3"), {test_file(QStringLiteral("big_messages.py")), QString::number(server_->port),
                                            "dev-1", token, "4", QString::number(kValue)});
  ASSERT_TRUE(senders.waitForFinished(240000));
  const QStringList some = QString::fromUtf8(senders.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).mid(1);
  ASSERT_EQ(some.size(), 4);
  const qsizetype refused = some.count(QStringLiteral(
      R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"الجهاز الرئيسي مشغول باستقبال رسائل كبيرة؛ أعد المحاولة بعد قليل"}} | {"ok":true,"in_tx":false})~"));
  EXPECT_GE(refused, 1) << some.join("\n").toStdString();
  EXPECT_EQ(some.count(answered) + refused, 4) << some.join("\n").toStdString();
}

// The room of the messages just under the size the budget counts (a pool
// of UNCOUNTED_MESSAGES_BYTES over all sessions) is whole again after each
// one is answered: one session sending twice what the pool holds, one
// message after another, has every one answered. A message whose room were
// never given back would leave the pool short, and the next one would be
// refused once its (here short) wait is over.
TEST_F(LanServerTest, TheMediumMessagesPoolIsGivenBackAfterEachMessage) {
  server_->limits.budget_wait = 1;
  const QString token = pair("dev-1");
  const qint64 message = 1000000 + 64;
  ASSERT_GT(message, SMALL_MESSAGE_BYTES);
  ASSERT_LE(message, UNCOUNTED_MESSAGE_BYTES);
  const int messages = static_cast<int>(2 * UNCOUNTED_MESSAGES_BYTES / (MESSAGE_COST_FACTOR * message)) + 1;
  QStringList script{"connect tls", hello("dev-1", token), "recv"};
  for (int i = 0; i < messages; ++i)
    script << R"~(sendfill 1000000 {"op":"execute","sql":"SELECT length('@FILL@') AS n"})~" << "recv";
  const QStringList lines = client(script, 50000);
  ASSERT_EQ(lines.size(), messages + 1);
  for (int i = 1; i <= messages; ++i)
    EXPECT_EQ(lines[i], R"~({"ok":true,"columns":["n"],"rows":[[1000000]],"lastrowid":null,"rowcount":-1,"in_tx":false})~")
        << "message " << i;
}

// Each of the FREE_STATEMENTS larger allowances (STATEMENT_FREE_BYTES for
// SQLite, outside the budget) is given back once its statement is answered:
// a statement that needs more than STATEMENT_BASE_BYTES and its budget's
// share together, but less than the larger allowance, runs well past
// FREE_STATEMENTS times in a row. An allowance never given back would leave
// the later ones to the base allowance and its share, and refuse them.
TEST_F(LanServerTest, TheLargerStatementAllowancesAreGivenBackAfterEachStatement) {
  // A budget whose share (a STATEMENT_SHARE_PARTS-th) with the base
  // allowance is smaller than what the statement takes.
  server_.reset();
  server_ = std::make_unique<LanServer>(0, 0, [this] { ++changes_; });
  server_->limits.message_budget = 1024 * 1024;
  server_->limits.budget_wait = 1;
  server_->clock = [this] { return clock_now_.load(); };
  server_->start();
  constexpr qint64 kBlob = 1200 * 1024;
  ASSERT_GT(kBlob, STATEMENT_BASE_BYTES + server_->limits.message_budget / STATEMENT_SHARE_PARTS);
  ASSERT_LT(kBlob + 256 * 1024, STATEMENT_FREE_BYTES);
  const QString token = pair("dev-1");
  const int statements = 2 * FREE_STATEMENTS + 2;
  QStringList script{"connect tls", hello("dev-1", token), "recv"};
  for (int i = 0; i < statements; ++i)
    script << QStringLiteral(R"~(send {"op":"execute","sql":"SELECT length(randomblob(%1)) AS n"})~").arg(kBlob) << "recv";
  const QStringList lines = client(script, 50000);
  ASSERT_EQ(lines.size(), statements + 1);
  for (int i = 1; i <= statements; ++i)
    EXPECT_EQ(lines[i], QStringLiteral(R"~({"ok":true,"columns":["n"],"rows":[[%1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~")
                            .arg(kBlob))
        << "statement " << i;
}

// A small request that needs a share of the budget (an answer past the
// size the budget counts, as a restarted till's first load; a statement
// whose work passes its own allowance, as a report's window function)
// waits for room and is refused when none comes in time: told that large
// messages hold the main device only when they do (one being received
// holds the whole budget until its values are counted), else that the main
// device is busy with other requests; with nothing held it is answered.
TEST_F(LanServerTest, ARequestFindingNoRoomIsToldWhatHoldsTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  server_->limits.budget_wait = 0.3;
  server_->limits.statement = 30;
  const QString token = pair("dev-1");
  const QString till = pair("dev-2", QStringLiteral("Till B"));
  const QString large_answer = QStringLiteral("SELECT printf('%.*c', 1500000, 'a') AS t");
  const QString window = QStringLiteral(
      "SELECT max(s) AS n FROM (SELECT sum(x) OVER (ORDER BY x DESC) AS s FROM (WITH RECURSIVE c(x) AS "
      "(SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 300000) SELECT x, printf('%.200c', 'w') AS pad FROM c))");
  const auto ask = [&](const QString& sql) {
    const QStringList lines =
        client({"connect tls", hello("dev-2", till), "recv", R"~(send {"op":"execute","sql":"SELECT 1 AS n"})~", "recv",
                QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "execute"}, {"sql", sql}})),
                "recv"});
    return lines.value(2);
  };
  const auto refusal = [](const QString& text) {
    return QStringLiteral(R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"%1"}})~").arg(text);
  };
  const QString messages = QStringLiteral("الجهاز الرئيسي مشغول باستقبال رسائل كبيرة؛ أعد المحاولة بعد قليل");
  const QString requests = QStringLiteral("الجهاز الرئيسي مشغول بطلبات أخرى ولم يتسع لهذا الطلب الآن؛ أعد المحاولة بعد قليل");
  EXPECT_EQ(Translator(QStringLiteral("en")).refusal(messages),
            "The main device is busy receiving large messages: try again in a moment");
  EXPECT_EQ(Translator(QStringLiteral("en")).refusal(requests),
            "The main device is busy with other requests and could not take this one now: try again in a moment");

  // Nothing held: answered.
  EXPECT_TRUE(ask(large_answer).startsWith(R"~({"ok":true,"columns":["t"],"rows":[[")~"));
  EXPECT_EQ(ask(window), R"~({"ok":true,"columns":["n"],"rows":[[45000150000]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");

  const struct {
    const char* held_by;
    QStringList script;
    QString told;
  } holders[] = {
      // A message of 2 MiB whose header came and whose bytes do not.
      {"a large message being received", {"connect tls", hello("dev-1", token), "recv", "raw 00200000", "hang"}, messages},
      // A statement holding its share while it runs (its first row is
      // past the size the budget counts; it runs on until it is stopped).
      {"a statement",
       {"connect tls", hello("dev-1", token), "recv",
        R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT printf('%.*c', 1200000, 'a') AS t FROM c WHERE x = 1 OR x < 0"})~",
        "hang"},
       requests},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.held_by);
    QProcess* holding = background(holder.script);
    ASSERT_EQ(wait_lines(holding, 2).value(1), "<hanging>");
    for (const QString& sql : {large_answer, window}) {
      SCOPED_TRACE(sql.left(40).toStdString());
      // Asked until the holder has its room (it asks for it as it starts).
      QString told;
      for (int i = 0; i < 50 && !told.startsWith(R"~({"ok":false)~"); ++i) told = ask(sql);
      EXPECT_EQ(told.toStdString(), refusal(holder.told).toStdString());
    }
    holding->kill();
    holding->waitForFinished(5000);
    EXPECT_TRUE(eventually([&] { return ask(window).startsWith(R"~({"ok":true)~"); }));
  }
}

// Messages just under the size the budget counts share a bound of their
// own, and one past it waits for room; but the session holding the write
// turn never waits for it: the sessions filling it wait for that turn, so
// its holder waiting for them would be served by none until they gave up.
TEST_F(LanServerTest, TheWriteTurnsHolderIsNeverHeldUpByTheMessagesWaitingForIt) {
  server_->limits.budget_wait = 1;
  local_session([](Connection& c) { c.execute(QStringLiteral("CREATE TABLE big_writes (name TEXT)")); });
  const QString holding = pair("dev-1");
  const QString waiting = pair("dev-3", QStringLiteral("Till C"));
  const QString probing = pair("dev-4", QStringLiteral("Till D"));
  QProcess holder;
  holder.start(QStringLiteral("python3"), {test_file(QStringLiteral("lan_client.py")), QString::number(server_->port)});
  const auto say = [&holder](const QStringList& lines) { holder.write(lines.join('\n').toUtf8() + '\n'); };
  say({"connect tls", hello("dev-1", holding), "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO big_writes (name) VALUES ('first')"})~", "recv"});
  const QStringList began = wait_lines(&holder, 2);
  ASSERT_EQ(began.value(1).toStdString(), R"~({"ok":true,"columns":[],"rows":[],"lastrowid":1,"rowcount":1,"in_tx":true})~");

  // Six writes of 1 MB fill what such messages may hold at once, each
  // waiting for the holder's turn.
  QTemporaryDir texts;
  ASSERT_TRUE(texts.isValid());
  const QString path = texts.filePath(QStringLiteral("write.sql"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("INSERT INTO big_writes (name) VALUES ('%1')").arg(QString(1000000, 'w')).toUtf8());
  }
  const qint64 message = 1000000 + 64;
  ASSERT_LE(6 * MESSAGE_COST_FACTOR * message, UNCOUNTED_MESSAGES_BYTES);
  ASSERT_GT(7 * MESSAGE_COST_FACTOR * message, UNCOUNTED_MESSAGES_BYTES);
  QProcess waiters;
  waiters.start(QStringLiteral("python3"), {test_file(QStringLiteral("big_messages.py")), QString::number(server_->port),
                                            "dev-3", waiting, "6", "0", QStringLiteral("@") + path});
  ASSERT_TRUE(waiters.waitForReadyRead(30000));
  ASSERT_EQ(QString::fromUtf8(waiters.readLine()).trimmed(), "ready");
  const QString busy = QStringLiteral(
      R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"الجهاز الرئيسي مشغول باستقبال رسائل كبيرة؛ أعد المحاولة بعد قليل"}})~");
  // Once they are in, another device's message of the same size finds no room.
  ASSERT_TRUE(eventually(
      [&] {
        return client({"connect tls", hello("dev-4", probing), "recv",
                       R"~(sendfill 1000000 {"op":"execute","sql":"SELECT length('@FILL@') AS n"})~", "recv"})
                   .value(1) == busy;
      },
      20000));

  say({R"~(sendfill 1000000 {"op":"execute","sql":"INSERT INTO big_writes (name) VALUES ('@FILL@')"})~", "recv",
       R"~(send {"op":"commit"})~", "recv"});
  holder.closeWriteChannel();
  const QStringList held = wait_lines(&holder, 2, 30000);
  EXPECT_EQ(held.value(0).toStdString(), R"~({"ok":true,"columns":[],"rows":[],"lastrowid":2,"rowcount":1,"in_tx":true})~");
  EXPECT_EQ(held.value(1).toStdString(), R"~({"ok":true,"in_tx":false})~");
  ASSERT_TRUE(waiters.waitForFinished(120000));
  const QStringList written = QString::fromUtf8(waiters.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(written.size(), 6);
  for (const QString& line : written)
    EXPECT_TRUE(line.endsWith(R"~("rowcount":1,"in_tx":true} | {"ok":true,"in_tx":false})~")) << line.toStdString();
  EXPECT_EQ(local_session([](Connection& c) { return c.execute("SELECT count(*) FROM big_writes").scalar().toLongLong(); }),
            8);
}

// Sixteen sessions ask at once for results past the cap: each is refused
// while its rows are read, before it is held whole, and what their replies
// hold on the way counts in the shared budget, so the main device's peak
// over its size with the sessions open stays within the budget and what
// small replies take outside it; another device sells meanwhile. (A
// smaller budget and cap than the real ones, in the same proportion.)
TEST_F(LanServerTest, OversizedResultsOfAllSessionsShareTheMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  if (!reset_peak_resident()) GTEST_SKIP() << "no way to reset the peak resident size here";
  constexpr qint64 kBudget = MESSAGE_BUDGET_BYTES / 4, kCap = kBudget / 4;
  server_.reset();
  server_ = std::make_unique<LanServer>(0, 0);
  server_->limits.message_budget = kBudget;
  server_->limits.max_result_bytes = kCap;
  server_->start();
  const QString token = pair("dev-1");
  const QString till = pair("dev-2");
  // 100 000 rows of 1000 letters: some 100 MB of text each.
  const QString oversized =
      QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) "
                     "SELECT x, printf('%.1000c', 'a') FROM c");
  constexpr int kSessions = 16;
  QProcess askers;
  askers.start(QStringLiteral("python3"), {test_file(QStringLiteral("big_messages.py")), QString::number(server_->port),
                                           "dev-1", token, QString::number(kSessions), "0", oversized});
  ASSERT_TRUE(askers.waitForReadyRead(30000));
  ASSERT_EQ(QString::fromUtf8(askers.readLine()).trimmed(), "ready");
  reset_peak_resident();
  const qint64 base = peak_resident_bytes();
  for (int i = 0; i < 3; ++i) {
    const QStringList sold = client({"connect tls", hello("dev-2", till), "recv",
                                     QStringLiteral(R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('sale %1')"})~").arg(i),
                                     "recvt", R"~(send {"op":"commit"})~", "recv"});
    ASSERT_EQ(sold.size(), 4);
    EXPECT_TRUE(sold[1].startsWith(R"~({"ok":true,)~")) << sold[1].toStdString();
    EXPECT_LT(sold[2].section(' ', 1).toDouble(), 5.0) << i;
  }
  ASSERT_TRUE(askers.waitForFinished(240000));
  const QStringList replies = QString::fromUtf8(askers.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(replies.size(), kSessions);
  for (const QString& reply : replies) {
    EXPECT_EQ(reply, R"~({"ok":false,"in_tx":false,"error":{"type":"DataError","message":"نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة"}} | {"ok":true,"in_tx":false})~");
  }
  const qint64 cost = peak_resident_bytes() - base;
  EXPECT_LT(cost, kBudget + kSessions * UNCOUNTED_MESSAGE_BYTES) << cost / (1024 * 1024) << " MiB";
  EXPECT_EQ(probe_rows(), 3);

  // A large result within the cap still comes whole, byte for byte.
  const QStringList lines = client({"connect tls", hello("dev-1", token), "recv",
                                    R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5000) SELECT x, printf('%.1000c', 'b') AS t FROM c"})~",
                                    "recv"});
  ASSERT_EQ(lines.size(), 2);
  QStringList rows;
  for (int x = 1; x <= 5000; ++x) rows << QStringLiteral(R"~([%1,"%2"])~").arg(x).arg(QString(1000, 'b'));
  EXPECT_EQ(lines[1], QStringLiteral(R"~({"ok":true,"columns":["x","t"],"rows":[%1],"lastrowid":null,"rowcount":-1,"in_tx":false})~")
                          .arg(rows.join(',')));
}

// Sixteen sessions each read one row of three wide values (the statement
// plain, followed by ";;", and bound by "?1"), and three send an
// executemany of 5 000 000 one-value sets, all at once: each row's size is
// heard before it is copied and the sets' cost is what they become once
// decoded, so the main device's peak over its size stays within the budget
// and what SQLite holds of each session's row; another device sells
// meanwhile. (A smaller budget and cap than the real ones, in the same
// proportion.)
TEST_F(LanServerTest, WideRowsAndManyValuedBatchesOfAllSessionsStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  if (!reset_peak_resident()) GTEST_SKIP() << "no way to reset the peak resident size here";
  constexpr qint64 kBudget = MESSAGE_BUDGET_BYTES / 4, kCap = kBudget / 4;
  constexpr qint64 kValue = kCap / 3 - 4096;  // three values: a row just within the cap
  server_.reset();
  server_ = std::make_unique<LanServer>(0, 0);
  server_->limits.message_budget = kBudget;
  server_->limits.max_result_bytes = kCap;
  server_->start();
  const QString token = pair("dev-1");
  const QString till = pair("dev-2");
  // The batches from another device: one device opens at most 16 sessions.
  const QString batcher = pair("dev-3", QStringLiteral("Till C"));
  const QString wide = QStringLiteral("SELECT printf('%.*c', %1, 'a') AS a, printf('%.*c', %1, 'b') AS b, "
                                      "printf('%.*c', %1, 'c') AS c");
  const struct {
    int sessions;
    QStringList arguments;
    QString device = QStringLiteral("dev-1");
  } askers[] = {
      {6, {"0", wide.arg(kValue)}},
      {5, {"0", wide.arg(kValue) + ";;"}},
      {5, {"0", wide.arg("?1"), QStringLiteral("[%1]").arg(kValue)}},
      {3, {"sets=5000000", "INSERT INTO lan_probe (name) VALUES (?)"}, QStringLiteral("dev-3")},
  };
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const auto& asker : askers) {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("python3"), QStringList{test_file(QStringLiteral("big_messages.py")),
                                                          QString::number(server_->port), asker.device,
                                                          asker.device == "dev-1" ? token : batcher,
                                                          QString::number(asker.sessions)} +
                                                  asker.arguments);
    ASSERT_TRUE(process->waitForReadyRead(60000));
    ASSERT_EQ(QString::fromUtf8(process->readLine()).trimmed(), "ready");
    processes.push_back(std::move(process));
  }
  reset_peak_resident();
  const qint64 base = peak_resident_bytes();
  for (int i = 0; i < 3; ++i) {
    const QStringList sold = client({"connect tls", hello("dev-2", till), "recv",
                                     QStringLiteral(R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('sale %1')"})~").arg(i),
                                     "recvt", R"~(send {"op":"commit"})~", "recv"});
    ASSERT_EQ(sold.size(), 4);
    EXPECT_TRUE(sold[1].startsWith(R"~({"ok":true,)~")) << sold[1].toStdString();
    EXPECT_LT(sold[2].section(' ', 1).toDouble(), 5.0) << i;
  }
  // The reply's frame: its three texts and 94 bytes of the rest.
  const QString row_read = QStringLiteral(R"~({"ok":true,"columns":["a","b","c"],"rows... (%1) | {"ok":true,"in_tx":false})~")
                               .arg(3 * (kValue + 2) + 94);
  const QString batch_refused = QStringLiteral(
      R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"الطلب أكبر مما يتسع له الجهاز الرئيسي دفعة واحدة؛ قسّمه إلى طلبات أصغر"}} | {"ok":true,"in_tx":false})~");
  for (std::size_t i = 0; i < processes.size(); ++i) {
    SCOPED_TRACE(askers[i].arguments.value(0).toStdString());
    ASSERT_TRUE(processes[i]->waitForFinished(240000));
    const QStringList replies =
        QString::fromUtf8(processes[i]->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(replies.size(), askers[i].sessions);
    for (const QString& reply : replies)
      EXPECT_EQ(reply, i + 1 < processes.size() ? row_read : batch_refused) << reply.toStdString();
  }
  const qint64 cost = peak_resident_bytes() - base;
  EXPECT_LT(cost, kBudget + 16 * (3 * kValue + UNCOUNTED_MESSAGE_BYTES)) << cost / (1024 * 1024) << " MiB";
  EXPECT_EQ(probe_rows(), 3);
}

const QString kNeedsTooMuchMemory = QStringLiteral(
    R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"يحتاج الطلب من ذاكرة الجهاز الرئيسي أكثر مما يُعطى لطلب واحد؛ قسّمه إلى طلبات أصغر"}} | {"ok":true,"in_tx":false})~");

// Sessions of paired devices that each send one request at once (device,
// token, sessions, and big_messages.py's arguments after them).
struct Askers {
  QString device;
  QString token;
  int sessions;
  QStringList arguments;
  // ":serial": the sessions' requests one after another; ":hold": the
  // sessions stay open until all are answered.
  QString order = QString();
};

// A text of `bytes` (an even number of) letters, made at once: printf()
// writes a long one a character at a time, which the sanitizer's
// allocator copies each time.
QString letters(qint64 bytes) { return QStringLiteral("replace(hex(zeroblob(%1)), '0', 'x')").arg(bytes / 2); }

// A statement's text of `count` columns, each a text of `bytes` letters.
QString wide_row(int count, qint64 bytes) {
  QStringList columns;
  for (int i = 0; i < count; ++i) columns << QStringLiteral("%1 AS c%2").arg(letters(bytes)).arg(i);
  return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
}

// Whether the peak resident size can be measured here: the sanitizer's
// allocator keeps freed memory for a while.
bool peak_measured() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return reset_peak_resident();
#endif
}

// What the askers heard, and the main device's resident size before their
// sessions opened, its peak once they were open, its size once every
// statement was answered (the sessions still open, for askers that hold
// them) and once the sessions had all ended (-1 where it cannot be
// measured).
struct LanServerTest::Asked {
  std::vector<QStringList> replies;
  qint64 before = -1, base = -1, peak = -1, kept = -1, after = -1;
};

// The askers' requests at the real budget while a till sells three times,
// each sale within a few seconds.
LanServerTest::Asked LanServerTest::ask_and_sell(const std::vector<Askers>& askers, const QString& till) {
  Asked asked;
  const bool measured = peak_measured();
  if (measured) asked.before = resident_bytes();
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const Askers& asker : askers) {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("python3"), QStringList{test_file(QStringLiteral("big_messages.py")),
                                                          QString::number(server_->port), asker.device, asker.token,
                                                          QString::number(asker.sessions) + asker.order} +
                                                  asker.arguments);
    EXPECT_TRUE(process->waitForReadyRead(60000));
    EXPECT_EQ(QString::fromUtf8(process->readLine()).trimmed(), "ready");
    processes.push_back(std::move(process));
  }
  if (measured) {
    reset_peak_resident();
    asked.base = peak_resident_bytes();
  }
  for (int i = 0; i < 3; ++i) {
    const QStringList sold = client({"connect tls", hello("dev-2", till), "recv",
                                     QStringLiteral(R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('sale %1')"})~").arg(i),
                                     "recvt", R"~(send {"op":"commit"})~", "recv"});
    EXPECT_EQ(sold.size(), 4);
    EXPECT_TRUE(sold.value(1).startsWith(R"~({"ok":true,)~")) << sold.value(1).toStdString();
    // Generous for a loaded machine: a sale waits for no request's memory.
    EXPECT_LT(sold.value(2).section(' ', 1).toDouble(), 15.0) << i;
    EXPECT_EQ(sold.value(3), R"~({"ok":true,"in_tx":false})~");
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    QProcess& process = *processes[i];
    if (askers[i].order.contains(QLatin1String(":hold"))) {
      // Every statement answered, the sessions still open.
      QStringList lines = wait_lines(&process, askers[i].sessions + 1, 240000);
      EXPECT_EQ(lines.value(askers[i].sessions), "done");
      lines.removeAll(QStringLiteral("done"));
      asked.replies.push_back(lines);
    }
  }
  if (measured) asked.kept = resident_bytes();
  for (std::size_t i = 0; i < processes.size(); ++i) {
    QProcess& process = *processes[i];
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(240000));
    if (!askers[i].order.contains(QLatin1String(":hold")))
      asked.replies.push_back(QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
  }
  EXPECT_EQ(probe_rows(), 3);
  if (measured) {
    asked.peak = peak_resident_bytes();
    // Each session has ended, and given back what it held, once it is uncounted.
    EXPECT_TRUE(eventually([&] { return server_->connected_count() == 0; }, 30000));
    asked.after = resident_bytes();
  }
  return asked;
}

// The same, and how far the main device's peak rose over its size with the
// sessions open (-1 where it cannot be measured).
std::pair<std::vector<QStringList>, qint64> LanServerTest::ask_while_selling(const std::vector<Askers>& askers,
                                                                            const QString& till) {
  Asked asked = ask_and_sell(askers, till);
  return {std::move(asked.replies), asked.peak >= 0 ? asked.peak - asked.base : -1};
}

// What SQLite makes for a device's statement counts in the budget too,
// whatever the shape of its rows: at the real budget, sixteen sessions each
// read a stored row of three 14 MiB texts, and four of another device each
// ask for a row of twenty 16 MB texts, all at once. The stored rows are
// read a few at a time and all answered; the twenty-value rows, past what
// one request may take, are refused in words; the main device's peak over
// its size stays within the budget and 100 MiB; a till sells meanwhile.
TEST_F(LanServerTest, RowsOfEveryShapeFromAllSessionsStayWithinTheRealBudget) {
  const QString reader = pair("dev-1");
  const QString other = pair("dev-3", QStringLiteral("Till C"));
  const QString till = pair("dev-2");
  constexpr qint64 kWide = 14LL * 1024 * 1024;
  local_session([&](Connection& c) {
    c.execute(QStringLiteral("CREATE TABLE wide_probe (c0 TEXT, c1 TEXT, c2 TEXT)"));
    c.execute(QStringLiteral("INSERT INTO wide_probe %1").arg(wide_row(3, kWide)));
  });
  const auto [replies, cost] = ask_while_selling({{"dev-1", reader, 16, {"0", "SELECT c0, c1, c2 FROM wide_probe"}},
                                                  {"dev-3", other, 4, {"0", wide_row(20, 16000000)}}},
                                                 till);
  ASSERT_EQ(replies.size(), 2u);
  // The reply's frame: its three texts and the rest.
  const QString row_read = QStringLiteral(R"~({"ok":true,"columns":["c0","c1","c2"],"r... (%1) | {"ok":true,"in_tx":false})~")
                               .arg(3 * (kWide + 2) + 97);
  EXPECT_EQ(replies[0], QStringList(16, row_read)) << replies[0].join('\n').toStdString();
  EXPECT_EQ(replies[1], QStringList(4, kNeedsTooMuchMemory)) << replies[1].join('\n').toStdString();
  if (cost >= 0) EXPECT_LT(cost, MESSAGE_BUDGET_BYTES + 100LL * 1024 * 1024) << cost / (1024 * 1024) << " MiB";
}

// Sixteen sessions each send an executemany of 900 000 sets, which fit the
// budget one at a time: all are served, one after another, within the
// budget (the last waits longer than a request waits for room, while the
// others are served), and a till sells meanwhile. (Four under the
// sanitizer, which takes several times as long for each.)
TEST_F(LanServerTest, BatchesThatEachFitTheBudgetAreServedOneAfterAnother) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kSessions = 4;
#else
  constexpr int kSessions = 16;
#endif
  const QString token = pair("dev-1");
  const QString till = pair("dev-2");
  const auto [replies, cost] = ask_while_selling(
      {{"dev-1", token, kSessions, {"sets=900000", "UPDATE lan_probe SET data = NULL WHERE id = -1 - ?"}}}, till);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0],
            QStringList(kSessions, R"~({"ok":true,"columns":[],"rows":[],"lastrowid":null,"rowcount":0,"in_tx":true} | {"ok":true,"in_tx":false})~"))
      << replies[0].join('\n').toStdString();
  if (cost >= 0) EXPECT_LT(cost, MESSAGE_BUDGET_BYTES) << cost / (1024 * 1024) << " MiB";
}

// A statement for which SQLite would take more than one request may is
// refused in words and undone alone: a write with it (RETURNING a row of
// eight 15 MB texts) leaves nothing, a read of twenty 16 MB texts is
// refused too, and the transaction goes on with what it held before.
TEST_F(LanServerTest, AStatementPastWhatOneRequestMayTakeIsRefusedAndItsTransactionGoesOn) {
  const QString token = pair("dev-1");
  QStringList returning;
  for (int i = 0; i < 8; ++i) returning << QStringLiteral("%1 AS r%2").arg(letters(15000000)).arg(i);
  const QString refused = QStringLiteral(
      R"~({"ok":false,"in_tx":true,"error":{"type":"OperationalError","message":"يحتاج الطلب من ذاكرة الجهاز الرئيسي أكثر مما يُعطى لطلب واحد؛ قسّمه إلى طلبات أصغر"}})~");
  const QStringList lines = client(
      {"connect tls", hello("dev-1", token), "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('kept')"})~", "recv",
       QStringLiteral(R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('lost') RETURNING %1"})~")
           .arg(returning.join(", ")),
       "recv",
       QStringLiteral(R"~(send {"op":"execute","sql":"%1"})~").arg(wide_row(20, 16000000)), "recv",
       // Past the limit of one value: refused, neither run with NULL in its
       // place nor read as NULL.
       QStringLiteral(R"~(sendfill %1 {"op":"execute","sql":"INSERT INTO lan_probe (name, data) VALUES ('null', ?)","params":["@FILL@"]})~")
           .arg(MAX_VALUE_BYTES + 1),
       "recv", QStringLiteral(R"~(send {"op":"execute","sql":"SELECT %1 || 'x'"})~").arg(letters(MAX_VALUE_BYTES)),
       "recv",
       R"~(send {"op":"execute","sql":"SELECT name FROM lan_probe"})~", "recv", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[1], R"~({"ok":true,"columns":[],"rows":[],"lastrowid":1,"rowcount":1,"in_tx":true})~");
  EXPECT_EQ(lines[2], refused);
  EXPECT_EQ(lines[3], refused);
  // In words of the program's own, never SQLite's.
  const QString too_long =
      R"~({"ok":false,"in_tx":true,"error":{"type":"DataError","message":"في الطلب قيمة أطول مما يحفظه الجهاز الرئيسي في خانة واحدة؛ قسّمها أو اختصرها"}})~";
  EXPECT_EQ(lines[4], too_long);
  EXPECT_EQ(lines[5], too_long);
  EXPECT_EQ(lines[6], R"~({"ok":true,"columns":["name"],"rows":[["kept"]],"lastrowid":null,"rowcount":-1,"in_tx":true})~");
  EXPECT_EQ(lines[7], R"~({"ok":true,"in_tx":false})~");
  // Each device hears it in the interface language.
  EXPECT_EQ(Translator(QStringLiteral("en"))
                .refusal(QJsonDocument::fromJson(lines[2].toUtf8()).object()["error"].toObject()["message"].toString()),
            "The request needs more of the main device's memory than one request may take: split it into smaller ones");
  EXPECT_EQ(Translator(QStringLiteral("en"))
                .refusal(QJsonDocument::fromJson(lines[4].toUtf8()).object()["error"].toObject()["message"].toString()),
            "The request holds a value longer than the main device keeps in one field: split it or shorten it");
#if !defined(__SANITIZE_ADDRESS__)  // printf() writes its text a character at a time, each copied there
  // A session's printf() past the limit of one value is refused, as
  // SQLite's own gives NULL.
  const QStringList printed =
      client({"connect tls", hello("dev-1", token), "recv",
              QStringLiteral(R"~(send {"op":"execute","sql":"SELECT printf('%.*c', %1, 'x')"})~").arg(MAX_VALUE_BYTES + 1),
              "recv"});
  ASSERT_EQ(printed.size(), 2);
  EXPECT_EQ(printed[1], R"~({"ok":false,"in_tx":false,"error":{"type":"DataError","message":"في الطلب قيمة أطول مما يحفظه الجهاز الرئيسي في خانة واحدة؛ قسّمها أو اختصرها"}})~");
#endif
}

// A list of numbers "1,2,3,..." (joined by `separator`) whose text takes
// about `bytes`.
QString number_list(qint64 bytes, const QString& separator = QStringLiteral(",")) {
  QString list;
  list.reserve(bytes + 16);
  for (int i = 1; list.size() < bytes; ++i) {
    if (i > 1) list += separator;
    list += QString::number(i);
  }
  return list;
}

// Whether a session's line (a reply, " | ", the reply to what followed it)
// reads as answered or as refused in a sentence of the program's own, the
// session going on.
bool answered_or_refused_in_words(const QString& line) {
  const QString reply = line.section(QStringLiteral(" | "), 0, 0);
  if (line.section(QStringLiteral(" | "), 1) != QLatin1String(R"~({"ok":true,"in_tx":false})~")) return false;
  if (reply.startsWith(QLatin1String(R"~({"ok":true,)~"))) return true;
  const QString message = QJsonDocument::fromJson(reply.toUtf8()).object()["error"].toObject()["message"].toString();
  return !TRANSLATIONS().key_for_arabic(QStringLiteral("refusal."), message).isEmpty();
}

// Whatever SQLite spends a device's statement on (parsing a long text, the
// code it makes of it, an aggregate building its result), past what one
// request may take its allocation fails: at the real budget, sixteen
// sessions send each form at once, each is answered or refused in words,
// the main device's peak over its size stays within the budget and
// 100 MiB, a refused write leaves nothing, and a till sells meanwhile.
// (Four under the sanitizer, which takes several times as long for each
// and cannot measure the peak.)
TEST_F(LanServerTest, StatementsOfEveryFormFromAllSessionsStayWithinTheRealBudget) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kSessions = 4;
#else
  constexpr int kSessions = 16;
#endif
  const QString reader = pair("dev-1");
  const QString till = pair("dev-2");
  constexpr qint64 kWide = 14LL * 1024 * 1024;
  local_session([&](Connection& c) {
    c.execute(QStringLiteral("CREATE TABLE join_probe (x TEXT)"));
    c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1000) "
                             "INSERT INTO join_probe SELECT printf('item-%05d', i) FROM n"));
    c.execute(QStringLiteral("CREATE TABLE wide_probe (c0 TEXT, c1 TEXT, c2 TEXT)"));
    c.execute(QStringLiteral("INSERT INTO wide_probe %1").arg(wide_row(3, kWide)));
  });
  QTemporaryDir texts;
  ASSERT_TRUE(texts.isValid());
  int written = 0;
  // The statement's text in a file: longer than a command line takes.
  const auto in_file = [&](const QString& sql) {
    const QString path = texts.filePath(QStringLiteral("statement-%1.sql").arg(++written));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sql.toUtf8());
    return QStringLiteral("@") + path;
  };
  // Just under the size at which a message is counted at all.
  constexpr qint64 kUncounted = 1000000, kLarge = 4000000;
  const QString self_join = QStringLiteral(" FROM join_probe a, join_probe b");
  QStringList eight;
  for (int i = 0; i < 8; ++i) eight << QStringLiteral("json_group_array(%1.x)").arg(i % 2 ? 'a' : 'b');
  const struct {
    const char* form;
    QString sql;
    bool refused;  // each session's, for certain; otherwise answered or refused in words
  } forms[] = {
      {"a VALUES list of 1 MB",
       QStringLiteral("SELECT count(*) FROM (VALUES (%1))").arg(number_list(kUncounted, QStringLiteral("),("))), false},
      {"an IN list of 1 MB",
       QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(number_list(kUncounted)), false},
      {"an IN list of 4 MB",
       QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(number_list(kLarge)), true},
      {"a written VALUES list of 4 MB",
       QStringLiteral("INSERT INTO lan_probe (data) VALUES (%1)").arg(number_list(kLarge, QStringLiteral("),("))),
       true},
      {"json_group_array over a self-join", QStringLiteral("SELECT json_group_array(a.x || b.x)") + self_join, false},
      {"json_group_object over a self-join", QStringLiteral("SELECT json_group_object(a.x || b.x, b.x)") + self_join,
       false},
      {"eight aggregates", QStringLiteral("SELECT ") + eight.join(QStringLiteral(", ")) + self_join, false},
      {"a stored row of three wide values", QStringLiteral("SELECT c0, c1, c2 FROM wide_probe"), false},
  };
  for (const auto& test : forms) {
    SCOPED_TRACE(test.form);
    const auto [replies, cost] = ask_while_selling({{"dev-1", reader, kSessions, {"0", in_file(test.sql)}}}, till);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].size(), kSessions);
    for (const QString& reply : replies[0]) {
      EXPECT_TRUE(answered_or_refused_in_words(reply)) << reply.left(300).toStdString();
      if (test.refused) EXPECT_EQ(reply, kNeedsTooMuchMemory);
    }
    if (cost >= 0) EXPECT_LT(cost, MESSAGE_BUDGET_BYTES + 100LL * 1024 * 1024) << cost / (1024 * 1024) << " MiB";
    // The next form's sales start afresh.
    local_session([](Connection& c) { c.execute(QStringLiteral("DELETE FROM lan_probe")); });
  }
}

// What a device's statements leave behind on the main device once they are
// answered, by the form of what is sent: from many sessions at once or one
// after another, from one device and from three, one session sending many
// different large statements. At the real budget, with a till selling
// meanwhile, the main device's peak rises by less than the budget and
// 100 MiB, and its resident size once the sessions have ended is within
// 100 MiB of what it was before they opened; each statement is answered or
// refused in words, a refused one leaves nothing written, and the file
// stays whole. Each form is a test of its own, so that they run side by
// side.
struct KeptForm {
  const char* name;
  int devices;         // each with `sessions` sessions
  QString sessions;    // their number, and ":serial" for one after another
  QStringList (*statements)();  // what each session sends, in order
  bool attaches;       // the first statement attaches a database, refused
  // What one session of another device sent before, every statement of it
  // a change of the schema, refused in words (each connection, the shop's
  // own too, would parse a changed schema again).
  QStringList (*schema_changes)() = nullptr;
  // Each session's message is just under the size the budget counts: what
  // they hold at once stays within the bound of such messages.
  bool uncounted_messages = false;
};

QStringList in_list_of_1mb() {
  return {QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(number_list(1000000))};
}
QStringList in_list_of_60kb() {
  return {QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(number_list(60000))};
}
QStringList values_list_of_1mb() {
  return {QStringLiteral("SELECT count(*) FROM (VALUES (%1))").arg(number_list(1000000, QStringLiteral("),(")))};
}
QStringList different_in_lists() {
  const QString list = number_list(1000000);
  QStringList statements;
  for (int i = 0; i < 24; ++i)
    statements << QStringLiteral("SELECT count(*) FROM lan_probe WHERE id + %1 IN (%2)").arg(i).arg(list);
  return statements;
}
QStringList text_literals_of_8mb() {
  QStringList statements;
  for (int i = 0; i < 12; ++i)
    statements << QStringLiteral("SELECT length('%1%2') AS n").arg(i).arg(QString(8000000, QLatin1Char('t')));
  return statements;
}
QStringList attached_memory_filled() {
  // A table of a name the program makes at run time, which a session may make.
  QStringList statements{QStringLiteral("ATTACH ':memory:' AS kept"),
                         QStringLiteral("CREATE TABLE kept.audit_logs_archive (v BLOB)")};
  for (int i = 0; i < 24; ++i)
    statements << QStringLiteral("INSERT INTO kept.audit_logs_archive SELECT randomblob(1048576) FROM (WITH RECURSIVE c(i) AS "
                                 "(SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT 64) SELECT i FROM c)");
  return statements;
}
// Lists of one-digit values: the most values a text of its size holds.
QString dense_list(qint64 bytes, const QString& separator) {
  QString list;
  list.reserve(bytes + 16);
  list += QLatin1Char('1');
  while (list.size() < bytes) list += separator + QLatin1Char('1');
  return list;
}
QStringList dense_in_list_of_4mb() {
  return {QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(dense_list(4000000, QStringLiteral(",")))};
}
QStringList dense_values_list_of_1mb() {
  return {QStringLiteral("SELECT count(*) FROM (VALUES (%1))").arg(dense_list(1000000, QStringLiteral("),(")))};
}
// A text literal of 1 MB, as a column's default.
QString megabyte_default() { return QStringLiteral("TEXT DEFAULT '%1'").arg(QString(1000000, QLatin1Char('d'))); }
QStringList columns_added_with_1mb_defaults() {
  QStringList statements{QStringLiteral("CREATE TABLE IF NOT EXISTS audit_logs_archive AS SELECT * FROM audit_logs WHERE 0")};
  for (int i = 0; i < 8; ++i)
    statements << QStringLiteral("ALTER TABLE audit_logs_archive ADD COLUMN big_%1 %2").arg(i).arg(megabyte_default());
  return statements;
}
QStringList archive_renamed_and_made_again() {
  QStringList statements;
  for (int i = 0; i < 8; ++i)
    statements << QStringLiteral("CREATE TABLE audit_logs_archive (big %1)").arg(megabyte_default())
               << QStringLiteral("ALTER TABLE audit_logs_archive RENAME TO kept_%1").arg(i);
  return statements;
}
QStringList table_made_with_1mb_defaults() {
  QStringList columns;
  for (int i = 0; i < 8; ++i) columns << QStringLiteral("big_%1 %2").arg(i).arg(megabyte_default());
  return {QStringLiteral("CREATE TABLE IF NOT EXISTS audit_logs_archive (%1)").arg(columns.join(", "))};
}
// A write of a text just under the size the budget counts: each waits for
// the write turn holding its message.
QStringList write_of_1mb() {
  return {QStringLiteral("INSERT INTO kept_probe (name) VALUES ('%1')").arg(QString(1000000, QLatin1Char('w')))};
}
QStringList count_audit_logs() { return {QStringLiteral("SELECT count(*) FROM audit_logs")}; }
QStringList write_then_in_list_of_4mb() {
  return {QStringLiteral("INSERT INTO kept_probe (name) VALUES ('kept')"),
          QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(number_list(4000000))};
}

const KeptForm kKeptForms[] = {
    {"InListOf1MbFrom16SessionsOfOneDevice", 1, "16", in_list_of_1mb, false},
    {"ValuesListOf1MbFrom16SessionsOfOneDevice", 1, "16", values_list_of_1mb, false},
    {"InListOf1MbFrom48SessionsOfThreeDevices", 3, "16", in_list_of_1mb, false},
    {"ValuesListOf1MbFrom48SessionsOfThreeDevices", 3, "16", values_list_of_1mb, false},
    {"InListOf1MbFrom16SessionsOneAfterAnother", 1, "16:serial", in_list_of_1mb, false},
    // Within what a statement takes outside the budget: no share of it given back.
    {"InListOf60KbFrom48SessionsOfThreeDevices", 3, "16", in_list_of_60kb, false},
    {"TwentyFourDifferentInListsOnOneSession", 1, "1", different_in_lists, false},
    {"TwelveTextLiteralsOf8MbOnOneSession", 1, "1", text_literals_of_8mb, false},
    {"AnAttachedMemoryDatabaseFilledFromOneSession", 1, "1", attached_memory_filled, true},
    {"WriteThenInListOf4MbFrom16Sessions", 1, "16", write_then_in_list_of_4mb, false},
    // Refused while its text is read: what the reading took goes back at once.
    {"DenseInListOf4MbFrom16Sessions", 1, "16", dense_in_list_of_4mb, false},
    {"DenseValuesListOf1MbFrom16Sessions", 1, "16", dense_values_list_of_1mb, false},
    {"DenseValuesListOf1MbFrom48SessionsOfThreeDevices", 3, "16", dense_values_list_of_1mb, false},
    // After a device's changes of the schema, 48 sessions each parse it.
    {"ColumnsAddedWith1MbDefaultsThen48Sessions", 3, "16", count_audit_logs, false, columns_added_with_1mb_defaults},
    {"ArchiveRenamedAndMadeAgainThen48Sessions", 3, "16", count_audit_logs, false, archive_renamed_and_made_again},
    {"TableMadeWith1MbDefaultsThen48Sessions", 3, "16", count_audit_logs, false, table_made_with_1mb_defaults},
    {"WritesOf1MbFrom48SessionsOfThreeDevices", 3, "16", write_of_1mb, false, nullptr, true},
};

const QString kNotForPairedDevices = QStringLiteral(
    R"~({"ok":false,"in_tx":false,"error":{"type":"DatabaseError","message":"لا يُسمح لجهاز مقترن بهذا الطلب على الجهاز الرئيسي"}})~");

class LanServerKeptMemoryTest : public LanServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(LanServerKeptMemoryTest, WhatDeviceSessionsLeaveBehindStaysWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for a while";
#endif
  const KeptForm& form = kKeptForms[GetParam()];
  // Each measures its own process: one run after another would read the
  // other's leftovers as its own peak. CTest gives each a process of its
  // own; the program run whole measures the first it comes to.
  static int forms_run = 0;
  if (++forms_run > 1) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("TARNU_TEST_APART"))
        << "the memory forms run one to a process: as many apart shards as forms (" << std::size(kKeptForms) << ")";
    GTEST_SKIP() << "measured only in a process of its own: run it alone";
  }
  const QString till = pair("dev-2");
  const QString devices[] = {QStringLiteral("dev-1"), QStringLiteral("dev-3"), QStringLiteral("dev-4")};
  local_session([](Connection& c) { c.execute(QStringLiteral("CREATE TABLE kept_probe (id INTEGER PRIMARY KEY, name TEXT)")); });
  QTemporaryDir texts;
  ASSERT_TRUE(texts.isValid());
  const QString path = texts.filePath(QStringLiteral("statements.sql"));
  qsizetype statements = 0;
  {
    // Written, then gone before the main device is measured.
    const QStringList texts = form.statements();
    statements = texts.size();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(texts.join('\n').toUtf8());
  }
  std::vector<Askers> askers;
  if (form.schema_changes) {
    const QString changes = texts.filePath(QStringLiteral("changes.sql"));
    qsizetype count = 0;
    {
      const QStringList statements = form.schema_changes();
      count = statements.size();
      QFile file(changes);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(statements.join('\n').toUtf8());
    }
    QProcess process;
    process.start(QStringLiteral("python3"), {test_file(QStringLiteral("big_messages.py")), QString::number(server_->port),
                                              "dev-5", pair("dev-5", QStringLiteral("Till 5")), "1", "0",
                                              QStringLiteral("@") + changes});
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(120000));
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringList(count, kNotForPairedDevices).join(" | ") + R"~( | {"ok":true,"in_tx":false})~")
        << lines[1].left(300).toStdString();
  }
  for (int i = 0; i < form.devices; ++i)
    askers.push_back({devices[i], pair(devices[i], QStringLiteral("Till %1").arg(i)), form.sessions.section(':', 0, 0).toInt(),
                      {"0", QStringLiteral("@") + path},
                      QStringLiteral("%1:hold").arg(form.sessions.contains(':') ? ":serial" : "")});
  const Asked asked = ask_and_sell(askers, till);
  const QString& attach_refused = kNotForPairedDevices;
  qint64 committed = 0;
  ASSERT_EQ(asked.replies.size(), askers.size());
  for (std::size_t i = 0; i < askers.size(); ++i) {
    ASSERT_EQ(asked.replies[i].size(), askers[i].sessions);
    for (const QString& line : asked.replies[i]) {
      const QStringList replies = line.split(QStringLiteral(" | "));
      ASSERT_EQ(replies.size(), statements + 1) << line.left(300).toStdString();
      const QString follow = replies.back();
      EXPECT_EQ(follow, R"~({"ok":true,"in_tx":false})~") << line.left(300).toStdString();
      for (qsizetype r = 0; r < statements; ++r) {
        const QString& reply = replies[r];
        if (form.attaches) {
          // Attached nowhere, nothing after it has a database to fill.
          if (r == 0) EXPECT_EQ(reply, attach_refused);
          EXPECT_TRUE(reply.startsWith(QLatin1String(R"~({"ok":false,)~"))) << reply.left(300).toStdString();
        } else {
          EXPECT_TRUE(answered_or_refused_in_words(reply + QStringLiteral(" | {\"ok\":true,\"in_tx\":false}")))
              << reply.left(300).toStdString();
        }
      }
      // The last reply left a transaction open: the session committed it.
      const QString& last = replies[statements - 1];
      if (last.endsWith(QLatin1String(R"~("in_tx":true})~")) || last.startsWith(QLatin1String(R"~({"ok":false,"in_tx":true)~")))
        ++committed;
    }
  }
  // A refusal that undid the transaction left nothing of it; a transaction
  // that went on was committed whole.
  EXPECT_EQ(local_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM kept_probe").scalar().toLongLong(); }),
            committed);
  EXPECT_EQ(local_session([](Connection& c) { return c.execute("PRAGMA integrity_check").scalar().toString(); }), "ok");
  if (asked.peak < 0) return;
  constexpr qint64 kMiB = 1024 * 1024;
  std::printf("[ memory ] %s: before %lld MiB, peak +%lld MiB, answered %+lld MiB, ended %+lld MiB\n", form.name,
              static_cast<long long>(asked.before / kMiB), static_cast<long long>((asked.peak - asked.before) / kMiB),
              static_cast<long long>((asked.kept - asked.before) / kMiB),
              static_cast<long long>((asked.after - asked.before) / kMiB));
  EXPECT_LT(asked.peak - asked.before, MESSAGE_BUDGET_BYTES + 100 * kMiB) << (asked.peak - asked.before) / kMiB << " MiB";
  EXPECT_LT(asked.kept - asked.before, 100 * kMiB) << (asked.kept - asked.before) / kMiB << " MiB, sessions open";
  EXPECT_LT(asked.after - asked.before, 100 * kMiB) << (asked.after - asked.before) / kMiB << " MiB, sessions ended";
  // Over what the sessions keep: the messages, and one statement's run.
  if (form.uncounted_messages) {
    EXPECT_LT(asked.peak - asked.kept, UNCOUNTED_MESSAGES_BYTES + STATEMENT_FREE_BYTES + 16 * kMiB)
        << (asked.peak - asked.kept) / kMiB << " MiB past what the sessions keep";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LanServerKeptMemoryTest, ::testing::Range(0, static_cast<int>(std::size(kKeptForms))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kKeptForms[info.param].name); });

// A device reading a large reply slowly holds no more of the budget than
// its reply's bytes: another device's reply of 2 MB, which needs a share
// too, is served meanwhile within seconds, again and again.
TEST_F(LanServerTest, AReplyReadSlowlyLeavesRoomForAnotherDevicesLargeReply) {
  const QString slow = pair("dev-1");
  const QString other = pair("dev-3", QStringLiteral("Till C"));
  const auto rows = [](int count, char letter) {
    return QStringLiteral(R"~(send {"op":"execute","sql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT %1) SELECT x, printf('%.1000c', '%2') AS t FROM c"})~")
        .arg(count)
        .arg(QLatin1Char(letter));
  };
  // Some 40 MB at about 100 KB a second.
  QProcess* reader = background({"connect tls", hello("dev-1", slow), "recv", rows(40000, 'r'), "recvslow 100000"});
  ASSERT_EQ(wait_lines(reader, 2, 60000).value(1), "reading");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QStringList lines = client({"connect tls", hello("dev-3", other), "recv", rows(2000, 'o'), "recvt"});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String(R"~({"ok":true,"columns":["x","t"],"rows":[[1,"ooo)~")))
        << lines[1].left(300).toStdString();
    EXPECT_GT(lines[1].size(), 2000000);
    // Generous for a loaded machine; a reply left waiting is refused after 30 s.
    EXPECT_LT(lines[2].section(' ', 1).toDouble(), 15.0);
  }
  EXPECT_FALSE(reader->waitForFinished(0));  // still reading
}

// A large message whose statement takes more than a statement may outside
// the budget runs within a share of its own while its message holds one:
// served at once, not left waiting on the share its own message holds.
TEST_F(LanServerTest, ALargeMessageWhoseStatementNeedsAShareIsServed) {
  const QString token = pair("dev-1");
  const QStringList lines = client(
      {"connect tls", hello("dev-1", token), "recv",
       R"~(sendfill 3000000 {"op":"execute","sql":"SELECT length(replace(?, 'a', 'bbbb')) AS n","params":["@FILL@"]})~",
       "recvt"});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], R"~({"ok":true,"columns":["n"],"rows":[[12000000]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");
  EXPECT_LT(lines[2].section(' ', 1).toDouble(), 15.0);
}

// A write with RETURNING is answered as its rows are read, as a reading
// statement is: the reply names the changed rows and the new row's id, and
// a result past the cap is refused while it grows, its share of the budget
// heard on the way, never held whole first.
TEST_F(LanServerTest, WritesWithReturningAreAnsweredAsTheirRowsAreRead) {
  const QString token = pair("dev-1");
  const QStringList lines = client(
      {"connect tls", hello("dev-1", token), "recv",
       R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('one'), ('two') RETURNING id, name"})~", "recv",
       R"~(send {"op":"execute","sql":"UPDATE lan_probe SET name = name || '!' WHERE id = ? RETURNING name","params":[2]})~",
       "recv", R"~(send {"op":"execute","sql":"DELETE FROM lan_probe WHERE id = 1 RETURNING id"})~", "recv",
       R"~(send {"op":"execute","sql":"WITH w(n) AS (SELECT 'four') INSERT INTO lan_probe (name) SELECT n FROM w RETURNING name"})~",
       "recv", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[1], R"~({"ok":true,"columns":["id","name"],"rows":[[1,"one"],[2,"two"]],"lastrowid":2,"rowcount":2,"in_tx":true})~");
  EXPECT_EQ(lines[2], R"~({"ok":true,"columns":["name"],"rows":[["two!"]],"lastrowid":null,"rowcount":1,"in_tx":true})~");
  EXPECT_EQ(lines[3], R"~({"ok":true,"columns":["id"],"rows":[[1]],"lastrowid":null,"rowcount":1,"in_tx":true})~");
  // As the ordinary run counts: changes only of a statement that starts
  // with its write.
  EXPECT_EQ(lines[4], R"~({"ok":true,"columns":["name"],"rows":[["four"]],"lastrowid":null,"rowcount":-1,"in_tx":true})~");
  EXPECT_EQ(lines[5], R"~({"ok":true,"in_tx":false})~");
  EXPECT_EQ(probe_rows(), 2);

  // 100 000 new rows, each answered with 1000 letters: refused at the cap,
  // the main device holding no more than that meanwhile, and nothing of it
  // stays: outside a transaction it opens none (a commit then is refused),
  // inside one the transaction is as it was before it.
  const QString oversized = QStringLiteral(
      "INSERT INTO lan_probe (name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) "
      "SELECT 'row ' || x FROM c RETURNING id, printf('%.1000c', 'a') || id");
  server_->limits.max_result_bytes = 1024 * 1024;
  const bool measured = reset_peak_resident();
  const qint64 base = peak_resident_bytes();
  const QStringList refused = client({"connect tls", hello("dev-1", token), "recv",
                                      QStringLiteral(R"~(send {"op":"execute","sql":"%1"})~").arg(oversized), "recv",
                                      R"~(send {"op":"commit"})~", "recv"});
  const qint64 cost = peak_resident_bytes() - base;
  ASSERT_EQ(refused.size(), 3);
  EXPECT_EQ(refused[1],
            R"~({"ok":false,"in_tx":false,"error":{"type":"DataError","message":"نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة"}})~");
  EXPECT_EQ(refused[2],
            R"~({"ok":false,"in_tx":false,"error":{"type":"OperationalError","message":"cannot commit - no transaction is active"}})~");
  EXPECT_EQ(probe_rows(), 2);
  const QStringList inside = client(
      {"connect tls", hello("dev-1", token), "recv", R"~(send {"op":"execute","sql":"INSERT INTO lan_probe (name) VALUES ('before')"})~",
       "recv", QStringLiteral(R"~(send {"op":"execute","sql":"%1"})~").arg(oversized), "recv",
       R"~(send {"op":"execute","sql":"SELECT COUNT(*) FROM lan_probe"})~", "recv", R"~(send {"op":"commit"})~", "recv"});
  ASSERT_EQ(inside.size(), 5);
  EXPECT_EQ(inside[2],
            R"~({"ok":false,"in_tx":true,"error":{"type":"DataError","message":"نتيجة الطلب أكبر من المسموح بنقله عبر الشبكة"}})~");
  EXPECT_EQ(inside[3], R"~({"ok":true,"columns":["COUNT(*)"],"rows":[[3]],"lastrowid":null,"rowcount":-1,"in_tx":true})~");
  EXPECT_EQ(inside[4], R"~({"ok":true,"in_tx":false})~");
  EXPECT_EQ(probe_rows(), 3);
#if !defined(__SANITIZE_ADDRESS__)
  // Held whole, its rows took some 200 MiB before the cap was looked at.
  if (measured) {
    EXPECT_LT(cost, 64 << 20) << cost / (1024 * 1024) << " MiB";
  }
#else
  (void)measured;
  (void)cost;
#endif

  // What the session's reading hears: each size before its row joins the
  // reply, none past the cap.
  local_session([&](Connection& c) {
    QList<qint64> heard;
    EXPECT_THROW(read_rows_frame(c, oversized, MessageValue(), 1024 * 1024, [&](qint64 bytes) { heard << bytes; }),
                 DataError);
    ASSERT_GT(heard.size(), 1000);
    EXPECT_LE(heard.constLast(), 1024 * 1024);
    c.rollback();
    heard.clear();
    const std::optional<QByteArray> frame =
        read_rows_frame(c, QStringLiteral("UPDATE lan_probe SET name = 'three' WHERE id = 2 RETURNING name"), MessageValue(),
                        1024 * 1024, [&](qint64 bytes) { heard << bytes; });
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->mid(4), R"~({"ok":true,"columns":["name"],"rows":[["three"]],"lastrowid":null,"rowcount":1,"in_tx":true})~");
    EXPECT_EQ(heard.size(), 1);
    c.rollback();
  });
}

// Every statement with result columns is answered through the reading
// path, whatever follows it and however it is bound, and its texts and
// bytes reach the reply as write_json writes them.
TEST_F(LanServerTest, EveryStatementWithResultColumnsIsReadAsItsRowsAre) {
  const struct {
    const char* sql;
    MessageValue params;
    const char* rows;
  } cases[] = {
      {"SELECT 1 AS n", MessageValue(), "[[1]]"},
      {"SELECT 1 AS n;;", MessageValue(), "[[1]]"},
      {"SELECT 1 AS n; -- the last one", MessageValue(), "[[1]]"},
      {"SELECT 1 AS n /* a note */ ;\n", MessageValue(), "[[1]]"},
      {"SELECT ?1 || ?1 AS n", MessageValue(MessageList{MessageValue("ab")}), R"~([["abab"]])~"},
      {"SELECT ?2 AS n, ?1 AS m", MessageValue(MessageList{MessageValue(1), MessageValue(2)}), "[[2,1]]"},
      {"SELECT :a AS n", MessageValue(MessageMap{{"a", 5}}), "[[5]]"},
      {"SELECT 'a\"b\\c' || char(10, 1, 1575) AS n, x'00ff' AS b, 1.5 AS d, NULL AS z", MessageValue(),
       R"~([["a\"b\\c\n\u0001ا",{"$b":"AP8="},1.5,null]])~"},
      {"INSERT INTO lan_probe (name) VALUES ('r') RETURNING name;", MessageValue(), R"~([["r"]])~"},
  };
  local_session([&](Connection& c) {
    for (const auto& row : cases) {
      SCOPED_TRACE(row.sql);
      const std::optional<QByteArray> frame =
          read_rows_frame(c, QString::fromUtf8(row.sql), row.params, 1024 * 1024, [](qint64) {});
      ASSERT_TRUE(frame.has_value());
      EXPECT_TRUE(frame->contains(QByteArray(R"~("rows":)~") + row.rows + ",")) << frame->mid(4).toStdString();
    }
    c.rollback();
  });
}

// A statement kept for its next run is read by the layout it runs with: a
// table another connection widened meanwhile answers with its new column.
TEST_F(LanServerTest, AKeptStatementAnswersWithTheColumnsOfTheLayoutItRunsWith) {
  local_session([&](Connection& c) {
    c.execute(QStringLiteral("INSERT INTO lan_probe (name) VALUES ('k')"));
    c.commit();
    const QString sql = QStringLiteral("SELECT * FROM lan_probe WHERE name = 'k'");
    const std::optional<QByteArray> before = read_rows_frame(c, sql, MessageValue(), 1024 * 1024, [](qint64) {});
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(before->contains(R"~("columns":["id","name","data"],"rows":[[)~")) << before->mid(4).toStdString();
    {
      const auto other = SqliteConnection::open(DB_PATH());
      other->execute(QStringLiteral("ALTER TABLE lan_probe ADD COLUMN extra TEXT DEFAULT 'x'"));
      other->commit();
    }
    const std::optional<QByteArray> after = read_rows_frame(c, sql, MessageValue(), 1024 * 1024, [](qint64) {});
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->contains(R"~("columns":["id","name","data","extra"],"rows":[[)~")) << after->mid(4).toStdString();
    EXPECT_TRUE(after->contains(R"~(,null,"x"]])~")) << after->mid(4).toStdString();
  });
}

// A paired device runs the program's statements, never schema changes or
// settings of the connection.
TEST_F(LanServerTest, SessionsCannotChangeTheSchemaOrTheConnection) {
  const QString token = pair("dev-1");
  const QStringList refused = {
      "DROP TABLE lan_probe",
      "CREATE TABLE planted (a)",
      "CREATE TEMP TABLE scratch (a)",
      "ALTER TABLE lan_probe ADD COLUMN extra TEXT",
      "ALTER TABLE lan_probe RENAME TO renamed",
      "ALTER TABLE audit_logs ADD COLUMN extra TEXT",
      "DROP TABLE audit_logs_archive",
      "CREATE INDEX idx_probe_data ON lan_probe (data)",
      "DROP INDEX IF EXISTS idx_products_code",
      "CREATE TRIGGER planted AFTER INSERT ON lan_probe BEGIN DELETE FROM lan_probe; END",
      "CREATE TEMP TRIGGER planted AFTER INSERT ON lan_probe BEGIN DELETE FROM lan_probe; END",
      "DROP TRIGGER IF EXISTS trg_users_sync_track",
      "CREATE VIEW planted AS SELECT 1",
      "CREATE VIRTUAL TABLE planted USING fts5(a)",
      "REINDEX",
      "ANALYZE",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA writable_schema = ON",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA synchronous = OFF",
      "PRAGMA busy_timeout = 0",
      "PRAGMA recursive_triggers = ON",
      "PRAGMA cell_size_check = OFF",
      // Nor what the program makes on demand: the main device makes it.
      "CREATE TABLE IF NOT EXISTS local_secrets (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS audit_logs_archive AS SELECT * FROM audit_logs WHERE 0",
      "CREATE TABLE IF NOT EXISTS document_sequences (sequence_key TEXT PRIMARY KEY)",
      "ALTER TABLE audit_logs_archive ADD COLUMN added_later TEXT",
      "ALTER TABLE audit_logs_archive RENAME TO kept_0",
      "ALTER TABLE audit_logs_archive RENAME COLUMN id TO kept_id",
      "ALTER TABLE audit_logs_archive DROP COLUMN action",
      "CREATE TEMP VIEW planted AS SELECT 1",
  };
  const QStringList allowed = {
      "PRAGMA table_info(lan_probe)",
      "PRAGMA foreign_keys",
      "PRAGMA journal_mode",
      "PRAGMA page_count",
      "PRAGMA integrity_check",
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'lan_probe'",
      // The audit archive is there for a till to archive into.
      "PRAGMA table_info(audit_logs_archive)",
  };
  QStringList script{"connect tls", hello("dev-1", token), "recv"};
  for (const QString& sql : refused + allowed) {
    script << QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "execute"}, {"sql", sql}})) << "recv";
    script << R"~(send {"op":"rollback"})~" << "recv";
  }
  const QStringList lines = client(script);
  ASSERT_EQ(lines.size(), 1 + 2 * (refused.size() + allowed.size()));
  // Refused in the program's words, which each device reads in its language.
  for (int i = 0; i < refused.size(); ++i)
    EXPECT_EQ(lines[1 + 2 * i].toStdString(),
              R"~({"ok":false,"in_tx":false,"error":{"type":"DatabaseError","message":"لا يُسمح لجهاز مقترن بهذا الطلب على الجهاز الرئيسي"}})~")
        << refused[i].toStdString();
  for (int i = 0; i < allowed.size(); ++i) {
    const QString& line = lines[1 + 2 * (refused.size() + i)];
    EXPECT_TRUE(line.startsWith(R"~({"ok":true)~")) << allowed[i].toStdString() << " " << line.toStdString();
  }
  EXPECT_EQ(lines[1 + 2 * (refused.size() + 1)],
            R"~({"ok":true,"columns":["foreign_keys"],"rows":[[1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");
  // The main device's schema is as it was.
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('planted', 'renamed', 'idx_probe_data', 'kept_0')")
                  .scalar()
                  .toInt();
            }),
            0);
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM pragma_table_info('audit_logs_archive') "
                               "WHERE name IN ('added_later', 'kept_id', 'id', 'action')")
                  .scalar()
                  .toInt();
            }),
            2);
  EXPECT_EQ(probe_rows(), 0);
}

// Whatever a device sent, the main device's next backup is of the program's
// own schema and restores.
TEST_F(LanServerTest, ABackupMadeAfterADevicesSchemaChangesRestores) {
  const QString token = pair("dev-1");
  QStringList script{"connect tls", hello("dev-1", token), "recv"};
  const QStringList changes = {
      "ALTER TABLE audit_logs_archive RENAME TO kept_0",
      "CREATE TABLE IF NOT EXISTS audit_logs_archive (kept TEXT)",
      "ALTER TABLE audit_logs_archive ADD COLUMN kept TEXT DEFAULT 'x'",
      "ALTER TABLE audit_logs_archive RENAME COLUMN action TO kept_action",
      "CREATE TEMP TABLE kept_1 (a)",
      "CREATE TABLE IF NOT EXISTS local_secrets (kept TEXT)",
  };
  for (const QString& sql : changes)
    script << QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "execute"}, {"sql", sql}})) << "recv";
  const QStringList lines = client(script);
  ASSERT_EQ(lines.size(), 1 + changes.size());
  for (qsizetype i = 0; i < changes.size(); ++i)
    EXPECT_EQ(lines[1 + i].toStdString(), kNotForPairedDevices.toStdString()) << changes[i].toStdString();
  EXPECT_TRUE(eventually([&] { return server_->connected_count() == 0; }));
  local_session([](Connection& c) { c.execute(QStringLiteral("DROP TABLE lan_probe")); });
  BackupService service;
  const QString path = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(service.restore_backup(tarnu::testing::acting_administrator(), path).value("restored_from").toString(), path);
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'kept%'").scalar().toInt();
            }),
            0);
}

TEST_F(LanServerTest, SessionsCannotReachOtherFiles) {
  const QString token = pair("dev-1");
  const QString target = QDir(DATA_DIR()).filePath("elsewhere.sqlite3");
  const QStringList lines = client({"connect tls", hello("dev-1", token), "recv",
                                    QStringLiteral(R"~(send {"op":"execute","sql":"ATTACH DATABASE '%1' AS x"})~").arg(target), "recv",
                                    QStringLiteral(R"~(send {"op":"execute","sql":"VACUUM INTO '%1'"})~").arg(target), "recv",
                                    R"~(send {"op":"execute","sql":"DETACH DATABASE temp"})~", "recv",
                                    R"~(send {"op":"execute","sql":"SELECT load_extension('x')"})~", "recv",
                                    R"~(send {"op":"execute","sql":"SELECT device_id FROM lan_devices"})~", "recv",
                                    // Nor a database of the session's own, in memory or a temporary file.
                                    R"~(send {"op":"execute","sql":"ATTACH ':memory:' AS own"})~", "recv",
                                    R"~(send {"op":"execute","sql":"ATTACH '' AS own"})~", "recv"});
  ASSERT_EQ(lines.size(), 8);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(lines[i].startsWith(R"~({"ok":false,"in_tx":false,"error":)~")) << lines[i].toStdString();
  EXPECT_EQ(lines[5], R"~({"ok":true,"columns":["device_id"],"rows":[["dev-1"]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");
  EXPECT_FALSE(QFileInfo::exists(target));
  // Refused in the program's words, which each device reads in its language.
  const QString refused =
      R"~({"ok":false,"in_tx":false,"error":{"type":"DatabaseError","message":"لا يُسمح لجهاز مقترن بهذا الطلب على الجهاز الرئيسي"}})~";
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[6], refused);
  EXPECT_EQ(lines[7], refused);
  EXPECT_EQ(Translator(QStringLiteral("en"))
                .refusal(QJsonDocument::fromJson(lines[6].toUtf8()).object()["error"].toObject()["message"].toString()),
            "A paired device may not make this request of the main device");
}

// A device reaches nothing of the main device's process (no address of it
// answered, no library loaded, no tokenizer registered at an address it
// gives, no line in its log) and never rewrites the file or the schema
// table, nor sends two statements at once: each refused in the program's
// words, which a device reads in its language, whether or not a
// transaction is open, and the schema as it was.
TEST_F(LanServerTest, SessionsReachNothingOfTheProcessNorRewriteTheFileOrTheSchema) {
  const QString token = pair("dev-1");
  const QString target = QDir(DATA_DIR()).filePath("vacuumed.sqlite3");
  const auto schema = [] {
    return local_session([](Connection& c) {
      return c.execute("SELECT group_concat(type || name || tbl_name || rootpage || coalesce(sql, ''), '|') "
                       "FROM (SELECT * FROM sqlite_master ORDER BY name)")
                 .scalar()
                 .toString() +
             QString::number(c.execute("PRAGMA schema_version").scalar().toLongLong());
    });
  };
  const QString before = schema();
  const QStringList refused = {
      "SELECT fts3_tokenizer('simple')",
      "SELECT hex(FTS3_TOKENIZER('porter'))",
      "SELECT fts3_tokenizer('planted', x'0000000000000000')",
      "SELECT length(fts3_tokenizer('unicode61')) AS n",
      "SELECT load_extension('x')",
      "SELECT load_extension('x', 'sqlite3_x_init')",
      "SELECT sqlite_log(1, 'planted by a device')",
      "SELECT rtreenode(2, x'00')",
      "SELECT fts5(NULL)",
      "VACUUM",
      "VACUUM main",
      "vacuum temp",
      "/* kept small */ VACUUM",
      ";VACUUM",
      QStringLiteral("VACUUM INTO '%1'").arg(target),
      QStringLiteral("VACUUM main INTO '%1'").arg(target),
      // Its listing names the virtual table by its address.
      "EXPLAIN SELECT * FROM json_each('[1]')",
      "UPDATE sqlite_master SET sql = replace(sql, 'lan_probe', 'planted') WHERE name = 'lan_probe'",
      "UPDATE main.sqlite_schema SET name = 'planted' WHERE name = 'lan_probe'",
      "WITH t AS (SELECT 1) UPDATE sqlite_master SET sql = sql",
      "DELETE FROM sqlite_master WHERE name = 'lan_probe'",
      "INSERT INTO sqlite_master VALUES ('table', 'planted', 'planted', 0, 'CREATE TABLE planted (a)')",
      "DELETE FROM sqlite_temp_master",
      "UPDATE temp.sqlite_temp_schema SET sql = ''",
      "INSERT INTO sqlite_temp_schema VALUES ('table', 'planted', 'planted', 0, '')",
      // Nor a second statement after the first.
      "SELECT count(*) FROM lan_probe; DELETE FROM lan_probe",
  };
  const QString words = kNotForPairedDevices;
  const QString in_tx_words = QString(words).replace(R"~("in_tx":false)~", R"~("in_tx":true)~");
  const auto execute = [](const QString& sql) {
    return QStringLiteral("send ") + QString::fromUtf8(encode(MessageMap{{"op", "execute"}, {"sql", sql}}));
  };
  // Each alone, then each inside a transaction that goes on after it.
  QStringList script{"connect tls", hello("dev-1", token), "recv"};
  for (const QString& sql : refused) script << execute(sql) << "recv";
  script << execute("INSERT INTO lan_probe (name) VALUES ('kept')") << "recv";
  for (const QString& sql : refused) script << execute(sql) << "recv";
  script << R"~(send {"op":"commit"})~" << "recv";
  // What a device may do of the same kind.
  script << execute("EXPLAIN QUERY PLAN SELECT * FROM lan_probe WHERE name = 'kept'") << "recv";
  script << execute("SELECT count(*) FROM sqlite_master WHERE name = 'lan_probe'") << "recv";
  const QStringList lines = client(script);
  ASSERT_EQ(lines.size(), 1 + 2 * refused.size() + 4);
  EXPECT_TRUE(lines[1 + refused.size()].startsWith(R"~({"ok":true,)~")) << lines[1 + refused.size()].toStdString();
  for (qsizetype i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(lines[1 + i].toStdString(), words.toStdString()) << refused[i].toStdString();
    EXPECT_EQ(lines[2 + refused.size() + i].toStdString(), in_tx_words.toStdString()) << refused[i].toStdString();
  }
  EXPECT_EQ(lines[2 + 2 * refused.size()], R"~({"ok":true,"in_tx":false})~");
  EXPECT_TRUE(lines[3 + 2 * refused.size()].startsWith(R"~({"ok":true,"columns":["id","parent","notused","detail"])~"))
      << lines[3 + 2 * refused.size()].toStdString();
  EXPECT_EQ(lines[4 + 2 * refused.size()],
            R"~({"ok":true,"columns":["count(*)"],"rows":[[1]],"lastrowid":null,"rowcount":-1,"in_tx":false})~");
  // Read in each device's language.
  const QString message = QJsonDocument::fromJson(words.toUtf8()).object()["error"].toObject()["message"].toString();
  EXPECT_EQ(Translator(QStringLiteral("ar")).refusal(message), message);
  EXPECT_EQ(Translator(QStringLiteral("en")).refusal(message),
            "A paired device may not make this request of the main device");
  EXPECT_EQ(schema(), before);
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_EQ(probe_rows(), 1);
}

TEST_F(LanServerTest, TheRegistryFollowsPairingHelloAndRevocation) {
  const QString token = pair("dev-1");
  const auto column = [](const QString& name) {
    const auto run = run_process("sqlite3", {DB_PATH(), QStringLiteral("SELECT %1 FROM lan_devices WHERE device_id='dev-1'").arg(name)});
    return QString::fromUtf8(run.out).trimmed();
  };
  const auto sha = run_process("sh", {"-c", QStringLiteral("printf %s %1 | sha256sum").arg(token)});
  EXPECT_EQ(column("token_hash"), QString::fromUtf8(sha.out).section(' ', 0, 0));
  EXPECT_EQ(column("revoked"), "0");
  EXPECT_EQ(column("last_seen_at"), "");
  EXPECT_EQ(column("last_ip"), "127.0.0.1");
  client({"connect tls", hello("dev-1", token), "recv"});
  EXPECT_EQ(column("last_seen_at").size(), 19);
  // A registered device is not replaced by pairing under its id, with the
  // code right or wrong, until it is unlinked; its token keeps working.
  const QString hash = column("token_hash");
  const QString code = server_->start_pairing();
  EXPECT_EQ(client({"connect tls",
                    QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-1","device_name":"Thief"})~").arg(code),
                    "recv"}),
            QStringList({R"~({"ok":false,"error":{"type":"PairingError","message":"هذا الجهاز مقترن من قبل؛ ألغِ اقترانه من الجهاز الرئيسي أولاً ثم أعد الاقتران"}})~"}));
  EXPECT_EQ(column("token_hash"), hash);
  EXPECT_EQ(column("device_name"), "Till A");
  // The refusal used up nothing: the open code still pairs the new device.
  EXPECT_EQ(server_->pairing_code(), code);
  const QStringList newcomer = client(
      {"connect tls", QStringLiteral(R"~(send {"op":"pair","code":"%1","device_id":"dev-9"})~").arg(code), "recv"});
  ASSERT_EQ(newcomer.size(), 1);
  EXPECT_TRUE(newcomer[0].startsWith(R"~({"ok":true,"token":")~")) << newcomer[0].toStdString();
  EXPECT_EQ(server_->pairing_code(), std::nullopt);
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({hello_reply()}));
  server_->revoke_device("dev-1");
  EXPECT_EQ(column("revoked"), "1");
  const QString seen = column("last_seen_at");
  client({"connect tls", hello("dev-1", token), "recv"});
  EXPECT_EQ(column("last_seen_at"), seen);
  // Pairing again keeps one row, clears the flag and retires the old token.
  const QString fresh = pair("dev-1");
  EXPECT_EQ(column("revoked"), "0");
  EXPECT_EQ(column("COUNT(*)"), "1");
  EXPECT_EQ(client({"connect tls", hello("dev-1", token), "recv"}), QStringList({kAuthRefused}));
  EXPECT_EQ(client({"connect tls", hello("dev-1", fresh), "recv"}), QStringList({hello_reply()}));
}

TEST_F(LanServerTest, ServiceControllerDrivesTheService) {
  ServiceController controller(server_->port);
  const MessageMap idle = controller.status();
  EXPECT_EQ(idle.keys(), QStringList({"name", "app_version", "schema_version", "protocol", "connected", "pairing_code",
                                      "pairing_seconds_left"}));
  EXPECT_EQ(idle.value("pairing_code"), MessageValue());
  EXPECT_EQ(controller.pairing_seconds_left(), 0);

  EXPECT_EQ(admin_call("start_pairing", server_->port).to_map().value("seconds"), MessageValue(600));
  clock_now_ = clock_now_ + 0.5;
  EXPECT_EQ(controller.pairing_seconds_left(), 599);
  const QString code = controller.start_pairing();
  EXPECT_EQ(controller.status().value("pairing_code"), MessageValue(code));
  controller.stop_pairing();
  EXPECT_EQ(controller.status().value("pairing_code"), MessageValue());

  pair("dev-1");
  EXPECT_EQ(controller.list_devices().size(), 1);
  controller.revoke_device("dev-1");
  EXPECT_EQ(controller.list_devices()[0].to_map().value("revoked"), MessageValue(1));

  // The answer leaves before the shutdown runs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ran{false};
  server_->on_shutdown = [&] {
    released.wait_for(std::chrono::seconds(10));
    ran = true;
  };
  controller.shutdown();
  EXPECT_FALSE(ran.load());
  release.set_value();
  EXPECT_TRUE(eventually([&] { return ran.load(); }));

  // admin.key: 64 hex characters, no line break, owner-only, remade.
  const QString path = QDir(lan_dir()).filePath("admin.key");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  file.close();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromLatin1(content)).hasMatch());
  struct stat info {};
  ASSERT_EQ(::stat(path.toUtf8().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  QFile::remove(path);
  EXPECT_EQ(controller.status().value("connected"), MessageValue(0));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("  \n");
  file.close();
  const QString remade = admin_secret();
  EXPECT_EQ(remade.size(), 64);
  EXPECT_NE(remade.toLatin1(), content);
  EXPECT_NO_THROW(controller.status());
}

TEST_F(LanServerTest, ServiceControllerRefusesAServiceWithAnotherIdentity) {
  // Another certificate: made in a second data folder, then put back.
  QByteArray own_cert, own_key;
  {
    const auto [cert, key] = ensure_server_certificate();
    QFile c(cert), k(key);
    c.open(QIODevice::ReadOnly);
    k.open(QIODevice::ReadOnly);
    own_cert = c.readAll();
    own_key = k.readAll();
  }
  const auto [cert, key] = _paths();
  QFile::remove(cert);
  QFile::remove(key);
  TlsContext stranger = server_context();
  {
    QFile c(cert), k(key);
    QFile::remove(cert);
    QFile::remove(key);
    c.open(QIODevice::WriteOnly);
    c.write(own_cert);
    k.open(QIODevice::WriteOnly);
    k.write(own_key);
  }
  testing::LoopbackTlsServer impostor(std::move(stranger));
  try {
    admin_call("status", impostor.port());
    FAIL() << "an impostor was accepted";
  } catch (const TlsError& error) {
    EXPECT_EQ(error.message(), pin_error_message());
  }
}

TEST_F(LanServerTest, DiscoveryAnswersTheExactRequestOnly) {
  ASSERT_TRUE(server_->discovery_running());
  local_session([](Connection& c) { c.execute("INSERT INTO store_settings (id, store_name) VALUES (1, 'متجر الركن') "
              "ON CONFLICT(id) DO UPDATE SET store_name = excluded.store_name"); });
  const int udp = server_->discovery_port;
  const auto ask = [udp](const QString& payload) {
    const auto run = run_process("sh", {"-c", QStringLiteral("printf '%1' | timeout 2 socat -T1 - UDP-DATAGRAM:127.0.0.1:%2")
                                                  .arg(payload)
                                                  .arg(udp)});
    return QString::fromUtf8(run.out);
  };
  const QString closed = QStringLiteral(
                             R"~({"service": "tarnu", "protocol": 1, "name": "متجر الركن (TILL-2)", "host": "TILL-2", "port": %1, "fingerprint": "%2", "app_version": "%3", "pairing_open": false})~")
                             .arg(server_->port)
                             .arg(server_fingerprint(), app_version());
  EXPECT_EQ(ask("TARNU_DISCOVER_V1").toStdString(), closed.toStdString());
  EXPECT_EQ(ask("  TARNU_DISCOVER_V1\\n").toStdString(), closed.toStdString());
  server_->start_pairing();
  EXPECT_TRUE(ask("TARNU_DISCOVER_V1").endsWith(R"~("pairing_open": true})~"));
  EXPECT_EQ(ask("tarnu_discover_v1"), "");
  EXPECT_EQ(ask("TARNU_DISCOVER_V1x"), "");

  // After stop both ports bind again at once.
  const int tcp = server_->port;
  server_->stop();
  LanServer again(tcp, udp);
  again.start();
  EXPECT_EQ(again.port, tcp);
  EXPECT_TRUE(again.discovery_running());
}

TEST_F(LanServerTest, ATakenDiscoveryPortOnlyWarns) {
  const int udp = server_->discovery_port;
  LanServer second(0, udp);
  // SO_REUSEADDR lets UDP share on Linux only when both set it; take it
  // without sharing first.
  server_->stop();
  const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(udp));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  second.start();
  EXPECT_FALSE(second.discovery_running());
  EXPECT_TRUE(log_since_start().contains(QStringLiteral("تعذر تشغيل الاكتشاف التلقائي على المنفذ %1").arg(udp)));
  ::close(blocker);
}

TEST_F(LanServerTest, ATakenServicePortFailsTheStartAndLeavesNothingRunning) {
  LanServer idle(server_->port, 0);  // constructing opens nothing
  EXPECT_THROW(idle.start(), StreamError);
  EXPECT_FALSE(idle.discovery_running());
  EXPECT_NO_THROW(idle.stop());
  EXPECT_NO_THROW(idle.stop());
  EXPECT_EQ(client({"connect tls", R"~(send {"op":"nothing"})~", "recv"}), QStringList({"<closed>"}));
}

TEST_F(LanServerTest, RemoteCallsReachTheServices) {
  QStringList names;
  for (const auto& entry : server_->rpc) names << entry.first;
  EXPECT_EQ(names, QStringList({"server.info", "einvoice.send", "einvoice.resend_pending", "einvoice.status",
                                "backup.create", "backup.list", "document.save"}));
  install_lan_rpc_services();
  // The till names its user; the right is checked here on his stored account.
  const qint64 keeper = tarnu::testing::insert_test_user("keeper", "Secret#2024", 2);
  tarnu::testing::grant_rights(keeper, {"backup.manage"});
  const qint64 clerk = tarnu::testing::insert_test_user("clerk", "Secret#2024", 2);
  const QString token = pair("dev-1");
  const QStringList lines = client(
      {"connect tls",
       hello("dev-1", token),
       "recv",
       R"~(send {"op":"rpc","name":"server.info"})~",
       "recv",
       R"~(send {"op":"rpc","name":"einvoice.send","args":[{"id":1}]})~",
       "recv",
       R"~(send {"op":"rpc","name":"einvoice.resend_pending"})~",
       "recv",
       R"~(send {"op":"rpc","name":"einvoice.status"})~",
       "recv",
       QStringLiteral(R"~(send {"op":"rpc","name":"backup.create","args":["by position",%1]})~").arg(keeper),
       "recv",
       QStringLiteral(
           R"~(send {"op":"rpc","name":"backup.create","kwargs":{"notes":"by name","acting_user_id":%1}})~")
           .arg(keeper),
       "recv",
       R"~(send {"op":"rpc","name":"backup.create","kwargs":{"note":"typo"}})~",
       "recv",
       QStringLiteral(R"~(send {"op":"rpc","name":"backup.create","args":["no right",%1]})~").arg(clerk),
       "recv",
       R"~(send {"op":"rpc","name":"backup.create","args":["no user"]})~",
       "recv",
       R"~(send {"op":"rpc","name":"backup.list"})~",
       "recv"});
  ASSERT_EQ(lines.size(), 11);
  EXPECT_EQ(lines[1], QStringLiteral(R"~({"ok":true,"result":{"app_version":"%1","schema_version":%2,"protocol":1},"in_tx":false})~")
                          .arg(app_version())
                          .arg(schema_version()));
  EXPECT_EQ(lines[2],
            R"~({"ok":true,"result":{"success":true,"status":"SKIPPED","uuid":"","invoice_hash":"","icv":0,"qr_code":"","warnings":[],"errors":[],"raw_response":{},"message":"التكامل غير مفعّل"},"in_tx":false})~");
  EXPECT_EQ(lines[3], R"~({"ok":true,"result":[],"in_tx":false})~");
  EXPECT_EQ(lines[4], R"~({"ok":true,"result":{"status":"NotConnected","message":"لا توجد جهة ضريبية مفعّلة"},"in_tx":false})~");
  EXPECT_TRUE(lines[5].startsWith(R"~({"ok":true,"result":{"id":)~")) << lines[5].toStdString();
  EXPECT_TRUE(lines[6].contains(R"~("path":")~"));
  EXPECT_EQ(lines[7],
            R"~({"ok":false,"in_tx":false,"error":{"type":"RuntimeError","message":"_rpc_backup_create() got an unexpected keyword argument 'note'"}})~");
  EXPECT_EQ(
      lines[8],
      R"~({"ok":false,"in_tx":false,"error":{"type":"ValueError","message":"ليست لديك صلاحية هذا الإجراء: النسخ الاحتياطي"}})~");
  EXPECT_EQ(
      lines[9],
      R"~({"ok":false,"in_tx":false,"error":{"type":"ValueError","message":"المستخدم المنفذ غير موجود"}})~");
  const MessageList backups = decode(lines[10].toUtf8()).to_map().value("result").to_list();
  ASSERT_EQ(backups.size(), 2);
  EXPECT_EQ(backups[0].to_map().value("notes"), MessageValue("by name"));
  EXPECT_EQ(backups[1].to_map().value("notes"), MessageValue("by position"));
  EXPECT_EQ(backups[0].to_map().keys(), QStringList({"id", "backup_date", "backup_path", "file_size", "status", "notes"}));

  // Tables are copies.
  RpcTable one = default_rpc_handlers();
  one.removeFirst();
  EXPECT_EQ(default_rpc_handlers().size(), 7);
}

TEST(Jsonable, ValuesWithoutAJsonFormBecomeText) {
  EXPECT_EQ(_jsonable(QVariantList{1, "a"}), MessageValue(MessageList{1, "a"}));
  EXPECT_EQ(_jsonable(QVariantMap{{"1", 2}}), MessageValue(MessageMap{{"1", 2}}));
  EXPECT_EQ(_jsonable(QDateTime(QDate(2026, 12, 17), QTime(10, 5, 0))), MessageValue("2026-12-17 10:05:00"));
  EXPECT_EQ(_jsonable(QDate(2026, 12, 17)), MessageValue("2026-12-17"));
  EXPECT_EQ(_jsonable(QUrl::fromLocalFile("/data/backups/a.zip")), MessageValue("/data/backups/a.zip"));
  EXPECT_EQ(_jsonable(QVariant()), MessageValue());
  EXPECT_EQ(_jsonable(QVariant(true)), MessageValue(true));
}

}  // namespace
}  // namespace tarnu::network
