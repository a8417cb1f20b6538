/*
 * Runs the backup service against a real database on disk: making archives, encrypting them,
 * restoring them, pruning old ones and forwarding creation from a client device. The fixture
 * writes 'backed-up' into a settings row, a test overwrites that row after taking its backup, and
 * the value read after a restore tells which database is live. Tests of refused restores also look
 * for working files left in the data folder, and most compare the backup folder's listing and the
 * backup_logs count with those taken before. Samples are made by extracting the database from a
 * good backup, altering its bytes or schema, and writing it back under a new name.
 */
#include "accounting_pos/services/backup_service.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using Members = QList<QPair<QString, QByteArray>>;

// Opens a session of its own for each query, so the answer comes from whatever database is live at
// that moment. That is what lets the same call be compared before and after a restore.
QVariant scalar(const QString& sql, const QVariantList& params = {}) {
  return local_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
}

// An upsert, because the row is absent the first time and present on later calls, including after
// a restore has brought it back. A plain INSERT would fail on the second call of a test.
void set_marker(const QString& value) {
  local_session([&](Connection& c) {
    c.execute("INSERT INTO system_settings (key, value, value_type) VALUES ('test_marker', ?, 'text') "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              {value});
  });
}

QString marker() { return scalar("SELECT value FROM system_settings WHERE key = 'test_marker'").toString(); }

// A file that cannot be opened reads the same as an empty one, so callers notice it only through
// the content they compare.
QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because gtest's fatal assertions need that. A failed ASSERT leaves only this
// helper, and the test carries on with the failure recorded.
void write_all(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// With a last argument of 0, zip_source_buffer neither copies nor frees the bytes, and libzip
// reads them when zip_close writes the archive. The members must therefore stay alive until the
// end of this function, which the reference to the caller's list ensures. Names go in exactly as
// given, so a test can store folder entries, backslashes or a bare ".db".
void make_zip(const QString& path, const Members& members) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : members) {
    zip_source_t* source = zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
    ASSERT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Every file of a folder, hidden ones included, by name.
QStringList files_in(const QString& folder) {
  // QDir::System also lists links whose target is gone, and the fixed order lets two listings be
  // compared with ==. Directories are left out, even one named like an archive.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A restore's working files are recognised by "restore" in their name, directly inside the data
// folder. If the service names them differently or puts them elsewhere, this pattern has to
// follow, or the leftover checks pass without looking at anything.
QStringList restore_leftovers() {
  return QDir(DATA_DIR()).entryList({QStringLiteral("*restore*")}, QDir::Files | QDir::Hidden);
}

// What a call throws: its message, or a marker when it returns.
template <class E = TarnuException, class F>
QString message_of(F&& call) {
  // Only E and classes derived from it are caught. Another exception type escapes and fails the
  // test, so naming E checks the type as well as the text. The marker text matches no expected
  // message, so a call that wrongly succeeds fails the comparison.
  try {
    call();
  } catch (const E& error) {
    return error.message();
  }
  return QStringLiteral("<no error>");
}

class BackupServiceTest : public testing::ProtectedDbTest {
 protected:
  // The base class has to run first, since the marker needs a database to go into. A backup taken
  // before a test calls set_marker again then carries 'backed-up'.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    set_marker(QStringLiteral("backed-up"));
  }
  // Empty functions take the hooks out again. They are set through free functions and not on the
  // service, and some tests install lambdas that capture local variables by reference, so a hook
  // left in place would refer to variables that no longer exist.
  void TearDown() override {
    set_network_client_probe({});
    set_backup_remote_call({});
    set_free_space_probe({});
    ProtectedDbTest::TearDown();
  }

  // The database held in a backup archive, as bytes.
  static QByteArray member_of(const QString& archive) {
    // Uses the service's own extraction, so an archive it refuses throws here too. The target is
    // removed after reading, which lets the helper be called repeatedly with the same path. An
    // encrypted backup has to be decrypted to a ZIP first.
    const QString target = QDir(BASE_DIR()).filePath(QStringLiteral("member.sqlite3"));
    BackupService::_extract_database_from_zip(archive, target);
    const QByteArray bytes = read_all(target);
    QFile::remove(target);
    return bytes;
  }

  BackupService service;
};

// Brackets the writer's rows: commits counted before the backup starts must be in the copy, and
// the copy may hold no more than were counted when it ended. The 3000 seed rows of 400 characters
// give over a megabyte to copy, so the writer has time to commit during the backup.
TEST_F(BackupServiceTest, SnapshotIsConsistentWhileAnotherConnectionWrites) {
  local_session([](Connection& c) {
    for (int i = 0; i < 3000; ++i) {
      c.execute("INSERT INTO activity_logs (action_type, description) VALUES ('seed', ?)", {QString(400, QChar('s'))});
    }
  });

  std::atomic<bool> stop{false};
  std::atomic<int> committed{0};
  std::exception_ptr writer_error;
  std::thread writer([&] {
    // An exception leaving a thread function ends the whole process, so it is kept and checked on
    // the main thread after the join.
    try {
      ConnectionPtr c = open_sqlite_connection(DB_PATH());
      while (!stop) {
        c->execute("INSERT INTO activity_logs (action_type, description) VALUES ('writer', ?)",
                   {QString(300, QChar('w'))});
        c->commit();
        // Counted only once the commit has returned, so a number read from the counter stands for
        // rows already in the database. The lower bound below depends on this order.
        ++committed;
      }
      c->close();
    } catch (...) {
      writer_error = std::current_exception();
    }
  });
  while (committed < 20 && !writer_error) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above waits for 20 commits, so the writer is known to be running and the lower bound
  // is never zero. If this reads 24, the copy must hold at least 24 writer rows.
  const int committed_before = committed;
  BackupResult result;
  // Destroying a std::thread that was not joined calls std::terminate, which would hide the real
  // error. The writer is therefore stopped and joined before the exception goes on.
  try {
    result = service.create_backup(tarnu::testing::acting_administrator(), QStringLiteral("  يدوي  "));
  } catch (...) {
    stop = true;
    writer.join();
    throw;
  }
  const int committed_after = committed;
  stop = true;
  writer.join();
  ASSERT_FALSE(writer_error);

  const QString path = result.value("path").toString();
  // The name matters beyond this test: retention deletes files named in this pattern and leaves a
  // file such as keep-me.zip alone, as the retention test shows.
  EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^accounting_pos_\\d{8}_\\d{6}_\\d{6}\\.zip$")))
      << path.toStdString();
  EXPECT_EQ(result.value("file_size").toLongLong(), QFileInfo(path).size());
  EXPECT_EQ(files_in(BACKUP_DIR()), QStringList{QFileInfo(path).fileName()}) << "no snapshot left behind";

  const QList<BackupLogRow> rows = service.list_backups();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value("id"), result.value("id"));
  EXPECT_EQ(rows[0].value("backup_path").toString(), path);
  // The note was passed with blanks around it, and the log holds it trimmed.
  EXPECT_EQ(rows[0].value("notes").toString(), QStringLiteral("يدوي"));
  EXPECT_EQ(rows[0].value("status").toString(), QStringLiteral("success"));

  const QString copy = QDir(BASE_DIR()).filePath("copy.sqlite3");
  // member_of has already deleted its extracted file, so the bytes are written out again to have a
  // database that can be opened.
  write_all(copy, member_of(path));
  ConnectionPtr c = open_sqlite_connection(copy);
  EXPECT_EQ(c->execute("PRAGMA integrity_check").scalar().toString(), QStringLiteral("ok"));
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM activity_logs WHERE action_type = 'seed'").scalar().toInt(), 3000);
  const int in_copy = c->execute("SELECT COUNT(*) FROM activity_logs WHERE action_type = 'writer'").scalar().toInt();
  EXPECT_GE(in_copy, committed_before) << "every commit before the backup is in it";
  EXPECT_LE(in_copy, committed_after);
  // Because a backup does not contain its own log row, a restored database does not know the file
  // it came from. The restore has to add that entry again, which the round trip test checks.
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM backup_logs").scalar().toInt(), 0) << "the row follows the snapshot";
  c->close();
}

