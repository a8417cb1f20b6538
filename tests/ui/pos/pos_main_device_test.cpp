// The sale window of a till over a real main device (a host program over
// the test's database) that stops while a sale is being stored: after the
// commit, before its answer reaches the till, or before the commit. The
// cart stays what it may be, a stored sale, until the main device says so,
// and whatever the cashier asks for while it is away says that it cannot
// be reached.

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTableWidget>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/platform/raw_printer.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/report_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/pos/price_inquiry_dialog.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "support/forwarding_connection.h"
#include "support/lan_client_mode.h"
#include "support/stopping_main_device.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/pos/pos_dialog_test.h"

namespace tarnu::testing {
namespace {

using Loss = CommitLoss;

class PosMainDeviceTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    main_device = std::make_unique<StoppingMainDevice>();
    ASSERT_TRUE(get_connection()->is_remote());
    set_raw_printer_port(drawer);
  }
  void TearDown() override {
    set_raw_printer_port(nullptr);
    set_pos_price_inquiry_factory(nullptr);
    main_device.reset();
    PosTest::TearDown();
  }

  static void activate(PosDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QTest::qWait(10);
  }
  static void press(PosDialog& dialog, Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &dialog) target = &dialog;
    QTest::keyClick(target, key);
  }
  static QString notice(PosDialog& dialog) {
    return dialog.notice_label->isVisible() ? dialog.notice_label->text() : QString();
  }

  std::unique_ptr<StoppingMainDevice> main_device;
  std::shared_ptr<RecordingRawPrinterPort> drawer = std::make_shared<RecordingRawPrinterPort>();
};

struct Texts {
  QString unconfirmed_title, unreachable, still_unconfirmed, away_question, not_stored;
};

Texts texts_in(const QString& language) {
  if (language == QLatin1String("en"))
    return {"Save Not Confirmed Yet",
            "The main device (127.0.0.1) cannot be reached. Make sure it is running and connected to the same network.",
            "It is not known yet whether this sale was saved: The main device (127.0.0.1) cannot be reached. Make sure "
            "it is running and connected to the same network. Keep the cart as it is and save it again once the main "
            "device is back: it will not be saved twice",
            "Save Not Confirmed Yet|This cart may already be a stored sale: its save was not confirmed, and the main "
            "device cannot be reached to ask, so the cart is kept until it answers.\nAre you sure it was not sold, and "
            "do you want to go on?",
            "Sale Not Stored|The main device says this cart was not stored as a sale: nothing of it was sold."};
  return {"لم يتأكد الحفظ بعد",
          "الجهاز الرئيسي (127.0.0.1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة.",
          "لم يُعرف بعد هل حُفظت هذه الفاتورة: الجهاز الرئيسي (127.0.0.1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس "
          "الشبكة. أبقِ السلة كما هي وأعد الحفظ حين يعود الجهاز الرئيسي: لن تُحفظ مرتين",
          "لم يتأكد الحفظ بعد|قد تكون هذه السلة فاتورة محفوظة: لم يتأكد حفظها، والجهاز الرئيسي غير متاح الآن ليُسأل "
          "عنها، فتبقى السلة كما هي حتى يجيب.\nهل أنت متأكد أنها لم تُبع وتريد المتابعة؟",
          "لم تُحفظ الفاتورة|أجاب الجهاز الرئيسي بأن هذه السلة لم تُحفظ فاتورةً: لم يُبع منها شيء."};
}

