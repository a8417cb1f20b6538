/*
 * Creates, changes, deletes and lists journal entries through the repository, then checks the
 * stored rows, the exact refusal texts and the entry numbers. The fixture builds debit and credit
 * lines against two accounts, and the tests read results back through get_entry, list_entries or
 * plain SQL. Lines are rounded to two decimals before they are judged, so several amounts sit just
 * above or below half a hundredth. Where a create is refused, next_entry_no is read before and
 * after, because a failed save must not use up its number. Entries posted through
 * post_journal_entry serve as the automatic ones that the repository refuses to edit.
 */
#include "accounting_pos/repositories/journal_repository.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <limits>

#include "accounting_pos/helpers/accounting.h"
#include "repositories/books_test_fixture.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// The tests compare these texts with the thrown message character by character, so a change of
// wording in the repository has to be made here too.
const QString kNoAccount = QStringLiteral("يجب اختيار الحساب لكل سطر");
const QString kNegative = QStringLiteral("لا يمكن إدخال مبالغ سالبة في القيد");
const QString kBothSides = QStringLiteral("السطر الواحد يجب أن يكون مدين أو دائن فقط");
const QString kTwoLines = QStringLiteral("يجب إضافة بندين على الأقل للقيد");
const QString kUnbalanced = QStringLiteral("القيد غير متزن: مجموع المدين يجب أن يساوي مجموع الدائن");
const QString kMissing = QStringLiteral("القيد غير موجود");
const QString kAutomatic =
    QStringLiteral("لا يمكن تعديل أو حذف قيد آلي مرتبط بعملية. عدل العملية الأصلية بدلاً من القيد.");
const QString kUnreadable = QStringLiteral("مبلغ غير مقروء في أحد بنود القيد");

class JournalRepositoryTest : public testing::BooksTest {
 protected:
  // The amount is a QVariant so that a case can pass a number, a text or NaN through the same
  // path. The other side is an explicit zero, which keeps the line one-sided.
  static Record dr(const QVariant& account, const QVariant& amount) {
    return Record{{"account_id", account}, {"debit", amount}, {"credit", 0}};
  }
  static Record cr(const QVariant& account, const QVariant& amount) {
    return Record{{"account_id", account}, {"debit", 0}, {"credit", amount}};
  }
  qint64 cash() const { return account_id("1101"); }
  qint64 capital() const { return account_id("3101"); }
  // Both lines carry the same amount, so the entry passes the balance check for an amount that
  // does not round to zero, and a test can vary the header alone.
  Records balanced(double amount = 100) const { return {dr(cash(), amount), cr(capital(), amount)}; }
  // Saves a balanced entry of 100 and hands back its id. An entry passed in replaces the default
  // header completely, so the default description is then gone.
  qint64 create(const Record& entry = Record{{"description", "قيد"}}) {
    return repo.create_entry(entry, balanced()).value("id").toLongLong();
  }
  JournalRepository repo;
};

// Each case breaks one rule, or two where the order matters, and expects the text of the rule that
// is checked first.
TEST_F(JournalRepositoryTest, LinesAreCheckedInOrderWithTheEditorsMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Records items;
    QString message;
  };
  // The account is checked before zero lines are dropped, so an empty line without an account is
  // still refused. Rounding comes before the sign check: -0.005 becomes -0.01 and counts as
  // negative, while -0.004 becomes zero and only leaves too few lines. Checks run line by line, so
  // a negative first line wins over a missing account in the second. Two infinite amounts would
  // compare as equal, which is why unreadable amounts need a check of their own besides the
  // balance.
  const QList<Case> cases{
      {"line without account or amounts", {Record{{"debit", 0}, {"credit", 0}}, dr(cash(), 1), cr(capital(), 1)},
       kNoAccount},
      {"account 0", {dr(0, 5), cr(capital(), 5)}, kNoAccount},
      {"account empty text", {dr(QString(), 5), cr(capital(), 5)}, kNoAccount},
      {"negative after rounding", {dr(cash(), -0.005), cr(capital(), 5)}, kNegative},
      {"both sides", {Record{{"account_id", cash()}, {"debit", 5}, {"credit", 5}}, cr(capital(), 5)}, kBothSides},
      {"earlier fault decides", {dr(cash(), -1), Record{{"credit", 1}}}, kNegative},
      {"single line", {dr(cash(), 5)}, kTwoLines},
      {"only zero lines", {dr(cash(), 0), cr(capital(), 0.004)}, kTwoLines},
      {"one real line and a zero line", {dr(cash(), 5), cr(capital(), -0.004)}, kTwoLines},
      {"5.01 against 5.00", {dr(cash(), 5.01), cr(capital(), 5)}, kUnbalanced},
      {"5.005 against 5.004: 5.01 against 5.00", {dr(cash(), 5.005), cr(capital(), 5.004)}, kUnbalanced},
      {"100.01 against 100.00", {dr(cash(), 100.01), cr(capital(), 100)}, kUnbalanced},
      {"NaN debit", {dr(cash(), nan), cr(capital(), 5)}, kUnreadable},
      {"two infinite lines", {dr(cash(), inf), cr(capital(), inf)}, kUnreadable},
      {"NaN text", {dr(cash(), "nan"), cr(capital(), 5)}, kUnreadable},
      {"junk text", {dr(cash(), "abc"), cr(capital(), 5)}, kUnreadable},
  };
  // Taken before the refused calls, so that a number claimed and not given back would show in the
  // comparison at the end.
  const QString preview = repo.next_entry_no();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_error_of([&] { repo.create_entry(Record{{"description", "x"}}, c.items); }), c.message);
  }
  // Refused entries leave nothing and use up no number.
  EXPECT_EQ(count("journal_entries"), 0);
  EXPECT_EQ(repo.next_entry_no(), preview);
}

