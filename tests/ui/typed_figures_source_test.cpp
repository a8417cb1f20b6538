// Every figure a user types is read by the one reader (core/figure_text.h,
// worded for the screens by ui/widgets/typed_figure.h). Read from the whole
// program's source, not the screens' alone: no file turns a text, a widget's
// value or a variant from an item or a model into a number another way (Qt's
// or the standard library's conversions, streams, the lenient readers of what
// the program itself wrote, a number box), and no screen keeps a widget's text
// as a figure in a record for a service to read. A form added tomorrow, in any
// folder, is held too.
//
// The screens and the services hold more: there every conversion of text, a
// variant or a JSON value to a number, on whatever it is made, stands inside
// one of the named readers (the one reader of typed text, the one reading of
// a figure a caller hands a service, the readers of stored numbers), whose
// definitions the test finds in the code. The member conversions looked for
// are drawn from Qt's own headers, so a conversion Qt adds is held too.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace tarnu::testing {
namespace {

// ---------------------------------------------------------------- the source

// Comments out (and, unless `keep_strings`, the contents of string and
// character literals), line breaks kept so lines can be named.
QString code_of(const QString& source, bool keep_strings = false) {
  QString code;
  code.reserve(source.size());
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c == u'/' && i + 1 < source.size() && source[i + 1] == u'/') {
      while (i < source.size() && source[i] != u'\n') ++i;
      if (i < source.size()) code += u'\n';
      continue;
    }
    if (c == u'/' && i + 1 < source.size() && source[i + 1] == u'*') {
      for (i += 2; i + 1 < source.size() && !(source[i] == u'*' && source[i + 1] == u'/'); ++i)
        if (source[i] == u'\n') code += u'\n';
      ++i;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      // A raw string literal R"(...)": up to its own closing.
      if (c == u'"' && i > 0 && source[i - 1] == u'R') {
        const qsizetype open = source.indexOf(u'(', i);
        const QString close = u')' + source.mid(i + 1, open - i - 1) + u'"';
        const qsizetype end = source.indexOf(close, open);
        const qsizetype stop = end < 0 ? source.size() : end + close.size();
        code += c;
        for (qsizetype k = i + 1; k < stop - 1; ++k)
          if (source[k] == u'\n' || keep_strings) code += source[k];
        code += c;
        i = stop - 1;
        continue;
      }
      code += c;
      for (++i; i < source.size() && source[i] != c; ++i) {
        if (source[i] == u'\\') {
          if (keep_strings) code += source[i];
          ++i;
          if (keep_strings && i < source.size()) code += source[i];
          continue;
        }
        if (source[i] == u'\n' || keep_strings) code += source[i];
      }
      code += c;
      continue;
    }
    code += c;
  }
  return code;
}

// The text between the "(" at `open` and its ")".
QString argument_at(const QString& code, qsizetype open) {
  int depth = 0;
  for (qsizetype i = open; i < code.size(); ++i) {
    if (code[i] == u'(') ++depth;
    else if (code[i] == u')' && --depth == 0) return code.mid(open + 1, i - open - 1);
  }
  return code.mid(open + 1);
}

// The expression a member call at `dot` (its "." or "->") is made on:
// identifiers, scopes, member accesses, calls and subscripts, read back.
QString receiver_before(const QString& code, qsizetype dot) {
  qsizetype i = dot - 1;
  const auto skip_blanks = [&] {
    while (i >= 0 && code[i].isSpace()) --i;
  };
  while (true) {
    skip_blanks();
    if (i < 0) break;
    if (code[i] == u')' || code[i] == u']') {
      const QChar close = code[i];
      const QChar open = close == u')' ? u'(' : u'[';
      int depth = 0;
      for (; i >= 0; --i) {
        if (code[i] == close) ++depth;
        else if (code[i] == open && --depth == 0) break;
      }
      --i;
      skip_blanks();
      // A call's name, or a cast's or literal macro's.
      while (i >= 0 && (code[i].isLetterOrNumber() || code[i] == u'_')) --i;
    } else if (code[i].isLetterOrNumber() || code[i] == u'_' || code[i] == u'"') {
      if (code[i] == u'"') {
        for (--i; i >= 0 && code[i] != u'"'; --i) {}
        --i;
      } else {
        while (i >= 0 && (code[i].isLetterOrNumber() || code[i] == u'_')) --i;
      }
    } else {
      break;
    }
    skip_blanks();
    if (i >= 1 && code[i] == u'>' && code[i - 1] == u'-') i -= 2;
    else if (i >= 1 && code[i] == u':' && code[i - 1] == u':') i -= 2;
    else if (i >= 0 && code[i] == u'.') i -= 1;
    else break;
  }
  return code.mid(i + 1, dot - i - 1).simplified();
}

