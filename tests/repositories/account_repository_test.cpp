#include <gtest/gtest.h>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/account_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class AccountRepositoryTest : public testing::PreparedDbTest {};

TEST_F(AccountRepositoryTest, PreparedDatabaseHoldsTheFourteenStandardAccounts) {
  AccountRepository repository;
  const QList<AccountRecord> accounts = repository.list_accounts();
  ASSERT_EQ(accounts.size(), 14);
  ASSERT_EQ(STANDARD_ACCOUNTS.size(), 14);
  for (int i = 0; i < 14; ++i) {
    const StandardAccount& expected = STANDARD_ACCOUNTS[i];
    EXPECT_EQ(accounts[i]["id"], i + 1);
    EXPECT_EQ(accounts[i]["code"], expected.code);
    EXPECT_EQ(accounts[i]["name_ar"], expected.name_ar);
    EXPECT_EQ(accounts[i]["name_en"], expected.name_en);
    EXPECT_EQ(accounts[i]["account_type"], expected.account_type);
    EXPECT_EQ(accounts[i]["is_active"], 1);
    EXPECT_TRUE(accounts[i]["parent_id"].isNull());
    EXPECT_EQ(accounts[i]["sync_status"], "local");
    // The first digit of a code tells its type.
    const QStringList types = {"Asset", "Liability", "Equity", "Revenue", "Expense"};
    EXPECT_EQ(types.indexOf(expected.account_type), expected.code.left(1).toInt() - 1) << expected.code.toStdString();
  }
}

}  // namespace
}  // namespace tarnu
