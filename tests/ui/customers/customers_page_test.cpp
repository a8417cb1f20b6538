/*
 * Drives the customers page and its editor with clicks and typed keys on a prepared database, then
 * compares what the screen shows with what the tables hold. Message boxes and dialogs go to the
 * scripted prompter instead of a user: yes/no answers are taken from a list, and a callback plays
 * the part of whoever works in the dialog. Both must therefore be set before the click that needs
 * them. A successful save or delete reloads the list and clears the selection, so the tests pick
 * the customer again before the next action. The number and time formatting is tested on its own,
 * without a database.
 */
#include "accounting_pos/ui/customers/customers_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTextEdit>
#include <cstdlib>
#include <ctime>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "repositories/catalog_test_helpers.h"
#include "support/stopping_main_device.h"
#include "ui/customers/customer_pages_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

class CustomersPageTest : public testing::CustomerPagesTest {
 protected:
  void SetUp() override {
    CustomerPagesTest::SetUp();
    // The administrator has to be a stored user, because a delete records who did it and refuses
    // an unknown id. The insert needs the database, so it follows the base set-up.
    kAdmin = {{"id", testing::insert_test_user("admin", "secret-pass", 1, "المدير")},
              {"username", "admin"}, {"role_id", 1}, {"full_name", "المدير"}};
  }
  QVariantMap kAdmin;
  // May manage customers but not delete them, which is what the refusal test relies on. The map
  // has no id.
  const QVariantMap kClerk{{"username", "clerk"}, {"role_id", 2}, {"permissions", QStringList{"customers.manage"}}};

  // Without a user the administrator opens the page. The list and the language are read while the
  // page is built, so a test stores its rows and sets the language before calling this.
  std::unique_ptr<CustomersPage> open(std::optional<QVariantMap> user = std::nullopt) {
    auto page = std::make_unique<CustomersPage>(customers, user.value_or(kAdmin));
    page->resize(1200, 700);
    return page;
  }
  // Selects the row of a customer as a click would.
  static void pick(CustomersPage& page, qint64 id) {
    for (int r = 0; r < page.customers_table->rowCount(); ++r) {
      // Column 0 holds the id and is hidden, so the match is made on it but the current cell is
      // set in column 1.
      if (page.customers_table->item(r, 0)->text().toLongLong() == id) {
        page.customers_table->setCurrentCell(r, 1);
        return;
      }
    }
    // FAIL leaves this helper, not the test that called it: the test goes on with the selection
    // unchanged.
    FAIL() << "customer " << id << " not listed";
  }
  // The next editor run: `fill` types into it, then Save Data is pressed.
  void on_editor(std::function<void(CustomerDialog&)> fill, bool save = true) {
    // `fill` is captured by value because it runs later, when the page opens the editor. The
    // callback stays set until replaced. A dialog of another type makes the cast throw, and a
    // refused save returns the result of an editor that was not accepted.
    prompts->on_dialog = [fill, save](QDialog& dialog) {
      auto& editor = dynamic_cast<CustomerDialog&>(dialog);
      fill(editor);
      if (save) QTest::mouseClick(editor.save_button, Qt::LeftButton);
      return editor.result();
    };
  }
  static void fill_national_address(CustomerDialog& d) {
    d.street_input->setText(QStringLiteral("طريق الملك فهد"));
    // Typed keys are added at the cursor, so a field that already holds 1234 would end as 12341234
    // if it were not cleared first. setText replaces the content and needs no clearing.
    for (QLineEdit* typed : {d.building_input, d.postal_input, d.country_input}) typed->clear();
    QTest::keyClicks(d.building_input, QStringLiteral("1234"));
    d.district_input->setText(QStringLiteral("العليا"));
    d.city_input->setText(QStringLiteral("الرياض"));
    QTest::keyClicks(d.postal_input, QStringLiteral("12345"));
    QTest::keyClicks(d.country_input, QStringLiteral("SA"));
  }
  // Counts over all customers. Adding and editing leave no such row, so the number equals the
  // deletes that went through.
  qint64 audit_rows() { return sql_value("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'customer'").toLongLong(); }
  // What the opening balance has put on account 1201: debit less credit over the customer's
  // opening entries. An opening of 1250.5 gives 1250.5, a negative one comes out negative, and no
  // entry at all gives 0.
  double opening_entry(qint64 id) {
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_entries e JOIN journal_items i "
                     "ON i.entry_id = e.id JOIN accounts a ON a.id = i.account_id "
                     "WHERE e.reference_type = 'customer_opening' AND e.reference_id = ? AND a.code = '1201'",
                     {id})
        .toDouble();
  }
};

