// The sales returns page while the tax authority is slow to answer: the
// return is stored and its credit note sent off the window's thread, the
// window says it waits and keeps painting; the outcome is shown as before.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <optional>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "einvoicing/einvoicing_shop.h"
#include "einvoicing/kept_reason_cases.h"
#include "ui/sales/sales_pages_test_support.h"

namespace tarnu {
namespace {

// Sets up the shop against a fake authority whose answers a test can script. The flag and the
// semaphore form a gate: the script raises the flag when a request arrives and holds its answer
// until the test releases it.
class SalesReturnsEInvoicingTest : public testing::SalesPagesTest {
 protected:
  void SetUp() override {
    SalesPagesTest::SetUp();
    QString failure;
    authority_ = testing::open_einvoicing_shop(failure);
    // The helper reports trouble through the string; a fatal failure in SetUp keeps the test body
    // from running against a shop that was not opened.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }
  void TearDown() override {
    // A test that stopped early may have left a request waiting at the gate. Spare permits let it
    // go at once, so closing the shop need not sit out the 30 second limit.
    released_.release(100);
    testing::close_einvoicing_shop(authority_);
    SalesPagesTest::TearDown();
  }

  // Clicks the page's save button.
  static void save_return(SalesReturnsPage& page) {
    // The button is recognised by its translated caption, so the page and the lookup must use the
    // same language. A fatal failure here leaves this helper only; the calling test goes on.
    QPushButton* save = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == page.tr_text("return.save")) save = button;
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
  }
  // The tooltip of the register's status cell of a sale; nothing when unlisted.
  std::optional<QString> register_tooltip(const QVariant& sale_id) {
    // A new page is built at each call, so the tooltip reflects what is stored now and not what an
    // earlier page had loaded. Column 0 holds the sale's id and column 3 its status.
    SalesInvoicesPage register_page(sales, settings, admin);
    for (int row = 0; row < register_page.invoices_table->rowCount(); ++row)
      if (register_page.invoices_table->item(row, 0)->text() == sale_id.toString())
        return register_page.invoices_table->item(row, 3)->toolTip();
    // Nothing is kept apart from an empty tooltip, so a sale missing from the register cannot pass
    // for one without a reason.
    return std::nullopt;
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  // Raised by the authority's script and read by the probe timer of the window. It is atomic
  // because the two may run on different threads.
  std::atomic<bool> asked_{false};
  QSemaphore released_;
};

TEST_F(SalesReturnsEInvoicingTest, TheWindowWaitsForTheCreditNote) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 10);
  // Dialogs are answered with Rejected, so none can stop the test waiting for a user.
  prompts->on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  int returns = 0;
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    // The second round still has the gate of the first in place. Without clearing it, the sale on
    // the next line would be held up too, and it would use up the wait meant for the credit note.
    authority_->script = {};
    sell({line(p, 2, 10)});
    // Returning nothing leaves the answer to the fake authority itself, so the request is delayed
    // but not otherwise changed.
    authority_->script = [this](const QString& call,
                                const testing::TestHttpRequest&) -> std::optional<testing::TestHttpResponse> {
      if (call.startsWith(QLatin1String("invoices/"))) {
        asked_ = true;
        // The limit of 30 seconds keeps a missed release from hanging the test for good; the
        // checks after the save then report what went wrong.
        released_.tryAcquire(1, 30000);
      }
      return std::nullopt;
    };
    // Lowered after the sale and before the save, so the probe reacts to the credit note's request
    // and not to one from an earlier round.
    asked_ = false;
    SalesReturnsPage page(sales, admin);
    page.resize(1366, 768);
    page.show();
    qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);

