// Reads the program's own source for every Arabic sentence that reaches a
// user: the message of an error it throws, and the text and title of every
// box a page shows (warning, critical, information, question). Each must
// read in English through Translator::refusal, so a sentence added later
// without its entry fails here. Composed sentences
// (.arg() or "+") are checked as a sample with every value filled in.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

#include "accounting_pos/i18n.h"
#include "support/shown_text_check.h"

namespace tarnu {
namespace {

using testing::is_fixed_arabic_text;

enum class Kind { Identifier, Text, Number, Punct };

struct Token {
  Kind kind;
  QString text;  // a string literal's decoded contents
  qsizetype offset;
};

bool has_arabic_letter(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Arabic && c.isLetter()) return true;
  return false;
}

// Enough of C++ to find calls, their arguments and their string literals.
QList<Token> tokenize(const QString& source) {
  QList<Token> tokens;
  const qsizetype n = source.size();
  qsizetype i = 0;
  const auto at = [&](qsizetype k) { return k < n ? source.at(k) : QChar(); };
  while (i < n) {
    const QChar c = source.at(i);
    if (c == u'/' && at(i + 1) == u'/') {
      while (i < n && source.at(i) != u'\n') ++i;
      continue;
    }
    if (c == u'/' && at(i + 1) == u'*') {
      const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
      i = end < 0 ? n : end + 2;
      continue;
    }
    if (c == u'#' ) {  // a preprocessor line, with its continuations
      while (i < n && source.at(i) != u'\n') i += (source.at(i) == u'\\' && at(i + 1) == u'\n') ? 2 : 1;
      continue;
    }
    // A string literal, with its encoding prefix, plain or raw R"d(...)d".
    static const QStringList prefixes = {QStringLiteral("u8R\""), QStringLiteral("uR\""), QStringLiteral("UR\""),
                                         QStringLiteral("LR\""),  QStringLiteral("R\""),  QStringLiteral("u8\""),
                                         QStringLiteral("u\""),   QStringLiteral("U\""),  QStringLiteral("L\""),
                                         QStringLiteral("\"")};
    const bool after_name = i > 0 && (source.at(i - 1).isLetterOrNumber() || source.at(i - 1) == u'_');
    qsizetype prefix_length = 0;
    if (!after_name || c == u'"')
      for (const QString& prefix : prefixes)
        if (QStringView(source).sliced(i).startsWith(prefix)) {
          prefix_length = prefix.size();
          break;
        }
    if (prefix_length > 0) {
      const qsizetype quote = i + prefix_length - 1;
      if (prefix_length > 1 && source.at(quote - 1) == u'R') {
        const qsizetype open = source.indexOf(u'(', quote + 1);
        const QString delimiter = u')' + source.mid(quote + 1, open - quote - 1) + u'"';
        const qsizetype end = source.indexOf(delimiter, open + 1);
        tokens.append({Kind::Text, source.mid(open + 1, end - open - 1), i});
        i = end < 0 ? n : end + delimiter.size();
        continue;
      }
      QString text;
      qsizetype k = quote + 1;
      while (k < n && source.at(k) != u'"') {
        if (source.at(k) == u'\\' && k + 1 < n) {
          const QChar e = source.at(k + 1);
          text += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e;
          k += 2;
        } else {
          text += source.at(k++);
        }
      }
      tokens.append({Kind::Text, text, i});
      i = k + 1;
      continue;
    }
    if (c == u'\'') {
      qsizetype k = i + 1;
      while (k < n && source.at(k) != u'\'') k += source.at(k) == u'\\' ? 2 : 1;
      tokens.append({Kind::Number, source.mid(i, k - i + 1), i});
      i = k + 1;
      continue;
    }
    if (c.isLetter() || c == u'_') {
      qsizetype k = i;
      while (k < n && (source.at(k).isLetterOrNumber() || source.at(k) == u'_')) ++k;
      tokens.append({Kind::Identifier, source.mid(i, k - i), i});
      i = k;
      continue;
    }
    if (c.isDigit()) {
      qsizetype k = i;
      while (k < n && (source.at(k).isLetterOrNumber() || source.at(k) == u'.' || source.at(k) == u'\'')) ++k;
      tokens.append({Kind::Number, source.mid(i, k - i), i});
      i = k;
      continue;
    }
    if (c.isSpace()) {
      ++i;
      continue;
    }
    if ((c == u':' && at(i + 1) == u':') || (c == u'-' && at(i + 1) == u'>')) {
      tokens.append({Kind::Punct, source.mid(i, 2), i});
      i += 2;
      continue;
    }
    tokens.append({Kind::Punct, QString(c), i});
    ++i;
  }
  return tokens;
}

bool is_open(const Token& t) { return t.kind == Kind::Punct && (t.text == u"(" || t.text == u"{" || t.text == u"["); }
bool is_close(const Token& t) { return t.kind == Kind::Punct && (t.text == u")" || t.text == u"}" || t.text == u"]"); }
bool is(const Token& t, QStringView text) { return t.kind == Kind::Punct && t.text == text; }

// A range of tokens [begin, end).
struct Span {
  qsizetype begin = 0;
  qsizetype end = 0;
};

// The index just past the bracket that closes the one at `open`.
qsizetype past_closing(const QList<Token>& tokens, qsizetype open) {
  int depth = 0;
  for (qsizetype k = open; k < tokens.size(); ++k) {
    if (is_open(tokens[k])) ++depth;
    if (is_close(tokens[k]) && --depth == 0) return k + 1;
  }
  return tokens.size();
}

// The arguments of the call whose "(" is at `open`, split at top-level commas.
QList<Span> arguments(const QList<Token>& tokens, qsizetype open) {
  QList<Span> spans;
  const qsizetype close = past_closing(tokens, open) - 1;
  qsizetype start = open + 1;
  int depth = 0;
  for (qsizetype k = open + 1; k < close; ++k) {
    if (is_open(tokens[k])) ++depth;
    if (is_close(tokens[k])) --depth;
    if (depth == 0 && is(tokens[k], u",")) {
      spans.append({start, k});
      start = k + 1;
    }
  }
  if (close > open + 1) spans.append({start, close});
  return spans;
}

// Splits `span` at the top-level tokens `separator`.
QList<Span> split(const QList<Token>& tokens, Span span, QStringView separator) {
  QList<Span> parts;
  qsizetype start = span.begin;
  int depth = 0;
  for (qsizetype k = span.begin; k < span.end; ++k) {
    if (is_open(tokens[k])) ++depth;
    if (is_close(tokens[k])) --depth;
    if (depth == 0 && is(tokens[k], separator)) {
      parts.append({start, k});
      start = k + 1;
    }
  }
  parts.append({start, span.end});
  return parts;
}

// The value every non-literal part of a sample stands for.
const QString kSampleValue = QStringLiteral("x7");

// One source file with what it defines: `name = <expression>;` (constants and
// locals holding a sentence) and the return expressions of its functions.
struct SourceFile {
  QString path;
  QString text;
  QList<Token> tokens;
  QHash<QString, QList<Span>> definitions;
  QHash<QString, QList<Span>> appends;  // `name += <expression>;`, each a possible tail of name's text
  QHash<QString, QList<Span>> returns;  // a function's return expressions, by its name
  // Functions of the file that throw an error made of one of their
  // parameters ([[noreturn]] void refuse(const char* message)).
  struct Helper {
    int parameter = 0;     // the index of the parameter
    QString name;          // its name
    Span message;          // the error's message, made of it
    QString forwards_to;   // or: the helper it hands the parameter on to
  };
  QHash<QString, Helper> throwing_helpers;
  QSet<QString> functions;  // every function the file defines
  struct Body {
    Span tokens;               // from its "{" to past its "}"
    QStringList parameters;
  };
  QList<Body> bodies;          // of those functions, in file order

