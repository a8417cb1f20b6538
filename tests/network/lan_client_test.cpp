#include "accounting_pos/network/client.h"

#include <cmath>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <thread>
#include <vector>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "accounting_pos/repositories/audit_repository.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/utils/database_security.h"
#include "network_test_support.h"
#include "support/delayed_link.h"
#include "support/every_document.h"
#include "support/lan_client_mode.h"
#include "support/forwarding_connection.h"
#include "support/prepared_db.h"

namespace tarnu::network {
namespace {

using testing::free_tcp_port;
using testing::test_file;

const QString kAuthRefusal = QStringLiteral("هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه");
const QString kPinFailure = QStringLiteral("فشل الاتصال الآمن بالجهاز الرئيسي: بصمة الجهاز الرئيسي لا تطابق البصمة المحفوظة عند الاقتران");
const QString kLinkLost = QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: ");

// Expects `body` to throw E; returns its message.
template <class E>
QString message_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const E& error) {
    return error.message();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another error: " << other.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// Expects `body` to throw a database error; returns its exact kind, where a
// catch of a base class would also take its subclasses.
QString kind_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.kind();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another error: " << other.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// A TCP relay on 127.0.0.1 in front of the data server. Armed, it forwards
// the next request of a connection and then drops that connection (cut) or
// withholds the reply (hold) instead of passing the reply back. Stalled, it
// drops the connection on the till's side at once and keeps the request on
// the way: it reaches the main device a moment after the next bytes of any
// other connection have passed (a commit still on its way when the till
// asks how its save ended).
class Relay {
 public:
  // Trickle: of the answers to the next request and after, what follows
  // their first 17,000 bytes (an encrypted record and more) comes back in
  // small pieces a moment apart.
  enum class Mode { Pass, Cut, Hold, Trickle, Stall };
  explicit Relay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : pipes_) t.join();
  }
  // Applies to the next bytes a client sends; arm it on an open, quiet channel.
  void arm(Mode mode) { armed_ = mode; }
  // From now on the main device says nothing to anyone, new connections
  // (the watch's checks) included, as a main device that hangs.
  void freeze() { frozen_ = true; }

  int port = 0;

 private:
  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(target_));
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pipes_.emplace_back([this, client, server] { pipe(client, server); });
    }
  }
  void pipe(int client, int server) {
    bool holding = false, trickling = false;
    ssize_t answered = 0;  // bytes of the answer to the client's last request
    char buffer[65536];
    while (!stopping_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (armed_ == Mode::Stall) {
          armed_ = Mode::Pass;
          stall(client, server, QByteArray(buffer, static_cast<qsizetype>(n)));
          return;
        }
        ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        answered = 0;
        ++passed_;
        if (armed_ != Mode::Pass) {
          const Mode mode = armed_.exchange(Mode::Pass);
          if (mode == Mode::Cut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request runs there
            break;
          }
          if (mode == Mode::Trickle) {
            trickling = true;
          } else {
            holding = true;
          }
        }
      }
      if (fds[1].revents) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (ssize_t sent = 0; !holding && !frozen_ && sent < n;) {
          const bool slow = trickling && answered >= 17000;
          const ssize_t piece = std::min<ssize_t>(n - sent, slow ? 3000 : std::max<ssize_t>(17000 - answered, 3000));
          if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(8));
          ::send(client, buffer + sent, static_cast<size_t>(piece), MSG_NOSIGNAL);
          sent += piece;
          answered += piece;
        }
      }
    }
    ::close(client);
    ::close(server);
  }
  void stall(int client, int server, const QByteArray& request) {
    ::close(client);
    const quint64 before = passed_;
    while (!stopping_ && passed_ == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The other connection's question is read there first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::send(server, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    // Its answer is read and dropped, then the main device sees the end.
    char buffer[4096];
    pollfd fd{server, POLLIN, 0};
    if (::poll(&fd, 1, 5000) > 0) (void)::recv(server, buffer, sizeof buffer, 0);
    ::close(server);
  }

  int target_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<Mode> armed_{Mode::Pass};
  std::atomic<bool> frozen_{false};
  std::atomic<quint64> passed_{0};  // requests passed on, of all connections
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
};

// A real data server on 127.0.0.1 (ports chosen by the system) and this
// process saved as a client device paired with it by a real code.
// A till's connection whose next `drops` commits reach the main device and
// are stored there while their answers are lost on the way back.
class AnswerDroppingConnection : public tarnu::testing::ForwardingConnection {
 public:
  AnswerDroppingConnection(Relay& relay, int& drops)
      : ForwardingConnection(std::make_unique<RemoteConnection>()), relay_(relay), drops_(drops) {}

 protected:
  void committing() override {
    if (drops_ <= 0) return;
    --drops_;
    relay_.arm(Relay::Mode::Cut);
  }

 private:
  Relay& relay_;
  int& drops_;
};

class LanClientTest : public tarnu::testing::PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    set_host_network(std::make_shared<FixedHostNetwork>(QStringLiteral("MAIN"), QStringList()));
    local_session([](Connection& c) {
      c.execute(QStringLiteral("CREATE TABLE lan_probe (id INTEGER PRIMARY KEY, name TEXT UNIQUE, data BLOB)"));
    });
    install_lan_rpc_services();
    // This process hosts the main device too: its own database work stays
    // local, and the client side is reached through RemoteConnection.
    set_network_client_probe([] { return false; });
    start_server(0);
    reset_pool();
    client_timeouts() = ClientTimeouts{};
    auto settings = std::make_shared<NetworkSettings>();
    settings->device_id = QStringLiteral("till-1");
    settings->device_name = QStringLiteral("Till 1");
    const auto [token, info] = pair(QStringLiteral("127.0.0.1"), server_->port, server_->fingerprint,
                                    QStringLiteral("  ") + server_->start_pairing() + QStringLiteral(" \n"), *settings);
    EXPECT_EQ(info.value("schema_version").to_int(), server_->_info().value("schema_version").to_int());
    settings->mode = QStringLiteral("client");
    settings->server = ServerLink{QStringLiteral("127.0.0.1"), server_->port, server_->fingerprint, token, "MAIN"};
    save(settings);
  }

  void TearDown() override {
    reset_pool();
    client_timeouts() = ClientTimeouts{};
    server_.reset();
    set_rpc_services({});
    set_network_client_probe({});
    set_remote_connection_factory({});
    set_server_info_provider({});
    set_host_network(nullptr);
  }

  // On `port`, or with none on a restartable one (some tests restart it there).
  void start_server(int port) {
    const auto start = [this](int on) {
      server_ = std::make_unique<LanServer>(on, 0);
      server_->start();
    };
    if (port > 0) {
      start(port);
    } else {
      tarnu::testing::start_on_restartable_port(start);
    }
  }

  static void set_link(const std::function<void(ServerLink&)>& change) {
    auto settings = std::make_shared<NetworkSettings>(*load());
    change(settings->server);
    save(settings);
  }

  // This process as a till whose next `drops` commits reach the main
  // device through `relay` and are stored there with their answers lost.
  static void lose_commit_answers(Relay& relay, int& drops) {
    set_link([&](ServerLink& link) { link.port = relay.port; });
    document_key_wait() = DocumentKeyWait{3, 10};
    set_remote_connection_factory(
        [&] { return ConnectionPtr(std::make_unique<AnswerDroppingConnection>(relay, drops)); });
    set_network_client_probe([] { return true; });
  }

  static qint64 probe_rows() {
    return local_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM lan_probe").scalar().toLongLong(); });
  }

  std::unique_ptr<LanServer> server_;
};

TEST_F(LanClientTest, UnitOfWorkRunsOnTheMainDeviceAndReadsLikeLocalRows) {
  {
    RemoteConnection c;
    EXPECT_TRUE(c.is_remote());
    EXPECT_FALSE(c.in_transaction());
    Cursor inserted = c.execute("INSERT INTO lan_probe (name, data) VALUES (?, ?)", {QStringLiteral("شاي"), QByteArray("\x00\x01", 2)});
    EXPECT_TRUE(c.in_transaction());
    EXPECT_EQ(inserted.rowcount(), 1);
    EXPECT_GT(inserted.lastrowid(), 0);
    EXPECT_FALSE(inserted.description().has_value());
    EXPECT_FALSE(inserted.fetchone().has_value());
    c.execute("INSERT INTO lan_probe (name) VALUES (:name)", QVariantMap{{"name", "Tea"}});
    c.executemany("INSERT INTO lan_probe (name) VALUES (?)", {{"a"}, {"b"}});
    EXPECT_EQ(probe_rows(), 0);  // not committed yet
    c.commit();
    EXPECT_FALSE(c.in_transaction());
    c.close();
  }
  EXPECT_EQ(probe_rows(), 4);

  RemoteConnection c;
  Cursor cursor = c.execute("SELECT id, name, data, id FROM lan_probe ORDER BY id");
  ASSERT_TRUE(cursor.description().has_value());
  EXPECT_EQ(cursor.description()->size(), 4);
  const std::optional<Row> first = cursor.fetchone();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["NAME"].toString(), QStringLiteral("شاي"));
  EXPECT_EQ((*first)["data"].toByteArray(), QByteArray("\x00\x01", 2));
  EXPECT_EQ(first->keys(), QStringList({"id", "name", "data", "id"}));
  EXPECT_THROW((*first)["price"], ProgrammingError);
  EXPECT_EQ(cursor.fetchmany(2).size(), 2);
  EXPECT_EQ(cursor.fetchall().size(), 1);
  EXPECT_FALSE(cursor.fetchone().has_value());
  EXPECT_FALSE(c.in_transaction());
  c.commit();  // nothing open: nothing sent
  c.close();
  c.close();
  EXPECT_EQ(message_of<ProgrammingError>([&] { c.execute("SELECT 1"); }), "Cannot operate on a closed database.");
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(LanClientTest, ErrorRepliesArriveAsLocalErrorsAndAreNeverRetried) {
  RemoteConnection c;
  c.execute("INSERT INTO lan_probe (name) VALUES ('x')");
  EXPECT_THROW(c.execute("INSERT INTO lan_probe (name) VALUES ('x')"), IntegrityError);
  EXPECT_TRUE(c.in_transaction());  // the error reply said so; the channel still serves
  c.execute("INSERT INTO lan_probe (name) VALUES ('y')");
  c.rollback();
  EXPECT_EQ(probe_rows(), 0);

  const QString broken = message_of<OperationalError>([&] { c.execute("SELEC nonsense"); });
  EXPECT_FALSE(broken.startsWith(kLinkLost));
  EXPECT_THROW(c.execute("SELECT * FROM no_such_table"), OperationalError);
  try {
    c.execute("SELECT * FROM no_such_table");
  } catch (const ServerUnavailableError&) {
    ADD_FAILURE() << "a statement error is not a lost link";
  } catch (const OperationalError&) {
  }
  EXPECT_EQ(message_of<NotSupportedError>([&] { c.execute_script("SELECT 1;"); }),
            QStringLiteral("executescript غير مدعوم على الجهاز الفرعي"));
}

// A unit of work whose statement needs more of the main device's memory
// than one request may take fails with the keyed sentence, which says
// whether the main device undid the whole transaction; nothing of the unit
// stays, and the next unit of work on the same channel works.
TEST_F(LanClientTest, AUnitOfWorkPastTheMainDevicesMemoryFailsInWordsAndTheNextWorks) {
  QString list = QStringLiteral("1");
  for (int i = 2; list.size() < 4000000; ++i) list += QLatin1Char(',') + QString::number(i);
  const struct {
    const char* what;
    QString sql;
    const char* english;
  } cases[] = {
      {"refused while it is read, the transaction kept",
       QStringLiteral("SELECT count(*) FROM lan_probe WHERE id IN (%1)").arg(list),
       "The request needs more of the main device's memory than one request may take: split it into smaller ones"},
      {"refused while it runs, the transaction ended by the main device",
       QStringLiteral("INSERT INTO lan_probe (name) VALUES ((WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                      "FROM c LIMIT 40000) SELECT json_group_array(hex(zeroblob(200))) FROM c))"),
       "The request needs more of the main device's memory than one request may take, so the whole operation was "
       "cancelled and nothing of it was saved: split it into smaller requests and do the operation again"},
  };
  int round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    ++round;
    const QString message = message_of<OperationalError>([&] {
      detail::run_session(ConnectionPtr(std::make_unique<RemoteConnection>()), [&](Connection& c) {
        c.execute(QStringLiteral("INSERT INTO lan_probe (name) VALUES ('lost')"));
        c.execute(test.sql);
      });
    });
    EXPECT_EQ(Translator(QStringLiteral("en")).refusal(message), test.english);
    EXPECT_EQ(probe_rows(), round - 1);
    detail::run_session(ConnectionPtr(std::make_unique<RemoteConnection>()), [&](Connection& c) {
      c.execute(QStringLiteral("INSERT INTO lan_probe (name) VALUES (?)"), {QStringLiteral("kept %1").arg(round)});
    });
    EXPECT_EQ(probe_rows(), round);
  }
}

TEST_F(LanClientTest, RemoteErrorNamesMapToLocalTypes) {
  struct Case {
    QString type;
    std::function<bool(const std::exception&)> is_expected;
  };
  const auto is = [](auto probe) {
    return [](const std::exception& e) { return dynamic_cast<const decltype(probe)*>(&e) != nullptr; };
  };
  const std::vector<Case> cases{
      {"IntegrityError", is(IntegrityError(""))},
      {"OperationalError", is(OperationalError(""))},
      {"ProgrammingError", is(ProgrammingError(""))},
      {"InterfaceError", is(InterfaceError(""))},
      {"DataError", is(DataError(""))},
      {"NotSupportedError", is(NotSupportedError(""))},
      {"InternalError", is(InternalError(""))},
      {"DatabaseError", is(DatabaseError(""))},
      {"AuthError", is(AuthenticationError(""))},
      {"ValueError", is(UserError(""))},
      {"RuntimeError", is(RemoteRuntimeError(""))},
      {"PairingError", is(RemoteRuntimeError(""))},
      {"Error", is(RemoteRuntimeError(""))},
      {"integrityerror", is(RemoteRuntimeError(""))},
  };
  for (const Case& c : cases) {
    try {
      _raise_remote(MessageMap{{"type", c.type}, {"message", "رسالة"}});
    } catch (const TarnuException& e) {
      EXPECT_TRUE(c.is_expected(e)) << c.type.toStdString();
      EXPECT_EQ(e.message(), QStringLiteral("رسالة")) << c.type.toStdString();
    }
  }
  EXPECT_EQ(message_of<DatabaseError>([] { _raise_remote(MessageMap{}); }), QString());
  // A refused device is a lost main device too, for the start-up retry box.
  EXPECT_THROW(_raise_remote(MessageMap{{"type", "AuthError"}}), ServerUnavailableError);
  EXPECT_THROW(_raise_remote(MessageMap{{"type", "AuthError"}}), OperationalError);
}

TEST_F(LanClientTest, RefusedLinksNameTheirCause) {
  const int nothing = free_tcp_port();
  set_link([&](ServerLink& link) { link.port = nothing; });
  EXPECT_EQ(message_of<OperationalError>([] { RemoteConnection c; }),
            QStringLiteral("الجهاز الرئيسي (127.0.0.1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة."));
  EXPECT_EQ(_pool().idle_count(), 0);

  const QString port_fp = server_->fingerprint;
  const int port = server_->port;
  for (const QString& fingerprint : {QString(), QString(64, 'a')}) {
    set_link([&](ServerLink& link) {
      link.port = port;
      link.fingerprint = fingerprint;
    });
    EXPECT_EQ(message_of<ServerUnavailableError>([] { RemoteConnection c; }), kPinFailure);
  }
  set_link([&](ServerLink& link) { link.fingerprint = port_fp.toUpper(); });
  EXPECT_NO_THROW(RemoteConnection c);

  set_link([&](ServerLink& link) { link.token = QStringLiteral("not-a-token"); });
  reset_pool();
  EXPECT_EQ(message_of<AuthenticationError>([] { RemoteConnection c; }), kAuthRefusal);

  set_link([&](ServerLink& link) { link.token = QString(); });
  EXPECT_EQ(message_of<AuthenticationError>([] { RemoteConnection c; }), kAuthRefusal);
}

