/*
 * Sets up rows that refer to one another and holds what is needed to check that deleting them is
 * refused. make_records_in_use() comes first and returns the ids. Each entry of kinds_in_use()
 * then picks its id from that result and calls the service's delete, and its name is the key under
 * which in_use_refusal() gives the expected text. Taking rows_of_deleted_kinds() before and after
 * the attempt shows whether the number of rows changed.
 */
#pragma once

// A shop where one record of each kind a screen deletes is still used by
// another: the seeded unit "حبة" and a category by an item, a branch
// warehouse by a customer, the item by a sale's line, the customer by that
// sale and a supplier by a purchase. Made in the current test's database.

#include <QString>
#include <QStringList>

#include <functional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/supplier_service.h"

namespace tarnu::testing {

// The ids of the six records to be deleted. The invoices that hold on to some of them are not kept
// here.
struct RecordsInUse {
  qint64 unit = 0;
  qint64 category = 0;
  qint64 warehouse = 0;
  qint64 product = 0;
  qint64 customer = 0;
  qint64 supplier = 0;
};

// Makes all rows in one db_session, the referred-to row before the one that refers to it, because
// each insert needs the id of the one before: category and unit, then product; warehouse, then
// customer, then sale.
inline RecordsInUse make_records_in_use() {
  return db_session([](Connection& c) {
    RecordsInUse r;
    // Looked up, not inserted, so the default rows must be there. Without the unit the id becomes
    // 0 and the product would refer to a unit that does not exist.
    r.unit = c.execute(QStringLiteral("SELECT id FROM units WHERE name = 'حبة'")).scalar().toLongLong();
    r.category = c.execute(QStringLiteral("INSERT INTO categories (name, name_en) VALUES ('مشروبات', 'Drinks')"))
                     .lastrowid();
    r.warehouse = c.execute(QStringLiteral("INSERT INTO warehouses (name) VALUES ('مستودع الفرع')")).lastrowid();
    r.product = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, name_en, main_category_id, main_unit_id) "
                                         "VALUES ('P-USED', 'عصير', 'Juice', ?, ?)"),
                          {r.category, r.unit})
                    .lastrowid();
    r.customer = c.execute(QStringLiteral("INSERT INTO customers (code, name, warehouse_id) VALUES ('C-USED', 'عميل "
                                          "دائم', ?)"),
                           {r.warehouse})
                     .lastrowid();
    r.supplier =
        c.execute(QStringLiteral("INSERT INTO suppliers (code, name) VALUES ('S-USED', 'مورد دائم')")).lastrowid();
    // A sale paid in full, whose one line of 1 at 5 makes the total of 5. It is the customer's
    // only invoice, which is the count of 1 in the customer's refusal.
    const qint64 sale = c.execute(QStringLiteral("INSERT INTO sales_invoices (invoice_no, customer_id, total, paid) "
                                                 "VALUES ('INV-USED', ?, 5, 5)"),
                                  {r.customer})
                            .lastrowid();
    c.execute(QStringLiteral("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, "
                             "unit_price, line_total) VALUES (?, ?, 'عصير', 1, 5, 5)"),
              {sale, r.product});
    // Has no item lines, so the product is held by the sale alone.
    c.execute(QStringLiteral("INSERT INTO purchase_invoices (invoice_no, supplier_id, total) VALUES ('PUR-USED', ?, 3)"),
              {r.supplier});
    return r;
  });
}

