/*
 * Exercises the customer repository on a prepared database, comparing what it returns with the
 * rows it leaves behind. Creating a customer assigns a code, encrypts personal fields and posts
 * the opening balance to the journal, which later updates and deletion keep in step. The points
 * balance moves through its own ledger and is not overwritten by an update. Bulk rows, inserted
 * past the repository, make the tables larger than the listing limits, so searches must reach
 * beyond the first rows.
 */
#include "accounting_pos/repositories/customer_repository.h"

#include <gtest/gtest.h>

#include "accounting_pos/utils/security.h"
#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// The helpers read the journal and the points balance with plain SQL, so the checks on them do not
// rest on the repository under test.
class CustomerRepositoryTest : public tarnu::testing::ProtectedDbTest {
 protected:
  // The extra fields are inserted over the name, so a caller can set any column. The record is
  // local, and the code assigned to it is not handed back; only the id is.
  qint64 create(const QString& name, const QVariantMap& extra = {}) {
    Record customer{{"name", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it) customer.insert(it.key(), it.value());
    return repo.create_customer(customer);
  }
  // Inserts `count` customers straight into the table: names "<prefix> n", phones "05n".
  void bulk_customers(int count, const QString& prefix) {
    // One session covers all the inserts. The values are encrypted here because plain SQL bypasses
    // the repository, which expects to decrypt them. For n = 7 the code is B00007 and the phone
    // 057.
    local_session([&](Connection& c) {
      for (int n = 1; n <= count; ++n) {
        c.execute("INSERT INTO customers (code, name, phone) VALUES (?, ?, ?)",
                  {QStringLiteral("B%1").arg(n, 5, 10, QChar('0')), encrypt_value(QStringLiteral("%1 %2").arg(prefix).arg(n)),
                   encrypt_value(QStringLiteral("05%1").arg(n))});
      }
    });
  }
  // Lines come in the order they were written, and the tests rely on the debit line being first.
  // An entry header without lines would not show up here.
  Records opening_entry(qint64 customer_id) {
    return sql_rows("SELECT a.code, i.debit, i.credit, e.description FROM journal_items i "
                    "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                    "WHERE e.reference_type = 'customer_opening' AND e.reference_id = ? ORDER BY i.id",
                    {customer_id});
  }
  // Reads the balance kept on the customer row, not the sum of the points ledger.
  qint64 points(qint64 customer_id) {
    return to_int(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {customer_id}));
  }
  CustomerRepository repo;
};

TEST_F(CustomerRepositoryTest, CreateClaimsTheCodeEncryptsAndPostsTheOpeningBalance) {
  // Looking at the next code does not claim it, so it repeats until a customer is created.
  EXPECT_EQ(repo.next_code(), "C000001");
  EXPECT_EQ(repo.next_code(), "C000001");
  // An empty code asks for the next one, and the call writes it back into this record, as the
  // check after it shows.
  Record customer{{"code", ""}, {"name", "محمد علي"}, {"phone", ""}, {"address", "الرياض"}, {"opening_balance", 150.25}};
  const qint64 id = repo.create_customer(customer);
  EXPECT_EQ(customer.value("code").toString(), "C000001");
  EXPECT_EQ(repo.next_code(), "C000002");

  const Record stored = sql_rows("SELECT * FROM customers WHERE id = ?", {id}).first();
  // The column must not hold the readable name; decrypting it has to give the name back.
  EXPECT_NE(stored.value("name").toString(), "محمد علي");
  EXPECT_EQ(decrypt_value(stored.value("name").toString()), "محمد علي");
  // An empty phone is stored as an empty text, neither encrypted nor null.
  EXPECT_EQ(stored.value("phone").toString(), "");
  EXPECT_FALSE(stored.value("phone").isNull());
  // Fields the record left out are filled in: warehouse 1, active, and empty texts for the tax
  // number and notes.
  EXPECT_EQ(stored.value("warehouse_id").toLongLong(), 1);
  EXPECT_EQ(stored.value("is_active").toLongLong(), 1);
  EXPECT_EQ(stored.value("tax_number").toString(), "");
  EXPECT_EQ(stored.value("notes").toString(), "");
  EXPECT_EQ(stored.value("sync_status").toString(), "pending");

  const Record read = *repo.get_customer(id);
  EXPECT_EQ(read.value("name").toString(), "محمد علي");
  EXPECT_EQ(read.value("address").toString(), "الرياض");
  EXPECT_EQ(read.value("warehouse_name").toString(), sql_value("SELECT name FROM warehouses WHERE id = 1").toString());
  // No transactions exist yet, so the balance is the opening balance alone.
  EXPECT_DOUBLE_EQ(read.value("balance").toDouble(), 150.25);

  const Records entry = opening_entry(id);
  ASSERT_EQ(entry.size(), 2);
  // A positive opening balance means the customer owes money: 1201 is debited and 3201 credited
  // with the same 150.25.
  EXPECT_EQ(entry[0].value("code").toString(), "1201");
  EXPECT_DOUBLE_EQ(entry[0].value("debit").toDouble(), 150.25);
  EXPECT_EQ(entry[1].value("code").toString(), "3201");
  EXPECT_DOUBLE_EQ(entry[1].value("credit").toDouble(), 150.25);
  EXPECT_EQ(entry[0].value("description").toString(), "رصيد افتتاحي عميل C000001");

  // A typed code of the sequence's form moves the counter; a used one is replaced.
  Record typed{{"code", "C000010"}, {"name", "x"}};
  // The counter stood at 2, and the typed C000010 moves it past 10. The next customer asks for the
  // same code and gets C000011, again written back to the record.
  repo.create_customer(typed);
  Record clash{{"code", "C000010"}, {"name", "y"}};
  repo.create_customer(clash);
  EXPECT_EQ(clash.value("code").toString(), "C000011");
}

