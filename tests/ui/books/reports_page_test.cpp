// The reports page driven on a real database: documents of every kind are
// stored, the page is built as the shell builds it, and what its cards,
// tables and outputs show is checked against the sqlite3 shell and against
// pdfinfo, pdftotext, xmllint and openpyxl.

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "accounting_pos/app.h"
#include "accounting_pos/config.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/supplier_repository.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"
#include "support/test_support.h"
#include "ui/books/report_pages_test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

// One value from the sqlite3 shell run on a copy of the database.
QString cli(const QString& sql) { return testing::sqlite_cli(sql); }

// Standard error is appended to standard output, so a Python traceback appears in the failure
// message, and a complaint from xmllint makes an answer that should be empty non-empty. The wait
// is bounded at 60 seconds.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(60000);
  return QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
}

// Adds the figures as the table shows them, after rounding, not as they are stored. Text that is
// no plain number counts as 0, and every row must have an item in the column because the pointer
// is used unchecked.
double column_sum(const QTableWidget* table, int column) {
  QList<double> values;
  for (int r = 0; r < table->rowCount(); ++r) values << table->item(r, column)->text().toDouble();
  return compensated_sum(values);
}

// The match is on the exact header text, so the caller must pass it in the language the page was
// built in. With no match the result is -1, which names no column of the table.
int column_of(const QTableWidget* table, const QString& header) {
  for (int c = 0; c < table->columnCount(); ++c)
    if (table->horizontalHeaderItem(c)->text() == header) return c;
  return -1;
}

// The totals the page draws for a report's table as it is shown.
QList<ReportTotal> shown_totals(const ReportsPage& page, const QString& key) {
  // Rebuilds from the cells the three parallel lists that _numeric_totals takes: keys, headers and
  // rows of text. They must run in the same column order, because a key decides how the cells at
  // its position are treated. The key must belong to a table, as the pointer is used unchecked.
  const QTableWidget* table = page.tables.value(key);
  QStringList headers;
  QList<QStringList> rows;
  for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
    rows << cells;
  }
  return page._numeric_totals(page.column_keys.value(key), headers, rows);
}

// A repository whose statement and ledger the test decides.
class StagedRepository : public ReportRepository {
 public:
  // Returned whatever period or warehouse is asked for. Set it before the page is built, since the
  // page loads its reports while it is constructed; figures left out stay missing from the record.
  Record statement;
  // Each flag makes one query throw while the others still go to the real repository, so a test
  // can tell the failed part from the parts that loaded.
  bool ledger_fails = false;
  bool summary_fails = false;
  Record summary(const QVariant& start, const QVariant& end, const QVariant& warehouse) override {
    if (summary_fails) throw std::runtime_error("database is locked");
    return ReportRepository::summary(start, end, warehouse);
  }
  Record income_statement(const QVariant&, const QVariant&, const QVariant&) override { return statement; }
  ReportRows general_ledger_rows(const QVariant& start, const QVariant& end) override {
    if (ledger_fails) throw std::runtime_error("no such table: journal_items");
    return ReportRepository::general_ledger_rows(start, end);
  }
};

// Builds pages over a real database while a scripted prompter stands in for dialogs. Tests usually
// call trade(), then page(), and read the page's widgets; answers are queued in the prompter
// beforehand and what was shown is read from it afterwards. Language, clock and stock changes
// belong before page(), because each call builds a new page that loads its data at once.
class ReportsPageTest : public testing::SalesDataTest {
 protected:
  void SetUp() override {
    SalesDataTest::SetUp();
    testing::ensure_gui_app();
    // The fixture keeps its own pointer beside the one given to the scope, so tests can still
    // queue answers and read what was asked.
    prompts = std::make_shared<testing::ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    // The clock is shared by the whole process. It is reset here and again in TearDown, so a fixed
    // time set by one test does not reach the next.
    set_report_clock({});
  }
  void TearDown() override {
    set_report_clock({});
    // The scope ends before the base fixture takes its data down, the reverse of the order in
    // SetUp.
    scoped.reset();
    SalesDataTest::TearDown();
  }
  void language(const QString& code) { SettingsService().save_system_setting("app_language", code); }
  // Without a repository the service is given a null pointer, and the tests that do so see the
  // figures of the test database. A StagedRepository passed here replaces chosen answers only.
  std::unique_ptr<ReportsPage> page(std::shared_ptr<ReportRepository> repository = nullptr) {
    return std::make_unique<ReportsPage>(std::make_shared<ReportService>(std::move(repository)),
                                         std::make_shared<ProductService>(),
                                         QVariantMap{{"id", testing::acting_administrator()}, {"default_warehouse_id", 1}});
  }

  // Every kind of document, each through the code that stores it.
  void trade() {
    // Opening stock is 20 pieces of coffee. The documents below add 5 by purchase, take out 3 and
    // 1 by sale and bring 1 back, which leaves 22. Many expected figures in the tests come from
    // this trail, so changing one quantity or price here changes them too.
    coffee = testing::make_product("A1", "قهوة", 20, 1, 10);
    sold_out = testing::make_product("B2", "هيل", 0, 1, 5);
    const qint64 alice = customer("Alice");
    Record supplier_record{{"name", "مورد & شركاه"}};
    const qint64 supplier = SupplierRepository().create_supplier(supplier_record);
    testing::one_line_purchase(supplier, 1, coffee, 5, 10, 7.5, 57.5, "نقد", QDate::currentDate().toString(Qt::ISODate));
    // Three pieces at 20 plus 9 tax make 69, of which 40 is paid, so Alice owes 29. The return of
    // one piece below is worth 20 + 3 = 23 and brings that down to 6.
    const qint64 sale = sell(header(69, 9, 40, alice, "آجل"), {line(coffee, 3, 20)}).value("id").toLongLong();
    // A second sale, paid in full and with no customer. Sales now total 92, or 69 after the
    // return.
    sell(header(23, 3, 23), {line(coffee, 1, 20)});
    Record back = return_header(sale, 23, 3, 0, alice);
    sales.create_sales_return(back, {return_line(coffee, 1, 20)});
    ReceiptService().create_receipt(tarnu::testing::acting_administrator(),
                                    {{"amount", 30}, {"payment_method", "نقد"}, {"customer_id", alice}});
    // The angle brackets in the payee's name are there for the browser page, which must escape
    // them.
    PaymentService().create_payment(tarnu::testing::acting_administrator(),
                                    {{"amount", 12.5}, {"payee_name", "سباك <الحي>"}});
    ExpenseService expenses;
    const qint64 rent = expenses.add_category(tarnu::testing::acting_administrator(), "إيجار");
    // The tax comes on top of the amount, so the expense totals 115.
    expenses.create_expense(tarnu::testing::acting_administrator(),
                            {{"category_id", rent}, {"amount", 100}, {"tax", 15}});
  }

  std::shared_ptr<testing::ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  // Both ids stay 0 until trade() has run, and 0 is also what the product chooser's first entry
  // carries.
  qint64 coffee = 0;
  qint64 sold_out = 0;
};

TEST_F(ReportsPageTest, CatalogueTabsAndProductChooser) {
  trade();
  auto p = page();
  // The position of a tab is what the other tests use to reach a report: group 3, tab 1 is the
  // stock card, for example. Reordering groups or reports means updating those numbers throughout.
  EXPECT_EQ(p->tables.size(), 17);
  EXPECT_EQ(p->tabs->count(), 6);
  EXPECT_EQ(p->_current_report_key(), "sales");
  p->tabs->setCurrentIndex(3);
  EXPECT_EQ(p->_current_report_key(), "inventory");
  p->group_tabs[3]->setCurrentIndex(1);
  EXPECT_EQ(p->_current_report_key(), "stock_card");
  EXPECT_EQ(p->tabs->tabText(3), "المخزون");
  // Sold-out items are offered too: their movements must stay reachable.
  EXPECT_GE(p->product_combo->findData(sold_out), 1);
  // The first entry stands for no product chosen. findData gives -1 for a missing item, so the
  // check for at least 1 above rules out both a missing product and this entry.
  EXPECT_EQ(p->product_combo->itemData(0).toLongLong(), 0);
  // A report that fails to load raises a warning, so an empty list here means that all of them
  // loaded.
  EXPECT_TRUE(prompts->seen.isEmpty());
}

