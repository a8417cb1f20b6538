/*
 * Maintains suppliers together with the journal entry that carries their opening balance. Creating
 * and updating take their column values from one shared helper and then bring the entry into line
 * within the same session, so the row and the books move together. The current balance is not a
 * stored column: reads compute it from the opening balance and the supplier's ledger rows.
 * Creation can be repeated under a document key and then hands back the supplier already stored,
 * and deletion takes the opening entry away along with the row.
 */
#include "accounting_pos/repositories/supplier_repository.h"

#include "accounting_pos/core/errors.h"

#include <cmath>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

namespace {

const QString kSupplierSequence = QStringLiteral("supplier");
// Together with the supplier id this text identifies the opening entry in the journal. Posting and
// deleting must use the same value, or entries already posted would no longer be found.
const QString kOpeningReference = QStringLiteral("supplier_opening");

// Every supplier column plus the balance over its ledger rows.
const QString kSupplierSelect = QStringLiteral(
    "SELECT s.*, s.opening_balance + COALESCE(SUM(t.credit), 0) - COALESCE(SUM(t.debit), 0) AS balance "
    "FROM suppliers s LEFT JOIN supplier_transactions t ON t.supplier_id = s.id ");

// Checks that the key is present, not that it holds anything; an empty value passes.
QVariant required(const Record& record, const QString& key) {
  const auto it = record.constFind(key);
  if (it == record.constEnd()) throw UserError(QStringLiteral("الحقل %1 مفقود").arg(key));
  return it.value();
}

// A missing key and an invalid variant both become a text variant; a valid value passes through
// with its own type.
QVariant text_or_empty(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  return value.isValid() ? value : QVariant(QString());
}

// A record that does not mention the flag makes the supplier active, on update as well as on
// creation.
QVariant is_active_param(const Record& record) {
  if (!record.contains(QStringLiteral("is_active"))) return 1;
  const QVariant value = record.value(QStringLiteral("is_active"));
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1 : 0;
  const std::optional<qint64> number = loose::exact_whole_number(value);
  // This call has to leave by throwing, because the next line dereferences number.
  if (!number) catalog::refuse_field_value(QStringLiteral("is_active"), value);
  return *number;
}

// The opening amount for the journal: blank counts as 0, anything else must
// read as a number (text by the typed figures' rules).
double opening_amount(const Record& supplier) {
  const QVariant value = supplier.value(QStringLiteral("opening_balance"));
  if (loose::is_falsy(value)) return 0.0;
  const std::optional<double> amount = loose::finite_number(value);
  if (!amount) throw UserError(QStringLiteral("قيمة غير صحيحة للرصيد الافتتاحي: ") + loose::text_form(value));
  return round3(*amount);
}

}  // namespace

Records SupplierRepository::list_suppliers(const QString& term) {
  // A blank term becomes "%%", which the first condition of the query recognises and lets all
  // suppliers through; " 12 " becomes "%12%".
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  return db_session([&](Connection& c) {
    // The filter tests supplier columns only, so a matching supplier keeps all its ledger rows in
    // the balance. An opening balance of 100 with credits of 50 and debits of 30 gives 120.
    return c
        .execute(kSupplierSelect +
                     QStringLiteral("WHERE ? = '%%' OR s.code LIKE ? OR s.name LIKE ? OR COALESCE(s.phone, '') LIKE ? "
                                    "GROUP BY s.id ORDER BY s.id LIMIT 200"),
                 {pattern, pattern, pattern, pattern})
        .fetchall_maps();
  });
}

std::optional<Record> SupplierRepository::get_supplier(qint64 supplier_id) {
  return db_session([&](Connection& c) {
    // The GROUP BY matters even for one id: without it the aggregate would return a row of nulls
    // for an unknown supplier, where now there is no row and the result is empty.
    return c.execute(kSupplierSelect + QStringLiteral("WHERE s.id = ? GROUP BY s.id"), {supplier_id}).fetchone_map();
  });
}

Records SupplierRepository::get_transactions(qint64 supplier_id) {
  return db_session([&](Connection& c) {
    // Ids of different document tables can coincide, so reference_type decides which table
    // supplies the number. Types not named in the CASE get a null reference_no.
    return c
        .execute(QStringLiteral("SELECT transaction_date, transaction_type, reference_type, reference_id, debit, "
                                "credit, notes, CASE reference_type "
                                "WHEN 'purchase_invoice' THEN (SELECT invoice_no FROM purchase_invoices WHERE id = reference_id) "
                                "WHEN 'purchase_return' THEN (SELECT return_no FROM purchase_returns WHERE id = reference_id) "
                                "WHEN 'payment_voucher' THEN (SELECT payment_no FROM payment_vouchers WHERE id = reference_id) "
                                "END AS reference_no FROM supplier_transactions WHERE supplier_id = ? "
                                "ORDER BY id DESC LIMIT 200"),
                 {supplier_id})
        .fetchall_maps();
  });
}

