// The check of what the tree tracks, run on a copy of the tree's tracked
// files: each planted file is found and named, what belongs is not, and the
// copy as it is passes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kRoot = QStringLiteral(TARNU_SOURCE_ROOT);

struct Outcome {
  int status = -1;
  QString out;
};

Outcome run(const QString& program, const QStringList& arguments, const QString& in) {
  QProcess process;
  process.setWorkingDirectory(in);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString() << ' ' << arguments.join(' ').toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput())};
}

Outcome git(const QString& in, const QStringList& arguments) {
  return run(QStringLiteral("git"), QStringList{"-c", "core.autocrlf=false"} + arguments, in);
}

// One copy for the suite: each test takes away what it planted.
class TreeCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    copy_ = new QTemporaryDir;
    if (!copy_->isValid() || git(kRoot, {"rev-parse", "--is-inside-work-tree"}).out.trimmed() != QLatin1String("true"))
      return;
    // The tracked files as the index holds them, in a repository of their own.
    const Outcome listed = git(kRoot, {"ls-files", "-z", "--cached"});
    if (listed.status != 0) return;
    for (const QString& path : listed.out.split(QChar(0), Qt::SkipEmptyParts)) {
      const QString from = QDir(kRoot).filePath(path);
      if (!QFileInfo::exists(from)) continue;  // removed, not yet staged
      const QString to = copy_->filePath(path);
      if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to)) return;
    }
    ready_ = git(copy_->path(), {"init", "-q"}).status == 0 && git(copy_->path(), {"add", "-A", "-f"}).status == 0;
  }
  static void TearDownTestSuite() {
    delete copy_;
    copy_ = nullptr;
    ready_ = false;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "the sources are not a git checkout, or their copy failed";
  }
  static QString at() { return copy_->path(); }
  Outcome check() { return run(QStringLiteral("bash"), {QDir(kRoot).filePath("scripts/check_tree"), at()}, at()); }
  void plant(const QString& path, const QByteArray& bytes) {
    const QString to = copy_->filePath(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    QFile file(to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(git(at(), {"add", "-f", "--", path}).status, 0);
  }
  void unplant(const QString& path) { ASSERT_EQ(git(at(), {"rm", "-q", "-f", "--", path}).status, 0); }
  static inline QTemporaryDir* copy_ = nullptr;
  static inline bool ready_ = false;
};

const QByteArray kKey = "-----BEGIN EC PRIVATE KEY-----\nMHQCAQEEIA==\n-----END EC PRIVATE KEY-----\n";
const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

TEST_F(TreeCheckTest, TheTreeAsTrackedPasses) {
  const Outcome clean = check();
  EXPECT_EQ(clean.status, 0) << clean.out.toStdString();
  EXPECT_EQ(clean.out, QString());
}

TEST_F(TreeCheckTest, WhatIsNotTheProjectsOwnIsFoundAndNamed) {
  const struct {
    const char* path;
    QByteArray bytes;
    QStringList named;  // the check's lines for it, in order
  } cases[] = {
      {"key.pem", kKey,
       {"key.pem: a private key or certificate outside the tests' fixture folders",
        "key.pem: a top-level entry that is not the project's own"}},
      {"--help/summary.txt", "checks 39/39\n",
       {"--help/summary.txt: a report, outside the tests' fixture folders",
        "--help: a top-level entry that is not the project's own"}},
      {"samples/notes.md", "kept\n", {"samples: a top-level entry that is not the project's own"}},
      {"tests/ui/report.html", "<html></html>",
       {"tests/ui/report.html: a report, outside the tests' fixture folders"}},
      {"tests/network/server_identity", kCertificate,
       {"tests/network/server_identity: a private key or certificate outside the tests' fixture folders"}},
      {"src/accounting_pos/shop.sqlite3", QByteArray("SQLite format 3\0\x10\0", 19),
       {"src/accounting_pos/shop.sqlite3: a database, outside the tests' fixture folders"}},
      {"tests/ui/pos/till.png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10),
       {"tests/ui/pos/till.png: an image, outside the tests' fixture folders"}},
      {"tests/einvoicing_zatca/credit.xml", "<Invoice/>",
       {"tests/einvoicing_zatca/credit.xml: a written document or its signature, outside the tests' fixture folders"}},
      {"tests/services/backup_copy", QByteArray("TRNB\0\x01\x02\0", 8),
       {"tests/services/backup_copy: a binary file, outside the tests' fixture folders"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    plant(QString::fromUtf8(test.path), test.bytes);
    const Outcome found = check();
    EXPECT_EQ(found.status, 1);
    QStringList expected{QStringLiteral("The tree tracks what is not the project's own:")};
    for (const QString& line : test.named) expected << QStringLiteral("  ") + line;
    EXPECT_EQ(found.out.split('\n', Qt::SkipEmptyParts), expected) << found.out.toStdString();
    unplant(QString::fromUtf8(test.path));
  }
  // Taken away again, nothing is left to name.
  EXPECT_EQ(check().status, 0);
}

TEST_F(TreeCheckTest, FixturesAndShippedAssetsAreTheProjectsOwn) {
  const struct {
    const char* path;
    QByteArray bytes;
  } cases[] = {
      {"tests/einvoicing_zatca/golden/second_key.pem", kKey},
      {"tests/einvoicing_zatca/golden/report.html", "<html></html>"},
      {"tests/network/fixtures/server.crt", kCertificate},
      {"assets/icon.png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"fonts/README.md", "fetched by scripts/setup\n"},
  };
  for (const auto& test : cases) plant(QString::fromUtf8(test.path), test.bytes);
  const Outcome clean = check();
  EXPECT_EQ(clean.status, 0) << clean.out.toStdString();
  for (const auto& test : cases) unplant(QString::fromUtf8(test.path));
}

TEST(TreeCheck, AFolderThatIsNoCheckoutIsSkipped) {
  QTemporaryDir plain;
  ASSERT_TRUE(plain.isValid());
  const Outcome skipped = run(QStringLiteral("bash"), {QDir(kRoot).filePath("scripts/check_tree"), plain.path()}, plain.path());
  EXPECT_EQ(skipped.status, 77) << skipped.out.toStdString();
}

}  // namespace