// The cases pin what each position in the period list means: 1 is today, 2 the week from Monday, 3
// the month and 4 the year. A Sunday belongs to the week begun six days earlier, and 1 January
// 2027, a Friday, to the week that began on 28 December 2026.
TEST_F(ReportsPageTest, PresetsOnAMondayASundayAndNewYearsDay) {
  struct Case {
    QDate today;
    int index;
    QDate start;
  };
  const Case cases[] = {
      {{2026, 12, 14}, 2, {2026, 12, 14}}, {{2026, 12, 20}, 2, {2026, 12, 14}}, {{2027, 1, 1}, 2, {2026, 12, 28}},
      {{2027, 1, 1}, 3, {2027, 1, 1}},     {{2027, 1, 1}, 4, {2027, 1, 1}},     {{2026, 12, 20}, 1, {2026, 12, 20}},
      {{2026, 12, 20}, 3, {2026, 12, 1}},  {{2026, 12, 20}, 4, {2026, 1, 1}},
  };
  for (const Case& c : cases) {
    // The clock must be in place before the page is built, because the start date checked next is
    // already derived from it. The day is captured by value, so the clock does not depend on the
    // loop variable.
    set_report_clock([d = c.today] { return QDateTime(d, QTime(15, 30)); });
    auto p = page();
    EXPECT_EQ(p->start_date_edit->dateTime(), QDateTime(QDate(c.today.year(), 1, 1), QTime(0, 0))) << "All";
    p->period_combo->setCurrentIndex(c.index);
    EXPECT_EQ(p->start_date_edit->dateTime(), QDateTime(c.start, QTime(0, 0))) << c.today.toString().toStdString();
    // The range runs to the last second of the day, not to the clock's 15:30, so documents entered
    // later the same day are still inside it.
    EXPECT_EQ(p->end_date_edit->dateTime(), QDateTime(c.today, QTime(23, 59, 59)));
    // With a preset chosen the dates follow from it and cannot be edited; the custom period,
    // position 5, unlocks the fields.
    EXPECT_FALSE(p->start_date_edit->isEnabled());
  }
}

// The period reads as a clock reads, whichever way the program runs and in
// both languages (Qt reverses the sections of a field built right to left).
TEST_F(ReportsPageTest, PeriodFieldsReadAsAClockReads) {
  // The layout direction belongs to the whole application, so it is kept here and put back at the
  // end for the tests that follow.
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  for (const QString& code : {QStringLiteral("ar"), QStringLiteral("en")}) {
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
      SCOPED_TRACE(code.toStdString() + (direction == Qt::RightToLeft ? " right to left" : " left to right"));
      language(code);
      // Set before page(), since a date field takes its section order when it is built. Language
      // and direction vary independently, giving four combinations.
      QGuiApplication::setLayoutDirection(direction);
      auto p = page();
      const QLocale locale = p->end_date_edit->locale();
      // The marker is in the screen's language, never English inside Arabic.
      EXPECT_EQ(locale.pmText(), code == "ar" ? QString("م") : QString("PM"));
      // The end of the day, 23:59:59, reads 11:59 with the afternoon marker, as the seconds are
      // not shown. Midnight on the start field reads 12:00 with the morning marker, not 00:00.
      EXPECT_EQ(p->end_date_edit->text(),
                p->end_date_edit->date().toString("yyyy-MM-dd") + " 11:59 " + locale.pmText());
      EXPECT_EQ(p->start_date_edit->text(),
                p->start_date_edit->date().toString("yyyy-MM-dd") + " 12:00 " + locale.amText());
      p->start_date_edit->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(21, 5)));
      EXPECT_EQ(p->start_date_edit->text(), "2026-03-04 09:05 " + locale.pmText());
      // The calendar keeps the screen's direction.
      ASSERT_NE(p->start_date_edit->calendarWidget(), nullptr);
      EXPECT_EQ(p->start_date_edit->calendarWidget()->layoutDirection(),
                code == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    }
  }
  QGuiApplication::setLayoutDirection(before);
}

TEST_F(ReportsPageTest, CardsAndTablesEqualTheShellSums) {
  trade();
  auto p = page();
  // The cards are a list of key and label pairs, so they are searched by key. An unknown key gives
  // an empty text, which equals none of the expected figures.
  const auto card = [&](const QString& key) {
    for (const auto& [k, label] : p->summary_labels)
      if (k == key) return label->text();
    return QString();
  };
  // The expected figure is computed by a separate program from the stored documents: 92 sold less
  // 23 returned is 69.00. The cards below work out to 57.50, 115.00, 30.00 and 12.50.
  EXPECT_EQ(card("net_sales"), cli("SELECT printf('%.2f', (SELECT SUM(total) FROM sales_invoices) - "
                                   "(SELECT SUM(total) FROM sales_returns))"));
  EXPECT_EQ(card("purchases"), cli("SELECT printf('%.2f', SUM(total)) FROM purchase_invoices"));
  EXPECT_EQ(card("expenses"), cli("SELECT printf('%.2f', SUM(total)) FROM expenses"));
  EXPECT_EQ(card("receipts"), cli("SELECT printf('%.2f', SUM(amount)) FROM receipt_vouchers"));
  EXPECT_EQ(card("payments"), cli("SELECT printf('%.2f', SUM(amount)) FROM payment_vouchers"));
  const QTableWidget* sales_table = p->tables["sales"];
  ASSERT_EQ(sales_table->rowCount(), cli("SELECT COUNT(*) FROM sales_invoices").toInt());
  // The column is found by its Arabic heading, so this test depends on the page being built in
  // Arabic. The rounded cells must add up to the stored sum, here 92.000.
  EXPECT_EQ(format_fixed(column_sum(sales_table, column_of(sales_table, "الإجمالي")), 3),
            cli("SELECT printf('%.3f', SUM(total)) FROM sales_invoices"));
  const QTableWidget* inventory = p->tables["inventory"];
  EXPECT_EQ(format_fixed(column_sum(inventory, column_of(inventory, "الكمية")), 3),
            cli("SELECT printf('%.3f', SUM(current_balance)) FROM product_stocks WHERE current_balance <> 0"));
  // Custom, then Apply with a range that holds nothing.
  p->period_combo->setCurrentIndex(5);
  EXPECT_TRUE(p->start_date_edit->isEnabled());
  // The documents from trade() carry current dates, so two days in 2001 hold none of them.
  p->start_date_edit->setDateTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
  p->end_date_edit->setDateTime(QDateTime(QDate(2001, 1, 2), QTime(0, 0)));
  EXPECT_EQ(sales_table->rowCount(), 2);  // nothing reloads before Apply
  // The button is found by the text on it and really clicked, so the test covers its connection as
  // well as the reload.
  QPushButton* apply = nullptr;
  for (QPushButton* button : p->findChildren<QPushButton*>())
    if (button->text() == "تطبيق الفلتر") apply = button;
  ASSERT_NE(apply, nullptr);
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_EQ(sales_table->rowCount(), 0);
  EXPECT_EQ(card("net_sales"), "0.00");
}

// The expenses report names a credit expense paid later as the expenses page
// does, in the interface language, and keeps its columns.
TEST_F(ReportsPageTest, APaidCreditExpenseReadsAsPaidInTheExpensesReport) {
  ExpenseService expenses;
  const qint64 rent = expenses.add_category(testing::acting_administrator(), "إيجار");
  // Stores an expense on credit and returns its id. Two are made and only one is paid, so both
  // wordings stand in the same table.
  const auto owe = [&](double amount) {
    return expenses.create_expense(testing::acting_administrator(), {{"category_id", rent}, {"amount", amount}, {"payment_method", "آجل"}})
        .value("id")
        .toLongLong();
  };
  const qint64 paid = owe(100);
  owe(40);
  expenses.pay_expense(paid, "تحويل بنكي", testing::acting_administrator());
  struct Case {
    const char* language;
    QString paid, owing;
  };
  const Case cases[] = {
      {"ar", QStringLiteral("آجل - مسدد"), QStringLiteral("آجل")},
      {"en", "Credit - paid", "Credit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    language(c.language);
    auto p = page();
    const QTableWidget* table = p->tables["expenses"];
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->columnCount(), 8);
    // There must be one key per column: the totals and the forms of figures are decided by the key
    // at the same position.
    EXPECT_EQ(p->column_keys.value("expenses").size(), 8);
    const int payment = column_of(table, p->_column_title("payment_method"));
    ASSERT_EQ(payment, 7);
    QStringList words;
    for (int r = 0; r < table->rowCount(); ++r) words << table->item(r, payment)->text();
    // Both lists are sorted, because this test does not fix the order in which the two expenses
    // are listed.
    words.sort();
    QStringList expected{c.paid, c.owing};
    expected.sort();
    EXPECT_EQ(words, expected);
  }
}

