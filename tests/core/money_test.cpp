/*
 * Tables of figures and the results expected from the money helpers: rounding, the currency's
 * number of decimals, and the texts shown for amounts, quantities and costs. Rounding here goes by
 * the decimal figure as written, with halves away from zero, and the text cases expect the same.
 * Results are compared exactly, without a tolerance, so a value one binary step off fails.
 */
#include "accounting_pos/core/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnu {
namespace {

// 1.005 is stored slightly below the half and would give 1.0 if its binary value decided; the
// expected 1.01 comes from its decimal digits.
TEST(MoneyTest, RoundsHalfAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {137.885, 2, 137.89},   // binary 137.88499999...: the decimal value decides
      {17.985, 2, 17.99},     {2.675, 2, 2.68},      {1.005, 2, 1.01},     {0.125, 2, 0.13},
      {-0.125, 2, -0.13},     {-17.985, 2, -17.99},  {12.9375, 3, 12.938}, {0.0625, 3, 0.063},
      {9.1875, 2, 9.19},      {9.1849, 2, 9.18},     {99.995, 2, 100.0},   {0.0049, 2, 0.0},
      {137.885, 3, 137.885},  {2.5, 0, 3.0},         {-2.5, 0, -3.0},      {0.1 + 0.2, 2, 0.3},
      {1234567.125, 2, 1234567.13}, {0.0004999, 3, 0.0}, {5.0, 9, 5.0},  // decimals held within 0..6
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_money(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
  // -0.0 equals 0.0 in a comparison, so only the sign bit can show that a small negative amount
  // does not become minus zero.
  EXPECT_FALSE(std::signbit(round_money(-0.001, 2)));
  // NaN differs even from itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(round_money(std::nan(""), 2)));
  EXPECT_EQ(round_money(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
  // Rounding a rounded figure changes nothing.
  for (double value : {137.89, 17.99, 0.01, 1e9 + 0.07}) EXPECT_EQ(round_money(value, 2), value);
}

// Truncated; past the setting's bounds of 1 to 6 (0 among them) its default.
TEST(MoneyTest, CurrencyDecimalsAsTheTillReadsThem) {
  struct Case {
    QVariant setting;
    int expected;
  } cases[] = {
      {QVariant(), 3},          {QVariant(2.0), 2},       {QVariant(3), 3},          {QVariant("2"), 2},
      {QVariant(" 3 "), 3},     {QVariant("٢"), 2},       {QVariant(0.0), 3},        {QVariant("0"), 3},
      {QVariant(""), 3},        {QVariant("abc"), 3},     {QVariant(2.9), 2},        {QVariant(9), 3},
      {QVariant(-1), 3},        {QVariant(true), 1},      {QVariant(false), 3},         {QVariant(6), 6},
      {QVariant(7), 3},         {QVariant(1), 1},         {QVariant("nan"), 3},         {QVariant(1e30), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(currency_decimals(c.setting), c.expected) << c.setting.toString().toStdString();
  // The overload taking the settings map treats a missing key like an empty setting.
  EXPECT_EQ(currency_decimals(QVariantMap{}), 3);
  EXPECT_EQ(currency_decimals(QVariantMap{{"currency_decimals", 2.0}}), 2);
}

TEST(MoneyTest, ShownAmountsKeepTheCurrencyDecimalsAndQuantitiesTheirKind) {
  struct Case {
    double value;
    int decimals;
    bool grouped;
    QString expected;
  } amounts[] = {
      {137.885, 2, false, "137.89"}, {5.0, 2, false, "5.00"},       {50.37, 2, false, "50.37"},
      {-0.001, 2, false, "0.00"},    {1234.5, 2, true, "1,234.50"}, {999.995, 2, true, "1,000.00"},
      {200.0, 3, false, "200.000"},  {2.5, 0, false, "3"},
  };
  for (const Case& c : amounts) EXPECT_EQ(money_text(c.value, c.decimals, c.grouped), c.expected) << c.value;
  struct Quantity {
    double value;
    QString expected;
  } quantities[] = {{2.0, "2"}, {1.0, "1"}, {1.25, "1.250"}, {0.375, "0.375"}, {1.2344, "1.234"}, {0.0, "0"},
                    {-1.0, "-1"}, {2.9999999, "3"}};
  for (const Quantity& q : quantities) EXPECT_EQ(format_quantity(q.value), q.expected) << q.value;
}

// A unit cost keeps the four decimals it is priced in; zeros after them say nothing.
TEST(Money, CostTextKeepsFourDecimalsWithoutTrailingZeros) {
  const struct {
    double value;
    // 2.33495 rounds to 2.3350 and then loses its zero. A whole cost loses the point too, and
    // -0.00001 leaves no minus sign.
    QString expected;
  } costs[] = {{4.8765, "4.8765"}, {3.3333, "3.3333"}, {5.4321, "5.4321"}, {5.4, "5.4"},   {12.0, "12"},
               {0.0, "0"},         {-0.00001, "0"},    {2.33495, "2.335"}, {1.23456, "1.2346"}, {-3.25, "-3.25"},
               {4.876499999999999, "4.8765"}};
  for (const auto& c : costs) EXPECT_EQ(format_cost(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace tarnu