TEST_F(CustomersPageTest, AddEditSearchAndDeleteThroughTheScreen) {
  auto page = open();
  // The prepared database already lists customers, so the test counts from this number instead of
  // expecting an empty table.
  const int listed = page->customers_table->rowCount();
  EXPECT_TRUE(page->customers_table->isColumnHidden(0));
  EXPECT_TRUE(testing::CustomerPagesTest::column(page->customers_table, 1).contains("CASH"));

  // Add: the editor opens for a new customer with the previewed code.
  on_editor([](CustomerDialog& d) {
    EXPECT_EQ(d.heading->text(), d.tr_text("customer.add"));
    EXPECT_TRUE(d.code_input->isReadOnly());
    EXPECT_EQ(d.opening_balance_input->text(), "0.00");
    EXPECT_TRUE(d.is_active_check->isChecked());
    d.name_input->insert("سالم العتيبي");
    QTest::keyClicks(d.phone_input, "0551234567");
    // The field starts with 0.00 and the keys would be added to it. The comma typed next is a
    // thousands separator: 1,250.5 is stored as 1250.5.
    d.opening_balance_input->clear();
    QTest::keyClicks(d.opening_balance_input, "1,250.5");
  });
  // The buttons are reached by position: 0 adds, 1 edits, 2 deletes, 4 opens the statement and 5
  // the points history. Inserting a button among them shifts these tests.
  QTest::mouseClick(page->action_buttons[0], Qt::LeftButton);
  ASSERT_EQ(page->customers_table->rowCount(), listed + 1);
  const qint64 id = sql_value("SELECT MAX(id) FROM customers").toLongLong();
  EXPECT_EQ(prompts->last("information").text,
            page->tr_text("customer.saved_code", {{"code", sql_value("SELECT code FROM customers WHERE id = ?", {id})}}));
  EXPECT_DOUBLE_EQ(sql_value("SELECT opening_balance FROM customers WHERE id = ?", {id}).toDouble(), 1250.5);
  EXPECT_DOUBLE_EQ(opening_entry(id), 1250.5);
  // Rows count from zero, so index `listed` is the row just added at the end. The comparison skips
  // the id and the generated code.
  const QStringList shown = row(page->customers_table, listed);
  EXPECT_EQ(shown.mid(2), (QStringList{"سالم العتيبي", "المستودع الرئيسي", "0551234567", "0", "1250.50"}));
  // Marks keep a phone's form in a right-to-left table.
  EXPECT_EQ(page->customers_table->item(listed, 4)->text(), QStringLiteral("\u200E0551234567\u200E"));

  // Edit the selected customer.
  pick(*page, id);
  ASSERT_EQ(page->current_customer_id, id);
  on_editor([](CustomerDialog& d) {
    EXPECT_EQ(d.heading->text(), d.tr_text("customer.title"));
    // The stored 1250.5 comes back with two decimals and without the separator that was typed.
    EXPECT_EQ(d.opening_balance_input->text(), "1250.50");
    d.name_input->setText("سالم");
  });
  QTest::mouseClick(page->action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(customers->load_customer(id).value("name").toString(), "سالم");
  EXPECT_FALSE(page->current_customer_id.has_value()) << "a reload picks nobody";

  // Search: Enter and the button reload; blanks and case do not matter.
  page->search_input->setText("  سالم ");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  EXPECT_EQ(column(page->customers_table, 0), QStringList{QString::number(id)});
  pick(*page, id);
  page->search_input->setText("nobody-here");
  QTest::keyClick(page->search_input, Qt::Key_Return);
  EXPECT_EQ(page->customers_table->rowCount(), 0);
  // Nothing is listed, so nothing hidden is edited or deleted.
  QTest::mouseClick(page->action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("customer.select_first"));
  QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
  // With nobody selected the page stops before asking, so no question has been recorded up to
  // here.
  EXPECT_EQ(prompts->count("question"), 0);

  // Delete, confirmed: one audit row; a second Delete has no customer.
  page->search_input->clear();
  QTest::keyClick(page->search_input, Qt::Key_Return);
  pick(*page, id);
  prompts->answers = {true};
  QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("question").title, page->tr_text("message.confirm_delete"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers WHERE id = ?", {id}).toInt(), 0);
  // The entry booked for the opening balance must go with the customer, or the account would keep
  // 1250.5 that belongs to nobody.
  EXPECT_DOUBLE_EQ(opening_entry(id), 0.0);
  EXPECT_EQ(audit_rows(), 1);
  // Joining the columns checks text, id and the acting user's name in one comparison; it reads a
  // single row, which the count above has confirmed.
  EXPECT_EQ(sql_value("SELECT description || '|' || entity_id || '|' || new_value FROM audit_logs "
                      "WHERE entity_type = 'customer'")
                .toString(),
            QStringLiteral("حذف عميل|%1|المدير").arg(id));
  EXPECT_FALSE(page->current_customer_id.has_value());
  prompts->answers = {true};
  QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("customer.select_first"));
  EXPECT_EQ(audit_rows(), 1);
}

// A new customer whose answer was lost, the form closed (asked first) and
// the program restarted: the same name and phone entered in a new form once
// the main device is back are the stored customer, told by its code.
TEST_F(CustomersPageTest, ANewCustomerEnteredAgainAfterItsFormClosedIsStoredOnce) {
  // Declared first and so destroyed last, after the pages that work against it.
  const testing::StoppingMainDevice main_device;
  // Both runs type through this one lambda, because the second entry is recognized by having the
  // same name and phone.
  const auto type = [](CustomerDialog& d) {
    d.name_input->insert("سالم العتيبي");
    QTest::keyClicks(d.phone_input, "0551234567");
  };
  const qint64 before = sql_value("SELECT COUNT(*) FROM customers").toLongLong();
  QString first_code;
  {
    auto page = open();
    prompts->answers = {true};  // leave the form
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& d = dynamic_cast<CustomerDialog&>(dialog);
      type(d);
      // Read before saving, to compare later with the code the second form previews and the one
      // the user is told.
      first_code = d.code_input->text();
      // The commit takes effect but its answer does not arrive. The customer is therefore stored,
      // as the count after this block shows, while the editor can just say that the save is
      // unconfirmed.
      testing::StoppingMainDevice::lose_next_commit(testing::CommitLoss::AnswerLost);
      QTest::mouseClick(d.save_button, Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").title, d.tr_text("network.save_unconfirmed"));
      EXPECT_EQ(prompts->last("warning").text,
                d.tr_text("kept_save.unconfirmed_text", {{"document", d.tr_text("kept_save.customers")}}));
      // The device is back before the form closes, so leaving the form is tested on its own and
      // not as another lost connection.
      testing::StoppingMainDevice::switch_on();
      QTest::mouseClick(d.cancel_button, Qt::LeftButton);
      return d.result();
    };
    QTest::mouseClick(page->action_buttons[0], Qt::LeftButton);
    // Closing a form with an unconfirmed save asks once; the answer set above says to leave.
    EXPECT_EQ(prompts->count("question"), 1);
  }
  ASSERT_EQ(sql_value("SELECT COUNT(*) FROM customers").toLongLong(), before + 1);

  // A fresh page and form stand for the restarted program: nothing typed before is held in them.
  auto page = open();
  on_editor([&](CustomerDialog& d) {
    EXPECT_NE(d.code_input->text(), first_code);  // the stored one took its code
    type(d);
  });
  QTest::mouseClick(page->action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toLongLong(), before + 1);
  // The message names the first code, not the one this form previewed. That tells the user the
  // entry was matched to the stored customer.
  EXPECT_EQ(prompts->last("information").text, page->tr_text("customer.saved_code", {{"code", first_code}}));
}

TEST_F(CustomersPageTest, DeleteRefusalsKeepTheCustomerAndWriteNoAudit) {
  const qint64 buyer = customer("مشتري");
  // An invoice that points to the customer makes the database itself refuse the delete.
  sql_exec("INSERT INTO sales_invoices (invoice_no, customer_id) VALUES ('INV-1', ?)", {buyer});
  const qint64 other = customer("آخر");
  {
    // No right: refused before anything else, also with nothing selected.
    auto page = open(kClerk);
    QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية حذف العملاء"));
    // With a customer selected the clerk still gets no question: the right is checked ahead of the
    // confirmation.
    pick(*page, other);
    QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
    EXPECT_EQ(prompts->count("question"), 0);
    // The service checks the right on its own as well.
    EXPECT_THROW(customers->delete_customer(other, 0), UserError);
  }
  auto page = open();
  struct Case {
    qint64 id;
    QString message;  // empty: the database's own refusal
  };
  // Two sources of refusal take the same route: id 1 is the default cash customer, stopped by a
  // text of the service, and the buyer is held by the invoice. Both come after the user has said
  // yes.
  for (const Case& c : {Case{1, QStringLiteral("لا يمكن حذف العميل النقدي الافتراضي")}, Case{buyer, QString()}}) {
    pick(*page, c.id);
    prompts->answers = {true};
    QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
    const auto box = prompts->last("warning");
    EXPECT_EQ(box.title, page->tr_text("message.delete_failed"));
    // The database's own wording is not fixed here; for that case the box just has to say
    // something.
    if (!c.message.isEmpty()) {
      EXPECT_EQ(box.text, c.message);
    }
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers WHERE id = ?", {c.id}).toInt(), 1);
    EXPECT_EQ(page->current_customer_id, c.id) << "the list is not reloaded after a refusal";
  }
  // Answering No deletes nothing.
  pick(*page, other);
  prompts->answers = {false};
  QTest::mouseClick(page->action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers WHERE id = ?", {other}).toInt(), 1);
  // Covers the whole test: the missing right, both refusals and the answer No have left no audit
  // row.
  EXPECT_EQ(audit_rows(), 0);
}

TEST_F(CustomersPageTest, DeleteAndItsAuditRowStandOrFallTogether) {
  const qint64 id = customer("يبقى");
  // An acting user who is not stored is refused; nothing is deleted.
  EXPECT_ANY_THROW(customers->delete_customer(id, 999));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers WHERE id = ?", {id}).toInt(), 1);
  EXPECT_EQ(audit_rows(), 0);
  // Nothing left to delete: nothing audited.
  customers->delete_customer(id, kAdmin.value("id").toLongLong());
  // Repeating the delete on a missing customer does not throw and adds no second audit row.
  customers->delete_customer(id, kAdmin.value("id").toLongLong());
  EXPECT_EQ(audit_rows(), 1);
}

// In a Saudi store the editor takes a buyer VAT number only in the
// authority's form; the refusal is the service's Arabic text and keeps the dialog.
TEST_F(CustomersPageTest, EditorTakesTheBuyerVatNumberInTheSaudiForm) {
  // The country is stored before the page and its editor exist, so the Saudi rules hold for all
  // the saves below.
  testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('store_country', 'SA', 'text')");
  const qint64 id = customer("شركة المشتري");
  auto page = open();
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused, the stored number unchanged
  };
  // Accepted are 15 digits that begin and end with 3. The refused ones have 14 digits, end in 0 or
  // start with a letter. Arabic-Indic digits are taken and stored as 0 to 9, and an empty field
  // clears the number.
  const Case cases[] = {{"311111111100003", "311111111100003"}, {"31111111110000", nullptr},
                        {"311111111100000", nullptr},          {"٣١١١١١١١١١٠٠٠٠٣", "311111111100003"},
                        {"A11111111100003", nullptr},          {"", ""}};
  // Carries the last accepted number from case to case. A refusal must leave that number in the
  // table, so the order of the cases matters: the second expects what the first one stored.
  QString stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Drops the boxes of the case before, otherwise its warning would count against a case that
    // saves.
    prompts->seen.clear();
    pick(*page, id);
    on_editor([&c](CustomerDialog& d) {
      d.tax_number_input->setText(QString::fromUtf8(c.typed));
      // The address is complete in all cases, so a refusal can come from the number alone.
      fill_national_address(d);
    });
    page->_edit_customer();
    if (!c.stored) {
      EXPECT_EQ(prompts->last("warning").title, page->tr_text("message.save_failed"));
      EXPECT_EQ(prompts->last("warning").text,
                QStringLiteral("الرقم الضريبي للعميل غير صالح: يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3"));
    } else {
      EXPECT_EQ(prompts->count("warning"), 0);
      stored = QString::fromUtf8(c.stored);
    }
    EXPECT_EQ(sql_value("SELECT COALESCE(tax_number, '') FROM customers WHERE id = ?", {id}).toString(), stored);
  }
}

