/*
 * Numbers documents from counters kept in the database, so that a counter stays ahead of the
 * numbers already stored in its document table. Each request starts from a key that is looked up
 * in one fixed list, which gives the prefix, padding, table and column the SQL is built from.
 * Reserving raises the counter first and tests the number afterwards; when a document holds it,
 * the stored numbers are scanned and the counter jumps past the highest. Claiming accepts a free
 * typed number and otherwise falls back to reserving, while previewing reads the counter without
 * moving it. A missing counter row is created on demand by reserving and previewing.
 */
#include "accounting_pos/helpers/sequences.h"

#include <limits>
#include <optional>

namespace tarnu {

namespace {

// A turn is spent either on creating a missing counter row or on a number that turned out to be
// taken.
constexpr int kAttempts = 3;

// The reference points into the static list, so callers may keep it. An unknown key throws here,
// before any SQL is built from it.
const DocumentSequence& definition(const QString& key) {
  for (const DocumentSequence& sequence : DOCUMENT_SEQUENCES()) {
    if (sequence.key == key) return sequence;
  }
  throw UnknownSequenceError(QStringLiteral("Unknown document sequence: ") + key);
}

// The value of a non-empty run of decimal digits of any script, or nothing.
// Values that would not leave room for the next counter are ignored, so a
// huge typed or stored suffix never stops the scan nor breaks a counter.
std::optional<qint64> digits_value(QStringView text) {
  if (text.isEmpty()) return std::nullopt;
  // One below the largest qint64, because callers store the result plus one.
  constexpr qint64 kLimit = std::numeric_limits<qint64>::max() - 1;
  qint64 value = 0;
  // Read as whole code points: digits of some scripts lie outside the 16-bit range and would
  // otherwise arrive as two surrogates, neither of them a digit.
  for (const char32_t c : text.toUcs4()) {
    if (!QChar::isDigit(c)) return std::nullopt;
    const int digit = QChar::digitValue(c);
    if (digit < 0) return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. With kLimit ending in 5806,
    // the value 922337203685477580 may still take the digit 6, but 7 lowers the bound to
    // 922337203685477579 and the text is rejected.
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Table and column names cannot be bound as parameters, so they are spliced into the text and must
// come from the fixed list; only the value is bound.
bool number_exists(Connection& c, const QString& table, const QString& column, const QString& value) {
  return c.execute(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1").arg(table, column), {value})
      .fetchone()
      .has_value();
}

// Compares the suffixes as numbers, because as text "INV-999999" sorts after "INV-1000000". LIKE
// only narrows the rows: "INV-000012" counts as 12, while "INV-12A" is skipped. An empty prefix
// reads every non-null value of the column. With no usable number the result is 0, so the callers'
// plus one starts a counter at 1.
qint64 max_existing_number(Connection& c, const QString& table, const QString& column, const QString& prefix) {
  Cursor cursor = c.execute(QStringLiteral("SELECT %2 FROM %1 WHERE %2 LIKE ?").arg(table, column),
                            {QString(prefix + QLatin1Char('%'))});
  qint64 highest = 0;
  for (const Row& row : cursor) {
    const QString value = row[0].toString();
    if (const auto number = digits_value(QStringView(value).mid(prefix.size())); number && *number > highest)
      highest = *number;
  }
  return highest;
}

// MAX keeps a counter from ever moving back, which could hand out old numbers again. Without a row
// for the key nothing is updated.
void raise_counter(Connection& c, const QString& key, qint64 at_least) {
  c.execute(QStringLiteral("UPDATE document_sequences SET next_number = MAX(next_number, ?), "
                           "updated_at = CURRENT_TIMESTAMP WHERE sequence_key = ?"),
            {at_least, key});
}

void resync_sequence(Connection& c, const QString& key) {
  const DocumentSequence& sequence = definition(key);
  raise_counter(c, key, max_existing_number(c, sequence.table, sequence.column, sequence.prefix) + 1);
}

}  // namespace

const QList<DocumentSequence>& DOCUMENT_SEQUENCES() {
  static const QList<DocumentSequence> sequences = {
      {"sales_invoice", "INV-", 6, "sales_invoices", "invoice_no"},
      {"held_sale", "HOLD-", 6, "held_sales_invoices", "hold_no"},
      {"sales_return", "SRET-", 6, "sales_returns", "return_no"},
      {"purchase_invoice", "PINV-", 6, "purchase_invoices", "invoice_no"},
      {"purchase_return", "PRET-", 6, "purchase_returns", "return_no"},
      {"receipt_voucher", "REC-", 6, "receipt_vouchers", "receipt_no"},
      {"payment_voucher", "PAY-", 6, "payment_vouchers", "payment_no"},
      {"expense", "EXP-", 6, "expenses", "expense_no"},
      {"journal_entry", "JV-", 6, "journal_entries", "entry_no"},
      {"cashier_session", "CSH-", 6, "cashier_sessions", "session_no"},
      {"inventory_adjustment", "ADJ-", 6, "inventory_adjustments", "adjustment_no"},
      {"stock_transfer", "TRF-", 6, "stock_transfers", "transfer_no"},
      {"branch_transfer", "BTR-", 6, "branch_transfers", "reference_no"},
      {"customer", "C", 6, "customers", "code"},
      {"supplier", "S", 6, "suppliers", "code"},
      {"product", "", 1, "products", "code"},
  };
  return sequences;
}

// The sign stands after the prefix and outside the padding: "INV-", -7 and 6 give "INV--000007".
// Numbers longer than the padding are not cut.
QString format_document_number(const QString& prefix, qint64 number, int padding) {
  const QString digits = QString::number(number < 0 ? -number : number).rightJustified(padding, QLatin1Char('0'));
  return prefix + (number < 0 ? QStringLiteral("-") : QString()) + digits;
}

void ensure_document_sequences(Connection& connection) {
  // The table is part of the main device's layout; a paired device changes
  // no schema and adds only the missing rows.
  if (!connection.is_remote())
    connection.execute(QStringLiteral(
      "CREATE TABLE IF NOT EXISTS document_sequences ("
      "sequence_key TEXT PRIMARY KEY, "
      "prefix TEXT NOT NULL, "
      "next_number INTEGER NOT NULL DEFAULT 1, "
      "padding INTEGER NOT NULL DEFAULT 6, "
      "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"));
  for (const DocumentSequence& sequence : DOCUMENT_SEQUENCES()) {
    const qint64 next = max_existing_number(connection, sequence.table, sequence.column, sequence.prefix) + 1;
    // Can be run again at any time: a counter stored at 50 stays at 50 when the documents only
    // suggest 42, while prefix and padding are reset to the list's values.
    connection.execute(
        QStringLiteral("INSERT INTO document_sequences (sequence_key, prefix, next_number, padding) "
                       "VALUES (?, ?, ?, ?) "
                       "ON CONFLICT(sequence_key) DO UPDATE SET "
                       "next_number = MAX(document_sequences.next_number, excluded.next_number), "
                       "prefix = excluded.prefix, padding = excluded.padding, updated_at = CURRENT_TIMESTAMP"),
        {sequence.key, sequence.prefix, next, sequence.padding});
  }
}

QString reserve_document_number(Connection& connection, const QString& sequence_key) {
  const DocumentSequence& sequence = definition(sequence_key);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // One statement both raises the counter and returns the value it had, so
    // two writers never receive the same value.
    // It also says whether a document already holds the number, so a till
    // pays one round trip for it; `formed` is how SQL spelled the number,
    // and the separate test runs where that differs from ours.
    const auto row =
        connection
            .execute(QStringLiteral("UPDATE document_sequences SET next_number = next_number + 1, "
                                    "updated_at = CURRENT_TIMESTAMP WHERE sequence_key = ? "
                                    "RETURNING prefix, next_number - 1 AS number, padding, "
                                    "prefix || printf('%0*d', padding, next_number - 1) AS formed, "
                                    "EXISTS (SELECT 1 FROM ") +
                         sequence.table + QStringLiteral(" WHERE ") + sequence.column +
                         QStringLiteral(" = document_sequences.prefix || printf('%0*d', document_sequences.padding, "
                                        "document_sequences.next_number - 1)) AS taken"),
                     {sequence_key})
            .fetchone();
    if (!row) {
      ensure_document_sequences(connection);
      continue;
    }
    const QString number = format_document_number((*row)["prefix"].toString(), (*row)["number"].toLongLong(),
                                                  static_cast<int>((*row)["padding"].toLongLong()));
    // The spellings differ for a negative number: with padding 6, SQL counts the sign in the width
    // and writes -7 as "-00007", where ours has "-000007".
    const bool taken = (*row)["formed"].toString() == number ? (*row)["taken"].toLongLong() != 0
                                                             : number_exists(connection, sequence.table,
                                                                             sequence.column, number);
    if (!taken) return number;
    // Jumps past the highest stored number instead of stepping by one, so a long run of taken
    // numbers costs a single turn.
    resync_sequence(connection, sequence_key);
  }
  throw DocumentNumberUnavailableError(QStringLiteral("تعذر حجز رقم مستند جديد للتسلسل ") + sequence_key);
}

QString claim_document_number(Connection& connection, const QString& sequence_key, const QVariant& supplied) {
  const QString text = supplied.isNull() ? QString() : supplied.toString().trimmed();
  if (text.isEmpty()) return reserve_document_number(connection, sequence_key);
  const DocumentSequence& sequence = definition(sequence_key);
  // The free-number test and the claim under one write lock: two devices
  // passing the same previewed number cannot both find it free.
  hold_write_lock(connection);
  // A number already taken is silently replaced by a fresh one.
  if (number_exists(connection, sequence.table, sequence.column, text))
    return reserve_document_number(connection, sequence_key);
  // "INV-000120" moves the counter to at least 121. "INV-12A" or a number with another prefix is
  // accepted too, but leaves the counter alone.
  if (text.startsWith(sequence.prefix)) {
    if (const auto value = digits_value(QStringView(text).mid(sequence.prefix.size())))
      raise_counter(connection, sequence_key, *value + 1);
  }
  return text;
}

QString preview_document_number(Connection& connection, const QString& sequence_key) {
  // Called only for its exception, so an unknown key fails before the missing-row path creates
  // anything.
  definition(sequence_key);
  const QString select =
      QStringLiteral("SELECT prefix, next_number, padding FROM document_sequences WHERE sequence_key = ?");
  auto row = connection.execute(select, {sequence_key}).fetchone();
  if (!row) {
    ensure_document_sequences(connection);
    row = connection.execute(select, {sequence_key}).fetchone();
    if (!row) throw UnknownSequenceError(QStringLiteral("Unknown document sequence: ") + sequence_key);
  }
  return format_document_number((*row)["prefix"].toString(), (*row)["next_number"].toLongLong(),
                                static_cast<int>((*row)["padding"].toLongLong()));
}

}  // namespace tarnu