// Five lines go in and four are stored. Amounts may be text, and an empty text or a null counts as
// zero. Both sides add up to 17.5: 12.5 and 5 in debit against 12.5004, rounded to 12.5, and 5 in
// credit. The credit of 0.0004 beside a debit of 5 rounds to zero, so that line does not count as
// two-sided.
TEST_F(JournalRepositoryTest, CreateStoresRoundedLinesAndDropsZeroLines) {
  const Records items{
      Record{{"account_id", QString::number(cash())}, {"debit", "12.5"}, {"credit", ""}, {"description", " سطر "}},
      Record{{"account_id", capital()}, {"debit", 0}, {"credit", 0}},  // dropped silently
      Record{{"account_id", capital()}, {"debit", QVariant()}, {"credit", 12.5004}},
      Record{{"account_id", cash()}, {"debit", 5}, {"credit", 0.0004}},
      Record{{"account_id", capital()}, {"credit", 5}},
  };
  const Record ref = repo.create_entry(Record{{"description", "رأس مال"}, {"entry_date", "2024-05-01"}}, items);
  // The caller gets the id alone and has to read the entry again for its number, date and type.
  EXPECT_EQ(ref.keys(), QStringList{"id"});
  const std::optional<Record> entry = repo.get_entry(ref.value("id").toLongLong());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("entry_no").toString(), "JV-000001");
  EXPECT_EQ(entry->value("entry_date").toString(), "2024-05-01");
  // The header named no reference type, so the entry becomes a manual one, which is what later
  // allows it to be changed or deleted.
  EXPECT_EQ(entry->value("reference_type").toString(), "manual");
  EXPECT_TRUE(entry->value("reference_id").isNull());
  const QVariantList lines = entry->value("items").toList();
  // The dropped zero line leaves no gap: the third line given is read back at index 1, the fourth
  // at index 2.
  ASSERT_EQ(lines.size(), 4);
  const Record first = lines[0].toMap();
  EXPECT_EQ(first.value("account_code").toString(), "1101");
  EXPECT_EQ(first.value("account_name_ar").toString(), "الصندوق");
  EXPECT_EQ(first.value("account_name_en").toString(), "Cash");
  EXPECT_EQ(first.value("description").toString(), " سطر ");  // not trimmed
  EXPECT_DOUBLE_EQ(first.value("debit").toDouble(), 12.5);
  EXPECT_DOUBLE_EQ(lines[1].toMap().value("credit").toDouble(), 12.5);
  // A line without a description is stored with null, not with an empty text.
  EXPECT_TRUE(lines[1].toMap().value("description").isNull());
  EXPECT_DOUBLE_EQ(lines[2].toMap().value("debit").toDouble(), 5.0);
  EXPECT_DOUBLE_EQ(lines[2].toMap().value("credit").toDouble(), 0.0);

  // Lines are stored in the currency's unit: 1.001 against 1.000 is 1.00 against 1.00.
  const qint64 unit = repo.create_entry(Record{}, {dr(cash(), 1.001), cr(capital(), 1.0)}).value("id").toLongLong();
  // Without the rounding, 1.001 against 1.0 would be refused as unbalanced. The comparison is
  // exact because 1.0 itself must be stored, not a value close to it.
  EXPECT_EQ(repo.get_entry(unit)->value("items").toList()[0].toMap().value("debit").toDouble(), 1.0);
  EXPECT_FALSE(repo.get_entry(9999).has_value());
}

