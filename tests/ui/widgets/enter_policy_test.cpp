// The Enter policy on a dialog made here, as a dialog added later would be:
// it has no line of its own about Enter, and the policy still decides.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "accounting_pos/ui/widgets/enter_stays.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

// A form with a plain field, a search field that acts on Enter, and a
// delete and a save button, in the order a screen makes them.
struct Form : QDialog {
  QLineEdit* plain = new QLineEdit(this);
  QLineEdit* search = new QLineEdit(this);
  QPushButton* remove = new QPushButton(QStringLiteral("Delete"), this);
  QPushButton* save = new QPushButton(QStringLiteral("Save"), this);
  QPushButton* quiet = new QPushButton(QStringLiteral("Quiet"), this);
  QStringList pressed;
  int searches = 0;

  Form() {
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{remove, plain, search, save, quiet}) layout->addWidget(w);
    quiet->setAutoDefault(false);
    connect(search, &QLineEdit::returnPressed, this, [this] { ++searches; });
    for (QPushButton* button : {remove, save, quiet})
      connect(button, &QPushButton::clicked, this, [this, button] { pressed << button->text(); });
  }
};

class EnterPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gui_app();
    install_enter_policy();
  }
  static void show_active(QDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  static void enter_in(QWidget* widget) {
    widget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget, Qt::Key_Return);
  }
};

TEST_F(EnterPolicyTest, EnterPressesOnlyWhatTheFieldOrTheDialogNames) {
  struct Case {
    const char* name;
    bool save_named;      // the dialog names its save button (setDefault) when built
    bool delete_clicked;  // the delete button was clicked before
    QLineEdit* Form::*field;           // where Enter is typed
    QPushButton* Form::*focused_button;  // or the button that has the focus
    QStringList pressed;
    int searches;
  };
  const QList<Case> cases = {
      // Qt made the delete button, first in the tab order, the default
      {"a plain field presses no button", false, false, &Form::plain, nullptr, {}, 0},
      // a click focuses the button, and Qt kept it as the default
      {"a button clicked before is not pressed again", false, true, &Form::plain, nullptr, {}, 0},
      {"a plain field presses the button the dialog names", true, true, &Form::plain, nullptr, {"Save"}, 0},
      {"a field that acts on Enter acts once, and no named button follows", true, false, &Form::search, nullptr, {},
       1},
      {"Enter on a focused button presses that button", true, false, nullptr, &Form::remove, {"Delete"}, 0},
      // as the price inquiry's buttons: its own Enter searches
      {"a button the dialog made no auto-default is left to the dialog", false, false, nullptr, &Form::quiet, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form form;
    if (c.save_named) form.save->setDefault(true);
    show_active(form);
    if (c.delete_clicked) {
      QTest::mouseClick(form.remove, Qt::LeftButton);
      form.pressed.clear();
    }
    enter_in(c.field ? static_cast<QWidget*>(form.*(c.field)) : form.*(c.focused_button));
    EXPECT_EQ(form.pressed, c.pressed);
    EXPECT_EQ(form.searches, c.searches);
    EXPECT_TRUE(form.isVisible());
  }
}

// The field's own event filters still see its Enter (the till's code field
// and the payment pad's paid field keep theirs); a held-down Enter acts once.
TEST_F(EnterPolicyTest, AFieldKeepsItsFiltersAndAHeldEnterActsOnce) {
  Form form;
  form.save->setDefault(true);
  struct Seen : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) ++presses;
      return false;
    }
  } seen;
  form.search->installEventFilter(&seen);
  show_active(form);
  enter_in(form.search);
  for (int repeat = 0; repeat < 3; ++repeat) {
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(form.search, &held);
  }
  EXPECT_EQ(seen.presses, 1);
  EXPECT_EQ(form.searches, 1);
  EXPECT_TRUE(form.pressed.isEmpty());
}

// The policy with some of its rules turned off, alone on the application for
// the life of the object (the program's own policy steps aside meanwhile).
class OnlyPolicy {
 public:
  explicit OnlyPolicy(EnterPolicy::Rules rules) : policy_(qApp, rules) {
    program_ = qApp->findChild<QObject*>(QStringLiteral("tarnuEnterPolicy"), Qt::FindDirectChildrenOnly);
    if (program_) qApp->removeEventFilter(program_);
    qApp->installEventFilter(&policy_);
  }
  ~OnlyPolicy() {
    qApp->removeEventFilter(&policy_);
    if (program_) qApp->installEventFilter(program_);
  }

