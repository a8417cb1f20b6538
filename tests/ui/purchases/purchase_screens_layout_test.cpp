// At 1366x768, in Arabic and in English, no text of the purchase screens
// and their dialogs is cut off. With TARNU_SCREENSHOT_DIR set the test also
// saves what it checked as PNG files, to be looked at.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>

#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/purchases/purchase_returns_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

// Header captions that do not fit their column.
QStringList clipped_headers(QWidget* root) {
  QStringList clipped;
  for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
    if (!table->isVisible()) continue;
    QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
      if (table->isColumnHidden(c) || !table->horizontalHeaderItem(c)) continue;
      const QString text = table->horizontalHeaderItem(c)->text();
      const int needed = header->fontMetrics().horizontalAdvance(text) + 8;
      if (needed > header->sectionSize(c))
        clipped << QStringLiteral("header '%1' (%2 > %3)").arg(text).arg(needed).arg(header->sectionSize(c));
    }
  }
  return clipped;
}

class PurchaseScreensLayoutTest : public testing::CatalogScreenTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    testing::apply_program_look();
    set_language(GetParam());
    Record s = SupplierService().new_supplier_template();
    s.insert("name", "شركة التوريدات الحديثة");
    s.insert("phone", "0551234567");
    supplier_id = SupplierService().save_supplier(tarnu::testing::acting_administrator(), s);
    const qint64 item = product("P-100", "أرز بسمتي فاخر", 0.0);
    PurchaseService().complete_purchase(tarnu::testing::acting_administrator(),
                                        {{"supplier_id", supplier_id},
                                         {"warehouse_id", 1},
                                         {"payment_method", "نقد"},
                                         {"paid", 100},
                                         {"tax", 15}},
                                        {Record{{"product_id", item},
                                                {"product_name", "أرز بسمتي فاخر"},
                                                {"quantity", 12},
                                                {"unit_cost", 125.4875}}});
  }
  void check(QWidget* widget, const QString& name) {
    widget->show();
    // A maximised dialog takes the screen: 1366x768 as the shop's.
    if (widget->isWindow()) {
      widget->setWindowState(Qt::WindowNoState);
      widget->resize(widget->inherits("tarnu::PurchaseInvoiceDialog") ? QSize(1366, 768) : widget->size());
    }
    QApplication::processEvents();
    QStringList clipped = testing::clipped_texts(widget) + clipped_headers(widget);
    EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << ": " << clipped.join("; ").toStdString();
    const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!dir.isEmpty()) widget->grab().save(QStringLiteral("%1/%2_%3.png").arg(dir, name, GetParam()));
  }
  qint64 supplier_id = 0;
};

TEST_P(PurchaseScreensLayoutTest, PagesInTheMainWindow) {
  const QVariantMap boss = admin();
  auto window = testing::make_main_window(boss);
  const testing::ShopScreen shop(*window);
  window->show();
  for (const QString name : {"purchase_invoices", "suppliers", "purchase_returns"}) {
    window->_show_page(name);
    QWidget* page = testing::workspace_widget(*window);
    ASSERT_NE(page, nullptr) << name.toStdString();
    check(page, name);
    testing::shoot_screen(*window, name + "_" + QString::fromLatin1(GetParam()));
    // Every button in sight without scrolling.
    const QStringList hidden = testing::out_of_sight(*window);
    EXPECT_TRUE(hidden.isEmpty()) << name.toStdString() << ": " << hidden.join("; ").toStdString();
  }
}

TEST_P(PurchaseScreensLayoutTest, Dialogs) {
  const QVariantMap boss = admin();
  auto products_service = products;
  auto suppliers = std::make_shared<SupplierService>();
  auto purchases = std::make_shared<PurchaseService>();
  const Record stored = purchases->get_invoice(purchases->list_invoices().first().value("id").toLongLong());
  PurchaseInvoiceDialog editor(products_service, suppliers, purchases, std::make_shared<CashierService>(), boss, stored);
  editor.resize(1366, 768);
  check(&editor, "purchase_invoice_editor");
  SupplierDialog form(suppliers, suppliers->load_supplier(supplier_id), boss, Translator(GetParam()));
  check(&form, "supplier_form");
  SupplierStatementDialog statement("شركة التوريدات الحديثة",
                                    suppliers->load_supplier(supplier_id).value("transactions").toList(),
                                    Translator(GetParam()));
  check(&statement, "supplier_statement");
  PurchaseReturnsPage returns(purchases, boss);
  returns.resize(1366, 700);
  returns._spin(0)->setValue(2);
  check(&returns, "purchase_returns_filled");
}

INSTANTIATE_TEST_SUITE_P(Languages, PurchaseScreensLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