TEST_F(BackupServiceTest, ArchiveIsReadableByStandardZipTools) {
  const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
  if (unzip.isEmpty()) GTEST_SKIP() << "unzip is not installed";
  testing::ensure_core_app();
  const QString path = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();

  // Uses EXPECT, since a fatal assertion cannot be used in a lambda that returns a value. The exit
  // code matters because unzip reports a damaged archive through it, even when it has printed some
  // output.
  const auto run = [&](const QStringList& args) {
    QProcess process;
    process.start(unzip, args);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  };
  const QString listing = QString::fromUtf8(run({"-v", path}));
  EXPECT_TRUE(listing.contains(QStringLiteral("Defl:"))) << listing.toStdString();
  // The totals line closes the listing, and the pattern is anchored to the end of the text, so a
  // second member in the archive would fail here.
  EXPECT_TRUE(listing.contains(QRegularExpression("\\s1 file\\s*$"))) << listing.toStdString();
  EXPECT_TRUE(QString::fromUtf8(run({"-l", path})).contains(QStringLiteral(" accounting_pos.sqlite3\n")));

  // The -p option writes the member's raw bytes to standard output, so an independent reader's
  // result can be compared byte for byte with the service's own extraction.
  const QByteArray member = run({"-p", path, "accounting_pos.sqlite3"});
  EXPECT_EQ(member, member_of(path));
  EXPECT_TRUE(member.startsWith("SQLite format 3"));
}

TEST_F(BackupServiceTest, EncryptedBackupOpensOnlyWithItsPassword) {
  EXPECT_EQ(service.get_backup_password(), QString()) << "never written";
  service.set_backup_password(tarnu::testing::acting_administrator(), QStringLiteral("   "));
  EXPECT_EQ(service.get_backup_password(), QString()) << "blanks switch encryption off";
  EXPECT_TRUE(service.create_backup(tarnu::testing::acting_administrator())
                  .value("path")
                  .toString()
                  .endsWith(".zip"));
  // A path with no file behind it answers false and does not throw.
  EXPECT_FALSE(service.is_backup_encrypted(QDir(BACKUP_DIR()).filePath("missing.tnenc")));

  service.set_backup_password(tarnu::testing::acting_administrator(), QStringLiteral("  سر-1  "));
  EXPECT_EQ(service.get_backup_password(), QStringLiteral("سر-1"));
  EXPECT_NE(scalar("SELECT value FROM system_settings WHERE key = 'backup_encryption_password'").toString(),
            QStringLiteral("سر-1"))
      << "stored encrypted";
  // The folder already holds the plain backup made above, so the check works on the difference.
  // With A.zip before and A.zip plus B.tnenc after, only B.tnenc may remain; a plain archive left
  // beside the encrypted one would show up as a second name.
  const QStringList before = files_in(BACKUP_DIR());
  const BackupResult result = service.create_backup(tarnu::testing::acting_administrator());
  const QString path = result.value("path").toString();
  ASSERT_TRUE(path.endsWith(".tnenc")) << path.toStdString();
  QStringList added = files_in(BACKUP_DIR());
  for (const QString& name : before) added.removeAll(name);
  EXPECT_EQ(added, QStringList{QFileInfo(path).fileName()}) << "the plain archive is gone";
  EXPECT_TRUE(service.is_backup_encrypted(path));
  EXPECT_EQ(service.list_backups().first().value("backup_path").toString(), path);

  const QString opened = QDir(BASE_DIR()).filePath("opened.zip");
  // One text covers both a damaged file and a wrong password. It carries the file's name without
  // the folder, so cut.tnenc must produce a message that names cut.tnenc.
  const auto damaged_or_wrong = [](const QString& file) {
    return QStringLiteral("تعذر فتح النسخة الاحتياطية %1: الملف تالف أو كلمة المرور غير صحيحة")
        .arg(QFileInfo(file).fileName());
  };
  EXPECT_EQ(message_of<BackupPasswordError>([&] { decrypt_backup_file(path, opened, "سر-2"); }),
            damaged_or_wrong(path));
  // A failed decryption must not leave a partial output file under the target name.
  EXPECT_FALSE(QFileInfo::exists(opened));
  decrypt_backup_file(path, opened, QStringLiteral("سر-1"));
  EXPECT_TRUE(member_of(opened).startsWith("SQLite format 3"));

  set_marker(QStringLiteral("changed"));
  EXPECT_EQ(message_of<BackupPasswordError>([&] { service.restore_backup(testing::acting_administrator(), path, "سر-2"); }),
            damaged_or_wrong(path));
  EXPECT_EQ(restore_leftovers(), QStringList());
  // A cut-off or altered copy opened with the right password is not called a
  // wrong password alone, and the message names the copy.
  const QByteArray sound = read_all(path);
  QByteArray altered = sound;
  // Flips a single bit in the middle and keeps the length, so only a check of the content can
  // notice the change.
  altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x01);
  const struct {
    const char* name;
    QByteArray bytes;
  } damaged[] = {{"cut.tnenc", sound.left(sound.size() / 2)},
                 {"cut_in_salt.tnenc", sound.left(15)},
                 {"altered.tnenc", altered}};
  for (const auto& c : damaged) {
    const QString copy = QDir(BACKUP_DIR()).filePath(c.name);
    write_all(copy, c.bytes);
    EXPECT_EQ(message_of<BackupPasswordError>([&] { service.restore_backup(testing::acting_administrator(), copy, QStringLiteral("سر-1")); }),
              damaged_or_wrong(copy))
        << c.name;
    EXPECT_EQ(marker(), QStringLiteral("changed"));
    EXPECT_EQ(restore_leftovers(), QStringList());
    QFile::remove(copy);
  }
  // Has to come before the two attempts below: when no password is passed, the restore uses the
  // stored one, and it would open this file.
  service.clear_backup_password(tarnu::testing::acting_administrator());
  // A null string and an empty one both count as no password given.
  for (const QString& none : {QString(), QStringLiteral("")}) {
    EXPECT_EQ(message_of<BackupPasswordRequired>([&] { service.restore_backup(testing::acting_administrator(), path, none); }),
              QStringLiteral("هذه النسخة الاحتياطية مشفّرة، يرجى إدخال كلمة المرور"));
  }
  EXPECT_EQ(marker(), QStringLiteral("changed"));

  // The password setting was saved before this backup was made, so it returns together with the
  // data. The last step of the test depends on that, because it restores without passing a
  // password.
  service.restore_backup(testing::acting_administrator(), path, QStringLiteral("سر-1"));
  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
  EXPECT_EQ(service.get_backup_password(), QStringLiteral("سر-1")) << "the setting comes from the backup";
  EXPECT_EQ(restore_leftovers(), QStringList());

  // An encrypted backup named like a plain archive is known by its magic;
  // with no password given the stored one opens it.
  const QString renamed = QDir(BACKUP_DIR()).filePath("renamed.zip");
  ASSERT_TRUE(QFile::copy(path, renamed));
  set_marker(QStringLiteral("changed"));
  service.restore_backup(testing::acting_administrator(), renamed);
  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
}

