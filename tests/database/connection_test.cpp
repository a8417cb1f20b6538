#include "accounting_pos/database/connection.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <sqlite3.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/memory_meter.h"
#include "accounting_pos/database/network_role.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/network/settings.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

qint64 count_rows(Connection& c, const QString& table) {
  return c.execute(QStringLiteral("SELECT COUNT(*) FROM ") + table).scalar().toLongLong();
}

bool table_exists(Connection& c, const QString& table) {
  return c.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
      .fetchone()
      .has_value();
}

template <class E, class F>
QString message_of(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.message();
  }
  ADD_FAILURE() << "expected exception was not thrown";
  return QString();
}

class ConnectionTest : public testing::AppDirTest {
 protected:
  void SetUp() override {
    QDir().mkpath(DATA_DIR());
    reset_hooks();
  }
  void TearDown() override { reset_hooks(); }
  static void reset_hooks() {
    network::register_role_reader();  // the role comes from network.json, as in the program
    set_network_client_probe({});
    set_remote_connection_factory({});
    reset_network_role_cache();
  }
  ConnectionPtr open_with_table() {
    auto c = get_local_connection();
    c->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER)"));
    return c;
  }
};

TEST_F(ConnectionTest, OpenRunsTheFourSetUpPragmas) {
  auto c = get_local_connection();
  EXPECT_EQ(c->execute(QStringLiteral("PRAGMA foreign_keys")).scalar().toLongLong(), 1);
  EXPECT_EQ(c->execute(QStringLiteral("PRAGMA busy_timeout")).scalar().toLongLong(), 10000);
  EXPECT_EQ(c->execute(QStringLiteral("PRAGMA journal_mode")).scalar().toString(), QStringLiteral("wal"));
  EXPECT_EQ(c->execute(QStringLiteral("PRAGMA synchronous")).scalar().toLongLong(), 1);
  EXPECT_FALSE(c->in_transaction());
  EXPECT_FALSE(c->is_remote());
  EXPECT_TRUE(QFile::exists(DB_PATH()));
}

TEST_F(ConnectionTest, MissingFolderFailsWithoutCreatingAnything) {
  const QString folder = QDir(app_dir_.path()).filePath(QStringLiteral("nowhere"));
  EXPECT_THROW(open_sqlite_connection(QDir(folder).filePath(QStringLiteral("db.sqlite3"))), OperationalError);
  EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(ConnectionTest, FileThatIsNotADatabaseFailsWithDatabaseErrorAndIsLeftAlone) {
  const QByteArray junk = QByteArray("this is a text file, not a database\n").repeated(40);
  {
    QFile file(DB_PATH());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(junk);
  }
  try {
    get_local_connection();
    FAIL() << "opened a file that is not a database";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), QStringLiteral("DatabaseError"));
  }
  QFile file(DB_PATH());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), junk);
}

TEST_F(ConnectionTest, ValuesComeBackInTheirStoredTypes) {
  auto c = get_local_connection();
  c->execute(QStringLiteral("CREATE TABLE v (a, b, c, d, e, f, g, h, i)"));
  const QByteArray blob("\x00\x01\xff", 3);
  c->execute(QStringLiteral("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {QVariant(qint64(9007199254740993LL)), 2.5, QStringLiteral("فاتورة"), blob, QVariant(), true,
              QDate(2024, 3, 5), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), QByteArray()});
  const Row row = *c->execute(QStringLiteral("SELECT * FROM v")).fetchone();
  EXPECT_EQ(row[0].typeId(), QMetaType::LongLong);
  EXPECT_EQ(row[0].toLongLong(), 9007199254740993LL);
  EXPECT_EQ(row[1].typeId(), QMetaType::Double);
  EXPECT_EQ(row[1].toDouble(), 2.5);
  EXPECT_EQ(row[2].typeId(), QMetaType::QString);
  EXPECT_EQ(row[2].toString(), QStringLiteral("فاتورة"));
  EXPECT_EQ(row[3].typeId(), QMetaType::QByteArray);
  EXPECT_EQ(row[3].toByteArray(), blob);
  EXPECT_FALSE(row[4].isValid());
  EXPECT_EQ(row[5].toLongLong(), 1);
  EXPECT_EQ(row[6].toString(), QStringLiteral("2024-03-05"));
  EXPECT_EQ(row[7].toString(), QStringLiteral("2024-03-05 07:08:09"));
  EXPECT_EQ(row[8].typeId(), QMetaType::QByteArray);  // an empty blob is not NULL
  EXPECT_EQ(c->execute(QStringLiteral("SELECT typeof(i) FROM v")).scalar().toString(), QStringLiteral("blob"));
}

