// Every wait of the application's thread goes through the one mechanism that
// waits (database/link_wait.h) and the one that holds the user's input and
// hands it on in order (ui/widgets/input_hold.h). Read from the program's
// source: no file turns an event loop of its own or processes events while
// it waits, no wait disables its window (a disabled window drops what is
// typed), and the hold keeps every input event it takes rather than
// dropping it. A wait added tomorrow is held too. The data layer knows
// nothing of windows: no file under database/ includes a widget, window or
// input-event header.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace tarnu::testing {
namespace {

const QString kMechanism = QStringLiteral("database/link_wait.cpp");
const QString kHold = QStringLiteral("ui/widgets/input_hold.h");

// Comments and string literals out, line breaks kept so lines can be named.
QString code_of(const QString& source) {
  QString code;
  code.reserve(source.size());
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c == QLatin1Char('/') && i + 1 < source.size() && source[i + 1] == QLatin1Char('/')) {
      while (i < source.size() && source[i] != QLatin1Char('\n')) ++i;
      if (i < source.size()) code += QLatin1Char('\n');
      continue;
    }
    if (c == QLatin1Char('/') && i + 1 < source.size() && source[i + 1] == QLatin1Char('*')) {
      for (i += 2; i + 1 < source.size() && !(source[i] == QLatin1Char('*') && source[i + 1] == QLatin1Char('/')); ++i)
        if (source[i] == QLatin1Char('\n')) code += QLatin1Char('\n');
      ++i;
      continue;
    }
    if (c == QLatin1Char('"')) {
      code += c;
      for (++i; i < source.size() && source[i] != QLatin1Char('"'); ++i) {
        if (source[i] == QLatin1Char('\\')) ++i;
        else if (source[i] == QLatin1Char('\n')) code += QLatin1Char('\n');
      }
      code += QLatin1Char('"');
      continue;
    }
    code += c;
  }
  return code;
}

int line_of(const QString& code, qsizetype at) { return static_cast<int>(code.left(at).count(QLatin1Char('\n'))) + 1; }

// The body of the function (at the file's top level, as here every function
// is written) around `at`: from its opening brace to the matching one.
QString function_around(const QString& code, qsizetype at) {
  qsizetype start = at;
  while (start > 0) {
    const qsizetype line = code.lastIndexOf(QLatin1Char('\n'), start - 1) + 1;
    const QChar first = line < code.size() ? code[line] : QChar();
    if (line == 0 || (!first.isSpace() && first != QLatin1Char('}') && first != QLatin1Char('#') &&
                      first != QLatin1Char('/'))) {
      start = line;
      break;
    }
    start = line - 1;
  }
  const qsizetype open = code.indexOf(QLatin1Char('{'), start);
  if (open < 0) return {};
  int depth = 0;
  for (qsizetype i = open; i < code.size(); ++i) {
    if (code[i] == QLatin1Char('{')) ++depth;
    if (code[i] == QLatin1Char('}') && --depth == 0) return code.mid(start, i - start + 1);
  }
  return code.mid(start);
}

// What waits on its own instead of through the mechanism: an event loop
// turned, events processed while something else is awaited.
const QRegularExpression& own_loop() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(\bQEventLoop\b|\bprocessEvents\s*\(|\bqWait(For)?\s*\(|\bExcludeUserInputEvents\b)"
      R"(|\bQAbstractEventDispatcher\b)"));
  return pattern;
}

// The waiting primitives: each call is a wait of the application's thread.
const QRegularExpression& wait_call() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(\b(wait_awake|pause_awake|run_while_waiting)\s*\()"));
  return pattern;
}

