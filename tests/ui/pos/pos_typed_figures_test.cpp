// What the cashier types into the till's figure fields (the paid amount, the
// quantity, the discount and the payment pad), typed at a hand's pace and a
// scanner's on a real database: a slip is refused in words naming the field
// with the text kept, nothing is stored from it, and a scanner's code in one
// of them pays, adds and finishes nothing.

#include <QLineEdit>
#include <optional>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "ui/pos/pos_dialog_test.h"

namespace tarnu::testing {
namespace {

class PosTypedFiguresTest : public PosTest {
 protected:
  static void activate(PosDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.barcode_input->setFocus();
    QTest::qWait(10);
  }

  // A key the window's shortcuts see (F2), wherever the focus is.
  static void press(PosDialog& dialog, Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &dialog) target = &dialog;
    QTest::keyClick(target, key);
  }

  // The cashier replaces what `field` holds by typing `text` by hand.
  void type_into(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    keys.by_hand(text, false, field);
  }

  // Enter on the empty code field opens the pad.
  QuickPaymentDialog* open_pad(PosDialog& dialog) {
    dialog.barcode_input->setFocus();
    keys.by_hand(QString(), true, dialog.barcode_input);
    if (!QTest::qWaitFor([&] { return dialog.quick_payment_dialog && dialog.quick_payment_dialog->isVisible(); },
                         10000))
      return nullptr;
    QTest::qWait(20);  // the pad's deferred select-all
    return dialog.quick_payment_dialog;
  }

  static bool pad_shown(PosDialog& dialog) {
    return dialog.quick_payment_dialog && dialog.quick_payment_dialog->isVisible();
  }