TEST_F(BackupServiceTest, RestoreRoundTripWhileConnectionsStayOpen) {
  const qint64 actor = testing::acting_administrator();
  const qint64 users_before = scalar("SELECT COUNT(*) FROM users").toLongLong();
  const BackupResult first = service.create_backup(actor, QStringLiteral("first"));
  const BackupResult later = service.create_backup(actor, QStringLiteral("later"));
  ASSERT_NE(first.value("path"), later.value("path"));

  // Both changes come after the two backups, so the restore has to undo them: the marker goes back
  // to 'backed-up' and late_user disappears from the user count.
  set_marker(QStringLiteral("changed"));
  testing::insert_test_user(QStringLiteral("late_user"), QStringLiteral("Secret#123"));
  // Reading once before the restore proves that this connection has seen the old data. The read
  // afterwards then shows that an open connection notices the replaced content and does not answer
  // from what it read earlier.
  ConnectionPtr held = open_sqlite_connection(DB_PATH());
  EXPECT_EQ(held->execute("SELECT value FROM system_settings WHERE key = 'test_marker'").scalar().toString(),
            QStringLiteral("changed"));

  const QString chosen = first.value("path").toString();
  const QVariantMap result = service.restore_backup(testing::acting_administrator(), chosen);

  EXPECT_EQ(held->execute("SELECT value FROM system_settings WHERE key = 'test_marker'").scalar().toString(),
            QStringLiteral("backed-up"))
      << "a connection open across the restore reads the restored data";
  EXPECT_EQ(held->execute("PRAGMA integrity_check").scalar().toString(), QStringLiteral("ok"));
  held->close();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users").toLongLong(), users_before);
  EXPECT_EQ(marker(), QStringLiteral("backed-up"));

  EXPECT_EQ(result.value("restored_from").toString(), QFileInfo(chosen).canonicalFilePath());
  const QString safety = result.value("safety_backup").toString();
  EXPECT_TRUE(QFileInfo(safety).isFile());
  EXPECT_EQ(QFileInfo(safety).absolutePath(), QFileInfo(BACKUP_DIR()).absoluteFilePath());

  // The restored log has the restore on top, and still lists the backups the
  // snapshot did not know of: its own file, the later one and the safety copy.
  const QList<BackupLogRow> rows = service.list_backups();
  QStringList paths;
  for (const BackupLogRow& row : rows) paths << row.value("backup_path").toString();
  // The list runs newest first. The chosen path stands in it twice: at the top as the restore
  // event, and at the bottom as the entry for the backup file itself.
  EXPECT_EQ(paths, (QStringList{chosen, safety, later.value("path").toString(), chosen}));
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows[0].value("status").toString(), QStringLiteral("restored"));
  EXPECT_EQ(rows[0].value("file_size").toLongLong(), QFileInfo(chosen).size());
  EXPECT_EQ(rows[0].value("notes").toString(), QStringLiteral("تمت الاستعادة. نسخة الأمان قبل الاستعادة: ") + safety);
  EXPECT_EQ(rows[1].value("notes").toString(), QStringLiteral("نسخة أمان تلقائية قبل الاستعادة"));
  EXPECT_EQ(restore_leftovers(), QStringList());

  // The safety copy holds the state just before the restore.
  service.restore_backup(testing::acting_administrator(), safety);
  EXPECT_EQ(marker(), QStringLiteral("changed"));
}

