/*
 * Stores, edits, cancels and lists purchase invoices and records returns against them, keeping
 * four things in step: the document rows, the stock movements with their average costs, the
 * supplier's account and the journal. A write runs in one db_session, which takes the write lock,
 * checks the input, stores the document, applies the stock effects, and hands the cost difference
 * those effects return to the journal posting. An edit or a cancellation first takes the stored
 * effects back through _reverse_purchase_effects, which finds them by reference type and document
 * id. A return is bounded by what its invoice still has, and an invoice with standing returns can
 * be neither edited nor cancelled. Returns leave the invoice's stored figures alone; list_invoices
 * works out what remains when it reads.
 */
#include "accounting_pos/repositories/purchase_repository.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/returns_columns.h"

namespace tarnu {

using catalog::is_blank;
using catalog::require_double;
using catalog::require_int;
using catalog::require_figure;
using catalog::require_key;
using catalog::require_row;
using catalog::text_of;

namespace {

// Counter names for document numbers. The preview and the claim of a number must use the same
// name, or the number shown beforehand would come from a different series than the one stored.
const QString kInvoiceSequence = QStringLiteral("purchase_invoice");
const QString kReturnSequence = QStringLiteral("purchase_return");
// Reference type (and ledger transaction type) of each document.
const QString kInvoiceKind = QStringLiteral("purchase_invoice");
// Movements, supplier transactions and journal entries are stored under these kinds together with
// the document id. The reversal of an invoice finds its rows by the same pair, so changing the
// text would leave rows already stored out of its reach.
const QString kReturnKind = QStringLiteral("purchase_return");
// Stock movement types.
const QString kPurchaseMovement = QStringLiteral("purchase");
const QString kReturnMovement = QStringLiteral("purchase_return");

// Smallest amount or quantity that counts (journal lines, returnable quantity).
constexpr double kTolerance = 0.0005;

const QString kInvoiceNotFound = QStringLiteral("فاتورة الشراء غير موجودة");

// A figure for the journal: blank reads as 0, anything else must be a number.
double amount_of(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  if (is_blank(value)) return 0.0;
  // Three decimals, the precision at which the goods' value is also rounded before it is shared
  // among the lines, so the journal and the stock start from equal figures.
  return round3(require_double(value, key));
}

// Text of a value that may be absent or null; absent gives the empty text.
QVariant text_or_empty(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  // A missing key yields an invalid QVariant, and so does a default-constructed one; both become
  // empty text. A valid QVariant that holds a null is passed on as it is.
  return value.isValid() ? value : QVariant(QString());
}

// A value given by the caller, or null when it is absent, null or blank text.
QVariant given_value(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return QVariant();
  // Only text is tested for blankness, so a number such as 0 still counts as given.
  if (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty()) return QVariant();
  return value;
}

// A date given by the caller, or null to let the database or the posting
// choose; blank text counts as no date.
QVariant given_date(const Record& record, const QString& key) { return given_value(record, key); }

// An optional reference (invoice, supplier): blank values are stored as null.
QVariant optional_reference(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  if (is_blank(value)) return QVariant();
  return require_int(value, key);
}

// Quantities in messages: up to three decimals, no trailing zeros.
QString quantity_text(double value) {
  // 2.5 becomes "2.500" and then "2.5"; 10 becomes "10.000", then "10." and then "10". The zeros
  // are cut before the point, which stops the loop from turning 10 into 1. A tiny negative such as
  // -0.0001 ends as "-0" and is shown as "0".
  QString text = format_fixed(value, 3);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString invoice_status(Connection& c, qint64 invoice_id) {
  // This is also the existence check for edit, cancellation and return: an id with no row gives no
  // scalar and ends in the not-found error, so the code after the call can rely on the invoice
  // being there.
  const QVariant status =
      c.execute(QStringLiteral("SELECT status FROM purchase_invoices WHERE id = ?"), {invoice_id}).scalar();
  if (!status.isValid() || status.isNull()) throw UserError(kInvoiceNotFound);
  return status.toString();
}

qint64 active_return_count(Connection& c, qint64 invoice_id) {
  // A standing return has already taken part of the invoice's goods out of stock. Reversing the
  // whole invoice on top of it would take them out twice, which is why edit and cancellation both
  // refuse when this is above zero. Cancelled returns do not count.
  return to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM purchase_returns WHERE invoice_id = ? "
                                         "AND status != 'cancelled'"),
                          {invoice_id})
                    .scalar());
}

// Refuses what no shop can mean before anything is written: a warehouse,
// supplier or product that does not exist, figures that are not finite or
// beyond any shop's scale, and a line of no or negative quantity.
void check_document(Connection& c, const Record& document, const Records& items, const QStringList& amounts,
                    bool supplier_required) {
  require_row(c, QStringLiteral("warehouses"),
              require_int(require_key(document, QStringLiteral("warehouse_id")), QStringLiteral("warehouse_id")),
              QStringLiteral("المستودع غير موجود"));
  // Invoices pass supplier_required as true and returns as false, but a supplier that is named
  // must exist in either case.
  const QVariant supplier = document.value(QStringLiteral("supplier_id"));
  if (supplier_required && is_blank(supplier)) throw UserError(QStringLiteral("اختر المورد"));
  if (!is_blank(supplier))
    require_row(c, QStringLiteral("suppliers"), require_int(supplier, QStringLiteral("supplier_id")),
                QStringLiteral("المورد غير موجود"));
  for (const QString& key : amounts) {
    const QVariant value = document.value(key);
    if (!is_blank(value)) require_figure(value, key);
  }
  // A blank discount or subtotal reads as 0, so a discount without a subtotal is refused once it
  // passes the tolerance. With a subtotal of 100, a discount of 100.0004 passes as rounding noise
  // and 100.001 is refused. A document that carries no discount skips the comparison.
  const double discount = is_blank(document.value(QStringLiteral("discount")))
                              ? 0.0
                              : require_double(document.value(QStringLiteral("discount")), "discount");
  const double subtotal = is_blank(document.value(QStringLiteral("subtotal")))
                              ? 0.0
                              : require_double(document.value(QStringLiteral("subtotal")), "subtotal");
  if (discount > 0 && discount - subtotal > kTolerance) {
    throw UserError(QStringLiteral("خصم الفاتورة (%1) لا يمكن أن يتجاوز إجمالي الفاتورة (%2)")
                        .arg(money_text(discount, store_currency_decimals(c)), money_text(subtotal, store_currency_decimals(c))));
  }
  // Ids are collected in line order with repeats kept, because the loop below pairs product_ids[i]
  // with items[i].
  QList<qint64> product_ids;
  for (const Record& item : items)
    product_ids << require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
  // One statement for every line: from a till each is a round trip.
  const QSet<qint64> known =
      catalog::existing_ids(c, {{QStringLiteral("products"), product_ids}}).value(QStringLiteral("products"));
  for (qsizetype i = 0; i < items.size(); ++i) {
    const Record& item = items[i];
    const QString name = text_of(item.value(QStringLiteral("product_name")));
    if (!known.contains(product_ids[i])) throw UserError(QStringLiteral("الصنف غير موجود: ") + name);
    // Written as "not greater than zero" rather than "zero or less", so that a value which
    // compares as false with everything would be refused too.
    if (!(require_figure(require_key(item, QStringLiteral("quantity")), QStringLiteral("quantity")) > 0))
      throw UserError(QStringLiteral("كمية الصنف %1 يجب أن تكون أكبر من صفر").arg(name));
    if (require_figure(require_key(item, QStringLiteral("unit_cost")), QStringLiteral("unit_cost")) < 0)
      throw UserError(QStringLiteral("تكلفة الصنف %1 لا يمكن أن تكون سالبة").arg(name));
    for (const char* key : {"discount", "line_total"}) {
      // Both may be left blank at this point, and their sign is not tested. A negative line total
      // later weighs as 0 when the goods' value is shared out.
      const QVariant value = item.value(QLatin1String(key));
      if (!is_blank(value)) require_figure(value, QLatin1String(key));
    }
  }
}

