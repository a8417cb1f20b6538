// The quick payment pad over a small stand-in for the sale window that keeps
// the same paid-amount rules (auto-fill while untouched).

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "support/paced_keys.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// Plays the sale window for the payment pad and records what the pad asks of it. The pad reads the
// net, the method and the paid field through QuickPaymentHost. An edit or refill of paid_input
// runs recalculate_totals, which fills the paid amount while touched is false and works out
// remaining and change. The tests set a sale, open the pad through the QuickPayment fixture, send
// keys or clicks, then compare the pad's fields with the text, the flag and the counters kept
// here. set_sale leaves touched alone, so a test that wants the paid amount refilled must clear
// the flag first.
class FakeSaleWindow : public QWidget, public QuickPaymentHost {
 public:
  explicit FakeSaleWindow(const QString& language) : translator(language) {
    setLayoutDirection(translator.direction());
    auto* layout = new QVBoxLayout(this);
    barcode_input = new QLineEdit;
    payment_method = new QComboBox;
    // As the sale window lists them: the word in the interface language, the stored word as data.
    for (const char* word : {"نقد", "شبكة", "آجل", "مختلط"}) {
      payment_method->addItem(translator.payment_word(QString::fromUtf8(word)), QString::fromUtf8(word));
    }
    total_label = new QLabel(QStringLiteral("0.000"));
    paid_input = new SmartMoneyLineEdit(QStringLiteral("0.000"), true);
    change_due_label = new QLabel;
    remaining_label = new QLabel;
    // The list type is spelled out because the pointers differ in type and a bare braced list
    // could not be deduced. Adding them to the window's layout also makes the window their parent,
    // so the raw pointers need no delete.
    for (QWidget* w : std::initializer_list<QWidget*>{barcode_input, payment_method, total_label, paid_input,
                                                      remaining_label, change_due_label}) {
      layout->addWidget(w);
    }
    // textEdited comes only from a user's edit, while textChanged also follows setText. A fill by
    // the program therefore recalculates without marking the amount as typed.
    QObject::connect(paid_input, &QLineEdit::textEdited, this, [this] { touched = true; });
    QObject::connect(paid_input, &QLineEdit::textChanged, this, [this] { recalculate_totals(); });
    setGeometry(100, 100, 800, 600);
  }

  void set_sale(double net, const QString& method) {
    this->net = net;
    const QSignalBlocker blocker(payment_method);
    // Looked up by the stored word, not the shown one, so tests pass the same Arabic word in
    // either interface language. An unknown word gives index -1, which leaves no method selected
    // and so no auto-fill.
    payment_method->setCurrentIndex(payment_method->findData(method));
    // Called by hand because no slot here follows a change of method.
    recalculate_totals();
  }

  // QuickPaymentHost
  QWidget* sale_window() override { return this; }
  const Translator& sale_translator() const override { return translator; }
  const QVariantMap& sale_pos_settings() const override { return pos_settings; }
  QString net_total_text() const override { return total_label->text(); }
  QString current_payment_method() const override {
    const QString data = payment_method->currentData().toString();
    // The stored word comes first because recalculate_totals compares against the Arabic words;
    // the shown text would not match in an English window.
    return data.isEmpty() ? payment_method->currentText() : data;
  }
  QLineEdit* paid_field() override { return paid_input; }
  void set_paid_touched(bool value) override { touched = value; }
  bool paid_touched() const override { return touched; }
  void refuse_scanned_code(const QString& code, const QString& caption) override {
    refused_scans << caption + QLatin1Char('|') + code;
    barcode_input->setFocus();
  }
  // Formats the net, refills the paid field if it is untouched, then reads that field back to work
  // out the rest. The refill has to come before the reading, or remaining and change would belong
  // to the previous paid amount.
  void recalculate_totals() override {
    ++recalculations;
    total_label->setText(pos_fmt(net, pos_settings));
    const QString method = current_payment_method();
    if (!touched) {
      // paid_input's textChanged is connected to this very method, so an unblocked setText would
      // run it again from inside itself.
      const QSignalBlocker blocker(paid_input);
      // Cash and card are taken as paid in full and credit as unpaid. Any other method, such as
      // the mixed one, keeps the text already in the field.
      if (method == QStringLiteral("نقد") || method == QStringLiteral("شبكة")) {
        paid_input->setText(pos_fmt(net, pos_settings));
      } else if (method == QStringLiteral("آجل")) {
        paid_input->setText(QStringLiteral("0.000"));
      }
    }
    // Text that gives no number counts as nothing paid, so the whole net remains.
    const double paid = written_number(paid_input->text()).value_or(0.0);
    // Both differences are cut off at zero, so at most one is above it: net 23.5 with 30 paid
    // gives remaining 0.000 and change 6.500; with 10 paid it gives 13.500 and 0.000.
    remaining_label->setText(pos_fmt(std::max(net - paid, 0.0), pos_settings));
    change_due_label->setText(pos_fmt(std::max(paid - net, 0.0), pos_settings));
  }
  void finish_sale() override {
    ++finishes;
    // Kept as text, so a test can tell "20" from "20.000".
    finished_paid.append(paid_input->text());
  }
  void focus_barcode_input() override { barcode_input->setFocus(); }

