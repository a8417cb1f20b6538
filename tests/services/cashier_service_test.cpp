/*
 * Checks how a cashier's shift opens, collects cash movements, closes and is corrected, comparing
 * the service's answers with the rows it stores. Documents reach the drawer through
 * CashierServiceInternals, and a cash document must change the expected amount of the user's open
 * shift by the figure stored for it. Closing sets the counted amount against the expected one and
 * keeps the difference. Corrections and deletions also take the id of the acting user, whose
 * stored account decides whether they are allowed. Refusals are mostly compared by their full
 * message, several with a check that nothing was written.
 */
#include "accounting_pos/services/cashier_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"
#include "support/sql_helpers.h"
#include "support/user_error.h"
#include "support/cashier_internals.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

class CashierServiceTest : public tarnu::testing::ProtectedDbTest {
 protected:
  // The base class comes first because the users below are inserted into the database it prepares.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    user = tarnu::testing::insert_test_user("cashier", "Secret#2024", 2, "سارة");
    // A branch employee given the shift administration right on his own account.
    supervisor = tarnu::testing::insert_test_user("supervisor", "Secret#2024", 2, "مشرف الورديات");
    sql_exec("UPDATE users SET extra_permissions = '[\"cashier.sessions_admin\"]' WHERE id = ?",
             {supervisor});
  }
  // Reads the stored running total directly, so a test sees what was written and not what the
  // service works out on reading.
  double expected(qint64 session_id) {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session_id}).toDouble();
  }
  // Leaves out the "opening" row that each shift starts with, so the list holds only what the test
  // recorded, oldest first.
  Records movements() {
    return sql_rows("SELECT session_id, movement_type, reference_type, reference_id, reference_no, amount, notes "
                    "FROM cash_drawer_movements WHERE movement_type <> 'opening' ORDER BY id");
  }
  CashierService service;
  qint64 user = 0;
  qint64 supervisor = 0;
};

// The order of the checks shows in the answers: a method that is not cash succeeds without a
// shift, a cash or credit sale without a shift fails even for 0, and only then does the amount
// decide whether a row is written.
TEST_F(CashierServiceTest, ChecksMethodThenShiftThenAmount) {
  struct Case {
    const char* method;
    bool open_shift;
    QVariant amount;
    bool answer;
    int written;
  } cases[] = {
      {"شبكة", false, 50, true, 0},       // not cash: true even without a shift
      {"تحويل بنكي", true, 50, true, 0},
      {"نقد", false, 50, false, 0},       // cash without a shift
      {"آجل", false, 0, false, 0},        // zero amount still needs a shift
      {"آجل", true, 0, true, 0},
      {"نقد", true, -5, true, 0},         // negative counts as 0
      {"", true, "", true, 0},
      {"مختلط", true, 75.5, true, 1},
      {"نقد", true, "1,250.5", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.amount.toString().toStdString());
    // Each case starts without a shift. The last two both expect exactly one movement, so deleting
    // the shifts must also take the earlier movement out of the count.
    sql_exec("DELETE FROM cashier_sessions");
    // Set only when the case opens a shift. The cases that write a movement all do, so the
    // dereference below has a value.
    std::optional<qint64> session;
    if (c.open_shift) session = service.open_session(user, 100).value("id").toLongLong();
    EXPECT_EQ(CashierServiceInternals::record_sale_payment(service, user, 7, "INV-000007", c.amount, c.method), c.answer);
    const Records rows = movements();
    // Stops before rows[0] is read if the count is wrong.
    ASSERT_EQ(rows.size(), c.written);
    if (c.written) {
      EXPECT_EQ(rows[0].value("movement_type").toString(), "sale");
      EXPECT_EQ(rows[0].value("reference_type").toString(), "sales_invoice");
      EXPECT_EQ(rows[0].value("reference_id").toLongLong(), 7);
      EXPECT_EQ(rows[0].value("reference_no").toString(), "INV-000007");
      EXPECT_EQ(rows[0].value("notes").toString(), "تحصيل فاتورة بيع");
      // The opening 100 plus the amount as stored, so the shift's total and the movement row are
      // held to the same figure. With 75.5 stored, the total is 175.5.
      EXPECT_DOUBLE_EQ(expected(*session), 100.0 + rows[0].value("amount").toDouble());
    }
  }
}

