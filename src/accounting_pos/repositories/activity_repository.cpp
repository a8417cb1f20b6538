/*
 * Writes business events to the activity trail and lists them newest first, filtered by user and
 * by day. The list query is put together from the filters that are present, with the conditions
 * and their parameters collected side by side and bound in the same order.
 */
#include "accounting_pos/repositories/activity_repository.h"

#include <QDate>
#include <QStringList>

#include "accounting_pos/core/local_time.h"

namespace tarnu {

// A missing user or entity id is stored as NULL rather than 0, so an event without either can
// still be recorded.
qint64 ActivityRepository::log(std::optional<qint64> user_id, const QString& action_type,
                               const QString& entity_type, std::optional<qint64> entity_id,
                               const QString& description) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral(
                     "INSERT INTO activity_logs (user_id, action_type, entity_type, entity_id, description, "
                     "sync_status) VALUES (?, ?, ?, ?, ?, 'pending')"),
                 {user_id ? QVariant(*user_id) : QVariant(), action_type, entity_type,
                  entity_id ? QVariant(*entity_id) : QVariant(), description})
        .lastrowid();
  });
}

Records ActivityRepository::list_logs(int limit, std::optional<qint64> user_id,
                                      const std::optional<QString>& date_from,
                                      const std::optional<QString>& date_to) {
  // Each condition added here must append its parameter in the same step, since the placeholders
  // are bound by position and the limit comes last.
  QStringList conditions;
  QVariantList params;
  if (user_id) {
    conditions << QStringLiteral("a.user_id = ?");
    params << *user_id;
  }
  // The bounds are the shop's days; the stamps are the database's UTC.
  if (date_from) {
    conditions << QStringLiteral("a.event_date >= ?");
    params << local_text_to_utc(*date_from);
  }
  if (date_to) {
    const QDate last = QDate::fromString(*date_to, QStringLiteral("yyyy-MM-dd"));
    if (last.isValid()) {
      // The end day is included by stopping before the next one: "2024-03-31" becomes everything
      // earlier than the start of 2024-04-01, converted to UTC. An end text that is not a valid
      // yyyy-MM-dd date is compared as given with the stored day.
      conditions << QStringLiteral("a.event_date < ?");
      params << local_text_to_utc(last.addDays(1).toString(QStringLiteral("yyyy-MM-dd")));
    } else {
      conditions << QStringLiteral("date(a.event_date) <= ?");
      params << *date_to;
    }
  }
  // The left join keeps events whose user is NULL or no longer found; their user_name is NULL.
  QString sql = QStringLiteral(
      "SELECT a.id, a.event_date, a.action_type, a.entity_type, a.entity_id, a.description, "
      "u.full_name AS user_name FROM activity_logs a LEFT JOIN users u ON u.id = a.user_id");
  if (!conditions.isEmpty()) sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY a.id DESC LIMIT ?");
  params << limit;
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

}  // namespace tarnu
