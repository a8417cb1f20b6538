#pragma once

// The one gate every service passes before it acts for a user: the acting
// user's stored account, refused when it is unknown, deleted, deactivated
// or banned, and the rights it holds. The signed-in record a screen holds
// is never asked: a ban, a deactivation or a change of rights counts at once.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/repositories/user_repository.h"

namespace tarnu {

inline constexpr int MAX_LOGIN_ATTEMPTS = 5;
inline constexpr int LOCKOUT_SECONDS = 30;

// A permission list given as a list or as JSON text; anything but a JSON
// array gives an empty list.
QStringList _parse_permissions(const QVariant& value);

// The codes an account holds at sign-in: its base list (as the repository
// gives it under `permissions`) with its extra codes added and its denied
// codes taken away; sorted.
QStringList effective_permissions(const Record& account);

// The whole part of a count of seconds, never negative, saturating at the
// largest int.
int whole_seconds(double seconds);

// Whole seconds left of a running temporary ban (at least 1), or none.
std::optional<int> _lockout_remaining_seconds(const Record& account,
                                              const QDateTime& now = QDateTime::currentDateTime());

// The reason stored with an automatic lock after `count` failures.
QString automatic_lock_reason(qint64 count);

// Whether the running temporary ban of the account is the automatic lock
// after wrong passwords rather than one an administrator set. The lock
// leaves its own reason, naming the failure count the account still holds,
// and never runs longer than LOCKOUT_SECONDS.
bool is_automatic_lock(const Record& account, const QDateTime& now = QDateTime::currentDateTime());

// The stored account (as find_by_username gives it) of a user who exists and
// is not deleted; none otherwise.
std::optional<Record> stored_account(UserRepository& users, qint64 user_id);

// The stored account of the acting user, or a PermissionDeniedError saying
// why he may not act: "المستخدم المنفذ غير موجود" (unknown or deleted),
// "هذا الحساب معطل" (deactivated), "هذا الحساب محظور نهائياً" (banned for
// good) or "هذا الحساب محظور حتى " and the ban's end (a ban an
// administrator set, still running). The automatic lock after wrong
// passwords guards signing in only: a session already signed in acts on.
Record acting_account(UserRepository& users, qint64 acting_user_id);

// The refusal for lacking every one of `codes`: their labels.
PermissionDeniedError missing_right(const QStringList& codes);

// The acting user's account when it passes the gate and holds `right` or one
// of `fallbacks` (role 1 holds every right; the user name none); otherwise
// a PermissionDeniedError. Services call it first, before they read or
// write anything.
Record require_right(UserRepository& users, qint64 acting_user_id, const QString& right,
                     const QStringList& fallbacks = {});
Record require_right(qint64 acting_user_id, const QString& right, const QStringList& fallbacks = {});

// A document dated other than today (by its first ten characters, the
// day) needs date.edit besides; so does one that keeps no `kept` day, the
// day an edited document already had. An empty date asks for nothing.
void require_date_right(qint64 acting_user_id, const QVariant& date, const QVariant& kept = QVariant());

}  // namespace tarnu
