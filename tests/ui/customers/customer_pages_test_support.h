#pragma once

// Shared set-up of the customers and loyalty page tests: a protected
// prepared database with the real services, the application language, a
// scripted prompter and small builders of customers and points rows.

#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/settings_service.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

class CustomerPagesTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    prompts = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    customers = std::make_shared<CustomerService>();
    settings = std::make_shared<SettingsService>();
  }
  void TearDown() override {
    scoped.reset();
    ProtectedDbTest::TearDown();
  }

  void set_language(const QString& language) { settings->save_system_setting("app_language", language); }
  void set_setting(const QString& key, const QString& text) {
    sql_exec("UPDATE system_settings SET value = ? WHERE key = ?", {text, key});
    if (sql_value("SELECT COUNT(*) FROM system_settings WHERE key = ?", {key}).toInt() == 0)
      sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, 'number')", {key, text});
  }

  // A customer stored through the service; returns its id.
  qint64 customer(const QString& name, const QString& phone = QString(), qint64 points = 0) {
    Record record = customers->new_customer_template();
    record.insert("name", name);
    record.insert("phone", phone);
    const qint64 id = customers->save_customer(tarnu::testing::acting_administrator(), record);
    if (points != 0)
      customers->adjust_points(tarnu::testing::acting_administrator(), id, points, QStringLiteral("رصيد"));
    return id;
  }
  QString code_of(qint64 id) { return sql_value("SELECT code FROM customers WHERE id = ?", {id}).toString(); }

  // A cell's text without the direction marks added for display.
  static QString shown(const QTableWidget* table, int r, int c) {
    return table->item(r, c) ? QString(table->item(r, c)->text()).remove(QChar(0x200E)) : QString();
  }
  // The texts of one table column, top to bottom, and of one row.
  static QStringList column(const QTableWidget* table, int c) {
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r) texts << shown(table, r, c);
    return texts;
  }
  static QStringList row(const QTableWidget* table, int r) {
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c) texts << shown(table, r, c);
    return texts;
  }

  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  std::shared_ptr<CustomerService> customers;
  std::shared_ptr<SettingsService> settings;
};

}  // namespace tarnu::testing
