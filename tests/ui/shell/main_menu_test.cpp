// Main menu: which entries a user sees, in which order, with which texts.

#include "support/application_look.h"
#include <QApplication>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>

#include "accounting_pos/ui/shell/navigation.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Tests the strip of buttons along the top of the main window. The fixture puts fake screens into
// the shared screen registry and sets the language in the database; a test then builds a window
// for a made-up user record and reads the strip back as screen names, captions or buttons. This
// list is the full strip in English from left to right, with "|" for a separator: 28 entries in
// six groups, so five separators. Language and registrations have to be in place before a window
// is built.
const QStringList kAllEnglish = {
    "dashboard", "pos", "price_inquiry", "cashier", "|",
    "sales_invoices", "customers", "loyalty", "sales_returns", "|",
    "products", "barcodes", "inventory", "transfers", "categories", "units", "|",
    "purchase_invoices", "suppliers", "purchase_returns", "|",
    "expenses", "receipts", "payments", "journals", "reports", "|",
    "backup", "updates", "audit_logs", "activity_logs", "users", "settings"};

// Takes its list by value, so the shared constant stays as it is while the copy is turned round in
// place.
QStringList reversed(QStringList list) {
  std::reverse(list.begin(), list.end());
  return list;
}

// Makes the user record by hand instead of signing in, so a case can hold role ids and permission
// lists that no stored user needs to have.
UserRecord record(const QVariant& role_id, const QString& username, const QStringList& permissions) {
  UserRecord user{{"id", 7},
                  {"username", username},
                  {"full_name", "Test User"},
                  {"role_name", "role"},
                  {"default_warehouse_id", 1},
                  {"default_warehouse_name", "المستودع الرئيسي"},
                  {"can_view_all_warehouses", false},
                  {"must_change_password", false}};
  // An invalid QVariant leaves the key out of the record altogether, which is how the "absent role
  // id" case differs from one with an unusable value.
  if (role_id.isValid()) user.insert("role_id", role_id);
  user.insert("permissions", permissions);
  return user;
}

class MainMenuTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    // The database has to be prepared first, because the language setting below is written into
    // it.
    PreparedDbTest::SetUp();
    ensure_gui_app();
    register_fake_screens();
    put_setting("app_language", "en");
  }
  // Registrations live outside any window, so they are cleared here to keep one test's screens out
  // of the next.
  void TearDown() override { clear_screens(); }
};

struct MenuCase {
  const char* name;
  QVariant role_id;
  QString username;
  QStringList permissions;
  QStringList expected;  // English, left to right
};

