/*
 * Builds the unsigned UBL invoice, credit note or debit note as text from three maps: the
 * document, the seller and the hash chain. Input is checked first, then amounts are rounded to two
 * decimals and divided between a taxed and an untaxed VAT category, then blocks of XML rows are
 * prepared and joined in a fixed element order. Small helpers convert loosely typed values to text
 * and numbers, round on decimal digits and escape text. The result carries the XML together with
 * the identifiers and totals written in it, so that later steps need not parse them back.
 */
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"

namespace tarnu {

namespace {

// Searched as substrings of a lower-cased payment method by _payment_means_code, so "master" also
// finds "Mastercard". Latin entries must stay in lower case or they can never match.
const QStringList kCardKeywords = {QStringLiteral("visa"), QStringLiteral("master"), QStringLiteral("card"),
                                   QStringLiteral("mada"), QStringLiteral("مدى"),     QStringLiteral("بطاقة"),
                                   QStringLiteral("شبكة")};
const QStringList kBankKeywords = {QStringLiteral("bank"), QStringLiteral("تحويل"), QStringLiteral("بنك")};

// The rate of a document that names none (the self-test's and the
// onboarding checks' own samples).
constexpr double kStandardRate = 15.0;

// UN/ECE recommendation 20 codes of the units goods are weighed or measured
// in, by the names and symbols a shop gives its units (compared trimmed and
// in lower case).
struct UnitCode {
  const char* code;
  std::initializer_list<const char*> names;
};
const UnitCode kUnitCodes[] = {
    {"KGM", {"kg", "kgs", "kilo", "kilos", "kilogram", "kilograms", "kilogramme", "كيلو", "كيلوغرام", "كيلوجرام",
             "كيلو غرام", "كيلو جرام", "كغ", "كجم", "كغم"}},
    {"GRM", {"g", "gr", "grm", "gram", "grams", "gramme", "غرام", "جرام", "غ", "جم", "غم"}},
    {"MGM", {"mg", "milligram", "milligrams", "ملغ", "ملجم", "مليغرام", "مليجرام", "ملليغرام", "ملليجرام"}},
    {"TNE", {"t", "ton", "tons", "tonne", "tonnes", "طن"}},
    {"LTR", {"l", "lt", "ltr", "liter", "liters", "litre", "litres", "لتر", "ل"}},
    {"MLT", {"ml", "milliliter", "milliliters", "millilitre", "millilitres", "مل", "ملل", "مليلتر", "ملليلتر",
             "مللتر"}},
};

// Missing and null values both become empty text, so callers need only test isEmpty().
QString text_of(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return {};
  return value.toString();
}

// Numbers as the document carries them: null and "" are zero, any other
// text must read as a number.
double number_of(const QVariant& value) {
  // A key absent from a map arrives here as an invalid variant and counts as zero, which lets
  // optional amounts such as the discount be left out.
  if (!value.isValid() || value.isNull()) return 0.0;
  if (is_numeric_variant(value)) return value.toDouble();
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  const QString text = value.toString().trimmed();
  if (text.isEmpty()) return 0.0;
  // The document's figures are the program's own, written by its services.
  const std::optional<double> number = written_number(text);
  // This is a standard exception, not a ZatcaError, so a handler for the e-invoicing errors alone
  // does not catch it.
  if (!number) throw std::invalid_argument(("not a number: " + value.toString()).toStdString());
  return *number;
}

qint64 counter_of(const QVariant& value) {
  // A numeric counter loses its fraction, so 7.9 becomes 7; text must read as a whole number.
  if (is_numeric_variant(value)) return static_cast<qint64>(std::trunc(value.toDouble()));
  const std::optional<qint64> number = written_whole(value.toString());
  if (!number) throw std::invalid_argument(("icv is not an integer: " + value.toString()).toStdString());
  return *number;
}

// Tells an absent key from an empty value: only the absent key throws. The returned reference
// points into the map and is valid only while the map lives unchanged.
const QVariant& required(const QVariantMap& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.constEnd()) throw std::out_of_range(("chain has no " + key).toStdString());
  return *it;
}

// Half away from zero on the decimal value the double stands for (its
// shortest text that reads back), not on its binary value: 14.985 is stored
// as 14.98499999..., yet it is 14.985 that the books hold. A figure already
// at `decimals` places comes back unchanged.
double round_decimal(double value, int decimals) {
  // Infinity and NaN have no decimal digits to work on, so they pass through.
  if (!std::isfinite(value)) return value;
  // Fixed notation of a double can run to more than 300 characters, for very large and very small
  // magnitudes alike, hence the wide buffer. The sign is taken off here and put back at the end,
  // which makes the rounding symmetric around zero.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  if (ec != std::errc()) return value;
  const std::string text(buffer, end);
  const size_t point = text.find('.');
  // Besides keeping short figures unchanged, this return guarantees that the digit inspected below
  // exists.
  if (point == std::string::npos || text.size() - point - 1 <= static_cast<size_t>(decimals)) return value;
  // The kept digits are joined without the point so that a carry can run across it. For 14.985 at
  // two decimals this gives "1498"; the next digit is 5, so it becomes "1499" and is read back as
  // 14.99.
  std::string digits = text.substr(0, point) + text.substr(point + 1, static_cast<size_t>(decimals));
  if (text[point + 1 + static_cast<size_t>(decimals)] >= '5') {
    // Trailing nines turn to zero while the carry moves left. 9.995 gives "999", then "000", and
    // as no digit is left to raise, a 1 goes in front: "1000", which is 10.00.
    size_t at = digits.size();
    while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
    if (at == 0) digits.insert(digits.begin(), '1');
    else ++digits[at - 1];
  }
  // Counted after the carry, since the carry may have made the integer part one digit longer.
  const size_t whole = digits.size() - static_cast<size_t>(decimals);
  const std::string rounded = digits.substr(0, whole) + '.' + digits.substr(whole);
  double result = 0.0;
  std::from_chars(rounded.data(), rounded.data() + rounded.size(), result);
  // A small negative value can come back as negative zero, for example -0.004 at two decimals;
  // _fmt clears that before printing.
  return std::signbit(value) ? -result : result;
}

double money(double value) { return round_decimal(value, 2); }

// ASCII digits for the Arabic-Indic ones a keyboard may give.
QString ascii_digits(const QString& text) {
  // Works on a copy and maps each digit one to one, so length and all other characters stay as
  // they were. Both the Arabic-Indic and the extended (Persian) digit ranges are covered.
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u >= 0x0660 && u <= 0x0669) c = QChar(char16_t(u'0' + (u - 0x0660)));
    else if (u >= 0x06F0 && u <= 0x06F9) c = QChar(char16_t(u'0' + (u - 0x06F0)));
  }
  return out;
}

