// The application style sheet: it parses, and object names win over class
// rules, hover included.

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "accounting_pos/ui/style.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

// Qt's message handler is a plain function pointer that can capture nothing, so the messages are
// gathered in a global.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Qt's complaint about a sheet it cannot parse contains "stylesheet", which this matches; other
  // messages are dropped while the handler is installed.
  if (message.contains(QStringLiteral("style"), Qt::CaseInsensitive)) g_warnings << message;
  (void)type;
}

QColor centre_colour(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  // Halfway across but only 3 pixels down, to read the background above the caption and not a
  // letter of it.
  return image.pixelColor(image.width() / 2, 3);
}

TEST(AppStyleSheet, ParsesAndGivesRoleButtonsTheirColours) {
  ensure_gui_app();
  g_warnings.clear();
  QtMessageHandler previous = qInstallMessageHandler(collect);
  qApp->setStyleSheet(QString::fromUtf8(APP_STYLESHEET));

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
  // The hover has to be delivered before the next grab, or the button would still be drawn in its
  // resting colour.
  QApplication::processEvents();
  EXPECT_EQ(centre_colour(plain), QColor("#0d7445"));
  QTest::mouseMove(finish);
  QApplication::processEvents();
  EXPECT_EQ(centre_colour(finish), QColor("#0b6fb3"));
  // Shows that the mouse really was over the button, so the unchanged colour is not just a hover
  // that never happened.
  EXPECT_TRUE(finish->underMouse());

  qInstallMessageHandler(previous);
  qApp->setStyleSheet(QString());
  for (const QString& warning : g_warnings) ADD_FAILURE() << warning.toStdString();
}

}  // namespace
}  // namespace tarnu::testing
