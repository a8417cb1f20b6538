/*
 * Drives CustomerService the way a caller does, by saving, loading, listing, adjusting points and
 * deleting, then checks the outcome through the service or with SQL on the tables behind it. The
 * fixture supplies a complete address, a switch for the country rules and a direct read of the
 * points balance. Refusals are checked by the exact Arabic message the user would see, together
 * with proof that the stored rows did not change. Most longer tests reuse one customer across
 * steps, so the order of the statements within a test is part of what it checks.
 */
#include "accounting_pos/services/customer_service.h"

#include <gtest/gtest.h>

#include <limits>

#include <functional>

#include "accounting_pos/utils/security.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

class CustomerServiceTest : public tarnu::testing::ProtectedDbTest {
 protected:
  // Satisfies every Saudi address check, for instance a building number of 4 digits and a postal
  // code of 5. Tests copy it into a record and spoil one part at a time, so a refusal can be
  // traced to that part alone.
  const Record full_address{{"address_street", QStringLiteral("طريق الملك فهد")}, {"address_building", "1234"},
                            {"address_district", QStringLiteral("العليا")},      {"address_city", QStringLiteral("الرياض")},
                            {"address_postal", "12345"},                          {"address_country", "SA"}};
  // Clears all three settings before writing the country, because a tax_regime row left by an
  // earlier case could otherwise keep the Saudi rules on for a store placed elsewhere.
  void rules(const char* where) {
    testing::sql_exec("DELETE FROM system_settings WHERE key IN ('store_country', 'tax_regime', 'einvoicing_provider')");
    testing::sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('store_country', ?, 'text')",
                      {QString::fromLatin1(where)});
  }
  // Reads the column directly, so the points tests do not depend on the service's own loading to
  // confirm what it wrote.
  qint64 balance(qint64 customer_id) {
    return sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {customer_id}).toLongLong();
  }
  CustomerService service;
};

// No warehouse and warehouse 0 both fall back to warehouse 1. The second pass still proposes
// C000001, which shows that asking for a template reserves nothing.
TEST_F(CustomerServiceTest, TemplateProposesTheNextCodeWithoutUsingIt) {
  for (const auto& warehouse : {std::optional<qint64>(), std::optional<qint64>(0)}) {
    const Record blank = service.new_customer_template(warehouse);
    // Pins the number of fields in a blank record, so adding or dropping a template field means
    // changing this figure too.
    EXPECT_EQ(blank.size(), 22);
    EXPECT_EQ(blank.value("code").toString(), "C000001");
    EXPECT_EQ(blank.value("warehouse_id").toLongLong(), 1);
    // A null id marks the record as not stored yet; saving a record that carries an id edits that
    // customer instead.
    EXPECT_TRUE(blank.value("id").isNull());
    EXPECT_TRUE(blank.value("is_active").toBool());
    EXPECT_TRUE(blank.value("points_transactions").toList().isEmpty());
  }
  EXPECT_EQ(service.new_customer_template(3).value("warehouse_id").toLongLong(), 3);
}

