/*
 * Drives the suppliers page, its edit form and its statement dialog with simulated clicks, then
 * checks the widgets, the messages shown and the rows left in the database. A click that opens a
 * dialog runs the handler held in prompts->on_dialog before it returns, so handlers and answers
 * must be set before the click, and what a handler captured by reference can be checked right
 * after it. The page's buttons are reached by position: 0 adds, 1 edits, 2 deletes, 3 clears the
 * search and 4 opens the statement. Suppliers and documents are also stored directly through the
 * services, which lets a test compare what a page shows with what was saved.
 */
#include "accounting_pos/ui/customers/suppliers_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "support/stopping_main_device.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

// Shares one supplier service between the test and the pages it builds, so a supplier saved
// directly by a test can appear in a page once that page loads its rows.
class SuppliersPageTest : public testing::CatalogScreenTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, before the service is made.
    CatalogScreenTest::SetUp();
    suppliers = std::make_shared<SupplierService>();
  }
  // Installs a handler that fills the next supplier form and, unless save is false, clicks Save
  // once afterwards. The handler stays in place until another replaces it. It keeps its own copy
  // of fill, but whatever fill captured by reference must still be alive when the form opens. Pass
  // false when fill clicks Save itself, or a second save would follow.
  void on_form(std::function<void(SupplierDialog&)> fill, bool save = true) {
    prompts->on_dialog = [fill, save](QDialog& dialog) {
      // The cast is to a reference, so a dialog of another type throws std::bad_cast instead of
      // being filled wrongly.
      auto& form = dynamic_cast<SupplierDialog&>(dialog);
      fill(form);
      if (save) QTest::mouseClick(form.save_button, Qt::LeftButton);
      // The page gets the form's own result, so a refused save is not reported as accepted.
      return form.result();
    };
  }
  QStringList codes(const SuppliersPage& page) {
    QStringList texts;
    for (int r = 0; r < page.suppliers_table->rowCount(); ++r) texts << page.suppliers_table->item(r, 1)->text();
    return texts;
  }
  std::shared_ptr<SupplierService> suppliers;
};

