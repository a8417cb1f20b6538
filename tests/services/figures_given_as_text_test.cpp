// Every service that takes a figure reads one handed over as text by the
// screens' exact rules: "12,5" is no 125, "1e5" no 100,000, an empty text no
// 0, and money finer than the currency's unit is refused, never rounded.
// Each refusal leaves the database as it was.

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "support/user_error.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;

// What the database holds, in short: each table's rows (the logs aside,
// which may tell of a refusal) and every setting's value.
QString footprint() {
  // Tables are compared by row count, so a row added or removed changes the string. Settings are
  // spelled out by value, because a new value under an existing key leaves the count as it was.
  QStringList parts;
  // SQLite's own bookkeeping tables are skipped by the first pattern. The second drops every table
  // with "log" anywhere in its name, so a new table named that way falls out of the comparison.
  // The fixed order lets two footprints be compared as plain strings.
  for (const Record& table : sql_rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                                      "AND name NOT LIKE '%log%' ORDER BY name")) {
    const QString name = table.value("name").toString();
    // A table name cannot be bound as a query parameter, so it goes into the text as a quoted
    // identifier.
    parts << name + "=" + sql_value(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(name)).toString();
  }
  for (const Record& row : sql_rows("SELECT key, value FROM system_settings ORDER BY key"))
    parts << row.value("key").toString() + ":" + row.value("value").toString();
  return parts.join(' ');
}

// Selects the too-fine samples in both refusal tests. With the currency set to two places, the
// samples put the limits at two places for money, three for quantity, six for price and none for
// whole. The kind follows the rule applied, not the label: a purchase line discount is a price, a
// sale line discount is money.
enum class Kind { money, quantity, price, whole };

// Every service entry taking a figure, with the kind of figure it holds.
struct Entry {
  // Shown in the trace of a failed check, which is how one failing entry is told from the others
  // in the loop.
  const char* entry;
  Kind kind;
  // Hands the figure to the service as the QVariant it receives, with no conversion on the way, so
  // that text arrives as text and a double as a double.
  std::function<void(const QVariant&)> call;
};

// Gives each test a database with one administrator, product, supplier, customer, finished
// purchase and open shift, plus builders for documents that are valid as they stand. The entries
// change a single figure in such a document, so a refusal can be traced to that figure.
class FiguresGivenAsTextTest : public testing::ProtectedDbTest {
 protected:
  // The order matters: the base class goes first, and the purchase needs the product and supplier
  // saved before it. The ids are kept in members for the entries to use.
  void SetUp() override {
    testing::ProtectedDbTest::SetUp();
    admin = testing::acting_administrator();
    Record product = products.new_product_template(1);
    product["code"] = "T1";
    product["name_ar"] = "شاي";
    product["average_cost"] = 4;
    product["last_purchase_cost"] = 4;
    product["public_sale_price"] = 6;
    // The 50 in opening stock and the 5 bought below make the 55 that the stock count entry states
    // as its system quantity. Change one of these and that entry must follow.
    tea = products.save_product(admin, product, {Record{{"warehouse_id", 1}, {"opening_balance", 50}, {"current_balance", 50}}});
    Record supplier_record = suppliers.new_supplier_template();
    supplier_record["name"] = "مورد";
    supplier = suppliers.save_supplier(admin, supplier_record);
    Record customer_record{{"name", "عميل"}};
    customer = customers.save_customer(admin, customer_record);
    // This invoice is kept because both purchase return entries refer to it. Its line holds 5
    // pieces at 4.
    bought = purchases
                 .complete_purchase(admin, purchase_header({}), {purchase_line({})})
                 .value("id")
                 .toLongLong();
    // A transfer needs a second warehouse besides number 1. One already in the database is used if
    // there is one, otherwise a branch is created.
    const QString wh = QStringLiteral("SELECT id FROM warehouses WHERE id <> 1 LIMIT 1");
    other_warehouse = sql_value(wh).isNull() ? inventory.create_warehouse(admin, "فرع") : sql_value(wh).toLongLong();
    rent = expenses.add_category(admin, "إيجار");
    cash = sql_value("SELECT id FROM accounts WHERE code = '1101'").toLongLong();
    capital = sql_value("SELECT id FROM accounts WHERE code = '3101'").toLongLong();
    // The shift belongs to a user of its own. The closing entry thus has a shift to close, while
    // the opening entry, which acts for the administrator, is not opening a second one for the
    // same user.
    till_user = testing::insert_test_user("till", "Secret#2024", 1);
    cashier.open_session(till_user, 100);
  }