// ---------------------------------------------------------------- Qt's conversions

// The members of Qt's text, variant and JSON types that give a number
// (toInt, toDouble, toLongLong, toInteger, toReal...), read from Qt's headers,
// with the ones this test has always named.
QStringList number_conversions() {
  QSet<QString> names{"toDouble", "toFloat", "toInt", "toUInt", "toLong", "toULong", "toLongLong", "toULongLong",
                      "toShort", "toUShort"};
  static const QRegularExpression member(QStringLiteral(
      R"(\b(int|uint|long|ulong|short|ushort|qlonglong|qulonglong|qint64|quint64|qint32|quint32|float|double|qreal|)"
      R"(unsigned\s+\w+|long\s+long)\s+(to[A-Z]\w*)\s*\()"));
  int headers = 0;
  for (const QString& folder : QStringLiteral(TARNU_QT_HEADERS).split(u'|', Qt::SkipEmptyParts)) {
    for (const char* header : {"qstring.h", "qbytearray.h", "qstringview.h", "qbytearrayview.h", "qvariant.h",
                               "qjsonvalue.h", "qcborvalue.h", "qlocale.h", "qchar.h"}) {
      for (const QString& path : {folder + u'/' + QLatin1String(header), folder + QStringLiteral("/QtCore/") + QLatin1String(header)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        ++headers;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = member.globalMatch(text); it.hasNext();) names.insert(it.next().captured(2));
      }
    }
  }
  EXPECT_GE(headers, 6) << "Qt's headers were not found in " << TARNU_QT_HEADERS;
  QStringList sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

const QRegularExpression& member_conversion() {
  static const QRegularExpression pattern(QStringLiteral(R"((\.|->)\s*()") + number_conversions().join(u'|') +
                                          QStringLiteral(R"()\s*\()"));
  return pattern;
}

// ---------------------------------------------------------------- the class

// Where a user's typing is: a widget's text, or what an item or a model
// holds to be edited or shown (the roles a user's edit writes).
const QRegularExpression& typed_source() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(\b(text|currentText|toPlainText|cleanText|displayText|textValue)\s*\(\s*\))"
      R"(|\bdata\s*\(\s*(Qt::(EditRole|DisplayRole)|(?!\w*Role\s*\))[\w.\->()]+(\s*,\s*Qt::(EditRole|DisplayRole))?)?\s*\))"));
  return pattern;
}

// Typing in `code`: a label's text is the program's own, no typing.
bool is_typed(QString code) {
  static const QRegularExpression label(QStringLiteral(R"(\b\w*[Ll]abel\w*\s*(->|\.)\s*text\s*\(\s*\))"));
  code.remove(label);
  return typed_source().match(code).hasMatch();
}

// The type the file declares `name` with last before `at` ("" when none).
QString declared_type(const QString& code, const QString& name, qsizetype at) {
  const QRegularExpression declaration(QStringLiteral(R"(\b([A-Za-z_][\w:]*(<[^<>;()]*>)?)[\s&*]+(const\s+)?[\s&*]*\b)") +
                                       QRegularExpression::escape(name) + QStringLiteral(R"(\s*[=;({,)\[])"));
  static const QStringList no_type{"return", "else", "case", "const", "new", "delete", "throw", "co_return"};
  QString type;
  for (auto it = declaration.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    if (hit.capturedStart() >= at) break;
    if (!no_type.contains(hit.captured(1))) type = hit.captured(1);
  }
  return type;
}

// A receiver that is text, or a variant an item or a model holds as edited or shown.
bool is_typed_or_text(const QString& receiver, const QString& code, qsizetype at) {
  static const QRegularExpression last_call(QStringLiteral(
      R"((\w+)\s*(\([^()]*(\([^()]*\)[^()]*)*\))?\s*$)"));
  static const QRegularExpression texts(QStringLiteral(
      R"(^(text|toString|trimmed|simplified|toPlainText|currentText|cleanText|displayText|textValue|mid|left|right|)"
      R"(sliced|chopped|section|remove|replace|toUtf8|toLatin1|toLocal8Bit|arg|toLower|toUpper|QString|QStringLiteral|)"
      R"(QLatin1String|QByteArray|QByteArrayLiteral|QStringView|QLocale|captured|readAll|readLine|\w*_text|text_\w*)$)"));
  static const QStringList text_types{"QString", "QByteArray", "QStringView", "QLatin1String", "QLocale",
                                      "QStringRef", "std::string", "std::string_view"};
  if (receiver.contains(QLatin1String("QLocale")) || is_typed(receiver)) return true;
  const auto call = last_call.match(receiver);
  if (!call.hasMatch()) return false;
  const QString name = call.captured(1);
  if (texts.match(name).hasMatch()) return true;
  if (!call.captured(2).isEmpty()) return false;
  // A plain name: text when the file last declared it so.
  return text_types.contains(declared_type(code, name, at));
}