  // The refusal names the field and echoes what was typed.
  static void expect_refusal(const QString& text, const QString& caption, const QString& typed) {
    EXPECT_TRUE(text.contains(caption + QStringLiteral(": "))) << text.toStdString();
    EXPECT_TRUE(text.contains(typed.trimmed())) << text.toStdString();
  }
};

TEST_F(PosTypedFiguresTest, ASlipInAFigureFieldIsRefusedInWordsAndTheSaleStoresNothingFromIt) {
  set_setting("currency_decimals", "2");
  product("100", "حليب", 2000, 1'000'000, "6281000000011");
  const qint64 named = customer("ليلى");  // a part may stay on her account

  struct Slip {
    const char* typed;
    std::optional<double> money;     // what the paid and discount fields read; none: refused
    std::optional<double> quantity;  // what the quantity reads; none: refused
  };
  const Slip slips[] = {
      {"12,5", {}, {}},
      {"1,5", {}, {}},
      {"1e5", {}, {}},
      {"abc", {}, {}},
      {"3x", {}, {}},
      {"2 5", {}, {}},
      {"5o", {}, {}},
      {"-5", {}, {}},
      {"12.345", {}, 12.345},  // a third decimal of money; a quantity keeps grams
      {"12.3456", {}, {}},
      {"6281000000011", {}, {}},           // the item's own code, typed by hand
      {"1000000000000000000000", {}, {}},  // 10^21
      {"١٢٫٥", 12.5, 12.5},                // Arabic-Indic digits are the number they are
      {"٢٥", 25.0, 25.0},
      {"1,500", 1500.0, 1500.0},
      {"7.5", 7.5, 7.5},
  };
  const QString paid_caption = QStringLiteral("المدفوع");
  const QString quantity_caption = QStringLiteral("الكمية");
  const QString discount_caption = QStringLiteral("الخصم");

  auto dialog = open();
  activate(*dialog);
  // A new sale of one item at 2,000.00, sold to Laila in cash.
  const auto new_sale = [&](bool add_item) {
    log->warnings.clear();
    if (pad_shown(*dialog)) dialog->quick_payment_dialog->hide();
    activate(*dialog);  // as after the refusal's box is closed
    dialog->_clear_invoice();
    dialog->_set_combo_data(dialog->customer_combo, named);
    clock_now += 5;
    if (add_item) keys.scan("100", dialog->barcode_input);
    return !add_item || dialog->invoice_table->rowCount() == 1;
  };
  const auto last_sale = [] { return sql_rows("SELECT * FROM sales_invoices ORDER BY id DESC LIMIT 1").first(); };

  for (const Slip& slip : slips) {
    const QString typed = QString::fromUtf8(slip.typed);

    {
      SCOPED_TRACE("paid " + std::string(slip.typed));
      ASSERT_TRUE(new_sale(true));
      const qint64 sales_before = count("sales_invoices");
      type_into(dialog->paid_input, typed);
      EXPECT_EQ(dialog->paid_input->text(), typed);
      if (!slip.money) {
        // No change and no remaining worked out from it.
        EXPECT_EQ(dialog->change_due_label->text(), no_total_text());
        EXPECT_EQ(dialog->remaining_label->text(), no_total_text());
        expect_refusal(dialog->notice_label->text(), paid_caption, typed);
        if (&slip == &slips[0]) {
          // Enter there asks for no payment either (once: it waits for the pad's delay).
          keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs, dialog->paid_input);
          QTest::qWait(120);
          EXPECT_FALSE(pad_shown(*dialog));
          EXPECT_EQ(dialog->paid_input->text(), typed);
        }
      }
      press(*dialog, Qt::Key_F2);
      if (!slip.money) {
        ASSERT_EQ(log->warnings.size(), 1);
        expect_refusal(log->warnings[0], paid_caption, typed);
        EXPECT_EQ(count("sales_invoices"), sales_before);
        EXPECT_EQ(dialog->paid_input->text(), typed);
        EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
      } else {
        ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
        ASSERT_EQ(count("sales_invoices"), sales_before + 1);
        EXPECT_DOUBLE_EQ(last_sale().value("paid").toDouble(), std::min(*slip.money, 2000.0));
      }
    }

    {
      SCOPED_TRACE("quantity " + std::string(slip.typed));
      ASSERT_TRUE(new_sale(false));
      const qint64 sales_before = count("sales_invoices");
      type_into(dialog->qty_input, typed);
      keys.scan("100", dialog->barcode_input);
      EXPECT_EQ(dialog->qty_input->text(), slip.quantity ? QStringLiteral("1") : typed);
      if (!slip.quantity) {
        EXPECT_EQ(dialog->invoice_table->rowCount(), 0);  // no line of 15 for "1,5"
        expect_refusal(dialog->notice_label->text(), quantity_caption, typed);
      } else {
        ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
      }
      press(*dialog, Qt::Key_F2);
      if (!slip.quantity) {
        EXPECT_EQ(count("sales_invoices"), sales_before);
      } else {
        ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
        ASSERT_EQ(count("sales_invoices"), sales_before + 1);
        EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT quantity FROM sales_invoice_items WHERE invoice_id = ?",
                                             {last_sale().value("id")})),
                         *slip.quantity);
      }
    }

    {
      SCOPED_TRACE("discount " + std::string(slip.typed));
      ASSERT_TRUE(new_sale(true));
      const qint64 sales_before = count("sales_invoices");
      type_into(dialog->discount_input, typed);
      EXPECT_EQ(dialog->discount_input->text(), typed);
      if (!slip.money) {
        EXPECT_EQ(dialog->total_label->text(), no_total_text());  // no net worked out from it
        expect_refusal(dialog->notice_label->text(), discount_caption, typed);
        if (&slip == &slips[0]) {
          // Nor a pad to pay a net that is not known (once: it waits for the pad's delay).
          keys.by_hand(QString(), true, dialog->barcode_input);
          QTest::qWait(120);
          EXPECT_FALSE(pad_shown(*dialog));
          expect_refusal(dialog->notice_label->text(), discount_caption, typed);
        }
      } else {
        EXPECT_EQ(dialog->total_label->text(), format_fixed(2000.0 - *slip.money, 2));
      }
      press(*dialog, Qt::Key_F2);
      if (!slip.money) {
        ASSERT_EQ(log->warnings.size(), 1);
        expect_refusal(log->warnings[0], discount_caption, typed);
        EXPECT_EQ(count("sales_invoices"), sales_before);
        EXPECT_EQ(dialog->discount_input->text(), typed);
      } else {
        ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
        ASSERT_EQ(count("sales_invoices"), sales_before + 1);
        EXPECT_DOUBLE_EQ(last_sale().value("discount").toDouble(), *slip.money);
      }
    }

    {
      SCOPED_TRACE("pad " + std::string(slip.typed));
      ASSERT_TRUE(new_sale(true));
      const qint64 sales_before = count("sales_invoices");
      QuickPaymentDialog* pad = open_pad(*dialog);
      ASSERT_NE(pad, nullptr);
      keys.by_hand(typed, false, pad->paid_value);  // over the selected net
      EXPECT_EQ(pad->paid_value->text(), typed);
      EXPECT_EQ(dialog->paid_input->text(), typed);
      if (!slip.money) {
        EXPECT_EQ(pad->change_value->text(), no_total_text());
        EXPECT_EQ(pad->remaining_value->text(), no_total_text());
        expect_refusal(pad->hint_label->text(), paid_caption, typed);
      }
      keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs, pad->paid_value);
      if (!slip.money) {
        ASSERT_EQ(log->warnings.size(), 1);
        expect_refusal(log->warnings[0], paid_caption, typed);
        EXPECT_EQ(count("sales_invoices"), sales_before);
        EXPECT_EQ(dialog->paid_input->text(), typed);
      } else {
        ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
        ASSERT_EQ(count("sales_invoices"), sales_before + 1);
        EXPECT_DOUBLE_EQ(last_sale().value("paid").toDouble(), std::min(*slip.money, 2000.0));
      }
    }
  }
}