TEST_F(SuppliersPageTest, AddEditSearchStatementAndDelete) {
  SuppliersPage page(suppliers, user_with({"suppliers.manage", "suppliers.delete"}));
  EXPECT_EQ(page.suppliers_table->rowCount(), 0);
  EXPECT_FALSE(page.current_supplier_id.has_value());

  // Add: the code comes from the series; a blank name is refused and kept open.
  on_form([](SupplierDialog& f) {
    EXPECT_EQ(f.heading->text(), "إضافة مورد جديد");
    EXPECT_TRUE(f.code_input->isReadOnly());
    EXPECT_TRUE(f.code_input->text().startsWith("S"));
    // Two saves happen within one opening of the form: this blank name is refused by the click
    // below, then the corrected fields are saved by the click that on_form adds.
    f.name_input->setText("   ");
    QTest::mouseClick(f.save_button, Qt::LeftButton);
    EXPECT_NE(f.result(), QDialog::Accepted);
    f.name_input->setText("مؤسسة النور");
    f.phone_input->setText("0501112223");
    // Typed with a grouping comma and one decimal; the list shows it below as 1250.50, and so does
    // the form when it is reopened.
    f.opening_balance_input->setText("1,250.5");
  });
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  // The first message is the one to check, since the later successful save may add messages of its
  // own.
  EXPECT_EQ(prompts->seen.first().text, "اسم المورد مطلوب");
  ASSERT_EQ(page.suppliers_table->rowCount(), 1);
  const qint64 first = page.current_supplier_id.value();
  EXPECT_EQ(page.suppliers_table->item(0, 1)->text(), "S000001");
  // U+200E is the invisible left-to-right mark; it is taken out so that only the figure is
  // compared.
  EXPECT_EQ(page.suppliers_table->item(0, 4)->text().remove(QChar(0x200E)), "1250.50");

  // This supplier is stored without the page knowing. The page still lists one row until the edit
  // below makes it reload, which is why two rows are expected there.
  Record other = suppliers->new_supplier_template();
  other.insert("name", "شركة الريان");
  other.insert("phone", "0559998887");
  const qint64 second = suppliers->save_supplier(tarnu::testing::acting_administrator(), other);

  // Edit the current (first) supplier.
  on_form([](SupplierDialog& f) {
    EXPECT_EQ(f.opening_balance_input->text(), "1250.50");
    // An inactive supplier must stay in the list: the row count after this edit is still two.
    f.is_active_check->setChecked(false);
    f.name_input->setText("مؤسسة النور الحديثة");
  });
  QTest::mouseClick(page.action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(suppliers->load_supplier(first).value("name").toString(), "مؤسسة النور الحديثة");
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);

  // Search runs on Enter only.
  QTest::keyClicks(page.search_input, " 99988 ");
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);
  // The spaces around the typed text are ignored: 99988 is found inside 0559998887 but not in
  // 0501112223, so one row is left and it becomes the current one.
  QTest::keyClick(page.search_input, Qt::Key_Return);
  ASSERT_EQ(page.suppliers_table->rowCount(), 1);
  EXPECT_EQ(page.current_supplier_id, second);

  // Statement of a supplier with an invoice.
  const qint64 item = product("P-1", "أرز", 0.0);
  // Two units at 617.25 give the second supplier a purchase of 1234.50, which adds a row to its
  // statement and later blocks its deletion.
  const Record invoice = PurchaseService().complete_purchase(
      tarnu::testing::acting_administrator(), {{"supplier_id", second}, {"warehouse_id", 1}},
      {Record{{"product_id", item}, {"product_name", "أرز"}, {"quantity", 2}, {"unit_cost", 617.25}}});
  QString reference;
  // Starts at -1 so that a dialog that never opened cannot be mistaken for an empty table.
  int rows = -1;
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& statement = dynamic_cast<SupplierStatementDialog&>(dialog);
    rows = statement.table->rowCount();
    // Guarded because item() returns null for a missing row; a short table then fails at the row
    // count check instead of crashing here.
    if (rows > 1) reference = statement.table->item(1, 2)->text();
    EXPECT_EQ(statement.windowTitle(), QStringLiteral("كشف حساب المورد \u2014 شركة الريان"));
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(page.action_buttons[4], Qt::LeftButton);
  ASSERT_EQ(rows, 2) << "the opening balance, then the invoice";
  EXPECT_EQ(reference, customer_views::left_to_right(invoice.value("invoice_no").toString()));

  // Delete: refused while the invoice names the supplier; allowed otherwise, with an audit row.
  prompts->answers = {true};
  // The search left the second supplier current, so this confirmed deletion is aimed at the one
  // with the invoice.
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page.tr_text("message.delete_failed"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE id = ?", {second}).toInt(), 1);
  // A refused deletion must leave no audit row; the single row counted further down belongs to the
  // deletion that succeeds.
  EXPECT_EQ(audit_rows("supplier"), 0);

  // Clearing the search lists both suppliers again and makes the first one current, so the next
  // deletions are aimed at the supplier without documents.
  QTest::mouseClick(page.action_buttons[3], Qt::LeftButton);
  EXPECT_EQ(page.search_input->text(), "");
  EXPECT_EQ(page.current_supplier_id, first);
  // Answering no must leave both rows in place; the same click with a yes then removes one.
  prompts->answers = {false};
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);
  prompts->answers = {true};
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(page.suppliers_table->rowCount(), 1);
  EXPECT_EQ(audit_rows("supplier"), 1);
  // In SQL, joining text with NULL gives NULL, so this also fails if either column was left unset.
  // The old value is the name after the edit, not the first one.
  EXPECT_EQ(sql_value("SELECT entity_no || '|' || old_value FROM audit_logs WHERE entity_type = 'supplier'").toString(),
            "S000001|مؤسسة النور الحديثة");
  // The deleted supplier had an opening balance of 1250.50, and no opening entry may stay behind
  // in the journal without its supplier.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'supplier_opening'").toInt(), 0);
}

