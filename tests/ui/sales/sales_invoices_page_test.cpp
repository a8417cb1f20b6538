// The sales invoices register driven as a user would, on a real database.

#include "accounting_pos/ui/sales/sales_invoices_page.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>

#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "support/stopping_main_device.h"
#include "ui/sales/sales_pages_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using testing::expect_whole_tool_bar;
using testing::make_product;
using testing::media_width;
using testing::sql_value;
using testing::sql_exec;

QString run_tool(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}


class SalesInvoicesPageTest : public testing::SalesPagesTest {
 protected:
  std::unique_ptr<SalesInvoicesPage> open(const QVariantMap& user) {
    auto page = std::make_unique<SalesInvoicesPage>(sales, settings, user);
    page->resize(1366, 700);
    return page;
  }
  static int row_of(const SalesInvoicesPage& page, const QVariant& id) {
    for (int r = 0; r < page.invoices_table->rowCount(); ++r)
      if (page.invoices_table->item(r, 0)->text().toLongLong() == id.toLongLong()) return r;
    return -1;
  }
  static void pick(SalesInvoicesPage& page, const QVariant& id) {
    const int row = row_of(page, id);
    ASSERT_GE(row, 0);
    page.invoices_table->setCurrentCell(row, 1);
  }
  static QPushButton* button(SalesInvoicesPage& page, const QString& text) {
    for (QPushButton* b : page.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QString total_of(const TotalFrame* frame) { return frame->value_label->text(); }
};

TEST(SalesInvoicesPageUtilities, AmountsAndNumbersFollowTheRegistersRules) {
  const struct {
    QVariant value;
    QString text;
  } formats[] = {
      {1234.5, "1234.500"},  {999.9996, "1000.000"}, {-0.0004, "-0.000"},     {2.0005, "2.001"},
      {1.0005, "1.000"},     {5, "5.000"},           {QString("12.5"), "12.500"}, {QString("1,234.5"), "0.000"},
      {QVariant(), "0.000"}, {QString("abc"), "0.000"}, {QString(" 7 "), "7.000"}, {QString("1e3"), "1000.000"},
  };
  for (const auto& f : formats) EXPECT_EQ(SalesInvoicesPage::_fmt(f.value), f.text) << f.value.toString().toStdString();
  const struct {
    QVariant value;
    double number;
  } readings[] = {
      {QString("1,234.500"), 0.0}, {QString("12,5"), 0.0}, {QString(" 7 "), 7.0}, {QString(""), 0.0},
      {QVariant(), 0.0},           {false, 0.0},            {12.25, 12.25},        {QString("nan"), 0.0},
  };
  for (const auto& r : readings) EXPECT_EQ(SalesInvoicesPage::_to_float(r.value), r.number);
}

TEST_F(SalesInvoicesPageTest, APermittedUserFiltersOpensDetailsAndCancelsOnAnEnglishPage) {
  set_language("en");
  const qint64 p = make_product("P", "صنف", 50);
  Record customer_record{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(customer_record);
  const Record cash = sell({line(p, 2, 10)});
  const Record card = sell({line(p, 1, 10)}, {{"payment_method", PAYMENT_CARD}});
  const Record credit = sell({line(p, 3, 10, 2)}, {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}});
  auto page = open(admin);

  EXPECT_EQ(page->invoices_table->columnCount(), 18);
  EXPECT_TRUE(page->invoices_table->isColumnHidden(0));
  EXPECT_EQ(page->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(page->invoices_table->rowCount(), 3);
  // The newest is chosen after a load.
  EXPECT_EQ(page->current_invoice_id, credit["id"].toLongLong());
  EXPECT_EQ(total_of(page->summary_total), "66.70");  // 23 + 11.5 + 32.2, with 15 % VAT, in the riyal's decimals
  EXPECT_EQ(page->invoices_table->item(row_of(*page, credit["id"]), 15)->text(), "سالم");

  // The English entry "Card" filters on the stored word.
  page->payment_filter->setCurrentIndex(page->payment_filter->findText("Card"));
  EXPECT_EQ(page->payment_filter->currentData().toString(), "شبكة");
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  // Listed in the interface language; the filter keeps the stored word.
  EXPECT_EQ(page->invoices_table->item(0, 4)->text(), "Card");
  EXPECT_EQ(page->current_invoice_id, card["id"].toLongLong());
  QTest::mouseClick(button(*page, "Show All"), Qt::LeftButton);
  EXPECT_EQ(page->invoices_table->rowCount(), 3);

  // Details of the credit sale.
  pick(*page, credit["id"]);
  QStringList shown;
  int lines = -1;
  prompts->on_dialog = [&](QDialog& dialog) {
    for (const QLabel* label : dialog.findChildren<QLabel*>()) shown << label->text();
    lines = dialog.findChild<QTableWidget*>()->rowCount();
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(button(*page, "Show Details"), Qt::LeftButton);
  EXPECT_TRUE(shown.contains("Invoice No.: " + credit["invoice_no"].toString()));
  EXPECT_TRUE(shown.contains("Credit")) << shown.join(" | ").toStdString();
  EXPECT_FALSE(shown.contains("آجل"));
  EXPECT_TRUE(shown.contains("32.20"));  // 3 x 10 less 2, plus 15 %
  EXPECT_FALSE(shown.contains("32.200"));
  EXPECT_EQ(lines, 1);

  // Cancelling asks first, naming the number; No changes nothing.
  QTest::mouseClick(button(*page, "Delete Invoice"), Qt::LeftButton);
  EXPECT_TRUE(prompts->last("question").text.contains(credit["invoice_no"].toString()));
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {credit["id"]}).toString(), "completed");
  prompts->answers.push_back(true);
  QTest::mouseClick(button(*page, "Delete Invoice"), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, "Invoice cancelled successfully");
  const int row = row_of(*page, credit["id"]);
  EXPECT_EQ(page->invoices_table->item(row, 3)->text(), "Cancelled");
  EXPECT_EQ(page->invoices_table->item(row, 16)->text(), "المدير");
  EXPECT_FALSE(page->invoices_table->item(row, 17)->text().isEmpty());
  // A cancelled sale still counts, as its cancellation left it: its paper
  // total, all of it taken back, nothing left, paid or remaining.
  EXPECT_EQ(total_of(page->summary_total), "66.70");
  EXPECT_EQ(total_of(page->summary_returned), "32.20");
  EXPECT_EQ(total_of(page->summary_after_returns), "34.50");
  EXPECT_EQ(total_of(page->summary_remaining), "0.00");
  EXPECT_EQ(page->invoices_table->item(row, 10)->text(), "32.20");
  EXPECT_EQ(page->invoices_table->item(row, 11)->text(), "0.00");
  // It owes nothing any more: stored and shown.
  EXPECT_EQ(sql_value("SELECT remaining FROM sales_invoices WHERE id = ?", {credit["id"]}).toDouble(), 0.0);
  EXPECT_EQ(page->invoices_table->item(row, 13)->text(), "0.00");
  // Again: already cancelled, no question.
  const int questions = prompts->count("question");
  QTest::mouseClick(button(*page, "Delete Invoice"), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, "Cancelled");
  EXPECT_EQ(prompts->count("question"), questions);

  // Status filter "Cancelled" lists it alone; a filter matching nothing clears the choice.
  page->status_filter->setCurrentIndex(page->status_filter->findData("cancelled"));
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  EXPECT_EQ(total_of(page->summary_total), "32.20");
  page->search_input->setText("no such invoice");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  EXPECT_EQ(page->invoices_table->rowCount(), 0);
  EXPECT_FALSE(page->current_invoice_id.has_value());
  QTest::mouseClick(button(*page, "Delete Invoice"), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, "Select an invoice first");
  (void)cash;
}

// The cancellation is stamped by the database's UTC clock; the register's
// "Cancelled At", in its list and in the details box, reads the shop's time.
TEST_F(SalesInvoicesPageTest, CancelledAtReadsInTheShopsLocalTime) {
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const qint64 p = make_product("P", "صنف", 50);
  const Record sale = sell({line(p, 1, 10)});
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    auto page = open(admin);
    pick(*page, sale["id"]);
    if (language == QLatin1String("ar")) {  // cancelled once, as a user does
      prompts->answers.push_back(true);
      QTest::mouseClick(button(*page, page->tr_text("sales.delete_invoice")), Qt::LeftButton);
      ASSERT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale["id"]}).toString(), "cancelled");
      sql_exec("UPDATE audit_logs SET event_date = '2026-03-01 05:29:00' WHERE entity_type = 'sales_invoice' "
               "AND entity_id = ? AND action = 'cancel'",
               {sale["id"]});
      page->_refresh();
      pick(*page, sale["id"]);
    }
    const int row = row_of(*page, sale["id"]);
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->invoices_table->horizontalHeaderItem(17)->text(), page->tr_text("sales.cancelled_at"));
    EXPECT_EQ(page->invoices_table->item(row, 17)->text(), "2026-03-01 08:29:00");
    QStringList shown;
    prompts->on_dialog = [&](QDialog& dialog) {
      for (const QLabel* label : dialog.findChildren<QLabel*>()) shown << label->text();
      return int(QDialog::Accepted);
    };
    QTest::mouseClick(button(*page, page->tr_text("sales.open_details")), Qt::LeftButton);
    EXPECT_TRUE(shown.contains("2026-03-01 08:29:00")) << shown.join(" | ").toStdString();
    EXPECT_FALSE(shown.contains("2026-03-01 05:29:00"));
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      page->resize(1366, 768);
      page->show();
      QDir().mkpath(folder);
      page->grab().save(QDir(folder).filePath(QStringLiteral("register_cancelled_at_") + language + QStringLiteral(".png")));
    }
  }
}

