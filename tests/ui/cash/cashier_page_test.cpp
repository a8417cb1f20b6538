// The cashier page driven as a user would: opening and closing the own
// shift, the lists, and the administrator's correction and deletion.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTest>

#include <ctime>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/ui/cash/cashier_page.h"
#include "ui/cash/cash_screens_test_support.h"
#include "support/cashier_internals.h"
#include "support/stopping_main_device.h"

namespace tarnu {
namespace {

using testing::CashScreensTest;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;
using testing::CommitLoss;
using testing::StoppingMainDevice;

// Builds cashier pages on the fixture's shared service and reads the outcome back from the
// database. Tests go through the page's buttons or call its handlers directly, then compare the
// scripted prompts, the tables and the stored shift.
class CashierPageTest : public CashScreensTest {
 protected:
  // The permissions go into the signed-in record alone; the stored account keeps what the fixture
  // granted. Language and data have to be in place before the call, or the page needs a refresh()
  // to show later changes.
  std::unique_ptr<CashierPage> page(const QStringList& permissions = {}) {
    return std::make_unique<CashierPage>(cashier, user(permissions));
  }
  static void type(QLineEdit* edit, const QString& text) {
    // Cleared first because a field may be prefilled, as the closing amount is once a shift is
    // open; typing would otherwise add to that text.
    edit->clear();
    // QTest types only ASCII keys; other text goes in as typed text.
    bool ascii = true;
    for (QChar ch : text) ascii = ascii && ch.unicode() < 128;
    if (ascii) QTest::keyClicks(edit, text);
    else edit->insert(text);
  }
  static QPushButton* button(QWidget* root, const QString& text) {
    // Matches the exact caption, so the text must be in the page's language. With no match the
    // result is null, which a test should rule out before clicking.
    for (auto* b : root->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  QVariant session_value(const QString& column) {
    // A column name cannot be bound as a parameter, so it is put into the text, while the user id
    // is bound. The highest id is the user's newest shift, open or closed.
    return sql_value(QStringLiteral("SELECT %1 FROM cashier_sessions WHERE user_id = ? ORDER BY id DESC LIMIT 1")
                         .arg(column),
                     {cashier_id});
  }
};

TEST_F(CashierPageTest, OpensAndClosesTheOwnShiftWithTheCountedDifference) {
  auto p = page();
  EXPECT_EQ(p->session_status->text(), "لا توجد وردية مفتوحة");
  // The grouping comma is accepted and the spaces around the note are dropped: 1250.5 and the bare
  // word are what gets stored.
  type(p->opening_amount, "1,250.5");
  type(p->notes_input, "  صباحية ");
  ASSERT_NE(button(p.get(), "فتح وردية"), nullptr);
  QTest::mouseClick(button(p.get(), "فتح وردية"), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, "تم فتح الوردية");
  EXPECT_DOUBLE_EQ(session_value("opening_amount").toDouble(), 1250.5);
  EXPECT_EQ(session_value("notes").toString(), "صباحية");
  // The second condition rules out three decimals, since "1250.500" also contains "1250.50".
  EXPECT_TRUE(p->session_status->text().contains("1250.50") && !p->session_status->text().contains("1250.500"))
      << p->session_status->text().toStdString();
  // The closing field is prefilled with the expected cash, which is just the opening amount while
  // nothing else has moved.
  EXPECT_EQ(p->closing_amount->text(), "1250.50");
  ASSERT_EQ(p->sessions_table->rowCount(), 1);
  EXPECT_EQ(cell(p->sessions_table, 0, 9), "مفتوحة");
  // Opening a shift writes a drawer movement of its own, so the statement is not empty.
  ASSERT_EQ(p->movements_table->rowCount(), 1);
  EXPECT_EQ(cell(p->movements_table, 0, 1), "افتتاحي");

  // A second opening is refused by the service, shown under the page's title.
  p->_open_session();
  EXPECT_EQ(prompts->last("warning").title, "تعذر فتح الوردية");
  EXPECT_EQ(prompts->last("warning").text, "توجد وردية مفتوحة لهذا المستخدم");

  // A count that is no number closes nothing.
  type(p->closing_amount, "abc");
  p->_close_session();
  EXPECT_EQ(prompts->last("warning").title, "تعذر إغلاق الوردية");
  EXPECT_TRUE(prompts->last("warning").text.startsWith(QStringLiteral("رصيد فعلي عند الإغلاق: «abc» ليس رقمًا")))
      << prompts->last("warning").text.toStdString();
  // The refusal comes before anything is written, so the shift can still be closed with a proper
  // count.
  EXPECT_EQ(session_value("status").toString(), "open");

  type(p->closing_amount, "1,200");
  // Closing stores the notes field again, so clearing it here replaces the opening note with an
  // empty one.
  p->notes_input->clear();
  p->_close_session();
  EXPECT_EQ(prompts->last("information").text, "تم إغلاق الوردية");
  EXPECT_EQ(session_value("status").toString(), "closed");
  // Counted less expected: 1200 - 1250.50 = -50.50, so a shortage is negative.
  EXPECT_DOUBLE_EQ(session_value("difference").toDouble(), -50.5);
  EXPECT_EQ(session_value("notes").toString(), "");
  EXPECT_EQ(p->session_status->text(), "لا توجد وردية مفتوحة");
  EXPECT_EQ(cell(p->sessions_table, 0, 8), "-50.50");
  EXPECT_EQ(cell(p->sessions_table, 0, 9), "مغلقة");
}

// A close whose answer is lost (the main device stops after its commit) is
// said to be not confirmed yet, never failed; pressed again once the main
// device is back it reads closed, with the figures stored, never "no open
// shift". A close that never arrived is made by the second press.
TEST_F(CashierPageTest, ACloseWhoseAnswerIsLostReadsClosedWithItsCountedFigures) {
  const StoppingMainDevice main_device;
  // In the first case the close is stored and just its answer is missing; in the second nothing is
  // stored. The page shows the same warning for both, so the second press has to tell them apart.
  for (const CommitLoss loss : {CommitLoss::AnswerLost, CommitLoss::NeverArrived}) {
    SCOPED_TRACE(loss == CommitLoss::AnswerLost ? "its answer lost" : "it never arrived");
    auto p = page();
    type(p->opening_amount, "100");
    QTest::mouseClick(button(p.get(), "فتح وردية"), Qt::LeftButton);
    ASSERT_EQ(session_value("status").toString(), "open");
    // Read while the shift is open, because the later message and the audit lookup both go by this
    // number.
    const QString number = session_value("session_no").toString();
    type(p->closing_amount, "90");
    // Armed after the opening has been stored, so the loss hits the commit of the close.
    StoppingMainDevice::lose_next_commit(loss);
    // The prompter keeps its prompts through both rounds, so warnings are counted from here and
    // not from zero.
    const int warnings = prompts->count("warning");
    QTest::mouseClick(button(p.get(), "إغلاق وردية"), Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    EXPECT_EQ(prompts->last("warning").title, "لم يتأكد الحفظ بعد");
    // The main device must be back before the stored status can be read and the second press can
    // succeed.
    StoppingMainDevice::switch_on();
    EXPECT_EQ(session_value("status").toString(), loss == CommitLoss::AnswerLost ? "closed" : "open");

    QTest::mouseClick(button(p.get(), "إغلاق وردية"), Qt::LeftButton);
    EXPECT_EQ(prompts->count("warning"), warnings + 1) << prompts->last("warning").text.toStdString();
    // After a lost answer the second press finds the shift closed and reports its stored figures:
    // 90 counted, 100 expected, difference -10. If the close never arrived, this press makes it
    // and gives the ordinary message.
    EXPECT_EQ(prompts->last("information").text,
              loss == CommitLoss::AnswerLost
                  ? QStringLiteral("الوردية %1 مغلقة: المبلغ المعدود 90.00، والمتوقع 100.00، والفرق -10.00").arg(number)
                  : QStringLiteral("تم إغلاق الوردية"));
    EXPECT_EQ(session_value("status").toString(), "closed");
    EXPECT_DOUBLE_EQ(session_value("difference").toDouble(), -10.0);
    // One audit row shows that the repeated press did not close the shift a second time.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE action = 'close' AND entity_id = "
                        "(SELECT id FROM cashier_sessions WHERE session_no = ?)",
                        {number})
                  .toInt(),
              1)
        << "closed once";
    EXPECT_EQ(p->session_status->text(), "لا توجد وردية مفتوحة");
  }
}

TEST_F(CashierPageTest, OnlyTheRightItselfGivesTheAdministratorFlag) {
  struct Case {
    // A QVariant, because the rights are tried as a list, as JSON text, as one bare code and as no
    // value at all.
    QVariant permissions;
    qint64 role_id;
    QString username;
    bool admin;
  };
  // Neither the administrator role nor the name "admin" stands in for the right.
  for (const Case& c : {Case{QStringList{"cashier.sessions_admin"}, 2, "cashier", true},
                        Case{QStringLiteral("[\"cashier.sessions_admin\"]"), 2, "cashier", true},
                        Case{QStringLiteral("cashier.sessions_admin"), 2, "cashier", true},
                        Case{QStringList{"cashier.manage"}, 2, "cashier", false},
                        Case{QVariant(), 2, "cashier", false},
                        Case{QStringList{"cashier.manage", "reports.view"}, 1, "cashier", false},
                        Case{QVariant(), 1, "admin", false},
                        Case{QStringList{"cashier.sessions_admin"}, 1, "admin", true}}) {
    QVariantMap u = user();
    u.insert("permissions", c.permissions);
    u.insert("role_id", c.role_id);
    u.insert("username", c.username);
    CashierPage p(cashier, u);
    SCOPED_TRACE(c.permissions.toString().toStdString() + " role " + std::to_string(c.role_id));
    EXPECT_EQ(p.can_admin_sessions, c.admin);
    // The correction button is not created without the right, so the pointer is null and must be
    // tested before use.
    EXPECT_EQ(p.edit_button != nullptr, c.admin);
  }
}

TEST_F(CashierPageTest, AdministratorCorrectsAndDeletesAShiftWithItsAuditRow) {
  cashier->open_session(cashier_id, 100);
  auto p = page({"cashier.manage", "cashier.sessions_admin"});
  ASSERT_EQ(p->sessions_table->rowCount(), 1);
  // The correction and the deletion act on the current row. Column 0 holds the shift's id and
  // column 1 its number.
  p->sessions_table->setCurrentCell(0, 1);

  // The signed-in record claims the right but the stored account lacks it:
  // the service refuses both writes and nothing changes.
  const auto edit_to_closed = [](QDialog& dialog) {
    const auto edits = dialog.findChildren<QLineEdit*>();
    // Relies on the dialog's child order: the first edit is the opening amount, the second the
    // closing amount. Combo index 0 means open and 1 means closed.
    edits[0]->setText("1,250.500");
    edits[1]->setText("1200");
    dialog.findChild<QComboBox*>()->setCurrentIndex(1);
    return int(QDialog::Accepted);
  };
  prompts->on_dialog = edit_to_closed;
  p->_edit_selected_session();
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية هذا الإجراء: تعديل وحذف الورديات");
  // Yes is queued so that the deletion gets past its question and the refusal comes from the
  // service.
  prompts->answers = {true};
  p->_delete_selected_session();
  EXPECT_EQ(prompts->last("warning").title, "فشل حذف الوردية");
  EXPECT_EQ(prompts->count("warning"), 2);
  EXPECT_EQ(session_value("status").toString(), "open");
  // A refused write must leave no audit row either.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'cashier_session' "
                      "AND action IN ('update', 'delete')")
                .toInt(),
            0);
  // Forgets the two refusals, so the warning count after the allowed correction can be compared
  // with zero.
  prompts->seen.clear();

