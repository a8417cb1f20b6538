// Every list of sales and purchases, opened from the main window as a user
// opens it, on a real database holding documents returned in part and in
// whole: each row adds up the way its headers say, a document reads the
// same status and the same figure for what is left in every list, and each
// footer is the sum of its rows (and adds up the way its labels say). The
// reports' sales list is checked in its XLSX export too.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/widgets/total_frame.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// A list as its user reads it: cells under their headers' texts.
struct ShownList {
  QStringList headers;
  QList<QStringList> rows;
  // A header that is not in the list fails the test but does not stop it: `value(-1)` then gives
  // an empty string, as does a row out of range. When two columns share a header, the first one is
  // read.
  QString cell(int row, const QString& header) const {
    const qsizetype column = headers.indexOf(header);
    EXPECT_GE(column, 0) << header.toStdString();
    return rows.value(row).value(column);
  }
  // Takes the grouping commas out before parsing, so "1,234.50" is read as 1234.5. Text that is no
  // number fails the test and names its header, and the caller still gets a value back and goes
  // on.
  double figure(int row, const QString& header) const {
    const QString text = cell(row, header);
    double value = 0.0;
    EXPECT_TRUE(try_parse_number(QString(text).remove(QLatin1Char(',')), &value)) << header.toStdString() << " " << text.toStdString();
    return value;
  }
  // Gives the first row whose cell under `header` equals `text` exactly, or -1 when there is none.
  // Callers assert on the result before they use it as a row, since `cell` would turn -1 into
  // empty text.
  int row_of(const QString& header, const QString& text) const {
    const qsizetype column = headers.indexOf(header);
    for (int r = 0; r < rows.size(); ++r)
      if (rows[r].value(column) == text) return r;
    return -1;
  }
};

// Copies the texts out of the widget, so the result stays as it was when the table is filtered or
// refilled later. Each column needs a header item, since its text is read without a null check.
ShownList shown(const QTableWidget& table) {
  ShownList list;
  for (int c = 0; c < table.columnCount(); ++c) list.headers << table.horizontalHeaderItem(c)->text();
  for (int r = 0; r < table.rowCount(); ++r) {
    QStringList cells;
    // A cell that was never given an item becomes an empty string rather than being skipped, which
    // keeps later cells of the row under their own headers.
    for (int c = 0; c < table.columnCount(); ++c) cells << (table.item(r, c) ? table.item(r, c)->text() : QString());
    list.rows << cells;
  }
  return list;
}

// The workbook's header row and rows, as openpyxl reads them.
ShownList workbook(const QString& path) {
  // Reading starts at sheet row 5, so that row must hold the headers, and whatever is written
  // below the list would count as rows too. Empty cells print as nothing between tabs, which keeps
  // the columns aligned, and `repr` prints a float with all the digits it needs.
  const QString script = QStringLiteral(
      "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
      "for row in ws.iter_rows(min_row=5, values_only=True):\n"
      "  print('\\t'.join('' if v is None else (repr(v) if isinstance(v, float) else str(v)) for v in row))\n");
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
  // The result of the wait is not looked at. If Python fails to start or prints nothing, the
  // output is empty and the function returns an empty list, which the caller's comparison of
  // headers then reports.
  python.waitForFinished(60000);
  // Skipping empty parts drops the piece after the last line break, which would otherwise become
  // an extra row with no cells.
  QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ShownList list;
  // `takeFirst` must not be called on an empty list, so this return has to come before it.
  if (lines.isEmpty()) return list;
  list.headers = lines.takeFirst().split(QLatin1Char('\t'));
  for (const QString& line : lines) list.rows << line.split(QLatin1Char('\t'));
  return list;
}

// The totals under a list as its user reads them: each figure under its caption.
QHash<QString, double> footer_of(const QWidget& page) {
  // Goes through all frames below the page at any depth and keeps those that hold both a caption
  // label and a value label. If two frames had the same caption, the later one would replace the
  // earlier in the result.
  QHash<QString, double> figures;
  for (const QFrame* frame : page.findChildren<QFrame*>()) {
    // Looking at direct children only ties a figure to the frame that holds it. A recursive search
    // would also let an outer frame find the labels of the first total nested in it.
    const auto* caption = frame->findChild<QLabel*>(QStringLiteral("fieldLabel"), Qt::FindDirectChildrenOnly);
    const auto* value = frame->findChild<QLabel*>(QStringLiteral("summaryValueLabel"), Qt::FindDirectChildrenOnly);
    if (!caption || !value) continue;
    double figure = 0;
    EXPECT_TRUE(try_parse_number(value->text(), &figure)) << caption->text().toStdString();
    figures.insert(caption->text(), figure);
  }
  return figures;
}

