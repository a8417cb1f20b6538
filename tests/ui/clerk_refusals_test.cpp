// A clerk who lacks one right, in the English program, presses what the
// right guards on each page: the refusal box reads in English, title and
// text, and names what is missing.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "accounting_pos/i18n.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/ui/admin/users_dialog.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// For each guarded action, the tests open a main window for a user who holds every right except
// the denied ones, call the handler behind the button, and read the refusal that appears.
// `page_of` and `dialog_of` open the screen through the window's own navigation and factories, so
// the handler runs where a user would reach it. Prompts go to a scripted prompter that records
// them, apart from the held sales' box, which is caught as a real message box. The fixture
// switches Qt's own texts to English and puts the former language back afterwards. The Arabic
// check counts letters only, so Arabic digits or punctuation do not trip it.
bool has_arabic_letter(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Arabic && c.isLetter()) return true;
  return false;
}

class ClerkRefusalsTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    // Runs first, because the user and the language setting below are written to the database it
    // prepares.
    PreparedDbTest::SetUp();
    ensure_gui_app();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
    put_setting(QStringLiteral("app_language"), QStringLiteral("en"));
    // Read before Qt's catalogue is switched, so that `TearDown` can restore it for the tests that
    // follow.
    language_before = interface_language();
    apply_qt_catalogue(QStringLiteral("en"));
  }
  void TearDown() override { apply_qt_catalogue(language_before); }

  // The boss's account with every right but `denied`.
  static UserRecord clerk(const UserRecord& boss, const QStringList& denied) {
    // Starts from the full list and takes the denied codes away, so a refusal can be due only to
    // those. A code that is not in the list removes nothing, and the clerk would then keep every
    // right.
    QStringList held = ALL_PERMISSIONS;
    for (const QString& code : denied) held.removeAll(code);
    UserRecord user = boss;
    // Role 1 belongs to the administrators, who pass the checks whatever their list says. The
    // clerk therefore needs another role for the shortened list to count. The change is made on a
    // copy, and the boss's record can serve every case.
    user.insert(QStringLiteral("role_id"), 3);
    user.insert(QStringLiteral("permissions"), held);
    return user;
  }

  QString language_before;
};

// Shows the screen and returns the page in the workspace, which still belongs to the window. If
// another type of page is there, the test is marked as failed and null is returned, so callers
// check before using it.
template <class W>
W* page_of(MainWindow& window, const QString& screen) {
  window._show_page(screen);
  auto* page = qobject_cast<W*>(workspace_widget(window));
  EXPECT_NE(page, nullptr) << screen.toStdString();
  return page;
}

// Builds the dialog that the navigation would open and hands it to the caller, who owns it. A
// screen without a factory gives null and a failed check instead of a call to an empty function.
template <class D>
std::unique_ptr<D> dialog_of(MainWindow& window, const QString& screen) {
  const DialogFactory factory = dialog_factory(screen);
  EXPECT_TRUE(bool(factory)) << screen.toStdString();
  std::unique_ptr<D> dialog(factory ? qobject_cast<D*>(factory(window)) : nullptr);
  EXPECT_NE(dialog, nullptr) << screen.toStdString();
  return dialog;
}