  // The innermost function body holding token `k`; null at file scope.
  const Body* body_of(qsizetype k) const {
    const Body* found = nullptr;
    for (const Body& body : bodies)
      if (body.tokens.begin <= k && k < body.tokens.end) found = &body;
    return found;
  }

  int line_of(qsizetype token) const { return int(QStringView(text).left(tokens[token].offset).count(u'\n')) + 1; }
};

class Sentences {
 public:
  explicit Sentences(const QList<SourceFile>& files) : files_(files) {}

  // The sentences `span` of `file` can read as, each a sample with the
  // values filled in; empty texts when it holds no literal of its own.
  // A parameter of a throwing helper stands for what its caller passed.
  using Bindings = QHash<QString, QStringList>;

  QStringList samples(const SourceFile& file, Span span, int depth = 0, const Bindings& bound = {}) const {
    const QList<Span> branches = conditional_branches(file.tokens, span);
    if (branches.size() > 1) {
      QStringList all;
      for (const Span& branch : branches) all << samples(file, branch, depth, bound);
      return all;
    }
    QStringList results{QString()};
    bool any_text = false;
    for (const Span& operand : split(file.tokens, span, u"+")) {
      const QStringList options = operand_texts(file, operand, depth, any_text, bound);
      QStringList combined;
      for (const QString& head : results)
        for (const QString& tail : options) combined << head + tail;
      results = combined.mid(0, 200);
    }
    return any_text ? results : QStringList();
  }

  // A throwing helper by name: the file's own, else one of another file.
  std::optional<std::pair<const SourceFile*, SourceFile::Helper>> helper(const SourceFile& file,
                                                                         const QString& name) const {
    if (file.throwing_helpers.contains(name)) return std::make_pair(&file, file.throwing_helpers.value(name));
    if (file.functions.contains(name)) return std::nullopt;
    for (const SourceFile& other : files_)
      if (other.throwing_helpers.contains(name)) return std::make_pair(&other, other.throwing_helpers.value(name));
    return std::nullopt;
  }

  // What a helper throws for the texts passed as its parameter, following
  // the hands it passes them through.
  QStringList thrown(const std::pair<const SourceFile*, SourceFile::Helper>& helper, const QStringList& passed,
                     int depth = 0) const {
    if (helper.second.forwards_to.isEmpty())
      return samples(*helper.first, helper.second.message, 0, {{helper.second.name, passed}});
    if (depth > 4) return {};
    const auto next = this->helper(*helper.first, helper.second.forwards_to);
    return next ? thrown(*next, passed, depth + 1) : QStringList();
  }

 private:
  // `a ? b : c` at the top level: the two results (one level; nested ones
  // are split again by samples()).
  static QList<Span> conditional_branches(const QList<Token>& tokens, Span span) {
    int depth = 0;
    qsizetype question = -1;
    for (qsizetype k = span.begin; k < span.end; ++k) {
      if (is_open(tokens[k])) ++depth;
      if (is_close(tokens[k])) --depth;
      if (depth != 0) continue;
      if (question < 0 && is(tokens[k], u"?")) question = k;
      else if (question >= 0 && is(tokens[k], u":")) return {{question + 1, k}, {k + 1, span.end}};
    }
    return {span};
  }

