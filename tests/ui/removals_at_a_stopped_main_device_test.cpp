// A till whose main device stops (SIGSTOP, its port still open) just as a
// deletion or cancellation from a window is committed there, and goes on
// again a moment later: each is told as not confirmed yet, naming the
// document; once the main device answers the window tells by itself how it
// ended and its list shows what the main device holds; no error of the link
// leaves the window. One deletion meets a main device switched off before
// its commit: told as not done once it is back.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QDialog>
#include <QTableWidget>
#include <QTest>


#include <chrono>
#include <thread>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/admin/log_pages.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "repositories/catalog_test_helpers.h"
#include "support/records_in_use.h"
#include "support/sql_helpers.h"
#include "support/stopping_main_device.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Gives each test its own main device that can be stopped, and puts back in TearDown what SetUp
// changed. The settle interval and the probe time are reached through references to shared state,
// so a value left behind would reach the next test of the process. Any new timing shortened here
// needs the same saving and restoring.
class RemovalsAtAStoppedMainDeviceTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    setup_logger();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
    put_setting(QStringLiteral("default_tax_rate"), QStringLiteral("0"), QStringLiteral("number"));
    main_device = std::make_unique<StoppingMainDevice>();
    // The old value is read before it is overwritten, as the accessor hands out the setting
    // itself. At 50 ms the quiet wait of 200 ms at the end of each removal spans about four
    // intervals; a longer interval needs a longer wait there.
    saved_interval = change_settle_interval_ms();
    change_settle_interval_ms() = 50;
    saved_probe = network::client_timeouts().probe;
    network::client_timeouts().probe = 0.2;  // the till notices the main device back sooner
  }
  // Wakes the main device first, since a failed ASSERT leaves a test before its own
  // wake_main_device() and the process would still be stopped while the rest is torn down. It is
  // also called after tests that never stopped anything.
  void TearDown() override {
    wake_main_device();
    change_settle_interval_ms() = saved_interval;
    network::client_timeouts().probe = saved_probe;
    main_device.reset();
    reset_logger_for_tests();
    PreparedDbTest::TearDown();
  }

  // The lines of the program's log that carry the unexpected-system-error sentence, which would
  // mean that an error got past the window's own handling. An absent log gives a null string and a
  // log without such lines an empty one; Qt compares both as equal to QString(), which is what the
  // tests expect.
  static QString last_resort_lines() {
    QFile log(log_dir() + QStringLiteral("/app.log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList found;
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n'))
      if (line.contains(QStringLiteral("خطأ غير متوقع في النظام"))) found << line;
    return found.join('\n');
  }

  std::unique_ptr<StoppingMainDevice> main_device;
  int saved_interval = 0;
  double saved_probe = 0;
};

qint64 admin() { return acting_administrator(); }

// Reads back the number a stored document was given. Names of tables and columns cannot be bound
// to a placeholder, so they are written into the statement and must be literals of this file; the
// id is bound. The column fills %1 and the table %2, the reverse of the parameters: ("expenses",
// "expense_no", id) gives SELECT expense_no FROM expenses WHERE id = ?.
QString number_of(const QString& table, const QString& column, const QVariant& id) {
  return sql_value(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(column, table), {id}).toString();
}

// The first row with a cell of exactly this text, in whichever column, or -1. It serves both to
// find a document by its number and to look for the word of a status, so the text must not occur
// in an unrelated cell. Cells without an item are passed over.
int row_showing(QTableWidget* table, const QString& text) {
  for (int r = 0; r < table->rowCount(); ++r)
    for (int c = 0; c < table->columnCount(); ++c)
      if (table->item(r, c) && table->item(r, c)->text() == text) return r;
  return -1;
}

// Searches the page's whole tree of children and returns the first button whose text matches once
// outer spaces are dropped, or nullptr. The text depends on the language, so the caller must use
// the language the window was opened in.
QAbstractButton* button_named(QWidget* page, const QString& text) {
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
    if (button->text().trimmed() == text) return button;
  return nullptr;
}

// One row of the table of cases. The test calls make before the window opens, list and button once
// the page stands, and stands after the main device is back. The two widget functions cast the
// page without a check, so screen must name the page they cast to.
struct Removal {
  const char* what;
  const char* language;
  const char* screen;      // the window's page; none for the held sales' dialog
  CommitLoss loss;         // how the main device goes: stopped at the commit, or off before it
  const char* sentence;    // kept_change.delete or kept_change.cancel
  const char* document;    // the name of what is changed, with {number}
  std::function<QString()> make;  // stores one, returns its number
  std::function<QTableWidget*(QWidget*)> list;
  std::function<QAbstractButton*(QWidget*, const Translator&)> button;
  std::function<bool(const QString& number)> stands;  // done on the main device
};

// One case of the table below a test of its own, named by what it removes.
class EachRemoval : public RemovalsAtAStoppedMainDeviceTest, public ::testing::WithParamInterface<int> {};

// Kept apart from the table of cases because the names are needed when the tests are registered,
// before a test body runs. The position is the link between the two: index 7 is SaleCancellation
// here and must be the sale's cancellation there. A case added, moved or dropped changes both.
constexpr const char* kRemovalNames[] = {"Receipt",  "ReceiptNeverArrived", "Payment",          "Expense",     "Customer",
                                         "Supplier", "HeldSale",            "SaleCancellation", "JournalEntry"};

TEST_P(EachRemoval, IsToldAsItEndedAndListedAsTheMainDeviceHoldsIt) {
  // Made for each case, though only the held sale and the sale to be cancelled use it; they
  // capture its id by value.
  const qint64 product = make_product("P1", "صنف", 50);
  // Builds the check for a document that vanishes when removed: true once no row carries its
  // number. The inner function outlives this call, so it copies the two pointers; they point to
  // string literals, which stay valid.
  const auto gone = [](const char* table, const char* column) {
    return [=](const QString& number) {
      return sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column), {number}).toInt() == 0;
    };
  };
  // Building the table stores nothing. Each entry only holds functions, and the test calls make
  // for the one its parameter picks, so no case sees another's document.
  const Removal removals[] = {
      {"a receipt", "en", "receipts", CommitLoss::Hangs, "kept_change.delete", "kept_change.receipt_vouchers",
       [] {
         const Record made = ReceiptService().create_receipt(
             admin(), {{"payer_name", "زائر"}, {"amount", 58.0}, {"payment_method", "بطاقة"}});
         return number_of("receipt_vouchers", "receipt_no", made.value("id"));
       },
       [](QWidget* page) { return static_cast<ReceiptsPage*>(page)->receipts_table; },
       [](QWidget* page, const Translator&) { return static_cast<ReceiptsPage*>(page)->delete_button; },
       gone("receipt_vouchers", "receipt_no")},
      {"a receipt whose deletion never arrived", "ar", "receipts", CommitLoss::NeverArrived, "kept_change.delete",
       "kept_change.receipt_vouchers",
       [] {
         const Record made = ReceiptService().create_receipt(admin(), {{"payer_name", "زائر"}, {"amount", 12.0}});
         return number_of("receipt_vouchers", "receipt_no", made.value("id"));
       },
       [](QWidget* page) { return static_cast<ReceiptsPage*>(page)->receipts_table; },
       [](QWidget* page, const Translator&) { return static_cast<ReceiptsPage*>(page)->delete_button; },
       gone("receipt_vouchers", "receipt_no")},
      {"a payment", "ar", "payments", CommitLoss::Hangs, "kept_change.delete", "kept_change.payment_vouchers",
       [] {
         const Record made = PaymentService().create_payment(
             admin(), {{"payee_name", "كهرباء"}, {"amount", 21.0}, {"payment_method", "بطاقة"}});
         return number_of("payment_vouchers", "payment_no", made.value("id"));
       },
       [](QWidget* page) { return static_cast<PaymentsPage*>(page)->payments_table; },
       [](QWidget* page, const Translator&) { return static_cast<PaymentsPage*>(page)->delete_button; },
       gone("payment_vouchers", "payment_no")},
      {"an expense", "en", "expenses", CommitLoss::Hangs, "kept_change.delete", "kept_change.expenses",
       [] {
         // The category is added while the expense's fields are being put together, because the
         // expense refers to it by id.
         ExpenseService expenses;
         const Record made = expenses.create_expense(
             admin(), {{"category_id", expenses.add_category(admin(), "كهرباء")},
                       {"amount", 13.0},
                       {"payment_method", "بطاقة"}});
         return number_of("expenses", "expense_no", made.value("id"));
       },
       [](QWidget* page) { return static_cast<ExpensesPage*>(page)->expenses_table; },
       [](QWidget* page, const Translator& t) { return button_named(page, t.text("expense.delete_selected")); },
       gone("expenses", "expense_no")},
      {"a customer", "ar", "customers", CommitLoss::Hangs, "kept_change.delete", "kept_change.customers",
       [] {
         // Starts from the service's template and fills in only the name. The code is then read
         // back from the table by the id that saving returns, not assumed.
         CustomerService customers;
         Record customer = customers.new_customer_template();
         customer.insert("name", "سالم");
         return number_of("customers", "code", customers.save_customer(admin(), customer));
       },
       [](QWidget* page) { return static_cast<CustomersPage*>(page)->customers_table; },
       [](QWidget* page, const Translator& t) { return button_named(page, t.text("customer.delete")); },
       gone("customers", "code")},
      {"a supplier", "en", "suppliers", CommitLoss::Hangs, "kept_change.delete", "kept_change.suppliers",
       [] {
         SupplierService suppliers;
         Record supplier = suppliers.new_supplier_template();
         supplier.insert("name", "مورد");
         return number_of("suppliers", "code", suppliers.save_supplier(admin(), supplier));
       },
       [](QWidget* page) { return static_cast<SuppliersPage*>(page)->suppliers_table; },
       [](QWidget* page, const Translator& t) { return button_named(page, t.text("action.delete")); },
       gone("suppliers", "code")},
      {"a held sale", "ar", nullptr, CommitLoss::Hangs, "kept_change.delete", "kept_change.held_sales_invoices",
       [product] {
         // Held sales have no page of their own in this table: screen is null, and the test opens
         // the dialog instead, which the two functions below cast to.
         const Record held = SalesService().hold_sale(
             admin(), {{"customer_id", 1}, {"warehouse_id", 1}, {"payment_method", PAYMENT_CASH}},
             {{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 5}}});
         return number_of("held_sales_invoices", "hold_no", held.value("id"));
       },
       [](QWidget* page) { return static_cast<HeldInvoicesDialog*>(page)->table; },
       [](QWidget* page, const Translator&) { return static_cast<HeldInvoicesDialog*>(page)->delete_button; },
       gone("held_sales_invoices", "hold_no")},
      {"a sale's cancellation", "en", "sales_invoices", CommitLoss::Hangs, "kept_change.cancel", "kept_change.sales_invoices",
       [product] {
         const Record sale = SalesService().complete_sale(
             admin(), {{"customer_id", 1}, {"payment_method", PAYMENT_CASH}},
             {{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 10}}});
         return number_of("sales_invoices", "invoice_no", sale.value("id"));
       },
       [](QWidget* page) { return static_cast<SalesInvoicesPage*>(page)->invoices_table; },
       [](QWidget* page, const Translator& t) { return button_named(page, t.text("sales.delete_invoice")); },
       [](const QString& number) {
         // A cancelled sale keeps its row, so counting rows would report it as never done. The
         // status tells instead.
         return sql_value("SELECT status FROM sales_invoices WHERE invoice_no = ?", {number}).toString() == "cancelled";
       }},
      {"a journal entry", "ar", "journals", CommitLoss::Hangs, "kept_change.delete", "kept_change.journal_entries",
       [] {
         // Two lines that balance, 10 in debit against 10 in credit. The accounts are looked up by
         // code, so the test does not depend on the ids they were given.
         const Record entry = JournalService().create_journal_entry(
             admin(), "إيداع",
             {{{"account_id", sql_value("SELECT id FROM accounts WHERE code = '1101'")}, {"debit", 10}, {"credit", 0}},
              {{"account_id", sql_value("SELECT id FROM accounts WHERE code = '4201'")}, {"debit", 0}, {"credit", 10}}},
             QString());
         return number_of("journal_entries", "entry_no", entry.value("id"));
       },
       [](QWidget* page) { return static_cast<JournalsPage*>(page)->table; },
       [](QWidget* page, const Translator&) { return button_named(page, QStringLiteral("حذف القيد")); },
       gone("journal_entries", "entry_no")},
  };
  // Guards only the number of entries, not their order: two swapped cases would pass here and run
  // under each other's name.
  ASSERT_EQ(std::size(removals), std::size(kRemovalNames));
  {
    const Removal& removal = removals[GetParam()];
    SCOPED_TRACE(removal.what);
    // Set before the window is made, so that the window and the expected texts use one language.
    // Despite its name, en below translates into the case's language, Arabic for the cases marked
    // "ar".
    put_setting(QStringLiteral("app_language"), QString::fromLatin1(removal.language));
    const Translator en(QString::fromLatin1(removal.language));
    // Stored before the window opens, so that the page lists it from the start, and before a
    // commit is set to be lost, so that the document's own commit is not the one hit.
    const QString number = removal.make();
    ASSERT_FALSE(number.isEmpty());
    auto prompts = std::make_shared<ScriptedPrompter>();
    const ScopedPrompter scoped(prompts);
    auto window = make_main_window(signed_in("boss", "Secret123"));
    window->show();
    // Declared after window so that an early return destroys the dialog first. The window is its
    // parent and would otherwise delete it, and this pointer would delete it a second time.
    std::unique_ptr<HeldInvoicesDialog> held;
    QWidget* page = nullptr;
    if (removal.screen) {
      window->_show_page(QString::fromLatin1(removal.screen));
      page = workspace_widget(*window);
    } else {
      held = std::make_unique<HeldInvoicesDialog>(window->sales_service, window->user, window.get());
      held->show();
      page = held.get();
    }
    ASSERT_NE(page, nullptr);
    // The same pointer is read again after the outcome is told, so relisting must refill this
    // table and not put a new one in its place.
    QTableWidget* list = removal.list(page);
    const int row = row_showing(list, number);
    ASSERT_GE(row, 0) << number.toStdString();
    list->setCurrentCell(row, 1);
    QAbstractButton* button = removal.button(page, en);
    ASSERT_NE(button, nullptr);

    // Set as late as possible, as it takes the next commit, whichever that is. A step that writes,
    // added between here and the click, would lose its own commit in place of the removal's.
    StoppingMainDevice::lose_next_commit(removal.loss);
    prompts->answers = {true};
    // What was told while the window opened is not counted; the checks below are all relative to
    // this.
    const qsizetype before = prompts->seen.size();
    // The click runs the whole removal before it returns, so an error the window fails to handle
    // would come out here. It is turned into a failure of this case, and the checks after it still
    // run.
    try {
      QTest::mouseClick(button, Qt::LeftButton);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "left the window: " << error.what();
    }
    const QString document = en.text(QString::fromLatin1(removal.document), {{"number", number}}).trimmed();
    ASSERT_EQ(prompts->seen.size(), before + 2);  // the question, then how it ended
    EXPECT_EQ(prompts->seen.last().kind, "warning");
    EXPECT_EQ(prompts->seen.last().title, en.text("kept_change.unconfirmed_title"));
    // Neither success nor failure may be claimed yet: a commit that hangs may or may not have been
    // carried out.
    EXPECT_EQ(prompts->seen.last().text, en.text(QString::fromLatin1(removal.sentence), {{"document", document}}));

    // On again: the window asks by itself, tells the outcome and relists.
    if (removal.loss == CommitLoss::NeverArrived)
      StoppingMainDevice::switch_on();
    else
      wake_main_device();
    const bool cancel = QLatin1String(removal.sentence) == QLatin1String("kept_change.cancel");
    // Waiting keeps the event loop running, which the window needs to ask again by itself. The
    // count is then checked for exactly one more, so silence and a second telling both fail.
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompts->seen.size() > before + 2; }, 60000));
    ASSERT_EQ(prompts->seen.size(), before + 3);
    // Read from the database and not assumed, since a commit that hangs can end either way. Both
    // ends are accepted, but the message and the list must agree with the one that happened. Only
    // a commit that never arrived has a known end, checked next.
    const bool stands = removal.stands(number);
    if (removal.loss == CommitLoss::NeverArrived) EXPECT_FALSE(stands);
    if (stands) {
      EXPECT_EQ(prompts->seen.last().kind, "information");
      EXPECT_EQ(prompts->seen.last().title, en.text("kept_change.settled_title"));
      EXPECT_EQ(prompts->seen.last().text, en.text(cancel ? "kept_change.settled_cancelled" : "kept_change.settled_deleted",
                                                   {{"document", document}}));
    } else {
      EXPECT_EQ(prompts->seen.last().kind, "warning");
      EXPECT_EQ(prompts->seen.last().text,
                en.text(cancel ? "kept_change.settled_not_cancelled" : "kept_change.settled_not_deleted",
                        {{"document", document}}));
    }
    // The sale stays listed whichever way it ended, so its row must be found and only the word for
    // cancelled differs. No other sale is made in this case, so that word anywhere in the list
    // belongs to this one.
    if (cancel) {
      const int shown = row_showing(list, number);
      ASSERT_GE(shown, 0);
      EXPECT_EQ(row_showing(list, en.text("sales.cancelled")) >= 0, stands);
    } else {
      // row_showing gives -1 for a number that is gone, so "below 0" must be true just when the
      // deletion stands.
      EXPECT_EQ(row_showing(list, number) < 0, stands) << "listed as the main device holds it";
    }
    QTest::qWait(200);  // nothing more is told
    EXPECT_EQ(prompts->seen.size(), before + 3);
    // The dialog goes before its parent window, for the reason given where it is declared.
    held.reset();
    window.reset();
  }
  // Checked after the window is closed, so that an error logged while it closes counts too.
  EXPECT_EQ(last_resort_lines(), QString());
}

