#pragma once

// Shared set-up of the administration screen tests: a prepared database
// with an administrator, a widget application, a scripted prompter, and
// the sqlite3 command-line tool to look at what was stored.

#include <QProcess>
#include <QString>
#include <memory>

#include "accounting_pos/config.h"
#include "support/prepared_db.h"
#include "utils/protected_db.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu::testing {

// What the sqlite3 tool prints for `sql` on the test database (list mode,
// "|" between columns), trimmed.
inline QString sqlite3_cli(const QString& sql, const QString& database = QString()) {
  QProcess process;
  process.start(QStringLiteral("sqlite3"), {database.isEmpty() ? DB_PATH() : database, sql});
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Runs a program and returns its standard output (and error when asked).
inline QString run_tool(const QString& program, const QStringList& args, bool with_errors = false) {
  QProcess process;
  if (with_errors) process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

class AdminScreenTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    boss_id_ = insert_test_user(QStringLiteral("boss"), QStringLiteral("Secret123"), 1, QStringLiteral("Boss Person"));
    prompts_ = std::make_shared<ScriptedPrompter>();
    scope_ = std::make_unique<ScopedPrompter>(prompts_);
  }
  void TearDown() override {
    scope_.reset();
    ProtectedDbTest::TearDown();
  }

  qint64 boss_id_ = 0;
  std::shared_ptr<ScriptedPrompter> prompts_;
  std::unique_ptr<ScopedPrompter> scope_;
};

}  // namespace tarnu::testing
