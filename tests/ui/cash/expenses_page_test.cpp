// The expenses page and its dialog on a real database: the voucher with its
// entry and drawer movement, deletion with its right and audit row, and the
// A4 voucher and list read back from PDF.

#include <gtest/gtest.h>

#include <ctime>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/shell/keyed_form.h"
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

class ExpensesPageTest : public CashScreensTest {
 protected:
  void SetUp() override {
    CashScreensTest::SetUp();
    category = expenses->add_category(tarnu::testing::acting_administrator(), QStringLiteral("كهرباء"));
  }
  // Fills the dialog as a user types and clicks Save.
  static std::function<int(QDialog&)> fill(const QString& amount, const QString& tax, const QString& method,
                                           const QString& payee = QString(), int saves = 1) {
    return [=](QDialog& d) {
      auto& dialog = dynamic_cast<AddExpenseDialog&>(d);
      dialog.payee_input->insert(payee);
      dialog.amount_input->clear();
      QTest::keyClicks(dialog.amount_input, amount);
      dialog.tax_input->clear();
      QTest::keyClicks(dialog.tax_input, tax);
      dialog.payment_method->setCurrentIndex(dialog.payment_method->findData(method));
      for (int i = 0; i < saves; ++i) dialog._save_expense();
      return dialog.result();
    };
  }
  double expected_cash() {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE user_id = ? AND status = 'open'", {cashier_id})
        .toDouble();
  }
  // With TARNU_SCREENSHOT_DIR set and a `name`, the PDF is kept there as <name>.pdf.
  QString pdf_text(const std::function<void()>& print_action, const QString& name = QString()) {
    QTemporaryDir dir;
    const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    const QString pdf = !name.isEmpty() && !shots.isEmpty() ? QDir(shots).filePath(name + ".pdf") : dir.filePath("out.pdf");
    prompts->on_dialog = [&pdf](QDialog& d) {
      auto& preview = dynamic_cast<QPrintPreviewDialog&>(d);
      QPrinter printer(QPrinter::ScreenResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      emit preview.paintRequested(&printer);
      return int(QDialog::Accepted);
    };
    print_action();
    QProcess tool;
    tool.start("pdftotext", {"-layout", pdf, "-"});
    tool.waitForFinished();
    // Back from the shaped presentation forms to plain letters, without direction marks.
    QString text = QString::fromUtf8(tool.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    text.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}]")));
    return text;
  }
  qint64 category = 0;
};

TEST_F(ExpensesPageTest, CashExpenseLeavesTheDrawerWithItsEntry) {
  cashier->open_session(cashier_id, 1250.5);
  ExpensesPage page(expenses, cashier, user());
  prompts->on_dialog = fill("100", "15", "نقد");
  page._open_add_expense_dialog();
  EXPECT_EQ(prompts->last("information").title, "تم الحفظ");
  EXPECT_EQ(prompts->count("warning"), 0);
  ASSERT_EQ(page.expenses_table->rowCount(), 1);
  EXPECT_EQ(cell(page.expenses_table, 0, 7), "115.00");
  EXPECT_EQ(page.summary_label->text(), "الإجمالي: 115.00");

  const qint64 id = cell(page.expenses_table, 0, 0).toLongLong();
  const Records lines = sql_rows(
      "SELECT a.code, i.debit, i.credit FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
      "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = 'expense' AND e.reference_id = ? "
      "ORDER BY a.code",
      {id});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0].value("code").toString(), "1101");
  EXPECT_DOUBLE_EQ(lines[0].value("credit").toDouble(), 115);
  EXPECT_EQ(lines[1].value("code").toString(), "1401");
  EXPECT_DOUBLE_EQ(lines[1].value("debit").toDouble(), 15);
  EXPECT_EQ(lines[2].value("code").toString(), "5201");
  EXPECT_DOUBLE_EQ(lines[2].value("debit").toDouble(), 100);
  EXPECT_EQ(sql_value("SELECT movement_type FROM cash_drawer_movements WHERE reference_type = 'expense' "
                      "AND reference_id = ?",
                      {id})
                .toString(),
            "cash_out");
  EXPECT_DOUBLE_EQ(expected_cash(), 1135.5);
  EXPECT_EQ(testing::sqlite_cli(QStringLiteral("SELECT movement_type || ':' || amount FROM cash_drawer_movements "
                                               "WHERE reference_type = 'expense' AND reference_id = %1")
                                    .arg(id)),
            "cash_out:115.0");

  // Deleting needs the right, checked when the button is pressed.
  page.expenses_table->setCurrentCell(0, 1);
  page._delete_selected();
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية حذف المصروفات");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 1);

  page.user = user({"expenses.manage", "expenses.delete"});
  testing::grant_rights(cashier_id, testing::kScreenRights + QStringList{"expenses.delete"});  // the service reads the stored account
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 0);
  // The cash comes back as a movement of its own; the one that paid it stays.
  EXPECT_EQ(sql_rows("SELECT movement_type, amount FROM cash_drawer_movements WHERE reference_type = 'expense' "
                     "ORDER BY id"),
            (Records{{{"movement_type", "cash_out"}, {"amount", 115.0}}, {{"movement_type", "cash_in"}, {"amount", 115.0}}}));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'expense'").toInt(), 0);
  EXPECT_DOUBLE_EQ(expected_cash(), 1250.5);
  EXPECT_EQ(sql_value("SELECT old_value FROM audit_logs WHERE description = 'حذف مصروف' AND user_id = ?", {cashier_id})
                .toString(),
            "115.00");
  EXPECT_EQ(page.expenses_table->rowCount(), 0);
}

