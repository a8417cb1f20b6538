/*
 * Keeps customer records, their opening balance in the journal and their loyalty points, with the
 * personal fields encrypted in the database. Writes bind the list built by
 * _encrypt_customer_params, whose positions the INSERT and the UPDATE rely on; reads of personal
 * fields go back through _readable or _decrypt_customer. SQL cannot match encrypted names and
 * phones, so a search first walks the customers with _scan_customers, compares the decrypted text,
 * and lets the matching ids pick the rows. Within this class the points balance of an existing
 * customer changes in add_points_transaction, together with its ledger row, and update_customer
 * leaves it alone. Helpers that take a Connection work inside the session of their caller.
 */
#include "accounting_pos/repositories/customer_repository.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <cmath>
#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/security.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

namespace {

// The one sequence behind both next_code, which previews a number, and create_customer, which
// claims it.
const QString kCustomerSequence = QStringLiteral("customer");
// With the customer id, this names the opening balance entry in the journal. Posting and deleting
// must use the same text, or the entry is no longer found.
const QString kOpeningReference = QStringLiteral("customer_opening");
// Rows decrypted per round by _scan_customers. A batch shorter than this is also how the scan
// knows it has reached the end.
constexpr int kScanBatch = 500;
// Ledger rows read per round when a term is searched. It may exceed the 500 results returned,
// since many rows of a round can fail the filter.
constexpr int kLedgerBatch = 1000;

// The customer record: every column, the warehouse name and the balance.
const QString kCustomerSelect = QStringLiteral(
    "SELECT c.*, w.name AS warehouse_name, "
    "c.opening_balance + COALESCE(SUM(t.debit), 0) - COALESCE(SUM(t.credit), 0) AS balance "
    "FROM customers c LEFT JOIN warehouses w ON w.id = c.warehouse_id "
    "LEFT JOIN customer_transactions t ON t.customer_id = c.id ");

// The rows of a cancelled sale (its own and their reversal) net to nothing
// and count as neither earned nor used. What a return takes back was
// earned and is gone again: it comes off the earned points, not used.
const QString kSummarySelect = QStringLiteral(
    "SELECT c.id, c.code, c.name, c.phone, c.address, c.loyalty_points_balance, "
    "COALESCE(w.name, '') AS warehouse_name, COUNT(p.id) AS transactions_count, "
    "COALESCE(SUM(CASE WHEN (p.points > 0 OR p.transaction_type = 'return') AND cs.id IS NULL THEN p.points "
    "ELSE 0 END), 0) AS earned_points, "
    "COALESCE(SUM(CASE WHEN p.points < 0 AND COALESCE(p.transaction_type, '') <> 'return' AND cs.id IS NULL "
    "THEN -p.points ELSE 0 END), 0) AS used_points "
    "FROM customers c LEFT JOIN warehouses w ON w.id = c.warehouse_id "
    "LEFT JOIN customer_points_transactions p ON p.customer_id = c.id "
    "LEFT JOIN sales_invoices cs ON p.reference_type = 'sales_invoice' AND cs.id = p.reference_id "
    "AND cs.status = 'cancelled' ");

// p.id has to stay the first column: list_points_transactions continues its paging from column 0
// of the last row. The warehouse is that of the ledger row, not the customer's own, and a row
// without one still appears, with an empty name.
const QString kLedgerSelect = QStringLiteral(
    "SELECT p.id, p.customer_id, p.transaction_date, p.points, p.transaction_type, p.reference_type, "
    "p.reference_id, p.notes, p.balance_after, c.code AS customer_code, c.name AS customer_name, "
    "c.phone AS customer_phone, COALESCE(w.name, '') AS warehouse_name "
    "FROM customer_points_transactions p JOIN customers c ON c.id = p.customer_id "
    "LEFT JOIN warehouses w ON w.id = p.warehouse_id ");

// Lower-cased text of a value; null is empty text.
QString lower_text(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  return value.toString().toLower();
}

// True when one of the keys holds the term anywhere in its text. Only the record's side is
// lower-cased here, so the caller passes a term already in lower case; "AB" would never match
// "ab12".
bool contains_term(const Record& record, const QStringList& keys, const QString& term) {
  for (const QString& key : keys) {
    if (lower_text(record.value(key)).contains(term)) return true;
  }
  return false;
}

[[noreturn]] void bad_value(const QString& key, const QVariant& value) { catalog::refuse_field_value(key, value); }

// A whole number the way the records carry it: numbers truncate, text must
// spell a whole number.
qint64 whole(const QString& key, const QVariant& value) {
  const auto number = loose::exact_whole_number(value);
  if (!number) bad_value(key, value);
  return *number;
}

// A falsy value gives the fallback, anything else must be a whole number.
qint64 whole_or(const Record& record, const QString& key, qint64 fallback) {
  // A stored 0 counts as falsy too, so a warehouse_id of 0 or null becomes the fallback 1. Do not
  // use this for fields where 0 has a meaning of its own, such as is_active.
  const QVariant value = record.value(key);
  return loose::is_falsy(value) ? fallback : whole(key, value);
}

// A falsy value gives 0; text is read by the typed figures' rules.
double real_or_zero(const QString& key, const QVariant& value) {
  if (loose::is_falsy(value)) return 0.0;
  const std::optional<double> number = loose::finite_number(value);
  if (!number) bad_value(key, value);
  return *number;
}

// The fallback stands in for a missing key only. A key that is present with null passes the null
// on to the statement.
QVariant value_or(const Record& record, const QString& key, const QVariant& fallback) {
  return record.contains(key) ? record.value(key) : fallback;
}

// A missing key and a null both give the empty text, so encrypt_value gets a text in either case.
QString text_or_empty(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  return (!value.isValid() || value.isNull()) ? QStringLiteral("") : value.toString();
}

}  // namespace

