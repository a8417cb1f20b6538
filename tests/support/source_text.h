#pragma once

// A source file as the source checks read it: its comments blanked, and
// the contents of its string literals blanked in `code` and listed, every
// offset kept, so that a word in a comment or a text is not taken for code
// and a statement in a literal is found where it is written.

#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>

namespace tarnu::testing {

struct Source {
  QString path;  // relative to src/
  QString text;  // as written
  QString code;  // comments and the contents of literals blanked
  QString sql;   // comments blanked, literals kept
  QList<int> line_starts;
  QList<QPair<int, int>> literals;  // content start, length
  int line_of(int offset) const {
    return int(std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
  }
};

inline bool identifier_char(QChar c) { return c.isLetterOrNumber() || c == '_'; }

// Blanks comments in `sql` and both comments and literal contents in
// `code`, keeping every offset, and lists the literals.
inline void blank(Source& s) {
  const QString& t = s.text;
  s.code = t;
  s.sql = t;
  const int n = int(t.size());
  int i = 0;
  const auto wipe = [&](QString& target, int from, int to) {
    for (int k = from; k < to && k < n; ++k)
      if (target[k] != '\n') target[k] = ' ';
  };
  while (i < n) {
    if (t[i] == '/' && i + 1 < n && t[i + 1] == '/') {
      int e = int(t.indexOf('\n', i));
      if (e < 0) e = n;
      wipe(s.code, i, e);
      wipe(s.sql, i, e);
      i = e;
    } else if (t[i] == '/' && i + 1 < n && t[i + 1] == '*') {
      int e = int(t.indexOf(QStringLiteral("*/"), i + 2));
      e = e < 0 ? n : e + 2;
      wipe(s.code, i, e);
      wipe(s.sql, i, e);
      i = e;
    } else if (t[i] == '"' && i > 0 && t[i - 1] == 'R' && (i < 2 || !identifier_char(t[i - 2]) || t[i - 2] == '8')) {
      const int open = int(t.indexOf('(', i));
      const QString close = QLatin1Char(')') + t.mid(i + 1, open - i - 1) + QLatin1Char('"');
      int e = int(t.indexOf(close, open));
      if (e < 0) e = n;
      s.literals.append({open + 1, e - open - 1});
      wipe(s.code, open + 1, e);
      i = e + int(close.size());
    } else if (t[i] == '"' || t[i] == '\'') {
      const QChar quote = t[i];
      int e = i + 1;
      while (e < n && t[e] != quote && t[e] != '\n') e += t[e] == '\\' ? 2 : 1;
      if (quote == '"') s.literals.append({i + 1, e - i - 1});
      wipe(s.code, i + 1, e);
      i = e + 1;
    } else {
      ++i;
    }
  }
  // Preprocessor lines are no code the check follows.
  for (int k = 0; k < n;) {
    int e = int(t.indexOf('\n', k));
    if (e < 0) e = n;
    if (s.code.mid(k, e - k).trimmed().startsWith('#')) {
      while (e < n && e > k && t[e - 1] == '\\') {
        const int next = int(t.indexOf('\n', e + 1));
        e = next < 0 ? n : next;
      }
      wipe(s.code, k, e);
    }
    k = e + 1;
  }
  s.line_starts.append(0);
  for (int k = 0; k < n; ++k)
    if (t[k] == '\n') s.line_starts.append(k + 1);
}

// The text of a literal listed in `s`, its escapes read as the compiler
// reads the ones a statement holds (\" and \\); a raw literal as written.
inline QString literal_text(const Source& s, const QPair<int, int>& literal) {
  QString text = s.text.mid(literal.first, literal.second);
  if (literal.first > 0 && s.text[literal.first - 1] == '(') return text;
  QString read;
  read.reserve(text.size());
  for (qsizetype k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size()) ++k;
    read += text[k];
  }
  return read;
}

}  // namespace tarnu::testing