// An expense another device deleted while the list still shows it: the
// second deletion is refused in the user's language and records nothing.
// An expense whose answer was lost, its form closed (asked first) and the
// program restarted: the same expense entered in a new form once the main
// device is back is the stored one under its number, with one drawer row.
TEST_F(ExpensesPageTest, AnExpenseEnteredAgainAfterItsFormClosedIsStoredOnce) {
  const testing::StoppingMainDevice main_device;
  cashier->open_session(cashier_id, 50);
  const auto type = fill("46", "0", "نقد", "شركة الكهرباء", 0);
  {
    ExpensesPage page(expenses, cashier, user());
    prompts->answers = {true};  // leave the form
    prompts->on_dialog = [&](QDialog& d) {
      auto& dialog = dynamic_cast<AddExpenseDialog&>(d);
      type(dialog);
      testing::StoppingMainDevice::lose_next_commit(testing::CommitLoss::AnswerLost);
      dialog._save_expense();
      EXPECT_EQ(prompts->last("warning").title, dialog.tr_text("network.save_unconfirmed"));
      EXPECT_EQ(prompts->last("warning").text,
                dialog.tr_text("kept_save.unconfirmed_text", {{"document", dialog.tr_text("kept_save.expenses")}}));
      testing::StoppingMainDevice::switch_on();
      dialog.reject();
      return dialog.result();
    };
    page._open_add_expense_dialog();
    EXPECT_EQ(prompts->count("question"), 1);
  }
  ASSERT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 1);
  const QString number = sql_value("SELECT expense_no FROM expenses").toString();

  ExpensesPage page(expenses, cashier, user());
  prompts->on_dialog = fill("46", "0", "نقد", "شركة الكهرباء");
  page._open_add_expense_dialog();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE reference_type = 'expense'").toInt(), 1);
  EXPECT_EQ(prompts->last("information").text, page.tr_text("expense.saved", {{"number", number}}));
  EXPECT_DOUBLE_EQ(expected_cash(), 50 - 46);
}

// The main device hangs as an expense is saved: the form comes back within
// a few seconds, as it was typed, with the save unconfirmed and kept; once
// the main device goes on, the till notices by itself and the kept save is
// settled by what the main device holds.
TEST_F(ExpensesPageTest, AnExpenseWhoseMainDeviceHangsAtItsSaveGivesTheFormBackAndIsSettledLater) {
  const testing::StoppingMainDevice main_device;
  document_key_wait() = DocumentKeyWait{};  // the program's own patience
  cashier->open_session(cashier_id, 50);
  const auto type = fill("46", "0", "نقد", "شركة الكهرباء", 0);
  ExpensesPage page(expenses, cashier, user());
  qint64 took = -1;
  prompts->answers = {true};  // leave the form when asked
  prompts->on_dialog = [&](QDialog& d) {
    auto& dialog = dynamic_cast<AddExpenseDialog&>(d);
    type(dialog);
    testing::StoppingMainDevice::lose_next_commit(testing::CommitLoss::Hangs);
    QElapsedTimer clock;
    clock.start();
    dialog._save_expense();
    took = clock.elapsed();
    EXPECT_EQ(prompts->last("warning").title, dialog.tr_text("network.save_unconfirmed"));
    EXPECT_EQ(dialog.amount_input->text(), "46");
    EXPECT_EQ(dialog.payee_input->text(), "شركة الكهرباء");
    dialog.reject();
    return dialog.result();
  };
  page._open_add_expense_dialog();
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 3000);
  ASSERT_EQ(kept_saves().size(), 1);

  testing::wake_main_device();
  ASSERT_TRUE(QTest::qWaitFor([] { return !main_device_not_answering(); }, 5000));
  const QList<SettledSave> settled = settle_kept_saves();
  ASSERT_EQ(settled.size(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), settled[0].stored_number ? 1 : 0);
  // What was heard stays kept until it has been told, then it is let go.
  ASSERT_EQ(kept_saves().size(), 1);
  EXPECT_TRUE(kept_saves()[0].settled);
  tell_settled_saves(nullptr, Translator{QStringLiteral("ar")});
  EXPECT_TRUE(kept_saves().isEmpty());
}

