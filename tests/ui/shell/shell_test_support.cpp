/*
 * Drives and inspects the shell's windows for the widget tests. Fake pages and dialogs are
 * registered for the menu's entries; their factories count each build and read the behaviour a
 * test has set, both kept in static tables that last until clear_screens() empties them. Other
 * helpers read the menu strip and the workspace out of a live main window, or give it a fixed
 * screen size to find buttons that fall outside the view. The rest signs users in, writes
 * settings, takes screenshots and checks that papers land in a private folder.
 */
#include "ui/shell/shell_test_support.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/shell_services.h"

namespace tarnu::testing {

namespace {

// What a fake dialog does once it runs; a dialog no test has configured accepts without a step
// before it.
struct FakeDialog {
  bool accept = true;
  std::function<void()> before;
};

// Build counts under the keys "page:<name>" and "dialog:<name>", so the two kinds cannot mix.
QHash<QString, int>& built() {
  static QHash<QString, int> counts;
  return counts;
}

// Keyed by the bare screen name, unlike the counts.
QHash<QString, FakeDialog>& dialog_behaviour() {
  static QHash<QString, FakeDialog> behaviour;
  return behaviour;
}

}  // namespace

// Walks the real menu groups, so an entry added to the menu gets its fake without a change here.
// The factories run later, when a screen is opened, and therefore hold their own copy of the name.
void register_fake_screens() {
  for (const auto& group : MENU_GROUPS()) {
    for (const MenuEntry& entry : group) {
      const QString name = entry.screen;
      if (entry.is_dialog) {
        register_dialog(name, [name](MainWindow& window) -> QDialog* {
          built()[QStringLiteral("dialog:") + name] += 1;
          auto* dialog = new QDialog(&window);
          dialog->setObjectName(QStringLiteral("dialog:") + name);
          // Copied when the dialog is built, so a test must set the behaviour before opening it. A
          // name without an entry yields the default, which accepts.
          const FakeDialog behaviour = dialog_behaviour().value(name);
          // The zero timer waits for the event loop, so the dialog is closed from inside its own
          // modal run and not before that has begun. With the dialog as context, the timer is
          // dropped if the dialog is destroyed first.
          QTimer::singleShot(0, dialog, [dialog, behaviour] {
            if (behaviour.before) behaviour.before();
            if (behaviour.accept) {
              dialog->accept();
            } else {
              dialog->reject();
            }
          });
          return dialog;
        });
      } else {
        register_page(name, [name](MainWindow&) -> QWidget* {
          built()[QStringLiteral("page:") + name] += 1;
          // Made without a parent: whoever asked for the page has to take ownership of it.
          auto* page = new QWidget();
          page->setObjectName(QStringLiteral("page:") + name);
          return page;
        });
      }
    }
  }
}

// Undoes the registration and empties both tables, so counts start from 0 and no configured
// behaviour reaches the next test.
void clear_screens() {
  for (const auto& group : MENU_GROUPS()) {
    for (const MenuEntry& entry : group) unregister_screen(entry.screen);
  }
  built().clear();
  dialog_behaviour().clear();
}

// A screen that was never built has no entry and reads as 0.
int pages_built(const QString& name) { return built().value(QStringLiteral("page:") + name); }
int dialogs_run(const QString& name) { return built().value(QStringLiteral("dialog:") + name); }

// Replaces an earlier setting for the same dialog and stays in force until it is replaced or
// cleared.
void set_fake_dialog_behaviour(const QString& name, bool accept, std::function<void()> before) {
  dialog_behaviour().insert(name, FakeDialog{accept, std::move(before)});
}

namespace {
// Null when the window has no strip; both readers below then return an empty list.
QLayout* menu_strip(const MainWindow& window) {
  auto* container = window.centralWidget()->findChild<QWidget*>(QStringLiteral("classicTopMenu"));
  return container ? container->layout() : nullptr;
}
}  // namespace

QStringList menu_layout(const MainWindow& window) {
  QStringList items;
  QLayout* layout = menu_strip(window);
  if (!layout) return items;
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* widget = layout->itemAt(i)->widget();
    // Spacers and stretches in the layout carry no widget and are left out.
    if (!widget) continue;
    if (widget->objectName() == QStringLiteral("classicTopMenuSeparator")) {
      items << QStringLiteral("|");
    } else {
      items << widget->property("screen").toString();
    }
  }
  return items;
}

