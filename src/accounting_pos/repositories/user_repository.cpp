/*
 * Runs the SQL behind accounts, roles and the warehouse list, each method passing one lambda to
 * db_session so that the statements inside it belong to a single unit of work. Deletion is a flag
 * on the row, so the sign-in lookup, the user list and the administrator count filter on
 * is_deleted, while the lookup by id does not. Edits to an existing account also set sync_status
 * to 'pending', but the failed-login counter and role changes leave it alone. Updates do not
 * report whether the id matched a row.
 */
#include "accounting_pos/repositories/user_repository.h"

#include <QDateTime>

namespace tarnu {

namespace {

// An empty optional becomes an invalid QVariant, so the column is given a null instead of 0, which
// would read as a real id.
QVariant opt(std::optional<qint64> value) { return value ? QVariant(*value) : QVariant(); }

// The account's own list counts only when it says something.
bool own_list_usable(const QVariant& value) {
  if (value.isNull()) return false;
  const QString text = value.toString();
  if (text.trimmed().isEmpty()) return false;
  // The text is compared, not parsed. An account storing "[]" therefore falls back to its role's
  // list, so an empty own list cannot be used to strip a user of the role's permissions.
  return text != QLatin1String("[]") && text != QLatin1String("null");
}

// Both tables have a `permissions` column, so each gets its own alias to stay distinct in the
// fetched map. The inner join hides an account whose role row is missing, while the left join
// keeps one without a warehouse. A null is_deleted counts as not deleted.
const char* const kSelectAccount =
    "SELECT u.*, u.permissions AS user_permissions, r.name AS role_name, "
    "r.permissions AS role_permissions, w.name AS default_warehouse_name "
    "FROM users u JOIN roles r ON r.id = u.role_id "
    "LEFT JOIN warehouses w ON w.id = u.default_warehouse_id "
    "WHERE u.username = ? AND COALESCE(u.is_deleted, 0) = 0";

}  // namespace

std::optional<Record> UserRepository::find_by_username(const QString& username) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    auto row = c.execute(QString::fromLatin1(kSelectAccount), {username}).fetchone_map();
    if (!row) return std::nullopt;
    Record account = *row;
    const QVariant own = account.value(QStringLiteral("user_permissions"));
    const QVariant role = account.value(QStringLiteral("role_permissions"));
    QString base = QStringLiteral("[]");
    if (own_list_usable(own)) {
      base = own.toString();
    } else if (!role.isNull() && !role.toString().isEmpty()) {
      base = role.toString();
    }
    // Replaces the raw column that u.* brought in, so readers of `permissions` see the resolved
    // base list. The extra and denied lists stay separate in the record and are not merged here.
    account.insert(QStringLiteral("permissions"), base);
    return account;
  });
}

// Names its columns instead of using u.*, which keeps password_hash and salt out of the listing.
// Null extra and denied lists come back as "[]".
Records UserRepository::list_users() {
  return db_session([](Connection& c) {
    return c
        .execute(QStringLiteral(
            "SELECT u.id, u.username, u.full_name, u.is_active, u.role_id, u.default_warehouse_id, "
            "COALESCE(u.extra_permissions, '[]') AS extra_permissions, "
            "COALESCE(u.denied_permissions, '[]') AS denied_permissions, "
            "u.banned_until, COALESCE(u.is_permanently_banned, 0) AS is_permanently_banned, u.ban_reason, "
            "r.name AS role_name, w.name AS default_warehouse_name "
            "FROM users u JOIN roles r ON r.id = u.role_id "
            "LEFT JOIN warehouses w ON w.id = u.default_warehouse_id "
            "WHERE COALESCE(u.is_deleted, 0) = 0 ORDER BY u.id"))
        .fetchall_maps();
  });
}

