/*
 * Converts QVariants of uncertain type by switching on the stored type, so that each caller gets
 * the same reading of a value. The number readers return an empty optional instead of a default,
 * which keeps "no number" distinct from zero. exact_whole_number adds one test in front of
 * whole_number, and text goes through stricter parsers than QVariant's own conversions.
 */
#include "accounting_pos/utils/loose_values.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu::loose {

bool is_falsy(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return true;
  switch (value.typeId()) {
    case QMetaType::QString:
      // Only the length counts for text: "0" and a single space are not falsy, although the number
      // 0 is.
      return value.toString().isEmpty();
    case QMetaType::QByteArray:
      return value.toByteArray().isEmpty();
    case QMetaType::Bool:
      return !value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value.toLongLong() == 0;
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble() == 0.0;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return value.toList().isEmpty();
    case QMetaType::QVariantMap:
      return value.toMap().isEmpty();
    default:
      // A type not listed above counts as a real value.
      return false;
  }
}

namespace {

std::optional<qint64> parse_whole_text(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  if (i >= t.size()) return std::nullopt;
  qint64 result = 0;
  for (; i < t.size(); ++i) {
    if (t[i].category() != QChar::Number_DecimalDigit) return std::nullopt;
    const int digit = t[i].digitValue();
    // Tests before multiplying, so the signed arithmetic cannot overflow. With 922337203685477580
    // read so far, a final 7 still fits and gives the qint64 maximum, while a final 8 is refused.
    if (result > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

}  // namespace

std::optional<qint64> whole_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return value.toLongLong();
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(v);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // Casting a double outside the qint64 range is undefined behaviour. The bound 9.2e18 lies
      // just below 2^63 (about 9.223e18), so whatever passes can be cast; -7.9 then becomes -7.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<qint64>(d);
    }
    case QMetaType::QString:
      return parse_whole_text(value.toString());
    default:
      return std::nullopt;
  }
}

std::optional<qint64> exact_whole_number(const QVariant& value) {
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double d = value.toDouble();
    // 2.5 stops here and 2.0 goes on to give 2. Infinity and NaN are left to whole_number, which
    // refuses them.
    if (std::isfinite(d) && d != std::trunc(d)) return std::nullopt;
  }
  return whole_number(value);
}

std::optional<double> finite_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  double number = 0.0;
  bool ok = false;
  if (value.typeId() == QMetaType::QString) {
    // Text a caller gives is read as a typed figure is: "12,5" and "1e5" are no numbers.
    const std::optional<double> read = figure_of_text(value.toString());
    if (!read) return std::nullopt;
    number = *read;
    ok = true;
  } else {
    // ok stays false for types with no conversion to double, such as a list, and the check below
    // turns that into none.
    number = value.toDouble(&ok);
  }
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

QString text_form(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QStringLiteral("None");
  switch (value.typeId()) {
    case QMetaType::QString:
      return value.toString();
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
      return repr_double(value.toDouble());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      // Containers become compact JSON, so a list of 1 and 2 reads "[1,2]".
      return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
      return value.toString();
  }
}

}  // namespace tarnu::loose
