/*
 * Guards every change to users, roles and their permissions, then hands the accepted change to the
 * repository, which does the storing. A write first establishes who is acting and which right they
 * hold, then compares the actor with the target account or with the permissions being given, and
 * touches the repository last, so a refusal leaves the stored data as it was. Role id 1 is the
 * administrator role, and an administrator passes the comparisons that limit everyone else. Broken
 * rules of input or state are mostly raised as UserError, and missing authority over an account or
 * permission as PermissionDeniedError.
 */
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/user_service.h"

#include <QChar>
#include <QSet>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const QString kAdminName = QStringLiteral("admin");

// Never returns, so callers may dereference an optional right after the branch that calls it.
[[noreturn]] void refuse(const char* message) { throw UserError(QString::fromUtf8(message)); }

bool is_letter(char32_t code) {
  switch (QChar::category(code)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
      return true;
    default:
      return false;
  }
}

// Decimal digits of any script and the other characters with a digit value
// (superscript digits, for instance).
bool is_digit(char32_t code) { return QChar::digitValue(code) >= 0; }

// Whoever may name users must not be able to name one "admin": that name
// passes every permission check, so it stays with the first administrator.
void check_reserved_name(const QString& username, std::optional<qint64> user_id) {
  // Trimming and lowering make " Admin " count as the reserved name too. A new user comes with no
  // id, and an empty optional differs from 1, so creation can never take the name while user 1 may
  // keep it on an update.
  if (username.trimmed().toLower() == kAdminName && user_id != std::optional<qint64>(1)) {
    refuse("اسم المستخدم admin محجوز لمدير النظام الرئيسي ولا يمكن إعطاؤه لمستخدم آخر");
  }
}

const QString kAdminOnly = QStringLiteral("لا يقوم بهذا الإجراء على مدير النظام أو على دور المدير إلا مدير النظام");

// The rights the users screen asks for each kind of write.
const QStringList kManageRights = {QStringLiteral("users.manage")};
// Order matters: check_actor passes the first code as the main right and the rest as its
// alternatives.
const QStringList kDeleteRights = {QStringLiteral("users.delete"), QStringLiteral("users.manage")};
const QStringList kSecurityRights = {QStringLiteral("users.security")};

// The Arabic labels of codes, in catalogue order; a code outside the
// catalogue is named as it stands.
QString labels_of(const QStringList& codes) {
  QStringList labels;
  for (const QString& code : ALL_PERMISSIONS) {
    if (codes.contains(code)) labels << permission_label(code);
  }
  // Codes outside the catalogue follow the labelled ones, so a refusal still names everything that
  // is lacking.
  for (const QString& code : codes) {
    if (!ALL_PERMISSIONS.contains(code)) labels << code;
  }
  return labels.join(QStringLiteral("، "));
}

// The account's own list stands in for its role's when it says something.
bool own_list_usable(const QVariant& value) {
  // The stored list is judged as text, without parsing: null, blank, "[]" and "null" all mean the
  // account has no list of its own and its role's list applies.
  if (value.isNull()) return false;
  const QString text = value.toString().trimmed();
  return !text.isEmpty() && text != QLatin1String("[]") && text != QLatin1String("null");
}

// The codes in wanted that held does not contain, in wanted's order and without repeats: wanted a,
// b, a, c against held b gives a, c. An empty result means everything wanted is covered.
QStringList lacking_codes(const QStringList& wanted, const QStringList& held) {
  QStringList lacking;
  for (const QString& code : wanted) {
    if (!held.contains(code) && !lacking.contains(code)) lacking << code;
  }
  return lacking;
}

}  // namespace

// Compared exactly, including case. "Password123" and "admin123" have enough characters, a letter
// and a digit, so this list is what stops them; the other two would also fail the letter and digit
// rule.
const QStringList WEAK_PASSWORDS = {QStringLiteral("Password123"), QStringLiteral("admin123"),
                                    QStringLiteral("password"), QStringLiteral("12345678")};

// Drops unknown codes and repeats silently, keeping the first occurrence of each code in the
// caller's order.
QStringList _unique_allowed_permissions(const QStringList& permissions) {
  const QStringList& catalogue = ALL_PERMISSIONS;
  QStringList kept;
  QSet<QString> seen;
  for (const QString& code : permissions) {
    if (!catalogue.contains(code) || seen.contains(code)) continue;
    seen.insert(code);
    kept << code;
  }
  return kept;
}

// A null pointer is accepted and replaced by a repository of the service's own.
UserService::UserService(std::shared_ptr<UserRepository> repo)
    : repository(repo ? std::move(repo) : std::make_shared<UserRepository>()) {}

