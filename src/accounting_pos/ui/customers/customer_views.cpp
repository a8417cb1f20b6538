/*
 * Turns loosely typed service values into numbers and display text, and builds an account
 * statement from ledger rows. The statement is worked backwards: the movements are subtracted from
 * the present balance to find the starting one, then added up again row by row.
 */
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::customer_views {

// Tells "no number" apart from 0, so callers choose their own fallback. "12.5" gives 12.5, while
// "1,250" gives nothing rather than 1 or 1250.
std::optional<double> strict_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (is_numeric_variant(value)) return stored_number(value);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();
  if (text.contains(QLatin1Char(','))) return std::nullopt;
  double number = 0.0;
  const auto written = written_number(text);
  if (!written) return std::nullopt;
  number = *written;
  return number;
}

qint64 whole_or_zero(const QVariant& value) { return to_int(value, 0); }

QString local_stamp(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  return utc_text_to_local(value.toString());
}

QString left_to_right(const QString& text) {
  if (text.isEmpty()) return text;
  // U+200E is the invisible left-to-right mark.
  const QString mark = QStringLiteral("\u200E");
  return mark + text + mark;
}

// Types outside this list get no entry, so a caller needs a fallback for them.
QHash<QString, QString> points_type_labels(const Translator& translator) {
  QHash<QString, QString> labels;
  for (const char* type : {"earn", "return", "manual_add", "manual_deduct", "redeem", "cancel"}) {
    const QString key = QString::fromLatin1(type);
    labels.insert(key, translator.text(QStringLiteral("points.") + key));
  }
  return labels;
}

// Example with debit_raises: a balance of 120 and, newest first, a credit of 30 and a debit of
// 100. They move 70, so the start row shows 50 and the next rows 150 and 120. Without transactions
// the result is the start row alone.
QList<StatementRow> statement_rows(const QVariantList& transactions, double balance, bool debit_raises,
                                   bool all_rows, const Translator& translator) {
  static const QHash<QString, QString> type_keys = {
      {QStringLiteral("sales_invoice"), QStringLiteral("statement.sales_invoice")},
      {QStringLiteral("sales_return"), QStringLiteral("statement.sales_return")},
      {QStringLiteral("receipt"), QStringLiteral("statement.receipt")},
      {QStringLiteral("purchase_invoice"), QStringLiteral("statement.purchase_invoice")},
      {QStringLiteral("purchase_return"), QStringLiteral("statement.purchase_return")},
      {QStringLiteral("payment"), QStringLiteral("statement.payment")},
  };
  auto text = [](const QVariant& value) {
    return (!value.isValid() || value.isNull()) ? QString() : loose::text_form(value);
  };
  auto amount = [](const QVariant& value) { return strict_number(value).value_or(0.0); };
  QList<StatementRow> rows;
  CompensatedSum moved;
  // Backwards, because the input is newest first.
  for (auto it = transactions.crbegin(); it != transactions.crend(); ++it) {
    const QVariantMap t = it->toMap();
    StatementRow row;
    row.date = local_stamp(t.value(QStringLiteral("transaction_date")));
    const QString type = text(t.value(QStringLiteral("transaction_type")));
    // An unknown type is shown as stored.
    row.type = type_keys.contains(type) ? translator.text(type_keys.value(type)) : type;
    row.reference = text(t.value(QStringLiteral("reference_no")));
    if (row.reference.isEmpty()) {
      const QVariant id = t.value(QStringLiteral("reference_id"));
      // Without a document number, id 15 is shown as "#15".
      row.reference = loose::is_falsy(id) ? QString() : QStringLiteral("#") + text(id);
    }
    row.debit = amount(t.value(QStringLiteral("debit")));
    row.credit = amount(t.value(QStringLiteral("credit")));
    row.notes = text(t.value(QStringLiteral("notes")));
    // Notes that merely repeat the reference are dropped.
    if (row.notes == row.reference) row.notes.clear();
    moved.add(debit_raises ? row.debit - row.credit : row.credit - row.debit);
    rows.append(row);
  }
  // Worked back from the balance now, so the last row always agrees with it.
  StatementRow start;
  // "Opening" is right only when no older rows were left out.
  start.type = translator.text(all_rows ? QStringLiteral("statement.opening") : QStringLiteral("statement.brought_forward"));
  start.balance = round3(balance - moved.value());
  double running = start.balance;
  for (StatementRow& row : rows) {
    // Rounding is applied to the shown figure, not to the running sum, so it does not build up.
    running += debit_raises ? row.debit - row.credit : row.credit - row.debit;
    row.balance = round3(running);
  }
  // Set from the balance itself, so leftover floating-point error cannot show in the last row.
  if (!rows.isEmpty()) rows.last().balance = round3(balance);
  rows.prepend(start);
  return rows;
}

// The cast needs the exception by reference; a copy as std::exception would lose the derived type.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

}  // namespace tarnu::customer_views