TEST_F(ReportsPageTest, TodayIsTheShopsLocalDay) {
  // The zone has to be in force before the documents are stored and before today's date is read.
  // Riyadh is three hours ahead of UTC all year, which the next steps rely on.
  testing::ScopedTimeZone riyadh("Asia/Riyadh");
  trade();
  const QDate today = QDate::currentDate();
  const QString local_0130 = QDateTime(today, QTime(1, 30)).toString("yyyy-MM-dd HH:mm:ss");
  // 01:30 in Riyadh is 22:30 of the day before in UTC. A filter that compared the stored text with
  // today's date would therefore lose the expense and the receipt.
  const QString utc_0130 = QDateTime(today, QTime(1, 30)).toUTC().toString("yyyy-MM-dd HH:mm:ss");
  sql_exec("UPDATE expenses SET expense_date = ?", {utc_0130});
  sql_exec("UPDATE receipt_vouchers SET receipt_date = ?", {utc_0130});
  // Invoices are stored in local time, unlike the two tables above, so this one takes the local
  // text. Both kinds must land in the same day.
  sql_exec("UPDATE sales_invoices SET invoice_date = ?", {local_0130});
  auto p = page();
  p->period_combo->setCurrentIndex(1);
  ASSERT_EQ(p->tables["expenses"]->rowCount(), 1);
  // The cell shows the time converted back to local, not the stored UTC text.
  EXPECT_EQ(p->tables["expenses"]->item(0, 1)->text(), local_0130);
  ASSERT_EQ(p->tables["receipts"]->rowCount(), 1);
  EXPECT_EQ(p->tables["receipts"]->item(0, 1)->text(), local_0130);
  EXPECT_EQ(p->tables["sales"]->rowCount(), 2);
  EXPECT_EQ(p->summary_labels[2].second->text(), "115.00");
}

TEST_F(ReportsPageTest, NetProfitColourAndSign) {
  struct Case {
    double profit;
    const char* shown;
    QColor background;
  };
  // The colour follows the figure before rounding. A loss of 0.0004 reads -0.00 and is still red,
  // while an exact zero counts as no loss and is green.
  for (const Case& c : {Case{0.0, "0.00", QColor(46, 125, 50)}, Case{-0.0004, "-0.00", QColor(198, 40, 40)},
                        Case{12000.5, "12000.50", QColor(46, 125, 50)}}) {
    auto repository = std::make_shared<StagedRepository>();
    repository->statement = Record{{"gross_sales", 5}, {"net_profit", c.profit}};
    auto p = page(repository);
    const QTableWidget* table = p->tables["income_statement"];
    // The statement has ten lines whatever figures are supplied, with the net profit last. Only
    // two figures are given here, so the other amounts have to cope with being missing.
    ASSERT_EQ(table->rowCount(), 10);
    EXPECT_EQ(table->item(9, 1)->text(), c.shown);
    EXPECT_EQ(table->item(9, 1)->background().color(), c.background);
    EXPECT_TRUE(table->item(9, 0)->font().bold());
    EXPECT_EQ(table->item(6, 0)->text(), "إيرادات أخرى");
    EXPECT_EQ(table->item(3, 0)->text(), "---");
    EXPECT_EQ(table->item(1, 1)->text(), "0.00");  // a missing figure
  }
}

TEST_F(ReportsPageTest, AFailedReportIsNamedNotPassedOffAsEmpty) {
  trade();
  auto repository = std::make_shared<StagedRepository>();
  repository->ledger_fails = true;
  auto p = page(repository);
  // The failing report is left empty while the rest are filled. Because an empty table also means
  // that nothing was recorded, the user needs the warning to tell the two apart.
  EXPECT_EQ(p->tables["general_ledger"]->rowCount(), 0);
  EXPECT_GT(p->tables["sales"]->rowCount(), 0);
  // One failure gives one message, which names the report by its title; the same title is kept in
  // failed_reports.
  ASSERT_EQ(prompts->seen.size(), 1);
  EXPECT_EQ(prompts->seen[0].kind, "warning");
  EXPECT_TRUE(prompts->seen[0].text.contains("الأستاذ العام"));
  EXPECT_EQ(p->failed_reports, QStringList{"الأستاذ العام"});
}

TEST_F(ReportsPageTest, StockCardOpensOnTheEarlierBalance) {
  trade();
  auto p = page();
  // Choosing a product loads its card at once, without the Apply button.
  p->product_combo->setCurrentIndex(p->product_combo->findData(coffee));
  const QTableWidget* card = p->tables["stock_card"];
  const int rows = card->rowCount();
  ASSERT_GE(rows, 2);
  EXPECT_EQ(card->item(0, 1)->text(), "رصيد أول المدة");
  // Quantities of a counted item: whole numbers.
  EXPECT_EQ(card->item(0, 6)->text(), "20");
  // The last running balance must equal the stored stock: 20 + 5 - 3 - 1 + 1 = 22.
  EXPECT_EQ(card->item(rows - 1, 6)->text(),
            format_quantity(cli(QStringLiteral("SELECT current_balance FROM product_stocks WHERE product_id = %1").arg(coffee))
                              .toDouble()));
  const QString last_balance = card->item(rows - 1, 6)->text();
  // Today only: the opening row carries every earlier movement in.
  sql_exec("UPDATE stock_movements SET movement_date = '2000-01-01 10:00:00' WHERE movement_type = 'purchase'");
  // Choosing a period reloads the card, which picks up the date changed in the database just
  // above.
  p->period_combo->setCurrentIndex(1);
  ASSERT_GE(card->rowCount(), 1) << (prompts->seen.isEmpty() ? "" : prompts->seen.last().text.toStdString());
  // The purchase of 5 now lies before the period, so the opening row holds 20 + 5 = 25. The sales
  // and the return still bring the card down to 22, which is why the last balance does not move.
  EXPECT_EQ(card->item(0, 6)->text(), "25");
  EXPECT_EQ(card->item(card->rowCount() - 1, 6)->text(), last_balance);
  // Going back to the first entry clears the card instead of leaving the previous product's
  // movements in view.
  p->product_combo->setCurrentIndex(0);
  EXPECT_EQ(card->rowCount(), 0);
}

