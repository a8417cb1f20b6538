#pragma once

// The local-network message: a tree of values (null, boolean, 64-bit integer,
// double, text, bytes, list, map with text keys in insertion order) written
// as UTF-8 JSON and framed with a 4-byte big-endian length. Byte strings
// travel as {"$b": Base64}. Qt's JSON classes sort keys and lose the
// difference between 2 and 2.0, so the codec here is our own.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>
#include <variant>

#include "accounting_pos/core/errors.h"

namespace tarnu::network {

class MessageMap;
class MessageValue;
using MessageList = QList<MessageValue>;

// Map keyed by text that keeps its keys in the order they were first set.
class MessageMap {
 public:
  MessageMap() = default;
  MessageMap(std::initializer_list<QPair<QString, MessageValue>> entries);

  // Sets `key`; an existing key keeps its place.
  MessageMap& insert(const QString& key, MessageValue value);
  bool contains(const QString& key) const;
  // The value of `key`, or null when absent.
  MessageValue value(const QString& key) const;
  bool remove(const QString& key);
  qsizetype size() const { return entries_.size(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  QStringList keys() const;
  const QList<QPair<QString, MessageValue>>& entries() const { return entries_; }
  bool operator==(const MessageMap& other) const;  // order counts

 private:
  QList<QPair<QString, MessageValue>> entries_;
};

class MessageValue {
 public:
  enum class Kind { Null, Bool, Int, Double, Text, Bytes, List, Map };

  MessageValue() = default;
  MessageValue(std::nullptr_t) {}
  MessageValue(bool v) : data_(v) {}
  MessageValue(int v) : data_(static_cast<qint64>(v)) {}
  MessageValue(qint64 v) : data_(v) {}
  MessageValue(double v) : data_(v) {}
  MessageValue(const QString& v) : data_(v) {}
  MessageValue(const char* utf8) : data_(QString::fromUtf8(utf8)) {}
  MessageValue(const QByteArray& v) : data_(v) {}
  MessageValue(const MessageList& v) : data_(std::make_shared<MessageList>(v)) {}
  MessageValue(const MessageMap& v) : data_(std::make_shared<MessageMap>(v)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_text() const { return kind() == Kind::Text; }

  // Each accessor gives the kind's empty value for a value of another kind.
  bool to_bool() const;
  qint64 to_int() const;
  double to_double() const;  // an integer converts
  QString to_text() const;
  QByteArray to_bytes() const;
  MessageList to_list() const;
  MessageMap to_map() const;

  // Database and service values: null, bool, integers, double, QString,
  // QByteArray, QVariantList/QStringList and QVariantMap (keys sorted, as the
  // map holds them). Anything else throws UnsupportedValueError.
  static MessageValue from_variant(const QVariant& value);
  QVariant to_variant() const;

  bool operator==(const MessageValue& other) const;
  bool operator!=(const MessageValue& other) const { return !(*this == other); }

 private:
  std::variant<std::monostate, bool, qint64, double, QString, QByteArray, std::shared_ptr<MessageList>,
               std::shared_ptr<MessageMap>>
      data_;
};

// Largest payload either side sends or accepts (64 MiB). The largest a
// till needs is a result set: a shop's whole catalogue of a hundred
// thousand products is some 40 MB; every statement it sends is far less.
inline constexpr qint64 MAX_MESSAGE_BYTES = qint64(1) << 26;
// Largest single read while collecting a payload.
inline constexpr qint64 RECEIVE_CHUNK = qint64(1) << 20;

// A framing fault (too large, not a map). Not a kind of StreamError, so a
// caller can tell it from a lost link.
class ProtocolError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// A value that has no form on the wire ("Unsupported type over LAN
// protocol: <type>"), or a "$b" member that is not text.
class UnsupportedValueError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// A payload that is not UTF-8, not JSON, or holds a bad Base64 text.
class MessageDecodeError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// The I/O failures of a stream (reset, time-out, TLS failure).
class StreamError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};
class StreamTimeoutError : public StreamError {
 public:
  using StreamError::StreamError;
};
// The peer closed its side ("انقطع الاتصال").
class ConnectionClosedError : public StreamError {
 public:
  using StreamError::StreamError;
};

// A connected byte stream (in use, a TLS stream).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Hands all of `data` to the peer; throws StreamError.
  virtual void send_all(const QByteArray& data) = 0;
  // Up to `max_bytes`; empty when the peer has closed. Throws StreamError.
  virtual QByteArray recv(qint64 max_bytes) = 0;
};

enum class JsonLayout {
  Compact,  // "," and ":" (message frames)
  Spaced,   // ", " and ": " on one line (discovery replies)
  Indented  // two spaces a level, one entry a line (settings file)
};

// JSON text of a value: non-ASCII written as UTF-8, doubles in their
// shortest round-trip form with a point or exponent, NaN/Infinity bare.
// Byte strings become {"$b": Base64}.
QByteArray write_json(const MessageValue& value, JsonLayout layout = JsonLayout::Compact);
// A stored value written as write_json writes it, straight from its bytes
// and without a copy of them: a text from its UTF-8 (false, with nothing
// written, when the bytes are not UTF-8), and bytes as {"$b": Base64}.
bool append_json_text(QByteArray& out, const char* utf8, qint64 size);
void append_json_bytes(QByteArray& out, const char* data, qint64 size);
// Reads UTF-8 JSON text (NaN, Infinity and -Infinity accepted). With
// `byte_strings`, every object whose only key is "$b" becomes bytes.
// Throws MessageDecodeError, or UnsupportedValueError for a "$b" value that
// is not text.
MessageValue read_json(const QByteArray& data, bool byte_strings = true);

QByteArray encode(const MessageMap& message);
MessageValue decode(const QByteArray& data);
void send_message(ByteStream& stream, const MessageMap& message);
// The bytes send_message sends: the payload's length, then the payload.
// Throws ProtocolError past MAX_MESSAGE_BYTES.
QByteArray message_frame(const MessageMap& message);
// `max_bytes` caps the announced length (a stranger's first message gets a
// smaller cap than a session's).
MessageMap recv_message(ByteStream& stream, qint64 max_bytes = MAX_MESSAGE_BYTES);
// recv_message in two steps, for a reader that decides between the header
// and the payload: the announced length (ProtocolError past `max_bytes`),
// then the payload of that length read and decoded, or read and dropped
// piece by piece so that the stream stays in step.
quint32 recv_length(ByteStream& stream, qint64 max_bytes = MAX_MESSAGE_BYTES);
MessageMap recv_payload(ByteStream& stream, quint32 length);
void skip_payload(ByteStream& stream, quint32 length);
QByteArray _recv_exact(ByteStream& stream, qint64 size);

}  // namespace tarnu::network
