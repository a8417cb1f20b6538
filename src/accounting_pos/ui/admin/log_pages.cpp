/*
 * Shows the audit trail and the activity log, each as a table with a user filter and a search
 * field. Both pages build their widgets and load with an empty term; after that, a change of
 * filter or search text reloads through _load_logs(). The audit page passes the term and the user
 * to its service, while the activity page passes the user and searches the fetched entries itself.
 * The audit page also exports, verifies and archives the trail, and of these only archiving checks
 * the user's role.
 */
#include "accounting_pos/ui/admin/log_pages.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/user_repository.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const QString kAllUsers = QStringLiteral("جميع المستخدمين");

// Looks for parts of words without regard to case, so "DELETE_ITEM" and "settings.update" both
// count. The words are read as UTF-8 because two of them are Arabic. An empty action doesn't
// match.
bool is_danger_action(const QString& action) {
  const QString lowered = action.toLower();
  for (const char* word : {"delete", "حذف", "setting", "إعداد"}) {
    if (lowered.contains(QString::fromUtf8(word))) return true;
  }
  return false;
}

}  // namespace

void fill_log_user_filter(QComboBox& filter) {
  // Added before the users are read, so this choice exists even if that fails. Its null data is
  // what chosen_log_user() turns into no user.
  filter.addItem(kAllUsers, QVariant());
  try {
    for (const Record& user : UserRepository().list_users()) {
      filter.addItem(user.value(QStringLiteral("full_name")).toString(), user.value(QStringLiteral("id")));
    }
  } catch (...) {
    // The filter keeps what it has; the page still lists every user's entries.
  }
}

// Three cases give no user: no filter widget, no current item, and the "all users" item with its
// null data.
std::optional<qint64> chosen_log_user(const QComboBox* filter) {
  if (!filter) return std::nullopt;
  const QVariant data = filter->currentData();
  if (!data.isValid() || data.isNull()) return std::nullopt;
  return to_int(data);
}

// ---- audit trail ----

AuditLogsPage::AuditLogsPage(std::shared_ptr<AuditService> service, QVariantMap user, QWidget* parent)
    : QWidget(parent), audit_service(std::move(service)), current_user(std::move(user)) {
  translator = screen_translator();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_logs(QString());
}

QString AuditLogsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void AuditLogsPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("audit.title")));
  root->addWidget(title);

  auto* toolbar = new QHBoxLayout();
  user_filter = new QComboBox();
  // Filled before the signals are connected at the end. Adding the first item changes the combo's
  // index, and a reload at this point would reach a table that doesn't exist yet.
  fill_log_user_filter(*user_filter);
  export_btn = new QPushButton(QStringLiteral("تصدير (HTML)"));
  check_btn = new QPushButton(QStringLiteral("التحقق من السلامة"));
  archive_btn = new QPushButton(QStringLiteral("أرشفة (أقدم من سنة)"));
  toolbar->addWidget(user_filter);
  toolbar->addWidget(export_btn);
  toolbar->addWidget(check_btn);
  toolbar->addWidget(archive_btn);
  toolbar->addStretch();
  root->addLayout(toolbar);

  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("audit.search")));
  root->addWidget(search_input);

  // Nine columns: the hidden id plus the eight headings below, in the order of the values in
  // _load_logs().
  table = new QTableWidget(0, 9);
  table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers{QStringLiteral("id")};
  for (const char* key : {"cashier.date", "audit.user", "audit.action", "audit.type", "audit.number",
                          "audit.description", "audit.old_value", "audit.new_value"}) {
    headers << tr_text(QString::fromLatin1(key));
  }
  table->setHorizontalHeaderLabels(headers);
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  root->addWidget(table, 1);

  // The index argument is ignored: the reload takes the user from the filter and the term from the
  // search field, so changing one keeps the other.
  connect(user_filter, &QComboBox::currentIndexChanged, this,
          [this](int) { _load_logs(search_input ? search_input->text() : QString()); });
  connect(export_btn, &QPushButton::clicked, this, &AuditLogsPage::_export_html);
  connect(check_btn, &QPushButton::clicked, this, &AuditLogsPage::_check_integrity);
  connect(archive_btn, &QPushButton::clicked, this, &AuditLogsPage::_archive_logs);
  connect(search_input, &QLineEdit::textChanged, this, &AuditLogsPage::_load_logs);
}

