/*
 * Checks that a backup archive can be encrypted with a password, recognised, and decrypted to the
 * same bytes, and that each kind of failure gives its own error. An encrypted file is a 9-byte
 * magic, a 16-byte random salt and a Fernet token from byte 25 on; the key is derived from the
 * password and that salt. Tests write an input into the fixture's temporary folder, run the
 * functions on paths, and read the results back. Failed decryptions must leave the output path as
 * it was.
 */
#include "accounting_pos/utils/backup_crypto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "accounting_pos/utils/fernet.h"

namespace tarnu {
namespace {

// Reported when the magic is missing. It is kept apart from the message below because another
// password cannot help with such a file.
const QString kNotEncrypted = QStringLiteral("ملف النسخة الاحتياطية غير مشفّر بالتنسيق المتوقع أو تالف");
// What a token that does not open reports: either cause, and the file.
QString damaged_or_wrong(const QString& file_name) {
  // A failed token check cannot tell a wrong password from damaged bytes, so the text names both
  // causes. It carries the bare file name, not the full path.
  return QStringLiteral("تعذر فتح النسخة الاحتياطية %1: الملف تالف أو كلمة المرور غير صحيحة").arg(file_name);
}

class BackupCrypto : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // The file is flushed and closed when the function returns, so the path it hands back can be
  // read at once.
  QString write(const QString& name, const QByteArray& content) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  }

