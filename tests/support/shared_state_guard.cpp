/*
 * Takes a snapshot of process-wide state when a test starts and puts back what differs when it
 * ends. The listener adds itself to googletest during static initialisation, so a test program
 * needs no call of its own. If no application existed at the start, the values of a freshly made
 * one serve as the snapshot.
 */
#include "support/shared_state_guard.h"

#include <QApplication>
#include <QFont>
#include <QProcessEnvironment>
#include <QStyle>
#include <QStyleFactory>
#include <ctime>

#include "accounting_pos/i18n.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

QHash<QString, QStringList> font_substitutions() {
  QHash<QString, QStringList> all;
  for (const QString& family : QFont::substitutions()) all.insert(family, QFont::substitutes(family));
  return all;
}

// Variables the test added are removed first, then those it changed or removed are set again. The
// C library keeps the zone it last read, so a change of TZ takes effect for local times through
// tzset().
void restore_environment(const QProcessEnvironment& saved) {
  const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
  bool zone_changed = false;
  for (const QString& name : now.keys()) {
    if (saved.contains(name)) continue;
    qunsetenv(name.toLocal8Bit().constData());
    zone_changed = zone_changed || name == QLatin1String("TZ");
  }
  for (const QString& name : saved.keys()) {
    const QString value = saved.value(name);
    if (now.contains(name) && now.value(name) == value) continue;
    qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    zone_changed = zone_changed || name == QLatin1String("TZ");
  }
  if (zone_changed) tzset();
}

void restore_substitutions(const QHash<QString, QStringList>& saved) {
  const QHash<QString, QStringList> now = font_substitutions();
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    if (saved.value(it.key()) == it.value()) continue;
    // insertSubstitutions() adds to a family's list, so the list is cleared first: with X saved
    // and X, Y present, inserting alone would leave Y.
    QFont::removeSubstitutions(it.key());
    if (saved.contains(it.key())) QFont::insertSubstitutions(it.key(), saved.value(it.key()));
  }
  for (auto it = saved.cbegin(); it != saved.cend(); ++it)
    if (!now.contains(it.key())) QFont::insertSubstitutions(it.key(), it.value());
}

}  // namespace

void SharedStateGuard::OnTestStart(const ::testing::TestInfo&) {
  // Starts from an empty state, so that nothing of the previous test's snapshot, had_app included,
  // carries over.
  saved_ = SharedState();
  saved_.environment = QProcessEnvironment::systemEnvironment();
  saved_.substitutions = font_substitutions();
  // Made during the test: as ensure_gui_app made it.
  if (!QCoreApplication::instance()) return;
  saved_.application_name = QCoreApplication::applicationName();
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    saved_.style_sheet = app->styleSheet();
    saved_.style_class = QApplication::style()->metaObject()->className();
    saved_.style_name = QApplication::style()->name();
  }
  saved_.had_app = true;
}

void SharedStateGuard::OnTestEnd(const ::testing::TestInfo&) {
  // The style sheet stays empty here, so one set by the test that made the application is taken
  // off.
  if (!saved_.had_app) {
    const FreshApplication& fresh = fresh_application();
    saved_.application_name = fresh.application_name;
    saved_.style_class = fresh.style_class;
    saved_.style_name = fresh.style_name;
  }
  restore_environment(saved_.environment);
  // No test changes the catalogue for the tests after it: every one
  // starts without one, as the program does.
  reset_qt_catalogue_for_tests();
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // The sheet comes before the style: while an application sheet is set, Qt wraps the style in
    // one of its own, and the class name compared next would be the wrapper's.
    if (app->styleSheet() != saved_.style_sheet) app->setStyleSheet(saved_.style_sheet);
    if (QApplication::style()->metaObject()->className() != saved_.style_class &&
        !saved_.style_name.isEmpty())
      if (QStyle* style = QStyleFactory::create(saved_.style_name)) QApplication::setStyle(style);
  }
  if (QCoreApplication::instance()) {
    // Automatic: the direction of the catalogue installed, as before any test set one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QGuiApplication::setLayoutDirection(Qt::LayoutDirectionAuto);
    if (!saved_.application_name.isEmpty() && QCoreApplication::applicationName() != saved_.application_name)
      QCoreApplication::setApplicationName(saved_.application_name);
  }
  restore_substitutions(saved_.substitutions);
}

namespace {
// Runs before main. Append() hands the listener to googletest, which deletes it.
[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStateGuard);
  return true;
}();

}  // namespace
}  // namespace tarnu::testing
