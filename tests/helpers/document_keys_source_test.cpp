// Every place in src/ that claims a document number or inserts a row into a
// document's table stores through the keyed way: the function holding it
// runs inside a store_once / store_document_once block, or is reached only
// from such blocks (or from a change to a document already stored). The
// members come from the code: the numbered tables of DOCUMENT_SEQUENCES,
// the tables whose schema has a client_key, and the calls and inserts read
// from the sources.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/sequences.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

struct Source {
  QString path;  // relative to src/
  QStringList lines;
};

struct Function {
  int source = -1;
  int header = -1;  // the line that starts its definition
  QString name;     // unqualified
  QString scope;    // the namespace below tarnu it is defined in, if any
};

// What the check reads: the sources, and for each line its function.
class SourceMap {
 public:
  explicit SourceMap(const QString& root) {
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext()) paths << it.next();
    paths.sort();
    for (const QString& path : paths) {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      sources.push_back({QDir(root).relativeFilePath(path), QString::fromUtf8(file.readAll()).split('\n')});
    }
    for (int s = 0; s < int(sources.size()); ++s) index(s);
  }

  // The function whose definition holds line `line` of source `s`.
  std::optional<Function> enclosing(int s, int line) const {
    static const QRegularExpression header(QStringLiteral("^[A-Za-z][^;]*\\("));
    static const QRegularExpression name(QStringLiteral("([A-Za-z_][\\w:]*)\\s*\\("));
    static const QRegularExpression space(QStringLiteral("^namespace tarnu::(\\w+)"));
    const QStringList& lines = sources[s].lines;
    for (int i = line; i >= 0; --i) {
      const QString& text = lines[i];
      if (!header.match(text).hasMatch()) continue;
      if (text.startsWith(QLatin1String("namespace")) || text.startsWith(QLatin1String("TARNU_")) ||
          text.startsWith(QLatin1String("using")) || text.startsWith(QLatin1String("template")))
        continue;
      const QRegularExpressionMatch m = name.match(text);
      if (!m.hasMatch()) continue;
      Function f{s, i, m.captured(1).section(QStringLiteral("::"), -1), QString()};
      for (int j = i; j >= 0; --j)
        if (const auto ns = space.match(lines[j]); ns.hasMatch()) {
          f.scope = ns.captured(1);
          break;
        }
      return f;
    }
    return std::nullopt;
  }

  // Where `f` is called: a bare call in its own source (or its own scope's
  // sources), a qualified or member call anywhere.
  QList<QPair<int, int>> calls_of(const Function& f) const {
    QList<QPair<int, int>> found;
    for (const Call& call : calls.value(f.name)) {
      // A definition of the same name elsewhere is no call.
      if (const std::optional<Function> g = enclosing(call.source, call.line); g && g->header == call.line) continue;
      const bool qualified = call.before == QLatin1String("::") || call.before == QLatin1String(".") ||
                             call.before == QLatin1String("->");
      // A function of a namespace of its own is called by that name from
      // elsewhere (voucher::save), never as a member of something else.
      if (!f.scope.isEmpty() && call.source != f.source &&
          !(call.before == QLatin1String("::") && call.qualifier == f.scope))
        continue;
      (void)qualified;
      found << QPair<int, int>{call.source, call.line};
    }
    return found;
  }

  std::vector<Source> sources;

 private:
  struct Call {
    int source;
    int line;
    QString before;     // "::", ".", "->" or another token
    QString qualifier;  // the name before "::"
  };

  void index(int s) {
    static const QRegularExpression call(QStringLiteral("(::|\\.|->)?\\s*\\b([A-Za-z_]\\w*)\\s*\\("));
    static const QRegularExpression word(QStringLiteral("(\\w+)\\s*(::)?\\s*$"));
    static const QSet<QString> not_a_type{QStringLiteral("return"), QStringLiteral("throw"),
                                          QStringLiteral("else"), QStringLiteral("co_return")};
    const QStringList& lines = sources[s].lines;
    for (int i = 0; i < lines.size(); ++i) {
      const QString text = lines[i].section(QStringLiteral("//"), 0, 0);
      auto it = call.globalMatch(text);
      while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        Call c{s, i, m.captured(1), QString()};
        const QString before = text.left(m.capturedStart(2)).trimmed();
        if (c.before == QLatin1String("::")) {
          const QRegularExpressionMatch q = word.match(before.chopped(2));
          c.qualifier = q.hasMatch() ? q.captured(1) : QString();
        } else if (c.before.isEmpty()) {
          // A declaration names a type just before the function's name.
          const QRegularExpressionMatch w = word.match(before);
          if ((w.hasMatch() && !not_a_type.contains(w.captured(1))) || before.endsWith('*') ||
              before.endsWith('&') || before.endsWith('>'))
            continue;
        }
        calls[m.captured(2)].append(c);
      }
    }
  }

  QHash<QString, QList<Call>> calls;
};

