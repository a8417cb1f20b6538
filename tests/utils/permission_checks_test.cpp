/*
 * Checks how a user map becomes a set of permission codes and how role and codes together decide
 * access. The helpers build the user and the expected set; two tests walk tables and attach the
 * row name to a failure, and the others ask about single codes, with and without fallbacks.
 * Nothing is shared between tests, so their order does not matter.
 */
#include "accounting_pos/utils/permission_checks.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Permissions stay a raw QVariant so that a case can pass a list, JSON text or a wrong type. Role
// 2 is not the administrator role, so by default rights can come from the permissions alone.
QVariantMap clerk(const QVariant& permissions, const QVariant& role_id = 2,
                  const QVariant& username = QStringLiteral("sara")) {
  return {{"id", 7}, {"role_id", role_id}, {"username", username}, {"permissions", permissions}};
}

QSet<QString> set_of(std::initializer_list<const char*> codes) {
  QSet<QString> out;
  for (const char* code : codes) out.insert(QString::fromUtf8(code));
  return out;
}

TEST(PermissionSet, ReadsEveryAcceptedForm) {
  struct Case {
    const char* name;
    QVariant permissions;
    QSet<QString> expected;
  };
  // Text counts only when it parses as a JSON array; a comma list, JSON object or JSON string
  // gives an empty set, not an error. Numbers become text, so [1, "a"] gives "1" and "a". Elements
  // are neither trimmed nor case-folded.
  const Case cases[] = {
      {"string list", QStringList{"sales.view", "pos.access"}, set_of({"sales.view", "pos.access"})},
      {"variant list", QVariantList{"sales.view", "sales.view"}, set_of({"sales.view"})},
      {"numbers in a list", QVariantList{1, 2}, set_of({"1", "2"})},
      {"JSON array text", QStringLiteral("[\"sales.view\"]"), set_of({"sales.view"})},
      {"JSON numbers", QStringLiteral("[1, \"a\"]"), set_of({"1", "a"})},
      {"kept as written", QVariantList{" sales.view", "Sales.View"}, set_of({" sales.view", "Sales.View"})},
      {"comma separated", QStringLiteral("sales.view,pos.access"), {}},
      {"empty text", QStringLiteral(""), {}},
      {"JSON null", QStringLiteral("null"), {}},
      {"JSON object", QStringLiteral("{\"sales.view\": true}"), {}},
      {"JSON string", QStringLiteral("\"sales.view\""), {}},
      {"number", 5, {}},
      {"boolean", true, {}},
      {"map", QVariantMap{{"sales.view", 1}}, {}},
      {"null", QVariant(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(permission_set(clerk(c.permissions)), c.expected) << c.name;
  EXPECT_TRUE(permission_set({}).isEmpty());
  EXPECT_TRUE(permission_set({{"username", "sara"}}).isEmpty());  // key missing
}

TEST(IsAdmin, RoleOneOnly) {
  struct Case {
    const char* name;
    QVariant role_id;
    QVariant username;
    bool expected;
  };
  // A number is truncated, so 1.9 counts as role 1, while text must be a whole number once
  // trimmed: " 1 " passes and "1.0" does not. The rows pairing the name admin with another,
  // unreadable or null role would turn true if the name counted.
  const Case cases[] = {
      {"role 1", 1, "sara", true},
      {"role 1 as text", "1", "sara", true},
      {"role 1 as text with spaces", " 1 ", "sara", true},
      {"role 1 as qlonglong", qlonglong(1), "sara", true},
      {"role 1.9 truncated", 1.9, "sara", true},
      {"role text 1.0", "1.0", "sara", false},
      {"role text abc", "abc", "sara", false},
      {"role list", QVariantList{1}, "sara", false},
      {"role 2", 2, "sara", false},
      {"role null", QVariant(), "sara", false},
      {"role empty text", "", "sara", false},
      {"name admin", 2, "admin", false},
      {"name Admin with spaces", 2, " Admin ", false},
      {"name ADMIN, bad role text", "1.0", "ADMIN", false},
      {"name admin, no role", QVariant(), "admin", false},
      {"role 1 named admin", 1, "admin", true},
      {"name administrator", 2, "administrator", false},
      {"name missing", 2, QVariant(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_admin({{"role_id", c.role_id}, {"username", c.username}}), c.expected) << c.name;
  }
  EXPECT_FALSE(is_admin({}));
}

TEST(HasPermission, NullOrEmptyUserHasNothing) {
  for (const char* code : {"sales.view", "dashboard.view", ""}) {
    EXPECT_FALSE(has_permission({}, code));
    EXPECT_FALSE(has_permission({}, code, "sales.manage"));
  }
}

TEST(HasPermission, AdministratorsPassEveryCode) {
  // With an empty permission list, role 1 is the one thing that can let these codes through.
  const QVariantMap by_role = clerk(QVariantList{}, 1, "sara");
  for (const char* code : {"sales.cancel_invoice", "dashboard.view", "no.such_code"}) {
    EXPECT_TRUE(has_permission(by_role, code)) << code;
  }
}

TEST(HasPermission, TheNameAdminGivesNoRight) {
  for (const char* name : {"admin", " Admin ", "ADMIN"}) {
    const QVariantMap named = clerk(QStringList{"sales.view"}, 2, name);
    // The listed code passes, so the refusals below come from codes not held, not from the user
    // being rejected outright.
    EXPECT_TRUE(has_permission(named, "sales.view")) << name;
    for (const char* code : {"sales.cancel_invoice", "users.manage", "backup.manage", "no.such_code"}) {
      EXPECT_FALSE(has_permission(named, code)) << name << " " << code;
      EXPECT_FALSE(has_permission(named, code, "settings.manage")) << name << " " << code;
    }
  }
}

TEST(HasPermission, FallbackCodesGrantInAnyOrder) {
  const QVariantMap user = clerk(QStringList{"sales.manage"});
  EXPECT_TRUE(has_permission(user, "sales.delete_held_invoice", "sales.manage"));
  EXPECT_TRUE(has_permission(user, "sales.manage", "sales.delete_held_invoice"));
  EXPECT_TRUE(has_permission(user, "products.delete", "products.manage", "sales.manage"));
  EXPECT_TRUE(has_permission(user, "x", QStringList{"y", "sales.manage"}));
  // Holding sales.manage does not imply a narrower sales code; the caller has to name it as a
  // fallback, as above.
  EXPECT_FALSE(has_permission(user, "sales.delete_held_invoice"));
  EXPECT_FALSE(has_permission(user, "users.delete", "users.manage"));
}

TEST(HasPermission, CodesAreExactText) {
  const QVariantMap user = clerk(QStringLiteral("[\"sales.view\"]"));
  EXPECT_TRUE(has_permission(user, "sales.view"));
  EXPECT_FALSE(has_permission(user, "Sales.View"));
  EXPECT_FALSE(has_permission(user, "sales.view "));
  EXPECT_FALSE(has_permission(clerk(QStringLiteral("sales.view")), "sales.view"));  // not JSON
}

}  // namespace
}  // namespace tarnu
