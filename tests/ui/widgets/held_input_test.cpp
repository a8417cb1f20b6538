// What the user does while the window waits (a pause of the application's
// thread) reaches what it was aimed at once the wait is over, in order and
// once: keys, a click through the window system, a shortcut. A control or
// shortcut that was off while the window waited (a save's) takes nothing
// of what was pressed meanwhile, though it is on again when it is handed on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/ui/widgets/held_presses.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

// A click as the window system delivers it: to the window, at a point.
void click_through_window(QWidget& top, QWidget& target) {
  const QPointF at = target.mapTo(&top, target.rect().center());
  const QPointF global = top.mapToGlobal(at);
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top.windowHandle(), &event);
  }
}

// A window with one field, shown, active and with the keyboard.
struct FieldWindow {
  QWidget top;
  QLineEdit* field = new QLineEdit;
  FieldWindow() {
    (new QVBoxLayout(&top))->addWidget(field);
    top.show();
    QApplication::setActiveWindow(&top);
    field->setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
};

TEST(HeldInput, WhatIsDoneWhileTheWindowWaitsArrivesAfterInOrderAndNothingReachesWhatWasOff) {
  testing::ensure_gui_app();
  aim_held_presses_at_widgets();
  QWidget top;
  auto* layout = new QVBoxLayout(&top);
  auto* field = new QLineEdit;
  auto* save = new QPushButton(QStringLiteral("Save"));
  auto* other = new QPushButton(QStringLiteral("Other"));
  layout->addWidget(field);
  layout->addWidget(save);
  layout->addWidget(other);
  auto* finish = new QShortcut(QKeySequence(Qt::Key_F2), &top);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), &top);
  top.show();
  QApplication::setActiveWindow(&top);
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

  QStringList seen;  // what reached its target, in order, and whether the window still waited
  const auto mark = [&seen](const QString& what) { seen << what + (link_wait_in_flight() ? "!" : ""); };
  QObject::connect(save, &QPushButton::clicked, [&] { mark("save"); });
  QObject::connect(other, &QPushButton::clicked, [&] { mark("other"); });
  QObject::connect(finish, &QShortcut::activated, [&] { mark("F2"); });
  QObject::connect(help, &QShortcut::activated, [&] { mark("F1"); });
  QObject::connect(field, &QLineEdit::textEdited, [&](const QString& text) { mark(text); });

  // The save waits: its button and its shortcut are off meanwhile.
  QTimer::singleShot(50, &top, [&] {
    save->setEnabled(false);
    finish->setEnabled(false);
  });
  QTimer::singleShot(100, &top, [&] { QTest::keyClicks(field, "12"); });
  QTimer::singleShot(150, &top, [&] { click_through_window(top, *save); });
  QTimer::singleShot(200, &top, [&] { QTest::keyClick(field, Qt::Key_F2); });
  QTimer::singleShot(250, &top, [&] { click_through_window(top, *other); });
  QTimer::singleShot(300, &top, [&] { QTest::keyClick(field, Qt::Key_F1); });
  QTimer::singleShot(350, &top, [&] { QTest::keyClicks(field, "3"); });
  QTimer::singleShot(400, &top, [&] {
    save->setEnabled(true);
    finish->setEnabled(true);
  });
  pause_awake(500);
  EXPECT_TRUE(seen.isEmpty()) << seen.join(' ').toStdString();
  const QString expected = QStringLiteral("1 12 other F1 123");
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.join(' ') == expected; }, 2000)) << seen.join(' ').toStdString();
  EXPECT_EQ(field->text(), QStringLiteral("123"));

  // Afterwards, nothing is held.
  click_through_window(top, *save);
  EXPECT_EQ(seen.last(), QStringLiteral("save"));
}

