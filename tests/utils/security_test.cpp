/*
 * Checks field encryption from both ends: through encrypt_value and decrypt_value, and by opening
 * or making the same tokens with a Fernet built directly on the key in local_secrets. The key
 * lives in two places, the database row and a process-wide cache, and many tests change one
 * without the other to see which is used. A test that edits the row must call reset_cache before
 * it can expect the new key to take effect.
 */
#include "accounting_pos/utils/security.h"

#include <QCryptographicHash>
#include <QDir>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/platform/device_identity.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

// Compared as a whole string, so rewording the message in the implementation means changing it
// here too.
const QString kForeign = QStringLiteral("Decryption failed: the value was encrypted by another database or device.");

class FieldEncryption : public testing::ProtectedDbTest {
 protected:
  // Reads the row itself and not the cache, so a test can tell the stored key from the one in use.
  static QByteArray database_key() { return stored_secret_value(FIELD_KEY_NAME).toLatin1(); }

  static qint64 key_rows() {
    return local_session([](Connection& c) {
      return c.execute("SELECT COUNT(*) FROM local_secrets WHERE key = ?", {FIELD_KEY_NAME}).scalar().toLongLong();
    });
  }

  // Turns the outcome into text that can be compared. A call that succeeds yields a marker unlike
  // the expected messages, and an exception not derived from TarnuException passes through and
  // fails the test.
  template <class F>
  static QString error_of(F&& call) {
    try {
      call();
    } catch (const TarnuException& e) {
      return e.message();
    }
    return QStringLiteral("<no error>");
  }
};

TEST_F(FieldEncryption, EmptyValuesStayEmpty) {
  EXPECT_EQ(encrypt_value(QString()), QString());
  EXPECT_EQ(encrypt_value(QStringLiteral("")), QString());
  EXPECT_EQ(decrypt_value(QString()), QString());
  EXPECT_EQ(decrypt_value(QStringLiteral("")), QString());
}

TEST_F(FieldEncryption, TokensRoundTripAndNeverRepeat) {
  struct Case {
    QString text;
    int token_length;
  };
  // A Fernet token holds 57 bytes besides the ciphertext, which is padded to the next multiple of
  // 16. 15 bytes pad to 16, giving 73 bytes or 100 base64 characters; 16 bytes gain a whole
  // padding block, giving 89 bytes or 120 characters.
  const Case cases[] = {
      {QStringLiteral("0551234567"), 100},
      {QStringLiteral("123456789012345"), 100},        // 15 bytes
      {QStringLiteral("1234567890123456"), 120},       // 16 bytes
      {QStringLiteral("مرحبا"), 100},                  // 10 UTF-8 bytes
      {QStringLiteral("شارع الملك فهد، الرياض"), 140},  // 41 UTF-8 bytes
  };
  for (const Case& c : cases) {
    const QString a = encrypt_value(c.text);
    const QString b = encrypt_value(c.text);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), c.token_length) << c.text.toStdString();
    // The prefix encodes the version byte 0x80 and the top of the 64-bit time stamp. The final B
    // holds while the clock in seconds lies between 2^30 and 2^31 - 1.
    EXPECT_TRUE(a.startsWith("gAAAAAB"));
    EXPECT_EQ(decrypt_value(a), c.text);
    EXPECT_EQ(decrypt_value(b), c.text);
  }
}

TEST_F(FieldEncryption, TokensAreUnderTheStoredDatabaseKey) {
  const Fernet stored(database_key());
  EXPECT_EQ(stored.decrypt(encrypt_value("abc").toLatin1()), QByteArray("abc"));
  // Any age and any time stamp, also one in the future.
  EXPECT_EQ(decrypt_value(QString::fromLatin1(stored.encrypt_at_time("old", 1, QByteArray(16, 'i')))), "old");
  EXPECT_EQ(decrypt_value(QString::fromLatin1(stored.encrypt_at_time("new", 99999999999LL, QByteArray(16, 'i')))),
            "new");
}