// A window disabled, which drops what is typed into it.
const QRegularExpression& window_disabled() {
  static const QRegularExpression pattern(QStringLiteral(
      R"((^|[^\w>.])(this\s*->\s*)?setEnabled\s*\(\s*false\s*\)|\bwindow\s*\(\s*\)\s*->\s*setEnabled\s*\(\s*false)"
      R"(|\b(guarded_)?window\w*\s*->\s*setEnabled\s*\(\s*(false|was_enabled))"
      R"(|(^|[^\w>.])setDisabled\s*\(\s*true|\bwindow\s*\(\s*\)\s*->\s*setDisabled)"));
  return pattern;
}

// What the source breaks, one line each: "file:line what".
QStringList faults(const QMap<QString, QString>& sources) {
  QStringList found;
  for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
    const QString& file = it.key();
    const QString code = code_of(it.value());
    if (file != kMechanism) {
      for (auto m = own_loop().globalMatch(code); m.hasNext();) {
        const auto hit = m.next();
        found << QStringLiteral("%1:%2 waits with its own loop (%3)")
                     .arg(file)
                     .arg(line_of(code, hit.capturedStart()))
                     .arg(hit.captured(0).trimmed());
      }
    }
    QStringList seen_functions;
    for (auto m = wait_call().globalMatch(code); m.hasNext();) {
      const auto hit = m.next();
      const QString body = function_around(code, hit.capturedStart());
      if (body.isEmpty() || seen_functions.contains(body)) continue;
      seen_functions << body;
      if (const auto disabled = window_disabled().match(body); disabled.hasMatch()) {
        found << QStringLiteral("%1:%2 disables its window around a wait")
                     .arg(file)
                     .arg(line_of(code, hit.capturedStart()));
      }
    }
    if (file == QStringLiteral("ui/widgets/background_work.cpp")) {
      const qsizetype at = code.indexOf(QStringLiteral("run_while_waiting("));
      const QString body = at < 0 ? QString() : function_around(code, at);
      if (!body.contains(QStringLiteral("wait_awake(")))
        found << QStringLiteral("%1 waits without the mechanism").arg(file);
      if (window_disabled().match(body).hasMatch())
        found << QStringLiteral("%1 disables the window it waits in").arg(file);
    }
    if (file == kMechanism) {
      // Each loop the mechanism turns is held from its wait's first moment.
      for (qsizetype at = code.indexOf(QStringLiteral(".exec()")); at >= 0;
           at = code.indexOf(QStringLiteral(".exec()"), at + 1)) {
        const QString body = function_around(code, at);
        const qsizetype in_body = body.indexOf(QStringLiteral(".exec()"));
        const QString before = body.left(in_body);
        if (!before.contains(QStringLiteral("HoldScope")) || !before.contains(QStringLiteral("listen()")))
          found << QStringLiteral("%1:%2 turns a loop that does not hold the input").arg(file).arg(line_of(code, at));
      }
    }
    if (file == kHold) {
      // Its filter takes an event only to hold it: every "return true" in it
      // comes right after the event was held.
      const qsizetype filter = code.indexOf(QStringLiteral("bool eventFilter("));
      if (filter < 0) {
        found << QStringLiteral("%1 holds no input").arg(file);
      } else {
        int depth = 0;
        qsizetype end = code.indexOf(QLatin1Char('{'), filter);
        for (qsizetype i = end; i < code.size(); ++i) {
          if (code[i] == QLatin1Char('{')) ++depth;
          if (code[i] == QLatin1Char('}') && --depth == 0) {
            end = i;
            break;
          }
        }
        const QString body = code.mid(filter, end - filter);
        static const QRegularExpression taken(QStringLiteral(R"(return\s+true\s*;)"));
        static const QRegularExpression held(QStringLiteral(R"(\bhold\s*\([^;]*\)\s*;\s*return\s+true\s*;)"));
        const qsizetype takes = body.count(taken);
        const qsizetype holds = body.count(held);
        if (takes == 0 || takes != holds)
          found << QStringLiteral("%1:%2 drops input its filter takes").arg(file).arg(line_of(code, filter));
      }
    }
  }
  return found;
}

