// The boss's main window on a till whose main device hangs: its computer
// asleep, the data server stopped (SIGSTOP) with its port still taking
// connections that nothing answers. Every screen opened says so within a
// few seconds, the first included, and the window's event loop never
// stops for long meanwhile; once the main device goes on, the till notices
// by itself.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/network/client.h"
#include "support/stopping_main_device.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

class MainDeviceOutageTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
    main_device = std::make_unique<StoppingMainDevice>();
    ASSERT_TRUE(get_connection()->is_remote());
  }
  void TearDown() override {
    wake_main_device();
    main_device.reset();
    PreparedDbTest::TearDown();
  }

  static QToolButton* menu_button(MainWindow& window, const QString& screen) {
    for (auto* button : window.findChildren<QToolButton*>())
      if (button->property("screen").toString() == screen) return button;
    return nullptr;
  }

  std::unique_ptr<StoppingMainDevice> main_device;
};

// The longest a 10 ms timer waited beyond its interval while it ran.
class Lateness {
 public:
  Lateness() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      worst_ = std::max(worst_, gap - 10);
    });
    clock_.start();
    timer_.start(10);
  }
  qint64 worst() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 worst_ = 0;
};

TEST_F(MainDeviceOutageTest, EveryScreenTellsAHungMainDeviceAtOnceAndTheWindowStaysAlive) {
  const QStringList screens{"expenses", "receipts", "payments", "dashboard", "cashier", "customers"};
  const struct {
    const char* language;
    bool kept;  // a save of this device unconfirmed: every opening asks for it
    QString away_title, not_answering;
  } cases[] = {
      {"ar", false, "الجهاز الرئيسي غير متاح",
       "الجهاز الرئيسي (127.0.0.1) لا يستجيب. تأكد أنه يعمل وأن الشبكة بينه وبين هذا الجهاز متصلة، ثم أعد المحاولة."},
      {"en", true, "Main Device Unavailable",
       "The main device (127.0.0.1) is not answering. Check that it is running and that the network between it and "
       "this device is connected, then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.kept ? " with a save kept" : ""));
    put_setting(QStringLiteral("app_language"), QString::fromLatin1(c.language));
    auto prompts = std::make_shared<ScriptedPrompter>();
    const ScopedPrompter scoped(prompts);
    auto window = make_main_window(signed_in("boss", "Secret123"));
    window->show();
    QTest::qWait(50);
    hang_main_device();
    if (c.kept) { ASSERT_NO_THROW(keep_save(KeptSave{"expenses", new_document_key(), "said", "EXP-000009"})); }
    const Lateness lateness;
    for (const QString& screen : screens) {
      SCOPED_TRACE(screen.toStdString());
      QToolButton* button = menu_button(*window, screen);
      ASSERT_NE(button, nullptr);
      const qsizetype before = prompts->seen.size();
      QElapsedTimer took;
      took.start();
      button->click();
      EXPECT_LT(took.elapsed(), 3000);
      ASSERT_EQ(prompts->seen.size(), before + 1);
      EXPECT_EQ(prompts->seen.last().kind, "warning");
      EXPECT_EQ(prompts->seen.last().title, c.away_title);
      EXPECT_EQ(prompts->seen.last().text, c.not_answering);
    }
    EXPECT_LT(lateness.worst(), 200);
    EXPECT_EQ(kept_saves().size(), c.kept ? 1 : 0);

    // On again: the till notices by itself, and the next screen opens (and
    // a kept save is told as settled).
    wake_main_device();
    EXPECT_TRUE(QTest::qWaitFor([] { return !main_device_not_answering(); }, 5000));
    const qsizetype before = prompts->seen.size();
    menu_button(*window, "expenses")->click();
    EXPECT_EQ(prompts->seen.size(), before + (c.kept ? 1 : 0));
    if (c.kept) {
      EXPECT_EQ(prompts->seen.last().kind, "information");
      EXPECT_TRUE(kept_saves().isEmpty());
    }
    EXPECT_EQ(window->active_page, QStringLiteral("expenses"));
    window.reset();
  }
}

// While a request waits, the window says so and holds the user's input: a
// key pressed meanwhile reaches the window once, after the answer is in and
// the click that waited has returned, never during the wait.
TEST_F(MainDeviceOutageTest, AWaitingRequestShowsItAndHandsOnTheInputMadeMeanwhileOnce) {
  auto prompts = std::make_shared<ScriptedPrompter>();
  const ScopedPrompter scoped(prompts);
  auto window = make_main_window(signed_in("boss", "Secret123"));
  window->show();
  QTest::qWait(50);
  int keys = 0;
  int keys_while_waiting = 0;
  struct Counter : QObject {
    int* keys;
    int* while_waiting;
    Counter(int* k, int* w) : keys(k), while_waiting(w) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) {
        ++*keys;
        if (link_wait_in_flight()) ++*while_waiting;
      }
      return false;
    }
  } counter(&keys, &keys_while_waiting);
  window->installEventFilter(&counter);
  bool shown = false;
  bool waiting_cursor = false;
  QTimer::singleShot(300, window.get(), [&] {
    shown = window->link_wait_label && window->link_wait_label->isVisible();
    waiting_cursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      QDir().mkpath(folder);
      window->grab().save(QDir(folder).filePath(QStringLiteral("main_window_waiting_for_main_device.png")));
    }
    QTest::keyClick(window.get(), Qt::Key_A);
  });
  hang_main_device();
  menu_button(*window, "expenses")->click();
  EXPECT_EQ(keys, 0);  // the click that waited is still being answered
  QTest::qWait(50);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(waiting_cursor);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(keys_while_waiting, 0);
  EXPECT_FALSE(window->link_wait_label->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  QTest::keyClick(window.get(), Qt::Key_A);
  EXPECT_EQ(keys, 2);
}

// A box that a timer opens while a long statement waits (the main device
// answers, slowly) takes the user's keys once the answer is in, although
// the wait's frame stays under the box until it closes; before that the
// keys are held.
TEST_F(MainDeviceOutageTest, ABoxATimerOpensDuringAWaitTakesTheUsersKeysOnceTheAnswerIsIn) {
  QDialog box;
  QElapsedTimer clock;
  qint64 closed_at = -1;
  bool forced = false;
  QTimer keys;
  QObject::connect(&keys, &QTimer::timeout, &box, [&] {
    if (box.isVisible()) QTest::keyClick(&box, Qt::Key_Escape);
  });
  // Each timer goes with the box, so none fires into a later test.
  QTimer::singleShot(100, &box, [&] {
    keys.start(50);
    box.exec();
    closed_at = clock.elapsed();
    keys.stop();
  });
  // Only a box that never takes a key is closed by force; the limit is far
  // past what the statement costs on a loaded machine under the sanitizers.
  constexpr int kForcedAfterMs = 90000;
  QTimer::singleShot(kForcedAfterMs, &box, [&] {
    forced = box.isVisible();
    box.hide();
  });
  clock.start();
  const qint64 rows = db_session([](Connection& c) {
    return c.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 12000000) "
                     "SELECT count(*) FROM n")
        .scalar()
        .toLongLong();
  });
  const qint64 answered = clock.elapsed();
  EXPECT_EQ(rows, 12000000);
  EXPECT_FALSE(forced) << "the box never took a key";
  EXPECT_GE(closed_at, 0);
  EXPECT_GT(closed_at, 500) << "a key reached the box while the statement waited";
  EXPECT_LE(closed_at, answered);
  EXPECT_LT(answered, kForcedAfterMs);
}

}  // namespace
}  // namespace tarnu::testing
