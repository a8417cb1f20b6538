// The checkout half of the sale window with a real prepared database:
// completion from the payment pad with every stored effect, the cashier
// shift, the cash drawer, the print choice, errors after the sale, parking
// and recall, the customer by phone, rights and the reprint.

#include <QDir>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>

#include "support/linked_device.h"
#include "accounting_pos/config.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/platform/raw_printer.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/device_language.h"
#include "support/shown_text_check.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "ui/pos/pos_dialog_test.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu::testing {
namespace {

class PosCheckoutTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    port = std::make_shared<RecordingRawPrinterPort>();
    set_raw_printer_port(port);
  }
  void TearDown() override {
    set_raw_printer_port(nullptr);
    set_pos_price_inquiry_factory(nullptr);
    set_pos_settings_dialog_factory(nullptr);
    PosTest::TearDown();
  }

  static void activate(PosDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QTest::qWait(10);
  }

  // Customers stored directly: the list reads plain names as they are.
  static void bulk_customers(int how_many) {
    local_session([&](Connection& c) {
      for (int i = 1; i <= how_many; ++i) {
        c.execute(QStringLiteral("INSERT INTO customers (code, name, phone, warehouse_id) VALUES (?, ?, ?, 1)"),
                  {QStringLiteral("B%1").arg(i, 4, 10, QChar('0')), QStringLiteral("زبون %1").arg(i),
                   QStringLiteral("0500%1").arg(i, 6, 10, QChar('0'))});
      }
    });
  }

  static qint64 id_of_customer(const QString& code) {
    return to_int(sql_value("SELECT id FROM customers WHERE code = ?", {code}));
  }

  std::shared_ptr<RecordingRawPrinterPort> port;
};

TEST_F(PosCheckoutTest, AScannedSaleIsPaidOnThePadAndStoredWithAllItsEffects) {
  set_setting("require_cashier_session", "1");
  set_setting("pos_cash_drawer_enabled", "1");
  set_setting("pos_open_drawer_after_cash_sale", "1");
  set_setting("pos_default_printer", "Till");
  const qint64 milk = product("100", "حليب", 10, 20);
  const qint64 rice = product("200", "أرز", 20, 20, "6281000000026");
  const qint64 tea = product("300", "شاي", 5, 20);
  const qint64 buyer = customer("ليلى", "0551234567");
  log->amount_answer = 100;
  log->print_choice = PosPrompts::PrintChoice::Preview;

  auto dialog = open();
  activate(*dialog);
  const QString number = dialog->current_invoice_no;

  // F1 opens the cashier's own shift with its opening amount.
  QTest::keyClick(dialog->barcode_input, Qt::Key_F1);
  ASSERT_EQ(count("cashier_sessions", "user_id = ? AND status = 'open'", {cashier_id}), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT opening_amount FROM cashier_sessions")), 100.0);

  // The customer by phone.
  keys.by_hand("0551234567", true, dialog->customer_phone_input);  // typed by hand
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), buyer);
  QTest::qWait(120);  // Enter outside the code field may open the pad; let it settle
  if (dialog->quick_payment_dialog) dialog->quick_payment_dialog->hide();
  dialog->barcode_input->setFocus();

  for (const char* code : {"100", "6281000000026", "300"}) {
    scan(*dialog, code);
    clock_now += 1;
  }
  ASSERT_EQ(dialog->invoice_table->rowCount(), 3);
  EXPECT_EQ(dialog->total_label->text(), "35.000");

  // Enter on the empty code field opens the pad; the cashier types 50.
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
  QTest::qWait(150);
  QuickPaymentDialog* pad = dialog->quick_payment_dialog;
  ASSERT_NE(pad, nullptr);
  ASSERT_TRUE(pad->isVisible());
  keys.by_hand("50", false, pad->paid_value);
  EXPECT_EQ(dialog->paid_input->text(), "50");
  EXPECT_EQ(dialog->change_due_label->text(), "15.000");
  keys.press(Qt::Key_Return, "\r", kHandKeyMs, pad->paid_value);
  QTest::qWait(20);

  // Stored once, with its lines, stock, payment, journal, shift cash and points.
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  ASSERT_EQ(count("sales_invoices"), 1);
  const Record sale = sql_rows("SELECT * FROM sales_invoices").first();
  EXPECT_EQ(sale.value("invoice_no").toString(), number);
  EXPECT_EQ(sale.value("customer_id").toLongLong(), buyer);
  EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 35.0);
  EXPECT_DOUBLE_EQ(sale.value("paid").toDouble(), 35.0);
  EXPECT_DOUBLE_EQ(sale.value("remaining").toDouble(), 0.0);
  EXPECT_EQ(sale.value("created_by_user_id").toLongLong(), cashier_id);
  EXPECT_EQ(count("sales_invoice_items", "invoice_id = ?", {sale.value("id")}), 3);
  EXPECT_DOUBLE_EQ(balance(milk, 1), 19.0);
  EXPECT_DOUBLE_EQ(balance(rice, 1), 19.0);
  EXPECT_DOUBLE_EQ(balance(tea, 1), 19.0);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(amount) FROM sales_payments")), 35.0);
  EXPECT_EQ(count("journal_entries", "reference_type = 'sales_invoice' AND reference_id = ?", {sale.value("id")}), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'sale'")), 35.0);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT expected_amount FROM cashier_sessions")), 135.0);
  EXPECT_EQ(to_int(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {buyer})), 35);

  // The drawer pulse went to the till's printer as one raw job.
  ASSERT_EQ(port->jobs().size(), 1);
  EXPECT_EQ(port->jobs()[0].printer_name, "Till");
  EXPECT_EQ(port->jobs()[0].bytes, QByteArray("\x1b\x70\x00\x19\xfa", 5));

  // The print choice was offered; the preview shows the stored sale.
  ASSERT_EQ(log->print_questions.size(), 1);
  EXPECT_TRUE(log->print_questions[0].contains(number));
  EXPECT_FALSE(log->print_questions[0].contains("لم تسجل حركة صندوق"));
  ASSERT_EQ(output->previewed.size(), 1);
  EXPECT_EQ(output->previewed[0].value("printed_by").toString(), "سالم الكاشير");
  EXPECT_DOUBLE_EQ(output->previewed[0].value("change").toDouble(), 15.0);
  EXPECT_EQ(output->previewed[0].value("items").toList().size(), 3);

  // A fresh invoice under the walk-in customer.
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_NE(dialog->current_invoice_no, number);
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), WALK_IN_CUSTOMER_ID);

  // F1 again reports the open shift instead of opening a second one.
  QTest::keyClick(dialog->barcode_input, Qt::Key_F1);
  EXPECT_EQ(count("cashier_sessions"), 1);
  EXPECT_TRUE(log->informations.last().contains("CSH-")) << log->informations.last().toStdString();
}

