// Sales through the real sales service against the fake authority running as
// a process of its own: answers that say nothing about the document (401,
// 403, 5xx, no answer) leave the sale pending for a resend, documents reach
// the authority in counter order, and only a refusal of the document's
// content makes it FAILED, shown in the sales register with the reasons.

#include <gtest/gtest.h>

#include <algorithm>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTableWidget>
#include <QTcpServer>
#include <QThread>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/books/dashboard_page.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/utils/network.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

// Makes real sales against a scripted authority in a child process and compares what the sale
// returned, the row in einvoicing_submissions, the authority's own log and the text in the
// widgets. SetUp starts that process, points the client at it, fills in the seller and onboards,
// so a test on the fixture begins with a working link. It then sends a plan with command() before
// it calls sell(), because a plan is used up by the next request to this path. Gateway, CA file,
// time limit and shared service are process-wide overrides, so TearDown puts them back.
constexpr const char* kReporting = "invoices/reporting/single";

// The child process is driven by lines on its standard input and replies in lines on its standard
// output. A helper that writes a request must read the whole reply before the next one writes, or
// later replies would be taken for the wrong request.
class AuthorityOutageTest : public testing::ProtectedDbTest {
 protected:
  // The order matters: the process must print its address before the client can be pointed at it,
  // and the seller's data must be stored before onboarding uses it. A failed ASSERT here skips the
  // test body, but googletest still runs TearDown, which therefore cannot assume a running
  // process.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    // Set before the authority starts and before onboarding, so whatever reads this variable
    // during the test, the child process included, finds a directory that belongs to this test.
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
    // The child's error output goes straight to the test's own, while its standard output stays
    // separate. Merging the two would mix log text into the lines that answer_line() reads as
    // replies.
    authority_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    authority_.start(QStringLiteral(TARNU_FAKE_AUTHORITY), {QDir(DATA_DIR()).filePath("authority")});
    ASSERT_TRUE(authority_.waitForStarted(10000));
    // The process first prints two lines, the address and then the CA file, each after a leading
    // word. section(' ', 1) keeps everything after the first space, so a path that itself contains
    // spaces stays whole. A timeout gives an empty address, which the check below catches.
    const QString url = answer_line().section(' ', 1);
    const QString ca = answer_line().section(' ', 1);
    ASSERT_TRUE(url.startsWith("https://")) << url.toStdString();
    set_zatca_gateway_for_tests(url);
    set_extra_ca_file_for_tests(ca);
    // A small limit lets the "silent" plan end as a missing answer soon instead of holding up the
    // test.
    set_zatca_timeout_for_tests(2);

