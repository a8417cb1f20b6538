/*
 * Keeps cash-drawer shifts and their cash movements, with a shift's expected amount following the
 * signed total of its movements while it is open. Public calls run inside db_session or
 * store_document_once, while the underscore-prefixed steps work on a connection the caller already
 * holds, so a document and its cash succeed or fail together. Opening writes the shift and its
 * opening movement, later movements shift the expected amount through movement_delta, and closing
 * records the counted cash and the difference. Settling a changed document compares its stored net
 * with a target and books just the remaining change. Amounts are rounded to the currency's
 * decimals before they are stored.
 */
#include "accounting_pos/repositories/cashier_repository.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

namespace {

// Shared by the preview and the reservation, so the number shown before opening comes from the
// same counter that open_session draws on.
const QString kSessionSequence = QStringLiteral("cashier_session");

// Parts run from year to second with fixed widths, so stored stamps sort correctly as plain text.
// The text carries no zone offset.
QString local_now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Bound as empty text, never NULL.
QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

// Runs on the caller's connection, so the audit row is kept or rolled back with the change it
// describes. The user is a QVariant so that a change with no known user can pass null.
void insert_audit(Connection& c, const QString& action, const QVariant& user_id, qint64 session_id,
                  const QVariant& session_no, const QString& description) {
  append_audit_row(c, action, QStringLiteral("cashier_session"), session_id, session_no.toString(), description,
                   user_id, QString(), QString());
}

// Ends after the join with a trailing space, so each caller appends its own WHERE clause directly.
// The inner join means that a shift without a matching user row is not returned.
const QString kSessionSelect = QStringLiteral(
    "SELECT s.*, u.full_name AS user_name FROM cashier_sessions s JOIN users u ON u.id = s.user_id ");

// Doubles as the existence check for the administrator's calls: it throws before they have written
// anything, and its result later names the shift in the audit row.
QVariant session_no_of(Connection& c, qint64 session_id) {
  const auto row =
      c.execute(QStringLiteral("SELECT session_no FROM cashier_sessions WHERE id = ?"), {session_id}).fetchone();
  if (!row) throw UserError(QStringLiteral("الوردية غير موجودة"));
  return (*row)[0];
}

}  // namespace

// Built on first call and then shared, which avoids depending on the initialization order of
// globals in other source files. Lookup is by exact, case-sensitive text, so a misspelled or new
// type counts as an outflow until it is added here.
const QSet<QString>& INFLOW_MOVEMENT_TYPES() {
  static const QSet<QString> types = {QStringLiteral("receipt"), QStringLiteral("opening"), QStringLiteral("sale"),
                                      QStringLiteral("cash_in")};
  return types;
}

// The amount is expected to be non-negative, because the type alone carries the direction. A
// "sale" of 30 gives +30 and a "cash_out" of 30 gives -30.
double CashierRepository::movement_delta(const QString& movement_type, double amount) {
  return INFLOW_MOVEMENT_TYPES().contains(movement_type) ? amount : -amount;
}

// ---------------------------------------------------------------- shifts

QString CashierRepository::next_session_no() {
  // Only a forecast: open_session reserves its own number inside its unit of work, so the two
  // differ when another shift is opened in between.
  return db_session([](Connection& c) { return preview_document_number(c, kSessionSequence); });
}

// Picks the highest id among open shifts, the same choice as _open_session_id, so the shift shown
// to the user is the one that receives the cash of their documents. Empty when the user has none.
std::optional<Record> CashierRepository::get_open_session(qint64 user_id) {
  return db_session([&](Connection& c) {
    return c.execute(kSessionSelect + QStringLiteral("WHERE s.user_id = ? AND s.status = 'open' ORDER BY s.id DESC "
                                                     "LIMIT 1"),
                     {user_id})
        .fetchone_map();
  });
}

Record CashierRepository::open_session(qint64 user_id, double opening_amount, const QString& notes) {
  return open_session(user_id, opening_amount, notes, QString());
}