// A sale's cancellation whose answer is lost (done there, then the main
// device stopped) or whose request never arrived is told as not confirmed
// yet, naming the sale, never "Could not delete invoice". Pressed again once
// the main device is back it reads as done (cancelled already, or now),
// once: the list refreshed, one cancellation recorded.
TEST_F(SalesInvoicesPageTest, ACancellationWhoseAnswerIsLostIsToldAsItEnded) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  const qint64 p = make_product("P", "صنف", 50);
  const StoppingMainDevice main_device;
  const struct {
    const char* language;
    CommitLoss loss;
    const char* status_meanwhile;
  } cases[] = {{"ar", CommitLoss::AnswerLost, "cancelled"},
               {"en", CommitLoss::AnswerLost, "cancelled"},
               {"en", CommitLoss::NeverArrived, "completed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.status_meanwhile);
    set_language(c.language);
    const Record sale = sell({line(p, 1, 10)}, {{"payment_method", PAYMENT_CARD}});
    const QString number = sale["invoice_no"].toString();
    auto page = open(admin);
    pick(*page, sale["id"]);
    const int warnings = prompts->count("warning");
    StoppingMainDevice::lose_next_commit(c.loss);
    prompts->answers.push_back(true);
    QTest::mouseClick(button(*page, page->tr_text("sales.delete_invoice")), Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    EXPECT_EQ(prompts->last("warning").title, page->tr_text("kept_change.unconfirmed_title"));
    EXPECT_EQ(prompts->last("warning").text,
              page->tr_text("kept_change.cancel",
                            {{"document", page->tr_text("kept_change.sales_invoices", {{"number", number}})}}));
    StoppingMainDevice::switch_on();
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale["id"]}).toString(), c.status_meanwhile);

    pick(*page, sale["id"]);
    prompts->answers.push_back(true);
    QTest::mouseClick(button(*page, page->tr_text("sales.delete_invoice")), Qt::LeftButton);
    EXPECT_EQ(prompts->count("warning"), warnings + 1) << prompts->last("warning").text.toStdString();
    // Done there already: told it is cancelled; else done now.
    EXPECT_EQ(prompts->last("information").text,
              page->tr_text(c.loss == CommitLoss::AnswerLost ? "sales.cancelled" : "sales.delete_success"));
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale["id"]}).toString(), "cancelled");
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'sales_invoice' AND action = 'cancel' "
                        "AND entity_id = ?",
                        {sale["id"]})
                  .toInt(),
              1);
    const int row = row_of(*page, sale["id"]);
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->invoices_table->item(row, 3)->text(), page->tr_text("sales.cancelled"));
  }
}

