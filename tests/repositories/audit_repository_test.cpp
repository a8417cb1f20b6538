/*
 * Tests two log repositories. The audit log is a hash chain: a logged row stores the hash of the
 * row before it and a SHA-256 over that hash and its own main fields, so verify_integrity() can
 * name the first row that does not fit. The tests build chains, damage, archive or extend them
 * with direct SQL, and check what verification reports. The activity log has no chain in these
 * tests; what matters there are its filters, above all days given in local time against stamps
 * kept in UTC.
 */
#include <QCryptographicHash>
#include <QSet>
#include <ctime>
#include <thread>
#include <vector>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/repositories/activity_repository.h"
#include "accounting_pos/repositories/audit_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Offers three ways to touch the table: append() goes through the chain, plain_row() inserts
// beside it, and exec() changes rows behind its back.
class AuditRepositoryTest : public testing::PreparedDbTest {
 protected:
  void SetUp() override {
    // The base class has to prepare the database first, since the delete needs the table to exist.
    testing::PreparedDbTest::SetUp();
    // A clean trail: preparation may already have written rows.
    exec("DELETE FROM audit_logs");
  }
  void exec(const QString& sql, const QVariantList& params = {}) {
    db_session([&](Connection& c) { c.execute(sql, params); });
  }
  QVariant value(const QString& sql, const QVariantList& params = {}) {
    return db_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
  }
  // Returns the new row's id, which tests keep to name the row later.
  qint64 append(const QString& action, const QString& description = QString()) {
    return repo.log({{"action", action}, {"entity_type", "customer"}, {"description", description}});
  }
  // A row as other writers insert it: no hashes.
  qint64 plain_row(const QString& action) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("INSERT INTO audit_logs (action, sync_status) VALUES (?, 'pending')"), {action})
          .lastrowid();
    });
  }
  // A column name cannot be bound as a parameter, so it is put into the text; callers pass
  // literals. NULL and an empty string both come back as an empty QString here.
  QString stored(qint64 id, const char* column) {
    return value(QStringLiteral("SELECT %1 FROM audit_logs WHERE id = ?").arg(column), {id}).toString();
  }

  AuditRepository repo;
};

TEST_F(AuditRepositoryTest, ChainStartsAtGenesisAndFollowsTheRule) {
  // An empty trail counts as intact. The pair means: chain intact, and otherwise the id of the
  // first offending row.
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));
  const qint64 first = repo.log({{"action", "delete"},
                                 {"entity_type", "customer"},
                                 {"entity_id", 5},
                                 {"description", "حذف عميل"},
                                 {"new_value", "أحمد"},
                                 {"user_id", QVariant()}});
  EXPECT_EQ(stored(first, "previous_hash"), QStringLiteral("GENESIS"));
  // The hashed text is the previous hash, action, entity type, description and new value, joined
  // by bars in UTF-8. The entity id 5 was passed as well but is not part of it.
  const QByteArray text = QStringLiteral("GENESIS|delete|customer|حذف عميل|أحمد").toUtf8();
  EXPECT_EQ(stored(first, "current_hash"),
            QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(stored(first, "sync_status"), QStringLiteral("pending"));
  EXPECT_EQ(stored(first, "entity_no"), QString());
  // Asked in SQL because stored() cannot tell NULL from empty: fields left out of the call must be
  // stored as empty strings.
  EXPECT_TRUE(value("SELECT entity_no IS NOT NULL AND old_value = '' FROM audit_logs WHERE id = ?", {first}).toBool());

  const qint64 second = append("ban");
  EXPECT_EQ(stored(second, "previous_hash"), stored(first, "current_hash"));
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));

  // Three refused entries: no action at all, a null action, and a user that does not exist. The
  // count below proves that none of them left a row in the chain.
  EXPECT_ANY_THROW(repo.log({{"description", "no action"}}));
  EXPECT_THROW(repo.log({{"action", QVariant()}}), IntegrityError);
  EXPECT_THROW(repo.log({{"action", "x"}, {"user_id", 987654}}), IntegrityError);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs").toInt(), 2);
}