    QPushButton* save = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == page.tr_text("return.save")) save = button;
    ASSERT_NE(save, nullptr);
    // The check waits in a nested event loop, where the timer can fire again. The flag is set
    // before that wait, so the body runs once per round.
    bool looked = false;
    QTimer probe;
    probe.setInterval(20);
    // This runs while the click on Save further down has not returned. That it fires at all shows
    // that the window's event loop is alive during the send.
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!asked_ || looked) return;
      looked = true;
      // Looked up afresh at each call: the note exists only for the duration of the wait, so a
      // pointer taken earlier could be null or stale.
      const auto shown_note = [&page] { return page.findChild<QLabel*>(QStringLiteral("waitingNote")); };
      EXPECT_TRUE(QTest::qWaitFor([&] { return shown_note() && shown_note()->isVisible(); }, 10000));
      const auto* note = shown_note();
      if (note) {
        EXPECT_EQ(note->text(), page.tr_text("return.waiting_send"));
      }
      // The page takes what is typed; its Save is off, and a second press
      // of it meanwhile stores nothing, now or once the first is in.
      EXPECT_TRUE(page.isEnabled());
      EXPECT_FALSE(save->isEnabled());
      QTest::mouseClick(save, Qt::LeftButton);
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty()) page.grab().save(QDir(folder).filePath("sales_return_waiting_" + language + ".png"));
      // Opens the gate for the one request being held. It comes last, because once the answer is
      // in, the waiting state just checked is gone.
      released_.release();
    });
    // The timer has to run before the click, since the click comes back only when the save is over
    // and the probe is stopped right after it.
    probe.start();
    QTest::mouseClick(save, Qt::LeftButton);
    probe.stop();
    // Leaves time for a second save, had the press during the wait been queued, to reach the
    // database before the rows are counted.
    QTest::qWait(100);
    ++returns;

    EXPECT_TRUE(looked) << "the credit note never reached the authority";
    // The count covers the whole table, so it must be 1 after the Arabic round and 2 after the
    // English one. A second press that was stored would make it 2 and 4.
    EXPECT_EQ(testing::sql_value("SELECT COUNT(*) FROM sales_returns").toInt(), returns);
    EXPECT_EQ(testing::sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE document_kind = 'sales_return' "
                                 "AND status = 'REPORTED'")
                  .toInt(),
              returns);
    EXPECT_EQ(prompts->last("information").text,
              page.tr_text("return.sales_saved", QVariantMap{{"number", page.return_no_input->text()}}));
    EXPECT_TRUE(page.isEnabled());
    // The note must be gone from the page, not just hidden, or the lookup of the next save could
    // find the old one.
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("waitingNote")), nullptr);
  }
}

