// The dashboard: figures, low stock and the cloud jobs.

#include "accounting_pos/ui/books/dashboard_page.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/settings/settings_hosts.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Shows sales, expense and profit figures with a low-stock list, and runs cloud sync and restore
// away from the interface thread. CloudJob holds one job at a time for the whole process; the page
// prepares the sync service, starts the job and gets the outcome back through callbacks on the
// interface thread. The job and its callbacks share results through shared pointers, so a job can
// finish after its page is gone. The page is built first and then filled by refresh_data, which
// also runs after a successful sync or restore.
const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.ui.dashboard_page"));
  return logger;
}

const Logger& root_log() {
  static const Logger logger = get_logger(QString());
  return logger;
}

// The program's own exceptions carry their message as a QString; for others, what() is read as
// UTF-8.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

const QString kSyncTitle = QStringLiteral("dashboard.cloud_sync_title");
const QString kRestoreTitle = QStringLiteral("dashboard.cloud_restore_title");

}  // namespace

// ---------------------------------------------------------------- the cloud job

CloudJob& CloudJob::instance() {
  // Deliberately not deleted, so a job outlives the page that started it and no destructor runs
  // during static teardown.
  static CloudJob* job = new CloudJob();  // lives as long as the process
  return *job;
}

// Runs `work` on a new thread and later calls either `done` or `failed` on this object's thread.
// Returns false, with nothing run and no callback made, while another job is running. Neither
// callback is made if the receiver has been destroyed by then.
bool CloudJob::start(std::function<void()> work, QObject* receiver, std::function<void()> done,
                     std::function<void(const QString&)> failed) {
  if (running_) return false;
  // Hooked once, at the first start that finds an application object. Until then the flag stays
  // false and a later start tries again.
  if (!quit_hooked_ && QCoreApplication::instance()) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &CloudJob::finish_before_quit);
    quit_hooked_ = true;
  }
  running_ = true;
  // Empty means success. Text, even empty text, means failure, so an unknown exception is still
  // reported through `failed`. The holder is shared because the worker writes it and the finished
  // handler reads it.
  auto error = std::make_shared<std::optional<QString>>();
  QThread* thread = QThread::create([work = std::move(work), error]() {
    // An exception leaving the thread function would end the program, so all are caught here and
    // passed on as text.
    try {
      work();
    } catch (const std::exception& e) {
      log().exception(QStringLiteral("فشل عملية المزامنة في الخلفية"), e);
      *error = error_text(e);
    } catch (...) {
      *error = QString();
    }
  });
  // Becomes null when the receiver is destroyed, which is how the handler knows that callbacks
  // capturing the page must not run.
  QPointer<QObject> target(receiver);
  // The queued connection brings the handler to this object's thread once the worker has finished.
  // The callbacks may therefore touch widgets, and read what the worker wrote without a lock.
  connect(thread, &QThread::finished, this, [this, thread, target, error, done = std::move(done),
                                              failed = std::move(failed)]() {
    // Cleared before the callbacks, so the job no longer counts as busy when they run, and cleared
    // also when they are skipped.
    running_ = false;
    thread->deleteLater();
    // The page was left, or the program is closing: the job's work stands.
    if (!target || quitting_) return;
    if (error->has_value()) failed(**error);
    else done();
  }, Qt::QueuedConnection);
  thread->start();
  return true;
}

