/*
 * Tables of inputs and exact results for the general number helpers: rounding, summation, number
 * texts, parsing and conversion from QVariant. Rounding and fixed formatting go by the exact
 * binary value with ties to even, unlike round_money(), which goes by the decimal figure. Parsing
 * and conversion do not throw on bad input in these cases: they return the caller's fallback, and
 * the tests pick fallbacks that cannot be mistaken for a valid result of the same table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accounting_pos/core/numbers.h"

namespace tarnu {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Negative decimals round to the left of the point: 1235 at -1 is a tie between 1230 and 1240 and
// goes to 1240, whose tens digit is even. 1250.0001 at -2 is just past the tie and gives 1300.
TEST(Numbers, RoundToUsesExactBinaryValueWithTiesToEven) {
  struct Case { double in; int decimals; double out; };
  const Case cases[] = {
      {12.9375, 3, 12.938},  // exact tie, 7 is odd -> up
      {0.0625, 3, 0.062},    // exact tie, 2 is even -> stays
      {2.675, 2, 2.67},      // binary value is below the half
      {0.125, 2, 0.12},      // exact tie -> even
      {0.375, 2, 0.38},
      {1.0005, 3, 1.0},      // binary value 1.000499999...
      {0.0005, 3, 0.001},    // binary value 0.000500000...01
      {-12.9375, 3, -12.938},
      {-0.0625, 3, -0.062},
      {-2.675, 2, -2.67},
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {99.9999, 3, 100.0},
      {1234.5, -1, 1230.0},
      {1235.0, -1, 1240.0},
      {1225.0, -1, 1220.0},
      {-1235.0, -1, -1240.0},
      {1250.0001, -2, 1300.0},  // a fraction breaks the tie
      {49.0, -2, 0.0},
      {51.0, -2, 100.0},
      {123.456, 10, 123.456},
  };
  for (const auto& c : cases) {
    // The input is printed in its shortest exact form, as the default stream precision would hide
    // the digits that decide the case.
    EXPECT_EQ(round_to(c.in, c.decimals), c.out) << repr_double(c.in).toStdString() << " to " << c.decimals;
  }
  EXPECT_EQ(round3(2.0004999), 2.0);
  EXPECT_EQ(round2(1.005), 1.0);  // 1.00499999999999989...
  // The sign of zero is kept here, whereas round_money() drops it.
  EXPECT_TRUE(std::signbit(round3(-0.0001)));
  EXPECT_TRUE(std::isnan(round3(kNan)));
  EXPECT_EQ(round3(-kInf), -kInf);
  // A double this large has no fractional digits, so rounding must return it unchanged.
  EXPECT_EQ(round_to(1e300, 3), 1e300);
}

TEST(Numbers, CompensatedSumKeepsLowOrderBits) {
  struct Case { QList<double> values; double expected; };
  // A plain loop loses the 1.0 added to 1e100 and returns 0. The case giving 2.0 also needs the
  // correction to work when the new value is larger than the running sum, which the simplest
  // compensated method does not manage.
  const QList<Case> cases = {
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {{0.1, 0.2, 0.3}, 0.6},
      {{1e100, 1.0, -1e100}, 1.0},
      {{1.0, 1e100, 1.0, -1e100}, 2.0},
      {{}, 0.0},
      {{12.345, -12.345}, 0.0},
      {{0.3, -0.1, -0.2}, -2.7755575615628914e-17},  // the exact sum of the binary values
  };
  for (const auto& c : cases) EXPECT_EQ(compensated_sum(c.values), c.expected) << c.values.size();

  // The running object must give the same quality of result as the list function when values
  // arrive one at a time.
  CompensatedSum running;
  for (int i = 0; i < 1000; ++i) running.add(0.001);
  EXPECT_EQ(running.value(), 1.0);
  // With an infinite term the usual correction becomes infinity minus infinity, which is NaN; the
  // sum must still be infinity. Opposite infinities have no sum and do give NaN.
  EXPECT_EQ(compensated_sum({1.0, kInf}), kInf);
  EXPECT_TRUE(std::isnan(compensated_sum({kInf, -kInf})));
}

// Exponents from -4 to 15 are written out and others use e-notation: 0.0001 stays as it is and
// 1e-05 does not, while 1e15 is written in full and 1e16 becomes "1e+16". Whole values keep ".0".
TEST(Numbers, ReprDoubleIsShortestRoundTripInPythonForm) {
  struct Case { double in; const char* out; };
  const Case cases[] = {
      {115.0, "115.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {9.9e-05, "9.9e-05"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-1.5, "-1.5"},
      {12.938, "12.938"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
  };
  // Comparing texts also separates "-0.0" from "0.0" and lets NaN be checked.
  for (const auto& c : cases) EXPECT_EQ(repr_double(c.in), QString::fromLatin1(c.out));
}

TEST(Numbers, FormatGFixedAndGroupedMatchPrintf) {
  struct GCase { double in; int precision; const char* out; };
  // E-notation starts when the exponent reaches the precision: at precision 6, 100000 has exponent
  // 5 and stays plain, 1234567 has exponent 6 and changes. Trailing zeros are dropped.
  const GCase g_cases[] = {
      {0.0001234, 6, "0.0001234"}, {1234567.0, 6, "1.23457e+06"}, {100000.0, 6, "100000"},
      {1e-05, 6, "1e-05"},         {2.5, 1, "2"},                 {15.0, 3, "15"},
      {0.1 + 0.2, 17, "0.30000000000000004"}, {-0.0, 6, "-0"},    {kNan, 6, "nan"},
  };
  for (const auto& c : g_cases) EXPECT_EQ(format_g(c.in, c.precision), QString::fromLatin1(c.out)) << c.out;

  struct FCase { double in; int decimals; const char* fixed; const char* grouped; };
  // Both forms round alike before commas are placed, so 999999.999 carries over to 1,000,000.00.
  // The minus sign is not counted as a digit, and infinity is not grouped.
  const FCase f_cases[] = {
      {1234567.891, 2, "1234567.89", "1,234,567.89"},
      {-1234.5, 2, "-1234.50", "-1,234.50"},
      {2.675, 2, "2.67", "2.67"},
      {999999.999, 2, "1000000.00", "1,000,000.00"},
      {123.0, 0, "123", "123"},
      {-999.0, 0, "-999", "-999"},
      {1e20, 0, "100000000000000000000", "100,000,000,000,000,000,000"},
      {-kInf, 2, "-inf", "-inf"},
  };
  for (const auto& c : f_cases) {
    EXPECT_EQ(format_fixed(c.in, c.decimals), QString::fromLatin1(c.fixed));
    EXPECT_EQ(format_grouped(c.in, c.decimals), QString::fromLatin1(c.grouped));
  }
}

TEST(Numbers, ParseNumberIsLenientButRejectsJunk) {
  struct Case { QString in; bool ok; double value; };
  // Overflow and underflow differ: "1e-400" is accepted as 0, but "1e999" is rejected like the
  // words for infinity and NaN.
  const QList<Case> cases = {
      {"1,234.5", true, 1234.5},
      {"١٢٥", true, 125},
      {"١٢٥٫٥", true, 125.5},
      {"١٬٢٣٤٫٥", true, 1234.5},
      {"۱۲", true, 12},  // Persian digits
      {"  7 ", true, 7},
      {"-3.5", true, -3.5},
      {"+2", true, 2},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"1e3", true, 1000},
      {"1e-400", true, 0.0},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12abc", false, 0},
      {"--1", false, 0},
      {"1e", false, 0},
      {"0x10", false, 0},
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"nan", false, 0},
      {"1e999", false, 0},
  };
  for (const auto& c : cases) {
    // No case parses to -42, so finding it afterwards proves that a failed parse wrote nothing.
    double out = -42.0;
    EXPECT_EQ(try_parse_number(c.in, &out), c.ok) << c.in.toStdString();
    if (c.ok) EXPECT_EQ(out, c.value) << c.in.toStdString();
    else EXPECT_EQ(out, -42.0) << "untouched on failure: " << c.in.toStdString();
    EXPECT_EQ(parse_number(c.in, 9.5), c.ok ? c.value : 9.5) << c.in.toStdString();
  }
  EXPECT_EQ(parse_number("abc"), 0.0);
}

TEST(Numbers, VariantConversions) {
  struct DCase { QVariant in; double out; };
  // A null QVariant of type double counts as absent and gives the fallback, not 0. Qt can turn a
  // one-item string list into text, so {"1"} checks that lists are refused anyway.
  const QList<DCase> d_cases = {
      {QVariant(), -1},          {QVariant(QMetaType(QMetaType::Double)), -1},
      {QVariant(true), 1},       {QVariant(qint64(5)), 5},
      {QVariant(2.5), 2.5},      {QVariant(QStringLiteral("1,250.5")), 1250.5},
      {QVariant(QByteArray("7")), 7}, {QVariant(QStringLiteral("x")), -1},
      {QVariant(QStringList{"1"}), -1},
  };
  for (const auto& c : d_cases) EXPECT_EQ(to_double(c.in, -1), c.out) << c.in.toString().toStdString();

  struct ICase { QVariant in; qint64 out; };
  // The 16-digit text is 2^53 + 1, which would become ...992 on the way through a double, so
  // whole-number texts must be read as integers. Fractions are cut toward zero, and 1e30 lies
  // outside qint64.
  const QList<ICase> i_cases = {
      {QVariant(), -1},
      {QVariant(3.9), 3},
      {QVariant(-3.9), -3},
      {QVariant(QStringLiteral("9007199254740993")), 9007199254740993LL},  // not representable as double
      {QVariant(QStringLiteral(" ١٢ ")), 12},
      {QVariant(QStringLiteral("12.7")), 12},
      {QVariant(QStringLiteral("abc")), -1},
      {QVariant(1e30), -1},
      {QVariant(kNan), -1},
      {QVariant(false), 0},
      {QVariant(qulonglong(5)), 5},
  };
  for (const auto& c : i_cases) EXPECT_EQ(to_int(c.in, -1), c.out) << c.in.toString().toStdString();
}

TEST(Numbers, IsTruthyAcceptsOnlyTheKnownYesWords) {
  // Text is matched against a list of words after trimming and ignoring case, while for numbers
  // anything but zero is true, negatives included.
  const QList<QVariant> truthy = {QStringLiteral("1"),   QStringLiteral("true"), QStringLiteral("TRUE"),
                                  QStringLiteral(" yes "), QStringLiteral("نعم"), QStringLiteral("on"),
                                  QStringLiteral("On"),  QByteArray("yes"),      true,
                                  1,                     qint64(-4),            2.5};
  // A space inside a word is not removed, and the one-item list must not pass by being converted
  // to the text "1".
  const QList<QVariant> falsy = {QStringLiteral("0"),  QStringLiteral("false"), QStringLiteral("no"),
                                 QStringLiteral(""),   QVariant(),              QStringLiteral("لا"),
                                 QStringLiteral("off"), QStringLiteral("y es"),  false,
                                 0,                    0.0,                     QStringList{"1"}};
  for (const auto& v : truthy) EXPECT_TRUE(is_truthy(v)) << v.toString().toStdString();
  for (const auto& v : falsy) EXPECT_FALSE(is_truthy(v)) << v.toString().toStdString();
}

}  // namespace
}  // namespace tarnu
