#pragma once

// A month of trading (purchases, sales, returns, a cancellation, vouchers,
// expenses, manual entries and opening balances), then every report read
// and held against plain SQL, and the kept database handed to the
// checked-in books_check.sql through the sqlite3 command-line shell. Each
// kind of document is stored through a step a test may replace, so the
// same month runs through the data access or through the services.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "repositories/books_check.h"

#include "accounting_pos/config.h"
#include "accounting_pos/repositories/expense_repository.h"
#include "accounting_pos/repositories/journal_repository.h"
#include "accounting_pos/repositories/payment_repository.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/receipt_repository.h"
#include "accounting_pos/repositories/report_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"
#include "services/books_invariants.h"

namespace tarnu::testing {

inline double sql_number(const QString& sql, const QVariantList& params = {}) {
  return to_double(sql_value(sql, params), 0.0);
}

inline double column_sum(const Records& rows, const QString& key) {
  double sum = 0;
  for (const Record& row : rows) sum += row.value(key).toDouble();
  return sum;
}

class BooksScenarioTest : public SalesDataTest {
 protected:
  // The name of the checked copy of the scenario's database, in the test's
  // temporary folder; each program keeps its own so that they can run at once.
  virtual QString kept_name() const { return QStringLiteral("books.db"); }

  // ---- how each kind of document is stored: the data access by default;
  // a test may store some kinds through their services instead.
  virtual qint64 add_supplier(Record supplier) { return SupplierRepository().create_supplier(supplier); }
  // `invoice` holds what the purchase editor sends (supplier, warehouse,
  // discount, tax, paid, payment method, date) and `lines` the product,
  // quantity, unit cost and discount; the figures are worked out here.
  virtual qint64 add_purchase(const Record& invoice, const Records& lines) {
    Record header = invoice;
    Records items;
    double subtotal = 0;
    for (Record line : lines) {
      line["line_total"] = line.value("quantity").toDouble() * line.value("unit_cost").toDouble() -
                           line.value("discount").toDouble();
      subtotal += line.value("line_total").toDouble();
      items << line;
    }
    const double total = subtotal - header.value("discount").toDouble() + header.value("tax").toDouble();
    header["subtotal"] = subtotal;
    header["total"] = total;
    header["remaining"] = total - header.value("paid").toDouble();
    return PurchaseRepository().create_purchase(header, items).value("id").toLongLong();
  }
  // A return with its figures worked out by the caller.
  virtual void add_purchase_return(const Record& purchase_return, const Records& lines) {
    Record header = purchase_return;
    PurchaseRepository().create_purchase_return(header, lines);
  }
  virtual void add_payment(Record payment) { PaymentRepository().create_payment(payment); }
  virtual qint64 add_expense_category(const QString& name) { return ExpenseRepository().add_category(name); }
  virtual void add_expense(Record expense) { ExpenseRepository().create_expense(expense); }
  virtual void add_journal_entry(const Record& entry, const Records& lines) {
    JournalRepository().create_entry(entry, lines);
  }

