#pragma once

// The business service of selling. complete_sale turns the cart of the sale
// window into a stored sales invoice: it checks the lines, tests stock,
// recomputes every amount from the lines and discounts (never trusting the
// screen's figures), applies the payment and credit rules, has the
// repository store the whole sale in one transaction, logs the activity and
// hands the stored sale to e-invoicing. Held sales, returns and
// cancellation live here as well. Keeps no state between calls.

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/einvoicing/models.h"
#include "accounting_pos/helpers/pricing.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/cashier_service.h"

namespace tarnu {

inline const QString PAYMENT_CASH = QStringLiteral("نقد");
inline const QString PAYMENT_CARD = QStringLiteral("شبكة");
inline const QString PAYMENT_CREDIT = QStringLiteral("آجل");
inline const QString PAYMENT_MIXED = QStringLiteral("مختلط");

// Lets the resend finish documents kept before the sale's catalogue part was
// built; every process that runs the resend installs it before starting it.
void install_sales_einvoice_finisher();

class SalesService {
 public:
  // Absent collaborators are built with no arguments. The cashier service is
  // kept for callers that share it; a cancellation takes the sale's cash
  // movements out of the drawer inside its own transaction.
  explicit SalesService(std::shared_ptr<SalesRepository> repository = nullptr,
                        std::shared_ptr<ProductRepository> product_repository = nullptr,
                        std::shared_ptr<SettingsRepository> settings_repository = nullptr,
                        std::shared_ptr<CashierService> cashier_service = nullptr);

  // ---- completing a sale ----
  // invoice: invoice_no, customer_id, warehouse_id (1), discount, points_discount,
  //   paid, payment_method ("نقد"), created_by_user_id, redeemed_points; any
  //   other key (subtotal, tax, total, ...) is ignored.
  // items: product_id, product_code, product_name, quantity, unit_price, discount.
  // The cash of a cash sale is a movement of the seller's open shift, written
  // in the sale's own transaction. Returns {id, invoice_no, cash_recorded
  // (false when the seller had no open shift)}, plus einvoicing_status and
  // einvoicing_message when e-invoicing answered.
  // Needs pos.access on the stored account of `acting_user_id`, the seller.
  Record complete_sale(qint64 acting_user_id, const Record& invoice, const Records& items);