TEST_F(PosCheckoutTest, FinishIsRefusedForAnEmptyCartNoShiftOrARefusedSale) {
  product("100", "حليب", 10, 20);
  auto dialog = open();
  dialog->_finish_sale();
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_EQ(log->warnings[0], "تنبيه|أضف صنفاً واحداً على الأقل للفاتورة");

  set_setting("require_cashier_session", "1");
  scan(*dialog, "100");
  dialog->_finish_sale();
  ASSERT_EQ(log->warnings.size(), 2);
  EXPECT_TRUE(log->warnings[1].startsWith("الوردية مطلوبة|"));
  EXPECT_EQ(count("sales_invoices"), 0);

  // Credit to the walk-in customer is refused by the service; the cart stays.
  set_setting("require_cashier_session", "0");
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
  dialog->_finish_sale();
  ASSERT_EQ(log->warnings.size(), 3);
  EXPECT_EQ(log->warnings[2], "تعذر حفظ الفاتورة|لا يمكن تسجيل مبلغ آجل على العميل النقدي");
  EXPECT_EQ(count("sales_invoices"), 0);
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
}

// The service's refusal of credit on the walk-in customer reads in the
// interface language, under the title of that language.
TEST_F(PosCheckoutTest, ARefusedSaleIsExplainedInTheInterfaceLanguage) {
  product("100", "حليب", 10, 20);
  struct Case {
    const char* language;
    QString warning;
  };
  const Case cases[] = {
      {"ar", "تعذر حفظ الفاتورة|لا يمكن تسجيل مبلغ آجل على العميل النقدي"},
      {"en", "Invoice Save Failed|A credit amount cannot be recorded on the walk-in cash customer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    log->warnings.clear();
    auto dialog = open();
    scan(*dialog, "100");
    dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
    dialog->_finish_sale();
    EXPECT_EQ(log->warnings, QStringList({c.warning}));
    EXPECT_EQ(count("sales_invoices"), 0);
  }
}

// The main device stored the sale and its answer never came back: the
// window says, in the interface language, that the save is not confirmed
// yet and keeps the cart with its key. Saving again is answered with the
// stored sale, which the window finishes: one sale, its stock taken once,
// the cart cleared.
TEST_F(PosCheckoutTest, ASaleWhoseAnswerWasLostIsFinishedOnceWhenSavedAgain) {
  const qint64 milk = product("100", "حليب", 10, 20);
  struct LosingRepository : SalesRepository {
    int losses = 1;
    QStringList keys;
    Record create_sale(Record& invoice, const Records& items, const Records& payments) override {
      keys << invoice.value(QStringLiteral("client_key")).toString();
      Record stored = SalesRepository::create_sale(invoice, items, payments);
      if (losses-- > 0)
        throw OutcomeUnknownError(QStringLiteral(
            "انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد "
            "الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين"));
      return stored;
    }
  };
  struct Case {
    const char* language;
    QString warning;
  };
  const Case cases[] = {
      {"ar", "لم يتأكد الحفظ بعد|انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ "
             "السلة كما هي وأعد الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين"},
      {"en", "Save Not Confirmed Yet|The connection to the main device was lost during the save, and it is not known "
             "yet whether the document was saved. Keep the cart as it is and save again once the main device is "
             "back: it will not be saved twice"},
  };
  int sold = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    log->warnings.clear();
    const auto repository = std::make_shared<LosingRepository>();
    sales->repository = repository;
    auto dialog = open();
    scan(*dialog, "100");
    dialog->_finish_sale();
    EXPECT_EQ(log->warnings, QStringList({c.warning}));
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_EQ(count("sales_invoices"), ++sold);
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      // The box as the cashier sees it over the window.
      dialog->resize(1366, 768);
      dialog->show();
      QMessageBox box(QMessageBox::Warning, c.warning.section('|', 0, 0), c.warning.section('|', 1), QMessageBox::Ok,
                      dialog.get());
      box.show();
      QTest::qWait(100);
      QDir().mkpath(folder);
      box.grab().save(QDir(folder).filePath(QStringLiteral("pos_save_unconfirmed_%1.png").arg(c.language)));
      dialog->grab().save(QDir(folder).filePath(QStringLiteral("pos_cart_kept_%1.png").arg(c.language)));
    }

    dialog->_finish_sale();
    EXPECT_EQ(log->warnings.size(), 1);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
    EXPECT_EQ(count("sales_invoices"), sold);
    ASSERT_EQ(repository->keys.size(), 2);
    EXPECT_FALSE(repository->keys[0].isEmpty());
    EXPECT_EQ(repository->keys[1], repository->keys[0]);
    EXPECT_EQ(sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1", {milk})
                  .toDouble(),
              20 - sold);
    // The next cart is a document of its own.
    EXPECT_FALSE(dialog->sale_save_.key().isEmpty());
    EXPECT_NE(dialog->sale_save_.key(), repository->keys[0]);
  }
}

// A standalone till's own database has no answer to lose: its sales write
// no kept-saves file (every write of it would fail here, and none is tried).
TEST_F(PosCheckoutTest, ASaleOnTheTillsOwnDatabaseWritesNoKeptSavesFile) {
  product("100", "حليب", 10, 20);
  set_kept_saves_write_failure_for_tests(EIO);
  auto dialog = open();
  scan(*dialog, "100");
  dialog->_finish_sale();
  set_kept_saves_write_failure_for_tests(0);
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
  EXPECT_EQ(QDir(DATA_DIR()).entryList({"unconfirmed_saves*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A shop without e-invoicing sends nothing to the tax authority: while the
// sale waits (here on another holder of the database's write lock), the
// window says it saves, in the interface language, and no more.
TEST_F(PosCheckoutTest, TheWaitOfAShopWithoutEInvoicingSaysItSaves) {
  product("100", "حليب", 10, 20);
  set_setting("app_language", "en");
  auto dialog = open();
  dialog->resize(1366, 768);
  dialog->show();
  scan(*dialog, "100");
  ConnectionPtr holder = get_local_connection();
  holder->execute(QStringLiteral("BEGIN IMMEDIATE"));
  QString note;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("waitingNote"));
    if (!label || !note.isEmpty()) return;
    note = label->text();
    holder->execute(QStringLiteral("ROLLBACK"));
  });
  probe.start();
  dialog->_finish_sale();
  probe.stop();
  if (note.isEmpty()) holder->execute(QStringLiteral("ROLLBACK"));
  EXPECT_EQ(note, Translator(QStringLiteral("en")).text(QStringLiteral("pos.waiting_save")));
  EXPECT_EQ(note, QStringLiteral("Saving the invoice… please wait"));
  EXPECT_EQ(count("sales_invoices"), 1) << log->warnings.join('\n').toStdString();
}

// While the device's kept saves cannot be read or written, a sale is not
// sent: the box says why and what to do, in the interface language, the
// cart stays, and the file (or a link's target) is left as it was. Once
// it is put right the same cart is one sale.
TEST_F(PosCheckoutTest, ASaleIsNotSentWhileTheKeptSavesFileCannotBeReadOrWritten) {
  const LinkedToOwnDatabase linked;  // a till: only a linked device keeps its saves
  product("100", "حليب", 10, 20);
  QTemporaryDir elsewhere;
  const QString target = QDir(elsewhere.path()).filePath("saves.json");
  enum class Fault { Garbage, Link, Full };
  const struct {
    const char* language;
    Fault fault;
    const char* key;
  } cases[] = {{"ar", Fault::Garbage, "refusal.kept_saves_moved"},
               {"ar", Fault::Link, "refusal.kept_saves_link"},
               {"en", Fault::Link, "refusal.kept_saves_link"},
               {"en", Fault::Full, "refusal.kept_saves_full"}};
  int sold = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.key);
    set_setting("app_language", c.language);
    log->warnings.clear();
    const Translator translator{QString::fromLatin1(c.language)};
    const QByteArray held = "[{\"kind\": \"receipt_vouchers\", \"key\": \"k\", \"digest\": \"d\", \"number\": \"R\"}]";
    QDir().mkpath(DATA_DIR());
    QFile::remove(kept_saves_path());
    QFile file(c.fault == Fault::Link ? target : kept_saves_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.fault == Fault::Garbage ? QByteArray("[{\"kind\": \"sales_inv") : held);
    file.close();
    if (c.fault == Fault::Link) ASSERT_TRUE(QFile::link(target, kept_saves_path()));
    if (c.fault == Fault::Full) set_kept_saves_write_failure_for_tests(ENOSPC);

    auto dialog = open();
    scan(*dialog, "100");
    dialog->_finish_sale();
    set_kept_saves_write_failure_for_tests(0);
    // A path reads left to right inside a right-to-left sentence.
    const auto shown = [](const QString& path) { return QChar(0x2066) + path + QChar(0x2069); };
    QVariantMap values{{"file", shown(kept_saves_path())}};
    if (c.fault == Fault::Garbage) {
      const QStringList aside = QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files);
      ASSERT_EQ(aside.size(), 1);
      values.insert("moved", shown(QDir(DATA_DIR()).filePath(aside[0])));
      QFile::remove(QDir(DATA_DIR()).filePath(aside[0]));
    }
    EXPECT_EQ(log->warnings,
              QStringList({translator.text("pos.save_failed") + "|" + translator.text(QString::fromLatin1(c.key), values)}));
    EXPECT_EQ(count("sales_invoices"), sold);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty() && !log->warnings.isEmpty()) {
      // The box as the cashier sees it over the window.
      dialog->resize(1366, 768);
      dialog->show();
      QMessageBox box(QMessageBox::Warning, log->warnings[0].section('|', 0, 0), log->warnings[0].section('|', 1),
                      QMessageBox::Ok, dialog.get());
      box.show();
      QTest::qWait(100);
      QDir().mkpath(folder);
      box.grab().save(QDir(folder).filePath(QStringLiteral("pos_kept_saves_%1_%2.png").arg(c.language, c.key)));
      dialog->hide();
    }
    if (c.fault == Fault::Link) {
      QFile kept(target);
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), held);
      QFile::remove(kept_saves_path());
    }

    log->warnings.clear();
    dialog->_finish_sale();
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    EXPECT_EQ(count("sales_invoices"), ++sold);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  }
}