std::optional<Record> UserRepository::get_user(qint64 user_id) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral(
                     "SELECT id, username, full_name, role_id, is_active, "
                     "COALESCE(is_deleted, 0) AS is_deleted, "
                     "COALESCE(must_change_password, 0) AS must_change_password, banned_until, "
                     "COALESCE(is_permanently_banned, 0) AS is_permanently_banned, ban_reason "
                     "FROM users WHERE id = ?"),
                 {user_id})
        .fetchone_map();
  });
}

// Role id 1 is what counts as administrator here. With two usable administrators, excluding one
// gives 1; a result of 0 means nobody else could take over from the excluded account.
qint64 UserRepository::count_active_admins(std::optional<qint64> exclude_user_id) {
  // Bans are written in local time, so the present is taken on that clock.
  const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return db_session([&](Connection& c) {
    // The ban end is compared as text, which follows time order only because both sides run from
    // year down to second with fixed widths. A ban ending at 10:00:00 no longer counts at exactly
    // 10:00:00, because the test is <=.
    QString sql = QStringLiteral(
        "SELECT COUNT(*) FROM users WHERE role_id = 1 AND is_active = 1 "
        "AND COALESCE(is_deleted, 0) = 0 AND COALESCE(is_permanently_banned, 0) = 0 "
        "AND (banned_until IS NULL OR banned_until <= ?)");
    QVariantList params{now};
    // The condition and its value are appended together, since the placeholders are filled by
    // position: the time first, then the id.
    if (exclude_user_id) {
      sql += QStringLiteral(" AND id != ?");
      params << *exclude_user_id;
    }
    return c.execute(sql, params).scalar().toLongLong();
  });
}

Records UserRepository::list_roles() {
  return db_session([](Connection& c) {
    return c.execute(QStringLiteral("SELECT id, name, permissions FROM roles ORDER BY id")).fetchall_maps();
  });
}

// Replaces the role's whole list. Accounts with a usable list of their own do not notice, because
// find_by_username prefers that list.
void UserRepository::update_role_permissions(qint64 role_id, const QStringList& permissions) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE roles SET permissions = ? WHERE id = ?"),
              {permissions_to_json(permissions), role_id});
  });
}

Records UserRepository::list_warehouses() {
  return db_session([](Connection& c) {
    return c.execute(QStringLiteral("SELECT id, name FROM warehouses ORDER BY id")).fetchall_maps();
  });
}

void UserRepository::create_user(const QString& username, const QString& full_name, const QString& password_hash,
                                  const QString& salt, qint64 role_id, std::optional<qint64> default_warehouse_id,
                                  bool is_active) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "INSERT INTO users (username, full_name, password_hash, salt, role_id, "
                  "default_warehouse_id, is_active) VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {username, full_name, password_hash, salt, role_id, opt(default_warehouse_id), is_active ? 1 : 0});
  });
}

// Digest and salt change in one statement, because a digest can only be checked against the salt
// it was made with. Any forced password change is cleared too.
void UserRepository::update_password(qint64 user_id, const QString& password_hash, const QString& salt) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "UPDATE users SET password_hash = ?, salt = ?, must_change_password = 0, "
                  "sync_status = 'pending' WHERE id = ?"),
              {password_hash, salt, user_id});
  });
}

void UserRepository::delete_user(qint64 user_id, const std::optional<AuditNote>& audit) {
  db_session([&](Connection& c) {
    // Renaming frees the user name for a new account: "ali" with id 7 becomes "ali_deleted_7", and
    // the id keeps two deleted namesakes apart. The row itself stays, so records that refer to the
    // id still resolve.
    c.execute(QStringLiteral(
                  "UPDATE users SET is_deleted = 1, is_active = 0, "
                  "username = username || '_deleted_' || id, full_name = full_name || ?, "
                  "sync_status = 'pending' WHERE id = ?"),
              {QStringLiteral(" (محذوف)"), user_id});
    // The update above holds the write lock, so the chain cannot fork.
    if (audit) append_audit_note(c, *audit);
  });
}

