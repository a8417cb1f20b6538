/*
 * Sends each activity to the installed sink, or to a direct insert into `activity_logs` when none
 * is set. Standard exceptions from either path end in the log and not at the caller. The sink is
 * shared by the whole process and guarded by a mutex.
 */
#include "accounting_pos/utils/activity_logger.h"

#include <QMutex>
#include <QMutexLocker>
#include <exception>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

namespace {

QMutex g_sink_mutex;
ActivitySink g_sink;

// An absent id becomes a null value, so it is not mistaken for an id of 0.
QVariant optional_id(std::optional<qint64> id) { return id ? QVariant(*id) : QVariant(); }

qint64 write_directly(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                      std::optional<qint64> entity_id, const QString& description) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("INSERT INTO activity_logs (user_id, action_type, entity_type, entity_id, "
                                "description, sync_status) VALUES (?, ?, ?, ?, ?, 'pending')"),
                 {optional_id(user_id), action_type, entity_type, optional_id(entity_id), description})
        .lastrowid();
  });
}

QString error_text(const std::exception& error) {
  // The program's own exceptions carry their text as a QString; others give bytes through
  // `what()`, read as UTF-8.
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

}  // namespace

void set_activity_sink(ActivitySink sink) {
  QMutexLocker lock(&g_sink_mutex);
  g_sink = std::move(sink);
}

void log_activity(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                  std::optional<qint64> entity_id, const QString& description) {
  try {
    ActivitySink sink;
    {
      // Only the copy is made under the lock. The sink then runs with the mutex free, so a slow
      // write holds up no other caller, and a sink may itself call `set_activity_sink` without
      // deadlock.
      QMutexLocker lock(&g_sink_mutex);
      sink = g_sink;
    }
    if (!sink) sink = write_directly;
    sink(user_id, action_type, entity_type, entity_id, description);
  } catch (const std::exception& error) {
    get_logger(QStringLiteral("accounting_pos.utils.activity_logger"))
        .error(QStringLiteral("Failed to log activity: ") + error_text(error));
  }
}

}  // namespace tarnu
