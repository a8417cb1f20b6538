#include "accounting_pos/repositories/receipt_repository.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/voucher_fields.h"

namespace tarnu {

namespace {

const QString kSequence = QStringLiteral("receipt_voucher");

const voucher::Kind kKind{kSequence,
                          QStringLiteral("receipt_vouchers"),
                          QStringLiteral("receipt_no"),
                          QStringLiteral("receipt_date"),
                          QStringLiteral("customer_id"),
                          QStringLiteral("payer_name"),
                          QStringLiteral("customer_transactions"),
                          QStringLiteral("receipt"),
                          QStringLiteral("سند قبض "),
                          ACCOUNT_AR,
                          ACCOUNT_OTHER_INCOME,
                          true,
                          QStringLiteral("receipt"),
                          QStringLiteral("تحصيل سند قبض")};

}  // namespace

QString ReceiptRepository::next_receipt_no() {
  return db_session([&](Connection& c) { return preview_document_number(c, kSequence); });
}

Record ReceiptRepository::create_receipt(Record& receipt) {
  return voucher::save_once(RECEIPT_KEYS, kKind, receipt);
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
  db_session([&](Connection& c) { voucher::remove(c, kKind, receipt_id); });
}

void ReceiptRepository::delete_receipt(qint64 receipt_id, const QVariantMap& user) {
  db_session([&](Connection& c) {
    voucher::remove_by_user(c, kKind, receipt_id, user, QStringLiteral("حذف سند قبض"), QStringLiteral("سند القبض غير موجود"));
  });
}

}  // namespace tarnu
