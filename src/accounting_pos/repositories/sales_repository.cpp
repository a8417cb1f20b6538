/*
 * Stores sales, held sales, sales returns and cancellations, and reads them back with the effect
 * of their returns. A new sale or return fills in its date and runs in one session: it looks for a
 * document already stored under its key, claims a number, writes header and lines, moves stock at
 * average cost, and then books customer debt, loyalty points, journal and drawer cash. The later
 * steps use the id and the cost produced by the earlier ones, so their order matters. The invoice
 * signature covers the status, so cancelling or returning a sale must check the old signature
 * first and store a new one afterwards. A held sale only writes its own rows and touches no stock
 * or accounts.
 */
#include "accounting_pos/repositories/sales_repository.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/returns_columns.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

using catalog::is_blank;
using catalog::optional_id;
using catalog::require_double;
using catalog::require_int;
using catalog::require_key;
using catalog::require_row;
using catalog::text_of;

namespace {

// The user a document's audit row names: who created it, else the cashier.
QVariant acting_user(const Record& document) {
  // The keys are tried in this order, so a creator wins over a cashier when both are given. With
  // neither, the result is an invalid QVariant, and the audit row then gets no user.
  for (const char* key : {"created_by_user_id", "cashier_user_id"}) {
    const QString name = QString::fromLatin1(key);
    if (const auto user = optional_id(document.value(name), name)) return *user;
  }
  return QVariant();
}

// The sequence names choose the counter used by the preview and claim calls, while the kinds tag
// what a document books: stock, journal and cash rows. The kinds also appear as plain text inside
// SQL in this code, for instance in the loyalty and cancellation queries, so a changed value has
// to be changed there too.
const QString kInvoiceSequence = QStringLiteral("sales_invoice");
const QString kHoldSequence = QStringLiteral("held_sale");
const QString kReturnSequence = QStringLiteral("sales_return");
const QString kSaleKind = QStringLiteral("sales_invoice");
const QString kReturnKind = QStringLiteral("sales_return");
// This customer id takes part in sales like the others but neither redeems nor earns points: both
// the redeem step of create_sale and _loyalty_points_of leave it out.
constexpr qint64 kWalkInCustomer = 1;

// Local time, not UTC, in a fixed layout. The text becomes the stored invoice_date and, for a
// sale, goes into the signature unchanged, so the layout of a stored date must not be altered
// later.
QString local_now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The signing secret is loaded on first use through a connection of its
// own; loading it before our transaction takes the write lock means that
// connection never has to wait for us.
void warm_signing_secret() { generate_invoice_signature(QVariantMap()); }

// An amount of a header: missing, null, 0 or empty count as 0; numeric text
// is read; anything else is refused.
double amount_of(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  if (is_blank(value)) return 0.0;
  return require_double(value, key);
}

// Customer id when present and not 0.
std::optional<qint64> customer_of(const Record& record) {
  return optional_id(record.value(QStringLiteral("customer_id")), QStringLiteral("customer_id"));
}

// These four values are what a signature vouches for. An update that changes one of them has to
// store a new signature in the same session, as cancel_sale and create_sales_return do for the
// status. Changes to paid, remaining or notes do not call for one.
QString signature_for(qint64 id, const QVariant& total, const QString& status, const QVariant& invoice_date) {
  return generate_invoice_signature(
      QVariantMap{{"id", id}, {"total", total}, {"status", status}, {"invoice_date", invoice_date}});
}

// Kept apart from the INSERT because the signature includes the row id, which is known only once
// the row exists.
void store_signature(Connection& c, qint64 invoice_id, const QString& signature) {
  c.execute(QStringLiteral("UPDATE sales_invoices SET security_signature = ? WHERE id = ?"), {signature, invoice_id});
}

// Rows of a customer-name search: the ids whose readable name matches the
// LIKE pattern, with the database's own LIKE rule. "{}" when not searching.
QString names_for_search(Connection& c, bool searching) {
  // The result is a JSON object of customer id to readable name, which the list queries unpack
  // with json_each, casting the key back to an integer. Without a search term the queries accept
  // rows through their '%%' test, so the empty object costs nothing and hides nothing.
  return searching ? CustomerRepository::_readable_names_json(c) : QStringLiteral("{}");
}

// MAX(id) picks one audit row per sale, the newest cancellation, so the join never multiplies the
// sale's rows; list_invoices sums line quantities over the same join and would otherwise count
// them twice. The enclosing query must name sales_invoices "si", and it gets the aliases "al" and
// "u" to select from.
const QString kCancelJoin = QStringLiteral(
    "LEFT JOIN audit_logs al ON al.id = (SELECT MAX(a2.id) FROM audit_logs a2 WHERE a2.entity_type = "
    "'sales_invoice' AND a2.entity_id = si.id AND a2.action = 'cancel') "
    "LEFT JOIN users u ON u.id = al.user_id ");

// The status is taken from the row as it stands, so call this before a display value replaces it
// and before returns are subtracted from the total. The row needs all four columns, or the check
// runs on empty values.
QVariantMap signed_fields(const Record& row) {
  return QVariantMap{{"id", row.value(QStringLiteral("id"))},
                     {"total", row.value(QStringLiteral("total"))},
                     {"status", row.value(QStringLiteral("status"))},
                     {"invoice_date", row.value(QStringLiteral("invoice_date"))}};
}

// Drains the cursor into a QVariantList, the form that can be nested as one value inside a record,
// as the "items" and "payments" entries are.
QVariantList maps_of(Cursor cursor) {
  QVariantList list;
  for (const Row& row : cursor) list.append(row.to_map());
  return list;
}

// The document is still to be made and sent to the tax authority: said in
// its own transaction, so that every device sees it at once (no cancelling
// it, no credit note ahead of it, the main device's resend makes it). A row
// that cannot be written does not cost the sale: it is undone alone, and
// the document is kept the way it was before (false).
bool write_einvoice_obligation(Connection& c, const Record& stored, const QString& kind, qint64 id,
                               const QString& number_key, const QString& date_key) {
  // A header without the obligation entry gives an empty map here, which ends the function with
  // false and writes nothing.
  const QVariantMap obligation = stored.value(EINVOICE_OBLIGATION_KEY).toMap();
  if (obligation.isEmpty()) return false;
  // The prepared document was built before the row had an id or a final number, so these three
  // fields are filled in from what was really stored. The key names are parameters because a sale
  // and a return name their number and date differently.
  QVariantMap document = obligation.value(QStringLiteral("document")).toMap();
  document.insert(QStringLiteral("id"), id);
  document.insert(number_key, stored.value(number_key));
  document.insert(date_key, stored.value(date_key));
  const QString answer = QString::fromUtf8(
      QJsonDocument(QJsonObject{{QStringLiteral("error"), obligation.value(QStringLiteral("reason")).toString()},
                                {QStringLiteral("document"), QJsonObject::fromVariantMap(document)}})
          .toJson(QJsonDocument::Compact));
  // The savepoint fences off this one INSERT inside the larger transaction. If it fails, the sale
  // or return written before it stays intact and can still be committed.
  c.execute(QStringLiteral("SAVEPOINT einvoice_obligation"));
  try {
    // The status 'NOT_SENT' is among those cancel_sale looks for, so from the moment this row is
    // committed the sale can no longer be cancelled, only returned.
    c.execute(QStringLiteral("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, "
                             "document_id, document_no, uuid, icv, invoice_hash, submission_type, status, "
                             "response_json) VALUES ('zatca', ?, ?, ?, ?, ?, '', 0, '', NULL, 'NOT_SENT', ?)"),
              {obligation.value(QStringLiteral("company_id")).toString(),
               obligation.value(QStringLiteral("environment")).toString(), kind, id,
               text_of(stored.value(number_key)), answer});
  } catch (const ServerUnavailableError&) {
    throw;  // the link is gone: so is the transaction
  } catch (const std::exception&) {
    // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE after it is needed
    // to close it. Without that, the rest of the transaction would go on inside a leftover
    // savepoint.
    c.execute(QStringLiteral("ROLLBACK TO einvoice_obligation"));
    c.execute(QStringLiteral("RELEASE einvoice_obligation"));
    return false;
  }
  c.execute(QStringLiteral("RELEASE einvoice_obligation"));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- numbers

QString SalesRepository::next_invoice_no() {
  // A preview is for showing only. The number a sale really gets is claimed inside create_sale and
  // handed back in its result, so callers should display that one after saving.
  return db_session([](Connection& c) { return preview_document_number(c, kInvoiceSequence); });
}

QString SalesRepository::next_hold_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kHoldSequence); });
}

// Looks at the number alone and not at the status, so the number of a cancelled sale still counts
// as taken.
bool SalesRepository::invoice_no_exists(const QString& invoice_no) {
  return db_session([&](Connection& c) {
    return c.execute(QStringLiteral("SELECT 1 FROM sales_invoices WHERE invoice_no = ? LIMIT 1"), {invoice_no})
        .fetchone()
        .has_value();
  });
}

QString SalesRepository::next_return_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kReturnSequence); });
}

// ---------------------------------------------------------------- sale recording

