#pragma once

// Cash-drawer shifts and the cash movements that money documents cause. A
// user has at most one open shift; each cash document saved while it is
// open adds one movement to it, and closing compares the counted cash with
// what the drawer should hold. A counted amount below 0 is refused; every
// stored amount is in the currency's unit.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/user_repository.h"

namespace tarnu {

// Whether a user record holds the right to correct and delete shifts. Only
// the permission list counts, never the role or the user name; a bare code
// that is not a JSON list still counts as that one code.
bool holds_sessions_admin(const QVariantMap& user);

class CashierService {
 public:
  explicit CashierService(std::shared_ptr<CashierRepository> repository = nullptr,
                          std::shared_ptr<UserRepository> users = nullptr);

  // ---- shifts ----
  std::optional<Record> get_open_session(qint64 user_id);
  // The user's own shift: needs cashier.manage or pos.access on his stored
  // account. {id, session_no}; refuses a missing user and a second open shift.
  // `key`: the opening form's document key; a retry under it is answered
  // with the shift it opened.
  Record open_session(qint64 user_id, const QVariant& opening_amount, const QString& notes = QString(),
                      const QString& key = QString());
  // Closes the user's shift `session_id` (0: his newest open one) with the
  // counted amount: {id, session_no, closing_amount, expected_amount,
  // difference}. A close whose answer was lost, or its retry, that finds the
  // shift closed with the same count answers with it (already_stored); a
  // count that differs is refused by the shift's number.
  Record close_session(qint64 user_id, const QVariant& closing_amount, const QString& notes = QString(),
                       qint64 session_id = 0);

  // ---- lists and administration ----
  Records list_sessions(const QString& term = QString());
  Record get_session(qint64 session_id);
  // Correction and deletion are refused, changing nothing, unless the acting
  // user's stored account holds cashier.sessions_admin.
  // status exactly "open" or "closed"; a null closing amount stays null.
  // The correction's audit row names the acting user (the administrator,
  // not the shift's owner).
  void update_session_admin(qint64 session_id, const QVariant& opening_amount, const QVariant& closing_amount,
                            const QString& status, const QString& notes, qint64 acting_user_id);
  // The acting user's audit row ("حذف وردية كاشير") commits with the deletion.
  void delete_session_admin(qint64 session_id, qint64 acting_user_id);
  Records list_movements(qint64 session_id);

  // A document's amount for the drawer: absent, empty, zero or negative is
  // 0 (nothing moves); other text must be a number.
  static double normalize_amount(const QVariant& value);
  // A counted drawer amount (opening or closing, `column`): absent is 0; an
  // empty or unreadable text, a figure finer than the currency's unit, a
  // negative amount or one past the largest figure is refused.
  static double shift_amount(const QVariant& value, const QString& column);

  std::shared_ptr<CashierRepository> repository;
  std::shared_ptr<UserRepository> users;

 private:
  // Tests reach the drawer steps below through it.
  friend struct CashierServiceInternals;

  // The acting user's stored account, refused unless it holds the right.
  Record check_sessions_admin(qint64 acting_user_id);

  // ---- cash movements of saved documents ----
  // Documents write their drawer movements inside their own unit of work;
  // these unchecked steps are no way in for anyone else.
  // True when the movement was written or there was nothing to write (not a
  // cash method, or no amount above 0); false only when the user has no
  // open shift. Checked in that order: method, shift, amount.
  bool record_sale_payment(qint64 user_id, const QVariant& invoice_id, const QString& invoice_no,
                           const QVariant& amount, const QString& payment_method = QString());
  bool record_receipt(qint64 user_id, const Record& receipt);
  bool record_payment(qint64 user_id, const Record& payment);
  bool record_expense(qint64 user_id, const Record& expense);
  bool record_purchase_payment(qint64 user_id, const Record& purchase_invoice);
  bool _record_cash_movement(qint64 user_id, const QString& movement_type, const QVariant& amount,
                             const QString& reference_type, const QVariant& reference_id,
                             const QString& reference_no, const QString& notes);
  bool record_document(qint64 user_id, const Record& document, const QString& amount_key,
                       const QString& number_key, const QString& movement_type, const QString& reference_type,
                       const QString& note);
};

}  // namespace tarnu
