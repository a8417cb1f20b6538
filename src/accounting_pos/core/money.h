#pragma once

// Money in the currency's smallest unit. Every document stores its money
// figures rounded to the store's currency decimals, so the stored row, its
// journal, the drawer, the printout and the e-invoice carry one figure.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace tarnu {

// Decimals of the store's currency from the setting `currency_decimals`,
// read as the till reads it: truncated; missing, blank, not a number or
// past the setting's bounds of 1 to 6 (zero among them) gives 3.
int currency_decimals(const QVariant& setting);
int currency_decimals(const QVariantMap& settings);

// Rounds a money figure to `decimals` places (held within 0 to 6), half away
// from zero on its decimal value: 137.885 -> 137.89, 2.675 -> 2.68,
// -0.125 -> -0.13 (the binary value 137.88499999... does not decide). The
// result never is -0. Non-finite values pass through.
double round_money(double value, int decimals);

// A money figure as it is shown and printed: rounded as round_money, then
// fixed-point with exactly `decimals` places, no grouping (2 decimals:
// 137.885 -> "137.89", 5 -> "5.00"). `grouped` puts commas between the
// thousands ("1,234.50").
QString money_text(double value, int decimals, bool grouped = false);

// A quantity as it is shown and printed: a counted quantity (a whole number)
// without decimals, a weighed one with three ("2", "1.250", "0.375").
QString format_quantity(double value);

// A unit cost as it is shown and printed: rounded to four decimals as
// round_money, trailing zeros dropped ("4.8765", "5.4", "12", "0").
// Costs keep more precision than money; the text never stands in for the
// stored figure.
QString format_cost(double value);

// What is left of a document (a sale, a purchase) after its returns, in the
// currency's unit: its total and VAT less what the returns took back, what
// was paid less what they refunded (never below nothing nor above what is
// left) and what is still owed. The stored document stays as it was saved.
struct AfterReturns {
  double total = 0.0;
  double tax = 0.0;
  double paid = 0.0;
  double remaining = 0.0;
};
AfterReturns after_returns(double total, double tax, double paid, double returned_total, double returned_tax,
                           double refunded, int places);

}  // namespace tarnu