// Four kinds of document, each with its own movement type, reference and note, run through one
// shift so that their effects add up.
TEST_F(CashierServiceTest, DocumentsMoveTheDrawerByTheirKind) {
  const qint64 session = service.open_session(user, 1000, "  صباح  ").value("id").toLongLong();
  // Spaces around the note are trimmed before it is stored.
  EXPECT_EQ(sql_value("SELECT notes FROM cashier_sessions WHERE id = ?", {session}).toString(), "صباح");
  struct Case {
    // Kept as a function so that the call happens inside the loop, in order and after the running
    // total is set. Run earlier, all four would already be in the drawer at the first check.
    std::function<bool()> call;
    QString type, reference, number, note;
    double amount;
  } cases[] = {
      {[&] { return CashierServiceInternals::record_receipt(service, user, {{"id", 3}, {"receipt_no", "REC-000003"}, {"amount", 40}}); },
       "receipt", "receipt_voucher", "REC-000003", "تحصيل سند قبض", 40},
      {[&] { return CashierServiceInternals::record_payment(service, user, {{"id", 4}, {"payment_no", "PAY-000004"}, {"amount", 15}, {"payment_method", "نقد"}}); },
       "payment", "payment_voucher", "PAY-000004", "صرف سند دفع", 15},
      {[&] { return CashierServiceInternals::record_expense(service, user, {{"id", 5}, {"expense_no", "EXP-000005"}, {"amount", 10}, {"total", 11.5}}); },
       "cash_out", "expense", "EXP-000005", "صرف مصروف نقدي", 11.5},
      {[&] { return CashierServiceInternals::record_purchase_payment(service, user, {{"id", "6"}, {"invoice_no", "PINV-000006"}, {"paid", 20}, {"payment_method", "نقد"}}); },
       "payment", "purchase_invoice", "PINV-000006", "دفع فاتورة شراء نقدية", 20},
  };
  // Follows the drawer by hand: 1000, then 1040, 1025, 1013.5 and 993.5. The expense counts with
  // its total of 11.5, not its amount of 10.
  double drawer = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.toStdString() + " " + c.reference.toStdString());
    EXPECT_TRUE(c.call());
    const Record last = movements().last();
    EXPECT_EQ(last.value("movement_type").toString(), c.type);
    EXPECT_EQ(last.value("reference_type").toString(), c.reference);
    EXPECT_EQ(last.value("reference_no").toString(), c.number);
    EXPECT_EQ(last.value("notes").toString(), c.note);
    EXPECT_DOUBLE_EQ(last.value("amount").toDouble(), c.amount);
    // Only the receipt brings cash in; the other types take it out. Amounts are stored as positive
    // figures, so the direction comes from the type.
    drawer += c.type == "receipt" ? c.amount : -c.amount;
    EXPECT_DOUBLE_EQ(expected(session), drawer);
  }
  // An expense without a total moves nothing; a bank payment is not the drawer's.
  EXPECT_TRUE(CashierServiceInternals::record_expense(service, user, {{"id", 8}, {"expense_no", "EXP-000008"}, {"amount", 9}}));
  // True means that the drawer has nothing against the document, not that a movement was written.
  EXPECT_TRUE(CashierServiceInternals::record_payment(service, user, {{"id", 9}, {"payment_no", "PAY-000009"}, {"amount", 9}, {"payment_method", "شيك"}}));
  // Still the four from the table above.
  EXPECT_EQ(movements().size(), 4);
}