  QString next_invoice_no();
  QString next_hold_no();
  bool invoice_no_exists(const QString& invoice_no);
  // The sale or the return stored under a document's key ({id, number,
  // total, already_stored}); none when nothing holds it. A till asks it
  // for a cart whose save was not confirmed.
  std::optional<Record> stored_sale_for_key(const QString& key);
  std::optional<Record> stored_return_for_key(const QString& key);
  Records list_invoices(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  Record get_invoice(qint64 invoice_id);
  QVariantMap system_settings();

  // ---- held sales ----
  // Stores the cart as it is (no stock test, no effects); {id, hold_no}.
  // Needs pos.access, as a sale does.
  Record hold_sale(qint64 acting_user_id, const Record& invoice, const Records& items);
  Records list_held_sales(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  Record get_held_sale(qint64 held_id);
  // Refuses no choice (absent, 0, empty); an unknown id does nothing.
  // Needs sales.delete_held_invoice or sales.manage on the stored account of
  // `user_id`, the acting user, whom the audit row names.
  void delete_held_sale(const QVariant& held_id, std::optional<qint64> user_id = std::nullopt);
  // The sale screen's own step: a resumed held sale leaves the list once it
  // has been sold or parked again. `replacement` is what complete_sale or
  // hold_sale gave for it (id with invoice_no, or id with hold_no): a sale
  // of the acting user, or another held sale. Needs pos.access; refused
  // ("الفاتورة المعلقة لم تستكمل") when the replacement is not stored.
  void release_resumed_held_sale(const QVariant& held_id, qint64 acting_user_id, const Record& replacement);
  // A held sale thrown away from the list of held sales: needs
  // sales.delete_held_invoice or sales.manage on the acting user's stored
  // account; the audit row names that account.
  void discard_held_sale(const QVariant& held_id, qint64 acting_user_id);

  // ---- returns and cancellation ----
  // sales_return: return_no, invoice_id, customer_id, warehouse_id (1), tax,
  //   refund_amount (the total), notes, created_by_user_id. items:
  //   product_id, product_name, quantity, unit_price, optional line_total.
  // Against a stored sale only product_id and quantity of the lines are
  // read, and the optional refund_amount as an upper bound: everything else
  // comes from value_sales_return (the sale's warehouse and customer, the
  // shares of its invoice discount and VAT, the refund cap); a cash refund
  // leaves created_by_user_id's open shift as a "cash_out" (cash_recorded is
  // false when that user has none). Without a sale the caller's figures are
  // used; a refund below the total then needs a customer. {id, return_no}
  // plus the e-invoicing keys when it answered.
  // Needs sales_returns.manage on the acting user's stored account.
  Record create_sales_return(qint64 acting_user_id, const Record& sales_return, const Records& items);
  // What returning `items` (product_id, quantity; a product's quantities are
  // added up) of the stored sale is worth on top of its completed returns.
  // A product's returned quantity is spread over its lines in order. Each
  // portion takes its share of the invoice-level discount and, when the
  // product is taxed, of the sale's VAT; figures are worked out for all
  // returns together and this return gets the difference, so returning the
  // whole sale gives back exactly its total and VAT. Reads only.
  // {items (product_id, product_name, quantity, unit_price, line_total, one
  // per sale line touched), subtotal, tax, total, refund_amount (at most
  // what the sale was paid less earlier refunds), credit_amount (the rest,
  // for the customer's account), returns_count, payment_method, customer_id,
  // warehouse_id, returned_total, returned_tax, refunded (the three for all
  // returns including this one), invoice_no, tax_rate (the sale's)}. Refuses a tampered or cancelled sale and
  // a quantity beyond what is left to return.
  Record value_sales_return(qint64 invoice_id, const Records& items);
  Record get_returns_for_invoice(qint64 invoice_id);
  // The invoice's completed returns with their lines, oldest first.
  Records list_returns_for_invoice(qint64 invoice_id);
  QString next_return_no();
  // Needs the right sales.cancel_invoice on the acting user's stored
  // account; voids the invoice with all its effects in one transaction: its
  // cash leaves an open shift's drawer, or, from a closed shift, is paid out
  // of the canceller's open shift.
  void cancel_sale_invoice(const QVariant& invoice_id, qint64 acting_user_id);

  // ---- steps ----
  // Seven keys per line: product_id, product_code, product_name, quantity,
  // unit_price, discount (0 to quantity x price), line_total.
  Records _prepare_items(const Records& items);
  // Unless negative stock is allowed, each line against its balance.
  void _validate_stock(const Records& items, qint64 warehouse_id);
  // The points a sale may redeem: the request, at most what `room` (money
  // left to discount) can take at the point value; 0 for no customer, the
  // walk-in one or points without value. A request above the customer's
  // balance is refused ("رصيد نقاط العميل لا يكفي").
  qint64 _redeemable_points(qint64 requested, const QVariant& customer_id, double value_of_point, double room);
  // Unrounded tax at the configured rate, exempt products left out.
  double _compute_tax(const Records& items, double invoice_level_discount);
  // The configured tax rate (a percentage; unreadable counts as 0).
  static double _tax_rate(const QVariantMap& settings);
  // Prepared lines as the pricing rule takes them, exemption from the products.
  QList<SaleLineInput> _sale_lines(const Records& items);
  // Hands a stored sale or return to e-invoicing; never throws, never undoes.
  // `settings`: those the document was made with; they decide whether it is
  // e-invoiced and give its tax rate.
  void _submit_einvoice(Record& result, const Record& prepared, const Records& items, const QString& kind,
                        const QVariantMap& settings);
  // The e-invoice as the stored document itself gives it, before the
  // storing call numbers it: cannot fail.
  EInvoiceDocument _einvoice_document(const Record& prepared, const Records& items, const QString& kind,
                                      const QVariantMap& settings);
  // Puts into `stored` what its storing call writes in its own transaction
  // when the document is to be e-invoiced (EINVOICE_OBLIGATION_KEY).
  void _add_einvoice_obligation(Record& stored, const Record& prepared, const Records& items, const QString& kind,
                                const QVariantMap& settings);
  // A stored sale's or return's unfinished e-invoice from the books; none
  // when they do not hold it.
  std::optional<EInvoiceDocument> _stored_einvoice_document(const QString& kind, qint64 id, qint64 sale_id);
  // The e-invoice of a stored sale or return finished with the buyer and
  // each line's tax category and unit as they are stored now, the tax rate
  // it carries (else that of `sale_settings`, else of the settings now);
  // throws when the catalogue or the settings cannot be read, or the main
  // device cannot be reached for the buyer.
  EInvoiceDocument _finish_einvoice_document(const EInvoiceDocument& unfinished,
                                             const std::optional<QVariantMap>& sale_settings = std::nullopt);

  static std::optional<qint64> _user_id(const Record& user);
  static QString _user_name(const Record& user);

  std::shared_ptr<SalesRepository> repository;
  std::shared_ptr<ProductRepository> product_repository;
  std::shared_ptr<SettingsRepository> settings_repository;
  std::shared_ptr<CashierService> cashier_service;
};

}  // namespace tarnu
