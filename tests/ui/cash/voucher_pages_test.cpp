// The receipt and payment voucher pages driven as a user would, on a real
// database: recording (with the cash movement of an open shift), the
// refusals, deletion with its audit row, the printed A5 voucher, and no
// clipped text at 1366x768 in either language.

#include "accounting_pos/ui/cash/voucher_pages.h"

#include <gtest/gtest.h>

#include <optional>

#include <QBuffer>
#include <QPainter>
#include <QMessageBox>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <tuple>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/repositories/payment_repository.h"
#include "accounting_pos/repositories/receipt_repository.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "support/linked_device.h"
#include "support/prepared_db.h"
#include "support/stopping_main_device.h"
#include "support/sql_helpers.h"
#include "support/test_support.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;
using testing::sqlite_cli;

// Base fixture for the voucher tests. Each test gets a fresh database, a scripted prompter that
// records message boxes and hands dialogs to a callback, and one user with every service a page
// needs. The services are shared pointers and pages take them when they are built, so a test that
// wants a failing repository replaces `receipts` or `payments` first and builds its page
// afterwards.
class VoucherPagesTest : public testing::ProtectedDbTest {
 protected:
  // The order matters: the base class has to open the database before a user can be inserted, and
  // the GUI application must exist before a widget is built. The prompter is installed here, so
  // pages built by the test ask it rather than open message boxes of their own.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    testing::ensure_gui_app();
    prompts = std::make_shared<testing::ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    // The user map carries the id of the row just inserted, so shifts opened for `admin` and audit
    // rows written by it refer to a user who exists in the database.
    admin = {{"id", testing::insert_test_user("admin", "secret-pass", 1, "المدير")},
             {"username", "admin"}, {"role_id", 1}, {"full_name", "المدير"}};
  }
  // The scripted prompter is uninstalled before the base class takes its own setup down, in the
  // reverse of the order in SetUp.
  void TearDown() override {
    scoped.reset();
    ProtectedDbTest::TearDown();
  }

  // Builds a new page from whatever the fixture's services are at this moment. Tests also use a
  // second call as the program's restart: nothing of the earlier page's widgets carries over, so
  // what the new page knows comes from the database and the files on disk. The user map decides
  // what the page lets its user do.
  std::unique_ptr<ReceiptsPage> receipts_page(const QVariantMap& user) {
    auto page = std::make_unique<ReceiptsPage>(receipts, customers, settings, cashier, user);
    page->resize(1200, 700);
    return page;
  }
  // The twin of receipts_page. A payments page takes no settings service, so a test that changes
  // the language saves it through the fixture's `settings` and builds the page after that.
  std::unique_ptr<PaymentsPage> payments_page(const QVariantMap& user) {
    auto page = std::make_unique<PaymentsPage>(payments, suppliers, cashier, user);
    page->resize(1200, 700);
    return page;
  }
  // The next add dialog: `fill` types into it, then Save is clicked.
  void on_add(std::function<void(VoucherDialog&)> fill) {
    // `fill` is captured by value because the callback runs later, when the Add button opens the
    // dialog. What `fill` itself captures by reference must still be alive then. The callback
    // stays installed until another replaces it. The cast is to a reference, so a dialog of
    // another type throws instead of being filled wrongly. The result returned is Accepted after a
    // stored voucher and otherwise what the form was left with.
    prompts->on_dialog = [fill](QDialog& dialog) {
      auto& form = dynamic_cast<VoucherDialog&>(dialog);
      fill(form);
      QTest::mouseClick(form.save_button, Qt::LeftButton);
      return form.result();
    };
  }
  // The field opens holding a figure such as "0.00", so it is cleared first; inserting "100"
  // without that would leave both figures in one text. The text is inserted as typed, with no
  // number formatting, which lets tests enter malformed amounts.
  static void type_amount(VoucherDialog& d, const QString& text) {
    d.amount_input->clear();
    d.amount_input->insert(text);
  }
  // Selects by the party's id, not its caption. findData gives -1 for an id that is not listed,
  // and index 0 is refused as well, so a match has to lie after the first entry. A failed ASSERT
  // leaves this helper only: the caller's steps go on, with the failure recorded.
  static void pick_party(VoucherDialog& d, qint64 id) {
    const int index = d.party_combo->findData(id);
    ASSERT_GE(index, 1);
    d.party_combo->setCurrentIndex(index);
  }
  // Looks the method up by the value stored in the database, so the same call works whichever
  // language the captions are in. An unknown value gives index -1, which clears the selection.
  static void pick_method(VoucherDialog& d, const QString& stored) {
    d.payment_method->setCurrentIndex(d.payment_method->findData(stored));
  }
  // Starts from the service's own template, so the fields a test does not care about hold their
  // usual defaults, and saves through the service instead of inserting by SQL. Returns the new
  // customer's id for pick_party and for comparing rows.
  qint64 customer(const QString& name) {
    Record record = customers->new_customer_template();
    record.insert("name", name);
    return customers->save_customer(tarnu::testing::acting_administrator(), record);
  }
  qint64 supplier(const QString& name) {
    Record record = suppliers->new_supplier_template();
    record.insert("name", name);
    return suppliers->save_supplier(tarnu::testing::acting_administrator(), record);
  }
  // Opens the admin's shift with 50 in the drawer and returns its id. Expected cash is therefore
  // 50 at the start, and a cash receipt of 12 brings it to 62.
  qint64 open_shift() { return cashier->open_session(admin.value("id").toLongLong(), 50).value("id").toLongLong(); }
  // Reads the shift's stored figure straight from its row, so a test sees what was committed and
  // not what a page or service holds in memory.
  double expected_cash(qint64 session) {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {session}).toDouble();
  }
  // "account:debit:credit" lines of a voucher's journal entry, by account code.
  QString postings(const QString& reference, qint64 id) {
    // One line per journal item, sorted by account code so that the text can be compared whole. A
    // cash receipt of 100 from a customer reads "1101:100.0:0.0" and then "1201:0.0:100.0". A
    // voucher with no journal entry, or whose entry was deleted, gives an empty string.
    return sqlite_cli(QStringLiteral("SELECT a.code || ':' || i.debit || ':' || i.credit FROM journal_entries e "
                                     "JOIN journal_items i ON i.entry_id = e.id JOIN accounts a ON a.id = i.account_id "
                                     "WHERE e.reference_type = '%1' AND e.reference_id = %2 ORDER BY a.code")
                          .arg(reference)
                          .arg(id));
  }
  QString movements(const QString& reference, qint64 id) {
    // One "type:amount" line per drawer movement of the voucher. Empty means it moved no cash. A
    // deleted cash voucher has two lines, its own movement and the one that reverses it, which is
    // how the tests see that the first was kept.
    return sqlite_cli(QStringLiteral("SELECT movement_type || ':' || amount FROM cash_drawer_movements "
                                     "WHERE reference_type = '%1' AND reference_id = %2")
                          .arg(reference)
                          .arg(id));
  }

  // Receipts whose next `losses` saves lose their answer, stored first
  // unless `store` is off (the commit never arrived).
  struct LosingReceipts : ReceiptRepository {
    // How many of the coming saves lose their answer. The count is tested before it is lowered:
    // with 1, the first call throws and the second returns normally.
    int losses = 1;
    // When off, the base repository is not called, so the database holds no row although the
    // caller sees the same error as for a receipt that was stored.
    bool store = true;
    // The receipt is stored before the error is thrown, so the caller cannot tell from the
    // exception whether a row exists. That is the state the kept saves have to settle.
    // OutcomeUnknownError is the type that marks the outcome as unknown and not as a failure.
    Record create_receipt(Record& receipt) override {
      Record stored;
      if (store) stored = ReceiptRepository::create_receipt(receipt);
      if (losses-- > 0) throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: closed"));
      return stored;
    }
  };

  std::shared_ptr<testing::ScriptedPrompter> prompts;
  // Holds the scripted prompter installed for as long as it lives; resetting it in TearDown ends
  // that. A test may put a further ScopedPrompter over it for its own length, as the one with real
  // message boxes does.
  std::unique_ptr<ScopedPrompter> scoped;
  QVariantMap admin;
  // Replaced by tests that need a repository which loses answers. Pages built earlier go on with
  // the service they were given, so the replacement has to come before receipts_page.
  std::shared_ptr<ReceiptService> receipts = std::make_shared<ReceiptService>();
  std::shared_ptr<PaymentService> payments = std::make_shared<PaymentService>();
  std::shared_ptr<CustomerService> customers = std::make_shared<CustomerService>();
  std::shared_ptr<SupplierService> suppliers = std::make_shared<SupplierService>();
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();
  std::shared_ptr<CashierService> cashier = std::make_shared<CashierService>();
};

// On a device linked to a main device, where an answer can be lost and the
// device keeps the save until it is known (a device's own database keeps none).
class LinkedVoucherPagesTest : public VoucherPagesTest {
 protected:
  // Linked once the test's own database is open: the link reaches it.
  void SetUp() override {
    VoucherPagesTest::SetUp();
    linked.emplace();
  }
  void TearDown() override {
    // The link is dropped while the database it reaches is still open, and the base class then
    // closes that database.
    linked.reset();
    VoucherPagesTest::TearDown();
  }
  // Optional because the link can be made only after SetUp has opened the database, which is later
  // than the construction of the fixture's members.
  std::optional<testing::LinkedToOwnDatabase> linked;
};

// The plain path of a cash receipt from a customer, checked in each place it has to reach: the
// voucher row, the customer's ledger, the journal, the drawer, the shift's expected cash, and the
// page's own list and total. They are read by SQL, so a page that only looks right does not pass.
TEST_F(VoucherPagesTest, CashReceiptStoresLedgerEntryAndMovementAndRaisesTheShift) {
  const qint64 shift = open_shift();
  // Taken before the save, so the later check is on the difference the receipt makes and does not
  // depend on the opening amount.
  const double before = expected_cash(shift);
  const qint64 buyer = customer("سالم العتيبي");
  auto page = receipts_page(admin);
  // Column 0 holds the voucher's id, which the page needs to find the row again but the user is
  // not meant to see. Another test reads the id back from this hidden column.
  EXPECT_TRUE(page->receipts_table->isColumnHidden(0));
  EXPECT_EQ(page->summary_label->text(), page->tr_text("voucher.total") + ": 0.00");

  // The first lines check what the form offers before anything is typed: the number the receipt
  // will probably get, cash as the method, and a zero amount with two decimals. The rest fills it
  // in, and on_add then clicks Save.
  on_add([&](VoucherDialog& d) {
    EXPECT_EQ(d.number_input->text(), "REC-000001");
    EXPECT_EQ(d.payment_method->currentData().toString(), "نقد");
    EXPECT_EQ(d.amount_input->text(), "0.00");  // the riyal's decimals
    pick_party(d, buyer);
    type_amount(d, "100");
    d.notes_input->insertPlainText("دفعة على الحساب");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);

  EXPECT_EQ(prompts->last("information").text, page->tr_text("receipt.saved", {{"number", "REC-000001"}}));
  EXPECT_EQ(prompts->count("warning"), 0);
  // The row is found by the previewed number, which proves it was stored under it. If there is
  // none, the id is 0 and the ASSERT below stops the test before the other queries run with a
  // meaningless id.
  const qint64 id = sql_value("SELECT id FROM receipt_vouchers WHERE receipt_no = 'REC-000001'").toLongLong();
  ASSERT_GT(id, 0);
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT customer_id || '|' || amount || '|' || payment_method FROM "
                                      "receipt_vouchers WHERE id = %1").arg(id)),
            QString::number(buyer) + "|100.0|نقد");
  // Money received lowers what the customer owes, so the ledger line carries it as a credit of 100
  // with no debit.
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT transaction_type || ':' || debit || ':' || credit FROM "
                                      "customer_transactions WHERE reference_type = 'receipt_voucher' AND "
                                      "reference_id = %1").arg(id)),
            "receipt:0.0:100.0");
  // The entry balances: 100 debited to 1101 for the cash and 100 credited to 1201, the
  // receivables. A receipt with no customer is credited to 4201 instead, as the non-cash test
  // shows.
  EXPECT_EQ(postings("receipt_voucher", id), "1101:100.0:0.0\n1201:0.0:100.0");
  EXPECT_EQ(movements("receipt_voucher", id), "receipt:100.0");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before + 100);

  // The page was not rebuilt or reloaded by the test, so the new row and the total of 100.00 show
  // that it refreshes itself after a save.
  ASSERT_EQ(page->receipts_table->rowCount(), 1);
  EXPECT_EQ(page->receipts_table->item(0, 1)->text(), "REC-000001");
  EXPECT_EQ(page->receipts_table->item(0, 3)->text(), "سالم العتيبي");
  EXPECT_EQ(page->receipts_table->item(0, 4)->text(), "100.00");
  EXPECT_EQ(page->summary_label->text(), page->tr_text("voucher.total") + ": 100.00");
}