// The fields _decrypt_customer makes readable. The list must match what _encrypt_customer_params
// encrypts: a field added to one side only would be shown in its encrypted form, or be put through
// decryption for nothing. Code, tax number and notes are stored as given and are not listed.
const QStringList& CUSTOMER_ENCRYPTED_FIELDS() {
  static const QStringList fields = {QStringLiteral("name"),
                                     QStringLiteral("phone"),
                                     QStringLiteral("address"),
                                     QStringLiteral("address_street"),
                                     QStringLiteral("address_building"),
                                     QStringLiteral("address_district"),
                                     QStringLiteral("address_city"),
                                     QStringLiteral("address_postal"),
                                     QStringLiteral("address_country")};
  return fields;
}

// ---------------------------------------------------------------- decryption

QVariant CustomerRepository::_readable(const QVariant& value) {
  // Null and empty values come back unchanged, so a null name is still null for the callers that
  // test for it.
  if (loose::is_falsy(value)) return value;
  try {
    return decrypt_value(value.toString());
  } catch (const std::exception&) {
    return value;  // plain or foreign values are shown as stored
  }
}

// Works on a copy and touches just the listed fields the row really has, so it serves the full
// customer record as well as the four or five columns of a scan.
Record CustomerRepository::_decrypt_customer(const Record& row) {
  Record copy = row;
  for (const QString& field : CUSTOMER_ENCRYPTED_FIELDS()) {
    auto it = copy.find(field);
    if (it != copy.end()) *it = _readable(*it);
  }
  return copy;
}

// Visits the customers in id order, decrypted, until `visit` returns false or the table ends. Each
// round continues after the last id seen instead of using an offset, so rows added or deleted
// between rounds do not shift the next one. With 1200 customers the rounds hold 500, 500 and 200
// rows.
void CustomerRepository::_scan_customers(Connection& c, const std::function<bool(const Record&)>& visit) {
  // The lowest possible id as the starting point lets the first round use the same statement as
  // the later ones.
  qint64 last_id = std::numeric_limits<qint64>::min();
  for (;;) {
    const QList<Row> rows =
        c.execute(QStringLiteral("SELECT c.id, c.code, c.name, c.phone, w.name AS warehouse_name FROM customers c "
                                 "LEFT JOIN warehouses w ON w.id = c.warehouse_id WHERE c.id > ? "
                                 "ORDER BY c.id LIMIT ?"),
                  {last_id, kScanBatch})
            .fetchall();
    for (const Row& row : rows) {
      if (!visit(_decrypt_customer(row.to_map()))) return;
    }
    // A short batch ends the scan. When the count is an exact multiple of 500, one more round runs
    // and returns no rows, which ends it here before rows.last() is reached.
    if (rows.size() < kScanBatch) return;
    last_id = rows.last()[0].toLongLong();
  }
}

