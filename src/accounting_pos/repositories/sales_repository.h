#pragma once

// Data access of sales. A sale is saved in one transaction with everything
// it touches: its number, the signed invoice, lines, stock and movements,
// payments, the customer's debit, loyalty points spent and earned, the
// journal entry with the cost of goods sold, and an audit row. Cancelling
// erases those traces again; a return adds traces of its own.
//
// Records are maps keyed by column name; a document's lines travel as
// `items` and its payments as `payments`.

#include <QHash>
#include <QString>
#include <QVariant>
#include <optional>

#include "accounting_pos/core/money.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

// The alarm of a sale whose stored signature no longer matches its data.
inline const QString TAMPERED_INVOICE_MESSAGE =
    QStringLiteral("⚠️ تم اكتشاف تلاعب في بيانات هذه الفاتورة داخل قاعدة البيانات!");

// A sale sent to the tax authority (reported, cleared or waiting to be sent)
// is not cancelled: a full return sends the authority its credit note.
inline const QString SENT_INVOICE_CANCEL_MESSAGE =
    QStringLiteral("لا يمكن إلغاء فاتورة أُرسلت إلى الهيئة أو تنتظر الإرسال. استخدم (إرجاع كامل) من صفحة مرتجعات "
                   "المبيعات ليُرسل إشعار دائن بها");

// A sale or return to be e-invoiced carries under this key {company_id,
// environment, reason, document}: the storing call records, in the
// document's own transaction, that its e-invoice is still to be made, and
// its result says so under EINVOICE_OBLIGATION_STORED (true).
inline const QString EINVOICE_OBLIGATION_KEY = QStringLiteral("einvoice_obligation");
inline const QString EINVOICE_OBLIGATION_STORED = QStringLiteral("einvoice_obligation_stored");

// What is left of a sale after its returns (after_returns). The statement
// after a return and every list of sales read the sale through it; the
// stored sale stays as it was signed.
using SaleAfterReturns = AfterReturns;
SaleAfterReturns sale_after_returns(double total, double tax, double paid, double returned_total,
                                    double returned_tax, double refunded, int places);
// Select columns returned_total, returned_tax and refunded: the sums over
// the completed returns of the sale whose id is `sale_id_column`.
QString sale_returns_columns(const QString& sale_id_column);
// A listed sale read with those columns: its paid and remaining (with
// `with_total` its total and tax too) become what is left after its
// returns, and the columns are taken out again.
void list_after_returns(Record& row, int places, bool with_total = false);
// A sale of a list read with those columns: the paper's figures beside what
// its returns took and what is left (list_paper_and_left).
void list_sale_with_returns(Record& row, int places);

class SalesRepository {
 public:
  SalesRepository() = default;
  virtual ~SalesRepository() = default;

  // ---- sale recording ----
  // Numbers the next sale or held cart would get; nothing is consumed.
  virtual QString next_invoice_no();
  virtual QString next_hold_no();
  virtual bool invoice_no_exists(const QString& invoice_no);
  // Saves the sale; writes the stored invoice_no and invoice_date back into
  // `invoice` and returns {id, invoice_no}. All or nothing.
  // invoice: warehouse_id, subtotal, discount, tax, total, paid, remaining,
  //   payment_method; optional invoice_no, invoice_date, customer_id,
  //   created_by_user_id, enforce_stock, redeemed_points, cashier_user_id
  //   (records the cash in that user's open shift; the result's
  //   cash_recorded is false when there is none).
  // items: product_id, product_name, quantity, unit_price, discount, line_total.
  // payments: method, amount.
  virtual Record create_sale(Record& invoice, const Records& items, const Records& payments);

  // Refuses (in the user's words) a warehouse, customer, user or product
  // that does not exist; the storing calls check again in their transaction.
  virtual void check_references(const Record& document, const Records& items);

