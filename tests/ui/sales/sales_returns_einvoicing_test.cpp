// The sales returns page while the tax authority is slow to answer: the
// return is stored and its credit note sent off the window's thread, the
// window says it waits and keeps painting; the outcome is shown as before.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "einvoicing/einvoicing_shop.h"
#include "ui/sales/sales_pages_test_support.h"

namespace tarnu {
namespace {

class SalesReturnsEInvoicingTest : public testing::SalesPagesTest {
 protected:
  void SetUp() override {
    SalesPagesTest::SetUp();
    QString failure;
    authority_ = testing::open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }
  void TearDown() override {
    released_.release(100);
    testing::close_einvoicing_shop(authority_);
    SalesPagesTest::TearDown();
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  std::atomic<bool> asked_{false};
  QSemaphore released_;
};

TEST_F(SalesReturnsEInvoicingTest, TheWindowWaitsForTheCreditNote) {
  const qint64 p = testing::make_product("P", QStringLiteral("صنف"), 10);
  prompts->on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  int returns = 0;
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    authority_->script = {};
    sell({line(p, 2, 10)});
    authority_->script = [this](const QString& call,
                                const testing::TestHttpRequest&) -> std::optional<testing::TestHttpResponse> {
      if (call.startsWith(QLatin1String("invoices/"))) {
        asked_ = true;
        released_.tryAcquire(1, 30000);
      }
      return std::nullopt;
    };
    asked_ = false;
    SalesReturnsPage page(sales, admin);
    page.resize(1366, 768);
    page.show();
    qobject_cast<QDoubleSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(1);

    bool looked = false;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!asked_ || looked) return;
      looked = true;
      QTest::qWait(400);
      const auto* note = page.findChild<QLabel*>(QStringLiteral("waitingNote"));
      EXPECT_TRUE(note && note->isVisible());
      if (note) EXPECT_EQ(note->text(), page.tr_text("return.waiting_send"));
      EXPECT_FALSE(page.isEnabled());
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty()) page.grab().save(QDir(folder).filePath("sales_return_waiting_" + language + ".png"));
      released_.release();
    });
    probe.start();
    QPushButton* save = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == page.tr_text("return.save")) save = button;
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    probe.stop();
    ++returns;

    EXPECT_TRUE(looked) << "the credit note never reached the authority";
    EXPECT_EQ(testing::sql_value("SELECT COUNT(*) FROM sales_returns").toInt(), returns);
    EXPECT_EQ(testing::sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE document_kind = 'sales_return' "
                                 "AND status = 'REPORTED'")
                  .toInt(),
              returns);
    EXPECT_EQ(prompts->last("information").text,
              page.tr_text("return.sales_saved", QVariantMap{{"number", page.return_no_input->text()}}));
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("waitingNote")), nullptr);
  }
}

}  // namespace
}  // namespace tarnu
