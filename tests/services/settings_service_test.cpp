/*
 * Exercises SettingsService in two ways: over an in-memory recorder, which shows what passes
 * validation and in what form, and over the prepared database, where saved rows are read back. The
 * number settings are driven by one table, kNumberSettings, whose rows supply values to refuse, a
 * value to accept and the fallback expected on reading. Refusals are compared as text, so error_of
 * turns a thrown UserError into its message. Steps inside a test build on each other: later ones
 * count on recorded calls or rows left by earlier ones.
 */
#include "accounting_pos/services/settings_service.h"

#include <cmath>
#include <limits>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/i18n.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"

namespace tarnu {
namespace {

// Records what reaches the data access.
class RecordingSettings : public SettingsRepository {
 public:
  void update_store_settings(const Record& settings) override { stores << settings; }
  // Appended in call order, so a test can pick out one write by its index.
  void update_system_setting(const QString& key, const QVariant& value) override { writes << qMakePair(key, value); }
  // A fixed answer that never reflects the recorded writes; it only shows that the service passes
  // the repository's map through.
  QVariantMap get_system_settings() override { return {{"app_language", "en"}}; }

  QList<Record> stores;
  QList<QPair<QString, QVariant>> writes;
};

// Only UserError is caught; an exception of another type escapes to the test instead of passing
// for a refusal.
QString error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.message();
  }
  // Reached when the call went through. The marker matches no expected message, so a missing
  // refusal fails the comparison and prints readably.
  return QStringLiteral("<no error>");
}

class SettingsServiceTest : public testing::PreparedDbTest {};

TEST_F(SettingsServiceTest, StoreNameAndKeyAreRequired) {
  const qint64 admin = testing::acting_administrator();
  // Shared with the service, so the test can still look into the recorder after handing it over.
  auto repo = std::make_shared<RecordingSettings>();
  SettingsService service(repo);
  const QString name_required = QStringLiteral("اسم المتجر مطلوب");
  // Missing, empty, blank, null and non-text names get the same message. The 5 would convert to
  // "5", so its refusal shows that the type counts, not just the text.
  for (const Record& bad : {Record{}, Record{{"store_name", ""}}, Record{{"store_name", "   "}},
                            Record{{"store_name", QVariant()}}, Record{{"store_name", 5}}}) {
    EXPECT_EQ(error_of([&] { service.save_store_settings(admin, bad); }), name_required);
  }
  // Blanks matter only for the check: the padded name must arrive untrimmed. A count of one also
  // proves that none of the five bad records got through.
  service.save_store_settings(admin, {{"store_name", "  متجر  "}, {"phone", " 1 "}});
  ASSERT_EQ(repo->stores.size(), 1);
  EXPECT_EQ(repo->stores.first().value("store_name").toString(), QStringLiteral("  متجر  "));

  const QString key_required = QStringLiteral("مفتاح الإعداد مطلوب");
  EXPECT_EQ(error_of([&] { service.save_system_setting(QString(), 1); }), key_required);
  EXPECT_EQ(error_of([&] { service.save_system_setting("", 1); }), key_required);
  // A single blank is accepted as a key, unlike a blank store name, and a null string is accepted
  // as a value.
  service.save_system_setting(" ", true);
  service.save_system_setting("backup_encryption_password", QString());
  ASSERT_EQ(repo->writes.size(), 2);
  EXPECT_EQ(repo->writes[0].first, QStringLiteral(" "));
  EXPECT_EQ(repo->writes[0].second.typeId(), QMetaType::Bool) << "a flag is handed on as a flag";
  EXPECT_EQ(repo->writes[1].second, QVariant(QString()));
  EXPECT_EQ(service.get_system_settings().value("app_language").toString(), QStringLiteral("en"));

  // The screen's list is refused whole when one key is empty.
  EXPECT_EQ(error_of([&] { service.save_system_settings(admin, {{"currency_decimals", 2}, {"", 1}}); }),
            key_required);
  // Still two, so the valid currency_decimals beside the empty key was not written either.
  EXPECT_EQ(repo->writes.size(), 2);
  service.save_system_settings(admin, {{"currency_decimals", 2}, {"app_language", "ar"}});
  EXPECT_EQ(repo->writes.size(), 4);
}