  // The right is now given to the stored account. The page is not rebuilt, which shows that the
  // service reads the account at the time of the write.
  sql_exec("UPDATE users SET extra_permissions = '[\"cashier.sessions_admin\"]' WHERE id = ?", {cashier_id});
  prompts->on_dialog = [](QDialog& dialog) {
    const auto edits = dialog.findChildren<QLineEdit*>();
    edits[0]->setText("1,250.500");
    edits[1]->setText("1200");
    dialog.findChild<QComboBox*>()->setCurrentIndex(1);
    return int(QDialog::Accepted);
  };
  p->_edit_selected_session();
  EXPECT_EQ(prompts->count("warning"), 0);
  EXPECT_DOUBLE_EQ(session_value("opening_amount").toDouble(), 1250.5);
  EXPECT_DOUBLE_EQ(session_value("closing_amount").toDouble(), 1200);
  // The correction works out the difference anew from the corrected amounts: 1200 - 1250.50 =
  // -50.50.
  EXPECT_DOUBLE_EQ(session_value("difference").toDouble(), -50.5);
  EXPECT_EQ(session_value("status").toString(), "closed");
  // The correction's audit row names who made it.
  EXPECT_EQ(sql_value("SELECT user_id FROM audit_logs WHERE action = 'update' AND entity_type = 'cashier_session' "
                      "AND description = 'تعديل وردية من الإدارة'")
                .toLongLong(),
            cashier_id);
  // Stamped in local time, as an ordinary closing is.
  const QDateTime closed = QDateTime::fromString(session_value("closed_at").toString(), "yyyy-MM-dd HH:mm:ss");
  // Two minutes allow for a slow run, while a UTC stamp would be hours away in a zone such as
  // Riyadh's.
  EXPECT_LT(std::abs(closed.secsTo(QDateTime::currentDateTime())), 120);

