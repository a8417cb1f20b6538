/*
 * Makes throwaway certificates with OpenSSL and runs a small HTTPS server on the loopback
 * interface. One thread accepts connections and hands each to its own worker, which reads a single
 * request, passes it to the test's handler and writes the reply or acts out a failure. The threads
 * share the stop flag, the set of open sockets and the mutex guarding them. Stopping wakes blocked
 * workers and joins every thread before the TLS context is freed.
 */
#include "support/tls_test_server.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>

namespace tarnu::testing {

namespace {

// Takes the oldest entry off OpenSSL's error queue for the message, then throws.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = {};
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(what + ": " + detail);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation failed");
  return key;
}

// The value uses OpenSSL's configuration syntax. The issuer is needed in the context because a key
// identifier may be taken from it; a self-signed certificate passes itself.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: the certificate signs itself.
X509Ptr make_certificate(const QString& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                         const QStringList& dns_names, const QStringList& ips, bool is_ca, bool expired) {
  // Shared by all authorities in the process, so certificates with the same issuer name do not
  // repeat a serial number.
  static std::atomic<long> serial{1000};
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  const long day = 24L * 3600L;
  // Normally valid from an hour ago, which tolerates a little clock difference, to 30 days ahead.
  // An expired one ran from ten days ago to one day ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -10 * day : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -day : 30 * day);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const QByteArray cn = common_name.toUtf8();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Copies the issuer's subject key identifier and fails if there is none; the authority has one
    // because the "hash" extension above is added to every certificate.
    if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Two DNS names a.test and b.test become "DNS:a.test,DNS:b.test". With no names at all the
  // extension is left out, since an empty value would be refused.
  QStringList alt;
  for (const QString& d : dns_names) alt << "DNS:" + d;
  for (const QString& ip : ips) alt << "IP:" + ip;
  if (!alt.isEmpty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt.join(',').toStdString());
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) fail("signing failed");
  return cert;
}

// Writes the certificate when one is given, otherwise the private key, unencrypted; callers pass
// null for the other.
void write_pem(const QString& path, X509* cert, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "w");
  if (!bio) fail("cannot write " + path.toStdString());
  const bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                       : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(bio);
  if (!ok) fail("cannot write " + path.toStdString());
}

QByteArray reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// SSL_write may take only part of the data, so the loop goes on from where it stopped. An empty
// buffer succeeds without a write.
bool ssl_write_all(SSL* ssl, const char* data, qsizetype size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(size));
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

// The first match wins, whatever its case. A missing header gives an empty value, which serve
// reads as a Content-Length of 0.
QByteArray TestHttpRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return QByteArray();
}

struct TestCertificateAuthority::Keys {
  PkeyPtr ca_key;
  X509Ptr ca_cert;
};