TEST_F(ExpensesPageTest, DeletingAnExpenseDeletedMeanwhileIsRefused) {
  cashier->open_session(cashier_id, 100);
  set_language("en");
  testing::grant_rights(cashier_id, testing::kScreenRights + QStringList{"expenses.delete"});
  ExpensesPage page(expenses, cashier, user({"expenses.manage", "expenses.delete"}));
  prompts->on_dialog = fill("20", "0", "نقد");
  page._open_add_expense_dialog();
  ASSERT_EQ(page.expenses_table->rowCount(), 1);
  const qint64 id = cell(page.expenses_table, 0, 0).toLongLong();
  expenses->delete_expense(id, cashier_id, "EXP", "20.00");  // from another device
  const Records drawer = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");
  page.expenses_table->setCurrentCell(0, 1);
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(prompts->last("warning").text, "The expense does not exist");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE description = 'حذف مصروف'").toInt(), 1);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id"), drawer);
  EXPECT_DOUBLE_EQ(expected_cash(), 100);
}

TEST_F(ExpensesPageTest, PaymentWordDecidesTheDrawerStepAndTheCreditedAccount) {
  struct Case {
    QString method;
    bool open_shift;
    int movements;
    int warnings;
    QString credited;  // an expense on credit is owed, not paid
  };
  for (const Case& c : {Case{"نقد", true, 1, 0, "1101"}, Case{"نقد", false, 0, 1, "1101"},
                        Case{"شبكة", true, 0, 0, "1102"}, Case{"تحويل بنكي", false, 0, 0, "1102"},
                        Case{"آجل", true, 0, 0, "2301"}, Case{"آجل", false, 0, 0, "2301"}}) {
    sql_exec("DELETE FROM cash_drawer_movements");
    sql_exec("DELETE FROM cashier_sessions");
    if (c.open_shift) cashier->open_session(cashier_id, 10);
    prompts->seen.clear();
    ExpensesPage page(expenses, cashier, user());
    prompts->on_dialog = fill("20", "0", c.method);
    page._open_add_expense_dialog();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE movement_type = 'cash_out'").toInt(),
              c.movements)
        << c.method.toStdString();
    EXPECT_EQ(prompts->count("warning"), c.warnings) << c.method.toStdString();
    EXPECT_EQ(prompts->count("information"), 1);
    EXPECT_EQ(sql_rows("SELECT a.code, a.account_type, i.credit FROM journal_items i "
                       "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                       "WHERE e.reference_type = 'expense' AND i.credit > 0 "
                       "AND e.reference_id = (SELECT MAX(id) FROM expenses)"),
              (Records{{{"code", c.credited},
                        {"account_type", c.credited == "2301" ? "Liability" : "Asset"},
                        {"credit", 20.0}}}))
        << c.method.toStdString();
  }
}

