#include "accounting_pos/network/protocol.h"

#include <QStringDecoder>
#include <QtEndian>

#include <charconv>
#include <cmath>
#include <limits>

#include "accounting_pos/core/numbers.h"

namespace tarnu::network {

// ---- MessageMap ----

MessageMap::MessageMap(std::initializer_list<QPair<QString, MessageValue>> entries) {
  for (const auto& entry : entries) insert(entry.first, entry.second);
}

MessageMap& MessageMap::insert(const QString& key, MessageValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  entries_.append({key, std::move(value)});
  return *this;
}

bool MessageMap::contains(const QString& key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return true;
  return false;
}

MessageValue MessageMap::value(const QString& key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return entry.second;
  return {};
}

bool MessageMap::remove(const QString& key) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) {
      entries_.removeAt(i);
      return true;
    }
  }
  return false;
}

QStringList MessageMap::keys() const {
  QStringList out;
  for (const auto& entry : entries_) out.append(entry.first);
  return out;
}

bool MessageMap::operator==(const MessageMap& other) const { return entries_ == other.entries_; }

// ---- MessageValue ----

bool MessageValue::to_bool() const { return kind() == Kind::Bool && std::get<bool>(data_); }

qint64 MessageValue::to_int() const { return kind() == Kind::Int ? std::get<qint64>(data_) : 0; }

double MessageValue::to_double() const {
  if (kind() == Kind::Double) return std::get<double>(data_);
  if (kind() == Kind::Int) return static_cast<double>(std::get<qint64>(data_));
  return 0.0;
}

QString MessageValue::to_text() const { return kind() == Kind::Text ? std::get<QString>(data_) : QString(); }

QByteArray MessageValue::to_bytes() const {
  return kind() == Kind::Bytes ? std::get<QByteArray>(data_) : QByteArray();
}

MessageList MessageValue::to_list() const {
  return kind() == Kind::List ? *std::get<std::shared_ptr<MessageList>>(data_) : MessageList();
}

MessageMap MessageValue::to_map() const {
  return kind() == Kind::Map ? *std::get<std::shared_ptr<MessageMap>>(data_) : MessageMap();
}

bool MessageValue::operator==(const MessageValue& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return to_bool() == other.to_bool();
    case Kind::Int:
      return to_int() == other.to_int();
    case Kind::Double: {
      const double a = to_double(), b = other.to_double();
      // NaN travels as NaN; compare bit-for-bit meaning, not IEEE equality.
      if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
      return a == b && std::signbit(a) == std::signbit(b);
    }
    case Kind::Text:
      return to_text() == other.to_text();
    case Kind::Bytes:
      return to_bytes() == other.to_bytes();
    case Kind::List:
      return *std::get<std::shared_ptr<MessageList>>(data_) == *std::get<std::shared_ptr<MessageList>>(other.data_);
    case Kind::Map:
      return *std::get<std::shared_ptr<MessageMap>>(data_) == *std::get<std::shared_ptr<MessageMap>>(other.data_);
  }
  return false;
}

namespace {

[[noreturn]] void unsupported(const char* type_name) {
  throw UnsupportedValueError(QStringLiteral("Unsupported type over LAN protocol: ") + QLatin1String(type_name));
}

}  // namespace

