/*
 * Runs the desktop program from the command line to its exit status. run() first prepares what
 * must precede any file or database access, then either hands over to the local-network service or
 * creates the application and a StartupRoutine. The routine connects the database, builds the
 * shared services, and shows the sign-in window, whose signal leads to the main window. It reports
 * an early end through an optional status, and only without one does run() enter the event loop.
 * Network features come in through a shared set of hooks, which may be empty and are tested before
 * being called.
 */
#include "accounting_pos/app.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <atomic>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/setup_wizard.h"
#include "accounting_pos/ui/shell/shell_services.h"
#include "accounting_pos/ui/shell/startup_dialogs.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/widgets/enter_stays.h"
#include "accounting_pos/ui/widgets/input_hold.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/services/lan_client_services.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.app")); }

// A function-local static is created on first use, so a registration made from another module's
// static initialiser finds it ready whatever the initialisation order.
LocalNetworkHooks& hooks_storage() {
  static LocalNetworkHooks hooks;
  return hooks;
}

// The program's own exceptions carry their text as a QString; for others what() is read as UTF-8.
QString error_text(const std::exception& e) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&e)) return own->message();
  return QString::fromUtf8(e.what());
}

}  // namespace

// Replaces the whole set, so hooks left empty in a later registration clear earlier ones.
void set_local_network_hooks(LocalNetworkHooks hooks) { hooks_storage() = std::move(hooks); }
const LocalNetworkHooks& local_network_hooks() { return hooks_storage(); }

void ensure_pool_reset_hook() {
  LocalNetworkHooks& hooks = hooks_storage();
  if (!hooks.reset_pool) hooks.reset_pool = [] { network::reset_pool(); };
}

namespace {
// Atomic so that other threads can read it while run() sets it on the main thread.
std::atomic<bool> loop_running{false};
}
bool application_loop_running() { return loop_running; }

// ---------------------------------------------------------------- application

TarnuApplication::TarnuApplication(int& argc, char** argv) : QApplication(argc, argv) {
  install_enter_policy();
  install_input_hold();
}

// An exception must not travel through Qt's event dispatch, so it stops here. Returning false
// reports the event as not handled. The second catch takes thrown values that are not
// std::exception and have no text to log.
bool TarnuApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    get_logger(QStringLiteral("root")).exception(QStringLiteral("خطأ غير متوقع في النظام:"), e);
  } catch (...) {
    get_logger(QStringLiteral("root")).error(QStringLiteral("خطأ غير متوقع في النظام:\nunknown error"));
  }
  return false;
}

// ---------------------------------------------------------------- resources

namespace {
QMutex g_resource_mutex;
QString g_resource_override;
}  // namespace

QString resource_dir() {
  // The lock is held until the returned copy of the path is made, so a concurrent change cannot be
  // seen half done.
  QMutexLocker lock(&g_resource_mutex);
  return g_resource_override.isEmpty() ? app_dir() : g_resource_override;
}

void set_resource_dir_for_tests(const QString& path) {
  QMutexLocker lock(&g_resource_mutex);
  // Made absolute now, so a later change of the working directory does not move the folder.
  g_resource_override = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

QString application_icon_path() { return QDir(resource_dir()).filePath(QStringLiteral("assets/icon.png")); }

void load_application_font() {
  QStringList families;
  const QString path = QDir(resource_dir()).filePath(QStringLiteral("fonts/Cairo.ttf"));
  if (QFile::exists(path)) {
    const int id = QFontDatabase::addApplicationFont(path);
    // Qt returns -1 for a font it cannot load. The list then holds only the installed Arabic
    // fonts; otherwise the bundled families come first and are preferred.
    if (id >= 0) families = QFontDatabase::applicationFontFamilies(id);
  }
  // The style sheet asks for "Segoe UI" and "Tahoma", which Linux lacks:
  // they stand for the application font, else an installed Arabic font.
  families << QStringLiteral("Noto Sans Arabic") << QStringLiteral("Noto Naskh Arabic");
  QFont::insertSubstitutions(QStringLiteral("Segoe UI"), families);
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), families);
}