// A line's price or quantity emptied in its cell is no figure: the line
// keeps what it had and the cashier is told; an emptied discount is none.
TEST_F(PosTypedFiguresTest, AnEmptiedPriceOrQuantityCellKeepsTheLineAndAnEmptiedDiscountIsNone) {
  product("100", "حليب", 10, 100);
  auto dialog = open();
  activate(*dialog);
  const struct {
    int column;
    const char* kept;  // the cell after Enter
    bool refused;
  } cases[] = {{4, "1.000", true}, {5, "10.000", true}, {6, "0.000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    dialog->_clear_invoice();
    clock_now += 5;
    keys.scan("100", dialog->barcode_input);
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    dialog->notice_label->clear();
    dialog->invoice_table->setFocus();
    dialog->invoice_table->setCurrentCell(0, c.column);
    dialog->invoice_table->editItem(dialog->invoice_table->item(0, c.column));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    keys.press(Qt::Key_Backspace, QString(), kHandKeyMs, editor);
    keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs, editor);
    QTest::qWait(50);
    EXPECT_EQ(cell(*dialog, 0, c.column), QString::fromUtf8(c.kept));
    if (c.refused) {
      EXPECT_TRUE(dialog->notice_label->text().contains(dialog->invoice_table->horizontalHeaderItem(c.column)->text()))
          << dialog->notice_label->text().toStdString();
    }
    EXPECT_EQ(cell(*dialog, 0, 7), "10.000");
  }
}

// "12,5" on the pad of a walk-in sale of 23.500 is no 125: no change of
// 101.500 is shown and nothing is stored; the amount put right is taken.
TEST_F(PosTypedFiguresTest, ACommaSlipOnThePadShowsNoChangeAndPaysNothing) {
  product("100", "حليب", 23.5, 100);
  auto dialog = open();
  activate(*dialog);
  keys.scan("100", dialog->barcode_input);
  QuickPaymentDialog* pad = open_pad(*dialog);
  ASSERT_NE(pad, nullptr);
  keys.by_hand("12,5", false, pad->paid_value);
  EXPECT_NE(pad->change_value->text(), "101.500");
  EXPECT_EQ(pad->change_value->text(), no_total_text());
  EXPECT_EQ(dialog->change_due_label->text(), no_total_text());
  keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs, pad->paid_value);
  ASSERT_EQ(log->warnings.size(), 1);
  expect_refusal(log->warnings[0], QStringLiteral("المدفوع"), QStringLiteral("12,5"));
  EXPECT_EQ(count("sales_invoices"), 0);
  EXPECT_EQ(dialog->paid_input->text(), "12,5");

  log->warnings.clear();
  pad = open_pad(*dialog);
  ASSERT_NE(pad, nullptr);
  keys.by_hand("30", false, pad->paid_value);
  EXPECT_EQ(pad->change_value->text(), "6.500");
  keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs, pad->paid_value);
  ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  ASSERT_EQ(count("sales_invoices"), 1);
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT paid FROM sales_invoices")), 23.5);
}

