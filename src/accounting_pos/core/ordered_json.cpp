/*
 * Writes JSON text directly into a byte array instead of through Qt's own writer. insert passes
 * entries to put, which keeps them in a list, and to_json walks that list through write. An entry
 * holding an ordered object goes back into write, while a plain Qt value goes to write_value,
 * which recurses into arrays and objects. Both paths append to one buffer and share write_string
 * for keys and texts, so separators and escapes agree at every depth.
 */
#include "accounting_pos/core/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QVariant>

#include <cmath>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

const char kHex[] = "0123456789abcdef";

// The unit is cut into four hex digits, highest first, with leading zeros kept because JSON wants
// exactly four: 0x00E9 gives 0, 0, e, 9.
void append_unicode_escape(QByteArray& out, char16_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

const char* short_escape(char16_t unit) {
  switch (unit) {
    case u'"': return "\\\"";
    case u'\\': return "\\\\";
    case u'\n': return "\\n";
    case u'\r': return "\\r";
    case u'\t': return "\\t";
    case u'\b': return "\\b";
    case u'\f': return "\\f";
    default: return nullptr;
  }
}

// Quotes a string with the escapes json.dumps uses. With `ensure_ascii`
// everything outside printable ASCII becomes \uXXXX (characters beyond the
// basic plane as their two surrogates); otherwise text is copied as UTF-8
// in runs, so such characters stay whole.
void write_string(QByteArray& out, const QString& text, bool ensure_ascii) {
  out += '"';
  qsizetype run_start = 0;
  auto flush = [&](qsizetype end) {
    if (end > run_start) out += QStringView(text).mid(run_start, end - run_start).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    const char* escape = short_escape(unit);
    // Without ensure_ascii only quotes, backslashes and units below 0x20 end a run, so the two
    // halves of a surrogate pair always reach toUtf8 together; converted apart, neither half is a
    // valid character.
    if (!escape && unit >= 0x20 && !(ensure_ascii && unit > 0x7E)) continue;
    flush(i);
    if (escape) out += escape;
    else append_unicode_escape(out, unit);
    run_start = i + 1;
  }
  // Text after the last escape is still pending here; for a string with no escapes that is the
  // whole string.
  flush(text.size());
  out += '"';
}

void write_number(QByteArray& out, const QJsonValue& value) {
  const QVariant number = value.toVariant();
  // Whole numbers are written from their 64-bit form, since a double cannot hold every integer
  // above 2^53: 9007199254740993 would come out as 9007199254740992.
  if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int) {
    out += QByteArray::number(number.toLongLong());
    return;
  }
  const double d = value.toDouble();
  // Caught before repr_double, whose spellings "nan" and "inf" differ from the ones json.dumps
  // writes. Strict JSON readers accept neither form.
  if (std::isnan(d)) out += "NaN";
  else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
  else out += repr_double(d).toLatin1();
}

void write_value(QByteArray& out, const QJsonValue& value, bool python_style, bool ensure_ascii) {
  const char* item_sep = python_style ? ", " : ",";
  const char* key_sep = python_style ? ": " : ":";
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      out += "null";
      break;
    case QJsonValue::Bool:
      out += value.toBool() ? "true" : "false";
      break;
    case QJsonValue::Double:
      write_number(out, value);
      break;
    case QJsonValue::String:
      write_string(out, value.toString(), ensure_ascii);
      break;
    case QJsonValue::Array: {
      out += '[';
      bool first = true;
      for (const QJsonValue& item : value.toArray()) {
        if (!first) out += item_sep;
        first = false;
        write_value(out, item, python_style, ensure_ascii);
      }
      out += ']';
      break;
    }
    case QJsonValue::Object: {
      out += '{';
      // Kept in a named object because the iterators below point into it. Its keys come out in
      // Qt's sorted order; only a nested OrderedJsonObject keeps insertion order.
      const QJsonObject object = value.toObject();
      bool first = true;
      for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += item_sep;
        first = false;
        write_string(out, it.key(), ensure_ascii);
        out += key_sep;
        write_value(out, it.value(), python_style, ensure_ascii);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

void OrderedJsonObject::put(const QString& key, Entry entry) {
  // A repeated key keeps its first position and takes the new value.
  for (Entry& existing : entries_) {
    if (existing.key == key) {
      // The whole entry is replaced, so a plain value put over a nested object also clears the old
      // pointer, which write would otherwise prefer.
      existing = std::move(entry);
      return;
    }
  }
  entries_.append(std::move(entry));
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const QJsonValue& value) {
  put(key, Entry{key, value, nullptr});
  return *this;
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const OrderedJsonObject& value) {
  // The nested object is copied at this moment: later inserts into the caller's object do not show
  // here, and inserting an object into itself makes no cycle.
  put(key, Entry{key, QJsonValue(), std::make_shared<const OrderedJsonObject>(value)});
  return *this;
}

void OrderedJsonObject::write(QByteArray& out, bool python_style, bool ensure_ascii) const {
  out += '{';
  bool first = true;
  for (const Entry& entry : entries_) {
    if (!first) out += python_style ? ", " : ",";
    first = false;
    write_string(out, entry.key, ensure_ascii);
    out += python_style ? ": " : ":";
    if (entry.object) entry.object->write(out, python_style, ensure_ascii);
    else write_value(out, entry.value, python_style, ensure_ascii);
  }
  out += '}';
}

QByteArray OrderedJsonObject::to_json(bool python_style, bool ensure_ascii) const {
  QByteArray out;
  write(out, python_style, ensure_ascii);
  return out;
}

QByteArray json_value_text(const QJsonValue& value, bool python_style, bool ensure_ascii) {
  QByteArray out;
  write_value(out, value, python_style, ensure_ascii);
  return out;
}

}  // namespace tarnu
