#pragma once

// The two log viewers: the hash-chained audit trail (filter, search, HTML
// export, chain check, archiving) and the everyday activity log (filter
// and search only). Times are stored in UTC and shown in local time.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/activity_service.h"
#include "accounting_pos/services/audit_service.h"

namespace tarnu {

class AuditLogsPage : public QWidget {
  Q_OBJECT

 public:
  // `current_user` decides who may archive: administrators only.
  AuditLogsPage(std::shared_ptr<AuditService> audit_service, QVariantMap current_user,
                QWidget* parent = nullptr);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  void _load_logs(const QString& term);
  void _export_html();
  void _check_integrity();
  void _archive_logs();

  std::shared_ptr<AuditService> audit_service;
  QVariantMap current_user;
  Translator translator;
  QComboBox* user_filter = nullptr;
  QPushButton* export_btn = nullptr;
  QPushButton* check_btn = nullptr;
  QPushButton* archive_btn = nullptr;
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;

 private:
  void _build_ui();
};

class ActivityLogsPage : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityLogsPage(std::shared_ptr<ActivityService> activity_service, QWidget* parent = nullptr);

  void _load_logs(const QString& term);

  std::shared_ptr<ActivityService> activity_service;
  Translator translator;
  QComboBox* user_filter = nullptr;
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;

 private:
  void _build_ui();
};

// Fills a user filter: "all users" first, then every listed user (full
// name, id). A failure to read the users leaves what was added.
void fill_log_user_filter(QComboBox& filter);

// The id chosen in a user filter; none for "all users".
std::optional<qint64> chosen_log_user(const QComboBox* filter);

}  // namespace tarnu
