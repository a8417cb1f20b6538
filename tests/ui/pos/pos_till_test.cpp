// The till driven by keys and clicks on a real database, the stored rows
// compared with what the screen showed: paid amounts by customer and
// method, what the number entries take, unknown codes, carts that are not
// dropped unasked, the picker after a sale, Ctrl+P and the preview's size.

#include <QAbstractItemView>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/database/link_wait.h"
#include "ui/pos/pos_dialog_test.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

class PosTillTest : public PosTest {
 protected:
  static void activate(PosDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QTest::qWait(10);
  }

  // What the screen shows just before the sale is finished.
  struct Shown {
    QString net, paid, change;
  };
  static Shown shown(PosDialog& dialog) {
    return {dialog.total_label->text(), dialog.paid_input->text(), dialog.change_due_label->text()};
  }

  // A key as the cashier presses it, wherever the focus is in the window.
  static void press(PosDialog& dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &dialog) target = &dialog;
    QTest::keyClick(target, key, modifiers);
  }

  // Typing that also works for digits outside ASCII (QTest's own
  // keyClicks handles Latin-1 only).
  static void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 128) {
        QTest::keyClick(widget, static_cast<char>(c.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
  }

  static void type_paid(PosDialog& dialog, const QString& text) {
    dialog.paid_input->setFocus();
    dialog.paid_input->selectAll();
    QTest::keyClicks(dialog.paid_input, text);
  }
};

TEST_F(PosTillTest, WhatIsTypedAsPaidIsWhatIsStoredOrTheSaleIsRefused) {
  // Two decimals on screen, more in the total: 36.01 with 15% tax is
  // 41.4115, shown as 41.41.
  set_setting("currency_decimals", "2");
  set_setting("default_tax_rate", "15");
  product("100", "حليب", 36.01, 100);
  const qint64 named = customer("ليلى");
  cashier->open_session(cashier_id, 0);
  log->print_choice = PosPrompts::PrintChoice::Preview;

  struct Case {
    const char* typed;  // nullptr: the cashier types nothing
    bool walk_in;
    QString method;
    bool stored;
    std::optional<double> paid;  // stored paid; none: the whole total
    const char* change;
  };
  const Case cases[] = {
      {nullptr, true, PAYMENT_CASH, true, std::nullopt, "0.00"},
      {nullptr, true, PAYMENT_CARD, true, std::nullopt, "0.00"},
      {"41.41", true, PAYMENT_CASH, true, std::nullopt, "0.00"},  // the shown total pays in full
      {"41.41", true, PAYMENT_CARD, true, std::nullopt, "0.00"},
      {"20", true, PAYMENT_CASH, false, 0.0, ""},
      {"20", true, PAYMENT_CARD, false, 0.0, ""},
      {"41.40", true, PAYMENT_CASH, false, 0.0, ""},
      {"50", true, PAYMENT_CASH, true, std::nullopt, "8.59"},
      {"20", false, PAYMENT_CASH, true, 20.0, "0.00"},
      {"20", false, PAYMENT_CARD, true, 20.0, "0.00"},
      {"50", false, PAYMENT_CASH, true, std::nullopt, "8.59"},
      {nullptr, false, PAYMENT_CREDIT, true, 0.0, "0.00"},
  };
  auto dialog = open();
  activate(*dialog);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed ? c.typed : "untyped") + (c.walk_in ? " walk-in " : " named ") +
                 c.method.toStdString());
    log->warnings.clear();
    output->previewed.clear();
    const qint64 sales_before = count("sales_invoices");
    const qint64 moves_before = count("cash_drawer_movements", "movement_type = 'sale'");
    clock_now += 5;
    scan(*dialog, "100");
    if (!c.walk_in) dialog->_set_combo_data(dialog->customer_combo, named);
    dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(c.method));
    if (c.typed) type_paid(*dialog, c.typed);
    const Shown before = shown(*dialog);
    press(*dialog, Qt::Key_F2);

    if (!c.stored) {
      ASSERT_EQ(log->warnings.size(), 1);
      EXPECT_TRUE(log->warnings[0].contains("41.41")) << log->warnings[0].toStdString();  // the net shown
      EXPECT_EQ(count("sales_invoices"), sales_before);
      EXPECT_EQ(count("cash_drawer_movements", "movement_type = 'sale'"), moves_before);
      EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
      EXPECT_EQ(dialog->paid_input->text(), c.typed);
      dialog->_clear_invoice();
      continue;
    }
    ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    ASSERT_EQ(count("sales_invoices"), sales_before + 1);
    const Record sale = sql_rows("SELECT * FROM sales_invoices ORDER BY id DESC LIMIT 1").first();
    const double total = sale.value("total").toDouble();
    const double paid = c.paid.value_or(total);
    EXPECT_EQ(format_fixed(total, 2), before.net);
    EXPECT_NEAR(sale.value("paid").toDouble(), paid, 1e-9);
    EXPECT_NEAR(sale.value("remaining").toDouble(), total - paid, 1e-9);
    EXPECT_EQ(before.change, c.change);
    ASSERT_EQ(output->previewed.size(), 1);
    EXPECT_EQ(format_fixed(output->previewed[0].value("change").toDouble(), 2), before.change);
    if (c.typed && c.paid) {
      EXPECT_EQ(before.paid, c.typed);  // the part paid stays as typed
    }
    // The shift received the cash the sale was paid, and nothing for card or credit.
    const Records moved =
        sql_rows("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'sale' AND reference_id = ?",
                 {sale.value("id")});
    if (c.method == PAYMENT_CASH) {
      ASSERT_EQ(moved.size(), 1);
      EXPECT_NEAR(moved[0].value("amount").toDouble(), paid, 1e-9);
    } else {
      EXPECT_TRUE(moved.isEmpty());
    }
  }
}

