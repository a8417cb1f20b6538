/*
 * Runs the supplier service against a test database and checks what it stores, refuses and
 * returns. A save goes in as a Record that the service also writes back into, so the tests compare
 * the caller's record with the row read by SQL. Later tests follow a supplier's balance into the
 * ledger account 2101, then its deletion into the audit log. The last one sets deletions against
 * other writers, because audit rows form a hash chain that must stay unbroken whoever writes next.
 */
#include "accounting_pos/services/supplier_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

#include "accounting_pos/repositories/audit_repository.h"
#include "accounting_pos/utils/audit_logger.h"
#include "repositories/books_test_fixture.h"
#include "repositories/sales_test_fixture.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;
using testing::user_error_of;

// Each test gets its own fixture object, so codes start again from S000001 and the expected
// numbers depend on the order of saves inside one test.
class SupplierServiceTest : public testing::BooksTest {
 protected:
  // Leaves the code key out altogether when none is given, which is how a new supplier asks for
  // the next code of the series.
  qint64 add(const QString& name, const QVariant& code = QVariant()) {
    Record record{{"name", name}};
    if (code.isValid()) record["code"] = code;
    return service.save_supplier(tarnu::testing::acting_administrator(), record);
  }
  // Reads the column directly, so a code is checked as stored and not as the service reports it.
  static QString code_of(qint64 id) {
    return sql_value("SELECT code FROM suppliers WHERE id = ?", {id}).toString();
  }

  SupplierService service;
};

TEST_F(SupplierServiceTest, TemplateCarriesTheNextCodeWithoutTakingIt) {
  const Record blank = service.new_supplier_template();
  EXPECT_EQ(blank.keys(), (QStringList{"address", "balance", "code", "credit_limit", "id", "is_active", "name", "notes",
                                       "opening_balance", "phone", "tax_number", "transactions"}));
  EXPECT_EQ(blank["code"].toString(), "S000001");
  EXPECT_TRUE(blank["id"].isNull());
  EXPECT_EQ(blank["is_active"], QVariant(true));
  EXPECT_TRUE(blank["transactions"].toList().isEmpty());
  // Asking twice gives the same code: a template reserves nothing, and a code is taken by a save
  // alone.
  EXPECT_EQ(service.new_supplier_template()["code"].toString(), "S000001");

  // Someone else saves first: the untouched blank record takes the next free code.
  add("أول");
  // The copy still carries S000001, which the save just above has taken, so saving it must move on
  // to S000002.
  Record record = blank;
  record["name"] = "  ثاني  ";
  const qint64 id = service.save_supplier(tarnu::testing::acting_administrator(), record);
  EXPECT_EQ(code_of(id), "S000002");
  // The save corrects the caller's own record too: the code it really got and the name without its
  // outer blanks.
  EXPECT_EQ(record["code"].toString(), "S000002");
  EXPECT_EQ(record["name"].toString(), "ثاني");
}

// A typed code shaped like the series, S and six digits, is replaced by the next free one, while
// other shapes are kept as typed. The cases build on each other, so their order matters: S12 is
// kept and raises the series to 12, the empty code then gets S000013, and the second S12, now
// taken, gets S000014. The lower case s000123 does not count, or the empty code would have become
// S000124.
TEST_F(SupplierServiceTest, CodesOfTheAutomaticFormAreLeftToTheSeries) {
  add("تاجر");
  struct Case {
    const char* name;
    QString typed;
    QString stored;
  } cases[] = {
      {"automatic with blanks", "  S000123  ", "S000002"},
      {"Arabic-Indic digits", QStringLiteral("S٠٠٠١٢٣"), "S000003"},
      {"short code kept", "S12", "S12"},  // and the series counts on from it
      {"lower case kept", "s000123", "s000123"},
      {"empty takes the series", "", "S000013"},
      {"taken code replaced", "S12", "S000014"},
      {"seven digits kept", "S1234567", "S1234567"},
  };
  for (const Case& test : cases) {
    Record record{{"name", "مورد"}, {"code", test.typed}};
    const qint64 id = service.save_supplier(tarnu::testing::acting_administrator(), record);
    EXPECT_EQ(code_of(id), test.stored) << test.name;
    EXPECT_EQ(record["code"].toString(), test.stored) << test.name;
  }
  // The first supplier keeps its code through all the replacements.
  EXPECT_EQ(code_of(1), "S000001");
}