// One JSON object of readable names keyed by the customer id as text, for example {"7":"Corner
// Shop"}. JSON keys must be text, hence the conversion of the id.
QString CustomerRepository::_readable_names_json(Connection& c) {
  QJsonObject names;
  _scan_customers(c, [&](const Record& customer) {
    const QVariant name = customer.value(QStringLiteral("name"));
    // A customer with a null name gets no entry at all, while an empty name is kept as an empty
    // text.
    if (!name.isNull()) names.insert(customer.value(QStringLiteral("id")).toString(), name.toString());
    return true;
  });
  return QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));
}

// ---------------------------------------------------------------- reading

Records CustomerRepository::list_customers(const QString& term) {
  // Trimmed and lower-cased once here, as contains_term expects; a term of blanks alone becomes
  // empty and lists the first 200 customers.
  const QString term_clean = term.trimmed().toLower();
  return db_session([&](Connection& c) {
    Records result;
    if (term_clean.isEmpty()) {
      // GROUP BY is needed because the select sums the transactions: without it all customers
      // would collapse into a single row.
      for (const Row& row : c.execute(kCustomerSelect + QStringLiteral("GROUP BY c.id ORDER BY c.id LIMIT 200")))
        result.append(_decrypt_customer(row.to_map()));
      return result;
    }
    static const QStringList searched = {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("phone"),
                                         QStringLiteral("warehouse_name")};
    QList<qint64> ids;
    _scan_customers(c, [&](const Record& customer) {
      if (contains_term(customer, searched, term_clean)) ids.append(customer.value(QStringLiteral("id")).toLongLong());
      // Stops the scan at the 200th match. As the scan runs by id, these are the 200 lowest
      // matching ids, the same order and limit as the list without a term.
      return ids.size() < 200;
    });
    if (ids.isEmpty()) return result;
    // The scan reads no balance, so the full records are loaded here. The ids travel as one JSON
    // array that json_each unfolds, which keeps the statement at a single bound value however many
    // ids there are.
    for (const Row& row : c.execute(kCustomerSelect + QStringLiteral("WHERE c.id IN (SELECT value FROM json_each(?)) "
                                                                     "GROUP BY c.id ORDER BY c.id"),
                                    {json_list(ids)}))
      result.append(_decrypt_customer(row.to_map()));
    return result;
  });
}

std::optional<Record> CustomerRepository::get_customer(qint64 customer_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    // GROUP BY matters even for one id: an aggregate without it returns a row of nulls when
    // nothing matches, and a missing customer would then look like a found one.
    const auto row = c.execute(kCustomerSelect + QStringLiteral("WHERE c.id = ? GROUP BY c.id"), {customer_id}).fetchone();
    if (!row) return std::nullopt;
    return _decrypt_customer(row->to_map());
  });
}

Records CustomerRepository::get_transactions(qint64 customer_id) {
  return db_session([&](Connection& c) {
    // The newest 200 entries. The CASE looks up the printed number of the invoice, return or
    // receipt behind an entry; other reference types, or a document that is gone, give a null
    // reference_no. Debits raise the customer's balance and credits lower it, as in
    // kCustomerSelect.
    return c
        .execute(QStringLiteral("SELECT transaction_date, transaction_type, reference_type, reference_id, debit, "
                                "credit, notes, CASE reference_type "
                                "WHEN 'sales_invoice' THEN (SELECT invoice_no FROM sales_invoices WHERE id = reference_id) "
                                "WHEN 'sales_return' THEN (SELECT return_no FROM sales_returns WHERE id = reference_id) "
                                "WHEN 'receipt_voucher' THEN (SELECT receipt_no FROM receipt_vouchers WHERE id = reference_id) "
                                "END AS reference_no FROM customer_transactions WHERE customer_id = ? "
                                "ORDER BY id DESC LIMIT 200"),
                 {customer_id})
        .fetchall_maps();
  });
}

