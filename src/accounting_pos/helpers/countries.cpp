/*
 * Holds the table of country presets and finds a row by its code with a linear scan that ends in
 * the fallback row.
 */
#include "accounting_pos/helpers/countries.h"

namespace tarnu {

// Rows are filled by position in the member order of CountryDefaults, VAT percent before decimals:
// SA is 15 percent and 2 places. Swapping the two numbers would still compile.
const QList<CountryDefaults> COUNTRIES = {
    {QStringLiteral("SA"), QStringLiteral("السعودية"), QStringLiteral("ر.س"), 15, 2, QStringLiteral("zatca")},
    {QStringLiteral("OM"), QStringLiteral("عُمان"), QStringLiteral("ر.ع"), 5, 3, QString()},
    {QStringLiteral("AE"), QStringLiteral("الإمارات"), QStringLiteral("د.إ"), 5, 2, QString()},
    {QStringLiteral("KW"), QStringLiteral("الكويت"), QStringLiteral("د.ك"), 0, 3, QString()},
    {QStringLiteral("BH"), QStringLiteral("البحرين"), QStringLiteral("د.ب"), 10, 3, QString()},
    {QStringLiteral("QA"), QStringLiteral("قطر"), QStringLiteral("ر.ق"), 0, 2, QString()},
    {QStringLiteral("EG"), QStringLiteral("مصر"), QStringLiteral("ج.م"), 14, 2, QString()},
    {QStringLiteral("JO"), QStringLiteral("الأردن"), QStringLiteral("د.أ"), 16, 3, QString()},
    {QStringLiteral("IQ"), QStringLiteral("العراق"), QStringLiteral("د.ع"), 0, 0, QString()},
    {QStringLiteral("YE"), QStringLiteral("اليمن"), QStringLiteral("ر.ي"), 0, 2, QString()},
    {QStringLiteral("SD"), QStringLiteral("السودان"), QStringLiteral("ج.س"), 17, 2, QString()},
    {QStringLiteral("LY"), QStringLiteral("ليبيا"), QStringLiteral("د.ل"), 0, 3, QString()},
    {QStringLiteral("MA"), QStringLiteral("المغرب"), QStringLiteral("د.م"), 20, 2, QString()},
    {QStringLiteral("DZ"), QStringLiteral("الجزائر"), QStringLiteral("د.ج"), 19, 2, QString()},
    {QStringLiteral("TN"), QStringLiteral("تونس"), QStringLiteral("د.ت"), 19, 3, QString()},
    {QStringLiteral("XX"), QStringLiteral("دولة أخرى"), QString(), 0, 2, QString()},
};

CountryDefaults country(const QString& code) {
  for (const CountryDefaults& row : COUNTRIES) {
    if (row.code == code) return row;
  }
  // An unmatched code, such as "sa" or empty text, gets the XX row: no currency symbol, 0 percent,
  // 2 decimals. The returned code is then XX, not the one asked for. last() needs a non-empty
  // table.
  return COUNTRIES.last();
}

}  // namespace tarnu