// Returns when running_ turns false, which happens in the finished handler and not at the end of
// the work itself.
void CloudJob::wait() {
  // The job is handed over on this thread, by the loop the wait turns.
  wait_awake([this] {
    while (running_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }, WaitFor::Other);
}

// Holds the closing program until the running job ends, so a sync or restore is not cut off
// halfway. A small window tells the user why the program is still there.
void CloudJob::finish_before_quit() {
  if (!running_) return;
  // Makes the finished handler skip both callbacks, so no message box opens and no page is
  // refreshed while the program closes.
  quitting_ = true;
  QString language = QStringLiteral("ar");
  // A language that cannot be read must not stop the wait, so the note falls back to Arabic.
  try {
    language = device_language();
  } catch (const std::exception& error) {
    log().exception(QStringLiteral("تعذر قراءة لغة الواجهة عند الإغلاق"), error);
  }
  const Translator translator(language);
  auto note = std::make_unique<QLabel>(translator.text(QStringLiteral("dashboard.quit_wait")));
  note->setObjectName(QStringLiteral("cloudJobQuitNote"));
  // A tool window that stays on top, as the main window may already be closed or cover it.
  note->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  note->setWindowTitle(translator.text(QStringLiteral("dashboard.sync")));
  note->setLayoutDirection(translator.direction());
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  note->setMargin(24);
  note->setMinimumSize(460, 110);
  note->show();
  wait();
  note.reset();
  // Carries out pending deferred deletions now, among them the thread object that the finished
  // handler passed to deleteLater.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  quitting_ = false;
}

// ---------------------------------------------------------------- page

DashboardPage::DashboardPage(std::shared_ptr<ReportService> report_service_in,
                             std::shared_ptr<InventoryService> inventory_service_in,
                             std::shared_ptr<SettingsService> settings_service_in, const QVariantMap& user_in,
                             QWidget* parent)
    : QWidget(parent),
      report_service(std::move(report_service_in)),
      inventory_service(std::move(inventory_service_in)),
      settings_service(std::move(settings_service_in)),
      user(user_in) {
  settings = settings_service->get_system_settings();
  translator = Translator(device_language(*settings_service));
  // Holds a placeholder address until _prepare_sync_service sets the real address, key and branch
  // before each job.
  sync_service = std::make_shared<SyncService>(QStringLiteral("https://cloud.invalid"), QString());
  backup_service = std::make_shared<BackupService>();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The language and services have to be set before this, and refresh_data needs the labels and
  // table that it creates.
  _build_ui();
  refresh_data();
}

DashboardPage::~DashboardPage() = default;

void DashboardPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  root->setSpacing(16);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(translator.text(QStringLiteral("menu.dashboard")));
  title->setObjectName(QStringLiteral("pageTitle"));
  sync_btn = new QPushButton(translator.text(QStringLiteral("dashboard.sync")));
  sync_btn->setObjectName(QStringLiteral("posFinishButton"));
  connect(sync_btn, &QPushButton::clicked, this, &DashboardPage::_run_cloud_sync);
  restore_btn = new QPushButton(translator.text(QStringLiteral("dashboard.restore")));
  restore_btn->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(restore_btn, &QPushButton::clicked, this, &DashboardPage::_run_cloud_restore);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(restore_btn);
  header->addWidget(sync_btn);
  root->addLayout(header);
  // Needs both buttons to exist, since it sets the visibility of each.
  _sync_cloud_buttons_visibility();

  figures_panel = new QWidget();
  auto* grid = new QGridLayout(figures_panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(12);
  // The cards start at a formatted zero, which remains on show if the first load of the figures
  // fails.
  const QString zero = money_text(0.0, store_currency_decimals(), true);
  sales_today_value = new QLabel(zero);
  sales_month_value = new QLabel(zero);
  expenses_month_value = new QLabel(zero);
  profit_month_value = new QLabel(zero);
  grid->addWidget(_create_card(translator.text(QStringLiteral("dashboard.sales_today")), sales_today_value,
                               QStringLiteral("#e8f5e9"), QStringLiteral("#2e7d32")), 0, 0);
  grid->addWidget(_create_card(translator.text(QStringLiteral("dashboard.sales_month")), sales_month_value,
                               QStringLiteral("#e3f2fd"), QStringLiteral("#1565c0")), 0, 1);
  grid->addWidget(_create_card(translator.text(QStringLiteral("dashboard.expenses_month")), expenses_month_value,
                               QStringLiteral("#ffebee"), QStringLiteral("#c62828")), 0, 2);
  grid->addWidget(_create_card(translator.text(QStringLiteral("dashboard.profit_month")), profit_month_value,
                               QStringLiteral("#fff8e1"), QStringLiteral("#f57f17")), 0, 3);
  root->addWidget(figures_panel);
  // The labels are created even for a user without the reports right; the panel is hidden, and
  // refresh_data then leaves them alone.
  figures_panel->setVisible(_may_see_figures());

  einvoice_waiting_note = new QLabel();
  einvoice_waiting_note->setObjectName(QStringLiteral("einvoiceWaitingNote"));
  einvoice_waiting_note->setWordWrap(true);
  einvoice_waiting_note->setStyleSheet(QStringLiteral("color: #8a1f1f; font-weight: bold;"));
  // Hidden until refresh_data finds text to show.
  einvoice_waiting_note->hide();
  root->addWidget(einvoice_waiting_note);

  auto* alerts = group_frame();
  auto* box = new QVBoxLayout(alerts);
  auto* alerts_title = new QLabel(translator.text(QStringLiteral("dashboard.alerts_title")));
  alerts_title->setObjectName(QStringLiteral("fieldLabel"));
  alerts_title->setStyleSheet(QStringLiteral("color: #d32f2f; font-size: 14px;"));
  box->addWidget(alerts_title);
  low_stock_table = new QTableWidget(0, 4);
  low_stock_table->setObjectName(QStringLiteral("classicDataTable"));
  low_stock_table->setHorizontalHeaderLabels(
      {translator.text(QStringLiteral("dashboard.col.code")), translator.text(QStringLiteral("dashboard.col.name")),
       translator.text(QStringLiteral("dashboard.col.current")), translator.text(QStringLiteral("dashboard.col.limit"))});
  low_stock_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  low_stock_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  low_stock_table->setSelectionMode(QAbstractItemView::NoSelection);
  box->addWidget(low_stock_table);
  root->addWidget(alerts, 1);
}

// Returns a card that takes over the value label through its layout. The caller keeps its pointer
// to the label and changes the text on each refresh.
QFrame* DashboardPage::_create_card(const QString& title_text, QLabel* value_label, const QString& bg_color,
                                    const QString& text_color) {
  auto* card = new QFrame();
  card->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border-radius: 8px; border: 1px solid #d0d0d0; }")
                          .arg(bg_color));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(16, 16, 16, 16);
  auto* title = new QLabel(title_text);
  title->setStyleSheet(
      QStringLiteral("color: %1; font-size: 14px; font-weight: bold; background: transparent; border: none;")
          .arg(text_color));
  value_label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 24px; font-weight: bold; background: transparent; border: none;")
          .arg(text_color));
  value_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  box->addWidget(title);
  box->addWidget(value_label);
  box->addStretch();
  return card;
}