    SettingsRepository settings;
    settings.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "399999999900003"}});
    // The address has to be complete before a sale is made: with an empty zatca_city a sale is
    // kept as NOT_SENT and never signed, which the test of long waits brings about on purpose.
    for (const auto& [key, value] : QList<std::pair<QString, QVariant>>{
             {"default_tax_rate", 15.0}, {"zatca_crn", "1010010000"},
             {"zatca_street", QStringLiteral("شارع الملك فهد")}, {"zatca_building", "1234"},
             {"zatca_district", QStringLiteral("العليا")}, {"zatca_city", QStringLiteral("الرياض")},
             {"zatca_postal", "12211"}})
      settings.update_system_setting(key, value);
    // Without these rows no authority is active, and sales would be skipped instead of sent.
    for (const auto& [key, value] : authority_settings("zatca", true)) settings.update_system_setting(key, value);
    // Reset after the settings are written and before the first use, so that a shared service left
    // by an earlier test does not carry over into this one.
    replace_einvoicing_service_for_tests(nullptr);
    const OnboardResult onboarded = get_einvoicing_service().onboard(tarnu::testing::acting_administrator(),
                                                                     {}, QStringLiteral("123456"));
    ASSERT_TRUE(onboarded.success) << onboarded.message.toStdString();
    product_ = testing::make_product("P", QStringLiteral("صنف"), 1000);
  }
  // The background resend is stopped first, while the authority and the database are still there
  // for a run that may be under way. Only then is the process ended and are the overrides undone.
  void TearDown() override {
    stop_automatic_resend();
    set_automatic_resend_first_wait_for_tests(0);
    if (authority_.state() != QProcess::NotRunning) {
      // The process is asked to leave by itself and gets ten seconds; after that it is killed. The
      // second wait collects a killed process and returns at once for one that has already
      // finished.
      authority_.write("quit\n");
      if (!authority_.waitForFinished(10000)) authority_.kill();
      authority_.waitForFinished(5000);
    }
    set_zatca_timeout_for_tests(0);
    set_zatca_gateway_for_tests(QString());
    set_extra_ca_file_for_tests(QString());
    replace_einvoicing_service_for_tests(nullptr);
    qunsetenv("PROGRAMDATA");
    ProtectedDbTest::TearDown();
  }

  // Gives one whole line without its line end. Output may arrive in pieces, so it goes on waiting
  // until a full line is there; the 15 seconds apply to each wait, not to the line as a whole. On
  // a timeout or a closed process it returns an empty string, which callers treat as a failure or
  // as the end.
  QString answer_line() {
    while (!authority_.canReadLine())
      if (!authority_.waitForReadyRead(15000)) return {};
    return QString::fromUtf8(authority_.readLine()).trimmed();
  }
  // Waits for "ok", so the plan is in force before the caller's next sale goes out. The ASSERT
  // leaves this helper only: the calling test goes on, marked as failed.
  void command(const QString& line) {
    authority_.write((line + '\n').toUtf8());
    ASSERT_EQ(answer_line(), "ok") << line.toStdString();
  }
  // "<icv> <answer>" of each document the authority was sent, in order.
  QStringList documents() {
    // The log is cumulative: asking does not clear it, so an expected list has to begin with the
    // first document since SetUp, not with the last call.
    authority_.write("documents\n");
    QStringList lines;
    // An empty line ends the loop as well as "end", so a dead authority gives a short list that
    // fails the comparison instead of an endless loop.
    for (QString line = answer_line(); line != "end" && !line.isEmpty(); line = answer_line()) lines << line;
    return lines;
  }
  // Sells one unit at 10.0 to no named buyer. Without a buyer's tax number the document is
  // reported, not cleared, which is why the plans are written for the reporting path.
  Record sell() {
    return sales_.complete_sale(tarnu::testing::acting_administrator(), {},
                                {Record{{"product_id", product_},
                                        {"product_name", QStringLiteral("صنف")},
                                        {"quantity", 1.0},
                                        {"unit_price", 10.0},
                                        {"discount", 0.0}}});
  }
  // A document can have more than one row, since a refused one is built again when it is sent
  // again. The newest row holds its present state.
  static QString status_of(const Record& sale) {
    return sql_value("SELECT status FROM einvoicing_submissions WHERE document_kind = 'sales_invoice' AND "
                     "document_id = ? ORDER BY id DESC LIMIT 1",
                     {sale.value("id")})
        .toString();
  }

  QProcess authority_;
  SalesService sales_;
  qint64 product_ = 0;
};