  // Junk in an amount refuses the correction.
  prompts->on_dialog = [](QDialog& dialog) {
    // Just the opening amount is spoiled; the other fields keep what the dialog loaded.
    dialog.findChildren<QLineEdit*>()[0]->setText("abc");
    return int(QDialog::Accepted);
  };
  p->_edit_selected_session();
  EXPECT_EQ(prompts->last("warning").title, "فشل تعديل الوردية");
  EXPECT_DOUBLE_EQ(session_value("opening_amount").toDouble(), 1250.5);

  // Reopening while the user has opened another shift is refused.
  cashier->open_session(cashier_id, 5);
  // The second shift was opened through the service, behind the page's back, so the list must be
  // reloaded. The newest shift comes first, which moves the corrected one to row 1.
  p->refresh();
  p->sessions_table->setCurrentCell(1, 1);
  prompts->on_dialog = [](QDialog& dialog) {
    // Index 0 would set the older shift back to open, leaving this user with two open shifts.
    dialog.findChild<QComboBox*>()->setCurrentIndex(0);
    return int(QDialog::Accepted);
  };
  p->_edit_selected_session();
  EXPECT_EQ(prompts->last("warning").title, "فشل تعديل الوردية");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE status = 'open'").toInt(), 1);

  // Deletion: No keeps it, Yes removes the shift, its movements, with one audit row of the user.
  p->sessions_table->setCurrentCell(1, 1);
  // Number and id are taken from the table before the deletion, because the row is gone
  // afterwards.
  const QString number = cell(p->sessions_table, 1, 1);
  const qint64 id = cell(p->sessions_table, 1, 0).toLongLong();
  // The earlier Yes has been used up and no other is queued, so this question counts as answered
  // No.
  p->_delete_selected_session();
  EXPECT_EQ(prompts->last("question").text, "هل تريد حذف الوردية " + number + "؟ سيتم حذف حركاتها أيضا.");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions").toInt(), 2);
  prompts->answers = {true};
  p->_delete_selected_session();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE id = ?", {id}).toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE session_id = ?", {id}).toInt(), 0);
  // The audit row outlives the shift, so it is found by the id and number remembered above and
  // must name the user who deleted it.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE description = 'حذف وردية كاشير' AND entity_id = ? "
                      "AND user_id = ? AND entity_no = ?",
                      {id, cashier_id, number})
                .toInt(),
            1);
  // The page reloaded its list by itself after the deletion; the newer shift is the one left.
  EXPECT_EQ(p->sessions_table->rowCount(), 1);
}