class ReportsOutputTest : public ReportsPageTest {
 protected:
  // The browser preview lands in a folder under the temporary folder, which
  // the link test replaces: each test process gets a temporary folder of its own.
  void SetUp() override {
    ReportsPageTest::SetUp();
    // An unset variable comes back as a null array, a variable set to nothing as an empty one.
    // TearDown uses isNull to tell them apart and restores exactly what was there.
    saved_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", own_tmp.path().toUtf8());
    // The program's fonts are stand-ins of every weight, whatever is installed.
    ship_fonts(program, {"Cairo.ttf", "Cairo-SemiBold.ttf", "Cairo-Bold.ttf", "Cairo-ExtraBold.ttf"});
    set_resource_dir_for_tests(program.path());
  }
  void TearDown() override {
    set_resource_dir_for_tests(QString());
    if (saved_tmpdir.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", saved_tmpdir);
    }
    ReportsPageTest::TearDown();
  }
  // Stand-in font files, each with contents of its own, in `dir`/fonts.
  static void ship_fonts(const QTemporaryDir& dir, const QStringList& names) {
    // An assertion here ends only this function, not the test that called it. Assertions of this
    // kind also need a function that returns void.
    ASSERT_TRUE(QDir(dir.path()).mkpath("fonts"));
    for (const QString& name : names) {
      QFile file(QDir(dir.path()).filePath("fonts/" + name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // Each file contains its own name, so a copy found beside a page can be traced to the file
      // it came from.
      file.write(("stand-in " + name).toUtf8());
    }
  }
  // These folders are removed with everything in them when the fixture is destroyed, so tests need
  // not delete their exports. Being members, they outlast TearDown.
  QTemporaryDir folder;
  QTemporaryDir own_tmp;
  QTemporaryDir program;
  QByteArray saved_tmpdir;
};

// The stock card's product chooser and its paper's header name the product
// as the inventory tab beside it does: by its English name in English, by
// its Arabic name in Arabic; the stored names stay as they are.
TEST_F(ReportsOutputTest, TheStockCardNamesItsProductInTheInterfaceLanguage) {
  trade();
  // Only this test gives the coffee an English name; trade() stores an Arabic one.
  sql_exec("UPDATE products SET name_en = 'Arabic Coffee' WHERE id = ?", {coffee});
  for (const QString code : {"ar", "en"}) {
    SCOPED_TRACE(code.toStdString());
    language(code);
    auto p = page();
    p->tabs->setCurrentIndex(3);
    p->group_tabs[3]->setCurrentIndex(1);
    ASSERT_EQ(p->_current_report_key(), "stock_card");
    const int index = p->product_combo->findData(coffee);
    ASSERT_GE(index, 1);
    const QString name = code == QLatin1String("en") ? QStringLiteral("Arabic Coffee") : QStringLiteral("قهوة");
    EXPECT_EQ(p->product_combo->itemText(index), "A1 - " + name);
    p->product_combo->setCurrentIndex(index);
    const QString path = folder.filePath("card_" + code);
    // The queued text answers the file question that the export is about to ask, so it must be
    // added first. It has no extension, and the file is then read with ".pdf" added: completing
    // the name is the export's work.
    prompts->texts.push_back(path);
    p->_export_current_pdf();
    ASSERT_EQ(prompts->seen.last().kind, "information") << prompts->seen.last().text.toStdString();
    // Text taken from a PDF holds Arabic letters in their positional shapes. KC normalization
    // turns them back into ordinary letters, and the direction marks are removed below; without
    // both steps the search for the name could miss it.
    QString text = run("pdftotext", {path + ".pdf", "-"}).normalized(QString::NormalizationForm_KC);
    for (const QChar mark : {QChar(0x202A), QChar(0x202B), QChar(0x202C)}) text.remove(mark);
    EXPECT_TRUE(text.contains(name)) << text.toStdString();
    if (code == QLatin1String("en")) EXPECT_FALSE(text.contains(QStringLiteral("قهوة"))) << text.toStdString();
    if (const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !shots.isEmpty())
      QFile::copy(path + ".pdf", QDir(shots).filePath("stock_card_paper_" + code + ".pdf"));
  }
  EXPECT_EQ(sql_value("SELECT name_ar FROM products WHERE id = ?", {coffee}).toString(), QStringLiteral("قهوة"));
}

TEST_F(ReportsOutputTest, PdfPagesAndText) {
  trade();
  struct Case {
    const char* paper;
    int orientation;
    const char* size;
  };
  // Orientation 1 is landscape, as the A5 page shows by being wider than it is high, and 0 is
  // portrait. The size is compared as pdfinfo prints it, in points.
  for (const Case& c : {Case{"A5", 1, "595 x 420 pts (A5)"}, Case{"A4", 0, "595 x 842 pts (A4)"}}) {
    auto p = page();
    p->paper_size_combo->setCurrentText(c.paper);
    p->orientation_combo->setCurrentIndex(c.orientation);
    const QString path = folder.filePath(QString::fromLatin1(c.paper) + "_out");
    prompts->texts.push_back(path);
    p->_export_current_pdf();
    ASSERT_EQ(prompts->seen.last().kind, "information");
    const QString info = run("pdfinfo", {path + ".pdf"});
    EXPECT_TRUE(info.contains(QStringLiteral("Page size:       %1").arg(c.size))) << info.toStdString();
    // Arabic comes back in presentation forms wrapped in direction marks.
    QString text = run("pdftotext", {path + ".pdf", "-"}).normalized(QString::NormalizationForm_KC);
    for (const QChar mark : {QChar(0x202A), QChar(0x202B), QChar(0x202C)}) text.remove(mark);
    EXPECT_TRUE(text.contains("المبيعات")) << text.toStdString();
    // The total of the sales column, in the riyal's decimals.
    EXPECT_TRUE(text.contains("92.00") && !text.contains("92.000")) << text.toStdString();
  }
  // A folder that cannot be written is not reported as saved.
  auto p = page();
  // Nothing can be created under /proc, so the write fails whatever rights the test runs with.
  prompts->texts.push_back(QStringLiteral("/proc/nowhere/x.pdf"));
  p->_export_current_pdf();
  EXPECT_EQ(prompts->seen.last().kind, "warning");
}

TEST_F(ReportsOutputTest, WorkbookLayoutKindsAndDirection) {
  trade();
  for (const char* code : {"ar", "en"}) {
    language(code);
    auto p = page();
    p->tabs->setCurrentIndex(1);
    p->group_tabs[1]->setCurrentIndex(2);  // payments
    // The answer already ends in ".xlsx", and the file is read back under exactly this name.
    const QString path = folder.filePath(QStringLiteral("out_%1.xlsx").arg(code));
    prompts->texts.push_back(path);
    p->_export_current();
    ASSERT_EQ(prompts->seen.last().kind, "information");
    const QString script = QStringLiteral(
        "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(bool(ws.sheet_view.rightToLeft))\nprint(ws['A2'].value)\n"
        "print([c.value for c in ws[5]])\nprint([type(c.value).__name__ for c in ws[6]])\n"
        "print(sorted(str(r) for r in ws.merged_cells.ranges)[0], ws['A5'].fill.fgColor.rgb[-6:], "
        "ws['A6'].fill.fgColor.rgb[-6:], ws['A7'].fill.fill_type)\n");
    // The script prints one line per question: the sheet's direction, the title in A2, the
    // headings in row 5, the cell types in the first data row, and the merged title with the row
    // fills. The checks below read the lines by position.
    const QString out = run("/usr/bin/python3", {"-c", script, path});
    const QStringList lines = out.split('\n');
    ASSERT_GE(lines.size(), 4) << out.toStdString();
    // The sheet itself is turned right to left for Arabic, so its first column stands on the
    // right.
    EXPECT_EQ(lines[0], QString::fromLatin1(code) == "ar" ? "True" : "False");
    EXPECT_EQ(lines[1], p->_report_title("payments"));
    // number and reference are text, the amount a number.
    EXPECT_EQ(lines[3], "['str', 'str', 'str', 'float', 'str', 'NoneType']") << out.toStdString();
    EXPECT_EQ(lines[4], "A1:F1 1F4E79 F2F2F2 None") << out.toStdString();
  }
  // The English "AR/AP Reconciliation" makes a valid sheet name.
  auto p = page();
  // The page is still in English, the last language of the loop. A spreadsheet does not allow a
  // slash in a sheet name, so the report's title cannot be used as it stands.
  p->tabs->setCurrentIndex(5);
  p->group_tabs[5]->setCurrentIndex(2);
  const QString path = folder.filePath("recon.xlsx");
  prompts->texts.push_back(path);
  p->_export_current();
  EXPECT_EQ(prompts->seen.last().kind, "information");
}

// An amount shown with Arabic-Indic digits goes to the sheet as a number
// whichever decimal sign it has; what is no plain amount stays text.
TEST_F(ReportsOutputTest, WorkbookAmountsTakeTheArabicDecimalSign) {
  trade();
  auto p = page();
  p->tabs->setCurrentIndex(1);
  p->group_tabs[1]->setCurrentIndex(2);  // payments: the fourth column is an amount
  // The export is fed by editing the table directly, since it takes the cells as they are shown.
  // This reaches forms of text that the stored documents would not produce.
  QTableWidget* table = p->_current_table();
  ASSERT_GE(table->columnCount(), 4);
  // One decimal sign, Latin or Arabic, makes a number. A second sign, a thousands separator of
  // either kind or a sign without digits leaves the cell as text, so nothing is guessed from an
  // unclear amount.
  const struct {
    const char* shown;
    const char* stored;
  } cases[] = {
      {"١٢٫٥", "float 12.5"},   {"١٢.٥", "float 12.5"}, {"12.5", "float 12.5"}, {"-٠٫٢٥", "float -0.25"},
      {"١٢٫٥٫٣", "str"},         {"١٬٢٣٤٫٥", "str"},      {"1,234.5", "str"},      {"٫", "str"},
  };
  // The rows added here have an item in the amount column only, so the export also has to cope
  // with cells that hold no item.
  table->setRowCount(int(std::size(cases)));
  for (int i = 0; i < table->rowCount(); ++i) table->setItem(i, 3, new QTableWidgetItem(QString::fromUtf8(cases[i].shown)));
  const QString path = folder.filePath("signs.xlsx");
  prompts->texts.push_back(path);
  p->_export_current();
  ASSERT_EQ(prompts->seen.last().kind, "information");
  const QString script = QStringLiteral(
      "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
      "for r in range(6, 6 + int(sys.argv[2])):\n"
      "  v = ws.cell(row=r, column=4).value\n"
      "  print(type(v).__name__ + (' ' + repr(v) if isinstance(v, float) else ''))\n");
  // The data starts at row 6 of the sheet, under the title block and the headings. The number of
  // rows is passed along so that script and table stay in step.
  const QStringList lines = run("/usr/bin/python3", {"-c", script, path, QString::number(table->rowCount())}).split('\n');
  for (int i = 0; i < table->rowCount(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    // value(i) gives an empty text when the script printed too few lines, so a failed script shows
    // up as a mismatch and not as an index error.
    EXPECT_EQ(lines.value(i), QString::fromUtf8(cases[i].stored));
  }
}

// Every figure in its column's form: amounts in the currency's decimals (a
// stored 0 counts as three), the average cost as a unit cost in up to four, counts
// as whole numbers; the workbook's cells carry the same forms.
TEST_F(ReportsOutputTest, FiguresTakeTheirColumnsForm) {
  trade();
  sql_exec("UPDATE products SET average_cost = 2.3349 WHERE id = ?", {coffee});
  // Each row holds the stored setting, the decimals it must lead to and the number format expected
  // in the workbook. The page is built again for each, because the setting is changed in between.
  const struct {
    const char* setting;
    int decimals;
    const char* amount_format;
  } shops[] = {{"2", 2, "0.00"}, {"0", 3, "0.000"}, {"3", 3, "0.000"}};
  for (const auto& shop : shops) {
    SCOPED_TRACE(shop.setting);
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'", {QString(shop.setting)});
    // Cards that could not be loaded still read as money.
    auto staged = std::make_shared<StagedRepository>();
    // Only the summary query fails, which leaves the cards without figures while the page is still
    // built. Each card must then read as a zero amount in the shop's decimals, such as 0.00 or
    // 0.000.
    staged->summary_fails = true;
    auto failed = page(staged);
    for (const auto& [key, label] : failed->summary_labels) EXPECT_EQ(label->text(), money_text(0, shop.decimals)) << key.toStdString();

    auto p = page();
    const QTableWidget* inventory = p->tables["inventory"];
    // The row is looked up by the product's code, so the order of the inventory does not matter.
    int row = -1;
    for (int r = 0; r < inventory->rowCount(); ++r)
      if (inventory->item(r, 0)->text() == "A1") row = r;
    ASSERT_GE(row, 0);
    const double quantity = inventory->item(row, 3)->text().toDouble();
    EXPECT_EQ(inventory->item(row, 3)->text(), format_quantity(quantity));
    EXPECT_EQ(inventory->item(row, 4)->text(), "2.3349");
    // With 22 pieces at 2.3349 the value is 51.3678, shown as 51.37 with two decimals and 51.368
    // with three. The unit cost above keeps its four decimals whatever the currency uses.
    EXPECT_EQ(inventory->item(row, 5)->text(), money_text(quantity * 2.3349, shop.decimals));

    // The employees' counts add up to a count, their sales (after the
    // returns, as their split) to an amount.
    QMap<QString, QString> totals;
    // Collected by heading, so that the checks below do not depend on the order of the totals.
    for (const ReportTotal& total : shown_totals(*p, "employee_sales"))
      totals.insert(total.header, total.text);
    EXPECT_EQ(totals.value(p->_column_title("invoices_count")), "2");
    // The sellers' sales are counted after returns: 92 - 23 = 69, with the shop's decimals. The
    // invoice count stays at 2, since a returned piece does not remove an invoice.
    EXPECT_EQ(totals.value(p->_column_title("total_sales")),
              money_text(to_double(sql_value("SELECT (SELECT SUM(total) FROM sales_invoices) - "
                                             "(SELECT SUM(total) FROM sales_returns)")),
                         shop.decimals));

    p->tabs->setCurrentIndex(3);
    p->group_tabs[3]->setCurrentIndex(0);  // the inventory
    const QString path = folder.filePath(QStringLiteral("inventory_%1.xlsx").arg(shop.setting));
    prompts->texts.push_back(path);
    p->_export_current();
    ASSERT_EQ(prompts->seen.last().kind, "information");
    // Sheet columns count from 1, so 4, 5 and 6 are the table's columns 3, 4 and 5: quantity, unit
    // cost and value. The quantity keeps the general format and the cost has four places for every
    // currency.
    const QString script = QStringLiteral(
        "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "print([ws.cell(row=6, column=c).number_format for c in (4, 5, 6)])\n");
    EXPECT_EQ(run("/usr/bin/python3", {"-c", script, path}).trimmed(),
              QStringLiteral("['General', '0.0000', '%1']").arg(shop.amount_format));
  }
  // A unit cost drops the zeros its four decimals do not need.
  const struct {
    double stored;
    const char* shown;
  } costs[] = {{2.5, "2.5"}, {7, "7"}, {3.33335, "3.3334"}};
  for (const auto& cost : costs) {
    SCOPED_TRACE(cost.shown);
    sql_exec("UPDATE products SET average_cost = ? WHERE id = ?", {cost.stored, coffee});
    auto p = page();
    const QTableWidget* inventory = p->tables["inventory"];
    for (int r = 0; r < inventory->rowCount(); ++r)
      if (inventory->item(r, 0)->text() == "A1") EXPECT_EQ(inventory->item(r, 4)->text(), cost.shown);
  }
}

TEST_F(ReportsOutputTest, BrowserPageIsValidAndEscaped) {
  trade();
  auto p = page();
  p->tabs->setCurrentIndex(1);
  p->group_tabs[1]->setCurrentIndex(2);
  p->_preview_current_report();
  // The scripted prompter records the address instead of opening it, which is how the test learns
  // where the page was written.
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  const QString path = prompts->opened_urls[0].toLocalFile();
  // The folder holding the page must give neither its group nor others the right to read it.
  EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_EQ(run("xmllint", {"--html", "--noout", path}).trimmed(), QString());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  // The payee's name must appear with its brackets escaped. Left as they are, the browser would
  // take them for a tag and the name would vanish from the page.
  EXPECT_TRUE(html.contains("سباك &lt;الحي&gt;"));
  EXPECT_FALSE(html.contains("<الحي>"));
  EXPECT_TRUE(html.contains("dir=\"rtl\""));
  // Nothing to show: a warning, no file opened.
  p->tabs->setCurrentIndex(3);
  p->group_tabs[3]->setCurrentIndex(1);
  // Printing goes through the same page as the preview. The stock card has no product chosen here,
  // so there is nothing to write, and the count of opened addresses stays at one.
  p->_print_current_report();
  EXPECT_EQ(prompts->seen.last().kind, "warning");
  EXPECT_EQ(prompts->opened_urls.size(), 1);
}

// One XPath answer over an HTML file, as xmllint reads it.
QString xpath(const QString& path, const QString& expression) {
  // The expressions used with this are string() and count(), so the answer is plain text to
  // compare. Parser messages are part of the output too, because run() joins both streams.
  return run("xmllint", {"--html", "--xpath", expression, path}).trimmed();
}

// The file object is destroyed on return, which flushes and closes it, so xmllint finds the whole
// text on disk.
QString write_html(const QTemporaryDir& folder, const QString& name, const QString& html) {
  const QString path = folder.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(html.toUtf8());
  return path;
}

// Both documents of a report with rows (payments: one amount total) and of
// one without (the stock card before an item is chosen), in both languages.
TEST_F(ReportsOutputTest, BrowserAndPrintDocumentsCarryTheirParts) {
  trade();
  // A fixed time makes the printed stamp predictable. 21:05 also shows that the hour is converted,
  // to 09:05 PM.
  set_report_clock([] { return QDateTime(QDate(2026, 3, 7), QTime(21, 5)); });
  struct Case {
    const char* language;
    int group;
    int tab;
    int rows;
    int columns;
    int totals;
  };
  // Payments over all periods (one row), then over a range that holds none;
  // the stock card before an item is chosen has no columns either.
  for (const Case& c : {Case{"ar", 1, 2, 1, 6, 1}, Case{"en", 1, 2, 1, 6, 1}, Case{"ar", 1, 2, 0, 6, 0},
                        Case{"en", 1, 2, 0, 6, 0}, Case{"ar", 3, 1, 0, 0, 0}}) {
    SCOPED_TRACE(std::string(c.language) + " rows " + std::to_string(c.rows) + " columns " +
                 std::to_string(c.columns));
    language(c.language);
    auto p = page();
    p->tabs->setCurrentIndex(c.group);
    p->group_tabs[c.group]->setCurrentIndex(c.tab);
    // Only the payments case without rows needs a range that holds nothing. The stock card has no
    // columns either until a product is chosen, so its period is left alone.
    if (c.rows == 0 && c.columns > 0) {
      p->period_combo->setCurrentIndex(5);
      p->start_date_edit->setDateTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
      p->end_date_edit->setDateTime(QDateTime(QDate(2001, 1, 2), QTime(0, 0)));
      p->refresh();
    }
    // A table without columns still needs a cell for its message, and that cell spans at least one
    // column.
    const QString span = QString::number(std::max(c.columns, 1));
    const bool rtl = QString::fromLatin1(c.language) == "ar";
    const QString browser = write_html(folder, QStringLiteral("browser_%1_%2_%3.html").arg(c.language).arg(c.rows).arg(c.columns),
                                       p->_browser_report_html());
    EXPECT_EQ(run("xmllint", {"--html", "--noout", browser}).trimmed(), QString());
    EXPECT_EQ(xpath(browser, "string(/html/@dir)"), rtl ? "rtl" : "ltr");
    EXPECT_EQ(xpath(browser, "string(/html/@lang)"), rtl ? "ar" : "en");
    const QString header = "/html/body/div[@class='page']/div[@class='header']";
    EXPECT_EQ(xpath(browser, "string(" + header + "/div[@class='header-right']/div[@class='store-name'])"),
              p->tr_text("app.name"));
    EXPECT_EQ(xpath(browser, "string(" + header + "/div[@class='header-right']/div[@class='report-title'])"),
              p->_report_title(p->_current_report_key()));
    // The header has four labelled lines, and the third, checked next, is the number of records.
    // Adding or moving a line there changes both checks.
    EXPECT_EQ(xpath(browser, "count(" + header + "/div[@class='header-left']/div/b)"), "4");
    EXPECT_EQ(xpath(browser, "string(" + header + "/div[@class='header-left']/div[3])"),
              p->tr_text("report.meta.records") + ": " + QString::number(c.rows));
    EXPECT_EQ(xpath(browser, "count(//div[@class='totals-row']/div[@class='total-card']/div[@class='total-value'])"),
              QString::number(c.totals));
    EXPECT_EQ(xpath(browser, "count(//div[@class='table-wrapper']/table/thead/tr/th)"), QString::number(c.columns));
    // The time in its own left-to-right run, whole in either direction.
    const QString stamp = QStringLiteral("\u2066" "2026/03/07 09:05 PM" "\u2069");
    // The comparison is exact, so the invisible marks around the time must be present as well: the
    // first opens a left-to-right isolate and the second closes it.
    EXPECT_EQ(xpath(browser, "string(//div[@class='footer'])"),
              p->tr_text("report.generated_by") + QStringLiteral(" \u2014 ") + stamp);
    // With no rows the body still has one row, whose single cell carries the message across the
    // whole width.
    if (c.rows == 0) {
      EXPECT_EQ(xpath(browser, "count(//tbody/tr)"), "1");
      EXPECT_EQ(xpath(browser, "string(//tbody/tr/td[@class='no-data']/@colspan)"), span);
      EXPECT_EQ(xpath(browser, "string(//tbody/tr/td[@class='no-data'])"), p->tr_text("report.no_rows"));
    } else {
      EXPECT_EQ(xpath(browser, "string(//div[@class='total-card'][1]/div[@class='total-value'])"), "12.50");
    }
    // The page has two style blocks: the first declares the fonts and the second holds the layout
    // rules. The rules are compared as text, so a change of spacing in the style sheet fails here
    // too.
    const QString sheet = xpath(browser, "string(/html/head/style[2])");
    for (const char* rule : {"tbody tr:nth-child(even) { background: #f7fafc; }", "tbody tr:hover { background: #ebf8ff; }",
                             "@media print", "@page { size: A4 landscape; margin: 10mm; }",
                             ".header { padding: 16px 20px; -webkit-print-color-adjust: exact; print-color-adjust: exact; }",
                             "font-family: 'Cairo', 'Segoe UI', Tahoma, sans-serif"})
      EXPECT_TRUE(sheet.contains(QString::fromLatin1(rule))) << rule;
    EXPECT_TRUE(sheet.contains(QStringLiteral("direction: %1;").arg(rtl ? "rtl" : "ltr")));
    // The application font is named before the web font, as a file beside the page.
    EXPECT_TRUE(xpath(browser, "string(/html/head/style[1])").contains("src: url('Cairo.ttf')"));

    // The print document is a separate one, built from nested tables with inline styles. Its parts
    // are therefore found by position and by colour, not by class names.
    const QString print = write_html(folder, QStringLiteral("print_%1_%2_%3.html").arg(c.language).arg(c.rows).arg(c.columns),
                                     p->_current_report_html());
    EXPECT_EQ(run("xmllint", {"--html", "--noout", print}).trimmed(), QString());
    EXPECT_TRUE(xpath(print, "string(/html/body/@style)").endsWith(QStringLiteral("direction:%1;").arg(rtl ? "rtl" : "ltr")));
    EXPECT_EQ(xpath(print, "count(/html/body/table[1]//table/tr)"), "4");
    // The colour marks a total's cell in this document. The count must match the cards on the
    // browser page.
    EXPECT_EQ(xpath(print, "count(//td[contains(@style,'#e8f8ee')])"), QString::number(c.totals));
    const QString data = "/html/body/table[last()]";
    EXPECT_EQ(xpath(print, "count(" + data + "/tr[1]/td[contains(@style,'#1F4E79')])"), QString::number(c.columns));
    if (c.rows == 0) {
      EXPECT_EQ(xpath(print, "string(" + data + "/tr[2]/td/@colspan)"), span);
      EXPECT_EQ(xpath(print, "string(" + data + "/tr[2]/td)"), p->tr_text("report.no_rows"));
      EXPECT_TRUE(xpath(print, "string(" + data + "/tr[2]/td/@style)").contains("font-style:italic"));
    } else {
      // Row 1 holds the headings, so row 2 is the first record. In Arabic the columns are written
      // in reverse, and the amount, fourth of six, becomes the third: 6 - 4 + 1.
      EXPECT_TRUE(xpath(print, "string(" + data + "/tr[2]/td[1]/@style)").contains("background-color:#ffffff;"));
      // The amount column reads the same in both documents, whichever way the columns run.
      EXPECT_EQ(xpath(print, "string(" + data + "/tr[2]/td[" + (rtl ? "3" : "4") + "])"), "12.50");
    }
    EXPECT_TRUE(xpath(print, "string(/html/body/p[last()])").endsWith(QStringLiteral(" \u2014 ") + stamp));
  }
}

// The print time on the paper reads whole in either direction: the PDF,
// read back, holds the date, the time and its "PM" as one run, in the
// header and in the footer.
TEST_F(ReportsOutputTest, ThePrintTimeOnThePdfReadsWholeInBothLanguages) {
  trade();
  set_report_clock([] { return QDateTime(QDate(2026, 3, 7), QTime(21, 5)); });
  const QString stamp = QStringLiteral("2026/03/07 09:05 PM");
  for (const QString code : {"ar", "en"}) {
    SCOPED_TRACE(code.toStdString());
    language(code);
    auto p = page();
    const QString path = folder.filePath("stamp_" + code + ".pdf");
    prompts->texts.push_back(path);
    p->_export_current_pdf();
    ASSERT_EQ(prompts->seen.last().kind, "information") << prompts->seen.last().text.toStdString();
    QString text = run("pdftotext", {path, "-"}).normalized(QString::NormalizationForm_KC);
    // Isolates, embeddings and single direction marks are all removed, so that only the order of
    // the visible characters is compared.
    for (const QChar mark : {QChar(0x202A), QChar(0x202B), QChar(0x202C), QChar(0x2066), QChar(0x2067),
                             QChar(0x2068), QChar(0x2069), QChar(0x200E), QChar(0x200F)})
      text.remove(mark);
    // Every line with the minutes holds the whole time: none is torn apart.
    QStringList timed;
    // The search is for the hour and minutes alone, so a line where the date or the "PM" was
    // separated from them is still collected, and then fails the check for the whole stamp.
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("09:05"))) timed << line;
    EXPECT_EQ(timed.size(), 2) << text.toStdString();
    for (const QString& line : timed) EXPECT_TRUE(line.contains(stamp)) << line.toStdString();
    if (const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !shots.isEmpty())
      QFile::copy(path, QDir(shots).filePath("report_stamp_" + code + ".pdf"));
  }
}

// Rows alternate white and grey in the print document, whatever their count.
TEST_F(ReportsOutputTest, PrintRowsAlternateFromWhite) {
  trade();
  auto p = page();  // sales: two invoices
  const QString print = write_html(folder, "sales_print.html", p->_current_report_html());
  const QString data = "/html/body/table[last()]";
  // One heading row and two invoices. The count is asserted first because the colours below are
  // read by row position.
  ASSERT_EQ(xpath(print, "count(" + data + "/tr)"), "3");
  EXPECT_TRUE(xpath(print, "string(" + data + "/tr[2]/td[1]/@style)").contains("background-color:#ffffff;"));
  EXPECT_TRUE(xpath(print, "string(" + data + "/tr[3]/td[1]/@style)").contains("background-color:#f2f2f2;"));
}

// A statement's lines are separate figures: no grand total in either document
// or the PDF; record lists keep theirs.
TEST_F(ReportsOutputTest, StatementsPrintNoGrandTotal) {
  trade();
  auto p = page();
  struct Case {
    int group;
    int tab;
    const char* key;
    bool totalled;
  };
  // Each case gives the tab position, the report expected there and whether it carries a total.
  // The key is checked after switching, so a moved tab is noticed before the wrong report is
  // judged.
  for (const Case& c : {Case{4, 1, "vat_return", false}, Case{4, 0, "income_statement", false},
                        Case{5, 2, "ar_ap_reconciliation", false}, Case{4, 2, "balance_sheet", false},
                        Case{5, 0, "trial_balance", true}, Case{0, 0, "sales", true}}) {
    SCOPED_TRACE(c.key);
    p->tabs->setCurrentIndex(c.group);
    p->group_tabs[c.group]->setCurrentIndex(c.tab);
    ASSERT_EQ(p->_current_report_key(), c.key);
    // An empty table has no total either, so rows are required before a missing total can mean
    // anything.
    ASSERT_TRUE(p->_current_table_has_rows());
    EXPECT_EQ(p->_current_report_html().contains("#e8f8ee"), c.totalled);
    EXPECT_EQ(p->_browser_report_html().contains("class=\"total-card\""), c.totalled);
  }
  // The VAT summary's PDF: its three lines, and not their sum.
  p->tabs->setCurrentIndex(4);
  p->group_tabs[4]->setCurrentIndex(1);
  const QTableWidget* vat = p->tables["vat_return"];
  QList<double> amounts;
  for (int r = 0; r < vat->rowCount(); ++r) amounts << vat->item(r, 1)->text().toDouble();
  const QString sum = ReportsPage::_fmt(compensated_sum(amounts));
  const QString path = folder.filePath("vat.pdf");
  prompts->texts.push_back(path);
  p->_export_current_pdf();
  ASSERT_EQ(prompts->seen.last().kind, "information");
  const QString text = run("pdftotext", {path, "-"});
  EXPECT_TRUE(text.contains(vat->item(0, 1)->text())) << text.toStdString();
  EXPECT_FALSE(text.contains(sum)) << sum.toStdString();
}

// No program to open the page: the user is told where it was written.
TEST_F(ReportsOutputTest, PreviewWithoutABrowserSaysWhereTheFileIs) {
  // Answers as a system with no program for the page would. The address is still recorded, so the
  // message can be checked for the path.
  struct NoOpener : testing::ScriptedPrompter {
    bool open_url(const QUrl& url) override {
      opened_urls.append(url);
      return false;
    }
  };
  auto none = std::make_shared<NoOpener>();
  // Takes the place of the fixture's prompter until the test body ends, and is gone before
  // TearDown releases the outer one.
  ScopedPrompter scope(none);
  trade();
  auto p = page();
  p->_print_current_report();
  ASSERT_EQ(none->opened_urls.size(), 1);
  const QString path = none->opened_urls[0].toLocalFile();
  // The page stays on disk although nothing opened it; the message would otherwise point to a
  // missing file.
  EXPECT_TRUE(QFileInfo(path).isFile());
  ASSERT_EQ(none->count("warning"), 1);
  EXPECT_EQ(none->last("warning").title, p->tr_text("report.preview_print"));
  EXPECT_TRUE(none->last("warning").text.contains(path)) << none->last("warning").text.toStdString();
  EXPECT_TRUE(none->last("warning").text.contains("لم يتوفر برنامج لفتحه"));
  // The application font travels with the page.
  EXPECT_TRUE(QFileInfo(QFileInfo(path).dir().filePath("Cairo.ttf")).isFile());
}

// The page declares each weight of the application font the program has by
// its own file, and every file it declares lies beside it; with no font files,
// it declares none and the fallback fonts apply.
TEST_F(ReportsOutputTest, PageDeclaresOnlyTheFontFilesBesideIt) {
  trade();
  // Maps the weight in a font rule to the file that must supply it. Both the rules and the copied
  // files are checked against this table.
  const QMap<QString, QString> weights{
      {"400", "Cairo.ttf"}, {"600", "Cairo-SemiBold.ttf"}, {"700", "Cairo-Bold.ttf"}, {"800", "Cairo-ExtraBold.ttf"}};
  struct Case {
    const char* name;
    QStringList files;
  };
  for (const Case& c : {Case{"every weight", weights.values()}, Case{"regular and bold", {"Cairo.ttf", "Cairo-Bold.ttf"}},
                        Case{"bold only", {"Cairo-Bold.ttf"}}, Case{"none", {}}}) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's fonts with this case's selection. The folder is gone when the case
    // ends, so each pass sets its own before building the page.
    QTemporaryDir stand_in;
    ship_fonts(stand_in, c.files);
    set_resource_dir_for_tests(stand_in.path());
    auto p = page();
    p->_preview_current_report();
    ASSERT_FALSE(prompts->opened_urls.isEmpty());
    const QString path = prompts->opened_urls.last().toLocalFile();
    QFile page_file(path);
    ASSERT_TRUE(page_file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page_file.readAll());
    const QDir beside = QFileInfo(path).dir();

    // The pattern stays inside one pair of braces, so a weight is not taken from the next rule.
    // The second pattern finds single-quoted addresses anywhere in the text it is given.
    static const QRegularExpression face(R"(@font-face\s*\{[^}]*font-weight:\s*(\d+);[^}]*\})");
    static const QRegularExpression url(R"(url\(\s*'([^']*)'\s*\))");
    QStringList declared;
    for (const auto& m : face.globalMatch(html)) {
      const auto source = url.match(m.captured(0));
      ASSERT_TRUE(source.hasMatch()) << m.captured(0).toStdString();
      // The match is the first address in the rule, so the program's own file must come before any
      // other source. Weight 700, for instance, must name Cairo-Bold.ttf.
      EXPECT_EQ(source.captured(1).toStdString(), weights.value(m.captured(1)).toStdString());
      declared << source.captured(1);
    }
    QStringList expected = c.files;
    // Both lists are sorted because the order of the font rules is not what is tested. Equal lists
    // mean that no weight was left out and none was declared without its file.
    expected.sort();
    declared.sort();
    EXPECT_EQ(declared.join(' ').toStdString(), expected.join(' ').toStdString());
    // Every local address on the page resolves beside it, to the program's file.
    for (const auto& m : url.globalMatch(html)) {
      const QString target = m.captured(1);
      if (target.startsWith("https://")) continue;  // the web font, when online
      QFile copy(beside.filePath(target));
      ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << target.toStdString();
      // The contents show that the copy was made from the file of the same name and not from
      // another weight.
      EXPECT_EQ(copy.readAll(), ("stand-in " + target).toUtf8()) << target.toStdString();
    }
    // The next page starts from an empty folder.
    ASSERT_TRUE(QDir(beside).removeRecursively());
  }
}

TEST_F(ReportsOutputTest, PreviewFolderBehindALinkIsRefused) {
  trade();
  QString error;
  // The folder's path is taken from the page's own function, so the test follows it if the name
  // changes. This local name hides the fixture's export folder.
  const QString folder = QFileInfo(ReportsPage::_preview_path(&error)).path();
  ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
  // A link cannot be created over something that exists, so the real folder has to go first.
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QFile::link(QTemporaryDir().path(), folder));
  auto p = page();
  p->_preview_current_report();
  // Removes the link itself, not what it points to, and does so before the checks so that a
  // failing one does not leave it behind.
  QFile::remove(folder);
  EXPECT_TRUE(prompts->opened_urls.isEmpty());
  EXPECT_EQ(prompts->seen.last().kind, "warning");
}