TEST_F(ConnectionTest, OnlyStatementsStartingWithADataChangeOpenATransaction) {
  struct Case {
    const char* sql;
    bool opens;
    qint64 rows_after_rollback;  // the table starts with one row
  };
  const Case cases[] = {
      {"INSERT INTO t (x) VALUES (2)", true, 1},
      {" \n\t insert into t (x) values (2)", true, 1},
      {"InSeRt OR REPLACE INTO t (id, x) VALUES (5, 2)", true, 1},
      {"REPLACE INTO t (id, x) VALUES (6, 2)", true, 1},
      {"UPDATE t SET x = 3", true, 1},
      {"delete FROM t", true, 1},
      {"SELECT * FROM t", false, 1},
      {"PRAGMA user_version", false, 1},
      {"WITH v(n) AS (SELECT 2) INSERT INTO t (x) SELECT n FROM v", false, 2},
      {"-- note\nINSERT INTO t (x) VALUES (2)", false, 2},
      {"/* note */ INSERT INTO t (x) VALUES (2)", false, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    QFile::remove(DB_PATH());
    auto c = open_with_table();
    c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
    c->commit();
    c->execute(QString::fromUtf8(k.sql));
    EXPECT_EQ(c->in_transaction(), k.opens);
    c->rollback();
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(count_rows(*c, QStringLiteral("t")), k.rows_after_rollback);
    c->close();
  }
}

TEST_F(ConnectionTest, SchemaStatementsBeforeTheFirstWriteArePermanentAndLaterOnesJoinTheTransaction) {
  auto c = get_local_connection();
  c->execute(QStringLiteral("CREATE TABLE a (x)"));
  EXPECT_FALSE(c->in_transaction());
  c->execute(QStringLiteral("INSERT INTO a VALUES (1)"));
  c->execute(QStringLiteral("CREATE TABLE b (x)"));
  c->rollback();
  EXPECT_TRUE(table_exists(*c, QStringLiteral("a")));
  EXPECT_FALSE(table_exists(*c, QStringLiteral("b")));
  EXPECT_EQ(count_rows(*c, QStringLiteral("a")), 0);
}

TEST_F(ConnectionTest, ExplicitBeginCommitAndRollback) {
  auto c = open_with_table();
  c->rollback();  // nothing open: no-op
  c->commit();
  EXPECT_FALSE(c->in_transaction());
  c->execute(QStringLiteral("BEGIN"));
  EXPECT_TRUE(c->in_transaction());
  EXPECT_THROW(c->execute(QStringLiteral("BEGIN")), OperationalError);
  c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
  c->commit();
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 1);
}

TEST_F(ConnectionTest, CursorReportsRowIdsChangedRowsAndDescription) {
  auto c = open_with_table();
  Cursor insert = c->execute(QStringLiteral("INSERT INTO t (id, x) VALUES (41, 1)"));
  EXPECT_EQ(insert.lastrowid(), 41);
  EXPECT_EQ(insert.rowcount(), 1);
  EXPECT_FALSE(insert.description().has_value());

  Cursor many = c->executemany(QStringLiteral("INSERT INTO t (x) VALUES (?)"), {{2}, {3}, {4}});
  EXPECT_EQ(many.rowcount(), 3);
  EXPECT_EQ(c->execute(QStringLiteral("UPDATE t SET x = x + 1 WHERE x > 1")).rowcount(), 3);
  EXPECT_EQ(c->execute(QStringLiteral("DELETE FROM t WHERE x = 99")).rowcount(), 0);

  Cursor select = c->execute(QStringLiteral("SELECT id, x AS value FROM t ORDER BY id"));
  EXPECT_EQ(select.rowcount(), -1);
  const auto description = select.description();
  ASSERT_TRUE(description.has_value());
  ASSERT_EQ(description->size(), 2);
  EXPECT_EQ((*description)[1].size(), 7);
  EXPECT_EQ((*description)[1][0].toString(), QStringLiteral("value"));
  for (int i = 1; i < 7; ++i) EXPECT_FALSE((*description)[1][i].isValid());
}

TEST_F(ConnectionTest, ReturningClauseGivesRowsAndJoinsTheTransaction) {
  auto c = open_with_table();
  Cursor cursor = c->execute(QStringLiteral("INSERT INTO t (x) VALUES (?) RETURNING id, x * 10 AS ten"), {7});
  EXPECT_TRUE(c->in_transaction());
  const auto row = cursor.fetchone();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["ten"].toLongLong(), 70);
  EXPECT_EQ(cursor.rowcount(), 1);
  EXPECT_EQ(cursor.lastrowid(), (*row)["id"].toLongLong());
  c->commit();
  auto other = get_local_connection();
  EXPECT_EQ(count_rows(*other, QStringLiteral("t")), 1);
}

TEST_F(ConnectionTest, RowsByPositionAndByNameIgnoringAsciiCase) {
  auto c = open_with_table();
  c->executemany(QStringLiteral("INSERT INTO t (x) VALUES (?)"), {{5}, {6}});
  const Row count = *c->execute(QStringLiteral("SELECT COUNT(*) as c FROM t")).fetchone();
  EXPECT_EQ(count["c"].toLongLong(), 2);
  EXPECT_EQ(count["C"].toLongLong(), 2);
  EXPECT_EQ(count[0].toLongLong(), 2);
  EXPECT_TRUE(count.contains(QStringLiteral("C")));
  EXPECT_TRUE(message_of<ProgrammingError>([&] { count["missing"]; }).startsWith("No item with that key: "));
  EXPECT_THROW(count[1], ProgrammingError);
  EXPECT_THROW(count[-1], ProgrammingError);

  const Row twice = *c->execute(QStringLiteral("SELECT 1 AS a, 2 AS A, 3 AS b")).fetchone();
  EXPECT_EQ(twice["A"].toLongLong(), 1);  // the first column of that name
  EXPECT_EQ(twice.keys(), (QStringList{"a", "A", "b"}));
  const Record map = twice.to_map();
  EXPECT_EQ(map.value("a").toLongLong(), 1);
  EXPECT_EQ(map.value("A").toLongLong(), 2);
  QVariantList values;
  for (const QVariant& v : twice) values << v;
  EXPECT_EQ(values.size(), 3);

  const Row unicode = *c->execute(QStringLiteral("SELECT 1 AS \"É\"")).fetchone();
  EXPECT_FALSE(unicode.contains(QStringLiteral("é")));  // only ASCII letters fold
}