TEST_F(CashierPageTest, WithoutTheRightCorrectionAndDeletionDoNothing) {
  cashier->open_session(cashier_id, 100);
  auto p = page({"cashier.manage"});
  p->sessions_table->setCurrentCell(0, 1);
  // Yes and Accepted are both prepared, so a handler that went ahead without the right would show
  // up as a run dialog, a prompt or a missing shift.
  prompts->answers = {true};
  bool ran = false;
  prompts->on_dialog = [&ran](QDialog&) {
    ran = true;
    return int(QDialog::Accepted);
  };
  p->_edit_selected_session();
  p->_delete_selected_session();
  EXPECT_FALSE(ran);
  // Without the right the handlers return silently: no question and no warning.
  EXPECT_TRUE(prompts->seen.isEmpty());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions").toInt(), 1);
  // The administrator role without the right: the same.
  QVariantMap role_admin = user({"cashier.manage"});
  // A second page with role 1 and the name "admin" but the same rights, to show that neither opens
  // the way to these actions.
  role_admin.insert("role_id", 1);
  role_admin.insert("username", "admin");
  CashierPage by_role(cashier, role_admin);
  by_role.sessions_table->setCurrentCell(0, 1);
  prompts->answers = {true};
  by_role._edit_selected_session();
  by_role._delete_selected_session();
  EXPECT_FALSE(ran);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions").toInt(), 1);
}