// The VAT rate an invoice was saved at (percent, 0 to 100), null when it
// was saved by amount.
QVariant stored_rate(const Record& invoice) {
  // Called while the parameters of the INSERT or UPDATE are being built, so a rate out of range
  // throws before that statement runs. A null rate is what makes get_invoice look for a fitting
  // shop rate when the invoice is read back.
  const QVariant rate = invoice.value(QStringLiteral("tax_rate"));
  if (is_blank(rate)) return QVariant();
  const double percent = require_figure(rate, QStringLiteral("tax_rate"));
  if (percent < 0 || percent > 100) throw UserError(QStringLiteral("نسبة الضريبة يجب أن تكون بين 0 و 100"));
  return percent;
}

// The header keys that check_document tests as figures, one list for each kind of document. An
// amount added to the invoice or return header needs its key here to be checked before the first
// write.
const QStringList kInvoiceAmounts = {QStringLiteral("subtotal"), QStringLiteral("discount"), QStringLiteral("tax"),
                                     QStringLiteral("total"),    QStringLiteral("paid"),     QStringLiteral("remaining")};
// A return has no paid or remaining of its own: refund_amount is what came back in money, and the
// rest of the total is set against the supplier's account.
const QStringList kReturnAmounts = {QStringLiteral("subtotal"), QStringLiteral("tax"), QStringLiteral("total"),
                                    QStringLiteral("refund_amount")};

// What each line brings into inventory or takes out: its share, by line
// total, of the goods' value (`goods`). Lines of no value at all share by
// quantity.
QList<double> line_values(double goods, const QList<QPair<double, double>>& lines /* quantity, line total */) {
  // Goods of 90 over line totals of 60 and 40 give 54 and 36, so an invoice discount is spread by
  // line total. When no line has a positive total, goods of 8 over quantities 1 and 3 give 2 and
  // 6. If the quantities are all zero as well, each share is 0, which avoids dividing by zero.
  double totals = 0.0;
  double quantities = 0.0;
  for (const auto& [quantity, line_total] : lines) {
    totals += std::max(line_total, 0.0);
    quantities += std::fabs(quantity);
  }
  QList<double> values;
  for (const auto& [quantity, line_total] : lines) {
    if (totals > 0)
      values << goods * std::max(line_total, 0.0) / totals;
    else
      values << (quantities > 0 ? goods * std::fabs(quantity) / quantities : 0.0);
  }
  return values;
}

// The shares rounded to the currency, the rounding carried from line to
// line, so that together they are exactly the goods' value the journal
// posts (`values` as line_values gives them).
QList<double> rounded_shares(const QList<double>& values, double goods, int places) {
  // Goods of 10 over three equal lines at two decimals: the running sums 3.333 and 6.667 round to
  // 3.33 and 6.67 and the last is set to 10, so the shares are 3.33, 3.34 and 3.33. Rounding each
  // share by itself would give 9.99 and leave 0.01 in the journal that no line carries.
  QList<double> rounded;
  double shared = 0.0;
  double running = 0.0;
  for (qsizetype i = 0; i < values.size(); ++i) {
    shared += values[i];
    // The last line closes on `goods` itself and not on a rounded sum, so the total stays right
    // even where `goods` has more decimals than the currency.
    const double reached = i + 1 == values.size() ? goods : round_money(shared, places);
    rounded << reached - running;
    running = reached;
  }
  return rounded;
}

// The goods of an invoice at their cost: the lines' totals less the
// invoice discount, never below nothing.
double goods_after_discount(double discount, const QList<QPair<double, double>>& lines) {
  // Lines of 60 and 40 with a discount of 10 give 90, and a discount of 150 gives 0. The reversal
  // of an invoice uses this when its movements carry no value of their own.
  double totals = 0.0;
  for (const auto& line : lines) totals += std::max(line.second, 0.0);
  return std::max(totals - std::max(discount, 0.0), 0.0);
}

double line_total_of(const Record& item) {
  // The test is for the key, not for its content. Only when the key is missing is the total worked
  // out, as quantity times unit cost: 3 at 2.5 gives 7.5. A line discount takes no part in that.
  return item.contains(QStringLiteral("line_total"))
             ? require_double(item.value(QStringLiteral("line_total")), "line_total")
             : std::fabs(require_double(item.value(QStringLiteral("quantity")), "quantity")) *
                   require_double(item.value(QStringLiteral("unit_cost")), "unit_cost");
}

// The products of an invoice's stored lines.
QList<qint64> invoice_products(Connection& c, qint64 invoice_id) {
  // Reads the stored lines, so an edit has to call this before it deletes them. A cancellation
  // keeps its lines and can call it afterwards.
  QList<qint64> ids;
  for (const Row& row : c.execute(QStringLiteral("SELECT DISTINCT product_id FROM purchase_invoice_items "
                                                 "WHERE invoice_id = ?"),
                                  {invoice_id}))
    ids << to_int(row[0]);
  return ids;
}

// Lines that no longer stand set no cost: each product takes the last
// purchase cost of its last line in a purchase still standing. A product
// no standing purchase holds keeps the cost it has.
void restore_last_costs(Connection& c, const QList<qint64>& product_ids) {
  if (product_ids.isEmpty()) return;
  // "Last" means the highest line id. Lines of zero quantity are passed over, in step with
  // _apply_weighted_average_costs, which lets them set no cost. If a product was bought at 5 and
  // then at 6, and the second invoice is cancelled, its cost goes back to 5.
  const QString latest = QStringLiteral(
      "(SELECT i.unit_cost FROM purchase_invoice_items i JOIN purchase_invoices p ON p.id = i.invoice_id "
      "WHERE i.product_id = products.id AND p.status != 'cancelled' AND i.quantity != 0 "
      "ORDER BY i.id DESC LIMIT 1)");
  // The subquery is put in twice. With no standing purchase it yields NULL, the comparison is then
  // not true, and the row is left alone; that is how such a product keeps its cost. The same
  // comparison keeps products whose cost does not change from being marked as pending.
  c.execute(QStringLiteral("UPDATE products SET last_purchase_cost = %1, sync_status = 'pending' "
                           "WHERE id IN (SELECT value FROM json_each(?)) AND %1 != last_purchase_cost")
                .arg(latest),
            {json_list(product_ids)});
}

// Watches the stored lines of an invoice (in its stored warehouse).
void watch_invoice_lines(Connection& c, StockFloor& floor, qint64 invoice_id) {
  // The warehouse comes from the invoice row, so this must run before an edit writes a new
  // warehouse there; otherwise the place the goods leave would not be watched.
  QList<StockFloor::Line> lines;
  for (const Row& line : c.execute(QStringLiteral("SELECT i.product_id, i.product_name, p.warehouse_id "
                                                  "FROM purchase_invoice_items i JOIN purchase_invoices p "
                                                  "ON p.id = i.invoice_id WHERE i.invoice_id = ?"),
                                   {invoice_id})
                             .fetchall())
    lines << StockFloor::Line{to_int(line[0]), to_int(line[2]), text_of(line[1])};
  floor.watch(lines);
}