  QStringList operand_texts(const SourceFile& file, Span operand, int depth, bool& any_text,
                            const Bindings& bound) const {
    const QList<Token>& t = file.tokens;
    if (operand.end == operand.begin + 1 && bound.contains(t[operand.begin].text)) {
      const QStringList given = bound.value(t[operand.begin].text);
      if (!given.isEmpty()) {
        any_text = true;
        return given;
      }
      return {kSampleValue};
    }
    // One character: QLatin1Char('\n'), QChar(u'\n'), '\n'.
    for (qsizetype j = operand.begin; j < operand.end; ++j) {
      const Token& c = t[j];
      if (c.kind != Kind::Number || !c.text.startsWith(u'\'')) continue;
      bool only_char = true;
      for (qsizetype o = operand.begin; o < operand.end; ++o)
        only_char = only_char && (o == j || t[o].text == u"QLatin1Char" || t[o].text == u"QChar" || t[o].text == u"u" ||
                                  is(t[o], u"(") || is(t[o], u")"));
      if (!only_char) break;
      const QString inner = c.text.mid(1, c.text.size() - 2);
      return {inner == u"\\n" ? QStringLiteral("\n") : inner};
    }
    // A sentence in brackets, also turned into bytes: (a + b).toStdString().
    if (is(t[operand.begin], u"(")) {
      const qsizetype close = past_closing(t, operand.begin);
      const bool bytes = close + 4 == operand.end && is(t[close], u".") &&
                         (t[close + 1].text == u"toStdString" || t[close + 1].text == u"toUtf8") &&
                         is(t[close + 2], u"(") && is(t[close + 3], u")");
      if (close == operand.end || bytes) {
        const QStringList inner = samples(file, {operand.begin + 1, close - 1}, depth, bound);
        if (!inner.isEmpty()) {
          any_text = true;
          return inner;
        }
      }
    }
    qsizetype k = operand.begin;
    // Wrappers that only hold a literal: QStringLiteral("..."), QString::fromUtf8("..."), QString("...").
    while (k < operand.end && (t[k].kind == Kind::Identifier || is(t[k], u"::")) &&
           (t[k].text == u"QStringLiteral" || t[k].text == u"QString" || t[k].text == u"fromUtf8" ||
            t[k].text == u"QLatin1String" || t[k].text == u"tr" || is(t[k], u"::")))
      ++k;
    if (k < operand.end && is(t[k], u"(") && k > operand.begin) {
      const qsizetype close = past_closing(t, k);
      bool literal = close - k >= 3;
      for (qsizetype j = k + 1; j < close - 1; ++j) literal = literal && t[j].kind == Kind::Text;
      if (literal) {
        QString text;
        for (qsizetype j = k + 1; j < close - 1; ++j) text += t[j].text;
        any_text = true;
        // Whatever .arg() calls follow fill every %N.
        static const QRegularExpression marker(QStringLiteral("%[1-9]"));
        text.replace(marker, kSampleValue);
        return {text};
      }
      // A wrapper around a name: the name's texts.
      if (close == operand.end && close - k == 3) {
        bool inner_text = false;
        const QStringList inner = operand_texts(file, {k + 1, k + 2}, depth, inner_text, bound);
        if (inner_text) {
          any_text = true;
          return inner;
        }
      }
    }
    if (operand.end - operand.begin >= 1 && t[operand.begin].kind == Kind::Text) {
      QString text;
      for (qsizetype j = operand.begin; j < operand.end && t[j].kind == Kind::Text; ++j) text += t[j].text;
      any_text = true;
      return {text};
    }
    // A list joined into one text: each of its items, `QStringList{...}.join(...)` or `name.join(...)`.
    if (const std::optional<QStringList> items = joined_items(file, operand, depth, bound)) {
      any_text = true;
      return *items;
    }
    // A name, or a call of a function of the same file, that holds a sentence.
    if (depth < 3 && t[operand.begin].kind == Kind::Identifier) {
      // A name followed by .arg() calls stands for its text with them filled in.
      qsizetype after = operand.begin + 1;
      bool filled = false;
      while (after + 2 < operand.end && is(t[after], u".") && t[after + 1].text == u"arg" && is(t[after + 2], u"(")) {
        after = past_closing(t, after + 2);
        filled = true;
      }
      if (filled && after == operand.end) {
        QStringList found;
        static const QRegularExpression marker(QStringLiteral("%[1-9]"));
        for (const auto& [source, span] : definitions_of(file, t[operand.begin].text, operand.begin))
          for (QString text : samples(*source, span, depth + 1)) found << text.replace(marker, kSampleValue);
        if (!found.isEmpty()) {
          any_text = true;
          return found;
        }
        return {kSampleValue};
      }
      after = operand.begin + 1;
      const bool lone = after == operand.end;
      const bool call = !lone && is(t[after], u"(") && past_closing(t, after) == operand.end;
      if (lone || call) {
        QStringList found;
        if (lone) {
          for (const auto& [source, span] : definitions_of(file, t[operand.begin].text, operand.begin)) {
            const QStringList heads = samples(*source, span, depth + 1);
            found << heads;
            // What is appended to it between its definition and the use,
            // one tail at a time.
            const SourceFile::Body* scope = file.body_of(operand.begin);
            for (const Span& tail : source->appends.value(t[operand.begin].text)) {
              if (source != &file || tail.begin < span.begin || tail.begin > operand.begin ||
                  file.body_of(tail.begin) != scope)
                continue;
              for (const QString& tail_text : samples(*source, tail, depth + 1))
                for (const QString& head : heads) found << head + tail_text;
            }
          }
        } else {
          for (const Span& span : file.returns.value(t[operand.begin].text)) found << samples(file, span, depth + 1);
        }
        if (!found.isEmpty()) {
          any_text = true;
          return found;
        }
      }
    }
    return {kSampleValue};
  }

  // The items' texts of a joined list; none for any other operand.
  std::optional<QStringList> joined_items(const SourceFile& file, Span operand, int depth, const Bindings& bound) const {
    const QList<Token>& t = file.tokens;
    if (operand.end - operand.begin < 4 || !is(t[operand.end - 1], u")")) return std::nullopt;
    // `... . join ( ... )` at the end of the operand.
    qsizetype open = -1;
    for (qsizetype k = operand.end - 1; k > operand.begin; --k)
      if (is(t[k], u"(") && past_closing(t, k) == operand.end) {
        open = k;
        break;
      }
    if (open < operand.begin + 2 || t[open - 1].text != u"join" || !is(t[open - 2], u".")) return std::nullopt;
    const Span list{operand.begin, open - 2};
    QList<Span> lists;
    if (list.end - list.begin == 1 && t[list.begin].kind == Kind::Identifier) {
      for (const auto& [source, span] : definitions_of(file, t[list.begin].text, list.begin))
        if (source == &file) lists << span;
    } else {
      lists << list;
    }
    QStringList found;
    for (const Span& span : lists) {
      qsizetype brace = span.begin;
      while (brace < span.end && !is(t[brace], u"{")) ++brace;
      if (brace >= span.end || past_closing(t, brace) != span.end) continue;
      for (const Span& item : arguments(t, brace)) {
        // An item that is itself a pair ({key, text}) offers its texts too.
        for (const QString& text : samples(file, item, depth + 1, bound)) found << text;
      }
    }
    if (found.isEmpty()) return std::nullopt;
    return found;
  }