// A shift's times are written in local time: the list shows them as
// stored, while a movement's database stamp (UTC) is shown in local time.
TEST_F(CashierPageTest, ShiftTimesShowAsStoredInRiyadh) {
  // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
  // nothing; the end of the test needs that distinction.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "Asia/Riyadh");
  // The C library keeps the zone it has read, so it must be told to read TZ again, both here and
  // after the old value is put back.
  tzset();
  // Read date first in a right-to-left table as well.
  const auto ltr = [](const QString& text) { return QStringLiteral("\u200E") + text + QStringLiteral("\u200E"); };
  // Riyadh is three hours ahead of UTC. Had the zone not taken effect, the comparisons below would
  // prove nothing.
  ASSERT_EQ(utc_text_to_local("2026-03-01 09:00:00"), "2026-03-01 12:00:00") << "the zone is in force";
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    cashier->open_session(cashier_id, 100);
    sql_exec("UPDATE cashier_sessions SET opened_at = '2026-03-01 08:15:00' WHERE user_id = ?", {cashier_id});
    // The movement's stamp is UTC: 05:15 plus three hours is 08:15, the same moment as the shift's
    // opening, which is stored as 08:15 local time. Converting the shift's time as well would show
    // 11:15.
    sql_exec("UPDATE cash_drawer_movements SET movement_date = '2026-03-01 05:15:00'");
    auto p = page({"cashier.sessions_admin"});
    ASSERT_GE(p->sessions_table->rowCount(), 1);
    EXPECT_EQ(cell(p->sessions_table, 0, 3), ltr("2026-03-01 08:15:00"));
    // An open shift has no closing time, and its empty cell carries no direction marks.
    EXPECT_EQ(cell(p->sessions_table, 0, 4), "");
    EXPECT_EQ(cell(p->movements_table, 0, 0), ltr("2026-03-01 08:15:00"));
    // The id pins the update below to this shift, whose closing stamp is replaced by a fixed one.
    const qint64 id = session_value("id").toLongLong();
    cashier->close_session(cashier_id, 100);
    sql_exec("UPDATE cashier_sessions SET closed_at = '2026-03-01 16:40:00' WHERE id = ?", {id});
    p->refresh();
    EXPECT_EQ(cell(p->sessions_table, 0, 3), ltr("2026-03-01 08:15:00"));
    EXPECT_EQ(cell(p->sessions_table, 0, 4), ltr("2026-03-01 16:40:00"));
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      p->resize(1366, 768);
      p->show();
      QTest::qWait(50);
      QDir().mkpath(folder);
      p->grab().save(QDir(folder).filePath(QStringLiteral("cashier_shift_times_") + language + QStringLiteral(".png")));
    }
    // Movements go first, since they refer to shifts by session_id. Empty tables let the next
    // language open a new shift and find it in row 0.
    sql_exec("DELETE FROM cash_drawer_movements");
    sql_exec("DELETE FROM cashier_sessions");
  }
  // A variable that was unset is removed again and not left behind as an empty one, so later tests
  // see the environment as it was.
  if (zone.isNull()) qunsetenv("TZ");
  else qputenv("TZ", zone);
  tzset();
}

