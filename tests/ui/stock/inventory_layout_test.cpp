// The stock window and its two dialogs on a 1366x768 screen, in Arabic and
// in English: no label, button, check box or column header is narrower than
// its text. With TARNU_SCREENSHOT_DIR set, each view is also saved as PNG.

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>

#include "accounting_pos/app.h"
#include "accounting_pos/ui/shell/style.h"
#include "ui/stock/inventory_test_support.h"

namespace tarnu::testing {
namespace {

// The look of the running program: its font and its style sheet.
class InventoryLayoutTest : public InventoryWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The font and the style sheet go on before a test opens its window, because the widths measured
  // below depend on both.
  void SetUp() override {
    InventoryWindowTest::SetUp();
    load_application_font();
    apply_application_style();
  }
  // The style sheet belongs to the application object, which later tests in the same process
  // share, so it is cleared here.
  void TearDown() override {
    InventoryWindowTest::TearDown();
    qApp->setStyleSheet(QString());
  }
};

QString describe(const QWidget* widget, const QString& text) {
  return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text);
}

// Every visible text of `root` that does not fit its widget.
QStringList clipped_texts(QWidget& root) {
  QStringList clipped;
  for (QLabel* label : root.findChildren<QLabel*>()) {
    // isVisibleTo() asks about visibility relative to the root, so widgets hidden inside it are
    // left out. Word-wrapped labels are skipped because the width of their text on one line says
    // nothing about whether it fits.
    if (!label->isVisibleTo(&root) || label->text().isEmpty() || label->wordWrap()) continue;
    const int need = label->fontMetrics().horizontalAdvance(label->text());
    // An unset indent is -1, which max() turns into 0 so that it does not add room. Contents 100
    // px wide with a margin of 2 leave 96 px for text.
    const int room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
    if (need > room) clipped << describe(label, label->text()) + QStringLiteral(" %1 > %2").arg(need).arg(room);
  }
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(&root) || button->text().isEmpty()) continue;
    // A button's size hint already counts its text, padding and indicator, so the whole widths are
    // compared. Check boxes come through here too, as they are abstract buttons.
    if (button->width() < button->sizeHint().width()) {
      clipped << describe(button, button->text()) +
                     QStringLiteral(" %1 < %2").arg(button->width()).arg(button->sizeHint().width());
    }
  }
  for (QTableWidget* table : root.findChildren<QTableWidget*>()) {
    if (!table->isVisibleTo(&root)) continue;
    // The header sections as the style sheet draws them: the stock grid's in
    // 12 px bold with 4 px padding and a 1 px border, the others in the
    // header's font, bold, with 8 px padding.
    QHeaderView* header = table->horizontalHeader();
    const bool stock_grid = table->objectName() == QLatin1String("inventoryGrid");
    QFont section_font = header->font();
    if (stock_grid) section_font.setPixelSize(12);
    section_font.setBold(true);
    const QFontMetrics metrics(section_font);
    // Gives 9 px for the stock grid and 16 px for other tables. The same figure serves below as
    // the space lost across and down, so it has to follow the style sheet.
    const int overhead = stock_grid ? 2 * 4 + 1 : 2 * 8;
    const bool wraps = header->defaultAlignment().toInt() & Qt::TextWordWrap;
    for (int column = 0; column < table->columnCount(); ++column) {
      const QTableWidgetItem* item = table->horizontalHeaderItem(column);
      if (table->isColumnHidden(column) || !item || item->text().isEmpty()) continue;
      const int room = header->sectionSize(column);
      const int need = metrics.horizontalAdvance(item->text()) + overhead;
      if (need <= room) continue;
      if (wraps) {
        // Wrapped: every line must fit across, and all lines down.
        const QRect lines = metrics.boundingRect(QRect(0, 0, room - overhead, 1000),
                                                 Qt::AlignCenter | Qt::TextWordWrap, item->text());
        if (lines.width() <= room - overhead && lines.height() + overhead <= header->height()) continue;
      }
      clipped << QStringLiteral("header \"%1\" %2 > %3").arg(item->text()).arg(need).arg(room);
    }
  }
  return clipped;
}

void screenshot(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  // Without a folder the function ends before the wait, so ordinary runs lose no time here.
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QTest::qWait(300);  // let the X server show the last paint
  // Grabbing the screen catches a dialog together with the window behind it. Where the platform
  // gives no picture, or one under 100 px wide, the widget paints itself instead.
  QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
  if (picture.isNull() || picture.size().width() < 100) picture = widget.grab();
  picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Showing and laying out post further events, so the queue is worked through several times before
// sizes are read.
void settle(QWidget& widget) {
  widget.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST_P(InventoryLayoutTest, NoTextIsClipped) {
  const QString language = QString::fromLatin1(GetParam());
  set_setting(QStringLiteral("app_language"), language);
  new_warehouse(QStringLiteral("فرع الشمال"));
  product({"A-100", QStringLiteral("حليب كامل الدسم"), 12, 6.5, 4.2375, QStringLiteral("6281000000011"), 1,
           QStringLiteral("2027-02-01")});
  product({"B-200", QStringLiteral("أرز بسمتي"), -2, 5, 3});
  product({"C-300", QStringLiteral("شاي أخضر"), 40, 12, 8});
  InventoryPage& page = open();
  window->move(0, 0);
  settle(*window);
  ASSERT_LE(window->width(), 1366);
  ASSERT_LE(window->height(), 768);
  const QStringList window_clips = clipped_texts(*window);
  EXPECT_TRUE(window_clips.isEmpty()) << language.toStdString() << "\n" << window_clips.join('\n').toStdString();
  page.stock_table->selectRow(1);
  screenshot(*window, QStringLiteral("stock_window_") + language);

  const auto check_dialog = [&](const QString& button_text, const QString& name) {
    // The handler refers to this call's parameters, so it is valid only during the click below.
    // The next call replaces it, and the test clears it at the end.
    prompts->on_dialog = [&](QDialog& dialog) {
      dialog.move(60, 60);
      settle(dialog);
      EXPECT_EQ(dialog.size(), QSize(980, 560));
      const QStringList clips = clipped_texts(dialog);
      EXPECT_TRUE(clips.isEmpty()) << name.toStdString() << " " << language.toStdString() << "\n"
                                   << clips.join('\n').toStdString();
      button(dialog, page.tr_text(QStringLiteral("action.add")))->click();
      // Both tables are page members, so the one whose window is this dialog decides which dialog
      // is open.
      QTableWidget* lines = page.adjustment_table && page.adjustment_table->window() == &dialog
                                ? page.adjustment_table.data()
                                : page.transfer_table.data();
      EXPECT_EQ(lines->rowCount(), 1);
      screenshot(dialog, name + QLatin1Char('_') + language);
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(button(page, button_text), Qt::LeftButton);
  };
  check_dialog(page.tr_text(QStringLiteral("inventory.adjust_balance")), QStringLiteral("stock_count"));
  check_dialog(page.tr_text(QStringLiteral("inventory.transfer")), QStringLiteral("transfer"));
  prompts->on_dialog = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, InventoryLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu::testing
