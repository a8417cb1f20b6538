// Every write in src/ that adds a row moving money, points or stock, or a
// document's row, or claims a document number, stores through the keyed
// way: it runs inside the callback of a store_once / store_document_once
// call, or in a function (a lambda, a constant) used only where that holds,
// or in a change to a document already stored. The members come from the
// code: the numbered tables of DOCUMENT_SEQUENCES, the tables whose schema
// has a client_key or a figure that moves (an amount, points, a quantity, a
// debit or credit, a balance, a total), and every insert read from the
// sources however its statement is written.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/sequences.h"
#include "support/prepared_db.h"
#include "support/source_text.h"

namespace tarnu {
namespace {

using testing::Source;
using testing::blank;
using testing::identifier_char;

// A named piece of code: a function (free, member, template), a lambda or
// constant at namespace or class level, or a named lambda inside a function.
struct Item {
  int source = -1;
  int head = 0;    // where its declaration starts
  int begin = 0;   // its body (or initializer) starts
  int end = 0;     // one past its end
  QString name;    // unqualified
  QString scope;   // the namespace below tarnu it is defined in, if any
  int parent = -1; // the function a local lambda is defined in
  bool by_use = false;  // reached wherever its name is used, not only called
  bool member = false;  // of a class: called as a member too
};

// What the check reads: the sources, their named pieces and their calls.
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
      Source s;
      s.path = QDir(root).relativeFilePath(path);
      s.text = QString::fromUtf8(file.readAll());
      blank(s);
      sources.push_back(s);
    }
    for (int s = 0; s < int(sources.size()); ++s) parse(s);
  }

  // The innermost named piece holding `offset` of source `s`.
  int enclosing(int s, int offset) const {
    int found = -1;
    for (int i : by_source.value(s))
      if (items[i].head <= offset && offset < items[i].end &&
          (found < 0 || items[i].head >= items[found].head))
        found = i;
    return found;
  }
  // The outermost one: the function whose edit a line belongs to.
  int outermost(int item) const {
    while (item >= 0 && items[item].parent >= 0) item = items[item].parent;
    return item;
  }

  // Where `item` is reached from: its calls (a bare call in its own source
  // or scope's sources, a qualified or member call anywhere), or for a
  // lambda or a constant every use of its name.
  QList<QPair<int, int>> uses_of(int index) const {
    const Item& f = items[index];
    QList<QPair<int, int>> found;
    if (f.by_use) {
      const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(f.name)));
      for (int s = 0; s < int(sources.size()); ++s) {
        if (f.parent >= 0 && s != f.source) continue;
        auto it = word.globalMatch(sources[s].code);
        while (it.hasNext()) {
          const int at = int(it.next().capturedStart());
          if (s == f.source && f.head <= at && at < f.begin) continue;  // its own definition
          if (f.parent >= 0 && !(items[f.parent].head <= at && at < items[f.parent].end)) continue;
          found << QPair<int, int>{s, at};
        }
      }
      return found;
    }
    for (const Call& call : calls.value(f.name)) {
      // A definition or declaration of the same name is no call.
      if (declared_at.contains({call.source, call.offset})) continue;
      if (!f.scope.isEmpty() && call.source != f.source &&
          !(call.before == QLatin1String("::") && call.qualifier == f.scope))
        continue;
      // A free function is never called as a member of something else.
      if (!f.member && (call.before == QLatin1String(".") || call.before == QLatin1String("->"))) continue;
      found << QPair<int, int>{call.source, call.offset};
    }
    return found;
  }

  // The names of the calls whose arguments hold `offset` of source `s`,
  // innermost first, within the piece holding it.
  QStringList callees_around(int s, int offset) const {
    const int item = enclosing(s, offset);
    const int from = item < 0 ? 0 : items[outermost(item)].begin;
    const QString& code = sources[s].code;
    static const QRegularExpression name(QStringLiteral("([A-Za-z_]\\w*)\\s*$"));
    QStringList found;
    int depth = 0;
    for (int i = offset - 1; i >= from; --i) {
      if (code[i] == ')') ++depth;
      if (code[i] == '(' && depth-- == 0) {
        depth = 0;
        const int line_start = int(code.lastIndexOf('\n', i)) + 1;
        if (const auto m = name.match(code.mid(line_start, i - line_start)); m.hasMatch()) found << m.captured(1);
      }
    }
    return found;
  }
  // The functions named `name`.
  QList<int> functions_named(const QString& name) const {
    QList<int> found;
    for (int i = 0; i < int(items.size()); ++i)
      if (!items[i].by_use && items[i].name == name) found << i;
    return found;
  }

  // Whether a function stores through the keyed way: what it is handed to
  // run with its document runs in its store.
  bool stores_within(int item) const {
    const Item& f = items[item];
    for (const auto& [from, to] : stores.value(f.source))
      if (f.begin <= from && from < f.end) return true;
    return false;
  }

  // Whether `offset` of source `s` lies inside the arguments of a keyed store.
  bool inside_store(int s, int offset) const {
    for (const auto& [from, to] : stores.value(s))
      if (from <= offset && offset < to) return true;
    return false;
  }

  std::vector<Source> sources;
  std::vector<Item> items;

 private:
  struct Call {
    int source;
    int offset;
    QString before;     // "::", ".", "->" or another token
    QString qualifier;  // the name before "::"
  };

  static int matching(const QString& code, int open, QChar up, QChar down) {
    int depth = 0;
    for (int i = open; i < code.size(); ++i) {
      if (code[i] == up) ++depth;
      if (code[i] == down && --depth == 0) return i;
    }
    return int(code.size());
  }

  void add(Item item) {
    by_source[item.source].append(int(items.size()));
    items.push_back(item);
  }

  void parse(int s) {
    const QString& code = sources[s].code;
    static const QRegularExpression named_lambda(QStringLiteral(
        "\\b(\\w+)\\s*=\\s*\\[[^\\]]*\\]\\s*(?:\\([^()]*(?:\\([^()]*\\)[^()]*)*\\))?\\s*(?:mutable\\s*)?"
        "(?:->\\s*[\\w:<>&*,\\s]+)?$"));
    static const QRegularExpression assigned(QStringLiteral("\\b(\\w+)\\s*(?:\\[[^\\]]*\\]\\s*)?=[^=]"));
    static const QRegularExpression called(QStringLiteral("([A-Za-z_~][\\w]*)\\s*(?:<[^()]*>)?\\s*\\($"));
    static const QRegularExpression space(QStringLiteral("\\bnamespace\\s+([\\w:]*)\\s*$"));
    static const QRegularExpression type(QStringLiteral("\\b(class|struct|union|enum)\\b"));
    static const QRegularExpression templ(QStringLiteral("^\\s*template\\s*<"));
    struct Open {
      enum Kind { Namespace, Class, Function, Block } kind;
      int item = -1;
      QString scope;
    };
    QList<Open> stack;
    int statement = 0;
    const auto scope_now = [&] { return stack.isEmpty() ? QString() : stack.last().scope; };
    const auto in_function = [&] {
      for (const Open& o : stack)
        if (o.kind == Open::Function) return true;
      return false;
    };
    const auto function_item = [&] {
      for (int k = int(stack.size()) - 1; k >= 0; --k)
        if (stack[k].item >= 0 && stack[k].kind == Open::Function) return stack[k].item;
      return -1;
    };
    // The declaration's name: the word before its first top-level "(".
    const auto declared_name = [&](int from, int to, int& name_at) -> QString {
      QString head = code.mid(from, to - from);
      int skip = 0;
      if (templ.match(head).hasMatch()) {
        const int lt = int(head.indexOf('<'));
        skip = matching(head, lt, '<', '>') + 1;
      }
      int paren = -1, depth = 0;
      for (int k = skip; k < head.size(); ++k) {
        if (head[k] == '<') ++depth;
        if (head[k] == '>' && depth > 0) --depth;
        if (head[k] == '(' && depth == 0) {
          paren = k;
          break;
        }
      }
      if (paren < 0) return {};
      const QRegularExpressionMatch m = called.match(head.left(paren + 1));
      if (!m.hasMatch()) return {};
      name_at = from + int(m.capturedStart(1));
      return m.captured(1);
    };
    for (int i = 0; i < code.size(); ++i) {
      const QChar ch = code[i];
      if (ch == '{') {
        const QString head = code.mid(statement, i - statement);
        Open open{Open::Block, -1, scope_now()};
        if (in_function()) {
          if (const auto m = named_lambda.match(head); m.hasMatch()) {
            open.kind = Open::Function;
            open.item = int(items.size());
            add({s, statement + int(m.capturedStart(1)), i, 0, m.captured(1), scope_now(), function_item(), true});
          }
        } else if (const auto m = space.match(head); m.hasMatch() || head.trimmed().startsWith("extern")) {
          open.kind = Open::Namespace;
          const QString name = m.captured(1).section(QStringLiteral("::"), -1);
          if (!name.isEmpty() && name != QLatin1String("tarnu")) open.scope = name;
        } else if (type.match(head).hasMatch() && !head.contains('(')) {
          open.kind = Open::Class;
        } else if (head.contains('(')) {
          open.kind = Open::Function;
          open.item = int(items.size());
          const auto lambda = assigned.match(head);
          int name_at = statement;
          const QString name = declared_name(statement, i, name_at);
          const bool is_lambda = lambda.hasMatch() && (name.isEmpty() || lambda.capturedStart(1) + statement < name_at);
          if (is_lambda)
            add({s, statement, i, 0, lambda.captured(1), scope_now(), -1, true});
          else {
            const bool member = !stack.isEmpty() && stack.last().kind == Open::Class;
            const bool qualified = code.mid(statement, name_at - statement).trimmed().endsWith(QLatin1String("::"));
            add({s, statement, i, 0, name, scope_now(), -1, false, member || qualified});
            declared_at.insert({s, name_at});
          }
        } else if (const auto a = assigned.match(head); a.hasMatch()) {
          // A constant with an initializer list.
          open.item = int(items.size());
          add({s, statement, i, 0, a.captured(1), scope_now(), -1, true});
        }
        stack.append(open);
        statement = i + 1;
      } else if (ch == '}') {
        if (!stack.isEmpty()) {
          const Open done = stack.takeLast();
          if (done.item >= 0) {
            items[done.item].end = i + 1;
            // A constant or lambda at namespace level ends at its ";".
            if (items[done.item].by_use && items[done.item].parent < 0) {
              const int semi = int(code.indexOf(';', i));
              if (semi >= 0 && code.mid(i + 1, semi - i - 1).trimmed().isEmpty()) items[done.item].end = semi + 1;
            }
          }
        }
        statement = i + 1;
      } else if (ch == ';') {
        if (!in_function()) {
          const QString head = code.mid(statement, i - statement);
          const auto a = assigned.match(head);
          int name_at = statement;
          const QString name = head.contains('(') ? declared_name(statement, i, name_at) : QString();
          // A declaration (its defaults are no constant) names no call.
          if (!name.isEmpty() && (!a.hasMatch() || statement + a.capturedStart(1) > name_at))
            declared_at.insert({s, name_at});
          else if (a.hasMatch() && !head.contains(QLatin1String("using ")))
            add({s, statement, statement + int(a.capturedEnd(1)), i + 1, a.captured(1), scope_now(), -1, true});
        }
        statement = i + 1;
      }
    }
    for (int k : by_source.value(s))
      if (items[k].end == 0) items[k].end = int(code.size());

    // Calls, for the functions.
    static const QRegularExpression call(QStringLiteral("(::|\\.|->)?\\s*\\b([A-Za-z_]\\w*)\\s*\\("));
    static const QRegularExpression word(QStringLiteral("(\\w+)\\s*(::)?\\s*$"));
    auto it = call.globalMatch(code);
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      Call c{s, int(m.capturedStart(2)), m.captured(1), QString()};
      if (c.before == QLatin1String("::")) {
        const int line_start = int(code.lastIndexOf('\n', m.capturedStart(1))) + 1;
        const QString before = code.mid(line_start, m.capturedStart(1) - line_start);
        const QRegularExpressionMatch q = word.match(before);
        c.qualifier = q.hasMatch() ? q.captured(1) : QString();
      }
      calls[m.captured(2)].append(c);
    }
    // The arguments of every keyed store.
    static const QRegularExpression store(QStringLiteral("\\b(store_once|store_document_once)\\s*\\("));
    auto st = store.globalMatch(code);
    while (st.hasNext()) {
      const QRegularExpressionMatch m = st.next();
      const int open = int(m.capturedEnd(0)) - 1;
      stores[s].append({open, matching(code, open, '(', ')')});
    }
  }

  QHash<QString, QList<Call>> calls;
  QSet<QPair<int, int>> declared_at;
  QHash<int, QList<int>> by_source;
  QHash<int, QList<QPair<int, int>>> stores;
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

