#include "accounting_pos/utils/permission_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <limits>
#include <optional>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

// The text form of one element of a permission list.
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
      return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
      return value.toString();
  }
}

QString json_text_form(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      const QVariant number = value.toVariant();  // qlonglong for integer literals
      return text_form(number);
    }
    default:
      return text_form(value.toVariant());
  }
}

bool is_collection(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return true;
    default:
      return false;
  }
}

// A whole decimal number with optional sign and surrounding white space.
std::optional<qint64> parse_whole_number(const QString& text) {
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
    const int digit = t[i].digitValue();
    if (digit < 0 || t[i].category() != QChar::Number_DecimalDigit) return std::nullopt;
    if (result > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

// role_id as an integer, or none when it cannot be converted.
std::optional<qint64> role_number(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return 0;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return std::nullopt;
      return static_cast<qint64>(d);  // truncates toward zero
    }
    case QMetaType::QString: {
      const QString text = value.toString();
      if (text.isEmpty()) return 0;
      return parse_whole_number(text);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

QSet<QString> permission_set(const QVariantMap& user) {
  const QVariant value = user.value(QStringLiteral("permissions"), QVariantList());
  QSet<QString> codes;
  if (is_collection(value)) {
    for (const QVariant& element : value.toList()) codes.insert(text_form(element));
    return codes;
  }
  if (value.typeId() != QMetaType::QString) return codes;
  QString text = value.toString();
  if (text.isEmpty()) text = QStringLiteral("[]");
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return codes;
  for (const QJsonValue& element : document.array()) codes.insert(json_text_form(element));
  return codes;
}

bool is_admin(const QVariantMap& user) {
  if (const auto role = role_number(user.value(QStringLiteral("role_id"))); role && *role == 1) return true;
  const QVariant name = user.value(QStringLiteral("username"));
  const QString text =
      (!name.isValid() || name.isNull() || (name.typeId() == QMetaType::QString && name.toString().isEmpty()))
          ? QString()
          : text_form(name);
  return text.trimmed().toLower() == QStringLiteral("admin");
}

bool has_permission(const QVariantMap& user, const QString& permission, const QStringList& fallback_permissions) {
  if (is_admin(user)) return true;
  const QSet<QString> codes = permission_set(user);
  if (codes.contains(permission)) return true;
  for (const QString& code : fallback_permissions) {
    if (codes.contains(code)) return true;
  }
  return false;
}

}  // namespace tarnu