// The same rule on the payment pad: Enter with a short amount stores
// nothing and leaves the amount for the cashier to correct.
TEST_F(PosTillTest, APadAmountBelowTheTotalOfAWalkInSaleIsRefused) {
  product("100", "حليب", 41.4, 100);
  auto dialog = open();
  activate(*dialog);
  scan(*dialog, "100");
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);  // Enter on the empty code field opens the pad
  QTest::qWait(150);
  QuickPaymentDialog* pad = dialog->quick_payment_dialog;
  ASSERT_NE(pad, nullptr);
  ASSERT_TRUE(pad->isVisible());
  keys.by_hand("20", true, pad->paid_value);
  QTest::qWait(20);
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains("21.400")) << log->warnings[0].toStdString();
  EXPECT_EQ(count("sales_invoices"), 0);
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(dialog->paid_input->text(), "20");
}

// The cart's cells read what the cashier types as the figure fields do: an
// editor with a text the reader refuses stays open with it and says why, and
// what is taken is written back as the window writes figures.
TEST_F(PosTillTest, CartCellsTakeWhatTheFigureReaderTakesAndSayWhyNot) {
  product("100", "حليب", 10, 100);
  auto dialog = open();
  activate(*dialog);
  scan(*dialog, "100");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  const auto edit = [&](int column, const QString& typed) {
    dialog->invoice_table->setCurrentCell(0, column);
    dialog->invoice_table->editItem(dialog->invoice_table->item(0, column));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor) return false;
    editor->selectAll();
    keys.by_hand(typed, true, editor);
    QPointer<QLineEdit> open_editor = editor;
    QApplication::processEvents();
    const bool kept_open = open_editor && open_editor->isVisible();
    if (kept_open) {
      EXPECT_EQ(open_editor->text(), typed);  // what was typed stays for the cashier to correct
      QTest::keyClick(open_editor, Qt::Key_Escape);
    }
    return kept_open;
  };
  struct Case {
    int column;
    const char* typed;
    bool refused;
    const char* cell;  // after the editor closed
  };
  const Case cases[] = {
      {4, "abc", true, "1.000"},    {4, "1,5", true, "1.000"},  {4, "1e1", true, "1.000"},
      {4, "-2", true, "1.000"},     {6, "-10", true, "0.000"},  {6, "5o", true, "0.000"},
      {5, "12,5", true, "10.000"},  {5, "2 5", true, "10.000"}, {4, "١٢٫٥", false, "12.500"},
      {6, "10", false, "10.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString typed = QString::fromUtf8(c.typed);
    const QString caption = dialog->invoice_table->horizontalHeaderItem(c.column)->text();
    EXPECT_EQ(edit(c.column, typed), c.refused);
    EXPECT_EQ(cell(*dialog, 0, c.column), c.cell);
    if (c.refused) {
      EXPECT_TRUE(dialog->notice_label->text().contains(caption + ": ")) << dialog->notice_label->text().toStdString();
      EXPECT_TRUE(dialog->notice_label->text().contains(typed)) << dialog->notice_label->text().toStdString();
    }
  }
  EXPECT_EQ(dialog->total_label->text(), "115.000");

  // A negative discount that reaches the field anyway (set by code) gives no
  // total on the screen, and the sale refuses it in words, storing nothing.
  dialog->discount_input->setText("-10");
  EXPECT_EQ(dialog->total_label->text(), no_total_text());
  type_paid(*dialog, "115");
  press(*dialog, Qt::Key_F2);
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains(QStringLiteral("الخصم: الرقم -10 خارج ما يقبله هذا الحقل")))
      << log->warnings[0].toStdString();
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_invoices").toInt(), 0);
  log->warnings.clear();
  dialog->discount_input->setText("0");
  press(*dialog, Qt::Key_F2);
  ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  const Record sale = sql_rows("SELECT * FROM sales_invoices").first();
  EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 115.0);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT quantity FROM sales_invoice_items")), 12.5);
}

