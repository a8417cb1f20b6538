#pragma once

// A framed-message stream over an OpenSSL connection on a blocking socket,
// shared by the data server and the client side, and the socket helpers
// both need.

#include <QString>

#include <openssl/ssl.h>

#include "accounting_pos/network/protocol.h"

namespace tarnu::network {

// "<what>: <strerror(errno)>".
QString os_error(const char* what);
// The oldest queued OpenSSL error as text ("TLS error" when none); clears the queue.
QString tls_error_text();
// Send and receive time-out of a blocking socket; 0 waits for ever.
void set_socket_timeout(int fd, double seconds);

// Frees the SSL object when destroyed; the socket stays the caller's.
// A read that times out throws StreamTimeoutError, any other failure
// StreamError; a clean close by the peer reads as empty.
class TlsStream : public ByteStream {
 public:
  // Turns off the socket's small-write delay: a frame leaves at once.
  TlsStream(int fd, SSL* ssl);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  void set_timeout(double seconds) { set_socket_timeout(fd_, seconds); }
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }

  void send_all(const QByteArray& data) override;
  QByteArray recv(qint64 max_bytes) override;

 private:
  [[noreturn]] void fail(int result);

  int fd_;
  SSL* ssl_;
};

}  // namespace tarnu::network
