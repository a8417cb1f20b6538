/*
 * Checks what ReceiptService refuses, what it fills in and what ends up stored. The service runs
 * on a repository double that copies each record it receives and then writes it to the test
 * database, so a test can compare the error shown to the user, the record handed over and the
 * stored row. One test covers refusals and expects an empty table afterwards. The other follows
 * two receipts through creation, listing and deletion, and its later steps depend on the rows and
 * numbers left by the earlier ones.
 */
#include "accounting_pos/services/receipt_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "accounting_pos/repositories/customer_repository.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// Keeps the record the service hands on, then stores it for real.
class RecordingReceiptRepository : public ReceiptRepository {
 public:
  Record create_receipt(Record& receipt) override {
    // The base call takes the receipt by non-const reference, so the copy comes first and shows
    // what the service built, whatever storing does to it.
    handed = receipt;
    return ReceiptRepository::create_receipt(receipt);
  }
  Record handed;
};

class ReceiptServiceTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    repo = std::make_shared<RecordingReceiptRepository>();
    // The fixture and the service share one repository object, which is how a test can read
    // `handed` after a call.
    service = std::make_unique<ReceiptService>(repo);
  }
  std::shared_ptr<RecordingReceiptRepository> repo;
  std::unique_ptr<ReceiptService> service;
};

TEST_F(ReceiptServiceTest, RefusesBeforeStoring) {
  // A customer_id of 0 or empty text counts as no customer chosen, and a payer name of blanks
  // counts as missing. A customer_id of 999 is refused even when a payer name is given as well.
  struct Case {
    Record receipt;
    QString message;
  } cases[] = {
      {{{"payer_name", "x"}}, "مبلغ سند القبض يجب أن يكون أكبر من صفر"},
      {{{"amount", -5}, {"payer_name", "x"}}, "مبلغ سند القبض يجب أن يكون أكبر من صفر"},
      {{{"amount", 0}}, "مبلغ سند القبض يجب أن يكون أكبر من صفر"},  // amount is checked first
      {{{"amount", 5}, {"customer_id", 0}, {"payer_name", "   "}}, "اختر العميل أو أدخل اسم الدافع"},
      {{{"amount", 5}, {"customer_id", ""}}, "اختر العميل أو أدخل اسم الدافع"},
      // References are checked before the database would refuse them in its own words.
      {{{"amount", 5}, {"customer_id", 999}}, "العميل غير موجود: 999"},
      {{{"amount", 5}, {"customer_id", "999"}, {"payer_name", "x"}}, "العميل غير موجود: 999"},
      {{{"amount", 5}, {"payer_name", "x"}, {"warehouse_id", 42}}, "المستودع غير موجود: 42"},
      {{{"amount", 5}, {"payer_name", "x"}, {"warehouse_id", "abc"}}, "قيمة غير صحيحة للمستودع: abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        user_error_of([&] { service->create_receipt(tarnu::testing::acting_administrator(), c.receipt); }),
        c.message);
  }
  // Id 77 is reported as not existing, while id 0 is answered as nothing having been chosen.
  EXPECT_EQ(user_error_of([&] { service->get_receipt(77); }), "سند القبض غير موجود");
  EXPECT_EQ(user_error_of([&] { service->delete_receipt(0, testing::acting_administrator()); }), "اختر سند القبض");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 0);
}

TEST_F(ReceiptServiceTest, FillsDefaultsTrimsAndStores) {
  // Finer than the riyal's smallest unit is refused, never rounded (10.005 is no 10.01).
  for (const QVariant& finer : {QVariant(0.004), QVariant(0.005), QVariant(10.005), QVariant("10.005")})
    EXPECT_EQ(user_error_of([&] {
                service->create_receipt(tarnu::testing::acting_administrator(), {{"amount", finer}, {"payer_name", "x"}});
              }),
              QStringLiteral("المبلغ: الرقم %1 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء")
                  .arg(finer.toString()));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 0);
  // 0.01 is the smallest step two decimals allow, so it passes where 0.005 was refused.
  const Record ref = service->create_receipt(tarnu::testing::acting_administrator(),
                                             {{"amount", 0.01},
                                              {"payer_name", "  أبو فهد  "},
                                              {"reference_no", " R-9 "},
                                              {"notes", " دفعة "},
                                              {"receipt_date", "2001-01-01 00:00:00"},
                                              {"extra", "ignored"}});
  // The exact key list shows that `extra` and `receipt_date` were dropped, and that the customer,
  // number, payment method and warehouse keys are present although the caller gave none of them.
  EXPECT_EQ(repo->handed.keys(), (QStringList{"amount", "customer_id", "notes", "payer_name", "payment_method",
                                             "receipt_no", "reference_no", "warehouse_id"}));
  EXPECT_TRUE(repo->handed.value("customer_id").isNull());
  const Record stored = service->get_receipt(ref.value("id").toLongLong());
  EXPECT_EQ(stored.value("payer_name").toString(), "أبو فهد");
  EXPECT_EQ(stored.value("reference_no").toString(), "R-9");
  EXPECT_EQ(stored.value("notes").toString(), "دفعة");
  EXPECT_EQ(stored.value("payment_method").toString(), "نقد");
  EXPECT_EQ(stored.value("warehouse_id").toLongLong(), 1);
  EXPECT_FALSE(stored.value("receipt_date").toString().startsWith("2001"));
  EXPECT_DOUBLE_EQ(stored.value("amount").toDouble(), 0.01);

  // A customer given as text; the number asked for is already taken.
  Record customer{{"name", "هدى"}};
  const qint64 customer_id = CustomerRepository().create_customer(customer);
  const Record second = service->create_receipt(tarnu::testing::acting_administrator(),
                                                {{"amount", "50"},
                                                 {"customer_id", QString::number(customer_id)},
                                                 {"receipt_no", ref.value("receipt_no")},
                                                 {"payment_method", "شبكة"}});
  EXPECT_NE(second.value("receipt_no"), ref.value("receipt_no"));
  // The newest receipt comes first in the list, and the number returned to the caller is the one
  // stored.
  EXPECT_EQ(second.value("receipt_no").toString(), service->list_receipts().first().value("receipt_no").toString());
  EXPECT_EQ(repo->handed.value("customer_id").toLongLong(), customer_id);
  // This receipt was given no payer name, so the search has to find it through its customer.
  EXPECT_EQ(service->list_receipts("هدى").size(), 1);
  // Only the second receipt has a customer, so its ledger row is found without filtering by id.
  EXPECT_DOUBLE_EQ(sql_value("SELECT credit FROM customer_transactions WHERE reference_type = 'receipt_voucher'")
                       .toDouble(),
                   50.0);

  service->delete_receipt(second.value("id").toLongLong(), testing::acting_administrator());
  EXPECT_EQ(user_error_of([&] { service->delete_receipt(second.value("id").toLongLong(), testing::acting_administrator()); }),
            "سند القبض غير موجود");
  EXPECT_EQ(service->list_receipts().size(), 1);
  // One receipt is left, yet the next number is 3 and not 2: deleting the second does not free its
  // number, and the refused attempts used none up.
  EXPECT_EQ(service->next_receipt_no(), "REC-000003");
}

}  // namespace
}  // namespace tarnu
