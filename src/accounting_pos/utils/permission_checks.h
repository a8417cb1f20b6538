#pragma once

// Whether the signed-in user may perform an action. Pure functions over the
// user record (keys role_id, username, permissions); no database, no state.
// Administrators (role 1; the user name counts for nothing) pass every
// check, also for codes outside the catalogue.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <concepts>

namespace tarnu {

// The user's codes. `permissions` may be a list, a string list or a JSON
// array held as text; anything else (bad JSON, an object, a number) gives
// the empty set. No trimming, no case folding, no catalogue check.
QSet<QString> permission_set(const QVariantMap& user);

bool is_admin(const QVariantMap& user);

// True for an administrator, or when the user holds `permission` or any of
// the fallback codes (exact text comparison).
bool has_permission(const QVariantMap& user, const QString& permission,
                    const QStringList& fallback_permissions = {});

// has_permission(user, "sales.delete_held_invoice", "sales.manage", ...)
template <class... Fallbacks>
  requires(sizeof...(Fallbacks) > 0 && (std::constructible_from<QString, const Fallbacks&> && ...))
bool has_permission(const QVariantMap& user, const QString& permission, const Fallbacks&... fallbacks) {
  return has_permission(user, permission, QStringList{QString(fallbacks)...});
}

}  // namespace tarnu