TEST_F(AuditRepositoryTest, ARowWithoutHashesInsideTheChainIsReported) {
  // Each case adds rows after a three-row chain; `reported` is the position
  // (among the added rows) of the row verification must name.
  struct Case {
    const char* name;
    QStringList added;  // "plain", "empty", "both empty" or "append"
    int reported;
  } cases[] = {
      {"no hash at the end", {"plain"}, 0},
      {"no hash, then a proper append", {"plain", "append"}, 0},
      {"empty current hash", {"empty"}, 0},
      {"both hashes empty", {"both empty"}, 0},
      {"no hash after a later append", {"append", "plain", "append"}, 1},
  };
  // Before the chain stands a row without hashes, which is allowed there; the same kind of row
  // after the chain has begun is not. In the last case the added rows are append, plain, append,
  // and verification must name the middle one, not the append that follows it.
  for (const Case& c : cases) {
    exec("DELETE FROM audit_logs");
    plain_row("legacy");
    for (int i = 0; i < 3; ++i) append("delete", QStringLiteral("row %1").arg(i));
    ASSERT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt)) << c.name;
    // Grows in step with `added`, so `reported` can be used as an index into it.
    QList<qint64> ids;
    for (const QString& kind : c.added) {
      if (kind == "append") {
        ids << append("update");
      } else if (kind == "plain") {
        ids << plain_row("cancel");
      } else {
        const bool both = kind == "both empty";
        ids << db_session([&](Connection& conn) {
          return conn
              .execute(QStringLiteral("INSERT INTO audit_logs (action, sync_status, previous_hash, current_hash) "
                                      "VALUES ('cancel', 'pending', ?, '')"),
                       {both ? QVariant(QString()) : QVariant()})
              .lastrowid();
        });
      }
    }
    EXPECT_EQ(repo.verify_integrity(), IntegrityResult(false, ids[c.reported])) << c.name;
  }
}

TEST_F(AuditRepositoryTest, LegacyRowsAtTheStartArePassedOver) {
  plain_row("legacy");
  plain_row("legacy");
  const qint64 id = append("delete");
  // Rows without hashes give nothing to link to, so the first real entry begins the chain.
  EXPECT_EQ(stored(id, "previous_hash"), QStringLiteral("GENESIS"));
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));
}

TEST_F(AuditRepositoryTest, AChangedRowIsReportedAtTheRightPlace) {
  // Each case changes row 2 of a fresh five-row chain; `reported` is the
  // position of the row verification must name.
  struct Case {
    const char* name;
    const char* sql;
    // No value means that verification does not notice the change, as with old_value and
    // entity_no, which are not in the hashed text.
    std::optional<int> reported;
  } cases[] = {
      {"description", "UPDATE audit_logs SET description = 'forged' WHERE id = ?", 2},
      {"new value", "UPDATE audit_logs SET new_value = 'x' WHERE id = ?", 2},
      {"old value is not covered", "UPDATE audit_logs SET old_value = 'x', entity_no = 'y' WHERE id = ?", std::nullopt},
      {"cleared hash", "UPDATE audit_logs SET current_hash = NULL WHERE id = ?", 2},
      {"both hashes cleared", "UPDATE audit_logs SET current_hash = NULL, previous_hash = NULL WHERE id = ?", 2},
      {"empty hash is not passed over", "UPDATE audit_logs SET current_hash = '' WHERE id = ?", 2},
      {"broken link", "UPDATE audit_logs SET previous_hash = 'GENESIS' WHERE id = ?", 2},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM audit_logs");
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) ids << append("delete", QStringLiteral("row %1").arg(i));
    ASSERT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));
    // Index 2 is the third of five rows, with intact neighbours on both sides. Verification must
    // name this row and not the next one, whose link may also be affected. Clearing its hashes
    // must not make it pass as a row from before the chain.
    exec(QString::fromLatin1(c.sql), {ids[2]});
    const IntegrityResult expected =
        c.reported ? IntegrityResult(false, ids[*c.reported]) : IntegrityResult(true, std::nullopt);
    EXPECT_EQ(repo.verify_integrity(), expected) << c.name;
  }
}