// A record with several faults reports the first check it fails: the code and the name are both
// blank in the first case, and the message is about the code. A missing code is refused for an
// existing supplier, while a new one would be given the next.
TEST_F(SupplierServiceTest, ChecksComeInTheirOrderAndAnExistingIdIsReturnedAsAnInteger) {
  const qint64 id = add("قديم");
  struct Case {
    const char* name;
    Record record;
    QString message;
  } cases[] = {
      {"code before name", {{"id", id}, {"code", " "}, {"name", ""}}, "رمز المورد مطلوب"},
      {"existing without code", {{"id", id}, {"name", "x"}}, "رمز المورد مطلوب"},
      {"blank name", {{"name", "   "}}, "اسم المورد مطلوب"},
      {"no name", {{"code", "S9"}}, "اسم المورد مطلوب"},
      {"junk id", {{"id", "abc"}, {"code", "S9"}, {"name", "x"}}, "قيمة غير صحيحة للحقل رقم السجل: abc"},
      {"unknown id", {{"id", 999}, {"code", "S9"}, {"name", "x"}}, "المورد غير موجود"},
      {"junk opening balance", {{"name", "x"}, {"opening_balance", "many"}}, "قيمة غير صحيحة للحقل الرصيد الافتتاحي: many"},
      {"junk credit limit", {{"name", "x"}, {"credit_limit", "1e999"}}, "قيمة غير صحيحة للحقل حد الائتمان: 1e999"},
  };
  // The loop variable is not const because save_supplier writes into the record it is handed.
  for (Case& test : cases)
    EXPECT_EQ(
        user_error_of([&] { service.save_supplier(tarnu::testing::acting_administrator(), test.record); }),
        test.message)
        << test.name;
  // None of the refused saves left a row behind; the one counted is the supplier added at the top.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers").toInt(), 1);

  // Any non-empty code of an existing supplier stays, whatever its form.
  Record finer{{"id", QString::number(id)}, {"code", " S000777 "}, {"name", " جديد "}, {"opening_balance", "12.3456"}};
  // Four decimals in a field that takes two are refused, not rounded. The same edit with 12.35
  // goes through below.
  EXPECT_EQ(user_error_of([&] { service.save_supplier(tarnu::testing::acting_administrator(), finer); }),
            "الرصيد الافتتاحي: الرقم 12.3456 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء");
  Record edit{{"id", QString::number(id)}, {"code", " S000777 "}, {"name", " جديد "}, {"opening_balance", "12.35"}};
  // The id went in as text and comes back equal to the integer id.
  EXPECT_EQ(service.save_supplier(tarnu::testing::acting_administrator(), edit), id);
  EXPECT_EQ(code_of(id), "S000777");
  EXPECT_EQ(sql_value("SELECT name FROM suppliers WHERE id = ?", {id}).toString(), "جديد");
  // Stored as the opening entry posts it, in the currency's unit, so
  // payables equal the ledger.
  EXPECT_EQ(sql_value("SELECT opening_balance FROM suppliers WHERE id = ?", {id}).toDouble(), 12.35);
  // What is owed to a supplier is a credit, so the account's net is negative and its sign is
  // turned for the comparison.
  EXPECT_EQ(-account_net("2101"), 12.35);

  // A code another supplier has is the database's refusal.
  const qint64 other = add("آخر");
  Record clash{{"id", other}, {"code", "S000777"}, {"name", "آخر"}};
  // Unlike a new supplier's taken code, which is replaced, an existing supplier's clash makes the
  // save throw.
  EXPECT_THROW(service.save_supplier(tarnu::testing::acting_administrator(), clash), std::exception);
}

TEST_F(SupplierServiceTest, LoadAddsTheAccountRowsNewestFirst) {
  EXPECT_EQ(user_error_of([&] { service.load_supplier(999); }), "المورد غير موجود");
  Record record{{"name", "مورد"}, {"opening_balance", 50}};
  const qint64 id = service.save_supplier(tarnu::testing::acting_administrator(), record);
  // Five rows more than the 200 that a load returns, each a debit of 1 with its number in the
  // notes.
  for (int i = 1; i <= 205; ++i)
    testing::sql_exec("INSERT INTO supplier_transactions (supplier_id, transaction_type, reference_type, reference_id, "
                      "debit, credit, notes) VALUES (?, 'payment', 'payment_voucher', ?, 1, 0, ?)",
                      {id, i, QString::number(i)});
  const Record loaded = service.load_supplier(id);
  const QVariantList rows = loaded["transactions"].toList();
  ASSERT_EQ(rows.size(), 200);
  EXPECT_EQ(rows.first().toMap()["notes"].toString(), "205");
  // The balance counts all 205 payments and not just the 200 rows listed: 50 - 205 = -155. From
  // the listed rows alone it would be -150.
  EXPECT_DOUBLE_EQ(loaded["balance"].toDouble(), 50 - 205);
  EXPECT_EQ(service.list_suppliers().size(), 1);
  EXPECT_EQ(service.list_suppliers("لا أحد").size(), 0);

  service.delete_supplier(id, testing::acting_administrator());
  EXPECT_EQ(service.list_suppliers().size(), 0);
  // The opening balance of 50 no longer weighs on the account once its supplier is deleted.
  EXPECT_DOUBLE_EQ(account_net("2101"), 0);
}

