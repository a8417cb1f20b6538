// Users dialog: the role permissions tab and the per-user extra and denied
// permissions tab.

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/admin/users_dialog.h"

namespace tarnu {

namespace {

// Fills the check boxes of two permission tabs from stored permission lists and writes the ticks
// back through the user service. Both tabs are built from PERMISSION_GROUPS, and the maps from
// code to box are what loading and saving share. A load parses the stored list and sets the ticks
// with signals blocked. A save collects the ticked codes, checks the rights of the signed-in user,
// calls the service and then reloads. The build methods have to run before loads and saves, which
// work on the maps they fill.
QStringList as_codes(const QVariantList& values) {
  QStringList codes;
  for (const QVariant& value : values) codes << value.toString();
  return codes;
}

// The ticked codes of a box map, in catalogue order.
QStringList ticked(const QMap<QString, QCheckBox*>& boxes) {
  QStringList codes;
  for (const QString& code : ALL_PERMISSIONS) {
    // The catalogue gives the order, since QMap would give the codes sorted by key. A code without
    // a box yields a null pointer and is skipped.
    if (QCheckBox* box = boxes.value(code); box && box->isChecked()) codes << code;
  }
  return codes;
}

// Makes the boxes mirror the given codes. A box whose code is absent is unticked, so nothing stays
// behind from the role or user shown before.
void set_ticks(const QMap<QString, QCheckBox*>& boxes, const QVariantList& codes) {
  for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
    // setChecked emits toggled, which on the per-user tab runs _sync_user_permission_pair.
    // Blocking it lets a load show the stored lists without one column changing the other.
    const QSignalBlocker blocker(it.value());
    it.value()->setChecked(codes.contains(QVariant(it.key())));
  }
}

}  // namespace

// Input that is not a list gives no codes rather than an error: broken JSON, a JSON object and a
// plain number all end as an empty list. The text ["users.manage"] gives one code.
QVariantList UsersDialog::_parse_permissions(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantList) {
    QVariantList out;
    for (const QVariant& item : value.toList()) out << QVariant(item.toString());
    return out;
  }
  if (value.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QString& item : value.toStringList()) out << QVariant(item);
    return out;
  }
  if (value.typeId() != QMetaType::QString && value.isValid() && !value.isNull()) return {};
  QString text = value.toString();
  // Empty text is not valid JSON, so it is read as an empty list.
  if (text.isEmpty()) text = QStringLiteral("[]");
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
  return document.array().toVariantList();
}

// ---- role permissions ----

void UsersDialog::_build_permissions_tabs() {
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    auto* page = new QWidget();
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(20, 16, 20, 16);
    page_layout->setSpacing(8);
    for (const PermissionEntry& entry : group.entries) {
      auto* box = new QCheckBox(entry.label);
      box->setObjectName(QStringLiteral("classicCheck"));
      page_layout->addWidget(box);
      permission_checks.insert(entry.code, box);
    }
    page_layout->addStretch();
    permissions_tabs->addTab(page, group.label);
  }
}

// Reads the role from the list in memory. A role that is not found there keeps the "[]" default,
// which unticks all the boxes.
void UsersDialog::_load_selected_role_permissions() {
  const qint64 role_id = to_int(permission_role_combo->currentData());
  if (role_id == 0) return;
  QVariant stored = QStringLiteral("[]");
  for (const Record& r : roles) {
    if (to_int(r.value(QStringLiteral("id"))) == role_id) {
      stored = r.value(QStringLiteral("permissions"));
      break;
    }
  }
  set_ticks(permission_checks, _parse_permissions(stored));
}

void UsersDialog::_save_role_permissions() {
  const qint64 role_id = to_int(permission_role_combo->currentData());
  if (role_id == 0) return;
  const QStringList permissions = ticked(permission_checks);
  const QString title = tr_text(QStringLiteral("message.edit_failed"));
  try {
    if (!may_manage(title)) return;
    // Role 1 is the administrators' own; only they may change it.
    if (role_id == 1 && !may_act_on(Record{{QStringLiteral("role_id"), qint64(1)}}, title)) return;
    // Codes the role already has do not count as newly granted. If the user holds A, the role has
    // A and B, and A, B and C are ticked, just C is refused.
    if (!may_grant(permissions, role_codes(role_id), title)) return;
    user_service->update_role_permissions(role_id, permissions, acting_id());
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("users.role_permissions_saved")));
    // Later loads and grant checks read `roles`, so it has to follow what was just saved.
    _load_roles();
  } catch (const std::exception& error) {
    prompter().warning(this, title, translator.refusal(QString::fromUtf8(error.what())));
  }
}

// ---- per-user permissions ----