// What a till shows when the main device cannot be reached, when the link
// drops, when its hold ends and when a statement is stopped reads in
// English in the English program (the main device's words stay as they are
// on the wire, for older tills).
TEST_F(LanClientTest, TheTillsNetworkTextsReadInEnglish) {
  const Translator english(QStringLiteral("en"));
  QStringList shown;
  const auto show = [&](const QString& wire) {
    const QString text = english.refusal(wire);
    shown << text;
    return text;
  };
  const int port = server_->port;
  const QString fingerprint = server_->fingerprint;
  set_link([&](ServerLink& link) { link.port = free_tcp_port(); });
  EXPECT_EQ(show(message_of<ServerUnavailableError>([] { RemoteConnection c; })),
            "The main device (127.0.0.1) cannot be reached. Make sure it is running and connected to the same network.");
  set_link([&](ServerLink& link) {
    link.port = port;
    link.fingerprint = QString(64, 'a');
  });
  EXPECT_EQ(show(message_of<ServerUnavailableError>([] { RemoteConnection c; })),
            "The secure connection to the main device failed: its certificate does not match the one saved at pairing");
  set_link([&](ServerLink& link) { link.fingerprint = fingerprint; });
  {
    RemoteConnection c;
    c.execute("INSERT INTO lan_probe (name) VALUES ('lost')");
    server_.reset();
    start_server(port);
    EXPECT_TRUE(show(message_of<ServerUnavailableError>([&] { c.execute("SELECT 1"); }))
                    .startsWith("The connection to the main device was lost"));
    c.close();
  }
  server_->limits.statement = 0.2;
  {
    RemoteConnection c;
    EXPECT_EQ(show(message_of<OperationalError>([&] {
                c.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
              })),
              "The request took more than 0.2 seconds on the main device and was stopped; nothing of it was saved: "
              "try again in a moment");
  }
  server_->limits.statement = STATEMENT_SECONDS;
  server_->limits.tx_total = 0.3;
  {
    RemoteConnection c;
    EXPECT_EQ(show(message_of<OperationalError>([&] {
                c.execute("INSERT INTO lan_probe (name) SELECT n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                          "SELECT x + 1 FROM c) SELECT count(*) AS n FROM c)");
              })),
              "The main device cancelled the operation because it kept the database locked for more than 0.3 seconds; "
              "nothing of it was saved: try again");
    c.close();
  }
  for (const QString& text : shown) {
    static const QRegularExpression arabic(QStringLiteral("[\u0600-\u06FF]"));
    EXPECT_FALSE(text.contains(arabic)) << text.toStdString();
  }
}

TEST_F(LanClientTest, RevokedDeviceIsRefused) {
  { RemoteConnection c; }
  reset_pool();
  server_->revoke_device(QStringLiteral("till-1"));
  EXPECT_EQ(message_of<AuthenticationError>([] { RemoteConnection c; }), kAuthRefusal);
}

TEST_F(LanClientTest, PoolLendsLastReleasedFirstAndKeepsFour) {
  ChannelPool& pool = _pool();
  std::vector<ChannelPtr> lent;
  for (int i = 0; i < 6; ++i) lent.push_back(pool.acquire());
  std::vector<Channel*> order;
  for (auto& channel : lent) order.push_back(channel.get());
  for (auto& channel : lent) pool.release(std::move(channel));
  EXPECT_EQ(pool.idle_count(), 4);
  EXPECT_EQ(pool.acquire().get(), order[3]);  // the unique_ptr closes it
  EXPECT_EQ(pool.idle_count(), 3);

  ChannelPtr in_tx = pool.acquire();
  in_tx->request(MessageMap{{"op", "execute"}, {"sql", "INSERT INTO lan_probe (name) VALUES ('t')"}, {"params", MessageList{}}});
  ASSERT_TRUE(in_tx->in_tx);
  pool.release(std::move(in_tx));
  EXPECT_EQ(pool.idle_count(), 2);  // closed, not kept: its transaction ends with it
  EXPECT_EQ(probe_rows(), 0);

  ChannelPtr outside = pool.acquire();
  reset_pool();
  EXPECT_EQ(pool.idle_count(), 0);
  pool.release(std::move(outside));
  EXPECT_EQ(pool.idle_count(), 1);
}

TEST_F(LanClientTest, ClosingInsideATransactionRollsBackAndKeepsTheChannel) {
  Channel* used = nullptr;
  {
    RemoteConnection c;
    used = c.channel();
    c.execute("INSERT INTO lan_probe (name) VALUES ('gone')");
  }
  EXPECT_EQ(probe_rows(), 0);
  EXPECT_EQ(_pool().idle_count(), 1);
  RemoteConnection again;
  EXPECT_EQ(again.channel(), used);
}

// The main device ended the sessions of all four idle channels (it
// restarted, or they stayed silent beyond its idle limit). The next unit of
// work still succeeds, on one fresh channel.
TEST_F(LanClientTest, StaleIdleChannelsAreReplacedByOneFreshChannel) {
  const std::vector<std::pair<const char*, std::function<void()>>> endings{
      {"restart",
       [this] {
         const int port = server_->port;
         server_.reset();
         start_server(port);
       }},
      {"idle limit",
       [this] {
         // Sessions read the limit while they wait; these four wait with it.
         std::this_thread::sleep_for(std::chrono::milliseconds(800));
         server_->limits.idle = IDLE_SECONDS;
       }},
  };
  for (const auto& [name, end_sessions] : endings) {
    if (std::string(name) == "idle limit") server_->limits.idle = 0.3;
    {
      std::vector<std::unique_ptr<RemoteConnection>> open;
      for (int i = 0; i < 4; ++i) open.push_back(std::make_unique<RemoteConnection>());
    }
    ASSERT_EQ(_pool().idle_count(), 4) << name;
    end_sessions();
    {
      RemoteConnection c;
      c.execute("INSERT INTO lan_probe (name) VALUES (?)", {QString::fromUtf8(name)});
      c.commit();
    }
    EXPECT_EQ(local_session([&](Connection& c) {
                return c.execute("SELECT COUNT(*) FROM lan_probe WHERE name = ?", {QString::fromUtf8(name)}).scalar().toInt();
              }),
              1)
        << name;
    EXPECT_EQ(_pool().idle_count(), 1) << name;
    reset_pool();
  }
  EXPECT_EQ(rpc("server.info").to_map().value("schema_version").to_int(), server_->_info().value("schema_version").to_int());
}

TEST_F(LanClientTest, LinkLostInsideATransactionIsNotRetriedAndLeavesNothing) {
  RemoteConnection c;
  c.execute("INSERT INTO lan_probe (name) VALUES ('lost')");
  const int port = server_->port;
  server_.reset();  // ends every session; the main device rolls back
  start_server(port);
  EXPECT_TRUE(message_of<ServerUnavailableError>([&] { c.execute("INSERT INTO lan_probe (name) VALUES ('more')"); })
                  .startsWith(kLinkLost));
  EXPECT_TRUE(c.in_transaction());
  EXPECT_THROW(c.rollback(), ServerUnavailableError);
  c.close();
  EXPECT_EQ(_pool().idle_count(), 0);
  EXPECT_EQ(probe_rows(), 0);
}

// A reply lost after the main device ran an INSERT sent outside a
// transaction: the first run is rolled back there, the retry stores it once.
TEST_F(LanClientTest, LostReplyOutsideATransactionIsRetriedOnceAndStoredOnce) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  RemoteConnection c;
  Channel* first = c.channel();
  relay.arm(Relay::Mode::Cut);
  c.execute("INSERT INTO lan_probe (name) VALUES ('once')");
  EXPECT_NE(c.channel(), first);
  c.commit();
  c.close();
  EXPECT_EQ(probe_rows(), 1);
}

// A commit whose answer is lost on its way back (the main device stored
// it): the document's key finds it, and saving it again stores nothing. A
// document that never got there is said to be unsaved; with the main
// device away its outcome stays unknown.
TEST_F(LanClientTest, ADocumentWhoseCommitAnswerIsLostIsFoundByItsKey) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  document_key_wait() = DocumentKeyWait{3, 10};
  // The units of work below run on the main device, as on a till.
  set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<RemoteConnection>()); });
  set_network_client_probe([] { return true; });
  const QString key = new_document_key();
  const QString digest = content_digest({QStringLiteral("K-1")}, {});
  int runs = 0;
  const auto store = [&] {
    return db_session([&](Connection& c) {
      ++runs;
      if (std::optional<Record> stored = stored_document(c, SALE_KEYS, key)) return *stored;
      c.execute("INSERT INTO sales_invoices (invoice_no, warehouse_id, client_key, client_digest) VALUES ('K-1', 1, ?, ?)",
                {key, digest});
      relay.arm(Relay::Mode::Cut);  // the commit goes through, its answer does not
      return Record{{"invoice_no", "K-1"}};
    });
  };
  const Record first = store_once(SALE_KEYS, key, digest, store);
  EXPECT_TRUE(first.value("already_stored").toBool());
  EXPECT_EQ(first.value("invoice_no"), "K-1");
  const Record again = store_once(SALE_KEYS, key, digest, store);
  EXPECT_EQ(again.value("id"), first.value("id"));
  EXPECT_EQ(runs, 2);
  // The cart changed after it was saved: the stored sale is not the one
  // asked for, and answering with it would lose the change.
  EXPECT_EQ(message_of<tarnu::UserError>([&] { store_once(SALE_KEYS, key, content_digest({"K-2"}, {}), store); }),
            QStringLiteral("حُفظ هذا المستند من قبل برقم K-1 ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ وابدأ "
                           "مستنداً جديداً لما تغيّر"));
  EXPECT_EQ(local_session([&](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM sales_invoices WHERE client_key = ?", {key}).scalar().toInt();
            }),
            1);

  const auto lost = []() -> Record { throw OutcomeUnknownError(kLinkLost + QStringLiteral("closed")); };
  EXPECT_EQ(message_of<tarnu::UserError>([&] { store_once(SALE_KEYS, new_document_key(), QString(), lost); }),
            QStringLiteral("انقطع الاتصال بالجهاز الرئيسي قبل أن يُحفظ المستند، ولم يُحفظ منه شيء؛ أعد الحفظ"));
  server_.reset();
  const QString unknown = message_of<OutcomeUnknownError>([&] { store_once(SALE_KEYS, new_document_key(), QString(), lost); });
  EXPECT_TRUE(unknown.contains(QStringLiteral("لم يُعرف بعد هل حُفظ المستند"))) << unknown.toStdString();
  document_key_wait() = DocumentKeyWait{};
}


// A document saved whole whose device hangs up once it is stored: what the
// main device writes after it (its activity row, the tax authority's or the
// cloud's answer) records what already happened and is written all the
// same; only the document's own commit waits for a device that listens.
TEST_F(LanClientTest, WritesAfterAWholeDocumentIsStoredStandThoughItsDeviceHungUp) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  std::promise<QString> finished;
  RpcServices services;
  services.document_save = [&finished](const MessageMap&) -> MessageValue {
    QString outcome;
    try {
      local_session([](Connection& c) { c.execute("INSERT INTO lan_probe (name) VALUES ('document')"); });
      // The relay drops the device 200 ms after the request passed.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      local_session([](Connection& c) { c.execute("INSERT INTO lan_probe (name) VALUES ('afterwards')"); });
      outcome = QStringLiteral("written");
    } catch (const std::exception& error) {
      outcome = QString::fromUtf8(error.what());
    }
    finished.set_value(outcome);
    return MessageValue::from_variant(Record{{"stored", true}, {"result", Record{}}});
  };
  set_rpc_services(services);
  RemoteConnection till;
  till.channel();  // open and quiet
  relay.arm(Relay::Mode::Cut);
  EXPECT_THROW(till.send_whole_document(Record{{"kind", "probe"}}), OutcomeUnknownError);
  till.close();
  auto outcome = finished.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), QStringLiteral("written"));
  EXPECT_EQ(probe_rows(), 2);
}

// A document sent whole while the device's own unit of work is open there
// is refused at once, and nothing of either is stored.
TEST_F(LanClientTest, ADocumentSentWholeInsideTheDevicesOpenUnitOfWorkIsRefused) {
  int saves = 0;
  RpcServices services;
  services.document_save = [&saves](const MessageMap&) -> MessageValue {
    ++saves;
    return MessageValue::from_variant(Record{{"stored", true}, {"result", Record{}}});
  };
  set_rpc_services(services);
  RemoteConnection till;
  till.execute("INSERT INTO lan_probe (name) VALUES ('open')");
  EXPECT_THROW(till.send_whole_document(Record{{"kind", "probe"}}), DatabaseError);
  till.rollback();
  till.close();
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(probe_rows(), 0);
}

// A sale whose answer was lost, settled while the main device is too busy
// to answer the question: its outcome is told unknown (kept, asked again
// later), never "nothing was saved" for a sale that may be stored.
TEST_F(LanClientTest, ASettleTheMainDeviceIsTooBusyToAnswerLeavesTheOutcomeUnknown) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<RemoteConnection>()); });
  set_network_client_probe([] { return true; });
  document_key_wait() = DocumentKeyWait{2, 10};
  int settles = 0;
  RpcServices services;
  services.document_save = [&settles](const MessageMap& request) -> MessageValue {
    if (request.value(QStringLiteral("settle")).to_variant().toBool()) {
      ++settles;
      throw OperationalError(QStringLiteral("database is locked"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the relay drops its answer
    return MessageValue::from_variant(Record{{"stored", true}, {"result", Record{}}});
  };
  set_rpc_services(services);
  { RemoteConnection warm; warm.channel(); }  // a quiet channel in the pool
  relay.arm(Relay::Mode::Cut);
  WholeDocument sale{whole_kind::SALE, 1, Record{{DOCUMENT_KEY, new_document_key()}}, {}, {}};
  EXPECT_THROW(save_whole_on_main_device(sale), OutcomeUnknownError);
  EXPECT_EQ(settles, 2);
  document_key_wait() = DocumentKeyWait{};
}

// A save whose commit is still on its way to the main device when the till
// asks how it ended (the till's end of the link dropped as it was sent):
// the question waits behind the write turn the save holds there, so the
// save is found stored, not told as "nothing was saved" to be entered
// again; a deletion in the same case is found done.
TEST_F(LanClientTest, AChangeWhoseCommitIsStillOnItsWayIsNotTakenForNotDone) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  document_key_wait() = DocumentKeyWait{3, 10};
  set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<RemoteConnection>()); });
  set_network_client_probe([] { return true; });
  const auto told = [](const std::function<void()>& body) -> std::string {
    try {
      body();
    } catch (const tarnu::TarnuException& error) {
      return error.message().toStdString();
    }
    return "done";
  };
  const auto held_back = [&](const QString& sql, const QVariantList& values) {
    db_session([&](Connection& c) {
      c.execute(sql, values);
      relay.arm(Relay::Mode::Stall);  // the commit goes next
    });
  };

  const QString key = new_document_key();
  const QString digest = content_digest({QStringLiteral("K-7")}, {});
  Record saved;
  EXPECT_EQ(told([&] {
              saved = store_once(SALE_KEYS, key, digest, [&] {
                held_back("INSERT INTO sales_invoices (invoice_no, warehouse_id, client_key, client_digest) "
                          "VALUES ('K-7', 1, ?, ?)",
                          {key, digest});
                return Record{{"invoice_no", "K-7"}};
              });
            }),
            "done");
  EXPECT_TRUE(saved.value("already_stored").toBool());
  EXPECT_EQ(saved.value("invoice_no"), "K-7");
  EXPECT_EQ(local_session([&](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM sales_invoices WHERE client_key = ?", {key}).scalar().toInt();
            }),
            1);

  const qint64 id =
      local_session([](Connection& c) { return c.execute("INSERT INTO lan_probe (name) VALUES ('gone')").lastrowid(); });
  EXPECT_EQ(told([&] {
              remove_once(QStringLiteral("lan_probe"), QString(), id,
                          [&] { held_back(QStringLiteral("DELETE FROM lan_probe WHERE id = ?"), {id}); });
            }),
            "done");
  EXPECT_EQ(probe_rows(), 0);
  document_key_wait() = DocumentKeyWait{};
}