TEST_F(FieldEncryption, ForeignValuesAreRefused) {
  // A well-formed token under a different key, so it fails on authentication, whereas the other
  // two inputs are not valid tokens at all. The user sees one message for the three cases.
  const QString other_database = QString::fromLatin1(Fernet(Fernet::generate_key()).encrypt("0551234567"));
  EXPECT_EQ(error_of([&] { decrypt_value(QStringLiteral("0551234567")); }), kForeign);
  EXPECT_EQ(error_of([&] { decrypt_value(other_database); }), kForeign);
  EXPECT_EQ(error_of([&] { decrypt_value(QStringLiteral("gAAAAABnot-a-token")); }), kForeign);
}

TEST_F(FieldEncryption, LegacyDeviceKeyStillDecrypts) {
  // Rebuilds the derivation independently: SHA-256 over the device identifier followed by the
  // salt, then URL-safe base64. Changing either input or their order would make values encrypted
  // under the old key unreadable.
  const QByteArray expected_key = QCryptographicHash::hash((device_identifier() + LEGACY_KEY_SALT).toUtf8(),
                                                           QCryptographicHash::Sha256)
                                      .toBase64(QByteArray::Base64UrlEncoding);
  EXPECT_EQ(LEGACY_KEY_SALT.size(), 26);
  EXPECT_TRUE(LEGACY_KEY_SALT.startsWith(':'));
  ASSERT_EQ(legacy_field_key(), expected_key);
  const QString old_token = QString::fromLatin1(Fernet(expected_key).encrypt(QStringLiteral("قديم").toUtf8()));
  EXPECT_EQ(decrypt_value(old_token), QStringLiteral("قديم"));
  // Never used to encrypt.
  EXPECT_THROW(Fernet(expected_key).decrypt(encrypt_value("x").toLatin1()), InvalidToken);
}

TEST_F(FieldEncryption, PlaintextThatIsNotUtf8IsAnErrorOfItsOwn) {
  // The byte 0xff cannot occur in UTF-8. The token itself is valid under the database key, so the
  // failure arises after decryption, when the bytes are turned into text.
  const QString token = QString::fromLatin1(Fernet(database_key()).encrypt(QByteArray("\xff\xfe\xfd")));
  const QString message = error_of([&] { decrypt_value(token); });
  EXPECT_NE(message, kForeign);
  EXPECT_TRUE(message.startsWith("Decryption failed")) << message.toStdString();
}

TEST_F(FieldEncryption, PreparationMadeOneKeyAndEnsureKeepsIt) {
  const QByteArray key = database_key();
  EXPECT_EQ(key_rows(), 1);
  // 32 key bytes take 44 base64 characters, the last one padding.
  EXPECT_EQ(key.size(), 44);
  EXPECT_TRUE(key.endsWith('='));
  local_session([](Connection& c) { ensure_field_key(c); });
  EXPECT_EQ(key_rows(), 1);
  EXPECT_EQ(database_key(), key);
}

TEST_F(FieldEncryption, MissingKeyIsCreatedByFirstUseAndCommitted) {
  local_session([](Connection& c) { c.execute("DELETE FROM local_secrets WHERE key = ?", {FIELD_KEY_NAME}); });
  // Without this, a key still in the cache could serve the call and no row would be written.
  reset_cache();
  const QString token = encrypt_value("x");
  EXPECT_EQ(key_rows(), 1);
  EXPECT_EQ(Fernet(database_key()).decrypt(token.toLatin1()), QByteArray("x"));
}

TEST_F(FieldEncryption, KeyCreatedInsideARolledBackUnitIsNotKept) {
  local_session([](Connection& c) { c.execute("DELETE FROM local_secrets WHERE key = ?", {FIELD_KEY_NAME}); });
  // The key is inserted on the caller's connection, so it belongs to the caller's transaction and
  // disappears with it when a later step throws.
  EXPECT_THROW(local_session([](Connection& c) {
                 ensure_field_key(c);
                 throw UserError("later step failed");
               }),
               UserError);
  EXPECT_EQ(key_rows(), 0);
}