// The register refuses to cancel a sale the tax authority holds (pointing to
// a full return) and a cash sale while the canceller has no open shift.
TEST_F(SalesInvoicesPageTest, TheRegisterRefusesASentSaleAndCashWithoutAShift) {
  const qint64 p = make_product("P", "صنف", 50);
  const Record reported = sell({line(p, 1, 10)}, {{"payment_method", PAYMENT_CARD}});
  sql_exec("INSERT INTO einvoicing_submissions (company_id, environment, document_kind, document_id, document_no, "
           "uuid, icv, invoice_hash, status) VALUES ('c', 'sandbox', 'sales_invoice', ?, 'x', 'u', 1, 'h', 'REPORTED')",
           {reported["id"]});
  // Cash taken in a shift closed since.
  open_shift();
  const Record cash = sell({line(p, 2, 10)});
  CashierService().close_session(admin["id"].toLongLong(), 123);
  auto page = open(admin);
  struct Case {
    Record sale;
    QString message;
  } cases[] = {{reported, SENT_INVOICE_CANCEL_MESSAGE}, {cash, "لا توجد وردية مفتوحة"}};
  for (const Case& c : cases) {
    pick(*page, c.sale["id"]);
    prompts->answers.push_back(true);
    QTest::mouseClick(button(*page, page->tr_text("sales.delete_invoice")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, c.message);
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {c.sale["id"]}).toString(), "completed");
  }
}