// The cashier adds to the cart after a save whose answer was lost: the
// stored sale is not this cart, so the save is refused by name and nothing
// of the new line is lost or sold unrecorded.
TEST_F(PosCheckoutTest, ACartChangedAfterAnUnconfirmedSaveIsNotAnsweredWithTheOldSale) {
  product("100", "حليب", 10, 20);
  product("200", "خبز", 4, 20);
  struct LosingRepository : SalesRepository {
    int losses = 1;
    Record create_sale(Record& invoice, const Records& items, const Records& payments) override {
      Record stored = SalesRepository::create_sale(invoice, items, payments);
      if (losses-- > 0) throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ"));
      return stored;
    }
  };
  // The box says the earlier cart stands under its number and that a
  // return undoes it; it never calls the save failed.
  const struct {
    const char* language;
    QString box;
  } cases[] = {
      {"ar", "الفاتورة السابقة قائمة|السلة كما كانت محفوظة بالفاتورة رقم {number} وهي قائمة، ولم يُحفظ ما تغيّر "
             "بعدها. لإلغاء تلك الفاتورة أو جزء منها اعمل مرتجعاً عليها، وبِع ما يأخذه العميل الآن في فاتورة جديدة."},
      {"en", "Earlier Sale Stands|The cart as it was is saved as invoice {number}, and that sale stands; what changed "
             "after it was not saved. To undo that sale or part of it, make a return against invoice {number}, and "
             "ring up what the customer takes now as a new sale."},
  };
  for (const auto& c : cases) {
    const char* language = c.language;
    SCOPED_TRACE(language);
    set_setting("app_language", language);
    sales->repository = std::make_shared<LosingRepository>();
    auto dialog = open();
    scan(*dialog, "100");
    dialog->_finish_sale();
    const int stored = count("sales_invoices");
    const QString number = sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
    log->warnings.clear();
    scan(*dialog, "200");  // bread, added after the lost answer
    dialog->_finish_sale();
    ASSERT_EQ(log->warnings.size(), 1);
    EXPECT_EQ(log->warnings[0], QString(c.box).replace(QStringLiteral("{number}"), number));
    EXPECT_TRUE(log->warnings[0].contains(number)) << log->warnings[0].toStdString();
    EXPECT_EQ(log->warnings[0].contains(QStringLiteral("saved as")), QLatin1String(language) == QLatin1String("en"))
        << log->warnings[0].toStdString();
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      dialog->resize(1366, 768);
      dialog->show();
      QMessageBox box(QMessageBox::Warning, log->warnings[0].section('|', 0, 0), log->warnings[0].section('|', 1),
                      QMessageBox::Ok, dialog.get());
      box.show();
      QTest::qWait(100);
      QDir().mkpath(folder);
      box.grab().save(QDir(folder).filePath(QStringLiteral("pos_changed_cart_%1.png").arg(c.language)));
    }
    EXPECT_EQ(count("sales_invoices"), stored);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 2);  // the cart stays for the cashier to see
  }
}

TEST_F(PosCheckoutTest, AnErrorAfterTheSaleIsReportedAndTheSoldCartIsNeverStoredTwice) {
  product("100", "حليب", 10, 20);
  output->fail = true;
  log->print_choice = PosPrompts::PrintChoice::Print;
  auto dialog = open();
  scan(*dialog, "100");
  const QString number = dialog->current_invoice_no;
  dialog->_finish_sale();
  EXPECT_EQ(count("sales_invoices"), 1);
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains(number));
  EXPECT_TRUE(log->warnings[0].contains("الطابعة غير متصلة"));
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);

  // F2 again: nothing to sell.
  dialog->_finish_sale();
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_EQ(log->warnings.last(), "تنبيه|أضف صنفاً واحداً على الأقل للفاتورة");
}