// The headers of Qt's widgets, and those of its windows, input events and
// input devices; the program's own window layer.
bool window_header(const QString& header) {
  static const QStringList widgets =
      QDir(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets")).entryList(QDir::Files);
  static const QStringList gui =
      QDir(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtGui")).entryList(QDir::Files);
  static const QRegularExpression windowing(
      QStringLiteral("event|window|widget|inputdevice|pointingdevice|guiapplication|cursor|shortcut|keysequence|"
                     "drag|action|inputmethod"),
      QRegularExpression::CaseInsensitiveOption);
  const QString module = header.section(QLatin1Char('/'), 0, 0);
  const QString name = header.section(QLatin1Char('/'), -1);
  if (header.startsWith(QStringLiteral("accounting_pos/ui/"))) return true;
  if (module == QStringLiteral("QtWidgets") || widgets.contains(name)) return true;
  if (header == QStringLiteral("QtGui")) return true;  // the whole module, its events among them
  return (module == QStringLiteral("QtGui") || gui.contains(name)) &&
         windowing.match(name).hasMatch();
}

// Each file under database/ that includes such a header, one line each.
QStringList data_layer_window_includes(const QMap<QString, QString>& sources) {
  static const QRegularExpression include(QStringLiteral(R"(^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"])"),
                                          QRegularExpression::MultilineOption);
  QStringList found;
  for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
    if (!it.key().startsWith(QStringLiteral("database/"))) continue;
    for (auto m = include.globalMatch(it.value()); m.hasNext();) {
      const auto hit = m.next();
      if (window_header(hit.captured(1)))
        found << QStringLiteral("%1:%2 includes %3")
                     .arg(it.key())
                     .arg(line_of(it.value(), hit.capturedStart()))
                     .arg(hit.captured(1));
    }
  }
  return found;
}

QMap<QString, QString> program_sources() {
  QMap<QString, QString> sources;
  const QString root = QStringLiteral(TARNU_SOURCE_TREE) + QStringLiteral("/accounting_pos");
  QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    sources.insert(path.mid(root.size() + 1), QString::fromUtf8(file.readAll()));
  }
  return sources;
}

