#pragma once

// Linked into every test program, which it watches: after each test,
// whatever the test changed of the process's shared state is put back, so
// that the next one starts as it would alone in a fresh program, in
// whatever order the tests run (the environment, Qt's catalogue and the
// interface language, the application's layout direction, style, style
// sheet and name, font substitutions). Hooks of one subsystem are put back
// by the fixtures that install them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tarnu::testing {

class SharedStateGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  struct SharedState {
    QProcessEnvironment environment;
    QHash<QString, QStringList> substitutions;
    bool had_app = false;  // else the application's are those it was made with
    QString application_name;
    QString style_sheet;
    QByteArray style_class;
    QString style_name;
  };
  SharedState saved_;
};

}  // namespace tarnu::testing