Record SalesRepository::create_sale(Record& invoice, const Records& items, const Records& payments) {
  // The invoice is passed by reference and changed: a missing date is filled in here and the
  // claimed number further down, so the caller's record afterwards holds what was stored. A date
  // that was given is kept as it is.
  const QString now = local_now();
  const QVariant given_date = invoice.value(QStringLiteral("invoice_date"));
  if (is_blank(given_date)) invoice.insert(QStringLiteral("invoice_date"), now);
  warm_signing_secret();
  const QString key = document_key(invoice);

  return store_once(SALE_KEYS, key, document_digest(invoice).toString(), [&] { return db_session([&](Connection& c) -> Record {
    // Stock, points and the number are decided under the write lock.
    hold_write_lock(c);
    // A sale already stored under this key is returned before a number is claimed or stock is
    // moved, so sending the same sale twice books it once. The lookup comes after the lock because
    // two senders asking at the same moment could otherwise both find nothing.
    if (std::optional<Record> stored = stored_document(c, SALE_KEYS, key)) return *stored;
    // The number in the header is only a proposal. From here on the claimed one is used
    // everywhere: in the row, the stock moves, the customer's debt, the journal and the audit
    // entry. It is put back into the invoice because _post_sale_journal and the cash movement read
    // it from there.
    const QString number = claim_document_number(c, kInvoiceSequence, invoice.value(QStringLiteral("invoice_no")));
    invoice.insert(QStringLiteral("invoice_no"), number);
    const QVariant invoice_date = invoice.value(QStringLiteral("invoice_date"));
    const QVariant total = require_key(invoice, QStringLiteral("total"));
    const QVariant warehouse = require_key(invoice, QStringLiteral("warehouse_id"));
    const qint64 warehouse_id = require_int(warehouse, QStringLiteral("warehouse_id"));
    // Runs before the first INSERT, so an unknown warehouse, customer, user or product is reported
    // with a readable message instead of surfacing halfway through the bookings.
    _check_references(c, invoice, items);

    // The status is fixed to 'completed', and the signature stored next is made for that same
    // word; the two must change together. An empty client key is stored as NULL rather than as
    // empty text, so sales sent without a key do not share one value.
    const qint64 id =
        c.execute(QStringLiteral("INSERT INTO sales_invoices (invoice_no, invoice_date, customer_id, warehouse_id, "
                                 "subtotal, discount, tax, total, paid, remaining, payment_method, status, "
                                 "created_by_user_id, notes, sync_status, client_key, client_digest) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, NULL, 'pending', ?, ?)"),
                  {number, invoice_date, invoice.value(QStringLiteral("customer_id")), warehouse,
                   require_key(invoice, QStringLiteral("subtotal")), require_key(invoice, QStringLiteral("discount")),
                   require_key(invoice, QStringLiteral("tax")), total, require_key(invoice, QStringLiteral("paid")),
                   require_key(invoice, QStringLiteral("remaining")),
                   require_key(invoice, QStringLiteral("payment_method")),
                   invoice.value(QStringLiteral("created_by_user_id")), key.isEmpty() ? QVariant() : QVariant(key),
                   document_digest(invoice)})
            .lastrowid();
    // For the length of these two statements the row is unsigned, which is why both belong to the
    // same session. The total and date signed are the very values passed to the INSERT.
    store_signature(c, id, signature_for(id, total, QStringLiteral("completed"), invoice_date));

    // The lines, their stock check and their stock moves in a few statements
    // whatever their count: each is a round trip from a till.
    QList<qint64> product_ids;
    // The ids are read ahead of the main loop because the balance query needs all of them at once.
    // The list keeps the order of the items, and the loop below relies on that by using the same
    // index for both.
    for (const Record& item : items)
      product_ids << require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
    // Without this flag the loop compares nothing with the stock, and the lines go through
    // whatever the balance is.
    const bool enforce_stock = is_truthy(invoice.value(QStringLiteral("enforce_stock")));
    // The products' balances in one statement. Selling changes no other
    // line's balance before its turn, which the loop below accounts for.
    QHash<qint64, double> available;
    // The warehouse condition sits in the ON clause, not in WHERE, so a product that has no stock
    // row in this warehouse still comes back, with a balance of 0. The ids travel as one JSON
    // parameter, which keeps the statement the same for any number of lines.
    for (const Row& row :
         c.execute(QStringLiteral("SELECT p.id, COALESCE(ps.current_balance, 0) FROM products p "
                                  "LEFT JOIN product_stocks ps ON ps.product_id = p.id AND ps.warehouse_id = ? "
                                  "WHERE p.id IN (SELECT value FROM json_each(?))"),
                   {warehouse_id, json_list(product_ids)}))
      available.insert(row[0].toLongLong(), to_double(row[1], 0.0));
    QList<QVariantList> lines;
    QList<InventoryRepository::StockMove> moves;
    for (qsizetype i = 0; i < items.size(); ++i) {
      const Record& item = items[i];
      const qint64 product_id = product_ids[i];
      const QVariant name = require_key(item, QStringLiteral("product_name"));
      const QVariant quantity_value = require_key(item, QStringLiteral("quantity"));
      const double quantity = require_double(quantity_value, QStringLiteral("quantity"));
      // A sale is always an outflow, whatever sign the line had.
      const double outflow = -std::fabs(quantity);
      if (enforce_stock) {
        // No tolerance, and cumulative: earlier lines already took their stock.
        double& left = available[product_id];
        // The variable is a reference into the hash, so what one line takes is gone for the next
        // line of the same product. With 5 in stock and two lines of 3, the first passes and
        // leaves 2; the second asks for 3, which is more than 2, and is refused with 2 shown as
        // available.
        if (quantity > left) {
          throw UserError(QStringLiteral("المخزون غير كاف للصنف ") + text_of(name) + QStringLiteral("، المتوفر ") +
                          format_fixed(left, 3));
        }
        left += outflow;
      }
      // The line keeps the quantity exactly as it was given, while the stock move beside it uses
      // the negative absolute value. Lines and moves are appended together, one of each per item.
      lines.append({id, product_id, name, quantity_value, require_key(item, QStringLiteral("unit_price")),
                    require_key(item, QStringLiteral("discount")), require_key(item, QStringLiteral("line_total"))});
      moves.append({product_id, outflow});
    }
    // A sale without lines skips the batch insert; its header, payments and bookings are still
    // written.
    if (!lines.isEmpty()) {
      c.executemany(QStringLiteral("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name, quantity, "
                                   "unit_price, discount, line_total, sync_status) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')"),
                    lines);
    }
    // The goods leave at their products' averages, the cost of the sale.
    const QList<double> values = InventoryRepository::value_at_average(c, moves);
    // Each value belongs to the move at the same index. They have to be set before
    // move_stock_lines, because the reversal of a sale later reads these values back to return the
    // goods at what they were taken out for.
    for (qsizetype i = 0; i < moves.size(); ++i) moves[i].value = values[i];
    // Outflows carry negative values, so the sign is turned to get a positive cost: moves valued
    // -12.5 and -7.5 give a cost of 20. The journal expects the positive figure for both its cost
    // and its inventory line.
    const double cost = -compensated_sum(values);
    InventoryRepository::move_stock_lines(c, warehouse_id, moves, QStringLiteral("sale"), kSaleKind, id, number);

    // These rows keep how the payment was split by method. The journal and the drawer do not read
    // them; they go by the header's paid amount and its single payment_method.
    for (const Record& payment : payments) {
      c.execute(QStringLiteral("INSERT INTO sales_payments (invoice_id, method, amount, sync_status) "
                               "VALUES (?, ?, ?, 'pending')"),
                {id, require_key(payment, QStringLiteral("method")), require_key(payment, QStringLiteral("amount"))});
    }

    const std::optional<qint64> customer_id = customer_of(invoice);
    const QVariant remaining = require_key(invoice, QStringLiteral("remaining"));
    // Only an unpaid rest owed by a known customer becomes a debt row. A sale paid in full, or one
    // without a customer, leaves nothing here.
    if (customer_id && require_double(remaining, QStringLiteral("remaining")) > 0) {
      c.execute(QStringLiteral("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, "
                               "reference_id, debit, credit, notes, sync_status) "
                               "VALUES (?, 'sales_invoice', 'sales_invoice', ?, ?, 0, ?, 'pending')"),
                {*customer_id, id, remaining, number});
    }

    const QVariant redeemed_value = invoice.value(QStringLiteral("redeemed_points"));
    qint64 redeemed = 0;
    // Missing, null and 0 all mean that nothing is redeemed, so the strict reading below is used
    // only for a value that says something.
    if (!loose::is_falsy(redeemed_value)) {
      // 2.5 points are refused, never stored as 2.
      redeemed = require_int(redeemed_value, QStringLiteral("redeemed_points"));
    }
    // Redeeming comes before earning, so a sale cannot be paid for with the points it brings
    // itself. With a balance of 100, 80 redeemed and 15 earned, the customer gets a row of -80
    // with balance 20 and then, further down, a row of +15 with balance 35.
    if (redeemed > 0 && customer_id && *customer_id != kWalkInCustomer) {
      const auto row = c.execute(QStringLiteral("SELECT loyalty_points_balance FROM customers WHERE id = ?"),
                                 {*customer_id})
                           .fetchone();
      if (row) {
        const qint64 current = to_int((*row)[0], 0);
        // The discount was priced for every redeemed point: fewer points
        // than that (another till spent them meanwhile) cannot pay for it.
        if (redeemed > current) throw UserError(QStringLiteral("رصيد نقاط العميل لا يكفي"));
        const qint64 new_balance = current - redeemed;
        c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = ?, sync_status = 'pending' "
                                 "WHERE id = ?"),
                  {new_balance, *customer_id});
        // Points are stored signed, negative for redeeming, along with the balance they led to.
        // get_invoice tells earned from redeemed by that sign, and the cancellation undoes each
        // row by subtracting it.
        c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                                 "reference_type, reference_id, warehouse_id, notes, balance_after, sync_status) "
                                 "VALUES (?, ?, 'redeem', 'sales_invoice', ?, ?, ?, ?, 'pending')"),
                  {*customer_id, -redeemed, id, warehouse, QStringLiteral("استبدال نقاط في الفاتورة ") + number,
                   new_balance});
      }
    }

    // The "earn" type matters later: _return_points adds up exactly these rows to find how much a
    // return may take back. The balance is read afresh inside the call, so it already reflects the
    // points redeemed above.
    _add_loyalty_points(c, invoice.value(QStringLiteral("customer_id")),
                        invoice.contains(QStringLiteral("total")) ? total : QVariant(0), QStringLiteral("earn"),
                        kSaleKind, id, warehouse, QStringLiteral("نقاط مكتسبة من الفاتورة ") + number);
    _post_sale_journal(c, id, invoice, cost);
    // A false answer does not stop the sale. It means that cash was paid but the cashier has no
    // open shift to book it to, and the caller learns of it through the result.
    const bool cash_recorded = _record_sale_cash(c, id, invoice);

    append_audit_row(c, QStringLiteral("create"), QStringLiteral("sales_invoice"), id, number,
                     QStringLiteral("حفظ فاتورة بيع بقيمة ") +
                         money_text(require_double(total, QStringLiteral("total")), store_currency_decimals(c)),
                     acting_user(invoice), QString(), QString());
    const bool obligation = write_einvoice_obligation(c, invoice, QStringLiteral("sales_invoice"), id,
                                                      QStringLiteral("invoice_no"), QStringLiteral("invoice_date"));
    Record result{{"id", id}, {"invoice_no", number}};
    // The flag is added only when the obligation row was really written, so its absence covers
    // both a sale that had no obligation and one whose row failed.
    if (obligation) result.insert(EINVOICE_OBLIGATION_STORED, true);
    // Present only when the header named a cashier. True then also covers the cases with nothing
    // to move, such as a card payment or a sale on credit.
    if (invoice.contains(QStringLiteral("cashier_user_id"))) result.insert(QStringLiteral("cash_recorded"), cash_recorded);
    return result;
  }); });
}