TEST(LinkWaitsSource, EveryWaitOfTheWindowsThreadHoldsTheInputMadeMeanwhile) {
  const QMap<QString, QString> sources = program_sources();
  ASSERT_TRUE(sources.contains(kMechanism));
  ASSERT_TRUE(sources.contains(kHold));
  // The waits there are, each found: the link's own, the keyed saves'
  // pause, the windows that wait for the tax authority or the cloud.
  int waits = 0;
  for (const QString& source : sources) waits += static_cast<int>(code_of(source).count(wait_call()));
  EXPECT_GE(waits, 8);
  const QStringList found = faults(sources);
  EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// Each planted form of a wait that drops or reorders input is named; the
// program's own source with it planted fails.
TEST(LinkWaitsSource, APlantedWaitThatDropsOrReordersInputIsNamed) {
  const QMap<QString, QString> program = program_sources();
  const QString mechanism = program.value(kMechanism);
  const QString holding = program.value(kHold);
  const QString hold_call = QStringLiteral("hold(receiver, *event, home);\n    return true;");
  ASSERT_TRUE(holding.contains(hold_call));
  const QString listen_call = QStringLiteral("hold.listen();\n      loop.exec();");
  ASSERT_TRUE(mechanism.contains(listen_call));
  const struct {
    const char* name;
    QString file;
    QString text;  // planted in a file of its own, or the file changed
    const char* said;
  } cases[] = {
      {"an event loop of a page's own", QStringLiteral("ui/stock/planted.cpp"),
       QStringLiteral("void Page::wait_for(Job& job) {\n  QEventLoop loop;\n  connect(&job, &Job::done, &loop, "
                      "&QEventLoop::quit);\n  loop.exec();\n}\n"),
       "waits with its own loop"},
      {"events processed while a job runs", QStringLiteral("ui/books/planted.cpp"),
       QStringLiteral("void Job::wait() {\n  while (running_) QCoreApplication::processEvents();\n}\n"),
       "waits with its own loop"},
      {"user input left out of a loop", QStringLiteral("ui/cash/planted.cpp"),
       QStringLiteral("void Page::spin() {\n  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);\n}\n"),
       "waits with its own loop"},
      {"a window disabled around a wait", QStringLiteral("ui/sales/planted.cpp"),
       QStringLiteral("void Page::send() {\n  window()->setEnabled(false);\n  wait_awake([&] { service->send(); });\n"
                      "  window()->setEnabled(true);\n}\n"),
       "disables its window around a wait"},
      {"a dialog disabling itself around a pause", QStringLiteral("ui/customers/planted.cpp"),
       QStringLiteral("void Form::retry() {\n  setEnabled(false);\n  pause_awake(200);\n  setEnabled(true);\n}\n"),
       "disables its window around a wait"},
      {"the hold dropping what it takes", kHold, QString(holding).replace(hold_call, QStringLiteral("return true;")),
       "drops input its filter takes"},
      {"a loop of the mechanism's without the hold", kMechanism,
       QString(mechanism).replace(listen_call, QStringLiteral("loop.exec();")),
       "turns a loop that does not hold the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, QString> sources = program;
    sources.insert(c.file, c.text);
    const QStringList found = faults(sources);
    ASSERT_FALSE(found.isEmpty());
    EXPECT_TRUE(found.join(QLatin1Char('\n')).contains(c.file + QLatin1Char(':')) ||
                found.join(QLatin1Char('\n')).contains(c.file + QLatin1Char(' ')))
        << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.join(QLatin1Char('\n')).contains(QString::fromLatin1(c.said)))
        << found.join(QLatin1Char('\n')).toStdString();
  }
}

// The data layer tells when a wait begins and ends; what the windows do
// with the input meanwhile is theirs. A header of widgets, windows or input
// events planted in any file under database/ is named; the program's own
// database/ has none.
TEST(LinkWaitsSource, NoFileOfTheDataLayerIncludesAWidgetWindowOrInputEventHeader) {
  const QMap<QString, QString> program = program_sources();
  ASSERT_TRUE(QDir(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets")).exists());
  const QStringList own = data_layer_window_includes(program);
  EXPECT_TRUE(own.isEmpty()) << own.join(QLatin1Char('\n')).toStdString();

  const struct {
    const char* include;
    bool named;
  } cases[] = {
      {"<QWidget>", true},           {"<QWindow>", true},         {"<QKeyEvent>", true},
      {"<QMouseEvent>", true},       {"<QInputEvent>", true},     {"<QDropEvent>", true},
      {"<QtWidgets/QMessageBox>", true}, {"<QApplication>", true}, {"<QtWidgets>", true},
      {"<QtGui>", true},             {"<QtGui/qevent.h>", true},  {"<QGuiApplication>", true},
      {"<QShortcut>", true},         {"<QInputDevice>", true},
      {"\"accounting_pos/ui/widgets/input_hold.h\"", true},
      // What the data layer may use of Qt's others.
      {"<QImage>", false},           {"<QtGui/QPainter>", false}, {"<QEventLoop>", false},
      {"<QTimer>", false},           {"<QString>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include);
    for (const QString& file : {QStringLiteral("database/planted.cpp"), QStringLiteral("database/deeper/planted.h")}) {
      QMap<QString, QString> sources = program;
      sources.insert(file, QStringLiteral("#include \"accounting_pos/core/errors.h\"\n\n#include %1\n")
                               .arg(QString::fromLatin1(c.include)));
      const QStringList found = data_layer_window_includes(sources);
      EXPECT_EQ(found.join(QLatin1Char('\n')).contains(file + QStringLiteral(":3 includes ")), c.named)
          << found.join(QLatin1Char('\n')).toStdString();
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
