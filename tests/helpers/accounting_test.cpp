/*
 * Checks how journal entries are posted, replaced and deleted, and which account a payment method
 * leads to. The posting tests work on a prepared database: they call post_journal_entry on a
 * session's connection, then read the entry and its lines back with SQL. An entry belongs to a
 * reference, a type plus an id, and posting again for the same reference replaces the earlier
 * entry. Several tests use one session to set up, another to fail and a third to look, so that
 * they see what a finished session leaves behind.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/sequences.h"
#include "support/forwarding_connection.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Amounts are compared exactly, without a tolerance, so expected values must be written as they
// are after rounding to three decimals.
struct StoredLine {
  QString code;
  double debit;
  double credit;
  bool operator==(const StoredLine&) const = default;
};

// Lets a failed comparison print readable lines, such as 1101 100/0, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const StoredLine& line) {
  return out << line.code.toStdString() << " " << line.debit << "/" << line.credit;
}

// An invalid QVariant leaves the key out, while a null or empty string is still a valid QVariant
// and is passed on. The tests can therefore tell an absent amount from an empty one.
PostingLine line(const QString& code, const QVariant& debit, const QVariant& credit = QVariant()) {
  PostingLine result{{QStringLiteral("account_code"), code}};
  if (debit.isValid()) result.insert(QStringLiteral("debit"), debit);
  if (credit.isValid()) result.insert(QStringLiteral("credit"), credit);
  return result;
}

class JournalPostingTest : public testing::PreparedDbTest {
 protected:
  static QList<StoredLine> lines_of(Connection& c, qint64 entry_id) {
    QList<StoredLine> result;
    // Ordering by id gives the lines in the order they were inserted, which the expected lists
    // depend on.
    for (const Row& row : c.execute(QStringLiteral("SELECT a.code, i.debit, i.credit FROM journal_items i "
                                                   "JOIN accounts a ON a.id = i.account_id WHERE i.entry_id = ? "
                                                   "ORDER BY i.id"),
                                    {entry_id})) {
      result.append({row[0].toString(), row[1].toDouble(), row[2].toDouble()});
    }
    return result;
  }
  // Entries of one reference: (id, entry_no).
  static QList<Row> entries_of(Connection& c, const QString& type, qint64 id) {
    // Tests read these columns by position: 0 is the id, 1 the number, 2 the description and 3 the
    // date. A new column has to go at the end.
    return c
        .execute(QStringLiteral("SELECT id, entry_no, description, entry_date FROM journal_entries "
                                "WHERE reference_type = ? AND reference_id = ? ORDER BY id"),
                 {type, id})
        .fetchall();
  }
  static qint64 count(Connection& c, const QString& table) {
    // A table name can't be bound as a parameter, so it is joined into the text; callers pass
    // fixed names.
    return c.execute(QStringLiteral("SELECT COUNT(*) FROM ") + table).scalar().toLongLong();
  }
  static qint64 post_sale(Connection& c, qint64 id, double amount) {
    // Debits cash and credits sales with the same amount, so the entry always balances and needs
    // no tax line.
    return post_journal_entry(c, QStringLiteral("فاتورة"), QStringLiteral("sales_invoice"), id,
                              {line(ACCOUNT_CASH, amount), line(ACCOUNT_SALES, QVariant(), amount)});
  }
};

TEST_F(JournalPostingTest, BalancedLinesPostOneNumberedEntry) {
  local_session([&](Connection& c) {
    // The preview has to be read before posting, since it shows the number that the next entry
    // will take.
    const QString expected_no = preview_document_number(c, QStringLiteral("journal_entry"));
    const qint64 id = post_journal_entry(c, QStringLiteral("بيع نقدي"), QStringLiteral("sales_invoice"), 7,
                                         {line(ACCOUNT_CASH, 100), line(ACCOUNT_SALES, QVariant(), 100)});
    ASSERT_GT(id, 0);
    const QList<Row> entries = entries_of(c, QStringLiteral("sales_invoice"), 7);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][0].toLongLong(), id);
    EXPECT_EQ(entries[0][1].toString(), expected_no);
    EXPECT_TRUE(expected_no.startsWith(QStringLiteral("JV-")));
    EXPECT_EQ(entries[0][2].toString(), QStringLiteral("بيع نقدي"));
    EXPECT_EQ(lines_of(c, id), (QList<StoredLine>{{"1101", 100, 0}, {"4101", 0, 100}}));
  });
}

TEST_F(JournalPostingTest, AmountsAreRoundedZeroLinesDroppedAndTotalsCompared) {
  // Each line is rounded to three decimals before the totals are compared: three thirds of about
  // 33.333 give 99.999 and match the credit, though the raw amounts add up to 100. The two
  // tolerance cases both differ by 0.001 on paper, but as doubles 10.001 - 10 falls just under it
  // and 100 - 99.999 just over. 0.0004 rounds to zero and is dropped, while 0.0005 becomes 0.001
  // and stays. -0.0004 is dropped too and not refused as negative.
  const struct {
    const char* name;
    QList<PostingLine> lines;
    QList<StoredLine> stored;  // empty: the posting throws `error`
    const char* error;
  } cases[] = {
      {"thirds round to a balanced entry",
       {line("5201", 33.3334), line("5201", 33.3333), line("5201", 33.3333), line("1101", QVariant(), 99.999)},
       {{"5201", 33.333, 0}, {"5201", 33.333, 0}, {"5201", 33.333, 0}, {"1101", 0, 99.999}},
       nullptr},
      {"difference just below the tolerance", {line("1101", 10.001), line("4101", QVariant(), 10)},
       {{"1101", 10.001, 0}, {"4101", 0, 10}}, nullptr},
      {"difference just above the tolerance", {line("1101", 99.999), line("4101", QVariant(), 100)}, {},
       "Journal is not balanced: debit=99.999, credit=100.0"},
      {"tiny line dropped", {line("1101", 5), line("1102", 0.0004), line("4101", QVariant(), 5)},
       {{"1101", 5, 0}, {"4101", 0, 5}}, nullptr},
      {"half a thousandth counts", {line("1101", 0.0005), line("4101", QVariant(), 0.001)},
       {{"1101", 0.001, 0}, {"4101", 0, 0.001}}, nullptr},
      {"negative zero line dropped", {line("1101", -0.0004, 0), line("1101", 3), line("4101", 0, 3)},
       {{"1101", 3, 0}, {"4101", 0, 3}}, nullptr},
      {"negative amount refused even when balanced", {line("1101", -0.01), line("4101", QVariant(), -0.01)}, {},
       "Journal debit/credit values cannot be negative"},
      {"line with both sides kept", {line("1101", 10, 10), line("1102", 5), line("4101", QVariant(), 5)},
       {{"1101", 10, 10}, {"1102", 5, 0}, {"4101", 0, 5}}, nullptr},
      {"text and empty amounts", {line("1101", "12.5", ""), line("4101", QString(), "12.5")},
       {{"1101", 12.5, 0}, {"4101", 0, 12.5}}, nullptr},
      {"junk amount refused", {line("1101", "abc"), line("4101", QVariant(), 1)}, {},
       "Journal debit is not a number: abc"},
  };
  // Every case gets a reference of its own; with a shared one, each posting would replace the
  // entry of the case before.
  qint64 reference = 0;
  for (const auto& c : cases) {
    ++reference;
    local_session([&](Connection& conn) {
      const qint64 before = count(conn, QStringLiteral("journal_entries"));
      if (c.error) {
        // The error is caught inside the session, so the count below is taken on the same
        // connection. It shows that the refused posting itself added no entry, without help from a
        // rollback.
        try {
          post_journal_entry(conn, QStringLiteral("x"), QStringLiteral("expense"), reference, c.lines);
          ADD_FAILURE() << c.name << ": no error";
        } catch (const JournalPostingError& e) {
          EXPECT_EQ(e.message(), QLatin1String(c.error)) << c.name;
        }
        EXPECT_EQ(count(conn, QStringLiteral("journal_entries")), before) << c.name;
        return;
      }
      const qint64 id = post_journal_entry(conn, QStringLiteral("x"), QStringLiteral("expense"), reference, c.lines);
      ASSERT_GT(id, 0) << c.name;
      EXPECT_EQ(lines_of(conn, id), c.stored) << c.name;
    });
  }
}

TEST_F(JournalPostingTest, RepostingReplacesTheEarlierEntryOfTheReference) {
  local_session([&](Connection& c) {
    // The first entry's id is kept so that its lines can be looked up after the entry is gone.
    const qint64 first = post_sale(c, 5, 50);
    post_sale(c, 6, 70);  // another document stays untouched
    const QString first_no = entries_of(c, QStringLiteral("sales_invoice"), 5)[0][1].toString();
    const qint64 second = post_sale(c, 5, 80);
    const QList<Row> entries = entries_of(c, QStringLiteral("sales_invoice"), 5);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][0].toLongLong(), second);
    // The replacement takes a new number; that of the removed entry is not used again.
    EXPECT_NE(entries[0][1].toString(), first_no);
    EXPECT_TRUE(lines_of(c, first).isEmpty());
    EXPECT_EQ(lines_of(c, second), (QList<StoredLine>{{"1101", 80, 0}, {"4101", 0, 80}}));
    EXPECT_EQ(entries_of(c, QStringLiteral("sales_invoice"), 6).size(), 1);
    // Shares the id 5 but not the type, so it shows that a posting stays within its own reference
    // type.
    EXPECT_EQ(entries_of(c, QStringLiteral("sales_return"), 5).size(), 0);
  });
}

// Without enforced foreign keys the earlier entry's lines would outlive it
// unless they are removed on their own.
TEST_F(JournalPostingTest, RepostingRemovesTheEarlierLinesAlsoWithoutForeignKeys) {
  ConnectionPtr c = get_local_connection();
  c->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
  const qint64 first = post_sale(*c, 5, 50);
  const qint64 second = post_sale(*c, 5, 80);
  EXPECT_TRUE(lines_of(*c, first).isEmpty());
  EXPECT_EQ(lines_of(*c, second), (QList<StoredLine>{{"1101", 80, 0}, {"4101", 0, 80}}));
  // Drops both postings; nothing in this test needs to outlast the connection.
  c->rollback();
}

// From a till every statement is a round trip: an entry of many lines
// costs what an entry of two does.
TEST_F(JournalPostingTest, AnEntryCostsTheSameStatementsWhateverItsLineCount) {
  // Adds one for each call of the sent() hook, which stands for a statement sent through the
  // connection.
  struct Counting : testing::ForwardingConnection {
    using ForwardingConnection::ForwardingConnection;
    int sent_count = 0;
    void sent() override { ++sent_count; }
  };
  // Returns two costs: that of a first posting, and that of posting the same lines again, which
  // also has to remove the earlier entry.
  const auto statements = [](const QList<PostingLine>& lines, qint64 reference) {
    Counting c(get_local_connection());
    post_journal_entry(c, QStringLiteral("x"), QStringLiteral("expense"), reference, lines);
    const int first = c.sent_count;
    // Posting again replaces the entry: its dropped lines cost nothing more per line either.
    post_journal_entry(c, QStringLiteral("x"), QStringLiteral("expense"), reference, lines);
    // The session at the end of the test opens on its own and reads the six-line entry, so the
    // postings must be committed here.
    c.commit();
    return QPair<int, int>(first, c.sent_count - first);
  };
  const auto two = statements({line(ACCOUNT_CASH, 6), line(ACCOUNT_SALES, QVariant(), 6)}, 1);
  // Balanced at 6 on each side: 1 + 2 + 3 against 4 + 1 + 1.
  const auto six = statements({line(ACCOUNT_CASH, 1), line(ACCOUNT_BANK, 2), line(ACCOUNT_AR, 3),
                               line(ACCOUNT_SALES, QVariant(), 4), line(ACCOUNT_VAT_PAYABLE, QVariant(), 1),
                               line(ACCOUNT_EXPENSES, QVariant(), 1)},
                              2);
  // Compares the two costs with each other, not with a fixed number, so a change that adds the
  // same statements to every posting still passes.
  EXPECT_EQ(six, two);
  local_session([&](Connection& c) {
    // However the lines are sent, each must keep its account, its side and its place in the order.
    EXPECT_EQ(lines_of(c, entries_of(c, QStringLiteral("expense"), 2)[0][0].toLongLong()),
              (QList<StoredLine>{{"1101", 1, 0}, {"1102", 2, 0}, {"1201", 3, 0}, {"4101", 0, 4}, {"2201", 0, 1},
                                 {"5201", 0, 1}}));
  });
}

TEST_F(JournalPostingTest, RepostingWithFewerThanTwoLinesRemovesTheEarlierEntry) {
  // The lists hold no lines, two lines that both round to zero, and one real line of 25. The last
  // is unbalanced, yet it returns 0 instead of throwing, so having too few lines is settled before
  // the balance is.
  const QList<QList<PostingLine>> short_lists = {
      {},
      {line(ACCOUNT_CASH, 0), line(ACCOUNT_SALES, QVariant(), 0.0001)},
      {line(ACCOUNT_CASH, 25)},
  };
  for (const auto& lines : short_lists) {
    local_session([&](Connection& c) {
      // Posted afresh in each round, because the round before has removed the entry.
      const qint64 earlier = post_sale(c, 9, 25);
      const qint64 entries_before = count(c, QStringLiteral("journal_entries"));
      EXPECT_EQ(post_journal_entry(c, QStringLiteral("x"), QStringLiteral("sales_invoice"), 9, lines), 0);
      EXPECT_TRUE(entries_of(c, QStringLiteral("sales_invoice"), 9).isEmpty());
      EXPECT_TRUE(lines_of(c, earlier).isEmpty());
      EXPECT_EQ(count(c, QStringLiteral("journal_entries")), entries_before - 1);
    });
  }
  // Without an earlier entry nothing changes.
  local_session([&](Connection& c) {
    const qint64 before = count(c, QStringLiteral("journal_entries"));
    // The same return value of 0 covers the case with nothing to remove, so a caller can't tell
    // from it whether an entry was deleted.
    EXPECT_EQ(post_journal_entry(c, QStringLiteral("x"), QStringLiteral("expense"), 99, {line(ACCOUNT_CASH, 1)}), 0);
    EXPECT_EQ(count(c, QStringLiteral("journal_entries")), before);
  });
}

TEST_F(JournalPostingTest, RejectedPostingKeepsTheEarlierEntry) {
  // Ends its session before the bad postings start, so the entry is already stored when they fail.
  local_session([&](Connection& c) { post_sale(c, 3, 40); });
  for (const QList<PostingLine>& bad : QList<QList<PostingLine>>{
           {line(ACCOUNT_CASH, 99.999), line(ACCOUNT_SALES, QVariant(), 100)},
           {line(ACCOUNT_CASH, -1), line(ACCOUNT_SALES, QVariant(), -1)},
       }) {
    // Here the error leaves the session, unlike in the table of amounts above, so the check
    // afterwards covers both the posting and how the session ends on an exception.
    EXPECT_THROW(local_session([&](Connection& c) {
                   post_journal_entry(c, QStringLiteral("x"), QStringLiteral("sales_invoice"), 3, bad);
                 }),
                 JournalPostingError);
  }
  local_session([&](Connection& c) {
    const QList<Row> entries = entries_of(c, QStringLiteral("sales_invoice"), 3);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(lines_of(c, entries[0][0].toLongLong()), (QList<StoredLine>{{"1101", 40, 0}, {"4101", 0, 40}}));
  });
}

TEST_F(JournalPostingTest, InactiveAccountFailsAndTheCallersRollbackLeavesNoTrace) {
  QString next_no;
  local_session([&](Connection& c) {
    post_sale(c, 4, 30);
    c.execute(QStringLiteral("UPDATE accounts SET is_active = 0 WHERE code = '5201'"));
    // Read after the sale was posted, so this is the number the failing entry would take. Finding
    // it unchanged at the end shows that the failure used up no number.
    next_no = preview_document_number(c, QStringLiteral("journal_entry"));
  });
  try {
    local_session([&](Connection& c) {
      // The lines balance at 30, so the inactive account is the one reason to refuse them. The
      // reference is that of the stored sale, which puts the earlier entry at risk if the failed
      // posting were kept.
      post_journal_entry(c, QStringLiteral("x"), QStringLiteral("sales_invoice"), 4,
                         {line(ACCOUNT_CASH, 30), line(ACCOUNT_EXPENSES, QVariant(), 30)});
    });
    ADD_FAILURE() << "no error";
  } catch (const JournalPostingError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Missing active account code 5201"));
  }
  local_session([&](Connection& c) {
    const QList<Row> entries = entries_of(c, QStringLiteral("sales_invoice"), 4);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(lines_of(c, entries[0][0].toLongLong()), (QList<StoredLine>{{"1101", 30, 0}, {"4101", 0, 30}}));
    EXPECT_EQ(preview_document_number(c, QStringLiteral("journal_entry")), next_no);
  });
}

TEST_F(JournalPostingTest, LineDescriptionsAndEntryDate) {
  local_session([&](Connection& c) {
    // Four ways to give a line description: a text is stored as it is, an empty text stays empty,
    // an explicit null is stored as NULL, and an absent key takes the description of the entry.
    PostingLine own = line(ACCOUNT_CASH, 3);
    own.insert(QStringLiteral("description"), QStringLiteral("سطر"));
    PostingLine empty = line(ACCOUNT_BANK, 2);
    empty.insert(QStringLiteral("description"), QString(""));
    PostingLine null = line(ACCOUNT_AR, 1);
    null.insert(QStringLiteral("description"), QVariant());
    const PostingLine absent = line(ACCOUNT_SALES, QVariant(), 6);
    const qint64 id = post_journal_entry(c, QStringLiteral("القيد"), QStringLiteral("receipt_voucher"), 1,
                                         {own, empty, null, absent});
    const QList<Row> rows =
        c.execute(QStringLiteral("SELECT description FROM journal_items WHERE entry_id = ? ORDER BY id"), {id})
            .fetchall();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("سطر"));
    // Needed besides the next check: NULL read as a string also equals an empty QString, so the
    // comparison alone could not tell the two apart.
    EXPECT_FALSE(rows[1][0].isNull());
    EXPECT_EQ(rows[1][0].toString(), QString());
    EXPECT_TRUE(rows[2][0].isNull());
    EXPECT_EQ(rows[3][0].toString(), QStringLiteral("القيد"));

    // No date: the local time of posting; a given date is stored as given.
    const QDateTime stored = QDateTime::fromString(entries_of(c, "receipt_voucher", 1)[0][3].toString(),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(stored.isValid());
    // Allows a few seconds between posting and this line. Both times are read as local time; a
    // date stored in UTC would be off by the zone's offset wherever that is not zero.
    EXPECT_LE(std::abs(stored.secsTo(QDateTime::currentDateTime())), 5);

    post_journal_entry(c, QStringLiteral("x"), QStringLiteral("receipt_voucher"), 2,
                       {line(ACCOUNT_CASH, 1), line(ACCOUNT_AR, QVariant(), 1)}, QStringLiteral("2024-01-15 10:00:00"));
    EXPECT_EQ(entries_of(c, "receipt_voucher", 2)[0][3].toString(), QStringLiteral("2024-01-15 10:00:00"));
  });
}

TEST_F(JournalPostingTest, DeleteRemovesOnlyTheNamedReference) {
  local_session([&](Connection& c) {
    // Both entries have the id 1 and differ in type alone, so a delete that matched on the id
    // would take this one too.
    const qint64 kept = post_sale(c, 1, 10);
    const qint64 gone = post_journal_entry(c, QStringLiteral("x"), QStringLiteral("sales_return"), 1,
                                           {line(ACCOUNT_SALES, 10), line(ACCOUNT_CASH, QVariant(), 10)});
    delete_journal_for_reference(c, QStringLiteral("sales_return"), 1);
    delete_journal_for_reference(c, QStringLiteral("sales_return"), 1);  // nothing left: no error
    EXPECT_TRUE(entries_of(c, QStringLiteral("sales_return"), 1).isEmpty());
    EXPECT_TRUE(lines_of(c, gone).isEmpty());
    EXPECT_EQ(lines_of(c, kept).size(), 2);
  });
}

TEST(PaymentMethods, BankKeywordsAnywhereInTheMethodMeanBank) {
  // Matching ignores case and surrounding text, as " VISA " and "Bank transfer" show. Whatever has
  // no bank keyword counts as cash, including credit sales, mixed payments and an empty or null
  // method, and leads to account 1101.
  const struct {
    QString method;
    bool bank;
  } cases[] = {
      {QStringLiteral("شبكة"), true},  {QStringLiteral("تحويل بنكي"), true}, {QStringLiteral("شيك"), true},
      {QStringLiteral("مدى"), true},   {" VISA ", true},                      {"MasterCard", true},
      {"Bank transfer", true},         {"cheque", true},                      {QStringLiteral("نقد"), false},
      {QStringLiteral("آجل"), false},  {QStringLiteral("مختلط"), false},      {"", false},
      {QString(), false},              {"cash", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_bank_method(c.method), c.bank) << c.method.toStdString();
    // Cash is the exact opposite of bank: no method is both, and none is neither.
    EXPECT_EQ(is_cash_method(c.method), !c.bank) << c.method.toStdString();
    EXPECT_EQ(payment_account_code(c.method), c.bank ? QStringLiteral("1102") : QStringLiteral("1101"))
        << c.method.toStdString();
  }
  // Pins the number of keywords, so adding or removing one fails here until this count is changed
  // as well.
  EXPECT_EQ(BANK_METHOD_KEYWORDS.size(), 13);
}

}  // namespace
}  // namespace tarnu
