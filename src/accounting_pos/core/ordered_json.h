#pragma once

// JSON text with object keys in insertion order, for the documents whose
// key order is fixed (Qt's JSON classes sort keys).

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnu {

class OrderedJsonObject {
 public:
  OrderedJsonObject& insert(const QString& key, const QJsonValue& value);
  OrderedJsonObject& insert(const QString& key, const OrderedJsonObject& value);
  // Serialises compactly (separators ", " and ": " when `python_style`,
  // as the default json.dumps writes; "," and ":" otherwise). Non-ASCII text
  // is written as is unless `ensure_ascii` is set.
  QByteArray to_json(bool python_style = false, bool ensure_ascii = false) const;

 private:
  struct Entry;
  QList<QPair<QString, QJsonValue>> values_;          // plain values, in order
  QList<QPair<int, OrderedJsonObject>> nested_;       // (position, object)
};

// Serialises one JSON value the way to_json does.
QByteArray json_value_text(const QJsonValue& value, bool python_style = false, bool ensure_ascii = false);

}  // namespace tarnu