TEST_F(CustomerServiceTest, SaveNormalisesAndClaimsProposedCodes) {
  // Both templates are taken before either is saved, so both hold C000001 and the second save has
  // to resolve the clash.
  Record first = service.new_customer_template();
  Record second = service.new_customer_template();
  first.insert("name", "  أحمد  ");
  const qint64 first_id = service.save_customer(tarnu::testing::acting_administrator(), first);
  EXPECT_EQ(first.value("code").toString(), "C000001");
  // Saved after another customer took the proposed code: the next free one.
  second.insert("name", "منى");
  // A missing points key is accepted and stored as 0, unlike the key present with empty text,
  // which is refused further down.
  second.remove("loyalty_points_balance");
  const qint64 second_id = service.save_customer(tarnu::testing::acting_administrator(), second);
  // The save writes the code it really used back into the caller's record: it went in as C000001
  // and comes out as C000002. This is why the records passed to a save are named, modifiable
  // variables.
  EXPECT_EQ(second.value("code").toString(), "C000002");
  EXPECT_EQ(balance(second_id), 0);

  // Points typed as nothing are no 0: refused, nothing stored.
  Record no_points{{"code", "VIP-0"}, {"name", "كريم"}, {"loyalty_points_balance", ""}};
  EXPECT_FALSE(user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), no_points); }).isEmpty());
  EXPECT_TRUE(service.list_customers("VIP-0").isEmpty());
  // A code typed by the user is kept apart from the trimming of its spaces, and an empty warehouse
  // becomes warehouse 1.
  Record typed{{"code", " VIP-1 "}, {"name", "كريم"}, {"warehouse_id", ""}};
  const qint64 typed_id = service.save_customer(tarnu::testing::acting_administrator(), typed);
  const Record loaded = service.load_customer(typed_id);
  EXPECT_EQ(loaded.value("code").toString(), "VIP-1");
  EXPECT_EQ(loaded.value("warehouse_id").toLongLong(), 1);
  EXPECT_TRUE(loaded.value("transactions").toList().isEmpty());
  EXPECT_TRUE(loaded.contains("points_transactions"));

  // Loading first gives the record its id, so the save below must return the same id rather than
  // create another customer.
  Record existing = service.load_customer(first_id);
  EXPECT_EQ(existing.value("name").toString(), "أحمد");
  existing.insert("phone", "0500000000");
  existing.insert("code", "C000001");  // an existing customer keeps a code of the proposed form
  EXPECT_EQ(service.save_customer(tarnu::testing::acting_administrator(), existing), first_id);
  EXPECT_EQ(service.load_customer(first_id).value("phone").toString(), "0500000000");
  EXPECT_EQ(service.load_customer(first_id).value("code").toString(), "C000001");

  EXPECT_EQ(service.list_customers("منى").size(), 1);
}

// The stored opening balance and its entry carry one figure, in the
// currency's unit, on creation and on every edit.
TEST_F(CustomerServiceTest, OpeningBalanceIsStoredAndPostedInTheCurrencysUnit) {
  // Puts the customer's opening balance beside the net debit posted to account 1201 under its
  // customer_opening entries. The sum covers all such entries, so an edit must leave a net equal
  // to the new figure: going from 100.01 to -20 has to give -20, while an old entry still counting
  // beside the new one would give 80.01. COALESCE turns the absence of entries into 0.
  const auto stored = [](qint64 id) {
    return sql_rows("SELECT c.opening_balance, (SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                    "WHERE a.code = '1201' AND e.reference_id = c.id AND e.reference_type = 'customer_opening') "
                    "AS posted FROM customers c WHERE c.id = ?",
                    {id})
        .first();
  };
  // A figure finer than the currency's unit is refused, never rounded: nothing stored.
  const int customers = sql_value("SELECT COUNT(*) FROM customers").toInt();
  Record finer{{"name", "سعيد"}, {"opening_balance", "100.005"}};
  EXPECT_FALSE(user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), finer); }).isEmpty());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toInt(), customers);
  Record customer{{"name", "سعيد"}, {"opening_balance", "100.01"}};
  const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), customer);
  EXPECT_EQ(stored(id), (Record{{"opening_balance", 100.01}, {"posted", 100.01}}));
  // The edits run in sequence on one customer, 100.01 to -20 and then to 0, with the amount given
  // once as a number and once as text. The final 0 is the state the next loop expects to find.
  for (const auto& [typed, figure] : {std::pair{QVariant(-20.00), -20.0}, std::pair{QVariant("0.00"), 0.0}}) {
    Record edit = service.load_customer(id);
    edit.insert("opening_balance", typed);
    service.save_customer(tarnu::testing::acting_administrator(), edit);
    EXPECT_EQ(stored(id), (Record{{"opening_balance", figure}, {"posted", figure}})) << typed.toString().toStdString();
  }
  // Both amounts have a third decimal. Rounding 0.004 would give the 0 already stored, so the
  // stored figures alone could not reveal it; the check for an error message does.
  for (const QVariant& typed : {QVariant(-20.004), QVariant("0.004")}) {
    Record edit = service.load_customer(id);
    edit.insert("opening_balance", typed);
    EXPECT_FALSE(user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), edit); }).isEmpty());
    EXPECT_EQ(stored(id), (Record{{"opening_balance", 0.0}, {"posted", 0.0}})) << typed.toString().toStdString();
  }
}

