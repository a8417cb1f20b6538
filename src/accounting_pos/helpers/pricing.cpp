/*
 * Works out a sale's tax and money figures from its lines. Input runs one way: amounts below zero
 * are raised to zero, each line is added to a running total, lines not exempt are added to a
 * second one, and the invoice-level discount is split between them by proportion. One path works
 * unrounded and also accepts loosely typed values, which are converted first; the other rounds at
 * each stage, so later figures build on amounts already rounded. Nothing is kept between calls.
 */
#include "accounting_pos/helpers/pricing.h"

#include <algorithm>
#include <stdexcept>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

double at_least_zero(double value) { return std::max(value, 0.0); }

// Null, empty text and false read as 0; anything else must be a number.
double read_amount(const QVariant& value, const char* what) {
  if (!value.isValid() || value.isNull()) return 0.0;
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) return 0.0;
    const std::optional<double> number = figure_of_text(text);
    if (!number) throw std::invalid_argument(std::string(what) + " is not a number: " + text.toStdString());
    return *number;
  }
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok) throw std::invalid_argument(std::string(what) + " is not a number");
  return number;
}

}  // namespace

double compute_sale_tax(const QList<SaleTaxLine>& lines, double invoice_level_discount, double tax_rate) {
  CompensatedSum net;
  CompensatedSum taxable;
  for (const SaleTaxLine& line : lines) {
    const double amount = at_least_zero(line.line_total);
    net.add(amount);
    if (!line.exempt) taxable.add(amount);
  }
  const double net_total = net.value();
  const double taxable_total = taxable.value();

  // Capping at the net keeps the taxable share below from exceeding the taxable total.
  const double discount = std::min(at_least_zero(invoice_level_discount), at_least_zero(net_total));
  double taxable_share = 0.0;
  // With 100 taxed, 50 exempt and a discount of 30, the share is 30 * (100 / 150) = 20, so 80 is
  // taxed. The check also avoids dividing by zero.
  if (net_total > 0 && taxable_total > 0) taxable_share = discount * (taxable_total / net_total);
  const double taxable_base = at_least_zero(taxable_total - taxable_share);
  const double rate = at_least_zero(tax_rate);
  return taxable_base * rate / 100.0;
}

double compute_sale_tax(const QList<SaleTaxLine>& lines, const QVariant& invoice_level_discount,
                        const QVariant& tax_rate) {
  return compute_sale_tax(lines, read_amount(invoice_level_discount, "discount"),
                          read_amount(tax_rate, "tax rate"));
}

SaleFigures compute_sale_figures(const QList<SaleLineInput>& lines, double invoice_discount, double points_discount,
                                 double tax_rate, int decimals) {
  const auto money = [decimals](double value) { return round_money(value, decimals); };
  SaleFigures figures;
  CompensatedSum gross_sum;
  CompensatedSum discount_sum;
  CompensatedSum net_sum;
  CompensatedSum taxable_sum;
  for (const SaleLineInput& line : lines) {
    SaleLineFigures out;
    out.gross = money(at_least_zero(line.quantity * line.unit_price));
    // Both sides are rounded before they are compared, so the line total cannot fall below zero.
    out.discount = std::min(money(at_least_zero(line.discount)), out.gross);
    out.line_total = money(out.gross - out.discount);
    figures.lines.append(out);
    gross_sum.add(out.gross);
    discount_sum.add(out.discount);
    net_sum.add(out.line_total);
    if (!line.exempt) taxable_sum.add(out.line_total);
  }
  figures.subtotal = money(gross_sum.value());
  figures.line_discounts = money(discount_sum.value());
  const double lines_net = money(net_sum.value());
  // The invoice discount is taken first and points get only what it leaves: on lines worth 100,
  // discounts of 80 and 30 become 80 and 20.
  figures.invoice_discount = std::min(money(at_least_zero(invoice_discount)), lines_net);
  figures.points_discount =
      std::min(money(at_least_zero(points_discount)), money(lines_net - figures.invoice_discount));
  figures.discount = money(figures.line_discounts + figures.invoice_discount + figures.points_discount);
  figures.net = money(at_least_zero(figures.subtotal - figures.discount));
  // The invoice-level discounts lower the taxed lines by their share.
  const double taxable_total = money(taxable_sum.value());
  const double off = figures.invoice_discount + figures.points_discount;
  const double share = lines_net > 0.0 ? off * (taxable_total / lines_net) : 0.0;
  figures.taxable_base = money(at_least_zero(taxable_total - share));
  // Taken from the rounded base, so the tax can be recomputed from the figures shown.
  figures.tax = money(figures.taxable_base * at_least_zero(tax_rate) / 100.0);
  figures.total = money(figures.net + figures.tax);
  return figures;
}

}  // namespace tarnu
