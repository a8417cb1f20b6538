#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>

#include "accounting_pos/config.h"

namespace tarnu::testing {

TempAppDir::TempAppDir() { set_base_dir_for_tests(dir_.path()); }
TempAppDir::~TempAppDir() { set_base_dir_for_tests(QString()); }

namespace {
int g_argc = 1;
char g_arg0[] = "tarnu_tests";
char* g_argv[] = {g_arg0, nullptr};
FreshApplication g_fresh;
}  // namespace

void ensure_core_app() {
  if (QCoreApplication::instance()) return;
  new QCoreApplication(g_argc, g_argv);
  g_fresh.application_name = QCoreApplication::applicationName();
}

void ensure_gui_app() {
  if (QCoreApplication::instance()) return;
  new QApplication(g_argc, g_argv);
  g_fresh.application_name = QCoreApplication::applicationName();
  g_fresh.style_class = QApplication::style()->metaObject()->className();
  g_fresh.style_name = QApplication::style()->name();
}

const FreshApplication& fresh_application() { return g_fresh; }

}  // namespace tarnu::testing