// Watches the lines of a document the caller sends, in `warehouse_id`.
void watch_lines(StockFloor& floor, const Records& items, qint64 warehouse_id) {
  // An edit watches these lines as well as the stored ones, since it may add products, drop
  // products or move the invoice to another warehouse.
  QList<StockFloor::Line> lines;
  for (const Record& item : items)
    lines << StockFloor::Line{require_int(item.value(QStringLiteral("product_id")), "product_id"), warehouse_id,
                              text_of(item.value(QStringLiteral("product_name")))};
  floor.watch(lines);
}

}  // namespace

// ---------------------------------------------------------------- purchase invoices

QString PurchaseRepository::next_invoice_no() {
  // The number an invoice ends up with is the one claim_document_number returns in
  // _insert_invoice, so this value is for display and may differ from it.
  return db_session([](Connection& c) { return preview_document_number(c, kInvoiceSequence); });
}

namespace {

Record joined(Record result, const Record& more) {
  // On an equal key the value from `more` wins, so a callback that returns "id" or "invoice_no"
  // replaces the one of the document.
  for (auto it = more.cbegin(); it != more.cend(); ++it) result.insert(it.key(), it.value());
  return result;
}

}  // namespace

Record PurchaseRepository::create_purchase(Record& invoice, const Records& items) {
  // The empty callback tests as false in the full overload, which then returns just the id and the
  // number.
  return create_purchase(invoice, items, {});
}

Record PurchaseRepository::update_purchase(qint64 invoice_id, Record& invoice, const Records& items) {
  return update_purchase(invoice_id, invoice, items, {});
}

Record PurchaseRepository::create_purchase(Record& invoice, const Records& items, const WithInvoice& with_it) {
  const QString key = document_key(invoice);
  return store_once(PURCHASE_KEYS, key, document_digest(invoice).toString(), [&] { return db_session([&](Connection& c) {
    // The lock comes before the lookup by key. Without it, two calls with the same key could both
    // find nothing stored and both go on to insert.
    hold_write_lock(c);
    // A document already stored under this key is returned as it is: nothing is checked or written
    // again, and with_it does not run.
    if (std::optional<Record> stored = stored_document(c, PURCHASE_KEYS, key)) return *stored;
    check_document(c, invoice, items, kInvoiceAmounts, true);
    // The order is forced: the lines and effects need the new id, and the journal needs the cost
    // difference that the effects return. _insert_invoice also writes the claimed number and the
    // date back into `invoice`, and the later steps read them from there.
    const qint64 id = _insert_invoice(c, invoice);
    const double difference = _insert_items_and_effects(c, id, invoice, items);
    _post_purchase_journal(c, id, invoice, difference);
    const Record ref{{"id", id}, {"invoice_no", invoice.value(QStringLiteral("invoice_no"))}};
    // The callback runs after the journal posting, in the same session, and gets the connection
    // and the new id. What it returns is merged into the reference.
    return with_it ? joined(ref, with_it(c, id)) : ref;
  }); });
}

Record PurchaseRepository::update_purchase(qint64 invoice_id, Record& invoice, const Records& items,
                                           const WithInvoice& with_it) {
  return db_session([&](Connection& c) {
    hold_write_lock(c);
    // A cancelled invoice has had its effects taken back already. Editing it would set its status
    // to 'completed' again through the UPDATE below.
    if (invoice_status(c, invoice_id) == QLatin1String("cancelled")) {
      throw UserError(QStringLiteral("لا يمكن تعديل فاتورة ملغاة"));
    }
    check_document(c, invoice, items, kInvoiceAmounts, true);
    // Stock the old lines brought in may have been sold meanwhile.
    StockFloor floor(c);
    // Both sets of lines are registered before any stock changes, and the stored ones have to be
    // read before the DELETE further down removes them.
    watch_invoice_lines(c, floor, invoice_id);
    watch_lines(floor, items, require_int(invoice.value(QStringLiteral("warehouse_id")), "warehouse_id"));
    if (active_return_count(c, invoice_id) > 0) {
      throw UserError(QStringLiteral("لا يمكن تعديل فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً"));
    }
    // What the invoice paid until now, for the caller's drawer step.
    if (const std::optional<Row> before = c.execute(QStringLiteral("SELECT paid, payment_method FROM purchase_invoices "
                                                                   "WHERE id = ?"),
                                                    {invoice_id})
                                              .fetchone()) {
      // Written into the caller's own record, from where with_it can compare old and new payment.
      // This must happen before the UPDATE overwrites the stored values.
      invoice.insert(QStringLiteral("replaced_paid"), (*before)[0]);
      invoice.insert(QStringLiteral("replaced_payment_method"), (*before)[1]);
    }
    // The old invoice's effect is taken back exactly, then the new one applied.
    QHash<qint64, double> carried;
    // `carried` collects, for each product, the cost difference that the reversal leaves. The new
    // lines take it up in their movement values, while the sum goes into `difference` and so into
    // the new journal entry.
    double difference = _reverse_purchase_effects(c, invoice_id, &carried);
    // Remembered before the DELETE, because a product dropped by the edit appears in no new line
    // and its last cost still has to be worked out again.
    const QList<qint64> replaced = invoice_products(c, invoice_id);
    c.execute(QStringLiteral("DELETE FROM purchase_invoice_items WHERE invoice_id = ?"), {invoice_id});
    // An edit that names no number keeps the stored one.
    if (given_value(invoice, QStringLiteral("invoice_no")).isNull())
      invoice.insert(QStringLiteral("invoice_no"),
                     c.execute(QStringLiteral("SELECT invoice_no FROM purchase_invoices WHERE id = ?"), {invoice_id})
                         .scalar());
    // COALESCE keeps the stored date when the edit gives none. The client_key and client_digest
    // written at creation are not touched by an edit.
    c.execute(QStringLiteral("UPDATE purchase_invoices SET invoice_no = ?, supplier_invoice_no = ?, "
                             "invoice_date = COALESCE(?, invoice_date), supplier_id = ?, warehouse_id = ?, "
                             "subtotal = ?, discount = ?, tax = ?, tax_rate = ?, total = ?, paid = ?, remaining = ?, "
                             "payment_method = ?, status = 'completed', notes = ?, sync_status = 'pending' "
                             "WHERE id = ?"),
              {require_key(invoice, QStringLiteral("invoice_no")), text_or_empty(invoice, "supplier_invoice_no"),
               given_date(invoice, QStringLiteral("invoice_date")), require_key(invoice, QStringLiteral("supplier_id")),
               require_key(invoice, QStringLiteral("warehouse_id")), require_key(invoice, QStringLiteral("subtotal")),
               require_key(invoice, QStringLiteral("discount")), require_key(invoice, QStringLiteral("tax")),
               stored_rate(invoice), require_key(invoice, QStringLiteral("total")),
               require_key(invoice, QStringLiteral("paid")),
               require_key(invoice, QStringLiteral("remaining")),
               require_key(invoice, QStringLiteral("payment_method")), text_or_empty(invoice, "notes"), invoice_id});
    // Added to the difference of the reversal, so that a single entry under this invoice covers
    // both halves of the edit.
    difference += _insert_items_and_effects(c, invoice_id, invoice, items, carried);
    // Runs once the new lines are stored: a product still on the invoice finds its new line, and
    // one that was dropped falls back to its latest other purchase.
    restore_last_costs(c, replaced);
    // Checked after the new stock is in, because the balance dips in between. If 10 were bought, 8
    // sold and the line is edited to 9, the reversal takes the balance from 2 to -8 and the new
    // line brings it to 1.
    floor.check();
    // The reversal has deleted the old entry, so this one replaces it under the same kind and id.
    _post_purchase_journal(c, invoice_id, invoice, difference);
    const Record ref{{"id", invoice_id}, {"invoice_no", invoice.value(QStringLiteral("invoice_no"))}};
    return with_it ? joined(ref, with_it(c, invoice_id)) : ref;
  });
}

