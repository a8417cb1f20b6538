/*
 * Checks how document numbers are previewed, reserved and claimed from the counters in
 * document_sequences, and how those counters catch up with numbers already stored in the document
 * tables. The fixture gives each sequence a bare document table, so a test can store numbers, put
 * a counter where it wants and look at the number that follows. ensure_document_sequences has to
 * run before a counter is set, because set_counter updates a row that must already exist. Tests
 * that loop over cases end each case with a rollback, so one case's rows and counters do not reach
 * the next.
 */
#include "accounting_pos/helpers/sequences.h"

#include <QDir>

#include "accounting_pos/config.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// The helpers and the calls under test share the connection in c_, and so one transaction. That is
// why a single rollback undoes both the document rows a test stored and the counter changes it
// caused.
class SequencesTest : public testing::AppDirTest {
 protected:
  void SetUp() override {
    // SQLite creates a missing database file but not a missing directory, so the directory is made
    // before the connection is opened.
    QDir().mkpath(DATA_DIR());
    c_ = get_local_connection();
    // Only the number column of each document table matters here; its
    // definition follows the schema (unique text, except branch transfers).
    for (const DocumentSequence& s : DOCUMENT_SEQUENCES()) {
      // Branch transfers go without NOT NULL and UNIQUE, so a test can store the same transfer
      // number twice. In the other tables a repeated number would fail at the INSERT, before the
      // sequence code is reached.
      const QString constraint = s.table == QLatin1String("branch_transfers") ? QString() : QStringLiteral(" NOT NULL UNIQUE");
      c_->execute(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY AUTOINCREMENT, %2 TEXT%3)")
                      .arg(s.table, s.column, constraint));
    }
  }

  // Writes document rows directly and leaves the counter alone, which is how a test makes the
  // counter lag behind the stored numbers. Table and column names cannot be bound as parameters,
  // so they are composed into the statement; the number itself is bound.
  void store(const QString& key, const QStringList& numbers) {
    const DocumentSequence& s = find(key);
    for (const QString& number : numbers)
      c_->execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(s.table, s.column), {number});
  }
  // Sets the next number to hand out, not the last one used. It is a plain UPDATE: without a row
  // for the key it changes nothing and reports nothing.
  void set_counter(const QString& key, qint64 value) {
    c_->execute(QStringLiteral("UPDATE document_sequences SET next_number = ? WHERE sequence_key = ?"), {value, key});
  }
  // Reads the stored counter itself, where a preview would show it formatted with prefix and
  // padding.
  qint64 counter(const QString& key) {
    return c_->execute(QStringLiteral("SELECT next_number FROM document_sequences WHERE sequence_key = ?"), {key})
        .scalar()
        .toLongLong();
  }
  // A key misspelt in a test throws here, so it cannot pass for a sequence without numbers. The
  // reference points into the list DOCUMENT_SEQUENCES() gives.
  static const DocumentSequence& find(const QString& key) {
    for (const DocumentSequence& s : DOCUMENT_SEQUENCES())
      if (s.key == key) return s;
    throw std::logic_error("no such sequence");
  }

  ConnectionPtr c_;
};

// Keys and prefixes are gathered in one loop, so equal positions in the two lists belong to the
// same sequence. A sequence added, removed or moved must be changed in both lists, and a new count
// also in the row count that EnsureRewritesPrefixAndPaddingAndIsRepeatable expects.
TEST_F(SequencesTest, SixteenSequencesWithTheirPrefixes) {
  QStringList keys;
  QStringList prefixes;
  for (const DocumentSequence& s : DOCUMENT_SEQUENCES()) {
    keys << s.key;
    prefixes << s.prefix;
  }
  EXPECT_EQ(keys, (QStringList{"sales_invoice", "held_sale", "sales_return", "purchase_invoice", "purchase_return",
                               "receipt_voucher", "payment_voucher", "expense", "journal_entry", "cashier_session",
                               "inventory_adjustment", "stock_transfer", "branch_transfer", "customer", "supplier",
                               "product"}));
  EXPECT_EQ(prefixes, (QStringList{"INV-", "HOLD-", "SRET-", "PINV-", "PRET-", "REC-", "PAY-", "EXP-", "JV-", "CSH-",
                                   "ADJ-", "TRF-", "BTR-", "C", "S", ""}));
}