// One finding: which rule, where, and the code that was found.
struct Finding {
  QString rule;
  int line = 0;
  QString code;
  bool in_reader = false;  // inside a named reader's body
};

// The rules, by name (an allowance or a pending place names one).
const char kMember[] = "member conversion";       // QString/QVariant/QLocale ::toDouble, ::toInt...
const char kLibrary[] = "library reader";        // std::stod, strtod, atof, from_chars, sscanf
const char kStream[] = "stream extraction";      // QTextStream / std::istringstream >> number
const char kCast[] = "variant cast";             // value<double>(), qvariant_cast<double>
const char kPointer[] = "member pointer";        // std::invoke(&QString::toDouble, ...)
const char kBox[] = "number box";                // QSpinBox, QDoubleSpinBox, QInputDialog::getDouble, validators
const char kLenient[] = "lenient text reader";   // parse_number, try_parse_number, clean_number_text
const char kWritten[] = "written reader on typing";  // to_double, written_number, to_float... on a widget's text
const char kRecord[] = "typed text kept as a figure";  // record.insert("amount", edit->text())

// The folders where every conversion to a number stands in a named reader.
bool holds_every_conversion(const QString& where) {
  return where.startsWith(QLatin1String("ui/")) || where.startsWith(QLatin1String("services/"));
}

// The named readers: inside their bodies a conversion is the reading itself.
struct NamedReader {
  const char* file;
  const char* function;
};
const NamedReader kReaders[] = {
    {"core/figure_text.cpp", "read_figure_text"},    // the one reader of typed text
    {"repositories/catalog_values.cpp", "given_figure"},  // a figure a caller hands a service
    {"core/numbers.cpp", "to_double"},                // the readers of stored numbers
    {"core/numbers.cpp", "to_int"},
    {"core/numbers.cpp", "written_number"},
    {"core/numbers.cpp", "written_whole"},
};

// The lines (first, last) of each body of `function` defined in `code`.
QList<QPair<int, int>> bodies_of(const QString& code, const QString& function) {
  QList<QPair<int, int>> bodies;
  const QRegularExpression name(QStringLiteral(R"((?<![\w.>])(\w+::)*)") + QRegularExpression::escape(function) +
                                QStringLiteral(R"(\s*\()"));
  for (auto it = name.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    const qsizetype open = hit.capturedEnd() - 1;
    qsizetype after = open + argument_at(code, open).size() + 2;
    // Past qualifiers and a trailing return type to the body, if any.
    while (after < code.size() && code[after] != u'{' && code[after] != u';' && code[after] != u'}' &&
           code[after] != u'(' && code[after] != u',' && code[after] != u')' && code[after] != u'=')
      ++after;
    if (after >= code.size() || code[after] != u'{') continue;
    int depth = 0;
    qsizetype end = after;
    for (; end < code.size(); ++end) {
      if (code[end] == u'{') ++depth;
      else if (code[end] == u'}' && --depth == 0) break;
    }
    bodies.append({int(code.left(after).count(u'\n')) + 1, int(code.left(end).count(u'\n')) + 1});
  }
  return bodies;
}

