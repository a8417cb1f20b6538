#pragma once

// Which screen each entry of the main menu opens.
//
// The menu has a fixed list of 28 entries in 6 groups (MENU_GROUPS). An entry
// appears only once a screen has been registered under its name and the
// signed-in user holds its permission, so the menu grows as screens are
// built. A screen module registers itself with one line in its own .cpp:
//
//   TARNU_REGISTER_PAGE("customers", [](tarnu::MainWindow& w) {
//     return new CustomersPage(w.customer_service, w.user);
//   });
//   TARNU_REGISTER_DIALOG("pos", [](tarnu::MainWindow& w) {
//     return new PosDialog(w.product_service, w.sales_service, w.customer_service,
//                          w.cashier_service, w.user, w.settings_service, &w);
//   });
//
// A page factory returns a parentless widget that the window puts into its
// workspace (it is built afresh on every opening and on every refresh); a
// dialog factory returns a QDialog parented to the window, which the window
// runs with exec() and then destroys. What happens after a dialog closes
// (refresh the page on show, apply saved settings) is fixed per entry here.
//
// Registration runs during static initialisation. The program links every
// module of the ui layer whole (cmake/units/70_shell.cmake), so a screen's
// registration is never dropped by the linker although nothing else refers
// to it. Tests register what they need directly.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <functional>

namespace tarnu {

class MainWindow;

using PageFactory = std::function<QWidget*(MainWindow&)>;
using DialogFactory = std::function<QDialog*(MainWindow&)>;

// What the window does once an entry's dialog has closed.
enum class AfterDialog {
  Nothing,
  RefreshPage,     // build the page on show again (stock window, point of sale)
  ApplySettings,   // when accepted: re-read settings, rebuild the window content
};

struct MenuEntry {
  QString screen;      // registry name; for a page also its active_page name
  QStyle::StandardPixmap icon;
  QString label_key;   // translation key; empty when fixed_text is shown
  QString fixed_text;  // shown in both languages
  QString permission;  // exactly one code, no fallbacks
  bool is_dialog = false;
  AfterDialog after = AfterDialog::Nothing;
};

// The entries in menu order: groups of 4, 4, 6, 3, 5 and 6.
const QList<QList<MenuEntry>>& MENU_GROUPS();
// The entry of that screen name, or null.
const MenuEntry* menu_entry(const QString& screen);

// Register the screen of a menu entry. A name that is not a page entry
// (or not a dialog entry) of the menu is refused with a warning and false.
// Registering a name again replaces the earlier factory.
bool register_page(const QString& screen, PageFactory factory);
bool register_dialog(const QString& screen, DialogFactory factory);
void unregister_screen(const QString& screen);

// The registered factory, or an empty function.
PageFactory page_factory(const QString& screen);
DialogFactory dialog_factory(const QString& screen);
bool is_screen_registered(const QString& screen);

// Work of other parts of the shell that hangs on the main window: run once
// when a window is constructed (before its content is built) and after every
// build of its content. The update check uses these to connect its signals
// and to schedule its check after each build.
struct WindowExtension {
  std::function<void(MainWindow&)> on_construct;
  std::function<void(MainWindow&)> on_build;
};
void register_window_extension(const QString& name, WindowExtension extension);
void unregister_window_extension(const QString& name);
QList<WindowExtension> window_extensions();

}  // namespace tarnu

#define TARNU_NAV_CONCAT_INNER(a, b) a##b
#define TARNU_NAV_CONCAT(a, b) TARNU_NAV_CONCAT_INNER(a, b)
#define TARNU_REGISTER_PAGE(screen, ...)                                                   \
  namespace {                                                                              \
  [[maybe_unused]] const bool TARNU_NAV_CONCAT(tarnu_registered_page_, __LINE__) =         \
      ::tarnu::register_page(QStringLiteral(screen), ::tarnu::PageFactory(__VA_ARGS__));   \
  }
#define TARNU_REGISTER_DIALOG(screen, ...)                                                 \
  namespace {                                                                              \
  [[maybe_unused]] const bool TARNU_NAV_CONCAT(tarnu_registered_dialog_, __LINE__) =       \
      ::tarnu::register_dialog(QStringLiteral(screen), ::tarnu::DialogFactory(__VA_ARGS__)); \
  }