TEST_F(ConnectionTest, FetchingOneManyAllAndIterating) {
  auto c = open_with_table();
  c->executemany(QStringLiteral("INSERT INTO t (x) VALUES (?)"), {{1}, {2}, {3}, {4}, {5}});
  Cursor cursor = c->execute(QStringLiteral("SELECT x FROM t ORDER BY x"));
  EXPECT_EQ((*cursor.fetchone())[0].toLongLong(), 1);
  EXPECT_EQ(cursor.fetchmany().size(), 1);
  EXPECT_EQ(cursor.fetchmany(2).size(), 2);
  qint64 last = 0;
  for (const Row& row : cursor) last = row["x"].toLongLong();
  EXPECT_EQ(last, 5);
  EXPECT_FALSE(cursor.fetchone().has_value());
  EXPECT_TRUE(cursor.fetchall().isEmpty());

  const Records maps = c->execute(QStringLiteral("SELECT x FROM t WHERE x > ?"), {3}).fetchall_maps();
  ASSERT_EQ(maps.size(), 2);
  EXPECT_EQ(maps[0].value("x").toLongLong(), 4);
  EXPECT_FALSE(c->execute(QStringLiteral("SELECT x FROM t WHERE x > 9")).scalar().isValid());
}

TEST_F(ConnectionTest, ParametersByNameAndTheirErrors) {
  auto c = open_with_table();
  c->execute(QStringLiteral("INSERT INTO t (id, x) VALUES (:id, :x)"), QVariantMap{{"id", 3}, {"x", 30}, {"extra", 1}});
  EXPECT_EQ(c->execute(QStringLiteral("SELECT x FROM t WHERE id = :id"), QVariantMap{{"id", 3}}).scalar().toLongLong(), 30);

  EXPECT_THROW(c->execute(QStringLiteral("SELECT x FROM t WHERE id = :id"), QVariantMap{{"other", 3}}), ProgrammingError);
  EXPECT_THROW(c->execute(QStringLiteral("SELECT x FROM t WHERE id = ?"), QVariantMap{{"id", 3}}), ProgrammingError);
  EXPECT_THROW(c->execute(QStringLiteral("SELECT x FROM t WHERE id = ?"), {1, 2}), ProgrammingError);
  EXPECT_THROW(c->execute(QStringLiteral("SELECT x FROM t WHERE id = ?")), ProgrammingError);
  EXPECT_THROW(c->execute(QStringLiteral("SELECT ?"), {QVariant(QStringList{"a"})}), ProgrammingError);
  EXPECT_THROW(c->executemany(QStringLiteral("SELECT x FROM t WHERE id = ?"), {{1}}), ProgrammingError);
}

TEST_F(ConnectionTest, ExecuteRefusesASecondStatementWhileExecuteScriptRunsBoth) {
  auto c = open_with_table();
  const QString two = QStringLiteral("INSERT INTO t (x) VALUES (1); INSERT INTO t (x) VALUES (2)");
  EXPECT_THROW(c->execute(two), ProgrammingError);
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 0);
  // A trailing semicolon or comment is still one statement.
  c->execute(QStringLiteral("INSERT INTO t (x) VALUES (9); -- done\n /* end */ ;"));
  c->rollback();
  c->execute_script(two);
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 2);
}

TEST_F(ConnectionTest, ExecuteScriptCommitsFirstAndStopsAtTheFirstFailure) {
  auto c = open_with_table();
  c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
  EXPECT_THROW(c->execute_script(QStringLiteral("CREATE TABLE a (x);\n"
                                                "INSERT INTO a VALUES (1);\n"
                                                "INSERT INTO missing VALUES (1);\n"
                                                "INSERT INTO a VALUES (2);")),
               OperationalError);
  EXPECT_FALSE(c->in_transaction());
  c->rollback();
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 1);  // committed by the script
  EXPECT_EQ(count_rows(*c, QStringLiteral("a")), 1);  // applied before the failure

  c->execute_script(QStringLiteral("BEGIN; INSERT INTO a VALUES (3);"));
  EXPECT_TRUE(c->in_transaction());
  c->rollback();
  EXPECT_EQ(count_rows(*c, QStringLiteral("a")), 1);
}

TEST_F(ConnectionTest, EngineErrorsArriveAsTheirKinds) {
  auto c = get_local_connection();
  c->execute_script(QStringLiteral(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, qty REAL CHECK (qty >= 0),"
      " parent_id INTEGER, FOREIGN KEY (parent_id) REFERENCES parent(id));"
      "INSERT INTO parent VALUES (1);"
      "INSERT INTO child (code, qty, parent_id) VALUES ('A', 1, 1);"));
  struct Case {
    const char* sql;
    const char* kind;
    const char* message_part;
  };
  const Case cases[] = {
      {"INSERT INTO child (code) VALUES ('A')", "IntegrityError", "UNIQUE constraint failed"},
      {"INSERT INTO child (code) VALUES (NULL)", "IntegrityError", "NOT NULL constraint failed"},
      {"INSERT INTO child (code, parent_id) VALUES ('B', 7)", "IntegrityError", "FOREIGN KEY constraint failed"},
      {"INSERT INTO child (code, qty) VALUES ('C', -1)", "IntegrityError", "CHECK constraint failed"},
      {"DELETE FROM parent", "IntegrityError", "FOREIGN KEY constraint failed"},
      {"SELEC 1", "OperationalError", "syntax error"},
      {"SELECT * FROM nowhere", "OperationalError", "no such table"},
      {"SELECT missing_col FROM child", "OperationalError", "no such column"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    try {
      c->execute(QString::fromUtf8(k.sql));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), QString::fromUtf8(k.kind));
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(k.message_part))) << e.what();
    }
    c->rollback();
  }
  EXPECT_EQ(count_rows(*c, QStringLiteral("child")), 1);
}