// The cart leaves the screen three ways. With the main device away each
// asks first and keeps the cart on No; once it is back a stored sale is
// finished (its print question, a new cart) and nothing is sold twice, and
// a sale that never arrived is said to be unsold before the action goes on.
TEST_F(PosMainDeviceTest, ACartWhoseSaveWasNotConfirmedStaysUntilTheMainDeviceSaysWhatItIs) {
  enum class Leave { NewInvoice, Hold, Close };
  struct Case {
    const char* language;
    Leave leave;
    Loss loss;
  };
  const Case cases[] = {
      {"ar", Leave::NewInvoice, Loss::AnswerLost},   {"en", Leave::NewInvoice, Loss::AnswerLost},
      {"ar", Leave::Hold, Loss::AnswerLost},         {"en", Leave::Hold, Loss::AnswerLost},
      {"en", Leave::Close, Loss::AnswerLost},        {"ar", Leave::NewInvoice, Loss::NeverArrived},
      {"en", Leave::Hold, Loss::NeverArrived},
  };
  const qint64 milk = product("100", "حليب", 10, 50);
  set_setting("pos_cash_drawer_enabled", "1");
  set_setting("pos_open_drawer_after_cash_sale", "1");
  set_setting("pos_default_printer", "Till");
  const auto leave = [](PosDialog& dialog, Leave how) {
    switch (how) {
      case Leave::NewInvoice:
        press(dialog, Qt::Key_F3);
        break;
      case Leave::Hold:
        press(dialog, Qt::Key_F7);
        break;
      case Leave::Close:
        press(dialog, Qt::Key_F6);
        break;
    }
  };
  qint64 sold = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " leave " + std::to_string(int(c.leave)) + " loss " +
                 std::to_string(int(c.loss)));
    const Texts text = texts_in(QString::fromLatin1(c.language));
    set_setting("app_language", c.language);
    *log = PromptLog{};
    auto dialog = open();
    activate(*dialog);
    scan(*dialog, "100");
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    const QString key = dialog->sale_save_.key();

    StoppingMainDevice::lose_next_commit(c.loss);
    press(*dialog, Qt::Key_F2);
    ASSERT_EQ(log->warnings.size(), 1);
    EXPECT_TRUE(log->warnings[0].startsWith(text.unconfirmed_title + "|")) << log->warnings[0].toStdString();
    const bool stored = c.loss == Loss::AnswerLost;
    if (stored) ++sold;
    EXPECT_EQ(count("sales_invoices"), sold);

    // Away: saving again is still not confirmed, never failed.
    press(*dialog, Qt::Key_F2);
    ASSERT_EQ(log->warnings.size(), 2);
    EXPECT_EQ(log->warnings[1], text.unconfirmed_title + "|" + text.still_unconfirmed);
    // Leaving asks, and No keeps the cart with its key.
    log->question_answer = false;
    leave(*dialog, c.leave);
    EXPECT_EQ(log->questions, QStringList({text.away_question}));
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_EQ(dialog->sale_save_.key(), key);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(count("held_sales_invoices"), 0);

    StoppingMainDevice::switch_on();
    log->questions.clear();
    log->question_answer = true;
    leave(*dialog, c.leave);
    EXPECT_EQ(count("sales_invoices"), sold);
    EXPECT_DOUBLE_EQ(
        sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1", {milk})
            .toDouble(),
        50.0 - double(sold));
    if (stored) {
      // Finished as saved: its print question, the drawer, a new cart, no
      // further question.
      const QString number =
          sql_value("SELECT invoice_no FROM sales_invoices WHERE client_key = ?", {key}).toString();
      ASSERT_FALSE(number.isEmpty());
      ASSERT_EQ(log->print_questions.size(), 1);
      EXPECT_TRUE(log->print_questions[0].contains(number)) << log->print_questions[0].toStdString();
      EXPECT_EQ(drawer->jobs().size(), sold);
      EXPECT_TRUE(log->questions.isEmpty()) << log->questions.join("\n").toStdString();
      EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
      EXPECT_NE(dialog->sale_save_.key(), key);
      EXPECT_EQ(count("held_sales_invoices"), 0);
      EXPECT_EQ(dialog->isVisible(), c.leave != Leave::Close);
    } else {
      // Said to be unsold; then the action goes on as it always does.
      EXPECT_EQ(log->informations.value(0), text.not_stored);
      EXPECT_TRUE(log->print_questions.isEmpty());
      EXPECT_EQ(drawer->jobs().size(), sold);
      EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
      EXPECT_EQ(count("held_sales_invoices"), c.leave == Leave::Hold ? 1 : 0);
      sql_exec("DELETE FROM held_sales_invoice_items");
      sql_exec("DELETE FROM held_sales_invoices");
    }
    EXPECT_EQ(log->warnings.size(), 2) << log->warnings.join("\n").toStdString();
  }
  EXPECT_EQ(count("sales_invoices", "client_key IS NOT NULL"), sold);
}

// A cart kept while the main device is away can be let go when the
// cashier says that it was not sold.
TEST_F(PosMainDeviceTest, TheCashierMayLetGoOfAnUnconfirmedCartWhileTheMainDeviceIsAway) {
  product("100", "حليب", 10, 50);
  auto dialog = open();
  activate(*dialog);
  scan(*dialog, "100");
  StoppingMainDevice::lose_next_commit(Loss::NeverArrived);
  press(*dialog, Qt::Key_F2);
  const QString key = dialog->sale_save_.key();
  log->question_answer = true;
  press(*dialog, Qt::Key_F3);
  EXPECT_EQ(log->questions, QStringList({texts_in("ar").away_question}));
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_NE(dialog->sale_save_.key(), key);
  StoppingMainDevice::switch_on();
  EXPECT_EQ(count("sales_invoices"), 0);
}

