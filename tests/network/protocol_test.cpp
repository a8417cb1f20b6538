#include "accounting_pos/network/protocol.h"

#include <QDate>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "network_test_support.h"

namespace tarnu::network {
namespace {

using testing::frame_of;
using testing::frame_with_length;
using testing::MemoryStream;

const QByteArray kBytes0001("\x00\x01", 2);

// The table of frames.py, in the same order.
QList<MessageMap> reference_messages() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {{"op", "execute"}, {"sql", "SELECT 1"}},
      {{"word", QStringLiteral("مرحبا")}},
      {{"real", 2.0}, {"int", 2}},
      {{"nan", nan}, {"neg", -inf}, {"inf", inf}},
      {{"b", kBytes0001}},
      {{"b", kBytes0001}},
      {{"params", MessageList{QByteArray(""), MessageMap{{"$b", ""}, {"k", 1}}, MessageList{kBytes0001}}}},
      {{"t", MessageList{1, "a", nullptr, true, false}}},
      {{"z", MessageMap{{"y", MessageMap{}},
                        {"a", MessageList{}},
                        {"m", MessageMap{{"k", MessageList{1, MessageMap{{"$b", "AAE="}, {"x", 2}}}}}}}}},
      {{"s", QStringLiteral("a\"b\\c\n\r\t\b\f\x01\x1f/\u00e9\u0627")}},
      {{"d", MessageList{0.1, 1e-05, 1e16, 123456789.123, -0.0, 5e-324, 1.7976931348623157e308, 1e22, 0.5}}},
      {{"i", MessageList{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 0, -1}}},
      {},
      {{"dup", 1}, {"other", 2}, {"dup2", 3}},
  };
}

TEST(LanProtocol, FramesMatchTheReferenceEncoderBothWays) {
  const auto python = testing::run_process(QStringLiteral("python3"), {testing::test_file("frames.py")});
  ASSERT_EQ(python.exit_code, 0) << python.err.toStdString();
  const QList<QByteArray> frames = python.out.trimmed().split('\n');
  const QList<MessageMap> messages = reference_messages();
  ASSERT_EQ(frames.size(), messages.size());
  for (qsizetype i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const QByteArray reference = QByteArray::fromHex(frames[i]);
    MemoryStream out;
    send_message(out, messages[i]);
    EXPECT_EQ(out.written, reference) << out.written.toStdString() << "\n" << reference.toStdString();
    EXPECT_EQ(out.writes, 1);  // header and payload in one write
    MemoryStream in(reference);
    EXPECT_EQ(MessageValue(recv_message(in)), MessageValue(messages[i]));
  }
}

