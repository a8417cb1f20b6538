// The label page and the product card in the 1366x768 main window, in
// Arabic and in English: no text is wider than its widget. With
// TARNU_SHOT_DIR set the windows are also saved as PNG, to be looked at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "support/application_look.h"
#include "accounting_pos/ui/printing/barcode_transactions_page.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/catalogue/products_page.h"
#include "accounting_pos/ui/shell/style.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Shown on the page; a part scrolled out of the workspace counts as well,
// since the user scrolls to it.
bool shown(const QWidget* widget) { return widget->isVisible() && widget->width() > 0; }

// "kind 'text' needs N has M" for every text wider (or taller) than its widget.
QStringList texts_that_do_not_fit(QWidget* root) {
  // Every misfit is gathered before returning, so one failing run lists them all; an empty list
  // means that everything measured fits.
  QStringList found;
  // Equal sizes pass, since only need > have is recorded. Callers that add 1 to have allow one
  // pixel too few: text 18 high in a label with 17 gives 18 > 18 and passes, with 16 it gives 18 >
  // 17 and is listed.
  const auto check = [&found](const char* kind, const QString& text, int need, int have) {
    if (need > have) found << QStringLiteral("%1 '%2' needs %3 has %4").arg(QLatin1String(kind), text).arg(need).arg(have);
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!shown(label) || label->text().isEmpty()) continue;
    // A wrapped label has no single text width to compare, so the test asks how high the text
    // becomes at the current width; a lack of room shows as missing height.
    if (label->wordWrap()) {
      check("wrapped label", label->text(), label->heightForWidth(label->width()), label->height() + 1);
    } else {
      check("label", label->text(), label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
      check("label height", label->text(), label->fontMetrics().height(), label->contentsRect().height() + 1);
    }
  }
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    // The size hint already includes the style's padding and any icon, so nothing is added to it
    // as is done for bare text widths.
    if (!shown(button) || button->text().isEmpty()) continue;
    check("button", button->text(), button->sizeHint().width(), button->width() + 1);
  }
  for (QTabBar* bar : root->findChildren<QTabBar*>()) {
    if (!shown(bar)) continue;
    for (int i = 0; i < bar->count(); ++i)
      check("tab", bar->tabText(i), bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + 8, bar->tabRect(i).width());
  }
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    if (!shown(combo)) continue;
    // Only the current entry is measured, not the rest of the drop-down list. The combo's full
    // width is used here, arrow included, and 30 pixels of it must stay free: text 90 wide needs a
    // combo of 120.
    check("combo", combo->currentText(), combo->fontMetrics().horizontalAdvance(combo->currentText()) + 30, combo->width());
  }
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
    // The line edit inside an editable combo is a child of that combo, whose text was measured in
    // the loop above.
    if (!shown(edit) || qobject_cast<QComboBox*>(edit->parentWidget())) continue;
    const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (text.isEmpty()) continue;
    check("line edit", text, edit->fontMetrics().horizontalAdvance(text) + 8, edit->contentsRect().width());
  }
  for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
    if (!shown(table)) continue;
    const QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
      // A column that was never given a header item returns null here, and the next line
      // dereferences it. Skipping the column leaves out its cells too.
      if (table->isColumnHidden(c) || !table->horizontalHeaderItem(c)) continue;
      check("header", table->horizontalHeaderItem(c)->text(), header->sectionSizeHint(c), header->sectionSize(c));
      for (int r = 0; r < table->rowCount(); ++r)
        if (const QTableWidgetItem* item = table->item(r, c))
          check("cell", item->text(), table->fontMetrics().horizontalAdvance(item->text()) + 8, table->columnWidth(c));
    }
  }
  return found;
}

