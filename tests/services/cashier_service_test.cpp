#include "accounting_pos/services/cashier_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "repositories/catalog_test_helpers.h"
#include "utils/protected_db.h"
#include "support/sql_helpers.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::user_error_of;

class CashierServiceTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    user = tarnu::testing::insert_test_user("cashier", "Secret#2024", 2, "سارة");
  }
  double expected(qint64 session_id) {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session_id}).toDouble();
  }
  Records movements() {
    return sql_rows("SELECT session_id, movement_type, reference_type, reference_id, reference_no, amount, notes "
                    "FROM cash_drawer_movements WHERE movement_type <> 'opening' ORDER BY id");
  }
  CashierService service;
  qint64 user = 0;
};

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
    sql_exec("DELETE FROM cashier_sessions");
    std::optional<qint64> session;
    if (c.open_shift) session = service.open_session(user, 100).value("id").toLongLong();
    EXPECT_EQ(service.record_sale_payment(user, 7, "INV-000007", c.amount, c.method), c.answer);
    const Records rows = movements();
    ASSERT_EQ(rows.size(), c.written);
    if (c.written) {
      EXPECT_EQ(rows[0].value("movement_type").toString(), "sale");
      EXPECT_EQ(rows[0].value("reference_type").toString(), "sales_invoice");
      EXPECT_EQ(rows[0].value("reference_id").toLongLong(), 7);
      EXPECT_EQ(rows[0].value("reference_no").toString(), "INV-000007");
      EXPECT_EQ(rows[0].value("notes").toString(), "تحصيل فاتورة بيع");
      EXPECT_DOUBLE_EQ(expected(*session), 100.0 + rows[0].value("amount").toDouble());
    }
  }
}

TEST_F(CashierServiceTest, DocumentsMoveTheDrawerByTheirKind) {
  const qint64 session = service.open_session(user, 1000, "  صباح  ").value("id").toLongLong();
  EXPECT_EQ(sql_value("SELECT notes FROM cashier_sessions WHERE id = ?", {session}).toString(), "صباح");
  struct Case {
    std::function<bool()> call;
    QString type, reference, number, note;
    double amount;
  } cases[] = {
      {[&] { return service.record_receipt(user, {{"id", 3}, {"receipt_no", "REC-000003"}, {"amount", 40}}); },
       "receipt", "receipt_voucher", "REC-000003", "تحصيل سند قبض", 40},
      {[&] { return service.record_payment(user, {{"id", 4}, {"payment_no", "PAY-000004"}, {"amount", 15}, {"payment_method", "نقد"}}); },
       "payment", "payment_voucher", "PAY-000004", "صرف سند دفع", 15},
      {[&] { return service.record_expense(user, {{"id", 5}, {"expense_no", "EXP-000005"}, {"amount", 10}, {"total", 11.5}}); },
       "cash_out", "expense", "EXP-000005", "صرف مصروف نقدي", 11.5},
      {[&] { return service.record_purchase_payment(user, {{"id", "6"}, {"invoice_no", "PINV-000006"}, {"paid", 20}, {"payment_method", "نقد"}}); },
       "payment", "purchase_invoice", "PINV-000006", "دفع فاتورة شراء نقدية", 20},
  };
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
    drawer += c.type == "receipt" ? c.amount : -c.amount;
    EXPECT_DOUBLE_EQ(expected(session), drawer);
  }
  // An expense without a total moves nothing; a bank payment is not the drawer's.
  EXPECT_TRUE(service.record_expense(user, {{"id", 8}, {"expense_no", "EXP-000008"}, {"amount", 9}}));
  EXPECT_TRUE(service.record_payment(user, {{"id", 9}, {"payment_no", "PAY-000009"}, {"amount", 9}, {"payment_method", "شيك"}}));
  EXPECT_EQ(movements().size(), 4);

  // Removing a document's movements backs it out of the open shift.
  service.remove_reference_movements("expense", 5);
  EXPECT_DOUBLE_EQ(expected(session), drawer + 11.5);
  service.remove_reference_movements("expense", 5);
  EXPECT_DOUBLE_EQ(expected(session), drawer + 11.5);
}

