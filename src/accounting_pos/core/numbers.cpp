#include "accounting_pos/core/numbers.h"

#include <QMetaType>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace tarnu {

namespace {

// Enough room for the integer digits of any double plus sign and point.
constexpr int kIntegerRoom = 330;

std::string to_fixed_text(double value, int decimals) {
  std::string buffer(static_cast<size_t>(kIntegerRoom + decimals), '\0');
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::string();
  buffer.resize(static_cast<size_t>(end - buffer.data()));
  return buffer;
}

double from_text(const std::string& text) {
  double result = 0.0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  std::from_chars(first, last, result);
  return result;
}

QString non_finite_text(double value) {
  if (std::isnan(value)) return QStringLiteral("nan");
  return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// Rounds to a multiple of 10^places (places >= 1) on the exact value.
double round_to_tens(double value, int places) {
  if (places > 308) return std::copysign(0.0, value);
  const double whole = std::trunc(value);
  const bool has_fraction = whole != value;
  std::string digits = to_fixed_text(std::fabs(whole), 0);
  const bool negative = std::signbit(value);
  if (static_cast<int>(digits.size()) < places) digits.insert(0, static_cast<size_t>(places) - digits.size(), '0');
  const size_t cut = digits.size() - static_cast<size_t>(places);
  std::string kept = digits.substr(0, cut);
  const std::string dropped = digits.substr(cut);
  bool round_up = false;
  if (dropped[0] > '5') {
    round_up = true;
  } else if (dropped[0] == '5') {
    const bool rest_zero = dropped.find_first_not_of('0', 1) == std::string::npos && !has_fraction;
    if (!rest_zero) {
      round_up = true;
    } else {
      const int last_digit = kept.empty() ? 0 : kept.back() - '0';
      round_up = (last_digit % 2) == 1;
    }
  }
  if (kept.empty()) kept = "0";
  if (round_up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i < 0) kept.insert(kept.begin(), '1');
    else ++kept[static_cast<size_t>(i)];
  }
  std::string text = kept + std::string(static_cast<size_t>(places), '0');
  double result = from_text(text);  // may overflow to inf, as the true result does
  if (!std::isfinite(result)) result = std::numeric_limits<double>::infinity();
  return negative ? -result : result;
}

// The characters of a number after lenient clean-up, or empty when the text
// holds something other than a number.
std::string clean_number_text(const QString& text) {
  const QString trimmed = text.trimmed();
  std::string out;
  out.reserve(static_cast<size_t>(trimmed.size()));
  for (const QChar ch : trimmed) {
    const char16_t code = ch.unicode();
    if (code == u',' || code == u'\u066C') continue;  // thousands separators
    if (code == u'\u066B') {                            // Arabic decimal separator
      out.push_back('.');
      continue;
    }
    if (ch.category() == QChar::Number_DecimalDigit) {
      out.push_back(static_cast<char>('0' + ch.digitValue()));
      continue;
    }
    if (code == u'.' || code == u'+' || code == u'-' || code == u'e' || code == u'E') {
      out.push_back(static_cast<char>(code));
      continue;
    }
    return std::string();
  }
  return out;
}

// Checks the shape [sign] digits [. digits] [e [sign] digits] with at least
// one mantissa digit; this rejects "inf", "nan", hex and stray signs.
bool is_decimal_shape(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == n;
}

// Rough decimal exponent of a number text already checked by
// is_decimal_shape: positive for large magnitudes, negative for tiny ones.
long decimal_magnitude(const std::string& s) {
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  long leading = 0;       // significant digits before the point
  long zeros_after = 0;   // zeros right after the point when the whole part is zero
  bool seen_significant = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (s[i] != '0') seen_significant = true;
    if (seen_significant) ++leading;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (!seen_significant && s[i] == '0') ++zeros_after;
      else seen_significant = true;
    }
  }
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    const std::string tail = s.substr(i + 1);
    exponent = std::clamp(std::strtol(tail.c_str(), nullptr, 10), -100000L, 100000L);
  }
  return (leading > 0 ? leading : -zeros_after) + exponent;
}