TEST_F(CustomerRepositoryTest, OpeningBalanceEntryFollowsEveryChange) {
  struct Case {
    QVariant balance;
    const char* first_account;
    double amount;  // 0: no entry
  };
  // The sign picks the account that is debited: 60 debits 1201, while -40 debits 3201 with the
  // positive amount 40. A number given as text counts as a number. An amount as small as 0.0004,
  // or none at all, leaves no entry.
  const Case cases[] = {{100, "1201", 100}, {60, "1201", 60},   {-40, "3201", 40},
                        {"12.5", "1201", 12.5}, {0.0004, "", 0}, {QVariant(), "", 0}};
  Record customer{{"name", "عميل"}, {"opening_balance", 0}};
  const qint64 id = repo.create_customer(customer);
  EXPECT_TRUE(opening_entry(id).isEmpty());
  for (const Case& tc : cases) {
    // An invalid value stands for a record without the key, which is not the same as a balance of
    // zero being passed.
    if (tc.balance.isValid()) customer.insert("opening_balance", tc.balance);
    else customer.remove("opening_balance");
    repo.update_customer(id, customer);
    const Records entry = opening_entry(id);
    if (tc.amount == 0) {
      EXPECT_TRUE(entry.isEmpty()) << tc.balance.toString().toStdString();
      continue;
    }
    // The same customer is updated in each pass, so a line left over from the previous balance
    // would make more than two.
    ASSERT_EQ(entry.size(), 2) << tc.balance.toString().toStdString();
    EXPECT_EQ(entry[0].value("code").toString(), tc.first_account);
    EXPECT_DOUBLE_EQ(entry[0].value("debit").toDouble(), tc.amount);
    EXPECT_DOUBLE_EQ(entry[1].value("credit").toDouble(), tc.amount);
  }
  // Counts the headers themselves, since an entry that had lost its lines would escape the joined
  // query used above.
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'customer_opening'")), 0);
}

TEST_F(CustomerRepositoryTest, UpdateLeavesThePointsBalanceToTheLedger) {
  // Starting points are accepted at creation only. The record is reused for the updates because
  // creation put the customer's code into it.
  Record customer{{"name", "عميل"}, {"loyalty_points_balance", 7}};
  const qint64 id = repo.create_customer(customer);
  EXPECT_EQ(points(id), 7);
  // The ledger takes the balance from 7 to 50, so the record in hand is now out of date.
  repo.add_points_transaction(id, 43, "manual_add", "manual");
  // A form loaded before the points moved, and one without the key.
  for (const QVariant& carried : {QVariant(7), QVariant()}) {
    Record edited = customer;
    if (carried.isValid()) edited.insert("loyalty_points_balance", carried);
    else edited.remove("loyalty_points_balance");
    edited.insert("name", "عميل معدل");
    // An update that wrote the carried value would set the balance back to 7 and lose the 43
    // points.
    repo.update_customer(id, edited);
    EXPECT_EQ(points(id), 50);
  }
  EXPECT_EQ(repo.get_customer(id)->value("name").toString(), "عميل معدل");

  // The code is filled in so that the missing customer is the reason for the refusal. The opening
  // balance shows whether an entry was posted for it anyway.
  Record ghost{{"code", "C999999"}, {"name", "x"}, {"opening_balance", 10}};
  try {
    repo.update_customer(9999, ghost);
    FAIL() << "updating a missing customer succeeded";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "العميل غير موجود");
  }
  EXPECT_TRUE(opening_entry(9999).isEmpty());

  Record no_code{{"name", "x"}};
  // Unlike creation, an update does not assign a code, so a record without one is refused and the
  // stored name stays.
  EXPECT_THROW(repo.update_customer(id, no_code), UserError);
  EXPECT_EQ(repo.get_customer(id)->value("name").toString(), "عميل معدل");
}