void PurchaseRepository::cancel_purchase(qint64 invoice_id) { cancel_purchase(invoice_id, {}); }

void PurchaseRepository::cancel_purchase(qint64 invoice_id, const std::function<void(Connection&)>& with_it) {
  db_session([&](Connection& c) {
    hold_write_lock(c);
    if (invoice_status(c, invoice_id) == QLatin1String("cancelled")) {
      // Nothing to undo. A cancellation that records itself (its audit row)
      // is refused instead of being recorded a second time.
      if (with_it) throw UserError(QStringLiteral("فاتورة الشراء ملغاة بالفعل"));
      // Without a callback, a second cancellation ends quietly and changes nothing.
      return;
    }
    if (active_return_count(c, invoice_id) > 0) {
      throw UserError(QStringLiteral("لا يمكن إلغاء فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً"));
    }
    StockFloor floor(c);
    watch_invoice_lines(c, floor, invoice_id);
    // No per-product map is asked for, since no new lines follow that could take the differences
    // up.
    const double difference = _reverse_purchase_effects(c, invoice_id);
    // Here nothing is bought in again, so goods already sold show at once: with 10 bought and 4
    // sold, the balance after the reversal is -4.
    floor.check();
    // The total, the tax and the lines stay as a record of what was on paper; only paid and
    // remaining go to zero.
    c.execute(QStringLiteral("UPDATE purchase_invoices SET status = 'cancelled', paid = 0, remaining = 0, "
                             "sync_status = 'pending' WHERE id = ?"),
              {invoice_id});
    // Has to follow the status update. The cost lookup skips cancelled invoices, and before the
    // update it would still find this invoice's own lines as the latest purchase.
    restore_last_costs(c, invoice_products(c, invoice_id));
    // The invoice's entry is gone; what its goods' cost leaves with no stock
    // to carry it is the cancellation's own small entry.
    const QString number = text_of(
        c.execute(QStringLiteral("SELECT invoice_no FROM purchase_invoices WHERE id = ?"), {invoice_id}).scalar());
    // The list is empty when there is no difference to post, and the cancellation then leaves no
    // journal entry at all.
    const QList<PostingLine> lines = InventoryRepository::stock_difference_lines(c, difference, number);
    if (!lines.isEmpty())
      post_journal_entry(c, QStringLiteral("فرق تكلفة إلغاء فاتورة شراء ") + number, kInvoiceKind, invoice_id, lines);
    if (with_it) with_it(c);
  });
}

QString purchase_returns_columns(const QString& invoice_id_column) {
  // Produces select columns for a query in which the caller names the invoice id column, such as
  // "p.id". Cancelled returns are left out, which agrees with the count that blocks an edit and
  // with the quantities _check_returnable adds up.
  return returns_columns(QStringLiteral("purchase_returns"), QStringLiteral("pr"), QStringLiteral("pr.status != 'cancelled'"),
                         invoice_id_column);
}

AfterReturns purchase_after_returns(const Record& invoice, int places) {
  const double total = to_double(invoice.value(QStringLiteral("total")), 0.0);
  const double tax = to_double(invoice.value(QStringLiteral("tax")), 0.0);
  const double paid = to_double(invoice.value(QStringLiteral("paid")), 0.0);
  // A missing returns_count reads as 0, so a record without the return columns is treated as an
  // invoice with no returns.
  if (to_int(invoice.value(QStringLiteral("returns_count")), 0) == 0) {
    // As stored (a cancelled one owes nothing, also where an older
    // database stored its total as remaining).
    const bool cancelled = text_of(invoice.value(QStringLiteral("status"))) == QLatin1String("cancelled");
    return AfterReturns{total, tax, paid, cancelled ? 0.0 : to_double(invoice.value(QStringLiteral("remaining")), 0.0)};
  }
  // Suppose an invoice of 115 was paid in full and goods for 23 went back, so that 92 of the total
  // is left. With 23 refunded, paid becomes 92 and remaining 0. With nothing refunded, paid stays
  // 115 and remaining is -23, the amount the supplier owes.
  const double refunded = to_double(invoice.value(QStringLiteral("refunded")), 0.0);
  AfterReturns left = after_returns(total, tax, paid, to_double(invoice.value(QStringLiteral("returned_total")), 0.0),
                                    to_double(invoice.value(QStringLiteral("returned_tax")), 0.0), refunded, places);
  // Paid beyond what is left, and not refunded, is the supplier's to give
  // back: it stays paid and reads as a negative remaining, as his account
  // holds it.
  left.paid = std::max(round_money(paid - refunded, places), 0.0);
  left.remaining = round_money(left.total - left.paid, places);
  return left;
}

Records PurchaseRepository::list_invoices(const QString& term, std::optional<qint64> warehouse_id) {
  // An empty term gives '%%', which the first condition of the WHERE clause recognises as "no
  // filter". The term is trimmed first, so a few spaces list everything as well.
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  QString sql = QStringLiteral(
      "SELECT p.id, p.invoice_no, p.supplier_invoice_no, p.invoice_date, s.name AS supplier_name, p.subtotal, "
      "p.discount, p.tax, p.total, p.paid, p.remaining, p.payment_method, p.status, p.notes, "
      "w.name AS warehouse_name, COUNT(i.id) AS items_count, ") +
      purchase_returns_columns(QStringLiteral("p.id")) +
      QStringLiteral(
      " FROM purchase_invoices p JOIN suppliers s ON s.id = p.supplier_id "
      "JOIN warehouses w ON w.id = p.warehouse_id "
      "LEFT JOIN purchase_invoice_items i ON i.invoice_id = p.id "
      "WHERE (? = '%%' OR p.invoice_no LIKE ? OR COALESCE(p.supplier_invoice_no, '') LIKE ? OR s.name LIKE ? "
      "OR COALESCE(p.notes, '') LIKE ?)");
  // Five copies for five placeholders: one for the '%%' test and four for the LIKE comparisons.
  // The warehouse placeholder is appended last in the text, and its value must be last here too.
  QVariantList params{pattern, pattern, pattern, pattern, pattern};
  if (warehouse_id) {
    sql += QStringLiteral(" AND p.warehouse_id = ?");
    params << *warehouse_id;
  }
  // Grouping by invoice is what makes COUNT(i.id) count its lines. With the LEFT JOIN, an invoice
  // that has no lines is still listed, with a count of 0.
  sql += QStringLiteral(" GROUP BY p.id ORDER BY p.id DESC LIMIT 500");
  return db_session([&](Connection& c) {
    Records rows = c.execute(sql, params).fetchall_maps();
    const int places = store_currency_decimals(c);
    for (Record& row : rows) {
      // Worked out before the next line removes the sums it reads. returns_count is not removed
      // and stays in the row.
      const AfterReturns left = purchase_after_returns(row, places);
      for (const char* key : {"returned_total", "returned_tax", "refunded"}) row.remove(QString::fromLatin1(key));
      list_paper_and_left(row, left, text_of(row.value(QStringLiteral("status"))) == QLatin1String("cancelled"), places);
    }
    return rows;
  });
}

