// The journal page and its editor on a real database: a manual entry typed,
// refused while unbalanced, edited and deleted; automatic entries only open
// read-only; the entry date needs date.edit.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "support/stopping_main_device.h"
#include "ui/cash/cash_screens_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "ui/settings/settings_dialogs_test_support.h"

namespace tarnu {
namespace {

using testing::CashScreensTest;
using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// Drives the journal page and its entry dialog the way a user would, then reads the database to
// check what was really stored. Tests that go through the page set prompts->on_dialog before the
// page call; that hook receives the opened dialog, fills it, calls _save and returns a dialog
// result code. Other tests build JournalEntryDialog directly and read result() themselves.
// Messages are checked through prompts->last, and yes/no questions take their replies from
// prompts->answers, which must be filled before the action that asks. The static helpers address
// the dialog's table by column: 0 is the account, 2 the debit, 3 the credit.
class JournalsPageTest : public CashScreensTest {
 protected:
  // Picks the account whose item text starts with the code and " - ", so "110" would not match
  // "1101 - ...". A code that matches nothing leaves the current account as it was. The credit is
  // set after the debit, and a non-zero amount clears the other side of its line, so pass at most
  // one non-zero amount; a zero clears nothing, which is why (100, 0) keeps the 100.
  static void set_line(JournalEntryDialog& d, int row, const QString& code, double debit, double credit) {
    auto* account = qobject_cast<QComboBox*>(d.table->cellWidget(row, 0));
    for (int i = 0; i < account->count(); ++i)
      if (account->itemText(i).startsWith(code + " - ")) account->setCurrentIndex(i);
    qobject_cast<FigureSpinBox*>(d.table->cellWidget(row, 2))->setValue(debit);
    qobject_cast<FigureSpinBox*>(d.table->cellWidget(row, 3))->setValue(credit);
  }
  // The cast gives null for a cell that holds another widget, such as the account combo in column
  // 0, so ask for columns 2 and 3.
  static FigureSpinBox* spin(JournalEntryDialog& d, int row, int column) {
    return qobject_cast<FigureSpinBox*>(d.table->cellWidget(row, column));
  }
  // A null reference_type counts as manual here, so entries stored without a type are included and
  // automatic ones are left out.
  int manual_entries() {
    return sql_value("SELECT COUNT(*) FROM journal_entries WHERE COALESCE(reference_type, 'manual') = 'manual'").toInt();
  }
};

// One entry is carried through all the phases: the id read after adding is used by the edit and
// delete checks, so the order of the phases matters.
TEST_F(JournalsPageTest, ManualEntryIsTypedRefusedWhenUnbalancedEditedAndDeleted) {
  JournalsPage page(journals, user({"journals.manage"}));
  // The database may already hold entries, so later checks compare with this count and not with
  // fixed numbers.
  const int before = page.table->rowCount();

  // 100 against 90 is refused and the dialog stays open; 250/250 is stored.
  prompts->on_dialog = [this](QDialog& dialog) {
    // Casting to a reference throws if the page opens some other dialog, so the test cannot go on
    // with the wrong one.
    auto& d = dynamic_cast<JournalEntryDialog&>(dialog);
    EXPECT_EQ(d.table->rowCount(), 2);
    EXPECT_FALSE(d.date_edit->isEnabled());
    d.desc_edit->setText("تسوية");
    set_line(d, 0, "1101", 100, 0);
    set_line(d, 1, "1201", 0, 90);
    d._save();
    EXPECT_EQ(prompts->last("warning").text, "القيد غير متزن: مجموع المدين يجب أن يساوي مجموع الدائن");
    // A refused save leaves the result at Rejected, which is also a dialog's starting value.
    EXPECT_EQ(d.result(), int(QDialog::Rejected));
    // One side per line: a debit clears the credit of the same line.
    spin(d, 1, 2)->setValue(250);
    EXPECT_DOUBLE_EQ(spin(d, 1, 3)->value(), 0.0);
    spin(d, 1, 3)->setValue(250);
    EXPECT_DOUBLE_EQ(spin(d, 1, 2)->value(), 0.0);
    spin(d, 0, 2)->setValue(250);
    EXPECT_EQ(d.total_label->text(), "الإجمالي: مدين 250.00 | دائن 250.00");
    d._save();
    return d.result();
  };
  page._open_add_dialog();
  ASSERT_EQ(page.table->rowCount(), before + 1);
  // The new entry is expected in the top row, with its id as the text of column 0.
  const qint64 id = page.table->item(0, 0)->text().toLongLong();
  // Ordering by item id gives the lines in the order they were stored, so lines[0] is the first
  // typed line.
  const Records lines = sql_rows(
      "SELECT a.code, i.debit, i.credit, i.description FROM journal_items i JOIN accounts a ON a.id = i.account_id "
      "WHERE i.entry_id = ? ORDER BY i.id",
      {id});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].value("code").toString(), "1101");
  EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 250);
  EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), 250);
  // What a support engineer reads with the sqlite3 tool.
  EXPECT_EQ(testing::sqlite_cli(QStringLiteral("SELECT a.code || ':' || i.debit || ':' || i.credit FROM journal_items i "
                                               "JOIN accounts a ON a.id = i.account_id WHERE i.entry_id = %1 "
                                               "ORDER BY i.id")
                                    .arg(id)),
            "1101:250.0:0.0\n1201:0.0:250.0");
  EXPECT_EQ(page.table->item(0, 4)->text(), "يدوي");
  EXPECT_EQ(page.table->item(0, 6)->text(), "250.00");
  // Without date.edit the entry is dated today, whatever the field held.
  EXPECT_EQ(sql_value("SELECT substr(entry_date, 1, 10) FROM journal_entries WHERE id = ?", {id}).toString(),
            QDate::currentDate().toString("yyyy-MM-dd"));

  // Edit: the stored line on an account made inactive keeps that account.
  sql_exec("UPDATE accounts SET is_active = 0 WHERE code = '1201'");
  // Editing works on the current row, so the new entry is made current first.
  page.table->setCurrentCell(0, 1);
  prompts->on_dialog = [](QDialog& dialog) {
    auto& d = dynamic_cast<JournalEntryDialog&>(dialog);
    EXPECT_EQ(d.windowTitle(), "تعديل القيد اليومي");
    EXPECT_TRUE(qobject_cast<QComboBox*>(d.table->cellWidget(1, 0))->currentText().startsWith("1201 - "));
    // Between these two calls the totals stand at 300 against 250; that is harmless because
    // balance is judged on saving.
    spin(d, 0, 2)->setValue(300);
    spin(d, 1, 3)->setValue(300);
    d._save();
    return d.result();
  };
  page._edit_selected();
  EXPECT_EQ(sql_value("SELECT a.code FROM journal_items i JOIN accounts a ON a.id = i.account_id "
                      "WHERE i.entry_id = ? AND i.credit > 0",
                      {id})
                .toString(),
            "1201");
  EXPECT_EQ(page.table->item(0, 7)->text(), "300.00");

  // Delete: the right first, then the question, then one unit with its audit row.
  page._delete_selected();
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية حذف القيود اليدوية");
  // The right is given in two places: the page checks its own user, and the service checks the
  // stored account. With only one of them the deletion would be refused.
  page.user = user({"journals.manage", "journals.delete"});
  testing::grant_rights(cashier_id, testing::kScreenRights + QStringList{"journals.delete"});  // the service reads the stored account
  page.table->setCurrentCell(0, 1);
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE id = ?", {id}).toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_items WHERE entry_id = ?", {id}).toInt(), 0);
  // The audit row keeps the deleted entry's description as its old value and names the cashier who
  // deleted it.
  EXPECT_EQ(sql_value("SELECT old_value FROM audit_logs WHERE description = 'حذف قيد يومية يدوي' AND user_id = ?",
                      {cashier_id})
                .toString(),
            "تسوية");
  EXPECT_EQ(page.table->rowCount(), before);
}