TEST_F(ConnectionTest, WriterMeetingAHeldLockFailsAfterItsWait) {
  auto holder = open_with_table();
  holder->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));  // takes the write lock
  auto waiter = get_local_connection();
  waiter->execute(QStringLiteral("PRAGMA busy_timeout = 50"));
  try {
    waiter->execute(QStringLiteral("INSERT INTO t (x) VALUES (2)"));
    FAIL() << "second writer was not refused";
  } catch (const OperationalError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("locked"))) << e.what();
  }
  waiter->rollback();
  EXPECT_EQ(count_rows(*waiter, QStringLiteral("t")), 0);  // readers see the last committed state
  holder->commit();
  EXPECT_EQ(count_rows(*waiter, QStringLiteral("t")), 1);
}

// Two processes of a main device may set up a new installation at the same
// moment: opening the new file must wait for the other, not fail.
TEST_F(ConnectionTest, TwoConnectionsOpeningANewFileAtOnceBothSucceed) {
  QStringList errors;
  std::mutex errors_mutex;
  for (int round = 0; round < 60; ++round) {
    const QString path = QDir(DATA_DIR()).filePath(QStringLiteral("new-%1.sqlite3").arg(round));
    std::atomic<int> ready{0};
    const auto open = [&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        auto c = open_sqlite_connection(path);
        c->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t (x)"));
        c->close();
      } catch (const Error& e) {
        std::lock_guard lock(errors_mutex);
        errors.append(e.message());
      }
    };
    std::thread a(open), b(open);
    a.join();
    b.join();
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join(QStringLiteral("; ")).toStdString();
}

TEST_F(ConnectionTest, ClosedConnectionRefusesEveryUseAndDiscardsItsTransaction) {
  auto c = open_with_table();
  c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
  Cursor cursor = c->execute(QStringLiteral("SELECT x FROM t"));
  c->close();
  c->close();  // closing twice is harmless
  const QString closed = QStringLiteral("Cannot operate on a closed database.");
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->execute(QStringLiteral("SELECT 1")); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->executemany(QStringLiteral("DELETE FROM t"), {{}}); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->execute_script(QStringLiteral("SELECT 1")); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->commit(); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->rollback(); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { c->in_transaction(); }), closed);
  EXPECT_EQ(message_of<ProgrammingError>([&] { cursor.fetchone(); }), closed);

  auto again = get_local_connection();
  EXPECT_EQ(count_rows(*again, QStringLiteral("t")), 0);
}

TEST_F(ConnectionTest, ConnectionRefusesUseFromAnotherThread) {
  auto c = open_with_table();
  QStringList kinds;
  std::thread([&] {
    for (auto action : std::initializer_list<std::function<void()>>{
             [&] { c->execute(QStringLiteral("SELECT 1")); }, [&] { c->commit(); }, [&] { c->close(); }}) {
      try {
        action();
        kinds << QStringLiteral("none");
      } catch (const Error& e) {
        kinds << e.kind();
      }
    }
  }).join();
  EXPECT_EQ(kinds, (QStringList{"ProgrammingError", "ProgrammingError", "ProgrammingError"}));
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 0);  // still usable by its own thread
}

TEST_F(ConnectionTest, RaiseDatabaseErrorThrowsTheNamedKind) {
  const char* kinds[] = {"Error",          "InterfaceError",    "DatabaseError", "IntegrityError",
                         "OperationalError", "ProgrammingError", "NotSupportedError", "DataError",
                         "InternalError",  "ServerUnavailableError"};
  for (const char* kind : kinds) {
    try {
      raise_database_error(QString::fromUtf8(kind), QStringLiteral("boom"));
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), QString::fromUtf8(kind));
      EXPECT_EQ(e.message(), QStringLiteral("boom"));
    }
  }
  EXPECT_THROW(raise_database_error(QStringLiteral("Whatever"), QString()), DatabaseError);
  EXPECT_THROW(raise_database_error(QStringLiteral("ServerUnavailableError"), QString()), OperationalError);
}

// ---- units of work ----

// Stands in for a connection handed out by get_connection and records the
// calls a unit of work makes on it.
class RecordingConnection : public Connection {
 public:
  RecordingConnection(ConnectionPtr inner, QStringList* log) : inner_(std::move(inner)), log_(log) {}
  Cursor execute(const QString& sql, const QVariantList& p) override { return inner_->execute(sql, p); }
  Cursor execute(const QString& sql, const QVariantMap& p) override { return inner_->execute(sql, p); }
  Cursor executemany(const QString& sql, const QList<QVariantList>& p) override { return inner_->executemany(sql, p); }
  void execute_script(const QString& script) override { inner_->execute_script(script); }
  void commit() override {
    *log_ << QStringLiteral("commit");
    inner_->commit();
  }
  void rollback() override {
    *log_ << QStringLiteral("rollback");
    inner_->rollback();
  }
  bool in_transaction() const override { return inner_->in_transaction(); }
  void close() override {
    *log_ << QStringLiteral("close");
    inner_->close();
  }
  bool is_remote() const override { return true; }

 private:
  ConnectionPtr inner_;
  QStringList* log_;
};

