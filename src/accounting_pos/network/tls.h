#pragma once

// The main device's TLS identity (a self-signed P-256 certificate made on
// first use, in the lan folder) and the pin check every client-side
// connection makes on the peer's certificate fingerprint.

#include <QByteArray>
#include <QPair>
#include <QString>

#include <openssl/ssl.h>

#include <memory>

#include "accounting_pos/core/errors.h"

namespace tarnu::network {

// A TLS failure: a failed handshake, a context that cannot be built, a key
// or certificate that cannot be made or loaded, or a failed pin check.
class TlsError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

struct TlsContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// The pin error's text; a client shows it inside its connection error.
QString pin_error_message();

// (server_cert.pem, server_key.pem) in the lan folder, which exists after.
QPair<QString, QString> _paths();
// The same paths with both files present: when either is missing a new key
// and certificate are made (under a lock file, each written under a
// temporary name and renamed in, key first).
QPair<QString, QString> ensure_server_certificate();
// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
QString fingerprint_of_der(const QByteArray& der);
QString server_fingerprint();
// TLS 1.2 or newer, serving the device's own certificate.
TlsContext server_context();
// TLS 1.2 or newer; the peer is not verified here: verify_fingerprint is.
TlsContext client_context();
// Refuses (TlsError with the pin message) unless the peer presented a
// certificate whose fingerprint equals `expected` (any letter case).
void verify_fingerprint(SSL* tls, const QString& expected);

}  // namespace tarnu::network
