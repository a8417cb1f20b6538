#include "accounting_pos/services/purchase_service.h"

#include <QHash>
#include <algorithm>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

using catalog::is_blank;
using catalog::require_amount;
using catalog::require_figure;
using catalog::require_int;
using catalog::require_key;
using catalog::text_of;

namespace {

const QString kCredit = QStringLiteral("آجل");
// Reference types of the drawer movements of an invoice and of a return.
const QString kInvoiceKind = QStringLiteral("purchase_invoice");
const QString kReturnKind = QStringLiteral("purchase_return");
const QString kInvoiceNotFound = QStringLiteral("فاتورة الشراء غير موجودة");
const QString kNegativeCost = QStringLiteral("تكلفة الصنف لا يمكن أن تكون سالبة");

// Quantities this close to what was invoiced count as all of it.
constexpr double kQuantityTolerance = 0.0005;
// Amounts this close count as equal.
constexpr double kAmountTolerance = 0.0005;

// Absent, null and blank text count as no value.
bool no_value(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return true;
  return value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty();
}

// A figure of the caller's record; absent or null reads as 0, anything
// else, an empty text included, must be a finite number of a shop's scale,
// text read by the typed figures' rules with at most `places` decimals.
double figure(const Record& record, const QString& key, int places) {
  const QVariant value = record.value(key);
  return value.isValid() && !value.isNull() ? require_figure(value, key, places) : 0.0;
}

// Money given as a figure: in the currency's `decimals` as given, a finer
// one refused, never rounded to fit.
double money_figure(const Record& record, const QString& key, int decimals) {
  return catalog::kept_as_given(figure(record, key, decimals), record.value(key), key, decimals);
}

// An amount paid, refunded or charged, in the currency's `decimals` as
// given: below 0 is refused.
double amount(const Record& record, const QString& key, int decimals) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return 0.0;
  return catalog::kept_as_given(require_amount(value, key, decimals), value, key, decimals);
}

// The caller's value when the key is there (even empty), else `fallback`.
QVariant given_or(const Record& record, const QString& key, const QVariant& fallback) {
  const auto it = record.constFind(key);
  return it == record.constEnd() ? fallback : it.value();
}

// The VAT of `base` at the caller's rate (percent, 0 to 100). A caller that
// sends no rate keeps the amount its supplier charged, refused below 0 and
// above `goods` (a rate above 100 % is refused the same way).
double tax_of(const Record& invoice, double base, double goods, int decimals) {
  const QVariant rate = invoice.value(QStringLiteral("tax_percent"));
  // No rate is an absent one: an empty text is refused, never a rate of 0.
  if (rate.isNull()) {
    const double charged = amount(invoice, QStringLiteral("tax"), decimals);
    if (charged > goods) throw UserError(QStringLiteral("مبلغ الضريبة لا يمكن أن يزيد عن قيمة الأصناف"));
    return charged;
  }
  const double percent = require_figure(rate, QStringLiteral("tax_percent"), catalog::kFinestPlaces);
  if (percent < 0 || percent > 100) throw UserError(QStringLiteral("نسبة الضريبة يجب أن تكون بين 0 و 100"));
  return base * percent / 100.0;
}

// A warehouse id: 1 when absent or blank.
qint64 warehouse_of(const Record& record) {
  const QVariant value = record.value(QStringLiteral("warehouse_id"));
  return no_value(value) ? 1 : require_int(value, QStringLiteral("warehouse_id"));
}

// What one stored invoice charged, for valuing returns against it.
class InvoiceValue {
 public:
  InvoiceValue(const Record& invoice, int decimals) : decimals_(decimals) {
    for (const QVariant& entry : invoice.value(QStringLiteral("items")).toList()) {
      const Record line = entry.toMap();
      const qint64 product = require_int(line.value(QStringLiteral("product_id")), QStringLiteral("product_id"));
      if (!quantity_.contains(product)) order_ << product;
      quantity_[product] += to_double(line.value(QStringLiteral("quantity")));
      lines_value_[product] += to_double(line.value(QStringLiteral("line_total")));
    }
    const double subtotal = to_double(invoice.value(QStringLiteral("subtotal")));
    const double discount = to_double(invoice.value(QStringLiteral("discount")));
    const double tax = to_double(invoice.value(QStringLiteral("tax")));
    // A free invoice gives nothing back, its tax included.
    if (subtotal > 0) {
      net_share_ = std::max(subtotal - std::max(discount, 0.0), 0.0) / subtotal;
      tax_share_ = std::max(tax, 0.0) / subtotal;
      full_total_ = round_money(to_double(invoice.value(QStringLiteral("total"))), decimals_);
      full_tax_ = round_money(std::max(tax, 0.0), decimals_);
    }
  }