// A figure the cashier typed into a cart cell, then a scan before Enter:
// the figure is the line's, as if entered (one the reader refuses leaves
// the cell as it was); the code is refused in the window as ever.
TEST_F(PosTillTest, AFigureTypedIntoACartCellBeforeAScanIsTheLinesFigure) {
  product("100", "حليب", 10, 100);
  product("200", "زيت", 5, 100, "6281000000028");
  auto dialog = open();
  activate(*dialog);
  scan(*dialog, "100");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  const struct {
    int column;
    const char* typed;
    const char* cell;
  } cases[] = {{4, "3", "3.000"}, {6, "2", "2.000"}, {4, "abc", "3.000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QLineEdit* editor = open_cart_cell(*dialog, c.column);
    ASSERT_NE(editor, nullptr);
    keys.by_hand(QString::fromUtf8(c.typed), false, editor);
    keys.scan(QStringLiteral("6281000000028"), editor);
    QApplication::processEvents();
    EXPECT_EQ(cell(*dialog, 0, c.column), c.cell);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_TRUE(dialog->notice_label->text().contains(QStringLiteral("زيت"))) << dialog->notice_label->text().toStdString();
  }
  EXPECT_EQ(dialog->total_label->text(), "28.000");
}

// Codes scanned while the window waits, then at once an action on the
// cart (Save, or Enter on the emptied field for the pad): the
// keys are handed on together after the wait, and the action finds every
// code scanned before it in the cart.
TEST_F(PosTillTest, AnActionPressedRightAfterHeldScansFindsThemInTheCart) {
  product("100", "حليب", 10, 100);
  product("200", "زيت", 5, 100);
  enum class Act { Save, EnterOnTheEmptyField };
  for (const Act act : {Act::Save, Act::EnterOnTheEmptyField}) {
    SCOPED_TRACE(act == Act::Save ? "save" : "Enter");
    const qint64 sales = count("sales_invoices");
    auto dialog = open();
    activate(*dialog);
    QTimer::singleShot(20, dialog.get(), [&] {
      for (const char* code : {"100", "200"}) {
        type(dialog->barcode_input, QString::fromLatin1(code));
        QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
      }
      if (act == Act::Save) press(*dialog, Qt::Key_F2);
      else QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
    });
    pause_awake(200);  // a wait on the main device: what is typed meanwhile is held
    if (act == Act::Save) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return count("sales_invoices") == sales + 1; }, 5000));
      EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM sales_invoice_items WHERE invoice_id = "
                                 "(SELECT MAX(id) FROM sales_invoices)")),
                2);
      EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT total FROM sales_invoices ORDER BY id DESC LIMIT 1")), 15.0);
    } else {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible(); }, 5000));
      EXPECT_EQ(dialog->invoice_table->rowCount(), 2);
      EXPECT_EQ(dialog->total_label->text(), "15.000");
    }
    dialog->close();
  }
}