TEST_F(PosCheckoutTest, TheShiftReceivesWhatTheStoredSaleWasPaid) {
  set_setting("pos_cash_drawer_enabled", "1");
  set_setting("pos_open_drawer_after_cash_sale", "1");
  set_setting("pos_default_printer", "Till");
  product("100", "حليب", 10, 20);
  const qint64 buyer = customer("ليلى");
  cashier->open_session(cashier_id, 0);
  auto dialog = open();

  // Credit with 5 typed: the sale stores nothing paid, the shift gets nothing.
  scan(*dialog, "100");
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
  dialog->paid_input->selectAll();
  QTest::keyClicks(dialog->paid_input, "5");
  dialog->_finish_sale();
  ASSERT_EQ(count("sales_invoices"), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT paid FROM sales_invoices")), 0.0);
  EXPECT_EQ(count("cash_drawer_movements", "movement_type = 'sale'"), 0);

  // Card: no drawer. Walk-in cash paid short: refused with the amount due;
  // paid in full: sold, drawer opens.
  clock_now += 5;
  scan(*dialog, "100");
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CARD));
  dialog->_finish_sale();
  EXPECT_TRUE(port->jobs().isEmpty());
  clock_now += 5;
  scan(*dialog, "100");
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CASH));
  dialog->paid_input->selectAll();
  QTest::keyClicks(dialog->paid_input, "4");
  dialog->_finish_sale();
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains("6.000")) << log->warnings[0].toStdString();
  EXPECT_EQ(count("sales_invoices"), 2);
  EXPECT_EQ(dialog->paid_input->text(), "4");
  log->warnings.clear();
  dialog->paid_input->selectAll();
  QTest::keyClicks(dialog->paid_input, "10");
  dialog->_finish_sale();
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  EXPECT_EQ(port->jobs().size(), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(amount) FROM cash_drawer_movements WHERE movement_type = 'sale'")),
                   10.0);
}

TEST_F(PosCheckoutTest, AParkedCartIsRecalledWithItsLinesAndCustomer) {
  product("100", "حليب", 10, 20);
  product("200", "أرز", 20, 20, QString(), true);
  const qint64 buyer = customer("ليلى");
  auto dialog = open();
  dialog->_hold_invoice();
  EXPECT_EQ(log->warnings.last(), "تنبيه|لا يمكن تعليق فاتورة بدون أصناف");

  dialog->qty_input->setText("2");
  scan(*dialog, "100");
  clock_now += 1;
  scan(*dialog, "200");
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  edit_cell(*dialog, 1, 6, "3");
  const QString number = dialog->current_invoice_no;
  dialog->_hold_invoice();
  ASSERT_EQ(count("held_sales_invoices"), 1);
  EXPECT_TRUE(log->informations.last().contains("HOLD-")) << log->informations.last().toStdString();
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), WALK_IN_CUSTOMER_ID);

  const qint64 held_id = to_int(sql_value("SELECT id FROM held_sales_invoices"));
  dialog->_load_held_invoice(sales->get_held_sale(held_id));
  ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 0, 2), "100");
  EXPECT_EQ(cell(*dialog, 0, 4), "2.000");
  EXPECT_EQ(cell(*dialog, 1, 6), "3.000");
  EXPECT_EQ(cell(*dialog, 1, 1), "2");
  EXPECT_TRUE(dialog->invoice_table->item(1, 3)->data(Qt::UserRole + 1).toBool());
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), buyer);
  EXPECT_EQ(dialog->current_invoice_no, number);
  EXPECT_EQ(dialog->total_label->text(), "37.000");

  // Parked again: one held sale, under a new number.
  dialog->_hold_invoice();
  EXPECT_EQ(count("held_sales_invoices"), 1);
  EXPECT_NE(to_int(sql_value("SELECT id FROM held_sales_invoices")), held_id);

  // Recalled and sold: the held sale goes.
  dialog->_load_held_invoice(sales->get_held_sale(to_int(sql_value("SELECT id FROM held_sales_invoices"))));
  dialog->_finish_sale();
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_EQ(count("held_sales_invoices"), 0);
}

// A lost answer when the cart is parked or a buyer registered by phone: the
// cart (or the phone) stays with its key and is said to be not confirmed
// yet; done again, it is stored once, and the next one gets a key of its own.
constexpr const char* kLostAnswer =
    "انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد الحفظ حين "
    "يعود الجهاز الرئيسي: لن يُحفظ مرتين";

TEST_F(PosCheckoutTest, ACartParkedWhoseAnswerWasLostIsHeldOnceWhenParkedAgain) {
  product("100", "حليب", 10, 20);
  struct LosingRepository : SalesRepository {
    int losses = 1;
    QStringList keys;
    Record hold_sale(Record& invoice, const Records& items) override {
      keys << invoice.value(QStringLiteral("client_key")).toString();
      Record stored = SalesRepository::hold_sale(invoice, items);
      if (losses-- > 0) throw OutcomeUnknownError(QString::fromUtf8(kLostAnswer));
      return stored;
    }
  };
  const auto repository = std::make_shared<LosingRepository>();
  sales->repository = repository;
  auto dialog = open();
  scan(*dialog, "100");
  dialog->_hold_invoice();
  EXPECT_EQ(log->warnings,
            QStringList({QStringLiteral("لم يتأكد الحفظ بعد|") + QString::fromUtf8(kLostAnswer)}));
  EXPECT_TRUE(log->informations.isEmpty());
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(count("held_sales_invoices"), 1);

  dialog->_hold_invoice();
  EXPECT_EQ(count("held_sales_invoices"), 1);
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_TRUE(
      log->informations.last().contains(sql_value("SELECT hold_no FROM held_sales_invoices").toString()));
  ASSERT_EQ(repository->keys.size(), 2);
  EXPECT_FALSE(repository->keys[0].isEmpty());
  EXPECT_EQ(repository->keys[1], repository->keys[0]);

  clock_now += 1;
  scan(*dialog, "100");
  dialog->_hold_invoice();
  EXPECT_EQ(count("held_sales_invoices"), 2);
  ASSERT_EQ(repository->keys.size(), 3);
  EXPECT_NE(repository->keys[2], repository->keys[0]);
}

// A cart whose hold was stored with its answer lost, then sold once the
// main device is back: the sale carries the hold on, and nothing is left in
// the list of held sales to be recalled and sold again.
TEST_F(PosCheckoutTest, ACartSoldAfterItsHoldWasUnconfirmedLeavesNothingToRecall) {
  product("100", "حليب", 10, 20);
  struct LosingRepository : SalesRepository {
    Record hold_sale(Record& invoice, const Records& items) override {
      SalesRepository::hold_sale(invoice, items);
      throw OutcomeUnknownError(QString::fromUtf8(kLostAnswer));
    }
  };
  sales->repository = std::make_shared<LosingRepository>();
  auto dialog = open();
  scan(*dialog, "100");
  dialog->_hold_invoice();
  ASSERT_EQ(count("held_sales_invoices"), 1);
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);  // the cart stays

  dialog->_finish_sale();
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_EQ(count("held_sales_invoices"), 0);
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_TRUE(kept_saves().isEmpty());
}

