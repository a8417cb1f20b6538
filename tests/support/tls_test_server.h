#pragma once

// A small HTTPS server on 127.0.0.1 for tests of the code that calls the
// update server, the cloud and similar peers, with a throw-away certificate
// authority to make its certificates.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarnu::testing {

using TestHeaders = QList<QPair<QByteArray, QByteArray>>;

struct TestHttpRequest {
  QByteArray method;
  QByteArray path;  // with the query, as sent
  TestHeaders headers;
  QByteArray body;
  // The value of a header (case-insensitive), or a null array.
  QByteArray header(const QByteArray& name) const;
};

struct TestHttpResponse {
  int status = 200;
  TestHeaders headers;  // Content-Length and Connection are added
  QByteArray body;
  // Simulated stalls: never answer at all, or stop after this many body
  // bytes. The connection then stays open until the server stops.
  bool no_answer = false;
  qint64 stall_after_body_bytes = -1;
  // Close the connection at once without any answer.
  bool drop_connection = false;
};

using TestHttpHandler = std::function<TestHttpResponse(const TestHttpRequest&)>;

// A certificate and its private key, as PEM files.
struct TlsIdentity {
  QString cert_file;
  QString key_file;
};

// A throw-away certificate authority whose files live in `folder`.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const QString& folder);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  QString ca_file() const { return ca_file_; }  // the root certificate, to trust
  // A server certificate signed by this authority, for the given DNS names
  // and IP addresses. `expired` makes one whose validity ended yesterday.
  TlsIdentity issue(const QString& name, const QStringList& dns_names,
                    const QStringList& ip_addresses = {}, bool expired = false);
  // A certificate that signs itself (no authority behind it).
  TlsIdentity self_signed(const QString& name, const QStringList& dns_names,
                          const QStringList& ip_addresses = {});
  // The usual identity of the test server: localhost and 127.0.0.1.
  TlsIdentity localhost() { return issue("localhost", {"localhost"}, {"127.0.0.1"}); }
  // DER of a certificate for someone else's public key (an EVP_PKEY*),
  // valid until `not_after_seconds` from now (negative: already ended).
  QByteArray issue_der_for_key(void* public_key, const QString& name, long not_after_seconds = 30L * 24 * 3600);

 private:
  struct Keys;
  QString folder_;
  QString ca_file_;
  std::unique_ptr<Keys> keys_;
};

// HTTPS server on an ephemeral port of 127.0.0.1, one thread per connection,
// one request per connection.
class TlsTestServer {
 public:
  TlsTestServer(TlsIdentity identity, TestHttpHandler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // Accept TCP connections but never start TLS (call before start()).
  void set_silent(bool silent) { silent_ = silent; }
  void start();
  void stop();

  quint16 port() const { return port_; }
  // "https://127.0.0.1:<port>" (or with another host name that resolves to it).
  QString url(const QString& path = QString(), const QString& host = QStringLiteral("127.0.0.1")) const;
  int request_count() const { return request_count_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  void wait_until_stopped();

  TlsIdentity identity_;
  TestHttpHandler handler_;
  bool silent_ = false;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> request_count_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace tarnu::testing
