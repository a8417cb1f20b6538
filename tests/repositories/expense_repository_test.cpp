/*
 * Saves, refuses, searches and deletes expenses through ExpenseRepository on a test database, and
 * compares the expenses rows with the journal lines posted for them. A save takes a Record, writes
 * the chosen number back into it and returns the id, and the tests use that id to read both sides
 * again with SQL. Validation and posting succeed or fail together, so the refusal tests count rows
 * in both tables and check that the next number has not moved. The fixture creates one category
 * before each test, and tests that count or list categories rely on it being there.
 */
#include "accounting_pos/repositories/expense_repository.h"

#include <gtest/gtest.h>

#include "accounting_pos/helpers/accounting.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// The category id in rent is filled by SetUp, so expense() gives a usable record only inside a
// running test.
class ExpenseRepositoryTest : public testing::BooksTest {
 protected:
  // The base SetUp has to run first, because add_category already writes to the database.
  void SetUp() override {
    BooksTest::SetUp();
    rent = repo.add_category("Rent");
  }
  // The total is passed in rather than computed, so that a test can build a voucher whose parts do
  // not add up. No expense_no, warehouse_id or payee is set, which leaves those to the
  // repository's defaults.
  Record expense(double amount, double tax, double total, const QString& method = "نقد") const {
    return Record{{"category_id", rent}, {"amount", amount}, {"tax", tax}, {"total", total}, {"payment_method", method}};
  }
  ExpenseRepository repo;
  qint64 rent = 0;
};

// Adding a name that exists returns the old id instead of a second row, and the match is case
// sensitive, so "Rent" and "rent" are two categories. A null name is refused and adds no row.
TEST_F(ExpenseRepositoryTest, CategoriesByExactName) {
  EXPECT_EQ(repo.add_category("Rent"), rent);
  const qint64 lower = repo.add_category("rent");
  EXPECT_NE(lower, rent);
  EXPECT_EQ(sql_value("SELECT sync_status FROM expense_categories WHERE id = ?", {lower}).toString(), "pending");
  const Records categories = repo.list_categories();
  ASSERT_EQ(categories.size(), 2);
  EXPECT_EQ(categories[0].value("name").toString(), "Rent");
  EXPECT_EQ(categories[1].value("id").toLongLong(), lower);
  EXPECT_THROW(repo.add_category(QVariant()), UserError);
  EXPECT_EQ(repo.list_categories().size(), 2);
}

