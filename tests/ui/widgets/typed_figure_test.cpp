// The one reader of typed figures: what it takes, exactly as typed, and what
// it refuses, in words naming the field and echoing the text as typed.

#include "accounting_pos/ui/widgets/typed_figure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounting_pos/core/errors.h"

namespace tarnu {
namespace {

// A row is either taken or refused: a taken one sets value and leaves refusal_key null, a refused
// one does the reverse. The loop below relies on this, since it reads refusal_key only when value
// is empty.
struct Case {
  const char* typed;
  FigureRule rule;
  std::optional<double> value;  // none: refused
  const char* refusal_key;      // the refusal's text, when refused
};

const FigureRule kMoney{2};
// The second member lets a figure go below zero: -2,000.25 is taken here, while -5 under kMoney is
// past the bounds.
const FigureRule kSignedMoney{2, true};
// The third member makes blank text a refusal of its own, as the row of spaces expects.
const FigureRule kCount{3, false, true};
// With no decimals allowed, 2.5 gets the not-whole refusal, not the too-fine one that 12.345 gets
// under kMoney.
const FigureRule kWhole{0};

TEST(TypedFigure, TakesPlainDigitsExactlyAndRefusesEverythingElseAsTyped) {
  // Four hundred nines are more than a double can hold, yet the row expects the past-bounds
  // refusal, not the unreadable one. The table keeps only a pointer into this string, so it must
  // outlive the rows.
  static const std::string four_hundred_nines(400, '9');
  // The rows come in near pairs that mark each edge. 1,250.5 groups three digits after its comma
  // and is taken, 12,5 does not and is unreadable. 1000000000000 is the highest figure taken, and
  // one hundredth more is past the bounds.
  const Case cases[] = {
      {"1250.50", kMoney, 1250.5, nullptr},
      {" 1,250.5 ", kMoney, 1250.5, nullptr},
      {"1,000,000", kMoney, 1000000.0, nullptr},
      {"١٢٥٫٧٥", kMoney, 125.75, nullptr},   // Arabic-Indic digits and decimal sign
      {"١٬٢٥٠", kMoney, 1250.0, nullptr},    // the Arabic thousands sign
      {"12.340", kMoney, 12.34, nullptr},    // a trailing zero is no finer figure
      {"+5", kMoney, 5.0, nullptr},
      {".5", kMoney, 0.5, nullptr},
      {"", kMoney, 0.0, nullptr},
      {"-2,000.25", kSignedMoney, -2000.25, nullptr},
      {"1000000000000", kMoney, 1e12, nullptr},
      {"999999999999.99", kMoney, 999999999999.99, nullptr},
      {"abc", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"1e5", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"2E3", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"1 500", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"12.34.5", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"12,5", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"12,5O", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"1250.5o", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"100o", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"inf", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"nan", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"0x10", kMoney, std::nullopt, "refusal.number_unreadable"},
      {"--5", kSignedMoney, std::nullopt, "refusal.number_unreadable"},
      {"-", kSignedMoney, std::nullopt, "refusal.number_unreadable"},
      {"12.345", kMoney, std::nullopt, "refusal.number_too_fine"},
      {"2.5", kWhole, std::nullopt, "refusal.number_not_whole"},
      {"-5", kMoney, std::nullopt, "refusal.number_past_bounds"},
      {"-300", kMoney, std::nullopt, "refusal.number_past_bounds"},
      {"6281000000011", kCount, std::nullopt, "refusal.number_past_bounds"},
      {"1000000000000.01", kMoney, std::nullopt, "refusal.number_past_bounds"},
      {"1000000000000000000000", kMoney, std::nullopt, "refusal.number_past_bounds"},
      {four_hundred_nines.c_str(), kMoney, std::nullopt, "refusal.number_past_bounds"},
      {"", kCount, std::nullopt, "refusal.number_missing"},
      {"   ", kCount, std::nullopt, "refusal.number_missing"},
  };
  // The language may change the words of a refusal but not what is taken: the Arabic-Indic rows
  // must also read under English, and the plain ones under Arabic.
  for (const char* language : {"ar", "en"}) {
    const Translator translator{QString::fromLatin1(language)};
    for (const Case& c : cases) {
      // The Arabic digits and signs take several bytes each, so the row has to be decoded as
      // UTF-8.
      const QString typed = QString::fromUtf8(c.typed);
      SCOPED_TRACE(std::string(language) + " [" + typed.left(30).toStdString() + "]");
      const TypedFigure figure = read_figure(typed, QStringLiteral("Field"), c.rule, translator);
      // This asks whether a value is expected, not whether it is nonzero, so a row expecting 0.0
      // is checked here too.
      if (c.value) {
        ASSERT_TRUE(figure) << figure.refusal.toStdString();
        // Compared without tolerance: the figure read must be the very double the literal gives.
        EXPECT_EQ(*figure, *c.value);
        continue;
      }
      ASSERT_FALSE(figure);
      const QString key = QString::fromLatin1(c.refusal_key);
      // The refusal is its own text, naming the field, with what was typed as typed.
      EXPECT_NE(translator.text(key), key);
      EXPECT_TRUE(figure.refusal.startsWith(QStringLiteral("Field: "))) << figure.refusal.toStdString();
      EXPECT_TRUE(figure.refusal.contains(typed.trimmed())) << figure.refusal.toStdString();
      EXPECT_FALSE(figure.refusal.contains(QLatin1String("e+"))) << figure.refusal.toStdString();
      // The bounds are filled in as "@" and the text is cut at the first one, so head is the
      // wording up to the lowest bound and the check needs no knowledge of how bounds are written.
      // A refusal that names no bounds is kept whole.
      const QString head = translator.text(key, {{"field", "Field"}, {"value", typed.trimmed()},
                                                 {"decimals", c.rule.decimals}, {"lowest", "@"}, {"highest", "@"}})
                               .section(QLatin1Char('@'), 0, 0);
      EXPECT_TRUE(figure.refusal.startsWith(head)) << figure.refusal.toStdString();
      // The throwing form must refuse the same rows, with an error of type UserError.
      EXPECT_THROW(require_figure(typed, QStringLiteral("Field"), c.rule, translator), UserError);
    }
  }
}

// A 13-digit scan is past the bound, named so, with its bounds in plain
// digits: never "1e+12" or "6281000000011.0".
TEST(TypedFigure, APastBoundFigureNamesItsBoundsInPlainDigits) {
  const Translator english{QStringLiteral("en")};
  const TypedFigure scan = read_figure(QStringLiteral("6281000000011"), QStringLiteral("Actual Qty"), kCount, english);
  ASSERT_FALSE(scan);
  // Both bounds carry three decimals because kCount allows three, while the scan is echoed without
  // any.
  EXPECT_EQ(scan.refusal, QStringLiteral("Actual Qty: 6281000000011 is outside what this field takes (0.000 to "
                                         "1000000000000.000), so nothing was saved"));
}

TEST(TypedFigure, AProductsCodeInAQuantityCellIsRefusedNamingTheProduct) {
  const Translator english{QStringLiteral("en")};
  // Knows its codes only without spaces around them, so " S1 " below is found only if the text is
  // trimmed before the lookup.
  const auto name_of = [](const QString& code) -> std::optional<QString> {
    if (code == QLatin1String("6281234567890") || code == QLatin1String("S1")) return QStringLiteral("Soap");
    return std::nullopt;
  };
  for (const QString& code : {QStringLiteral("6281234567890"), QStringLiteral(" S1 ")}) {
    const auto refusal = product_code_refusal(code, QStringLiteral("Quantity"), name_of, english);
    ASSERT_TRUE(refusal.has_value()) << code.toStdString();
    EXPECT_EQ(*refusal, QStringLiteral("Quantity: \"%1\" is the code of the item \"Soap\", not a quantity, so nothing "
                                       "was saved").arg(code.trimmed()));
  }
  // No product has the code 12, so an ordinary quantity gets no refusal from this check.
  EXPECT_FALSE(product_code_refusal(QStringLiteral("12"), QStringLiteral("Quantity"), name_of, english));
}

}  // namespace
}  // namespace tarnu