// Books the sale as one balanced entry. With total 115, tax 15, paid 100, remaining 15 and cost
// 60, the debits are cash 100, receivable 15 and cost of goods 60; the credits are sales 100, tax
// 15 and inventory 60. Both sides come to 175. The balance depends on paid plus remaining being
// equal to the total in the header.
void SalesRepository::_post_sale_journal(Connection& c, qint64 invoice_id, const Record& invoice, double cost) {
  const double total = round3(amount_of(invoice, QStringLiteral("total")));
  const double tax = round3(amount_of(invoice, QStringLiteral("tax")));
  // Revenue is derived from the rounded total and tax instead of being read from the subtotal, so
  // revenue and tax add up to the total again. A discount is already inside the total and gets no
  // line of its own.
  const double revenue = round3(total - tax);
  const double paid = round3(amount_of(invoice, QStringLiteral("paid")));
  const double remaining = round3(amount_of(invoice, QStringLiteral("remaining")));
  // A journal line has one side, so the signed rest is split in two, of which at most one is above
  // 0. A remaining of -5, where total is 115 and paid is 120, gives a receivable credit of 5 and
  // no debit: 120 in cash against 100 sales, 15 tax and 5 owed to the customer.
  const double receivable_debit = std::max(remaining, 0.0);
  const double receivable_credit = std::max(-remaining, 0.0);
  // The whole paid amount goes to the one account of the header's payment method, even when the
  // payment rows list several methods.
  const QString cash_account = payment_account_code(text_of(invoice.value(QStringLiteral("payment_method"))));
  const QString number = text_of(require_key(invoice, QStringLiteral("invoice_no")));

  // The side is the key under which the amount is stored, "debit" or "credit", and every line
  // carries the invoice number as its description.
  auto line = [&](const QString& account, const char* side, double amount) {
    return PostingLine{{"account_code", account}, {side, amount}, {"description", number}};
  };
  const QList<PostingLine> lines = {
      line(cash_account, "debit", paid),
      line(ACCOUNT_AR, "debit", receivable_debit),
      line(ACCOUNT_SALES, "credit", revenue),
      line(ACCOUNT_VAT_PAYABLE, "credit", tax),
      line(ACCOUNT_AR, "credit", receivable_credit),
      line(ACCOUNT_COGS, "debit", cost),
      line(ACCOUNT_INVENTORY, "credit", cost),
  };
  // The kind and the id form the reference by which a cancellation finds the entry again, reads
  // its inventory credit and deletes it, so both have to match what _reverse_sale_effects uses.
  post_journal_entry(c, QStringLiteral("فاتورة بيع ") + number, kSaleKind, invoice_id, lines,
                     text_of(invoice.value(QStringLiteral("invoice_date"))));
}

// Gathers the ids by table, asks for all of them at once and then looks for gaps in a fixed order:
// warehouse, customer, user, products. Only the first gap is reported. Warehouse and products are
// required, while customer and user are checked only when they are given.
void SalesRepository::_check_references(Connection& c, const Record& document, const Records& items) {
  const QString warehouses = QStringLiteral("warehouses"), customers = QStringLiteral("customers"),
                users = QStringLiteral("users"), products = QStringLiteral("products");
  const qint64 warehouse =
      require_int(require_key(document, QStringLiteral("warehouse_id")), QStringLiteral("warehouse_id"));
  const auto customer = customer_of(document);
  const auto user = optional_id(document.value(QStringLiteral("created_by_user_id")), QStringLiteral("created_by_user_id"));
  QList<qint64> product_ids;
  for (const Record& item : items)
    product_ids << require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
  // One statement for all of them: from a till each is a round trip.
  catalog::IdsByTable wanted{{warehouses, {warehouse}}, {products, product_ids}};
  // An absent customer or user is not asked for at all, and the checks below test the optional
  // first, so a sale without a customer is not rejected as having an unknown one.
  if (customer) wanted.append({customers, {*customer}});
  if (user) wanted.append({users, {*user}});
  const QHash<QString, QSet<qint64>> known = catalog::existing_ids(c, wanted);
  if (!known.value(warehouses).contains(warehouse)) throw UserError(QStringLiteral("المستودع غير موجود"));
  if (customer && !known.value(customers).contains(*customer)) throw UserError(QStringLiteral("العميل غير موجود"));
  if (user && !known.value(users).contains(*user)) throw UserError(QStringLiteral("المستخدم غير موجود"));
  const QSet<qint64> known_products = known.value(products);
  // The ids were collected in item order, so the index leads back to the item, whose own
  // product_name can then be used in the message.
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (!known_products.contains(product_ids[i]))
      throw UserError(QStringLiteral("الصنف غير موجود: ") + text_of(items[i].value(QStringLiteral("product_name"))));
  }
}

// Opens a session of its own for callers that want to check before saving. The create methods call
// the other form directly because they are already inside a session and repeat the check there.
void SalesRepository::check_references(const Record& document, const Records& items) {
  db_session([&](Connection& c) { _check_references(c, document, items); });
}

namespace {

// The cash of a document whose header names `cashier_user_id`, as one
// movement of that user's open shift (cash methods, amount above 0); false
// when there was cash to move but the user has no open shift.
bool record_drawer_cash(Connection& c, const Record& document, const QString& amount_key, const QString& movement,
                        const QString& kind, qint64 id, const QString& number_key, const QString& note) {
  // True means that nothing is left unrecorded: no cashier, no cash method or no amount all count
  // as done. The shift is looked up only once there is real cash to move, so a card sale by
  // someone without an open shift gives no warning.
  const auto user = optional_id(document.value(QStringLiteral("cashier_user_id")), QStringLiteral("cashier_user_id"));
  if (!user) return true;
  if (!is_cash_method(text_of(document.value(QStringLiteral("payment_method"))))) return true;
  // Nothing paid (a credit sale) or refunded needs no shift.
  const double amount = amount_of(document, amount_key);
  if (amount <= 0.0) return true;
  const auto session = CashierRepository::_open_session_id(c, *user);
  if (!session) return false;
  // The amount is handed over as a positive number for sales and refunds alike. The direction is
  // carried by the movement name, "sale" or "cash_out", so a caller must pass the right name
  // rather than a sign.
  CashierRepository::_add_movement(c, *session, movement, amount, kind, id, text_of(document.value(number_key)), note);
  return true;
}

}  // namespace

// Books what was paid, not the total, so the part sold on credit never enters the drawer.
// cancel_sale later finds this movement by the same kind and id.
bool SalesRepository::_record_sale_cash(Connection& c, qint64 invoice_id, const Record& invoice) {
  return record_drawer_cash(c, invoice, QStringLiteral("paid"), QStringLiteral("sale"), kSaleKind, invoice_id,
                            QStringLiteral("invoice_no"), QStringLiteral("تحصيل فاتورة بيع"));
}

// Uses the refunded amount, so a return that is only credited to the customer's account moves no
// cash. The movement belongs to the cashier named by the return, who need not be the one who made
// the sale.
bool SalesRepository::_record_refund_cash(Connection& c, qint64 return_id, const Record& sales_return) {
  return record_drawer_cash(c, sales_return, QStringLiteral("refund_amount"), QStringLiteral("cash_out"), kReturnKind,
                            return_id, QStringLiteral("return_no"), QStringLiteral("رد مبلغ مرتجع مبيعات"));
}

// ---------------------------------------------------------------- loyalty

Record SalesRepository::_loyalty_settings(Connection& c) {
  QHash<QString, QVariant> stored;
  for (const Row& row : c.execute(QStringLiteral("SELECT key, value, value_type FROM system_settings WHERE key IN "
                                                 "('loyalty_enabled', 'loyalty_earn_amount', "
                                                 "'loyalty_points_per_amount', 'loyalty_min_invoice_total')")))
    stored.insert(row[0].toString(), row[1]);

  // Settles one setting in three ways: no row or blank text gives the setting's fallback,
  // unreadable text stops with an error naming the key and its text, and a readable number goes
  // through the bounds check. A typing error is thus reported and not silently replaced by a
  // default.
  auto number = [&](const QString& key) {
    // The lookup is dereferenced at once, so each key used with this helper has to have an entry
    // in the number settings.
    const NumberSetting& setting = *number_setting(key);
    const auto it = stored.constFind(key);
    if (it == stored.constEnd() || text_of(*it).trimmed().isEmpty()) return setting.fallback;
    // A setting's stored text; past its bounds, the setting's default.
    const std::optional<double> value = written_number(text_of(*it));
    if (!value) throw UserError(QStringLiteral("قيمة غير صحيحة للإعداد %1: %2").arg(key, text_of(*it)));
    return stored_setting_or_default(setting, *value);
  };
  // A missing row counts as "1", so the points scheme is on until someone stores a value that
  // turns it off.
  const bool enabled = is_truthy(stored.value(QStringLiteral("loyalty_enabled"), QStringLiteral("1")));
  return Record{{"enabled", enabled},
                {"earn_amount", number(QStringLiteral("loyalty_earn_amount"))},
                {"points_per_amount", number(QStringLiteral("loyalty_points_per_amount"))},
                {"min_invoice_total", number(QStringLiteral("loyalty_min_invoice_total"))}};
}

namespace {

// The points the completed returns of a sale took back, as a positive count.
qint64 points_taken_back(Connection& c, const QVariant& invoice_id) {
  // Points of a return are stored as negative numbers under the id of the return, not of the sale,
  // hence the join back through sales_returns and the turned sign. Two returns with rows of -4 and
  // -6 give 10. COALESCE makes a sale without returns 0 instead of null.
  return to_int(c.execute(QStringLiteral("SELECT COALESCE(SUM(-p.points), 0) FROM customer_points_transactions p "
                                         "JOIN sales_returns r ON r.id = p.reference_id "
                                         "WHERE p.reference_type = 'sales_return' AND p.transaction_type = 'return' "
                                         "AND r.invoice_id = ? AND r.status = 'completed'"),
                          {invoice_id})
                    .scalar(),
                0);
}

}  // namespace

void SalesRepository::_add_loyalty_points(Connection& c, const QVariant& customer_id, const QVariant& amount,
                                          const QString& transaction_type, const QString& reference_type,
                                          qint64 reference_id, const QVariant& warehouse_id, const QString& notes) {
  // Joins the two halves for the simple case. A return against a sale calls them separately,
  // because it has to adjust the count in between.
  if (const auto points = _loyalty_points_of(c, customer_id, amount))
    _write_loyalty_points(c, customer_id, *points, transaction_type, reference_type, reference_id, warehouse_id, notes);
}

