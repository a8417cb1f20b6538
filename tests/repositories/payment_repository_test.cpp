/*
 * Saves payment vouchers and follows each one into the rows made with it: the voucher, a supplier
 * ledger row when a supplier is named, and a two-line journal entry. The fixture's ledger helper
 * and journal_lines find those rows by the payment_voucher reference and the voucher's id. Amounts
 * are rounded to three decimals, and the same rounded figure must appear in each place. A failed
 * save must leave no rows and keep the next number free, and a delete must remove the related rows
 * as well.
 */
#include "accounting_pos/repositories/payment_repository.h"

#include <gtest/gtest.h>

#include "accounting_pos/repositories/supplier_repository.h"
#include "repositories/books_test_fixture.h"
#include "repositories/catalog_test_helpers.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

class PaymentRepositoryTest : public testing::BooksTest {
 protected:
  // Saves a supplier with nothing but a name and returns its id, for vouchers that need a ledger
  // row.
  static qint64 supplier(const QString& name) {
    Record record{{"name", name}};
    return SupplierRepository().create_supplier(record);
  }
  // Reads the supplier rows that belong to one voucher. An empty result means that the voucher
  // touched no supplier ledger.
  static Records ledger(qint64 payment_id) {
    return sql_rows("SELECT supplier_id, transaction_type, debit, credit, notes FROM supplier_transactions "
                    "WHERE reference_type = 'payment_voucher' AND reference_id = ?",
                    {payment_id});
  }
  PaymentRepository repo;
};

// The supplier decides the debit account, 2101 with one and 5201 without. The payment method
// decides the credit account, 1101 for cash and 1102 for a cheque.
TEST_F(PaymentRepositoryTest, SavesVoucherLedgerRowAndJournalTogether) {
  struct Case {
    bool with_supplier;
    QString method;
    double amount;
    double posted;  // what the voucher, its ledger row and both lines carry
    QString debit_account;
    QString credit_account;
  };
  // The last case carries more decimals than are kept: 10.12345 becomes 10.123, and that figure
  // must reach the voucher, the ledger and both journal lines.
  const QList<Case> cases{
      {true, "شيك", 50, 50, "2101", "1102"},
      {false, "نقد", 50, 50, "5201", "1101"},
      {true, "نقد", 10.12345, 10.123, "2101", "1101"},
  };
  const qint64 vendor = supplier("مورد الخير");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    const QString preview = repo.next_payment_no();
    Record voucher{{"amount", c.amount}, {"payment_method", c.method}, {"payee_name", "مستلم"}};
    if (c.with_supplier) voucher.insert("supplier_id", vendor);
    const Record ref = repo.create_payment(voucher);
    EXPECT_EQ(ref.keys(), (QStringList{"id", "payment_no"}));
    EXPECT_EQ(ref.value("payment_no").toString(), preview);
    // create_payment writes the assigned number into the record passed in, so the caller's voucher
    // shows it without another read.
    EXPECT_EQ(voucher.value("payment_no").toString(), preview);
    const qint64 id = ref.value("id").toLongLong();

    const Record stored = repo.get_payment(id);
    EXPECT_DOUBLE_EQ(stored.value("amount").toDouble(), c.posted);
    EXPECT_EQ(stored.value("sync_status").toString(), "pending");
    // Without a supplier the name reads as an empty text.
    EXPECT_EQ(stored.value("supplier_name").toString(), c.with_supplier ? "مورد الخير" : "");
    const Records rows = ledger(id);
    ASSERT_EQ(rows.size(), c.with_supplier ? 1 : 0);
    if (c.with_supplier) {
      EXPECT_EQ(rows[0].value("transaction_type").toString(), "payment");
      EXPECT_DOUBLE_EQ(rows[0].value("debit").toDouble(), c.posted);
      EXPECT_DOUBLE_EQ(rows[0].value("credit").toDouble(), 0.0);
      // The ledger row's note is the voucher number, which ties the row to the voucher for a
      // reader.
      EXPECT_EQ(rows[0].value("notes").toString(), preview);
    }
    const Records lines = journal_lines("payment_voucher", id);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value("entry").toString(), "سند صرف " + preview);
    EXPECT_EQ(lines[0].value("code").toString(), c.debit_account);
    EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), c.posted);
    EXPECT_EQ(lines[1].value("code").toString(), c.credit_account);
    EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), c.posted);
    EXPECT_EQ(lines[1].value("description").toString(), preview);
  }
  // The supplier's ledger and payables move by the same figure.
  EXPECT_NEAR(account_net("2101"),
              sql_value("SELECT SUM(debit - credit) FROM supplier_transactions WHERE reference_type = "
                        "'payment_voucher'").toDouble(),
              1e-9);
}