  QList<Entry> entries();

  // Records of each document with one key replaced by the figure tried.
  static Record with(Record record, const QString& key, const QVariant& figure) {
    // An empty key, which is what a builder called with {} passes, leaves the record unchanged. A
    // key the record lacks is added, as happens with "tax" on a sale header or "tax_percent" on a
    // purchase header.
    if (!key.isEmpty()) record.insert(key, figure);
    return record;
  }
  // The paid 10 is half of the default line's 5 x 4 = 20, so the purchase is left partly owed.
  Record purchase_header(const std::pair<QString, QVariant>& tried) const {
    return with({{"supplier_id", supplier}, {"warehouse_id", 1}, {"discount", 0}, {"tax", 0}, {"paid", 10},
                 {"payment_method", "نقد"}},
                tried.first, tried.second);
  }
  Record purchase_line(const std::pair<QString, QVariant>& tried) const {
    return with({{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 5}, {"unit_cost", 4}, {"discount", 0}},
                tried.first, tried.second);
  }
  // Together with the default header this is a sale paid in full: 2 x 6 = 12.
  Record sale_line(const std::pair<QString, QVariant>& tried) const {
    return with({{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 2}, {"unit_price", 6}, {"discount", 0}},
                tried.first, tried.second);
  }
  Record sale_header(const std::pair<QString, QVariant>& tried) const {
    return with({{"warehouse_id", 1}, {"discount", 0}, {"paid", 12}, {"payment_method", "نقد"}}, tried.first,
                tried.second);
  }

  ProductService products;
  SupplierService suppliers;
  CustomerService customers;
  PurchaseService purchases;
  SalesService sales;
  InventoryService inventory;
  ExpenseService expenses;
  ReceiptService receipts;
  PaymentService payments;
  JournalService journal;
  CashierService cashier;
  SettingsService settings;
  qint64 admin = 0, till_user = 0, tea = 0, supplier = 0, customer = 0, bought = 0, other_warehouse = 0, rent = 0, cash = 0,
         capital = 0;
};

