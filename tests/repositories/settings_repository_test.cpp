/*
 * Checks how system settings and the single store record are turned into database text and read
 * back as typed values. Tests write through the repository and inspect the stored row with direct
 * SQL, or plant a row with SQL and read it through the repository, so each direction is checked
 * apart from the other. Two plain tests cover the static conversion and key-matching functions
 * without a database. The rest start from a prepared database, and those that need an empty table
 * delete its rows first.
 */
#include <cmath>

#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/utils/fernet.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Pairs the repository under test with helpers that reach the same tables through db_session, past
// its serialising, casting and encryption.
class SettingsRepositoryTest : public testing::PreparedDbTest {
 protected:
  // Plants a row exactly as given, so a test can store text or types that the repository's own
  // write would convert or encrypt. On an existing key the REPLACE removes the old row first, and
  // columns not named here fall back to their defaults.
  void put_raw(const QString& key, const QVariant& value, const QString& type) {
    db_session([&](Connection& c) {
      c.execute(QStringLiteral("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES (?, ?, ?)"),
                {key, value, type});
    });
  }
  // Gives an empty record when the key has no row, so every field then reads as null or empty
  // text. Check a non-empty field first before trusting an isNull() result.
  Record raw(const QString& key) {
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT * FROM system_settings WHERE key = ?"), {key}).fetchone_map().value_or(
          Record());
    });
  }
  QVariant raw_store(const QString& column) {
    // A column name cannot be bound as a parameter, so it is spliced into the SQL; pass literals
    // only.
    return db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT %1 FROM store_settings WHERE id = 1").arg(column)).scalar();
    });
  }
  // Encrypts under a key that is dropped on return, so the repository cannot open the token. Each
  // call gives a different token; keep the result if it is to be compared later.
  static QString foreign_token() {
    return QString::fromLatin1(Fernet(Fernet::generate_key()).encrypt("0551234567"));
  }

  SettingsRepository repo;
};