// The receipt was stored and its answer lost: the dialog says the save is
// not confirmed yet (never "failed"), keeps the form and its key, and Save
// again is answered with the stored receipt under the previewed number.
TEST_F(VoucherPagesTest, AReceiptWhoseAnswerWasLostIsStoredOnceUnderItsPreviewedNumber) {
  // Notes the client key of each attempt before it stores or throws, so the keys of a lost save
  // and of its repetition can be compared. It stores and then throws once, like a connection that
  // breaks after the commit.
  struct LosingRepository : ReceiptRepository {
    int losses = 1;
    QStringList keys;
    Record create_receipt(Record& receipt) override {
      keys << receipt.value(QStringLiteral("client_key")).toString();
      Record stored = ReceiptRepository::create_receipt(receipt);
      if (losses-- > 0)
        throw OutcomeUnknownError(QStringLiteral(
            "انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد "
            "الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين"));
      return stored;
    }
  };
  // The titles are written out here and not read through the translations, so a changed or missing
  // text in either language fails the test.
  const struct {
    const char* language;
    QString title;
  } cases[] = {{"ar", "لم يتأكد الحفظ بعد"}, {"en", "Save Not Confirmed Yet"}};
  // Receipts are not cleared between the languages, so the expected count grows: 1 after the
  // Arabic pass and 2 after the English one. Three or four would mean a repeated save had stored a
  // second row.
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    settings->save_system_setting("app_language", c.language);
    // A new repository for each language starts again with one loss and an empty list of keys. The
    // service around it is replaced before the page is built, because the page keeps the service
    // it is given.
    const auto repository = std::make_shared<LosingRepository>();
    receipts = std::make_shared<ReceiptService>(repository);
    auto page = receipts_page(admin);
    QString previewed;
    int saves = 0;
    // Two presses of Save on one open form. The first is stored but reports an unknown outcome, so
    // the form must stay open with nothing marked as stored. The second sends the same content
    // again and has to close the form with the receipt already there.
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& form = dynamic_cast<VoucherDialog&>(dialog);
      previewed = form.number_input->text();
      form.name_input->insert("زائر");
      type_amount(form, "12");
      QTest::mouseClick(form.save_button, Qt::LeftButton);
      ++saves;
      EXPECT_EQ(prompts->last("warning").title, c.title);
      EXPECT_FALSE(form.stored.has_value());  // the form stays for Save again
      QTest::mouseClick(form.save_button, Qt::LeftButton);
      ++saves;
      return form.result();
    };
    QTest::mouseClick(page->add_button, Qt::LeftButton);
    // Shows that the dialog really opened and both presses were made; without it a page that
    // opened no dialog would be noticed only through less telling failures.
    ASSERT_EQ(saves, 2);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), ++stored);
    EXPECT_EQ(prompts->last("information").text, page->tr_text("receipt.saved", {{"number", previewed}}));
    // Both presses reached the repository, and both carried the same non-empty key. The key is
    // what lets the second save be recognised as the first one; a fresh key for each press would
    // store the receipt twice.
    ASSERT_EQ(repository->keys.size(), 2);
    EXPECT_FALSE(repository->keys[0].isEmpty());
    EXPECT_EQ(repository->keys[1], repository->keys[0]);
    // Ties the three together in one row: the number shown in the form before saving and the key
    // of the first attempt belong to the same stored receipt.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers WHERE receipt_no = ? AND client_key = ?",
                        {previewed, repository->keys[0]})
                  .toInt(),
              1);
  }
}

// A receipt whose answer was lost outlives its form: Cancel asks first,
// the device keeps the save through the program's restart, and the same
// payment entered in a new form once the main device is back is the stored
// receipt under its number: one receipt, one drawer row.
TEST_F(LinkedVoucherPagesTest, AReceiptEnteredAgainAfterItsFormClosedIsStoredOnce) {
  const qint64 shift = open_shift();
  const qint64 buyer = customer("سالم العتيبي");
  const auto repository = std::make_shared<LosingReceipts>();
  receipts = std::make_shared<ReceiptService>(repository);
  // Used for both forms, so the second entry has the same customer and amount as the first. That
  // sameness is what lets the kept save be recognised when the user enters the payment again.
  const auto fill = [&](VoucherDialog& d) {
    pick_party(d, buyer);
    type_amount(d, "12");
  };
  auto page = receipts_page(admin);
  QString first_number;
  // The scripted answer to the question asked when the unconfirmed form is cancelled: yes, leave
  // it. The count of questions below shows that it was really asked, and asked once.
  prompts->answers = {true};  // leave the form
  // Save is pressed once, its answer is lost, and the form is then cancelled. From here on the
  // form's key exists only in what the device has kept, so the next form depends on that record.
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& form = dynamic_cast<VoucherDialog&>(dialog);
    first_number = form.number_input->text();
    fill(form);
    QTest::mouseClick(form.save_button, Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, page->tr_text("network.save_unconfirmed"));
    EXPECT_EQ(prompts->last("warning").text,
              page->tr_text("kept_save.unconfirmed_text", {{"document", page->tr_text("kept_save.receipt_vouchers")}}));
    form.reject();
    return form.result();
  };
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  ASSERT_EQ(prompts->count("question"), 1);
  EXPECT_EQ(prompts->last("question").title, page->tr_text("network.save_unconfirmed"));
  // The save is still kept after the form has gone, which is the state a restarted program has to
  // pick up.
  EXPECT_EQ(kept_saves().size(), 1);

  // The program restarts; the main device is back.
  page.reset();
  // The old page is destroyed first and a new one built, so no widget state can carry the key
  // over. The repository has used up its one loss, so the next save gets its answer.
  page = receipts_page(admin);
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& form = dynamic_cast<VoucherDialog&>(dialog);
    // The new form previews the next number, since the first is taken by the stored receipt. The
    // receipt saved from it is nevertheless reported under the first number, which shows that the
    // old row answered and no new one was made.
    EXPECT_NE(form.number_input->text(), first_number);  // the stored one took its number
    fill(form);
    QTest::mouseClick(form.save_button, Qt::LeftButton);
    return form.result();
  };
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE reference_type = 'receipt_voucher'").toInt(), 1);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("receipt.saved", {{"number", first_number}}));
  EXPECT_TRUE(kept_saves().isEmpty());
  // The shift counts the payment once: 50 at opening plus 12 makes 62. A second movement would
  // have made it 74.
  EXPECT_DOUBLE_EQ(expected_cash(shift), 50 + 12);
}

