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

// A message with figures or names filled in matches the key whose Arabic
// text has placeholders there; the values come back in the English text,
// each known term (or list of terms) in English as well.
TEST(Translator, FilledInRefusalsAreFoundByTheirArabicPattern) {
  static const TranslationTable table = TranslationTable::from_json(R"json([
    {"key": "refusal.exact", "ar": "لا توجد وردية مفتوحة", "en": "There is no open shift"},
    {"key": "refusal.stock", "ar": "المخزون غير كاف للصنف {product}، المتوفر {available}", "en": "Not enough {product}: {available}"},
    {"key": "refusal.right", "ar": "ليست لديك صلاحية: {rights}", "en": "No right: {rights}"},
    {"key": "refusal.money", "ar": "الخصم ({discount}) أكبر من ({total})", "en": "Discount ({discount}) over ({total})"},
    {"key": "refusal.broken", "ar": "عطل {a}", "en": "Broken {b}"},
    {"key": "cash_note.sale", "ar": "بيع {number}", "en": "Sale {number}"},
    {"key": "term.join_or", "ar": " أو ", "en": " or "},
    {"key": "term.join_and", "ar": "، ", "en": ", "},
    {"key": "term.sales", "ar": "المبيعات", "en": "Sales"},
    {"key": "term.returns", "ar": "المرتجعات", "en": "Returns"}
  ])json");
  const Translator en("en", table);
  struct Case { QString message; QString expected; };
  const QList<Case> cases = {
      {"لا توجد وردية مفتوحة", "There is no open shift"},
      {"المخزون غير كاف للصنف حليب طازج، المتوفر 2.000", "Not enough حليب طازج: 2.000"},
      {"ليست لديك صلاحية: المبيعات", "No right: Sales"},
      {"ليست لديك صلاحية: المبيعات أو المرتجعات", "No right: Sales or Returns"},
      {"ليست لديك صلاحية: المبيعات، المرتجعات", "No right: Sales, Returns"},
      // a list with an unknown item stays as it came
      {"ليست لديك صلاحية: المبيعات أو شيء آخر", "No right: المبيعات أو شيء آخر"},
      {"الخصم (400.00) أكبر من (324.00)", "Discount (400.00) over (324.00)"},
      // the whole message must read as the pattern, not only a part of it
      {"تنبيه: الخصم (1) أكبر من (2)", "تنبيه: الخصم (1) أكبر من (2)"},
      {"الخصم (1) أكبر من (2).", "الخصم (1) أكبر من (2)."},
      {"الخصم () أكبر من (2)", "الخصم () أكبر من (2)"},
      // an entry whose English names another value falls back to the message
      {"عطل كبير", "عطل كبير"},
      // another area's pattern is not used
      {"بيع INV-1", "بيع INV-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(en.refusal(c.message), c.expected) << str(c.message);
  EXPECT_EQ(en.cash_note("بيع INV-1"), "Sale INV-1");
  EXPECT_EQ(Translator("ar", table).refusal("ليست لديك صلاحية: المبيعات"), "ليست لديك صلاحية: المبيعات");
}

// Where one sentence reads as another's with more filled in ("... for the
// item X in warehouse Y, ..."), the longer sentence is the one matched, in
// whatever order the table lists them.
TEST(Translator, APatternMatchesOnlyItsOwnSentence) {
  static const TranslationTable table = TranslationTable::from_json(R"json([
    {"key": "refusal.short", "ar": "المخزون غير كاف للصنف {product}، المتوفر {available}", "en": "Short of {product}: {available}"},
    {"key": "refusal.short_in", "ar": "المخزون غير كاف للصنف {product} في المستودع {warehouse}، المتوفر {available}", "en": "Short of {product} in {warehouse}: {available}"},
    {"key": "refusal.moved", "ar": "الرصيد غير كافٍ للصنف {product} في المستودع، المتوفر {available}", "en": "Moved short of {product}: {available}"},
    {"key": "refusal.moved_plain", "ar": "الرصيد غير كافٍ للصنف {product}، المتوفر {available}", "en": "Sent short of {product}: {available}"}
  ])json");
  const Translator en("en", table);
  struct Case { QString message; QString expected; };
  const QList<Case> cases = {
      {"المخزون غير كاف للصنف حليب، المتوفر 2.000", "Short of حليب: 2.000"},
      {"المخزون غير كاف للصنف حليب في المستودع الفرع، المتوفر 7.000", "Short of حليب in الفرع: 7.000"},
      {"الرصيد غير كافٍ للصنف Tea في المستودع، المتوفر 1.000", "Moved short of Tea: 1.000"},
      {"الرصيد غير كافٍ للصنف Tea، المتوفر 1.000", "Sent short of Tea: 1.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(en.refusal(c.message), c.expected) << str(c.message);
}

// A stored text names a product by its Arabic name; in English it reads by
// the English name stored for it, through the look-up the data layer
// installs. Other filled-in values are not looked up.
TEST(Translator, ProductsNamedInStoredTextsReadByTheirEnglishName) {
  static const TranslationTable table = TranslationTable::from_json(R"json([
    {"key": "refusal.short_in", "ar": "لا يكفي {product} في {warehouse}", "en": "Short of {product} in {warehouse}"},
    {"key": "journal_note.opening", "ar": "افتتاحي {product}", "en": "Opening {product}"}
  ])json");
  QStringList asked;
  set_english_name_lookup([&asked](const QString& kind, const QString& name) -> QString {
    asked << kind + QLatin1Char(':') + name;
    if (kind == QLatin1String("product") && name == QStringLiteral("قهوة")) return QStringLiteral("Coffee");
    if (name == QStringLiteral("الرئيسي")) return QStringLiteral("looked up");
    return QString();
  });
  struct Restore {
    ~Restore() { set_english_name_lookup({}); }
  } restore;
  const Translator en("en", table);
  EXPECT_EQ(en.refusal("لا يكفي قهوة في الرئيسي"), "Short of Coffee in الرئيسي");
  EXPECT_EQ(en.refusal("لا يكفي شاي في الرئيسي"), "Short of شاي in الرئيسي");  // no English name stored
  EXPECT_EQ(en.journal_note("افتتاحي قهوة"), "Opening Coffee");
  EXPECT_EQ(Translator("ar", table).refusal("لا يكفي قهوة في الرئيسي"), "لا يكفي قهوة في الرئيسي");
  EXPECT_FALSE(asked.contains("warehouse:الرئيسي")) << str(asked.join(" "));
  // without a look-up the name stays as stored
  set_english_name_lookup({});
  EXPECT_EQ(en.refusal("لا يكفي قهوة في الرئيسي"), "Short of قهوة in الرئيسي");
}

// A product reads by its English name in English, by its Arabic name
// otherwise and whenever the English one is blank.
TEST(Translator, ProductNamesFollowTheLanguage) {
  const Translator en("en");
  const Translator ar("ar");
  EXPECT_EQ(en.product_name("قهوة", " Coffee "), "Coffee");
  EXPECT_EQ(en.product_name("قهوة", "  "), "قهوة");
  EXPECT_EQ(ar.product_name("قهوة", "Coffee"), "قهوة");
  EXPECT_EQ(en.product_name(QVariantMap{{"name_ar", "قهوة"}, {"name_en", "Coffee"}}), "Coffee");
  EXPECT_EQ(en.product_name(QVariantMap{{"name_ar", "قهوة"}}), "قهوة");
}

// A failure the program words with a library's, the network's or the
// system's own words after it: the box reads the failure's sentence, which
// says what to do, in either language, and never the library's words; a
// reason the program wrote itself keeps its own sentence.
TEST(Translator, LibraryWordsAfterAFailureReadAsTheFailuresKeyedSentence) {
  const QString link_lost_en = "The connection to the main device was lost. Make sure it is running and connected to "
                               "the same network, then try again";
  const QString link_lost_ar = "انقطع الاتصال بالجهاز الرئيسي. تأكد أنه يعمل ومتصل بنفس الشبكة ثم أعد المحاولة";
  struct Case {
    const char* language;
    QString message;
    QString shown;
  };
  const QList<Case> cases = {
      {"en", "انقطع الاتصال بالجهاز الرئيسي: Connection reset by peer", link_lost_en},
      {"ar", "انقطع الاتصال بالجهاز الرئيسي: Connection reset by peer", link_lost_ar},
      {"en", "انقطع الاتصال بالجهاز الرئيسي: closed", link_lost_en},
      {"en", "فشل الاتصال الآمن بالجهاز الرئيسي: error:0A000126:SSL routines::unexpected eof while reading",
       "The secure connection to the main device failed. Make sure it is running and connected to the same network, "
       "then try again"},
      {"ar", "تعذر الاتصال بالخادم: Failed to connect to 127.0.0.1 port 1: Connection refused",
       "تعذر الوصول إلى الخادم السحابي. تحقق من اتصال الإنترنت ومن عنوان الخادم في الإعدادات ثم أعد المحاولة"},
      {"en", "تعذر الاتصال بخوادم الهيئة: SSL connect error",
       "The tax authority's servers could not be reached. Check the internet connection, then try again"},
      // the program's own reason
      {"en", "انقطع الاتصال بالجهاز الرئيسي: انقطع الاتصال", "The connection to the main device was lost"},
      {"ar", "انقطع الاتصال بالجهاز الرئيسي: انقطع الاتصال", "انقطع الاتصال بالجهاز الرئيسي: انقطع الاتصال"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + std::string(" ") + c.message.toStdString());
    EXPECT_EQ(Translator(c.language).refusal(c.message).toStdString(), c.shown.toStdString());
  }
}

// The sign-in lock's own message and a library's English sentence: each
// reads in the interface language; the lock's wait is kept.
TEST(Translator, RefusalsReadTheLockAndNoForeignSentence) {
  struct Case {
    const char* language;
    QString message;
    QString shown;
  };
  const QList<Case> cases = {
      {"ar", "Account locked for 30s: محاولات", "تم حظر الحساب مؤقتاً بسبب محاولات دخول فاشلة متكررة.\nيرجى المحاولة بعد 30 ثانية."},
      {"en", "Account locked for 30s: ", "This account is temporarily locked due to repeated failed login attempts.\n"
                                         "Please try again in 30 seconds."},
      {"ar", "Not a zip archive", "تعذر إتمام العملية بسبب خطأ في النظام"},
      {"ar", "database is locked", "تعذر إتمام العملية بسبب خطأ في النظام"},
      {"en", "database is locked", "database is locked"},
      // an Arabic sentence that names a code in Latin letters is the service's own
      {"ar", "رمز دولة العميل يجب أن يكون حرفين لاتينيين مثل SA", "رمز دولة العميل يجب أن يكون حرفين لاتينيين مثل SA"},
      {"ar", "42", "42"},
      // refusals the pages showed as raised
      {"en", "لا يمكنك تنفيذ هذا الإجراء على مستخدم يملك صلاحيات لا تملكها: عرض التقارير",
       "You cannot do this to a user who holds rights you lack: View reports"},
      {"en", "لا يمكن إلغاء فاتورة لها مرتجعات. ألغِ/راجع المرتجع أولاً",
       "An invoice that has returns cannot be cancelled. Cancel or review the return first"},
      {"en", "لا يمكن إرجاع أصناف من فاتورة شراء ملغاة", "Items cannot be returned from a cancelled purchase invoice"},
      {"en", "لم يتمكن النظام من بدء مهمة الطباعة", "Could not start the print job"},
      {"en", "ملف النسخة الاحتياطية تالف أو ليس ملف ZIP صالحاً", "The backup file is damaged or is not a valid ZIP file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    EXPECT_EQ(Translator(c.language).refusal(c.message).toStdString(), c.shown.toStdString());
  }
}

// The rows the set-up seeds read in the interface language by their seeded
// Arabic names; a name the shop typed stays as typed.
TEST(Translator, SeededRowsReadInTheInterfaceLanguage) {
  const Translator en("en");
  const Translator ar("ar");
  EXPECT_EQ(en.seeded_name("المستودع الرئيسي"), "Main Warehouse");
  EXPECT_EQ(en.seeded_name("مدير النظام"), "System Administrator");
  EXPECT_EQ(en.seeded_name("موظف فرع"), "Branch Employee");
  EXPECT_EQ(en.seeded_name("عميل نقدي"), "Cash Customer");
  EXPECT_EQ(ar.seeded_name("المستودع الرئيسي"), "المستودع الرئيسي");
  EXPECT_EQ(en.seeded_name("مستودع الفرع"), "مستودع الفرع");
  EXPECT_EQ(en.seeded_name("Back Store"), "Back Store");
  // A refusal naming the seeded warehouse names it in English too.
  EXPECT_EQ(en.refusal("المخزون غير كاف للصنف شاي في المستودع المستودع الرئيسي، المتوفر 1.000").toStdString(),
            "Not enough stock of شاي in warehouse Main Warehouse; available: 1.000");
}

// The texts the services and the books store, as the English program shows them.
TEST(TranslationData, StoredArabicTextsReadInEnglish) {
  const Translator en("en");
  const QList<QPair<QString, QString>> refusals = {
      {"لا توجد وردية مفتوحة", "There is no open shift"},
      {"العنوان الوطني للعميل غير مكتمل: رقم المبنى مطلوب من 4 أرقام",
       "The customer's national address is incomplete: a 4-digit building number is required"},
      {"ليست لديك صلاحية هذا الإجراء: المصروفات أو حذف المصروفات",
       "You do not have the right to do this: Expenses or Delete expenses"},
      {"خصم الفاتورة (400.00) لا يمكن أن يتجاوز إجمالي الفاتورة (324.00)",
       "The invoice discount (400.00) cannot exceed the invoice total (324.00)"},
      {"المخزون غير كاف للصنف Milk، المتوفر 2.000", "Not enough stock of Milk; available: 2.000"},
      {"المستخدم المنفذ غير موجود", "The acting user does not exist"},
      {"هذا الحساب معطل", "This account is deactivated"},
      {"هذا الحساب محظور نهائياً", "This account is banned permanently"},
      {"هذا الحساب محظور حتى 2026-12-20 08:30:00", "This account is banned until 2026-12-20 08:30:00"},
      {"ليست لديك صلاحية هذا الإجراء: تعديل وحذف الورديات",
       "You do not have the right to do this: Edit and delete shifts"},
      {"الجهاز الرئيسي مشغول بحفظ آخر ولم يُحفظ شيء — أعد المحاولة بعد قليل",
       "The main device is busy with another save and nothing was saved: try again in a moment"},
      // the main device's own words for a request it stopped at its limit
      {"استغرق الطلب أكثر من 2 ثانية فأُوقف",
       "The request took more than 2 seconds on the main device and was stopped; nothing of it was saved: try again "
       "in a moment"},
      {"استغرق الطلب أكثر من 0.5 ثانية فأُوقف",
       "The request took more than 0.5 seconds on the main device and was stopped; nothing of it was saved: try again "
       "in a moment"},
      // the stock floor of a purchase's edit, cancellation or return names the warehouse
      {"المخزون غير كاف للصنف Milk في المستودع Main Store، المتوفر 7.000",
       "Not enough stock of Milk in warehouse Main Store; available: 7.000"},
      // a transfer between warehouses, and one sent to another branch
      {"الرصيد غير كافٍ للصنف Milk في المستودع، المتوفر 1.500",
       "Not enough stock of Milk in the source warehouse; available: 1.500"},
      {"الرصيد غير كافٍ للصنف Milk، المتوفر 1.500", "Not enough stock of Milk; available: 1.500"},
      {"لا يمكن أن يصبح رصيد الصنف Milk في المستودع Main Store سالباً: الرصيد الحالي 1.000 والرصيد بعد التعديل -4.000",
       "The balance of Milk in warehouse Main Store cannot become negative: it is 1.000 and would be -4.000"},
      {"لا يمكن تعديل فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً",
       "A purchase invoice with returns cannot be edited. Cancel its returns first"},
      {"لا يمكن إلغاء فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً",
       "A purchase invoice with returns cannot be cancelled. Cancel its returns first"},
  };
  for (const auto& [arabic_text, english_text] : refusals)
    EXPECT_EQ(str(en.refusal(arabic_text)), str(english_text));
  const QList<QPair<QString, QString>> notes = {
      {"رصيد افتتاحي", "Opening balance"},
      {"استرداد نقدية مصروف محذوف", "Cash recovered for a deleted expense"},
      {"رد نقدية سند قبض محذوف", "Cash returned for a deleted receipt voucher"},
      {"استرداد نقدية سند صرف محذوف", "Cash recovered for a deleted payment voucher"},
      {"تسوية نقدية فاتورة شراء معدلة", "Cash settlement of an edited purchase invoice"},
      {"استرداد نقدية مرتجع شراء", "Cash refund of a purchase return"},
      {"سداد مصروف آجل", "Credit expense payment"},
  };
  for (const auto& [arabic_text, english_text] : notes) EXPECT_EQ(en.cash_note(arabic_text), english_text);
  EXPECT_EQ(en.journal_note("إعادة تقييم مخزون الصنف C1: التكلفة من 2.3349 إلى 2.5"),
            "Stock revaluation of item C1: cost from 2.3349 to 2.5");
  EXPECT_EQ(en.points_note("نقاط مكتسبة من الفاتورة INV-000004"), "Points earned on invoice INV-000004");
  EXPECT_EQ(en.einvoice_reason("لم تُقبل المحاولة لسبب لا يخص الفاتورة (HTTP 503) — ستُعاد لاحقاً: busy"),
            "The attempt was not accepted for a reason outside the invoice (HTTP 503); it will be sent again later: busy");
  EXPECT_EQ(en.einvoice_reason("بانتظار إرسال الفواتير السابقة"), "Waiting for the earlier invoices to be sent");
  // A reason inside a resend's line, and the status word there, in English too.
  EXPECT_EQ(en.einvoice_reason("ما زالت غير مرسلة INV-000004: العنوان الوطني للمنشأة غير مكتمل: اسم الحي مطلوب — "
                               "أكمله في إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعدها تلقائياً"),
            "INV-000004 is still not sent: The shop's national address is incomplete: the district is required. "
            "Complete it in the e-invoicing settings, and it will then be sent by itself");
  EXPECT_EQ(en.einvoice_reason("إعادة إرسال INV-000005: قُبلت مع تحذيرات"), "INV-000005 sent again: accepted with warnings");
  // The document builder's own refusals, kept as the reason.
  EXPECT_EQ(en.einvoice_reason("لا يمكن إرسال فاتورة بدون أصناف"), "An invoice without items cannot be sent");
  // Every stored payment word, the vouchers' bank and cheque ones included;
  // an unknown word stays as stored.
  const QList<QPair<QString, QString>> words = {{"نقد", "Cash"},          {"شبكة", "Card"},  {"آجل", "Credit"},
                                                {"مختلط", "Mixed"},       {"تحويل بنكي", "Bank Transfer"},
                                                {"شيك", "Check"},         {"حوالة", "حوالة"}};
  for (const auto& [arabic_text, english_text] : words) EXPECT_EQ(en.payment_word(arabic_text), english_text);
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
