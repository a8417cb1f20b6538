/*
 * Runs the backup log repository against a prepared test database: rows are added, listed, pruned
 * and carried over, and the results compared with exact paths, counts and order. Most checks go
 * through the repository itself. Raw SQL in a local session steps in where a test must set or read
 * what those calls do not offer, such as chosen dates, a column's storage type or the sync mark.
 * Insertion order matters throughout, because the id it gives a row decides both listing and
 * retention.
 */
#include "accounting_pos/repositories/backup_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class BackupRepositoryTest : public testing::PreparedDbTest {
 protected:
  // Adds n rows with paths "/b/1" ... "/b/n" and returns nothing.
  void add_rows(int n, const QString& status = QStringLiteral("success")) {
    // The highest i goes in last, so "/b/n" is the newest row by id; sizes run 10, 20, 30 and so
    // on.
    for (int i = 1; i <= n; ++i) repo.add_log(QStringLiteral("/b/%1").arg(i), i * 10, status);
  }
  // Reads one value straight from the table. This can tell a null note from an empty one through
  // typeof, while toString() on a row gives empty text for both.
  static QVariant stored(const QString& sql, const QVariantList& params = {}) {
    return local_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
  }

  BackupRepository repo;
};

TEST_F(BackupRepositoryTest, EmptyLogListsAndPrunesNothing) {
  EXPECT_TRUE(repo.list_logs().isEmpty());
  EXPECT_TRUE(repo.delete_old_logs().isEmpty());
  EXPECT_TRUE(repo.delete_old_logs(0).isEmpty());
}

TEST_F(BackupRepositoryTest, AddLogStoresDefaultsAndListsNewestFirst) {
  const qint64 first = repo.add_log("/b/a.zip", 123);
  const qint64 second = repo.add_log("/b/b.zip", 7, "restored", "ملاحظة");
  EXPECT_GT(second, first);

  const QList<BackupLogRow> rows = repo.list_logs();
  // Stops the test here on a wrong count, since indexing a shorter list below would be out of
  // bounds.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value("id").toLongLong(), second);
  EXPECT_EQ(rows[0].value("status").toString(), QStringLiteral("restored"));
  EXPECT_EQ(rows[0].value("notes").toString(), QStringLiteral("ملاحظة"));
  EXPECT_EQ(rows[1].value("backup_path").toString(), QStringLiteral("/b/a.zip"));
  EXPECT_EQ(rows[1].value("file_size").toLongLong(), 123);
  EXPECT_EQ(rows[1].value("status").toString(), QStringLiteral("success"));
  // The whole key list is compared, so a column added to the listing, such as sync_status, fails
  // here.
  EXPECT_EQ(QStringList(rows[1].keys()),
            (QStringList{"backup_date", "backup_path", "file_size", "id", "notes", "status"}));

  // The default note is empty text, never null; the row is marked pending.
  EXPECT_EQ(stored("SELECT typeof(notes) || '/' || notes || '/' || sync_status FROM backup_logs WHERE id = ?", {first})
                .toString(),
            QStringLiteral("text//pending"));
  EXPECT_FALSE(rows[1].value("backup_date").toString().isEmpty());
}

TEST_F(BackupRepositoryTest, ListingStopsAt200Rows) {
  local_session([](Connection& c) {
    for (int i = 0; i < 205; ++i) c.execute("INSERT INTO backup_logs (backup_path) VALUES (?)", {QString::number(i)});
  });
  const QList<BackupLogRow> rows = repo.list_logs();
  ASSERT_EQ(rows.size(), 200);
  // Paths run from 0 to 204, so the newest 200 are 204 down to 5, and 0 to 4 are cut off.
  EXPECT_EQ(rows.first().value("backup_path").toString(), QStringLiteral("204"));
  EXPECT_EQ(rows.last().value("backup_path").toString(), QStringLiteral("5"));
}