// The parameter is the language code. It selects the interface language in SetUp and ends the
// picture names, so the two runs do not overwrite each other's files.
class LabelCardLayoutTest : public CatalogScreenTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    apply_application_look();
    set_language(QString::fromLatin1(GetParam()));
    const qint64 drinks = category(QStringLiteral("مشروبات ساخنة"));
    sql_exec(QStringLiteral("UPDATE categories SET name_en = 'Hot drinks' WHERE id = ?"), {drinks});
    const qint64 coffee = category(QStringLiteral("قهوة مختصة"), drinks);
    const qint64 season = category(QStringLiteral("تقارير الموسم"));
    warehouse(QStringLiteral("مستودع الفرع الشمالي"));
    // The test types this barcode into the label page, so the two must stay the same.
    product(QStringLiteral("6281234567897"), QStringLiteral("قهوة عربية بالهيل 500 غرام"), 24, 1,
            {{"public_sale_price", 1234.5}, {"average_cost", 987.25}, {"name_en", "Arabic coffee 500 g"},
             {"main_category_id", drinks}, {"secondary_category_id", coffee}, {"analysis_category_1_id", season},
             {"description", "تحميص متوسط"}, {"has_expiry_date", 1}, {"expiry_date", "2027-03-31"}});
    product(QStringLiteral("P2"), QStringLiteral("شاي أخضر"), 3, 1, {{"public_sale_price", 12.5}, {"is_assembly", 1}});
    insert_test_user("boss", "Secret123", 1, "المدير");
  }
  void TearDown() override {
    // The stylesheet belongs to the application and would otherwise stay in force for later tests
    // in the same process.
    qApp->setStyleSheet(QString());
    CatalogScreenTest::TearDown();
  }
  QString lang() const { return QString::fromLatin1(GetParam()); }
  // Texts are measured in widget, while the picture is taken of shot, or of widget itself when
  // shot is null. The parents of widget must already be visible, because shown() skips whatever is
  // not.
  void check(QWidget* widget, const QString& name, QWidget* shot = nullptr) {
    widget->show();
    // Running the event loop lets the layouts settle; sizes read straight after show() may not be
    // final.
    QTest::qWait(30);
    const QString dir = qEnvironmentVariable("TARNU_SHOT_DIR");
    if (!dir.isEmpty()) {
      QDir().mkpath(dir);
      (shot ? shot : widget)->grab().save(QDir(dir).filePath(name + "_" + lang() + ".png"));
      // The workspace scrolled to its end as well.
      if (auto* area = shot ? shot->findChild<QScrollArea*>(QStringLiteral("classicWorkspaceScroll")) : nullptr) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QTest::qWait(30);
        shot->grab().save(QDir(dir).filePath(name + "_" + lang() + "_end.png"));
        // Back to the top, so that later pictures and the out_of_sight calls start from the
        // unscrolled page.
        area->verticalScrollBar()->setValue(0);
      }
    }
    const QStringList clipped = texts_that_do_not_fit(widget);
    EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << " " << GetParam() << ":\n" << clipped.join('\n').toStdString();
  }
};

TEST_P(LabelCardLayoutTest, BothScreensInTheMainWindow) {
  auto window = make_main_window(signed_in("boss", "Secret123"));
  const ShopScreen shop(*window);
  window->show();

  window->_show_page(QStringLiteral("barcodes"));
  auto* labels = qobject_cast<BarcodeTransactionsPage*>(workspace_widget(*window));
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->user.value("username"), QStringLiteral("boss"));
  labels->barcode_input->setText(QStringLiteral("6281234567897"));
  labels->_add_to_queue();
  labels->name_input->setText(QStringLiteral("Arabic coffee 500 g"));
  labels->price_input->setText(QStringLiteral("1234.50"));
  labels->_add_to_queue();
  check(labels, "barcodes_page", window.get());
  shoot_screen(*window, "barcodes_" + QString::fromLatin1(GetParam()));
  // Every button in sight without scrolling, the print buttons included.
  EXPECT_TRUE(out_of_sight(*window).isEmpty()) << out_of_sight(*window).join('\n').toStdString();

  // No menu opens the card; it is shown in the workspace as a page would be.
  window->_clear_workspace();
  // Created without a parent; adding it to the layout hands it to the workspace's widget, which
  // then owns and deletes it.
  auto* card = new ProductsPage(window->product_service, window->user);
  window->workspace_layout->addWidget(card);
  check(card, "product_card", window.get());
  auto* tabs = card->findChild<QTabWidget*>(QStringLiteral("classicTabs"));
  ASSERT_NE(tabs, nullptr);
  shoot_screen(*window, "product_card_" + QString::fromLatin1(GetParam()));
  // The whole card without scrolling: every tab's buttons, the tick boxes,
  // the dialogs' buttons and Close.
  for (int t = 0; t < tabs->count(); ++t) {
    // Widgets on a tab that is not current are not visible and would be skipped, so each tab is
    // brought to the front in turn. Tab 0 needs no second check(), as the card was measured once
    // before the loop.
    tabs->setCurrentIndex(t);
    if (t > 0) check(card, QStringLiteral("product_card_tab%1").arg(t), window.get());
    EXPECT_TRUE(out_of_sight(*window).isEmpty()) << "tab " << t << ":\n" << out_of_sight(*window).join('\n').toStdString();
  }

  // The dialog is on the stack with card as its parent. Being declared after window, it is
  // destroyed first and has left card's children by the time the card is deleted.
  ProductsListDialog list(window->product_service, acting_administrator_record(), card);
  list.resize(760, 520);
  check(&list, "items_list");
}

INSTANTIATE_TEST_SUITE_P(Languages, LabelCardLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu::testing