// A write the check reads: its offset, what it is and the table it adds to
// ("?" when the statement names it through something the check cannot read).
struct Write {
  int offset;
  QString what;
  QString table;
};

// Every insert and number claim of a source, its statement text however it
// is split: literals that follow one another in one expression are read as
// one text, and "INSERT INTO" ending a literal takes its table from the
// next one.
QList<Write> writes_of(const Source& source) {
  static const QRegularExpression claim(QStringLiteral("\\b(claim_document_number|reserve_document_number)\\s*\\("));
  static const QRegularExpression insert(
      QStringLiteral("\\b(?:INSERT(?:\\s+OR\\s+\\w+)?|REPLACE)\\s+INTO\\s*(\\x01\\s*)?(\\w+|%\\d)?"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression joins(QStringLiteral("^[\\s+()]*(?:(?:QStringLiteral|QLatin1String|u8|u)\\s*\\(?\\s*)?$"));
  QList<Write> found;
  auto c = claim.globalMatch(source.code);
  while (c.hasNext()) {
    const QRegularExpressionMatch m = c.next();
    const int line_start = int(source.code.lastIndexOf('\n', m.capturedStart(1))) + 1;
    // Its own declarations name a type before it.
    if (source.code.mid(line_start, m.capturedStart(1) - line_start).trimmed().startsWith(QLatin1String("QString")))
      continue;
    found << Write{int(m.capturedStart(1)), m.captured(1), QStringLiteral("?")};
  }
  QString joined;
  QList<int> origin;
  int previous_end = -1;
  for (const auto& [start, length] : source.literals) {
    if (previous_end >= 0) {
      const bool adjacent = joins.match(source.code.mid(previous_end + 1, start - 1 - previous_end - 1)).hasMatch();
      joined += adjacent ? QStringLiteral(" ") : QStringLiteral(" \x01 ");
      while (origin.size() < joined.size()) origin << start;
    }
    joined += source.text.mid(start, length);
    for (int k = 0; k < length; ++k) origin << start + k;
    previous_end = start + length;
  }
  auto i = insert.globalMatch(joined);
  while (i.hasNext()) {
    const QRegularExpressionMatch m = i.next();
    QString table = m.captured(2);
    const int at = origin.value(int(m.capturedStart(0)));
    if (table.startsWith('%')) {
      // A table given by the statement's arguments is a document's when
      // they name a document kind's table.
      if (!source.code.mid(at, 400).contains(QLatin1String(".table"))) continue;
      table = QStringLiteral("?");
    }
    if (table.isEmpty()) table = QStringLiteral("?");
    found << Write{at, QStringLiteral("INSERT INTO ") + table, table};
  }
  return found;
}

// The check itself, over any set of sources: what claims a number or adds
// a row of `moving` outside the keyed way. `documents` are the keyed and
// numbered tables: an insert into one is a document of its own, never part
// of an edit.
std::vector<Finding> unkeyed_writes(const SourceMap& map, const QSet<QString>& moving,
                                    const QSet<QString>& documents) {
  // Rows a device does not make but receives, stored under the identity the
  // cloud gave them (a retry finds them by it), and the stock helper only
  // the tests' set-ups call.
  static const QSet<QPair<QString, QString>> received{
      {QStringLiteral("accounting_pos/services/sync_service.cpp"), QStringLiteral("_upsert_record")},
      {QStringLiteral("accounting_pos/services/branch_transfer_service.cpp"), QStringLiteral("sync")},
      {QStringLiteral("accounting_pos/repositories/inventory_repository.cpp"), QStringLiteral("move_stock")},
  };
  const QString tables = QStringList(documents.values()).join('|');
  // A table given by the statement's arguments is a document's when they
  // name a document kind's table. A record is deleted by its id through
  // delete_unless_used, named there.
  const QRegularExpression change(
      QStringLiteral("\\b(UPDATE|DELETE\\s+FROM)\\s+(?:(?:%1)\\b|%\\d[^;]{0,160}\\.table\\b)|"
                     "\\bdelete_unless_used\\s*\\(\\s*\\w+\\s*,\\s*(?:QStringLiteral\\(\\s*\"(?:%1)\"|[\\w.]*\\.table\\b)")
          .arg(tables),
      QRegularExpression::CaseInsensitiveOption);
  // Whether a piece changes a stored document somewhere in its function.
  const auto changes = [&](int item) {
    const int top = map.outermost(item);
    const Item& f = map.items[top];
    return change.match(map.sources[f.source].sql.mid(f.head, f.end - f.head)).hasMatch();
  };

  QHash<int, bool> reached;
  QHash<int, QPair<int, int>> first_unkeyed_use;  // item -> where it is used outside the keyed way
  // Whether `offset` of source `s` runs inside a keyed store. A write that
  // adds a document of its own (`own_document`) is never part of an edit.
  std::function<bool(int, int, int, bool)> keyed = [&](int s, int offset, int depth, bool own_document) -> bool {
    if (map.inside_store(s, offset)) return true;
    const int item = map.enclosing(s, offset);
    if (item < 0) return false;
    // A change to a stored document (its edit, its removal, or what is
    // handed to one to run with it) adds no document of its own.
    if (!own_document && changes(item)) return true;
    if (!own_document && depth > 0)
      for (const QString& callee : map.callees_around(s, offset))
        for (int f : map.functions_named(callee))
          if (changes(f) || map.stores_within(f)) return true;
    if (const int top = map.outermost(item);
        received.contains({map.sources[s].path, map.items[top].name}))
      return true;
    if (const auto it = reached.constFind(item); it != reached.constEnd()) return *it;
    reached.insert(item, false);  // a cycle proves nothing
    const QList<QPair<int, int>> uses = map.uses_of(item);
    bool all = !uses.isEmpty() && depth < 16;
    for (const auto& [source, at] : uses)
      if (all && !keyed(source, at, depth + 1, false)) {
        all = false;
        first_unkeyed_use.insert(item, {source, at});
      }
    reached.insert(item, all);
    return all;
  };
  const auto where = [&](int s, int offset) {
    return map.sources[s].path + QLatin1Char(':') + QString::number(map.sources[s].line_of(offset));
  };
  // The use that leaves the keyed way, followed from the write up.
  const auto reached_from = [&](int s, int offset) {
    QStringList chain;
    for (int step = 0; step < 8; ++step) {
      const int item = map.enclosing(s, offset);
      if (item < 0 || !first_unkeyed_use.contains(item)) break;
      const auto [source, at] = first_unkeyed_use.value(item);
      const QString here = where(source, at);
      if (chain.contains(here)) break;
      chain << here;
      s = source;
      offset = at;
    }
    return chain.isEmpty() ? QString() : QStringLiteral(" (called from ") + chain.join(QStringLiteral(" <- ")) + ')';
  };

  std::vector<Finding> found;
  for (int s = 0; s < int(map.sources.size()); ++s) {
    const Source& source = map.sources[s];
    // The numbering itself and the rows a fresh database is seeded with
    // are no device's save.
    if (source.path.startsWith(QLatin1String("accounting_pos/helpers/sequences.")) ||
        source.path == QLatin1String("accounting_pos/database/seed.cpp"))
      continue;
    for (const Write& w : writes_of(source)) {
      if (w.table != QLatin1String("?") && !moving.contains(w.table)) continue;
      const bool own = w.table == QLatin1String("?") || documents.contains(w.table);
      if (keyed(s, w.offset, 0, own)) continue;
      found.push_back({where(s, w.offset), w.what + reached_from(s, w.offset)});
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

class DocumentKeysSourceTest : public testing::PreparedDbTest {
 protected:
  // Numbered tables and the tables whose rows carry a client_key: each row
  // is a document of its own.
  static QSet<QString> document_tables() {
    QSet<QString> tables;
    for (const DocumentSequence& sequence : DOCUMENT_SEQUENCES()) tables.insert(sequence.table);
    for (const auto& [table, columns] : schema_columns())
      if (columns.contains(QStringLiteral("client_key"))) tables.insert(table);
    return tables;
  }
  // Those and every table with a figure that moves money, points or stock.
  static QSet<QString> moving_tables() {
    static const QRegularExpression figure(QStringLiteral("(^|_)(amount|points|quantity|debit|credit|balance|total)$"));
    QSet<QString> tables = document_tables();
    for (const auto& [table, columns] : schema_columns())
      for (const QString& column : columns)
        if (figure.match(column).hasMatch()) tables.insert(table);
    return tables;
  }
  static std::map<QString, QStringList> schema_columns() {
    std::map<QString, QStringList> tables;
    db_session([&](Connection& c) {
      for (const Row& row :
           c.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
               .fetchall()) {
        const QString table = row[0].toString();
        for (const Row& column :
             c.execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}).fetchall())
          tables[table] << column[0].toString();
      }
    });
    return tables;
  }
  // What the check names in sources planted under a folder of their own.
  QString planted(const QString& name, const std::map<QString, QString>& files) {
    const QString root = QDir(app_dir_.path()).filePath(name);
    for (const auto& [path, text] : files) {
      const QString full = QDir(root).filePath(path);
      QDir().mkpath(QFileInfo(full).path());
      QFile file(full);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text.toUtf8());
    }
    QStringList found;
    for (const Finding& f : unkeyed_writes(SourceMap(root), moving_tables(), document_tables()))
      found << f.where + QStringLiteral(": ") + f.what;
    return found.join('\n');
  }
};

const QString kSourceRoot = QStringLiteral(TARNU_SOURCE_ROOT "/src");

TEST_F(DocumentKeysSourceTest, EveryNumberClaimedAndEveryDocumentRowInsertedGoesThroughTheKeyedWay) {
  const QSet<QString> documents = document_tables();
  ASSERT_TRUE(documents.contains(QStringLiteral("receipt_vouchers")));
  ASSERT_TRUE(documents.contains(QStringLiteral("cash_drawer_movements")));  // keyed, not numbered
  ASSERT_TRUE(documents.contains(QStringLiteral("customer_points_transactions")));
  const QSet<QString> moving = moving_tables();
  for (const char* table : {"stock_movements", "journal_items", "customer_transactions", "product_stocks"})
    EXPECT_TRUE(moving.contains(QString::fromLatin1(table))) << table;
  const SourceMap map(kSourceRoot);
  ASSERT_GT(map.sources.size(), 100u);
  QStringList found;
  for (const Finding& f : unkeyed_writes(map, moving, documents)) found << f.where + QStringLiteral(": ") + f.what;
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// The check finds a numbered insert planted outside the keyed way, by file
// and line, and passes the same insert inside a store block or reached only
// from one.
TEST_F(DocumentKeysSourceTest, APlantedNumberedInsertThatBypassesTheKeyedWayIsNamed) {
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
    EXPECT_EQ(planted(QStringLiteral("src_%1").arg(&c - cases),
                      {{"accounting_pos/plant.cpp", bypass}, {"accounting_pos/caller.cpp", c.caller}})
                  .toStdString(),
              c.found.join('\n').toStdString());
  }
}

// Each way a developer writes an insert, planted after a keyed function in
// a file of its own: the check names the unkeyed one by file and line.
TEST_F(DocumentKeysSourceTest, AnUnkeyedInsertIsNamedHoweverItIsWritten) {
  // A keyed function first: what follows it is not inside its store.
  const QString keyed_first = QStringLiteral(
      "namespace tarnu {\n"
      "Record ReceiptRepository::create(Record& receipt) {\n"
      "  return store_document_once(RECEIPT_KEYS, receipt, {}, [&](Connection& c) { return Record{}; });\n"
      "}\n");
  const QString end = QStringLiteral("}  // namespace tarnu\n");
  const struct {
    const char* name;
    const char* folder;  // under accounting_pos/
    QString code;        // from line 5
    const char* found;
  } cases[] = {
      {"a plain insert", "repositories",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO receipt_vouchers (receipt_no) VALUES ('R')\"));\n"
       "}\n",
       "INSERT INTO receipt_vouchers"},
      {"a statement built in a variable", "repositories",
       "const QString kPlant = QStringLiteral(\"INSERT INTO expenses (expense_no) VALUES (?)\");\n"
       "void plant(Connection& c) { c.execute(kPlant, {QStringLiteral(\"E\")}); }\n",
       "INSERT INTO expenses"},
      {"a statement put together in a function", "repositories",
       "void plant(Connection& c) {\n"
       "  QString sql = QStringLiteral(\"INSERT INTO \");\n"
       "  sql += QStringLiteral(\"payment_vouchers (payment_no) VALUES ('P')\");\n"
       "  c.execute(sql);\n"
       "}\n",
       "INSERT INTO payment_vouchers"},
      {"text split over two lines", "repositories",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO \"\n"
       "                           \"stock_movements (product_id, quantity) VALUES (1, 2)\"));\n"
       "}\n",
       "INSERT INTO stock_movements"},
      {"a template helper", "repositories",
       "template <typename Figures>\n"
       "void plant(Connection& c, const Figures& f) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO journal_items (entry_id, debit) VALUES (1, ?)\"), {f.debit});\n"
       "}\n",
       "INSERT INTO journal_items"},
      {"a template helper on one line", "repositories",
       "template <typename Figures> void plant(Connection& c, const Figures& f) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO supplier_transactions (supplier_id, credit) VALUES (1, ?)\"), {f.credit});\n"
       "}\n",
       "INSERT INTO supplier_transactions"},
      {"a lambda in a function, after its store", "repositories",
       "Record ExpenseRepository::create_plant(Record& expense) {\n"
       "  const Record stored = store_document_once(EXPENSE_KEYS, expense, {}, [&](Connection& c) { return Record{}; });\n"
       "  const auto more = [&](Connection& c) {\n"
       "    c.execute(QStringLiteral(\"INSERT INTO expenses (expense_no) VALUES ('E2')\"));\n"
       "  };\n"
       "  db_session(more);\n"
       "  return stored;\n"
       "}\n",
       "INSERT INTO expenses"},
      {"REPLACE INTO", "repositories",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"REPLACE INTO product_stocks (product_id, current_balance) VALUES (1, 5)\"));\n"
       "}\n",
       "INSERT INTO product_stocks"},
      {"INSERT OR REPLACE", "repositories",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"insert or replace into customer_transactions (customer_id, debit) VALUES (1, 5)\"));\n"
       "}\n",
       "INSERT INTO customer_transactions"},
      {"a lambda after a keyed function", "repositories",
       "const auto plant = [](Connection& c) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO cash_drawer_movements (session_id, amount) VALUES (1, 5)\"));\n"
       "};\n",
       "INSERT INTO cash_drawer_movements"},
      {"a member after a keyed function", "repositories",
       "class Planter {\n"
       " public:\n"
       "  void plant(Connection& c) {\n"
       "    c.execute(QStringLiteral(\"INSERT INTO sales_payments (invoice_id, amount) VALUES (1, 5)\"));\n"
       "  }\n"
       "};\n",
       "INSERT INTO sales_payments"},
      {"the database folder", "database",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"INSERT INTO customer_points_transactions (customer_id, points) VALUES (2, 100)\"));\n"
       "}\n",
       "INSERT INTO customer_points_transactions"},
      {"a function that also updates a document row", "repositories",
       "void plant(Connection& c) {\n"
       "  c.execute(QStringLiteral(\"UPDATE customers SET loyalty_points_balance = 100 WHERE id = 2\"));\n"
       "  c.execute(QStringLiteral(\"INSERT INTO customer_points_transactions (customer_id, points) VALUES (2, 100)\"));\n"
       "}\n",
       "INSERT INTO customer_points_transactions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString code = c.code;
    // The line of the insert itself.
    const QStringList lines = code.split('\n');
    int line = 0;
    for (int k = 0; k < lines.size(); ++k)
      if (lines[k].contains(QLatin1String("INTO"), Qt::CaseInsensitive) &&
          !lines[k].trimmed().startsWith(QLatin1String("\"")))
        line = k + 5;
    const QString path = QStringLiteral("accounting_pos/%1/plant.cpp").arg(QLatin1String(c.folder));
    const QString found = planted(QStringLiteral("forms_%1").arg(&c - cases), {{path, keyed_first + code + end}});
    const QString expected = path + QLatin1Char(':') + QString::number(line) + QStringLiteral(": ") +
                             QLatin1String(c.found);
    EXPECT_EQ(found.section(QStringLiteral(" (called from"), 0, 0).toStdString(), expected.toStdString());
  }
}

}  // namespace
}  // namespace tarnu