void UsersDialog::_build_user_permissions_tabs() {
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    auto* page = new QWidget();
    auto* page_layout = new QHBoxLayout(page);
    page_layout->setContentsMargins(20, 16, 20, 16);
    page_layout->setSpacing(24);
    // Builds one scrolling column and files its boxes in the given map. It runs twice per group,
    // so a code has one box under extra and one under denied.
    auto column = [&](const QString& heading_key, const QString& source, QMap<QString, QCheckBox*>& boxes) {
      auto* scroll = new QScrollArea();
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      auto* holder = new QWidget();
      auto* layout = new QVBoxLayout(holder);
      layout->addWidget(new QLabel(tr_text(heading_key)));
      for (const PermissionEntry& entry : group.entries) {
        auto* box = new QCheckBox(entry.label);
        box->setObjectName(QStringLiteral("classicCheck"));
        const QString code = entry.code;
        // The slot outlives this loop, so code and source are captured by value.
        connect(box, &QCheckBox::toggled, this,
                [this, code, source](bool checked) { _sync_user_permission_pair(code, source, checked); });
        boxes.insert(code, box);
        layout->addWidget(box);
      }
      layout->addStretch();
      scroll->setWidget(holder);
      page_layout->addWidget(scroll);
    };
    column(QStringLiteral("users.extra_permissions"), QStringLiteral("extra"), user_extra_permission_checks);
    column(QStringLiteral("users.denied_permissions"), QStringLiteral("denied"), user_denied_permission_checks);
    user_permissions_tabs->addTab(page, group.label);
  }
}

void UsersDialog::_load_user_permission_users() {
  if (!user_permission_user_combo) return;
  // Remembered before the combo is cleared, so that a reload keeps the same user chosen where that
  // user is still listed.
  const QVariant current_id = user_permission_user_combo->currentData();
  {
    // Clearing and refilling moves the current index. With signals blocked, the ticks are loaded
    // once, by the call at the end.
    const QSignalBlocker blocker(user_permission_user_combo);
    user_permission_user_combo->clear();
    for (const Record& user : all_users) {
      user_permission_user_combo->addItem(
          user.value(QStringLiteral("username")).toString() + QStringLiteral(" - ") +
              user.value(QStringLiteral("full_name")).toString(),
          user.value(QStringLiteral("id")));
    }
    const int index = current_id.isValid() ? user_permission_user_combo->findData(current_id) : -1;
    user_permission_user_combo->setCurrentIndex(index >= 0 ? index : 0);
  }
  _load_selected_user_permissions();
}

// Keeps a code from being both extra and denied when the user ticks boxes: ticking one side
// unticks the other. Unticking changes nothing else, so both may be off.
void UsersDialog::_sync_user_permission_pair(const QString& permission, const QString& source, bool checked) {
  if (!checked) return;
  const auto& opposite = source == QLatin1String("extra") ? user_denied_permission_checks : user_extra_permission_checks;
  QCheckBox* twin = opposite.value(permission);
  if (!twin || !twin->isChecked()) return;
  const QSignalBlocker blocker(twin);
  twin->setChecked(false);
}

void UsersDialog::_load_selected_user_permissions() {
  if (!user_permission_user_combo) return;
  const qint64 user_id = to_int(user_permission_user_combo->currentData());
  QVariant extra = QStringLiteral("[]");
  QVariant denied = QStringLiteral("[]");
  // With no user found, both defaults remain and the two columns are cleared.
  if (const std::optional<Record> user = user_record(user_id); user && user_id != 0) {
    extra = user->value(QStringLiteral("extra_permissions"));
    denied = user->value(QStringLiteral("denied_permissions"));
  }
  set_ticks(user_extra_permission_checks, _parse_permissions(extra));
  set_ticks(user_denied_permission_checks, _parse_permissions(denied));
}

void UsersDialog::_save_user_permissions() {
  const qint64 user_id = to_int(user_permission_user_combo->currentData());
  if (user_id == 0) return;
  const QStringList extra_permissions = ticked(user_extra_permission_checks);
  const QStringList denied_permissions = ticked(user_denied_permission_checks);
  const QString title = tr_text(QStringLiteral("message.edit_failed"));
  try {
    if (!may_manage(title)) return;
    const std::optional<Record> target = user_record(user_id);
    if (target && !may_act_on(*target, title)) return;
    // The extra codes stored for this user are passed as already granted, so an editor may keep a
    // code they do not hold but may not add one.
    const QStringList stored_extra =
        target ? as_codes(_parse_permissions(target->value(QStringLiteral("extra_permissions")))) : QStringList();
    if (!may_grant(extra_permissions, stored_extra, title)) return;
    user_service->update_user_permissions(user_id, extra_permissions, denied_permissions, acting_id());
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("user.user_permissions_saved")));
    _load_users();
  } catch (const std::exception& error) {
    prompter().warning(this, title, translator.refusal(QString::fromUtf8(error.what())));
  }
}

}  // namespace tarnu