// Each case must end with its document REPORTED. One left pending would make the next sale wait
// behind it without a request, and that case's plan would stay unused.
TEST_F(AuthorityOutageTest, AnswersThatAreNotAboutTheDocumentLeaveItPendingForTheResend) {
  struct Case {
    const char* plan;  // the authority's next answer to the document
    const char* seen;  // as its log names it
  };
  const Case cases[] = {{"answer %1 401 {}", "401"},
                        {"answer %1 403 {\"message\":\"forbidden\"}", "403"},
                        {"answer %1 500 {}", "500"},
                        {"answer %1 503 <html>busy</html>", "503"},
                        {"silent %1", "silent"}};
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    // The path fills %1, so the first plan goes out as "answer invoices/reporting/single 401 {}".
    // It covers one request: the resend further down already gets the authority's normal answer.
    command(QString::fromLatin1(c.plan).arg(QLatin1String(kReporting)));
    const Record sale = sell();
    EXPECT_EQ(sale.value("einvoicing_status"), "PENDING");
    EXPECT_EQ(sale.value("einvoicing_message").toString(), QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً"));
    EXPECT_EQ(status_of(sale), "PENDING");
    // Read before the resend, so the comparison below proves that the document goes again under
    // the counter value it already had and does not take a new one.
    const qint64 icv = sql_value("SELECT icv FROM einvoicing_submissions WHERE document_id = ? ORDER BY id DESC",
                                 {sale.value("id")})
                           .toLongLong();
    // The resend button finds it, and this time the authority takes it.
    const QList<SendResult> resent = get_einvoicing_service().resend_pending();
    ASSERT_EQ(resent.size(), 1);
    EXPECT_TRUE(resent[0].success) << resent[0].message.toStdString();
    EXPECT_EQ(resent[0].status, "REPORTED");
    EXPECT_EQ(resent[0].icv, icv);
    EXPECT_EQ(status_of(sale), "REPORTED");
    // Two log lines per case, both with the same counter: the first case gives "1 401" and "1
    // authority", the second "2 403" and "2 authority". The word "authority" marks an answer that
    // no plan replaced.
    expected << QStringLiteral("%1 %2").arg(icv).arg(QLatin1String(c.seen)) << QStringLiteral("%1 authority").arg(icv);
  }
  EXPECT_EQ(documents(), expected);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status <> 'REPORTED'").toInt(), 0);
}

// Follows five documents with counters 1 to 5. Number 2 is turned away twice, and the log must
// show that 3 and 4 were not sent before it was accepted.
TEST_F(AuthorityOutageTest, DocumentsReachTheAuthorityInCounterOrder) {
  ASSERT_EQ(sell().value("einvoicing_status"), "REPORTED");  // ICV 1
  command(QStringLiteral("answer %1 401 {}").arg(QLatin1String(kReporting)));
  ASSERT_EQ(sell().value("einvoicing_status"), "PENDING");  // ICV 2 refused its credentials
  // Sales made meanwhile wait behind it: nothing is sent for them.
  for (int i = 0; i < 2; ++i) {
    const Record waiting = sell();
    EXPECT_EQ(waiting.value("einvoicing_status"), "PENDING");
    EXPECT_EQ(waiting.value("einvoicing_message").toString(), QStringLiteral("الفاتورة بانتظار الإرسال"));
  }
  // Four sales have been made but the log has two lines, so the two waiting sales took their
  // counter values without a request.
  EXPECT_EQ(documents(), (QStringList{"1 authority", "2 401"}));

  // Still refused: the run stops at the oldest, the others stay behind it.
  command(QStringLiteral("answer %1 502 {}").arg(QLatin1String(kReporting)));
  QList<SendResult> resent = get_einvoicing_service().resend_pending();
  // The result has an entry for each of the three waiting documents although one request was made;
  // the log below grows by "2 502" alone. The second and third entries report the wait, not an
  // answer of their own.
  ASSERT_EQ(resent.size(), 3);
  for (const SendResult& r : resent) {
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.status, "PENDING");
  }
  EXPECT_EQ(resent[1].icv, 3);
  EXPECT_TRUE(resent[1].message.startsWith(QStringLiteral("ما زالت معلقة "))) << resent[1].message.toStdString();
  EXPECT_EQ(documents(), (QStringList{"1 authority", "2 401", "2 502"}));

  resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(resent[i].status, "REPORTED") << resent[i].message.toStdString();
    // The run goes from the oldest on, so the entries carry the counters 2, 3 and 4.
    EXPECT_EQ(resent[i].icv, 2 + i);
  }
  EXPECT_EQ(sell().value("einvoicing_status"), "REPORTED");  // ICV 5, nothing left before it
  EXPECT_EQ(documents(), (QStringList{"1 authority", "2 401", "2 502", "2 authority", "3 authority", "4 authority",
                                      "5 authority"}));
}

