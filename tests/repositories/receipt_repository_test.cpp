/*
 * Checks how receipt vouchers are saved, listed, read and deleted, mostly by looking at the tables
 * behind the repository instead of trusting its return values. A test builds a Record, hands it to
 * create_receipt() and follows the returned id into receipt_vouchers, the customer ledger and the
 * journal, whose rows point back with reference_type 'receipt_voucher' and that id. The fixture's
 * journal() and ledger() helpers do that lookup, so a change of reference type breaks them first.
 * Numbers such as REC-000050 depend on what the same test saved before, so the order of the saves
 * matters.
 */
#include "accounting_pos/repositories/receipt_repository.h"

#include <gtest/gtest.h>

#include "accounting_pos/repositories/customer_repository.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;

class ReceiptRepositoryTest : public tarnu::testing::ProtectedDbTest {
 protected:
  qint64 customer(const QString& name) {
    Record record{{"name", name}};
    return CustomerRepository().create_customer(record);
  }
  // Rows come back in insertion order, which lets the tests read index 0 as the debit line and
  // index 1 as the credit line. The inner joins drop an item whose entry is gone, so an empty
  // result alone does not prove that the items were deleted.
  Records journal(qint64 receipt_id) {
    return sql_rows("SELECT e.description AS entry, a.code, i.debit, i.credit, i.description FROM journal_items i "
                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                    "WHERE e.reference_type = 'receipt_voucher' AND e.reference_id = ? ORDER BY i.id",
                    {receipt_id});
  }
  Records ledger(qint64 receipt_id) {
    return sql_rows("SELECT customer_id, transaction_type, debit, credit, notes FROM customer_transactions "
                    "WHERE reference_type = 'receipt_voucher' AND reference_id = ?",
                    {receipt_id});
  }
  ReceiptRepository repo;
};

TEST_F(ReceiptRepositoryTest, SavesVoucherLedgerRowAndJournalTogether) {
  struct Case {
    bool with_customer;
    QString method;
    QString debit_account;
    QString credit_account;
  };
  // With a customer the credit goes to 1201 and settles what is owed; without one it goes to 4201.
  // The payment method picks the debit side: cash to 1101, bank transfer to 1102.
  const QList<Case> cases{{true, "نقد", "1101", "1201"}, {false, "تحويل بنكي", "1102", "4201"}};
  const qint64 buyer = customer("سالم");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    const QString preview = repo.next_receipt_no();
    // Asking for the next number must not use it up; only a save does. Two calls in a row
    // therefore agree, and the save below gets that same number.
    EXPECT_EQ(repo.next_receipt_no(), preview);
    Record voucher{{"amount", 100}, {"payment_method", c.method}, {"payer_name", "دافع"}};
    if (c.with_customer) voucher.insert("customer_id", buyer);
    const Record ref = repo.create_receipt(voucher);
    EXPECT_EQ(ref.keys(), (QStringList{"id", "receipt_no"}));
    EXPECT_EQ(ref.value("receipt_no").toString(), preview);
    // create_receipt() also writes the number into the Record it was given, which is why a named,
    // changeable voucher is passed.
    EXPECT_EQ(voucher.value("receipt_no").toString(), preview);
    const qint64 id = ref.value("id").toLongLong();

    const Record stored = sql_rows("SELECT * FROM receipt_vouchers WHERE id = ?", {id}).first();
    // The voucher named no warehouse, reference or date, so these checks cover the values filled
    // in by default.
    EXPECT_EQ(stored.value("warehouse_id").toLongLong(), 1);
    EXPECT_EQ(stored.value("sync_status").toString(), "pending");
    EXPECT_EQ(stored.value("reference_no").toString(), "");
    EXPECT_FALSE(stored.value("receipt_date").toString().isEmpty());

    const Records rows = ledger(id);
    if (c.with_customer) {
      ASSERT_EQ(rows.size(), 1);
      EXPECT_EQ(rows[0].value("customer_id").toLongLong(), buyer);
      EXPECT_EQ(rows[0].value("transaction_type").toString(), "receipt");
      EXPECT_DOUBLE_EQ(rows[0].value("debit").toDouble(), 0.0);
      EXPECT_DOUBLE_EQ(rows[0].value("credit").toDouble(), 100.0);
      EXPECT_EQ(rows[0].value("notes").toString(), preview);
    } else {
      EXPECT_TRUE(rows.isEmpty());
    }
    const Records lines = journal(id);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value("entry").toString(), "سند قبض " + preview);
    EXPECT_EQ(lines[0].value("code").toString(), c.debit_account);
    EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 100.0);
    EXPECT_EQ(lines[1].value("code").toString(), c.credit_account);
    EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), 100.0);
    EXPECT_EQ(lines[0].value("description").toString(), preview);
    EXPECT_EQ(lines[1].value("description").toString(), preview);
  }
}

