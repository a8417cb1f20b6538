/*
 * Records sensitive actions in `audit_logs`, where each row stores a hash built on the hash of the
 * row before it. `log_sensitive_action` goes through the installed sink, or through a session of
 * its own when there is none. `append_sensitive_action` and `append_audit_note` write on a
 * connection the caller holds and pass the sink by. The built-in writer and both of these end in
 * `append_audit_row`, which extends the chain and needs the write lock from its read to its
 * insert.
 */
#include "accounting_pos/utils/audit_logger.h"

#include <QMutex>
#include <QMutexLocker>

#include "accounting_pos/utils/fernet.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

QMutex g_sink_mutex;
AuditSink g_sink;

QVariant optional_id(std::optional<qint64> id) { return id ? QVariant(*id) : QVariant(); }

qint64 write_directly(const QString& action, const QString& entity_type, std::optional<qint64> entity_id,
                      const QString& entity_no, const QString& description, std::optional<qint64> user_id,
                      const QString& old_value, const QString& new_value) {
  return db_session([&](Connection& c) {
    // Hold the write lock from the read of the newest hash to the insert.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    return append_audit_row(c, action, entity_type, optional_id(entity_id), entity_no, description,
                            optional_id(user_id), old_value, new_value);
  });
}

}  // namespace

// A missing, falsy or unreadable id gives none. Zero is tested again after the conversion, since a
// value that isn't falsy as stored may still read as 0.
std::optional<qint64> current_user_id(const QVariantMap& user) {
  const QVariant value = user.value(QStringLiteral("id"));
  if (loose::is_falsy(value)) return std::nullopt;
  const auto id = loose::whole_number(value);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// The full name is preferred and the username used when it is falsy: an empty `full_name` with
// username "till2" gives "till2". With neither, the result is empty.
QString current_user_name(const QVariantMap& user) {
  QVariant value = user.value(QStringLiteral("full_name"));
  if (loose::is_falsy(value)) value = user.value(QStringLiteral("username"));
  if (loose::is_falsy(value)) return QString();
  return loose::text_form(value).trimmed();
}

void set_audit_sink(AuditSink sink) {
  QMutexLocker lock(&g_sink_mutex);
  g_sink = std::move(sink);
}

// Exceptions from the sink are not caught here, so a failed audit write reaches the caller, unlike
// a failed activity write.
void log_sensitive_action(const QVariantMap& user, const QString& action, const QString& entity_type,
                          std::optional<qint64> entity_id, const QString& entity_no, const QString& description,
                          const QString& old_value, const QString& new_value) {
  AuditSink sink;
  {
    // The sink is copied under the lock and called after it is released, so writes don't run one
    // behind another on this mutex.
    QMutexLocker lock(&g_sink_mutex);
    sink = g_sink;
  }
  if (!sink) sink = write_directly;
  const std::optional<qint64> user_id = current_user_id(user);
  // With no new value given, the column holds the acting user's name. The name then also enters
  // the row's hash, as `new_value` is one of the hashed fields.
  const QString recorded_new_value = new_value.isEmpty() ? current_user_name(user) : new_value;
  sink(action, entity_type, entity_id, entity_no, description, user_id, old_value, recorded_new_value);
}

qint64 append_audit_row(Connection& connection, const QString& action, const QString& entity_type,
                        const QVariant& entity_id, const QString& entity_no, const QString& description,
                        const QVariant& user_id, const QString& old_value, const QString& new_value) {
  // From the read of the newest hash to the insert no other row may join:
  // two rows on one previous hash fork the chain for good.
  hold_write_lock(connection);
  const auto newest =
      connection.execute(QStringLiteral("SELECT current_hash FROM audit_logs ORDER BY id DESC LIMIT 1")).fetchone();
  QString previous = AUDIT_CHAIN_START;
  // An empty table, or a newest row with a null or empty hash, leaves the chain's start value in
  // place.
  if (newest && !(*newest)[0].isNull() && !(*newest)[0].toString().isEmpty()) previous = (*newest)[0].toString();
  // The fields and their order are part of every stored hash: "delete", "sale", "Sale 12" and
  // "Ana" give the previous hash followed by "|delete|sale|Sale 12|Ana". Changing the order, the
  // separator or the set of fields would make hashes recomputed for existing rows differ from the
  // stored ones.
  const QString chained = QStringList{previous, action, entity_type, description, new_value}.join(QLatin1Char('|'));
  const QString current = QString::fromLatin1(sha256(chained.toUtf8()).toHex());
  return connection
      .execute(QStringLiteral("INSERT INTO audit_logs (user_id, action, entity_type, entity_id, entity_no, "
                              "description, old_value, new_value, sync_status, previous_hash, current_hash) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)"),
               {user_id, action, entity_type, entity_id, entity_no, description, old_value, new_value, previous,
                current})
      .lastrowid();
}

// Settles the user's id and the fallback name straight away, so the note can be written later
// without the user map. The values are given by position and must follow the order of AuditNote's
// members; `old_value` is not set here.
AuditNote sensitive_action_note(const QVariantMap& user, const QString& action, const QString& entity_type,
                                std::optional<qint64> entity_id, const QString& entity_no,
                                const QString& description, const QString& new_value) {
  return AuditNote{action,      entity_type,        entity_id,
                   entity_no,   description,        current_user_id(user),
                   new_value.isEmpty() ? current_user_name(user) : new_value};
}

qint64 append_audit_note(Connection& connection, const AuditNote& note) {
  return append_audit_row(connection, note.action, note.entity_type, optional_id(note.entity_id), note.entity_no,
                          note.description, optional_id(note.user_id), note.old_value, note.new_value);
}

qint64 append_sensitive_action(Connection& connection, const QVariantMap& user, const QString& action,
                               const QString& entity_type, std::optional<qint64> entity_id, const QString& entity_no,
                               const QString& description, const QString& old_value, const QString& new_value) {
  // The note takes no old value, so it is filled in before the append; without that the row would
  // lose it.
  AuditNote note = sensitive_action_note(user, action, entity_type, entity_id, entity_no, description, new_value);
  note.old_value = old_value;
  return append_audit_note(connection, note);
}

}  // namespace tarnu