// Documents saved from a till whose commit answers never come back: saved
// again under the same key, the very same document is answered with the
// stored one; any change (even of the same total) is refused by the stored
// number, and nothing of it is written.
TEST_F(LanClientTest, AStoredDocumentAnswersOnlyTheDocumentThatMadeIt) {
  const qint64 admin = tarnu::testing::acting_administrator();
  qint64 p = 0, q = 0, customer = 0, other_customer = 0, supplier = 0;
  local_session([&](Connection& c) {
    p = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('P', 'صنف ب', 20)").lastrowid();
    q = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('Q', 'صنف ق', 4)").lastrowid();
    c.execute("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
              "VALUES (?, 1, 100, 100), (?, 1, 100, 100)",
              {p, q});
    customer = c.execute("INSERT INTO customers (code, name) VALUES ('C-9', 'عميل')").lastrowid();
    other_customer = c.execute("INSERT INTO customers (code, name) VALUES ('C-10', 'عميل آخر')").lastrowid();
    supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-9', 'مورد')").lastrowid();
  });
  Relay relay(server_->port);
  int drops = 0;
  lose_commit_answers(relay, drops);

  const auto line = [](qint64 product, double quantity, double price, const char* price_key = "unit_price") {
    return Record{{"product_id", product}, {"product_name", QStringLiteral("صنف")}, {"quantity", quantity},
                  {QString::fromLatin1(price_key), price}, {"discount", 0.0}};
  };
  const auto sell = [&](const QString& key, const Record& line, const QString& method, const QVariant& buyer) {
    return SalesService().complete_sale(
        admin, {{"client_key", key}, {"payment_method", method}, {"customer_id", buyer}, {"paid", 57.5}}, {line});
  };
  const auto give_back = [&](const QString& key, qint64 sale, double quantity) {
    return SalesService().create_sales_return(admin, {{"client_key", key}, {"invoice_id", sale}},
                                              {line(q, quantity, 10)});
  };
  const auto buy = [&](const QString& key, double quantity, double cost, const Record& also = {}) {
    Record invoice{{"client_key", key}, {"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "آجل"},
                   {"invoice_date", "2026-02-10"}, {"supplier_invoice_no", "SUP-1"}, {"notes", "أول شحنة"}};
    for (auto it = also.begin(); it != also.end(); ++it) invoice.insert(it.key(), it.value());
    return PurchaseService().complete_purchase(admin, invoice, {line(p, quantity, cost, "unit_cost")});
  };
  const QString cash = QStringLiteral("نقد"), card = QStringLiteral("بطاقة");
  const QVariant walk_in;
  const qint64 sold = SalesService().complete_sale(admin, {}, {line(q, 3, 10)}).value("id").toLongLong();

  // The first documents, each stored with its answer lost.
  const QString sale_key = new_document_key(), return_key = new_document_key(), purchase_key = new_document_key();
  const QString customer_sale_key = new_document_key();
  std::map<QString, Record> first;
  drops = 1;
  first["sale"] = sell(sale_key, line(p, 1, 50), cash, walk_in);
  drops = 1;
  first["customer's sale"] = sell(customer_sale_key, line(p, 1, 50), cash, customer);
  drops = 1;
  first["return"] = give_back(return_key, sold, 1);
  drops = 1;
  first["purchase"] = buy(purchase_key, 2, 30);
  for (const auto& [kind, stored] : first) {
    SCOPED_TRACE(kind.toStdString());
    EXPECT_TRUE(stored.value("already_stored").toBool()) << "its answer was not lost";
    EXPECT_GT(stored.value("id").toLongLong(), 0);
  }

  const auto written = [] {
    return local_session([](Connection& c) {
      return c
          .execute("SELECT (SELECT COUNT(*) FROM sales_invoices) || '/' || (SELECT COUNT(*) FROM sales_returns) || '/' "
                   "|| (SELECT COUNT(*) FROM purchase_invoices) || '/' || (SELECT COUNT(*) FROM stock_movements) || '/' "
                   "|| (SELECT COUNT(*) FROM journal_entries) || '/' || (SELECT COUNT(*) FROM sales_payments) || '/' || "
                   "(SELECT COUNT(*) FROM customer_transactions) || '/' || (SELECT COUNT(*) FROM "
                   "supplier_transactions) || '/' || (SELECT SUM(current_balance) FROM product_stocks)")
          .scalar()
          .toString();
    });
  };
  struct Case {
    const char* name;
    const char* stored;  // the first document it is saved under the key of
    std::function<Record()> save;
    bool same;
  };
  const std::vector<Case> cases{
      {"the same cart", "sale", [&] { return sell(sale_key, line(p, 1, 50), cash, walk_in); }, true},
      {"the same cart, its figures written otherwise", "sale",
       [&] {
         return sell(sale_key,
                     Record{{"product_id", QString::number(p)}, {"product_name", QStringLiteral("صنف")},
                            {"quantity", QStringLiteral("1.000")}, {"unit_price", std::nextafter(50.0, 51.0)}, {"discount", "0"}},
                     cash, QString());
       },
       true},
      {"other goods of the same total", "sale", [&] { return sell(sale_key, line(q, 5, 10), cash, walk_in); }, false},
      {"another payment method", "sale", [&] { return sell(sale_key, line(p, 1, 50), card, walk_in); }, false},
      {"another quantity of the same goods", "sale", [&] { return sell(sale_key, line(p, 2, 50), cash, walk_in); },
       false},
      // Settled in full either way: only the method tells them apart.
      {"by card instead of cash", "sale", [&] { return sell(sale_key, line(p, 1, 50), PAYMENT_CARD, walk_in); },
       false},
      // The same payment from either: only the customer tells them apart.
      {"the same cart for another customer", "customer's sale",
       [&] { return sell(customer_sale_key, line(p, 1, 50), cash, other_customer); }, false},
      {"the same cart for the same customer", "customer's sale",
       [&] { return sell(customer_sale_key, line(p, 1, 50), cash, customer); }, true},
      {"another customer", "sale", [&] { return sell(sale_key, line(p, 1, 50), cash, customer); }, false},
      {"the same return", "return", [&] { return give_back(return_key, sold, 1); }, true},
      // What the sale still holds covers the change, and it does not.
      {"a changed quantity on a return", "return", [&] { return give_back(return_key, sold, 2); }, false},
      {"a quantity beyond what is left", "return", [&] { return give_back(return_key, sold, 3); }, false},
      {"the same purchase", "purchase", [&] { return buy(purchase_key, 2, 30); }, true},
      {"a changed purchase line of the same total", "purchase", [&] { return buy(purchase_key, 1, 60); }, false},
      // The date is the journal's: answering with the stored one would book
      // the purchase in another VAT period.
      {"another purchase date", "purchase", [&] { return buy(purchase_key, 2, 30, {{"invoice_date", "2026-03-10"}}); },
       false},
      {"another supplier's invoice number", "purchase",
       [&] { return buy(purchase_key, 2, 30, {{"supplier_invoice_no", "SUP-2"}}); }, false},
      {"other purchase notes", "purchase", [&] { return buy(purchase_key, 2, 30, {{"notes", "شحنة ثانية"}}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Record& stored = first[QString::fromLatin1(c.stored)];
    const QString number = stored.value("invoice_no", stored.value("return_no")).toString();
    const QString before = written();
    drops = 1;
    if (c.same) {
      const Record again = c.save();
      EXPECT_EQ(again.value("id"), stored.value("id"));
      EXPECT_TRUE(again.value("already_stored").toBool());
    } else {
      EXPECT_EQ(message_of<tarnu::UserError>([&] { c.save(); }),
                QStringLiteral("حُفظ هذا المستند من قبل برقم %1 ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ "
                               "وابدأ مستنداً جديداً لما تغيّر")
                    .arg(number));
    }
    EXPECT_EQ(written(), before);
  }
  document_key_wait() = DocumentKeyWait{};
}

// One kind of document a till saves under a key: `save` stores it, `change`
// saves it again under the same key with one field changed.
struct KeyedKind {
  const char* kind;
  const KeyedDocuments& documents;
  std::function<Record(const QString& key)> save;
  std::function<Record(const QString& key)> change;
};

// A till whose units of work reach the main device through a relay that
// loses the commit answers of the next `drops` of them.
class KeyedDocumentsTest : public LanClientTest {
 protected:
  void SetUp() override {
    LanClientTest::SetUp();
    relay_ = std::make_unique<Relay>(server_->port);
    set_link([&](ServerLink& link) { link.port = relay_->port; });
    document_key_wait() = DocumentKeyWait{3, 10};
    set_remote_connection_factory(
        [this] { return ConnectionPtr(std::make_unique<AnswerDroppingConnection>(*relay_, drops)); });
    set_network_client_probe([] { return true; });
  }
  void TearDown() override {
    document_key_wait() = DocumentKeyWait{};
    LanClientTest::TearDown();
    relay_.reset();
  }

  int drops = 0;
  std::unique_ptr<Relay> relay_;
};

// What the shop's database holds: every table's row count, the document
// counters and the stock, so that anything written twice shows.
QString everything_written() {
  return local_session([](Connection& c) {
    QStringList parts;
    for (const Row& table : c.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                      "'sqlite_%' ORDER BY name")
                                .fetchall()) {
      const QString name = table[0].toString();
      parts << name + QLatin1Char('=') +
                   c.execute(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(name)).scalar().toString();
    }
    for (const Row& counter : c.execute("SELECT * FROM document_sequences ORDER BY 1").fetchall()) {
      QStringList values;
      for (int i = 0; i < counter.size(); ++i) values << counter[i].toString();
      parts << values.join(QLatin1Char('/'));
    }
    parts << c.execute("SELECT SUM(current_balance) FROM product_stocks").scalar().toString();
    return parts.join(QLatin1Char(' '));
  });
}

// The stock documents, purchase returns, held sales, new customers,
// suppliers, products and warehouses and branch transfers a till saves,
// each with its commit's answer lost: saved again under its key, the same
// content is answered with the stored one and a changed one is refused by
// the stored number (a code for customers, suppliers and products, a name
// for warehouses); neither writes anything, nor takes a number.
TEST_F(KeyedDocumentsTest, EveryKindOfKeyedDocumentIsStoredOnceWhateverAnswerIsLost) {
  const qint64 admin = tarnu::testing::acting_administrator();
  qint64 p = 0, supplier = 0;
  local_session([&](Connection& c) {
    p = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('P', 'صنف ب', 20)").lastrowid();
    c.execute(
        "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
        "VALUES (?, 1, 100, 100)",
        {p});
    c.execute("INSERT INTO warehouses (id, name) VALUES (2, 'الفرعي')");
    supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-9', 'مورد')").lastrowid();
  });
  // Bought while no answer is lost; the key of the customers' fields is made
  // here too.
  const qint64 bought =
      PurchaseService()
          .complete_purchase(
              admin, {{"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "نقد"}},
              {Record{{"product_id", p}, {"product_name", "صنف ب"}, {"quantity", 10}, {"unit_cost", 20}}})
          .value("id")
          .toLongLong();
  Record warm{{"name", QStringLiteral("عميل أول")}};
  CustomerService().save_customer(admin, warm);
  // A branch of the cloud that cannot be reached: a transfer waits to be pushed.
  local_session([](Connection& c) {
    _set_setting(c, QStringLiteral("branch_registered_code"), QStringLiteral("BR-1"));
    _set_secret(c, QStringLiteral("branch_token"), QStringLiteral("tok-1"));
    _set_setting(c, QStringLiteral("api_base_url"),
                 QStringLiteral("https://127.0.0.1:%1").arg(free_tcp_port()));
  });

  const auto keyed = [](Record document, const QString& key) {
    document.insert(DOCUMENT_KEY, key);
    return document;
  };
  const auto count = [&](const QString& key, const QString& notes, double counted) {
    Record adjustment = keyed({{"warehouse_id", 1}, {"notes", notes}}, key);
    return InventoryService().create_adjustment(admin, adjustment,
                                                {Record{{"product_id", p},
                                                        {"product_name", "صنف ب"},
                                                        {"system_quantity", 0},
                                                        {"counted_quantity", counted}}});
  };
  const auto move = [&](const QString& key, double quantity, const QString& notes) {
    Record transfer = keyed({{"from_warehouse_id", 1}, {"to_warehouse_id", 2}, {"notes", notes}}, key);
    return InventoryService().create_transfer(
        admin, transfer, {Record{{"product_id", p}, {"product_name", "صنف ب"}, {"quantity", quantity}}});
  };
  const auto send_back = [&](const QString& key, double quantity, const QString& notes) {
    return PurchaseService().create_purchase_return(
        admin, keyed({{"invoice_id", bought}, {"notes", notes}}, key),
        {Record{{"product_id", p}, {"product_name", "صنف ب"}, {"quantity", quantity}, {"unit_cost", 20}}});
  };
  const auto park = [&](const QString& key, const QString& method, const QString& notes) {
    return SalesService().hold_sale(admin, keyed({{"payment_method", method}, {"notes", notes}}, key),
                                    {Record{{"product_id", p},
                                            {"product_name", "صنف ب"},
                                            {"quantity", 2},
                                            {"unit_price", 30},
                                            {"discount", 0}}});
  };
  const auto with_code = [](qint64 id, const Record& saved) {
    return Record{{"id", id}, {"code", saved.value("code")}};
  };
  const auto register_customer = [&](const QString& key, const QString& phone) {
    Record customer = keyed({{"name", QStringLiteral("عميل جديد")}, {"phone", phone}}, key);
    return with_code(CustomerService().save_customer(admin, customer), customer);
  };
  const auto add_supplier = [&](const QString& key, const QString& name) {
    Record added = keyed({{"name", name}}, key);
    return with_code(SupplierService().save_supplier(admin, added), added);
  };
  const auto add_product = [&](const QString& key, double price, const QString& extra_barcode = QString(),
                                 const QString& code = QStringLiteral("NEW-1")) {
    Record product = keyed({{"code", code}, {"name_ar", QStringLiteral("صنف جديد")}, {"public_sale_price", price}}, key);
    Records barcodes{Record{{"barcode", code + QStringLiteral("-B")}, {"is_primary", true}}};
    if (!extra_barcode.isEmpty()) barcodes << Record{{"barcode", extra_barcode}, {"is_primary", false}};
    return with_code(ProductService().save_product(admin, product, {}, barcodes), product);
  };
  const auto send_to_branch = [&](const QString& key, double quantity, const QString& notes) {
    const QVariantMap sent = BranchTransferService().send(
        admin, {{"code", "BR-2"}, {"name", QStringLiteral("الفرع الثاني")}}, 1,
        {QVariantMap{
            {"product_id", p}, {"product_name", "صنف ب"}, {"product_code", "P"}, {"quantity", quantity}}},
        notes, key);
    return Record{{"id", local_session([&](Connection& c) {
                     return c
                         .execute("SELECT id FROM branch_transfers WHERE transfer_uid = ?",
                                  {sent.value("transfer_uid")})
                         .scalar();
                   })},
                  {"reference_no", sent.value("reference_no")}};
  };
  // A new warehouse with the main one's balances copied: an opening entry
  // takes a number as well.
  const auto open_warehouse = [&](const QString& key, const QString& name, const QString& mode) {
    return Record{{"id", InventoryService().create_warehouse(admin, name, 1, mode, std::nullopt, key)},
                  {"name", name}};
  };
  const std::vector<KeyedKind> kinds{
      {"stock count", STOCK_COUNT_KEYS, [&](const QString& key) { return count(key, "جرد", 90); },
       [&](const QString& key) { return count(key, "جرد", 80); }},
      {"stock count, its notes changed", STOCK_COUNT_KEYS,
       [&](const QString& key) { return count(key, "جرد", 90); },
       [&](const QString& key) { return count(key, "جرد آخر", 90); }},
      {"warehouse transfer", STOCK_TRANSFER_KEYS, [&](const QString& key) { return move(key, 3, ""); },
       [&](const QString& key) { return move(key, 4, ""); }},
      {"warehouse transfer, its notes changed", STOCK_TRANSFER_KEYS,
       [&](const QString& key) { return move(key, 3, ""); },
       [&](const QString& key) { return move(key, 3, "عاجل"); }},
      {"purchase return", PURCHASE_RETURN_KEYS, [&](const QString& key) { return send_back(key, 1, ""); },
       [&](const QString& key) { return send_back(key, 2, ""); }},
      {"purchase return, its notes changed", PURCHASE_RETURN_KEYS,
       [&](const QString& key) { return send_back(key, 1, ""); },
       [&](const QString& key) { return send_back(key, 1, "تالف"); }},
      {"held sale", HELD_SALE_KEYS, [&](const QString& key) { return park(key, "نقد", ""); },
       [&](const QString& key) { return park(key, "بطاقة", ""); }},
      {"held sale, its notes changed", HELD_SALE_KEYS,
       [&](const QString& key) { return park(key, "نقد", ""); },
       [&](const QString& key) { return park(key, "نقد", "يعود بعد قليل"); }},
      {"new customer", CUSTOMER_KEYS,
       [&](const QString& key) { return register_customer(key, "0500000001"); },
       [&](const QString& key) { return register_customer(key, "0500000002"); }},
      {"new supplier", SUPPLIER_KEYS, [&](const QString& key) { return add_supplier(key, "مورد جديد"); },
       [&](const QString& key) { return add_supplier(key, "مورد آخر"); }},
      {"new product", PRODUCT_KEYS, [&](const QString& key) { return add_product(key, 5); },
       [&](const QString& key) { return add_product(key, 6); }},
      {"new product, a barcode added", PRODUCT_KEYS,
       [&](const QString& key) { return add_product(key, 5, QString(), "NEW-2"); },
       [&](const QString& key) { return add_product(key, 5, "6281000000028", "NEW-2"); }},
      {"branch transfer sent", BRANCH_TRANSFER_KEYS,
       [&](const QString& key) { return send_to_branch(key, 2, ""); },
       [&](const QString& key) { return send_to_branch(key, 3, ""); }},
      {"branch transfer sent, its notes changed", BRANCH_TRANSFER_KEYS,
       [&](const QString& key) { return send_to_branch(key, 2, ""); },
       [&](const QString& key) { return send_to_branch(key, 2, "على عجل"); }},
      {"new warehouse", WAREHOUSE_KEYS,
       [&](const QString& key) { return open_warehouse(key, "المعرض", "all_balances"); },
       [&](const QString& key) { return open_warehouse(key, "المعرض", "all_zero"); }},
      {"new warehouse, its name changed", WAREHOUSE_KEYS,
       [&](const QString& key) { return open_warehouse(key, "المخزن الخلفي", "all_balances"); },
       [&](const QString& key) { return open_warehouse(key, "المخزن الأمامي", "all_balances"); }},
  };
  for (const KeyedKind& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    const QString key = new_document_key();
    drops = 1;
    const Record first = kind.save(key);
    EXPECT_EQ(drops, 0) << "no answer was lost";
    const auto stored = local_session([&](Connection& c) { return stored_document(c, kind.documents, key); });
    ASSERT_TRUE(stored.has_value()) << "nothing stored under the key";
    EXPECT_EQ(first.value("id").toLongLong(), stored->value("id").toLongLong());
    const QString number = stored->value(kind.documents.number_column).toString();
    EXPECT_EQ(first.value(kind.documents.number_column).toString(), number);

    const QString before = everything_written();
    drops = 1;
    const Record again = kind.save(key);
    EXPECT_EQ(again.value("id").toLongLong(), first.value("id").toLongLong());
    EXPECT_EQ(again.value(kind.documents.number_column).toString(), number);
    EXPECT_EQ(everything_written(), before);
    drops = 1;
    EXPECT_EQ(message_of<tarnu::UserError>([&] { kind.change(key); }),
              QStringLiteral("حُفظ هذا المستند من قبل برقم %1 ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ "
                             "وابدأ مستنداً جديداً لما تغيّر")
                  .arg(number));
    EXPECT_EQ(everything_written(), before);
    drops = 0;
  }
}

// Every column a keyed kind stores from its caller is in its digest: for
// each stored column of the kind's table, either a case changes that field
// alone on the retry (its answer lost) and expects the refusal by the
// stored number, or the column is named as not the caller's. A column added
// to a table fails here until it is one or the other.
TEST_F(KeyedDocumentsTest, EveryFieldACallerStoresIsInItsDocumentsDigest) {
  const qint64 admin = tarnu::testing::acting_administrator();
  qint64 customer = 0, other_customer = 0, supplier = 0, other_supplier = 0, category = 0, other_category = 0, q = 0,
         q2 = 0, cashier = 0, other_cashier = 0, cash = 0, income = 0, bank = 0, category_of_products = 0;
  local_session([&](Connection& c) {
    customer = c.execute("INSERT INTO customers (code, name, loyalty_points_balance) VALUES ('C-7', 'عميل', 1000)")
                   .lastrowid();
    other_customer = c.execute("INSERT INTO customers (code, name) VALUES ('C-8', 'عميل آخر')").lastrowid();
    supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-7', 'مورد')").lastrowid();
    other_supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-8', 'مورد آخر')").lastrowid();
    category = c.execute("INSERT INTO expense_categories (name) VALUES ('كهرباء')").lastrowid();
    other_category = c.execute("INSERT INTO expense_categories (name) VALUES ('ماء')").lastrowid();
    c.execute("INSERT INTO warehouses (id, name) VALUES (2, 'الفرعي'), (3, 'المعرض')");
    q = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('Q', 'صنف ق', 4)").lastrowid();
    q2 = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('Q2', 'صنف ق٢', 4)").lastrowid();
    category_of_products = c.execute("INSERT INTO categories (name) VALUES ('ألبان')").lastrowid();
    c.execute("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
              "VALUES (?, 1, 1000, 1000), (?, 2, 1000, 1000), (?, 1, 1000, 1000), (?, 2, 1000, 1000)",
              {q, q, q2, q2});
    // Two more cashiers, each opening shifts of his own.
    for (qint64* user : {&cashier, &other_cashier})
      *user = c.execute("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                        "SELECT ?, 'كاشير', password_hash, salt, role_id FROM users WHERE id = ?",
                        {user == &cashier ? "cashier-1" : "cashier-2", admin})
                  .lastrowid();
    const auto account = [&](const QString& code) {
      return c.execute("SELECT id FROM accounts WHERE code = ?", {code}).scalar().toLongLong();
    };
    cash = account(ACCOUNT_CASH);
    income = account(ACCOUNT_OTHER_INCOME);
    bank = account(ACCOUNT_BANK);
  });
  const Record item{{"product_id", q}, {"product_name", QStringLiteral("صنف ق")}, {"quantity", 10}, {"unit_price", 10},
                    {"discount", 0.0}};
  // Sold to a customer: a return refunded in part is owed to him.
  const qint64 sold = SalesService().complete_sale(admin, {{"customer_id", customer}}, {item}).value("id").toLongLong();
  const qint64 sold_again =
      SalesService().complete_sale(admin, {{"customer_id", customer}}, {item}).value("id").toLongLong();
  const qint64 shift = CashierService().open_session(admin, 100).value("id").toLongLong();
  // Bought on credit, both products: returns are taken from it.
  const Records bought_lines{
      Record{{"product_id", q}, {"product_name", QStringLiteral("صنف ق")}, {"quantity", 100}, {"unit_cost", 4}},
      Record{{"product_id", q2}, {"product_name", QStringLiteral("صنف ق٢")}, {"quantity", 100}, {"unit_cost", 4}}};
  const auto buy = [&] {
    return PurchaseService()
        .complete_purchase(admin, {{"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "آجل"}},
                           bought_lines)
        .value("id")
        .toLongLong();
  };
  const qint64 bought = buy(), bought_again = buy();
  // A branch of the cloud that cannot be reached: a transfer sent waits to be pushed.
  local_session([](Connection& c) {
    _set_setting(c, QStringLiteral("branch_registered_code"), QStringLiteral("BR-1"));
    _set_secret(c, QStringLiteral("branch_token"), QStringLiteral("tok-1"));
    _set_setting(c, QStringLiteral("api_base_url"), QStringLiteral("https://127.0.0.1:%1").arg(free_tcp_port()));
  });
  const QStringList system{"id", "cloud_id", "sync_status", "updated_at", "client_key", "client_digest", "sync_rev"};
  struct Kind {
    const char* name;
    KeyedDocuments documents;
    Record content;
    std::function<Record(const Record&, const Records&)> save;
    std::map<QString, QVariant> changes;  // column -> another value of the caller's field
    QStringList not_from_caller;          // stored columns the caller does not give
    // Its lines: where they are stored, what they say, and the same for
    // the first line's fields.
    QString lines_table = {};
    Records lines = {};
    std::map<QString, QVariant> line_changes = {};
    QStringList line_not_from_caller = {};
    std::map<QString, QString> field_of = {};  // column -> the caller's name for it, where they differ
    std::function<void(Records&)> balance = {};  // keeps changed lines acceptable (an entry's two sides)
    std::function<void()> settle = {};         // after each case (a shift opened is closed)
  };
  const std::vector<Kind> kinds{
      {"receipt voucher", RECEIPT_KEYS,
       {{"customer_id", customer}, {"amount", 12.0}, {"payment_method", "نقد"}, {"warehouse_id", 1}},
       [&](const Record& r, const Records&) { return ReceiptService().create_receipt(admin, r); },
       {{"receipt_no", "REC-000777"},
        {"customer_id", other_customer},
        {"warehouse_id", 2},
        {"payer_name", "أحمد"},
        {"amount", 13.0},
        {"payment_method", "تحويل بنكي"},
        {"reference_no", "R-2"},
        {"notes", "دفعة"}},
       {"receipt_date"}},  // stamped when stored
      {"payment voucher", PAYMENT_KEYS,
       {{"supplier_id", supplier}, {"amount", 30.0}, {"payment_method", "نقد"}, {"warehouse_id", 1}},
       [&](const Record& r, const Records&) { return PaymentService().create_payment(admin, r); },
       {{"payment_no", "PAY-000777"},
        {"supplier_id", other_supplier},
        {"warehouse_id", 2},
        {"payee_name", "سالم"},
        {"amount", 31.0},
        {"payment_method", "تحويل بنكي"},
        {"reference_no", "R-2"},
        {"notes", "دفعة"}},
       {"payment_date"}},  // stamped when stored
      {"expense", EXPENSE_KEYS,
       {{"category_id", category}, {"amount", 25.0}, {"tax", 0.0}, {"payment_method", "نقد"}, {"warehouse_id", 1}},
       [&](const Record& r, const Records&) { return ExpenseService().create_expense(admin, r); },
       {{"expense_no", "EXP-000777"},
        {"category_id", other_category},
        {"warehouse_id", 2},
        {"payee", "شركة"},
        {"amount", 26.0},
        {"tax", 1.0},
        {"payment_method", "تحويل بنكي"},
        {"notes", "فاتورة"}},
       // Stamped when stored; the total is the amount and the tax.
       {"expense_date", "total"}},
      {"cash movement", CASH_MOVEMENT_KEYS,
       {{"movement_type", "cash_in"}, {"amount", 20.0}, {"reference_type", ""}, {"reference_id", QVariant()},
        {"reference_no", ""}, {"notes", "فكة"}},
       [&](const Record& r, const Records&) {
         const qint64 id = CashierRepository().add_movement(
             r.contains("session_id") ? r.value("session_id").toLongLong() : shift, r.value("movement_type").toString(),
             r.value("amount").toDouble(), r.value("reference_type").toString(), r.value("reference_id"),
             r.value("reference_no").toString(), r.value("notes").toString(), document_key(r));
         return Record{{"id", id}};
       },
       {{"session_id", shift + 1000},
        {"movement_type", "cash_out"},
        {"reference_type", "expense"},
        {"reference_id", 5},
        {"reference_no", "EXP-000005"},
        {"amount", 21.0},
        {"notes", "فكة أخرى"}},
       {"movement_date"}},
      {"manual points adjustment", POINTS_ADJUSTMENT_KEYS,
       {{"customer_id", customer}, {"points", 100}, {"notes", "هدية"}, {"warehouse_id", 1}},
       [&](const Record& r, const Records&) {
         return Record{{"id", CustomerService().adjust_points(admin, r.value("customer_id"), r.value("points"),
                                                              r.value("notes").toString(), r.value("warehouse_id"),
                                                              document_key(r))}};
       },
       {{"customer_id", other_customer}, {"points", 101}, {"notes", "هدية أخرى"}, {"warehouse_id", 2}},
       // The kind follows the sign, the rest is the ledger's own.
       {"transaction_date", "transaction_type", "reference_type", "reference_id", "balance_after"}},
      {"sales return", SALES_RETURN_KEYS,
       {{"invoice_id", sold}, {"warehouse_id", 1}},
       [&](const Record& r, const Records& lines) { return SalesService().create_sales_return(admin, r, lines); },
       {{"return_no", "RET-000777"},
        {"invoice_id", sold_again},
        {"warehouse_id", 2},
        {"refund_amount", 5.0},
        {"notes", "تالف"}},
       // Valued against the sale: its customer, tax and figures are the sale's.
       {"return_date", "customer_id", "subtotal", "tax", "total", "status"},
       "sales_return_items",
       {Record{{"product_id", q}, {"product_name", "صنف ق"}, {"quantity", 1}, {"unit_price", 10.0}}},
       {{"product_id", q2},
        {"product_name", "صنف آخر"},
        {"quantity", 2},
        {"unit_price", 9.0},
        {"line_total", 8.0}},
       {"return_id"}},
      {"sale", SALE_KEYS,
       {{"customer_id", customer}, {"warehouse_id", 1}, {"payment_method", "نقد"}, {"paid", 50.0}},
       [&](const Record& r, const Records& lines) { return SalesService().complete_sale(admin, r, lines); },
       {{"customer_id", other_customer},
        {"warehouse_id", 2},
        {"discount", 5.0},
        {"paid", 40.0},
        {"payment_method", "بطاقة"},
        {"created_by_user_id", cashier},
        {"redeemed_points", 5}},
       // A previewed number (a taken one is replaced), stamped, worked out
       // from the lines, or none (a sale stores no notes).
       {"invoice_no", "invoice_date", "subtotal", "tax", "total", "remaining", "status", "notes", "points_discount",
        "security_signature"},
       "sales_invoice_items",
       {item},
       {{"product_id", q2}, {"product_name", "صنف آخر"}, {"quantity", 9}, {"unit_price", 11.0}, {"discount", 1.0}},
       {"invoice_id", "line_total"}},
      {"purchase", PURCHASE_KEYS,
       {{"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "نقد"}, {"paid", 10.0}},
       [&](const Record& r, const Records& lines) { return PurchaseService().complete_purchase(admin, r, lines); },
       {{"supplier_invoice_no", "F-2"},
        {"invoice_date", "2026-12-01 10:00:00"},
        {"supplier_id", other_supplier},
        {"warehouse_id", 2},
        {"discount", 1.0},
        {"tax", 2.0},
        {"tax_rate", 5.0},
        {"paid", 9.0},
        {"payment_method", "آجل"},
        {"notes", "فاتورة"}},
       {"invoice_no", "subtotal", "total", "remaining", "status"},
       "purchase_invoice_items",
       {Record{{"product_id", q}, {"product_name", "صنف ق"}, {"quantity", 5}, {"unit_cost", 4.0}, {"discount", 0.0}}},
       {{"product_id", q2}, {"product_name", "صنف آخر"}, {"quantity", 6}, {"unit_cost", 5.0}, {"discount", 1.0}},
       {"invoice_id", "line_total"},
       {{"tax_rate", "tax_percent"}}},
      {"purchase return", PURCHASE_RETURN_KEYS,
       {{"invoice_id", bought}},
       [&](const Record& r, const Records& lines) { return PurchaseService().create_purchase_return(admin, r, lines); },
       {{"invoice_id", bought_again}, {"refund_amount", 1.0}, {"notes", "تالف"}},
       // The supplier, the warehouse and the figures are the invoice's.
       {"return_no", "return_date", "supplier_id", "warehouse_id", "subtotal", "tax", "total", "status"},
       "purchase_return_items",
       {Record{{"product_id", q}, {"product_name", "صنف ق"}, {"quantity", 1}}},
       {{"product_id", q2}, {"product_name", "صنف آخر"}, {"quantity", 2}},
       // Valued at the invoice's cost.
       {"return_id", "unit_cost", "line_total"}},
      {"manual journal entry", JOURNAL_KEYS,
       {{"description", "إيداع"}},
       [&](const Record& r, const Records& lines) {
         return JournalService().create_journal_entry(admin, r.value("description").toString(), lines,
                                                      r.value("entry_date").toString(), document_key(r));
       },
       {{"entry_date", "2026-12-01"}, {"description", "إيداع آخر"}},
       // Numbered when stored, and manual by its form.
       {"entry_no", "reference_type", "reference_id"},
       "journal_items",
       {Record{{"account_id", cash}, {"debit", 70.0}}, Record{{"account_id", income}, {"credit", 70.0}}},
       {{"account_id", bank}, {"description", "نقداً"}, {"debit", 80.0}},
       // The other side follows the first line's debit.
       {"entry_id", "credit"},
       {},
       [](Records& lines) { lines[1]["credit"] = lines[0].value("debit"); }},
      {"shift opening", CASHIER_SESSION_KEYS,
       {{"user_id", cashier}, {"opening_amount", 100.0}},
       [&](const Record& r, const Records&) {
         return CashierService().open_session(r.value("user_id").toLongLong(), r.value("opening_amount"),
                                              r.value("notes").toString(), document_key(r));
       },
       {{"user_id", other_cashier}, {"opening_amount", 101.0}, {"notes", "فكة"}},
       // Numbered when opened; the rest is its close's.
       {"session_no", "opened_at", "closed_at", "closing_amount", "expected_amount", "difference", "status"},
       {}, {}, {}, {}, {}, {},
       [&] {
         local_session([&](Connection& c) {
           c.execute("UPDATE cashier_sessions SET status = 'closed' WHERE user_id IN (?, ?)", {cashier, other_cashier});
         });
       }},
      {"warehouse transfer", STOCK_TRANSFER_KEYS,
       {{"from_warehouse_id", 1}, {"to_warehouse_id", 2}},
       [&](const Record& r, const Records& lines) {
         Record transfer = r;
         return InventoryService().create_transfer(admin, transfer, lines);
       },
       {{"from_warehouse_id", 3}, {"to_warehouse_id", 3}, {"notes", "عاجل"}},
       // Numbered and stamped when stored; its cancelling is a change of its own.
       {"transfer_no", "transfer_date", "status", "cancelled_at"},
       "stock_transfer_items",
       {Record{{"product_id", q}, {"product_name", "صنف ق"}, {"quantity", 3}}},
       {{"product_id", q2}, {"product_name", "صنف آخر"}, {"quantity", 4}},
       {"transfer_id"}},
      {"stock count", STOCK_COUNT_KEYS,
       {{"warehouse_id", 1}, {"notes", "جرد"}},
       [&](const Record& r, const Records& lines) {
         Record adjustment = r;
         return InventoryService().create_adjustment(admin, adjustment, lines);
       },
       {{"warehouse_id", 2}, {"notes", "جرد آخر"}},
       {"adjustment_no", "adjustment_date"},
       "inventory_adjustment_items",
       {Record{{"product_id", q}, {"product_name", "صنف ق"}, {"system_quantity", 0}, {"counted_quantity", 900}}},
       {{"product_id", q2}, {"product_name", "صنف آخر"}, {"counted_quantity", 800}},
       // The system quantity is read again when the count is stored.
       {"adjustment_id", "system_quantity", "difference"}},
      {"held sale", HELD_SALE_KEYS,
       {{"customer_id", customer}, {"warehouse_id", 1}, {"payment_method", "نقد"}},
       [&](const Record& r, const Records& lines) { return SalesService().hold_sale(admin, r, lines); },
       {{"customer_id", other_customer},
        {"warehouse_id", 2},
        {"discount", 1.0},
        {"tax", 2.0},
        {"paid", 5.0},
        {"payment_method", "بطاقة"},
        {"notes", "يعود بعد قليل"},
        {"created_by_user_id", cashier}},
       // Previewed numbers, stamped, or worked out from the lines.
       {"hold_no", "invoice_no", "hold_date", "subtotal", "total", "remaining"},
       "held_sales_invoice_items",
       {Record{{"product_id", q}, {"product_code", "Q"}, {"product_name", "صنف ق"}, {"quantity", 2},
               {"unit_price", 30.0}, {"discount", 0.0}}},
       {{"product_id", q2},
        {"product_code", "Q2"},
        {"product_name", "صنف آخر"},
        {"quantity", 3},
        {"unit_price", 31.0},
        {"discount", 1.0}},
       {"held_invoice_id", "line_total"}},
      {"branch transfer sent", BRANCH_TRANSFER_KEYS,
       {{"created_by_user_id", admin}, {"other_branch_code", "BR-2"}, {"other_branch_name", "الفرع الثاني"},
        {"warehouse_id", 1}},
       [&](const Record& r, const Records& lines) {
         QVariantList items;
         for (const Record& line : lines) items << QVariantMap(line);
         const QVariantMap sent = BranchTransferService().send(
             r.value("created_by_user_id").toLongLong(),
             {{"code", r.value("other_branch_code")}, {"name", r.value("other_branch_name")}},
             r.value("warehouse_id").toLongLong(), items, r.value("notes").toString(), document_key(r));
         return Record{{"reference_no", sent.value("reference_no")}};
       },
       {{"created_by_user_id", cashier},
        {"other_branch_code", "BR-3"},
        {"other_branch_name", "الفرع الثالث"},
        {"warehouse_id", 2},
        {"notes", "على عجل"}},
       // Its lines are stored as a list (held by the line cases); the rest is
       // its journey's.
       {"transfer_uid", "reference_no", "direction", "status", "cloud_state", "stock_applied", "items_json",
        "created_at", "sent_at", "resolved_at", "resolved_by"},
       {},
       {Record{{"product_id", q}, {"product_code", "Q"}, {"product_name", "صنف ق"}, {"quantity", 2}}},
       {{"product_id", q2}, {"product_code", "Q2"}, {"product_name", "صنف آخر"}, {"quantity", 3}}},
      {"new customer", CUSTOMER_KEYS,
       {{"name", "عميل جديد"}, {"phone", "0500000001"}},
       [&](const Record& r, const Records&) {
         Record customer = r;
         const qint64 id = CustomerService().save_customer(admin, customer);
         return Record{{"id", id}};
       },
       {{"code", "C-900"},
        {"name", "عميل آخر"},
        {"warehouse_id", 2},
        {"phone", "0500000002"},
        {"tax_number", "300000000000003"},
        {"address", "الرياض"},
        {"address_street", "شارع الملك فهد"},
        {"address_building", "1234"},
        {"address_district", "العليا"},
        {"address_city", "الرياض"},
        {"address_postal", "12211"},
        {"address_country", "SA"},
        {"opening_balance", 10.0},
        {"credit_limit", 500.0},
        {"is_active", false},
        {"notes", "جار"}},
       // Kept by the points ledger.
       {"loyalty_points_balance"}},
      {"new supplier", SUPPLIER_KEYS,
       {{"name", "مورد جديد"}},
       [&](const Record& r, const Records&) {
         Record added = r;
         const qint64 id = SupplierService().save_supplier(admin, added);
         return Record{{"id", id}};
       },
       {{"code", "S-900"},
        {"name", "مورد آخر"},
        {"phone", "0500000002"},
        {"tax_number", "300000000000003"},
        {"address", "جدة"},
        {"opening_balance", 10.0},
        {"credit_limit", 500.0},
        {"is_active", false},
        {"notes", "جملة"}},
       {}},
      {"new warehouse", WAREHOUSE_KEYS,
       {{"name", "مستودع"}},
       // Its name is unique: each case's own, the key's first letters after it.
       [&](const Record& r, const Records&) {
         const QString name = r.value("name").toString() + QStringLiteral(" ") + document_key(r).left(8);
         return Record{{"id", InventoryService().create_warehouse(admin, name, 1, "all_balances", std::nullopt,
                                                                  document_key(r))}};
       },
       {{"name", "مخزن"}},
       {}},
      {"new product", PRODUCT_KEYS,
       {{"code", "NEW"}, {"name_ar", "صنف جديد"}, {"public_sale_price", 5.0}},
       // Its code and barcodes are unique: each case's own, the key's first
       // letters after them.
       [&](const Record& r, const Records& lines) {
         const QString own = QStringLiteral("-") + document_key(r).left(8);
         Record product = r;
         product["code"] = r.value("code").toString() + own;
         Records barcodes = lines;
         for (Record& barcode : barcodes) barcode["barcode"] = barcode.value("barcode").toString() + own;
         return Record{{"id", ProductService().save_product(admin, product, {}, barcodes)}};
       },
       {{"code", "NEW-B"},
        {"name_ar", "صنف آخر"},
        {"name_en", "Other item"},
        {"barcode", "6281000000011"},
        {"description", "علبة"},
        {"main_category_id", category_of_products},
        {"secondary_category_id", category_of_products},
        {"analysis_category_1_id", category_of_products},
        {"analysis_category_2_id", category_of_products},
        {"main_unit_id", 2},
        {"packing_quantity", 12.0},
        {"average_cost", 3.0},
        {"last_purchase_cost", 3.0},
        {"reorder_limit", 4.0},
        {"public_sale_price", 6.0},
        {"sale_price_2", 4.5},
        {"sale_price_3", 4.0},
        {"minimum_sale_price", 3.5},
        {"is_assembly", true},
        {"assemble_on_sale", true},
        {"is_blocked", true},
        {"is_tax_exempt", true},
        {"has_expiry_date", true},
        {"expiry_date", "2027-06-30"}},
       {},
       // Its barcodes are stored with it.
       "product_barcodes",
       {Record{{"barcode", "6281000000028"}, {"is_primary", false}}},
       {{"barcode", "6281000000035"}, {"unit_id", 2}, {"is_primary", true}},
       {"product_id"}},
  };
  const auto columns_of = [&](const QString& table) {
    return local_session([&](Connection& c) {
      QStringList names;
      for (const Row& row : c.execute("SELECT name FROM pragma_table_info(?)", {table}).fetchall())
        names << row[0].toString();
      return names;
    });
  };
  const auto every_column_has_a_case = [&](const QString& table, const std::map<QString, QVariant>& changes,
                                           const QStringList& not_from_caller) {
    const QStringList columns = columns_of(table);
    ASSERT_FALSE(columns.isEmpty()) << table.toStdString();
    for (const QString& column : columns)
      EXPECT_TRUE(changes.count(column) || not_from_caller.contains(column) || system.contains(column))
          << table.toStdString() << "." << column.toStdString() << " has no case";
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    every_column_has_a_case(kind.documents.table, kind.changes, kind.not_from_caller);
    if (!kind.lines_table.isEmpty())
      every_column_has_a_case(kind.lines_table, kind.line_changes, kind.line_not_from_caller);
    // Saved as `content` says, then retried with its answer lost as
    // `changed` says: refused by the stored number.
    const auto refused = [&](const Record& changed, Records changed_lines) {
      Record content = kind.content;
      const QString key = new_document_key();
      content.insert(DOCUMENT_KEY, key);
      drops = 0;
      kind.save(content, kind.lines);
      const QString number = local_session([&](Connection& c) {
        return c
            .execute(QStringLiteral("SELECT %1 FROM %2 WHERE client_key = ?")
                         .arg(kind.documents.number_column, kind.documents.table),
                     {key})
            .scalar()
            .toString();
      });
      ASSERT_FALSE(number.isEmpty()) << "stored without its key";
      Record retried = changed;
      retried.insert(DOCUMENT_KEY, key);
      if (kind.balance) kind.balance(changed_lines);
      drops = 1;
      EXPECT_EQ(message_of<tarnu::UserError>([&] { kind.save(retried, changed_lines); }),
                QStringLiteral("حُفظ هذا المستند من قبل برقم %1 ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ "
                               "وابدأ مستنداً جديداً لما تغيّر")
                    .arg(number));
      drops = 0;
      if (kind.settle) kind.settle();
    };
    const auto field = [&](const QString& column) {
      const auto named = kind.field_of.find(column);
      return named == kind.field_of.end() ? column : named->second;
    };
    for (const auto& [column, other] : kind.changes) {
      SCOPED_TRACE(column.toStdString());
      Record changed = kind.content;
      changed.insert(field(column), other);
      refused(changed, kind.lines);
    }
    for (const auto& [column, other] : kind.line_changes) {
      SCOPED_TRACE("line " + column.toStdString());
      Records changed = kind.lines;
      changed[0].insert(field(column), other);
      refused(kind.content, changed);
    }
  }
}

// A deletion whose answer is lost reads as done: the document is gone and
// its deletion is recorded once; pressed again it is refused as any second
// deletion is, and records nothing.
TEST_F(KeyedDocumentsTest, ADeletionWhoseAnswerIsLostReadsAsDone) {
  const qint64 admin = tarnu::testing::acting_administrator();
  qint64 customer = 0, supplier = 0, category = 0, cash = 0, income = 0;
  local_session([&](Connection& c) {
    customer = c.execute("INSERT INTO customers (code, name) VALUES ('C-7', 'عميل')").lastrowid();
    supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-7', 'مورد')").lastrowid();
    category = c.execute("INSERT INTO expense_categories (name) VALUES ('كهرباء')").lastrowid();
    cash = c.execute("SELECT id FROM accounts WHERE code = ?", {ACCOUNT_CASH}).scalar().toLongLong();
    income = c.execute("SELECT id FROM accounts WHERE code = ?", {ACCOUNT_OTHER_INCOME}).scalar().toLongLong();
  });
  const struct {
    const char* name;
    const char* table;
    const char* entity;
    std::function<qint64()> make;
    std::function<void(qint64)> remove;
    QString missing;  // the refusal of a document that never was
  } kinds[] = {
      {"receipt voucher", "receipt_vouchers", "receipt_voucher",
       [&] {
         return ReceiptService()
             .create_receipt(admin, {{"customer_id", customer}, {"amount", 12.0}, {"payment_method", "بطاقة"}})
             .value("id")
             .toLongLong();
       },
       [&](qint64 id) { ReceiptService().delete_receipt(id, admin); }, QStringLiteral("سند القبض غير موجود")},
      {"payment voucher", "payment_vouchers", "payment_voucher",
       [&] {
         return PaymentService()
             .create_payment(admin, {{"supplier_id", supplier}, {"amount", 30.0}, {"payment_method", "بطاقة"}})
             .value("id")
             .toLongLong();
       },
       [&](qint64 id) { PaymentService().delete_payment(id, admin); }, QStringLiteral("سند الصرف غير موجود")},
      {"expense", "expenses", "expense",
       [&] {
         return ExpenseService()
             .create_expense(admin, {{"category_id", category}, {"amount", 25.0}, {"payment_method", "بطاقة"}})
             .value("id")
             .toLongLong();
       },
       [&](qint64 id) { ExpenseService().delete_expense(id, admin); }, QStringLiteral("المصروف غير موجود")},
      {"manual journal entry", "journal_entries", "journal_entry",
       [&] {
         return JournalService()
             .create_journal_entry(admin, QStringLiteral("إيداع"),
                                   {{{"account_id", cash}, {"debit", 70.0}}, {{"account_id", income}, {"credit", 70.0}}})
             .value("id")
             .toLongLong();
       },
       [&](qint64 id) { JournalService().delete_journal_entry(id, admin); }, QString()},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const QString table = QString::fromLatin1(kind.table);
    const auto deletions = [&](qint64 id) {
      return local_session([&](Connection& c) {
        return c
            .execute("SELECT COUNT(*) FROM audit_logs WHERE action = 'delete' AND entity_type = ? AND entity_id = ?",
                     {QString::fromLatin1(kind.entity), id})
            .scalar()
            .toInt();
      });
    };
    const auto rows = [&](qint64 id) {
      return local_session([&](Connection& c) {
        return c.execute(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(table), {id}).scalar().toInt();
      });
    };
    drops = 0;
    const qint64 id = kind.make();
    drops = 1;
    EXPECT_NO_THROW(kind.remove(id)) << "told failed, though deleted";
    EXPECT_EQ(drops, 0) << "no answer was lost";
    EXPECT_EQ(rows(id), 0);
    EXPECT_EQ(deletions(id), 1);
    if (!kind.missing.isEmpty()) {
      EXPECT_EQ(message_of<tarnu::UserError>([&] { kind.remove(id); }), kind.missing);
    }
    EXPECT_EQ(deletions(id), 1);
  }
  drops = 0;
}

// The other deletions and cancellations the screens offer, each with its
// commit's answer lost: done there, told done here (never failed), and done
// once; a second press afterwards is refused as before.
TEST_F(KeyedDocumentsTest, EveryOtherDeletionAndCancellationWhoseAnswerIsLostReadsAsDone) {
  const qint64 admin = tarnu::testing::acting_administrator();
  const auto insert = [](const QString& sql) {
    return local_session([&](Connection& c) { return c.execute(sql).lastrowid(); });
  };
  const auto count = [](const QString& sql, qint64 id) {
    return local_session([&](Connection& c) { return c.execute(sql, {id}).scalar().toInt(); });
  };
  qint64 product_for_sale = 0;
  local_session([&](Connection& c) {
    product_for_sale = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('SOLD', 'مبيع', 1)")
                           .lastrowid();
    c.execute("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
              "VALUES (?, 1, 50, 50)",
              {product_for_sale});
  });
  const struct {
    const char* name;
    std::function<qint64()> make;
    std::function<void(qint64)> change;
    QString done;  // 1 once the change stands, asked of its row by id
  } kinds[] = {
      {"customer", [&] { return insert("INSERT INTO customers (code, name) VALUES ('C-8', 'عميل')"); },
       [&](qint64 id) { CustomerService().delete_customer(id, admin); },
       "SELECT COUNT(*) = 0 FROM customers WHERE id = ?"},
      {"supplier", [&] { return insert("INSERT INTO suppliers (code, name) VALUES ('S-8', 'مورد')"); },
       [&](qint64 id) { SupplierService().delete_supplier(id, admin); },
       "SELECT COUNT(*) = 0 FROM suppliers WHERE id = ?"},
      {"product", [&] { return insert("INSERT INTO products (code, name_ar) VALUES ('GONE', 'صنف')"); },
       [&](qint64 id) { ProductService().delete_product(id, admin); }, "SELECT COUNT(*) = 0 FROM products WHERE id = ?"},
      {"category", [&] { return insert("INSERT INTO categories (name) VALUES ('تصنيف')"); },
       [&](qint64 id) { ProductService().delete_category(id, admin); },
       "SELECT COUNT(*) = 0 FROM categories WHERE id = ?"},
      {"unit", [&] { return insert("INSERT INTO units (name) VALUES ('رزمة')"); },
       [&](qint64 id) { ProductService().delete_unit(id, admin); }, "SELECT COUNT(*) = 0 FROM units WHERE id = ?"},
      {"warehouse", [&] { return insert("INSERT INTO warehouses (name) VALUES ('مؤقت')"); },
       [&](qint64 id) { InventoryService().delete_warehouse(id, admin); },
       "SELECT COUNT(*) = 0 FROM warehouses WHERE id = ?"},
      {"sale cancelled",
       [&] {
         return SalesService()
             .complete_sale(admin, {{"customer_id", 1}, {"payment_method", "بطاقة"}, {"paid", 1000}},
                            {Record{{"product_id", product_for_sale}, {"product_name", "مبيع"}, {"quantity", 1},
                                    {"unit_price", 10}}})
             .value("id")
             .toLongLong();
       },
       [&](qint64 id) { SalesService().cancel_sale_invoice(id, admin); },
       "SELECT COUNT(*) FROM sales_invoices WHERE id = ? AND status = 'cancelled'"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    drops = 0;
    const qint64 id = kind.make();
    ASSERT_GT(id, 0);
    drops = 1;
    EXPECT_NO_THROW(kind.change(id)) << "told failed, though done";
    EXPECT_EQ(drops, 0) << "no answer was lost";
    EXPECT_EQ(count(kind.done, id), 1);
  }
  drops = 0;
}

// Receiving a branch transfer changes a row the till did not make: the
// receipt is applied under the write lock only to a transfer still in
// transit whose stock was not applied, so a receipt whose answer is lost and
// that is received again writes nothing more.
TEST_F(KeyedDocumentsTest, AReceiptWhoseAnswerIsLostIsAppliedOnce) {
  const QString uid = QStringLiteral("6f1c1c3e-4b8e-4a53-9a7e-0d6d1f2b5a01");
  qint64 p = 0;
  local_session([&](Connection& c) {
    p = c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES ('P', 'صنف ب', 5)").lastrowid();
    c.execute(
        "INSERT INTO branch_transfers (transfer_uid, reference_no, direction, other_branch_code, status, "
        "cloud_state, stock_applied, items_json) VALUES (?, 'BTR-000001', 'in', 'BR-2', 'in_transit', "
        "'sent', "
        "0, ?)",
        {uid, QStringLiteral("[{\"product_id\": %1, \"quantity\": 2, \"unit_cost\": 5}]").arg(p)});
  });
  drops = 1;
  EXPECT_THROW(BranchTransferService()._apply_receipt(uid, 1, QStringLiteral("أمين")), OutcomeUnknownError);
  EXPECT_EQ(drops, 0);
  const QString received = everything_written();
  BranchTransferService()._apply_receipt(uid, 1, QStringLiteral("أمين"));
  EXPECT_EQ(everything_written(), received);
  EXPECT_EQ(local_session([&](Connection& c) {
              return c
                  .execute(
                      "SELECT status || '/' || stock_applied || '/' || (SELECT current_balance FROM "
                      "product_stocks WHERE product_id = ? AND warehouse_id = 1) FROM branch_transfers",
                      {p})
                  .scalar()
                  .toString();
            }),
            QStringLiteral("received/1/2.0"));
}

// Every kind of document a device saves, through a till whose commit
// answer is lost: the same content is answered with the stored document,
// a change of one field is refused by its number, nothing is written
// twice and the retries take no number. One row a kind: its name, what
// saves it (with the caller's key in its record) and what changes it.
TEST_F(LanClientTest, EveryKindOfDocumentIsStoredOnceWhateverAnswerIsLost) {
  const qint64 admin = tarnu::testing::acting_administrator();
  qint64 customer = 0, supplier = 0, category = 0, owed = 0, cash = 0, income = 0;
  local_session([&](Connection& c) {
    customer = c.execute("INSERT INTO customers (code, name) VALUES ('C-7', 'عميل')").lastrowid();
    supplier = c.execute("INSERT INTO suppliers (code, name) VALUES ('S-7', 'مورد')").lastrowid();
    category = c.execute("INSERT INTO expense_categories (name) VALUES ('كهرباء')").lastrowid();
    cash = c.execute("SELECT id FROM accounts WHERE code = ?", {ACCOUNT_CASH}).scalar().toLongLong();
    income = c.execute("SELECT id FROM accounts WHERE code = ?", {ACCOUNT_OTHER_INCOME}).scalar().toLongLong();
  });
  owed = ExpenseService()
             .create_expense(admin, {{"category_id", category}, {"amount", 40.0}, {"payment_method", "آجل"}})
             .value("id")
             .toLongLong();

  Relay relay(server_->port);
  int drops = 0;
  lose_commit_answers(relay, drops);

  const auto text = [](const Record& r, const char* key) { return r.value(QString::fromLatin1(key)).toString(); };
  std::optional<qint64> shift;
  struct Kind {
    const char* name;
    KeyedDocuments documents;
    QString sequence;  // none: the document takes no number
    Record content;
    std::function<Record(const Record&)> save;
    std::function<void(Record&)> change;
  };
  const std::vector<Kind> kinds{
      {"receipt voucher", RECEIPT_KEYS, "receipt_voucher",
       {{"customer_id", customer}, {"amount", 12.0}, {"payment_method", "نقد"}, {"notes", "دفعة"}},
       [&](const Record& r) { return ReceiptService().create_receipt(admin, r); },
       [](Record& r) { r["notes"] = QStringLiteral("دفعة أخرى"); }},
      {"payment voucher", PAYMENT_KEYS, "payment_voucher",
       {{"supplier_id", supplier}, {"amount", 30.0}, {"payment_method", "نقد"}, {"reference_no", "R-1"}},
       [&](const Record& r) { return PaymentService().create_payment(admin, r); },
       [](Record& r) { r["amount"] = 31.0; }},
      {"expense", EXPENSE_KEYS, "expense",
       {{"category_id", category}, {"amount", 25.0}, {"tax", 0.0}, {"payment_method", "نقد"}, {"payee", "شركة"}},
       [&](const Record& r) { return ExpenseService().create_expense(admin, r); },
       [](Record& r) { r["payee"] = QStringLiteral("شركة أخرى"); }},
      {"a credit expense paid later", JOURNAL_KEYS, "journal_entry",
       {{"method", "تحويل بنكي"}},
       [&](const Record& r) {
         return ExpenseService().pay_expense(owed, text(r, "method"), admin, document_key(r));
       },
       [](Record& r) { r["method"] = QStringLiteral("نقد"); }},
      {"manual journal entry", JOURNAL_KEYS, "journal_entry",
       {{"description", "إيداع"}, {"debit", 70.0}},
       [&](const Record& r) {
         const double amount = r.value("debit").toDouble();
         return JournalService().create_journal_entry(
             admin, text(r, "description"),
             {{{"account_id", cash}, {"debit", amount}}, {{"account_id", income}, {"credit", amount}}}, QString(),
             document_key(r));
       },
       [](Record& r) { r["debit"] = 71.0; }},
      {"cashier shift opened", CASHIER_SESSION_KEYS, "cashier_session",
       {{"opening", 100.0}, {"notes", "صباح"}},
       [&](const Record& r) {
         Record opened = CashierService().open_session(admin, r.value("opening"), text(r, "notes"), document_key(r));
         shift = opened.value("id").toLongLong();
         return opened;
       },
       [](Record& r) { r["opening"] = 150.0; }},
      {"cash movement", CASH_MOVEMENT_KEYS, QString(),
       {{"amount", 20.0}, {"notes", "فكة"}},
       [&](const Record& r) {
         const qint64 id = CashierRepository().add_movement(*shift, "cash_in", r.value("amount").toDouble(), QString(),
                                                            {}, QString(), text(r, "notes"), document_key(r));
         return Record{{"id", id}, {"already_stored", find_document(CASH_MOVEMENT_KEYS, document_key(r)).has_value()}};
       },
       [](Record& r) { r["amount"] = 21.0; }},
      {"manual points adjustment", POINTS_ADJUSTMENT_KEYS, QString(),
       {{"points", 100}, {"notes", "هدية"}},
       [&](const Record& r) {
         const qint64 id = CustomerService().adjust_points(admin, customer, r.value("points"), text(r, "notes"),
                                                           QVariant(), document_key(r));
         return Record{{"id", id},
                       {"already_stored", find_document(POINTS_ADJUSTMENT_KEYS, document_key(r)).has_value()}};
       },
       [](Record& r) { r["points"] = 101; }},
  };

  // Every table a document of these kinds writes to, by its count.
  const auto written = [] {
    return local_session([](Connection& c) {
      QStringList counts;
      for (const char* table : {"receipt_vouchers", "payment_vouchers", "expenses", "journal_entries", "journal_items",
                                "cashier_sessions", "cash_drawer_movements", "customer_transactions",
                                "supplier_transactions", "audit_logs", "customer_points_transactions"})
        counts << c.execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).scalar().toString();
      counts << c.execute("SELECT SUM(loyalty_points_balance) FROM customers").scalar().toString();
      return counts.join('/');
    });
  };
  const auto next_number = [](const QString& sequence) {
    return local_session([&](Connection& c) { return preview_document_number(c, sequence); });
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Record content = kind.content;
    content.insert(DOCUMENT_KEY, new_document_key());
    const QString expected_number = kind.sequence.isEmpty() ? QString() : next_number(kind.sequence);
    drops = 1;
    const Record first = kind.save(content);
    const QString after_first = kind.sequence.isEmpty() ? QString() : next_number(kind.sequence);
    const qint64 id = local_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT id FROM %1 WHERE client_key = ?").arg(kind.documents.table),
                       {document_key(content)})
          .scalar()
          .toLongLong();
    });
    ASSERT_GT(id, 0) << "stored without its key";
    const QString number = local_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(kind.documents.number_column,
                                                                         kind.documents.table),
                       {id})
          .scalar()
          .toString();
    });
    if (!kind.sequence.isEmpty()) {
      EXPECT_EQ(number, expected_number);
    }
    const QString before = written();

    drops = 1;
    const Record again = kind.save(content);
    EXPECT_TRUE(again.value("already_stored").toBool());
    EXPECT_EQ(written(), before) << "the same content written twice";

    Record changed = content;
    kind.change(changed);
    drops = 1;
    EXPECT_EQ(message_of<tarnu::UserError>([&] { kind.save(changed); }),
              QStringLiteral("حُفظ هذا المستند من قبل برقم %1 ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ "
                             "وابدأ مستنداً جديداً لما تغيّر")
                  .arg(number));
    EXPECT_EQ(written(), before) << "a changed retry wrote something";
    if (!kind.sequence.isEmpty()) {
      EXPECT_EQ(next_number(kind.sequence), after_first) << "a retry took a number";
    }
    (void)first;
  }
  document_key_wait() = DocumentKeyWait{};
}

TEST_F(LanClientTest, NoReplyWithinTheTimeOutIsSentAgainOnAFreshChannel) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  client_timeouts().request = 0.5;
  RemoteConnection c;
  Channel* first = c.channel();
  relay.arm(Relay::Mode::Hold);
  EXPECT_EQ(c.execute("SELECT 41 + 1").scalar().toInt(), 42);
  EXPECT_NE(c.channel(), first);

  c.execute("INSERT INTO lan_probe (name) VALUES ('in a transaction')");
  relay.arm(Relay::Mode::Hold);
  EXPECT_TRUE(message_of<ServerUnavailableError>([&] { c.execute("SELECT 1"); }).startsWith(kLinkLost));
  EXPECT_TRUE(c.in_transaction());
  c.close();
  EXPECT_EQ(probe_rows(), 0);
}

// A main device that takes the connection and never answers (a port that
// nobody accepts on): the first unit of work says within a few seconds
// that it is not answering, and the ones after it at once, until the user
// asks to try again.
TEST_F(LanClientTest, AMainDeviceThatTakesTheConnectionAndNeverAnswersIsToldOnceForTheDevice) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(silent, 64);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  set_link([&](ServerLink& link) { link.port = ntohs(address.sin_port); });
  reset_pool();
  const QString sentence = QStringLiteral(
      "الجهاز الرئيسي (127.0.0.1) لا يستجيب. تأكد أنه يعمل وأن الشبكة بينه وبين هذا الجهاز متصلة، ثم أعد المحاولة.");
  const struct {
    const char* which;
    qint64 within_ms;
  } tries[] = {{"the first", 3000}, {"a later one", 100}};
  for (const auto& t : tries) {
    SCOPED_TRACE(t.which);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(message_of<ServerUnavailableError>([] { RemoteConnection c; }), sentence);
    EXPECT_LT(took.elapsed(), t.within_ms);
  }
  EXPECT_EQ(main_device_not_answering(), sentence);
  // The user asks again with the main device back: it answers.
  set_link([&](ServerLink& link) { link.port = server_->port; });
  reset_pool();
  EXPECT_FALSE(main_device_not_answering());
  RemoteConnection c;
  EXPECT_EQ(c.execute("SELECT 41 + 1").scalar().toInt(), 42);
  ::close(silent);
}

// A request sent while the link watch has nothing in flight (it waits for
// no time at all then) wakes it: the main device hanging on that request
// is checked within the moment and told as not answering, long before the
// request's own time-out would end it (a watch left asleep is found so).
TEST_F(LanClientTest, TheLinkWatchWakesForARequestAfterAnIdleSpell) {
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  reset_pool();
  client_timeouts().request = 40;
  RemoteConnection c;
  EXPECT_EQ(c.execute("SELECT 1").scalar().toInt(), 1);
  // The answered request's check is due within the moment; past it the
  // watch has nothing to wait for.
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * client_timeouts().moment));
  relay.freeze();
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(message_of<ServerUnavailableError>([&] { c.execute("SELECT 2"); }),
            QStringLiteral("الجهاز الرئيسي (127.0.0.1) لا يستجيب. تأكد أنه يعمل وأن الشبكة بينه وبين هذا الجهاز "
                           "متصلة، ثم أعد المحاولة."));
  // The check takes the moment and a handshake's wait (2 s here); half the
  // request's time-out is far past it.
  EXPECT_LT(took.elapsed(), 1000 * client_timeouts().request / 2);
  c.close();
}

