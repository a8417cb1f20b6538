// At 1366x768, in Arabic and in English, no text of the products page, the
// item dialog or the categories, units and warehouses dialogs is cut off.
// With TARNU_SCREENSHOT_DIR set, each screen is also saved there as PNG.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/app.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu::testing {
namespace {

// The part of the 1366x768 screen the main window gives its pages (below
// the top bar and menu strip, above the status bar).
const QSize kWorkspace(1366, 560);
// Dialogs are fitted to this size, and no screen may end up larger than it once shown.
const QSize kScreen(1366, 768);

// The width of the longest line: a text of two lines, 40 and 70 pixels wide, needs 70, not 110.
int text_width(const QWidget* widget, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
  return widest;
}

// Every text a user would read that does not fit its widget.
QStringList clipped_texts(QWidget* root) {
  QStringList found;
  // Adds an entry only when the need exceeds the space, so an exact fit passes. A label that needs
  // 60 and has 50 is listed with its class, its text and both numbers.
  const auto report = [&](const QWidget* w, const QString& what, int need, int have) {
    if (need > have) found << QStringLiteral("%1 '%2' needs %3, has %4").arg(w->metaObject()->className(), what).arg(need).arg(have);
  };
  // Goes through children at every depth. The first cast that succeeds decides how a widget is
  // measured, and widgets of other kinds are passed over.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // Judged relative to the root, so what is hidden inside the screen is skipped, such as the
    // pages of tabs that are not open.
    if (!w->isVisibleTo(root)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) continue;
      const QRect box = label->contentsRect();
      // A wrapped label adapts to its width, so only its height can fall short. An unwrapped one
      // is checked both ways.
      if (label->wordWrap()) {
        report(label, label->text(), label->heightForWidth(label->width()), label->height());
      } else {
        report(label, label->text(), text_width(label, label->text()), box.width());
        report(label, label->text(), label->sizeHint().height(), label->height());
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // Buttons without text have nothing to cut off, and those that belong to a tab bar are left
      // out.
      if (button->text().isEmpty() || qobject_cast<QTabBar*>(button->parentWidget())) continue;
      // The size hint covers the text together with the padding the style puts around it, so it is
      // used in place of the bare text width.
      report(button, button->text(), button->sizeHint().width(), button->width());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      report(group, group->title(), text_width(group, group->title()) + 16, group->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // Only a placeholder is checked for width; typed text may be longer than its field and
      // scroll. The edit inside a combo box is left to the combo's own check.
      if (edit->text().isEmpty() && !edit->placeholderText().isEmpty() && !qobject_cast<QComboBox*>(edit->parentWidget()))
        report(edit, edit->placeholderText(), text_width(edit, edit->placeholderText()) + 12, edit->width());
      // The text area the style leaves inside the frame and padding.
      QStyleOptionFrame option;
      // QLineEdit keeps the method that fills this option protected, so the option is put together
      // here from the widget's public state.
      option.initFrom(edit);
      option.rect = edit->rect();
      option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
      option.state |= QStyle::State_Sunken;
      const QRect text_area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
      // Measures the height of the drawn glyphs, not the full line height, so the field is
      // reported only when the strokes themselves would be cut.
      report(edit, shown, edit->fontMetrics().tightBoundingRect(shown).height(), text_area.height());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Each entry is measured, not just the current one, since the user can pick another. With
      // the allowance of 36, an entry 100 pixels wide needs a combo of 136.
      for (int i = 0; i < combo->count(); ++i)
        report(combo, combo->itemText(i), text_width(combo, combo->itemText(i)) + 36, combo->width());
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      // The bar's size hint holds every tab unelided.
      report(tabs, tabs->tabText(tabs->count() - 1), tabs->sizeHint().width(), tabs->width());
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
      for (int c = 0; c < table->columnCount(); ++c) {
        // A hidden column reports a width of 0, so without this each of its texts would count as
        // cut off.
        if (table->isColumnHidden(c)) continue;
        const int width = table->columnWidth(c);
        if (auto* header = table->horizontalHeaderItem(c))
          report(table, header->text(), text_width(table->horizontalHeader(), header->text()) + 12, width);
        // Cells that were never given an item are passed over.
        for (int r = 0; r < table->rowCount(); ++r)
          if (auto* item = table->item(r, c)) report(table, item->text(), text_width(table, item->text()) + 8, width);
      }
    }
  }
  return found;
}

class CatalogLayoutTest : public CatalogScreenTest {
 protected:
  // The base class goes first, because the helpers below work on what it sets up. The font and the
  // style have to be in place before a screen is built, as the measurements depend on both.
  void SetUp() override {
    CatalogScreenTest::SetUp();
    load_application_font();
    apply_application_style();
    const qint64 drinks = category(QStringLiteral("مشروبات ساخنة"));
    sql_exec(QStringLiteral("UPDATE categories SET name_en = 'Hot drinks' WHERE id = ?"), {drinks});
    category(QStringLiteral("قهوة مختصة"), drinks);
    products->create_unit(tarnu::testing::acting_administrator(), QStringLiteral("علبة كبيرة"),
                          QStringLiteral("BOX"), QStringLiteral("Big box"));
    // The id is kept for the item dialog. The long names and the prices with decimals give the
    // columns and fields realistic widths to hold.
    item = product(QStringLiteral("1000000017"), QStringLiteral("قهوة عربية بالهيل 500 غرام"), 24, 1,
                   {{"public_sale_price", 1234.5}, {"average_cost", 987.25}, {"name_en", "Arabic coffee 500 g"},
                    {"main_category_id", drinks}});
    // A unit cost with all four of its decimals, as purchases leave it.
    sql_exec(QStringLiteral("UPDATE products SET average_cost = 987.2513 WHERE id = ?"), {item});
    product(QStringLiteral("P2"), QStringLiteral("شاي أخضر"), 3, 1, {{"public_sale_price", 12.5}});
    warehouse(QStringLiteral("مستودع الفرع الشمالي"));
  }
  void TearDown() override {
    // The style sheet belongs to the whole application, so it is removed here to keep later tests
    // in the same program from running with it.
    qApp->setStyleSheet(QString());
    CatalogScreenTest::TearDown();
  }

