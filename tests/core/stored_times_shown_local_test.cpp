// Reads the program's own source for every column the database's clock fills
// (a DEFAULT CURRENT_TIMESTAMP the inserts leave to it, or a statement that
// writes CURRENT_TIMESTAMP / datetime('now')), and holds that:
// - each such column has one meaning: no insert gives it a time of its own;
// - every place a screen, paper or export reads one (by its name or by an
//   alias a query gives it) passes it through the one UTC -> local
//   conversion, utc_text_to_local, or a function that is only that;
// - the report periods know which clock each dated column they compare uses.
// A column added tomorrow is found here by the same reading.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tarnu {
namespace {

struct SourceFile {
  QString path;  // relative to the source tree
  QString code;  // comments blanked, literals kept
  QString sql;   // the contents of its string literals, one after another
};

// Comments become blanks (offsets stay), and literals' contents are
// gathered: statements are split over several adjacent literals.
SourceFile read_source(const QString& root, const QString& path) {
  QFile file(root + QLatin1Char('/') + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QString code = QString::fromUtf8(file.readAll());
  QString sql;
  const qsizetype n = code.size();
  for (qsizetype i = 0; i < n;) {
    if (code.mid(i, 2) == QLatin1String("//")) {
      while (i < n && code[i] != u'\n') code[i++] = u' ';
    } else if (code.mid(i, 2) == QLatin1String("/*")) {
      const qsizetype end = code.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      while (i < stop) code[i++] = u' ';
    } else if (code.mid(i, 2) == QLatin1String("R\"") && (i == 0 || !code[i - 1].isLetterOrNumber())) {
      const qsizetype open = code.indexOf(u'(', i);
      const QString close = QLatin1Char(')') + code.mid(i + 2, open - i - 2) + QLatin1Char('"');
      const qsizetype end = code.indexOf(close, open);
      sql += code.mid(open + 1, end - open - 1) + QLatin1Char(' ');
      i = end + close.size();
    } else if (code[i] == u'"') {
      qsizetype j = i + 1;
      while (j < n && code[j] != u'"') j += code[j] == u'\\' ? 2 : 1;
      sql += code.mid(i + 1, j - i - 1);
      i = j + 1;
    } else if (code[i] == u'\'' && !(i > 0 && code[i - 1].isDigit())) {  // not a digit separator
      qsizetype j = i + 1;
      while (j < n && code[j] != u'\'') j += code[j] == u'\\' ? 2 : 1;
      i = j + 1;
    } else {
      if (code[i] == u';') sql += QLatin1Char(' ');
      ++i;
    }
  }
  return {path, code, sql};
}

QList<SourceFile> source_tree() {
  const QString root = QStringLiteral(TARNU_SOURCE_TREE);
  QList<SourceFile> files;
  QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(read_source(root, QDir(root).relativeFilePath(it.next())));
  return files;
}

// The text between the bracket at `open` and its partner.
QString bracketed(const QString& text, qsizetype open) {
  int depth = 0;
  for (qsizetype i = open; i < text.size(); ++i) {
    if (text[i] == u'(') ++depth;
    if (text[i] == u')' && --depth == 0) return text.mid(open + 1, i - open - 1);
  }
  return text.mid(open + 1);
}

// Split at the commas outside brackets.
QStringList top_level_items(const QString& text) {
  QStringList items;
  QString current;
  int depth = 0;
  for (const QChar c : text) {
    if (c == u'(') ++depth;
    if (c == u')') --depth;
    if (c == u',' && depth == 0) {
      items << current.trimmed();
      current.clear();
    } else {
      current += c;
    }
  }
  items << current.trimmed();
  return items;
}

const QRegularExpression& clock_value() {
  static const QRegularExpression re(QStringLiteral(R"(CURRENT_TIMESTAMP|datetime\s*\(\s*'now')"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

struct ClockColumns {
  QMap<QString, QSet<QString>> tables_of;  // column name -> tables where the clock fills it
  QMap<QString, QStringList> given;        // "table.column" -> where an insert gives its own time
  QSet<QString> qualified() const {
    QSet<QString> out;
    for (auto it = tables_of.cbegin(); it != tables_of.cend(); ++it)
      for (const QString& table : it.value()) out.insert(table + QLatin1Char('.') + it.key());
    return out;
  }
};

ClockColumns clock_columns(const QList<SourceFile>& files) {
  QMap<QString, QSet<QString>> defaulted;  // table -> columns defaulting to the clock
  QMap<QString, QSet<QString>> columns;    // table -> every column
  static const QRegularExpression create(QStringLiteral(R"(CREATE TABLE (?:IF NOT EXISTS )?(\w+)\s*\()"),
                                         QRegularExpression::CaseInsensitiveOption);
  for (const SourceFile& f : files) {
    for (auto m = create.globalMatch(f.sql); m.hasNext();) {
      const auto match = m.next();
      for (const QString& item : top_level_items(bracketed(f.sql, match.capturedEnd() - 1))) {
        const QString name = item.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        columns[match.captured(1)].insert(name);
        if (item.contains(QRegularExpression(QStringLiteral(R"(DEFAULT\s+(CURRENT_TIMESTAMP|\(\s*datetime))"),
                                             QRegularExpression::CaseInsensitiveOption)))
          defaulted[match.captured(1)].insert(name);
      }
    }
  }
  ClockColumns out;
  QMap<QString, int> inserts;         // "table.column" -> inserts found into its table
  QMap<QString, int> plainly_given;   // ... that give it a value of their own
  static const QRegularExpression insert(
      QStringLiteral(R"(INSERT (?:OR \w+ )?INTO (\w+)\s*\(([^()]*)\)\s*VALUES\s*\()"),
      QRegularExpression::CaseInsensitiveOption);
  for (const SourceFile& f : files) {
    for (auto m = insert.globalMatch(f.sql); m.hasNext();) {
      const auto match = m.next();
      const QString table = match.captured(1);
      const QStringList names = top_level_items(match.captured(2));
      const QStringList values = top_level_items(bracketed(f.sql, match.capturedEnd() - 1));
      for (const QString& column : defaulted.value(table)) ++inserts[table + QLatin1Char('.') + column];
      for (int i = 0; i < names.size() && i < values.size(); ++i) {
        const QString key = table + QLatin1Char('.') + names[i];
        if (values[i].contains(clock_value())) {
          out.tables_of[names[i]].insert(table);
        } else if (defaulted.value(table).contains(names[i])) {
          ++plainly_given[key];
          out.given[key] << f.path;
        }
      }
    }
  }
  // A defaulted column is the clock's unless every insert found gives it.
  for (auto it = defaulted.cbegin(); it != defaulted.cend(); ++it)
    for (const QString& column : it.value()) {
      const QString key = it.key() + QLatin1Char('.') + column;
      if (inserts.value(key) == 0 || plainly_given.value(key) < inserts.value(key))
        out.tables_of[column].insert(it.key());
    }
  // "column = CURRENT_TIMESTAMP" in an update or an upsert: the table is the
  // statement's own, or every table with that column when it is built.
  static const QRegularExpression assigned(
      QStringLiteral(R"((\w+)\s*=\s*(?:CURRENT_TIMESTAMP|datetime\s*\(\s*'now'))"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression statement_table(QStringLiteral(R"((?:UPDATE|INTO)\s+(\w+|%\d)\b)"),
                                                  QRegularExpression::CaseInsensitiveOption);
  for (const SourceFile& f : files) {
    for (auto m = assigned.globalMatch(f.sql); m.hasNext();) {
      const auto match = m.next();
      const QString column = match.captured(1);
      QString table;
      for (auto t = statement_table.globalMatch(f.sql.left(match.capturedStart())); t.hasNext();)
        table = t.next().captured(1);
      if (columns.contains(table)) {
        out.tables_of[column].insert(table);
      } else {
        for (auto it = columns.cbegin(); it != columns.cend(); ++it)
          if (it.value().contains(column)) out.tables_of[column].insert(it.key());
      }
    }
  }
  // Columns of both meanings are reported, not shown either way.
  for (auto it = out.given.begin(); it != out.given.end();) {
    const QString table = it.key().section(QLatin1Char('.'), 0, 0);
    const QString column = it.key().section(QLatin1Char('.'), 1);
    if (out.tables_of.value(column).contains(table)) {
      ++it;
    } else {
      it = out.given.erase(it);
    }
  }
  return out;
}

// The names a stored clock time is read back by: its column's name, and the
// aliases queries give it ("event_date AS cancelled_at"), unless the file of
// that query converts the alias itself before handing the rows on.
QMap<QString, QString> clock_keys(const QList<SourceFile>& files, const ClockColumns& clock) {
  QMap<QString, QString> keys;  // key -> where it comes from
  for (auto it = clock.tables_of.cbegin(); it != clock.tables_of.cend(); ++it)
    keys.insert(it.key(), QStringLiteral("column ") + it.key());
  for (const SourceFile& f : files) {
    for (auto it = clock.tables_of.cbegin(); it != clock.tables_of.cend(); ++it) {
      const QRegularExpression alias(QStringLiteral(R"((?:\b\w+\.)?\b%1\s+AS\s+(\w+))").arg(it.key()),
                                     QRegularExpression::CaseInsensitiveOption);
      for (auto m = alias.globalMatch(f.sql); m.hasNext();) {
        const QString name = m.next().captured(1);
        const QRegularExpression converted_here(
            QStringLiteral(R"(utc_text_to_local\([^;]*"%1"|"%1"[^;]*utc_text_to_local\()").arg(name));
        if (!f.code.contains(converted_here)) keys.insert(name, QStringLiteral("alias in ") + f.path);
      }
    }
  }
  return keys;
}

// Functions anywhere in the source whose body (no inner blocks) hands its
// value to the conversion: a call to one is a call to the conversion.
QSet<QString> conversion_names(const QList<SourceFile>& files) {
  QSet<QString> names{QStringLiteral("utc_text_to_local")};
  static const QRegularExpression wrapper(QStringLiteral(R"(\b(\w+)\s*\([^(){};]*\)\s*(?:const\s*)?\{([^{}]*)\})"));
  for (const SourceFile& f : files)
    for (auto m = wrapper.globalMatch(f.code); m.hasNext();) {
      const auto match = m.next();
      static const QSet<QString> keywords{QStringLiteral("if"), QStringLiteral("for"), QStringLiteral("while"),
                                          QStringLiteral("switch"), QStringLiteral("catch"), QStringLiteral("return")};
      if (keywords.contains(match.captured(1))) continue;
      if (match.captured(2).contains(QStringLiteral("utc_text_to_local("))) names.insert(match.captured(1));
    }
  return names;
}

// Whether the read at `at` sits inside the brackets of a conversion call,
// within its own statement.
bool inside_conversion(const QString& code, qsizetype at, const QSet<QString>& conversions) {
  int depth = 0;
  for (qsizetype i = at - 1; i >= 0; --i) {
    const QChar c = code[i];
    if (c == u')') ++depth;
    if (c == u'(' && depth-- == 0) {
      qsizetype end = i;
      while (end > 0 && code[end - 1].isSpace()) --end;
      qsizetype begin = end;
      while (begin > 0 && (code[begin - 1].isLetterOrNumber() || code[begin - 1] == u'_')) --begin;
      if (conversions.contains(code.mid(begin, end - begin))) return true;
      depth = 0;
    }
    if (depth == 0 && (c == u';' || c == u'{' || c == u'}')) {
      // An initializer list's brace is inside the statement; a block's is not.
      if (c == u'{') {
        qsizetype k = i - 1;
        while (k >= 0 && code[k].isSpace()) --k;
        if (k >= 0 && (code[k] == u'(' || code[k] == u',' || code[k] == u'{' || code[k].isLetterOrNumber())) continue;
      }
      return false;
    }
  }
  return false;
}

bool shows_to_users(const QString& path) {
  return path.startsWith(QLatin1String("accounting_pos/ui/")) || path.startsWith(QLatin1String("accounting_pos/services/"));
}

class StoredTimesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files = new QList<SourceFile>(source_tree());
    clock = new ClockColumns(clock_columns(*files));
  }
  static void TearDownTestSuite() {
    delete files;
    delete clock;
  }
  static QList<SourceFile>* files;
  static ClockColumns* clock;
};
QList<SourceFile>* StoredTimesTest::files = nullptr;
ClockColumns* StoredTimesTest::clock = nullptr;

TEST_F(StoredTimesTest, TheReadingFindsTheColumnsTheDatabaseDates) {
  const QSet<QString> found = clock->qualified();
  for (const char* column : {"held_sales_invoices.hold_date", "audit_logs.event_date", "activity_logs.event_date",
                             "stock_transfers.transfer_date", "stock_transfers.cancelled_at", "backup_logs.backup_date",
                             "einvoicing_submissions.created_at", "lan_devices.paired_at", "expenses.expense_date",
                             "sales_invoices.updated_at"})
    EXPECT_TRUE(found.contains(QString::fromLatin1(column))) << column;
  // Written by the code in the shop's time: not the clock's.
  for (const char* column : {"sales_invoices.invoice_date", "sales_returns.return_date", "journal_entries.entry_date",
                             "cashier_sessions.opened_at", "purchase_invoices.invoice_date"})
    EXPECT_FALSE(found.contains(QString::fromLatin1(column))) << column;
}

TEST_F(StoredTimesTest, EachDatedColumnHasOneClock) {
  for (auto it = clock->given.cbegin(); it != clock->given.cend(); ++it)
    ADD_FAILURE() << it.key().toStdString() << " is dated by the database's clock, and given a time by "
                  << it.value().join(QStringLiteral(", ")).toStdString();
}

TEST_F(StoredTimesTest, EveryReadOfAClockTimeForUsersGoesThroughTheConversion) {
  const QMap<QString, QString> keys = clock_keys(*files, *clock);
  ASSERT_TRUE(keys.contains(QStringLiteral("cancelled_at")));  // the register's alias of the cancelling audit row
  const QSet<QString> conversions = conversion_names(*files);
  int reads = 0;
  for (const SourceFile& f : *files) {
    if (!shows_to_users(f.path)) continue;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
      const QRegularExpression read(
          QStringLiteral(R"(\b(?:value|take)\s*\(\s*(?:QStringLiteral\s*\(|QString::fromLatin1\s*\(|QLatin1String\s*\()?\s*"%1"|\[\s*(?:QStringLiteral\s*\()?\s*"%1"\s*\)?\s*\])")
              .arg(it.key()));
      for (auto m = read.globalMatch(f.code); m.hasNext();) {
        const auto match = m.next();
        ++reads;
        if (inside_conversion(f.code, match.capturedStart(), conversions)) continue;
        const int line = static_cast<int>(f.code.left(match.capturedStart()).count(u'\n')) + 1;
        ADD_FAILURE() << f.path.toStdString() << ":" << line << " shows \"" << it.key().toStdString() << "\" ("
                      << it.value().toStdString() << ", a UTC time) without utc_text_to_local";
      }
    }
  }
  EXPECT_GT(reads, 5) << "the reading found the screens' reads";
}

TEST_F(StoredTimesTest, ReportPeriodsKnowEachColumnsClock) {
  static const QRegularExpression base(QStringLiteral(R"re(\{\s*QStringLiteral\("(\w+)\.(\w+)"\)\s*,\s*TimeBase::(\w+)\s*\})re"));
  int listed = 0;
  for (const SourceFile& f : *files)
    for (auto m = base.globalMatch(f.code); m.hasNext();) {
      const auto match = m.next();
      ++listed;
      const bool utc = match.captured(3) == QLatin1String("Utc");
      EXPECT_EQ(utc, clock->tables_of.value(match.captured(2)).contains(match.captured(1)))
          << match.captured(1).toStdString() << "." << match.captured(2).toStdString() << " is compared as "
          << match.captured(3).toStdString();
    }
  EXPECT_GT(listed, 0);
}

TEST_F(StoredTimesTest, NoQueryConvertsTimesItself) {
  for (const SourceFile& f : *files)
    EXPECT_FALSE(f.sql.contains(QStringLiteral("'localtime'"), Qt::CaseInsensitive))
        << f.path.toStdString() << ": times are converted once, by utc_text_to_local";
}

}  // namespace
}  // namespace tarnu