// Accepts ASCII digits only, so text has to pass through ascii_digits first if a user may have
// typed Arabic ones.
bool digits_only(const QString& text, int count) {
  if (text.size() != count) return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// The unit price written with the fewest decimals (four at least) whose
// product with the quantity gives the line's net to the halala.
QString unit_price_text(double line_net, double quantity) {
  // Without a quantity there is nothing to divide by, so the price is written as 0.0000.
  if (quantity == 0.0) return format_fixed(0.0, 4);
  const double exact = line_net / quantity;
  // For a net of 10.00 and a quantity of 3, 3.3333 gives 9.9999, which is within half a halala, so
  // four decimals are enough. For 3333.33 and 1000, 3.3333 gives 3333.30 and misses, and the next
  // round settles on 3.33333.
  for (int decimals = 4; decimals < 12; ++decimals) {
    const double price = round_decimal(exact, decimals);
    if (std::fabs(price * quantity - line_net) <= 0.005) return format_fixed(price, decimals);
  }
  // Reached when the quantity is so large that even eleven decimals miss the net; twelve is then
  // the limit, whether or not the product matches.
  return format_fixed(round_decimal(exact, 12), 12);
}

// Falls back on a missing, null or empty value. The text is not trimmed, so a value of spaces
// counts as given.
QString or_fallback(const QVariantMap& map, const QString& key, const QString& fallback) {
  const QString text = text_of(map.value(key));
  return text.isEmpty() ? fallback : text;
}

// Each row gets its line break in front, not behind. A block made here is appended straight to the
// end of an existing row, and an empty block therefore leaves no blank line in the document.
QString lines(std::initializer_list<QString> rows) {
  QString text;
  for (const QString& row : rows) text += QLatin1Char('\n') + row;
  return text;
}

QString pad(int spaces, const QString& text) { return QString(spaces, QLatin1Char(' ')) + text; }

// A line's unit code: the first of the unit's name, English name and symbol
// that names a unit of weight or volume; PCE for everything else.
QString unit_code_of(const QVariantMap& item) {
  for (const char* key : {"unit_name", "unit_name_en", "unit_symbol"}) {
    // Whole names are compared, so "Kg" finds KGM but "kg bag" does not. The names in the table
    // must be lower case to be found. A field that matches nothing does not end the search: the
    // next field is tried.
    const QString name = text_of(item.value(QString::fromLatin1(key))).trimmed().toLower();
    if (name.isEmpty()) continue;
    for (const UnitCode& unit : kUnitCodes) {
      for (const char* known : unit.names)
        if (name == QString::fromUtf8(known)) return QString::fromLatin1(unit.code);
    }
  }
  return QStringLiteral("PCE");
}

// Reads flags that may arrive as a boolean, a number or text. Missing, null and blank values count
// as false, as do "0", "false" and "no" in any letter case.
bool truthy(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return false;
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (is_numeric_variant(value)) return value.toDouble() != 0.0;
  const QString text = value.toString().trimmed().toLower();
  return !text.isEmpty() && text != QLatin1String("0") && text != QLatin1String("false") &&
         text != QLatin1String("no");
}

// One VAT category of the document: its lines, its share of the document
// discount, its taxable amount and its tax.
struct Category {
  QString id;       // "S" or "O"
  QString percent;  // two decimals
  // In each category the taxable amount equals the lines less the allowance, to two decimals, and
  // over all categories the allowances add up to the document discount.
  double lines = 0.0;
  double allowance = 0.0;
  double taxable = 0.0;
  double tax = 0.0;
};

// A date and time of one or two digit parts; T in either case or white space between.
const QRegularExpression kDateTime(QStringLiteral(
    "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:(?:\\s+|[Tt])([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2}))?$"));

}  // namespace

// Must be applied exactly once to each value: a second pass would escape the ampersands of the
// first. Quotes are escaped too, so the result fits an attribute as well as element text.
QString xml_escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  // The index moves by two over a surrogate pair, so characters outside the basic plane, such as
  // emoji, are kept whole. A surrogate that reaches the test below is therefore a lone one and is
  // dropped. Tab, line feed and carriage return are the control characters below 0x20 that stay.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // Characters XML 1.0 does not allow (controls such as the GS1 group
    // separator, lone surrogates, U+FFFE/U+FFFF) would make the document unreadable.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out += c;
      out += text.at(++i);
      continue;
    }
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) continue;
    switch (u) {
      case '&': out += QStringLiteral("&amp;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      case '\'': out += QStringLiteral("&#x27;"); break;
      default: out += c;
    }
  }
  return out;
}

QString _fmt(const QVariant& value) {
  // Rounding happens here on the decimal text, so format_fixed receives a figure already at two
  // decimals and has nothing left to round.
  double number = money(number_of(value));
  if (number == 0.0) number = 0.0;  // negative zero prints as 0.00
  return format_fixed(number, 2);
}