namespace {

// The shop's VAT rate when it gives `tax` on `base` again, else none: a
// rate worked back from rounded figures would move the VAT on an edit.
std::optional<double> shop_rate_giving(Connection& c, double base, double tax, int places) {
  // No VAT fits a rate of 0 whatever the shop's setting is, so the setting is not read.
  if (std::fabs(tax) < kTolerance) return 0.0;
  const std::optional<Row> setting =
      c.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = 'default_tax_rate'")).fetchone();
  if (!setting) return std::nullopt;
  // The -1 stands for text that is not a number; the range test on the next line then turns it
  // away together with rates below 0 or above 100.
  const double rate = written_number(text_of((*setting)[0])).value_or(-1.0);  // the setting's stored text
  if (!std::isfinite(rate) || rate < 0 || rate > 100) return std::nullopt;
  // Both sides are rounded to the currency before they are compared. On a base of 200, a shop rate
  // of 15 gives 30: a stored tax of 30 returns 15, and a stored tax of 29.99 at two decimals
  // returns none.
  if (std::fabs(round_money(base * rate / 100.0, places) - round_money(tax, places)) < kTolerance) return rate;
  return std::nullopt;
}

}  // namespace

std::optional<Record> PurchaseRepository::get_invoice(qint64 invoice_id) {
  return db_session([&](Connection& c) -> std::optional<Record> {
    std::optional<Record> header =
        c.execute(QStringLiteral("SELECT p.*, s.name AS supplier_name, w.name AS warehouse_name, ") +
                      purchase_returns_columns(QStringLiteral("p.id")) +
                      QStringLiteral(" FROM purchase_invoices p JOIN suppliers s ON s.id = p.supplier_id "
                                     "JOIN warehouses w ON w.id = p.warehouse_id WHERE p.id = ?"),
                  {invoice_id})
            .fetchone_map();
    // An unknown id gives an empty result here, not the not-found error that invoice_status
    // raises.
    if (!header) return std::nullopt;
    if (header->value(QStringLiteral("status")).toString() == QLatin1String("cancelled"))
      header->insert(QStringLiteral("remaining"), 0.0);
    // A stored rate is used as it is. The search applies to invoices saved by amount, and it works
    // on subtotal less discount, kept from going below zero. When the shop's rate does not give
    // the stored tax, tax_rate stays null.
    if (is_blank(header->value(QStringLiteral("tax_rate")))) {
      const double base = std::max(to_double(header->value(QStringLiteral("subtotal")), 0.0) -
                                       to_double(header->value(QStringLiteral("discount")), 0.0),
                                   0.0);
      const std::optional<double> rate =
          shop_rate_giving(c, base, to_double(header->value(QStringLiteral("tax")), 0.0), store_currency_decimals(c));
      header->insert(QStringLiteral("tax_rate"), rate ? QVariant(*rate) : QVariant());
    }
    QVariantList items;
    // The name comes from the invoice line, as it was when saved. The LEFT JOIN keeps a line whose
    // product row no longer exists, with a null English name.
    for (const Record& line : c.execute(QStringLiteral("SELECT i.product_id, i.product_name, p.name_en AS product_name_en, "
                                                       "i.quantity, i.unit_cost, i.discount, i.line_total "
                                                       "FROM purchase_invoice_items i LEFT JOIN products p ON p.id = i.product_id "
                                                       "WHERE i.invoice_id = ? ORDER BY i.id"),
                                        {invoice_id})
                                  .fetchall_maps()) {
      items << line;
    }
    header->insert(QStringLiteral("items"), items);
    return header;
  });
}

