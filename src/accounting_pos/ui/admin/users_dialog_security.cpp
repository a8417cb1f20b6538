// Users dialog: deletion, bans, status texts and the rights checked at
// each write.

#include <QDateTime>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QSet>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/admin/users_dialog.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Guards and carries out deletion, bans and unbans, and words a user's status. A security action
// first checks a flag for the signed-in user, then finds the target, asks for confirmation where
// it deletes or bans, and passes its write to write_on_user. That method checks the right to act
// on the target and turns exceptions into warnings. The may_ checks show their own warning when
// they refuse, so a caller just returns on false; the permission tabs use them as well.
const QString kUserEntity = QStringLiteral("user");

QString text_of(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// The catalogue's label of a code (read from the inline constant), else the code.
QString code_label(const QString& code) {
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    for (const PermissionEntry& entry : group.entries) {
      if (entry.code == code) return entry.label;
    }
  }
  return code;
}

}  // namespace

// ---- rights at the action ----

qint64 UsersDialog::acting_id() const { return current_user_id(current_user).value_or(0); }

// Looks the role up in the loaded list. A role that is not in it gives an empty list, the same as
// a role without permissions.
QStringList UsersDialog::role_codes(qint64 role_id) const {
  for (const Record& r : roles) {
    if (to_int(r.value(QStringLiteral("id"))) != role_id) continue;
    QStringList codes;
    for (const QVariant& code : _parse_permissions(r.value(QStringLiteral("permissions")))) codes << code.toString();
    return codes;
  }
  return {};
}

bool UsersDialog::may_manage(const QString& title) {
  if (has_permission(current_user, QStringLiteral("users.manage"))) return true;
  prompter().warning(this, title, tr_text(QStringLiteral("users.manage_required")));
  return false;
}

// Decides in two stages: a quick local check that a non-administrator is not acting on an
// administrator, then the service's own check.
bool UsersDialog::may_act_on(const Record& target, const QString& title) {
  if (is_admin(target) && !is_admin(current_user)) {
    prompter().warning(this, title, tr_text(QStringLiteral("users.admin_only")));
    return false;
  }
  // The service decides from the stored accounts: no administrator, and no
  // right the signed-in user lacks; its refusal names the missing rights.
  const qint64 target_id = to_int(target.value(QStringLiteral("id")));
  // A record without an id describes no stored account, as when the role tab passes just a role_id
  // of 1. The local check is then the whole answer.
  if (target_id == 0) return true;
  try {
    // A refusal arrives as an exception, and its text is what the warning shows.
    user_service->check_may_act_on(target_id, acting_id());
  } catch (const std::exception& error) {
    prompter().warning(this, title, translator.refusal(QString::fromUtf8(error.what())));
    return false;
  }
  return true;
}

bool UsersDialog::may_give_role(qint64 role_id, std::optional<qint64> previous_role_id, const QString& title) {
  // An empty previous role never equals role_id, so a new user's role goes through the checks
  // below, while saving a user with an unchanged role passes.
  if (is_admin(current_user) || role_id == previous_role_id) return true;
  // Both directions are covered: giving role 1 and taking it away.
  if (role_id == 1 || previous_role_id == std::optional<qint64>(1)) {
    prompter().warning(this, title, tr_text(QStringLiteral("users.admin_only")));
    return false;
  }
  // Giving a role counts as granting its codes, less those the previous role already gave. Moving
  // from a role with A to one with A and B asks whether the signed-in user holds B.
  return may_grant(role_codes(role_id), previous_role_id ? role_codes(*previous_role_id) : QStringList(), title);
}