// A code scanned into a figure field (the cashier's focus was left there) is
// refused naming the item: the field is as it was, no pad opens, nothing is
// paid or finished, and the next scan lands in the code field and adds the
// item once.
TEST_F(PosTypedFiguresTest, AScannedCodeInAFigureFieldIsRefusedNamingTheItemAndNothingFollowsFromIt) {
  product("100", "حليب", 10, 100);
  product("200", "زيت", 5, 100, "6281000000028");
  const qint64 named = customer("ليلى");

  auto dialog = open();
  activate(*dialog);
  enum class Field { Paid, Quantity, Discount, Pad, CartQuantity, CartDiscount };
  const struct {
    Field field;
    const char* name;
    const char* caption;
    const char* code;  // the item's barcode, or its short shop code that reads as a figure too
  } cases[] = {{Field::Paid, "paid", "المدفوع", "6281000000028"},
               {Field::Paid, "paid, a short code", "المدفوع", "200"},
               {Field::Quantity, "quantity", "الكمية", "200"},
               {Field::Discount, "discount", "الخصم", "6281000000028"},
               {Field::Pad, "pad", "المدفوع", "200"},
               {Field::CartQuantity, "the line's quantity cell", "الكمية", "200"},
               {Field::CartDiscount, "the line's discount cell", "الخصم", "6281000000028"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString code = QString::fromUtf8(c.code);
    log->warnings.clear();
    dialog->_clear_invoice();
    // On credit to Laila: whatever is paid is what the paid field says.
    dialog->_set_combo_data(dialog->customer_combo, named);
    dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
    clock_now += 5;
    keys.scan("100", dialog->barcode_input);
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    const qint64 sales_before = count("sales_invoices");

    QLineEdit* field = nullptr;
    int column = -1;  // a cart cell, its editor open
    switch (c.field) {
      case Field::Paid: field = dialog->paid_input; break;
      case Field::Quantity: field = dialog->qty_input; break;
      case Field::Discount: field = dialog->discount_input; break;
      case Field::Pad: {
        QuickPaymentDialog* pad = open_pad(*dialog);
        ASSERT_NE(pad, nullptr);
        field = pad->paid_value;
        break;
      }
      case Field::CartQuantity: column = 4; break;
      case Field::CartDiscount: column = 6; break;
    }
    if (field) {
      field->setFocus();
    } else {
      // The cashier has the cell open (the cart's own keys, F8 and F9, open it).
      dialog->invoice_table->setFocus();
      dialog->invoice_table->setCurrentCell(0, column);
      dialog->invoice_table->editItem(dialog->invoice_table->item(0, column));
    }
    const auto text_now = [&] { return field ? field->text() : cell(*dialog, 0, column); };
    const QString before = text_now();
    const QString paid_before = dialog->paid_input->text();

    keys.scan(code);  // where the focus is
    QTest::qWait(150);  // a pad the Enter opened would show by now
    EXPECT_EQ(text_now(), before);
    EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget()) &&
                 QApplication::focusWidget()->parentWidget() == dialog->invoice_table->viewport());
    EXPECT_EQ(dialog->paid_input->text(), paid_before);
    EXPECT_FALSE(pad_shown(*dialog));
    EXPECT_EQ(count("sales_invoices"), sales_before);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    expect_refusal(dialog->notice_label->text(), QString::fromUtf8(c.caption), code);
    EXPECT_TRUE(dialog->notice_label->text().contains(QStringLiteral("زيت"))) << dialog->notice_label->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->barcode_input->hasFocus(); }, 5000));

    // The next scan is the item's.
    clock_now += 5;
    keys.scan(code);
    QTest::qWait(150);
    EXPECT_FALSE(pad_shown(*dialog));
    EXPECT_EQ(count("sales_invoices"), sales_before);
    ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
    EXPECT_EQ(cell(*dialog, 1, 4), "1.000");

    press(*dialog, Qt::Key_F2);
    ASSERT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    ASSERT_EQ(count("sales_invoices"), sales_before + 1);
    const Record sale = sql_rows("SELECT * FROM sales_invoices ORDER BY id DESC LIMIT 1").first();
    EXPECT_DOUBLE_EQ(sale.value("paid").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 15.0);
    EXPECT_DOUBLE_EQ(sale.value("discount").toDouble(), 0.0);
    EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM sales_invoice_items WHERE invoice_id = ?", {sale.value("id")})),
              2);
    EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(quantity) FROM sales_invoice_items WHERE invoice_id = ?",
                                         {sale.value("id")})),
                     2.0);
  }
}