// To add an entry, keep everything but the figure acceptable and pass the figure on untouched.
// Both refusal tests then run it with every sample of its kind, and the refusal has to quote the
// figure.
QList<Entry> FiguresGivenAsTextTest::entries() {
  // Builds the key and figure pair that the document builders take, turning the plain literal into
  // a QString.
  const auto pair = [](const char* key, const QVariant& figure) { return std::pair{QString::fromLatin1(key), figure}; };
  return {
      {"receipt amount", Kind::money,
       [&](const QVariant& f) { receipts.create_receipt(admin, {{"amount", f}, {"payer_name", "زبون"}}); }},
      {"payment amount", Kind::money,
       [&](const QVariant& f) { payments.create_payment(admin, {{"amount", f}, {"payee_name", "سباك"}}); }},
      {"expense amount", Kind::money,
       [&](const QVariant& f) { expenses.create_expense(admin, {{"category_id", rent}, {"amount", f}}); }},
      {"expense tax", Kind::money,
       [&](const QVariant& f) { expenses.create_expense(admin, {{"category_id", rent}, {"amount", 10}, {"tax", f}}); }},
      {"journal debit", Kind::money,
       [&](const QVariant& f) {
         // The other side is 12.5 on purpose: were "12,5" read with the comma as a decimal point,
         // the entry would balance, so a lack of balance could not hide the loose reading. The
         // credit entry mirrors this.
         journal.create_journal_entry(admin, "قيد", {Record{{"account_id", cash}, {"debit", f}, {"credit", 0}},
                                                     Record{{"account_id", capital}, {"debit", 0}, {"credit", 12.5}}});
       }},
      {"journal credit", Kind::money,
       [&](const QVariant& f) {
         journal.create_journal_entry(admin, "قيد", {Record{{"account_id", cash}, {"debit", 12.5}, {"credit", 0}},
                                                     Record{{"account_id", capital}, {"debit", 0}, {"credit", f}}});
       }},
      {"shift opening amount", Kind::money, [&](const QVariant& f) { cashier.open_session(admin, f); }},
      {"shift closing amount", Kind::money, [&](const QVariant& f) { cashier.close_session(till_user, f); }},
      {"customer opening balance", Kind::money,
       [&](const QVariant& f) {
         Record r{{"name", "جديد"}, {"opening_balance", f}};
         customers.save_customer(admin, r);
       }},
      {"customer credit limit", Kind::money,
       [&](const QVariant& f) {
         Record r{{"name", "جديد"}, {"credit_limit", f}};
         customers.save_customer(admin, r);
       }},
      {"customer points", Kind::whole,
       [&](const QVariant& f) {
         Record r{{"name", "جديد"}, {"loyalty_points_balance", f}};
         customers.save_customer(admin, r);
       }},
      {"points adjustment", Kind::whole, [&](const QVariant& f) { customers.adjust_points(admin, customer, f); }},
      {"supplier opening balance", Kind::money,
       [&](const QVariant& f) {
         Record r{{"name", "جديد"}, {"opening_balance", f}};
         suppliers.save_supplier(admin, r);
       }},
      {"supplier credit limit", Kind::money,
       [&](const QVariant& f) {
         Record r{{"name", "جديد"}, {"credit_limit", f}};
         suppliers.save_supplier(admin, r);
       }},
      {"sale quantity", Kind::quantity,
       [&](const QVariant& f) { sales.complete_sale(admin, sale_header({}), {sale_line(pair("quantity", f))}); }},
      {"sale price", Kind::price,
       [&](const QVariant& f) { sales.complete_sale(admin, sale_header({}), {sale_line(pair("unit_price", f))}); }},
      {"sale line discount", Kind::money,
       [&](const QVariant& f) { sales.complete_sale(admin, sale_header({}), {sale_line(pair("discount", f))}); }},
      {"sale discount", Kind::money,
       [&](const QVariant& f) { sales.complete_sale(admin, sale_header(pair("discount", f)), {sale_line({})}); }},
      {"sale paid", Kind::money,
       [&](const QVariant& f) { sales.complete_sale(admin, sale_header(pair("paid", f)), {sale_line({})}); }},
      {"held sale paid", Kind::money,
       [&](const QVariant& f) { sales.hold_sale(admin, sale_header(pair("paid", f)), {sale_line({})}); }},
      {"held sale tax", Kind::money,
       [&](const QVariant& f) { sales.hold_sale(admin, sale_header(pair("tax", f)), {sale_line({})}); }},
      {"sales return quantity", Kind::quantity,
       [&](const QVariant& f) {
         // This return names a warehouse and a customer but no invoice, unlike the purchase
         // returns, which refer to the stored purchase.
         sales.create_sales_return(admin, {{"warehouse_id", 1}, {"customer_id", customer}},
                                   {sale_line(pair("quantity", f))});
       }},
      {"sales return refund", Kind::money,
       [&](const QVariant& f) {
         sales.create_sales_return(admin, {{"warehouse_id", 1}, {"customer_id", customer}, {"refund_amount", f}},
                                   {sale_line({})});
       }},
      {"purchase quantity", Kind::quantity,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header({}), {purchase_line(pair("quantity", f))}); }},
      {"purchase cost", Kind::price,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header({}), {purchase_line(pair("unit_cost", f))}); }},
      {"purchase line discount", Kind::price,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header({}), {purchase_line(pair("discount", f))}); }},
      {"purchase discount", Kind::money,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header(pair("discount", f)), {purchase_line({})}); }},
      {"purchase tax", Kind::money,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header(pair("tax", f)), {purchase_line({})}); }},
      {"purchase tax rate", Kind::price,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header(pair("tax_percent", f)), {purchase_line({})}); }},
      {"purchase paid", Kind::money,
       [&](const QVariant& f) { purchases.complete_purchase(admin, purchase_header(pair("paid", f)), {purchase_line({})}); }},
      {"purchase return quantity", Kind::quantity,
       [&](const QVariant& f) {
         // The sample 12.3456 is also more than the 5 bought. The refusal must still quote the
         // figure, so its form has to be checked before the amount or along with it.
         purchases.create_purchase_return(admin, {{"invoice_id", bought}}, {purchase_line(pair("quantity", f))});
       }},
      {"purchase return refund", Kind::money,
       [&](const QVariant& f) {
         // One piece at 4 is returned, so the money sample 1.234 stays below the value of the
         // goods.
         purchases.create_purchase_return(admin, {{"invoice_id", bought}, {"refund_amount", f}}, {purchase_line(pair("quantity", 1))});
       }},
      {"product price", Kind::price,
       [&](const QVariant& f) {
         // Saves over the existing product by its id, with no stock rows, so the price is the only
         // figure that varies.
         Record p{{"id", tea}, {"code", "T1"}, {"name_ar", "شاي"}, {"public_sale_price", f}};
         products.save_product(admin, p, {});
       }},
      {"product opening stock", Kind::quantity,
       [&](const QVariant& f) {
         // With no id this is a new product. Its opening stock comes in a separate warehouse row,
         // not in the product record.
         Record p{{"code", "T2"}, {"name_ar", "قهوة"}};
         products.save_product(admin, p, {Record{{"warehouse_id", 1}, {"opening_balance", f}}});
       }},
      {"stock count", Kind::quantity,
       [&](const QVariant& f) {
         Record count{{"warehouse_id", 1}};
         inventory.create_adjustment(admin, count, {Record{{"product_id", tea}, {"product_name", "شاي"},
                                                           {"system_quantity", 55}, {"counted_quantity", f}}});
       }},
      {"stock transfer", Kind::quantity,
       [&](const QVariant& f) {
         Record transfer{{"from_warehouse_id", 1}, {"to_warehouse_id", other_warehouse}};
         inventory.create_transfer(admin, transfer, {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", f}}});
       }},
      {"default tax rate", Kind::price,
       [&](const QVariant& f) { settings.save_system_settings(admin, {{"default_tax_rate", f}}); }},
      {"loyalty earn amount", Kind::price,
       [&](const QVariant& f) { settings.save_system_settings(admin, {{"loyalty_earn_amount", f}}); }},
  };
}

