#pragma once

// Sign-in: checks a user name and password against the stored accounts,
// locks an account for a short time after repeated wrong passwords, honours
// bans, and builds the signed-in user record.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/repositories/user_repository.h"

namespace tarnu {

// The signed-in user, made only by AuthService::authenticate, with exactly
// the keys id, username, full_name, role_id, role_name, permissions (sorted
// list of codes), default_warehouse_id, default_warehouse_name,
// can_view_all_warehouses, must_change_password.
using UserRecord = QVariantMap;

inline constexpr int MAX_LOGIN_ATTEMPTS = 5;
inline constexpr int LOCKOUT_SECONDS = 30;

// A running temporary ban (automatic lock or one set by an administrator).
// Screens build their own text from retry_after_seconds.
class AccountLockedError : public TarnuException {
 public:
  explicit AccountLockedError(double retry_after_seconds, QString reason = QString());
  int retry_after_seconds() const { return retry_after_seconds_; }
  const QString& reason() const { return reason_; }

 private:
  int retry_after_seconds_;
  QString reason_;
};

// A permission list given as a list or as JSON text; anything but a JSON
// array gives an empty list.
QStringList _parse_permissions(const QVariant& value);

// The codes an account holds at sign-in: its base list (as the repository
// gives it under `permissions`) with its extra codes added and its denied
// codes taken away; sorted.
QStringList effective_permissions(const Record& account);

// The stored account (as find_by_username gives it) of a user who exists and
// is not deleted; none otherwise. Rights checks read the actor from here,
// never from a record the caller built.
std::optional<Record> stored_account(UserRepository& users, qint64 user_id);

// The stored account of the acting user when it holds `right` or one of
// `fallbacks` (role 1 holds every right; the user name none). Otherwise a
// PermissionDeniedError naming the right's label, or "المستخدم المنفذ غير
// موجود" for an unknown, deleted, deactivated or banned account (a ban
// still running counts). Services call it first, before
// they read or write anything.
Record require_right(qint64 acting_user_id, const QString& right, const QStringList& fallbacks = {});

// A document dated other than today (by its first ten characters, the
// day) needs date.edit besides; so does one that keeps no `kept` day, the
// day an edited document already had. An empty date asks for nothing.
void require_date_right(qint64 acting_user_id, const QVariant& date, const QVariant& kept = QVariant());

// Whole seconds left of a running temporary ban (at least 1), or none.
std::optional<int> _lockout_remaining_seconds(const Record& account,
                                              const QDateTime& now = QDateTime::currentDateTime());

// The reason stored with an automatic lock after `count` failures.
QString automatic_lock_reason(qint64 count);

class AuthService {
 public:
  explicit AuthService(std::shared_ptr<UserRepository> user_repository = nullptr);

  // The signed-in record, or none for a wrong password or an account that
  // does not exist, is disabled, deleted or permanently banned. Throws
  // AccountLockedError while a temporary ban runs and when this failure
  // reaches the limit.
  std::optional<UserRecord> authenticate(const QString& username, const QString& password);

  std::shared_ptr<UserRepository> user_repository;

 private:
  void _register_failed_attempt(const Record& account);
};

}  // namespace tarnu