// Away, every look-up of the till says so in the interface language: a
// scanned code of a registered item, F1 (the shift), F4 (held sales), F5
// (price inquiry) and the customer's phone.
TEST_F(PosMainDeviceTest, WhatTheCashierAsksForWhileTheMainDeviceIsAwaySaysItCannotBeReached) {
  product("100", "حليب", 10, 50);
  product("200", "خبز", 4, 50);
  const qint64 buyer = customer("ليلى", "0551234567");
  set_pos_price_inquiry_factory([](std::shared_ptr<ProductService>, const UserRecord&, QWidget* parent) -> QDialog* {
    // What the real inquiry reads first.
    SettingsService().get_system_settings();
    return new QDialog(parent);
  });
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    const Texts text = texts_in(QString::fromLatin1(language));
    set_setting("app_language", language);
    *log = PromptLog{};
    auto dialog = open();
    activate(*dialog);
    scan(*dialog, "100");
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    StoppingMainDevice::switch_off();

    struct Ask {
      const char* what;
      std::function<void()> ask;
    };
    const Ask asks[] = {
        {"phone",
         [&] {
           dialog->customer_phone_input->setFocus();
           keys.by_hand("0551234567", true, dialog->customer_phone_input);  // typed by hand
           dialog->customer_phone_input->clear();
         }},
        {"a customer chosen", [&] { dialog->_set_combo_data(dialog->customer_combo, buyer); }},
        {"F1", [&] { press(*dialog, Qt::Key_F1); }},
        {"F4", [&] { press(*dialog, Qt::Key_F4); }},
        {"F5", [&] { press(*dialog, Qt::Key_F5); }},
        {"a code in the picker", [&] { scan(*dialog, "100"); }},
        {"a code not in the picker", [&] { scan(*dialog, "200"); }},
    };
    for (const Ask& ask : asks) {
      SCOPED_TRACE(ask.what);
      clock_now += 5;
      // A window that opened after all would wait for a hand: it is closed.
      QTimer::singleShot(3000, dialog.get(), [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      });
      dialog->_clear_notice();
      dialog->barcode_input->setFocus();
      ask.ask();
      EXPECT_EQ(notice(*dialog), text.unreachable) << notice(*dialog).toStdString();
      EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
      EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
      EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
      // No one's points are shown for a customer that could not be read.
      EXPECT_FALSE(dialog->points_label->isVisible());
    }
    // A quantity typed while the balance cannot be read: said so, and the
    // line's total follows what was typed.
    dialog->_clear_notice();
    edit_cell(*dialog, 0, 4, "3");
    EXPECT_EQ(notice(*dialog), text.unreachable) << notice(*dialog).toStdString();
    EXPECT_EQ(cell(*dialog, 0, 7), "30.000");
    EXPECT_EQ(dialog->total_label->text(), "30.000");
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      dialog->resize(1366, 768);
      QTest::qWait(50);
      QDir().mkpath(folder);
      dialog->grab().save(QDir(folder).filePath(QStringLiteral("pos_main_device_away_%1.png").arg(language)));
      // The box of a cart that may be a stored sale, over the window.
      QMessageBox box(QMessageBox::Question, text.away_question.section('|', 0, 0),
                      text.away_question.section('|', 1), QMessageBox::Yes | QMessageBox::No, dialog.get());
      box.setDefaultButton(QMessageBox::No);
      box.show();
      QTest::qWait(50);
      box.grab().save(QDir(folder).filePath(QStringLiteral("pos_unconfirmed_cart_away_%1.png").arg(language)));
      QMessageBox again(QMessageBox::Warning, text.unconfirmed_title, text.still_unconfirmed, QMessageBox::Ok,
                        dialog.get());
      again.show();
      QTest::qWait(50);
      again.grab().save(QDir(folder).filePath(QStringLiteral("pos_still_unconfirmed_%1.png").arg(language)));
      QMessageBox unsold(QMessageBox::Information, text.not_stored.section('|', 0, 0),
                         text.not_stored.section('|', 1), QMessageBox::Ok, dialog.get());
      unsold.show();
      QTest::qWait(50);
      unsold.grab().save(QDir(folder).filePath(QStringLiteral("pos_unconfirmed_not_stored_%1.png").arg(language)));
    }
    StoppingMainDevice::switch_on();
    // Back: the next scan replaces the code that could not be asked for,
    // sells, and the notice goes.
    clock_now += 5;
    dialog->barcode_input->setFocus();
    scan(*dialog, "200");
    EXPECT_EQ(dialog->invoice_table->rowCount(), 2);
    EXPECT_EQ(notice(*dialog), QString()) << notice(*dialog).toStdString();
  }
}