// Money counts as equal when it differs by less than half a cent: 5.004 matches 5.00 and 5.01 does
// not. This absorbs the binary rounding left by adding and subtracting doubles.
bool same(double a, double b) { return std::fabs(a - b) < 0.005; }

// One document of the fixture and what every list must say of it.
struct Document {
  // The number is what ties a document to its row, since lists may order their rows differently.
  QString number;
  // Never null, because the tests read its first character to tell whether there was a return. It
  // also serves as the tail of translation keys: "partly_returned" becomes "sales.partly_returned"
  // or "purchase_invoices.status_partly_returned".
  const char* state;  // "partly_returned", "returned" or "" (no return)
  double left;        // what is left of it after its returns
};

class DocumentListsTest : public PreparedDbTest {
 protected:
  // Builds three sales and three purchases through the services, in the same pattern on both
  // sides: one returned in part, one returned whole, one kept. The base class comes first because
  // all that follows writes to its database, and the application must exist before it is styled.
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    apply_application_style();
    // The fixture keeps its own pointer to the prompter, so a test can queue answers in it and
    // afterwards read which prompts were seen.
    prompts = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    boss = insert_test_user("boss", "Secret123", 1, "Boss Person");
    // The session is opened before the first sale, so the cash sale and its return both fall
    // within it.
    CashierService().open_session(boss, 100);
    ProductService catalogue;
    Record coffee{{"code", "C1"}, {"name_ar", "قهوة"}, {"main_unit_id", 1}, {"public_sale_price", 5}};
    // Fifty units in stock are ample: the fixture sells 3 + 2 + 1 = 6 of them, and the purchases
    // add more.
    coffee_id = catalogue.save_product(boss, coffee, {Record{{"warehouse_id", 1}, {"opening_balance", 50}}});
    Record buyer{{"code", "C-2"}, {"name", "Ali Buyer"}};
    const qint64 buyer_id = CustomerService().save_customer(boss, buyer);

