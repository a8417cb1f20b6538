/*
 * Turns message trees into length-prefixed JSON frames and reads them back. On the way out,
 * message_frame lets Writer walk the tree recursively into one buffer and then fills in the four
 * length bytes kept free at its front. On the way in, recv_length takes the header, and either
 * recv_payload or skip_payload must follow with that same length, or the next header would be read
 * out of the middle of a payload. read_json checks the UTF-8 once for the whole payload, then
 * Reader's methods parse it by moving one shared position forward. Bytes have no JSON form of
 * their own, so Writer wraps them in an object whose single key is "$b", and Reader::finish
 * unwraps it.
 */
#include "accounting_pos/network/protocol.h"

#include <QtEndian>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "accounting_pos/core/numbers.h"

namespace tarnu::network {

// ---- MessageMap ----

MessageMap::MessageMap(std::initializer_list<QPair<QString, MessageValue>> entries) {
  // Going through insert keeps keys unique: for {"a",1}, {"b",2}, {"a",3} the map holds a=3, then
  // b=2.
  for (const auto& entry : entries) insert(entry.first, entry.second);
}

// Keys are found by a linear scan, and this is where their uniqueness is kept; the lookups and
// remove rely on it when they stop at the first match. Reader::object also relies on an
// overwritten key staying in its place.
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

// Later entries move up by one, so the order of the remaining keys is unchanged. False means the
// key was absent and nothing changed.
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

// kind() is the index of the alternative held in data_, so once the kind is tested, std::get
// cannot throw.
qint64 MessageValue::to_int() const { return kind() == Kind::Int ? std::get<qint64>(data_) : 0; }

double MessageValue::to_double() const {
  if (kind() == Kind::Double) return std::get<double>(data_);
  // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
  if (kind() == Kind::Int) return static_cast<double>(std::get<qint64>(data_));
  return 0.0;
}

QString MessageValue::to_text() const { return kind() == Kind::Text ? std::get<QString>(data_) : QString(); }

QByteArray MessageValue::to_bytes() const {
  return kind() == Kind::Bytes ? std::get<QByteArray>(data_) : QByteArray();
}

// Lists and maps sit behind a shared_ptr that copies of a MessageValue share. The caller gets its
// own list, so changing it does not reach this value or its copies.
MessageList MessageValue::to_list() const {
  return kind() == Kind::List ? *std::get<std::shared_ptr<MessageList>>(data_) : MessageList();
}

MessageMap MessageValue::to_map() const {
  return kind() == Kind::Map ? *std::get<std::shared_ptr<MessageMap>>(data_) : MessageMap();
}

// Kinds must match first, so the integer 2 and the double 2.0 are unequal although to_double gives
// 2.0 for both.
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
      // IEEE equality treats 0.0 and -0.0 as equal; the sign test keeps them apart, as they are
      // also written differently.
      return a == b && std::signbit(a) == std::signbit(b);
    }
    case Kind::Text:
      return to_text() == other.to_text();
    case Kind::Bytes:
      return to_bytes() == other.to_bytes();
    case Kind::List:
      // Compares the lists themselves. Comparing the shared_ptrs would make two equal lists built
      // separately count as different.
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