// The sale window opened from the main menu while the main device is away
// says so in the interface language; it never fails in silence.
TEST_F(PosMainDeviceTest, TheSaleWindowOpenedWhileTheMainDeviceIsAwaySaysItCannotBeReached) {
  product("100", "حليب", 10, 50);
  const struct {
    const char* language;
    QString title;
  } cases[] = {{"ar", "الجهاز الرئيسي غير متاح"}, {"en", "Main Device Unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    auto prompts = std::make_shared<ScriptedPrompter>();
    const ScopedPrompter scoped(prompts);
    MainWindow window(admin(), settings, std::make_shared<UserService>(), products, sales, customers,
                      std::make_shared<SupplierService>(), std::make_shared<PurchaseService>(),
                      std::make_shared<InventoryService>(), std::make_shared<ExpenseService>(),
                      std::make_shared<ReceiptService>(), std::make_shared<PaymentService>(),
                      std::make_shared<ReportService>(), std::make_shared<JournalService>(), cashier,
                      std::make_shared<AuditService>(), std::make_shared<BackupService>());
    const int seen = prompts->count("warning");
    StoppingMainDevice::switch_off();
    window._open_dialog(QStringLiteral("pos"));
    StoppingMainDevice::switch_on();
    ASSERT_EQ(prompts->count("warning"), seen + 1);
    EXPECT_EQ(prompts->last("warning").title, c.title);
    EXPECT_EQ(prompts->last("warning").text, texts_in(QString::fromLatin1(c.language)).unreachable);
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      window.resize(1366, 768);
      window.show();
      QMessageBox box(QMessageBox::Warning, prompts->last("warning").title, prompts->last("warning").text,
                      QMessageBox::Ok, &window);
      box.show();
      QTest::qWait(100);
      QDir().mkpath(folder);
      box.grab().save(QDir(folder).filePath(QStringLiteral("pos_main_device_away_%1.png").arg(c.language)));
      window.hide();
    }
  }
}

// Escape, F6 and the close button end an empty sale window at once, as
// always, unless the main device is away: the window could not be opened
// again, so the cashier is asked first.
TEST_F(PosMainDeviceTest, AnEmptySaleWindowIsNotClosedWithoutWordWhileTheMainDeviceIsAway) {
  const QString asked = "الجهاز الرئيسي غير متاح|الجهاز الرئيسي غير متاح الآن: إن أُغلقت نافذة البيع فلن تُفتح من "
                        "جديد حتى يعود.\nهل تريد إغلاقها؟";
  const struct {
    const char* name;
    bool away;
    bool answer;
    QStringList questions;
    bool closed;
  } cases[] = {
      {"main device there", false, false, {}, true},
      {"away, the cashier keeps it", true, false, {asked}, false},
      {"away, the cashier closes it", true, true, {asked}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *log = PromptLog{};
    log->question_answer = c.answer;
    auto dialog = open();
    activate(*dialog);
    if (c.away) StoppingMainDevice::switch_off();
    press(*dialog, Qt::Key_Escape);
    if (c.away) StoppingMainDevice::switch_on();
    EXPECT_EQ(log->questions, c.questions);
    EXPECT_EQ(dialog->isVisible(), !c.closed);
  }
}

// A stray Enter (a scanner's) on a till question while the main device is
// away answers No: the box's default button. The unconfirmed cart stays,
// and so does the empty window.
TEST_F(PosMainDeviceTest, EnterOnATillQuestionWhileTheMainDeviceIsAwayKeepsWhatIsThere) {
  struct BoxPrompts : RecordingPrompts {
    using RecordingPrompts::RecordingPrompts;
    bool question(QWidget* parent, const QString& title, const QString& text) override {
      RecordingPrompts::question(parent, title, text);
      return PosPrompts::question(parent, title, text);
    }
  };
  product("100", "حليب", 10, 50);
  const struct {
    const char* name;
    bool cart;
    Qt::Key leave;
  } cases[] = {
      {"an unconfirmed cart, a new sale asked for", true, Qt::Key_F3},
      {"an unconfirmed cart, the window closed", true, Qt::Key_Escape},
      {"an empty window closed", false, Qt::Key_Escape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *log = PromptLog{};
    auto dialog = open();
    dialog->set_prompts(std::make_unique<BoxPrompts>(log));
    activate(*dialog);
    if (c.cart) {
      scan(*dialog, "100");
      StoppingMainDevice::lose_next_commit(Loss::NeverArrived);  // and it stays away
      press(*dialog, Qt::Key_F2);
    } else {
      StoppingMainDevice::switch_off();
    }
    const auto box = press_enter_on_next_box();
    press(*dialog, c.leave);
    StoppingMainDevice::switch_on();
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->default_button, QMessageBox::No);
    EXPECT_EQ(log->questions.size(), 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->invoice_table->rowCount(), c.cart ? 1 : 0);
    dialog->invoice_table->setRowCount(0);
  }
  EXPECT_EQ(count("sales_invoices"), 0);
}

// The main device stopped (its computer asleep): F2, and while the save
// waits, Enter, Escape and F3 at a hand's pace. The box that says the save
// failed is their answer: once it is closed nothing more happens: no
// payment pad, no question whether to drop the cart, the cart as it was.
// Keys pressed after the box are the window's again.
TEST_F(PosMainDeviceTest, KeysPressedWhileASaveWaitsDoNothingAfterTheBoxThatSaysItFailed) {
  product("100", "حليب", 10, 50);
  auto dialog = open();
  dialog->set_prompts(nullptr);  // the till's own boxes
  activate(*dialog);
  scan(*dialog, "100");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  const QString before = dialog->total_label->text();

  // Every box that shows, by title; each closed with OK (or No) a moment after.
  QStringList boxes;
  QTimer watch;
  QPointer<QMessageBox> seen;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == seen) return;
    seen = box;
    boxes << box->windowTitle();
    QTimer::singleShot(300, box, [box] {
      QAbstractButton* answer = box->button(QMessageBox::Ok);
      if (!answer) answer = box->button(QMessageBox::No);
      if (answer) QTest::mouseClick(answer, Qt::LeftButton);
    });
  });
  watch.start(10);
  bool pressed_while_waiting = true;
  int step = 0;
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (step == 3) return;
    pressed_while_waiting = pressed_while_waiting && dialog->link_wait_sign->isVisible();
    press(*dialog, std::array{Qt::Key_Return, Qt::Key_Escape, Qt::Key_F3}[step++]);
  });
  hand.start(150);
  hang_main_device();
  press(*dialog, Qt::Key_F2);
  wake_main_device();
  hand.stop();
  EXPECT_EQ(step, 3);
  EXPECT_TRUE(pressed_while_waiting);
  // What a held key would set off shows within a moment (the pad slides in
  // after 70 ms).
  QTest::qWait(800);
  watch.stop();
  EXPECT_EQ(boxes, QStringList{dialog->tr_text(QStringLiteral("pos.save_failed"))}) << boxes.join(" | ").toStdString();
  EXPECT_FALSE(dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(dialog->total_label->text(), before);
  EXPECT_EQ(count("sales_invoices"), 0);

  // Enter pressed now, on the empty code field, opens the pad as ever.
  dialog->barcode_input->setFocus();
  press(*dialog, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible(); }));
  dialog->quick_payment_dialog->close();
  dialog->invoice_table->setRowCount(0);
}

