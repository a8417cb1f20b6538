/*
 * Gives the network tests in-memory frames, child processes, free ports and both ends of a TLS
 * connection on 127.0.0.1. The server listens before its thread starts, so a client can connect to
 * its port as soon as the constructor returns. That thread accepts one peer and runs the
 * handshake, while the client does its half inside its own constructor. Joining the thread is what
 * makes the server's result readable.
 */
#include "network_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnu::network::testing {

// Once the offset reaches the end, mid() yields an empty array, which stands for a close.
// largest_read keeps the size requested, even when fewer bytes are returned.
QByteArray MemoryStream::recv(qint64 max_bytes) {
  largest_read = std::max(largest_read, max_bytes);
  const QByteArray chunk = incoming_.mid(offset_, max_bytes);
  offset_ += chunk.size();
  return chunk;
}

// The length is written as given and not compared with the payload, so a header can announce more
// bytes than follow. Length 5 becomes 00 00 00 05.
QByteArray frame_with_length(quint32 length, const QByteArray& payload) {
  QByteArray frame(4, Qt::Uninitialized);
  qToBigEndian<quint32>(length, frame.data());
  return frame + payload;
}

QByteArray frame_of(const QByteArray& payload) { return frame_with_length(static_cast<quint32>(payload.size()), payload); }

ProcessResult run_process(const QString& program, const QStringList& arguments, int timeout_ms) {
  QProcess process;
  process.start(program, arguments);
  ProcessResult result;
  if (!process.waitForStarted(10000)) return result;
  // A child that reads standard input sees its end instead of waiting until the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    return result;
  }
  // A crash gives -1, as do a failed start and a timeout, but here the output is still collected.
  result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

QString test_file(const QString& name) { return QDir(QStringLiteral(TARNU_NETWORK_TEST_DIR)).filePath(name); }

namespace {
int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left 0, so bind lets the kernel choose one and getsockname reads it back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}
}  // namespace

namespace {
bool port_free(int type, int port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

int lowest_outgoing_port() {
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (!range.open(QIODevice::ReadOnly)) return 32768;
  // The numbers are separated by whitespace: "32768 60999" gives 32768.
  const int low = QString::fromLatin1(range.readAll()).simplified().section(' ', 0, 0).toInt();
  return low > 2000 ? low : 32768;
}
}  // namespace

int free_service_port() {
  const int top = lowest_outgoing_port();
  // With 32768 as top, bottom is 20768 and candidates run from 20769 to 32767, so port - 1 stays
  // in range too.
  const int bottom = std::max(1100, top - 12000);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = static_cast<int>(QRandomGenerator::global()->bounded(bottom + 1, top));
    if (port_free(SOCK_STREAM, port) && port_free(SOCK_DGRAM, port) && port_free(SOCK_STREAM, port - 1) &&
        port_free(SOCK_DGRAM, port - 1))
      return port;
  }
  // 0 means no free pair turned up in 500 tries.
  return 0;
}

int free_tcp_port() {
  int port = 0;
  const int fd = listen_loopback(&port);
  if (fd >= 0) ::close(fd);
  return port;
}

LoopbackTlsServer::LoopbackTlsServer(TlsContext context) : context_(std::move(context)) {
  // A client that hangs up before the server's last handshake write must
  // not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = listen_loopback(&port_);
  thread_ = std::thread([this] {
    peer_ = ::accept(listener_, nullptr, nullptr);
    if (peer_ < 0) return;
    ssl_ = SSL_new(context_.get());
    SSL_set_fd(ssl_, peer_);
    result_ = SSL_accept(ssl_);
  });
}

bool LoopbackTlsServer::handshake_ok() {
  // The join orders the thread's write of result_ before the read below; later calls skip it.
  if (thread_.joinable()) thread_.join();
  return result_ == 1;
}

LoopbackTlsServer::~LoopbackTlsServer() {
  if (thread_.joinable()) {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
  if (ssl_) SSL_free(ssl_);
  if (peer_ >= 0) ::close(peer_);
  if (listener_ >= 0) ::close(listener_);
}

LoopbackTlsClient::LoopbackTlsClient(SSL_CTX* context, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // On failure ssl_ stays null and ok_ false.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  ssl_ = SSL_new(context);
  SSL_set_fd(ssl_, fd_);
  ok_ = SSL_connect(ssl_) == 1;
}

LoopbackTlsClient::~LoopbackTlsClient() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarnu::network::testing