// The preview (and the print, which opens it) is written where only its user
// reads it, never into a folder found under a name known beforehand.
TEST_F(ReportsOutputTest, PreviewIsWrittenWhereOnlyItsUserReads) {
  trade();
  // Created before the page and kept until the end of the test, so it covers both clicks.
  const testing::ForeignPaperFolders foreign;
  auto p = page();
  for (const char* key : {"report.preview_print", "report.print"}) {
    SCOPED_TRACE(key);
    QPushButton* button = nullptr;
    for (QPushButton* b : p->findChildren<QPushButton*>())
      if (b->text() == p->tr_text(QString::fromLatin1(key))) button = b;
    ASSERT_NE(button, nullptr);
    // Cleared for each button, so the count below belongs to this click alone.
    prompts->opened_urls.clear();
    button->click();
    ASSERT_EQ(prompts->opened_urls.size(), 1);
    foreign.expect_written_privately(prompts->opened_urls[0].toLocalFile());
  }
}

// A cancelled sale is listed as cancelled, owing nothing: its whole total
// reads as taken back, so the totals add up over every listed row and what
// is left leaves it out.
TEST_F(ReportsPageTest, ACancelledSaleIsMarkedAndCountsAsTakenBack) {
  trade();
  // One piece at 35 plus 5.25 tax, paid in full and then cancelled. Listed totals become 69 + 23 +
  // 40.25 = 132.25.
  const qint64 cancelled = sell(header(40.25, 5.25, 40.25), {line(coffee, 1, 35)}).value("id").toLongLong();
  sales.cancel_sale(cancelled, std::nullopt, QStringLiteral("المدير"));
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'app_language'", {language});
    auto p = page();
    const QTableWidget* table = p->tables["sales"];
    // The row is found by its invoice number, because the order of the listing is not part of this
    // test.
    const QString number = sql_value("SELECT invoice_no FROM sales_invoices WHERE id = ?", {cancelled}).toString();
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 0)->text() == number) row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.status")))->text(),
              p->tr_text("sales.cancelled"));
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.remaining")))->text(), "0.00");
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.total")))->text(), "40.25");
    const auto totals = shown_totals(*p, "sales");
    ASSERT_FALSE(totals.isEmpty());
    EXPECT_EQ(totals[0].header, p->tr_text("report.col.total"));
    EXPECT_NEAR(totals[0].value, sql_value("SELECT SUM(total) FROM sales_invoices").toDouble(), 1e-9);
    // The footer adds up as its labels say: total − returned = what is left.
    std::optional<double> returned, left;
    for (const auto& total : totals) {
      if (total.header == p->tr_text("report.col.returned")) returned = total.value;
      if (total.header == p->tr_text("report.col.total_after_returns")) left = total.value;
    }
    // Either value stays empty if its column has no total, and the check stops the test before
    // they are read. The figures are 23 + 40.25 = 63.25 taken back and 132.25 - 63.25 = 69 left.
    ASSERT_TRUE(returned && left);
    EXPECT_NEAR(totals[0].value - *returned, *left, 1e-9);
    EXPECT_GE(*returned, 40.25);
    // The printed report's total card says the same.
    EXPECT_TRUE(p->_browser_report_html().contains(format_fixed(totals[0].value, 2)));
  }
}

