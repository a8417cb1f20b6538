#pragma once

// The first page after sign-in: today's and this month's figures for the
// user's warehouse, the items at or below their reorder limit, and the two
// cloud buttons (synchronise; restore, which needs backup.manage).

#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarnu {

class ReportService;
class InventoryService;
class SettingsService;
class SyncService;
class BackupService;

// The process's one cloud job. It outlives the page that started it: a page
// left mid-job neither crashes when the job ends nor lets a second one start.
// Quitting the program waits for it: a restore is never cut off half-way.
class CloudJob : public QObject {
  Q_OBJECT

 public:
  static CloudJob& instance();
  bool busy() const { return running_; }
  // Runs `work` on a worker thread; on the GUI thread afterwards calls
  // `done` (or `failed` with the error's text) unless `receiver` is gone or
  // the program is quitting. False, and nothing started, while another job runs.
  bool start(std::function<void()> work, QObject* receiver, std::function<void()> done,
             std::function<void(const QString&)> failed);
  // Blocks until the running job (if any) has ended and been handed over.
  void wait();
  // Run as the application quits: a running job is waited for under a note
  // on screen (object name cloudJobQuitNote), and its result boxes are not shown.
  void finish_before_quit();

 private:
  std::atomic<bool> running_{false};  // read by the wait's worker
  bool quitting_ = false;
  bool quit_hooked_ = false;
};

class DashboardPage : public QWidget {
  Q_OBJECT

 public:
  DashboardPage(std::shared_ptr<ReportService> report_service, std::shared_ptr<InventoryService> inventory_service,
                std::shared_ptr<SettingsService> settings_service, const QVariantMap& user,
                QWidget* parent = nullptr);
  ~DashboardPage() override;

  std::shared_ptr<ReportService> report_service;
  std::shared_ptr<InventoryService> inventory_service;
  std::shared_ptr<SettingsService> settings_service;
  QVariantMap user;
  QVariantMap settings;
  Translator translator;
  std::shared_ptr<SyncService> sync_service;
  std::shared_ptr<BackupService> backup_service;
  QPushButton* sync_btn = nullptr;
  QPushButton* restore_btn = nullptr;
  QLabel* sales_today_value = nullptr;
  QLabel* sales_month_value = nullptr;
  QLabel* expenses_month_value = nullptr;
  QLabel* profit_month_value = nullptr;
  // The four money cards; shown only to users who may see reports.
  QWidget* figures_panel = nullptr;
  QTableWidget* low_stock_table = nullptr;
  // Shown while documents have waited over an hour to reach the authority.
  QLabel* einvoice_waiting_note = nullptr;

  void refresh_data();
  void _load_low_stock(const QVariant& warehouse_id = {});
  void _sync_cloud_buttons_visibility();
  void _run_cloud_sync();
  void _run_cloud_restore();
  bool _prepare_sync_service(const QString& title);
  bool _sync_busy() const;
  void _restore_sync_buttons();
  bool _may_restore() const;
  bool _may_see_figures() const;

 private:
  void _build_ui();
  QFrame* _create_card(const QString& title_text, QLabel* value_label, const QString& bg_color,
                       const QString& text_color);
};

}  // namespace tarnu