// A credit note that waits for its sale (kept unsent until the sale goes) is
// said on the page, as the till says a sale kept unsent, with no box to
// close; a refused one gets the box with the authority's own rules and
// messages, and the register's tooltip on a refused sale says the same.
TEST_F(SalesReturnsEInvoicingTest, AWaitingCreditNoteIsANoticeAndARefusalGivesTheAuthoritysReasons) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 10);
  open_shift();
  prompts->on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  // The body the authority sends with its 400 answer. Its one error has a code and a message, and
  // these two make up the text expected on the page and in the register.
  const QByteArray refusal =
      R"({"reportingStatus":"NOT_REPORTED","validationResults":{"status":"ERROR","errorMessages":[)"
      R"({"type":"ERROR","code":"BR-KSA-44","category":"KSA","message":"The seller VAT number is not valid.",)"
      R"("status":"ERROR"}]}})";
  const QString reasons = QStringLiteral("BR-KSA-44: The seller VAT number is not valid.");
  const auto save = [](SalesReturnsPage& page) {
    QPushButton* save_button = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == page.tr_text("return.save")) save_button = button;
    ASSERT_NE(save_button, nullptr);
    QTest::mouseClick(save_button, Qt::LeftButton);
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);

    // The sale cannot be signed (the shop's address is incomplete): kept
    // unsent; then the address is put right and part of it is returned.
    testing::sql_exec("UPDATE system_settings SET value = '' WHERE key = 'zatca_city'");
    const Record held = sell({line(p, 2, 10)});
    // The address is put right before the return is saved, so what holds the credit note back is
    // its unsent sale and not the address.
    testing::sql_exec("UPDATE system_settings SET value = ? WHERE key = 'zatca_city'", {QStringLiteral("الرياض")});
    SalesReturnsPage page(sales, admin);
    page.resize(1366, 768);
    // Chosen by the sale's id, not by position, because sales of the earlier round are in the list
    // as well.
    page.invoice_combo->setCurrentIndex(page.invoice_combo->findData(held["id"]));
    qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);
    // The prompter keeps counting through both languages, so the warnings are compared with this
    // starting value and not with zero.
    const int warnings = prompts->count("warning");
    save(page);
    const Record note = testing::sql_rows("SELECT * FROM sales_returns WHERE invoice_id = ?", {held["id"]}).value(0);
    ASSERT_FALSE(note.isEmpty());
    // Fatal, because the checks on the notice mean something only if the credit note was really
    // kept unsent.
    ASSERT_EQ(testing::sql_value("SELECT status FROM einvoicing_submissions WHERE document_kind = 'sales_return' "
                                 "AND document_id = ?",
                                 {note["id"]})
                  .toString(),
              "NOT_SENT");
    EXPECT_EQ(prompts->count("warning"), warnings) << prompts->last("warning").text.toStdString();
    const auto* notice = page.findChild<QLabel*>(QStringLiteral("einvoiceNoticeLabel"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    // The reason is left out of the expected text, so this compares the sentence up to where the
    // reason begins. The wording of the reasons has its own test below.
    EXPECT_TRUE(notice->text().startsWith(
        page.tr_text("pos.einvoice_credit_note_not_sent", {{"number", note["return_no"]}, {"message", QString()}})))
        << notice->text().toStdString();
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      page.show();
      QTest::qWait(50);
      page.grab().save(QDir(folder).filePath("sales_return_not_sent_" + language + ".png"));
      page.hide();
    }

    // A reported sale whose credit note the authority refuses.
    authority_->script = {};
    // The script was cleared just before, so this sale is accepted; a refused sale would hold its
    // credit note back instead of letting the authority refuse it.
    const Record sale = sell({line(p, 2, 10)});
    // Put in place between the sale and its return, so that the credit note is the first document
    // to meet the refusal.
    authority_->script = testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, refusal);
    // The page was built before this sale existed, so its list is loaded again; otherwise the
    // sale's id would not be found.
    page._load_invoices();
    page.invoice_combo->setCurrentIndex(page.invoice_combo->findData(sale["id"]));
    EXPECT_TRUE(notice->isHidden()) << "another sale: the notice is gone";
    qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);
    save(page);
    // Exactly one more than at the start of the round: the kept credit note added none and the
    // refused one added its box.
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    EXPECT_EQ(prompts->last("warning").title, page.tr_text("pos.einvoicing_refused_note_title"));
    EXPECT_EQ(prompts->last("warning").text, page.tr_text("pos.einvoicing_refused_note_message", {{"message", reasons}}));
    EXPECT_TRUE(notice->isHidden());

    // A refused sale: the register's tooltip gives the same reasons.
    authority_->script = testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, refusal);
    // This time the sale itself meets the refusal, so its own submission carries the reasons that
    // the register shows.
    const Record refused = sell({line(p, 1, 10)});
    authority_->script = {};
    EXPECT_EQ(register_tooltip(refused["id"]), reasons);
  }
}

