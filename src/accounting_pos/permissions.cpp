/*
 * Looks permission codes up in the fixed catalogue and writes lists of codes as JSON text. The
 * lookups compare exact text, while the JSON writer escapes whatever strings it is given without
 * checking them against the catalogue.
 */
#include "accounting_pos/permissions.h"

namespace tarnu {

QString permission_label(const QString& code) {
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    for (const PermissionEntry& entry : group.entries) {
      if (entry.code == code) return entry.label;
    }
  }
  return QString();
}

bool is_known_permission(const QString& code) { return ALL_PERMISSIONS.contains(code); }

namespace {

// JSON string with the escapes a standard JSON writer uses; text outside
// ASCII is kept as it is.
QString json_string(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out.append(QLatin1Char('"'));
  for (const QChar ch : text) {
    switch (ch.unicode()) {
      case '"': out.append(QLatin1String("\\\"")); break;
      case '\\': out.append(QLatin1String("\\\\")); break;
      case '\n': out.append(QLatin1String("\\n")); break;
      case '\r': out.append(QLatin1String("\\r")); break;
      case '\t': out.append(QLatin1String("\\t")); break;
      case '\b': out.append(QLatin1String("\\b")); break;
      case '\f': out.append(QLatin1String("\\f")); break;
      default:
        if (ch.unicode() < 0x20) {
          out.append(QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')));
        } else {
          out.append(ch);
        }
    }
  }
  out.append(QLatin1Char('"'));
  return out;
}

}  // namespace

QString permissions_to_json(const QStringList& codes) {
  QStringList parts;
  parts.reserve(codes.size());
  // Order and duplicates are kept, and an empty list gives [] because the join adds nothing
  // between the brackets.
  for (const QString& code : codes) parts.append(json_string(code));
  return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

}  // namespace tarnu