// A statement the main device takes long over (longer than the moment
// after which it is checked) is not cut while the main device answers the
// checks. Meanwhile the window's thread keeps its timers on time, and a
// timer that asks the main device itself is served on a channel of its own.
TEST_F(LanClientTest, ALongStatementGoesOnWhileTheWindowsTimersAskTheMainDeviceToo) {
  tarnu::testing::ensure_core_app();
  QElapsedTimer statement;
  qint64 worst = 0;
  QElapsedTimer gap;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { worst = std::max(worst, gap.restart() - 10); });
  QVariant inner;
  QTimer::singleShot(200, &tick, [&] {
    RemoteConnection nested;
    inner = nested.execute("SELECT 6 * 7").scalar();
  });
  gap.start();
  tick.start(10);
  statement.start();
  RemoteConnection c;
  const qint64 rows = c.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 12000000) "
                                "SELECT count(*) FROM n")
                          .scalar()
                          .toLongLong();
  const qint64 took = statement.elapsed();
  tick.stop();
  EXPECT_EQ(rows, 12000000);
  EXPECT_GT(took, 700) << "too quick to show that the check lets it go on";
  EXPECT_EQ(inner.toInt(), 42);
  EXPECT_LT(worst, 200);
  EXPECT_FALSE(main_device_not_answering());
}