TEST_F(AuthorityOutageTest, ARefusalOfTheContentIsFailedAndShownInTheRegister) {
  // What makes this a verdict on the document is the body with its reporting status and validation
  // errors, not just the code 400. The error's code and message are the ones expected in the
  // tooltip further down.
  command(QStringLiteral("answer %1 400 {\"reportingStatus\":\"NOT_REPORTED\",\"validationResults\":{\"status\":"
                         "\"ERROR\",\"errorMessages\":[{\"code\":\"BR-KSA-44\",\"message\":\"buyer VAT number\"}]}}")
              .arg(QLatin1String(kReporting)));
  const Record refused = sell();
  EXPECT_EQ(refused.value("einvoicing_status"), "FAILED");
  EXPECT_EQ(status_of(refused), "FAILED");
  // FAILED is final for the resend: it looks for pending documents and leaves this one out.
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  // A refused document does not hold up the counter order as a pending one does, so the next sale
  // is sent at once.
  const Record next = sell();
  EXPECT_EQ(next.value("einvoicing_status"), "REPORTED");

  // Qt needs an application object before the first widget is built, so this comes before the
  // pages.
  testing::ensure_gui_app();
  auto prompts = std::make_shared<testing::ScriptedPrompter>();
  // Declared before the pages and therefore destroyed after them, so the scripted prompter stays
  // in place for as long as they live.
  ScopedPrompter scoped(prompts);
  const QVariantMap admin{{"id", testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                          {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  SalesInvoicesPage page(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
  page.resize(1366, 700);
  QTableWidgetItem* refused_cell = nullptr;
  QTableWidgetItem* next_cell = nullptr;
  // Rows are found by the sale's id in column 0, so the check does not depend on how the register
  // sorts them. Column 3 holds the state and, as its tooltip, the reasons.
  for (int r = 0; r < page.invoices_table->rowCount(); ++r) {
    const qint64 id = page.invoices_table->item(r, 0)->text().toLongLong();
    if (id == refused.value("id").toLongLong()) refused_cell = page.invoices_table->item(r, 3);
    if (id == next.value("id").toLongLong()) next_cell = page.invoices_table->item(r, 3);
  }
  ASSERT_TRUE(refused_cell && next_cell);
  EXPECT_TRUE(refused_cell->text().endsWith(page.tr_text("sales.einvoice_refused"))) << refused_cell->text().toStdString();
  // Built from the planned answer as code, colon and message: "BR-KSA-44" and "buyer VAT number".
  EXPECT_EQ(refused_cell->toolTip(), "BR-KSA-44: buyer VAT number");
  EXPECT_EQ(next_cell->text(), page.tr_text("sales.completed"));
  EXPECT_TRUE(next_cell->toolTip().isEmpty());
  // Pictures are saved when this variable names a directory; no expectation depends on them.
  const QString shots = qEnvironmentVariable("TARNU_SHOTS_DIR");
  if (!shots.isEmpty()) page.grab().save(QDir(shots).filePath("register_refused.png"));

  // The language is stored before the second page is built, and the first page is not used again.
  // The new page has to show the same sale in English.
  testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('app_language', 'en', 'text')");
  SalesInvoicesPage english(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
  english.resize(1366, 700);
  // Shows that the loop met the refused sale at all; without it a register that lacks the row
  // would pass.
  bool found = false;
  for (int r = 0; r < english.invoices_table->rowCount(); ++r) {
    if (english.invoices_table->item(r, 0)->text().toLongLong() != refused.value("id").toLongLong()) continue;
    found = true;
    EXPECT_EQ(english.invoices_table->item(r, 3)->text(),
              english.tr_text("sales.completed") + QStringLiteral(" — refused by the tax authority"));
  }
  EXPECT_TRUE(found);
  if (!shots.isEmpty()) english.grab().save(QDir(shots).filePath("register_refused_en.png"));
}

TEST(AutomaticResendWaits, GrowFromAMinuteToAnHour) {
  // The wait is 60 seconds doubled with each attempt: attempt 6 gives 60 * 32 = 1920, and attempt
  // 7 would give 3840 but is held at 3600. Attempt 40 checks that the limit still holds where
  // plain doubling would have left the range of a 32-bit number.
  const std::pair<int, qint64> cases[] = {{1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1920}, {7, 3600},
                                          {8, 3600}, {40, 3600}};
  for (const auto& [attempt, seconds] : cases)
    EXPECT_EQ(automatic_resend_wait(attempt), std::chrono::seconds(seconds)) << "attempt " << attempt;
}

// Answers that are neither a verdict on the document nor a transport
// failure: the document stays pending and goes again by itself, after
// waits that grow, until the authority takes it; the chain keeps its order.
TEST_F(AuthorityOutageTest, AnswersNotAboutTheDocumentAreTriedAgainByThemselves) {
  // Replaces the first wait of a minute and has to be set before the background resend starts.
  // TearDown sets it back to 0.
  set_automatic_resend_first_wait_for_tests(50);
  start_automatic_resend();
  // Lets the run that comes with the start finish before the first plan is sent, so the requests
  // that follow belong to the sales made here.
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  QStringList expected;
  for (const int code : {404, 409, 422, 429}) {
    SCOPED_TRACE(code);
    // Refused twice: the first sending and the first try after it.
    for (int i = 0; i < 2; ++i)
      command(QStringLiteral("answer %1 %2 {\"message\":\"busy\"}").arg(QLatin1String(kReporting)).arg(code));
    const Record sale = sell();
    EXPECT_EQ(sale.value("einvoicing_status"), "PENDING");
    // The retries happen in the background, so the state is polled from the database. After 20
    // seconds the loop gives up, and the expectation below reports a lost retry instead of the
    // test hanging.
    QElapsedTimer clock;
    clock.start();
    while (status_of(sale) != "REPORTED" && clock.elapsed() < 20000) QThread::msleep(20);
    EXPECT_EQ(status_of(sale), "REPORTED");
    const QString icv = QString::number(
        sql_value("SELECT icv FROM einvoicing_submissions WHERE document_id = ? ORDER BY id DESC", {sale.value("id")})
            .toLongLong());
    // Three requests for one counter value: code 404 on the first sale gives "1 404", "1 404", "1
    // authority", and code 409 then goes on with counter 2.
    expected << icv + ' ' + QString::number(code) << icv + ' ' + QString::number(code) << icv + " authority";
    // The document can be REPORTED before the run that sent it has ended. Waiting here keeps that
    // run from overlapping with the next code's plans.
    ASSERT_TRUE(wait_for_automatic_resend(30000));
  }
  EXPECT_EQ(documents(), expected);
}

// While documents have waited more than an hour, the register and the
// dashboard say how many and why; a document held back before signing is
// shown in its row as not sent, with the reason.
TEST_F(AuthorityOutageTest, LongWaitsAreShownInTheRegisterAndTheDashboard) {
  SettingsRepository settings;
  // An empty city holds this sale back before it is signed. It is filled in again right after, so
  // the next sale does reach the authority and gets the planned 429 there.
  settings.update_system_setting("zatca_city", "");
  const Record held = sell();
  ASSERT_EQ(held.value("einvoicing_status"), "NOT_SENT");
  settings.update_system_setting("zatca_city", QStringLiteral("الرياض"));
  command(QStringLiteral("answer %1 429 {\"message\":\"Too Many Requests\"}").arg(QLatin1String(kReporting)));
  const Record waiting = sell();
  ASSERT_EQ(waiting.value("einvoicing_status"), "PENDING");

  testing::ensure_gui_app();
  auto prompts = std::make_shared<testing::ScriptedPrompter>();
  ScopedPrompter scoped(prompts);
  const QVariantMap admin{{"id", testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                          {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  // Builds both pages anew on each call, so they read the current rows and language, and returns
  // the note, the held sale's state and its tooltip. An ASSERT cannot be used in a function that
  // returns a value, so an empty list stands for a failure, and callers check for three entries
  // before they index.
  const auto notes = [&] {
    SalesInvoicesPage page(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
    DashboardPage dashboard(std::make_shared<ReportService>(), std::make_shared<InventoryService>(),
                            std::make_shared<SettingsService>(), admin);
    const QLabel* in_register = page.findChild<QLabel*>("einvoiceWaitingNote");
    const QLabel* on_dashboard = dashboard.findChild<QLabel*>("einvoiceWaitingNote");
    EXPECT_TRUE(in_register && on_dashboard);
    if (!in_register || !on_dashboard) return QStringList{};
    // isHidden() tells the label's own state. isVisible() would be false here in either case,
    // because the page around it is not shown.
    EXPECT_EQ(in_register->isHidden(), in_register->text().isEmpty());
    EXPECT_EQ(in_register->text(), on_dashboard->text());
    EXPECT_EQ(on_dashboard->isHidden(), on_dashboard->text().isEmpty());
    QTableWidgetItem* held_cell = nullptr;
    for (int r = 0; r < page.invoices_table->rowCount(); ++r)
      if (page.invoices_table->item(r, 0)->text().toLongLong() == held.value("id").toLongLong())
        held_cell = page.invoices_table->item(r, 3);
    EXPECT_TRUE(held_cell);
    if (!held_cell) return QStringList{};
    const QString shots = qEnvironmentVariable("TARNU_SHOTS_DIR");
    if (!shots.isEmpty()) {
      page.resize(1366, 700);
      page.grab().save(QDir(shots).filePath("register_waiting.png"));
      dashboard.resize(1366, 700);
      dashboard.grab().save(QDir(shots).filePath("dashboard_waiting.png"));
    }
    return QStringList{in_register->text(), held_cell->text(), held_cell->toolTip()};
  };

  // Not an hour yet: no note, but the held sale says so in its row.
  QStringList seen = notes();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_TRUE(seen[0].isEmpty()) << seen[0].toStdString();
  EXPECT_EQ(seen[1], QStringLiteral("مكتملة — لم تُرسل للهيئة"));
  EXPECT_EQ(seen[2], held.value("einvoicing_message").toString());
  EXPECT_TRUE(seen[2].startsWith(QStringLiteral("العنوان الوطني للمنشأة غير مكتمل"))) << seen[2].toStdString();

  // Only the pending sale is moved back, to 61 minutes, just past the hour. The held one stays
  // recent, so the note counts 1.
  testing::sql_exec("UPDATE einvoicing_submissions SET created_at = datetime('now', '-61 minutes') WHERE document_id = ?",
                    {waiting.value("id")});
  seen = notes();
  ASSERT_EQ(seen.size(), 3);
  // The note ends with the authority's latest answer: the code 429 and the message from the
  // planned body.
  EXPECT_EQ(seen[0], QStringLiteral("1 مستند ينتظر الوصول إلى الهيئة منذ أكثر من ساعة — آخر رد: لم تُقبل المحاولة "
                                    "لسبب لا يخص الفاتورة (HTTP 429) — ستُعاد لاحقاً: Too Many Requests"));

  // Now the held sale is old as well and the count becomes 2: documents that were never signed are
  // counted along with the pending ones.
  testing::sql_exec("UPDATE einvoicing_submissions SET created_at = datetime('now', '-2 hours')");
  seen = notes();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("2 مستند"))) << seen[0].toStdString();

  // The English program gives the note, the row and the reason in English.
  testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('app_language', 'en', 'text')");
  seen = notes();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("2 documents have waited more than an hour"))) << seen[0].toStdString();
  // The reason was stored when the sale was made, with Arabic as the language. It is translated
  // when shown, so old rows follow a change of language.
  EXPECT_EQ(seen[2], QStringLiteral("The shop's national address is incomplete: the city is required. Complete it in "
                                    "the e-invoicing settings, and it will then be sent by itself"));
  // Looks for a single character of the Arabic block, U+0600 to U+06FF, in the three texts; one
  // untranslated part inside a sentence is enough to fail.
  for (const QString& text : seen) {
    const bool arabic = std::any_of(text.begin(), text.end(), [](QChar ch) { return ch >= u'\u0600' && ch <= u'\u06FF'; });
    EXPECT_FALSE(arabic) << text.toStdString();
  }
}

// An authority that cannot be reached at all (nothing answers on its
// address): the sale waits, and the register's note, the dashboard's and the
// resend's line say so, and what to do, in the interface language; the
// connection's own words go to the log only.
TEST_F(AuthorityOutageTest, AnUnreachableAuthorityIsToldAsASentenceInEitherLanguage) {
  // The system picks a free port, which is then given up, so a connection to it is refused
  // quickly. The number is read before close(), because a closed server no longer reports its
  // port.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();  // nothing listens there any more
  set_zatca_gateway_for_tests(QStringLiteral("https://127.0.0.1:%1").arg(port));
  const Record waiting = sell();
  ASSERT_EQ(waiting.value("einvoicing_status"), "PENDING");
  const QString stored = sql_value("SELECT response_json FROM einvoicing_submissions WHERE document_id = ? "
                                   "ORDER BY id DESC LIMIT 1",
                                   {waiting.value("id")})
                             .toString();
  // The row keeps the program's fixed reason, which can be translated later, and not the words of
  // the connection library.
  EXPECT_EQ(submission_answer_reason(stored), AUTHORITY_UNREACHABLE_REASON);
  // Made older than an hour, since the register and the dashboard show their note from then on.
  testing::sql_exec("UPDATE einvoicing_submissions SET created_at = datetime('now', '-2 hours')");
  const QList<SendResult> resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "PENDING");

  testing::ensure_gui_app();
  auto prompts = std::make_shared<testing::ScriptedPrompter>();
  ScopedPrompter scoped(prompts);
  const QVariantMap admin{{"id", testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                          {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  // Pieces of the library's own error text and of the address. None of them may turn up in the
  // note or in the resend's line.
  const QStringList library_words{"Failed to connect", "Couldn't connect", "curl", "127.0.0.1", "HTTP"};
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text')",
                      {language});
    // Layout direction belongs to the whole application and is set on each pass before the pages
    // are built.
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    const Translator translator(language);
    const QString sentence = translator.text(QStringLiteral("einvoice_reason.authority_unreachable"));
    SalesInvoicesPage page(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
    DashboardPage dashboard(std::make_shared<ReportService>(), std::make_shared<InventoryService>(),
                            std::make_shared<SettingsService>(), admin);
    const QLabel* in_register = page.findChild<QLabel*>("einvoiceWaitingNote");
    const QLabel* on_dashboard = dashboard.findChild<QLabel*>("einvoiceWaitingNote");
    ASSERT_TRUE(in_register && on_dashboard);
    const QString note = translator.text(QStringLiteral("sales.einvoice_waiting"),
                                         {{QStringLiteral("count"), 1}, {QStringLiteral("reason"), sentence}});
    EXPECT_EQ(in_register->text(), note);
    EXPECT_EQ(on_dashboard->text(), note);
    // The resend's line as the e-invoicing settings box shows it.
    const QString line = translator.einvoice_reason(resent[0].message);
    EXPECT_EQ(line, translator.text(QStringLiteral("einvoice_reason.still_pending"),
                                    {{QStringLiteral("number"), waiting.value("invoice_no")},
                                     {QStringLiteral("why"), sentence}}));
    for (const QString& text : {in_register->text(), line})
      for (const QString& word : library_words) EXPECT_FALSE(text.contains(word)) << text.toStdString();
    const QString shots = qEnvironmentVariable("TARNU_SHOTS_DIR");
    if (!shots.isEmpty()) {
      page.resize(1366, 700);
      page.show();
      page.grab().save(QDir(shots).filePath("register_unreachable_" + language + ".png"));
      dashboard.resize(1366, 700);
      dashboard.show();
      dashboard.grab().save(QDir(shots).filePath("dashboard_unreachable_" + language + ".png"));
    }
  }
}

}  // namespace
}  // namespace tarnu