Records CustomerRepository::get_points_transactions(qint64 customer_id) {
  return db_session([&](Connection& c) {
    // The newest 300 rows by ledger id, not by transaction_date, so each balance_after is shown in
    // the order the rows were written.
    return c
        .execute(QStringLiteral("SELECT p.transaction_date, p.points, p.transaction_type, p.reference_type, "
                                "p.reference_id, p.notes, p.balance_after, COALESCE(w.name, '') AS warehouse_name "
                                "FROM customer_points_transactions p LEFT JOIN warehouses w ON w.id = p.warehouse_id "
                                "WHERE p.customer_id = ? ORDER BY p.id DESC LIMIT 300"),
                 {customer_id})
        .fetchall_maps();
  });
}

Records CustomerRepository::list_warehouses() {
  return db_session(
      [](Connection& c) { return c.execute(QStringLiteral("SELECT id, name FROM warehouses ORDER BY id")).fetchall_maps(); });
}

// ---------------------------------------------------------------- maintenance

QVariantList CustomerRepository::_encrypt_customer_params(const Record& customer) {
  // The code must be there as a key, though its value may be null: create_customer passes a null
  // and replaces it with the claimed number.
  catalog::require_key(customer, QStringLiteral("code"));
  const QString name = encrypt_value(text_or_empty(customer, QStringLiteral("name")));
  const QString phone = encrypt_value(text_or_empty(customer, QStringLiteral("phone")));
  const QString address = encrypt_value(text_or_empty(customer, QStringLiteral("address")));
  // Read with `whole` and not whole_or, because 0 is a real answer here: whole_or would take it as
  // falsy and turn an inactive customer active. Only a missing key means active.
  const QVariant is_active = customer.contains(QStringLiteral("is_active"))
                                 ? QVariant(whole(QStringLiteral("is_active"), customer.value(QStringLiteral("is_active"))))
                                 : QVariant(1);
  // The order is a contract. create_customer and update_customer reach into it by index (0 code, 2
  // warehouse, 3 points balance), and both statements name their columns in this order. A new
  // column changes this list, the INSERT and the UPDATE together, and is best placed after index
  // 3.
  return QVariantList{
      customer.value(QStringLiteral("code")),
      name,
      whole_or(customer, QStringLiteral("warehouse_id"), 1),
      whole_or(customer, QStringLiteral("loyalty_points_balance"), 0),
      phone,
      value_or(customer, QStringLiteral("tax_number"), QStringLiteral("")),
      address,
      value_or(customer, QStringLiteral("opening_balance"), 0),
      value_or(customer, QStringLiteral("credit_limit"), 0),
      is_active,
      value_or(customer, QStringLiteral("notes"), QStringLiteral("")),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_street"))),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_building"))),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_district"))),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_city"))),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_postal"))),
      encrypt_value(text_or_empty(customer, QStringLiteral("address_country"))),
  };
}

