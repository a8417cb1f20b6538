// At 1366x768, in Arabic and in English, no text of the cashier, expenses
// and journal pages, of their dialogs and of the price inquiry is cut off.
// With TARNU_SHOT_DIR set the test also saves what it checked as PNG files.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QTableWidget>

#include "accounting_pos/ui/cash/cashier_page.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/pos/price_inquiry_dialog.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "ui/cash/cash_screens_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "ui/settings/settings_dialogs_test_support.h"

namespace tarnu {
namespace {

// Labels and buttons (the shared check), then line edits, combos and table headers.
QStringList cut_texts(QWidget* root) {
  // The shared check supplies the first entries and the loops below append theirs, so an empty
  // list means nothing visible is cut.
  QStringList cut = testing::clipped_texts(root);
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
    // The inner edit of a spin box is skipped, as are hidden edits, which need not have a settled
    // size.
    if (!edit->isVisible() || (edit->parent() && edit->parent()->inherits("QAbstractSpinBox"))) continue;
    const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (text.isEmpty()) continue;
    // An empty edit is measured by its placeholder. The 8 px leave room for inner margins: a text
    // 100 px wide needs 108 px of contents width.
    const int need = edit->fontMetrics().horizontalAdvance(text) + 8;
    if (need > edit->contentsRect().width()) cut << QStringLiteral("line edit '%1'").arg(text);
  }
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    // One pixel of rounding is allowed: a hint of 121 px in a 120 px combo passes, 122 px is
    // reported.
    if (combo->isVisible() && combo->sizeHint().width() > combo->width() + 1)
      cut << QStringLiteral("combo '%1'").arg(combo->currentText());
  }
  for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
    if (!table->isVisible()) continue;
    for (int c = 0; c < table->columnCount(); ++c) {
      // A column without a header item has no text to measure, and reading its text below would go
      // through a null pointer.
      if (table->isColumnHidden(c) || !table->horizontalHeaderItem(c)) continue;
      // The hint is the width the header itself wants for this section, so margins and font are
      // already counted.
      if (table->horizontalHeader()->sectionSizeHint(c) > table->horizontalHeader()->sectionSize(c))
        cut << QStringLiteral("header '%1'").arg(table->horizontalHeaderItem(c)->text());
    }
  }
  return cut;
}

// Runs the cash screens' fixture once per language code. Tests build a widget and hand it to
// check(), which shows it, optionally photographs it and fails on cut text.
class CashScreensLayoutTest : public testing::CashScreensTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // The base set-up comes first: it prepares the database that set_language() writes to and the
    // application that the look is applied to. Test bodies build their pages afterwards, so these
    // start in the chosen language.
    CashScreensTest::SetUp();
    testing::apply_program_look();
    set_language(QString::fromLatin1(GetParam()));
  }
  // The full screen width, but 168 px lower than the 768 px window of the last test.
  static constexpr QSize kWorkspace{1366, 600};
  void check(QWidget* widget, const QString& name) {
    // Showing comes before measuring, because cut_texts() passes over widgets that are not
    // visible. The short wait lets pending layout and paint events run.
    widget->show();
    QTest::qWait(30);
    const QString dir = qEnvironmentVariable("TARNU_SHOT_DIR");
    // The picture is saved before the expectation, so a failing screen leaves one too. In Arabic
    // the cashier page becomes cashier_page_ar.png.
    if (!dir.isEmpty()) {
      QDir().mkpath(dir);
      widget->grab().save(QDir(dir).filePath(name + "_" + QString::fromLatin1(GetParam()) + ".png"));
    }
    const QStringList cut = cut_texts(widget);
    EXPECT_TRUE(cut.isEmpty()) << name.toStdString() << " " << GetParam() << ":\n" << cut.join('\n').toStdString();
  }
  QVariantMap boss() const {
    // Starts from the cashier's record and adds the rights that bring up optional controls, such
    // as the cashier page's correction button. The stored account is not changed here.
    QVariantMap u = user({"cashier.sessions_admin", "expenses.delete", "journals.delete", "date.edit"});
    u.insert("can_view_all_warehouses", 1);
    return u;
  }
};

