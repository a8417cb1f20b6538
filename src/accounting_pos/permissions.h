#pragma once

// The closed list of rights the system knows: 45 codes ("area.right") in 7
// display groups, each with the Arabic label the role editor shows.
// The constants are inline so that other modules may read them while their
// own constants are being initialised.

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnu {

struct PermissionEntry {
  QString code;
  QString label;
};

struct PermissionGroup {
  QString label;
  QList<PermissionEntry> entries;
};

inline const QList<PermissionGroup> PERMISSION_GROUPS = {
    {QStringLiteral("صلاحيات عامة"),
     {
         {QStringLiteral("pos.access"), QStringLiteral("الدخول إلى شاشة البيع")},
         {QStringLiteral("price_inquiry.access"), QStringLiteral("استعلام الأسعار")},
         {QStringLiteral("reports.view"), QStringLiteral("عرض التقارير")},
         {QStringLiteral("date.edit"), QStringLiteral("تعديل التاريخ")},
     }},
    {QStringLiteral("المستودع"),
     {
         {QStringLiteral("inventory.view"), QStringLiteral("عرض المخزون")},
         {QStringLiteral("inventory.manage"), QStringLiteral("إدارة الجرد والتحويلات")},
         {QStringLiteral("inventory.transfer"), QStringLiteral("التبديل والنقل بين المستودعات والفروع")},
         {QStringLiteral("warehouses.manage"), QStringLiteral("إدارة المستودعات")},
         {QStringLiteral("warehouses.delete"), QStringLiteral("حذف المستودعات")},
         {QStringLiteral("warehouses.copy_data"), QStringLiteral("نسخ بيانات المنتجات بين المستودعات")},
         {QStringLiteral("inventory.view_all_warehouses"), QStringLiteral("عرض مخزون كل المستودعات")},
         {QStringLiteral("barcode.manage"), QStringLiteral("صناعة ملصقات باركود")},
     }},
    {QStringLiteral("المبيعات"),
     {
         {QStringLiteral("sales.view"), QStringLiteral("عرض فواتير المبيعات")},
         {QStringLiteral("sales.manage"), QStringLiteral("إضافة وتعديل فواتير المبيعات")},
         {QStringLiteral("sales.cancel_invoice"), QStringLiteral("إلغاء فواتير المبيعات")},
         {QStringLiteral("sales.delete_held_invoice"), QStringLiteral("حذف فواتير البيع المعلقة")},
         {QStringLiteral("sales_returns.manage"), QStringLiteral("مرتجعات المبيعات")},
         {QStringLiteral("cashier.manage"), QStringLiteral("صندوق الكاشير والورديات")},
         {QStringLiteral("cashier.sessions_admin"), QStringLiteral("تعديل وحذف الورديات")},
     }},
    {QStringLiteral("المشتريات"),
     {
         {QStringLiteral("purchases.view"), QStringLiteral("عرض فواتير المشتريات")},
         {QStringLiteral("purchases.manage"), QStringLiteral("إضافة وتعديل فواتير المشتريات")},
         {QStringLiteral("purchases.cancel_invoice"), QStringLiteral("إلغاء فواتير المشتريات")},
         {QStringLiteral("purchase_returns.manage"), QStringLiteral("مرتجعات المشتريات")},
     }},
    {QStringLiteral("العملاء والموردين"),
     {
         {QStringLiteral("customers.manage"), QStringLiteral("إدارة العملاء")},
         {QStringLiteral("customers.delete"), QStringLiteral("حذف العملاء")},
         {QStringLiteral("loyalty.manage"), QStringLiteral("إدارة نقاط العملاء والولاء")},
         {QStringLiteral("suppliers.manage"), QStringLiteral("إدارة الموردين")},
         {QStringLiteral("suppliers.delete"), QStringLiteral("حذف الموردين")},
     }},
    {QStringLiteral("الحسابات"),
     {
         {QStringLiteral("expenses.manage"), QStringLiteral("المصروفات")},
         {QStringLiteral("expenses.delete"), QStringLiteral("حذف المصروفات")},
         {QStringLiteral("receipts.manage"), QStringLiteral("سندات القبض")},
         {QStringLiteral("receipts.delete"), QStringLiteral("حذف سندات القبض")},
         {QStringLiteral("payments.manage"), QStringLiteral("سندات الصرف")},
         {QStringLiteral("payments.delete"), QStringLiteral("حذف سندات الصرف")},
         {QStringLiteral("journals.manage"), QStringLiteral("القيود المحاسبية")},
         {QStringLiteral("journals.delete"), QStringLiteral("حذف القيود اليدوية")},
     }},
    {QStringLiteral("النظام"),
     {
         {QStringLiteral("products.manage"), QStringLiteral("إدارة المواد والتصنيفات والوحدات")},
         {QStringLiteral("products.delete"), QStringLiteral("حذف المنتجات")},
         {QStringLiteral("settings.manage"), QStringLiteral("إعدادات النظام")},
         {QStringLiteral("users.manage"), QStringLiteral("إدارة المستخدمين والصلاحيات")},
         {QStringLiteral("users.delete"), QStringLiteral("حذف المستخدمين")},
         {QStringLiteral("users.security"), QStringLiteral("حظر وفك حظر المستخدمين")},
         {QStringLiteral("backup.manage"), QStringLiteral("النسخ الاحتياطي")},
         {QStringLiteral("audit.view"), QStringLiteral("سجل التدقيق")},
         {QStringLiteral("activity.view"), QStringLiteral("سجل حركات النظام")},
     }},
};

// Every code, group by group and entry by entry.
inline const QStringList ALL_PERMISSIONS = [] {
  QStringList codes;
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    for (const PermissionEntry& entry : group.entries) codes.append(entry.code);
  }
  return codes;
}();

// The Arabic label of a code; empty text for a code outside the catalogue.
QString permission_label(const QString& code);

// Whether the catalogue holds the code (exact text).
bool is_known_permission(const QString& code);

// A list of codes as the JSON text stored on roles and users: strings
// separated by a comma and one space, non-ASCII characters as they are
// (["pos.access", "reports.view"]).
QString permissions_to_json(const QStringList& codes);

}  // namespace tarnu