// The drawer takes the figure the books store, in the expense's own unit of
// work; a shift once closed keeps what it counted when the expense goes.
TEST_F(ExpensesPageTest, DrawerTakesTheStoredFigureAndAClosedShiftKeepsItsCount) {
  testing::grant_rights(cashier_id, testing::kScreenRights + QStringList{"expenses.delete"});
  cashier->open_session(cashier_id, 100);
  ExpensesPage page(expenses, cashier, user({"expenses.manage", "expenses.delete"}));
  prompts->on_dialog = fill("12.35", "0", "نقد");
  page._open_add_expense_dialog();
  ASSERT_EQ(page.expenses_table->rowCount(), 1);
  const qint64 id = cell(page.expenses_table, 0, 0).toLongLong();
  const QVariant booked = sql_value("SELECT i.credit FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                                    "WHERE e.reference_type = 'expense' AND e.reference_id = ? AND i.credit > 0",
                                    {id});
  EXPECT_EQ(booked.toDouble(), 12.35);
  EXPECT_EQ(sql_value("SELECT total FROM expenses WHERE id = ?", {id}).toDouble(), 12.35);
  EXPECT_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE reference_type = 'expense'").toDouble(), 12.35);
  EXPECT_EQ(expected_cash(), 87.65);

  cashier->close_session(cashier_id, 87.65);
  const Records shifts = sql_rows("SELECT * FROM cashier_sessions ORDER BY id");
  const Records moved = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");
  EXPECT_EQ(shifts.first().value("difference").toDouble(), 0.0);

  // No open shift to give the cash back through: refused, nothing changes.
  page.expenses_table->setCurrentCell(0, 1);
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(prompts->last("warning").text, "لا توجد وردية مفتوحة");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'expense'").toInt(), 1);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id"), moved);

  const qint64 next = cashier->open_session(cashier_id, 50).value("id").toLongLong();
  page.expenses_table->setCurrentCell(0, 1);
  prompts->answers = {true};
  page._delete_selected();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 0);
  EXPECT_EQ(sql_rows("SELECT * FROM cashier_sessions WHERE id <> ? ORDER BY id", {next}), shifts);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id <> ? ORDER BY id", {next}), moved);
  EXPECT_EQ(sql_rows("SELECT movement_type, amount, reference_type, reference_id FROM cash_drawer_movements "
                     "WHERE session_id = ? AND movement_type <> 'opening'",
                     {next}),
            (Records{{{"movement_type", "cash_in"}, {"amount", 12.35}, {"reference_type", "expense"}, {"reference_id", id}}}));
  EXPECT_EQ(expected_cash(), 62.35);
}

TEST_F(ExpensesPageTest, BadAmountsStoreNothingAndAStoredExpenseIsNeverStoredTwice) {
  ExpensesPage page(expenses, cashier, user());
  for (const QString& amount : {QString("abc"), QString("0"), QString("-5"), QString()}) {
    prompts->on_dialog = fill(amount, "0", "نقد");
    page._open_add_expense_dialog();
    EXPECT_EQ(prompts->last("warning").title, "تعذر الحفظ") << amount.toStdString();
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 0);

  // The drawer step fails: the expense goes with it, and a second Save
  // stores it once, with its movement.
  cashier->open_session(cashier_id, 10);
  sql_exec("CREATE TRIGGER drawer_fails BEFORE INSERT ON cash_drawer_movements "
           "BEGIN SELECT RAISE(ABORT, 'تعذر تسجيل حركة الصندوق'); END");
  prompts->seen.clear();
  prompts->on_dialog = [&](QDialog& d) {
    auto& dialog = dynamic_cast<AddExpenseDialog&>(d);
    fill("40", "0", "نقد")(d);
    EXPECT_EQ(prompts->last("warning").text, "تعذر تسجيل حركة الصندوق");
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 0);
    sql_exec("DROP TRIGGER drawer_fails");
    dialog._save_expense();
    dialog._save_expense();
    return dialog.result();
  };
  page._open_add_expense_dialog();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE reference_type = 'expense'").toInt(), 1);
}

TEST_F(ExpensesPageTest, VoucherAndListPrintAsTypedWithTheirTotal) {
  ExpensesPage page(expenses, nullptr, user());
  prompts->on_dialog = fill("100", "15", "شبكة", "شركة <أ> & \"ب\"");
  page._open_add_expense_dialog();
  prompts->on_dialog = fill("50", "7.5", "شبكة");
  page._open_add_expense_dialog();
  ASSERT_EQ(page.expenses_table->rowCount(), 2);

  page.expenses_table->setCurrentCell(1, 1);
  const QString voucher = pdf_text([&] { page._preview_selected(); });
  EXPECT_TRUE(voucher.contains("115.00") && !voucher.contains("115.000")) << voucher.toStdString();
  // Right to left, the brackets are drawn mirrored; the text itself is the payee's.
  EXPECT_TRUE(voucher.contains("شركة <أ> & \"ب\"") || voucher.contains("شركة >أ< & \"ب\""))
      << voucher.toStdString();
  EXPECT_TRUE(page._generate_expense_html(*page._selected_print_data()).contains("&lt;أ&gt; &amp; &quot;ب&quot;"));
  EXPECT_TRUE(voucher.contains("سند صرف مصروف")) << voucher.toStdString();

  const QString list = pdf_text([&] { page._preview_all(); });
  EXPECT_TRUE(list.contains("172.50") && !list.contains("172.500")) << list.toStdString();

  // Nothing chosen: the warning, no preview.
  page.expenses_table->setCurrentCell(-1, -1);
  prompts->on_dialog = nullptr;
  page._preview_selected();
  EXPECT_EQ(prompts->last("warning").text, "اختر المصروف من الجدول");
}

