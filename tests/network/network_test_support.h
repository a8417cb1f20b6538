#pragma once

// Shared helpers of the local-network tests: an in-memory stream, running
// a helper process, and a TLS server on 127.0.0.1.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/tls.h"

namespace tarnu::network::testing {

// Reads from `incoming`; an exhausted buffer reads as a close. Records what
// was written and the largest read asked for.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(QByteArray incoming = {}) : incoming_(std::move(incoming)) {}
  void send_all(const QByteArray& data) override {
    written.append(data);
    ++writes;
  }
  QByteArray recv(qint64 max_bytes) override;

  QByteArray written;
  int writes = 0;
  qint64 largest_read = 0;
  qint64 consumed() const { return offset_; }

 private:
  QByteArray incoming_;
  qint64 offset_ = 0;
};

// A frame: 4-byte big-endian length and the payload.
QByteArray frame_of(const QByteArray& payload);
QByteArray frame_with_length(quint32 length, const QByteArray& payload = {});

struct ProcessResult {
  int exit_code = -1;
  QByteArray out;
  QByteArray err;
};
// A service port and its discovery port (the one below), both free for TCP
// and UDP. Taken below the kernel's range for outgoing connections, so that
// another test's connection cannot be handed the port while a service
// restarts on it.
int free_service_port();

ProcessResult run_process(const QString& program, const QStringList& arguments, int timeout_ms = 60000);
QString test_file(const QString& name);  // a file beside these tests

// A TLS server on 127.0.0.1 that accepts one connection with `context`
// and keeps it open until destroyed. handshake_ok() tells how it went.
class LoopbackTlsServer {
 public:
  explicit LoopbackTlsServer(TlsContext context);
  ~LoopbackTlsServer();
  int port() const { return port_; }
  bool handshake_ok();  // waits for the handshake to end

 private:
  TlsContext context_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  int result_ = -1;
  int peer_ = -1;
  SSL* ssl_ = nullptr;
};

// A client connection to 127.0.0.1:port with `context`.
class LoopbackTlsClient {
 public:
  LoopbackTlsClient(SSL_CTX* context, int port);
  ~LoopbackTlsClient();
  bool handshake_ok() const { return ok_; }
  SSL* ssl() const { return ssl_; }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// A TCP socket listening on a free 127.0.0.1 port (something that answers
// the service probe), closed at the end.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
};

}  // namespace tarnu::network::testing
