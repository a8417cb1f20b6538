// The certificate folder and the credentials row of one VAT number and
// environment.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/utils/security.h"
#include "support/migrated_db.h"

namespace tarnu {
namespace {

unsigned mode_of(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class StorageTest : public testing::MigratedDbTest {
 protected:
  void SetUp() override {
    MigratedDbTest::SetUp();
    qunsetenv("PROGRAMDATA");
    reset_cache();
  }
  void TearDown() override {
    qunsetenv("PROGRAMDATA");
    MigratedDbTest::TearDown();
  }
  QVariant column(const QString& sql) { return db_->execute(sql).fetchone()->values().value(0); }
};

TEST_F(StorageTest, FolderUnderTheRootNamedAfterCompanyAndEnvironment) {
  const QString fallback = QDir(DATA_DIR()).filePath("certificates");
  EXPECT_EQ(certificates_root(), fallback);
  qputenv("PROGRAMDATA", "");
  EXPECT_EQ(certificates_root(), fallback);
  const ZatcaStorage store(QStringLiteral("  300000000000003 "), QStringLiteral(" simulation "));
  EXPECT_EQ(store.company_id(), "300000000000003");
  EXPECT_EQ(store.folder(), fallback + "/300000000000003/ simulation ");
  EXPECT_TRUE(QDir(store.folder()).exists());
  EXPECT_NO_THROW(ZatcaStorage("300000000000003", " simulation "));

  const QString program_data = app_dir_.path() + "/programdata";
  qputenv("PROGRAMDATA", program_data.toUtf8());
  EXPECT_EQ(certificates_root(), program_data + "/TarnuPOS/Certificates");
  EXPECT_TRUE(QDir(ZatcaStorage("7", "production").folder()).exists());
  EXPECT_EQ(ZatcaStorage("7", "production").certificate_path(),
            program_data + "/TarnuPOS/Certificates/7/production/certificate.pem");
}

TEST_F(StorageTest, NamesThatAreNoPlainFolderAreRefused) {
  const QList<QPair<QString, QString>> cases = {{"", "simulation"},      {"   ", "simulation"}, {".", "simulation"},
                                                {"..", "simulation"},    {"../x", "simulation"}, {"a\\b", "simulation"},
                                                {"300", ""},             {"300", "."},           {"300", ".."},
                                                {"300", "../../../etc"}, {"300", "a/b"}};
  for (const auto& [company, environment] : cases) {
    SCOPED_TRACE((company + " | " + environment).toStdString());
    EXPECT_THROW(ZatcaStorage(company, environment), ZatcaConfigError);
  }
  EXPECT_FALSE(QDir(DATA_DIR() + "/x").exists());
  EXPECT_FALSE(QDir(DATA_DIR() + "/certificates/300").exists());
}

TEST_F(StorageTest, FilesAreReplacedWholeAndTheKeyIsOwnerOnly) {
  ZatcaStorage store("300", "simulation");
  // An older key file readable by others is narrowed by the replacement.
  QFile old(store.private_key_path());
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old key");
  old.close();
  ::chmod(QFile::encodeName(store.private_key_path()).constData(), 0644);
  store.save_private_key("-----BEGIN EC PRIVATE KEY-----\nnew\n");
  EXPECT_EQ(store.load_private_key_pem(), "-----BEGIN EC PRIVATE KEY-----\nnew\n");
  EXPECT_EQ(mode_of(store.private_key_path()), 0600u);
  EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files), QStringList{"private.pem"});

  store.save_certificate(" \n TUlJQ2VydA== \r\n");
  EXPECT_EQ(store.load_certificate_b64(), "TUlJQ2VydA==");
  QFile certificate(store.certificate_path());
  ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
  EXPECT_EQ(certificate.readAll(), "TUlJQ2VydA==");
  EXPECT_THROW(store.save_certificate(QStringLiteral("شهادة")), std::invalid_argument);
  EXPECT_EQ(store.load_certificate_b64(), "TUlJQ2VydA==");

  store.save_config({{"vat_number", "300"}, {"environment", "simulation"}, {"organization_name", QStringLiteral("متجر")}});
  QFile config(store.config_path());
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(config.readAll()),
            QStringLiteral("{\n  \"vat_number\": \"300\",\n  \"environment\": \"simulation\",\n  \"organization_name\": \"متجر\"\n}"));

  ZatcaStorage empty("301", "simulation");
  EXPECT_THROW(empty.load_private_key_pem(), std::runtime_error);
  EXPECT_THROW(empty.load_certificate_b64(), std::runtime_error);
}

TEST_F(StorageTest, CredentialsRowKeepsItsSecretEncrypted) {
  ZatcaStorage store("300", "simulation");
  EXPECT_FALSE(store.load_credentials());
  store.update_status("Failed");  // no row: nothing happens
  EXPECT_EQ(column("SELECT COUNT(*) FROM einvoicing_credentials").toInt(), 0);

  store.save_credentials("300", "TOKEN-1", "secret-one", "11", "2030-01-01 00:00:00", "Connected");
  const QVariant id = column("SELECT id FROM einvoicing_credentials");
  const QVariant created = column("SELECT created_at FROM einvoicing_credentials");
  EXPECT_NE(column("SELECT secret FROM einvoicing_credentials").toString(), "secret-one");
  store.save_credentials("300", "TOKEN-2", "secret-two", "22", "2031-01-01 00:00:00", "ConnectedWithWarnings");
  EXPECT_EQ(column("SELECT COUNT(*) FROM einvoicing_credentials").toInt(), 1);
  EXPECT_EQ(column("SELECT id FROM einvoicing_credentials"), id);
  EXPECT_EQ(column("SELECT created_at FROM einvoicing_credentials"), created);

  std::optional<QVariantMap> row = store.load_credentials();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("secret"), "secret-two");
  EXPECT_EQ(row->value("binary_security_token"), "TOKEN-2");
  EXPECT_EQ(row->value("request_id"), "22");
  EXPECT_EQ(row->value("status"), "ConnectedWithWarnings");
  EXPECT_EQ(row->value("provider"), "zatca");
  EXPECT_EQ(row->value("certificate_path"), store.certificate_path());
  EXPECT_EQ(row->value("private_key_path"), store.private_key_path());

  store.update_status("Failed");
  EXPECT_EQ(store.load_credentials()->value("status"), "Failed");
  EXPECT_FALSE(ZatcaStorage("300", "production").load_credentials());

  store.save_credentials("300", "T", "", "", "", "Connected");
  EXPECT_EQ(column("SELECT secret FROM einvoicing_credentials").toString(), "");
  EXPECT_EQ(store.load_credentials()->value("secret"), "");
  // A secret stored in clear (or by another database) comes back as stored.
  db_->execute("UPDATE einvoicing_credentials SET secret = 'plain-text'");
  db_->commit();
  EXPECT_EQ(store.load_credentials()->value("secret"), "plain-text");
  db_->execute("UPDATE einvoicing_credentials SET provider = 'other'");
  db_->commit();
  EXPECT_FALSE(store.load_credentials());
}

}  // namespace
}  // namespace tarnu