// On the window's thread an answer is read in place for a moment, then on
// a worker: one that comes in pieces over longer than that (cut inside its
// encrypted records and inside the message) is read whole, from where the
// thread left it, and the requests after it are answered as ever.
TEST_F(LanClientTest, AnAnswerArrivingInPiecesOnTheWindowsThreadIsReadWhole) {
  tarnu::testing::ensure_core_app();
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  reset_pool();
  RemoteConnection c;
  Channel* const channel = c.channel();
  relay.arm(Relay::Mode::Trickle);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const QString text = c.execute("SELECT hex(zeroblob(20000)) || ?", {i}).scalar().toString();
    EXPECT_EQ(text, QString(40000, QLatin1Char('0')) + QString::number(i));
    EXPECT_EQ(c.execute("SELECT 40 + ?", {i}).scalar().toInt(), 40 + i);
  }
  // On the channel it began on: no answer was lost and asked for again.
  EXPECT_EQ(c.channel(), channel);
  EXPECT_FALSE(main_device_not_answering());
}

TEST_F(LanClientTest, PairingRefusalsCarryTheMainDevicesText) {
  NetworkSettings settings;
  const QString wrong = message_of<UserError>(
      [&] { pair("127.0.0.1", server_->port, server_->fingerprint, "000000", settings); });
  EXPECT_EQ(wrong, QStringLiteral("رمز الاقتران غير صحيح أو منتهي"));
  // The fixture's code was used already.
  EXPECT_THROW(pair("127.0.0.1", server_->port, server_->fingerprint, "", settings), UserError);
  const QString code = server_->start_pairing();
  EXPECT_EQ(message_of<ServerUnavailableError>(
                [&] { pair("127.0.0.1", server_->port, QString(64, 'b'), code, settings); }),
            kPinFailure);
  const auto [token, info] = pair("127.0.0.1", server_->port, server_->fingerprint, code, settings);
  EXPECT_FALSE(token.isEmpty());
  EXPECT_EQ(message_of<UserError>([&] { pair("127.0.0.1", server_->port, server_->fingerprint, code, settings); }),
            wrong);  // used already

  const QString expiring = server_->start_pairing();
  const auto real_clock = server_->clock;
  server_->clock = [real_clock] { return real_clock() + PAIRING_TTL_SECONDS + 1; };
  EXPECT_EQ(message_of<UserError>([&] { pair("127.0.0.1", server_->port, server_->fingerprint, expiring, settings); }),
            wrong);
  server_->clock = real_clock;
}

