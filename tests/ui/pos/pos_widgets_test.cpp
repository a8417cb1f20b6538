// The sale window's number helpers and its money field.

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "support/paced_keys.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// Builds a settings map that holds nothing but currency_decimals. The value stays a QVariant, so a
// row can pass the setting as an int, a double, a bool or a string and test how pos_fmt reads each
// type.
QVariantMap decimals(const QVariant& value) { return {{QStringLiteral("currency_decimals"), value}}; }

// Results are compared as text, so trailing zeros count. With no setting the figure gets three
// decimals, and a value that can't be read as a number, NaN included, comes out as zero instead of
// failing.
TEST(PosText, FormatsWithTheConfiguredDecimals) {
  struct Case {
    QVariant value;
    QVariantMap settings;
    const char* expected;
  };
  // An invalid variant, as a missing map entry would give. The row after it passes a null string,
  // which is a valid variant of another type and must still read as zero.
  const QVariant none;
  const Case cases[] = {
      {2.5, {}, "2.500"},
      {none, {}, "0.000"},
      {QString(), {}, "0.000"},
      {QStringLiteral("abc"), {}, "0.000"},
      {QStringLiteral("1,234"), {}, "0.000"},  // commas are not read here
      {QStringLiteral("7"), {}, "7.000"},
      {QStringLiteral(" 12.5 "), {}, "12.500"},
      {QStringLiteral("١٢٫٥"), {}, "12.500"},  // the Arabic decimal sign reads as the point
      {QStringLiteral("١٢.٥"), {}, "12.500"},  // Arabic-Indic digits do
      {1234.5, decimals(2), "1234.50"},
      {1234.5, decimals(0), "1234.500"},  // zero counts as unset
      // Past the setting's bounds of 1 to 6 it reads as its default, as 0 does.
      {1234.5, decimals(9), "1234.500"},
      {1234.5, decimals(-1), "1234.500"},
      {1234.5, decimals(6), "1234.500000"},
      {1234.5, decimals(1), "1234.5"},
      {1234.5, decimals(2.9), "1234.50"},  // truncated toward zero
      {1234.5, decimals(QString()), "1234.500"},
      {1234.5, decimals(false), "1234.500"},
      {1234.5, decimals(QStringLiteral("x")), "1234.500"},
      {2.675, decimals(2), "2.67"},  // exact binary value 2.67499...
      {0.125, decimals(2), "0.12"},  // exact tie goes to even
      {-3.25, {}, "-3.250"},
      {qint64(15), {}, "15.000"},
      {std::nan(""), {}, "0.000"},
  };
  // A failing row prints both its value and its setting, since several rows share the value 1234.5
  // and differ only in the setting.
  for (const Case& c : cases) {
    EXPECT_EQ(pos_fmt(c.value, c.settings), QString::fromUtf8(c.expected))
        << c.value.toString().toStdString() << " with " << c.settings.value("currency_decimals").toString().toStdString();
  }
}