// An empty result and 0 mean different things. Empty says that the scheme does not apply: no
// customer, the walk-in customer, or points switched off. Zero says that it applies but this
// amount is worth nothing. create_sales_return relies on the difference: a 0 still goes to
// _return_points, which may raise it when the last goods of a sale come back.
std::optional<qint64> SalesRepository::_loyalty_points_of(Connection& c, const QVariant& customer_id,
                                                          const QVariant& amount) {
  const std::optional<qint64> customer = optional_id(customer_id, QStringLiteral("customer_id"));
  if (!customer || *customer == kWalkInCustomer) return std::nullopt;
  const Record rules = _loyalty_settings(c);
  if (!rules.value(QStringLiteral("enabled")).toBool()) return std::nullopt;
  // Returns pass a negative amount. The size alone is compared with the minimum and turned into
  // points, and the sign is put back at the end, so a sale and a return of the same amount give
  // the same count in opposite directions.
  const double signed_amount = is_blank(amount) ? 0.0 : require_double(amount, QStringLiteral("amount"));
  const double amount_value = std::fabs(signed_amount);
  if (amount_value < rules.value(QStringLiteral("min_invoice_total")).toDouble()) return 0;
  // Division first, then truncation: 0.3 / 0.1 gives 2 points, not 3.
  const qint64 points = static_cast<qint64>(std::trunc(amount_value / rules.value(QStringLiteral("earn_amount")).toDouble() *
                                                       rules.value(QStringLiteral("points_per_amount")).toDouble()));
  if (points <= 0) return 0;
  return signed_amount < 0 ? -points : points;
}

// Applies a signed change to the balance without letting it fall below 0, and records the change
// that really took place. With a balance of 3 and a change of -5, the balance becomes 0 and the
// row says -3, so the stored points and balance_after stay in step.
void SalesRepository::_write_loyalty_points(Connection& c, const QVariant& customer_id, qint64 points,
                                            const QString& transaction_type, const QString& reference_type,
                                            qint64 reference_id, const QVariant& warehouse_id, const QString& notes) {
  const std::optional<qint64> customer = optional_id(customer_id, QStringLiteral("customer_id"));
  if (!customer || points == 0) return;
  const auto row =
      c.execute(QStringLiteral("SELECT loyalty_points_balance FROM customers WHERE id = ?"), {*customer}).fetchone();
  // A customer id without a row ends the call quietly, since there is no balance to change.
  if (!row) return;
  const qint64 current = to_int((*row)[0], 0);
  const qint64 new_balance = std::max<qint64>(current + points, 0);
  const qint64 actual = new_balance - current;
  // Reached when points should be taken from a balance that is already 0. Nothing moved, so
  // neither the customer nor the points history is touched.
  if (actual == 0) return;
  c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = ?, sync_status = 'pending' WHERE id = ?"),
            {new_balance, *customer});
  c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                           "reference_type, reference_id, warehouse_id, notes, balance_after, sync_status) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
            {*customer, actual, transaction_type, reference_type, reference_id, warehouse_id, notes, new_balance});
}

// Turns the points worked out from a return's amount into what may really be taken back. The
// caller must already have stored the return's lines, since they count in the test for a full
// return, but not yet its points row, which would count as taken already. If a sale earned 10 and
// three returns are each worth 3 by amount, the first two take 3 each and the last, completing the
// return, takes the remaining 4.
qint64 SalesRepository::_return_points(Connection& c, const QVariant& invoice_id, qint64 points) {
  const qint64 earned = to_int(c.execute(QStringLiteral("SELECT COALESCE(SUM(points), 0) FROM customer_points_transactions "
                                                        "WHERE reference_type = 'sales_invoice' AND reference_id = ? "
                                                        "AND transaction_type = 'earn'"),
                                         {invoice_id})
                                   .scalar(),
                               0);
  const qint64 taken = points_taken_back(c, invoice_id);
  // What is left is measured by the rows really written, so a return whose deduction was cut short
  // by an empty balance leaves more for the next one. The floor keeps it from going negative.
  const qint64 left = std::max<qint64>(earned - taken, 0);
  // Counts the products that still have a sold quantity not covered by completed returns; none
  // left means that the whole sale is back. Lines are added up by product first, because one
  // product may stand on several lines. The margin of 0.0005 absorbs the rounding of fractional
  // quantities.
  const bool whole_sale_back =
      to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM (SELECT product_id, SUM(quantity) AS sold FROM "
                                      "sales_invoice_items WHERE invoice_id = ? GROUP BY product_id) s "
                                      "WHERE s.sold - COALESCE((SELECT SUM(ri.quantity) FROM sales_return_items ri "
                                      "JOIN sales_returns r ON r.id = ri.return_id WHERE r.invoice_id = ? "
                                      "AND r.status = 'completed' AND ri.product_id = s.product_id), 0) > 0.0005"),
                       {invoice_id, invoice_id})
                 .scalar(),
             0) == 0;
  // A full return takes all that is left, whatever its own amount was worth. Otherwise the smaller
  // figure wins: with -6 asked and 4 left, the result is -4. A positive count passed in is treated
  // as 0, so a return never adds points.
  return -(whole_sale_back ? left : std::min(std::max<qint64>(-points, 0), left));
}

// ---------------------------------------------------------------- held sales

Record SalesRepository::hold_sale(Record& invoice, const Records& items) {
  // A repeat with the same key gets the first held sale back, as in create_sale. Held sales have a
  // number sequence of their own, so claiming a hold number does not use up an invoice number.
  const QString key = document_key(invoice);
  return store_once(HELD_SALE_KEYS, key, document_digest(invoice).toString(), [&] { return db_session([&](Connection& c) -> Record {
    if (std::optional<Record> stored = stored_document(c, HELD_SALE_KEYS, key)) return *stored;
    const QString hold_no = claim_document_number(c, kHoldSequence, invoice.value(QStringLiteral("hold_no")));
    invoice.insert(QStringLiteral("hold_no"), hold_no);
    QString invoice_no = text_of(invoice.value(QStringLiteral("invoice_no")));
    // This number is only previewed. It is stored with the held sale for display but not reserved,
    // so another sale may take it before this one is completed.
    if (invoice_no.isEmpty()) invoice_no = preview_document_number(c, kInvoiceSequence);
    invoice.insert(QStringLiteral("invoice_no"), invoice_no);
    const QVariant total = require_key(invoice, QStringLiteral("total"));
    const QVariant notes = invoice.value(QStringLiteral("notes"), QStringLiteral(""));

    // The figures are copied as they stand in the header, without recalculation, so that
    // get_held_sale can give the same sale back later.
    const qint64 held_id =
        c.execute(QStringLiteral("INSERT INTO held_sales_invoices (hold_no, invoice_no, customer_id, warehouse_id, "
                                 "subtotal, discount, tax, total, paid, remaining, payment_method, notes, sync_status, "
                                 "client_key, client_digest) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)"),
                  {hold_no, invoice_no, invoice.value(QStringLiteral("customer_id")),
                   require_key(invoice, QStringLiteral("warehouse_id")), require_key(invoice, QStringLiteral("subtotal")),
                   require_key(invoice, QStringLiteral("discount")), require_key(invoice, QStringLiteral("tax")), total,
                   require_key(invoice, QStringLiteral("paid")), require_key(invoice, QStringLiteral("remaining")),
                   require_key(invoice, QStringLiteral("payment_method")), notes, document_key_value(invoice),
                   document_digest(invoice)})
            .lastrowid();
    // The lines in one statement whatever their count: each is a round trip from a till.
    QList<QVariantList> lines;
    lines.reserve(items.size());
    for (const Record& item : items) {
      // The product code and name are stored with the line, so the held sale can be shown as it
      // was entered even if the product changes in the meantime.
      lines.append({held_id, require_key(item, QStringLiteral("product_id")),
                    item.value(QStringLiteral("product_code"), QStringLiteral("")),
                    require_key(item, QStringLiteral("product_name")), require_key(item, QStringLiteral("quantity")),
                    require_key(item, QStringLiteral("unit_price")), require_key(item, QStringLiteral("discount")),
                    require_key(item, QStringLiteral("line_total"))});
    }
    if (!lines.isEmpty())
      c.executemany(QStringLiteral("INSERT INTO held_sales_invoice_items (held_invoice_id, product_id, product_code, "
                                   "product_name, quantity, unit_price, discount, line_total, sync_status) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
                    lines);
    // The entry is filed under 'sales_invoice' but carries the id of the held row, which can equal
    // the id of a real invoice. Whoever reads the audit log by id has to look at the action too,
    // as kCancelJoin does with 'cancel'.
    append_audit_row(c, QStringLiteral("hold"), QStringLiteral("sales_invoice"), held_id, hold_no,
                     QStringLiteral("تعليق فاتورة بيع بقيمة ") +
                         money_text(require_double(total, QStringLiteral("total")), store_currency_decimals(c)),
                     acting_user(invoice), QString(), QString());
    return Record{{"id", held_id}, {"hold_no", hold_no}};
  }); });
}

Records SalesRepository::list_held_sales(const QString& term, std::optional<qint64> warehouse_id) {
  // A blank term becomes "%%", and the SQL compares its first parameter with that same text to let
  // all rows through. The text in the query, in the searching test and in this line must therefore
  // stay equal.
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  return db_session([&](Connection& c) {
    const bool searching = pattern != QLatin1String("%%");
    // Customer names are searched through the JSON list of readable names and not through the name
    // column, which is itself made readable only after the query. COUNT(i.id) ignores the empty
    // row of the left join, so a held sale without lines shows 0 and not 1.
    QString sql = QStringLiteral(
        "SELECT h.id, h.hold_no, h.hold_date, h.invoice_no, h.total, h.paid, h.remaining, h.payment_method, "
        "COALESCE(cu.name, '') AS customer_name, COUNT(i.id) AS items_count "
        "FROM held_sales_invoices h LEFT JOIN customers cu ON cu.id = h.customer_id "
        "LEFT JOIN held_sales_invoice_items i ON i.held_invoice_id = h.id "
        "WHERE (? = '%%' OR h.hold_no LIKE ? OR h.invoice_no LIKE ? OR h.customer_id IN "
        "(SELECT CAST(key AS INTEGER) FROM json_each(?) WHERE value LIKE ?)) ");
    // The order follows the question marks: the blank test, the hold number, the invoice number,
    // the names and the pattern for the names. A new condition in the text needs its parameter at
    // the same place.
    QVariantList params{pattern, pattern, pattern, names_for_search(c, searching), pattern};
    if (warehouse_id) {
      sql += QStringLiteral("AND h.warehouse_id = ? ");
      params << *warehouse_id;
    }
    // The limit applies after the filters, so an older held sale that falls outside the newest 200
    // can still be found with a narrower term.
    sql += QStringLiteral("GROUP BY h.id ORDER BY h.id DESC LIMIT 200");
    Records result;
    for (const Row& row : c.execute(sql, params)) {
      Record record = row.to_map();
      record.insert(QStringLiteral("customer_name"), CustomerRepository::_readable(record.value(QStringLiteral("customer_name"))));
      result.append(record);
    }
    return result;
  });
}

std::optional<Record> SalesRepository::get_held_sale(qint64 held_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    // The left join keeps a held sale readable when it has no customer; the name is then empty.
    auto header = c.execute(QStringLiteral("SELECT h.*, cu.name AS customer_name FROM held_sales_invoices h "
                                           "LEFT JOIN customers cu ON cu.id = h.customer_id WHERE h.id = ?"),
                            {held_id})
                      .fetchone_map();
    if (!header) return std::nullopt;
    header->insert(QStringLiteral("customer_name"), CustomerRepository::_readable(header->value(QStringLiteral("customer_name"))));
    // The name comes from the held line as it was entered, while the English name is looked up in
    // the product as it is now and is null when the product no longer exists.
    header->insert(QStringLiteral("items"),
                   maps_of(c.execute(QStringLiteral("SELECT i.product_id, i.product_code, i.product_name, "
                                                    "p.name_en AS product_name_en, i.quantity, i.unit_price, "
                                                    "i.discount, i.line_total FROM held_sales_invoice_items i "
                                                    "LEFT JOIN products p ON p.id = i.product_id "
                                                    "WHERE i.held_invoice_id = ? ORDER BY i.id"),
                                     {held_id})));
    return header;
  });
}

