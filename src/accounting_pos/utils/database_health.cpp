/*
 * Collects SQLite's own consistency checks together with table, index and page figures in one
 * session, then judges them after that session has ended. The verdict and the figures travel in a
 * plain result value, so turning them into a map or a translated report needs no further database
 * access.
 */
#include "accounting_pos/utils/database_health.h"

#include <algorithm>
#include <optional>

#include "accounting_pos/database/search_index.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"

namespace tarnu {

namespace {

// First column of the next row as text; empty text when there is no row.
QString first_text(Cursor cursor) {
  // integrity_check and quick_check answer with a single "ok" row, or with a row for each problem
  // found. The first row is therefore enough for the verdict, but later problem rows are not kept.
  const auto row = cursor.fetchone();
  if (!row || row->size() == 0) return QString();
  return (*row)[0].toString();
}

// First column of the next row as an integer; 0 when absent or null.
qint64 first_number(Cursor cursor) {
  const auto row = cursor.fetchone();
  if (!row || row->size() == 0) return 0;
  return to_int((*row)[0], 0);
}

// first_text gives empty text when no row came back; that is not "ok", so a check without an
// answer counts as failed.
bool is_ok(const QString& text) { return text.toLower() == QStringLiteral("ok"); }

}  // namespace

QVariantMap HealthCheckResult::to_map() const {
  return {
      {QStringLiteral("ok"), ok},
      {QStringLiteral("integrity"), integrity},
      {QStringLiteral("quick"), quick},
      {QStringLiteral("foreign_key_errors"), foreign_key_errors},
      {QStringLiteral("missing_tables"), missing_tables},
      {QStringLiteral("tables_count"), tables_count},
      {QStringLiteral("indexes_count"), indexes_count},
      {QStringLiteral("size_bytes"), size_bytes},
  };
}

HealthCheckResult check_database_health() {
  HealthCheckResult result;
  QSet<QString> table_names;
  qint64 page_count = 0;
  qint64 page_size = 0;
  db_session([&](Connection& c) {
    result.integrity = first_text(c.execute(QStringLiteral("PRAGMA integrity_check")));
    result.quick = first_text(c.execute(QStringLiteral("PRAGMA quick_check")));
    result.foreign_key_errors = c.execute(QStringLiteral("PRAGMA foreign_key_check")).fetchall().size();
    for (const Row& row : c.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")).fetchall()) {
      // The search index is derived data, not one of the system's tables.
      if (!is_product_search_index_table(row[0].toString())) table_names.insert(row[0].toString());
    }
    result.indexes_count =
        first_number(c.execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'")));
    page_count = first_number(c.execute(QStringLiteral("PRAGMA page_count")));
    page_size = first_number(c.execute(QStringLiteral("PRAGMA page_size")));
  });

  for (const QString& table : REQUIRED_TABLES) {
    if (!table_names.contains(table)) result.missing_tables.append(table);
  }
  // The iteration order of a QSet is unspecified; sorting keeps the list the same from run to run.
  std::sort(result.missing_tables.begin(), result.missing_tables.end());
  result.ok = is_ok(result.integrity) && is_ok(result.quick) && result.foreign_key_errors == 0 &&
              result.missing_tables.isEmpty();
  // Counts the filtered set, so search-index tables are left out here, whereas indexes_count comes
  // from an unfiltered query.
  result.tables_count = table_names.size();
  // For example, 1000 pages of 4096 bytes give 4096000 bytes, which the report shows as "3.91 MB".
  result.size_bytes = page_count * page_size;
  return result;
}

QString format_health_report(const HealthCheckResult& result, const Translator& translator) {
  // Each report line has one named placeholder; `name` must match the one used in the translated
  // text for `key`.
  const auto line = [&translator](const char* key, const char* name, const QVariant& value) {
    return translator.text(QString::fromLatin1(key), {{QString::fromLatin1(name), value}});
  };
  // An empty list gets a translated word, so the line does not end in a blank.
  const QString missing = result.missing_tables.isEmpty() ? translator.text(QStringLiteral("health.none"))
                                                          : result.missing_tables.join(QStringLiteral(", "));
  const QStringList lines = {
      line("health.state", "state",
           translator.text(result.ok ? QStringLiteral("health.sound") : QStringLiteral("health.needs_review"))),
      line("health.integrity", "result", result.integrity),
      line("health.quick", "result", result.quick),
      line("health.foreign_key_errors", "count", result.foreign_key_errors),
      line("health.missing_tables", "tables", missing),
      line("health.tables", "count", result.tables_count),
      line("health.indexes", "count", result.indexes_count),
      line("health.size", "size", _format_size(result.size_bytes)),
  };
  return lines.join(QLatin1Char('\n'));
}

QString _format_size(qint64 bytes) {
  const double value = static_cast<double>(bytes);
  // The unit is chosen on the exact byte count, before rounding: 10240 gives "10.0 KB", 1048576
  // gives "1.00 MB" and 1572864 gives "1.50 MB".
  if (bytes >= 1048576) return format_fixed(value / 1048576.0, 2) + QStringLiteral(" MB");
  return format_fixed(value / 1024.0, 1) + QStringLiteral(" KB");
}

}  // namespace tarnu
