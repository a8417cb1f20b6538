// A till process, a client device of this process (the main device, with
// the test authority on 127.0.0.1), completes sales through the sales
// service: a sale whose e-invoice call to the main device fails is kept as
// not sent in the main device's database and goes with the main device's
// own resend once the call works again.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "einvoicing/einvoicing_shop.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;

class TillEInvoicingTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    testing::ensure_core_app();
    QString failure;
    authority_ = testing::open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    product_ = testing::make_product("P", QStringLiteral("صنف"), 100);

    install_lan_rpc_services();
    set_network_client_probe([] { return false; });
    server_ = std::make_unique<network::LanServer>(0, 0);
    server_->start();
    ASSERT_TRUE(QDir().mkpath(till_folder()));
    till_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    till_.start(QStringLiteral(TARNU_LAN_TILL), {till_folder(), QString::number(server_->port), server_->fingerprint,
                                                 server_->start_pairing(), QStringLiteral("till-1")});
    ASSERT_TRUE(till_.waitForStarted(10000));
    ASSERT_EQ(next_line(), "ready");
  }
  void TearDown() override {
    stop_automatic_resend();
    set_automatic_resend_first_wait_for_tests(0);
    if (till_.state() != QProcess::NotRunning) {
      till_.closeWriteChannel();
      if (!till_.waitForFinished(10000)) till_.kill();
      till_.waitForFinished(5000);
    }
    server_.reset();
    network::set_rpc_services({});
    set_network_client_probe({});
    testing::close_einvoicing_shop(authority_);
    replace_einvoicing_service_for_tests(nullptr);
    ProtectedDbTest::TearDown();
  }

  static QString till_folder() { return QDir(BASE_DIR()).filePath(QStringLiteral("till")); }
  QString next_line() {
    while (!till_.canReadLine())
      if (!till_.waitForReadyRead(60000)) return {};
    return QString::fromUtf8(till_.readLine()).trimmed();
  }
  // The till's sale: {id, e-invoicing status}.
  QStringList complete_on_till() {
    till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
    const QStringList words = next_line().split(QLatin1Char(' '));
    EXPECT_EQ(words.value(0), "completed") << words.join(' ').toStdString();
    return words.mid(1);
  }
  static Record newest_row(const QString& sale_id) {
    return sql_rows("SELECT * FROM einvoicing_submissions WHERE document_kind = 'sales_invoice' AND document_id = ? "
                    "ORDER BY id DESC LIMIT 1",
                    {sale_id.toLongLong()})
        .value(0);
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  std::unique_ptr<network::LanServer> server_;
  QProcess till_;
  qint64 product_ = 0;
};

// Each cause: what fails, and whether the main device's database could
// take the kept sale at once (else the till keeps it and hands it over when
// the main device answers again).
TEST_F(TillEInvoicingTest, ASaleWhoseCallToTheMainDeviceFailsIsKeptThereAndSentOnceItWorks) {
  set_automatic_resend_first_wait_for_tests(60 * 60 * 1000);  // only what a send asks for runs
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  const int port = server_->port;
  struct Case {
    const char* name;
    bool kept_on_main_at_once;
    std::function<void()> after_storing, mend;
    QString reason;  // the whole stored reason
  };
  const Case cases[] = {
      {"the main device's e-invoicing call fails", true,
       [] {
         network::RpcServices failing;
         failing.einvoice_send = [](const QVariantMap&) -> network::MessageMap {
           throw std::runtime_error("e-invoicing is not ready on the main device");
         };
         network::set_rpc_services(failing);
       },
       [] { install_lan_rpc_services(); }, MAIN_DEVICE_FAILED_REASON},
      {"the main device is gone right after the sale was stored", false, [&] { server_.reset(); },
       [&] {
         server_ = std::make_unique<network::LanServer>(port, 0);
         server_->start();
       },
       ""},
  };
  int documents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete_on_till().value(1), "REPORTED");
    till_.write("pause-send\n");
    ASSERT_EQ(next_line(), "paused");
    till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
    ASSERT_EQ(next_line(), "stored");
    c.after_storing();
    till_.write("go\n");
    const QStringList kept = next_line().split(QLatin1Char(' '));
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    EXPECT_EQ(kept[2], "NOT_SENT");
    const QString sale = kept[1];
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale.toLongLong()}), "completed");
    Record row = newest_row(sale);
    if (c.kept_on_main_at_once) {
      EXPECT_EQ(row.value("status"), "NOT_SENT");
      EXPECT_EQ(row.value("company_id"), "399999999900003");
      // The main device's own words are in the log, not in what the cashier reads.
      EXPECT_EQ(submission_answer_reason(row.value("response_json").toString()), c.reason);
      EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 1);
    } else {
      EXPECT_TRUE(row.isEmpty());
      EXPECT_TRUE(QFile::exists(QDir(till_folder()).filePath("data/einvoicing_unsent/sales_invoice_" + sale + ".json")))
          << "kept on the till";
    }

    // The call works again: the next sale through it hands over what the
    // till kept and wakes the main device's resend, which makes the kept
    // sale and sends it.
    c.mend();
    EXPECT_EQ(complete_on_till().value(1), "REPORTED");
    ASSERT_TRUE(wait_for_automatic_resend(60000));
    row = newest_row(sale);
    EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
    EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
    documents += 3;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status = 'REPORTED'").toInt(), documents);
  EXPECT_TRUE(QDir(QDir(till_folder()).filePath("data/einvoicing_unsent")).isEmpty());
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

}  // namespace
}  // namespace tarnu
