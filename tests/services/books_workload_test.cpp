// The books after many callers: a seeded random workload of every kind of
// document, a selling process killed at random points, and several processes
// selling with previewed numbers at once. What is stored is checked in plain
// SQL (books_invariants.h).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QThread>
#include <cstdio>
#include <cmath>
#include <random>

#include "accounting_pos/config.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "repositories/books_check.h"
#include "repositories/catalog_test_helpers.h"
#include "services/books_invariants.h"
#include "support/lan_client_mode.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::books_breaches;
using testing::drawer_breaches;
using testing::profit_breaches;
using testing::make_product;
using testing::sql_exec;
using testing::sql_value;

// What a selling child process is told: "<folder>|<mode>|<user>|<product>|<sales>".
const char* const kChildVariable = "TARNU_BOOKS_SELLER";

// Without a number the key is still present but holds a null value, which leaves the numbering to
// the service. Customer 1 is the walk-in customer, so these sales do not touch a named account.
Record cash_sale_of(qint64 user, const QVariant& invoice_no = QVariant()) {
  return Record{{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", user}, {"invoice_no", invoice_no}};
}

Records one_line(qint64 product, double quantity = 1, double price = 10) {
  return {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity}, {"unit_price", price}}};
}

// The child's side: sells through the service until killed or done; any
// error is printed and ends it with a failure.
TEST(BooksSellerProcess, SellsUntilToldToStop) {
  // The order travels in an environment variable, so an ordinary run of the whole test program
  // finds it empty and skips this test instead of selling.
  const QString order = qEnvironmentVariable(kChildVariable);
  if (order.isEmpty()) GTEST_SKIP() << "runs only as a selling child process";
  const QStringList parts = order.split(QLatin1Char('|'));
  // The fields are split on the bar, so the folder path must not contain one; a path that did
  // would give more than five parts and stop here.
  ASSERT_EQ(parts.size(), 5);
  // The folder is set before the device joins and before the service is built, so that both work
  // on the parent test's database.
  set_base_dir_for_tests(parts[0]);
  tarnu::testing::join_as_client_if_asked();
  const bool previewed = parts[1] == QLatin1String("preview");
  const qint64 user = parts[2].toLongLong();
  const qint64 product = parts[3].toLongLong();
  const int count = parts[4].toInt();
  SalesService sales;
  // A count of 0 means no end: the loop then stops only when the process is killed or a sale
  // throws.
  for (int i = 0; count == 0 || i < count; ++i) {
    try {
      // The preview and the sale are two separate calls, so another till can take the same number
      // in between. That collision is what the preview mode is meant to provoke.
      const QVariant number = previewed ? QVariant(sales.next_invoice_no()) : QVariant();
      const Record sold = sales.complete_sale(user, cash_sale_of(user, number), one_line(product));
      std::printf("SOLD %s\n", qPrintable(sold.value("invoice_no").toString()));
    } catch (const std::exception& error) {
      const auto* known = dynamic_cast<const TarnuException*>(&error);
      std::printf("ERROR %s\n", known ? qPrintable(known->message()) : error.what());
      // Flushed before FAIL, which returns from the test at once, so the parent can read the
      // reason.
      std::fflush(stdout);
      FAIL();
    }
    // Output to a pipe is buffered in blocks. Without the flush the parent would not see the first
    // sale until a block had filled, and a kill would lose the lines still waiting.
    std::fflush(stdout);
  }
}

