#pragma once

// Data access of purchase invoices and purchase returns. Each document is
// saved in one unit of work with all its effects: lines, stock balances and
// movements, the products' moving average cost, the supplier sub-ledger row
// and the journal entry. A document's traces carry its kind and row id as
// (reference_type, reference_id), which is how an edit or a cancellation
// finds and removes them.
//
// Records (QVariantMap, database column names as keys):
//   PurchaseDocument  invoice_no, supplier_invoice_no, invoice_date,
//                     supplier_id, warehouse_id, subtotal, discount, tax,
//                     total, paid, remaining, payment_method, notes
//   PurchaseItem      product_id, product_name, quantity, unit_cost,
//                     discount, line_total
//   PurchaseReturn    return_no, return_date, invoice_id, supplier_id,
//                     warehouse_id, subtotal, tax, total, refund_amount, notes
//   PurchaseReturnItem product_id, product_name, quantity, unit_cost, line_total
// Figures are stored as given: the purchase service validates and shapes them.

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "accounting_pos/core/money.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

// Select columns returns_count, returned_total, returned_tax and refunded:
// the sums over the returns (not cancelled) of the purchase whose id is
// `invoice_id_column`.
QString purchase_returns_columns(const QString& invoice_id_column);
// What is left of a purchase read with those columns after its returns, as
// a sale is read (after_returns), except that what was paid beyond what is
// left stays paid and makes the remaining negative: the supplier's account
// holds the same remaining. A cancelled purchase owes nothing.
AfterReturns purchase_after_returns(const Record& invoice, int places);

class PurchaseRepository {
 public:
  PurchaseRepository() = default;
  virtual ~PurchaseRepository() = default;

  // ---- purchase invoices ----
  // The number the next invoice would get ("PINV-" + six digits); nothing reserved.
  virtual QString next_invoice_no();
  // Claims the number (a free supplied one is kept), writes it back into
  // `invoice` and returns {id, invoice_no}.
  virtual Record create_purchase(Record& invoice, const Records& items);
  // Replaces lines, header and effects of a completed invoice without active
  // returns; `invoice_no` is required and stored as given. Returns {id, invoice_no}.
  virtual Record update_purchase(qint64 invoice_id, Record& invoice, const Records& items);
  // Both with `with_it` run on the same connection with the invoice's id
  // before the commit, so the drawer's movement of its payment is stored
  // with the invoice or not at all; what it returns joins the result. An
  // update writes the paid amount and payment method it replaced into
  // `invoice` as replaced_paid and replaced_payment_method first.
  using WithInvoice = std::function<Record(Connection&, qint64)>;
  virtual Record create_purchase(Record& invoice, const Records& items, const WithInvoice& with_it);
  virtual Record update_purchase(qint64 invoice_id, Record& invoice, const Records& items,
                                 const WithInvoice& with_it);
  // Undoes the effects and marks the invoice cancelled (paid 0, remaining
  // 0: it owes nothing); a second cancel does nothing. Refused while returns
  // exist. The lists and the header read a cancelled invoice's remaining as
  // 0, also one an older database stored with its total.
  virtual void cancel_purchase(qint64 invoice_id);
  // The same, with `with_it` run on the same connection before the commit
  // (also when the invoice was already cancelled), so that the invoice's
  // drawer movements and its audit row go with the cancellation or not at all.
  virtual void cancel_purchase(qint64 invoice_id, const std::function<void(Connection&)>& with_it);
  // Newest 500 invoices matching the trimmed term in the number, the
  // supplier's number, the supplier's name or the notes. A row keeps the
  // paper's figures beside what its returns took and what is left
  // (list_paper_and_left).
  virtual Records list_invoices(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // The header as stored with supplier_name, warehouse_name, its lines
  // under `items` and the sums of its returns (purchase_returns_columns).
  // `tax_rate` is the rate it was saved at; for a purchase stored without
  // one, the shop's rate when that gives the stored tax, else none.
  virtual std::optional<Record> get_invoice(qint64 invoice_id);

  // ---- purchase returns ----
  virtual QString next_return_no();
  // Dates the return (local time when none is given), claims its number,
  // writes both back into `purchase_return` and returns {id, return_no}.
  // A return against an invoice is refused when the invoice is cancelled or
  // when a product's quantity exceeds what was invoiced less earlier returns.
  virtual Record create_purchase_return(Record& purchase_return, const Records& items);
  // The same, with `with_it` run on the same connection with the return's
  // id before the commit (the drawer's movement of the refund).
  virtual Record create_purchase_return(Record& purchase_return, const Records& items, const WithInvoice& with_it);
  // The invoice's returns that are not cancelled, oldest first: id,
  // return_no, subtotal, tax, total, refund_amount and their lines under
  // `items` (product_id, quantity).
  virtual Records list_invoice_returns(qint64 invoice_id);

  // ---- steps on the caller's open connection (never commit) ----
  static qint64 _insert_invoice(Connection& c, Record& invoice);
  // Returns the stock difference no stock is left to carry (for 5301).
  // `carried`: per product, what an edit's undoing moved to 5301, which the
  // new entry posts and so the new movements hold.
  static double _insert_items_and_effects(Connection& c, qint64 invoice_id, const Record& invoice,
                                          const Records& items, QHash<qint64, double> carried = {});
  // Takes the stock back out at what each movement brought into inventory
  // (its share of the entry's 5301 lines included), re-averaging what
  // remains, and deletes the invoice's movements, ledger rows and journal
  // entry. Returns the stock difference no stock is left to carry (for
  // 5301), also per product into `by_product`.
  static double _reverse_purchase_effects(Connection& c, qint64 invoice_id,
                                          QHash<qint64, double>* by_product = nullptr);
  // Blends each line's share of the goods' value (`values`, after the
  // invoice discount, in the currency's unit) into its product's average
  // over its stock in all warehouses, in line order, each before its own
  // stock arrives in `warehouse_id` (added here, without movements), and
  // notes each line's unit cost as its product's last purchase cost.
  // Returns, per line, what no stock is left to carry.
  static QList<double> _apply_weighted_average_costs(Connection& c, qint64 warehouse_id, const Records& items,
                                                     const QList<double>& values);
  // `difference` is what the stock could not carry; it goes to 5301.
  static void _post_purchase_journal(Connection& c, qint64 invoice_id, const Record& invoice,
                                     double difference = 0.0);
  static void _post_purchase_return_journal(Connection& c, qint64 return_id, const Record& purchase_return,
                                            double difference = 0.0);
  // Refuses a return against a cancelled invoice or beyond the quantities
  // still returnable on it.
  static void _check_returnable(Connection& c, qint64 invoice_id, const Records& items);
};

}  // namespace tarnu
