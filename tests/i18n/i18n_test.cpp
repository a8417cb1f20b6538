#include <gtest/gtest.h>


#include "accounting_pos/i18n.h"

namespace tarnu {
namespace {

std::string str(const QString& s) { return s.toStdString(); }

// A small table of its own, so that fallbacks can be seen without depending
// on which texts the real table has.
const TranslationTable& fixture_table() {
  static const TranslationTable table = TranslationTable::from_json(R"([
    {"key": "both.text", "ar": "نص", "en": "Text"},
    {"key": "only.arabic", "ar": "عربي فقط"},
    {"key": "empty.english", "ar": "عربي", "en": ""},
    {"key": "only.english", "en": "English only"},
    {"key": "list.value", "ar": ["أ", "ب"], "en": ["A", "B"]},
    {"key": "fill.me", "ar": "{a} و {b} و {a}", "en": "{a} and {b} and {a}"}
  ])");
  return table;
}

TEST(Translator, FallsBackToArabicThenToTheKey) {
  struct Case { const char* language; const char* key; QString expected; };
  const QList<Case> cases = {
      {"en", "both.text", "Text"},
      {"ar", "both.text", "نص"},
      {"en", "only.arabic", "عربي فقط"},        // no English -> Arabic
      {"en", "empty.english", ""},              // an empty text is a value
      {"ar", "only.english", "only.english"},   // neither language -> the key
      {"en", "only.english", "English only"},
      {"en", "missing.key", "missing.key"},
      {"ar", "missing.key", "missing.key"},
      {"fr", "both.text", "نص"},                // unknown language -> Arabic
  };
  for (const Case& c : cases) {
    const Translator tr(c.language, fixture_table());
    EXPECT_EQ(tr.text(c.key), c.expected) << c.language << " " << c.key;
  }
}

TEST(Translator, MissingKeyIsReturnedEvenWithValues) {
  const Translator tr("en", fixture_table());
  EXPECT_EQ(tr.text("no.such_key", {{"x", 1}}), "no.such_key");
}

TEST(Translator, NormalizesLanguageExactlyAndGivesDirection) {
  struct Case { QString in; QString code; Qt::LayoutDirection direction; QString name; };
  const QList<Case> cases = {
      {"ar", "ar", Qt::RightToLeft, "العربية"},
      {"en", "en", Qt::LeftToRight, "English"},
      {"EN", "ar", Qt::RightToLeft, "العربية"},
      {" en", "ar", Qt::RightToLeft, "العربية"},
      {"en ", "ar", Qt::RightToLeft, "العربية"},
      {"", "ar", Qt::RightToLeft, "العربية"},
      {QString(), "ar", Qt::RightToLeft, "العربية"},
      {"fr", "ar", Qt::RightToLeft, "العربية"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_language(c.in), c.code) << str(c.in);
    EXPECT_EQ(language_name(c.in), c.name) << str(c.in);
    const Translator tr(c.in);
    EXPECT_EQ(tr.language(), c.code) << str(c.in);
    EXPECT_EQ(tr.direction(), c.direction) << str(c.in);
    EXPECT_EQ(tr.is_rtl(), c.direction == Qt::RightToLeft) << str(c.in);
  }
  ASSERT_EQ(SUPPORTED_LANGUAGES().size(), 2);
  EXPECT_EQ(SUPPORTED_LANGUAGES()[0].code, "ar");
  EXPECT_EQ(SUPPORTED_LANGUAGES()[1].code, "en");
}

TEST(Translator, SetLanguageSwitchesTextAndDirection) {
  Translator tr;
  EXPECT_EQ(tr.language(), "ar");
  EXPECT_EQ(tr.text("common.close"), "إغلاق");
  tr.set_language("en");
  EXPECT_EQ(tr.text("common.close"), "Close");
  EXPECT_FALSE(tr.is_rtl());
  tr.set_language("English");
  EXPECT_EQ(tr.language(), "ar");
  EXPECT_EQ(tr.text("common.close"), "إغلاق");
  EXPECT_TRUE(tr.is_rtl());
}

TEST(Translator, FillsNamedPlaceholders) {
  struct Case { const char* language; QString key; QVariantMap values; QString expected; };
  const QList<Case> cases = {
      // one placeholder; a leading blank of the text stays
      {"en", "status.warehouse", {{"name", "Main"}}, " | Warehouse: Main"},
      {"ar", "status.warehouse", {{"name", "الرئيسي"}}, " | المستودع: الرئيسي"},
      // several, in another order than given; unused values are ignored
      {"en", "report.period_between", {{"end", "2024-02-01"}, {"start", "2024-01-01"}, {"extra", 5}},
       "From 2024-01-01 to 2024-02-01"},
      // a line break inside the text stays
      {"en", "login.locked_message", {{"seconds", 30}},
       "This account is temporarily locked due to repeated failed login attempts.\n"
       "Please try again in 30 seconds."},
      // braces inside a value are not expanded again
      {"en", "report.period_between", {{"start", "{end}"}, {"end", "{start}"}}, "From {end} to {start}"},
      // numbers: whole doubles keep their ".0" as the original shows them
      {"en", "status.version", {{"version", 2.5}}, "Version 2.5 | Current record: fixed"},
      {"en", "status.version", {{"version", 115.0}}, "Version 115.0 | Current record: fixed"},
      {"en", "status.version", {{"version", qint64(7)}}, "Version 7 | Current record: fixed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translator(c.language).text(c.key, c.values), c.expected) << c.language << " " << str(c.key);
  }
  // the same placeholder twice
  EXPECT_EQ(Translator("en", fixture_table()).text("fill.me", {{"a", "x"}, {"b", "y"}}), "x and y and x");
}

TEST(Translator, WithoutValuesPlaceholdersKeepTheirBraces) {
  EXPECT_EQ(Translator("en").text("report.period_between"), "From {start} to {end}");
  EXPECT_EQ(Translator("ar").text("report.period_between"), "من {start} إلى {end}");
}

TEST(Translator, MissingPlaceholderValueIsAnErrorNamingIt) {
  const Translator tr("en");
  try {
    tr.text("report.period_between", {{"start", "a"}});
    FAIL() << "expected TranslationError";
  } catch (const TranslationError& e) {
    EXPECT_TRUE(e.message().contains("{end}")) << str(e.message());
    EXPECT_TRUE(e.message().contains("report.period_between")) << str(e.message());
  }
}

TEST(Translator, ListValuedKeys) {
  const Translator ar("ar");
  const Translator en("en");
  EXPECT_EQ(en.text_list("inventory.export_headers"),
            QStringList({"Barcode", "Item", "Unit", "Warehouse", "Qty", "Cost Price", "Sale Price"}));
  EXPECT_EQ(ar.text_list("inventory.export_headers").size(), 7);
  EXPECT_EQ(ar.text_list("inventory.export_headers").first(), "الباركود");
  EXPECT_EQ(en.text_list("inventory.export_headers_price"),
            QStringList({"Barcode", "Item", "Unit", "Cost Price", "Sale Price", "Discount Price"}));
  EXPECT_EQ(en.text("inventory.export_headers_price"), "Barcode, Item, Unit, Cost Price, Sale Price, Discount Price");
  EXPECT_THROW(en.text("inventory.export_headers", {{"x", 1}}), TranslationError);
  // text keys and missing keys come back as one-item lists
  EXPECT_EQ(en.text_list("common.ok"), QStringList({"OK"}));
  EXPECT_EQ(en.text_list("no.such_key"), QStringList({"no.such_key"}));
}

// A service's Arabic refusal (or a cash movement's note) is looked up by its
// exact text among the keys of its own area; anything else comes back as it was.
TEST(Translator, RefusalsAndCashNotesAreFoundByTheirExactArabicText) {
  static const TranslationTable table = TranslationTable::from_json(R"([
    {"key": "refusal.walk_in", "ar": "لا آجل للعميل النقدي", "en": "No credit for the walk-in customer"},
    {"key": "other.text", "ar": "نص آخر", "en": "Other text"},
    {"key": "cash_note.sale", "ar": "تحصيل بيع", "en": "Sale collection"}
  ])");
  struct Case { const char* language; QString message; QString expected; };
  const QList<Case> cases = {
      {"en", "لا آجل للعميل النقدي", "No credit for the walk-in customer"},
      {"ar", "لا آجل للعميل النقدي", "لا آجل للعميل النقدي"},
      {"en", "لا آجل للعميل النقدي.", "لا آجل للعميل النقدي."},  // not exactly the text
      {"en", "نص آخر", "نص آخر"},                                  // not a refusal key
      {"en", "disk full", "disk full"},
  };
  for (const Case& c : cases) {
    const Translator tr(c.language, table);
    EXPECT_EQ(tr.refusal(c.message), c.expected) << c.language << " " << str(c.message);
  }
  // Notes of cash movements have keys of their own.
  EXPECT_EQ(Translator("en", table).cash_note("تحصيل بيع"), "Sale collection");
  EXPECT_EQ(Translator("en", table).refusal("تحصيل بيع"), "تحصيل بيع");
  EXPECT_EQ(Translator("en", table).cash_note("لا آجل للعميل النقدي"), "لا آجل للعميل النقدي");
}

TEST(TranslationTable, RejectsBrokenData) {
  const QList<QByteArray> broken = {
      "not json",
      R"({"key": "a.b", "ar": "x"})",                          // not a list
      R"([{"ar": "x"}])",                                      // no key
      R"([{"key": "a.b", "ar": "x"}, {"key": "a.b", "ar": "y"}])",  // repeated key
      R"([{"key": "a.b", "ar": 5}])",                          // not a text
      R"([{"key": "a.b", "ar": ["x", 1]}])",                   // list of non-texts
  };
  for (const QByteArray& json : broken) {
    EXPECT_THROW(TranslationTable::from_json(json), TranslationError) << json.toStdString();
  }
}

TEST(PlaceholderNames, FindsOnlyWellFormedNames) {
  EXPECT_EQ(placeholder_names("{a} {b_2} {a} { } {} {x-y} {"), QStringList({"a", "b_2", "a"}));
  EXPECT_EQ(fill_placeholders("{ } {} {", {{"a", 1}}), "{ } {} {");
}

}  // namespace
}  // namespace tarnu