// Brings the journal in line with the customer's opening balance. A positive balance is owed by
// the customer: 150 debits receivables and credits opening balances with 150. A negative one swaps
// the sides and drops the sign, so -40 debits opening balances and credits receivables with 40.
void CustomerRepository::_sync_opening_balance_journal(Connection& c, qint64 customer_id, const Record& customer) {
  const double x =
      round3(real_or_zero(QStringLiteral("opening_balance"), customer.value(QStringLiteral("opening_balance"))));
  // After rounding to three places the smallest real amount is 0.001, so this test catches exactly
  // the zeros despite the inexact double: 0.0004 rounds to 0 and posts nothing. An entry from an
  // earlier balance is removed, so clearing the balance clears the journal too.
  if (std::fabs(x) < 0.0005) {
    delete_journal_for_reference(c, kOpeningReference, customer_id);
    return;
  }
  const QString code = customer.contains(QStringLiteral("code")) ? loose::text_form(customer.value(QStringLiteral("code")))
                                                                 : QString::number(customer_id);
  QList<PostingLine> lines;
  if (x > 0) {
    lines = {PostingLine{{"account_code", ACCOUNT_AR}, {"debit", x}},
             PostingLine{{"account_code", ACCOUNT_OPENING_BALANCES}, {"credit", x}}};
  } else {
    lines = {PostingLine{{"account_code", ACCOUNT_OPENING_BALANCES}, {"debit", -x}},
             PostingLine{{"account_code", ACCOUNT_AR}, {"credit", -x}}};
  }
  post_journal_entry(c, QStringLiteral("رصيد افتتاحي عميل ") + code, kOpeningReference, customer_id, lines);
}

// Stores a new customer and returns its id, writing the final code back into `customer`. Row,
// opening points and opening journal entry are written in one session. A document key lets a
// repeated call find the customer already stored instead of adding a second one.
qint64 CustomerRepository::create_customer(Record& customer) {
  // Encrypt before the transaction writes: the first use of the field key
  // in a process may need a connection of its own.
  Record draft = customer;
  // _encrypt_customer_params insists on the key; the null is a placeholder until the number is
  // claimed.
  if (!draft.contains(QStringLiteral("code"))) draft.insert(QStringLiteral("code"), QVariant());
  QVariantList params = _encrypt_customer_params(draft);
  const QString key = document_key(customer);
  // Taken before the claimed code goes into `customer`, so it describes the record as the caller
  // sent it. Without a key there is no digest, and the column stays null.
  const QString digest = key.isEmpty() ? QString() : record_digest(QStringLiteral("customer"), customer);
  params << document_key_value(customer) << (digest.isEmpty() ? QVariant() : QVariant(digest));
  const Record stored = store_once(CUSTOMER_KEYS, key, digest, [&] { return db_session([&](Connection& c) {
    // Checked before anything is claimed or inserted, so a customer already stored under this key
    // uses up no new number.
    if (std::optional<Record> stored = stored_document(c, CUSTOMER_KEYS, key)) return *stored;
    const QString code = claim_document_number(c, kCustomerSequence, customer.value(QStringLiteral("code")));
    // The claimed code goes to two places: `customer`, from which the journal text below takes it,
    // and the first bound value of the INSERT.
    customer.insert(QStringLiteral("code"), code);
    params[0] = code;
    catalog::require_row(c, QStringLiteral("warehouses"), params[2].toLongLong(), QStringLiteral("المستودع غير موجود"));
    const qint64 id =
        c.execute(QStringLiteral("INSERT INTO customers (code, name, warehouse_id, loyalty_points_balance, phone, "
                                 "tax_number, address, opening_balance, credit_limit, is_active, notes, "
                                 "address_street, address_building, address_district, address_city, "
                                 "address_postal, address_country, client_key, client_digest, sync_status) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
                  params)
            .lastrowid();
    // An opening points balance gets its ledger row, so the ledger explains
    // every balance.
    const qint64 points = params[3].toLongLong();
    // Written directly and not through add_points_transaction: the INSERT already holds the
    // balance, and adding 50 points again would make it 100. As the first ledger row, its
    // balance_after equals the points themselves.
    if (points != 0) {
      c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                               "reference_type, reference_id, warehouse_id, notes, balance_after, sync_status) "
                               "VALUES (?, ?, ?, 'manual', NULL, ?, ?, ?, 'pending')"),
                {id, points, points > 0 ? QStringLiteral("manual_add") : QStringLiteral("manual_deduct"), params[2],
                 QStringLiteral("رصيد نقاط افتتاحي"), points});
    }
    _sync_opening_balance_journal(c, id, customer);
    return Record{{"id", id}, {"code", code}};
  }); });
  // Repeated outside the session for the case where the customer was found already stored: the
  // code was then not set inside, and the caller still needs the stored one.
  customer.insert(QStringLiteral("code"), stored.value(QStringLiteral("code")));
  return stored.value(QStringLiteral("id")).toLongLong();
}