// After a hold whose answer was lost, leaving the cart asks about that
// hold, not about unsaved items; No keeps the cart on screen.
TEST_F(PosCheckoutTest, LeavingACartWhoseHoldIsUnconfirmedAsksAboutThatHold) {
  product("100", "حليب", 10, 20);
  struct LosingRepository : SalesRepository {
    Record hold_sale(Record& invoice, const Records& items) override {
      SalesRepository::hold_sale(invoice, items);
      throw OutcomeUnknownError(QString::fromUtf8(kLostAnswer));
    }
  };
  sales->repository = std::make_shared<LosingRepository>();
  const struct {
    const char* language;
    QString question;
  } cases[] = {
      {"ar", QStringLiteral("لم يتأكد الحفظ بعد|لم يُعرف بعد هل عُلّقت هذه الفاتورة (1 صنف). هل تتركها رغم ذلك؟ يحتفظ "
                            "هذا الجهاز بالتعليق ويخبرك بالرقم الذي عُلّقت به حين يعود الجهاز الرئيسي. اختر «لا» "
                            "لإبقائها وتعليقها مرة أخرى")},
      {"en", QStringLiteral("Save Not Confirmed Yet|It is not known yet whether this invoice (1 item(s)) was held. "
                            "Leave it anyway? This device keeps the hold and tells you the number it was held under "
                            "once the main device is back. Choose No to keep it and hold it again")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    auto dialog = open();
    activate(*dialog);
    scan(*dialog, "100");
    dialog->_hold_invoice();
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    log->questions.clear();
    log->question_answer = false;
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_EQ(log->questions, QStringList{c.question});
    for (const QString& shown : log->questions + log->warnings) testing::check_text(QStringLiteral("till box"), shown);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    // A new cart (F3) asks the same.
    dialog->_new_invoice();
    EXPECT_EQ(log->questions.size(), 2);
    EXPECT_EQ(log->questions.last(), c.question);
    log->warnings.clear();
    dialog->hide();
  }
}

TEST_F(PosCheckoutTest, ABuyerRegisteredWhoseAnswerWasLostIsStoredOnceWhenRegisteredAgain) {
  struct LosingRepository : CustomerRepository {
    int losses = 1;
    QStringList keys;
    qint64 create_customer(Record& customer) override {
      keys << customer.value(QStringLiteral("client_key")).toString();
      const qint64 id = CustomerRepository::create_customer(customer);
      if (losses-- > 0) throw OutcomeUnknownError(QString::fromUtf8(kLostAnswer));
      return id;
    }
  };
  const auto repository = std::make_shared<LosingRepository>();
  customers->repository = repository;
  auto dialog = open();
  const qint64 before = count("customers");
  log->question_answer = true;
  log->text_answer = QStringLiteral("عميل جديد");
  dialog->customer_phone_input->setText("0599999999");
  dialog->_search_customer_by_phone();
  EXPECT_EQ(log->warnings.last(),
            QStringLiteral("لم يتأكد الحفظ بعد|انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم "
                           "يُعرف بعد هل حُفظ. أبقِ البيانات كما هي وأعد الحفظ حين يعود "
                           "الجهاز الرئيسي: لن يُحفظ مرتين"));
  EXPECT_EQ(dialog->customer_phone_input->text(), "0599999999");
  EXPECT_EQ(count("customers"), before + 1);
  ASSERT_EQ(repository->keys.size(), 1);
  EXPECT_FALSE(repository->keys[0].isEmpty());

  // Again: the stored buyer is found by his phone and chosen, not stored twice.
  const int questions = log->questions.size();
  dialog->_search_customer_by_phone();
  EXPECT_EQ(count("customers"), before + 1);
  EXPECT_EQ(log->questions.size(), questions);
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(),
            to_int(sql_value("SELECT id FROM customers WHERE client_key = ?", {repository->keys[0]})));
  EXPECT_TRUE(dialog->customer_phone_input->text().isEmpty());

  // Another unknown phone is a buyer of his own.
  dialog->customer_phone_input->setText("0588888888");
  dialog->_search_customer_by_phone();
  EXPECT_EQ(count("customers"), before + 2);
  ASSERT_EQ(repository->keys.size(), 2);
  EXPECT_NE(repository->keys[1], repository->keys[0]);
}

// A sale in hand is the one on screen: every new sale opens with the shop's
// default way of paying, a recalled one with the way it was parked with.
TEST_F(PosCheckoutTest, EachNewSaleStartsWithTheDefaultMethodAndARecalledOneWithItsOwn) {
  product("100", "حليب", 10, 20);
  const qint64 buyer = customer("ليلى");
  cashier->open_session(cashier_id, 0);
  for (const QString& fallback : {PAYMENT_CASH, PAYMENT_CARD}) {
    SCOPED_TRACE(fallback.toStdString());
    set_setting("pos_default_payment_method", fallback);
    auto dialog = open();
    const auto method = [&] { return dialog->payment_method->currentData().toString(); };
    const auto pay_with = [&](const QString& way) {
      dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(way));
    };
    ASSERT_EQ(method(), fallback);
    // A credit sale, then a card one: the next sale starts over each time.
    scan(*dialog, "100");
    dialog->_set_combo_data(dialog->customer_combo, buyer);
    pay_with(PAYMENT_CREDIT);
    dialog->_finish_sale();
    EXPECT_EQ(method(), fallback);
    EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), WALK_IN_CUSTOMER_ID);
    clock_now += 5;
    scan(*dialog, "100");
    pay_with(PAYMENT_CARD);
    dialog->_finish_sale();
    EXPECT_EQ(method(), fallback);
    // Parked as cash and as card, recalled after other sales: each its own.
    for (const QString& parked : {PAYMENT_CASH, PAYMENT_CARD}) {
      clock_now += 5;
      scan(*dialog, "100");
      pay_with(parked);
      dialog->_hold_invoice();
      EXPECT_EQ(method(), fallback);
      clock_now += 5;
      scan(*dialog, "100");
      pay_with(parked == PAYMENT_CASH ? PAYMENT_CARD : PAYMENT_CASH);
      dialog->_finish_sale();
      const qint64 held = to_int(sql_value("SELECT MAX(id) FROM held_sales_invoices"));
      dialog->_load_held_invoice(sales->get_held_sale(held));
      EXPECT_EQ(method(), parked);
      dialog->_finish_sale();
      EXPECT_EQ(method(), fallback);
    }
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  }
}

// With the riyal's two decimals every amount of the till has two, also the
// zeros it starts a sale with.
TEST_F(PosCheckoutTest, TheTillWritesTheCurrencysDecimalsFromTheFirstSale) {
  set_setting("currency_decimals", "2");
  product("100", "حليب", 10.5, 20);
  const qint64 buyer = customer("ليلى");
  cashier->open_session(cashier_id, 0);
  auto dialog = open();
  for (const QString& zero : {dialog->discount_input->text(), dialog->paid_input->text(), dialog->tax_label->text(),
                              dialog->subtotal_label->text(), dialog->total_label->text()})
    EXPECT_EQ(zero, "0.00");
  scan(*dialog, "100");
  EXPECT_EQ(cell(*dialog, 0, 6), "0.00");
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
  EXPECT_EQ(dialog->paid_input->text(), "0.00");
  dialog->_finish_sale();
  ASSERT_EQ(count("sales_invoices"), 1) << log->warnings.join("\n").toStdString();
  EXPECT_EQ(dialog->discount_input->text(), "0.00");
  EXPECT_EQ(dialog->paid_input->text(), "0.00");
}

