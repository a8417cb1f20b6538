#pragma once

// The start-up routine of the desktop program: log, database, fonts and
// style, services, first-run set-up or sign-in, the main window, and the
// automatic backup when the program quits.

#include <QApplication>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace tarnu {

class AuthService;
class AuditService;
class BackupService;
class CashierService;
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
class LoginWindow;
class MainWindow;
using UserRecord = QVariantMap;

// What the local-network layer adds to start-up. Until it registers them the
// program runs as a standalone device: `--lan-server` is refused, no
// background service is started, and the retry box's network settings
// button only tries again. Register from a ui-layer module (those are
// linked whole), for example in a static initialiser:
//   static const bool hooked = (tarnu::set_local_network_hooks({...}), true);
struct LocalNetworkHooks {
  std::function<int()> run_service;             // the `--lan-server` process; returns its exit status
  std::function<bool()> is_server;              // this device is the main device
  std::function<void()> ensure_service_running; // start the background service when none answers
  std::function<void()> reset_pool;             // drop idle channels to the main device
  std::function<void()> run_setup_dialog;       // the local-network setup dialog, modal
};
void set_local_network_hooks(LocalNetworkHooks hooks);
const LocalNetworkHooks& local_network_hooks();
// Gives reset_pool the client connection's pool reset unless a registration
// gave one, so the retry box's retry opens fresh channels. run() calls it.
void ensure_pool_reset_hook();

// True while run() is in the application's event loop (false during the
// start-up's boxes, which run before it).
bool application_loop_running();

// The GUI application object. An error that escapes an event handler is
// logged like any uncaught error and the event loop goes on.
class TarnuApplication : public QApplication {
 public:
  TarnuApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The desktop program after the application object exists.
class StartupRoutine : public QObject {
  Q_OBJECT

 public:
  StartupRoutine();
  ~StartupRoutine() override;

  // Database, local-network service, font, style, icon, services, language,
  // first-run wizard, sign-in window and the backup on quit (in that
  // order). Returns an exit status when the program ends here (the user
  // left the database box or closed the wizard), otherwise nothing: the
  // sign-in window is showing and the caller runs the event loop.
  std::optional<int> start(QApplication& app);

  // Receiver of the sign-in: builds and shows the main window, closes the
  // sign-in window, and for an administrator archives old audit entries.
  void open_main_window(const UserRecord& user);
  // Receiver of the application's aboutToQuit.
  void create_auto_backup_on_exit();

  LoginWindow* login_window() const { return login_window_.get(); }
  MainWindow* main_window() const { return main_window_.get(); }

  std::shared_ptr<AuthService> auth_service;
  std::shared_ptr<AuditService> audit_service;
  std::shared_ptr<BackupService> backup_service;
  std::shared_ptr<CashierService> cashier_service;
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

 private:
  void start_local_network_service();
  void apply_look(QApplication& app);
  void build_services(QApplication& app);
  qint64 count_users();

  std::unique_ptr<LoginWindow> login_window_;
  std::unique_ptr<MainWindow> main_window_;
};

// Folder of the application font and window icon: beside the executable.
QString resource_dir();
// Test hook: points resource_dir() at another folder. An empty path restores
// the default.
void set_resource_dir_for_tests(const QString& path);
// The window icon (also the service's tray icon): assets/icon.png there.
QString application_icon_path();
// Registers fonts/Cairo.ttf when present and maps the style sheet's font
// families to it, or to an installed Arabic font when it is missing.
void load_application_font();

// The whole program; returns the exit status.
int run(int argc, char* argv[]);

}  // namespace tarnu