// A code scanned while the cashier's focus was left elsewhere in the sale
// window or its pad, on no field of its own, is the code field's: its item
// is added once, its Enter opens no pad and finishes nothing, and the next
// scan is added once too. A hand's Enter there keeps its meaning.
TEST_F(PosTypedFiguresTest, ACodeScannedWithTheFocusElsewhereInTheWindowIsAddedOnceAndItsEnterDoesNothingMore) {
  product("100", "حليب", 10, 100);
  product("200", "زيت", 5, 100, "6281000000028");
  product("300", "أرز", 7, 100, "6281000000035");
  const qint64 named = customer("ليلى", "0500000001");

  auto dialog = open();
  activate(*dialog);
  enum class Place { Payment, Customer, Phone, CartName, CartQuantity, ShortcutButton, Window, PadButton };
  const struct {
    Place place;
    const char* name;
  } cases[] = {{Place::Payment, "the payment drop-down"},
               {Place::Customer, "the customer drop-down"},
               {Place::Phone, "the customer's phone"},
               {Place::CartName, "the cart, on the item's name"},
               {Place::CartQuantity, "the cart, on a quantity not being edited"},
               {Place::ShortcutButton, "a button of the shortcut bar"},
               {Place::Window, "the window itself"},
               {Place::PadButton, "the pad's finish button"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->warnings.clear();
    log->questions.clear();
    if (pad_shown(*dialog)) dialog->quick_payment_dialog->hide();
    activate(*dialog);
    dialog->_clear_invoice();
    // On credit to Laila: whatever is paid is what the paid field says.
    dialog->_set_combo_data(dialog->customer_combo, named);
    const int credit = dialog->payment_method->findData(PAYMENT_CREDIT);
    dialog->payment_method->setCurrentIndex(credit);
    clock_now += 5;
    keys.scan("100", dialog->barcode_input);
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    const qint64 sales_before = count("sales_invoices");
    const QString paid_before = dialog->paid_input->text();

    switch (c.place) {
      case Place::Payment: dialog->payment_method->setFocus(); break;
      case Place::Customer: dialog->customer_combo->setFocus(); break;
      case Place::Phone: dialog->customer_phone_input->setFocus(); break;
      case Place::CartName:
      case Place::CartQuantity:
        dialog->invoice_table->setFocus();
        dialog->invoice_table->setCurrentCell(0, c.place == Place::CartName ? 3 : 4);
        break;
      case Place::ShortcutButton: dialog->shortcut_buttons.at(3)->setFocus(); break;
      case Place::Window: dialog->setFocus(); break;
      case Place::PadButton: {
        QuickPaymentDialog* pad = open_pad(*dialog);
        ASSERT_NE(pad, nullptr);
        pad->finish_button->setFocus();
        break;
      }
    }
    ASSERT_NE(QApplication::focusWidget(), dialog->barcode_input);

    const auto expect_untouched = [&] {
      QTest::qWait(150);  // a pad the Enter opened would show by now
      EXPECT_FALSE(pad_shown(*dialog));
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      EXPECT_EQ(count("sales_invoices"), sales_before);
      EXPECT_EQ(dialog->paid_input->text(), paid_before);
      EXPECT_EQ(dialog->payment_method->currentIndex(), credit);
      EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), named);
      EXPECT_EQ(dialog->customer_combo->currentText(),
                dialog->customer_combo->itemText(dialog->customer_combo->currentIndex()));
      EXPECT_EQ(dialog->customer_phone_input->text(), QString());
      EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
      EXPECT_TRUE(log->questions.isEmpty()) << log->questions.join("\n").toStdString();
      EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    };
    clock_now += 5;
    keys.scan("6281000000028");  // where the focus is
    expect_untouched();
    EXPECT_EQ(dialog->invoice_table->rowCount(), 2);
    if (dialog->invoice_table->rowCount() != 2) continue;
    EXPECT_EQ(cell(*dialog, 1, 2), "200");
    EXPECT_EQ(cell(*dialog, 1, 4), "1.000");
    EXPECT_EQ(dialog->barcode_input->text(), QString());

    clock_now += 5;
    keys.scan("6281000000035");  // the next, at once, where the focus is now
    expect_untouched();
    EXPECT_EQ(dialog->invoice_table->rowCount(), 3);
    if (dialog->invoice_table->rowCount() != 3) continue;
    EXPECT_EQ(cell(*dialog, 2, 2), "300");
    EXPECT_EQ(cell(*dialog, 1, 4), "1.000");
    EXPECT_EQ(cell(*dialog, 2, 4), "1.000");

    press(*dialog, Qt::Key_F2);
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    EXPECT_EQ(count("sales_invoices"), sales_before + 1);
    if (count("sales_invoices") != sales_before + 1) continue;
    const Record sale = sql_rows("SELECT * FROM sales_invoices ORDER BY id DESC LIMIT 1").first();
    EXPECT_DOUBLE_EQ(sale.value("paid").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 22.0);
    EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM sales_invoice_items WHERE invoice_id = ?", {sale.value("id")})),
              3);
  }

  // A hand's Enter on the payment drop-down still opens the pad.
  if (pad_shown(*dialog)) dialog->quick_payment_dialog->hide();
  activate(*dialog);
  dialog->_clear_invoice();
  clock_now += 5;
  keys.scan("100", dialog->barcode_input);
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  dialog->payment_method->setFocus();
  keys.pause(1000);
  keys.press(Qt::Key_Return, QStringLiteral("\r"), kHandKeyMs);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pad_shown(*dialog); }, 5000));
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
}