// The upper bound is excluded: nine names give the parameters 0 to 8. The second function turns
// the index into the end of the test's name, so the names must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(RemovalsAtAStoppedMainDevice, EachRemoval, ::testing::Range(0, int(std::size(kRemovalNames))),
                         [](const ::testing::TestParamInfo<int>& info) { return kRemovalNames[info.param]; });

// How change_at_hand tells each end of a change it runs, the main device
// answering: done, relisted (a main device gone by then is told, never
// thrown); refused, by the change's own failed title and the refusal; never
// sent (the main device known away), as not done.
TEST(ChangeAtHand, EachEndIsToldAndNoLinkErrorLeavesTheWindow) {
  ensure_gui_app();
  const Translator ar("ar");
  // The key of the sentence, the document's name as the user reads it, and the key of the title
  // used when the change is refused.
  const ChangeAtHand change{"kept_change.delete", "سند القبض REC-000007", "message.delete_failed"};
  // Stands in for a main device that is gone, both for the change itself and for the relisting. No
  // database or second process takes part in this test.
  const auto away = [] { throw ServerUnavailableError("الجهاز الرئيسي (10.0.0.2) لا يستجيب"); };
  // A null kind means that nothing may be told. The title and the text are compared only when
  // there is a kind.
  const struct {
    const char* what;
    std::function<void()> apply, relist;
    bool done;
    const char* kind;
    QString title, text;
  } cases[] = {
      {"done", [] {}, [] {}, true, nullptr, {}, {}},
      {"done, the main device gone before the list", [] {}, away, true, "warning",
       ar.text("network.main_device_away_title"), ar.refusal("الجهاز الرئيسي (10.0.0.2) لا يستجيب")},
      {"refused", [] { throw UserError("سند القبض غير موجود"); }, [] {}, false, "warning",
       ar.text("message.delete_failed"), "رُفض: سند القبض غير موجود"},
      {"never sent", away, away, false, "warning", ar.text("message.delete_failed"),
       "رُفض: الجهاز الرئيسي (10.0.0.2) لا يستجيب"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto prompts = std::make_shared<ScriptedPrompter>();
    const ScopedPrompter scoped(prompts);
    QWidget page;
    int relisted = 0;
    bool done = false;
    try {
      // The refusal function puts a marker word before the error. Expected texts that carry it
      // prove that the refusal went through the caller's function; a main device lost during
      // relisting is worded by the translator and has no marker.
      done = change_at_hand(
          &page, ar, change, c.apply,
          [](const std::exception& error) { return QStringLiteral("رُفض: ") + QString::fromUtf8(error.what()); },
          [&] {
            // Counted before the list is reloaded, because reloading throws in the second case and
            // the attempt must still count as one.
            ++relisted;
            c.relist();
          });
    } catch (const std::exception& error) {
      ADD_FAILURE() << "left the window: " << error.what();
    }
    EXPECT_EQ(done, c.done);
    // Only a change that was done reloads the list; one refused or never sent has altered nothing
    // to show.
    EXPECT_EQ(relisted, c.done ? 1 : 0);
    if (!c.kind) {
      EXPECT_TRUE(prompts->seen.isEmpty());
      continue;
    }
    ASSERT_EQ(prompts->seen.size(), 1);
    EXPECT_EQ(prompts->seen[0].kind, c.kind);
    EXPECT_EQ(prompts->seen[0].title, c.title);
    EXPECT_EQ(prompts->seen[0].text, c.text);
  }
}

// A change whose answer was lost is settled once the main device answers,
// but not inside another wait of the window, nor under a dialog open above
// its page: the page's list would be relisted under what the user does
// there (a row picked, a choice made).
TEST(ChangeAtHand, ALostChangeIsSettledOnlyOnceTheWindowIsFreeAgain) {
  ensure_gui_app();
  const Translator en("en");
  const int saved_interval = change_settle_interval_ms();
  // With 20 ms between attempts, the 300 ms for which the window is busy leave room for about 15
  // of them. Silence over that time therefore means the settling was held back, not that it was
  // not yet due. This test has no fixture, so it puts the old value back itself at the end.
  change_settle_interval_ms() = 20;
  const ChangeAtHand change{"kept_change.delete", "expense EXP-000003", "message.delete_failed"};
  const struct {
    const char* what;
    std::function<void(QWidget& page)> busy;  // what holds the window for 300 ms
  } cases[] = {
      {"a dialog open above the page",
       [](QWidget& page) {
         // exec() runs an event loop of its own, in which timers go on firing. The settling could
         // thus run under the open dialog unless it is withheld on purpose. The single shot closes
         // the dialog, as no user is there to do it.
         QDialog choice(&page);
         QTimer::singleShot(300, &choice, &QDialog::reject);
         choice.exec();
       }},
      {"a wait on other work",
       [](QWidget&) { wait_awake([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, WaitFor::Other); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto prompts = std::make_shared<ScriptedPrompter>();
    const ScopedPrompter scoped(prompts);
    QWidget page;
    page.show();
    int relisted = 0;
    // Read by the function that settles the change, which runs long after change_at_hand has
    // returned. It is therefore held out here and captured by reference, so that switching it
    // changes what the next attempt finds.
    bool answers = false;  // the main device, once it answers again
    change_at_hand(
        &page, en, change,
        [&answers] {
          // The error carries the way to ask how the change ended. Throwing from it means the main
          // device still cannot be asked; returning true means the change was carried out.
          throw ChangeUnknownError("lost", [&answers]() -> std::optional<bool> {
            if (!answers) throw ServerUnavailableError("away");
            return true;
          });
        },
        [](const std::exception& error) { return QString::fromUtf8(error.what()); }, [&] { ++relisted; });
    ASSERT_EQ(prompts->seen.size(), 1);  // not confirmed yet
    // Whatever was reloaded at the first telling is left out, so that the count covers only the
    // settling.
    relisted = 0;
    // Switched before the window is made busy: from here on an attempt would succeed at once, so
    // nothing but the busy window can hold the outcome back.
    answers = true;
    QStringList told_while_busy;
    QTimer look;
    // Looks every 5 ms and notes the title of anything told beyond the first message. A failure
    // then names what came too early.
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (prompts->seen.size() > 1) told_while_busy << prompts->seen.last().title;
    });
    look.start(5);
    c.busy(page);
    look.stop();
    EXPECT_TRUE(told_while_busy.isEmpty()) << told_while_busy.join(", ").toStdString();
    EXPECT_EQ(relisted, 0);
    // Once the window is free the outcome comes without a click. Had none come, the last message
    // would still be the first one, and the check of its title would fail as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompts->seen.size() == 2; }, 5000));
    EXPECT_EQ(prompts->seen.last().title, en.text("kept_change.settled_title"));
    EXPECT_EQ(relisted, 1);
  }
  change_settle_interval_ms() = saved_interval;
}

// Archiving the audit trail (it removes the entries older than a year) while
// the main device stops at its commit: told that the main device is away,
// nothing leaves the window; once it answers, archiving again ends it and
// each entry stands once, in the trail or in its archive.
TEST_F(RemovalsAtAStoppedMainDeviceTest, ArchivingTheAuditTrailAtAStoppedMainDeviceIsToldNotThrown) {
  put_setting(QStringLiteral("app_language"), QStringLiteral("en"));
  // An entry well past the age limit, with a description of its own by which it can be counted in
  // the archive later.
  sql_exec("INSERT INTO audit_logs (event_date, action, entity_type, description) "
           "VALUES ('2020-01-01 00:00:00', 'update', 'setting', 'old')");
  auto prompts = std::make_shared<ScriptedPrompter>();
  const ScopedPrompter scoped(prompts);
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->show();
  window->_show_page(QStringLiteral("audit_logs"));
  auto* page = dynamic_cast<AuditLogsPage*>(workspace_widget(*window));
  ASSERT_NE(page, nullptr);
  const Translator en("en");

  StoppingMainDevice::lose_next_commit(CommitLoss::Hangs);
  prompts->answers = {true};
  try {
    QTest::mouseClick(page->archive_btn, Qt::LeftButton);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "left the window: " << error.what();
  }
  // The question and the warning, and no more. Unlike the removals above, the user is the one to
  // start the archiving again.
  ASSERT_EQ(prompts->seen.size(), 2);
  EXPECT_EQ(prompts->seen.last().kind, "warning");
  EXPECT_EQ(prompts->seen.last().title, en.text("network.main_device_away_title"));

  wake_main_device();
  // Waking the process is not enough: the till goes on holding the main device for away until it
  // has noticed its return, and a click before that could be refused. The wait lets events run
  // meanwhile.
  ASSERT_TRUE(QTest::qWaitFor([] { return !main_device_not_answering(); }, 20000));
  // A new answer for the second question; the first click was given only one.
  prompts->answers = {true};
  QTest::mouseClick(page->archive_btn, Qt::LeftButton);
  EXPECT_EQ(prompts->seen.last().kind, "information");
  // Entries written during the test itself carry a later date and are left out. The two counts
  // hold whichever way the first attempt ended: an entry archived twice would give 2 in the
  // archive, and a lost one 0.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE event_date < '2021-01-01'").toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs_archive WHERE description = 'old'").toInt(), 1);
  EXPECT_EQ(last_resort_lines(), QString());
  window.reset();
}

// A record still in use, deleted from the till: the look for what uses it
// runs on the main device's database over the link, the refusal reads as on
// the main device, and nothing is deleted there.
TEST_F(RemovalsAtAStoppedMainDeviceTest, ARecordStillInUseIsRefusedFromATillAsOnTheMainDevice) {
  const RecordsInUse used = make_records_in_use();
  // The rows as they stand before the first attempt. They are compared after each kind, so a
  // deletion that slipped through is reported under the kind that caused it.
  const QStringList before = rows_of_deleted_kinds();
  for (const KindInUse& kind : kinds_in_use()) {
    SCOPED_TRACE(kind.name);
    QString refused;
    // Stays empty if the removal goes through, which then fails the comparison with the expected
    // refusal. An exception that is not a UserError is not caught here and fails the test.
    try {
      kind.remove(kind.id(used), admin());
    } catch (const UserError& error) {
      refused = error.message();
    }
    // This test sets no app_language and expects the Arabic wording.
    EXPECT_EQ(refused, in_use_refusal(QLatin1String(kind.name), QStringLiteral("ar")));
    EXPECT_EQ(rows_of_deleted_kinds(), before);
  }
  EXPECT_EQ(last_resort_lines(), QString());
}

}  // namespace
}  // namespace tarnu::testing