// All three ban columns are overwritten, so a timed ban replaces a permanent one. The end must be
// local time in the format count_active_admins uses, or its text comparison goes wrong. A blank
// reason is stored as null.
void UserRepository::ban_user(qint64 user_id, const std::optional<QString>& banned_until, bool permanent,
                              const QString& reason, const std::optional<AuditNote>& audit) {
  const QString trimmed = reason.trimmed();
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "UPDATE users SET banned_until = ?, is_permanently_banned = ?, ban_reason = ?, "
                  "sync_status = 'pending' WHERE id = ?"),
              {banned_until ? QVariant(*banned_until) : QVariant(), permanent ? 1 : 0,
               trimmed.isEmpty() ? QVariant() : QVariant(trimmed), user_id});
    if (audit) append_audit_note(c, *audit);
  });
}

// The increment happens inside the UPDATE, so no count read earlier is written back; null becomes
// 1 and 2 becomes 3. The new total is read in the same unit of work, and an id without a row
// yields 0.
qint64 UserRepository::record_failed_login(qint64 user_id) {
  return db_session([&](Connection& c) -> qint64 {
    c.execute(QStringLiteral(
                  "UPDATE users SET failed_login_attempts = COALESCE(failed_login_attempts, 0) + 1 WHERE id = ?"),
              {user_id});
    const QVariant count =
        c.execute(QStringLiteral("SELECT failed_login_attempts FROM users WHERE id = ?"), {user_id}).scalar();
    return count.isNull() ? 0 : count.toLongLong();
  });
}

void UserRepository::reset_failed_login(qint64 user_id) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET failed_login_attempts = 0 WHERE id = ?"), {user_id});
  });
}

// Clears the timed and the permanent ban together, along with the reason. The failed-login count
// is separate and needs reset_failed_login.
void UserRepository::unban_user(qint64 user_id, const std::optional<AuditNote>& audit) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "UPDATE users SET banned_until = NULL, is_permanently_banned = 0, ban_reason = NULL, "
                  "sync_status = 'pending' WHERE id = ?"),
              {user_id});
    if (audit) append_audit_note(c, *audit);
  });
}

void UserRepository::update_user_warehouse(qint64 user_id, std::optional<qint64> warehouse_id) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE users SET default_warehouse_id = ?, sync_status = 'pending' WHERE id = ?"),
              {opt(warehouse_id), user_id});
  });
}

// Both lists are replaced, not merged, so the caller passes the complete lists. The account's base
// `permissions` text is untouched.
void UserRepository::update_user_permissions(qint64 user_id, const QStringList& extra_permissions,
                                             const QStringList& denied_permissions) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "UPDATE users SET extra_permissions = ?, denied_permissions = ?, sync_status = 'pending' "
                  "WHERE id = ?"),
              {permissions_to_json(extra_permissions), permissions_to_json(denied_permissions), user_id});
  });
}

void UserRepository::update_user(qint64 user_id, const QString& username, const QString& full_name, qint64 role_id,
                                 std::optional<qint64> default_warehouse_id, bool is_active,
                                 const std::optional<PasswordHash>& new_password) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "UPDATE users SET username = ?, full_name = ?, role_id = ?, default_warehouse_id = ?, "
                  "is_active = ?, sync_status = 'pending' WHERE id = ?"),
              {username, full_name, role_id, opt(default_warehouse_id), is_active ? 1 : 0, user_id});
    // Without a new password, the stored digest, salt and forced-change flag remain as they were.
    // With one, both updates share the unit of work, so profile and password are saved together.
    if (new_password) {
      c.execute(QStringLiteral(
                    "UPDATE users SET password_hash = ?, salt = ?, must_change_password = 0, "
                    "sync_status = 'pending' WHERE id = ?"),
                {new_password->password_hash, new_password->salt, user_id});
    }
  });
}

}  // namespace tarnu