// Reports the first problem found, as a finished Arabic message, or empty text when the address is
// complete. Each part is trimmed and its digits made ASCII before the test, so a building number
// typed as ١٢٣٤ passes as 1234. build_invoice_xml cleans the parts in the same way when it writes
// them, so the text tested is the text that goes out.
QString national_address_problem(const QVariantMap& seller) {
  const auto part = [&seller](const char* key) {
    return ascii_digits(text_of(seller.value(QString::fromLatin1(key))).trimmed());
  };
  const QString prefix = QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: ");
  if (part("street").isEmpty()) return prefix + QStringLiteral("اسم الشارع مطلوب");
  if (!digits_only(part("building"), 4)) return prefix + QStringLiteral("رقم المبنى مطلوب من 4 أرقام");
  if (part("district").isEmpty()) return prefix + QStringLiteral("اسم الحي مطلوب");
  if (part("city").isEmpty()) return prefix + QStringLiteral("اسم المدينة مطلوب");
  if (!digits_only(part("postal"), 5)) return prefix + QStringLiteral("الرمز البريدي مطلوب من 5 أرقام");
  return {};
}

// The first match wins, so the order of the tests matters: on-account words, then card words, then
// bank words. "Bank card" holds a word of both lists and gives 48 because cards are tried before
// banks. A method that matches nothing, an empty one included, gives 10.
QString _payment_means_code(const QString& method) {
  const QString value = method.trimmed().toLower();
  if (value.contains(QStringLiteral("آجل")) || value.contains(QStringLiteral("credit"))) return QStringLiteral("30");
  for (const QString& word : kCardKeywords) {
    if (value.contains(word)) return QStringLiteral("48");
  }
  for (const QString& word : kBankKeywords) {
    if (value.contains(word)) return QStringLiteral("42");
  }
  return QStringLiteral("10");
}

// Returns the date and time in the zero-padded form the XML needs: "2024-3-5 7:5:9" becomes
// 2024-03-05 and 07:05:09. A date without a time gets 00:00:00.
std::pair<QString, QString> _split_datetime(const QString& value) {
  const QRegularExpressionMatch m = kDateTime.match(value.trimmed());
  if (m.hasMatch()) {
    // The digits of a stamp the program wrote.
    const auto part = [&m](int n) { return int(written_whole(m.captured(n)).value_or(0)); };
    const QDate date(part(1), part(2), part(3));
    // The pattern makes the time optional only as a whole, so a captured hour means that minute
    // and second were captured as well.
    const bool has_time = m.capturedLength(4) > 0;
    const int hour = has_time ? part(4) : 0;
    const int minute = has_time ? part(5) : 0;
    const int second = has_time ? part(6) : 0;
    // The pattern checks the shape only; impossible values such as 2024-02-30 or 24:00:00 are
    // caught here.
    if (date.isValid() && hour <= 23 && minute <= 59 && second <= 59) {
      return {date.toString(QStringLiteral("yyyy-MM-dd")),
              QStringLiteral("%1:%2:%3").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'))
                  .arg(second, 2, 10, QLatin1Char('0'))};
    }
  }
  // Reached for an empty, unreadable or impossible stamp. The local clock is read once, so date
  // and time belong to the same moment even around midnight.
  const QDateTime now = QDateTime::currentDateTime();
  return {now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("HH:mm:ss"))};
}