  // A name used at token `use`: a parameter of its function names what a
  // caller passed, a local is defined in the same function, a constant at
  // file scope.
  QList<std::pair<const SourceFile*, Span>> definitions_of(const SourceFile& file, const QString& name,
                                                           qsizetype use) const {
    QList<std::pair<const SourceFile*, Span>> found;
    const SourceFile::Body* scope = file.body_of(use);
    if (scope && scope->parameters.contains(name)) return found;
    for (const Span& span : file.definitions.value(name)) {
      const SourceFile::Body* where = file.body_of(span.begin);
      if (where == nullptr || where == scope) found.append({&file, span});
    }
    if (!found.isEmpty()) return found;
    static const QRegularExpression constant(QStringLiteral("^(k[A-Z]|[A-Z][A-Z0-9_]+$)"));
    if (!constant.match(name).hasMatch()) return found;
    for (const SourceFile& other : files_)
      for (const Span& span : other.definitions.value(name)) found.append({&other, span});
    return found;
  }

  const QList<SourceFile>& files_;
};

bool is_error_type(const QString& name) {
  static const QRegularExpression type(QStringLiteral(
      "^([A-Z][A-Za-z]*(Error|Exception|Required|Failure|Mismatch)|InvalidFernetKey|InvalidToken|"
      "runtime_error|logic_error|invalid_argument|domain_error|range_error|overflow_error)$"));
  return type.match(name).hasMatch();
}

// `name = expr;`, `name(expr)` / `name{expr}` after a type, and the
// `return expr;` of a function `name(...) {...}`: those holding a literal.
void collect_definitions(SourceFile& file) {
  const QList<Token>& t = file.tokens;
  const auto holds_text = [&](Span span) {
    for (qsizetype k = span.begin; k < span.end; ++k)
      if (t[k].kind == Kind::Text) return true;
    return false;
  };
  const auto until_semicolon = [&](qsizetype from) {
    int depth = 0;
    for (qsizetype k = from; k < t.size(); ++k) {
      if (is_open(t[k])) ++depth;
      if (is_close(t[k])) {
        if (depth == 0) return k;
        --depth;
      }
      if (depth == 0 && (is(t[k], u";") || is(t[k], u","))) return k;
    }
    return t.size();
  };
  for (qsizetype k = 0; k + 2 < t.size(); ++k) {
    if (t[k].kind != Kind::Identifier) continue;
    const QString& name = t[k].text;
    if (k + 3 < t.size() && is(t[k + 1], u"+") && is(t[k + 2], u"=")) {
      const Span value{k + 3, until_semicolon(k + 3)};
      if (holds_text(value)) file.appends[name].append(value);
      continue;
    }
    if (is(t[k + 1], u"=") && !is(t[k + 2], u"=")) {
      const Span value{k + 2, until_semicolon(k + 2)};
      if (holds_text(value)) file.definitions[name].append(value);
      continue;
    }
    if (!is(t[k + 1], u"(") || k == 0) continue;
    const qsizetype close = past_closing(t, k + 1);
    // A function body: the name, its parameters, qualifiers, then "{".
    qsizetype body = close;
    while (body < t.size() && t[body].kind == Kind::Identifier &&
           (t[body].text == u"const" || t[body].text == u"noexcept" || t[body].text == u"override"))
      ++body;
    if (body < t.size() && is(t[body], u"{") && t[k - 1].kind == Kind::Identifier && t[k - 1].text != u"if" &&
        t[k - 1].text != u"return") {
      const qsizetype end = past_closing(t, body);
      file.functions.insert(name);
      file.bodies.append(SourceFile::Body{Span{body, end}, QStringList()});
      // Its parameters' names: the last name of each, before any default.
      QStringList parameters;
      for (const Span& parameter : arguments(t, k + 1)) {
        QString last;
        for (qsizetype p = parameter.begin; p < parameter.end && !is(t[p], u"="); ++p)
          if (t[p].kind == Kind::Identifier) last = t[p].text;
        parameters << last;
      }
      file.bodies.last().parameters = parameters;
      for (qsizetype r = body; r + 1 < end; ++r) {
        if (t[r].kind != Kind::Identifier || !is_error_type(t[r].text) || !is(t[r + 1], u"(")) continue;
        const QList<Span> made = arguments(t, r + 1);
        if (made.isEmpty()) continue;
        for (qsizetype p = made[0].begin; p < made[0].end; ++p)
          if (t[p].kind == Kind::Identifier && parameters.contains(t[p].text))
            file.throwing_helpers.insert(name, {int(parameters.indexOf(t[p].text)), t[p].text, made[0], QString()});
      }
      for (qsizetype r = body; r < end; ++r) {
        if (t[r].kind != Kind::Identifier || t[r].text != u"return") continue;
        const Span value{r + 1, until_semicolon(r + 1)};
        if (holds_text(value)) file.returns[name].append(value);
      }
      continue;
    }
    // `const QString kName(QStringLiteral("..."))`: a type name just before.
    if (t[k - 1].kind == Kind::Identifier && (t[k - 1].text == u"QString" || t[k - 1].text == u"auto")) {
      const QList<Span> args = arguments(t, k + 1);
      if (args.size() == 1 && holds_text(args[0])) file.definitions[name].append(args[0]);
    }
  }
}

// A function that hands one of its parameters to a throwing helper throws
// it too, through as many hands as it takes.
void find_forwarding_helpers(QList<SourceFile>& files) {
  for (int pass = 0; pass < 4; ++pass) {
    bool found = false;
    for (SourceFile& file : files) {
      const QList<Token>& t = file.tokens;
      for (const SourceFile::Body& body : file.bodies) {
        if (body.parameters.isEmpty()) continue;
        // The function's name: the identifier before its parameters' "(".
        qsizetype open = body.tokens.begin - 1;
        while (open > 0 && !is(t[open], u")")) --open;
        int depth = 0;
        for (; open > 0; --open) {
          if (is(t[open], u")")) ++depth;
          if (is(t[open], u"(") && --depth == 0) break;
        }
        if (open <= 0) continue;
        const QString function = t[open - 1].text;
        if (file.throwing_helpers.contains(function)) continue;
        for (qsizetype k = body.tokens.begin; k + 1 < body.tokens.end; ++k) {
          if (t[k].kind != Kind::Identifier || !is(t[k + 1], u"(") || t[k].text == function) continue;
          if (k > 0 && (is(t[k - 1], u".") || is(t[k - 1], u"->"))) continue;
          QString target;
          SourceFile::Helper callee;
          if (file.throwing_helpers.contains(t[k].text)) {
            callee = file.throwing_helpers.value(t[k].text);
          } else if (!file.functions.contains(t[k].text)) {
            for (const SourceFile& other : files)
              if (other.throwing_helpers.contains(t[k].text)) {
                callee = other.throwing_helpers.value(t[k].text);
                target = t[k].text;
              }
            if (target.isEmpty()) continue;
          } else {
            continue;
          }
          const QList<Span> args = arguments(t, k + 1);
          if (callee.parameter >= args.size()) continue;
          const Span passed = args[callee.parameter];
          if (passed.end - passed.begin != 1 || !body.parameters.contains(t[passed.begin].text)) continue;
          const QString parameter = t[passed.begin].text;
          file.throwing_helpers.insert(function, {int(body.parameters.indexOf(parameter)), parameter, Span{},
                                                  t[k].text});
          found = true;
          break;
        }
      }
    }
    if (!found) break;
  }
}

QList<SourceFile> read_sources() {
  QList<SourceFile> files;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    SourceFile source{file.fileName().mid(QStringLiteral(TARNU_SOURCE_TREE).size() + 1),
                      QString::fromUtf8(file.readAll()), {}, {}, {}, {}, {}, {}, {}};
    source.tokens = tokenize(source.text);
    collect_definitions(source);
    files.append(std::move(source));
  }
  find_forwarding_helpers(files);
  return files;
}