qint64 PurchaseRepository::_insert_invoice(Connection& c, Record& invoice) {
  // Whatever number the caller gave is passed to the claim, and the result replaces it in the
  // caller's record, where the movements, the supplier's account and the journal later read it.
  invoice[QStringLiteral("invoice_no")] =
      claim_document_number(c, kInvoiceSequence, invoice.value(QStringLiteral("invoice_no")));
  // The column holds the shop's local time, as a typed date does: an undated
  // invoice is dated by the local clock, not the database's UTC one.
  if (is_blank(invoice.value(QStringLiteral("invoice_date")))) {
    invoice[QStringLiteral("invoice_date")] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  // A document without a client key stores null for it, not empty text. The returned row id ties
  // the lines, the movements and the ledger rows to this invoice.
  return c
      .execute(QStringLiteral("INSERT INTO purchase_invoices (invoice_no, supplier_invoice_no, invoice_date, "
                              "supplier_id, warehouse_id, subtotal, discount, tax, tax_rate, total, paid, remaining, "
                              "payment_method, status, notes, sync_status, client_key, client_digest) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                              "'completed', ?, 'pending', ?, ?)"),
               {invoice.value(QStringLiteral("invoice_no")), text_or_empty(invoice, "supplier_invoice_no"),
                given_date(invoice, QStringLiteral("invoice_date")), require_key(invoice, QStringLiteral("supplier_id")),
                require_key(invoice, QStringLiteral("warehouse_id")), require_key(invoice, QStringLiteral("subtotal")),
                require_key(invoice, QStringLiteral("discount")), require_key(invoice, QStringLiteral("tax")),
                stored_rate(invoice), require_key(invoice, QStringLiteral("total")),
                require_key(invoice, QStringLiteral("paid")),
                require_key(invoice, QStringLiteral("remaining")),
                require_key(invoice, QStringLiteral("payment_method")), text_or_empty(invoice, "notes"),
                document_key(invoice).isEmpty() ? QVariant() : QVariant(document_key(invoice)),
                document_digest(invoice)})
      .lastrowid();
}

double PurchaseRepository::_insert_items_and_effects(Connection& c, qint64 invoice_id, const Record& invoice,
                                                     const Records& items, QHash<qint64, double> carried) {
  // Everything here is read from the caller's record and not from the table, so the record must
  // already hold the final number. `carried` is a copy, and the entries taken from it below stay
  // with the caller.
  const qint64 warehouse_id = require_int(require_key(invoice, QStringLiteral("warehouse_id")), "warehouse_id");
  const QString invoice_no = text_of(invoice.value(QStringLiteral("invoice_no")));
  QList<QPair<double, double>> shares;
  for (const Record& item : items)
    shares << QPair<double, double>{require_double(require_key(item, QStringLiteral("quantity")), "quantity"),
                                    line_total_of(item)};
  // The stock takes in exactly what the journal puts into inventory.
  const double goods = round3(amount_of(invoice, QStringLiteral("total")) - amount_of(invoice, QStringLiteral("tax")));
  // With a total of 103.5 and tax of 13.5 the goods are worth 90, and lines of 60 and 40 bring in
  // 54 and 36. The VAT stays out of the stock value because it is posted to its own account.
  const QList<double> values = rounded_shares(line_values(goods, shares), goods, store_currency_decimals(c));
  // From a till every statement is a round trip: the lines, the averages,
  // the balances and the movements go out one statement each.
  QList<QVariantList> rows;
  // The rows are built first, so that a missing key in any line throws before the first line is
  // inserted.
  rows.reserve(items.size());
  for (const Record& item : items)
    rows.append({invoice_id, require_key(item, QStringLiteral("product_id")),
                 require_key(item, QStringLiteral("product_name")), require_key(item, QStringLiteral("quantity")),
                 require_key(item, QStringLiteral("unit_cost")), require_key(item, QStringLiteral("discount")),
                 require_key(item, QStringLiteral("line_total"))});
  if (!rows.isEmpty())
    c.executemany(QStringLiteral("INSERT INTO purchase_invoice_items (invoice_id, product_id, product_name, quantity, "
                                 "unit_cost, discount, line_total, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')"),
                  rows);
  // Each line's average is taken before its own stock arrives, so it
  // already holds the earlier lines of the same invoice.
  const QList<double> own = _apply_weighted_average_costs(c, warehouse_id, items, values);
  double difference = 0.0;
  QList<InventoryRepository::StockMove> moves;
  moves.reserve(items.size());
  // items, values and own run in parallel, one entry for each line in the same order. The
  // movement's value is what stays in inventory: a share of 100 with a difference of 4 now and 3
  // carried over is recorded as 93, while 7 goes to the journal as difference. take() removes the
  // carried amount, so a second line of the same product does not subtract it again.
  for (qsizetype i = 0; i < items.size(); ++i) {
    difference += own[i];
    const qint64 product_id = require_int(items[i].value(QStringLiteral("product_id")), QStringLiteral("product_id"));
    const double quantity = std::fabs(require_double(items[i].value(QStringLiteral("quantity")), "quantity"));
    // What this entry moves to 5301 for the product is part of what it
    // holds in inventory, and goes with it when the invoice is undone.
    moves << InventoryRepository::StockMove{product_id, quantity, values[i] - own[i] - carried.take(product_id)};
  }
  // Comes after the averages, which have to be worked out from the stock as it was before these
  // goods arrived. The kind and id stored here are what a later reversal looks for.
  InventoryRepository::add_stock_movements(c, warehouse_id, moves, kPurchaseMovement, kInvoiceKind, invoice_id,
                                           invoice_no);
  // An edit's earlier lines that no new line carries on: their products'
  // share of this entry, recorded without a quantity.
  QList<InventoryRepository::StockMove> shares_left;
  // What is left in `carried` belongs to products with no new line. A carried 3 is recorded as a
  // movement of quantity 0 and value -3; amounts below the tolerance are dropped.
  for (auto it = carried.cbegin(); it != carried.cend(); ++it)
    if (std::fabs(it.value()) >= kTolerance) shares_left << InventoryRepository::StockMove{it.key(), 0.0, -it.value()};
  InventoryRepository::add_stock_movements(c, warehouse_id, shares_left, kPurchaseMovement, kInvoiceKind, invoice_id,
                                           invoice_no);

  const double remaining = require_double(require_key(invoice, QStringLiteral("remaining")), "remaining");
  const qint64 supplier_id = require_int(require_key(invoice, QStringLiteral("supplier_id")), "supplier_id");
  // The unpaid part is owed to the supplier. An overpayment is owed back by
  // the supplier; the journal debits payables for it, so the sub-ledger
  // carries the same debit and the two stay equal.
  double debit = 0.0;
  double credit = 0.0;
  // A remaining of 40 is credited as 40, and a remaining of -5 is debited as 5. A negative
  // remaining is first rounded to three decimals, so -0.0004 counts as nothing.
  if (remaining > 0) {
    credit = remaining;
  } else if (round3(-remaining) >= kTolerance) {
    debit = -remaining;
  } else {
    // Fully paid: the supplier's account gets no row, but the cost difference still has to reach
    // the journal.
    return difference;
  }
  c.execute(QStringLiteral("INSERT INTO supplier_transactions (supplier_id, transaction_type, reference_type, "
                           "reference_id, debit, credit, notes, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')"),
            {supplier_id, kInvoiceKind, kInvoiceKind, invoice_id, debit, credit, invoice_no});
  return difference;
}

QList<double> PurchaseRepository::_apply_weighted_average_costs(Connection& c, qint64 warehouse_id,
                                                                const Records& items, const QList<double>& values) {
  // Two costs are kept apart. The average is fed with the line's share of the goods' value, after
  // the invoice discount, while last_purchase_cost takes the unit cost as entered. For 10 pieces
  // at 6 on an invoice whose discount brings the share down to 54, the average sees 54 and the
  // last cost is 6.
  QList<InventoryRepository::StockMove> moves;
  QList<QVariantList> costs;
  moves.reserve(items.size());
  for (qsizetype i = 0; i < items.size(); ++i) {
    const Record& item = items[i];
    const double quantity = std::fabs(require_double(require_key(item, QStringLiteral("quantity")), "quantity"));
    const double unit_cost = require_double(require_key(item, QStringLiteral("unit_cost")), "unit_cost");
    const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), "product_id");
    // A line of no quantity moves no worth; its stock (none) still arrives.
    moves << InventoryRepository::StockMove{product_id, quantity, quantity > 0 ? values.value(i, 0.0) : 0.0};
    if (quantity > 0) costs.append({unit_cost, product_id});
  }
  // Gives one difference for each move in the same order. The caller adds them up by index, so no
  // line may be skipped when the moves are built.
  const QList<double> differences = InventoryRepository::revalue_lines(c, warehouse_id, moves);
  // In line order: a product bought twice keeps its last line's cost.
  if (!costs.isEmpty())
    c.executemany(QStringLiteral("UPDATE products SET last_purchase_cost = ?, sync_status = 'pending' WHERE id = ?"),
                  costs);
  return differences;
}

double PurchaseRepository::_reverse_purchase_effects(Connection& c, qint64 invoice_id,
                                                     QHash<qint64, double>* by_product) {
  // Reads the warehouse the goods went into, so an edit must call this before it overwrites the
  // header.
  const std::optional<Row> header =
      c.execute(QStringLiteral("SELECT warehouse_id, discount FROM purchase_invoices WHERE id = ?"), {invoice_id})
          .fetchone();
  if (!header) return 0.0;
  const qint64 warehouse_id = to_int((*header)[0]);
  // Each movement leaves with what it brought into inventory. Movements
  // stored before they carried that leave at the value the lines brought
  // in, worked out as it was.
  struct Out {
    qint64 product_id;
    // Held without a sign; the sign is turned when `leaving` is built.
    double quantity;
    double value;
  };
  QList<Out> outs;
  // An empty optional and an empty list mean different things. The first sends the code to the
  // stored lines below; the second says there is nothing to take out, and the fallback is not
  // used.
  const auto moves = InventoryRepository::valued_moves(c, kInvoiceKind, invoice_id);
  for (const InventoryRepository::StockMove& move : moves.value_or(QList<InventoryRepository::StockMove>{}))
    outs << Out{move.product_id, std::fabs(move.quantity), move.value};
  if (!moves) {
    const QList<Row> lines = c.execute(QStringLiteral("SELECT product_id, quantity, line_total FROM "
                                                      "purchase_invoice_items WHERE invoice_id = ? ORDER BY id"),
                                       {invoice_id})
                                 .fetchall();
    QList<QPair<double, double>> shares;
    for (const Row& line : lines) shares << QPair<double, double>{to_double(line[1]), to_double(line[2])};
    // The fallback repeats the sharing by line total on the goods after discount. With lines of 60
    // and 40 and a discount of 10, they leave at 54 and 36.
    const QList<double> values =
        line_values(goods_after_discount(round3(to_double((*header)[1], 0.0)), shares), shares);
    for (qsizetype i = 0; i < lines.size(); ++i)
      outs << Out{to_int(lines[i][0]), std::fabs(to_double(lines[i][1])), values[i]};
  }
  // Quantity and value both change sign. A movement of quantity 0 and value -3, as an earlier edit
  // may have left, goes out with a value of +3 and so cancels itself.
  QList<InventoryRepository::StockMove> leaving;
  leaving.reserve(outs.size());
  for (const Out& out : outs) leaving << InventoryRepository::StockMove{out.product_id, -out.quantity, -out.value};
  // No stock check: goods sold meanwhile leave a negative balance.
  const QList<double> own = InventoryRepository::revalue_lines(c, warehouse_id, leaving);
  double difference = 0.0;
  // Lines of one product add up under its id. Zero differences are not entered, which keeps the
  // map to the products that the new lines have something to take up from.
  for (qsizetype i = 0; i < outs.size(); ++i) {
    difference += own[i];
    if (by_product && own[i] != 0.0) (*by_product)[outs[i].product_id] += own[i];
  }
  // The movements are deleted and not countered by opposite ones. That has to wait until
  // valued_moves has read them, since their values exist nowhere else.
  c.execute(QStringLiteral("DELETE FROM stock_movements WHERE reference_type = ? AND reference_id = ?"),
            {kInvoiceKind, invoice_id});
  c.execute(QStringLiteral("DELETE FROM supplier_transactions WHERE reference_type = ? AND reference_id = ?"),
            {kInvoiceKind, invoice_id});
  // The invoice's journal entry goes as a whole, so the returned difference is posted nowhere yet.
  // The caller must post it: an edit puts it into the new entry, a cancellation into an entry of
  // its own.
  delete_journal_for_reference(c, kInvoiceKind, invoice_id);
  return difference;
}