// Passes when each granted code is held by the signed-in user or was there before. Otherwise one
// warning names all the lacking codes together.
bool UsersDialog::may_grant(const QStringList& granted, const QStringList& already, const QString& title) {
  if (is_admin(current_user)) return true;
  const QSet<QString> held = permission_set(current_user);
  QStringList lacking;
  for (const QString& code : granted) {
    if (!held.contains(code) && !already.contains(code) && !lacking.contains(code)) lacking << code;
  }
  if (lacking.isEmpty()) return true;
  // Each right by its name in the interface language, joined as that language joins a list.
  QStringList labels;
  for (const QString& code : lacking) {
    const QString key = QStringLiteral("term.permission.") + code;
    // A translated name comes first, then the catalogue label, and for a code in neither, the code
    // itself.
    labels << (TRANSLATIONS().contains(key) ? tr_text(key) : code_label(code));
  }
  prompter().warning(this, title,
                     tr_text(QStringLiteral("users.grant_not_held"),
                             {{QStringLiteral("codes"), labels.join(tr_text(QStringLiteral("term.join_and")))}}));
  return false;
}

// ---- status texts ----

QString UsersDialog::_user_status_text(const QVariantMap& user) const {
  // The order is the precedence: a permanent ban hides a timed one, and a running timed ban hides
  // the active flag.
  if (is_truthy(user.value(QStringLiteral("is_permanently_banned")))) {
    return tr_text(QStringLiteral("users.banned_permanently"));
  }
  const QString banned_until = text_of(user.value(QStringLiteral("banned_until")));
  if (!banned_until.isEmpty()) {
    // Cuts the stored text to the minute for parsing and display: "2030-05-01 14:30:45" becomes
    // "2030-05-01 14:30".
    const QString minute = banned_until.left(16);
    const QDateTime end = QDateTime::fromString(minute, QStringLiteral("yyyy-MM-dd HH:mm"));
    // An end that has passed or cannot be parsed is not shown as a ban, and the status falls
    // through to active or inactive.
    if (end.isValid() && end > QDateTime::currentDateTime()) {
      return tr_text(QStringLiteral("users.banned_until"), {{QStringLiteral("date"), ltr_isolated(minute)}});
    }
  }
  return is_truthy(user.value(QStringLiteral("is_active"))) ? tr_text(QStringLiteral("user.active"))
                                                              : tr_text(QStringLiteral("user.inactive"));
}

void UsersDialog::_update_ban_status_label(const QVariantMap& user) {
  if (!ban_status_label) return;
  // An empty map, which is also the default argument, stands for no user and shows the neutral
  // text.
  ban_status_label->setText(tr_text(QStringLiteral("users.ban_status")) + QStringLiteral(": ") +
                            (user.isEmpty() ? tr_text(QStringLiteral("users.no_status")) : _user_status_text(user)));
}

// ---- deletion and bans ----

std::pair<std::optional<qint64>, QString> UsersDialog::_selected_user_for_security_action() {
  // The user open in the form wins over the table row. The row is used when no user is selected or
  // the selected one is not found.
  if (selected_user_id && *selected_user_id != 0) {
    if (const std::optional<Record> user = user_record(*selected_user_id)) {
      return {to_int(user->value(QStringLiteral("id"))), text_of(user->value(QStringLiteral("username")))};
    }
  }
  const int row = table->currentRow();
  if (row < 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("users.select_user")));
    return {std::nullopt, QString()};
  }
  const QTableWidgetItem* id_item = table->item(row, 0);
  if (!id_item) return {std::nullopt, QString()};
  const QTableWidgetItem* name_item = table->item(row, 1);
  return {cell_id(id_item), name_item ? name_item->text() : QString()};
}

// An empty result tells the caller to stop without a message of its own.
std::optional<std::pair<qint64, QString>> UsersDialog::security_target() {
  if (!can_user_security) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("users.no_permission")));
    return std::nullopt;
  }
  const auto [user_id, name] = _selected_user_for_security_action();
  if (!user_id || *user_id == 0) return std::nullopt;
  return std::make_pair(*user_id, name);
}

// The target's rights are checked inside the try and right before the write, after any
// confirmation. The write may therefore throw freely, and its error is shown under the caller's
// title.
void UsersDialog::write_on_user(qint64 user_id, const QString& failure_title, const std::function<void()>& write) {
  try {
    if (const std::optional<Record> target = user_record(user_id); target && !may_act_on(*target, failure_title)) {
      return;
    }
    write();
  } catch (const std::exception& error) {
    prompter().warning(this, failure_title, translator.refusal(QString::fromUtf8(error.what())));
  }
}