// A device's own database has no answer to lose: a receipt and a payment
// saved there write no kept-saves file at all (every write of it would
// fail here, and none is tried).
TEST_F(VoucherPagesTest, ASaveOnTheDevicesOwnDatabaseWritesNoKeptSavesFile) {
  // The shift is here to keep the test quiet: without one, a cash voucher brings a warning of its
  // own, and the test asks for no warnings at all.
  open_shift();
  // Makes each attempt to write the kept-saves file fail. Since no warning may appear, a save that
  // tried to write the file would show itself. The setting outlives the page and form, so it is
  // put back to 0 once both saves are done.
  set_kept_saves_write_failure_for_tests(EIO);
  auto receiving = receipts_page(admin);
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("زائر");
    type_amount(d, "12");
  });
  QTest::mouseClick(receiving->add_button, Qt::LeftButton);
  auto paying = payments_page(admin);
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("كهرباء");
    type_amount(d, "20");
  });
  QTest::mouseClick(paying->add_button, Qt::LeftButton);
  set_kept_saves_write_failure_for_tests(0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM payment_vouchers").toInt(), 1);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  // The pattern also matches files set aside or left half written under the same prefix, and
  // hidden ones are listed too, so an empty list means nothing of the kind was left in the data
  // folder.
  EXPECT_EQ(QDir(DATA_DIR()).entryList({"unconfirmed_saves*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A kept-saves file holding two receipts the main device stored but whose
// answers were lost, found damaged (cut short, or garbage) after a restart:
// it is moved aside as it is, a receipt whose digest and key still read
// goes under its key and is answered with the stored receipt (one whose
// kind did not read is then taken out of the file set aside), and one that
// may be in what did not read is refused in words until the owner has
// dealt with the file: each receipt entered again is stored once. A payment
// is held back only when the damage may hide one; once the file is
// deleted, saving goes on as before.
TEST_F(VoucherPagesTest, ReceiptsOfADamagedKeptFileEnteredAgainAreStoredOnceEach) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  // Lives for the whole test. Its static calls then choose how the next commit is lost and switch
  // the main device on again afterwards.
  const StoppingMainDevice main_device;
  const qint64 buyer = customer("سالم العتيبي");
  // The messages wrap a path in U+2066 and U+2069, the marks that isolate left-to-right text, so
  // that it reads correctly within an Arabic sentence. The expected texts have to be wrapped alike
  // to compare equal.
  const auto shown = [](const QString& path) { return QChar(0x2066) + path + QChar(0x2069); };
  // Two different amounts, so each receipt can be counted on its own and a second copy of one
  // cannot hide a missing copy of the other.
  const QString amounts[] = {"12", "13"};
  // The further the cut lies into the second entry, the more of it can still be used. With its
  // digest and key readable, both receipts are answered. With the digest itself cut, only the
  // first is, and the second is refused on both of its presses. With garbage nothing is readable,
  // so three presses are refused: one of the first receipt, after the notice that the file was
  // moved, and two of the second.
  const struct {
    const char* name;
    const char* cut_before;  // the file is cut before this member of its second entry; null: garbage
    int into;                // and so many characters past it
    int answered;            // the receipts that went under their kept keys
    int refused;             // the presses of Save refused while the file lies there
    bool payment_held_back;
    bool second_taken_out = false;  // of the file set aside, once kept anew
  } cases[] = {{"cut before the second receipt's number", "\"number\"", 0, 2, 0, false},
               {"cut before the second receipt's kind", "\"kind\"", 0, 2, 0, false, true},
               {"cut inside the second receipt's digest", "\"digest\"", 14, 1, 2, true},
               {"garbage", nullptr, 0, 0, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no vouchers and an empty record of messages, because the counts
    // further down are exact and cover whatever has been seen since this point.
    sql_exec("DELETE FROM receipt_vouchers");
    sql_exec("DELETE FROM payment_vouchers");
    prompts->seen.clear();
    auto page = receipts_page(admin);
    QStringList numbers;
    for (const QString& amount : amounts) {
      // The receipt is stored but its answer is lost, so the device keeps the save. The form is
      // then left unconfirmed and the main device switched on again before the next amount, which
      // gives two kept saves and two stored receipts.
      StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
      prompts->answers = {true};  // leave the unconfirmed form
      prompts->on_dialog = [&](QDialog& dialog) {
        auto& form = dynamic_cast<VoucherDialog&>(dialog);
        numbers << form.number_input->text();
        pick_party(form, buyer);
        type_amount(form, amount);
        QTest::mouseClick(form.save_button, Qt::LeftButton);
        form.reject();
        return form.result();
      };
      QTest::mouseClick(page->add_button, Qt::LeftButton);
      StoppingMainDevice::switch_on();
    }
    // The starting point of the case: without two kept entries and two stored rows, the damage
    // done next would not test what the case describes.
    ASSERT_EQ(kept_saves().size(), 2);
    ASSERT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 2);

    QFile kept(kept_saves_path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray whole = kept.readAll();
    kept.close();
    // The first '}' ends the first entry and the next '{' opens the second. The member is searched
    // from there, so the same name in the first entry is passed over. `into` then moves the cut
    // forward: with 14 for "digest", whose name and quotes take 8 characters, 6 more survive. The
    // garbage is given with its length because it begins with a zero byte, at which a plain string
    // would end.
    const QByteArray damaged =
        c.cut_before ? whole.left(whole.indexOf(c.cut_before, whole.indexOf('{', whole.indexOf('}'))) + c.into)
                     : QByteArray("\x00\x01\xfe garbage", 12);
    // Truncating matters: the damaged content is shorter than the whole file, and without it the
    // old tail would remain behind the new bytes.
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kept.write(damaged);
    kept.close();

    page = receipts_page(admin);  // the program restarted
    QStringList told;
    // Enters a receipt again and presses Save up to twice. The first press may only bring the
    // notice that the damaged file was moved, and the second then shows whether the receipt is
    // stored or held back. A warning is collected only if the press raised a new one, so an old
    // message is not counted again. A form still open at the end is left, which lets the dialog
    // finish.
    const auto enter = [&](const QString& amount) {
      prompts->answers = {true};
      prompts->on_dialog = [&](QDialog& dialog) {
        auto& form = dynamic_cast<VoucherDialog&>(dialog);
        pick_party(form, buyer);
        type_amount(form, amount);
        for (int press = 0; press < 2 && form.result() != QDialog::Accepted; ++press) {
          const int warnings = prompts->count("warning");
          QTest::mouseClick(form.save_button, Qt::LeftButton);
          if (prompts->count("warning") > warnings) told << prompts->last("warning").text;
        }
        if (form.result() != QDialog::Accepted) form.reject();
        return form.result();
      };
      QTest::mouseClick(page->add_button, Qt::LeftButton);
    };
    for (const QString& amount : amounts) enter(amount);
    // Whether a receipt was answered or refused, its row from the first round is there once. The
    // refused one matters as much: holding it back is what prevents a second row.
    for (const QString& amount : amounts)
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers WHERE amount = ?", {amount.toDouble()}).toInt(), 1)
          << amount.toStdString();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 2);
    // The file is found by pattern, since the last part of its name is not known to the test.
    // Exactly one is expected: entering the second receipt must not set another aside.
    const QStringList aside = QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString moved = QDir(DATA_DIR()).filePath(aside[0]);
    QFile set_aside(moved);
    ASSERT_TRUE(set_aside.open(QIODevice::ReadOnly));
    // The damaged bytes are kept for the owner exactly as found, except when the second entry lost
    // only its kind. Once that receipt is settled its remains are taken out, and the file then
    // ends where the second entry's '{' stood.
    EXPECT_EQ(set_aside.readAll(), c.second_taken_out ? damaged.left(damaged.indexOf('{', damaged.indexOf('}'))) : damaged);
    set_aside.close();
    // Told once that the file was moved, then each save it holds back.
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told[0], page->tr_text("refusal.kept_saves_moved",
                                     {{"file", shown(kept_saves_path())}, {"moved", shown(moved)}}));
    // Counted by exact text, so other warnings gathered on the way make no difference. The number
    // is that of the refused presses, not of the refused receipts.
    EXPECT_EQ(told.count(page->tr_text("refusal.kept_saves_set_aside", {{"moved", shown(moved)}})), c.refused);
    // Each one answered is told by the number it was stored under.
    for (int i = 0; i < 2; ++i) {
      const QString saved = page->tr_text("receipt.saved", {{"number", numbers[i]}});
      // Counts the success messages that name this receipt's first number. In the case cut inside
      // the digest, the first receipt gives 1 and the second 0, because only the first was
      // answered by its stored row.
      EXPECT_EQ(std::count_if(prompts->seen.begin(), prompts->seen.end(),
                              [&](const auto& seen) { return seen.kind == "information" && seen.text == saved; }),
                i < c.answered ? 1 : 0)
          << i;
    }

    // A payment is entered while the set-aside file still lies there. If what was lost could have
    // been a payment, it must be held back; if the unreadable part can be placed as a receipt, the
    // payment is stored.
    auto paying = payments_page(admin);
    on_add([&](VoucherDialog& d) {
      d.name_input->insert("كهرباء");
      type_amount(d, "20");
    });
    QTest::mouseClick(paying->add_button, Qt::LeftButton);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM payment_vouchers").toInt(), c.payment_held_back ? 0 : 1);

    // The owner has looked and deleted it: saves go on.
    ASSERT_TRUE(QFile::remove(moved));
    // An amount not used before, so this is a new receipt and not the repetition of a kept one. It
    // is stored once, which shows that deleting the set-aside file is enough to lift the refusals.
    enter("14");
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers WHERE amount = 14").toInt(), 1);
    // Leaves no kept-saves file for the next case, which expects to find exactly the two saves it
    // makes itself.
    QFile::remove(kept_saves_path());
  }
}

// Cancel on a form whose save is unconfirmed asks, and Enter keeps the form;
// a form with nothing unconfirmed closes without a question.
TEST_F(LinkedVoucherPagesTest, EnterOnTheLeaveQuestionKeepsTheUnconfirmedForm) {
  // With storing off, the save fails to arrive and no receipt exists. The form cannot know that,
  // so it has to treat the save as unconfirmed all the same.
  const auto repository = std::make_shared<LosingReceipts>();
  repository->store = false;
  receipts = std::make_shared<ReceiptService>(repository);
  // This prompter asks through real message boxes, unlike the scripted one, because the test is
  // about which button Enter presses. It is installed over the fixture's prompter until the test
  // ends.
  const auto boxes = std::make_shared<testing::BoxAskingPrompter>();
  ScopedPrompter asking(boxes);
  Translator translator(QStringLiteral("en"));
  AddReceiptDialog clean(nullptr, receipts, customers, settings, cashier, admin, {}, translator);
  // Shared by both forms. The untouched form raises it to 1, and it must still be 1 after Escape
  // on the unconfirmed form, since a second count would mean that form had closed.
  int closed = 0;
  QObject::connect(&clean, &QDialog::rejected, [&] { ++closed; });
  clean.reject();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(boxes->count("question"), 0);

  AddReceiptDialog form(nullptr, receipts, customers, settings, cashier, admin, {}, translator);
  QObject::connect(&form, &QDialog::rejected, [&] { ++closed; });
  form.name_input->insert("Walk-in");
  type_amount(form, "12");
  QTest::mouseClick(form.save_button, Qt::LeftButton);
  // The rest has meaning only if the save is pending, so the test stops here otherwise. The key is
  // noted now to be compared after the question.
  ASSERT_TRUE(form.keyed_save.unconfirmed());
  const QString key = form.keyed_save.key();
  // Set up before Escape is pressed, because it acts on the next box to appear and that box is the
  // question which Escape brings up.
  const auto seen = testing::press_enter_on_next_box();
  QTest::keyClick(&form, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(seen->shown, 10000);
  EXPECT_EQ(seen->title, "Save Not Confirmed Yet");
  // No is the default and means staying, so an Enter pressed without reading cannot discard the
  // form.
  EXPECT_EQ(seen->default_button, QMessageBox::No);
  EXPECT_EQ(closed, 1);  // still open
  // The form keeps its key and amount, and the kept save carries the same key. Another press of
  // Save is therefore the same save again and not a new receipt.
  EXPECT_EQ(form.keyed_save.key(), key);
  EXPECT_EQ(form.amount_input->text(), "12");
  ASSERT_EQ(kept_saves().size(), 1);
  EXPECT_EQ(kept_saves()[0].key, key);
}

// Once the main device answers, what the device kept is told by number:
// stored, or not stored at all.
TEST_F(LinkedVoucherPagesTest, KeptReceiptsAreToldByNumberOnceTheMainDeviceAnswers) {
  const auto repository = std::make_shared<LosingReceipts>();
  // More than the test will use, so each of the four cases loses its answer without the counter
  // having to be set again.
  repository->losses = 1000;  // every answer lost
  receipts = std::make_shared<ReceiptService>(repository);
  const struct {
    bool stored;
    const char* language;
  } cases[] = {{true, "ar"}, {false, "ar"}, {true, "en"}, {false, "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.stored ? " stored" : " not stored"));
    repository->store = c.stored;
    settings->save_system_setting("app_language", c.language);
    Translator translator(QString::fromLatin1(c.language));
    QString number;
    {
      // The form lives only within this block. It is destroyed without being cancelled, so no
      // question is asked, and the kept save has to outlast it on its own.
      AddReceiptDialog form(nullptr, receipts, customers, settings, cashier, admin, {}, translator);
      number = form.number_input->text();
      form.name_input->insert("زائر");
      type_amount(form, "7");
      QTest::mouseClick(form.save_button, Qt::LeftButton);
    }
    ASSERT_EQ(kept_saves().size(), 1);
    const QString receipt = translator.text("kept_save.receipt_vouchers");
    // Asks what became of the kept saves, tells the user, and drops those that are settled. The
    // receipt number comes from the kept save, since the form that previewed it is gone.
    tell_settled_saves(nullptr, translator);
    EXPECT_EQ(prompts->last("information").title, translator.text("kept_save.settled_title"));
    // A stored receipt is told with its document name and number as separate values. For one that
    // was never stored, the two are joined as the document's name, since no row bears that number.
    EXPECT_EQ(prompts->last("information").text,
              c.stored ? translator.text("kept_save.settled_stored", {{"document", receipt}, {"number", number}})
                       : translator.text("kept_save.settled_none", {{"document", receipt + " " + number}}));
    // Also the next case's starting point: it expects exactly one kept save, its own.
    EXPECT_TRUE(kept_saves().isEmpty());
  }
}

// A kept document is told by what names it: a warehouse by its name, never
// as "number Kept Store"; and every sentence of the kept saves and of an
// unconfirmed deletion ends with a full stop, in both languages.
TEST_F(VoucherPagesTest, KeptSavesAreToldByWhatNamesThemInWholeSentences) {
  sql_exec("INSERT INTO warehouses (name, client_key) VALUES ('Kept Store', 'kept-warehouse')");
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    const Translator translator{QString::fromLatin1(language)};
    // Keeps a save by hand, without a form: the table, the client key, the digest and the name to
    // tell it by. The key equals that of the warehouse inserted above, which is how the save is
    // found to have been stored. The same row serves both languages, because settling the save
    // removes only the kept record.
    ASSERT_NO_THROW(keep_save({WAREHOUSE_KEYS.table, "kept-warehouse", "digest", "Kept Store"}));
    tell_settled_saves(nullptr, translator);
    const QString told = prompts->last("information").text;
    EXPECT_EQ(told, translator.text("kept_save.settled_stored_named",
                                    {{"document", translator.text("kept_save.warehouses")}, {"name", "Kept Store"}}));
    // Guards the choice of sentence: the name could also be put into the sentence for numbered
    // documents, and the box would then still contain "Kept Store".
    EXPECT_NE(told, translator.text("kept_save.settled_stored",
                                    {{"document", translator.text("kept_save.warehouses")}, {"number", "Kept Store"}}));
    EXPECT_TRUE(told.contains("Kept Store"));
    EXPECT_TRUE(kept_saves().isEmpty());

    int sentences = 0;
    for (const QString& key : TRANSLATIONS().keys()) {
      if (!key.startsWith("kept_save.") && !key.startsWith("kept_change.")) continue;
      // The placeholders are filled with single letters, so a sentence ending in one is judged by
      // its final text and no spaces are added to the count below.
      const QString text = translator.text(key, {{"document", "D"}, {"number", "N"}, {"name", "M"}});
      // Names of documents share the same key prefixes and rightly have no full stop. A text with
      // fewer than six spaces is taken for such a name or a title and is passed over.
      if (text.count(QLatin1Char(' ')) < 6) continue;  // a name, not a sentence
      ++sentences;
      EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << key.toStdString() << ": " << text.toStdString();
    }
    // Makes sure the filters above left something to check; if the prefixes were renamed, the loop
    // would otherwise pass without looking at a single sentence.
    EXPECT_GE(sentences, 7);
  }
}

// A payment voucher changed after its answer was lost is refused by the
// stored voucher's number, and the box says it stands under that number in
// either language: it is not "Save Failed".
TEST_F(VoucherPagesTest, AChangedVoucherRefusedByItsNumberIsTitledAsStandingUnderIt) {
  // The payment twin of the repository that loses answers: it stores the voucher, then reports an
  // unknown outcome once. Later calls go through, so the second press meets the real stored
  // voucher.
  struct LosingRepository : PaymentRepository {
    int losses = 1;
    Record create_payment(Record& payment) override {
      Record stored = PaymentRepository::create_payment(payment);
      if (losses-- > 0) throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: closed"));
      return stored;
    }
  };
  const qint64 seller = supplier("مؤسسة النور");
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    settings->save_system_setting("app_language", language);
    // Renewed for each language so that each pass has one loss to spend. The payments page is
    // built after it and therefore uses it.
    payments = std::make_shared<PaymentService>(std::make_shared<LosingRepository>());
    auto page = payments_page(admin);
    QString number;
    prompts->answers = {true};
    // The first press stores 30 and loses the answer. The amount is then changed to 31 and saved
    // from the same form, so the key is the same but the content differs. That must be refused:
    // storing it would make a second payment, and answering it as saved would hide that 30 is what
    // stands.
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& form = dynamic_cast<VoucherDialog&>(dialog);
      number = form.number_input->text();
      pick_party(form, seller);
      type_amount(form, "30");
      QTest::mouseClick(form.save_button, Qt::LeftButton);
      type_amount(form, "31");
      QTest::mouseClick(form.save_button, Qt::LeftButton);
      form.reject();
      return form.result();
    };
    QTest::mouseClick(page->add_button, Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, page->tr_text("kept_save.stands_title", {{"number", number}}));
    EXPECT_NE(prompts->last("warning").title, page->tr_text("message.save_failed"));
    // The stored voucher keeps the amount of the first press; the change to 31 reached no row.
    EXPECT_EQ(sql_value("SELECT amount FROM payment_vouchers WHERE payment_no = ?", {number}).toDouble(), 30.0);
    // The answer given above would have let the form close if the question had come. That none was
    // asked shows the refusal settled the save, since an unconfirmed form does ask.
    EXPECT_EQ(prompts->count("question"), 0);  // settled: the form closes without asking
    EXPECT_TRUE(kept_saves().isEmpty());
  }
}

// The question before an unconfirmed form closes and the box that tells
// what was settled, as the user meets them over the receipts page at
// 1366x768: drawn into TARNU_SCREENSHOT_DIR when it is set.
TEST_F(VoucherPagesTest, TheLeaveQuestionAndTheSettledBoxAsTheUserSeesThem) {
  // The test draws pictures to be looked at and checks little itself, so it is skipped unless a
  // folder for them is named. The folder is created if it is not there.
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "TARNU_SCREENSHOT_DIR not set";
  QDir().mkpath(folder);
  for (const char* language : {"ar", "en"}) {
    settings->save_system_setting("app_language", language);
    const Translator shown(QString::fromLatin1(language));
    auto page = receipts_page(admin);
    page->resize(1366, 768);
    page->show();
    AddReceiptDialog form(page.get(), receipts, customers, settings, cashier, admin, {}, shown);
    form.name_input->insert(shown.is_rtl() ? "زائر" : "Walk-in");
    type_amount(form, "12");
    form.show();
    const QString receipt = shown.text("kept_save.receipt_vouchers");
    // The two boxes are put together here from the same translated texts, with icon, title and
    // buttons, so they can be drawn without a save being lost first. The second one has two lines,
    // one for a stored document and one for a document that was not stored.
    const struct {
      const char* name;
      QMessageBox::Icon icon;
      QString title, text;
      QMessageBox::StandardButtons buttons;
    } boxes[] = {
        {"leave_question", QMessageBox::Question, shown.text("network.save_unconfirmed"),
         shown.text("kept_save.leave_question", {{"document", receipt}}), QMessageBox::Yes | QMessageBox::No},
        {"settled", QMessageBox::Information, shown.text("kept_save.settled_title"),
         shown.text("kept_save.settled_stored", {{"document", receipt}, {"number", "REC-000001"}}) + "\n" +
             shown.text("kept_save.settled_none", {{"document", shown.text("kept_save.expenses") + " EXP-000004"}}),
         QMessageBox::Ok},
    };
    for (const auto& b : boxes) {
      QMessageBox box(b.icon, b.title, b.text, b.buttons, &form);
      // Gives the standard buttons their captions in the language being drawn instead of the ones
      // Qt would choose.
      name_standard_buttons(box, shown);
      if (b.buttons & QMessageBox::No) box.setDefaultButton(QMessageBox::No);  // as the prompter asks
      box.setLayoutDirection(shown.direction());
      box.show();
      QTest::qWait(50);
      // Form and box are windows of their own, so a grab of the page does not contain them. Each
      // is grabbed separately and painted over the page's picture, centred across it, the form 80
      // pixels down and the box 200, so the box lies on top.
      QImage screen = page->grab().toImage();
      QPainter painter(&screen);
      const QPixmap under = form.grab(), over = box.grab();
      painter.drawPixmap((screen.width() - under.width()) / 2, 80, under);
      painter.drawPixmap((screen.width() - over.width()) / 2, 200, over);
      painter.end();
      EXPECT_TRUE(screen.save(QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(b.name, language))));
    }
  }
}

