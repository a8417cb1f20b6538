// The one reader's rules for a figure given as text, and the places a figure
// given as a number holds (what binary arithmetic leaves past them is no decimal).

#include <gtest/gtest.h>

#include <limits>

#include "accounting_pos/core/figure_text.h"

namespace tarnu {
namespace {

TEST(FigureText, TheTypedFiguresRulesHoldForAFigureGivenAsText) {
  const struct {
    const char* text;
    int places;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 2, 12.5},        {"1,250.50", 2, 1250.5}, {"١٢٫٥", 2, 12.5},       {" 7 ", 0, 7.0},
      {"-3.25", 2, -3.25},      {"12.340", 2, 12.34},    {"12,5", 2, std::nullopt}, {"1e5", 2, std::nullopt},
      {"", 2, std::nullopt},    {"12.345", 2, std::nullopt}, {"12.5", 0, std::nullopt}, {"1 500", 2, std::nullopt},
      {"abc", 2, std::nullopt}, {"1.2.3", 2, std::nullopt}, {"inf", 2, std::nullopt},  {"12,50", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(figure_of_text(QString::fromUtf8(c.text), c.places), c.value) << c.text;
}

TEST(FigureText, ANumberGivenHoldsItsPlacesOrIsNone) {
  EXPECT_EQ(held_in_places(0.1 + 0.2, 2), 0.3);
  EXPECT_EQ(held_in_places(10.01, 2), 10.01);
  EXPECT_EQ(held_in_places(1e12, 2), 1e12);
  EXPECT_EQ(held_in_places(-0.0, 2), 0.0);
  EXPECT_EQ(held_in_places(10.005, 2), std::nullopt);
  EXPECT_EQ(held_in_places(0.004, 2), std::nullopt);
  EXPECT_EQ(held_in_places(12.3456, 3), std::nullopt);
  EXPECT_EQ(held_in_places(2.5, 0), std::nullopt);
  EXPECT_EQ(held_in_places(std::numeric_limits<double>::infinity(), 2), std::nullopt);
}

}  // namespace
}  // namespace tarnu