TEST_F(CustomerRepositoryTest, DeleteTakesLedgersAlongButNotPastDocuments) {
  const qint64 id = create("للحذف", {{"opening_balance", 25}});
  // Gives the customer a row in each ledger, so the checks can tell whether deletion clears them
  // together with the journal entry.
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, debit) VALUES (?, 'receipt', 5)", {id});
  repo.add_points_transaction(id, 5, "manual_add", "manual");
  repo.delete_customer(id);
  EXPECT_FALSE(repo.get_customer(id).has_value());
  EXPECT_TRUE(opening_entry(id).isEmpty());
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {id})), 0);
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM customer_transactions WHERE customer_id = ?", {id})), 0);
  repo.delete_customer(id);  // no row: nothing to do

  const qint64 buyer = create("له فاتورة", {{"opening_balance", 25}});
  // One invoice is enough to make the customer count as in use.
  sql_exec("INSERT INTO sales_invoices (invoice_no, customer_id) VALUES ('INV-X', ?)", {buyer});
  EXPECT_THROW(repo.delete_customer(buyer), UserError);  // in use: refused before the database
  EXPECT_TRUE(repo.get_customer(buyer).has_value());
  // Both journal lines are still there, so the refused deletion took nothing away on its way.
  EXPECT_EQ(opening_entry(buyer).size(), 2);
}

TEST_F(CustomerRepositoryTest, RecordsBalancesAndLedgerRowsReadBack) {
  const qint64 id = create("سالم", {{"opening_balance", 50}, {"phone", "0555"}});
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, debit, credit) VALUES "
           "(?, 'sales_invoice', 100, 0), (?, 'receipt', 0, 30)",
           {id, id});
  // The opening 50 plus the invoice of 100 minus the receipt of 30 gives 120.
  EXPECT_DOUBLE_EQ(repo.get_customer(id)->value("balance").toDouble(), 120.0);
  // An unknown id gives an empty result rather than an error, and its ledger is an empty list.
  EXPECT_FALSE(repo.get_customer(4242).has_value());
  EXPECT_TRUE(repo.get_transactions(4242).isEmpty());

  // A name made under another database's key stays as stored; the phone still opens.
  const QString foreign = QStringLiteral("gAAAAABforeign-token-of-another-database");
  sql_exec("UPDATE customers SET name = ? WHERE id = ?", {foreign, id});
  // Each field is decrypted on its own: one that cannot be opened neither fails the read nor
  // spoils the others.
  const Record read = *repo.get_customer(id);
  EXPECT_EQ(read.value("name").toString(), foreign);
  EXPECT_EQ(read.value("phone").toString(), "0555");
  EXPECT_EQ(repo.get_customer(1)->value("name").toString(), "عميل نقدي");

  local_session([&](Connection& c) {
    // With the two rows above this makes 252, more than the listing returns. The running number in
    // the notes shows which end of the ledger is kept.
    for (int n = 0; n < 250; ++n)
      c.execute("INSERT INTO customer_transactions (customer_id, transaction_type, debit, notes) VALUES "
                "(?, 'sales_invoice', 1, ?)",
                {id, QString::number(n)});
  });
  const Records ledger = repo.get_transactions(id);
  // The listing stops at 200 rows and starts with the newest, so the last one inserted, 249,
  // leads.
  ASSERT_EQ(ledger.size(), 200);
  EXPECT_EQ(ledger[0].value("notes").toString(), "249");
  EXPECT_EQ(ledger[0].keys(), (QStringList{"credit", "debit", "notes", "reference_id", "reference_no",
                                           "reference_type", "transaction_date", "transaction_type"}));

  // The row names no warehouse. It must still be listed, with an empty text, not null, as the
  // warehouse name.
  sql_exec("INSERT INTO customer_points_transactions (customer_id, points, transaction_type) VALUES (?, 3, 'earn')",
           {id});
  const Records points_rows = repo.get_points_transactions(id);
  ASSERT_EQ(points_rows.size(), 1);
  EXPECT_EQ(points_rows[0].value("warehouse_name").toString(), "");
  EXPECT_FALSE(points_rows[0].value("warehouse_name").isNull());
  EXPECT_EQ(repo.list_warehouses().first().value("id").toLongLong(), 1);
}