TEST_F(SequencesTest, EmptyDatabaseStartsEverySequenceAtOne) {
  ensure_document_sequences(*c_);
  EXPECT_TRUE(c_->in_transaction());  // the caller's unit of work commits
  for (const DocumentSequence& s : DOCUMENT_SEQUENCES()) {
    SCOPED_TRACE(s.key.toStdString());
    // Product codes have no prefix and no padding, so the first is a bare 1; the other sequences
    // pad to six digits.
    EXPECT_EQ(preview_document_number(*c_, s.key), s.key == "product" ? QString("1") : s.prefix + "000001");
  }
  EXPECT_EQ(reserve_document_number(*c_, "sales_invoice"), "INV-000001");
  EXPECT_EQ(reserve_document_number(*c_, "customer"), "C000001");
  EXPECT_EQ(reserve_document_number(*c_, "supplier"), "S000001");
  // No product row is stored between these two calls, so the step from 1 to 2 comes from the
  // counter the first reservation moved.
  EXPECT_EQ(reserve_document_number(*c_, "product"), "1");
  EXPECT_EQ(reserve_document_number(*c_, "product"), "2");
}

// The width is a minimum. 1234567 has seven digits against a width of six and is written whole,
// since cutting it would repeat an earlier number.
TEST_F(SequencesTest, FormattingPadsButNeverCuts) {
  EXPECT_EQ(format_document_number("INV-", 1, 6), "INV-000001");
  EXPECT_EQ(format_document_number("C", 42, 6), "C000042");
  EXPECT_EQ(format_document_number("INV-", 1234567, 6), "INV-1234567");
  EXPECT_EQ(format_document_number("", 11, 1), "11");
}