  Translator translator;
  QVariantMap pos_settings;
  double net = 0.0;
  // Set by a user's edit or through set_paid_touched. While true, recalculate_totals leaves the
  // paid text alone whatever the net or method becomes.
  bool touched = false;
  int finishes = 0;
  int recalculations = 0;
  QStringList finished_paid;
  QStringList refused_scans;  // "caption|code"
  QLineEdit* barcode_input;
  QComboBox* payment_method;
  QLabel* total_label;
  SmartMoneyLineEdit* paid_input;
  QLabel* remaining_label;
  QLabel* change_due_label;
};

// Each test gets a new fixture, so it starts with a fresh Arabic window, zero counters and no pad.
class QuickPayment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before open_window, since Qt widgets cannot be built without an application
    // object.
    testing::ensure_gui_app();
    open_window(QStringLiteral("ar"));
  }

  void open_window(const QString& language) {
    // The pad is a child of the window and is destroyed with it, so the pointer is dropped before
    // the old window goes.
    pad_ = nullptr;
    window_ = std::make_unique<FakeSaleWindow>(language);
    window_->show();
    // A failed ASSERT returns from this helper only; a test body that calls it would carry on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Creates the pad on first use and shows the same one afterwards, so pointers from earlier calls
  // stay usable after the pad has been closed. The check is an EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  QuickPaymentDialog* open_pad() {
    if (!pad_) pad_ = new QuickPaymentDialog(window_.get());
    pad_->show_with_animation();
    EXPECT_TRUE(QTest::qWaitForWindowActive(pad_));
    QCoreApplication::processEvents();  // the deferred select-all
    return pad_;
  }

  // Keys go where the keyboard focus is, as the window system would send them.
  static void press_enter(bool auto_repeat = false) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), auto_repeat);
    // sendEvent delivers before it returns, so callers can check the result at once. No release is
    // sent.
    QApplication::sendEvent(target, &press);
  }

  std::unique_ptr<FakeSaleWindow> window_;
  QuickPaymentDialog* pad_ = nullptr;
};

