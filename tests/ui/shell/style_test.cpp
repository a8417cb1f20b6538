// The application style sheet: it parses, and object names win over class
// rules, hover included.

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "accounting_pos/ui/shell/style.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.contains(QStringLiteral("style"), Qt::CaseInsensitive)) g_warnings << message;
  (void)type;
}

QColor centre_colour(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  return image.pixelColor(image.width() / 2, 3);
}

TEST(AppStyleSheet, ParsesAndGivesRoleButtonsTheirColours) {
  ensure_gui_app();
  g_warnings.clear();
  QtMessageHandler previous = qInstallMessageHandler(collect);
  apply_application_style();

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* plain = new QPushButton("plain");
  auto* finish = new QPushButton("finish");
  finish->setObjectName("posFinishButton");
  auto* danger = new QPushButton("danger");
  danger->setObjectName("dangerButton");
  auto* secondary = new QPushButton("secondary");
  secondary->setObjectName("secondaryButton");
  for (auto* button : {plain, finish, danger, secondary}) layout->addWidget(button);
  window.resize(300, 300);
  window.show();
  QApplication::processEvents();

  EXPECT_EQ(centre_colour(plain), QColor("#11834f"));
  EXPECT_EQ(centre_colour(finish), QColor("#0b6fb3"));
  EXPECT_EQ(centre_colour(danger), QColor("#b84242"));
  EXPECT_EQ(centre_colour(secondary), QColor("#e8efeb"));

  // Under the mouse the class button darkens; the named one keeps its colour.
  window.activateWindow();
  QTest::mouseMove(plain);
  QApplication::processEvents();
  EXPECT_EQ(centre_colour(plain), QColor("#0d7445"));
  QTest::mouseMove(finish);
  QApplication::processEvents();
  EXPECT_EQ(centre_colour(finish), QColor("#0b6fb3"));
  EXPECT_TRUE(finish->underMouse());

  qInstallMessageHandler(previous);
  qApp->setStyleSheet(QString());
  for (const QString& warning : g_warnings) ADD_FAILURE() << warning.toStdString();
}

// Mean x of the dark (text or arrow) pixels right of the arrow, as a share of the width.
double text_position(QComboBox* combo, bool arrow_on_left) {
  const QImage image = combo->grab().toImage();
  const int arrow = 30;
  double sum = 0.0;
  int count = 0;
  for (int x = arrow_on_left ? arrow : 0; x < image.width() - (arrow_on_left ? 0 : arrow); ++x) {
    for (int y = 4; y < image.height() - 4; ++y) {
      if (qGray(image.pixel(x, y)) < 110) {
        sum += x;
        ++count;
      }
    }
  }
  return count ? sum / count / image.width() : -1.0;
}

TEST(AppStyleSheet, AComboBoxKeepsItsTextOnItsReadingSide) {
  ensure_gui_app();
  ASSERT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  apply_application_style();
  // An Arabic-only screen in the English program: right to left in a
  // left-to-right application.
  for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
    QWidget window;
    window.setLayoutDirection(direction);
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new QComboBox();
    combo->addItem(QStringLiteral("نقد"));
    layout->addWidget(combo);
    window.resize(400, 80);
    window.show();
    QApplication::processEvents();
    const double position = text_position(combo, direction == Qt::RightToLeft);
    if (direction == Qt::RightToLeft) {
      EXPECT_GT(position, 0.7) << "right to left";
    } else {
      EXPECT_LT(position, 0.3) << "left to right";
    }
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace tarnu::testing

namespace tarnu::testing {
namespace {

// A caption with a mnemonic drawn as the user sees it.
QImage caption(const QString& text, Qt::LayoutDirection direction) {
  QPushButton button(text);
  button.setLayoutDirection(direction);
  button.resize(160, 40);
  return button.grab().toImage();
}

TEST(AppStyleSheet, NoMnemonicUnderlineIsDrawnInsideAnArabicWord) {
  ensure_gui_app();
  apply_application_style();
  // Qt's own Arabic captions ("&نعم" on a message box, "&خيارات >>" on the
  // print dialog) are drawn as the plain word; a Latin caption keeps its
  // underline, so the comparison sees one when it is drawn.
  const struct {
    const char* with;
    const char* without;
    Qt::LayoutDirection direction;
    bool same;
  } cases[] = {
      {"&نعم", "نعم", Qt::RightToLeft, true},
      {"&خيارات >>", "خيارات >>", Qt::RightToLeft, true},
      {"ن&عم", "نعم", Qt::RightToLeft, true},
      {"&Yes", "Yes", Qt::LeftToRight, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with);
    const bool same = caption(QString::fromUtf8(c.with), c.direction) ==
                      caption(QString::fromUtf8(c.without), c.direction);
    EXPECT_EQ(same, c.same);
  }
}

}  // namespace
}  // namespace tarnu::testing