TEST_F(PosTillTest, EveryScanIsAnsweredInTheWindowAndAnUnknownCodeIsReplacedByTheNextScan) {
  product("100", "حليب", 10, 100);
  product("200", "خبز", 5, 0);
  product("201", "زيت", 5, -2);
  product("300", "سكر", 5, 10);
  sql_exec("UPDATE products SET is_blocked = 1 WHERE code = '300'");
  struct Case {
    const char* language;
    QStringList codes;
    int lines;
    QString notice;  // empty: none shown
    QString left_in_field;
  };
  const Case cases[] = {
      {"ar", {"100"}, 1, "", ""},
      {"ar", {"999"}, 0, "لم يتم العثور على مادة بهذا الرقم: 999", "999"},
      // The next scan's line leaves an unsold code told.
      {"ar", {"999", "100"}, 1, "لم يتم العثور على مادة بهذا الرقم: 999", ""},
      {"ar", {"200"}, 0, "الصنف [خبز] نفد من المخزون في (المستودع الرئيسي)، الرصيد: 0.000", "200"},
      {"ar", {"201"}, 0, "الصنف [زيت] نفد من المخزون في (المستودع الرئيسي)، الرصيد: -2.000", "201"},
      {"ar", {"300"}, 0, "الصنف [سكر] ممنوع من البيع", "300"},
      {"ar", {"300", "100"}, 1, "الصنف [سكر] ممنوع من البيع", ""},
      {"en", {"999"}, 0, "No item found with this number: 999", "999"},
      {"en", {"200"}, 0, "Item [خبز] is out of stock in (Main Warehouse), balance: 0.000", "200"},
      {"en", {"300"}, 0, "Item [سكر] is blocked from sale", "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.codes.join(",").toStdString());
    set_setting("app_language", c.language);
    log->warnings.clear();
    auto dialog = open();
    activate(*dialog);
    for (const QString& code : c.codes) {
      scan(*dialog, code);
      clock_now += 2;
    }
    EXPECT_EQ(dialog->invoice_table->rowCount(), c.lines);
    // No box: a box would take the next scan's characters and its Enter.
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    EXPECT_EQ(dialog->notice_label->isVisible(), !c.notice.isEmpty());
    if (!c.notice.isEmpty()) {
      EXPECT_EQ(dialog->notice_label->text(), c.notice);
      // To be looked at: the notice in the window at the shop's size.
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty() && c.codes == QStringList{"200"}) {
        dialog->resize(1366, 738);
        QTest::qWait(50);
        dialog->grab().save(QDir(folder).filePath(QStringLiteral("till_notice_%1.png").arg(c.language)));
      }
    }
    EXPECT_EQ(dialog->barcode_input->text(), c.left_in_field);
    EXPECT_EQ(dialog->barcode_input->selectedText(), c.left_in_field);
  }
}

// The registration question and the name box as Qt shows them, answered by
// keys; the other boxes recorded.
class RegistrationBoxes : public RecordingPrompts {
 public:
  using RecordingPrompts::RecordingPrompts;
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return PosPrompts::question(parent, title, text);
  }
  std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label) override {
    return PosPrompts::text_input(parent, title, label);
  }
};

