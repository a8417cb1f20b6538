// The fake tax authority as a process of its own, so that a test can make it
// refuse, fail, fall silent (SIGSTOP) or vanish (kill) apart from the
// program under test.
// Usage: tarnu_fake_authority <folder>
// Prints "url <address>" and "ca <CA file>", then reads commands, one a line,
// and answers each with "ok" (a listing ends with "end"):
//   answer <call> <HTTP status> [body]  the next request of <call> gets this answer
//   silent <call>                       the next request of <call> gets no answer at all
//   documents                           "<icv> <answer>" of each document request, in order
//   quit

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_zatca_authority.h"

namespace {

struct Planned {
  QString call;
  tarnu::testing::TestHttpResponse response;
};

// The counter value the document states, read from its own text.
QString icv_of(const tarnu::testing::TestHttpRequest& request) {
  const QByteArray invoice =
      QByteArray::fromBase64(QJsonDocument::fromJson(request.body).object().value("invoice").toString().toLatin1());
  static const QRegularExpression icv(
      QStringLiteral("<cbc:ID>ICV</cbc:ID>\\s*<cbc:UUID>([0-9]+)</cbc:UUID>"));
  return icv.match(QString::fromUtf8(invoice)).captured(1);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnu_fake_authority <folder>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  tarnu::testing::FakeZatcaAuthority authority(QString::fromLocal8Bit(argv[1]));
  QMutex mutex;
  QList<Planned> plan;
  QStringList documents;
  authority.script = [&](const QString& call,
                         const tarnu::testing::TestHttpRequest& request) -> std::optional<tarnu::testing::TestHttpResponse> {
    QMutexLocker lock(&mutex);
    std::optional<tarnu::testing::TestHttpResponse> answer;
    for (qsizetype i = 0; i < plan.size(); ++i) {
      if (plan[i].call == call) {
        answer = plan.takeAt(i).response;
        break;
      }
    }
    if (call.startsWith(QStringLiteral("invoices/"))) {
      const QString given = !answer ? QStringLiteral("authority") : answer->no_answer ? QStringLiteral("silent")
                                                                                       : QString::number(answer->status);
      documents << icv_of(request) + QLatin1Char(' ') + given;
    }
    return answer;
  };
  say("url " + authority.server().url().toStdString());
  say("ca " + authority.authority().ca_file().toStdString());

  std::string line;
  while (std::getline(std::cin, line)) {
    const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    const QString command = words[0];
    if (command == QLatin1String("quit")) break;
    QMutexLocker lock(&mutex);
    if (command == QLatin1String("answer") && words.size() >= 3) {
      Planned planned{words[1], {}};
      planned.response.status = words[2].toInt();
      planned.response.headers = {{"Content-Type", "application/json"}};
      planned.response.body = words.size() > 3 ? words.mid(3).join(QLatin1Char(' ')).toUtf8() : QByteArray("{}");
      plan << planned;
    } else if (command == QLatin1String("silent") && words.size() >= 2) {
      Planned planned{words[1], {}};
      planned.response.no_answer = true;
      plan << planned;
    } else if (command == QLatin1String("documents")) {
      for (const QString& document : documents) say(document.toStdString());
      say("end");
      continue;
    } else {
      say("unknown command");
      continue;
    }
    say("ok");
  }
  authority.server().stop();
  return 0;
}
