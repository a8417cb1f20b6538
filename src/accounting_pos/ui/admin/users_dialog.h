#pragma once

// The administrator's window for user accounts: the user list with its
// add/edit form, per-row warehouse, deletion and bans; the permissions of
// each role by permission group; and per-user extra and denied permissions.
//
// Every write is checked at the action against the signed-in user: writes
// need users.manage (deletion users.delete, bans users.security); only an
// administrator acts on an administrator, gives or takes the administrator
// role or edits its permissions; anyone else grants only codes they hold.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/user_service.h"

namespace tarnu {

class UsersDialog : public QDialog {
  Q_OBJECT

 public:
  explicit UsersDialog(std::shared_ptr<UserService> user_service, QVariantMap current_user,
                       QWidget* parent = nullptr);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

  // A stored permission list (list, or JSON text of a list) as codes.
  static QVariantList _parse_permissions(const QVariant& value);

  std::shared_ptr<UserService> user_service;
  QVariantMap current_user;
  bool can_delete_users = false;
  bool can_user_security = false;
  Translator translator;
  Records roles;
  Records warehouses;
  Records all_users;
  // Code -> box, in catalogue order (insertion order kept in the lists).
  QMap<QString, QCheckBox*> permission_checks;
  QMap<QString, QCheckBox*> user_extra_permission_checks;
  QMap<QString, QCheckBox*> user_denied_permission_checks;
  std::optional<qint64> selected_user_id;

  QTabWidget* main_tabs = nullptr;
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* delete_btn = nullptr;
  QLabel* detail_title = nullptr;
  QLineEdit* username = nullptr;
  QLineEdit* full_name = nullptr;
  QLineEdit* password = nullptr;
  QComboBox* role = nullptr;
  QComboBox* warehouse = nullptr;
  QCheckBox* is_active = nullptr;
  QPushButton* add_save_btn = nullptr;
  QPushButton* cancel_edit_btn = nullptr;
  QLabel* ban_status_label = nullptr;
  QLabel* ban_until_label = nullptr;
  QDateTimeEdit* ban_until_input = nullptr;
  QPushButton* temp_ban_btn = nullptr;
  QPushButton* permanent_ban_btn = nullptr;
  QPushButton* unban_btn = nullptr;
  QComboBox* permission_role_combo = nullptr;
  QTabWidget* permissions_tabs = nullptr;
  QPushButton* save_permissions_btn = nullptr;
  QComboBox* user_permission_user_combo = nullptr;
  QTabWidget* user_permissions_tabs = nullptr;
  QPushButton* save_user_permissions_btn = nullptr;

  // List and form.
  void _load_roles();
  void _load_warehouses();
  void _load_users();
  void _render_users_table(const Records& users);
  void _filter_users(const QString& text);
  void _on_user_selected();
  void _clear_user_form();
  void _on_add_save_clicked();
  void _add_user();
  void _update_user();
  void _on_warehouse_combo_changed(qint64 user_id, QComboBox* combo);

  // Deletion and bans.
  void _delete_user();
  std::pair<std::optional<qint64>, QString> _selected_user_for_security_action();
  void _ban_user_temporarily();
  void _ban_user_permanently();
  void _unban_user();

  // Role and per-user permissions.
  void _build_permissions_tabs();
  void _load_selected_role_permissions();
  void _save_role_permissions();
  void _build_user_permissions_tabs();
  void _load_user_permission_users();
  void _sync_user_permission_pair(const QString& permission, const QString& source, bool checked);
  void _load_selected_user_permissions();
  void _save_user_permissions();

  // Status texts.
  QString _user_status_text(const QVariantMap& user) const;
  void _update_ban_status_label(const QVariantMap& user = {});

 private:
  void _build_ui();
  // The signed-in user's id, 0 (which the service refuses) when there is none.
  qint64 acting_id() const;
  std::optional<Record> user_record(qint64 user_id) const;
  QStringList role_codes(qint64 role_id) const;
  // The rights at the action; each warns under `title` and returns false
  // when the signed-in user may not go on.
  bool may_manage(const QString& title);
  bool may_act_on(const Record& target, const QString& title);
  bool may_give_role(qint64 role_id, std::optional<qint64> previous_role_id, const QString& title);
  bool may_grant(const QStringList& granted, const QStringList& already, const QString& title);
  // The user a ban or unban works on, once the security right is checked.
  std::optional<std::pair<qint64, QString>> security_target();
  // Runs a write on one user, refused for an administrator unless the
  // signed-in user is one; any error is shown under `failure_title`.
  void write_on_user(qint64 user_id, const QString& failure_title, const std::function<void()>& write);
};

}  // namespace tarnu