// The held sales (F4) and the price inquiry (F5), opened while the main
// device answered: a search typed once it is away says it cannot be
// reached, in the dialog itself, and the dialog keeps what it showed.
TEST_F(PosMainDeviceTest, ASearchInAnOpenTillDialogWhileTheMainDeviceIsAwaySaysItCannotBeReached) {
  product("100", "حليب", 10, 50);
  struct Opened {
    std::unique_ptr<QDialog> dialog;
    QLineEdit* search;
    QLabel* notice;
    QTableWidget* table;
  };
  struct Case {
    const char* dialog;
    std::function<Opened(PosDialog&)> open;
  };
  const Case cases[] = {
      {"held sales",
       [&](PosDialog& till) {
         auto dialog = std::make_unique<HeldInvoicesDialog>(sales, admin(), &till);
         Opened opened{nullptr, dialog->search_input, dialog->notice_label, dialog->table};
         opened.dialog = std::move(dialog);
         return opened;
       }},
      {"price inquiry",
       [&](PosDialog& till) {
         auto dialog = std::make_unique<PriceInquiryDialog>(products, admin(), &till);
         Opened opened{nullptr, dialog->search_input, dialog->notice_label, dialog->table};
         opened.dialog = std::move(dialog);
         return opened;
       }},
  };
  for (const char* language : {"ar", "en"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.dialog);
      const Texts text = texts_in(QString::fromLatin1(language));
      set_setting("app_language", language);
      *log = PromptLog{};
      auto till = open();
      activate(*till);
      Opened opened = c.open(*till);
      opened.dialog->show();
      QApplication::setActiveWindow(opened.dialog.get());
      const int rows = opened.table->rowCount();
      ASSERT_FALSE(opened.notice->isVisible());
      StoppingMainDevice::switch_off();
      opened.search->setFocus();
      QTest::keyClicks(opened.search, "10");
      EXPECT_TRUE(QTest::qWaitFor([&] { return opened.notice->isVisible(); }, 5000));
      EXPECT_EQ(opened.notice->isVisible() ? opened.notice->text() : QString(), text.unreachable)
          << opened.notice->text().toStdString();
      EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
      EXPECT_TRUE(opened.dialog->isVisible());
      EXPECT_EQ(opened.table->rowCount(), rows);
      if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        opened.dialog->grab().save(QDir(folder).filePath(
            QStringLiteral("pos_%1_main_device_away_%2.png").arg(QString::fromLatin1(c.dialog).replace(' ', '_'), language)));
      }
      StoppingMainDevice::switch_on();
      // Back: the next search answers and the notice goes.
      QTest::keyClick(opened.search, Qt::Key_Backspace);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.notice->isVisible(); }, 5000));
      opened.dialog.reset();
    }
  }
}

// ---------------------------------------------------------------- a till stopped while it waits

// What the parent test tells the till it starts: its folder and cashier.
constexpr char kStoppedTill[] = "TARNU_TEST_STOPPED_TILL";

