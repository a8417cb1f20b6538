/*
 * Reads payment vouchers with its own queries and hands saving and deleting to the shared voucher
 * functions. Those act on payments through kKind, which carries the table, column, account and
 * text values for this kind of voucher. Both deletions open the session in which the voucher
 * functions then work.
 */
#include "accounting_pos/repositories/payment_repository.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/voucher_fields.h"

namespace tarnu {

namespace {

// Must stay above kKind, which is built from it: such objects in one source file are initialised
// in the order of their definitions.
const QString kSequence = QStringLiteral("payment_voucher");

// Values are matched to voucher::Kind by position. Most are texts, so two swapped ones would still
// compile.
const voucher::Kind kKind{kSequence,
                          QStringLiteral("payment_vouchers"),
                          QStringLiteral("payment_no"),
                          QStringLiteral("payment_date"),
                          QStringLiteral("supplier_id"),
                          QStringLiteral("payee_name"),
                          QStringLiteral("supplier_transactions"),
                          QStringLiteral("payment"),
                          QStringLiteral("سند صرف "),
                          ACCOUNT_AP,
                          ACCOUNT_EXPENSES,
                          false,
                          QStringLiteral("payment"),
                          QStringLiteral("صرف سند دفع")};

}  // namespace

QString PaymentRepository::next_payment_no() {
  return db_session([&](Connection& c) { return preview_document_number(c, kSequence); });
}

Record PaymentRepository::create_payment(Record& payment) {
  return voucher::save_once(PAYMENT_KEYS, kKind, payment);
}

Records PaymentRepository::list_payments(const QString& term, std::optional<qint64> warehouse_id) {
  // A blank term gives "%%", which the first test in the WHERE clause accepts for every voucher; "
  // 12 " gives "%12%".
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  QString sql = QStringLiteral(
      "SELECT pv.id, pv.payment_no, pv.payment_date, "
      "COALESCE(su.name, pv.payee_name, '') AS payee_name, pv.amount, pv.payment_method, pv.reference_no, pv.notes "
      "FROM payment_vouchers pv LEFT JOIN suppliers su ON su.id = pv.supplier_id "
      "WHERE (? = '%%' OR pv.payment_no LIKE ? OR COALESCE(su.name, '') LIKE ? "
      "OR COALESCE(pv.payee_name, '') LIKE ? OR COALESCE(pv.reference_no, '') LIKE ?)");
  // One value for the blank test and four for the LIKE tests, in placeholder order; the warehouse
  // id has to follow them.
  QVariantList params{pattern, pattern, pattern, pattern, pattern};
  // A warehouse id of 0 means no filter, the same as giving none.
  if (warehouse_id && *warehouse_id != 0) {
    sql += QStringLiteral(" AND pv.warehouse_id = ?");
    params << *warehouse_id;
  }
  sql += QStringLiteral(" ORDER BY pv.id DESC LIMIT 300");
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

Record PaymentRepository::get_payment(qint64 payment_id) {
  return db_session([&](Connection& c) {
    std::optional<Record> row =
        c.execute(QStringLiteral("SELECT pv.*, su.name AS supplier_name FROM payment_vouchers pv "
                                 "LEFT JOIN suppliers su ON su.id = pv.supplier_id WHERE pv.id = ?"),
                  {payment_id})
            .fetchone_map();
    if (!row) throw UserError(QStringLiteral("سند الصرف غير موجود"));
    return *row;
  });
}

void PaymentRepository::delete_payment(qint64 payment_id) {
  db_session([&](Connection& c) { voucher::remove(c, kKind, payment_id); });
}

// Unlike the overload above, this passes on the user and two texts, the second being the one
// get_payment also throws for an unknown id.
void PaymentRepository::delete_payment(qint64 payment_id, const QVariantMap& user) {
  db_session([&](Connection& c) {
    voucher::remove_by_user(c, kKind, payment_id, user, QStringLiteral("حذف سند صرف"), QStringLiteral("سند الصرف غير موجود"));
  });
}

}  // namespace tarnu
