// Every operation a screen guards with a right checks that right itself, on
// the acting user's stored account: without it the operation is refused with
// the right's label and writes nothing; with it the operation goes through.
// The role and the stored rights count, never the user name.

#include <functional>

#include "accounting_pos/permissions.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

// What a refusal says: the labels of the right and its fallbacks.
std::string refusal(const QStringList& rights) {
  QStringList labels;
  for (const QString& code : rights) labels << permission_label(code);
  return (QStringLiteral("ليست لديك صلاحية هذا الإجراء: ") + labels.join(QStringLiteral(" أو ")))
      .toStdString();
}

// What a call throws: its message, or a marker when it returns.
template <class F>
std::string refusal_of(F&& call) {
  try {
    call();
  } catch (const PermissionDeniedError& error) {
    return error.message().toStdString();
  } catch (const std::exception& error) {
    return std::string("<other error> ") + error.what();
  }
  return "<no error>";
}

const std::string kAllowed = "<no error>";
const std::string kUnknownActor = QStringLiteral("المستخدم المنفذ غير موجود").toStdString();

class ServiceRightsTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'بلا صلاحيات', '[]')");
    seller = testing::insert_test_user("seller", "Secret#2024", 1, "البائع");
    CashierService().open_session(seller, 100);
    product = testing::make_product("P", "صنف", 20, 1, 5);
    Record record{{"name", "المورد"}};
    supplier = SupplierService().save_supplier(record);
    branch = InventoryService().create_warehouse(seller, "الفرع");
  }

  // A stored account of a role without rights, given exactly `rights`.
  static qint64 holder(const QString& name, const QStringList& rights) {
    const qint64 id = testing::insert_test_user(name, "Secret#2024", 3, name);
    testing::grant_rights(id, rights);
    CashierService().open_session(id, 10);  // a cancellation pays its cash out of the canceller's shift
    return id;
  }

  // What the operations can change, for "nothing was written".
  static QString fingerprint(const QString& state, qint64 id) {
    QStringList parts;
    for (const char* table :
         {"audit_logs", "journal_entries", "journal_items", "cash_drawer_movements", "stock_movements",
          "customers", "suppliers", "receipt_vouchers", "payment_vouchers", "expenses", "products",
          "categories", "units", "warehouses"}) {
      parts
          << sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))).toString();
    }
    if (!state.isEmpty()) parts << sql_value(state, {id}).toString();
    return parts.join(QLatin1Char('|'));
  }

  qint64 sale() {
    return SalesService()
        .complete_sale(
            {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", seller}},
            {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}})
        .value("id")
        .toLongLong();
  }
  qint64 purchase() {
    return PurchaseService()
        .complete_purchase(
            {{"supplier_id", supplier}, {"payment_method", PAYMENT_CREDIT}},
            {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 2}, {"unit_cost", 5}}})
        .value("id")
        .toLongLong();
  }

  qint64 seller = 0, product = 0, supplier = 0, branch = 0;
};

