#pragma once

// One call to record a business activity (the completed sale) in
// `activity_logs`. It never fails its caller: a failed write only leaves an
// error line in the log, so it cannot undo or interrupt a sale.

#include <QString>
#include <functional>
#include <optional>

namespace tarnu {

// Where activity rows go: the activity service's log(user_id, action_type,
// entity_type, entity_id, description), returning the new row's id. The
// services layer installs it at start-up.
using ActivitySink = std::function<qint64(std::optional<qint64> user_id, const QString& action_type,
                                          const QString& entity_type, std::optional<qint64> entity_id,
                                          const QString& description)>;
// An empty sink restores the built-in writer, which inserts the row (status
// "pending") in a unit of work of its own.
void set_activity_sink(ActivitySink sink);

void log_activity(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                  std::optional<qint64> entity_id = std::nullopt, const QString& description = QString());

}  // namespace tarnu
