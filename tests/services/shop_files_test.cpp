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

#include <sys/stat.h>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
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

}  // namespace
}  // namespace tarnu
