/*
 * Runs the cashier shift repository on a prepared database and checks its results both through its
 * own reads and through plain SQL. A shift opens with a starting amount, movements raise or lower
 * the expected amount, and closing stores the counted amount with its difference from the expected
 * one. The fixture shares one repository and one user among the steps of a test, and since a user
 * may hold a single open shift, the loops close theirs before opening the next. Audit rows are
 * read back by shift, and a second connection plays another device writing at the same time.
 */
#include "accounting_pos/repositories/cashier_repository.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <vector>

#include "repositories/catalog_test_helpers.h"
#include "repositories/sales_test_fixture.h"
#include "support/user_error.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

// The inherited set-up has to run first, because the user is inserted into the database it
// prepares.
class CashierRepositoryTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    user = tarnu::testing::insert_test_user("cashier", "Secret#2024", 2, "سارة المحاسبة");
  }
  // Reads the stored column directly, so a check on the running amount does not depend on the
  // repository's own queries.
  double expected(qint64 session_id) {
    return to_double(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session_id}));
  }
  // Rows come oldest first: index 0 is the opening of the shift and the last row is its latest
  // action. The hashes are selected so a test can follow the chain from one row to the next.
  Records audit(qint64 session_id) {
    return sql_rows("SELECT action, user_id, entity_no, description, previous_hash, current_hash FROM audit_logs "
                    "WHERE entity_type = 'cashier_session' AND entity_id = ? ORDER BY id",
                    {session_id});
  }
  CashierRepository repo;
  qint64 user = 0;
};

TEST_F(CashierRepositoryTest, ShiftFollowsItsMovementsAndClosesWithTheDifference) {
  // Asking for the next number claims nothing, so two calls give the same one. Opening the shift
  // is what moves it on to CSH-000002.
  EXPECT_EQ(repo.next_session_no(), "CSH-000001");
  EXPECT_EQ(repo.next_session_no(), "CSH-000001");
  const Record ref = repo.open_session(user, 200, "بداية");
  EXPECT_EQ(ref.value("session_no").toString(), "CSH-000001");
  // The whole key list is compared, so a key added to or dropped from the result fails here.
  EXPECT_EQ(ref.keys(), (QStringList{"id", "session_no"}));
  const qint64 id = ref.value("id").toLongLong();
  EXPECT_EQ(repo.next_session_no(), "CSH-000002");

  repo.add_movement(id, "sale", 50, "sales_invoice", 7, "INV-000007");
  repo.add_movement(id, "payment", 30, "payment_voucher", 3, "PAY-000003", "دفعة");
  // 200 at opening, plus the sale of 50, minus the payment of 30, gives 220.
  EXPECT_DOUBLE_EQ(expected(id), 220.0);

  const auto open = repo.get_open_session(user);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->value("user_name").toString(), "سارة المحاسبة");
  EXPECT_EQ(open->value("status").toString(), "open");
  EXPECT_EQ(open->value("notes").toString(), "بداية");

  repo.close_session(id, 215, "نهاية");
  const Record closed = *repo.get_session(id);
  EXPECT_EQ(closed.value("status").toString(), "closed");
  EXPECT_DOUBLE_EQ(closed.value("closing_amount").toDouble(), 215.0);
  // The difference is counted minus expected, 215 - 220 = -5, so a shortage is negative.
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -5.0);
  // The closing note replaces the one given at opening.
  EXPECT_EQ(closed.value("notes").toString(), "نهاية");
  EXPECT_FALSE(closed.value("closed_at").toString().isEmpty());
  EXPECT_FALSE(repo.get_open_session(user).has_value());

  const Records rows = audit(id);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value("action").toString(), "open");
  EXPECT_EQ(rows[0].value("user_id").toLongLong(), user);
  EXPECT_EQ(rows[0].value("entity_no").toString(), "CSH-000001");
  EXPECT_EQ(rows[0].value("description").toString(), "فتح وردية برصيد 200.00");
  EXPECT_EQ(rows[1].value("action").toString(), "close");
  // The close names the shift and its user, and joins the audit chain.
  EXPECT_EQ(rows[1].value("user_id").toLongLong(), user);
  EXPECT_EQ(rows[1].value("entity_no").toString(), "CSH-000001");
  EXPECT_EQ(rows[1].value("description").toString(), "إغلاق وردية بفرق -5.00");
  // The close row carries the hash of the open row as its predecessor. The check after it rules
  // out two empty hashes passing as a link.
  EXPECT_EQ(rows[1].value("previous_hash").toString(), rows[0].value("current_hash").toString());
  EXPECT_FALSE(rows[0].value("current_hash").toString().isEmpty());

  const Records movements = repo.list_movements(id);
  // Two movements were added, yet three are listed, because opening the shift records one of its
  // own. The newest comes first, which puts the opening at index 2.
  ASSERT_EQ(movements.size(), 3);
  EXPECT_EQ(movements[0].keys(),
            (QStringList{"amount", "movement_date", "movement_type", "notes", "reference_no"}));
  EXPECT_EQ(movements[0].value("movement_type").toString(), "payment");
  EXPECT_EQ(movements[2].value("movement_type").toString(), "opening");
  EXPECT_EQ(movements[2].value("notes").toString(), "رصيد افتتاحي");
  // The opening movement belongs to no document, so its reference number is null rather than an
  // empty text.
  EXPECT_TRUE(movements[2].value("reference_no").isNull());
}