  // ---- held sales ----
  // Stores a parked cart; writes hold_no and invoice_no back; {id, hold_no}.
  virtual Record hold_sale(Record& invoice, const Records& items);
  // The newest 200, matching hold number, remembered invoice number or the
  // customer's readable name; a warehouse id (0 included) restricts.
  virtual Records list_held_sales(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  virtual std::optional<Record> get_held_sale(qint64 held_id);
  // The audit row names `user_id` (the user who deleted it).
  virtual void delete_held_sale(qint64 held_id, std::optional<qint64> user_id = std::nullopt);

  // ---- reading sales ----
  // The newest 200, matching number, payment method, status or the
  // customer's readable name; status "tampered" when the signature fails.
  // A row's total, tax, paid and remaining are what is left after its
  // returns, whose count and total stay in returns_count and returned_total.
  virtual Records list_invoices(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // The whole invoice with is_tampered, points, items and payments.
  virtual std::optional<Record> get_invoice(qint64 invoice_id);
  // {items: {"<product id>": {quantity, line_total}}, latest_return_no,
  // latest_notes, latest_total (that return's stored total), returns_count,
  // refunded, returned_total, returned_tax}
  // over the completed returns of the invoice.
  virtual Record get_returns_for_invoice(qint64 invoice_id);
  // The completed returns of the invoice, oldest first, each with its
  // stored figures and its lines under `items`.
  virtual Records list_returns_for_invoice(qint64 invoice_id);

  // ---- cancellation ----
  // Voids a completed sale in place and erases its traces; its points come
  // back as new ledger rows, its cash is paid out of `user_id`'s open shift
  // (the sale's movement stays in its shift; no open shift, no cancellation
  // of a sale with cash). A cancelled invoice is left alone; one with
  // completed returns, or sent to the tax authority, is refused.
  virtual void cancel_sale(qint64 invoice_id, std::optional<qint64> user_id = std::nullopt,
                           const QString& user_name = QString());

  // ---- sales returns ----
  virtual QString next_return_no();
  // Writes return_no (and a missing return_date) back; {id, return_no}.
  // sales_return: warehouse_id, subtotal, tax, total, refund_amount;
  //   optional return_no, return_date, invoice_id, customer_id, notes.
  //   payment_method (the sale's: where the refund leaves), cashier_user_id
  //   (pays the cash refund out of that user's open shift; the result's
  //   cash_recorded is false when there is none), expected_returns_count
  //   (refused when the invoice's completed returns no longer number so).
  // items: product_id, product_name, quantity, unit_price, line_total.
  // A sale whose signature fails is refused with TAMPERED_INVOICE_MESSAGE.
  virtual Record create_sales_return(Record& sales_return, const Records& items);

  // ---- internal steps on the caller's connection (never commit) ----
  // `cost`: what the lines took out of inventory.
  static void _post_sale_journal(Connection& c, qint64 invoice_id, const Record& invoice, double cost);
  static void _reverse_sale_effects(Connection& c, qint64 invoice_id);
  // Refuses a warehouse, customer, user or product that does not exist.
  static void _check_references(Connection& c, const Record& document, const Records& items);
  // The cash of a sale whose header names `cashier_user_id`, as a "sale"
  // movement of that user's open shift (cash methods, paid above 0); false
  // when there was cash to record but the user has no open shift.
  static bool _record_sale_cash(Connection& c, qint64 invoice_id, const Record& invoice);
  // A cash refund as a "cash_out" movement of the cashier's open shift.
  static bool _record_refund_cash(Connection& c, qint64 return_id, const Record& sales_return);
  // Refuses a return beyond what the invoice sold less its completed
  // returns; lines of one product are added up first.
  static void _validate_return_quantities(Connection& c, const QVariant& invoice_id, const Records& items);
  // `cost`: what the lines brought back into inventory.
  static void _post_sales_return_journal(Connection& c, qint64 return_id, const Record& sales_return, double cost);
  // {enabled, earn_amount, points_per_amount, min_invoice_total}.
  static Record _loyalty_settings(Connection& c);
  // Earns (positive amount) or takes back (negative) the points of an
  // amount; the balance never goes below zero.
  static void _add_loyalty_points(Connection& c, const QVariant& customer_id, const QVariant& amount,
                                  const QString& transaction_type, const QString& reference_type,
                                  qint64 reference_id, const QVariant& warehouse_id, const QString& notes);
  // The whole points today's rules give for an amount, signed like it;
  // none for no customer, the walk-in customer or loyalty switched off.
  static std::optional<qint64> _loyalty_points_of(Connection& c, const QVariant& customer_id, const QVariant& amount);
  // Adds `points` (signed) to the customer's balance, never below zero,
  // with the ledger row of what was really added.
  static void _write_loyalty_points(Connection& c, const QVariant& customer_id, qint64 points,
                                    const QString& transaction_type, const QString& reference_type,
                                    qint64 reference_id, const QVariant& warehouse_id, const QString& notes);
  // What a return against the sale takes back (negative) when today's
  // rules give `points` for it: never more than the sale still holds of
  // what it earned, and all of that once the sale is returned in full (its
  // lines are stored by then).
  static qint64 _return_points(Connection& c, const QVariant& invoice_id, qint64 points);
};

}  // namespace tarnu