// A journal entry whose answer was lost, its form closed (asked first): the
// same entry typed in a new form once the main device is back is the stored
// one, told by its number, and the books hold it once.
TEST_F(JournalsPageTest, AnEntryTypedAgainAfterItsFormClosedIsStoredOnce) {
  const testing::StoppingMainDevice main_device;
  // Both forms are filled by this one lambda, because the second entry has to match the first for
  // it to be recognised as already stored.
  const auto type = [](JournalEntryDialog& d) {
    d.desc_edit->setText("إيداع");
    set_line(d, 0, "1101", 70, 0);
    set_line(d, 1, "4201", 0, 70);
  };
  const int before = manual_entries();
  {
    // The inner scope destroys this page before the second one is built, so recognising the entry
    // cannot depend on anything the first page held.
    JournalsPage page(journals, user({"journals.manage"}));
    prompts->answers = {true};  // leave the form
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& d = dynamic_cast<JournalEntryDialog&>(dialog);
      type(d);
      // Armed right before _save so that the loss hits the commit of this entry. The commit itself
      // goes through and only its answer is lost, which is why the count below has risen by one
      // although the user was told the save is unconfirmed.
      testing::StoppingMainDevice::lose_next_commit(testing::CommitLoss::AnswerLost);
      d._save();
      EXPECT_EQ(prompts->last("warning").title, d.tr_text("network.save_unconfirmed"));
      EXPECT_EQ(prompts->last("warning").text,
                d.tr_text("kept_save.unconfirmed_text", {{"document", d.tr_text("kept_save.journal_entries")}}));
      testing::StoppingMainDevice::switch_on();
      // Closing now raises a question, answered by the queued true; the count of one question is
      // checked after the page call.
      d.reject();
      return d.result();
    };
    page._open_add_dialog();
    EXPECT_EQ(prompts->count("question"), 1);
  }
  ASSERT_EQ(manual_entries(), before + 1);
  // Read from the database, since the first form never got to show the number; the second save
  // must report this same one.
  const QString number = sql_value("SELECT entry_no FROM journal_entries ORDER BY id DESC LIMIT 1").toString();

  JournalsPage page(journals, user({"journals.manage"}));
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& d = dynamic_cast<JournalEntryDialog&>(dialog);
    type(d);
    d._save();
    return d.result();
  };
  page._open_add_dialog();
  EXPECT_EQ(manual_entries(), before + 1);
  EXPECT_EQ(prompts->last("information").text, page.tr_text("journal.saved", {{"number", number}}));
}

