// Every operation a screen guards with a right checks that right itself, on
// the acting user's stored account: without it the operation is refused with
// the right's label and writes nothing; with it the operation goes through.
// The role and the stored rights count, never the user name.

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <functional>
#include <map>

#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_transfer_service.h"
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
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/network.h"
#include "repositories/catalog_test_helpers.h"
#include "support/fake_cloud_server.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

// What a refusal says: the labels of the right and its fallbacks.
std::string refusal(const QStringList& rights) {
  // The order of the rights matters: the labels are joined in the order given, and the tests
  // compare the whole text. With one right the text is the prefix and one label. With
  // {"purchases.cancel_invoice", "purchases.manage"} it is the prefix, the first label, the word
  // for "or", then the second label, so a Case row must list its rights in the order the service
  // names them.
  QStringList labels;
  for (const QString& code : rights) labels << permission_label(code);
  return (QStringLiteral("ليست لديك صلاحية هذا الإجراء: ") + labels.join(QStringLiteral(" أو ")))
      .toStdString();
}

// What a call throws: its message, or a marker when it returns.
template <class F>
std::string refusal_of(F&& call) {
  // A denial comes back as its bare message, which lets a test compare it with refusal() or with
  // an account message such as kUnknownActor. Another std::exception comes back with a tag in
  // front, so a failure of the work itself cannot be taken for a denial. Anything not derived from
  // std::exception passes through to the test framework.
  try {
    call();
  } catch (const PermissionDeniedError& error) {
    return error.message().toStdString();
  } catch (const std::exception& error) {
    return std::string("<other error> ") + error.what();
  }
  // Reached only when the call returned normally. The text has to stay equal to kAllowed, which
  // the tests compare it with.
  return "<no error>";
}

const std::string kAllowed = "<no error>";
// The fixed start of a denial, without labels. It serves the rows marked reaches_work, where only
// the beginning of the outcome is examined.
const std::string kRefused = QStringLiteral("ليست لديك صلاحية هذا الإجراء: ").toStdString();
// This denial names no right: the gate reports an actor it cannot find, a deleted one included,
// before it looks at what the account holds.
const std::string kUnknownActor = QStringLiteral("المستخدم المنفذ غير موجود").toStdString();

// Fixture shared by all tests here. Its set-up stores one seller with an open shift, one product,
// one supplier and a second warehouse. The helpers sale() and purchase() build documents from
// these, holder() makes the accounts to be judged, and fingerprint() tells whether a call left a
// trace in the database.
class ServiceRightsTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since each statement after it works on the test database.
    ProtectedDbTest::SetUp();
    // The id is fixed at 3 because holder() passes that number as the role. With an empty list the
    // role adds nothing, so an account in it holds just what grant_rights stored, and a refusal
    // can be pinned on one right.
    sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'بلا صلاحيات', '[]')");
    // The seller has role 1, which carries the rights the preparations need, so he can create
    // warehouses, transfers and journal entries for the rows below without a grant of his own.
    seller = testing::insert_test_user("seller", "Secret#2024", 1, "البائع");
    // This shift has to be open before sale() is used, because those sales are paid in cash and
    // the cash goes into the seller's shift. It also is the shift that the administration test
    // corrects and deletes.
    CashierService().open_session(seller, 100);
    product = testing::make_product("P", "صنف", 20, 1, 5);
    Record record{{"name", "المورد"}};
    supplier = SupplierService().save_supplier(testing::acting_administrator(), record);
    // The second warehouse is the destination of the stock transfers, which all start from
    // warehouse 1.
    branch = InventoryService().create_warehouse(seller, "الفرع");
  }

  // A stored account of a role without rights, given exactly `rights`, with
  // an open shift unless told otherwise (a cancellation pays its cash out of
  // the canceller's shift, a sale takes it in).
  static qint64 holder(const QString& name, const QStringList& rights, bool with_shift = true) {
    // The name serves as both login and display name, so two calls in one test need different
    // names.
    const qint64 id = testing::insert_test_user(name, "Secret#2024", 3, name);
    testing::grant_rights(id, rights);
    // The shift is opened through the repository and not through CashierService, whose
    // open_session demands cashier.manage or pos.access. Going through the service would fail for
    // accounts that are meant to lack both rights.
    if (with_shift) CashierRepository().open_session(id, 10);
    return id;
  }

  // What the operations can change, for "nothing was written".
  static QString fingerprint(const QString& state, qint64 id) {
    // The result is one row count per table, plus the value of the state query if there is one.
    // Counts notice inserted and deleted rows, but an edit in place leaves them alone. An
    // operation that edits therefore needs a state query reading the column it changes, such as a
    // status, a name or a date.
    QStringList parts;
    for (const char* table : {"audit_logs",
                              "journal_entries",
                              "journal_items",
                              "cash_drawer_movements",
                              "stock_movements",
                              "customers",
                              "suppliers",
                              "receipt_vouchers",
                              "payment_vouchers",
                              "expenses",
                              "products",
                              "categories",
                              "units",
                              "warehouses",
                              "sales_invoices",
                              "sales_returns",
                              "held_sales_invoices",
                              "purchase_invoices",
                              "purchase_returns",
                              "customer_points_transactions",
                              "expense_categories",
                              "cashier_sessions",
                              "product_barcodes",
                              "backup_logs",
                              "branch_transfers"}) {
      // A table name cannot be a bound parameter, so it is pasted into the statement. That works
      // because the names come from the fixed list above and not from any input.
      parts
          << sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))).toString();
    }
    // One value is bound, so each non-empty state query must hold exactly one question mark.
    // Queries that have no use for the id still take it, for example by appending it to the result
    // with "|| ?".
    if (!state.isEmpty()) parts << sql_value(state, {id}).toString();
    // The separator keeps neighbouring counts apart: 1 and 12 give "1|12" while 11 and 2 give
    // "11|2". Without it both would read "112" and a change could go unnoticed.
    return parts.join(QLatin1Char('|'));
  }

  // Sells one unit at 20 for cash in the seller's name and returns the invoice id. The seller
  // makes the sale, so an account that later cancels or returns it is acting on someone else's
  // document.
  qint64 sale() {
    return SalesService()
        .complete_sale(
            seller, {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", seller}},
            {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}})
        .value("id")
        .toLongLong();
  }
  // Buys two units at 5 on credit as the administrator and returns the invoice id. The rows that
  // edit or return a purchase rely on these figures: changing the quantity to 3 alters the total,
  // and returning 1 stays within the 2 bought. No date is given, so the service picks it.
  qint64 purchase() {
    return PurchaseService()
        .complete_purchase(
            testing::acting_administrator(), {{"supplier_id", supplier}, {"payment_method", PAYMENT_CREDIT}},
            {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 2}, {"unit_cost", 5}}})
        .value("id")
        .toLongLong();
  }

  // SetUp fills these anew for each test, since the framework builds a fresh fixture object every
  // time.
  qint64 seller = 0, product = 0, supplier = 0, branch = 0;
};