// A returned sale is listed with what is left of it: 69 on credit with 40
// paid and 23 of it returned still owes 6; the stored sale keeps its 29.
TEST_F(ReportsPageTest, AReturnedSaleIsListedWithWhatIsLeftOfIt) {
  trade();
  // The total of 69 belongs to one sale in trade(), so it is enough to find the number. That
  // number then finds the row in both languages.
  const QString number = sql_value("SELECT invoice_no FROM sales_invoices WHERE total = 69").toString();
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'app_language'", {language});
    auto p = page();
    p->resize(1366, 768);
    p->show();
    const QTableWidget* table = p->tables["sales"];
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 0)->text() == number) row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.total")))->text(), "69.00");
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.paid")))->text(), "40.00");
    EXPECT_EQ(table->item(row, column_of(table, p->tr_text("report.col.remaining")))->text(), "6.00");
    testing::shoot_screen(*p, language + "_sales_report_returned");
    // Its seller's figures count it alike: 6 owed, and the 40 with the 23
    // of the cash sale taken.
    p->group_tabs[0]->setCurrentIndex(2);
    ASSERT_EQ(p->_current_report_key(), "employee_sales");
    const QTableWidget* sellers = p->tables["employee_sales"];
    // Neither sale names an employee, so both fall into one row, labelled as not specified in the
    // interface language. Its two parts, 6 and 63, add up to the 69 left after the return.
    ASSERT_EQ(sellers->rowCount(), 1);
    EXPECT_EQ(sellers->item(0, column_of(sellers, p->tr_text("report.col.credit_sales")))->text(), "6.00");
    EXPECT_EQ(sellers->item(0, column_of(sellers, p->tr_text("report.col.cash_sales")))->text(), "63.00");
    EXPECT_EQ(sellers->item(0, column_of(sellers, p->tr_text("report.col.employee")))->text(),
              language == "ar" ? "غير محدد" : "Not specified");
    testing::shoot_screen(*p, language + "_employee_sales_returned");
  }
  // The report works out the 6 while reading. The invoice must still hold 69 - 40 = 29 afterwards,
  // since showing a report changes no document.
  EXPECT_EQ(sql_value("SELECT remaining FROM sales_invoices WHERE invoice_no = ?", {number}).toDouble(), 29.0);
}