// Rows handed over one by one, on a local connection and through the base
// form a remote one uses, are the rows execute() gives; a failing step
// reaches the caller after the rows before it.
TEST_F(ConnectionTest, RowsReadOneByOneAreTheRowsExecuteGives) {
  auto local = get_local_connection();
  local->execute(QStringLiteral("CREATE TABLE v (a, b, c, d, e)"));
  local->executemany(QStringLiteral("INSERT INTO v VALUES (?, ?, ?, ?, ?)"),
                     {{qint64(9007199254740993LL), 2.5, QStringLiteral("فاتورة"), QByteArray("\x00\x01", 2), QVariant()},
                      {QVariant(), 0.0, QStringLiteral("فاتورة"), QByteArray(), qint64(-3)},
                      {qint64(7), QStringLiteral("7"), QString(), QByteArray("x"), 1.5}});
  local->commit();
  const QString sql = QStringLiteral("SELECT * FROM v WHERE rowid >= ? ORDER BY rowid");
  QStringList log;
  RecordingConnection base(get_local_connection(), &log);
  for (Connection* c : {static_cast<Connection*>(local.get()), static_cast<Connection*>(&base)}) {
    const QList<Row> expected = c->execute(sql, {1}).fetchall();
    ASSERT_EQ(expected.size(), 3);
    QList<QVariantList> got;
    QList<qint64> integers;
    c->for_each_row(sql, {1}, [&](const RowView& row) {
      QVariantList values;
      for (int i = 0; i < row.size(); ++i) values << row.value(i);
      got << values;
      integers << row.integer(0);
      EXPECT_FALSE(row.value(row.size()).isValid());
    });
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype r = 0; r < got.size(); ++r) {
      ASSERT_EQ(got[r].size(), expected[r].size());
      for (qsizetype i = 0; i < got[r].size(); ++i) {
        EXPECT_EQ(got[r][i].typeId(), expected[r].values()[i].typeId()) << r << "," << i;
        EXPECT_EQ(got[r][i], expected[r].values()[i]) << r << "," << i;
      }
    }
    EXPECT_EQ(integers, (QList<qint64>{9007199254740993LL, 0, 7}));

    // Row by row, the rows before the failing step are handed over; the base
    // form reads the whole result first, so it hands over none.
    int handed = 0;
    EXPECT_THROW(c->for_each_row(QStringLiteral("SELECT CASE WHEN rowid < 3 THEN rowid ELSE abs(-9223372036854775807 - 1) "
                                                "END FROM v ORDER BY rowid"),
                                 {}, [&](const RowView&) { ++handed; }),
                 DatabaseError);
    EXPECT_EQ(handed, c == local.get() ? 2 : 0);
  }
}

class SessionTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    local_session([](Connection& c) {
      c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER)"));
    });
    // db_session goes through a recording connection on the same file.
    set_network_client_probe([] { return true; });
    set_remote_connection_factory(
        [this] { return std::make_unique<RecordingConnection>(get_local_connection(), &log_); });
  }
  qint64 rows(const QString& table = QStringLiteral("t")) {
    auto c = get_local_connection();
    return count_rows(*c, table);
  }
  bool has_table(const QString& table) {
    auto c = get_local_connection();
    return table_exists(*c, table);
  }
  QStringList log_;
};

