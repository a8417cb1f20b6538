// The shop's data, backups and logs are readable by their user alone: the
// folders 0700 and every file in them 0600, on a machine whose usual umask
// lets every account read what a process makes.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDirIterator>

#include <sys/stat.h>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "support/test_support.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

mode_t mode_of(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode;
}

// Every entry of the shop's folders that another account could read, enter
// or change, with its mode; and each folder's files by name.
struct Walk {
  QStringList open_to_others;
  QStringList files;
};

Walk walk_shop_folders() {
  Walk walk;
  const QDir base(BASE_DIR());
  for (const QString& name : {QStringLiteral("data"), QStringLiteral("backups"), QStringLiteral("logs")}) {
    const QString folder = base.filePath(name);
    QStringList entries{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << it.next();
    for (const QString& path : entries) {
      const mode_t mode = mode_of(path);
      const bool folder_entry = S_ISDIR(mode);
      if (!folder_entry) walk.files << base.relativeFilePath(path);
      const mode_t wanted = folder_entry ? 0700 : 0600;
      if ((mode & 07777) != wanted || !(S_ISDIR(mode) || S_ISREG(mode)))
        walk.open_to_others << QStringLiteral("%1 %2").arg(base.relativeFilePath(path)).arg(mode & 07777, 4, 8,
                                                                                          QLatin1Char('0'));
    }
  }
  return walk;
}

class ShopFilesTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    // The machine's usual umask, whatever the process was started with.
    saved_umask_ = ::umask(022);
    ProtectedDbTest::SetUp();
  }
  void TearDown() override {
    reset_logger_for_tests();
    ProtectedDbTest::TearDown();
    ::umask(saved_umask_);
  }

  qint64 product(const QString& code) {
    Record record = products.new_product_template(1);
    record["code"] = code;
    record["name_ar"] = QStringLiteral("قهوة");
    record["average_cost"] = 10;
    record["last_purchase_cost"] = 10;
    record["public_sale_price"] = 20;
    return products.save_product(testing::acting_administrator(), record,
                                 {Record{{"warehouse_id", 1}, {"opening_balance", 50}, {"current_balance", 50}}});
  }
  void sell(qint64 id) {
    sales.complete_sale(testing::acting_administrator(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}},
                        {Record{{"product_id", id}, {"product_name", "قهوة"}, {"quantity", 2}, {"unit_price", 20}}});
  }

  mode_t saved_umask_ = 022;
  ProductService products;
  SalesService sales;
  BackupService backups;
};

// An installation whose folders an older build made open to every account
// is closed at the program's start; what the program writes from then on,
// through a sale, a backup and a restore, stays its user's alone.
TEST_F(ShopFilesTest, DataBackupsAndLogsAreTheUsersAloneAfterASaleABackupAndARestore) {
  // As an older build left them: folders 0755, files 0644.
  backups.backup_directory();
  for (const QString& name : {QStringLiteral("data"), QStringLiteral("backups")}) {
    const QString folder = QDir(BASE_DIR()).filePath(name);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
      ASSERT_EQ(::chmod(QFile::encodeName(file.filePath()).constData(), 0644), 0);
  }
  ASSERT_EQ(mode_of(DB_PATH()) & 07777, 0644);

  keep_shop_files_private();
  setup_logger();
  Walk walk = walk_shop_folders();
  EXPECT_TRUE(walk.open_to_others.isEmpty()) << "at the start: " << walk.open_to_others.join(", ").toStdString();

  sell(product(QStringLiteral("C-1")));
  choose_device_language(QStringLiteral("en"));
  const BackupResult first = backups.create_backup(testing::acting_administrator(), QStringLiteral("first"));
  sell(product(QStringLiteral("C-2")));
  backups.restore_backup(testing::acting_administrator(), first.value("path").toString());
  get_logger(QStringLiteral("accounting_pos.tests")).info(QStringLiteral("after the restore"));

  walk = walk_shop_folders();
  EXPECT_TRUE(walk.open_to_others.isEmpty()) << walk.open_to_others.join(", ").toStdString();
  // What was walked: the database, the device's own file, the backup and
  // the restore's safety copy, the log.
  for (const QString& expected : {QStringLiteral("data/accounting_pos.sqlite3"), QStringLiteral("data/device.json"),
                                  QStringLiteral("logs/app.log")})
    EXPECT_TRUE(walk.files.contains(expected)) << expected.toStdString() << " in " << walk.files.join(", ").toStdString();
  EXPECT_GE(walk.files.filter(QRegularExpression(QStringLiteral("^backups/accounting_pos_.*\\.zip$"))).size(), 2)
      << walk.files.join(", ").toStdString();
}

