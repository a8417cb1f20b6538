/*
 * Runs the database preparation against SQLite files in temporary folders and checks the outcome
 * by query. initialize_database works in stages: tables, migrations and triggers come first, then
 * one final transaction holds the document sequences, the default rows and the registered steps.
 * The counts in different tests describe the same end state, so a new table, migration or trigger
 * changes several of them together. The network probe, the server info provider and the step
 * registry outlive a test, so whatever a test sets there has to be reset. The last tests cover the
 * helper that hands tests a copy of a prepared database.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/database/sync_tables.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/repositories/account_repository.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Opens a session of its own for the one query, so it is not meant for looking at another
// session's uncommitted work.
QVariant scalar(const QString& sql, const QVariantList& params = {}) {
  return local_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
}

// Every catalogue entry and every row, for comparing two states of a file.
QStringList snapshot(bool with_sequence_times = false) {
  // The updated_at of document_sequences is dropped by default, so a second preparation that
  // merely restamps that column still gives an equal snapshot. A raised revision or a changed
  // trigger body does show up as a difference.
  return local_session([&](Connection& c) {
    QStringList out;
    QStringList tables;
    for (const Row& row : c.execute("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
      out.append(row[0].toString() + "|" + row[1].toString() + "|" + row[2].toString());
      if (row[0] == "table") tables.append(row[1].toString());
    }
    // The names were collected first, so the catalogue query has ended before the tables are read.
    // The SELECT has no ORDER BY: two snapshots match only if SQLite returns the rows in the same
    // order.
    for (const QString& table : tables) {
      QString sql = QStringLiteral("SELECT * FROM %1").arg(quote_identifier(table));
      for (const Row& row : c.execute(sql)) {
        Record record = row.to_map();
        if (table == "document_sequences" && !with_sequence_times) record.remove("updated_at");
        QStringList values;
        for (auto it = record.begin(); it != record.end(); ++it) values.append(it.key() + "=" + it.value().toString());
        out.append(table + ":" + values.join(","));
      }
    }
    return out;
  });
}

// The probe, the provider and the step are held outside the fixture, and some of the lambdas
// capture locals of a test body by reference. TearDown removes them even after a failed assertion,
// so no later preparation calls into a finished test. Removing test.step must also work when it is
// not registered, since only one test registers it.
class PreparationTest : public testing::AppDirTest {
 protected:
  void TearDown() override {
    set_network_client_probe({});
    set_server_info_provider({});
    unregister_preparation_step("test.step");
  }
};

TEST_F(PreparationTest, FreshFolderIsPreparedInOneCall) {
  ASSERT_FALSE(QDir(DATA_DIR()).exists());
  initialize_database();
  EXPECT_TRUE(QFile::exists(DB_PATH()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").toInt(), 52 + 1);  // the audit archive too
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations").toInt(), 16);
  // Row count and highest version are both 16, so no version was skipped on the way.
  EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations").toInt(), 16);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'").toInt(), 79);
  // 45 tracking triggers are the 44 counted in sync_tables_test.cpp plus one for the archive; 80
  // are 40 delete and 40 reinsert triggers.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toInt(), 45 + 80);  // the audit archive's tracking too
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 16);
  // 33 rows come from DEFAULT_SETTINGS, 10 are loyalty_ keys and 1 is tax_regime: 44 in all.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_settings").toInt(), 33 + 10 + 1);
  // Parsed as JSON, so the spacing of the stored text does not matter here, but the order of the
  // codes does.
  const QJsonArray admin = QJsonDocument::fromJson(scalar("SELECT permissions FROM roles WHERE id = 1").toByteArray()).array();
  QStringList codes;
  for (const QJsonValue& v : admin) codes.append(v.toString());
  EXPECT_EQ(codes, ALL_PERMISSIONS);
  // The default rows went through the tracking triggers with their own defaults.
  EXPECT_EQ(scalar("SELECT sync_status || sync_rev FROM warehouses WHERE id = 1"), "local0");
}

TEST_F(PreparationTest, PreparingAgainChangesNothing) {
  initialize_database();
  const QStringList first = snapshot();
  initialize_database();
  EXPECT_EQ(snapshot(), first);
}

// A stored JSON array is kept and completed at its end; text that is not a JSON array is replaced
// by the full list.
TEST_F(PreparationTest, AdministratorRoleGetsTheCodesItLacks) {
  initialize_database();
  const QString all = permissions_to_json(ALL_PERMISSIONS);
  QStringList without_two = ALL_PERMISSIONS;
  without_two.removeAll("sales.view");
  without_two.removeAll("audit.view");
  QStringList two_appended = without_two;
  two_appended << "sales.view"
               << "audit.view";
  QStringList with_extra = ALL_PERMISSIONS;
  with_extra.prepend("dashboard.view");
  struct Case {
    QString stored;
    QString expected;
  };
  // In the last case the stored array lacks all codes but the first. mid(1 + 14) cuts the bracket
  // (1) and the first entry (12 characters with its quotes, 2 for comma and space) from the full
  // list, which leaves the other codes and the closing bracket. The number 7 survives, and the
  // rewritten text has a space after each comma.
  const QList<Case> cases = {
      {permissions_to_json(without_two), permissions_to_json(two_appended)},
      {"not json", all},
      {"", all},
      {"{\"a\": 1}", all},
      // Unknown and repeated codes stay; nothing is written when nothing is missing.
      {permissions_to_json(with_extra), permissions_to_json(with_extra)},
      {"[\"pos.access\",\"pos.access\",7]", "[\"pos.access\", \"pos.access\", 7, " + all.mid(1 + 14)},
  };
  for (const Case& c : cases) {
    local_session([&](Connection& con) {
      // Revision 5 is the marker: a row the preparation does not write still has 5 afterwards.
      // Only the with_extra case expects that. It must follow a case that left another revision,
      // because setting 5 over 5 does not change sync_rev, and the tracking trigger would then
      // raise it to 6.
      con.execute("UPDATE roles SET permissions = ?, sync_rev = 5 WHERE id = 1", {c.stored});
    });
    initialize_database();
    EXPECT_EQ(scalar("SELECT permissions FROM roles WHERE id = 1").toString(), c.expected) << c.stored.toStdString();
    // An unchanged list is not written (the tracking trigger would raise the revision).
    EXPECT_EQ(scalar("SELECT sync_rev FROM roles WHERE id = 1").toInt() == 5, c.stored == c.expected)
        << c.stored.toStdString();
  }
  // Without role 1 nothing happens.
  local_session([](Connection& con) {
    con.execute("DELETE FROM roles WHERE id = 1");
    // Called directly, because a whole preparation would first put role 1 back with the default
    // rows.
    ensure_admin_permissions(con);
    EXPECT_EQ(con.execute("SELECT COUNT(*) FROM roles WHERE id = 1").scalar().toInt(), 0);
  });
}

TEST_F(PreparationTest, AFailingStepUndoesTheFinalTransactionOnly) {
  // The step runs inside the final transaction, so its exception takes the default rows and the
  // sequences with it.
  register_preparation_step("test.step", [](Connection& c) {
    EXPECT_TRUE(c.in_transaction());
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM units").scalar().toInt(), 10);  // runs after the default rows
    throw OperationalError("step failed");
  });
  try {
    initialize_database();
    FAIL() << "no error";
  } catch (const OperationalError& error) {
    EXPECT_EQ(error.message(), "step failed");
  }
  // Tables, migrations and triggers remain; sequences and default rows are undone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations").toInt(), 16);
  // The same 125 (45 + 80) as after a complete run, since the triggers were finished before the
  // final transaction began.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toInt(), 125);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM roles").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units").toInt(), 0);

  int calls = 0;
  // Registering under the same name replaces the failing step; otherwise the next preparation
  // would throw again. INSERT OR IGNORE lets the step run on a file that already has the row.
  register_preparation_step("test.step", [&calls](Connection& c) {
    ++calls;
    c.execute("INSERT OR IGNORE INTO local_secrets (key, value) VALUES ('test', 'x')");
  });
  EXPECT_TRUE(preparation_step_names().contains("test.step"));
  initialize_database();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(scalar("SELECT value FROM local_secrets WHERE key = 'test'"), "x");
  // The repeated call fills in the default rows that the failed one had lost.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM roles").toInt(), 2);
}

TEST_F(PreparationTest, OlderDatabaseIsBroughtToTheCurrentVersion) {
  QDir().mkpath(DATA_DIR());
  local_session([](Connection& c) {
    // Each row added below feeds a check after the upgrade, and the ids matter. Customer 2 has an
    // invoice in warehouse 2, so a derived warehouse can be told from the default 1.
    c.execute_script(testing::legacy_schema_sql());
    c.execute("INSERT INTO roles (id, name, permissions) VALUES (1, 'مدير النظام', '[\"pos.access\"]')");
    c.execute("INSERT INTO warehouses (id, name) VALUES (1, 'w'), (2, 'w2')");
    c.execute("INSERT INTO users (id, username, full_name, password_hash, salt, role_id) VALUES (1, 'admin', 'A', 'h', 's', 1)");
    c.execute("INSERT INTO customers (id, code, name) VALUES (1, 'CASH', 'c'), (2, 'C2', 'x')");
    c.execute("INSERT INTO sales_invoices (id, invoice_no, customer_id, warehouse_id) VALUES (1, 'INV-000041', 2, 2)");
    c.execute("INSERT INTO accounts (id, code, name_ar, account_type) VALUES (1, '1101', 'صندوقي', 'Asset')");
    c.execute("INSERT INTO system_settings (key, value) VALUES ('zatca_enabled', 'yes')");
  });
  initialize_database();
  // The standard accounts are a separate step that initialize_database does not do. The existing
  // account 1101 keeps its own name and counts as one of the 16.
  AccountRepository().initialize_standard_accounts();
  EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations").toInt(), 16);
  EXPECT_EQ(scalar("SELECT must_change_password FROM users WHERE id = 1").toInt(), 1);
  EXPECT_EQ(scalar("SELECT warehouse_id FROM customers WHERE id = 2").toInt(), 2);
  EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'tax_regime'"), "zatca");
  // INV-000041 is the highest number in use, so the sequence has to continue with 42; a lower
  // start would produce a duplicate invoice number.
  EXPECT_EQ(scalar("SELECT next_number FROM document_sequences WHERE sequence_key = 'sales_invoice'").toInt(), 42);
  // The stored code stays first and the missing ones follow it.
  EXPECT_TRUE(scalar("SELECT permissions FROM roles WHERE id = 1").toString().startsWith("[\"pos.access\", \"price_inquiry.access\""));
  EXPECT_EQ(scalar("SELECT name_ar FROM accounts WHERE code = '1101'"), "صندوقي");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts").toInt(), 16);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toInt(), 125);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").toInt(), 52 + 1);  // the audit archive too
  const QStringList first = snapshot();
  initialize_database();
  EXPECT_EQ(snapshot(), first);
}

TEST_F(PreparationTest, TwoConnectionsPreparingOneFileAtOnceBothSucceed) {
  // How far the two threads overlap differs from run to run, so the race is repeated, each time on
  // a new empty folder.
  for (int round = 0; round < 4; ++round) {
    testing::TempAppDir dir;
    std::atomic<int> ready{0};
    QStringList errors;
    std::mutex errors_mutex;
    const auto prepare = [&] {
      // A start gate: neither thread goes on until both have counted themselves, which makes their
      // preparations overlap.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      // An exception that left a thread function would end the whole process, so it is collected
      // as text instead. The lock is needed as both threads may fail; after the joins the list is
      // read without it.
      try {
        initialize_database();
      } catch (const std::exception& error) {
        std::lock_guard lock(errors_mutex);
        errors.append(QString::fromUtf8(error.what()));
      }
    };
    std::thread a(prepare), b(prepare);
    a.join();
    b.join();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations").toInt(), 16);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toInt(), 125);
    // Two roles, not four: the second preparation found the rows of the first and added nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM roles").toInt(), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 16);
  }
}

TEST_F(PreparationTest, ClientDeviceOnlyComparesSchemaVersions) {
  set_network_client_probe([] { return true; });
  QVariantMap answer = {{"name", "main"}, {"app_version", "2.1.0"}, {"schema_version", schema_version()}, {"protocol", 1}};
  // The provider reads answer through a reference, so the edits below take effect on the next call
  // without registering it again.
  set_server_info_provider([&answer] { return answer; });

  // A different program version alone is accepted; the schema version decides.
  answer["app_version"] = "9.9.9";
  EXPECT_EQ(verify_server_compatibility()["name"], "main");
  initialize_database();
  EXPECT_TRUE(QDir(DATA_DIR()).exists());
  EXPECT_FALSE(QFile::exists(DB_PATH()));

  answer["app_version"] = "2.1.0";
  const QString older = "الجهاز الرئيسي يعمل بإصدار أقدم (2.1.0). حدّث البرنامج على الجهاز الرئيسي أولاً.";
  const QString newer = "الجهاز الرئيسي يعمل بإصدار أحدث (2.1.0). حدّث البرنامج على هذا الجهاز.";
  // A missing, empty or zero version counts as older, and a number sent as text is compared by
  // value. If schema_version() were 16, then 15 gives the first message and both 17 and the text
  // 17 give the second.
  const QList<QPair<QVariant, QString>> cases = {
      {schema_version() - 1, older}, {schema_version() + 1, newer}, {QVariant(), older}, {"", older}, {0, older},
      {QString::number(schema_version() + 1), newer}};
  for (const auto& [version, message] : cases) {
    // An invalid QVariant stands for an answer without the key, so the key is removed rather than
    // set to null.
    if (version.isValid()) answer["schema_version"] = version;
    else answer.remove("schema_version");
    try {
      initialize_database();
      ADD_FAILURE() << "accepted " << version.toString().toStdString();
    } catch (const ServerVersionMismatch& error) {
      EXPECT_EQ(error.message(), message) << version.toString().toStdString();
    }
  }

  // An unreachable main device: its error passes unchanged; no local file.
  set_server_info_provider([]() -> QVariantMap { throw ServerUnavailableError("offline"); });
  EXPECT_THROW(initialize_database(), ServerUnavailableError);
  EXPECT_FALSE(QFile::exists(DB_PATH()));
}

TEST(PreparedDbFixture, EachTestGetsItsOwnCopy) {
  // The second pass again finds no users and gets id 1, which shows that the user inserted in the
  // first pass did not reach the shared template.
  for (int i = 0; i < 2; ++i) {
    testing::TempAppDir dir;
    testing::prepare_test_database();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts").toInt(), 16);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users").toInt(), 0);
    const qint64 id = testing::insert_test_user("admin", "Str0ng-pass");
    EXPECT_EQ(id, 1);
    const Record user = local_session([](Connection& c) { return *c.execute("SELECT * FROM users").fetchone_map(); });
    EXPECT_TRUE(verify_password("Str0ng-pass", user["password_hash"].toString(), user["salt"].toString()));
    EXPECT_FALSE(verify_password("str0ng-pass", user["password_hash"].toString(), user["salt"].toString()));
  }
}

// The template a test process prepares is its own: it must not outlive the
// process, or every test run leaves a database behind in the temp folder.
TEST(PreparedDbFixture, TemplateFolderIsRemovedWhenTheProcessEnds) {
  testing::ensure_core_app();
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // On Unix, Qt takes its temporary folder from TMPDIR, so whatever the child leaves behind ends
  // up in this folder and nowhere else.
  environment.insert(QStringLiteral("TMPDIR"), temp.path());
  child.setProcessEnvironment(environment);
  // The filter names one other test, so the child does not start this test again and launch
  // further children.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=PreparedDbFixture.EachTestGetsItsOwnCopy")});
  ASSERT_TRUE(child.waitForFinished(120000));
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
  // Checked before the folder, because a child that failed early might leave nothing behind and
  // the emptiness check would prove nothing.
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

  QStringList left;
  QDirIterator it(temp.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) left.append(it.next());
  EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
}

TEST(PreparedDbFixture, FollowsTheRegisteredPreparationSteps) {
  // Each call takes a new folder and a new copy, so the count reflects the steps registered at
  // that moment. A template kept from before the registration would give 0 in the second call.
  const auto secret_rows = [] {
    testing::TempAppDir dir;
    testing::prepare_test_database();
    return scalar("SELECT COUNT(*) FROM local_secrets WHERE key = 'fixture_test'").toInt();
  };
  EXPECT_EQ(secret_rows(), 0);
  register_preparation_step("fixture.test", [](Connection& c) {
    c.execute("INSERT INTO local_secrets (key, value) VALUES ('fixture_test', 'v')");
  });
  EXPECT_EQ(secret_rows(), 1);
  // No fixture cleans up here, so the test removes its own step; otherwise later tests in the
  // process would get the extra row.
  unregister_preparation_step("fixture.test");
  EXPECT_EQ(secret_rows(), 0);
}

}  // namespace
}  // namespace tarnu
