/*
 * Makes and keeps the main device's self-signed identity, builds the TLS contexts of both ends and
 * checks the peer by its fingerprint. server_context() and server_fingerprint() both go through
 * ensure_server_certificate(), which makes the key and certificate on first use, so they work from
 * the same files. A client context accepts whatever certificate it is shown, so its user must call
 * verify_fingerprint() after the handshake and before sending anything private. OpenSSL queues
 * errors per thread; the longer call sequences clear that queue first so a failure reports its own
 * errors.
 */
#include "accounting_pos/config.h"
#include <cerrno>
#include <cstring>

#include "accounting_pos/network/tls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "accounting_pos/network/settings.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/platform/private_file.h"

namespace tarnu::network {

namespace {

// 20 years of 365 days. ensure_server_certificate() looks only at whether the files exist, so
// reaching the end date does not bring a new identity.
constexpr long kValidDays = 7300;

// These deleters let unique_ptr free the OpenSSL objects on every way out, the exceptions of
// tls_fail() included.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The TLS library's queued errors as one text, after `what`.
[[noreturn]] void tls_fail(const QString& what) {
  QString detail;
  // ERR_get_error() removes the entry it returns, so the loop ends at 0 with the queue empty. Two
  // errors read "what: first; second".
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!detail.isEmpty()) detail += QStringLiteral("; ");
    detail += QString::fromLatin1(buffer);
  }
  throw TlsError(detail.isEmpty() ? what : what + QStringLiteral(": ") + detail);
}

QByteArray bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer; the copy made here outlives the BIO.
  return QByteArray(data, static_cast<qsizetype>(size));
}

struct Identity {
  QByteArray key_pem;
  QByteArray cert_pem;
};

Identity make_identity() {
  ERR_clear_error();
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) tls_fail(QStringLiteral("Cannot generate the key"));

  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) tls_fail(QStringLiteral("Cannot build the certificate"));

  // 20 random bytes are 160 bits. The shift by one below leaves at most 159, which keeps the
  // serial positive and within the 20 bytes X.509 allows: a first byte of FF becomes 7F.
  unsigned char random[20];
  if (RAND_bytes(random, sizeof random) != 1) tls_fail(QStringLiteral("No random bytes"));
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(random, sizeof random, nullptr));
  if (!serial || BN_rshift1(serial.get(), serial.get()) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    tls_fail(QStringLiteral("Cannot set the serial number"));
  }

  // A common name may hold 64 characters and the prefix takes 10, so a host name longer than 54
  // makes adding the entry fail.
  const QByteArray common_name = (QStringLiteral("Tarnu LAN ") + host_network()->host_name()).toUtf8();
  // This pointer belongs to the certificate and must not be freed. Using it as the issuer as well
  // makes the certificate self-signed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.constData()),
                                 static_cast<int>(common_name.size()), -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    tls_fail(QStringLiteral("Cannot set the certificate name"));
  }

  // Validity starts a day before now, so a clock less than a day behind still finds it valid. The
  // signature comes last because it covers all the fields set before it.
  time_t now = std::time(nullptr);
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), -1, 0, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, &now) ||
      X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    tls_fail(QStringLiteral("Cannot sign the certificate"));
  }

  // No cipher is given for the key, so server_context() can load it without a passphrase; its file
  // must stay private to the user.
  Bio key_bio(BIO_new(BIO_s_mem()));
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (!key_bio || !cert_bio ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) {
    tls_fail(QStringLiteral("Cannot write the key or the certificate"));
  }
  return {bio_text(key_bio.get()), bio_text(cert_bio.get())};
}

// The rename puts the new file in place of an existing target in one step, so a reader finds the
// old content or the new, not half of one. Both paths must be on the same file system.
void replace_file(const QString& temporary, const QString& target) {
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(target).toStdString(), error);
  if (error) {
    throw NetworkFileError(QStringLiteral("Cannot replace %1: %2").arg(target, QString::fromLocal8Bit(error.message().c_str())));
  }
}