MessageValue MessageValue::from_variant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    // A null QString or QByteArray is still a text or a byte string.
    switch (value.typeId()) {
      case QMetaType::QString:
        return QString(QLatin1String(""));
      case QMetaType::QByteArray:
        return QByteArray("");
      default:
        return {};
    }
  }
  switch (value.typeId()) {
    case QMetaType::Nullptr:
      return {};
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
      return static_cast<qint64>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong unsigned_value = value.toULongLong();
      if (unsigned_value > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        unsupported("integer beyond 64 bits");
      return static_cast<qint64>(unsigned_value);
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
      return value.toString();
    case QMetaType::QByteArray:
      return value.toByteArray();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      MessageList list;
      for (const QVariant& item : value.toList()) list.append(from_variant(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      MessageMap map;
      const QVariantMap source = value.toMap();
      for (auto it = source.cbegin(); it != source.cend(); ++it) map.insert(it.key(), from_variant(it.value()));
      return map;
    }
    default:
      unsupported(value.typeName() ? value.typeName() : "unknown");
  }
}

QVariant MessageValue::to_variant() const {
  switch (kind()) {
    case Kind::Null:
      return QVariant();
    case Kind::Bool:
      return to_bool();
    case Kind::Int:
      return to_int();
    case Kind::Double:
      return to_double();
    case Kind::Text:
      return to_text();
    case Kind::Bytes:
      return to_bytes();
    case Kind::List: {
      QVariantList list;
      for (const MessageValue& item : *std::get<std::shared_ptr<MessageList>>(data_)) list.append(item.to_variant());
      return list;
    }
    case Kind::Map: {
      QVariantMap map;
      for (const auto& entry : std::get<std::shared_ptr<MessageMap>>(data_)->entries())
        map.insert(entry.first, entry.second.to_variant());
      return map;
    }
  }
  return QVariant();
}

// ---- writer ----

namespace {

void write_string(QByteArray& out, const QString& text) {
  if (!text.isValidUtf16()) unsupported("text with a lone surrogate");
  out.append('"');
  const QByteArray utf8 = text.toUtf8();
  const qsizetype size = utf8.size();
  for (qsizetype i = 0; i < size; ++i) {
    // Characters that need no escape are copied in runs.
    qsizetype run = i;
    while (run < size && static_cast<unsigned char>(utf8[run]) >= 0x20 && utf8[run] != '"' && utf8[run] != '\\') ++run;
    if (run > i) {
      out.append(utf8.constData() + i, run - i);
      i = run;
      if (i >= size) break;
    }
    const char c = utf8[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (u < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out.append("\\u00");
          out.append(hex[u >> 4]);
          out.append(hex[u & 0xF]);
        } else {
          out.append(c);
        }
    }
  }
  out.append('"');
}

void write_double(QByteArray& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
  } else {
    out.append(repr_double(value).toLatin1());
  }
}

struct Writer {
  JsonLayout layout;
  QByteArray out;

  void newline(int depth) {
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
  }
  void separator(int depth) {
    out.append(',');
    if (layout == JsonLayout::Spaced) out.append(' ');
    if (layout == JsonLayout::Indented) newline(depth);
  }
  void key_separator() { out.append(layout == JsonLayout::Compact ? ":" : ": "); }

  void write(const MessageValue& value, int depth) {
    switch (value.kind()) {
      case MessageValue::Kind::Null:
        out.append("null");
        break;
      case MessageValue::Kind::Bool:
        out.append(value.to_bool() ? "true" : "false");
        break;
      case MessageValue::Kind::Int:
        out.append(QByteArray::number(value.to_int()));
        break;
      case MessageValue::Kind::Double:
        write_double(out, value.to_double());
        break;
      case MessageValue::Kind::Text:
        write_string(out, value.to_text());
        break;
      case MessageValue::Kind::Bytes:
        write(MessageMap{{QStringLiteral("$b"), QString::fromLatin1(value.to_bytes().toBase64())}}, depth);
        break;
      case MessageValue::Kind::List: {
        const MessageList list = value.to_list();
        if (list.isEmpty()) {
          out.append("[]");
          break;
        }
        out.append('[');
        if (layout == JsonLayout::Indented) newline(depth + 1);
        for (qsizetype i = 0; i < list.size(); ++i) {
          if (i) separator(depth + 1);
          write(list[i], depth + 1);
        }
        if (layout == JsonLayout::Indented) newline(depth);
        out.append(']');
        break;
      }
      case MessageValue::Kind::Map: {
        const MessageMap map = value.to_map();
        if (map.isEmpty()) {
          out.append("{}");
          break;
        }
        out.append('{');
        if (layout == JsonLayout::Indented) newline(depth + 1);
        bool first = true;
        for (const auto& entry : map.entries()) {
          if (!first) separator(depth + 1);
          first = false;
          write_string(out, entry.first);
          key_separator();
          write(entry.second, depth + 1);
        }
        if (layout == JsonLayout::Indented) newline(depth);
        out.append('}');
        break;
      }
    }
  }
};

// ---- reader ----

// Deep enough for any real message; a hostile payload of nested brackets
// fails cleanly instead of exhausting the stack.
constexpr int kMaxDepth = 512;

struct Reader {
  const QString& text;
  bool byte_strings;
  qsizetype pos = 0;

  [[noreturn]] void fail(const QString& what) const {
    throw MessageDecodeError(QStringLiteral("Invalid JSON: %1 at position %2").arg(what).arg(pos));
  }

  void skip_space() {
    while (pos < text.size()) {
      const QChar c = text[pos];
      if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') break;
      ++pos;
    }
  }

  bool take(QLatin1String word) {
    if (text.mid(pos, word.size()) == word) {
      pos += word.size();
      return true;
    }
    return false;
  }

  MessageValue value(int depth) {
    if (depth > kMaxDepth) fail(QStringLiteral("nesting too deep"));
    skip_space();
    if (pos >= text.size()) fail(QStringLiteral("expecting value"));
    const QChar c = text[pos];
    if (c == u'{') return object(depth);
    if (c == u'[') return array(depth);
    if (c == u'"') return string();
    if (take(QLatin1String("null"))) return {};
    if (take(QLatin1String("true"))) return true;
    if (take(QLatin1String("false"))) return false;
    if (take(QLatin1String("NaN"))) return std::numeric_limits<double>::quiet_NaN();
    if (take(QLatin1String("Infinity"))) return std::numeric_limits<double>::infinity();
    if (take(QLatin1String("-Infinity"))) return -std::numeric_limits<double>::infinity();
    if (c == u'-' || (c >= u'0' && c <= u'9')) return number();
    fail(QStringLiteral("expecting value"));
  }

  static bool digit(QChar c) { return c >= u'0' && c <= u'9'; }

  MessageValue number() {
    const qsizetype start = pos;
    if (text[pos] == u'-') ++pos;
    if (pos >= text.size() || !digit(text[pos])) fail(QStringLiteral("expecting value"));
    if (text[pos] == u'0') {
      ++pos;
    } else {
      while (pos < text.size() && digit(text[pos])) ++pos;
    }
    bool is_float = false;
    if (pos + 1 < text.size() && text[pos] == u'.' && digit(text[pos + 1])) {
      is_float = true;
      pos += 2;
      while (pos < text.size() && digit(text[pos])) ++pos;
    }
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
      qsizetype p = pos + 1;
      if (p < text.size() && (text[p] == u'+' || text[p] == u'-')) ++p;
      if (p < text.size() && digit(text[p])) {
        is_float = true;
        pos = p;
        while (pos < text.size() && digit(text[pos])) ++pos;
      }
    }
    const std::string literal = text.mid(start, pos - start).toStdString();
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    if (!is_float) {
      qint64 integer = 0;
      const auto [end, ec] = std::from_chars(first, last, integer);
      if (ec != std::errc() || end != last) fail(QStringLiteral("integer out of range"));
      return integer;
    }
    double result = 0.0;
    const auto [end, ec] = std::from_chars(first, last, result);
    if (ec == std::errc::result_out_of_range) {
      // Beyond the range of a double: overflow gives infinity, underflow zero.
      const bool negative = literal[0] == '-';
      const size_t e = literal.find_first_of("eE");
      const bool overflow = e != std::string::npos && literal[e + 1] != '-';
      result = overflow ? std::numeric_limits<double>::infinity() : 0.0;
      return negative ? -result : result;
    }
    if (ec != std::errc() || end != last) fail(QStringLiteral("bad number"));
    return result;
  }

  int hex4() {
    if (pos + 4 > text.size()) fail(QStringLiteral("invalid \\u escape"));
    bool ok = false;
    const int code = text.mid(pos, 4).toInt(&ok, 16);
    for (qsizetype i = pos; i < pos + 4; ++i)
      if (!text[i].isLetterOrNumber() || text[i].unicode() > 0x7F) ok = false;
    if (!ok) fail(QStringLiteral("invalid \\u escape"));
    pos += 4;
    return code;
  }

  QString string() {
    ++pos;  // opening quote
    QString out;
    for (;;) {
      // Plain characters are taken in runs (payloads may hold huge texts).
      qsizetype run = pos;
      while (run < text.size() && text[run] != u'"' && text[run] != u'\\' && text[run].unicode() >= 0x20) ++run;
      out.append(QStringView(text).mid(pos, run - pos));
      pos = run;
      if (pos >= text.size()) fail(QStringLiteral("unterminated string"));
      const QChar c = text[pos++];
      if (c == u'"') return out;
      if (c.unicode() < 0x20) fail(QStringLiteral("invalid control character"));
      if (c != u'\\') {
        out.append(c);
        continue;
      }
      if (pos >= text.size()) fail(QStringLiteral("unterminated string"));
      const QChar e = text[pos++];
      switch (e.unicode()) {
        case '"': out.append(u'"'); break;
        case '\\': out.append(u'\\'); break;
        case '/': out.append(u'/'); break;
        case 'b': out.append(u'\b'); break;
        case 'f': out.append(u'\f'); break;
        case 'n': out.append(u'\n'); break;
        case 'r': out.append(u'\r'); break;
        case 't': out.append(u'\t'); break;
        case 'u': {
          const int code = hex4();
          out.append(QChar(static_cast<char16_t>(code)));
          break;
        }
        default:
          fail(QStringLiteral("invalid escape"));
      }
    }
  }

  MessageValue array(int depth) {
    ++pos;
    MessageList list;
    skip_space();
    if (pos < text.size() && text[pos] == u']') {
      ++pos;
      return list;
    }
    for (;;) {
      list.append(value(depth + 1));
      skip_space();
      if (pos < text.size() && text[pos] == u',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == u']') {
        ++pos;
        return list;
      }
      fail(QStringLiteral("expecting ',' or ']'"));
    }
  }

  MessageValue object(int depth) {
    ++pos;
    MessageMap map;
    skip_space();
    if (pos < text.size() && text[pos] == u'}') {
      ++pos;
      return finish(map);
    }
    for (;;) {
      skip_space();
      if (pos >= text.size() || text[pos] != u'"') fail(QStringLiteral("expecting property name"));
      const QString key = string();
      skip_space();
      if (pos >= text.size() || text[pos] != u':') fail(QStringLiteral("expecting ':'"));
      ++pos;
      map.insert(key, value(depth + 1));
      skip_space();
      if (pos < text.size() && text[pos] == u',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == u'}') {
        ++pos;
        return finish(map);
      }
      fail(QStringLiteral("expecting ',' or '}'"));
    }
  }

  MessageValue finish(const MessageMap& map) const {
    if (!byte_strings || map.size() != 1 || !map.contains(QStringLiteral("$b"))) return map;
    const MessageValue encoded = map.value(QStringLiteral("$b"));
    if (!encoded.is_text()) throw UnsupportedValueError(QStringLiteral("\"$b\" must hold Base64 text"));
    const QString base64 = encoded.to_text();
    for (const QChar c : base64)
      if (c.unicode() > 0x7F) throw MessageDecodeError(QStringLiteral("Invalid Base64 text in \"$b\""));
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || base64.size() % 4 != 0) throw MessageDecodeError(QStringLiteral("Invalid Base64 text in \"$b\""));
    return decoded.decoded;
  }
};

}  // namespace