Record CashierRepository::open_session(qint64 user_id, double opening_amount, const QString& notes,
                                       const QString& key) {
  // Stamped before the unit of work starts, so time spent waiting for the write lock does not move
  // the opening time.
  const QString opened_at = local_now();
  // An empty key becomes null, so calls without a key do not all share one empty-text key. The
  // record copies the opening amount as it was given, before the lambda below rounds it.
  const Record shift{{DOCUMENT_KEY, key.isEmpty() ? QVariant() : QVariant(key)},
                     {"user_id", user_id},
                     {"opening_amount", opening_amount},
                     {"notes", notes}};
  return store_document_once(CASHIER_SESSION_KEYS, shift,
                             {QStringLiteral("user_id"), QStringLiteral("opening_amount"), QStringLiteral("notes")},
                             [&](Connection& c) {
    // Taking the number first takes the write lock, so the check below sees
    // a shift that another device opened meanwhile; a refusal rolls the
    // number back.
    const QString number = reserve_document_number(c, kSessionSequence);
    // Rounding waits until here because the decimals are read through the connection. The shift
    // row, its expected amount, the opening movement and the audit text then share one value: with
    // two decimals, 50.129 becomes 50.13 in all of them.
    opening_amount = round_money(opening_amount, store_currency_decimals(c));
    // Refuses an unknown user with a readable message before any row refers to that id.
    catalog::require_row(c, QStringLiteral("users"), user_id, QStringLiteral("المستخدم غير موجود"));
    const bool has_open = c.execute(QStringLiteral("SELECT 1 FROM cashier_sessions WHERE user_id = ? AND "
                                                   "status = 'open' LIMIT 1"),
                                    {user_id})
                              .fetchone()
                              .has_value();
    if (has_open) throw UserError(QStringLiteral("توجد وردية مفتوحة لهذا المستخدم"));
    // The opening amount is bound twice because a new shift expects exactly the cash it starts
    // with. The status is not listed, so the column's default supplies it, and the other queries
    // here look for 'open'.
    const qint64 id =
        c.execute(QStringLiteral("INSERT INTO cashier_sessions (session_no, user_id, opened_at, opening_amount, "
                                 "expected_amount, notes, sync_status) VALUES (?, ?, ?, ?, ?, ?, 'pending')"),
                  {number, user_id, opened_at, opening_amount, opening_amount, text(notes)})
            .lastrowid();
    // Inserted directly rather than through _add_movement, which would also raise the expected
    // amount: a shift opened with 200 would then expect 400. The row is still needed, since
    // update_session_admin rebuilds the expected amount from the movements alone.
    c.execute(QStringLiteral("INSERT INTO cash_drawer_movements (session_id, movement_type, amount, notes, "
                             "sync_status) VALUES (?, 'opening', ?, ?, 'pending')"),
              {id, opening_amount, QStringLiteral("رصيد افتتاحي")});
    insert_audit(c, QStringLiteral("open"), user_id, id, number,
                 QStringLiteral("فتح وردية برصيد ") + money_text(opening_amount, store_currency_decimals(c)));
    return Record{{"id", id}, {"session_no", number}};
  });
}

// Testing for an open shift and closing it happen in one UPDATE, so of two devices closing the
// same shift only one succeeds and the first count is not overwritten.
Record CashierRepository::close_session(qint64 session_id, double closing_amount, const QString& notes) {
  const QString closed_at = local_now();
  return db_session([&](Connection& c) {
    // The difference is taken in the closing statement itself, against the
    // expected amount as it stands once the write lock is held: a movement
    // another device records meanwhile is never left out of it.
    // Every term is in the currency's unit: ROUND only drops the binary
    // remainder of the subtraction.
    const int decimals = store_currency_decimals(c);
    // The rounded count is used both as the stored closing amount and in the difference, so the
    // two figures agree.
    const double counted = round_money(closing_amount, decimals);
    // The right-hand sides of an UPDATE read the row as it was before the statement, so the
    // difference has to repeat the rounding of the expected amount instead of relying on the
    // assignment above it. RETURNING gives the new values. With 350.00 expected and 345.50
    // counted, the stored difference is -4.50: negative means cash is short, positive means a
    // surplus.
    const auto row = c.execute(QStringLiteral("UPDATE cashier_sessions SET closed_at = ?, closing_amount = ?, "
                                              "expected_amount = ROUND(COALESCE(expected_amount, 0), ?), "
                                              "difference = ROUND(? - ROUND(COALESCE(expected_amount, 0), ?), ?), "
                                              "status = 'closed', notes = ?, sync_status = 'pending' "
                                              "WHERE id = ? AND status = 'open' "
                                              "RETURNING difference, user_id, session_no, expected_amount"),
                               {closed_at, counted, decimals, counted, decimals, decimals, text(notes), session_id})
                         .fetchone();
    // No row comes back for an unknown id as well as for a shift already closed, and both get this
    // message.
    if (!row) throw UserError(QStringLiteral("الوردية غير مفتوحة"));
    const double difference = to_double((*row)[0], 0.0);
    // A shift is closed by its own user.
    insert_audit(c, QStringLiteral("close"), (*row)[1], session_id, (*row)[2],
                 QStringLiteral("إغلاق وردية بفرق ") + money_text(difference, decimals));
    // The expected amount comes from RETURNING, so the caller sees the figure the difference was
    // taken against, including movements recorded just before the close.
    return Record{{"id", session_id},
                  {"session_no", (*row)[2]},
                  {"closing_amount", counted},
                  {"expected_amount", (*row)[3]},
                  {"difference", difference}};
  });
}