TEST_F(LanClientTest, RemoteCallsRunOnTheMainDevice) {
  EXPECT_EQ(message_of<UserError>([] { rpc("no.such"); }), QStringLiteral("أمر غير معروف: no.such"));
  EXPECT_EQ(_pool().idle_count(), 1);
  const MessageMap backup = rpc("backup.create", MessageList{QStringLiteral("من الجهاز الفرعي"),
                                                             tarnu::testing::acting_administrator()})
                                .to_map();
  EXPECT_TRUE(QFile::exists(backup.value("path").to_text()));
  EXPECT_GT(backup.value("file_size").to_int(), 0);

  MessageMap info = server_info();
  EXPECT_EQ(info.value("schema_version").to_int(), server_->_info().value("schema_version").to_int());
  info.insert("name", "changed");
  EXPECT_NE(server_info().value("name").to_text(), QStringLiteral("changed"));
}

TEST_F(LanClientTest, RegisteredHooksMakeTheDatabaseLayerAClient) {
  register_client_hooks();  // the saved settings say client
  EXPECT_TRUE(is_network_client());
  db_session([](Connection& c) {
    EXPECT_TRUE(c.is_remote());
    c.execute("INSERT INTO lan_probe (name) VALUES ('through db_session')");
  });
  EXPECT_EQ(probe_rows(), 1);
  EXPECT_THROW(db_session([](Connection& c) {
                 c.execute("INSERT INTO lan_probe (name) VALUES ('undone')");
                 throw UserError("stop");
               }),
               UserError);
  EXPECT_EQ(probe_rows(), 1);
  EXPECT_EQ(verify_server_compatibility().value("schema_version").toLongLong(),
            server_->_info().value("schema_version").to_int());
}

