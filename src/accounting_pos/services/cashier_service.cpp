/*
 * Runs cashier shifts and books cash movements against them, on top of a cashier repository and a
 * user repository. Opening and closing a shift first check the user's rights, then turn the given
 * figure into an amount, and only then call the repository's write. The record_* methods reduce a
 * paid document to an amount, a movement type and a reference, and meet in _record_cash_movement,
 * which books on the user's open shift. Administrative changes are gated on the stored account
 * behind the acting user's id, before the shift is looked at.
 */
#include "accounting_pos/services/cashier_service.h"

#include <QJsonDocument>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Throws on a value that is no whole number instead of falling back to 0, because 0 stands for "no
// shift given" in the methods below.
qint64 whole_id(const QVariant& value) {
  const auto number = loose::whole_number(value);
  if (!number) throw UserError(QStringLiteral("قيمة غير صحيحة للمعرف: ") + loose::text_form(value));
  return *number;
}

const QString kSessionsAdmin = QStringLiteral("cashier.sessions_admin");

}  // namespace

// The permissions may arrive as a list or as text. Text holding a JSON array goes on to
// permission_set; other text is compared whole, as the name of one right. So the bare text
// "cashier.sessions_admin" passes, while "cashier.sessions_admin,pos.access" does not.
bool holds_sessions_admin(const QVariantMap& user) {
  const QVariant value = user.value(QStringLiteral("permissions"));
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    QJsonParseError error{};
    // An empty text is parsed as an empty array, so it takes the permission_set path instead of
    // being compared as a right's name.
    const QJsonDocument document =
        QJsonDocument::fromJson((text.isEmpty() ? QStringLiteral("[]") : text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return text == kSessionsAdmin;
  }
  return permission_set(user).contains(kSessionsAdmin);
}

// A null pointer gets a default repository of its own; otherwise the given one is shared with the
// caller. Inside the initialisers the names mean the parameters, not the members they hide.
CashierService::CashierService(std::shared_ptr<CashierRepository> repository,
                               std::shared_ptr<UserRepository> users)
    : repository(repository ? std::move(repository) : std::make_shared<CashierRepository>()),
      users(users ? std::move(users) : std::make_shared<UserRepository>()) {}

// Tests only the effective permissions of the stored account and throws when the right is missing.
// The account is returned so that delete_session_admin can name it in the audit note without
// loading it again.
Record CashierService::check_sessions_admin(qint64 acting_user_id) {
  const Record account = acting_account(*users, acting_user_id);
  // The rights come from the stored account, so the role and the name
  // "admin" count for nothing here either.
  const QVariantMap held{{QStringLiteral("permissions"), effective_permissions(account)}};
  if (!holds_sessions_admin(held)) throw missing_right({kSessionsAdmin});
  return account;
}

// The lenient reading, used for movements: a falsy value and a negative one both become 0, so -50
// ends as a movement that is never booked. shift_amount is the strict counterpart for drawer
// counts.
double CashierService::normalize_amount(const QVariant& value) {
  if (loose::is_falsy(value)) return 0.0;
  const auto number = loose::finite_number(value);
  // The size is tested before the sign, so a negative figure beyond the limit is refused here
  // rather than turned into 0 below.
  if (!number || std::fabs(*number) > kLargestFigure)
    throw UserError(QStringLiteral("قيمة غير صحيحة للمبلغ: ") + loose::text_form(value));
  return *number < 0.0 ? 0.0 : *number;
}

double CashierService::shift_amount(const QVariant& value, const QString& column) {
  if (!value.isValid() || value.isNull()) return 0.0;
  // Text by the typed figures' rules, in the currency's unit as counted: an
  // empty text or a finer figure is refused, never read as 0 or rounded.
  const double number = catalog::require_exact(value, column, store_currency_decimals());
  // A drawer never holds less than nothing: -300 is a slip, not an empty drawer.
  if (number < 0.0 || number > kLargestFigure) catalog::refuse_past_bounds(column, value, 0.0, kLargestFigure);
  // The result lies between 0 and kLargestFigure, both included. This relies on refuse_past_bounds
  // throwing; if it returned, the out-of-range figure would be handed on.
  return number;
}

// ---------------------------------------------------------------- shifts

std::optional<Record> CashierService::get_open_session(qint64 user_id) {
  return repository->get_open_session(user_id);
}

// Does not look for a shift that is already open; `key` and the call go to the repository either
// way.
Record CashierService::open_session(qint64 user_id, const QVariant& opening_amount, const QString& notes,
                                    const QString& key) {
  if (user_id == 0) throw UserError(QStringLiteral("المستخدم مطلوب لفتح الوردية"));
  require_right(*users, user_id, QStringLiteral("cashier.manage"), {QStringLiteral("pos.access")});
  const double amount = shift_amount(opening_amount, QStringLiteral("opening_amount"));
  return repository->open_session(user_id, amount, notes.trimmed(), key);
}

// A session_id of 0 means the user's open shift. A given id may also name a shift that is already
// closed, and that is what lets a repeated close reach the stored figures.
Record CashierService::close_session(qint64 user_id, const QVariant& closing_amount, const QString& notes,
                                     qint64 session_id) {
  require_right(*users, user_id, QStringLiteral("cashier.manage"), {QStringLiteral("pos.access")});
  const double amount = shift_amount(closing_amount, QStringLiteral("closing_amount"));
  qint64 id = session_id;
  std::optional<Record> shift = id != 0 ? repository->get_session(id) : get_open_session(user_id);
  // Only the user's own shift: another's is as unknown as none.
  if (shift && whole_id(shift->value(QStringLiteral("user_id"))) != user_id) shift.reset();
  if (!shift) throw UserError(QStringLiteral("لا توجد وردية مفتوحة"));
  // Fixed before the lambdas below use it: with a session_id of 0 it now names the shift just
  // found, so the look-up and the close address the same one.
  id = whole_id(shift->value(QStringLiteral("id")));
  // Closed by this close (its answer lost) or by its earlier try: the
  // stored figures are the answer, when they are the ones counted now.
  const auto closed = [&]() -> std::optional<Record> {
    // Read again rather than taken from `shift`, whose status may be out of date by the time this
    // runs.
    const std::optional<Record> stored = repository->get_session(id);
    if (!stored || stored->value(QStringLiteral("status")).toString() != QLatin1String("closed")) return std::nullopt;
    const int decimals = store_currency_decimals();
    const double counted = round_money(to_double(stored->value(QStringLiteral("closing_amount")), 0.0), decimals);
    const QString number = stored->value(QStringLiteral("session_no")).toString();
    // Both sides are rounded to the currency's decimals, so the doubles can be compared directly.
    // With two decimals, a stored 99.999999 matches a count of 100, while a count of 120 against a
    // stored 100 throws and leaves the stored figure alone.
    if (counted != round_money(amount, decimals))
      throw DocumentChangedError(
          QStringLiteral("أُغلقت الوردية %1 من قبل بمبلغ معدود %2، ولم يُحفظ المبلغ الجديد")
              .arg(number, money_text(counted, decimals)),
          number);
    return Record{{"id", id},
                  {"session_no", number},
                  {"closing_amount", counted},
                  {"expected_amount", stored->value(QStringLiteral("expected_amount"))},
                  {"difference", stored->value(QStringLiteral("difference"))}};
  };
  return change_once(closed, [&] { return repository->close_session(id, amount, notes.trimmed()); });
}

// ---------------------------------------------------------------- movements

bool CashierService::_record_cash_movement(qint64 user_id, const QString& movement_type, const QVariant& amount,
                                           const QString& reference_type, const QVariant& reference_id,
                                           const QString& reference_no, const QString& notes) {
  // False means only that the user has no open shift. True also covers a figure too small to book,
  // so it is no proof that a movement was written. As the shift comes first, a zero amount without
  // an open shift still gives false.
  const auto session = get_open_session(user_id);
  if (!session) return false;
  // In the currency's unit before the test: a figure below it moves nothing.
  const double value = round_money(normalize_amount(amount), store_currency_decimals());
  // With two decimals, 0.004 rounds to 0 and stops here, while 0.01 is booked.
  if (value <= 0.0) return true;
  // The value is positive for money in and money out alike; movement_type has to carry the
  // direction.
  repository->add_movement(whole_id(session->value(QStringLiteral("id"))), movement_type, value, reference_type,
                           reference_id, reference_no, notes);
  return true;
}

// A payment that is not cash returns true before any shift is looked up, so such a sale does not
// need an open shift.
bool CashierService::record_sale_payment(qint64 user_id, const QVariant& invoice_id, const QString& invoice_no,
                                         const QVariant& amount, const QString& payment_method) {
  if (!is_cash_method(payment_method)) return true;
  return _record_cash_movement(user_id, QStringLiteral("sale"), amount, QStringLiteral("sales_invoice"), invoice_id,
                               invoice_no, QStringLiteral("تحصيل فاتورة بيع"));
}

// Shared path of the vouchers, expenses and purchases: the two keys say which columns of the
// document hold its figure and its number. A document without the amount column counts as 0 and
// books nothing.
bool CashierService::record_document(qint64 user_id, const Record& document, const QString& amount_key,
                                     const QString& number_key, const QString& movement_type,
                                     const QString& reference_type, const QString& note) {
  if (!is_cash_method(document.value(QStringLiteral("payment_method")).toString())) return true;
  const QVariant amount = document.contains(amount_key) ? document.value(amount_key) : QVariant(0);
  // whole_id runs before the call, so a cash document with an unusable id throws even when no
  // shift is open.
  return _record_cash_movement(user_id, movement_type, amount, reference_type,
                               whole_id(document.value(QStringLiteral("id"))),
                               document.value(number_key).toString(), note);
}

bool CashierService::record_receipt(qint64 user_id, const Record& receipt) {
  return record_document(user_id, receipt, QStringLiteral("amount"), QStringLiteral("receipt_no"),
                         QStringLiteral("receipt"), QStringLiteral("receipt_voucher"), QStringLiteral("تحصيل سند قبض"));
}

bool CashierService::record_payment(qint64 user_id, const Record& payment) {
  return record_document(user_id, payment, QStringLiteral("amount"), QStringLiteral("payment_no"),
                         QStringLiteral("payment"), QStringLiteral("payment_voucher"), QStringLiteral("صرف سند دفع"));
}

// The credit test comes before the shared path, so an expense on credit succeeds without an open
// shift. An expense of 100 with 15 tax books 115.
bool CashierService::record_expense(qint64 user_id, const Record& expense) {
  // An expense on credit takes no cash out of the drawer.
  if (expense.value(QStringLiteral("payment_method")).toString().trimmed() == QStringLiteral("آجل")) return true;
  // An expense moves its total (with tax), not its amount.
  return record_document(user_id, expense, QStringLiteral("total"), QStringLiteral("expense_no"),
                         QStringLiteral("cash_out"), QStringLiteral("expense"), QStringLiteral("صرف مصروف نقدي"));
}

// Books what was paid, not the invoice's total: 200 paid on an invoice of 500 moves 200. The
// movement type is the one payment vouchers use, so the reference type tells the two apart.
bool CashierService::record_purchase_payment(qint64 user_id, const Record& purchase_invoice) {
  return record_document(user_id, purchase_invoice, QStringLiteral("paid"), QStringLiteral("invoice_no"),
                         QStringLiteral("payment"), QStringLiteral("purchase_invoice"),
                         QStringLiteral("دفع فاتورة شراء نقدية"));
}

// ---------------------------------------------------------------- lists and administration

Records CashierService::list_sessions(const QString& term) { return repository->list_sessions(term); }

// Turns an unknown id into a UserError, whereas get_open_session hands back an empty optional for
// the caller to test.
Record CashierService::get_session(qint64 session_id) {
  auto session = repository->get_session(session_id);
  if (!session) throw UserError(QStringLiteral("الوردية غير موجودة"));
  return *session;
}

void CashierService::update_session_admin(qint64 session_id, const QVariant& opening_amount,
                                          const QVariant& closing_amount, const QString& status,
                                          const QString& notes, qint64 acting_user_id) {
  check_sessions_admin(acting_user_id);
  if (session_id == 0) throw UserError(QStringLiteral("اختر الوردية أولا"));
  if (status != QStringLiteral("open") && status != QStringLiteral("closed"))
    throw UserError(QStringLiteral("حالة الوردية غير صحيحة"));
  const double opening = shift_amount(opening_amount, QStringLiteral("opening_amount"));
  // A missing closing amount stays an empty value. Through shift_amount it would become 0 and read
  // as a drawer counted empty. The opening amount has no such case: missing means 0.
  const QVariant closing = (!closing_amount.isValid() || closing_amount.isNull())
                               ? QVariant()
                               : QVariant(shift_amount(closing_amount, QStringLiteral("closing_amount")));
  repository->update_session_admin(session_id, opening, closing, status, notes.trimmed(), acting_user_id);
}

// The shift is loaded before the deletion because the audit note needs its session_no, which is
// read from the row about to go.
void CashierService::delete_session_admin(qint64 session_id, qint64 acting_user_id) {
  const Record actor = check_sessions_admin(acting_user_id);
  if (session_id == 0) throw UserError(QStringLiteral("اختر الوردية أولا"));
  const auto session = repository->get_session(session_id);
  if (!session) throw UserError(QStringLiteral("الوردية غير موجودة"));
  // The audit row names the stored account, not what the caller said of it.
  const AuditNote audit = sensitive_action_note(
      actor, QStringLiteral("delete"), QStringLiteral("cashier_session"), session_id,
      session->value(QStringLiteral("session_no")).toString(), QStringLiteral("حذف وردية كاشير"));
  // The finished note travels into the repository's delete together with the id instead of being
  // written here.
  remove_once(QStringLiteral("cashier_sessions"), QStringLiteral("cashier_session"), session_id,
              [&] { repository->delete_session_admin(session_id, audit); });
}

Records CashierService::list_movements(qint64 session_id) { return repository->list_movements(session_id); }

}  // namespace tarnu