// Driven by a table: each row describes one operation, how to prepare a document for it, how to
// call it and where its effect shows. The loop at the end runs a row first with accounts that must
// be refused, then once for each right that should be enough. A new guarded operation is covered
// by adding a row.
TEST_F(ServiceRightsTest, EachGuardedOperationChecksItsRightOnTheStoredAccount) {
  // For rows that create something and so need no document. The 0 is bound to queries of the form
  // "id > ?", which then count the whole table. The explicit type makes the lambda return the
  // qint64 that Case::prepare promises.
  const auto none = [] { return qint64(0); };
  // This shop is branch BR-1 of a cloud account that also holds BR-2.
  testing::FakeCloudServer cloud;
  cloud.add_branch("rights-key", "BR-1", "tok-1");
  cloud.add_branch("rights-key", "BR-2", "tok-2");
  // The fake server has its own certificate authority, so the network code must be told to accept
  // it before a transfer or a synchronisation contacts the server.
  set_extra_ca_file_for_tests(cloud.ca_file());
  // The CA file is a setting of the process and would outlive this test. Clearing it in a
  // destructor also covers an early end by an exception. The object is declared after the server
  // and is therefore destroyed before it.
  struct ForgetCa {
    ~ForgetCa() { set_extra_ca_file_for_tests(QString()); }
  } forget_ca;
  SettingsService().save_system_setting("api_base_url", cloud.url());
  SettingsService().save_system_setting("cloud_api_key", "rights-key");
  // Writes the registration straight into the settings instead of performing it. The code and
  // token have to match what was added to the server above, BR-1 with tok-1, or the shop would not
  // be recognised as that branch.
  db_session([](Connection& c) {
    _set_setting(c, "branch_registered_code", "BR-1");
    _set_setting(c, "branch_is_main", "1");
    _set_secret(c, "branch_token", "tok-1");
  });
  const QVariantMap other_branch{{"code", "BR-2"}, {"name", "الفرع الثاني"}};
  const auto transfer_line = [&] {
    return QVariantList{QVariantMap{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}}};
  };
  // The table's rows are handled by numeric id, as prepare and the state queries need, while
  // cancel, receive and reject take the transfer's uid. This translates from one to the other at
  // the time of the call.
  const auto uid_of = [](qint64 id) {
    return sql_value("SELECT transfer_uid FROM branch_transfers WHERE id = ?", {id}).toString();
  };
  // Sends one unit from warehouse 1 to BR-2 as the administrator, so that the row's actors have a
  // stored transfer to cancel. Each run makes a new transfer.
  const auto outgoing = [&] {
    const QString uid =
        BranchTransferService().send(testing::acting_administrator(), other_branch, 1, transfer_line())
            .value("transfer_uid")
            .toString();
    // The lookup turns the uid that send returned into the row id that prepare has to deliver.
    return sql_value("SELECT id FROM branch_transfers WHERE transfer_uid = ?", {uid}).toLongLong();
  };
  // A transfer BR-2 sent here, imported by a synchronisation.
  const auto incoming = [&] {
    // A new uid per call gives each preparation a transfer of its own, so receiving one and
    // rejecting another never touch the same row.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    cloud.seed_transfer("rights-key",
                        QJsonObject{{"transfer_uid", uid}, {"from_branch_code", "BR-2"}, {"to_branch_code", "BR-1"},
                                    {"status", "in_transit"}, {"reference_no", "BR-2/BTR-000001"},
                                    {"items", QJsonArray{QJsonObject{{"product_id", static_cast<double>(product)},
                                                                     {"product_name", "صنف"},
                                                                     {"quantity", 2},
                                                                     {"unit_cost", 5}}}}});
    // The seeded transfer exists on the server only until this call brings it into the local
    // table. Without the synchronisation the lookup below would find no row and return 0.
    BranchTransferService().sync();
    return sql_value("SELECT id FROM branch_transfers WHERE transfer_uid = ?", {uid}).toLongLong();
  };
  // One row of the table. The fields from `also` onwards have defaults, but the rows are filled by
  // position, so a row that sets a late field must spell out those before it. The opening of a
  // shift, for example, gives an empty `also` and a false with_shift in order to reach no_user.
  struct Case {
    const char* name;
    QStringList rights;  // the right, then the fallbacks that grant it too
    // Runs once before the refused calls and again for each further right of the row, so it must
    // be repeatable: codes and names that have to be unique cannot be constants where a row lists
    // several rights.
    std::function<qint64()> prepare;
    std::function<void(qint64 id, qint64 actor)> call;
    QString state;  // what the operation changes in its document (? is the id)
    // Example: the purchase dated another day lists date.edit as its right and purchases.manage
    // here. The refused accounts then hold purchases.manage and stumble over the date alone, and
    // the allowed one holds both.
    QStringList also =
        {};  // rights every actor of the row holds besides (the date's right needs the document's)
    // False for the row that opens a shift, so that the call itself creates the actor's shift and
    // the count of sessions rises.
    bool with_shift = true;               // whether the row's actors have an open shift
    // Opening a shift differs from the rest: it turns away the id 0 with an ordinary error of its
    // own, not a denial, which is why that row's text carries the "<other error>" tag.
    std::string no_user = kUnknownActor;  // the refusal of actor id 0
    // Set for the onboarding row, which has no state query either. The call there may still fail
    // for reasons unrelated to rights, so the check is limited to the kind of outcome.
    bool reaches_work = false;  // allowed means only "not refused for a right" (the work itself needs more)
  };
  // Documents dated today need just the right for the document. The rows using 2020-01-05 need
  // date.edit as well, which is how the two kinds are told apart.
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  // One line that serves sales and purchases alike, since it carries both a selling price of 20
  // and a cost of 5. Callers vary the quantity alone.
  const auto item = [&](double quantity) {
    return Records{Record{{"product_id", product},
                          {"product_name", "صنف"},
                          {"quantity", quantity},
                          {"unit_price", 20},
                          {"unit_cost", 5}}};
  };
  // A balanced pair, 50 debit against 50 credit. The account ids are looked up by code on each
  // call, so the rows do not depend on the ids the accounts happen to have.
  const auto journal_lines = [] {
    return Records{
        Record{{"account_id", sql_value("SELECT id FROM accounts WHERE code = '1101'")}, {"debit", 50}},
        Record{{"account_id", sql_value("SELECT id FROM accounts WHERE code = '3101'")}, {"credit", 50}}};
  };
  // Dated today and described with a fixed word, so the rows below can change one of the two and
  // leave the other as it was.
  const auto entry = [&] {
    return JournalService()
        .create_journal_entry(seller, "قيد", journal_lines(), today)
        .value("id")
        .toLongLong();
  };
  // Builds the header for an update: supplier, payment method and the stored invoice number stay
  // the same, so the edit differs only in the date or the lines the row passes. An empty date
  // leaves the field out altogether.
  const auto edited_purchase = [&](qint64 id, const QString& date) {
    Record header{{"supplier_id", supplier},
                  {"payment_method", PAYMENT_CREDIT},
                  {"invoice_no", sql_value("SELECT invoice_no FROM purchase_invoices WHERE id = ?", {id})}};
    if (!date.isEmpty()) header["invoice_date"] = date;
    return header;
  };
  // The rows run from top to bottom on one database, so later rows see what earlier ones left
  // behind. Their lambdas may capture locals by reference because the loop using them is in this
  // same function.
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
         // The callback adds a row to audit_logs as part of the cancellation. That table is in the
         // fingerprint, so for a refused actor the unchanged fingerprint also proves that the
         // callback's row was not kept.
         PurchaseService().cancel_purchase_invoice(id, actor, [](Connection& c) {
           c.execute("INSERT INTO audit_logs (action, sync_status) VALUES ('cancel', 'pending')");
         });
       },
       "SELECT status FROM purchase_invoices WHERE id = ?"},
      {"customer deletion",
       {"customers.delete"},
       [] {
         Record record{{"name", "عميل"}};
         return CustomerService().save_customer(testing::acting_administrator(), record);
       },
       [](qint64 id, qint64 actor) { CustomerService().delete_customer(id, actor); },
       "SELECT COUNT(*) FROM customers WHERE id = ?"},
      {"supplier deletion",
       {"suppliers.delete"},
       [] {
         Record record{{"name", "مورد آخر"}};
         return SupplierService().save_supplier(testing::acting_administrator(), record);
       },
       [](qint64 id, qint64 actor) { SupplierService().delete_supplier(id, actor); },
       "SELECT COUNT(*) FROM suppliers WHERE id = ?"},
      {"receipt deletion",
       {"receipts.delete"},
       [] {
         return ReceiptService()
             .create_receipt(testing::acting_administrator(),
                             {{"amount", 40}, {"payment_method", PAYMENT_CARD}, {"payer_name", "إيراد"}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { ReceiptService().delete_receipt(id, actor); },
       "SELECT COUNT(*) FROM receipt_vouchers WHERE id = ?"},
      {"payment deletion",
       {"payments.delete"},
       [] {
         return PaymentService()
             .create_payment(testing::acting_administrator(),
                             {{"amount", 12.5}, {"payment_method", PAYMENT_CARD}, {"payee_name", "سباك"}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { PaymentService().delete_payment(id, actor); },
       "SELECT COUNT(*) FROM payment_vouchers WHERE id = ?"},
      {"expense deletion",
       {"expenses.delete"},
       [] {
         // An expense has to name a category, so one is created first and its id goes into the
         // expense.
         ExpenseService expenses;
         const qint64 category = expenses.add_category(testing::acting_administrator(), "إيجار");
         return expenses
             .create_expense(
                 testing::acting_administrator(),
                 {{"category_id", category}, {"amount", 100}, {"tax", 15}, {"payment_method", PAYMENT_CARD}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { ExpenseService().delete_expense(id, actor); },
       "SELECT COUNT(*) FROM expenses WHERE id = ?"},
      {"manual journal entry deletion",
       {"journals.delete"},
       [] {
         // The entry balances, 50 on each side, and is made by the administrator, so the account
         // that deletes it is not its author.
         const QVariant cash = sql_value("SELECT id FROM accounts WHERE code = '1101'");
         const QVariant capital = sql_value("SELECT id FROM accounts WHERE code = '3101'");
         return JournalService()
             .create_journal_entry(testing::acting_administrator(), "قيد افتتاحي",
                                   {Record{{"account_id", cash}, {"debit", 50}},
                                    Record{{"account_id", capital}, {"credit", 50}}})
             .value("id")
             .toLongLong();
       },
       [](qint64 id, qint64 actor) { JournalService().delete_journal_entry(id, actor); },
       "SELECT COUNT(*) FROM journal_entries WHERE id = ?"},
      {"held sale thrown away",
       {"sales.delete_held_invoice", "sales.manage"},
       [&] {
         // Held by the administrator with the seller as its creator. Neither is an actor of this
         // row, so being the owner cannot explain why a call is let through.
         return SalesService()
             .hold_sale(
                 testing::acting_administrator(), {{"created_by_user_id", seller}},
                 {Record{
                     {"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}})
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
         // The actor's id is part of the code, so account 12 would store N12. Different actors
         // cannot collide on the product code, and a collision cannot be confused with a refusal.
         Record record{{"code", QStringLiteral("N%1").arg(actor)}, {"name_ar", "صنف جديد"}, {"main_unit_id", 1}};
         ProductService().save_product(actor, record, {});
       },
       "SELECT COUNT(*) FROM products WHERE id > ?"},
      {"product edited",
       {"products.manage"},
       [] { return testing::make_product("E", "صنف قديم"); },
       [](qint64 id, qint64 actor) {
         // The stored record is loaded and only its name replaced. The new name contains the
         // actor's id and so differs from the old one, which the state query then shows; the row
         // counts would not change for an edit.
         Record edited = ProductService().load_product(id);
         edited["name_ar"] = QStringLiteral("صنف %1").arg(actor);
         ProductService().save_product(actor, edited, {});
       },
       "SELECT name_ar FROM products WHERE id = ?"},
      {"category deletion",
       {"products.delete", "products.manage"},
       [] { return ProductService().create_category(testing::acting_administrator(), "فئة"); },
       [](qint64 id, qint64 actor) { ProductService().delete_category(id, actor); },
       "SELECT COUNT(*) FROM categories WHERE id = ?"},
      {"unit deletion",
       {"products.delete", "products.manage"},
       [] { return ProductService().create_unit(testing::acting_administrator(), "وحدة", "وح"); },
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
         // The state query reads the row with id 1, hence the 1 that prepare returns. MAX with
         // COALESCE yields an empty text when the row does not exist, so the fingerprint is
         // defined before the first save too.
         SettingsService().save_store_settings(actor, {{"store_name", QStringLiteral("متجر %1").arg(actor)}});
       },
       "SELECT COALESCE(MAX(store_name), '') FROM store_settings WHERE id = ?"},
      {"system settings saved",
       {"settings.manage"},
       none,
       [](qint64, qint64 actor) {
         // The value differs per actor and therefore changes the stored setting. The key decides
         // the right: this marker falls under settings.manage, while the loyalty key further down
         // is saved through the same method under loyalty.manage.
         SettingsService().save_system_settings(actor, {{"test_marker", QStringLiteral("v%1").arg(actor)}});
       },
       "SELECT COALESCE(MAX(value), '') || ? FROM system_settings WHERE key = 'test_marker'"},
      {"sale",
       {"pos.access"},
       none,
       [&](qint64, qint64 actor) {
         SalesService().complete_sale(
             actor, {{"payment_method", PAYMENT_CASH}, {"paid", 20}, {"created_by_user_id", actor}}, item(1));
       },
       "SELECT COUNT(*) FROM sales_invoices WHERE id > ?"},
      {"sale held",
       {"pos.access"},
       none,
       [&](qint64, qint64 actor) {
         SalesService().hold_sale(actor, {{"created_by_user_id", actor}}, item(1));
       },
       "SELECT COUNT(*) FROM held_sales_invoices WHERE id > ?"},
      {"sales return",
       {"sales_returns.manage"},
       [&] { return sale(); },
       [&](qint64 id, qint64 actor) {
         // Takes back the one unit that sale() sold. The state query counts returns of this
         // invoice, so it goes from 0 to 1.
         SalesService().create_sales_return(actor, {{"invoice_id", id}, {"created_by_user_id", actor}},
                                            item(1));
       },
       "SELECT COUNT(*) FROM sales_returns WHERE invoice_id = ?"},
      {"held sale deleted",
       {"sales.delete_held_invoice", "sales.manage"},
       [&] { return SalesService().hold_sale(seller, {}, item(1)).value("id").toLongLong(); },
       [](qint64 id, qint64 actor) { SalesService().delete_held_sale(id, actor); },
       "SELECT COUNT(*) FROM held_sales_invoices WHERE id = ?"},
      {"purchase",
       {"purchases.manage"},
       none,
       [&](qint64, qint64 actor) {
         PurchaseService().complete_purchase(
             actor, {{"supplier_id", supplier}, {"payment_method", PAYMENT_CREDIT}}, item(2));
       },
       "SELECT COUNT(*) FROM purchase_invoices WHERE id > ?"},
      {"purchase dated another day",
       {"date.edit"},
       none,
       [&](qint64, qint64 actor) {
         // The lines and the supplier are the same as in the row above. Only the date differs, so
         // a refusal here comes from date.edit.
         PurchaseService().complete_purchase(
             actor,
             {{"supplier_id", supplier}, {"payment_method", PAYMENT_CREDIT}, {"invoice_date", "2020-01-05"}},
             item(2));
       },
       "SELECT COUNT(*) FROM purchase_invoices WHERE id > ?",
       {"purchases.manage"}},
      {"purchase edited",
       {"purchases.manage"},
       [&] { return purchase(); },
       [&](qint64 id, qint64 actor) {
         // Raising the quantity from 2 to 3 at a cost of 5 changes the total, which the state
         // query reads. The date is today's, so the holder passes without date.edit.
         PurchaseService().update_purchase_invoice(actor, id, edited_purchase(id, today), item(3));
       },
       "SELECT total FROM purchase_invoices WHERE id = ?"},
      {"purchase moved to another day",
       {"date.edit"},
       [&] { return purchase(); },
       [&](qint64 id, qint64 actor) {
         // The quantity stays at the 2 that were bought, so the date is what moves, and it is also
         // what the state query reads.
         PurchaseService().update_purchase_invoice(actor, id, edited_purchase(id, "2020-01-05"), item(2));
       },
       "SELECT invoice_date FROM purchase_invoices WHERE id = ?",
       {"purchases.manage"}},
      {"purchase return",
       {"purchase_returns.manage"},
       [&] { return purchase(); },
       [&](qint64 id, qint64 actor) {
         PurchaseService().create_purchase_return(actor, {{"invoice_id", id}}, item(1));
       },
       "SELECT COUNT(*) FROM purchase_returns WHERE invoice_id = ?"},
      {"new customer",
       {"customers.manage", "pos.access"},
       none,
       [](qint64, qint64 actor) {
         // Carries a name and a phone but no balance, limit or points, which is why pos.access is
         // enough here. The row runs once for each of its two rights with the same phone, so it
         // also expects that a repeated number is accepted.
         Record record{{"name", QStringLiteral("عميل %1").arg(actor)}, {"phone", "0500000001"}};
         CustomerService().save_customer(actor, record);
       },
       "SELECT COUNT(*) FROM customers WHERE id > ?"},
      {"customer edited",
       {"customers.manage"},
       [] {
         Record record{{"name", "عميل قديم"}};
         return CustomerService().save_customer(testing::acting_administrator(), record);
       },
       [](qint64 id, qint64 actor) {
         // The loaded record brings its id along, which makes the save an edit. Unlike the row for
         // a new customer, pos.access is no fallback here, and the lacking account, which does
         // hold it, must still be refused.
         Record edited = CustomerService().load_customer(id);
         edited["name"] = QStringLiteral("عميل %1").arg(actor);
         CustomerService().save_customer(actor, edited);
       },
       "SELECT name FROM customers WHERE id = ?"},
      {"customer points",
       {"loyalty.manage"},
       [] {
         Record record{{"name", "عميل النقاط"}};
         return CustomerService().save_customer(testing::acting_administrator(), record);
       },
       [](qint64 id, qint64 actor) { CustomerService().adjust_points(actor, id, 5, "هدية"); },
       "SELECT loyalty_points_balance FROM customers WHERE id = ?"},
      {"supplier saved",
       {"suppliers.manage"},
       none,
       [](qint64, qint64 actor) {
         Record record{{"name", QStringLiteral("مورد %1").arg(actor)}};
         SupplierService().save_supplier(actor, record);
       },
       "SELECT COUNT(*) FROM suppliers WHERE id > ?"},
      {"expense",
       {"expenses.manage"},
       [] { return ExpenseService().add_category(testing::acting_administrator(), "كهرباء"); },
       [](qint64 id, qint64 actor) {
         // The prepared id is the category, and the state query counts the expenses in it, so the
         // count starts at 0 for each new category.
         ExpenseService().create_expense(
             actor, {{"category_id", id}, {"amount", 10}, {"payment_method", PAYMENT_CARD}});
       },
       "SELECT COUNT(*) FROM expenses WHERE category_id = ?"},
      {"expense category",
       {"expenses.manage"},
       none,
       [](qint64, qint64 actor) {
         ExpenseService().add_category(actor, QStringLiteral("فئة %1").arg(actor));
       },
       "SELECT COUNT(*) FROM expense_categories WHERE id > ?"},
      {"receipt",
       {"receipts.manage"},
       none,
       [](qint64, qint64 actor) {
         ReceiptService().create_receipt(
             actor, {{"amount", 40}, {"payment_method", PAYMENT_CARD}, {"payer_name", "إيراد"}});
       },
       "SELECT COUNT(*) FROM receipt_vouchers WHERE id > ?"},
      {"payment",
       {"payments.manage"},
       none,
       [](qint64, qint64 actor) {
         PaymentService().create_payment(
             actor, {{"amount", 12.5}, {"payment_method", PAYMENT_CARD}, {"payee_name", "سباك"}});
       },
       "SELECT COUNT(*) FROM payment_vouchers WHERE id > ?"},
      {"manual journal entry",
       {"journals.manage"},
       none,
       [&](qint64, qint64 actor) {
         JournalService().create_journal_entry(actor, "قيد", journal_lines(), today);
       },
       "SELECT COUNT(*) FROM journal_entries WHERE id > ?"},
      {"manual journal entry dated another day",
       {"date.edit"},
       none,
       [&](qint64, qint64 actor) {
         JournalService().create_journal_entry(actor, "قيد", journal_lines(), "2020-01-05");
       },
       "SELECT COUNT(*) FROM journal_entries WHERE id > ?",
       {"journals.manage"}},
      {"manual journal entry edited",
       {"journals.manage"},
       entry,
       [&](qint64 id, qint64 actor) {
         // No date is passed, and the account holding journals.manage alone must succeed. An edit
         // that leaves the date out therefore may not ask for date.edit.
         JournalService().update_journal_entry(actor, id, QStringLiteral("قيد %1").arg(actor),
                                               journal_lines());
       },
       "SELECT description FROM journal_entries WHERE id = ?"},
      {"manual journal entry moved to another day",
       {"date.edit"},
       entry,
       [&](qint64 id, qint64 actor) {
         // The description is the one the entry already has, so the date is the only thing this
         // call sets out to change.
         JournalService().update_journal_entry(actor, id, "قيد", journal_lines(), "2020-01-05");
       },
       "SELECT entry_date FROM journal_entries WHERE id = ?",
       {"journals.manage"}},
      {"new category",
       {"products.manage"},
       none,
       [](qint64, qint64 actor) {
         ProductService().create_category(actor, QStringLiteral("فئة %1").arg(actor));
       },
       "SELECT COUNT(*) FROM categories WHERE id > ?"},
      {"category renamed",
       {"products.manage"},
       [] { return ProductService().create_category(testing::acting_administrator(), "فئة قديمة"); },
       [](qint64 id, qint64 actor) {
         ProductService().update_category(actor, id, QStringLiteral("فئة %1").arg(actor));
       },
       "SELECT name FROM categories WHERE id = ?"},
      {"new unit",
       {"products.manage"},
       none,
       [](qint64, qint64 actor) {
         ProductService().create_unit(actor, QStringLiteral("وحدة %1").arg(actor),
                                      QStringLiteral("و%1").arg(actor));
       },
       "SELECT COUNT(*) FROM units WHERE id > ?"},
      {"unit renamed",
       {"products.manage"},
       [] { return ProductService().create_unit(testing::acting_administrator(), "وحدة قديمة", "وق"); },
       [](qint64 id, qint64 actor) {
         // The short form stays as prepared and the name alone changes, which is the column the
         // state query reads.
         ProductService().update_unit(actor, id, QStringLiteral("وحدة %1").arg(actor), "وق");
       },
       "SELECT name FROM units WHERE id = ?"},
      {"barcode added",
       {"products.manage"},
       [] { return testing::make_product("BC", "صنف الباركود"); },
       [](qint64 id, qint64 actor) {
         ProductService().add_barcode(actor, id, QStringLiteral("B%1").arg(actor), std::nullopt);
       },
       "SELECT COUNT(*) FROM product_barcodes WHERE product_id = ?"},
      {"barcode made primary",
       {"products.manage"},
       [] {
         // The clock gives the product a new code each time, so the preparation does not depend on
         // what earlier rows stored.
         const qint64 owner = testing::make_product(
             QStringLiteral("BP%1").arg(QDateTime::currentMSecsSinceEpoch()), "صنف بباركودين");
         // The first barcode is stored as the primary one and the second as an ordinary one. The
         // id of the second is returned, so making it primary flips its is_primary from 0 to 1.
         // Returning the first would leave nothing to change.
         ProductService().add_barcode(testing::acting_administrator(), owner,
                                      QStringLiteral("P%1").arg(owner), std::nullopt, true);
         return ProductService().add_barcode(testing::acting_administrator(), owner,
                                             QStringLiteral("S%1").arg(owner), std::nullopt);
       },
       [](qint64 id, qint64 actor) { ProductService().set_primary_barcode(actor, id); },
       "SELECT is_primary FROM product_barcodes WHERE id = ?"},
      {"barcode deleted",
       {"products.manage"},
       [&] {
         // The barcode is attached to the fixture's shared product, so its text comes from the
         // clock to differ from the ones already there.
         return ProductService().add_barcode(testing::acting_administrator(), product,
                                             QStringLiteral("D%1").arg(QDateTime::currentMSecsSinceEpoch()),
                                             std::nullopt);
       },
       [](qint64 id, qint64 actor) { ProductService().delete_barcode(actor, id); },
       "SELECT COUNT(*) FROM product_barcodes WHERE id = ?"},
      {"stock transfer cancelled",
       {"inventory.transfer"},
       [&] {
         // The state query reads the transfer's status, because cancelling keeps the row. The
         // table of stock transfers is not among those counted, so the status is what shows the
         // change to the transfer itself.
         Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", branch}};
         return InventoryService().create_transfer(seller, header, item(1)).value("id").toLongLong();
       },
       [](qint64 id, qint64 actor) { InventoryService().cancel_transfer(id, actor, "خطأ"); },
       "SELECT status FROM stock_transfers WHERE id = ?"},
      {"shift opened",
       {"cashier.manage", "pos.access"},
       none,
       [](qint64, qint64 actor) { CashierService().open_session(actor, 5); },
       "SELECT COUNT(*) FROM cashier_sessions WHERE id > ?",
       {},
       false,
       "<other error> المستخدم مطلوب لفتح الوردية"},
      {"shift closed",
       {"cashier.manage", "pos.access"},
       none,
       [](qint64, qint64 actor) { CashierService().close_session(actor, 10); },
       "SELECT COUNT(*) FROM cashier_sessions WHERE status = 'closed' AND id > ?"},
      {"loyalty rules saved",
       {"loyalty.manage"},
       none,
       [](qint64, qint64 actor) {
         // The value is the actor's id, so it differs from what an earlier account may have
         // stored. The "|| ?" in the query appends the bound 0 just to use up the parameter.
         SettingsService().save_system_settings(actor, {{"loyalty_min_redeem_points", actor}});
       },
       "SELECT COALESCE(MAX(value), '') || ? FROM system_settings WHERE key = 'loyalty_min_redeem_points'"},
      {"backup password set",
       {"backup.manage"},
       none,
       [](qint64, qint64 actor) {
         // The state query compares the stored value before and after and never interprets it, so
         // the row holds in whatever form the service keeps the password.
         BackupService().set_backup_password(actor, QStringLiteral("سر %1").arg(actor));
       },
       "SELECT COALESCE(MAX(value), '') || ? FROM system_settings WHERE key = 'backup_encryption_password'"},
      {"backup password cleared",
       {"backup.manage"},
       [] {
         // A password must be set first, otherwise clearing it would change nothing and the check
         // for a visible effect would fail for the holder.
         BackupService().set_backup_password(testing::acting_administrator(), "سر");
         return qint64(0);
       },
       [](qint64, qint64 actor) { BackupService().clear_backup_password(actor); },
       "SELECT COALESCE(MAX(value), '') || ? FROM system_settings WHERE key = 'backup_encryption_password'"},
      {"backup taken",
       {"backup.manage"},
       none,
       [](qint64, qint64 actor) { BackupService().create_backup(actor, "يدوي"); },
       "SELECT COUNT(*) FROM backup_logs WHERE id > ?"},
      {"onboarding with the tax authority",
       {"settings.manage"},
       none,
       [](qint64, qint64 actor) { get_einvoicing_service().onboard(actor, {}, QStringLiteral("123456")); },
       {},
       {},
       true,
       kUnknownActor,
       true},
      {"branch transfer sent",
       {"inventory.transfer"},
       none,
       [&](qint64, qint64 actor) { BranchTransferService().send(actor, other_branch, 1, transfer_line()); },
       "SELECT COUNT(*) FROM branch_transfers WHERE id > ?"},
      {"branch transfer cancelled",
       {"inventory.transfer"},
       outgoing,
       [&](qint64 id, qint64 actor) { BranchTransferService().cancel(actor, uid_of(id)); },
       "SELECT status FROM branch_transfers WHERE id = ?"},
      {"branch transfer received",
       {"inventory.transfer"},
       incoming,
       [&](qint64 id, qint64 actor) { BranchTransferService().receive(actor, uid_of(id), 1); },
       "SELECT status FROM branch_transfers WHERE id = ?"},
      {"branch transfer rejected",
       {"inventory.transfer"},
       incoming,
       [&](qint64 id, qint64 actor) { BranchTransferService().reject(actor, uid_of(id)); },
       "SELECT status FROM branch_transfers WHERE id = ?"},
      {"audit trail archived",
       {"audit.view"},
       [] {
         // The entry is dated 400 days back so that it counts as old when the holder archives. It
         // then leaves audit_logs, and the state query for its id falls from 1 to 0. The session
         // returns the new row's id as the document id.
         return db_session([](Connection& c) {
           return c
               .execute("INSERT INTO audit_logs (action, event_date, sync_status) "
                        "VALUES ('delete', datetime('now', '-400 days'), 'pending')")
               .lastrowid();
         });
       },
       [](qint64, qint64 actor) { AuditService().archive_old_logs(actor); },
       "SELECT COUNT(*) FROM audit_logs WHERE id = ?"},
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
         // Both calls stand in one row because the stock card uses the two together; the holder of
         // reports.view has to get through both. Reports write nothing, so there is no state query
         // and an unchanged fingerprint is not held against them.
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
  // one's: nothing passes. Neither does an unknown, deleted, deactivated or
  // banned account, though the last three hold every right.
  const qint64 named_admin = holder(QStringLiteral(" Admin "), {});
  // Role 1 gives this account its rights, so its refusal can come only from the deletion mark set
  // next. The row stays in the table, and the gate must still treat it as an unknown user.
  const qint64 deleted = testing::insert_test_user("gone", "Secret#2024", 1);
  sql_exec("UPDATE users SET is_deleted = 1 WHERE id = ?", {deleted});
  // These accounts get every right first and are disabled afterwards, directly in the table. What
  // refuses them is then the state of the account and not a lack of rights.
  const qint64 deactivated = holder("deactivated", ALL_PERMISSIONS);
  sql_exec("UPDATE users SET is_active = 0 WHERE id = ?", {deactivated});
  const qint64 banned = holder("banned", ALL_PERMISSIONS);
  sql_exec("UPDATE users SET is_permanently_banned = 1 WHERE id = ?", {banned});
  const qint64 locked = holder("locked", ALL_PERMISSIONS);
  // Kept as text because the same value is stored and quoted in the expected message. An hour
  // ahead leaves enough room for the whole table to run; once it passed, the account would be let
  // through.
  const QString until = QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm:ss");
  sql_exec("UPDATE users SET banned_until = ? WHERE id = ?", {until, locked});
  // Each is told why, in words the translation table carries.
  const std::map<qint64, std::string> why{
      {deleted, kUnknownActor},
      {987654, kUnknownActor},
      {deactivated, QStringLiteral("هذا الحساب معطل").toStdString()},
      {banned, QStringLiteral("هذا الحساب محظور نهائياً").toStdString()},
      {locked, (QStringLiteral("هذا الحساب محظور حتى ") + until).toStdString()}};
  // Numbers the rows so that the accounts made for each get distinct names, such as lacking3 and
  // holder3-purchases.manage.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the row's right together with its fallbacks, since any one of them would let the
    // call through. For a purchase cancellation both purchases.cancel_invoice and purchases.manage
    // go. The account keeps everything else, so being refused shows that no unrelated right opens
    // the operation.
    QStringList others = ALL_PERMISSIONS;
    for (const QString& code : c.rights) others.removeAll(code);
    const qint64 lacking = holder(QStringLiteral("lacking%1").arg(++n), others, c.with_shift);
    // The new list has to replace the former one. The purchase dated another day grants
    // purchases.manage here, and the next row, the purchase edited, expects this same account to
    // be refused for exactly that right.
    testing::grant_rights(named_admin, c.also);
    const qint64 id = c.prepare();
    // Taken after the account, its shift and the document exist, since creating them changes the
    // counts. From here on, a difference can only come from the call under test.
    const QString before = fingerprint(c.state, id);
    for (const qint64 actor : {named_admin, lacking}) {
      // Two opposite cases: an account with next to nothing but a tempting name, and one with
      // everything but the right. Both must get the same message, labels included and in order.
      EXPECT_EQ(refusal_of([&] { c.call(id, actor); }), refusal(c.rights)) << actor;
      EXPECT_EQ(fingerprint(c.state, id), before) << "nothing is written";
    }
    // The id 0 stands for no user and 987654 for a user that does not exist. The other four are
    // stored accounts, each disabled in a different way.
    for (const qint64 actor : {qint64(0), qint64(987654), deleted, deactivated, banned, locked}) {
      // The id 0 has no entry in the map, so at() would throw for it; its text comes from the row
      // instead.
      EXPECT_EQ(refusal_of([&] { c.call(id, actor); }), actor == 0 ? c.no_user : why.at(actor)) << actor;
      EXPECT_EQ(fingerprint(c.state, id), before);
    }
    // Each of the right and its fallbacks is enough alone; the first holder
    // acts, the others find nothing left to refuse them for.
    for (const QString& right : c.rights) {
      // Holds just this one right and those in `also`, so a success proves that it suffices
      // without the others listed beside it.
      const qint64 allowed =
          holder(QStringLiteral("holder%1-%2").arg(n).arg(right), QStringList{right} + c.also, c.with_shift);
      // The refused calls left the prepared document untouched, so the first holder can use it. He
      // then cancels or deletes it, and each further right needs a document of its own.
      const qint64 target = right == c.rights.first() ? id : c.prepare();
      // A new snapshot is needed, because the holder's shift and possibly a second document were
      // added since the earlier one.
      const QString ready = fingerprint(c.state, target);
      const std::string outcome = refusal_of([&] { c.call(target, allowed); });
      if (c.reaches_work) {
        // Searching from position 0 backwards matches only at the very start, so npos means the
        // outcome does not begin like a denial. An ordinary failure begins with its tag and is
        // accepted.
        EXPECT_EQ(outcome.rfind(kRefused, 0), std::string::npos) << outcome;
        EXPECT_NE(outcome, kUnknownActor);
      } else {
        EXPECT_EQ(outcome, kAllowed) << right.toStdString();
      }
      if (!c.state.isEmpty()) {
        // A call that returns without an error could still have done nothing. Demanding a changed
        // fingerprint rules that out, and also shows that the row's state query really sees the
        // operation, without which the "nothing is written" checks would mean little.
        EXPECT_NE(fingerprint(c.state, target), ready) << right.toStdString();
      }
    }
  }
}

// User, role and shift administration check their actor through the same
// gate: a deactivated, banned (for good or for a while) or deleted
// administrator holding every right is refused with nothing written, and
// told why; an administrator locked only by wrong passwords still acts.
TEST_F(ServiceRightsTest, UserAndShiftAdministrationRefuseADisabledAdministrator) {
  // The same text is stored as the end of the suspension, quoted in the expected refusal and
  // compared with the stored column later on, so it is formatted once.
  const QString stamp = QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm:ss");
  const auto administrator = [](const QString& name) {
    const qint64 id = testing::insert_test_user(name, "Secret#2024", 1, name);
    testing::grant_rights(id, ALL_PERMISSIONS);  // the shift right is never the role's
    return id;
  };
  const qint64 deactivated = administrator("deactivated");
  sql_exec("UPDATE users SET is_active = 0 WHERE id = ?", {deactivated});
  const qint64 banned = administrator("banned");
  sql_exec("UPDATE users SET is_permanently_banned = 1, ban_reason = 'x' WHERE id = ?", {banned});
  const qint64 suspended = administrator("suspended");
  // The bans and the deletion go through the repository, below the services, because this set-up
  // has no actor whose rights could be checked.
  UserRepository().ban_user(suspended, stamp, false, QStringLiteral("مخالفة"));
  const qint64 deleted = administrator("deleted");
  UserRepository().delete_user(deleted);
  const qint64 holder_of_all = administrator("holder");
  const qint64 target = testing::insert_test_user("target", "Secret#2024", 3, "الهدف");
  // The seller's only session is the one opened by SetUp, so the query has a single answer.
  const qint64 shift = sql_value("SELECT id FROM cashier_sessions WHERE user_id = ?", {seller}).toLongLong();

  const std::string deactivated_refusal = QStringLiteral("هذا الحساب معطل").toStdString();
  const std::string banned_refusal = QStringLiteral("هذا الحساب محظور نهائياً").toStdString();
  const std::string suspended_refusal = (QStringLiteral("هذا الحساب محظور حتى ") + stamp).toStdString();
  // Increased on each attempt, refused ones included, so a later call never reuses a name: made1,
  // made2 and so on. The update also needs it, so that its new display name differs from the last.
  int made = 0;
  // The order matters for the last pass, in which one administrator carries out the whole list.
  // The target is edited, banned and given rights before it is deleted, and the shift is corrected
  // before it is removed. Moving a deletion up would leave later entries without their record.
  const struct {
    const char* name;
    std::function<void(qint64 actor)> call;
  } writes[] = {
      {"create",
       [&](qint64 actor) {
         UserService().create_user(QStringLiteral("made%1").arg(++made), "Made", "Fresh2024x", 1, 1, true, actor);
       }},
      {"update",
       [&](qint64 actor) {
         UserService().update_user(target, "target", QStringLiteral("Edited %1").arg(++made), std::nullopt, 3, 1,
                                   true, actor);
       }},
      {"activate", [&](qint64 actor) { UserService().update_user(deactivated, "deactivated", "deactivated",
                                                                 std::nullopt, 1, 1, true, actor); }},
      {"ban", [&](qint64 actor) { UserService().ban_user(target, std::nullopt, true, "x", actor); }},
      {"unban", [&](qint64 actor) { UserService().unban_user(banned, actor); }},
      {"password of another administrator",
       [&](qint64 actor) { UserService().change_password(seller, "Fresh2024x", "Fresh2024x", actor); }},
      {"role rights", [&](qint64 actor) { UserService().update_role_permissions(3, {"pos.access"}, actor); }},
      {"user rights",
       [&](qint64 actor) { UserService().update_user_permissions(target, {"pos.access"}, {}, actor); }},
      {"warehouse", [&](qint64 actor) { UserService().update_user_warehouse(target, std::nullopt, actor); }},
      {"delete", [&](qint64 actor) { UserService().delete_user(target, actor); }},
      {"shift corrected",
       [&](qint64 actor) { CashierService().update_session_admin(shift, 20, 20, "closed", "عد", actor); }},
      {"shift deleted", [&](qint64 actor) { CashierService().delete_session_admin(shift, actor); }},
  };
  // Unlike the counts in fingerprint(), this writes out every column of five tables, so edits in
  // place show up without a query per operation. Ordering by the first column keeps the text
  // comparable between calls. The audit log is included, so a refused attempt may not leave an
  // entry there either.
  const auto state = [] {
    QStringList parts;
    for (const char* table : {"users", "roles", "cashier_sessions", "cash_drawer_movements", "audit_logs"}) {
      for (const Record& row : testing::sql_rows(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table))) {
        QStringList cells;
        for (auto it = row.begin(); it != row.end(); ++it) cells << it.key() + "=" + it.value().toString();
        parts << cells.join(',');
      }
    }
    return parts.join('\n').toStdString();
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    const std::string before = state();
    // Each account is paired with its own expected text. The deleted one is reported as unknown,
    // while the others are told whether they are deactivated, banned for good or banned until a
    // time.
    for (const auto& [actor, refused] : {std::pair{deactivated, deactivated_refusal},
                                         std::pair{banned, banned_refusal},
                                         std::pair{suspended, suspended_refusal},
                                         std::pair{deleted, kUnknownActor}}) {
      EXPECT_EQ(refusal_of([&] { w.call(actor); }), refused) << actor;
      EXPECT_EQ(state(), before) << "nothing is written";
    }
  }
  // A disabled administrator cannot lift his own deactivation or ban.
  EXPECT_EQ(refusal_of([&] {
              UserService().update_user(deactivated, "deactivated", "deactivated", std::nullopt, 1, 1, true,
                                        deactivated);
            }),
            deactivated_refusal);
  EXPECT_EQ(refusal_of([&] { UserService().unban_user(banned, banned); }), banned_refusal);
  EXPECT_EQ(refusal_of([&] { UserService().unban_user(suspended, suspended); }), suspended_refusal);
  // Reads the columns themselves, so the refusals above are confirmed by what is stored and not by
  // the messages alone.
  EXPECT_EQ(sql_value("SELECT is_active FROM users WHERE id = ?", {deactivated}).toInt(), 0);
  EXPECT_EQ(sql_value("SELECT is_permanently_banned FROM users WHERE id = ?", {banned}).toInt(), 1);
  EXPECT_EQ(sql_value("SELECT banned_until FROM users WHERE id = ?", {suspended}).toString(), stamp);

  // Locked for a while by wrong passwords only, the holder still acts.
  for (int i = 0; i < MAX_LOGIN_ATTEMPTS; ++i) {
    // The attempts before the last return false and the last one throws, so the exception is
    // swallowed to let the loop end normally.
    try {
      AuthService().authenticate("holder", "wrong");
    } catch (const AccountLockedError&) {
    }
  }
  // Shows that the lock is in force, since even the right password is turned down. If this failed,
  // the rest would test an account that is not locked, so the test stops here.
  ASSERT_THROW(AuthService().authenticate("holder", "Secret#2024"), AccountLockedError);
  // ... but not on his own lock: that stays until it runs out.
  EXPECT_NE(refusal_of([&] { UserService().unban_user(holder_of_all, holder_of_all); }), kAllowed);
  EXPECT_FALSE(sql_value("SELECT banned_until FROM users WHERE id = ?", {holder_of_all}).isNull());
  // The same operations that were refused to the disabled administrators now run for real. The
  // three checks after the loop read their effects: the deactivated account is active again, the
  // permanent ban is lifted and the shift is gone.
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(refusal_of([&] { w.call(holder_of_all); }), kAllowed);
  }
  EXPECT_EQ(sql_value("SELECT is_active FROM users WHERE id = ?", {deactivated}).toInt(), 1);
  EXPECT_EQ(sql_value("SELECT is_permanently_banned FROM users WHERE id = ?", {banned}).toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE id = ?", {shift}).toInt(), 0);
}

// Wrong passwords typed for a signed-in cashier's name, at another device,
// lock his next sign-in only: his session sells and closes its shift. A
// ban an administrator sets stops both, and says until when.
TEST_F(ServiceRightsTest, TheLockAfterWrongPasswordsGuardsSigningInOnly) {
  // Created without a shift so that opening one through the service, with pos.access alone, is
  // part of what is tested.
  const qint64 cashier = holder("cashier", {"pos.access"}, false);
  AuthService auth;
  ASSERT_TRUE(auth.authenticate("cashier", "Secret#2024"));
  ASSERT_EQ(refusal_of([&] { CashierService().open_session(cashier, 50); }), kAllowed);
  // Attempts 1 to MAX_LOGIN_ATTEMPTS - 1 are plain failures that return false. The next one
  // reaches the limit and throws, which sets the lock.
  for (int attempt = 1; attempt < MAX_LOGIN_ATTEMPTS; ++attempt) EXPECT_FALSE(auth.authenticate("cashier", "x"));
  EXPECT_THROW(auth.authenticate("cashier", "x"), AccountLockedError);

  const auto sell = [&] {
    SalesService().complete_sale(cashier,
                                 {{"payment_method", PAYMENT_CASH}, {"paid", 20}, {"created_by_user_id", cashier}},
                                 {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1},
                                         {"unit_price", 20}}});
  };
  EXPECT_EQ(refusal_of(sell), kAllowed);
  EXPECT_EQ(refusal_of([&] { SalesService().hold_sale(cashier, {{"created_by_user_id", cashier}},
                                                      {Record{{"product_id", product}, {"product_name", "صنف"},
                                                              {"quantity", 1}, {"unit_price", 20}}}); }),
            kAllowed);
  // The counted 70 is the opening 50 plus the 20 paid for the one sale. The held sale brings in no
  // money and no invoice, so a single invoice is expected below.
  EXPECT_EQ(refusal_of([&] { CashierService().close_session(cashier, 70); }), kAllowed);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_invoices WHERE created_by_user_id = ?", {cashier}).toInt(), 1);
  EXPECT_EQ(sql_value("SELECT status FROM cashier_sessions WHERE user_id = ?", {cashier}).toString(), "closed");
  // The total is read from the invoice instead of being written as a number, so the check holds
  // however the service works out the total of a line priced at 20.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE user_id = ?", {cashier}).toDouble(),
                   50.0 + sql_value("SELECT total FROM sales_invoices WHERE created_by_user_id = ?", {cashier})
                              .toDouble());

  // The lock still refuses his next sign-in, right password or not, until it runs out.
  EXPECT_THROW(auth.authenticate("cashier", "Secret#2024"), AccountLockedError);
  // Moves the end of the lock one second into the past, which has the same effect as waiting for
  // it to run out.
  sql_exec("UPDATE users SET banned_until = ? WHERE id = ?",
           {QDateTime::currentDateTime().addSecs(-1).toString("yyyy-MM-dd HH:mm:ss"), cashier});
  EXPECT_TRUE(auth.authenticate("cashier", "Secret#2024"));

  // An administrator's ban, also one worded like the lock or as short, stops the session too.
  const QString soon = QDateTime::currentDateTime().addSecs(20).toString("yyyy-MM-dd HH:mm:ss");
  const QString later = QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm:ss");
  // Three bans that differ in length and wording. The last one borrows the very text of the
  // automatic lock, to show that neither a short duration nor a familiar reason turns an
  // administrator's ban into a mere sign-in lock.
  for (const auto& [until, reason] : {std::pair{later, QStringLiteral("مخالفة")},
                                      std::pair{soon, QStringLiteral("مخالفة")},
                                      std::pair{later, automatic_lock_reason(MAX_LOGIN_ATTEMPTS)}}) {
    UserService().ban_user(cashier, until, false, reason, seller);
    // Sets the failure counter to the limit, as it would stand after a real lock. The gate
    // therefore cannot tell the two apart by the counter either.
    sql_exec("UPDATE users SET failed_login_attempts = ? WHERE id = ?", {MAX_LOGIN_ATTEMPTS, cashier});
    const std::string refused = (QStringLiteral("هذا الحساب محظور حتى ") + until).toStdString();
    // The message must quote the end of the current ban, which also proves that each new ban
    // replaced the one before it.
    EXPECT_EQ(refusal_of(sell), refused) << reason.toStdString();
    EXPECT_EQ(refusal_of([&] { CashierService().open_session(cashier, 5); }), refused);
    EXPECT_THROW(auth.authenticate("cashier", "Secret#2024"), AccountLockedError);
  }
  // Still the one sale made under the lock: none of the three attempts during the bans was stored.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_invoices WHERE created_by_user_id = ?", {cashier}).toInt(), 1);
}

// A ban that has ended, given by an administrator or the automatic lock
// after wrong passwords, stops nothing: the account passes the gate for what
// it holds the right for, does it, and signs in.
TEST_F(ServiceRightsTest, AnEndedBanOrARunOutLockLetsTheAccountWorkAgain) {
  struct Case {
    const char* name;
    bool automatic;
  };
  const Case cases[] = {{"administrator's ban ended", false}, {"automatic lock ran out", true}};
  AuthService auth;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own login name, because both accounts live in the same database.
    const QString name = c.automatic ? QStringLiteral("locked_out") : QStringLiteral("was_banned");
    const qint64 cashier = holder(name, {"pos.access"}, false);
    if (c.automatic) {
      for (int attempt = 1; attempt < MAX_LOGIN_ATTEMPTS; ++attempt) EXPECT_FALSE(auth.authenticate(name, "x"));
      EXPECT_THROW(auth.authenticate(name, "x"), AccountLockedError);
    } else {
      const QString later = QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm:ss");
      UserService().ban_user(cashier, later, false, QStringLiteral("مخالفة"), seller);
      // Confirms that the ban works before it is ended. The automatic lock has no such check, as
      // it never closes the gate and shows itself at sign-in, which the other branch covers.
      EXPECT_NE(refusal_of([&] { require_right(cashier, "pos.access"); }), kAllowed);
    }
    const QString ended = QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd HH:mm:ss");
    // Changes the end time and nothing else. The reason, and for the automatic lock the failure
    // counter, stay as they were, so the account must be let through on the strength of the time
    // alone.
    sql_exec("UPDATE users SET banned_until = ? WHERE id = ?", {ended, cashier});

    // Through the gate before signing in again: nothing has cleared the stored end yet.
    EXPECT_EQ(refusal_of([&] { require_right(cashier, "pos.access"); }), kAllowed);
    // The shift has to be open before the sale, which is paid in cash and puts the money into it.
    EXPECT_EQ(refusal_of([&] { CashierService().open_session(cashier, 50); }), kAllowed);
    EXPECT_EQ(refusal_of([&] {
                SalesService().complete_sale(
                    cashier, {{"payment_method", PAYMENT_CASH}, {"paid", 20}, {"created_by_user_id", cashier}},
                    {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}});
              }),
              kAllowed);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_invoices WHERE created_by_user_id = ?", {cashier}).toInt(), 1);
    // A right it does not hold is still refused.
    EXPECT_EQ(refusal_of([&] { require_right(cashier, "users.manage"); }), refusal({"users.manage"}));
    EXPECT_TRUE(auth.authenticate(name, "Secret#2024"));
    // Asked again after signing in, because the sign-in may change the stored lock data; the right
    // must hold before and after.
    EXPECT_EQ(refusal_of([&] { require_right(cashier, "pos.access"); }), kAllowed);
  }
}

// The till registers a new buyer with pos.access alone. What the service
// looks at is what the call does: a record naming a stored customer is an
// edit, and whatever puts money or points on the new account is the
// customers page's work; both need customers.manage.
TEST_F(ServiceRightsTest, ACashierRegistersANewCustomerButEditsNone) {
  const qint64 cashier = holder("cashier", {"pos.access", "reports.view"}, false);
  CustomerService customers;
  Record quick = customers.new_customer_template(1);
  quick["name"] = QStringLiteral("عميل الكاشير");
  quick["phone"] = QStringLiteral("0551112222");
  // Stays 0 if the save is refused. The assertion on it ends the test in that case, since the
  // later steps need a stored customer.
  qint64 registered = 0;
  EXPECT_EQ(refusal_of([&] { registered = customers.save_customer(cashier, quick); }), kAllowed);
  ASSERT_GT(registered, 0);
  EXPECT_EQ(customers.load_customer(registered).value("phone").toString(), "0551112222");

  const std::string needs_manage = refusal({"customers.manage"});
  const auto count = [] { return sql_value("SELECT COUNT(*) FROM customers").toInt(); };
  // An opening balance would show as a journal entry and points as a points transaction, so these
  // two counts reveal money or points booked in spite of a refusal.
  const auto books = [] {
    return sql_value("SELECT COUNT(*) FROM journal_entries").toString() + "|" +
           sql_value("SELECT COUNT(*) FROM customer_points_transactions").toString();
  };
  // Both baselines are taken after the permitted registration, so they include that customer.
  const int before = count();
  const QString posted = books();
  // Each entry overwrites one field of an otherwise acceptable new customer. The balance given as
  // the text "250.5" checks that the amount is judged by its value and not by its type. The
  // unknown id checks that a record with an id counts as an edit even when it matches nobody.
  const struct {
    const char* name;
    QString key;
    QVariant value;
  } beyond_the_till[] = {
      {"an opening balance", "opening_balance", 500},
      {"an opening balance as text", "opening_balance", "250.5"},
      {"a credit limit", "credit_limit", 1000},
      {"points", "loyalty_points_balance", 300},
      {"a stored customer's id", "id", registered},
      {"an id that names no customer", "id", 987654},
  };
  for (const auto& c : beyond_the_till) {
    SCOPED_TRACE(c.name);
    Record hostile = customers.new_customer_template(1);
    hostile["name"] = QStringLiteral("عميل آخر");
    // Because just one field differs from the template, the refusal can be traced to that field.
    hostile[c.key] = c.value;
    EXPECT_EQ(refusal_of([&] { customers.save_customer(cashier, hostile); }), needs_manage);
    EXPECT_EQ(count(), before);
    EXPECT_EQ(books(), posted);
  }
  // Zero figures, as the till's blank customer carries them, are no money.
  Record blank = customers.new_customer_template(1);
  blank["name"] = QStringLiteral("عميل بلا رصيد");
  // A text again, but worth zero. Testing for a non-empty field instead of a non-zero number would
  // refuse this customer and fail here.
  blank["opening_balance"] = "0.000";
  EXPECT_EQ(refusal_of([&] { customers.save_customer(cashier, blank); }), kAllowed);

  // Editing the customer he registered is not his: nothing changes.
  Record edited = customers.load_customer(registered);
  // The loaded record contains the customer's id, so saving it is an edit, even though the same
  // cashier created the customer.
  edited["name"] = QStringLiteral("اسم آخر");
  EXPECT_EQ(refusal_of([&] { customers.save_customer(cashier, edited); }), needs_manage);
  EXPECT_EQ(customers.load_customer(registered).value("name").toString(), "عميل الكاشير");
  EXPECT_EQ(refusal_of([&] { customers.delete_customer(registered, cashier); }), refusal({"customers.delete"}));
}

// Copying product data into a new warehouse needs its own right beside the
// right to manage warehouses.
TEST_F(ServiceRightsTest, CopyingIntoANewWarehouseNeedsItsOwnRight) {
  const qint64 manager = holder("manager", {"warehouses.manage"});
  const qint64 copier = holder("copier", {"warehouses.manage", "warehouses.copy_data"});
  const int before = sql_value("SELECT COUNT(*) FROM warehouses").toInt();
  // The two extra arguments ask for data to be copied from warehouse 1. Creating a warehouse
  // without them needs warehouses.manage alone, so the refusal names only warehouses.copy_data.
  EXPECT_EQ(refusal_of([&] { InventoryService().create_warehouse(manager, "نسخة", 1, "all_zero"); }),
            refusal({"warehouses.copy_data"}));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses").toInt(), before);
  EXPECT_EQ(refusal_of([&] { InventoryService().create_warehouse(copier, "نسخة", 1, "all_zero"); }),
            kAllowed);
  // Exactly one more than at the start: the copier's warehouse was stored and the manager's was
  // not.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses").toInt(), before + 1);
}

// A restore replaces the whole database: it needs backup.manage, and a
// refusal leaves the live database and the backup log as they were.
TEST_F(ServiceRightsTest, RestoringABackupNeedsItsRight) {
  const auto marker = [] {
    return sql_value("SELECT value FROM system_settings WHERE key = 'test_marker'").toString().toStdString();
  };
  // The marker tells the two states of the database apart. It reads "backed-up" while the backup
  // is taken and "live" afterwards, so reading it later shows which one is in place. The order of
  // these steps is what gives the test its meaning.
  sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('test_marker', 'backed-up', 'text')");
  const QString path =
      BackupService().create_backup(testing::acting_administrator()).value("path").toString();
  sql_exec("UPDATE system_settings SET value = 'live' WHERE key = 'test_marker'");
  QStringList others = ALL_PERMISSIONS;
  others.removeAll("backup.manage");
  // This account is created after the backup, so it is not contained in it. Nothing below the
  // successful restore may rely on the keeper still being stored.
  const qint64 keeper = holder("keeper", {"backup.manage"});
  // Counted after the backup above, so that backup's own entry is already part of the number and
  // only a further one would show.
  const int logged = sql_value("SELECT COUNT(*) FROM backup_logs").toInt();
  for (const qint64 actor : {holder(" Admin ", {}), holder("lacking", others)}) {
    EXPECT_EQ(refusal_of([&] { BackupService().restore_backup(actor, path); }), refusal({"backup.manage"}));
    EXPECT_EQ(marker(), "live");
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM backup_logs").toInt(), logged) << "no safety backup taken";
  }
  EXPECT_EQ(refusal_of([&] { BackupService().restore_backup(keeper, path); }), kAllowed);
  EXPECT_EQ(marker(), "backed-up");
}

// Resuming a held sale is the sale screen's own step: a cashier with
// pos.access removes the held sale he has just sold or parked again, and
// only that one. Deleting one by its id, as the list does, needs the right.
TEST_F(ServiceRightsTest, AResumedHeldSaleLeavesTheListOnlyOnceItIsCarriedOn) {
  // An ordinary cashier: the till's right only, his shift opened with F1.
  const qint64 cashier = holder("cashier", {"pos.access"}, false);
  EXPECT_EQ(refusal_of([&] { CashierService().open_session(cashier, 10); }), kAllowed);
  const qint64 other = holder("other", {"pos.access"});
  // Built anew on each call, so the held sales and the invoices start from the same single line of
  // one unit at 20.
  const auto lines = [&] {
    return Records{
        Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 20}}};
  };
  const auto held = [&] { return SalesService().hold_sale(cashier, {}, lines()).value("id").toLongLong(); };
  const auto kept = [](qint64 id) {
    return sql_value("SELECT COUNT(*) FROM held_sales_invoices WHERE id = ?", {id}).toInt();
  };
  // Returns the stored sale's record, which release_resumed_held_sale takes as the proof that the
  // held sale was carried on.
  const auto sold_by = [&](qint64 seller_id) {
    return SalesService().complete_sale(
        seller_id, {{"payment_method", PAYMENT_CASH}, {"paid", 20}, {"created_by_user_id", seller_id}},
        lines());
  };
  // The tag in front marks an ordinary error. The cashier does have the right here; what fails is
  // the proof that the sale was continued.
  const std::string not_carried_on =
      "<other error> " + QStringLiteral("الفاتورة المعلقة لم تستكمل").toStdString();

  // Sold by the cashier who resumed it: it goes.
  const qint64 resumed = held();
  const Record sale = sold_by(cashier);
  EXPECT_EQ(refusal_of([&] { SalesService().release_resumed_held_sale(resumed, cashier, sale); }), kAllowed);
  EXPECT_EQ(kept(resumed), 0);

  // Parked again: the new held sale replaces it.
  const qint64 parked = held();
  const Record again = SalesService().hold_sale(cashier, {}, lines());
  EXPECT_EQ(refusal_of([&] { SalesService().release_resumed_held_sale(parked, cashier, again); }), kAllowed);
  EXPECT_EQ(kept(parked), 0);
  // The new held sale stays in the list and is the one that the refused calls below try to remove.
  const qint64 parked_again = again.value("id").toLongLong();

  // Not carried on: another cashier's sale, a sale that is not stored, the
  // held sale itself, a held sale not stored; and no right to sell at all.
  Record forged = sale;
  forged["invoice_no"] = QStringLiteral("INV-999999");
  // Names the held sale as its own replacement, with its true id and number. Accepting that would
  // delete the only copy of a sale that nobody has finished.
  const Record self{{"id", parked_again}, {"hold_no", again.value("hold_no")}};
  const Record missing_hold{{"id", 987654}, {"hold_no", "HOLD-987654"}};
  const struct {
    const char* name;
    qint64 actor;
    Record replacement;
    std::string outcome;
  } refused[] = {
      {"another cashier's sale", other, sale, not_carried_on},
      {"a sale not stored", cashier, forged, not_carried_on},
      {"itself", cashier, self, not_carried_on},
      {"a held sale not stored", cashier, missing_hold, not_carried_on},
      {"no right to sell", holder("clerk", {}), again, refusal({"pos.access"})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        refusal_of([&] { SalesService().release_resumed_held_sale(parked_again, c.actor, c.replacement); }),
        c.outcome);
    EXPECT_EQ(kept(parked_again), 1);
  }

  // Deleting it by its id, from the list or elsewhere, needs the right.
  const std::string needs = refusal({"sales.delete_held_invoice", "sales.manage"});
  // Both ways of deleting by id are tried, as holding pos.access and having parked the sale
  // himself must not be enough for either.
  EXPECT_EQ(refusal_of([&] { SalesService().delete_held_sale(parked_again, cashier); }), needs);
  EXPECT_EQ(refusal_of([&] { SalesService().discard_held_sale(parked_again, cashier); }), needs);
  EXPECT_EQ(kept(parked_again), 1);
}

// Role 1 holds every right whatever its name; a user named admin holds only
// what he was given.
TEST_F(ServiceRightsTest, OnlyTheRoleAndTheStoredRightsCount) {
  // No right is granted to this account, so what it may do follows from role 1 alone.
  const qint64 administrator = testing::insert_test_user("owner", "Secret#2024", 1, "المالك");
  // The administrator cancels a cash sale further down, and the cash is paid back out of his own
  // shift, so he needs an open one.
  CashierService().open_session(administrator, 10);
  // The login is literally admin, but the role is 2. The refusal below shows that the name adds
  // nothing.
  const qint64 named_admin = testing::insert_test_user("admin", "Secret#2024", 2, "ليس مديرا");
  const qint64 sold = sale();
  EXPECT_EQ(refusal_of([&] { SalesService().cancel_sale_invoice(sold, named_admin); }),
            refusal({"sales.cancel_invoice"}));
  // Role 2 was given reports.view: that he has.
  EXPECT_EQ(refusal_of([&] { ReportService().summary(named_admin); }), kAllowed);
  // The same invoice that was just refused to the other user, so the difference lies in the
  // account and not in the document.
  EXPECT_EQ(refusal_of([&] { SalesService().cancel_sale_invoice(sold, administrator); }), kAllowed);
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sold}).toString(),
            QStringLiteral("cancelled"));
  // A right taken away from the role's list is gone.
  sql_exec("UPDATE users SET denied_permissions = '[\"reports.view\"]' WHERE id = ?", {named_admin});
  EXPECT_EQ(refusal_of([&] { ReportService().summary(named_admin); }), refusal({"reports.view"}));
}

}  // namespace
}  // namespace tarnu
