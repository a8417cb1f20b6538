/*
 * Gives each data-layer test a ready database without laying it out anew. The first call for a
 * given list of preparation steps builds a template in a temporary folder; later calls with the
 * same list copy that file over DB_PATH. The template map and the application folder, which is
 * switched while a template is built, are state of the whole process. The helpers after the
 * fixture write users into whichever database is current, and the last function rewrites the
 * schema script into an older layout.
 */
#include "support/prepared_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/repositories/account_repository.h"
#include "support/lan_client_mode.h"

namespace tarnu::testing {

namespace {

// Held through the whole of prepare_test_database(), so that a second caller waits for the
// template instead of building its own, and does not read DB_PATH() while build_template() has the
// application folder switched.
QMutex g_mutex;
// One template per set of registered preparation steps, so that a test which
// registers the key steps never receives a copy prepared without them.
QMap<QStringList, QString> g_templates;

// The template folders live as long as the process and go with it. A child
// made by fork() (death tests) leaves its parent's folders alone.
class TemplateFolders {
 public:
  // This body runs before dirs_ is destroyed. Destroying a QTemporaryDir is what deletes its
  // folder, so auto-removal is turned off just in time.
  ~TemplateFolders() {
    if (QCoreApplication::applicationPid() == owner_) return;
    for (const auto& dir : dirs_) dir->setAutoRemove(false);
  }
  QTemporaryDir* make() {
    dirs_.push_back(std::make_unique<QTemporaryDir>());
    return dirs_.back().get();
  }

 private:
  qint64 owner_ = QCoreApplication::applicationPid();
  // Held by pointer, so that the address make() hands out stays valid when the vector grows.
  std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
};

QTemporaryDir* new_template_folder() {
  static TemplateFolders folders;
  return folders.make();
}

// Points the application folder at a new temporary one, prepares a database there and returns its
// path. The former folder is put back on both ways out, or after an exception the calling test
// would go on in the template's folder.
QString build_template() {
  QTemporaryDir* dir = new_template_folder();
  const QString saved = BASE_DIR();
  set_base_dir_for_tests(dir->path());
  QString path;
  try {
    initialize_database();
    AccountRepository().initialize_standard_accounts();
    // Fold the WAL into the main file so that one file copy is complete.
    ConnectionPtr connection = open_sqlite_connection(DB_PATH());
    connection->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    connection->close();
    // Read while the folder is still switched: once it is put back, DB_PATH() names the test's own
    // file.
    path = DB_PATH();
  } catch (...) {
    set_base_dir_for_tests(saved);
    throw;
  }
  set_base_dir_for_tests(saved);
  return path;
}

}  // namespace

void prepare_test_database() {
  QMutexLocker lock(&g_mutex);
  const QStringList steps = preparation_step_names();
  // The key is the ordered list of names, so the same steps in another order get their own
  // template. When the build throws, nothing is inserted and the next call tries again.
  if (!g_templates.contains(steps)) g_templates.insert(steps, build_template());
  const QString template_path = g_templates.value(steps);
  QDir().mkpath(DATA_DIR());
  const QString target = DB_PATH();
  // QFile::copy() does not overwrite, so an earlier file has to go first. Its -wal and -shm go
  // too, or SQLite would take them for the new file's.
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(target + suffix);
  if (!QFile::copy(template_path, target)) {
    throw TarnuException(QStringLiteral("Cannot copy the prepared database to ") + target);
  }
  QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void PreparedDbTest::SetUp() {
  prepare_test_database();
  serve_prepared_database_if_client();
}

qint64 insert_test_user(const QString& username, const QString& password, int role_id, const QString& full_name) {
  const PasswordHash hashed = hash_password(password);
  return db_session([&](Connection& connection) {
    return connection
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                "VALUES (?, ?, ?, ?, ?)"),
                 {username, full_name.isEmpty() ? username : full_name, hashed.password_hash, hashed.salt, role_id})
        .lastrowid();
  });
}

