/*
 * Checks password hashing and the default rows that seed_default_data writes. The hashing tests
 * need no database: they cover the format, the handling of salts and one fixed reference value.
 * The seeding tests start from a migrated database and call seed_default_data themselves, once on
 * empty tables and then over rows that are already there. Seeding leaves the commit to its caller,
 * which is why a commit follows each call.
 */
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/seed.h"
#include "support/migrated_db.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

TEST(HashPassword, FormatSaltsAndRecomputation) {
  const PasswordHash a = hash_password("secret");
  const PasswordHash b = hash_password("secret");
  // 64 hex digits are the 32 bytes of a SHA-256 result, and 32 digits are a 16-byte salt.
  EXPECT_EQ(a.password_hash.size(), 64);
  EXPECT_EQ(a.salt.size(), 32);
  EXPECT_EQ(a.password_hash, a.password_hash.toLower());
  EXPECT_EQ(a.salt, a.salt.toLower());
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.password_hash, b.password_hash);
  // Passing the stored salt back in gives the stored hash again, which is what checking a password
  // rests on.
  EXPECT_EQ(hash_password("secret", a.salt).password_hash, a.password_hash);
  // An empty salt counts as none given: both calls make a new one, so the two results differ.
  EXPECT_NE(hash_password("", QString("")).salt, hash_password("", QString("")).salt);

  // Upper-case salt gives the same hash and comes back unchanged.
  const PasswordHash upper = hash_password("secret", a.salt.toUpper());
  // The salt is decoded to bytes before use, so the case of its hex digits has no effect on the
  // hash.
  EXPECT_EQ(upper.password_hash, a.password_hash);
  EXPECT_EQ(upper.salt, a.salt.toUpper());

  EXPECT_TRUE(verify_password("secret", a.password_hash, a.salt));
  EXPECT_FALSE(verify_password("Secret", a.password_hash, a.salt));
  // A stored salt that is not hex makes the check fail quietly, while hash_password throws for
  // such a salt: 0g has a character that is not a hex digit, and abc has an odd number of digits.
  EXPECT_FALSE(verify_password("secret", a.password_hash, "zz"));
  EXPECT_THROW(hash_password("x", "0g"), TarnuException);
  EXPECT_THROW(hash_password("x", "abc"), TarnuException);
}

TEST(HashPassword, MatchesPbkdf2HmacSha256ReferenceValues) {
  // Computed independently (another PBKDF2 implementation) over the UTF-8
  // password, salt bytes 00..0f and 120000 iterations.
  const PasswordHash h = hash_password("كلمة سر", "009e604a6e419cd6a010ed980eea3d8a");
  // Another iteration count, salt decoding or text encoding would change this value, and passwords
  // hashed earlier would no longer verify.
  EXPECT_EQ(h.password_hash, "1d033e84061704c544e4e8b13e474be316d94db465319f7fc75f03a8f10ea5d5");
}

// The fixture adds no default rows of its own, so a test can insert conflicting rows before it
// seeds.
class SeedTest : public testing::MigratedDbTest {
 protected:
  int count(const QString& table) { return db_->execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).scalar().toInt(); }
  QVariant value(const QString& sql) { return db_->execute(sql).scalar(); }
};

