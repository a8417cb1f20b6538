#include "accounting_pos/ui/admin/users_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

QString text_of(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

std::optional<qint64> optional_id(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return to_int(value);
}

}  // namespace

UsersDialog::UsersDialog(std::shared_ptr<UserService> service, QVariantMap user, QWidget* parent)
    : QDialog(parent), user_service(std::move(service)), current_user(std::move(user)) {
  can_delete_users = has_permission(current_user, QStringLiteral("users.delete"), QStringLiteral("users.manage"));
  can_user_security = has_permission(current_user, QStringLiteral("users.security"));
  translator = screen_translator();
  setWindowTitle(tr_text(QStringLiteral("user.title")));
  setMinimumSize(960, 600);
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_roles();
  _load_warehouses();
  _load_users();
  // Open wide enough for the list's five columns, within the screen.
  const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
  resize(std::min(1120, std::max(960, room.width() - 40)), std::min(720, std::max(600, room.height() - 40)));
}

QString UsersDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void UsersDialog::_build_ui() {
  auto* dialog_layout = new QVBoxLayout(this);
  dialog_layout->setContentsMargins(10, 10, 10, 10);
  dialog_layout->setSpacing(10);

  main_tabs = new QTabWidget();
  main_tabs->setObjectName(QStringLiteral("classicTabs"));

  // Users tab.
  auto* users_tab = new QWidget();
  auto* users_layout = new QHBoxLayout(users_tab);
  users_layout->setContentsMargins(4, 4, 4, 4);
  users_layout->setSpacing(12);

  auto* left_panel = group_frame();
  auto* left_layout = new QVBoxLayout(left_panel);
  left_layout->setContentsMargins(8, 8, 8, 8);
  left_layout->setSpacing(8);
  auto* search_layout = new QHBoxLayout();
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("users.search_placeholder")));
  search_layout->addWidget(search_input);
  left_layout->addLayout(search_layout);

  table = new QTableWidget(0, 6);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("user.username")),
                                    tr_text(QStringLiteral("user.full_name")), tr_text(QStringLiteral("user.role")),
                                    tr_text(QStringLiteral("users.branch_warehouse")),
                                    tr_text(QStringLiteral("user.status"))});
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // A running ban's text ("Banned until <date>") is read whole.
  table->horizontalHeader()->setSectionResizeMode(5, QHeaderView::ResizeToContents);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  left_layout->addWidget(table, 1);

  auto* left_actions = new QHBoxLayout();
  delete_btn = new QPushButton(tr_text(QStringLiteral("users.delete_user_btn")));
  delete_btn->setObjectName(QStringLiteral("secondaryButton"));
  left_actions->addWidget(delete_btn);
  left_actions->addStretch();
  left_layout->addLayout(left_actions);

  auto* right_panel = group_frame();
  right_panel->setFixedWidth(340);
  // The form and the ban controls keep their height on a 768-pixel screen:
  // the panel scrolls instead of squeezing its rows.
  auto* right_frame_layout = new QVBoxLayout(right_panel);
  right_frame_layout->setContentsMargins(0, 0, 0, 0);
  auto* right_scroll = new QScrollArea();
  right_scroll->setWidgetResizable(true);
  right_scroll->setFrameShape(QFrame::NoFrame);
  right_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* right_content = new QWidget();
  right_scroll->setWidget(right_content);
  right_frame_layout->addWidget(right_scroll);
  auto* right_layout = new QVBoxLayout(right_content);
  right_layout->setContentsMargins(12, 12, 12, 12);
  right_layout->setSpacing(10);

  detail_title = new QLabel(tr_text(QStringLiteral("users.add_new_user")));
  detail_title->setObjectName(QStringLiteral("fieldLabel"));
  detail_title->setAlignment(Qt::AlignCenter);
  detail_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
  right_layout->addWidget(detail_title);

  auto* form = new QFormLayout();
  form->setSpacing(8);
  username = new QLineEdit();
  username->setObjectName(QStringLiteral("compactInput"));
  full_name = new QLineEdit();
  full_name->setObjectName(QStringLiteral("compactInput"));
  password = new QLineEdit();
  password->setObjectName(QStringLiteral("compactInput"));
  password->setEchoMode(QLineEdit::Password);
  password->setPlaceholderText(tr_text(QStringLiteral("users.password_hint")));
  role = new QComboBox();
  role->setObjectName(QStringLiteral("compactInput"));
  warehouse = new QComboBox();
  warehouse->setObjectName(QStringLiteral("compactInput"));
  // Long entries must not push the form's labels out of the fixed panel.
  for (QComboBox* chooser : {role, warehouse}) {
    chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chooser->setMinimumContentsLength(10);
  }
  is_active = new QCheckBox(tr_text(QStringLiteral("user.active")));
  is_active->setObjectName(QStringLiteral("classicCheck"));
  is_active->setChecked(true);
  // The password hint is the longest text of the form: where it does not fit
  // beside its label, the field goes under it rather than cutting the hint.
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);
  password->setMinimumWidth(password->fontMetrics().horizontalAdvance(password->placeholderText()) + 24);
  form->addRow(tr_text(QStringLiteral("user.username")), username);
  form->addRow(tr_text(QStringLiteral("user.full_name")), full_name);
  form->addRow(tr_text(QStringLiteral("user.password")), password);
  form->addRow(tr_text(QStringLiteral("user.role")), role);
  form->addRow(tr_text(QStringLiteral("users.branch_warehouse")), warehouse);
  form->addRow(QString(), is_active);
  right_layout->addLayout(form);

  add_save_btn = new QPushButton(tr_text(QStringLiteral("users.add_user_btn")));
  add_save_btn->setObjectName(QStringLiteral("posFinishButton"));
  right_layout->addWidget(add_save_btn);
  cancel_edit_btn = new QPushButton(tr_text(QStringLiteral("users.cancel_edit")));
  cancel_edit_btn->setObjectName(QStringLiteral("secondaryButton"));
  cancel_edit_btn->setVisible(false);
  right_layout->addWidget(cancel_edit_btn);

  ban_status_label = new QLabel(tr_text(QStringLiteral("users.ban_status_none")));
  ban_status_label->setObjectName(QStringLiteral("fieldLabel"));
  right_layout->addWidget(ban_status_label);
  ban_until_label = new QLabel(tr_text(QStringLiteral("users.temp_ban_end")));
  right_layout->addWidget(ban_until_label);
  ban_until_input = new QDateTimeEdit();
  ban_until_input->setObjectName(QStringLiteral("compactInput"));
  ban_until_input->setCalendarPopup(true);
  keep_clock_order(ban_until_input, translator.direction());
  ban_until_input->setDisplayFormat(kDateTimeFormat);
  ban_until_input->setDateTime(QDateTime::currentDateTime().addDays(1));
  right_layout->addWidget(ban_until_input);
  auto* ban_actions = new QHBoxLayout();
  temp_ban_btn = new QPushButton(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                 tr_text(QStringLiteral("users.temp_ban_btn")));
  temp_ban_btn->setObjectName(QStringLiteral("secondaryButton"));
  permanent_ban_btn = new QPushButton(style()->standardIcon(QStyle::SP_MessageBoxCritical),
                                      tr_text(QStringLiteral("users.permanent_ban_btn")));
  permanent_ban_btn->setObjectName(QStringLiteral("secondaryButton"));
  ban_actions->addWidget(temp_ban_btn);
  ban_actions->addWidget(permanent_ban_btn);
  right_layout->addLayout(ban_actions);
  unban_btn = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                              tr_text(QStringLiteral("users.unban_btn")));
  unban_btn->setObjectName(QStringLiteral("secondaryButton"));
  right_layout->addWidget(unban_btn);
  right_layout->addStretch();
  for (QWidget* w : std::initializer_list<QWidget*>{ban_until_label, ban_until_input, temp_ban_btn,
                                                    permanent_ban_btn, unban_btn}) {
    w->setVisible(can_user_security);
  }

  users_layout->addWidget(left_panel, 6);
  users_layout->addWidget(right_panel, 4);

  // Role permissions tab.
  auto* permissions_tab = new QWidget();
  auto* permissions_layout = new QVBoxLayout(permissions_tab);
  permissions_layout->setContentsMargins(12, 12, 12, 12);
  permissions_layout->setSpacing(10);
  auto* role_selector_layout = new QHBoxLayout();
  role_selector_layout->addWidget(new QLabel(tr_text(QStringLiteral("users.select_role_label"))));
  permission_role_combo = new QComboBox();
  permission_role_combo->setObjectName(QStringLiteral("compactInput"));
  permission_role_combo->setFixedWidth(200);
  role_selector_layout->addWidget(permission_role_combo);
  role_selector_layout->addStretch();
  permissions_layout->addLayout(role_selector_layout);
  permissions_tabs = new QTabWidget();
  permissions_tabs->setObjectName(QStringLiteral("classicTabs"));
  _build_permissions_tabs();
  permissions_layout->addWidget(permissions_tabs, 1);
  auto* permissions_actions = new QHBoxLayout();
  save_permissions_btn = new QPushButton(tr_text(QStringLiteral("users.save_role_permissions")));
  save_permissions_btn->setObjectName(QStringLiteral("posFinishButton"));
  save_permissions_btn->setMinimumHeight(36);
  permissions_actions->addWidget(save_permissions_btn);
  permissions_actions->addStretch();
  permissions_layout->addLayout(permissions_actions);

  // Per-user permissions tab.
  auto* user_permissions_tab = new QWidget();
  auto* user_permissions_layout = new QVBoxLayout(user_permissions_tab);
  user_permissions_layout->setContentsMargins(12, 12, 12, 12);
  user_permissions_layout->setSpacing(10);
  auto* user_selector_layout = new QHBoxLayout();
  user_selector_layout->addWidget(new QLabel(tr_text(QStringLiteral("users.user_label"))));
  user_permission_user_combo = new QComboBox();
  user_permission_user_combo->setObjectName(QStringLiteral("compactInput"));
  user_permission_user_combo->setFixedWidth(260);
  user_selector_layout->addWidget(user_permission_user_combo);
  user_selector_layout->addStretch();
  user_permissions_layout->addLayout(user_selector_layout);
  auto* hint = new QLabel(tr_text(QStringLiteral("users.permissions_hint")));
  hint->setObjectName(QStringLiteral("fieldLabel"));
  user_permissions_layout->addWidget(hint);
  user_permissions_tabs = new QTabWidget();
  user_permissions_tabs->setObjectName(QStringLiteral("classicTabs"));
  _build_user_permissions_tabs();
  user_permissions_layout->addWidget(user_permissions_tabs, 1);
  auto* user_permissions_actions = new QHBoxLayout();
  save_user_permissions_btn = new QPushButton(tr_text(QStringLiteral("users.save_user_permissions")));
  save_user_permissions_btn->setObjectName(QStringLiteral("posFinishButton"));
  save_user_permissions_btn->setMinimumHeight(36);
  user_permissions_actions->addWidget(save_user_permissions_btn);
  user_permissions_actions->addStretch();
  user_permissions_layout->addLayout(user_permissions_actions);

  main_tabs->addTab(users_tab, literal_ampersands(tr_text(QStringLiteral("users.tab_users"))));
  main_tabs->addTab(permissions_tab, literal_ampersands(tr_text(QStringLiteral("users.tab_roles"))));
  main_tabs->addTab(user_permissions_tab, literal_ampersands(tr_text(QStringLiteral("users.tab_user_permissions"))));
  dialog_layout->addWidget(main_tabs);

  auto* bottom_layout = new QHBoxLayout();
  bottom_layout->addStretch();
  auto* close_button = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_button->setObjectName(QStringLiteral("secondaryButton"));
  bottom_layout->addWidget(close_button);
  dialog_layout->addLayout(bottom_layout);

  connect(search_input, &QLineEdit::textChanged, this, &UsersDialog::_filter_users);
  connect(table, &QTableWidget::itemSelectionChanged, this, &UsersDialog::_on_user_selected);
  connect(delete_btn, &QPushButton::clicked, this, &UsersDialog::_delete_user);
  connect(add_save_btn, &QPushButton::clicked, this, &UsersDialog::_on_add_save_clicked);
  connect(cancel_edit_btn, &QPushButton::clicked, this, &UsersDialog::_clear_user_form);
  connect(temp_ban_btn, &QPushButton::clicked, this, &UsersDialog::_ban_user_temporarily);
  connect(permanent_ban_btn, &QPushButton::clicked, this, &UsersDialog::_ban_user_permanently);
  connect(unban_btn, &QPushButton::clicked, this, &UsersDialog::_unban_user);
  connect(permission_role_combo, &QComboBox::currentIndexChanged, this,
          &UsersDialog::_load_selected_role_permissions);
  connect(save_permissions_btn, &QPushButton::clicked, this, &UsersDialog::_save_role_permissions);
  connect(user_permission_user_combo, &QComboBox::currentIndexChanged, this,
          &UsersDialog::_load_selected_user_permissions);
  connect(save_user_permissions_btn, &QPushButton::clicked, this, &UsersDialog::_save_user_permissions);
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- list and form ----