// A key without a translation comes back unchanged, so a missing entry shows up in the window as
// its key and not as blank text.
TEST(PosText, TranslatesThroughTheWindowTranslator) {
  const Translator english(QStringLiteral("en"));
  EXPECT_EQ(pos_tr_text(english, QStringLiteral("pos.paid")), QStringLiteral("Paid"));
  EXPECT_EQ(pos_tr_text(Translator(QStringLiteral("ar")), QStringLiteral("pos.paid")), QStringLiteral("المدفوع"));
  EXPECT_EQ(pos_tr_text(english, QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

// ---- the money field ----

class MoneyField : public ::testing::Test {
 protected:
  // The application object has to exist before the first QWidget is built, because Qt aborts
  // otherwise. The layout is installed on the window, so widgets added to it become the window's
  // children and are deleted with it.
  void SetUp() override {
    testing::ensure_gui_app();
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    before_ = new QLineEdit;
    layout->addWidget(before_);
  }

  // Leaves the new field shown in an active window but without focus, which stays in before_. Each
  // test then decides how the field is entered: by Tab, by click or by setFocus. The returned
  // pointer is owned by the window.
  SmartMoneyLineEdit* add_field(const QString& text, bool clear_zero) {
    auto* field = new SmartMoneyLineEdit(text, clear_zero);
    window_->layout()->addWidget(field);
    window_->show();
    window_->activateWindow();
    // A widget takes keyboard focus only while its window is active, so the focus checks would
    // fail without this wait. EXPECT is used because ASSERT can't stand in a function that returns
    // a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    before_->setFocus();
    return field;
  }

  // Moves focus with a real Tab key press, so the field sees the focus reason a user would cause.
  // The ASSERT leaves this helper but doesn't end the calling test.
  void tab_into(SmartMoneyLineEdit* field) {
    before_->setFocus();
    QTest::keyClick(before_, Qt::Key_Tab);
    ASSERT_TRUE(field->hasFocus());
    QCoreApplication::processEvents();  // the deferred select-all
  }

  std::unique_ptr<QWidget> window_;
  QLineEdit* before_ = nullptr;
};

// Zero is judged by how the text is written. Grouping marks among zeros are accepted, so "0,000"
// is zero while "0,5" is not. "0e3" is refused although it equals 0 as a number, and so are a lone
// point, a lone sign and two points.
TEST_F(MoneyField, ZeroTestTable) {
  testing::ensure_gui_app();
  struct Case {
    const char* text;
    bool zero;
  };
  const Case cases[] = {
      {"", true},      {"   ", true},   {"0", true},      {"0.000", true}, {"0,000", true},
      {"-0", true},    {"0e3", false},   {"٠٫", true},    {"٠.٠", true},   {"0,5", false},
      {"٠٫٠٠٠", true}, {"٠٬٠٠٠", true}, {"١٫٥", false},
      {"abc", false},  {".", false},    {"-", false},     {"0.0.0", false}, {"15.500", false},
      {"1,000", false}};
  for (const Case& c : cases) {
    // The field is neither shown nor given a parent, because the check needs nothing but its text.
    // It lives on the stack and ends with the row.
    SmartMoneyLineEdit field(QString::fromUtf8(c.text), true);
    EXPECT_EQ(field._is_zero_value(), c.zero) << c.text;
  }
}

TEST_F(MoneyField, TabOntoZeroSelectsAllAndTypingReplacesIt) {
  auto* field = add_field(QStringLiteral("0.000"), true);
  tab_into(field);
  EXPECT_EQ(field->selectedText(), QStringLiteral("0.000"));
  // The first key replaces the selected "0.000" with "1". That is no longer zero, so the second
  // key is appended and gives "12" instead of replacing again.
  QTest::keyClicks(field, QStringLiteral("12"));
  EXPECT_EQ(field->text(), QStringLiteral("12"));
}

TEST_F(MoneyField, ClickOnZeroWithoutFocusSelectsAllAndPlacesNoCursor) {
  auto* field = add_field(QStringLiteral("0.000"), true);
  // The field has no focus yet, so this one click both focuses it and selects its text. A plain
  // line edit would put the cursor near the left edge instead.
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
  QCoreApplication::processEvents();
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->selectedText(), QStringLiteral("0.000"));
  QTest::keyClick(field, Qt::Key_5);
  EXPECT_EQ(field->text(), QStringLiteral("5"));
}

// An amount the program filled in (the net) is replaced by what is typed,
// wherever a click put the cursor; the user's own amount is typed on.
TEST_F(MoneyField, ClickOnAnAmountPlacesTheCursorAndWhatIsTypedReplacesOnlyTheProgramsFigure) {
  auto* field = add_field(QStringLiteral("15.500"), true);
  const struct {
    const char* name;
    int click_at;  // from the right edge
    const char* keys;
    const char* left;
  } cases[] = {
      {"at the end of the program's figure", 3, "7", "7"},
      {"inside the program's figure", field->width() / 2, "20", "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the text from code makes the figure the program's again. Without this the second
    // case would start from the "7" typed in the first, which counts as the user's own amount.
    field->setText(QStringLiteral("15.500"));
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - c.click_at, field->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasSelectedText());
    // Only the first key replaces the figure. For "20" the 2 takes the place of "15.500", and the
    // 0 then follows it because the text is now the user's.
    QTest::keyClicks(field, QString::fromLatin1(c.keys));
    EXPECT_EQ(field->text(), QString::fromLatin1(c.left));
  }
  // The user's own amount: a click places the cursor, the key goes in there.
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
  // The loop ended with "20" typed by the user. The click near the right edge puts the cursor
  // after the 0, so the 5 is appended and gives "205" instead of replacing the amount.
  QTest::keyClick(field, Qt::Key_5);
  EXPECT_EQ(field->text(), QStringLiteral("205"));
}

// Runs through the ways a key can meet a zero without the select-all: a printable key at the end,
// Backspace, a key over a partial selection, and a digit outside ASCII.
TEST_F(MoneyField, TypingOnZeroWithCursorAndNoSelectionReplacesTheZero) {
  auto* field = add_field(QStringLiteral("0.000"), true);
  tab_into(field);
  field->setCursorPosition(5);  // deselects, as a second click would
  ASSERT_FALSE(field->hasSelectedText());
  // The cursor stands after all five characters, where a plain line edit would give "0.0007". The
  // field replaces the whole zero instead.
  QTest::keyClick(field, Qt::Key_7);
  EXPECT_EQ(field->text(), QStringLiteral("7"));

  field->setText(QStringLiteral("0.000"));
  field->setCursorPosition(5);
  QTest::keyClick(field, Qt::Key_Backspace);  // not printable: no selection step
  EXPECT_EQ(field->text(), QStringLiteral("0.00"));

  field->setText(QStringLiteral("0.000"));
  // Selects the three characters from index 2, the "000" after the point. The 9 replaces just
  // those and leaves "0.9", so an existing selection wins over the rule that replaces a zero.
  field->setSelection(2, 3);  // the user's own selection is kept
  QTest::keyClick(field, Qt::Key_9);
  EXPECT_EQ(field->text(), QStringLiteral("0.9"));

  // The digit below is sent as an event with Key_unknown and its own text, so the field can
  // recognise it only by the text, not by a key code.
  field->setText(QStringLiteral("0.000"));
  field->setCursorPosition(5);
  // An Arabic-Indic digit replaces the zero too.
  QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("٣"), Qt::NoModifier);
  EXPECT_EQ(field->text(), QStringLiteral("٣"));
}

// Typing after the Tab doesn't use up the select-all. The first click still selects the "7", and
// the second one at the same point clears the selection and places the cursor.
TEST_F(MoneyField, ClickAfterTypingOnceSelectsAllThenTheNextClickPlacesTheCursor) {
  auto* field = add_field(QStringLiteral("0.000"), true);
  tab_into(field);
  QTest::keyClick(field, Qt::Key_7);
  ASSERT_EQ(field->text(), QStringLiteral("7"));
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
  EXPECT_EQ(field->selectedText(), QStringLiteral("7"));
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
  EXPECT_FALSE(field->hasSelectedText());
}

TEST_F(MoneyField, EnterOnZeroMakesNoSelectionAndEmitsReturn) {
  auto* field = add_field(QStringLiteral("0.000"), true);
  field->setFocus();
  QCoreApplication::processEvents();
  // Setting the position clears the selection that gaining focus made, so a selection found after
  // Enter could only come from the Enter itself.
  field->setCursorPosition(5);
  QSignalSpy returns(field, &QLineEdit::returnPressed);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(returns.count(), 1);
  EXPECT_FALSE(field->hasSelectedText());
  EXPECT_EQ(field->text(), QStringLiteral("0.000"));
}

// A scanner's code and Enter are no amount: the field takes them back and
// says so instead of letting the Enter act; a hand's figure and Enter act.
TEST_F(MoneyField, AScannersCodeAndEnterAreTakenBackAndAHandsFigureIsKept) {
  struct Case {
    const char* name;
    const char* start;
    bool scanner;
    const char* typed;
    const char* left;  // the text after Enter
  };
  const Case cases[] = {
      {"a code scanned over the zero", "0.000", true, "6281000000011", "0.000"},
      {"a code scanned after an amount", "50", true, "24", "50"},
      {"a code scanned in Arabic-Indic digits", "0.000", true, "٦٢٨١", "0.000"},
      {"an amount by hand", "0.000", false, "20", "20"},
      {"a mistyped amount by hand, kept as typed", "0.000", false, "12,5", "12,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* field = add_field(QString::fromUtf8(c.start), true);
    field->setFocus();
    QCoreApplication::processEvents();
    field->selectAll();
    // The zero is left selected, so the code is scanned over it. For "50" the cursor goes to the
    // end, where an accepted scan of "24" would leave "5024"; the field has to return to "50".
    if (QString::fromUtf8(c.start) != QStringLiteral("0.000")) field->setCursorPosition(field->text().size());
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    QSignalSpy scans(field, &SmartMoneyLineEdit::scanned_code);
    testing::PacedKeys keys;
    if (c.scanner) {
      keys.scan(QString::fromUtf8(c.typed), field);
    } else {
      // No Enter is sent separately here, yet one returnPressed is expected below, so the helper's
      // keys have to end with it.
      keys.by_hand(QString::fromUtf8(c.typed), true, field);
    }
    EXPECT_EQ(field->text(), QString::fromUtf8(c.left));
    EXPECT_EQ(returns.count(), c.scanner ? 0 : 1);
    // An ASSERT, because the next line reads the first recorded signal and would index an empty
    // list if none had come.
    ASSERT_EQ(scans.count(), c.scanner ? 1 : 0);
    // The signal carries the code exactly as scanned. Arabic-Indic digits arrive as such and are
    // not converted by the field.
    if (c.scanner) EXPECT_EQ(scans[0][0].toString(), QString::fromUtf8(c.typed));
    // The window owns the field and lasts for the whole test, so each case removes its own before
    // the next is added. Deleting the widget also takes it out of the layout.
    delete field;
  }
}

// Sends the same keys and clicks to the field with its zero handling off and to a plain QLineEdit,
// so the two can be compared directly.
TEST_F(MoneyField, SwitchedOffBehavesAsAPlainLineEdit) {
  auto* field = add_field(QStringLiteral("0.000"), false);
  auto* plain = new QLineEdit(QStringLiteral("0.000"));
  window_->layout()->addWidget(plain);
  // Gives the added line edit its place and size before it is clicked, since the click position is
  // worked out from its height.
  window_->adjustSize();
  QCoreApplication::processEvents();

  for (QLineEdit* edit : {static_cast<QLineEdit*>(field), plain}) {
    edit->setFocus();
    QCoreApplication::processEvents();
    edit->setCursorPosition(5);
    QTest::keyClick(edit, Qt::Key_7);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
    QTest::keyClick(edit, Qt::Key_1);
  }
  EXPECT_EQ(field->text(), plain->text());
  // Pins the result as well as the match. The 7 goes to the end and gives "0.0007", then the click
  // at the left edge puts the 1 in front.
  EXPECT_EQ(field->text(), QStringLiteral("10.0007"));
}

}  // namespace
}  // namespace tarnu
