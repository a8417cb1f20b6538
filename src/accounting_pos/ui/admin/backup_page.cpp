/*
 * Shows the backup log in a table and drives backup, restore, encryption and the health check from
 * a row of buttons. The constructor builds the widgets first and then calls refresh(), which
 * writes into the table. Each of these actions starts with the permission gate and reports its
 * outcome through the prompter. Creating and restoring end in refresh(), so the table follows the
 * log. The current table row links the list to the restore: the text of its path cell is what the
 * service receives.
 */
#include "accounting_pos/ui/admin/backup_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/database_health.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const QString kHealthTitle = QStringLiteral("فحص سلامة البيانات");

// Exception texts are read as UTF-8; a Latin-1 reading would garble Arabic messages.
QString message_of(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

BackupPage::BackupPage(std::shared_ptr<BackupService> service, QVariantMap user, QWidget* parent)
    : QWidget(parent), backup_service(std::move(service)), current_user(std::move(user)) {
  translator = screen_translator();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  refresh();
}

QString BackupPage::tr_text(const QString& key, const QVariantMap& values) const { return translator.text(key, values); }

void BackupPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  auto* title = page_title(tr_text(QStringLiteral("backup.title")));
  root->addWidget(title);

  auto* panel = group_frame();
  auto* tools = new QHBoxLayout(panel);
  tools->setContentsMargins(8, 8, 8, 8);
  notes_input = new QLineEdit();
  notes_input->setObjectName(QStringLiteral("compactInput"));
  notes_input->setPlaceholderText(tr_text(QStringLiteral("backup.note_placeholder")));
  tools->addWidget(notes_input, 1);
  auto button = [&](const QString& text, const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QPushButton(style()->standardIcon(icon), text);
    b->setObjectName(QString::fromLatin1(name));
    tools->addWidget(b);
    return b;
  };
  QPushButton* create_button =
      button(tr_text(QStringLiteral("backup.create_now")), "posFinishButton", QStyle::SP_DialogSaveButton);
  QPushButton* restore_button =
      button(tr_text(QStringLiteral("backup.restore_selected")), "posDangerButton", QStyle::SP_BrowserReload);
  QPushButton* health_button = button(kHealthTitle, "posSecondaryButton", QStyle::SP_MessageBoxInformation);
  // Created without a caption, because the text depends on whether a backup password is stored.
  // _refresh_encryption_button() fills it in below and needs this pointer to be set by then.
  encryption_button = button(QString(), "posSecondaryButton", QStyle::SP_DriveHDIcon);
  QPushButton* refresh_button =
      button(tr_text(QStringLiteral("common.refresh")), "posSecondaryButton", QStyle::SP_BrowserReload);
  connect(create_button, &QPushButton::clicked, this, &BackupPage::_create_backup);
  connect(restore_button, &QPushButton::clicked, this, &BackupPage::_restore_selected);
  connect(health_button, &QPushButton::clicked, this, &BackupPage::_check_database_health);
  connect(encryption_button, &QPushButton::clicked, this, &BackupPage::_manage_backup_encryption);
  connect(refresh_button, &QPushButton::clicked, this, &BackupPage::refresh);
  root->addWidget(panel);
  _refresh_encryption_button();

  // The path reads left to right inside the sentence in either language:
  // an embedding, which the label's text layout honours, where an isolate
  // lets the leading slash wander to the far end.
  const QString folder = backup_service->backup_directory();
  path_label = new QLabel(tr_text(QStringLiteral("backup.folder"),
                                  {{QStringLiteral("path"), QChar(0x202A) + folder + QChar(0x202C)}}));
  path_label->setObjectName(QStringLiteral("fieldLabel"));
  root->addWidget(path_label);
  auto* warning = new QLabel(tr_text(QStringLiteral("backup.warning")));
  warning->setObjectName(QStringLiteral("fieldLabel"));
  warning->setWordWrap(true);
  root->addWidget(warning);

  // Six columns, in the order of the values built in refresh(). Column 0 holds the log id and is
  // hidden, and column 2 holds the path that _restore_selected() reads back, so moving a column
  // means changing all three places.
  table = new QTableWidget(0, 6);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("backup.date")),
                                    tr_text(QStringLiteral("backup.path")), tr_text(QStringLiteral("backup.size")),
                                    tr_text(QStringLiteral("backup.status")),
                                    tr_text(QStringLiteral("product.notes_tab"))});
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  root->addWidget(table, 1);
}