TEST_F(SalesInvoicesPageTest, AUserWithoutTheRightGetsFourteenColumnsAndNoCancel) {
  set_language("en");
  const qint64 p = make_product("P", "صنف", 5);
  sell({line(p, 1, 10)});
  auto page = open(clerk);
  EXPECT_EQ(page->invoices_table->columnCount(), 16);
  QPushButton* cancel = button(*page, "Delete Invoice");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isHidden());
  page->_delete_selected_invoice();
  EXPECT_EQ(prompts->last("warning").title, "Warning");
  EXPECT_EQ(prompts->last("warning").text, "Could not delete invoice");
  EXPECT_EQ(prompts->count("question"), 0);
  // An empty user record is no better.
  EXPECT_EQ(open({})->invoices_table->columnCount(), 16);
}

TEST_F(SalesInvoicesPageTest, AnAlteredSaleRaisesTheAlarmForEveryActionAndCountsAsStored) {
  const qint64 p = make_product("P", "صنف", 5);
  no_vat();
  const Record kept = sell({line(p, 1, 10)});
  const Record altered = sell({line(p, 2, 10)});
  tamper(altered["id"].toLongLong());
  auto page = open(admin);
  const int row = row_of(*page, altered["id"]);
  EXPECT_EQ(page->invoices_table->item(row, 3)->text(), "متلاعب بها");
  // 10, and the altered 20 as it now reads (100 more).
  EXPECT_EQ(page->summary_total->value_label->text(), "130.00");
  pick(*page, altered["id"]);
  int dialogs = 0;
  prompts->on_dialog = [&](QDialog&) { return ++dialogs, int(QDialog::Rejected); };
  for (auto action : {&SalesInvoicesPage::_show_invoice_details, &SalesInvoicesPage::_preview_invoice,
                      &SalesInvoicesPage::_print_invoice, &SalesInvoicesPage::_delete_selected_invoice})
    ((*page).*action)();
  EXPECT_EQ(prompts->count("critical"), 4);
  EXPECT_EQ(prompts->last("critical").title, "اختراق قاعدة البيانات!");
  EXPECT_EQ(prompts->last("critical").text,
            "⚠️ تم اكتشاف تلاعب في بيانات هذه الفاتورة داخل قاعدة البيانات!\n\n"
            "لأسباب أمنية، تم حظر عرض أو طباعة أو إلغاء الفاتورة.");
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(prompts->count("question"), 0);
  (void)kept;
}