// The editor carries the buyer's national address; in a Saudi store a
// customer with a VAT number is kept only with it complete, and a refusal
// keeps what was typed.
TEST_F(CustomersPageTest, EditorTakesTheNationalAddressOfABuyer) {
  testing::sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('store_country', 'SA', 'text')");
  const qint64 id = customer("شركة المشتري");
  auto page = open();
  pick(*page, id);
  on_editor([](CustomerDialog& d) {
    d.tax_number_input->setText(QStringLiteral("311111111100003"));
    fill_national_address(d);
    // One part missing is enough to refuse the save, and the message names that part.
    d.district_input->clear();
  });
  page->_edit_customer();
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("العنوان الوطني للعميل غير مكتمل: اسم الحي مطلوب"));
  // The refusal covers the whole record: the valid VAT number typed beside the address is not
  // stored either.
  EXPECT_EQ(sql_value("SELECT COALESCE(tax_number, '') FROM customers WHERE id = ?", {id}).toString(), "");

  prompts->seen.clear();
  pick(*page, id);
  on_editor([](CustomerDialog& d) {
    d.tax_number_input->setText(QStringLiteral("311111111100003"));
    fill_national_address(d);
    // Lower case is accepted for the country; the record read back below holds SA.
    d.country_input->setText(QStringLiteral("sa"));
  });
  page->_edit_customer();
  EXPECT_EQ(prompts->count("warning"), 0);
  const Record saved = customers->load_customer(id);
  EXPECT_EQ(saved.value("address_street").toString(), QStringLiteral("طريق الملك فهد"));
  EXPECT_EQ(saved.value("address_building").toString(), "1234");
  EXPECT_EQ(saved.value("address_district").toString(), QStringLiteral("العليا"));
  EXPECT_EQ(saved.value("address_city").toString(), QStringLiteral("الرياض"));
  EXPECT_EQ(saved.value("address_postal").toString(), "12345");
  EXPECT_EQ(saved.value("address_country").toString(), "SA");

  // Opened again, the editor shows what was stored.
  CustomerDialog dialog(customers, saved, kAdmin, Translator("ar"));
  EXPECT_EQ(dialog.street_input->text(), QStringLiteral("طريق الملك فهد"));
  EXPECT_EQ(dialog.postal_input->text(), "12345");
  EXPECT_EQ(dialog.country_input->text(), "SA");
  // Collecting an untouched form returns the address again, so saving it unchanged would not lose
  // it.
  EXPECT_EQ(dialog._collect_customer().value("address_district").toString(), QStringLiteral("العليا"));
}

