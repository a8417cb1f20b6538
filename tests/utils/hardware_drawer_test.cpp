/*
 * Tests how a command text such as "27,112,0,25,250" becomes bytes and reaches a printer through a
 * replaceable port. KickCashDrawerTest installs a port that records its calls and can refuse or
 * throw at a chosen step, and it compares the call order, the result and the log. CupsPortTest
 * runs the CUPS port against small shell scripts in place of lp and lpstat. The port is set
 * globally, so each test that installs one takes it away again.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/platform/raw_printer.h"
#include "accounting_pos/utils/hardware_drawer.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

using Step = RecordingRawPrinterPort::Step;
using Mode = RecordingRawPrinterPort::Mode;

// The complete call order for the command 27,112,0,25,250, whose bytes are 1b 70 00 19 fa in hex.
// Tests of a refused or failing step compare against this list or a shortened one.
const QStringList kFullJob = {"open:POS-80",  "start_doc:Cash Drawer Kick:RAW",
                              "start_page",   "write:1b 70 00 19 fa",
                              "end_page",     "end_doc",
                              "close"};

class KickCashDrawerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One log for the whole run; the file stays where it was set up.
    log_home_ = new testing::TempAppDir;
    setup_logger();
    log_path_ = log_dir() + QStringLiteral("/app.log");
  }

  // Remembers the current size of the log shared by the suite, so new_log() returns only what is
  // written after this point.
  void SetUp() override {
    port_ = std::make_shared<RecordingRawPrinterPort>();
    set_raw_printer_port(port_);
    log_start_ = QFile(log_path_).size();
  }
  void TearDown() override { set_raw_printer_port(nullptr); }

  // What this test wrote to the log.
  QString new_log() const {
    QFile file(log_path_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    file.seek(log_start_);
    return QString::fromUtf8(file.readAll());
  }

  static inline testing::TempAppDir* log_home_ = nullptr;
  static inline QString log_path_;
  std::shared_ptr<RecordingRawPrinterPort> port_;
  qint64 log_start_ = 0;
};

TEST_F(KickCashDrawerTest, DefaultCommandGoesAsOneRawJob) {
  EXPECT_TRUE(kick_cash_drawer(QStringLiteral("POS-80"), QStringLiteral("27,112,0,25,250")));
  EXPECT_EQ(port_->calls(), kFullJob);
  ASSERT_EQ(port_->jobs().size(), 1);
  const auto job = port_->jobs().first();
  EXPECT_EQ(job.printer_name, "POS-80");
  EXPECT_EQ(job.info.document_name, "Cash Drawer Kick");
  EXPECT_TRUE(job.info.output_file.isEmpty());
  EXPECT_EQ(job.info.data_type, "RAW");
  EXPECT_EQ(job.bytes, QByteArray::fromHex("1b700019fa"));
  EXPECT_TRUE(new_log().isEmpty());
}

// The text is split at commas, each piece is trimmed, and pieces that are not made of digits alone
// are dropped. In "27,-1,0x10,1 2,+5" only 27 survives. Leading zeros do not mean octal, so "027"
// is still 27 or 1b, and a 0 is sent as a real byte.
TEST_F(KickCashDrawerTest, CommandTextIsReadPieceByPiece) {
  const struct {
    QString command;
    const char* hex;
  } cases[] = {
      {" 27 , 112 ,0 ", "1b7000"},
      {"27,,112,", "1b70"},
      {"27,-1,0x10,1 2,+5", "1b"},
      {"027,0112", "1b70"},
      {QStringLiteral("٢٧,١١٢"), "1b70"},  // Arabic-Indic digits
      {"255,0", "ff00"},
  };
  for (const auto& c : cases) {
    port_->clear();
    EXPECT_TRUE(kick_cash_drawer(QStringLiteral("POS-80"), c.command)) << c.command.toStdString();
    ASSERT_EQ(port_->jobs().size(), 1) << c.command.toStdString();
    EXPECT_EQ(port_->jobs().first().bytes, QByteArray::fromHex(c.hex)) << c.command.toStdString();
  }
}

// Without a printer name or a single usable number, the function returns before it opens the
// printer and logs nothing.
TEST_F(KickCashDrawerTest, NothingToSendGivesFalseQuietly) {
  const struct {
    QString printer;
    QString command;
  } cases[] = {
      {"", "27,112,0,25,250"}, {QString(), "27"}, {"POS-80", ""}, {"POS-80", "abc"}, {"POS-80", ","},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(kick_cash_drawer(c.printer, c.command)) << c.command.toStdString();
  }
  EXPECT_TRUE(port_->calls().isEmpty());
  EXPECT_TRUE(new_log().isEmpty()) << new_log().toStdString();
}

TEST_F(KickCashDrawerTest, BadByteValueIsLoggedAndNothingIsSent) {
  // 300 does not fit in a byte, and the superscript two is not dropped the way "abc" is but ends
  // in the same error. The valid 27 is not sent alone, because one bad value discards the whole
  // command.
  for (const QString& command : {QStringLiteral("27,300"), QStringLiteral("27,²")}) {
    // Moved forward for each command, so the message of the first one cannot satisfy the check of
    // the second.
    log_start_ = QFile(log_path_).size();
    EXPECT_FALSE(kick_cash_drawer(QStringLiteral("POS-80"), command));
    const QString log = new_log();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR in hardware_drawer: Invalid cash drawer command format: ")))
        << log.toStdString();
  }
  EXPECT_TRUE(port_->calls().isEmpty());
}

TEST_F(KickCashDrawerTest, EachRefusedStepGivesFalseAndStillClosesThePrinter) {
  const struct {
    Step step;
    QStringList calls;
    const char* log;
  } cases[] = {
      {Step::Open, {"open:POS-80"}, "ERROR in hardware_drawer: Failed to open printer: POS-80"},
      {Step::StartDoc, {"open:POS-80", "start_doc:Cash Drawer Kick:RAW", "close"}, nullptr},
      {Step::StartPage, {"open:POS-80", "start_doc:Cash Drawer Kick:RAW", "start_page", "end_doc", "close"}, nullptr},
      {Step::Write, kFullJob, nullptr},
  };
  for (const auto& c : cases) {
    port_->clear();
    port_->fail_at(c.step);
    log_start_ = QFile(log_path_).size();
    EXPECT_FALSE(kick_cash_drawer(QStringLiteral("POS-80"), QStringLiteral("27,112,0,25,250")));
    EXPECT_EQ(port_->calls(), c.calls);
    EXPECT_TRUE(port_->jobs().isEmpty());
    if (c.log) EXPECT_TRUE(new_log().contains(QLatin1String(c.log))) << new_log().toStdString();
    else EXPECT_TRUE(new_log().isEmpty()) << new_log().toStdString();
  }
}

// Once the write has succeeded the bytes are out, so a refusal while ending the page, the document
// or the connection still counts as success.
TEST_F(KickCashDrawerTest, RefusedEndStepsDoNotChangeTheResultOfTheWrite) {
  for (const Step step : {Step::EndPage, Step::EndDoc, Step::Close}) {
    port_->clear();
    port_->fail_at(step);
    EXPECT_TRUE(kick_cash_drawer(QStringLiteral("POS-80"), QStringLiteral("27,112,0,25,250")));
    EXPECT_EQ(port_->calls(), kFullJob);
  }
}

// A thrown error differs from a refusal: after a failing write, end_page and end_doc are skipped
// and only close is called. An error thrown by close makes the result false although the bytes
// were written, whereas a refused close leaves it true.
TEST_F(KickCashDrawerTest, PrintSystemErrorsAreLoggedAndThePrinterClosed) {
  const struct {
    Step step;
    QStringList calls;
  } cases[] = {
      {Step::Open, {"open:POS-80"}},
      {Step::StartDoc, {"open:POS-80", "start_doc:Cash Drawer Kick:RAW", "close"}},
      {Step::Write, {"open:POS-80", "start_doc:Cash Drawer Kick:RAW", "start_page", "write:1b 70 00 19 fa", "close"}},
      {Step::Close, kFullJob},
  };
  for (const auto& c : cases) {
    port_->clear();
    port_->fail_at(c.step, Mode::Throw);
    log_start_ = QFile(log_path_).size();
    EXPECT_FALSE(kick_cash_drawer(QStringLiteral("POS-80"), QStringLiteral("27,112,0,25,250")));
    EXPECT_EQ(port_->calls(), c.calls);
    EXPECT_TRUE(new_log().contains(
        QStringLiteral("ERROR in hardware_drawer: Failed to send cash drawer command via winspool: "
                       "simulated print system failure")))
        << new_log().toStdString();
  }
}

TEST(CupsRawPrinterPort, PrinterNamesThatCouldBeReadAsOptionsOrPathsAreRefused) {
  // A name starting with a dash would be read by lp as an option. Empty names and names with white
  // space, slashes, a backslash or "#" are refused as well.
  for (const char* name : {"", "-d", "-oraw", "a b", "a/b", "a#b", "tab\tname", "a\\b"}) {
    EXPECT_FALSE(CupsRawPrinterPort::is_acceptable_printer_name(QString::fromLatin1(name))) << name;
  }
  for (const char* name : {"POS-80", "EPSON_TM_T20", "printer@host"}) {
    EXPECT_TRUE(CupsRawPrinterPort::is_acceptable_printer_name(QString::fromLatin1(name))) << name;
  }
  // A program that cannot be started makes open_printer() throw, as MissingPrintSystemIsAnError
  // shows, so the null result here proves that the name was checked first.
  CupsRawPrinterPort port(QStringLiteral("/nonexistent/lp"), QStringLiteral("/nonexistent/lpstat"));
  EXPECT_EQ(port.open_printer(QStringLiteral("-x")), nullptr);  // refused before any program runs
}

// Stand-ins for the CUPS client programs: lpstat knows one printer, lp
// records its arguments and the bytes it receives.
class CupsPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_core_app();
    ASSERT_TRUE(dir_.isValid());
    // Succeeds only for exactly the arguments "-p POS-80"; the exit status of the last test is
    // what the port sees.
    write_script("lpstat", "[ \"$1\" = -p ] && [ \"$2\" = POS-80 ] && [ $# -eq 2 ]\n");
    // Writes one argument per line, so a title with spaces must arrive as a single argument to
    // stay on one line. cat reads to the end of its input, so the port has to close the pipe or
    // the script would never finish.
    write_script("lp",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                 "cat > \"$(dirname \"$0\")/data\"\n"
                 "[ \"$2\" = POS-80 ]\n");
  }

  // Closing the file flushes it, so the script is complete before it is run. An existing script is
  // overwritten, which lets a test change how lp behaves halfway through.
  void write_script(const QString& name, const QByteArray& body) {
    QFile file(dir_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QByteArray read(const QString& name) const {
    QFile file(dir_.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::shared_ptr<CupsRawPrinterPort> port() const {
    return std::make_shared<CupsRawPrinterPort>(dir_.filePath("lp"), dir_.filePath("lpstat"), 10000);
  }

  QTemporaryDir dir_;
};

TEST_F(CupsPortTest, SendsTheBytesAsARawJobOnStandardInput) {
  set_raw_printer_port(port());
  EXPECT_TRUE(kick_cash_drawer(QStringLiteral("POS-80"), QStringLiteral("27,112,0,25,250")));
  set_raw_printer_port(nullptr);
  // The title comes from the document name and "-o raw" from the RAW data type, and the printer
  // bytes appear only on standard input.
  EXPECT_EQ(read("args"), QByteArray("-d\nPOS-80\n-o\nraw\n-t\nCash Drawer Kick\n"));
  EXPECT_EQ(read("data"), QByteArray::fromHex("1b700019fa"));
}

TEST_F(CupsPortTest, UnknownPrinterCannotBeOpenedAndARefusedJobIsAFailedWrite) {
  const auto cups = port();
  // An unknown printer gives a null result and not an exception, because lpstat itself ran and
  // answered.
  EXPECT_EQ(cups->open_printer(QStringLiteral("Other")), nullptr);

  auto printer = cups->open_printer(QStringLiteral("POS-80"));
  ASSERT_NE(printer, nullptr);
  // This port takes only RAW documents; 0 means refused, and any other value is an accepted job.
  EXPECT_EQ(printer->start_doc({QStringLiteral("x"), QString(), QStringLiteral("TEXT")}), 0);
  ASSERT_NE(printer->start_doc({QStringLiteral("x"), QString(), QStringLiteral("RAW")}), 0);
  EXPECT_FALSE(printer->write("\x1b"));  // no page started
  ASSERT_TRUE(printer->start_page());
  // Replaced after the page was started, so the failure below shows that lp is run by write() and
  // that its exit status decides the result.
  write_script("lp", "cat > /dev/null; exit 1\n");
  EXPECT_FALSE(printer->write("\x1b"));
  EXPECT_TRUE(printer->end_page());
  EXPECT_TRUE(printer->end_doc());
  EXPECT_TRUE(printer->close());
}

// When the client programs cannot be started, nothing is known about the printer, so this is
// reported as RawPrinterError and not as an unknown name.
TEST_F(CupsPortTest, MissingPrintSystemIsAnError) {
  CupsRawPrinterPort cups(dir_.filePath("no-lp"), dir_.filePath("no-lpstat"), 10000);
  EXPECT_THROW(cups.open_printer(QStringLiteral("POS-80")), RawPrinterError);
}

}  // namespace
}  // namespace tarnu