TEST_F(ReceiptRepositoryTest, RequestedNumbersAndRoundingOfTheJournal) {
  // The spaces around the typed number are trimmed, and later numbering carries on from it: 000050
  // is typed, so the next automatic number is 000051.
  Record typed{{"receipt_no", " REC-000050 "}, {"amount", 10.12345}, {"payment_method", "نقد"}};
  EXPECT_EQ(repo.create_receipt(typed).value("receipt_no").toString(), "REC-000050");
  Record next{{"amount", 5}, {"payment_method", "نقد"}};
  EXPECT_EQ(repo.create_receipt(next).value("receipt_no").toString(), "REC-000051");
  // A number already used is replaced by the next free one.
  Record reused{{"receipt_no", "REC-000050"}, {"amount", 0.0004}, {"payment_method", "نقد"}};
  const Record ref = repo.create_receipt(reused);
  EXPECT_EQ(ref.value("receipt_no").toString(), "REC-000052");

  // The voucher keeps the amount its entry posts, so the books never drift apart.
  const qint64 first = sql_value("SELECT id FROM receipt_vouchers WHERE receipt_no = 'REC-000050'").toLongLong();
  // 10.12345 is cut to three decimals before it is stored, giving 10.123 in the voucher and on
  // both journal lines.
  EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM receipt_vouchers WHERE id = ?", {first}).toDouble(), 10.123);
  const Records lines = journal(first);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 10.123);
  EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), 10.123);
  // An amount that rounds to nothing is kept without a journal entry.
  EXPECT_TRUE(journal(ref.value("id").toLongLong()).isEmpty());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 3);
}