TEST_F(CustomerRepositoryTest, SearchSeesEveryCustomerNotOnlyTheFirstThousand) {
  // The customer searched for is created after these 1205, so its id lies well past the first
  // thousand.
  bulk_customers(1205, "Zaid");
  create("Hidden Gem", {{"address", "needle street"}});
  EXPECT_GT(to_int(sql_value("SELECT MAX(id) FROM customers")), 1200);

  // A blank term counts as no search: the first 200 customers come in id order, starting with
  // customer 1.
  const Records first = repo.list_customers("   ");
  ASSERT_EQ(first.size(), 200);
  EXPECT_EQ(first[0].value("id").toLongLong(), 1);

  // Spaces around the term and letter case make no difference, although the stored names are
  // encrypted.
  const Records found = repo.list_customers("  hidden GEM ");
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].value("name").toString(), "Hidden Gem");
  EXPECT_TRUE(repo.list_customers("needle").isEmpty());  // the address is not searched
  // Customer 1 has an Arabic name, so this match comes from another of its fields.
  EXPECT_EQ(repo.list_customers("cash").first().value("id").toLongLong(), 1);

  const Records late = repo.list_customers("zaid 1203");
  ASSERT_EQ(late.size(), 1);
  EXPECT_EQ(late[0].value("phone").toString(), "051203");

  const Records many = repo.list_customers("zaid");
  // All 1205 names match, but the result is cut to 200, still in the order of the ids.
  ASSERT_EQ(many.size(), 200);
  EXPECT_EQ(many[0].value("name").toString(), "Zaid 1");
  EXPECT_EQ(many[199].value("name").toString(), "Zaid 200");
  EXPECT_TRUE(many[0].contains("balance"));
}

TEST_F(CustomerRepositoryTest, ManualPointsAreRefusedWholeWhenTheyDoNotFit) {
  const qint64 id = create("نقاط");
  // Zero or missing points return 0 before the customer is looked up, so even an unknown id raises
  // no error.
  EXPECT_EQ(repo.add_points_transaction(9999, 0, "manual_add"), 0);
  EXPECT_EQ(repo.add_points_transaction(9999, QVariant(), "manual_add"), 0);
  // Fractions are cut off, not rounded: 2.7 adds 2 points.
  EXPECT_GT(repo.add_points_transaction(id, 2.7, "manual_add", "manual", QVariant(), 1, "هدية"), 0);
  EXPECT_EQ(points(id), 2);
  // Taking the balance down to exactly 0 is allowed, and the ledger row records the 0 it left.
  const qint64 row = repo.add_points_transaction(id, -2, "manual_deduct", "manual");
  EXPECT_EQ(points(id), 0);
  EXPECT_EQ(to_int(sql_value("SELECT balance_after FROM customer_points_transactions WHERE id = ?", {row})), 0);

  struct Case {
    qint64 customer;
    int points;
    const char* message;
  };
  // One point less than the 0 left is refused, and so is a non-zero amount for an unknown
  // customer.
  for (const Case& tc : {Case{id, -1, "رصيد نقاط العميل لا يكفي"}, Case{9999, 5, "العميل غير موجود"}}) {
    try {
      repo.add_points_transaction(tc.customer, tc.points, "manual_deduct", "manual");
      FAIL() << tc.message;
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), tc.message);
    }
  }
  EXPECT_EQ(points(id), 0);
  // Only the two accepted changes, +2 and -2, are in the ledger; the refused one left no row.
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM customer_points_transactions WHERE customer_id = ?", {id})), 2);
  repo.add_points_transaction(1, 4, "manual_add", "manual");  // only the service guards the walk-in customer
  EXPECT_EQ(points(1), 4);
}