TEST_F(AuditRepositoryTest, ConcurrentAppendsKeepOneChain) {
  // 6 threads with 15 entries each make 90 rows.
  constexpr int kThreads = 6;
  constexpr int kPerThread = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing its variable while
    // the threads run.
    threads.emplace_back([&, t] {
      AuditRepository own;
      for (int i = 0; i < kPerThread; ++i) {
        try {
          own.log({{"action", "update"}, {"description", QStringLiteral("%1-%2").arg(t).arg(i)}});
        } catch (...) {
          // An exception leaving a thread function would end the whole test program, so failures
          // are counted and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs").toInt(), kThreads * kPerThread);
  // In a single chain no two rows share a predecessor, so there must be 90 distinct values. Two
  // threads that read the same last row before writing would bring it down to 89.
  EXPECT_EQ(value("SELECT COUNT(DISTINCT previous_hash) FROM audit_logs").toInt(), kThreads * kPerThread)
      << "two rows share a previous hash: the chain forked";
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));
}

TEST_F(AuditRepositoryTest, ArchivingMovesOldRowsAndTheRestStillVerifies) {
  EXPECT_EQ(repo.archive_logs(365), 0);
  // The main device made the archive with its database, empty.
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs_archive").toInt(), 0);

  QList<qint64> ids;
  for (int i = 0; i < 6; ++i) ids << append("delete", QStringLiteral("row %1").arg(i));
  // The date is not part of the hashed text, so rows can be made older without breaking the chain.
  // Two rows are now 400 days old, one 200, and three are new.
  exec("UPDATE audit_logs SET event_date = datetime('now', '-400 days') WHERE id IN (?, ?)", {ids[0], ids[1]});
  exec("UPDATE audit_logs SET event_date = datetime('now', '-200 days') WHERE id = ?", {ids[2]});

  EXPECT_EQ(repo.archive_logs(365), 2);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs_archive").toInt(), 2);
  // The last archived row carries the hash that the first remaining row refers to. Verification
  // has to accept that link across the two tables, since the live table no longer begins at
  // GENESIS.
  EXPECT_EQ(value("SELECT current_hash FROM audit_logs_archive WHERE id = ?", {ids[1]}).toString(),
            stored(ids[2], "previous_hash"));
  // One deletion is recorded for each row that leaves the live table.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_deletions WHERE table_name = 'audit_logs'").toInt(), 2);
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt)) << "no false break after archiving";

  // A column added to the live table later does not break the next run.
  // (a change of the schema, which only the main device's own program makes,
  // and its preparation brings the archive along, as at its next start)
  local_session([](Connection& c) {
    // The archive needs the new column as well before rows are moved again, which is why it is
    // brought up to date in the same session.
    c.execute("ALTER TABLE audit_logs ADD COLUMN reviewer TEXT");
    ensure_audit_archive(c);
  });
  exec("UPDATE audit_logs SET reviewer = 'r' WHERE id = ?", {ids[2]});
  // With a limit of 180 days the 200-day-old row now goes too, making three archived rows, and its
  // value in the new column must go with it.
  EXPECT_EQ(repo.archive_logs(180), 1);
  EXPECT_EQ(value("SELECT reviewer FROM audit_logs_archive WHERE id = ?", {ids[2]}).toString(), QStringLiteral("r"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs_archive").toInt(), 3);
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(true, std::nullopt));

  // A tampered row right after the archive boundary is still caught.
  exec("UPDATE audit_logs SET description = 'forged' WHERE id = ?", {ids[4]});
  // The live table now holds ids[3] to ids[5], so the forged row is the second one left.
  EXPECT_EQ(repo.verify_integrity(), IntegrityResult(false, ids[4]));
}

TEST_F(AuditRepositoryTest, ArchiveZeroDaysMovesEverythingBeforeNow) {
  append("delete");
  // Moves the stamp one second back so that it lies clearly before now; a row written in the
  // current second would leave the result to timing.
  exec("UPDATE audit_logs SET event_date = datetime('now', '-1 seconds')");
  EXPECT_EQ(repo.archive_logs(0), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_logs").toInt(), 0);
}

TEST_F(AuditRepositoryTest, ListingFiltersByTermAndUser) {
  // Inserted directly because the filter needs a user with a known full name.
  const qint64 user = db_session([](Connection& c) {
    return c
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                "VALUES ('u', 'Khalid Saleh', 'h', 's', 2)"))
        .lastrowid();
  });
  // The three rows differ in user, number, type and description, so each search below can match
  // through just one field.
  repo.log({{"action", "delete"}, {"entity_type", "customer"}, {"user_id", user}, {"entity_no", "C000001"}});
  repo.log({{"action", "ban"}, {"entity_type", "user"}, {"description", "حظر مستخدم مؤقت"}});
  repo.log({{"action", "cancel"}, {"entity_type", "sales_invoice"}, {"description", "100%_done"}});

  auto actions = [](const QList<AuditLogRow>& rows) {
    QStringList out;
    for (const auto& row : rows) out << row.value("action").toString();
    return out;
  };
  EXPECT_EQ(actions(repo.list_logs()), (QStringList{"cancel", "ban", "delete"}));
  // A term made up of blanks counts as no filter.
  EXPECT_EQ(actions(repo.list_logs("   ")), (QStringList{"cancel", "ban", "delete"}));
  // Matches the full name of the user behind the entry, whatever the case.
  EXPECT_EQ(actions(repo.list_logs("KHALID")), (QStringList{"delete"}));
  // Blanks around the term are trimmed, and part of the entity number is enough.
  EXPECT_EQ(actions(repo.list_logs(" c0000 ")), (QStringList{"delete"}));
  EXPECT_EQ(actions(repo.list_logs("حظر")), (QStringList{"ban"}));
  // The underscore stands for any one character, here the l in sales_invoice.
  EXPECT_EQ(actions(repo.list_logs("sa_es")), (QStringList{"cancel"})) << "underscore is a wildcard";
  EXPECT_EQ(actions(repo.list_logs(QString(), user)), (QStringList{"delete"}));
  EXPECT_TRUE(repo.list_logs(QString(), 424242).isEmpty());

  const AuditLogRow row = repo.list_logs(QString(), user).first();
  EXPECT_EQ(row.value("user_name").toString(), QStringLiteral("Khalid Saleh"));
  // The fields a listing offers; the two hashes and the user's id are not among them.
  EXPECT_EQ(row.keys(), (QStringList{"action", "description", "entity_no", "entity_type", "event_date", "id",
                                     "new_value", "old_value", "user_name"}));
  // An entry without a user is still listed, with a null name.
  EXPECT_TRUE(repo.list_logs("cancel").first().value("user_name").isNull());

  db_session([](Connection& c) {
    // With the three rows above this makes 513, and a listing stops at 500.
    for (int i = 0; i < 510; ++i) {
      c.execute(QStringLiteral("INSERT INTO audit_logs (action, sync_status) VALUES ('bulk', 'pending')"));
    }
  });
  EXPECT_EQ(repo.list_logs().size(), 500);
}