TEST_F(ReceiptRepositoryTest, CustomerLedgerAndReceivablesMoveByTheSameRoundedAmount) {
  const qint64 buyer = customer("سالم");
  // 0.0004 rounds to 0 and still leaves one ledger row with a credit of 0, although no journal
  // entry goes with it. 3.0005 sits at the edge of the third decimal, so the expected value comes
  // from round3() and not from a literal.
  for (const double amount : {10.12345, 0.0004, 3.0005}) {
    Record voucher{{"amount", amount}, {"payment_method", "نقد"}, {"customer_id", buyer}};
    const qint64 id = repo.create_receipt(voucher).value("id").toLongLong();
    ASSERT_EQ(ledger(id).size(), 1);
    EXPECT_DOUBLE_EQ(ledger(id)[0].value("credit").toDouble(), round3(amount));
  }
  const double ledger_total = sql_value("SELECT SUM(credit) FROM customer_transactions").toDouble();
  const double posted = sql_value("SELECT SUM(i.credit) FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                                  "WHERE a.code = '1201'").toDouble();
  // Both totals are sums of doubles, possibly added in another order, hence the small tolerance.
  EXPECT_NEAR(ledger_total, posted, 1e-9);
  // Not-a-number is refused as a user error before it can reach either total.
  Record endless{{"amount", std::nan("")}, {"payment_method", "نقد"}, {"customer_id", buyer}};
  EXPECT_THROW(repo.create_receipt(endless), UserError);
}

TEST_F(ReceiptRepositoryTest, FailedSaveLeavesNothingAndKeepsTheNumber) {
  const QString preview = repo.next_receipt_no();
  Record no_amount{{"payment_method", "نقد"}};
  // Three saves fail in different ways: a missing amount, a negative one, and a customer id that
  // does not exist, which surfaces as a DatabaseError. After all of them the tables must be empty
  // and the previewed number still free.
  EXPECT_THROW(repo.create_receipt(no_amount), UserError);
  Record negative{{"amount", -5}, {"payment_method", "نقد"}};
  EXPECT_ANY_THROW(repo.create_receipt(negative));
  Record unknown_customer{{"amount", 5}, {"payment_method", "نقد"}, {"customer_id", 999}};
  EXPECT_THROW(repo.create_receipt(unknown_customer), DatabaseError);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'receipt_voucher'").toInt(), 0);
  EXPECT_EQ(repo.next_receipt_no(), preview);
}

TEST_F(ReceiptRepositoryTest, ListShowsReadableCustomerNamesSearchesAndFilters) {
  const qint64 buyer = customer("مؤسسة النور");
  const qint64 warehouse2 = testing::new_warehouse("فرع");
  // The typed payer name must give way to the customer's registered name in the list.
  Record a{{"amount", 10}, {"payment_method", "نقد"}, {"customer_id", buyer}, {"payer_name", "غير مهم"}};
  Record b{{"amount", 20}, {"payment_method", "نقد"}, {"payer_name", "خالد"}, {"reference_no", "520"},
           {"warehouse_id", warehouse2}};
  // The notes hold the same word as the first receipt's customer name, so a search that looked
  // into notes would return this receipt too.
  Record c{{"amount", 30}, {"payment_method", "نقد"}, {"payer_name", "Omar"}, {"notes", "النور"}};
  const qint64 id_a = repo.create_receipt(a).value("id").toLongLong();
  const qint64 id_b = repo.create_receipt(b).value("id").toLongLong();
  const qint64 id_c = repo.create_receipt(c).value("id").toLongLong();

  const auto ids = [](const Records& rows) {
    QList<qint64> out;
    for (const Record& row : rows) out << row.value("id").toLongLong();
    return out;
  };
  // A search of blanks only filters nothing, and the newest receipt comes first.
  const Records all = repo.list_receipts("  ");
  EXPECT_EQ(ids(all), (QList<qint64>{id_c, id_b, id_a}));
  EXPECT_EQ(all.last().value("payer_name").toString(), "مؤسسة النور");
  EXPECT_EQ(all.last().keys(), (QStringList{"amount", "customer_id", "id", "notes", "payer_name", "payment_method",
                                           "receipt_date", "receipt_no", "reference_no"}));

  EXPECT_EQ(ids(repo.list_receipts("النور")), QList<qint64>{id_a});  // notes are not searched
  // The underscore stands for any one character, so 5_0 finds the reference 520.
  EXPECT_EQ(ids(repo.list_receipts("5_0")), QList<qint64>{id_b});    // LIKE wildcard kept
  EXPECT_EQ(ids(repo.list_receipts("omar")), QList<qint64>{id_c});
  EXPECT_EQ(ids(repo.list_receipts(repo.list_receipts().first().value("receipt_no").toString())),
            QList<qint64>{id_c});
  EXPECT_EQ(ids(repo.list_receipts("", warehouse2)), QList<qint64>{id_b});
  // Warehouse 0 means no warehouse filter, not a warehouse with id 0.
  EXPECT_EQ(repo.list_receipts("", 0).size(), 3);
}

TEST_F(ReceiptRepositoryTest, ReadAndDelete) {
  const qint64 buyer = customer("هند");
  Record voucher{{"amount", 40}, {"payment_method", "نقد"}, {"customer_id", buyer}};
  const qint64 id = repo.create_receipt(voucher).value("id").toLongLong();
  const auto read = repo.get_receipt(id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->value("customer_name").toString(), "هند");
  EXPECT_EQ(read->value("customer_code").toString(), "C000001");
  EXPECT_DOUBLE_EQ(read->value("amount").toDouble(), 40.0);
  EXPECT_FALSE(repo.get_receipt(id + 100).has_value());

  repo.delete_receipt(id);
  EXPECT_FALSE(repo.get_receipt(id).has_value());
  EXPECT_TRUE(ledger(id).isEmpty());
  EXPECT_TRUE(journal(id).isEmpty());
  // journal() cannot see items left without their entry, so the left join counts them directly.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_items i LEFT JOIN journal_entries e ON e.id = i.entry_id "
                      "WHERE e.id IS NULL").toInt(), 0);
  // Deleting a receipt that is already gone is accepted silently.
  EXPECT_NO_THROW(repo.delete_receipt(id));
}

}  // namespace
}  // namespace tarnu