TEST_P(CashScreensLayoutTest, CashierPageAndCorrection) {
  // An open shift gives the page a row, an amount and a status text to measure.
  cashier->open_session(cashier_id, 1250.5);
  CashierPage page(cashier, boss());
  page.resize(kWorkspace);
  check(&page, "cashier_page");
  // The correction dialog is checked from inside the scripted prompter's callback. Returning
  // Rejected means the correction is not accepted.
  prompts->on_dialog = [this](QDialog& dialog) {
    check(&dialog, "cashier_correction");
    return int(QDialog::Rejected);
  };
  page._edit_selected_session();
}

TEST_P(CashScreensLayoutTest, ExpensesPageAndDialog) {
  // The category must exist first, since the expense refers to it by id.
  const qint64 category = expenses->add_category(tarnu::testing::acting_administrator(), "كهرباء ومياه");
  expenses->create_expense(tarnu::testing::acting_administrator(), {{"category_id", category},
                                                                    {"amount", 100},
                                                                    {"tax", 15},
                                                                    {"payment_method", "نقد"},
                                                                    {"payee", "شركة الكهرباء"}});
  ExpensesPage page(expenses, cashier, boss());
  page.resize(kWorkspace);
  check(&page, "expenses_page");
  // Takes the page's own user and translator, so the dialog has the same rights and language as
  // its parent.
  AddExpenseDialog dialog(expenses, cashier, page.user, page.translator, &page);
  check(&dialog, "add_expense");
}

// The box that pays a credit expense: its title in the window's frame and
// its buttons whole ("سداد مصروف آجل", "إلغاء" were cut).
TEST_P(CashScreensLayoutTest, ThePayBoxOfACreditExpense) {
  ExpensesPage page(expenses, cashier, boss());
  page.resize(kWorkspace);
  page.show();
  const QString title = page.tr_text("expense.pay_title");
  const std::unique_ptr<QInputDialog> box =
      item_choice_dialog(&page, title, page.tr_text("expense.pay_method"),
                         {page.tr_text("payment.cash"), page.tr_text("payment.bank_transfer")});
  // The box is created apart from the page's layout, so it is given the page's direction here and
  // is measured right-to-left in Arabic.
  box->setLayoutDirection(page.layoutDirection());
  check(box.get(), "expense_pay_box");
  EXPECT_EQ(box->windowTitle(), title);
  // Room for the title beside the frame's icon and its three buttons.
  EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(title) + 120);
  QStringList buttons;
  for (QPushButton* button : box->findChildren<QPushButton*>()) {
    buttons << button->text();
    // Asks for 20 px beyond the text: a caption 60 px wide needs a button of at least 80 px.
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 20) << button->text().toStdString();
  }
  // Without this count the loop above would also pass on a box that has no buttons.
  EXPECT_EQ(buttons.size(), 2);
}

TEST_P(CashScreensLayoutTest, JournalsPageAndEditor) {
  const qint64 category = expenses->add_category(tarnu::testing::acting_administrator(), "إيجار");
  // The journals page needs an entry to list, and the view dialog below opens the one in its first
  // row.
  expenses->create_expense(
      tarnu::testing::acting_administrator(),
      {{"category_id", category}, {"amount", 100}, {"tax", 15}, {"payment_method", "نقد"}});
  JournalsPage page(journals, boss());
  page.resize(kWorkspace);
  check(&page, "journals_page");
  JournalEntryDialog add(journals, page.translator, page.user, &page);
  check(&add, "journal_entry_new");
  // Column 0 holds the entry's id as text. The row must exist, as item() returns null for an empty
  // table.
  JournalEntryDialog view(journals, page.translator, page.user, &page,
                          journals->get_entry(page.table->item(0, 0)->text().toLongLong()), true);
  check(&view, "journal_entry_view");
}