TEST_F(ExpenseRepositoryTest, SavingPostsExpenseTaxAndMoneyLines) {
  // The debits are listed in posting order, expense account first and tax second. The single
  // credit line is expected last, on the account that the payment method selects.
  struct Case {
    double amount, tax, total;
    QString method;
    QList<QPair<QString, double>> debits;
    QString credit_account;
  };
  // A zero tax gives no 1401 line at all. The last case shows rounding to three places: 10.12345
  // becomes 10.123, 1.51852 becomes 1.519 and 11.64197 becomes 11.642, and the rounded debits
  // still add up to the rounded credit.
  const QList<Case> cases{
      {100, 15, 115, "نقد", {{"5201", 100}, {"1401", 15}}, "1101"},
      {100, 0, 100, "شبكة", {{"5201", 100}}, "1102"},
      {40, 0, 40, "آجل", {{"5201", 40}}, "2301"},  // owed, not paid
      {10.12345, 1.51852, 11.64197, "تحويل بنكي", {{"5201", 10.123}, {"1401", 1.519}}, "1102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    // Reading the next number does not reserve it. The save that follows has to hand out the same
    // one.
    const QString preview = repo.next_expense_no();
    // Must be a non-const variable, because create_expense writes the assigned number into the
    // record it is given.
    Record input = expense(c.amount, c.tax, c.total, c.method);
    const Record ref = repo.create_expense(input);
    EXPECT_EQ(ref.keys(), (QStringList{"expense_no", "id"}));
    EXPECT_EQ(ref.value("expense_no").toString(), preview);
    EXPECT_EQ(input.value("expense_no").toString(), preview);
    const qint64 id = ref.value("id").toLongLong();
    const Record row = sql_rows("SELECT * FROM expenses WHERE id = ?", {id}).first();
    // The input names neither warehouse nor payee: the row gets warehouse 1 and an empty payee.
    EXPECT_EQ(row.value("warehouse_id").toLongLong(), 1);
    EXPECT_EQ(row.value("sync_status").toString(), "pending");
    EXPECT_EQ(row.value("payee").toString(), "");

    const Records lines = journal_lines("expense", id);
    // This has to be an ASSERT, since the loop below indexes lines by the position of the expected
    // debits.
    ASSERT_EQ(lines.size(), c.debits.size() + 1);
    double stored_total = 0;
    for (int i = 0; i < c.debits.size(); ++i) {
      EXPECT_EQ(lines[i].value("code").toString(), c.debits[i].first);
      EXPECT_DOUBLE_EQ(lines[i].value("debit").toDouble(), c.debits[i].second);
      stored_total += c.debits[i].second;
    }
    EXPECT_EQ(lines.last().value("code").toString(), c.credit_account);
    EXPECT_DOUBLE_EQ(lines.last().value("credit").toDouble(), round3(c.total));
    EXPECT_EQ(lines[0].value("entry").toString(), "مصروف " + preview);
    EXPECT_EQ(lines[0].value("description").toString(), preview);
    // The stored voucher carries exactly what the ledger posted.
    EXPECT_DOUBLE_EQ(row.value("amount").toDouble(), round3(c.amount));
    EXPECT_DOUBLE_EQ(row.value("tax").toDouble(), round3(c.tax));
    EXPECT_DOUBLE_EQ(row.value("total").toDouble(), round3(c.total));
  }
}

TEST_F(ExpenseRepositoryTest, RefusedSavesLeaveNothingBehind) {
  const QString preview = repo.next_expense_no();
  struct Case {
    const char* name;
    Record input;
  };
  Record no_total = expense(1, 0, 1);
  // Here the key is absent, which for the total is an error. An absent warehouse_id is accepted,
  // as the saving test shows.
  no_total.remove("total");
  Record bad_category = expense(1, 0, 1);
  bad_category.insert("category_id", 999);
  Record bad_warehouse = expense(1, 0, 1);
  bad_warehouse.insert("warehouse_id", 999);
  Record empty_warehouse = expense(1, 0, 1);
  // The key is present but null. That is refused, while leaving the key out falls back to
  // warehouse 1.
  empty_warehouse.insert("warehouse_id", QVariant());
  const QList<Case> cases{
      {"total not amount plus tax (110 for 100 + 15)", expense(100, 15, 110)},
      {"negative tax", expense(100, -15, 85)},
      {"missing total", no_total},
      {"unknown category", bad_category},
      {"unknown warehouse", bad_warehouse},
      {"null warehouse", empty_warehouse},
      {"NaN amount", expense(std::nan(""), 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and create_expense needs a record it can modify, so each attempt works
    // on a copy.
    Record input = c.input;
    EXPECT_ANY_THROW(repo.create_expense(input));
  }
  // The first case again, this time for its type and text: the debit side is 100 + 15 = 115 and
  // the credit side is the given total, 110.
  Record unbalanced = expense(100, 15, 110);
  try {
    repo.create_expense(unbalanced);
    ADD_FAILURE();
  } catch (const JournalPostingError& e) {
    EXPECT_EQ(e.message(), "Journal is not balanced: debit=115.0, credit=110.0");
  }
  EXPECT_EQ(count("expenses"), 0);
  EXPECT_EQ(count("journal_entries"), 0);
  // A refused save uses up no number, so the preview taken at the start is still the next one.
  EXPECT_EQ(repo.next_expense_no(), preview);

  // The chart decides too: an inactive bank account refuses a card payment.
  sql_exec("UPDATE accounts SET is_active = 0 WHERE code = '1102'");
  Record card = expense(10, 0, 10, "شبكة");
  // Account 1102 is the one credited for this payment method, so the posting fails and the expense
  // row must not remain.
  EXPECT_THROW(repo.create_expense(card), JournalPostingError);
  EXPECT_EQ(count("expenses"), 0);
}

TEST_F(ExpenseRepositoryTest, NumbersDatesAndZeroExpenses) {
  // A number typed by the user is kept if it is free, and numbering goes on from it: after
  // EXP-000050 comes EXP-000051.
  Record typed = expense(5, 0, 5);
  typed.insert("expense_no", "EXP-000050");
  typed.insert("expense_date", "2024-03-01 10:00:00");
  const qint64 id = repo.create_expense(typed).value("id").toLongLong();
  EXPECT_EQ(repo.next_expense_no(), "EXP-000051");
  // Only the journal entry takes the given date; the row keeps the saving time.
  EXPECT_EQ(journal_lines("expense", id)[0].value("entry_date").toString(), "2024-03-01 10:00:00");
  EXPECT_NE(sql_value("SELECT expense_date FROM expenses WHERE id = ?", {id}).toString(), "2024-03-01 10:00:00");

  // A number already taken is replaced by the next free one instead of raising an error, and the
  // caller sees the change both in the result and in its own record. With all amounts zero the row
  // is still saved.
  Record reused = expense(0, 0, 0);
  reused.insert("expense_no", "EXP-000050");
  const Record ref = repo.create_expense(reused);
  EXPECT_EQ(ref.value("expense_no").toString(), "EXP-000051");
  EXPECT_EQ(reused.value("expense_no").toString(), "EXP-000051");
  EXPECT_TRUE(journal_lines("expense", ref.value("id").toLongLong()).isEmpty());  // nothing to post
}

TEST_F(ExpenseRepositoryTest, SearchFilterAndDelete) {
  const qint64 water = repo.add_category("مياه");
  const qint64 branch = testing::new_warehouse("فرع");
  Record a = expense(10, 0, 10);
  a.insert("payee", "المالك");
  // Only this record has its own category, notes and warehouse, so the searches below can tell
  // which field matched.
  Record b{{"category_id", water}, {"amount", 20}, {"tax", 0}, {"total", 20}, {"payment_method", "نقد"},
           {"notes", "فاتورة 5_0"}, {"warehouse_id", branch}};
  Record c = expense(30, 0, 30);
  const qint64 ida = repo.create_expense(a).value("id").toLongLong();
  const qint64 idb = repo.create_expense(b).value("id").toLongLong();
  const qint64 idc = repo.create_expense(c).value("id").toLongLong();
  // Returns the ids in the order the repository lists them, so the comparisons check the sorting,
  // latest saved first, as well as the filter.
  const auto ids = [&](const QString& term, std::optional<qint64> warehouse = std::nullopt) {
    QList<qint64> out;
    for (const Record& row : repo.list_expenses(term, warehouse)) out << row.value("id").toLongLong();
    return out;
  };
  EXPECT_EQ(ids(""), (QList<qint64>{idc, idb, ida}));
  // A blank term and warehouse 0 both mean no filter.
  EXPECT_EQ(ids("   ", 0), (QList<qint64>{idc, idb, ida}));
  EXPECT_EQ(ids("المالك"), QList<qint64>{ida});
  EXPECT_EQ(ids("مياه"), QList<qint64>{idb});
  EXPECT_EQ(ids("5_0"), QList<qint64>{idb});
  EXPECT_EQ(ids("rent"), (QList<qint64>{idc, ida}));  // LIKE ignores ASCII case
  // The number is in b because create_expense wrote it there.
  EXPECT_EQ(ids(b.value("expense_no").toString()), QList<qint64>{idb});
  EXPECT_EQ(ids("", branch), QList<qint64>{idb});
  const Record row = repo.list_expenses("المالك").first();
  EXPECT_EQ(row.value("category_name").toString(), "Rent");

  repo.delete_expense(ida);
  // Deleting an id that is already gone must do nothing and must not throw.
  repo.delete_expense(ida);
  EXPECT_EQ(count("expenses", "id = ?", {ida}), 0);
  EXPECT_TRUE(journal_lines("expense", ida).isEmpty());
  // The neighbour keeps its debit and credit lines, so the delete is bound to one reference id.
  // The categories also outlive their expenses.
  EXPECT_EQ(journal_lines("expense", idb).size(), 2);
  EXPECT_EQ(count("expense_categories"), 2);
}

}  // namespace
}  // namespace tarnu
