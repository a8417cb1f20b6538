/*
 * Signs invoices with an HMAC under a secret kept per database, and checks stored signatures by
 * computing them again. Signing takes the secret from the process cache; on a miss it opens a
 * session in which the stored secret is read, or created, and cached. Creating one re-signs all
 * invoices in the same unit of work, because signatures under the old secret would stop matching.
 * Where both mutexes are needed, g_secret_lock is taken before g_cache_lock; keep that order to
 * avoid a deadlock.
 */
#include "accounting_pos/utils/database_security.h"

#include <memory>
#include <mutex>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/fernet.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/security.h"

namespace tarnu {

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.utils.database_security")); }

// Held for the whole of ensure and while the cache is dropped.
std::mutex g_secret_lock;
// Guards only the cached value, so readers never wait for a running ensure.
std::mutex g_cache_lock;
// Null means not loaded yet. Readers take their own shared pointer to an immutable value, so a
// reset can replace the cache while they still use the old bytes.
std::shared_ptr<const QByteArray> g_secret_cache;

std::shared_ptr<const QByteArray> cached_secret() {
  std::lock_guard lock(g_cache_lock);
  return g_secret_cache;
}

void store_cache(std::shared_ptr<const QByteArray> secret) {
  std::lock_guard lock(g_cache_lock);
  g_secret_cache = std::move(secret);
}

class SignatureValueError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// Value text of a payload field: empty when absent or null.
QString field_text(const QVariantMap& data, const QString& key) {
  const auto it = data.constFind(key);
  if (it == data.constEnd() || !it->isValid() || it->isNull()) return QString();
  return loose::text_form(*it);
}

// An absent total counts as 0.0, but an invalid QVariant or text that is not a number throws.
// Numeric text is trimmed and parsed, so " 115 " signs the same as the number 115.
double total_value(const QVariantMap& data) {
  const auto it = data.constFind(QStringLiteral("total"));
  if (it == data.constEnd()) return 0.0;
  const QVariant& value = *it;
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
      return value.toDouble();
    case QMetaType::QString: {
      bool ok = false;
      const double number = value.toString().trimmed().toDouble(&ok);
      if (ok) return number;
      throw SignatureValueError(QStringLiteral("could not convert string to float: '%1'").arg(value.toString()));
    }
    default:
      throw SignatureValueError(QStringLiteral("invoice total is not a number"));
  }
}

// Hex text to bytes, either letter case; blanks between pairs are allowed.
std::optional<QByteArray> decode_hex(const QString& text) {
  // The digits are checked by hand because QByteArray::fromHex skips invalid characters instead of
  // failing, which would turn damaged text into a wrong secret.
  QString compact = text;
  compact.remove(QLatin1Char(' '));
  if (compact.size() % 2 != 0) return std::nullopt;
  for (const QChar ch : compact) {
    const char16_t c = ch.unicode();
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return QByteArray::fromHex(compact.toLatin1());
}

void ensure_secret_table(Connection& c) {
  // The main device made it with its database; a paired device changes no
  // schema.
  if (c.is_remote()) return;
  c.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS local_secrets (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                           "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"));
}

// The stored secret, or none when there is no row or it cannot be opened.
// Only a value that does not decrypt or decode counts as unreadable; an
// error while loading the field key reaches the caller, so a passing fault
// never rotates the secret (which would re-sign tampered invoices).
std::optional<QByteArray> read_secret(Connection& c) {
  ensure_secret_table(c);
  const auto row =
      c.execute(QStringLiteral("SELECT value FROM local_secrets WHERE key = ?"), {SECRET_KEY_NAME}).fetchone();
  if (!row) return std::nullopt;
  std::optional<QByteArray> secret;
  try {
    secret = decode_hex(decrypt_value((*row)[0].toString()));
  } catch (const FieldEncryptionError&) {
    secret.reset();
  }
  if (!secret) logger().warning(QStringLiteral("تعذر فك مفتاح توقيع الفواتير على هذا الجهاز؛ سيُولَّد مفتاح جديد."));
  return secret;
}

// Signs with the secret passed in, not through generate_invoice_signature: the caller holds
// g_secret_lock, and the cache does not hold the new secret yet. The selected column names are the
// keys the payload looks up, so the two must stay in step.
qint64 resign_all_invoices(Connection& c, const QByteArray& secret) {
  const QList<Row> rows =
      c.execute(QStringLiteral("SELECT id, total, status, invoice_date FROM sales_invoices")).fetchall();
  for (const Row& row : rows) {
    const QVariantMap invoice = row.to_map();
    c.execute(QStringLiteral("UPDATE sales_invoices SET security_signature = ? WHERE id = ?"),
              {detail::sign_invoice(secret, invoice), row[0]});
  }
  return rows.size();
}

