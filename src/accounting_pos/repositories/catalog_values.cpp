/*
 * Turns loosely typed QVariant input into checked numbers, ids and text, and refuses what does not
 * fit with a UserError naming the field and the value. Numbers pass through given_figure, which
 * returns nothing for input that is no number and throws for a figure out of range or too fine;
 * the require_ functions for doubles build on it, turn "nothing" into a refusal and add their own
 * bounds. The refusals share field_label and given_text, so a figure reads the same in each
 * message. The database helpers at the end run on the caller's connection.
 */
#include "accounting_pos/repositories/catalog_values.h"

#include <cmath>
#include <limits>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/i18n.h"

namespace tarnu::catalog {

// Blank covers more than null: false, empty text or lists and a numeric 0 count too. Text is not
// interpreted, so "0" and a single space are not blank.
bool is_blank(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return true;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return !value.toBool();
    case QMetaType::QString:
      return value.toString().isEmpty();
    case QMetaType::QByteArray:
      return value.toByteArray().isEmpty();
    case QMetaType::QVariantList:
      return value.toList().isEmpty();
    case QMetaType::QVariantMap:
      return value.toMap().isEmpty();
    default:
      // Zero of any number type (an integer is zero exactly when its double is).
      return is_numeric_variant(value) && value.toDouble() == 0.0;
  }
}

QString text_of(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  return value.toString();
}

// The translator is built on first use and kept. It is fixed to Arabic, like the refusal texts the
// labels are put into.
QString field_label(const QString& column) {
  static const Translator arabic(QStringLiteral("ar"));
  return arabic.text(QStringLiteral("term.field.") + column);
}

namespace {

// "1.25e+22" as "12500000000000000000000": the digits of a shortest form
// with a positive exponent, written out.
QString plain_digits(const QString& shortest) {
  // Expects a positive exponent, which given_text ensures by calling this only from 10^21 upwards.
  // Text without an exponent is already plain and is returned unchanged.
  const qsizetype e = shortest.indexOf(QLatin1Char('e'));
  if (e < 0) return shortest;
  QString mantissa = shortest.left(e);
  const int exponent = int(written_whole(shortest.mid(e + 1)).value_or(0));
  // The sign is set aside so that it does not count as a digit position, and is put back at the
  // end.
  const bool negative = mantissa.startsWith(QLatin1Char('-'));
  if (negative) mantissa.remove(0, 1);
  const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
  const qsizetype whole = point < 0 ? mantissa.size() : point;
  QString digits = mantissa;
  digits.remove(QLatin1Char('.'));
  // The number of digits before the decimal point. For "1.25e+22" the mantissa has 1 whole digit,
  // so places is 23; "125" is then padded with 20 zeros.
  const qsizetype places = whole + exponent;
  if (digits.size() <= places) digits += QString(places - digits.size(), QLatin1Char('0'));
  else digits.insert(places, QLatin1Char('.'));
  return negative ? QLatin1Char('-') + digits : digits;
}

}  // namespace

QString given_text(const QVariant& value) {
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double number = value.toDouble();
    // Plain digits for what a person or a scanner could have typed, 10^21
    // and 25 digits among them, as their shortest form gives them (never
    // "1e+21"); a figure past 10^100 only comes from code, and reads as it
    // was written.
    if (!std::isfinite(number) || std::fabs(number) >= 1e100) return repr_double(number);
    if (std::fabs(number) >= 1e21) return plain_digits(repr_double(number));
    // Fifteen significant digits: what a double keeps of what was typed.
    const int whole_digits = std::fabs(number) < 1.0 ? 1 : int(std::floor(std::log10(std::fabs(number)))) + 1;
    // 1234.5 has 4 whole digits, so it is written with 11 decimals and trimmed below to "1234.5";
    // 0.1 + 0.2 gets 14 decimals and reads "0.3". The lower limit of 0 keeps the precision from
    // going negative for figures of more than 15 whole digits.
    QString text = QString::number(number, 'f', std::max(0, 15 - whole_digits));
    // Zeros are trimmed only after a decimal point; otherwise a whole number such as
    // 10000000000000000 would lose its own zeros.
    if (text.contains(QLatin1Char('.'))) {
      while (text.endsWith(QLatin1Char('0'))) text.chop(1);
      if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // A negative figure too small for the decimals written is trimmed down to "-0", which is shown
    // as "0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
  }
  if (value.typeId() == QMetaType::QString) return value.toString().trimmed();
  return text_of(value);
}