// A sentence the program shows, where it stands in the source.
struct Shown {
  QString where;   // file:line
  QString sample;  // with its values filled in
  QString role;    // "error", "box text", "box title"
};

// A box: prompter().warning(parent, title, text), information and question
// alike, or QMessageBox::critical(parent, title, text).
bool is_box(const QList<Token>& t, qsizetype name) {
  if (t[name].kind != Kind::Identifier || (t[name].text != u"warning" && t[name].text != u"critical" &&
                                           t[name].text != u"information" && t[name].text != u"question"))
    return false;
  return name > 0 && (is(t[name - 1], u".") || is(t[name - 1], u"->") || is(t[name - 1], u"::"));
}

// A box that asks for a text or an item: prompter().text_input(parent,
// title, prompt), choose_item, QInputDialog::getText and its kin.
bool is_input_box(const QList<Token>& t, qsizetype name) {
  static const QStringList names = {QStringLiteral("text_input"), QStringLiteral("choose_item"),
                                    QStringLiteral("getText"),    QStringLiteral("getItem"),
                                    QStringLiteral("getInt"),     QStringLiteral("getDouble"),
                                    QStringLiteral("getMultiLineText"), QStringLiteral("item_choice_dialog")};
  return t[name].kind == Kind::Identifier && names.contains(t[name].text);
}

// The argument of a call that puts a text on a widget, or -1: a label's,
// button's or field's setText and its kin, a new label, button, check box,
// group, table cell or action, a drop-down item, a tab.
int widget_text_argument(const QList<Token>& t, qsizetype name, const QList<Span>& args) {
  if (t[name].kind != Kind::Identifier || args.isEmpty()) return -1;
  static const QStringList setters = {QStringLiteral("setText"),        QStringLiteral("setWindowTitle"),
                                      QStringLiteral("setPlaceholderText"), QStringLiteral("setTitle"),
                                      QStringLiteral("setToolTip"),     QStringLiteral("showMessage"),
                                      QStringLiteral("setLabelText"),   QStringLiteral("addItem"),
                                      QStringLiteral("setHtml"),        QStringLiteral("setPlainText")};
  static const QStringList made = {QStringLiteral("QLabel"),      QStringLiteral("QPushButton"),
                                   QStringLiteral("QCheckBox"),   QStringLiteral("QGroupBox"),
                                   QStringLiteral("QRadioButton"), QStringLiteral("QTableWidgetItem"),
                                   QStringLiteral("QAction"),     QStringLiteral("QToolButton")};
  const bool member = name > 0 && (is(t[name - 1], u".") || is(t[name - 1], u"->"));
  if (member && setters.contains(t[name].text)) return 0;
  if (member && (t[name].text == u"addTab" || t[name].text == u"setTabText") && args.size() >= 2)
    return int(args.size()) - 1;
  if (name > 0 && t[name - 1].text == u"new" && made.contains(t[name].text)) return 0;
  return -1;
}

// The arguments of every refusal(...) call inside `span`.
QList<Span> refusal_calls(const QList<Token>& t, Span span) {
  QList<Span> calls;
  for (qsizetype k = span.begin; k + 1 < span.end; ++k)
    if (t[k].kind == Kind::Identifier && t[k].text == u"refusal" && is(t[k + 1], u"(")) {
      const qsizetype close = past_closing(t, k + 1);
      calls.append({k + 2, close - 1});
      k = close - 1;
    }
  return calls;
}

// The text a result record carries to the screen that shows it:
// {QStringLiteral("message"), text} in a map, or result.message = text.
std::optional<Span> record_message(const QList<Token>& t, qsizetype k) {
  static const QStringList fields = {QStringLiteral("message"), QStringLiteral("error"), QStringLiteral("reason")};
  if (t[k].kind == Kind::Text && fields.contains(t[k].text) && k >= 3 && is(t[k - 1], u"(") &&
      t[k - 2].text == u"QStringLiteral" && is(t[k - 3], u"{") && k + 2 < t.size() && is(t[k + 1], u")") &&
      is(t[k + 2], u",")) {
    const qsizetype close = past_closing(t, k - 3) - 1;
    return Span{k + 3, close};
  }
  if (t[k].kind == Kind::Identifier && fields.contains(t[k].text) && k >= 1 &&
      (is(t[k - 1], u".") || is(t[k - 1], u"->")) && k + 2 < t.size() && is(t[k + 1], u"=") && !is(t[k + 2], u"=")) {
    qsizetype end = k + 2;
    while (end < t.size() && !is(t[end], u";")) end = is_open(t[end]) ? past_closing(t, end) : end + 1;
    return Span{k + 2, end};
  }
  return std::nullopt;
}

