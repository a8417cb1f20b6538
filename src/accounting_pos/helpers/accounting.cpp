/*
 * Turns loose debit and credit lines into balanced journal entries tied to a document, and maps
 * payment methods to the cash or bank account. Lines are first normalised and their totals
 * compared; only then is an entry number reserved and the header written, followed by its items.
 * Posting replaces the reference's earlier entries, while adding leaves them in place. The writing
 * code itself neither commits nor rolls back, so the caller's transaction decides whether a
 * half-finished entry remains.
 */
#include "accounting_pos/helpers/accounting.h"

#include <QDateTime>
#include <QHash>
#include <cmath>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/sequences.h"

namespace tarnu {

namespace {

// A line that passed normalise: both amounts are rounded to three decimals, neither is negative,
// at least one is above zero, and the account code is not empty.
struct KeptLine {
  QString account_code;
  double debit;
  double credit;
  QVariant description;
};

// Missing, null, empty text and zero read as 0; anything else must be a
// finite number.
double read_amount(const PostingLine& line, const QString& key) {
  // A missing key gives an invalid variant, so a line may name just one of its two sides.
  const QVariant value = line.value(key);
  if (!value.isValid() || value.isNull()) return 0.0;
  double number = 0.0;
  bool ok = false;
  if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    const QString text = value.toString();
    if (text.isEmpty()) return 0.0;
    const std::optional<double> figure = figure_of_text(text);
    ok = figure.has_value();
    number = figure.value_or(0.0);
  } else if (value.typeId() == QMetaType::Bool) {
    // A boolean counts as 1 or 0 instead of being refused.
    number = value.toBool() ? 1.0 : 0.0;
    ok = true;
  } else {
    number = value.toDouble(&ok);
  }
  // The finite check matters apart from ok: a stored NaN would slip through the later comparisons,
  // as each of them is false for NaN.
  if (!ok || !std::isfinite(number)) {
    throw JournalPostingError(QStringLiteral("Journal %1 is not a number: %2").arg(key, value.toString()));
  }
  return number;
}

// Rounding comes first, then the zero test, then the sign test. A line of -0.0004 thus rounds to
// zero and is dropped, while -0.001 is refused.
QList<KeptLine> normalise(const QList<PostingLine>& lines, const QString& description) {
  QList<KeptLine> kept;
  for (const PostingLine& line : lines) {
    const double debit = round3(read_amount(line, QStringLiteral("debit")));
    const double credit = round3(read_amount(line, QStringLiteral("credit")));
    // 0.0005 is half the smallest step left after rounding. Lines dropped here are not checked any
    // further, so a zero line may lack an account code.
    if (std::abs(debit) < 0.0005 && std::abs(credit) < 0.0005) continue;
    if (debit < 0 || credit < 0) {
      throw JournalPostingError(QStringLiteral("Journal debit/credit values cannot be negative"));
    }
    const QString code = line.value(QStringLiteral("account_code")).toString();
    if (code.isEmpty()) throw JournalPostingError(QStringLiteral("Journal line has no account_code"));
    // A line's own description wins even when it is null or empty; the entry's text is used only
    // when the key is absent.
    const auto own = line.constFind(QStringLiteral("description"));
    kept.append({code, debit, credit, own != line.constEnd() ? *own : QVariant(description)});
  }
  return kept;
}

QString next_entry_no(Connection& connection) {
  return reserve_document_number(connection, QStringLiteral("journal_entry"));
}

// The ids of the lines' active accounts, read in one statement; the first
// code without one fails the entry.
QList<qint64> account_ids(Connection& connection, const QList<KeptLine>& lines) {
  // The codes may repeat. The result has one id per line in line order, repeats included, so that
  // the caller can pair accounts[i] with kept[i].
  QStringList codes;
  for (const KeptLine& line : lines) codes << line.account_code;
  QHash<QString, qint64> found;
  for (const Row& row : connection.execute(QStringLiteral("SELECT code, id FROM accounts WHERE is_active = 1 AND code IN "
                                                          "(SELECT value FROM json_each(?))"),
                                           {json_list(codes)}))
    found.insert(row[0].toString(), row[1].toLongLong());
  QList<qint64> ids;
  for (const QString& code : codes) {
    const auto it = found.constFind(code);
    // An inactive account is filtered out by the query and so ends here just like an unknown code.
    if (it == found.constEnd()) throw JournalPostingError(QStringLiteral("Missing active account code ") + code);
    ids << *it;
  }
  return ids;
}

}  // namespace

QString local_timestamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Looks for a keyword anywhere in the trimmed, lower-cased text, so a keyword holding a capital
// letter could not match.
bool is_bank_method(const QString& method) {
  const QString text = method.trimmed().toLower();
  for (const QString& keyword : BANK_METHOD_KEYWORDS) {
    if (text.contains(keyword)) return true;
  }
  return false;
}

// Whatever is not recognised as a bank method counts as cash, so a new bank method needs a
// matching keyword or its payments go to the cash account.
bool is_cash_method(const QString& method) { return !is_bank_method(method); }