// The parent's side of the tests: it prepares the users and starts copies of this same program as
// sellers. Parent and children share nothing but the database folder, the order in the environment
// and the lines the child prints.
class BooksWorkloadTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    seller = tarnu::testing::insert_test_user("seller", "Secret#2024", 1, "البائع");
    admin = Record{{"id", tarnu::testing::insert_test_user("boss", "Secret#2024", 1, "المدير")}, {"role_id", 1}};
  }

  // A child process of this test program selling on this test's database.
  std::unique_ptr<QProcess> start_seller(const QString& mode, qint64 product, int sales) {
    // QProcess and applicationFilePath() both need an application object, which a plain test
    // program may not have created yet.
    tarnu::testing::ensure_core_app();
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The order of these fields must match the indexes the child reads: folder, mode, user,
    // product, number of sales.
    environment.insert(kChildVariable, QStringList{app_dir_.path(), mode, QString::number(seller),
                                                   QString::number(product), QString::number(sales)}
                                           .join(QLatin1Char('|')));
    child->setProcessEnvironment(environment);
    // The filter limits the child to the selling test. Without it the child would run the whole
    // program, including the tests that start children.
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=BooksSellerProcess.SellsUntilToldToStop")});
    // A failed start is recorded but the process is still returned. The caller owns it, and
    // destroying a QProcess kills it, so a test that ends early leaves no seller running.
    EXPECT_TRUE(child->waitForStarted(10000));
    return child;
  }

  qint64 seller = 0;
  Record admin;
};

// ---------------------------------------------------------------- random workload