// Overwrites the whole record apart from the points balance. A field missing from `customer` is
// not kept as it was but takes the default of _encrypt_customer_params, for example empty notes or
// a credit limit of 0, so callers pass the complete record.
void CustomerRepository::update_customer(qint64 customer_id, const Record& customer) {
  QVariantList params = _encrypt_customer_params(customer);
  // Removing index 3 leaves the warehouse at index 2, which the check below reads, and lines the
  // rest up with the UPDATE, which has no points column. The id goes last, for the WHERE.
  params.removeAt(3);  // the points balance belongs to the points ledger
  params.append(customer_id);
  db_session([&](Connection& c) {
    catalog::require_row(c, QStringLiteral("warehouses"), params[2].toLongLong(), QStringLiteral("المستودع غير موجود"));
    const qint64 changed =
        c.execute(QStringLiteral("UPDATE customers SET code = ?, name = ?, warehouse_id = ?, phone = ?, "
                                 "tax_number = ?, address = ?, opening_balance = ?, credit_limit = ?, is_active = ?, "
                                 "notes = ?, address_street = ?, address_building = ?, address_district = ?, "
                                 "address_city = ?, address_postal = ?, address_country = ?, sync_status = 'pending' "
                                 "WHERE id = ?"),
                  params)
            .rowcount();
    // Deleted meanwhile (another screen or device): no entry for a ghost.
    if (changed == 0) throw UserError(QStringLiteral("العميل غير موجود"));
    _sync_opening_balance_journal(c, customer_id, customer);
  });
}

void CustomerRepository::delete_customer(qint64 customer_id) { delete_customer(customer_id, {}); }

// Removes the opening entry and the customer in one session. `also` runs on the same connection,
// and only when a row was really deleted, so the caller's extra work belongs to the same unit; the
// result tells whether the customer was removed.
bool CustomerRepository::delete_customer(qint64 customer_id, const std::function<void(Connection&)>& also) {
  return db_session([&](Connection& c) {
    delete_journal_for_reference(c, kOpeningReference, customer_id);
    const bool removed =
        delete_unless_used(c, QStringLiteral("customers"), customer_id) > 0;
    if (removed && also) also(c);
    return removed;
  });
}

QString CustomerRepository::next_code() {
  // Only a preview for the screen. The number is claimed in create_customer, so the code finally
  // stored may differ from this one.
  return db_session([](Connection& c) { return preview_document_number(c, kCustomerSequence); });
}

// ---------------------------------------------------------------- points ledger

qint64 CustomerRepository::add_points_transaction(qint64 customer_id, const QVariant& points,
                                                  const QString& transaction_type, const QVariant& reference_type,
                                                  const QVariant& reference_id, const QVariant& warehouse_id,
                                                  const QString& notes, const QString& key) {
  const qint64 change = to_int(points, 0);
  // A change of 0 writes no ledger row and returns 0 in place of a row id.
  if (change == 0) return 0;
  const QString note = notes.isNull() ? QStringLiteral("") : notes;
  Record adjustment{{"customer_id", customer_id},       {"points", change},
                    {"transaction_type", transaction_type}, {"reference_type", reference_type},
                    {"reference_id", reference_id},     {"warehouse_id", warehouse_id},
                    {"notes", note}};
  // Without a key the field is left out altogether, not set to an empty text.
  if (!key.isEmpty()) adjustment.insert(DOCUMENT_KEY, key);
  const Record stored = store_document_once(
      POINTS_ADJUSTMENT_KEYS, adjustment, POINTS_ADJUSTMENT_FIELDS, [&](Connection& c) -> Record {
        // One guarded update: nothing can change the balance between the
        // test and the write.
        const auto updated =
            c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = "
                                     "CAST(COALESCE(loyalty_points_balance, 0) AS INTEGER) + ?, sync_status = 'pending' "
                                     "WHERE id = ? AND CAST(COALESCE(loyalty_points_balance, 0) AS INTEGER) + ? >= 0 "
                                     "RETURNING loyalty_points_balance"),
                      {change, customer_id, change})
                .fetchone();
        // No row came back, either because the customer is missing or because the balance would
        // fall below 0; the second query tells the two apart for the message. With a balance of
        // 30, a change of -50 is refused, while -30 passes and leaves 0.
        if (!updated) {
          const bool exists =
              c.execute(QStringLiteral("SELECT 1 FROM customers WHERE id = ?"), {customer_id}).fetchone().has_value();
          if (!exists) throw UserError(QStringLiteral("العميل غير موجود"));
          throw UserError(QStringLiteral("رصيد نقاط العميل لا يكفي"));
        }
        // Taken from RETURNING, so balance_after is the balance this very update produced, not one
        // read separately.
        const qint64 new_balance = to_int((*updated)[0]);
        const qint64 id =
            c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                                     "reference_type, reference_id, warehouse_id, notes, balance_after, sync_status) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
                      {customer_id, change, transaction_type, reference_type, reference_id, warehouse_id, note,
                       new_balance})
                .lastrowid();
        return Record{{"id", id}};
      });
  return stored.value(QStringLiteral("id")).toLongLong();
}

