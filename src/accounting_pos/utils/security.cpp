#include "accounting_pos/utils/security.h"

#include <QStringDecoder>
#include <mutex>

#include "accounting_pos/platform/device_identity.h"

namespace tarnu {

namespace {

std::mutex g_db_cipher_lock;  // guards g_db_cipher only; never held during database work
std::shared_ptr<const Fernet> g_db_cipher;

std::mutex g_legacy_lock;  // guards the legacy cipher
std::shared_ptr<const Fernet> g_legacy_cipher;

QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

std::shared_ptr<const Fernet> legacy_cipher() {
  {
    std::lock_guard lock(g_legacy_lock);
    if (g_legacy_cipher) return g_legacy_cipher;
  }
  // Derived outside the lock; concurrent first uses derive the same key.
  auto cipher = std::make_shared<const Fernet>(legacy_field_key());
  std::lock_guard lock(g_legacy_lock);
  if (!g_legacy_cipher) g_legacy_cipher = std::move(cipher);
  return g_legacy_cipher;
}

// Strict UTF-8: invalid bytes are an error, not replacement characters.
QString decode_utf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError())
    throw FieldEncryptionError(QStringLiteral("Decryption failed: the value is not valid UTF-8 text."));
  return text;
}

// Reads or creates the key row and returns its cipher; with `fill_cache`
// the cache takes it at once.
std::shared_ptr<const Fernet> load_field_key(Connection& connection, bool fill_cache) {
  const auto row = connection
                       .execute(QStringLiteral("SELECT value FROM local_secrets WHERE key = ?"), {FIELD_KEY_NAME})
                       .fetchone();
  QByteArray key;
  if (!row) {
    key = Fernet::generate_key();
    connection.execute(QStringLiteral("INSERT INTO local_secrets (key, value) VALUES (?, ?)"),
                       {FIELD_KEY_NAME, QString::fromLatin1(key)});
  } else {
    const QString text = (*row)[0].toString();
    for (const QChar ch : text) {
      if (ch.unicode() > 0x7f) throw InvalidFernetKey();
    }
    key = text.toLatin1();
  }
  auto cipher = std::make_shared<const Fernet>(key);  // throws on a bad key; cache untouched
  if (fill_cache) {
    std::lock_guard lock(g_db_cipher_lock);
    g_db_cipher = cipher;
  }
  return cipher;
}

}  // namespace

void ensure_field_key(Connection& connection) { load_field_key(connection, true); }

void reset_cache() {
  drop_pooled_connections();
  std::lock_guard lock(g_db_cipher_lock);
  g_db_cipher.reset();
}

namespace detail {

std::shared_ptr<const Fernet> field_cipher() {
  {
    std::lock_guard lock(g_db_cipher_lock);
    if (g_db_cipher) return g_db_cipher;
  }
  // Cached only once its unit has committed: a key row that never reached
  // the database must not encrypt anything. The cipher just loaded is
  // returned even if a reset emptied the cache meanwhile.
  auto cipher = db_session([](Connection& c) { return load_field_key(c, false); });
  std::lock_guard lock(g_db_cipher_lock);
  g_db_cipher = cipher;
  return cipher;
}

}  // namespace detail

QString encrypt_value(const QString& value) {
  if (value.isEmpty()) return QString();
  try {
    const auto cipher = detail::field_cipher();
    return QString::fromLatin1(cipher->encrypt(value.toUtf8()));
  } catch (const std::exception& error) {
    throw FieldEncryptionError(QStringLiteral("Encryption failed: ") + error_text(error));
  }
}

QString decrypt_value(const QString& token) {
  if (token.isEmpty()) return QString();
  const QByteArray bytes = token.toUtf8();
  const std::shared_ptr<const Fernet> candidates[] = {detail::field_cipher(), legacy_cipher()};
  for (const auto& cipher : candidates) {
    QByteArray plain;
    try {
      plain = cipher->decrypt(bytes);
    } catch (const InvalidToken&) {
      continue;
    }
    return decode_utf8(plain);
  }
  throw FieldEncryptionError(
      QStringLiteral("Decryption failed: the value was encrypted by another database or device."));
}

QByteArray legacy_field_key() {
  return urlsafe_b64encode(sha256((device_identifier() + LEGACY_KEY_SALT).toUtf8()));
}

}  // namespace tarnu