// A backup log that walks the shop's folders when a restore reads it: the
// restore's temporaries in the data folder are in place then.
class WalkingLog : public BackupRepository {
 public:
  QList<BackupLogRow> list_all_logs() override {
    walks << walk_shop_folders();
    return BackupRepository::list_all_logs();
  }
  QList<Walk> walks;
};

// A restore puts what it opens of the chosen backup beside the database (a
// decrypted archive, the database taken out of an archive or copied from a
// file the user put in the backups folder, open to others as he left it):
// under the usual umask each is its user's alone while it is there, and
// none stays.
TEST_F(ShopFilesTest, ARestoresTemporariesAreTheUsersAloneWhileTheyAreThere) {
  keep_shop_files_private();
  ::umask(022);  // what was there is narrowed; what the restore makes is not
  const QString hand_made = QDir(backups.backup_directory()).filePath(QStringLiteral("by_hand.sqlite3"));
  BackupService::_extract_database_from_zip(
      backups.create_backup(testing::acting_administrator()).value("path").toString(), hand_made);
  ASSERT_EQ(::chmod(QFile::encodeName(hand_made).constData(), 0644), 0);

  const struct {
    const char* name;
    QString password;  // the backup's, none for a plain one
    bool from_hand_made;
    QStringList temporaries;
  } cases[] = {
      {"an encrypted backup",
       QStringLiteral("secret"),
       false,
       {QStringLiteral("data/accounting_pos.restore_decrypted_tmp.zip"),
        QStringLiteral("data/accounting_pos.restore_tmp")}},
      {"an archive", QString(), false, {QStringLiteral("data/accounting_pos.restore_tmp")}},
      {"a database file", QString(), true, {QStringLiteral("data/accounting_pos.restore_tmp")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.password.isEmpty())
      backups.clear_backup_password(testing::acting_administrator());
    else
      backups.set_backup_password(testing::acting_administrator(), c.password);
    const QString chosen =
        c.from_hand_made ? hand_made
                         : backups.create_backup(testing::acting_administrator()).value("path").toString();
    const auto log = std::make_shared<WalkingLog>();
    BackupService(log).restore_backup(testing::acting_administrator(), chosen, c.password);

    ASSERT_EQ(log->walks.size(), 1);
    const QRegularExpression in_data(QStringLiteral("^data[/ ]"));
    const Walk& during = log->walks.first();
    EXPECT_TRUE(during.open_to_others.filter(in_data).isEmpty())
        << during.open_to_others.join(", ").toStdString();
    for (const QString& temporary : c.temporaries) {
      EXPECT_TRUE(during.files.contains(temporary))
          << temporary.toStdString() << " in " << during.files.join(", ").toStdString();
    }
    const Walk after = walk_shop_folders();
    EXPECT_TRUE(after.open_to_others.filter(in_data).isEmpty())
        << after.open_to_others.join(", ").toStdString();
    EXPECT_TRUE(after.files.filter(QRegularExpression(QStringLiteral("^data/.*restore"))).isEmpty())
        << after.files.join(", ").toStdString();
  }
}

// Without the start's umask, the files the libraries make (SQLite's
// database, WAL and shared memory, the archive, the log) still get their
// user's mode, and the folders keep others out whatever they hold.
TEST_F(ShopFilesTest, WhatTheLibrariesMakeIsTheUsersAloneUnderTheUsualUmask) {
  QTemporaryDir fresh;
  set_base_dir_for_tests(fresh.path());
  initialize_database();
  ConnectionPtr held = open_sqlite_connection(DB_PATH());
  held->execute(QStringLiteral("UPDATE store_settings SET store_name = 'x' WHERE id = 1"));
  held->commit();  // the connection stays open: its WAL and shared memory stay
  setup_logger();
  const QString archive = backups.create_automatic_backup(QStringLiteral("x")).value("path").toString();

  const struct {
    QString path;
    mode_t mode;
  } cases[] = {
      {DATA_DIR(), 0700},
      {DB_PATH(), 0600},
      {DB_PATH() + QStringLiteral("-wal"), 0600},
      {DB_PATH() + QStringLiteral("-shm"), 0600},
      {log_dir(), 0700},
      {log_dir() + QStringLiteral("/app.log"), 0600},
      {BACKUP_DIR(), 0700},
      {archive, 0600},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(QFileInfo::exists(c.path)) << c.path.toStdString();
    EXPECT_EQ(mode_of(c.path) & 07777, c.mode) << c.path.toStdString();
  }
  held->close();
  set_base_dir_for_tests(app_dir_.path());
}

// What the program writes in a data folder it makes itself, a device being
// paired first of all (its settings, the main device's identity and admin
// key, the device's language, a kept save), under the usual umask and
// without the start's narrowing: every folder 0700 and every file 0600 as
// it is made (the database's files: WhatTheLibrariesMake... above).
TEST_F(ShopFilesTest, EveryFileWrittenInTheDataFolderIsTheUsersAloneFromItsFirstWrite) {
  QTemporaryDir fresh;
  set_base_dir_for_tests(fresh.path());
  ASSERT_FALSE(QFileInfo::exists(DATA_DIR()));
  auto settings = std::make_shared<network::NetworkSettings>();
  settings->device_id = QStringLiteral("till-1");
  settings->server = network::ServerLink{QStringLiteral("127.0.0.1"), 47811, QString(64, QLatin1Char('a')),
                                         QStringLiteral("token"), QStringLiteral("MAIN")};
  network::save(settings);
  network::save(settings);  // replaced, as a second pairing does
  network::ensure_server_certificate();
  network::admin_secret();
  choose_device_language(QStringLiteral("en"));
  keep_save({QStringLiteral("receipt_vouchers"), QStringLiteral("k1"), QStringLiteral("d1"), QStringLiteral("R-1")});

  const Walk walk = walk_shop_folders();
  const QStringList open = walk.open_to_others.filter(QRegularExpression(QStringLiteral("^data[/ ]")));
  EXPECT_TRUE(open.isEmpty()) << open.join(", ").toStdString();
  for (const QString& expected :
       {QStringLiteral("data/network.json"), QStringLiteral("data/lan/server_key.pem"),
        QStringLiteral("data/lan/server_cert.pem"), QStringLiteral("data/lan/admin.key"),
        QStringLiteral("data/device.json"), QStringLiteral("data/unconfirmed_saves.json")})
    EXPECT_TRUE(walk.files.contains(expected)) << expected.toStdString() << " in " << walk.files.join(", ").toStdString();
  network::reset_cache();
  set_base_dir_for_tests(app_dir_.path());
}

// ---- every write in the data folder goes through the one mechanism ----

using Sources = QMap<QString, QString>;

Sources program_sources() {
  const QDir tree(QStringLiteral(TARNU_SOURCE_TREE));
  Sources sources;
  for (QDirIterator it(tree.filePath(QStringLiteral("accounting_pos")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly))
      sources.insert(tree.relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll()));
  }
  return sources;
}