// Keys as the window system gives them, to the window: each held one goes
// where the window puts it when it is handed on, so a Tab made meanwhile
// moves the keys after it on, as a window busy on its own thread takes them.
TEST(HeldInput, KeysGivenToTheWindowWhileItWaitsFollowTheFocusTheirTabsMove) {
  testing::ensure_gui_app();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Key tab{Qt::Key_Tab, Qt::NoModifier};
  const Key back{Qt::Key_Backtab, Qt::ShiftModifier};
  const auto digit = [](char c) { return Key{Qt::Key(c), Qt::NoModifier}; };
  const struct {
    const char* name;
    std::vector<Key> keys;
    const char* first;
    const char* second;
  } cases[] = {
      {"12 Tab 34", {digit('1'), digit('2'), tab, digit('3'), digit('4')}, "12", "34"},
      // A field tabbed into has its text selected: the 3 replaces the 1.
      {"1 Tab 2 Backtab 3", {digit('1'), tab, digit('2'), back, digit('3')}, "3", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    top.show();
    QApplication::setActiveWindow(&top);
    first->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }));

    QTimer::singleShot(50, &top, [&] {
      for (const Key& key : c.keys) QTest::keyClick(top.windowHandle(), key.key, key.modifiers);
    });
    pause_awake(150);
    EXPECT_TRUE(first->text().isEmpty() && second->text().isEmpty());  // nothing while it waited
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->text() == c.first && second->text() == c.second; }, 2000))
        << first->text().toStdString() << " | " << second->text().toStdString();
  }
}

// What is typed while the window waits on work that fails, told in a
// warning or critical box, is the box's to answer: it is dropped as the box
// appears, and what is typed after the box is the window's. Told in the
// window itself, by a question, or after a wait that ended well, what was
// typed is handed on.
TEST(HeldInput, WhatIsTypedDuringAWaitIsDroppedOnlyWhenABoxTellsThatTheWaitFailed) {
  testing::ensure_gui_app();
  const struct {
    const char* name;
    bool fails;
    std::optional<QMessageBox::Icon> box;
    const char* left;
  } cases[] = {
      {"failed, told in a warning box", true, QMessageBox::Warning, ""},
      {"failed, told in a critical box", true, QMessageBox::Critical, ""},
      {"failed, told in the window", true, std::nullopt, "12"},
      {"failed, then a question", true, QMessageBox::Question, "12"},
      {"ended well, then a warning box", false, QMessageBox::Warning, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldWindow window;
    QWidget& top = window.top;
    QLineEdit* field = window.field;

    QTimer::singleShot(50, &top, [field] { QTest::keyClicks(field, "12"); });
    try {
      wait_awake(
          [&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (c.fails) throw std::runtime_error("refused");
          },
          WaitFor::Other);
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(field->text().isEmpty());  // nothing while it waited
    if (c.box) {
      QMessageBox box(*c.box, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, &top);
      QTimer::singleShot(150, &box, [&box] { box.done(QMessageBox::Ok); });
      box.exec();
    }
    QTest::qWait(100);
    EXPECT_EQ(field->text(), QString::fromLatin1(c.left));
    QTest::keyClicks(field, "3");
    EXPECT_EQ(field->text(), QString::fromLatin1(c.left) + QStringLiteral("3"));
  }
}

// A failure told without a warning box, with nothing typed during it, is
// over once its code is back in its loop: a later action's wait that ends
// well hands on what was typed during it, even when a warning box of that
// action follows.
TEST(HeldInput, AFailureToldWithoutAWarningBoxDropsNothingOfALaterAction) {
  testing::ensure_gui_app();
  const struct {
    const char* name;
    std::optional<QMessageBox::Icon> told_in;  // none: in the window
  } cases[] = {
      {"told in the window", std::nullopt},
      {"told in an information box", QMessageBox::Information},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldWindow window;
    QWidget& top = window.top;
    QLineEdit* field = window.field;

    EXPECT_THROW(wait_awake(
                     [] {
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       throw std::runtime_error("refused");
                     },
                     WaitFor::Other),
                 std::runtime_error);
    if (c.told_in) {
      QMessageBox box(*c.told_in, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, &top);
      QTimer::singleShot(100, &box, [&box] { box.done(QMessageBox::Ok); });
      box.exec();
    }
    QTest::qWait(50);  // back in the window's loop

    QTimer::singleShot(50, &top, [field] { QTest::keyClicks(field, "12"); });
    wait_awake([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, WaitFor::Other);
    QMessageBox warning(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Low stock"), QMessageBox::Ok,
                        &top);
    QTimer::singleShot(100, &warning, [&warning] { warning.done(QMessageBox::Ok); });
    warning.exec();
    QTest::qWait(100);
    EXPECT_EQ(field->text(), QStringLiteral("12"));
  }
}

}  // namespace
}  // namespace tarnu