TEST_F(CashierRepositoryTest, RefusalsLeaveNothingBehind) {
  const qint64 id = repo.open_session(user, 0).value("id").toLongLong();
  EXPECT_EQ(audit(id)[0].value("description").toString(), "فتح وردية برصيد 0.00");
  try {
    repo.open_session(user, 50);
    FAIL() << "a second open shift was allowed";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), "توجد وردية مفتوحة لهذا المستخدم");
  }
  // The refused opening used up no number and left no row: only the first shift exists.
  EXPECT_EQ(repo.next_session_no(), "CSH-000002");
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM cashier_sessions")), 1);

  repo.close_session(id, -3);  // stored as given
  EXPECT_DOUBLE_EQ(repo.get_session(id)->value("closing_amount").toDouble(), -3.0);
  // The first pass tries the shift closed just above, the second an id that does not exist. Both
  // get the same message.
  for (qint64 session : {id, qint64(999)}) {
    try {
      repo.close_session(session, 10);
      FAIL() << "closing a shift that is not open";
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), "الوردية غير مفتوحة");
    }
  }
  // The administrator calls work on closed shifts too, so they refuse only a missing one, with a
  // message of its own.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { repo.update_session_admin(999, 1, 1, "closed"); }, [&] { repo.delete_session_admin(999); }}) {
    try {
      call();
      FAIL() << "a missing shift was accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), "الوردية غير موجودة");
    }
  }
  EXPECT_FALSE(repo.get_session(999).has_value());
}

// The audit trail names the opening balance and the closing difference in the
// currency's decimals, as the shift stores them.
TEST_F(CashierRepositoryTest, AuditTextsWriteAmountsInTheCurrencysDecimals) {
  struct Case {
    const char* decimals;
    const char* opening;
    const char* closing;
  };
  // Both cases open with 100.5 and close with 100.25, a difference of -0.25. With one decimal the
  // text reads -0.2.
  const Case cases[] = {
      {"2", "فتح وردية برصيد 100.50", "إغلاق وردية بفرق -0.25"},
      {"1", "فتح وردية برصيد 100.5", "إغلاق وردية بفرق -0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    // The setting is written before the shift opens, so both audit texts of the pass use it. The
    // second pass replaces the value of the first.
    sql_exec("INSERT OR REPLACE INTO system_settings (key, value) VALUES ('currency_decimals', ?)", {c.decimals});
    const qint64 id = repo.open_session(user, 100.5).value("id").toLongLong();
    repo.close_session(id, 100.25);
    const Records rows = audit(id);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("description").toString(), QString::fromUtf8(c.opening));
    EXPECT_EQ(rows[1].value("description").toString(), QString::fromUtf8(c.closing));
  }
}