Records CashierRepository::list_sessions(const QString& term) {
  // The term matches anywhere in the text: " 12 " becomes "%12%". A blank term becomes "%%", which
  // the first condition of the query accepts for every shift without looking at the other columns.
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT s.id, s.session_no, s.opened_at, s.closed_at, u.full_name AS user_name, "
                                "s.opening_amount, s.expected_amount, s.closing_amount, s.difference, s.status "
                                "FROM cashier_sessions s JOIN users u ON u.id = s.user_id "
                                "WHERE ? = '%%' OR s.session_no LIKE ? OR u.full_name LIKE ? OR s.status LIKE ? "
                                "ORDER BY s.id DESC LIMIT 300"),
                 {pattern, pattern, pattern, pattern})
        .fetchall_maps();
  });
}

// Finds the shift whatever its status, with user_name joined in; empty when the id matches
// nothing.
std::optional<Record> CashierRepository::get_session(qint64 session_id) {
  return db_session([&](Connection& c) {
    return c.execute(kSessionSelect + QStringLiteral("WHERE s.id = ?"), {session_id}).fetchone_map();
  });
}

// Recomputes the figures from the movements instead of adjusting the stored ones. If the opening
// is corrected from 100 to 120 and the shift has a sale of 50 and a cash_out of 30, the expected
// amount becomes 140, and a count of 135 gives a difference of -5. Any status other than "open" is
// stored as closed.
void CashierRepository::update_session_admin(qint64 session_id, double opening_amount, const QVariant& closing_amount,
                                             const QString& status, const QString& notes,
                                             std::optional<qint64> by_user) {
  db_session([&](Connection& c) {
    const QVariant number = session_no_of(c, session_id);
    if (status == QLatin1String("open")) {
      // Reopening must not give the user a second open shift.
      const auto other = c.execute(QStringLiteral("SELECT 1 FROM cashier_sessions o JOIN cashier_sessions s "
                                                  "ON s.user_id = o.user_id WHERE s.id = ? AND o.id <> s.id "
                                                  "AND o.status = 'open' LIMIT 1"),
                                   {session_id})
                             .fetchone();
      if (other) throw UserError(QStringLiteral("لدى مستخدم الوردية وردية مفتوحة أخرى"));
    }
    const int decimals = store_currency_decimals(c);
    opening_amount = round_money(opening_amount, decimals);
    // Has to come before the sum below, which reads the opening amount back from this row; in the
    // other order the expected amount would still contain the old opening.
    c.execute(QStringLiteral("UPDATE cash_drawer_movements SET amount = ?, sync_status = 'pending' "
                             "WHERE session_id = ? AND movement_type = 'opening'"),
              {opening_amount, session_id});
    // The opening movement is an inflow type, so it is part of this sum and must not be added to
    // it again.
    CompensatedSum moved;
    for (const Row& movement : c.execute(QStringLiteral("SELECT movement_type, amount FROM cash_drawer_movements "
                                                        "WHERE session_id = ? ORDER BY id"),
                                         {session_id})) {
      moved.add(movement_delta(movement[0].toString(), to_double(movement[1], 0.0)));
    }
    const double expected = round_money(moved.value(), decimals);
    const bool open = status == QLatin1String("open");
    // For an open shift these keep their initial values: no closing amount, a difference of 0 and
    // a null stamp, which the UPDATE below takes as the sign to clear closed_at.
    QVariant closing;
    double difference = 0.0;
    QVariant closed_at_now;
    if (!open) {
      // A negative count is raised to 0 as well, so a count of -20 against 140 expected gives a
      // difference of -140.
      const double counted = round_money(std::max(0.0, to_double(closing_amount, 0.0)), decimals);
      closing = counted;
      difference = round_money(counted - expected, decimals);
      // Local time, as close_session stamps it.
      closed_at_now = local_now();
    }
    // closed_at_now is bound twice: null clears the closing time on reopening, otherwise COALESCE
    // keeps an existing closing time and uses the new stamp only where there was none. Correcting
    // a shift closed yesterday therefore leaves it closed yesterday.
    c.execute(QStringLiteral("UPDATE cashier_sessions SET opening_amount = ?, expected_amount = ?, "
                             "closing_amount = ?, difference = ?, status = ?, notes = ?, "
                             "closed_at = CASE WHEN ? IS NULL THEN NULL ELSE COALESCE(closed_at, ?) END, "
                             "sync_status = 'pending' WHERE id = ?"),
              {opening_amount, expected, closing, difference, open ? QStringLiteral("open") : QStringLiteral("closed"),
               text(notes), closed_at_now, closed_at_now, session_id});
    insert_audit(c, QStringLiteral("update"), by_user ? QVariant(*by_user) : QVariant(), session_id, number,
                 QStringLiteral("تعديل وردية من الإدارة"));
  });
}

