#pragma once

// Manual journal entries and the chart they are typed against. The service
// builds the header of a manual entry; the repository checks the lines
// (account on every line, no negatives, one side per line, at least two
// lines, balanced) and refuses to touch entries that a document posted.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/repositories/journal_repository.h"

namespace tarnu {

class JournalService {
 public:
  explicit JournalService(std::shared_ptr<JournalRepository> journal_repo = nullptr,
                          std::shared_ptr<AccountRepository> account_repo = nullptr);

  // The active accounts, by code.
  QList<AccountRecord> list_accounts();
  QString next_entry_no();
  // items: {account_id, description, debit, credit}, passed on as given. An
  // empty date dates a new entry now and keeps an updated entry's date.
  // Both return {id}. Both need journals.manage on the acting user's stored
  // account, and date.edit for a date other than today (on an edit, other
  // than the entry's own).
  // `key`: the entry form's document key; a retry under it is answered
  // with the stored entry.
  Record create_journal_entry(qint64 acting_user_id, const QString& description, const Records& items,
                              const QString& entry_date = QString(), const QString& key = QString());
  Record update_journal_entry(qint64 acting_user_id, qint64 entry_id, const QString& description,
                              const Records& items, const QString& entry_date = QString());
  // Needs journals.delete on the acting user's stored account; his audit
  // row commits with the deletion.
  void delete_journal_entry(qint64 entry_id, qint64 acting_user_id);
  std::optional<Record> get_entry(qint64 entry_id);
  // Newest first, at most 1000; the period applies only when both dates are given.
  Records list_entries(const QVariant& start_date = QVariant(), const QVariant& end_date = QVariant());

  std::shared_ptr<JournalRepository> journal_repo;
  std::shared_ptr<AccountRepository> account_repo;
};

}  // namespace tarnu
