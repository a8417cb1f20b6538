/*
 * Saves, rewrites, deletes and reads journal entries. Creating and rewriting pass their lines
 * through _normalize_items before any write begins, so a refused line leaves nothing behind, and
 * both insert the lines as normalised. Rewriting and deleting first check, on the connection that
 * makes the change, that the entry is manual. Creation goes through store_document_once, with a
 * digest of header and lines when the entry carries a document key.
 */
#include "accounting_pos/repositories/journal_repository.h"

#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

namespace {

const QString kSequence = QStringLiteral("journal_entry");
const QString kManual = QStringLiteral("manual");

// Missing, null, empty text and 0 read as 0. NaN and infinity are refused:
// NaN would slip through every comparison and two infinite lines "balance".
double read_amount(const Record& line, const QString& key, int decimals) {
  const QVariant value = line.value(key);
  if (loose::is_falsy(value)) return 0.0;
  const std::optional<double> number = loose::finite_number(value);
  if (!number) throw UserError(QStringLiteral("مبلغ غير مقروء في أحد بنود القيد"));
  // Rounding comes before the caller's sign and zero checks: with 3 decimals 0.0004 becomes 0 and
  // such a line is dropped, while 0.0006 becomes 0.001 and is kept.
  return round_money(*number, decimals);
}

qint64 read_account(const QVariant& value) {
  const std::optional<qint64> id = loose::exact_whole_number(value);
  if (!id) throw UserError(QStringLiteral("رقم الحساب غير مقروء في أحد بنود القيد"));
  return *id;
}

// Gives an invalid QVariant, stored as NULL, for a missing key; a key that is present keeps its
// value, even an empty text.
QVariant null_if_absent(const Record& record, const QString& key) {
  const auto it = record.constFind(key);
  return it == record.constEnd() ? QVariant() : *it;
}

}  // namespace

Records JournalRepository::_normalize_items(const Records& items, int decimals) {
  Records normalized;
  for (const Record& item : items) {
    const QVariant account = item.value(QStringLiteral("account_id"));
    // This runs before zero lines are skipped, so even a line without amounts needs an account;
    // whether the id is readable matters only for lines that are kept.
    if (loose::is_falsy(account)) throw UserError(QStringLiteral("يجب اختيار الحساب لكل سطر"));
    const double debit = read_amount(item, QStringLiteral("debit"), decimals);
    const double credit = read_amount(item, QStringLiteral("credit"), decimals);
    if (debit < 0 || credit < 0) throw UserError(QStringLiteral("لا يمكن إدخال مبالغ سالبة في القيد"));
    if (debit > 0 && credit > 0) throw UserError(QStringLiteral("السطر الواحد يجب أن يكون مدين أو دائن فقط"));
    if (debit == 0 && credit == 0) continue;
    normalized.append(Record{{"account_id", read_account(account)},
                             {"description", null_if_absent(item, QStringLiteral("description"))},
                             {"debit", debit},
                             {"credit", credit}});
  }
  // Counted after zero lines are dropped: three lines of which two are zero are refused here.
  if (normalized.size() < 2) throw UserError(QStringLiteral("يجب إضافة بندين على الأقل للقيد"));
  // Debits count up and credits down. Debits of 0.1 and 0.2 against a credit of 0.3 can leave a
  // tiny binary remainder, which the rounding below turns into 0, while a real gap of 0.001 at 3
  // decimals survives.
  CompensatedSum difference;
  for (const Record& line : normalized) {
    difference.add(line.value(QStringLiteral("debit")).toDouble());
    difference.add(-line.value(QStringLiteral("credit")).toDouble());
  }
  // Every line is in the currency's unit: any difference is at least one unit.
  if (round_money(difference.value(), decimals) != 0.0) {
    throw UserError(QStringLiteral("القيد غير متزن: مجموع المدين يجب أن يساوي مجموع الدائن"));
  }
  return normalized;
}

void JournalRepository::_insert_items(Connection& c, qint64 entry_id, const Records& items) {
  for (const Record& line : items) {
    c.execute(QStringLiteral("INSERT INTO journal_items (entry_id, account_id, description, debit, credit) "
                             "VALUES (?, ?, ?, ?, ?)"),
              {entry_id, line.value(QStringLiteral("account_id")), line.value(QStringLiteral("description")),
               line.value(QStringLiteral("debit")), line.value(QStringLiteral("credit"))});
  }
}

// Throws unless the entry exists and is manual. Callers run it on their own open connection,
// before their first write, so a refusal comes before any line is deleted.
void JournalRepository::_ensure_manual_entry(Connection& c, qint64 entry_id) {
  const std::optional<Row> row =
      c.execute(QStringLiteral("SELECT reference_type FROM journal_entries WHERE id = ?"), {entry_id}).fetchone();
  if (!row) throw UserError(QStringLiteral("القيد غير موجود"));
  // A NULL type reads as empty text and counts as manual, as does " Manual " after trimming and
  // lower-casing; any other text marks an automatic entry.
  const QString kind = (*row)[0].toString().trimmed().toLower();
  if (!kind.isEmpty() && kind != kManual) {
    throw UserError(QStringLiteral("لا يمكن تعديل أو حذف قيد آلي مرتبط بعملية. عدل العملية الأصلية بدلاً من القيد."));
  }
}

