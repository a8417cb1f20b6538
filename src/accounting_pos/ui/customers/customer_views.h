#pragma once

// Small pieces shared by the customers page and the loyalty page: how they
// read amounts, show ledger time stamps, name points movements and turn a
// service error into the text of a box.

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <exception>
#include <optional>

namespace tarnu {

class Translator;

namespace customer_views {

// A number held by the value: a number as it is, text in plain decimal
// syntax (blanks around it allowed, no thousands commas). None for null,
// booleans, junk and text with commas.
std::optional<double> strict_number(const QVariant& value);

// A value as a whole number cut toward zero; null, empty and junk give 0.
qint64 whole_or_zero(const QVariant& value);

// A database time stamp ("yyyy-MM-dd HH:mm:ss", UTC) in local time, same
// form; any other text is shown as stored, null as empty text.
QString local_stamp(const QVariant& value);

// A left-to-right text (a phone, a time stamp, a signed amount, "type #id")
// between two marks, so that a right-to-left table keeps its order and its
// signs where they belong; empty text stays empty.
QString left_to_right(const QString& text);

// Labels of the points ledger's types (earn, return, manual_add,
// manual_deduct, redeem) in the translator's language.
QHash<QString, QString> points_type_labels(const Translator& translator);

// One row of a party's account statement.
struct StatementRow {
  QString date;
  QString type;       // in the translator's language
  QString reference;  // the document's number when it has one
  double debit = 0.0;
  double credit = 0.0;
  double balance = 0.0;  // after this row
  QString notes;
};

// The statement of a customer or supplier: its ledger rows (newest first,
// as loaded, perhaps only the latest ones) oldest first, after a first row
// with the balance they start from, so that the running balance ends at
// `balance`, the party's balance now. A debit raises a customer's balance,
// a credit a supplier's (`debit_raises`).
QList<StatementRow> statement_rows(const QVariantList& transactions, double balance, bool debit_raises,
                                   bool all_rows, const Translator& translator);

// The finished user text of an error: the message of our own errors,
// what() of any other.
QString error_text(const std::exception& error);

}  // namespace customer_views
}  // namespace tarnu
