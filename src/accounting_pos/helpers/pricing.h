#pragma once

// Value-added tax of a sale. Pure: no database, no settings.

#include <QList>
#include <QVariant>

namespace tarnu {

// One cart or invoice line as the tax needs it: its total after the line's
// own discount, and whether the line is exempt from tax.
struct SaleTaxLine {
  double line_total = 0.0;
  bool exempt = false;
};

// Tax of a sale, unrounded (callers round to 3 decimals). The invoice-level
// discount is an amount; it lowers the taxable base only by the taxable
// lines' share of it. `tax_rate` is a percentage (15 means 15 %).
// Negative line totals, discounts and rates count as 0; the discount is
// capped at the net total.
double compute_sale_tax(const QList<SaleTaxLine>& lines, double invoice_level_discount = 0.0,
                        double tax_rate = 0.0);

// The same with values as they come from records and settings: a null or
// empty value counts as 0; text that is not a number throws
// std::invalid_argument.
double compute_sale_tax(const QList<SaleTaxLine>& lines, const QVariant& invoice_level_discount,
                        const QVariant& tax_rate);

// One sale line as priced: quantity, unit price, the line's own discount
// (an amount) and whether the product is exempt from tax.
struct SaleLineInput {
  double quantity = 0.0;
  double unit_price = 0.0;
  double discount = 0.0;
  bool exempt = false;
};

struct SaleLineFigures {
  double gross = 0.0;       // quantity x price
  double discount = 0.0;    // held within the gross
  double line_total = 0.0;  // gross less discount, exactly
};

// A sale's money figures, each in the currency's smallest unit.
struct SaleFigures {
  QList<SaleLineFigures> lines;
  double subtotal = 0.0;          // sum of the lines' gross amounts
  double line_discounts = 0.0;    // sum of the lines' discounts
  double invoice_discount = 0.0;  // the header's discount amount
  double points_discount = 0.0;   // what the redeemed points are worth
  double discount = 0.0;          // line, invoice and points discounts
  double net = 0.0;               // subtotal less discount
  double taxable_base = 0.0;      // net of the taxed lines
  double tax = 0.0;
  double total = 0.0;             // net + tax, exactly
};

// The figures a sale is stored, shown, printed and e-invoiced with: every
// amount rounded to `decimals` (round_money) where it arises; the tax is the
// rate on the rounded taxable base, rounded; the total is net + tax. The
// invoice-level discounts reach the taxable base as in compute_sale_tax.
// Negative amounts and rates count as 0.
SaleFigures compute_sale_figures(const QList<SaleLineInput>& lines, double invoice_discount, double points_discount,
                                 double tax_rate, int decimals);

}  // namespace tarnu
