#pragma once

// Purchase invoices and purchase returns as the back office saves them. The
// service checks what a screen hands it and rebuilds every figure from the
// lines (invoices) or from the stored invoice (returns); the repository then
// numbers and stores the document with its stock, ledger and journal effects
// in one unit of work, with the drawer's movement of its payment when a
// cashier is named. Permission checks, audit entries and printing belong to
// the screens.
//
// Prepared records (QVariantMap):
//   PurchaseDocument   invoice_no, supplier_invoice_no, invoice_date,
//                      supplier_id, warehouse_id, subtotal, discount, tax,
//                      total, paid, remaining, payment_method, notes
//   PurchaseItem       product_id, product_name, quantity, unit_cost,
//                      discount, line_total
//   PurchaseReturn     return_no, invoice_id, supplier_id, warehouse_id,
//                      subtotal, tax, total, refund_amount, notes
//   PurchaseReturnItem product_id, product_name, quantity, unit_cost, line_total
// A caller's `tax_percent` (0 to 100) sets the tax: the rate of the goods
// after the discount; without it the `tax` amount sent (the supplier's own
// figure) is kept, refused when above the goods' subtotal.
// Header amounts are rounded to 3 decimals, as the journal posts them, so the
// supplier ledger and payables stay equal; line totals keep full precision
// for the products' average cost.

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "accounting_pos/repositories/purchase_repository.h"

namespace tarnu {

class PurchaseService {
 public:
  explicit PurchaseService(std::shared_ptr<PurchaseRepository> repository = nullptr);

  // The number the next invoice would get ("PINV-" + six digits); not consumed.
  QString next_invoice_no();
  Records list_invoices(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  // The invoice with its lines under `items`; "فاتورة الشراء غير موجودة" when none.
  Record get_invoice(qint64 invoice_id);
  // {id, invoice_no}: the number actually stored, which may differ from the
  // previewed one. With `cashier_user_id` the drawer follows the invoice in
  // the same unit of work, and the result adds cash_recorded: a new cash
  // invoice's stored paid amount leaves that user's open shift as a
  // "payment" (false when a cash method finds no open shift; the invoice is
  // stored all the same). An edit, with or without `cashier_user_id`,
  // leaves the invoice's earlier movements in their shifts and moves the
  // drawer by the change of its stored cash payment with one movement of
  // that user's open shift (never past the new cash paid, never giving back
  // cash the drawer did not pay); when cash has to move and there is no
  // such shift the edit is refused ("لا توجد وردية مفتوحة"). An edit that
  // moves no cash reports cash_recorded true.
  // Both need purchases.manage on the stored account of `acting_user_id`,
  // and date.edit for a date other than today (on an edit, other than the
  // invoice's own).
  Record complete_purchase(qint64 acting_user_id, const Record& invoice, const Records& items,
                           std::optional<qint64> cashier_user_id = std::nullopt);
  Record update_purchase_invoice(qint64 acting_user_id, qint64 invoice_id, const Record& invoice,
                                 const Records& items, std::optional<qint64> cashier_user_id = std::nullopt);
  // Needs purchases.cancel_invoice or purchases.manage on the stored account
  // of `canceller`, the acting user. Cash the drawer paid for the invoice
  // comes back, in the same unit of work, as a movement of the canceller's
  // open shift (the shifts that paid it keep what they counted). With such
  // cash and no open shift the cancellation is refused ("لا توجد وردية
  // مفتوحة"). An invoice already cancelled is left as it is.
  void cancel_purchase_invoice(qint64 invoice_id, qint64 canceller);
  // The same, with `with_it` (the screen's audit row) run in the same unit
  // of work; refused for an invoice already cancelled.
  void cancel_purchase_invoice(qint64 invoice_id, qint64 canceller, const std::function<void(Connection&)>& with_it);
  // The checked header and lines; the caller's records are left unchanged.
  std::pair<Record, Records> _prepare_purchase(const Record& invoice, const Records& items);

  QString next_return_no();
  // Returns goods of one stored invoice (`invoice_id` required). Supplier
  // and warehouse come from the invoice and each line is valued at what the
  // invoice charged for it, invoice discount and tax included; the refund
  // is at most what was paid on the invoice less earlier refunds, the rest
  // is taken off the supplier's account. {id, return_no}. The refund comes
  // back in cash: with `cashier_user_id` the stored refund enters that
  // user's open shift in the same unit of work, and the result adds
  // cash_recorded (false when there is a refund and no open shift; the
  // return is stored all the same).
  // Needs purchase_returns.manage on the acting user's stored account.
  Record create_purchase_return(qint64 acting_user_id, const Record& purchase_return, const Records& items,
                                std::optional<qint64> cashier_user_id = std::nullopt);
  // The header and lines create_purchase_return would store, checked and
  // valued the same way; nothing is written (screens show these figures).
  std::pair<Record, Records> _prepare_purchase_return(const Record& purchase_return, const Records& items);
  // Quantities per product that returns not cancelled took back from the invoice.
  QHash<qint64, double> returned_quantities(qint64 invoice_id);

  std::shared_ptr<PurchaseRepository> repository;
};

}  // namespace tarnu