TEST_F(CustomerRepositoryTest, PointsListingSearchesTheWholeLedger) {
  const qint64 alice = create("Alice", {{"code", "ALC-1"}, {"phone", "0501"}});
  const qint64 bob = create("Bob", {{"code", "BOB-1"}, {"phone", "0777"}});
  // This row is written before the 1200 that follow, so a search limited to the newest thousand
  // would miss it.
  repo.add_points_transaction(alice, 5, "manual_add", "manual", QVariant(), 1, "birthday gift");
  local_session([&](Connection& c) {
    // Even numbers make redeem rows and odd ones earn rows, 600 of each, so either type alone is
    // more than the listing returns.
    for (int n = 0; n < 1200; ++n)
      c.execute("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, notes, "
                "balance_after) VALUES (?, 1, ?, 'bulk', 0)",
                {bob, n % 2 ? QStringLiteral("earn") : QStringLiteral("redeem")});
  });

  const Records gift = repo.list_points_transactions("GIFT");
  ASSERT_EQ(gift.size(), 1);  // older than the newest 1000 rows
  EXPECT_EQ(gift[0].value("customer_name").toString(), "Alice");
  EXPECT_EQ(gift[0].value("customer_phone").toString(), "0501");
  EXPECT_EQ(gift[0].value("warehouse_name").toString(), sql_value("SELECT name FROM warehouses WHERE id = 1").toString());
  EXPECT_FALSE(gift[0].contains("customer_id"));
  // The customer's code is searched as well, whatever its letter case.
  EXPECT_EQ(repo.list_points_transactions("alc-1").size(), 1);
  EXPECT_TRUE(repo.list_points_transactions("0501").isEmpty());  // phones are not searched here

  const Records bobs = repo.list_points_transactions("bob");
  // 1200 rows match, of which the newest 500 are returned, highest id first.
  ASSERT_EQ(bobs.size(), 500);
  EXPECT_GT(bobs[0].value("id").toLongLong(), bobs[1].value("id").toLongLong());
  // An empty term with a type filters by the type alone, and only Alice's gift was added by hand.
  EXPECT_EQ(repo.list_points_transactions("", "manual_add").size(), 1);
  // The type is applied before the cut: Bob's 600 earn rows still fill the 500. A cut made first
  // would leave about half of that.
  EXPECT_EQ(repo.list_points_transactions("bob", "earn").size(), 500);
  EXPECT_TRUE(repo.list_points_transactions("", "nothing").isEmpty());
  EXPECT_EQ(repo.list_points_transactions().size(), 500);
}

TEST_F(CustomerRepositoryTest, LoyaltySummaryRanksAndSearchesEveryCustomer) {
  // These customers have no points and take up the first thousand ids, so the three ranked below
  // lie beyond them.
  bulk_customers(1100, "Member");
  const qint64 late = create("Late Joiner", {{"phone", "0999-77"}});
  // 9 earned and 4 deducted leave 5 points, level with the two customers that follow.
  repo.add_points_transaction(late, 9, "manual_add", "manual");
  repo.add_points_transaction(late, -4, "manual_deduct", "manual");
  const qint64 tie_a = create("Tie A");
  const qint64 tie_b = create("Tie B");
  // Tie B gets its points before Tie A, so ranking by time would put it first. Equal balances are
  // ordered by the lower id instead.
  repo.add_points_transaction(tie_b, 5, "manual_add", "manual");
  repo.add_points_transaction(tie_a, 5, "manual_add", "manual");

  const Records top = repo.loyalty_summary();
  ASSERT_EQ(top.size(), 300);
  EXPECT_EQ(top[0].value("id").toLongLong(), late);  // 5 points, lowest id among the 5s
  EXPECT_EQ(top[1].value("id").toLongLong(), tie_a);
  EXPECT_EQ(top[2].value("id").toLongLong(), tie_b);
  EXPECT_EQ(top[0].value("earned_points").toLongLong(), 9);
  // Deductions are summed apart from the earnings and shown as a positive 4, not as -4.
  EXPECT_EQ(top[0].value("used_points").toLongLong(), 4);
  EXPECT_EQ(top[0].value("transactions_count").toLongLong(), 2);
  // Customers without any points movement are listed too, with a count of 0.
  EXPECT_EQ(top[3].value("transactions_count").toLongLong(), 0);

  // The phone is searched here, unlike in the points listing, and the spaces around the term are
  // dropped.
  const Records by_phone = repo.loyalty_summary(" 0999-77 ");
  ASSERT_EQ(by_phone.size(), 1);
  EXPECT_EQ(by_phone[0].value("name").toString(), "Late Joiner");
  EXPECT_EQ(repo.loyalty_summary("member 1099").size(), 1);  // beyond the first 1000 ids
  // All 1100 members match, and the summary stops at 300.
  EXPECT_EQ(repo.loyalty_summary("member").size(), 300);
}

}  // namespace
}  // namespace tarnu
