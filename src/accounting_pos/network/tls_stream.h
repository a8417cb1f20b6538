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

  // The same time-out twice costs no system call.
  void set_timeout(double seconds);
  // The receive's alone, the send keeping its own.
  void set_read_timeout(double seconds);
  // How long a read that finds nothing waits awake for the peer before it
  // sleeps; 0, the default, sleeps at once. Where the answer is expected
  // within a fraction of a millisecond, being put to sleep and woken again
  // costs more than the answer: a short wait awake spares both.
  void set_spin(double seconds) { spin_ = seconds; }
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }

  void send_all(const QByteArray& data) override;
  QByteArray recv(qint64 max_bytes) override;

 private:
  [[noreturn]] void fail(int result);
  // Returns once the socket has something to read, or the spin is over.
  void await_awake() const;

  int fd_;
  SSL* ssl_;
  double send_timeout_ = -1;
  double read_timeout_ = -1;
  double spin_ = 0;
};

}  // namespace tarnu::network