TEST_F(PosTillTest, TheEnterThatAnswersARegistrationBoxGoesNoFurther) {
  product("100", "حليب", 10, 100);
  struct Case {
    const char* language;
    bool yes;  // Yes (reached by Tab) or the default No, each by Enter
    const char* phone;
  };
  const Case cases[] = {
      {"ar", true, "0561110001"}, {"ar", false, "0561110002"},
      {"en", true, "0561110003"}, {"en", false, "0561110004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.yes ? " yes" : " no"));
    set_setting("app_language", c.language);
    auto dialog = open();
    dialog->set_prompts(std::make_unique<RegistrationBoxes>(log));
    activate(*dialog);
    scan(*dialog, "100");
    clock_now += 2;
    const qint64 customers_before = count("customers");
    const qint64 sales_before = count("sales_invoices");

    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    auto asked = on_modal<QMessageBox>([&](QMessageBox* box) {
      QApplication::setActiveWindow(box);
      if (!folder.isEmpty())
        box->grab().save(QDir(folder).filePath(QStringLiteral("till_register_question_%1.png").arg(c.language)));
      QAbstractButton* wanted = box->button(c.yes ? QMessageBox::Yes : QMessageBox::No);
      for (int i = 0; i < 4 && box->focusWidget() != wanted; ++i) QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(box->focusWidget(), wanted);
      QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    });
    // After No the name box never comes: nothing waits for it.
    std::shared_ptr<bool> named = std::make_shared<bool>(false);
    if (c.yes) named = on_modal<QInputDialog>([&](QInputDialog* box) {
      QApplication::setActiveWindow(box);
      auto* name = box->findChild<QLineEdit*>();
      ASSERT_NE(name, nullptr);
      QTest::keyClicks(name, "Hala");
      QTest::keyClick(name, Qt::Key_Return);
    });
    dialog->customer_phone_input->setFocus();
    keys.by_hand(c.phone, true, dialog->customer_phone_input);  // typed by hand
    QTest::qWait(150);  // the pad would slide in after 70 ms

    EXPECT_TRUE(*asked);
    EXPECT_EQ(*named, c.yes);
    EXPECT_TRUE(!dialog->quick_payment_dialog || !dialog->quick_payment_dialog->isVisible())
        << "the payment box opened by itself";
    EXPECT_EQ(count("sales_invoices"), sales_before);
    const qint64 chosen = dialog->customer_combo->currentData().toLongLong();
    if (c.yes) {
      ASSERT_EQ(count("customers"), customers_before + 1);
      EXPECT_EQ(customers->load_customer(chosen).value("phone").toString(), c.phone);
      EXPECT_TRUE(dialog->customer_phone_input->text().isEmpty());
    } else {
      EXPECT_EQ(count("customers"), customers_before);
      EXPECT_EQ(chosen, WALK_IN_CUSTOMER_ID);
      EXPECT_EQ(dialog->customer_phone_input->text(), c.phone);
    }
    if (!folder.isEmpty()) {
      dialog->resize(1366, 738);
      QTest::qWait(50);
      dialog->grab().save(QDir(folder).filePath(
          QStringLiteral("till_after_register_%1_%2.png").arg(c.language, c.yes ? "yes" : "no")));
    }

    // Paid as usual: Enter on the empty code field, then Enter on the pad.
    dialog->barcode_input->setFocus();
    QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible(); }, 10000));
    QTest::keyClick(dialog->quick_payment_dialog->paid_value, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    ASSERT_EQ(count("sales_invoices"), sales_before + 1);
    const Record sale = sql_rows("SELECT * FROM sales_invoices ORDER BY id DESC LIMIT 1").first();
    EXPECT_EQ(sale.value("customer_id").toLongLong(), chosen);
    EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(sale.value("paid").toDouble(), 10.0);
    dialog->close();
  }
}

TEST_F(PosTillTest, AScanRightAfterAnUnknownCodeIsNotLost) {
  product("100", "حليب", 10, 100);
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "sound" : "silent");
    set_setting("pos_add_item_sound_enabled", sound ? "1" : "0");
    auto dialog = open();
    dialog->set_prompts(std::make_unique<PosPrompts>());  // the real boxes
    int beeps = 0;
    dialog->beeper = [&beeps] { ++beeps; };
    activate(*dialog);
    // A box that opens anyway is recorded and closed, so the test never hangs.
    int boxes = 0;
    QTimer closer;
    closer.setInterval(300);
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
          ++boxes;
          box->done(QMessageBox::Ok);
        }
      }
    });
    closer.start();
    // The scanner's next code arrives while the first is being answered, at
    // whatever has the keyboard focus then.
    QTimer::singleShot(0, [] {
      QWidget* target = QApplication::focusWidget();
      if (!target) target = QApplication::activeWindow();
      type(target, "100");
      QTest::keyClick(target, Qt::Key_Return);
    });
    scan(*dialog, "999");
    QTest::qWait(400);
    closer.stop();
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_EQ(cell(*dialog, 0, 2), "100");
    EXPECT_EQ(dialog->barcode_input->text(), "");
    // The added item leaves the unknown code told, until the cashier acts.
    EXPECT_TRUE(dialog->notice_label->isVisible());
    EXPECT_EQ(dialog->notice_label->text(), dialog->tr_text("pos.code_not_found", {{"code", "999"}}));
    EXPECT_EQ(beeps, sound ? 2 : 0);  // the unknown code, then the item
    clock_now += 2;
    keys.by_hand(QStringLiteral("100"), true, dialog->barcode_input);
    EXPECT_FALSE(dialog->notice_label->isVisible());
    EXPECT_EQ(cell(*dialog, 0, 4), "2.000");
  }
}

