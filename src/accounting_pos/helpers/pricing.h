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

}  // namespace tarnu