// The till's open-shift box takes the opening amount in the currency's
// decimals (a setting of 0 counts as three), as the shift stores it.
TEST_F(PosCheckoutTest, TheOpenShiftBoxTakesTheCurrencysDecimals) {
  const struct {
    const char* setting;
    int decimals;
    const char* shown;
  } shops[] = {{"2", 2, "0.00"}, {"0", 3, "0.000"}};
  for (const auto& shop : shops) {
    SCOPED_TRACE(shop.setting);
    set_setting("currency_decimals", shop.setting);
    sql_exec("DELETE FROM cashier_sessions");
    log->amount_decimals.clear();
    log->amount_answer = 25;
    auto dialog = open();
    dialog->_open_cashier_session();
    EXPECT_EQ(log->amount_decimals, QList<int>{shop.decimals});
    EXPECT_EQ(count("cashier_sessions", "user_id = ? AND status = 'open'", {cashier_id}), 1);

    // The box itself, as the cashier meets it: a text box, read by the
    // figure reader in the currency's places.
    QString text;
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QInputDialog*>(widget); box && box->isVisible()) {
          if (auto* field = box->findChild<QLineEdit*>()) text = field->text();
          box->reject();
        }
      }
    });
    EXPECT_FALSE(PosPrompts().amount_input(dialog.get(), "t", "l", shop.decimals));
    EXPECT_EQ(text, shop.shown);
  }
}

// The till's own shift box, as Qt shows it; the other boxes recorded.
class RealShiftBox : public RecordingPrompts {
 public:
  using RecordingPrompts::RecordingPrompts;
  std::optional<double> amount_input(QWidget* parent, const QString& title, const QString& label,
                                     int decimals) override {
    return PosPrompts::amount_input(parent, title, label, decimals);
  }
};

// A scanner's 13 digits, 10^21 or an exponent typed into the till's
// open-shift box are neither cut nor read: refused as typed, naming the
// field, the box asks again with the text kept, and no shift opens. A plain
// figure opens the shift at exactly that figure.
TEST_F(PosCheckoutTest, TheOpenShiftBoxRefusesAScanOrAnExponentAsTyped) {
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting("app_language", language);
    sql_exec("DELETE FROM cashier_sessions");
    auto dialog = open();
    dialog->set_prompts(std::make_unique<RealShiftBox>(log));
    const QString caption = dialog->tr_text(QStringLiteral("cashier.opening_amount"));
    for (const QString typed : {QStringLiteral("6281000000011"), QStringLiteral("1000000000000000000000"),
                                QStringLiteral("1e3"), QStringLiteral("-50"), QStringLiteral("12.3456")}) {
      SCOPED_TRACE(typed.toStdString());
      log->warnings.clear();
      QStringList shown_again;
      int boxes = 0;
      // Each box as it comes: the first gets the figure, the second (asked
      // again) is read and closed.
      std::function<void()> answer = [&] {
        QInputDialog* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (auto* found = qobject_cast<QInputDialog*>(widget); found && found->isVisible()) box = found;
        if (!box) {
          QTimer::singleShot(10, answer);
          return;
        }
        auto* field = box->findChild<QLineEdit*>();
        if (boxes++ == 0) {
          // Typing replaces the amount shown.
          QTest::keyClicks(field, typed);
          box->accept();
          QTimer::singleShot(10, answer);
        } else {
          shown_again << field->text();
          if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            box->grab().save(QDir(folder).filePath(QStringLiteral("shift_box_%1.png").arg(language)));
          }
          box->reject();
        }
      };
      QTimer::singleShot(0, answer);
      dialog->_open_cashier_session();
      ASSERT_EQ(log->warnings.size(), 1);
      const QString warning = log->warnings.first().section(QLatin1Char('|'), 1);
      EXPECT_TRUE(warning.startsWith(caption + ": ")) << warning.toStdString();
      // Worded in the till's language throughout.
      const QRegularExpression other_script(language == QLatin1String("en") ? QStringLiteral("[\\x{0600}-\\x{06FF}]")
                                                                            : QStringLiteral("[A-Za-z]{3}"));
      EXPECT_FALSE(warning.contains(other_script)) << warning.toStdString();
      EXPECT_TRUE(warning.contains(typed)) << warning.toStdString();
      EXPECT_EQ(shown_again, QStringList{typed});
      EXPECT_EQ(count("cashier_sessions"), 0);
    }
    // A plain figure, to the last digit.
    QTimer::singleShot(0, [] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QInputDialog*>(widget); box && box->isVisible()) {
          box->setTextValue(QStringLiteral("999999999999.125"));
          box->accept();
        }
    });
    dialog->_open_cashier_session();
    EXPECT_EQ(sql_value("SELECT opening_amount FROM cashier_sessions WHERE status = 'open'").toDouble(),
              999999999999.125);
  }
}

// The customer box says what the customer holds now: after a sale that
// earned points, choosing the customer again shows the new balance.
TEST_F(PosCheckoutTest, TheCustomerBoxShowsThePointsStoredNow) {
  set_setting("loyalty_enabled", "1");
  product("100", "حليب", 10, 20);
  const qint64 buyer = customer("ليلى");
  cashier->open_session(cashier_id, 0);
  auto dialog = open();
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  EXPECT_TRUE(dialog->customer_combo->currentText().endsWith(QStringLiteral("نقاط: 0")));
  scan(*dialog, "100");
  dialog->_finish_sale();
  ASSERT_EQ(count("sales_invoices"), 1) << log->warnings.join("\n").toStdString();
  const qint64 stored = to_int(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {buyer}));
  ASSERT_GT(stored, 0);
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  EXPECT_EQ(dialog->current_customer_points, stored);
  const QString points = QStringLiteral("نقاط: %1").arg(stored);
  EXPECT_TRUE(dialog->customer_combo->currentText().endsWith(points)) << dialog->customer_combo->currentText().toStdString();
  EXPECT_TRUE(dialog->customer_combo->itemText(dialog->customer_combo->currentIndex()).endsWith(points));
  EXPECT_TRUE(dialog->points_label->text().contains(QStringLiteral("النقاط: %1").arg(stored)));
}

// The customer list and the customer box speak the interface language; a
// customer without a phone says so in it.
TEST_F(PosCheckoutTest, TheCustomerBoxAndListSpeakTheInterfaceLanguage) {
  const qint64 buyer = customer("Laila");
  struct Case {
    const char* language;
    QString entry_end, box;
  };
  const Case cases[] = {
      {"ar", " | نقاط: 0", "👤 Laila | 📞 لا يوجد هاتف | 🪙 النقاط: 0 ("},
      {"en", " | Points: 0", "👤 Laila | 📞 No phone | 🪙 Points: 0 ("},
  };
  sql_exec("INSERT OR REPLACE INTO store_settings (id, store_name, currency) VALUES (1, 'Shop', 'SAR')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    auto dialog = open();
    dialog->_set_combo_data(dialog->customer_combo, buyer);
    EXPECT_TRUE(dialog->customer_combo->currentText().endsWith(c.entry_end))
        << dialog->customer_combo->currentText().toStdString();
    // then the points' value in the shop's currency
    const QString box = dialog->points_label->text();
    EXPECT_TRUE(box.startsWith(c.box) && box.endsWith(" SAR)")) << box.toStdString();
  }
}