void SalesRepository::delete_held_sale(qint64 held_id, std::optional<qint64> user_id) {
  db_session([&](Connection& c) {
    // The number is read first because the row is gone by the time the audit entry is written.
    const auto row = c.execute(QStringLiteral("SELECT hold_no FROM held_sales_invoices WHERE id = ?"), {held_id}).fetchone();
    delete_unless_used(c, QStringLiteral("held_sales_invoices"), held_id);
    // Without a row there was nothing to delete, so no audit entry claims a deletion.
    if (!row) return;
    append_audit_row(c, QStringLiteral("delete"), QStringLiteral("held_sales_invoice"), held_id, text_of((*row)[0]),
                     QStringLiteral("حذف فاتورة معلقة"), catalog::id_param(user_id), QString(), QString());
  });
}

// ---------------------------------------------------------------- reading sales

SaleAfterReturns sale_after_returns(double total, double tax, double paid, double returned_total,
                                    double returned_tax, double refunded, int places) {
  return after_returns(total, tax, paid, returned_total, returned_tax, refunded, places);
}

// Only completed returns count towards the sums. The columns it adds are the helper values that
// the two functions below take out of each row, and the caller passes the column holding the sale
// id in its own query.
QString sale_returns_columns(const QString& sale_id_column) {
  return returns_columns(QStringLiteral("sales_returns"), QStringLiteral("sr"), QStringLiteral("sr.status = 'completed'"),
                         sale_id_column);
}

void list_after_returns(Record& row, int places, bool with_total) {
  // The helper values are taken out of the row before the early return, so a listed sale never
  // shows them, whether it has returns or not.
  const qint64 returns = to_int(row.take(QStringLiteral("returns_count")), 0);
  const double returned_total = to_double(row.take(QStringLiteral("returned_total")), 0.0);
  const double returned_tax = to_double(row.take(QStringLiteral("returned_tax")), 0.0);
  const double refunded = to_double(row.take(QStringLiteral("refunded")), 0.0);
  // A sale without returns is listed as stored (a cancelled one owes nothing).
  if (returns == 0) return;
  const SaleAfterReturns left =
      sale_after_returns(to_double(row.value(QStringLiteral("total")), 0.0), to_double(row.value(QStringLiteral("tax")), 0.0),
                         to_double(row.value(QStringLiteral("paid")), 0.0), returned_total, returned_tax, refunded, places);
  // Without this flag the row keeps the total and tax of the sale as it was made, while paid and
  // remaining still show what the returns left.
  if (with_total) {
    row.insert(QStringLiteral("total"), left.total);
    row.insert(QStringLiteral("tax"), left.tax);
  }
  row.insert(QStringLiteral("paid"), left.paid);
  row.insert(QStringLiteral("remaining"), left.remaining);
}

// Unlike list_after_returns, this passes both the row as sold and the figures after returns to
// list_paper_and_left, together with whether the sale is cancelled. The count of returns stays in
// the row here.
void list_sale_with_returns(Record& row, int places) {
  const double total = to_double(row.value(QStringLiteral("total")), 0.0);
  const double tax = to_double(row.value(QStringLiteral("tax")), 0.0);
  const double paid = to_double(row.value(QStringLiteral("paid")), 0.0);
  // Starts from the stored figures, including the stored remaining, so a sale without returns is
  // listed unchanged instead of being recalculated.
  AfterReturns left{total, tax, paid, to_double(row.value(QStringLiteral("remaining")), 0.0)};
  if (to_int(row.value(QStringLiteral("returns_count")), 0) > 0)
    left = sale_after_returns(total, tax, paid, to_double(row.take(QStringLiteral("returned_total")), 0.0),
                              to_double(row.take(QStringLiteral("returned_tax")), 0.0),
                              to_double(row.take(QStringLiteral("refunded")), 0.0), places);
  // Removes the helper columns for sales without returns too, where the branch above did not take
  // them out. Removing a key that is already gone does nothing.
  for (const char* key : {"returned_total", "returned_tax", "refunded"}) row.remove(QString::fromLatin1(key));
  list_paper_and_left(row, left, text_of(row.value(QStringLiteral("status"))) == QLatin1String("cancelled"), places);
}

Records SalesRepository::list_invoices(const QString& term, std::optional<qint64> warehouse_id) {
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  return db_session([&](Connection& c) {
    const bool searching = pattern != QLatin1String("%%");
    // The submission status and response come from subqueries, each picking the newest row,
    // because joining the submissions would repeat the sale for each attempt and inflate the
    // quantity sum. items_count is that sum of quantities, so 1.5 and 2 give 3.5, not a count of
    // lines.
    QString sql = QStringLiteral(
        "SELECT si.id, si.invoice_no, si.invoice_date, si.subtotal, si.discount, si.tax, si.total, si.paid, "
        "si.remaining, si.payment_method, si.status, si.security_signature, w.name AS warehouse_name, "
        "cu.name AS customer_name, COALESCE(u.full_name, al.new_value, '') AS cancelled_by_name, "
        "al.event_date AS cancelled_at, COALESCE(SUM(it.quantity), 0.0) AS items_count, "
        "(SELECT es.status FROM einvoicing_submissions es WHERE es.document_kind = 'sales_invoice' "
        "AND es.document_id = si.id ORDER BY es.id DESC LIMIT 1) AS einvoice_status, "
        "(SELECT es.response_json FROM einvoicing_submissions es WHERE es.document_kind = 'sales_invoice' "
        "AND es.document_id = si.id ORDER BY es.id DESC LIMIT 1) AS einvoice_response, ") +
        sale_returns_columns(QStringLiteral("si.id")) +
        QStringLiteral(
        " FROM sales_invoices si JOIN warehouses w ON w.id = si.warehouse_id "
        "LEFT JOIN customers cu ON cu.id = si.customer_id ") +
                  kCancelJoin +
                  QStringLiteral(
                      "LEFT JOIN sales_invoice_items it ON it.invoice_id = si.id "
                      "WHERE (? = '%%' OR si.invoice_no LIKE ? OR si.payment_method LIKE ? OR si.status LIKE ? OR "
                      "si.customer_id IN (SELECT CAST(key AS INTEGER) FROM json_each(?) WHERE value LIKE ?)) ");
    // The pattern stands four times before the names: once for the blank test, then for number,
    // payment method and status. The warehouse id, if there is one, has to come last because its
    // condition is appended to the end of the text.
    QVariantList params{pattern, pattern, pattern, pattern, names_for_search(c, searching), pattern};
    if (warehouse_id) {
      sql += QStringLiteral("AND si.warehouse_id = ? ");
      params << *warehouse_id;
    }
    sql += QStringLiteral("GROUP BY si.id ORDER BY si.id DESC LIMIT 200");
    Records result;
    // Read once before the loop, as it is the same for all rows.
    const int places = store_currency_decimals(c);
    for (const Row& row : c.execute(sql, params)) {
      Record record = row.to_map();
      const QVariant signature = record.take(QStringLiteral("security_signature"));
      // Checked against the row as stored, before the returns change its total below; the other
      // way round, a sale with returns would fail its own signature. "tampered" is put only into
      // the listed record, and the database keeps its status.
      if (!verify_invoice_signature(signed_fields(record), signature))
        record.insert(QStringLiteral("status"), QStringLiteral("tampered"));
      list_sale_with_returns(record, places);
      record.insert(QStringLiteral("customer_name"), CustomerRepository::_readable(record.value(QStringLiteral("customer_name"))));
      result.append(record);
    }
    return result;
  });
}