void AuditLogsPage::_load_logs(const QString& term) {
  // The rows are fetched before the table is changed. If the server is away and the call throws,
  // the current list stays whole, which _archive_logs() counts on.
  const QList<AuditLogRow> rows = audit_service->list_logs(term, chosen_log_user(user_filter));
  table->setRowCount(int(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const AuditLogRow& entry = rows.at(row);
    const QVariantList values = {
        entry.value(QStringLiteral("id")),
        ltr_isolated(utc_text_to_local(entry.value(QStringLiteral("event_date")).toString())),
        entry.value(QStringLiteral("user_name"), QString()),
        entry.value(QStringLiteral("action")),
        entry.value(QStringLiteral("entity_type"), QString()),
        entry.value(QStringLiteral("entity_no"), QString()),
        entry.value(QStringLiteral("description"), QString()),
        entry.value(QStringLiteral("old_value"), QString()),
        entry.value(QStringLiteral("new_value"), QString()),
    };
    // The action as stored decides the colour of the whole row. The colour is set after
    // put_centred_cell(), which replaces the item; the fresh item also keeps red from an earlier
    // load from lingering.
    const bool danger = is_danger_action(entry.value(QStringLiteral("action")).toString());
    for (int column = 0; column < values.size(); ++column) {
      put_centred_cell(*table, row, column, values.at(column));
      if (danger) table->item(row, column)->setForeground(QColor(QStringLiteral("red")));
    }
  }
}

void AuditLogsPage::_export_html() {
  const std::optional<QString> path =
      ask_export_path(this, QStringLiteral("حفظ السجل"), QString(), QStringLiteral("HTML Files (*.html)"));
  if (!path || path->isEmpty()) return;
  // The term and the user come from the same widgets that drive the table, so the export is asked
  // for with the filters on screen. A false result becomes a warning that names an empty log as a
  // possible cause.
  if (audit_service->export_logs_html(*path, search_input->text(), chosen_log_user(user_filter))) {
    prompter().information(this, translator.text(QStringLiteral("common.success_title")),
                           translator.refusal(QStringLiteral("تم تصدير السجلات بنجاح إلى ملف HTML.")));
  } else {
    prompter().warning(this, translator.text(QStringLiteral("common.error")),
                       translator.refusal(QStringLiteral("لم يتم تصدير السجلات (قد تكون فارغة).")));
  }
}

void AuditLogsPage::_check_integrity() {
  // bad_id is optional: when the chain is broken and the service names an entry, its id goes into
  // the message, and otherwise that place stays blank.
  const auto [is_valid, bad_id] = audit_service->verify_integrity();
  if (is_valid) {
    prompter().information(this, translator.text(QStringLiteral("audit.verify_result_title")),
                           translator.refusal(QStringLiteral("جميع السجلات سليمة ولم يتم التلاعب بها.")));
  } else {
    prompter().critical(this, translator.text(QStringLiteral("audit.security_warning")),
                        translator.refusal(QStringLiteral("تم التلاعب بقاعدة البيانات! السجل رقم ") +
                                           (bad_id ? QString::number(*bad_id) : QString()) +
                                           QStringLiteral(" يكسر سلسلة التشفير.")));
  }
}

// Checks the role, asks, archives, reports the count and reloads. The first two can end the method
// before the service is called, so a refusal or a no changes nothing. A UserError leaves the table
// alone, while a lost server is followed by one try at reloading.
void AuditLogsPage::_archive_logs() {
  // Archiving removes entries from the trail: administrators only, as at
  // the archiving done when an administrator signs in.
  if (!is_admin(current_user)) {
    prompter().warning(this, translator.text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("أرشفة سجل التدقيق متاحة لمدير النظام فقط.")));
    return;
  }
  if (!prompter().question(
          this, translator.text(QStringLiteral("transfers.confirm_title")),
          translator.refusal(QStringLiteral("هل أنت متأكد من أرشفة السجلات الأقدم من سنة وحذفها من هنا؟")))) {
    return;
  }
  qint64 count = 0;
  try {
    // 365 days is the year named in the confirmation and on the button, so the three have to
    // change together.
    count = audit_service->archive_old_logs(to_int(current_user.value(QStringLiteral("id")), 0), 365);
  } catch (const UserError& refusal) {
    prompter().warning(this, translator.text(QStringLiteral("common.warning")), translator.refusal(refusal.message()));
    return;
  } catch (const ServerUnavailableError& away) {
    // Archiving again is harmless: it takes what is still older than a year.
    prompter().warning(this, translator.text(QStringLiteral("network.main_device_away_title")),
                       translator.refusal(away.message()));
    // Entries may have been archived before the connection was lost, so the list is read again in
    // case the server is back. A second failure stays silent because the user has just been told.
    try {
      _load_logs(search_input->text());
    } catch (const ServerUnavailableError&) {
      // still away: the list stays as it was
    }
    return;
  }
  // Success is reported before the reload, so a connection lost in between gives its own warning
  // and isn't taken for a failed archiving.
  prompter().information(this, translator.text(QStringLiteral("common.success_title")),
                         translator.refusal(QStringLiteral("تم أرشفة ") + QString::number(count) +
                                            QStringLiteral(" سجل بنجاح.")));
  try {
    _load_logs(search_input->text());
  } catch (const ServerUnavailableError& away) {
    prompter().warning(this, translator.text(QStringLiteral("network.main_device_away_title")),
                       translator.refusal(away.message()));
  }
}