TEST_F(MainMenuTest, ShowsExactlyWhatThePermissionFilterGrants) {
  // In the case with four codes, pos.access, inventory.transfer and activity.view each open one
  // entry, in the first, third and sixth group, and the unknown code opens nothing. The three
  // groups without entries add no separator, so two remain between three entries. In the last case
  // neither "sales" nor "sales.view.extra" equals "sales.view", so a prefix match in either
  // direction would fail it.
  const QList<MenuCase> cases = {
      {"no rights: dashboard only, no separator", 2, "clerk", {}, {"dashboard"}},
      {"products.manage opens three entries", 2, "clerk", {"products.manage"},
       {"dashboard", "|", "products", "categories", "units"}},
      {"settings.manage opens updates and settings", 2, "clerk", {"settings.manage"},
       {"dashboard", "|", "updates", "settings"}},
      {"administrator role sees everything", 1, "boss", {}, kAllEnglish},
      {"the name Admin gives no right", 2, "  Admin ", {}, {"dashboard"}},
      {"role id as text 1 counts", QString("1"), "clerk", {}, kAllEnglish},
      {"non-numeric role id is no error", QString("abc"), "clerk", {"sales.view"},
       {"dashboard", "|", "sales_invoices"}},
      {"absent role id", QVariant(), "clerk", {"reports.view"}, {"dashboard", "|", "reports"}},
      {"groups without entries leave no separator", 2, "clerk",
       {"pos.access", "inventory.transfer", "activity.view", "no.such.code"},
       {"dashboard", "pos", "|", "transfers", "|", "activity_logs"}},
      {"codes compare as whole codes", 2, "clerk", {"sales", "sales.view.extra"}, {"dashboard"}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = make_main_window(record(c.role_id, c.username, c.permissions));
    // A mismatch does not stop the loop, so one run reports all failing cases, each under its
    // traced name.
    EXPECT_EQ(menu_layout(*window), c.expected);
  }
}

// The helpers read the strip from left to right in both languages. In Arabic the dashboard
// therefore comes last, at the right edge, and the settings come first.
TEST_F(MainMenuTest, ArabicMirrorsTheStripAndEnglishKeepsTwoArabicLabels) {
  put_setting("app_language", "ar");
  auto arabic = make_main_window(record(1, "boss", {}));
  EXPECT_EQ(menu_layout(*arabic), reversed(kAllEnglish));
  EXPECT_EQ(menu_texts(*arabic).last(), QStringLiteral("الرئيسية"));
  EXPECT_EQ(menu_texts(*arabic).first(), QStringLiteral("إعدادات النظام"));

  put_setting("app_language", "en");
  auto english = make_main_window(record(1, "boss", {}));
  const QStringList texts = menu_texts(*english);
  EXPECT_EQ(texts.first(), "Dashboard");
  EXPECT_EQ(texts.last(), "System Settings");
  EXPECT_TRUE(texts.contains(QStringLiteral("التحويلات")));
  EXPECT_TRUE(texts.contains(QStringLiteral("سجل حركات النظام")));
}

// With the program's font and style, every caption stands whole on its
// button in both languages (a 1366-wide screen scrolls the strip, it does
// not cut a caption).
TEST_F(MainMenuTest, EveryCaptionStandsWholeOnItsButtonInBothLanguages) {
  // Has to come before the windows are built and measured, since font and padding decide how wide
  // a caption and its button are.
  apply_application_look();
  for (const char* language : {"ar", "en"}) {
    put_setting("app_language", language);
    auto window = make_main_window(record(1, "boss", {}));
    window->resize(1366, 768);
    window->show();
    const auto buttons = window->centralWidget()->findChildren<QToolButton*>(QStringLiteral("classicTopMenuButton"));
    // The 33 items of the full list less its five separators.
    ASSERT_EQ(buttons.size(), 28);
    auto* strip = window->centralWidget()->findChild<QScrollArea*>(QStringLiteral("classicTopMenuScroll"));
    ASSERT_NE(strip, nullptr);
    // Lets the pending show and layout events run, as the widths measured below are final only
    // after that.
    QApplication::processEvents();
    for (QToolButton* button : buttons) {
      const int room = button->contentsRect().width() - 8;  // the style's padding, each side
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room)
          << language << ": " << button->text().toStdString();
      // Scrolled to it, the whole button is in sight.
      strip->ensureWidgetVisible(button, 0, 0);
      QApplication::processEvents();
      // The button's place is converted to viewport coordinates, where a button scrolled partly
      // out would start below 0 or end past the width. The rectangle has to lie wholly inside, so
      // a button wider than the viewport fails too.
      const QRect shown(button->mapTo(strip->viewport(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(strip->viewport()->rect().contains(shown))
          << language << ": " << button->text().toStdString() << " at " << shown.x() << ".." << shown.right()
          << " of " << strip->viewport()->width();
    }
  }
}

// The user is an administrator, so a missing entry can only come from the missing registration and
// not from the permission filter.
TEST_F(MainMenuTest, ScreensNotBuiltYetStayOutOfTheMenu) {
  unregister_screen("reports");
  for (const char* name : {"backup", "updates", "audit_logs", "activity_logs", "users", "settings"}) {
    unregister_screen(name);
  }
  auto window = make_main_window(record(1, "boss", {}));
  const QStringList layout = menu_layout(*window);
  EXPECT_FALSE(layout.contains("reports"));
  // Group five loses reports but keeps its other entries, so its separator stays: five separators
  // less the one before the emptied group make four.
  EXPECT_EQ(layout.count("|"), 4);  // the sixth group is gone with its separator
  EXPECT_EQ(layout.last(), "journals");
}

// A name has to belong to the menu and be registered as the kind the menu gives it, page or
// dialog; otherwise the call returns false.
TEST_F(MainMenuTest, RegistrationRefusesNamesOutsideTheMenuAndWrongKinds) {
  EXPECT_FALSE(register_page("no_such_screen", [](MainWindow&) { return new QWidget(); }));
  EXPECT_FALSE(register_page("pos", [](MainWindow&) { return new QWidget(); }));  // a dialog entry
  EXPECT_FALSE(register_dialog("customers", [](MainWindow& w) { return new QDialog(&w); }));
  // The fixture has already registered a fake customers page, so this also shows that registering
  // a name again is accepted.
  EXPECT_TRUE(register_page("customers", [](MainWindow&) { return new QWidget(); }));
}

TEST_F(MainMenuTest, ButtonsOpenTheirScreens) {
  auto window = make_main_window(record(1, "boss", {}));
  const auto buttons = window->centralWidget()->findChildren<QToolButton*>(QStringLiteral("classicTopMenuButton"));
  ASSERT_EQ(buttons.size(), 28);
  // Clicks one entry of each kind: customers is a page and fills the workspace, users is a dialog
  // and runs over it.
  for (QToolButton* button : buttons) {
    if (button->property("screen").toString() == "customers") button->click();
    if (button->property("screen").toString() == "users") button->click();
  }
  // Running the users dialog must leave the page alone, so customers is still the active one after
  // both clicks.
  EXPECT_EQ(window->active_page.value_or(QString()), "customers");
  EXPECT_EQ(workspace_widget(*window)->objectName(), "page:customers");
  EXPECT_EQ(dialogs_run("users"), 1);
}

}  // namespace
}  // namespace tarnu::testing