QByteArray write_json(const MessageValue& value, JsonLayout layout) {
  Writer writer{layout, {}};
  writer.write(value, 0);
  return writer.out;
}

MessageValue read_json(const QByteArray& data, bool byte_strings) {
  // Strict UTF-8; a byte-order mark stays a character and so is refused.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(data);
  if (decoder.hasError()) throw MessageDecodeError(QStringLiteral("Payload is not valid UTF-8"));
  Reader reader{text, byte_strings};
  MessageValue result = reader.value(0);
  reader.skip_space();
  if (reader.pos != text.size()) reader.fail(QStringLiteral("extra data"));
  return result;
}

QByteArray encode(const MessageMap& message) { return write_json(message, JsonLayout::Compact); }

MessageValue decode(const QByteArray& data) { return read_json(data, true); }

void send_message(ByteStream& stream, const MessageMap& message) {
  const QByteArray payload = encode(message);
  if (payload.size() > MAX_MESSAGE_BYTES) throw ProtocolError(QStringLiteral("الرسالة أكبر من الحد المسموح"));
  // Header and payload leave in one write.
  QByteArray frame(4, Qt::Uninitialized);
  qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
  frame.append(payload);
  stream.send_all(frame);
}

QByteArray _recv_exact(ByteStream& stream, qint64 size) {
  QByteArray out;
  if (size <= 0) return out;
  // Grows as bytes arrive: a bare header announcing 256 MiB costs nothing.
  out.reserve(std::min(size, RECEIVE_CHUNK));
  qint64 missing = size;
  while (missing > 0) {
    const QByteArray chunk = stream.recv(std::min(missing, RECEIVE_CHUNK));
    if (chunk.isEmpty()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
    out.append(chunk.left(missing));
    missing -= chunk.size();
  }
  return out;
}

MessageMap recv_message(ByteStream& stream, qint64 max_bytes) {
  const QByteArray header = _recv_exact(stream, 4);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  if (length > max_bytes) throw ProtocolError(QStringLiteral("رسالة أكبر من الحد المسموح"));
  const MessageValue value = decode(_recv_exact(stream, length));
  if (!value.is_map()) throw ProtocolError(QStringLiteral("رسالة غير صالحة"));
  return value.to_map();
}

}  // namespace tarnu::network