TEST_F(FiguresGivenAsTextTest, EveryServiceRefusesAFigureTheScreensWouldRefuseAndStoresNothing) {
  // Each entry is tried with four texts, and a failed expectation does not stop the loop, so one
  // run reports every service that takes a figure it should refuse.
  const QList<Entry> cases = entries();
  // What the field holds at most, and one place more; small, so that no
  // bound of the document (a line's own amount) refuses it first.
  const auto finer = [](Kind kind) {
    // Each sample has one decimal more than its kind allows: 1.234 has three where money has two,
    // 12.3456 four where a quantity has three.
    switch (kind) {
      case Kind::money: return QStringLiteral("1.234");
      case Kind::quantity: return QStringLiteral("12.3456");
      case Kind::price: return QStringLiteral("12.3456789");
      case Kind::whole: return QStringLiteral("12.5");
    }
    return QString();
  };
  // The sample 1.234 is too fine only while the currency has two places; with three it would be a
  // proper amount.
  testing::set_setting("currency_decimals", "2");
  for (const Entry& c : cases) {
    for (const QString& typed : {QStringLiteral("12,5"), QStringLiteral("1e5"), QString(""), finer(c.kind)}) {
      SCOPED_TRACE(std::string(c.entry) + " given \"" + typed.toStdString() + "\"");
      // Taken anew for every text, so that a figure wrongly stored by one case does not also fail
      // the cases after it.
      const QString before = footprint();
      const QString refusal = testing::user_error_of([&] { c.call(QVariant(typed)); });
      EXPECT_FALSE(refusal.isEmpty()) << "taken";
      // Refused for what was given, not by a later rule on a figure read loosely.
      if (!typed.isEmpty()) EXPECT_TRUE(refusal.contains(typed)) << refusal.toStdString();
      // Catches a service that writes part of a document before it reaches the bad figure.
      EXPECT_EQ(footprint(), before);
    }
  }
}