bool is_integer_shape(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool is_numeric_type(int type) {
  switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

bool is_text_type(int type) { return type == QMetaType::QString || type == QMetaType::QByteArray; }

}  // namespace

bool is_numeric_variant(const QVariant& value) { return is_numeric_type(value.typeId()); }

double round_to(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  if (decimals < 0) return round_to_tens(value, -decimals);
  // Beyond this many places every double is already exact.
  if (decimals > 1100) return value;
  const std::string text = to_fixed_text(value, decimals);
  if (text.empty()) return value;
  return from_text(text);
}

void CompensatedSum::add(double value) {
  const double total = sum_ + value;
  if (std::isfinite(total) && std::isfinite(value)) {
    if (std::fabs(sum_) >= std::fabs(value)) compensation_ += (sum_ - total) + value;
    else compensation_ += (value - total) + sum_;
  }
  sum_ = total;
}

double CompensatedSum::value() const {
  if (!std::isfinite(sum_)) return sum_;
  return sum_ + compensation_;
}

double compensated_sum(const QList<double>& values) {
  CompensatedSum sum;
  for (double v : values) sum.add(v);
  return sum.value();
}

QString repr_double(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  if (ec != std::errc()) return QString();
  const std::string sci(buffer.data(), end);
  // sci looks like "-d.ddde+XX" or "de-XX".
  size_t pos = 0;
  const bool negative = sci[0] == '-';
  if (negative) pos = 1;
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < e_pos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t point = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  }
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString format_g(double value, int precision) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (precision < 1) precision = 1;
  if (precision > 1100) precision = 1100;
  std::string buffer(static_cast<size_t>(precision) + 32, '\0');
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::general, precision);
  if (ec != std::errc()) return QString();
  return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

QString format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (decimals < 0) decimals = 0;
  const std::string text = to_fixed_text(value, decimals);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString format_grouped(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  const QString plain = format_fixed(value, decimals);
  const bool negative = plain.startsWith(QLatin1Char('-'));
  const QString body = negative ? plain.mid(1) : plain;
  const qsizetype point = body.indexOf(QLatin1Char('.'));
  const QString whole = point < 0 ? body : body.left(point);
  const QString rest = point < 0 ? QString() : body.mid(point);
  QString grouped;
  grouped.reserve(whole.size() + whole.size() / 3 + rest.size() + 1);
  for (qsizetype i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QLatin1Char(',');
    grouped += whole[i];
  }
  return (negative ? QStringLiteral("-") : QString()) + grouped + rest;
}

bool try_parse_number(const QString& text, double* out) {
  const std::string cleaned = clean_number_text(text);
  if (!is_decimal_shape(cleaned)) return false;
  const char* first = cleaned.data();
  const char* last = cleaned.data() + cleaned.size();
  if (*first == '+') ++first;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is not a number we can use; too small reads as zero.
    if (decimal_magnitude(cleaned) > 0) return false;
    value = cleaned[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  if (out) *out = value;
  return true;
}

std::optional<double> written_number(const QString& text) {
  double value = 0.0;
  if (!try_parse_number(text, &value)) return std::nullopt;
  return value;
}

std::optional<qint64> written_whole(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

double parse_number(const QString& text, double fallback) {
  double value = 0.0;
  return try_parse_number(text, &value) ? value : fallback;
}

double to_double(const QVariant& value, double fallback) {
  if (!value.isValid() || value.isNull()) return fallback;
  const int type = value.typeId();
  if (type == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  if (is_numeric_type(type)) return value.toDouble();
  if (is_text_type(type)) return parse_number(value.toString(), fallback);
  return fallback;
}

qint64 to_int(const QVariant& value, qint64 fallback) {
  if (!value.isValid() || value.isNull()) return fallback;
  const int type = value.typeId();
  if (type == QMetaType::Bool) return value.toBool() ? 1 : 0;
  if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
    const qulonglong v = value.toULongLong();
    return v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(v);
  }
  double number = 0.0;
  if (type == QMetaType::Double || type == QMetaType::Float) {
    number = value.toDouble();
  } else if (is_numeric_type(type)) {
    return value.toLongLong();
  } else if (is_text_type(type)) {
    const std::string cleaned = clean_number_text(value.toString());
    // Whole numbers are read exactly, without a detour through double.
    if (is_integer_shape(cleaned)) {
      qint64 exact = 0;
      const char* first = cleaned.data() + (cleaned[0] == '+' ? 1 : 0);
      auto [ptr, ec] = std::from_chars(first, cleaned.data() + cleaned.size(), exact);
      if (ec == std::errc()) return exact;
    }
    if (!try_parse_number(value.toString(), &number)) return fallback;
  } else {
    return fallback;
  }
  if (!std::isfinite(number)) return fallback;
  const double truncated = std::trunc(number);
  if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return fallback;
  return static_cast<qint64>(truncated);
}

bool is_truthy(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return false;
  const int type = value.typeId();
  if (type == QMetaType::Bool) return value.toBool();
  if (type == QMetaType::Double || type == QMetaType::Float) return value.toDouble() != 0.0;
  if (is_numeric_type(type)) return value.toLongLong() != 0 || value.toULongLong() != 0;
  if (is_text_type(type)) {
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes") ||
           text == QLatin1String("on") || text == QStringLiteral("نعم");
  }
  return false;
}

}  // namespace tarnu