TEST_F(BackupRepositoryTest, RetentionKeepsTheNewestRowsById) {
  struct Case {
    int rows;
    int keep_last;
    QStringList removed;  // newest of the removed first
  };
  // With 4 rows and 2 kept, "/b/4" and "/b/3" stay. Exactly 30 rows with 30 kept is the boundary
  // where nothing goes, and a negative limit acts like 0 and empties the log.
  const QList<Case> cases = {
      {31, 30, {"/b/1"}},
      {30, 30, {}},
      {3, 30, {}},
      {4, 2, {"/b/2", "/b/1"}},
      {3, 0, {"/b/3", "/b/2", "/b/1"}},
      {3, -5, {"/b/3", "/b/2", "/b/1"}},
  };
  for (const Case& c : cases) {
    // Survivors of the previous case would count towards the limit: the first case leaves 30 rows,
    // which would turn the second into 60 rows.
    local_session([](Connection& conn) { conn.execute("DELETE FROM backup_logs"); });
    add_rows(c.rows);
    EXPECT_EQ(repo.delete_old_logs(c.keep_last), c.removed) << c.rows << " rows, keep " << c.keep_last;
    EXPECT_EQ(stored("SELECT COUNT(*) FROM backup_logs").toInt(), c.rows - c.removed.size());
  }
}

TEST_F(BackupRepositoryTest, RetentionIgnoresDatesAndCountsEveryStatus) {
  repo.add_log("/b/old-id", 1);
  repo.add_log("/b/restored", 1, "restored");
  repo.add_log("/b/new-id", 1);
  // The newest row by id carries the oldest date: the id decides.
  local_session([](Connection& c) {
    // The dates run against the ids, so pruning by date would keep "/b/old-id" instead.
    c.execute("UPDATE backup_logs SET backup_date = '2000-01-01 00:00:00' WHERE backup_path = '/b/new-id'");
    c.execute("UPDATE backup_logs SET backup_date = '2999-01-01 00:00:00' WHERE backup_path = '/b/old-id'");
  });
  // The restored row uses up no separate allowance: with one row kept, it is removed like the
  // others.
  EXPECT_EQ(repo.delete_old_logs(1), (QStringList{"/b/restored", "/b/old-id"}));
  const QList<BackupLogRow> left = repo.list_logs();
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].value("backup_path").toString(), QStringLiteral("/b/new-id"));
}

TEST_F(BackupRepositoryTest, CarryOverKeepsRowsAndSkipsPathsAlreadyLogged) {
  repo.add_log("/b/known.zip", 5);
  const QList<BackupLogRow> incoming = {
      {{"backup_date", "2024-01-02 03:04:05"}, {"backup_path", "/b/later.zip"}, {"file_size", 77},
       {"status", "success"}, {"notes", "يدوي"}},
      {{"backup_date", "2024-01-03 00:00:00"}, {"backup_path", "/b/known.zip"}, {"file_size", 1},
       {"status", "success"}, {"notes", ""}},
      {{"backup_date", QVariant()}, {"backup_path", "/b/safety.tnenc"}, {"file_size", 9},
       {"status", "success"}, {"notes", QVariant()}},
  };
  // Three rows come in and one path is already logged, so two are added.
  EXPECT_EQ(repo.carry_over_logs(incoming), 2);

  const QList<BackupLogRow> all = repo.list_all_logs();
  ASSERT_EQ(all.size(), 3);
  // This listing runs oldest first, the reverse of list_logs(), with carried rows following in the
  // order given.
  EXPECT_EQ(all[0].value("backup_path").toString(), QStringLiteral("/b/known.zip"));
  EXPECT_EQ(all[0].value("file_size").toLongLong(), 5) << "the row already there is left as it was";
  EXPECT_EQ(all[1].value("backup_path").toString(), QStringLiteral("/b/later.zip"));
  EXPECT_EQ(all[1].value("backup_date").toString(), QStringLiteral("2024-01-02 03:04:05"));
  EXPECT_EQ(all[1].value("file_size").toLongLong(), 77);
  EXPECT_EQ(all[1].value("notes").toString(), QStringLiteral("يدوي"));
  EXPECT_EQ(all[2].value("backup_path").toString(), QStringLiteral("/b/safety.tnenc"));
  EXPECT_FALSE(all[2].value("backup_date").toString().isEmpty()) << "a missing date becomes the current time";
  EXPECT_EQ(stored("SELECT typeof(notes) FROM backup_logs WHERE backup_path = '/b/safety.tnenc'").toString(),
            QStringLiteral("text"));
}

}  // namespace
}  // namespace tarnu