TEST_F(CustomersPageTest, EditorRefusesAmountsThatAreNotNumbers) {
  const qint64 id = customer("رصيده محفوظ");
  // The record is loaded first so that it carries its id; saving it changes this customer instead
  // of adding one, and books the 300.
  Record record = customers->load_customer(id);
  record.insert("opening_balance", 300);
  customers->save_customer(tarnu::testing::acting_administrator(), record);
  ASSERT_DOUBLE_EQ(opening_entry(id), 300.0);
  auto page = open();
  pick(*page, id);
  struct Case {
    const char* opening;
    const char* credit;
    bool saved;
    double stored;
  };
  // The refused inputs come first and all expect the 300 from above; the two that save come last
  // because they change the stored amount. A comma is read as a thousands separator, so 1,5 is
  // refused while -2,000.25 is taken. Blanks mean 0. The opening balance may be negative, the
  // credit limit may not.
  const Case cases[] = {
      {"abc", "0", false, 300}, {"300", "1x", false, 300}, {"1,5", "", false, 300},
      // An exponent or a third decimal is no figure of the currency: never 100,000 or 12.35.
      {"1e5", "0", false, 300}, {"12.345", "0", false, 300}, {"300", "1e5", false, 300}, {"300", "-1", false, 300},
      {"  ", "0", true, 0},
      {"-2,000.25", "100", true, -2000.25},
  };
  for (const Case& c : cases) {
    prompts->seen.clear();
    on_editor([&c](CustomerDialog& d) {
      d.opening_balance_input->setText(QString::fromUtf8(c.opening));
      d.credit_limit_input->setText(QString::fromUtf8(c.credit));
    });
    page->_edit_customer();
    if (!c.saved) {
      EXPECT_EQ(prompts->last("warning").title, page->tr_text("message.save_failed")) << c.opening;
      // The next round edits through the selection, so the customer is picked again whatever the
      // outcome was.
      pick(*page, id);
    } else {
      EXPECT_EQ(prompts->count("warning"), 0) << c.opening;
      pick(*page, id);
    }
    // The customer's column and the booked entry are compared separately, as a save that changed
    // just one of them would leave the accounts at odds with the list.
    EXPECT_DOUBLE_EQ(sql_value("SELECT opening_balance FROM customers WHERE id = ?", {id}).toDouble(), c.stored);
    EXPECT_DOUBLE_EQ(opening_entry(id), c.stored) << c.opening;
  }
  // A name of blanks: the service's text, the dialog stays open.
  on_editor([](CustomerDialog& d) { d.name_input->setText("   "); });
  page->_edit_customer();
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("اسم العميل مطلوب"));
  // Close rejects and nothing reloads.
  on_editor([](CustomerDialog& d) { QTest::mouseClick(d.cancel_button, Qt::LeftButton); }, false);
  pick(*page, id);
  page->_edit_customer();
  EXPECT_EQ(page->current_customer_id, id);
}