QList<Finding> readings_outside_the_reader(const QString& where, const QString& source) {
  const QString code = code_of(source);
  QList<Finding> found;
  const auto line_of = [&](qsizetype at) { return int(code.left(at).count(u'\n')) + 1; };
  QList<QPair<int, int>> readers;
  for (const NamedReader& reader : kReaders)
    if (where == QLatin1String(reader.file)) readers += bodies_of(code, QLatin1String(reader.function));
  const auto add = [&](const char* rule, qsizetype at, const QString& what) {
    const int line = line_of(at);
    const bool in_reader =
        std::any_of(readers.begin(), readers.end(), [&](const auto& body) { return body.first <= line && line <= body.second; });
    found << Finding{QString::fromLatin1(rule), line, what.simplified(), in_reader};
  };
  const bool strict = holds_every_conversion(where);

  // Member conversions: on text or a variant from an item, a model or a
  // widget anywhere; in a screen or a service on anything, what a record, a
  // row or a JSON value holds included.
  for (auto it = member_conversion().globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    const QString receiver = receiver_before(code, hit.capturedStart());
    // Elsewhere Qt's own objects that are no text (a date's parts, a JSON number) stay out.
    if (strict || is_typed_or_text(receiver, code, hit.capturedStart()))
      add(kMember, hit.capturedStart(), receiver + hit.captured(0) + argument_at(code, hit.capturedEnd() - 1) + ")");
  }
  static const QRegularExpression library(QStringLiteral(
      R"(\bstd::sto(d|f|i|l|ll|ul|ull|ld)\b|\b(strto[a-z_]*|wcsto[a-z_]*|_?wto[fil]{1,2}|ato[fil]{1,2}|from_chars|)"
      R"([vs]?w?sscanf|std::w?scanf|swscanf)\s*\()"));
  for (auto it = library.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kLibrary, hit.capturedStart(), hit.captured(0));
  }
  // A stream read into anything: a text stream or a string stream over text.
  static const QRegularExpression stream_declared(QStringLiteral(
      R"(\b(QTextStream|QDataStream|(std::)?(basic_)?i?stringstream|(std::)?istream|(std::)?wistringstream)\b\s*[&*]?\s*(\w+)\s*[({;=])"));
  QStringList streams;
  for (auto it = stream_declared.globalMatch(code); it.hasNext();) streams << it.next().captured(6);
  static const QRegularExpression inline_stream(QStringLiteral(
      R"(\b(QTextStream|(std::)?i?stringstream|std::istream)\b\s*(\([^;]*?\)|\{[^;]*?\})\s*>>)"));
  for (auto it = inline_stream.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kStream, hit.capturedStart(), hit.captured(0));
  }
  for (const QString& name : streams) {
    const QRegularExpression read(QStringLiteral(R"(\b)") + QRegularExpression::escape(name) + QStringLiteral(R"(\s*>>)"));
    for (auto it = read.globalMatch(code); it.hasNext();) {
      const auto hit = it.next();
      add(kStream, hit.capturedStart(), hit.captured(0));
    }
  }
  // A variant cast to a number: to a fraction always (what holds a fraction
  // holds what was typed), to a whole number when cast from typed text.
  static const QRegularExpression cast(QStringLiteral(
      R"(\b(value|qvariant_cast|get)\s*<\s*(const\s+)?(double|float|long\s+double|qreal|int|long|long\s+long|short|)"
      R"(unsigned[\w ]*|q?u?int\d*(_t)?|qlonglong|qulonglong|size_t|uint)\s*>)"));
  for (auto it = cast.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    static const QRegularExpression fraction(QStringLiteral(R"(double|float|qreal)"));
    const bool member = code.mid(0, hit.capturedStart()).trimmed().endsWith(u'.') ||
                        code.mid(0, hit.capturedStart()).trimmed().endsWith(QLatin1String("->"));
    const QString operand = member ? receiver_before(code, code.lastIndexOf(u'.', hit.capturedStart()))
                                   : argument_at(code, code.indexOf(u'(', hit.capturedEnd()));
    if (strict || fraction.match(hit.captured(3)).hasMatch() || is_typed(operand))
      add(kCast, hit.capturedStart(), hit.captured(0));
  }
  static const QRegularExpression pointer(QStringLiteral(
      R"(&\s*(QString|QByteArray|QStringView|QLocale|QVariant|QLatin1String)\s*::\s*to(Double|Float|Int|UInt|Long|ULong|LongLong|ULongLong|Short|UShort)\b)"));
  for (auto it = pointer.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kPointer, hit.capturedStart(), hit.captured(0));
  }
  static const QRegularExpression box(QStringLiteral(
      R"(\b(QSpinBox|QDoubleSpinBox|getDouble|getInt|DoubleInput|IntInput|setDoubleRange|setIntRange|)"
      R"(QDoubleValidator|QIntValidator|QLCDNumber|QDial|QSlider)\b)"));
  for (auto it = box.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kBox, hit.capturedStart(), hit.captured(0));
  }
  // The spin boxes' base makes a number box only when a class derives from
  // it or one is made of it; named as the type of a figure box, a cast or
  // an enum's scope it reads nothing.
  static const QRegularExpression abstract_box(QStringLiteral(
      R"(\b(class|struct)\s+\w+(\s+final)?\s*:[^{;]*\bQAbstractSpinBox\b|\bnew\s+QAbstractSpinBox\b|)"
      R"(\bQAbstractSpinBox\s+\w+\s*[({;])"));
  for (auto it = abstract_box.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kBox, hit.capturedStart(), QStringLiteral("QAbstractSpinBox"));
  }
  static const QRegularExpression lenient(QStringLiteral(
      R"(\b(try_parse_number|parse_number|clean_number_text|read_amount_text)\s*\()"));
  for (auto it = lenient.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    add(kLenient, hit.capturedStart(), hit.captured(0) + argument_at(code, hit.capturedEnd() - 1) + ")");
  }
  // The readers of what the program wrote, handed what a user typed.
  static const QRegularExpression written(QStringLiteral(
      R"(\b(to_double|to_int|stored_number|stored_whole|written_number|written_whole|finite_number|whole_number|)"
      R"(exact_whole_number|_?to_float|pos_to_float|read_number|\w*_number_of|number_or_zero)\s*\()"));
  for (auto it = written.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    const QString argument = argument_at(code, hit.capturedEnd() - 1);
    if (is_typed(argument))
      add(kWritten, hit.capturedStart(), hit.captured(0) + argument + ")");
  }
  // A widget's text kept as it stands under a figure's key of a record a
  // service reads: the service would read it, not the one reader.
  const QString with_strings = code_of(source, true);
  static const QRegularExpression kept(QStringLiteral(
      R"re((insert\s*\(\s*|\[\s*|\{\s*)(QStringLiteral\s*\(\s*|QLatin1String\s*\(\s*)?"(\w+)"\s*\)?\s*(\]\s*=|,)\s*)re"
      R"re(([\w.\->()\[\]]*?(->|\.)\s*(text|currentText|toPlainText|cleanText|displayText|textValue)\s*\(\s*\))re"
      R"re((\s*\.\s*(trimmed|simplified)\s*\(\s*\))*)\s*[,)};])re"));
  static const QRegularExpression figure_key(QStringLiteral(
      R"((^|_)(amount|quantity|qty|price|cost|discount|tax|paid|balance|limit|points|rate|total|percent|count|counted|)"
      R"(weight|refund|debit|credit|opening|closing|change|value|figure)(_|$))"));
  static const QRegularExpression text_key(QStringLiteral(R"((^|_)(number|no|code|name|country|phone|note|notes|text)(_|$))"));
  for (auto it = kept.globalMatch(with_strings); it.hasNext();) {
    const auto hit = it.next();
    const QString key = hit.captured(3);
    if (!figure_key.match(key).hasMatch() || text_key.match(key).hasMatch() || !is_typed(hit.captured(5))) continue;
    // The text itself kept, not a figure read from it (that is a reader's, named above).
    static const QRegularExpression call(QStringLiteral(R"((\w+)\s*\()"));
    bool read = false;
    for (auto calls = call.globalMatch(hit.captured(5)); calls.hasNext();) {
      static const QStringList accessors{"item", "cellWidget", "widget", "at", "currentItem", "itemAt", "findChild",
                                         "text", "currentText", "toPlainText", "cleanText", "displayText", "textValue",
                                         "trimmed", "simplified"};
      if (!accessors.contains(calls.next().captured(1))) read = true;
    }
    if (read) continue;
    add(kRecord, hit.capturedStart(), hit.captured(0));
  }
  return found;
}

