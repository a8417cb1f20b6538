/*
 * Turns a plain backup archive into a password-locked file and back. Encryption derives a Fernet
 * key from the password and a new salt, then writes magic, salt and token in one piece; decryption
 * cuts the same three parts out at fixed offsets and derives the key again from the stored salt.
 * Both directions hold the whole file in memory, and failures reach the caller as exceptions.
 */
#include "accounting_pos/utils/backup_crypto.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/utils/fernet.h"

namespace tarnu {

namespace {

const QString kNotEncrypted = QStringLiteral("ملف النسخة الاحتياطية غير مشفّر بالتنسيق المتوقع أو تالف");
// A token that does not open: a wrong password and a cut-off or altered file
// look the same, so the message names both and the file.
QString damaged_or_wrong_password(const QString& path) {
  return QStringLiteral("تعذر فتح النسخة الاحتياطية %1: الملف تالف أو كلمة المرور غير صحيحة")
      .arg(QFileInfo(path).fileName());
}
const QString kPasswordNeeded = QStringLiteral("كلمة مرور تشفير النسخ الاحتياطية مطلوبة");

QByteArray read_whole_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FileAccessError(QStringLiteral("تعذر فتح الملف للقراءة: %1 (%2)").arg(path, file.errorString()));
  QByteArray data = file.readAll();
  // readAll has no failure result of its own, so the file's error state is what tells a broken
  // read from an empty file.
  if (file.error() != QFileDevice::NoError)
    throw FileAccessError(QStringLiteral("تعذر قراءة الملف: %1 (%2)").arg(path, file.errorString()));
  return data;
}

// Owner-only from the first byte: a decrypted archive lies beside the
// database until the restore is done.
void write_whole_file(const QString& path, const QByteArray& data) {
  if (!put_private_file(path, data))
    throw FileAccessError(QStringLiteral("تعذر الكتابة في الملف: %1 (%2)")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace

QByteArray derive_backup_key(const QString& password, const QByteArray& salt) {
  const QByteArray secret = password.toUtf8();
  QByteArray key(32, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                        BACKUP_PBKDF2_ITERATIONS, EVP_sha256(), 32,
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw CryptoError(QStringLiteral("PBKDF2 key derivation failed"));
  }
  // Fernet takes its key as base64 text, not as the 32 raw bytes.
  return urlsafe_b64encode(key);
}

bool is_encrypted_backup(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A file shorter than the magic yields fewer bytes here, so the comparison fails without a
  // separate size check.
  const QByteArray head = file.read(BACKUP_MAGIC.size());
  return head == BACKUP_MAGIC;
}

void encrypt_backup_file(const QString& plain_path, const QString& encrypted_path, const QString& password) {
  if (password.isEmpty()) throw UserError(kPasswordNeeded);
  // The salt gives one password a different key for each file. It is not secret, but without it
  // the key cannot be derived again.
  const QByteArray salt = secure_random_bytes(BACKUP_SALT_LEN);
  const Fernet cipher(derive_backup_key(password, salt));
  const QByteArray plain = read_whole_file(plain_path);
  const QByteArray token = cipher.encrypt(plain);
  write_whole_file(encrypted_path, BACKUP_MAGIC + salt + token);
}

void decrypt_backup_file(const QString& encrypted_path, const QString& output_path, const QString& password) {
  const QByteArray data = read_whole_file(encrypted_path);
  if (!data.startsWith(BACKUP_MAGIC)) throw BackupPasswordError(kNotEncrypted);
  // The magic is 9 bytes and the salt 16, so the token starts at offset 25; a file of 25 bytes or
  // fewer has none. For such a file mid() may return a short salt, which the size check rejects
  // before it is used.
  const qsizetype header = BACKUP_MAGIC.size() + BACKUP_SALT_LEN;
  const QByteArray salt = data.mid(BACKUP_MAGIC.size(), BACKUP_SALT_LEN);
  // Cut off inside the salt or before the token: nothing can open it.
  if (data.size() <= header) throw BackupPasswordError(damaged_or_wrong_password(encrypted_path));
  const QByteArray token = data.mid(header);
  const Fernet cipher(derive_backup_key(password, salt));
  QByteArray plain;
  // InvalidToken alone is translated for the user; other exceptions, such as a failed cipher
  // set-up, pass through unchanged.
  try {
    plain = cipher.decrypt(token);
  } catch (const InvalidToken&) {
    throw BackupPasswordError(damaged_or_wrong_password(encrypted_path));
  }
  write_whole_file(output_path, plain);
}

}  // namespace tarnu