class ActivityRepositoryTest : public testing::PreparedDbTest {
 protected:
  ActivityRepository repo;
};

TEST_F(ActivityRepositoryTest, ListsNewestFirstWithFilters) {
  const qint64 user = db_session([](Connection& c) {
    return c
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                "VALUES ('cashier', 'Mona', 'h', 's', 2)"))
        .lastrowid();
  });
  // Rows a and c belong to the user, b to nobody and to no particular entity. Row c keeps its
  // current stamp, so it falls outside the days in 2024 asked for below.
  const qint64 a = repo.log(user, "إنشاء", "فاتورة مبيعات", 10, "إنشاء فاتورة مبيعات برقم INV-000010");
  const qint64 b = repo.log(std::nullopt, "تعديل", "عميل", std::nullopt, "x");
  const qint64 c = repo.log(user, "إنشاء", "فاتورة مبيعات", 11, "y");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The stamps are UTC, the days asked for the shop's: the last second of
  // one local day and the first of the next, in whatever zone the machine runs.
  db_session([&](Connection& conn) {
    conn.execute(QStringLiteral("UPDATE activity_logs SET event_date = ? WHERE id = ?"),
                 {local_text_to_utc("2024-03-01 23:59:59"), a});
    conn.execute(QStringLiteral("UPDATE activity_logs SET event_date = ? WHERE id = ?"),
                 {local_text_to_utc("2024-03-02 00:00:00"), b});
  });

  auto ids = [](const Records& rows) {
    QList<qint64> out;
    for (const auto& row : rows) out << row.value("id").toLongLong();
    return out;
  };
  const Records all = repo.list_logs();
  EXPECT_EQ(ids(all), (QList<qint64>{c, b, a}));
  EXPECT_EQ(all.first().keys(), (QStringList{"action_type", "description", "entity_id", "entity_type", "event_date",
                                             "id", "user_name"}));
  EXPECT_EQ(all.first().value("user_name").toString(), QStringLiteral("Mona"));
  EXPECT_TRUE(all.at(1).value("user_name").isNull());
  // Filtering by user leaves out b, which has none.
  EXPECT_EQ(ids(repo.list_logs(500, user)), (QList<qint64>{c, a}));
  // Zero is taken as a user id that matches nothing, not as a missing filter.
  EXPECT_TRUE(repo.list_logs(500, 0).isEmpty());
  // Both days are included whole: the same day as start and end finds the entry at 23:59:59 but
  // not the one a second later, at midnight.
  EXPECT_EQ(ids(repo.list_logs(500, std::nullopt, "2024-03-01", "2024-03-01")), (QList<qint64>{a}));
  EXPECT_EQ(ids(repo.list_logs(500, std::nullopt, "2024-03-02", "2024-03-02")), (QList<qint64>{b}));
  // An empty start day sets no lower limit.
  EXPECT_EQ(ids(repo.list_logs(500, std::nullopt, QString())), (QList<qint64>{c, b, a}));
  EXPECT_EQ(ids(repo.list_logs(2)), (QList<qint64>{c, b}));
  // A negative limit means no limit, so all three rows come back.
  EXPECT_EQ(repo.list_logs(-1).size(), 3);
  // An entry for a user that does not exist is refused.
  EXPECT_THROW(repo.log(999999, "x", "y", std::nullopt, "z"), IntegrityError);
}