// ---------------------------------------------------------------- what may stand

// The files that read numbers themselves, each for one rule and a reason.
struct Allowance {
  const char* file;
  const char* rule;
  const char* reason;
  const char* code = nullptr;  // only this reading, when given
};
const Allowance kAllowances[] = {
    {"core/figure_text.cpp", kLibrary, "the one reader: its digits, once checked, to a double"},
    {"core/numbers.cpp", kLibrary, "the tolerant readers of what the program itself wrote (written_number...)"},
    {"core/numbers.cpp", kMember, "the same readers: written_whole, and a variant holding a number type"},
    {"core/numbers.cpp", kLenient, "the same readers: parse_number, try_parse_number, clean_number_text"},
    {"core/numbers.h", kLenient, "their declarations"},
    {"ui/widgets/typed_figure.cpp", kWritten, "cell_id: the id a screen itself wrote into a hidden cell",
     "written_whole(item->text())"},
    {"ui/widgets/figure_spin_box.h", kBox, "the one figure spin box, derived from the spin boxes' base: its text goes "
     "through the one reader", "QAbstractSpinBox"},
    {"network/protocol.cpp", kLibrary, "the wire format's numbers, as a peer program wrote them"},
    {"network/protocol.cpp", kCast, "the same numbers, held in the parsed message's variant"},
    {"einvoicing_zatca/invoice_builder.cpp", kLibrary, "its decimal rounding reads back the digits it wrote"},
    {"einvoicing_zatca/validator.cpp", kMember, "a figure of the e-invoice's XML read as the tax authority does"},
    {"utils/database_security.cpp", kMember, "a row's signature reads a stored text exactly as it was signed"},
};

