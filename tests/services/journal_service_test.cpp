/*
 * Checks the journal service on real books: listing accounts, writing and rewriting manual
 * entries, and refusing changes that would harm them. The fixture looks up a cash and a capital
 * account, builds balanced line pairs from them, and reads stored columns back by SQL, so those
 * checks do not depend on the service's own reads. Entries made by other operations are protected,
 * which the last test shows with a payment voucher posted through its repository.
 */
#include "accounting_pos/services/journal_service.h"

#include <gtest/gtest.h>

#include <QDate>

#include "accounting_pos/repositories/payment_repository.h"
#include "repositories/books_test_fixture.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;
using testing::user_error_of;

class JournalServiceTest : public testing::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    cash = account_id("1101");
    capital = account_id("3101");
  }
  // A balanced pair: lines(1000) debits cash and credits capital by 1000. The opposite side is
  // left out of each record, so a missing amount must count as nothing.
  Records lines(double amount) const {
    return {Record{{"account_id", cash}, {"debit", amount}, {"description", "نقد"}},
            Record{{"account_id", capital}, {"credit", amount}}};
  }
  // A column name cannot be bound as a parameter, so it goes into the SQL text; pass fixed names
  // only. The id is bound.
  static QVariant stored(qint64 id, const QString& column) {
    return sql_value(QStringLiteral("SELECT %1 FROM journal_entries WHERE id = ?").arg(column), {id});
  }
  JournalService service;
  qint64 cash = 0, capital = 0;
};

TEST_F(JournalServiceTest, ListsOnlyActiveAccountsByCode) {
  QList<AccountRecord> accounts = service.list_accounts();
  ASSERT_EQ(accounts.size(), 16);
  EXPECT_EQ(accounts.first().value("code").toString(), "1101");
  for (int i = 1; i < accounts.size(); ++i)
    EXPECT_LT(accounts[i - 1].value("code").toString(), accounts[i].value("code").toString());

  sql_exec("UPDATE accounts SET is_active = 0 WHERE code = '1102'");
  // The value 2 is not zero, yet this account must vanish too: being non-zero is not enough to
  // count as active. With 1102 also off, 16 - 2 = 14 remain.
  sql_exec("UPDATE accounts SET is_active = 2 WHERE code = '5301'");
  accounts = service.list_accounts();
  EXPECT_EQ(accounts.size(), 14);
  for (const AccountRecord& account : accounts) {
    EXPECT_NE(account.value("code").toString(), "1102");
    EXPECT_NE(account.value("code").toString(), "5301");
  }
}

TEST_F(JournalServiceTest, CreatesAndRewritesManualEntries) {
  const Record made = service.create_journal_entry(tarnu::testing::acting_administrator(), "  رأس مال  ",
                                                   lines(1000), "2026-01-05");
  EXPECT_EQ(made.keys(), QStringList{"id"});
  const qint64 id = made.value("id").toLongLong();
  EXPECT_EQ(stored(id, "description").toString(), "رأس مال");
  EXPECT_EQ(stored(id, "entry_date").toString(), "2026-01-05");
  EXPECT_EQ(stored(id, "reference_type").toString(), "manual");
  EXPECT_EQ(stored(id, "entry_no").toString(), "JV-000001");

  // No date on an update keeps the stored one; the lines are all replaced.
  service.update_journal_entry(tarnu::testing::acting_administrator(), id, QString(), lines(400), "");
  EXPECT_EQ(stored(id, "entry_date").toString(), "2026-01-05");
  // The two blanks act differently: an empty date keeps the old one, an empty description replaces
  // it.
  EXPECT_EQ(stored(id, "description").toString(), "");
  // Net is debit less credit, so the capital credit shows as -400. A result of -1400 would mean
  // the first 1000 was still there.
  EXPECT_DOUBLE_EQ(account_net("3101"), -400);
  service.update_journal_entry(tarnu::testing::acting_administrator(), id, "تصحيح", lines(400),
                               "2026-02-01 09:30:00");
  EXPECT_EQ(stored(id, "entry_date").toString(), "2026-02-01 09:30:00");

  // No date on a new entry: dated now; a blank description is stored empty.
  const qint64 second =
      service.create_journal_entry(tarnu::testing::acting_administrator(), "   ", lines(50), "  ")
          .value("id")
          .toLongLong();
  EXPECT_TRUE(stored(second, "entry_date").toString().startsWith(QDate::currentDate().toString("yyyy-MM-dd")));
  EXPECT_EQ(stored(second, "description").toString(), "");

  const std::optional<Record> entry = service.get_entry(second);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->value("items").toList().size(), 2);
  EXPECT_FALSE(service.get_entry(999));
  EXPECT_EQ(service.list_entries().size(), 2);
  EXPECT_EQ(service.list_entries("2026-01-01").size(), 2);  // one bound alone filters nothing
  // The first entry now stands at 2026-02-01 09:30:00 and must fall within a range ending on
  // 2026-02-01, so the end bound has to cover times on that day. Compared as plain text, the
  // stored value would sort after the bound.
  EXPECT_EQ(service.list_entries("2026-02-01", "2026-02-01").size(), 1);
  EXPECT_EQ(service.next_entry_no(), "JV-000003");

  service.delete_journal_entry(second, testing::acting_administrator());
  EXPECT_EQ(count("journal_entries"), 1);
}