void write_rotation_audit_row(Connection& c, qint64 count) {
  const QString description =
      QStringLiteral("تم توليد مفتاح توقيع فواتير جديد لهذا الجهاز وإعادة توقيع %1 فاتورة").arg(count);
  // A database error here is logged and goes no further, so a failed audit row does not by itself
  // stop the rotation.
  try {
    append_audit_row(c, QStringLiteral("rotate_signing_key"), QStringLiteral("system"), qint64(0), QString(),
                     description, QVariant(), QString(), QString());
  } catch (const Error& error) {
    logger().warning(QStringLiteral("تعذر تسجيل تدوير مفتاح التوقيع في سجل التدقيق") + QLatin1Char('\n') +
                     error.kind() + QStringLiteral(": ") + error.message());
  }
}

// On a cache miss this ends up taking g_secret_lock, which is not recursive, so code already
// running under that lock must not call it.
QByteArray get_secret() {
  if (const auto secret = cached_secret()) return *secret;
  return db_session([](Connection& c) { return ensure_invoice_signing_secret(c); });
}

}  // namespace

namespace detail {

// The field order, the separator and the text form of each value are part of every stored
// signature; changing any of them makes existing signatures fail to match. A total of 115 is
// written as "115.0" whether it arrives as an integer, a double or text.
QByteArray signature_payload(const QVariantMap& invoice_data) {
  const QString text = QStringList{field_text(invoice_data, QStringLiteral("id")),
                                   repr_double(total_value(invoice_data)),
                                   field_text(invoice_data, QStringLiteral("status")),
                                   field_text(invoice_data, QStringLiteral("invoice_date"))}
                           .join(QLatin1Char('|'));
  return text.toUtf8();
}

QString sign_invoice(const QByteArray& secret, const QVariantMap& invoice_data) {
  return QString::fromLatin1(hmac_sha256(secret, signature_payload(invoice_data)).toHex());
}

}  // namespace detail

QByteArray ensure_invoice_signing_secret(Connection& connection) {
  std::lock_guard lock(g_secret_lock);
  std::optional<QByteArray> secret = read_secret(connection);
  if (!secret) {
    secret = secure_random_bytes(SECRET_LEN);
    // OR REPLACE matters when a row exists but could not be decrypted: the key is the primary key,
    // so a plain INSERT would fail.
    connection.execute(QStringLiteral("INSERT OR REPLACE INTO local_secrets (key, value, updated_at) "
                                      "VALUES (?, ?, CURRENT_TIMESTAMP)"),
                       {SECRET_KEY_NAME, encrypt_value(QString::fromLatin1(secret->toHex()))});
    const qint64 count = resign_all_invoices(connection, *secret);
    write_rotation_audit_row(connection, count);
    logger().info(QStringLiteral("تم توليد مفتاح توقيع فواتير جديد وإعادة توقيع %1 فاتورة").arg(count));
  }
  store_cache(std::make_shared<const QByteArray>(*secret));
  return *secret;
}

void reset_secret_cache() {
  // Pooled connections go before the cache; in the other order, a concurrent call could refill the
  // cache through a connection to the old contents.
  drop_pooled_connections();
  // Waits for a running ensure to finish, so that it cannot store its secret after the cache has
  // been cleared.
  std::lock_guard lock(g_secret_lock);
  store_cache(nullptr);
}

QString generate_invoice_signature(const QVariantMap& invoice_data) {
  try {
    return detail::sign_invoice(get_secret(), invoice_data);
  } catch (const std::exception& error) {
    logger().exception(QStringLiteral("فشل توليد توقيع الفاتورة"), error);
    // A real signature has 64 characters, so empty text is an unambiguous sign of failure, and
    // verify_invoice_signature relies on it.
    return QString();
  }
}

bool verify_invoice_signature(const QVariantMap& invoice_data, const QVariant& stored_signature) {
  // Unsigned invoices return before the secret is needed, so checking them opens no session.
  if (!stored_signature.isValid() || stored_signature.isNull()) return true;
  const QString stored = stored_signature.toString();
  if (stored.isEmpty()) return true;
  const QString expected = generate_invoice_signature(invoice_data);
  if (expected.isEmpty()) return true;
  // Compared as UTF-8 bytes in constant time; other text can never match.
  return constant_time_equals(expected.toUtf8(), stored.toUtf8());
}

void install_protection_preparation_steps() {
  // The order matters: the signing secret is stored encrypted, so the field key has to be in place
  // before the second step runs.
  register_preparation_step(FIELD_KEY_NAME, [](Connection& c) { ensure_field_key(c); });
  register_preparation_step(SECRET_KEY_NAME, [](Connection& c) { ensure_invoice_signing_secret(c); });
}

}  // namespace tarnu