// The main device stores the sale; its answer never reaches the till,
// which is killed while it waits for it.
class SaleAnswerNeverComes : public ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  using ForwardingConnection::execute;
  Cursor execute(const QString& sql, const QVariantList& p = {}) override {
    if (sql.contains(QLatin1String("INSERT INTO sales_invoices"))) sale_sent_ = true;
    return ForwardingConnection::execute(sql, p);
  }
  void commit() override {
    const bool sale = sale_sent_ && in_transaction();
    ForwardingConnection::commit();
    if (!sale) return;
    std::printf("stored\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

 private:
  bool sale_sent_ = false;
};

// Runs only as the child process of the test below: a till on that test's
// folder and main device rings up one milk and finishes the sale.
TEST(PosStoppedTill, RingsACartAndIsKilledWhileItWaitsForTheAnswer) {
  const QStringList order = qEnvironmentVariable(kStoppedTill).split(QLatin1Char('|'));
  if (order.size() != 2) GTEST_SKIP() << "runs only as a till's child process";
  ensure_gui_app();
  set_base_dir_for_tests(order[0]);
  join_as_client_if_asked();
  set_remote_connection_factory([] {
    return ConnectionPtr(std::make_unique<SaleAnswerNeverComes>(std::make_unique<network::RemoteConnection>()));
  });
  auto cashier = std::make_shared<CashierService>();
  PosDialog dialog(std::make_shared<ProductService>(), std::make_shared<SalesService>(nullptr, nullptr, nullptr, cashier),
                   std::make_shared<CustomerService>(), cashier,
                   UserRecord{{"id", order[1].toLongLong()},
                              {"username", "cashier"},
                              {"full_name", "سالم الكاشير"},
                              {"role_id", 1},
                              {"permissions", QStringList()},
                              {"default_warehouse_id", 1},
                              {"default_warehouse_name", "المستودع الرئيسي"}},
                   std::make_shared<SettingsService>());
  dialog.set_prompts(std::make_unique<RecordingPrompts>(std::make_shared<PromptLog>()));
  QTest::keyClicks(dialog.barcode_input, "100");
  QTest::keyClick(dialog.barcode_input, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.scans_pending(); }, 60000));
  ASSERT_EQ(dialog.invoice_table->rowCount(), 1);
  dialog._finish_sale();
  FAIL() << "the sale's answer came back";
}

// A till stopped between sending a sale and its answer (its window gone
// after the answer was lost, or its process killed while it waited) keeps
// the sale on its disk: the same cart rung again after the restart goes
// under the kept key and is answered with the stored sale, told by its
// number. One invoice, one drawer row, the stock moved once, the shift's
// expected cash right.
TEST_F(PosMainDeviceTest, ATillStoppedWhileItWaitsRingsTheSameCartAgainAsOneSaleToldByNumber) {
  enum class Stop { WindowGone, ProcessKilled };
  const struct {
    const char* name;
    Stop stop;
  } cases[] = {{"the window gone after its answer was lost", Stop::WindowGone},
               {"the till's process killed while it waits", Stop::ProcessKilled}};
  const qint64 milk = product("100", "حليب", 10, 50);
  const qint64 shift = to_int(cashier->open_session(cashier_id, 50.0).value("id"));
  int sold = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *log = PromptLog{};
    if (c.stop == Stop::WindowGone) {
      auto dialog = open();
      activate(*dialog);
      scan(*dialog, "100");
      StoppingMainDevice::lose_next_commit(Loss::AnswerLost);
      press(*dialog, Qt::Key_F2);
      ASSERT_EQ(log->warnings.size(), 1);
      dialog.reset();  // stopped: nothing of the window is left but its disk
      StoppingMainDevice::switch_on();
    } else {
      QProcess till;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("TARNU_TEST_AS_CLIENT"), QStringLiteral("1"));
      environment.insert(QString::fromLatin1(kStoppedTill), BASE_DIR() + QLatin1Char('|') + QString::number(cashier_id));
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      till.setProcessEnvironment(environment);
      till.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      till.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PosStoppedTill.RingsACartAndIsKilledWhileItWaitsForTheAnswer")});
      ASSERT_TRUE(till.waitForStarted(30000));
      QByteArray out;
      while (!out.contains("stored\n") && till.waitForReadyRead(60000)) out += till.readAllStandardOutput();
      ASSERT_TRUE(out.contains("stored\n")) << out.toStdString();
      till.kill();
      till.waitForFinished(10000);
    }
    ++sold;
    ASSERT_EQ(count("sales_invoices"), sold);
    const QString number = sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
    // On the disk before the answer was awaited.
    const QList<KeptSave> kept = kept_saves();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].kind, SALE_KEYS.table);
    EXPECT_EQ(kept[0].number, number);
    EXPECT_EQ(kept[0].key, sql_value("SELECT client_key FROM sales_invoices WHERE invoice_no = ?", {number}).toString());

    // Started again: the same cart.
    auto again = open();
    activate(*again);
    EXPECT_NE(again->invoice_no->text(), number);
    scan(*again, "100");
    press(*again, Qt::Key_F2);
    EXPECT_TRUE(log->warnings.size() <= 1) << log->warnings.join("\n").toStdString();
    ASSERT_EQ(log->print_questions.size(), 1);
    EXPECT_TRUE(log->print_questions[0].contains(number)) << log->print_questions[0].toStdString();
    EXPECT_EQ(again->invoice_table->rowCount(), 0);
    EXPECT_EQ(count("sales_invoices"), sold);
    EXPECT_EQ(count("cash_drawer_movements", "movement_type = 'sale'"), sold);
    EXPECT_DOUBLE_EQ(
        sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1", {milk})
            .toDouble(),
        50.0 - sold);
    EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(),
                     50.0 + 10.0 * sold);
    EXPECT_TRUE(kept_saves().isEmpty());
  }
}

