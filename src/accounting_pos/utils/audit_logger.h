#pragma once

// One call for screens to record a sensitive action (a deletion, a
// cancellation, a ban) in the hash-chained audit trail. Unlike the activity
// log, every error reaches the caller: the action itself stays saved, and
// the screen decides what to show.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// previous_hash of the first row of the chain; the audit data access uses
// the same text, so rows written here and there form one chain.
inline const QString AUDIT_CHAIN_START = QStringLiteral("GENESIS");

// The acting user's id from the signed-in record (`id`): text digits are
// parsed, fractions truncated; none for a missing, zero or unreadable id.
std::optional<qint64> current_user_id(const QVariantMap& user);

// `full_name`, else `username`, else empty text, trimmed.
QString current_user_name(const QVariantMap& user);

// Where audit rows go: the audit service's log(action, entity_type,
// entity_id, entity_no, description, user_id, old_value, new_value),
// returning the new row's id. The services layer installs it at start-up.
using AuditSink = std::function<qint64(const QString& action, const QString& entity_type,
                                       std::optional<qint64> entity_id, const QString& entity_no,
                                       const QString& description, std::optional<qint64> user_id,
                                       const QString& old_value, const QString& new_value)>;
// An empty sink restores the built-in writer, which appends the row to
// `audit_logs` in a unit of work of its own under the same chain rule.
void set_audit_sink(AuditSink sink);

// Records the action; an empty `new_value` becomes the acting user's name.
void log_sensitive_action(const QVariantMap& user, const QString& action, const QString& entity_type,
                          std::optional<qint64> entity_id = std::nullopt, const QString& entity_no = QString(),
                          const QString& description = QString(), const QString& old_value = QString(),
                          const QString& new_value = QString());

// Appends one chained row to `audit_logs` on the caller's connection (never
// commits). previous_hash is the newest row's current_hash, or the chain
// start when there is none; current_hash is SHA-256 hex of
// previous|action|entity_type|description|new_value. Returns the row id.
// Takes the write lock for the caller's unit of work first (see
// hold_write_lock), so a concurrent append cannot share the previous hash.
qint64 append_audit_row(Connection& connection, const QString& action, const QString& entity_type,
                        const QVariant& entity_id, const QString& entity_no, const QString& description,
                        const QVariant& user_id, const QString& old_value, const QString& new_value);

// One audit row to be written by a data-access call in the same unit of
// work as the change it records, so that the change and its trail row are
// committed together or not at all.
struct AuditNote {
  QString action;
  QString entity_type;
  std::optional<qint64> entity_id;
  QString entity_no;
  QString description;
  std::optional<qint64> user_id;
  QString new_value;
  QString old_value;
};

// The note log_sensitive_action would write for this user: the acting id
// from the record, an empty `new_value` replaced by the user's name.
AuditNote sensitive_action_note(const QVariantMap& user, const QString& action, const QString& entity_type,
                                std::optional<qint64> entity_id, const QString& entity_no,
                                const QString& description, const QString& new_value = QString());

// Appends the note's row on the caller's connection (see append_audit_row).
qint64 append_audit_note(Connection& connection, const AuditNote& note);

// log_sensitive_action's row written on the caller's open connection, so
// that it commits or rolls back with the change it records (never commits).
qint64 append_sensitive_action(Connection& connection, const QVariantMap& user, const QString& action,
                               const QString& entity_type, std::optional<qint64> entity_id = std::nullopt,
                               const QString& entity_no = QString(), const QString& description = QString(),
                               const QString& old_value = QString(), const QString& new_value = QString());

}  // namespace tarnu