// A quantity typed below 1 sells 1, and the window's notice says so in the
// till's language until the next add; one of 1 or more is sold as typed,
// without a word. The pad shows a paid amount as it is typed, "0.5" over
// the net it was opened with included.
TEST_F(PosTypedFiguresTest, AQuantityBelowOneSellsOneAndSaysSoAndThePadShowsWhatIsTyped) {
  product("100", "حليب", 2, 100, "6281000000011");
  const struct {
    const char* language;
    const char* quantity;
    const char* line;
    const char* notice;  // none: the notice stays empty
  } cases[] = {
      {"en", "0.5", "1.000", "A quantity below 1 counts as 1: [حليب] was added with quantity 1, not 0.5"},
      {"ar", "0.5", "1.000", "الكمية أقل من 1 تُحسب 1: أُضيف [حليب] بكمية 1 بدل 0.5"},
      {"en", "0", "1.000", "A quantity below 1 counts as 1: [حليب] was added with quantity 1, not 0"},
      {"en", "2.5", "2.500", nullptr},
      {"en", "1", "1.000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.quantity);
    set_setting(QStringLiteral("app_language"), QString::fromLatin1(c.language));
    auto dialog = open();
    activate(*dialog);
    type_into(dialog->qty_input, QString::fromLatin1(c.quantity));
    dialog->barcode_input->setFocus();
    keys.scan(QStringLiteral("6281000000011"));
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_EQ(cell(*dialog, 0, 4), c.line);
    EXPECT_EQ(dialog->notice_label->isVisible(), c.notice != nullptr);
    EXPECT_EQ(dialog->notice_label->text(), c.notice ? QString::fromUtf8(c.notice) : QString());
    EXPECT_EQ(dialog->qty_input->text(), QStringLiteral("1"));

    QuickPaymentDialog* pad = open_pad(*dialog);
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(pad->paid_value->selectedText(), dialog->total_label->text());
    keys.by_hand(QStringLiteral("0.5"), false, pad->paid_value);
    EXPECT_EQ(pad->paid_value->text(), QStringLiteral("0.5"));
    EXPECT_EQ(dialog->paid_input->text(), QStringLiteral("0.5"));
    pad->close();
    dialog->invoice_table->setRowCount(0);
  }
}

// Each figure field of the till that the program fills in (the net as
// paid, the quantity's 1, the discount's zero) takes what the cashier types
// over it in its place, wherever a click put the cursor; the sale follows
// what was typed.
TEST_F(PosTypedFiguresTest, AFigureTheTillFilledInIsReplacedByWhatIsTypedOverIt) {
  product("100", "حليب", 2, 100, "6281000000011");
  const struct {
    const char* name;
    SmartMoneyLineEdit* PosDialog::*field;
    const char* filled;
  } cases[] = {
      {"paid", &PosDialog::paid_input, "2.000"},
      {"quantity", &PosDialog::qty_input, "1"},
      {"discount", &PosDialog::discount_input, "0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = open();
    activate(*dialog);
    keys.scan(QStringLiteral("6281000000011"));
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    SmartMoneyLineEdit* field = (*dialog).*c.field;
    ASSERT_EQ(field->text(), QString::fromLatin1(c.filled));
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center() + QPoint(2, 0));  // inside the figure
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center() + QPoint(2, 0));  // a second click places the cursor
    ASSERT_FALSE(field->hasSelectedText());
    keys.by_hand(QStringLiteral("1"), false, field);
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    keys.by_hand(QStringLiteral("5"), false, field);
    EXPECT_EQ(field->text(), QStringLiteral("15"));  // the cashier's own figure is typed on
    dialog->invoice_table->setRowCount(0);
  }
}

}  // namespace
}  // namespace tarnu::testing