Records UserService::list_users() { return repository->list_users(); }
Records UserService::list_roles() { return repository->list_roles(); }
Records UserService::list_warehouses() { return repository->list_warehouses(); }

// Codes outside the catalogue are dropped before the authority check, so only what will be stored
// is compared with the actor's permissions. The given list replaces the role's list as a whole,
// and role 1 can be changed by an administrator only.
void UserService::update_role_permissions(qint64 role_id, const QStringList& permissions,
                                          qint64 acting_user_id) {
  const Record actor = check_actor(acting_user_id, kManageRights);
  const QStringList& catalogue = ALL_PERMISSIONS;
  QStringList kept;
  for (const QString& code : permissions) {
    if (catalogue.contains(code)) kept << code;
  }
  if (!is_admin(actor)) {
    if (role_id == 1) throw PermissionDeniedError(kAdminOnly);
    // Whoever holds the role gets the list: all of it must be the actor's own.
    check_may_grant(kept, actor);
  }
  repository->update_role_permissions(role_id, kept);
}

void UserService::update_user_permissions(qint64 user_id, const QStringList& extra_permissions,
                                          const QStringList& denied_permissions, qint64 acting_user_id) {
  check_actor(acting_user_id, kManageRights);
  if (user_id == 0) refuse("معرف المستخدم مطلوب");
  // A denial wins over a grant: extra a, b with denied b stores extra a and denied b, so no code
  // ends up in both lists.
  const QStringList denied = _unique_allowed_permissions(denied_permissions);
  QStringList extra;
  for (const QString& code : _unique_allowed_permissions(extra_permissions)) {
    if (!denied.contains(code)) extra << code;
  }
  // The inner call runs first, so authority over the target is settled before the grant is
  // examined. Only the extra codes have to be held by the actor; denying a code gives nobody a new
  // permission.
  check_may_grant(extra, check_may_write_on(user_id, acting_user_id, kManageRights));
  repository->update_user_permissions(user_id, extra, denied);
}

void UserService::_validate_password(const QString& password) const {
  // Length is counted in code points, not UTF-16 units: seven letters and one emoji outside the
  // basic plane count as 8, although the QString's size is 9.
  const QList<uint> code_points = password.toUcs4();
  if (code_points.size() < MIN_PASSWORD_LENGTH) refuse("كلمة المرور يجب ألا تقل عن 8 أحرف");
  if (WEAK_PASSWORDS.contains(password)) refuse("كلمة المرور ضعيفة أو افتراضية");
  bool letter = false;
  bool digit = false;
  // One letter and one digit of any script are enough, so Arabic letters with Arabic-Indic digits
  // pass.
  for (uint code : code_points) {
    letter = letter || is_letter(code);
    digit = digit || is_digit(code);
  }
  if (!letter || !digit) refuse("كلمة المرور يجب أن تحتوي على حروف وأرقام");
}

void UserService::create_user(const QString& username, const QString& full_name, const QString& password,
                              qint64 role_id, std::optional<qint64> default_warehouse_id, bool is_active,
                              qint64 acting_user_id) {
  const Record actor = check_actor(acting_user_id, kManageRights);
  if (username.trimmed().isEmpty() || full_name.trimmed().isEmpty() || password.isEmpty()) {
    refuse("اسم المستخدم، الاسم الكامل، وكلمة المرور مطلوبة");
  }
  check_reserved_name(username, std::nullopt);
  // The same uniqueness refusal the database gives, told in words.
  if (repository->find_by_username(username.trimmed()))
    throw IntegrityError(QStringLiteral("اسم المستخدم مستخدم بالفعل من قبل مستخدم آخر"));
  if (!is_admin(actor)) {
    if (role_id == 1) throw PermissionDeniedError(kAdminOnly);
    // Giving a user a role hands over all its codes, so the actor must hold each of them.
    check_may_grant(role_codes(role_id), actor);
  }
  _validate_password(password);
  // The repository receives only the digest and its salt, never the password itself.
  const auto [digest, salt] = hash_password(password);
  repository->create_user(username.trimmed(), full_name.trimmed(), digest, salt, role_id, default_warehouse_id,
                          is_active);
}

// A row marked deleted is refused just like a missing one, so callers get a live user back.
Record UserService::existing_user(qint64 user_id) {
  const auto user = repository->get_user(user_id);
  if (!user || to_int(user->value(QStringLiteral("is_deleted"))) != 0) refuse("المستخدم غير موجود");
  return *user;
}