// Reads the settings afresh, so switching cloud sync on or off shows at the next refresh. Restore
// also needs the backup right, so a user may see the sync button alone.
void DashboardPage::_sync_cloud_buttons_visibility() {
  const QVariantMap current = settings_service->get_system_settings();
  const bool visible = is_truthy(current.value(QStringLiteral("cloud_sync_enabled")));
  restore_btn->setVisible(visible && _may_restore());
  sync_btn->setVisible(visible);
}

// Restoring overwrites local records: it is a backup manager's act.
bool DashboardPage::_may_restore() const { return has_permission(user, QStringLiteral("backup.manage")); }

// Sales, expenses and profit are report figures: a cashier without the
// reports right sees the low-stock list and the cloud buttons only.
bool DashboardPage::_may_see_figures() const { return has_permission(user, QStringLiteral("reports.view")); }

// Reloads the whole page: buttons, the waiting note, the figures where the user may see them, and
// low stock.
void DashboardPage::refresh_data() {
  _sync_cloud_buttons_visibility();
  const QString waiting = einvoice_waiting_text(translator);
  einvoice_waiting_note->setText(waiting);
  einvoice_waiting_note->setVisible(!waiting.isEmpty());
  // Taken once, so both periods are built from the same moment even if midnight passes during the
  // load.
  const QDateTime now = report_now();
  // The digits in these formats are literal text. On 14 March 2030 the day runs from 2030-03-14
  // 00:00:00 to 23:59:59, and the month from 2030-03-01 00:00:00 to the end of that same day.
  const QString today_start = now.toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
  const QString today_end = now.toString(QStringLiteral("yyyy-MM-dd 23:59:59"));
  const QString month_start = now.toString(QStringLiteral("yyyy-MM-01 00:00:00"));
  const QVariant warehouse = user.value(QStringLiteral("default_warehouse_id"));
  // Without the reports right no report is requested at all, rather than requested and hidden.
  if (!_may_see_figures()) {
    _load_low_stock(warehouse);
    return;
  }
  const qint64 acting_user_id = to_int(user.value(QStringLiteral("id")), 0);
  try {
    const Record today = report_service->summary(acting_user_id, today_start, today_end, warehouse);
    const Record month = report_service->summary(acting_user_id, month_start, today_end, warehouse);
    const double sales_today = to_double(today.value(QStringLiteral("net_sales"), 0), 0.0);
    const double sales_month = to_double(month.value(QStringLiteral("net_sales"), 0), 0.0);
    const double expenses_month = to_double(month.value(QStringLiteral("expenses"), 0), 0.0);
    // Profit comes from the income statement, not from subtracting the expenses card from the
    // sales card, so the cards need not add up.
    const Record statement = report_service->income_statement(acting_user_id, month_start, today_end, warehouse);
    const double profit = to_double(statement.value(QStringLiteral("net_profit"), 0), 0.0);
    const int decimals = store_currency_decimals();
    // The labels are set after all three report calls have succeeded, so a failed call leaves the
    // earlier figures together instead of mixing old and new.
    sales_today_value->setText(money_text(sales_today, decimals, true));
    sales_month_value->setText(money_text(sales_month, decimals, true));
    expenses_month_value->setText(money_text(expenses_month, decimals, true));
    profit_month_value->setText(money_text(profit, decimals, true));
    _load_low_stock(warehouse);
  } catch (const std::exception& error) {
    // A failed refresh is logged without a message box, and the page stays usable.
    root_log().error(QStringLiteral("خطأ في تحديث لوحة المعلومات: ") + error_text(error));
  }
}