void CashierRepository::delete_session_admin(qint64 session_id, const std::optional<AuditNote>& audit) {
  db_session([&](Connection& c) {
    // Read before the delete, because the row that holds the number is gone by the time the audit
    // row is written.
    const QVariant number = session_no_of(c, session_id);
    delete_unless_used(c, QStringLiteral("cashier_sessions"), session_id);
    // Written with or without a note from the caller; without one the user is null. The caller's
    // own note is an additional entry, appended below in the same unit of work.
    insert_audit(c, QStringLiteral("delete"), audit ? catalog::id_param(audit->user_id) : QVariant(), session_id, number,
                 QStringLiteral("حذف وردية من الإدارة"));
    if (audit) append_audit_note(c, *audit);
  });
}

// Does not check that the shift exists: an unknown id gives an empty list. Works for open and
// closed shifts alike.
Records CashierRepository::list_movements(qint64 session_id) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT movement_date, movement_type, reference_no, amount, notes "
                                "FROM cash_drawer_movements WHERE session_id = ? ORDER BY id DESC LIMIT 300"),
                 {session_id})
        .fetchall_maps();
  });
}

// ---------------------------------------------------------------- movements

qint64 CashierRepository::add_movement(qint64 session_id, const QString& movement_type, double amount,
                                       const QString& reference_type, const QVariant& reference_id,
                                       const QString& reference_no, const QString& notes, const QString& key) {
  // Holds the arguments as received, with the amount not yet rounded; _add_movement does the
  // rounding when it stores the row. An empty key is turned into null, as in open_session.
  const Record movement{{DOCUMENT_KEY, key.isEmpty() ? QVariant() : QVariant(key)},
                        {"session_id", session_id},
                        {"movement_type", movement_type},
                        {"amount", amount},
                        {"reference_type", reference_type},
                        {"reference_id", reference_id},
                        {"reference_no", reference_no},
                        {"notes", notes}};
  // Every argument except the key is listed by the name it has in the record above, so a new
  // argument needs an entry in both places.
  return store_document_once(CASH_MOVEMENT_KEYS, movement,
                             {QStringLiteral("session_id"), QStringLiteral("movement_type"), QStringLiteral("amount"),
                              QStringLiteral("reference_type"), QStringLiteral("reference_id"),
                              QStringLiteral("reference_no"), QStringLiteral("notes")},
                             [&](Connection& c) {
                               // store_document_once works with records, so the new id is wrapped
                               // in one here and taken out again below.
                               return Record{{"id", _add_movement(c, session_id, movement_type, amount, reference_type,
                                                                  reference_id, reference_no, notes)}};
                             })
      .value(QStringLiteral("id"))
      .toLongLong();
}

// Reads through the caller's connection, so the shift is looked up in the same unit of work that
// then writes the movement to it.
std::optional<qint64> CashierRepository::_open_session_id(Connection& c, qint64 user_id) {
  const auto row = c.execute(QStringLiteral("SELECT id FROM cashier_sessions WHERE user_id = ? AND status = 'open' "
                                            "ORDER BY id DESC LIMIT 1"),
                             {user_id})
                       .fetchone();
  if (!row) return std::nullopt;
  return to_int((*row)[0]);
}