std::optional<Record> SalesRepository::get_invoice(qint64 invoice_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    // Gives the figures as stored, without subtracting returns; callers that need those ask
    // get_returns_for_invoice. An unknown id gives an empty result and not an error.
    auto invoice =
        c.execute(QStringLiteral("SELECT si.*, w.name AS warehouse_name, cu.name AS customer_name, "
                                 "cu.phone AS customer_phone, cu.loyalty_points_balance AS customer_points, "
                                 "COALESCE(u.full_name, al.new_value, '') AS cancelled_by_name, "
                                 "al.event_date AS cancelled_at FROM sales_invoices si "
                                 "JOIN warehouses w ON w.id = si.warehouse_id "
                                 "LEFT JOIN customers cu ON cu.id = si.customer_id ") +
                      kCancelJoin + QStringLiteral("WHERE si.id = ?"),
                  {invoice_id})
            .fetchone_map();
    if (!invoice) return std::nullopt;
    const QVariant signature = invoice->take(QStringLiteral("security_signature"));
    // Here the finding goes into a field of its own and the status stays readable, unlike in the
    // list. The signature itself has been taken out and does not reach the caller.
    invoice->insert(QStringLiteral("is_tampered"), !verify_invoice_signature(signed_fields(*invoice), signature));

    // One pass splits the signed points into two positive sums. An aggregate without GROUP BY
    // gives one row even when nothing matches, so the result can be read without a test, and
    // COALESCE turns its nulls into 0. Rows typed "cancel" are left out.
    const auto points = c.execute(QStringLiteral("SELECT COALESCE(SUM(CASE WHEN points > 0 THEN points END), 0), "
                                                 "COALESCE(SUM(CASE WHEN points < 0 THEN -points END), 0) "
                                                 "FROM customer_points_transactions "
                                                 "WHERE reference_type = 'sales_invoice' AND reference_id = ? "
                                                 "AND transaction_type IN ('earn', 'redeem')"),
                                  {invoice_id})
                            .fetchone();
    // A cancelled sale earned and redeemed nothing: its rows stand reversed.
    const bool cancelled = invoice->value(QStringLiteral("status")).toString() == QLatin1String("cancelled");
    invoice->insert(QStringLiteral("points_earned"), cancelled ? 0 : to_int((*points)[0], 0));
    invoice->insert(QStringLiteral("points_redeemed"), cancelled ? 0 : to_int((*points)[1], 0));
    // What its returns took back of what it earned.
    invoice->insert(QStringLiteral("points_returned"),
                    points_taken_back(c, invoice_id));
    invoice->insert(QStringLiteral("items"),
                    maps_of(c.execute(QStringLiteral("SELECT it.product_id, it.product_name, p.name_en AS product_name_en, "
                                                     "it.quantity, it.unit_price, it.discount, it.line_total "
                                                     "FROM sales_invoice_items it LEFT JOIN products p "
                                                     "ON p.id = it.product_id WHERE it.invoice_id = ? ORDER BY it.id"),
                                      {invoice_id})));
    invoice->insert(QStringLiteral("payments"),
                    maps_of(c.execute(QStringLiteral("SELECT method, amount FROM sales_payments WHERE invoice_id = ? "
                                                     "ORDER BY id"),
                                      {invoice_id})));
    // The phone number needs the same conversion as the name before it can be shown.
    for (const char* field : {"customer_name", "customer_phone"}) {
      const QString key = QString::fromLatin1(field);
      invoice->insert(key, CustomerRepository::_readable(invoice->value(key)));
    }
    return invoice;
  });
}

Record SalesRepository::get_returns_for_invoice(qint64 invoice_id) {
  return db_session([&](Connection& c) {
    QVariantMap items;
    QString latest_return_no;
    QString latest_notes;
    double latest_total = 0.0;
    // The header of a return is repeated for each of its lines, so only line values are added up
    // inside this loop. Completed returns come in order of id, which is what makes the last one
    // seen the latest.
    for (const Row& row : c.execute(QStringLiteral("SELECT r.return_no, r.notes, r.total, ri.product_id, ri.quantity, "
                                                   "ri.line_total FROM sales_returns r "
                                                   "JOIN sales_return_items ri ON ri.return_id = r.id "
                                                   "WHERE r.invoice_id = ? AND r.status = 'completed' ORDER BY r.id"),
                                    {invoice_id})) {
      // The map is keyed by the product id as text, because a QVariantMap takes only string keys;
      // callers have to look products up the same way. Lines of the same product from several
      // returns are merged into one entry.
      const QString product = QString::number(to_int(row["product_id"]));
      QVariantMap entry = items.value(product, QVariantMap{{"quantity", 0.0}, {"line_total", 0.0}}).toMap();
      entry.insert(QStringLiteral("quantity"), entry.value(QStringLiteral("quantity")).toDouble() + to_double(row["quantity"], 0.0));
      entry.insert(QStringLiteral("line_total"),
                   entry.value(QStringLiteral("line_total")).toDouble() + to_double(row["line_total"], 0.0));
      items.insert(product, entry);
      // Later rows overwrite earlier ones. Number and total are taken together from one return,
      // while the notes are followed separately, so they may come from an older return when the
      // newest has none.
      if (!text_of(row["return_no"]).isEmpty()) {
        latest_return_no = row["return_no"].toString();
        latest_total = to_double(row["total"], 0.0);
      }
      if (!text_of(row["notes"]).isEmpty()) latest_notes = row["notes"].toString();
    }
    // The money is summed in a query without the lines. Summed over the join above, a return of 30
    // with three lines would count as 90.
    const auto money = c.execute(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(refund_amount), 0), "
                                                "COALESCE(SUM(total), 0), COALESCE(SUM(tax), 0) FROM sales_returns "
                                                "WHERE invoice_id = ? AND status = 'completed'"),
                               {invoice_id})
                           .fetchone();
    return Record{{"items", items},
                  {"latest_return_no", latest_return_no},
                  {"latest_notes", latest_notes},
                  {"latest_total", latest_total},
                  {"returns_count", to_int((*money)[0], 0)},
                  {"refunded", to_double((*money)[1], 0.0)},
                  {"returned_total", to_double((*money)[2], 0.0)},
                  {"returned_tax", to_double((*money)[3], 0.0)}};
  });
}

Records SalesRepository::list_returns_for_invoice(qint64 invoice_id) {
  return db_session([&](Connection& c) {
    // Oldest first, and only completed returns. The lines are attached to the headers afterwards,
    // found by the id selected here, so that column must stay in the query.
    Records returns = c.execute(QStringLiteral("SELECT id, return_no, return_date, invoice_id, customer_id, subtotal, "
                                               "tax, total, refund_amount, notes FROM sales_returns "
                                               "WHERE invoice_id = ? AND status = 'completed' ORDER BY id"),
                                {invoice_id})
                          .fetchall_maps();
    attach_lines(c, returns,
                 QStringLiteral("SELECT product_id, product_name, quantity, unit_price, line_total "
                                "FROM sales_return_items WHERE return_id = ? ORDER BY id"));
    return returns;
  });
}

// ---------------------------------------------------------------- cancellation

void SalesRepository::cancel_sale(qint64 invoice_id, std::optional<qint64> user_id, const QString& user_name) {
  warm_signing_secret();
  db_session([&](Connection& c) {
    // The status is written first: that write takes the database's write
    // lock, so another device's cancellation or return cannot slip in
    // between the checks below and the reversal (stock given back twice).
    const qint64 marked =
        c.execute(QStringLiteral("UPDATE sales_invoices SET status = 'cancelled', paid = 0, remaining = 0, "
                                 "notes = TRIM(COALESCE(notes, '') || char(10) || ?), sync_status = 'pending' "
                                 "WHERE id = ? AND status <> 'cancelled'"),
                  {QStringLiteral("تم إلغاء الفاتورة بواسطة المدير"), invoice_id})
            .rowcount();
    // Reads the row after the update, which is fine because the update left the number, total,
    // date and signature alone. It also tells two cases apart that both changed no row: an unknown
    // sale is an error, a sale cancelled before is not.
    const auto invoice = c.execute(QStringLiteral("SELECT invoice_no, total, invoice_date, security_signature "
                                                  "FROM sales_invoices WHERE id = ?"),
                                   {invoice_id})
                             .fetchone();
    if (!invoice) throw UserError(QStringLiteral("فاتورة البيع غير موجودة"));
    if (marked == 0) return;  // cancelled already: nothing was changed
    const qint64 returns = to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM sales_returns WHERE invoice_id = ? "
                                                           "AND status = 'completed'"),
                                            {invoice_id})
                                      .scalar(),
                                  0);
    // This refusal and the ones below leave the function after the status was already written, so
    // they count on the session undoing that write. Do not catch them inside it.
    if (returns > 0) throw UserError(QStringLiteral("لا يمكن إلغاء فاتورة لها مرتجعات. ألغِ/راجع المرتجع أولاً"));
    // A sale the tax authority holds, or is about to receive, leaves the
    // books only through a return, whose credit note the authority gets too.
    const qint64 sent = to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM einvoicing_submissions "
                                                        "WHERE document_kind = 'sales_invoice' AND document_id = ? "
                                                        "AND status IN ('REPORTED', 'CLEARED', 'WARNING', 'PENDING', 'NOT_SENT')"),
                                         {invoice_id})
                                   .scalar(),
                               0);
    // 'NOT_SENT' is the status write_einvoice_obligation stores along with the sale, so the block
    // holds from the moment the sale is saved and not only after the authority has answered.
    if (sent > 0) throw UserError(SENT_INVOICE_CANCEL_MESSAGE);
    // Signing the cancelled sale would make altered figures look genuine:
    // it must still verify as the completed sale it was.
    if (!verify_invoice_signature(QVariantMap{{"id", invoice_id},
                                              {"total", (*invoice)["total"]},
                                              {"status", QStringLiteral("completed")},
                                              {"invoice_date", (*invoice)["invoice_date"]}},
                                  (*invoice)["security_signature"]))
      throw UserError(TAMPERED_INVOICE_MESSAGE);

    // Comes after the refusals, since it gives back stock and deletes bookings.
    _reverse_sale_effects(c, invoice_id);
    // The cash the drawer took for the sale is paid out of the canceller's
    // open shift in the same transaction; the sale's own movement stays in
    // its shift, so no shift's count is rewritten.
    CashierRepository::_take_back_movements(c, kSaleKind, invoice_id, text_of((*invoice)["invoice_no"]), user_id,
                                            QStringLiteral("رد نقدية فاتورة ملغاة"));
    // The status is part of the signature, so without this step the cancelled sale would show as
    // tampered. The total stays as it was sold; only paid and remaining were set to 0, and they
    // are not signed.
    store_signature(c, invoice_id,
                    signature_for(invoice_id, (*invoice)["total"], QStringLiteral("cancelled"), (*invoice)["invoice_date"]));
    // kCancelJoin finds this entry by action and id to show who cancelled the sale and when. The
    // user's name is stored as well, so the reading side has something to show when the user id
    // leads nowhere.
    append_audit_row(c, QStringLiteral("cancel"), QStringLiteral("sales_invoice"), invoice_id,
                     text_of((*invoice)["invoice_no"]), QStringLiteral("إلغاء فاتورة مبيعات بواسطة المدير"),
                     catalog::id_param(user_id), QStringLiteral("completed"),
                     user_name.isNull() ? QStringLiteral("") : user_name);
  });
}

