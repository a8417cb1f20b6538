// The point-of-sale entry of the main window's menu.

#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/pos/pos_dialog.h"

// Registers the "pos" dialog: its factory returns null without product, sales and customer
// services, and otherwise builds the sale window with the main window passed last.
TARNU_REGISTER_DIALOG("pos", [](tarnu::MainWindow& window) -> QDialog* {
  if (!window.product_service || !window.sales_service || !window.customer_service) return nullptr;
  return new tarnu::PosDialog(window.product_service, window.sales_service, window.customer_service,
                              window.cashier_service, window.user, window.settings_service, &window);
})