// A bank transfer from a payer who is no customer. It differs from the cash receipt on both sides
// of the entry and must leave the drawer alone, even though a shift is open that could have taken
// the movement.
TEST_F(VoucherPagesTest, NonCashReceiptsPostToTheirAccountAndMoveNoCash) {
  const qint64 shift = open_shift();
  const double before = expected_cash(shift);
  auto page = receipts_page(admin);
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("زائر");
    // Typed with a thousands separator; the postings below show that it is read as 1250.75.
    type_amount(d, "1,250.75");
    pick_method(d, "تحويل بنكي");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  const qint64 id = sql_value("SELECT MAX(id) FROM receipt_vouchers").toLongLong();
  // No customer: other income instead of receivables.
  EXPECT_EQ(postings("receipt_voucher", id), "1102:1250.75:0.0\n4201:0.0:1250.75");
  // No movement at all, so the shift's expected cash stays exactly where it was. The total of the
  // journal and that of the drawer part ways here on purpose.
  EXPECT_EQ(movements("receipt_voucher", id), "");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before);
  EXPECT_EQ(prompts->count("warning"), 0);
}

// Mirrors the cash receipt with the sides changed: payables are debited and cash credited, the
// supplier's ledger takes a debit, and the shift falls by the amount. The stored movement still
// has a positive amount, 40.5; its type "payment" is what makes it lower the drawer.
TEST_F(VoucherPagesTest, CashPaymentToASupplierDebitsPayablesAndLowersTheShift) {
  const qint64 shift = open_shift();
  const double before = expected_cash(shift);
  const qint64 seller = supplier("مؤسسة النور");
  auto page = payments_page(admin);
  on_add([&](VoucherDialog& d) {
    EXPECT_EQ(d.number_input->text(), "PAY-000001");
    pick_party(d, seller);
    type_amount(d, "40.5");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("payment.saved", {{"number", "PAY-000001"}}));
  const qint64 id = sql_value("SELECT id FROM payment_vouchers WHERE payment_no = 'PAY-000001'").toLongLong();
  ASSERT_GT(id, 0);
  EXPECT_EQ(postings("payment_voucher", id), "1101:0.0:40.5\n2101:40.5:0.0");
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT transaction_type || ':' || debit || ':' || credit FROM "
                                      "supplier_transactions WHERE reference_type = 'payment_voucher' AND "
                                      "reference_id = %1").arg(id)),
            "payment:40.5:0.0");
  EXPECT_EQ(movements("payment_voucher", id), "payment:40.5");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before - 40.5);
  ASSERT_EQ(page->payments_table->rowCount(), 1);
  EXPECT_EQ(page->payments_table->item(0, 3)->text(), "مؤسسة النور");
}

// A cash voucher without an open shift is stored, but no shift's cash is raised by it. The user
// must learn that before reading that the save succeeded, so both messages are checked by position
// and not only by count.
TEST_F(VoucherPagesTest, WithoutAShiftTheWarningComesBeforeTheSuccess) {
  auto page = receipts_page(admin);
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("زائر");
    type_amount(d, "5");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  // An ASSERT, because the following lines index into the list and would read past its end if a
  // message were missing.
  ASSERT_EQ(prompts->seen.size(), 2);
  EXPECT_EQ(prompts->seen[0].kind, "warning");
  EXPECT_EQ(prompts->seen[0].title, page->tr_text("cashier.title"));
  EXPECT_EQ(prompts->seen[0].text, page->tr_text("pos.cashier_not_recorded").trimmed());
  EXPECT_EQ(prompts->seen[1].kind, "information");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 1);
  EXPECT_EQ(page->receipts_table->rowCount(), 1);
}