// ---- activity log ----

ActivityLogsPage::ActivityLogsPage(std::shared_ptr<ActivityService> service, QWidget* parent)
    : QWidget(parent), activity_service(std::move(service)) {
  translator = screen_translator();
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_logs(QString());
}

void ActivityLogsPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* title = page_title(QStringLiteral("سجل الحركات (النشاطات اليومية)"));
  root->addWidget(title);

  auto* tools = new QHBoxLayout();
  user_filter = new QComboBox();
  fill_log_user_filter(*user_filter);
  search_input = new QLineEdit();
  search_input->setPlaceholderText(translator.text(QStringLiteral("activity.search")));
  tools->addWidget(user_filter);
  tools->addWidget(search_input);
  root->addLayout(tools);

  // Six columns in the order of the values in _load_logs(). The id in column 0 stays visible here,
  // unlike in the audit table.
  table = new QTableWidget();
  table->setColumnCount(6);
  table->setHorizontalHeaderLabels({QStringLiteral("المعرف"), QStringLiteral("التاريخ"), QStringLiteral("المستخدم"),
                                    QStringLiteral("الإجراء"), QStringLiteral("النوع"), QStringLiteral("الوصف")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The cells made by _load_logs() keep their default editable flag, so this setting is what stops
  // users from typing into them.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setStretchLastSection(true);
  root->addWidget(table, 1);

  connect(user_filter, &QComboBox::currentIndexChanged, this,
          [this](int) { _load_logs(search_input ? search_input->text() : QString()); });
  connect(search_input, &QLineEdit::textChanged, this, &ActivityLogsPage::_load_logs);
}

void ActivityLogsPage::_load_logs(const QString& term) {
  // The service gets 500 and the chosen user, and the text search below looks only through what
  // comes back. An entry outside that result isn't found, whatever the term.
  const Records fetched = activity_service->list_logs(500, chosen_log_user(user_filter));
  Records rows;
  if (term.isEmpty()) {
    rows = fetched;
  } else {
    // A text is found as stored and as the page shows it.
    const QString needle = term.toLower();
    for (const Record& entry : fetched) {
      // The id and the date are not searched, so typing a date finds only entries that carry it in
      // one of these fields.
      for (const char* key : {"action_type", "description", "entity_type", "user_name"}) {
        const QVariant value = entry.value(QString::fromLatin1(key));
        if (value.isNull()) continue;
        const QString stored = value.toString();
        if (stored.toLower().contains(needle) || translator.activity_note(stored).toLower().contains(needle)) {
          // An entry is added at its first match and its other fields are skipped. Without the
          // break, an entry with the term in both its action and its description would be listed
          // twice.
          rows.append(entry);
          break;
        }
      }
    }
  }
  table->setRowCount(int(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const Record& entry = rows.at(row);
    const QVariantList values = {
        entry.value(QStringLiteral("id")),
        ltr_isolated(utc_text_to_local(entry.value(QStringLiteral("event_date")).toString())),
        entry.value(QStringLiteral("user_name")),
        entry.value(QStringLiteral("action_type")),
        entry.value(QStringLiteral("entity_type")),
        entry.value(QStringLiteral("description")),
    };
    // The action, the kind and the description the program wrote read in
    // the interface language.
    constexpr int first_note_column = 3;
    // Columns 0 to 2 (id, date, user) are shown as listed above, and columns 3 to 5 pass through
    // activity_note(). Reordering the values means moving first_note_column too.
    for (int column = 0; column < values.size(); ++column) {
      const QString stored = values.at(column).isNull() ? QString() : values.at(column).toString();
      auto* item = new QTableWidgetItem(column >= first_note_column ? translator.activity_note(stored) : stored);
      item->setTextAlignment(Qt::AlignCenter);
      table->setItem(row, column, item);
    }
  }
}

}  // namespace tarnu

// The audit page gets the window's user because archiving depends on the role; the activity page
// below needs only its service.
TARNU_REGISTER_PAGE("audit_logs", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::AuditLogsPage(w.audit_service, w.user);
})
TARNU_REGISTER_PAGE("activity_logs", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::ActivityLogsPage(w.activity_service);
})