// Shared by deletion and banning. An acting id of 0 is not treated as the user himself, and user 1
// stays protected whatever his username is.
void UserService::check_protected_target(const Record& user, qint64 user_id, qint64 acting_user_id) {
  if (acting_user_id != 0 && acting_user_id == user_id) {
    refuse("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول");
  }
  if (user_id == 1 || user.value(QStringLiteral("username")).toString() == kAdminName) {
    refuse("لا يمكن حظر أو حذف المستخدم الرئيسي admin");
  }
}

Record UserService::account_of(qint64 user_id, const char* missing) {
  const auto account = stored_account(*repository, user_id);
  if (!account) refuse(missing);
  return *account;
}

// any_of must hold at least one code, because first() requires a non-empty list. The returned
// account is what callers test with is_admin and check_may_grant.
Record UserService::check_actor(qint64 acting_user_id, const QStringList& any_of) {
  return require_right(*repository, acting_user_id, any_of.first(), any_of.mid(1));
}

// Two separate conditions: the right to do this kind of write, and enough standing over this
// particular user. The actor is returned so that a grant check can follow without another lookup.
Record UserService::check_may_write_on(qint64 user_id, qint64 acting_user_id, const QStringList& any_of) {
  Record actor = check_actor(acting_user_id, any_of);
  check_may_act_on(user_id, acting_user_id);
  return actor;
}

// An id that matches no role gives an empty list, not an error.
QStringList UserService::role_codes(qint64 role_id) {
  for (const Record& role : repository->list_roles()) {
    if (to_int(role.value(QStringLiteral("id"))) == role_id)
      return _parse_permissions(role.value(QStringLiteral("permissions")));
  }
  return {};
}

// A non-administrator may act only on users whose effective permissions are all among his own: a
// target with a and b is out of reach for an actor with only a. An administrator returns before
// the target is read, so callers that need the target to exist must check that themselves.
void UserService::check_may_act_on(qint64 user_id, qint64 acting_user_id) {
  const Record actor = acting_account(*repository, acting_user_id);
  if (is_admin(actor)) return;
  const Record target = account_of(user_id, "المستخدم غير موجود");
  if (is_admin(target)) throw PermissionDeniedError(kAdminOnly);
  const QStringList lacking = lacking_codes(effective_permissions(target), effective_permissions(actor));
  if (!lacking.isEmpty()) {
    throw PermissionDeniedError(
        QStringLiteral("لا يمكنك تنفيذ هذا الإجراء على مستخدم يملك صلاحيات لا تملكها: ") + labels_of(lacking));
  }
}

