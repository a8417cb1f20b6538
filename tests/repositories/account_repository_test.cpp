/*
 * Checks the chart of accounts that a prepared database starts with, and that initialising it
 * again repairs gaps without overwriting the shop's changes. Two orders matter throughout: ids
 * follow the sequence of STANDARD_ACCOUNTS, while list_accounts() sorts by code. The tests change
 * rows with direct SQL and read them back through the repository.
 */
#include <gtest/gtest.h>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/account_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class AccountRepositoryTest : public testing::PreparedDbTest {
 protected:
  // Runs one statement in a session of its own, for changes made behind the repository's back.
  void exec(const QString& sql) {
    db_session([&](Connection& c) { c.execute(sql); });
  }
  AccountRepository repository_;
};

TEST_F(AccountRepositoryTest, PreparedDatabaseHoldsTheSixteenStandardAccounts) {
  const QList<AccountRecord> accounts = repository_.list_accounts();
  // Both sizes are fatal checks because fixed positions are indexed below.
  ASSERT_EQ(accounts.size(), 16);
  ASSERT_EQ(STANDARD_ACCOUNTS.size(), 16);
  // Accrued expenses, then the inter-branch account, came last, so the ids
  // the accounts before them had stay theirs.
  const QStringList codes = {"1101", "1102", "1201", "1301", "1401", "2101", "2201", "3101",
                             "3201", "4101", "4201", "5101", "5201", "5301", "2301", "1501"};
  // The order is the rule: a code's first digit minus one is the position of its type. For 2301
  // that is 2 - 1 = 1, Liability.
  const QStringList types = {"Asset", "Liability", "Equity", "Revenue", "Expense"};
  for (int i = 0; i < 16; ++i) {
    const StandardAccount& expected = STANDARD_ACCOUNTS[i];
    EXPECT_EQ(expected.code, codes[i]);
    const AccountRecord stored = *repository_.get_account_by_code(expected.code);
    // Accounts added later belong at the end of the chart: 2301 gets id 15 and 1501 id 16,
    // although both sort earlier by code.
    EXPECT_EQ(stored["id"], i + 1);  // inserted in chart order
    EXPECT_EQ(stored["name_ar"], expected.name_ar);
    EXPECT_EQ(stored["name_en"], expected.name_en);
    EXPECT_EQ(stored["account_type"], expected.account_type);
    EXPECT_EQ(stored["is_active"], 1);
    EXPECT_TRUE(stored["parent_id"].isNull());
    EXPECT_EQ(stored["sync_status"], "local");
    // The first digit of a code tells its type.
    EXPECT_EQ(types.indexOf(expected.account_type), expected.code.left(1).toInt() - 1) << expected.code.toStdString();
  }
  // From here on positions are in code order. 1501 follows 1401 at position 5, which moves 2301 to
  // position 8.
  EXPECT_EQ(accounts[4]["name_ar"], "ضريبة القيمة المضافة على المدخلات");
  EXPECT_EQ(accounts[15]["name_en"], "Inventory Adjustment Differences");
  EXPECT_EQ(accounts[8]["code"], "2301");  // listed by code
  EXPECT_EQ(accounts[8]["name_ar"], "مصروفات مستحقة");
  EXPECT_EQ(accounts[8]["name_en"], "Accrued Expenses");
  EXPECT_EQ(accounts[8]["account_type"], "Liability");
  EXPECT_EQ(accounts[5]["code"], "1501");
  EXPECT_EQ(accounts[5]["name_ar"], "جاري الفروع");
  EXPECT_EQ(accounts[5]["name_en"], "Inter-Branch Account");
  EXPECT_EQ(accounts[5]["account_type"], "Asset");
}

TEST_F(AccountRepositoryTest, InitialisingAgainAddsOnlyMissingCodesAndKeepsChanges) {
  // Three kinds of change: a renamed account and a deactivated one, which must stay as they are,
  // and deleted ones, which must come back.
  exec("UPDATE accounts SET name_ar = 'مصاريف متنوعة' WHERE code = '5201'");
  exec("UPDATE accounts SET is_active = 0 WHERE code = '1102'");
  exec("DELETE FROM accounts WHERE code = '4201'");
  // A database from before accrued expenses or the inter-branch account
  // gets them the same way.
  exec("DELETE FROM accounts WHERE code IN ('2301', '1501')");
  // Run twice on purpose: the first call inserts the three missing accounts, the second must find
  // nothing to add, so the count stays at 16.
  repository_.initialize_standard_accounts();
  repository_.initialize_standard_accounts();

  const QList<AccountRecord> accounts = repository_.list_accounts();
  ASSERT_EQ(accounts.size(), 16);
  EXPECT_EQ(repository_.get_account_by_code("1501")->value("name_en"), "Inter-Branch Account");
  EXPECT_EQ(repository_.get_account_by_code("2301")->value("account_type"), "Liability");
  EXPECT_EQ(repository_.get_account_by_code("5201")->value("name_ar"), "مصاريف متنوعة");
  EXPECT_EQ(repository_.get_account_by_code("1102")->value("is_active"), 0);  // inactive rows are returned too
  const AccountRecord other = *repository_.get_account_by_code("4201");
  EXPECT_GT(other["id"].toInt(), 16);  // ids are never reused
  EXPECT_EQ(other["name_ar"], "إيرادات أخرى");
  // Its new id is the highest range, yet it returns to its old position between 4101 and 5101.
  EXPECT_EQ(accounts[12]["code"], "4201");  // listed by code, not by id
  EXPECT_EQ(accounts.first()["code"], "1101");
  EXPECT_EQ(accounts.last()["code"], "5301");
}

TEST_F(AccountRepositoryTest, LookUpByExactCode) {
  EXPECT_FALSE(repository_.get_account_by_code("9999").has_value());
  // A trailing blank is not trimmed, so this is a different code.
  EXPECT_FALSE(repository_.get_account_by_code("1101 ").has_value());
  EXPECT_EQ(repository_.get_account_by_code("3101")->value("name_en"), "Capital");
}

TEST(AccountRepositoryEmpty, EmptyChartListsNothing) {
  testing::TempAppDir dir;
  testing::prepare_test_database();
  // An empty table must give an empty list and no error.
  db_session([](Connection& c) { c.execute("DELETE FROM accounts"); });
  EXPECT_TRUE(AccountRepository().list_accounts().isEmpty());
}

}  // namespace
}  // namespace tarnu
