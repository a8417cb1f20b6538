/*
 * Drives ExpenseService end to end over a prepared books database: what it refuses, what it
 * stores, and how paying and deleting move cash and journal lines. The service talks to a
 * repository that notes what it is handed and then really stores it, so a test can compare the
 * handed record with the rows that result. SetUp builds the repository, the service and one
 * category, and nearly every record needs that category's id. Cash depends on the named user's
 * open cashier session, so the later tests open and close sessions themselves before they create,
 * pay or delete. Refusals are compared as the Arabic sentence a user would read.
 */
#include "accounting_pos/services/expense_service.h"

#include <gtest/gtest.h>

#include "accounting_pos/i18n.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/report_repository.h"
#include "repositories/books_check.h"
#include "repositories/books_test_fixture.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// Keeps the record the service hands on, then stores it for real.
class RecordingExpenseRepository : public ExpenseRepository {
 public:
  // The copy is taken before the base call, because the base gets a non-const reference and may
  // change the record; handed therefore shows what the service built. The call is counted even if
  // the base then throws.
  Record create_expense(Record& expense) override {
    handed = expense;
    ++calls;
    return ExpenseRepository::create_expense(expense);
  }
  // Counted but not kept: a refused name shows as a count that did not move.
  qint64 add_category(const QVariant& name) override {
    ++calls;
    return ExpenseRepository::add_category(name);
  }
  // The audit note goes on unchanged, so the real deletion still writes whatever it would write
  // without this class.
  void delete_expense(qint64 expense_id, const std::optional<AuditNote>& audit) override {
    ++calls;
    ExpenseRepository::delete_expense(expense_id, audit);
  }
  // Holds only the latest record, so read it before the next create_expense.
  Record handed;
  // One sum for the three overrides here; anything else the service asks of the repository leaves
  // it as it is.
  int calls = 0;
};

// Gives each test its own recording repository, a service on top of it and a category to book
// expenses under.
class ExpenseServiceTest : public testing::BooksTest {
 protected:
  // The base SetUp runs first because add_category writes to its database. The category is added
  // through a separate ExpenseRepository, not through repo, so calls is still 0 when a test
  // begins; the refusal test counts on that.
  void SetUp() override {
    BooksTest::SetUp();
    repo = std::make_shared<RecordingExpenseRepository>();
    service = std::make_unique<ExpenseService>(repo);
    rent = ExpenseRepository().add_category(QStringLiteral("إيجار"));
  }
  // Shared with the service, which holds the same object, so a test sees the calls the service
  // makes.
  std::shared_ptr<RecordingExpenseRepository> repo;
  std::unique_ptr<ExpenseService> service;
  // Id of the category added in SetUp; 0 would be refused as no category chosen.
  qint64 rent = 0;
};

