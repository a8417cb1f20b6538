// A month of trading whose vouchers, expenses and manual entries go through
// their services (with amounts that only meet the journal once rounded),
// read back through the reports facade and handed to books_check.sql: every
// ledger reconciles to the last thousandth.

#include <gtest/gtest.h>

#include <QDate>

#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/receipt_repository.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/report_service.h"
#include "repositories/books_check.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"

namespace tarnu {
namespace {

using testing::sql_value;

double sql_number(const QString& sql, const QVariantList& params = {}) { return to_double(sql_value(sql, params)); }

// The compensated sum keeps rounding error from building up as rows are added, so callers can
// compare column totals with EXPECT_DOUBLE_EQ. A row without the key adds 0, because a missing
// value converts to 0.
double column_sum(const Records& rows, const QString& key) {
  CompensatedSum sum;
  for (const Record& row : rows) sum.add(row.value(key).toDouble());
  return sum.value();
}

// trade() writes the month and leaves the ids needed by the assertions in the members, so a test
// calls it once before reading any report. The reports are read as the viewer, while the vouchers,
// expenses and manual entries are written as an administrator.
class BooksServicesScenarioTest : public testing::SalesDataTest {
 protected:
  // The base fixture goes first, since the account is inserted into the database it prepares.
  void SetUp() override {
    testing::SalesDataTest::SetUp();
    viewer = testing::insert_test_user("viewer", "Secret#2024", 2);
  }
  // Stock and parties come first, then purchases, the sale and its return, vouchers, expenses and
  // manual entries. Later documents use ids from earlier ones, so the order matters. Changing an
  // amount here means working out the expected totals in the test again.
  void trade() {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    branch = testing::new_warehouse("الفرع");
    const qint64 coffee = testing::make_product("A", "قهوة", 20, 1, 10);
    const qint64 sugar = testing::make_product("C", "سكر", 6, branch, 3);

    Record alice_record{{"name", "Alice"}, {"opening_balance", 100}};
    const qint64 alice = customers.create_customer(alice_record);
    SupplierRepository suppliers;
    Record first{{"name", "مورد البن"}, {"opening_balance", 300}};
    roaster = suppliers.create_supplier(first);
    Record second{{"name", "مورد السكر"}};
    grower = suppliers.create_supplier(second);

    const auto purchase = [&](qint64 supplier, qint64 warehouse, qint64 product, double quantity, double cost,
                              double tax, double paid, const QString& method) {
      return testing::one_line_purchase(supplier, warehouse, product, quantity, cost, tax, paid, method, today);
    };
    // The roaster is paid in full, 10 x 10 + 15 tax = 115, so this purchase leaves nothing owed.
    // The next one, 10 x 3 + 4.5 = 34.5, stays wholly on credit.
    purchase(roaster, 1, coffee, 10, 10, 15, 115, "نقد");
    purchase(grower, branch, sugar, 10, 3, 4.5, 0, "آجل");

    const qint64 sale = sell(header(69, 9, 40, alice, "آجل"), {line(coffee, 3, 20)}).value("id").toLongLong();
    // One of the three sold comes back: 20 plus a third of the tax, 3, makes 23. That 3 brings the
    // month's output VAT from 9 down to 6.
    Record back = return_header(sale, 23, 3, 0, alice);
    sales.create_sales_return(back, {return_line(coffee, 1, 20)});
    Record from_alice{{"amount", 30}, {"payment_method", "نقد"}, {"customer_id", alice}};
    ReceiptRepository().create_receipt(from_alice);

    // Payment vouchers, a supplier given as text.
    payments.create_payment(
        tarnu::testing::acting_administrator(),
        {{"amount", "50"}, {"payment_method", "شيك"}, {"supplier_id", QString::number(grower)}});
    // The payee name is nothing but blanks and no payment method is given, so the supplier alone
    // says who was paid.
    payments.create_payment(tarnu::testing::acting_administrator(),
                            {{"amount", 100.00}, {"supplier_id", roaster}, {"payee_name", "  "}});
    // With no supplier, this voucher counts among the expenses of the income statement instead of
    // settling a debt. It is also the one voucher booked to the branch.
    payments.create_payment(tarnu::testing::acting_administrator(),
                            {{"amount", 12.346}, {"payee_name", " سباك "}, {"warehouse_id", branch}});
    // Created just to be deleted again: 7.778 must be missing from the supplier balance, the
    // voucher list and the summary.
    const qint64 wrong = payments
                             .create_payment(tarnu::testing::acting_administrator(),
                                             {{"amount", 7.778}, {"supplier_id", roaster}})
                             .value("id")
                             .toLongLong();
    payments.delete_payment(wrong, testing::acting_administrator());

    // Expenses, each total the sum of what is posted.
    const qint64 rent = expenses.add_category(tarnu::testing::acting_administrator(), " إيجار ");
    const qint64 power = expenses.add_category(tarnu::testing::acting_administrator(), "كهرباء");
    // The total of 1 contradicts 100 + 15. The expenses report is expected to show 115, so the
    // stored total has to come from the amount and the tax, not from the caller.
    expenses.create_expense(tarnu::testing::acting_administrator(),
                            {{"category_id", rent}, {"amount", 100}, {"tax", 15}, {"total", 1}});
    // In binary floating point 0.1 + 0.2 is 0.30000000000000004, a sum that equals 0.3 only once
    // it is rounded.
    expenses.create_expense(
        tarnu::testing::acting_administrator(),
        {{"category_id", power}, {"amount", 0.1}, {"tax", 0.2}, {"payment_method", "شبكة"}});
    // The category and amount arrive as text and the tax as a number. 33.333 + 4.999 = 38.332
    // needs the three decimals that the test sets before calling trade().
    expenses.create_expense(tarnu::testing::acting_administrator(), {{"category_id", QString::number(power)},
                                                                     {"amount", "33.333"},
                                                                     {"tax", 4.999},
                                                                     {"warehouse_id", branch}});
    expenses.create_expense(tarnu::testing::acting_administrator(),
                            {{"category_id", rent}, {"amount", 40}, {"tax", 0}, {"warehouse_id", branch}});

    // Manual entries: capital brought in, cash taken to the bank, then corrected.
    const auto account = [](const char* code) {
      // Accounts are found by code, so the test does not depend on their ids. A code with no
      // account would give 0.
      return sql_value("SELECT id FROM accounts WHERE code = ?", {QString(code)}).toLongLong();
    };
    const qint64 cash = account("1101"), bank = account("1102"), capital = account("3101");
    journal.create_journal_entry(
        tarnu::testing::acting_administrator(), " رأس مال ",
        {Record{{"account_id", cash}, {"debit", 1000}}, Record{{"account_id", capital}, {"credit", 1000}}},
        today);
    // No date is passed, unlike the entry before, so the default date is used. The id is kept for
    // the correction that follows.
    const qint64 deposit = journal
                               .create_journal_entry(tarnu::testing::acting_administrator(), "إيداع",
                                                     {Record{{"account_id", bank}, {"debit", 200.000}},
                                                      Record{{"account_id", cash}, {"credit", 200}}})
                               .value("id")
                               .toLongLong();
    // The correction replaces the lines of the deposit. The bank account is later expected to show
    // debits of 250, not 200 + 250 = 450.
    journal.update_journal_entry(
        tarnu::testing::acting_administrator(), deposit, "إيداع مصحح",
        {Record{{"account_id", bank}, {"debit", 250}}, Record{{"account_id", cash}, {"credit", 250}}});
  }