// A figure given as a number passes the checks of the same figure written
// out: finer than its places (a line discount of 1.005 or 0.004 at two
// places, a quantity of 1.0004) it is refused in words, never rounded to
// fit or stored as given.
TEST_F(FiguresGivenAsTextTest, EveryServiceRefusesANumberFinerThanItsPlacesAndStoresNothing) {
  // The samples are chosen to tempt rounding: 0.004 would become 0 and 1.0004 would become 1. As a
  // double, 1.005 lies slightly below its written value, so rounding to two places could give
  // 1.00.
  const auto finer = [](Kind kind) -> QList<double> {
    switch (kind) {
      case Kind::money: return {1.234, 1.005, 0.004};
      case Kind::quantity: return {12.3456, 1.0004};
      case Kind::price: return {12.3456789};
      case Kind::whole: return {12.5};
    }
    return {};
  };
  testing::set_setting("currency_decimals", "2");
  for (const Entry& c : entries()) {
    for (const double number : finer(c.kind)) {
      // Seventeen digits show the double actually passed: 1.005 appears as 1.0049999999999999.
      SCOPED_TRACE(std::string(c.entry) + " given the number " + QString::number(number, 'g', 17).toStdString());
      const QString before = footprint();
      const QString refusal = testing::user_error_of([&] { c.call(QVariant(number)); });
      // Ten digits give the figure back as written, 1.005 or 12.3456789, and the refusal must
      // contain it in that form. A sample with more than ten significant digits would not match
      // here.
      EXPECT_TRUE(refusal.contains(QString::number(number, 'g', 10))) << "taken, or refused for another reason: "
                                                                      << refusal.toStdString();
      EXPECT_EQ(footprint(), before);
    }
  }
}

// The same services take the figure the text says when it is one: the
// class is refused, not every text.
TEST_F(FiguresGivenAsTextTest, AFigureWrittenByTheRulesIsTakenAsWritten) {
  testing::set_setting("currency_decimals", "2");
  // The comma is accepted here because it sets off a full group of three digits, which it does not
  // in "12,5".
  const Record receipt = receipts.create_receipt(admin, {{"amount", "1,250.50"}, {"payer_name", "زبون"}});
  EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM receipt_vouchers WHERE id = ?", {receipt.value("id")}).toDouble(), 1250.5);
  // Arabic digits with the Arabic decimal sign are read as 12.5, and with the tax of 1.88 the
  // stored total is 14.38.
  const Record expense = expenses.create_expense(admin, {{"category_id", rent}, {"amount", "١٢٫٥"}, {"tax", "1.88"}});
  EXPECT_DOUBLE_EQ(sql_value("SELECT total FROM expenses WHERE id = ?", {expense.value("id")}).toDouble(), 14.38);
  settings.save_system_settings(admin, {{"default_tax_rate", QStringLiteral("5.5")}});
  EXPECT_DOUBLE_EQ(settings.get_system_settings().value("default_tax_rate").toDouble(), 5.5);
  settings.save_system_settings(admin, {{"loyalty_earn_amount", QStringLiteral("2.5")}});
  EXPECT_DOUBLE_EQ(settings.get_system_settings().value("loyalty_earn_amount").toDouble(), 2.5);
  // Closes the shift opened in SetUp, so this can be done only once in the test.
  const Record closed = cashier.close_session(till_user, QStringLiteral("100.50"));
  EXPECT_DOUBLE_EQ(closed.value("closing_amount").toDouble(), 100.5);
  // Three decimals are within what a quantity may hold, so "2.000" is accepted and stored as 2.
  // The paid amount is given as text too.
  const Record sale = sales.complete_sale(admin, sale_header({"paid", "12"}), {sale_line({"quantity", "2.000"})});
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM sales_invoice_items WHERE invoice_id = ?", {sale.value("id")}).toDouble(), 2);
}

}  // namespace
}  // namespace tarnu