// The balance sheet's sections and its own lines read in the interface
// language, as its accounts do; the figures stay.
TEST_F(ReportsPageTest, TheBalanceSheetSpeaksTheInterfaceLanguage) {
  trade();
  // Looks for one character of the basic Arabic block. It is applied to the English page only,
  // where no cell may contain any.
  const auto arabic = [](const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x0600 && ch.unicode() <= 0x06FF; });
  };
  const struct {
    const char* language;
    QStringList sections;
    QStringList lines;
  } cases[] = {
      {"ar", {"الأصول", "حقوق الملكية", "الإجمالي"},
       {"صافي الربح (الأرباح المحتجزة)", "إجمالي الأصول", "إجمالي الالتزامات وحقوق الملكية"}},
      {"en", {"Assets", "Equity", "Total"},
       {"Net Profit (Retained Earnings)", "Total Assets", "Total Liabilities and Equity"}},
  };
  // One list per language, filled row by row, so the comparison at the end covers the order of the
  // rows as well as their amounts.
  QStringList figures[2];
  for (int i = 0; i < 2; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.language);
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'app_language'", {c.language});
    auto p = page();
    p->resize(1366, 768);
    p->show();
    p->tabs->setCurrentIndex(4);
    p->group_tabs[4]->setCurrentIndex(2);
    ASSERT_EQ(p->_current_report_key(), "balance_sheet");
    const QTableWidget* table = p->tables["balance_sheet"];
    ASSERT_GT(table->rowCount(), 3);
    QSet<QString> sections;
    QStringList codeless;
    for (int r = 0; r < table->rowCount(); ++r) {
      sections.insert(table->item(r, 0)->text());
      // A row without an account code is one of the sheet's own lines and not an account. They are
      // collected in order, so the check below fixes their sequence too.
      if (table->item(r, 1)->text().isEmpty()) codeless << table->item(r, 2)->text();
      figures[i] << table->item(r, 3)->text();
      if (QString(c.language) == "en")
        for (int col = 0; col < table->columnCount(); ++col)
          EXPECT_FALSE(arabic(table->item(r, col)->text())) << table->item(r, col)->text().toStdString();
    }
    for (const QString& section : c.sections) EXPECT_TRUE(sections.contains(section)) << section.toStdString();
    EXPECT_EQ(codeless, c.lines);
    testing::shoot_screen(*p, QString(c.language) + "_balance_sheet");
  }
  EXPECT_EQ(figures[0], figures[1]);
}