// A returned sale is listed with what is left of it, in both languages:
// a credit sale returned in full owes nothing and reads returned, a card
// sale returned in part reads partly returned and shows what it still
// holds after its refund; the footer follows, the details name the returned
// amount and quantities beside the paper's figures, the stored sale stays.
TEST_F(SalesInvoicesPageTest, AReturnedSaleIsListedWithWhatIsLeftOfIt) {
  const qint64 p = make_product("P", "صنف", 50);
  const qint64 q = make_product("Q", "صنف", 50);
  Record customer_record{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(customer_record);
  const Record credit = sell({line(p, 5, 10)}, {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}});
  const Record card = sell({line(p, 1, 6), line(q, 1, 1)}, {{"payment_method", PAYMENT_CARD}});
  for (const auto& [sold, product, quantity] : {std::tuple{credit, p, 5.0}, std::tuple{card, q, 1.0}})
    sales->create_sales_return(tarnu::testing::acting_administrator(),
                               {{"invoice_id", sold["id"]}, {"created_by_user_id", admin["id"]}},
                               {line(product, quantity, 0)});
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    auto page = open(admin);
    page->show();
    const struct {
      Record sold;
      const char* status;
      const char *tax, *paper_total, *total, *paid, *remaining, *returned;
      QStringList returned_quantities;
    } rows[] = {{credit, "sales.returned", "7.50", "57.50", "0.00", "0.00", "0.00", "57.50", {"5"}},
                {card, "sales.partly_returned", "1.05", "8.05", "6.90", "6.90", "0.00", "1.15", {"0", "1"}}};
    for (const auto& row : rows) {
      const int shown = row_of(*page, row.sold["id"]);
      ASSERT_GE(shown, 0);
      EXPECT_EQ(page->invoices_table->item(shown, 3)->text(), page->tr_text(row.status));
      // The paper's tax and total, what the returns took, what is left.
      EXPECT_EQ(page->invoices_table->item(shown, 8)->text(), row.tax);
      EXPECT_EQ(page->invoices_table->item(shown, 9)->text(), row.paper_total);
      EXPECT_EQ(page->invoices_table->item(shown, 10)->text(), row.returned);
      EXPECT_EQ(page->invoices_table->item(shown, 11)->text(), row.total);
      EXPECT_EQ(page->invoices_table->item(shown, 12)->text(), row.paid);
      EXPECT_EQ(page->invoices_table->item(shown, 13)->text(), row.remaining);
      // Its details say the same as its row.
      pick(*page, row.sold["id"]);
      QHash<QString, QString> fields;
      prompts->on_dialog = [&](QDialog& dialog) {
        const auto* grid = dialog.findChild<QGridLayout*>();
        for (int r = 0; grid && r < grid->rowCount(); ++r)
          for (int c = 0; c + 1 < grid->columnCount(); c += 2) {
            const auto* name = grid->itemAtPosition(r, c);
            const auto* value = grid->itemAtPosition(r, c + 1);
            if (name && value)
              fields.insert(qobject_cast<QLabel*>(name->widget())->text(),
                            qobject_cast<QLabel*>(value->widget())->text());
          }
        const auto* lines = dialog.findChild<QTableWidget*>();
        EXPECT_TRUE(lines && lines->columnCount() == 6 && lines->rowCount() == row.returned_quantities.size());
        if (lines && lines->columnCount() == 6 && lines->rowCount() == row.returned_quantities.size()) {
          EXPECT_EQ(lines->horizontalHeaderItem(5)->text(), page->tr_text("sales.returned_quantity"));
          for (int r = 0; r < lines->rowCount(); ++r) EXPECT_EQ(lines->item(r, 5)->text(), row.returned_quantities[r]);
        }
        dialog.resize(1366, 768);
        testing::shoot_screen(dialog, language + "_sales_details_returned_" + row.sold["invoice_no"].toString());
        return int(QDialog::Accepted);
      };
      QTest::mouseClick(button(*page, page->tr_text("sales.open_details")), Qt::LeftButton);
      EXPECT_EQ(fields.value(page->tr_text("pos.col_total")), row.paper_total);
      EXPECT_EQ(fields.value(page->tr_text("sales.returned_amount")), row.returned);
      EXPECT_EQ(fields.value(page->tr_text("sales.total_after_returns")), row.total);
      EXPECT_EQ(fields.value(page->tr_text("pos.paid")), row.paid);
      EXPECT_EQ(fields.value(page->tr_text("pos.remaining")), row.remaining);
    }
    EXPECT_EQ(total_of(page->summary_tax), "8.55");
    EXPECT_EQ(total_of(page->summary_total), "65.55");
    EXPECT_EQ(total_of(page->summary_returned), "58.65");
    EXPECT_EQ(total_of(page->summary_after_returns), "6.90");
    EXPECT_EQ(total_of(page->summary_paid), "6.90");
    EXPECT_EQ(total_of(page->summary_remaining), "0.00");
    testing::shoot_screen(*page, language + "_sales_register_returned");
  }
  EXPECT_EQ(sql_value("SELECT remaining FROM sales_invoices WHERE id = ?", {credit["id"]}).toDouble(), 57.5);
  EXPECT_EQ(sql_value("SELECT paid FROM sales_invoices WHERE id = ?", {card["id"]}).toDouble(), 8.05);
}