void UserService::check_may_grant(const QStringList& codes, const Record& actor) {
  if (is_admin(actor)) return;
  const QStringList lacking = lacking_codes(codes, effective_permissions(actor));
  if (!lacking.isEmpty())
    throw PermissionDeniedError(QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: ") + labels_of(lacking));
}

void UserService::delete_user(qint64 user_id, qint64 acting_user_id, const std::optional<AuditNote>& audit) {
  acting_account(*repository, acting_user_id);
  const Record user = existing_user(user_id);
  // Runs before the rights check, so acting on oneself or on the main administrator is refused
  // even for an actor who holds the right.
  check_protected_target(user, user_id, acting_user_id);
  check_may_write_on(user_id, acting_user_id, kDeleteRights);
  // Removing an administrator requires that the count of active administrators, taken with this
  // user's id, is not zero; otherwise nobody could administer the system.
  if (to_int(user.value(QStringLiteral("role_id"))) == 1 && repository->count_active_admins(user_id) == 0) {
    refuse("لا يمكن حذف آخر مدير نشط في النظام");
  }
  // The repository's delete is passed as a callback together with the flag that marks the row
  // deleted, rather than called directly.
  mark_once(QStringLiteral("users"), QStringLiteral("is_deleted"), 1, user_id,
            [&] { repository->delete_user(user_id, audit); });
}

void UserService::ban_user(qint64 user_id, const std::optional<QString>& banned_until, bool permanent,
                           const QString& reason, qint64 acting_user_id,
                           const std::optional<AuditNote>& audit) {
  acting_account(*repository, acting_user_id);
  const Record user = existing_user(user_id);
  check_protected_target(user, user_id, acting_user_id);
  check_may_write_on(user_id, acting_user_id, kSecurityRights);
  if (to_int(user.value(QStringLiteral("role_id"))) == 1 && repository->count_active_admins(user_id) == 0) {
    refuse("لا يمكن حظر آخر مدير نشط في النظام");
  }
  // A temporary ban needs an end; a permanent one drops any end date it was given, so the two
  // forms are never stored mixed.
  if (!permanent && (!banned_until || banned_until->isEmpty())) refuse("تاريخ نهاية الحظر المؤقت مطلوب");
  repository->ban_user(user_id, permanent ? std::nullopt : banned_until, permanent, reason, audit);
}

void UserService::unban_user(qint64 user_id, qint64 acting_user_id, const std::optional<AuditNote>& audit) {
  acting_account(*repository, acting_user_id);
  // Called only for its refusal of a missing or deleted user. The protected-target check is not
  // used here, so another administrator can lift a ban from the main one.
  existing_user(user_id);
  // Nobody lifts a lock or a ban of his own, not even the automatic one.
  if (acting_user_id == user_id) refuse("لا يمكن تنفيذ هذا الإجراء على المستخدم الحالي أثناء تسجيل الدخول");
  check_may_write_on(user_id, acting_user_id, kSecurityRights);
  repository->unban_user(user_id, audit);
}

void UserService::change_password(qint64 user_id, const QString& new_password,
                                  const QString& confirm_password, qint64 acting_user_id) {
  // One's own password needs no right; another user's is an act on him.
  if (acting_user_id == user_id) {
    acting_account(*repository, acting_user_id);
  } else {
    check_may_write_on(user_id, acting_user_id, kManageRights);
  }
  if (new_password != confirm_password) refuse("كلمتا المرور غير متطابقتين");
  _validate_password(new_password);
  const auto [digest, salt] = hash_password(new_password);
  repository->update_password(user_id, digest, salt);
}

void UserService::update_user_warehouse(qint64 user_id, std::optional<qint64> warehouse_id,
                                        qint64 acting_user_id) {
  // Checked ahead of the id, so a caller without the right is told that first, even when the id is
  // 0.
  check_actor(acting_user_id, kManageRights);
  if (user_id == 0) refuse("معرّف المستخدم مطلوب");
  check_may_write_on(user_id, acting_user_id, kManageRights);
  repository->update_user_warehouse(user_id, warehouse_id);
}

void UserService::update_user(qint64 user_id, const QString& username, const QString& full_name,
                              const std::optional<QString>& password, qint64 role_id,
                              std::optional<qint64> default_warehouse_id, bool is_active,
                              qint64 acting_user_id) {
  const Record actor = check_actor(acting_user_id, kManageRights);
  const QString name = username.trimmed();
  const QString full = full_name.trimmed();
  if (name.isEmpty() || full.isEmpty()) refuse("اسم المستخدم والاسم الكامل مطلوبان");
  const auto user = repository->get_user(user_id);
  if (!user) refuse("المستخدم غير موجود");
  check_reserved_name(name, user_id);
  const bool stored_admin = to_int(user->value(QStringLiteral("role_id"))) == 1;
  const bool stored_active = to_int(user->value(QStringLiteral("is_active"))) != 0;
  // Matters only when an active administrator would be deactivated or moved to another role.
  // Renaming the sole active administrator passes, while the same call with is_active false is
  // refused.
  if (stored_admin && stored_active && (!is_active || role_id != 1) &&
      repository->count_active_admins(user_id) == 0) {
    refuse("لا يمكن إلغاء تنشيط أو تغيير دور آخر مدير نشط في النظام");
  }
  // Finding the user himself under the name is fine, which lets an update keep the username
  // unchanged.
  if (const auto holder = repository->find_by_username(name)) {
    if (to_int(holder->value(QStringLiteral("id"))) != user_id) refuse("اسم المستخدم مستخدم بالفعل من قبل مستخدم آخر");
  }
  if (!is_admin(actor)) {
    check_may_act_on(user_id, acting_user_id);
    if (role_id == 1) throw PermissionDeniedError(kAdminOnly);
    // What the user would hold after the change must be held by the actor too.
    Record after = account_of(user_id, "المستخدم غير موجود");
    // A usable list of the account's own outlasts a role change, so the new role's codes are put
    // in only when there is none.
    if (!own_list_usable(after.value(QStringLiteral("user_permissions")))) {
      // Emptied first, so that a role id found in no role leaves an empty list instead of the old
      // role's codes.
      after.insert(QStringLiteral("permissions"), QStringLiteral("[]"));
      for (const Record& role : repository->list_roles()) {
        if (to_int(role.value(QStringLiteral("id"))) == role_id) after.insert(QStringLiteral("permissions"), role.value(QStringLiteral("permissions")));
      }
    }
    check_may_grant(effective_permissions(after), actor);
  }
  std::optional<PasswordHash> digest;
  // A missing or blank password leaves the digest unset and skips validation. Otherwise the text
  // is validated and hashed as typed, with its surrounding spaces.
  if (password && !password->trimmed().isEmpty()) {
    _validate_password(*password);
    digest = hash_password(*password);
  }
  repository->update_user(user_id, name, full, role_id, default_warehouse_id, is_active, digest);
}

}  // namespace tarnu