// The handlers are called directly, so the refusal must come from the handler itself and not from
// a disabled button.
TEST_F(ClerkRefusalsTest, EachMissingRightIsRefusedInEnglish) {
  using Action = std::function<void(MainWindow&)>;
  struct Case {
    const char* name;
    QStringList denied;  // the right and the ones that would stand in for it
    Action press;
    QString english;
  };
  // No deletion picks a row first, so the missing right has to be reported before a missing
  // selection. Where two rights are denied, either would be enough: the manage right for
  // warehouses, for example, also allows deleting them.
  const QList<Case> cases = {
      {"expense delete", {"expenses.delete"},
       [](MainWindow& w) { if (auto* p = page_of<ExpensesPage>(w, "expenses")) p->_delete_selected(); },
       "You do not have the right to delete expenses"},
      {"receipt delete", {"receipts.delete"},
       [](MainWindow& w) { if (auto* p = page_of<VoucherPage>(w, "receipts")) p->_delete_selected(); },
       "You do not have the right to delete receipt vouchers"},
      {"payment delete", {"payments.delete"},
       [](MainWindow& w) { if (auto* p = page_of<VoucherPage>(w, "payments")) p->_delete_selected(); },
       "You do not have the right to delete payment vouchers"},
      {"journal delete", {"journals.delete"},
       [](MainWindow& w) { if (auto* p = page_of<JournalsPage>(w, "journals")) p->_delete_selected(); },
       "You do not have the right to delete manual journal entries"},
      {"customer delete", {"customers.delete"},
       [](MainWindow& w) { if (auto* p = page_of<CustomersPage>(w, "customers")) p->_delete_customer(); },
       "You do not have the right to delete customers"},
      {"supplier delete", {"suppliers.delete"},
       [](MainWindow& w) { if (auto* p = page_of<SuppliersPage>(w, "suppliers")) p->_delete_supplier(); },
       "You do not have the right to delete suppliers"},
      {"product delete", {"products.delete"},
       [](MainWindow& w) { if (auto* p = page_of<ProductsOverviewPage>(w, "products")) p->_delete_selected(); },
       "You do not have the right to delete products"},
      {"purchase add", {"purchases.manage"},
       [](MainWindow& w) { if (auto* p = page_of<PurchaseInvoicesPage>(w, "purchase_invoices")) p->_add_invoice(); },
       "You do not have the right to manage purchase invoices"},
      {"purchase cancel", {"purchases.cancel_invoice", "purchases.manage"},
       [](MainWindow& w) {
         if (auto* p = page_of<PurchaseInvoicesPage>(w, "purchase_invoices")) p->_cancel_invoice();
       },
       "You do not have the right to cancel purchase invoices"},
      {"category delete", {"products.delete", "products.manage"},
       [](MainWindow& w) { if (auto d = dialog_of<CategoriesDialog>(w, "categories")) d->_delete_category(); },
       "You do not have the right to delete categories"},
      {"unit delete", {"products.delete", "products.manage"},
       [](MainWindow& w) { if (auto d = dialog_of<UnitsDialog>(w, "units")) d->_delete_unit(); },
       "You do not have the right to delete units"},
      {"stock count", {"inventory.manage"},
       [](MainWindow& w) {
         // The handler belongs to the page inside the dialog, so it is reached through `page()`.
         if (auto d = dialog_of<InventoryDialog>(w, "inventory")) d->page()->_open_adjustment_dialog();
       },
       "You do not have the right to settle stock balances (stock management)"},
      {"stock transfer", {"inventory.transfer"},
       [](MainWindow& w) {
         if (auto d = dialog_of<InventoryDialog>(w, "inventory")) d->page()->_open_transfer_dialog();
       },
       "You do not have the right to move stock between warehouses"},
      {"warehouse save", {"warehouses.manage"},
       [](MainWindow& w) {
         // Lives on the stack with the window as its parent, and is gone when the action returns,
         // before the window is destroyed.
         WarehousesDialog dialog(w.inventory_service, w.user, &w);
         dialog._save_warehouse();
       },
       "You do not have the right to manage warehouses"},
      {"warehouse copy", {"warehouses.copy_data"},
       [](MainWindow& w) {
         WarehousesDialog dialog(w.inventory_service, w.user, &w);
         // With no row picked and no current cell, the save creates a warehouse instead of
         // renaming one, and copying applies only to a new one.
         dialog.table->clearSelection();
         dialog.table->setCurrentCell(-1, -1);
         // A name is filled in so that the save cannot be turned down for an empty field.
         dialog.name_input->setText(QStringLiteral("Side Store"));
         // The loop does not stop at the first match, so it ends on the last mode that is not
         // "none". With five modes at indexes 0 to 4 and "none" at 0, that is index 4.
         for (int i = 0; i < dialog.copy_mode_combo->count(); ++i)
           if (dialog.copy_mode_combo->itemData(i).toString() != QLatin1String("none"))
             dialog.copy_mode_combo->setCurrentIndex(i);
         dialog._save_warehouse();
       },
       "You do not have the right to copy product data between warehouses"},
      {"warehouse delete", {"warehouses.delete", "warehouses.manage"},
       [](MainWindow& w) {
         WarehousesDialog dialog(w.inventory_service, w.user, &w);
         dialog._delete_warehouse();
       },
       "You do not have the right to delete warehouses"},
      {"user delete", {"users.delete", "users.manage"},
       [](MainWindow& w) { if (auto d = dialog_of<UsersDialog>(w, "users")) d->_delete_user(); },
       "You do not have the right to delete users"},
  };
  auto prompts = std::make_shared<ScriptedPrompter>();
  // Puts the recorder in place for the rest of this test, so no box waits for a user.
  ScopedPrompter scripted(prompts);
  const UserRecord boss = signed_in(QStringLiteral("boss"), QStringLiteral("Secret123"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a window of its own, since the rights come from the user it is built with.
    const std::unique_ptr<MainWindow> window = make_main_window(clerk(boss, c.denied));
    // Counted after the window is built, so a prompt shown while it opens is not taken for the
    // refusal.
    const int before = int(prompts->seen.size());
    c.press(*window);
    // Exactly one more prompt is allowed: a refusal followed by a confirmation question would fail
    // here. Stopping also keeps `last()` from reading an empty or outdated list.
    ASSERT_EQ(prompts->seen.size(), before + 1);
    const PromptRecord box = prompts->seen.last();
    EXPECT_EQ(box.kind, QStringLiteral("warning"));
    EXPECT_EQ(box.title, QStringLiteral("Warning"));
    EXPECT_EQ(box.text, c.english);
    EXPECT_FALSE(has_arabic_letter(box.title + box.text)) << box.title.toStdString() << " " << box.text.toStdString();
  }
}

// The held sales' box is the toolkit's own: the same refusal, read there.
TEST_F(ClerkRefusalsTest, HeldSaleDeleteIsRefusedInEnglish) {
  const UserRecord boss = signed_in(QStringLiteral("boss"), QStringLiteral("Secret123"));
  const std::unique_ptr<MainWindow> window =
      make_main_window(clerk(boss, {QStringLiteral("sales.delete_held_invoice"), QStringLiteral("sales.manage")}));
  HeldInvoicesDialog dialog(window->sales_service, window->user, window.get());
  // Must be arranged before the click: a modal message box holds up the click until it is closed,
  // so nothing after that line could close it.
  const auto seen = close_next_box();
  // `click()` does nothing on a disabled button, so the box appears only if the button stays
  // enabled for this clerk.
  dialog.delete_button->click();
  EXPECT_EQ(seen->title, QStringLiteral("Warning"));
  EXPECT_EQ(seen->text, QStringLiteral("You do not have the right to delete held invoices"));
}

// The users dialog names the rights a clerk cannot grant in the interface
// language, joined as English joins a list.
TEST_F(ClerkRefusalsTest, RightsAClerkCannotGrantAreNamedInEnglish) {
  auto prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scripted(prompts);
  const UserRecord boss = signed_in(QStringLiteral("boss"), QStringLiteral("Secret123"));
  const std::unique_ptr<MainWindow> window =
      make_main_window(clerk(boss, {QStringLiteral("backup.manage"), QStringLiteral("audit.view")}));
  auto dialog = dialog_of<UsersDialog>(*window, "users");
  ASSERT_NE(dialog, nullptr);
  // A role other than the administrators', given the two rights the clerk lacks.
  int role = -1;
  // Stops at the first role with an id above 1, as the bound on `role` ends the loop once one is
  // found.
  for (int i = 0; i < dialog->permission_role_combo->count() && role < 0; ++i)
    if (dialog->permission_role_combo->itemData(i).toLongLong() > 1) role = i;
  ASSERT_GE(role, 0);
  dialog->permission_role_combo->setCurrentIndex(role);
  // Every box is cleared first, so the two ticked next are the only rights being granted and the
  // message has to list exactly those.
  for (QCheckBox* box : dialog->permission_checks) box->setChecked(false);
  dialog->permission_checks.value(QStringLiteral("backup.manage"))->setChecked(true);
  dialog->permission_checks.value(QStringLiteral("audit.view"))->setChecked(true);
  dialog->_save_role_permissions();
  const PromptRecord box = prompts->last(QStringLiteral("warning"));
  // The rights appear by their labels and not their codes: `backup.manage` reads "Backup" and
  // `audit.view` reads "Audit log", with an English comma between them.
  EXPECT_EQ(box.text, QStringLiteral("You cannot grant permissions you do not hold: Backup, Audit log"));
}

}  // namespace
}  // namespace tarnu::testing