TestCertificateAuthority::TestCertificateAuthority(const QString& folder)
    : folder_(folder), keys_(std::make_unique<Keys>()) {
  QDir().mkpath(folder_);
  keys_->ca_key = new_key();
  // Only the certificate goes to disk, for clients to trust; the authority's key stays in memory.
  keys_->ca_cert = make_certificate("Tarnu Test Root CA", keys_->ca_key.get(), nullptr, nullptr, {}, {}, true, false);
  ca_file_ = QDir(folder_).filePath("test-ca.pem");
  write_pem(ca_file_, keys_->ca_cert.get(), nullptr);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// The file names come from the name alone, so a second identity of the same name in this folder
// replaces the first one's files.
TlsIdentity TestCertificateAuthority::issue(const QString& name, const QStringList& dns_names,
                                            const QStringList& ip_addresses, bool expired) {
  PkeyPtr key = new_key();
  X509Ptr cert = make_certificate(name, key.get(), keys_->ca_cert.get(), keys_->ca_key.get(), dns_names,
                                  ip_addresses, false, expired);
  TlsIdentity id{QDir(folder_).filePath(name + "-cert.pem"), QDir(folder_).filePath(name + "-key.pem")};
  write_pem(id.cert_file, cert.get(), nullptr);
  write_pem(id.key_file, nullptr, key.get());
  return id;
}

// Expects an EVP_PKEY, which stays the caller's: it is neither freed nor kept here.
QByteArray TestCertificateAuthority::issue_der_for_key(void* public_key, const QString& name, long not_after_seconds) {
  auto* key = static_cast<EVP_PKEY*>(public_key);
  X509Ptr cert = make_certificate(name, key, keys_->ca_cert.get(), keys_->ca_key.get(), {}, {}, false, false);
  // Keeps the start at least an hour before the end. For an end at -7200 it is -10800; for an end
  // at 600 it is -3600.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), std::min(-3600L, not_after_seconds - 3600L));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_seconds);
  // The new dates made the signature from make_certificate invalid, so the certificate is signed
  // again.
  if (X509_sign(cert.get(), keys_->ca_key.get(), EVP_sha256()) <= 0) fail("signing failed");
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into the byte array
  // and then freed.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) fail("cannot encode the certificate");
  QByteArray bytes(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return bytes;
}

TlsIdentity TestCertificateAuthority::self_signed(const QString& name, const QStringList& dns_names,
                                                  const QStringList& ip_addresses) {
  PkeyPtr key = new_key();
  X509Ptr cert = make_certificate(name, key.get(), nullptr, nullptr, dns_names, ip_addresses, false, false);
  TlsIdentity id{QDir(folder_).filePath(name + "-cert.pem"), QDir(folder_).filePath(name + "-key.pem")};
  write_pem(id.cert_file, cert.get(), nullptr);
  write_pem(id.key_file, nullptr, key.get());
  return id;
}

TlsTestServer::TlsTestServer(TlsIdentity identity, TestHttpHandler handler)
    : identity_(std::move(identity)), handler_(std::move(handler)) {}

TlsTestServer::~TlsTestServer() { stop(); }

void TlsTestServer::start() {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) fail("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_file(ctx, QFile::encodeName(identity_.cert_file).constData(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(identity_.key_file).constData(), SSL_FILETYPE_PEM) != 1) {
    // Freed by hand because fail throws and ssl_ctx_ does not hold the context yet.
    SSL_CTX_free(ctx);
    fail("cannot load the server certificate");
  }
  ssl_ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, so servers can run side by side; getsockname below
  // reads back the choice for url.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Must be cleared before the thread starts, or accept_loop could end at once after an earlier
  // stop.
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TlsTestServer::stop() {
  // Makes a repeated call harmless, such as the destructor's after an explicit stop.
  if (listen_fd_ < 0) return;
  {
    // Flag and shutdowns share one lock with accept_loop, so a new connection is either in the set
    // and woken here, or sees the flag and is closed there.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes blocked reads
  }
  stopped_.notify_all();
  // The acceptor goes first so that workers_ can no longer grow while it is walked. The mutex is
  // not held here, because finishing workers need it.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  ssl_ctx_ = nullptr;
}

// The path follows the port directly, so it must begin with a slash.
QString TlsTestServer::url(const QString& path, const QString& host) const {
  return QStringLiteral("https://%1:%2%3").arg(host).arg(port_).arg(path);
}

void TlsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsTestServer::wait_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is tested under the lock, so a stop that came before the wait is not missed.
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

void TlsTestServer::serve(int fd) {
  SSL* ssl = nullptr;
  // Every way out of serve must call this once. Erasing and closing under the lock keeps stop from
  // shutting down a descriptor number that has already been reused.
  auto finish = [&] {
    if (ssl) SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
  };
  // The TCP connection opens but the TLS handshake is never answered, so the client waits until
  // the server stops.
  if (silent_) {
    wait_until_stopped();
    finish();
    return;
  }
  // A read that gets nothing for 30 seconds fails, so an idle client cannot hold its worker
  // forever.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) <= 0) {  // e.g. the client refused our certificate
    finish();
    return;
  }

  QByteArray data;
  char chunk[16384];
  qsizetype head_end = -1;
  // The head may arrive in several pieces, and the last piece may already carry the start of the
  // body.
  while ((head_end = data.indexOf("\r\n\r\n")) < 0) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) {
      finish();
      return;
    }
    data.append(chunk, n);
  }
  TestHttpRequest request;
  const QList<QByteArray> lines = data.left(head_end).split('\n');
  // "GET /a HTTP/1.1" gives the method GET and the path /a; missing parts come out empty.
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Splits at the first colon only, so a value may contain colons; lines without a name are
    // skipped.
    if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // Skips the four bytes of the blank line and keeps body bytes that came with the head.
  request.body = data.mid(head_end + 4);
  const qint64 length = request.header("Content-Length").toLongLong();
  while (request.body.size() < length) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    // A body cut short still reaches the handler, with what arrived.
    if (n <= 0) break;
    request.body.append(chunk, n);
  }
  // Counted before the handler runs, so dropped and unanswered requests count, while failed
  // handshakes and silent connections do not.
  ++request_count_;

  TestHttpResponse response;
  try {
    response = handler_(request);
  } catch (const std::exception& e) {
    response = TestHttpResponse{500, {}, QByteArray("handler failed: ") + e.what()};
  }
  // Closes with neither a reply nor a TLS close notice.
  if (response.drop_connection) {
    finish();
    return;
  }
  if (response.no_answer) {
    wait_until_stopped();
    finish();
    return;
  }
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // Announces the full body size even when the reply will stall: with 100 bytes and a stall after
  // 10, the client keeps waiting for 90.
  head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  bool ok = ssl_write_all(ssl, head.constData(), head.size());
  // A negative value means no stall, and 0 sends the head alone. A value beyond the body's size
  // sends it all but holds the connection open.
  if (ok && response.stall_after_body_bytes >= 0) {
    const qsizetype part = std::min<qsizetype>(response.stall_after_body_bytes, response.body.size());
    ssl_write_all(ssl, response.body.constData(), part);
    wait_until_stopped();
    finish();
    return;
  }
  if (ok) ok = ssl_write_all(ssl, response.body.constData(), response.body.size());
  // Sends the TLS close notice, which tells the client that the end of the data is intended and
  // not a cut connection.
  if (ok) SSL_shutdown(ssl);
  finish();
}

}  // namespace tarnu::testing