// What the program makes on demand, a till finds made by the main device: it
// archives the audit log, reads the signing secret and numbers a document
// whose sequence row is missing through its link, and the main device's
// schema stays as it was (a paired device changes none).
TEST_F(LanClientTest, ATillsWorkThatNeedsTablesMadeOnDemandChangesNoSchema) {
  local_session([](Connection& c) {
    c.execute("INSERT INTO audit_logs (action, description, event_date) VALUES ('delete', 'old', datetime('now', '-400 days'))");
    c.execute("INSERT INTO audit_logs (action, description) VALUES ('delete', 'new')");
    c.execute("DELETE FROM document_sequences WHERE sequence_key = 'sales_invoice'");
  });
  const auto schema = [] {
    return local_session([](Connection& c) {
      return c.execute("SELECT group_concat(type || ' ' || name || ' ' || COALESCE(sql, ''), char(10)) FROM "
                       "(SELECT * FROM sqlite_master ORDER BY name)")
          .scalar()
          .toString();
    });
  };
  const QString before = schema();
  register_client_hooks();
  ASSERT_TRUE(is_network_client());
  EXPECT_EQ(AuditRepository().archive_logs(365), 1);
  db_session([](Connection& c) {
    ASSERT_TRUE(c.is_remote());
    EXPECT_EQ(ensure_invoice_signing_secret(c).size(), 32);
    EXPECT_EQ(preview_document_number(c, QStringLiteral("sales_invoice")), QStringLiteral("INV-000001"));
  });
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT group_concat(description) FROM audit_logs_archive").scalar().toString();
            }),
            "old");
  EXPECT_EQ(schema(), before);
}

// A python3 main device on 127.0.0.1 that sends the replies the real data
// server never sends; the statement text (the rpc name, the hello's token,
// the pairing code) is the reply it sends back.
class FakeMainDeviceTest : public tarnu::testing::AppDirTest {
 protected:
  void SetUp() override {
    const auto [certificate, key] = ensure_server_certificate();
    fingerprint_ = server_fingerprint();
    fake_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake_.start(QStringLiteral("python3"), {test_file("fake_main_device.py"), certificate, key});
    ASSERT_TRUE(fake_.waitForReadyRead(10000));
    port_ = fake_.readLine().trimmed().toInt();
    ASSERT_GT(port_, 0);
    reset_pool();
    client_timeouts() = ClientTimeouts{};
    link_with_token(QStringLiteral("accepted"));
  }
  void TearDown() override {
    reset_pool();
    client_timeouts() = ClientTimeouts{};
    fake_.kill();
    fake_.waitForFinished(5000);
  }

  void link_with_token(const QString& token) {
    reset_pool();
    auto settings = std::make_shared<NetworkSettings>();
    settings->device_id = QStringLiteral("till-9");
    settings->mode = QStringLiteral("client");
    settings->server = ServerLink{QStringLiteral("127.0.0.1"), port_, fingerprint_, token, QStringLiteral("FAKE")};
    save(settings);
  }

  // How many requests the fake received whose `field` is `text`, since the
  // last call.
  int received(const QString& field, const QString& text) {
    while (fake_.waitForReadyRead(300)) {
    }
    int count = 0;
    while (fake_.canReadLine()) {
      const QJsonObject message = QJsonDocument::fromJson(fake_.readLine()).object();
      if (message.value(field).toString() == text) ++count;
    }
    return count;
  }

  QProcess fake_;
  int port_ = 0;
  QString fingerprint_;
};

template <class E>
bool is_a(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

TEST_F(FakeMainDeviceTest, RepliesTheRealServerNeverSendsAreMappedAndNeverRetried) {
  struct Case {
    QString reply;
    bool (*expected)(const std::exception&);
    QString message;
    bool in_tx_after;
  };
  const std::vector<Case> cases{
      {R"({"ok": false})", is_a<DatabaseError>, "", false},
      {R"({"ok": false, "error": null})", is_a<DatabaseError>, "", false},
      {R"({"ok": false, "error": {"message": "بلا نوع"}})", is_a<DatabaseError>, "بلا نوع", false},
      {R"({"ok": false, "error": {"type": "PairingError", "message": "رمز"}})", is_a<RemoteRuntimeError>, "رمز", false},
      {R"({"ok": 1, "error": {"type": "ValueError", "message": "قيمة"}})", is_a<UserError>, "قيمة", false},
      {R"({"ok": false, "in_tx": true, "error": {"type": "IntegrityError", "message": "UNIQUE"}})",
       is_a<IntegrityError>, "UNIQUE", true},
      // A write that waited past the statement limit for its turn: told that
      // the main device is busy and nothing was saved (in English too).
      {R"({"ok": false, "error": {"type": "OperationalError", "message": "database is locked"}})",
       is_a<OperationalError>, QStringLiteral("الجهاز الرئيسي مشغول بحفظ آخر ولم يُحفظ شيء — أعد المحاولة بعد قليل"),
       false},
  };
  for (const Case& c : cases) {
    RemoteConnection connection;
    try {
      connection.execute(c.reply);
      ADD_FAILURE() << "nothing thrown: " << c.reply.toStdString();
    } catch (const ServerUnavailableError& e) {
      ADD_FAILURE() << "an error reply is not a lost link: " << e.what();
    } catch (const TarnuException& e) {
      EXPECT_TRUE(c.expected(e)) << c.reply.toStdString() << " -> " << e.what();
      EXPECT_EQ(e.message(), c.message) << c.reply.toStdString();
    }
    EXPECT_EQ(connection.in_transaction(), c.in_tx_after) << c.reply.toStdString();
    EXPECT_EQ(received("sql", c.reply), 1) << "sent once, never again: " << c.reply.toStdString();
  }

  // A success without "in_tx" ends the transaction the last reply reported.
  RemoteConnection connection;
  connection.execute(R"({"ok": true, "columns": [], "rows": [], "in_tx": true})");
  EXPECT_TRUE(connection.in_transaction());
  EXPECT_EQ(connection.execute(R"({"ok": true, "columns": ["n"], "rows": [[7]]})").scalar().toInt(), 7);
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(message_of<RemoteRuntimeError>([] { rpc(R"({"ok": false, "error": {"type": "Error", "message": "عام"}})"); }),
            QStringLiteral("عام"));
}

TEST_F(FakeMainDeviceTest, HelloRepliesDecideTheChannel) {
  link_with_token(R"({"ok": true})");
  EXPECT_EQ(server_info(), MessageMap());  // no "server": an empty map
  link_with_token(R"({"ok": false, "error": {"type": "AuthError", "message": "مرفوض"}})");
  EXPECT_EQ(message_of<AuthenticationError>([] { RemoteConnection c; }), QStringLiteral("مرفوض"));
  link_with_token(R"({"ok": false})");
  EXPECT_EQ(message_of<DatabaseError>([] { RemoteConnection c; }), QString());
  EXPECT_EQ(_pool().idle_count(), 0);

  client_timeouts().request = 0.5;
  link_with_token(QStringLiteral("silent"));
  EXPECT_TRUE(message_of<ServerUnavailableError>([] { RemoteConnection c; })
                  .startsWith(QStringLiteral("تعذر الاتصال بالجهاز الرئيسي: ")));
}

// A certificate other than the pinned one, or no pin at all: refused before
// the hello (the token) or the pairing code leaves the device.
TEST_F(FakeMainDeviceTest, UnpinnedMainDeviceHearsNothing) {
  for (const QString& pin : {QString(), QString(64, QLatin1Char('c'))}) {
    auto settings = std::make_shared<NetworkSettings>(*load());
    settings->server.fingerprint = pin;
    save(settings);
    EXPECT_EQ(message_of<ServerUnavailableError>([] { RemoteConnection c; }), kPinFailure);
    EXPECT_EQ(message_of<ServerUnavailableError>([&] { pair("127.0.0.1", port_, pin, R"({"ok": true})", *settings); }),
              kPinFailure);
  }
  EXPECT_EQ(received("op", "hello") + received("op", "pair"), 0);
  link_with_token(QStringLiteral("accepted"));
  { RemoteConnection c; }
  EXPECT_EQ(received("op", "hello"), 1);  // the fake does report what it hears
}

// No reply within the (shortened) request time-out is a lost link: outside
// a transaction the request goes once more on a fresh channel, never a
// third time; inside one it is not repeated.
TEST_F(FakeMainDeviceTest, NoReplyWithinTheTimeOutIsALostLink) {
  client_timeouts().request = 0.5;
  RemoteConnection outside;
  EXPECT_TRUE(message_of<ServerUnavailableError>([&] { outside.execute("silent"); }).startsWith(kLinkLost));
  EXPECT_EQ(received("sql", "silent"), 2);
  EXPECT_TRUE(message_of<ServerUnavailableError>([] { rpc("silent"); }).startsWith(kLinkLost));
  EXPECT_EQ(received("name", "silent"), 2);

  RemoteConnection inside;
  inside.execute(R"({"ok": true, "columns": [], "rows": [], "in_tx": true})");
  EXPECT_TRUE(message_of<ServerUnavailableError>([&] { inside.execute("silent"); }).startsWith(kLinkLost));
  EXPECT_EQ(received("sql", "silent"), 1);
  EXPECT_TRUE(inside.in_transaction());
  EXPECT_TRUE(inside.channel()->broken);
}

TEST_F(FakeMainDeviceTest, PairingRepliesTheRealServerNeverSends) {
  struct Case {
    QString code;
    QString refusal;  // empty: paired
  };
  const std::vector<Case> cases{
      {R"({"ok": false, "error": {"type": "PairingError", "message": "رمز الاقتران غير صحيح أو منتهي"}})",
       "رمز الاقتران غير صحيح أو منتهي"},
      {R"({"ok": false})", "فشل الاقتران"},
      {R"({"ok": false, "error": {"message": ""}})", "فشل الاقتران"},
  };
  const NetworkSettings settings;
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<UserError>([&] { pair("127.0.0.1", port_, fingerprint_, c.code, settings); }), c.refusal)
        << c.code.toStdString();
  }
  const auto [token, info] = pair("127.0.0.1", port_, fingerprint_, R"( {"ok": true, "token": "t"} )", settings);
  EXPECT_EQ(token, QStringLiteral("t"));
  EXPECT_EQ(info, MessageMap());
  EXPECT_EQ(message_of<ServerUnavailableError>([&] { pair("127.0.0.1", port_, fingerprint_, "hang-up", settings); }),
            QStringLiteral("تعذر الاقتران: انقطع الاتصال"));
}


// ---------------------------------------------------------------- documents sent whole

// A till whose documents go whole to the main device of LanClientTest.
class WholeDocumentsTest : public LanClientTest {
 protected:
  void SetUp() override {
    LanClientTest::SetUp();
    register_client_hooks();
    set_network_client_probe([] { return true; });
  }
};

// Every row of every table of `schema`, in order, with what tells when it
// was written (times, dates), the secrets and the digests over them
// (hashes, salts, signatures) left out: what two saves of the same
// documents, a moment apart, store alike.
QStringList stored_rows(Connection& c, const QString& schema) {
  static const QRegularExpression moment(QStringLiteral("(_at|date|time|hash|salt|signature|password|uid)$"));
  QStringList rows;
  for (const Row& table : c.execute(QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type = 'table' AND name "
                                                   "NOT LIKE 'sqlite_%' ORDER BY name")
                                        .arg(schema))
                              .fetchall()) {
    const QString name = table[0].toString();
    if (name.startsWith(QLatin1String("lan_"))) continue;  // the link's own registry
    QStringList columns;
    for (const Row& column :
         c.execute(QStringLiteral("SELECT name FROM pragma_table_info(?, ?) ORDER BY cid"), {name, schema}).fetchall()) {
      if (!moment.match(column[0].toString()).hasMatch()) columns << QLatin1Char('"') + column[0].toString() + '"';
    }
    for (const Row& row :
         c.execute(QStringLiteral("SELECT %1 FROM %2.\"%3\" ORDER BY 1").arg(columns.join(", "), schema, name)).fetchall()) {
      QStringList values;
      for (int i = 0; i < row.size(); ++i) values << row[i].toString();
      rows << name + QStringLiteral(": ") + values.join(QLatin1Char('|'));
    }
  }
  return rows;
}

