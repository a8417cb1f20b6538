/*
 * Tests the Fernet class against a fixed token, against damaged keys and tokens, and against
 * Python's cryptography package, along with the hash and comparison helpers. A token is base64url
 * text around a version byte, an 8-byte time, a 16-byte IV, the ciphertext and a 32-byte HMAC over
 * all that comes before it. Tests that need a repeatable token pass their own time and IV to
 * encrypt_at_time(), while the others use encrypt() and check the result by decrypting it.
 */
#include "accounting_pos/utils/fernet.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tarnu {
namespace {

// Base64url text of 32 bytes: the first 16 sign the token and the last 16 encrypt it. The literal
// token in MatchesPublishedTestVector depends on this key.
const QByteArray kKey = QByteArrayLiteral("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");

QByteArray iv_0_to_15() {
  QByteArray iv;
  for (char i = 0; i < 16; ++i) iv.append(i);
  return iv;
}

QByteArray decode(const QByteArray& token) { return QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding); }
// Keeps the "=" padding, so a token that is decoded and encoded without a change comes out the
// same and is still accepted.
QByteArray encode(const QByteArray& raw) { return raw.toBase64(QByteArray::Base64UrlEncoding); }

TEST(Fernet, MatchesPublishedTestVector) {
  const Fernet fernet(kKey);
  const QByteArray expected = QByteArrayLiteral(
      "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==");
  EXPECT_EQ(fernet.encrypt_at_time("hello", 499162800, iv_0_to_15()), expected);
  EXPECT_EQ(fernet.decrypt(expected), QByteArray("hello"));
}

TEST(Fernet, TokenLengthFollowsPlaintextLength) {
  const Fernet fernet(Fernet::generate_key());
  for (int n : {0, 1, 15, 16, 17, 31, 32, 100, 1000}) {
    const QByteArray plain(n, 'x');
    const QByteArray token = fernet.encrypt(plain);
    // The 57 bytes are version 1, time 8, IV 16 and HMAC 32. The ciphertext always gains 1 to 16
    // bytes of padding, so 15 bytes fill one block and 16 need two. For n = 15 that is 73 bytes,
    // or 25 groups of three and 100 characters; for n = 16 it is 89 bytes and 120 characters.
    const qint64 expected = 4 * ((57 + 16 * (n / 16 + 1) + 2) / 3);
    EXPECT_EQ(token.size(), expected) << n;
    EXPECT_TRUE(token.startsWith("gAAAAAB")) << n;
    EXPECT_EQ(fernet.decrypt(token), plain) << n;
  }
  EXPECT_EQ(fernet.encrypt("123456789012345").size(), 100);
}

// Both calls may fall in the same second, so the difference has to come from a fresh IV in each
// call.
TEST(Fernet, SameTextGivesDifferentTokens) {
  const Fernet fernet(Fernet::generate_key());
  const QByteArray a = fernet.encrypt("secret");
  const QByteArray b = fernet.encrypt("secret");
  EXPECT_NE(a, b);
  EXPECT_EQ(fernet.decrypt(a), "secret");
  EXPECT_EQ(fernet.decrypt(b), "secret");
}

TEST(Fernet, NoAgeLimitInEitherDirection) {
  const Fernet fernet(kKey);
  EXPECT_EQ(fernet.decrypt(fernet.encrypt_at_time("old", 0, iv_0_to_15())), "old");
  // This time is about 41 billion seconds, beyond 32 bits, so it also shows that the full 64-bit
  // field is accepted.
  EXPECT_EQ(fernet.decrypt(fernet.encrypt_at_time("future", 4102444800LL * 10, iv_0_to_15())), "future");
}

TEST(Fernet, GeneratedKeysAre44CharactersOf32Bytes) {
  const QByteArray a = Fernet::generate_key();
  EXPECT_EQ(a.size(), 44);
  EXPECT_TRUE(a.endsWith('='));
  EXPECT_EQ(decode(a).size(), 32);
  EXPECT_NE(a, Fernet::generate_key());
}

TEST(Fernet, RejectsMalformedKeys) {
  // Checking the text length is not enough: 31 and 33 bytes also encode to 44 characters, with two
  // and no "=" signs, so the decoded size must be tested as well.
  const QByteArray cases[] = {
      "",
      "short",
      kKey.left(43),                        // padding missing
      encode(QByteArray(31, 'k')),          // 31 bytes
      encode(QByteArray(33, 'k')),          // 33 bytes
      QByteArray(kKey).replace(5, 1, "*"),  // outside the alphabet
      QByteArray(kKey).replace(0, 1, "\xc3\xa9"),
  };
  // The braces matter: Fernet(key) as a statement would declare a new variable named key instead
  // of building an object from it.
  for (const QByteArray& key : cases) EXPECT_THROW(Fernet{key}, InvalidFernetKey) << key.constData();
}

