/*
 * Checks that the payment service cleans and judges a voucher before handing it to the repository,
 * and that the stored result is right in the books. A recording repository sits between the two:
 * it keeps the record it receives, counts the writing calls and then does the real work, so a test
 * can see both what was handed on and what was stored. Vouchers with a supplier are followed
 * through its ledger and account 2101, others through 5201.
 */
#include "accounting_pos/services/payment_service.h"

#include <gtest/gtest.h>

#include "accounting_pos/repositories/supplier_repository.h"
#include "repositories/books_test_fixture.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_value;
using testing::user_error_of;

// Keeps the record the service hands on, then stores it for real.
class RecordingPaymentRepository : public PaymentRepository {
 public:
  Record create_payment(Record& payment) override {
    // Copied before the base call, which receives the record by reference and may change it; this
    // way handed shows exactly what the service passed.
    handed = payment;
    ++calls;
    return PaymentRepository::create_payment(payment);
  }
  void delete_payment(qint64 payment_id) override {
    ++calls;
    PaymentRepository::delete_payment(payment_id);
  }
  Record handed;
  int calls = 0;
};

class PaymentServiceTest : public testing::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    repo = std::make_shared<RecordingPaymentRepository>();
    service = std::make_unique<PaymentService>(repo);
  }
  static qint64 supplier(const QString& name) {
    Record record{{"name", name}};
    return SupplierRepository().create_supplier(record);
  }
  std::shared_ptr<RecordingPaymentRepository> repo;
  std::unique_ptr<PaymentService> service;
};