TEST_F(JournalRepositoryTest, DatesDefaultToLocalTimeAndNumbersFollowTheSequence) {
  // Reading the next number twice gives the same answer, so the call is a preview; only a saved
  // entry moves it on.
  const QString preview = repo.next_entry_no();
  EXPECT_EQ(repo.next_entry_no(), preview);
  const qint64 id = create();
  EXPECT_NE(repo.next_entry_no(), preview);
  // No date: now in local time, the base of every dated document.
  ASSERT_EQ(QDateTime::currentDateTime().offsetFromUtc(), 3 * 3600);
  // The format is given in full, so a stored date with another layout parses as invalid and fails
  // the next check instead of the time comparison.
  const QDateTime stored = QDateTime::fromString(repo.get_entry(id)->value("entry_date").toString(),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  ASSERT_TRUE(stored.isValid());
  // The zone is three hours from UTC, so a UTC stamp would be 10800 seconds off, far outside the
  // five seconds allowed for a slow run.
  EXPECT_LE(std::abs(stored.secsTo(QDateTime::currentDateTime())), 5);
  // An empty date is not the same as a missing one: it is stored as the empty text, and no current
  // time is filled in.
  const qint64 empty_date = create(Record{{"entry_date", ""}});
  EXPECT_EQ(repo.get_entry(empty_date)->value("entry_date").toString(), "");

  // A free requested number is kept and the sequence follows it; a taken one is replaced.
  const qint64 typed = create(Record{{"entry_no", " JV-000050 "}});
  // The blanks around the typed number are trimmed before it is stored.
  EXPECT_EQ(repo.get_entry(typed)->value("entry_no").toString(), "JV-000050");
  EXPECT_EQ(repo.next_entry_no(), "JV-000051");
  // JV-000050 now belongs to the entry above, so the save goes through under the next number,
  // JV-000051, instead of failing.
  const qint64 taken = create(Record{{"entry_no", "JV-000050"}});
  EXPECT_EQ(repo.get_entry(taken)->value("entry_no").toString(), "JV-000051");

  // An automatic entry dated by post_journal_entry carries the same local base.
  const qint64 automatic = local_session([&](Connection& c) {
    return post_journal_entry(c, "x", "expense", 1,
                              {PostingLine{{"account_code", "5201"}, {"debit", 1}},
                               PostingLine{{"account_code", "1101"}, {"credit", 1}}});
  });
  const QDateTime posted = QDateTime::fromString(repo.get_entry(automatic)->value("entry_date").toString(),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_LE(std::abs(posted.secsTo(QDateTime::currentDateTime())), 5);
}

// An entry can be updated or deleted only while its reference type counts as manual. The automatic
// entry here has the type sales_invoice.
TEST_F(JournalRepositoryTest, OnlyManualEntriesChangeAndLinesAreCheckedFirst) {
  const qint64 automatic = local_session([&](Connection& c) {
    return post_journal_entry(c, "فاتورة", "sales_invoice", 7,
                              {PostingLine{{"account_code", "1101"}, {"debit", 10}},
                               PostingLine{{"account_code", "4101"}, {"credit", 10}}});
  });
  const Records unbalanced{dr(cash(), 2), cr(capital(), 1)};
  struct Case {
    const char* name;
    std::function<void()> call;
    QString message;
  };
  // The third case passes bad lines for an automatic entry and gets the balance message, which
  // shows that lines are judged before the entry is looked up.
  const QList<Case> cases{
      {"update automatic", [&] { repo.update_entry(automatic, {}, balanced()); }, kAutomatic},
      {"delete automatic", [&] { repo.delete_entry(automatic); }, kAutomatic},
      {"unbalanced before lookup", [&] { repo.update_entry(automatic, {}, unbalanced); }, kUnbalanced},
      {"update missing", [&] { repo.update_entry(9999, {}, balanced()); }, kMissing},
      {"delete missing", [&] { repo.delete_entry(9999); }, kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_error_of(c.call), c.message);
  }
  // Both lines of the automatic entry are still there after the refused update and delete.
  EXPECT_EQ(journal_lines("sales_invoice", 7).size(), 2);

  // Null, empty and " MANUAL " count as manual; the update makes them "manual".
  for (const QVariant& kind : {QVariant(), QVariant(""), QVariant(" MANUAL ")}) {
    const qint64 id = create(Record{{"reference_type", kind}, {"description", "قديم"}, {"entry_date", "2024-01-02"}});
    const QString number = repo.get_entry(id)->value("entry_no").toString();
    // Remembers the highest line id before the update, so that the check below can tell new line
    // rows from old ones edited in place.
    const qint64 old_line = sql_value("SELECT MAX(id) FROM journal_items WHERE entry_id = ?", {id}).toLongLong();
    // The header carries a null date and no description at all. The two are treated differently:
    // the null date keeps the old one, while the absent description is cleared.
    EXPECT_EQ(repo.update_entry(id, Record{{"entry_date", QVariant()}}, balanced(40)).value("id").toLongLong(), id);
    const Record entry = *repo.get_entry(id);
    EXPECT_EQ(entry.value("entry_no").toString(), number);
    EXPECT_EQ(entry.value("entry_date").toString(), "2024-01-02");  // kept when null
    EXPECT_TRUE(entry.value("description").isNull());                // cleared when absent
    EXPECT_EQ(entry.value("reference_type").toString(), "manual");
    const QVariantList lines = entry.value("items").toList();
    ASSERT_EQ(lines.size(), 2);
    // A first line with an id above the old maximum means that the update stores a fresh set of
    // lines.
    EXPECT_GT(lines[0].toMap().value("id").toLongLong(), old_line);
    EXPECT_DOUBLE_EQ(lines[0].toMap().value("debit").toDouble(), 40.0);
    repo.delete_entry(id);
    // Deleting the entry has to take its lines along, or they would stay behind without a header.
    EXPECT_EQ(count("journal_items", "entry_id = ?", {id}), 0);
    EXPECT_FALSE(repo.get_entry(id).has_value());
  }
}

// The lines balance and name an account, so they pass the repository's own checks. The failure
// comes from the database while the entry is being saved, and the header and the number must be
// undone with it.
TEST_F(JournalRepositoryTest, AnAccountThatDoesNotExistRollsEverythingBack) {
  const QString preview = repo.next_entry_no();
  EXPECT_THROW(repo.create_entry(Record{}, {dr(cash(), 5), cr(9999, 5)}), DatabaseError);
  EXPECT_EQ(count("journal_entries"), 0);
  EXPECT_EQ(count("journal_items"), 0);
  EXPECT_EQ(repo.next_entry_no(), preview);

  const qint64 id = create();
  // A failed update must leave the old state whole: the description stays as it was and both
  // former lines are still there, although an update replaces lines.
  EXPECT_THROW(repo.update_entry(id, Record{{"description", "جديد"}}, {dr(cash(), 5), cr(9999, 5)}), DatabaseError);
  EXPECT_EQ(repo.get_entry(id)->value("description").toString(), "قيد");
  EXPECT_EQ(count("journal_items", "entry_id = ?", {id}), 2);
}

TEST_F(JournalRepositoryTest, ListingByCalendarDayWithTotalsAndLimits) {
  const qint64 bare = create(Record{{"entry_date", "2024-05-01"}});
  const qint64 late = create(Record{{"entry_date", "2024-05-01 23:59:59"}});
  const qint64 next_day = create(Record{{"entry_date", "2024-05-02 00:00:00"}});
  // Inserted by SQL because create_entry refuses an entry without lines, and the listing has to
  // show that such an entry still appears.
  sql_exec("INSERT INTO journal_entries (entry_no, entry_date, reference_type) VALUES ('JV-X', '2024-05-01', 'manual')");
  const qint64 empty = sql_value("SELECT id FROM journal_entries WHERE entry_no = 'JV-X'").toLongLong();

  struct Case {
    QVariant start, end, limit;
    QList<qint64> ids;
  };
  // Rows come by falling id, not by date: the entry inserted last is dated May 1 and still stands
  // before the one of May 2. A limit of 0 or null returns everything, a negative one returns a
  // single row, and 2 returns two.
  const QList<Case> cases{
      {"2024-05-01", "2024-05-01", 1000, {empty, late, bare}},
      {"2024-05-01 12:00:00", "2024-05-01 08:00:00", 1000, {empty, late, bare}},  // days, not times
      {"2024-05-01", QVariant(), 1000, {empty, next_day, late, bare}},             // one bound: no filter
      {"", "2024-05-01", 0, {empty, next_day, late, bare}},
      {QVariant(), QVariant(), QVariant(), {empty, next_day, late, bare}},
      {QVariant(), QVariant(), -5, {empty}},
      {QVariant(), QVariant(), 2, {empty, next_day}},
  };
  for (const Case& c : cases) {
    QList<qint64> ids;
    for (const Record& row : repo.list_entries(c.start, c.end, c.limit)) ids << row.value("id").toLongLong();
    EXPECT_EQ(ids, c.ids) << c.start.toString().toStdString() << " / " << c.end.toString().toStdString();
  }
  // With the default arguments the entry without lines comes first. Its totals must read as 0, and
  // it must not drop out of the list for want of lines.
  const Records rows = repo.list_entries();
  EXPECT_DOUBLE_EQ(rows[0].value("total_debit").toDouble(), 0.0);
  EXPECT_EQ(rows[0].value("items_count").toInt(), 0);
  EXPECT_DOUBLE_EQ(rows[1].value("total_debit").toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(rows[1].value("total_credit").toDouble(), 100.0);
  EXPECT_EQ(rows[1].value("items_count").toInt(), 2);
}

}  // namespace
}  // namespace tarnu