TEST_F(ReportsPageTest, TotalsAreDecidedByColumnKey) {
  auto p = page();
  const QStringList keys{"entry_no", "account_code", "debit", "credit", "average_cost", "balance", "qty_in"};
  const QStringList headers{"رقم القيد", "رمز الحساب", "مدين", "دائن", "متوسط التكلفة", "الرصيد التراكمي", "داخل"};
  const QList<QStringList> rows{{"1", "1101", "10.000", "", "5.000", "3.000", "١٢"},
                                {"2", "4101", "1,250.000", " 3.5 ", "6.000", "4.000", "3"}};
  const auto totals = p->_numeric_totals(keys, headers, rows);
  // Only debit and the quantity in are totalled. Entry and account numbers are identifiers, an
  // average cost or a running balance means nothing when added up, and the credit column, with a
  // blank and a padded 3.5, gets no total here.
  ASSERT_EQ(totals.size(), 2);
  EXPECT_EQ(totals[0].header, "مدين");
  // The thousands comma is read as grouping: 10 + 1,250 = 1260. The quantity column mixes
  // Arabic-Indic and Latin digits, 12 and 3, and gives 15.
  EXPECT_DOUBLE_EQ(totals[0].value, 1260.0);
  EXPECT_EQ(totals[1].header, "داخل");
  EXPECT_DOUBLE_EQ(totals[1].value, 15.0);
  // Without rows there is no list of zeros but no total at all, which is why an empty report shows
  // no total card.
  EXPECT_TRUE(p->_numeric_totals(keys, headers, {}).isEmpty());
}

// Covers the functions that need no page or database, so it runs without the fixture; only the
// application object is set up first.
TEST(ReportTotals, DecidedByColumnKey) {
  testing::ensure_gui_app();
  EXPECT_TRUE(is_identifier_column("account_code"));
  EXPECT_TRUE(is_identifier_column("reference_no"));
  EXPECT_FALSE(is_identifier_column("amount"));
  // Text that is no plain number is shown as zero, and here a thousands comma is enough for that,
  // unlike in the totals above. The text "nan" also becomes zero, so it does not appear as an
  // amount.
  EXPECT_EQ(ReportsPage::_fmt(QVariant("1,000")), "0.000");
  EXPECT_EQ(ReportsPage::_fmt(QVariant("nan")), "0.000");
  EXPECT_EQ(ReportsPage::_fmt(12000.5), "12000.500");
  // A whole number is shown without decimals, and a missing value as an empty cell, not as 0.
  EXPECT_EQ(ReportsPage::_display(QVariant(qint64(7))), "7");
  EXPECT_EQ(ReportsPage::_display(QVariant()), "");
}

}  // namespace
}  // namespace tarnu
