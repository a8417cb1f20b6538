#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accounting_pos/platform/device_identity.h"
#include "accounting_pos/platform/host_network.h"
#include "accounting_pos/platform/machine_secret.h"
#include "accounting_pos/platform/private_file.h"

namespace tarnu {
namespace {

TEST(MachineSecret, OpensOnlyOnTheMachineThatProtectedIt) {
  set_device_identity(std::make_shared<FixedDeviceIdentity>(QStringLiteral("machine-a")));
  const QString secret = QStringLiteral("0f1e2d3c4b5a6978");
  const QString stored = protect_for_machine(secret);
  EXPECT_TRUE(is_machine_protected(stored));
  EXPECT_FALSE(is_machine_protected(secret));
  EXPECT_FALSE(stored.contains(secret));
  EXPECT_NE(protect_for_machine(secret), stored);  // a fresh nonce each time
  EXPECT_EQ(unprotect_for_machine(stored), secret);

  QString altered = stored;
  altered[altered.size() - 3] = altered[altered.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  const QString damaged[] = {altered, QLatin1String(MACHINE_SECRET_PREFIX), QLatin1String(MACHINE_SECRET_PREFIX) + "!!"};
  for (const QString& bad : damaged) EXPECT_THROW(unprotect_for_machine(bad), PlatformError) << bad.toStdString();

  set_device_identity(std::make_shared<FixedDeviceIdentity>(QStringLiteral("machine-b")));
  EXPECT_THROW(unprotect_for_machine(stored), PlatformError);
  set_device_identity(nullptr);
}

TEST(PrivateFile, IsOwnerOnlyEvenWhenItExistedBefore) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("secret.pem"));
  QFile before(path);
  ASSERT_TRUE(before.open(QIODevice::WriteOnly));
  before.write("old and longer content");
  before.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  before.close();
  write_private_file(path, "new");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile after(path);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), QByteArray("new"));
  EXPECT_THROW(write_private_file(dir.filePath(QStringLiteral("missing/secret.pem")), "x"), PlatformError);
}

TEST(HostNetwork, TheSystemResolvesLocalhost) {
  SystemHostNetwork system;
  EXPECT_FALSE(system.host_name().isEmpty());
  EXPECT_TRUE(system.ipv4_addresses(QStringLiteral("localhost")).contains(QStringLiteral("127.0.0.1")));
  FixedHostNetwork fixed(QStringLiteral("till"), {QStringLiteral("10.0.0.5")});
  EXPECT_EQ(fixed.ipv4_addresses(QStringLiteral("till")), QStringList{QStringLiteral("10.0.0.5")});
  EXPECT_THROW(fixed.ipv4_addresses(QStringLiteral("other")), PlatformError);
}

}  // namespace
}  // namespace tarnu
