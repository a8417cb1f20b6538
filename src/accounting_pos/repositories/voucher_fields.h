#pragma once

// Reading the fields of a voucher map (receipts, payments, expenses) the same
// way for every kind: required keys, defaults for absent or null keys, and
// amounts kept to the 3 decimals the journal posts, so a voucher, its
// sub-ledger row and its entry always carry the same figure. Receipt and
// payment vouchers, mirror images of each other, are saved and removed here.

#include <QString>
#include <QVariant>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu::voucher {

inline QVariant required(const Record& record, const QString& key) {
  const auto it = record.constFind(key);
  if (it == record.constEnd()) throw UserError(QStringLiteral("الحقل %1 مفقود").arg(key));
  return it.value();
}

inline QVariant value_or(const Record& record, const QString& key, const QVariant& fallback) {
  const QVariant value = record.value(key);
  return (value.isValid() && !value.isNull()) ? value : fallback;
}

// A required amount rounded to 3 decimals; null counts as 0, anything that
// is not a finite number is refused.
inline double amount(const Record& record, const QString& key) {
  const QVariant value = required(record, key);
  if (value.isNull()) return 0.0;
  const std::optional<double> number = loose::finite_number(value);
  if (!number) throw UserError(QStringLiteral("المبلغ غير صالح: %1").arg(key));
  return round3(*number);
}

// A party is named when its id is present and neither null nor 0.
inline bool names_party(const QVariant& party_id) { return !loose::is_falsy(party_id); }

// The journal date a caller may pass; none dates the entry now.
inline QString journal_date(const Record& record, const QString& key) {
  const QVariant date = record.value(key);
  return loose::is_falsy(date) ? QString() : date.toString();
}

// What tells a receipt voucher from a payment voucher.
struct Kind {
  QString reference;       // sequence key, journal and sub-ledger reference type
  QString table;           // receipt_vouchers / payment_vouchers
  QString number_key;      // receipt_no / payment_no
  QString date_key;        // receipt_date / payment_date: dates the journal entry only
  QString party_key;       // customer_id / supplier_id (voucher and sub-ledger column)
  QString name_key;        // payer_name / payee_name
  QString ledger_table;    // customer_transactions / supplier_transactions
  QString ledger_type;     // "receipt" / "payment"
  QString description;     // "سند قبض " / "سند صرف "
  QString party_account;   // the counter account with a party
  QString other_account;   // and without one
  bool money_in = true;    // receipts debit cash or bank, payments credit it
  QString movement;        // the drawer movement of a cash voucher: "receipt" / "payment"
  QString movement_note;   // and its note
};

// The stored amount of a cash voucher moves the drawer of the open shift of
// the record's `cashier_user_id`, with the voucher; false when there was
// cash to move and that user has no open shift (the voucher stands).
inline bool record_drawer_cash(Connection& c, const Kind& kind, qint64 id, const QString& number, double value,
                               const QVariant& method, const QVariant& user) {
  if (!is_cash_method(method.toString()) || value <= 0.0) return true;
  const auto session = CashierRepository::_open_session_id(c, user.toLongLong());
  if (!session) return false;
  CashierRepository::_add_movement(c, *session, kind.movement, value, kind.reference, id, number, kind.movement_note);
  return true;
}