// Walks one shift from refused openings to its close and pins the message of each refusal.
TEST_F(CashierServiceTest, ShiftsOpenCloseAndRefusals) {
  EXPECT_EQ(user_error_of([&] { service.open_session(0, 50); }), "المستخدم مطلوب لفتح الوردية");
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 10); }), "لا توجد وردية مفتوحة");
  // A negative opening is a slip, refused rather than opened at 0.
  EXPECT_EQ(user_error_of([&] { service.open_session(user, -50); }),
            "مبلغ الافتتاح: الرقم -50 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء");
  // An opening of 0 is allowed, unlike a negative one. The number is still the first, so the
  // refused openings used none up.
  const Record ref = service.open_session(user, 0);
  EXPECT_EQ(ref.value("session_no").toString(), "CSH-000001");
  const qint64 id = ref.value("id").toLongLong();
  EXPECT_DOUBLE_EQ(sql_value("SELECT opening_amount FROM cashier_sessions WHERE id = ?", {id}).toDouble(), 0.0);
  // A user has one open shift at a time; a second opening is refused, not merged into the first.
  EXPECT_EQ(user_error_of([&] { service.open_session(user, 10); }), "توجد وردية مفتوحة لهذا المستخدم");

  CashierServiceInternals::record_sale_payment(service, user, 1, "INV-000001", 30, "نقد");
  // 0 at opening plus the sale of 30 makes 30 expected. Counting 25 gives 25 - 30 = -5, so a
  // negative difference is a shortage.
  service.close_session(user, 25, " عجز ");
  const Record closed = service.get_session(id);
  EXPECT_EQ(closed.value("status").toString(), "closed");
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -5.0);
  EXPECT_EQ(closed.value("notes").toString(), "عجز");
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 25); }), "لا توجد وردية مفتوحة");
  // With the shift closed, a cash sale has no drawer to go to and is answered with false.
  EXPECT_FALSE(CashierServiceInternals::record_sale_payment(service, user, 2, "INV-000002", 30, "نقد"));

  EXPECT_EQ(user_error_of([&] { service.get_session(id + 50); }), "الوردية غير موجودة");
  // Part of the shift number is enough to find it.
  EXPECT_EQ(service.list_sessions("CSH").size(), 1);
  // The opening row and the sale of 30. The sale attempted after the close is not among them.
  EXPECT_EQ(service.list_movements(id).size(), 2);
}

// The close of a named shift pressed again (its first answer lost) reads
// closed with what was stored and writes nothing; a different count is
// refused by the shift's number; another user's shift is none of his.
TEST_F(CashierServiceTest, ANamedShiftClosedAgainReadsClosedWithItsStoredFigures) {
  // Opened at 100 with no movements and counted at 90, so the difference is -10.
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  const Record first = service.close_session(user, 90, "عجز", id);
  EXPECT_FALSE(first.value("already_stored").toBool());
  EXPECT_EQ(first.value("session_no").toString(), "CSH-000001");
  EXPECT_DOUBLE_EQ(first.value("difference").toDouble(), -10.0);
  // A fingerprint of what a close writes: the number of audit rows and the shift's closing time,
  // amount and difference. If a repeated close wrote anything here, the text would change.
  const auto written = [] {
    return sql_value("SELECT COUNT(*) FROM audit_logs").toString() + "/" +
           sql_value("SELECT group_concat(closed_at || closing_amount || difference) FROM cashier_sessions").toString();
  };
  const QString before = written();
  // The count arrives as text this time. "90.00" equals the stored 90 as an amount, so this is a
  // repeat and not a new count.
  const Record again = service.close_session(user, "90.00", "عجز", id);
  EXPECT_TRUE(again.value("already_stored").toBool());
  // The repeat returns the stored figures, so a caller that lost the first answer can still show
  // them.
  for (const char* field : {"closing_amount", "expected_amount", "difference"})
    EXPECT_DOUBLE_EQ(again.value(field).toDouble(), first.value(field).toDouble()) << field;
  EXPECT_EQ(again.value("session_no").toString(), "CSH-000001");
  EXPECT_EQ(written(), before);
  // 95 differs from the stored 90. Answering "already closed" would let the user believe the new
  // count was kept, so the message gives the stored one.
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 95, "عجز", id); }),
            "أُغلقت الوردية CSH-000001 من قبل بمبلغ معدود 90.00، ولم يُحفظ المبلغ الجديد");
  EXPECT_EQ(written(), before);
  // Without the shift named, a second close still finds no open shift.
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 90); }), "لا توجد وردية مفتوحة");
  // The supervisor may administer shifts, but closing works only on the caller's own, so naming
  // another user's shift finds none.
  EXPECT_EQ(user_error_of([&] { service.close_session(supervisor, 90, QString(), id); }), "لا توجد وردية مفتوحة");
}