bool allowed(const QString& where, const Finding& finding) {
  if (finding.in_reader) return true;
  // In a screen or a service no allowance covers a conversion to a number.
  if (holds_every_conversion(where) &&
      (finding.rule == QLatin1String(kMember) || finding.rule == QLatin1String(kLibrary) ||
       finding.rule == QLatin1String(kCast) || finding.rule == QLatin1String(kPointer)))
    return false;
  // No allowance covers a widget's text or an item's edited value, save the id a screen wrote.
  if (finding.rule != QLatin1String(kWritten) && is_typed(finding.code)) return false;
  for (const Allowance& allowance : kAllowances)
    if (where == QLatin1String(allowance.file) && finding.rule == QLatin1String(allowance.rule) &&
        (!allowance.code || finding.code == QLatin1String(allowance.code)))
      return true;
  return false;
}

QString escaped(const QString& text) {
  QString out = text;
  out.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
  return out;
}

// What a scan of a tree of the program's source (the folder holding
// accounting_pos/) found and did not allow, each as "file:line rule code",
// and the allowances no file needed.
struct TreeScan {
  int files = 0;
  QStringList found;
  QStringList unused_allowances;
};

TreeScan scan_tree(const QString& root) {
  TreeScan scan;
  for (const Allowance& allowance : kAllowances)
    if (QFile::exists(root + QStringLiteral("/accounting_pos/") + QLatin1String(allowance.file)))
      scan.unused_allowances << QLatin1String(allowance.file) + " / " + allowance.rule;
  QDirIterator it(root + QStringLiteral("/accounting_pos"), {"*.cpp", "*.h", "*.inc"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString where = path.section(QStringLiteral("/accounting_pos/"), 1);
    ++scan.files;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      scan.found << where + QStringLiteral(": unreadable");
      continue;
    }
    for (const Finding& finding : readings_outside_the_reader(where, QString::fromUtf8(file.readAll()))) {
      if (allowed(where, finding)) {
        scan.unused_allowances.removeAll(where + " / " + finding.rule);
        continue;
      }
      scan.found << QStringLiteral("%1:%2 %3: %4").arg(where).arg(finding.line).arg(finding.rule, escaped(finding.code));
    }
  }
  return scan;
}