// Does not return, which callers rely on after their last check. Both texts go into one arg call,
// so a "%1" typed inside the value is not taken for a placeholder.
void refuse_field_value(const QString& column, const QVariant& value) {
  throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(field_label(column), given_text(value)));
}

void refuse_past_bounds(const QString& column, const QVariant& value, double lowest, double highest) {
  throw UserError(QStringLiteral("%1: الرقم %2 خارج ما يقبله هذا الحقل (من %3 إلى %4)، فلم يُحفظ شيء")
                      .arg(field_label(column), given_text(value), given_text(lowest), given_text(highest)));
}

// Accepts a flag as 1 or 0 and a floating-point value only when it is whole: 3.0 gives 3, while
// 3.5 is refused. Null is refused, so optional ids go through optional_id instead.
qint64 require_int(const QVariant& value, const QString& what) {
  if (value.isValid() && !value.isNull()) {
    switch (value.typeId()) {
      case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
      case QMetaType::Double:
      case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d)) return static_cast<qint64>(d);
        break;
      }
      case QMetaType::QString:
        if (const std::optional<qint64> v = written_whole(value.toString())) return *v;
        break;
      default: {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok);
        if (ok) return v;
      }
    }
  }
  refuse_field_value(what, value);
}

// A field without decimal places gets the general refusal, since a message about the number of
// places allowed would say nothing useful there.
void refuse_too_fine(const QString& column, const QVariant& value, int places) {
  if (places <= 0) refuse_field_value(column, value);
  throw UserError(QStringLiteral("%1: الرقم %2 فيه منازل عشرية أكثر مما يقبله هذا الحقل (%3)، فلم يُحفظ شيء")
                      .arg(field_label(column), given_text(value), QString::number(places)));
}

// Has three outcomes: the figure, nothing when the input is not a number, and a UserError when it
// is a number the rule does not allow. The caller decides whether "nothing" is acceptable.
std::optional<double> given_figure(const QVariant& value, const QString& what, const FigureRule& rule) {
  const bool bounded = std::isfinite(rule.highest);
  const auto past_bounds = [&] {
    // Unbounded, only what a double cannot hold is past: the one largest figure names the range.
    refuse_past_bounds(what, value, bounded ? rule.least() : -kLargestFigure, bounded ? rule.highest : kLargestFigure);
  };
  if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    // The refusal key separates a number that breaks the rule, which throws with the matching
    // message, from text that gives no usable figure, which falls through to "nothing".
    const FigureTextReading reading = read_figure_text(value.toString(), rule);
    if (reading.value) return reading.value;
    if (reading.refusal_key == QLatin1String("refusal.number_past_bounds")) past_bounds();
    if (reading.refusal_key == QLatin1String("refusal.number_too_fine") ||
        reading.refusal_key == QLatin1String("refusal.number_not_whole"))
      refuse_too_fine(what, value, rule.decimals);
    return std::nullopt;
  }
  if (!is_numeric_variant(value)) return std::nullopt;  // null, a flag, a list...
  const double number = value.toDouble();
  // Must come before the range check: NaN compares false with both bounds and would slip past
  // them.
  if (!std::isfinite(number)) return std::nullopt;
  // The same checks, in the same order, as the same figure written out.
  if (number > rule.highest || number < rule.least()) past_bounds();
  const std::optional<double> kept = held_in_places(number, rule.decimals);
  if (!kept) refuse_too_fine(what, value, rule.decimals);
  return kept;
}