// First the inputs that must store nothing, then three saves that show what is accepted. The first
// accepted receipt gets REC-000001, so the refused attempts have used up no number.
TEST_F(VoucherPagesTest, RefusalsStoreNothingAndATakenNumberGetsTheNextOne) {
  auto page = receipts_page(admin);
  struct Case {
    const char* amount;
    const char* payer;
    const char* title_key;
    const char* text;  // empty: the amount warning; "figure": the figure's refusal, naming the field
  };
  // One case for each way an amount can be wrong: zero, below zero, two decimal signs, a word that
  // number parsers accept, and an exponent beyond what a double holds. The last has a good amount
  // but a payer of spaces only, and fails later with another title and text.
  const Case cases[] = {
      {"0.000", "زائر", "common.warning", ""},
      {"-5", "زائر", "common.warning", "figure"},
      {"12٫5٫3", "زائر", "common.warning", "figure"},
      {"inf", "زائر", "common.warning", "figure"},
      {"1e400", "زائر", "common.warning", "figure"},
      {"10", "   ", "message.save_failed", "اختر العميل أو أدخل اسم الدافع"},
  };
  for (const Case& c : cases) {
    prompts->seen.clear();
    bool still_open = false;
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& d = dynamic_cast<VoucherDialog&>(dialog);
      type_amount(d, QString::fromUtf8(c.amount));
      d.name_input->insert(QString::fromUtf8(c.payer));
      QTest::mouseClick(d.save_button, Qt::LeftButton);
      // A refused form has to stay open with its text untouched, so the user can correct it. The
      // result is noted here, while the dialog exists, and checked after it has gone.
      still_open = d.result() != QDialog::Accepted;
      EXPECT_EQ(d.amount_input->text(), QString::fromUtf8(c.amount)) << "the form stays as typed";
      return d.result();
    };
    QTest::mouseClick(page->add_button, Qt::LeftButton);
    EXPECT_TRUE(still_open) << c.amount;
    ASSERT_EQ(prompts->count("warning"), 1) << c.amount;
    EXPECT_EQ(prompts->last("warning").title, page->tr_text(c.title_key)) << c.amount;
    // The refusal of a figure is checked by its parts: it begins with the field's caption and
    // contains the text as typed, so the user sees which field and which entry are meant. The
    // other cases are compared whole.
    if (QByteArray(c.text) == "figure") {
      // Echoed as typed, under the amount's caption.
      EXPECT_TRUE(prompts->last("warning").text.startsWith(page->tr_text("voucher.amount") + ": "))
          << prompts->last("warning").text.toStdString();
      EXPECT_TRUE(prompts->last("warning").text.contains(QString::fromUtf8(c.amount))) << c.amount;
    } else {
      EXPECT_EQ(prompts->last("warning").text,
                *c.text ? QString::fromUtf8(c.text) : page->tr_text("receipt.enter_amount"))
          << c.amount;
    }
  }
  // Checked after all the refused cases together: none of them left a row.
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM receipt_vouchers"), "0");

  // Arabic-Indic digits count by value; a taken number gets the next free one.
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("أ");
    type_amount(d, "١٢٥");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  // The number is typed over with one that is already taken. The voucher is not refused for it but
  // stored under the next free number, and the message names the number really used.
  on_add([&](VoucherDialog& d) {
    d.number_input->setText("REC-000001");
    d.name_input->insert("ب");
    type_amount(d, "7");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("receipt.saved", {{"number", "REC-000002"}}));
  // With the Arabic decimal and thousands signs.
  on_add([&](VoucherDialog& d) {
    // U+066C separates the thousands and U+066B the decimals, so the text is read as 1234.5, as
    // the last of the three rows shows.
    d.name_input->insert("ج");
    type_amount(d, "١٬٢٣٤٫٥");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(sqlite_cli("SELECT receipt_no || ':' || amount FROM receipt_vouchers ORDER BY id"),
            "REC-000001:125.0\nREC-000002:7.0\nREC-000003:1234.5");
}

// The drawer movement is part of the voucher's own unit of work: when it
// cannot be written nothing is stored and the form stays for another try;
// a second press after a stored voucher never stores another.
TEST_F(VoucherPagesTest, AFailingCashStepStoresNothingAndASavedVoucherIsNeverStoredTwice) {
  const qint64 shift = open_shift();
  const double before = expected_cash(shift);
  // The trigger lets the voucher's own insert go ahead and fails the drawer movement that belongs
  // to it. If the two were written separately, a receipt without its cash would remain.
  sql_exec("CREATE TRIGGER no_movements BEFORE INSERT ON cash_drawer_movements "
           "BEGIN SELECT RAISE(ABORT, 'drawer offline'); END");
  auto page = receipts_page(admin);
  bool open_after_failure = false;
  QString amount_after_failure;
  // Three presses of Save on one form. The first fails at the drawer, and the count of 0 is read
  // before the trigger is dropped, so it shows that the voucher was rolled back too. The second
  // stores it. The third must do nothing, although the button is still there to be clicked.
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& d = dynamic_cast<VoucherDialog&>(dialog);
    d.name_input->insert("زائر");
    type_amount(d, "9");
    QTest::mouseClick(d.save_button, Qt::LeftButton);
    open_after_failure = d.result() != QDialog::Accepted;
    amount_after_failure = d.amount_input->text();
    EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM receipt_vouchers"), "0");
    sql_exec("DROP TRIGGER no_movements");
    QTest::mouseClick(d.save_button, Qt::LeftButton);
    QTest::mouseClick(d.save_button, Qt::LeftButton);
    return d.result();
  };
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_TRUE(open_after_failure);
  EXPECT_EQ(amount_after_failure, "9");
  ASSERT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(prompts->last("warning").title, page->tr_text("message.save_failed"));
  // A library's English sentence reads as the system error in Arabic.
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("refusal.unexpected"));
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM receipt_vouchers"), "1");
  const qint64 id = sql_value("SELECT id FROM receipt_vouchers").toLongLong();
  // One movement and a rise of 9 after three presses: neither the failed attempt nor the extra
  // press has left any cash behind.
  EXPECT_EQ(movements("receipt_voucher", id), "receipt:9.0");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before + 9);
  EXPECT_EQ(prompts->count("information"), 1);
  EXPECT_EQ(page->receipts_table->rowCount(), 1) << "the dialog closed accepted";
}

// The form lists the first 200 customers only, so 205 are created and the one wanted is added
// last. It is missing at first, which proves that the search brings it in and that it was not
// simply listed already.
TEST_F(VoucherPagesTest, TheCustomerListReachesEveryCustomer) {
  for (int i = 0; i < 205; ++i) customer(QStringLiteral("عميل %1").arg(i));
  const qint64 late = customer("آخر العملاء");
  auto page = receipts_page(admin);
  on_add([&](VoucherDialog& d) {
    EXPECT_EQ(d.party_combo->findData(late), -1) << "only the first 200 before a search";
    // The search has to refill the list at once, since the party is picked on the next line
    // without waiting. pick_party fails if the customer is still not there.
    d.party_search->insert("آخر");
    pick_party(d, late);
    type_amount(d, "3");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(sqlite_cli("SELECT customer_id FROM receipt_vouchers"), QString::number(late));
}

// The walk-in customer is named as the program names it, in the interface
// language: in the add form's list and in the receipts list alike.
TEST_F(VoucherPagesTest, TheWalkInCustomerReadsAsTheFormNamesItInTheReceiptsList) {
  const struct {
    const char* language;
    const char* name;
  } cases[] = {{"ar", "عميل نقدي"}, {"en", "Cash Customer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    settings->save_system_setting("app_language", QString::fromLatin1(c.language));
    auto page = receipts_page(admin);
    QString in_form;
    on_add([&](VoucherDialog& d) {
      // The built-in customer is picked by its fixed id, since its name is exactly what changes
      // with the language.
      pick_party(d, WALK_IN_CUSTOMER_ID);
      in_form = d.party_combo->currentText();
      type_amount(d, "7");
    });
    QTest::mouseClick(page->add_button, Qt::LeftButton);
    EXPECT_TRUE(in_form.contains(QString::fromUtf8(c.name))) << in_form.toStdString();
    ASSERT_GE(page->table->rowCount(), 1);
    // Each row is checked, not just the new one. In the English pass the list also holds the
    // receipt saved during the Arabic one, and that too must read "Cash Customer": the name
    // follows the language of the page, not the one in use when the receipt was saved.
    for (int r = 0; r < page->table->rowCount(); ++r)
      EXPECT_EQ(page->table->item(r, 3)->text(), QString::fromUtf8(c.name));
    page->resize(1366, 768);
    page->show();
    QTest::qWait(10);
    prompts->seen.clear();
  }
}

// On screen and by keys: Enter in the party search only searches; the
// voucher is stored by its Save button, once, for the party then chosen.
TEST_F(VoucherPagesTest, EnterInThePartySearchStoresNoVoucher) {
  // Both names begin with "Salem", so one search text serves the receipt form and the payment
  // form.
  const qint64 buyer = customer("Salem Trading");
  const qint64 seller = supplier("Salem Supplies");
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    settings->save_system_setting("app_language", language);
    for (const bool receipt : {true, false}) {
      SCOPED_TRACE((language + (receipt ? " receipt" : " payment")).toStdString());
      const char* table = receipt ? "receipt_vouchers" : "payment_vouchers";
      const qint64 party = receipt ? buyer : seller;
      const qint64 before = sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
      std::unique_ptr<VoucherPage> page;
      if (receipt)
        page = receipts_page(admin);
      else
        page = payments_page(admin);
      on_add([&](VoucherDialog& d) {
        // Key events depend on focus, so the dialog is really shown and made active, and given a
        // moment to settle before keys are sent.
        d.show();
        QApplication::setActiveWindow(&d);
        QTest::qWait(10);
        d.amount_input->setFocus();
        // The typed 40 replaces the selected figure; without the selection it would be added to
        // what the field already holds.
        d.amount_input->selectAll();
        QTest::keyClicks(d.amount_input, "40");
        if (!receipt) QTest::keyClicks(d.name_input, "Salem");
        d.party_search->setFocus();
        QTest::keyClicks(d.party_search, "Salem");
        pick_party(d, party);
        // In a Qt dialog, Enter in a line edit normally presses the default button. The form is
        // complete at this point, so if that happened the voucher would be stored; the checks
        // below are made before on_add clicks Save.
        QTest::keyClick(d.party_search, Qt::Key_Return);
        QTest::qWait(10);
        EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong(), before);
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.stored.has_value());
        EXPECT_EQ(prompts->count("information"), 0);
      });
      QTest::mouseClick(page->add_button, Qt::LeftButton);
      // Exactly one more than before: the click on Save stored the voucher, and Enter had not
      // stored one already.
      EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong(), before + 1);
      // The success message just recorded would break the next round's check that none has
      // appeared yet.
      prompts->seen.clear();
    }
  }
}