  void trade() {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    branch = new_warehouse("الفرع");
    user = insert_test_user("cashier", "pw-123456", 1, "أمين الصندوق");
    coffee = make_product("A", "قهوة", 20, 1, 10);
    tea = make_product("B", "شاي", 0, 1, 0);
    sugar = make_product("C", "سكر", 6, branch, 3);

    // Opening balances of parties.
    Record alice_record{{"name", "Alice"}, {"opening_balance", 100}};
    alice = customers.create_customer(alice_record);
    Record bob_record{{"name", "Bob"}, {"opening_balance", -20}};
    bob = customers.create_customer(bob_record);
    roaster = add_supplier(Record{{"name", "مورد البن"}, {"opening_balance", 300}});
    grower = add_supplier(Record{{"name", "مورد الشاي"}});

    // Purchases: cash, on credit (partly returned) and on credit to the branch,
    // dated with the day alone as the purchase editor stores them.
    const auto purchase = [&](qint64 supplier, qint64 warehouse, qint64 product, double quantity, double cost,
                              double tax, double paid, const QString& method) {
      return add_purchase(Record{{"supplier_id", supplier}, {"warehouse_id", warehouse}, {"discount", 0},
                                 {"tax", tax}, {"paid", paid}, {"payment_method", method}, {"invoice_date", today}},
                          {Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", quantity},
                                  {"unit_cost", cost}, {"discount", 0}}});
    };
    purchase(roaster, 1, coffee, 10, 10, 15, 115, "نقد");
    const qint64 tea_purchase = purchase(grower, 1, tea, 20, 4, 12, 0, "آجل");
    purchase(grower, branch, sugar, 10, 3, 4.5, 0, "آجل");
    add_purchase_return(Record{{"invoice_id", tea_purchase}, {"supplier_id", grower}, {"warehouse_id", 1},
                               {"subtotal", 20}, {"tax", 3}, {"total", 23}, {"refund_amount", 0}},
                        {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 5}, {"unit_cost", 4},
                                {"line_total", 20}}});

    // Sales: cash, on credit, by card, in the branch, and one cancelled.
    const auto sale = [&](Record invoice, const Records& items) {
      invoice.insert("created_by_user_id", user);
      return sell(invoice, items).value("id").toLongLong();
    };
    const qint64 cash_sale = sale(header(69, 9, 69, 1), {line(coffee, 3, 20)});
    const qint64 credit_sale = sale(header(115, 15, 40, alice, "آجل"), {line(tea, 10, 10)});
    sale(header(23, 3, 23, bob, "شبكة"), {line(coffee, 1, 20)});
    Record in_branch = header(11.5, 1.5, 11.5);
    in_branch.insert("warehouse_id", branch);
    sale(in_branch, {line(sugar, 2, 5)});
    const qint64 cancelled = sale(header(46, 6, 46, 1), {line(coffee, 2, 20)});
    sales.cancel_sale(cancelled);
    // Partial returns: one refunded in cash, one taken off Alice's account.
    Record cash_back = return_header(cash_sale, 23, 3, 23, 1);
    sales.create_sales_return(cash_back, {return_line(coffee, 1, 20)});
    Record credit_back = return_header(credit_sale, 23, 3, 0, alice);
    sales.create_sales_return(credit_back, {return_line(tea, 2, 10)});

    // Vouchers.
    ReceiptRepository receipts;
    Record from_alice{{"amount", 30}, {"payment_method", "نقد"}, {"customer_id", alice}};
    receipts.create_receipt(from_alice);
    Record other_income{{"amount", 15}, {"payment_method", "تحويل بنكي"}, {"payer_name", "مستأجر"}};
    receipts.create_receipt(other_income);
    add_payment(Record{{"amount", 50}, {"payment_method", "شيك"}, {"supplier_id", grower}});
    add_payment(Record{{"amount", 100.0004}, {"payment_method", "نقد"}, {"supplier_id", roaster}});
    add_payment(Record{{"amount", 12.5}, {"payment_method", "نقد"}, {"payee_name", "سباك"}});

    // Paid expenses, with and without VAT.
    const qint64 rent = add_expense_category("إيجار");
    add_expense(Record{{"category_id", rent}, {"amount", 100}, {"tax", 15}, {"total", 115}, {"payment_method", "نقد"}});
    add_expense(Record{{"category_id", rent}, {"amount", 40}, {"tax", 0}, {"total", 40}, {"payment_method", "شبكة"},
                       {"warehouse_id", branch}});

    // Manual entries: capital brought in, cash taken to the bank.
    const qint64 cash = sql_value("SELECT id FROM accounts WHERE code = '1101'").toLongLong();
    const qint64 bank = sql_value("SELECT id FROM accounts WHERE code = '1102'").toLongLong();
    const qint64 capital = sql_value("SELECT id FROM accounts WHERE code = '3101'").toLongLong();
    add_journal_entry(Record{{"description", "رأس مال"}, {"entry_date", today}},
                      {Record{{"account_id", cash}, {"debit", 1000}}, Record{{"account_id", capital}, {"credit", 1000}}});
    add_journal_entry(Record{{"description", "إيداع"}},
                      {Record{{"account_id", bank}, {"debit", 200}}, Record{{"account_id", cash}, {"credit", 200}}});
  }


  // Every report read back and held against plain SQL, then the kept
  // database through the checked-in script; call after trade().
  void check_books() {
    const QDate today = QDate::currentDate();
    const QString month_start = QDate(today.year(), today.month(), 1).toString("yyyy-MM-dd") + " 00:00:00";
    const QString month_end =
        QDate(today.year(), today.month(), today.daysInMonth()).toString("yyyy-MM-dd") + " 23:59:59";

    // The reconciliation matches to the last thousandth.
    const Records recon = reports.ar_ap_reconciliation();
    ASSERT_EQ(recon.size(), 2);
    for (const Record& row : recon) {
      EXPECT_EQ(row.value("status").toString(), "متطابق ✓") << row.value("item").toString().toStdString();
      EXPECT_DOUBLE_EQ(row.value("difference").toDouble(), 0.0);
    }
    EXPECT_DOUBLE_EQ(recon[0].value("ledger").toDouble(),
                     round3(sql_number("SELECT SUM(opening_balance) FROM customers") +
                            sql_number("SELECT SUM(debit - credit) FROM customer_transactions")));

    // Trial balance: each account as the journal sums it, debits equal credits.
    const Records trial = reports.trial_balance();
    for (const Record& row : trial) {
      const QString code = row.value("code").toString();
      EXPECT_NEAR(row.value("debit").toDouble(),
                  sql_number("SELECT SUM(i.debit) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                             "WHERE a.code = ?", {code}), 1e-9) << code.toStdString();
      EXPECT_NEAR(row.value("credit").toDouble(),
                  sql_number("SELECT SUM(i.credit) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                             "WHERE a.code = ?", {code}), 1e-9) << code.toStdString();
    }
    EXPECT_NEAR(column_sum(trial, "debit"), column_sum(trial, "credit"), 1e-6);
    EXPECT_NEAR(column_sum(trial, "debit"), sql_number("SELECT SUM(debit) FROM journal_items"), 1e-6);

    // Balance sheet: the two totals agree and each row is its account's balance.
    const Records sheet = reports.balance_sheet();
    ASSERT_GE(sheet.size(), 3);
    const double assets = sheet[sheet.size() - 2].value("balance").toDouble();
    EXPECT_DOUBLE_EQ(assets, sheet.last().value("balance").toDouble());
    EXPECT_DOUBLE_EQ(assets, round3(sql_number("SELECT SUM(i.debit - i.credit) FROM journal_items i "
                                               "JOIN accounts a ON a.id = i.account_id WHERE a.account_type = 'Asset'")));
    EXPECT_DOUBLE_EQ(sheet[sheet.size() - 3].value("balance").toDouble(),
                     round3(sql_number("SELECT SUM(CASE WHEN a.account_type = 'Revenue' THEN i.credit - i.debit "
                                       "ELSE i.credit - i.debit END) FROM journal_items i JOIN accounts a "
                                       "ON a.id = i.account_id WHERE a.account_type IN ('Revenue', 'Expense')")));
    for (int i = 0; i + 3 < sheet.size(); ++i) {
      const QString code = sheet[i].value("code").toString();
      const QString sign = sheet[i].value("section").toString() == "الأصول" ? "i.debit - i.credit" : "i.credit - i.debit";
      EXPECT_DOUBLE_EQ(sheet[i].value("balance").toDouble(),
                       round3(sql_number(QString("SELECT SUM(%1) FROM journal_items i JOIN accounts a "
                                                 "ON a.id = i.account_id WHERE a.code = ?").arg(sign), {code})))
          << code.toStdString();
    }

    // VAT return of the month: the tax accounts' movements of the period.
    const Records vat = reports.vat_return(month_start, month_end);
    ASSERT_EQ(vat.size(), 3);
    const auto period_net = [&](const QString& code, const QString& side) {
      return sql_number(QString("SELECT SUM(%1) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                                "JOIN accounts a ON a.id = i.account_id WHERE a.code = ? "
                                "AND e.entry_date >= ? AND e.entry_date <= ?").arg(side),
                        {code, month_start.left(10), month_end});
    };
    const double output_vat = period_net("2201", "i.credit - i.debit");
    const double input_vat = period_net("1401", "i.debit - i.credit");
    EXPECT_DOUBLE_EQ(output_vat, 9 + 15 + 3 + 1.5 - 3 - 3);  // sales less returns; the cancelled sale left nothing
    EXPECT_DOUBLE_EQ(input_vat, 15 + 12 + 4.5 - 3 + 15);  // purchases less the return, plus the expense
    EXPECT_DOUBLE_EQ(vat[0].value("amount").toDouble(), round3(output_vat));
    EXPECT_DOUBLE_EQ(vat[1].value("amount").toDouble(), round3(input_vat));
    EXPECT_DOUBLE_EQ(vat[2].value("amount").toDouble(), round3(std::abs(output_vat - input_vat)));
    EXPECT_EQ(vat[2].value("item").toString(), "صافي الضريبة القابلة للاسترداد");

    // The other reports against sums written here.
    const Record summary = reports.summary(month_start, month_end);
    EXPECT_DOUBLE_EQ(summary.value("sales").toDouble(),
                     sql_number("SELECT SUM(total) FROM sales_invoices WHERE status <> 'cancelled'"));
    EXPECT_DOUBLE_EQ(summary.value("sales_returns").toDouble(), sql_number("SELECT SUM(total) FROM sales_returns"));
    // Purchases after their returns, as the register and the suppliers' accounts read them.
    EXPECT_DOUBLE_EQ(summary.value("purchases").toDouble(),
                     sql_number("SELECT SUM(total) FROM purchase_invoices WHERE status <> 'cancelled'") -
                         sql_number("SELECT SUM(total) FROM purchase_returns WHERE invoice_id IS NOT NULL"));
    EXPECT_DOUBLE_EQ(summary.value("purchases").toDouble(), 115 + 92 + 34.5 - 23);  // bare-day purchases are this month's
    EXPECT_DOUBLE_EQ(summary.value("expenses").toDouble(), sql_number("SELECT SUM(total) FROM expenses"));
    EXPECT_DOUBLE_EQ(summary.value("receipts").toDouble(), sql_number("SELECT SUM(amount) FROM receipt_vouchers"));
    EXPECT_DOUBLE_EQ(summary.value("payments").toDouble(), sql_number("SELECT SUM(amount) FROM payment_vouchers"));
    EXPECT_DOUBLE_EQ(summary.value("payments").toDouble(), 50 + 100 + 12.5);  // stored to 3 decimals
    EXPECT_NEAR(summary.value("stock_value").toDouble(),
                sql_number("SELECT SUM(s.current_balance * p.average_cost) FROM product_stocks s "
                           "JOIN products p ON p.id = s.product_id"), 1e-9);
    EXPECT_NEAR(summary.value("customers_balance").toDouble(), recon[0].value("subledger").toDouble(), 1e-9);

    EXPECT_DOUBLE_EQ(column_sum(reports.sales_report(), "total"), sql_number("SELECT SUM(total) FROM sales_invoices"));
    EXPECT_DOUBLE_EQ(column_sum(reports.sales_returns_report(), "refunded"),
                     sql_number("SELECT SUM(refund_amount) FROM sales_returns"));
    EXPECT_DOUBLE_EQ(column_sum(reports.expenses_report(), "tax"), sql_number("SELECT SUM(tax) FROM expenses"));
    EXPECT_DOUBLE_EQ(column_sum(reports.expenses_report({}, {}, branch), "total"), 40);
    EXPECT_DOUBLE_EQ(column_sum(reports.receipts_report(), "amount"), sql_number("SELECT SUM(amount) FROM receipt_vouchers"));
    EXPECT_DOUBLE_EQ(column_sum(reports.payments_report(), "amount"), sql_number("SELECT SUM(amount) FROM payment_vouchers"));

    const Records employees = reports.employee_sales_report(month_start, month_end);
    // Each employee's sales after their returns, as its split counts them.
    const double returned_sales = sql_number("SELECT SUM(total) FROM sales_returns WHERE status = 'completed'");
    EXPECT_DOUBLE_EQ(column_sum(employees, "total_sales"),
                     sql_number("SELECT SUM(total) FROM sales_invoices WHERE status <> 'cancelled'") - returned_sales);
    // Each employee's total is its split.
    for (const Record& employee : employees)
      EXPECT_NEAR(employee.value("cash_sales").toDouble() + employee.value("card_sales").toDouble() +
                      employee.value("credit_sales").toDouble(),
                  employee.value("total_sales").toDouble(), 1e-9)
          << employee.value("employee").toString().toStdString();
    // What is still owed, as the sales list reads each sale after its returns.
    double listed_owed = 0.0;
    for (const Record& sale : reports.sales_report(month_start, month_end))
      if (sale.value("status").toString() != "cancelled") listed_owed += sale.value("remaining").toDouble();
    EXPECT_NEAR(column_sum(employees, "credit_sales"), listed_owed, 1e-9);
    EXPECT_LT(listed_owed, sql_number("SELECT SUM(remaining) FROM sales_invoices WHERE status <> 'cancelled'"))
        << "the scenario returns goods of a credit sale";

    EXPECT_NEAR(column_sum(reports.customers_report(), "balance"), recon[0].value("subledger").toDouble(), 1e-9);
    EXPECT_NEAR(column_sum(reports.inventory_report(), "value"), summary.value("stock_value").toDouble(), 1e-9);
    for (const Record& stock : sql_rows("SELECT product_id, warehouse_id, opening_balance, current_balance FROM product_stocks")) {
      const Records card = reports.product_stock_card(stock.value("product_id").toLongLong(), {}, {},
                                                      stock.value("warehouse_id"));
      EXPECT_NEAR(stock.value("opening_balance").toDouble() + column_sum(card, "qty_in") - column_sum(card, "qty_out"),
                  stock.value("current_balance").toDouble(), 1e-9);
    }

    const Record income = reports.income_statement(month_start, month_end);
    EXPECT_NEAR(income.value("net_sales").toDouble(),
                sql_number("SELECT SUM(i.credit - i.debit) FROM journal_items i JOIN journal_entries e "
                           "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id WHERE a.code = '4101' "
                           "AND e.reference_type IN ('sales_invoice', 'sales_return')"), 1e-9);
    EXPECT_DOUBLE_EQ(income.value("total_expenses").toDouble(), 100 + 40 + 12.5);
    EXPECT_DOUBLE_EQ(reports.income_statement(month_start, month_end, branch).value("total_expenses").toDouble(), 40);

    const Records ledger = reports.general_ledger(month_start, month_end);
    EXPECT_EQ(ledger.size(), sql_number("SELECT COUNT(*) FROM journal_items"));
    EXPECT_NEAR(column_sum(ledger, "debit"), column_sum(ledger, "credit"), 1e-6);

    // Agings: what each party still owes, never below zero.
    EXPECT_NEAR(column_sum(reports.customer_aging_report(), "total"),
                sql_number("SELECT SUM(MAX(owed, 0)) FROM (SELECT c.opening_balance + COALESCE(SUM(t.debit - t.credit), 0) "
                           "AS owed FROM customers c LEFT JOIN customer_transactions t ON t.customer_id = c.id "
                           "GROUP BY c.id)"), 1e-9);
    EXPECT_NEAR(column_sum(reports.supplier_aging_report(), "total"),
                sql_number("SELECT SUM(MAX(owed, 0)) FROM (SELECT s.opening_balance + COALESCE(SUM(t.credit - t.debit), 0) "
                           "AS owed FROM suppliers s LEFT JOIN supplier_transactions t ON t.supplier_id = s.id "
                           "GROUP BY s.id)"), 1e-9);

    // The rules every stored book keeps, inventory at the stock's cost and
    // one profit among them.
    const QStringList breaches = books_breaches() + profit_breaches();
    EXPECT_TRUE(breaches.isEmpty()) << breaches.join('\n').toStdString();

    // The kept database passes the checked-in script on its own.
    expect_books_check_passes(kept_name());
  }

  qint64 branch = 0, user = 0, coffee = 0, tea = 0, sugar = 0, alice = 0, bob = 0, roaster = 0, grower = 0;
  ReportRepository reports;
};

}  // namespace tarnu::testing