// A till restarted with its kept-saves file damaged while a sale's answer
// was lost: the same cart rung again is answered with the stored sale,
// under its kept key, and once that is settled the next customer's same
// cart (one item, cash, no customer: nothing in it says which sale it is)
// is a sale of its own, not the first one answered again.
TEST_F(PosMainDeviceTest, ASaleAnsweredFromADamagedKeptFileGuardsOnlyUntilItIsSettled) {
  const struct {
    const char* name;
    const char* cut_before;  // the file is cut just before this member of the sale's entry
  } cases[] = {{"cut before the sale's number", "\"number\""}, {"cut before the sale's kind", "\"kind\""}};
  product("100", "حليب", 10, 50);
  const auto last_number = [] {
    return sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
  };
  qint64 sold = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *log = PromptLog{};
    {
      auto dialog = open();
      activate(*dialog);
      scan(*dialog, "100");
      StoppingMainDevice::lose_next_commit(Loss::AnswerLost);
      press(*dialog, Qt::Key_F2);
      ASSERT_EQ(log->warnings.size(), 1);
    }  // stopped: nothing of the window is left but its disk
    StoppingMainDevice::switch_on();
    ASSERT_EQ(count("sales_invoices"), ++sold);
    const QString first = last_number();
    QFile kept(kept_saves_path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray whole = kept.readAll();
    kept.close();
    ASSERT_GT(whole.indexOf(c.cut_before), 0);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kept.write(whole.left(whole.indexOf(c.cut_before)));
    kept.close();

    *log = PromptLog{};
    auto again = open();
    activate(*again);
    scan(*again, "100");
    press(*again, Qt::Key_F2);  // told where the damaged file went
    ASSERT_EQ(log->warnings.size(), 1);
    press(*again, Qt::Key_F2);
    ASSERT_EQ(log->print_questions.size(), 1) << log->warnings.join("\n").toStdString();
    EXPECT_TRUE(log->print_questions[0].contains(first)) << log->print_questions[0].toStdString();
    EXPECT_EQ(count("sales_invoices"), sold);
    EXPECT_TRUE(kept_saves().isEmpty());

    again.reset();
    // The next customer (a window of its own: the same item at once in
    // the same one is taken for one scan read twice).
    auto next = open();
    activate(*next);
    scan(*next, "100");
    press(*next, Qt::Key_F2);
    EXPECT_EQ(log->warnings.size(), 1) << log->warnings.join("\n").toStdString();
    ASSERT_EQ(count("sales_invoices"), ++sold);
    const QString second = last_number();
    EXPECT_NE(second, first);
    ASSERT_EQ(log->print_questions.size(), 2);
    EXPECT_TRUE(log->print_questions[1].contains(second)) << log->print_questions[1].toStdString();
    EXPECT_TRUE(kept_saves().isEmpty());
    for (const QString& aside : QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files))
      QFile::remove(QDir(DATA_DIR()).filePath(aside));  // its owner has dealt with it
  }
}

