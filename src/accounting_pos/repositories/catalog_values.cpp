#include "accounting_pos/repositories/catalog_values.h"

#include <cmath>

#include "accounting_pos/core/numbers.h"

namespace tarnu::catalog {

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
      case QMetaType::QString: {
        bool ok = false;
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        if (ok) return v;
        break;
      }
      default: {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok);
        if (ok) return v;
      }
    }
  }
  throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(what, text_of(value)));
}

double require_double(const QVariant& value, const QString& what) {
  if (value.isValid() && !value.isNull()) {
    bool ok = false;
    const double d = value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok)
                                                          : value.toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(what, text_of(value)));
}

double require_figure(const QVariant& value, const QString& what) {
  const double number = require_double(value, what);
  if (std::fabs(number) > kLargestFigure)
    throw UserError(QStringLiteral("قيمة غير صحيحة للحقل %1: %2").arg(what, text_of(value)));
  return number;
}

void require_row(Connection& c, const QString& table, qint64 id, const QString& message) {
  if (!c.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {id}).fetchone()) throw UserError(message);
}

QHash<QString, QSet<qint64>> existing_ids(Connection& c, const IdsByTable& wanted) {
  QHash<QString, QSet<qint64>> found;
  QStringList parts;
  QVariantList params;
  for (const auto& [table, ids] : wanted) {
    if (ids.isEmpty()) continue;
    parts << QStringLiteral("SELECT ?, id FROM %1 WHERE id IN (SELECT value FROM json_each(?))").arg(table);
    params << table << json_list(ids);
  }
  if (parts.isEmpty()) return found;
  for (const Row& row : c.execute(parts.join(QStringLiteral(" UNION ALL ")), params))
    found[row[0].toString()].insert(row[1].toLongLong());
  return found;
}

QVariant require_key(const Record& record, const QString& key) {
  auto it = record.constFind(key);
  if (it == record.constEnd()) throw UserError(QStringLiteral("الحقل %1 مفقود").arg(key));
  return it.value();
}

std::optional<qint64> optional_id(const QVariant& value, const QString& what) {
  if (is_blank(value)) return std::nullopt;
  const qint64 id = require_int(value, what);
  if (id == 0) return std::nullopt;
  return id;
}

}  // namespace tarnu::catalog