// The newest ledger rows, at most 500, narrowed by type, by customer code and by a term. The term
// matches either the customer's decrypted code or name, or the notes of the row itself, so it is
// tested here and not in SQL.
Records CustomerRepository::list_points_transactions(const QString& term, const QString& transaction_type,
                                                     const QString& customer_code) {
  const QString term_clean = term.trimmed().toLower();
  return db_session([&](Connection& c) {
    // The bound values must follow the order of the conditions: the paging id, then type and code
    // when given, then the limit.
    QString where = QStringLiteral("WHERE p.id < ? ");
    QVariantList base;
    if (!transaction_type.isEmpty()) {
      where += QStringLiteral("AND p.transaction_type = ? ");
      base << transaction_type;
    }
    if (!customer_code.isEmpty()) {
      where += QStringLiteral("AND p.customer_id = (SELECT id FROM customers WHERE code = ?) ");
      base << customer_code;
    }
    // Collected in full before the ledger is read, so that each row needs just a set lookup and no
    // decryption to be tested.
    QSet<qint64> matching_customers;
    if (!term_clean.isEmpty()) {
      static const QStringList searched = {QStringLiteral("code"), QStringLiteral("name")};
      _scan_customers(c, [&](const Record& customer) {
        if (contains_term(customer, searched, term_clean))
          matching_customers.insert(customer.value(QStringLiteral("id")).toLongLong());
        return true;
      });
    }
    QHash<qint64, QPair<QVariant, QVariant>> readable;  // customer id -> name, phone
    Records result;
    // Paging runs downwards, from above the highest id; every later round starts below the last id
    // read.
    qint64 before = std::numeric_limits<qint64>::max();
    for (;;) {
      QVariantList params{before};
      params.append(base);
      // Without a term every row counts, so one query of 500 is enough. With a term, rounds of
      // 1000 follow until 500 rows match or the ledger ends.
      params << (term_clean.isEmpty() ? 500 : kLedgerBatch);
      const QList<Row> rows = c.execute(kLedgerSelect + where + QStringLiteral("ORDER BY p.id DESC LIMIT ?"), params).fetchall();
      for (const Row& row : rows) {
        Record record = row.to_map();
        // Taken out of the record, so callers of this list do not receive customer_id.
        const qint64 customer_id = record.take(QStringLiteral("customer_id")).toLongLong();
        if (!term_clean.isEmpty() && !matching_customers.contains(customer_id) &&
            !lower_text(record.value(QStringLiteral("notes"))).contains(term_clean))
          continue;
        // Decrypts the name and phone once per customer, however many ledger rows that customer
        // has.
        auto cached = readable.constFind(customer_id);
        if (cached == readable.constEnd()) {
          cached = readable.insert(customer_id, {_readable(record.value(QStringLiteral("customer_name"))),
                                                 _readable(record.value(QStringLiteral("customer_phone")))});
        }
        record.insert(QStringLiteral("customer_name"), cached->first);
        record.insert(QStringLiteral("customer_phone"), cached->second);
        result.append(record);
        if (result.size() == 500) return result;
      }
      // Judged by the rows read, not by those that matched: a full round without a single match
      // must still lead to the next one.
      if (term_clean.isEmpty() || rows.size() < kLedgerBatch) return result;
      before = rows.last()[0].toLongLong();
    }
  });
}

