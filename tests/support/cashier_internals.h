/*
 * Each function hands its arguments unchanged to the CashierService member of the same name and
 * returns that member's bool. Nothing is checked, converted or stored on the way, so a result seen
 * through here is the service's own. The caller owns the service and must keep it alive for the
 * call.
 */
#pragma once

// The drawer steps CashierService keeps to itself, for the tests that drive
// them directly.

#include "accounting_pos/services/cashier_service.h"

namespace tarnu {

struct CashierServiceInternals {
  // Without a payment method a null QString goes through, so the service decides what a missing
  // method means.
  static bool record_sale_payment(CashierService& service, qint64 user_id, const QVariant& invoice_id,
                                  const QString& invoice_no, const QVariant& amount,
                                  const QString& payment_method = QString()) {
    return service.record_sale_payment(user_id, invoice_id, invoice_no, amount, payment_method);
  }
  static bool record_receipt(CashierService& service, qint64 user_id, const Record& receipt) {
    return service.record_receipt(user_id, receipt);
  }
  static bool record_payment(CashierService& service, qint64 user_id, const Record& payment) {
    return service.record_payment(user_id, payment);
  }
  static bool record_expense(CashierService& service, qint64 user_id, const Record& expense) {
    return service.record_expense(user_id, expense);
  }
  static bool record_purchase_payment(CashierService& service, qint64 user_id, const Record& purchase_invoice) {
    return service.record_purchase_payment(user_id, purchase_invoice);
  }
  // The amount and reference id stay QVariant, so a test can also pass a null or text value.
  static bool _record_cash_movement(CashierService& service, qint64 user_id, const QString& movement_type,
                                    const QVariant& amount, const QString& reference_type,
                                    const QVariant& reference_id, const QString& reference_no, const QString& notes) {
    return service._record_cash_movement(user_id, movement_type, amount, reference_type, reference_id, reference_no,
                                         notes);
  }
};

}  // namespace tarnu
