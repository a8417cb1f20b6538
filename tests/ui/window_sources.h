#pragma once

// Every window the program can open, read from its source files: each class
// derived from a dialog of Qt or of the program, and each dialog a function
// builds itself ("QDialog dialog(this)", "new QDialog", a message box, an
// input box, Qt's static file dialogs). A class is named by itself, a dialog
// built in a function by that function and the dialog's Qt class.

#include <algorithm>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tarnu::testing {

// Qt's window classes a program dialog can be or derive from.
inline const QStringList& qt_dialog_classes() {
  static const QStringList names = {
      QStringLiteral("QDialog"),          QStringLiteral("QWizard"),        QStringLiteral("QMessageBox"),
      QStringLiteral("QInputDialog"),     QStringLiteral("QFileDialog"),    QStringLiteral("QProgressDialog"),
      QStringLiteral("QPrintDialog"),     QStringLiteral("QPrintPreviewDialog"),
      QStringLiteral("QPageSetupDialog"), QStringLiteral("QColorDialog"),   QStringLiteral("QFontDialog"),
      QStringLiteral("QErrorMessage")};
  return names;
}

// The text of a source file without its comments and the contents of its
// string literals, so that a word in either is not taken for code.
inline QString code_of(const QString& text) {
  static const QRegularExpression noise(QStringLiteral(R"re(//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*")re"),
                                        QRegularExpression::DotMatchesEverythingOption);
  QString code = text;
  return code.replace(noise, QStringLiteral("\"\""));
}

struct WindowSources {
  QSet<QString> classes;   // "UsersDialog"
  QSet<QString> built_in;  // "SalesInvoicesPage::_show_invoice_details QDialog"
  QSet<QString> naming_default;  // those of built_in whose function names a default button
  QStringList where;       // file and line of each, for the failure text
  QMap<QString, QStringList> bases;  // each class's bases, as the source names them
};

// Whether `name` is `ancestor` or derives from it, by the bases read.
inline bool derives_from(const WindowSources& sources, const QString& name, const QString& ancestor, int depth = 0) {
  if (name == ancestor) return true;
  if (depth > 10) return false;
  const QStringList bases = sources.bases.value(name);
  return std::any_of(bases.begin(), bases.end(),
                     [&](const QString& base) { return derives_from(sources, base, ancestor, depth + 1); });
}

// The function whose body holds `offset`: the nearest definition before it
// that starts a line ("void Page::_open() {", "Dialog::Dialog(...)").
inline QString function_at(const QString& code, qsizetype offset) {
  static const QRegularExpression definition(
      QStringLiteral(R"(^(?:[\w:<>,*&]+[ \t]+)*[*&]?((?:\w+::)*~?\w+)\((?![^)]*\)\s*;))"),
      QRegularExpression::MultilineOption);
  QString name;
  auto it = definition.globalMatch(code);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    if (m.capturedStart() > offset) break;
    static const QSet<QString> not_functions = {QStringLiteral("if"), QStringLiteral("for"),
                                                QStringLiteral("while"), QStringLiteral("switch"),
                                                QStringLiteral("return"), QStringLiteral("Q_OBJECT")};
    if (!not_functions.contains(m.captured(1))) name = m.captured(1);
  }
  return name;
}

// Reads every .h and .cpp file under `root`.
inline WindowSources window_sources(const QString& root) {
  const QString qt = qt_dialog_classes().join(QLatin1Char('|'));
  // "class Name : public Base" (a base list may name several classes)
  static const QRegularExpression derived(
      QStringLiteral(R"(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*([^{;]*)\{)"));
  const QRegularExpression built(QStringLiteral(R"((?:\b(%1)\s+\w+\s*[({;])|(?:\bnew\s+(%1)\s*[({;])|)"
                                                R"((?:make_(?:unique|shared)<(%1)>)|)"
                                                R"((?:\b(QMessageBox|QInputDialog|QFileDialog|QColorDialog|)"
                                                R"(QFontDialog)::(?:get\w+|information|warning|critical|)"
                                                R"(question|about)\s*\())")
                                     .arg(qt));
  QMap<QString, QStringList> bases;  // class -> the classes it derives from
  QMap<QString, QString> class_where;
  WindowSources found;
  QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString code = code_of(QString::fromUtf8(file.readAll()));
    const auto line_of = [&code, &path, &root](qsizetype at) {
      return path.mid(root.size() + 1) + QLatin1Char(':') + QString::number(code.left(at).count(QLatin1Char('\n')) + 1);
    };
    for (auto it = derived.globalMatch(code); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      static const QRegularExpression base_name(QStringLiteral(R"((?:public|protected|private)?\s*((?:\w+::)*\w+))"));
      for (const QString& base : m.captured(2).split(QLatin1Char(','))) {
        const QString name = base_name.match(base.trimmed()).captured(1).section(QStringLiteral("::"), -1);
        if (!name.isEmpty()) bases[m.captured(1)] << name;
      }
      class_where[m.captured(1)] = line_of(m.capturedStart());
    }
    for (auto it = built.globalMatch(code); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      QString kind;
      for (int group = 1; group <= 4 && kind.isEmpty(); ++group) kind = m.captured(group);
      const QString entry = function_at(code, m.capturedStart()) + QLatin1Char(' ') + kind;
      // the rest of the function: up to the brace that ends a definition
      const qsizetype end = code.indexOf(QStringLiteral("\n}"), m.capturedStart());
      const QString rest = code.mid(m.capturedStart(), end < 0 ? -1 : end - m.capturedStart());
      if (rest.contains(QStringLiteral("setDefaultButton(")) || rest.contains(QStringLiteral("setDefault(")))
        found.naming_default << entry;
      if (!found.built_in.contains(entry)) found.where << entry + QStringLiteral(" at ") + line_of(m.capturedStart());
      found.built_in << entry;
    }
  }
  found.bases = bases;
  // A class is a window when one of its bases is: Qt's own, or a window
  // class of the program found so far.
  QSet<QString> windows(qt_dialog_classes().begin(), qt_dialog_classes().end());
  for (bool grew = true; grew;) {
    grew = false;
    for (auto it = bases.cbegin(); it != bases.cend(); ++it) {
      if (windows.contains(it.key())) continue;
      for (const QString& base : it.value()) {
        if (!windows.contains(base)) continue;
        windows << it.key();
        found.classes << it.key();
        found.where << it.key() + QStringLiteral(" at ") + class_where.value(it.key());
        grew = true;
        break;
      }
    }
  }
  return found;
}

}  // namespace tarnu::testing
