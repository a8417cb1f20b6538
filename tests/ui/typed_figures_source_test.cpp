// Every figure a user types is read by the one reader (ui/widgets/typed_figure.h).
// Read from the program's source: no file of the screens turns a text into a
// number another way (Qt's or the standard library's conversions, the lenient
// readers of the core, a number input box), and the readers of stored values
// are never handed a widget's text. A form added tomorrow is held too.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace tarnu::testing {
namespace {

// The files that read numbers themselves, with the reason.
struct Exemption {
  const char* file;
  const char* reason;
};
const Exemption kExemptions[] = {
    {"ui/widgets/typed_figure.cpp", "the reader itself, and the readers of what the program stored or wrote"},
    {"ui/pos/pos_text.cpp", "the till's readers of what it wrote or stored itself (its formatter's input, a setting)"},
};

// A conversion of text to a number other than the reader's.
const QRegularExpression& raw_conversion() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(\.\s*to(Double|Float|Int|UInt|Long|ULong|LongLong|ULongLong|Short|UShort)\s*\()"
      R"(|\bstd::sto(d|f|i|l|ll|ul|ull|ld)\b|\b(strto[a-z_]*|ato[fil]{1,2}|from_chars|sscanf)\s*\()"
      R"(|\b(getDouble|getInt|DoubleInput|IntInput|setDoubleRange|setIntRange|QDoubleValidator|QIntValidator)\b)"
      R"(|\b(try_)?parse_number\s*\(|\bread_amount_text\b)"));
  return pattern;
}

// A reader of stored values (numbers as they are, text leniently) called on a
// widget's text.
const QRegularExpression& stored_reader() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(\b(to_double|to_int|stored_number|stored_whole|finite_number|whole_number|exact_whole_number)\s*\()"));
  return pattern;
}
const QRegularExpression& widget_text() {
  static const QRegularExpression pattern(QStringLiteral(R"(\b(text|currentText|toPlainText|textValue|cleanText)\s*\(\s*\))"));
  return pattern;
}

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

// The text between the "(" at `open` and its ")".
QString argument_at(const QString& code, qsizetype open) {
  int depth = 0;
  for (qsizetype i = open; i < code.size(); ++i) {
    if (code[i] == QLatin1Char('(')) ++depth;
    else if (code[i] == QLatin1Char(')') && --depth == 0) return code.mid(open + 1, i - open - 1);
  }
  return code.mid(open + 1);
}

// Each number read outside the reader in one file's code, as "line: what".
QStringList readings_outside_the_reader(const QString& code) {
  QStringList found;
  const auto line_of = [&](qsizetype at) { return QString::number(code.left(at).count(QLatin1Char('\n')) + 1); };
  for (auto it = raw_conversion().globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    found << line_of(hit.capturedStart()) + ": " + hit.captured(0).simplified();
  }
  for (auto it = stored_reader().globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    const QString argument = argument_at(code, hit.capturedEnd() - 1);
    if (widget_text().match(argument).hasMatch())
      found << line_of(hit.capturedStart()) + ": " + hit.captured(1) + "(" + argument.simplified() + ")";
  }
  return found;
}

bool exempt(const QString& where) {
  for (const Exemption& exemption : kExemptions)
    if (where == QLatin1String(exemption.file)) return true;
  return false;
}

TEST(TypedFiguresSource, NoScreenFileTurnsTextIntoANumberOutsideTheReader) {
  QStringList found;
  QStringList exemptions_seen;
  int files = 0;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/ui"), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString where = path.section(QStringLiteral("/accounting_pos/"), 1);
    ++files;
    if (exempt(where)) {
      exemptions_seen << where;
      continue;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << where.toStdString();
    for (const QString& reading : readings_outside_the_reader(code_of(QString::fromUtf8(file.readAll()))))
      found << where + ":" + reading;
  }
  ASSERT_GT(files, 100) << "the source tree was not found";
  EXPECT_TRUE(found.isEmpty()) << "numbers read outside the figure reader:\n" << found.join('\n').toStdString();
  // An exemption whose file is gone leaves the list.
  EXPECT_EQ(exemptions_seen.size(), int(std::size(kExemptions))) << exemptions_seen.join(", ").toStdString();
}

// The reading itself, on the forms a screen would write: each is named, and
// what is no conversion (a string, a comment, a stored value) is not.
TEST(TypedFiguresSource, EachWayOfReadingTextAsANumberIsNamed) {
  const struct {
    const char* code;
    bool named;
  } cases[] = {
      {"const double v = amount_input->text().toDouble();", true},
      {"double v = QLocale().toDouble(edit->text(), &ok);", true},
      {"qint64 id = item->text().toLongLong();", true},
      {"int n = spin->cleanText().toInt(&ok);", true},
      {"double v = std::stod(text.toStdString());", true},
      {"double v = strtod(bytes.constData(), nullptr);", true},
      {"auto v = QInputDialog::getDouble(this, t, l, 0, 0, 1e12);", true},
      {"dialog.setInputMode(QInputDialog::DoubleInput);", true},
      {"edit->setValidator(new QDoubleValidator(edit));", true},
      {"double v = 0; try_parse_number(edit->text(), &v);", true},
      {"double v = parse_number(cell->text());", true},
      {"double v = to_double(QVariant(edit->text()));", true},
      {"qint64 v = to_int(item->text(), 0);", true},
      {"double v = stored_number(price_input->text());", true},
      {"auto v = loose::finite_number(line->text());", true},
      {"const double v = record.value(\"total\").toDouble();", true},
      {"double v = stored_number(record.value(\"total\"));", false},
      {"qint64 id = cell_id(table->item(row, 0));", false},
      {"label->setText(\"toDouble() is not called\");", false},
      {"// value.toDouble() in a comment", false},
      {"TypedFigure v = read_figure(edit->text(), caption, rule, translator);", false},
  };
  for (const auto& c : cases) {
    const QStringList found = readings_outside_the_reader(code_of(QString::fromUtf8(c.code)));
    EXPECT_EQ(!found.isEmpty(), c.named) << c.code;
  }
}

}  // namespace
}  // namespace tarnu::testing
