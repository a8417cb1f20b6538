#pragma once

// Helpers for driving the shell's windows in widget tests: acting on modal
// dialogs as they come up, fake screens for the menu, and reading the menu.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "accounting_pos/ui/shell/main_window.h"
#include "support/prepared_db.h"

namespace tarnu::testing {

// Calls `action` once on the first modal widget of type W that becomes the
// active modal widget within `timeout_ms` (polled on the running event loop,
// nested loops included). Returns a flag that turns true once it has run.
template <class W>
std::shared_ptr<bool> on_modal(std::function<void(W*)> action, int timeout_ms = 10000) {
  auto done = std::make_shared<bool>(false);
  // A repeating timer object: it keeps firing inside the nested event loops
  // of modal dialogs, also of one opened from another timer's handler.
  auto* poll = new QTimer();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(poll, &QTimer::timeout, [poll, action, done, clock, timeout_ms]() {
    if (*done) return;
    if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
      if (widget->isVisible()) {
        *done = true;
        poll->stop();
        poll->deleteLater();
        action(widget);
        return;
      }
    }
    if (clock->elapsed() > timeout_ms) {
      poll->stop();
      poll->deleteLater();
    }
  });
  poll->start(10);
  return done;
}

// What a message box said before a test closed it.
struct SeenBox {
  QString title;
  QString text;
};

// Records the next message box and closes it with its escape/default button.
inline std::shared_ptr<SeenBox> close_next_box(int timeout_ms = 10000) {
  auto seen = std::make_shared<SeenBox>();
  on_modal<QMessageBox>(
      [seen](QMessageBox* box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->done(QMessageBox::Ok);
      },
      timeout_ms);
  return seen;
}

// A plain widget page named "page:<name>", counting how many were built.
void register_fake_screens();
void clear_screens();
int pages_built(const QString& name);
int dialogs_run(const QString& name);
// The next run of this dialog accepts (true) or rejects; it may also run a
// step first (the settings dialog saves a setting before accepting).
void set_fake_dialog_behaviour(const QString& name, bool accept, std::function<void()> before = {});

// The menu strip of the window in visual left-to-right order: screen names
// of the buttons and "|" for separators.
QStringList menu_layout(const MainWindow& window);
// The button texts of the menu in visual left-to-right order.
QStringList menu_texts(const MainWindow& window);

// Builds a main window with fresh services for `user`.
std::unique_ptr<MainWindow> make_main_window(const UserRecord& user);

// The current workspace page, or null.
QWidget* workspace_widget(const MainWindow& window);

// The shop's screen: 1366x768, of which a window manager's title bar takes 30
// pixels. While this lives, windows are given that room (their workspace fits
// to it); the window passed takes it, as maximised.
inline constexpr int kTitleBar = 30;
class ShopScreen {
 public:
  explicit ShopScreen(MainWindow& window);
  ~ShopScreen();
  ShopScreen(const ShopScreen&) = delete;
  ShopScreen& operator=(const ShopScreen&) = delete;
};
// "kind 'text'" of every shown button of the workspace's page that lies
// outside the workspace's visible part, and "scrolls" when the workspace
// needs its scroll bar: empty when the page is whole without scrolling.
QStringList out_of_sight(MainWindow& window);
// With TARNU_SCREENSHOT_DIR set, saves <name>.png there: the whole screen
// (title bar included) on a real display, else the window.
void shoot_screen(QWidget& window, const QString& name);

// A sentence as a reader of `language` needs it: in English without an
// Arabic letter, in Arabic with Arabic words.
::testing::AssertionResult reads_in(const QString& language, const QString& text);

// A user record as sign-in makes it for a stored account.
UserRecord signed_in(const QString& username, const QString& password);

// Sets a system setting with the given text and type.
void put_setting(const QString& key, const QString& value, const QString& type = QStringLiteral("text"));

// A prepared database with the administrator "boss" (password "Secret123"),
// a widget application and the fake screens, cleared again afterwards.
class ShellTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    register_fake_screens();
    insert_test_user("boss", "Secret123", 1, "Boss Person");
  }
  void TearDown() override { clear_screens(); }
};

// The folders papers were once written to under names known beforehand,
// <temp>/tarnu_reports-<user> and <temp>/tarnu_reports-<uid>, made first as
// another account would (open to everyone, holding a file of its own; owned
// by another account when the test may give it one), in a temporary folder
// of the test's own that TMPDIR names for the test's life.
class ForeignPaperFolders {
 public:
  ForeignPaperFolders();
  // Fails the test unless `paper` is a file in a real folder of this user's
  // that no one else may enter (mode 0700), none of those, and they hold only
  // what they held.
  void expect_written_privately(const QString& paper) const;

 private:
  QTemporaryDir temp_;
  QStringList folders_;
};

}  // namespace tarnu::testing