// Sums of figures in the currency's unit leave a binary remainder
// (0.1 + 0.2); what a shift stores must not carry it, nor a typed third decimal.
TEST_F(CashierServiceTest, ShiftFiguresAreStoredInTheCurrencysUnit) {
  // The four figures that must stay in the currency's unit, read as stored.
  const auto shift_row = [&](qint64 id) {
    return sql_rows("SELECT opening_amount, expected_amount, closing_amount, difference FROM cashier_sessions "
                    "WHERE id = ?",
                    {id})
        .first();
  };
  // A counted figure finer than the currency's unit is refused, nothing stored, never rounded.
  for (const QVariant& counted : {QVariant(100.004), QVariant("100.004"), QVariant("12,5"), QVariant("1e5"), QVariant("")})
    EXPECT_FALSE(user_error_of([&] { service.open_session(user, counted); }).isEmpty()) << counted.toString().toStdString();
  // None of the five refused openings left a row behind.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions").toInt(), 0);
  const qint64 id = service.open_session(user, 100.00).value("id").toLongLong();
  EXPECT_TRUE(CashierServiceInternals::record_sale_payment(service, user, 1, "INV-000001", 0.1, "نقد"));
  EXPECT_TRUE(CashierServiceInternals::record_sale_payment(service, user, 2, "INV-000002", 0.2, "نقد"));
  // Movements are rounded to the unit where typed counts are refused: 5.005 is stored as 5.01. An
  // amount that rounds to 0, like the 0.004 below, is accepted but writes no row.
  EXPECT_TRUE(CashierServiceInternals::_record_cash_movement(service, user, "cash_in", 5.005, "", QVariant(), "", "إيداع"));
  EXPECT_TRUE(CashierServiceInternals::_record_cash_movement(service, user, "cash_out", 0.59, "", QVariant(), "", "سحب"));
  EXPECT_TRUE(CashierServiceInternals::_record_cash_movement(service, user, "cash_out", 0.004, "", QVariant(), "", "سحب"));  // below the unit
  // The opening row comes first, then the four movements that had an amount.
  EXPECT_EQ(sql_rows("SELECT amount FROM cash_drawer_movements ORDER BY id"),
            (Records{{{"amount", 100.0}}, {{"amount", 0.1}}, {{"amount", 0.2}}, {{"amount", 5.01}}, {{"amount", 0.59}}}));
  // 100 + 0.1 + 0.2 + 5.01 - 0.59 = 104.72, so this count leaves a difference of 0.
  service.close_session(user, 104.72);
  // Whole records are compared without a tolerance, so a leftover such as 0.30000000000000004
  // would have to be rounded away before storing.
  EXPECT_EQ(shift_row(id), (Record{{"opening_amount", 100.0},
                                   {"expected_amount", 104.72},
                                   {"closing_amount", 104.72},
                                   {"difference", 0.0}}));

  // The administrator's correction recomputes the same way.
  EXPECT_FALSE(user_error_of([&] { service.update_session_admin(id, 99.999, 103.456, "closed", {}, supervisor); })
                   .isEmpty());
  // The expected amount stays 104.72 because the opening is unchanged, and 103.46 - 104.72 gives
  // -1.26.
  service.update_session_admin(id, 100.00, 103.46, "closed", {}, supervisor);
  EXPECT_EQ(shift_row(id), (Record{{"opening_amount", 100.0},
                                   {"expected_amount", 104.72},
                                   {"closing_amount", 103.46},
                                   {"difference", -1.26}}));
  // The opening movement still agrees with the shift's opening amount; the refused 99.999 did not
  // reach it.
  EXPECT_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'opening'").toDouble(), 100.0);
}

