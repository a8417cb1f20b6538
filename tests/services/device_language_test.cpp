// The interface language of one device: its own choice, kept in its data
// folder, before the shop's default kept in the shared database.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/settings_service.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

class DeviceLanguageTest : public testing::PreparedDbTest {
 protected:
  static void write_device_file(const QByteArray& text) {
    QDir().mkpath(QFileInfo(device_language_path()).absolutePath());
    QFile file(device_language_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  static void set_shop_language(const QVariant& value) {
    db_session([&](Connection& c) {
      c.execute(QStringLiteral("DELETE FROM system_settings WHERE key = 'app_language'"));
      if (value.isValid())
        c.execute(QStringLiteral("INSERT INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text')"),
                  {value});
    });
  }
  static QString shop_language() {
    return SettingsService().get_system_settings().value(QStringLiteral("app_language")).toString();
  }
};

TEST_F(DeviceLanguageTest, TheDevicesOwnChoiceComesBeforeTheShopsDefault) {
  struct Case {
    const char* why;
    QByteArray device_file;  // empty: no file
    QVariant shop;           // invalid: not stored
    const char* shown;
  };
  const QList<Case> cases = {
      {"a device that has not chosen reads the shop's default", {}, "en", "en"},
      {"the shop's default stored in Arabic", {}, "ar", "ar"},
      {"nothing stored anywhere", {}, QVariant(), "ar"},
      {"an unknown shop code", {}, "EN", "ar"},
      {"the device chose English", R"({"language": "en"})", "ar", "en"},
      {"the device chose Arabic", R"({"language": "ar"})", "en", "ar"},
      {"a malformed file counts as no choice", "{language", "en", "en"},
      {"a code the program does not know counts as no choice", R"({"language": "EN"})", "en", "en"},
      {"a language that is not a text counts as no choice", R"({"language": 1})", "en", "en"},
  };
  for (const Case& row : cases) {
    QFile::remove(device_language_path());
    if (!row.device_file.isEmpty()) write_device_file(row.device_file);
    set_shop_language(row.shop);
    SettingsService shop;
    EXPECT_EQ(device_language(), QString::fromLatin1(row.shown)) << row.why;
    EXPECT_EQ(device_language(shop), QString::fromLatin1(row.shown)) << row.why;
  }
}

TEST_F(DeviceLanguageTest, ChoosingKeepsTheChoiceOnTheDeviceAndLeavesTheShopsDefault) {
  set_shop_language("ar");
  EXPECT_EQ(chosen_device_language(), QString());
  choose_device_language(QStringLiteral("en"));
  EXPECT_EQ(device_language(), QStringLiteral("en"));
  EXPECT_EQ(shop_language(), QStringLiteral("ar")) << "no other device's screens change";
  EXPECT_TRUE(QFileInfo(device_language_path()).absolutePath() == QDir(DATA_DIR()).absolutePath());

  // A field another version keeps beside it stays; an unknown code is kept as Arabic.
  write_device_file(R"({"language": "en", "kept": 7})");
  choose_device_language(QStringLiteral(" en"));
  QFile file(device_language_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(stored.value("language").toString(), "ar");
  EXPECT_EQ(stored.value("kept").toInt(), 7);
  EXPECT_EQ(shop_language(), QStringLiteral("ar"));
}

TEST_F(DeviceLanguageTest, AChoiceThatCannotBeWrittenIsRefused) {
  set_shop_language("ar");
  // The file's place taken by a folder: the new file cannot replace it.
  ASSERT_TRUE(QDir().mkpath(device_language_path()));
  QString refusal;
  try {
    choose_device_language(QStringLiteral("en"));
  } catch (const DeviceLanguageError& e) {
    refusal = Translator(QStringLiteral("en")).refusal(e.message());
  }
  // What failed, where, and what to look at, in the reader's language.
  EXPECT_TRUE(refusal.startsWith(QStringLiteral("The file ") + QDir::toNativeSeparators(device_language_path()) +
                                 QStringLiteral(" could not be written")))
      << refusal.toStdString();
  EXPECT_EQ(device_language(), QStringLiteral("ar"));
  EXPECT_EQ(shop_language(), QStringLiteral("ar"));
}

// Where the language of the screens comes from is one function: any other
// reader of the shop's stored language would let a till's choice reach the
// main device's screens again.
TEST(DeviceLanguageSource, OnlyTheOneFunctionReadsTheShopsStoredLanguage) {
  // The seed defines the stored default row; the one function reads it.
  const QSet<QString> allowed = {QStringLiteral("accounting_pos/services/device_language.cpp"),
                                 QStringLiteral("accounting_pos/database/seed.cpp")};
  const QRegularExpression key_in_literal(QStringLiteral(R"re("(?:[^"\\\n]|\\.)*\bapp_language\b(?:[^"\\\n]|\\.)*")re"));
  const QDir root(QStringLiteral(TARNU_SOURCE_TREE));
  QStringList readers;
  int files = 0;
  QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    ++files;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    const QString relative = root.relativeFilePath(path);
    if (key_in_literal.match(text).hasMatch() && !allowed.contains(relative)) readers << relative;
  }
  EXPECT_GT(files, 100) << "the source tree was not found";
  EXPECT_TRUE(readers.isEmpty()) << readers.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace tarnu