TEST_F(ServiceRightsTest, EachGuardedOperationChecksItsRightOnTheStoredAccount) {
  const auto none = [] { return qint64(0); };
  struct Case {
    const char* name;
    QStringList rights;  // the right, then the fallbacks that grant it too
    std::function<qint64()> prepare;
    std::function<void(qint64 id, qint64 actor)> call;
    QString state;  // what the operation changes in its document (? is the id)
  };
  const Case cases[] = {
      {"sales cancellation",
       {"sales.cancel_invoice"},
       [&] { return sale(); },
       [](qint64 id, qint64 actor) { SalesService().cancel_sale_invoice(id, actor); },
       "SELECT status FROM sales_invoices WHERE id = ?"},
      {"purchase cancellation",
       {"purchases.cancel_invoice", "purchases.manage"},
       [&] { return purchase(); },
       [](qint64 id, qint64 actor) { PurchaseService().cancel_purchase_invoice(id, actor); },
       "SELECT status FROM purchase_invoices WHERE id = ?"},
      {"purchase cancellation with its audit row",
       {"purchases.cancel_invoice", "purchases.manage"},
       [&] { return purchase(); },
       [](qint64 id, qint64 actor) {
         PurchaseService().cancel_purchase_invoice(id, actor, [](Connection& c) {
           c.execute("INSERT INTO audit_logs (action, sync_status) VALUES ('cancel', 'pending')");
         });
       },
       "SELECT status FROM purchase_invoices WHERE id = ?"},
      {"customer deletion",
       {"customers.delete"},
       [] {
         Record record{{"name", "عميل"}};
         return CustomerService().save_customer(record);
       },
       [](qint64 id, qint64 actor) { CustomerService().delete_customer(id, actor); },
       "SELECT COUNT(*) FROM customers WHERE id = ?"},
      {"supplier deletion",
       {"suppliers.delete"},
       [] {
         Record record{{"name", "مورد آخر"}};
         return SupplierService().save_supplier(record);
       },
       [](qint64 id, qint64 actor) { SupplierService().delete_supplier(id, actor); },
       "SELECT COUNT(*) FROM suppliers WHERE id = ?"},
      {"receipt deletion",
       {"receipts.delete"},
       [] {
         return ReceiptService()
             .create_receipt({{"amount", 40}, {"payment_method", PAYMENT_CARD}, {"payer_name", "إيراد"}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { ReceiptService().delete_receipt(id, actor); },
       "SELECT COUNT(*) FROM receipt_vouchers WHERE id = ?"},
      {"payment deletion",
       {"payments.delete"},
       [] {
         return PaymentService()
             .create_payment({{"amount", 12.5}, {"payment_method", PAYMENT_CARD}, {"payee_name", "سباك"}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { PaymentService().delete_payment(id, actor); },
       "SELECT COUNT(*) FROM payment_vouchers WHERE id = ?"},
      {"expense deletion",
       {"expenses.delete"},
       [] {
         ExpenseService expenses;
         const qint64 category = expenses.add_category("إيجار");
         return expenses
             .create_expense(
                 {{"category_id", category}, {"amount", 100}, {"tax", 15}, {"payment_method", PAYMENT_CARD}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { ExpenseService().delete_expense(id, actor); },
       "SELECT COUNT(*) FROM expenses WHERE id = ?"},
      {"manual journal entry deletion",
       {"journals.delete"},
       [] {
         const QVariant cash = sql_value("SELECT id FROM accounts WHERE code = '1101'");
         const QVariant capital = sql_value("SELECT id FROM accounts WHERE code = '3101'");
         return JournalService()
             .create_journal_entry("قيد افتتاحي", {Record{{"account_id", cash}, {"debit", 50}},
                                                   Record{{"account_id", capital}, {"credit", 50}}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { JournalService().delete_journal_entry(id, actor); },
       "SELECT COUNT(*) FROM journal_entries WHERE id = ?"},
      {"held sale thrown away",
       {"sales.delete_held_invoice", "sales.manage"},
       [&] {
         return SalesService()
             .hold_sale({{"created_by_user_id", seller}},
                        {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { SalesService().discard_held_sale(id, actor); },
       "SELECT COUNT(*) FROM held_sales_invoices WHERE id = ?"},
      {"product deletion",
       {"products.delete"},
       [] { return testing::make_product("D", "صنف يحذف"); },
       [](qint64 id, qint64 actor) { ProductService().delete_product(id, actor); },
       "SELECT COUNT(*) FROM products WHERE id = ?"},
      {"new product",
       {"products.manage"},
       none,
       [](qint64, qint64 actor) {
         Record record{{"code", QStringLiteral("N%1").arg(actor)}, {"name_ar", "صنف جديد"}, {"main_unit_id", 1}};
         ProductService().save_product(actor, record, {});
       },
       "SELECT COUNT(*) FROM products WHERE id > ?"},
      {"product edited",
       {"products.manage"},
       [] { return testing::make_product("E", "صنف قديم"); },
       [](qint64 id, qint64 actor) {
         Record edited = ProductService().load_product(id);
         edited["name_ar"] = QStringLiteral("صنف %1").arg(actor);
         ProductService().save_product(actor, edited, {});
       },
       "SELECT name_ar FROM products WHERE id = ?"},
      {"category deletion",
       {"products.delete", "products.manage"},
       [] { return ProductService().create_category("فئة"); },
       [](qint64 id, qint64 actor) { ProductService().delete_category(id, actor); },
       "SELECT COUNT(*) FROM categories WHERE id = ?"},
      {"unit deletion",
       {"products.delete", "products.manage"},
       [] { return ProductService().create_unit("وحدة", "وح"); },
       [](qint64 id, qint64 actor) { ProductService().delete_unit(id, actor); },
       "SELECT COUNT(*) FROM units WHERE id = ?"},
      {"new warehouse",
       {"warehouses.manage"},
       none,
       [](qint64, qint64 actor) {
         InventoryService().create_warehouse(actor, QStringLiteral("مستودع %1").arg(actor));
       },
       "SELECT COUNT(*) FROM warehouses WHERE id > ?"},
      {"warehouse renamed",
       {"warehouses.manage"},
       [&] { return InventoryService().create_warehouse(seller, "مستودع قديم"); },
       [](qint64 id, qint64 actor) { InventoryService().update_warehouse(id, "مستودع جديد", actor); },
       "SELECT name FROM warehouses WHERE id = ?"},
      {"warehouse deletion",
       {"warehouses.delete", "warehouses.manage"},
       [&] { return InventoryService().create_warehouse(seller, QStringLiteral("مستودع يحذف")); },
       [](qint64 id, qint64 actor) { InventoryService().delete_warehouse(id, actor); },
       "SELECT COUNT(*) FROM warehouses WHERE id = ?"},
      {"stock count",
       {"inventory.manage"},
       none,
       [&](qint64, qint64 actor) {
         Record header{{"warehouse_id", 1}};
         InventoryService().create_adjustment(
             actor, header,
             {Record{{"product_id", product}, {"product_name", "صنف"}, {"counted_quantity", 3}}});
       },
       "SELECT COUNT(*) FROM stock_movements WHERE id > ?"},
      {"stock transfer",
       {"inventory.transfer"},
       none,
       [&](qint64, qint64 actor) {
         Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", branch}};
         InventoryService().create_transfer(
             actor, header, {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}}});
       },
       "SELECT COUNT(*) FROM stock_movements WHERE id > ?"},
      {"store settings saved",
       {"settings.manage"},
       [] { return qint64(1); },
       [](qint64, qint64 actor) {
         SettingsService().save_store_settings(actor, {{"store_name", QStringLiteral("متجر %1").arg(actor)}});
       },
       "SELECT COALESCE(MAX(store_name), '') FROM store_settings WHERE id = ?"},
      {"system settings saved",
       {"settings.manage"},
       none,
       [](qint64, qint64 actor) {
         SettingsService().save_system_settings(actor, {{"test_marker", QStringLiteral("v%1").arg(actor)}});
       },
       "SELECT COALESCE(MAX(value), '') || ? FROM system_settings WHERE key = 'test_marker'"},
      {"key figures",
       {"reports.view"},
       none,
       [](qint64, qint64 actor) { ReportService().summary(actor); },
       {}},
      {"income statement",
       {"reports.view"},
       none,
       [](qint64, qint64 actor) { ReportService().income_statement(actor); },
       {}},
      {"tabular report",
       {"reports.view"},
       none,
       [](qint64, qint64 actor) { ReportService().report_data(actor, "sales"); },
       {}},
      {"stock card",
       {"reports.view"},
       none,
       [&](qint64, qint64 actor) {
         ReportService().product_stock_card(actor, product);
         ReportService().stock_card_opening(actor, product);
       },
       {}},
      {"agings",
       {"reports.view"},
       none,
       [](qint64, qint64 actor) {
         ReportService().customer_aging(actor);
         ReportService().supplier_aging(actor);
       },
       {}},
  };

  // The name admin, a role without rights and every other right but this
  // one's: nothing passes. Neither does an unknown or deleted account.
  const qint64 named_admin = holder(QStringLiteral(" Admin "), {});
  const qint64 deleted = testing::insert_test_user("gone", "Secret#2024", 1);
  sql_exec("UPDATE users SET is_deleted = 1 WHERE id = ?", {deleted});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList others = ALL_PERMISSIONS;
    for (const QString& code : c.rights) others.removeAll(code);
    const qint64 lacking = holder(QStringLiteral("lacking%1").arg(++n), others);
    const qint64 id = c.prepare();
    const QString before = fingerprint(c.state, id);
    for (const qint64 actor : {named_admin, lacking}) {
      EXPECT_EQ(refusal_of([&] { c.call(id, actor); }), refusal(c.rights)) << actor;
      EXPECT_EQ(fingerprint(c.state, id), before) << "nothing is written";
    }
    for (const qint64 actor : {qint64(0), qint64(987654), deleted}) {
      EXPECT_EQ(refusal_of([&] { c.call(id, actor); }), kUnknownActor) << actor;
      EXPECT_EQ(fingerprint(c.state, id), before);
    }
    // Each of the right and its fallbacks is enough alone; the first holder
    // acts, the others find nothing left to refuse them for.
    for (const QString& right : c.rights) {
      const qint64 allowed = holder(QStringLiteral("holder%1-%2").arg(n).arg(right), {right});
      const qint64 target = right == c.rights.first() ? id : c.prepare();
      const QString ready = fingerprint(c.state, target);
      EXPECT_EQ(refusal_of([&] { c.call(target, allowed); }), kAllowed) << right.toStdString();
      if (!c.state.isEmpty()) {
        EXPECT_NE(fingerprint(c.state, target), ready) << right.toStdString();
      }
    }
  }
}

// Copying product data into a new warehouse needs its own right beside the
// right to manage warehouses.
TEST_F(ServiceRightsTest, CopyingIntoANewWarehouseNeedsItsOwnRight) {
  const qint64 manager = holder("manager", {"warehouses.manage"});
  const qint64 copier = holder("copier", {"warehouses.manage", "warehouses.copy_data"});
  const int before = sql_value("SELECT COUNT(*) FROM warehouses").toInt();
  EXPECT_EQ(refusal_of([&] { InventoryService().create_warehouse(manager, "نسخة", 1, "all_zero"); }),
            refusal({"warehouses.copy_data"}));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses").toInt(), before);
  EXPECT_EQ(refusal_of([&] { InventoryService().create_warehouse(copier, "نسخة", 1, "all_zero"); }),
            kAllowed);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses").toInt(), before + 1);
}

// A restore replaces the whole database: it needs backup.manage, and a
// refusal leaves the live database and the backup log as they were.
TEST_F(ServiceRightsTest, RestoringABackupNeedsItsRight) {
  const auto marker = [] {
    return sql_value("SELECT value FROM system_settings WHERE key = 'test_marker'").toString().toStdString();
  };
  sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('test_marker', 'backed-up', 'text')");
  const QString path = BackupService().create_backup().value("path").toString();
  sql_exec("UPDATE system_settings SET value = 'live' WHERE key = 'test_marker'");
  QStringList others = ALL_PERMISSIONS;
  others.removeAll("backup.manage");
  const qint64 keeper = holder("keeper", {"backup.manage"});
  const int logged = sql_value("SELECT COUNT(*) FROM backup_logs").toInt();
  for (const qint64 actor : {holder(" Admin ", {}), holder("lacking", others)}) {
    EXPECT_EQ(refusal_of([&] { BackupService().restore_backup(actor, path); }), refusal({"backup.manage"}));
    EXPECT_EQ(marker(), "live");
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM backup_logs").toInt(), logged) << "no safety backup taken";
  }
  EXPECT_EQ(refusal_of([&] { BackupService().restore_backup(keeper, path); }), kAllowed);
  EXPECT_EQ(marker(), "backed-up");
}

// Resuming or parking again a held sale is the sale screen's own step:
// any cashier may do it; throwing one away from the list needs the right.
TEST_F(ServiceRightsTest, ResumingAHeldSaleNeedsNoRightThrowingItAwayDoes) {
  const qint64 cashier = holder("cashier", {"pos.access"});
  const auto held = [&] {
    return SalesService()
        .hold_sale({{"created_by_user_id", cashier}},
                   {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}})
        .value("id")
        .toLongLong();
  };
  const auto kept = [](qint64 id) {
    return sql_value("SELECT COUNT(*) FROM held_sales_invoices WHERE id = ?", {id}).toInt();
  };
  const qint64 resumed = held();
  EXPECT_EQ(refusal_of([&] { SalesService().delete_held_sale(resumed, cashier); }), kAllowed);
  EXPECT_EQ(kept(resumed), 0);
  const qint64 listed = held();
  EXPECT_EQ(refusal_of([&] { SalesService().discard_held_sale(listed, cashier); }),
            refusal({"sales.delete_held_invoice", "sales.manage"}));
  EXPECT_EQ(kept(listed), 1);
}

// Role 1 holds every right whatever its name; a user named admin holds only
// what he was given.
TEST_F(ServiceRightsTest, OnlyTheRoleAndTheStoredRightsCount) {
  const qint64 administrator = testing::insert_test_user("owner", "Secret#2024", 1, "المالك");
  CashierService().open_session(administrator, 10);
  const qint64 named_admin = testing::insert_test_user("admin", "Secret#2024", 2, "ليس مديرا");
  const qint64 sold = sale();
  EXPECT_EQ(refusal_of([&] { SalesService().cancel_sale_invoice(sold, named_admin); }),
            refusal({"sales.cancel_invoice"}));
  // Role 2 was given reports.view: that he has.
  EXPECT_EQ(refusal_of([&] { ReportService().summary(named_admin); }), kAllowed);
  EXPECT_EQ(refusal_of([&] { SalesService().cancel_sale_invoice(sold, administrator); }), kAllowed);
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sold}).toString(),
            QStringLiteral("cancelled"));
  // A right taken away from the role's list is gone.
  sql_exec("UPDATE users SET denied_permissions = '[\"reports.view\"]' WHERE id = ?", {named_admin});
  EXPECT_EQ(refusal_of([&] { ReportService().summary(named_admin); }), refusal({"reports.view"}));
}

}  // namespace
}  // namespace tarnu
