#pragma once

// What the report page tests share: one value from the sqlite3 shell, run
// on a copy of the test database so the program's own queries play no part.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

inline QString sqlite_cli(const QString& sql) {
  // Beside the test database, in the test's temporary folder; one copy per
  // test process all the same.
  const QString copy = QFileInfo(DB_PATH()).absoluteDir().absoluteFilePath(
      QStringLiteral("report_pages_cli_%1.db").arg(QCoreApplication::applicationPid()));
  QFile::remove(copy);
  ConnectionPtr c = open_sqlite_connection(DB_PATH());
  c->execute_script(QStringLiteral("VACUUM INTO '%1'").arg(copy));
  c->close();
  QProcess shell;
  shell.start(QStringLiteral("sqlite3"), {copy, sql});
  shell.waitForFinished(30000);
  const QString out = QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
  QFile::remove(copy);
  return out;
}

}  // namespace tarnu::testing