// A failed audit row undoes the deletion; a user without the right is told so first.
// A new supplier whose answer was lost, its form closed (asked first) and
// entered again once the main device is back, is the stored one, told by
// the code it is stored under (not the one the new form previewed), in
// either language.
TEST_F(SuppliersPageTest, ASupplierEnteredAgainAfterALostAnswerIsToldByItsStoredCode) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  // Named so that it lives to the end of the test; an unnamed object would be destroyed at the end
  // of this statement.
  const StoppingMainDevice main_device;
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_language(language);
    // The name and the user differ in each round because both rounds use the same database, and
    // the counts below look suppliers up by name.
    const QString name = QStringLiteral("مورد %1").arg(QLatin1String(language));
    SuppliersPage page(suppliers, user_with({"suppliers.manage"}, QStringLiteral("clerk_") + language));
    QString first_code;
    prompts->answers = {true};  // leave the unconfirmed form
    on_form(
        [&](SupplierDialog& f) {
          // Read before saving, while it is still only a preview; the checks at the end show that
          // the supplier was in fact stored under it.
          first_code = f.code_input->text();
          f.name_input->setText(name);
          // Must be set just before the click, since it applies to the next commit. The supplier
          // is stored, yet the form only learns that the save is unconfirmed.
          StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
          QTest::mouseClick(f.save_button, Qt::LeftButton);
          EXPECT_EQ(prompts->last("warning").title, f.translator.text("network.save_unconfirmed"));
          StoppingMainDevice::switch_on();
          // Closing now asks first, and the yes prepared above lets the form go. Because this
          // handler ends in a rejection, on_form is told not to click Save again.
          f.reject();
        },
        false);
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    on_form([&](SupplierDialog& f) {
      // The first code is already taken by the stored supplier, so the new form previews another.
      // That makes the message checked below meaningful: it must name the stored code, not this
      // preview.
      EXPECT_NE(f.code_input->text(), first_code);
      f.name_input->setText(name);
    });
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE name = ?", {name}).toInt(), 1);
    EXPECT_EQ(sql_value("SELECT code FROM suppliers WHERE name = ?", {name}).toString(), first_code);
    EXPECT_EQ(prompts->last("information").text,
              page.tr_text("supplier.saved_code", {{"code", first_code}}));
    // The comparison above builds both sides from the same translation, so it would still pass if
    // that text lost its place for the code. This check would not.
    EXPECT_TRUE(prompts->last("information").text.contains(first_code));
  }
}