TEST_F(JournalServiceTest, RefusalsLeaveTheBooksUntouched) {
  const qint64 id =
      service
          .create_journal_entry(tarnu::testing::acting_administrator(), "رأس مال", lines(1000), "2026-01-05")
          .value("id")
          .toLongLong();
  Record voucher{{"amount", 20}, {"payment_method", "نقد"}, {"payee_name", "سباك"}};
  PaymentRepository().create_payment(voucher);
  // Posting the voucher creates a journal entry of its own, found by its reference type; this is
  // the entry that must not be edited by hand.
  const qint64 automatic = sql_value("SELECT id FROM journal_entries WHERE reference_type = 'payment_voucher'").toLongLong();
  const QString automatic_message =
      "لا يمكن تعديل أو حذف قيد آلي مرتبط بعملية. عدل العملية الأصلية بدلاً من القيد.";
  const Records unbalanced{Record{{"account_id", cash}, {"debit", 10}}, Record{{"account_id", capital}, {"credit", 9}}};

  struct Case {
    std::function<void()> call;
    QString message;
  } cases[] = {
      {[&] {
         // The lines balance, so the entry's origin is the one thing left to refuse.
         service.update_journal_entry(tarnu::testing::acting_administrator(), automatic, "x", lines(20));
       },
       automatic_message},
      {[&] { service.delete_journal_entry(automatic, testing::acting_administrator()); }, automatic_message},
      {[&] { service.delete_journal_entry(0, testing::acting_administrator()); }, "القيد غير موجود"},
      {[&] { service.update_journal_entry(tarnu::testing::acting_administrator(), 999, "x", lines(5)); },
       "القيد غير موجود"},
      // The lines are checked before the entry is looked for.
      {[&] { service.update_journal_entry(tarnu::testing::acting_administrator(), 999, "x", unbalanced); },
       "القيد غير متزن: مجموع المدين يجب أن يساوي مجموع الدائن"},
      {[&] {
         // A single debit of 10 is unbalanced as well, but the number of lines is reported first.
         service.update_journal_entry(tarnu::testing::acting_administrator(), id, "x",
                                      {Record{{"account_id", cash}, {"debit", 10}}});
       },
       "يجب إضافة بندين على الأقل للقيد"},
      {[&] {
         service.create_journal_entry(
             tarnu::testing::acting_administrator(), "x",
             {Record{{"debit", 10}}, Record{{"account_id", capital}, {"credit", 10}}});
       },
       "يجب اختيار الحساب لكل سطر"},
      // A date that is no day would drop the entry out of every period.
      {[&] {
         service.create_journal_entry(tarnu::testing::acting_administrator(), "x", lines(5), "31/12/2026");
       },
       "تاريخ القيد غير صحيح: 31/12/2026"},
      {[&] {
         // Right shape, but February has no 30th day, so matching the pattern is not enough.
         service.update_journal_entry(tarnu::testing::acting_administrator(), id, "x", lines(5),
                                      "2026-02-30");
       },
       "تاريخ القيد غير صحيح: 2026-02-30"},
      {[&] {
         service.create_journal_entry(tarnu::testing::acting_administrator(), "x", lines(5),
                                      "2026-01-05 25:00:00");
       },
       "تاريخ القيد غير صحيح: 2026-01-05 25:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(user_error_of(c.call), c.message);

  EXPECT_EQ(count("journal_entries"), 2);
  EXPECT_EQ(stored(id, "description").toString(), "رأس مال");
  EXPECT_EQ(stored(automatic, "reference_type").toString(), "payment_voucher");
  EXPECT_DOUBLE_EQ(account_net("3101"), -1000);
  // The voucher has no supplier, so its 20 sits in expenses. Had the automatic entry been
  // rewritten with the cash and capital lines, this would be 0 and capital -1020.
  EXPECT_DOUBLE_EQ(account_net("5201"), 20);
}

}  // namespace
}  // namespace tarnu
