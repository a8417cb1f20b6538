// At 1366x768, in Arabic and in English, no text of the customers and
// loyalty pages and of their dialogs is cut off. With TARNU_SHOT_DIR set the
// test also saves what it checked as PNG files, to be looked at.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>

#include "support/application_look.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/ui/shell/style.h"
#include "ui/customers/customer_pages_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

// Whether a widget is on screen: visible and not scrolled out of its
// scroll area's viewport.
bool on_screen(const QWidget* widget) {
  // Qt reports a widget as visible just when its ancestors are shown too, so nothing in a window
  // that was never shown gets measured. A width of zero leaves no text to judge.
  if (!widget->isVisible() || widget->width() <= 0) return false;
  // The nearest scroll area above the widget decides; a widget with none counts as on screen.
  // Overlap is enough: one row of pixels inside the viewport gets the whole widget checked.
  for (const QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
    if (const auto* area = qobject_cast<const QScrollArea*>(p)) {
      const QRect shown = area->viewport()->rect();
      const QRect place(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
      return shown.intersects(place);
    }
  }
  return true;
}

// Texts that do not fit their widget, as "kind 'text'" lines.
QStringList clipped_texts(QWidget* root) {
  QStringList clipped;
  const auto report = [&clipped](const char* kind, const QString& text, int need, int have) {
    clipped << QStringLiteral("%1 '%2' needs %3 has %4").arg(QString::fromLatin1(kind), text).arg(need).arg(have);
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!on_screen(label) || label->text().trimmed().isEmpty() || label->pixmap().isNull() == false) continue;
    // A wrapped label has its width fixed by the layout, so what can be lost is height. One pixel
    // of slack is allowed: with 40 pixels given, a need of 41 passes and 42 is reported.
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      if (need > label->height() + 1) report("wrapped label", label->text(), need, label->height());
    } else {
      // An unwrapped label can be cut both ways, so width and height are reported apart and one
      // label may appear twice.
      const int need = label->minimumSizeHint().width();
      if (need > label->width() + 1) report("label", label->text(), need, label->width());
      if (label->minimumSizeHint().height() > label->height() + 1)
        report("label height", label->text(), label->minimumSizeHint().height(), label->height());
    }
  }
  // Check boxes are QAbstractButtons as well, so this loop covers them along with the push
  // buttons.
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!on_screen(button) || button->text().isEmpty()) continue;
    const QSize need = button->sizeHint();
    if (need.width() > button->width() + 1) report("button", button->text(), need.width(), button->width());
    if (need.height() > button->height() + 2) report("button height", button->text(), need.height(), button->height());
  }
  for (QGroupBox* group : root->findChildren<QGroupBox*>()) {
    if (!on_screen(group)) continue;
    // The title is measured by itself with 30 pixels added: a title of 170 pixels needs a box of
    // at least 200.
    const int need = group->fontMetrics().horizontalAdvance(group->title()) + 30;
    if (need > group->width()) report("group", group->title(), need, group->width());
  }
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    // An editable combo is left to the next loop, which finds the line edit inside it.
    if (!on_screen(combo) || combo->isEditable()) continue;
    if (combo->sizeHint().width() > combo->width() + 1) report("combo", combo->currentText(), combo->sizeHint().width(), combo->width());
  }
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
    if (!on_screen(edit)) continue;
    // An empty field is judged by its placeholder, since that is the text a user sees there.
    const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (text.isEmpty()) continue;
    const int need = edit->fontMetrics().horizontalAdvance(text) + 8;
    // Room left for the text. With 200 pixels inside the frame, no text margins and a clear
    // button, 176 remain; a text 170 wide needs 178 and is reported.
    const int have = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() -
                     (edit->isClearButtonEnabled() ? 24 : 0);
    if (need > have) report("line edit", text, need, have);
  }
  for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
    if (!on_screen(table)) continue;
    const QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
      // Just the headings are measured, with no slack; cell texts are not looked at. A column
      // without a header item is skipped because its text is read through that item.
      if (table->isColumnHidden(c) || !table->horizontalHeaderItem(c)) continue;
      const QString text = table->horizontalHeaderItem(c)->text();
      const int need = header->sectionSizeHint(c);
      if (need > header->sectionSize(c)) report("header", text, need, header->sectionSize(c));
    }
  }
  return clipped;
}

// Does nothing unless the variable names a folder. The result of saving is not looked at, so a
// picture never decides a test.
void save_shot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(QDir(dir).filePath(name + ".png"));
}