TEST_F(SessionTest, ErrorInBlockUndoesItsWritesAndReachesTheCaller) {
  EXPECT_THROW(db_session([](Connection& c) {
                 c.execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
                 c.execute(QStringLiteral("INSERT INTO t (x) VALUES (2)"));
                 throw std::runtime_error("block failed");
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(log_, (QStringList{"rollback", "close"}));
}

TEST_F(SessionTest, TableCreatedBeforeAnyWriteSurvivesTheError) {
  EXPECT_THROW(db_session([](Connection& c) {
                 c.execute(QStringLiteral("CREATE TABLE early (x)"));
                 throw std::runtime_error("block failed");
               }),
               std::runtime_error);
  EXPECT_TRUE(has_table(QStringLiteral("early")));
}

TEST_F(SessionTest, TableCreatedAfterAWriteIsUndoneWithIt) {
  EXPECT_THROW(db_session([](Connection& c) {
                 c.execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
                 c.execute(QStringLiteral("CREATE TABLE late (x)"));
                 throw UserError(QStringLiteral("خطأ"));
               }),
               UserError);
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(has_table(QStringLiteral("late")));
}

TEST_F(SessionTest, NormalEndCommitsAndReturnsTheBlockResult) {
  const qint64 id = db_session([](Connection& c) {
    return c.execute(QStringLiteral("INSERT INTO t (x) VALUES (?)"), {5}).lastrowid();
  });
  EXPECT_GT(id, 0);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(log_, (QStringList{"commit", "close"}));

  log_.clear();
  const qint64 seen = db_session([](Connection& c) {
    const qint64 n = count_rows(c, QStringLiteral("t"));
    EXPECT_FALSE(c.in_transaction());  // a read-only block opens nothing to commit
    return n;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(log_, (QStringList{"commit", "close"}));
}

TEST_F(SessionTest, FailingCommitRollsBackAndItsErrorReachesTheCaller) {
  local_session([](Connection& c) {
    c.execute(QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
    c.execute(QStringLiteral(
        "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER "
        "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  });
  EXPECT_THROW(db_session([](Connection& c) {
                 c.execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
                 c.execute(QStringLiteral("INSERT INTO child (parent_id) VALUES (99)"));  // fails at commit
               }),
               IntegrityError);
  EXPECT_EQ(log_, (QStringList{"commit", "rollback", "close"}));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(rows(QStringLiteral("child")), 0);
}

TEST_F(SessionTest, LocalSessionUsesTheLocalFileOnAClientDevice) {
  const QString main_file = QDir(app_dir_.path()).filePath(QStringLiteral("main.sqlite3"));
  set_remote_connection_factory([&] { return open_sqlite_connection(main_file); });
  db_session([](Connection& c) { c.execute(QStringLiteral("CREATE TABLE remote_only (x)")); });
  local_session([](Connection& c) { c.execute(QStringLiteral("INSERT INTO t (x) VALUES (1)")); });
  EXPECT_EQ(rows(), 1);
  EXPECT_FALSE(has_table(QStringLiteral("remote_only")));
  auto main = open_sqlite_connection(main_file);
  EXPECT_TRUE(table_exists(*main, QStringLiteral("remote_only")));
}

TEST_F(SessionTest, UnreachableMainDeviceFailsBeforeTheBlockRuns) {
  bool ran = false;
  set_remote_connection_factory([]() -> ConnectionPtr {
    throw ServerUnavailableError(QStringLiteral("الجهاز الرئيسي (10.0.0.2) غير متاح."));
  });
  EXPECT_THROW(db_session([&](Connection&) { ran = true; }), ServerUnavailableError);
  set_remote_connection_factory({});
  EXPECT_THROW(db_session([&](Connection&) { ran = true; }), ServerUnavailableError);
  EXPECT_FALSE(ran);
}

// ---- device role from network.json ----

TEST_F(ConnectionTest, ClientRoleNeedsClientModeHostAndToken) {
  struct Case {
    const char* name;
    const char* json;  // null: no file
    bool client;
  };
  const Case cases[] = {
      {"no file", nullptr, false},
      {"linked client", R"({"mode": "client", "server": {"host": "10.0.0.2", "token": "ab12"}})", true},
      {"port 0, no fingerprint", R"({"mode":"client","server":{"host":"h","port":0,"fingerprint":"","token":"t"}})",
       true},
      {"empty token", R"({"mode": "client", "server": {"host": "10.0.0.2", "token": ""}})", false},
      {"no host", R"({"mode": "client", "server": {"token": "ab12"}})", false},
      {"other letter case", R"({"mode": "Client", "server": {"host": "h", "token": "t"}})", false},
      {"main device", R"({"mode": "server", "server": {"host": "h", "token": "t"}})", false},
      {"standalone", R"({"mode": "standalone"})", false},
      {"server is text", R"({"mode": "client", "server": "h"})", false},
      {"host is a number", R"({"mode": "client", "server": {"host": 5, "token": "t"}})", false},
      {"array", R"([1, 2])", false},
      {"broken", R"({"mode": "client", "server": {)", false},
  };
  const QString path = QDir(DATA_DIR()).filePath(QStringLiteral("network.json"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QFile::remove(path);
    if (k.json) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(k.json);
    }
    reset_network_role_cache();
    EXPECT_EQ(is_network_client(), k.client);
    if (!k.client) {
      EXPECT_FALSE(get_connection()->is_remote());
    }
  }
}

TEST_F(ConnectionTest, RoleIsReadOnceUntilResetAndARegisteredProbeDecides) {
  const QString path = QDir(DATA_DIR()).filePath(QStringLiteral("network.json"));
  EXPECT_FALSE(is_network_client());
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"mode": "client", "server": {"host": "h", "token": "t"}})");
  }
  EXPECT_FALSE(is_network_client());  // cached
  reset_network_role_cache();
  EXPECT_TRUE(is_network_client());
  EXPECT_THROW(get_connection(), ServerUnavailableError);  // no remote layer registered

  set_network_client_probe([] { return false; });
  EXPECT_FALSE(is_network_client());
  EXPECT_FALSE(get_connection()->is_remote());
}

}  // namespace
// What SQLite takes on a thread while a meter runs stays within its
// allowance: a value, or a row a write would store, past what is left is
// refused for its length before it is made, the statement alone fails and
// the transaction stays as it was; once the meter stops the connection has
// its usual limit again.
TEST_F(ConnectionTest, AMeterRefusesWhatPassesItsAllowanceAndLeavesTheTransaction) {
  auto c = open_with_table();
  ASSERT_TRUE(MemoryMeter::installed());
  auto* sqlite = dynamic_cast<SqliteConnection*>(c.get());
  ASSERT_NE(sqlite, nullptr);
  sqlite3* db = sqlite->native_handle();
  constexpr int kUsual = 16 << 20;
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kUsual);
  c->execute(QStringLiteral("CREATE TABLE blobs (v BLOB)"));
  c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
  ASSERT_TRUE(c->in_transaction());
  MemoryMeter meter(db, kUsual);
  const struct {
    qint64 allowance;
    const char* sql;
    bool refused;
  } cases[] = {
      {8 << 20, "SELECT length(randomblob(4000000))", false},
      // Three values held at once in one row: more than the allowance.
      {8 << 20, "SELECT randomblob(3000000), randomblob(3000000), randomblob(3000000)", true},
      {16 << 20, "SELECT randomblob(3000000), randomblob(3000000), randomblob(3000000)", false},
      {8 << 20, "INSERT INTO blobs VALUES (zeroblob(9000000))", true},
      {8 << 20, "INSERT INTO blobs VALUES (randomblob(1000)), (randomblob(9000000))", true},
      {16 << 20, "INSERT INTO blobs VALUES (zeroblob(9000000))", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    meter.start(test.allowance);
    bool refused = false;
    try {
      c->execute(QString::fromLatin1(test.sql)).fetchall();
    } catch (const DataError&) {
      refused = true;
    }
    meter.stop();
    EXPECT_EQ(refused, test.refused);
    EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1), kUsual);
    EXPECT_TRUE(c->in_transaction());
  }
  EXPECT_EQ(count_rows(*c, QStringLiteral("t")), 1);
  EXPECT_EQ(count_rows(*c, QStringLiteral("blobs")), 1);
}

// Past its allowance an allocation for the metered thread fails, whatever
// SQLite takes the memory for, and SQLite says so by its result code; the
// connection goes on, with the statement undone alone or, where SQLite
// ended it, the whole transaction, as the connection then reports. Another
// thread's connection meanwhile is not metered at all.
TEST_F(ConnectionTest, AMeterStopsWhatItsThreadsStatementTakesPastItsAllowance) {
  get_local_connection();  // the first open puts the meter under SQLite
  ASSERT_TRUE(MemoryMeter::installed());
  QStringList terms;
  for (int i = 0; i < 100000; ++i) terms << QString::number(i);
  const QString list = terms.join(QLatin1Char(','));
  const QString rows = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 40000) ");
  const struct {
    const char* what;
    QString sql;
  } cases[] = {
      {"parsing", QStringLiteral("SELECT count(*) FROM t WHERE x IN (%1)").arg(list)},
      {"code", QStringLiteral("SELECT count(*) FROM (VALUES (%1))").arg(terms.join(QStringLiteral("),(")))},
      {"an aggregate", rows + QStringLiteral("SELECT length(json_group_array(hex(zeroblob(200)))) FROM c")},
      {"eight aggregates", rows + QStringLiteral("SELECT ") +
                               QStringList(8, QStringLiteral("length(json_group_array(x || hex(zeroblob(20))))"))
                                   .join(QStringLiteral(", ")) +
                               QStringLiteral(" FROM c")},
      {"a write's aggregate", rows + QStringLiteral("INSERT INTO t (x) SELECT length(json_group_array(hex(zeroblob(200)))) FROM c")},
      // SQLite ends the transaction for this one.
      {"a one-row write's value", QStringLiteral("INSERT INTO t (x) VALUES ((") + rows +
                                      QStringLiteral("SELECT length(json_group_array(hex(zeroblob(200)))) FROM c))")},
  };
  constexpr qint64 kAllowance = 4 << 20;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto c = open_with_table();
    auto* sqlite = dynamic_cast<SqliteConnection*>(c.get());
    ASSERT_NE(sqlite, nullptr);
    sqlite3* db = sqlite->native_handle();
    c->execute(QStringLiteral("INSERT INTO t (x) VALUES (1)"));
    ASSERT_TRUE(c->in_transaction());
    MemoryMeter meter(db, 16 << 20);
    meter.start(kAllowance);
    // Meanwhile the same statement on another thread's connection runs whole
    // (a write there waits for none: it only reads what it would write).
    bool other_ran = false;
    std::thread other([&] {
      auto own = get_local_connection();
      own->execute(QString(test.sql)
                       .replace(QStringLiteral("INSERT INTO t (x) VALUES (("), QStringLiteral("SELECT (("))
                       .replace(QStringLiteral("INSERT INTO t (x) "), QString()))
          .fetchall();
      other_ran = true;
    });
    other.join();
    EXPECT_TRUE(other_ran);
    int code = 0;
    try {
      c->execute(test.sql).fetchall();
    } catch (const Error& error) {
      code = error.result_code();
    }
    // Refused by a failed allocation, or for a value's length that the
    // allowance had lowered first.
    EXPECT_TRUE(meter.refused() || meter.cut());
    // Stopped at its allowance, not after the memory was taken: past it
    // only what SQLite takes to undo the statement.
    EXPECT_LE(meter.peak(), kAllowance + (1 << 20)) << meter.peak() / 1024 << " KiB";
    meter.stop();
    EXPECT_TRUE(code == SQLITE_NOMEM || (code == SQLITE_TOOBIG && meter.cut())) << code;
    // SQLite undid the statement alone, or the whole transaction, and the
    // connection says which.
    const bool ended = sqlite3_get_autocommit(db) != 0;
    EXPECT_EQ(c->in_transaction(), !ended);
    EXPECT_EQ(count_rows(*c, QStringLiteral("t")), ended ? 0 : 1);
    // The connection goes on.
    c->execute(QStringLiteral("INSERT INTO t (x) VALUES (2)"));
    c->commit();
    EXPECT_EQ(count_rows(*c, QStringLiteral("t")), ended ? 1 : 2);
    c->execute(QStringLiteral("DROP TABLE t"));
    c->commit();
  }
}

// Under a bound in bytes the statements a connection keeps for reuse hold
// no more than it: one that alone would take more than an eighth of it (a
// long list of values) runs and is not kept, and past the bound the least
// recently used go; small ones are kept as before.
TEST_F(ConnectionTest, StatementsKeptForReuseStayWithinTheirBoundInBytes) {
  auto c = open_with_table();
  auto& sqlite = dynamic_cast<SqliteConnection&>(*c);
  constexpr qint64 kBound = 256 * 1024;
  sqlite.limit_kept_statements(kBound);
  const auto list = [](int terms) {
    QStringList numbers;
    for (int i = 0; i < terms; ++i) numbers << QString::number(i);
    return numbers.join(QLatin1Char(','));
  };
  c->execute(QStringLiteral("SELECT x FROM t WHERE id = ?"), {1});
  EXPECT_EQ(sqlite.cached_statement_count(), 1);
  const qint64 small = sqlite.kept_statement_bytes();
  EXPECT_GT(small, 0);
  EXPECT_EQ(c->execute(QStringLiteral("SELECT count(*) FROM t WHERE x IN (%1)").arg(list(20000))).scalar().toInt(), 0);
  EXPECT_EQ(sqlite.cached_statement_count(), 1);
  EXPECT_EQ(sqlite.kept_statement_bytes(), small);
  for (int i = 0; i < 100; ++i)
    c->execute(QStringLiteral("SELECT count(*) FROM t WHERE x IN (%1) AND %2 = %2").arg(list(100)).arg(i));
  EXPECT_LE(sqlite.kept_statement_bytes(), kBound);
  EXPECT_GT(sqlite.cached_statement_count(), 10);
  EXPECT_LT(sqlite.cached_statement_count(), 100);
  // The oldest went first; the last one run is kept.
  const int kept = sqlite.cached_statement_count();
  c->execute(QStringLiteral("SELECT count(*) FROM t WHERE x IN (%1) AND %2 = %2").arg(list(100)).arg(99));
  EXPECT_EQ(sqlite.cached_statement_count(), kept);

  // What a kept statement holds is counted whole: the text it is kept
  // under (a comment after it included, which SQLite does not keep) and its
  // column names besides what SQLite holds.
  sqlite.limit_kept_statements(8 * kBound);
  const QString alias(20000, QLatin1Char('n'));
  const QString text = QStringLiteral("SELECT 1 AS %1; -- %2").arg(alias, QString(40000, QLatin1Char('c')));
  EXPECT_EQ(c->execute(text).fetchall().size(), 1);
  EXPECT_EQ(sqlite.cached_statement_count(), 1);
  EXPECT_GE(sqlite.kept_statement_bytes(), (text.size() + alias.size()) * qint64(sizeof(QChar)) + alias.size());
}

// What a meter counts is what the statement takes of the process, the
// allocator's own part of each block included: a statement's parse and code
// are mostly blocks of a few dozen bytes, which take a third more than they
// hold. Counted by what they hold, a share of the budget let a statement
// take a third past it.
TEST_F(ConnectionTest, AMeterCountsWhatAStatementTakesOfTheProcess) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "glibc's own allocator tells what is in use";
#else
  get_local_connection();  // the first open puts the meter under SQLite
  ASSERT_TRUE(MemoryMeter::installed());
  QStringList ones(20000, QStringLiteral("1"));
  const struct {
    const char* what;
    QString sql;
  } cases[] = {
      {"a list of values", QStringLiteral("SELECT count(*) FROM (VALUES (%1))").arg(ones.join(QStringLiteral("),(")))},
      {"an IN list", QStringLiteral("SELECT count(*) FROM t WHERE x IN (%1)").arg(ones.join(QLatin1Char(',')))},
      {"a long text", QStringLiteral("SELECT length('%1')").arg(QString(4 << 20, QLatin1Char('t')))},
  };
  auto c = open_with_table();
  sqlite3* db = dynamic_cast<SqliteConnection&>(*c).native_handle();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const QByteArray sql = test.sql.toUtf8();
    MemoryMeter meter(db, 16 << 20);
    const struct mallinfo2 before = mallinfo2();
    meter.start(1LL << 40);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &statement, nullptr), SQLITE_OK);
    const qint64 counted = meter.used();
    meter.stop();
    const struct mallinfo2 after = mallinfo2();
    // Blocks in the heaps, and the large ones mapped apart.
    const qint64 taken = qint64(after.uordblks + after.hblkhd) - qint64(before.uordblks + before.hblkhd);
    sqlite3_finalize(statement);
    ASSERT_GT(taken, 1 << 20);
    EXPECT_GE(counted, taken * 95 / 100) << counted << " counted of " << taken;
    EXPECT_LE(counted, taken * 110 / 100) << counted << " counted of " << taken;
  }