QString payment_account_code(const QString& method) {
  return is_bank_method(method) ? ACCOUNT_BANK : ACCOUNT_CASH;
}

void delete_journal_for_reference(Connection& connection, const QString& reference_type, qint64 reference_id) {
  // Usually there is nothing to drop: one statement finds and drops the
  // entries; their lines go with them, or after them when the database
  // does not enforce its foreign keys.
  QList<qint64> dropped;
  // The ids are collected from the deleted rows themselves, as the entries can no longer be looked
  // up by reference afterwards.
  for (const Row& entry : connection.execute(
           QStringLiteral("DELETE FROM journal_entries WHERE reference_type = ? AND reference_id = ? RETURNING id"),
           {reference_type, reference_id}))
    dropped << entry[0].toLongLong();
  if (dropped.isEmpty()) return;
  connection.execute(QStringLiteral("DELETE FROM journal_items WHERE entry_id IN (SELECT value FROM json_each(?))"),
                     {json_list(dropped)});
}

namespace {

// post_journal_entry and add_journal_entry: `replace` drops the reference's
// earlier entries first.
qint64 write_journal_entry(Connection& connection, const QString& description, const QString& reference_type,
                           qint64 reference_id, const QList<PostingLine>& lines, const QString& entry_date,
                           bool replace) {
  // Runs before any write, so a bad amount or a missing code leaves the books as they were.
  const QList<KeptLine> kept = normalise(lines, description);

  // An edited document whose amounts now come to nothing must not keep its
  // old entry in the books.
  if (kept.size() < 2) {
    if (replace) delete_journal_for_reference(connection, reference_type, reference_id);
    // 0 tells the caller that no entry was written. A single remaining line also ends here, before
    // the balance check.
    return 0;
  }

  // Compensated sums keep binary rounding errors from building up over many lines and tipping the
  // comparison below.
  CompensatedSum debits;
  CompensatedSum credits;
  for (const KeptLine& line : kept) {
    debits.add(line.debit);
    credits.add(line.credit);
  }
  const double total_debit = round3(debits.value());
  const double total_credit = round3(credits.value());
  // Debits of 115 against credits of 100 and 15 pass; 115.002 against 115 is refused.
  if (std::abs(total_debit - total_credit) > 0.001) {
    throw JournalPostingError(QStringLiteral("Journal is not balanced: debit=") + repr_double(total_debit) +
                              QStringLiteral(", credit=") + repr_double(total_credit));
  }

  // Stands after the checks, so an unbalanced edit keeps the old entry, and before the insert,
  // since deleting by reference later would remove the new entry too.
  if (replace) delete_journal_for_reference(connection, reference_type, reference_id);
  const QString entry_no = next_entry_no(connection);
  const qint64 entry_id =
      connection
          .execute(QStringLiteral("INSERT INTO journal_entries (entry_no, entry_date, description, reference_type, "
                                  "reference_id) VALUES (?, ?, ?, ?, ?)"),
                   {entry_no, entry_date.isEmpty() ? local_timestamp() : entry_date, description, reference_type,
                    reference_id})
          .lastrowid();

  // Throws on an unknown account when the old entry is already deleted and the header inserted.
  // The caller has to roll back in that case.
  const QList<qint64> accounts = account_ids(connection, kept);
  QList<QVariantList> rows;
  rows.reserve(kept.size());
  for (qsizetype i = 0; i < kept.size(); ++i)
    rows.append({entry_id, accounts[i], kept[i].description, kept[i].debit, kept[i].credit});
  connection.executemany(QStringLiteral("INSERT INTO journal_items (entry_id, account_id, description, debit, credit) "
                                        "VALUES (?, ?, ?, ?, ?)"),
                         rows);
  return entry_id;
}

}  // namespace

// Posting the same reference again leaves one entry, not two, which suits a document that was
// edited.
qint64 post_journal_entry(Connection& connection, const QString& description, const QString& reference_type,
                          qint64 reference_id, const QList<PostingLine>& lines, const QString& entry_date) {
  return write_journal_entry(connection, description, reference_type, reference_id, lines, entry_date, true);
}

// Lets one reference own several entries. A later post_journal_entry for that reference drops all
// of them.
qint64 add_journal_entry(Connection& connection, const QString& description, const QString& reference_type,
                         qint64 reference_id, const QList<PostingLine>& lines, const QString& entry_date) {
  return write_journal_entry(connection, description, reference_type, reference_id, lines, entry_date, false);
}

int store_currency_decimals(Connection& connection) {
  const auto row = connection
                       .execute(QStringLiteral("SELECT value FROM system_settings WHERE key = 'currency_decimals'"))
                       .fetchone();
  // Without a stored setting an invalid variant is passed on, and currency_decimals settles the
  // result.
  return currency_decimals(row ? (*row)[0] : QVariant());
}

// Gets a connection of its own through db_session; code that already holds one should call the
// other overload.
int store_currency_decimals() {
  return db_session([](Connection& c) { return store_currency_decimals(c); });
}

}  // namespace tarnu