// Every cause that keeps a credit note or a sale unsent reads as its
// sentence, in the interface language: the returns page's notice after the
// save (a credit note called so), and the register's tooltip on the kept
// sale. A credit note of a refused sale says the refusal is final.
TEST_F(SalesReturnsEInvoicingTest, EveryKeptReasonReadsAsItsSentenceOnThePageAndInTheRegister) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 100);
  prompts->on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  // The shared cases each bring a way to break the shop, a way to repair it, the key of the
  // expected sentence and words that must not be shown. The refused sale is added here because it
  // concerns returns.
  std::vector<testing::KeptReasonCase> cases = testing::kept_reason_cases();
  const QByteArray refusal = R"({"reportingStatus":"NOT_REPORTED"})";
  // Breaking the shop means that the authority answers every single report with 400; repairing it
  // clears the script, so sales go through again.
  cases.push_back({"the sale was refused", "einvoice_reason.sale_refused", {}, {},
                   [this, refusal] {
                     authority_->script =
                         testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, refusal);
                   },
                   [this] { authority_->script = {}; }});
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    const Translator translator(language);
    for (const testing::KeptReasonCase& c : cases) {
      SCOPED_TRACE(c.name);
      // This case needs another order of events: the fault lies in the sale being returned, not in
      // the state of the shop when the return is saved.
      const bool refused_sale = c.key == QLatin1String("einvoice_reason.sale_refused");
      // The return is of a sale made before (refused: the one made now).
      const Record earlier = refused_sale ? Record{} : sell({line(p, 2, 10)});
      // Comes after the earlier sale, which is thus sent normally, and before the next one, which
      // is kept or refused. In the usual case the credit note is therefore held back by its own
      // cause and not by an unsent sale.
      c.spoil();
      const Record kept = sell({line(p, 2, 10)});
      // For a missing certificate, say, the return is of the sale made before the fault; for a
      // refusal it is of the sale just refused.
      const Record returned = refused_sale ? kept : earlier;
      SalesReturnsPage page(sales, admin);
      page.resize(1366, 768);
      page.show();
      page.invoice_combo->setCurrentIndex(page.invoice_combo->findData(returned["id"]));
      qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);
      save_return(page);
      // Repaired before the fatal checks, so a failure there does not leave the shop broken. The
      // notice keeps the text it got during the save.
      c.mend();
      // Some sentences contain values that are themselves worded per language, so the case
      // supplies them for the language of the round.
      const QString sentence = translator.text(c.key, c.values(language));
      // The newest return of the sale is taken, which is the one just saved.
      const Record note =
          testing::sql_rows("SELECT * FROM sales_returns WHERE invoice_id = ? ORDER BY id DESC", {returned["id"]})
              .value(0);
      ASSERT_FALSE(note.isEmpty());
      const auto* notice = page.findChild<QLabel*>(QStringLiteral("einvoiceNoticeLabel"));
      ASSERT_NE(notice, nullptr);
      EXPECT_FALSE(notice->isHidden());
      EXPECT_EQ(notice->text(), translator.text("pos.einvoice_credit_note_not_sent",
                                                {{"number", note["return_no"]}, {"message", sentence}}));
      // The raw words of the cause must not leak into the notice, even where the sentence around
      // them is right.
      for (const QString& word : c.never_shown) EXPECT_FALSE(notice->text().contains(word)) << word.toStdString();
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty())
        page.grab().save(QDir(folder).filePath(QStringLiteral("return_kept_%1_%2.png")
                                                   .arg(QString::fromLatin1(c.name).replace(' ', '_'), language)));
      // The refused sale's tooltip gives the authority's reasons instead.
      if (!refused_sale) EXPECT_EQ(register_tooltip(kept["id"]), sentence);
    }
  }
}

// Reasons an earlier version stored as they came (a machine path and a
// system text, the network layer's words, a sentence that said no more than
// what failed) read as today's sentences in the register, in both languages.
TEST_F(SalesReturnsEInvoicingTest, ReasonsStoredByAnEarlierVersionReadAsTodaysSentences) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 10);
  // The stored text is what the database holds, the key names the sentence expected for it. Cases
  // that leave out the values get empty maps, for sentences with nothing to fill in.
  struct Case {
    QString stored, key;
    QVariantMap values_ar, values_en;
  };
  // Several old texts may lead to one key: both the unreadable file path and the PEM message read
  // as unreadable credentials. The address case keeps its detail: the Arabic problem is shown as
  // stored in Arabic, and as "a 5-digit postal code is required" in English.
  const Case cases[] = {
      {QStringLiteral("لم يتم الربط مع الهيئة — نفّذ (بدء الربط) من الإعدادات أولاً"), "einvoice_reason.not_onboarded"},
      {QStringLiteral("cannot read /srv/tarnu/certificates/399999999900003/simulation/private.pem: لا ملفّ أو دليل كهذا"),
       "einvoice_reason.credentials_unreadable"},
      {QStringLiteral("تعذر قراءة الشهادة: PEM routines::no start line"), "einvoice_reason.credentials_unreadable"},
      {QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: الرمز البريدي مطلوب من 5 أرقام"), "einvoice_reason.seller_address",
       {{"problem", QStringLiteral("الرمز البريدي مطلوب من 5 أرقام")}}, {{"problem", "a 5-digit postal code is required"}}},
      {QStringLiteral("الجهاز الرئيسي (192.168.1.20) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة."),
       "einvoice_reason.main_device_unreachable"},
      {QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: Connection reset by peer"), "einvoice_reason.main_device_unreachable"},
      {QStringLiteral("الرقم الضريبي غير مضبوط في إعدادات المتجر"), "einvoice_reason.vat_number_not_set"},
      {QStringLiteral("تعذر الاتصال بخوادم الهيئة: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"),
       "einvoice_reason.authority_unreachable"},
  };
  // One kept sale whose stored reason each case puts in place.
  testing::sql_exec("UPDATE system_settings SET value = '' WHERE key = 'zatca_city'");
  const Record kept = sell({line(p, 1, 10)});
  // Each case overwrites the reason of this sale's submission, so there has to be a kept one;
  // otherwise the updates would test nothing.
  ASSERT_EQ(kept["einvoicing_status"], "NOT_SENT");
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    const Translator translator(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored.toStdString());
      // The reason is stored as JSON under "error". The document kind is part of the condition
      // because returns are numbered separately and may share an id with the sale.
      testing::sql_exec("UPDATE einvoicing_submissions SET response_json = ? WHERE document_id = ? AND "
                        "document_kind = 'sales_invoice'",
                        {QString::fromUtf8(QJsonDocument(QJsonObject{{"error", c.stored}}).toJson()), kept["id"]});
      // The lookup builds a new register, so it reads the reason just written and words it in the
      // language of the round.
      EXPECT_EQ(register_tooltip(kept["id"]), translator.text(c.key, language == "ar" ? c.values_ar : c.values_en));
    }
  }
  // A credit note kept before the refusal's sentence said it was final.
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")})
    EXPECT_EQ(einvoice_kept_reason_text(Translator(language),
                                        QStringLiteral("لم يُرسل إشعار الدائن لأن الهيئة رفضت الفاتورة الأصلية")),
              Translator(language).text("einvoice_reason.sale_refused"));
}