// The first half shows that the missing right is reported before any question is asked; the second
// shows that the deletion and its audit row stand or fall together.
TEST_F(SuppliersPageTest, DeletionNeedsTheRightAndItsAuditRow) {
  Record s = suppliers->new_supplier_template();
  s.insert("name", "مورد");
  const qint64 id = suppliers->save_supplier(tarnu::testing::acting_administrator(), s);
  SuppliersPage viewer(suppliers, user_with({"suppliers.manage"}));
  // A yes is ready, so only the missing right can stop the first deletion. As no question is asked
  // there, the same answer serves the second page.
  prompts->answers = {true};
  QTest::mouseClick(viewer.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية حذف الموردين");
  EXPECT_EQ(prompts->count("question"), 0);

  SuppliersPage page(suppliers, admin());
  // Broken only now, after the supplier has been stored, so that the deletion is the step that
  // meets the failure.
  break_audit_trail();
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page.tr_text("message.delete_failed"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE id = ?", {id}).toInt(), 1);
}

// Rows come newest first, as loaded; the statement runs oldest first from
// the balance they start from, in the user's words.
TEST_F(SuppliersPageTest, StatementRunsOldestFirstWithItsBalance) {
  // The rows cover three cases: a payment without a document number, an invoice whose note repeats
  // its number, and an unknown type with neither amounts nor a reference.
  const QVariantList rows = {
      QVariantMap{{"transaction_date", "2024-01-03"}, {"transaction_type", "payment"},
                  {"reference_type", "payment_voucher"}, {"reference_id", 5}, {"debit", 100}, {"notes", QVariant()}},
      QVariantMap{{"transaction_date", "2024-01-02 10:00:00"}, {"transaction_type", "purchase_invoice"},
                  {"reference_type", "purchase_invoice"}, {"reference_id", 17}, {"credit", 1234.5},
                  {"reference_no", "PINV-000017"}, {"notes", "PINV-000017"}},
      QVariantMap{{"transaction_date", "2024-01-01"}, {"transaction_type", "odd_kind"}, {"notes", "يدوي"}},
  };
  const auto ltr = [](const QString& text) { return customer_views::left_to_right(text); };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    const Translator translator(language);
    // Without the supplier's balance the rows start from nothing.
    SupplierStatementDialog dialog("مورد", rows, translator);
    // Three rows plus the opening line. The balance column runs 0.00, 0.00 after the row without
    // amounts, 1234.50 after the credit, then 1134.50 after the debit of 100: a credit raises what
    // is owed and a debit lowers it.
    ASSERT_EQ(dialog.table->rowCount(), 4);
    ASSERT_EQ(dialog.table->columnCount(), 7);
    EXPECT_EQ(dialog.table->horizontalHeaderItem(5)->text(), translator.text("statement.balance"));
    EXPECT_EQ(dialog.table->item(0, 1)->text(), translator.text("statement.opening"));
    EXPECT_EQ(dialog.table->item(0, 5)->text(), ltr("0.00"));
    // A type without a translation is shown as stored instead of being left blank.
    EXPECT_EQ(dialog.table->item(1, 1)->text(), "odd_kind");
    EXPECT_EQ(dialog.table->item(1, 6)->text(), "يدوي");
    EXPECT_EQ(dialog.table->item(2, 1)->text(), translator.text("statement.purchase_invoice"));
    EXPECT_EQ(dialog.table->item(2, 2)->text(), ltr("PINV-000017"));
    EXPECT_EQ(dialog.table->item(2, 4)->text(), "1234.50");
    EXPECT_EQ(dialog.table->item(2, 5)->text(), ltr("1234.50"));
    EXPECT_EQ(dialog.table->item(2, 6)->text(), "") << "the number is not said twice";
    EXPECT_EQ(dialog.table->item(3, 1)->text(), translator.text("statement.payment"));
    // Without a reference_no the reference falls back to # and the reference_id, here 5.
    EXPECT_EQ(dialog.table->item(3, 2)->text(), ltr("#5"));
    EXPECT_EQ(dialog.table->item(3, 3)->text(), "100.00");
    EXPECT_EQ(dialog.table->item(3, 5)->text(), ltr("1134.50"));
    EXPECT_EQ(dialog.layoutDirection(), language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
  }
}

// On a real database: the statement opens with the opening balance, its
// types in the user's language and the documents' numbers, and its running
// balance ends at the balance the suppliers list shows.
TEST_F(SuppliersPageTest, TheStatementStartsAtTheOpeningBalanceAndEndsAtTheListBalance) {
  Record record = suppliers->new_supplier_template();
  record.insert("name", "شركة الريان");
  record.insert("opening_balance", 500);
  const qint64 id = suppliers->save_supplier(tarnu::testing::acting_administrator(), record);
  const qint64 item = product("P-1", "أرز", 0.0);
  PurchaseService purchases;
  // 4 x 62.5 is 250, and 15 percent tax makes it 287.50.
  const Record invoice = purchases.complete_purchase(
      tarnu::testing::acting_administrator(), {{"supplier_id", id}, {"warehouse_id", 1}, {"tax_percent", 15}},
      {Record{{"product_id", item}, {"product_name", "أرز"}, {"quantity", 4}, {"unit_cost", 62.5}}});
  // One unit goes back at 62.5, and with the invoice's 15 percent tax that is 71.875. No tax rate
  // is passed here.
  const Record back = purchases.create_purchase_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", invoice["id"]}},
      {Record{{"product_id", item}, {"product_name", "أرز"}, {"quantity", 1}, {"unit_cost", 62.5}}});
  const Record paid = PaymentService().create_payment(
      tarnu::testing::acting_administrator(),
      {{"supplier_id", id}, {"amount", 100}, {"payment_method", "نقد"}, {"warehouse_id", 1}});
  // The expected balance is 500 + 287.50 - 71.88 - 100 = 615.62; the small tolerance only absorbs
  // floating-point error.
  const double balance = suppliers->load_supplier(id).value("balance").toDouble();
  // The return's 71.875 is stored to the halala.
  ASSERT_NEAR(balance, 500 + 287.5 - 71.88 - 100, 1e-9);

  const QVariantMap clerk = user_with({"suppliers.manage"});
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    SuppliersPage page(suppliers, clerk);
    ASSERT_EQ(page.suppliers_table->rowCount(), 1);
    const QString listed = page.suppliers_table->item(0, 4)->text();
    QStringList types, references, balances;
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& statement = dynamic_cast<SupplierStatementDialog&>(dialog);
      for (int r = 0; r < statement.table->rowCount(); ++r) {
        types << statement.table->item(r, 1)->text();
        references << statement.table->item(r, 2)->text();
        balances << statement.table->item(r, 5)->text();
      }
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      // Pictures are saved only when the environment variable names a folder; otherwise the
      // statement is read without being shown.
      if (!folder.isEmpty()) {
        statement.show();
        // Gives the window time to be laid out and painted before it is grabbed.
        QTest::qWait(50);
        QDir().mkpath(folder);
        statement.grab().save(QDir(folder).filePath("supplier_statement_" + language + ".png"));
      }
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(page.action_buttons[4], Qt::LeftButton);
    const Translator t(language);
    // The three documents are made moments apart, so their day alone could not put them in this
    // order.
    EXPECT_EQ(types, (QStringList{t.text("statement.opening"), t.text("statement.purchase_invoice"),
                                  t.text("statement.purchase_return"), t.text("statement.payment")}));
    const auto ltr = [](const QString& text) { return customer_views::left_to_right(text); };
    EXPECT_EQ(references, (QStringList{ltr(""), ltr(invoice["invoice_no"].toString()), ltr(back["return_no"].toString()),
                                       ltr(paid["payment_no"].toString())}));
    // Must stop the test on failure, because first() and last() need a list that is not empty.
    ASSERT_EQ(balances.size(), 4);
    EXPECT_EQ(balances.first(), ltr("500.00"));
    // Compared with the list's cell exactly as shown, direction marks included; the next check
    // ties both to the balance the service returned.
    EXPECT_EQ(balances.last(), listed);
    EXPECT_EQ(balances.last(), ltr(purchase_screens::money(balance, 2)));
  }
}