void PurchaseRepository::_post_purchase_journal(Connection& c, qint64 invoice_id, const Record& invoice,
                                                double difference) {
  // The entry balances when paid plus remaining equals the total. For a total of 115 with tax 15,
  // paid 75 and remaining 40, the debits are 100 and 15 and the credits 75 and 40. Paid 120 with
  // remaining -5 debits 100, 15 and 5 against a credit of 120.
  const double total = amount_of(invoice, QStringLiteral("total"));
  const double tax = amount_of(invoice, QStringLiteral("tax"));
  const double paid = amount_of(invoice, QStringLiteral("paid"));
  const double remaining = amount_of(invoice, QStringLiteral("remaining"));
  const double inventory_value = round3(total - tax);
  // Remaining is split by sign into two payable lines, of which at most one is above zero. The
  // supplier's account splits it the same way.
  const double payable_credit = std::max(remaining, 0.0);
  const double payable_debit = std::max(-remaining, 0.0);
  const QString cash_account = payment_account_code(text_of(invoice.value(QStringLiteral("payment_method"))));
  const QString number = text_of(invoice.value(QStringLiteral("invoice_no")));

  const QList<PostingLine> lines =
      QList<PostingLine>{
          PostingLine{{"account_code", ACCOUNT_INVENTORY}, {"debit", inventory_value}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_VAT_RECEIVABLE}, {"debit", tax}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_AP}, {"debit", payable_debit}, {"description", number}},
          PostingLine{{"account_code", cash_account}, {"credit", paid}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_AP}, {"credit", payable_credit}, {"description", number}},
      } +
      InventoryRepository::stock_difference_lines(c, difference, number);
  // For a new invoice _insert_invoice has already filled in the date, so the entry and the invoice
  // carry the same one.
  post_journal_entry(c, QStringLiteral("فاتورة شراء ") + number, kInvoiceKind, invoice_id, lines,
                     text_of(given_date(invoice, QStringLiteral("invoice_date"))));
}

// ---------------------------------------------------------------- purchase returns

QString PurchaseRepository::next_return_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kReturnSequence); });
}

Record PurchaseRepository::create_purchase_return(Record& purchase_return, const Records& items) {
  return create_purchase_return(purchase_return, items, {});
}

Record PurchaseRepository::create_purchase_return(Record& purchase_return, const Records& items,
                                                  const WithInvoice& with_it) {
  // Filled into the caller's record before anything else, so the stored return and its journal
  // entry get one date, taken from the local clock.
  if (is_blank(purchase_return.value(QStringLiteral("return_date")))) {
    purchase_return[QStringLiteral("return_date")] =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  const QString key = document_key(purchase_return);
  return store_once(PURCHASE_RETURN_KEYS, key, document_digest(purchase_return).toString(), [&] { return db_session([&](Connection& c) {
    hold_write_lock(c);
    // As with invoices, the lookup happens under the lock, and a return found by its key is handed
    // back without writing anything or running with_it.
    if (std::optional<Record> stored = stored_document(c, PURCHASE_RETURN_KEYS, key)) return *stored;
    const QVariant invoice_id = optional_reference(purchase_return, QStringLiteral("invoice_id"));
    const QVariant supplier_id = optional_reference(purchase_return, QStringLiteral("supplier_id"));
    // The supplier is optional here, as goods can go back without naming one.
    check_document(c, purchase_return, items, kReturnAmounts, false);
    // A return that names no invoice has no purchased quantity to be measured against; for it the
    // stock check further down is the limit on quantity.
    if (!invoice_id.isNull()) _check_returnable(c, invoice_id.toLongLong(), items);
    StockFloor floor(c);
    watch_lines(floor, items,
                require_int(require_key(purchase_return, QStringLiteral("warehouse_id")), QStringLiteral("warehouse_id")));

    // Claimed after the checks, so a return they refuse never gets as far as taking a number.
    purchase_return[QStringLiteral("return_no")] =
        claim_document_number(c, kReturnSequence, purchase_return.value(QStringLiteral("return_no")));
    const QString number = purchase_return.value(QStringLiteral("return_no")).toString();
    const QVariant warehouse = require_key(purchase_return, QStringLiteral("warehouse_id"));
    const qint64 return_id =
        c.execute(QStringLiteral("INSERT INTO purchase_returns (return_no, return_date, invoice_id, supplier_id, "
                                 "warehouse_id, subtotal, tax, total, refund_amount, status, notes, sync_status, "
                                 "client_key, client_digest) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, 'pending', ?, ?)"),
                  {number, purchase_return.value(QStringLiteral("return_date")), invoice_id, supplier_id, warehouse,
                   require_key(purchase_return, QStringLiteral("subtotal")),
                   require_key(purchase_return, QStringLiteral("tax")),
                   require_key(purchase_return, QStringLiteral("total")),
                   require_key(purchase_return, QStringLiteral("refund_amount")),
                   text_or_empty(purchase_return, "notes"), document_key_value(purchase_return),
                   document_digest(purchase_return)})
            .lastrowid();

    const qint64 warehouse_id = require_int(warehouse, QStringLiteral("warehouse_id"));
    // The goods leave at the value the return credits inventory with, each
    // line its share of it; what stays is re-averaged.
    QList<QPair<double, double>> shares;
    for (const Record& item : items)
      shares << QPair<double, double>{require_double(require_key(item, QStringLiteral("quantity")), "quantity"),
                                      line_total_of(item)};
    const double goods =
        round3(amount_of(purchase_return, QStringLiteral("total")) - amount_of(purchase_return, QStringLiteral("tax")));
    // For a return of 23 with tax of 3 the goods leave at 20, the same amount the journal credits
    // to inventory.
    const QList<double> values = rounded_shares(line_values(goods, shares), goods, store_currency_decimals(c));
    // The lines, the averages, the balances and the movements one
    // statement each, whatever the count of lines.
    QList<QVariantList> rows;
    QList<InventoryRepository::StockMove> moves;
    // The stored line keeps the quantity as it was sent, while the movement takes its absolute
    // value with a minus. `moves` stays parallel to the lines, which the adjustment below relies
    // on.
    for (qsizetype i = 0; i < items.size(); ++i) {
      const Record& item = items[i];
      const QVariant product = require_key(item, QStringLiteral("product_id"));
      const QVariant quantity = require_key(item, QStringLiteral("quantity"));
      rows.append({return_id, product, require_key(item, QStringLiteral("product_name")), quantity,
                   require_key(item, QStringLiteral("unit_cost")), require_key(item, QStringLiteral("line_total"))});
      moves << InventoryRepository::StockMove{require_int(product, QStringLiteral("product_id")),
                                              -std::fabs(require_double(quantity, QStringLiteral("quantity"))),
                                              -values[i]};
    }
    if (!rows.isEmpty())
      c.executemany(QStringLiteral("INSERT INTO purchase_return_items (return_id, product_id, product_name, quantity, "
                                   "unit_cost, line_total, sync_status) VALUES (?, ?, ?, ?, ?, ?, 'pending')"),
                    rows);
    // Revalued before the movements are recorded, as for a purchase, so the averages are worked
    // out from the stock as it was before the goods leave.
    const QList<double> own = InventoryRepository::revalue_lines(c, warehouse_id, moves);
    double difference = 0.0;
    for (qsizetype i = 0; i < moves.size(); ++i) {
      difference += own[i];
      // A share leaving at -20 with a difference of 2 is recorded as -22, so the movement carries
      // everything that this entry takes out of inventory, the difference included.
      moves[i].value -= own[i];
    }
    InventoryRepository::add_stock_movements(c, warehouse_id, moves, kReturnMovement, kReturnKind, return_id, number);

    // The part not refunded lowers what is owed to the supplier: a total of 23 with 10 refunded
    // debits 13.
    const double supplier_debit =
        round3(require_double(require_key(purchase_return, QStringLiteral("total")), "total") -
               require_double(require_key(purchase_return, QStringLiteral("refund_amount")), "refund_amount"));
    // With no supplier named, or with the whole total refunded, the supplier's account gets no
    // row.
    if (!supplier_id.isNull() && supplier_debit > 0) {
      c.execute(QStringLiteral("INSERT INTO supplier_transactions (supplier_id, transaction_type, reference_type, "
                               "reference_id, debit, credit, notes, sync_status) "
                               "VALUES (?, ?, ?, ?, ?, 0, ?, 'pending')"),
                {supplier_id, kReturnKind, kReturnKind, return_id, supplier_debit, number});
    }
    // Checked once the goods are out and before the journal is posted; the lines were put under
    // watch before the first change.
    floor.check();
    _post_purchase_return_journal(c, return_id, purchase_return, difference);
    const Record ref{{"id", return_id}, {"return_no", number}};
    return with_it ? joined(ref, with_it(c, return_id)) : ref;
  }); });
}

Records PurchaseRepository::list_invoice_returns(qint64 invoice_id) {
  return db_session([&](Connection& c) {
    // Lists standing returns, the same ones _check_returnable counts against the invoice. An
    // invoice with none, or an unknown id, gives an empty list.
    Records returns = c.execute(QStringLiteral("SELECT id, return_no, subtotal, tax, total, refund_amount "
                                               "FROM purchase_returns WHERE invoice_id = ? "
                                               "AND status != 'cancelled' ORDER BY id"),
                                {invoice_id})
                          .fetchall_maps();
    attach_lines(c, returns,
                 QStringLiteral("SELECT product_id, quantity FROM purchase_return_items WHERE return_id = ? ORDER BY id"));
    return returns;
  });
}

void PurchaseRepository::_post_purchase_return_journal(Connection& c, qint64 return_id,
                                                       const Record& purchase_return, double difference) {
  // A total of 23 with tax 3 and refund 10 debits cash with 10 and payables with 13, and credits
  // inventory with 20 and VAT with 3. Both sides come to the total whatever part is refunded.
  const double total = amount_of(purchase_return, QStringLiteral("total"));
  const double tax = amount_of(purchase_return, QStringLiteral("tax"));
  const double refund = amount_of(purchase_return, QStringLiteral("refund_amount"));
  const QString number = text_of(purchase_return.value(QStringLiteral("return_no")));
  // The refund always comes back in cash, however the invoice was paid.
  const QList<PostingLine> lines =
      QList<PostingLine>{
          PostingLine{{"account_code", ACCOUNT_CASH}, {"debit", refund}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_AP}, {"debit", round3(total - refund)}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_INVENTORY}, {"credit", round3(total - tax)}, {"description", number}},
          PostingLine{{"account_code", ACCOUNT_VAT_RECEIVABLE}, {"credit", tax}, {"description", number}},
      } +
      InventoryRepository::stock_difference_lines(c, difference, number);
  // The return date was filled in at the start of create_purchase_return, so the entry is dated
  // like the return itself.
  post_journal_entry(c, QStringLiteral("مرتجع شراء ") + number, kReturnKind, return_id, lines,
                     text_of(given_date(purchase_return, QStringLiteral("return_date"))));
}

