// A record another one still uses, deleted through its service as a screen
// or a caller that skips the screen's look would: refused in words that say
// it is in use and by what, in both languages, and nothing is deleted; ids
// that name no record (none, negative, past the largest) delete nothing and
// never answer in the database's words.

#include <gtest/gtest.h>

#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "support/prepared_db.h"
#include "support/records_in_use.h"

namespace tarnu::testing {
namespace {

// What the caller reads of what the deletion threw, in `language`; empty
// when it threw nothing.
QString refusal_of(const std::function<void()>& remove, const QString& language) {
  try {
    remove();
  } catch (const TarnuException& error) {
    return Translator(language).refusal(error.message());
  }
  return QString();
}

bool reads_as_database(const QString& text) {
  return text.contains(QLatin1String("constraint"), Qt::CaseInsensitive) ||
         text.contains(QLatin1String("FOREIGN KEY"), Qt::CaseInsensitive) ||
         text == Translator(QStringLiteral("en")).text(QStringLiteral("refusal.unexpected")) ||
         text == Translator(QStringLiteral("ar")).text(QStringLiteral("refusal.unexpected"));
}

class RecordsInUseTest : public PreparedDbTest {};

TEST_F(RecordsInUseTest, ARecordStillUsedIsRefusedSayingByWhatAndStays) {
  const RecordsInUse used = make_records_in_use();
  const qint64 actor = acting_administrator();
  const QStringList before = rows_of_deleted_kinds();
  for (const KindInUse& kind : kinds_in_use()) {
    SCOPED_TRACE(kind.name);
    const qint64 id = kind.id(used);
    ASSERT_GT(id, 0);
    for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")})
      EXPECT_EQ(refusal_of([&] { kind.remove(id, actor); }, language),
                in_use_refusal(QLatin1String(kind.name), language));
    EXPECT_EQ(rows_of_deleted_kinds(), before);
  }
}

TEST_F(RecordsInUseTest, IdsThatNameNoRecordDeleteNothingAndNeverReadAsTheDatabase) {
  make_records_in_use();
  const qint64 actor = acting_administrator();
  const QStringList before = rows_of_deleted_kinds();
  for (const KindInUse& kind : kinds_in_use()) {
    for (const qint64 id : {qint64(0), qint64(-1), std::numeric_limits<qint64>::min(),
                            std::numeric_limits<qint64>::max(), qint64(987654)}) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(id));
      for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
        const QString shown = refusal_of([&] { kind.remove(id, actor); }, language);
        EXPECT_FALSE(reads_as_database(shown)) << shown.toStdString();
      }
      EXPECT_EQ(rows_of_deleted_kinds(), before);
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