// A deletion with its audit row: refused without the right, for an unknown
// id and while documents name the supplier; otherwise one row is written.
TEST_F(SupplierServiceTest, DeletionWithItsAuditRowIsCheckedFirst) {
  const QVariantMap boss{{"id", testing::insert_test_user("boss", "Secret123", 1, "Boss")},
                         {"username", "boss"}, {"role_id", 1}, {"full_name", "Boss"}};
  const qint64 clerk = testing::insert_test_user("clerk", "Secret123", 2, "Clerk");
  // The right to manage suppliers does not include deleting them, so the clerk is still refused
  // below.
  testing::grant_rights(clerk, {"suppliers.manage"});
  const qint64 boss_id = boss.value("id").toLongLong();
  const qint64 id = add("مورد");
  struct Case {
    qint64 user;
    qint64 supplier;
    const char* message;
  };
  const Case cases[] = {
      {clerk, id, "ليست لديك صلاحية هذا الإجراء: حذف الموردين"},
      {0, id, "المستخدم المنفذ غير موجود"},
      {boss_id, 999999, "المورد غير موجود"},
      {boss_id, -1, "المورد غير موجود"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(user_error_of([&] { service.delete_supplier(c.supplier, c.user); }), QString::fromUtf8(c.message));
  // One voucher naming the supplier is enough to block the deletion; once it is removed, the same
  // call succeeds.
  sql_exec("INSERT INTO payment_vouchers (payment_no, supplier_id, amount) VALUES ('PV-1', ?, 5)", {id});
  EXPECT_EQ(user_error_of([&] { service.delete_supplier(id, boss_id); }), "لا يمكن حذف المورد لوجود مستندات مرتبطة به");
  sql_exec("DELETE FROM payment_vouchers");
  service.delete_supplier(id, boss_id);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE id = ?", {id}).toInt(), 0);
  // Joining the columns with || checks them in one comparison, and a NULL in any of them would
  // make the whole value NULL. The old value is the deleted supplier's name.
  EXPECT_EQ(sql_value("SELECT action || '|' || entity_type || '|' || description || '|' || old_value FROM audit_logs "
                      "WHERE entity_type = 'supplier'")
                .toString(),
            "delete|supplier|حذف مورد|مورد");
}


TEST_F(SupplierServiceTest, DeletionsWhileOthersWriteAuditRowsKeepOneChain) {
  const QVariantMap boss{{"id", testing::insert_test_user("boss", "Secret123", 1, "Boss")},
                         {"username", "boss"}, {"role_id", 1}, {"full_name", "Boss"}};
  // Another device's audit row, written and not yet committed, while a
  // deletion runs: the deletion must wait for it before reading the newest hash.
  const qint64 first = add(QStringLiteral("مورد أول"));
  ConnectionPtr other = get_local_connection();
  // Takes SQLite's write lock at once, so the deletion meets a writer already at work. If it read
  // the newest hash before that commit, two audit rows would follow the same predecessor and the
  // chain would break.
  other->execute("BEGIN IMMEDIATE");
  append_audit_row(*other, "update", "setting", QVariant(), QString(), "تغيير إعداد", QVariant(), QString(), "Boss");
  testing::race_against_commit(*other, [&] { service.delete_supplier(first, boss.value("id").toLongLong()); });
  EXPECT_EQ(AuditRepository().verify_integrity(), (IntegrityResult{true, std::nullopt}));

  // Many deletions while another thread keeps writing audit rows.
  QList<qint64> ids;
  for (int i = 0; i < 40; ++i) ids << add(QStringLiteral("مورد %1").arg(i));
  std::atomic<bool> done{false};
  // An exception leaving a thread's function would end the whole process, so the writer keeps it
  // here and the test rethrows it after the join, when no other thread can touch it.
  std::exception_ptr failure;
  std::thread writer([&] {
    try {
      while (!done.load()) {
        log_sensitive_action(boss, QStringLiteral("update"), QStringLiteral("setting"), std::nullopt, QString(),
                             QStringLiteral("تغيير إعداد"));
      }
    } catch (...) {
      failure = std::current_exception();
    }
  });
  for (const qint64 id : ids) service.delete_supplier(id, boss.value("id").toLongLong());
  done = true;
  writer.join();
  if (failure) std::rethrow_exception(failure);
  // The pattern also matches the supplier deleted in the first half, so all 41 must be gone.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE name LIKE 'مورد %'").toInt(), 0);
  // 40 deletions here and the one before make 41 rows; the writer's rows are of type setting and
  // are not counted.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'supplier'").toInt(), ids.size() + 1);
  EXPECT_EQ(AuditRepository().verify_integrity(), (IntegrityResult{true, std::nullopt}));
}

}  // namespace
}  // namespace tarnu