// The main window of a restarted till tells what it kept by number before
// any screen is opened; while the main device is still away it tells
// nothing and keeps every kept save as it was, and a settle stopped before
// its telling tells it at the next start, even with the main device away.
TEST_F(PosMainDeviceTest, AMainWindowStartedWithKeptSavesTellsThemByNumberOnceTheMainDeviceAnswers) {
  product("100", "حليب", 10, 50);
  // The window reads the shop's settings as it is built; the kept saves
  // are told once its event loop runs, with the main device `away` or not.
  const auto start_main_window = [&](bool away) {
    auto window = std::make_unique<MainWindow>(
        admin(), settings, std::make_shared<UserService>(), products, sales, customers,
        std::make_shared<SupplierService>(), std::make_shared<PurchaseService>(), std::make_shared<InventoryService>(),
        std::make_shared<ExpenseService>(), std::make_shared<ReceiptService>(), std::make_shared<PaymentService>(),
        std::make_shared<ReportService>(), std::make_shared<JournalService>(), cashier,
        std::make_shared<AuditService>(), std::make_shared<BackupService>());
    if (away) StoppingMainDevice::switch_off();
    QCoreApplication::processEvents();
    if (away) StoppingMainDevice::switch_on();
    return window;
  };
  const auto ring_and_lose = [&] {
    auto dialog = open();
    activate(*dialog);
    scan(*dialog, "100");
    StoppingMainDevice::lose_next_commit(Loss::AnswerLost);
    press(*dialog, Qt::Key_F2);
    StoppingMainDevice::switch_on();
    return sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
  };
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_setting("app_language", language);
    const Translator translator{QString::fromLatin1(language)};
    const QString sale = translator.text("kept_save.sales_invoices");
    const QString receipt = translator.text("kept_save.receipt_vouchers");
    const QString number = ring_and_lose();
    // A receipt whose save never reached the main device.
    keep_save({RECEIPT_KEYS.table, new_document_key(), "said", "REC-000042"});
    ASSERT_EQ(kept_saves().size(), 2);
    const QString told = translator.text("kept_save.settled_stored", {{"document", sale}, {"number", number}}) + "\n" +
                         translator.text("kept_save.settled_none", {{"document", receipt + " REC-000042"}});

    {  // Away: nothing told, nothing let go.
      auto prompts = std::make_shared<ScriptedPrompter>();
      const ScopedPrompter scoped(prompts);
      auto window = start_main_window(true);
      EXPECT_EQ(prompts->count("information"), 0);
      const QList<KeptSave> kept = kept_saves();
      ASSERT_EQ(kept.size(), 2);
      EXPECT_FALSE(kept[0].settled);
      EXPECT_FALSE(kept[1].settled);
    }
    {  // Back: told by number before any screen, then let go.
      auto prompts = std::make_shared<ScriptedPrompter>();
      const ScopedPrompter scoped(prompts);
      auto window = start_main_window(false);
      ASSERT_EQ(prompts->count("information"), 1);
      EXPECT_EQ(prompts->last("information").title, translator.text("kept_save.settled_title"));
      EXPECT_EQ(prompts->last("information").text, told);
      EXPECT_TRUE(kept_saves().isEmpty());
    }
    {  // Settled, and stopped before it was told: told at the next start.
      const QString second = ring_and_lose();
      ASSERT_EQ(settle_kept_saves().size(), 1);
      ASSERT_EQ(kept_saves().size(), 1);
      auto prompts = std::make_shared<ScriptedPrompter>();
      const ScopedPrompter scoped(prompts);
      auto window = start_main_window(true);
      ASSERT_EQ(prompts->count("information"), 1);
      EXPECT_EQ(prompts->last("information").text,
                translator.text("kept_save.settled_stored", {{"document", sale}, {"number", second}}));
      EXPECT_TRUE(kept_saves().isEmpty());
    }
  }
}

// A till started with a kept-saves file it cannot read says so before any
// screen, with where the file went and what to check; it is not taken for
// a file with nothing kept.
TEST_F(PosMainDeviceTest, AMainWindowStartedWithADamagedKeptSavesFileSaysWhereItWasMoved) {
  set_setting("app_language", "en");
  QDir().mkpath(DATA_DIR());
  const QByteArray damaged = "[{\"kind\": \"sales_invoices\", \"key\": \"k";
  QFile file(kept_saves_path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(damaged);
  file.close();
  auto prompts = std::make_shared<ScriptedPrompter>();
  const ScopedPrompter scoped(prompts);
  MainWindow window(admin(), settings, std::make_shared<UserService>(), products, sales, customers,
                    std::make_shared<SupplierService>(), std::make_shared<PurchaseService>(),
                    std::make_shared<InventoryService>(), std::make_shared<ExpenseService>(),
                    std::make_shared<ReceiptService>(), std::make_shared<PaymentService>(),
                    std::make_shared<ReportService>(), std::make_shared<JournalService>(), cashier,
                    std::make_shared<AuditService>(), std::make_shared<BackupService>());
  QCoreApplication::processEvents();
  const QStringList aside = QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile moved(QDir(DATA_DIR()).filePath(aside[0]));
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), damaged);
  const auto shown = [](const QString& path) { return QChar(0x2066) + path + QChar(0x2069); };
  const Translator english(QStringLiteral("en"));
  ASSERT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(prompts->last("warning").title, "Unconfirmed Saves File");
  EXPECT_EQ(prompts->last("warning").text,
            english.text("refusal.kept_saves_moved",
                         {{"file", shown(kept_saves_path())}, {"moved", shown(moved.fileName())}}));
}

}  // namespace
}  // namespace tarnu::testing