#endif
}

// A text SQLite could not hand over for want of memory (it gives no
// pointer then) fails the read as out of memory, whichever way the row is
// read; it never reads as an empty text. The meter is tightened by a
// function of the row itself, after its text was made and before it is
// read, where SQLite must grow the text to end it.
TEST_F(ConnectionTest, ATextSQLiteCouldNotGiveForWantOfMemoryFailsTheRead) {
  get_local_connection();  // the first open puts the meter under SQLite
  ASSERT_TRUE(MemoryMeter::installed());
  // substr() gives its text without the ending a reader needs, in a block
  // with no room for it: a text of 4,016 bytes, longer than what SQLite
  // keeps aside for small values, and a whole number of the allocator's
  // 16-byte steps (growing within the last step would take nothing more).
  local_session([](Connection& c) {
    c.execute(QStringLiteral("CREATE TABLE texts (v TEXT)"));
    c.execute(QStringLiteral("INSERT INTO texts VALUES (hex(zeroblob(2009)))"));
  });
  const QString sql = QStringLiteral("SELECT substr(v, 3) AS t, tighten() AS tight FROM texts");
  // What the reader was given of the row, as it was given (a session writes
  // it into its reply at once): nothing, not an empty text.
  const struct {
    const char* how;
    std::function<void(Connection&, QString&)> read;
  } reads[] = {
      {"a row's value",
       [&](Connection& c, QString& seen) {
         c.for_each_row(sql, {}, [&](const RowView& row) { seen = row.value(0).toString(); });
       }},
      {"a row's stored text",
       [&](Connection& c, QString& seen) {
         c.for_each_row(sql, {}, [&](const RowView& row) {
           const auto stored = row.stored(0);
           seen = stored ? QString::fromUtf8(stored->data, stored->size) : QStringLiteral("<not a text>");
         });
       }},
      {"execute",
       [&](Connection& c, QString& seen) { seen = c.execute(sql).fetchone()->values().value(0).toString(); }},
  };
  for (const auto& test : reads) {
    SCOPED_TRACE(test.how);
    // Each on a connection of its own: a statement run before may have left
    // its text room for the ending.
    auto c = get_local_connection();
    sqlite3* db = dynamic_cast<SqliteConnection&>(*c).native_handle();
    MemoryMeter meter(db, 16 << 20);
    ASSERT_EQ(sqlite3_create_function_v2(
                  db, "tighten", 0, SQLITE_UTF8, &meter,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                    // Nothing more may be taken, whatever is freed meanwhile.
                    static_cast<MemoryMeter*>(sqlite3_user_data(context))->start(-(64 << 20));
                    sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    int code = 0;
    QString seen = QStringLiteral("<not read>");
    meter.start(64 << 20);
    try {
      test.read(*c, seen);
    } catch (const Error& error) {
      code = error.result_code();
    }
    const bool refused = meter.refused();
    meter.stop();
    ASSERT_TRUE(refused) << "the text was read without an allocation";
    EXPECT_EQ(code, SQLITE_NOMEM);
    EXPECT_EQ(seen, "<not read>");
    // Unmetered, the text reads whole.
    EXPECT_EQ(c->execute(QStringLiteral("SELECT substr(v, 3) FROM texts")).scalar().toString().size(), 4016);
  }
}

}  // namespace tarnu
