/*
 * Brings a device's database to a usable state at start-up, or on a client device only compares
 * schema versions with the main device. initialize_database drives it all: the base layout and
 * migrations come first, then the audit archive and triggers in one transaction, then sequences,
 * permissions, default rows, accounts and the registered steps in another. Other subsystems plug
 * in beforehand through a mutex-guarded registry holding the server info provider and a named,
 * ordered list of steps. Both are copied out under the lock and called after it is released, so
 * whatever is registered later counts only from the next call.
 */
#include "accounting_pos/database/preparation.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include "accounting_pos/config.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/database/sync_tables.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/repositories/account_repository.h"

namespace tarnu {

namespace {

struct Registry {
  QMutex mutex;
  ServerInfoProvider server_info;
  QList<QPair<QString, PreparationStep>> steps;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// One element of a stored permission list, written back as a JSON writer
// with default separators would.
QString element_text(const QJsonValue& value) {
  // A string is encoded as a one-element list and loses the outer brackets, so ["a"] becomes "a"
  // with its quotes and escapes kept.
  if (value.isString()) {
    const QString text = permissions_to_json({value.toString()});
    return text.mid(1, text.size() - 2);
  }
  // QJsonDocument holds only an array or object at the top level, so a number or null is wrapped
  // in an array first: [5] is cut back to 5.
  const QByteArray compact = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(compact.mid(1, compact.size() - 2));
}

}  // namespace

void set_server_info_provider(ServerInfoProvider provider) {
  QMutexLocker lock(&registry().mutex);
  registry().server_info = std::move(provider);
}

void register_preparation_step(const QString& name, PreparationStep step) {
  QMutexLocker lock(&registry().mutex);
  for (auto& entry : registry().steps) {
    // A known name keeps its position, so replacing a step does not change the running order.
    if (entry.first == name) {
      entry.second = std::move(step);
      return;
    }
  }
  registry().steps.append({name, std::move(step)});
}

void unregister_preparation_step(const QString& name) {
  QMutexLocker lock(&registry().mutex);
  registry().steps.removeIf([&name](const auto& entry) { return entry.first == name; });
}

QStringList preparation_step_names() {
  QMutexLocker lock(&registry().mutex);
  QStringList names;
  for (const auto& entry : registry().steps) names.append(entry.first);
  return names;
}

void ensure_audit_archive(Connection& connection) {
  const auto quoted = [](QString name) { return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); };
  const auto columns = [&](const QString& table) {
    QList<std::pair<QString, QString>> found;
    for (const Row& row : connection.execute(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
      found.append({row["name"].toString(), row["type"].toString()});
    return found;
  };
  // WHERE 0 selects no rows, so only the columns are copied. CREATE TABLE AS carries over no
  // primary key, defaults or NOT NULL.
  connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS audit_logs_archive AS SELECT * FROM audit_logs WHERE 0"));
  // SQLite compares column names without regard to case, so both sides are lowered. Otherwise a
  // name differing only in case would be added again and fail as a duplicate.
  QSet<QString> archived;
  for (const auto& column : columns(QStringLiteral("audit_logs_archive"))) archived.insert(column.first.toLower());
  for (const auto& [name, type] : columns(QStringLiteral("audit_logs"))) {
    if (!archived.contains(name.toLower()))
      connection.execute(QStringLiteral("ALTER TABLE audit_logs_archive ADD COLUMN %1 %2").arg(quoted(name), type));
  }
}

void install_product_search_index_step() {
  register_preparation_step(PRODUCT_SEARCH_INDEX, [](Connection& c) { ensure_product_search_index(c); });
}

QVariantMap verify_server_compatibility() {
  ServerInfoProvider provider;
  {
    // The mutex is not recursive, and the provider may be slow or use the registry itself, so it
    // must run outside this block.
    QMutexLocker lock(&registry().mutex);
    provider = registry().server_info;
  }
  if (!provider) throw ProgrammingError(QStringLiteral("No way to reach the main device has been registered"));
  const QVariantMap info = provider();

  const int local = schema_version();
  bool ok = false;
  qint64 remote = info.value(QStringLiteral("schema_version")).toLongLong(&ok);
  // A missing or non-numeric version counts as 0, which is below any local version (16 here) and
  // ends in the older-main-device error.
  if (!ok) remote = 0;
  const QString app_version = info.value(QStringLiteral("app_version")).toString();
  if (remote < local) {
    throw ServerVersionMismatch(QStringLiteral("الجهاز الرئيسي يعمل بإصدار أقدم (") + app_version +
                                QStringLiteral("). حدّث البرنامج على الجهاز الرئيسي أولاً."));
  }
  if (remote > local) {
    throw ServerVersionMismatch(QStringLiteral("الجهاز الرئيسي يعمل بإصدار أحدث (") + app_version +
                                QStringLiteral("). حدّث البرنامج على هذا الجهاز."));
  }
  return info;
}

void ensure_admin_permissions(Connection& connection) {
  const std::optional<Row> row = connection.execute(QStringLiteral("SELECT permissions FROM roles WHERE id = 1")).fetchone();
  if (!row) return;
  QString text = (*row)[0].toString();
  if (text.isEmpty()) text = QStringLiteral("[]");
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  // Unreadable text, or JSON that is not a list, counts as an empty list.
  QJsonArray codes = (error.error == QJsonParseError::NoError && document.isArray()) ? document.array() : QJsonArray();

  QSet<QString> present;
  for (const QJsonValue& value : codes) {
    // Elements that are not strings never match a code, but they stay in the list and are written
    // back.
    if (value.isString()) present.insert(value.toString());
  }
  bool appended = false;
  for (const QString& code : ALL_PERMISSIONS) {
    if (present.contains(code)) continue;
    codes.append(code);
    present.insert(code);
    appended = true;
  }
  if (!appended) return;

  // The whole list is written again, old elements first, in the form ["a", "b"].
  QStringList parts;
  for (const QJsonValue& value : codes) parts.append(element_text(value));
  connection.execute(QStringLiteral("UPDATE roles SET permissions = ? WHERE id = 1"),
                     {QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']')});
}

void initialize_database() {
  const QString data_dir = DATA_DIR();
  if (!make_private_folder(data_dir)) {
    throw OperationalError(QStringLiteral("Cannot create the data folder: ") + data_dir);
  }
  // A client stops here: no layout, migration or step touches a local database.
  if (is_network_client()) {
    verify_server_compatibility();
    return;
  }

  QList<QPair<QString, PreparationStep>> steps;
  {
    QMutexLocker lock(&registry().mutex);
    steps = registry().steps;
  }

  local_session([&steps](Connection& connection) {
    // Tables that exist are left as they are, so columns new to an older database have to come
    // from the migrations that follow. Those open their own transactions and must run before the
    // BEGIN below.
    connection.execute_script(QString::fromUtf8(SCHEMA_SQL));
    run_migrations(connection);

    // Triggers are installed by name (drop, then create). Holding the write
    // lock while the names are read and the triggers made keeps a second
    // process preparing the same file from creating the same trigger twice.
    connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    // The audit archive first: its rows are tracked as the log's are.
    ensure_audit_archive(connection);
    ensure_sync_triggers(connection);
    // SQLite refuses a BEGIN inside an open transaction, so this commit must precede the next one.
    connection.commit();

    // The rest is one transaction, committed when the session ends.
    connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    ensure_document_sequences(connection);
    ensure_admin_permissions(connection);
    seed_default_data(connection);
    // Every start prepares the chart too, the main device's background
    // service included, so an account added to it reaches older databases.
    ensure_standard_accounts(connection);
    for (const auto& step : steps) step.second(connection);
  });
}

}  // namespace tarnu
