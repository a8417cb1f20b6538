#include "accounting_pos/network/tls.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accounting_pos/config.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/platform/host_network.h"
#include "network_test_support.h"
#include "support/test_support.h"

namespace tarnu::network {
namespace {

using testing::LoopbackTlsClient;
using testing::LoopbackTlsServer;
using testing::run_process;

class TlsIdentityTest : public tarnu::testing::AppDirTest {
 protected:
  void SetUp() override { use_host_name(QStringLiteral("TILL-2")); }
  void TearDown() override { set_host_network(nullptr); }
  static void use_host_name(const QString& name) {
    set_host_network(std::make_shared<FixedHostNetwork>(name, QStringList()));
  }
  static QString openssl_text(const QStringList& arguments) {
    const auto run = run_process(QStringLiteral("openssl"), arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    return QString::fromUtf8(run.out);
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static QStringList lan_files() { return QDir(lan_dir()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
};

QDateTime openssl_date(QString text) {
  // "Dec 16 22:20:00 2026 GMT" (a one-digit day is padded with a blank)
  text = text.simplified().remove(QStringLiteral(" GMT"));
  QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("MMM d HH:mm:ss yyyy"));
  date.setTimeZone(QTimeZone::utc());
  return date;
}

TEST_F(TlsIdentityTest, TheCertificateAndKeyAreWhatTheOpensslToolSees) {
  const auto [cert, key] = ensure_server_certificate();
  EXPECT_EQ(lan_files(), QStringList({"server_cert.pem", "server_key.pem"}));  // no lock or temporary left

  const QString text = openssl_text({"x509", "-in", cert, "-noout", "-text"});
  EXPECT_TRUE(text.contains("Version: 3 (0x2)")) << text.toStdString();
  EXPECT_TRUE(text.contains("Subject: CN = Tarnu LAN TILL-2"));
  EXPECT_TRUE(text.contains("Issuer: CN = Tarnu LAN TILL-2"));
  EXPECT_TRUE(text.contains("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_TRUE(text.contains("ASN1 OID: prime256v1"));
  EXPECT_FALSE(text.contains("X509v3 extensions"));

  const QStringList dates = openssl_text({"x509", "-in", cert, "-noout", "-startdate", "-enddate"}).split('\n');
  ASSERT_GE(dates.size(), 2);
  const QDateTime from = openssl_date(dates[0].section('=', 1));
  const QDateTime until = openssl_date(dates[1].section('=', 1));
  ASSERT_TRUE(from.isValid() && until.isValid());
  EXPECT_EQ(from.secsTo(until), qint64(7301) * 86400);
  EXPECT_LE(qAbs(from.secsTo(QDateTime::currentDateTimeUtc()) - 86400), 120);

  const QString key_text = openssl_text({"pkey", "-in", key, "-noout", "-text"});
  EXPECT_TRUE(key_text.contains("ASN1 OID: prime256v1")) << key_text.toStdString();
  EXPECT_TRUE(read(key).startsWith("-----BEGIN PRIVATE KEY-----\n"));  // PKCS#8, unencrypted
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Same public key in both files.
  EXPECT_EQ(openssl_text({"x509", "-in", cert, "-noout", "-pubkey"}), openssl_text({"pkey", "-in", key, "-pubout"}));

  const auto der_hash = run_process(
      QStringLiteral("bash"), {"-c", QStringLiteral("openssl x509 -in '%1' -outform DER | sha256sum").arg(cert)});
  EXPECT_EQ(QString::fromLatin1(der_hash.out.left(64)), server_fingerprint());
}

TEST_F(TlsIdentityTest, TheIdentityIsMadeOnceAndRemadeWhenAFileIsMissing) {
  const QString fingerprint = server_fingerprint();
  EXPECT_EQ(fingerprint.size(), 64);
  const auto [cert, key] = _paths();
  const QByteArray cert_text = read(cert), key_text = read(key);
  EXPECT_EQ(ensure_server_certificate(), _paths());
  EXPECT_EQ(server_fingerprint(), fingerprint);
  EXPECT_EQ(read(cert), cert_text);
  EXPECT_EQ(read(key), key_text);

  QString previous = fingerprint;
  for (const QString& missing : {cert, key}) {
    SCOPED_TRACE(missing.toStdString());
    const QByteArray old_key = read(key);
    ASSERT_TRUE(QFile::remove(missing));
    const QString renewed = server_fingerprint();
    EXPECT_NE(renewed, previous);
    EXPECT_NE(read(key), old_key);
    EXPECT_NO_THROW(server_context());  // key and certificate belong together
    previous = renewed;
  }
  EXPECT_EQ(fingerprint_of_der({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(TlsIdentityTest, TheHostNameMayFillTheCommonNameButNotOverflowIt) {
  use_host_name(QString(54, QLatin1Char('h')));
  const auto [cert, key] = ensure_server_certificate();
  EXPECT_TRUE(openssl_text({"x509", "-in", cert, "-noout", "-subject"}).contains(QString(54, QLatin1Char('h'))));

  QFile::remove(cert);
  QFile::remove(key);
  use_host_name(QString(55, QLatin1Char('h')));
  EXPECT_THROW(ensure_server_certificate(), TlsError);
  EXPECT_TRUE(QDir(lan_dir()).entryList({"*.pem", "*.tmp"}, QDir::Files).isEmpty());
}

TEST_F(TlsIdentityTest, CorruptFilesFailWhereTheyAreUsed) {
  const auto [cert, key] = ensure_server_certificate();
  QFile file(cert);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("not a certificate");
  file.close();
  EXPECT_THROW(server_fingerprint(), TlsError);
  EXPECT_THROW(server_context(), TlsError);
}

TEST_F(TlsIdentityTest, TwoProcessesCreatingAtOnceEndWithAMatchingPair) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir base;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 4; ++i) {
      processes.push_back(std::make_unique<QProcess>());
      processes.back()->start(QStringLiteral(TARNU_NETWORK_PROBE), {"ensure-identity", base.path(), "TILL-2"});
    }
    QStringList fingerprints;
    for (auto& process : processes) {
      ASSERT_TRUE(process->waitForFinished(60000));
      EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
      fingerprints << QString::fromLatin1(process->readAllStandardOutput().trimmed());
    }
    set_base_dir_for_tests(base.path());
    EXPECT_NO_THROW(server_context());
    const QString final_fingerprint = server_fingerprint();
    for (const QString& fingerprint : fingerprints) EXPECT_EQ(fingerprint, final_fingerprint);
    EXPECT_TRUE(QDir(lan_dir()).entryList({"*.tmp"}, QDir::Files).isEmpty());
    set_base_dir_for_tests(app_dir_.path());
  }
}

TEST_F(TlsIdentityTest, ThePinAcceptsOnlyTheRightCertificate) {
  const QString fingerprint = server_fingerprint();
  TlsContext client = client_context();
  {
    LoopbackTlsServer server(server_context());
    LoopbackTlsClient connection(client.get(), server.port());
    ASSERT_TRUE(connection.handshake_ok());
    EXPECT_NO_THROW(verify_fingerprint(connection.ssl(), fingerprint.toUpper()));
    try {
      verify_fingerprint(connection.ssl(), QString());
      ADD_FAILURE() << "empty pin accepted";
    } catch (const TlsError& error) {
      EXPECT_EQ(error.message(), pin_error_message());
      EXPECT_EQ(error.message(), QStringLiteral("بصمة الجهاز الرئيسي لا تطابق البصمة المحفوظة عند الاقتران"));
    }
  }
  // Another identity (another main device, another name): the handshake
  // passes, the pin does not.
  QTemporaryDir other;
  set_base_dir_for_tests(other.path());
  use_host_name(QStringLiteral("ELSEWHERE"));
  TlsContext other_context = server_context();
  set_base_dir_for_tests(app_dir_.path());
  {
    LoopbackTlsServer server(std::move(other_context));
    LoopbackTlsClient connection(client.get(), server.port());
    ASSERT_TRUE(connection.handshake_ok());
    EXPECT_THROW(verify_fingerprint(connection.ssl(), fingerprint), TlsError);
  }
  // A peer that showed no certificate is refused even against the hash of
  // empty input.
  SSL* no_peer = SSL_new(client.get());
  EXPECT_THROW(verify_fingerprint(no_peer, fingerprint_of_der({})), TlsError);
  EXPECT_THROW(verify_fingerprint(no_peer, fingerprint), TlsError);
  SSL_free(no_peer);
}

TEST_F(TlsIdentityTest, BothContextsRefuseTlsOnePointOne) {
  const auto [cert, key] = ensure_server_certificate();
  {
    LoopbackTlsServer server(server_context());
    const auto run = run_process(QStringLiteral("openssl"),
                                 {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server.port()), "-tls1_1",
                                  "-cipher", "DEFAULT@SECLEVEL=0"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(server.handshake_ok());
  }
  {
    // The same server limited to TLS 1.2 is reached: the refusal is the version.
    LoopbackTlsServer server(server_context());
    const auto run = run_process(QStringLiteral("openssl"),
                                 {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server.port()), "-tls1_2"});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(server.handshake_ok());
  }
  for (const char* version : {"-tls1_1", "-tls1_2"}) {
    SCOPED_TRACE(version);
    const int port = testing::free_tcp_port();
    QProcess openssl_server;
    openssl_server.setProcessChannelMode(QProcess::MergedChannels);
    openssl_server.start(QStringLiteral("openssl"), {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port),
                                                     "-cert", cert, "-key", key, version, "-cipher",
                                                     "DEFAULT@SECLEVEL=0", "-naccept", "1"});
    QByteArray said;
    while (!said.contains("ACCEPT") && openssl_server.waitForReadyRead(10000)) said += openssl_server.readAll();
    ASSERT_TRUE(said.contains("ACCEPT")) << said.toStdString();
    TlsContext client = client_context();
    LoopbackTlsClient connection(client.get(), port);
    EXPECT_EQ(connection.handshake_ok(), QByteArray(version) == "-tls1_2");
    openssl_server.kill();
    openssl_server.waitForFinished();
  }
}

}  // namespace
}  // namespace tarnu::network
