/*
 * Runs the supplier repository against a prepared database and checks both what its methods return
 * and what they leave in the tables. Tests create suppliers through the repository, add ledger
 * rows or switch flags with direct SQL, then read back lists, balances, codes and journal lines. A
 * supplier, its claimed code and the journal entry for its opening balance belong together: a
 * refused call has to leave them as they were.
 */
#include "accounting_pos/repositories/supplier_repository.h"

#include <gtest/gtest.h>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// Expected values such as code S000001 or supplier id 4 hold only if a test starts with no
// suppliers and an unused code counter.
class SupplierRepositoryTest : public tarnu::testing::PreparedDbTest {
 protected:
  SupplierRepository repo;

  // An invalid QVariant leaves its key out, so the repository sees an absent field rather than a
  // null one. The code that create_supplier writes back lands in the local record and is dropped,
  // so tests that check it build their own Record.
  qint64 create(const QString& name, const QVariant& code = QVariant(), const QVariant& opening = QVariant(),
                const QVariant& phone = QVariant()) {
    Record supplier{{"name", name}};
    if (code.isValid()) supplier["code"] = code;
    if (opening.isValid()) supplier["opening_balance"] = opening;
    if (phone.isValid()) supplier["phone"] = phone;
    return repo.create_supplier(supplier);
  }

  static void ledger(qint64 supplier_id, double debit, double credit) {
    sql_exec("INSERT INTO supplier_transactions (supplier_id, transaction_type, reference_type, reference_id, "
             "debit, credit, notes) VALUES (?, 'payment', 'payment_voucher', 1, ?, ?, 'x')",
             {supplier_id, debit, credit});
  }

  // "code:debit/credit" of the opening entry, in line order.
  static QStringList opening_lines(qint64 supplier_id) {
    QStringList out;
    // Collects the lines of every opening entry tied to this supplier, so an old entry left behind
    // by an update would show as extra strings.
    for (const Record& r : sql_rows("SELECT a.code, i.debit, i.credit FROM journal_items i "
                                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                    "WHERE e.reference_type = 'supplier_opening' AND e.reference_id = ? ORDER BY i.id",
                                    {supplier_id})) {
      out << QStringLiteral("%1:%2/%3").arg(r["code"].toString(), format_g(r["debit"].toDouble()),
                                             format_g(r["credit"].toDouble()));
    }
    return out;
  }
};

TEST_F(SupplierRepositoryTest, ListMatchesCodeNameOrPhoneAndBlankListsEveryone) {
  create("مؤسسة النور", "S000001", QVariant(), "0551234567");
  create("شركة الأمل", "S000002");  // no phone
  const qint64 inactive = create("Delta Trading", "S000003");
  sql_exec("UPDATE suppliers SET is_active = 0 WHERE id = ?", {inactive});

  // Terms are trimmed, match inside a field and ignore Latin case, so " 1234 " finds the phone
  // 0551234567 and "delta" finds Delta Trading, although it is inactive. S000002 has no phone, and
  // a null there must not keep its code or name from matching.
  struct Case {
    QString term;
    QStringList codes;
  } cases[] = {
      {"", {"S000001", "S000002", "S000003"}},
      {"   ", {"S000001", "S000002", "S000003"}},
      {"النور", {"S000001"}},
      {" 1234 ", {"S000001"}},
      {"S000002", {"S000002"}},
      {"delta", {"S000003"}},
      {"الأمل", {"S000002"}},
      {"S00000_", {"S000001", "S000002", "S000003"}},  // "_" stays a wildcard
      {"لا يوجد", {}},
  };
  for (const Case& test : cases) {
    QStringList codes;
    for (const Record& r : repo.list_suppliers(test.term)) codes << r["code"].toString();
    EXPECT_EQ(codes, test.codes) << test.term.toStdString();
  }
}