// In English the voucher and the list are English papers laid out left to
// right, the payment by its English word ("Cash"); in Arabic they stay
// Arabic. The check of shown texts reads the English papers as well.
TEST_F(ExpensesPageTest, ThePapersReadInTheInterfaceLanguage) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("DELETE FROM expenses");
    set_language(language);
    ExpensesPage page(expenses, nullptr, user());
    prompts->on_dialog = fill("100", "15", "نقد", "Ali");
    page._open_add_expense_dialog();
    ASSERT_EQ(page.expenses_table->rowCount(), 1);
    page.expenses_table->setCurrentCell(0, 1);
    const QString html = page._generate_expense_html(*page._selected_print_data());
    const QString voucher = pdf_text([&] { page._preview_selected(); }, QStringLiteral("expense_voucher_") + language);
    const QString list = pdf_text([&] { page._preview_all(); }, QStringLiteral("expense_list_") + language);
    const QRegularExpression arabic_letter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
    if (language == QLatin1String("en")) {
      EXPECT_TRUE(html.contains(QStringLiteral("dir=\"ltr\""))) << html.toStdString();
      for (const char* text : {"Expense Payment Voucher", "Tax number:", "Payment Method", "Cash", "Grand Total",
                               "Receiver's Signature", "115.00"})
        EXPECT_TRUE(voucher.contains(QString::fromUtf8(text))) << text << "\n" << voucher.toStdString();
      for (const char* text : {"All Expenses Report", "Total of the expenses shown:", "Payment", "115.00"})
        EXPECT_TRUE(list.contains(QString::fromUtf8(text))) << text << "\n" << list.toStdString();
      // Nothing Arabic is left but the shop's own name and category.
      const QString category_name = sql_value("SELECT name FROM expense_categories WHERE id = ?", {category}).toString();
      const QString shop_name = SettingsService().get_store_settings().value("store_name").toString();
      for (QString paper : {voucher, list}) {
        paper.remove(category_name).remove(shop_name);
        EXPECT_FALSE(paper.contains(arabic_letter)) << paper.toStdString();
      }
    } else {
      EXPECT_TRUE(html.contains(QStringLiteral("dir=\"rtl\"")));
      for (const char* text : {"سند صرف مصروف", "طريقة الدفع", "نقد", "الإجمالي النهائي"})
        EXPECT_TRUE(voucher.contains(QString::fromUtf8(text))) << text << "\n" << voucher.toStdString();
      EXPECT_TRUE(list.contains(QStringLiteral("تقرير جميع المصروفات"))) << list.toStdString();
    }
  }
}

// The database stamps an expense by its UTC clock: its paper, and the list's,
// carry the shop's own time.
TEST_F(ExpensesPageTest, ThePaperCarriesTheShopsLocalTime) {
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  ExpensesPage page(expenses, nullptr, user());
  prompts->on_dialog = fill("100", "15", "شبكة");
  page._open_add_expense_dialog();
  sql_exec("UPDATE expenses SET expense_date = '2026-03-01 22:30:00'");
  page._load_expenses(QString());
  ASSERT_EQ(page.expenses_table->rowCount(), 1);
  page.expenses_table->setCurrentCell(0, 1);
  // Right to left, the paper puts the day to the right of the hour.
  const QString local = QStringLiteral("01:30:00 2026-03-02");
  const QString voucher = pdf_text([&] { page._preview_selected(); });
  EXPECT_TRUE(voucher.contains(local)) << voucher.toStdString();
  EXPECT_FALSE(voucher.contains("22:30")) << voucher.toStdString();
  const QString list = pdf_text([&] { page._preview_all(); });
  EXPECT_TRUE(list.contains("01:30:00")) << list.toStdString();  // the narrow column wraps the stamp
  EXPECT_FALSE(list.contains("22:30")) << list.toStdString();
}