TEST_F(CashierRepositoryTest, OpeningAndClosingSeeAnotherDevicesWrites) {
  using testing::race_against_commit;
  // Another device opens a shift for the same user while ours does.
  {
    ConnectionPtr other = get_local_connection();
    // The rival shift goes in through a second connection, with nothing in its drawer, so the
    // expected amount later in this test starts from 0.
    other->execute("INSERT INTO cashier_sessions (session_no, user_id, opened_at, opening_amount, expected_amount) "
                   "VALUES ('CSH-900000', ?, '2024-01-01 08:00:00', 0, 0)",
                   {user});
    try {
      // Our opening has to notice the rival row although it was written on another connection.
      // Going by an earlier look at the table would leave the user with two open shifts.
      race_against_commit(*other, [&] { repo.open_session(user, 50); });
      FAIL() << "a second open shift was stored";
    } catch (const UserError& e) {
      EXPECT_EQ(e.message(), "توجد وردية مفتوحة لهذا المستخدم");
    }
  }
  // Only the other device's shift is stored, which is why the next query can pick its id without a
  // condition.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE status = 'open'").toInt(), 1);

  // Another device records a sale in the shift while ours closes it: the
  // difference is taken against the expected amount that is stored.
  const qint64 id = sql_value("SELECT id FROM cashier_sessions").toLongLong();
  {
    ConnectionPtr other = get_local_connection();
    other->execute("INSERT INTO cash_drawer_movements (session_id, movement_type, amount) VALUES (?, 'sale', 40)", {id});
    // The other device writes the movement and the raised amount together, taking the expected
    // amount from 0 to 40.
    other->execute("UPDATE cashier_sessions SET expected_amount = expected_amount + 40 WHERE id = ? AND status = 'open'",
                   {id});
    // With 40 expected and 30 counted the difference is -10. A close that used the amount from
    // before the sale would store +30 instead.
    race_against_commit(*other, [&] { repo.close_session(id, 30); });
  }
  const Record closed = *repo.get_session(id);
  EXPECT_DOUBLE_EQ(closed.value("expected_amount").toDouble(), 40.0);
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -10.0);
  EXPECT_EQ(audit(id).last().value("description").toString(), "إغلاق وردية بفرق -10.00");
}

TEST_F(CashierRepositoryTest, MovementTypesMoveTheExpectedAmount) {
  struct Case {
    const char* type;
    double amount;
    double after;
  };
  // Every case starts from 100. Sale, receipt, cash_in and opening add their amount, while
  // payment, cash_out and the unlisted type in Arabic subtract it: 100 - 10 = 90. A negative sale
  // lowers the drawer, 100 - 5 = 95.
  const Case cases[] = {{"payment", 30, 70},  {"sale", 30, 130},     {"opening", 30, 130}, {"receipt", 5, 105},
                        {"cash_in", 5, 105},  {"cash_out", 15, 85},  {"تحويل", 10, 90},   {"sale", -5, 95}};
  for (const Case& tc : cases) {
    const qint64 id = repo.open_session(user, 100).value("id").toLongLong();
    repo.add_movement(id, tc.type, tc.amount);
    EXPECT_DOUBLE_EQ(expected(id), tc.after) << tc.type << " " << tc.amount;
    // Closing frees the user for the next case, since a second open shift would be refused.
    repo.close_session(id, 0);
  }
  // Omitted references are empty texts and a null id.
  const Records stored = sql_rows("SELECT reference_type, reference_id, reference_no, notes FROM cash_drawer_movements "
                                  "WHERE movement_type = 'payment'");
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].value("reference_type").toString(), "");
  // A null would also read as an empty text in the check above, so only this one tells the two
  // apart.
  EXPECT_FALSE(stored[0].value("reference_type").isNull());
  EXPECT_TRUE(stored[0].value("reference_id").isNull());
  EXPECT_FALSE(stored[0].value("reference_no").isNull());
  EXPECT_FALSE(stored[0].value("notes").isNull());
}

