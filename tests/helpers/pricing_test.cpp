#include <gtest/gtest.h>

#include <QVariant>
#include <stdexcept>

#include "accounting_pos/helpers/pricing.h"

namespace tarnu {
namespace {

struct TaxCase {
  const char* name;
  QList<SaleTaxLine> lines;
  double discount;
  double rate;
  double expected;
};

const QList<SaleTaxLine> kMixed = {{100, false}, {50, true}};

TEST(ComputeSaleTax, TableOfCases) {
  const TaxCase cases[] = {
      // net 150, taxable 100, share of 30 is 20, base 80
      {"discount shared by taxable lines only", kMixed, 30, 15, 12.0},
      {"no discount", kMixed, 0, 15, 15.0},
      {"no lines", {}, 30, 15, 0.0},
      {"every line exempt", {{100, true}, {50, true}}, 10, 15, 0.0},
      {"negative discount counts as zero", kMixed, -10, 15, 15.0},
      {"discount capped at net total", kMixed, 500, 15, 0.0},
      {"negative line counts as zero", {{-20, false}, {100, false}}, 0, 15, 15.0},
      {"zero rate", kMixed, 30, 0, 0.0},
      {"negative rate", kMixed, 30, -5, 0.0},
      {"result is not rounded", {{10.01, false}}, 0, 15, 1.5015},
  };
  for (const TaxCase& c : cases) {
    EXPECT_EQ(compute_sale_tax(c.lines, c.discount, c.rate), c.expected) << c.name;
  }
}

TEST(ComputeSaleTax, MissingDiscountAndRateCountAsZeroAndJunkIsRefused) {
  EXPECT_EQ(compute_sale_tax(kMixed, QVariant(), QVariant(15)), 15.0);
  EXPECT_EQ(compute_sale_tax(kMixed, QVariant(QString()), QVariant(QStringLiteral("15"))), 15.0);
  EXPECT_EQ(compute_sale_tax(kMixed, QVariant(30), QVariant()), 0.0);
  EXPECT_EQ(compute_sale_tax(kMixed, QVariant(QStringLiteral("30")), QVariant(15.0)), 12.0);
  EXPECT_THROW(compute_sale_tax(kMixed, QVariant(QStringLiteral("abc")), QVariant(15)), std::invalid_argument);
  EXPECT_THROW(compute_sale_tax(kMixed, QVariant(0), QVariant(QStringLiteral("x%"))), std::invalid_argument);
}

// Every figure in the currency's smallest unit, the tax on the rounded base
// and the total exactly net + tax: what the till shows is what is stored.
TEST(ComputeSaleFigures, EveryFigureInTheCurrencysSmallestUnit) {
  struct Case {
    const char* name;
    QList<SaleLineInput> lines;
    double invoice_discount;
    double points_discount;
    int decimals;
    double subtotal, discount, tax, total;
  } cases[] = {
      // 2 coffee and 20 water: VAT 17.985 on 119.90 is 17.99, never 17.985 stored beside 17.98 shown.
      {"riyal", {{2, 12.45, 0, false}, {20, 4.75, 0, false}}, 0, 0, 2, 119.90, 0, 17.99, 137.89},
      {"three decimals keep three", {{2, 12.45, 0, false}, {20, 4.75, 0, false}}, 0, 0, 3, 119.90, 0, 17.985, 137.885},
      // A scale item: 0.735 kg at 12.50 is 9.1875, a line of 9.19.
      {"scale line", {{0.735, 12.5, 0, false}}, 0, 0, 2, 9.19, 0, 1.38, 10.57},
      {"scale line, three decimals", {{0.735, 12.5, 0, false}}, 0, 0, 3, 9.188, 0, 1.378, 10.566},
      // Line discount 1.005 is 1.01; invoice 2.345 is 2.35; points 1.125 are 1.13.
      {"every discount rounded", {{3, 9.99, 1.005, false}, {1, 5, 0, true}}, 2.345, 1.125, 2, 34.97, 4.49, 3.90, 34.38},
      {"line discount held within its line", {{1, 3.333, 10, false}}, 0, 0, 2, 3.33, 3.33, 0, 0},
      {"no lines", {}, 5, 5, 2, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SaleFigures f = compute_sale_figures(c.lines, c.invoice_discount, c.points_discount, 15, c.decimals);
    EXPECT_DOUBLE_EQ(f.subtotal, c.subtotal);
    EXPECT_DOUBLE_EQ(f.discount, c.discount);
    EXPECT_DOUBLE_EQ(f.tax, c.tax);
    EXPECT_DOUBLE_EQ(f.total, c.total);
    // Each part is what its rounding gives, and the parts add up exactly.
    EXPECT_DOUBLE_EQ(f.total, f.net + f.tax);
    EXPECT_DOUBLE_EQ(f.net, f.subtotal - f.discount);
    double lines_net = 0;
    for (const SaleLineFigures& line : f.lines) {
      EXPECT_DOUBLE_EQ(line.line_total, line.gross - line.discount);
      lines_net += line.line_total;
    }
    EXPECT_NEAR(lines_net - f.invoice_discount - f.points_discount, f.net, 1e-9);
  }
}

TEST(ComputeSaleFigures, TaxIsTheRateOnTheRoundedTaxableBase) {
  // Taxed 10.00 and exempt 5.00 share an invoice discount of 1.00: the
  // taxed part carries 0.666..., its base 9.33, its VAT 1.40 (1.3995 up).
  const SaleFigures f = compute_sale_figures({{1, 10, 0, false}, {1, 5, 0, true}}, 1, 0, 15, 2);
  EXPECT_DOUBLE_EQ(f.taxable_base, 9.33);
  EXPECT_DOUBLE_EQ(f.tax, 1.40);
  EXPECT_DOUBLE_EQ(f.total, 15.40);
  // Hostile figures: negative amounts and rates count as 0.
  const SaleFigures odd = compute_sale_figures({{1, 10, -4, false}}, -3, -2, -15, 2);
  EXPECT_DOUBLE_EQ(odd.discount, 0.0);
  EXPECT_DOUBLE_EQ(odd.tax, 0.0);
  EXPECT_DOUBLE_EQ(odd.total, 10.0);
}

}  // namespace
}  // namespace tarnu