// Looks the account up by name in the current database and keeps no id in the process, since the
// next test has another database.
qint64 acting_administrator() {
  const QVariant stored = db_session([](Connection& connection) {
    return connection.execute(QStringLiteral("SELECT id FROM users WHERE username = 'acting_admin'"))
        .scalar();
  });
  if (stored.isValid() && !stored.isNull()) return stored.toLongLong();
  // A database laid out without the default rows still gets the role and
  // the main warehouse the account refers to.
  db_session([](Connection& connection) {
    connection.execute(QStringLiteral(
        "INSERT OR IGNORE INTO roles (id, name, permissions) VALUES (1, 'مدير النظام', '[]')"));
    connection.execute(
        QStringLiteral("INSERT OR IGNORE INTO warehouses (id, name) VALUES (1, 'المستودع الرئيسي')"));
  });
  return insert_test_user(QStringLiteral("acting_admin"), QStringLiteral("Secret#2024"), 1,
                          QStringLiteral("المدير"));
}

QVariantMap acting_administrator_record() {
  return QVariantMap{{QStringLiteral("id"), acting_administrator()},
                     {QStringLiteral("username"), QStringLiteral("acting_admin")},
                     {QStringLiteral("full_name"), QStringLiteral("المدير")},
                     {QStringLiteral("role_id"), 1}};
}

// Replaces the stored list as a whole: a second call for the same user drops the codes of the
// first. An id that matches no user changes nothing and is not reported.
void grant_rights(qint64 user_id, const QStringList& codes) {
  db_session([&](Connection& connection) {
    connection.execute(QStringLiteral("UPDATE users SET extra_permissions = ? WHERE id = ?"),
                       {permissions_to_json(codes), user_id});
  });
}

// Cuts the script at each semicolon, passes statements other than table definitions through, and
// rebuilds each table from the lines that remain. It relies on the script having one column or
// constraint per line.
QString legacy_schema_sql() {
  static const QMap<QString, QStringList> removed = {
      {"products", {"expiry_date", "is_tax_exempt"}},
      {"users",
       {"default_warehouse_id", "is_deleted", "must_change_password", "permissions", "extra_permissions",
        "denied_permissions", "banned_until", "is_permanently_banned", "ban_reason"}},
      {"categories", {"name_en"}},
      {"units", {"name_en"}},
      {"customers", {"warehouse_id", "loyalty_points_balance"}},
      {"sales_invoices", {"created_by_user_id"}},
      {"expenses", {"warehouse_id"}},
      {"receipt_vouchers", {"warehouse_id"}},
      {"payment_vouchers", {"warehouse_id"}},
      {"accounts", {"sync_status", "cloud_id"}},
      {"journal_entries", {"sync_status", "cloud_id"}},
      {"journal_items", {"sync_status", "cloud_id"}},
  };
  const QRegularExpression create(QStringLiteral("CREATE TABLE IF NOT EXISTS (\\w+) \\("));
  QStringList out;
  for (const QString& statement : QString::fromUtf8(SCHEMA_SQL).split(QLatin1Char(';'))) {
    const QRegularExpressionMatch match = create.match(statement);
    if (!match.hasMatch()) {
      if (!statement.trimmed().isEmpty()) out.append(statement.trimmed());
      continue;
    }
    const QString table = match.captured(1);
    if (table == QLatin1String("customer_points_transactions")) continue;
    const QStringList drop = removed.value(table);
    QStringList definitions;
    const QStringList lines = statement.split(QLatin1Char('\n'));
    for (QString line : lines.mid(lines.indexOf(QRegularExpression(".*CREATE TABLE.*")) + 1)) {
      // The comment goes before the comma, which would otherwise not be at the end of the line.
      // Commas are put back by the join below, so dropping a table's last definition leaves none
      // dangling.
      line = line.section(QStringLiteral("--"), 0, 0).trimmed();
      if (line.endsWith(QLatin1Char(','))) line.chop(1);
      if (line.isEmpty() || line == QLatin1String(")")) continue;
      const QString first = line.section(QLatin1Char(' '), 0, 0);
      bool skip = drop.contains(first);
      for (const QString& column : drop) {
        // A foreign key on a dropped column goes with it. For customers, both a line starting with
        // "warehouse_id " and one starting with "FOREIGN KEY (warehouse_id" are left out.
        if (line.startsWith(QStringLiteral("FOREIGN KEY (%1)").arg(column))) skip = true;
      }
      if (!skip) definitions.append(line);
    }
    // Written without IF NOT EXISTS, so running the result where the table already exists fails
    // instead of silently keeping the newer layout.
    out.append(QStringLiteral("CREATE TABLE %1 (\n    %2\n)").arg(table, definitions.join(QStringLiteral(",\n    "))));
  }
  return out.join(QStringLiteral(";\n")) + QLatin1Char(';');
}

}  // namespace tarnu::testing