// ---------------------------------------------------------------- start-up

StartupRoutine::StartupRoutine() = default;
// Defined here, where LoginWindow and MainWindow are complete types; the header only declares
// them, and unique_ptr needs the full type to delete them.
StartupRoutine::~StartupRoutine() = default;

// The order matters: the installed steps come before the database is connected, and the look and
// services are ready before a wizard or sign-in window appears. Leaving the database box or the
// wizard gives status 0, an ordinary exit.
std::optional<int> StartupRoutine::start(QApplication& app) {
  install_protection_preparation_steps();
  install_branch_sync_steps();
  install_transfer_sync_step();
  install_product_search_index_step();
  install_english_name_lookup();
  if (!connect_database()) return 0;
  start_local_network_service();
  apply_look(app);
  build_services(app);
  // Documents left pending by an outage go again without waiting for the next sale.
  install_sales_einvoice_finisher();
  start_automatic_resend();
  // Connected before the backup slot below. Qt calls slots in connection order, so resending is
  // told to stop before the exit backup begins.
  connect(&app, &QCoreApplication::aboutToQuit, this, [] { stop_automatic_resend(); });

  if (count_users() == 0) {
    StartupWizard wizard;
    if (wizard.exec() != QDialog::Accepted) return 0;
  }

  login_window_ = std::make_unique<LoginWindow>(auth_service, settings_service);
  connect(login_window_.get(), &LoginWindow::login_successful, this,
          [this](const QVariantMap& user) { open_main_window(user); });
  login_window_->show();
  // Connected only once sign-in is reached, so quitting at the database box or in the wizard makes
  // no backup.
  connect(&app, &QCoreApplication::aboutToQuit, this, &StartupRoutine::create_auto_backup_on_exit);
  return std::nullopt;
}

void StartupRoutine::start_local_network_service() {
  const LocalNetworkHooks& hooks = local_network_hooks();
  // Goes on only when a hook is registered and says this is the main device; a standalone program
  // or a client returns here.
  if (!hooks.is_server || !hooks.is_server()) return;
  try {
    if (hooks.ensure_service_running) hooks.ensure_service_running();
  } catch (const std::exception& e) {
    // A service that fails to start is logged and start-up continues, so the device can still be
    // used by itself.
    logger().error(QStringLiteral("تعذر تشغيل خدمة الجهاز الرئيسي: ") + error_text(e));
  }
}

void StartupRoutine::apply_look(QApplication& app) {
  load_application_font();
  apply_application_style();
  const QString icon = application_icon_path();
  if (QFile::exists(icon)) app.setWindowIcon(QIcon(icon));
}

void StartupRoutine::build_services(QApplication& app) {
  auth_service = build_service<AuthService>();
  audit_service = build_service<AuditService>();
  backup_service = build_service<BackupService>();
  cashier_service = build_service<CashierService>();
  settings_service = build_service<SettingsService>();

  // The language is read through settings_service, so that service must be built before this line.
  const Translator translator(device_language(*settings_service));
  app.setApplicationName(translator.text(QStringLiteral("app.name")));
  apply_interface_language(translator.language());

  user_service = build_service<UserService>();
  product_service = build_service<ProductService>();
  sales_service = build_service<SalesService>();
  customer_service = build_service<CustomerService>();
  supplier_service = build_service<SupplierService>();
  purchase_service = build_service<PurchaseService>();
  inventory_service = build_service<InventoryService>();
  expense_service = build_service<ExpenseService>();
  receipt_service = build_service<ReceiptService>();
  payment_service = build_service<PaymentService>();
  report_service = build_service<ReportService>();
  journal_service = build_service<JournalService>();
}

// Inactive and deleted accounts count: the wizard is for an empty table only.
qint64 StartupRoutine::count_users() {
  return db_session([](Connection& c) {
    const std::optional<Row> row = c.execute(QStringLiteral("SELECT COUNT(*) as c FROM users")).fetchone();
    return row ? to_int((*row)[QStringLiteral("c")]) : 0;
  });
}

