// Sales through the real sales service against the fake authority running as
// a process of its own: answers that say nothing about the document (401,
// 403, 5xx, no answer) leave the sale pending for a resend, documents reach
// the authority in counter order, and only a refusal of the document's
// content makes it FAILED, shown in the sales register with the reasons.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTableWidget>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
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

constexpr const char* kReporting = "invoices/reporting/single";

class AuthorityOutageTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
    authority_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    authority_.start(QStringLiteral(TARNU_FAKE_AUTHORITY), {QDir(DATA_DIR()).filePath("authority")});
    ASSERT_TRUE(authority_.waitForStarted(10000));
    const QString url = answer_line().section(' ', 1);
    const QString ca = answer_line().section(' ', 1);
    ASSERT_TRUE(url.startsWith("https://")) << url.toStdString();
    set_zatca_gateway_for_tests(url);
    set_extra_ca_file_for_tests(ca);
    set_zatca_timeout_for_tests(2);

    SettingsRepository settings;
    settings.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "399999999900003"}});
    for (const auto& [key, value] : QList<std::pair<QString, QVariant>>{
             {"default_tax_rate", 15.0}, {"zatca_crn", "1010010000"},
             {"zatca_street", QStringLiteral("شارع الملك فهد")}, {"zatca_building", "1234"},
             {"zatca_district", QStringLiteral("العليا")}, {"zatca_city", QStringLiteral("الرياض")},
             {"zatca_postal", "12211"}})
      settings.update_system_setting(key, value);
    for (const auto& [key, value] : authority_settings("zatca", true)) settings.update_system_setting(key, value);
    replace_einvoicing_service_for_tests(nullptr);
    const OnboardResult onboarded = get_einvoicing_service().onboard({}, QStringLiteral("123456"));
    ASSERT_TRUE(onboarded.success) << onboarded.message.toStdString();
    product_ = testing::make_product("P", QStringLiteral("صنف"), 1000);
  }
  void TearDown() override {
    if (authority_.state() != QProcess::NotRunning) {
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

  QString answer_line() {
    while (!authority_.canReadLine())
      if (!authority_.waitForReadyRead(15000)) return {};
    return QString::fromUtf8(authority_.readLine()).trimmed();
  }
  void command(const QString& line) {
    authority_.write((line + '\n').toUtf8());
    ASSERT_EQ(answer_line(), "ok") << line.toStdString();
  }
  // "<icv> <answer>" of each document the authority was sent, in order.
  QStringList documents() {
    authority_.write("documents\n");
    QStringList lines;
    for (QString line = answer_line(); line != "end" && !line.isEmpty(); line = answer_line()) lines << line;
    return lines;
  }
  Record sell() {
    return sales_.complete_sale({}, {Record{{"product_id", product_}, {"product_name", QStringLiteral("صنف")},
                                            {"quantity", 1.0}, {"unit_price", 10.0}, {"discount", 0.0}}});
  }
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
    command(QString::fromLatin1(c.plan).arg(QLatin1String(kReporting)));
    const Record sale = sell();
    EXPECT_EQ(sale.value("einvoicing_status"), "PENDING");
    EXPECT_EQ(sale.value("einvoicing_message").toString(), QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً"));
    EXPECT_EQ(status_of(sale), "PENDING");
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
    expected << QStringLiteral("%1 %2").arg(icv).arg(QLatin1String(c.seen)) << QStringLiteral("%1 authority").arg(icv);
  }
  EXPECT_EQ(documents(), expected);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status <> 'REPORTED'").toInt(), 0);
}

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
  EXPECT_EQ(documents(), (QStringList{"1 authority", "2 401"}));

  // Still refused: the run stops at the oldest, the others stay behind it.
  command(QStringLiteral("answer %1 502 {}").arg(QLatin1String(kReporting)));
  QList<SendResult> resent = get_einvoicing_service().resend_pending();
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
    EXPECT_EQ(resent[i].icv, 2 + i);
  }
  EXPECT_EQ(sell().value("einvoicing_status"), "REPORTED");  // ICV 5, nothing left before it
  EXPECT_EQ(documents(), (QStringList{"1 authority", "2 401", "2 502", "2 authority", "3 authority", "4 authority",
                                      "5 authority"}));
}

TEST_F(AuthorityOutageTest, ARefusalOfTheContentIsFailedAndShownInTheRegister) {
  command(QStringLiteral("answer %1 400 {\"reportingStatus\":\"NOT_REPORTED\",\"validationResults\":{\"status\":"
                         "\"ERROR\",\"errorMessages\":[{\"code\":\"BR-KSA-44\",\"message\":\"buyer VAT number\"}]}}")
              .arg(QLatin1String(kReporting)));
  const Record refused = sell();
  EXPECT_EQ(refused.value("einvoicing_status"), "FAILED");
  EXPECT_EQ(status_of(refused), "FAILED");
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  const Record next = sell();
  EXPECT_EQ(next.value("einvoicing_status"), "REPORTED");

  testing::ensure_gui_app();
  auto prompts = std::make_shared<testing::ScriptedPrompter>();
  ScopedPrompter scoped(prompts);
  const QVariantMap admin{{"id", testing::insert_test_user("boss", "Secret#2024", 1, "المدير")},
                          {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", 1}};
  SalesInvoicesPage page(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
  page.resize(1366, 700);
  QTableWidgetItem* refused_cell = nullptr;
  QTableWidgetItem* next_cell = nullptr;
  for (int r = 0; r < page.invoices_table->rowCount(); ++r) {
    const qint64 id = page.invoices_table->item(r, 0)->text().toLongLong();
    if (id == refused.value("id").toLongLong()) refused_cell = page.invoices_table->item(r, 3);
    if (id == next.value("id").toLongLong()) next_cell = page.invoices_table->item(r, 3);
  }
  ASSERT_TRUE(refused_cell && next_cell);
  EXPECT_TRUE(refused_cell->text().endsWith(page.tr_text("sales.einvoice_refused"))) << refused_cell->text().toStdString();
  EXPECT_EQ(refused_cell->toolTip(), "BR-KSA-44: buyer VAT number");
  EXPECT_EQ(next_cell->text(), page.tr_text("sales.completed"));
  EXPECT_TRUE(next_cell->toolTip().isEmpty());
  const QString shots = qEnvironmentVariable("TARNU_SHOTS_DIR");
  if (!shots.isEmpty()) page.grab().save(QDir(shots).filePath("register_refused.png"));

  testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('app_language', 'en', 'text')");
  SalesInvoicesPage english(std::make_shared<SalesService>(), std::make_shared<SettingsService>(), admin);
  english.resize(1366, 700);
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

}  // namespace
}  // namespace tarnu