TEST_F(CustomersPageTest, EditorShowsTheRecordAndFallsBackToAKnownWarehouse) {
  sql_exec("INSERT INTO warehouses (id, name) VALUES (7, 'فرع الشمال')");
  const QVariantMap user{{"id", 1}, {"role_id", 1}, {"default_warehouse_id", 7}};
  Translator english("en");
  struct Case {
    QVariantMap record;
    QString warehouse;
  };
  // Warehouse 99 is not stored, so the editor falls back to the first in its list. A record with
  // no warehouse gets number 7, the default of the user.
  const Case cases[] = {
      {{{"id", 5}, {"code", "C000005"}, {"name", "x"}, {"warehouse_id", 99}, {"is_active", 0},
        {"loyalty_points_balance", 12.9}, {"balance", 12.5}},
       "Main Warehouse"},  // unknown warehouse: the first one, as seeded, in English
      {{{"name", "y"}, {"warehouse_id", QVariant()}}, "فرع الشمال"},  // none: the user's warehouse
  };
  for (const Case& c : cases) {
    CustomerDialog dialog(customers, c.record, user, english);
    EXPECT_EQ(dialog.windowTitle(), "Customers");
    EXPECT_EQ(dialog.warehouse_combo->currentText(), c.warehouse);
    // What would be saved is the id behind the entry shown, so the unknown 99 is not written back.
    EXPECT_EQ(dialog._collect_customer().value("warehouse_id").toLongLong(),
              dialog.warehouse_combo->currentData().toLongLong());
  }
  CustomerDialog first(customers, cases[0].record, user, english);
  EXPECT_FALSE(first.is_active_check->isChecked());
  // Points are cut to whole numbers, not rounded: 12.9 shows as 12. Money keeps two decimals.
  EXPECT_EQ(first.points_label->text(), "12");
  EXPECT_EQ(first.balance_label->text(), "12.50");
  EXPECT_EQ(first.heading->text(), "Customers");
  EXPECT_EQ(first.layoutDirection(), Qt::LeftToRight);
}