TEST_F(PaymentServiceTest, RefusesInOrderAndStoresNothing) {
  const QString amount_message = "مبلغ سند الصرف يجب أن يكون أكبر من صفر";
  const QString payee_message = "اختر المورد أو أدخل اسم المستفيد";
  // Text is judged differently from numbers: 1e5 as text is no valid amount, while the double
  // 1e300 is read as a number and fails on the range. An amount of 10.005 has three decimals where
  // two are allowed, so it is refused rather than rounded.
  struct Case {
    Record payment;
    QString message;
  } cases[] = {
      {{{"payee_name", "سباك"}}, amount_message},
      {{{"amount", 0}, {"payee_name", "سباك"}}, amount_message},
      {{{"amount", -10}, {"payee_name", "سباك"}}, amount_message},
      // Finer than the currency's unit: refused, never rounded to nothing.
      {{{"amount", "0.0004"}, {"payee_name", "سباك"}},
       "المبلغ: الرقم 0.0004 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"},
      {{{"amount", 10.005}, {"payee_name", "سباك"}},
       "المبلغ: الرقم 10.005 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"},
      {{{"amount", "12,5"}, {"payee_name", "سباك"}}, "قيمة غير صحيحة لمبلغ سند الصرف: 12,5"},
      {{{"amount", "1e5"}, {"payee_name", "سباك"}}, "قيمة غير صحيحة لمبلغ سند الصرف: 1e5"},
      {{{"amount", ""}, {"payee_name", "سباك"}}, "قيمة غير صحيحة لمبلغ سند الصرف: "},
      {{{"amount", 0}}, amount_message},  // the amount is checked before the payee
      {{{"amount", 5}, {"payee_name", "   "}}, payee_message},
      {{{"amount", 5}, {"supplier_id", 0}, {"payee_name", ""}}, payee_message},
      {{{"amount", 5}, {"supplier_id", ""}}, payee_message},
      {{{"amount", 5}, {"supplier_id", " 0 "}}, payee_message},  // reads as no supplier
      {{{"amount", "abc"}, {"payee_name", "سباك"}}, "قيمة غير صحيحة لمبلغ سند الصرف: abc"},
      {{{"amount", "inf"}, {"payee_name", "سباك"}}, "قيمة غير صحيحة لمبلغ سند الصرف: inf"},
      {{{"amount", 1e300}, {"payee_name", "سباك"}}, "المبلغ: الرقم 1e+300 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"},
      {{{"amount", 5}, {"supplier_id", "x7"}}, "قيمة غير صحيحة للمورد: x7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        user_error_of([&] { service->create_payment(tarnu::testing::acting_administrator(), c.payment); }),
        c.message)
        << c.payment.value("amount").toString().toStdString();
  }
  EXPECT_EQ(user_error_of([&] { service->delete_payment(0, testing::acting_administrator()); }), "اختر سند الصرف");
  // No refused voucher or deletion reached the repository, so the empty tables come from checks
  // made beforehand and not from a rollback.
  EXPECT_EQ(repo->calls, 0);
  EXPECT_EQ(user_error_of([&] { service->get_payment(77); }), "سند الصرف غير موجود");
  EXPECT_EQ(count("payment_vouchers"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

TEST_F(PaymentServiceTest, HandsOnTheEightKeysTrimmedWithDefaults) {
  const Record ref = service->create_payment(tarnu::testing::acting_administrator(),
                                             {{"amount", "25.5"},
                                              {"payee_name", "  سباك  "},
                                              {"reference_no", " R-1 "},
                                              {"notes", " صيانة "},
                                              {"payment_date", "2001-01-01 00:00:00"},
                                              {"total", 999}});
  // All eight keys are present even where the caller sent none, and keys() returns them in sorted
  // order, so a new key must be put in its alphabetical place.
  EXPECT_EQ(repo->handed.keys(), (QStringList{"amount", "notes", "payee_name", "payment_method", "payment_no",
                                             "reference_no", "supplier_id", "warehouse_id"}));
  EXPECT_TRUE(repo->handed.value("supplier_id").isNull());
  const Record stored = service->get_payment(ref.value("id").toLongLong());
  EXPECT_EQ(stored.value("payment_no").toString(), "PAY-000001");
  EXPECT_EQ(ref.value("payment_no").toString(), "PAY-000001");
  EXPECT_DOUBLE_EQ(stored.value("amount").toDouble(), 25.5);
  EXPECT_EQ(stored.value("payee_name").toString(), "سباك");
  EXPECT_EQ(stored.value("reference_no").toString(), "R-1");
  EXPECT_EQ(stored.value("notes").toString(), "صيانة");
  EXPECT_EQ(stored.value("payment_method").toString(), "نقد");
  EXPECT_EQ(stored.value("warehouse_id").toLongLong(), 1);
  // The 2001 date sent by the caller must not reach the voucher, nor the journal entry checked
  // next, which would otherwise fall into a long past period.
  EXPECT_FALSE(stored.value("payment_date").toString().startsWith("2001"));
  EXPECT_FALSE(journal_lines("payment_voucher", ref.value("id").toLongLong())[0]
                   .value("entry_date").toString().startsWith("2001"));
  // No supplier: general expenses against cash.
  EXPECT_DOUBLE_EQ(account_net("5201"), 25.5);
  EXPECT_DOUBLE_EQ(account_net("1101"), -25.5);
}

TEST_F(PaymentServiceTest, ASupplierGivenAsTextIsPaidThroughItsLedger) {
  const qint64 grower = supplier("مورد الشاي");
  const qint64 id =
      service
          ->create_payment(tarnu::testing::acting_administrator(), {{"amount", 10.01},
                                                                    {"supplier_id", QString::number(grower)},
                                                                    {"payment_method", "شبكة"},
                                                                    {"warehouse_id", 1}})
          .value("id")
          .toLongLong();
  // The id came in as text, and the repository must get a real integer, so the type is checked as
  // well as the value.
  EXPECT_EQ(repo->handed.value("supplier_id").typeId(), QMetaType::LongLong);
  EXPECT_EQ(repo->handed.value("supplier_id").toLongLong(), grower);
  // One figure: voucher, ledger row and entry carry the amount as given.
  EXPECT_DOUBLE_EQ(repo->handed.value("amount").toDouble(), 10.01);
  const Record stored = service->get_payment(id);
  EXPECT_EQ(stored.value("supplier_name").toString(), "مورد الشاي");
  EXPECT_EQ(stored.value("payee_name").toString(), "");
  EXPECT_DOUBLE_EQ(sql_value("SELECT debit FROM supplier_transactions WHERE reference_id = ?", {id}).toDouble(), 10.01);
  // With a supplier the debit goes to 2101 in place of the expense account 5201, and the method
  // شبكة takes the money from 1102 instead of cash in 1101.
  EXPECT_DOUBLE_EQ(account_net("2101"), 10.01);
  EXPECT_DOUBLE_EQ(account_net("1102"), -10.01);
  EXPECT_EQ(service->list_payments("الشاي").size(), 1);
  EXPECT_EQ(service->list_payments(QString(), 2).size(), 0);
  EXPECT_EQ(service->next_payment_no(), "PAY-000002");

  service->delete_payment(id, testing::acting_administrator());
  // Deleting the voucher must take its ledger row and journal entry with it, or the supplier's
  // balance and the accounts would keep a payment that no longer exists.
  EXPECT_EQ(count("payment_vouchers"), 0);
  EXPECT_EQ(count("supplier_transactions"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

TEST_F(PaymentServiceTest, AnUnknownSupplierOrWarehouseStoresNothing) {
  // An id of -3 counts as a supplier that does not exist, whereas 0 counts as none given. The
  // third case has a valid payee, so only the warehouse can be at fault.
  for (const Record& payment : {Record{{"amount", 5}, {"supplier_id", 999}},
                                Record{{"amount", 5}, {"supplier_id", -3}},
                                Record{{"amount", 5}, {"payee_name", "x"}, {"warehouse_id", 999}}}) {
    EXPECT_ANY_THROW(service->create_payment(tarnu::testing::acting_administrator(), payment));
  }
  // Whatever had been written when the error came up must be gone, in the ledger and the journal
  // as well as the vouchers.
  EXPECT_EQ(count("payment_vouchers"), 0);
  EXPECT_EQ(count("supplier_transactions"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

}  // namespace
}  // namespace tarnu