// Converts recursively, so one unsupported item deep inside a list or map makes the whole
// conversion throw and no partial value comes back.
MessageValue MessageValue::from_variant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    // A null QString or QByteArray is still a text or a byte string.
    switch (value.typeId()) {
      case QMetaType::QString:
        // Built from "" and not default-constructed, so the result is an empty string that is not
        // null.
        return QString(QLatin1String(""));
      case QMetaType::QByteArray:
        return QByteArray("");
      default:
        // A null of another type, such as a null integer, loses its type and becomes a plain null.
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
      // The wire integer is signed. 9223372036854775807 still fits; one more would turn negative
      // in the cast below, so it throws instead.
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
      // toList also turns a QStringList into a list of variants, so both types share this branch.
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
      // QVariantMap sorts by key, so insertion order is lost here. A map with keys b, a comes back
      // through from_variant as a, b and then compares unequal to the first.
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

void write_utf8(QByteArray& out, const QByteArray& utf8);

// Writes the quotes and the escaped text between them. A surrogate without its partner has no
// UTF-8 form, so the text is refused before anything is appended.
void write_string(QByteArray& out, const QString& text) {
  if (!text.isValidUtf16()) unsupported("text with a lone surrogate");
  out.append('"');
  // Converted a piece at a time, so a long text costs no second copy.
  constexpr qsizetype kPiece = 1 << 20;
  for (qsizetype at = 0; at < text.size();) {
    qsizetype length = std::min(kPiece, text.size() - at);
    // A piece must not end between the two halves of a surrogate pair, as each piece is converted
    // alone. If unit 1048575 is a high surrogate, the first piece has 1048575 units and the whole
    // pair opens the next one.
    if (at + length < text.size() && text[at + length - 1].isHighSurrogate()) --length;
    write_utf8(out, QStringView(text).mid(at, length).toUtf8());
    at += length;
  }
  out.append('"');
}

// Appends the escaped text without quotes, which the callers add. Bytes from 0x80 up pass
// unchanged, so the input must already be valid UTF-8; the unsigned casts keep those bytes from
// looking like control characters.
void write_utf8(QByteArray& out, const QByteArray& utf8) {
  const qsizetype size = utf8.size();
  for (qsizetype i = 0; i < size; ++i) {
    // Characters that need no escape are copied in runs.
    qsizetype run = i;
    while (run < size && static_cast<unsigned char>(utf8[run]) >= 0x20 && utf8[run] != '"' && utf8[run] != '\\') ++run;
    if (run > i) {
      out.append(utf8.constData() + i, run - i);
      // After the run, i stands on the byte that ended it, which the switch escapes; the loop's
      // ++i then steps past that byte.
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
}

// JSON has no number for NaN or the infinities, so they go out as bare words that Reader::value
// knows. A strict JSON parser elsewhere would refuse them.
void write_double(QByteArray& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
  } else {
    out.append(repr_double(value).toLatin1());
  }
}

// Appends to `out`, which may already hold bytes: message_frame starts it with room for the
// header. `depth` is the nesting level of the value being written and matters only to the Indented
// layout.
struct Writer {
  JsonLayout layout;
  QByteArray out;

  void newline(int depth) {
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
  }
  // Takes the depth of the entries, one more than that of their container, so the next entry lines
  // up with the one before. At depth 2 the Indented layout gives a comma, a line break and four
  // spaces.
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
        if (layout == JsonLayout::Compact) {  // the Base64 text needs no escape
          out.append("{\"$b\":\"");
          out.append(value.to_bytes().toBase64());
          out.append("\"}");
        } else {
          // The other layouts go through a real map so that spaces and indentation come out as for
          // any other object.
          write(MessageMap{{QStringLiteral("$b"), QString::fromLatin1(value.to_bytes().toBase64())}}, depth);
        }
        break;
      case MessageValue::Kind::List: {
        const MessageList list = value.to_list();
        // An empty list is written as [] in every layout; without this case the Indented one would
        // put line breaks between the brackets.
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

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
// U+10FFFF.
bool valid_utf8(const unsigned char* p, qsizetype size) {
  qsizetype i = 0;
  while (i < size) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    // Bounds for the second byte, narrowed for four lead bytes. E0 needs A0 or more and F0 needs
    // 90 or more, else the form is overlong; ED stops at 9F, below the surrogates; F4 stops at 8F,
    // which ends at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes 80 to BF, the lead bytes C0 and C1, which could only start
      // overlong forms, and F5 to FF end up here.
      return false;
    }
    // Must come before the reads below: a text that ends in E2 82 lacks its third byte and would
    // be read past its end.
    if (i + length > size) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (int k = 2; k < length; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

// Reads the UTF-8 bytes as they are: texts are made from the runs between
// escapes, so a payload costs little beyond the values it holds.
struct Reader {
  // Borrowed from the payload, which must stay alive and unchanged during parsing. The values
  // handed back hold their own copies.
  const char* data;
  qsizetype size;
  // When false, an object with the lone key "$b" stays an ordinary map, and its text is not
  // checked as Base64.
  bool byte_strings;
  // The next unread byte. Each parsing method starts with it on the first byte of its token and
  // leaves it just past the last one.
  qsizetype pos = 0;

  [[noreturn]] void fail(const QString& what) const {
    throw MessageDecodeError(QStringLiteral("Invalid JSON: %1 at position %2").arg(what).arg(pos));
  }

  void skip_space() {
    while (pos < size) {
      const char c = data[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos;
    }
  }

  // Moves on only when the whole word matches, so tries can follow one another. It does not look
  // at what comes next: for "nullx" it takes null, and the caller then fails on the x.
  bool take(const char* word) {
    const qsizetype length = static_cast<qsizetype>(std::strlen(word));
    if (size - pos >= length && std::memcmp(data + pos, word, static_cast<size_t>(length)) == 0) {
      pos += length;
      return true;
    }
    return false;
  }

  MessageValue value(int depth) {
    // The outermost value has depth 0 and each list or object adds one, so a value at depth 513
    // throws.
    if (depth > kMaxDepth) fail(QStringLiteral("nesting too deep"));
    skip_space();
    if (pos >= size) fail(QStringLiteral("expecting value"));
    const char c = data[pos];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return string();
    if (take("null")) return {};
    if (take("true")) return true;
    if (take("false")) return false;
    if (take("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (take("Infinity")) return std::numeric_limits<double>::infinity();
    // Has to be tried before number(), which would take the minus sign and then fail on the I.
    if (take("-Infinity")) return -std::numeric_limits<double>::infinity();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    fail(QStringLiteral("expecting value"));
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Takes the longest prefix that is a JSON number and leaves the rest to the caller. "012" gives
  // 0 and "1." gives 1, and the leftover characters then fail as extra data or as a missing comma
  // or bracket.
  MessageValue number() {
    const qsizetype start = pos;
    if (data[pos] == '-') ++pos;
    if (pos >= size || !digit(data[pos])) fail(QStringLiteral("expecting value"));
    if (data[pos] == '0') {
      ++pos;
    } else {
      while (pos < size && digit(data[pos])) ++pos;
    }
    // A fraction or an exponent makes the value a double, so 2 and 2.0 stay different kinds, as do
    // 100 and 1e2.
    bool is_float = false;
    if (pos + 1 < size && data[pos] == '.' && digit(data[pos + 1])) {
      is_float = true;
      pos += 2;
      while (pos < size && digit(data[pos])) ++pos;
    }
    if (pos < size && (data[pos] == 'e' || data[pos] == 'E')) {
      qsizetype p = pos + 1;
      if (p < size && (data[p] == '+' || data[p] == '-')) ++p;
      // The exponent is accepted only with at least one digit. In "1e+" pos stays on the e, and
      // the number read is 1.
      if (p < size && digit(data[p])) {
        is_float = true;
        pos = p;
        while (pos < size && digit(data[pos])) ++pos;
      }
    }
    const std::string literal(data + start, static_cast<size_t>(pos - start));
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    if (!is_float) {
      qint64 integer = 0;
      // from_chars ignores the locale and reports overflow. 9223372036854775808 is one too many
      // and throws, and is not turned into a rounded double.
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
    if (pos + 4 > size) fail(QStringLiteral("invalid \\u escape"));
    int code = 0;
    for (qsizetype i = pos; i < pos + 4; ++i) {
      const char c = data[i];
      int nibble = -1;
      if (c >= '0' && c <= '9') nibble = c - '0';
      if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
      if (nibble < 0) fail(QStringLiteral("invalid \\u escape"));
      code = code * 16 + nibble;
    }
    pos += 4;
    return code;
  }

  // The end of the plain run of a text from `from`: a quote, a backslash,
  // a control character or the end.
  qsizetype plain_run(qsizetype from) const {
    while (from < size) {
      const auto c = static_cast<unsigned char>(data[from]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++from;
    }
    return from;
  }

  QString string() {
    ++pos;  // opening quote
    qsizetype run = plain_run(pos);
    // The common case. With an escape, pos has not moved yet, so the loop below starts again from
    // the first character.
    if (run < size && data[run] == '"') {  // no escape: one conversion
      QString out = QString::fromUtf8(data + pos, run - pos);
      pos = run + 1;
      return out;
    }
    QString out;
    for (;;) {
      run = plain_run(pos);
      out.append(QString::fromUtf8(data + pos, run - pos));
      pos = run;
      if (pos >= size) fail(QStringLiteral("unterminated string"));
      const char c = data[pos++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail(QStringLiteral("invalid control character"));
      // plain_run stops only at a quote, a control character, a backslash or the end. The others
      // are dealt with above, so c is a backslash here and an escape letter must follow.
      if (pos >= size) fail(QStringLiteral("unterminated string"));
      const char e = data[pos++];
      switch (e) {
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
    if (pos < size && data[pos] == ']') {
      ++pos;
      return list;
    }
    for (;;) {
      // After a comma a value must follow, so "[1,]" fails here on the closing bracket.
      list.append(value(depth + 1));
      skip_space();
      if (pos < size && data[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < size && data[pos] == ']') {
        ++pos;
        return list;
      }
      fail(QStringLiteral("expecting ',' or ']'"));
    }
  }

  // Keys keep the order of the payload. A repeated key takes the last value at its first place:
  // {"a":1,"b":2,"a":3} gives a=3, b=2.
  MessageValue object(int depth) {
    ++pos;
    MessageMap map;
    // A "$b" text without escapes stays where it is in the payload until
    // the object is complete: as bytes it is decoded straight from there.
    qsizetype b64_start = -1, b64_end = -1;
    skip_space();
    if (pos < size && data[pos] == '}') {
      ++pos;
      return finish(map, b64_start, b64_end);
    }
    for (;;) {
      skip_space();
      if (pos >= size || data[pos] != '"') fail(QStringLiteral("expecting property name"));
      const QString key = string();
      skip_space();
      if (pos >= size || data[pos] != ':') fail(QStringLiteral("expecting ':'"));
      ++pos;
      skip_space();
      bool kept = false;
      if (byte_strings && key == QLatin1String("$b") && pos < size && data[pos] == '"') {
        const qsizetype run = plain_run(pos + 1);
        if (run < size && data[run] == '"') {
          b64_start = pos + 1;
          b64_end = run;
          pos = run + 1;
          // The null holds the key's place in the order and makes it count in size(). finish
          // either replaces it with the text or returns bytes instead of the map.
          map.insert(key, MessageValue());
          kept = true;
        }
      }
      if (!kept) {
        // A later "$b" replaces an earlier one, so offsets remembered from the first must go, or
        // finish would bring the old text back.
        if (key == QLatin1String("$b")) b64_start = b64_end = -1;
        map.insert(key, value(depth + 1));
      }
      skip_space();
      if (pos < size && data[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < size && data[pos] == '}') {
        ++pos;
        return finish(map, b64_start, b64_end);
      }
      fail(QStringLiteral("expecting ',' or '}'"));
    }
  }

  // Called once the closing brace is read, as only then is it known whether "$b" stood alone.
  // Gives bytes for a lone "$b" when byte_strings is on, otherwise the map.
  MessageValue finish(MessageMap& map, qsizetype b64_start, qsizetype b64_end) const {
    const bool lone = byte_strings && map.size() == 1 && map.contains(QStringLiteral("$b"));
    if (b64_start >= 0 && !lone) {
      // Other keys are present, so "$b" was an ordinary member: its text takes the place of the
      // null set in object().
      map.insert(QStringLiteral("$b"), QString::fromUtf8(data + b64_start, b64_end - b64_start));
      return map;
    }
    if (!lone) return map;
    QByteArray base64;
    if (b64_start >= 0) {
      // No copy: the array only points into the payload, and decoding below writes to a new
      // buffer.
      base64 = QByteArray::fromRawData(data + b64_start, b64_end - b64_start);
    } else {
      // Reached when the text holds an escape, such as \/ for a slash, or when the value is no
      // text at all.
      const MessageValue encoded = map.value(QStringLiteral("$b"));
      if (!encoded.is_text()) throw UnsupportedValueError(QStringLiteral("\"$b\" must hold Base64 text"));
      const QString text = encoded.to_text();
      for (const QChar c : text)
        if (c.unicode() > 0x7F) throw MessageDecodeError(QStringLiteral("Invalid Base64 text in \"$b\""));
      base64 = text.toLatin1();
    }
    for (const char c : base64)
      if (static_cast<unsigned char>(c) > 0x7F) throw MessageDecodeError(QStringLiteral("Invalid Base64 text in \"$b\""));
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // The length test requires padding: "QQ==" decodes to the single byte A, while "QQ" is
    // refused. An empty text passes and gives empty bytes.
    if (!decoded || base64.size() % 4 != 0) throw MessageDecodeError(QStringLiteral("Invalid Base64 text in \"$b\""));
    return std::move(decoded.decoded);
  }
};

}  // namespace

bool append_json_text(QByteArray& out, const char* utf8, qint64 size) {
  // Checked before the opening quote is written, so a refusal leaves `out` as it was.
  if (!QByteArrayView(utf8, size).isValidUtf8()) return false;
  out.append('"');
  write_utf8(out, QByteArray::fromRawData(utf8, size));
  out.append('"');
  return true;
}

void append_json_bytes(QByteArray& out, const char* data, qint64 size) {
  out.append("{\"$b\":\"");
  // A piece at a time (whole groups of three), so no second copy is made.
  constexpr qint64 kPiece = 3 << 16;
  // Only the last piece may end in padding. A full piece of 196608 bytes gives 262144 characters
  // with no "=", so the pieces join into one valid Base64 text.
  for (qint64 at = 0; at < size; at += kPiece)
    out.append(QByteArray::fromRawData(data + at, std::min(kPiece, size - at)).toBase64());
  out.append("\"}");
}

QByteArray write_json(const MessageValue& value, JsonLayout layout) {
  Writer writer{layout, {}};
  writer.write(value, 0);
  return writer.out;
}

MessageValue read_json(const QByteArray& data, bool byte_strings) {
  // Strict UTF-8; a byte-order mark is no JSON value and so is refused.
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(data.constData()), data.size()))
    throw MessageDecodeError(QStringLiteral("Payload is not valid UTF-8"));
  Reader reader{data.constData(), data.size(), byte_strings};
  MessageValue result = reader.value(0);
  reader.skip_space();
  // White space may follow the value, but anything else, such as a second value, makes the payload
  // invalid.
  if (reader.pos != data.size()) reader.fail(QStringLiteral("extra data"));
  return result;
}

QByteArray encode(const MessageMap& message) { return write_json(message, JsonLayout::Compact); }

MessageValue decode(const QByteArray& data) { return read_json(data, true); }

QByteArray message_frame(const MessageMap& message) {
  // The payload is written after room for the header, so header and
  // payload leave in one write without a copy of the payload.
  Writer writer{JsonLayout::Compact, QByteArray(4, '\0')};
  writer.write(message, 0);
  const qint64 length = writer.out.size() - 4;
  // Runs before send_message touches the stream, so a message that is too large sends nothing and
  // the connection can still be used. It also keeps the length within the 32-bit header.
  if (length > MAX_MESSAGE_BYTES) throw ProtocolError(QStringLiteral("الرسالة أكبر من الحد المسموح"));
  // Overwrites the four zero bytes at the front. An empty map has the payload {}, so its header is
  // 00 00 00 02.
  qToBigEndian<quint32>(static_cast<quint32>(length), writer.out.data());
  return std::move(writer.out);
}

void send_message(ByteStream& stream, const MessageMap& message) { stream.send_all(message_frame(message)); }

// Keeps asking until `size` bytes are in, as recv may give fewer than requested. A size of zero
// returns at once without touching the stream. If the peer closes midway, the bytes already
// collected are dropped and ConnectionClosedError is thrown.
QByteArray _recv_exact(ByteStream& stream, qint64 size) {
  QByteArray out;
  if (size <= 0) return out;
  // Room for the whole at once, never grown and copied; pages the peer
  // never fills are never touched, so a bare header costs next to nothing.
  out.reserve(size);
  qint64 missing = size;
  while (missing > 0) {
    const QByteArray chunk = stream.recv(std::min(missing, RECEIVE_CHUNK));
    if (chunk.isEmpty()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
    // Cut to what is missing, so the result never exceeds `size` even if recv hands over more than
    // it was asked for.
    out.append(chunk.constData(), std::min<qint64>(chunk.size(), missing));
    missing -= chunk.size();
  }
  return out;
}

quint32 recv_length(ByteStream& stream, qint64 max_bytes) {
  const QByteArray header = _recv_exact(stream, 4);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  // Throws with the header consumed and the payload unread, so the stream then stands at the start
  // of that payload, not at a header.
  if (length > max_bytes) throw ProtocolError(QStringLiteral("رسالة أكبر من الحد المسموح"));
  return length;
}

MessageMap recv_payload(ByteStream& stream, quint32 length) {
  // A length of zero is no valid message: decoding empty data throws MessageDecodeError.
  const MessageValue value = decode(_recv_exact(stream, length));
  // An object with only "$b" has become bytes by now, so it is refused here just like a list or a
  // number.
  if (!value.is_map()) throw ProtocolError(QStringLiteral("رسالة غير صالحة"));
  return value.to_map();
}

void skip_payload(ByteStream& stream, quint32 length) {
  qint64 missing = length;
  while (missing > 0) {
    // Asks for no more than is missing, so the bytes of the next frame stay in the stream. A
    // payload of 2.5 MiB takes at least three reads.
    const QByteArray chunk = stream.recv(std::min(missing, RECEIVE_CHUNK));
    if (chunk.isEmpty()) throw ConnectionClosedError(QStringLiteral("انقطع الاتصال"));
    missing -= chunk.size();
  }
}

MessageMap recv_message(ByteStream& stream, qint64 max_bytes) {
  return recv_payload(stream, recv_length(stream, max_bytes));
}

}  // namespace tarnu::network