  // A file that cannot be opened reads as empty. Where empty content is the expected result, check
  // separately that the file exists.
  static QByteArray read(const QString& file_path) {
    QFile file(file_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Expects `call` to throw BackupPasswordError with `message`.
  template <class F>
  static void expect_backup_error(F&& call, const QString& message) {
    // Only BackupPasswordError is caught; an exception of an unrelated type escapes and fails the
    // test on its own.
    try {
      call();
      ADD_FAILURE() << "no error thrown";
    } catch (const BackupPasswordError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }

  // A ZIP-like archive with every byte value.
  static QByteArray sample_archive() {
    QByteArray data("PK\x03\x04", 4);
    // 7 and 256 share no factor, so i * 7 % 256 runs through all 256 values before it repeats.
    // With the 4 leading bytes the archive is 5004 bytes long.
    for (int i = 0; i < 5000; ++i) data.append(static_cast<char>(i * 7 % 256));
    return data;
  }

  // Each test gets its own folder, which is deleted together with the fixture, so file names may
  // repeat between tests.
  QTemporaryDir dir_;
};

TEST_F(BackupCrypto, RoundTripGivesIdenticalArchive) {
  const QByteArray archive = sample_archive();
  const QString plain = write("backup.zip", archive);
  encrypt_backup_file(plain, path("backup.tnenc"), QStringLiteral("كلمة سر 123"));

  const QByteArray encrypted = read(path("backup.tnenc"));
  EXPECT_TRUE(encrypted.startsWith("TNBAKENC1"));
  // A token holds 57 bytes besides the ciphertext, and padding always adds 1 to 16 bytes. For 5004
  // bytes: 5004 / 16 + 1 = 313 blocks or 5008 bytes, plus 57 is 5065, which base64 turns into 4 *
  // 1689 = 6756 characters; with the 25 bytes in front the file has 6781.
  EXPECT_EQ(encrypted.size(), 25 + 4 * ((57 + 16 * (archive.size() / 16 + 1) + 2) / 3));
  EXPECT_EQ(read(plain), archive);  // input untouched

  decrypt_backup_file(path("backup.tnenc"), path("restored.zip"), QStringLiteral("كلمة سر 123"));
  EXPECT_EQ(read(path("restored.zip")), archive);
}

TEST_F(BackupCrypto, FileIsMagicSaltAndTokenUnderPbkdf2Key) {
  const QString plain = write("a.zip", "archive bytes");
  encrypt_backup_file(plain, path("a.tnenc"), "pw");
  const QByteArray file = read(path("a.tnenc"));
  // Takes the file apart by hand instead of calling decrypt_backup_file, so a layout change made
  // in both directions at once would still be noticed.
  const QByteArray salt = file.mid(9, 16);
  const Fernet cipher(derive_backup_key("pw", salt));
  EXPECT_EQ(cipher.decrypt(file.mid(25)), QByteArray("archive bytes"));
}

// A fixed expected key guards the backups users already have: another round count, text encoding
// or hash would still pass the round trip but could no longer open older files.
TEST_F(BackupCrypto, DerivedKeyIsPbkdf2OfUtf8Password) {
  // PBKDF2-HMAC-SHA256 of the UTF-8 password, 200000 rounds, base64url.
  EXPECT_EQ(derive_backup_key(QStringLiteral("كلمة"), "0123456789abcdef"),
            QByteArray("v22eI7dZJytMgW5Em1rfExSJPfDx5NA_aqCGh3eLkh4="));
}

TEST_F(BackupCrypto, SameArchiveTwiceGivesDifferentFilesThatBothOpen) {
  const QString plain = write("b.zip", sample_archive());
  encrypt_backup_file(plain, path("1.tnenc"), "pw");
  encrypt_backup_file(plain, path("2.tnenc"), "pw");
  const QByteArray one = read(path("1.tnenc"));
  const QByteArray two = read(path("2.tnenc"));
  // The salts must differ, so the same password leads to a different key for each file.
  EXPECT_NE(one.mid(9, 16), two.mid(9, 16));
  EXPECT_NE(one, two);
  decrypt_backup_file(path("1.tnenc"), path("1.zip"), "pw");
  decrypt_backup_file(path("2.tnenc"), path("2.zip"), "pw");
  EXPECT_EQ(read(path("1.zip")), sample_archive());
  EXPECT_EQ(read(path("2.zip")), sample_archive());
}

TEST_F(BackupCrypto, EmptyArchiveGives125ByteFile) {
  const QString plain = write("empty.zip", QByteArray());
  encrypt_backup_file(plain, path("empty.tnenc"), "pw");
  // Empty input still gets one full padding block: 57 + 16 = 73 bytes become 100 base64
  // characters, and 25 + 100 = 125.
  EXPECT_EQ(QFileInfo(path("empty.tnenc")).size(), 125);
  decrypt_backup_file(path("empty.tnenc"), path("empty.out"), "pw");
  EXPECT_TRUE(QFileInfo::exists(path("empty.out")));
  EXPECT_EQ(read(path("empty.out")), QByteArray());
}

TEST_F(BackupCrypto, DetectsEncryptedFilesByMagicOnly) {
  const QString plain = write("c.zip", sample_archive());
  encrypt_backup_file(plain, path("c.tnenc"), "pw");
  QDir(dir_.path()).mkdir("folder");
  struct Case {
    QString file;
    bool expected;
  };
  // Nothing beyond the magic is examined, so nine bytes alone count as encrypted although they
  // cannot be decrypted. The comparison is case-sensitive, and a missing path or a folder gives
  // false instead of an error.
  const Case cases[] = {
      {path("c.tnenc"), true},
      {write("magic_only", "TNBAKENC1"), true},
      {plain, false},
      {write("empty", QByteArray()), false},
      {write("short", "TNBAKEN"), false},
      {write("lower", "tnbakenc1xxxxxxxxxxxxxxxx"), false},
      {path("missing.tnenc"), false},
      {path("folder"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_encrypted_backup(c.file), c.expected) << c.file.toStdString();
}

TEST_F(BackupCrypto, EmptyPasswordRefusedBeforeAnyFileWork) {
  const QString plain = write("d.zip", sample_archive());
  // A null QString and an empty one are distinct states in Qt; both must be refused.
  for (const QString& password : {QString(), QStringLiteral("")}) {
    try {
      encrypt_backup_file(plain, path("d.tnenc"), password);
      ADD_FAILURE() << "no error thrown";
    } catch (const BackupPasswordError&) {
      ADD_FAILURE() << "wrong error type";
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("كلمة مرور تشفير النسخ الاحتياطية مطلوبة"));
    }
    EXPECT_FALSE(QFileInfo::exists(path("d.tnenc")));
  }
  // Even a missing input file is not looked at.
  EXPECT_THROW(encrypt_backup_file(path("nothing.zip"), path("d.tnenc"), QString()), UserError);
}

TEST_F(BackupCrypto, FileWithoutMagicIsRejectedAsNotEncrypted) {
  // Empty content belongs here too: without the magic a file is not encrypted, rather than
  // damaged.
  for (const QByteArray& content : {QByteArray("PK\x03\x04 zip archive"), QByteArray("SQLite format 3"), QByteArray()}) {
    const QString input = write("plain.bin", content);
    expect_backup_error([&] { decrypt_backup_file(input, path("out.zip"), "pw"); }, kNotEncrypted);
    EXPECT_FALSE(QFileInfo::exists(path("out.zip")));
  }
}

TEST_F(BackupCrypto, UnopenableFilesLeaveExistingOutputAlone) {
  const QString plain = write("e.zip", sample_archive());
  encrypt_backup_file(plain, path("e.tnenc"), "right");
  const QByteArray full = read(path("e.tnenc"));
  const QByteArray previous_output = "previous output";

  struct Case {
    const char* name;
    QByteArray file;
    QString password;
  };
  QByteArray corrupt = full;
  // Byte 100 lies in the token, which starts at 25, while byte 12 below is the fourth byte of the
  // salt. Flipping a salt bit leaves the token intact but derives another key. Writing through the
  // index detaches the copy, so full stays unchanged.
  corrupt[100] = static_cast<char>(corrupt[100] ^ 0x04);
  QByteArray salt_changed = full;
  salt_changed[12] = static_cast<char>(salt_changed[12] ^ 0x01);
  const Case cases[] = {
      {"wrong password", full, "wrong"},
      {"empty password", full, QString()},
      {"trimmed password", full, " right"},
      {"cut after byte 30", full.left(30), "right"},
      {"cut inside salt", full.left(15), "right"},
      {"magic alone", full.left(9), "right"},
      {"corrupt token", corrupt, "right"},
      {"changed salt", salt_changed, "right"},
      {"token dropped last byte", full.left(full.size() - 1), "right"},
  };
  for (const Case& c : cases) {
    const QString input = write("case.tnenc", c.file);
    // Rewritten in each round, so every case starts with an output file that a failed decryption
    // could spoil.
    write("out.zip", previous_output);
    expect_backup_error([&] { decrypt_backup_file(input, path("out.zip"), c.password); },
                        damaged_or_wrong("case.tnenc"));
    EXPECT_EQ(read(path("out.zip")), previous_output) << c.name;
  }
}

// Blanks belong to the password. Trimming it on one side only would lock users out of their own
// backups.
TEST_F(BackupCrypto, PasswordIsUsedWithoutTrimming) {
  const QString plain = write("f.zip", "data");
  encrypt_backup_file(plain, path("f.tnenc"), " pw ");
  expect_backup_error([&] { decrypt_backup_file(path("f.tnenc"), path("f.out"), "pw"); },
                      damaged_or_wrong("f.tnenc"));
  decrypt_backup_file(path("f.tnenc"), path("f.out"), " pw ");
  EXPECT_EQ(read(path("f.out")), QByteArray("data"));
}

TEST_F(BackupCrypto, MissingInputFileIsAFileError) {
  // A missing file is reported as a file error and not as a password error, and no output is
  // created in either direction.
  EXPECT_THROW(encrypt_backup_file(path("none.zip"), path("x.tnenc"), "pw"), FileAccessError);
  EXPECT_THROW(decrypt_backup_file(path("none.tnenc"), path("x.zip"), "pw"), FileAccessError);
  EXPECT_FALSE(QFileInfo::exists(path("x.tnenc")));
  EXPECT_FALSE(QFileInfo::exists(path("x.zip")));
}

TEST(BackupPasswordRequiredError, CarriesTheUserMessage) {
  const BackupPasswordRequired error;
  EXPECT_EQ(error.message(), QStringLiteral("هذه النسخة الاحتياطية مشفّرة، يرجى إدخال كلمة المرور"));
  // Binding to UserError shows that code which handles user errors in general can also show this
  // message.
  const UserError& as_user_error = error;
  EXPECT_FALSE(as_user_error.message().isEmpty());
}

}  // namespace
}  // namespace tarnu
