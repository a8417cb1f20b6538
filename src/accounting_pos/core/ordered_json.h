#pragma once

// JSON text with object keys in insertion order, for the documents whose
// key order is fixed (Qt's JSON classes sort keys).

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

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
  struct Entry {
    QString key;
    QJsonValue value;                                // used when `object` is empty
    std::shared_ptr<const OrderedJsonObject> object;  // a nested ordered object
  };
  void put(const QString& key, Entry entry);
  void write(QByteArray& out, bool python_style, bool ensure_ascii) const;
  QList<Entry> entries_;
};

// Serialises one JSON value the way to_json does.
QByteArray json_value_text(const QJsonValue& value, bool python_style = false, bool ensure_ascii = false);

}  // namespace tarnu
