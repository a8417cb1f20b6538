// The load and save rules of the settings dialogs' keys: defaults for
// missing keys, blank rules, ranges and the fallbacks of emptied texts.

#include <cmath>
#include <gtest/gtest.h>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/settings/settings_catalogue.h"

namespace tarnu::testing {
namespace {

// Checks how stored settings are read and how typed texts are prepared for saving, using tables of
// rows with no dialog or database. A load row names a key and its stored value, stored_map() turns
// it into the map the reading functions take, and the loop compares the answer with the row. Texts
// are checked in two directions with different blank rules, setting_text() for reading and
// saved_text() for saving, and both take a Translator because the branch name's fallback depends
// on the language. The last test checks the rule table, whose bounds explain the fallbacks in the
// number rows.
struct LoadCase {
  const char* key;
  QVariant stored;  // invalid: the key is missing
  QVariant shown;
};

// An invalid QVariant leaves the map empty, while QVariant(QString()) is valid and goes in as a
// blank value. The rows can therefore tell a key that was never stored from one stored blank.
QVariantMap stored_map(const LoadCase& row) {
  QVariantMap map;
  if (row.stored.isValid()) map.insert(QString::fromLatin1(row.key), row.stored);
  return map;
}

TEST(SettingsCatalogue, WholeAndDecimalNumbersOnLoad) {
  // A value out of range gives the default and is not clamped: 100 touch buttons read as 12, not
  // as the maximum of 60. Zero depends on the key's range, so idle_lock_minutes keeps 0 while a
  // missing key gives 30.
  const QList<LoadCase> cases = {
      {"currency_decimals", QVariant(), 2},
      {"currency_decimals", QString(), 2},
      // Past the setting's bounds (0 among them) a stored value reads as its
      // default, as the program reads it: 0 was read as three places always.
      {"currency_decimals", 0.0, 3},
      {"currency_decimals", 3.0, 3},
      {"currency_decimals", 9.0, 3},
      {"currency_decimals", 6.0, 6},
      {"currency_decimals", 1.0, 1},
      {"pos_touch_buttons_count", QVariant(), 12},
      {"pos_touch_buttons_count", 0.0, 12},
      {"pos_touch_buttons_count", 48.0, 48},
      {"pos_touch_buttons_count", 100.0, 12},
      {"pos_touch_buttons_count", 60.0, 60},
      {"pos_touch_buttons_count", 12.7, 12},
      {"pos_touch_buttons_count", 2.0, 12},
      {"pos_touch_buttons_count", 3.0, 3},
      {"pos_touch_buttons_count", QStringLiteral("20"), 20},
      {"pos_touch_buttons_count", QStringLiteral("junk"), 12},
      {"pos_barcode_scale_weight_digits", 0.0, 5},
      {"pos_barcode_scale_weight_digits", 9.0, 5},
      {"pos_barcode_scale_weight_digits", 8.0, 8},
      {"pos_barcode_scale_price_digits", 1.0, 1},
      {"idle_lock_minutes", QVariant(), 30},
      {"idle_lock_minutes", 0.0, 0},
      {"idle_lock_minutes", 500.0, 30},
      {"idle_lock_minutes", -30.0, 30},
      {"idle_lock_minutes", 120.0, 120},
      {"data_retention_days", QVariant(), 0},
      {"data_retention_days", 4000.0, 0},
      {"data_retention_days", 3650.0, 3650},
      {"pos_linked_scale_baudrate", QVariant(), 9600},
      {"pos_linked_scale_baudrate", 0.0, 9600},
      {"pos_linked_scale_baudrate", 1200.0, 1200},
      {"pos_linked_scale_baudrate", 19200.0, 19200},
  };
  for (const LoadCase& row : cases) {
    // The fraction is dropped, so a stored 12.7 is expected as 12. The key and stored value are
    // printed on failure because the rows share this one line.
    EXPECT_EQ(setting_whole(stored_map(row), QString::fromLatin1(row.key)), row.shown.toInt())
        << row.key << " stored " << row.stored.toString().toStdString();
  }
  EXPECT_DOUBLE_EQ(setting_decimal({}, "default_tax_rate"), 0.0);
  EXPECT_DOUBLE_EQ(setting_decimal({{"default_tax_rate", 15.0}}, "default_tax_rate"), 15.0);
  EXPECT_DOUBLE_EQ(setting_decimal({{"default_tax_rate", 250.0}}, "default_tax_rate"), 0.0);
  EXPECT_DOUBLE_EQ(setting_decimal({{"default_tax_rate", 100.0}}, "default_tax_rate"), 100.0);
  // NaN compares false with both bounds, so a plain "below minimum or above maximum" check would
  // let it through; it has to end at the default too.
  EXPECT_DOUBLE_EQ(setting_decimal({{"default_tax_rate", std::nan("")}}, "default_tax_rate"), 0.0);
  EXPECT_DOUBLE_EQ(setting_decimal({{"default_tax_rate", -5.0}}, "default_tax_rate"), 0.0);
}

TEST(SettingsCatalogue, FlagsAndTextsOnLoad) {
  const Translator arabic(QStringLiteral("ar"));
  const Translator english(QStringLiteral("en"));
  EXPECT_TRUE(setting_flag({}, "pos_auto_fill_paid"));
  EXPECT_FALSE(setting_flag({}, "pos_cash_drawer_enabled"));
  EXPECT_FALSE(setting_flag({{"pos_auto_fill_paid", false}}, "pos_auto_fill_paid"));
  // A flag may be stored as a bool, a number or a text; 1.0 here and "1" below both read as true.
  EXPECT_TRUE(setting_flag({{"pos_cash_drawer_enabled", 1.0}}, "pos_cash_drawer_enabled"));
  EXPECT_TRUE(setting_flag({{"show_logo_in_print", QStringLiteral("1")}}, "show_logo_in_print"));

  struct TextCase {
    const char* key;
    QVariant stored;
    QString shown;
  };
  // Blank and missing differ by key. A blank drawer command stays blank on load, although a
  // missing one gives the default bytes, while a blank scale prefix reads as "21" just like a
  // missing one.
  const QList<TextCase> cases = {
      {"pos_cash_drawer_command", QVariant(), "27,112,0,25,250"},
      {"pos_cash_drawer_command", QString(), ""},
      {"pos_cash_drawer_command", QStringLiteral("27,112,0,50,250"), "27,112,0,50,250"},
      {"pos_barcode_scale_prefix", QVariant(), "21"},
      {"pos_barcode_scale_prefix", QString(), "21"},
      {"pos_barcode_scale_prefix", QStringLiteral("02"), "02"},
      {"pos_default_printer", QVariant(), ""},
      {"pos_default_payment_method", QVariant(), QStringLiteral("نقد")},
      {"invoice_print_size", QVariant(), "80mm"},
      {"invoice_print_size", QStringLiteral("A5"), "A5"},
      {"branch_name", QString(), ""},
      {"pos_customer_display_message", QVariant(), ""},
  };
  for (const TextCase& row : cases) {
    QVariantMap map;
    if (row.stored.isValid()) map.insert(QString::fromLatin1(row.key), row.stored);
    EXPECT_EQ(setting_text(map, QString::fromLatin1(row.key), english), row.shown) << row.key;
  }
  // The default branch name is the dialog's language's word.
  EXPECT_EQ(setting_text({}, "branch_name", arabic), QStringLiteral("الفرع الرئيسي"));
  EXPECT_EQ(setting_text({}, "branch_name", english), QStringLiteral("Main Branch"));
  // Cash is stored as the sale window's word in every language.
  EXPECT_EQ(setting_text({}, "pos_default_payment_method", english), QStringLiteral("نقد"));
}

TEST(SettingsCatalogue, EmptiedTextsAreSavedAsTheirFallback) {
  const Translator arabic(QStringLiteral("ar"));
  const Translator english(QStringLiteral("en"));
  struct SaveCase {
    const char* key;
    QString entry;
    QString saved;
  };
  // Entries are trimmed before the blank check, so three spaces count as empty and " 29 " is saved
  // as "29". The blank drawer command that loading leaves alone is replaced by its default here,
  // and a key whose default is empty, such as pos_default_printer, stays empty.
  const QList<SaveCase> cases = {
      {"pos_cash_drawer_command", "   ", "27,112,0,25,250"},
      {"pos_cash_drawer_command", " 27,112,0,50,250 ", "27,112,0,50,250"},
      {"pos_barcode_scale_prefix", "", "21"},
      {"pos_barcode_scale_prefix", " 29 ", "29"},
      {"pos_default_printer", "  ", ""},
      {"pos_customer_display_port", " COM3", "COM3"},
      {"pos_default_payment_method", "", QStringLiteral("نقد")},
      {"api_base_url", " https://cloud.example ", "https://cloud.example"},
  };
  for (const SaveCase& row : cases) {
    EXPECT_EQ(saved_text(QString::fromLatin1(row.key), row.entry, english), row.saved) << row.key;
  }
  EXPECT_EQ(saved_text("branch_name", " ", arabic), QStringLiteral("الفرع الرئيسي"));
  EXPECT_EQ(saved_text("branch_name", "", english), QStringLiteral("Main Branch"));
}

TEST(SettingsCatalogue, EveryKeyOnceAndTheSharedRanges) {
  QSet<QString> keys;
  for (const SettingRule& rule : SETTING_RULES()) {
    // The check must come before the insert, because a set silently drops a duplicate.
    EXPECT_FALSE(keys.contains(rule.key)) << rule.key.toStdString();
    keys.insert(rule.key);
  }
  EXPECT_EQ(keys.size(), 41);  // 33 of the system dialog, 8 more of the POS dialog
  EXPECT_THROW(setting_rule("no_such_key"), std::out_of_range);
  // These bounds match the load rows above: 2 falls back to 12, while 3 and 60 are kept.
  EXPECT_EQ(setting_rule("pos_touch_buttons_count").minimum, 3);
  EXPECT_EQ(setting_rule("pos_touch_buttons_count").maximum, 60);
  EXPECT_EQ(setting_rule("pos_barcode_scale_price_digits").maximum, 8);
  // The box offers what the program reads: 0 decimals would read as three.
  EXPECT_EQ(setting_rule("currency_decimals").minimum, 1);
  EXPECT_EQ(setting_rule("currency_decimals").maximum, 6);
}

}  // namespace
}  // namespace tarnu::testing