QStringList menu_texts(const MainWindow& window) {
  QStringList texts;
  QLayout* layout = menu_strip(window);
  if (!layout) return texts;
  for (int i = 0; i < layout->count(); ++i) {
    // The cast passes over separators and spacers, so positions here do not line up with those of
    // menu_layout().
    if (auto* button = qobject_cast<QToolButton*>(layout->itemAt(i)->widget())) texts << button->text();
  }
  return texts;
}

std::unique_ptr<MainWindow> make_main_window(const UserRecord& user) {
  return std::make_unique<MainWindow>(
      user, build_service<SettingsService>(), build_service<UserService>(), build_service<ProductService>(),
      build_service<SalesService>(), build_service<CustomerService>(), build_service<SupplierService>(),
      build_service<PurchaseService>(), build_service<InventoryService>(), build_service<ExpenseService>(),
      build_service<ReceiptService>(), build_service<PaymentService>(), build_service<ReportService>(),
      build_service<JournalService>(), build_service<CashierService>(), build_service<AuditService>(),
      build_service<BackupService>());
}

// Exactly one item counts as a page: an empty workspace or one with two items gives null.
QWidget* workspace_widget(const MainWindow& window) {
  if (!window.workspace_layout || window.workspace_layout->count() != 1) return nullptr;
  return window.workspace_layout->itemAt(0)->widget();
}

ShopScreen::ShopScreen(MainWindow& window) {
  // The room is 1366 by 738, which is 768 less the title bar's 30. It has to be set before the
  // resize and the fitting, which are to work within it.
  MainWindow::set_screen_room_for_tests(QRect(0, 0, 1366, 768 - kTitleBar));
  window.resize(1366, 768 - kTitleBar);
  window._fit_workspace_to_screen();
}

// Lifts the override, which is static and would otherwise shape windows of later tests; the window
// itself keeps its size.
ShopScreen::~ShopScreen() { MainWindow::set_screen_room_for_tests(std::nullopt); }

QStringList out_of_sight(MainWindow& window) {
  QStringList found;
  auto* area = window.findChild<QScrollArea*>(QStringLiteral("classicWorkspaceScroll"));
  QWidget* page = workspace_widget(window);
  // Reported as a finding, because an empty list would read as a page that fits.
  if (!area || !page) return {QStringLiteral("no page")};
  QApplication::processEvents();
  if (area->verticalScrollBar()->maximum() > 0) found << QStringLiteral("scrolls");
  const QRect visible = area->viewport()->rect();
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
    // Asks about visibility relative to the page, so buttons on hidden tabs are passed over
    // without the window itself having to be on screen.
    if (!button->isVisibleTo(page) || button->width() == 0) continue;
    // Buttons inside a scrolled list of their own (table cells, tab strips) are reached there.
    bool nested = false;
    // Stops below the page, so the workspace's own scroll area does not count as nesting.
    for (QWidget* up = button->parentWidget(); up && up != page; up = up->parentWidget())
      nested = nested || qobject_cast<QAbstractScrollArea*>(up) != nullptr;
    if (nested) continue;
    // In viewport coordinates, where the visible part starts at 0,0. The whole button must lie
    // inside: in a view 600 high, one at y 590 and 30 high ends at 620 and is reported.
    const QRect place(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
    if (!visible.contains(place))
      found << QStringLiteral("%1 '%2' at %3,%4 %5x%6")
                   .arg(QString::fromLatin1(button->metaObject()->className()), button->text())
                   .arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
  }
  return found;
}