// Deletion from the first refusal to the finished removal: no right, no row chosen, a failure in
// the middle, and then success. The same receipt is used throughout, so what each refused step
// left in place is what the next one works on.
TEST_F(VoucherPagesTest, DeletionNeedsTheRightAndRemovesEverythingAtOnce) {
  const qint64 shift = open_shift();
  const double before = expected_cash(shift);
  const qint64 buyer = customer("سالم");
  auto page = receipts_page(admin);
  on_add([&](VoucherDialog& d) {
    pick_party(d, buyer);
    type_amount(d, "100");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  const qint64 id = sql_value("SELECT MAX(id) FROM receipt_vouchers").toLongLong();
  ASSERT_DOUBLE_EQ(expected_cash(shift), before + 100);

  // A clerk without receipts.delete is refused, with or without a row.
  const QVariantMap clerk{{"id", admin.value("id")}, {"username", "clerk"}, {"role_id", 2},
                          {"permissions", QStringList{"receipts.manage"}}};
  // Run with and without a chosen row to fix the order of the checks: the clerk is told about the
  // missing right in both cases and is not first asked to choose a row. No question is asked
  // either.
  for (bool with_row : {false, true}) {
    auto clerk_page = receipts_page(clerk);
    if (with_row) clerk_page->receipts_table->setCurrentCell(0, 1);
    prompts->seen.clear();
    QTest::mouseClick(clerk_page->delete_button, Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية حذف سندات القبض");
    EXPECT_EQ(prompts->count("question"), 0);
  }
  // No current row: told to choose one.
  prompts->seen.clear();
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("receipt.select_first"));

  // A failing deletion leaves movement, voucher and postings in place.
  sql_exec("CREATE TRIGGER keep_vouchers BEFORE DELETE ON receipt_vouchers "
           "BEGIN SELECT RAISE(ABORT, 'locked'); END");
  // The user confirms, and the trigger then stops the voucher's own deletion. The movement, the
  // postings, the row and the expected cash must all be as before, and no audit row may claim a
  // deletion that did not happen.
  page->receipts_table->setCurrentCell(0, 1);
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("refusal.unexpected"));
  EXPECT_EQ(movements("receipt_voucher", id), "receipt:100.0");
  EXPECT_EQ(postings("receipt_voucher", id), "1101:100.0:0.0\n1201:0.0:100.0");
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT COUNT(*) FROM receipt_vouchers WHERE id = %1").arg(id)), "1");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before + 100);
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'receipt_voucher'"), "0");

  // With the trigger gone, the same deletion is tried again. The row chosen earlier is still
  // current after the failure, so it does not have to be selected again.
  sql_exec("DROP TRIGGER keep_vouchers");
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT COUNT(*) FROM receipt_vouchers WHERE id = %1").arg(id)), "0");
  EXPECT_EQ(postings("receipt_voucher", id), "");
  // The cash goes back out as a movement of its own; the receipt's stays.
  EXPECT_EQ(movements("receipt_voucher", id), "receipt:100.0\ncash_out:100.0");
  EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT COUNT(*) FROM customer_transactions WHERE reference_type = "
                                      "'receipt_voucher' AND reference_id = %1").arg(id)),
            "0");
  // The reversing movement of 100 takes back what the receipt added, so the shift expects what it
  // did before the receipt was made.
  EXPECT_DOUBLE_EQ(expected_cash(shift), before);
  // Exactly one audit row, naming the voucher by its number, since the row it refers to is gone.
  // The old amount is written with three decimals, 100.000, and the user is the one who pressed
  // Delete.
  EXPECT_EQ(sqlite_cli("SELECT action || '|' || entity_no || '|' || description || '|' || old_value || '|' || user_id "
                       "FROM audit_logs WHERE entity_type = 'receipt_voucher'"),
            "delete|REC-000001|حذف سند قبض|100.000|" + admin.value("id").toString());
  EXPECT_EQ(page->receipts_table->rowCount(), 0);
}

// A deletion whose answer is lost (stored there, then the main device
// stopped) or whose request never arrived is not told failed, nor done: the
// box names the receipt voucher at hand in either language. Pressed again
// once the main device is back, it is done (the list refreshed, its total
// what is left) and recorded once, whichever way the first one ended.
TEST_F(VoucherPagesTest, ADeletionWhoseAnswerIsLostIsToldAsItEnded) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  const StoppingMainDevice main_device;
  // The lost answer and the request that never arrived look the same to the user and bring the
  // same box. They differ only in whether the row is already gone, which `deleted_there` states
  // for the check made once the main device is back.
  const struct {
    const char* language;
    CommitLoss loss;
    bool deleted_there;
  } cases[] = {{"ar", CommitLoss::AnswerLost, true},
               {"en", CommitLoss::AnswerLost, true},
               {"en", CommitLoss::NeverArrived, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.deleted_there ? " answer lost" : " never arrived"));
    settings->save_system_setting("app_language", c.language);
    // Leaves the list with just the two receipts made below. Audit rows of earlier cases stay,
    // which is why the audit count further down asks for one voucher's id.
    sql_exec("DELETE FROM receipt_vouchers");
    for (const char* amount : {"20", "37"}) {
      on_add([&](VoucherDialog& d) {
        d.name_input->insert("زائر");
        type_amount(d, amount);
      });
      auto adding = receipts_page(admin);
      QTest::mouseClick(adding->add_button, Qt::LeftButton);
    }
    auto page = receipts_page(admin);
    ASSERT_EQ(page->receipts_table->rowCount(), 2);
    int row = 0;
    while (page->receipts_table->item(row, 4)->text() != "20.00") ++row;
    const qint64 id = page->receipts_table->item(row, 0)->text().toLongLong();
    const QString number = page->receipts_table->item(row, 1)->text();
    page->receipts_table->setCurrentCell(row, 1);
    // Adding the receipts may have brought warnings of its own, so the deletion is judged by how
    // many are added to this count.
    const int warnings = prompts->count("warning");
    // Set immediately before the deletion, since it applies to the next commit, whichever that is.
    StoppingMainDevice::lose_next_commit(c.loss);
    prompts->answers = {true};
    QTest::mouseClick(page->delete_button, Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    EXPECT_EQ(prompts->last("warning").title, page->tr_text("kept_change.unconfirmed_title"));
    EXPECT_EQ(prompts->last("warning").text,
              page->tr_text("kept_change.delete",
                            {{"document", page->tr_text("kept_change.receipt_vouchers", {{"number", number}})}}));
    StoppingMainDevice::switch_on();
    // The real state behind the box: the row is gone if only the answer was lost and still there
    // if the request never arrived.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers WHERE id = ?", {id}).toInt(), c.deleted_there ? 0 : 1);

    // The same row is pressed again without being chosen anew. Deleting a voucher that is already
    // gone must count as done here and not be refused as missing, so no further warning may
    // appear.
    prompts->answers = {true};
    QTest::mouseClick(page->delete_button, Qt::LeftButton);
    EXPECT_EQ(prompts->count("warning"), warnings + 1) << prompts->last("warning").text.toStdString();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 1);
    // One audit row in both cases: the second press neither adds another for a deletion already
    // recorded nor goes without one when it is the press that deletes.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM audit_logs WHERE action = 'delete' AND entity_type = 'receipt_voucher' "
                        "AND entity_id = ?",
                        {id})
                  .toInt(),
              1);
    ASSERT_EQ(page->receipts_table->rowCount(), 1);
    EXPECT_EQ(page->summary_label->text(), page->tr_text("voucher.total") + ": 37.00");
  }
}

// The opposite movement to a deleted receipt: the 20 paid out returns as "cash_in", the payment's
// own movement stays in the drawer's record, and the shift ends where it began.
TEST_F(VoucherPagesTest, PaymentDeletionGivesTheCashBack) {
  const qint64 shift = open_shift();
  const double before = expected_cash(shift);
  auto page = payments_page(admin);
  on_add([&](VoucherDialog& d) {
    d.name_input->insert("كهرباء");
    type_amount(d, "20");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  ASSERT_DOUBLE_EQ(expected_cash(shift), before - 20);
  page->payments_table->setCurrentCell(0, 2);
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM payment_vouchers"), "0");
  EXPECT_EQ(sqlite_cli("SELECT movement_type || ':' || amount FROM cash_drawer_movements "
                       "WHERE reference_type = 'payment_voucher' ORDER BY id"),
            "payment:20.0\ncash_in:20.0");
  EXPECT_DOUBLE_EQ(expected_cash(shift), before);
  EXPECT_EQ(sqlite_cli("SELECT description FROM audit_logs WHERE entity_type = 'payment_voucher'"), "حذف سند صرف");
}

// A shift once closed keeps what it counted: the deleted voucher's cash goes
// back through the deleting user's open shift, or the deletion waits for one.
TEST_F(VoucherPagesTest, DeletingAfterTheShiftClosedLeavesThatShiftAsItWas) {
  const qint64 user_id = admin.value("id").toLongLong();
  // `counter` is the reversing movement and `expected_after` what the new shift then expects.
  // Opening with 50, a deleted receipt of 100 takes it to -50 and a deleted payment of 100 to 150,
  // since the voucher's own movement belongs to the closed shift.
  struct Case {
    bool receipt;
    QString counter;
    double expected_after;  // the new shift opens with 50
  } cases[] = {{true, "cash_out:100.0", -50.0}, {false, "cash_in:100.0", 150.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipt ? "receipt" : "payment");
    const QString kind = c.receipt ? "receipt_voucher" : "payment_voucher";
    open_shift();
    auto receipts_list = receipts_page(admin);
    auto payments_list = payments_page(admin);
    on_add([&](VoucherDialog& d) {
      d.name_input->insert("كهرباء");
      type_amount(d, "100");
    });
    QTest::mouseClick(c.receipt ? receipts_list->add_button : payments_list->add_button, Qt::LeftButton);
    const qint64 id = sql_value(QStringLiteral("SELECT MAX(id) FROM %1").arg(c.receipt ? "receipt_vouchers" : "payment_vouchers"))
                          .toLongLong();
    cashier->close_session(user_id, 0);
    // Whole tables are kept as text, so a change in any column of the closed shift or of an
    // existing movement would show, not only one in the amounts.
    const QString shifts = sqlite_cli("SELECT * FROM cashier_sessions ORDER BY id");
    const QString moved = sqlite_cli("SELECT * FROM cash_drawer_movements ORDER BY id");

    // Each press uses a new page, so the list is read afresh after the shift has been opened or
    // closed. The voucher made last is on the first row, and the table is reached through the page
    // type because each page has its own.
    const auto press_delete = [&] {
      auto page = c.receipt ? std::unique_ptr<VoucherPage>(receipts_page(admin))
                            : std::unique_ptr<VoucherPage>(payments_page(admin));
      if (c.receipt) static_cast<ReceiptsPage&>(*page).receipts_table->setCurrentCell(0, 1);
      else static_cast<PaymentsPage&>(*page).payments_table->setCurrentCell(0, 2);
      prompts->answers = {true};
      QTest::mouseClick(page->delete_button, Qt::LeftButton);
    };
    // With no shift open there is nowhere for the cash to go, so the deletion is refused outright:
    // no movement is added and the voucher keeps its postings.
    press_delete();
    EXPECT_EQ(prompts->last("warning").text, "لا توجد وردية مفتوحة");
    EXPECT_EQ(sqlite_cli("SELECT * FROM cash_drawer_movements ORDER BY id"), moved);
    EXPECT_EQ(postings(kind, id).isEmpty(), false);

    const qint64 next = open_shift();
    press_delete();
    EXPECT_EQ(postings(kind, id), "");
    // With the new shift's rows left out, both tables must read exactly as they did before the
    // deletion. The reversing movement is therefore in the new shift, and the closed one keeps its
    // figures.
    EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT * FROM cashier_sessions WHERE id <> %1 ORDER BY id").arg(next)), shifts);
    EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT * FROM cash_drawer_movements WHERE session_id <> %1 ORDER BY id").arg(next)),
              moved);
    EXPECT_EQ(sqlite_cli(QStringLiteral("SELECT movement_type || ':' || amount FROM cash_drawer_movements "
                                        "WHERE session_id = %1 AND reference_id = %2 AND reference_type = '%3'")
                             .arg(next)
                             .arg(id)
                             .arg(kind)),
              c.counter);
    EXPECT_DOUBLE_EQ(expected_cash(next), c.expected_after);
    // Closed so that the next case can open a shift of its own and begin from the same position.
    cashier->close_session(user_id, 0);
  }
}


// Runs a command and gives its standard output.
QString run(const QString& program, const QStringList& arguments) {
  // Waits up to 30 seconds. A program that cannot be started gives an empty string, just like one
  // that prints nothing, and what it writes to standard error is not returned.
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The voucher drawn into a PDF file; returns its path.
QString draw_to_pdf(VoucherPage& page, const VoucherPrintData& voucher, const QString& name) {
  // The printer comes from the page class itself, so paper size and direction are those of real
  // printing; only the output is turned into a file. The pointer returned is owned here and
  // released at the end.
  std::unique_ptr<QPrinter> printer(VoucherPage::_printer());
  // A folder of this run's own: test programs running at once each draw
  // the same file names.
  static QTemporaryDir own;
  // With TARNU_SHOT_DIR set, the files go there and remain to be looked at. Otherwise they go to a
  // temporary folder that is static, so it lasts for all calls in this run and the returned paths
  // stay valid.
  const QString dir = qEnvironmentVariableIsSet("TARNU_SHOT_DIR") ? qEnvironmentVariable("TARNU_SHOT_DIR")
                                                                   : own.path();
  const QString path = QDir(dir).filePath(name);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(path);
  page._render(printer.get(), voucher);
  return path;
}

// pdftotext joins the glyphs of an Arabic run in visual order; compare
// without spaces and in both orders.
bool pdf_has(const QString& text, const QString& wanted) {
  // Compatibility normalisation turns the joined letter shapes that a PDF may hold back into plain
  // Arabic letters, without which they would not compare equal to the wanted text.
  QString flat = text.normalized(QString::NormalizationForm_KC);
  // Invisible direction marks are dropped and then white space, because both can stand between
  // letters that belong together.
  flat.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}]")));
  flat.remove(QRegularExpression(QStringLiteral("\\s")));
  QString want = wanted;
  want.remove(QRegularExpression(QStringLiteral("\\s")));
  // The wanted text is sought forwards and backwards: "Paid To:" matches as "PaidTo:" or as
  // ":oTdiaP". Spaces are taken out of both sides, so a match says nothing about word spacing.
  QString reversed(want.size(), QChar());
  std::reverse_copy(want.begin(), want.end(), reversed.begin());
  return flat.contains(want) || flat.contains(reversed);
}