// The type follows the variant, not its content: the text "1" stays text while the integer 30 is a
// number. A double keeps its fraction mark, so 30.0 becomes "30.0" and not "30", and very large or
// small values take an exponent of at least two digits.
TEST(SettingsSerialisation, ValuesBecomeTextAndNewKeysGetTheirType) {
  struct Case {
    QVariant value;
    const char* text;
    const char* type;
  } cases[] = {
      {true, "1", "bool"},
      {false, "0", "bool"},
      {30, "30", "number"},
      {qint64(-7), "-7", "number"},
      {30.0, "30.0", "number"},
      {0.01, "0.01", "number"},
      {1e16, "1e+16", "number"},
      {0.00001, "1e-05", "number"},
      {QStringLiteral("abc"), "abc", "text"},
      {QStringLiteral("1"), "1", "text"},
      {QVariant(), "None", "text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsRepository::_serialize_value(c.value), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(SettingsRepository::_infer_type(c.value), QString::fromUtf8(c.type)) << c.text;
  }
}

TEST(SettingsSerialisation, SecretKeysAreFoundByMarkerInAnyCase) {
  // A marker may sit inside a longer word, so even keyboard_layout counts as secret.
  for (const char* key : {"backup_encryption_password", "CLOUD_TOKEN", "api_key", "keyboard_layout", "x_secret",
                          "AuthMode"}) {
    EXPECT_TRUE(SettingsRepository::is_secret_key(QString::fromLatin1(key))) << key;
  }
  for (const char* key : {"app_language", "idle_lock_minutes", "pos_default_printer"}) {
    EXPECT_FALSE(SettingsRepository::is_secret_key(QString::fromLatin1(key))) << key;
  }
}

TEST_F(SettingsRepositoryTest, TypedReadsOfStoredTexts) {
  // Clears the seeded settings, so the size and first-row checks below see just the planted rows.
  db_session([](Connection& c) { c.execute(QStringLiteral("DELETE FROM system_settings")); });
  EXPECT_TRUE(repo.get_system_settings().isEmpty());
  EXPECT_TRUE(repo.list_system_settings().isEmpty());

  // Blanks around a value are ignored (" 3e2 " gives 300.0), a number that does not parse gives
  // 0.0, including "1,000" with its separator, and an unknown type such as "other" returns the
  // text itself.
  struct Case {
    const char* stored;
    const char* type;
    QVariant expected;
  } cases[] = {
      {"1", "bool", true},       {"true", "bool", true},   {" true ", "bool", true}, {"True", "bool", true},
      {"yes", "bool", true},     {"نعم", "bool", true},    {"TRUE", "bool", true},   {"on", "bool", true},
      {"0", "bool", false},      {"", "bool", false},      {"no", "bool", false},    {"15", "number", 15.0},
      {"2.50", "number", 2.5},   {" 3e2 ", "number", 300.0}, {"", "number", 0.0},   {"abc", "number", 0.0},
      {"1,000", "number", 0.0},  {"80mm", "text", "80mm"}, {"7", "other", "7"},
  };
  int n = 0;
  // Padding gives k00 to k18, so text order equals case order; unpadded, k10 would sort before k2.
  for (const Case& c : cases) put_raw(QStringLiteral("k%1").arg(n++, 2, 10, QLatin1Char('0')), QString::fromUtf8(c.stored), c.type);
  const QVariantMap typed = repo.get_system_settings();
  n = 0;
  for (const Case& c : cases) {
    const QVariant got = typed.value(QStringLiteral("k%1").arg(n++, 2, 10, QLatin1Char('0')));
    // Types are compared separately because QVariant equality converts between numeric types: an
    // integer 15 would equal the expected 15.0.
    EXPECT_EQ(got.typeId(), c.expected.typeId()) << c.stored << " as " << c.type;
    EXPECT_EQ(got, c.expected) << c.stored << " as " << c.type;
  }
  const Records listed = repo.list_system_settings();
  ASSERT_EQ(listed.size(), n);
  EXPECT_EQ(listed.first().value("key").toString(), QStringLiteral("k00"));
  EXPECT_EQ(listed.first().value("value").toString(), QStringLiteral("1")) << "the listing does not cast";
  // The exact key list also shows that sync_status, present in the raw row, stays out of the
  // listing.
  EXPECT_EQ(listed.first().keys(), (QStringList{"description", "key", "value", "value_type"}));
}

TEST_F(SettingsRepositoryTest, WritesKeepTheTypeOfTheFirstInsert) {
  repo.update_system_setting("new_flag", true);
  repo.update_system_setting("new_count", 30);
  repo.update_system_setting("new_ratio", 30.0);
  repo.update_system_setting("new_text", QStringLiteral("abc"));
  EXPECT_EQ(raw("new_flag").value("value").toString(), QStringLiteral("1"));
  EXPECT_EQ(raw("new_flag").value("value_type").toString(), QStringLiteral("bool"));
  EXPECT_EQ(raw("new_count").value("value").toString(), QStringLiteral("30"));
  EXPECT_EQ(raw("new_count").value("value_type").toString(), QStringLiteral("number"));
  EXPECT_EQ(raw("new_ratio").value("value").toString(), QStringLiteral("30.0"));
  EXPECT_EQ(raw("new_text").value("value_type").toString(), QStringLiteral("text"));
  EXPECT_EQ(raw("new_text").value("sync_status").toString(), QStringLiteral("pending"));
  EXPECT_TRUE(raw("new_text").value("description").isNull());

  // Seeded key: the type and description stay, only the value changes.
  const QString description = raw("allow_negative_stock").value("description").toString();
  // Text written to a bool row: the stored "1" is read by the row's type, so it comes back as
  // true.
  repo.update_system_setting("allow_negative_stock", QStringLiteral("1"));
  EXPECT_EQ(raw("allow_negative_stock").value("value_type").toString(), QStringLiteral("bool"));
  EXPECT_EQ(raw("allow_negative_stock").value("description").toString(), description);
  EXPECT_EQ(repo.get_system_settings().value("allow_negative_stock"), QVariant(true));

  // The reverse case: false is serialised to "0", but the row was first inserted as text, so it
  // reads back as the string "0" and not as a bool.
  repo.update_system_setting("new_text", false);
  EXPECT_EQ(repo.get_system_settings().value("new_text"), QVariant(QStringLiteral("0")));
}

TEST_F(SettingsRepositoryTest, SecretSettingsAreStoredAsTokens) {
  repo.update_system_setting("backup_encryption_password", QStringLiteral("s3cret-كلمة"));
  const QString stored = raw("backup_encryption_password").value("value").toString();
  // Tokens differ on each encryption, so only the opening is compared; it comes from the version
  // byte and the high bytes of the timestamp that start a Fernet token.
  EXPECT_TRUE(stored.startsWith("gAAAAAB")) << stored.toStdString();
  EXPECT_EQ(repo.get_system_settings().value("backup_encryption_password").toString(), QStringLiteral("s3cret-كلمة"));

  repo.update_system_setting("CLOUD_TOKEN", QStringLiteral("t"));
  EXPECT_TRUE(raw("CLOUD_TOKEN").value("value").toString().startsWith("gAAAAAB"));
  // A secret can be typed too. The value is encrypted after serialising while value_type stays
  // readable, so a read must decrypt before it casts; the token itself would not cast to true.
  repo.update_system_setting("auth_enabled", true);
  EXPECT_TRUE(raw("auth_enabled").value("value").toString().startsWith("gAAAAAB"));
  EXPECT_EQ(raw("auth_enabled").value("value_type").toString(), QStringLiteral("bool"));
  EXPECT_EQ(repo.get_system_settings().value("auth_enabled"), QVariant(true));

  // An empty secret is stored as empty text, not as a token. The comparison treats NULL and ''
  // alike.
  repo.update_system_setting("backup_encryption_password", QString());
  EXPECT_EQ(raw("backup_encryption_password").value("value").toString(), QString());
  EXPECT_EQ(repo.get_system_settings().value("backup_encryption_password").toString(), QString());

  // Plain text and tokens of another key are returned as stored.
  put_raw("legacy_api_key", "plain-value", "text");
  const QString foreign = foreign_token();
  put_raw("other_secret", foreign, "text");
  const QVariantMap typed = repo.get_system_settings();
  EXPECT_EQ(typed.value("legacy_api_key").toString(), QStringLiteral("plain-value"));
  EXPECT_EQ(typed.value("other_secret").toString(), foreign);
  // The listing decrypts as the typed read does, and likewise hands back a token it cannot open.
  for (const Record& row : repo.list_system_settings()) {
    if (row.value("key") == "CLOUD_TOKEN") {
      EXPECT_EQ(row.value("value").toString(), QStringLiteral("t"));
    }
    if (row.value("key") == "other_secret") {
      EXPECT_EQ(row.value("value").toString(), foreign);
    }
  }
}

TEST_F(SettingsRepositoryTest, StoreRecordIsMadeOnFirstReadAndPersonalFieldsAreEncrypted) {
  // Removes the seeded row, so the next read has to create it with the defaults checked below.
  db_session([](Connection& c) { c.execute(QStringLiteral("DELETE FROM store_settings")); });
  const Record first = repo.get_store_settings();
  EXPECT_EQ(first.value("id").toInt(), 1);
  EXPECT_EQ(first.value("store_name").toString(), QStringLiteral("متجري"));
  EXPECT_EQ(first.value("currency").toString(), QString());
  EXPECT_EQ(first.value("receipt_footer").toString(), QStringLiteral("شكراً لزيارتكم"));
  EXPECT_EQ(first.value("phone").toString(), QString());
  // The second read must find the row made by the first; comparing whole records catches any
  // column that changed between them.
  EXPECT_EQ(repo.get_store_settings(), first);

  // The blanks around the name are deliberate: it is stored untrimmed.
  repo.update_store_settings({{"store_name", " متجر النور "}, {"phone", "0551234567"}, {"currency", "ر.س"},
                              {"tax_number", "300000000000003"}, {"address", "الرياض"}});
  EXPECT_TRUE(raw_store("phone").toString().startsWith("gAAAAAB"));
  EXPECT_TRUE(raw_store("address").toString().startsWith("gAAAAAB"));
  EXPECT_EQ(raw_store("sync_status").toString(), QStringLiteral("pending"));
  Record store = repo.get_store_settings();
  EXPECT_EQ(store.value("store_name").toString(), QStringLiteral(" متجر النور "));
  EXPECT_EQ(store.value("phone").toString(), QStringLiteral("0551234567"));
  EXPECT_EQ(store.value("address").toString(), QStringLiteral("الرياض"));

  // Missing optional fields are cleared.
  repo.update_store_settings({{"store_name", "B"}});
  store = repo.get_store_settings();
  for (const char* field : {"tax_number", "phone", "address", "currency", "receipt_footer"}) {
    EXPECT_EQ(store.value(field).toString(), QString()) << field;
  }

  // Without a name nothing is written.
  EXPECT_ANY_THROW(repo.update_store_settings({{"phone", "1"}}));
  // The name from the previous update survives, so the failed call left the row as it was.
  EXPECT_EQ(repo.get_store_settings().value("store_name").toString(), QStringLiteral("B"));

  // Plain text reads back unchanged; a token no key opens reads as empty.
  db_session([&](Connection& c) {
    // Written by SQL because an update through the repository would encrypt both fields with its
    // own key.
    c.execute(QStringLiteral("UPDATE store_settings SET phone = ?, address = ? WHERE id = 1"),
              {QStringLiteral("0500000000"), foreign_token()});
  });
  store = repo.get_store_settings();
  EXPECT_EQ(store.value("phone").toString(), QStringLiteral("0500000000"));
  // Differs from system settings, where a token that cannot be opened comes back as stored.
  EXPECT_EQ(store.value("address").toString(), QString());
}

TEST_F(SettingsRepositoryTest, UpdateCreatesAMissingStoreRow) {
  // No read may come between this delete and the update: get_store_settings would create the row
  // itself and the insert path of the update would go untested.
  db_session([](Connection& c) { c.execute(QStringLiteral("DELETE FROM store_settings")); });
  repo.update_store_settings({{"store_name", "جديد"}, {"receipt_footer", "مع السلامة"}});
  const Record store = repo.get_store_settings();
  EXPECT_EQ(store.value("store_name").toString(), QStringLiteral("جديد"));
  EXPECT_EQ(store.value("receipt_footer").toString(), QStringLiteral("مع السلامة"));
}

}  // namespace
}  // namespace tarnu