  bool holds(qint64 product) const { return quantity_.contains(product); }

  // The net cost of one unit of a product after the invoice discount.
  double unit_cost(qint64 product) const {
    const double quantity = quantity_.value(product);
    return quantity > 0 ? lines_value_.value(product) / quantity * net_share_ : 0.0;
  }

  // {total, tax} of the given quantities per product, rounded; everything
  // the invoice holds gives back exactly its own total and tax.
  std::pair<double, double> of(const QHash<qint64, double>& returned) const {
    bool everything = true;
    double net = 0.0;
    double tax = 0.0;
    for (qint64 product : order_) {
      const double invoiced = quantity_.value(product);
      if (invoiced <= 0) continue;
      const double quantity = std::min(returned.value(product), invoiced);
      if (quantity < invoiced - kQuantityTolerance) everything = false;
      const double value = quantity * lines_value_.value(product) / invoiced;
      net += value * net_share_;
      tax += value * tax_share_;
    }
    if (everything) return {full_total_, full_tax_};
    return {round_money(net + tax, decimals_), round_money(tax, decimals_)};
  }

 private:
  int decimals_ = 3;
  QList<qint64> order_;
  QHash<qint64, double> quantity_;
  QHash<qint64, double> lines_value_;
  double net_share_ = 0.0;
  double tax_share_ = 0.0;
  double full_total_ = 0.0;
  double full_tax_ = 0.0;
};

}  // namespace

PurchaseService::PurchaseService(std::shared_ptr<PurchaseRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<PurchaseRepository>()) {}

QString PurchaseService::next_invoice_no() { return repository->next_invoice_no(); }

Records PurchaseService::list_invoices(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_invoices(term, warehouse_id);
}

Record PurchaseService::get_invoice(qint64 invoice_id) {
  const std::optional<Record> invoice = repository->get_invoice(invoice_id);
  if (!invoice || invoice->isEmpty()) throw UserError(kInvoiceNotFound);
  return *invoice;
}