    SalesService sales;
    // Makes one line of a sale or of a sales return. The discount belongs to the line and is 0
    // unless given; a discount on the whole invoice goes into the invoice's own record instead.
    const auto sold = [this](double quantity, double price, double discount = 0) {
      return Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", quantity},
                    {"unit_price", price},     {"discount", discount}};
    };
    // Cash, 3 x 5 with a line discount and VAT; two of the three come back.
    const Record partly = sales.complete_sale(
        boss, {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", "نقد"}, {"paid_amount", 16.10}, {"created_by_user_id", boss}},
        {sold(3, 5, 1)});
    // The sale above comes to 3 x 5 - 1 = 14, and 14 with 15 percent added is the 16.10 handed
    // over. The return is tied to it by the invoice id and brings back two units, so one stays
    // sold.
    sales.create_sales_return(boss, {{"invoice_id", partly.value("id")}}, {sold(2, 5)});
    // On credit, with an invoice discount; all of it comes back.
    const Record wholly = sales.complete_sale(
        boss, {{"customer_id", buyer_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}, {"discount", 2}, {"created_by_user_id", boss}},
        {sold(2, 6)});
    sales.create_sales_return(boss, {{"invoice_id", wholly.value("id")}}, {sold(2, 6)});
    // By card, never returned.
    const Record kept = sales.complete_sale(
        boss, {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", "شبكة"}, {"created_by_user_id", boss}}, {sold(1, 5)});
    // The order is fixed: partly returned, returned, kept. The filter test picks documents by
    // these positions. The 0 of the first entry is just a placeholder until the next statement
    // fills it in.
    sold_documents = {{partly.value("invoice_no").toString(), "partly_returned", 0},
                      {wholly.value("invoice_no").toString(), "returned", 0},
                      {kept.value("invoice_no").toString(), "", stored("SELECT total FROM sales_invoices WHERE id = ?", kept.value("id"))}};
    // What is left is worked out from the stored invoice and its stored returns, not from a list,
    // so the lists are compared with a figure they did not produce themselves.
    sold_documents[0].left = stored("SELECT total FROM sales_invoices WHERE id = ?", partly.value("id")) -
                             stored("SELECT SUM(total) FROM sales_returns WHERE invoice_id = ?", partly.value("id"));

    Record supplier{{"name", "Tea House"}};
    supplier_id = SupplierService().save_supplier(boss, supplier);
    PurchaseService purchases;
    // The purchase counterpart of `sold`: the same line, but with the price under `unit_cost`.
    const auto bought = [this](double quantity, double cost, double discount = 0) {
      return Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", quantity},
                    {"unit_cost", cost},       {"discount", discount}};
    };
    // Paid in cash, with a discount; one of ten goes back.
    const Record bought_partly = purchases.complete_purchase(
        boss, {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "نقد"}, {"paid", 20},
               {"discount", 1.5}, {"tax_percent", 15}},
        {bought(10, 3.33)});
    // The invoice is 10 x 3.33 = 33.30 less 1.50, or 31.80 before tax. The figures are uneven on
    // purpose of the sums: 15 percent of one unit is 0.4995, which is no whole number of cents.
    // Paying 20 leaves part of the invoice open.
    purchases.create_purchase_return(boss, {{"invoice_id", bought_partly.value("id")}}, {bought(1, 3.33)});
    // On credit; all of it goes back.
    const Record bought_wholly = purchases.complete_purchase(
        boss, {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}, {"tax_percent", 15}},
        {bought(4, 2.5)});
    purchases.create_purchase_return(boss, {{"invoice_id", bought_wholly.value("id")}}, {bought(4, 2.5)});
    const Record bought_kept = purchases.complete_purchase(
        boss, {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}}, {bought(2, 7)});
    // The kept purchase has no returns, and SQL's SUM over no rows is NULL. COALESCE turns that
    // into 0, so its whole total is left.
    const auto left_of = [this](const Record& invoice) {
      return stored("SELECT total FROM purchase_invoices WHERE id = ?", invoice.value("id")) -
             stored("SELECT COALESCE(SUM(total), 0) FROM purchase_returns WHERE invoice_id = ?", invoice.value("id"));
    };
    // Same order as `sold_documents`, and likewise relied on by position.
    bought_documents = {{bought_partly.value("invoice_no").toString(), "partly_returned", left_of(bought_partly)},
                        {bought_wholly.value("invoice_no").toString(), "returned", 0},
                        {bought_kept.value("invoice_no").toString(), "", left_of(bought_kept)}};
  }
  // Style sheet and layout direction belong to the whole application and would carry over into the
  // next test. The direction matters when an assertion ends a test during its Arabic pass, before
  // the English pass has set it back.
  void TearDown() override {
    scoped.reset();
    qApp->setStyleSheet(QString());
    QApplication::setLayoutDirection(Qt::LeftToRight);
    PreparedDbTest::TearDown();
  }
  // The boss's main window in `language`, on the shop's screen.
  struct BossWindow {
    // The window is declared before the screen, so it is destroyed after it. The screen is built
    // on a reference to the window and must go first.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ShopScreen> screen;
  };
  // The language setting and the layout direction are put in place before the window is made, so
  // that it is built with them. The sign-in uses the name and password that `SetUp` gave the boss.
  static BossWindow boss_window(const QString& language) {
    put_setting(QStringLiteral("app_language"), language);
    QApplication::setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    // The screen starts as null because it can be made only once the window exists. Returning the
    // struct moves the pointers and leaves the window itself where it is, so the screen's
    // reference stays good.
    BossWindow shown{make_main_window(signed_in(QStringLiteral("boss"), QStringLiteral("Secret123"))), nullptr};
    shown.screen = std::make_unique<ShopScreen>(*shown.window);
    return shown;
  }
  // A sale of two coffees paid 10 in cash, and a purchase of one on credit, each cancelled.
  Record cancelled_cash_sale() {
    SalesService sales;
    const Record sale = sales.complete_sale(
        boss, {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", "نقد"}, {"paid_amount", 10}, {"created_by_user_id", boss}},
        {Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", 2}, {"unit_price", 5}}});
    // Cancelling comes after the sale is complete, and the record returned is the one from
    // completion. Use it for the id and the invoice number; it says nothing of the cancellation.
    sales.cancel_sale_invoice(sale.value("id"), boss);
    return sale;
  }
  Record cancelled_credit_purchase() {
    PurchaseService purchases;
    const Record purchase = purchases.complete_purchase(
        boss, {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}},
        {Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", 1}, {"unit_cost", 4}}});
    // As with the sale, the record returned dates from before the cancellation.
    purchases.cancel_purchase_invoice(purchase.value("id").toLongLong(), boss);
    return purchase;
  }
  // Reads a single number straight from the database in a session of its own. The statement must
  // have exactly one placeholder, which `id` fills.
  static double stored(const char* sql, const QVariant& id) {
    return db_session([&](Connection& c) { return c.execute(QString::fromUtf8(sql), {id}).scalar().toDouble(); });
  }

  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  qint64 boss = 0;
  qint64 coffee_id = 0;
  qint64 supplier_id = 0;
  QList<Document> sold_documents;
  QList<Document> bought_documents;
};

TEST_F(DocumentListsTest, EveryListAddsUpAfterReturnsAndSaysTheSameOfEachDocument) {
  // One folder serves both passes; the language at the front of each file name keeps the second
  // workbook from overwriting the first.
  QTemporaryDir folder;
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    const BossWindow shown_window = boss_window(language);
    MainWindow* window = shown_window.window.get();
    window->show();
    const Translator words(language);
    const auto tr = [&words](const char* key) { return words.text(QString::fromLatin1(key)); };
    // What every list says of a document: its status text and what is left.
    QHash<QString, QPair<QString, double>> said;
    // The first list to mention a document sets the reference and later ones are held against it.
    // The register speaks first, so the report and the workbook are compared with the register.
    // The hash is new for each language, because the status texts differ.
    const auto says = [&said](const QString& list, const QString& number, const QString& status, double left) {
      SCOPED_TRACE(list.toStdString() + " " + number.toStdString());
      if (!said.contains(number)) said.insert(number, {status, left});
      EXPECT_EQ(status, said.value(number).first);
      EXPECT_TRUE(same(left, said.value(number).second)) << left << " vs " << said.value(number).second;
    };

    // ---- the sales register
    window->_show_page(QStringLiteral("sales_invoices"));
    auto* sales_page = window->findChild<SalesInvoicesPage*>();
    ASSERT_NE(sales_page, nullptr);
    // Runs the event loop for a moment, so that pending layout and painting can happen before the
    // picture is taken.
    QTest::qWait(30);
    shoot_screen(*window, language + QStringLiteral("_document_lists_sales_register"));
    const ShownList sales_register = shown(*sales_page->invoices_table);
    // Exactly the fixture's three sales: `SetUp` runs anew for each test, so documents made by the
    // other tests do not show up here.
    ASSERT_EQ(sales_register.rows.size(), 3);
    // Each of these texts does double duty: it is a column header of the register and the caption
    // of that column's total in the footer.
    const QString number = tr("pos.invoice_no"), subtotal = tr("pos.subtotal"), discount = tr("pos.discount"),
                  tax = tr("pos.tax"), total = tr("pos.col_total"), returned = tr("sales.returned_amount"),
                  after = tr("sales.total_after_returns"), paid = tr("pos.paid"), remaining = tr("pos.remaining");
    for (const Document& document : sold_documents) {
      const int r = sales_register.row_of(number, document.number);
      ASSERT_GE(r, 0);
      const auto f = [&](const QString& header) { return sales_register.figure(r, header); };
      EXPECT_TRUE(same(f(subtotal) - f(discount) + f(tax), f(total))) << document.number.toStdString();
      EXPECT_TRUE(same(f(total) - f(returned), f(after))) << document.number.toStdString();
      // For the sale that came back whole nothing is left, so the row adds up only if paid and
      // remaining cancel each other out.
      EXPECT_TRUE(same(f(after) - f(paid), f(remaining))) << document.number.toStdString();
      EXPECT_TRUE(same(f(after), document.left)) << document.number.toStdString();
      // An empty state starts with the terminating zero, which is false, and so reads as
      // completed. The joined key is a temporary that lives to the end of the expression, by which
      // time `tr` has copied it.
      const QString status = *document.state ? tr((std::string("sales.") + document.state).c_str()) : tr("sales.completed");
      // Hands over the figure as shown in the row, not the stored one, so that lists are compared
      // with each other; the line before has already compared the row with the database.
      says("register", document.number, sales_register.cell(r, tr("sales.status")), f(after));
      EXPECT_EQ(sales_register.cell(r, tr("sales.status")), status);
    }
    // The footer: each caption's figure the sum of its column.
    const QHash<QString, double> sales_sums = footer_of(*sales_page);
    for (const QString& header : {subtotal, discount, tax, total, returned, after, paid, remaining}) {
      double sum = 0;
      for (int r = 0; r < sales_register.rows.size(); ++r) sum += sales_register.figure(r, header);
      // This has to be an assertion of presence: `value` gives 0 for a missing caption, and a
      // column that sums to 0 would then pass without any footer.
      ASSERT_TRUE(sales_sums.contains(header)) << header.toStdString();
      EXPECT_TRUE(same(sales_sums.value(header), sum)) << header.toStdString();
    }
    EXPECT_TRUE(same(sales_sums.value(subtotal) - sales_sums.value(discount) + sales_sums.value(tax), sales_sums.value(total)));
    EXPECT_TRUE(same(sales_sums.value(total) - sales_sums.value(returned), sales_sums.value(after)));
    EXPECT_TRUE(same(sales_sums.value(after) - sales_sums.value(paid), sales_sums.value(remaining)));

    // ---- the reports' sales list, its printed totals and its workbook
    window->_show_page(QStringLiteral("reports"));
    auto* reports = window->findChild<ReportsPage*>();
    ASSERT_NE(reports, nullptr);
    reports->tabs->setCurrentIndex(0);
    reports->group_tabs[0]->setCurrentIndex(0);
    // The tabs are chosen by position, so this makes sure the position still leads to the report
    // meant before anything is read from it.
    ASSERT_EQ(reports->_current_report_key(), QStringLiteral("sales"));
    QTest::qWait(30);
    shoot_screen(*window, language + QStringLiteral("_document_lists_sales_report"));
    const ShownList sales_report = shown(*reports->tables.value(QStringLiteral("sales")));
    const QString path = folder.filePath(language + QStringLiteral("_sales.xlsx"));
    // The path is queued before the export starts, because the export asks for its file while it
    // runs and the scripted prompter must have the answer ready.
    prompts->texts.push_back(path);
    reports->_export_current();
    // The last prompt being an information message shows that the export reported its end, so the
    // workbook can be opened.
    ASSERT_EQ(prompts->seen.last().kind, "information");
    const ShownList sheet = workbook(path);
    // Equal headers let the same column titles find the cells in both the table and the workbook.
    // Equal row counts below then rule out extra rows, such as a line of totals under the list.
    ASSERT_EQ(sheet.headers, sales_report.headers);
    ASSERT_EQ(sheet.rows.size(), sales_report.rows.size());
    // Titles come from the page itself, so they follow the language of the current pass.
    const auto column = [&](const char* key) { return reports->_column_title(QString::fromLatin1(key)); };
    const QStringList report_money{column("total"), column("returned"), column("total_after_returns"), column("paid"),
                                   column("remaining")};
    // Runs the same checks on the table and on the workbook. The pairs hold pointers, so neither
    // list is copied.
    for (const auto& [name, list] : {std::pair{"report", &sales_report}, std::pair{"workbook", &sheet}}) {
      SCOPED_TRACE(name);
      for (const Document& document : sold_documents) {
        const int r = list->row_of(column("number"), document.number);
        ASSERT_GE(r, 0);
        const auto f = [&](const char* key) { return list->figure(r, column(key)); };
        EXPECT_TRUE(same(f("total") - f("returned"), f("total_after_returns"))) << document.number.toStdString();
        EXPECT_TRUE(same(f("total_after_returns") - f("paid"), f("remaining"))) << document.number.toStdString();
        // The register's paper total and what is left of it.
        const int in_register = sales_register.row_of(number, document.number);
        // The row is looked up again by number in the register, as the two lists need not share an
        // order.
        EXPECT_TRUE(same(f("total"), sales_register.figure(in_register, total)));
        EXPECT_TRUE(same(f("paid"), sales_register.figure(in_register, paid)));
        says(name, document.number, list->cell(r, column("status")), f("total_after_returns"));
      }
    }
    // These totals are computed by the page from the headers and cell texts just read, and are
    // then compared with a plain sum of the same cells.
    QHash<QString, double> report_sums;
    for (const ReportTotal& figure : reports->_numeric_totals(reports->column_keys.value(QStringLiteral("sales")),
                                                              sales_report.headers, sales_report.rows))
      report_sums.insert(figure.header, figure.value);
    for (const QString& header : report_money) {
      double sum = 0;
      for (int r = 0; r < sales_report.rows.size(); ++r) sum += sales_report.figure(r, header);
      // The default of -1 makes a missing total fail. With the usual default of 0 it would pass
      // for a column that sums to 0.
      EXPECT_TRUE(same(report_sums.value(header, -1), sum)) << header.toStdString();
    }
    EXPECT_TRUE(same(report_sums[column("total_after_returns")], sales_sums.value(after)));

    // ---- the employee report: the same sales, after their returns
    reports->group_tabs[0]->setCurrentIndex(2);
    ASSERT_EQ(reports->_current_report_key(), QStringLiteral("employee_sales"));
    QTest::qWait(30);
    shoot_screen(*window, language + QStringLiteral("_document_lists_employee_sales"));
    const ShownList employees = shown(*reports->tables.value(QStringLiteral("employee_sales")));
    // The boss made all three sales, so the report has a single row, and the checks below read row
    // 0.
    ASSERT_EQ(employees.rows.size(), 1);
    const auto e = [&](const char* key) { return employees.figure(0, column(key)); };
    // The sale that came back whole still counts as an invoice, though it adds nothing to the
    // amounts.
    EXPECT_EQ(employees.cell(0, column("invoices_count")), QStringLiteral("3"));
    EXPECT_TRUE(same(e("cash_sales") + e("card_sales") + e("credit_sales"), e("total_sales")));
    EXPECT_TRUE(same(e("total_sales"), sales_sums.value(after)));
    // The fixture's one credit sale has no paid amount and comes back whole, which is what lets
    // these two figures be compared here.
    EXPECT_TRUE(same(e("credit_sales"), sales_sums.value(remaining)));
    EXPECT_TRUE(same(e("opening_amount") + e("cash_received") - e("cash_paid_out"), e("cash_to_deliver")));

    // ---- the purchase list and its footer
    window->_show_page(QStringLiteral("purchase_invoices"));
    auto* purchase_page = window->findChild<PurchaseInvoicesPage*>();
    ASSERT_NE(purchase_page, nullptr);
    QTest::qWait(30);
    shoot_screen(*window, language + QStringLiteral("_document_lists_purchases"));
    const ShownList purchase_list = shown(*purchase_page->invoices_table);
    ASSERT_EQ(purchase_list.rows.size(), 3);
    const auto ptr = [&tr](const char* key) { return tr((std::string("purchase_invoices.") + key).c_str()); };
    // "Total" means different things in the two lists. Here `col_total` is the amount before
    // discount and tax, and `col_net_total` the one after; in the sales register `pos.col_total`
    // is already the final amount.
    const QString gross = ptr("col_total"), cut = ptr("col_discount"), vat = ptr("col_tax"), net = ptr("col_net_total"),
                  took = ptr("returns_label"), left = ptr("after_returns_label"), settled = ptr("col_paid"),
                  owed = ptr("col_remaining");
    for (const Document& document : bought_documents) {
      const int r = purchase_list.row_of(ptr("col_invoice_no"), document.number);
      ASSERT_GE(r, 0);
      const auto f = [&](const QString& header) { return purchase_list.figure(r, header); };
      EXPECT_TRUE(same(f(gross) - f(cut) + f(vat), f(net))) << document.number.toStdString();
      EXPECT_TRUE(same(f(net) - f(took), f(left))) << document.number.toStdString();
      EXPECT_TRUE(same(f(left) - f(settled), f(owed))) << document.number.toStdString();
      EXPECT_TRUE(same(f(left), document.left)) << document.number.toStdString();
      const QString status = *document.state ? ptr((std::string("status_") + document.state).c_str()) : ptr("status_completed");
      EXPECT_EQ(purchase_list.cell(r, ptr("status_label")), status) << document.number.toStdString();
      // In English the words of a sale; in Arabic the purchase list's own
      // (a purchase "مرتجع", a sale "مسترجعة").
      if (language == QLatin1String("en") && *document.state) {
        EXPECT_EQ(status, tr((std::string("sales.") + document.state).c_str()));
      }
    }
    // The footer's captions: the Part's four, then what the returns took and what is left.
    const QHash<QString, double> purchase_sums = footer_of(*purchase_page);
    // Pairs a footer caption with the header of the column it sums. The first three differ in
    // wording and the rest are the same text. The order counts, since the sums after the loop pick
    // the figures by position.
    const QList<std::pair<QString, QString>> purchase_footer{
        {ptr("subtotal_label"), gross},  {ptr("discount_label"), cut},    {ptr("tax_label"), vat},
        {ptr("col_net_total"), net},     {took, took},                    {left, left},
        {settled, settled},              {owed, owed}};
    QList<double> footer;
    for (const auto& [caption, header] : purchase_footer) {
      ASSERT_TRUE(purchase_sums.contains(caption)) << caption.toStdString();
      double sum = 0;
      for (int r = 0; r < purchase_list.rows.size(); ++r) sum += purchase_list.figure(r, header);
      EXPECT_TRUE(same(purchase_sums.value(caption), sum)) << header.toStdString();
      footer << purchase_sums.value(caption);
    }
    // Positions follow the list above: 0 before discount, 1 discount, 2 tax, 3 net, 4 returned, 5
    // left, 6 paid, 7 remaining.
    EXPECT_TRUE(same(footer[0] - footer[1] + footer[2], footer[3]));
    EXPECT_TRUE(same(footer[3] - footer[4], footer[5]));
    EXPECT_TRUE(same(footer[5] - footer[6], footer[7]));
  }
}

// Each choice of a list's status filter lists exactly the rows that read
// that status; every row shown, cancelled or altered too, adds up the way
// its headers say, and each footer figure is the sum of its column's cells.
TEST_F(DocumentListsTest, EachStatusChoiceListsExactlyTheRowsThatReadIt) {
  // The extra documents are made before the loop, so both language passes see the same four
  // purchases and five sales.
  SalesService sales;
  const Record cancelled_sale = cancelled_cash_sale();
  // Partly returned, then altered behind the books' back: it reads tampered.
  const Record altered = sales.complete_sale(
      boss, {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", "شبكة"}, {"created_by_user_id", boss}},
      {Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", 2}, {"unit_price", 5}}});
  // The return is made while the invoice is still as it was signed, and the alteration follows it.
  sales.create_sales_return(boss, {{"invoice_id", altered.value("id")}},
                            {Record{{"product_id", coffee_id}, {"product_name", "قهوة"}, {"quantity", 1}, {"unit_price", 5}}});
  // Its paper still adds up: only the signature tells.
  db_session([&](Connection& c) {
    // Both columns rise by the same 1, so subtotal - discount + tax still equals total, and the
    // row can be held to the same sums as the others.
    c.execute("UPDATE sales_invoices SET subtotal = subtotal + 1, total = total + 1 WHERE id = ?", {altered.value("id")});
  });
  const Record cancelled_purchase = cancelled_credit_purchase();

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    const BossWindow shown_window = boss_window(language);
    MainWindow* window = shown_window.window.get();
    const Translator words(language);
    const auto tr = [&words](const std::string& key) { return words.text(QString::fromStdString(key)); };
    const auto ptr = [&tr](const std::string& key) { return tr("purchase_invoices." + key); };
    struct List {
      const char* page;
      // These two are header texts, used to find the number and status columns.
      QString number, status;
      // Caption and the column it sums: subtotal, discount, tax, total,
      // returned, after returns, paid, remaining.
      QList<std::pair<QString, QString>> footer;
      // A `QMap` gives its keys in sorted order, which the comparison with the sorted filter
      // choices depends on. The keys are the data stored in the filter's items, not the words it
      // shows.
      QMap<QString, QStringList> documents;       // filter choice -> the numbers it lists
    };
    // In the sales register caption and header are the same text, so each key fills both halves of
    // the pair.
    QList<std::pair<QString, QString>> sales_footer;
    for (const char* key : {"pos.subtotal", "pos.discount", "pos.tax", "pos.col_total", "sales.returned_amount",
                            "sales.total_after_returns", "pos.paid", "pos.remaining"})
      sales_footer.append({tr(key), tr(key)});
    const auto number_of = [](const Record& r) { return r.value("invoice_no").toString(); };
    // The altered sale stands under no key, so it may appear only when the filter shows
    // everything. The fixture's documents are taken by position: 2 is kept, 0 partly returned, 1
    // returned.
    const QList<List> lists{
        {"sales_invoices", tr("pos.invoice_no"), tr("sales.status"), sales_footer,
         {{"completed", {sold_documents[2].number}},
          {"partly_returned", {sold_documents[0].number}},
          {"returned", {sold_documents[1].number}},
          {"cancelled", {number_of(cancelled_sale)}}}},
        {"purchase_invoices", ptr("col_invoice_no"), ptr("status_label"),
         {{ptr("subtotal_label"), ptr("col_total")}, {ptr("discount_label"), ptr("col_discount")},
          {ptr("tax_label"), ptr("col_tax")}, {ptr("col_net_total"), ptr("col_net_total")},
          {ptr("returns_label"), ptr("returns_label")}, {ptr("after_returns_label"), ptr("after_returns_label")},
          {ptr("col_paid"), ptr("col_paid")}, {ptr("col_remaining"), ptr("col_remaining")}},
         {{"completed", {bought_documents[2].number}},
          {"partly_returned", {bought_documents[0].number}},
          {"returned", {bought_documents[1].number}},
          {"cancelled", {number_of(cancelled_purchase)}}}},
    };
    for (const List& list : lists) {
      SCOPED_TRACE(list.page);
      window->_show_page(QString::fromLatin1(list.page));
      QWidget* page = nullptr;
      QComboBox* filter = nullptr;
      QTableWidget* table = nullptr;
      if (QString::fromLatin1(list.page) == QLatin1String("sales_invoices")) {
        auto* sales_page = window->findChild<SalesInvoicesPage*>();
        // The three pointers are set together, so the later check of `page` alone covers `filter`
        // and `table` as well.
        if (sales_page) page = sales_page, filter = sales_page->status_filter, table = sales_page->invoices_table;
      } else if (auto* purchase_page = window->findChild<PurchaseInvoicesPage*>()) {
        page = purchase_page, filter = purchase_page->status_filter, table = purchase_page->invoices_table;
      }
      ASSERT_NE(page, nullptr);
      // Item 0 is the choice that shows everything. Its rows are kept as the reference from which
      // the expected rows of the other choices are picked.
      filter->setCurrentIndex(0);
      const ShownList everything = shown(*table);
      // A choice for every status a row can read (an altered sale is found under all of them).
      QStringList choices;
      // Starts at 1 to leave out the choice for everything, which stands for no status.
      for (int i = 1; i < filter->count(); ++i) choices << filter->itemData(i).toString();
      choices.sort();
      EXPECT_EQ(choices.join(u' ').toStdString(), list.documents.keys().join(u' ').toStdString());
      for (int choice = 0; choice < filter->count(); ++choice) {
        const QString word = filter->itemText(choice);
        SCOPED_TRACE(word.toStdString());
        // The table is read right after the choice changes, with no event loop run in between, so
        // the page must refill it within this call.
        filter->setCurrentIndex(choice);
        const ShownList rows = shown(*table);
        // `listed` is what the filter shows; `reading` is what the full list says it should show,
        // by comparing status cells with the filter's own wording. Joined into one string, they
        // must agree in order as well as in content.
        QStringList listed, reading;
        for (int r = 0; r < rows.rows.size(); ++r) listed << rows.cell(r, list.number);
        for (int r = 0; r < everything.rows.size(); ++r)
          if (choice == 0 || everything.cell(r, list.status) == word) reading << everything.cell(r, list.number);
        EXPECT_EQ(listed.join(u' ').toStdString(), reading.join(u' ').toStdString());
        // The comparison above would still pass if a document had the wrong status in both places,
        // so each real status is also held against the numbers known beforehand. Choice 0 has no
        // entry there.
        if (choice > 0) {
          EXPECT_EQ(listed.join(u' ').toStdString(), list.documents.value(filter->itemData(choice).toString()).join(u' ').toStdString());
        }
        for (int r = 0; r < rows.rows.size(); ++r) {
          SCOPED_TRACE(rows.cell(r, list.number).toStdString());
          // Takes a position in the footer list, not a header, so one set of sums serves both
          // lists despite their different wording.
          const auto f = [&](int i) { return rows.figure(r, list.footer[i].second); };
          EXPECT_TRUE(same(f(0) - f(1) + f(2), f(3))) << f(0) << " - " << f(1) << " + " << f(2) << " vs " << f(3);
          EXPECT_TRUE(same(f(3) - f(4), f(5))) << f(3) << " - " << f(4) << " vs " << f(5);
          EXPECT_TRUE(same(f(5) - f(6), f(7))) << f(5) << " - " << f(6) << " vs " << f(7);
        }
        // Read again after each choice, since the footer has to sum the rows now shown and not the
        // whole list.
        const QHash<QString, double> footer = footer_of(*page);
        for (const auto& [caption, header] : list.footer) {
          double sum = 0;
          for (int r = 0; r < rows.rows.size(); ++r) sum += rows.figure(r, header);
          ASSERT_TRUE(footer.contains(caption)) << caption.toStdString();
          EXPECT_TRUE(same(footer.value(caption), sum)) << caption.toStdString() << " " << footer.value(caption) << " vs " << sum;
        }
      }
      filter->setCurrentIndex(0);
    }
  }
}

// A cancelled document owes nothing: its row in the sales register and in
// the purchase list reads nothing left and nothing remaining, whether it
// was paid (the sale) or on credit (the purchase), and the footers leave it out.
TEST_F(DocumentListsTest, ACancelledDocumentsRowReadsNothingOwed) {
  // Both documents are added to the fixture's six, so each list also holds rows that were not
  // cancelled, and the footer has something left to sum.
  const Record sale = cancelled_cash_sale();
  const Record purchase = cancelled_credit_purchase();

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    const BossWindow shown_window = boss_window(language);
    MainWindow* window = shown_window.window.get();
    const Translator words(language);
    const auto tr = [&words](const char* key) { return words.text(QString::fromLatin1(key)); };
    // Each entry names the page, the cancelled document's number and the headers needed to find
    // its row and figures.
    const struct {
      const char* page;
      QString document, number, after_returns, remaining;
    } lists[] = {
        {"sales_invoices", sale.value("invoice_no").toString(), tr("pos.invoice_no"), tr("sales.total_after_returns"),
         tr("pos.remaining")},
        {"purchase_invoices", purchase.value("invoice_no").toString(), tr("purchase_invoices.col_invoice_no"),
         tr("purchase_invoices.after_returns_label"), tr("purchase_invoices.col_remaining")},
    };
    for (const auto& list : lists) {
      SCOPED_TRACE(list.page);
      window->_show_page(QString::fromLatin1(list.page));
      QTableWidget* table = nullptr;
      QWidget* page = nullptr;
      // Having found the sales page is not enough, as it may still be a child of the window when
      // the purchase list's turn comes. Comparing through `std::string` compares the characters
      // and not the two pointers.
      if (auto* sales_page = window->findChild<SalesInvoicesPage*>(); sales_page && list.page == std::string("sales_invoices"))
        page = sales_page, table = sales_page->invoices_table;
      else if (auto* purchase_page = window->findChild<PurchaseInvoicesPage*>())
        page = purchase_page, table = purchase_page->invoices_table;
      ASSERT_NE(table, nullptr);
      const ShownList rows = shown(*table);
      const int row = rows.row_of(list.number, list.document);
      ASSERT_GE(row, 0) << list.document.toStdString();
      // The sale was paid 10 before it was cancelled, and must still show 0 here.
      EXPECT_TRUE(same(rows.figure(row, list.after_returns), 0.0)) << rows.cell(row, list.after_returns).toStdString();
      EXPECT_TRUE(same(rows.figure(row, list.remaining), 0.0)) << rows.cell(row, list.remaining).toStdString();
      // Adds up what remains on the other rows. The footer must equal this sum, so the cancelled
      // document may not add to it, whatever its own row shows.
      double others = 0;
      for (int r = 0; r < rows.rows.size(); ++r)
        if (r != row) others += rows.figure(r, list.remaining);
      EXPECT_TRUE(same(footer_of(*page).value(list.remaining), others)) << footer_of(*page).value(list.remaining);
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
