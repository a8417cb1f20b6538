#pragma once

// Data access of the audit trail `audit_logs`: hash-chained appends, the
// viewer's list, chain verification and archiving of old rows.
//
// Chain rule: current_hash = SHA-256 hex of
//   previous_hash|action|entity_type|description|new_value
// where previous_hash is the current_hash of the newest row at the time of
// the append, or "GENESIS" when the table is empty or that row has none.

#include <QString>
#include <optional>
#include <utility>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// What an append takes: user_id, action (required), entity_type, entity_id,
// entity_no, description, old_value, new_value.
using AuditEvent = Record;
// One listed row: id, event_date, user_name, action, entity_type, entity_no,
// description, old_value, new_value.
using AuditLogRow = Record;

// (true, none) when the chain holds, else (false, id of the first bad row).
using IntegrityResult = std::pair<bool, std::optional<qint64>>;

inline const QString AUDIT_GENESIS_HASH = QStringLiteral("GENESIS");

// The chain hash of one row (64 lower-case hex characters).
QString audit_chain_hash(const QString& previous_hash, const QVariant& action, const QVariant& entity_type,
                         const QVariant& description, const QVariant& new_value);

class AuditRepository {
 public:
  virtual ~AuditRepository() = default;

  // Appends one chained row and returns its id. The newest hash is read and
  // the row inserted under the write lock, so concurrent appends never fork
  // the chain.
  virtual qint64 log(const AuditEvent& event);
  // At most 500 rows, newest first; `term` is matched with LIKE on action,
  // entity type and number, description and the user's full name.
  virtual QList<AuditLogRow> list_logs(const QString& term = QString(),
                                       std::optional<qint64> user_id = std::nullopt);
  virtual IntegrityResult verify_integrity();
  // Moves rows older than the given number of days into
  // `audit_logs_archive`; returns how many were moved.
  virtual qint64 archive_logs(int older_than_days = 365);
};

}  // namespace tarnu