TEST_F(SeedTest, InsertsTheDefaultRowsWithTheirExactValues) {
  seed_default_data(*db_);
  db_->commit();

  const QString admin = value("SELECT permissions FROM roles WHERE id = 1").toString();
  EXPECT_TRUE(admin.startsWith("[\"pos.access\", \"price_inquiry.access\", "));
  EXPECT_EQ(QJsonDocument::fromJson(admin.toUtf8()).array().toVariantList().size(), 45);
  EXPECT_EQ(value("SELECT name FROM roles WHERE id = 1"), "مدير النظام");
  // Compared as plain text, so the spacing counts: the list of role 2 has no space after the
  // comma, unlike that of role 1.
  EXPECT_EQ(value("SELECT name || permissions FROM roles WHERE id = 2"), "موظف فرع[\"pos.access\",\"reports.view\"]");
  EXPECT_EQ(value("SELECT name FROM warehouses WHERE id = 1"), "المستودع الرئيسي");

  ASSERT_EQ(DEFAULT_SETTINGS.size(), 33);
  QList<QStringList> settings;
  // The loyalty_ keys and tax_regime are not in DEFAULT_SETTINGS, so they are left out. Ordering
  // by rowid gives insertion order, which allows comparison by position with the list.
  for (const Row& row : db_->execute("SELECT key, value, value_type, description FROM system_settings "
                                     "WHERE key NOT LIKE 'loyalty_%' AND key <> 'tax_regime' ORDER BY rowid"))
    settings.append({row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString()});
  // ASSERT, because the loop below reads 33 entries and a shorter list would be indexed past its
  // end.
  ASSERT_EQ(settings.size(), 33);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(settings[i], QStringList({DEFAULT_SETTINGS[i].key, DEFAULT_SETTINGS[i].value,
                                        DEFAULT_SETTINGS[i].value_type, DEFAULT_SETTINGS[i].description}));
  }
  const auto setting = [this](const char* key) {
    return db_->execute("SELECT value || '|' || value_type FROM system_settings WHERE key = ?", {key}).scalar().toString();
  };
  EXPECT_EQ(setting("allow_negative_stock"), "0|bool");
  EXPECT_EQ(setting("default_tax_rate"), "15|number");
  EXPECT_EQ(setting("pos_default_payment_method"), "نقد|text");
  // In SQL, joining with NULL gives NULL, which would read back here as empty text. The bar in
  // front of text therefore shows that the value is stored as an empty string.
  EXPECT_EQ(setting("pos_customer_display_port"), "|text");
  EXPECT_EQ(setting("pos_cash_drawer_command"), "27,112,0,25,250|text");
  EXPECT_EQ(setting("idle_lock_minutes"), "30|number");
  EXPECT_TRUE(value("SELECT value IS NOT NULL FROM system_settings WHERE key = 'pos_default_printer'").toBool());

  // The inner query sorts by id first, so the joined text also checks which unit has which place.
  EXPECT_EQ(value("SELECT group_concat(name || ':' || symbol, ',') FROM (SELECT * FROM units ORDER BY id)"),
            "حبة:حبة,كرتون:كرتون,علبة:علبة,كجم:كجم,جرام:جرام,متر:متر,لتر:لتر,طقم:طقم,درزن:درزن,كيس:كيس");
  EXPECT_TRUE(value("SELECT name_en FROM units WHERE id = 3").isNull());

  const Record cash = *db_->execute("SELECT * FROM customers WHERE id = 1").fetchone_map();
  EXPECT_EQ(cash["code"], "CASH");
  EXPECT_EQ(cash["name"], "عميل نقدي");
  EXPECT_EQ(cash["phone"], "");
  EXPECT_EQ(cash["address"], "");
  EXPECT_EQ(cash["notes"], "عميل افتراضي للمبيعات النقدية");
  EXPECT_EQ(cash["warehouse_id"], 1);
  EXPECT_EQ(cash["loyalty_points_balance"], 0);
  EXPECT_EQ(cash["is_active"], 1);
}

TEST_F(SeedTest, OnlyInsertsWhatIsMissingAndNeverUpdates) {
  db_->execute("INSERT INTO warehouses (id, name) VALUES (2, 'المستودع الرئيسي')");
  // (Customer 1 refers to warehouse 1 by default; here it already exists.)
  db_->execute("INSERT INTO customers (id, code, name, warehouse_id) VALUES (1, 'CASH', 'x', 2)");
  // An empty list stays empty here. Adding missing codes to role 1 is the task of
  // ensure_admin_permissions, not of seeding.
  db_->execute("INSERT INTO roles (id, name, permissions) VALUES (1, 'مدير النظام', '[]')");
  db_->execute("INSERT INTO system_settings (key, value, value_type) VALUES ('default_tax_rate', '5', 'number')");
  seed_default_data(*db_);
  db_->commit();
  EXPECT_EQ(count("warehouses"), 1);  // the name is taken, so no warehouse 1
  EXPECT_EQ(value("SELECT permissions FROM roles WHERE id = 1"), "[]");
  EXPECT_EQ(value("SELECT value FROM system_settings WHERE key = 'default_tax_rate'"), "5");

  // Renaming warehouse 2 frees the default name, so the next seeding can insert warehouse 1. Unit
  // 10, deleted below, comes back in the same way.
  db_->execute("UPDATE warehouses SET name = 'فرع' WHERE id = 2");
  db_->execute("DELETE FROM units WHERE id = 10");
  db_->commit();
  seed_default_data(*db_);
  db_->commit();
  EXPECT_EQ(value("SELECT name FROM warehouses WHERE id = 1"), "المستودع الرئيسي");
  EXPECT_EQ(value("SELECT name FROM units WHERE id = 10"), "كيس");

  const QStringList tables = {"roles", "warehouses", "system_settings", "units", "customers"};
  // Everything is in place by now, so a third run must leave the row counts as they are.
  QList<int> before;
  for (const QString& t : tables) before.append(count(t));
  seed_default_data(*db_);
  db_->commit();
  for (int i = 0; i < tables.size(); ++i) EXPECT_EQ(count(tables[i]), before[i]) << tables[i].toStdString();
}

}  // namespace
}  // namespace tarnu
