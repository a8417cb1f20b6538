/*
 * Declares a thin service over a shared repository, with writes and filtered reads going through
 * the same object.
 */
#pragma once

// Business facade of the activity trail; forwards to ActivityRepository.

#include <memory>

#include "accounting_pos/repositories/activity_repository.h"

namespace tarnu {

class ActivityService {
 public:
  explicit ActivityService(std::shared_ptr<ActivityRepository> repository = nullptr);

  qint64 log(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
             std::optional<qint64> entity_id, const QString& description);
  // A filter left at nullopt reaches the repository as nullopt, not as 0 or an empty text.
  Records list_logs(int limit = 500, std::optional<qint64> user_id = std::nullopt,
                    const std::optional<QString>& date_from = std::nullopt,
                    const std::optional<QString>& date_to = std::nullopt);

  std::shared_ptr<ActivityRepository> repository;
};

}  // namespace tarnu