// The form opens at its own size, which the user may change, and shows the
// balance in its framed grey box.
TEST_F(SuppliersPageTest, FormOpensAtItsSizeWithTheFramedBalance) {
  const QVariantMap user = admin();
  for (const char* language : {"ar", "en"}) {
    set_language(language);
    // Built directly rather than through a page and never run, so no handler is needed.
    SupplierDialog form(suppliers, suppliers->new_supplier_template(), user, Translator(language));
    EXPECT_EQ(form.size(), QSize(600, 520)) << language;
    // Equal minimum and maximum sizes would mean a fixed window that the user could not resize.
    EXPECT_NE(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.balance_label->styleSheet(),
              "font-size: 14px; font-weight: bold; color: #2c3e50; background-color: #e9ecef; padding: 4px; "
              "border-radius: 4px; border: 1px solid #ced4da;");
    EXPECT_EQ(form.balance_label->objectName(), "summaryValueLabel");
  }
}

// A supplier's opening balance or credit limit that is no plain figure of
// the currency is refused naming the field, as typed, in either language:
// a new supplier is not stored and an existing one keeps its opening
// payable, in its record and in the journal.
TEST_F(SuppliersPageTest, AFigureThatDoesNotReadIsRefusedAndTheOpeningPayableStays) {
  Record stored = suppliers->new_supplier_template();
  stored.insert("name", "مؤسسة النور");
  stored.insert("opening_balance", 1250.5);
  const qint64 id = suppliers->save_supplier(tarnu::testing::acting_administrator(), stored);
  const auto opening = [&] {
    return sql_value("SELECT opening_balance FROM suppliers WHERE id = ?", {id}).toDouble();
  };
  // Sums up the journal as the number of lines and their total credit, so an added, removed or
  // changed opening entry shows. SUM over no rows is NULL, which would turn the whole text into
  // NULL without IFNULL.
  const auto journal = [&] {
    return sql_value("SELECT COUNT(*) || '/' || IFNULL(SUM(i.credit), 0) FROM journal_items i "
                     "JOIN journal_entries e ON e.id = i.entry_id").toString();
  };
  // Taken after the one valid save, so every refused attempt is compared with the same books.
  const QString books = journal();
  const QVariantMap clerk = user_with({"suppliers.manage"});
  struct Case {
    const char* opening;
    const char* credit;
    const char* field_key;
    const char* echoed;
  };
  // Some of these would pass a looser reading: 1e5 as 100000, or 1250.5o as 1250.5 if reading
  // stopped at the letter. 12,5O ends in a letter O, 12.345 has three decimals and -100 is a
  // number but negative. The last two rows carry a valid opening balance, so that the credit limit
  // is what gets refused.
  const Case cases[] = {
      {"abc", "0", "field.opening_balance", "abc"},       {"12,5O", "0", "field.opening_balance", "12,5O"},
      {"1 500", "0", "field.opening_balance", "1 500"},   {"1250.5o", "0", "field.opening_balance", "1250.5o"},
      {"1e5", "0", "field.opening_balance", "1e5"},       {"12.345", "0", "field.opening_balance", "12.345"},
      {"1250.50", "1e5", "field.credit_limit", "1e5"},    {"1250.50", "-100", "field.credit_limit", "-100"},
  };
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    const Translator shown(language);
    SuppliersPage page(suppliers, clerk);
    for (const bool editing : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(language.toStdString() + (editing ? " edit " : " new ") + c.opening + " / " + c.credit);
        // Cleared for each case so that a warning from an earlier case cannot satisfy the checks
        // below.
        prompts->seen.clear();
        QString left;
        on_form([&](SupplierDialog& f) {
          // A new supplier needs a name here, or the blank name could be refused instead of the
          // figure; an edited one already has its own.
          if (!editing) f.name_input->setText("مورد جديد");
          f.opening_balance_input->setText(QString::fromUtf8(c.opening));
          f.credit_limit_input->setText(QString::fromUtf8(c.credit));
          QTest::mouseClick(f.save_button, Qt::LeftButton);
          // Read after the refused save, to check that the user's text is left as typed and not
          // reformatted or emptied.
          left = f.opening_balance_input->text();
        }, false);
        // Sets the supplier to edit directly instead of selecting its row in the table.
        if (editing) page.current_supplier_id = id;
        QTest::mouseClick(page.action_buttons[editing ? 1 : 0], Qt::LeftButton);
        const QString text = prompts->last("warning").text;
        EXPECT_TRUE(text.startsWith(shown.text(QString::fromLatin1(c.field_key)) + ": ")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.echoed))) << text.toStdString();
        EXPECT_EQ(prompts->count("information"), 0);
        EXPECT_EQ(left, QString::fromUtf8(c.opening));
        EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers").toInt(), 1);
        // An exact comparison works here because 1250.5 has an exact binary form.
        EXPECT_EQ(opening(), 1250.5);
        EXPECT_EQ(journal(), books);
      }
    }
  }
}

}  // namespace
}  // namespace tarnu
