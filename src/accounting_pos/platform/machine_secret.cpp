#include "accounting_pos/platform/machine_secret.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "accounting_pos/platform/device_identity.h"
#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
struct KdfFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// AES-256 key from the machine identifier (HKDF-SHA256).
QByteArray machine_key() {
  const QByteArray ikm = device_identifier().toUtf8();
  static const QByteArray salt("tarnu machine secret");
  static const QByteArray info("lan device token");
  std::unique_ptr<EVP_PKEY_CTX, KdfFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  QByteArray key(32, '\0');
  size_t length = static_cast<size_t>(key.size());
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), bytes(key), &length) <= 0) {
    throw PlatformError(QStringLiteral("cannot derive the machine key"));
  }
  return key;
}

QByteArray prefix() { return QByteArray(MACHINE_SECRET_PREFIX); }

}  // namespace

bool is_machine_protected(const QString& stored) { return stored.startsWith(QLatin1String(MACHINE_SECRET_PREFIX)); }

QString protect_for_machine(const QString& plain) {
  const QByteArray key = machine_key();
  const QByteArray message = plain.toUtf8();
  QByteArray nonce(kNonceBytes, '\0');
  if (RAND_bytes(bytes(nonce), kNonceBytes) != 1) throw PlatformError(QStringLiteral("no random bytes"));
  QByteArray sealed(message.size() + 16, '\0');
  QByteArray tag(kTagBytes, '\0');
  const QByteArray aad = prefix();
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(sealed), &len, bytes(message), static_cast<int>(message.size())) != 1) {
    throw PlatformError(QStringLiteral("cannot protect the secret"));
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(sealed) + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(tag)) != 1) {
    throw PlatformError(QStringLiteral("cannot protect the secret"));
  }
  sealed.resize(total + len);
  return QLatin1String(MACHINE_SECRET_PREFIX) + QString::fromLatin1((nonce + sealed + tag).toBase64());
}

QString unprotect_for_machine(const QString& stored) {
  const QString body = stored.mid(static_cast<qsizetype>(sizeof(MACHINE_SECRET_PREFIX) - 1));
  const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!is_machine_protected(stored) || !decoded || decoded.decoded.size() < kNonceBytes + kTagBytes) {
    throw PlatformError(QStringLiteral("the protected secret is damaged"));
  }
  const QByteArray& data = decoded.decoded;
  const QByteArray nonce = data.left(kNonceBytes);
  const QByteArray tag = data.right(kTagBytes);
  const QByteArray sealed = data.mid(kNonceBytes, data.size() - kNonceBytes - kTagBytes);
  const QByteArray key = machine_key();
  const QByteArray aad = prefix();
  QByteArray plain(sealed.size() + 16, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(sealed), static_cast<int>(sealed.size())) != 1) {
    throw PlatformError(QStringLiteral("the protected secret is damaged"));
  }
  const int total = len;
  QByteArray tag_copy = tag;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag_copy)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &len) != 1) {
    throw PlatformError(QStringLiteral("the secret was protected on another machine or altered"));
  }
  plain.resize(total + len);
  return QString::fromUtf8(plain);
}

}  // namespace tarnu
