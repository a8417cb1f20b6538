#pragma once

// Hands the test database to the checked-in books_check.sql through the
// sqlite3 command-line shell, which knows nothing of the program's queries.
// The copy it checks is made beside the checked database, in the test's own
// temporary folder, so that a run leaves nothing in the working folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

inline QString books_check_script() {
  return QStringLiteral(TARNU_SOURCE_ROOT "/tests/repositories/books_check.sql");
}

// Copies the database (`database`, else this installation's) to
// `file_name` ("client_" before it when the test runs as a client device)
// in the folder of that database and runs the script on the copy; every one of its lines (one per check it inserts) must
// end in a zero difference.
inline void expect_books_check_passes(const QString& file_name, const QString& database = QString()) {
  // The same scenario also runs as a client device at the same time: its
  // copy gets a name of its own.
  const QString own_name =
      qEnvironmentVariableIsSet("TARNU_TEST_AS_CLIENT") ? QStringLiteral("client_") + file_name : file_name;
  const QString source = database.isEmpty() ? DB_PATH() : database;
  const QString kept = QFileInfo(source).absoluteDir().absoluteFilePath(own_name);
  QFile::remove(kept);
  ConnectionPtr c = open_sqlite_connection(source);
  c->execute_script(QStringLiteral("VACUUM INTO '%1'").arg(QString(kept).replace("'", "''")));
  c->close();
  ASSERT_TRUE(QFileInfo::exists(kept));

  QProcess shell;
  shell.setStandardInputFile(books_check_script());
  shell.start(QStringLiteral("sqlite3"), {kept});
  ASSERT_TRUE(shell.waitForFinished(30000)) << "sqlite3 did not run";
  ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  QFile script(books_check_script());
  ASSERT_TRUE(script.open(QIODevice::ReadOnly));
  const qsizetype checks = QString::fromUtf8(script.readAll()).count(QStringLiteral("INSERT INTO checks"));
  ASSERT_GE(checks, 8);
  ASSERT_EQ(lines.size(), checks) << lines.join('\n').toStdString();
  for (const QString& line : lines) EXPECT_TRUE(line.endsWith("|0.000")) << line.toStdString();
}

}  // namespace tarnu::testing