TEST_F(CustomerServiceTest, RefusalsLeaveDataUnchanged) {
  // Saved without a code, which a new customer may omit. The cases below use this customer
  // wherever they need one that exists.
  Record c{{"name", "سعاد"}};
  const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), c);
  // Each case holds a call and the exact message it must raise. Points arrive as whole numbers,
  // fractions and text, and the limit of 100000000 holds in both directions, so 100000001 and
  // -100000001 are refused alike. A value that is no whole number at all, such as 0.5 or nan, gets
  // a different message that quotes it.
  struct Case {
    const char* what;
    std::function<void()> call;
    QString message;
  } cases[] = {
      {"missing", [&] { service.load_customer(999); }, "العميل غير موجود"},
      {"blank code",
       [&] {
         // The id makes this an edit, where a blank code is an error instead of a request for the
         // next free one.
         Record r{{"id", id}, {"code", "  "}, {"name", "x"}};
         service.save_customer(tarnu::testing::acting_administrator(), r);
       },
       "رمز العميل مطلوب"},
      {"blank name new",
       [&] {
         Record r{{"name", "  "}};
         service.save_customer(tarnu::testing::acting_administrator(), r);
       },
       "اسم العميل مطلوب"},
      {"blank name old",
       [&] {
         // The code is filled in so that the blank name is the only thing left to refuse.
         Record r{{"id", id}, {"code", "C1"}, {"name", ""}};
         service.save_customer(tarnu::testing::acting_administrator(), r);
       },
       "اسم العميل مطلوب"},
      {"no customer", [&] { service.adjust_points(tarnu::testing::acting_administrator(), 0, 5); },
       "اختر العميل أولاً"},
      {"walk-in", [&] { service.adjust_points(tarnu::testing::acting_administrator(), 1, 5); },
       "لا يتم احتساب نقاط للعميل النقدي الافتراضي"},
      {"walk-in text", [&] { service.adjust_points(tarnu::testing::acting_administrator(), "1", -5); },
       "لا يتم احتساب نقاط للعميل النقدي الافتراضي"},
      {"zero", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, 0); },
       "أدخل عدد نقاط أكبر من صفر"},
      // Half a point is refused as given, never cut to none.
      {"fraction", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, 0.5); },
       "قيمة غير صحيحة للحقل النقاط: 0.5"},
      {"blank", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, ""); },
       "أدخل عدد نقاط أكبر من صفر"},
      {"unknown", [&] { service.adjust_points(tarnu::testing::acting_administrator(), 999, 5); },
       "العميل غير موجود"},
      // Hostile amounts: past any balance a field takes, not a number, or beyond a whole number.
      {"past the field's range", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, 100000001); },
       "لا يمكن تعديل أكثر من 100000000 نقطة في المرة الواحدة"},
      {"past the field's range below", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, -100000001); },
       "لا يمكن تعديل أكثر من 100000000 نقطة في المرة الواحدة"},
      {"the largest whole number", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, std::numeric_limits<qint64>::max()); },
       "لا يمكن تعديل أكثر من 100000000 نقطة في المرة الواحدة"},
      {"a text beyond a whole number", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, "1e30"); },
       "قيمة غير صحيحة للحقل النقاط: 1e30"},
      {"not a number", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, "nan"); },
       "قيمة غير صحيحة للحقل النقاط: nan"},
      {"infinite", [&] { service.adjust_points(tarnu::testing::acting_administrator(), id, std::numeric_limits<double>::infinity()); },
       "قيمة غير صحيحة للحقل النقاط: inf"},
      {"delete walk-in", [&] { service.delete_customer(1, testing::acting_administrator()); },
       "لا يمكن حذف العميل النقدي الافتراضي"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    // Compared as std::string so that GoogleTest prints both messages as text when they differ.
    EXPECT_EQ(user_error_of(item.call).toStdString(), item.message.toStdString());
  }
  // The two are customer 1, the default walk-in customer, and the one saved at the top of this
  // test.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toInt(), 2);
  // None of the refused adjustments may leave a history row behind, even where the balance itself
  // stayed the same.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customer_points_transactions").toInt(), 0);
  EXPECT_EQ(service.load_customer(id).value("name").toString(), "سعاد");
}

