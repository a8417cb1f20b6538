// A client device's e-invoicing through the real local-network client: its
// calls reach the main device's facade (a host program over the same
// database), onboarding and the connection test are refused, and a main
// device that cannot be reached gives "FAILED" and "NotConnected".

#include <gtest/gtest.h>

#include <QDir>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "support/lan_client_mode.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class EInvoicingClientTest : public testing::PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
    SettingsRepository settings;
    settings.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "399999999900003"}});
    for (const auto& [key, value] : authority_settings("zatca", true)) settings.update_system_setting(key, value);
    qputenv("TARNU_TEST_AS_CLIENT", "1");
    testing::serve_prepared_database_if_client();
    qunsetenv("TARNU_TEST_AS_CLIENT");
  }
  void TearDown() override {
    qunsetenv("PROGRAMDATA");
    PreparedDbTest::TearDown();
  }
  static QVariantMap sale() {
    return {{"id", 1},
            {"invoice_no", "INV-000001"},
            {"invoice_date", "2026-12-17 10:00:00"},
            {"tax", 15.0},
            {"items", QVariantList{QVariantMap{{"line_total", 100.0}, {"quantity", 1.0}, {"product_name", "x"}}}}};
  }
  EInvoicingService facade_;
};

TEST_F(EInvoicingClientTest, CallsReachTheMainDeviceOrFail) {
  ASSERT_TRUE(is_network_client());
  // The main device's provider answers: it is not onboarded, so the sale is
  // kept there as not sent.
  const SendResult sent = facade_.send_invoice(sale());
  EXPECT_FALSE(sent.success);
  EXPECT_EQ(sent.status, "NOT_SENT");
  EXPECT_EQ(sent.message, NOT_ONBOARDED_REASON);
  const QVariantMap status = facade_.status();
  EXPECT_EQ(status.value("status"), "NotConnected");
  EXPECT_EQ(status.value("message"), QStringLiteral("لم يتم الربط لهذه البيئة بعد"));
  EXPECT_TRUE(facade_.resend_pending().isEmpty());

  const OnboardResult onboarded =
      facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
  EXPECT_EQ(onboarded.status, "NotAllowed");
  EXPECT_FALSE(onboarded.success);
  EXPECT_FALSE(facade_.test_connection().first);

  // The main device can no longer be reached.
  auto link = network::load();
  link->server.port = 1;
  network::save(link);
  network::reset_pool();
  network::reset_cache();
  const SendResult down = facade_.send_invoice(sale());
  EXPECT_EQ(down.status, "FAILED");
  EXPECT_FALSE(down.message.isEmpty());
  EXPECT_EQ(down.errors, QStringList{down.message});
  const QList<SendResult> resent = facade_.resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "FAILED");
  EXPECT_EQ(facade_.status().value("status"), "NotConnected");
}

}  // namespace
}  // namespace tarnu