std::pair<Record, Records> PurchaseService::_prepare_purchase(const Record& invoice, const Records& items) {
  const QVariant supplier = invoice.value(QStringLiteral("supplier_id"));
  const qint64 supplier_id = is_blank(supplier) ? 0 : require_int(supplier, QStringLiteral("supplier_id"));
  if (supplier_id == 0) throw UserError(QStringLiteral("اختر المورد"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ فاتورة شراء بدون أصناف"));

  const int decimals = store_currency_decimals();
  const auto money = [decimals](double value) { return round_money(value, decimals); };
  Records lines;
  CompensatedSum subtotal;
  for (const Record& item : items) {
    const double quantity = figure(item, QStringLiteral("quantity"), catalog::kQuantityPlaces);
    const double unit_cost = figure(item, QStringLiteral("unit_cost"), catalog::kFinestPlaces);
    const double discount = figure(item, QStringLiteral("discount"), catalog::kFinestPlaces);
    if (quantity <= 0) throw UserError(QStringLiteral("كمية الصنف يجب أن تكون أكبر من صفر"));
    if (unit_cost < 0) throw UserError(kNegativeCost);
    // A line's discount is 0 up to the line's own amount; past it is refused, never cut.
    if (discount < 0 || discount - quantity * unit_cost > kAmountTolerance)
      catalog::refuse_past_bounds(QStringLiteral("discount"), item.value(QStringLiteral("discount")), 0.0,
                                  money(quantity * unit_cost));
    // Unrounded: the net unit cost (line total / quantity) feeds the average
    // cost. The invoice's own figures below are in the currency's unit.
    const double line_total = std::max(quantity * unit_cost - discount, 0.0);
    lines << Record{{"product_id", require_int(require_key(item, QStringLiteral("product_id")), "product_id")},
                    {"product_name", require_key(item, QStringLiteral("product_name"))},
                    {"quantity", quantity},
                    {"unit_cost", unit_cost},
                    {"discount", discount},
                    {"line_total", line_total}};
    subtotal.add(line_total);
  }
  const double sum = money(subtotal.value());

  // A discount above the goods would leave nothing to book the stock at.
  const double discount = money_figure(invoice, QStringLiteral("discount"), decimals);
  if (discount < 0)
    catalog::refuse_past_bounds(QStringLiteral("discount"), invoice.value(QStringLiteral("discount")), 0.0, sum);
  if (discount - sum > kAmountTolerance)
    throw UserError(QStringLiteral("خصم الفاتورة (%1) لا يمكن أن يتجاوز إجمالي الفاتورة (%2)")
                        .arg(money_text(discount, decimals), money_text(sum, decimals)));
  // With a rate, the VAT follows the goods after the discount, whatever amount was sent.
  const double tax = money(tax_of(invoice, std::max(sum - discount, 0.0), sum, decimals));
  // Never below the tax, so total - tax (the inventory debit) is never negative.
  const double total = money(std::max(sum - discount, 0.0) + tax);
  QVariant method = invoice.value(QStringLiteral("payment_method"));
  if (!method.isValid() || method.isNull()) method = kCredit;
  // Only the Arabic credit word means "nothing paid now".
  const double paid =
      text_of(method) == kCredit ? 0.0 : amount(invoice, QStringLiteral("paid"), decimals);
  // Negative for an overpayment, which the repository books as owed back.
  const double remaining = money(total - paid);

  Record header{
      {"invoice_no", invoice.value(QStringLiteral("invoice_no"))},
      {"supplier_invoice_no", given_or(invoice, QStringLiteral("supplier_invoice_no"), QString())},
      {"invoice_date", invoice.value(QStringLiteral("invoice_date"))},
      {"supplier_id", supplier_id},
      {"warehouse_id", warehouse_of(invoice)},
      {"subtotal", sum},
      {"discount", discount},
      {"tax", tax},
      // The rate is kept with the invoice, so that an edit works the VAT
      // out at it again rather than at what the rounded figures suggest.
      {"tax_rate", invoice.value(QStringLiteral("tax_percent")).isNull()
                       ? QVariant()
                       : QVariant(require_figure(invoice.value(QStringLiteral("tax_percent")), QStringLiteral("tax_percent"),
                                                catalog::kFinestPlaces))},
      {"total", total},
      {"paid", paid},
      {"remaining", remaining},
      {"payment_method", method},
      {"notes", given_or(invoice, QStringLiteral("notes"), QString())},
  };
  if (invoice.contains(DOCUMENT_KEY)) {
    header.insert(DOCUMENT_KEY, invoice.value(DOCUMENT_KEY));
    // What the invoice says: a retry under its key is answered with the
    // stored invoice only when it says the same.
    QList<QStringList> digest_lines;
    for (const Record& line : lines)
      digest_lines << QStringList{digest_reference(line.value(QStringLiteral("product_id"))),
                                  digest_figure(to_double(line.value(QStringLiteral("quantity")))),
                                  digest_figure(to_double(line.value(QStringLiteral("unit_cost")))),
                                  digest_figure(to_double(line.value(QStringLiteral("discount")))),
                                  digest_value(line.value(QStringLiteral("product_name")))};
    const QVariant rate = header.value(QStringLiteral("tax_rate"));
    header.insert(DOCUMENT_DIGEST,
                  content_digest({QStringLiteral("purchase"), QString::number(supplier_id),
                                  digest_reference(header.value(QStringLiteral("warehouse_id"))), text_of(method),
                                  digest_figure(paid), digest_figure(discount), digest_figure(tax),
                                  rate.isNull() ? QString() : digest_figure(to_double(rate)),
                                  // The date is the journal's: a retry of another day is another purchase.
                                  digest_value(header.value(QStringLiteral("invoice_date"))),
                                  digest_value(header.value(QStringLiteral("supplier_invoice_no"))),
                                  digest_value(header.value(QStringLiteral("notes")))},
                                 digest_lines));
  }
  return {header, lines};
}

namespace {

const QString kPaymentNote = QStringLiteral("دفع فاتورة شراء نقدية");

QString stored_number(Connection& c, qint64 invoice_id) {
  return c.execute(QStringLiteral("SELECT invoice_no FROM purchase_invoices WHERE id = ?"), {invoice_id})
      .scalar()
      .toString();
}

}  // namespace

Record PurchaseService::complete_purchase(qint64 acting_user_id, const Record& invoice, const Records& items,
                                          std::optional<qint64> cashier_user_id) {
  if (auto sent = save_whole_on_main_device(
          {whole_kind::PURCHASE, acting_user_id, invoice, items, cashier_option(cashier_user_id)}, repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("purchases.manage"));
  require_date_right(acting_user_id, invoice.value(QStringLiteral("invoice_date")));
  auto [header, lines] = _prepare_purchase(invoice, items);
  if (!cashier_user_id) return repository->create_purchase(header, lines);
  const QString method = text_of(header.value(QStringLiteral("payment_method")));
  const double paid = to_double(header.value(QStringLiteral("paid")));
  return repository->create_purchase(header, lines, [&](Connection& c, qint64 id) {
    // The stored paid amount leaves the drawer with the invoice.
    if (!is_cash_method(method)) return Record{{"cash_recorded", true}};
    const auto session = CashierRepository::_open_session_id(c, *cashier_user_id);
    if (!session) return Record{{"cash_recorded", false}};
    if (paid > 0.0)
      CashierRepository::_add_movement(c, *session, QStringLiteral("payment"), paid, kInvoiceKind, id,
                                       stored_number(c, id), kPaymentNote);
    return Record{{"cash_recorded", true}};
  });
}

Record PurchaseService::update_purchase_invoice(qint64 acting_user_id, qint64 invoice_id,
                                                const Record& invoice, const Records& items,
                                                std::optional<qint64> cashier_user_id) {
  require_right(acting_user_id, QStringLiteral("purchases.manage"));
  if (const QVariant date = invoice.value(QStringLiteral("invoice_date")); !date.isNull()) {
    const std::optional<Record> stored = repository->get_invoice(invoice_id);
    require_date_right(acting_user_id, date,
                       stored ? stored->value(QStringLiteral("invoice_date")) : QVariant());
  }
  auto [header, lines] = _prepare_purchase(invoice, items);
  const auto cash_paid = [](const QVariant& method, const QVariant& paid) {
    return is_cash_method(text_of(method)) ? std::max(to_double(paid), 0.0) : 0.0;
  };
  const double after = cash_paid(header.value(QStringLiteral("payment_method")), header.value(QStringLiteral("paid")));
  return repository->update_purchase(invoice_id, header, lines, [&](Connection& c, qint64 id) {
    // Whoever edits and whatever the screen's cash box says, the drawer
    // follows the stored payment: it moves by the change of the cash paid,
    // never keeps more than the invoice now pays in cash and never gives
    // back cash it did not pay. The earlier movements stay in their shifts.
    const double before = cash_paid(header.value(QStringLiteral("replaced_payment_method")),
                                    header.value(QStringLiteral("replaced_paid")));
    const double held = CashierRepository::_reference_net(c, kInvoiceKind, id);
    const double target = std::clamp(held - (after - before), -after, 0.0);
    CashierRepository::_settle_movements(c, kInvoiceKind, id, stored_number(c, id), cashier_user_id, target,
                                         QStringLiteral("payment"), QStringLiteral("cash_in"),
                                         QStringLiteral("تسوية نقدية فاتورة شراء معدلة"));
    // Cash that had to move and could not refuses the edit instead.
    return Record{{"cash_recorded", true}};
  });
}

namespace {

void require_cancel_right(qint64 canceller) {
  require_right(canceller, QStringLiteral("purchases.cancel_invoice"), {QStringLiteral("purchases.manage")});
}

}  // namespace

void PurchaseService::cancel_purchase_invoice(qint64 invoice_id, qint64 canceller) {
  require_cancel_right(canceller);
  // A second cancellation changes nothing.
  if (get_invoice(invoice_id).value(QStringLiteral("status")).toString() == QLatin1String("cancelled")) return;
  cancel_purchase_invoice(invoice_id, canceller, {});
}

void PurchaseService::cancel_purchase_invoice(qint64 invoice_id, qint64 canceller,
                                              const std::function<void(Connection&)>& with_it) {
  require_cancel_right(canceller);
  mark_once(QStringLiteral("purchase_invoices"), QStringLiteral("status"), QStringLiteral("cancelled"), invoice_id, [&] {
    repository->cancel_purchase(invoice_id, [&](Connection& c) {
      // Whoever cancels, the drawer follows the books: the cash the invoice's
      // movements took out comes back with the cancellation or not at all.
      const QString number =
          c.execute(QStringLiteral("SELECT invoice_no FROM purchase_invoices WHERE id = ?"), {invoice_id})
              .scalar()
              .toString();
      CashierRepository::_take_back_movements(c, kInvoiceKind, invoice_id, number, canceller,
                                              QStringLiteral("استرداد نقدية فاتورة شراء ملغاة"));
      if (with_it) with_it(c);
    });
  });
}

QString PurchaseService::next_return_no() { return repository->next_return_no(); }

Record PurchaseService::create_purchase_return(qint64 acting_user_id, const Record& purchase_return,
                                               const Records& items, std::optional<qint64> cashier_user_id) {
  if (auto sent = save_whole_on_main_device(
          {whole_kind::PURCHASE_RETURN, acting_user_id, purchase_return, items, cashier_option(cashier_user_id)},
          repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("purchase_returns.manage"));
  auto [header, lines] = _prepare_purchase_return(purchase_return, items);
  if (!cashier_user_id) return repository->create_purchase_return(header, lines);
  const double refund = to_double(header.value(QStringLiteral("refund_amount")));
  return repository->create_purchase_return(header, lines, [&](Connection& c, qint64 id) {
    // The books take the refund into the cash account, so the drawer takes
    // the stored refund with the return.
    if (refund <= 0.0) return Record{{"cash_recorded", true}};
    const auto session = CashierRepository::_open_session_id(c, *cashier_user_id);
    if (!session) return Record{{"cash_recorded", false}};
    const QString number =
        c.execute(QStringLiteral("SELECT return_no FROM purchase_returns WHERE id = ?"), {id}).scalar().toString();
    CashierRepository::_add_movement(c, *session, QStringLiteral("cash_in"), refund, kReturnKind, id, number,
                                     QStringLiteral("استرداد نقدية مرتجع شراء"));
    return Record{{"cash_recorded", true}};
  });
}

std::pair<Record, Records> PurchaseService::_prepare_purchase_return(const Record& purchase_return,
                                                                     const Records& items) {
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ مرتجع بدون أصناف"));
  const QVariant invoice_value = purchase_return.value(QStringLiteral("invoice_id"));
  const qint64 invoice_id = is_blank(invoice_value) ? 0 : require_int(invoice_value, QStringLiteral("invoice_id"));
  if (invoice_id == 0) throw UserError(QStringLiteral("اختر فاتورة الشراء"));

  struct Line {
    qint64 product_id;
    QVariant product_name;
    double quantity;
  };
  QList<Line> wanted;
  for (const Record& item : items) {
    const double quantity = figure(item, QStringLiteral("quantity"), catalog::kQuantityPlaces);
    const double unit_cost = figure(item, QStringLiteral("unit_cost"), catalog::kFinestPlaces);
    if (quantity <= 0) throw UserError(QStringLiteral("كمية المرتجع يجب أن تكون أكبر من صفر"));
    if (unit_cost < 0) throw UserError(kNegativeCost);
    wanted << Line{require_int(require_key(item, QStringLiteral("product_id")), "product_id"),
                   require_key(item, QStringLiteral("product_name")), quantity};
  }

  const Record invoice = get_invoice(invoice_id);
  if (invoice.value(QStringLiteral("status")).toString() == QLatin1String("cancelled"))
    throw UserError(QStringLiteral("لا يمكن إرجاع أصناف من فاتورة شراء ملغاة"));
  const int decimals = store_currency_decimals();
  const auto money = [decimals](double value) { return round_money(value, decimals); };
  const InvoiceValue value(invoice, decimals);

  // What earlier returns of this invoice took back and refunded.
  QHash<qint64, double> before;
  CompensatedSum refunded;
  for (const Record& earlier : repository->list_invoice_returns(invoice_id)) {
    refunded.add(to_double(earlier.value(QStringLiteral("refund_amount"))));
    for (const QVariant& line : earlier.value(QStringLiteral("items")).toList())
      before[to_int(line.toMap().value(QStringLiteral("product_id")))] +=
          to_double(line.toMap().value(QStringLiteral("quantity")));
  }

  QHash<qint64, double> after = before;
  Records lines;
  for (const Line& line : wanted) {
    if (!value.holds(line.product_id))
      throw UserError(QStringLiteral("الصنف %1 غير موجود في فاتورة الشراء").arg(text_of(line.product_name)));
    after[line.product_id] += line.quantity;
    const double unit_cost = value.unit_cost(line.product_id);
    lines << Record{{"product_id", line.product_id},
                    {"product_name", line.product_name},
                    {"quantity", line.quantity},
                    {"unit_cost", unit_cost},
                    {"line_total", money(line.quantity * unit_cost)}};
  }

  // This return is worth all returned so far less the earlier returns, each
  // rounded, so the parts add up to the invoice to the currency's last unit.
  const auto [total_after, tax_after] = value.of(after);
  const auto [total_before, tax_before] = value.of(before);
  const double total = std::max(money(total_after - total_before), 0.0);
  const double tax = std::min(std::max(money(tax_after - tax_before), 0.0), total);

  const double paid_left =
      std::max(money(to_double(invoice.value(QStringLiteral("paid"))) - refunded.value()), 0.0);
  const QVariant asked = purchase_return.value(QStringLiteral("refund_amount"));
  const double wanted_refund =
      purchase_return.contains(QStringLiteral("refund_amount")) && !asked.isNull()
          ? amount(purchase_return, QStringLiteral("refund_amount"), decimals)
          : total;
  const double refund = money(std::min({wanted_refund, total, paid_left}));

  Record header{
      {"return_no", purchase_return.value(QStringLiteral("return_no"))},
      {"invoice_id", invoice_id},
      {"supplier_id", invoice.value(QStringLiteral("supplier_id"))},
      {"warehouse_id", invoice.value(QStringLiteral("warehouse_id"))},
      {"subtotal", money(total - tax)},
      {"tax", tax},
      {"total", total},
      {"refund_amount", refund},
      {"notes", given_or(purchase_return, QStringLiteral("notes"), QString())},
  };
  // What the return asks for, not what it comes to: a retry counts this
  // return among the earlier ones once it is stored.
  Records asked_lines;
  for (const Line& line : wanted)
    asked_lines << Record{
        {"product_id", line.product_id}, {"product_name", line.product_name}, {"quantity", line.quantity}};
  const Record said{
      {"invoice_id", invoice_id},
      {"refund_amount", purchase_return.contains(QStringLiteral("refund_amount")) ? asked : QVariant()},
      {"notes", header.value(QStringLiteral("notes"))}};
  keep_document_key(header, purchase_return,
                    record_digest(QStringLiteral("purchase return"), said, {asked_lines}));
  return {header, lines};
}

QHash<qint64, double> PurchaseService::returned_quantities(qint64 invoice_id) {
  QHash<qint64, double> before;
  for (const Record& earlier : repository->list_invoice_returns(invoice_id))
    for (const QVariant& line : earlier.value(QStringLiteral("items")).toList())
      before[to_int(line.toMap().value(QStringLiteral("product_id")))] +=
          to_double(line.toMap().value(QStringLiteral("quantity")));
  return before;
}

}  // namespace tarnu
