/*
 * Checks how a configured server address is cleaned or replaced by the base address, and that the
 * folder and database paths follow the folder set by the test hook.
 */
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

TEST(Config, ServerUrlFallsBackToBaseForEmptyOrLegacy) {
  const QString base = SERVER_BASE_URL();
  struct Case { QString in; QString out; };
  const QList<Case> cases = {
      {QString(), base},
      {"", base},
      {"   ", base},
      {"/", base},
      {"  https://x.example/  ", "https://x.example"},
      {"https://x.example///", "https://x.example"},
      {"https://" + LEGACY_SERVER_HOST.toUpper() + "/api", base},
      {"https://x.example /", "https://x.example "},
  };
  for (const auto& c : cases) EXPECT_EQ(server_url(c.in), c.out) << c.in.toStdString();
  EXPECT_FALSE(base.endsWith('/'));
}

TEST(Config, TestHookMovesEveryFolder) {
  testing::TempAppDir dir;
  EXPECT_EQ(BASE_DIR(), dir.path());
  EXPECT_EQ(DATA_DIR(), dir.path() + "/data");
  EXPECT_EQ(BACKUP_DIR(), dir.path() + "/backups");
  EXPECT_EQ(DB_PATH(), dir.path() + "/data/accounting_pos.sqlite3");
}

}  // namespace
}  // namespace tarnu