// Checks the input of a correction, then the figures it recomputes, then deletion. The supervisor
// acts throughout, so no refusal here is about rights.
TEST_F(CashierServiceTest, AdministratorCorrection) {
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  CashierServiceInternals::record_sale_payment(service, user, 1, "INV-000001", 40, "نقد");
  // The status must match exactly: neither a capital letter nor a leading space is forgiven. A
  // missing shift id and an id that does not exist get different messages.
  struct Case {
    qint64 session;
    QString status;
    QString message;
  } refusals[] = {
      {0, "closed", "اختر الوردية أولا"},
      {id, "Open", "حالة الوردية غير صحيحة"},
      {id, " closed", "حالة الوردية غير صحيحة"},
      {id + 9, "closed", "الوردية غير موجودة"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(user_error_of(
                  [&] { service.update_session_admin(c.session, 0, QVariant(), c.status, {}, supervisor); }),
              c.message);
  }
  EXPECT_EQ(user_error_of([&] { service.delete_session_admin(0, supervisor); }), "اختر الوردية أولا");

  // Closed without a counted amount: 0 counted, the whole expected amount missing.
  service.update_session_admin(id, 80, QVariant(), "closed", "  تصحيح ", supervisor);
  // The opening changes from 100 to 80 while the sale of 40 stays, so 80 + 40 = 120 is expected
  // and 0 - 120 = -120 is the difference.
  const Record closed = service.get_session(id);
  EXPECT_DOUBLE_EQ(closed.value("expected_amount").toDouble(), 120.0);
  EXPECT_DOUBLE_EQ(closed.value("closing_amount").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -120.0);
  EXPECT_EQ(closed.value("notes").toString(), "تصحيح");

  service.delete_session_admin(id, supervisor);
  EXPECT_EQ(user_error_of([&] { service.get_session(id); }), "الوردية غير موجودة");
}

// A correction of someone else's shift is traced to the administrator who
// made it, never to the shift's owner or to nobody.
TEST_F(CashierServiceTest, CorrectionIsAuditedUnderTheAdministrator) {
  // A user other than the shift's owner, so the two ids cannot be confused in the audit rows.
  const qint64 admin = tarnu::testing::insert_test_user("manager", "Secret#2024", 1, "مدير");
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  service.update_session_admin(id, 90, 85, "closed", "عد", admin);
  // The second correction opens the shift again, which needs no counted amount. Both directions
  // must leave an audit row.
  service.update_session_admin(id, 90, QVariant(), "open", QString(), admin);
  const Records rows = sql_rows("SELECT user_id, entity_no FROM audit_logs WHERE action = 'update' AND "
                                "entity_type = 'cashier_session' AND entity_id = ? ORDER BY id",
                                {id});
  // One row for each correction; the loop would pass over an empty list without checking anything.
  ASSERT_EQ(rows.size(), 2);
  for (const Record& row : rows) {
    EXPECT_EQ(row.value("user_id").toLongLong(), admin);
    // The audit row carries the shift's number as well as its id, so the trail can be read without
    // looking the shift up.
    EXPECT_EQ(row.value("entity_no").toString(), service.get_session(id).value("session_no").toString());
  }
}

// Only the right on the acting user's stored account lets a shift be
// corrected or deleted: neither role 1 nor the name "admin" stands in for it.
// A refusal changes nothing and writes no audit row.
TEST_F(CashierServiceTest, ShiftAdministrationNeedsTheRightOnTheStoredAccount) {
  // Role 1 with the right explicitly denied: the denial on the account outweighs what the role
  // would give.
  const qint64 owner = tarnu::testing::insert_test_user("owner", "Secret#2024", 1, "مالك");
  sql_exec("UPDATE users SET denied_permissions = '[\"cashier.sessions_admin\"]' WHERE id = ?", {owner});
  // Carries the name "admin" but has role 2 and no extra right.
  const qint64 named = tarnu::testing::insert_test_user("admin", "Secret#2024", 2, "باسم المدير");
  const qint64 gone = tarnu::testing::insert_test_user("gone", "Secret#2024", 2, "محذوف");
  // Holds the right but is marked deleted, so the refusal must come from the account's state. The
  // message is the one for an unknown user, not the one for a missing right.
  sql_exec("UPDATE users SET extra_permissions = '[\"cashier.sessions_admin\"]', is_deleted = 1 WHERE id = ?",
           {gone});
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  const QString no_right = "ليست لديك صلاحية هذا الإجراء: تعديل وحذف الورديات";
  const QString unknown = "المستخدم المنفذ غير موجود";
  const struct {
    const char* who;
    qint64 actor;
    QString message;
  } refusals[] = {
      {"role 1 without the right", owner, no_right},
      {"the name admin", named, no_right},
      {"the shift's own cashier", user, no_right},
      {"a deleted holder", gone, unknown},
      {"an unknown id", 9999, unknown},
      {"no actor", 0, unknown},
  };
  // All columns of the three tables that a correction or deletion could touch. Comparing whole
  // rows also catches a changed time or total that a count would miss.
  const auto state = [] {
    return sql_rows("SELECT * FROM cashier_sessions ORDER BY id") +
           sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id") +
           sql_rows("SELECT * FROM audit_logs ORDER BY id");
  };
  const Records before = state();
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.who);
    // The input is otherwise valid and would change the shift, so only the actor can be the reason
    // for the refusal.
    EXPECT_EQ(user_error_of([&] { service.update_session_admin(id, 5, 5, "closed", "x", r.actor); }),
              r.message);
    EXPECT_EQ(user_error_of([&] { service.delete_session_admin(id, r.actor); }), r.message);
    // Checked for each actor, so a write is reported under the one who caused it.
    EXPECT_EQ(state(), before);
  }

  // The holder corrects and deletes; every audit row names him.
  service.update_session_admin(id, 90, 85, "closed", "عد", supervisor);
  EXPECT_EQ(service.get_session(id).value("status").toString(), "closed");
  // Read before the deletion, after which get_session() refuses the id.
  const QString number = service.get_session(id).value("session_no").toString();
  service.delete_session_admin(id, supervisor);
  EXPECT_EQ(user_error_of([&] { service.get_session(id); }), "الوردية غير موجودة");
  QStringList trail;
  // The opening is left out because the cashier did that, not the supervisor.
  for (const Record& row : sql_rows("SELECT action, user_id, entity_no FROM audit_logs WHERE entity_type = "
                                    "'cashier_session' AND action <> 'open' ORDER BY id")) {
    trail << row.value("action").toString() + "|" + row.value("user_id").toString() + "|" +
                 row.value("entity_no").toString();
  }
  const QString by = "|" + QString::number(supervisor) + "|" + number;
  // The deletion leaves two audit rows and the correction one, all with the supervisor's id and
  // the shift's number.
  EXPECT_EQ(trail.join(", ").toStdString(),
            ("update" + by + ", delete" + by + ", delete" + by).toStdString());
}

