// The `--lan-server` process: run_service in this process for its two early
// ends, and the real program from an application folder of its own for the
// whole life of a service.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/network/discovery.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/tray.h"
#include "accounting_pos/database/connection.h"
#include "network/network_test_support.h"
#include "support/prepared_db.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu::network {
namespace {

using tarnu::testing::ScriptedPrompter;
using tarnu::testing::TempAppDir;

// The in-process test compares this with the box's whole first line, and the test of the real
// program looks for it on standard output followed by a line break, so a change of wording has to
// be made here too.
const QString kCannotStart = QStringLiteral("تعذر تشغيل خدمة الجهاز الرئيسي:");
const QString kNoTray = QStringLiteral("شريط المهام غير متاح؛ الخدمة تعمل بلا أيقونة");

// Returns a descriptor bound on all IPv4 interfaces, or -1 with nothing left open. With port 0 the
// kernel picks a free port, which getsockname then reports through bound_port. The caller owns the
// descriptor and must close it.
int bound_socket(int type, int port, int* bound_port = nullptr) {
  // Close-on-exec keeps the descriptor out of programs started from this process, which would
  // otherwise hold the port after it is closed here.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // If the query fails, *bound_port keeps the caller's value. The kernel fills in the port in
  // network byte order, hence ntohs.
  if (bound_port && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    *bound_port = ntohs(address.sin_port);
  return fd;
}

using tarnu::network::testing::free_service_port;

// Sets the variable for one scope. The destructor removes it and does not bring back an earlier
// value, so with two of them nested the variable is already gone when the inner one ends.
class PortVariable {
 public:
  explicit PortVariable(int port) { qputenv(PORT_ENV, QByteArray::number(port)); }
  ~PortVariable() { qunsetenv(PORT_ENV); }
};

TEST(ServicePorts, DefaultsFollowThePortVariable) {
  // Discovery sits one port below the service: with the variable at 52011 the server takes 52011
  // and listens for discovery on 52010.
  const struct {
    const char* value;
    int service;
    int discovery;
  } cases[] = {{nullptr, 47811, 47810}, {"52011", 52011, 52010}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Has to come before the server and the controller are made, since their ports are checked
    // straight after construction. The null case tests an absent variable, not an empty one.
    if (c.value) qputenv(PORT_ENV, c.value); else qunsetenv(PORT_ENV);
    const LanServer server;
    EXPECT_EQ(server.port, c.service);
    EXPECT_EQ(server.discovery_port, c.discovery);
    EXPECT_EQ(ServiceController().port, c.service);
  }
  qunsetenv(PORT_ENV);
}

// ---- run_service in this process ----

class RunServiceTest : public ::testing::Test {
 protected:
  // run_service sets up this process's log: in a folder that outlives the tests.
  static void SetUpTestSuite() {
    static QTemporaryDir logs;
    // The base folder points at the log folder just while the logger is set up; the call after it
    // takes the setting back, so that the tests do not find their data there.
    set_base_dir_for_tests(logs.path());
    setup_logger();
    set_base_dir_for_tests(QString());
  }
  void SetUp() override { tarnu::testing::ensure_gui_app(); }
  TempAppDir folder;
  // The order of these members matters: scoped is built from prompts, so prompts must be declared
  // first, and destruction in reverse order ends scoped before this share of the prompter goes.
  std::shared_ptr<ScriptedPrompter> prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scoped{prompts};
};

// The listener never accepts or sends anything. The kernel completes connections to a listening
// socket by itself, so this shows that a bare TCP connection is enough for run_service to take the
// port as served and return 0.
TEST_F(RunServiceTest, EndsAtOnceWhileSomethingAnswersOnTheServicePort) {
  int port = 0;
  // The socket stays bound from here on, so no other program can take the port between choosing it
  // and using it.
  const int listener = bound_socket(SOCK_STREAM, 0, &port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // run_service takes no port argument, so the variable must be set before the call.
  const PortVariable variable(port);
  EXPECT_EQ(run_service(), 0);
  EXPECT_TRUE(prompts->seen.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath("data/lan")));  // no server was made
  ::close(listener);
}

TEST_F(RunServiceTest, OperatingSystemErrorShowsTheBoxAndEndsWithOne) {
  ASSERT_TRUE(QDir().mkpath(QDir(folder.path()).filePath("data")));
  // A plain file where the service needs its lan folder makes creating that folder fail with an
  // operating system error, whatever rights the test runs with.
  QFile blocker(QDir(folder.path()).filePath("data/lan"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The port must be free here: if something answered on it, run_service would return 0 before it
  // ever reached the blocked folder.
  const int port = free_service_port();
  ASSERT_GT(port, 0);
  const PortVariable variable(port);

  EXPECT_EQ(run_service(), 1);
  ASSERT_EQ(prompts->seen.size(), 1);
  EXPECT_EQ(prompts->seen[0].kind, "critical");
  EXPECT_EQ(prompts->seen[0].title, "Tarnu");
  // The box text is two lines: the fixed sentence, then the system's own message. The second is
  // checked just for the blocked name, as the rest of its wording depends on the system.
  const QStringList lines = prompts->seen[0].text.split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], kCannotStart);
  EXPECT_TRUE(lines[1].contains("lan")) << lines[1].toStdString();
  EXPECT_FALSE(service_running(port));
}

// ---- the real program ----

// An application folder of its own holding the program (hard-linked beside
// the build's copy, copied where that fails), with a fresh data folder.
class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's tray tests need widgets: a plain core application made
    // first would be the only one the process can have.
    tarnu::testing::ensure_gui_app();
    ASSERT_TRUE(folder.isValid());
    program = QDir(folder.path()).filePath("Tarnu");
    const QByteArray source = QByteArrayLiteral(TARNU_PROGRAM);
    // A link returns 0 on success; any other result falls back to a full copy. Either way the
    // program runs from this folder, so its data and logs land here and not beside the build's
    // copy.
    if (::link(source.constData(), QFile::encodeName(program).constData()) != 0) {
      ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(source), program));
    }
    port = free_service_port();
    ASSERT_GT(port, 0);
  }
  // A failed ASSERT leaves a test early with the service still running. It is killed and waited
  // for here, before the fixture's temporary folder is removed. The discovery filter and the base
  // folder are settings of this process that outlive the fixture, so they are cleared for the next
  // test.
  void TearDown() override {
    if (service.state() != QProcess::NotRunning) {
      service.kill();
      service.waitForFinished();
    }
    set_discovery_target_filter({});
    set_base_dir_for_tests(QString());
  }

  // Starts from the inherited environment, so that PATH and library settings still reach the
  // program, and then overrides what must differ: the port, the Qt platform (offscreen needs no
  // display) and the configuration folder, which keeps the user's own settings out of the test.
  QProcessEnvironment environment(const QString& platform = QStringLiteral("offscreen")) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(PORT_ENV), QString::number(port));
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("XDG_CONFIG_HOME", QDir(folder.path()).filePath("config"));
    return env;
  }
  QString data(const QString& name) const { return QDir(folder.path()).filePath("data/" + name); }

  // Starts the service and waits until it listens (false when it ended first).
  bool start_service() {
    service.setProcessEnvironment(environment());
    service.start(program, {"--lan-server"});
    if (!service.waitForStarted(10000)) return false;
    // waitForFinished serves as the pause between two probes: it returns false after 100 ms while
    // the service lives and true as soon as it ends. 600 rounds of 100 ms allow about 60 seconds,
    // not counting the time the probes take.
    for (int waited = 0; waited < 60000; waited += 100) {
      if (service_running(port)) return true;
      if (service.waitForFinished(100)) return false;
    }
    return false;
  }

  // Runs a tool to its end and returns its standard output; its error output is dropped. A tool
  // that is missing or fails gives an empty or partial result rather than an error, so callers
  // have to check what they get.
  static QByteArray run(const QString& tool, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(tool, arguments);
    process.waitForStarted();
    process.write(input);
    // End of input is what lets tools that read standard input finish; without it the wait below
    // would run for its full 30 seconds.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
  }

  // The folder is made next to the built program, which puts both on the same file system as a
  // rule; a hard link cannot cross file systems.
  QTemporaryDir folder{QFileInfo(QStringLiteral(TARNU_PROGRAM)).absolutePath() + "/lan-service-XXXXXX"};
  QString program;
  int port = 0;
  QProcess service;
};