// The next number is one past the highest stored suffix that reads as a number, unless the counter
// is already further on. Among the product codes 7, abc, 12 and 0009 the highest is 12, so 13
// follows. CASH starts with the customer prefix C, but the rest is not digits and it is passed
// over.
TEST_F(SequencesTest, EnsureMovesCountersPastStoredNumbers) {
  struct Case {
    const char* name;
    const char* key;
    QStringList stored;
    qint64 counter_before;  // 0: no sequence row yet
    const char* next;
  };
  const Case cases[] = {
      {"invoices up to 120", "sales_invoice", {"INV-000120", "INV-000007"}, 0, "INV-000121"},
      {"letter case of the prefix ignored", "sales_invoice", {"inv-000900", "INV-000120"}, 0, "INV-000901"},
      {"short suffix", "sales_invoice", {"inv-120"}, 0, "INV-000121"},
      {"not of the form", "sales_invoice", {"INV-12A", "INV-", "INV-000500 ", "X-700"}, 0, "INV-000001"},
      {"Arabic-Indic digits", "sales_invoice", {"INV-٠٠٠٣٠٠"}, 0, "INV-000301"},
      {"suffix beyond 64 bits", "sales_invoice", {"INV-99999999999999999999999", "INV-000004"}, 0, "INV-000005"},
      {"counter never decreases", "sales_invoice", {"INV-000010"}, 500, "INV-000500"},
      {"product codes", "product", {"7", "abc", "12", "0009"}, 0, "13"},
      {"customer codes", "customer", {"CASH", "C000041", "c7"}, 0, "C000042"},
      {"branch transfers may repeat and be empty", "branch_transfer", {"BTR-000003", "BTR-000003", ""}, 0,
       "BTR-000004"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Dropping the table makes the case start without sequence rows, so the counter is worked out
    // from the stored numbers alone.
    c_->execute("DROP TABLE IF EXISTS document_sequences");
    const DocumentSequence& s = find(k.key);
    c_->execute(QStringLiteral("DELETE FROM %1").arg(s.table));
    store(k.key, k.stored);
    // The first ensure creates the row that set_counter needs. For INV-000010 it would leave the
    // counter at 11; the test raises that to 500, and the second ensure must keep 500.
    if (k.counter_before) {
      ensure_document_sequences(*c_);
      set_counter(k.key, k.counter_before);
    }
    ensure_document_sequences(*c_);
    // Preview and reservation must agree: the number shown to the user beforehand is the one the
    // document then gets.
    EXPECT_EQ(preview_document_number(*c_, k.key), QString::fromUtf8(k.next));
    EXPECT_EQ(reserve_document_number(*c_, k.key), QString::fromUtf8(k.next));
    c_->rollback();
  }
}

TEST_F(SequencesTest, EnsureRewritesPrefixAndPaddingAndIsRepeatable) {
  ensure_document_sequences(*c_);
  c_->execute("UPDATE document_sequences SET prefix = 'X', padding = 2 WHERE sequence_key = 'expense'");
  EXPECT_EQ(preview_document_number(*c_, "expense"), "X01");  // formats with the stored row
  // Run twice to show that a repeat adds no second row per key; the count below stays at 16.
  ensure_document_sequences(*c_);
  ensure_document_sequences(*c_);
  EXPECT_EQ(preview_document_number(*c_, "expense"), "EXP-000001");
  EXPECT_EQ(c_->execute("SELECT COUNT(*) FROM document_sequences").scalar().toLongLong(), 16);
}

// The counter stands at 50 while 50 to 200 are taken. Trying one number after another would need
// 151 failed attempts, so the reservation has to jump past the highest stored number. It hands out
// 201 and leaves the counter at 202.
TEST_F(SequencesTest, LaggingCounterIsResynchronisedByTheReservation) {
  ensure_document_sequences(*c_);
  QStringList stored;
  for (int n = 50; n <= 200; ++n) stored << format_document_number("INV-", n, 6);
  store("sales_invoice", stored);
  set_counter("sales_invoice", 50);
  EXPECT_EQ(reserve_document_number(*c_, "sales_invoice"), "INV-000201");
  EXPECT_EQ(counter("sales_invoice"), 202);
}

// The reservation asks whether its number is taken in the same statement,
// spelling the number in SQL; where that spelling differs from the
// program's (a counter below zero), the number is still looked up.
TEST_F(SequencesTest, ATakenNumberIsNeverHandedOutHoweverTheCounterStands) {
  struct Case {
    const char* name;
    const char* key;
    qint64 counter;
    QStringList stored;
    const char* next;
  };
  // In the last case the counter's own number, INV--000003, is taken. Its suffix holds a minus
  // sign and so does not count as a stored number, which is why the sequence resumes at 1.
  const Case cases[] = {
      {"taken by the counter's value", "sales_invoice", 7, {"INV-000007"}, "INV-000008"},
      {"product codes without padding", "product", 7, {"7", "8"}, "9"},
      {"counter below zero", "sales_invoice", -3, {"INV--000003"}, "INV-000001"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ensure_document_sequences(*c_);
    store(k.key, k.stored);
    set_counter(k.key, k.counter);
    EXPECT_EQ(reserve_document_number(*c_, k.key), QString::fromUtf8(k.next));
    c_->rollback();
  }
}

TEST_F(SequencesTest, PreviewChangesNothingAndRollbackReturnsTheNumber) {
  ensure_document_sequences(*c_);
  // The commit ends the transaction that ensure opened. Without it the in_transaction check after
  // the previews could not tell whether they wrote anything.
  c_->commit();
  EXPECT_EQ(preview_document_number(*c_, "receipt_voucher"), "REC-000001");
  EXPECT_EQ(preview_document_number(*c_, "receipt_voucher"), "REC-000001");
  EXPECT_FALSE(c_->in_transaction());
  EXPECT_EQ(reserve_document_number(*c_, "receipt_voucher"), "REC-000001");
  EXPECT_TRUE(c_->in_transaction());
  // The counter moves inside the caller's transaction, so a document that is not saved leaves no
  // gap: the next reservation gets the same number.
  c_->rollback();
  EXPECT_EQ(reserve_document_number(*c_, "receipt_voucher"), "REC-000001");
}

TEST_F(SequencesTest, MissingRowIsCreatedOnDemand) {
  ensure_document_sequences(*c_);
  store("journal_entry", {"JV-000009"});
  // JV-000009 was stored after ensure ran, so the deleted row still stood at 1. Getting 10 shows
  // that the new row is built from the stored numbers.
  c_->execute("DELETE FROM document_sequences WHERE sequence_key IN ('journal_entry', 'expense')");
  EXPECT_EQ(preview_document_number(*c_, "expense"), "EXP-000001");
  EXPECT_EQ(reserve_document_number(*c_, "journal_entry"), "JV-000010");
}

TEST_F(SequencesTest, ClaimsOfTypedNumbers) {
  struct Case {
    const char* name;
    const char* key;
    qint64 counter;
    QStringList stored;
    QVariant supplied;
    const char* result;
    const char* next;  // preview after the claim
  };
  // A free number is kept as typed, and the counter moves only if the number has the sequence's
  // form and lies at or past it: INV-000120 moves 30 to 121, INV-000010 leaves 30. A taken number
  // is replaced by the counter's own, so the result is INV-000030 and not INV-000121. Blank text
  // counts as no value.
  const Case cases[] = {
      {"free number, blanks trimmed", "sales_invoice", 30, {}, QString(" INV-000120\t"), "INV-000120", "INV-000121"},
      {"taken number replaced", "sales_invoice", 30, {"INV-000120"}, QString("INV-000120"), "INV-000030",
       "INV-000031"},
      {"below the counter", "sales_invoice", 30, {}, QString("INV-000010"), "INV-000010", "INV-000030"},
      {"other form", "sales_invoice", 30, {}, QString("X-1"), "X-1", "INV-000030"},
      {"lower-case prefix", "sales_invoice", 30, {}, QString("inv-000900"), "inv-000900", "INV-000030"},
      {"bare prefix", "sales_invoice", 30, {}, QString("INV-"), "INV-", "INV-000030"},
      {"Arabic-Indic digits", "sales_invoice", 30, {}, QString("INV-٠٠٠١٢٣"), "INV-٠٠٠١٢٣", "INV-000124"},
      {"suffix beyond 64 bits", "sales_invoice", 30, {}, QString("INV-99999999999999999999"),
       "INV-99999999999999999999", "INV-000030"},
      {"customer code", "customer", 5, {}, QString("C12"), "C12", "C000013"},
      {"product code with zeros", "product", 2, {}, QString("0005"), "0005", "6"},
      {"no value", "sales_invoice", 30, {}, QVariant(), "INV-000030", "INV-000031"},
      {"blanks only", "supplier", 3, {}, QString("   "), "S000003", "S000004"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ensure_document_sequences(*c_);
    set_counter(k.key, k.counter);
    store(k.key, k.stored);
    EXPECT_EQ(claim_document_number(*c_, k.key, k.supplied), QString::fromUtf8(k.result));
    EXPECT_EQ(preview_document_number(*c_, k.key), QString::fromUtf8(k.next));
    c_->rollback();
  }
}

// A claim matches the prefix by exact letter case, while the scan in ensure ignores case. So
// inv-000900 leaves the counter at 1 until the number is stored and ensure runs again, which moves
// it to 901.
TEST_F(SequencesTest, LowerCaseClaimIsCaughtUpByTheNextEnsure) {
  ensure_document_sequences(*c_);
  const QString number = claim_document_number(*c_, "sales_invoice", QString("inv-000900"));
  store("sales_invoice", {number});
  EXPECT_EQ(preview_document_number(*c_, "sales_invoice"), "INV-000001");
  ensure_document_sequences(*c_);
  EXPECT_EQ(reserve_document_number(*c_, "sales_invoice"), "INV-000901");
}

TEST_F(SequencesTest, UnknownKeyFailsBeforeWriting) {
  ensure_document_sequences(*c_);
  c_->commit();
  const QString expected = "Unknown document sequence: nope";
  // Returns a fixed text when nothing is thrown, so a call that wrongly succeeds shows up as a
  // failed comparison. An exception of another type is not caught here and fails the test.
  auto message = [](auto&& action) {
    try {
      action();
    } catch (const UnknownSequenceError& e) {
      return e.message();
    }
    return QString("no error");
  };
  EXPECT_EQ(message([&] { reserve_document_number(*c_, "nope"); }), expected);
  EXPECT_EQ(message([&] { claim_document_number(*c_, "nope", QString("A-1")); }), expected);
  EXPECT_EQ(message([&] { claim_document_number(*c_, "nope", QVariant()); }), expected);
  EXPECT_EQ(message([&] { preview_document_number(*c_, "nope"); }), expected);
  EXPECT_FALSE(c_->in_transaction());
}

TEST_F(SequencesTest, NoFreeNumberAfterThreeAttemptsFails) {
  ensure_document_sequences(*c_);
  // The stored prefix differs from the one the scan uses, so resynchronising
  // cannot get past the taken numbers.
  c_->execute("UPDATE document_sequences SET prefix = 'X-' WHERE sequence_key = 'sales_invoice'");
  // Four numbers are taken, one more than the attempts allowed, so moving on by one each time
  // would not reach the free X-000005 either.
  store("sales_invoice", {"X-000001", "X-000002", "X-000003", "X-000004"});
  try {
    reserve_document_number(*c_, "sales_invoice");
    FAIL() << "reserved a taken number";
  } catch (const DocumentNumberUnavailableError& e) {
    EXPECT_EQ(e.message(), QString("تعذر حجز رقم مستند جديد للتسلسل sales_invoice"));
  }
  EXPECT_TRUE(c_->in_transaction());  // the caller decides to roll back
}

// A missing document table is not treated as an empty one: that would start its numbers at one
// again and hide a broken schema.
TEST_F(SequencesTest, MissingDocumentTableReachesTheCaller) {
  c_->execute("DROP TABLE expenses");
  EXPECT_THROW(ensure_document_sequences(*c_), OperationalError);
}

}  // namespace
}  // namespace tarnu