TEST_F(BooksWorkloadTest, RandomDocumentsOfEveryKindKeepTheBooksTrue) {
  // The seed is fixed, so a failure after a given number of documents comes back at the same step
  // with the same build. Adding or removing a draw anywhere shifts the documents that follow it.
  std::mt19937 random(20261217);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  SalesService sales;
  CashierService cashier;
  CustomerService customers;
  ReceiptService receipts;
  ExpenseService expenses;
  // Purchases are saved, edited, returned and cancelled as their screens
  // do, the drawer following them; reading goes to the data access.
  PurchaseService purchase_service;
  PurchaseRepository purchases;
  testing::ClosedShifts closed_shifts;
  const qint64 rent = expenses.add_category(tarnu::testing::acting_administrator(), "إيجار");
  QList<qint64> spent;
  // A credit expense sits in spent and in owed from the start; paying it moves the id from owed to
  // settled while it stays in spent. Deleting has to clear the id from these lists, or a later
  // step would work on an expense that is gone.
  QList<qint64> owed;     // credit expenses not yet paid
  QList<qint64> settled;  // credit expenses paid later
  QList<qint64> paid_out;
  PaymentService payments;
  QList<qint64> products;
  // Costs to four decimals, which no stock value carries to the halala.
  for (int i = 0; i < 5; ++i)
    products << make_product(QStringLiteral("W%1").arg(i), QStringLiteral("صنف %1").arg(i), 30, 1, 4.2349 + i);
  const qint64 branch = InventoryRepository().create_warehouse(QStringLiteral("الفرع"));
  // Now and then a weighed quantity instead of whole units.
  const auto quantity_of = [&](int most) { return pick(0, 2) == 0 ? pick(1, most * 1000) / 1000.0 : pick(1, most); };
  // About one document in three goes to the branch and the rest to warehouse 1.
  const auto warehouse_of = [&] { return pick(0, 2) == 0 ? branch : qint64(1); };
  QList<qint64> buyers;
  // Three buyers cover the cases of points and opening balance: neither, both, and points alone.
  // Later steps draw them with pick(0, 2), so that range must follow the number of pairs.
  for (const auto& [points, opening] : {std::pair{0, 0.0}, std::pair{500, 100.0}, std::pair{777, 0.0}}) {
    Record customer{{"name", "عميل"}, {"loyalty_points_balance", points}, {"opening_balance", opening}};
    buyers << customers.save_customer(tarnu::testing::acting_administrator(), customer);
  }
  Record supplier_record{{"name", "المورد"}, {"opening_balance", 250}};
  const qint64 supplier = SupplierRepository().create_supplier(supplier_record);
  // The shift is opened before any document, as the seller's cash documents need a drawer to move.
  cashier.open_session(seller, 100);
  // Cancellations are the administrator's, through a shift of his own.
  cashier.open_session(admin.value("id").toLongLong(), 500);

  // Cancelled invoices stay in this list and in bought, so later steps can also draw a document
  // that was already cancelled or returned, and must cope with that.
  QList<qint64> sold;
  QList<qint64> bought;
  InventoryRepository inventory;
  QList<qint64> copies;  // warehouses made as copies, nothing else refers to them
  QMap<QString, int> done;
  QMap<QString, int> refused;
  // Only a UserError counts as a refusal; any other exception leaves the test and fails it. A
  // fatal assertion inside the work merely returns from that lambda, so the step is still counted
  // as done, and the HasFailure check at the end of the step is what stops the run.
  const auto attempt = [&](const QString& kind, const std::function<void()>& work) {
    try {
      work();
      ++done[kind];
    } catch (const UserError&) {
      ++refused[kind];  // a refusal in the user's words writes nothing
    }
  };

  for (int step = 0; step < 200; ++step) {
    // Negative stock refused for the first half, allowed for the second.
    if (step == 100) sql_exec("UPDATE system_settings SET value = '1' WHERE key = 'allow_negative_stock'");
    // One roll picks the kind, by bands: below 40 a sale, 40 to 47 a return, and so on up to
    // points adjustments from 95. When the list a band needs is empty, the roll falls through to
    // the next band that fits: 42 with nothing sold yet becomes a purchase.
    const int roll = pick(0, 99);
    if (roll < 40) {
      attempt("sale", [&] {
        const QString methods[] = {PAYMENT_CASH, PAYMENT_CARD, PAYMENT_CREDIT, PAYMENT_MIXED};
        const QString method = methods[pick(0, 3)];
        // A credit sale needs someone who owes, so it always gets a named buyer; the other methods
        // use the walk-in customer about half the time.
        const QVariant customer = method == PAYMENT_CREDIT || pick(0, 1) ? QVariant(buyers[pick(0, 2)]) : QVariant(1);
        Records lines;
        // The lines are drawn independently, so one sale can hold the same product twice.
        for (int n = pick(1, 3); n > 0; --n) lines << one_line(products[pick(0, 4)], quantity_of(3), pick(5, 50))[0];
        // Paid is nothing for credit; otherwise it is either 100000, far above what three such
        // lines cost, or 0 to 60, which may fall short. The points asked for, up to 900, can
        // exceed the buyer's balance, and a points discount may be sent with no points redeemed.
        Record header{{"customer_id", customer},
                      {"warehouse_id", warehouse_of()},
                      {"payment_method", method},
                      {"paid", method == PAYMENT_CREDIT ? 0 : pick(0, 1) ? 100000 : pick(0, 60)},
                      {"created_by_user_id", seller},
                      {"redeemed_points", pick(0, 2) == 0 ? pick(0, 900) : 0},
                      {"points_discount", pick(0, 40)}};
        if (pick(0, 3) == 0) header.insert("invoice_no", sales.next_invoice_no());
        // The id is added only when the sale returns, so a refused sale leaves no entry in the
        // list.
        sold << sales.complete_sale(tarnu::testing::acting_administrator(), header, lines)
                    .value("id")
                    .toLongLong();
      });
    } else if (roll < 48 && !sold.isEmpty()) {
      attempt("sales return", [&] {
        const Record invoice = sales.get_invoice(sold[pick(0, int(sold.size()) - 1)]);
        const Record item = invoice.value("items").toList().value(0).toMap();
        const double price = item.value("unit_price").toDouble();
        const QVariant customer = invoice.value("customer_id");
        // For a named customer, about half the returns refund half the price, cut down to the
        // cent: a price of 17 gives floor(850) / 100 = 8.50. The others, and the walk-in
        // customer's, refund the full price.
        const bool owed = customer.toLongLong() > 1 && pick(0, 1);
        sales.create_sales_return(tarnu::testing::acting_administrator(),
                                  {{"invoice_id", invoice.value("id")},
                                   {"customer_id", customer},
                                   {"created_by_user_id", seller},
                                   {"refund_amount", owed ? std::floor(price * 50.0) / 100.0 : price}},
                                  {Record{{"product_id", item.value("product_id")},
                                          {"product_name", "صنف"},
                                          {"quantity", 1},
                                          {"unit_price", price}}});
      });
    } else if (roll < 51 && !sold.isEmpty()) {
      // Everything still left of a named customer's sale comes back: the
      // returns' points add up to what it earned, unless the customer had
      // already spent them and the balance stopped at nothing.
      attempt("full return with points", [&] {
        const qint64 id = sold[pick(0, int(sold.size()) - 1)];
        const Record invoice = sales.get_invoice(id);
        // Thrown as a UserError so that attempt() files the step under refusals and not under
        // finished full returns.
        if (invoice.value("customer_id").toLongLong() <= 1) throw UserError("walk-in sale");
        // Quantities are added up per product, because a sale may list a product twice and earlier
        // returns may have taken part of it. Lines of 2 and 1.5 with 1 already returned leave 2.5.
        QHash<qint64, double> left;
        for (const QVariant& item : invoice.value("items").toList())
          left[item.toMap().value("product_id").toLongLong()] += item.toMap().value("quantity").toDouble();
        for (const Record& back : sales.list_returns_for_invoice(id))
          for (const QVariant& item : back.value("items").toList())
            left[item.toMap().value("product_id").toLongLong()] -= item.toMap().value("quantity").toDouble();
        Records lines;
        // Weighed quantities are fractions, so a product that came back completely may leave a
        // tiny remainder instead of 0. The threshold keeps that from becoming a return line.
        for (auto it = left.cbegin(); it != left.cend(); ++it)
          if (it.value() > 1e-9)
            lines << Record{{"product_id", it.key()}, {"product_name", "صنف"}, {"quantity", it.value()}};
        if (lines.isEmpty()) throw UserError("returned already");
        // No price, customer or refund is sent, just the products and quantities, so the service
        // has to work out those figures itself.
        sales.create_sales_return(tarnu::testing::acting_administrator(),
                                  {{"invoice_id", id}, {"created_by_user_id", seller}}, lines);
        const qint64 earned = sql_value("SELECT COALESCE(SUM(points), 0) FROM customer_points_transactions WHERE "
                                        "reference_type = 'sales_invoice' AND reference_id = ? AND transaction_type = 'earn'",
                                        {id})
                                  .toLongLong();
        const Records taken = testing::sql_rows(
            "SELECT p.points, p.balance_after FROM customer_points_transactions p JOIN sales_returns r "
            "ON r.id = p.reference_id WHERE p.reference_type = 'sales_return' AND r.invoice_id = ? ORDER BY p.id",
            {id});
        // Returns store the points they take as negative numbers, so subtracting turns them into a
        // positive total: rows of -3 and -2 give 5.
        qint64 back = 0;
        for (const Record& row : taken) back -= row.value("points").toLongLong();
        EXPECT_LE(back, earned) << "sale " << id;
        // Falling short of what was earned is accepted in one case only, when the latest of these
        // returns brought the balance to 0. The emptiness check comes first because last() needs a
        // row.
        if (back != earned) {
          ASSERT_FALSE(taken.isEmpty()) << "sale " << id << " earned " << earned << " and gave back nothing";
          EXPECT_EQ(taken.last().value("balance_after").toLongLong(), 0) << "sale " << id;
        }
      });
    } else if (roll < 55 && !sold.isEmpty()) {
      attempt("cancellation", [&] { sales.cancel_sale_invoice(sold[pick(0, int(sold.size()) - 1)], admin.value("id").toLongLong()); });
    } else if (roll < 68) {
      attempt("purchase", [&] {
        Records lines;
        double goods = 0;
        for (int n = pick(1, 2); n > 0; --n) {
          const double quantity = quantity_of(10);
          // Whole units from 2 to 20 plus four random decimals, so quantity times cost rarely
          // lands on a whole cent.
          const double cost = pick(2, 20) + pick(0, 9999) / 10000.0;
          goods += quantity * cost;
          lines << Record{{"product_id", products[pick(0, 4)]}, {"product_name", "صنف"}, {"quantity", quantity},
                          {"unit_cost", cost}, {"discount", 0}, {"line_total", quantity * cost}};
        }
        // Now and then a discount off the whole invoice, shared by its lines.
        const double discount = pick(0, 2) == 0 ? pick(1, 9) : 0;
        const double total = goods - discount;
        // Paid in full is paid in the currency's unit: a finer figure is refused.
        const double paid = pick(0, 1) ? round_money(total, store_currency_decimals()) : 0;
        // Remaining is the raw difference, so it may be slightly off 0, or even below it, after a
        // full payment. With two decimals a total of 34.5678 is paid as 34.57 and leaves -0.0022.
        Record invoice{{"supplier_id", supplier}, {"warehouse_id", warehouse_of()}, {"subtotal", goods}, {"discount", discount},
                       {"tax", 0}, {"total", total}, {"paid", paid}, {"remaining", total - paid},
                       {"payment_method", paid > 0 ? PAYMENT_CASH : PAYMENT_CREDIT}};
        // With nothing bought yet, -1 matches neither edit and a new purchase is made. Otherwise
        // one draw in eight edits a quantity, one in eight replaces the whole invoice, and the
        // remaining six buy anew.
        const int edit = bought.isEmpty() ? -1 : pick(0, 7);
        if (edit == 0) {
          // An edit as the editor saves it: the stored lines with one
          // quantity changed; every cost is stored again as it was.
          const qint64 id = bought[pick(0, int(bought.size()) - 1)];
          const Record stored = *purchases.get_invoice(id);
          // Neither line totals nor the invoice's subtotal and total are copied, so the service
          // has to work them out from the quantities, costs and discounts.
          Records kept;
          for (const QVariant& item : stored.value("items").toList()) {
            const Record line = item.toMap();
            kept << Record{{"product_id", line.value("product_id")}, {"product_name", line.value("product_name")},
                           {"quantity", line.value("quantity")}, {"unit_cost", line.value("unit_cost")},
                           {"discount", line.value("discount")}};
          }
          // Returning here still counts as a finished purchase, which is why a real edit of this
          // kind has its own counter below.
          if (kept.isEmpty()) return;
          kept[pick(0, int(kept.size()) - 1)]["quantity"] = quantity_of(10);
          Record header{{"invoice_no", stored.value("invoice_no")}, {"supplier_id", supplier},
                        {"warehouse_id", stored.value("warehouse_id")}, {"discount", stored.value("discount")},
                        {"tax", 0}, {"paid", stored.value("paid")}, {"payment_method", stored.value("payment_method")}};
          purchase_service.update_purchase_invoice(tarnu::testing::acting_administrator(), id, header, kept, seller);
          const QVariantList after = purchases.get_invoice(id)->value("items").toList();
          ASSERT_EQ(after.size(), kept.size());
          // Compared without any tolerance: an edit that changes one quantity must hand back each
          // unit cost exactly as it was stored, not one recalculated from a rounded total.
          for (qsizetype i = 0; i < kept.size(); ++i)
            EXPECT_EQ(after[i].toMap().value("unit_cost").toDouble(), kept[i].value("unit_cost").toDouble());
          ++done["purchase edit keeping its costs"];
        } else if (edit == 1) {
          // An edit of a stored invoice: what it held is taken back first.
          const qint64 id = bought[pick(0, int(bought.size()) - 1)];
          // The stored number is carried over so that the edited invoice keeps it. The id is
          // already in bought and is not added again.
          invoice.insert("invoice_no", purchases.get_invoice(id)->value("invoice_no"));
          purchase_service.update_purchase_invoice(tarnu::testing::acting_administrator(), id, invoice, lines,
                                                   seller);
        } else {
          bought << purchase_service
                        .complete_purchase(tarnu::testing::acting_administrator(), invoice, lines, seller)
                        .value("id")
                        .toLongLong();
        }
      });
    } else if (roll < 75 && !bought.isEmpty()) {
      attempt("purchase return", [&] {
        // A cancelled purchase can be drawn here too, so this relies on its invoice still being
        // readable.
        const Record invoice = *purchases.get_invoice(bought[pick(0, int(bought.size()) - 1)]);
        const Record item = invoice.value("items").toList().value(0).toMap();
        const double cost = item.value("unit_cost").toDouble();
        // The service values the return; its cash refund comes into the drawer.
        const Record back{{"invoice_id", invoice.value("id")}, {"refund_amount", pick(0, 1) ? std::floor(cost * 100.0) / 100.0 : 0}};
        purchase_service.create_purchase_return(tarnu::testing::acting_administrator(), back,
                                                {Record{{"product_id", item.value("product_id")},
                                                        {"product_name", "صنف"},
                                                        {"quantity", 1},
                                                        {"unit_cost", cost}}},
                                                seller);
      });
    } else if (roll < 80 && !bought.isEmpty()) {
      attempt("purchase cancellation", [&] {
        purchase_service.cancel_purchase_invoice(bought[pick(0, int(bought.size()) - 1)], seller);
      });
    } else if (roll < 83) {
      attempt("receipt", [&] {
        receipts.create_receipt(
            tarnu::testing::acting_administrator(),
            {{"customer_id", buyers[pick(0, 2)]}, {"amount", pick(1, 30)}, {"payment_method", PAYMENT_CASH}},
            seller);
      });
    } else if (roll < 86 && !owed.isEmpty()) {
      // Owed since it was spent, settled later from the drawer or the bank.
      attempt("credit expense paid", [&] {
        const qint64 id = owed[pick(0, int(owed.size()) - 1)];
        expenses.pay_expense(id, pick(0, 1) ? PAYMENT_CASH : QStringLiteral("تحويل بنكي"), seller);
        // The id moves only after the payment has returned, so a refused payment leaves the
        // expense owed and open to another try.
        owed.removeOne(id);
        settled << id;
      });
    } else if (roll < 87 && !settled.isEmpty()) {
      attempt("paid credit expense deleted", [&] {
        const qint64 id = settled[pick(0, int(settled.size()) - 1)];
        expenses.delete_expense(id, seller, "EXP", "");
        settled.removeOne(id);
        spent.removeOne(id);
      });
    } else if (roll < 90) {
      attempt("expense or voucher, or its deletion", [&] {
        // A deletion drawn while its list is empty ends in the last branch and records a new
        // expense instead.
        const int what = pick(0, 3);
        if (what == 0 && !spent.isEmpty()) {
          const qint64 id = spent.takeAt(pick(0, int(spent.size()) - 1));
          expenses.delete_expense(id, seller, "EXP", "");
          // An expense that was not bought on credit is in neither list, and removing an absent id
          // does nothing.
          owed.removeOne(id);
          settled.removeOne(id);
        } else if (what == 1 && !paid_out.isEmpty()) {
          payments.delete_payment(paid_out.takeAt(pick(0, int(paid_out.size()) - 1)), seller);
        } else if (what == 2) {
          // Drawn from the drawer with its stored amount, with the voucher.
          paid_out << payments
                          .create_payment(tarnu::testing::acting_administrator(),
                                          {{"payee_name", "سباك"},
                                           {"amount", pick(1, 40)},
                                           {"payment_method", PAYMENT_CASH}},
                                          seller)
                          .value("id")
                          .toLongLong();
        } else {
          const QString methods[] = {PAYMENT_CASH, PAYMENT_CARD, PAYMENT_CREDIT};
          // The division by 10 is between integers, so the amount gains 0 to 99 cents: a draw of
          // 457 becomes 45 and adds 0.45.
          const QString method = methods[pick(0, 2)];
          // Typed to the cent now and then: stored and drawn as typed.
          spent << expenses
                       .create_expense(tarnu::testing::acting_administrator(),
                                       {{"category_id", rent},
                                        {"amount", pick(1, 80) + (pick(0, 999) / 10) / 100.0},
                                        {"tax", pick(0, 1) ? pick(0, 15) : 0},
                                        {"payment_method", method},
                                        {"warehouse_id", warehouse_of()}},
                                       seller)
                       .value("id")
                       .toLongLong();
          if (method == PAYMENT_CREDIT) owed << spent.last();
        }
      });
    } else if (roll < 93) {
      attempt("shift", [&] {
        // The counted amount is random, so shifts usually close with a difference from the
        // expected cash. A new one is opened at once because later steps sell and pay through the
        // seller's drawer.
        cashier.close_session(seller, pick(50, 500));
        cashier.open_session(seller, pick(0, 200));
      });
    } else if (roll < 95) {
      // A warehouse seeded from another's balances, or one such taken away
      // with its stock rows.
      attempt("warehouse copy or delete", [&] {
        if (pick(0, 1) == 0 && !copies.isEmpty()) {
          inventory.delete_warehouse(copies.takeAt(pick(0, int(copies.size()) - 1)), true);
        } else {
          const QString modes[] = {"all_balances", "in_stock_balances", "products_balances", "all_zero"};
          // The step number in the name keeps the copies apart, as one step makes at most one of
          // them.
          copies << inventory.create_warehouse(QStringLiteral("نسخة %1").arg(step), pick(0, 1) ? branch : qint64(1),
                                               modes[pick(0, 3)]);
        }
      });
    } else {
      attempt("points", [&] {
        // The change can be negative and larger than the balance, so taking away more points than
        // the buyer has is tried as well.
        customers.adjust_points(tarnu::testing::acting_administrator(), buyers[pick(0, 2)], pick(-300, 300),
                                "", 1);
      });
    }
    // After every document: the checked-in script, and each warehouse's
    // statement adding up to the shop's with the rest of the rules.
    testing::expect_books_check_passes(QStringLiteral("books_workload.db"));
    // Stopping at the first failing step makes the message name the document that broke the books,
    // before later ones bury the cause.
    ASSERT_FALSE(HasFailure()) << "books_check.sql after " << step + 1 << " documents";
    const QStringList breaches = books_breaches() + profit_breaches() + drawer_breaches() + closed_shifts.changed();
    ASSERT_TRUE(breaches.isEmpty()) << "after " << step + 1 << " documents:\n" << breaches.join('\n').toStdString();
  }

  // Guards against a seed that never gets a kind through: since refusals are not counted in done,
  // each kind listed here must have succeeded at least once.
  for (const char* kind : {"sale", "sales return", "cancellation", "purchase", "purchase edit keeping its costs",
                           "purchase return",
                           "purchase cancellation", "receipt", "expense or voucher, or its deletion",
                           "credit expense paid", "paid credit expense deleted", "shift", "points",
                           "full return with points", "warehouse copy or delete"})
    EXPECT_GT(done.value(kind), 0) << kind;
  // Stock shortages were met and refused, never stored.
  EXPECT_GT(refused.value("sale") + refused.value("purchase return") + refused.value("purchase cancellation"), 0);
}