TEST_F(SupplierRepositoryTest, BalanceIsOpeningPlusCreditsMinusDebitsOverAllRows) {
  const qint64 id = create("مورد", QVariant(), 10);
  const qint64 plain = create("مورد بلا حركات", QVariant(), 7.5);
  ledger(id, 0, 100);  // credit purchase
  ledger(id, 40, 0);   // payment
  EXPECT_DOUBLE_EQ(repo.get_supplier(id)->value("balance").toDouble(), 70.0);
  // With no ledger rows the sum has to count as zero; a null sum would wipe out the opening 7.5.
  EXPECT_DOUBLE_EQ(repo.get_supplier(plain)->value("balance").toDouble(), 7.5);
  EXPECT_DOUBLE_EQ(repo.list_suppliers().first()["balance"].toDouble(), 70.0);
  EXPECT_FALSE(repo.get_supplier(9999).has_value());

  // The statement shows the 200 most recent rows; the balance counts them all.
  local_session([&](Connection& c) {
    // Each row credits 1, so the balance becomes 70 + 205 = 275. Adding up just the 200 rows of
    // the statement would give 10 + 200 = 210.
    for (int i = 0; i < 205; ++i) {
      c.execute("INSERT INTO supplier_transactions (supplier_id, transaction_type, debit, credit, notes) "
                "VALUES (?, 'purchase_invoice', 0, 1, ?)",
                {id, QString::number(i)});
    }
  });
  const Records rows = repo.get_transactions(id);
  ASSERT_EQ(rows.size(), 200);
  // Newest comes first, so the notes run from "204" down to "5".
  EXPECT_EQ(rows.first()["notes"].toString(), "204");
  EXPECT_EQ(rows.first().keys(), (QStringList{"credit", "debit", "notes", "reference_id", "reference_no",
                                              "reference_type", "transaction_date", "transaction_type"}));
  EXPECT_DOUBLE_EQ(repo.get_supplier(id)->value("balance").toDouble(), 275.0);
}

TEST_F(SupplierRepositoryTest, CreateClaimsTheCodeAndWritesItBack) {
  Record first{{"name", "أ"}};
  const qint64 id = repo.create_supplier(first);
  EXPECT_EQ(first["code"].toString(), "S000001");
  EXPECT_EQ(repo.get_supplier(id)->value("code").toString(), "S000001");
  EXPECT_EQ(repo.get_supplier(id)->value("sync_status").toString(), "pending");
  EXPECT_EQ(repo.get_supplier(id)->value("is_active").toLongLong(), 1);

  // A taken code is no error on creation: the next one from the counter replaces it. An update
  // with a taken code throws instead.
  Record duplicate{{"name", "ب"}, {"code", "S000001"}};
  repo.create_supplier(duplicate);
  EXPECT_EQ(duplicate["code"].toString(), "S000002");

  // A free code beyond the counter is kept and moves the counter past it.
  Record ahead{{"name", "ج"}, {"code", " S000050 "}};
  repo.create_supplier(ahead);
  EXPECT_EQ(ahead["code"].toString(), "S000050");
  EXPECT_EQ(repo.next_code(), "S000051");
  EXPECT_EQ(repo.next_code(), "S000051");  // a preview consumes nothing

  // A failed creation (no name) rolls the claimed code back.
  Record nameless{{"phone", "1"}};
  EXPECT_THROW(repo.create_supplier(nameless), UserError);
  EXPECT_EQ(repo.next_code(), "S000051");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers").toInt(), 3);
}

TEST_F(SupplierRepositoryTest, UpdateWritesAsGivenAndRefusesATakenCode) {
  const qint64 a = create("أ", "S000001", 100);
  create("ب", "S000002");
  Record changed{{"code", "A-7"}, {"name", "أ معدل"}, {"is_active", false}, {"credit_limit", 500}, {"opening_balance", 100}};
  repo.update_supplier(a, changed);
  const Record stored = *repo.get_supplier(a);
  EXPECT_EQ(stored["code"].toString(), "A-7");
  EXPECT_EQ(stored["is_active"].toLongLong(), 0);
  EXPECT_EQ(stored["phone"].toString(), "");
  EXPECT_DOUBLE_EQ(stored["credit_limit"].toDouble(), 500);
  // The two creations used S000001 and S000002; renaming the first to A-7 leaves the counter at 3.
  EXPECT_EQ(repo.next_code(), "S000003");  // update never claims
  // The description holds the supplier's code, so the entry has to follow a code change even
  // though the amount stays 100.
  EXPECT_EQ(sql_value("SELECT description FROM journal_entries WHERE reference_type = 'supplier_opening' "
                      "AND reference_id = ?", {a}).toString(),
            "رصيد افتتاحي مورد A-7");

  // The opening balance differs too, 300 against the stored 100, to show that the failed update
  // leaves the journal lines alone as well.
  Record taken{{"code", "S000002"}, {"name", "أ"}, {"opening_balance", 300}};
  EXPECT_THROW(repo.update_supplier(a, taken), IntegrityError);
  EXPECT_EQ(repo.get_supplier(a)->value("code").toString(), "A-7");
  EXPECT_EQ(opening_lines(a), (QStringList{"3201:100/0", "2101:0/100"}));

  Record codeless{{"name", "أ"}};
  EXPECT_THROW(repo.update_supplier(a, codeless), UserError);

  // No row: nothing is posted for it.
  try {
    // An UPDATE that matches no row is not an SQL error, so the repository has to detect the
    // absent supplier itself.
    repo.update_supplier(999, Record{{"code", "S000999"}, {"name", "لا أحد"}, {"opening_balance", 40}});
    ADD_FAILURE() << "an unknown supplier was updated";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "المورد غير موجود");
  }
  EXPECT_TRUE(opening_lines(999).isEmpty());
}

