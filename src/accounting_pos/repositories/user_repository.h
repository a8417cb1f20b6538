#pragma once

#include "accounting_pos/permissions.h"  // permissions_to_json

// Data access for sign-in accounts, roles and the plain warehouse list.
// Stateless: every public operation is one unit of work of its own. It
// validates nothing and decides no permission; it stores what it is given.

#include <QString>
#include <QStringList>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

class UserRepository {
 public:
  virtual ~UserRepository() = default;

  // The one not-deleted account with exactly this user name, with its role
  // and warehouse names; `permissions` holds the base list text (the
  // account's own list when it has a real one, else the role's, else "[]").
  virtual std::optional<Record> find_by_username(const QString& username);
  virtual Records list_users();
  // Status of one account, deleted or not.
  virtual std::optional<Record> get_user(qint64 user_id);
  virtual qint64 count_active_admins(std::optional<qint64> exclude_user_id = std::nullopt);

  virtual Records list_roles();
  virtual void update_role_permissions(qint64 role_id, const QStringList& permissions);
  virtual Records list_warehouses();

  virtual void create_user(const QString& username, const QString& full_name, const QString& password_hash,
                           const QString& salt, qint64 role_id, std::optional<qint64> default_warehouse_id,
                           bool is_active);
  virtual void update_password(qint64 user_id, const QString& password_hash, const QString& salt);
  // With an audit note, its trail row is written in the same unit of work
  // (delete, ban and unban).
  virtual void delete_user(qint64 user_id, const std::optional<AuditNote>& audit = std::nullopt);
  virtual void ban_user(qint64 user_id, const std::optional<QString>& banned_until, bool permanent,
                        const QString& reason = QString(), const std::optional<AuditNote>& audit = std::nullopt);
  virtual qint64 record_failed_login(qint64 user_id);
  virtual void reset_failed_login(qint64 user_id);
  virtual void unban_user(qint64 user_id, const std::optional<AuditNote>& audit = std::nullopt);
  virtual void update_user_warehouse(qint64 user_id, std::optional<qint64> warehouse_id);
  virtual void update_user_permissions(qint64 user_id, const QStringList& extra_permissions,
                                       const QStringList& denied_permissions);
  // Writes the account's names, role, warehouse and active flag; with
  // `new_password` the same unit of work also stores the new digest and
  // clears the forced password change.
  virtual void update_user(qint64 user_id, const QString& username, const QString& full_name, qint64 role_id,
                           std::optional<qint64> default_warehouse_id, bool is_active,
                           const std::optional<PasswordHash>& new_password = std::nullopt);
};

}  // namespace tarnu