// With e-invoicing on, the page prints a saved return as the credit note
// the authority holds: its own number, figures and stored QR, the sale it
// refers to; the sale as adjusted by its returns is not titled a tax invoice.
// The VAT of a return is the stored sale's share of its VAT, whatever rate
// the shop set since: on the page, in the stored return, in its journal and
// in its credit note.
TEST_F(SalesReturnsEInvoicingTest, AReturnAfterTheRateChangedCarriesTheSalesVatShare) {
  const qint64 taxed = testing::make_product("T", QStringLiteral("صنف خاضع"), 10);
  const qint64 exempt = testing::make_product("E", QStringLiteral("صنف معفى"), 10);
  // With an exempt product on the same invoice, the VAT cannot be shared out over the whole
  // amount; it belongs to the taxed line alone.
  testing::sql_exec("UPDATE products SET is_tax_exempt = 1 WHERE id = ?", {exempt});
  open_shift();
  // The taxed line is 3 x 10 = 30 and carries 4.50 of VAT; the exempt 8 carries none, so the sale
  // comes to 42.50.
  const Record sale = sell({line(taxed, 3, 10), line(exempt, 1, 8)});  // at 15 %
  const Record stored_sale = testing::sql_rows("SELECT * FROM sales_invoices WHERE id = ?", {sale["id"]}).value(0);
  ASSERT_DOUBLE_EQ(stored_sale["tax"].toDouble(), 4.5);
  // Worked out anew, one unit of 10 would carry 0.50 at 5 % and nothing at 0 %. Both rounds must
  // give 1.50 instead, the share fixed when the sale was stored.
  for (const char* rate : {"5", "0"}) {
    SCOPED_TRACE(rate);
    set_setting("default_tax_rate", rate, "number");
    // Built after the rate was changed, so the page works under the new setting while the sale
    // still has its old figures.
    SalesReturnsPage page(sales, admin);
    page.invoice_combo->setCurrentIndex(page.invoice_combo->findData(sale["id"]));
    // The taxed line is found by its product id; the order of the rows is not relied on. The value
    // -1 stands for not found and stops the test below.
    int taxed_row = -1;
    for (int row = 0; row < page.items_table->rowCount(); ++row)
      if (page.items_table->item(row, 0)->text().toLongLong() == taxed) taxed_row = row;
    ASSERT_GE(taxed_row, 0);
    auto* spin = qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(taxed_row, 3));
    spin->setValue(spin->value() + 1);  // one more, on top of what is saved
    // One of three taxed units: a third of the sale's 4.50.
    EXPECT_TRUE(page.valuation_label->text().contains("1.50")) << page.valuation_label->text().toStdString();
    save_return(page);
    // The second round saves another return of the same sale, so the newest row is read. It must
    // hold the one added unit, not the two returned so far.
    const Record back = testing::sql_rows("SELECT * FROM sales_returns WHERE invoice_id = ? ORDER BY id DESC",
                                          {sale["id"]}).value(0);
    ASSERT_FALSE(back.isEmpty()) << prompts->last("warning").text.toStdString();
    EXPECT_DOUBLE_EQ(back["tax"].toDouble(), 1.5);
    // One unit at 10.00 plus its 1.50 of VAT.
    EXPECT_DOUBLE_EQ(back["total"].toDouble(), 11.5);
    // The sale credited the VAT account and the return takes its part back, so debit less credit
    // is positive. Filtering by this return's id leaves out the entries of the sale and of the
    // earlier round.
    EXPECT_DOUBLE_EQ(testing::sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                                        "JOIN journal_entries e ON e.id = i.entry_id "
                                        "JOIN accounts a ON a.id = i.account_id WHERE a.code = '2201' "
                                        "AND e.reference_type = 'sales_return' AND e.reference_id = ?",
                                        {back["id"]})
                         .toDouble(),
                     1.5);

    const Record submission = testing::sql_rows("SELECT signed_xml_path, qr_code FROM einvoicing_submissions "
                                                "WHERE document_kind = 'sales_return' AND document_id = ?",
                                                {back["id"]})
                                  .value(0);
    QFile file(submission.value("signed_xml_path").toString());
    // The signed file is the evidence for the checks below. If there is none, the page's notice is
    // printed, since it says why the credit note was held back.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.einvoice_notice->text().toStdString();
    const QString xml = QString::fromUtf8(file.readAll());
    const QString folder = qEnvironmentVariable("TARNU_XML_DIR");
    // Copying closes the open file, so it has to come after the text was read. An existing file of
    // that name is not overwritten.
    if (!folder.isEmpty()) file.copy(QDir(folder).filePath(QStringLiteral("credit_note_after_rate_%1.xml").arg(rate)));
    // Collects the values of an element in document order, whatever attributes it has. A currency
    // attribute on a TaxAmount, for instance, does not keep its 1.50 from being found.
    const auto amounts = [&xml](const QString& tag) {
      QStringList found;
      auto it = QRegularExpression("<cbc:" + tag + "[^>]*>([^<]+)</cbc:" + tag + ">").globalMatch(xml);
      while (it.hasNext()) found << it.next().captured(1);
      return found;
    };
    ASSERT_FALSE(amounts("TaxAmount").isEmpty());
    EXPECT_EQ(amounts("TaxAmount").first(), "1.50");
    // Comparing with a list of one value also requires that the element occurs once in the
    // document.
    EXPECT_EQ(amounts("TaxInclusiveAmount"), QStringList{"11.50"});
    EXPECT_EQ(amounts("PayableAmount"), QStringList{"11.50"});
    EXPECT_FALSE(amounts("Percent").contains(QString(rate))) << xml.toStdString();
    page.close();
  }
}