// Cash opens with the net as paid, selected, unless the cashier has put a
// paid amount in the sale window: what was typed there stays, and so does
// the change it gives.
TEST_F(QuickPayment, CashOpensWithTheNetAsPaidSelectedUnlessThePaidAmountWasTyped) {
  const struct {
    const char* name;
    bool typed;
    const char* paid, *remaining, *change;
  } cases[] = {
      {"paid filled in by the program", false, "23.500", "0.000", "0.000"},
      {"paid typed earlier in the sale window", true, "30", "0.000", "6.500"},
      {"less typed than the net", true, "10.000", "13.500", "0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_->set_sale(23.5, QStringLiteral("نقد"));
    // Has to be set before the text below. With touched still false, setText("30") would trigger a
    // recalculation that puts 23.500 straight back, which is what happens to the "10.000" of the
    // first row.
    window_->touched = c.typed;
    window_->paid_input->setText(QString::fromLatin1(c.typed ? c.paid : "10.000"));

    QuickPaymentDialog* pad = open_pad();
    EXPECT_EQ(pad->total_value->text(), QStringLiteral("23.500"));
    EXPECT_EQ(pad->paid_value->text(), QString::fromLatin1(c.paid));
    EXPECT_EQ(pad->paid_value->selectedText(), QString::fromLatin1(c.paid));
    EXPECT_TRUE(pad->paid_value->hasFocus());
    EXPECT_EQ(pad->remaining_value->text(), QString::fromLatin1(c.remaining));
    EXPECT_EQ(pad->change_value->text(), QString::fromLatin1(c.change));
    EXPECT_EQ(window_->paid_input->text(), QString::fromLatin1(c.paid));
    EXPECT_EQ(window_->touched, c.typed);
    pad->close();
  }
}

TEST_F(QuickPayment, CreditKeepsThePaidAmountAndTheFirstDigitReplacesTheZero) {
  window_->set_sale(23.5, QStringLiteral("آجل"));
  QuickPaymentDialog* pad = open_pad();
  EXPECT_EQ(pad->paid_value->text(), QStringLiteral("0.000"));
  EXPECT_EQ(pad->paid_value->selectedText(), QStringLiteral("0.000"));
  EXPECT_EQ(pad->remaining_value->text(), QStringLiteral("23.500"));

  // The zero is selected in full, so the digit replaces it instead of being added to it; 23.5 - 5
  // leaves 18.500.
  QTest::keyClick(pad->paid_value, Qt::Key_5);
  EXPECT_EQ(pad->paid_value->text(), QStringLiteral("5"));
  EXPECT_EQ(pad->remaining_value->text(), QStringLiteral("18.500"));
  EXPECT_EQ(window_->paid_input->text(), QStringLiteral("5"));
  EXPECT_TRUE(window_->touched);
}

TEST_F(QuickPayment, TypedAmountsShowRemainingAndChangeAndReachTheSaleWindow) {
  struct Case {
    const char* typed;
    const char* remaining;  // "—": none worked out, as the amount is refused
    const char* change;
  };
  const Case cases[] = {
      {"50", "0.000", "26.500"},
      {"20", "3.500", "0.000"},
      {"1,000", "0.000", "976.500"},  // thousands commas
      {"٣٠", "0.000", "6.500"},       // Arabic-Indic digits
      {"12,5", "—", "—"},                // no thousands comma: not 125
      {"abc", "—", "—"},
      {"1e5", "—", "—"},
      {"2.5005", "—", "—"},              // more places than the till's three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Cleared before set_sale so that the cash fill puts 23.500 back; otherwise the text typed for
    // the previous row would stay.
    window_->touched = false;
    window_->set_sale(23.5, QStringLiteral("نقد"));
    QuickPaymentDialog* pad = open_pad();
    // The whole text travels in one key event, as Arabic-Indic digits have no Latin-1 character to
    // click one by one. It replaces the selected amount.
    QTest::sendKeyEvent(QTest::Click, pad->paid_value, Qt::Key_unknown, QString::fromUtf8(c.typed), Qt::NoModifier);
    // The expected remaining also decides which checks apply: a row that expects the no-total text
    // is a refused one.
    const bool refused = QString::fromUtf8(c.remaining) == no_total_text();
    // Kept as typed, and passed on as typed: the completion refuses it.
    EXPECT_EQ(pad->paid_value->text(), QString::fromUtf8(c.typed));
    EXPECT_EQ(window_->paid_input->text(), QString::fromUtf8(c.typed));
    EXPECT_TRUE(window_->touched);
    EXPECT_EQ(pad->remaining_value->text(), QString::fromUtf8(c.remaining));
    EXPECT_EQ(pad->change_value->text(), QString::fromUtf8(c.change));
    if (refused) {
      EXPECT_TRUE(pad->hint_label->text().startsWith(QStringLiteral("المدفوع")))
          << pad->hint_label->text().toStdString();
      EXPECT_TRUE(pad->hint_label->text().contains(QString::fromUtf8(c.typed))) << pad->hint_label->text().toStdString();
    } else {
      EXPECT_EQ(pad->hint_label->text(), QStringLiteral("أدخل المدفوع ثم أكد أو أنهِ البيع مباشرة"));
      // Compared for accepted amounts only: the window counts unreadable text as zero paid and
      // would show a remaining amount where the pad shows a dash.
      EXPECT_EQ(window_->remaining_label->text(), QString::fromUtf8(c.remaining));
      EXPECT_EQ(window_->change_due_label->text(), QString::fromUtf8(c.change));
    }
  }
}

// A code scanned into the pad's paid field pays nothing and finishes nothing:
// the window's paid amount is as it was, the pad closes, and the window
// refuses the code and takes the next scan in its code field.
TEST_F(QuickPayment, AScannedCodeInThePaidFieldPaysAndFinishesNothing) {
  for (const char* method : {"نقد", "آجل"}) {
    SCOPED_TRACE(method);
    window_->touched = false;
    window_->refused_scans.clear();
    window_->set_sale(23.5, QString::fromUtf8(method));
    // 23.500 for cash and 0.000 for credit, so both a filled and a zero amount are shown to
    // survive the scan.
    const QString paid_before = window_->paid_input->text();
    QuickPaymentDialog* pad = open_pad();
    testing::PacedKeys keys;
    keys.scan(QStringLiteral("6281000000011"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->finishes, 0);
    EXPECT_FALSE(pad->isVisible());
    EXPECT_EQ(window_->paid_input->text(), paid_before);
    EXPECT_FALSE(window_->touched);
    EXPECT_EQ(window_->refused_scans, QStringList{QStringLiteral("المدفوع|6281000000011")});
    // The sale window has the keys again, in its code field.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->barcode_input->hasFocus(); }, 5000));
  }
}

TEST_F(QuickPayment, ShowsAmountsWithTheWindowDecimals) {
  // Inserted before set_sale, because amounts are formatted with these settings at the time of
  // recalculation.
  window_->pos_settings.insert(QStringLiteral("currency_decimals"), 2.0);
  window_->set_sale(23.5, QStringLiteral("آجل"));
  QuickPaymentDialog* pad = open_pad();
  QTest::keyClicks(pad->paid_value, QStringLiteral("20"));
  EXPECT_EQ(pad->remaining_value->text(), QStringLiteral("3.50"));
  EXPECT_EQ(pad->change_value->text(), QStringLiteral("0.00"));
}

TEST_F(QuickPayment, OneEnterInThePaidFieldFinishesOnceWithTheTypedAmount) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  testing::PacedKeys keys;  // a hand's keys: QTest's come at a scanner's pace
  keys.by_hand(QStringLiteral("20"), true, pad->paid_value);
  EXPECT_EQ(window_->finishes, 1);
  EXPECT_EQ(window_->finished_paid, QStringList{QStringLiteral("20")});
  EXPECT_FALSE(pad->isVisible());

  // A second press right after lands in the sale window, not in the pad.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  press_enter();
  EXPECT_EQ(window_->finishes, 1);
}

TEST_F(QuickPayment, HeldDownEnterNeverFinishes) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  // The repeats of the Enter that opened the pad from the sale window.
  for (int i = 0; i < 3; ++i) press_enter(/*auto_repeat=*/true);
  EXPECT_EQ(window_->finishes, 0);
  EXPECT_TRUE(pad->isVisible());

  // Repeats the check with the focus on a read-only field, where a fresh Enter would finish the
  // sale too.
  pad->total_value->setFocus();
  press_enter(/*auto_repeat=*/true);
  EXPECT_EQ(window_->finishes, 0);

  press_enter();  // a fresh press does
  EXPECT_EQ(window_->finishes, 1);
}