Record JournalRepository::create_entry(const Record& entry, const Records& items) {
  // Normalised once, so the digest and the insert use identical lines: a retry that differs only
  // by an added zero line gives the same digest.
  const Records lines = _normalize_items(items, store_currency_decimals());
  // What the entry stores from its caller, its lines as they are stored.
  Record keyed = entry;
  // Without a document key no digest is computed. With one, it covers the requested entry_no, as
  // the final number is claimed only during the write.
  if (!document_key(entry).isEmpty())
    keyed.insert(DOCUMENT_DIGEST,
                 fields_digest(JOURNAL_KEYS.table, entry,
                               {QStringLiteral("entry_no"), QStringLiteral("entry_date"), QStringLiteral("description"),
                                QStringLiteral("reference_type"), QStringLiteral("reference_id")},
                               lines,
                               {QStringLiteral("account_id"), QStringLiteral("description"), QStringLiteral("debit"),
                                QStringLiteral("credit")}));
  return store_document_once(JOURNAL_KEYS, keyed, {}, [&](Connection& c) {
    const QString entry_no = claim_document_number(c, kSequence, entry.value(QStringLiteral("entry_no")));
    // Only a missing key gets the manual type. A key present with null stores NULL, which
    // _ensure_manual_entry still accepts as manual.
    const QVariant reference_type =
        entry.contains(QStringLiteral("reference_type")) ? entry.value(QStringLiteral("reference_type")) : kManual;
    const QVariant date = entry.value(QStringLiteral("entry_date"));
    const qint64 entry_id =
        c.execute(QStringLiteral("INSERT INTO journal_entries (entry_no, entry_date, description, reference_type, "
                                 "reference_id) VALUES (?, ?, ?, ?, ?)"),
                  {entry_no, date.isNull() ? QVariant(local_timestamp()) : date,
                   null_if_absent(entry, QStringLiteral("description")), reference_type,
                   null_if_absent(entry, QStringLiteral("reference_id"))})
            .lastrowid();
    _insert_items(c, entry_id, lines);
    return Record{{"id", entry_id}};
  });
}

Record JournalRepository::update_entry(qint64 entry_id, const Record& entry, const Records& items) {
  const Records lines = _normalize_items(items, store_currency_decimals());
  return db_session([&](Connection& c) {
    _ensure_manual_entry(c, entry_id);
    // A null date keeps the stored one through COALESCE, but a missing description clears the
    // stored text. A blank type becomes 'manual' here.
    c.execute(QStringLiteral("UPDATE journal_entries SET entry_date = COALESCE(?, entry_date), description = ?, "
                             "reference_type = 'manual', reference_id = NULL WHERE id = ?"),
              {entry.value(QStringLiteral("entry_date")), null_if_absent(entry, QStringLiteral("description")),
               entry_id});
    // Lines are replaced as a whole, not matched to the old ones, so a rewrite does not preserve
    // their row identity.
    c.execute(QStringLiteral("DELETE FROM journal_items WHERE entry_id = ?"), {entry_id});
    _insert_items(c, entry_id, lines);
    return Record{{"id", entry_id}};
  });
}

void JournalRepository::delete_entry(qint64 entry_id, const std::optional<AuditNote>& audit) {
  db_session([&](Connection& c) {
    _ensure_manual_entry(c, entry_id);
    c.execute(QStringLiteral("DELETE FROM journal_items WHERE entry_id = ?"), {entry_id});
    delete_unless_used(c, QStringLiteral("journal_entries"), entry_id);
    // Written last, so it is reached only when the deletion steps before it did not throw.
    if (audit) append_audit_note(c, *audit);
  });
}

std::optional<Record> JournalRepository::get_entry(qint64 entry_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    std::optional<Record> entry =
        c.execute(QStringLiteral("SELECT * FROM journal_entries WHERE id = ?"), {entry_id}).fetchone_map();
    if (!entry) return std::nullopt;
    const Records lines =
        c.execute(QStringLiteral("SELECT journal_items.*, accounts.code AS account_code, "
                                 "accounts.name_ar AS account_name_ar, accounts.name_en AS account_name_en "
                                 "FROM journal_items JOIN accounts ON accounts.id = journal_items.account_id "
                                 "WHERE journal_items.entry_id = ? ORDER BY journal_items.id"),
                  {entry_id})
            .fetchall_maps();
    QVariantList list;
    for (const Record& line : lines) list.append(line);
    entry->insert(QStringLiteral("items"), list);
    return entry;
  });
}

// Reserves nothing: another save may take the number first, and create_entry claims its own.
QString JournalRepository::next_entry_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kSequence); });
}

Records JournalRepository::list_entries(const QVariant& start_date, const QVariant& end_date, const QVariant& limit) {
  // The left join keeps entries without lines, with totals of 0; counting the item id then gives
  // 0, where COUNT(*) would give 1.
  QString sql = QStringLiteral(
      "SELECT journal_entries.*, COALESCE(SUM(journal_items.debit), 0) AS total_debit, "
      "COALESCE(SUM(journal_items.credit), 0) AS total_credit, COUNT(journal_items.id) AS items_count "
      "FROM journal_entries LEFT JOIN journal_items ON journal_items.entry_id = journal_entries.id");
  QVariantList params;
  if (!start_date.toString().isEmpty() && !end_date.toString().isEmpty()) {
    // date() cuts off the time, so an entry at 23:50 on the last day is still inside the period.
    sql += QStringLiteral(" WHERE date(journal_entries.entry_date) BETWEEN date(?) AND date(?)");
    params << start_date << end_date;
  }
  // An unreadable limit also falls back to 1000.
  const qint64 wanted = loose::is_falsy(limit) ? 1000 : loose::exact_whole_number(limit).value_or(1000);
  sql += QStringLiteral(" GROUP BY journal_entries.id ORDER BY journal_entries.id DESC LIMIT ?");
  // SQLite takes a negative LIMIT as no limit, so -5 becomes 1 instead of returning every entry.
  params << std::max<qint64>(1, wanted);
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

}  // namespace tarnu
