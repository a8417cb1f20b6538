#pragma once

// Money in the currency's smallest unit. Every document stores its money
// figures rounded to the store's currency decimals, so the stored row, its
// journal, the drawer, the printout and the e-invoice carry one figure.

#include <QVariant>
#include <QVariantMap>

namespace tarnu {

// Decimals of the store's currency from the setting `currency_decimals`,
// read as the till reads it: missing, blank, zero or not a number gives 3;
// otherwise truncated and held within 0 to 6.
int currency_decimals(const QVariant& setting);
int currency_decimals(const QVariantMap& settings);

// Rounds a money figure to `decimals` places (held within 0 to 6), half away
// from zero on its decimal value: 137.885 -> 137.89, 2.675 -> 2.68,
// -0.125 -> -0.13 (the binary value 137.88499999... does not decide). The
// result never is -0. Non-finite values pass through.
double round_money(double value, int decimals);

}  // namespace tarnu