// What the user reads when deleting the record of `kind` ("unit",
// "category", "warehouse", "product", "customer", "supplier") above.
inline QString in_use_refusal(const QString& kind, const QString& language) {
  // Puts the name of the using records into the general sentence: for a unit in English it ends
  // "in use by: Items (1)". The Arabic goes through fromUtf8 because QLatin1String would read each
  // of its bytes as a character.
  const auto by_use = [&](const char* arabic_use, const char* english_use) {
    return language == QLatin1String("en")
               ? QStringLiteral("This record cannot be deleted because it is in use by: %1 (1)")
                     .arg(QLatin1String(english_use))
               : QStringLiteral("لا يمكن الحذف لأن السجل مستخدم في: %1 (1)").arg(QString::fromUtf8(arabic_use));
  };
  const bool english = language == QLatin1String("en");
  if (kind == QLatin1String("unit")) return by_use("أصناف", "Items");
  // This text lists the uses line by line; its one entry is the customer placed in the branch.
  if (kind == QLatin1String("warehouse"))
    return english ? QStringLiteral("The branch cannot be deleted because it is used by recorded data:\n- Customers: 1\n\n"
                                    "Move or delete these records first, then try again.")
                   : QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- عملاء: 1\n\n"
                                    "انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى.");
  if (kind == QLatin1String("customer")) return by_use("فواتير مبيعات", "Sales invoices");
  if (kind == QLatin1String("category"))
    return english ? QStringLiteral("The category cannot be deleted because products or subcategories use it")
                   : QStringLiteral("لا يمكن حذف التصنيف لأنه مستخدم في منتجات أو تصنيفات فرعية");
  if (kind == QLatin1String("product"))
    return english ? QStringLiteral("This item cannot be deleted because it has recorded movements (invoices, returns "
                                    "or stock movements). You can block it from sale instead.")
                   : QStringLiteral("لا يمكن حذف هذا الصنف لأن عليه حركات مسجلة (فواتير أو مرتجعات أو حركات مخزون). "
                                    "يمكنك منعه من البيع بدلاً من حذفه.");
  if (kind == QLatin1String("supplier"))
    return english ? QStringLiteral("The supplier cannot be deleted because documents are linked to it")
                   : QStringLiteral("لا يمكن حذف المورد لوجود مستندات مرتبطة به");
  return QString();
}

// Each kind deleted through its service, as a screen deletes it.
struct KindInUse {
  // Must be one of the kinds in_use_refusal() knows, or the expected text comes back empty.
  const char* name;
  // Reads the id from the records passed in, so the list itself holds no ids and can be built
  // before the rows are made.
  std::function<qint64(const RecordsInUse&)> id;
  std::function<void(qint64 id, qint64 actor)> remove;
};

// Each remove makes its service at the moment of the call, so nothing is tied to the database that
// was current when the list was built. A new kind needs an entry here, a field in RecordsInUse and
// a text in in_use_refusal().
inline QList<KindInUse> kinds_in_use() {
  return {
      {"unit", [](const RecordsInUse& r) { return r.unit; },
       [](qint64 id, qint64 actor) { ProductService().delete_unit(id, actor); }},
      {"category", [](const RecordsInUse& r) { return r.category; },
       [](qint64 id, qint64 actor) { ProductService().delete_category(id, actor); }},
      {"warehouse", [](const RecordsInUse& r) { return r.warehouse; },
       [](qint64 id, qint64 actor) { InventoryService().delete_warehouse(id, actor); }},
      {"product", [](const RecordsInUse& r) { return r.product; },
       [](qint64 id, qint64 actor) { ProductService().delete_product(id, actor); }},
      {"customer", [](const RecordsInUse& r) { return r.customer; },
       [](qint64 id, qint64 actor) { CustomerService().delete_customer(id, actor); }},
      {"supplier", [](const RecordsInUse& r) { return r.supplier; },
       [](qint64 id, qint64 actor) { SupplierService().delete_supplier(id, actor); }},
  };
}

// How many rows each table the deletions touch holds: nothing deleted
// leaves them as they were.
inline QStringList rows_of_deleted_kinds() {
  // Gives entries such as "units=3", in a fixed order, so two results can be compared as lists and
  // a difference names its table. Journal entries and audit logs are counted too, which shows a
  // refused deletion that still left a trace there.
  return db_session([](Connection& c) {
    QStringList counts;
    for (const char* table : {"units", "categories", "warehouses", "products", "customers", "suppliers",
                              "sales_invoices", "sales_invoice_items", "purchase_invoices", "journal_entries",
                              "audit_logs"})
      counts << QStringLiteral("%1=%2").arg(QLatin1String(table)).arg(
                    c.execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).scalar().toLongLong());
    return counts;
  });
}

}  // namespace tarnu::testing
