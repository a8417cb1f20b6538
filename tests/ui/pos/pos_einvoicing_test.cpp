// The sale window while the tax authority is slow to answer: the sale is
// stored and sent off the window's thread, the window says it waits, keeps
// painting and starts nothing else; the outcome is shown as before.
// With TARNU_SCREENSHOT_DIR set, the waiting window is saved there as PNG.

#include <QLabel>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include "einvoicing/einvoicing_shop.h"
#include "ui/pos/pos_dialog_test.h"

namespace tarnu::testing {
namespace {

class PosEInvoicingTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    QString failure;
    authority_ = open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    product("100", QStringLiteral("صنف"), 10, 50, "100");
  }
  void TearDown() override {
    released_.release(100);
    close_einvoicing_shop(authority_);
    PosTest::TearDown();
  }

  // The authority holds each document until the test lets it go.
  void hold_documents() {
    authority_->script = [this](const QString& call, const TestHttpRequest&) -> std::optional<TestHttpResponse> {
      if (call.startsWith(QLatin1String("invoices/"))) {
        asked_ = true;
        released_.tryAcquire(1, 30000);
      }
      return std::nullopt;
    };
  }

  std::unique_ptr<FakeZatcaAuthority> authority_;
  std::atomic<bool> asked_{false};
  QSemaphore released_;
};

TEST_F(PosEInvoicingTest, TheWindowWaitsForTheAuthorityAndStartsNothingMeanwhile) {
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    asked_ = false;
    hold_documents();
    const qint64 sales_before = count("sales_invoices");
    auto dialog = open();
    dialog->resize(1366, 768);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    scan(*dialog, "100");
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);

    bool looked = false;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!asked_ || looked) return;
      looked = true;
      // The window's own timers keep running while it waits.
      QTimer beat;
      QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
      beat.start(10);
      QTest::qWait(400);
      EXPECT_GT(ticks, 5);
      const auto* note = dialog->findChild<QLabel*>(QStringLiteral("waitingNote"));
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text(), language == "ar" ? QStringLiteral("جارٍ حفظ الفاتورة وإرسالها للهيئة… يرجى الانتظار")
                                               : QStringLiteral("Saving the invoice and sending it to the tax authority… please wait"));
      EXPECT_FALSE(dialog->isEnabled());
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty()) dialog->grab().save(QDir(folder).filePath("pos_waiting_" + language + ".png"));
      // Keys that would sell again, park, start anew or leave do nothing.
      for (const Qt::Key key : {Qt::Key_F2, Qt::Key_Return, Qt::Key_F3, Qt::Key_F7, Qt::Key_Escape, Qt::Key_F6})
        QTest::keyClick(dialog.get(), key);
      dialog->close();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
      EXPECT_EQ(count("sales_invoices"), sales_before + 1);
      released_.release();
    });
    probe.start();
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    probe.stop();

    EXPECT_TRUE(looked) << "the sale never reached the authority";
    EXPECT_EQ(count("sales_invoices"), sales_before + 1);
    EXPECT_EQ(count("einvoicing_submissions", "status = 'REPORTED'"), sales_before + 1);
    // As before: the print question, a new empty cart, the window usable.
    EXPECT_EQ(log->print_questions.size(), sales_before + 1);
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("waitingNote")), nullptr);
    dialog->invoice_table->setRowCount(0);
  }
}

// A refusal is shown as it always was, once the wait is over.
TEST_F(PosEInvoicingTest, ARefusalIsShownAfterTheWait) {
  authority_->script = FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, R"({"reportingStatus":"NOT_REPORTED"})");
  auto dialog = open();
  dialog->show();
  QApplication::setActiveWindow(dialog.get());
  scan(*dialog, "100");
  QTest::keyClick(dialog.get(), Qt::Key_F2);
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains(QStringLiteral("رفضت الهيئة الفاتورة"))) << log->warnings[0].toStdString();
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_TRUE(dialog->isEnabled());
}

}  // namespace
}  // namespace tarnu::testing