// A buyer's VAT number makes a sale a standard e-invoice: where the Saudi
// rules apply it is taken only as 15 digits beginning and ending with 3.
TEST_F(CustomerServiceTest, BuyerVatNumberInTheSaudiForm) {
  const QString refused = QStringLiteral("الرقم الضريبي للعميل غير صالح: يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3");
  struct Case {
    const char* where;  // "SA": a Saudi store; "zatca": the authority active; "JO": neither
    QString typed;
    QString stored;  // empty with `ok` false: refused
    bool ok;
  };
  // Spaces around or inside the number are dropped and Arabic digits become ASCII, so 311 1111
  // 1110 0003 is stored as 311111111100003. The refused Saudi rows each break one rule: a wrong
  // last digit, 14 digits, a wrong first digit, 16 digits, a letter, and a hyphen, which is not
  // dropped as a space is. The nine digits 123456789 are refused under zatca but kept as typed for
  // JO.
  const Case cases[] = {
      {"SA", "300000000000003", "300000000000003", true},
      {"SA", " 311111111100003 ", "311111111100003", true},
      {"SA", QStringLiteral("٣١١١١١١١١١٠٠٠٠٣"), "311111111100003", true},
      {"SA", "311 1111 1110 0003", "311111111100003", true},
      {"SA", "", "", true},
      {"SA", "300000000000000", "", false},
      {"SA", "30000000000003", "", false},
      {"SA", "200000000000003", "", false},
      {"SA", "3000000000000033", "", false},
      {"SA", "3000000000000A3", "", false},
      {"SA", "3000000000000-3", "", false},
      {"zatca", "123456789", "", false},
      {"zatca", "399999999900003", "399999999900003", true},
      {"JO", "123456789", "123456789", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " [" + c.typed.toStdString() + "]");
    testing::sql_exec("DELETE FROM system_settings WHERE key IN ('store_country', 'tax_regime', 'einvoicing_provider')");
    // The text is wrapped in QByteArray because comparing two const char pointers with == would
    // compare addresses. The zatca case writes no store_country row, so the tax regime alone has
    // to bring the rules in.
    if (QByteArray(c.where) == "zatca") {
      testing::sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('tax_regime', 'zatca', 'text')");
    } else {
      testing::sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('store_country', ?, 'text')",
                        {QString::fromLatin1(c.where)});
    }
    Record created{{"name", QStringLiteral("شركة")}, {"tax_number", c.typed}};
    // The full address keeps the address rule satisfied, so a refusal here can only concern the
    // VAT number.
    for (auto it = full_address.cbegin(); it != full_address.cend(); ++it) created.insert(it.key(), it.value());
    const qint64 before = sql_value("SELECT COUNT(*) FROM customers").toLongLong();
    if (!c.ok) {
      EXPECT_EQ(
          user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), created); }),
          refused);
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toLongLong(), before);
      continue;
    }
    const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), created);
    EXPECT_EQ(sql_value("SELECT tax_number FROM customers WHERE id = ?", {id}).toString(), c.stored);
    // An edit to a malformed number is refused and the stored one stays.
    if (!c.stored.isEmpty() && QByteArray(c.where) != "JO") {
      Record edited = service.load_customer(id);
      // Has 15 digits and begins with 3 but ends with 0, so only the last digit is at fault.
      edited.insert("tax_number", "300000000000000");
      EXPECT_EQ(user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), edited); }),
                refused);
      EXPECT_EQ(sql_value("SELECT tax_number FROM customers WHERE id = ?", {id}).toString(), c.stored);
    }
  }
}