TEST_F(BackupServiceTest, RestoringAnotherDatabaseReloadsBothKeys) {
  // The token depends on the field key and the signature on the signing secret, so together they
  // show whether each of the two keys was reloaded. Both are made under the original database's
  // keys.
  const QString token = encrypt_value(QStringLiteral("0500-سر"));
  const QVariantMap invoice{{"id", 1}, {"total", 115.0}, {"status", "completed"}, {"invoice_date", "2024-05-01 10:15:00"}};
  const QString signature = generate_invoice_signature(invoice);
  ASSERT_FALSE(signature.isEmpty());
  const QString secret_row = scalar("SELECT value FROM local_secrets WHERE key = 'invoice_signing_secret'").toString();
  // The count lives in the database, so it travels with a restore. If it is n at the backup, it is
  // higher after the new secret below and must be exactly n again afterwards; a restore that made
  // a fresh secret would show n + 1.
  const auto rotations = [] {
    return scalar("SELECT COUNT(*) FROM audit_logs WHERE action = 'rotate_signing_key'").toInt();
  };
  const int rotations_before = rotations();
  const QString path = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();

  // The live file becomes another database: new field key, new secret.
  local_session([](Connection& c) { c.execute("DELETE FROM local_secrets"); });
  // The keys are also held in memory, so deleting their rows is not enough: the old keys would
  // stay in use and the two ASSERTs below would fail. The order is rows first, then both caches,
  // then the calls that create new keys.
  reset_cache();
  reset_secret_cache();
  local_session([](Connection& c) {
    ensure_field_key(c);
    ensure_invoice_signing_secret(c);
  });
  ASSERT_NE(generate_invoice_signature(invoice), signature);
  ASSERT_THROW(decrypt_value(token), FieldEncryptionError);
  const int rotations_in_other = rotations();

  // The caches now hold the other database's keys, and the test does not reset them here. The
  // checks that follow pass only if the restore itself makes the program read the keys again.
  service.restore_backup(testing::acting_administrator(), path);

  EXPECT_EQ(decrypt_value(token), QStringLiteral("0500-سر")) << "the field key of the restored database";
  EXPECT_EQ(generate_invoice_signature(invoice), signature) << "the signing secret of the restored database";
  EXPECT_EQ(scalar("SELECT value FROM local_secrets WHERE key = 'invoice_signing_secret'").toString(), secret_row)
      << "the restored secret was read, not rotated";
  EXPECT_EQ(rotations(), rotations_before);
  EXPECT_GT(rotations_in_other, rotations_before);
}