TEST_F(SupplierRepositoryTest, OpeningBalanceEntryFollowsTheOpeningBalance) {
  // A positive opening debits 3201 and credits 2101; a negative one swaps the accounts and posts
  // the absolute amount, debit line still first. Amounts are rounded to three decimals: 12.3456 is
  // posted as 12.346, while 0.0004 rounds to 0 and posts nothing.
  struct Case {
    QVariant opening;
    QStringList lines;
  } cases[] = {
      {250, {"3201:250/0", "2101:0/250"}},
      {-80, {"2101:80/0", "3201:0/80"}},
      {QString(" 12.3456 "), {"3201:12.346/0", "2101:0/12.346"}},
      {0.0004, {}},
      {0, {}},
      {QVariant(), {}},
  };
  for (const Case& test : cases) {
    const qint64 id = create("مورد", QVariant(), test.opening);
    EXPECT_EQ(opening_lines(id), test.lines) << test.opening.toString().toStdString();
  }
  // The tiny opening balance still counts in the balance.
  EXPECT_DOUBLE_EQ(repo.get_supplier(4)->value("balance").toDouble(), 0.0004);

  const qint64 id = create("مورد", "S000100", 100);
  // Kept to show that the update replaces the entry: afterwards no row has this id, and the lines
  // for 120 belong to another one.
  const qint64 first_entry = sql_value("SELECT id FROM journal_entries WHERE reference_type = 'supplier_opening' "
                                       "AND reference_id = ?", {id}).toLongLong();
  repo.update_supplier(id, Record{{"code", "S000100"}, {"name", "مورد"}, {"opening_balance", 120}});
  EXPECT_EQ(opening_lines(id), (QStringList{"3201:120/0", "2101:0/120"}));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE id = ?", {first_entry}).toInt(), 0);
  repo.update_supplier(id, Record{{"code", "S000100"}, {"name", "مورد"}, {"opening_balance", 0}});
  EXPECT_TRUE(opening_lines(id).isEmpty());
}

TEST_F(SupplierRepositoryTest, BadOpeningBalanceOrMissingAccountKeepsNothing) {
  EXPECT_THROW(create("مورد", QVariant(), QString("abc")), UserError);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers").toInt(), 0);

  // With 3201 inactive the opening of 50 cannot be posted. The supplier row and the claimed code
  // have to be undone with it, so the next code is still S000001.
  sql_exec("UPDATE accounts SET is_active = 0 WHERE code = '3201'");
  EXPECT_THROW(create("مورد", QVariant(), 50), JournalPostingError);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers").toInt(), 0);
  EXPECT_EQ(repo.next_code(), "S000001");
}

TEST_F(SupplierRepositoryTest, DeleteIsRefusedWhileADocumentNamesTheSupplier) {
  const qint64 used = create("مستخدم", QVariant(), 30);
  // Even a cancelled invoice counts as use.
  sql_exec("INSERT INTO purchase_invoices (invoice_no, supplier_id, status) VALUES ('PINV-000001', ?, 'cancelled')",
           {used});
  EXPECT_THROW(repo.delete_supplier(used), UserError);  // in use: refused before the database
  EXPECT_TRUE(repo.get_supplier(used).has_value());
  EXPECT_EQ(opening_lines(used).size(), 2);

  const qint64 free = create("حر", QVariant(), 30);
  // A ledger row alone does not block deletion; it goes with the supplier, as does the opening
  // entry.
  ledger(free, 5, 0);
  repo.delete_supplier(free);
  EXPECT_FALSE(repo.get_supplier(free).has_value());
  EXPECT_TRUE(opening_lines(free).isEmpty());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM supplier_transactions WHERE supplier_id = ?", {free}).toInt(), 0);
}

}  // namespace
}  // namespace tarnu