TEST(Fernet, RejectsEveryKindOfBadToken) {
  const Fernet fernet(kKey);
  const QByteArray good = fernet.encrypt("payload that spans two blocks!!");
  const QByteArray raw = decode(good);
  // Flips the lowest bit of one raw byte and encodes again, so the token stays valid base64 and
  // only its content is wrong.
  auto flipped = [&](int index) {
    QByteArray copy = raw;
    copy[index] = static_cast<char>(copy[index] ^ 0x01);
    return encode(copy);
  };
  struct Case {
    const char* name;
    QByteArray token;
  };
  // The flipped positions fall in separate fields: time is bytes 1 to 8, IV 9 to 24, and
  // ciphertext starts at 25. The 31-byte text gives 89 raw bytes and therefore one "=", so the
  // case that removes padding really changes the token.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"plain text", "0501234567"},
      {"not base64", QByteArray(good).replace(10, 1, "!")},
      {"padding removed", QByteArray(good).replace("=", "")},
      {"version byte", flipped(0)},
      {"time stamp", flipped(3)},
      {"iv", flipped(12)},
      {"ciphertext", flipped(30)},
      {"mac", flipped(raw.size() - 1)},
      {"truncated", encode(raw.left(raw.size() - 1))},
      {"header only", encode(raw.left(25))},
      {"other key", Fernet(Fernet::generate_key()).encrypt("payload that spans two blocks!!")},
  };
  for (const Case& c : cases) EXPECT_THROW(fernet.decrypt(c.token), InvalidToken) << c.name;
}

TEST(Fernet, BadPaddingUnderValidMacIsRejected) {
  // A well-signed token whose plaintext padding is wrong (made by hand).
  const Fernet fernet(kKey);
  const QByteArray raw = decode(kKey);
  const QByteArray signing = raw.left(16);
  QByteArray body;
  body.append('\x80').append(QByteArray(8, '\0')).append(iv_0_to_15()).append(QByteArray(16, '\x55'));
  // The HMAC is computed before it is appended and so covers everything ahead of it. The token
  // passes that check and fails only when the padding is removed, yet it ends in the same
  // InvalidToken.
  body.append(hmac_sha256(signing, body));
  EXPECT_THROW(fernet.decrypt(encode(body)), InvalidToken);
}

TEST(CryptoPrimitives, HmacAndShaMatchKnownValues) {
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256("Jefe", "what do ya want for nothing?").toHex(),
            QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  EXPECT_EQ(hmac_sha256(QByteArray(), QByteArray()).toHex(),
            QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
  EXPECT_EQ(sha256("abc").toHex(),
            QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // Inputs of different length compare as unequal instead of being read past the shorter one.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_TRUE(constant_time_equals(QByteArray(), QByteArray()));
  EXPECT_EQ(secure_random_bytes(32).size(), 32);
}

// Runs a Python snippet with the `cryptography` package; skips when absent.
class PythonFernet : public ::testing::Test {
 protected:
  // The import is tried first because python3 may be installed without the package; a skip here
  // keeps the test body from running.
  void SetUp() override {
    testing::ensure_core_app();
    python_ = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python_.isEmpty()) GTEST_SKIP() << "python3 not installed";
    if (run("import cryptography.fernet").isNull()) GTEST_SKIP() << "python3-cryptography not installed";
  }

  // Standard output of the snippet, or a null array when it failed.
  QByteArray run(const QString& code, const QStringList& args = {}) {
    QProcess process;
    process.start(python_, QStringList{QStringLiteral("-c"), code} + args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
      return QByteArray();
    }
    QByteArray out = process.readAllStandardOutput().trimmed();
    // A successful snippet that prints nothing must not return a null array, since null means
    // failure. The import check in SetUp() prints nothing and relies on this.
    return out.isNull() ? QByteArray("") : out;
  }

  QString python_;
};

TEST_F(PythonFernet, PythonOpensOurTokenAndWeOpenTheirs) {
  const QByteArray key = Fernet::generate_key();
  const Fernet fernet(key);
  const QByteArray plain = QStringLiteral("رقم الهاتف 0551234567").toUtf8();

  const QByteArray ours = fernet.encrypt(plain);
  // The plaintext travels as hex, so neither Python's output encoding nor trimmed() in run() can
  // alter its bytes.
  const QByteArray opened = run(QStringLiteral("import sys\nfrom cryptography.fernet import Fernet\n"
                                               "sys.stdout.write(Fernet(sys.argv[1].encode()).decrypt("
                                               "sys.argv[2].encode()).hex())"),
                                {QString::fromLatin1(key), QString::fromLatin1(ours)});
  EXPECT_EQ(QByteArray::fromHex(opened), plain);

  const QByteArray theirs = run(QStringLiteral("import sys\nfrom cryptography.fernet import Fernet\n"
                                               "sys.stdout.write(Fernet(sys.argv[1].encode()).encrypt("
                                               "bytes.fromhex(sys.argv[2])).decode())"),
                                {QString::fromLatin1(key), QString::fromLatin1(plain.toHex())});
  ASSERT_FALSE(theirs.isEmpty());
  EXPECT_EQ(fernet.decrypt(theirs), plain);
}

}  // namespace
}  // namespace tarnu
