#pragma once

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class QWidget;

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

// Hooks the listeners every test program carries put in place: one told
// when ensure_gui_app has an application, one told of every box a test's
// prompter records (its parent, kind, title and text).
void set_gui_app_observer(void (*observer)());
using BoxObserver = void (*)(QWidget* parent, const QString& kind, const QString& title, const QString& text);
void set_box_observer(BoxObserver observer);
void note_box(QWidget* parent, const QString& kind, const QString& title, const QString& text);

}  // namespace tarnu::testing
