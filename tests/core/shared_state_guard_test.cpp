// What a test changes of the process's shared state is as the program
// started once the test ends, so that the next test does not depend on it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include <ctime>
#include <functional>

#include "accounting_pos/i18n.h"
#include "support/shared_state_guard.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

// Asks the C library for the offset it applies now, positive east of UTC, so the time zone case
// checks the effect as well as the variable.
long local_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  return std::localtime(&now)->tm_gmtoff;
}

// Builds a new box on each call, because a button gets its translated text when it is created. The
// box is never shown.
QString yes_text() {
  QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
  return box.button(QMessageBox::Yes)->text();
}

TEST(SharedStateGuardTest, WhatATestChangedIsAsTheProgramStartedOnceItEnds) {
  ensure_gui_app();
  const QByteArray path = qgetenv("PATH");
  const QString style_class = QString::fromLatin1(QApplication::style()->metaObject()->className());
  const QString application_name = QCoreApplication::applicationName();
  const long offset = local_offset_seconds();
  // The cases below compare with these literal values. If the program started differently, the
  // test stops here and does not blame the guard.
  ASSERT_EQ(interface_language(), "ar");
  ASSERT_EQ(yes_text(), "&Yes");
  // The zone the program started in, set or not (the suite runs in the shops' own).
  const bool zone_set = qEnvironmentVariableIsSet("TZ");
  const QByteArray zone = qgetenv("TZ");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> as_started;
  };
  // The lambdas refer to the starting values read above; HOME is copied while the table is built,
  // before any case removes it.
  const Case cases[] = {
      {"the interface language", [] { apply_qt_catalogue("en"); }, [] { return interface_language() == "ar"; }},
      // Qt's Arabic catalogue turns the automatic direction right to left too.
      {"Qt's catalogue", [] { apply_qt_catalogue("ar"); },
       [] { return yes_text() == "&Yes" && QGuiApplication::layoutDirection() == Qt::LeftToRight; }},
      {"the layout direction", [] { QGuiApplication::setLayoutDirection(Qt::RightToLeft); },
       [] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }},
      {"the style sheet", [] { qApp->setStyleSheet("QLabel { color: red; }"); },
       [] { return qApp->styleSheet().isEmpty(); }},
      {"the style",
       [&] {
         // Picks whichever style is not in use, so the change is visible whatever style the
         // program started with.
         const QString other = style_class.contains("Fusion") ? "Windows" : "Fusion";
         QApplication::setStyle(QStyleFactory::create(other));
       },
       [&] { return QString::fromLatin1(QApplication::style()->metaObject()->className()) == style_class; }},
      {"the application's name", [] { QCoreApplication::setApplicationName("Elsewhere"); },
       [&] { return QCoreApplication::applicationName() == application_name; }},
      {"a font substitution", [] { QFont::insertSubstitution("Segoe UI", "Noto Sans Arabic"); },
       [] { return QFont::substitutes("Segoe UI").isEmpty(); }},
      {"a variable set", [] { qputenv("TARNU_GUARD_PROBE", "1"); },
       [] { return !qEnvironmentVariableIsSet("TARNU_GUARD_PROBE"); }},
      {"a variable changed and one removed",
       [] {
         // One variable is altered and one deleted, so the guard has to restore a value and also
         // recreate a missing variable.
         qputenv("PATH", "/nowhere");
         qunsetenv("HOME");
       },
       [&, home = qgetenv("HOME")] { return qgetenv("PATH") == path && qgetenv("HOME") == home; }},
      {"the time zone",
       [] {
         // POSIX zone strings count west as positive, so -14 means east: an offset of 14 * 3600 =
         // 50400 seconds.
         qputenv("TZ", "FAR-14");  // fourteen hours ahead of UTC, no machine's own
         tzset();
       },
       [&] {
         // Whether TZ is set is compared separately, since an unset and an empty variable read the
         // same through qgetenv.
         return qEnvironmentVariableIsSet("TZ") == zone_set && qgetenv("TZ") == zone &&
                local_offset_seconds() == offset;
       }},
  };
  // The guard's listener methods are called by hand below and need a TestInfo; the running test
  // passes its own.
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new guard, started before the change and ended after it, so the next case
    // begins from the starting state again.
    SharedStateGuard guard;
    guard.OnTestStart(test);
    c.change();
    // Without this check, a change that had no effect would pass the final check and prove nothing
    // about the guard.
    EXPECT_FALSE(c.as_started()) << "the change did not take";
    guard.OnTestEnd(test);
    EXPECT_TRUE(c.as_started());
  }
}

}  // namespace
}  // namespace tarnu::testing