// Throws ZatcaConfigError with an Arabic message when the seller, the original invoice number or
// the items are missing. A chain without "icv" or "pih", or an amount that is not a number, raises
// a standard exception instead. Nothing is written anywhere, so a failed call has no effect to
// undo.
BuiltInvoice build_invoice_xml(const QVariantMap& document, const QVariantMap& seller, const QVariantMap& chain) {
  // A missing kind, or one that is neither a return nor a debit, is built as an ordinary invoice.
  const QString kind = or_fallback(document, QStringLiteral("document_kind"), QStringLiteral("sales_invoice"));
  const bool is_credit_note = kind == QLatin1String("sales_return");
  const bool is_debit_note = kind == QLatin1String("sales_debit");
  const QString type_code =
      is_credit_note ? INVOICE_TYPE_CREDIT_NOTE : (is_debit_note ? INVOICE_TYPE_DEBIT_NOTE : INVOICE_TYPE_INVOICE);

  // The buyer's tax number alone decides between the standard and the simplified form. That choice
  // also governs the subtype, whether buyer details are written at all, and the is_standard flag
  // in the result.
  const QString customer_vat = text_of(document.value(QStringLiteral("customer_tax_number"))).trimmed();
  const bool is_standard = !customer_vat.isEmpty();
  const QString subtype = is_standard ? SUBTYPE_STANDARD : SUBTYPE_SIMPLIFIED;

  const QString seller_name = text_of(seller.value(QStringLiteral("name"))).trimmed();
  const QString seller_vat = text_of(seller.value(QStringLiteral("vat_number"))).trimmed();
  if (seller_name.isEmpty() || seller_vat.isEmpty())
    throw ZatcaConfigError(QStringLiteral("اسم المنشأة والرقم الضريبي مطلوبان في الإعدادات"));
  if (const QString problem = national_address_problem(seller); !problem.isEmpty()) throw ZatcaConfigError(problem);
  const QString original_invoice_no = text_of(document.value(QStringLiteral("original_invoice_no"))).trimmed();
  if ((is_credit_note || is_debit_note) && original_invoice_no.isEmpty())
    throw ZatcaConfigError(QStringLiteral("لا يمكن إرسال إشعار دون رقم الفاتورة الأصلية"));

  // The caller may fix the UUID in the chain. Otherwise a new one is made, which means two calls
  // with the same input give different XML and a different hash; the value used is handed back in
  // the result.
  QString invoice_uuid = text_of(chain.value(QStringLiteral("uuid")));
  if (invoice_uuid.isEmpty()) invoice_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

  const qint64 icv = counter_of(required(chain, QStringLiteral("icv")));
  // Only the key has to be present: a null previous hash passes and is written as empty text.
  const QString pih = text_of(required(chain, QStringLiteral("pih")));

  // When a document carries both dates, return_date wins, so a return is dated by itself and not
  // by its sale.
  const QString return_date = text_of(document.value(QStringLiteral("return_date")));
  const auto [issue_date, issue_time] =
      _split_datetime(return_date.isEmpty() ? text_of(document.value(QStringLiteral("invoice_date"))) : return_date);

  const QVariantList items = document.value(QStringLiteral("items")).toList();
  if (items.isEmpty()) throw ZatcaConfigError(QStringLiteral("لا يمكن إرسال فاتورة بدون أصناف"));

  // Every amount is rounded before it enters a sum or difference, so the totals below agree with
  // the two-decimal figures printed in the document.
  const double tax = money(number_of(document.value(QStringLiteral("tax"))));
  const double doc_discount = money(number_of(document.value(QStringLiteral("discount"))));
  // The shop's configured rate; the amounts never decide it.
  const QVariant rate_value = document.value(QStringLiteral("tax_rate"));
  // Separates a rate of zero that was given from no rate at all. A given "0" makes every line
  // untaxed, whereas a blank rate falls back to 15 if the document has tax and to 0 if it has
  // none.
  const bool rate_given = rate_value.isValid() && !rate_value.isNull() && !text_of(rate_value).trimmed().isEmpty();
  const double rate = rate_given ? number_of(rate_value) : (tax > 0 ? kStandardRate : 0.0);

  // Taxed lines are standard rated at the shop's rate, exempt ones (and all
  // of them when the shop charges no tax) not subject to VAT.
  QList<bool> taxed_line;
  // Three sums run side by side: all lines for the document totals, and the taxed and untaxed
  // lines for the category split.
  CompensatedSum sum;
  CompensatedSum taxed_sum;
  CompensatedSum untaxed_sum;
  for (const QVariant& entry : items) {
    const QVariantMap item = entry.toMap();
    const double line_net = money(number_of(item.value(QStringLiteral("line_total"))));
    // The decision is stored per line, in item order, and looked up by position when the line
    // blocks are written; both loops must walk the same list in the same order.
    const bool taxed = rate > 0 && !truthy(item.value(QStringLiteral("tax_exempt")));
    taxed_line.append(taxed);
    sum.add(line_net);
    (taxed ? taxed_sum : untaxed_sum).add(line_net);
  }
  // Discount and tax are applied to the rounded sum of the lines. Lines of 100.00 and 50.00 with a
  // discount of 10.00 and a tax of 14.00 give 150.00, then 140.00 before VAT and 154.00 with it.
  const double line_total_sum = money(sum.value());
  const double taxable = money(line_total_sum - doc_discount);
  const double total_with_vat = money(taxable + tax);

  // The items are known not to be empty, so at least one of the two categories ends up in the
  // document.
  Category standard{QStringLiteral("S"), format_fixed(rate, 2), money(taxed_sum.value())};
  Category untaxed{QStringLiteral("O"), QStringLiteral("0.00"), money(untaxed_sum.value())};
  const bool has_standard = taxed_line.contains(true);
  const bool has_untaxed = taxed_line.contains(false);
  // The discount lowers the taxed lines by their share of the lines, as the
  // sale worked out its taxable base; the rest falls on the untaxed lines.
  if (has_standard && has_untaxed) {
    // With 100.00 taxed, 50.00 untaxed and a discount of 10.00, the taxed share is 6.6667. The
    // test for zero guards the division when positive and negative lines cancel out.
    const double share = line_total_sum != 0.0 ? doc_discount * (standard.lines / line_total_sum) : 0.0;
    // Only the taxable amount is rounded from the share; the rest follows by subtraction so that
    // no halala is lost. In the example it is 93.33, the allowance is then 6.67, the untaxed
    // allowance 10.00 - 6.67 = 3.33 and the untaxed base 46.67. The two bases add up to 140.00
    // again.
    standard.taxable = money(standard.lines - share);
    standard.allowance = money(standard.lines - standard.taxable);
    untaxed.allowance = money(doc_discount - standard.allowance);
    untaxed.taxable = money(untaxed.lines - untaxed.allowance);
  } else if (has_standard) {
    // A single category takes the whole discount and the document's taxable amount as they are,
    // without any share to round.
    standard.allowance = doc_discount;
    standard.taxable = taxable;
  } else {
    untaxed.allowance = doc_discount;
    untaxed.taxable = taxable;
  }
  // The document's VAT is the taxed lines' tax; untaxed lines carry none.
  standard.tax = tax;
  untaxed.tax = has_standard ? 0.0 : tax;
  // The taxed category comes first, and the allowances and tax subtotals are written in this same
  // order.
  QList<Category> categories;
  if (has_standard) categories.append(standard);
  if (has_untaxed) categories.append(untaxed);

  const QString cur = DEFAULT_CURRENCY;
  QStringList line_blocks;
  int index = 0;
  for (const QVariant& entry : items) {
    const QVariantMap item = entry.toMap();
    // The index is still zero-based here, as the list needs; after the increment it is the line's
    // ID, which starts at 1.
    const bool taxed = taxed_line.at(index);
    ++index;
    // The quantity is written without its sign, and the unit price is worked out from this same
    // absolute value.
    const double quantity = std::fabs(number_of(item.value(QStringLiteral("quantity"))));
    const double line_net = money(number_of(item.value(QStringLiteral("line_total"))));
    const Category& category = taxed ? standard : untaxed;
    // A line's own VAT: its net amount at its category's rate.
    const double line_tax = taxed ? money(line_net * rate / 100.0) : 0.0;
    // Product names and category values are joined with plus, not passed through arg(), so a name
    // containing "%1" cannot be taken for a placeholder. Line VAT is rounded line by line: a net
    // of 0.10 at 15 percent is 0.015 and is written as 0.02. The document's VAT is not the sum of
    // these figures but the "tax" value of the input.
    const QStringList rows = {
        pad(4, QStringLiteral("<cac:InvoiceLine>")),
        pad(8, QStringLiteral("<cbc:ID>%1</cbc:ID>").arg(index)),
        pad(8, QStringLiteral("<cbc:InvoicedQuantity unitCode=\"%1\">%2</cbc:InvoicedQuantity>")
                   .arg(unit_code_of(item), format_fixed(quantity, 6))),
        pad(8, QStringLiteral("<cbc:LineExtensionAmount currencyID=\"%1\">%2</cbc:LineExtensionAmount>")
                   .arg(cur, _fmt(line_net))),
        pad(8, QStringLiteral("<cac:TaxTotal>")),
        pad(13, QStringLiteral("<cbc:TaxAmount currencyID=\"%1\">%2</cbc:TaxAmount>").arg(cur, _fmt(line_tax))),
        pad(13, QStringLiteral("<cbc:RoundingAmount currencyID=\"%1\">%2</cbc:RoundingAmount>")
                    .arg(cur, _fmt(line_net + line_tax))),
        pad(8, QStringLiteral("</cac:TaxTotal>")),
        pad(8, QStringLiteral("<cac:Item>")),
        pad(12, QStringLiteral("<cbc:Name>") + xml_escape(text_of(item.value(QStringLiteral("product_name")))) +
                    QStringLiteral("</cbc:Name>")),
        pad(12, QStringLiteral("<cac:ClassifiedTaxCategory>")),
        pad(16, QStringLiteral("<cbc:ID>") + category.id + QStringLiteral("</cbc:ID>")),
        pad(16, QStringLiteral("<cbc:Percent>") + category.percent + QStringLiteral("</cbc:Percent>")),
        pad(16, QStringLiteral("<cac:TaxScheme>")),
        pad(20, QStringLiteral("<cbc:ID>VAT</cbc:ID>")),
        pad(16, QStringLiteral("</cac:TaxScheme>")),
        pad(12, QStringLiteral("</cac:ClassifiedTaxCategory>")),
        pad(8, QStringLiteral("</cac:Item>")),
        pad(8, QStringLiteral("<cac:Price>")),
        pad(12, QStringLiteral("<cbc:PriceAmount currencyID=\"%1\">%2</cbc:PriceAmount>")
                    .arg(cur, unit_price_text(line_net, quantity))),
        pad(8, QStringLiteral("</cac:Price>")),
        pad(4, QStringLiteral("</cac:InvoiceLine>")),
    };
    line_blocks.append(rows.join(QLatin1Char('\n')));
  }

  // Payment means: the part paid by the sale's method and the part left on
  // account (a credit note: the part refunded by the sale's method and the
  // part credited to the customer's account).
  QStringList means;
  // Keeps each code once. A sale whose own method is on account, with one part paid and one part
  // remaining, would otherwise list the same code twice.
  const auto add_means = [&means](const QString& code) {
    if (!means.contains(code)) means.append(code);
  };
  const QString method = text_of(document.value(QStringLiteral("payment_method")));
  const QString credit_code = _payment_means_code(QStringLiteral("آجل"));
  // For a credit note of 115.00 with 40.00 refunded in cash, the codes are 10 for the refund and
  // 30 for the 75.00 left. A full refund leaves no remainder and gives the method's code alone.
  if (is_credit_note && document.contains(QStringLiteral("refund_amount"))) {
    const double refunded = money(number_of(document.value(QStringLiteral("refund_amount"))));
    if (refunded > 0) add_means(_payment_means_code(method));
    if (money(total_with_vat - refunded) > 0) add_means(credit_code);
  } else if (!is_credit_note &&
             (document.contains(QStringLiteral("paid")) || document.contains(QStringLiteral("remaining")))) {
    // The presence of either key selects this branch, and the one that is absent counts as zero.
    if (money(number_of(document.value(QStringLiteral("paid")))) > 0) add_means(_payment_means_code(method));
    if (money(number_of(document.value(QStringLiteral("remaining")))) > 0) add_means(credit_code);
  }
  // Covers documents without payment figures and those whose figures are all zero, so that at
  // least one payment means is always written.
  if (means.isEmpty()) add_means(_payment_means_code(method));

  // Both texts stay empty for an ordinary invoice. For a note they start with a line break and are
  // appended to an existing row: the reference after the tax currency, the reason after each
  // payment code.
  QString billing_reference;
  QString instruction_note;
  if (is_credit_note || is_debit_note) {
    const QString original_no = xml_escape(original_invoice_no);
    const QString reason = xml_escape(or_fallback(document, QStringLiteral("reason"), QStringLiteral("إرجاع أصناف")));
    billing_reference = lines({pad(4, QStringLiteral("<cac:BillingReference>")),
                               pad(8, QStringLiteral("<cac:InvoiceDocumentReference>")),
                               pad(12, QStringLiteral("<cbc:ID>") + original_no + QStringLiteral("</cbc:ID>")),
                               pad(8, QStringLiteral("</cac:InvoiceDocumentReference>")),
                               pad(4, QStringLiteral("</cac:BillingReference>"))});
    instruction_note =
        lines({pad(8, QStringLiteral("<cbc:InstructionNote>") + reason + QStringLiteral("</cbc:InstructionNote>"))});
  }

  // The opening tag of the customer party is written with the main rows further down, so each
  // branch here has to supply the closing tag.
  QString customer_block;
  if (is_standard) {
    // The buyer's national address, part by part as the customer record
    // holds it; a part left empty is left out.
    QStringList address_rows;
    // Appends to address_rows in call order, so the order of the calls below is the order of the
    // elements in the document. Digits typed in Arabic are written as ASCII, as in the seller's
    // address.
    const auto buyer_part = [&document, &address_rows](const char* key, const char* element) {
      const QString value = ascii_digits(text_of(document.value(QString::fromLatin1(key))).trimmed());
      if (value.isEmpty()) return;
      const QString name = QString::fromLatin1(element);
      address_rows.append(pad(16, QLatin1Char('<') + QStringLiteral("cbc:") + name + QLatin1Char('>') +
                                      xml_escape(value) + QStringLiteral("</cbc:") + name + QLatin1Char('>')));
    };
    buyer_part("customer_street", "StreetName");
    buyer_part("customer_building", "BuildingNumber");
    buyer_part("customer_district", "CitySubdivisionName");
    buyer_part("customer_city", "CityName");
    buyer_part("customer_postal", "PostalZone");
    const QString country = text_of(document.value(QStringLiteral("customer_country"))).trimmed().toUpper();
    if (!country.isEmpty()) {
      address_rows << pad(16, QStringLiteral("<cac:Country>"))
                   << pad(20, QStringLiteral("<cbc:IdentificationCode>") + xml_escape(country) +
                                  QStringLiteral("</cbc:IdentificationCode>"))
                   << pad(16, QStringLiteral("</cac:Country>"));
    }
    QString buyer_address;
    // An address without any part is left out as a whole, so no empty cac:PostalAddress is
    // written. The text starts with a line break because it is joined to the cac:Party row.
    if (!address_rows.isEmpty()) {
      buyer_address = QLatin1Char('\n') + pad(12, QStringLiteral("<cac:PostalAddress>")) + QLatin1Char('\n') +
                      address_rows.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                      pad(12, QStringLiteral("</cac:PostalAddress>"));
    }
    // The block runs past the customer party: after its closing tag comes cac:Delivery, which is
    // therefore found in standard documents only.
    customer_block = lines({
        pad(8, QStringLiteral("<cac:Party>")) + buyer_address,
        pad(12, QStringLiteral("<cac:PartyTaxScheme>")),
        pad(16, QStringLiteral("<cbc:CompanyID>") + xml_escape(customer_vat) + QStringLiteral("</cbc:CompanyID>")),
        pad(16, QStringLiteral("<cac:TaxScheme>")),
        pad(20, QStringLiteral("<cbc:ID>VAT</cbc:ID>")),
        pad(16, QStringLiteral("</cac:TaxScheme>")),
        pad(12, QStringLiteral("</cac:PartyTaxScheme>")),
        pad(12, QStringLiteral("<cac:PartyLegalEntity>")),
        pad(16, QStringLiteral("<cbc:RegistrationName>") +
                    xml_escape(text_of(document.value(QStringLiteral("customer_name")))) +
                    QStringLiteral("</cbc:RegistrationName>")),
        pad(12, QStringLiteral("</cac:PartyLegalEntity>")),
        pad(8, QStringLiteral("</cac:Party>")),
        pad(4, QStringLiteral("</cac:AccountingCustomerParty>")),
        // The supply date a standard document must carry: the document's own date.
        pad(4, QStringLiteral("<cac:Delivery>")),
        pad(8, QStringLiteral("<cbc:ActualDeliveryDate>") + issue_date + QStringLiteral("</cbc:ActualDeliveryDate>")),
        pad(4, QStringLiteral("</cac:Delivery>")),
    });
  } else {
    // A simplified document keeps the customer party element but leaves it empty; a customer name
    // in the input is not written.
    customer_block = lines({pad(4, QStringLiteral("</cac:AccountingCustomerParty>"))});
  }

  const QString crn = text_of(seller.value(QStringLiteral("crn"))).trimmed();
  // The registration number is optional. Without it the block is empty and the supplier's
  // cac:Party row stands alone.
  const QString crn_block = crn.isEmpty() ? QString()
                                          : lines({pad(12, QStringLiteral("<cac:PartyIdentification>")),
                                                   pad(16, QStringLiteral("<cbc:ID schemeID=\"CRN\">") +
                                                               xml_escape(crn) + QStringLiteral("</cbc:ID>")),
                                                   pad(12, QStringLiteral("</cac:PartyIdentification>"))});

  // The invoice number goes first; return_no is used only when that is missing or empty.
  QString document_no = text_of(document.value(QStringLiteral("invoice_no")));
  if (document_no.isEmpty()) document_no = text_of(document.value(QStringLiteral("return_no")));

  // Trims and converts digits just as national_address_problem did, then escapes, so these values
  // are ready to be placed in the XML as they are.
  const auto address = [&seller](const char* key) {
    return xml_escape(ascii_digits(text_of(seller.value(QString::fromLatin1(key))).trimmed()));
  };
  const QString street = address("street");
  const QString building = address("building");
  const QString district = address("district");
  const QString city = address("city");
  const QString postal = address("postal");

  // Ends with the closing bracket of the tag, so it has to follow an element name and a space,
  // with the figure directly after it.
  const QString amount = QStringLiteral("currencyID=\"") + cur + QStringLiteral("\">");
  const QString tax_text = _fmt(tax);
  const QString taxable_text = _fmt(taxable);
  const QString discount_text = _fmt(doc_discount);
  const QString total_text = _fmt(total_with_vat);
  const QString vat_scheme_id = QStringLiteral("<cbc:ID schemeID=\"UN/ECE 5153\" schemeAgencyID=\"6\">VAT</cbc:ID>");
  const auto category_id_row = [](const Category& category) {
    return QStringLiteral("<cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">") + category.id +
           QStringLiteral("</cbc:ID>");
  };

  // One allowance and one tax subtotal per category present.
  QStringList allowance_blocks;
  QStringList subtotal_blocks;
  // An allowance is written for a category even if its share of the discount is 0.00.
  for (const Category& category : categories) {
    allowance_blocks.append(QStringList{
        pad(4, QStringLiteral("<cac:AllowanceCharge>")),
        pad(8, QStringLiteral("<cbc:ChargeIndicator>false</cbc:ChargeIndicator>")),
        pad(8, QStringLiteral("<cbc:AllowanceChargeReason>discount</cbc:AllowanceChargeReason>")),
        pad(8, QStringLiteral("<cbc:Amount ") + amount + _fmt(category.allowance) + QStringLiteral("</cbc:Amount>")),
        pad(8, QStringLiteral("<cac:TaxCategory>")),
        pad(12, category_id_row(category)),
        pad(12, QStringLiteral("<cbc:Percent>") + category.percent + QStringLiteral("</cbc:Percent>")),
        pad(12, QStringLiteral("<cac:TaxScheme>")),
        pad(16, vat_scheme_id),
        pad(12, QStringLiteral("</cac:TaxScheme>")),
        pad(8, QStringLiteral("</cac:TaxCategory>")),
        pad(4, QStringLiteral("</cac:AllowanceCharge>"))}.join(QLatin1Char('\n')));
    // Only the untaxed category states why it bears no VAT. The rows start with a line break and
    // hang on the end of the cbc:Percent row, which puts them between the percentage and the tax
    // scheme.
    const QString exemption =
        category.id == QLatin1String("S")
            ? QString()
            : lines({pad(17, QStringLiteral("<cbc:TaxExemptionReasonCode>VATEX-SA-OOS</cbc:TaxExemptionReasonCode>")),
                     pad(17, QStringLiteral("<cbc:TaxExemptionReason>Not subject to VAT</cbc:TaxExemptionReason>"))});
    subtotal_blocks.append(QStringList{
        pad(8, QStringLiteral("<cac:TaxSubtotal>")),
        pad(12, QStringLiteral("<cbc:TaxableAmount ") + amount + _fmt(category.taxable) +
                    QStringLiteral("</cbc:TaxableAmount>")),
        pad(12, QStringLiteral("<cbc:TaxAmount ") + amount + _fmt(category.tax) + QStringLiteral("</cbc:TaxAmount>")),
        pad(13, QStringLiteral("<cac:TaxCategory>")),
        pad(17, category_id_row(category)),
        pad(17, QStringLiteral("<cbc:Percent>") + category.percent + QStringLiteral("</cbc:Percent>") + exemption),
        pad(16, QStringLiteral("<cac:TaxScheme>")),
        pad(19, vat_scheme_id),
        pad(16, QStringLiteral("</cac:TaxScheme>")),
        pad(13, QStringLiteral("</cac:TaxCategory>")),
        pad(8, QStringLiteral("</cac:TaxSubtotal>"))}.join(QLatin1Char('\n')));
  }
  const QString allowances = allowance_blocks.join(QLatin1Char('\n'));
  const QString subtotals = subtotal_blocks.join(QLatin1Char('\n'));

  // One payment means per way the document was settled; a note's reason
  // goes with each (the authority asks every one of them for it).
  QStringList payment_blocks;
  for (qsizetype i = 0; i < means.size(); ++i) {
    payment_blocks.append(
        QStringList{pad(4, QStringLiteral("<cac:PaymentMeans>")),
                    pad(8, QStringLiteral("<cbc:PaymentMeansCode>") + means.at(i) +
                               QStringLiteral("</cbc:PaymentMeansCode>") + instruction_note),
                    pad(4, QStringLiteral("</cac:PaymentMeans>"))}
            .join(QLatin1Char('\n')));
  }
  const QString payment_means = payment_blocks.join(QLatin1Char('\n'));

  // UBL prescribes the sequence of the elements, so a new one has to go in its place in that
  // sequence and not simply at the end. Indentation survives canonicalisation, so even a changed
  // number of spaces changes the invoice hash. The two cac:TaxTotal elements hold the same amount,
  // and the subtotals belong to the second.
  const QStringList rows = {
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
      QStringLiteral("<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
                     "xmlns:cac=\"%1\" xmlns:cbc=\"%2\" xmlns:ext=\"%3\">")
          .arg(QLatin1String(NS_CAC), QLatin1String(NS_CBC), QLatin1String(NS_EXT)),
      pad(4, QStringLiteral("<cbc:ProfileID>") + PROFILE_ID + QStringLiteral("</cbc:ProfileID>")),
      pad(4, QStringLiteral("<cbc:ID>") + xml_escape(document_no) + QStringLiteral("</cbc:ID>")),
      pad(4, QStringLiteral("<cbc:UUID>") + xml_escape(invoice_uuid) + QStringLiteral("</cbc:UUID>")),
      pad(4, QStringLiteral("<cbc:IssueDate>") + issue_date + QStringLiteral("</cbc:IssueDate>")),
      pad(4, QStringLiteral("<cbc:IssueTime>") + issue_time + QStringLiteral("</cbc:IssueTime>")),
      pad(4, QStringLiteral("<cbc:InvoiceTypeCode name=\"%1\">%2</cbc:InvoiceTypeCode>").arg(subtype, type_code)),
      pad(4, QStringLiteral("<cbc:DocumentCurrencyCode>") + cur + QStringLiteral("</cbc:DocumentCurrencyCode>")),
      pad(4, QStringLiteral("<cbc:TaxCurrencyCode>") + cur + QStringLiteral("</cbc:TaxCurrencyCode>") +
                 billing_reference),
      pad(4, QStringLiteral("<cac:AdditionalDocumentReference>")),
      pad(8, QStringLiteral("<cbc:ID>ICV</cbc:ID>")),
      pad(8, QStringLiteral("<cbc:UUID>%1</cbc:UUID>").arg(icv)),
      pad(4, QStringLiteral("</cac:AdditionalDocumentReference>")),
      pad(4, QStringLiteral("<cac:AdditionalDocumentReference>")),
      pad(8, QStringLiteral("<cbc:ID>PIH</cbc:ID>")),
      pad(8, QStringLiteral("<cac:Attachment>")),
      pad(12, QStringLiteral("<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">") + xml_escape(pih) +
                  QStringLiteral("</cbc:EmbeddedDocumentBinaryObject>")),
      pad(8, QStringLiteral("</cac:Attachment>")),
      pad(4, QStringLiteral("</cac:AdditionalDocumentReference>")),
      pad(4, QStringLiteral("<cac:AccountingSupplierParty>")),
      pad(8, QStringLiteral("<cac:Party>") + crn_block),
      pad(12, QStringLiteral("<cac:PostalAddress>")),
      pad(16, QStringLiteral("<cbc:StreetName>") + street + QStringLiteral("</cbc:StreetName>")),
      pad(16, QStringLiteral("<cbc:BuildingNumber>") + building + QStringLiteral("</cbc:BuildingNumber>")),
      pad(16, QStringLiteral("<cbc:CitySubdivisionName>") + district + QStringLiteral("</cbc:CitySubdivisionName>")),
      pad(16, QStringLiteral("<cbc:CityName>") + city + QStringLiteral("</cbc:CityName>")),
      pad(16, QStringLiteral("<cbc:PostalZone>") + postal + QStringLiteral("</cbc:PostalZone>")),
      pad(16, QStringLiteral("<cac:Country>")),
      pad(20, QStringLiteral("<cbc:IdentificationCode>SA</cbc:IdentificationCode>")),
      pad(16, QStringLiteral("</cac:Country>")),
      pad(12, QStringLiteral("</cac:PostalAddress>")),
      pad(12, QStringLiteral("<cac:PartyTaxScheme>")),
      pad(16, QStringLiteral("<cbc:CompanyID>") + xml_escape(seller_vat) + QStringLiteral("</cbc:CompanyID>")),
      pad(16, QStringLiteral("<cac:TaxScheme>")),
      pad(20, QStringLiteral("<cbc:ID>VAT</cbc:ID>")),
      pad(16, QStringLiteral("</cac:TaxScheme>")),
      pad(12, QStringLiteral("</cac:PartyTaxScheme>")),
      pad(12, QStringLiteral("<cac:PartyLegalEntity>")),
      pad(16, QStringLiteral("<cbc:RegistrationName>") + xml_escape(seller_name) +
                  QStringLiteral("</cbc:RegistrationName>")),
      pad(12, QStringLiteral("</cac:PartyLegalEntity>")),
      pad(8, QStringLiteral("</cac:Party>")),
      pad(4, QStringLiteral("</cac:AccountingSupplierParty>")),
      pad(5, QStringLiteral("<cac:AccountingCustomerParty>") + customer_block),
      payment_means,
      allowances,
      pad(4, QStringLiteral("<cac:TaxTotal>")),
      pad(8, QStringLiteral("<cbc:TaxAmount ") + amount + tax_text + QStringLiteral("</cbc:TaxAmount>")),
      pad(4, QStringLiteral("</cac:TaxTotal>")),
      pad(4, QStringLiteral("<cac:TaxTotal>")),
      pad(8, QStringLiteral("<cbc:TaxAmount ") + amount + tax_text + QStringLiteral("</cbc:TaxAmount>")),
      subtotals,
      pad(4, QStringLiteral("</cac:TaxTotal>")),
      pad(4, QStringLiteral("<cac:LegalMonetaryTotal>")),
      pad(8, QStringLiteral("<cbc:LineExtensionAmount ") + amount + _fmt(line_total_sum) +
                 QStringLiteral("</cbc:LineExtensionAmount>")),
      pad(8, QStringLiteral("<cbc:TaxExclusiveAmount ") + amount + taxable_text +
                 QStringLiteral("</cbc:TaxExclusiveAmount>")),
      pad(8, QStringLiteral("<cbc:TaxInclusiveAmount ") + amount + total_text +
                 QStringLiteral("</cbc:TaxInclusiveAmount>")),
      pad(8, QStringLiteral("<cbc:AllowanceTotalAmount ") + amount + discount_text +
                 QStringLiteral("</cbc:AllowanceTotalAmount>")),
      pad(8, QStringLiteral("<cbc:PrepaidAmount ") + amount + QStringLiteral("0.00</cbc:PrepaidAmount>")),
      pad(8, QStringLiteral("<cbc:PayableAmount ") + amount + total_text + QStringLiteral("</cbc:PayableAmount>")),
      pad(4, QStringLiteral("</cac:LegalMonetaryTotal>")),
  };
  // The invoice lines come after all totals, and no line break follows the closing tag of the
  // root.
  const QString xml = rows.join(QLatin1Char('\n')) + QLatin1Char('\n') + line_blocks.join(QLatin1Char('\n')) +
                      QStringLiteral("\n</Invoice>");

  // The totals are the very texts printed in the XML, while the seller's name and VAT number are
  // trimmed but not escaped, so a reader of this map gets the plain values. The timestamp joins
  // date and time with a T, for example 2024-03-05T07:05:09, and bears no time zone.
  BuiltInvoice built;
  built.insert(QStringLiteral("xml"), xml);
  built.insert(QStringLiteral("uuid"), invoice_uuid);
  built.insert(QStringLiteral("icv"), icv);
  built.insert(QStringLiteral("pih"), pih);
  built.insert(QStringLiteral("is_standard"), is_standard);
  built.insert(QStringLiteral("issue_timestamp"), issue_date + QLatin1Char('T') + issue_time);
  built.insert(QStringLiteral("total_with_vat"), total_text);
  built.insert(QStringLiteral("vat_total"), tax_text);
  built.insert(QStringLiteral("seller_name"), seller_name);
  built.insert(QStringLiteral("seller_vat"), seller_vat);
  return built;
}

}  // namespace tarnu