TEST_F(SalesInvoicesPageTest, ReprintsAtTheFourSizesGoToPdf) {
  const qint64 p = make_product("P", "صنف", 5);
  const Record sale = sell({line(p, 2, 12.5)});
  // The reprint writes the stored total in the riyal's two decimals.
  const QString total = sql_value("SELECT printf('%.2f', total) FROM sales_invoices WHERE id = ?", {sale["id"]}).toString();
  auto page = open(admin);
  pick(*page, sale["id"]);
  QTemporaryDir dir;
  const struct {
    QString size;
    QString width;
  } sizes[] = {{"80mm", "226.77"}, {"58mm", "164.41"}, {"A5", "419.53"}, {"A4", "595.28"}};
  for (const auto& s : sizes) {
    const QString path = dir.filePath(s.size + ".pdf");
    page->print_size_combo->setCurrentText(s.size);
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& print = dynamic_cast<QPrintDialog&>(dialog);
      print.printer()->setOutputFormat(QPrinter::PdfFormat);
      print.printer()->setOutputFileName(path);
      // What Qt's dialog does on the way out: the chosen printer's own page.
      print.printer()->setPageSize(QPageSize(QPageSize::Letter));
      return int(QDialog::Accepted);
    };
    page->_print_invoice();
    // Qt's PDF writer stores the page in whole points: the media box holds
    // the paper's width rounded to the point.
    const QString info = run_tool("pdfinfo", {"-box", path});
    const QStringList box = info.section("MediaBox:", 1).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 4) << info.toStdString();
    EXPECT_NEAR(box[2].toDouble(), s.width.toDouble(), 0.5) << s.size.toStdString();
    const QString text = run_tool("pdftotext", {path, "-"});
    EXPECT_TRUE(text.contains(sale["invoice_no"].toString())) << s.size.toStdString();
    EXPECT_TRUE(text.contains(total) && !text.contains(total + "0")) << s.size.toStdString() << total.toStdString();
  }
  // Refusing the print dialog draws nothing; the preview draws on its own printer.
  prompts->on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  page->_print_invoice();
  // The preview is the till's: its whole tool bar shows, and what its own
  // Print button prints (on a printer whose page Qt's dialog reset) keeps
  // the size.
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size.toStdString());
    page->print_size_combo->setCurrentText(s.size);
    const QString path = dir.filePath("preview_" + s.size + ".pdf");
    bool painted = false;
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& preview = dynamic_cast<QPrintPreviewDialog&>(dialog);
      EXPECT_EQ(preview.windowTitle(), page->tr_text("sales.preview_title"));
      expect_whole_tool_bar(preview);
      QPrinter target(QPrinter::ScreenResolution);
      target.setOutputFormat(QPrinter::PdfFormat);
      target.setOutputFileName(path);
      target.setPageSize(QPageSize(QPageSize::Letter));
      emit preview.paintRequested(&target);
      painted = QFileInfo(path).size() > 0;
      return int(QDialog::Rejected);
    };
    page->_preview_invoice();
    EXPECT_TRUE(painted);
    EXPECT_NEAR(media_width(path), s.width.toDouble(), 0.5);
  }
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// The main window opens both pages from its menu, for the signed-in user.
TEST_F(SalesInvoicesPageTest, TheMainWindowOpensBothPagesForItsUser) {
  ASSERT_TRUE(bool(page_factory("sales_invoices")));
  ASSERT_TRUE(bool(page_factory("sales_returns")));
  auto window = testing::make_main_window(admin);
  window->_show_page("sales_invoices");
  auto* register_page = qobject_cast<SalesInvoicesPage*>(testing::workspace_widget(*window));
  ASSERT_NE(register_page, nullptr);
  EXPECT_EQ(register_page->user.value("username").toString(), "boss");
  EXPECT_EQ(register_page->invoices_table->columnCount(), 18);
  window->_show_page("sales_returns");
  EXPECT_NE(qobject_cast<SalesReturnsPage*>(testing::workspace_widget(*window)), nullptr);
}

// The totals under the registers start at zero in the currency's decimals,
// never at a fixed three.
TEST(TotalFrame, StartsAtZeroInTheCurrencysDecimals) {
  testing::ensure_gui_app();
  const std::pair<int, const char*> cases[] = {{2, "0.00"}, {3, "0.000"}, {1, "0.0"}};
  for (const auto& [decimals, shown] : cases) {
    const std::unique_ptr<TotalFrame> frame(make_total_frame(QStringLiteral("الإجمالي"), decimals));
    EXPECT_EQ(frame->value_label->text(), shown) << decimals;
  }
}

}  // namespace
}  // namespace tarnu
