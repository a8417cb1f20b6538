/*
 * Passes each call and its arguments unchanged to the shared ActivityRepository and returns that
 * repository's result, adding no checks of its own.
 */
#include "accounting_pos/services/activity_service.h"

namespace tarnu {

// Given no repository, the service makes its own, so the methods can use the pointer without
// testing it.
ActivityService::ActivityService(std::shared_ptr<ActivityRepository> repo)
    : repository(repo ? std::move(repo) : std::make_shared<ActivityRepository>()) {}

qint64 ActivityService::log(std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                            std::optional<qint64> entity_id, const QString& description) {
  return repository->log(user_id, action_type, entity_type, entity_id, description);
}

Records ActivityService::list_logs(int limit, std::optional<qint64> user_id,
                                   const std::optional<QString>& date_from,
                                   const std::optional<QString>& date_to) {
  return repository->list_logs(limit, user_id, date_from, date_to);
}

}  // namespace tarnu