// The functions that name a path in the data folder: those returning what
// data_paths() holds (the folder and the database in it) and every function
// whose body reaches one of them, until no more are found.
QStringList data_folder_paths(const Sources& sources, QStringList paths = {QStringLiteral("data_paths")}) {
  static const QRegularExpression function(
      QStringLiteral(R"((?:QString|QDir)\s+(?:\w+::)?(\w+)\(\)\s*(?:const\s*)?\{((?:[^{}]|\{[^{}]*\})*)\})"));
  for (bool more = true; more;) {
    more = false;
    for (const QString& text : sources) {
      for (auto match = function.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const QString name = found.captured(1);
        if (paths.contains(name)) continue;
        for (const QString& path : std::as_const(paths))
          if (found.captured(2).contains(path + QLatin1Char('('))) {
            paths << name;
            more = true;
            break;
          }
      }
    }
  }
  return paths;
}

// Each write, copy, rename, archive or database creation, temporary file or
// folder in a file that names a data folder path, other than through
// put_private_file and make_private_folder (config.cpp), as "file:line form".
// A file opened NewOnly with owner-only permissions is made so; a lock file
// (QLockFile heeds only the umask) is narrowed by make_private_file. The
// live database is SQLite's, narrowed where it is made (sqlite_connection.cpp).
QStringList writes_outside_the_mechanism(const Sources& sources, const QStringList& paths) {
  static const QRegularExpression writes(QStringLiteral(
      R"(\bQSaveFile\b|QIODevice::(?:WriteOnly|ReadWrite|Append)|\bstd::ofstream\b|\bfopen\(|\bO_CREAT\b|\bmks?temps?\(|)"
      R"(\bmkostemp\(|\bQTemporaryFile\b|\.mkpath\(|\.mkdir\(|::mkdir\(|create_directories\(|QFile::copy\(|\.copy\(|)"
      R"(\bQFile::rename\(|\.rename\(|\bzip_open\((?![^;]*\bZIP_RDONLY\b)|\bSQLITE_OPEN_CREATE\b|\bsqlite3_open(?:16)?\(|)"
      R"(std::filesystem::copy|\bQSettings\b|\bQLockFile\s+\w+\()"));
  static const QRegularExpression made_owner_only(QStringLiteral(
      R"(^(?=[^;]*\bQIODevice::NewOnly\b)(?![^;]*\bQFileDevice::\w*(?:Group|Other|User|Exe)\b)[^;]*)"
      R"(,\s*QFileDevice::ReadOwner\s*\|\s*QFileDevice::WriteOwner\s*\)[^;]*;)"));
  QStringList around;
  for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
    if (it.key() == QLatin1String("accounting_pos/config.cpp")) continue;  // the mechanism itself
    const QString& text = it.value();
    bool in_data_folder = false;
    for (const QString& path : paths)
      if (text.contains(QRegularExpression(QStringLiteral("\\b%1\\(").arg(path)))) in_data_folder = true;
    if (!in_data_folder) continue;
    for (auto match = writes.globalMatch(text); match.hasNext();) {
      const QRegularExpressionMatch found = match.next();
      if (found.captured(0).startsWith(QLatin1String("QLockFile")) &&
          text.indexOf(QLatin1String("make_private_file("), found.capturedEnd()) >= 0)
        continue;
      if (found.captured(0).startsWith(QLatin1String("QIODevice::"))) {
        const qsizetype start =
            text.left(found.capturedStart()).lastIndexOf(QRegularExpression(QStringLiteral("[;{}]"))) + 1;
        if (made_owner_only.match(text.mid(start)).hasMatch()) continue;
      }
      const qsizetype line = text.left(found.capturedStart()).count(QLatin1Char('\n')) + 1;
      around << QStringLiteral("%1:%2 %3").arg(it.key()).arg(line).arg(found.captured(0));
    }
  }
  return around;
}

