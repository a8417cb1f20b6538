// The uses the deletions look for, read from a fresh database's schema:
// each has a name the user reads in both languages.

#include <gtest/gtest.h>

#include <algorithm>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/record_use.h"
#include "accounting_pos/i18n.h"
#include "support/prepared_db.h"

namespace tarnu::testing {
namespace {

class RecordUseTest : public PreparedDbTest {};

TEST_F(RecordUseTest, EveryUseOfEveryTableIsNamedInBothLanguages) {
  QStringList unnamed;
  db_session([&](Connection& c) {
    const QList<Row> tables = c.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                       "name NOT LIKE 'sqlite_%'"))
                                  .fetchall();
    for (const Row& table : tables)
      for (const RecordUse& use : uses_of(c, table[0].toString())) {
        // As the refusal names it, read in English.
        const QString name = use_name(use);
        const QString english = Translator(QStringLiteral("en")).refusal(
            QStringLiteral("لا يمكن الحذف لأن السجل مستخدم في: %1 (2)").arg(name));
        const bool arabic_left = std::any_of(english.cbegin(), english.cend(), [](QChar ch) {
          return ch.script() == QChar::Script_Arabic;
        });
        if (name.isEmpty() || arabic_left)
          unnamed << table[0].toString() + QStringLiteral(" <- ") + use.table + '.' + use.column;
      }
  });
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tarnu::testing