TEST_F(CustomersPageTest, StatementAndPointsHistoryShowTheLoadedCustomer) {
  const qint64 id = customer("صاحب الحساب");
  const qint64 few = customer("قليل الحركة");
  // No invoice is inserted with this row, so the statement shows the bare id as #12. The last test
  // has real documents and sees their numbers instead.
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_date, transaction_type, reference_type, "
           "reference_id, debit, notes) VALUES (?, '2026-03-01 09:30:00', 'sales_invoice', 'sales_invoice', 12, "
           "150.5, 'فاتورة')",
           {id});
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type, reference_type, reference_id, credit) "
           "VALUES (?, 'receipt', 'receipt_voucher', 4, 20)",
           {id});
  sql_exec("INSERT INTO customer_transactions (customer_id, transaction_type) VALUES (?, 'sales_return')", {id});
  customers->adjust_points(tarnu::testing::acting_administrator(), id, 100, "هدية");
  // Written past the service, so balance_after is given by hand and has to follow on: 100 less 40
  // is 60, and the bonus of 5 below makes 65.
  sql_exec("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, reference_type, "
           "reference_id, warehouse_id, balance_after) VALUES (?, -40, 'redeem', 'sales_invoice', 12, 1, 60)",
           {id});
  sql_exec("INSERT INTO customer_points_transactions (customer_id, points, transaction_type, balance_after) "
           "VALUES (?, 5, 'bonus', 65)",
           {id});
  auto page = open();
  int dialogs = 0;
  // Stands in for the user closing each window at once, and counts the windows so that a warning
  // can be told from an opened dialog.
  prompts->on_dialog = [&dialogs](QDialog&) {
    ++dialogs;
    return int(QDialog::Rejected);
  };
  // Nothing picked: a warning and no window.
  QTest::mouseClick(page->action_buttons[4], Qt::LeftButton);
  QTest::mouseClick(page->action_buttons[5], Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 2);
  EXPECT_EQ(dialogs, 0);

  pick(*page, id);
  QTest::mouseClick(page->action_buttons[4], Qt::LeftButton);
  // Oldest first after the opening balance, in the user's words, with the
  // running balance.
  ASSERT_EQ(page->transactions_table->rowCount(), 4);
  EXPECT_EQ(row(page->transactions_table, 0).mid(1, 5),
            (QStringList{page->tr_text("statement.opening"), "", "", "", "0.00"}));
  EXPECT_EQ(row(page->transactions_table, 1),
            (QStringList{utc_text_to_local("2026-03-01 09:30:00"), page->tr_text("statement.sales_invoice"), "#12",
                         "150.50", "0.00",
                         "150.50", "فاتورة"}));
  EXPECT_EQ(row(page->transactions_table, 2).mid(1, 5),
            (QStringList{page->tr_text("statement.receipt"), "#4", "0.00", "20.00", "130.50"}));
  EXPECT_EQ(row(page->transactions_table, 3).mid(1, 2), (QStringList{page->tr_text("statement.sales_return"), ""}));

  QTest::mouseClick(page->action_buttons[5], Qt::LeftButton);
  ASSERT_EQ(page->points_table->rowCount(), 3);
  // The history runs newest first, the reverse of the statement. A type without a translation is
  // shown as stored, and a row without a reference leaves a lone #.
  EXPECT_EQ(row(page->points_table, 0).mid(1), (QStringList{"bonus", "5", "65", "#", ""}));
  EXPECT_EQ(row(page->points_table, 1).mid(1),
            (QStringList{page->tr_text("points.redeem"), "-40", "60", "sales_invoice #12", "المستودع الرئيسي"}));
  EXPECT_EQ(row(page->points_table, 2).mid(1, 4),
            (QStringList{page->tr_text("points.manual_add"), "100", "100", "manual #"}));
  // One window for each of the two clicks with a customer picked; the earlier clicks gave warnings
  // and opened none.
  EXPECT_EQ(dialogs, 2);

  // Another customer with fewer rows replaces the rows.
  pick(*page, few);
  // The same table is used again for the next customer, so the three old rows have to go even when
  // there is nothing to put in their place.
  QTest::mouseClick(page->action_buttons[5], Qt::LeftButton);
  EXPECT_EQ(page->points_table->rowCount(), 0);
  EXPECT_EQ(page->points_dialog->windowTitle(), page->tr_text("customer.points_history"));
}

