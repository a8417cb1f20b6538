#pragma once

// Per-country presets a shop is set up with: currency symbol, standard VAT
// rate, currency decimals and the e-invoicing authority, if any.

#include <QList>
#include <QString>

namespace tarnu {

struct CountryDefaults {
  QString code;       // ISO 3166 alpha-2, or "XX" for any other country
  QString name;       // Arabic name shown to the user
  QString currency;   // short Arabic currency symbol
  double vat_rate = 0.0;  // percent
  int decimals = 2;
  QString authority;  // e-invoicing authority key, empty when none

  bool operator==(const CountryDefaults&) const = default;
};

// Every country in the order the set-up wizard lists them; the last row
// ("XX") is the fallback of country() and stays last.
extern const QList<CountryDefaults> COUNTRIES;

// The row with exactly this code (case-sensitive, untrimmed), else the last row.
CountryDefaults country(const QString& code);

}  // namespace tarnu
