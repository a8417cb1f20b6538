/*
 * Checks a sign-in in a fixed order and builds the record of the signed-in user. authenticate
 * looks the account up, turns away a disabled one, throws for a running ban, and only then hashes
 * the password. Success resets the failed logins, while a mismatch goes to
 * _register_failed_attempt, which may ban the account and throw. Failures and bans go through the
 * UserRepository; the service keeps no count itself.
 */
#include "accounting_pos/services/auth_service.h"

#include <openssl/crypto.h>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/seed.h"

namespace tarnu {

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
// For equal sizes its running time does not depend on where the texts differ.
bool texts_equal_constant_time(const QString& a, const QString& b) {
  const QByteArray left = a.toUtf8();
  const QByteArray right = b.toUtf8();
  if (left.size() != right.size()) return false;
  return CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(left.size())) == 0;
}

}  // namespace

// The base class is built before the members, so the message takes its copy of the reason before
// the text is moved into reason_.
AccountLockedError::AccountLockedError(double retry_after_seconds, QString reason)
    : TarnuException(QStringLiteral("Account locked for %1s: %2")
                         .arg(whole_seconds(retry_after_seconds))
                         .arg(reason)),
      retry_after_seconds_(whole_seconds(retry_after_seconds)),
      reason_(std::move(reason)) {}

// Deactivated or banned for good: the account does not sign in.
static bool account_disabled(const Record& account) {
  // A record without an is_active key counts as active.
  return to_int(account.value(QStringLiteral("is_active"), 1)) == 0 ||
         to_int(account.value(QStringLiteral("is_permanently_banned"))) != 0;
}

AuthService::AuthService(std::shared_ptr<UserRepository> repository)
    : user_repository(repository ? std::move(repository) : std::make_shared<UserRepository>()) {}

std::optional<UserRecord> AuthService::authenticate(const QString& username, const QString& password) {
  const auto found = user_repository->find_by_username(username.trimmed());
  if (!found) return std::nullopt;
  const Record& account = *found;
  if (account_disabled(account)) return std::nullopt;
  // The ban is tested before the password, so even the right password is refused while it runs.
  if (const auto remaining = _lockout_remaining_seconds(account)) {
    throw AccountLockedError(*remaining, account.value(QStringLiteral("ban_reason")).toString());
  }

  // Hashing with the stored salt makes the digest comparable with password_hash; the salt handed
  // back is not needed.
  const auto [digest, salt] = hash_password(password, account.value(QStringLiteral("salt")).toString());
  Q_UNUSED(salt);
  if (!texts_equal_constant_time(digest, account.value(QStringLiteral("password_hash")).toString())) {
    _register_failed_attempt(account);
    return std::nullopt;
  }

  const qint64 user_id = to_int(account.value(QStringLiteral("id")));
  user_repository->reset_failed_login(user_id);

  const QStringList permissions = effective_permissions(account);

  const qint64 role_id = to_int(account.value(QStringLiteral("role_id")));
  qint64 warehouse_id = to_int(account.value(QStringLiteral("default_warehouse_id")));
  // A default warehouse that reads as 0 falls back to warehouse 1.
  if (warehouse_id == 0) warehouse_id = 1;
  const QVariant warehouse_name = account.value(QStringLiteral("default_warehouse_name"));

  UserRecord record;
  record.insert(QStringLiteral("id"), user_id);
  record.insert(QStringLiteral("username"), account.value(QStringLiteral("username")).toString());
  record.insert(QStringLiteral("full_name"), account.value(QStringLiteral("full_name")).toString());
  record.insert(QStringLiteral("role_id"), role_id);
  record.insert(QStringLiteral("role_name"), account.value(QStringLiteral("role_name")).toString());
  record.insert(QStringLiteral("permissions"), permissions);
  record.insert(QStringLiteral("default_warehouse_id"), warehouse_id);
  record.insert(QStringLiteral("default_warehouse_name"),
                warehouse_name.isNull() ? QString() : warehouse_name.toString());
  // Role 1 gets this flag even without the permission code.
  record.insert(QStringLiteral("can_view_all_warehouses"),
                permissions.contains(QStringLiteral("inventory.view_all_warehouses")) || role_id == 1);
  record.insert(QStringLiteral("must_change_password"),
                to_int(account.value(QStringLiteral("must_change_password"))) != 0);
  return record;
}

void AuthService::_register_failed_attempt(const Record& account) {
  const qint64 count = user_repository->record_failed_login(to_int(account.value(QStringLiteral("id"))));
  // The failure that brings the count up to MAX_LOGIN_ATTEMPTS already locks the account; after an
  // earlier one authenticate returns none.
  if (count < MAX_LOGIN_ATTEMPTS) return;
  const QString reason = automatic_lock_reason(count);
  const QString until = QDateTime::currentDateTime().addSecs(LOCKOUT_SECONDS).toString(kStampFormat);
  // The ban goes to the repository before the throw, with the same reason the error carries.
  user_repository->ban_user(to_int(account.value(QStringLiteral("id"))), until, false, reason);
  throw AccountLockedError(LOCKOUT_SECONDS, reason);
}

}  // namespace tarnu