// With two decimals on screen a parked cart keeps the tax as shown; paid in
// full must then mean the total as parked, not leave a fraction owed.
TEST_F(PosCheckoutTest, ACartParkedPaidInFullOwesNothing) {
  set_setting("currency_decimals", "2");
  set_setting("default_tax_rate", "15");
  product("J", "عصير", 3.5, 20);  // 3.5 + 0.525 tax, shown 4.03
  auto dialog = open();
  scan(*dialog, "J");
  ASSERT_EQ(dialog->total_label->text(), "4.03");
  dialog->_hold_invoice();
  ASSERT_EQ(count("held_sales_invoices"), 1);
  const double total = to_double(sql_value("SELECT total FROM held_sales_invoices"));
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT paid FROM held_sales_invoices")), total);
  EXPECT_NEAR(to_double(sql_value("SELECT remaining FROM held_sales_invoices")), 0.0, 1e-9);

  // Recalled and sold, the stored sale is paid in full at its own total.
  dialog->_load_held_invoice(sales->get_held_sale(to_int(sql_value("SELECT id FROM held_sales_invoices"))));
  dialog->_finish_sale();
  ASSERT_EQ(count("sales_invoices"), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT paid FROM sales_invoices")), 4.03);  // as shown
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT total FROM sales_invoices")), 4.03);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT remaining FROM sales_invoices")), 0.0);
}

TEST_F(PosCheckoutTest, ARecalledCustomerOutsideTheListIsSelectedOrTheRecallRefused) {
  product("100", "حليب", 10, 20);
  bulk_customers(205);
  const qint64 late = id_of_customer("B0205");
  auto dialog = open();
  ASSERT_LT(dialog->customer_combo->findData(late), 0);
  scan(*dialog, "100");
  const Record held =
      sales->hold_sale(tarnu::testing::acting_administrator(),
                       Record{{"customer_id", late}, {"warehouse_id", 1}, {"payment_method", PAYMENT_CREDIT}},
                       dialog->_collect_items());
  dialog->_clear_invoice();

  dialog->_load_held_invoice(sales->get_held_sale(to_int(held.value("id"))));
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), late);
  EXPECT_EQ(dialog->payment_method->currentData().toString(), PAYMENT_CREDIT);

  // A held record whose customer cannot be found is refused; the cart stays.
  Record broken = sales->get_held_sale(to_int(held.value("id")));
  broken["customer_id"] = 999999;
  broken["id"] = 424242;
  dialog->_load_held_invoice(broken);
  EXPECT_TRUE(log->warnings.last().contains("عميلها غير موجود"));
  EXPECT_EQ(dialog->loaded_held_invoice_id, to_int(held.value("id")));
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), late);
}

TEST_F(PosCheckoutTest, CustomersAreFoundByPhoneOrNameAmongAllAndUnknownPhonesRegistered) {
  bulk_customers(205);
  const qint64 late = id_of_customer("B0205");
  auto dialog = open();

  // Exact phone over every customer.
  dialog->customer_phone_input->setText(" 0500000205 ");
  dialog->_search_customer_by_phone();
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), late);
  EXPECT_TRUE(dialog->customer_phone_input->text().isEmpty());
  EXPECT_TRUE(log->questions.isEmpty());

  // The drop-down searches every customer by what is typed in it.
  dialog->_set_combo_data(dialog->customer_combo, WALK_IN_CUSTOMER_ID);
  dialog->customer_combo->setEditText("زبون 204");
  dialog->_search_customers_by_text();
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), id_of_customer("B0204"));

  // Unknown phone, No: nothing changes.
  log->question_answer = false;
  dialog->customer_phone_input->setText("0599999999");
  dialog->_search_customer_by_phone();
  EXPECT_EQ(log->questions.size(), 1);
  EXPECT_EQ(dialog->customer_phone_input->text(), "0599999999");
  const qint64 before = count("customers");

  // Yes and a name: registered in the user's warehouse and chosen.
  log->question_answer = true;
  log->text_answer = QStringLiteral("  عميل جديد ");
  dialog->_search_customer_by_phone();
  ASSERT_EQ(count("customers"), before + 1);
  const qint64 fresh = to_int(sql_value("SELECT MAX(id) FROM customers"));
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), fresh);
  EXPECT_TRUE(dialog->customer_phone_input->text().isEmpty());
  const Record stored = customers->load_customer(fresh);
  EXPECT_EQ(stored.value("name").toString(), "عميل جديد");
  EXPECT_EQ(stored.value("phone").toString(), "0599999999");
  EXPECT_TRUE(dialog->points_label->isVisibleTo(dialog.get()));
  EXPECT_TRUE(dialog->points_label->text().contains("عميل جديد"));
}

// A cashier of the default role (the till and the reports) registers a
// buyer from the phone field and sells to him; the customers page does not
// let him edit that customer.
TEST_F(PosCheckoutTest, ACashierOfTheDefaultRoleRegistersABuyerAtTheTillButEditsHimNowhere) {
  product("100", "حليب", 10, 20);
  insert_test_user("till", "Secret#2024", 2, "كاشير الفرع");
  const auto signed_in = AuthService().authenticate("till", "Secret#2024");
  ASSERT_TRUE(signed_in);
  const qint64 till = signed_in->value("id").toLongLong();
  auto dialog = open(*signed_in);
  activate(*dialog);

  // An unknown phone, Enter, Yes and a name: registered and chosen.
  log->question_answer = true;
  log->text_answer = QStringLiteral(" عميل الكاشير ");
  keys.by_hand("0509998887", true, dialog->customer_phone_input);
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  const qint64 buyer = to_int(sql_value("SELECT MAX(id) FROM customers"));
  ASSERT_NE(buyer, WALK_IN_CUSTOMER_ID);
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), buyer);
  const Record registered = customers->load_customer(buyer);
  EXPECT_EQ(registered.value("name").toString(), "عميل الكاشير");
  EXPECT_EQ(registered.value("phone").toString(), "0509998887");
  EXPECT_DOUBLE_EQ(registered.value("opening_balance").toDouble(), 0.0);
  QTest::qWait(120);  // Enter outside the code field may open the pad; let it settle
  if (dialog->quick_payment_dialog) dialog->quick_payment_dialog->hide();
  dialog->barcode_input->setFocus();

  // Sold to him, paid on the pad.
  scan(*dialog, "100");
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
  QTest::qWait(150);
  ASSERT_NE(dialog->quick_payment_dialog, nullptr);
  keys.by_hand("10", true, dialog->quick_payment_dialog->paid_value);
  QTest::qWait(20);
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  ASSERT_EQ(count("sales_invoices"), 1);
  const Record sale = sql_rows("SELECT * FROM sales_invoices").first();
  EXPECT_EQ(sale.value("customer_id").toLongLong(), buyer);
  EXPECT_EQ(sale.value("created_by_user_id").toLongLong(), till);
  EXPECT_DOUBLE_EQ(sale.value("paid").toDouble(), 10.0);
  dialog->close();

  // The customers page: his edit of that customer is refused, nothing changes.
  auto prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scoped(prompts);
  CustomersPage page(customers, *signed_in);
  for (int r = 0; r < page.customers_table->rowCount(); ++r) {
    if (page.customers_table->item(r, 0)->text().toLongLong() == buyer) page.customers_table->setCurrentCell(r, 1);
  }
  ASSERT_EQ(page.current_customer_id, buyer);
  prompts->on_dialog = [](QDialog& dialog) {
    auto& editor = dynamic_cast<CustomerDialog&>(dialog);
    editor.name_input->selectAll();
    editor.name_input->insert(QStringLiteral("اسم آخر"));
    QTest::mouseClick(editor.save_button, Qt::LeftButton);
    return editor.result();
  };
  QTest::mouseClick(page.action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text.toStdString(),
            (QStringLiteral("ليست لديك صلاحية هذا الإجراء: ") + permission_label("customers.manage")).toStdString());
  EXPECT_EQ(customers->load_customer(buyer).value("name").toString(), "عميل الكاشير");
}