// The amount of 0.0004 rounds to 0.000. The voucher and its ledger row are still stored with zero,
// but no journal entry is posted for it.
TEST_F(PaymentRepositoryTest, AmountBelowHalfAThousandthIsKeptWithoutEntry) {
  const qint64 vendor = supplier("مورد");
  Record tiny{{"amount", 0.0004}, {"payment_method", "نقد"}, {"supplier_id", vendor}};
  const qint64 id = repo.create_payment(tiny).value("id").toLongLong();
  EXPECT_DOUBLE_EQ(repo.get_payment(id).value("amount").toDouble(), 0.0);
  ASSERT_EQ(ledger(id).size(), 1);
  EXPECT_DOUBLE_EQ(ledger(id)[0].value("debit").toDouble(), 0.0);
  EXPECT_TRUE(journal_lines("payment_voucher", id).isEmpty());
}

// Four saves fail in different ways: no payment method, a negative amount, a supplier that does
// not exist, and an amount that is not finite. None may leave a voucher or a ledger row.
TEST_F(PaymentRepositoryTest, FailedSaveLeavesNothingAndKeepsTheNumber) {
  const QString preview = repo.next_payment_no();
  Record no_method{{"amount", 5}};
  EXPECT_THROW(repo.create_payment(no_method), UserError);
  Record negative{{"amount", -5}, {"payment_method", "نقد"}};
  EXPECT_ANY_THROW(repo.create_payment(negative));
  Record unknown{{"amount", 5}, {"payment_method", "نقد"}, {"supplier_id", 999}};
  // The missing supplier is reported by the database and not as a user message, so the save has to
  // be undone at that point.
  EXPECT_THROW(repo.create_payment(unknown), DatabaseError);
  Record endless{{"amount", "inf"}, {"payment_method", "نقد"}};
  EXPECT_THROW(repo.create_payment(endless), UserError);
  EXPECT_EQ(count("payment_vouchers"), 0);
  EXPECT_EQ(count("supplier_transactions"), 0);
  // The number shown before the failed saves is still the next one.
  EXPECT_EQ(repo.next_payment_no(), preview);
}

TEST_F(PaymentRepositoryTest, ListSearchesNamesAndFiltersByWarehouse) {
  const qint64 vendor = supplier("شركة الأمل");
  const qint64 branch = testing::new_warehouse("فرع");
  Record named{{"amount", 1}, {"payment_method", "نقد"}, {"supplier_id", vendor}, {"payee_name", "اسم آخر"}};
  Record free{{"amount", 2}, {"payment_method", "نقد"}, {"payee_name", "كهربائي"}, {"reference_no", "520"},
              {"warehouse_id", branch}};
  Record bare{{"amount", 3}, {"payment_method", "نقد"}};
  const qint64 a = repo.create_payment(named).value("id").toLongLong();
  const qint64 b = repo.create_payment(free).value("id").toLongLong();
  const qint64 c = repo.create_payment(bare).value("id").toLongLong();
  // Returns the ids in the order of the list, so the comparisons check the order as well as the
  // selection.
  const auto ids = [&](const QString& term, std::optional<qint64> warehouse = std::nullopt) {
    QList<qint64> out;
    for (const Record& row : repo.list_payments(term, warehouse)) out << row.value("id").toLongLong();
    return out;
  };
  // An empty term lists the vouchers with the newest first.
  EXPECT_EQ(ids(""), (QList<qint64>{c, b, a}));
  // A term of blanks and a warehouse of 0 both count as no filter.
  EXPECT_EQ(ids(" ", 0), (QList<qint64>{c, b, a}));
  EXPECT_EQ(ids("", branch), QList<qint64>{b});
  EXPECT_EQ(ids("الأمل"), QList<qint64>{a});
  // The underscore stands for any one character, so 5_0 finds the reference number 520.
  EXPECT_EQ(ids("5_0"), QList<qint64>{b});
  EXPECT_EQ(ids(named.value("payment_no").toString()), QList<qint64>{a});
  const Records rows = repo.list_payments();
  EXPECT_EQ(rows[2].value("payee_name").toString(), "شركة الأمل");  // the supplier's name wins
  EXPECT_EQ(rows[1].value("payee_name").toString(), "كهربائي");
  EXPECT_EQ(rows[0].value("payee_name").toString(), "");
  EXPECT_FALSE(rows[0].contains("supplier_id"));
}

TEST_F(PaymentRepositoryTest, ReadAndDelete) {
  EXPECT_EQ(user_error_of([&] { repo.get_payment(999); }), "سند الصرف غير موجود");
  const qint64 vendor = supplier("مورد");
  Record voucher{{"amount", 7}, {"payment_method", "نقد"}, {"supplier_id", vendor}};
  const qint64 id = repo.create_payment(voucher).value("id").toLongLong();
  // The second call finds nothing to delete and must pass without an error.
  repo.delete_payment(id);
  repo.delete_payment(id);
  EXPECT_EQ(count("payment_vouchers"), 0);
  EXPECT_TRUE(ledger(id).isEmpty());
  EXPECT_TRUE(journal_lines("payment_voucher", id).isEmpty());
}

}  // namespace
}  // namespace tarnu
