#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>

#include "accounting_pos/config.h"
#include "accounting_pos/ui/widgets/enter_stays.h"

namespace tarnu::testing {

TempAppDir::TempAppDir() { set_base_dir_for_tests(dir_.path()); }
TempAppDir::~TempAppDir() { set_base_dir_for_tests(QString()); }

namespace {
int g_argc = 1;
char g_arg0[] = "tarnu_tests";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

void ensure_core_app() {
  if (!QCoreApplication::instance()) new QCoreApplication(g_argc, g_argv);
}

void ensure_gui_app() {
  if (!QCoreApplication::instance()) new QApplication(g_argc, g_argv);
  // As the program's application object does.
  install_enter_policy();
}

}  // namespace tarnu::testing
