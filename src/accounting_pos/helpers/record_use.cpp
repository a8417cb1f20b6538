#include "accounting_pos/helpers/record_use.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <utility>

#include "accounting_pos/core/errors.h"

namespace tarnu {

namespace {

// Columns an older database added to a table after it was made (ALTER TABLE
// cannot declare a key then), by the table they point at. A fresh database
// declares them, and a use is counted once.
struct UndeclaredUse {
  const char* target;
  const char* table;
  const char* column;
};
constexpr UndeclaredUse kUndeclaredUses[] = {
    {"warehouses", "users", "default_warehouse_id"},
    {"warehouses", "customers", "warehouse_id"},
    {"warehouses", "expenses", "warehouse_id"},
    {"warehouses", "receipt_vouchers", "warehouse_id"},
    {"warehouses", "payment_vouchers", "warehouse_id"},
};

// Kinds whose refusal was worded for them before: the shop keeps reading it.
const QHash<QString, QString>& own_sentences() {
  static const QHash<QString, QString> sentences = {
      {QStringLiteral("products"),
       QStringLiteral("لا يمكن حذف هذا الصنف لأن عليه حركات مسجلة (فواتير أو مرتجعات أو حركات مخزون). "
                      "يمكنك منعه من البيع بدلاً من حذفه.")},
      {QStringLiteral("categories"), QStringLiteral("لا يمكن حذف التصنيف لأنه مستخدم في منتجات أو تصنيفات فرعية")},
      {QStringLiteral("suppliers"), QStringLiteral("لا يمكن حذف المورد لوجود مستندات مرتبطة به")},
  };
  return sentences;
}

// What a use is called, by "table.column" where one table uses a record in
// two ways, else by table. Each is the Arabic text of a "term." key.
const QHash<QString, QString>& use_names() {
  static const QHash<QString, QString> names = {
      {QStringLiteral("users.default_warehouse_id"), QStringLiteral("مستخدمين مرتبطين بالفرع")},
      {QStringLiteral("users"), QStringLiteral("مستخدمون")},
      {QStringLiteral("audit_logs"), QStringLiteral("سجل التدقيق")},
      {QStringLiteral("activity_logs"), QStringLiteral("سجل النشاط")},
      {QStringLiteral("cashier_sessions"), QStringLiteral("ورديات كاشير")},
      {QStringLiteral("categories"), QStringLiteral("تصنيفات فرعية")},
      {QStringLiteral("customers"), QStringLiteral("عملاء")},
      {QStringLiteral("customer_points_transactions"), QStringLiteral("حركات نقاط العملاء")},
      {QStringLiteral("expenses"), QStringLiteral("مصروفات")},
      {QStringLiteral("receipt_vouchers"), QStringLiteral("سندات قبض")},
      {QStringLiteral("payment_vouchers"), QStringLiteral("سندات صرف")},
      {QStringLiteral("products"), QStringLiteral("أصناف")},
      {QStringLiteral("product_stocks"), QStringLiteral("أرصدة أصناف")},
      {QStringLiteral("product_barcodes"), QStringLiteral("باركودات أصناف")},
      {QStringLiteral("product_unit_prices"), QStringLiteral("أسعار وحدات الأصناف")},
      {QStringLiteral("sales_invoices"), QStringLiteral("فواتير مبيعات")},
      {QStringLiteral("sales_invoice_items"), QStringLiteral("بنود فواتير مبيعات")},
      {QStringLiteral("held_sales_invoices"), QStringLiteral("فواتير بيع معلقة")},
      {QStringLiteral("held_sales_invoice_items"), QStringLiteral("بنود فواتير بيع معلقة")},
      {QStringLiteral("sales_returns"), QStringLiteral("مرتجعات مبيعات")},
      {QStringLiteral("sales_return_items"), QStringLiteral("بنود مرتجعات مبيعات")},
      {QStringLiteral("purchase_invoices"), QStringLiteral("فواتير مشتريات")},
      {QStringLiteral("purchase_invoice_items"), QStringLiteral("بنود فواتير مشتريات")},
      {QStringLiteral("purchase_returns"), QStringLiteral("مرتجعات مشتريات")},
      {QStringLiteral("purchase_return_items"), QStringLiteral("بنود مرتجعات مشتريات")},
      {QStringLiteral("inventory_adjustments"), QStringLiteral("عمليات جرد")},
      {QStringLiteral("inventory_adjustment_items"), QStringLiteral("بنود عمليات جرد")},
      {QStringLiteral("stock_transfers.from_warehouse_id"), QStringLiteral("تحويلات صادرة من الفرع")},
      {QStringLiteral("stock_transfers.to_warehouse_id"), QStringLiteral("تحويلات واردة إلى الفرع")},
      {QStringLiteral("stock_transfer_items"), QStringLiteral("بنود تحويلات مخزون")},
      {QStringLiteral("stock_movements"), QStringLiteral("حركات مخزون")},
      {QStringLiteral("branch_transfers"), QStringLiteral("تحويلات بين الفروع")},
      {QStringLiteral("accounts"), QStringLiteral("حسابات فرعية")},
      {QStringLiteral("journal_items"), QStringLiteral("بنود قيود يومية")},
  };
  return names;
}

QString quoted(const QString& name) {
  // Names come from the program and the schema; one that is not a plain
  // identifier is no table of the shop.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!plain.match(name).hasMatch()) throw ProgrammingError(QStringLiteral("not a table or column name: ") + name);
  return QLatin1Char('"') + name + QLatin1Char('"');
}

// The first use that holds row `id`, with how many of its rows do; none
// when nothing uses it.
std::optional<std::pair<RecordUse, qint64>> first_use(Connection& c, const QList<RecordUse>& uses, qint64 id) {
  const QList<qint64> held = use_counts(c, uses, id);
  for (qsizetype i = 0; i < uses.size(); ++i)
    if (held[i] > 0) return std::pair<RecordUse, qint64>{uses[i], held[i]};
  return std::nullopt;
}

[[noreturn]] void refuse_in_use(const QString& table, const RecordUse& use, qint64 count) {
  if (const auto own = own_sentences().constFind(table); own != own_sentences().constEnd()) throw UserError(*own);
  const QString name = use_name(use);
  throw UserError(QStringLiteral("لا يمكن الحذف لأن السجل مستخدم في: %1 (%2)")
                      .arg(name.isEmpty() ? QStringLiteral("سجلات أخرى") : name)
                      .arg(count));
}

}  // namespace

QList<RecordUse> uses_of(Connection& c, const QString& table) {
  QStringList parts{QStringLiteral(
      "SELECT m.name, f.\"from\" FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f "
      "WHERE m.type = 'table' AND f.\"table\" = ? COLLATE NOCASE "
      "AND upper(f.on_delete) NOT IN ('CASCADE', 'SET NULL', 'SET DEFAULT')")};
  QVariantList params{table};
  for (const UndeclaredUse& use : kUndeclaredUses) {
    if (table != QLatin1String(use.target)) continue;
    parts << QStringLiteral("SELECT ?, ? WHERE EXISTS (SELECT 1 FROM pragma_table_info(?) WHERE name = ?)");
    params << QString::fromLatin1(use.table) << QString::fromLatin1(use.column) << QString::fromLatin1(use.table)
           << QString::fromLatin1(use.column);
  }
  QList<RecordUse> uses;
  QSet<QString> seen;
  for (const Row& row : c.execute(parts.join(QStringLiteral(" UNION ALL ")), params).fetchall()) {
    const RecordUse use{row[0].toString(), row[1].toString()};
    if (seen.contains(use.table + QLatin1Char('.') + use.column)) continue;
    seen << use.table + QLatin1Char('.') + use.column;
    uses << use;
  }
  return uses;
}

QString use_name(const RecordUse& use) {
  const QHash<QString, QString>& names = use_names();
  if (const auto exact = names.constFind(use.table + QLatin1Char('.') + use.column); exact != names.constEnd())
    return *exact;
  return names.value(use.table);
}

QList<qint64> use_counts(Connection& c, const QList<RecordUse>& uses, qint64 id) {
  QList<qint64> held(uses.size(), 0);
  if (uses.isEmpty()) return held;
  // One statement for all of them.
  QStringList counts;
  QVariantList params;
  for (qsizetype i = 0; i < uses.size(); ++i) {
    counts << QStringLiteral("SELECT %1, COUNT(*) FROM %2 WHERE %3 = ?")
                  .arg(i)
                  .arg(quoted(uses[i].table), quoted(uses[i].column));
    params << id;
  }
  for (const Row& row : c.execute(counts.join(QStringLiteral(" UNION ALL ")), params).fetchall()) {
    const qsizetype index = row[0].toLongLong();
    if (index >= 0 && index < held.size()) held[index] = row[1].toLongLong();
  }
  return held;
}

qint64 delete_unless_used(Connection& c, const QString& table, qint64 id) {
  const QString sql = QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quoted(table));
  // Under the write lock, so no use is stored between the look and the deletion.
  hold_write_lock(c);
  const QList<RecordUse> uses = uses_of(c, table);
  if (const auto use = first_use(c, uses, id)) refuse_in_use(table, use->first, use->second);
  // A use the look cannot see (a row deleted along with the record that
  // another uses) is the database's refusal, which reads as a sentence.
  return c.execute(sql, {id}).rowcount();
}

}  // namespace tarnu
