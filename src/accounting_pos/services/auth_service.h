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
#include "accounting_pos/repositories/account_gate.h"
#include "accounting_pos/repositories/user_repository.h"

namespace tarnu {

// The signed-in user, made only by AuthService::authenticate, with exactly
// the keys id, username, full_name, role_id, role_name, permissions (sorted
// list of codes), default_warehouse_id, default_warehouse_name,
// can_view_all_warehouses, must_change_password.
using UserRecord = QVariantMap;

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