// Reads the whole log again and rewrites each row. The log is fetched before the table is touched,
// so the old rows stay if reading it throws.
void BackupPage::refresh() {
  const QList<BackupLogRow> backups = backup_service->list_backups();
  table->setRowCount(int(backups.size()));
  for (int row = 0; row < backups.size(); ++row) {
    const BackupLogRow& entry = backups.at(row);
    const QString status = entry.value(QStringLiteral("status")).toString();
    // A status other than success or restored is shown as stored, so an unfamiliar state stays
    // visible. The path goes in without the ltr_isolated() wrapping of the date and size, because
    // the restore uses the cell's text as the path.
    const QVariantList values = {
        entry.value(QStringLiteral("id")),
        // Stored in UTC; shown in local time beside the local file name.
        ltr_isolated(utc_text_to_local(entry.value(QStringLiteral("backup_date")).toString())),
        entry.value(QStringLiteral("backup_path")),
        ltr_isolated(_size(entry.value(QStringLiteral("file_size")))),
        status == QLatin1String("success")    ? tr_text(QStringLiteral("backup.success"))
        : status == QLatin1String("restored") ? tr_text(QStringLiteral("backup.restored"))
                                              : status,
        translator.backup_note(entry.value(QStringLiteral("notes"), QString()).toString()),
    };
    for (int column = 0; column < values.size(); ++column) put_centred_cell(*table, row, column, values.at(column));
    // The path is often longer than its column.
    table->item(row, 2)->setToolTip(table->item(row, 2)->text());
  }
  // With an empty log no row becomes current, and _restore_selected() then asks for a selection.
  if (!backups.isEmpty()) {
    // The newest backup is the current row (what a restore works on) and
    // selected whole.
    // selectRow() picks its column from the header's geometry, which a page
    // not yet shown lacks; name the first visible cell directly instead.
    table->selectionModel()->setCurrentIndex(table->model()->index(0, 1),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

// Turns a stored size into display text. A missing or null value counts as 0, a number is cut to
// whole bytes, and a text goes through written_whole(), with 0 when that yields nothing. Examples:
// 1536 gives "1.5 KB", 2621440 gives "2.500 MB" and a null gives "0.0 KB".
QString BackupPage::_size(const QVariant& value) {
  qint64 size = 0;
  if (value.isValid() && !value.isNull()) {
    if (is_numeric_variant(value)) {
      const double number = stored_number(value);
      // Infinity and NaN have no integer value, and converting them is undefined in C++, so they
      // become 0 before the cast.
      size = std::isfinite(number) ? qint64(std::trunc(number)) : 0;
    } else {
      size = written_whole(value.toString()).value_or(0);
    }
  }
  if (size >= 1048576) return QString::number(double(size) / 1048576.0, 'f', 3) + QStringLiteral(" MB");
  return QString::number(double(size) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// Tells the user about a refusal itself, so a caller only has to return on false. It has to come
// before an action's first prompt or service call, or the user would answer questions for work
// that is then refused.
bool BackupPage::may_manage_backups() {
  if (has_permission(current_user, QStringLiteral("backup.manage"))) return true;
  prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("backup.no_permission")));
  return false;
}

// A failed attempt returns before the note is cleared, so the user can press the button again
// without retyping it.
void BackupPage::_create_backup() {
  if (!may_manage_backups()) return;
  BackupResult result;
  try {
    result = backup_service->create_backup(to_int(current_user.value(QStringLiteral("id")), 0),
                                           notes_input->text());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("backup.create_failed")), translator.refusal(message_of(error)));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("backup.created_title")),
                         tr_text(QStringLiteral("backup.created_message"),
                                 {{QStringLiteral("path"), result.value(QStringLiteral("path"))}}));
  notes_input->clear();
  refresh();
}

void BackupPage::_restore_selected() {
  if (!may_manage_backups()) return;
  // currentRow() is -1 when no cell is current. The row is turned into a path before the dialogs
  // open, so both confirmations and each password attempt refer to the same backup.
  const int row = table->currentRow();
  if (row < 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("backup.select_first")));
    return;
  }
  const QTableWidgetItem* path_item = table->item(row, 2);
  const QString backup_path = path_item ? path_item->text() : QString();
  if (!prompter().question(this, tr_text(QStringLiteral("backup.restore_confirm")),
                           tr_text(QStringLiteral("backup.restore_confirm_message")))) {
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("backup.final_confirm")),
                           tr_text(QStringLiteral("backup.final_confirm_message")))) {
    return;
  }
  QString password;  // empty: the service tries the stored one
  bool ask_password = false;
  // Repeats until the restore succeeds, fails for a reason other than the password, or the user
  // gives up. Only the two password handlers lead to another round, and both set ask_password.
  // Example: if the first call, with an empty password, ends in BackupPasswordError, a yes leads
  // to the password prompt and a second call with the typed text.
  while (true) {
    if (ask_password) {
      const std::optional<QString> typed = prompter().text_input(this, tr_text(QStringLiteral("backup.password_title")),
                                                                 tr_text(QStringLiteral("backup.password_label")), QString(), true);
      // Cancelling and leaving the field empty both end the restore. An empty password must not go
      // on, since it stands for using the stored one.
      if (!typed || typed->isEmpty()) return;
      password = *typed;
      ask_password = false;
    }
    QVariantMap result;
    try {
      result = backup_service->restore_backup(to_int(current_user.value(QStringLiteral("id")), 0), backup_path,
                                              password);
    } catch (const BackupPasswordRequired&) {
      // No warning here: needing a password isn't a failure, so the next round simply asks for it.
      ask_password = true;
      continue;
    } catch (const BackupPasswordError& error) {
      // This handler has to stand before the one for std::exception, from which
      // BackupPasswordError derives. The general handler would otherwise take the error and end
      // the restore without another try.
      if (!prompter().question(
              this, translator.text(QStringLiteral("backup.encrypted_open_failed_title")),
              translator.refusal(message_of(error) + QStringLiteral("\n\nهل تريد المحاولة مرة أخرى؟")))) {
        return;
      }
      // Ask for the backup's own password: retrying the stored one would fail
      // the same way for a backup made with another password.
      ask_password = true;
      continue;
    } catch (const std::exception& error) {
      prompter().warning(this, tr_text(QStringLiteral("backup.restore_failed")), translator.refusal(message_of(error)));
      return;
    }
    prompter().information(this, tr_text(QStringLiteral("backup.restored_title")),
                           tr_text(QStringLiteral("backup.restored_message"),
                                   {{QStringLiteral("safety_backup"), result.value(QStringLiteral("safety_backup"))}}));
    refresh();
    return;
  }
}