TEST(TypedFiguresSource, NoFileOfTheProgramTurnsTypedTextIntoANumberOutsideTheReader) {
  const TreeScan scan = scan_tree(QStringLiteral(TARNU_SOURCE_TREE));
  ASSERT_GT(scan.files, 300) << "the source tree was not found";
  EXPECT_TRUE(scan.found.isEmpty()) << "numbers read outside the named readers:\n" << scan.found.join('\n').toStdString();
  // An allowance no longer needed leaves its list.
  EXPECT_TRUE(scan.unused_allowances.isEmpty())
      << "allowances no file needs:\n" << scan.unused_allowances.join('\n').toStdString();
  // The named readers are where they are named: one renamed or moved is no
  // longer a place a conversion may stand.
  for (const NamedReader& reader : kReaders) {
    QFile file(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/") + QLatin1String(reader.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << reader.file;
    EXPECT_FALSE(bodies_of(code_of(QString::fromUtf8(file.readAll())), QLatin1String(reader.function)).isEmpty())
        << reader.function << " is not defined in " << reader.file;
  }
}

// Readings planted in a copy of the program's source, each into a real file
// at the end of one of its functions, are each found there by the scan of
// the whole tree; so is a whole number read from a caller's value added to
// every service.
TEST(TypedFiguresSource, ReadingsPlantedInACopyOfTheProgramAreFound) {
  QTemporaryDir copy;
  ASSERT_TRUE(copy.isValid());
  const QString from = QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos");
  const QString to = copy.path() + QStringLiteral("/accounting_pos");
  QDirIterator files(from, {"*.cpp", "*.h", "*.inc"}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    const QString target = to + path.mid(from.size());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    ASSERT_TRUE(QFile::copy(path, target)) << target.toStdString();
  }
  struct Planted {
    const char* file;
    const char* code;
  };
  QList<Planted> planted = {
      {"services/sales_service.cpp", "const double quantity = record.value(\"quantity\").toDouble();"},
      {"services/purchase_service.cpp",
       "const auto typed = item.value(QStringLiteral(\"quantity\")).toString(); const double q = typed.toDouble();"},
      {"ui/pos/pos_dialog.cpp", "const double v = std::wcstod(quantity_input->text().toStdWString().c_str(), nullptr);"},
      {"services/inventory_service.cpp",
       "const double v = QJsonValue::fromVariant(item.value(QStringLiteral(\"quantity\"))).toDouble();"},
      {"ui/stock/inventory_page.cpp", "const double v = QJsonValue::fromVariant(model->data(index)).toDouble();"},
      {"ui/settings/settings_dialog.cpp", "const qint64 n = settings.value(QStringLiteral(\"pos_touch_buttons_count\")).value<qint64>();"},
      // Conversions this test never listed, named by Qt's headers.
      {"services/sync_service.cpp", "const qint64 n = reply.value(QStringLiteral(\"count\")).toInteger();"},
      {"ui/pos/pos_dialog_totals.cpp", "const qreal rate = pos_settings.value(QStringLiteral(\"default_tax_rate\")).toReal();"},
  };
  QDirIterator services(to + QStringLiteral("/services"), {"*.cpp"}, QDir::Files);
  QStringList service_files;
  while (services.hasNext()) service_files << QStringLiteral("services/") + QFileInfo(services.next()).fileName();
  ASSERT_GT(service_files.size(), 20);
  QList<QByteArray> kept;
  for (const QString& service : service_files) {
    kept << service.toUtf8();
    planted.append(Planted{kept.last().constData(), "const int count = item.value(QStringLiteral(\"count\")).toInt();"});
  }
  QHash<QString, int> planted_line;
  for (const Planted& plant : planted) {
    QFile file(to + u'/' + QLatin1String(plant.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << plant.file;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // Into the body of the file's last function: before its last "}" but the namespace's.
    const qsizetype namespace_end = text.lastIndexOf(QStringLiteral("}  // namespace tarnu"));
    const qsizetype at = text.lastIndexOf(u'}', namespace_end < 0 ? text.size() - 1 : namespace_end - 1);
    ASSERT_GT(at, 0) << plant.file;
    const QString line = QStringLiteral("  ") + QString::fromUtf8(plant.code) + u'\n';
    text.insert(at, line);
    planted_line.insert(QLatin1String(plant.file) + u'|' + QString::fromUtf8(plant.code),
                        int(text.left(at).count(u'\n')) + 1);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
  const TreeScan scan = scan_tree(copy.path());
  for (const Planted& plant : planted) {
    const QString at = QStringLiteral("%1:%2 ").arg(QLatin1String(plant.file)).arg(
        planted_line.value(QLatin1String(plant.file) + u'|' + QString::fromUtf8(plant.code)));
    EXPECT_TRUE(std::any_of(scan.found.begin(), scan.found.end(), [&](const QString& f) { return f.startsWith(at); }))
        << plant.file << ": " << plant.code << "\nfound:\n" << scan.found.join('\n').toStdString();
  }
}

// The scanner itself, on the forms a file anywhere in the program could hold:
// each reading is named, in every folder, and what is no reading of typed
// text (a comment, a string, a stored row's number, the reader) is not.
TEST(TypedFiguresSource, EachWayOfReadingTypedTextAsANumberIsNamedInEveryFolder) {
  const struct {
    const char* code;
    bool named;
  } cases[] = {
      // The ten planted forms.
      {"const double v = amount_input->text().toDouble();", true},
      {"double v = QVariant(edit->text()).value<double>();", true},
      {"double v = qvariant_cast<double>(item->data(Qt::EditRole));", true},
      {"QTextStream in(&text); double v; in >> v;", true},
      {"std::istringstream in(edit->text().toStdString()); double v = 0; in >> v;", true},
      {"auto* box = new QDoubleSpinBox(this); box->setDecimals(3);", true},
      {"const double v = std::invoke(&QString::toDouble, edit->text(), nullptr);", true},
      {"record.insert(QStringLiteral(\"amount\"), amount_input->text());", true},
      {"const double v = written_number(item->text()).value_or(0);", true},
      {"const double v = _to_float(paid_input->text());", true},
      // Their kin.
      {"double v = QLocale().toDouble(edit->text(), &ok);", true},
      {"qint64 id = item->text().toLongLong();", true},
      {"int n = spin->cleanText().toInt(&ok);", true},
      {"const QString typed = edit->text(); const double v = typed.toDouble(&ok);", true},
      {"double v = value.toString().trimmed().toDouble(&ok);", true},
      {"double v = index.data(Qt::EditRole).toDouble();", true},
      {"double v = std::stod(text.toStdString());", true},
      {"double v = strtod(bytes.constData(), nullptr);", true},
      {"std::from_chars(first, last, v);", true},
      {"std::stringstream s; s << raw; s >> v;", true},
      {"auto v = QInputDialog::getDouble(this, t, l, 0, 0, 1e12);", true},
      {"edit->setValidator(new QDoubleValidator(edit));", true},
      {"class Box : public QSpinBox {};", true},
      {"class Box final : public QAbstractSpinBox {};", true},
      {"struct Box : QObject, protected QAbstractSpinBox { };", true},
      {"auto* box = new QAbstractSpinBox(this);", true},
      {"QAbstractSpinBox box(this);", true},
      {"double v = 0; try_parse_number(text, &v);", true},
      {"double v = parse_number(cell->text());", true},
      {"double v = to_double(QVariant(edit->text()));", true},
      {"qint64 v = to_int(item->text(), 0);", true},
      {"double v = stored_number(price_input->text());", true},
      {"auto v = loose::finite_number(line->text());", true},
      {"auto v = qvariant_cast<qint64>(model->data(index));", true},
      {"payload[\"quantity\"] = qty_edit->text().trimmed();", true},
      {"Record r{{\"paid\", paid_edit->text()}};", true},
      // What is no reading of typed text.
      {"double v = stored_number(record.value(\"total\"));", false},
      {"double v = to_double(row[\"quantity\"]);", false},
      {"qint64 id = cell_id(table->item(row, 0));", false},
      {"label->setText(\"toDouble() is not called\");", false},
      {"// value.toDouble() in a comment", false},
      {"/* qvariant_cast<double>(v) */", false},
      {"TypedFigure v = read_figure(edit->text(), caption, rule, translator);", false},
      {"record.insert(QStringLiteral(\"amount\"), require_figure(amount_input->text(), caption, rule, tr));", false},
      {"record.insert(QStringLiteral(\"name\"), name_input->text().trimmed());", false},
      {"const double total = _to_float(total_label->text());", false},
      {"QTextStream out(&file); out << text;", false},
      {"if (qobject_cast<const QAbstractSpinBox*>(owner)) return false;", false},
      {"field->setButtonSymbols(QAbstractSpinBox::NoButtons);", false},
      {"const int day = date.day(); const double d = json.value(\"x\").toDouble();", false},
  };
  // In a file allowed one reading for its own reasons, the others are still named.
  for (const char* where : {"core/numbers.cpp", "network/protocol.cpp", "ui/widgets/typed_figure.cpp",
                            "ui/widgets/figure_spin_box.h"}) {
    for (const char* code : {"const double v = amount_input->text().toDouble();", "QTextStream in(&text); double v; in >> v;",
                             "auto* box = new QDoubleSpinBox(this);", "record.insert(\"paid\", paid_input->text());",
                             "const double v = _to_float(paid_input->text());"}) {
      const QList<Finding> found = readings_outside_the_reader(QLatin1String(where), QString::fromUtf8(code));
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Finding& f) { return !allowed(QLatin1String(where), f); }))
          << where << ": " << code;
    }
  }
  for (const char* folder : {"ui/pos/", "ui/widgets/", "services/", "repositories/", "helpers/", "utils/", "core/",
                             "network/", "einvoicing_zatca/", "database/", ""}) {
    for (const auto& c : cases) {
      const QString where = QLatin1String(folder) + QStringLiteral("planted.cpp");
      const QList<Finding> found = readings_outside_the_reader(where, QString::fromUtf8(c.code));
      const bool named = std::any_of(found.begin(), found.end(), [&](const Finding& f) { return !allowed(where, f); });
      // A screen or a service names every member conversion; elsewhere a stored row's is no typed text.
      const bool expected = c.named || (holds_every_conversion(where) && QByteArray(c.code).contains("json.value"));
      EXPECT_EQ(named, expected) << folder << ": " << c.code;
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
