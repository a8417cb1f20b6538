#pragma once

// User and role administration: the password policy, password hashing, the
// protections of administrators and the cleaning of permission lists.
//
// Every write names the acting user, whose rights are read from the stored
// account; an unknown, deleted, deactivated or banned actor is refused
// before anything else (the one gate of account_gate.h). An administrator may do
// anything. Anyone else needs the right the users screen asks for the action
// (users.manage; deletion users.delete or users.manage; bans and unbans
// users.security), acts only on a user who is no administrator and all of
// whose rights the actor holds, and gives neither the administrator role nor
// a right of his own lacking. Changing one's own password needs no right.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/user_repository.h"

namespace tarnu {

// Passwords refused whatever else they satisfy.
extern const QStringList WEAK_PASSWORDS;
inline constexpr int MIN_PASSWORD_LENGTH = 8;

// Keeps each catalogue code once, in the order of its first occurrence.
QStringList _unique_allowed_permissions(const QStringList& permissions);

class UserService {
 public:
  explicit UserService(std::shared_ptr<UserRepository> repository = nullptr);

  Records list_users();
  Records list_roles();
  Records list_warehouses();

  // A non-administrator may not touch role 1 nor store in a role a right he
  // lacks.
  void update_role_permissions(qint64 role_id, const QStringList& permissions, qint64 acting_user_id);
  void update_user_permissions(qint64 user_id, const QStringList& extra_permissions,
                               const QStringList& denied_permissions, qint64 acting_user_id);
  void create_user(const QString& username, const QString& full_name, const QString& password, qint64 role_id,
                   std::optional<qint64> default_warehouse_id, bool is_active, qint64 acting_user_id);
  // Deletion, bans and unbans commit their audit row, when one is given,
  // together with the change. Nobody unbans himself.
  void delete_user(qint64 user_id, qint64 acting_user_id,
                   const std::optional<AuditNote>& audit = std::nullopt);
  void ban_user(qint64 user_id, const std::optional<QString>& banned_until, bool permanent,
                const QString& reason, qint64 acting_user_id,
                const std::optional<AuditNote>& audit = std::nullopt);
  void unban_user(qint64 user_id, qint64 acting_user_id,
                  const std::optional<AuditNote>& audit = std::nullopt);
  void change_password(qint64 user_id, const QString& new_password, const QString& confirm_password,
                       qint64 acting_user_id);
  void update_user_warehouse(qint64 user_id, std::optional<qint64> warehouse_id, qint64 acting_user_id);
  // Checks everything (the new password included) before it writes, then
  // writes all changes in one unit of work.
  void update_user(qint64 user_id, const QString& username, const QString& full_name,
                   const std::optional<QString>& password, qint64 role_id,
                   std::optional<qint64> default_warehouse_id, bool is_active, qint64 acting_user_id);

  // Throws a PermissionDeniedError naming the reason (the actor may not act
  // at all, or lacks rights the user holds) when the acting user may not
  // act on the user.
  void check_may_act_on(qint64 user_id, qint64 acting_user_id);

  // The password policy: at least 8 code points, not a weak password, at
  // least one letter and one digit (any script).
  void _validate_password(const QString& password) const;

  std::shared_ptr<UserRepository> repository;

 private:
  Record existing_user(qint64 user_id);
  void check_protected_target(const Record& user, qint64 user_id, qint64 acting_user_id);
  // The stored account of a user (base list, extra and denied codes).
  Record account_of(qint64 user_id, const char* missing);
  // The acting user's account, refused unless he exists and is an
  // administrator or holds one of the rights.
  Record check_actor(qint64 acting_user_id, const QStringList& any_of);
  // check_actor, then check_may_act_on; gives the actor's account.
  Record check_may_write_on(qint64 user_id, qint64 acting_user_id, const QStringList& any_of);
  // Refuses codes that the acting user does not hold (administrators hold all).
  void check_may_grant(const QStringList& codes, const Record& actor);
  // The codes of a stored role; empty for an unknown one.
  QStringList role_codes(qint64 role_id);
};

}  // namespace tarnu