TEST_F(CashierRepositoryTest, ADocumentsCashIsSettledThroughTheActingUsersShiftOnly) {
  const qint64 other = tarnu::testing::insert_test_user("second", "Secret#2024", 2);
  const qint64 closed = repo.open_session(other, 100).value("id").toLongLong();
  // The receipt brings the second user's drawer to 120, and the close at 120 leaves no difference.
  repo.add_movement(closed, "receipt", 20, "receipt_voucher", 5, "REC-000005");
  repo.close_session(closed, 120);
  // A movement on a closed shift is still stored and returns its id, but the expected amount stays
  // at 120. Voucher 5 now has two receipts of 20, so 40 in all.
  EXPECT_GT(repo.add_movement(closed, "receipt", 20, "receipt_voucher", 5, "REC-000005"), 0);
  EXPECT_DOUBLE_EQ(expected(closed), 120.0);  // a closed shift is frozen
  const Records closed_rows = sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id = ? ORDER BY id", {closed});
  const Records closed_shift = sql_rows("SELECT * FROM cashier_sessions WHERE id = ?", {closed});

  // The target is the net cash the document should have moved: positive into the drawer, negative
  // out of it. The call compares it with what the document's movements already add up to and
  // writes just the gap, as a payment when cash goes out and as cash_in when it comes back.
  const auto settle = [](const QString& type, qint64 id, std::optional<qint64> user_id, double target) {
    return db_session([&](Connection& c) {
      return CashierRepository::_settle_movements(c, type, id, "DOC", user_id, target, "payment", "cash_in",
                                                  "تسوية");
    });
  };
  // The document's 40 came in through a shift now closed: with no open
  // shift of the acting user the change is refused and nothing is written.
  EXPECT_EQ(user_error_of([&] { settle("receipt_voucher", 5, user, 0.0); }), "لا توجد وردية مفتوحة");
  // Without an acting user there is no shift to settle through either, so the refusal is the same.
  EXPECT_EQ(user_error_of([&] { settle("receipt_voucher", 5, std::nullopt, 0.0); }), "لا توجد وردية مفتوحة");

  const qint64 open = repo.open_session(user, 50).value("id").toLongLong();
  // The steps build on each other from an opening of 50. Taking back 40 leaves 10, and paying
  // 12.35 leaves -2.35, so the amount may fall below zero. Moving the target from -12.35 to -2
  // returns 10.35 and gives 8. The last target, -2.004, rounds to -2.00 and changes nothing.
  struct Step {
    QString type;
    double target;
    QString movement;  // empty: nothing written
    double amount;
    double expected_after;
  } steps[] = {
      {"receipt_voucher", 0.0, "payment", 40, 10},  // taken back: the drawer pays the 40 out
      {"receipt_voucher", 0.0, "", 0, 10},          // already settled
      {"purchase_invoice", -12.345, "payment", 12.35, -2.35},  // in the currency's unit
      {"purchase_invoice", -2.0, "cash_in", 10.35, 8},
      {"purchase_invoice", -2.004, "", 0, 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.type.toStdString() + " " + std::to_string(step.target));
    // The highest id is noted before the call, so only rows written by this step are examined.
    const QVariant newest = sql_value("SELECT MAX(id) FROM cash_drawer_movements");
    // The call reports success even when there was nothing left to settle. Ids 5 and 7 keep the
    // two documents' sums apart.
    EXPECT_TRUE(settle(step.type, step.type == "receipt_voucher" ? 5 : 7, user, step.target));
    const Records added = sql_rows("SELECT * FROM cash_drawer_movements WHERE id > ? ORDER BY id", {newest});
    ASSERT_EQ(added.size(), step.movement.isEmpty() ? 0 : 1);
    if (!added.isEmpty()) {
      // The correction lands in the acting user's open shift, although the voucher's cash came in
      // through the other user's closed one.
      EXPECT_EQ(added[0].value("session_id").toLongLong(), open);
      EXPECT_EQ(added[0].value("movement_type").toString(), step.movement);
      EXPECT_EQ(added[0].value("amount").toDouble(), step.amount);
      EXPECT_EQ(added[0].value("reference_no").toString(), "DOC");
    }
    // Compared exactly, without a tolerance: the stored amount must be the rounded figure, not a
    // near neighbour left by binary arithmetic.
    EXPECT_EQ(expected(open), step.expected_after);
  }
  // Whatever happened to the document, the closed shift is as it was.
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id = ? ORDER BY id", {closed}), closed_rows);
  EXPECT_EQ(sql_rows("SELECT * FROM cashier_sessions WHERE id = ?", {closed}), closed_shift);

  // An unknown shift surfaces here as an IntegrityError, unlike the UserError that closing or
  // correcting a missing shift gives.
  EXPECT_THROW(repo.add_movement(999, "sale", 1), IntegrityError);
}