// The same shop twice, each with the same documents of every kind: this
// one's saved from the till through the link, the other's on its own
// database. Both hold the same rows: lines, journal, stock movements,
// cost, points, drawer, audit trail, e-invoicing records and the counters.
TEST_F(WholeDocumentsTest, EveryKindSavedFromATillStoresTheRowsTheMainDeviceStoresItself) {
  set_network_client_probe([] { return false; });  // the shop is made on its own file
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 20);
  QTemporaryDir copies;
  const QString start = copies.filePath(QStringLiteral("start.sqlite3"));
  const QString own_database = copies.filePath(QStringLiteral("own.sqlite3"));
  const auto copy_into = [](const QString& from, const QString& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    ASSERT_EQ(sqlite3_open(from.toUtf8().constData(), &source), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(to.toUtf8().constData(), &target), SQLITE_OK);
    sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sqlite3_backup_step(copy, -1), SQLITE_DONE);
    sqlite3_backup_finish(copy);
    sqlite3_close(target);
    sqlite3_close(source);
    drop_pooled_connections();
  };
  // The shop's keys made before either saves (this process signs for both).
  local_session([](Connection& c) { ensure_invoice_signing_secret(c); });
  copy_into(DB_PATH(), start);

  const auto save_all = [&shop] {
    for (const tarnu::testing::DocumentKind& kind : tarnu::testing::every_document_kind()) {
      try {
        const QString key = QStringLiteral("key-%1").arg(QString::fromLatin1(kind.name).replace(' ', '-'));
        EXPECT_FALSE(kind.prepare(shop, 20, key)().isEmpty()) << kind.name;
      } catch (const std::exception& refused) {
        ADD_FAILURE() << kind.name << ": " << refused.what();
      }
    }
  };
  // On the main device itself, then from the till on the same shop as it was.
  save_all();
  copy_into(DB_PATH(), own_database);
  copy_into(start, DB_PATH());
  set_network_client_probe([] { return true; });
  ASSERT_TRUE(get_connection()->is_remote());
  save_all();

  local_session([&](Connection& c) {
    c.execute(QStringLiteral("ATTACH DATABASE ? AS own"), {own_database});
    const QStringList from_till = stored_rows(c, QStringLiteral("main"));
    const QStringList on_itself = stored_rows(c, QStringLiteral("own"));
    EXPECT_GT(from_till.size(), 200);
    // What only one of them holds, to be read when they differ.
    QStringList only;
    for (const QString& row : from_till)
      if (!on_itself.contains(row)) only << QStringLiteral("till: ") + row;
    for (const QString& row : on_itself)
      if (!from_till.contains(row)) only << QStringLiteral("main device: ") + row;
    EXPECT_EQ(only.join('\n').toStdString(), "");
    EXPECT_EQ(from_till.size(), on_itself.size());
    c.execute(QStringLiteral("DETACH DATABASE own"));
  });
}

// Each kind of document a till saves reaches the main device in a round
// trip or two, as many for 60 lines as for one (a relay in front of the
// main device counts them: each answer that follows a request).
TEST_F(WholeDocumentsTest, EveryKindCostsTheSameFewRoundTripsWhateverItsLines) {
  set_network_client_probe([] { return false; });
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 60);
  tarnu::testing::DelayedLink link(server_->port);
  link.carry_the_pairing();
  set_network_client_probe([] { return true; });
  int saved = 0;
  for (const tarnu::testing::DocumentKind& kind : tarnu::testing::every_document_kind()) {
    SCOPED_TRACE(kind.name);
    std::map<int, int> trips;
    for (const int lines : {1, 60}) {
      const tarnu::testing::DocumentSave save =
          kind.prepare(shop, lines, QStringLiteral("trips-%1-%2").arg(++saved).arg(lines));
      (void)server_info();  // a channel of the pool used a moment ago, as at a till
      const int before = link.round_trips();
      save();
      trips[lines] = link.round_trips() - before;
    }
    EXPECT_GE(trips[1], 1) << "through the relay";
    EXPECT_LE(trips[60], 5);
    EXPECT_EQ(trips[60], trips[1]);
  }
}

// A save the main device refuses (stock it does not hold, a right the user
// lacks) stores nothing and is told in the words the same save is told on
// the main device itself, which the till shows in its own language.
TEST_F(WholeDocumentsTest, ASaveTheMainDeviceRefusesStoresNothingAndSaysWhy) {
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 2);
  const qint64 clerk = tarnu::testing::insert_test_user("clerk", "Secret#2024", 2);
  const Records too_many{Record{{"product_id", shop.products[0]}, {"product_name", QStringLiteral("صنف 1")},
                                {"quantity", 5000}, {"unit_price", 10}, {"discount", 0}}};
  const Record sale = tarnu::testing::with_key({{"warehouse_id", 1}, {"payment_method", PAYMENT_CASH}}, "refused");
  struct Case {
    const char* name;
    std::function<Record()> save;
  };
  const Case cases[] = {
      {"stock", [&] { return SalesService().complete_sale(shop.user, sale, too_many); }},
      {"rights",
       [&] {
         Record count = tarnu::testing::with_key({{"warehouse_id", 1}}, "refused-rights");
         return InventoryService().create_adjustment(
             clerk, count,
             {Record{{"product_id", shop.products[0]}, {"product_name", QStringLiteral("صنف 1")},
                     {"system_quantity", 1000}, {"counted_quantity", 1}}});
       }},
      {"a count of nothing",
       [&] {
         Record count = tarnu::testing::with_key({{"warehouse_id", 1}}, "refused-count");
         return InventoryService().create_adjustment(shop.user, count, {});
       }},
  };
  const Translator english(QStringLiteral("en"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_network_client_probe([] { return false; });
    const QString on_main_device = message_of<UserError>([&] { c.save(); });
    set_network_client_probe([] { return true; });
    const QString before = everything_written();
    const QString from_till = message_of<UserError>([&] { c.save(); });
    EXPECT_EQ(from_till, on_main_device);
    EXPECT_FALSE(from_till.isEmpty());
    EXPECT_NE(english.refusal(from_till), from_till) << "told in the till's language";
    EXPECT_EQ(everything_written(), before);
  }
}

// The answer of a till's save lost on its way back: the till asks the main
// device under the save's key and tells what it holds, stored once or not
// at all; the same cart saved again under the key is stored once.
TEST_F(WholeDocumentsTest, ASaleWhoseAnswerIsLostIsToldAsItEndedAndStoredOnce) {
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 3);
  Relay relay(server_->port);
  set_link([&](ServerLink& link) { link.port = relay.port; });
  reset_pool();
  document_key_wait() = DocumentKeyWait{3, 10};
  const auto sales = [] {
    return local_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM sales_invoices").scalar().toInt(); });
  };
  for (const Relay::Mode mode : {Relay::Mode::Cut, Relay::Mode::Stall}) {
    SCOPED_TRACE(mode == Relay::Mode::Cut ? "answer cut off" : "request held back past the question");
    const QString key = QStringLiteral("lost-%1").arg(static_cast<int>(mode));
    const int before = sales();
    (void)server_info();  // a channel in the pool, fresh: nothing else goes first
    relay.arm(mode);
    std::optional<Record> told;
    try {
      told = tarnu::testing::sell(shop, 3, key);
    } catch (const UserError& nothing) {
      EXPECT_EQ(nothing.message(), QStringLiteral("انقطع الاتصال بالجهاز الرئيسي قبل أن يُحفظ المستند، ولم يُحفظ منه شيء؛ أعد الحفظ"));
    }
    // Whatever was still on its way has ended there.
    (void)find_document(SALE_KEYS, key);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)find_document(SALE_KEYS, key);
    EXPECT_EQ(sales(), before + (told ? 1 : 0));
    const Record again = tarnu::testing::sell(shop, 3, key);
    EXPECT_EQ(sales(), before + 1);
    if (told) {
      EXPECT_EQ(again.value("id"), told->value("id"));
      EXPECT_TRUE(again.value("already_stored").toBool());
    }
  }
  document_key_wait() = DocumentKeyWait{};
}

// A till's sale of the shop's first product under `key`, as the main device
// receives it: sent as `attempt`, or asking only how that send ended.
Record whole_sale_request(const tarnu::testing::DocumentShop& shop, const QString& key,
                          const QString& attempt, bool settle) {
  QVariantList lines;
  for (const Record& line : tarnu::testing::sale_lines(shop, 1)) lines << line;
  const Record document{{"warehouse_id", 1}, {"payment_method", PAYMENT_CASH}, {DOCUMENT_KEY, key}};
  Record made{{"kind", whole_kind::SALE},
              {"acting_user_id", shop.user},
              {"document", document},
              {"lines", lines},
              {"key", key},
              {"attempt", attempt}};
  if (settle) made.insert("settle", true);
  return made;
}

Record save_sale(const WholeDocument& save) {
  return SalesService().complete_sale(save.acting_user_id, save.document, save.lines);
}

const QString kTooLate = QStringLiteral("وصل طلب الحفظ بعد أن قيل للجهاز إنه لم يُحفظ، فلم يُحفظ");

// On the main device: a save still on its way when its till asked how it
// ended, and was told that nothing was stored, is refused when it comes,
// and the till's next save of the same document is stored.
TEST_F(WholeDocumentsTest, ASaveThatComesAfterItsTillWasToldNothingWasStoredIsRefused) {
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 1);
  set_network_client_probe([] { return false; });  // this process is the main device
  const auto request = [&](const QString& attempt, bool settle) {
    return whole_sale_request(shop, "late", attempt, settle);
  };
  EXPECT_EQ(answer_whole_document(request("first", true), SALE_KEYS, save_sale), Record({{"stored", false}}));
  EXPECT_EQ(
      message_of<UserError>([&] { answer_whole_document(request("first", false), SALE_KEYS, save_sale); }),
      kTooLate);
  EXPECT_FALSE(find_document(SALE_KEYS, "late").has_value());
  const Record stored = answer_whole_document(request("second", false), SALE_KEYS, save_sale);
  EXPECT_TRUE(stored.value("stored").toBool());
  const Record settled = answer_whole_document(request("second", true), SALE_KEYS, save_sale);
  EXPECT_EQ(settled.value("result").toMap().value("id"), stored.value("result").toMap().value("id"));
  EXPECT_TRUE(settled.value("result").toMap().value("already_stored").toBool());
}

// A device's session on the main device as the test serves it: its turn
// is had at once, as the mark is what is tested here, not the turn.
class OpenTurn final : public WriteTurnGate {
 public:
  void take() override {}
  void before_commit() override {}
  void ended() override {}
};

// On the main device: a save already at work there when its till, its
// answer lost, asks on another session how it ended and is told that
// nothing was stored, is refused at its commit and stores nothing; the
// till's next save of the same document is stored.
TEST_F(WholeDocumentsTest, ASaveAtWorkWhenItsTillIsToldNothingWasStoredIsRefusedAtItsCommit) {
  const tarnu::testing::DocumentShop shop =
      tarnu::testing::make_document_shop(tarnu::testing::insert_test_user("boss", "Secret#2024", 1), 1);
  set_network_client_probe([] { return false; });  // this process is the main device
  // The shop's signing key made before, so the commit refused is the sale's.
  local_session([](Connection& c) { ensure_invoice_signing_secret(c); });
  const QString before = everything_written();
  bool at_work = false;
  Record told;
  QString refused;
  {
    OpenTurn turn;
    const ServedRequest first(turn);
    refused = message_of<UserError>([&] {
      answer_whole_document(
          whole_sale_request(shop, "at-work", "at-work-1", false), SALE_KEYS, [&](const WholeDocument& save) {
            at_work = true;
            // Meanwhile the till, its answer lost, asks on another session.
            std::thread([&] {
              OpenTurn other;
              const ServedRequest settle(other);
              told = answer_whole_document(whole_sale_request(shop, "at-work", "at-work-1", true), SALE_KEYS,
                                           save_sale);
            }).join();
            return save_sale(save);
          });
    });
  }
  EXPECT_TRUE(at_work) << "let in on arrival, before the till asked";
  EXPECT_EQ(told, Record({{"stored", false}}));
  EXPECT_EQ(refused.toStdString(), kTooLate.toStdString());
  EXPECT_FALSE(find_document(SALE_KEYS, "at-work").has_value());
  EXPECT_EQ(everything_written().toStdString(), before.toStdString());
  const Record again =
      answer_whole_document(whole_sale_request(shop, "at-work", "at-work-2", false), SALE_KEYS, save_sale);
  EXPECT_TRUE(again.value("stored").toBool());
  EXPECT_EQ(find_document(SALE_KEYS, "at-work").value_or(Record{}).value("id"),
            again.value("result").toMap().value("id"));
}

// A main device of its own process (the host program over the test's
// database), stopped (SIGSTOP) or killed around a till's save: the save is
// stored once or not at all, and the till tells which, at once or, while
// the main device cannot be asked, once it answers again (kept as not
// confirmed meanwhile).
class WholeDocumentsOnAHostTest : public tarnu::testing::PreparedDbTest {
 protected:
  void SetUp() override {
    qputenv("TARNU_TEST_AS_CLIENT", "1");
    PreparedDbTest::SetUp();
    qunsetenv("TARNU_TEST_AS_CLIENT");
    client_timeouts() = ClientTimeouts{0.5, 3.0, 0.5, 0.2, 0.5, 2.0, 0.5, 0.5};
    document_key_wait() = DocumentKeyWait{2, 100};
  }
  void TearDown() override {
    tarnu::testing::wake_main_device();
    document_key_wait() = DocumentKeyWait{};
    client_timeouts() = ClientTimeouts{};
    reset_pool();
  }
  static int sales() {
    return local_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM sales_invoices").scalar().toInt(); });
  }
};

TEST_F(WholeDocumentsOnAHostTest, AMainDeviceStoppedOrKilledAroundASaleStoresItOnceOrNotAtAllAndTheTillTellsWhich) {
  const tarnu::testing::DocumentShop shop = tarnu::testing::make_document_shop(tarnu::testing::acting_administrator(), 3);
  ASSERT_TRUE(get_connection()->is_remote());
  enum class Stop { KilledBefore, StoppedWhileItWaits, KilledWhileStopped };
  const struct {
    const char* name;
    Stop stop;
  } cases[] = {{"killed before the save", Stop::KilledBefore},
               {"stopped while the till waits for the answer", Stop::StoppedWhileItWaits},
               {"killed while stopped with the save on its way", Stop::KilledWhileStopped}};
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = QStringLiteral("host-%1").arg(static_cast<int>(c.stop));
    if (c.stop == Stop::KilledBefore) {
      tarnu::testing::switch_off_main_device();
      // Unreachable before anything went out: told as not stored, never as
      // a save that may have been (OutcomeUnknownError, its subclass).
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(kind_of([&] { tarnu::testing::sell(shop, 3, key); }), QStringLiteral("ServerUnavailableError"));
      }
      tarnu::testing::switch_on_main_device();
      reset_pool();
      EXPECT_EQ(sales(), stored) << "nothing was sent";
    } else {
      (void)server_info();
      tarnu::testing::hang_main_device();
      try {
        tarnu::testing::sell(shop, 3, key);
        ADD_FAILURE() << "answered by a stopped main device";
      } catch (const OutcomeUnknownError&) {
        // Not confirmed: kept, and asked again once the main device answers.
      }
      if (c.stop == Stop::KilledWhileStopped) {
        tarnu::testing::switch_off_main_device();
        tarnu::testing::switch_on_main_device();
      } else {
        tarnu::testing::wake_main_device();
      }
      reset_pool();
      // Asked by its key, as the kept save is settled.
      const std::optional<Record> found = find_document(SALE_KEYS, key);
      EXPECT_EQ(sales(), stored + (found ? 1 : 0));
      if (c.stop == Stop::KilledWhileStopped) EXPECT_FALSE(found.has_value()) << "it never ran";
      if (found) ++stored;
    }
    // The same cart again under its key: stored once.
    const Record again = tarnu::testing::sell(shop, 3, key);
    EXPECT_EQ(sales(), ++stored);
    EXPECT_EQ(again.value("invoice_no").toString(),
              find_document(SALE_KEYS, key).value_or(Record{}).value("invoice_no").toString());
  }
}

// A main device of another version is told at the hello, in words, and
// never asked for anything else.
TEST_F(FakeMainDeviceTest, AMainDeviceOfAnotherVersionIsToldAtTheFirstRequest) {
  link_with_token(R"({"ok": true, "server": {"name": "FAKE", "app_version": "1.0.0", "protocol": 1}})");
  const QString told = message_of<OtherVersionError>([] { server_info(); });
  EXPECT_TRUE(told.startsWith(QStringLiteral("الجهاز الرئيسي يعمل بإصدار آخر من البرنامج (1.0.0)"))) << told.toStdString();
  EXPECT_NE(Translator(QStringLiteral("en")).refusal(told), told);
  EXPECT_EQ(received("op", "rpc"), 0);
  // No version said (a reply of this fake): nothing to tell.
  link_with_token(QStringLiteral("accepted"));
  EXPECT_NO_THROW(server_info());
}

}  // namespace
}  // namespace tarnu::network