TEST_F(PosTillTest, ACartIsNeverDroppedUnasked) {
  product("100", "حليب", 10, 100);
  sales->hold_sale(tarnu::testing::acting_administrator(),
                   Record{{"invoice_no", "INV-HELD"},
                          {"customer_id", WALK_IN_CUSTOMER_ID},
                          {"payment_method", PAYMENT_CASH},
                          {"discount", 0},
                          {"paid", 0},
                          {"tax", 0}},
                   {Record{{"product_id", to_int(sql_value("SELECT id FROM products WHERE code = '100'"))},
                           {"product_code", "100"},
                           {"product_name", "حليب"},
                           {"quantity", 3},
                           {"unit_price", 10},
                           {"discount", 0}}});
  const qint64 held = to_int(sales->list_held_sales().first().value("id"));
  struct Case {
    const char* what;
    std::function<void(PosDialog&)> act;
    bool closes;
  };
  const Case cases[] = {
      {"F3", [](PosDialog& d) { press(d, Qt::Key_F3); }, false},
      {"new button", [](PosDialog& d) { d.shortcut_buttons.at(4)->click(); }, false},
      {"Escape", [](PosDialog& d) { press(d, Qt::Key_Escape); }, true},
      {"F6", [](PosDialog& d) { press(d, Qt::Key_F6); }, true},
      {"close", [](PosDialog& d) { d.close(); }, true},
      {"recall", [held](PosDialog& d) { d._load_held_invoice(d.sales_service->get_held_sale(held)); }, false},
  };
  for (const Case& c : cases) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (yes ? " yes" : " no"));
      log->questions.clear();
      log->question_answer = yes;
      auto dialog = open();
      activate(*dialog);
      c.act(*dialog);  // an empty cart asks nothing
      EXPECT_TRUE(log->questions.isEmpty());
      dialog->_clear_invoice();
      if (!dialog->isVisible()) activate(*dialog);
      scan(*dialog, "100");
      clock_now += 2;
      c.act(*dialog);
      ASSERT_EQ(log->questions.size(), 1);
      EXPECT_TRUE(log->questions[0].contains("1")) << log->questions[0].toStdString();
      if (!yes) {
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
        EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
      } else if (c.closes) {
        EXPECT_FALSE(dialog->isVisible());
      } else {
        EXPECT_NE(cell(*dialog, 0, 4), "1.000");  // cleared or replaced by the recalled cart
      }
    }
  }
}

TEST_F(PosTillTest, CardsShowTheBalancesLeftAfterASaleAndCtrlPReprintsIt) {
  product("100", "خل", 4, 5);
  auto dialog = open();
  activate(*dialog);
  const auto card_text = [&] {
    for (QPushButton* card : dialog->product_cards)
      if (card->text().startsWith("خل")) return card->text();
    return QString();
  };
  EXPECT_TRUE(card_text().endsWith(": 5")) << card_text().toStdString();
  dialog->qty_input->setText("2");
  scan(*dialog, "100");
  press(*dialog, Qt::Key_F2);
  ASSERT_EQ(count("sales_invoices"), 1);
  EXPECT_TRUE(card_text().endsWith(": 3")) << card_text().toStdString();

  press(*dialog, Qt::Key_P, Qt::ControlModifier);
  ASSERT_EQ(output->previewed.size(), 1);
  EXPECT_EQ(output->previewed[0].value("invoice_no").toString(), sql_value("SELECT invoice_no FROM sales_invoices").toString());
}