::testing::AssertionResult reads_in(const QString& language, const QString& text) {
  const bool arabic = std::any_of(text.begin(), text.end(),
                                  [](QChar c) { return c.script() == QChar::Script_Arabic && c.isLetter(); });
  // Without this check an empty text would pass as English, as it has no Arabic letter.
  if (text.trimmed().isEmpty()) return ::testing::AssertionFailure() << "an empty text";
  // One Arabic letter decides: a text mixing both scripts passes for "ar" and fails for "en".
  // Arabic digits and punctuation are not letters and do not count.
  if (arabic == (language == QLatin1String("ar"))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "in " << language.toStdString() << ": \"" << text.toStdString() << '"';
}

void shoot_screen(QWidget& window, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  QPixmap picture;
  // The offscreen platform has no real screen to grab, so it goes straight to the window's own
  // picture below. Elsewhere the window is brought to the front and given time to paint first.
  if (QGuiApplication::platformName() != QLatin1String("offscreen") && window.screen()) {
    window.move(0, 0);
    window.raise();
    window.activateWindow();
    QTest::qWait(400);
    picture = window.screen()->grabWindow(0);
  }
  if (picture.isNull()) picture = window.grab();
  picture.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

UserRecord signed_in(const QString& username, const QString& password) {
  const auto record = AuthService().authenticate(username, password);
  // Throws so that a wrong test account fails here, not later on an empty record.
  if (!record) throw TarnuException(QStringLiteral("test user cannot sign in: ") + username);
  return *record;
}

void put_setting(const QString& key, const QString& value, const QString& type) {
  db_session([&](Connection& c) {
    // An existing key gets the new value and the new type, so a setting can be put repeatedly.
    c.execute(QStringLiteral("INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value, value_type = excluded.value_type"),
              {key, value, type});
  });
}

ForeignPaperFolders::ForeignPaperFolders() {
  // Must be set before the code under test looks for its temporary folder.
  qputenv("TMPDIR", QFile::encodeName(temp_.path()));
  const QString user = qEnvironmentVariable("USER", QStringLiteral("user"));
  // For user "ana" with id 1000 the names end in "-ana" and "-1000". The default above covers an
  // unset USER; the test for empty covers one that is set to nothing.
  for (const QString& name : {QStringLiteral("tarnu_reports-") + (user.isEmpty() ? QStringLiteral("user") : user),
                              QStringLiteral("tarnu_reports-%1").arg(::getuid())}) {
    const QString folder = QDir(temp_.path()).filePath(name);
    QDir().mkpath(folder);
    QFile theirs(QDir(folder).filePath(QStringLiteral("theirs.txt")));
    EXPECT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("another account's");
    theirs.close();
    // Set explicitly, because the process's umask limits the mode mkpath() gives.
    EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // Giving a folder to another account takes root, so in other runs it stays with the test's own
    // user.
    if (::getuid() == 0) EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    folders_ << folder;
  }
}

void ForeignPaperFolders::expect_written_privately(const QString& paper) const {
  const QFileInfo file(paper);
  ASSERT_TRUE(file.isFile()) << paper.toStdString();
  const QString folder = file.absolutePath();
  for (const QString& foreign : folders_) {
    // Canonical paths resolve symbolic links, so a folder that merely links to a planted one is
    // recognised.
    EXPECT_NE(QFileInfo(folder).canonicalFilePath(), QFileInfo(foreign).canonicalFilePath()) << paper.toStdString();
    EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("theirs.txt")});
  }
  struct stat seen {};
  // lstat() describes a link itself and not its target, so a link in place of the folder fails the
  // directory check below.
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &seen), 0);
  EXPECT_TRUE(S_ISDIR(seen.st_mode)) << folder.toStdString();
  EXPECT_EQ(seen.st_uid, ::getuid());
  // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(seen.st_mode & 07777, 0700u) << folder.toStdString();
}

}  // namespace tarnu::testing
