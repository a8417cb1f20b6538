/*
 * Holds the fixed menu table and the factories registered for it, from which the main window
 * learns what an entry opens. Registering looks the name up in the table first and then stores the
 * factory in the page map or the dialog map, so a screen name is found in one of them at most.
 * Lookups hand out copies, which stay usable after the registry changes. Window extensions sit in
 * a third map under names of their own, unrelated to the menu. The maps carry no lock, so
 * registering and looking up belong on one thread.
 */
#include "accounting_pos/ui/shell/navigation.h"

#include <QHash>
#include <QMap>
#include <QtGlobal>

namespace tarnu {

namespace {

// The values are matched to MenuEntry's fields by position, so a field added or moved there must
// be followed here and in the two helpers below.
MenuEntry page(const char* screen, QStyle::StandardPixmap icon, const char* label_key, const char* permission) {
  return {QString::fromUtf8(screen), icon, QString::fromUtf8(label_key), QString(), QString::fromUtf8(permission),
          false, AfterDialog::Nothing};
}

// Leaves label_key empty and fills fixed_text instead, for an entry whose text is not translated.
MenuEntry fixed_page(const char* screen, QStyle::StandardPixmap icon, const char* text, const char* permission) {
  return {QString::fromUtf8(screen), icon, QString(), QString::fromUtf8(text), QString::fromUtf8(permission),
          false, AfterDialog::Nothing};
}

// The one helper that sets is_dialog and takes a follow-up: "pos" passes RefreshPage, while
// "price_inquiry" leaves it at Nothing.
MenuEntry dialog(const char* screen, QStyle::StandardPixmap icon, const char* label_key, const char* permission,
                 AfterDialog after = AfterDialog::Nothing) {
  return {QString::fromUtf8(screen), icon, QString::fromUtf8(label_key), QString(), QString::fromUtf8(permission),
          true, after};
}

struct Registry {
  QHash<QString, PageFactory> pages;
  QHash<QString, DialogFactory> dialogs;
  // A QMap keeps its keys sorted, so extensions are listed by name and not in the varying order of
  // their registration.
  QMap<QString, WindowExtension> extensions;
};

// Built on first use: registrations run during static initialisation, in
// any order relative to this file.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// The table is a static inside a function because register_page reaches it through menu_entry
// during static initialisation, when a global list might not be built yet.
const QList<QList<MenuEntry>>& MENU_GROUPS() {
  using S = QStyle;
  static const QList<QList<MenuEntry>> groups = {
      {
          page("dashboard", S::SP_ComputerIcon, "menu.dashboard", "dashboard.view"),
          dialog("pos", S::SP_FileDialogContentsView, "menu.pos", "pos.access", AfterDialog::RefreshPage),
          dialog("price_inquiry", S::SP_FileDialogContentsView, "menu.price_inquiry", "price_inquiry.access"),
          page("cashier", S::SP_DriveFDIcon, "menu.cashier", "cashier.manage"),
      },
      {
          page("sales_invoices", S::SP_FileIcon, "menu.sales_invoices", "sales.view"),
          page("customers", S::SP_ComputerIcon, "menu.customers", "customers.manage"),
          page("loyalty", S::SP_DialogApplyButton, "menu.loyalty", "loyalty.manage"),
          page("sales_returns", S::SP_DialogCancelButton, "menu.sales_returns", "sales_returns.manage"),
      },
      {
          page("products", S::SP_FileDialogListView, "menu.products", "products.manage"),
          page("barcodes", S::SP_FileDialogDetailedView, "menu.barcodes", "barcode.manage"),
          dialog("inventory", S::SP_DriveHDIcon, "menu.inventory", "inventory.view", AfterDialog::RefreshPage),
          fixed_page("transfers", S::SP_ArrowForward, "التحويلات", "inventory.transfer"),
          dialog("categories", S::SP_DirIcon, "menu.categories", "products.manage"),
          dialog("units", S::SP_DialogApplyButton, "menu.units", "products.manage"),
      },
      {
          page("purchase_invoices", S::SP_DirOpenIcon, "menu.purchases", "purchases.view"),
          page("suppliers", S::SP_DirHomeIcon, "menu.suppliers", "suppliers.manage"),
          page("purchase_returns", S::SP_DialogResetButton, "menu.purchase_returns", "purchase_returns.manage"),
      },
      {
          page("expenses", S::SP_FileDialogListView, "menu.expenses", "expenses.manage"),
          page("receipts", S::SP_DialogApplyButton, "menu.receipts", "receipts.manage"),
          page("payments", S::SP_DialogOpenButton, "menu.payments", "payments.manage"),
          page("journals", S::SP_FileDialogContentsView, "menu.journals", "journals.manage"),
          page("reports", S::SP_FileDialogInfoView, "menu.reports", "reports.view"),
      },
      {
          page("backup", S::SP_DriveHDIcon, "menu.backup", "backup.manage"),
          page("updates", S::SP_BrowserReload, "menu.updates", "settings.manage"),
          page("audit_logs", S::SP_MessageBoxInformation, "menu.audit", "audit.view"),
          fixed_page("activity_logs", S::SP_FileDialogDetailedView, "سجل حركات النظام", "activity.view"),
          dialog("users", S::SP_DirIcon, "menu.users", "users.manage"),
          dialog("settings", S::SP_ComputerIcon, "menu.settings", "settings.manage", AfterDialog::ApplySettings),
      },
  };
  return groups;
}

// The first match wins, so screen names must be unique across all groups. The pointer leads into
// the static table: it stays valid while the program runs and is not the caller's to delete.
const MenuEntry* menu_entry(const QString& screen) {
  for (const auto& group : MENU_GROUPS()) {
    for (const auto& entry : group) {
      if (entry.screen == screen) return &entry;
    }
  }
  return nullptr;
}

bool register_page(const QString& screen, PageFactory factory) {
  // Three cases are refused: an unknown name, a dialog's name and an empty factory. For example,
  // "pos" is found but has is_dialog set, so it yields false and the registry stays as it was.
  const MenuEntry* entry = menu_entry(screen);
  if (!entry || entry->is_dialog || !factory) {
    qWarning("register_page: \"%s\" is not a page of the main menu", qUtf8Printable(screen));
    return false;
  }
  registry().dialogs.remove(screen);
  registry().pages.insert(screen, std::move(factory));
  return true;
}

bool register_dialog(const QString& screen, DialogFactory factory) {
  const MenuEntry* entry = menu_entry(screen);
  if (!entry || !entry->is_dialog || !factory) {
    qWarning("register_dialog: \"%s\" is not a dialog of the main menu", qUtf8Printable(screen));
    return false;
  }
  registry().pages.remove(screen);
  registry().dialogs.insert(screen, std::move(factory));
  return true;
}

// Clears both maps, so the caller need not know the kind of screen; a name that is not there is
// ignored.
void unregister_screen(const QString& screen) {
  registry().pages.remove(screen);
  registry().dialogs.remove(screen);
}

// An unknown name gives an empty function, which throws when called, so test the result first.
PageFactory page_factory(const QString& screen) { return registry().pages.value(screen); }

DialogFactory dialog_factory(const QString& screen) { return registry().dialogs.value(screen); }

bool is_screen_registered(const QString& screen) {
  return registry().pages.contains(screen) || registry().dialogs.contains(screen);
}

// The name is not checked against the menu; using one again replaces the earlier extension.
void register_window_extension(const QString& name, WindowExtension extension) {
  registry().extensions.insert(name, std::move(extension));
}

void unregister_window_extension(const QString& name) { registry().extensions.remove(name); }

// The list is a copy, so an extension may register or remove others while the caller walks it.
QList<WindowExtension> window_extensions() { return registry().extensions.values(); }

}  // namespace tarnu
