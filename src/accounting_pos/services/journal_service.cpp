#include "accounting_pos/services/journal_service.h"

#include <QDate>
#include <QTime>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

// A blank date is no date; any other must be a real day, alone or with its
// time: a stored "31/12" would drop the entry from every period report.
QVariant checked_date(const QString& entry_date) {
  if (entry_date.trimmed().isEmpty()) return QVariant();
  const auto is_day = [](const QString& text) {
    return text.size() == 10 && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
  };
  const bool day = is_day(entry_date);
  const bool stamp = entry_date.size() == 19 && entry_date[10] == QLatin1Char(' ') && is_day(entry_date.left(10)) &&
                     QTime::fromString(entry_date.mid(11), QStringLiteral("HH:mm:ss")).isValid();
  if (!day && !stamp)
    throw UserError(QStringLiteral("تاريخ القيد غير صحيح: ") + entry_date);
  return entry_date;
}

// What create and update both write: a manual entry is never tied to a document.
Record manual_header(const QString& description, const QString& entry_date) {
  return Record{{"description", description.trimmed()},
                {"entry_date", checked_date(entry_date)},
                {"reference_type", QStringLiteral("manual")}};
}

// A row without the flag is active; otherwise only a flag that reads as 1.
bool is_active_account(const AccountRecord& account) {
  if (!account.contains(QStringLiteral("is_active"))) return true;
  const QVariant flag = account.value(QStringLiteral("is_active"));
  if (loose::is_falsy(flag)) return false;
  const std::optional<qint64> value = loose::exact_whole_number(flag);
  return value && *value == 1;
}

// Each line's debit and credit within the largest figure, before anything
// is written: a balanced pair of 10^30 would still break every sum. Text is
// read as a typed figure is, in the currency's unit ("12,5", "1e5", an empty
// text or a third decimal are refused, never read as 125, 0 or rounded), and
// so is a number finer than that unit.
// Below 0 and what is neither text nor a number are the lines' own refusals.
void check_line_figures(const Records& items) {
  const int decimals = store_currency_decimals();
  for (const Record& item : items) {
    for (const QString& key : {QStringLiteral("debit"), QStringLiteral("credit")}) {
      const QVariant value = item.value(key);
      if (value.typeId() == QMetaType::QString) catalog::require_double(value, key, decimals);
      if (loose::is_falsy(value)) continue;
      // A figure finer than the currency's unit is refused, never rounded to fit.
      if (is_numeric_variant(value)) (void)catalog::given_number(value, key, decimals);
      const std::optional<double> number = loose::finite_number(value);
      if (number && *number > kLargestFigure) catalog::refuse_past_bounds(key, value, 0.0, kLargestFigure);
    }
  }
}

}  // namespace

JournalService::JournalService(std::shared_ptr<JournalRepository> journal_repo,
                               std::shared_ptr<AccountRepository> account_repo)
    : journal_repo(journal_repo ? std::move(journal_repo) : std::make_shared<JournalRepository>()),
      account_repo(account_repo ? std::move(account_repo) : std::make_shared<AccountRepository>()) {}

QList<AccountRecord> JournalService::list_accounts() {
  QList<AccountRecord> active;
  for (const AccountRecord& account : account_repo->list_accounts()) {
    if (is_active_account(account)) active.append(account);
  }
  return active;
}

QString JournalService::next_entry_no() { return journal_repo->next_entry_no(); }

Record JournalService::create_journal_entry(qint64 acting_user_id, const QString& description,
                                            const Records& items, const QString& entry_date, const QString& key) {
  if (auto sent = save_whole_on_main_device(
          {whole_kind::JOURNAL_ENTRY, acting_user_id,
           Record{{"description", description}, {"entry_date", entry_date}, {DOCUMENT_KEY, key}}, items},
          journal_repo, account_repo))
    return *sent;
  require_right(acting_user_id, QStringLiteral("journals.manage"));
  require_date_right(acting_user_id, entry_date);
  check_line_figures(items);
  Record header = manual_header(description, entry_date);
  if (!key.isEmpty()) header.insert(DOCUMENT_KEY, key);
  return journal_repo->create_entry(header, items);
}

Record JournalService::update_journal_entry(qint64 acting_user_id, qint64 entry_id,
                                            const QString& description, const Records& items,
                                            const QString& entry_date) {
  require_right(acting_user_id, QStringLiteral("journals.manage"));
  check_line_figures(items);
  if (!entry_date.trimmed().isEmpty()) {
    const std::optional<Record> stored = journal_repo->get_entry(entry_id);
    require_date_right(acting_user_id, entry_date,
                       stored ? stored->value(QStringLiteral("entry_date")) : QVariant());
  }
  return journal_repo->update_entry(entry_id, manual_header(description, entry_date), items);
}

void JournalService::delete_journal_entry(qint64 entry_id, qint64 acting_user_id) {
  const Record actor = require_right(acting_user_id, QStringLiteral("journals.delete"));
  const auto entry = journal_repo->get_entry(entry_id);
  AuditNote audit = sensitive_action_note(actor, QStringLiteral("delete"), QStringLiteral("journal_entry"), entry_id,
                                          entry ? entry->value(QStringLiteral("entry_no")).toString() : QString(),
                                          QStringLiteral("حذف قيد يومية يدوي"));
  if (entry) audit.old_value = entry->value(QStringLiteral("description")).toString();
  remove_once(QStringLiteral("journal_entries"), QStringLiteral("journal_entry"), entry_id,
              [&] { journal_repo->delete_entry(entry_id, audit); });
}

std::optional<Record> JournalService::get_entry(qint64 entry_id) { return journal_repo->get_entry(entry_id); }

Records JournalService::list_entries(const QVariant& start_date, const QVariant& end_date) {
  return journal_repo->list_entries(start_date, end_date);
}

}  // namespace tarnu
