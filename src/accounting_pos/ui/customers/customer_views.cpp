#include "accounting_pos/ui/customers/customer_views.h"

#include <QDateTime>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/i18n.h"

namespace tarnu::customer_views {

std::optional<double> strict_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (is_numeric_variant(value)) return value.toDouble();
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();
  if (text.contains(QLatin1Char(','))) return std::nullopt;
  double number = 0.0;
  if (!try_parse_number(text, &number)) return std::nullopt;
  return number;
}

qint64 whole_or_zero(const QVariant& value) { return to_int(value, 0); }

QString local_stamp(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  const QString text = value.toString();
  const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  QDateTime stamp = QDateTime::fromString(text.trimmed(), format);
  if (!stamp.isValid()) return text;
  stamp.setTimeSpec(Qt::UTC);
  return stamp.toLocalTime().toString(format);
}

QString left_to_right(const QString& text) {
  if (text.isEmpty()) return text;
  const QString mark = QStringLiteral("\u200E");
  return mark + text + mark;
}

QHash<QString, QString> points_type_labels(const Translator& translator) {
  QHash<QString, QString> labels;
  for (const char* type : {"earn", "return", "manual_add", "manual_deduct", "redeem"}) {
    const QString key = QString::fromLatin1(type);
    labels.insert(key, translator.text(QStringLiteral("points.") + key));
  }
  return labels;
}

QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

}  // namespace tarnu::customer_views
