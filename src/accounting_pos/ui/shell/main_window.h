#pragma once

// The window a signed-in user works in: a top bar (store name, warehouse
// switcher, clock), a menu strip filtered by the user's permissions, a
// workspace that shows one page at a time, and a status bar. It opens the
// screens registered in ui/shell/navigation.h, hands them its own services and
// user record, and locks itself after the configured idle time.

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStyle>
#include <QToolButton>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/version.h"

class QComboBox;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace tarnu {

using UserRecord = QVariantMap;

class SettingsService;
class UserService;
class ProductService;
class SalesService;
class CustomerService;
class SupplierService;
class PurchaseService;
class InventoryService;
class ExpenseService;
class ReceiptService;
class PaymentService;
class ReportService;
class JournalService;
class CashierService;
class AuditService;
class BackupService;
class ActivityService;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The last four are built here (no arguments) when absent.
  MainWindow(UserRecord user, std::shared_ptr<SettingsService> settings_service,
             std::shared_ptr<UserService> user_service, std::shared_ptr<ProductService> product_service,
             std::shared_ptr<SalesService> sales_service, std::shared_ptr<CustomerService> customer_service,
             std::shared_ptr<SupplierService> supplier_service, std::shared_ptr<PurchaseService> purchase_service,
             std::shared_ptr<InventoryService> inventory_service, std::shared_ptr<ExpenseService> expense_service,
             std::shared_ptr<ReceiptService> receipt_service, std::shared_ptr<PaymentService> payment_service,
             std::shared_ptr<ReportService> report_service,
             std::shared_ptr<JournalService> journal_service = nullptr,
             std::shared_ptr<CashierService> cashier_service = nullptr,
             std::shared_ptr<AuditService> audit_service = nullptr,
             std::shared_ptr<BackupService> backup_service = nullptr);
  ~MainWindow() override;

  // ---- what screens receive (the same objects for every screen) ----
  // The signed-in user; the warehouse switcher edits its two warehouse keys.
  UserRecord user;
  std::shared_ptr<SettingsService> settings_service;
  std::shared_ptr<UserService> user_service;
  std::shared_ptr<ProductService> product_service;
  std::shared_ptr<SalesService> sales_service;
  std::shared_ptr<CustomerService> customer_service;
  std::shared_ptr<SupplierService> supplier_service;
  std::shared_ptr<PurchaseService> purchase_service;
  std::shared_ptr<InventoryService> inventory_service;
  std::shared_ptr<ExpenseService> expense_service;
  std::shared_ptr<ReceiptService> receipt_service;
  std::shared_ptr<PaymentService> payment_service;
  std::shared_ptr<ReportService> report_service;
  std::shared_ptr<JournalService> journal_service;
  std::shared_ptr<CashierService> cashier_service;
  std::shared_ptr<AuditService> audit_service;
  std::shared_ptr<BackupService> backup_service;
  std::shared_ptr<ActivityService> activity_service;

  QVariantMap settings;  // the store record
  Translator translator;
  std::optional<QString> active_page;
  QWidget* workspace_page = nullptr;
  QVBoxLayout* workspace_layout = nullptr;

  // ---- top bar (rebuilt with the window content) ----
  QLabel* store_title = nullptr;
  QPointer<QComboBox> warehouse_switcher;
  QLabel* time_label = nullptr;
  QPointer<QLabel> status_user_label;
  // Shown, with the waiting cursor, while a request to the main device waits.
  QPointer<QLabel> link_wait_label;
  QTimer* time_timer = nullptr;

  // ---- navigation ----
  // Shows a registered page in the workspace (active_page first). A screen
  // that is not registered leaves the workspace empty.
  void _show_page(const QString& name);
  void _show_dashboard() { _show_page(QStringLiteral("dashboard")); }
  // Runs a registered dialog modally, then the entry's follow-up.
  void _open_dialog(const QString& name);
  void _say_main_device_away(const ServerUnavailableError& error);
  void _show_link_wait(bool waiting);
  void _clear_workspace();
  void _refresh_current_page();
  // After an accepted settings dialog: store record, language, direction,
  // title, new content, store name, idle lock.
  void _apply_saved_settings();

  // ---- menu ----
  bool _has_permission(const QString& permission) const;

  // ---- top bar ----
  void _update_time();
  void _on_warehouse_switched();

  // ---- idle lock ----
  void _apply_idle_lock_setting();
  void _trigger_idle_lock();
  bool is_locked() const { return _is_locked; }
  int idle_lock_ms() const { return _idle_lock_ms; }
  QTimer* idle_timer() const { return _idle_timer; }

  // Length of an idle-lock "minute" in milliseconds (60000); tests shorten it.
  static void set_idle_minute_ms_for_tests(int ms);

  // ---- workspace height ----
  // The workspace keeps at least 680 pixels where the screen has room for
  // them below the window's title bar, header, menu and status bar; on a
  // smaller screen it gives way to what is left, so that a page's buttons
  // show without scrolling.
  void _fit_workspace_to_screen();
  // The screen's available area the fit uses; none: the window's screen.
  // Tests stand in a screen of the shop's size.
  static void set_screen_room_for_tests(std::optional<QRect> room);

 signals:
  // Results of the update check, emitted on its worker threads.
  void manual_update_result(const QVariantMap& payload);
  void manual_update_error(const QString& message);
  void auto_update_available(const QVariantMap& payload);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build_ui();
  QFrame* _top_bar();
  QScrollArea* _top_menu();
  QToolButton* _top_menu_button(QStyle::StandardPixmap icon_type, const QString& text,
                                std::function<void()> handler);
  QFrame* _top_menu_separator();
  QScrollArea* _workspace();
  QFrame* _status_bar();
  QString _status_user_text() const;
  void _init_idle_lock();
  void _open_entry(const QString& screen);
  // Tells what the main device now answers for of the saves this device kept unconfirmed.
  void _tell_settled_saves();

  bool _is_locked = false;
  QTimer* _idle_timer = nullptr;
  int _idle_lock_ms = 0;
};

}  // namespace tarnu