TEST_F(CashierServiceTest, ShiftsOpenCloseAndRefusals) {
  EXPECT_EQ(user_error_of([&] { service.open_session(0, 50); }), "المستخدم مطلوب لفتح الوردية");
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 10); }), "لا توجد وردية مفتوحة");
  const Record ref = service.open_session(user, -50);
  EXPECT_EQ(ref.value("session_no").toString(), "CSH-000001");
  const qint64 id = ref.value("id").toLongLong();
  EXPECT_DOUBLE_EQ(sql_value("SELECT opening_amount FROM cashier_sessions WHERE id = ?", {id}).toDouble(), 0.0);
  EXPECT_EQ(user_error_of([&] { service.open_session(user, 10); }), "توجد وردية مفتوحة لهذا المستخدم");

  service.record_sale_payment(user, 1, "INV-000001", 30, "نقد");
  service.close_session(user, 25, " عجز ");
  const Record closed = service.get_session(id);
  EXPECT_EQ(closed.value("status").toString(), "closed");
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -5.0);
  EXPECT_EQ(closed.value("notes").toString(), "عجز");
  EXPECT_EQ(user_error_of([&] { service.close_session(user, 25); }), "لا توجد وردية مفتوحة");
  EXPECT_FALSE(service.record_sale_payment(user, 2, "INV-000002", 30, "نقد"));

  EXPECT_EQ(user_error_of([&] { service.get_session(id + 50); }), "الوردية غير موجودة");
  EXPECT_EQ(service.list_sessions("CSH").size(), 1);
  EXPECT_EQ(service.list_movements(id).size(), 2);
}

TEST_F(CashierServiceTest, AdministratorCorrection) {
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  service.record_sale_payment(user, 1, "INV-000001", 40, "نقد");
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
    EXPECT_EQ(user_error_of([&] { service.update_session_admin(c.session, 0, QVariant(), c.status); }), c.message);
  }
  EXPECT_EQ(user_error_of([&] { service.delete_session_admin(0); }), "اختر الوردية أولا");

  // Closed without a counted amount: 0 counted, the whole expected amount missing.
  service.update_session_admin(id, 80, QVariant(), "closed", "  تصحيح ");
  const Record closed = service.get_session(id);
  EXPECT_DOUBLE_EQ(closed.value("expected_amount").toDouble(), 120.0);
  EXPECT_DOUBLE_EQ(closed.value("closing_amount").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(closed.value("difference").toDouble(), -120.0);
  EXPECT_EQ(closed.value("notes").toString(), "تصحيح");

  service.delete_session_admin(id);
  EXPECT_EQ(user_error_of([&] { service.get_session(id); }), "الوردية غير موجودة");
}

// A correction of someone else's shift is traced to the administrator who
// made it, never to the shift's owner or to nobody.
TEST_F(CashierServiceTest, CorrectionIsAuditedUnderTheAdministrator) {
  const qint64 admin = tarnu::testing::insert_test_user("manager", "Secret#2024", 1, "مدير");
  const qint64 id = service.open_session(user, 100).value("id").toLongLong();
  const QVariantMap administrator{{"id", admin}, {"username", "manager"}, {"full_name", "مدير"}};
  service.update_session_admin(id, 90, 85, "closed", "عد", administrator);
  service.update_session_admin(id, 90, QVariant(), "open", QString(), administrator);
  const Records rows = sql_rows("SELECT user_id, entity_no FROM audit_logs WHERE action = 'update' AND "
                                "entity_type = 'cashier_session' AND entity_id = ? ORDER BY id",
                                {id});
  ASSERT_EQ(rows.size(), 2);
  for (const Record& row : rows) {
    EXPECT_EQ(row.value("user_id").toLongLong(), admin);
    EXPECT_EQ(row.value("entity_no").toString(), service.get_session(id).value("session_no").toString());
  }
}

TEST_F(CashierServiceTest, NewestOpenShiftReceivesTheMovement) {
  const qint64 older = service.open_session(user, 0).value("id").toLongLong();
  service.close_session(user, 0);
  const qint64 newer = service.open_session(user, 0).value("id").toLongLong();
  // Two open shifts of one user (older data or another device); the
  // correction itself refuses to make them.
  EXPECT_THROW(service.update_session_admin(older, 0, QVariant(), "open"), UserError);
  testing::sql_exec("UPDATE cashier_sessions SET status = 'open', closed_at = NULL WHERE id = ?", {older});
  EXPECT_TRUE(service.record_receipt(user, {{"id", 1}, {"receipt_no", "REC-000001"}, {"amount", 12}}));
  EXPECT_DOUBLE_EQ(expected(newer), 12.0);
  EXPECT_DOUBLE_EQ(expected(older), 0.0);
  service.close_session(user, 12);
  EXPECT_EQ(service.get_session(newer).value("status").toString(), "closed");
  EXPECT_EQ(service.get_session(older).value("status").toString(), "open");
}

}  // namespace
}  // namespace tarnu