// Lists products whose balance is at or below their reorder limit, lowest first and at most 100. A
// missing limit counts as 5, so a product with no limit and a balance of 5 is listed and one with
// 6 is not.
void DashboardPage::_load_low_stock(const QVariant& warehouse_id) {
  try {
    // A stock row counts if it had an opening balance or any movement in that warehouse. This
    // keeps products that were never stocked there from appearing as shortages at zero.
    QString sql = QStringLiteral(
        "SELECT products.code, products.name_ar, products.name_en, "
        "COALESCE(SUM(product_stocks.current_balance), 0) AS qty, "
        "COALESCE(products.reorder_limit, 5) AS reorder_limit FROM product_stocks "
        "JOIN products ON products.id = product_stocks.product_id WHERE ( product_stocks.opening_balance > 0 "
        "OR EXISTS ( SELECT 1 FROM stock_movements WHERE stock_movements.product_id = products.id "
        "AND stock_movements.warehouse_id = product_stocks.warehouse_id ))");
    QVariantList params;
    // Without a warehouse the balances are summed over all of them. With a limit of 5, balances of
    // 3 and 4 make 7 and the product is left out, while for the first warehouse alone its 3 puts
    // it on the list.
    if (!loose::is_falsy(warehouse_id)) {
      sql += QStringLiteral(" AND product_stocks.warehouse_id = ?");
      // Added together with the placeholder above, so the number of parameters matches the
      // statement.
      params << warehouse_id;
    }
    // The limit is compared in HAVING because it applies to the summed balance, which exists only
    // after grouping.
    sql += QStringLiteral(
        " GROUP BY products.id, products.code, products.name_ar, products.name_en, products.reorder_limit "
        "HAVING COALESCE(SUM(product_stocks.current_balance), 0) <= COALESCE(products.reorder_limit, 5) "
        "ORDER BY qty ASC LIMIT 100");
    const Records rows = db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
    // Sets the row count to the new result, which drops surplus rows from an earlier load; the
    // loop then replaces the cells.
    low_stock_table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
      const Record& row = rows[r];
      const double qty = to_double(row.value(QStringLiteral("qty")), 0.0);
      const QStringList texts{row.value(QStringLiteral("code")).toString(),
                              translator.product_name(row), format_g(qty),
                              repr_double(to_double(row.value(QStringLiteral("reorder_limit")), 0.0))};
      for (int c = 0; c < texts.size(); ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        item->setTextAlignment(Qt::AlignCenter);
        // Column 2 is the balance; it turns red at zero or below, while stock that is merely low
        // keeps the normal colour.
        if (c == 2 && qty <= 0) item->setForeground(QColor(QStringLiteral("#d32f2f")));
        low_stock_table->setItem(r, c, item);
      }
    }
  } catch (const std::exception& error) {
    root_log().error(QStringLiteral("خطأ في جلب نواقص المخزون: ") + error_text(error));
  }
}

// ---------------------------------------------------------------- cloud

bool DashboardPage::_sync_busy() const { return CloudJob::instance().busy(); }