void UsersDialog::_load_roles() {
  roles = user_service->list_roles();
  role->clear();
  for (const Record& r : roles)
    role->addItem(translator.seeded_name(text_of(r.value(QStringLiteral("name")))), r.value(QStringLiteral("id")));
  // Left connected: the role tab follows its chooser while it fills.
  permission_role_combo->clear();
  for (const Record& r : roles) {
    permission_role_combo->addItem(translator.seeded_name(text_of(r.value(QStringLiteral("name")))),
                                   r.value(QStringLiteral("id")));
  }
  const int index = role->findData(qint64(2));
  if (index >= 0) {
    role->setCurrentIndex(index);
    permission_role_combo->setCurrentIndex(index);
  }
  _load_selected_role_permissions();
}

void UsersDialog::_load_warehouses() {
  warehouses = user_service->list_warehouses();
  warehouse->clear();
  warehouse->addItem(tr_text(QStringLiteral("users.no_warehouse_all")), QVariant());
  for (const Record& w : warehouses) {
    warehouse->addItem(translator.seeded_name(text_of(w.value(QStringLiteral("name")))), w.value(QStringLiteral("id")));
  }
}

void UsersDialog::_load_users() {
  all_users = user_service->list_users();
  _render_users_table(all_users);
  _load_user_permission_users();
}

