#pragma once

// Data access of cash-drawer shifts and their cash movements. While a shift
// is open its expected amount follows every movement recorded or removed;
// closing it stores the counted cash and the difference to that amount.

#include <QSet>
#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

// Movement types that put cash into the drawer; every other type takes cash out.
const QSet<QString>& INFLOW_MOVEMENT_TYPES();

class CashierRepository {
 public:
  CashierRepository() = default;
  virtual ~CashierRepository() = default;

  // ---- shifts ----
  // The number the next opened shift would get; consumes nothing.
  virtual QString next_session_no();
  // The user's open shift (the newest when there are several), with user_name.
  virtual std::optional<Record> get_open_session(qint64 user_id);
  // Opens a shift with its opening movement; {id, session_no}.
  virtual Record open_session(qint64 user_id, double opening_amount, const QString& notes = QString());
  // The same under the opening form's key: a retry after a lost answer is
  // answered with the shift it opened.
  virtual Record open_session(qint64 user_id, double opening_amount, const QString& notes, const QString& key);
  // Closes an open shift: {id, session_no, closing_amount, expected_amount,
  // difference} as stored. UserError when it is not open.
  virtual Record close_session(qint64 session_id, double closing_amount, const QString& notes = QString());
  // The newest 300 shifts matching the term (number, owner's name or status).
  virtual Records list_sessions(const QString& term = QString());
  virtual std::optional<Record> get_session(qint64 session_id);
  // The administrator's correction: figures recomputed from the movements.
  // A null closing amount counts as 0. Reopening is refused while the
  // shift's user has another open shift. The audit row names `by_user`, the
  // administrator who made the correction.
  virtual void update_session_admin(qint64 session_id, double opening_amount, const QVariant& closing_amount,
                                    const QString& status, const QString& notes = QString(),
                                    std::optional<qint64> by_user = std::nullopt);
  // Removes the shift, its movements and writes the audit row (when given)
  // in one unit of work.
  virtual void delete_session_admin(qint64 session_id, const std::optional<AuditNote>& audit = std::nullopt);
  // The newest 300 movements of a shift.
  virtual Records list_movements(qint64 session_id);

  // ---- cash movements ----
  // Records one movement; an open shift's expected amount moves with it.
  // Under a `key`, a retry after a lost answer is the stored movement.
  virtual qint64 add_movement(qint64 session_id, const QString& movement_type, double amount,
                              const QString& reference_type = QString(), const QVariant& reference_id = QVariant(),
                              const QString& reference_no = QString(), const QString& notes = QString(),
                              const QString& key = QString());

  // +amount for an inflow type, -amount for any other.
  static double movement_delta(const QString& movement_type, double amount);
  // Steps on the caller's open connection (never commit), so a document and
  // its drawer movement are stored or lost together.
  static std::optional<qint64> _open_session_id(Connection& c, qint64 user_id);
  static qint64 _add_movement(Connection& c, qint64 session_id, const QString& movement_type, double amount,
                              const QString& reference_type, const QVariant& reference_id,
                              const QString& reference_no, const QString& notes);
  // The net cash one document's movements put into the drawer (negative
  // for cash it paid out), in the currency's unit.
  static double _reference_net(Connection& c, const QString& reference_type, qint64 reference_id);
  // A changed or voided document's cash: its movements stay in their shifts
  // (what a shift counted is never rewritten); one movement of `user_id`'s
  // open shift brings the document's net to `target` (0 for a voided one),
  // `out_type` for cash the drawer pays, `in_type` for cash it takes back.
  // With cash to move and no such shift it throws "لا توجد وردية مفتوحة".
  // True when the user has an open shift (nothing to move needs none).
  static bool _settle_movements(Connection& c, const QString& reference_type, qint64 reference_id,
                                const QString& reference_no, std::optional<qint64> user_id, double target,
                                const QString& out_type, const QString& in_type, const QString& notes);
  // _settle_movements to 0: a "cash_out" for cash the drawer took, a
  // "cash_in" for cash it paid.
  static void _take_back_movements(Connection& c, const QString& reference_type, qint64 reference_id,
                                   const QString& reference_no, std::optional<qint64> user_id,
                                   const QString& notes);
};

}  // namespace tarnu