TEST(LanProtocol, WireDetailsOfSingleValues) {
  // The Arabic word is 10 UTF-8 bytes; 2.0 stays a double, 2 an integer.
  EXPECT_EQ(encode({{"w", QStringLiteral("مرحبا")}}).size(), QByteArray(R"({"w":""})").size() + 10);
  const MessageMap numbers = decode(R"({"real":2.0,"int":2,"big":1e400,"tiny":-1e-400})").to_map();
  EXPECT_EQ(numbers.value("real").kind(), MessageValue::Kind::Double);
  EXPECT_EQ(numbers.value("int").kind(), MessageValue::Kind::Int);
  EXPECT_TRUE(std::isinf(numbers.value("big").to_double()));
  EXPECT_EQ(numbers.value("tiny"), MessageValue(-0.0));
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(decode(R"({"a":1,"b":2,"a":3})"), MessageValue(MessageMap{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(decode(R"({"$b":"AAE="})"), MessageValue(kBytes0001));
  EXPECT_EQ(decode(R"([{"$b":""}])"), MessageValue(MessageList{QByteArray("")}));
}

TEST(LanProtocol, ValuesOutsideTheModelAreRefusedBeforeAnythingIsSent) {
  const QVariant unsupported[] = {QDate(2026, 1, 2), QVariant::fromValue(QUrl("http://x")), QVariant(QTime(1, 2))};
  for (const QVariant& value : unsupported) {
    SCOPED_TRACE(value.typeName());
    MemoryStream stream;
    try {
      send_message(stream, {{"v", MessageValue::from_variant(QVariantList{1, value})}});
      ADD_FAILURE() << "no error";
    } catch (const UnsupportedValueError& error) {
      EXPECT_EQ(error.message(), QStringLiteral("Unsupported type over LAN protocol: ") + value.typeName());
    }
    EXPECT_TRUE(stream.written.isEmpty());
  }
  const QVariantMap record{{"n", QVariant()}, {"i", qint64(7)}, {"d", 2.0}, {"t", "x"}, {"b", kBytes0001}};
  EXPECT_EQ(MessageValue::from_variant(record).to_variant(), QVariant(record));
}

TEST(LanProtocol, SizeLimitAtExactlyTheCap) {
  // {"d":"..."} is 8 bytes besides the text.
  const qint64 fill = MAX_MESSAGE_BYTES - 8;
  {
    MemoryStream out;
    send_message(out, {{"d", QString(fill, QLatin1Char('a'))}});
    ASSERT_EQ(out.written.size(), MAX_MESSAGE_BYTES + 4);
    MemoryStream in(out.written);
    out.written.clear();
    const MessageMap back = recv_message(in);
    EXPECT_EQ(back.value("d").to_text().size(), fill);
    EXPECT_LE(in.largest_read, RECEIVE_CHUNK);
  }
  MemoryStream out;
  try {
    send_message(out, {{"d", QString(fill + 1, QLatin1Char('a'))}});
    ADD_FAILURE() << "no error";
  } catch (const ProtocolError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("الرسالة أكبر من الحد المسموح"));
  }
  EXPECT_EQ(out.writes, 0);
}

TEST(LanProtocol, ReceivingFaults) {
  enum class Expect { Protocol, Closed, Decode, Type };
  struct Case {
    const char* name;
    QByteArray incoming;
    Expect expect;
    const char* message;  // for ProtocolError and the close
    qint64 consumed;      // bytes read off the stream; -1 for all of it
  };
  const Case cases[] = {
      {"header over the limit", frame_with_length(MAX_MESSAGE_BYTES + 1, "{}"), Expect::Protocol,
       "رسالة أكبر من الحد المسموح", 4},
      {"close between messages", {}, Expect::Closed, "انقطع الاتصال", 0},
      {"close inside the header", QByteArray("\x00\x00", 2), Expect::Closed, "انقطع الاتصال", -1},
      {"close inside the payload", frame_with_length(10, "{\"a\":"), Expect::Closed, "انقطع الاتصال", -1},
      {"zero-length frame", frame_of({}), Expect::Decode, nullptr, -1},
      {"not UTF-8", frame_of("{\"a\":\"\xff\"}"), Expect::Decode, nullptr, -1},
      {"encoded surrogate", frame_of("{\"a\":\"\xed\xa0\x80\"}"), Expect::Decode, nullptr, -1},
      {"overlong UTF-8", frame_of("{\"a\":\"\xc0\xaf\"}"), Expect::Decode, nullptr, -1},
      {"byte-order mark", frame_of("\xef\xbb\xbf{}"), Expect::Decode, nullptr, -1},
      {"raw control character", frame_of("{\"a\":\"\x01\"}"), Expect::Decode, nullptr, -1},
      {"trailing data", frame_of("{} {}"), Expect::Decode, nullptr, -1},
      {"bad Base64", frame_of(R"({"a":{"$b":"A"}})"), Expect::Decode, nullptr, -1},
      {"$b holds a number", frame_of(R"({"a":{"$b":5}})"), Expect::Type, nullptr, -1},
      {"deep nesting", frame_of(QByteArray(100000, '[') + QByteArray(100000, ']')), Expect::Decode, nullptr, -1},
      {"array", frame_of("[1,2]"), Expect::Protocol, "رسالة غير صالحة", -1},
      {"string", frame_of("\"x\""), Expect::Protocol, "رسالة غير صالحة", -1},
      {"number", frame_of("5"), Expect::Protocol, "رسالة غير صالحة", -1},
      {"null", frame_of("null"), Expect::Protocol, "رسالة غير صالحة", -1},
      {"lone $b object", frame_of(R"({"$b":"AAE="})"), Expect::Protocol, "رسالة غير صالحة", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.incoming);
    try {
      recv_message(stream);
      ADD_FAILURE() << "no error";
    } catch (const ProtocolError& error) {
      EXPECT_EQ(c.expect, Expect::Protocol);
      EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    } catch (const ConnectionClosedError& error) {
      EXPECT_EQ(c.expect, Expect::Closed);
      EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    } catch (const MessageDecodeError&) {
      EXPECT_EQ(c.expect, Expect::Decode);
    } catch (const UnsupportedValueError&) {
      EXPECT_EQ(c.expect, Expect::Type);
    }
    EXPECT_EQ(stream.consumed(), c.consumed < 0 ? c.incoming.size() : c.consumed);
  }
}

TEST(LanProtocol, AFaultyFrameLeavesTheStreamInStep) {
  MemoryStream stream(frame_of("[1]") + frame_of(R"({"ok":true})"));
  EXPECT_THROW(recv_message(stream), ProtocolError);
  EXPECT_EQ(MessageValue(recv_message(stream)), MessageValue(MessageMap{{"ok", true}}));
  EXPECT_THROW(recv_message(stream), ConnectionClosedError);
  EXPECT_EQ(_recv_exact(stream, 0), QByteArray());
}

TEST(LanProtocol, LayoutsOfTheOtherDocuments) {
  const MessageMap document{{"a", 1}, {"b", MessageMap{{"c", QStringLiteral("ع")}, {"d", MessageList{}}}}};
  EXPECT_EQ(write_json(document, JsonLayout::Spaced), QByteArray(R"({"a": 1, "b": {"c": "ع", "d": []}})"));
  EXPECT_EQ(write_json(document, JsonLayout::Indented),
            QByteArray("{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"ع\",\n    \"d\": []\n  }\n}"));
}

}  // namespace
}  // namespace tarnu::network
