/*
 * Appends audit rows that are linked by hashes, checks those links, lists rows for viewing and
 * moves old ones to an archive table. An append hashes its text fields together with the newest
 * row's hash, and verification walks the table in id order and recomputes the same hashes. Both go
 * through audit_chain_hash, so they agree as long as field order, separator and number formatting
 * stay the same. Appending and archiving take the write lock before their first read.
 */
#include "accounting_pos/repositories/audit_repository.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/preparation.h"

namespace tarnu {

namespace {

// A field's part of the chain text: its stored text, empty when it has none.
QString chain_field(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  const int type = value.typeId();
  // Floating-point values get one fixed text form, because the hash depends on each character: a
  // number formatted differently at append and at verification would look like a changed row.
  if (type == QMetaType::Double || type == QMetaType::Float) return repr_double(value.toDouble());
  return value.toString();
}

// The value an append stores: text as the column keeps it, so that what is
// hashed now is what verification reads back later.
QVariant stored_text(const AuditEvent& event, const QString& key, bool empty_default = true) {
  // Three cases are kept apart: an absent key gives an empty string, or a null when empty_default
  // is false; a key present with a null value gives a null; anything else gives its chain text.
  const auto it = event.constFind(key);
  if (it == event.constEnd()) return empty_default ? QVariant(QString()) : QVariant();
  if (!it->isValid() || it->isNull()) return QVariant();
  return chain_field(*it);
}

// Passes the value on in its own type instead of as text. It serves the user and entity ids, which
// are not part of the chain text.
QVariant optional_value(const AuditEvent& event, const QString& key) {
  const QVariant value = event.value(key);
  return value.isValid() ? value : QVariant();
}

// Quotes a name as an SQL identifier, doubling inner quotes: a"b becomes "a""b". Identifiers
// cannot be bound as parameters, so they have to be put into the statement text.
QString quoted(const QString& name) {
  QString escaped = name;
  escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QList<std::pair<QString, QString>> table_columns(Connection& c, const QString& table) {
  QList<std::pair<QString, QString>> columns;
  auto cursor = c.execute(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
  for (const Row& row : cursor) columns.append({row["name"].toString(), row["type"].toString()});
  return columns;
}

}  // namespace

// An empty field still keeps its separator: after "GENESIS", action "login" and entity type "user"
// with no description or new value give "GENESIS|login|user||". Changing the fields, their order
// or the separator would make hashes already stored fail verification.
QString audit_chain_hash(const QString& previous_hash, const QVariant& action, const QVariant& entity_type,
                         const QVariant& description, const QVariant& new_value) {
  const QString text = QStringList{previous_hash, chain_field(action), chain_field(entity_type),
                                   chain_field(description), chain_field(new_value)}
                           .join(QLatin1Char('|'));
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Throws when the event has no action key, before a session is opened. The texts are also prepared
// beforehand, and the same variants are then hashed and inserted.
qint64 AuditRepository::log(const AuditEvent& event) {
  if (!event.contains(QStringLiteral("action"))) {
    throw TarnuException(QStringLiteral("An audit event needs an action"));
  }
  const QVariant action = stored_text(event, QStringLiteral("action"), false);
  const QVariant entity_type = stored_text(event, QStringLiteral("entity_type"));
  const QVariant entity_no = stored_text(event, QStringLiteral("entity_no"));
  const QVariant description = stored_text(event, QStringLiteral("description"));
  const QVariant old_value = stored_text(event, QStringLiteral("old_value"));
  const QVariant new_value = stored_text(event, QStringLiteral("new_value"));
  return db_session([&](Connection& c) {
    // Take the write lock before reading the newest hash: another append
    // between the read and the insert would fork the chain.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    const auto last = c.execute(QStringLiteral("SELECT current_hash FROM audit_logs ORDER BY id DESC LIMIT 1"))
                          .fetchone();
    QString previous = AUDIT_GENESIS_HASH;
    // An empty table, or a newest row without a hash, leaves the start value in place.
    // verify_integrity expects the same link after rows without a hash.
    if (last && !(*last)[0].isNull() && !(*last)[0].toString().isEmpty()) previous = (*last)[0].toString();
    const QString current = audit_chain_hash(previous, action, entity_type, description, new_value);
    return c
        .execute(QStringLiteral(
                     "INSERT INTO audit_logs (user_id, action, entity_type, entity_id, entity_no, description, "
                     "old_value, new_value, sync_status, previous_hash, current_hash) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)"),
                 {optional_value(event, QStringLiteral("user_id")), action, entity_type,
                  optional_value(event, QStringLiteral("entity_id")), entity_no, description, old_value, new_value,
                  previous, current})
        .lastrowid();
  });
}

QList<AuditLogRow> AuditRepository::list_logs(const QString& term, std::optional<qint64> user_id) {
  const QString pattern = QLatin1Char('%') + term.trimmed() + QLatin1Char('%');
  return db_session([&](Connection& c) {
    // The first placeholder tests for a blank term: trimmed, it yields the pattern "%%", which
    // lets all rows through. The other five are the LIKE tests, hence six copies of the pattern.
    // The parentheses keep the user filter added below applying to the whole OR group.
    QString sql = QStringLiteral(
        "SELECT a.id, a.event_date, u.full_name AS user_name, a.action, a.entity_type, a.entity_no, "
        "a.description, a.old_value, a.new_value "
        "FROM audit_logs a LEFT JOIN users u ON u.id = a.user_id "
        "WHERE (? = '%%' OR a.action LIKE ? OR a.entity_type LIKE ? OR a.entity_no LIKE ? "
        "OR a.description LIKE ? OR COALESCE(u.full_name, '') LIKE ?)");
    QVariantList params;
    for (int i = 0; i < 6; ++i) params << pattern;
    if (user_id) {
      sql += QStringLiteral(" AND a.user_id = ?");
      params << *user_id;
    }
    sql += QStringLiteral(" ORDER BY a.id DESC LIMIT 500");
    return c.execute(sql, params).fetchall_maps();
  });
}

// Carries the hash the next row must point to and stops at the first row that breaks the rule. If
// row 2 of three hashed rows has its description changed, the result names 2; if row 2 is deleted,
// row 3 no longer links to row 1 and the result names 3. An empty table passes.
IntegrityResult AuditRepository::verify_integrity() {
  return db_session([](Connection& c) -> IntegrityResult {
    auto cursor = c.execute(QStringLiteral(
        "SELECT id, action, entity_type, description, new_value, previous_hash, current_hash "
        "FROM audit_logs ORDER BY id"));
    QString expected = AUDIT_GENESIS_HASH;
    bool first = true;
    bool chain_started = false;
    for (const Row& row : cursor) {
      const QVariant previous = row["previous_hash"];
      const QVariant current = row["current_hash"];
      const qint64 id = row["id"].toLongLong();
      if (first) {
        // Archiving leaves the oldest remaining row pointing into the
        // archive: its stored link is where the remaining chain starts.
        first = false;
        if (!previous.isNull() && !previous.toString().isEmpty()) expected = previous.toString();
      }
      if (current.isNull()) {
        // Only rows from before the chain began may lack a hash; one without
        // after it is a row slipped in past the chain.
        if (chain_started) return {false, id};
        // The first hashed row after these must link to the start value, just as log writes it.
        expected = AUDIT_GENESIS_HASH;
        continue;
      }
      chain_started = true;
      // The link is checked before the content, so the recomputation below can use the expected
      // hash as the previous one.
      if (previous.isNull() || previous.toString() != expected) return {false, id};
      const QString recomputed =
          audit_chain_hash(expected, row["action"], row["entity_type"], row["description"], row["new_value"]);
      if (recomputed != current.toString()) return {false, id};
      expected = current.toString();
    }
    return {true, std::nullopt};
  });
}

qint64 AuditRepository::archive_logs(int older_than_days) {
  return db_session([&](Connection& c) -> qint64 {
    // One write transaction: the count, the copy and the deletion see the
    // same rows.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    // The cutoff is worked out once by the database and reused as text. Asking for the current
    // time in each statement could let the deletion reach a row the copy had not taken.
    const QString cutoff =
        c.execute(QStringLiteral("SELECT datetime('now', ?)"), {QStringLiteral("-%1 days").arg(older_than_days)})
            .scalar()
            .toString();
    const qint64 count =
        c.execute(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE event_date < ?"), {cutoff})
            .scalar()
            .toLongLong();
    if (count <= 0) return 0;
    // Made by the main device; a paired device finds it made.
    if (!c.is_remote()) ensure_audit_archive(c);
    // The copy names its columns.
    QStringList names;
    for (const auto& column : table_columns(c, QStringLiteral("audit_logs"))) names << quoted(column.first);
    const QString list = names.join(QStringLiteral(", "));
    // The copy must come before the deletion. It takes all columns, ids and hashes included, and
    // the same list fills both places of %1, so values land under their own names whatever the
    // column order of the archive table.
    c.execute(QStringLiteral("INSERT INTO audit_logs_archive (%1) SELECT %1 FROM audit_logs WHERE event_date < ?")
                  .arg(list),
              {cutoff});
    c.execute(QStringLiteral("DELETE FROM audit_logs WHERE event_date < ?"), {cutoff});
    return count;
  });
}

}  // namespace tarnu