// Line amounts are typed in the currency's decimals, so the totals shown are
// the ones the balance check compares and what is stored (a setting of 0
// counts as three decimals). A third decimal where the currency has two
// stays as typed and the save is refused in words: it is never cut.
TEST_F(JournalsPageTest, AmountsAreTypedAndTotalledAsTheyAreStored) {
  // The debit 10.005 equals 5.003 + 5.002 only at three decimals; cut to two, the credits would
  // come to 5.00 + 5.00 = 10.00. A null totals marks the case where the save must be refused.
  const struct {
    const char* setting;
    QStringList shown;  // the three typed lines as they then read
    const char* totals;  // none when the save is refused
    QList<double> stored;
  } shops[] = {
      {"2", {"10.005", "5.003", "5.002"}, nullptr, {}},
      {"0", {"10.005", "5.003", "5.002"}, "الإجمالي: مدين 10.005 | دائن 10.005", {10.005, 5.003, 5.002}},
  };
  for (const auto& shop : shops) {
    SCOPED_TRACE(shop.setting);
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'", {QString(shop.setting)});
    JournalEntryDialog d(journals, Translator("ar"), user({"journals.manage"}));
    d.desc_edit->setText("تقريب");
    // A new dialog starts with two lines, so this makes the third.
    d._add_line();
    set_line(d, 0, "1101", 0, 0);
    set_line(d, 1, "1201", 0, 0);
    set_line(d, 2, "1201", 0, 0);
    const struct {
      int row;
      int column;
      const char* typed;
    } typing[] = {{0, 2, "10.005"}, {1, 3, "5.003"}, {2, 3, "5.002"}};
    QStringList shown;
    for (const auto& t : typing) {
      FigureSpinBox* box = spin(d, t.row, t.column);
      box->setFocus();
      // Selecting everything makes the typed keys replace the zero already in the box instead of
      // adding to it.
      box->selectAll();
      QTest::keyClicks(box, t.typed);
      shown << box->text();
    }
    EXPECT_EQ(shown, shop.shown);
    if (!shop.totals) {
      const qint64 entries = sql_value("SELECT COUNT(*) FROM journal_entries").toLongLong();
      d._save();
      EXPECT_NE(d.result(), int(QDialog::Accepted));
      EXPECT_EQ(prompts->last("warning").text,
                QStringLiteral("مدين: الرقم 10.005 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء"));
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries").toLongLong(), entries);
      continue;
    }
    EXPECT_EQ(d.total_label->text(), shop.totals);
    d._save();
    ASSERT_EQ(d.result(), int(QDialog::Accepted)) << prompts->last("warning").text.toStdString();
    // One side of each line is zero, so debit + credit gives the typed amount whichever side it
    // was on.
    const Records lines = sql_rows("SELECT debit + credit AS amount FROM journal_items WHERE entry_id = "
                                   "(SELECT MAX(id) FROM journal_entries) ORDER BY id");
    QList<double> stored;
    for (const Record& line : lines) stored << line.value("amount").toDouble();
    // Doubles are compared exactly here, so even a tiny rounding on the way to the database fails
    // the test.
    EXPECT_EQ(stored, shop.stored);
  }
}