// ---------------------------------------------------------------- killed while selling

TEST_F(BooksWorkloadTest, EveryStoredCashSaleHasItsDrawerMovementWhereverTheSellerWasKilled) {
  // The stock is large enough that a seller without a limit does not run out before it is killed.
  const qint64 product = make_product("K", "صنف", 1000000, 1, 3);
  CashierService().open_session(seller, 100);
  std::mt19937 random(4514);
  // Counts cash sales that lack a drawer movement for the amount paid. The amounts are stored as
  // fractions, so they may differ by less than half a thousandth and still match.
  const QString unpaired =
      "SELECT COUNT(*) FROM sales_invoices si WHERE si.payment_method = 'نقد' AND si.paid > 0 AND NOT EXISTS "
      "(SELECT 1 FROM cash_drawer_movements m WHERE m.reference_type = 'sales_invoice' AND m.reference_id = si.id "
      "AND m.movement_type = 'sale' AND ABS(m.amount - si.paid) < 0.0005)";
  // The rounds share one database, so each count also covers the sales left by the earlier kills.
  for (int round = 0; round < 12; ++round) {
    auto child = start_seller("kill", product, 0);
    // Killed once it sells: at a random point of one of its sales. (It
    // prints the test framework's banner first, and a client device takes
    // a while to join.)
    const auto sold_once = [&child] {
      // Waits in slices of a second up to a minute overall. Lines that have already arrived are
      // read before the process state is looked at, so a sale printed just before an exit is still
      // noticed.
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 60000) {
        while (child->canReadLine())
          if (child->readLine().startsWith("SOLD ")) return true;
        if (!child->waitForReadyRead(1000) && child->state() == QProcess::NotRunning) return false;
      }
      return false;
    };
    ASSERT_TRUE(sold_once()) << "the seller never sold: " << child->readAll().toStdString();
    // A delay of up to 0.15 seconds spreads the kills over different moments of a sale.
    QThread::usleep(std::uniform_int_distribution<int>(0, 150000)(random));
    // kill() gives the child no chance to clean up, so whatever it had half written is left to the
    // database to undo.
    child->kill();
    // The child must be gone before the count, or it could still be writing sales while they are
    // checked.
    ASSERT_TRUE(child->waitForFinished(10000));
    EXPECT_EQ(sql_value(unpaired).toInt(), 0) << "after kill " << round;
  }
  // Without this the checks above would also pass on an empty table.
  EXPECT_GT(sql_value("SELECT COUNT(*) FROM sales_invoices").toInt(), 0);
  EXPECT_EQ(sql_value("PRAGMA integrity_check").toString(), "ok");
  const QStringList breaches = books_breaches();
  EXPECT_TRUE(breaches.isEmpty()) << breaches.join('\n').toStdString();
}

