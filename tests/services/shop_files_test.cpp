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

// Every place in src/ that writes a file or makes a folder in the data
// folder does so through put_private_file and make_private_folder (config.h):
// a file there that opens a file for writing, saves, copies, makes a
// temporary file or a folder any other way is named with its line. A lock
// file (QLockFile heeds only the umask) is narrowed by make_private_file.
TEST(ShopFilesSourceTest, EveryWriteInTheDataFolderGoesThroughTheOneMechanism) {
  const QDir tree(QStringLiteral(TARNU_SOURCE_TREE));
  QMap<QString, QString> sources;
  for (QDirIterator it(tree.filePath(QStringLiteral("accounting_pos")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    sources.insert(tree.relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll()));
  }
  ASSERT_GT(sources.size(), 100);
  // The data folder's paths: DATA_DIR() and every function whose body
  // reaches it, until no more are found. The database file is SQLite's and
  // the restore's, each narrowing it where it is made.
  QStringList paths{QStringLiteral("DATA_DIR")};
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
  for (const char* expected : {"kept_saves_path", "device_language_path", "settings_path", "lan_dir", "unsent_folder"})
    EXPECT_TRUE(paths.contains(QLatin1String(expected))) << expected;
  static const QRegularExpression writes(QStringLiteral(
      R"(\bQSaveFile\b|QIODevice::(?:WriteOnly|ReadWrite|Append)|\bstd::ofstream\b|\bfopen\(|\bO_CREAT\b|\bmks?temps?\(|)"
      R"(\bmkostemp\(|\bQTemporaryFile\b|\.mkpath\(|\.mkdir\(|::mkdir\(|create_directories\(|QFile::copy\(|)"
      R"(std::filesystem::copy|\bQSettings\b|\bQLockFile\s+\w+\()"));
  QStringList around;
  for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
    if (it.key() == QLatin1String("accounting_pos/config.cpp")) continue;  // the mechanism itself
    const QString& text = it.value();
    bool in_data_folder = false;
    for (const QString& path : std::as_const(paths))
      if (text.contains(QRegularExpression(QStringLiteral("\\b%1\\(").arg(path)))) in_data_folder = true;
    if (!in_data_folder) continue;
    for (auto match = writes.globalMatch(text); match.hasNext();) {
      const QRegularExpressionMatch found = match.next();
      if (found.captured(0).startsWith(QLatin1String("QLockFile")) &&
          text.indexOf(QLatin1String("make_private_file("), found.capturedEnd()) >= 0)
        continue;
      const qsizetype line = text.left(found.capturedStart()).count(QLatin1Char('\n')) + 1;
      around << QStringLiteral("%1:%2 %3").arg(it.key()).arg(line).arg(found.captured(0));
    }
  }
  EXPECT_TRUE(around.isEmpty()) << around.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tarnu