TEST_F(FieldEncryption, KeyWhoseFirstUseFailsToCommitIsNotCached) {
  local_session([](Connection& c) {
    c.execute("DELETE FROM local_secrets WHERE key = ?", {FIELD_KEY_NAME});
    // A deferred foreign key that only the commit checks makes it fail.
    c.execute("CREATE TABLE parent_rows (id INTEGER PRIMARY KEY)");
    c.execute("CREATE TABLE child_rows (parent_id INTEGER REFERENCES parent_rows(id) DEFERRABLE INITIALLY DEFERRED)");
    // No parent row 99 exists, so inserting the key succeeds and the violation surfaces at commit.
    // This relies on the connection enforcing foreign keys.
    c.execute("CREATE TRIGGER fail_commit AFTER INSERT ON local_secrets BEGIN INSERT INTO child_rows VALUES (99); END");
  });
  reset_cache();
  EXPECT_TRUE(error_of([] { encrypt_value("x"); }).startsWith("Encryption failed: "));
  EXPECT_EQ(key_rows(), 0);

  local_session([](Connection& c) { c.execute("DROP TRIGGER fail_commit"); });
  // Nothing may be encrypted under a key the database never stored.
  const QString token = encrypt_value("x");
  EXPECT_EQ(key_rows(), 1);
  // Forces a reload from the row. Had the token been made with the key from the failed attempt, it
  // could not be decrypted now.
  reset_cache();
  EXPECT_EQ(decrypt_value(token), "x");
}

TEST_F(FieldEncryption, ResetCacheLoadsTheKeyOfTheFileNowInPlace) {
  encrypt_value("warm the cache");
  const QString before = encrypt_value("before");
  // Another database file takes the place of the live one (a restore).
  const QByteArray other_key = Fernet::generate_key();
  local_session([&](Connection& c) {
    // Changes the row behind the cache's back, which is why the old token still decrypts until the
    // reset below.
    c.execute("UPDATE local_secrets SET value = ? WHERE key = ?", {QString::fromLatin1(other_key), FIELD_KEY_NAME});
  });
  EXPECT_EQ(decrypt_value(before), "before");  // still the cached key
  reset_cache();
  EXPECT_EQ(error_of([&] { decrypt_value(before); }), kForeign);
  EXPECT_EQ(Fernet(other_key).decrypt(encrypt_value("after").toLatin1()), QByteArray("after"));
}

TEST_F(FieldEncryption, InvalidStoredKeyFailsAndKeepsTheCache) {
  const QString good = encrypt_value("cached");
  // The third value is valid base64 and has 44 characters like a good key, but decodes to 31 bytes
  // instead of 32, so checking the text length alone would let it through.
  for (const QString& bad : {QStringLiteral("short"), QStringLiteral("مفتاح"),
                             QString::fromLatin1(QByteArray(31, 'k').toBase64(QByteArray::Base64UrlEncoding))}) {
    local_session([&](Connection& c) {
      c.execute("UPDATE local_secrets SET value = ? WHERE key = ?", {bad, FIELD_KEY_NAME});
    });
    EXPECT_ANY_THROW(local_session([](Connection& c) { ensure_field_key(c); }));
    EXPECT_EQ(decrypt_value(good), "cached");  // previous cipher kept
  }
  // Drops the cipher that kept working through the loop, leaving just the last bad key in the row
  // to load.
  reset_cache();
  EXPECT_TRUE(error_of([] { encrypt_value("x"); }).startsWith("Encryption failed: "));
  EXPECT_ANY_THROW(decrypt_value(good));
}

TEST_F(FieldEncryption, SafeUnderConcurrentUseAndResets) {
  // The stored key stays the same throughout, so a reset may cause a reload but must not change
  // any result.
  const QByteArray key = database_key();
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        try {
          const QString text = QStringLiteral("قيمة %1-%2").arg(t).arg(i);
          const QString token = encrypt_value(text);
          if (decrypt_value(token) != text || Fernet(key).decrypt(token.toLatin1()) != text.toUtf8()) ++failures;
        } catch (const std::exception& e) {
          // Reports the exception text only if it is the first failure of any kind; later ones are
          // just counted, which keeps 360 round trips from flooding the output.
          if (++failures == 1) ADD_FAILURE() << e.what();
        }
      }
    });
  }
  std::thread resetter([&] {
    while (!stop) {
      reset_cache();
      std::this_thread::yield();
    }
  });
  // Workers finish before stop is set, so resets continue for as long as encryption runs. The
  // resetter must also be joined, since destroying a joinable thread ends the process.
  for (auto& thread : threads) thread.join();
  stop = true;
  resetter.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tarnu