// With two open shifts for one user, both a movement and a close must go to the newer one;
// otherwise the amounts would be split between drawers.
TEST_F(CashierServiceTest, NewestOpenShiftReceivesTheMovement) {
  // Closed at once so that the user can open another, which leaves two shifts with known ids and
  // an order between them.
  const qint64 older = service.open_session(user, 0).value("id").toLongLong();
  service.close_session(user, 0);
  const qint64 newer = service.open_session(user, 0).value("id").toLongLong();
  // Two open shifts of one user (older data or another device); the
  // correction itself refuses to make them.
  EXPECT_THROW(service.update_session_admin(older, 0, QVariant(), "open", {}, supervisor), UserError);
  testing::sql_exec("UPDATE cashier_sessions SET status = 'open', closed_at = NULL WHERE id = ?", {older});
  EXPECT_TRUE(CashierServiceInternals::record_receipt(service, user, {{"id", 1}, {"receipt_no", "REC-000001"}, {"amount", 12}}));
  // The whole 12 is in the newer shift and the older one stays at 0.
  EXPECT_DOUBLE_EQ(expected(newer), 12.0);
  EXPECT_DOUBLE_EQ(expected(older), 0.0);
  // The close names no shift, so it picks one itself. It must be the one that took the receipt,
  // and the older shift stays open.
  service.close_session(user, 12);
  EXPECT_EQ(service.get_session(newer).value("status").toString(), "closed");
  EXPECT_EQ(service.get_session(older).value("status").toString(), "open");
}

}  // namespace
}  // namespace tarnu
