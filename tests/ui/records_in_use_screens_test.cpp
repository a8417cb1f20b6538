// On every screen that deletes a record, in Arabic and in English: the user
// selects a record another one still uses, presses Delete and answers Yes.
// The program's own box says the record is in use (and by what where it
// can), never the database's words nor the system-error sentence, and
// nothing is deleted. With TARNU_SCREENSHOT_DIR set the refusal boxes are
// saved there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "support/records_in_use.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// The screen of one kind, open on its own window, with its list and the
// text of its Delete button.
struct OpenScreen {
  std::unique_ptr<QWidget> owned;  // a dialog the test opened
  QWidget* screen = nullptr;
  QTableWidget* list = nullptr;
  QString delete_text;
};

struct Case {
  const char* kind;
  QString row_text;  // a cell of the record's row
  std::function<OpenScreen(MainWindow&, const Translator&)> open;
};

template <class W>
W* page_of(MainWindow& window, const QString& screen) {
  window._show_page(screen);
  return qobject_cast<W*>(workspace_widget(window));
}

template <class D>
std::unique_ptr<D> dialog_of(MainWindow& window, const QString& screen) {
  const DialogFactory factory = dialog_factory(screen);
  return std::unique_ptr<D>(factory ? qobject_cast<D*>(factory(window)) : nullptr);
}

QList<Case> cases() {
  return {
      {"unit", QStringLiteral("حبة"),
       [](MainWindow& w, const Translator& tr) {
         auto dialog = dialog_of<UnitsDialog>(w, QStringLiteral("units"));
         OpenScreen open{nullptr, dialog.get(), dialog ? dialog->table : nullptr, tr.text("unit.delete_selected")};
         open.owned = std::move(dialog);
         return open;
       }},
      {"category", QStringLiteral("مشروبات"),
       [](MainWindow& w, const Translator& tr) {
         auto dialog = dialog_of<CategoriesDialog>(w, QStringLiteral("categories"));
         OpenScreen open{nullptr, dialog.get(), dialog ? dialog->table : nullptr, tr.text("action.delete")};
         open.owned = std::move(dialog);
         return open;
       }},
      {"warehouse", QStringLiteral("مستودع الفرع"),
       [](MainWindow& w, const Translator&) {
         auto dialog = std::make_unique<WarehousesDialog>(w.inventory_service, w.user, &w);
         OpenScreen open{nullptr, dialog.get(), dialog->table, dialog->delete_btn->text()};
         open.owned = std::move(dialog);
         return open;
       }},
      {"product", QStringLiteral("P-USED"),
       [](MainWindow& w, const Translator& tr) {
         auto* page = page_of<ProductsOverviewPage>(w, QStringLiteral("products"));
         return OpenScreen{nullptr, page, page ? page->table : nullptr, tr.text("action.delete")};
       }},
      {"customer", QStringLiteral("C-USED"),
       [](MainWindow& w, const Translator& tr) {
         auto* page = page_of<CustomersPage>(w, QStringLiteral("customers"));
         return OpenScreen{nullptr, page, page ? page->customers_table : nullptr, tr.text("customer.delete")};
       }},
      {"supplier", QStringLiteral("S-USED"),
       [](MainWindow& w, const Translator& tr) {
         auto* page = page_of<SuppliersPage>(w, QStringLiteral("suppliers"));
         return OpenScreen{nullptr, page, page ? page->suppliers_table : nullptr, tr.text("action.delete")};
       }},
  };
}

QTableWidgetItem* cell_reading(QTableWidget* list, const QString& text) {
  for (int row = 0; row < list->rowCount(); ++row)
    for (int column = 0; column < list->columnCount(); ++column)
      if (list->item(row, column) && !list->isColumnHidden(column) && list->item(row, column)->text() == text)
        return list->item(row, column);
  return nullptr;
}

QPushButton* button_reading(QWidget* screen, const QString& text) {
  for (QPushButton* button : screen->findChildren<QPushButton*>())
    if (button->isVisible() && button->text() == text) return button;
  return nullptr;
}

// The program's own screens (not the shell tests' fake ones).
class RecordsInUseScreensTest : public PreparedDbTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
    language_before = interface_language();
  }
  void TearDown() override { apply_qt_catalogue(language_before); }
  QString language_before;
};

TEST_P(RecordsInUseScreensTest, DeletingARecordInUseIsRefusedSayingSoAndKeepsIt) {
  const QString language = QString::fromLatin1(GetParam());
  put_setting(QStringLiteral("app_language"), language);
  apply_qt_catalogue(language);
  const Translator translator(language);
  make_records_in_use();
  const QStringList before = rows_of_deleted_kinds();
  const UserRecord boss = signed_in(QStringLiteral("boss"), QStringLiteral("Secret123"));
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.kind);
    const std::unique_ptr<MainWindow> window = make_main_window(boss);
    window->resize(1366, 738);
    window->show();
    OpenScreen open = c.open(*window, translator);
    ASSERT_NE(open.screen, nullptr);
    ASSERT_NE(open.list, nullptr);
    open.screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(open.screen->window()));
    QTableWidgetItem* cell = cell_reading(open.list, c.row_text);
    ASSERT_NE(cell, nullptr) << c.row_text.toStdString();
    open.list->scrollToItem(cell);
    QTest::mouseClick(open.list->viewport(), Qt::LeftButton, {}, open.list->visualItemRect(cell).center());
    QPushButton* remove = button_reading(open.screen, open.delete_text);
    ASSERT_NE(remove, nullptr) << open.delete_text.toStdString();
    ASSERT_TRUE(remove->isEnabled());

    // The question answered Yes, then the refusal read (and shot) and closed.
    QStringList boxes;
    const QString shot = QStringLiteral("in_use_%1_%2").arg(QLatin1String(c.kind), language);
    const auto refusal = std::make_shared<SeenBox>();
    on_modal<QMessageBox>([&boxes, refusal, shot](QMessageBox* question) {
      boxes << question->text();
      on_modal<QMessageBox>([refusal, shot](QMessageBox* box) {
        refusal->title = box->windowTitle();
        refusal->text = box->text();
        shoot_screen(*box, shot);
        box->done(QMessageBox::Ok);
      });
      question->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(refusal->text, in_use_refusal(QLatin1String(c.kind), language));
    EXPECT_FALSE(refusal->text.contains(QLatin1String("FOREIGN KEY"), Qt::CaseInsensitive));
    EXPECT_NE(refusal->text, translator.text(QStringLiteral("refusal.unexpected")));
    EXPECT_EQ(rows_of_deleted_kinds(), before);
    EXPECT_NE(cell_reading(open.list, c.row_text), nullptr);  // still listed
    // Closed as the user closes it, not hidden by its destruction (past its own class).
    if (open.owned) open.owned->hide();
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, RecordsInUseScreensTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu::testing