QList<Shown> shown_sentences(const QList<SourceFile>& files) {
  const Sentences sentences(files);
  QList<Shown> shown;
  for (const SourceFile& file : files) {
    const QList<Token>& t = file.tokens;
    for (qsizetype k = 0; k + 1 < t.size(); ++k) {
      const std::optional<Span> message = record_message(t, k);
      if (!message || message->end <= message->begin) continue;
      for (const QString& sample : sentences.samples(file, *message))
        if (has_arabic_letter(sample))
          shown.append({file.path + u':' + QString::number(file.line_of(k)), sample, QStringLiteral("error")});
    }
    for (qsizetype k = 0; k + 1 < t.size(); ++k) {
      if (t[k].kind != Kind::Identifier || !is(t[k + 1], u"(")) continue;
      const auto where = [&] { return file.path + u':' + QString::number(file.line_of(k)); };
      const QList<Span> args = arguments(t, k + 1);
      if (is_error_type(t[k].text) && !args.isEmpty()) {
        for (const QString& sample : sentences.samples(file, args[0]))
          if (has_arabic_letter(sample)) shown.append({where(), sample, QStringLiteral("error")});
      } else if (const auto helper = sentences.helper(file, t[k].text);
                 helper && helper->second.parameter < args.size() && !is(t[k - 1], u".") && !is(t[k - 1], u"->")) {
        const QStringList passed = sentences.samples(file, args[helper->second.parameter]);
        if (passed.isEmpty()) continue;
        for (const QString& sample : sentences.thrown(*helper, passed))
          if (has_arabic_letter(sample)) shown.append({where(), sample, QStringLiteral("error")});
      } else if (is_input_box(t, k) && args.size() >= 3) {
        // Its title and its prompt.
        for (const int index : {1, 2})
          for (const QString& sample : sentences.samples(file, args[index]))
            if (has_arabic_letter(sample) && !is_fixed_arabic_text(sample))
              shown.append({where(), sample, QStringLiteral("input box text")});
      } else if (const int index = widget_text_argument(t, k, args); index >= 0) {
        for (const QString& sample : sentences.samples(file, args[index]))
          if (has_arabic_letter(sample) && !is_fixed_arabic_text(sample))
            shown.append({where(), sample, QStringLiteral("widget text")});
        for (const Span& call : refusal_calls(t, args[index]))
          for (const QString& sample : sentences.samples(file, call))
            if (has_arabic_letter(sample)) shown.append({where(), sample, QStringLiteral("box text")});
      } else if (is_box(t, k) && args.size() >= 3) {
        for (const QString& sample : sentences.samples(file, args[1]))
          if (has_arabic_letter(sample)) shown.append({where(), sample, QStringLiteral("box title")});
        // The text around its refusal() calls, where Arabic has no entry to read it by.
        for (const QString& sample : sentences.samples(file, args[2]))
          if (has_arabic_letter(sample))
            shown.append({where(), sample, QStringLiteral("box text shown without refusal()")});
        for (const Span& call : refusal_calls(t, args[2]))
          for (const QString& sample : sentences.samples(file, call))
            if (has_arabic_letter(sample)) shown.append({where(), sample, QStringLiteral("box text")});
      }
    }
  }
  return shown;
}

// What an English reader meets for one shown sentence: empty when it reads
// in English, else why not.
QString english_fault(const Translator& english, const Shown& sentence) {
  if (sentence.role == u"box title") return QStringLiteral("a box title is a translation key, not Arabic text");
  if (sentence.role == u"input box text" || sentence.role == u"widget text")
    return QStringLiteral("show it through a translation key");
  if (sentence.role != u"box text" && sentence.role != u"error") return QStringLiteral("show it through refusal()");
  const QString shown = english.refusal(sentence.sample);
  // A reason kept in a record may be an e-invoice's, read by its own area.
  if (has_arabic_letter(shown) && has_arabic_letter(english.einvoice_reason(sentence.sample)))
    return QStringLiteral("no \"refusal.\" entry reads it in English: ") + shown;
  return {};
}

const QList<SourceFile>& sources() {
  static const QList<SourceFile> files = read_sources();
  return files;
}

TEST(RefusalCoverage, EverySentenceShownToAUserReadsInEnglish) {
  const QList<Shown> shown = shown_sentences(sources());
  // The reader found the program's sentences at all: a broken reader must not pass.
  ASSERT_GT(shown.size(), 300);
  const Translator english(QStringLiteral("en"));
  QStringList faults;
  for (const Shown& sentence : shown)
    if (const QString fault = english_fault(english, sentence); !fault.isEmpty())
      faults << sentence.where + QStringLiteral(" [") + sentence.role + QStringLiteral("] ") + sentence.sample + QStringLiteral("\n    ") + fault;
  EXPECT_TRUE(faults.isEmpty()) << faults.size() << " sentences:\n" << faults.join(u'\n').toStdString();
}

// Sentences as the services word them at run time, in English: the values
// filled in read in English too (a product by its stored English name, the
// rights by their names joined as English joins them, a refusal inside
// another).
TEST(RefusalCoverage, ComposedRefusalsReadAsEnglishSentences) {
  set_english_name_lookup([](const QString& kind, const QString& name) {
    return kind == u"product" && name == u"حليب" ? QStringLiteral("Milk") : QString();
  });
  struct Case {
    QString arabic;
    QString english;
  };
  const QList<Case> cases = {
      {QStringLiteral("لا يمكن إرجاع 1 من الصنف حليب؛ المتاح للإرجاع 0 فقط"),
       QStringLiteral("1 of Milk cannot be returned; only 0 is left to return")},
      {QStringLiteral("ليست لديك صلاحية هذا الإجراء: حذف المستخدمين أو إدارة المستخدمين والصلاحيات"),
       QStringLiteral("You do not have the right to do this: Delete users or Manage users and rights")},
      {QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: النسخ الاحتياطي، سجل التدقيق"),
       QStringLiteral("You cannot grant rights you lack: Backup, Audit log")},
      {QStringLiteral("فشلت المزامنة: تعذر الاتصال بالخادم السحابي. تحقق من الإنترنت."),
       QStringLiteral("The sync failed: Could not reach the cloud server. Check the internet connection.")},
      {QStringLiteral("الأصناف والأسعار تُدار من الفرع الرئيسي (الرئيسي) وتصل لهذا الفرع تلقائياً مع المزامنة. التعديل هنا غير متاح."),
       QStringLiteral("Items and prices are managed by the main branch (main) and reach this branch automatically with the "
                      "sync. They cannot be edited here.")},
      {QStringLiteral("قيمة سعر البيع 2 ليست رقماً صالحاً: abc"),
       QStringLiteral("The value of Sale price 2 is not a valid number: abc")},
      {QStringLiteral("الرقم الضريبي للعميل غير صالح: يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3"),
       QStringLiteral("The customer's VAT number is not valid: it must be 15 digits, beginning and ending with 3")},
      // A list of what refers to a warehouse, one use a line.
      {QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- سندات قبض: 2\n- حركات مخزون: 14\n\n"
                      "انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى."),
       QStringLiteral("The branch cannot be deleted because it is used by recorded data:\n- Receipt vouchers: 2\n"
                      "- Stock movements: 14\n\nMove or delete these records first, then try again.")},
  };
  const Translator english(QStringLiteral("en"));
  const Translator arabic(QStringLiteral("ar"));
  for (const Case& c : cases) {
    EXPECT_EQ(english.refusal(c.arabic), c.english) << c.arabic.toStdString();
    EXPECT_EQ(arabic.refusal(c.arabic), c.arabic);
  }
  set_english_name_lookup({});
}