TEST_F(SettingsServiceTest, DefaultRepositoryRoundTrip) {
  SettingsService service;
  service.save_system_setting("backup_enabled", false);
  service.save_system_setting("fresh_flag", true);
  const QVariantMap typed = service.get_system_settings();
  EXPECT_EQ(typed.value("backup_enabled"), QVariant(false));
  EXPECT_EQ(typed.value("fresh_flag"), QVariant(true));
  EXPECT_EQ(typed.value("app_language").toString(), QStringLiteral("ar"));
  bool listed = false;
  for (const Record& row : service.list_system_settings()) {
    // The listing shows the stored form: true is kept as the text "1" with the type "bool", which
    // is what lets the typed map return a real flag.
    if (row.value("key") == "fresh_flag") listed = row.value("value") == "1" && row.value("value_type") == "bool";
  }
  EXPECT_TRUE(listed);
  service.save_store_settings(testing::acting_administrator(), {{"store_name", "النور"}, {"phone", "0500"}});
  EXPECT_EQ(service.get_store_settings().value("phone").toString(), QStringLiteral("0500"));
}


// Every setting kept as a number, with the labels that name it and figures
// it cannot hold besides what any of them refuses (NaN, the infinities, -1).
struct NumberSettingCase {
  const char* key;
  const char* arabic;   // the setting as a refusal names it
  // Compared through QLatin1String, so keep it to Latin-1; the Arabic label is read as UTF-8.
  const char* english;
  double past;          // past its highest
  double finer;         // more places than it holds (NaN: any fraction it takes)
  // Differs from fallback in each row, so reading the default back cannot pass for a successful
  // save.
  double valid;
  double fallback;      // what a stored value past its bounds reads as
};
// Order matters: currency_decimals must come before the money rows. Saving its valid 2 replaces
// the 3 set at the start of the test, and only then is 10.005 too fine for loyalty_earn_amount.
// loyalty_point_value still takes 0.025 afterwards and refuses 0.0125.
const NumberSettingCase kNumberSettings[] = {
    {"default_tax_rate", "نسبة الضريبة الافتراضية", "Default tax rate", 150, 12.345, 7.5, 0},
    {"currency_decimals", "عدد الخانات العشرية للعملة", "Currency decimals", 9, 2.5, 2, 3},
    {"pos_touch_buttons_count", "عدد أزرار اللمس في شاشة البيع", "Touch buttons on the sale screen", 61, 12.5, 24, 12},
    {"pos_barcode_scale_weight_digits", "خانات الوزن في باركود الميزان", "Weight digits of the scale barcode", 99, 4.5, 4,
     5},
    {"pos_barcode_scale_price_digits", "خانات السعر في باركود الميزان", "Price digits of the scale barcode", 9, 4.5, 6, 5},
    {"pos_linked_scale_baudrate", "سرعة منفذ الميزان المتصل", "Baudrate of the linked scale", 1e9, 9600.5, 19200, 9600},
    {"data_retention_days", "مدة الاحتفاظ بالسجلات بالأيام", "Log retention days", 3651, 30.5, 90, 0},
    {"idle_lock_minutes", "دقائق الخمول قبل قفل الشاشة", "Idle minutes before the screen locks", 121, 10.5, 15, 30},
    {"loyalty_earn_amount", "المبلغ المطلوب لكسب النقاط", "Amount to earn points", 1e6, 10.005, 10.5, 1},
    {"loyalty_points_per_amount", "عدد النقاط المكتسبة لكل مبلغ", "Points earned per amount", 1e6, 1.255, 2.5, 1},
    {"loyalty_min_invoice_total", "أقل قيمة فاتورة لاكتساب النقاط", "Least invoice total to earn points", 1e9, 50.125, 50,
     0},
    {"loyalty_earn_delay_days", "أيام تأخير كسب النقاط", "Days before earned points can be used", 3651, 1.5, 7, 0},
    {"loyalty_point_value", "قيمة النقطة الواحدة عند الاستبدال", "Value of one point when redeemed", 1e6, 0.0125, 0.025,
     0.01},
    {"loyalty_min_redeem_points", "أقل عدد نقاط للاستبدال", "Least points to redeem", 1e8 + 1, 10.5, 250, 100},
    {"loyalty_max_redeem_percent", "أعلى نسبة من الفاتورة تُدفع بالنقاط", "Largest share of an invoice paid with points",
     101, 12.5, 30, 50},
    {"loyalty_points_expiry_days", "مدة صلاحية النقاط بالأيام", "Points expiry days", 36501, 1.5, 365, 0},
};