qint64 SupplierRepository::create_supplier(Record& supplier) {
  const QString key = document_key(supplier);
  // Taken before the claim below writes `code` into the record, so a repeated request with the
  // same content is digested from the same data.
  const QString digest = key.isEmpty() ? QString() : record_digest(QStringLiteral("supplier"), supplier);
  const Record stored = store_once(SUPPLIER_KEYS, key, digest, [&] { return db_session([&](Connection& c) {
    // Looked up again inside the session, ahead of the claim, so a supplier already stored under
    // this key uses up no further number. The record found must carry `id` and `code`, which are
    // read after the session.
    if (std::optional<Record> stored = stored_document(c, SUPPLIER_KEYS, key)) return *stored;
    // Must come before _supplier_params, which refuses a record without `code`. Creation may
    // therefore omit the code, while update_supplier may not.
    supplier[QStringLiteral("code")] =
        claim_document_number(c, kSupplierSequence, supplier.value(QStringLiteral("code")));
    QVariantList params = _supplier_params(supplier);
    // These two follow the nine shared values in the order of the INSERT's client_key and
    // client_digest columns; without a key the digest is null.
    params << document_key_value(supplier) << (digest.isEmpty() ? QVariant() : QVariant(digest));
    const qint64 id = c.execute(QStringLiteral("INSERT INTO suppliers (code, name, phone, tax_number, address, "
                                               "opening_balance, credit_limit, is_active, notes, client_key, "
                                               "client_digest, sync_status) "
                                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
                                params)
                          .lastrowid();
    _sync_opening_balance_journal(c, id, supplier);
    return Record{{"id", id}, {"code", supplier.value(QStringLiteral("code"))}};
  }); });
  // On a repeat the block above may not have touched `supplier`, so the code is copied from the
  // result and the caller sees the stored one either way.
  supplier[QStringLiteral("code")] = stored.value(QStringLiteral("code"));
  return stored.value(QStringLiteral("id")).toLongLong();
}

void SupplierRepository::update_supplier(qint64 supplier_id, const Record& supplier) {
  db_session([&](Connection& c) {
    QVariantList params = _supplier_params(supplier);
    params << supplier_id;
    // SQLite counts the rows matched by the WHERE even when no value changes, so saving identical
    // data gives 1 and 0 means the id is absent.
    const qint64 changed =
        c.execute(QStringLiteral("UPDATE suppliers SET code = ?, name = ?, phone = ?, tax_number = ?, address = ?, "
                                 "opening_balance = ?, credit_limit = ?, is_active = ?, notes = ?, "
                                 "sync_status = 'pending' WHERE id = ?"),
                  params)
            .rowcount();
    // An opening entry for a supplier that does not exist would put payables
    // out of step with the sub-ledger.
    if (changed == 0) throw UserError(QStringLiteral("المورد غير موجود"));
    _sync_opening_balance_journal(c, supplier_id, supplier);
  });
}

void SupplierRepository::delete_supplier(qint64 supplier_id) { delete_supplier(supplier_id, {}); }

void SupplierRepository::delete_supplier(qint64 supplier_id, const std::function<void(Connection&)>& with_it) {
  db_session([&](Connection& c) {
    // The write lock first, as every deletion takes it: the audit row's link
    // to the newest hash must still hold at commit. A supplier its documents
    // use is refused by the deletion itself.
    hold_write_lock(c);
    // Runs under the lock and in the same session while the supplier still exists, so what the
    // caller writes here belongs to the same unit of work as the deletion.
    if (with_it) with_it(c);
    delete_journal_for_reference(c, kOpeningReference, supplier_id);
    delete_unless_used(c, QStringLiteral("suppliers"), supplier_id);
  });
}

QString SupplierRepository::next_code() {
  // Only a preview: create_supplier claims from the same sequence later, and the supplier's code
  // is settled by that claim.
  return db_session([](Connection& c) { return preview_document_number(c, kSupplierSequence); });
}

void SupplierRepository::_sync_opening_balance_journal(Connection& c, qint64 supplier_id, const Record& supplier) {
  const double amount = opening_amount(supplier);
  // Treats a tiny remainder as zero, since doubles are seldom exactly equal. Deleting here clears
  // the entry of a balance that an update has set back to 0.
  if (std::fabs(amount) < 0.0005) {
    delete_journal_for_reference(c, kOpeningReference, supplier_id);
    return;
  }
  // The sign selects the accounts and the lines carry the size: 250 debits opening balances and
  // credits payables with 250, while -250 swaps the two accounts and still posts 250.
  const double size = std::fabs(amount);
  // A positive opening balance is owed to the supplier: equity funds payables.
  const QString debit_account = amount > 0 ? ACCOUNT_OPENING_BALANCES : ACCOUNT_AP;
  const QString credit_account = amount > 0 ? ACCOUNT_AP : ACCOUNT_OPENING_BALANCES;
  const QList<PostingLine> lines = {PostingLine{{"account_code", debit_account}, {"debit", size}},
                                    PostingLine{{"account_code", credit_account}, {"credit", size}}};
  const QString code = loose::text_form(supplier.value(QStringLiteral("code"), QString()));
  post_journal_entry(c, QStringLiteral("رصيد افتتاحي مورد ") + code, kOpeningReference, supplier_id, lines);
}

// The order is a contract with the column lists of both the INSERT and the UPDATE, which bind by
// position; a new column must be added in all three places. Absent optional fields get defaults,
// so an update without `phone` clears the stored phone.
QVariantList SupplierRepository::_supplier_params(const Record& supplier) {
  return {required(supplier, QStringLiteral("code")),
          required(supplier, QStringLiteral("name")),
          text_or_empty(supplier, QStringLiteral("phone")),
          text_or_empty(supplier, QStringLiteral("tax_number")),
          text_or_empty(supplier, QStringLiteral("address")),
          supplier.value(QStringLiteral("opening_balance"), 0),
          supplier.value(QStringLiteral("credit_limit"), 0),
          is_active_param(supplier),
          text_or_empty(supplier, QStringLiteral("notes"))};
}

}  // namespace tarnu