// The days asked for are the shop's; the stamps are UTC. In Riyadh 22:00
// UTC is the next day's 01:00, and 20:59:59 UTC still the same day.
TEST_F(ActivityRepositoryTest, DayFiltersAreTheShopsLocalDays) {
  // Fixes the zone for this process; tzset() makes the C library read the changed variable.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const qint64 late = repo.log(std::nullopt, "إنشاء", "عميل", std::nullopt, "late");
  // Logged second but given the earlier stamp below. The two-day case expects it first all the
  // same, so the listing goes by the order of logging and not by the stamp.
  const qint64 evening = repo.log(std::nullopt, "إنشاء", "عميل", std::nullopt, "evening");
  db_session([&](Connection& conn) {
    // Written as plain UTC text without local_text_to_utc, so the conversion under test is checked
    // against fixed values. Riyadh is three hours ahead, which puts 22:00 at 01:00 on 2 March and
    // 20:59:59 at 23:59:59 on 1 March.
    conn.execute(QStringLiteral("UPDATE activity_logs SET event_date = '2024-03-01 22:00:00' WHERE id = ?"), {late});
    conn.execute(QStringLiteral("UPDATE activity_logs SET event_date = '2024-03-01 20:59:59' WHERE id = ?"), {evening});
  });
  const struct {
    const char* from;
    const char* to;
    QList<qint64> found;
  } cases[] = {
      {"2024-03-01", "2024-03-01", {evening}},
      {"2024-03-02", "2024-03-02", {late}},
      {"2024-03-01", "2024-03-02", {evening, late}},  // newest first
      {"2024-03-03", "2024-03-03", {}},
  };
  for (const auto& c : cases) {
    QList<qint64> ids;
    for (const Record& row : repo.list_logs(500, std::nullopt, QString::fromLatin1(c.from), QString::fromLatin1(c.to)))
      ids << row.value("id").toLongLong();
    EXPECT_EQ(ids, c.found) << c.from << " .. " << c.to;
  }
}

}  // namespace
}  // namespace tarnu