// Inserts the movement first, then moves the expected amount if the shift is still open. The row
// keeps the amount without a direction, which lives in the type alone: from an expected 100, a
// "receipt" of 25.5 leads to 125.5 and a "cash_out" of 25.5 to 74.5. On a closed shift the UPDATE
// matches nothing and the expected amount stays as it was at closing.
qint64 CashierRepository::_add_movement(Connection& c, qint64 session_id, const QString& movement_type, double amount,
                                        const QString& reference_type, const QVariant& reference_id,
                                        const QString& reference_no, const QString& notes) {
  // The drawer holds what the books hold: an amount in the currency's unit.
  const int decimals = store_currency_decimals(c);
  const double value = round_money(amount, decimals);
  const qint64 id =
      c.execute(QStringLiteral("INSERT INTO cash_drawer_movements (session_id, movement_type, reference_type, "
                               "reference_id, reference_no, amount, notes, sync_status) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')"),
                {session_id, movement_type, text(reference_type), reference_id, text(reference_no), value,
                 text(notes)})
          .lastrowid();
  // Relative update in the statement itself, so concurrent devices add up.
  // Both terms are in the currency's unit: ROUND only drops the binary
  // remainder of the sum, it never decides a half.
  c.execute(QStringLiteral("UPDATE cashier_sessions SET expected_amount = ROUND(expected_amount + ?, ?), "
                           "sync_status = 'pending' WHERE id = ? AND status = 'open'"),
            {movement_delta(movement_type, value), decimals, session_id});
  return id;
}

// Not limited to one shift or user: a sale of 100 in a closed shift and a later cash_out of 40 in
// another give a net of 60. A document without movements has a net of 0.
double CashierRepository::_reference_net(Connection& c, const QString& reference_type, qint64 reference_id) {
  CompensatedSum moved;
  for (const Row& movement :
       c.execute(QStringLiteral("SELECT movement_type, amount FROM cash_drawer_movements "
                                "WHERE reference_type = ? AND reference_id = ?"),
                 {reference_type, reference_id})
           .fetchall()) {
    moved.add(movement_delta(movement["movement_type"].toString(), to_double(movement["amount"], 0.0)));
  }
  return round_money(moved.value(), store_currency_decimals(c));
}

// Moves only the gap between the document's present net and the target. With a net of 100, a
// target of 60 books 40 under out_type and a target of 130 books 30 under in_type. in_type must be
// one of the inflow types and out_type must not be, or the net would move away from the target.
// Repeating the call with the same target finds no gap and writes nothing.
bool CashierRepository::_settle_movements(Connection& c, const QString& reference_type, qint64 reference_id,
                                          const QString& reference_no, std::optional<qint64> user_id, double target,
                                          const QString& out_type, const QString& in_type, const QString& notes) {
  const int decimals = store_currency_decimals(c);
  // The subtraction is rounded again so that the exact comparison with 0.0 below holds; a leftover
  // binary remainder would otherwise demand an open shift for no real cash.
  const double change = round_money(round_money(target, decimals) - _reference_net(c, reference_type, reference_id),
                                    decimals);
  const std::optional<qint64> session = user_id ? _open_session_id(c, *user_id) : std::nullopt;
  // Comes before the shift check, so a change that leaves the cash alone also goes through for a
  // user without an open shift.
  if (change == 0.0) return session.has_value();
  if (!session) throw UserError(QStringLiteral("لا توجد وردية مفتوحة"));
  // The sign of the change has already chosen the type, so the amount is passed without it; a
  // negative amount would reverse the direction a second time.
  _add_movement(c, *session, change < 0.0 ? out_type : in_type, std::fabs(change), reference_type, reference_id,
                reference_no, notes);
  return true;
}

// A document that brought in 80 gets a cash_out of 80, and one that paid out 30 gets a cash_in of
// 30. Once its net is 0, a further call books nothing.
void CashierRepository::_take_back_movements(Connection& c, const QString& reference_type, qint64 reference_id,
                                             const QString& reference_no, std::optional<qint64> user_id,
                                             const QString& notes) {
  _settle_movements(c, reference_type, reference_id, reference_no, user_id, 0.0, QStringLiteral("cash_out"),
                    QStringLiteral("cash_in"), notes);
}

}  // namespace tarnu