  // Shows one screen, measures it and hides it again. The order matters: sizes are final only
  // after the window is exposed and the pending layout events have run. Without a size the screen
  // is treated as a dialog.
  void check(QWidget& screen, const QString& name, std::optional<QSize> size) {
    // A dialog opens at its fitted size on the 1366x768 screen.
    screen.resize(size ? *size : fitted_size(&screen, kScreen));
    screen.show();
    // A failure here leaves only this function; the test goes on to the next screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QApplication::processEvents();
    // Checked after showing, since a layout's minimum size can make a window larger than the size
    // it was given.
    EXPECT_LE(screen.width(), kScreen.width()) << name.toStdString();
    EXPECT_LE(screen.height(), kScreen.height()) << name.toStdString();
    const QStringList clipped = clipped_texts(&screen);
    EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << ":\n" << clipped.join(QLatin1Char('\n')).toStdString();
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    // An unset variable reads as empty, and then nothing is written. The checks above do not stop
    // the function, so a screen with cut texts is saved too, for example as units_dialog_en.png.
    if (!folder.isEmpty()) {
      QDir().mkpath(folder);
      screen.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
    screen.hide();
  }

  qint64 item = 0;
  // Fetches the record on first use and keeps it, so both language rounds work as the same user.
  QVariantMap admin_record() {
    if (admin_.isEmpty()) admin_ = admin();
    return admin_;
  }
  QVariantMap admin_;
};

TEST_F(CatalogLayoutTest, NoTextIsCutOffInEitherLanguage) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    // Switched before any screen of the round is built; each screen is then created anew in that
    // language.
    set_language(language);
    const QVariantMap user = admin_record();
    {
      // The page gets the fixed workspace size, as it sits inside the main window. The dialogs
      // below pass no size and are fitted to the screen instead.
      ProductsOverviewPage page(products, user);
      check(page, QStringLiteral("products_page_") + language, kWorkspace);
    }
    {
      ProductMaterialDialog dialog(products, acting_administrator_record(), item, 1);
      check(dialog, QStringLiteral("item_dialog_") + language, std::nullopt);
    }
    {
      CategoriesDialog dialog(products, user);
      check(dialog, QStringLiteral("categories_dialog_") + language, std::nullopt);
    }
    {
      UnitsDialog dialog(products, user);
      check(dialog, QStringLiteral("units_dialog_") + language, std::nullopt);
    }
    {
      // Built on the inventory service, unlike the other screens here, which take the products
      // service.
      WarehousesDialog dialog(inventory, user);
      check(dialog, QStringLiteral("warehouses_dialog_") + language, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