std::optional<double> given_number(const QVariant& value, const QString& what, int places) {
  // Bounds are the caller's; only what a double cannot hold is past them here.
  return given_figure(value, what, FigureRule{places, true, true, std::numeric_limits<double>::infinity()});
}

double require_double(const QVariant& value, const QString& what, std::optional<int> places) {
  const bool text = value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
  // A number the program reckoned itself holds every place a double does.
  const int held = places ? *places : text ? kFinestPlaces : std::numeric_limits<int>::max();
  const std::optional<double> number = given_number(value, what, held);
  // Null, flags, lists and unreadable text end here, which makes the dereference below valid.
  if (!number) refuse_field_value(what, value);
  return *number;
}

double require_figure(const QVariant& value, const QString& what, std::optional<int> places) {
  const double number = require_double(value, what, places);
  // given_number leaves the range open, so the limit on both sides is applied here.
  if (std::fabs(number) > kLargestFigure) refuse_past_bounds(what, value, -kLargestFigure, kLargestFigure);
  return number;
}

double require_amount(const QVariant& value, const QString& what, std::optional<int> places) {
  const double number = require_double(value, what, places);
  // Zero is accepted and -0.01 refused, with a message giving 0 as the lowest figure.
  if (number < 0.0 || number > kLargestFigure) refuse_past_bounds(what, value, 0.0, kLargestFigure);
  return number;
}

// The check is made on number; value is what the user gave and serves only for the message.
double kept_as_given(double number, const QVariant& value, const QString& what, int places) {
  const std::optional<double> kept = held_in_places(number, places);
  if (!kept) refuse_too_fine(what, value, places);
  return *kept;
}

double require_exact(const QVariant& value, const QString& what, int places) {
  return kept_as_given(require_double(value, what, places), value, what, places);
}

// A table name cannot be bound as a parameter, so it becomes part of the SQL text and has to be a
// fixed name from the code.
void require_row(Connection& c, const QString& table, qint64 id, const QString& message) {
  if (!c.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {id}).fetchone()) throw UserError(message);
}

// Looks up ids of several tables in one query. Each part returns its table name, bound as the
// first parameter, beside the id, so the merged rows can be sorted back by table. The ids travel
// as one JSON list, which keeps it at two parameters per table however many ids there are.
QHash<QString, QSet<qint64>> existing_ids(Connection& c, const IdsByTable& wanted) {
  QHash<QString, QSet<qint64>> found;
  QStringList parts;
  QVariantList params;
  for (const auto& [table, ids] : wanted) {
    if (ids.isEmpty()) continue;
    parts << QStringLiteral("SELECT ?, id FROM %1 WHERE id IN (SELECT value FROM json_each(?))").arg(table);
    params << table << json_list(ids);
  }
  // Without this, a request with no ids would run an empty statement.
  if (parts.isEmpty()) return found;
  // Only ids that exist are added, so a table with no match has no entry in the result at all.
  for (const Row& row : c.execute(parts.join(QStringLiteral(" UNION ALL ")), params))
    found[row[0].toString()].insert(row[1].toLongLong());
  return found;
}

// Only an absent key is refused; a key present with a null value returns that null.
QVariant require_key(const Record& record, const QString& key) {
  auto it = record.constFind(key);
  if (it == record.constEnd()) throw UserError(QStringLiteral("الحقل %1 مفقود").arg(key));
  return it.value();
}

std::optional<qint64> optional_id(const QVariant& value, const QString& what) {
  if (is_blank(value)) return std::nullopt;
  const qint64 id = require_int(value, what);
  // Catches what is_blank lets through, such as the text "0", so a zero id means "none" in either
  // form.
  if (id == 0) return std::nullopt;
  return id;
}

}  // namespace tarnu::catalog