// Checks that sync is enabled, then that an address is set, then that the branch is registered.
// The first failure shows its own warning and returns false, before any field of the service is
// changed.
bool DashboardPage::_prepare_sync_service(const QString& title) {
  const QVariantMap current = settings_service->get_system_settings();
  if (!is_truthy(current.value(QStringLiteral("cloud_sync_enabled")))) {
    prompter().warning(this, title,
                       translator.refusal(QStringLiteral(
                           "المزامنة السحابية غير مفعّلة في إعدادات النظام. يرجى تفعيلها من شاشة الإعدادات أولاً.")));
    return false;
  }
  const QString url = server_url(current.value(QStringLiteral("api_base_url")).toString());
  if (url.isEmpty()) {
    prompter().warning(this, title,
                       translator.refusal(QStringLiteral("رابط الخادم السحابي غير مضبوط. يرجى إدخال الرابط في شاشة الإعدادات.")));
    return false;
  }
  // The host's callback may be unset. A default BranchState then stands in, and its registered
  // flag decides.
  const BranchState branch = branch_host().current_branch ? branch_host().current_branch() : BranchState{};
  if (!branch.registered) {
    prompter().warning(this, title,
                       translator.refusal(QStringLiteral(
                           "هذا الفرع غير مسجّل في السحابة بعد.\nمن الإعدادات ← المزامنة السحابية اضغط (تسجيل هذا الفرع).")));
    return false;
  }
  // Changes the service object that jobs also use, so callers check _sync_busy first. Setting the
  // fields before each job picks up settings changed since the page was built.
  sync_service->api_url = url;
  sync_service->api_key = current.value(QStringLiteral("cloud_api_key")).toString();
  sync_service->branch_code = branch.code;
  sync_service->branch_token = branch.token;
  return true;
}

// Undoes the disabling and the progress caption, whichever of the two jobs set them. Each outcome
// handler calls it before opening a message box.
void DashboardPage::_restore_sync_buttons() {
  sync_btn->setEnabled(true);
  restore_btn->setEnabled(true);
  // The resting captions in the page's language, as when the page was built.
  sync_btn->setText(translator.text(QStringLiteral("dashboard.sync")));
  restore_btn->setText(translator.text(QStringLiteral("dashboard.restore")));
}

// Checks, locks the buttons, then starts the job. The worker touches no widgets; captions,
// messages and the refresh belong to the callbacks.
void DashboardPage::_run_cloud_sync() {
  // The job belongs to the process, so it may have been started by an earlier page whose buttons
  // are gone.
  if (_sync_busy()) return;
  if (!_prepare_sync_service(translator.text(kSyncTitle))) return;
  sync_btn->setEnabled(false);
  restore_btn->setEnabled(false);
  sync_btn->setText(QStringLiteral("جاري المزامنة..."));
  // Shared by the worker, which fills them, and the callback, which reads them after the thread
  // has finished.
  auto result = std::make_shared<SyncRunResult>();
  auto remaining = std::make_shared<qint64>(0);
  // The job holds its own reference, so the service stays alive if the page is closed during the
  // sync.
  std::shared_ptr<SyncService> service = sync_service;
  const bool started = CloudJob::instance().start(
      [service, result, remaining]() {
        *result = service->perform_full_sync();
        // The remaining count is taken after a successful sync; otherwise it stays 0 and is not
        // shown.
        if (result->status == QStringLiteral("success")) *remaining = service->count_pending_sync_records().sum();
      },
      this,
      [this, result, remaining]() {
        _restore_sync_buttons();
        // A sync can end without an exception and still not succeed. That case is handled here,
        // while thrown errors go to the failure callback below.
        if (result->status != QStringLiteral("success")) {
          // The library's words stay in the log; the box says what failed and what to do.
          prompter().warning(this, translator.text(kSyncTitle),
                             translator.text(QStringLiteral("dashboard.sync_failed"),
                                             {{QStringLiteral("reason"), translator.refusal(result->message)}}));
          return;
        }
        QString message = QStringLiteral("تمت المزامنة بنجاح!\nتم رفع %1 سجل واستقبال %2 سجل.\nالمتبقي للرفع: %3 سجل.")
                              .arg(result->pushed.sum())
                              .arg(result->pulled.sum())
                              .arg(*remaining);
        if (!result->warnings.isEmpty())
          message += QStringLiteral("\n\nتنبيهات:\n") + result->warnings.join(QLatin1Char('\n'));
        prompter().information(this, translator.text(kSyncTitle), translator.refusal(message));
        refresh_data();
      },
      [this](const QString& error) {
        _restore_sync_buttons();
        prompter().critical(this, translator.text(QStringLiteral("common.error")),
                            translator.text(QStringLiteral("dashboard.sync_unexpected"),
                                            {{QStringLiteral("reason"), translator.refusal(error)}}));
      });
  // When start refuses, neither callback runs, so the buttons have to be released here.
  if (!started) _restore_sync_buttons();
}

