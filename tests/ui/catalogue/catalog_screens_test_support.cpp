/*
 * Prepares what a catalogue screen test runs on and clears it away afterwards. SetUp lets the base
 * fixture prepare the database, moves TMPDIR to a private folder, installs the scripted prompter
 * and creates the services; TearDown removes the prompter before putting the environment back. The
 * helpers then shape the stored data: products, categories and warehouses pass through the
 * services, while settings, sales and a failing audit log are written with plain SQL. Screens
 * built later in a test read the resulting rows.
 */
#include "ui/catalogue/catalog_screens_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

void type_into(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    // QTest::keyClick takes a Latin character and works out its key code. Other letters have no
    // such code, so they travel as the text of an unknown key, with press and release sent
    // separately.
    if (ch.unicode() < 128) {
      QTest::keyClick(widget, ch.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

void CatalogScreenTest::SetUp() {
  PreparedDbTest::SetUp();
  ensure_gui_app();
  // Printouts land in a folder under the temporary folder named after the
  // user; tests running side by side would share it and read each other's
  // pages of the same number.
  saved_temp_ = qgetenv("TMPDIR");
  // qgetenv gives an empty array both for an unset and for an empty variable; this flag lets
  // TearDown tell the two apart.
  had_temp_ = qEnvironmentVariableIsSet("TMPDIR");
  own_temp_ = std::make_unique<QTemporaryDir>();
  qputenv("TMPDIR", own_temp_->path().toUtf8());
  prompts = std::make_shared<ScriptedPrompter>();
  scoped_prompter = std::make_unique<ScopedPrompter>(prompts);
  products = std::make_shared<ProductService>();
  inventory = std::make_shared<InventoryService>();
}

void CatalogScreenTest::TearDown() {
  scoped_prompter.reset();
  if (had_temp_) qputenv("TMPDIR", saved_temp_); else qunsetenv("TMPDIR");
  // The folder is deleted with its object, so this comes after TMPDIR has stopped pointing at it.
  own_temp_.reset();
}

QVariantMap CatalogScreenTest::user_with(const QStringList& permissions, const QString& username) {
  const qint64 id = insert_test_user(username, QStringLiteral("Secret123"), 2, username + QStringLiteral(" Person"));
  grant_rights(id, permissions);  // the services read the rights from the stored account
  return QVariantMap{{"id", id},
                     {"username", username},
                     {"full_name", username + QStringLiteral(" Person")},
                     {"role_id", 2},
                     {"permissions", QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(permissions)).toJson(QJsonDocument::Compact))},
                     {"default_warehouse_id", 1}};
}

QVariantMap CatalogScreenTest::admin() {
  const qint64 id = insert_test_user(QStringLiteral("boss"), QStringLiteral("Secret123"), 1, QStringLiteral("Boss Person"));
  return QVariantMap{{"id", id}, {"username", "boss"}, {"full_name", "Boss Person"}, {"role_id", 1},
                     {"permissions", "[]"}, {"default_warehouse_id", 1}};
}

void CatalogScreenTest::set_language(const QString& language) {
  sql_exec(QStringLiteral("INSERT INTO system_settings (key, value) VALUES ('app_language', ?) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
           {language});
}

qint64 CatalogScreenTest::warehouse(const QString& name) { return inventory->create_warehouse(testing::acting_administrator(), name); }

qint64 CatalogScreenTest::category(const QString& name, std::optional<qint64> parent) {
  return products->create_category(tarnu::testing::acting_administrator(), name, parent);
}

qint64 CatalogScreenTest::product(const QString& code, const QString& name, double quantity, qint64 warehouse_id,
                                  const QVariantMap& extra) {
  Record record{{"code", code}, {"name_ar", name}, {"main_unit_id", 1}};
  for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) record.insert(it.key(), it.value());
  // Opening and current balance start out equal; sell_from_stock later lowers just the current
  // one.
  return products->save_product(testing::acting_administrator(), 
      record, {Record{{"warehouse_id", warehouse_id}, {"opening_balance", quantity}, {"current_balance", quantity}}});
}

void CatalogScreenTest::sell_from_stock(qint64 product_id, qint64 warehouse_id, double quantity) {
  local_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE product_stocks SET current_balance = current_balance - ? "
                             "WHERE product_id = ? AND warehouse_id = ?"),
              {quantity, product_id, warehouse_id});
    // The movement carries the sign of the change: selling 1 stores -1, matching the balance that
    // fell by 1.
    c.execute(QStringLiteral("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type) "
                             "VALUES (?, ?, ?, 'sale')"),
              {product_id, warehouse_id, -quantity});
  });
}

void CatalogScreenTest::break_audit_trail() {
  // RAISE(ABORT) in a BEFORE INSERT trigger fails the insert itself, so the caller gets a database
  // error instead of a silently missing row.
  sql_exec(QStringLiteral("CREATE TRIGGER audit_unavailable BEFORE INSERT ON audit_logs "
                          "BEGIN SELECT RAISE(ABORT, 'audit trail unavailable'); END"));
}

qint64 CatalogScreenTest::audit_rows(const QString& entity_type) {
  return sql_value(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE entity_type = ?"), {entity_type})
      .toLongLong();
}

}  // namespace tarnu::testing