void UsersDialog::_render_users_table(const Records& users) {
  const QSignalBlocker blocker(table);
  table->setRowCount(int(users.size()));
  for (int row = 0; row < users.size(); ++row) {
    const Record& user = users.at(row);
    const qint64 user_id = to_int(user.value(QStringLiteral("id")));
    table->setItem(row, 0, new QTableWidgetItem(QString::number(user_id)));
    table->setItem(row, 1, new QTableWidgetItem(text_of(user.value(QStringLiteral("username")))));
    table->setItem(row, 2, new QTableWidgetItem(text_of(user.value(QStringLiteral("full_name")))));
    table->setItem(row, 3, new QTableWidgetItem(translator.seeded_name(text_of(user.value(QStringLiteral("role_name"))))));
    auto* chooser = new QComboBox();
    chooser->setObjectName(QStringLiteral("compactInput"));
    chooser->addItem(tr_text(QStringLiteral("users.no_warehouse")), QVariant());
    for (const Record& w : warehouses) {
      const QString name = text_of(w.value(QStringLiteral("name")));
      chooser->addItem(translator.seeded_name(name), w.value(QStringLiteral("id")));
      chooser->setItemData(chooser->count() - 1, name, Qt::UserRole + 1);  // the stored name
    }
    const qint64 stored = to_int(user.value(QStringLiteral("default_warehouse_id")));
    if (stored != 0) {
      const int index = chooser->findData(stored);
      if (index >= 0) chooser->setCurrentIndex(index);
    }
    // Connected only now, so that building the row writes nothing.
    connect(chooser, &QComboBox::currentIndexChanged, this,
            [this, user_id, chooser](int) { _on_warehouse_combo_changed(user_id, chooser); });
    table->setCellWidget(row, 4, chooser);
    auto* status = new QTableWidgetItem(_user_status_text(user));
    status->setToolTip(status->text());
    table->setItem(row, 5, status);
  }
}