TEST(ShopFilesSourceTest, EveryWriteInTheDataFolderGoesThroughTheOneMechanism) {
  const Sources sources = program_sources();
  ASSERT_GT(sources.size(), 100);
  const QStringList paths = data_folder_paths(sources);
  for (const char* expected : {"DATA_DIR", "DB_PATH", "kept_saves_path", "device_language_path",
                               "settings_path", "lan_dir", "unsent_folder"})
    EXPECT_TRUE(paths.contains(QLatin1String(expected))) << expected;
  const QStringList around = writes_outside_the_mechanism(sources, paths);
  EXPECT_TRUE(around.isEmpty()) << around.join(QLatin1Char('\n')).toStdString();
}

// Each way of writing planted in a file of the program that reaches the
// data folder (through the database's path, or a function made from it in
// another file) is named; a file made NewOnly and owner-only is not.
TEST(ShopFilesSourceTest, AWritePlantedInTheDataFolderIsNamed) {
  const QStringList program_paths = data_folder_paths(program_sources());
  ASSERT_TRUE(program_paths.contains(QLatin1String("DB_PATH")));
  const QString head =
      QStringLiteral("void planted(const QString& from) {\n  const QString path = DB_PATH() + \".tmp\";\n");
  const struct {
    const char* name;
    QString body;
    bool named;
  } cases[] = {
      {"a file opened with the umask's mode", "QFile file(path);\nfile.open(QIODevice::WriteOnly);", true},
      {"owner-only permissions on a file that may be there",
       "QFile file(path);\nfile.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | "
       "QFileDevice::WriteOwner);",
       true},
      {"a new file open to the group",
       "QFile file(path);\nfile.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | "
       "QFileDevice::WriteOwner | QFileDevice::ReadGroup);",
       true},
      {"a new file without permissions",
       "QFile file(path);\nfile.open(QIODevice::NewOnly | QIODevice::WriteOnly);", true},
      {"a copy", "QFile(from).copy(path);", true},
      {"a copy by name", "QFile::copy(from, path);", true},
      {"a rename into the folder", "QFile::rename(from, path);", true},
      {"a file renamed into the folder", "QFile file(from);\nfile.rename(path);", true},
      {"an archive made",
       "int code = 0;\nzip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | "
       "ZIP_TRUNCATE, &code);",
       true},
      {"an archive rewritten", "int code = 0;\nzip_open(QFile::encodeName(path).constData(), 0, &code);",
       true},
      {"a database made",
       "sqlite3* db = nullptr;\nsqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | "
       "SQLITE_OPEN_CREATE, nullptr);",
       true},
      {"a database opened the old way",
       "sqlite3* db = nullptr;\nsqlite3_open(path.toUtf8().constData(), &db);", true},
      {"a stream", "std::ofstream out(path.toStdString());", true},
      {"a new file, owner-only",
       "QFile file(path);\nfile.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | "
       "QFileDevice::WriteOwner);",
       false},
      {"an archive read", "int code = 0;\nzip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool through_a_function : {false, true}) {
      Sources sources;
      QString text = head + c.body + QStringLiteral("\n}\n");
      if (through_a_function) {
        sources.insert(
            QStringLiteral("accounting_pos/planted_path.cpp"),
            QStringLiteral("QString planted_folder() { return QFileInfo(DB_PATH()).absolutePath(); }\n"));
        text.replace(QStringLiteral("DB_PATH() + \".tmp\""), QStringLiteral("planted_folder() + \"/x.tmp\""));
      }
      sources.insert(QStringLiteral("accounting_pos/planted.cpp"), text);
      const QStringList named =
          writes_outside_the_mechanism(sources, data_folder_paths(sources, program_paths));
      EXPECT_EQ(named.size(), c.named ? 1 : 0)
          << through_a_function << ": " << named.join(", ").toStdString();
    }
  }
}

}  // namespace
}  // namespace tarnu