TEST_F(QuickPayment, EnterOnAReadOnlyFieldFinishesAndOnCloseOnlyCloses) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  pad->total_value->setFocus();
  press_enter();
  EXPECT_EQ(window_->finishes, 1);
  EXPECT_FALSE(pad->isVisible());

  open_pad();
  pad->close_button->setFocus();
  press_enter();
  // Still the one finish from the read-only field above; the counter runs on through the whole
  // test.
  EXPECT_EQ(window_->finishes, 1);
  EXPECT_FALSE(pad->isVisible());

  open_pad();
  QTest::mouseClick(pad->finish_button, Qt::LeftButton);
  EXPECT_EQ(window_->finishes, 2);
}

TEST_F(QuickPayment, CloseOrEscapeKeepsTheTypedAmountAndLeavesTheFocus) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  for (bool escape : {false, true}) {
    window_->touched = false;
    // Gives the window a focus other than the code field, so the check below can tell whether
    // closing moved it.
    window_->payment_method->setFocus();
    QuickPaymentDialog* pad = open_pad();
    QTest::keyClicks(pad->paid_value, QStringLiteral("50"));
    if (escape) {
      QTest::keyClick(pad->paid_value, Qt::Key_Escape);
    } else {
      QTest::mouseClick(pad->close_button, Qt::LeftButton);
    }
    EXPECT_FALSE(pad->isVisible());
    EXPECT_EQ(window_->paid_input->text(), QStringLiteral("50"));
    EXPECT_TRUE(window_->touched);
    // Asks the window for its own remembered focus child, which does not depend on the window
    // being active yet.
    EXPECT_EQ(window_->focusWidget(), window_->payment_method);
    EXPECT_EQ(window_->finishes, 0);
  }
}