// Draws real vouchers to PDF and reads them back with the pdfinfo, pdftotext and pdfimages tools.
// It covers the page size, the texts in both languages, the shop's clock, a good and an unreadable
// logo, and the payment voucher as the receipt's twin.
TEST_F(VoucherPagesTest, TheVoucherIsDrawnOnAnA5LandscapePage) {
  Record store = settings->get_store_settings();
  // With no currency set, the voucher shows "ر.ع", which is among the texts looked for below. The
  // payment voucher later checks that a currency which is set, SAR, is used instead.
  store.insert("currency", "");
  store.insert("store_name", "Test Shop");
  settings->save_store_settings(testing::acting_administrator(), store);
  // A 20x10 red picture as the logo.
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(Qt::red);
  // The picture is written as PNG into memory and stored as base64 text, the form in which the
  // settings keep a logo.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  settings->save_system_setting("store_logo_base64", QString::fromLatin1(png.toBase64()));
  settings->save_system_setting("show_logo_in_print", "1");

  // Inserted by SQL to fix the date, which the form would have taken from the clock. 22:30 is
  // chosen because the stored time is UTC and the day changes when it is shown in Muscat.
  sql_exec("INSERT INTO receipt_vouchers (receipt_no, receipt_date, payer_name, amount, payment_method, "
           "reference_no, notes, warehouse_id) VALUES ('REC-000777', '2026-03-01 22:30:00', 'Zaid', 12.5, 'نقد', "
           "'', 'Rent', 1)");
  // The zone is changed for the whole process, and tzset makes the C library take it up. The old
  // value is kept so that later tests are not left in another zone.
  const QByteArray old_tz = qgetenv("TZ");
  qputenv("TZ", "Asia/Muscat");
  tzset();
  auto page = receipts_page(admin);
  ASSERT_EQ(page->receipts_table->rowCount(), 1);
  // The shop's clock, in the list and on paper: 22:30 UTC is the next day in Muscat.
  EXPECT_EQ(page->receipts_table->item(0, 2)->text(), QStringLiteral("\u200E2026-03-02 02:30:00\u200E"));
  // The print data is gathered while the zone is still changed, so its date is already the shop's.
  // Drawing happens after the zone is put back and uses that finished text.
  const VoucherPrintData receipt = page->_selected_print_data();  // the only row, no current cell
  // A variable that was not set before is removed again and not left as an empty string.
  if (old_tz.isEmpty()) qunsetenv("TZ");
  else qputenv("TZ", old_tz);
  tzset();
  EXPECT_EQ(receipt.value("date").toString(), "2026/03/02");
  EXPECT_EQ(receipt.value("payer_name").toString(), "Zaid");
  EXPECT_EQ(receipt.value("reference_no").toString(), "");

  const QString pdf = draw_to_pdf(*page, receipt, "receipt_voucher.pdf");
  const QString info = run("pdfinfo", {pdf});
  // A5 across: Qt's PDF writer rounds the media box to whole points
  // (595.28 x 419.53 becomes 595 x 420).
  EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x (420|419\\.5\\d*) pts \\(A5\\)")))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n")));
  const QString text = run("pdftotext", {"-layout", pdf, "-"});
  // Texts from each part of the voucher in both languages: titles, amount with currency, date,
  // number, payer, notes, signatures and the line at the foot with the shop's name.
  for (const QString& wanted : {QStringLiteral("RECEIPT VOUCHER"), QStringLiteral("سند قبض"),
                                QStringLiteral("12.50"), QStringLiteral("ر.ع"), QStringLiteral("2026/03/02"),
                                QStringLiteral("REC-000777"), QStringLiteral("Received From:"),
                                QStringLiteral("Zaid"), QStringLiteral("Rent"), QStringLiteral("المحاسب"),
                                QStringLiteral("المستلم"), QStringLiteral("المدير"), QStringLiteral("Accountant"),
                                QStringLiteral("Receiver"), QStringLiteral("Manager"),
                                QStringLiteral("Computer Generated | Test Shop | 2026/03/02"), QStringLiteral("Test Shop")})
    EXPECT_TRUE(pdf_has(text, wanted)) << wanted.toStdString() << "\n" << text.toStdString();
  // The tool lists one line per picture, beginning with the page number. One such line for page 1
  // means the logo was drawn, and drawn once.
  const QString images = run("pdfimages", {"-list", pdf});
  EXPECT_EQ(images.count(QRegularExpression("\\n\\s+1\\s+\\d+ image")), 1) << images.toStdString();

  // A logo that is no picture is left out; the voucher is drawn all the same.
  settings->save_system_setting("store_logo_base64", "not-a-picture");
  const QString plain = draw_to_pdf(*page, receipt, "receipt_voucher_bad_logo.pdf");
  EXPECT_TRUE(pdf_has(run("pdftotext", {plain, "-"}), "RECEIPT VOUCHER"));
  EXPECT_EQ(run("pdfimages", {"-list", plain}).count(QRegularExpression("\\n\\s+1\\s+\\d+ image")), 0);

  // The twin: payee label and title, the currency as set.
  store.insert("currency", "SAR");
  settings->save_store_settings(testing::acting_administrator(), store);
  // The method here is neither cash nor a transfer, and the voucher has a payee's name in place of
  // a supplier. Being the only row, it is again taken without being chosen.
  sql_exec("INSERT INTO payment_vouchers (payment_no, payee_name, amount, payment_method, warehouse_id) "
           "VALUES ('PAY-000042', 'Noor', 3, 'شيك', 1)");
  auto payments_view = payments_page(admin);
  const QString twin = run("pdftotext", {draw_to_pdf(*payments_view, payments_view->_selected_print_data(),
                                                     "payment_voucher.pdf"), "-"});
  for (const QString& wanted : {QStringLiteral("PAYMENT VOUCHER"), QStringLiteral("Paid To:"),
                                QStringLiteral("Noor"), QStringLiteral("3.00"), QStringLiteral("SAR"),
                                QStringLiteral("Payee"), QStringLiteral("PAY-000042")})
    EXPECT_TRUE(pdf_has(twin, wanted)) << wanted.toStdString() << "\n" << twin.toStdString();
}

