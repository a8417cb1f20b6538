#pragma once

// Names and barcodes of the large test catalogues the screen benchmarks
// build: product i is named from two of thirty grocery words and a number,
// and has a unique 13-digit barcode.

#include <QString>
#include <QStringList>

namespace tarnu::bench {

inline const QStringList& catalogue_words() {
  static const QStringList words = {"حليب", "أرز",  "سكر",  "شاي",  "قهوة", "زيت",     "ماء",   "عصير",  "خبز",    "جبن",
                                    "لبن",  "تمر",  "عسل",  "ملح",  "دقيق", "معكرونة", "صابون", "شامبو", "مناديل", "بسكويت",
                                    "فول",  "عدس",  "حمص",  "تونة", "دجاج", "لحم",     "سمك",   "بيض",   "زبدة",   "زعفران"};
  return words;
}

inline QString product_name_of(int i) {
  const QStringList& words = catalogue_words();
  return words[i % words.size()] + QLatin1Char(' ') + words[(i / 7) % words.size()] + QStringLiteral(" %1").arg(i % 500);
}

// An odd multiplier not divisible by 5 is a bijection modulo 10^10: unique codes.
inline QString barcode_of(int i) {
  const qint64 body = (static_cast<qint64>(i) * 2654435761LL) % 10000000000LL;
  return QStringLiteral("628") + QStringLiteral("%1").arg(body, 10, 10, QLatin1Char('0'));
}

}  // namespace tarnu::bench
