/*
 * Answers whether a user record grants a permission. The record's permissions may be a list or a
 * JSON array held as text, and both become one set of text codes. Anything unreadable gives an
 * empty set, so malformed data grants nothing, while the admin role is decided separately and
 * passes without looking at the codes.
 */
#include "accounting_pos/utils/permission_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

QString json_text_form(const QJsonValue& value) {
  // toVariant keeps integer literals as integers ("[1]" gives the text 1).
  return value.isString() ? value.toString() : loose::text_form(value.toVariant());
}

bool is_collection(const QVariant& value) {
  return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

}  // namespace

QSet<QString> permission_set(const QVariantMap& user) {
  const QVariant value = user.value(QStringLiteral("permissions"), QVariantList());
  QSet<QString> codes;
  if (is_collection(value)) {
    for (const QVariant& element : value.toList()) codes.insert(loose::text_form(element));
    return codes;
  }
  if (value.typeId() != QMetaType::QString) return codes;
  QString text = value.toString();
  if (text.isEmpty()) text = QStringLiteral("[]");
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return codes;
  // Codes are compared as text, so the stored text ["sales", 1] gives "sales" and "1".
  for (const QJsonValue& element : document.array()) codes.insert(json_text_form(element));
  return codes;
}

bool is_admin(const QVariantMap& user) {
  // Only the role counts: a name is no right, whoever was given it.
  const QVariant role = user.value(QStringLiteral("role_id"));
  // A missing role_id is an invalid QVariant and ends at the first test. The text "1" counts like
  // the number 1, and an empty optional compares unequal to 1.
  return !loose::is_falsy(role) && loose::whole_number(role) == 1;
}

bool has_permission(const QVariantMap& user, const QString& permission, const QStringList& fallback_permissions) {
  if (is_admin(user)) return true;
  const QSet<QString> codes = permission_set(user);
  if (codes.contains(permission)) return true;
  // One matching fallback code is enough; matching is exact and case-sensitive.
  for (const QString& code : fallback_permissions) {
    if (codes.contains(code)) return true;
  }
  return false;
}

}  // namespace tarnu
