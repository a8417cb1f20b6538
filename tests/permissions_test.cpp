/*
 * Checks the permission catalogue three ways: its fixed shape, its label and membership lookups,
 * and its JSON text. PERMISSION_GROUPS is the grouped source that the tests walk, and
 * ALL_PERMISSIONS must be the same codes flattened in the same order. Changing a group therefore
 * means changing the sizes, the boundary codes and the total here together.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include "accounting_pos/permissions.h"

namespace tarnu {
namespace {

TEST(PermissionCatalogue, HoldsFortyFiveDistinctCodesInSevenGroups) {
  // Fatal, because the loop below indexes the groups by position. The expected sizes add up to the
  // total: 4+8+7+4+5+8+9 = 45.
  ASSERT_EQ(PERMISSION_GROUPS.size(), 7);
  const QList<int> sizes = {4, 8, 7, 4, 5, 8, 9};
  const QStringList labels = {"صلاحيات عامة", "المستودع", "المبيعات", "المشتريات",
                              "العملاء والموردين", "الحسابات", "النظام"};
  QStringList walked;
  for (int i = 0; i < PERMISSION_GROUPS.size(); ++i) {
    EXPECT_EQ(PERMISSION_GROUPS[i].label, labels[i]);
    EXPECT_EQ(PERMISSION_GROUPS[i].entries.size(), sizes[i]) << i;
    for (const auto& entry : PERMISSION_GROUPS[i].entries) walked.append(entry.code);
  }
  // Compares order as well as content, so moving a code to another group fails even when the total
  // stays 45.
  EXPECT_EQ(ALL_PERMISSIONS, walked);
  EXPECT_EQ(ALL_PERMISSIONS.size(), 45);
  EXPECT_EQ(QSet<QString>(ALL_PERMISSIONS.begin(), ALL_PERMISSIONS.end()).size(), 45);
  EXPECT_EQ(ALL_PERMISSIONS.first(), "pos.access");
  EXPECT_EQ(ALL_PERMISSIONS[1], "price_inquiry.access");
  EXPECT_EQ(ALL_PERMISSIONS.last(), "activity.view");
}

TEST(PermissionCatalogue, GroupBoundariesAndCodeForm) {
  const QList<QPair<QString, QString>> first_last = {
      {"pos.access", "date.edit"},          {"inventory.view", "barcode.manage"},
      {"sales.view", "cashier.sessions_admin"}, {"purchases.view", "purchase_returns.manage"},
      {"customers.manage", "suppliers.delete"}, {"expenses.manage", "journals.delete"},
      {"products.manage", "activity.view"}};
  for (int i = 0; i < first_last.size(); ++i) {
    EXPECT_EQ(PERMISSION_GROUPS[i].entries.first().code, first_last[i].first);
    EXPECT_EQ(PERMISSION_GROUPS[i].entries.last().code, first_last[i].second);
  }
  // Anchored at both ends: lower-case letters and underscores around a single dot, with no digits
  // or capitals.
  const QRegularExpression form(QStringLiteral("^[a-z_]+\\.[a-z_]+$"));
  for (const QString& code : ALL_PERMISSIONS) {
    EXPECT_TRUE(form.match(code).hasMatch()) << code.toStdString();
    EXPECT_FALSE(permission_label(code).isEmpty()) << code.toStdString();
  }
}

TEST(PermissionCatalogue, LabelsAndMembership) {
  EXPECT_EQ(permission_label("sales.cancel_invoice"), "إلغاء فواتير المبيعات");
  EXPECT_EQ(permission_label("inventory.transfer"), "التبديل والنقل بين المستودعات والفروع");
  EXPECT_EQ(permission_label("activity.view"), "سجل حركات النظام");
  // An unknown code gives an empty label, which is why the non-empty check over ALL_PERMISSIONS
  // proves that each code has a label.
  EXPECT_TRUE(permission_label("dashboard.view").isEmpty());
  EXPECT_TRUE(is_known_permission("users.security"));
  EXPECT_FALSE(is_known_permission("dashboard.view"));
  EXPECT_FALSE(is_known_permission("USERS.SECURITY"));
}

TEST(PermissionCatalogue, JsonTextUsesCommaSpaceAndKeepsArabic) {
  EXPECT_EQ(permissions_to_json({}), "[]");
  EXPECT_EQ(permissions_to_json({"pos.access", "reports.view"}), "[\"pos.access\", \"reports.view\"]");
  // Arabic must stay as letters, while the quote, backslash and newline become two-character
  // escapes.
  const QString odd = permissions_to_json({"عرض", "a\"b\\c\n"});
  EXPECT_EQ(odd, "[\"عرض\", \"a\\\"b\\\\c\\n\"]");
  // The text reads back as the same list.
  const QJsonArray back = QJsonDocument::fromJson(permissions_to_json(ALL_PERMISSIONS).toUtf8()).array();
  ASSERT_EQ(back.size(), ALL_PERMISSIONS.size());
  EXPECT_EQ(back.toVariantList().first().toString(), "pos.access");
}

}  // namespace
}  // namespace tarnu