// A standard e-invoice carries the buyer's national address: where the Saudi
// rules apply, a customer with a VAT number is saved only with it complete.
TEST_F(CustomerServiceTest, NationalAddressOfABuyerWithAVatNumber) {
  // Opening shared by the refusals that name a missing or malformed part. A country code of the
  // wrong length, such as SAU, has a message of its own without it.
  const QString incomplete = QStringLiteral("العنوان الوطني للعميل غير مكتمل: ");
  struct Case {
    const char* where;
    const char* vat;
    Record change;    // laid over the full address
    QString refusal;  // empty: saved
  };
  // Each refused row changes one part of the full address, so its message must name that part.
  // With country ae, the building, district and postal code may all be empty. The last two rows
  // show that the address is only demanded when a VAT number and the Saudi rules come together.
  const Case cases[] = {
      {"SA", "300000000000003", {}, ""},
      {"SA", "300000000000003", {{"address_street", "  "}}, incomplete + QStringLiteral("اسم الشارع مطلوب")},
      {"SA", "300000000000003", {{"address_city", ""}}, incomplete + QStringLiteral("اسم المدينة مطلوب")},
      {"SA", "300000000000003", {{"address_country", ""}}, incomplete + QStringLiteral("رمز الدولة مطلوب")},
      {"SA", "300000000000003", {{"address_building", "123"}}, incomplete + QStringLiteral("رقم المبنى مطلوب من 4 أرقام")},
      {"SA", "300000000000003", {{"address_building", "12a4"}}, incomplete + QStringLiteral("رقم المبنى مطلوب من 4 أرقام")},
      {"SA", "300000000000003", {{"address_district", ""}}, incomplete + QStringLiteral("اسم الحي مطلوب")},
      {"SA", "300000000000003", {{"address_postal", "1234"}}, incomplete + QStringLiteral("الرمز البريدي مطلوب من 5 أرقام")},
      {"SA", "300000000000003", {{"address_country", "SAU"}}, QStringLiteral("رمز دولة العميل يجب أن يكون حرفين لاتينيين مثل SA")},
      // Outside the kingdom only the street, city and country are needed.
      {"SA", "300000000000003",
       {{"address_country", "ae"}, {"address_building", ""}, {"address_district", ""}, {"address_postal", ""}}, ""},
      // No VAT number, or no Saudi rules: nothing is required.
      {"SA", "", {{"address_street", ""}, {"address_country", ""}}, ""},
      {"JO", "123456789", {{"address_street", ""}, {"address_postal", "1"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.vat + " " + c.refusal.toStdString());
    rules(c.where);
    Record created{{"name", QStringLiteral("شركة")}, {"tax_number", c.vat}};
    for (auto it = full_address.cbegin(); it != full_address.cend(); ++it) created.insert(it.key(), it.value());
    // Must run after the full address is copied in, since inserting an existing key replaces its
    // value; in the other order the change would be overwritten.
    for (auto it = c.change.cbegin(); it != c.change.cend(); ++it) created.insert(it.key(), it.value());
    const qint64 before = sql_value("SELECT COUNT(*) FROM customers").toLongLong();
    if (!c.refusal.isEmpty()) {
      EXPECT_EQ(
          user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), created); }),
          c.refusal);
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toLongLong(), before);
      continue;
    }
    const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), created);
    const Record loaded = service.load_customer(id);
    // Upper-casing matters only for the country code, where ae must come back as AE; digits and
    // Arabic text have no case. Trimming covers parts typed with spaces around them.
    for (const char* key : {"address_street", "address_building", "address_district", "address_city",
                            "address_postal", "address_country"})
      EXPECT_EQ(loaded.value(key).toString(), created.value(key).toString().trimmed().toUpper()) << key;
  }

  // Typed as a keyboard gives it: trimmed, ASCII digits, an upper-case code;
  // stored like the free-text address, never in clear.
  rules("SA");
  Record typed{{"name", QStringLiteral("مؤسسة")}, {"tax_number", "311111111100003"}};
  for (auto it = full_address.cbegin(); it != full_address.cend(); ++it) typed.insert(it.key(), it.value());
  // Arabic digits with spaces around them must be stored as 7890, which also shows that the
  // 4-digit check applies to the cleaned value and not to the text as typed.
  typed.insert("address_building", QStringLiteral(" ٧٨٩٠ "));
  typed.insert("address_postal", QStringLiteral("٥٤٣٢١"));
  typed.insert("address_country", " sa ");
  typed.insert("address_city", QStringLiteral(" جدة "));
  const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), typed);
  Record loaded = service.load_customer(id);
  EXPECT_EQ(loaded.value("address_building").toString(), "7890");
  EXPECT_EQ(loaded.value("address_postal").toString(), "54321");
  EXPECT_EQ(loaded.value("address_country").toString(), "SA");
  EXPECT_EQ(loaded.value("address_city").toString(), QStringLiteral("جدة"));
  // Reads the row without the service, which would hand back the readable city. The column must
  // differ from the plain text and give it back through decrypt_value.
  const Record stored = sql_rows("SELECT * FROM customers WHERE id = ?", {id}).first();
  EXPECT_NE(stored.value("address_city").toString(), QStringLiteral("جدة"));
  EXPECT_EQ(decrypt_value(stored.value("address_city").toString()), QStringLiteral("جدة"));

  // An edit that empties a part is refused and the stored address stays;
  // one that changes it is written.
  loaded.insert("address_district", "");
  // The loaded record still has its VAT number, so the address rule applies to edits as it does to
  // new customers.
  EXPECT_EQ(user_error_of([&] { service.save_customer(tarnu::testing::acting_administrator(), loaded); }),
            incomplete + QStringLiteral("اسم الحي مطلوب"));
  EXPECT_EQ(service.load_customer(id).value("address_district").toString(), QStringLiteral("العليا"));
  // Continues with the record that was just refused; filling in the one empty part is enough for
  // the save to go through.
  loaded.insert("address_district", QStringLiteral("الروضة"));
  service.save_customer(tarnu::testing::acting_administrator(), loaded);
  EXPECT_EQ(service.load_customer(id).value("address_district").toString(), QStringLiteral("الروضة"));

  // The blank record proposes the kingdom where its rules apply.
  EXPECT_EQ(service.new_customer_template().value("address_country").toString(), "SA");
  // The same service object must follow the changed setting on its next call, so a country
  // remembered from the earlier template would fail here.
  rules("JO");
  EXPECT_EQ(service.new_customer_template().value("address_country").toString(), "");
}