TEST_F(ServiceProcessTest, ServesAFreshFolderUntilAskedToStop) {
  const PortVariable variable(port);  // this side's defaults move with it
  // The streamed message is evaluated just when the assertion fails, so after a good start the
  // output stays buffered for the tray check at the end of the test.
  ASSERT_TRUE(start_service()) << service.readAllStandardOutput().toStdString();

  // The database is prepared.
  sqlite3* db = nullptr;
  // Read-only without the create flag: a missing database makes the open fail instead of leaving a
  // new empty file that would hide the problem.
  ASSERT_EQ(sqlite3_open_v2(data("accounting_pos.sqlite3").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // Table names are unique in sqlite_master, so a count of 2 means that both tables exist.
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('users', 'lan_devices')",
                     -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
  sqlite3_finalize(statement);
  // With the whole chart, so a till's first credit expense finds 2301.
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM accounts WHERE code IN ('1101', '2301', '5201')", -1, &statement,
                     nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 3);
  sqlite3_finalize(statement);
  sqlite3_close(db);

  // TLS on the service port with the lan certificate.
  const QStringList fingerprint_args{"x509", "-noout", "-fingerprint", "-sha256"};
  // The inner call gets no input, so s_client sees end of input at once and ends after printing
  // the certificate. The outer call finds the PEM block in that output and ignores the text around
  // it.
  const QByteArray served = run("openssl", fingerprint_args,
                                run("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port)}));
  const QByteArray stored = run("openssl", QStringList(fingerprint_args) << "-in" << data("lan/server_cert.pem"));
  // Checked before the comparison, because two failed openssl runs would both give an empty result
  // and compare equal.
  EXPECT_TRUE(stored.startsWith("sha256 Fingerprint=")) << stored.toStdString();
  EXPECT_EQ(served, stored);

  // Discovery on the port below, asked on loopback only.
  set_base_dir_for_tests(folder.path());
  // discover_servers also tries broadcast addresses; the filter refuses every target outside
  // 127.*, so no request leaves this machine and no other device can add to the result.
  set_discovery_target_filter([](const QString& target) { return target.startsWith(QLatin1String("127.")); });
  const QList<MessageMap> found = discover_servers(1.5, discovery_port(), {"127.0.0.1"});
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].value("port").to_int(), port);
  EXPECT_EQ(found[0].value("fingerprint").to_text(), server_fingerprint());

  // A second start leaves at once.
  QProcess second;
  second.setProcessEnvironment(environment());
  second.start(program, {"--lan-server"});
  // Both starts share the port and the folder. The second ends with code 0, as after a normal
  // stop, so the probe below is needed to show that the first still serves.
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(service_running(port));

  // The admin channel stops it.
  ServiceController().shutdown();
  // A return from shutdown is not taken as the end of the process; the exit status and code can be
  // read once it has finished.
  ASSERT_TRUE(service.waitForFinished(30000));
  EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(service.exitCode(), 0);
  EXPECT_FALSE(service_running(port));

  // No tray here: the warning, and it served all the same.
  const QString out = QString::fromUtf8(service.readAllStandardOutput());
  EXPECT_TRUE(out.contains(kNoTray)) << out.toStdString();
  QFile log(QDir(folder.path()).filePath("logs/app.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(kNoTray));
}

// A till holds sessions open while the service is told to stop: the
// process ends normally every time (run with --gtest_repeat for more rounds).
TEST_F(ServiceProcessTest, StopsCleanlyWhileATillIsConnected) {
  const PortVariable variable(port);
  // Set before the database is prepared, so that the books are written into the folder from which
  // the service will run.
  set_base_dir_for_tests(folder.path());
  // A shop with its books set up and one product in stock.
  tarnu::testing::prepare_test_database();
  local_session([](Connection& c) {
    c.execute("INSERT INTO products (id, code, name_ar, average_cost, public_sale_price) VALUES (1, 'T1', 'صنف', 4, 10)");
    c.execute("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
              "VALUES (1, 1, 1000, 1000)");
  });
  // Called before the first service starts, so that this process does not go on holding pooled
  // connections to the database that the service is about to open.
  drop_pooled_connections();
  QTemporaryDir till_folder;
  // The rounds share one database and one till folder, but each has a new service process, pairing
  // code and device name, till-1 to till-5.
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(start_service()) << service.readAllStandardOutput().toStdString();
    const QString code = ServiceController().start_pairing();
    QProcess till;
    // Standard output carries the line-by-line exchange with the till, so its errors go straight
    // to the test's own error output and cannot mix with the replies.
    till.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    till.start(QStringLiteral(TARNU_LAN_TILL), {till_folder.path(), QString::number(port), server_fingerprint(), code,
                                                QStringLiteral("till-%1").arg(round)});
    ASSERT_TRUE(till.waitForStarted(10000));
    // Loops because one readyRead may bring just part of a line. After 30 seconds of silence, or
    // when the till ends, it returns an empty string, which fails the caller's comparison instead
    // of hanging the test.
    const auto next_line = [&till] {
      while (!till.canReadLine()) {
        if (!till.waitForReadyRead(30000)) return QString();
      }
      return QString::fromUtf8(till.readLine()).trimmed();
    };
    ASSERT_EQ(next_line(), "ready");
    // The till answers a batch with one "sold" line for each sale and then "done", so this one
    // gives three lines to read.
    till.write("sell 2 1 1\n");
    for (int sale = 0; sale < 2; ++sale) {
      const QString line = next_line();
      EXPECT_TRUE(line.startsWith("sold ")) << line.toStdString();
    }
    EXPECT_EQ(next_line(), "done");
    // The batch is over and the till idle, yet it still counts as connected: the state the stop
    // below has to cope with.
    ASSERT_EQ(ServiceController().status().value("connected").to_int(), 1);

    // Stopped while the till is selling.
    till.write("sell 1000 1 1\n");
    // No event loop runs here, so the wait is what pushes the buffered command to the till.
    till.waitForBytesWritten(5000);
    EXPECT_TRUE(next_line().startsWith("sold "));
    ServiceController().shutdown();
    ASSERT_TRUE(service.waitForFinished(30000));
    // NormalExit rules out an end by a signal, such as a crash while sessions are being closed;
    // the exit code alone would not tell.
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << service.readAllStandardError().toStdString();
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_FALSE(service_running(port));
    till.closeWriteChannel();
    // The wait after the kill collects the killed process; for a till that has already ended it
    // returns at once.
    if (!till.waitForFinished(10000)) till.kill();
    till.waitForFinished(5000);
  }
}

// The box is a real window: under an X server of its own, found by its
// title and closed with Enter, as a user would.
TEST_F(ServiceProcessTest, OperatingSystemErrorShowsTheBoxAndEndsWithOne) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(QDir().mkpath(data("")));
  QFile blocker(data("lan"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  QProcess xserver;
  // With -displayfd the X server picks a free display number itself and writes it to the given
  // descriptor, here standard output, once it is ready for clients. So no number can clash with a
  // display already in use.
  xserver.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(xserver.waitForStarted(10000));
  QByteArray number;
  // Collects output until the line break, as the number may arrive in pieces. An answer of "99"
  // and a line break becomes ":99"; no answer leaves just ":", which the size check refuses.
  for (int waited = 0; waited < 20000 && !number.contains('\n'); waited += 100) {
    xserver.waitForReadyRead(100);
    number += xserver.readAllStandardOutput();
  }
  const QString display = ":" + QString::fromLatin1(number.trimmed());
  ASSERT_GT(display.size(), 1);

  QProcessEnvironment env = environment("xcb");
  env.insert("DISPLAY", display);
  service.setProcessEnvironment(env);
  service.start(program, {"--lan-server"});
  ASSERT_TRUE(service.waitForStarted(10000));

  QProcess search;
  search.setProcessEnvironment(env);
  // --sync keeps xdotool waiting until a window matches, so the 30-second limit below is what ends
  // the search when no box appears. The anchored pattern matches the exact title, not a longer one
  // that contains it.
  search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Tarnu$"});
  const bool found = search.waitForFinished(30000);
  const QByteArray window = search.readAllStandardOutput().split('\n').value(0).trimmed();
  EXPECT_TRUE(found && !window.isEmpty());
  EXPECT_EQ(service.state(), QProcess::Running);  // waiting on the box

  QProcess key;
  key.setProcessEnvironment(env);
  // No window manager is started on this display to give the box the focus, so it is set by hand
  // before the key is sent.
  key.start("xdotool", {"windowfocus", "--sync", QString::fromLatin1(window), "key", "Return"});
  key.waitForFinished(10000);
  ASSERT_TRUE(service.waitForFinished(30000));
  EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(service.exitCode(), 1);
  const QString out = QString::fromUtf8(service.readAllStandardOutput());
  EXPECT_TRUE(out.contains(kCannotStart + "\n")) << out.toStdString();
  EXPECT_FALSE(service_running(port));

  xserver.terminate();
  xserver.waitForFinished(5000);
}

}  // namespace
}  // namespace tarnu::network