TEST_F(BackupServiceTest, RestoreWhoseKeyStepFailsCachesNoUnstoredKey) {
  const QString good = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();
  // A backup without key rows whose signing secret cannot be stored: the
  // restore makes a field key in a unit of work that then rolls back.
  const QString path = BACKUP_DIR() + "/keyless.sqlite3";
  write_all(path, member_of(good));
  {
    ConnectionPtr c = open_sqlite_connection(path);
    c->execute("DROP TABLE local_secrets");
    // The CHECK rejects just the row of the signing secret. The field key can be inserted first,
    // and the failure that follows takes it back with the rest of the unit of work.
    c->execute("CREATE TABLE local_secrets (key TEXT PRIMARY KEY CHECK (key <> 'invoice_signing_secret'), "
               "value TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    c->commit();
    // Leaves write-ahead logging, if it was on, so that the main file alone holds all the data, as
    // a backup file must. The commit comes first because SQLite cannot make this change inside a
    // transaction.
    c->execute("PRAGMA journal_mode = DELETE");
    c->close();
  }
  EXPECT_ANY_THROW(service.restore_backup(testing::acting_administrator(), path));
  // No rows means that the field key made during the restore was rolled back together with the
  // failed secret.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM local_secrets").toInt(), 0);

  // If the rolled-back key were still cached, this token would be encrypted under a key that no
  // row holds. Clearing the cache forces the key to be read from the database, and the decryption
  // would then fail.
  const QString token = encrypt_value(QStringLiteral("0500"));
  reset_cache();
  EXPECT_EQ(decrypt_value(token), QStringLiteral("0500")) << "encrypted under a key the database holds";
}

TEST_F(BackupServiceTest, RefusedRestoresLeaveEverythingAsItWas) {
  const QString good = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();
  const QByteArray database = member_of(good);
  const QString backups = BACKUP_DIR();
  const QString outside = QDir(BASE_DIR()).filePath("elsewhere");

  // Starts from a sound database and applies the given statements, so each sample differs from an
  // acceptable backup in one respect. Committing and then leaving WAL mode puts the changes into
  // the file itself.
  const auto sqlite_file = [&](const QString& path, const QStringList& statements) {
    write_all(path, database);
    ConnectionPtr c = open_sqlite_connection(path);
    for (const QString& sql : statements) c->execute(sql);
    c->commit();
    c->execute("PRAGMA journal_mode = DELETE");
    c->close();
  };
  write_all(backups + "/notes.txt", "x");
  QDir().mkpath(backups + "/folder.zip");
  // The same good archive is offered from outside the folder and through a link inside it. Its
  // content is valid, so only its location can be the reason for refusal.
  write_all(outside + "/outside.zip", read_all(good));
  ASSERT_TRUE(QFile::link(outside + "/outside.zip", backups + "/link.zip"));
  make_zip(backups + "/nested.zip", {{"data/accounting_pos.sqlite3", database}});
  make_zip(backups + "/nested_backslash.zip", {{"data\\accounting_pos.sqlite3", database}});
  make_zip(backups + "/two.zip", {{"a.db", database}, {"b.db", database}});
  // This archive counts as holding no database: a member called just ".db" has an extension but no
  // name before it.
  make_zip(backups + "/none.zip", {{"readme.txt", "x"}, {".db", database}});
  write_all(backups + "/garbage.zip", QByteArray(2000, 'g'));
  write_all(backups + "/garbage.sqlite3", QByteArray(5000, 'g'));
  // The extension promises an encrypted backup but the header is not the expected one, so the file
  // is refused as invalid and no password is blamed.
  write_all(backups + "/no_magic.tnenc", QByteArray("TNBAKENC0") + QByteArray(100, 'x'));
  sqlite_file(backups + "/no_sales.db", {"DROP TABLE sales_invoices"});
  sqlite_file(backups + "/future.sqlite", {"INSERT INTO schema_migrations (version, name) VALUES (99, 'future')"});
  // An index that no longer matches its table.
  sqlite_file(backups + "/broken.sqlite3",
              {"CREATE TABLE t (a, b)", "INSERT INTO t VALUES (1, 2)", "CREATE INDEX t_a ON t (a)",
               "PRAGMA writable_schema = ON",
               "UPDATE sqlite_master SET sql = 'CREATE INDEX t_a ON t (b)' WHERE name = 't_a'"});

  const QString one_database = QStringLiteral("ملف ZIP يجب أن يحتوي على ملف قاعدة بيانات واحد فقط");
  const QString invalid = QStringLiteral("ملف النسخة الاحتياطية غير صالح");
  const QString extension = QStringLiteral("ملف الاستعادة يجب أن يكون قاعدة بيانات SQLite أو ملف ZIP أو نسخة مشفّرة");
  const QString folder_only = QStringLiteral("لا يمكن الاستعادة إلا من مجلد النسخ الاحتياطية الخاص بالنظام");
  struct Case {
    QString path;
    QString message;  // empty: the ZIP reader's own error
  };
  // The path through ".." begins with the backup folder's own text yet ends outside it, so the
  // location has to be judged on the resolved path and not on a prefix. The version message must
  // name both the file's version, 99, and the highest one the program supports.
  const QList<Case> cases = {
      {backups + "/missing.zip", QStringLiteral("ملف النسخة الاحتياطية غير موجود")},
      {backups + "/notes.txt", extension},
      {backups + "/folder.zip", extension},
      {outside + "/outside.zip", folder_only},
      {backups + "/../elsewhere/outside.zip", folder_only},
      {backups + "/link.zip", folder_only},
      {backups + "/nested.zip", one_database},
      {backups + "/nested_backslash.zip", one_database},
      {backups + "/two.zip", one_database},
      {backups + "/none.zip", one_database},
      {backups + "/garbage.zip", QString()},
      {backups + "/garbage.sqlite3", invalid},
      {backups + "/no_magic.tnenc", invalid},
      {backups + "/broken.sqlite3", QStringLiteral("فشل فحص سلامة قاعدة البيانات")},
      {backups + "/no_sales.db", QStringLiteral("ملف الاستعادة لا يحتوي على جداول نظام Tarnu الأساسية")},
      {backups + "/future.sqlite", QStringLiteral("لا يمكن استعادة هذه النسخة لأنها من إصدار أحدث من البرنامج "
                                                  "(إصدار قاعدة البيانات 99، وأعلى إصدار يدعمه البرنامج %1). "
                                                  "حدّث البرنامج ثم أعد المحاولة.")
                                       .arg(schema_version())},
  };

  set_marker(QStringLiteral("live"));
  // Taken after all the samples are written, so the listing changes only if a restore attempt adds
  // or removes a file. A safety backup made before the refusal would show up here as well as in
  // the log count.
  const QStringList files_before = files_in(backups);
  const int rows_before = scalar("SELECT COUNT(*) FROM backup_logs").toInt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    if (c.message.isEmpty()) {
      // Not libzip's English: the user reads what is wrong with the file.
      EXPECT_EQ(message_of<BackupArchiveError>([&] { service.restore_backup(testing::acting_administrator(), c.path); }),
                QStringLiteral("ملف النسخة الاحتياطية تالف أو ليس ملف ZIP صالحاً"));
    } else {
      EXPECT_EQ(message_of<UserError>([&] { service.restore_backup(testing::acting_administrator(), c.path); }), c.message);
    }
    EXPECT_EQ(marker(), QStringLiteral("live"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM backup_logs").toInt(), rows_before) << "no safety backup taken";
    EXPECT_EQ(files_in(backups), files_before);
    EXPECT_EQ(restore_leftovers(), QStringList());
  }
  // The loop caught this same failure as a UserError. Here it is caught by its own type, so the
  // class must remain a kind of UserError and still be distinguishable from the others.
  EXPECT_EQ(message_of<BackupFileNotFoundError>([&] { service.restore_backup(testing::acting_administrator(), backups + "/missing.zip"); }),
            QStringLiteral("ملف النسخة الاحتياطية غير موجود"));
}

TEST_F(BackupServiceTest, AcceptedArchiveAndFileVariantsRestore) {
  const QByteArray database =
      member_of(service.create_backup(tarnu::testing::acting_administrator()).value("path").toString());
  const QString backups = BACKUP_DIR();
  make_zip(backups + "/WITH_README.ZIP", {{"readme.txt", "x"}, {"accounting_pos.sqlite3", database}});
  make_zip(backups + "/upper.zip", {{"folder/", QByteArray()}, {"DATA.DB", database}});
  write_all(backups + "/sub/copy.SQLITE3", database);

  for (const char* name : {"WITH_README.ZIP", "upper.zip", "sub/copy.SQLITE3", "sub/../upper.zip"}) {
    SCOPED_TRACE(name);
    set_marker(QStringLiteral("changed"));
    service.restore_backup(testing::acting_administrator(), backups + "/" + QString::fromUtf8(name));
    EXPECT_EQ(marker(), QStringLiteral("backed-up"));
    EXPECT_EQ(restore_leftovers(), QStringList());
  }
}

TEST_F(BackupServiceTest, RestoreOfTheOldestKeptBackupSurvivesItsPruning) {
  const BackupResult oldest = service.create_backup(tarnu::testing::acting_administrator());
  // Fills the log to exactly the limit with the real backup as the oldest entry. With a limit of
  // 30 that is 1 + 29 rows, and the safety backup taken by the restore is the 31st, which pushes
  // the chosen one out. The /nowhere paths have no files behind them.
  for (int i = 0; i < BACKUP_KEEP_LAST - 1; ++i) service.repository->add_log(QStringLiteral("/nowhere/%1.zip").arg(i), 1);
  const QString chosen = oldest.value("path").toString();
  set_marker(QStringLiteral("changed"));

  service.restore_backup(testing::acting_administrator(), chosen);

  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
  // The chosen file disappears in the middle of its own restore, so the restore must have taken
  // its content beforehand. The same goes for the file size checked below, which can no longer be
  // read from disk.
  EXPECT_FALSE(QFileInfo::exists(chosen)) << "the safety backup's retention pruned it";
  const BackupLogRow restored = service.list_backups().first();
  EXPECT_EQ(restored.value("status").toString(), QStringLiteral("restored"));
  EXPECT_EQ(restored.value("backup_path").toString(), chosen);
  EXPECT_EQ(restored.value("file_size").toLongLong(), oldest.value("file_size").toLongLong());
}

// A restored database may hold the program's own schema objects only.
const char* const kLogId = "id INTEGER PRIMARY KEY AUTOINCREMENT";

// The backup log's table with its path column, its id and its notes as given.
QString backup_logs_as(const QString& path, const QString& id = kLogId, const QString& notes = "notes TEXT") {
  // The columns outside the three parameters stay the same, so a case differs from the program's
  // table only where it means to. The path argument may carry a second column after a comma, as
  // the "origin" case does. All three values go through one arg call, so text inside one is not
  // mistaken for a placeholder.
  return QStringLiteral("CREATE TABLE backup_logs (%1, backup_date TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, %2, "
                        "file_size INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'success', %3, "
                        "cloud_id TEXT, sync_status TEXT NOT NULL DEFAULT 'local', "
                        "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)")
      .arg(id, path, notes);
}

TEST_F(BackupServiceTest, RestoreRefusesSchemaObjectsThatAreNotTheProgramsOwn) {
  const QByteArray database =
      member_of(service.create_backup(tarnu::testing::acting_administrator()).value("path").toString());
  struct Case {
    const char* name;
    QStringList statements;
    QString reported;
  };
  // Objects are reported by name and differences in a table as table.column. The rewritten trigger
  // keeps the program's own name, so comparing names is not enough to find it. The column cases
  // keep the table but change what the program's statements rely on: a missing column, another
  // type, an id that is no longer the key, or a value that has become required.
  const QList<Case> cases = {
      {"planted trigger",
       {"CREATE TRIGGER cheap AFTER INSERT ON sales_invoice_items BEGIN UPDATE products SET public_sale_price = 0.01; END"},
       "cheap"},
      {"own trigger rewritten",
       {"DROP TRIGGER trg_users_sync_track",
        "CREATE TRIGGER trg_users_sync_track AFTER INSERT ON users BEGIN UPDATE products SET public_sale_price = 0.01; END"},
       "trg_users_sync_track"},
      {"view", {"CREATE VIEW prices AS SELECT id, public_sale_price FROM products"}, "prices"},
      {"extra table", {"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"}, "notes"},
      {"extra index", {"CREATE INDEX idx_products_cost ON products (average_cost)"}, "idx_products_cost"},
      // A table of the program's name whose columns the program cannot use.
      {"own column gone", {"ALTER TABLE units DROP COLUMN name_en"}, "units.name_en"},
      {"column of another type", {"DROP TABLE backup_logs", backup_logs_as("backup_path BLOB NOT NULL")},
       "backup_logs.backup_path"},
      {"id no longer the key", {"DROP TABLE backup_logs", backup_logs_as("backup_path TEXT NOT NULL", "id INTEGER")},
       "backup_logs.id"},
      {"optional column made required", {"DROP TABLE backup_logs", backup_logs_as("backup_path TEXT NOT NULL", kLogId, "notes TEXT NOT NULL")},
       "backup_logs.notes"},
      {"extra column to be given", {"DROP TABLE backup_logs", backup_logs_as("backup_path TEXT NOT NULL, origin TEXT NOT NULL")},
       "backup_logs.origin"},
  };
  set_marker(QStringLiteral("live"));
  const int rows_before = scalar("SELECT COUNT(*) FROM backup_logs").toInt();
  const QStringList files_before = files_in(BACKUP_DIR());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = BACKUP_DIR() + "/planted.sqlite3";
    write_all(path, database);
    {
      ConnectionPtr connection = open_sqlite_connection(path);
      for (const QString& sql : c.statements) connection->execute(sql);
      connection->commit();
      connection->execute("PRAGMA journal_mode = DELETE");
      connection->close();
    }
    const QString message = message_of<UserError>([&] { service.restore_backup(testing::acting_administrator(), path); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("لا يمكن استعادة هذه النسخة: قاعدة البيانات فيها عناصر ليست من بنية "
                                                  "البرنامج (")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(c.reported)) << message.toStdString();
    EXPECT_EQ(marker(), QStringLiteral("live"));
    // The live database must not have gained the object. The rewritten trigger is the exception,
    // because the program has one by that name, and its text is checked after the loop.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {c.reported}).toInt(),
              c.reported == QLatin1String("trg_users_sync_track") ? 1 : 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM backup_logs").toInt(), rows_before) << "no safety backup taken";
    EXPECT_EQ(restore_leftovers(), QStringList());
    // Removed each time so that the folder's listing can match files_before after the loop.
    QFile::remove(path);
  }
  EXPECT_EQ(files_in(BACKUP_DIR()), files_before);
  // The program's own trigger is still the program's own.
  EXPECT_FALSE(scalar("SELECT sql FROM sqlite_master WHERE name = 'trg_users_sync_track'").toString().contains("0.01"));

  // The same database without the additions restores, search index and all.
  const QString plain = BACKUP_DIR() + "/plain.sqlite3";
  write_all(plain, database);
  {
    ConnectionPtr connection = open_sqlite_connection(plain);
    // Adds the search objects to the file, so the check that refuses foreign tables and triggers
    // is shown to accept the program's own index.
    ensure_product_search_index(*connection);
    connection->commit();
    connection->execute("PRAGMA journal_mode = DELETE");
    connection->close();
  }
  service.restore_backup(testing::acting_administrator(), plain);
  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
}

// Bytes of a ZIP with one member whose header sizes say `declared`.
QByteArray with_declared_size(QByteArray zip, quint32 declared) {
  // Overwrites four bytes, lowest byte first, at a fixed distance from each occurrence of the
  // signature. A declared size of 4096 is written as 00 10 00 00. The compressed data, its size
  // and its checksum stay as they were, so only the stated length is untrue. The array was passed
  // by value, so the caller's bytes do not change.
  const auto patch = [&zip, declared](const char* signature, int offset) {
    for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
      for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>((declared >> (8 * i)) & 0xff);
    }
  };
  patch("PK\x03\x04", 22);  // local header: uncompressed size
  patch("PK\x01\x02", 24);  // central directory: uncompressed size
  return zip;
}

// Extraction writes no more than the member declares, no more than the
// database's own header states (an archive that declares more than that is
// refused before anything is written), and nothing of a member that does not
// begin as a database.
TEST_F(BackupServiceTest, ExtractionStopsAtTheDeclaredSizeAndRefusesWhatIsNoDatabase) {
  const QByteArray database =
      member_of(service.create_backup(tarnu::testing::acting_administrator()).value("path").toString());
  const QString backups = BACKUP_DIR();
  make_zip(backups + "/zeros.zip", {{"accounting_pos.sqlite3", QByteArray(32 * 1024 * 1024, '\0')}});
  // This archive tells the truth about its size, but the member is 8 MiB longer than the database
  // header states, so it must be refused before anything is written. Patching its headers below
  // gives lying.zip, which declares the database's size while its data unpacks to 8 MiB more.
  make_zip(backups + "/honest.zip", {{"accounting_pos.sqlite3", database + QByteArray(8 * 1024 * 1024, '\0')}});
  const quint32 declared = static_cast<quint32>(database.size());
  write_all(backups + "/lying.zip", with_declared_size(read_all(backups + "/honest.zip"), declared));
  // Declares and holds less than its database header states.
  make_zip(backups + "/short.zip", {{"accounting_pos.sqlite3", database.left(database.size() - 4096)}});

  // The most that may be on disk after the refusal. It is 0 where the declared size or the first
  // bytes already give the file away, and the declared size where the problem shows only while
  // unpacking.
  const struct {
    const char* name;
    qint64 most_written;
  } cases[] = {{"zeros.zip", 0}, {"lying.zip", declared}, {"honest.zip", 0}, {"short.zip", declared}};
  const QString target = QDir(BASE_DIR()).filePath("extracted.sqlite3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(message_of([&] { BackupService::_extract_database_from_zip(backups + "/" + c.name, target); }),
              "<no error>");
    // A file that does not exist has size 0, so this also holds when the target was never created.
    // Removing the target afterwards keeps one case's bytes from being counted for the next.
    EXPECT_LE(QFileInfo(target).size(), c.most_written);
    QFile::remove(target);

    set_marker(QStringLiteral("live"));
    EXPECT_NE(message_of([&] { service.restore_backup(testing::acting_administrator(), backups + "/" + c.name); }), "<no error>");
    EXPECT_EQ(marker(), QStringLiteral("live"));
    EXPECT_EQ(restore_leftovers(), QStringList());
  }
}

