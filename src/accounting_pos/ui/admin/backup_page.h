#pragma once

// The backups page: the backup log, a backup on demand, a restore after two
// confirmations (asking for the password of an encrypted backup), backup
// encryption on and off, and the database health report. Its actions need
// backup.manage, checked against the signed-in user when pressed.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVariantMap>
#include <QWidget>
#include <memory>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/backup_service.h"

namespace tarnu {

class BackupPage : public QWidget {
  Q_OBJECT

 public:
  BackupPage(std::shared_ptr<BackupService> backup_service, QVariantMap current_user, QWidget* parent = nullptr);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  void refresh();
  static QString _size(const QVariant& value);

  std::shared_ptr<BackupService> backup_service;
  QVariantMap current_user;
  Translator translator;
  QLineEdit* notes_input = nullptr;
  QPushButton* encryption_button = nullptr;
  QLabel* path_label = nullptr;
  QTableWidget* table = nullptr;

  void _create_backup();
  void _restore_selected();
  void _check_database_health();
  void _manage_backup_encryption();
  void _refresh_encryption_button();

 private:
  void _build_ui();
  bool may_manage_backups();
};

}  // namespace tarnu