// Takes back the stock, points, debt and journal of one sale. It reads the old movements and the
// old entry before deleting them, so those reads have to stay above the deletions.
void SalesRepository::_reverse_sale_effects(Connection& c, qint64 invoice_id) {
  const auto invoice = c.execute(QStringLiteral("SELECT warehouse_id, invoice_no FROM sales_invoices WHERE id = ?"),
                                 {invoice_id})
                           .fetchone_map();
  if (!invoice) return;
  const qint64 warehouse_id = to_int(invoice->value(QStringLiteral("warehouse_id")));

  // The goods come back with what the sale took out of inventory for them.
  // Movements stored before they carried that come back at the entry's
  // inventory credit, shared by the lines as their quantities at today's
  // averages.
  QList<QPair<qint64, double>> backs;  // product, quantity
  // The two lists are parallel: the value at an index is the cost returned with the product and
  // quantity at that index. Both branches below fill them the same way, with positive numbers.
  QList<double> values;
  const auto moves = InventoryRepository::valued_moves(c, kSaleKind, invoice_id);
  // A sale's moves are negative in quantity and value, so both are turned to positive here. When
  // there are no valued moves at all, the loop runs over an empty list and the branch below does
  // the work.
  for (const InventoryRepository::StockMove& move : moves.value_or(QList<InventoryRepository::StockMove>{})) {
    backs << QPair<qint64, double>{move.product_id, std::fabs(move.quantity)};
    values << -move.value;
  }
  if (!moves) {
    // The sale credited inventory, which reads as a negative amount, and the sign is turned to get
    // the cost to give back. This has to happen before the journal entry is deleted further down.
    const double cost = -posted_to_account(c, kSaleKind, invoice_id, ACCOUNT_INVENTORY);
    const QList<Row> lines =
        c.execute(QStringLiteral("SELECT i.product_id, ABS(COALESCE(i.quantity, 0)), COALESCE(p.average_cost, 0) "
                                 "FROM sales_invoice_items i LEFT JOIN products p ON p.id = i.product_id "
                                 "WHERE i.invoice_id = ? ORDER BY i.id"),
                  {invoice_id})
            .fetchall();
    double at_cost = 0.0;
    double quantities = 0.0;
    for (const Row& line : lines) {
      at_cost += to_double(line[1], 0.0) * std::max(to_double(line[2], 0.0), 0.0);
      quantities += to_double(line[1], 0.0);
    }
    for (const Row& line : lines) {
      const double quantity = to_double(line[1], 0.0);
      // For a cost of 90 and lines of 2 at an average of 10 and 1 at 40, the line costs are 20 and
      // 40 out of 60, so they get 30 and 60. If no product has an average above 0, the quantities
      // decide, giving 60 and 30. If those are 0 as well, the shares are 0. Negative averages
      // count as 0 so that no share turns negative.
      const double share = at_cost > 0 ? quantity * std::max(to_double(line[2], 0.0), 0.0) / at_cost
                                       : (quantities > 0 ? quantity / quantities : 0.0);
      backs << QPair<qint64, double>{to_int(line[0]), quantity};
      values << cost * share;
    }
  }
  double difference = 0.0;
  for (qsizetype i = 0; i < backs.size(); ++i) {
    // Each line is revalued before its own quantity is added to the stock, and the two calls must
    // keep that order. The amounts that could not be placed on stock are added up and posted at
    // the end.
    difference += InventoryRepository::revalue(c, backs[i].first, backs[i].second, values[i]);
    InventoryRepository::add_stock(c, backs[i].first, warehouse_id, backs[i].second);
  }

  // Row by row, oldest first, with the floor of 0 after every row. The
  // sale's rows stay; one more row per customer, typed "cancel", records the
  // change, so the newest row always carries the balance. Summaries leave
  // out every row of a cancelled sale: its points count as neither earned
  // nor used.
  QList<qint64> order;
  QHash<qint64, qint64> initial;
  QHash<qint64, qint64> running;
  for (const Row& row : c.execute(QStringLiteral("SELECT customer_id, points FROM customer_points_transactions "
                                                 "WHERE reference_type = 'sales_invoice' AND reference_id = ? "
                                                 "AND transaction_type IN ('earn', 'redeem') ORDER BY id"),
                                  {invoice_id})
                            .fetchall()) {
    const qint64 customer = to_int(row[0]);
    // The balance is read once per customer, at the first row. After that only the running figure
    // counts, and the starting one is kept to work out the total change.
    if (!running.contains(customer)) {
      order.append(customer);
      const qint64 balance = to_int(c.execute(QStringLiteral("SELECT loyalty_points_balance FROM customers WHERE id = ?"),
                                              {customer})
                                        .scalar(),
                                    0);
      initial.insert(customer, balance);
      running.insert(customer, balance);
    }
    // Subtracting a row undoes it: an earned +15 goes away and a redeemed -80 comes back. The
    // order matters because of the floor. From a balance of 10, undoing the redeemed row first
    // gives 90 and then 75; undoing the earned row first would give 0 and then 80.
    running[customer] = std::max<qint64>(running[customer] - to_int(row[1], 0), 0);
  }
  const QString number = text_of(invoice->value(QStringLiteral("invoice_no")));
  for (qint64 customer : order) {
    const qint64 change = running.value(customer) - initial.value(customer);
    // If undoing the rows leads back to the same balance, there is no change to record.
    if (change == 0) continue;
    c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = ?, sync_status = 'pending' WHERE id = ?"),
              {running.value(customer), customer});
    c.execute(QStringLiteral("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, "
                             "reference_type, reference_id, warehouse_id, notes, balance_after, sync_status) "
                             "VALUES (?, ?, ?, 'sales_invoice', ?, ?, ?, ?, 'pending')"),
              {customer, change, QStringLiteral("cancel"), invoice_id, warehouse_id,
               QStringLiteral("إلغاء الفاتورة ") + number, running.value(customer)});
  }

  // The movements are deleted only now because their values were needed above. The table names
  // come from this fixed list, since a name cannot be passed as a bound parameter.
  for (const char* table : {"stock_movements", "customer_transactions"}) {
    c.execute(QStringLiteral("DELETE FROM %1 WHERE reference_type = 'sales_invoice' AND reference_id = ?")
                  .arg(QLatin1String(table)),
              {invoice_id});
  }
  // Has to come before the small entry below. That one is posted under the same kind and id, so
  // deleting afterwards would remove it as well.
  delete_journal_for_reference(c, kSaleKind, invoice_id);
  // What the goods' cost leaves with no stock to carry it is the
  // cancellation's own small entry.
  const QList<PostingLine> stock_lines = InventoryRepository::stock_difference_lines(c, difference, number);
  if (!stock_lines.isEmpty())
    post_journal_entry(c, QStringLiteral("فرق تكلفة إلغاء فاتورة بيع ") + number, kSaleKind, invoice_id, stock_lines);
}

// ---------------------------------------------------------------- sales returns