// Sentences that travel to the screen in a record or over the network (a
// product's code taken, the main device's answers to a pairing or a
// session, the e-invoicing self-test's reasons) and a library's words the
// program knows read in English on an English screen, and never as the
// library's raw words on an Arabic one.
TEST(RefusalCoverage, SentencesKeptInRecordsAndLibraryWordsReadInTheInterfaceLanguage) {
  struct Case {
    QString message;
    QString english;
  };
  const QList<Case> cases = {
      {QStringLiteral("هذا الباركود مستخدم بالفعل لصنف آخر، يرجى اختيار باركود مختلف"),
       QStringLiteral("This barcode is already used by another item; please choose a different barcode")},
      {QStringLiteral("رمز الصنف مستخدم بالفعل لصنف آخر، يرجى اختيار رمز مختلف"),
       QStringLiteral("This item code is already used by another item; please choose a different code")},
      {QStringLiteral("رمز الاقتران غير صحيح أو منتهي"), QStringLiteral("The pairing code is wrong or has expired")},
      {QStringLiteral("هذا الجهاز مقترن من قبل؛ ألغِ اقترانه من الجهاز الرئيسي أولاً ثم أعد الاقتران"),
       QStringLiteral("This device is already paired; unpair it on the main device first, then pair it again")},
      {QStringLiteral("هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه"),
       QStringLiteral("This device is not paired with the main device, or its pairing was removed")},
      {QStringLiteral("عدد الاتصالات المفتوحة من هذا الجهاز بلغ الحد الأقصى"),
       QStringLiteral("This device has reached the most connections it may keep open")},
      {QStringLiteral("فشل الفحص الذاتي: تعذر فتح التقرير في المتصفح"),
       QStringLiteral("The self-test failed: The report could not be opened in the browser")},
      {QStringLiteral("فشل الفحص الذاتي: تقرير الفحص بلا الحقل overall"),
       QStringLiteral("The self-test failed: The self-test report lacks the field overall")},
      {QStringLiteral("string or blob too big"),
       QStringLiteral("The data is larger than can be saved at once; split it or make it smaller, then try again")},
      // A record still used by another, refused by the database before the program looked.
      {QStringLiteral("FOREIGN KEY constraint failed"),
       QStringLiteral("The operation could not be completed because the record is linked to other records")},
      // The main device's refusal of a pairing that gave no reason.
      {QStringLiteral("فشل الاقتران"), QStringLiteral("Pairing failed")},
      {QStringLiteral("تعذر إنشاء المجلد /data/tarnu لحفظ لغة هذا الجهاز"),
       QStringLiteral("The folder /data/tarnu could not be created to keep this device's language")},
  };
  const Translator english(QStringLiteral("en"));
  const Translator arabic(QStringLiteral("ar"));
  for (const Case& c : cases) {
    EXPECT_EQ(english.refusal(c.message), c.english) << c.message.toStdString();
    const QString in_arabic = arabic.refusal(c.message);
    EXPECT_TRUE(has_arabic_letter(in_arabic)) << in_arabic.toStdString();
  }
  // The library's words inside the program's own sentence are its keyed sentence too.
  EXPECT_EQ(arabic.refusal(QStringLiteral("تعذر الحفظ: string or blob too big")),
            arabic.refusal(QStringLiteral("string or blob too big")));
}

