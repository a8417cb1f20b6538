/*
 * Reads stored numbers strictly, formats amounts with the currency's decimals and runs window
 * actions with their errors handled. pos_fmt takes its digits from pos_currency_decimals, and both
 * go through read_pos_number when a value arrives as text, so one set of rules decides which texts
 * count as numbers. The functions keep no state between calls.
 */
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <cmath>
#include <string>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"

namespace tarnu {

std::optional<double> read_pos_number(const QString& text) {
  // Rewrite into ASCII while checking the shape:
  // [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
  const QList<uint> chars = text.trimmed().toUcs4();
  // Holds ASCII only, whatever script was given: "+٣٫٥" becomes "3.5", with the plus sign dropped.
  std::string ascii;
  ascii.reserve(static_cast<size_t>(chars.size()));
  qsizetype i = 0;
  const qsizetype n = chars.size();
  auto digit_at = [&](qsizetype k) -> int {
    // The -1 also marks the end of the text, so take_digits stops there without a bounds check of
    // its own.
    if (k >= n || !QChar::isDigit(chars[k])) return -1;
    return QChar::digitValue(chars[k]);
  };
  auto take_digits = [&]() {
    int count = 0;
    for (int d = digit_at(i); d >= 0; d = digit_at(i)) {
      ascii.push_back(static_cast<char>('0' + d));
      ++i;
      ++count;
    }
    return count;
  };

  if (i < n && (chars[i] == '+' || chars[i] == '-')) {
    if (chars[i] == '-') ascii.push_back('-');
    ++i;
  }
  int mantissa_digits = take_digits();
  // The Arabic decimal sign (U+066B) is typed with Arabic-Indic digits.
  if (i < n && (chars[i] == '.' || chars[i] == 0x066B)) {
    ascii.push_back('.');
    ++i;
    mantissa_digits += take_digits();
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, a lone "." or "-" does not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < n && (chars[i] == 'e' || chars[i] == 'E')) {
    ascii.push_back('e');
    ++i;
    if (i < n && (chars[i] == '+' || chars[i] == '-')) {
      ascii.push_back(static_cast<char>(chars[i]));
      ++i;
    }
    if (take_digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text, so "12kg" is not read as 12.
  if (i != n) return std::nullopt;

  // The shape checked, the program's one reader of what it wrote gives the number.
  return written_number(QString::fromStdString(ascii));
}

int pos_currency_decimals(const QVariantMap& pos_settings) {
  // Text is read as the window reads numbers; the rule is the one the
  // services store money with.
  const QVariant value = pos_settings.value(QStringLiteral("currency_decimals"));
  // Bools and numbers skip the text reader. Text that does not read goes on as an empty variant,
  // for which currency_decimals picks its default.
  if (value.isValid() && !value.isNull() && value.typeId() != QMetaType::Bool && !is_numeric_variant(value)) {
    const std::optional<double> read = read_pos_number(value.toString());
    return currency_decimals(read ? QVariant(*read) : QVariant());
  }
  return currency_decimals(value);
}

QString pos_fmt(const QVariant& value, const QVariantMap& pos_settings) {
  const int decimals = pos_currency_decimals(pos_settings);
  std::optional<double> number;
  if (value.isValid() && !value.isNull()) {
    if (value.typeId() == QMetaType::Bool) {
      number = value.toBool() ? 1.0 : 0.0;
    } else if (is_numeric_variant(value)) {
      number = stored_number(value);
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
      number = read_pos_number(value.toString());
    }
  }
  // An infinity or nan held in a numeric value ends up here too and shows as zero.
  if (!number || !std::isfinite(*number)) number = 0.0;
  return format_fixed(*number, decimals);
}

QString pos_tr_text(const Translator& translator, const QString& key, const QVariantMap& values) {
  return translator.text(key, values);
}

void run_pos_action(const char* action, const Translator& translator, const Logger& logger,
                    const std::function<void()>& handler, const std::function<void(const QString&)>& notice) {
  try {
    handler();
  } catch (const ServerUnavailableError& error) {
    // Handlers are tried in order, and of the two only this one calls notice; the general one
    // below just logs.
    logger.exception(QStringLiteral("الجهاز الرئيسي غير متاح: ") + QString::fromUtf8(action), error);
    notice(translator.refusal(error.message()));
  } catch (const std::exception& error) {
    logger.exception(QStringLiteral("خطأ غير متوقع في النظام: ") + QString::fromUtf8(action), error);
  }
}

}  // namespace tarnu
