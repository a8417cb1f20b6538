#pragma once

// Shared set-up of the sales register and returns tests: a protected
// prepared database with the real services, a seller with a shift, an
// administrator and a clerk, and short sale builders.

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "utils/protected_db.h"

namespace tarnu::testing {

// pdfinfo's report of the boxes of a PDF.
inline QString pdf_info(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), path});
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The width in points of a PDF's first page.
inline double media_width(const QString& path) {
  const QString info = pdf_info(path);
  const QStringList box = info.section("MediaBox:", 1).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts);
  return box.size() == 4 ? box[2].toDouble() : -1.0;
}

// Shown, a preview holds every button of its tool bar, Print included, and
// none is hidden behind the tool bar's extension; it opens large enough
// where the screen allows.
inline void expect_whole_tool_bar(QPrintPreviewDialog& preview) {
  preview.show();
  QTest::qWait(30);
  auto* bar = preview.findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  const QRect room = preview.screen()->availableGeometry();
  if (bar->sizeHint().width() + 40 <= room.width() - 20) {
    EXPECT_GE(preview.width(), bar->sizeHint().width());
    EXPECT_GE(preview.height(), std::min(700, room.height() - 60));
    for (QWidget* extension : bar->findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
      EXPECT_FALSE(extension->isVisible());
  } else {
    EXPECT_EQ(preview.width(), room.width() - 20);
  }
  preview.hide();
}

class SalesPagesTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    prompts = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    sales = std::make_shared<SalesService>();
    settings = std::make_shared<SettingsService>();
    admin = {{"id", insert_test_user("boss", "Secret#2024", 1, "المدير")},
             {"username", "boss"}, {"role_id", 1}, {"full_name", "المدير"}, {"default_warehouse_id", 1}};
    clerk = {{"id", insert_test_user("clerk", "Secret#2024", 2, "الموظف")},
             {"username", "clerk"}, {"role_id", 2}, {"full_name", "الموظف"},
             {"permissions", QStringList{"sales.view", "sales_returns.manage"}}};
  }
  void TearDown() override {
    scoped.reset();
    ProtectedDbTest::TearDown();
  }

  void set_setting(const QString& key, const QString& text, const QString& type = QStringLiteral("text")) {
    sql_exec("DELETE FROM system_settings WHERE key = ?", {key});
    sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, ?)", {key, text, type});
  }
  void set_language(const QString& language) { set_setting("app_language", language); }
  void no_vat() { set_setting("default_tax_rate", "0", "number"); }

  static Record line(qint64 product, double quantity, double price, double discount = 0.0,
                     const QString& name = QStringLiteral("صنف")) {
    return Record{{"product_id", product}, {"product_name", name}, {"quantity", quantity},
                  {"unit_price", price},   {"discount", discount}};
  }
  // A sale by the administrator; `header` adds or overrides keys.
  Record sell(const Records& lines, Record header = {}) {
    Record invoice{{"customer_id", 1}, {"payment_method", PAYMENT_CASH}, {"created_by_user_id", admin["id"]}};
    for (auto it = header.cbegin(); it != header.cend(); ++it) invoice.insert(it.key(), it.value());
    return sales->complete_sale(tarnu::testing::acting_administrator(), invoice, lines);
  }
  qint64 open_shift(double opening = 100.0) {
    return CashierService().open_session(admin["id"].toLongLong(), opening).value("id").toLongLong();
  }
  // Net balance (debit - credit) of a chart account over all entries.
  static double account(const QString& code) {
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                     "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?",
                     {code})
        .toDouble();
  }
  // Receivables in the books less the customers' ledger: 0 when they agree.
  static double reconciliation() {
    const double ledger =
        sql_value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions").toDouble();
    return round3(account(QStringLiteral("1201")) - ledger);
  }
  // Alters a stored sale's total behind the application's back, with the
  // sqlite3 tool on the database file.
  static void tamper(qint64 invoice_id) {
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"),
               {DB_PATH(), QStringLiteral("UPDATE sales_invoices SET total = total + 100 WHERE id = %1;").arg(invoice_id)});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
      sql_exec("UPDATE sales_invoices SET total = total + 100 WHERE id = ?", {invoice_id});
  }

  static QStringList column(const QTableWidget* table, int c) {
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r) texts << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return texts;
  }

  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  std::shared_ptr<SalesService> sales;
  std::shared_ptr<SettingsService> settings;
  QVariantMap admin;
  QVariantMap clerk;
};

}  // namespace tarnu::testing