// The certificate is no secret, but what the program writes in its data
// folder is its user's alone all the same.
void write_certificate_file(const QString& path, const QByteArray& data) {
  if (!put_private_file(path, data))
    throw NetworkFileError(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

bool both_present(const QPair<QString, QString>& paths) {
  return QFileInfo::exists(paths.first) && QFileInfo::exists(paths.second);
}

}  // namespace

// One text for each refusal in verify_fingerprint(), whether the certificate is missing, cannot be
// encoded or does not match.
QString pin_error_message() { return QStringLiteral("بصمة الجهاز الرئيسي لا تطابق البصمة المحفوظة عند الاقتران"); }

// The certificate comes first and the key second; callers rely on that order. lan_dir() creates
// the folder and may throw.
QPair<QString, QString> _paths() {
  const QDir folder(lan_dir());
  return {folder.filePath(QStringLiteral("server_cert.pem")), folder.filePath(QStringLiteral("server_key.pem"))};
}

QPair<QString, QString> ensure_server_certificate() {
  const QPair<QString, QString> paths = _paths();
  // The usual case, with the identity already made, ends here without taking the lock.
  if (both_present(paths)) return paths;

  // The service and the desktop program may both get here first: one makes
  // the identity, the other waits and then finds it.
  const QDir folder = QFileInfo(paths.first).dir();
  QLockFile lock(folder.filePath(QStringLiteral("identity.lock")));
  if (!lock.lock()) throw NetworkFileError(QStringLiteral("Cannot lock ") + folder.filePath(QStringLiteral("identity.lock")));
  make_private_file(folder.filePath(QStringLiteral("identity.lock")));  // QLockFile heeds only the umask
  // Looked at again under the lock: another process may have finished meanwhile, and a second
  // identity would change the fingerprint that devices have pinned.
  if (both_present(paths)) return paths;

  const Identity identity = make_identity();  // fails (a host name too long) before anything is written
  // A surviving certificate goes first, so nobody pairs it with the new key
  // while the pair is being replaced.
  QFile::remove(paths.first);
  // The temporaries lie beside their targets, as the renames need.
  const QString key_temporary = paths.second + QStringLiteral(".tmp");
  const QString cert_temporary = paths.first + QStringLiteral(".tmp");
  try {
    write_private_file(key_temporary, identity.key_pem);
  } catch (const TarnuException& error) {
    // Rethrown so that a failed key write reaches callers as the same type as a failed certificate
    // write.
    throw NetworkFileError(error.message());
  }
  write_certificate_file(cert_temporary, identity.cert_pem);
  // The key takes its place first and the certificate last. A stop between the two renames leaves
  // a key without a certificate, which both_present() rejects, so the next call makes a new pair.
  replace_file(key_temporary, paths.second);
  replace_file(cert_temporary, paths.first);
  return paths;
}

// The 32 bytes of SHA-256 become 64 lower-case hexadecimal digits, the form verify_fingerprint()
// compares.
QString fingerprint_of_der(const QByteArray& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.constData(), static_cast<size_t>(der.size()), digest, &length, EVP_sha256(), nullptr) != 1)
    tls_fail(QStringLiteral("SHA-256 failed"));
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

QString server_fingerprint() {
  const QString cert_path = ensure_server_certificate().first;
  QFile file(cert_path);
  if (!file.open(QIODevice::ReadOnly)) throw NetworkFileError(QStringLiteral("Cannot read %1: %2").arg(cert_path, file.errorString()));
  const QByteArray pem = file.readAll();
  ERR_clear_error();
  Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // Decodes the first PEM block to DER. The hash is taken over the DER, as verify_fingerprint()
  // does with the peer's certificate, so line breaks in the file do not matter.
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) tls_fail(QStringLiteral("Cannot read the certificate"));
  const bool is_certificate = qstrcmp(name, "CERTIFICATE") == 0;
  // Copied before the buffers are freed, and the type is judged only after that, so the exception
  // below leaks nothing.
  const QByteArray der(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!is_certificate) throw TlsError(QStringLiteral("Not a certificate: ") + cert_path);
  return fingerprint_of_der(der);
}

TlsContext server_context() {
  const auto [cert_path, key_path] = ensure_server_certificate();
  ERR_clear_error();
  TlsContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
    tls_fail(QStringLiteral("Cannot make the server context"));
  // The last check compares the key with the certificate, so files from two different identities
  // fail here and not at a client's handshake.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), QFile::encodeName(cert_path).constData()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), QFile::encodeName(key_path).constData(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    tls_fail(QStringLiteral("Cannot load the certificate and key"));
  }
  return ctx;
}

TlsContext client_context() {
  ERR_clear_error();
  TlsContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
    tls_fail(QStringLiteral("Cannot make the client context"));
  // No trust store, chain, date or name check: the fingerprint pin is the check.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

// Needs a finished handshake: before it there is no peer certificate, and the call throws as it
// does for a null connection.
void verify_fingerprint(SSL* tls, const QString& expected) {
  X509* peer = tls ? SSL_get1_peer_certificate(tls) : nullptr;
  // A peer without a certificate is refused whatever the expected value: the
  // hash of empty input is public and could be planted in a discovery reply.
  if (!peer) throw TlsError(pin_error_message());
  // SSL_get1_peer_certificate() hands over a reference of its own, which is released here even
  // when a check below throws.
  Cert owned(peer);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509() allocates the buffer itself, hence the OPENSSL_free() further
  // down.
  const int length = i2d_X509(peer, &der);
  if (length <= 0) throw TlsError(pin_error_message());
  const QByteArray actual = fingerprint_of_der(QByteArray(reinterpret_cast<const char*>(der), length)).toLatin1();
  OPENSSL_free(der);
  // Upper-case digits are accepted, separators are not: with colons the 64 digits become 95
  // characters and fail the size check. That check must come before CRYPTO_memcmp(), which reads
  // the same number of bytes from both sides and takes the same time wherever they differ.
  const QByteArray wanted = expected.toLower().toUtf8();
  if (wanted.isEmpty() || wanted.size() != actual.size() ||
      CRYPTO_memcmp(wanted.constData(), actual.constData(), static_cast<size_t>(actual.size())) != 0) {
    throw TlsError(pin_error_message());
  }
}

}  // namespace tarnu::network
