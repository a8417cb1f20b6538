#pragma once

// Fernet tokens (version 0x80) and the few OpenSSL primitives around them.
// One codec serves field encryption and encrypted backup files, so tokens
// stay readable by any standard Fernet implementation.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "accounting_pos/core/errors.h"

namespace tarnu {

// A token that this key does not open: bad encoding, wrong version, HMAC
// mismatch or malformed ciphertext.
class InvalidToken : public TarnuException {
 public:
  InvalidToken() : TarnuException(QStringLiteral("Invalid Fernet token")) {}
};

// A key text that is not 32 bytes of URL-safe base64.
class InvalidFernetKey : public TarnuException {
 public:
  InvalidFernetKey() : TarnuException(QStringLiteral("Fernet key must be 32 url-safe base64-encoded bytes.")) {}
};

// Failure of the crypto library itself (out of memory, broken provider).
class CryptoError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// `count` bytes from OpenSSL's CSPRNG; throws CryptoError when it fails.
QByteArray secure_random_bytes(int count);
// HMAC-SHA256 of `message` under `key` (32 raw bytes).
QByteArray hmac_sha256(const QByteArray& key, const QByteArray& message);
// SHA-256 digest (32 raw bytes).
QByteArray sha256(const QByteArray& data);
// Comparison whose time does not depend on where the inputs differ.
bool constant_time_equals(const QByteArray& a, const QByteArray& b);
// Padded URL-safe base64 (RFC 4648 section 5).
QByteArray urlsafe_b64encode(const QByteArray& data);

class Fernet {
 public:
  // `key`: 44 ASCII characters of padded URL-safe base64 (32 bytes: signing
  // half then encryption half). Throws InvalidFernetKey otherwise.
  explicit Fernet(const QByteArray& key);

  // A fresh random key in its text form.
  static QByteArray generate_key();

  // Token of `data` at the current Unix time with a fresh random IV.
  QByteArray encrypt(const QByteArray& data) const;
  // Same with a given time stamp and 16-byte IV (reproducible tokens).
  QByteArray encrypt_at_time(const QByteArray& data, qint64 unix_time, const QByteArray& iv) const;
  // Verifies and decrypts; no age limit and no clock check. Throws InvalidToken.
  QByteArray decrypt(const QByteArray& token) const;

 private:
  QByteArray verified_body(const QByteArray& token) const;

  QByteArray signing_key_;
  QByteArray encryption_key_;
};

}  // namespace tarnu
