#include "accounting_pos/repositories/payment_repository.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/voucher_fields.h"

namespace tarnu {

namespace {

const QString kSequence = QStringLiteral("payment_voucher");
const QString kReference = QStringLiteral("payment_voucher");

using voucher::value_or;

}  // namespace

QString PaymentRepository::next_payment_no() {
  return db_session([&](Connection& c) { return preview_document_number(c, kSequence); });
}

Record PaymentRepository::create_payment(Record& payment) {
  return db_session([&](Connection& c) {
    const double amount = voucher::amount(payment, QStringLiteral("amount"));
    const QVariant method = voucher::required(payment, QStringLiteral("payment_method"));
    const QString payment_no = claim_document_number(c, kSequence, payment.value(QStringLiteral("payment_no")));
    payment.insert(QStringLiteral("payment_no"), payment_no);
    const QVariant supplier_id = payment.value(QStringLiteral("supplier_id"));
    const bool with_supplier = voucher::names_party(supplier_id);

    const qint64 payment_id =
        c.execute(QStringLiteral("INSERT INTO payment_vouchers (payment_no, supplier_id, payee_name, amount, "
                                 "payment_method, reference_no, notes, sync_status, warehouse_id) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?)"),
                  {payment_no, with_supplier ? supplier_id : QVariant(),
                   value_or(payment, QStringLiteral("payee_name"), QStringLiteral("")), amount, method,
                   value_or(payment, QStringLiteral("reference_no"), QStringLiteral("")),
                   value_or(payment, QStringLiteral("notes"), QStringLiteral("")),
                   value_or(payment, QStringLiteral("warehouse_id"), 1)})
            .lastrowid();

    if (with_supplier) {
      c.execute(QStringLiteral("INSERT INTO supplier_transactions (supplier_id, transaction_type, reference_type, "
                               "reference_id, debit, credit, notes, sync_status) "
                               "VALUES (?, 'payment', ?, ?, ?, 0, ?, 'pending')"),
                {supplier_id, kReference, payment_id, amount, payment_no});
    }

    const QString counter_account = with_supplier ? ACCOUNT_AP : ACCOUNT_EXPENSES;
    const QList<PostingLine> lines{
        PostingLine{{"account_code", counter_account}, {"debit", amount}, {"description", payment_no}},
        PostingLine{{"account_code", payment_account_code(method.toString())},
                    {"credit", amount},
                    {"description", payment_no}},
    };
    post_journal_entry(c, QStringLiteral("سند صرف ") + payment_no, kReference, payment_id, lines,
                       voucher::journal_date(payment, QStringLiteral("payment_date")));

    return Record{{"id", payment_id}, {"payment_no", payment_no}};
  });
}

Records PaymentRepository::list_payments(const QString& term, std::optional<qint64> warehouse_id) {
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  QString sql = QStringLiteral(
      "SELECT pv.id, pv.payment_no, pv.payment_date, "
      "COALESCE(su.name, pv.payee_name, '') AS payee_name, pv.amount, pv.payment_method, pv.reference_no, pv.notes "
      "FROM payment_vouchers pv LEFT JOIN suppliers su ON su.id = pv.supplier_id "
      "WHERE (? = '%%' OR pv.payment_no LIKE ? OR COALESCE(su.name, '') LIKE ? "
      "OR COALESCE(pv.payee_name, '') LIKE ? OR COALESCE(pv.reference_no, '') LIKE ?)");
  QVariantList params{pattern, pattern, pattern, pattern, pattern};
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
  db_session([&](Connection& c) {
    delete_journal_for_reference(c, kReference, payment_id);
    c.execute(QStringLiteral("DELETE FROM supplier_transactions WHERE reference_type = ? AND reference_id = ?"),
              {kReference, payment_id});
    c.execute(QStringLiteral("DELETE FROM payment_vouchers WHERE id = ?"), {payment_id});
  });
}

}  // namespace tarnu
