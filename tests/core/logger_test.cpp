/*
 * Drives the real logger against files in a temporary application folder and reads the text back.
 * Each test starts from a reset logger, calls setup_logger() for the current folder, writes
 * through get_logger() or Qt's own message functions, then compares what read_log() returns. The
 * logger is state shared by the whole process, so the reset runs before and after each test.
 * Together the tests fix the line format, the level split between file and console, repeated and
 * failed set-up, rotation, and the record left by an uncaught error.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtGlobal>

#include <stdexcept>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// Each test sets the log up afresh in its own temporary application folder,
// whether CTest runs it alone or the whole suite runs in one process.
class LoggerTest : public testing::AppDirTest {
 protected:
  void SetUp() override { reset_logger_for_tests(); }
  void TearDown() override { reset_logger_for_tests(); }
  QString log_path(const QString& suffix = QString()) const { return log_dir() + "/app.log" + suffix; }
  // A file that cannot be opened reads as empty text, so a missing log shows up as a failed count
  // or search in the caller.
  QString read_log(const QString& suffix = QString()) const {
    QFile f(log_path(suffix));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }
};

// The line setup_logger() writes when it really sets a log up; counting it tells how often that
// happened.
const QString kStart = QStringLiteral("تم تشغيل نظام تسجيل الأخطاء بنجاح.");

TEST_F(LoggerTest, LinesHaveTimeLevelModuleAndGoToFileAndConsoleByLevel) {
  ::testing::internal::CaptureStdout();
  setup_logger();
  const Logger log = get_logger(QStringLiteral("accounting_pos.services.sales_service"));
  log.debug(QStringLiteral("تفاصيل داخلية"));
  log.info(QStringLiteral("معلومة"));
  log.warning(QStringLiteral("تحذير"));
  log.error(QStringLiteral("خطأ"));
  log.critical(QStringLiteral("حرج"));
  const QString console = QString::fromStdString(::testing::internal::GetCapturedStdout());

  EXPECT_EQ(log_dir(), app_dir_.path() + "/logs");
  const QStringList lines = read_log().split('\n', Qt::SkipEmptyParts);
  // The start message plus one line for each of the five levels. It must stop the test on a
  // mismatch, because the loop below indexes expected_tails by line number.
  ASSERT_EQ(lines.size(), 6) << read_log().toStdString();
  const QString stamp = QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\] )");
  // The module column reads logger_test, the name of this source file, although get_logger() was
  // given a different name.
  const QStringList expected_tails = {
      "INFO in logger: " + kStart,         "DEBUG in logger_test: تفاصيل داخلية",
      "INFO in logger_test: معلومة",        "WARNING in logger_test: تحذير",
      "ERROR in logger_test: خطأ",          "CRITICAL in logger_test: حرج",
  };
  for (int i = 0; i < lines.size(); ++i) {
    // The tail is escaped so that the full stop ending the start message matches only itself; with
    // the anchors at both ends, nothing extra may stand on the line.
    const QRegularExpression re(stamp + QRegularExpression::escape(expected_tails[i]) + "$");
    EXPECT_TRUE(re.match(lines[i]).hasMatch()) << lines[i].toStdString();
  }
  // Standard output carries INFO and above only.
  EXPECT_FALSE(console.contains(QStringLiteral("تفاصيل داخلية")));
  for (const QString& word : {kStart, QStringLiteral("معلومة"), QStringLiteral("حرج")})
    EXPECT_TRUE(console.contains(word)) << word.toStdString();
}

TEST_F(LoggerTest, SecondSetupAddsNoHandlerAndNoStartMessage) {
  get_logger("early").warning("before set-up");  // reaches no file
  setup_logger();
  setup_logger();
  get_logger("x").info("once");
  const QString text = read_log();
  EXPECT_EQ(text.count(kStart), 1);
  // A second handler on the same file would write this record twice, so the count must be exactly
  // one.
  EXPECT_EQ(text.count(QStringLiteral(": once\n")), 1);
  EXPECT_FALSE(text.contains("before set-up"));
}

// A process pointed at another application folder (as each test program's
// suites point it at their own) writes that folder's log, one per folder.
TEST_F(LoggerTest, FollowsTheApplicationFolderItIsGiven) {
  setup_logger();
  get_logger("x").info("in the first folder");
  // Kept to compare with the same file after the detour through the second folder.
  const QString first = read_log();
  {
    QTemporaryDir second;
    set_base_dir_for_tests(second.path());
    setup_logger();
    // The repeated call for an unchanged folder must do nothing, hence the single start message
    // below.
    setup_logger();
    get_logger("x").info("in the second folder");
    const QString text = read_log();
    EXPECT_EQ(text.count(kStart), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(": in the second folder\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("in the first folder"));
    set_base_dir_for_tests(app_dir_.path());
  }
  setup_logger();  // back in the first folder: its own log goes on
  get_logger("x").info("first again");
  const QString text = read_log();
  // The old content must still be at the front: reopening the first log appends to it and does not
  // truncate it.
  EXPECT_TRUE(text.startsWith(first));
  EXPECT_FALSE(text.contains("in the second folder"));
  EXPECT_TRUE(text.contains(": first again\n"));
}

TEST_F(LoggerTest, ExceptionAppendsTypeAndDescription) {
  setup_logger();
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    try {
      // Called inside the handler so that the "disk full" error being handled is captured as the
      // nested cause. The object thrown is of an unnamed type derived from UserError and
      // std::nested_exception, yet the log has to print tarnu::UserError.
      std::throw_with_nested(UserError(QStringLiteral("تعذر الحفظ")));
    } catch (const std::exception& outer) {
      get_logger("x").exception(QStringLiteral("تعذر"), outer);
    }
  }
  // No exception is being handled here, so the type and text must come from the argument alone.
  get_logger("x").exception(QStringLiteral("فشل"), std::runtime_error("disk full"));
  const QString text = read_log();
  EXPECT_TRUE(text.contains(QStringLiteral("ERROR in logger_test: فشل\nstd::runtime_error: disk full\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(
      "ERROR in logger_test: تعذر\ntarnu::UserError: تعذر الحفظ\nCaused by: std::runtime_error: disk full\n")))
      << text.toStdString();
}

TEST_F(LoggerTest, QtMessagesReachTheSameLog) {
  ::testing::internal::CaptureStdout();
  setup_logger();
  qWarning("warning from qt");
  qDebug("debug from qt");
  ::testing::internal::GetCapturedStdout();
  const QString text = read_log();
  // The module is left open as \w+ because Qt's message context may carry no source file, as is
  // usual in release builds.
  EXPECT_TRUE(QRegularExpression(R"(\] WARNING in \w+: warning from qt\n)").match(text).hasMatch())
      << text.toStdString();
  EXPECT_TRUE(QRegularExpression(R"(\] DEBUG in \w+: debug from qt\n)").match(text).hasMatch())
      << text.toStdString();
}

TEST_F(LoggerTest, RotatesAtTheLimitKeepingThreeNumberedCopies) {
  setup_logger();
  constexpr qint64 kLimit = 5242880;
  // With its prefix a record takes a little over 60000 bytes, which makes the 5242880-byte limit
  // quick to reach.
  const QString filler(60000, QLatin1Char('x'));
  const Logger log = get_logger("rotation");
  // About 88 records fill one file; five files' worth forces the oldest out.
  for (int i = 0; i < 88 * 5; ++i) log.debug(QStringLiteral("record %1 ").arg(i, 4, 10, QLatin1Char('0')) + filler);

  EXPECT_FALSE(QFileInfo::exists(log_path(".4")));
  // Higher than any record number, so the first comparison in the loop holds.
  int previous_first = 1 << 30;
  // Runs from the newest file to the oldest. The list holds C strings, so each pass builds its own
  // QString.
  for (const QString suffix : {"", ".1", ".2", ".3"}) {
    const QFileInfo info(log_path(suffix));
    ASSERT_TRUE(info.exists()) << suffix.toStdString();
    EXPECT_LT(info.size(), kLimit);
    if (!suffix.isEmpty()) {
      // A file is closed when the next record would not fit, so it may fall short of the limit by
      // about one record; 70000 leaves a margin over that.
      EXPECT_GT(info.size(), kLimit - 70000) << "rotated early: " << suffix.toStdString();
    }
    // Newer copies hold later records: each file starts after the next one.
    const QString text = read_log(suffix);
    const QRegularExpressionMatch first = QRegularExpression(R"(record (\d{4}) )").match(text);
    ASSERT_TRUE(first.hasMatch());
    const int first_no = first.captured(1).toInt();
    EXPECT_LT(first_no, previous_first);
    previous_first = first_no;
  }
  // The start message was in the oldest file, which has been dropped.
  for (const QString suffix : {"", ".1", ".2", ".3"}) EXPECT_FALSE(read_log(suffix).contains(kStart));
  EXPECT_EQ(QDir(log_dir()).entryList(QDir::Files).size(), 4);
}

TEST_F(LoggerTest, FailedSetupThrowsAndCanBeRetried) {
  // An ordinary file of that name makes it impossible to create the folder.
  QFile blocker(app_dir_.path() + "/logs");  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(setup_logger(), TarnuException);
  ASSERT_TRUE(QFile::remove(app_dir_.path() + "/logs"));
  setup_logger();
  // One start message shows that the failed attempt did not leave the logger marked as set up.
  EXPECT_EQ(read_log().count(kStart), 1);
}

TEST_F(LoggerTest, UncaughtErrorIsLoggedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must keep this test's folder
  EXPECT_DEATH(
      {
        setup_logger();
        // An error leaving a thread's function reaches std::terminate.
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "");
  // The parent reads the file the dead child wrote, so the record must have reached the disk
  // before the child aborted.
  const QString text = read_log();
  EXPECT_TRUE(text.contains(QStringLiteral("ERROR in logger: خطأ غير متوقع في النظام:\nstd::runtime_error: boom\n")))
      << text.toStdString();
}

}  // namespace
}  // namespace tarnu