// Which voucher the two buttons act on, and what the user is told when there is none. Unlike the
// single row of the A5 test, two rows leave the choice open, so the page must ask for one and not
// guess.
TEST_F(VoucherPagesTest, PreviewAndPrintChooseTheRowAndReportFailures) {
  sql_exec("INSERT INTO receipt_vouchers (receipt_no, payer_name, amount, payment_method, warehouse_id) "
           "VALUES ('REC-000010', 'A', 1, 'نقد', 1), ('REC-000011', 'B', 2, 'نقد', 1)");
  auto page = receipts_page(admin);
  // Two rows and no current one: nothing is chosen, no dialog opens.
  int dialogs = 0;
  // Counts the dialogs that reach the prompter and cancels each. The count must stay 0 while no
  // row is chosen, so the refusal comes before any dialog is made.
  prompts->on_dialog = [&](QDialog&) {
    ++dialogs;
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(page->preview_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page->tr_text("receipt.preview_failed"));
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("receipt.select_first"));
  QTest::mouseClick(page->print_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page->tr_text("receipt.print_failed"));
  EXPECT_EQ(dialogs, 0);

  // The preview draws the chosen voucher; a cancelled print draws nothing.
  page->receipts_table->setCurrentCell(1, 1);
  // Clears the two refusals above, so that the later check for no warnings covers only the preview
  // and the cancelled print.
  prompts->seen.clear();
  QString drawn;
  const QTemporaryDir drawn_into;  // this run's own: tests may run side by side
  const QString drawn_pdf = drawn_into.filePath(QStringLiteral("preview_voucher.pdf"));
  prompts->on_dialog = [&](QDialog& dialog) {
    ++dialogs;
    // The preview is not shown. Emitting its paint signal with a PDF printer makes the page draw
    // just as it would for the preview window, and the file can then be read. The print dialog is
    // not of this type, so it is only counted and cancelled.
    if (auto* preview = qobject_cast<QPrintPreviewDialog*>(&dialog)) {
      drawn = preview->windowTitle();
      QPrinter pdf(QPrinter::HighResolution);
      pdf.setOutputFormat(QPrinter::PdfFormat);
      pdf.setOutputFileName(drawn_pdf);
      emit preview->paintRequested(&pdf);
    }
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(page->preview_button, Qt::LeftButton);
  EXPECT_EQ(drawn, page->tr_text("receipt.title"));
  // The second row was chosen, and the drawn voucher is REC-000010, so the current row is used and
  // not the first one.
  EXPECT_TRUE(pdf_has(run("pdftotext", {drawn_pdf, "-"}), "REC-000010"));
  QTest::mouseClick(page->print_button, Qt::LeftButton);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(prompts->count("warning"), 0);

  // The voucher was deleted meanwhile.
  sql_exec("DELETE FROM receipt_vouchers");
  // The page still lists the row, since it was deleted behind its back. The voucher is read again
  // from the database when printing, so the user is told that it no longer exists and no stale
  // copy is printed.
  QTest::mouseClick(page->print_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "سند القبض غير موجود");
}

// A page that cannot load its list must still come into being. The user gets one box with the
// reason, and the page is left with an empty table instead of an exception leaving its
// constructor.
TEST_F(VoucherPagesTest, AFailedConstructionShowsOneErrorBox) {
  sql_exec("DROP TABLE payment_vouchers");
  auto page = payments_page(admin);
  ASSERT_EQ(prompts->count("critical"), 1);
  EXPECT_EQ(prompts->last("critical").title, "Error");
  EXPECT_TRUE(prompts->last("critical").text.startsWith("Failed to load payments page:\n"));
  EXPECT_EQ(page->payments_table->rowCount(), 0);
}

// At 1366x768, in Arabic and in English, no text of the pages or of the add
// dialogs is cut off. With TARNU_SHOT_DIR set the views are saved as PNG.
TEST_F(VoucherPagesTest, NoClippedTextInEitherLanguage) {
  // The measurements below mean something only with the program's own look applied, since the
  // widths of texts depend on it.
  testing::apply_program_look();
  const qint64 buyer = customer("مؤسسة الخليج للتجارة والمقاولات");
  // Long names, a reference and a note, so that the cells are measured with the kind of content
  // that tends not to fit.
  receipts->create_receipt(tarnu::testing::acting_administrator(), {{"customer_id", buyer},
                                                                    {"amount", 1250.5},
                                                                    {"payment_method", "نقد"},
                                                                    {"reference_no", "CHQ-99812"},
                                                                    {"notes", "دفعة من حساب فاتورة مارس"}});
  payments->create_payment(
      tarnu::testing::acting_administrator(),
      {{"payee_name", "شركة الكهرباء"}, {"amount", 310}, {"payment_method", "تحويل بنكي"}});
  const QString shots = qEnvironmentVariable("TARNU_SHOT_DIR");
  // Saves a picture only when a folder was given, so ordinary runs leave no files behind.
  const auto shoot = [&](QWidget& widget, const QString& name) {
    if (!shots.isEmpty()) widget.grab().save(QDir(shots).filePath(name + ".png"));
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    settings->save_system_setting("app_language", language);
    std::unique_ptr<VoucherPage> pages[] = {receipts_page(admin), payments_page(admin)};
    for (auto& page : pages) {
      page->resize(1366, 700);
      page->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
      const QString name = page->side.reference + "_" + language;
      EXPECT_EQ(testing::clipped_texts(page.get()), QStringList()) << name.toStdString();
      // Every header fits its column.
      QHeaderView* header = page->table->horizontalHeader();
      // Column 0 is the hidden id and is left out. The 8 pixels added to the caption's width stand
      // for the space around it, so a header that just touches its border also fails.
      for (int c = 1; c < 8; ++c) {
        const QString text = page->table->horizontalHeaderItem(c)->text();
        EXPECT_LE(header->fontMetrics().horizontalAdvance(text) + 8, header->sectionSize(c))
            << name.toStdString() << " " << text.toStdString();
      }
      shoot(*page, name);
      // The add dialog is shown for real, because widths are final only after layout. It is
      // measured, drawn if wanted, and then cancelled, so no voucher is added between the
      // languages.
      prompts->on_dialog = [&](QDialog& dialog) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(testing::clipped_texts(&dialog), QStringList()) << name.toStdString();
        for (QLineEdit* line : dialog.findChildren<QLineEdit*>()) {
          // Placeholder texts are measured separately here, with 12 pixels to spare; a field
          // without one has nothing to measure.
          if (line->placeholderText().isEmpty()) continue;
          EXPECT_LE(line->fontMetrics().horizontalAdvance(line->placeholderText()) + 12, line->width())
              << name.toStdString() << " " << line->placeholderText().toStdString();
        }
        shoot(dialog, name + "_add");
        return int(QDialog::Rejected);
      };
      QTest::mouseClick(page->add_button, Qt::LeftButton);
    }
  }
}

// The services' audited deletion refuses ids that name no voucher and
// writes nothing for them; the audit row takes the stored figures.
TEST_F(VoucherPagesTest, AuditedDeletionChecksTheVoucher) {
  // A real voucher that the refused ids must leave alone; it is deleted at the end to show the
  // audit row of a deletion that does succeed.
  const Record kept =
      receipts->create_receipt(tarnu::testing::acting_administrator(),
                               {{"payer_name", "x"}, {"amount", 2.25}, {"payment_method", "شبكة"}});
  struct Case {
    qint64 id;
    const char* receipt_error;
    const char* payment_error;
  };
  // 0 and -4 can name no voucher and are answered with the request to choose one. 999999 could be
  // an id but has no row, so it is told as not existing.
  const Case cases[] = {{0, "اختر سند القبض", "اختر سند الصرف"},
                        {-4, "اختر سند القبض", "اختر سند الصرف"},
                        {999999, "سند القبض غير موجود", "سند الصرف غير موجود"}};
  for (const Case& c : cases) {
    // Reaching ADD_FAILURE means the deletion was accepted. Only a UserError is caught, so an
    // error of another kind escapes and fails the test as well.
    try {
      receipts->delete_receipt(c.id, admin.value("id").toLongLong());
      ADD_FAILURE() << c.id;
    } catch (const UserError& error) {
      EXPECT_EQ(error.message(), QString::fromUtf8(c.receipt_error));
    }
    try {
      payments->delete_payment(c.id, admin.value("id").toLongLong());
      ADD_FAILURE() << c.id;
    } catch (const UserError& error) {
      EXPECT_EQ(error.message(), QString::fromUtf8(c.payment_error));
    }
  }
  // Both kinds of voucher are covered by the pattern: six refused deletions have written nothing
  // to the audit log.
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM audit_logs WHERE entity_type LIKE '%voucher'"), "0");
  receipts->delete_receipt(kept.value("id").toLongLong(), admin.value("id").toLongLong());
  // The audit row is built from the stored voucher and user: 2.25 appears as "2.250" beside the
  // voucher's number, and the new value holds the full name of the user who deleted it.
  EXPECT_EQ(sqlite_cli("SELECT entity_no || '|' || old_value || '|' || new_value FROM audit_logs "
                       "WHERE entity_type = 'receipt_voucher'"),
            kept.value("receipt_no").toString() + "|2.250|المدير");
}

// The shell finds a page by its name, so an unregistered page could not be opened although its own
// tests pass.
TEST_F(VoucherPagesTest, RegisteredAsTheTwoVoucherPages) {
  EXPECT_TRUE(bool(page_factory("receipts")));
  EXPECT_TRUE(bool(page_factory("payments")));
}

// The list is narrowed by two things at once, the user's default warehouse and the search text,
// and the total must follow what is left. Two receipts share a payer but lie in different
// warehouses, so a search by name alone cannot hide a missing warehouse filter.
TEST_F(VoucherPagesTest, SearchFiltersTheListAndTheTotalAndTheWarehouseLimitsIt) {
  // The warehouse with id 2 may already be there, and the statement then leaves it as it is.
  sql_exec("INSERT OR IGNORE INTO warehouses (id, name) VALUES (2, 'فرع الشمال')");
  for (const auto& [payer, amount, warehouse] :
       {std::tuple{"علي", 10.0, 1}, std::tuple{"منى", 2.5, 1}, std::tuple{"علي", 4.0, 2}})
    receipts->create_receipt(
        tarnu::testing::acting_administrator(),
        {{"payer_name", payer}, {"amount", amount}, {"payment_method", "نقد"}, {"warehouse_id", warehouse}});
  QVariantMap in_main = admin;
  // Only this copy of the user has a default warehouse. The plain `admin` has none and sees all
  // three receipts at the end.
  in_main.insert("default_warehouse_id", 1);
  auto page = receipts_page(in_main);
  EXPECT_EQ(page->receipts_table->rowCount(), 2);
  // Part of a number is enough to match: "0002" finds the second receipt, and the total falls to
  // its 2.50.
  QTest::keyClicks(page->search_input, "0002");
  ASSERT_EQ(page->receipts_table->rowCount(), 1);
  EXPECT_EQ(page->summary_label->text(), page->tr_text("voucher.total") + ": 2.50");
  // Spaces alone count as no search, so both receipts of the warehouse come back.
  page->search_input->setText("   ");
  EXPECT_EQ(page->receipts_table->rowCount(), 2);
  page->search_input->setText("علي");
  // 10.00 and not 14.00: the other receipt of the same payer is in warehouse 2 and stays out of
  // the sum.
  EXPECT_EQ(page->summary_label->text(), page->tr_text("voucher.total") + ": 10.00");
  // Every warehouse without a default one.
  EXPECT_EQ(receipts_page(admin)->receipts_table->rowCount(), 3);
}

// A receipt's amount with an exponent or a third decimal is refused as typed,
// naming the field, in either language; no voucher is stored.
TEST_F(VoucherPagesTest, AnExponentOrAThirdDecimalInAReceiptIsRefusedAsTyped) {
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    settings->save_system_setting("app_language", language);
    const Translator shown(language);
    auto page = receipts_page(admin);
    // Four texts that look like figures but are no amount to be guessed at: an exponent, a third
    // decimal, a space between the digits, and a run of thirteen digits. Each must come back in
    // the message exactly as typed.
    for (const QString typed : {QStringLiteral("1e5"), QStringLiteral("12.345"), QStringLiteral("1 500"),
                                QStringLiteral("6281000000011")}) {
      SCOPED_TRACE(language.toStdString() + " " + typed.toStdString());
      prompts->seen.clear();
      // Takes the field's text after the refusal, while the dialog still exists. It must equal
      // what was typed, neither rounded nor cleared, so that the user can correct it.
      QString left;
      prompts->on_dialog = [&](QDialog& dialog) {
        auto& d = dynamic_cast<VoucherDialog&>(dialog);
        type_amount(d, typed);
        d.name_input->insert(QStringLiteral("زائر"));
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        left = d.amount_input->text();
        return d.result();
      };
      QTest::mouseClick(page->add_button, Qt::LeftButton);
      ASSERT_EQ(prompts->count("warning"), 1);
      const QString text = prompts->last("warning").text;
      // The caption is taken from a translator in the language under test, so the check also fails
      // if the page answers in the other one.
      EXPECT_TRUE(text.startsWith(shown.text(QStringLiteral("voucher.amount")) + ": ")) << text.toStdString();
      EXPECT_TRUE(text.contains(typed)) << text.toStdString();
      EXPECT_EQ(left, typed);
      EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM receipt_vouchers"), "0");
    }
  }
}

}  // namespace
}  // namespace tarnu