void PurchaseRepository::_check_returnable(Connection& c, qint64 invoice_id, const Records& items) {
  // Also raises the not-found error for an unknown invoice, through invoice_status. The whole
  // check must run before the new return is stored, or its own lines would count as already
  // returned.
  if (invoice_status(c, invoice_id) == QLatin1String("cancelled")) {
    throw UserError(QStringLiteral("لا يمكن إرجاع أصناف من فاتورة شراء ملغاة"));
  }

  // Lines of one product are added up before they are compared.
  QList<qint64> order;
  // Two lines of 3 of one product ask for 6 together. Compared one by one against 5 available,
  // each would pass.
  QHash<qint64, double> requested;
  QHash<qint64, QString> names;
  for (const Record& item : items) {
    const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), "product_id");
    const double quantity = std::fabs(require_double(require_key(item, QStringLiteral("quantity")), "quantity"));
    if (!requested.contains(product_id)) {
      // The hash has no fixed order, so the ids are also kept in order of first appearance; the
      // error then names the first offending product in the document.
      order << product_id;
      names.insert(product_id, text_of(item.value(QStringLiteral("product_name"))));
    }
    requested[product_id] += quantity;
  }
  if (order.isEmpty()) return;

  QHash<qint64, double> invoiced;
  // Summed per product, because an invoice may hold the same product on several lines. The sums
  // are of absolute quantities, as on the return side.
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, SUM(ABS(quantity)) AS quantity "
                                                 "FROM purchase_invoice_items WHERE invoice_id = ? "
                                                 "GROUP BY product_id"),
                                  {invoice_id})
                            .fetchall()) {
    invoiced.insert(to_int(row["product_id"]), to_double(row["quantity"]));
  }
  QHash<qint64, double> returned;
  // A cancelled return gives its quantity back: leaving it out of the sum makes those goods
  // returnable again.
  for (const Row& row : c.execute(QStringLiteral("SELECT i.product_id, SUM(ABS(i.quantity)) AS quantity "
                                                 "FROM purchase_return_items i "
                                                 "JOIN purchase_returns r ON r.id = i.return_id "
                                                 "WHERE r.invoice_id = ? AND r.status != 'cancelled' "
                                                 "GROUP BY i.product_id"),
                                  {invoice_id})
                            .fetchall()) {
    returned.insert(to_int(row["product_id"]), to_double(row["quantity"]));
  }

  for (qint64 product_id : order) {
    // A product that was never on the invoice gets its own message; without this test it would
    // read as 0 available.
    if (!invoiced.contains(product_id)) {
      throw UserError(QStringLiteral("الصنف %1 غير موجود في فاتورة الشراء").arg(names.value(product_id)));
    }
    // With 10 invoiced and 4 returned, 6 are available. A product with no earlier return reads as
    // 0 returned, and the result is kept from going below zero so that the message never shows a
    // negative quantity.
    const double available = std::max(invoiced.value(product_id) - returned.value(product_id), 0.0);
    // The tolerance absorbs the noise of adding decimal quantities: asking for 6.0004 of 6 passes,
    // and asking for 6.001 is refused.
    if (requested.value(product_id) - available > kTolerance) {
      throw UserError(QStringLiteral("كمية المرتجع للصنف %1 (%2) أكبر من الكمية المتاحة للإرجاع من الفاتورة (%3)")
                          .arg(names.value(product_id), quantity_text(requested.value(product_id)),
                               quantity_text(available)));
    }
  }
}

}  // namespace tarnu