TEST_F(PosCheckoutTest, AnExactPhoneIsFoundEvenWhenManyOthersContainIt) {
  // 210 customers whose phones contain "777", then the one whose phone is it.
  local_session([](Connection& c) {
    for (int i = 1; i <= 210; ++i)
      c.execute(QStringLiteral("INSERT INTO customers (code, name, phone, warehouse_id) VALUES (?, ?, ?, 1)"),
                {QStringLiteral("M%1").arg(i), QStringLiteral("م %1").arg(i), QStringLiteral("777%1").arg(i)});
    c.execute(QStringLiteral("INSERT INTO customers (code, name, phone, warehouse_id) VALUES ('X1', 'هدف', '777', 1)"));
  });
  auto dialog = open();
  dialog->customer_phone_input->setText("777");
  dialog->_search_customer_by_phone();
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), id_of_customer("X1"));
  EXPECT_TRUE(log->questions.isEmpty());
}

TEST_F(PosCheckoutTest, SettingsAndPriceInquiryNeedTheirRights) {
  int settings_opened = 0;
  int inquiries_opened = 0;
  set_pos_settings_dialog_factory([&](std::shared_ptr<SettingsService>, qint64, QWidget* parent) -> QDialog* {
    ++settings_opened;
    auto* dialog = new QDialog(parent);
    QTimer::singleShot(0, dialog, [dialog] {
      SettingsService().save_system_setting("pos_show_price_column", false);
      dialog->accept();
    });
    return dialog;
  });
  set_pos_price_inquiry_factory([&](std::shared_ptr<ProductService>, const UserRecord&, QWidget* parent) -> QDialog* {
    ++inquiries_opened;
    auto* dialog = new QDialog(parent);
    QTimer::singleShot(0, dialog, &QDialog::accept);
    return dialog;
  });

  auto clerk_window = open(clerk({"pos.access"}));
  EXPECT_FALSE(clerk_window->shortcut_buttons[8]->isVisibleTo(clerk_window.get()));
  clerk_window->_open_pos_settings();
  EXPECT_EQ(settings_opened, 0);
  clerk_window->_open_price_inquiry();
  EXPECT_EQ(inquiries_opened, 0);
  EXPECT_TRUE(log->warnings.last().contains("صلاحية")) << log->warnings.last().toStdString();

  auto allowed = open(clerk({"pos.access", "price_inquiry.access", "settings.manage"}));
  EXPECT_TRUE(allowed->shortcut_buttons[8]->isVisibleTo(allowed.get()));
  allowed->_open_price_inquiry();
  EXPECT_EQ(inquiries_opened, 1);
  allowed->_open_pos_settings();
  EXPECT_EQ(settings_opened, 1);
  EXPECT_TRUE(allowed->invoice_table->isColumnHidden(5));

  set_setting("pos_price_inquiry_enabled", "0");
  auto disabled = open();
  disabled->_open_price_inquiry();
  EXPECT_EQ(inquiries_opened, 1);
  EXPECT_EQ(log->informations.last(), "استعلام عن السعر|استعلام السعر غير مفعل من إعدادات شاشة البيع");
}

// A language chosen in the sale window's settings reaches the window and
// the boxes it shows from then on, without a restart, either way.
TEST_F(PosCheckoutTest, ALanguageChosenInTheSaleWindowsSettingsReachesItsBoxes) {
  for (const QString to : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(to.toStdString());
    const QString from = to == QLatin1String("en") ? QStringLiteral("ar") : QStringLiteral("en");
    choose_device_language(from);
    QGuiApplication::setLayoutDirection(Translator(from).direction());
    apply_qt_catalogue(from);
    set_pos_settings_dialog_factory([to](std::shared_ptr<SettingsService>, qint64, QWidget* parent) -> QDialog* {
      auto* dialog = new QDialog(parent);
      QTimer::singleShot(0, dialog, [dialog, to] {
        choose_device_language(to);
        dialog->accept();
      });
      return dialog;
    });
    auto window = open(clerk({"pos.access", "settings.manage"}));
    ASSERT_EQ(window->translator.language(), from);
    window->_open_pos_settings();
    EXPECT_EQ(window->translator.language(), to);
    EXPECT_EQ(interface_language(), to) << "the boxes' language";
    EXPECT_EQ(QGuiApplication::layoutDirection(), Translator(to).direction()) << "the boxes' direction";
  }
}

TEST_F(PosCheckoutTest, TheLastInvoiceReprintedIsTheNewestCompletedOneOfTheWindowsWarehouse) {
  const qint64 north = new_warehouse("فرع الشمال");
  product("100", "حليب", 10, 20);
  local_session([&](Connection& c) {
    c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
                             "SELECT id, ?, 20, 20 FROM products"),
              {north});
  });
  cashier->open_session(cashier_id, 0);
  UserRecord north_user = admin();
  north_user["default_warehouse_id"] = north;
  north_user["default_warehouse_name"] = "فرع الشمال";
  auto north_window = open(north_user);
  north_window->_print_last_invoice();
  EXPECT_EQ(log->informations.last(), "شاشة البيع|لا توجد فواتير سابقة لطباعتها");

  scan(*north_window, "100");
  north_window->_finish_sale();
  auto main_window = open();
  scan(*main_window, "100");
  main_window->_finish_sale();
  ASSERT_EQ(count("sales_invoices"), 2);

  north_window->_print_last_invoice();
  ASSERT_EQ(output->previewed.size(), 1);
  EXPECT_EQ(output->previewed[0].value("warehouse_id").toLongLong(), north);
}

TEST_F(PosCheckoutTest, TheCartPrintsAsADraftByThePreviewSetting) {
  product("100", "حليب", 10, 20);
  auto dialog = open();
  dialog->_print_receipt();
  EXPECT_EQ(log->warnings.last(), "طباعة|لا توجد أصناف في الفاتورة الحالية");
  scan(*dialog, "100");
  dialog->_print_receipt();
  ASSERT_EQ(output->previewed.size(), 1);
  const Record draft = output->previewed[0];
  EXPECT_EQ(draft.value("status").toString(), "draft");
  EXPECT_TRUE(draft.value("invoice_date").toString().isEmpty());
  EXPECT_EQ(draft.value("items").toList().size(), 1);
  EXPECT_EQ(draft.value("payments").toList().size(), 1);
  EXPECT_EQ(count("sales_invoices"), 0);

  set_setting("pos_preview_before_print", "0");
  auto direct = open();
  scan(*direct, "100");
  direct->_print_receipt();
  EXPECT_EQ(output->printed.size(), 1);

  // A printer that fails is said so; the cart stays.
  output->fail = true;
  direct->_print_receipt();
  EXPECT_EQ(log->warnings.last(), "طباعة|الطابعة غير متصلة");
  EXPECT_EQ(direct->invoice_table->rowCount(), 1);
}

}  // namespace
}  // namespace tarnu::testing