TEST_F(BackupServiceTest, RestoreBringsAnOlderCopyToTheCurrentSchema) {
  const QByteArray database =
      member_of(service.create_backup(tarnu::testing::acting_administrator()).value("path").toString());
  const qint64 live_page_size = scalar("PRAGMA page_size").toLongLong();
  const QString old = QDir(BACKUP_DIR()).filePath("old.db");
  write_all(old, database);
  {
    // An older build's database, with another page size.
    ConnectionPtr c = open_sqlite_connection(old);
    // Without their rows in schema_migrations, versions 9 and 1 count as not yet applied, so the
    // restore has to run them on this copy. The statements that follow take away things those
    // migrations or the start-up steps put back.
    c->execute("DELETE FROM schema_migrations WHERE version = 9");
    // A column an older build lacked, which the migrations add.
    c->execute("DELETE FROM schema_migrations WHERE version = 1");
    c->execute("ALTER TABLE units DROP COLUMN name_en");
    c->execute("DELETE FROM system_settings WHERE key = 'tax_regime'");
    c->execute("DROP TRIGGER trg_users_sync_track");
    // The chart of a build before accrued expenses.
    c->execute("DELETE FROM accounts WHERE code = '2301'");
    // The search index of an older layout, as a plain copy of a live file holds it.
    c->execute("CREATE VIRTUAL TABLE product_search_index USING fts5(terms, tokenize = 'trigram')");
    c->execute("CREATE TRIGGER product_search_ai AFTER INSERT ON products BEGIN "
               "INSERT INTO product_search_index (rowid, terms) VALUES (NEW.id, NEW.name_ar); END");
    c->commit();
    c->execute("PRAGMA journal_mode = DELETE");
    // Picks a page size that is sure to differ from the live one: 2048 if that is 1024, otherwise
    // 1024. SQLite applies it only when VACUUM rebuilds the file outside WAL mode and outside a
    // transaction, so the commit and the journal change have to come first.
    c->execute(QStringLiteral("PRAGMA page_size = %1").arg(live_page_size == 1024 ? 2048 : 1024));
    c->execute("VACUUM");
    c->close();
  }
  set_marker(QStringLiteral("changed"));
  service.restore_backup(testing::acting_administrator(), old);

  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
  EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations").toInt(), schema_version());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_settings WHERE key = 'tax_regime'").toInt(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trg_users_sync_track'").toInt(), 1);
  EXPECT_EQ(scalar("SELECT account_type FROM accounts WHERE code = '2301'").toString(), QStringLiteral("Liability"));
  // The content is taken over, but the live file keeps its own page size, although the copy was
  // rebuilt with another.
  EXPECT_EQ(scalar("PRAGMA page_size").toLongLong(), live_page_size);
  EXPECT_EQ(scalar("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('units') WHERE name = 'name_en'").toInt(), 1);
  // The older index went with the restore; this build makes its own again.
  EXPECT_FALSE(scalar("SELECT COALESCE(MAX(sql), '') FROM sqlite_master WHERE name = 'product_search_ai'")
                   .toString()
                   .contains("VALUES (NEW.id, NEW.name_ar)"));
}