TEST_F(QuickPayment, ConfirmWithoutTypingMarksThePaidAmountTypedAndFocusesTheBarcode) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  QTest::mouseClick(pad->confirm_button, Qt::LeftButton);
  EXPECT_FALSE(pad->isVisible());
  EXPECT_TRUE(window_->touched);
  EXPECT_EQ(window_->paid_input->text(), QStringLiteral("23.500"));
  EXPECT_EQ(window_->focusWidget(), window_->barcode_input);
  EXPECT_EQ(window_->finishes, 0);

  // Later cart changes no longer refill it.
  window_->net = 30.0;
  // The method is still cash, so only the touched flag set by the confirm button keeps this from
  // filling in 30.000.
  window_->recalculate_totals();
  EXPECT_EQ(window_->paid_input->text(), QStringLiteral("23.500"));
}

TEST_F(QuickPayment, SecondRequestRefreshesTheOnePadAndSlidesInAgain) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  ASSERT_NE(pad->animation(), nullptr);
  const QRect end = pad->animation()->endValue().toRect();
  const QPoint centre = window_->geometry().center();
  EXPECT_EQ(end.width(), 430);
  // Half of the 430 width to the left of the window's centre. The centre is read from the live
  // geometry because a window manager may move the window from where it asked to be.
  EXPECT_EQ(end.left(), centre.x() - 215);
  EXPECT_EQ(end.top(), centre.y() - end.height() / 2);
  // Screen y grows downwards, so the pad starts 22 pixels below its resting place and slides up.
  EXPECT_EQ(pad->animation()->startValue().toRect(), end.translated(0, 22));
  EXPECT_EQ(pad->animation()->duration(), 140);

  window_->set_sale(40.0, QStringLiteral("نقد"));
  open_pad();
  EXPECT_EQ(pad->total_value->text(), QStringLiteral("40.000"));
  EXPECT_EQ(pad->animation()->startValue().toRect(), pad->animation()->endValue().toRect().translated(0, 22));
  EXPECT_EQ(window_->findChildren<QuickPaymentDialog*>().size(), 1);
  EXPECT_EQ(pad->findChildren<QPropertyAnimation*>().size(), 1);  // the old slide is gone
}

TEST_F(QuickPayment, TabRunsThroughFieldsThenButtons) {
  window_->set_sale(23.5, QStringLiteral("نقد"));
  QuickPaymentDialog* pad = open_pad();
  pad->total_value->setFocus();
  // total_value holds the focus at the start and is therefore not listed. Each Tab goes to
  // whichever widget has the focus by then, so a single wrong step shows up at once.
  const QList<QWidget*> order{pad->paid_value,  pad->remaining_value, pad->change_value,
                              pad->finish_button, pad->confirm_button, pad->close_button};
  for (QWidget* expected : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected);
  }
}

TEST_F(QuickPayment, TextsAndLabelSideFollowTheLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* finish;
    bool label_right;
  };
  const Case cases[] = {{"ar", "الدفع السريع", "إنهاء البيع الآن", true},
                        {"en", "Quick Payment", "Finish Sale Now", false}};
  for (const Case& c : cases) {
    // The translator is fixed when the window is built, so each language needs a new window, and
    // with it a new pad.
    open_window(QString::fromUtf8(c.language));
    window_->set_sale(23.5, QStringLiteral("نقد"));
    QuickPaymentDialog* pad = open_pad();
    EXPECT_EQ(pad->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(pad->finish_button->text(), QString::fromUtf8(c.finish));
    EXPECT_EQ(pad->objectName(), QStringLiteral("quickPaymentDialog"));
    EXPECT_FALSE(pad->isModal());
    EXPECT_TRUE(pad->windowFlags().testFlag(Qt::Tool));
    QLabel* paid_label = nullptr;
    // The caption is found by its translated text, using the window's own translator, so the
    // search works in both languages.
    for (QLabel* label : pad->findChildren<QLabel*>()) {
      if (label->text() == pos_tr_text(window_->translator, QStringLiteral("pos.paid"))) paid_label = label;
    }
    ASSERT_NE(paid_label, nullptr);
    // Comparing centres gives the side: in Arabic the caption lies right of its field and the
    // comparison is true, in English it lies left and the comparison is false.
    EXPECT_EQ(paid_label->geometry().center().x() > pad->paid_value->geometry().center().x(), c.label_right)
        << c.language;
    // The finish button starts the row in the reading direction.
    EXPECT_EQ(pad->finish_button->x() > pad->close_button->x(), c.label_right);
  }
}

}  // namespace
}  // namespace tarnu
