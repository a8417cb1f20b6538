/*
 * Implements Fernet tokens, plus the random, hash and HMAC helpers they share with other code, on
 * top of OpenSSL. Encryption lays out version, time stamp, IV and ciphertext, appends an HMAC over
 * all of that and encodes the result as base64. Decryption goes the other way and checks structure
 * and HMAC before any ciphertext reaches AES. The time stamp is written but not compared with the
 * clock, so tokens do not expire here.
 */
#include "accounting_pos/utils/fernet.h"

#include <QDateTime>
#include <QtEndian>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tarnu {

namespace {

constexpr char kVersion = '\x80';
constexpr int kHeaderLen = 1 + 8 + 16;  // version, time stamp, IV
constexpr int kMacLen = 32;
constexpr int kBlock = 16;

// The const overload reads without copying. The other calls data(), which detaches a shared
// QByteArray, so writing through the pointer leaves other copies untouched.
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }
unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

// Strict padded URL-safe base64; nullopt-like empty result with ok=false on junk.
QByteArray urlsafe_b64decode(const QByteArray& text, bool* ok) {
  *ok = false;
  // Padded base64 comes in groups of four characters, so any other length is refused before
  // decoding.
  if (text.size() % 4 != 0) return {};
  auto result = QByteArray::fromBase64Encoding(
      text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return {};
  *ok = true;
  return result.decoded;
}

// Lets unique_ptr release the context on each way out, including the throws below.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx new_cipher_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError(QStringLiteral("EVP_CIPHER_CTX_new failed"));
  return ctx;
}

QByteArray aes128_cbc_encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
  auto ctx = new_cipher_ctx();
  // CBC padding adds 1 to 16 bytes, so one spare block is enough. For 20 bytes of input, the
  // update step writes 16 and the final step 16 more, 32 in all; 16 bytes of input also give 32.
  QByteArray out(plain.size() + kBlock, Qt::Uninitialized);
  int len1 = 0, len2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out), &len1, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len1, &len2) != 1) {
    throw CryptoError(QStringLiteral("AES-128-CBC encryption failed"));
  }
  out.truncate(len1 + len2);
  return out;
}

// Throws InvalidToken on a bad padding (the HMAC was already checked).
QByteArray aes128_cbc_decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher) {
  auto ctx = new_cipher_ctx();
  QByteArray out(cipher.size() + kBlock, Qt::Uninitialized);
  int len1 = 0, len2 = 0;
  // A set-up failure is not the token's fault, so it raises CryptoError; failures on the data
  // itself raise InvalidToken below.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) != 1)
    throw CryptoError(QStringLiteral("AES-128-CBC set-up failed"));
  if (EVP_DecryptUpdate(ctx.get(), bytes(out), &len1, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len1, &len2) != 1) {
    throw InvalidToken();
  }
  // The final step has removed the padding, so the two lengths add up to the size of the original
  // data.
  out.truncate(len1 + len2);
  return out;
}

}  // namespace

QByteArray secure_random_bytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  // A count of zero skips the generator and returns an empty array.
  if (count > 0 && RAND_bytes(bytes(out), count) != 1)
    throw CryptoError(QStringLiteral("The secure random source failed"));
  return out;
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& message) {
  QByteArray out(32, Qt::Uninitialized);
  size_t out_len = 0;
  // A zero-length key is legal for HMAC; OpenSSL wants a non-null pointer.
  static const unsigned char empty_key = 0;
  const unsigned char* key_ptr = key.isEmpty() ? &empty_key : bytes(key);
  // EVP_Q_mac returns a pointer to the output, null on failure, unlike the EVP calls above that
  // return 1 on success.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_ptr, static_cast<size_t>(key.size()),
                 bytes(message), static_cast<size_t>(message.size()), bytes(out), 32, &out_len) ||
      out_len != 32) {
    throw CryptoError(QStringLiteral("HMAC-SHA256 failed"));
  }
  return out;
}

QByteArray sha256(const QByteArray& data) {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int out_len = 0;
  if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(out), &out_len, EVP_sha256(),
                 nullptr) != 1 ||
      out_len != 32) {
    throw CryptoError(QStringLiteral("SHA-256 failed"));
  }
  return out;
}

bool constant_time_equals(const QByteArray& a, const QByteArray& b) {
  // Unequal lengths return at once, so only the content is compared in constant time, not the
  // length.
  if (a.size() != b.size()) return false;
  return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QByteArray urlsafe_b64encode(const QByteArray& data) { return data.toBase64(QByteArray::Base64UrlEncoding); }

Fernet::Fernet(const QByteArray& key) {
  bool ok = false;
  QByteArray raw = urlsafe_b64decode(key, &ok);
  if (!ok || raw.size() != 32) throw InvalidFernetKey();
  // The first half signs and the second half encrypts; swapping them would make existing tokens
  // unreadable.
  signing_key_ = raw.left(16);
  encryption_key_ = raw.mid(16);
}

QByteArray Fernet::generate_key() { return urlsafe_b64encode(secure_random_bytes(32)); }

QByteArray Fernet::encrypt(const QByteArray& data) const {
  // A new IV for each call makes equal data produce different tokens.
  return encrypt_at_time(data, QDateTime::currentSecsSinceEpoch(), secure_random_bytes(16));
}

QByteArray Fernet::encrypt_at_time(const QByteArray& data, qint64 unix_time, const QByteArray& iv) const {
  // AES reads 16 bytes from the IV pointer whatever the array's size, and decrypt finds the
  // ciphertext by assuming that length.
  if (iv.size() != 16) throw CryptoError(QStringLiteral("Fernet IV must be 16 bytes"));
  QByteArray body;
  body.reserve(kHeaderLen + data.size() + kBlock + kMacLen);
  body.append(kVersion);
  char stamp[8];
  // Big-endian on every platform, as the token format requires.
  qToBigEndian<quint64>(static_cast<quint64>(unix_time), stamp);
  body.append(stamp, 8);
  body.append(iv);
  body.append(aes128_cbc_encrypt(encryption_key_, iv, data));
  // The HMAC covers everything appended so far, version and time stamp included, so it has to be
  // the last part added.
  body.append(hmac_sha256(signing_key_, body));
  return urlsafe_b64encode(body);
}

QByteArray Fernet::verified_body(const QByteArray& token) const {
  bool ok = false;
  QByteArray body = urlsafe_b64decode(token, &ok);
  if (!ok || body.isEmpty() || body.at(0) != kVersion) throw InvalidToken();
  // Header, at least one cipher block, MAC; the ciphertext is whole blocks.
  const qsizetype cipher_len = body.size() - kHeaderLen - kMacLen;
  if (cipher_len < kBlock || cipher_len % kBlock != 0) throw InvalidToken();
  const QByteArray signed_part = body.left(body.size() - kMacLen);
  if (!constant_time_equals(hmac_sha256(signing_key_, signed_part), body.right(kMacLen))) throw InvalidToken();
  return body;
}

QByteArray Fernet::decrypt(const QByteArray& token) const {
  const QByteArray body = verified_body(token);
  // The IV follows one version byte and eight time stamp bytes, hence offset 9.
  const QByteArray iv = body.mid(9, 16);
  const QByteArray cipher = body.mid(kHeaderLen, body.size() - kHeaderLen - kMacLen);
  return aes128_cbc_decrypt(encryption_key_, iv, cipher);
}

}  // namespace tarnu
