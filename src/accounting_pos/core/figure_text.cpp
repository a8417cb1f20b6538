/*
 * Turns figures typed as text, or handed over as doubles, into checked numbers without rounding a
 * typed figure to make it fit. read_figure_text() trims the text, has plain_figure() reduce it to
 * ASCII digits and a point, parses that, then tests the bounds and the decimal places in that
 * order. A refusal is returned as a key with its values, not thrown. figure_of_text() runs the
 * same path with infinite bounds, while held_in_places() checks a double by comparing it with its
 * own rounded value.
 */
#include "accounting_pos/core/figure_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace tarnu {

namespace {

// The text as plain ASCII ("1250.50"), thousands commas dropped, or none
// when it is no plain decimal number. `fraction_digits` counts the places
// written after the point, trailing zeros left out (12.340 holds two).
struct PlainFigure {
  // Holds no sign: "-1,250.50" gives "1250.5" here and sets `negative`.
  std::string text;
  bool negative = false;
  int fraction_digits = 0;
};

std::optional<PlainFigure> plain_figure(const QString& trimmed) {
  PlainFigure figure;
  std::string whole;
  std::string fraction;
  bool in_fraction = false;
  bool seen_digit = false;
  // Positions of the thousands commas, counted in whole-part digits.
  std::vector<size_t> commas;
  qsizetype i = 0;
  // A sign counts only as the first character; anywhere else it falls to the final branch below
  // and refuses the text.
  if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+')) {
    figure.negative = trimmed[i] == u'-';
    ++i;
  }
  for (; i < trimmed.size(); ++i) {
    const QChar ch = trimmed[i];
    const char16_t code = ch.unicode();
    // Accepts the decimal digits of any script and stores their ASCII form, so "٥" becomes '5'.
    if (ch.category() == QChar::Number_DecimalDigit) {
      (in_fraction ? fraction : whole).push_back(static_cast<char>('0' + ch.digitValue()));
      seen_digit = true;
    } else if (code == u'.' || code == u'\u066B') {
      if (in_fraction) return std::nullopt;  // a second point
      in_fraction = true;
    } else if ((code == u',' || code == u'\u066C') && !in_fraction && !whole.empty()) {
      // "1,250,000" records 1 and 4. A comma before any digit or after the point is refused
      // instead.
      commas.push_back(whole.size());
    } else {
      return std::nullopt;
    }
  }
  // A lone sign or point has no digits and is no figure, whereas ".5" and "5." pass.
  if (!seen_digit) return std::nullopt;
  // Commas only where they group by three: "1,250.50", never "12,5".
  for (size_t n = 0; n < commas.size(); ++n) {
    // The last group runs to the end of the whole part: "12,5" records 2 with three digits in all,
    // leaving 1 instead of 3.
    const size_t next = n + 1 < commas.size() ? commas[n + 1] : whole.size();
    if (next - commas[n] != 3) return std::nullopt;
    if (n > 0 && commas[n] == commas[n - 1]) return std::nullopt;
  }
  // The leading group has one to three digits, which refuses "1250,000".
  if (!commas.empty() && (commas.front() == 0 || commas.front() > 3)) return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  figure.fraction_digits = static_cast<int>(fraction.size());
  figure.text = (whole.empty() ? std::string("0") : whole) + (fraction.empty() ? std::string() : "." + fraction);
  return figure;
}

QString bound_text(double value, int decimals) { return format_fixed(value, std::max(decimals, 0)); }

}  // namespace

FigureTextReading read_figure_text(const QString& text, const FigureRule& rule) {
  const QString trimmed = text.trimmed();
  const auto refuse = [&](const char* key, QVariantMap values) {
    values.insert(QStringLiteral("value"), trimmed);
    return FigureTextReading{std::nullopt, QString::fromLatin1(key), values};
  };
  const double lowest = rule.least();
  const auto past_bounds = [&] {
    return refuse("refusal.number_past_bounds", {{QStringLiteral("lowest"), bound_text(lowest, rule.decimals)},
                                                 {QStringLiteral("highest"), bound_text(rule.highest, rule.decimals)}});
  };
  if (trimmed.isEmpty()) {
    if (rule.required) return refuse("refusal.number_missing", {});
    return FigureTextReading{0.0, QString(), {}};
  }
  const std::optional<PlainFigure> figure = plain_figure(trimmed);
  if (!figure) return refuse("refusal.number_unreadable", {});
  double value = 0.0;
  const char* first = figure->text.data();
  const char* last = first + figure->text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // Digits past what a double holds are past every bound.
  if (error == std::errc::result_out_of_range) return past_bounds();
  if (error != std::errc() || end != last || !std::isfinite(value)) return refuse("refusal.number_unreadable", {});
  if (figure->negative) value = -value;
  // Bounds go before places, so a figure that breaks both is reported as past its bounds.
  if (value > rule.highest || value < lowest) return past_bounds();
  // At two places "12.340" passes, its trailing zero being dropped already, and "12.345" is
  // refused.
  if (figure->fraction_digits > rule.decimals) {
    if (rule.decimals <= 0) return refuse("refusal.number_not_whole", {});
    return refuse("refusal.number_too_fine", {{QStringLiteral("decimals"), rule.decimals}});
  }
  if (value == 0.0) value = 0.0;  // no "-0"
  return FigureTextReading{value, QString(), {}};
}

std::optional<double> figure_of_text(const QString& text, int places) {
  // Infinite bounds leave the limits of a double as the only range, and `required` turns empty
  // text into none instead of 0.
  return read_figure_text(text, FigureRule{places, true, true, std::numeric_limits<double>::infinity()}).value;
}

std::optional<double> held_in_places(double number, int places) {
  if (!std::isfinite(number)) return std::nullopt;
  // For 10.005 at two places the gap to the rounded value is about 0.005, far above the noise
  // allowed, so there is no result. For 0.1 + 0.2 the gap is about 5.6e-17, under the floor of
  // about 8.9e-16, and 0.3 is returned.
  const double kept = round_to(number, std::max(places, 0));
  // A few units of the double's last bit: a double's own error, never a
  // decimal anyone typed.
  const double noise = std::ldexp(std::max(std::fabs(number), 1.0), -50);
  if (std::fabs(kept - number) > noise) return std::nullopt;
  return kept == 0.0 ? 0.0 : kept;
}

}  // namespace tarnu
