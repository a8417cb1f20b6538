// Every Yes / No question the program asks defaults to No, so that a stray
// Enter never deletes, writes off, archives, restores, overwrites or lets
// anything go. The questions are read from the program's source: each call
// of a prompter's question, with the default it passes. Only a question whose
// Yes changes nothing (opening a report) may default to Yes, and it is named
// here by its title.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace tarnu::testing {
namespace {

// The questions whose Yes only shows something, by their title's key.
const QSet<QString>& harmless_yes_titles() {
  static const QSet<QString> titles{
      QStringLiteral("settings.zatca_dev_mode_title"),  // opens the self-test's report in the browser
  };
  return titles;
}

struct QuestionCall {
  QString where;           // file:line
  QStringList arguments;   // as written, trimmed
};

// The arguments of the call whose "(" is at `open`, split at the commas
// outside brackets and string literals.
QStringList call_arguments(const QString& code, qsizetype open) {
  QStringList arguments;
  QString current;
  int depth = 0;
  bool in_string = false;
  for (qsizetype i = open; i < code.size(); ++i) {
    const QChar c = code[i];
    if (in_string) {
      current += c;
      if (c == QLatin1Char('\\') && i + 1 < code.size()) current += code[++i];
      else if (c == QLatin1Char('"')) in_string = false;
      continue;
    }
    if (c == QLatin1Char('"')) in_string = true;
    if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('[')) {
      if (depth++ == 0) continue;
    } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
      if (--depth == 0) {
        arguments << current.simplified();
        return arguments;
      }
    } else if (c == QLatin1Char(',') && depth == 1) {
      arguments << current.simplified();
      current.clear();
      continue;
    }
    current += c;
  }
  return arguments;
}

QList<QuestionCall> question_calls() {
  // A call on a prompter (prompter().question, prompts_->question); the
  // prompters' own definitions are no questions of the program's.
  const QRegularExpression call(QStringLiteral(R"((\.|->)question\s*\()"));
  QList<QuestionCall> calls;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos"), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Comments out, line breaks kept so that lines can be named.
    QString code = QString::fromUtf8(file.readAll());
    code.replace(QRegularExpression(QStringLiteral(R"(//[^\n]*)")), QString());
    for (auto match = call.globalMatch(code); match.hasNext();) {
      const auto found = match.next();
      const qsizetype open = found.capturedEnd() - 1;
      const int line = int(code.left(open).count(QLatin1Char('\n'))) + 1;
      calls.append({path.section(QStringLiteral("/accounting_pos/"), 1) + ":" + QString::number(line),
                    call_arguments(code, open)});
    }
  }
  return calls;
}

// The key of the first text the title argument names ("message.confirm_delete").
QString title_key(const QString& argument) {
  const auto match = QRegularExpression(QStringLiteral(R"re("([a-z_]+\.[a-z0-9_.]+)")re")).match(argument);
  return match.hasMatch() ? match.captured(1) : argument;
}

TEST(QuestionDefaults, EveryQuestionOfTheProgramDefaultsToNoUnlessItsYesOnlyShowsSomething) {
  const QList<QuestionCall> calls = question_calls();
  // The deletions, write-offs, archive, restores, unlinking and the till's own.
  ASSERT_GE(calls.size(), 35) << "the source tree was not found";
  QStringList harmful;
  QSet<QString> harmless_seen;
  for (const QuestionCall& question : calls) {
    SCOPED_TRACE(question.where.toStdString());
    ASSERT_GE(question.arguments.size(), 3) << question.arguments.join(" | ").toStdString();
    // The fourth argument, when given, is the default; any other than false
    // (true, a variable) may say Yes.
    const bool default_yes =
        question.arguments.size() >= 4 && question.arguments[3] != QLatin1String("false");
    if (!default_yes) continue;
    const QString title = title_key(question.arguments[1]);
    if (harmless_yes_titles().contains(title)) {
      harmless_seen.insert(title);
      continue;
    }
    harmful << question.where + ": " + title;
  }
  EXPECT_TRUE(harmful.isEmpty()) << "questions defaulting to Yes:\n" << harmful.join('\n').toStdString();
  // A harmless question that no longer defaults to Yes leaves the list.
  EXPECT_EQ(harmless_seen, harmless_yes_titles());
}

// Every question goes through the prompter, where the test above reads its
// default: a Yes / No box built anywhere else (its own QMessageBox, Qt's
// static question) would ask with a default no test sees.
TEST(QuestionDefaults, NoQuestionIsAskedOutsideThePrompter) {
  const QRegularExpression direct(QStringLiteral(
      R"(\bQMessageBox::(question|Question|Yes|No|YesToAll|NoToAll)\b|)"
      R"(\b(QMessageBox|QDialogButtonBox)::StandardButton::(Yes|No)\b|\bQDialogButtonBox::(Yes|No)\b)"));
  QStringList found;
  int files = 0;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos"), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString where = path.section(QStringLiteral("/accounting_pos/"), 1);
    ++files;
    // The prompter's own boxes and their buttons' names.
    if (where == QLatin1String("ui/shell/prompter.cpp")) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    QString code = QString::fromUtf8(file.readAll());
    code.replace(QRegularExpression(QStringLiteral(R"(//[^\n]*)")), QString());
    for (auto match = direct.globalMatch(code); match.hasNext();) {
      const auto hit = match.next();
      found << where + ":" + QString::number(code.left(hit.capturedStart()).count(QLatin1Char('\n')) + 1) + ": " +
                   hit.captured(0);
    }
  }
  ASSERT_GT(files, 100) << "the source tree was not found";
  EXPECT_TRUE(found.isEmpty()) << "questions asked outside the prompter:\n" << found.join('\n').toStdString();
}

// The reading itself: the forms the program writes are read as written.
TEST(QuestionDefaults, TheCallsArgumentsAreReadAcrossLinesBracketsAndStrings) {
  const QString code = QStringLiteral(
      "prompter().question(this, tr(QStringLiteral(\"a.b\"), {{\"n\", f(1, 2)}}),\n  g(\"x, (y\"), true)");
  const QStringList arguments = call_arguments(code, code.indexOf(QStringLiteral("question(")) + 8);
  ASSERT_EQ(arguments.size(), 4) << arguments.join(" | ").toStdString();
  EXPECT_EQ(arguments[3], QStringLiteral("true"));
  EXPECT_EQ(title_key(arguments[1]), QStringLiteral("a.b"));
}

}  // namespace
}  // namespace tarnu::testing
