/*
 * Creates the process's one Qt application on request and points the program's base folder at a
 * temporary one. What a new application looked like is kept in one shared record, which is read
 * back through fresh_application. Two optional function pointers let listeners hear of the
 * application and of boxes.
 */
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>

#include "accounting_pos/config.h"
#include "accounting_pos/ui/widgets/enter_stays.h"
#include "accounting_pos/ui/widgets/input_hold.h"

namespace tarnu::testing {

TempAppDir::TempAppDir() { set_base_dir_for_tests(dir_.path()); }
// Runs before dir_ is destroyed, so the base folder stops pointing there before the folder is
// removed.
TempAppDir::~TempAppDir() { set_base_dir_for_tests(QString()); }

namespace {
// Qt keeps references to argc and argv for the application's whole life, so they are static.
int g_argc = 1;
char g_arg0[] = "tarnu_tests";
char* g_argv[] = {g_arg0, nullptr};

FreshApplication g_fresh;

// Remembers what an application made while it lived had when it was made.
class FreshRecorder {
 public:
  FreshRecorder() : existed_(QCoreApplication::instance() != nullptr) {}
  ~FreshRecorder() {
    // Records only when this call made the application; later calls leave the first record alone.
    if (existed_ || !QCoreApplication::instance()) return;
    g_fresh.application_name = QCoreApplication::applicationName();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    g_fresh.style_class = QApplication::style()->metaObject()->className();
    g_fresh.style_name = QApplication::style()->name();
  }

 private:
  bool existed_;
};
}  // namespace

const FreshApplication& fresh_application() { return g_fresh; }

namespace {
void (*g_gui_app_observer)() = nullptr;
BoxObserver g_box_observer = nullptr;
}  // namespace

void set_gui_app_observer(void (*observer)()) { g_gui_app_observer = observer; }
void set_box_observer(BoxObserver observer) { g_box_observer = observer; }
void note_box(QWidget* parent, const QString& kind, const QString& title, const QString& text) {
  if (g_box_observer) g_box_observer(parent, kind, title, text);
}

void ensure_core_app() {
  const FreshRecorder recorder;
  if (!QCoreApplication::instance()) new QCoreApplication(g_argc, g_argv);
}

void ensure_gui_app() {
  // Destroyed last, so the record includes what the installs and the observer below changed.
  const FreshRecorder recorder;
  if (!QCoreApplication::instance()) new QApplication(g_argc, g_argv);
  // As the program's application object does.
  install_enter_policy();
  install_input_hold();
  if (g_gui_app_observer) g_gui_app_observer();
}

}  // namespace tarnu::testing