class CustomerPagesLayoutTest : public testing::CustomerPagesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // The base set-up comes first: it creates the application that takes the look and the settings
    // service that stores the language. Both must be in place before a test builds its page.
    CustomerPagesTest::SetUp();
    apply_application_look();
    set_language(QString::fromLatin1(GetParam()));
    sql_exec("INSERT INTO warehouses (id, name) VALUES (2, 'فرع جدة التجاري الكبير')");
    // Long names and large figures give the layout something to strain on. The points go from
    // 12500 to 12000 in two entries, so the history has rows too.
    const qint64 a = customer("عبدالرحمن بن محمد الشهري", "0551234567", 12500);
    customer("Mohammed Al-Qahtani Trading", "+966500000000", 340);
    customers->adjust_points(tarnu::testing::acting_administrator(), a, -500,
                             "استبدال يدوي على فاتورة قديمة");
  }
  // The size a page gets in the main window's workspace at 1366x768.
  static constexpr QSize kWorkspace{1366, 600};
  QString lang() const { return QString::fromLatin1(GetParam()); }
  // Shows `widget`, saves a picture of it (or of `shot`) and checks its texts.
  void check(QWidget* widget, const QString& name, QWidget* shot = nullptr) {
    // Sizes are final only once the widget is shown and the event loop has run the pending layout,
    // hence the short wait before measuring.
    widget->show();
    QTest::qWait(30);
    // Saved ahead of the check, so a failing page leaves its picture as well.
    save_shot(shot ? shot : widget, name + "_" + lang());
    const QStringList clipped = clipped_texts(widget);
    EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << " " << GetParam() << ":\n"
                                   << clipped.join('\n').toStdString();
  }
  // Lets the test class call the helper without its namespace, which this file does not import.
  static void sql_exec(const QString& sql, const QVariantList& params = {}) { testing::sql_exec(sql, params); }
};

TEST_P(CustomerPagesLayoutTest, CustomersPageAndItsWindows) {
  CustomersPage page(customers, {{"id", 1}, {"role_id", 1}});
  page.resize(kWorkspace);
  check(&page, "customers_page");
  // Selecting a row fills current_customer_id, which the next line dereferences; without a
  // selection there would be no id to load.
  page.customers_table->setCurrentCell(1, 1);
  const Record loaded = customers->load_customer(*page.current_customer_id);
  CustomerDialog editor(customers, loaded, page.user, page.translator, &page);
  check(&editor, "customer_dialog");
  CustomerDialog blank(customers, customers->new_customer_template(), page.user, page.translator, &page);
  check(&blank, "customer_dialog_new");
  // The history and the statement are filled from the loaded record and shown without their modal
  // loop, which would otherwise wait for a user.
  page._load_points(loaded.value("points_transactions").toList());
  check(page.points_dialog, "points_history");
  page._load_transactions(loaded.value("transactions").toList());
  check(page.statement_dialog, "statement");
}

TEST_P(CustomerPagesLayoutTest, LoyaltyPageAndAdjustmentDialog) {
  LoyaltyPage page(customers, settings, {{"id", 1}, {"role_id", 1}});
  page.resize(kWorkspace);
  check(&page, "loyalty_page");
  // Picking a customer changes what the page shows, so it is checked a second time, and the dialog
  // below takes its id from this selection.
  page.customers_table->setCurrentCell(0, 0);
  LoyaltyPage::set_field_value(page.earn_delay_days, 7);
  check(&page, "loyalty_page_picked");
  AdjustPointsDialog dialog(&page, page._customers, page._selected_customer().value("id"));
  check(&dialog, "adjust_points");
}

// The pages as the main window shows them on a 1366x768 screen.
TEST_P(CustomerPagesLayoutTest, PagesInTheMainWindow) {
  // The user must be stored before signing in with the same name and password.
  testing::insert_test_user("boss", "Secret123", 1, "المدير");
  auto window = testing::make_main_window(testing::signed_in("boss", "Secret123"));
  window->resize(1366, 768);
  window->show();
  for (const QString name : {"customers", "loyalty"}) {
    window->_show_page(name);
    QWidget* page = testing::workspace_widget(*window);
    // Stops here on a missing page, since the lines below dereference it.
    ASSERT_NE(page, nullptr) << name.toStdString();
    EXPECT_TRUE(page->inherits(name == "customers" ? "tarnu::CustomersPage" : "tarnu::LoyaltyPage"));
    // The window's own bars belong to the shell; the page is checked here.
    check(page, "main_window_" + name, window.get());
  }
}

// The three tests run once per language, six runs in all; a failure message carries the language
// code.
INSTANTIATE_TEST_SUITE_P(Languages, CustomerPagesLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