// On this page the stored password alone tells whether encryption is on: non-empty means on. The
// caption is derived from it each time, so there is no separate flag to keep in step.
void BackupPage::_refresh_encryption_button() {
  const bool enabled = !backup_service->get_backup_password().isEmpty();
  encryption_button->setText(enabled ? QStringLiteral("🔒 تشفير النسخ: مفعّل") : QStringLiteral("🔓 تشفير النسخ: معطّل"));
}

// Offers to remove the password if one is stored, and otherwise asks for a new one twice. Service
// errors and a mismatch return early with a warning; a declined question or a cancelled first
// prompt runs on to the caption update.
void BackupPage::_manage_backup_encryption() {
  if (!may_manage_backups()) return;
  const QString current = backup_service->get_backup_password();
  if (!current.isEmpty()) {
    if (prompter().question(this, translator.text(QStringLiteral("backup.encryption_title")),
                            translator.refusal(QStringLiteral(
                                "التشفير مفعّل حالياً للنسخ الجديدة.\nهل تريد تعطيله؟ (النسخ المشفّرة "
                                "الموجودة تبقى كما هي وتحتاج كلمة المرور نفسها للاستعادة)")))) {
      try {
        backup_service->clear_backup_password(to_int(current_user.value(QStringLiteral("id")), 0));
      } catch (const std::exception& error) {
        prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(message_of(error)));
        return;
      }
      prompter().information(this, translator.text(QStringLiteral("common.done_title")),
                             translator.refusal(QStringLiteral("تم تعطيل تشفير النسخ الاحتياطية الجديدة.")));
    }
  } else {
    const std::optional<QString> text = prompter().text_input(
        this, tr_text(QStringLiteral("backup.encrypt_title")), tr_text(QStringLiteral("backup.encrypt_label")), QString(),
        true);
    // A cancelled or blank first entry ends quietly with nothing saved. Spaces alone count as
    // blank, because an empty password would mean that encryption is off.
    if (text && !text->trimmed().isEmpty()) {
      const std::optional<QString> confirm = prompter().text_input(
          this, tr_text(QStringLiteral("backup.confirm_title")), tr_text(QStringLiteral("backup.confirm_label")),
          QString(), true);
      // The entries are compared exactly as typed, while the saved password is trimmed: " abc "
      // typed twice is saved as "abc", but " abc " followed by "abc" is refused. Cancelling the
      // second prompt counts as a mismatch.
      if (!confirm || *confirm != *text) {
        prompter().warning(this, tr_text(QStringLiteral("common.error")),
                           translator.refusal(QStringLiteral("كلمتا المرور غير متطابقتين، لم يتم الحفظ.")));
        return;
      }
      try {
        backup_service->set_backup_password(to_int(current_user.value(QStringLiteral("id")), 0),
                                            text->trimmed());
      } catch (const std::exception& error) {
        prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(message_of(error)));
        return;
      }
      prompter().information(this, translator.text(QStringLiteral("common.done_title")),
                             translator.refusal(QStringLiteral("تم تفعيل تشفير النسخ الاحتياطية.\n⚠️ احتفظ "
                                                               "بكلمة المرور في مكان آمن، "
                                                               "فبدونها لا يمكن استعادة أي نسخة.")));
    }
  }
  _refresh_encryption_button();
}

// Keeps two outcomes apart: an exception means the check couldn't be completed, while a result
// with ok false means it ran and its report deserves a warning. The report is shown in full either
// way, and ok picks the kind of dialog.
void BackupPage::_check_database_health() {
  if (!may_manage_backups()) return;
  HealthCheckResult result;
  try {
    result = check_database_health();
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("backup.check_failed_title")), translator.refusal(message_of(error)));
    return;
  }
  const QString message = format_health_report(result, translator);
  if (result.ok) {
    prompter().information(this, tr_text(QStringLiteral("backup.health_title")), message);
  } else {
    prompter().warning(this, tr_text(QStringLiteral("backup.health_title")), message);
  }
}

}  // namespace tarnu

// The factory makes the page without a parent, so its caller takes over ownership. The page keeps
// its own copy of the user map, so a later change to w.user doesn't reach a page that already
// exists.
TARNU_REGISTER_PAGE("backup", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::BackupPage(w.backup_service, w.user);
})
