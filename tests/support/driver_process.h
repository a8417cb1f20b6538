#pragma once

// A driver program run as a separate installation would be: started with
// its arguments, and read back as the one JSON object its last line holds.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <memory>

namespace tarnu::testing {

inline std::unique_ptr<QProcess> start_driver(const QString& program, const QStringList& arguments) {
  auto process = std::make_unique<QProcess>();
  process->start(program, arguments);
  EXPECT_TRUE(process->waitForStarted(30000));
  return process;
}

inline QJsonObject finish_driver(QProcess& process) {
  EXPECT_TRUE(process.waitForFinished(240000));
  const QByteArray out = process.readAllStandardOutput();
  const QJsonObject reply = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
  EXPECT_FALSE(reply.isEmpty()) << out.data() << process.readAllStandardError().data();
  return reply;
}

}  // namespace tarnu::testing