TEST_F(SalesReturnsEInvoicingTest, TheCreditNoteOfASavedReturnPrintsWithItsOwnCode) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 10);
  open_shift();
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    const Record sale = sell({line(p, 3, 10)});
    SalesReturnsPage page(sales, admin);
    page.resize(1366, 768);
    // Both are fatal checks, because the rest of the test clicks this button and would otherwise
    // follow a null pointer.
    ASSERT_TRUE(page.einvoicing_active);
    ASSERT_NE(page.credit_note_button, nullptr);
    EXPECT_EQ(page.credit_note_button->text(), page.tr_text("return.print_credit_note"));
    page.invoice_combo->setCurrentIndex(page.invoice_combo->findData(sale["id"]));

    // No saved return yet: said so, nothing printed.
    int previews = 0;
    // Counts the dialogs that are opened, which shows that the click without a saved return stops
    // at the warning and no preview follows.
    prompts->on_dialog = [&](QDialog&) {
      ++previews;
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(page.credit_note_button, Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, page.tr_text("return.no_saved_return"));
    EXPECT_EQ(previews, 0);

    qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);
    QPushButton* save = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == page.tr_text("return.save")) save = button;
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    const Record stored = testing::sql_rows("SELECT * FROM sales_returns WHERE invoice_id = ?", {sale["id"]}).value(0);
    ASSERT_FALSE(stored.isEmpty());
    // This stored code is the reference for the printed one further down, so an empty value ends
    // the test instead of letting two empty codes match.
    const QString qr = testing::sql_value("SELECT qr_code FROM einvoicing_submissions WHERE document_kind = "
                                          "'sales_return' AND document_id = ?",
                                          {stored["id"]})
                           .toString();
    ASSERT_FALSE(qr.isEmpty());

    QTemporaryDir dir;
    QVariantMap printed;
    QString preview_title;
    // Replaces the counting handler. It stands in for the user looking at the preview: it notes
    // the title and has the document painted into a file.
    prompts->on_dialog = [&](QDialog& dialog) {
      // A cast to a reference throws if the dialog is of another type, so anything but a print
      // preview fails the test here.
      auto& preview = dynamic_cast<QPrintPreviewDialog&>(dialog);
      preview_title = preview.windowTitle();
      QPrinter target(QPrinter::ScreenResolution);
      target.setOutputFormat(QPrinter::PdfFormat);
      target.setOutputFileName(dir.filePath("note.pdf"));
      // Emitting the preview's own signal runs the page's painting code on the PDF printer, so
      // what is written is what the preview would show.
      emit preview.paintRequested(&target);
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(page.credit_note_button, Qt::LeftButton);
    EXPECT_EQ(preview_title, page.tr_text("return.print_credit_note"));
    EXPECT_GT(QFileInfo(dir.filePath("note.pdf")).size(), 0);

    // The sale has a single return in this round, so the last in the list is the one just saved
    // and can be compared with the stored row.
    const QVariantMap note = page._credit_note_print_data(page.sales_service->list_returns_for_invoice(
                                                              sale["id"].toLongLong()).last());
    EXPECT_EQ(note["invoice_no"].toString(), stored["return_no"].toString());
    EXPECT_DOUBLE_EQ(note["total"].toDouble(), stored["total"].toDouble());
    EXPECT_DOUBLE_EQ(note["tax"].toDouble(), stored["tax"].toDouble());
    // The credit note has a number of its own, so the sale it refers to is looked for in its
    // notes.
    EXPECT_TRUE(note["notes"].toString().contains(sale["invoice_no"].toString()));
    Record settings = page.settings_service->get_store_settings();
    // The settings are completed in place before the titles and the HTML are asked for directly,
    // because these calls do not go through the page's printing. The local record hides the
    // fixture's settings service from here on.
    invoice_printing::_complete_print_settings(settings);
    EXPECT_EQ(invoice_printing::_document_titles(note, settings).first, "إشعار دائن");
    // Both sides go through the same image function, so equal images mean that the stored code was
    // used and no new one was made up from the figures.
    EXPECT_EQ(invoice_printing::_zatca_qr_data_uri(note, settings), invoice_printing::qr_image_data_uri(qr))
        << "the code is the one stored for the credit note";
    const QString html = invoice_html(note, settings, "A4");
    EXPECT_TRUE(html.contains(stored["return_no"].toString()));
    EXPECT_TRUE(html.contains(sale["invoice_no"].toString()));

    // The sale after its return: no tax-invoice title, no code.
    const QVariantMap adjusted = page._adjusted_invoice_print_data(stored["return_no"].toString());
    // Reads the title a plain invoice has under the same settings and requires another one here,
    // so the check does not depend on the wording.
    EXPECT_NE(invoice_printing::_document_titles(adjusted, settings).first,
              invoice_printing::_invoice_titles(settings).first);
    // The heading is one place where the title could appear; the whole document is searched so
    // that it does not turn up elsewhere.
    EXPECT_FALSE(invoice_html(adjusted, settings, "A4").contains(invoice_printing::_invoice_titles(settings).first));
    EXPECT_TRUE(invoice_printing::_zatca_qr_data_uri(adjusted, settings).isEmpty());

    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      page.show();
      QTest::qWait(50);
      QDir().mkpath(folder);
      page.grab().save(QDir(folder).filePath("sales_returns_credit_note_" + language + ".png"));
      for (const QString& size : {QStringLiteral("80mm"), QStringLiteral("A4")}) {
        // Two documents in two sizes give four PDFs per language, such as credit_note_80mm_ar.pdf
        // and after_returns_A4_en.pdf.
        for (const auto& [name, doc] : {std::pair{QStringLiteral("credit_note_"), note},
                                        std::pair{QStringLiteral("after_returns_"), adjusted}}) {
          QPrinter target(QPrinter::ScreenResolution);
          target.setOutputFormat(QPrinter::PdfFormat);
          target.setOutputFileName(QDir(folder).filePath(name + size + "_" + language + ".pdf"));
          Record store = page.settings_service->get_store_settings();
          // The paper size is set before rendering, because a printer's page has to be fixed
          // before painting on it begins.
          apply_paper_size(target, size);
          render_invoice(target, doc, store, size);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnu
