#pragma once

// Password-encrypted backup files: "TNBAKENC1", a 16-byte salt, then one
// Fernet token of the whole ZIP archive. The key comes from the password
// alone, so a backup restores on any computer by whoever knows it.

#include <QByteArray>
#include <QString>

#include "accounting_pos/core/errors.h"

namespace tarnu {

inline const QByteArray BACKUP_MAGIC = QByteArrayLiteral("TNBAKENC1");
constexpr int BACKUP_SALT_LEN = 16;
constexpr int BACKUP_PBKDF2_ITERATIONS = 200000;
inline const QString ENCRYPTED_BACKUP_SUFFIX = QStringLiteral(".tnenc");

// An encrypted backup and no password at hand (thrown by the restore).
class BackupPasswordRequired : public UserError {
 public:
  BackupPasswordRequired()
      : UserError(QStringLiteral("هذه النسخة الاحتياطية مشفّرة، يرجى إدخال كلمة المرور")) {}
  using UserError::UserError;
};

// Not an encrypted backup, or a password that does not open it.
class BackupPasswordError : public UserError {
 public:
  using UserError::UserError;
};

// A file that cannot be opened, read or written.
class FileAccessError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// PBKDF2-HMAC-SHA256 (200000 rounds, 32 bytes) of the UTF-8 password with
// `salt`, as the 44-character Fernet key text. The password is used as given.
QByteArray derive_backup_key(const QString& password, const QByteArray& salt);

// True exactly when the file begins with the magic; false for short,
// missing or unreadable files.
bool is_encrypted_backup(const QString& path);

// Writes MAGIC + fresh salt + token of the plain file to `encrypted_path`.
// An empty password: UserError "كلمة مرور تشفير النسخ الاحتياطية مطلوبة",
// and no file is touched.
void encrypt_backup_file(const QString& plain_path, const QString& encrypted_path, const QString& password);

// Writes the plain archive to `output_path` only after the token opened.
// BackupPasswordError for a file without the magic or a token that does
// not open (wrong password, corrupt or cut-off file: the message says it is
// one or the other and names the file).
void decrypt_backup_file(const QString& encrypted_path, const QString& output_path, const QString& password);

}  // namespace tarnu