TEST_F(CustomersPageTest, EnglishPageAndWindowsLayOutLeftToRight) {
  // Set before the page is built; the dialogs below are made along with it and can be checked
  // without being opened.
  set_language("en");
  auto page = open();
  EXPECT_EQ(page->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(page->statement_dialog->windowTitle(), "Short Account Statement");
  EXPECT_EQ(page->points_dialog->windowTitle(), "Customer Points History");
  EXPECT_EQ(page->points_dialog->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(page->action_buttons[1]->text(), QStringLiteral("تعديل البيانات"));
  EXPECT_EQ(page->action_buttons[0]->text(), "Add Customer");
  EXPECT_EQ(page->customers_table->horizontalHeaderItem(6)->text(), "Current Balance");
}

TEST(CustomerViews, NumbersAndTimeStamps) {
  struct Case {
    QVariant value;
    QString shown;
  };
  // Three decimals throughout. Whatever is not a number becomes 0.000, a list or an absent value
  // included. Blanks around a number are ignored, but a thousands separator is not read here, so
  // "1,234" gives zero although the editor would take it.
  const Case cases[] = {{12.5, "12.500"},         {-12, "-12.000"},     {QVariant(), "0.000"},
                        {QString("abc"), "0.000"}, {QString(" 7.25 "), "7.250"}, {QString("1,234"), "0.000"},
                        {QVariantList{}, "0.000"}};
  for (const Case& c : cases) EXPECT_EQ(CustomersPage::_fmt(c.value), c.shown) << c.value.toString().toStdString();

  // Stored stamps are UTC; the screens show local time.
  const QByteArray old_tz = qgetenv("TZ");
  qputenv("TZ", "Asia/Riyadh");
  // The C library picks up a changed TZ when tzset is called, here and again after the old value
  // is restored.
  tzset();
  // Riyadh is three hours ahead of UTC, so 22:30 falls on the next day at 01:30. Text that is no
  // time is passed through as it is, and an absent value gives an empty text.
  EXPECT_EQ(customer_views::local_stamp(QString("2026-03-01 22:30:00")), "2026-03-02 01:30:00");
  EXPECT_EQ(customer_views::local_stamp(QString("not a date")), "not a date");
  EXPECT_EQ(customer_views::local_stamp(QVariant()), "");
  if (old_tz.isEmpty()) qunsetenv("TZ");
  else qputenv("TZ", old_tz);
  tzset();
}

// The customer's statement on a real database: it opens with the opening
// balance, names each row in the user's words with its document's number,
// and its running balance ends at the balance the list shows.
TEST_F(CustomersPageTest, TheStatementStartsAtTheOpeningBalanceAndEndsAtTheListBalance) {
  Record record = customers->new_customer_template();
  record.insert("name", "سالم");
  record.insert("opening_balance", 200);
  const qint64 id = customers->save_customer(tarnu::testing::acting_administrator(), record);
  // Set before the sale so that the invoice comes to exactly 3 x 40 = 120 with no tax on top.
  set_setting("default_tax_rate", "0");
  const qint64 item = testing::make_product("P", "صنف", 10);
  SalesService sales;
  // Sold on credit, so the 120 stays owed and raises the customer's balance; the receipt after it
  // takes 50 off.
  const Record sale = sales.complete_sale(
      tarnu::testing::acting_administrator(), {{"customer_id", id}, {"payment_method", "آجل"}},
      {Record{{"product_id", item}, {"product_name", "صنف"}, {"quantity", 3}, {"unit_price", 40}}});
  const Record receipt = ReceiptService().create_receipt(
      tarnu::testing::acting_administrator(),
      {{"customer_id", id}, {"amount", 50}, {"payment_method", "نقد"}, {"warehouse_id", 1}});
  const double balance = customers->load_customer(id).value("balance").toDouble();
  // 200 + 120 - 50 = 270. The rows checked below rest on this figure, so the test stops if it is
  // wrong.
  ASSERT_NEAR(balance, 200 + 120 - 50, 1e-9);

  // The stored rows are the same in both rounds. A new page is opened each time because it takes
  // its language when built.
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    auto page = open();
    pick(*page, id);
    // The last column of the customer's row is the balance the list shows. It is read before the
    // statement opens and stays empty if the row is missing, which the final comparison would
    // reveal.
    QString listed;
    for (int r = 0; r < page->customers_table->rowCount(); ++r)
      if (page->customers_table->item(r, 0)->text().toLongLong() == id)
        listed = page->customers_table->item(r, page->customers_table->columnCount() - 1)->text();
    // The picture is taken while the page is waiting for the dialog, when the statement is already
    // filled. Without the folder variable the dialog is simply closed.
    prompts->on_dialog = [&](QDialog& dialog) {
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty()) {
        dialog.show();
        QTest::qWait(50);
        QDir().mkpath(folder);
        dialog.grab().save(QDir(folder).filePath("customer_statement_" + language + ".png"));
      }
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(page->action_buttons[4], Qt::LeftButton);
    const QTableWidget* table = page->transactions_table;
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(column(table, 1), (QStringList{page->tr_text("statement.opening"), page->tr_text("statement.sales_invoice"),
                                             page->tr_text("statement.receipt")}));
    EXPECT_EQ(column(table, 2), (QStringList{"", sale["invoice_no"].toString(), receipt["receipt_no"].toString()}));
    // The running balance step by step: 200 at the opening, 200 + 120 = 320 after the sale, 320 -
    // 50 = 270 after the receipt.
    EXPECT_EQ(column(table, 5), (QStringList{"200.00", "320.00", "270.00"}));
    // Compares the raw cell texts of both tables, so the two must agree in their formatting as
    // well as in the amount.
    EXPECT_EQ(table->item(2, 5)->text(), listed);
  }
}

}  // namespace
}  // namespace tarnu
