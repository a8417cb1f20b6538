// Every statement in src/ that deletes rows goes through the look for what
// still uses them: a record deleted by its id is deleted only by
// delete_unless_used (helpers/record_use.cpp), and a statement that deletes
// rows by anything else (the lines of a document, a log's old rows) deletes
// from a table nothing uses, by the schema's own foreign keys. A kind the
// program deletes tomorrow fails here until its deletion asks first. Read
// from the program's source and a fresh database's schema.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "accounting_pos/database/connection.h"
#include "support/prepared_db.h"
#include "support/source_text.h"

namespace tarnu::testing {
namespace {

const QString kMechanism = QStringLiteral("accounting_pos/helpers/record_use.cpp");

// Statements whose table is composed, each with what it deletes and why no
// record a user deletes is among it.
struct ComposedDeletion {
  const char* file;
  int statements;
  const char* reason;
};
const ComposedDeletion kComposed[] = {
    {"accounting_pos/database/search_index.cpp", 3, "the search index's own rows of one product, rebuilt with it"},
    {"accounting_pos/repositories/voucher_fields.h", 1,
     "a voucher's rows in its sub-ledger (customer or supplier transactions), which nothing uses"},
    {"accounting_pos/repositories/sales_repository.cpp", 1,
     "an invoice's rows in the customer's ledger or points, which nothing uses"},
    {"accounting_pos/services/branch_service.cpp", 2,
     "a branch's copy of the cloud's tables, cleared or replaced whole as a download, dependants first"},
};

// Rows the program deletes by their ids that are no record a user deletes,
// and why nothing can use them.
struct ByIdDeletion {
  const char* file;
  const char* table;
  const char* reason;
};
const ByIdDeletion kById[] = {
    {"accounting_pos/repositories/backup_repository.cpp", "backup_logs",
     "the log of backups made, pruned to the newest; no table points at it"},
    {"accounting_pos/services/sync_service.cpp", "sync_deletions",
     "the deletions the cloud was told of, cleared once it acknowledged them; no table points at them"},
};

// Tables a foreign key points at without cascading or letting go: a row of
// one may be in use.
QSet<QString> used_tables() {
  QSet<QString> used;
  db_session([&](Connection& c) {
    for (const Row& row :
         c.execute(QStringLiteral("SELECT DISTINCT lower(f.\"table\") FROM sqlite_master m "
                                  "JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
                                  "AND upper(f.on_delete) NOT IN ('CASCADE', 'SET NULL', 'SET DEFAULT')"))
             .fetchall())
      used << row[0].toString();
  });
  return used;
}

class RecordUseSourceTest : public PreparedDbTest {};

TEST_F(RecordUseSourceTest, EveryDeletionAsksWhatStillUsesTheRecord) {
  const QSet<QString> used = used_tables();
  ASSERT_TRUE(used.contains(QStringLiteral("units")));  // the schema was read
  static const QRegularExpression statement(
      QStringLiteral(R"(\bDELETE\s+FROM\s+("?)([A-Za-z_%][A-Za-z0-9_]*)?\1([^;]*))"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression by_id(QStringLiteral(R"(\bWHERE\s+(id|rowid)\b)"),
                                        QRegularExpression::CaseInsensitiveOption);
  QSet<QString> kept_by_id;
  for (const ByIdDeletion& known : kById) kept_by_id << QString::fromLatin1(known.file) + ':' + known.table;
  QStringList faults;
  QHash<QString, int> composed;
  int read = 0;
  const QString root = QStringLiteral(TARNU_SOURCE_ROOT "/src/");
  QDirIterator it(root + QStringLiteral("accounting_pos"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString file = path.mid(root.size());
    QFile handle(path);
    ASSERT_TRUE(handle.open(QIODevice::ReadOnly)) << path.toStdString();
    Source source;
    source.text = QString::fromUtf8(handle.readAll());
    blank(source);
    for (const QPair<int, int>& literal : source.literals) {
      for (auto hits = statement.globalMatch(literal_text(source, literal)); hits.hasNext();) {
        const QRegularExpressionMatch hit = hits.next();
        ++read;
        if (file == kMechanism) continue;
        const QString table = hit.captured(2).toLower();
        const QString where = QStringLiteral("%1:%2: DELETE FROM %3").arg(file).arg(source.line_of(literal.first)).arg(table);
        if (table.isEmpty() || table.startsWith('%')) {
          ++composed[file];
        } else if (by_id.match(hit.captured(3)).hasMatch()) {
          if (!kept_by_id.contains(file + QLatin1Char(':') + table) || used.contains(table))
            faults << where + QStringLiteral(" deletes a record by its id without delete_unless_used");
        } else if (used.contains(table)) {
          faults << where + QStringLiteral(" deletes rows other records may use without delete_unless_used");
        }
      }
    }
  }
  EXPECT_GT(read, 20);  // the sources were read
  for (const ComposedDeletion& known : kComposed) {
    EXPECT_EQ(composed.value(QString::fromLatin1(known.file)), known.statements)
        << known.file << ": " << known.reason;
    composed.remove(QString::fromLatin1(known.file));
  }
  for (auto left = composed.cbegin(); left != composed.cend(); ++left)
    faults << QStringLiteral("%1: %2 deletion(s) from a composed table: delete_unless_used, or say why none is in use")
                  .arg(left.key())
                  .arg(left.value());
  EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tarnu::testing
