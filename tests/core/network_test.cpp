/*
 * Runs secure_urlopen() against local TLS servers whose certificates come from an authority
 * created for each test. The fixture registers that authority through a test hook, serve() starts
 * a server with a chosen identity and handler, and the test examines the response or the type of
 * exception. Failures fall into three kinds that callers can tell apart: HttpError for an answered
 * error status, NetworkConnectionError when no usable connection arises, and NetworkTimeoutError
 * when an established one goes quiet. The hook is process-wide, so it is cleared after each test.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>

#include "accounting_pos/utils/network.h"
#include "support/tls_test_server.h"

namespace tarnu {
namespace {

using testing::TestHttpRequest;
using testing::TestHttpResponse;
using testing::TlsTestServer;

class SecureUrlopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The authority has to exist before its file can be registered with the client.
    ca_ = std::make_unique<testing::TestCertificateAuthority>(dir_.path());
    set_extra_ca_file_for_tests(ca_->ca_file());
  }
  void TearDown() override { set_extra_ca_file_for_tests(QString()); }

  // The server is already started when the caller gets it; a test that must configure it first
  // builds one by hand.
  std::unique_ptr<TlsTestServer> serve(testing::TlsIdentity id, testing::TestHttpHandler handler) {
    auto server = std::make_unique<TlsTestServer>(std::move(id), std::move(handler));
    server->start();
    return server;
  }

  // Declared before ca_, so the folder is deleted only after the authority that was given its
  // path.
  QTemporaryDir dir_;
  std::unique_ptr<testing::TestCertificateAuthority> ca_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SecureUrlopenTest, TrustedServerAnswersWithStatusHeadersAndBody) {
  // Declared before the server because the handler writes to it by reference; it must outlive the
  // server.
  TestHttpRequest seen;
  auto server = serve(ca_->localhost(), [&](const TestHttpRequest& r) {
    seen = r;
    return TestHttpResponse{200, {{"X-Version", "2.2.0"}}, QStringLiteral("{\"ok\": \"نعم\"}").toUtf8()};
  });

  HttpRequest request;
  request.url = server->url("/api/check-update", "localhost");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // The request names no method; having a body is what makes it a POST.
  request.body = QByteArray(R"({"version": "2.2.0"})");
  HttpResponse response = secure_urlopen(request, 5);
  EXPECT_EQ(response.status(), 200);
  // The header was sent as X-Version, so the lookup must ignore case.
  EXPECT_EQ(response.header("x-version"), QByteArray("2.2.0"));
  // The length counts bytes: the three Arabic letters take two each, making 16 bytes for 13
  // characters.
  EXPECT_EQ(response.header("Content-Length").toInt(), QStringLiteral("{\"ok\": \"نعم\"}").toUtf8().size());
  EXPECT_EQ(QString::fromUtf8(response.read_all()), QStringLiteral("{\"ok\": \"نعم\"}"));
  // An empty result marks the end of the body, which the chunked reading test relies on to leave
  // its loop.
  EXPECT_TRUE(response.read(10).isEmpty());
  response.close();

  EXPECT_EQ(seen.method, QByteArray("POST"));
  EXPECT_EQ(seen.path, QByteArray("/api/check-update"));
  EXPECT_EQ(seen.header("content-type"), QByteArray("application/json"));
  EXPECT_EQ(seen.header("accept"), QByteArray("application/json"));
  EXPECT_EQ(seen.body, QByteArray(R"({"version": "2.2.0"})"));

  // A plain address is a GET; the IP address is in the certificate too.
  HttpResponse get = secure_urlopen(server->url("/file.zip"), 5);
  EXPECT_EQ(get.status(), 200);
  EXPECT_EQ(seen.method, QByteArray("GET"));
}

TEST_F(SecureUrlopenTest, ErrorStatusIsAnHttpErrorCarryingCodeAndBody) {
  auto server = serve(ca_->localhost(), [](const TestHttpRequest& r) {
    // The path chooses the status: "/404" is answered with 404 and the body "failure 404".
    const int status = r.path.mid(1).toInt();
    return TestHttpResponse{status, {}, "failure " + r.path.mid(1)};
  });
  for (int status : {400, 404, 500, 503}) {
    try {
      secure_urlopen(server->url("/" + QString::number(status)), 5);
      // Reached only when nothing was thrown; it records a failure without throwing, so the loop
      // goes on to the next status.
      ADD_FAILURE() << status << " did not throw";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(e.body(), "failure " + QByteArray::number(status));
      EXPECT_TRUE(e.message().contains(QString::number(status)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << status << " threw the wrong kind: " << e.what();
    }
  }
}

TEST_F(SecureUrlopenTest, RedirectIsFollowedOverHttps) {
  auto server = serve(ca_->localhost(), [](const TestHttpRequest& r) {
    // The location is relative and has to be resolved against the address of the first request.
    if (r.path == "/old") return TestHttpResponse{302, {{"Location", "/new"}}, "moved"};
    return TestHttpResponse{200, {}, "new place"};
  });
  HttpResponse response = secure_urlopen(server->url("/old"), 5);
  EXPECT_EQ(response.status(), 200);
  // The response reports the address it finally came from, not the one asked for.
  EXPECT_TRUE(response.url().endsWith("/new"));
  EXPECT_EQ(response.read_all(), QByteArray("new place"));
}

TEST_F(SecureUrlopenTest, UntrustedCertificatesFailAsConnectionErrorsBeforeAnyRequest) {
  struct Case { const char* what; testing::TlsIdentity id; };
  // Each identity has one fault. The "other host" certificate comes from the registered authority
  // and is rejected for its name alone, and the expired one has the right names and issuer.
  const Case cases[] = {
      {"self-signed", ca_->self_signed("selfsigned", {"localhost"}, {"127.0.0.1"})},
      {"other host", ca_->issue("otherhost", {"other.example"})},
      {"expired", ca_->issue("expired", {"localhost"}, {"127.0.0.1"}, true)},
  };
  for (const auto& c : cases) {
    auto server = serve(c.id, [](const TestHttpRequest&) { return TestHttpResponse{200, {}, "secret"}; });
    try {
      secure_urlopen(server->url("/", "localhost"), 5);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const HttpError&) {
      ADD_FAILURE() << c.what << " gave an HTTP error";
    } catch (const NetworkConnectionError& e) {
      EXPECT_FALSE(e.reason().isEmpty());
    }
    // No request reached the handler, so the failure came during the handshake and no path, header
    // or body was sent.
    EXPECT_EQ(server->request_count(), 0) << c.what;
  }

  // The test authority is trusted only through the hook: without it, the
  // system store alone rejects the server.
  auto server = serve(ca_->localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
  // Clearing the hook must affect the very next call, even though this server's certificate was
  // acceptable until now.
  set_extra_ca_file_for_tests(QString());
  EXPECT_THROW(secure_urlopen(server->url("/"), 5), NetworkConnectionError);
  EXPECT_EQ(server->request_count(), 0);
}

TEST_F(SecureUrlopenTest, AddressesThatCannotBeUsedFailAsConnectionErrors) {
  // A port nobody listens on: open and close a server to find one.
  quint16 closed_port = 0;
  {
    TlsTestServer probe(ca_->localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
    probe.start();
    // The port is read while the probe runs; leaving the block destroys the probe and frees the
    // port.
    closed_port = probe.port();
  }
  for (const QString& url : {QStringLiteral("http://127.0.0.1:%1/").arg(closed_port),
                             QStringLiteral("https://127.0.0.1:%1/").arg(closed_port), QStringLiteral("not a url"),
                             QStringLiteral("file:///etc/passwd")}) {
    EXPECT_THROW(secure_urlopen(url, 2), NetworkConnectionError) << url.toStdString();
  }
}

TEST_F(SecureUrlopenTest, SilentServersAreAbandonedAfterTheTimeout) {
  // Accepts TCP but never starts TLS: a connection failure.
  auto silent = std::make_unique<TlsTestServer>(ca_->localhost(), [](const TestHttpRequest&) {
    return TestHttpResponse{};
  });
  // Must be set before start(), which is why this server is not made with serve().
  silent->set_silent(true);
  silent->start();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(secure_urlopen(silent->url("/"), 1), NetworkConnectionError);
  EXPECT_LT(seconds_since(start), 4.0);

  // Takes the request but never answers: a time-out while waiting.
  auto mute = serve(ca_->localhost(), [](const TestHttpRequest&) {
    TestHttpResponse r;
    r.no_answer = true;
    return r;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(secure_urlopen(mute->url("/"), 1), NetworkTimeoutError);
  const double waited = seconds_since(start);
  // The lower bound proves that the call really waited, with a little slack for timer precision;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
}

TEST_F(SecureUrlopenTest, BodyIsReadInChunksAndAStalledBodyTimesOut) {
  // The extra 17 bytes make the size no multiple of the 65536-byte reads: 48 full pieces leave a
  // short remainder.
  QByteArray big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide the read size, so a lost, repeated
  // or swapped piece changes the content.
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) % 251);
  auto server = serve(ca_->localhost(), [&](const TestHttpRequest& r) {
    TestHttpResponse response{200, {}, big};
    if (r.path == "/stall") response.stall_after_body_bytes = 1000;
    return response;
  });

  // Larger than what is buffered ahead, so the transfer pauses and resumes.
  HttpResponse download = secure_urlopen(server->url("/update.zip"), 5);
  EXPECT_EQ(download.header("Content-Length").toLongLong(), big.size());
  QByteArray received;
  while (true) {
    const QByteArray piece = download.read(65536);
    if (piece.isEmpty()) break;
    // A read may return fewer bytes than asked for, but not more.
    EXPECT_LE(piece.size(), 65536);
    received += piece;
  }
  EXPECT_EQ(received, big);

  HttpResponse stalled = secure_urlopen(server->url("/stall"), 1);
  QByteArray first;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        while (true) {
          const QByteArray piece = stalled.read(4096);
          // An early end of the body would leave the loop without an exception and so fail the
          // test.
          if (piece.isEmpty()) break;
          first += piece;
        }
      },
      NetworkTimeoutError);
  // Bytes that arrived before the stall must be handed over before the time-out is thrown.
  EXPECT_EQ(first, big.left(1000));
  EXPECT_LT(seconds_since(start), 4.0);
}

}  // namespace
}  // namespace tarnu