// Runs when sign-in succeeds. If building the window throws, main_window_ keeps its old value, the
// error is shown over the sign-in window and the method returns before closing anything.
void StartupRoutine::open_main_window(const UserRecord& user) {
  try {
    main_window_ = std::make_unique<MainWindow>(
        user, settings_service, user_service, product_service, sales_service, customer_service, supplier_service,
        purchase_service, inventory_service, expense_service, receipt_service, payment_service, report_service,
        journal_service, cashier_service, audit_service, backup_service);
  } catch (const std::exception& e) {
    // The sign-in window stays open for another attempt.
    logger().exception(QStringLiteral("Opening the main window failed"), e);
    const Translator shown(interface_language());
    prompter().critical(login_window_.get(), shown.text(QStringLiteral("common.error")), shown.refusal(error_text(e)));
    return;
  }
  main_window_->show();
  // Only now: closing the last visible window would end the event loop.
  if (login_window_) login_window_->close();

  // Only role 1 goes on to the archiving; other users are done once the main window shows.
  if (to_int(user.value(QStringLiteral("role_id"))) != 1) return;
  try {
    // The message below tells the user 6 months, so a change to 180 needs a matching change to
    // that text. With nothing moved, no box appears.
    const qint64 moved = audit_service->archive_old_logs(to_int(user.value(QStringLiteral("id"))), 180);
    if (moved > 0) {
      const Translator translator(interface_language());
      prompter().information(
          main_window_.get(), translator.text(QStringLiteral("audit.auto_archive_title")),
          translator.refusal(QStringLiteral("قام النظام تلقائياً بأرشفة ") + QString::number(moved) +
                             QStringLiteral(" حركة تدقيق أقدم من 6 أشهر بنجاح، وذلك للحفاظ على "
                                            "سرعة وكفاءة قاعدة البيانات.")));
    }
  } catch (const std::exception& e) {
    // A failed archive is only logged; the main window is already open and stays usable.
    logger().error(QStringLiteral("Auto-archive failed: ") + error_text(e));
  }
}

void StartupRoutine::create_auto_backup_on_exit() {
  try {
    // Checked before the settings are read, so a client device does neither that nor a backup.
    if (is_network_client()) return;
    const QVariantMap system_settings = settings_service->get_system_settings();
    // Only a stored value that is false turns the backup off. When the key is absent, the backup
    // is still made.
    if (system_settings.contains(QStringLiteral("backup_enabled")) &&
        !is_truthy(system_settings.value(QStringLiteral("backup_enabled")))) {
      return;
    }
#ifdef TARNU_SHELL_HAS_BACKUP_SERVICE
    backup_service->create_automatic_backup(AUTOMATIC_BACKUP_NOTE);
#else
    logger().warning(QStringLiteral("Auto backup on exit skipped: this build has no backup service"));
#endif
  } catch (const std::exception& e) {
    // Nothing may escape while the application is quitting, so a failed backup is logged and the
    // exit goes on.
    logger().exception(QStringLiteral("Auto backup on exit failed: %1").arg(error_text(e)), e);
  }
}

// ---------------------------------------------------------------- entry

int run(int argc, char* argv[]) {
  keep_shop_files_private();  // before the first file is made, in the service process too
  install_lan_client();  // before anything opens the database
  ensure_pool_reset_hook();
  // Scanned before the QApplication is made, so the service process starts without the desktop
  // program's log set-up, windows or sign-in. Without a registered service the flag ends the
  // program with status 1.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lan-server") == 0) {
      const LocalNetworkHooks& hooks = local_network_hooks();
      if (hooks.run_service) return hooks.run_service();
      std::fprintf(stderr, "The local-network service is not part of this build.\n");
      return 1;
    }
  }

  setup_logger();
  install_log_sinks();
  remove_legacy_bundle();
  TarnuApplication app(argc, argv);
  // Declared after app and so destroyed before it: the windows the routine owns are gone before
  // the QApplication.
  StartupRoutine routine;
  // Tests whether a status is present, not its value, so a status of 0 also ends the program here.
  if (const std::optional<int> status = routine.start(app)) return *status;
  loop_running = true;
  const int status = app.exec();
  loop_running = false;
  return status;
}

}  // namespace tarnu
