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

}  // namespace
}  // namespace tarnu