// The preview's own Print goes through Qt's print dialog, which puts the
// printer's default page back; the receipt still prints 80 mm wide.
TEST_F(PosTillTest, ThePreviewsOwnPrintKeepsTheReceiptWidthAndShowsItsWholeToolBar) {
  product("100", "حليب طازج 1لتر", 12.5, 100);
  auto dialog = open();
  dialog->invoice_output = nullptr;
  activate(*dialog);
  scan(*dialog, "100");
  QTemporaryDir dir;
  const QString pdf = dir.filePath("receipt.pdf");
  bool seen = false;
  on_modal<QPrintPreviewDialog>([&](QPrintPreviewDialog* preview) {
    seen = true;
    const QToolBar* bar = preview->findChild<QToolBar*>();
    EXPECT_GE(preview->width(), bar->sizeHint().width());
    QPrinter* printer = preview->printer();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    printer->setPageSize(QPageSize(QPageSize::Letter));  // what the print dialog leaves
    preview->findChild<QPrintPreviewWidget*>()->print();
    preview->reject();
  });
  dialog->_print_receipt();
  ASSERT_TRUE(seen);
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QRegularExpressionMatch box =
      QRegularExpression(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+))").match(QString::fromLatin1(file.readAll()));
  ASSERT_TRUE(box.hasMatch());
  EXPECT_NEAR(box.captured(1).toDouble(), 226.8, 1.0);  // 80 mm
}

TEST_F(PosTillTest, TheWindowFitsTheScreenAndTheNetBoxKeepsItsWidth) {
  apply_application_style();  // the fields' real sizes
  struct Reset {
    ~Reset() { qApp->setStyleSheet(QString()); }
  } reset;
  product("100", "حليب", 1, 100);
  product("200", "أرز", 99999, 100);
  auto dialog = open();
  activate(*dialog);
  const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_LE(dialog->minimumSize().width(), available.width());
  EXPECT_LE(dialog->minimumSize().height(), available.height());
  dialog->setWindowState(Qt::WindowNoState);
  dialog->resize(1366, 700);
  scan(*dialog, "100");
  QApplication::processEvents();
  const auto place = [&](QWidget* widget) { return QRect(widget->mapTo(dialog.get(), QPoint()), widget->size()); };
  const QRect code_at = place(dialog->barcode_input);
  const QRect sell_at = place(dialog->sell_button);
  clock_now += 2;
  dialog->qty_input->setText("99");
  scan(*dialog, "200");
  EXPECT_EQ(dialog->total_label->text(), "9899902.000");
  QApplication::processEvents();
  EXPECT_EQ(place(dialog->barcode_input), code_at);
  EXPECT_EQ(place(dialog->sell_button), sell_at);
}

