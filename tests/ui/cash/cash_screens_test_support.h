#pragma once

// Shared set-up of the cash screens' tests: a protected prepared database
// with the real services, a cashier user, the language and a scripted prompter.

#include <QApplication>
#include <QTableWidget>
#include <memory>

#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/settings_service.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

inline const QStringList kScreenRights{"expenses.manage", "receipts.manage", "payments.manage", "journals.manage",
                                       "cashier.manage"};

class CashScreensTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    prompts = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    cashier = std::make_shared<CashierService>();
    expenses = std::make_shared<ExpenseService>();
    journals = std::make_shared<JournalService>();
    cashier_id = insert_test_user(QStringLiteral("cashier"), QStringLiteral("Secret123"), 2, QStringLiteral("سالم"));
    // His stored account holds the rights of these screens' menu entries:
    // the services check the account, not the signed-in record.
    grant_rights(cashier_id, kScreenRights);
  }
  void TearDown() override {
    scoped.reset();
    ProtectedDbTest::TearDown();
  }

  void set_language(const QString& language) { SettingsService().save_system_setting("app_language", language); }

  // The signed-in record of the cashier with these permission codes.
  QVariantMap user(const QStringList& permissions = {}) const {
    return {{"id", cashier_id}, {"username", "cashier"}, {"full_name", "سالم"}, {"role_id", 2},
            {"default_warehouse_id", 1}, {"permissions", permissions}};
  }

  static QString cell(const QTableWidget* table, int r, int c) {
    return table->item(r, c) ? table->item(r, c)->text() : QString();
  }

  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  std::shared_ptr<CashierService> cashier;
  std::shared_ptr<ExpenseService> expenses;
  std::shared_ptr<JournalService> journals;
  qint64 cashier_id = 0;
};

}  // namespace tarnu::testing