// Number, voucher row, the party's sub-ledger row, the two-line entry and,
// when the record names a `cashier_user_id`, the drawer movement, on the
// caller's connection. Writes the stored number back into `record` and
// returns {id, <number key>}, with cash_recorded when a user was named.
inline Record save(Connection& c, const Kind& kind, Record& record) {
  const double value = amount(record, QStringLiteral("amount"));
  const QVariant method = required(record, QStringLiteral("payment_method"));
  const QString number = claim_document_number(c, kind.reference, record.value(kind.number_key));
  record.insert(kind.number_key, number);
  const QVariant party = record.value(kind.party_key);
  const bool with_party = names_party(party);

  const qint64 id =
      c.execute(QStringLiteral("INSERT INTO %1 (%2, %3, %4, amount, payment_method, reference_no, notes, sync_status, "
                               "warehouse_id) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?)")
                    .arg(kind.table, kind.number_key, kind.party_key, kind.name_key),
                {number, with_party ? party : QVariant(), value_or(record, kind.name_key, QStringLiteral("")), value,
                 method, value_or(record, QStringLiteral("reference_no"), QStringLiteral("")),
                 value_or(record, QStringLiteral("notes"), QStringLiteral("")),
                 value_or(record, QStringLiteral("warehouse_id"), 1)})
          .lastrowid();

  if (with_party) {
    c.execute(QStringLiteral("INSERT INTO %1 (%2, transaction_type, reference_type, reference_id, debit, credit, "
                             "notes, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')")
                  .arg(kind.ledger_table, kind.party_key),
              {party, kind.ledger_type, kind.reference, id, kind.money_in ? 0.0 : value, kind.money_in ? value : 0.0,
               number});
  }

  const QString money = payment_account_code(method.toString());
  const QString counter = with_party ? kind.party_account : kind.other_account;
  const QList<PostingLine> lines{
      PostingLine{{"account_code", kind.money_in ? money : counter}, {"debit", value}, {"description", number}},
      PostingLine{{"account_code", kind.money_in ? counter : money}, {"credit", value}, {"description", number}},
  };
  post_journal_entry(c, kind.description + number, kind.reference, id, lines, journal_date(record, kind.date_key));
  Record ref{{"id", id}, {kind.number_key, number}};
  const QVariant user = record.value(QStringLiteral("cashier_user_id"));
  if (!loose::is_falsy(user))
    ref.insert(QStringLiteral("cash_recorded"), record_drawer_cash(c, kind, id, number, value, method, user));
  return ref;
}

// What a voucher stores from its caller: a retry under its key is answered
// with the stored voucher only when all of it is the same.
inline QStringList digest_fields(const Kind& kind) {
  return {kind.number_key,       kind.party_key,   kind.name_key,     QStringLiteral("amount"),
          QStringLiteral("payment_method"), QStringLiteral("reference_no"), QStringLiteral("notes"),
          QStringLiteral("warehouse_id"),   kind.date_key, QStringLiteral("cashier_user_id")};
}

// save in a unit of work of its own, once per key (see store_document_once).
inline Record save_once(const KeyedDocuments& documents, const Kind& kind, Record& record) {
  return store_document_once(documents, record, digest_fields(kind), [&](Connection& c) { return save(c, kind, record); });
}

// The cash a voucher moved goes back through `user_id`'s open shift, so the
// shifts that counted it keep what they counted; with such cash and no open
// shift (or no user) "لا توجد وردية مفتوحة" is thrown.
inline void take_back_cash(Connection& c, const Kind& kind, qint64 id, std::optional<qint64> user_id) {
  const QVariant number =
      c.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(kind.number_key, kind.table), {id}).scalar();
  CashierRepository::_take_back_movements(c, kind.reference, id, number.toString(), user_id,
                                          kind.money_in ? QStringLiteral("رد نقدية سند قبض محذوف")
                                                        : QStringLiteral("استرداد نقدية سند صرف محذوف"));
}

// The voucher's cash (as take_back_cash does), the journal entry, the
// sub-ledger rows and the voucher; an unknown id changes nothing.
inline void remove(Connection& c, const Kind& kind, qint64 id, std::optional<qint64> user_id = std::nullopt) {
  take_back_cash(c, kind, id, user_id);
  delete_journal_for_reference(c, kind.reference, id);
  c.execute(QStringLiteral("DELETE FROM %1 WHERE reference_type = ? AND reference_id = ?").arg(kind.ledger_table),
            {kind.reference, id});
  delete_unless_used(c, kind.table, id);
}

// A deletion by a user, as one unit of work on the caller's connection: the
// voucher's cash back through the user's open shift, the journal entry, the
// sub-ledger rows, the voucher and the user's audit row, whose old value is
// the stored amount. An unknown id is refused with `missing` and changes
// nothing.
inline void remove_by_user(Connection& c, const Kind& kind, qint64 id, const QVariantMap& user,
                           const QString& description, const QString& missing) {
  const auto row = c.execute(QStringLiteral("SELECT %1, amount FROM %2 WHERE id = ?").arg(kind.number_key, kind.table),
                             {id})
                       .fetchone();
  if (!row) throw UserError(missing);
  remove(c, kind, id, loose::exact_whole_number(user.value(QStringLiteral("id"))));
  append_sensitive_action(c, user, QStringLiteral("delete"), kind.reference, id, (*row)[0].toString(), description,
                          format_fixed(loose::finite_number((*row)[1]).value_or(0.0), 3));
}

}  // namespace tarnu::voucher
