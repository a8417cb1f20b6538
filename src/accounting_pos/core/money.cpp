#include "accounting_pos/core/money.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

constexpr int kFallbackDecimals = 3;
constexpr int kMostDecimals = 6;
// Digits looked at beyond the kept ones: enough to read through the binary
// noise of any shop figure, few enough not to reach it.
constexpr int kGuardDigits = 6;
// Decimals a unit cost is shown with.
constexpr int kCostDecimals = 4;

}  // namespace

int currency_decimals(const QVariant& setting) {
  if (!setting.isValid() || setting.isNull()) return kFallbackDecimals;
  double number = 0.0;
  if (setting.typeId() == QMetaType::Bool) {
    number = setting.toBool() ? 1.0 : 0.0;
  } else if (is_numeric_variant(setting)) {
    number = setting.toDouble();
  } else if (const std::optional<double> written = written_number(setting.toString())) {
    number = *written;
  } else {
    return kFallbackDecimals;
  }
  if (!std::isfinite(number)) return kFallbackDecimals;
  // Past the setting's bounds (0 among them) it reads as its default.
  const NumberSetting& bounds = *number_setting(QStringLiteral("currency_decimals"));
  return static_cast<int>(stored_setting_or_default(bounds, std::trunc(number)));
}

int currency_decimals(const QVariantMap& settings) {
  return currency_decimals(settings.value(QStringLiteral("currency_decimals")));
}

double round_money(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  decimals = std::clamp(decimals, 0, kMostDecimals);
  // The decimal reading of the value, kGuardDigits beyond what is kept.
  const QString text = format_fixed(std::fabs(value), decimals + kGuardDigits);
  const qsizetype point = text.indexOf(QLatin1Char('.'));
  QString kept = text.left(point + 1 + decimals);
  if (decimals == 0) kept.chop(1);  // no fraction: drop the point
  const QChar next = text.at(point + 1 + decimals);
  // Digits this function wrote itself.
  double rounded = written_number(kept).value_or(0.0);
  if (next >= QLatin1Char('5')) {
    // One unit of the last kept place, added in decimal text so that no
    // binary step is involved.
    QString digits = kept;
    digits.remove(QLatin1Char('.'));
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == QLatin1Char('9')) digits[i--] = QLatin1Char('0');
    if (i < 0) {
      digits.prepend(QLatin1Char('1'));
    } else {
      digits[i] = QChar(digits[i].unicode() + 1);
    }
    if (decimals > 0) digits.insert(digits.size() - decimals, QLatin1Char('.'));
    rounded = written_number(digits).value_or(0.0);
  }
  if (rounded == 0.0) return 0.0;
  return std::signbit(value) ? -rounded : rounded;
}

QString money_text(double value, int decimals, bool grouped) {
  decimals = std::clamp(decimals, 0, kMostDecimals);
  const double rounded = round_money(value, decimals);
  return grouped ? format_grouped(rounded, decimals) : format_fixed(rounded, decimals);
}

QString format_quantity(double value) {
  if (!std::isfinite(value)) return format_fixed(value, 0);
  const double kept = round_to(value, 3);
  if (kept == 0.0) return QStringLiteral("0");
  return format_fixed(kept, kept == std::trunc(kept) ? 0 : 3);
}

QString format_cost(double value) {
  if (!std::isfinite(value)) return format_fixed(value, 0);
  const double kept = round_money(value, kCostDecimals);
  QString text = format_fixed(kept, kCostDecimals);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

AfterReturns after_returns(double total, double tax, double paid, double returned_total, double returned_tax,
                           double refunded, int places) {
  AfterReturns left;
  left.total = std::max(round_money(total - returned_total, places), 0.0);
  left.tax = std::max(round_money(tax - returned_tax, places), 0.0);
  left.paid = std::min(std::max(round_money(paid - refunded, places), 0.0), left.total);
  left.remaining = round_money(left.total - left.paid, places);
  return left;
}

}  // namespace tarnu
