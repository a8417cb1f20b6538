#pragma once

// Manual journal entries: typed line by line in the journal editor, as
// opposed to the automatic entries every document posts. Both kinds share
// journal_entries/journal_items and the "journal_entry" number sequence;
// automatic entries are read and listed here but change only through their
// source document.

#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

class JournalRepository {
 public:
  JournalRepository() = default;
  virtual ~JournalRepository() = default;

  // entry: description, entry_date (text or null: now, local time),
  // reference_type ("manual" when absent), reference_id, entry_no (a
  // requested number; a taken one is replaced by the next of the sequence).
  // items: account_id, description, debit, credit. Returns {id}.
  virtual Record create_entry(const Record& entry, const Records& items);
  // Rewrites a manual entry: its date (kept when null), description and all
  // of its lines; the number never changes. Returns {id}.
  virtual Record update_entry(qint64 entry_id, const Record& entry, const Records& items);
  // The audit row, when given, commits with the deletion.
  virtual void delete_entry(qint64 entry_id, const std::optional<AuditNote>& audit = std::nullopt);
  // Every column plus `items` (lines with account_code, account_name_ar,
  // account_name_en, in line order), or none.
  virtual std::optional<Record> get_entry(qint64 entry_id);
  virtual QString next_entry_no();
  // Newest first by id, with total_debit, total_credit and items_count; the
  // period (calendar days, both ends) applies only when both dates are given.
  // A limit of 0 or null means 1000, anything below 1 means 1.
  virtual Records list_entries(const QVariant& start_date = QVariant(), const QVariant& end_date = QVariant(),
                               const QVariant& limit = 1000);

  // ---- steps (the last two on the caller's open connection, never commit) ----
  // Checked lines {account_id, description, debit, credit} rounded to
  // `decimals` (the currency's), zero lines dropped; throws UserError with
  // the editor's text.
  static Records _normalize_items(const Records& items, int decimals = 3);
  static void _insert_items(Connection& c, qint64 entry_id, const Records& items);
  static void _ensure_manual_entry(Connection& c, qint64 entry_id);
};

}  // namespace tarnu