// The header at the window's smallest size and at the shop's screen, in both
// languages: within every group of the header no two shown widgets overlap,
// none sticks out of its group and none is squeezed below what it needs.
TEST_F(PosTillTest, TheHeaderFitsAtTheWindowsMinimumSizeInBothLanguages) {
  apply_application_style();  // the fields' real sizes
  struct Reset {
    ~Reset() { qApp->setStyleSheet(QString()); }
  } reset;
  set_setting("loyalty_enabled", "1");
  const qint64 buyer = customer(QStringLiteral("مؤسسة الرواد"), QStringLiteral("0551234567"), 500);
  struct Case {
    const char* language;
    QSize size;
    bool buyer_chosen;  // the customer's summary and points shown under the fields
  };
  const Case cases[] = {
      {"ar", {1180, 720}, false}, {"en", {1180, 720}, false}, {"ar", {1366, 738}, false},
      {"en", {1366, 738}, false}, {"ar", {1180, 720}, true},  {"en", {1366, 738}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.size.width()) + "x" +
                 std::to_string(c.size.height()) + (c.buyer_chosen ? " buyer" : ""));
    set_setting("app_language", c.language);
    auto dialog = open();
    if (c.buyer_chosen) {
      const int index = dialog->customer_combo->findData(buyer);
      ASSERT_GE(index, 0);
      dialog->customer_combo->setCurrentIndex(index);
    }
    dialog->setWindowState(Qt::WindowNoState);
    dialog->setMinimumSize(c.size.boundedTo(dialog->minimumSize()));
    dialog->resize(c.size);
    activate(*dialog);
    QApplication::processEvents();
    ASSERT_EQ(dialog->size(), c.size);
    ASSERT_EQ(dialog->points_label->isVisible(), c.buyer_chosen);
    ASSERT_EQ(dialog->use_points_checkbox->isVisible(), c.buyer_chosen);
    auto* header = dialog->findChild<QFrame*>(QStringLiteral("posTopPanel"));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(dialog->rect().contains(QRect(header->mapTo(dialog.get(), QPoint()), header->size())));
    QList<QWidget*> groups{header};
    groups += header->findChildren<QWidget*>();
    for (QWidget* group : groups) {
      if (!group->layout() || !group->isVisible()) continue;
      QList<QWidget*> shown;
      for (QObject* child : group->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible()) shown << widget;
      }
      for (int i = 0; i < shown.size(); ++i) {
        QWidget* widget = shown.at(i);
        const std::string name = (widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName() +
                                  QStringLiteral(" '") + widget->property("text").toString() + QStringLiteral("'"))
                                     .toStdString();
        EXPECT_TRUE(group->rect().contains(widget->geometry())) << name;
        // What the layout must give it: its own minimum where it set one,
        // else what it needs to show itself whole.
        QSize needed = widget->minimumSizeHint();
        if (widget->minimumWidth() > 0 || widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
          needed.setWidth(widget->minimumWidth());
        if (widget->minimumHeight() > 0 || widget->sizePolicy().verticalPolicy() == QSizePolicy::Ignored)
          needed.setHeight(widget->minimumHeight());
        EXPECT_GE(widget->width(), needed.width()) << name;
        EXPECT_GE(widget->height(), needed.height()) << name;
        for (int j = i + 1; j < shown.size(); ++j)
          EXPECT_FALSE(widget->geometry().intersects(shown.at(j)->geometry()))
              << name << " overlaps " << shown.at(j)->metaObject()->className() << " "
              << shown.at(j)->property("text").toString().toStdString();
      }
    }
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty())
      dialog->grab().save(QDir(folder).filePath(
          QStringLiteral("till_header_%1_%2x%3%4.png")
              .arg(c.language)
              .arg(c.size.width())
              .arg(c.size.height())
              .arg(c.buyer_chosen ? "_buyer" : "")));
  }
}

TEST_F(PosTillTest, ALongNameShowsWholeOnItsCardAndTheInvoiceTypeListShowsAllFour) {
  const QString name = QStringLiteral("مر سكري 1 كجم معبأ بعناية من مزارع الأحساء");
  product("200", name, 25.875, 50);
  auto dialog = open();
  dialog->setWindowState(Qt::WindowNoState);
  dialog->resize(1366, 740);
  activate(*dialog);
  QApplication::processEvents();
  QPushButton* card = nullptr;
  for (QPushButton* each : dialog->product_cards)
    if (each->text().startsWith(name)) card = each;
  ASSERT_NE(card, nullptr);
  QApplication::processEvents();
  // Too long for one line of the card: it wraps, and the card is as tall as
  // the wrapped caption.
  EXPECT_GT(QFontMetrics(card->font()).horizontalAdvance(name), card->width());
  EXPECT_GE(card->height(), card->heightForWidth(card->width()));
  EXPECT_GT(card->heightForWidth(card->width()), card->heightForWidth(10000));

  dialog->payment_method->showPopup();
  QApplication::processEvents();
  QAbstractItemView* list = dialog->payment_method->view();
  ASSERT_TRUE(list->isVisible());
  ASSERT_EQ(dialog->payment_method->count(), 4);
  for (int row = 0; row < 4; ++row) {
    const QRect entry = list->visualRect(list->model()->index(row, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(entry)) << row;
  }
  dialog->payment_method->hidePopup();
}

}  // namespace
}  // namespace tarnu::testing