 private:
  EnterPolicy policy_;
  QObject* program_ = nullptr;
};

// What the checks below see, under the policy with `rules`.
struct Seen {
  int searches = 0;           // the field's own action
  int reached_window = 0;     // Enter presses that went on past the field
  QStringList pressed;        // buttons pressed
};

// A window that is no dialog (the main window, the stock window's pages):
// a search field inside a panel that acts on an Enter reaching it, as a
// table opens its row. A held Enter in the field searches once, and the
// panel never sees it.
Seen enter_held_in_a_window_that_is_no_dialog(EnterPolicy::Rules rules) {
  const OnlyPolicy only(rules);
  Seen seen;
  struct Panel : QWidget {
    int* reached;
    explicit Panel(int* count) : reached(count) {}
    void keyPressEvent(QKeyEvent* key) override {
      if (key->key() == Qt::Key_Return) ++*reached;
      QWidget::keyPressEvent(key);
    }
  } panel(&seen.reached_window);
  auto* search = new QLineEdit(&panel);
  new QVBoxLayout(&panel);
  panel.layout()->addWidget(search);
  QObject::connect(search, &QLineEdit::returnPressed, [&seen] { ++seen.searches; });
  panel.show();
  panel.activateWindow();
  if (!QTest::qWaitForWindowActive(&panel)) return seen;
  search->setFocus(Qt::TabFocusReason);
  QTest::keyClick(search, Qt::Key_Return);
  for (int repeat = 0; repeat < 3; ++repeat) {
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(search, &held);
  }
  return seen;
}

// A button the dialog adds after it showed (a row's button, a page shown
// later) is clicked, which focuses it; Enter in a plain field then presses
// nothing.
Seen enter_after_a_later_button_was_clicked(EnterPolicy::Rules rules) {
  const OnlyPolicy only(rules);
  Seen seen;
  Form form;
  form.show();
  form.activateWindow();
  if (!QTest::qWaitForWindowActive(&form)) return seen;
  auto* later = new QPushButton(QStringLiteral("Later"), &form);
  form.layout()->addWidget(later);
  later->show();
  QObject::connect(later, &QPushButton::clicked, &form, [&form] { form.pressed << QStringLiteral("Later"); });
  QTest::mouseClick(later, Qt::LeftButton);
  form.pressed.clear();
  form.plain->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form.plain, Qt::Key_Return);
  seen.pressed = form.pressed;
  return seen;
}

// Each rule's check, then the same check with that rule off: the check must
// notice it missing.
TEST_F(EnterPolicyTest, EachRuleIsHeldByItsCheck) {
  const EnterPolicy::Rules all;
  EnterPolicy::Rules dialogs_only;
  dialogs_only.every_window = false;
  EnterPolicy::Rules focus_makes_default;
  focus_makes_default.no_default_on_focus = false;

  const Seen window = enter_held_in_a_window_that_is_no_dialog(all);
  EXPECT_EQ(window.searches, 1);
  EXPECT_EQ(window.reached_window, 0);
  const Seen window_left_out = enter_held_in_a_window_that_is_no_dialog(dialogs_only);
  EXPECT_TRUE(window_left_out.searches != 1 || window_left_out.reached_window != 0)
      << "the check passes with windows that are not dialogs left out";

  EXPECT_EQ(enter_after_a_later_button_was_clicked(all).pressed.join(QLatin1Char(',')).toStdString(), "");
  EXPECT_EQ(enter_after_a_later_button_was_clicked(focus_makes_default).pressed.join(QLatin1Char(',')).toStdString(),
            "Later")
      << "the check passes with a focused button made the default again";
}

// Qt's own boxes keep Qt's handling: Enter answers a question that names no
// default with the button Qt chooses.
TEST_F(EnterPolicyTest, AMessageBoxKeepsQtsOwnEnter) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Go on?"),
                  QMessageBox::Yes | QMessageBox::No);
  show_active(box);
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, Qt::Key_Return);
  EXPECT_NE(box.clickedButton(), nullptr);
}

}  // namespace
}  // namespace tarnu::testing