TEST_F(CashierRepositoryTest, AdministratorCorrectionRecomputesFromTheMovements) {
  const qint64 id = repo.open_session(user, 100).value("id").toLongLong();
  repo.add_movement(id, "sale", 40, "sales_invoice", 1, "INV-000001");
  repo.close_session(id, 140);
  // Removed after the close: figures stay until the correction.
  sql_exec("DELETE FROM cash_drawer_movements WHERE movement_type = 'sale'");
  // Deleting the row with plain SQL bypasses the repository, so the shift still expects 100 + 40.
  EXPECT_DOUBLE_EQ(expected(id), 140.0);

  const QString closed_at = repo.get_session(id)->value("closed_at").toString();
  // The new opening amount is also written to the opening movement, the only one left, so 150 is
  // expected. The negative count is stored as 0, which makes the difference 0 - 150 = -150.
  repo.update_session_admin(id, 150, -20, "Open", "تصحيح");  // anything but "open" closes
  Record shift = *repo.get_session(id);
  EXPECT_EQ(shift.value("status").toString(), "closed");
  EXPECT_DOUBLE_EQ(shift.value("opening_amount").toDouble(), 150.0);
  EXPECT_DOUBLE_EQ(shift.value("expected_amount").toDouble(), 150.0);
  EXPECT_DOUBLE_EQ(shift.value("closing_amount").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(shift.value("difference").toDouble(), -150.0);
  // A shift that was already closed keeps its first closing time when it is corrected.
  EXPECT_EQ(shift.value("closed_at").toString(), closed_at);
  EXPECT_EQ(shift.value("notes").toString(), "تصحيح");
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT amount FROM cash_drawer_movements WHERE session_id = ? AND "
                                       "movement_type = 'opening'",
                                       {id})),
                   150.0);

  // Reopening drops everything the close had set: time and counted amount become null and the
  // difference 0. The 10 passed here is not kept.
  repo.update_session_admin(id, 150, 10, "open");
  shift = *repo.get_session(id);
  EXPECT_EQ(shift.value("status").toString(), "open");
  EXPECT_TRUE(shift.value("closed_at").isNull());
  EXPECT_TRUE(shift.value("closing_amount").isNull());
  EXPECT_DOUBLE_EQ(shift.value("difference").toDouble(), 0.0);

  // The reopening cleared the closing time, so this close has to stamp a new one. A count that is
  // not given is stored as 0.
  repo.update_session_admin(id, 150, QVariant(), "closed");
  shift = *repo.get_session(id);
  // The shop's local time, as a close stamps it, whatever the machine's zone.
  const QDateTime stamp = QDateTime::fromString(shift.value("closed_at").toString(), "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(stamp.isValid());
  // Two minutes of slack cover a slow run, yet a stamp in another zone would be off by far more.
  EXPECT_LT(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 120);
  EXPECT_DOUBLE_EQ(shift.value("closing_amount").toDouble(), 0.0);

  const Records rows = audit(id);
  EXPECT_EQ(rows.back().value("action").toString(), "update");
  EXPECT_EQ(rows.back().value("entity_no").toString(), "CSH-000001");
  EXPECT_EQ(rows.back().value("description").toString(), "تعديل وردية من الإدارة");

  // Deleting removes the shift and its drawer movements, while its audit rows stay and gain one
  // for the deletion.
  repo.delete_session_admin(id);
  EXPECT_FALSE(repo.get_session(id).has_value());
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE session_id = ?", {id})), 0);
  EXPECT_EQ(audit(id).back().value("description").toString(), "حذف وردية من الإدارة");
}

TEST_F(CashierRepositoryTest, ShiftListMatchesNumberOwnerAndStatus) {
  const qint64 other = tarnu::testing::insert_test_user("khaled", "Secret#2024", 2, "خالد");
  const qint64 first = repo.open_session(user, 10).value("id").toLongLong();
  repo.close_session(first, 10);
  // This shift stays open while the first is closed, so the two rows differ in status as well as
  // in owner.
  repo.open_session(other, 20);
  struct Case {
    const char* term;
    int count;
  };
  // A blank term lists both shifts and letter case is ignored. The term "los" finds one row
  // through its status "closed", and a lone percent sign matches both.
  for (const Case& tc : {Case{"   ", 2}, Case{"CSH-", 2}, Case{"csh-000002", 1}, Case{"خالد", 1}, Case{"los", 1},
                         Case{"none", 0}, Case{"%", 2}}) {
    EXPECT_EQ(repo.list_sessions(tc.term).size(), tc.count) << tc.term;
  }
  const Records all = repo.list_sessions();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].value("user_name").toString(), "خالد");  // newest first
  EXPECT_EQ(all[0].keys(), (QStringList{"closed_at", "closing_amount", "difference", "expected_amount", "id",
                                        "opened_at", "opening_amount", "session_no", "status", "user_name"}));
}

}  // namespace
}  // namespace tarnu