TEST_P(CashScreensLayoutTest, PriceInquiry) {
  auto products = std::make_shared<ProductService>();
  Record record{{"code", "A100"}, {"name_ar", "شاي أخضر فاخر بالنعناع"}, {"main_unit_id", 1},
                {"public_sale_price", 12.5}};
  products->save_product(testing::acting_administrator(), record,
                         {Record{{"warehouse_id", 1}, {"opening_balance", 24}, {"current_balance", 24}}});
  // The long name forces wrapping, the 13-digit code tests the narrow column, and the cost and
  // minimum price give the value boxes something to show.
  Record other{{"code", "6281000000017"}, {"barcode", "6281000000017"},
               {"name_ar", "أرز بسمتي هندي فاخر طويل الحبة معبأ بعناية كيس خمسة كيلوغرامات"},
               {"main_unit_id", 1}, {"public_sale_price", 1234.5}, {"average_cost", 999.75}, {"minimum_sale_price", 1100}};
  products->save_product(testing::acting_administrator(), other,
                         {Record{{"warehouse_id", 1}, {"opening_balance", 7.25}, {"current_balance", 7.25}}});
  PriceInquiryDialog dialog(products, boss());
  check(&dialog, "price_inquiry");
  // Filled in: every box keeps its caption, the long name and the barcode show whole.
  int row = -1;
  // The product is looked up by its code, so the test does not depend on the list's order.
  for (int r = 0; r < dialog.table->rowCount(); ++r)
    if (dialog.table->item(r, 0)->text() == "6281000000017") row = r;
  ASSERT_GE(row, 0);
  // Selecting the row is what fills the value boxes checked below.
  dialog.table->setCurrentCell(row, 1);
  check(&dialog, "price_inquiry_filled");
  for (int column : {0, 1}) {
    const QTableWidgetItem* item = dialog.table->item(row, column);
    const QRect cell = dialog.table->visualItemRect(item);
    const QFontMetrics metrics(item->font());
    // The text is wrapped at the cell's width, so a name needing three lines in a two-line cell
    // fails on height, while an unbreakable code that is too long fails on width.
    const QRect needed = metrics.boundingRect(cell, Qt::AlignCenter | Qt::TextWordWrap, item->text());
    EXPECT_LE(needed.width(), cell.width()) << item->text().toStdString();
    EXPECT_LE(needed.height(), cell.height()) << item->text().toStdString();
  }
  for (QLineEdit* box : {dialog.qty_value, dialog.cost_value, dialog.min_price_value}) {
    // The caption is a child of the line edit itself and is found by its object name.
    const QLabel* caption = box->findChild<QLabel*>("inquiryValueCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_FALSE(box->text().isEmpty());
  }
  // 1234.50 before the 15 % VAT the till adds.
  EXPECT_TRUE(dialog.price_vat_label->text().contains("15%")) << dialog.price_vat_label->text().toStdString();
  // 1234.50 x 1.15 = 1419.675, shown rounded to 1419.68.
  EXPECT_TRUE(dialog.price_with_vat_label->text().contains("1419.68"))
      << dialog.price_with_vat_label->text().toStdString();
}

// The three pages as the main window shows them from its menu.
TEST_P(CashScreensLayoutTest, PagesInTheMainWindow) {
  testing::insert_test_user("boss", "Secret123", 1, "المدير");
  auto window = testing::make_main_window(testing::signed_in("boss", "Secret123"));
  window->resize(1366, 768);
  window->show();
  for (const auto& [name, type] : {std::pair{"cashier", "tarnu::CashierPage"}, std::pair{"expenses", "tarnu::ExpensesPage"},
                                   std::pair{"journals", "tarnu::JournalsPage"}}) {
    // The page is fetched again after each switch. inherits() compares the full class name with
    // its namespace, so a wrong page under a menu key fails here.
    window->_show_page(name);
    QWidget* page = testing::workspace_widget(*window);
    ASSERT_NE(page, nullptr) << name;
    EXPECT_TRUE(page->inherits(type)) << name;
    check(page, QStringLiteral("main_window_") + name);
  }
  // Checks just that a factory is registered under this name; the dialog itself is measured in
  // PriceInquiry.
  EXPECT_TRUE(bool(dialog_factory("price_inquiry")));
}

// The values are the language codes that SetUp() stores and check() puts into the file names.
INSTANTIATE_TEST_SUITE_P(Languages, CashScreensLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
