/*
 * Pins the country defaults table: its size and row order, and a lookup by code that falls back to
 * the last row.
 */
#include <gtest/gtest.h>

#include "accounting_pos/helpers/countries.h"

namespace tarnu {
namespace {

TEST(Countries, TableHasSixteenRowsOnlyTheFirstWithAnAuthorityAndTheFallbackLast) {
  ASSERT_EQ(COUNTRIES.size(), 16);
  EXPECT_EQ(COUNTRIES.first().code, "SA");
  EXPECT_EQ(COUNTRIES.last().code, "XX");
  // Starts at 1 because row 0 may name an authority; the SA comparison below checks that it does.
  for (qsizetype i = 1; i < COUNTRIES.size(); ++i) EXPECT_TRUE(COUNTRIES[i].authority.isEmpty()) << i;
  EXPECT_EQ(COUNTRIES[1].name, QStringLiteral("عُمان"));  // with its vowel mark
}

TEST(Countries, LookUpIsExactWithTheLastRowAsFallback) {
  const CountryDefaults sa = country(QStringLiteral("SA"));
  EXPECT_EQ(sa, (CountryDefaults{"SA", QStringLiteral("السعودية"), QStringLiteral("ر.س"), 15, 2, "zatca"}));

  const CountryDefaults iq = country(QStringLiteral("IQ"));
  // The fallback row has 2 decimals, so 0 proves IQ matched a row of its own.
  EXPECT_EQ(iq.decimals, 0);
  EXPECT_EQ(iq.vat_rate, 0.0);

  const CountryDefaults other{"XX", QStringLiteral("دولة أخرى"), QString(), 0, 2, QString()};
  // "sa" and " SA" show that lookup neither folds case nor trims; the quotes in the failure
  // message make the empty code visible.
  for (const char* code : {"sa", "", " SA", "FR", "XX"}) {
    EXPECT_EQ(country(QString::fromLatin1(code)), other) << '"' << code << '"';
  }
}

}  // namespace
}  // namespace tarnu
