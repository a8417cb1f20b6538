/*
 * Pins the exact text that OrderedJsonObject and json_value_text produce by comparing it with
 * literal expected bytes. One test builds a nested document through chained inserts and renders it
 * in both layouts; the other sends a table of single values through the value writer. A change of
 * key order, spacing, escaping or number format therefore fails here even if the result is still
 * valid JSON.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include "accounting_pos/core/ordered_json.h"

namespace tarnu {
namespace {

TEST(OrderedJson, KeepsInsertionOrderAndReplacesRepeatedKeysInPlace) {
  OrderedJsonObject inner;
  inner.insert("z", 1).insert("a", QJsonValue());
  OrderedJsonObject doc;
  // "total" goes in twice: the last insert replaces 115.0 but keeps the first position, so the
  // output opens with 0.30000000000000004.
  doc.insert("total", 115.0)
      .insert("name", QStringLiteral("متجر \"النور\""))
      .insert("nested", inner)
      .insert("count", qint64(3))
      .insert("list", QJsonArray{1, 2.5, true, QJsonObject{{"b", 1}, {"a", 2}}})
      .insert("total", 0.1 + 0.2);

  // The nested ordered object stays z, a, while the plain QJsonObject in the list comes out a, b
  // because Qt sorts its keys.
  EXPECT_EQ(doc.to_json(),
            QByteArray(R"({"total":0.30000000000000004,"name":"متجر \"النور\"","nested":{"z":1,"a":null},)"
                       R"("count":3,"list":[1,2.5,true,{"a":2,"b":1}]})"));
  EXPECT_EQ(doc.to_json(true),
            QByteArray(R"({"total": 0.30000000000000004, "name": "متجر \"النور\"", "nested": {"z": 1, "a": null}, )"
                       R"("count": 3, "list": [1, 2.5, true, {"a": 2, "b": 1}]})"));
  // The compact form is valid JSON that reads back to the same values.
  const QJsonObject back = QJsonDocument::fromJson(doc.to_json()).object();
  EXPECT_EQ(back.value("name").toString(), QStringLiteral("متجر \"النور\""));
  EXPECT_EQ(back.value("nested").toObject().value("z").toInt(), 1);
  EXPECT_EQ(OrderedJsonObject().to_json(true), QByteArray("{}"));
}

TEST(OrderedJson, StringEscapesAndNumbersFollowJsonDumps) {
  struct Case { QJsonValue value; bool ascii; QByteArray out; };
  const QList<Case> cases = {
      {QStringLiteral("a\"b\\c\n\t\r\b\f/"), false, R"("a\"b\\c\n\t\r\b\f/")"},
      {QString(QChar(0x01)) + QChar(0x7F), false, "\"\\u0001\x7f\""},
      {QString(QChar(0x01)) + QChar(0x7F), true, R"("\u0001\u007f")"},
      {QStringLiteral("é😀"), true, R"("\u00e9\ud83d\ude00")"},
      {QStringLiteral("é😀"), false, QStringLiteral("\"é😀\"").toUtf8()},
      // QJsonValue keeps integral doubles as integers, so 115.0 reads "115".
      {QJsonValue(115.0), false, "115"},
      {QJsonValue(115.25), false, "115.25"},
      {QJsonValue(1e16), false, "1e+16"},
      {QJsonValue(qint64(9007199254740993LL)), false, "9007199254740993"},
      {QJsonValue(1e-05), false, "1e-05"},
      {QJsonValue(std::numeric_limits<double>::quiet_NaN()), false, "NaN"},
      {QJsonValue(-std::numeric_limits<double>::infinity()), false, "-Infinity"},
      {QJsonValue(false), false, "false"},
      {QJsonValue(QJsonValue::Undefined), false, "null"},
      {QJsonArray{}, true, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_text(c.value, true, c.ascii), c.out) << c.out.toStdString();
}

}  // namespace
}  // namespace tarnu