// The expected message tells which check comes first when a record breaks several rules. An empty
// record lacks both category and amount and must give the category message; an amount of 0 with
// the tax "nan" must give the tax message. A comma is no decimal point: "12,5" is refused as
// unreadable rather than taken as 12.5 or 125.
TEST_F(ExpenseServiceTest, RefusesInOrderAndStoresNothing) {
  const QString category_message = "اختر تصنيف المصروف";
  const QString amount_message = "مبلغ المصروف يجب أن يكون أكبر من صفر";
  struct Case {
    Record expense;
    QString message;
  } cases[] = {
      {{}, category_message},  // the category is checked before the amount
      {{{"category_id", 0}, {"amount", 10}}, category_message},
      {{{"category_id", ""}, {"amount", 10}}, category_message},
      {{{"category_id", "0"}, {"amount", 10}}, category_message},
      {{{"category_id", rent}}, amount_message},
      {{{"category_id", rent}, {"amount", 0}}, amount_message},
      {{{"category_id", rent}, {"amount", -3}, {"tax", 15}}, amount_message},
      // Finer than the currency's unit: refused, never rounded.
      {{{"category_id", rent}, {"amount", 0.0004}, {"tax", 15}},
       "المبلغ: الرقم 0.0004 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"},
      {{{"category_id", rent}, {"amount", 10.005}, {"tax", 1}},
       "المبلغ: الرقم 10.005 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"},
      {{{"category_id", rent}, {"amount", 10}, {"tax", "3.8256"}},
       "الضريبة: الرقم 3.8256 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"},
      {{{"category_id", rent}, {"amount", "12,5"}}, "قيمة غير صحيحة لمبلغ المصروف: 12,5"},
      {{{"category_id", rent}, {"amount", ""}}, "قيمة غير صحيحة لمبلغ المصروف: "},
      {{{"category_id", "x"}, {"amount", 10}}, "قيمة غير صحيحة لتصنيف المصروف: x"},
      {{{"category_id", rent}, {"amount", "مئة"}}, "قيمة غير صحيحة لمبلغ المصروف: مئة"},
      // Beyond any shop's figures the total and the journal's sums would overflow.
      {{{"category_id", rent}, {"amount", 1e308}, {"tax", 1}}, "المبلغ: الرقم 1e+308 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"},
      // A negative tax is refused, never read as 0.
      {{{"category_id", rent}, {"amount", 100}, {"tax", -5}},
       "الضريبة: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"},
      {{{"category_id", rent}, {"amount", 5}, {"tax", "2e12"}}, "قيمة غير صحيحة لضريبة المصروف: 2e12"},
      {{{"category_id", rent}, {"amount", 5}, {"tax", 2e12}}, "الضريبة: الرقم 2000000000000 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"},
      // The tax is read before the amount test: a bad tax shows even with no amount.
      {{{"category_id", rent}, {"amount", 0}, {"tax", "nan"}}, "قيمة غير صحيحة لضريبة المصروف: nan"},
  };
  // The amount labels a failing row. The stored counts are checked once after the loop, so a row
  // that slipped through shows there without its name.
  for (const Case& c : cases) {
    EXPECT_EQ(
        user_error_of([&] { service->create_expense(tarnu::testing::acting_administrator(), c.expense); }),
        c.message)
        << c.expense.value("amount").toString().toStdString();
  }
  // A name of blanks alone counts as no name.
  EXPECT_EQ(user_error_of([&] { service->add_category(tarnu::testing::acting_administrator(), "   "); }),
            "اسم التصنيف مطلوب");
  // Id 0 means nothing was chosen and has its own message; an id that is merely unknown reaches a
  // different one, tested further down.
  EXPECT_EQ(user_error_of([&] { service->delete_expense(0, testing::acting_administrator()); }), "اختر المصروف");
  // Zero calls shows that each refusal above happened in the service, before the repository was
  // touched. The two table counts would also catch a write made by some other way.
  EXPECT_EQ(repo->calls, 0);
  EXPECT_EQ(count("expenses"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

// The total is worked out, never taken from the caller: the first row sends 999 with 100 and 15
// and must store 115. A missing tax counts as 0, Arabic digits with the Arabic decimal sign are
// read as numbers, and "1,000.50" is read as 1000.5 because its comma separates thousands.
TEST_F(ExpenseServiceTest, TotalIsTheAmountPlusTheTaxAsGiven) {
  struct Case {
    Record given;
    double amount, tax, total;
  } cases[] = {
      {{{"amount", 100}, {"tax", 15}, {"total", 999}}, 100, 15, 115},
      {{{"amount", "25.5"}}, 25.5, 0, 25.5},
      {{{"amount", "٢٥٫٥"}, {"tax", "3.83"}}, 25.5, 3.83, 29.33},  // the riyal's halalas
      {{{"amount", 10.01}, {"tax", 1.01}}, 10.01, 1.01, 11.02},
      {{{"amount", 0.1}, {"tax", 0.2}}, 0.1, 0.2, 0.3},
      {{{"amount", "1,000.50"}, {"tax", "150.08"}}, 1000.5, 150.08, 1150.58},
  };
  for (const Case& c : cases) {
    // The rows hold only figures, so the category is added to a copy here.
    Record expense = c.given;
    expense.insert("category_id", rent);
    const Record ref = service->create_expense(tarnu::testing::acting_administrator(), expense);
    const qint64 id = ref.value("id").toLongLong();
    const std::string label = c.given.value("amount").toString().toStdString();
    EXPECT_DOUBLE_EQ(repo->handed.value("amount").toDouble(), c.amount) << label;
    EXPECT_DOUBLE_EQ(repo->handed.value("tax").toDouble(), c.tax) << label;
    // Compared bit for bit on purpose. In binary floating point 0.1 + 0.2 gives
    // 0.30000000000000004, which EXPECT_DOUBLE_EQ would accept as 0.3 but this line does not.
    EXPECT_EQ(repo->handed.value("total").toDouble(), c.total) << label;  // exactly, no float noise
    EXPECT_DOUBLE_EQ(sql_value("SELECT total FROM expenses WHERE id = ?", {id}).toDouble(), c.total) << label;
    // The debits and the credits must each come to the total, tax included, which also proves that
    // the entry balances. The tolerance covers the adding up in this loop.
    double debit = 0, credit = 0;
    for (const Record& line : journal_lines("expense", id)) {
      debit += line.value("debit").toDouble();
      credit += line.value("credit").toDouble();
    }
    EXPECT_NEAR(debit, c.total, 1e-9) << label;
    EXPECT_NEAR(credit, c.total, 1e-9) << label;
  }
}

// The caller sends a date and an unknown key, and neither may reach the repository. It leaves out
// the payment method, tax, warehouse and number, and the service must fill these in.
TEST_F(ExpenseServiceTest, HandsOnTheNineKeysTrimmedWithDefaults) {
  const Record ref = service->create_expense(tarnu::testing::acting_administrator(),
                                             {{"category_id", QString::number(rent)},
                                              {"amount", 40},
                                              {"payee", "  المالك  "},
                                              {"notes", " شهر واحد "},
                                              {"expense_date", "2001-01-01 00:00:00"},
                                              {"extra", "ignored"}});
  // The whole key list is compared, in alphabetical order, so a key added to or dropped from the
  // handed record fails here.
  EXPECT_EQ(repo->handed.keys(), (QStringList{"amount", "category_id", "expense_no", "notes", "payee",
                                             "payment_method", "tax", "total", "warehouse_id"}));
  // The category went in as text and must come out as a 64-bit integer.
  EXPECT_EQ(repo->handed.value("category_id").typeId(), QMetaType::LongLong);
  EXPECT_EQ(ref.value("expense_no").toString(), "EXP-000001");
  // Found by the trimmed payee, although it was sent with blanks around it.
  const Records listed = service->list_expenses("المالك");
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].value("payee").toString(), "المالك");
  EXPECT_EQ(listed[0].value("notes").toString(), "شهر واحد");
  EXPECT_EQ(listed[0].value("payment_method").toString(), "نقد");
  EXPECT_EQ(listed[0].value("category_name").toString(), "إيجار");
  // The date sent was in 2001; the stored one must be another, as the caller does not set it.
  EXPECT_FALSE(listed[0].value("expense_date").toString().startsWith("2001"));
  // No warehouse was sent, so the default 1 applies.
  EXPECT_EQ(sql_value("SELECT warehouse_id FROM expenses").toLongLong(), 1);
  EXPECT_EQ(service->list_expenses(QString(), 2).size(), 0);
  // One expense is stored as EXP-000001, so the next number offered is 000002.
  EXPECT_EQ(service->next_expense_no(), "EXP-000002");

  // Categories: trimmed, and an existing name gives back its id.
  EXPECT_EQ(service->add_category(tarnu::testing::acting_administrator(), "  إيجار "), rent);
  // A name not yet known gets a new id, and is stored without its blanks.
  const qint64 power = service->add_category(tarnu::testing::acting_administrator(), " كهرباء ");
  EXPECT_NE(power, rent);
  EXPECT_EQ(service->list_categories().last().value("name").toString(), "كهرباء");

  // Deleting removes the journal entry together with the expense, not the expense row alone.
  service->delete_expense(ref.value("id").toLongLong(), testing::acting_administrator());
  EXPECT_EQ(count("expenses"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

// Any exception will do here; what counts is that nothing half done stays behind, neither the
// expense nor its journal entry.
TEST_F(ExpenseServiceTest, AnUnknownCategoryOrWarehouseStoresNothing) {
  // The first record has only an unknown category, the second a good category and only an unknown
  // warehouse, so each fails for one reason.
  for (const Record& expense : {Record{{"category_id", 999}, {"amount", 5}},
                                Record{{"category_id", rent}, {"amount", 5}, {"warehouse_id", 999}}}) {
    EXPECT_ANY_THROW(service->create_expense(tarnu::testing::acting_administrator(), expense));
  }
  EXPECT_EQ(count("expenses"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
}

// The drawer step runs in the expense's own unit of work with the stored,
// rounded total, whatever user id the caller names.
TEST_F(ExpenseServiceTest, TheDrawerTakesTheStoredTotalOfACashExpenseOnly) {
  const qint64 cashier = testing::insert_test_user("drawer", "Secret#2024", 2);
  // Adds up the cash drawn for one expense. COALESCE turns the null sum of an expense without
  // movements into 0.
  const auto drawer = [](qint64 id) {
    return sql_value("SELECT COALESCE(SUM(amount), 0) FROM cash_drawer_movements WHERE reference_type = 'expense' "
                     "AND reference_id = ? AND movement_type = 'cash_out'",
                     {id})
        .toDouble();
  };
  // Gives account and amount of the credit side as text, such as "1101:13.35". It reads the last
  // line of the entry, so it relies on the credit line being booked last.
  const auto credited = [&](qint64 id) {
    const Records lines = journal_lines("expense", id);
    return lines.last().value("code").toString() + ":" + QString::number(lines.last().value("credit").toDouble());
  };
  // A user of nullopt means that no user is passed to the service, which is not the same as
  // passing an unknown id.
  struct Case {
    const char* name;
    QString method;
    std::optional<qint64> user;
    bool open_shift;
    QVariant cash_recorded;  // absent when no user was named
    double drawn;
    QString credit;
  } cases[] = {
      {"cash, open shift", "نقد", cashier, true, true, 13.35, "1101:13.35"},
      {"cash, no shift", "نقد", cashier, false, false, 0, "1101:13.35"},
      {"cash, unknown user", "نقد", 987654, true, false, 0, "1101:13.35"},
      {"cash, no user named", "نقد", std::nullopt, true, QVariant(), 0, "1101:13.35"},
      {"card", "شبكة", cashier, true, true, 0, "1102:13.35"},
      {"credit", "آجل", cashier, false, true, 0, "2301:13.35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Movements and sessions of the row before are cleared, so open_shift alone decides whether
    // the cashier has a session. The expenses stay, as the checks look them up by their own id.
    sql_exec("DELETE FROM cash_drawer_movements");
    sql_exec("DELETE FROM cashier_sessions");
    // The session is always the cashier's. In the unknown user row a shift is therefore open, but
    // not for user 987654, and nothing is drawn.
    if (c.open_shift) CashierRepository().open_session(cashier, 100);
    const Record ref = service->create_expense(
        tarnu::testing::acting_administrator(),
        {{"category_id", rent}, {"amount", 12.35}, {"tax", 1.00}, {"payment_method", c.method}}, c.user);
    // False only where cash was due and the named user had no open shift. Card and credit give
    // true with nothing drawn, and with no user named the key is missing, which compares equal to
    // an invalid QVariant.
    EXPECT_EQ(ref.value("cash_recorded"), c.cash_recorded);
    const qint64 id = ref.value("id").toLongLong();
    EXPECT_EQ(sql_value("SELECT total FROM expenses WHERE id = ?", {id}).toDouble(), 13.35);
    EXPECT_EQ(drawer(id), c.drawn);
    // The payment method alone picks the credited account: a cash expense without a shift still
    // credits 1101, even though no drawer movement exists.
    EXPECT_EQ(credited(id), c.credit);
  }
}

// Deleting gives the cash back through the deleting user's open shift; the
// shift that paid it, closed since, keeps every figure it had.
TEST_F(ExpenseServiceTest, DeletingAfterTheShiftClosedLeavesThatShiftAsItWas) {
  const qint64 cashier = testing::insert_test_user("drawer", "Secret#2024", 2);
  // The deletions below are made in the cashier's own name, so the right is needed.
  testing::grant_rights(cashier, {QStringLiteral("expenses.delete")});
  CashierRepository shifts;
  const qint64 first = shifts.open_session(cashier, 100).value("id").toLongLong();
  // No payment method is given, so it counts as cash and takes 30 from the drawer: 100 - 30 leaves
  // 70.
  const qint64 cash = service
                          ->create_expense(tarnu::testing::acting_administrator(),
                                           {{"category_id", rent}, {"amount", 30}}, cashier)
                          .value("id")
                          .toLongLong();
  // On credit, so this one moves no cash at all.
  const qint64 owed =
      service
          ->create_expense(tarnu::testing::acting_administrator(),
                           {{"category_id", rent}, {"amount", 20}, {"payment_method", "آجل"}}, cashier)
          .value("id")
          .toLongLong();
  // Closed with the 70 that should be there.
  shifts.close_session(first, 70);
  // Taken after closing, so these hold the final figures of the first shift, including the 30 paid
  // out.
  const Records closed = sql_rows("SELECT * FROM cashier_sessions ORDER BY id");
  const Records moved = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");

  // Without an open shift the cash has nowhere to go.
  EXPECT_EQ(user_error_of([&] { service->delete_expense(cash, cashier, "EXP", "30.000"); }), "لا توجد وردية مفتوحة");
  // The refused deletion leaves both expenses, both entries and no audit row.
  EXPECT_EQ(count("expenses"), 2);
  EXPECT_EQ(count("journal_entries", "reference_type = 'expense'"), 2);
  EXPECT_EQ(count("audit_logs", "entity_type = 'expense'"), 0);
  // An expense that moved no cash needs no shift.
  service->delete_expense(owed, cashier, "EXP", "20.000");
  EXPECT_EQ(count("expenses"), 1);

  const qint64 next = shifts.open_session(cashier, 10).value("id").toLongLong();
  service->delete_expense(cash, cashier, "EXP", "30.000");
  EXPECT_EQ(count("expenses"), 0);
  EXPECT_EQ(count("journal_entries", "reference_type = 'expense'"), 0);
  // Leaving out the new session, everything must equal the earlier copies: the old cash_out stays
  // in its closed shift and is not removed with the expense.
  EXPECT_EQ(sql_rows("SELECT * FROM cashier_sessions WHERE id <> ? ORDER BY id", {next}), closed);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id <> ? ORDER BY id", {next}), moved);
  // Besides its opening row the new shift holds just one movement, the 30 coming back, tied to the
  // deleted expense's id.
  EXPECT_EQ(sql_rows("SELECT movement_type, amount, reference_id FROM cash_drawer_movements WHERE session_id = ? "
                     "AND movement_type <> 'opening'",
                     {next}),
            (Records{{{"movement_type", "cash_in"}, {"amount", 30.0}, {"reference_id", cash}}}));
  // Opened with 10 and given 30 back: 40 expected.
  EXPECT_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {next}).toDouble(), 40.0);
}

// An expense is deleted once: deleting it again, or one that never was, is
// refused as a voucher's deletion is, and records nothing.
TEST_F(ExpenseServiceTest, DeletingADeletedExpenseIsRefusedAndRecordsNothing) {
  const qint64 cashier = testing::insert_test_user("drawer", "Secret#2024", 2);
  testing::grant_rights(cashier, {QStringLiteral("expenses.delete")});
  // A shift is open throughout, so the refusals below cannot come from a missing one.
  CashierRepository().open_session(cashier, 100);
  const qint64 cash = service
                          ->create_expense(tarnu::testing::acting_administrator(),
                                           {{"category_id", rent}, {"amount", 30}}, cashier)
                          .value("id")
                          .toLongLong();
  service->delete_expense(cash, cashier, "EXP-000001", "30.00");
  // One audit row for the real deletion is the base for the loop, hence an assertion that stops
  // the test.
  ASSERT_EQ(count("audit_logs", "entity_type = 'expense'"), 1);
  // Copied after the first deletion, so the cash it gave back is already included.
  const Records drawer = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");
  const Records books = sql_rows("SELECT * FROM journal_items ORDER BY id");
  // An id that existed and one that never did must meet the same answer.
  for (const qint64 id : {cash, qint64(9999)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(user_error_of([&] { service->delete_expense(id, cashier, "EXP-000001", "30.00"); }),
              "المصروف غير موجود");
    EXPECT_EQ(count("audit_logs", "entity_type = 'expense'"), 1);
    EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id"), drawer);
    EXPECT_EQ(sql_rows("SELECT * FROM journal_items ORDER BY id"), books);
  }
  EXPECT_EQ(Translator("en").refusal("المصروف غير موجود"), "The expense does not exist");
}

// A credit expense owes 2301 until it is paid, once, in cash through the
// payer's open shift or by bank; 5201 keeps it once, the list marks it paid,
// and deleting it afterwards takes the payment back with it.
TEST_F(ExpenseServiceTest, ACreditExpenseIsPaidOnceInCashOrByBank) {
  // The clerk may both pay and delete; the viewer below gets no right and serves for the refusal.
  const qint64 clerk = testing::insert_test_user("payer", "Secret#2024", 2);
  testing::grant_rights(clerk, {QStringLiteral("expenses.manage"), QStringLiteral("expenses.delete")});
  const qint64 viewer = testing::insert_test_user("viewer", "Secret#2024", 2);
  // Adds 15 percent tax: owe(100) makes 115, owe(40) makes 46 and owe(20) makes 23.
  const auto owe = [&](double amount) {
    return service->create_expense(tarnu::testing::acting_administrator(), {{"category_id", rent}, {"amount", amount}, {"tax", 0.15 * amount},
                                    {"payment_method", "آجل"}}, clerk)
        .value("id")
        .toLongLong();
  };
  // Reads the flag from the list, as a screen would. An expense missing from the list gives -1,
  // which cannot be confused with 0 for not settled.
  const auto settled = [&](qint64 id) {
    for (const Record& row : service->list_expenses())
      if (row.value("id").toLongLong() == id) return row.value("settled").toInt();
    return -1;
  };
  // Opening rows are left out, so an empty result means that no cash moved since the shift began.
  const auto drawer = [] {
    return sql_rows("SELECT movement_type, amount, reference_type, reference_id FROM cash_drawer_movements "
                    "WHERE movement_type <> 'opening' ORDER BY id");
  };
  const qint64 by_cash = owe(100);
  const qint64 by_bank = owe(40);
  // Paid by card when made: it owes nothing and must never be payable later.
  const qint64 paid_now =
      service->create_expense(tarnu::testing::acting_administrator(), {{"category_id", rent}, {"amount", 10}, {"payment_method", "شبكة"}}).value("id").toLongLong();
  // 115 + 46 = 161 owed. A credit balance comes out of account_net as negative, hence the sign.
  ASSERT_NEAR(-account_net("2301"), 161, 1e-9);
  const Records books = sql_rows("SELECT * FROM journal_items ORDER BY id");

  // Refusals change nothing: no shift for cash, a word that pays nothing,
  // no right, an expense that owes nothing, an unknown one.
  const QString paid_before = QStringLiteral("تم سداد هذا المصروف من قبل");
  struct Refusal {
    const char* name;
    qint64 id;
    QString method;
    qint64 user;
    QString message;
  } refusals[] = {
      {"cash without an open shift", by_cash, "نقد", clerk, "لا توجد وردية مفتوحة"},
      {"on credit again", by_cash, "آجل", clerk, "اختر طريقة السداد: نقد أو بنك"},
      {"no payment word", by_cash, "  ", clerk, "اختر طريقة السداد: نقد أو بنك"},
      {"a mixed payment", by_cash, "مختلط", clerk, "اختر طريقة السداد: نقد أو بنك"},
      {"a word that is no payment", by_cash, "هدية", clerk, "اختر طريقة السداد: نقد أو بنك"},
      {"without the right", by_cash, "تحويل بنكي", viewer, "ليست لديك صلاحية هذا الإجراء: المصروفات"},
      {"an expense paid when it was made", paid_now, "نقد", clerk, "هذا المصروف ليس آجلاً"},
      {"an unknown expense", 9999, "نقد", clerk, "المصروف غير موجود"},
      {"no expense chosen", 0, "نقد", clerk, "اختر المصروف"},
  };
  // No shift has been opened yet, so the drawer table must hold no row at all, not even an opening
  // one.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(user_error_of([&] { service->pay_expense(r.id, r.method, r.user); }), r.message);
    EXPECT_EQ(sql_rows("SELECT * FROM journal_items ORDER BY id"), books);
    EXPECT_EQ(count("cash_drawer_movements"), 0);
  }

  const qint64 shift = CashierRepository().open_session(clerk, 500).value("id").toLongLong();
  // With a shift open, a word that is no payment still draws no cash.
  EXPECT_EQ(user_error_of([&] { service->pay_expense(by_cash, "هدية", clerk); }), "اختر طريقة السداد: نقد أو بنك");
  EXPECT_TRUE(drawer().isEmpty());
  EXPECT_EQ(sql_rows("SELECT * FROM journal_items ORDER BY id"), books);
  // Blanks around the payment word are accepted, and the answer gives the full amount paid with
  // tax.
  EXPECT_DOUBLE_EQ(service->pay_expense(by_cash, " نقد ", clerk).value("paid").toDouble(), 115);
  EXPECT_DOUBLE_EQ(service->pay_expense(by_bank, "تحويل بنكي", clerk).value("paid").toDouble(), 46);
  for (const qint64 id : {by_cash, by_bank})
    EXPECT_EQ(user_error_of([&] { service->pay_expense(id, "نقد", clerk); }), paid_before);
  // The payments clear the debt. Cash went down by 115 and bank by 46, plus the 10 already paid by
  // card.
  EXPECT_NEAR(account_net("2301"), 0, 1e-9);
  EXPECT_NEAR(account_net("1101"), -115, 1e-9);
  EXPECT_NEAR(account_net("1102"), -46 - 10, 1e-9);
  EXPECT_NEAR(account_net("5201"), 150, 1e-9) << "each expense counted once";
  // The reports count each expense once too: the payment is no expense.
  ReportRepository reports;
  // The summary counts totals with tax: 115 + 46 + 10 = 171. The income statement below counts 100
  // + 40 + 10 = 150, without tax.
  EXPECT_DOUBLE_EQ(reports.summary().value("expenses").toDouble(), 171);
  for (const QVariant& warehouse : {QVariant(), QVariant(1)})
    EXPECT_DOUBLE_EQ(reports.income_statement({}, {}, warehouse).value("total_expenses").toDouble(), 150);
  EXPECT_TRUE(reports.payments_report().isEmpty());
  // Only the cash payment appears; the bank payment leaves the drawer alone.
  EXPECT_EQ(drawer(), (Records{{{"movement_type", "cash_out"}, {"amount", 115.0}, {"reference_type", "expense"},
                                {"reference_id", by_cash}}}));
  // 500 - 115 = 385.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 385);
  EXPECT_EQ(settled(by_cash), 1);
  EXPECT_EQ(settled(by_bank), 1);
  // Settled marks a credit expense that was paid afterwards, so one paid at once stays 0.
  EXPECT_EQ(settled(paid_now), 0);
  // Left unpaid to the end, so that the books check and the final balance also see an open debt.
  const qint64 still_owed = owe(20);
  EXPECT_EQ(settled(still_owed), 0);
  testing::expect_books_check_passes(QStringLiteral("credit_expense_paid.db"));

  // Deleting a paid expense takes its payment back: the cash comes back to
  // the drawer and nothing of it stays in the books.
  service->delete_expense(by_cash, clerk, "EXP", "115.00");
  service->delete_expense(by_bank, clerk, "EXP", "46.00");
  // Both the entry that booked each expense and the one that paid it must be gone.
  EXPECT_EQ(count("journal_entries", "reference_type = 'expense' AND reference_id IN (?, ?)", {by_cash, by_bank}), 0);
  EXPECT_NEAR(account_net("1101"), 0, 1e-9);
  // Only the card expense of 10 remains on the bank account, and on 2301 only the 23 still owed.
  EXPECT_NEAR(account_net("1102"), -10, 1e-9);
  EXPECT_NEAR(-account_net("2301"), 23, 1e-9);
  // The shift is still open and gets its 115 back: 385 + 115 = 500.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 500);
  testing::expect_books_check_passes(QStringLiteral("credit_expense_deleted.db"));
}

}  // namespace
}  // namespace tarnu