void UsersDialog::_filter_users(const QString& text) {
  const QString term = text.trimmed().toLower();
  if (term.isEmpty()) {
    _render_users_table(all_users);
    return;
  }
  Records kept;
  for (const Record& user : all_users) {
    for (const char* key : {"username", "full_name", "role_name"}) {
      if (text_of(user.value(QString::fromLatin1(key))).toLower().contains(term)) {
        kept.append(user);
        break;
      }
    }
  }
  _render_users_table(kept);
}

std::optional<Record> UsersDialog::user_record(qint64 user_id) const {
  for (const Record& user : all_users) {
    if (to_int(user.value(QStringLiteral("id"))) == user_id) return user;
  }
  return std::nullopt;
}

void UsersDialog::_on_user_selected() {
  const int row = table->currentRow();
  if (row < 0) return;
  const QTableWidgetItem* id_item = table->item(row, 0);
  if (!id_item) {
    _clear_user_form();
    return;
  }
  const qint64 user_id = cell_id(id_item);
  const std::optional<Record> found = user_record(user_id);
  if (!found) {
    _clear_user_form();
    return;
  }
  const Record& user = *found;
  selected_user_id = user_id;
  username->setText(text_of(user.value(QStringLiteral("username"))));
  full_name->setText(text_of(user.value(QStringLiteral("full_name"))));
  password->clear();
  password->setPlaceholderText(tr_text(QStringLiteral("users.password_hint")));
  const int role_index = role->findText(translator.seeded_name(text_of(user.value(QStringLiteral("role_name")))),
                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (role_index >= 0) role->setCurrentIndex(role_index);
  const std::optional<qint64> stored_warehouse = optional_id(user.value(QStringLiteral("default_warehouse_id")));
  const int warehouse_index = stored_warehouse ? warehouse->findData(*stored_warehouse) : 0;
  warehouse->setCurrentIndex(warehouse_index >= 0 ? warehouse_index : 0);
  is_active->setChecked(to_int(user.value(QStringLiteral("is_active"))) != 0);
  _update_ban_status_label(user);
  const QString banned_until = text_of(user.value(QStringLiteral("banned_until")));
  const QDateTime ban_end = QDateTime::fromString(banned_until.left(16), kDateTimeFormat);
  ban_until_input->setDateTime(!banned_until.isEmpty() && ban_end.isValid() ? ban_end
                                                                             : QDateTime::currentDateTime().addDays(1));
  const int chooser_index = user_permission_user_combo->findData(user_id);
  if (chooser_index >= 0) user_permission_user_combo->setCurrentIndex(chooser_index);
  detail_title->setText(tr_text(QStringLiteral("users.edit_user"),
                                {{QStringLiteral("username"), user.value(QStringLiteral("username"))}}));
  add_save_btn->setText(tr_text(QStringLiteral("users.save_changes")));
  cancel_edit_btn->setVisible(true);
}

void UsersDialog::_clear_user_form() {
  selected_user_id.reset();
  username->clear();
  full_name->clear();
  password->clear();
  password->setPlaceholderText(tr_text(QStringLiteral("users.password_required")));
  // Back to the branch employee role, as when the dialog opened, so that the
  // next new user is never an administrator by oversight.
  if (role->count() > 0) {
    const int employee = role->findData(qint64(2));
    role->setCurrentIndex(employee >= 0 ? employee : 0);
  }
  if (warehouse->count() > 0) warehouse->setCurrentIndex(0);
  is_active->setChecked(true);
  _update_ban_status_label();
  ban_until_input->setDateTime(QDateTime::currentDateTime().addDays(1));
  detail_title->setText(tr_text(QStringLiteral("users.add_new_user")));
  add_save_btn->setText(tr_text(QStringLiteral("users.add_user_btn")));
  cancel_edit_btn->setVisible(false);
  const QSignalBlocker blocker(table);
  table->clearSelection();
}

void UsersDialog::_on_add_save_clicked() {
  if (selected_user_id && *selected_user_id != 0) {
    _update_user();
  } else {
    _add_user();
  }
}

void UsersDialog::_add_user() {
  const QString title = tr_text(QStringLiteral("user.add_failed"));
  try {
    const qint64 role_id = to_int(role->currentData());
    if (!may_manage(title) || !may_give_role(role_id, std::nullopt, title)) return;
    user_service->create_user(username->text(), full_name->text(), password->text(), role_id,
                              optional_id(warehouse->currentData()), is_active->isChecked(), acting_id());
    prompter().information(this, tr_text(QStringLiteral("common.success")), tr_text(QStringLiteral("users.user_added")));
    _clear_user_form();
    _load_users();
  } catch (const std::exception& error) {
    prompter().warning(this, title, translator.refusal(QString::fromUtf8(error.what())));
  }
}

void UsersDialog::_update_user() {
  if (!selected_user_id) return;
  const QString title = tr_text(QStringLiteral("users.update_failed"));
  try {
    const qint64 role_id = to_int(role->currentData());
    const std::optional<Record> target = user_record(*selected_user_id);
    if (!may_manage(title)) return;
    if (target) {
      if (!may_act_on(*target, title)) return;
      if (!may_give_role(role_id, to_int(target->value(QStringLiteral("role_id"))), title)) return;
    } else if (!may_give_role(role_id, std::nullopt, title)) {
      return;
    }
    const QString typed = password->text();
    user_service->update_user(*selected_user_id, username->text(), full_name->text(),
                              typed.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(typed), role_id,
                              optional_id(warehouse->currentData()), is_active->isChecked(), acting_id());
    prompter().information(this, tr_text(QStringLiteral("common.success")),
                           tr_text(QStringLiteral("users.user_updated")));
    _clear_user_form();
    _load_users();
  } catch (const std::exception& error) {
    prompter().warning(this, title, translator.refusal(QString::fromUtf8(error.what())));
  }
}

void UsersDialog::_on_warehouse_combo_changed(qint64 user_id, QComboBox* combo) {
  const QString title = tr_text(QStringLiteral("common.error"));
  const std::optional<qint64> warehouse_id = optional_id(combo->currentData());
  try {
    const std::optional<Record> target = user_record(user_id);
    const bool allowed = may_manage(title) && (!target || may_act_on(*target, title));
    if (allowed) {
      user_service->update_user_warehouse(user_id, warehouse_id, acting_id());
      // Keep the list in step, so that a later form save writes this warehouse.
      for (Record& user : all_users) {
        if (to_int(user.value(QStringLiteral("id"))) == user_id) {
          user.insert(QStringLiteral("default_warehouse_id"), warehouse_id ? QVariant(*warehouse_id) : QVariant());
          user.insert(QStringLiteral("default_warehouse_name"), warehouse_id ? combo->currentData(Qt::UserRole + 1) : QVariant());
        }
      }
      return;
    }
  } catch (const std::exception& error) {
    prompter().critical(this, title, translator.refusal(QString::fromUtf8(error.what())));
  }
  // Refused or failed: put the row back on the stored warehouse once the
  // chooser's own signal has been handled.
  QMetaObject::invokeMethod(this, [this]() { _load_users(); }, Qt::QueuedConnection);
}

}  // namespace tarnu

TARNU_REGISTER_DIALOG("users", [](tarnu::MainWindow& w) -> QDialog* {
  return new tarnu::UsersDialog(w.user_service, w.user, &w);
})