struct Finding {
  QString where;  // file:line
  QString what;
  bool operator<(const Finding& other) const {
    const QString file = where.section(':', 0, 0), other_file = other.where.section(':', 0, 0);
    if (file != other_file) return file < other_file;
    return where.section(':', 1).toInt() < other.where.section(':', 1).toInt();
  }
};

// The check itself, over any set of sources: what claims a number or
// inserts a document row outside the keyed way.
std::vector<Finding> unkeyed_writes(const SourceMap& map, const QSet<QString>& documents) {
  static const QRegularExpression claim(QStringLiteral("\\b(claim_document_number|reserve_document_number)\\s*\\("));
  static const QRegularExpression insert(QStringLiteral("INSERT(?:\\s+OR\\s+\\w+)?\\s+INTO\\s+(\\w+|%\\d)"));
  static const QRegularExpression store(QStringLiteral("\\b(store_once|store_document_once)\\s*\\("));
  const QString tables = QStringList(documents.values()).join('|');
  const QRegularExpression change(QStringLiteral("\\b(UPDATE|DELETE FROM)\\s+(%1)\\b").arg(tables));

  // Whether line `line` of source `s` runs inside a keyed store: its
  // function holds a store block before it, changes a stored document
  // before it, or is itself called only where that holds.
  QHash<QString, bool> reached;
  QHash<QString, QString> first_unkeyed_call;  // function -> where it is called outside the keyed way
  std::function<bool(int, int, int)> keyed = [&](int s, int line, int depth) -> bool {
    const std::optional<Function> f = map.enclosing(s, line);
    if (!f) return false;
    const QStringList& lines = map.sources[s].lines;
    for (int i = f->header; i <= line; ++i)
      if (store.match(lines[i]).hasMatch()) return true;
    // A change to a stored document (its edit, its removal) adds no
    // document of its own.
    for (int i = f->header; i < lines.size() && lines[i] != QLatin1String("}"); ++i)
      if (change.match(lines[i]).hasMatch()) return true;
    const QString id = f->scope + QStringLiteral("::") + f->name + QLatin1Char('@') + map.sources[s].path;
    if (const auto it = reached.constFind(id); it != reached.constEnd()) return *it;
    reached.insert(id, false);  // a cycle proves nothing
    const QList<QPair<int, int>> calls = map.calls_of(*f);
    bool all = !calls.isEmpty() && depth < 16;
    for (const auto& [source, at] : calls)
      if (all && !keyed(source, at, depth + 1)) {
        all = false;
        first_unkeyed_call.insert(id, map.sources[source].path + QLatin1Char(':') + QString::number(at + 1));
      }
    reached.insert(id, all);
    return all;
  };
  // The call that leaves the keyed way, followed from the write up.
  const auto reached_from = [&](int s, int line) {
    QStringList chain;
    for (int step = 0; step < 8; ++step) {
      const std::optional<Function> f = map.enclosing(s, line);
      if (!f) break;
      const QString id = f->scope + QStringLiteral("::") + f->name + QLatin1Char('@') + map.sources[s].path;
      const QString at = first_unkeyed_call.value(id);
      if (at.isEmpty() || chain.contains(at)) break;
      chain << at;
      const QString file = at.section(QLatin1Char(':'), 0, -2);
      line = at.section(QLatin1Char(':'), -1).toInt() - 1;
      s = -1;
      for (int k = 0; k < int(map.sources.size()); ++k)
        if (map.sources[k].path == file) s = k;
      if (s < 0) break;
    }
    return chain.isEmpty() ? QString() : QStringLiteral(" (called from ") + chain.join(QStringLiteral(" <- ")) + ')';
  };

  std::vector<Finding> found;
  for (int s = 0; s < int(map.sources.size()); ++s) {
    const Source& source = map.sources[s];
    // The numbering itself, and the database's own making (schema,
    // migrations, seed rows), are no device's save.
    if (source.path.startsWith(QLatin1String("accounting_pos/helpers/sequences.")) ||
        source.path.startsWith(QLatin1String("accounting_pos/database/")))
      continue;
    for (int i = 0; i < source.lines.size(); ++i) {
      const QString text = source.lines[i].section(QStringLiteral("//"), 0, 0);
      QString what;
      if (const auto m = claim.match(text); m.hasMatch() && !text.trimmed().startsWith(QLatin1String("QString ")))
        what = m.captured(1);
      if (const auto m = insert.match(text); m.hasMatch()) {
        // A table given by the statement's arguments is a document's when
        // they name a document kind's table.
        const QString table = m.captured(1);
        const QString statement = source.lines.mid(i, 4).join(' ');
        if (documents.contains(table) || (table.startsWith('%') && statement.contains(QLatin1String(".table"))))
          what = QStringLiteral("INSERT INTO ") + table;
      }
      if (what.isEmpty() || keyed(s, i, 0)) continue;
      found.push_back({source.path + QLatin1Char(':') + QString::number(i + 1), what + reached_from(s, i)});
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

class DocumentKeysSourceTest : public testing::PreparedDbTest {
 protected:
  // Numbered tables and the tables whose rows carry a client_key.
  static QSet<QString> document_tables() {
    QSet<QString> tables;
    for (const DocumentSequence& sequence : DOCUMENT_SEQUENCES()) tables.insert(sequence.table);
    db_session([&](Connection& c) {
      for (const Row& row : c.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")).fetchall()) {
        const QString table = row[0].toString();
        for (const Row& column :
             c.execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}).fetchall())
          if (column[0].toString() == QLatin1String("client_key")) tables.insert(table);
      }
    });
    return tables;
  }
};

const QString kSourceRoot = QStringLiteral(TARNU_SOURCE_ROOT "/src");

// Part of the kinds are keyed on another line of work: until it is merged
// they are listed here by the test itself, with file and line.
TEST_F(DocumentKeysSourceTest, EveryNumberClaimedAndEveryDocumentRowInsertedGoesThroughTheKeyedWay) {
  const QSet<QString> tables = document_tables();
  ASSERT_TRUE(tables.contains(QStringLiteral("receipt_vouchers")));
  ASSERT_TRUE(tables.contains(QStringLiteral("cash_drawer_movements")));  // keyed, not numbered
  const SourceMap map(kSourceRoot);
  ASSERT_GT(map.sources.size(), 100u);
  QStringList found;
  for (const Finding& f : unkeyed_writes(map, tables)) found << f.where + QStringLiteral(": ") + f.what;
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// The check finds a numbered insert planted outside the keyed way, by file
// and line, and passes the same insert inside a store block or reached only
// from one.
TEST_F(DocumentKeysSourceTest, APlantedNumberedInsertThatBypassesTheKeyedWayIsNamed) {
  const QSet<QString> tables = document_tables();
  const QString bypass = QStringLiteral(
      "namespace tarnu {\n"
      "Record plant_receipt(Connection& c) {\n"
      "  const QString number = claim_document_number(c, kSequence, QVariant());\n"
      "  c.execute(QStringLiteral(\"INSERT INTO receipt_vouchers (receipt_no) VALUES (?)\"), {number});\n"
      "  return {};\n"
      "}\n"
      "}  // namespace tarnu\n");
  const QString through_store = QStringLiteral(
      "Record ReceiptRepository::create_plant(Record& receipt) {\n"
      "  return store_document_once(RECEIPT_KEYS, receipt, {}, [&](Connection& c) { return plant_receipt(c); });\n"
      "}\n");
  const QString outside_store = QStringLiteral(
      "Record ReceiptRepository::create_plant(Record& receipt) {\n"
      "  return db_session([&](Connection& c) { return plant_receipt(c); });\n"
      "}\n");
  const struct {
    const char* name;
    QString caller;
    QStringList found;
  } cases[] = {
      {"called from nowhere", QString(),
       {"accounting_pos/plant.cpp:3: claim_document_number", "accounting_pos/plant.cpp:4: INSERT INTO receipt_vouchers"}},
      {"called inside a store block", through_store, {}},
      {"called outside one", outside_store,
       {"accounting_pos/plant.cpp:3: claim_document_number (called from accounting_pos/caller.cpp:2)",
        "accounting_pos/plant.cpp:4: INSERT INTO receipt_vouchers (called from accounting_pos/caller.cpp:2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString root = QDir(app_dir_.path()).filePath(QStringLiteral("src_%1").arg(&c - cases));
    QDir().mkpath(root + QStringLiteral("/accounting_pos"));
    QFile plant(root + QStringLiteral("/accounting_pos/plant.cpp"));
    ASSERT_TRUE(plant.open(QIODevice::WriteOnly));
    plant.write(bypass.toUtf8());
    plant.close();
    QFile caller(root + QStringLiteral("/accounting_pos/caller.cpp"));
    ASSERT_TRUE(caller.open(QIODevice::WriteOnly));
    caller.write(c.caller.toUtf8());
    caller.close();
    QStringList found;
    for (const Finding& f : unkeyed_writes(SourceMap(root), tables)) found << f.where + QStringLiteral(": ") + f.what;
    EXPECT_EQ(found.join('\n').toStdString(), c.found.join('\n').toStdString());
  }
}

}  // namespace
}  // namespace tarnu
