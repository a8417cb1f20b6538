#pragma once

// One HTTPS call that always verifies the server: the certificate must chain
// to the system trust store and match the host name; TLS 1.2 or newer.
// Used for the update check and the update download.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

#include "accounting_pos/core/errors.h"

namespace tarnu {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A prepared call. Without a method it is GET, or POST when a body is given.
struct HttpRequest {
  QString url;
  QByteArray method;
  HttpHeaders headers;
  std::optional<QByteArray> body;
  // Off: a 3xx answer is the answer (an HttpError like any other non-2xx).
  bool follow_redirects = true;
};

// Base of the opener's errors.
class NetworkError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// The server answered with an error status (anything but 2xx after redirects).
// Carries the status and the answer the server sent with it.
class HttpError : public NetworkError {
 public:
  HttpError(int status, QString reason, HttpHeaders headers, QByteArray body);
  int status() const { return status_; }
  const QString& reason() const { return reason_; }
  const HttpHeaders& headers() const { return headers_; }
  const QByteArray& body() const { return body_; }

 private:
  int status_;
  QString reason_;
  HttpHeaders headers_;
  QByteArray body_;
};

// No usable answer: the name did not resolve, the connection failed or timed
// out, the TLS handshake or the certificate check failed, or the connection
// broke off. reason() says which.
class NetworkConnectionError : public NetworkError {
 public:
  explicit NetworkConnectionError(QString reason) : NetworkError(reason), reason_(std::move(reason)) {}
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// The server was connected but sent nothing for longer than the time-out,
// while the answer's head or its body was awaited.
class NetworkTimeoutError : public NetworkConnectionError {
 public:
  using NetworkConnectionError::NetworkConnectionError;
};

// The open answer of a call. Its body is read in one piece or in chunks;
// the connection closes with close() or when the object goes.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  QString reason() const;
  QString url() const;  // the address finally answered, after redirects
  const HttpHeaders& headers() const;
  // The value of a header (case-insensitive name), or a null array.
  QByteArray header(const QByteArray& name) const;

  // Up to max_bytes of the body (everything left when negative); an empty
  // array at the end. Throws NetworkTimeoutError when the server sends
  // nothing for the time-out, NetworkConnectionError when the transfer fails.
  QByteArray read(qint64 max_bytes = -1);
  QByteArray read_all() { return read(-1); }
  void close();

  struct Impl;

 private:
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  friend HttpResponse secure_urlopen(const HttpRequest& request, int timeout);
  std::unique_ptr<Impl> d_;
};

// Opens the call and returns once the head of the answer has arrived.
// `timeout` (seconds) bounds the connection set-up and every later wait.
HttpResponse secure_urlopen(const HttpRequest& request, int timeout = 10);
HttpResponse secure_urlopen(const QString& url, int timeout = 10);

// Test hook: also trust the certificates in this PEM file, besides the
// system trust store (an empty path removes it).
void set_extra_ca_file_for_tests(const QString& pem_path);

}  // namespace tarnu