// A restore that would leave the disk without room is refused before it
// writes anything, archive or plain file alike; with room it goes ahead.
TEST_F(BackupServiceTest, RestoreWithoutRoomOnTheDiskIsRefusedBeforeAnythingIsWritten) {
  const QString archive =
      service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();
  const QString plain = BACKUP_DIR() + "/plain.sqlite3";
  write_all(plain, member_of(archive));
  // The probe below captures this variable by reference, so assigning a new value later changes
  // the reported room without installing the probe again.
  qint64 free_bytes = 10 * 1024 * 1024;
  QStringList asked;
  set_free_space_probe([&](const QString& folder) {
    asked << folder;
    return free_bytes;
  });
  set_marker(QStringLiteral("live"));
  const int rows_before = scalar("SELECT COUNT(*) FROM backup_logs").toInt();
  const QStringList files_before = files_in(BACKUP_DIR());
  for (const QString& path : {archive, plain}) {
    SCOPED_TRACE(path.toStdString());
    const QString message = message_of<UserError>([&] { service.restore_backup(testing::acting_administrator(), path); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("لا توجد مساحة كافية على القرص لاستعادة هذه النسخة"))) << message.toStdString();
    EXPECT_EQ(marker(), QStringLiteral("live"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM backup_logs").toInt(), rows_before) << "no safety backup taken";
    EXPECT_EQ(restore_leftovers(), QStringList());
  }
  EXPECT_EQ(files_in(BACKUP_DIR()), files_before);
  ASSERT_FALSE(asked.isEmpty());
  // Room is asked for first on the disk of the data folder, where the live database is. Both paths
  // are made canonical so that links or spelling cannot make equal folders look different.
  EXPECT_EQ(QFileInfo(asked.first()).canonicalFilePath(), QFileInfo(DATA_DIR()).canonicalFilePath());

  // Now 1 TiB is reported and the same plain file is restored, so lack of room was the only reason
  // for the refusal above.
  free_bytes = 1LL << 40;
  service.restore_backup(testing::acting_administrator(), plain);
  EXPECT_EQ(marker(), QStringLiteral("backed-up"));
}

TEST_F(BackupServiceTest, RetentionDeletesOnlyBackupFilesInsideTheFolder) {
  const QString backups = service.backup_directory();
  const QString outside = QDir(BASE_DIR()).filePath("outside");
  const QString outside_file = outside + "/accounting_pos_20240101_000000_000001.zip";
  const QString foreign = backups + "/keep-me.zip";
  const QString managed = backups + "/accounting_pos_20240101_000000_000003.zip";
  const QString missing = backups + "/accounting_pos_20240101_000000_000004.tnenc";
  const QString link = backups + "/accounting_pos_20240101_000000_000005.tnenc";
  const QString link_target = outside + "/accounting_pos_20240101_000000_000006.tnenc";
  // The path called missing gets no file on purpose: its log row is pruned below, and a backup
  // must still succeed when the file to delete is already gone.
  for (const QString& path : {outside_file, foreign, managed, link_target}) write_all(path, "x");
  ASSERT_TRUE(QFile::link(link_target, link));

  // The five special paths are logged first and are therefore the oldest. With the 29 fillers and
  // the new backup there are 35 rows, so the limit of 30 drops exactly those five and leaves
  // /nowhere/0.zip as the oldest.
  for (const QString& path : {outside_file, foreign, managed, missing, link}) service.repository->add_log(path, 1);
  for (int i = 0; i < 29; ++i) service.repository->add_log(QStringLiteral("/nowhere/%1.zip").arg(i), 1);

  const QString made = service.create_backup(tarnu::testing::acting_administrator()).value("path").toString();

  const QList<BackupLogRow> rows = service.list_backups();
  ASSERT_EQ(rows.size(), 30);
  EXPECT_EQ(rows.first().value("backup_path").toString(), made);
  EXPECT_EQ(rows.last().value("backup_path").toString(), QStringLiteral("/nowhere/0.zip"));
  // All five rows are gone, but only this file is deleted, since it has a backup's name and really
  // lies in the folder. The file outside, the one with another name, and the link whose target
  // lies outside stay on disk although their log rows were dropped.
  EXPECT_FALSE(QFileInfo::exists(managed));
  for (const QString& path : {outside_file, foreign, link_target}) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(made));
}

// Fails the log row, after the archive has been written.
class FailingLog : public BackupRepository {
 public:
  qint64 add_log(const QString&, qint64, const QString&, const QString&) override {
    throw OperationalError(QStringLiteral("disk I/O error"));
  }
};

TEST_F(BackupServiceTest, FailedBackupLeavesNoFileBehind) {
  // With a password set, the encrypted file has also been written by the time the log row fails,
  // so the cleanup has to cover that stage too. The second service reads the password from the
  // same database.
  service.set_backup_password(tarnu::testing::acting_administrator(), QStringLiteral("pw"));
  BackupService failing(std::make_shared<FailingLog>());
  EXPECT_THROW(failing.create_automatic_backup(), OperationalError);
  EXPECT_EQ(files_in(BACKUP_DIR()), QStringList());

  // Unreadable settings fail the backup between the archive and its encryption.
  local_session([](Connection& c) { c.execute("ALTER TABLE system_settings RENAME TO settings_gone"); });
  EXPECT_THROW(service.create_automatic_backup(), DatabaseError);
  EXPECT_EQ(files_in(BACKUP_DIR()), QStringList());
  local_session([](Connection& c) { c.execute("ALTER TABLE settings_gone RENAME TO system_settings"); });

  // The -wal and -shm files go too, so nothing of the old database remains beside the path. This
  // step comes last because no later one could use the database. The backup must report the
  // absence, since simply opening the path could let SQLite create an empty database and back that
  // up.
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(DB_PATH() + suffix);
  EXPECT_EQ(message_of<BackupFileNotFoundError>([&] { service.create_automatic_backup(); }),
            QStringLiteral("ملف قاعدة البيانات غير موجود"));
  EXPECT_EQ(files_in(BACKUP_DIR()), QStringList());
}

TEST_F(BackupServiceTest, ClientDeviceForwardsCreationAndRefusesRestore) {
  // The folder is removed up front so that its absence at the end proves the client wrote nothing,
  // not even an empty directory.
  QDir(BACKUP_DIR()).removeRecursively();
  const qint64 actor = testing::acting_administrator();  // read before this device turns client
  set_network_client_probe([] { return true; });
  // The device is a client here but no remote call is installed yet. Creation has to fail as
  // server unavailable and must not fall back on a local backup.
  EXPECT_THROW(service.create_backup(actor), ServerUnavailableError);

  QString called;
  QVariantList arguments;
  const BackupResult remote{{"id", 7}, {"path", "C:/shop/backups/accounting_pos_20240101_000000_000000.zip"},
                            {"file_size", 10}};
  set_backup_remote_call([&](const QString& name, const QVariantList& args) {
    called = name;
    arguments = args;
    return QVariant(remote);
  });
  // The main device's answer is returned unchanged. Its path belongs to that device, so it need
  // not exist here.
  EXPECT_EQ(service.create_backup(actor, QStringLiteral("  من الفرع ")), remote);
  EXPECT_EQ(called, QStringLiteral("backup.create"));
  EXPECT_EQ(arguments, (QVariantList{QStringLiteral("  من الفرع "), actor}))
      << "the main device trims the note and checks the user's right";
  EXPECT_FALSE(QFileInfo::exists(BACKUP_DIR())) << "nothing is written on the client";

  EXPECT_EQ(message_of<UserError>([&] { service.restore_backup(actor, remote.value("path").toString()); }),
            QStringLiteral("الاستعادة تتم من الجهاز الرئيسي فقط، لأن قاعدة البيانات موجودة عليه."));
}

}  // namespace
}  // namespace tarnu