// Pulls the cloud records over the local ones after making a safety backup. The user's right, the
// confirmation and the service settings are all settled before the buttons are locked.
void DashboardPage::_run_cloud_restore() {
  if (_sync_busy()) return;
  // Asked again at the click; the button's visibility reflects the last refresh.
  if (!_may_restore()) {
    prompter().warning(this, translator.text(kRestoreTitle), translator.text(QStringLiteral("backup.no_permission")));
    return;
  }
  if (!prompter().question(this, translator.text(QStringLiteral("dashboard.cloud_restore_confirm_title")),
                           translator.refusal(QStringLiteral(
                               "هل أنت متأكد من رغبتك في استعادة البيانات من السحابة؟\nسيؤدي ذلك إلى "
                               "الكتابة فوق السجلات المحلية وتحديثها بالنسخة المرفوعة."))))
    return;
  if (!_prepare_sync_service(translator.text(kRestoreTitle))) return;
  sync_btn->setEnabled(false);
  restore_btn->setEnabled(false);
  restore_btn->setText(QStringLiteral("جاري الاستعادة..."));
  auto backup = std::make_shared<BackupResult>();
  auto pulled = std::make_shared<OrderedCounts>();
  std::shared_ptr<SyncService> service = sync_service;
  std::shared_ptr<BackupService> backups = backup_service;
  // The trail records a restore that ran, with how it ended; a failure to
  // write it is logged and neither undoes the restore nor holds the buttons.
  const auto record = [actor = user](const QString& outcome) {
    try {
      log_sensitive_action(actor, QStringLiteral("cloud_restore"), QStringLiteral("database"), std::nullopt, QString(),
                           QStringLiteral("استعادة البيانات من السحابة: ") + outcome);
    } catch (const std::exception& error) {
      log().exception(QStringLiteral("تعذر تسجيل الاستعادة السحابية في سجل التدقيق"), error);
    }
  };
  // The user id is read here, on the interface thread, and captured by value for the same reason.
  const bool started = CloudJob::instance().start(
      [service, backups, backup, pulled, record, actor = to_int(user.value(QStringLiteral("id")), 0)]() {
        try {
          // The safety backup is the restorer's own: without backup.manage
          // on his stored account nothing is pulled.
          *backup = backups->create_backup(actor, CLOUD_SAFETY_BACKUP_NOTE);
          *pulled = service->sync_pull();
        } catch (const std::exception& error) {
          record(QStringLiteral("فشلت: ") + error_text(error));
          // Passed on after it is recorded, so CloudJob also logs it and calls the failure
          // callback. Swallowing it here would report the restore as finished.
          throw;
        }
        record(QStringLiteral("تمت، سحب %1 سجل").arg(pulled->sum()));
      },
      this,
      [this, backup, pulled]() {
        _restore_sync_buttons();
        // An empty result is not an error: the restore ran but brought no records, and the user is
        // told so instead of being shown a count.
        if (!pulled->isEmpty()) {
          prompter().information(
              this, translator.text(kRestoreTitle),
              translator.refusal(QStringLiteral("تمت استعادة البيانات بنجاح!\nتم سحب %1 سجل من السحابة "
                                                "وتحديث قاعدة البيانات المحلية.\nنسخة الأمان: %2")
                                     .arg(pulled->sum())
                                     .arg(backup->value(QStringLiteral("path")).toString())));
        } else {
          prompter().information(
              this, translator.text(kRestoreTitle),
              translator.refusal(QStringLiteral("لم يتم العثور على أي سجلات جديدة للسحب من السحابة.")));
        }
        // The pulled records may change the figures and stock, so the page is reloaded once the
        // message is closed.
        refresh_data();
      },
      [this](const QString& error) {
        _restore_sync_buttons();
        prompter().critical(this, translator.text(QStringLiteral("common.error")),
                            translator.text(QStringLiteral("dashboard.restore_unexpected"),
                                            {{QStringLiteral("reason"), translator.refusal(error)}}));
      });
  // Another job may have begun while the confirmation was open; start then returns false and the
  // buttons are released here.
  if (!started) _restore_sync_buttons();
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("dashboard", [](tarnu::MainWindow& w) -> QWidget* {
  // Without a report service no page is built, since a user with the reports right would need it
  // on the first refresh.
  if (!w.report_service) return nullptr;
  return new tarnu::DashboardPage(w.report_service, w.inventory_service, w.settings_service, w.user);
})