// Debit and credit typed with the keys: "12,5" stays as typed, shows no
// total and is refused naming the side, nothing stored (Qt's own box dropped
// the comma and saved 125/125); a grouping comma and Arabic-Indic digits are
// stored as the amount they are.
TEST_F(JournalsPageTest, TypedAmountsAreStoredAsTheNumberTheyAreOrRefused) {
  // Sends one key event per character with its text attached. ASCII characters get their Qt key
  // code, upper-cased because Qt's letter keys use capital codes; others, such as "١", go as
  // Key_unknown and are carried by the text alone.
  const auto type = [](QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keySequence(field, QKeySequence::SelectAll);
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, field, ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown,
                          QString(ch), Qt::NoModifier);
  };
  JournalEntryDialog d(journals, Translator("en"), user({"journals.manage"}));
  d.show();
  d.desc_edit->setText("typed");
  set_line(d, 0, "1101", 0, 0);
  set_line(d, 1, "1201", 0, 0);
  const int entries = manual_entries();
  for (const auto& [column, caption] : {std::pair{2, "Debit"}, std::pair{3, "Credit"}}) {
    SCOPED_TRACE(caption);
    // Both boxes return to 0 on each pass, so the "12,5" left in the debit by the first pass
    // cannot cause the refusal expected for the credit.
    type(spin(d, 0, 2), "0");
    type(spin(d, 1, 3), "0");
    type(spin(d, column == 2 ? 0 : 1, column), "12,5");
    EXPECT_TRUE(d.total_label->text().contains(QStringLiteral("—"))) << d.total_label->text().toStdString();
    d._save();
    EXPECT_NE(d.result(), int(QDialog::Accepted));
    const QString refusal = prompts->last("warning").text;
    EXPECT_TRUE(refusal.startsWith(QString::fromLatin1(caption) + ": ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("12,5")) << refusal.toStdString();
    EXPECT_EQ(manual_entries(), entries);
  }
  // Here the comma is followed by three digits and groups thousands, unlike the one in "12,5". The
  // credit below is the same 1500.00 in Arabic-Indic digits with the Arabic decimal separator, so
  // the two sides balance.
  type(spin(d, 0, 2), "1,500");
  type(spin(d, 1, 3), QStringLiteral("١٥٠٠٫٠٠"));
  EXPECT_EQ(d.total_label->text(), "Total: Debit 1500.00 | Credit 1500.00");
  d._save();
  ASSERT_EQ(d.result(), int(QDialog::Accepted)) << prompts->last("warning").text.toStdString();
  const Records lines = sql_rows("SELECT debit, credit FROM journal_items WHERE entry_id = "
                                 "(SELECT MAX(id) FROM journal_entries) ORDER BY id");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_DOUBLE_EQ(lines[0].value("debit").toDouble(), 1500.0);
  EXPECT_DOUBLE_EQ(lines[1].value("credit").toDouble(), 1500.0);
}

// The journal's refusals read in the interface language; nothing is stored.
TEST_F(JournalsPageTest, RefusalsOfAnEntrySpeakTheInterfaceLanguage) {
  struct Case {
    const char* language;
    QString unbalanced;
    QString one_line;
  };
  const Case cases[] = {
      {"ar", "القيد غير متزن: مجموع المدين يجب أن يساوي مجموع الدائن", "يجب إضافة بندين على الأقل للقيد"},
      {"en", "The entry is not balanced: total debit must equal total credit", "An entry needs at least two lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_language(c.language);
    const int before = manual_entries();
    JournalEntryDialog d(journals, Translator(c.language), user({"journals.manage"}));
    d.desc_edit->setText("x");
    set_line(d, 0, "1101", 100, 0);
    set_line(d, 1, "1201", 0, 90);
    d._save();
    EXPECT_EQ(prompts->last("warning").text, c.unbalanced);
    set_line(d, 1, "1201", 0, 0);
    d._save();
    EXPECT_EQ(prompts->last("warning").text, c.one_line);
    EXPECT_EQ(manual_entries(), before);
  }
}

// The editor's remove column and remove-line button name what they do in
// the interface language.
TEST_F(JournalsPageTest, TheEditorsRemoveColumnAndButtonReadInTheInterfaceLanguage) {
  const struct {
    const char* language;
    QString column;
    QString button;
  } cases[] = {{"ar", QStringLiteral("حذف"), QStringLiteral("حذف السطر")},
               {"en", QStringLiteral("Remove"), QStringLiteral("Remove Line")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_language(c.language);
    JournalEntryDialog d(journals, Translator(c.language), user({"journals.manage"}));
    d.resize(1366, 700);
    d.show();
    EXPECT_EQ(d.table->horizontalHeaderItem(4)->text(), c.column);
    EXPECT_EQ(d.remove_line_btn->text(), c.button);
    // isVisible is true only when the whole chain of parents is shown, so the dialog must be shown
    // before this.
    EXPECT_TRUE(d.remove_line_btn->isVisible());
    testing::shoot_screen(d, QStringLiteral("journal_editor_") + c.language);
    d.hide();
  }
}

TEST_F(JournalsPageTest, AutomaticEntryOpensReadOnlyAndIsNeitherEditedNorDeleted) {
  const qint64 category = expenses->add_category(tarnu::testing::acting_administrator(), "إيجار");
  // An expense of 100 with tax 15 creates its own journal entry, the one with three lines opened
  // below.
  expenses->create_expense(
      tarnu::testing::acting_administrator(),
      {{"category_id", category}, {"amount", 100}, {"tax", 15}, {"payment_method", "نقد"}});
  // The user holds journals.delete, so the refused deletion comes from the kind of entry and not
  // from a missing right.
  JournalsPage page(journals, user({"journals.delete"}));
  ASSERT_GE(page.table->rowCount(), 1);
  page.table->setCurrentCell(0, 1);
  EXPECT_TRUE(page.table->item(0, 4)->text().startsWith("expense #"));
  const int entries = sql_value("SELECT COUNT(*) FROM journal_entries").toInt();

  page._edit_selected();
  EXPECT_EQ(prompts->last("warning").text,
            "هذا قيد آلي مرتبط بفاتورة أو سند. يمكن التحكم به من العملية الأصلية فقط.");
  // A yes is ready in case the page asks, so a deletion would go ahead if the entry's kind were
  // not checked.
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(prompts->last("warning").text, "لا يمكن حذف قيد آلي. احذف أو عدل العملية الأصلية المرتبطة به.");

  // Expectations inside the hook do not run if no dialog opens; this flag makes that case fail.
  bool viewed = false;
  prompts->on_dialog = [&viewed](QDialog& dialog) {
    auto& d = dynamic_cast<JournalEntryDialog&>(dialog);
    viewed = true;
    EXPECT_EQ(d.windowTitle(), "تفاصيل القيد اليومي");
    EXPECT_TRUE(d.read_only);
    // The dialog is not necessarily on screen, so this asks whether the button would show if the
    // dialog did.
    EXPECT_FALSE(d.save_btn->isVisibleTo(&d));
    EXPECT_TRUE(d.desc_edit->isReadOnly());
    EXPECT_FALSE(d.date_edit->isEnabled());
    EXPECT_EQ(d.table->rowCount(), 3);
    EXPECT_FALSE(d.table->cellWidget(0, 2)->isEnabled());
    // Saving is called directly, past the hidden button; the entry count checked at the end must
    // not rise.
    d._save();
    return int(QDialog::Rejected);
  };
  page._open_current_entry();
  EXPECT_TRUE(viewed);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries").toInt(), entries);
}

TEST_F(JournalsPageTest, EntryDateFollowsTheDateRight) {
  const Record ref = journals->create_journal_entry(
      tarnu::testing::acting_administrator(), "قديم",
      {{{"account_id", sql_value("SELECT id FROM accounts WHERE code = '1101'")},
        {"debit", 10},
        {"credit", 0}},
       {{"account_id", sql_value("SELECT id FROM accounts WHERE code = '1201'")},
        {"debit", 0},
        {"credit", 10}}},
      "2024-03-05 14:22:10");
  const qint64 id = ref.value("id").toLongLong();
  // The order of the passes matters: without the right the date stays 2024-03-05, which the second
  // pass expects to find on opening. The other way round, the entry would already be dated
  // 2025-01-02.
  for (const bool may_edit : {false, true}) {
    const QStringList dates = may_edit ? QStringList{"date.edit"} : QStringList{};
    testing::grant_rights(cashier_id, testing::kScreenRights + dates);  // the service reads the stored account
    JournalEntryDialog d(journals, Translator("ar"), user(dates), nullptr,
                         journals->get_entry(id));
    EXPECT_EQ(d.date_edit->date(), QDate(2024, 3, 5));
    EXPECT_EQ(d.date_edit->isEnabled(), may_edit);
    // A field changed behind the disabled widget does not move the date.
    d.date_edit->setDate(QDate(2025, 1, 2));
    d._save();
    EXPECT_EQ(sql_value("SELECT substr(entry_date, 1, 10) FROM journal_entries WHERE id = ?", {id}).toString(),
              may_edit ? "2025-01-02" : "2024-03-05");
  }
}

}  // namespace
}  // namespace tarnu