// A credit expense is paid from the list, once, in cash through the payer's
// open shift; the list then marks it paid, in either language.
TEST_F(ExpensesPageTest, ACreditExpenseIsPaidFromTheList) {
  testing::grant_rights(cashier_id, {"expenses.manage"});
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    sql_exec("DELETE FROM cash_drawer_movements");
    sql_exec("DELETE FROM cashier_sessions");
    ExpensesPage page(expenses, cashier, user({"expenses.manage"}));
    prompts->on_dialog = fill("100", "15", "آجل", "مؤسسة النور");
    page._open_add_expense_dialog();
    ASSERT_EQ(page.expenses_table->rowCount(), 1);
    page.expenses_table->setCurrentCell(0, 1);
    const QString cash = page.tr_text("payment.cash");
    const QString credit = page.tr_text("payment.credit");

    // Cancelled choice: nothing; no open shift: refused.
    prompts->texts = {std::nullopt};
    page._pay_selected();
    prompts->texts = {cash};
    page._pay_selected();
    EXPECT_EQ(prompts->last("warning").text, page.tr_text("refusal.no_open_shift"));
    EXPECT_EQ(cell(page.expenses_table, 0, 8), credit);

    cashier->open_session(cashier_id, 200);
    prompts->texts = {cash};
    page._pay_selected();
    EXPECT_EQ(prompts->last("information").text,
              page.tr_text("expense.paid", {{"number", cell(page.expenses_table, 0, 1)}}));
    EXPECT_EQ(cell(page.expenses_table, 0, 8), credit + " - " + page.tr_text("expense.settled"));
    EXPECT_DOUBLE_EQ(expected_cash(), 85);
    EXPECT_DOUBLE_EQ(sql_value("SELECT COALESCE(SUM(i.credit - i.debit), 0) FROM journal_items i "
                               "JOIN accounts a ON a.id = i.account_id WHERE a.code = '2301'")
                         .toDouble(),
                     0);
    page.resize(1366, 768);
    page.show();
    testing::shoot_screen(page, QStringLiteral("expenses_paid_") + language);
    prompts->texts = {page.tr_text("payment.bank_transfer")};
    page._pay_selected();
    EXPECT_EQ(prompts->last("warning").text, page.tr_text("refusal.expense_already_paid"));
    EXPECT_DOUBLE_EQ(expected_cash(), 85);
    cashier->close_session(cashier_id, 85);
    sql_exec("DELETE FROM journal_items");
    sql_exec("DELETE FROM journal_entries");
    sql_exec("DELETE FROM expenses");
  }
}

// An exponent, a third decimal or a negative tax saves no expense and takes
// nothing from the drawer: the refusal names the field and echoes the figure.
TEST_F(ExpensesPageTest, AnExponentAThirdDecimalOrANegativeTaxSavesNothing) {
  cashier->open_session(cashier_id, 100);
  struct Case {
    const char* amount;
    const char* tax;
    const char* field_key;
    const char* echoed;
  };
  const Case cases[] = {
      {"1e5", "0", "expense.amount", "1e5"},
      {"12.345", "0", "expense.amount", "12.345"},
      {"100", "-15", "pos.tax", "-15"},
      {"100", "1e1", "pos.tax", "1e1"},
  };
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    const Translator shown(language);
    ExpensesPage page(expenses, cashier, user());
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.amount + " / " + c.tax);
      QString left_in_amount;
      prompts->on_dialog = [&](QDialog& d) {
        const int result = fill(c.amount, c.tax, "نقد")(d);
        left_in_amount = dynamic_cast<AddExpenseDialog&>(d).amount_input->text();
        return result;
      };
      page._open_add_expense_dialog();
      const QString text = prompts->last("warning").text;
      EXPECT_TRUE(text.startsWith(shown.text(QString::fromLatin1(c.field_key)) + ": ")) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromLatin1(c.echoed))) << text.toStdString();
      EXPECT_EQ(left_in_amount, QString::fromLatin1(c.amount));
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 0);
      EXPECT_EQ(expected_cash(), 100.0);
    }
  }
}

}  // namespace
}  // namespace tarnu
