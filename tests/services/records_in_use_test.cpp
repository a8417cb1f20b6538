// A record another one still uses, deleted through its service as a screen
// or a caller that skips the screen's look would: refused in words that say
// it is in use and by what, in both languages, and nothing is deleted; ids
// that name no record (none, negative, past the largest) delete nothing and
// never answer in the database's words.

#include <gtest/gtest.h>

#include <QDir>

#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/config.h"
#include "accounting_pos/database/preparation.h"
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

// A database made by an older build, brought to the current version: the
// columns added since carry no declared key, and a record they hold is in
// use all the same (a branch warehouse a customer belongs to).
class OlderDatabaseTest : public AppDirTest {};

TEST_F(OlderDatabaseTest, AWarehouseACustomerBelongsToIsRefusedWithoutADeclaredKey) {
  QDir().mkpath(DATA_DIR());
  local_session([](Connection& c) {
    c.execute_script(legacy_schema_sql());
    c.execute("INSERT INTO warehouses (id, name) VALUES (1, 'المستودع الرئيسي'), (2, 'مستودع الفرع')");
    c.execute("INSERT INTO customers (id, code, name) VALUES (1, 'CASH', 'عميل نقدي'), (2, 'C2', 'عميل دائم')");
  });
  initialize_database();
  local_session([](Connection& c) { c.execute("UPDATE customers SET warehouse_id = 2 WHERE id = 2"); });
  EXPECT_EQ(refusal_of([] { InventoryService().delete_warehouse(2, acting_administrator()); }, QStringLiteral("en")),
            in_use_refusal(QStringLiteral("warehouse"), QStringLiteral("en")));
  EXPECT_EQ(local_session([](Connection& c) {
              return c.execute("SELECT COUNT(*) FROM warehouses WHERE id = 2").scalar().toInt();
            }),
            1);
}

}  // namespace
}  // namespace tarnu::testing
