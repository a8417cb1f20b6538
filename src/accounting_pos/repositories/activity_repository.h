#pragma once

// Data access of the light activity trail `activity_logs`: one row per
// reported business event, listed newest first. Stateless; one unit of
// work per call.

#include <QString>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class ActivityRepository {
 public:
  virtual ~ActivityRepository() = default;

  // Inserts one row (sync_status "pending") and returns its id.
  virtual qint64 log(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                     std::optional<qint64> entity_id, const QString& description);
  // Rows of id, event_date, action_type, entity_type, entity_id,
  // description, user_name; dates are inclusive "yyyy-MM-dd" bounds on the
  // stored (UTC) date; a negative limit returns every matching row.
  virtual Records list_logs(int limit = 500, std::optional<qint64> user_id = std::nullopt,
                            const std::optional<QString>& date_from = std::nullopt,
                            const std::optional<QString>& date_to = std::nullopt);
};

}  // namespace tarnu
