// At 1366x768, in Arabic and in English, no text of the purchase screens
// and their dialogs is cut off. With TARNU_SCREENSHOT_DIR set the test also
// saves what it checked as PNG files, to be looked at.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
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

// Field texts and placeholders wider than the room their field gives them,
// and texts whose widget lies outside its window, as
// "class 'text' (needed > room)".
QStringList clipped_fields(QWidget* window) {
  QStringList clipped;
  const auto note = [&](QWidget* widget, const QString& text, int needed, int room) {
    if (!text.isEmpty() && needed > room)
      clipped << QStringLiteral("%1 '%2' (%3 > %4)")
                     .arg(QString::fromLatin1(widget->metaObject()->className()), text)
                     .arg(needed)
                     .arg(room);
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      // The style's room inside the frame and padding, less the text margins
      // and the two pixels a line edit keeps on each side.
      QStyleOptionFrame option;
      option.initFrom(line);
      option.rect = line->contentsRect();
      option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
      const QMargins margins = line->textMargins();
      const int room = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line).width() -
                       margins.left() - margins.right() - 4;
      note(line, line->displayText(), metrics.horizontalAdvance(line->displayText()), room);
      note(line, line->placeholderText(), metrics.horizontalAdvance(line->placeholderText()), room);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      option.frame = combo->hasFrame();
      option.currentText = combo->currentText();
      const int room =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
      note(combo, combo->currentText(), metrics.horizontalAdvance(combo->currentText()), room);
    }
    // Within its window: a layout squeezed below its least size lets the
    // window's edge cut what its widgets still show whole.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* line = qobject_cast<QLineEdit*>(widget))
      text = line->displayText().isEmpty() ? line->placeholderText() : line->displayText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) text = combo->currentText();
    const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!text.isEmpty() && !window->rect().contains(place))
      clipped << QStringLiteral("%1 '%2' outside the window (%3,%4 %5x%6)")
                     .arg(QString::fromLatin1(widget->metaObject()->className()), text)
                     .arg(place.x())
                     .arg(place.y())
                     .arg(place.width())
                     .arg(place.height());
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

// The editor opens maximised on the shop's 1366x768 screen; where no window
// manager maximises it, or once restored, it takes its least size, which
// must fit that screen too. At both, for a new invoice and a stored one,
// every caption, field text and placeholder shows whole and inside the
// window.
TEST_P(PurchaseScreensLayoutTest, TheEditorShowsEveryTextWholeOnTheShopsScreen) {
  const QVariantMap boss = admin();
  auto suppliers = std::make_shared<SupplierService>();
  auto purchases = std::make_shared<PurchaseService>();
  const Record stored = purchases->get_invoice(purchases->list_invoices().first().value("id").toLongLong());
  const QSize screen(1366, 768);
  for (const auto& [name, invoice] : {std::pair{"new", Record()}, std::pair{"stored", stored}}) {
    PurchaseInvoiceDialog editor(products, suppliers, purchases, std::make_shared<CashierService>(), boss, invoice);
    const QSize least = editor.minimumSize();
    EXPECT_LE(least.width(), screen.width()) << name;
    for (const auto& [size_name, size] : {std::pair{"maximised", screen}, std::pair{"least", least}}) {
      SCOPED_TRACE(std::string(name) + " " + size_name);
      editor.setWindowState(Qt::WindowNoState);
      editor.resize(size);
      editor.show();
      QApplication::processEvents();
      ASSERT_EQ(editor.size(), size);
      const QStringList clipped = testing::clipped_texts(&editor) + clipped_fields(&editor) + clipped_headers(&editor);
      EXPECT_TRUE(clipped.isEmpty()) << clipped.join("; ").toStdString();
      const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!dir.isEmpty())
        editor.grab().save(QStringLiteral("%1/purchase_invoice_editor_%2_%3_%4.png").arg(dir, name, size_name, GetParam()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PurchaseScreensLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
