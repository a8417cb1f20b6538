// The sample writer's command line: a request for its usage, an unknown
// option or a missing folder writes nothing anywhere; a folder is filled
// with the samples and nothing else is touched.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

// Runs the writer in `work` (its working folder, also its home), with
// nothing else to write into.
Outcome run_writer(const QString& work, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(work);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), work);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), work);
  environment.insert(QStringLiteral("TMPDIR"), work);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(TARNU_SAMPLE_WRITER), arguments);
  EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(' ').toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()), QString::fromLocal8Bit(process.readAllStandardError())};
}

// Every path under `root`, relative to it.
QStringList everything_under(const QString& root) {
  QStringList found;
  QDir dir(root);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    found << entry.fileName();
    if (entry.isDir() && !entry.isSymLink())
      for (const QString& inner : everything_under(entry.filePath())) found << entry.fileName() + '/' + inner;
  }
  return found;
}

TEST(SampleWriterCommandLine, UsageAndRefusalsWriteNothing) {
  const struct {
    QStringList arguments;
    int status;  // 0 for a usage asked for, non-zero for a refusal
  } cases[] = {
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"--golden", "--help"}, 0},
      {{"kept", "-h"}, 0},
      {{"--bogus"}, 2},
      {{"-x", "kept"}, 2},
      {{"kept", "--bogus"}, 2},
      {{}, 2},
      {{""}, 2},
      {{"--golden"}, 2},
      {{"--golden", "--golden", "kept"}, 2},
      {{"kept", "other"}, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments.join(' ').toStdString());
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const Outcome run = run_writer(work.path(), test.arguments);
    EXPECT_EQ(run.status, test.status) << run.err.toStdString();
    // The usage on the stream the outcome calls for.
    const QString& usage = test.status == 0 ? run.out : run.err;
    EXPECT_TRUE(usage.contains(QLatin1String("usage: "))) << usage.toStdString();
    EXPECT_TRUE(usage.contains(QLatin1String("[--golden] <folder>"))) << usage.toStdString();
    const QStringList written = everything_under(work.path());
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
  }
}

TEST(SampleWriterCommandLine, AFolderGetsTheSamplesAndNothingElseIsWritten) {
  const QStringList samples = {"cert.b64", "cert.pem", "key.pem"};
  const QStringList documents = {"simplified", "standard", "credit"};
  const QStringList endings = {".xml", ".unsigned.xml", ".hash", ".sig", ".qr", ".png"};
  const struct {
    QStringList arguments;
    QStringList more;  // beside the key, the certificate and the documents
  } cases[] = {
      {{"out/samples"}, {"report.html", "summary.txt"}},
      {{"--golden", "out/samples"}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments.join(' ').toStdString());
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const Outcome run = run_writer(work.path(), test.arguments);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QStringList expected = samples + test.more;
    for (const QString& doc : documents)
      for (const QString& ending : endings) expected << doc + ending;
    QStringList written;
    for (const QString& name : expected) written << QStringLiteral("out/samples/") + name;
    written << QStringLiteral("out") << QStringLiteral("out/samples");
    QStringList found = everything_under(work.path());
    found.sort();
    written.sort();
    EXPECT_EQ(found.join(", ").toStdString(), written.join(", ").toStdString());
    const QDir out(work.filePath(QStringLiteral("out/samples")));
    for (const QString& name : expected) EXPECT_GT(QFileInfo(out.filePath(name)).size(), 0) << name.toStdString();
  }
}

}  // namespace