// The notes the program writes into the drawer's movements read in the
// interface language; a note a user typed is shown as typed.
TEST_F(CashierPageTest, TheDrawerStatementNamesTheProgramsOwnNotesInTheInterfaceLanguage) {
  cashier->open_session(cashier_id, 100);
  ASSERT_TRUE(CashierServiceInternals::record_sale_payment(*cashier, cashier_id, 7, "INV-000007", 25, QStringLiteral("نقد")));
  // The typed note begins with the program's own wording and adds a word, so translating by prefix
  // or by part of the text would change it and fail.
  sql_exec("INSERT INTO cash_drawer_movements (session_id, movement_type, amount, notes) "
           "SELECT id, 'cash_in', 5, 'تحصيل فاتورة بيع يدوي' FROM cashier_sessions");
  struct Case {
    const char* language;
    QString sale;
  };
  const Case cases[] = {{"ar", "تحصيل فاتورة بيع"}, {"en", "Sales invoice collection"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Set before the page is built, so that the page's texts and notes come out in this language.
    set_language(c.language);
    auto p = page();
    QStringList notes;
    for (int row = 0; row < p->movements_table->rowCount(); ++row) notes << cell(p->movements_table, row, 4);
    // QStringList::contains() compares whole entries, so the longer typed note cannot stand in for
    // the program's own.
    EXPECT_TRUE(notes.contains(c.sale)) << notes.join(" | ").toStdString();
    EXPECT_TRUE(notes.contains("تحصيل فاتورة بيع يدوي")) << notes.join(" | ").toStdString();
  }
  // The stored note is still Arabic after the English page: the translation happens when it is
  // shown, not in the database.
  EXPECT_EQ(sql_value("SELECT notes FROM cash_drawer_movements WHERE movement_type = 'sale'").toString(),
            "تحصيل فاتورة بيع");
}

TEST_F(CashierPageTest, EnglishTextsFollowTheLanguage) {
  set_language("en");
  auto p = page();
  EXPECT_EQ(p->session_status->text(), "No open session");
  EXPECT_EQ(p->layoutDirection(), Qt::LeftToRight);
}

// A count typed with a sign, an exponent or a scanner's digits opens and
// closes nothing: refused in words naming the field, echoed as typed, in
// either language; the shift stays as it was.
TEST_F(CashierPageTest, ASignedExponentOrScannedCountOpensAndClosesNothing) {
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    // Gives the expected wording by key in the same language, so one set of checks serves both
    // rounds.
    const Translator shown(language);
    auto p = page();
    const auto expect_refused = [&](const QString& title_key, const QString& field_key, const QString& typed) {
      EXPECT_EQ(prompts->last("warning").title, shown.text(title_key)) << typed.toStdString();
      const QString text = prompts->last("warning").text;
      EXPECT_TRUE(text.startsWith(shown.text(field_key) + ": ")) << text.toStdString();
      EXPECT_TRUE(text.contains(typed)) << text.toStdString();
      // An amount that had been turned into a number and printed again could read like 6.281e+12;
      // the user must see what was typed.
      EXPECT_FALSE(text.contains(QLatin1String("e+"))) << text.toStdString();
    };
    // A sign, an exponent, a scanned 13-digit code, a third decimal and a space inside the number
    // are each refused as an opening amount.
    for (const QString typed : {QStringLiteral("-50"), QStringLiteral("1e3"), QStringLiteral("6281000000011"),
                                QStringLiteral("12.345"), QStringLiteral("1 500")}) {
      type(p->opening_amount, typed);
      p->_open_session();
      expect_refused(QStringLiteral("cashier.open_failed"), QStringLiteral("cashier.opening_amount"), typed);
      // The refused text stays in the field, so the user can correct it.
      EXPECT_EQ(p->opening_amount->text(), typed);
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cashier_sessions WHERE status = 'open'").toInt(), 0);
    }
    // A valid amount opens the shift that the refused closings below must leave open.
    type(p->opening_amount, "100");
    p->_open_session();
    ASSERT_EQ(session_value("status").toString(), "open");
    for (const QString typed : {QStringLiteral("-5"), QStringLiteral("-300"), QStringLiteral("1e3"),
                                QStringLiteral("2e3"), QStringLiteral("6281000000011")}) {
      type(p->closing_amount, typed);
      p->_close_session();
      expect_refused(QStringLiteral("cashier.close_failed"), QStringLiteral("cashier.closing_amount"), typed);
      EXPECT_EQ(session_value("status").toString(), "open");
      // The opening amount is read again to show that a refused closing changed neither the status
      // nor the figures.
      EXPECT_EQ(session_value("opening_amount").toDouble(), 100.0);
    }
    // Counted 100 against expected 100 gives a difference of 0. The closing also leaves no open
    // shift behind, which the next language's count of open shifts depends on.
    type(p->closing_amount, "100");
    p->_close_session();
    EXPECT_EQ(session_value("status").toString(), "closed");
    EXPECT_EQ(session_value("difference").toDouble(), 0.0);
  }
}

}  // namespace
}  // namespace tarnu