// Every stored setting, for "nothing was written".
QString stored_settings() {
  // One line per row, such as "fresh_flag=1|bool". The type is included so that a change of type
  // alone shows, and the sorting by key makes two snapshots comparable.
  QStringList rows;
  for (const Record& row : testing::sql_rows("SELECT key, value, value_type FROM system_settings ORDER BY key"))
    rows << row.value("key").toString() + "=" + row.value("value").toString() + "|" + row.value("value_type").toString();
  return rows.join(u'\n');
}

TEST_F(SettingsServiceTest, EveryNumberSettingRefusesWhatItCannotHoldInWordsAndStoresNothing) {
  const qint64 admin = testing::acting_administrator();
  SettingsService service;
  // Money settings hold the currency's places: two once its own row is saved.
  service.save_system_setting("currency_decimals", 3);
  const Translator english(QStringLiteral("en"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const NumberSettingCase& row : kNumberSettings) {
    const QString key = QString::fromLatin1(row.key);
    // Numbers and their text forms must both be refused. Format 'f' writes 1e9 as "1000000000",
    // without an exponent. true is refused although it converts to 1.
    const QList<QVariant> refused = {nan, inf, -inf, -1, -1.0, row.past, row.finer, QStringLiteral("nan"),
                                     QString::number(row.past, 'f', 0), true};
    for (const QVariant& given : refused) {
      for (bool as_list : {true, false}) {
        SCOPED_TRACE(std::string(row.key) + " given " + given.toString().toStdString() + (as_list ? " in a list" : ""));
        // Taken anew for each attempt, because valid values saved for earlier rows have already
        // changed the table.
        const QString before = stored_settings();
        const QString refusal = error_of([&] {
          // The accepted "en" differs from the prepared "ar", so a list written in part would show
          // in the snapshot.
          if (as_list) service.save_system_settings(admin, {{"app_language", "en"}, {key, given}});
          else service.save_system_setting(key, given);
        });
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(row.arabic))) << refusal.toStdString();
        const QString translated = english.refusal(refusal);
        EXPECT_TRUE(translated.contains(QLatin1String(row.english))) << translated.toStdString();
        // The label itself must be translated, not just the sentence around it.
        EXPECT_FALSE(translated.contains(QString::fromUtf8(row.arabic))) << translated.toStdString();
        EXPECT_EQ(stored_settings(), before) << "a refused list writes none of its keys";
      }
    }
    // The same value as a number and as text, for example 0.025 and "0.025"; both must read back
    // as the number.
    for (const QVariant& given : {QVariant(row.valid), QVariant(QString::number(row.valid, 'g', 10))}) {
      service.save_system_settings(admin, {{key, given}});
      EXPECT_DOUBLE_EQ(service.get_system_settings().value(key).toDouble(), row.valid) << row.key;
    }
  }
}

TEST_F(SettingsServiceTest, ANumberSettingStoredPastItsBoundsReadsAsItsDefault) {
  SettingsService service;
  for (const NumberSettingCase& row : kNumberSettings) {
    for (const QString& stored : {QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("-1"),
                                  QString::number(row.past, 'f', 0), QStringLiteral("1e30")}) {
      // Written by SQL because the service would refuse these values. The upsert covers keys with
      // or without a row, and sets the type to number either way.
      testing::sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, 'number') "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, value_type = 'number'",
                        {QString::fromLatin1(row.key), stored});
      const QVariant read = service.get_system_settings().value(QString::fromLatin1(row.key));
      EXPECT_EQ(read.toDouble(), row.fallback) << row.key << " stored " << stored.toStdString();
    }
  }
  // The store's currency decimals too, as every document reads them: an old 0 is three places.
  for (const char* stored : {"0", "-1", "9", "nan"}) {
    // A plain UPDATE is enough, since the loop above left a currency_decimals row.
    testing::sql_exec("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'", {QString::fromLatin1(stored)});
    EXPECT_EQ(store_currency_decimals(), 3) << stored;
  }
  // Six lies within the bounds and is returned as stored, so the 3 above is a fallback and not a
  // constant.
  testing::sql_exec("UPDATE system_settings SET value = '6' WHERE key = 'currency_decimals'");
  EXPECT_EQ(store_currency_decimals(), 6);
}

}  // namespace
}  // namespace tarnu