Records CustomerRepository::loyalty_summary(const QString& term) {
  const QString term_clean = term.trimmed().toLower();
  return db_session([&](Connection& c) {
    Records result;
    QList<Row> rows;
    const QString order = QStringLiteral("GROUP BY c.id ORDER BY c.loyalty_points_balance DESC, c.id ASC LIMIT 300");
    if (term_clean.isEmpty()) {
      rows = c.execute(kSummarySelect + order).fetchall();
    } else {
      static const QStringList searched = {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("phone")};
      QList<qint64> ids;
      _scan_customers(c, [&](const Record& customer) {
        if (contains_term(customer, searched, term_clean)) ids.append(customer.value(QStringLiteral("id")).toLongLong());
        // Never stops early, unlike list_customers: the 300 rows are chosen by highest balance,
        // and a scan cut short by id could miss the customers with the most points.
        return true;
      });
      if (ids.isEmpty()) return result;
      rows = c.execute(kSummarySelect + QStringLiteral("WHERE c.id IN (SELECT value FROM json_each(?)) ") + order,
                       {json_list(ids)})
                 .fetchall();
    }
    for (const Row& row : rows) result.append(_decrypt_customer(row.to_map()));
    return result;
  });
}

// Sums over all matching customers, without the limit of 300 rows in loyalty_summary, and without
// customer 1, which that list does include. The figures can therefore differ from the sum of the
// listed rows.
Record CustomerRepository::loyalty_totals(const QString& term) {
  const QString term_clean = term.trimmed().toLower();
  return db_session([&](Connection& c) {
    QString where = QStringLiteral("WHERE c.id <> 1 ");
    QVariantList params;
    if (!term_clean.isEmpty()) {
      static const QStringList searched = {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("phone")};
      QList<qint64> ids;
      _scan_customers(c, [&](const Record& customer) {
        if (contains_term(customer, searched, term_clean)) ids.append(customer.value(QStringLiteral("id")).toLongLong());
        return true;
      });
      where += QStringLiteral("AND c.id IN (SELECT value FROM json_each(?)) ");
      params << json_list(ids);
    }
    // Used points are summed per customer before the join, so each customer appears once. Joined
    // row by row, a customer with a balance of 80 and three deductions would add 240 to the total.
    // Returns and rows of cancelled sales are left out of the used points, as in kSummarySelect.
    const auto row =
        c.execute(QStringLiteral("SELECT COALESCE(SUM(CASE WHEN CAST(COALESCE(c.loyalty_points_balance, 0) AS INTEGER) "
                                 "> 0 THEN 1 ELSE 0 END), 0) AS holders, "
                                 "COALESCE(SUM(CAST(COALESCE(c.loyalty_points_balance, 0) AS INTEGER)), 0) AS total_points, "
                                 "COALESCE(SUM(u.used), 0) AS used_points FROM customers c LEFT JOIN "
                                 "(SELECT p.customer_id, SUM(-p.points) AS used FROM customer_points_transactions p "
                                 "WHERE p.points < 0 AND COALESCE(p.transaction_type, '') <> 'return' "
                                 "AND NOT (p.reference_type = 'sales_invoice' AND EXISTS "
                                 "(SELECT 1 FROM sales_invoices cs WHERE cs.id = p.reference_id "
                                 "AND cs.status = 'cancelled')) GROUP BY p.customer_id) u ON u.customer_id = c.id ") +
                      where,
                  params)
            .fetchone();
    return row ? row->to_map() : Record{{"holders", 0}, {"total_points", 0}, {"used_points", 0}};
  });
}

}  // namespace tarnu