void UsersDialog::_delete_user() {
  if (!can_delete_users) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية حذف المستخدمين")));
    return;
  }
  // Deletion works on the current table row, not on selected_user_id.
  const int row = table->currentRow();
  if (row < 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       tr_text(QStringLiteral("users.select_user_to_delete")));
    return;
  }
  const QTableWidgetItem* id_item = table->item(row, 0);
  if (!id_item) return;
  const qint64 user_id = cell_id(id_item);
  const QTableWidgetItem* name_item = table->item(row, 1);
  const QString name = name_item ? name_item->text() : QString();
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("users.confirm_delete_msg"), {{QStringLiteral("username"), name}}))) {
    return;
  }
  write_on_user(user_id, tr_text(QStringLiteral("message.delete_failed")), [&] {
    // The delete is passed on as callbacks along with its labels, its error wording, the list
    // reload and the form reset, so none of these run directly here.
    change_at_hand(
        this, translator,
        {QStringLiteral("kept_change.delete"),
         tr_text(QStringLiteral("kept_change.users"), {{QStringLiteral("number"), name}}).trimmed(),
         QStringLiteral("message.delete_failed")},
        [&] {
          user_service->delete_user(user_id, acting_id(),
                                    sensitive_action_note(current_user, QStringLiteral("delete"), kUserEntity, user_id,
                                                          name, QStringLiteral("حذف مستخدم")));
        },
        [this](const std::exception& error) { return translator.refusal(QString::fromUtf8(error.what())); },
        [this] { _load_users(); }, [this] { _clear_user_form(); });
  });
}

void UsersDialog::_ban_user_temporarily() {
  const auto target = security_target();
  if (!target) return;
  const auto& [user_id, name] = *target;
  // Read once, so the confirmation, the ban and the audit note carry the same end time.
  const QString end = ban_until_input->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!prompter().question(this, tr_text(QStringLiteral("users.ban_title")),
                           tr_text(QStringLiteral("users.confirm_ban_msg"),
                                   {{QStringLiteral("username"), name}, {QStringLiteral("date"), end}}))) {
    return;
  }
  write_on_user(user_id, tr_text(QStringLiteral("users.ban_failed")), [&] {
    // A timed ban passes an end and false for permanent; the permanent ban below passes no end and
    // true.
    user_service->ban_user(user_id, end, false, tr_text(QStringLiteral("users.ban_temp_reason")), acting_id(),
                           sensitive_action_note(current_user, QStringLiteral("ban"), kUserEntity, user_id, name,
                                                 QStringLiteral("حظر مستخدم مؤقت"), end));
    _load_users();
  });
}

void UsersDialog::_ban_user_permanently() {
  const auto target = security_target();
  if (!target) return;
  const auto& [user_id, name] = *target;
  if (!prompter().question(this, tr_text(QStringLiteral("users.ban_permanent_title")),
                           tr_text(QStringLiteral("users.confirm_ban_permanent_msg"),
                                   {{QStringLiteral("username"), name}}))) {
    return;
  }
  write_on_user(user_id, tr_text(QStringLiteral("users.ban_failed")), [&] {
    // The empty end goes with the permanent flag, which _user_status_text tests before it looks at
    // a date.
    user_service->ban_user(user_id, std::nullopt, true, tr_text(QStringLiteral("users.ban_permanent_reason")),
                           acting_id(),
                           sensitive_action_note(current_user, QStringLiteral("ban"), kUserEntity, user_id, name,
                                                 QStringLiteral("حظر مستخدم دائم")));
    _load_users();
  });
}

// Unlike the bans, this asks no confirmation and reports success after the list is reloaded.
void UsersDialog::_unban_user() {
  const auto target = security_target();
  if (!target) return;
  const auto& [user_id, name] = *target;
  write_on_user(user_id, tr_text(QStringLiteral("users.unban_failed")), [&] {
    user_service->unban_user(user_id, acting_id(),
                             sensitive_action_note(current_user, QStringLiteral("unban"), kUserEntity,
                                                   user_id, name, QStringLiteral("فك حظر مستخدم")));
    _load_users();
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("users.unban_success")));
  });
}

}  // namespace tarnu
