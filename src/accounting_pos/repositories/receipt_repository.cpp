#include "accounting_pos/repositories/receipt_repository.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/voucher_fields.h"

namespace tarnu {

namespace {

const QString kSequence = QStringLiteral("receipt_voucher");
const QString kReference = QStringLiteral("receipt_voucher");

using voucher::value_or;

}  // namespace

QString ReceiptRepository::next_receipt_no() {
  return db_session([&](Connection& c) { return preview_document_number(c, kSequence); });
}

Record ReceiptRepository::create_receipt(Record& receipt) {
  return db_session([&](Connection& c) {
    const double amount = voucher::amount(receipt, QStringLiteral("amount"));
    const QVariant method = voucher::required(receipt, QStringLiteral("payment_method"));
    const QString receipt_no = claim_document_number(c, kSequence, receipt.value(QStringLiteral("receipt_no")));
    receipt.insert(QStringLiteral("receipt_no"), receipt_no);
    const QVariant customer_id = receipt.value(QStringLiteral("customer_id"));
    const bool with_customer = voucher::names_party(customer_id);

    const qint64 receipt_id =
        c.execute(QStringLiteral("INSERT INTO receipt_vouchers (receipt_no, customer_id, payer_name, amount, "
                                 "payment_method, reference_no, notes, sync_status, warehouse_id) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?)"),
                  {receipt_no, with_customer ? customer_id : QVariant(),
                   value_or(receipt, QStringLiteral("payer_name"), QStringLiteral("")), amount, method,
                   value_or(receipt, QStringLiteral("reference_no"), QStringLiteral("")),
                   value_or(receipt, QStringLiteral("notes"), QStringLiteral("")),
                   value_or(receipt, QStringLiteral("warehouse_id"), 1)})
            .lastrowid();

    if (with_customer) {
      c.execute(QStringLiteral("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, "
                               "reference_id, debit, credit, notes, sync_status) "
                               "VALUES (?, 'receipt', ?, ?, 0, ?, ?, 'pending')"),
                {customer_id, kReference, receipt_id, amount, receipt_no});
    }

    const QString counter_account = with_customer ? ACCOUNT_AR : ACCOUNT_OTHER_INCOME;
    const QList<PostingLine> lines{
        PostingLine{{"account_code", payment_account_code(method.toString())},
                    {"debit", amount},
                    {"description", receipt_no}},
        PostingLine{{"account_code", counter_account}, {"credit", amount}, {"description", receipt_no}},
    };
    post_journal_entry(c, QStringLiteral("سند قبض ") + receipt_no, kReference, receipt_id, lines,
                       voucher::journal_date(receipt, QStringLiteral("receipt_date")));

    return Record{{"id", receipt_id}, {"receipt_no", receipt_no}};
  });
}

Records ReceiptRepository::list_receipts(const QString& term, std::optional<qint64> warehouse_id) {
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  const bool searching = pattern != QStringLiteral("%%");
  return db_session([&](Connection& c) {
    // Customer names are stored encrypted: the search matches the readable
    // names with the database's own LIKE through a JSON map of id -> name.
    const QString names = searching ? CustomerRepository::_readable_names_json(c) : QStringLiteral("{}");
    QString sql = QStringLiteral(
        "SELECT rv.id, rv.receipt_no, rv.receipt_date, rv.customer_id, rv.payer_name, rv.amount, "
        "rv.payment_method, rv.reference_no, rv.notes, cu.id AS customer_row, cu.name AS customer_name "
        "FROM receipt_vouchers rv LEFT JOIN customers cu ON cu.id = rv.customer_id "
        "WHERE (? = '%%' OR rv.receipt_no LIKE ? "
        "OR rv.customer_id IN (SELECT CAST(key AS INTEGER) FROM json_each(?) WHERE value LIKE ?) "
        "OR COALESCE(rv.payer_name, '') LIKE ? OR COALESCE(rv.reference_no, '') LIKE ?)");
    QVariantList params{pattern, pattern, names, pattern, pattern, pattern};
    if (warehouse_id && *warehouse_id != 0) {
      sql += QStringLiteral(" AND rv.warehouse_id = ?");
      params << *warehouse_id;
    }
    sql += QStringLiteral(" ORDER BY rv.id DESC LIMIT 300");

    Records result;
    for (const Row& row : c.execute(sql, params)) {
      Record record = row.to_map();
      const bool has_customer = !record.take(QStringLiteral("customer_row")).isNull();
      const QString customer_name =
          CustomerRepository::_readable(record.take(QStringLiteral("customer_name"))).toString();
      QString payer = record.value(QStringLiteral("payer_name")).toString();
      if (has_customer && !customer_name.isEmpty()) payer = customer_name;
      record.insert(QStringLiteral("payer_name"), payer);
      result.append(record);
    }
    return result;
  });
}

std::optional<Record> ReceiptRepository::get_receipt(qint64 receipt_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    auto row = c.execute(QStringLiteral("SELECT rv.*, cu.name AS customer_name, cu.code AS customer_code "
                                        "FROM receipt_vouchers rv LEFT JOIN customers cu ON cu.id = rv.customer_id "
                                        "WHERE rv.id = ?"),
                         {receipt_id})
                   .fetchone_map();
    if (!row) return std::nullopt;
    row->insert(QStringLiteral("customer_name"), CustomerRepository::_readable(row->value(QStringLiteral("customer_name"))));
    return row;
  });
}

void ReceiptRepository::delete_receipt(qint64 receipt_id) {
  db_session([&](Connection& c) {
    delete_journal_for_reference(c, kReference, receipt_id);
    c.execute(QStringLiteral("DELETE FROM customer_transactions WHERE reference_type = ? AND reference_id = ?"),
              {kReference, receipt_id});
    c.execute(QStringLiteral("DELETE FROM receipt_vouchers WHERE id = ?"), {receipt_id});
  });
}

}  // namespace tarnu
