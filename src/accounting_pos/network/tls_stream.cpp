#include "accounting_pos/network/tls_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tarnu::network {

QString os_error(const char* what) {
  return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(std::strerror(errno)));
}

QString tls_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return QStringLiteral("TLS error");
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return QString::fromUtf8(buffer);
}

namespace {

timeval as_timeval(double seconds) {
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  return wait;
}

}  // namespace

void set_socket_timeout(int fd, double seconds) {
  const timeval wait = as_timeval(seconds);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

TlsStream::TlsStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {
  // A request and its reply are one small frame each: waiting for the
  // peer's acknowledgement before sending one only adds delay.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A frame's header and body are read from one record: take what has
  // arrived in one system call rather than a header and a body each.
  if (ssl_) SSL_set_read_ahead(ssl_, 1);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

void TlsStream::set_timeout(double seconds) {
  if (seconds == send_timeout_ && seconds == read_timeout_) return;
  set_socket_timeout(fd_, seconds);
  send_timeout_ = read_timeout_ = seconds;
}

void TlsStream::set_read_timeout(double seconds) {
  if (seconds == read_timeout_) return;
  const timeval wait = as_timeval(seconds);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  read_timeout_ = seconds;
}

void TlsStream::await_awake() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(spin_);
  do {
    // A look that neither sleeps nor takes the socket's lock, which the
    // arriving data needs.
    pollfd peer{fd_, POLLIN, 0};
    if (::poll(&peer, 1, 0) != 0) return;
  } while (std::chrono::steady_clock::now() < until);
}

void TlsStream::send_all(const QByteArray& data) {
  qint64 sent = 0;
  while (sent < data.size()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<qint64>(data.size() - sent, 1 << 20));
    const int n = SSL_write(ssl_, data.constData() + sent, chunk);
    if (n <= 0) fail(n);
    sent += n;
  }
}

QByteArray TlsStream::recv(qint64 max_bytes) {
  // Bytes OpenSSL already holds (read ahead, perhaps a whole next record)
  // need no wait on the socket.
  if (spin_ > 0 && !SSL_has_pending(ssl_)) await_awake();
  QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(max_bytes, 1 << 16)), Qt::Uninitialized);
  ERR_clear_error();
  const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
  if (n > 0) {
    buffer.truncate(n);
    return buffer;
  }
  const int code = SSL_get_error(ssl_, n);
  if (code == SSL_ERROR_ZERO_RETURN) return {};
  if (code == SSL_ERROR_SYSCALL && errno == 0) return {};
  // OpenSSL 3 reports a peer that closed without a TLS close as an error;
  // it is a closed link like any other (the frames carry their lengths).
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
  if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return {};
  }
#endif
  fail(n);
}

void TlsStream::fail(int result) {
  const int saved = errno;
  const int code = SSL_get_error(ssl_, result);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
      (code == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK)))
    throw StreamTimeoutError(QStringLiteral("timed out"));
  if (code == SSL_ERROR_SYSCALL) {
    errno = saved;
    throw StreamError(os_error("connection error"));
  }
  throw StreamError(tls_error_text());
}

}  // namespace tarnu::network