  qint64 branch = 0, roaster = 0, grower = 0;
  PaymentService payments;
  ExpenseService expenses;
  JournalService journal;
  ReportService reports;
  qint64 viewer = 0;  // a stored account of role 2, which holds reports.view
};

TEST_F(BooksServicesScenarioTest, EveryReportThroughTheFacadeReconciles) {
  // This has to come before trade(), because amounts such as 12.346 and 4.999 are expected back
  // with their thousandths.
  testing::set_setting("currency_decimals", "3");  // figures to the thousandth
  trade();
  const QDate today = QDate::currentDate();
  // The bounds run from the first second of the 1st to the last second of the month's last day, so
  // a document stamped with any time today falls inside.
  const QString month_start = QDate(today.year(), today.month(), 1).toString("yyyy-MM-dd") + " 00:00:00";
  const QString month_end =
      QDate(today.year(), today.month(), today.daysInMonth()).toString("yyyy-MM-dd") + " 23:59:59";

  // Every registry report answers for the month and the main warehouse, and
  // every record its query gives has every column the table shows.
  ReportRepository source;
  for (const ReportDefinition& report : report_registry()) {
    const auto [columns, rows] = reports.report_data(viewer, report.key, month_start, month_end, 1);
    EXPECT_EQ(columns, report.columns);
    for (const QVariantList& row : rows) EXPECT_EQ(row.size(), columns.size()) << report.key.toStdString();
    // Each loader is a pointer to a member function with its own parameter list. The if constexpr
    // chain drops the calls that do not fit the loader's type; with a plain if they would all have
    // to compile for each type, and could not.
    const Records records = std::visit(
        [&](auto load) -> Records {
          using Load = decltype(load);
          if constexpr (std::is_same_v<Load, PeriodAndWarehouseLoader>) return (source.*load)(month_start, month_end, 1);
          else if constexpr (std::is_same_v<Load, PeriodLoader>) return (source.*load)(month_start, month_end);
          else if constexpr (std::is_same_v<Load, WarehouseLoader>) return (source.*load)(1);
          else if constexpr (std::is_same_v<Load, UnfilteredLoader>) return (source.*load)();
          else return (source.*load)(month_start, month_end).records();
        },
        report.loader);
    EXPECT_EQ(records.size(), rows.size()) << report.key.toStdString();
    for (const Record& record : records) {
      // The key is tested, not its value: a null figure passes, a column absent from the record
      // fails.
      for (const QString& column : columns)
        EXPECT_TRUE(record.contains(column)) << report.key.toStdString() << " " << column.toStdString();
    }
  }

  const Records recon = reports.report_data(viewer, "ar_ap_reconciliation").records();
  // Fatal on purpose, since recon[1] is read further down.
  ASSERT_EQ(recon.size(), 2);
  for (const Record& row : recon) {
    EXPECT_EQ(row.value("status").toString(), "متطابق ✓") << row.value("item").toString().toStdString();
    EXPECT_DOUBLE_EQ(row.value("difference").toDouble(), 0.0);
  }
  // What the shop owes its suppliers: opening 300, credit purchase 34.5, less
  // the two rounded payments; the deleted voucher left nothing behind.
  EXPECT_DOUBLE_EQ(recon[1].value("ledger").toDouble(), 300 + 34.5 - 50 - 100);

  const Records trial = reports.report_data(viewer, "trial_balance").records();
  EXPECT_NEAR(column_sum(trial, "debit"), column_sum(trial, "credit"), 1e-9);

  // Vouchers and expenses are listed as the journal posted them.
  const Records paid = reports.report_data(viewer, "payments", month_start, month_end).records();
  EXPECT_EQ(paid.size(), 3);
  EXPECT_DOUBLE_EQ(column_sum(paid, "amount"), 50 + 100 + 12.346);
  EXPECT_EQ(reports.report_data(viewer, "payments", month_start, month_end, branch).records().size(), 1);
  const Records spent = reports.report_data(viewer, "expenses", month_start, month_end).records();
  EXPECT_DOUBLE_EQ(column_sum(spent, "total"), 115 + 0.3 + 38.332 + 40);
  EXPECT_DOUBLE_EQ(column_sum(reports.report_data(viewer, "expenses", month_start, month_end, branch).records(), "tax"), 4.999);
  EXPECT_DOUBLE_EQ(reports.summary(viewer, month_start, month_end).value("payments").toDouble(), 162.346);
  // Tax is left out: the expense amounts come to 173.433, and the voucher without a supplier adds
  // 12.346, giving 185.779. The payments to suppliers are not in it, as they settle debts.
  EXPECT_NEAR(reports.income_statement(viewer, month_start, month_end).value("total_expenses").toDouble(),
              100 + 0.1 + 33.333 + 40 + 12.346, 1e-9);

  // The VAT return of the month: output 9 - 3, input 15 + 4.5 + 15 + 0.2 + 4.999.
  const Records vat = reports.report_data(viewer, "vat_return", month_start, month_end).records();
  ASSERT_EQ(vat.size(), 3);
  EXPECT_DOUBLE_EQ(vat[0].value("amount").toDouble(), 6);
  EXPECT_DOUBLE_EQ(vat[1].value("amount").toDouble(), 39.699);

  // The manual entries: the corrected deposit kept its number and lost nothing.
  const Records ledger = reports.report_data(viewer, "general_ledger", month_start, month_end).records();
  // The ledger has one row per journal line, so a line dropped or doubled by the report shows up
  // as a different count.
  EXPECT_EQ(ledger.size(), sql_number("SELECT COUNT(*) FROM journal_items"));
  EXPECT_DOUBLE_EQ(sql_number("SELECT SUM(i.debit) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                              "WHERE a.code = '1102'"),
                   250);

  testing::expect_books_check_passes(QStringLiteral("books_services.db"));
}

}  // namespace
}  // namespace tarnu