// The reader itself, on small pieces of code of the shapes the program uses.
TEST(RefusalCoverage, ReaderFindsEachShapeOfSentence) {
  struct Case {
    const char* code;
    QStringList samples;  // role "error" unless told
    QString role = QStringLiteral("error");
  };
  const QList<Case> cases = {
      {R"(throw UserError(QStringLiteral("اختر المورد"));)", {QStringLiteral("اختر المورد")}},
      {R"(throw UserError(QStringLiteral("الصنف %1 غير موجود").arg(name));)", {QStringLiteral("الصنف x7 غير موجود")}},
      {R"(throw PermissionDeniedError(QStringLiteral("لا يمكنك: ") + labels_of(x));)",
       {QStringLiteral("لا يمكنك: x7")}},
      {R"(const QString kGone = QStringLiteral("غير موجود"); void f() { throw UserError(kGone); })",
       {QStringLiteral("غير موجود")}},
      {R"(QString why(int a) { if (a) return QStringLiteral("أ"); return QStringLiteral("ب") + x; }
          void f() { throw CloudError(why(1), 3); })",
       {QStringLiteral("أ"), QStringLiteral("ب") + kSampleValue}},
      {R"(const QString kHttp = QStringLiteral("خطأ %1: "); void f() { throw UpdateFailure(kHttp.arg(s) + details); })",
       {QStringLiteral("خطأ x7: x7")}},
      {R"(throw UserError(ok ? QStringLiteral("نعم") : QStringLiteral("لا")); // "تعليق")",
       {QStringLiteral("نعم"), QStringLiteral("لا")}},
      {R"(prompter().warning(this, tr_text("common.warning"), translator.refusal(QStringLiteral("ليست لديك صلاحية"))); )",
       {QStringLiteral("ليست لديك صلاحية")}, QStringLiteral("box text")},
      {R"(prompter().warning(this, title, QStringLiteral("ليست لديك صلاحية"));)",
       {QStringLiteral("ليست لديك صلاحية")}, QStringLiteral("box text shown without refusal()")},
      {R"(QMessageBox::critical(this, QStringLiteral("خطأ"), text);)", {QStringLiteral("خطأ")},
       QStringLiteral("box title")},
      {R"(if (prompter().question(this, tr_text("backup.title"), QStringLiteral("متابعة؟"), true)) go();)",
       {QStringLiteral("متابعة؟")}, QStringLiteral("box text shown without refusal()")},
      {R"(QMessageBox::information(this, QStringLiteral("نجاح"), translator.refusal(text));)",
       {QStringLiteral("نجاح")}, QStringLiteral("box title")},
      {R"(void f() { QString m = QStringLiteral("تم"); if (a) m += QStringLiteral("\nتنبيه"); else m += x;
          prompter().information(this, title, translator.refusal(m)); })",
       {QStringLiteral("تم"), QStringLiteral("تم\nتنبيه")},
       QStringLiteral("box text")},
      {R"(log.warning(QStringLiteral("Failed: %1").arg(x));)", {}},
      {R"(throw std::runtime_error(QStringLiteral("انتهت المهلة: %1").arg(s).toStdString());)",
       {QStringLiteral("انتهت المهلة: x7")}},
      {R"(throw std::invalid_argument((QStringLiteral("بيئة غير معروفة: ") + name).toStdString());)",
       {QStringLiteral("بيئة غير معروفة: x7")}},
      {R"(const QString n = QInputDialog::getText(this, title, QStringLiteral("أدخل الكمية"));)",
       {QStringLiteral("أدخل الكمية")}, QStringLiteral("input box text")},
      {R"(const auto n = prompter().text_input(this, QStringLiteral("الكمية"), label);)", {QStringLiteral("الكمية")},
       QStringLiteral("input box text")},
      {R"(label->setText(QStringLiteral("تم الحفظ")); auto* b = new QPushButton(QStringLiteral("حفظ"));)",
       {QStringLiteral("تم الحفظ"), QStringLiteral("حفظ")}, QStringLiteral("widget text")},
      {R"([[noreturn]] void refuse(const QString& m) { throw UserError(m); }
          void check(const QString& why) { refuse(why); }
          void f() { check(QStringLiteral("غير مسموح")); })",
       {QStringLiteral("غير مسموح")}},
      {R"(void f() { const QStringList lines = {QStringLiteral("المادة: ") + name, QStringLiteral("الكمية: ") + qty};
          prompter().information(this, title, lines.join(QLatin1Char('\n'))); })",
       {QStringLiteral("المادة: x7"), QStringLiteral("الكمية: x7")}, QStringLiteral("box text shown without refusal()")},
      {R"(QVariantMap f() { return {{QStringLiteral("ok"), false}, {QStringLiteral("message"), QStringLiteral("الرصيد غير كاف")}}; })",
       {QStringLiteral("الرصيد غير كاف")}},
      {R"(void f(Result& result) { result.message = QStringLiteral("تعذر الحفظ"); })", {QStringLiteral("تعذر الحفظ")}},
  };
  for (const Case& c : cases) {
    SourceFile file{QStringLiteral("case.cpp"), QString::fromUtf8(c.code), {}, {}, {}, {}, {}, {}, {}};
    file.tokens = tokenize(file.text);
    collect_definitions(file);
    QList<SourceFile> files{file};
    find_forwarding_helpers(files);
    QStringList found;
    for (const Shown& sentence : shown_sentences(files)) {
      EXPECT_EQ(sentence.role, c.role) << c.code;
      found << sentence.sample;
    }
    EXPECT_EQ(found, c.samples) << c.code;
  }
}

// A sentence kept in a header and thrown from a source file is found, also
// through a helper of another file that hands it on; the program's reading
// takes in its headers.
TEST(RefusalCoverage, ReaderReadsHeadersAndFollowsHelpersAcrossFiles) {
  const auto file = [](const char* path, const char* code) {
    SourceFile source{QString::fromLatin1(path), QString::fromUtf8(code), {}, {}, {}, {}, {}, {}, {}};
    source.tokens = tokenize(source.text);
    collect_definitions(source);
    return source;
  };
  QList<SourceFile> files{
      file("refuse.h", R"(inline const QString kNoRight = QStringLiteral("ليست لديك صلاحية الحذف");
                          [[noreturn]] inline void refuse(const QString& m) { throw UserError(m); })"),
      file("forward.cpp", R"(void deny(const QString& why) { refuse(why); })"),
      file("page.cpp", R"(void f() { deny(kNoRight); })"),
  };
  find_forwarding_helpers(files);
  QStringList found;
  for (const Shown& sentence : shown_sentences(files)) found << sentence.where + u' ' + sentence.sample;
  EXPECT_EQ(found, QStringList{QStringLiteral("page.cpp:1 ليست لديك صلاحية الحذف")});
  bool headers = false;
  for (const SourceFile& source : sources()) headers = headers || source.path.endsWith(QLatin1String(".h"));
  EXPECT_TRUE(headers) << "the program's headers are read";
}

// The check itself: a refusal with its entry passes, one without fails, a
// composed one passes only when a pattern reads its sample, and a box text
// or title that skips the table fails.
TEST(RefusalCoverage, CheckFailsOnASentenceWithoutItsEntry) {
  const Translator english(QStringLiteral("en"));
  struct Case {
    Shown sentence;
    bool reads_in_english;
  };
  const QList<Case> cases = {
      {{QString(), QStringLiteral("اختر العميل عند وجود مبلغ آجل"), QStringLiteral("error")}, true},
      {{QString(), QStringLiteral("لا يمكنك منح صلاحيات لا تملكها: x7"), QStringLiteral("error")}, true},
      {{QString(), QStringLiteral("جملة جديدة لم تُترجم بعد"), QStringLiteral("error")}, false},
      {{QString(), QStringLiteral("جملة جديدة لم تُترجم بعد: x7"), QStringLiteral("box text")}, false},
      {{QString(), QStringLiteral("اختر العميل عند وجود مبلغ آجل"), QStringLiteral("box text shown without refusal()")},
       false},
      {{QString(), QStringLiteral("تنبيه"), QStringLiteral("box title")}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(english_fault(english, c.sentence).isEmpty(), c.reads_in_english) << c.sentence.sample.toStdString();
}

}  // namespace
}  // namespace tarnu