Record SalesRepository::create_sales_return(Record& sales_return, const Records& items) {
  // As with a sale, the caller's record is completed in place, with the date here and the return
  // number later.
  if (is_blank(sales_return.value(QStringLiteral("return_date")))) sales_return.insert(QStringLiteral("return_date"), local_now());
  warm_signing_secret();
  const QString key = document_key(sales_return);

  return store_once(SALES_RETURN_KEYS, key, document_digest(sales_return).toString(), [&] { return db_session([&](Connection& c) -> Record {
    hold_write_lock(c);
    // Answering a repeat here, before the checks, matters: the return stored the first time
    // already counts against the sale, so the same return sent again would otherwise be refused
    // for its quantities or its expected count.
    if (std::optional<Record> stored = stored_document(c, SALES_RETURN_KEYS, key)) return *stored;
    const QVariant invoice_value = sales_return.value(QStringLiteral("invoice_id"));
    // A return may stand without a sale. It then skips the signature, the status change and the
    // quantity limit, and its points follow from its amount alone.
    const bool has_invoice = !is_blank(invoice_value);
    _check_references(c, sales_return, items);
    const QString number = claim_document_number(c, kReturnSequence, sales_return.value(QStringLiteral("return_no")));
    sales_return.insert(QStringLiteral("return_no"), number);
    if (has_invoice) {
      // A sale whose signed figures were altered takes no return: storing
      // one would sign the altered figures again.
      const auto signed_row =
          c.execute(QStringLiteral("SELECT id, total, status, invoice_date, security_signature FROM sales_invoices "
                                   "WHERE id = ?"),
                    {invoice_value})
              .fetchone_map();
      // Verified before the status is changed below, because the status is part of what was
      // signed. A cancelled or unknown sale is let through at this point so that the later checks
      // can refuse it with the message that fits.
      if (signed_row && signed_row->value(QStringLiteral("status")).toString() != QLatin1String("cancelled") &&
          !verify_invoice_signature(signed_fields(*signed_row),
                                                  signed_row->value(QStringLiteral("security_signature"))))
        throw UserError(TAMPERED_INVOICE_MESSAGE);
      // The return was valued against the returns stored so far; another
      // return stored since then makes that valuation stale.
      const QVariant expected = sales_return.value(QStringLiteral("expected_returns_count"));
      // The check is skipped when the header gives no expected count. A value that cannot be read
      // becomes -1, which no count can equal, so the return is refused rather than let through.
      if (expected.isValid() && !expected.isNull() &&
          to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM sales_returns WHERE invoice_id = ? "
                                          "AND status = 'completed'"),
                           {invoice_value})
                     .scalar(),
                 0) != to_int(expected, -1))
        throw UserError(QStringLiteral("سُجّل مرتجع آخر لهذه الفاتورة أثناء الحفظ؛ أعد فتح الفاتورة وحاول مجددًا"));
      // Only a completed (or already partly returned) sale takes returns: a
      // cancelled one has put its goods back already. Marking the invoice
      // first takes the write lock, so its status and the quantities checked
      // below cannot change under us before the return is stored.
      const qint64 marked =
          c.execute(QStringLiteral("UPDATE sales_invoices SET status = 'returned', notes = COALESCE(notes, '') || "
                                   "char(10) || ? WHERE id = ? AND status IN ('completed', 'returned')"),
                    {QStringLiteral("تم إرجاع صنف/أصناف بموجب المرتجع رقم ") + number, invoice_value})
              .rowcount();
      // No row was marked, and a second look finds out why: the sale is unknown, cancelled, or in
      // some other state that takes no returns. Each gets its own message.
      if (marked == 0) {
        const auto status =
            c.execute(QStringLiteral("SELECT status FROM sales_invoices WHERE id = ?"), {invoice_value}).fetchone();
        if (!status) throw UserError(QStringLiteral("فاتورة البيع غير موجودة"));
        if ((*status)[0].toString() == QLatin1String("cancelled"))
          throw UserError(QStringLiteral("لا يمكن إرجاع أصناف من فاتورة ملغاة"));
        throw UserError(QStringLiteral("لا يمكن إرجاع أصناف من فاتورة غير مكتملة"));
      }
    }
    // Sits between the lock and the INSERT on purpose. Run later, the new return's own lines would
    // already count as returned and be held against it.
    _validate_return_quantities(c, invoice_value, items);
    const QVariant warehouse = require_key(sales_return, QStringLiteral("warehouse_id"));
    const qint64 warehouse_id = require_int(warehouse, QStringLiteral("warehouse_id"));
    const QVariant total = require_key(sales_return, QStringLiteral("total"));
    const QVariant refund = require_key(sales_return, QStringLiteral("refund_amount"));

    // Stored as 'completed' straight away, the status that the quantity check, the points and the
    // return summaries look for.
    const qint64 id =
        c.execute(QStringLiteral("INSERT INTO sales_returns (return_no, return_date, invoice_id, customer_id, "
                                 "warehouse_id, subtotal, tax, total, refund_amount, status, notes, sync_status, "
                                 "client_key, client_digest) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, 'pending', ?, ?)"),
                  {number, sales_return.value(QStringLiteral("return_date")), invoice_value,
                   sales_return.value(QStringLiteral("customer_id")), warehouse,
                   require_key(sales_return, QStringLiteral("subtotal")), require_key(sales_return, QStringLiteral("tax")),
                   total, refund, sales_return.value(QStringLiteral("notes"), QStringLiteral("")),
                   key.isEmpty() ? QVariant() : QVariant(key), document_digest(sales_return)})
            .lastrowid();

    // The status became 'returned' above, so the old signature no longer fits the row. Total and
    // date are unchanged and are read from the database, not from the return. A second return
    // signs the same values again.
    if (has_invoice) {
      const auto stored = c.execute(QStringLiteral("SELECT id, total, invoice_date FROM sales_invoices WHERE id = ?"),
                                    {invoice_value})
                              .fetchone();
      if (stored) {
        const qint64 invoice_id = to_int((*stored)[0]);
        store_signature(c, invoice_id,
                        signature_for(invoice_id, (*stored)[1], QStringLiteral("returned"), (*stored)[2]));
      }
    }

    // The lines and their stock in three statements whatever their count.
    QList<QVariantList> lines;
    QList<InventoryRepository::StockMove> moves;
    for (const Record& item : items) {
      const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
      const QVariant quantity = require_key(item, QStringLiteral("quantity"));
      lines.append({id, product_id, require_key(item, QStringLiteral("product_name")), quantity,
                    require_key(item, QStringLiteral("unit_price")), require_key(item, QStringLiteral("line_total"))});
      // Goods come in, so the quantity is made positive whatever sign the line had; the line
      // itself keeps the value as given.
      moves.append({product_id, std::fabs(require_double(quantity, QStringLiteral("quantity")))});
    }
    if (!lines.isEmpty()) {
      c.executemany(QStringLiteral("INSERT INTO sales_return_items (return_id, product_id, product_name, quantity, "
                                   "unit_price, line_total, sync_status) VALUES (?, ?, ?, ?, ?, ?, 'pending')"),
                    lines);
    }
    // The goods come back at their products' averages.
    const QList<double> values = InventoryRepository::value_at_average(c, moves);
    for (qsizetype i = 0; i < moves.size(); ++i) moves[i].value = values[i];
    // Incoming values are positive, so no sign is turned here, unlike in create_sale. The cost
    // follows today's average and can differ from what the sale took out, whereas a cancellation
    // gives back the amount taken at the time.
    const double cost = compensated_sum(values);
    InventoryRepository::move_stock_lines(c, warehouse_id, moves, kReturnKind, kReturnKind, id, number);

    // The part of the return that is not paid out lowers what the customer owes: a total of 115
    // with 100 refunded leaves a credit of 15. Rounding keeps a tiny leftover of the subtraction
    // from creating a row for next to nothing.
    const double credit = round3(require_double(total, QStringLiteral("total")) -
                                 (is_blank(refund) ? 0.0 : require_double(refund, QStringLiteral("refund_amount"))));
    const QVariant customer = sales_return.value(QStringLiteral("customer_id"));
    if (!is_blank(customer) && credit > 0) {
      c.execute(QStringLiteral("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, "
                               "reference_id, debit, credit, notes, sync_status) "
                               "VALUES (?, 'sales_return', 'sales_return', ?, 0, ?, ?, 'pending')"),
                {customer, id, credit, number});
    }

    // Against a sale the points taken back add up to what it earned.
    if (auto points = _loyalty_points_of(c, customer, -amount_of(sales_return, QStringLiteral("total")))) {
      // Needs the return's lines to be stored and its points row not yet written, so it has to
      // stay between those two steps. A count of 0 is passed on as well, because the return that
      // completes a sale may still have to take the rest.
      if (has_invoice) points = _return_points(c, invoice_value, *points);
      _write_loyalty_points(c, customer, *points, QStringLiteral("return"), kReturnKind, id, warehouse,
                            QStringLiteral("خصم نقاط بسبب المرتجع ") + number);
    }
    _post_sales_return_journal(c, id, sales_return, cost);
    const bool obligation = write_einvoice_obligation(c, sales_return, QStringLiteral("sales_return"), id,
                                                      QStringLiteral("return_no"), QStringLiteral("return_date"));
    Record result{{"id", id}, {"return_no", number}};
    if (obligation) result.insert(EINVOICE_OBLIGATION_STORED, true);
    // The refund movement is booked only when the header names a cashier. If that user has no open
    // shift, the return is still stored and the result says false.
    if (sales_return.contains(QStringLiteral("cashier_user_id")))
      result.insert(QStringLiteral("cash_recorded"), _record_refund_cash(c, id, sales_return));
    return result;
  }); });
}

void SalesRepository::_validate_return_quantities(Connection& c, const QVariant& invoice_id, const Records& items) {
  // Without a sale there is no sold quantity to measure against, so the lines are accepted as they
  // are.
  if (is_blank(invoice_id)) return;
  QHash<qint64, double> sold;
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, SUM(quantity) FROM sales_invoice_items "
                                                 "WHERE invoice_id = ? GROUP BY product_id"),
                                  {invoice_id}))
    sold.insert(to_int(row[0]), to_double(row[1], 0.0));
  QHash<qint64, double> returned;
  // Quantities of earlier completed returns, added up by product. The return being saved is not
  // among them, as it has not been written yet.
  for (const Row& row : c.execute(QStringLiteral("SELECT ri.product_id, SUM(ri.quantity) FROM sales_return_items ri "
                                                 "JOIN sales_returns r ON r.id = ri.return_id "
                                                 "WHERE r.invoice_id = ? AND r.status = 'completed' "
                                                 "GROUP BY ri.product_id"),
                                  {invoice_id}))
    returned.insert(to_int(row[0]), to_double(row[1], 0.0));

  // Lines of one product are added up, so two lines cannot each take the
  // whole returnable quantity.
  QList<qint64> order;
  QHash<qint64, double> requested;
  QHash<qint64, QString> names;
  for (const Record& item : items) {
    const QVariant product_value = require_key(item, QStringLiteral("product_id"));
    const qint64 product = require_int(product_value, QStringLiteral("product_id"));
    // Keeps the products in the order in which they first appear, so the first one over the limit
    // is the one reported. The name comes from that first line, or the product id stands in when
    // the line has no name.
    if (!requested.contains(product)) {
      order.append(product);
      names.insert(product, item.contains(QStringLiteral("product_name"))
                                ? text_of(item.value(QStringLiteral("product_name")))
                                : loose::text_form(product_value));
    }
    requested[product] += std::fabs(require_double(require_key(item, QStringLiteral("quantity")), QStringLiteral("quantity")));
  }
  for (qint64 product : order) {
    const double wanted = requested.value(product);
    const double available = sold.value(product, 0.0) - returned.value(product, 0.0);
    // With 5 sold and 2 returned, 3 are available; two lines of 2 ask for 4 together and are
    // refused with 3 named as the limit. A product that was not on the sale has 0 available. The
    // margin lets quantities through that differ only by rounding, and it matches the one in
    // _return_points.
    if (wanted > available + 0.0005) {
      throw UserError(QStringLiteral("لا يمكن إرجاع ") + format_g(wanted) + QStringLiteral(" من الصنف ") +
                      names.value(product) + QStringLiteral("؛ المتاح للإرجاع ") + format_g(std::max(available, 0.0)) +
                      QStringLiteral(" فقط"));
    }
  }
}

// Mirrors the sale's entry. With total 115, tax 15, refund 100 and cost 60, the debits are sales
// 100, tax 15 and inventory 60, and the credits are the paying account 100, receivable 15 and cost
// of goods 60: 175 on each side.
void SalesRepository::_post_sales_return_journal(Connection& c, qint64 return_id, const Record& sales_return,
                                                 double cost) {
  const double total = round3(amount_of(sales_return, QStringLiteral("total")));
  const double tax = round3(amount_of(sales_return, QStringLiteral("tax")));
  const double revenue = round3(total - tax);
  // A header without this key counts as refunded in full, while a key with an empty or null value
  // counts as nothing refunded. The two differ in where the money is booked, the paying account or
  // the customer's.
  const double refund =
      round3(sales_return.contains(QStringLiteral("refund_amount")) ? amount_of(sales_return, QStringLiteral("refund_amount"))
                                                                    : total);
  // Taken from the rounded total and refund, so the two credits add up to the total and the entry
  // balances.
  const double receivable_credit = round3(total - refund);
  const QString number = text_of(require_key(sales_return, QStringLiteral("return_no")));
  // The money goes back the way the sale took it: a card sale's refund
  // leaves the bank, not the drawer.
  const QString refund_account = payment_account_code(text_of(sales_return.value(QStringLiteral("payment_method"))));

  auto line = [&](const QString& account, const char* side, double amount) {
    return PostingLine{{"account_code", account}, {side, amount}, {"description", number}};
  };
  const QList<PostingLine> lines = {
      line(ACCOUNT_SALES, "debit", revenue),        line(ACCOUNT_VAT_PAYABLE, "debit", tax),
      line(refund_account, "credit", refund),       line(ACCOUNT_AR, "credit", receivable_credit),
      line(ACCOUNT_INVENTORY, "debit", cost),       line(ACCOUNT_COGS, "credit", cost),
  };
  // Filed under the id of the return, not of the sale, so each return has an entry of its own,
  // dated with the return's date.
  post_journal_entry(c, QStringLiteral("مرتجع بيع ") + number, kReturnKind, return_id, lines,
                     text_of(sales_return.value(QStringLiteral("return_date"))));
}

}  // namespace tarnu
