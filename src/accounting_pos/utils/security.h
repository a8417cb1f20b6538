#pragma once

// Field encryption: single text values become Fernet tokens under a key of
// each database (row "field_encryption_key" of local_secrets), cached once
// per process. An older key derived from the device identifier is tried
// only when decrypting values written before the database key existed.

#include <QString>
#include <memory>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/fernet.h"

namespace tarnu {

inline const QString FIELD_KEY_NAME = QStringLiteral("field_encryption_key");

// Appended to the device identifier before hashing it into the legacy key.
inline const QString LEGACY_KEY_SALT = QStringLiteral(":tarnu-field-legacy-salt-1");

// A value that cannot be encrypted or decrypted; message() says why
// ("Encryption failed: ...", "Decryption failed: ...").
class FieldEncryptionError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// Reads the key row on `connection`, inserts a fresh key when it is missing
// (the caller's unit of work commits it), and caches the cipher. Throws on
// a database error or a stored key that is not 32 bytes of base64; the
// cache then keeps its previous state.
void ensure_field_key(Connection& connection);

// Forgets the cached database cipher (after a restore replaced the file)
// and closes the idle pooled connections.
void reset_cache();

// Empty text for an empty value, else a token under the database key.
// Any failure becomes FieldEncryptionError "Encryption failed: <reason>".
QString encrypt_value(const QString& value);

// Empty text for an empty token, else the plaintext; tries the database key
// and then the legacy key. FieldEncryptionError "Decryption failed: the value
// was encrypted by another database or device." when neither opens it;
// failures to load a key reach the caller unchanged.
QString decrypt_value(const QString& token);

// The legacy key text of this device (44 characters of base64).
QByteArray legacy_field_key();

namespace detail {
// The database cipher, loaded through a unit of work of its own when the
// cache is empty. The lock is never held while a connection is open.
std::shared_ptr<const Fernet> field_cipher();
}  // namespace detail

}  // namespace tarnu