// ---------------------------------------------------------------- tills at once

TEST_F(BooksWorkloadTest, TillsSellingAtOnceWithPreviewedNumbersStoreEverySaleOnce) {
  const qint64 product = make_product("T", "صنف", 1000000, 1, 3);
  CashierService().open_session(seller, 100);
  constexpr int kTills = 4;
  constexpr int kSales = 15;
  std::vector<std::unique_ptr<QProcess>> tills;
  // The tills are all started before the first is waited for, so that their sales overlap.
  for (int i = 0; i < kTills; ++i) tills.push_back(start_seller("preview", product, kSales));
  QStringList reported;
  for (auto& till : tills) {
    ASSERT_TRUE(till->waitForFinished(120000));
    const QString output = QString::fromUtf8(till->readAllStandardOutput());
    EXPECT_FALSE(output.contains("ERROR")) << output.toStdString();
    EXPECT_EQ(till->exitCode(), 0) << output.toStdString();
    // Five characters are the length of the "SOLD " prefix, and trimming drops a carriage return
    // where the platform adds one.
    for (const QString& row : output.split('\n'))
      if (row.startsWith("SOLD ")) reported << row.mid(5).trimmed();
  }
  EXPECT_EQ(reported.size(), kTills * kSales);
  // The set drops repeats, so 4 x 15 = 60 different numbers means that no two sales were given the
  // same one, even when their previews agreed.
  EXPECT_EQ(QSet<QString>(reported.begin(), reported.end()).size(), kTills * kSales);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_invoices").toInt(), kTills * kSales);
  // Each sale is in cash, so the drawer must hold exactly as many sale movements as there are
  // invoices.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE movement_type = 'sale'").toInt(),
            kTills * kSales);
  const QStringList breaches = books_breaches();
  EXPECT_TRUE(breaches.isEmpty()) << breaches.join('\n').toStdString();
}

}  // namespace
}  // namespace tarnu
