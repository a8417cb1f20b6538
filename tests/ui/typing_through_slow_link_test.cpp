// Typing into a form of a till whose link to the main device (a host program
// over the test's database) delays every packet: each key of a search asks
// the main device, and the keys after it, in that field and the next, keep
// coming while it is answered. Every key lands, once, in order, in the field
// it was typed into.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "support/delayed_link.h"
#include "support/prepared_db.h"
#include "support/lan_client_mode.h"
#include "support/stopping_main_device.h"
#include "support/test_support.h"
#include "support/typist.h"

namespace tarnu::testing {
namespace {

class TypingThroughSlowLinkTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    main_device = std::make_unique<StoppingMainDevice>();
    ASSERT_TRUE(get_connection()->is_remote());
    admin = {{"id", insert_test_user("admin", "secret-pass", 1, "Admin")}, {"username", "admin"}, {"role_id", 1}};
  }
  void TearDown() override {
    if (link) link->set_delay(0, 0);
    main_device.reset();
    link.reset();
    PreparedDbTest::TearDown();
  }

  void through_delayed_link() {
    link = std::make_unique<DelayedLink>(main_device_port());
    link->carry_the_pairing();
  }

  std::unique_ptr<StoppingMainDevice> main_device;
  std::unique_ptr<DelayedLink> link;
  QVariantMap admin;
};

// The receipt form's customer search asks for each key typed; the amount
// typed right after it, while the last search is still answered, lands in
// the amount field whole.
TEST_F(TypingThroughSlowLinkTest, AFormsSearchAndTheAmountTypedAfterItLandKeyByKey) {
  auto customers = std::make_shared<CustomerService>();
  for (const char* name : {"Cash Customer", "Cash Cust Two", "Other Buyer"}) {
    Record customer{{"name", name}, {"warehouse_id", 1}};
    customers->save_customer(acting_administrator(), customer);
  }
  through_delayed_link();
  const struct {
    int min_ms, max_ms, gap_ms;
  } cases[] = {{25, 25, 30}, {50, 300, 30}, {25, 25, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1-%2 ms a packet, %3 ms a key").arg(c.min_ms).arg(c.max_ms).arg(c.gap_ms).toStdString());
    AddReceiptDialog form(nullptr, std::make_shared<ReceiptService>(), customers, std::make_shared<SettingsService>(),
                          std::make_shared<CashierService>(), admin, {}, Translator(QStringLiteral("en")));
    form.show();
    form.amount_input->clear();
    QTest::qWait(50);
    link->set_delay(c.min_ms, c.max_ms);
    const QString search = QStringLiteral("Cash Cust");
    {
      Typist searching(form.party_search, {search}, c.gap_ms, 50, false);
      // Its first key a moment after the search's last.
      Typist amount(form.amount_input, {QStringLiteral("12.5")}, c.gap_ms,
                    50 + static_cast<int>(search.size()) * c.gap_ms, false);
      QTest::qWaitFor(
          [&] {
            return searching.done() && amount.done() && form.party_search->text() == search &&
                   form.amount_input->text() == QStringLiteral("12.5");
          },
          60000);
      QTest::qWait(300);
    }
    link->set_delay(0, 0);
    EXPECT_EQ(form.party_search->text(), search);
    EXPECT_EQ(form.amount_input->text(), QStringLiteral("12.5"));
    // The list is the search's for the whole text: the empty entry and the
    // two customers it names.
    EXPECT_EQ(form.party_combo->count(), 3);
  }
}

}  // namespace
}  // namespace tarnu::testing