// Follows one balance from 0 to 30 and back to 0, with a refused adjustment before each accepted
// one, then checks the history those steps left.
TEST_F(CustomerServiceTest, ManualPointsAdjustments) {
  Record c{{"name", "ليلى"}};
  const qint64 id = service.save_customer(tarnu::testing::acting_administrator(), c);
  // 30.9 points are refused as given, never cut to 30.
  EXPECT_EQ(user_error_of([&] { service.adjust_points(tarnu::testing::acting_administrator(), id, 30.9, "  هدية "); }),
            "قيمة غير صحيحة للحقل النقاط: 30.9");
  EXPECT_EQ(balance(id), 0);
  EXPECT_GT(service.adjust_points(tarnu::testing::acting_administrator(), id, 30.0, "  هدية "), 0);
  EXPECT_EQ(balance(id), 30);
  // Taking 50 from 30 would leave -20; the balance may not go below zero, and a refused deduction
  // takes nothing, not even the 30 available.
  EXPECT_EQ(user_error_of([&] { service.adjust_points(tarnu::testing::acting_administrator(), id, -50); }),
            "رصيد نقاط العميل لا يكفي");
  EXPECT_EQ(balance(id), 30);
  // The customer id and the points are both given as text here. Deducting 30 from 30 is allowed,
  // so a balance may reach exactly zero.
  service.adjust_points(tarnu::testing::acting_administrator(), QString::number(id), "-30", "   ", 1);
  EXPECT_EQ(balance(id), 0);

  // Ordered by id so that the addition comes first and the deduction second.
  const Records rows = sql_rows("SELECT points, transaction_type, reference_type, reference_id, notes, balance_after, "
                                "warehouse_id FROM customer_points_transactions WHERE customer_id = ? ORDER BY id",
                                {id});
  // Two rows for four calls: the refused ones left no history. ASSERT ends the test on a mismatch,
  // before rows[1] could be read out of range.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value("transaction_type").toString(), "manual_add");
  EXPECT_EQ(rows[0].value("notes").toString(), "هدية");
  EXPECT_EQ(rows[0].value("reference_type").toString(), "manual");
  EXPECT_TRUE(rows[0].value("reference_id").isNull());
  // Deductions are stored with their sign, so the points column adds up to the balance: 30 - 30 =
  // 0.
  EXPECT_EQ(rows[1].value("points").toLongLong(), -30);
  EXPECT_EQ(rows[1].value("transaction_type").toString(), "manual_deduct");
  // The note given was only spaces, so a default text takes its place; the first row kept its own
  // note, trimmed.
  EXPECT_EQ(rows[1].value("notes").toString(), "تعديل يدوي على النقاط");
  EXPECT_EQ(rows[1].value("balance_after").toLongLong(), 0);
  EXPECT_EQ(rows[1].value("warehouse_id").toLongLong(), 1);

  EXPECT_EQ(service.list_points_transactions("", "manual_deduct").size(), 1);
  // Earned points count the addition alone: 30, although the net of both rows is 0.
  EXPECT_EQ(service.loyalty_summary("ليلى").first().value("earned_points").toLongLong(), 30);

  // A customer with points history can still be deleted here, at a balance of 0. The id comes
  // before the acting user in this call, the reverse of saving and adjusting.
  service.delete_customer(id, testing::acting_administrator());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers WHERE id = ?", {id}).toInt(), 0);
}

}  // namespace
}  // namespace tarnu
