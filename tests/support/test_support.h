#pragma once

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tarnu::testing {

// Points BASE_DIR (data, backups, logs) at a fresh temporary folder for the
// life of the object.
class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// A test whose application folder is a fresh temporary folder.
class AppDirTest : public ::testing::Test {
 protected:
  TempAppDir app_dir_;
};

// Makes a QCoreApplication/QApplication exist when a test needs an event loop
// (created once per process; widget tests get a QApplication).
void ensure_core_app();
void ensure_gui_app();

// What the application made by ensure_gui_app had when it was made (empty
// before): a test that changes it leaves it so for the next (see
// shared_state_guard.cpp).
struct FreshApplication {
  QString application_name;
  QByteArray style_class;
  QString style_name;
};
const FreshApplication& fresh_application();

}  // namespace tarnu::testing
