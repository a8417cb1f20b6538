// The transfers page driven as a user on a prepared database, with the
// branch services talking to the fake cloud server: this database is branch
// B1 of an account that also holds B2 ("North") and B3 ("South").

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QThread>

#include <ostream>

#include <gtest/gtest.h>

#include <ctime>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/network/transfers_page.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/utils/network.h"
#include "repositories/catalog_test_helpers.h"
#include "support/fake_cloud_server.h"
#include "support/paced_keys.h"
#include "support/prepared_db.h"
#include "support/stopping_main_device.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"

// Readable failure output for the Qt texts these tests compare.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tarnu::testing {
namespace {

// Both the fake server's calls and the page's cloud_api_key setting use this one value, so what a
// test seeds or looks up on the server belongs to the same account the page talks to.
const QString kKey = QStringLiteral("acct-key");
// Expected title of the page's plain warnings and notices. The confirmations for rejecting,
// cancelling and sending carry titles of their own, so those are compared separately.
const QString kTitle = QStringLiteral("التحويلات");

// Runs the event loop by hand on the interface thread until the condition holds. The condition is
// tested before the clock, so one that is already true returns at once without handling an event,
// and a slow machine still gets a last look before false is returned. Callers must check the
// result, since a timeout is reported only through it.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents called outside a running event loop leaves deleteLater requests undelivered.
    // Without this line an object waiting for its deferred deletion would stay alive, and a
    // condition that waits for a QPointer to turn null would run into the timeout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // processEvents returns at once when nothing is pending, so this pause keeps the loop from
    // using a full core while worker threads need the time.
    QThread::msleep(2);
  }
  return true;
}

// A position without an item reads as an empty string, the same as an item with empty text.
// Comparing with a non-empty text therefore also proves that the row exists.
QString cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString();
}

// The list has one entry for each column, empty where there is no item, so mid() offsets in the
// tests are column numbers. For example mid(5) on an incoming row starts at the state column.
QStringList row_texts(const QTableWidget* table, int row) {
  QStringList texts;
  for (int c = 0; c < table->columnCount(); ++c) texts << cell(table, row, c);
  return texts;
}

// The button the user sees with that text (the other tabs' are hidden).
QPushButton* button(QWidget* root, const QString& text) {
  // isVisible is false for a button on a tab that is not the current one. Two tabs may carry the
  // same wording, so a test has to switch to the right tab before it presses anything there.
  for (QPushButton* candidate : root->findChildren<QPushButton*>())
    if (candidate->text() == text && candidate->isVisible()) return candidate;
  // Recorded as a non-fatal failure: the null result makes click() do nothing, and the test goes
  // on to its next checks instead of crashing.
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// The mouse events are delivered directly, so the button's handler has run by the time this
// returns. Work handed to a worker thread is still going on then and needs settle() or wait_until.
// A disabled button swallows the click, which the tests of repeated presses can rely on.
void click(QWidget* root, const QString& text) {
  if (QPushButton* b = button(root, text)) QTest::mouseClick(b, Qt::LeftButton);
}

// Can look at the page at the moment a warning comes up.
class WatchingPrompter : public ScriptedPrompter {
 public:
  // Optional step, left empty by most tests. It runs before the warning is recorded, so it sees
  // the page as a user would at the moment the box appears.
  std::function<void()> on_warning;
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    if (on_warning) on_warning();
    ScriptedPrompter::warning(parent, title, text);
  }
};

// Clicks a row as the user would (selectRow leaves no current row in a
// right-to-left table).
void select_row(QTableWidget* table, int row) {
  // visualRect answers in viewport coordinates, which is why the click below goes to the viewport
  // and not to the table. The table must be shown on the current tab, otherwise its geometry is
  // not the one a user would click on.
  const QRect cell_rect = table->visualRect(table->model()->index(row, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell_rect.center());
}

// The id is looked up on each call because the account is only inserted in SetUp. As a default
// argument of open() this function is also evaluated anew at each call, after the database is
// ready. Passing another warehouse value, such as 0 or an unknown id, varies the preselection
// without touching the stored account.
UserRecord admin(const QVariant& warehouse = 1) {
  const QVariant id = sql_value("SELECT id FROM users WHERE username = 'boss'");
  return UserRecord{{"id", id}, {"username", "boss"}, {"full_name", "المدير"}, {"role_id", 1},
                    {"default_warehouse_id", warehouse}};
}

// Base fixture: a prepared database registered as B1, a fake cloud with B1 and B2, and a scripted
// prompter in place of real message boxes. Tests open the page through open() or open_settled(),
// drive it with click() and select_row(), then look at the page, the database, the server and the
// recorded prompts.
class TransfersPageTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    // Widgets need an application object, so this has to come before a page is opened.
    ensure_gui_app();
    prompts = std::make_shared<WatchingPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
    // The code and token given here must match those register_as() stores further down, as this
    // pair is what the database presents as its own registration.
    server.add_branch(kKey, "B1", "tok-1");
    server.add_branch(kKey, "B2", "tok-2");
    server.set_branch_name(kKey, "B2", QStringLiteral("North"));
    // Makes the client accept the certificate of the fake server. The setting is global to the
    // process, so TearDown takes it back.
    set_extra_ca_file_for_tests(server.ca_file());
    SettingsService().save_system_setting("api_base_url", server.url());
    SettingsService().save_system_setting("cloud_api_key", kKey);
    register_as("B1", "tok-1");
    second = new_warehouse(QStringLiteral("فرعي"));
    insert_test_user(QStringLiteral("boss"), QStringLiteral("secret-1"), 1, QStringLiteral("المدير"));
  }
  void TearDown() override {
    // The page goes first, and its workers are waited for, while the prompter and the server
    // certificate are still in place. A worker that outlived them could find itself without
    // either.
    close_page();
    scoped.reset();
    set_extra_ca_file_for_tests(QString());
  }

  // Writes the branch's registration straight into the local settings, without a registration call
  // to the cloud. Tests pass two null strings to turn the branch back into an unregistered one,
  // and do so before opening the page, which reads the state when it starts.
  static void register_as(const QString& code, const QString& token) {
    local_session([&](Connection& c) {
      _set_setting(c, "branch_registered_code", code);
      _set_secret(c, "branch_token", token);
    });
  }

  // Replaces the page of an earlier call, so a reference obtained before is dead after the next
  // open(). It does not wait: on a registered branch the first refresh may still be running when
  // it returns, which tests that look at the busy state need.
  TransfersPage& open(const UserRecord& user = admin()) {
    close_page();
    page = std::make_unique<TransfersPage>(std::make_shared<InventoryService>(), std::make_shared<ProductService>(),
                                           user);
    page->resize(1200, 700);
    page->show();
    return *page;
  }
  // Deletes the page; its workers are waited for, as they still use the folder.
  void close_page() {
    if (!page) return;
    // The list is copied before the page is destroyed because it is a member of the page. The
    // QPointers in the copy turn null when their workers are deleted, which is the sign waited for
    // below.
    QList<QPointer<TransfersWorker>> running = page->_workers;
    page.reset();
    EXPECT_TRUE(wait_until([&] {
      for (const auto& worker : running)
        if (worker) return false;
      return true;
    }));
  }
  // Waits until the page has no worker left. Tests read the outcome right afterwards, so they
  // count on a worker leaving the list no earlier than its result step has run. A page must be
  // open.
  bool settle() {
    return wait_until([&] { return page->_workers.isEmpty(); });
  }
  // Presses `text` twice on the chosen row: No changes nothing, Yes goes on.
  void no_then_yes(const QString& text, const QString& title, const QString& question) {
    // Checks both answers in one go. After No there must be no worker at all, which shows that the
    // question stands before the work and not beside it. The row chosen by the caller has to stay
    // chosen, since the second press acts on it again.
    prompts->answers = {false};
    click(page.get(), text);
    EXPECT_EQ(prompts->last("question").title, title);
    EXPECT_EQ(prompts->last("question").text, question);
    EXPECT_TRUE(page->_workers.isEmpty());
    prompts->answers = {true};
    click(page.get(), text);
    EXPECT_TRUE(settle());
  }
  // Opens the page and lets its first refresh end.
  TransfersPage& open_settled(const UserRecord& user = admin()) {
    TransfersPage& opened = open(user);
    // EXPECT rather than ASSERT, as the fatal form returns without a value and cannot be used in a
    // function that returns a reference.
    EXPECT_TRUE(settle());
    return opened;
  }

  // Shared between the test, which scripts answers and reads the records, and the scope object
  // that puts it in place of the real prompter.
  std::shared_ptr<WatchingPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  FakeCloudServer server;
  std::unique_ptr<TransfersPage> page;
  // Id of the second warehouse, created per test. The main warehouse is addressed as 1 throughout.
  qint64 second = 0;
};

// ---------------------------------------------------------------- frame

TEST_F(TransfersPageTest, FrameShowsFourTabsRightToLeftAndTheMenuOpensIt) {
  // With the registration taken away, opening starts no cloud refresh, so the frame can be
  // examined at once without waiting for a worker.
  register_as(QString(), QString());
  TransfersPage& p = open();
  EXPECT_EQ(p.objectName(), QStringLiteral("internalPage"));
  EXPECT_EQ(p.layoutDirection(), Qt::RightToLeft);
  ASSERT_EQ(p.tabs->count(), 4);
  const QStringList titles{"إرسال لفرع آخر", "الواردة", "الصادرة", "بين المستودعات"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.tabs->tabText(i), titles.at(i));
  EXPECT_TRUE(is_screen_registered(QStringLiteral("transfers")));
  EXPECT_EQ(p.send_table->objectName(), QStringLiteral("classicDataTable"));
  EXPECT_EQ(p.incoming_table->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(p.warehouse_table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// Walks through the user records that decide the two choosers. A missing, zero or unknown default
// (77) falls back to warehouse 1. Role 1 may change the choice, while role 2 or no role is locked
// to its default, unless can_view_all_warehouses is set. Both choosers list the two warehouses
// even when locked.
TEST_F(TransfersPageTest, WarehouseChoosersPreselectTheUsersWarehouseAndLockWithoutTheRight) {
  register_as(QString(), QString());
  struct Case {
    const char* label;
    UserRecord user;
    qint64 current;
    bool enabled;
  };
  const QList<Case> cases{
      {"default 2, admin", admin(second), second, true},
      {"default missing", UserRecord{{"role_id", 1}}, 1, true},
      {"default 0", admin(0), 1, true},
      {"default unknown", admin(77), 1, true},
      {"role 2", UserRecord{{"role_id", 2}, {"default_warehouse_id", second}}, second, false},
      {"role missing", UserRecord{{"default_warehouse_id", second}}, second, false},
      {"role 2 may view all", UserRecord{{"role_id", 2}, {"can_view_all_warehouses", 1}}, 1, true},
  };
  for (const Case& c : cases) {
    TransfersPage& p = open(c.user);
    // The source chooser of the send tab and the receiving chooser follow the same rule but are
    // separate widgets, which the last check of the test confirms.
    for (QComboBox* combo : {p.source_warehouse, p.receive_warehouse}) {
      EXPECT_EQ(combo->count(), 2) << c.label;
      EXPECT_EQ(combo->currentData().toLongLong(), c.current) << c.label;
      EXPECT_EQ(combo->isEnabled(), c.enabled) << c.label;
    }
  }
  // page still holds the one opened for the last case here, as open() replaces the page on each
  // round.
  EXPECT_EQ(page->source_warehouse->itemText(1), QStringLiteral("فرعي"));
  EXPECT_NE(page->source_warehouse, page->receive_warehouse);
}

TEST_F(TransfersPageTest, UnregisteredBranchShowsItsStatusAndStartsNothing) {
  register_as(QString(), QString());
  TransfersPage& p = open();
  const QString text = QStringLiteral("الفرع غير مسجّل في السحابة؛ التحويل بين الفروع غير متاح.");
  EXPECT_EQ(p.status->text(), text);
  EXPECT_TRUE(p._workers.isEmpty());
  EXPECT_TRUE(p.refresh_button->isEnabled());
  // Emptied on purpose: without this the second comparison would be met by the text left from
  // opening, and would not show that the press itself reports the state again.
  p.status->clear();
  click(&p, QStringLiteral("تحديث من السحابة"));
  EXPECT_EQ(p.status->text(), text);
  EXPECT_TRUE(p._workers.isEmpty());
  EXPECT_EQ(p.target_combo->count(), 0);
  EXPECT_TRUE(prompts->seen.isEmpty());
  // The refusal is decided locally; neither opening nor pressing refresh may reach the server.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(TransfersPageTest, WorkerResultsAndErrorsComeBackOnTheInterfaceThread) {
  register_as(QString(), QString());
  TransfersPage& p = open();
  // Starts with a value that is not null, so a null at the end proves that the result step ran
  // with the worker's null, and not that it was never called.
  QVariant got = QStringLiteral("unset");
  QThread* ran_on = nullptr;
  // The work step runs on a worker thread and the result step on the interface thread. Both
  // lambdas capture locals by reference, so the test has to settle before these go out of scope.
  p._run(
      [&]() -> QVariant {
        ran_on = QThread::currentThread();
        return {};
      },
      [&](const QVariant& result) { got = result; });
  EXPECT_EQ(p._workers.size(), 1);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(got.isNull());
  // Only the addresses are compared. The worker's thread object may already be gone and must not
  // be dereferenced.
  EXPECT_NE(ran_on, QThread::currentThread());

  // Without a failure step of its own: a warning with the message, empty too.
  p._run([]() -> QVariant { throw UserError(QString()); }, [](const QVariant&) { ADD_FAILURE(); });
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(prompts->last("warning").title, kTitle);
  EXPECT_EQ(prompts->last("warning").text, QString());

  QString failure;
  // With a failure step given, the message goes there instead of into a box, so the warning count
  // below stays at the one from the previous run.
  p._run([]() -> QVariant { throw UserError(QStringLiteral("مرفوض")); }, [](const QVariant&) {},
         [&](const QString& message) { failure = message; });
  ASSERT_TRUE(settle());
  EXPECT_EQ(failure, QStringLiteral("مرفوض"));
  EXPECT_EQ(prompts->count("warning"), 1);
}

// ---------------------------------------------------------------- cloud refresh

// Transfers other branches sent here, put straight into the cloud.
class CloudTransfersTest : public TransfersPageTest {
 protected:
  void SetUp() override {
    TransfersPageTest::SetUp();
    // Both products start with 10 in the main warehouse; the balances expected in the derived
    // tests are worked out from that.
    sugar = make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
    rice = make_product(QStringLiteral("R1"), QStringLiteral("أرز"), 10);
  }
  // Builds identifiers from n so tests can name a transfer without asking for it: n = 1 gives a
  // uid ending in 000000000001 and the reference B2/BTR-000001. Each transfer has two lines, 5 and
  // 2.5, which is where a line count of 2 and a total of 7.5 in the tables come from. The sending
  // time is the same for all of them, so it does not by itself settle their order in a list.
  QString seed_incoming(int n, const QString& notes = QString()) {
    const QString uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    const QJsonArray items{
        QJsonObject{{"product_id", sugar}, {"product_code", "S1"}, {"product_name", "سكر"}, {"quantity", 5.0}},
        QJsonObject{{"product_id", rice}, {"product_code", "R1"}, {"product_name", "أرز"}, {"quantity", 2.5}}};
    server.seed_transfer(kKey, QJsonObject{{"transfer_uid", uid},
                                           {"reference_no", QStringLiteral("B2/BTR-%1").arg(n, 6, 10, QLatin1Char('0'))},
                                           {"from_branch_code", "B2"},
                                           {"to_branch_code", "B1"},
                                           {"status", "in_transit"},
                                           {"items", items},
                                           {"notes", notes},
                                           {"sent_at", "2026-12-01 10:00:00"}});
    return uid;
  }
  // Reads this database's copy of the state. The cloud's copy is asked through server.transfer(),
  // and tests that check both look at each side.
  QString status_of(const QString& uid) {
    return sql_value("SELECT status FROM branch_transfers WHERE transfer_uid = ?", {uid}).toString();
  }
  qint64 sugar = 0;
  qint64 rice = 0;
};

TEST_F(CloudTransfersTest, TheRefreshFillsTheBranchChooserAndKeepsTheChoiceByCode) {
  server.add_branch(kKey, "B3", "tok-3");
  server.set_branch_name(kKey, "B3", QStringLiteral("South"));
  // The server keeps this answer back, which freezes the refresh halfway so that the disabled
  // button and the busy text can be observed. release() has to follow before settle(), or the wait
  // would end in its timeout.
  server.hold_path("/api/transfers/incoming");
  TransfersPage& p = open();
  ASSERT_TRUE(server.wait_until_held());
  EXPECT_FALSE(p.refresh_button->isEnabled());
  EXPECT_EQ(p.status->text(), QStringLiteral("جارٍ التحديث…"));
  server.release();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(p.refresh_button->isEnabled());
  EXPECT_TRUE(p.status->text().isEmpty());
  // The account has three branches by now; the chooser lists the two others and leaves out this
  // one.
  ASSERT_EQ(p.target_combo->count(), 2);
  EXPECT_EQ(p.target_combo->itemText(0), QStringLiteral("North (B2)"));
  EXPECT_EQ(p.target_combo->itemText(1), QStringLiteral("South (B3)"));
  EXPECT_EQ(p.target_combo->currentIndex(), 0);
  EXPECT_EQ(p.branches.size(), 2);

  p.target_combo->setCurrentIndex(1);
  // The rename changes the label of the chosen entry, so a choice restored by its text would find
  // nothing. The code B3 is what stays the same across the refresh.
  server.set_branch_name(kKey, "B3", QStringLiteral("South 2"));
  click(&p, QStringLiteral("تحديث من السحابة"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(p.target_combo->currentText(), QStringLiteral("South 2 (B3)"));
  EXPECT_EQ(p.target_combo->currentData().toMap().value("code").toString(), QStringLiteral("B3"));
  EXPECT_TRUE(prompts->seen.isEmpty());
}

TEST_F(CloudTransfersTest, NewIncomingTransfersAreCountedOnlyAfterAPress) {
  seed_incoming(1);
  TransfersPage& p = open_settled();
  EXPECT_EQ(p.incoming_table->rowCount(), 1);  // the silent refresh says nothing
  EXPECT_TRUE(prompts->seen.isEmpty());
  EXPECT_EQ(p.tabs->tabText(1), QStringLiteral("الواردة (1)"));

  // Three more on top of the one already stored: the message must say 3, the number that is new,
  // while the table and the tab title show all 4.
  for (int n : {2, 3, 4}) seed_incoming(n);
  click(&p, QStringLiteral("تحديث من السحابة"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->last("information").title, kTitle);
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("وصلت 3 تحويلات جديدة."));
  EXPECT_EQ(p.incoming_table->rowCount(), 4);
  EXPECT_EQ(p.tabs->tabText(1), QStringLiteral("الواردة (4)"));
  // The highest reference comes first. The 2 is the number of lines and 7.5 their total of 5 and
  // 2.5; the last column is empty because the transfer has not been received into a warehouse yet.
  EXPECT_EQ(row_texts(p.incoming_table, 0),
            (QStringList{"B2/BTR-000004", "North", "2026-12-01 10:00:00", "2", "7.5", "في الطريق", ""}));

  click(&p, QStringLiteral("تحديث من السحابة"));  // nothing new: no box
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->count("information"), 1);
}

TEST_F(CloudTransfersTest, AFailedRefreshSetsItsStatusAndWarnsOnlyAfterAPress) {
  // Nothing answers at this address, so calls to the cloud fail to connect. It is stored before
  // the page opens so that the silent first refresh fails as well.
  SettingsService().save_system_setting("api_base_url", QStringLiteral("https://127.0.0.1:1"));
  TransfersPage& p = open_settled();
  EXPECT_EQ(p.status->text(), QStringLiteral("تعذر الاتصال بالسحابة"));
  EXPECT_TRUE(p.refresh_button->isEnabled());
  EXPECT_TRUE(prompts->seen.isEmpty());
  click(&p, QStringLiteral("تحديث من السحابة"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->last("warning").title, kTitle);
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("تعذر الاتصال بالخادم السحابي. تحقق من الإنترنت."));
  EXPECT_EQ(p.status->text(), QStringLiteral("تعذر الاتصال بالسحابة"));
  EXPECT_TRUE(p.refresh_button->isEnabled());
}

// ---------------------------------------------------------------- incoming and outgoing

TEST_F(CloudTransfersTest, ReceiveIntoTheChosenWarehouseOnceAndRejectAfterYes) {
  // The first transfer carries notes, the second none, so the details box can be checked with its
  // notes part. Afterwards one is received and the other rejected, which takes the tab title from
  // two waiting to one and then to no number.
  const QString first = seed_incoming(1, QStringLiteral("بسرعة"));
  const QString other = seed_incoming(2);
  TransfersPage& p = open_settled();
  p.tabs->setCurrentIndex(1);
  ASSERT_EQ(p.incoming_table->rowCount(), 2);

  click(&p, QStringLiteral("استلام"));  // no row chosen
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("اختر تحويلاً من القائمة."));
  click(&p, QStringLiteral("رفض"));
  click(&p, QStringLiteral("تفاصيل"));
  // Three presses without a chosen row, yet one box: receiving explains itself, rejecting and
  // details stay silent.
  EXPECT_EQ(prompts->seen.size(), 1);

  select_row(p.incoming_table, 1);  // the older one
  click(&p, QStringLiteral("تفاصيل"));
  EXPECT_EQ(prompts->last("information").title, QStringLiteral("تحويل B2/BTR-000001"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("سكر: 5\nأرز: 2.5\n\nملاحظات: بسرعة"));

  // Pressed twice before the first ends: the stock comes in once.
  p.receive_warehouse->setCurrentIndex(p.receive_warehouse->findData(second));
  click(&p, QStringLiteral("استلام"));
  click(&p, QStringLiteral("استلام"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status_of(first), QStringLiteral("received"));
  // 5 and not 10: the second press added nothing. The main warehouse keeps its 10 below, which
  // shows that the stock went to the chosen warehouse and not to the user's default.
  EXPECT_DOUBLE_EQ(balance(sugar, second), 5);
  EXPECT_DOUBLE_EQ(balance(rice, second), 2.5);
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 10);
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم استلام التحويل وإضافة الكميات للمستودع."));
  EXPECT_EQ(row_texts(p.incoming_table, 1).mid(5), (QStringList{"تم الاستلام", "فرعي"}));
  // The number in the title counts transfers still in transit, not rows; the table keeps its two
  // rows.
  EXPECT_EQ(p.tabs->tabText(1), QStringLiteral("الواردة (1)"));

  select_row(p.incoming_table, 0);
  no_then_yes(QStringLiteral("رفض"), QStringLiteral("رفض التحويل"),
              QStringLiteral("رفض التحويل يعيد الكميات للفرع المرسِل. متابعة؟"));
  EXPECT_EQ(status_of(other), QStringLiteral("rejected"));
  EXPECT_EQ(server.transfer(kKey, other).value("status").toString(), QStringLiteral("rejected"));
  EXPECT_EQ(cell(p.incoming_table, 0, 5), QStringLiteral("مرفوض"));
  EXPECT_EQ(p.tabs->tabText(1), QStringLiteral("الواردة"));

  // Refused by the service: its message, as it stands.
  const int warnings = prompts->count("warning");
  select_row(p.incoming_table, 0);
  click(&p, QStringLiteral("استلام"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->count("warning"), warnings + 1);
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("الحالة الحالية: مرفوض"));
}

// The service asks the stored account, not the page's record: a receiver
// banned while his page is open is refused, told why in the interface
// language, and nothing is received.
TEST_F(CloudTransfersTest, AReceiverBannedWhileThePageIsOpenIsRefusedInTheInterfaceLanguage) {
  const struct {
    const char* language;
    QString refusal;
    QString receive;
  } cases[] = {{"ar", QStringLiteral("هذا الحساب محظور نهائياً"), QStringLiteral("استلام")},
               {"en", QStringLiteral("This account is banned permanently"), QStringLiteral("Receive")}};
  // Numbers the transfer and the account of each round. The refused transfer of the first round
  // stays in the list, so the expected row count equals n: 1, then 2.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Set before the page is opened, as the button that is looked up later must already read in
    // that language.
    SettingsService().save_system_setting("app_language", QString::fromLatin1(c.language));
    const QString uid = seed_incoming(++n);
    const QString name = QStringLiteral("receiver%1").arg(n);
    const qint64 id = insert_test_user(name, QStringLiteral("secret-1"), 1, name);
    TransfersPage& p = open_settled(UserRecord{{"id", id}, {"username", name}, {"role_id", 1}});
    p.tabs->setCurrentIndex(1);
    ASSERT_EQ(p.incoming_table->rowCount(), n);
    // Banned after opening: the record handed to the page still describes an ordinary
    // administrator, so a check of that record alone would let the receive through.
    sql_exec("UPDATE users SET is_permanently_banned = 1 WHERE id = ?", {id});
    select_row(p.incoming_table, 0);
    click(&p, c.receive);
    EXPECT_TRUE(settle());
    EXPECT_EQ(prompts->last("warning").text, c.refusal);
    EXPECT_EQ(status_of(uid), QStringLiteral("in_transit"));
    EXPECT_EQ(server.transfer(kKey, uid).value("status").toString(), QStringLiteral("in_transit"));
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'branch_transfer_in'").toInt(), 0);
}

TEST_F(CloudTransfersTest, AReceiveWithoutAWarehouseToReceiveIntoCallsNothing) {
  seed_incoming(1);
  TransfersPage& p = open_settled();
  p.tabs->setCurrentIndex(1);
  p.receive_warehouse->clear();  // as on a database without warehouses
  select_row(p.incoming_table, 0);
  // Taken after the first refresh has ended, so its requests are not counted and any difference
  // comes from the press.
  const qsizetype calls = server.requests().size();
  click(&p, QStringLiteral("استلام"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("اختر مستودع الاستلام."));
  EXPECT_TRUE(p._workers.isEmpty());
  EXPECT_EQ(server.requests().size(), calls);
}

TEST_F(CloudTransfersTest, CancelOutgoingAndARefusedCancelReloadsBeforeItsWarning) {
  const QVariantMap north{{"code", "B2"}, {"name", "North"}};
  // Sends through the service and not through the page, which leaves two outgoing transfers in
  // place before the page opens. It returns the uid, the key both the local table and the fake
  // cloud are asked by.
  const auto send = [&](double quantity) {
    return BranchTransferService()
        .send(admin().value("id").toLongLong(), north, 1, {QVariantMap{{"product_id", sugar}, {"product_code", "S1"}, {"product_name", "سكر"},
                                     {"quantity", quantity}}})
        .value("transfer_uid")
        .toString();
  };
  const QString received = send(3);
  const QString kept = send(2);
  TransfersPage& p = open_settled();
  p.tabs->setCurrentIndex(2);
  ASSERT_EQ(p.outgoing_table->rowCount(), 2);
  // 10 less the 3 and the 2 that were sent; the stock leaves on sending, not when the other branch
  // receives.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 5);

  click(&p, QStringLiteral("إلغاء التحويل"));  // no row chosen
  EXPECT_TRUE(prompts->seen.isEmpty());

  select_row(p.outgoing_table, 0);
  no_then_yes(QStringLiteral("إلغاء التحويل"), QStringLiteral("إلغاء التحويل"),
              QStringLiteral("إلغاء التحويل يعيد الكميات للمستودع. متابعة؟"));
  EXPECT_EQ(status_of(kept), QStringLiteral("cancelled"));
  EXPECT_EQ(cell(p.outgoing_table, 0, 5), QStringLiteral("ملغى"));
  // The cancelled transfer is the newer one in row 0, with a quantity of 2, so 5 goes back up to
  // 7.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 7);
  EXPECT_EQ(prompts->count("warning"), 0);

  // The other branch received it meanwhile: the cloud refuses with its state.
  server.set_transfer_status(kKey, received, QStringLiteral("received"));
  QString shown_at_warning;
  // Reads the row while the warning is coming up. Finding the received state there proves that the
  // table was reloaded before the box and not after it.
  prompts->on_warning = [&] { shown_at_warning = cell(p.outgoing_table, 1, 5); };
  select_row(p.outgoing_table, 1);
  prompts->answers = {true};
  click(&p, QStringLiteral("إلغاء التحويل"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("لا يمكن تغيير حالة التحويل"));
  EXPECT_EQ(shown_at_warning, QStringLiteral("تم الاستلام"));
  EXPECT_EQ(status_of(received), QStringLiteral("received"));
  // Still 7: the 3 that were received elsewhere must not come back to this warehouse.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 7);
}

// ---------------------------------------------------------------- the page closed while work runs

TEST_F(CloudTransfersTest, ClosingThePageWhileARefreshRunsDropsItsResult) {
  seed_incoming(1);
  server.hold_path("/api/transfers/incoming");
  open();
  ASSERT_TRUE(server.wait_until_held());
  const QList<QPointer<TransfersWorker>> running = page->_workers;
  ASSERT_EQ(running.size(), 1);
  // The page is destroyed directly instead of through close_page(), which would wait for the
  // worker while the server still holds its answer, and so could not finish. The copied pointers
  // are what remains to watch the worker by.
  page.reset();
  server.release();
  ASSERT_TRUE(wait_until([&] { return running.first().isNull(); }));
  EXPECT_TRUE(prompts->seen.isEmpty());
  // The synchronisation itself went through.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM branch_transfers").toInt(), 1);
}

TEST_F(CloudTransfersTest, ClosingThePageWhileAReceiveRunsStillReceives) {
  const QString uid = seed_incoming(1);
  TransfersPage& p = open_settled();
  p.tabs->setCurrentIndex(1);
  select_row(p.incoming_table, 0);
  // Set after the first refresh has settled, so it is the call made by the press that is held. The
  // page is then deleted between the request and its answer.
  server.hold_path("/receive");
  click(&p, QStringLiteral("استلام"));
  ASSERT_TRUE(server.wait_until_held());
  const QList<QPointer<TransfersWorker>> running = p._workers;
  ASSERT_EQ(running.size(), 1);
  page.reset();
  server.release();
  ASSERT_TRUE(wait_until([&] { return running.first().isNull(); }));
  EXPECT_EQ(status_of(uid), QStringLiteral("received"));
  // 10 and the 5 that came in. The receive goes on to its end without the page, and only the
  // closing message is left out, as the next check shows.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 15);
  EXPECT_EQ(prompts->count("information"), 0);
}

// ---------------------------------------------------------------- send tab

class SendTabTest : public TransfersPageTest {
 protected:
  // Enters a code or a name and presses Return, as a user or a scanner does. The search ends
  // within the key press, so tests look at the table right after it. A term with a single match
  // adds its line; with several, the prompter's scripted choice decides.
  void add(const QString& term) {
    page->product_input->setText(term);
    QTest::keyClick(page->product_input, Qt::Key_Return);
  }
  // The quantity editor sits in column 3 as a cell widget, so cell() does not give its figure. The
  // result is null for a row that does not exist, and rows move up when one above them is removed.
  FigureSpinBox* quantity(int row) { return qobject_cast<FigureSpinBox*>(page->send_table->cellWidget(row, 3)); }
};

TEST_F(SendTabTest, ProductsAreFoundInTheSourceWarehouseAndAddedOncePerProduct) {
  make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
  make_product(QStringLiteral("S2"), QStringLiteral("سكر ناعم"), 2.5);
  make_product(QStringLiteral("R1"), QStringLiteral("أرز"), 3, second);  // none in warehouse 1
  TransfersPage& p = open_settled();
  QTableWidget* table = p.send_table;

  add(QStringLiteral("   "));
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_TRUE(prompts->seen.isEmpty());

  add(QStringLiteral("R1"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("لا يوجد صنف مطابق."));
  EXPECT_EQ(p.product_input->text(), QStringLiteral("R1"));
  EXPECT_EQ(table->rowCount(), 0);

  add(QStringLiteral("S1"));  // one match: no choice
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(prompts->count("item"), 0);
  EXPECT_EQ(row_texts(table, 0).mid(0, 3), (QStringList{"S1", "سكر", "10"}));
  EXPECT_DOUBLE_EQ(quantity(0)->value(), 1);
  EXPECT_EQ(quantity(0)->decimals(), 3);
  EXPECT_TRUE(p.product_input->text().isEmpty());

  // The name matches both S1 and S2. No answer is scripted at this point, which counts as a
  // cancelled choice: no line is added and the typed term stays for another try.
  add(QStringLiteral("سكر"));  // two matches, the choice cancelled
  EXPECT_EQ(prompts->last("item").title, QStringLiteral("اختر الصنف"));
  EXPECT_EQ(prompts->last("item").text, QStringLiteral("الصنف:"));
  EXPECT_EQ(table->rowCount(), 1);
  EXPECT_EQ(p.product_input->text(), QStringLiteral("سكر"));

  prompts->texts = {QStringLiteral("S2 - سكر ناعم")};
  add(QStringLiteral("سكر"));
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(row_texts(table, 1).mid(0, 3), (QStringList{"S2", "سكر ناعم", "2.5"}));

  // Found in spite of the lower case, and counted onto the existing line: 1 becomes 2 and no
  // second row appears.
  add(QStringLiteral("s1"));  // the same product again: one more
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_DOUBLE_EQ(quantity(0)->value(), 2);
  // The upper end of the quantity. Adding the product once more leaves the figure at 1000000
  // instead of going past it.
  quantity(0)->setValue(1000000);
  add(QStringLiteral("S1"));
  EXPECT_DOUBLE_EQ(quantity(0)->value(), 1000000);

  // Each remove button keeps to its own row.
  prompts->texts = {QStringLiteral("S2 - سكر ناعم")};
  p.send_notes->setPlainText(QStringLiteral("ملاحظة"));
  // Fetched while its line is still in row 1. Removing row 0 moves the line up, so a button that
  // had remembered its row number would now point past the end.
  QPushButton* last_remove = qobject_cast<QPushButton*>(table->cellWidget(1, 4));
  QTest::mouseClick(qobject_cast<QPushButton*>(table->cellWidget(0, 4)), Qt::LeftButton);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(cell(table, 0, 0), QStringLiteral("S2"));
  QTest::mouseClick(last_remove, Qt::LeftButton);
  EXPECT_EQ(table->rowCount(), 0);

  add(QStringLiteral("S1"));
  click(&p, QStringLiteral("مسح"));
  EXPECT_EQ(table->rowCount(), 0);
  // Clearing drops the lines but leaves the notes, unlike a successful send, which empties both.
  EXPECT_EQ(p.send_notes->toPlainText(), QStringLiteral("ملاحظة"));
}

TEST_F(SendTabTest, AWarehouseChangeReadsEachRowsBalanceByItsProduct) {
  // A short code that many other products contain, with a name sorted last:
  // a search by its code would not list it among its first 50 results.
  const qint64 short_code = make_product(QStringLiteral("7"), QStringLiteral("يانسون"), 6);
  // Gives the product a second stock row of its own, 4.25 beside the 6 in the main warehouse, so
  // the change of warehouse has a different figure to show.
  sql_exec("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
           "VALUES (?, ?, 4.25, 4.25)",
           {short_code, second});
  // Codes 700 to 754, all containing a 7 and with names that sort before the one above. With 55 of
  // them the product coded 7 falls outside the first 50 hits, so its balance can only come out
  // right when it is read by product.
  for (int i = 0; i < 55; ++i)
    make_product(QStringLiteral("7%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("أ %1").arg(i), 1, second);
  make_product(QStringLiteral("X1"), QStringLiteral("خل"), 8);  // nothing in the second warehouse

  TransfersPage& p = open_settled();
  prompts->texts = {QStringLiteral("7 - يانسون")};
  add(QStringLiteral("7"));
  add(QStringLiteral("X1"));
  ASSERT_EQ(p.send_table->rowCount(), 2);
  // Differs from the starting 1 so that the last check can tell a kept quantity from one that was
  // reset with the balance.
  quantity(1)->setValue(3);
  EXPECT_EQ(cell(p.send_table, 0, 2), QStringLiteral("6"));

  // Changing the source triggers the reload of the balances: 6 turns into 4.25, and the product
  // without a stock row there reads 0 instead of keeping its 8.
  p.source_warehouse->setCurrentIndex(p.source_warehouse->findData(second));
  EXPECT_EQ(cell(p.send_table, 0, 2), QStringLiteral("4.25"));
  EXPECT_EQ(cell(p.send_table, 1, 2), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(quantity(1)->value(), 3);
}

// Three pages in a row, each failing at the next check: the right first, then the branch, then the
// lines. Each refusal must come before the confirmation, so no question is recorded at the end.
TEST_F(SendTabTest, SendingChecksTheRightTheBranchAndTheLinesBeforeAsking) {
  make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
  const UserRecord clerk{{"id", QVariant()}, {"role_id", 3}, {"permissions", QStringList{"inventory.view"}}};
  TransfersPage& p = open_settled(clerk);
  click(&p, QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("لا تملك صلاحية التحويل."));

  // The right, but no branch until a refresh succeeded.
  const UserRecord sender{{"id", QVariant()}, {"role_id", 3}, {"permissions", QStringList{"inventory.transfer"}}};
  SettingsService().save_system_setting("api_base_url", QStringLiteral("https://127.0.0.1:1"));
  open_settled(sender);
  EXPECT_EQ(page->status->text(), QStringLiteral("تعذر الاتصال بالسحابة"));
  EXPECT_EQ(page->target_combo->count(), 0);
  // A line is added so that the missing branch is the one thing to refuse; with an empty list the
  // message could have come from either check.
  add(QStringLiteral("S1"));
  click(page.get(), QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(prompts->last("warning").text,
            QStringLiteral("اختر الفرع المستقبِل (اضغط تحديث من السحابة إن كانت القائمة فارغة)."));

  SettingsService().save_system_setting("api_base_url", server.url());
  // The new page starts with an empty list, so the branch is there this time and the missing lines
  // are what gets refused.
  open_settled(sender);
  ASSERT_EQ(page->target_combo->count(), 1);
  click(page.get(), QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("أضف صنفاً واحداً على الأقل."));
  EXPECT_EQ(prompts->count("question"), 0);
  for (const PromptRecord& seen : prompts->seen) EXPECT_EQ(seen.title, kTitle);
}

// A sender deactivated while his page is open sends nothing: the gate
// refuses him in the interface language and the lines stay.
TEST_F(SendTabTest, ASenderDeactivatedWhileThePageIsOpenSendsNothing) {
  const qint64 sugar = make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
  const struct {
    const char* language;
    QString refusal;
    QString send;
  } cases[] = {{"ar", QStringLiteral("هذا الحساب معطل"), QStringLiteral("إرسال التحويل")},
               {"en", QStringLiteral("This account is deactivated"), QStringLiteral("Send Transfer")}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SettingsService().save_system_setting("app_language", QString::fromLatin1(c.language));
    const QString name = QStringLiteral("sender%1").arg(++n);
    const qint64 id = insert_test_user(name, QStringLiteral("secret-1"), 2, name);
    // The right is stored for the account and also put in the page's record, so the refusal that
    // follows can be due only to the deactivation.
    grant_rights(id, {"inventory.transfer"});
    TransfersPage& p = open_settled(
        UserRecord{{"id", id}, {"username", name}, {"role_id", 2}, {"permissions", QStringList{"inventory.transfer"}}});
    ASSERT_EQ(p.target_combo->count(), 1);
    add(QStringLiteral("S1"));
    quantity(0)->setValue(4);
    // Done after the line is in place and the branch is loaded: everything the send needs is
    // there, except an active account.
    sql_exec("UPDATE users SET is_active = 0 WHERE id = ?", {id});
    prompts->answers = {true};
    click(&p, c.send);
    EXPECT_EQ(prompts->last("warning").text, c.refusal);
    EXPECT_EQ(p.send_table->rowCount(), 1);
  }
  // Checked on three sides after both rounds: no transfer stored, no stock taken, nothing in the
  // cloud.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM branch_transfers").toInt(), 0);
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 10);
  EXPECT_EQ(server.transfer_count(kKey), 0);
}

TEST_F(SendTabTest, ASendTellsWhetherTheCloudTookItAndARefusalKeepsTheLines) {
  const qint64 sugar = make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
  make_product(QStringLiteral("R1"), QStringLiteral("أرز"), 2);
  TransfersPage& p = open_settled();
  ASSERT_EQ(p.target_combo->count(), 1);
  add(QStringLiteral("S1"));
  add(QStringLiteral("R1"));
  quantity(0)->setValue(5);
  quantity(1)->setValue(3);  // more than the 2 there are
  p.send_notes->setPlainText(QStringLiteral("  عاجل  "));

  // No to the question: nothing may be stored yet. The sending itself runs within the click, so
  // its outcome is read without settle() in the steps that follow.
  prompts->answers = {false};
  click(&p, QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(prompts->last("question").title, QStringLiteral("تأكيد"));
  EXPECT_EQ(prompts->last("question").text,
            QStringLiteral("إرسال 2 صنف إلى North؟\nستُخصم الكميات من المستودع الآن وتبقى (في الطريق) حتى يستلمها الفرع."));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM branch_transfers").toInt(), 0);

  prompts->answers = {true};
  click(&p, QStringLiteral("إرسال التحويل"));
  // One line too large refuses the transfer as a whole. The 5 of S1, which would have been
  // available, are not taken either: the balance after the later success is 10 less 5, once.
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("الرصيد غير كافٍ للصنف أرز، المتوفر 2.000"));
  EXPECT_EQ(p.send_table->rowCount(), 2);
  EXPECT_EQ(p.send_notes->toPlainText(), QStringLiteral("  عاجل  "));

  quantity(1)->setValue(2);
  prompts->answers = {true};
  click(&p, QStringLiteral("إرسال التحويل"));
  // The number is the first one, so the refused attempt before it used none up.
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم إرسال التحويل BTR-000001."));
  EXPECT_EQ(p.send_table->rowCount(), 0);
  EXPECT_TRUE(p.send_notes->toPlainText().isEmpty());
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 5);
  // The notes are trimmed when stored, while the field kept the blanks as typed after the refusal.
  EXPECT_EQ(sql_value("SELECT notes FROM branch_transfers").toString(), QStringLiteral("عاجل"));
  ASSERT_EQ(p.outgoing_table->rowCount(), 1);
  // Columns from the third on: source warehouse, the total of 5 and 2, the state, and whether the
  // cloud has it.
  EXPECT_EQ(row_texts(p.outgoing_table, 0).mid(3),
            (QStringList{"المستودع الرئيسي", "7", "في الطريق", "أُرسل"}));
  EXPECT_EQ(cell(p.outgoing_table, 0, 1), QStringLiteral("North"));

  // The cloud down: stored, the stock out all the same, sent later.
  SettingsService().save_system_setting("api_base_url", QStringLiteral("https://127.0.0.1:1"));
  add(QStringLiteral("S1"));
  prompts->answers = {true};
  click(&p, QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(prompts->last("information").text,
            QStringLiteral("تم حفظ التحويل BTR-000002، وسيُرسل للفرع تلقائياً عند توفر الإنترنت."));
  // 5 less the 1 a new line starts with. The stock leaves at once even though the cloud has not
  // heard of the transfer.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 4);
  EXPECT_EQ(p.send_table->rowCount(), 0);
  ASSERT_EQ(p.outgoing_table->rowCount(), 2);
  EXPECT_EQ(cell(p.outgoing_table, 0, 6), QStringLiteral("بانتظار الإرسال"));
  EXPECT_EQ(cell(p.outgoing_table, 0, 0), QStringLiteral("BTR-000002"));
}

// A shop that numbers its own goods: Rice is coded "24", Milk carries an
// 8-digit EAN. Either code from the scanner in Sugar's quantity is a scan:
// its product gets its line (Sugar's own code one more on Sugar's), the
// quantity keeps its figure and the transfer sends that; a code of no
// product stays in the product field for the next scan; 24 typed by hand
// sends 24. No box opens, where the next scan would be lost.
TEST_F(SendTabTest, AScanOntoAQuantityAddsItsProductAndAFigureByHandIsSent) {
  const qint64 sugar = make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 100);
  const qint64 rice = make_product(QStringLiteral("24"), QStringLiteral("أرز"), 10);
  const qint64 milk = make_product(QStringLiteral("M-8"), QStringLiteral("حليب"), 10);
  sql_exec("UPDATE products SET barcode = '62810005' WHERE id = ?", {milk});
  // One key source for the whole test. The pace of the keys is what tells a scan from typing, so
  // they are sent with a set gap rather than as plain key clicks.
  testing::PacedKeys keys;
  struct Case {
    const char* what;
    const char* keys;
    quint64 gap;
    qint64 line;  // the product a scan gave a line; 0: none
    double sent;  // of Sugar
  };
  // Each row gives what Sugar's line must send: 1 when the scan belonged to another product or to
  // none, 2 when it was Sugar's own code, and 24 when the same digits that are Rice's code come at
  // typing speed. A line of 0 means that no second row may appear.
  const Case cases[] = {
      {"Rice's code scanned", "24", testing::kScannerKeyMs, rice, 1},
      {"Milk's EAN scanned", "62810005", testing::kScannerKeyMs, milk, 1},
      {"Sugar's own code scanned", "S1", testing::kScannerKeyMs, 0, 2},
      {"a scan of no product's code", "777", testing::kScannerKeyMs, 0, 1},
      {"24 by hand", "24", testing::kHandKeyMs, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransfersPage& p = open_settled();
    ASSERT_EQ(p.target_combo->count(), 1);
    add(QStringLiteral("S1"));
    FigureSpinBox* spin = quantity(0);
    spin->setFocus();
    spin->selectAll();
    const int warnings = prompts->count("warning");
    const double before = balance(sugar, 1);
    const double other_before = c.line ? balance(c.line, 1) : 0;
    // Separates the keys of this case from those of the one before, so they are not judged as one
    // run.
    keys.pause(1000);
    keys.type(QString::fromUtf8(c.keys), c.gap, true, spin);
    const bool scan = c.gap == testing::kScannerKeyMs;
    // The outcome of a scan may arrive after the last key, so each kind waits for its own sign: a
    // second row, the code standing selected in the product field, or the raised figure. A figure
    // typed by hand is compared directly.
    if (c.line) {
      ASSERT_TRUE(wait_until([&] { return p.send_table->rowCount() == 2; }));
      EXPECT_EQ(p.send_table->item(1, 0)->data(Qt::UserRole).toLongLong(), c.line);
    } else if (scan && c.sent == 1) {
      // Selected, not just present: the next scan then replaces the unknown code instead of being
      // added to it.
      ASSERT_TRUE(wait_until([&] { return p.product_input->selectedText() == QString::fromUtf8(c.keys); }));
    } else if (scan) {
      ASSERT_TRUE(wait_until([&] { return spin->text() == QStringLiteral("2.000"); })) << spin->text().toStdString();
    }
    EXPECT_EQ(prompts->count("warning"), warnings);
    // A scan leaves the editor's own three-place text, such as 1.000, because the code did not
    // become the quantity. Typed digits stay as they were entered.
    const QString figure = scan ? (c.sent == 2 ? QStringLiteral("2.000") : QStringLiteral("1.000"))
                                : QString::fromUtf8(c.keys);
    EXPECT_EQ(spin->text(), figure);
    prompts->answers = {true};
    click(&p, QStringLiteral("إرسال التحويل"));
    EXPECT_EQ(p.send_table->rowCount(), 0) << prompts->last("warning").text.toStdString();
    // The stored effect, not just the display: Sugar falls by exactly the expected figure, and the
    // scanned product below by the 1 of its new line. Balances are taken anew each round, as the
    // cases share one database.
    EXPECT_DOUBLE_EQ(balance(sugar, 1), before - c.sent);
    if (c.line) {
      EXPECT_DOUBLE_EQ(balance(c.line, 1), other_before - 1);
    }
  }

  // The product listed again while its quantity does not read: the text stays
  // as typed and is refused in words, never taken as the last figure and one.
  TransfersPage& p = open_settled();
  add(QStringLiteral("S1"));
  FigureSpinBox* spin = quantity(0);
  spin->setFocus();
  spin->selectAll();
  keys.by_hand(QStringLiteral("5,5"), false, spin);
  ASSERT_EQ(spin->text(), QStringLiteral("5,5"));
  const int warnings = prompts->count("warning");
  add(QStringLiteral("S1"));
  ASSERT_EQ(prompts->count("warning"), warnings + 1);
  // Compared with the editor's own wording, so the page may not phrase the refusal differently.
  // The typed text must also appear in it, so that the user can see what was not understood.
  EXPECT_EQ(prompts->last("warning").text, *spin->refusal(p.translator));
  EXPECT_TRUE(prompts->last("warning").text.contains(QStringLiteral("5,5"))) << prompts->last("warning").text.toStdString();
  EXPECT_EQ(spin->text(), QStringLiteral("5,5"));
  EXPECT_EQ(p.send_table->rowCount(), 1);
}

// A sending whose answer was lost is not dropped without a question: Clear
// and another screen each ask (the mechanism's question, naming the branch
// transfer) and No keeps its lines and key. Cleared, the next transfer goes
// under a new key and is stored as its own, never refused as the one
// stored earlier.
TEST_F(SendTabTest, AnUnconfirmedSendingIsAskedAboutBeforeItGoesAndTheNextTakesANewKey) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  const qint64 sugar = make_product(QStringLiteral("S1"), QStringLiteral("سكر"), 10);
  make_product(QStringLiteral("R1"), QStringLiteral("أرز"), 10);
  const StoppingMainDevice main_device;
  TransfersPage& p = open_settled();
  ASSERT_EQ(p.target_combo->count(), 1);
  add(QStringLiteral("S1"));
  quantity(0)->setValue(2);
  // Remembered before sending. Keeping this key while the outcome is unknown is what lets a
  // repeated send be recognised as the same transfer.
  const QString key = p.send_save_.key();
  // The transfer is stored but its confirmation is lost, so the page cannot know the outcome. The
  // count of 1 after the device is switched back on shows that the commit did go through.
  StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
  prompts->answers = {true};
  click(&p, QStringLiteral("إرسال التحويل"));
  ASSERT_TRUE(p.send_save_.unconfirmed());
  const QString document = p.tr_text("kept_save.branch_transfers");
  EXPECT_EQ(prompts->last("warning").text, p.tr_text("kept_save.unconfirmed_text", {{"document", document}}));
  StoppingMainDevice::switch_on();
  ASSERT_EQ(sql_value("SELECT COUNT(*) FROM branch_transfers").toInt(), 1);

  // Two ways of losing the lines, each returning whether they were dropped. Both must put the same
  // question once, and No must leave the row and the key as they were.
  const struct {
    const char* way;
    std::function<bool()> drop;
  } ways[] = {{"another screen", [&] { return may_leave_page(&p); }},
              {"clear", [&] {
                 click(&p, QStringLiteral("مسح"));
                 return p.send_table->rowCount() == 0;
               }}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    const int asked = prompts->count("question");
    prompts->answers = {false};
    EXPECT_FALSE(w.drop());
    EXPECT_EQ(prompts->count("question"), asked + 1);
    EXPECT_EQ(prompts->last("question").title, p.tr_text("network.save_unconfirmed"));
    EXPECT_EQ(prompts->last("question").text, p.tr_text("kept_save.leave_question", {{"document", document}}));
    EXPECT_EQ(p.send_table->rowCount(), 1);
    EXPECT_EQ(p.send_save_.key(), key);
  }
  prompts->answers = {true};
  click(&p, QStringLiteral("مسح"));
  EXPECT_EQ(p.send_table->rowCount(), 0);
  // Without a new key the next transfer would be taken for the one stored earlier. The second
  // stored row and its number below show that it was treated as its own.
  EXPECT_NE(p.send_save_.key(), key);

  add(QStringLiteral("R1"));
  quantity(0)->setValue(3);
  prompts->answers = {true};
  click(&p, QStringLiteral("إرسال التحويل"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM branch_transfers").toInt(), 2);
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم إرسال التحويل BTR-000002."));
  // 10 less 2, taken once: neither the lost answer nor the following transfer touched Sugar again.
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 8);
}

// ---------------------------------------------------------------- warehouse log

class WarehouseLogTest : public TransfersPageTest {
 protected:
  void SetUp() override {
    TransfersPageTest::SetUp();
    // The log is local, so the branch is left unregistered: open() starts no worker and the table
    // can be read without settling.
    register_as(QString(), QString());
    // Large enough for the quantities of the number format test, which together come to somewhat
    // over 2.2 million.
    product = make_product(QStringLiteral("P1"), QStringLiteral("سكر"), 5000000);
  }
  // Moves the product from the main warehouse to the second through the inventory service, which
  // also moves the stock, and returns the id the tests change the row by.
  qint64 transfer(double quantity) {
    Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
    return to_int(
        InventoryService().create_transfer(testing::acting_administrator(), header, {Record{{"product_id", product}, {"product_name", "سكر"},
                                                           {"quantity", quantity}}})
            .value("id"));
  }
  qint64 product = 0;
};

TEST_F(WarehouseLogTest, TotalsAreWrittenInTheGeneralNumberFormat) {
  // Quantities a transfer takes (three places at most).
  const QList<QPair<double, QString>> cases{{5, "5"},          {2.5, "2.5"},     {1234.567, "1234.57"},
                                           {1000000, "1e+06"}, {1234567, "1.23457e+06"}, {0.001, "0.001"}};
  for (const auto& c : cases) transfer(c.first);
  // A transfer without lines totals 0.
  sql_exec("INSERT INTO stock_transfers (transfer_no, from_warehouse_id, to_warehouse_id, status) "
           "VALUES ('TRF-999999', 1, ?, 'completed')",
           {second});
  TransfersPage& p = open();
  ASSERT_EQ(p.warehouse_table->rowCount(), 7);
  EXPECT_EQ(cell(p.warehouse_table, 0, 4), QStringLiteral("0"));
  for (int i = 0; i < cases.size(); ++i) {
    // Row 0 belongs to the transfer without lines, inserted last. With six cases, the first one (i
    // = 0) is in row 6 and the last one (i = 5) in row 1.
    const int row = static_cast<int>(cases.size()) - i;  // newest first
    EXPECT_EQ(cell(p.warehouse_table, row, 4), cases.at(i).second) << cases.at(i).first;
  }
  const QStringList first = row_texts(p.warehouse_table, 6);
  EXPECT_EQ(first.at(2), QStringLiteral("المستودع الرئيسي"));
  EXPECT_EQ(first.at(3), QStringLiteral("فرعي"));
  EXPECT_EQ(first.at(5), QStringLiteral("مكتمل"));
  EXPECT_TRUE(first.at(0).startsWith(QStringLiteral("TRF-")));
  // The general format straight, for the values a list may hold.
  EXPECT_EQ(_quantity_text(QVariant()), QStringLiteral("0"));
  // Rounding to six digits gives 1000000, which no longer fits and switches to the exponent. At
  // the small end 0.0001 is still written out and 0.00001 is not.
  EXPECT_EQ(_quantity_text(999999.5), QStringLiteral("1e+06"));
  EXPECT_EQ(_quantity_text(0.0001), QStringLiteral("0.0001"));
  EXPECT_EQ(_quantity_text(0.00001), QStringLiteral("1e-05"));
  EXPECT_EQ(_quantity_text(12.3456789), QStringLiteral("12.3457"));
  EXPECT_EQ(_quantity_text(QStringLiteral("4.50")), QStringLiteral("4.5"));
}

// The database dates a transfer by its UTC clock; the log reads the shop's
// own time, in either language.
TEST_F(WarehouseLogTest, TransferDatesReadInTheShopsLocalTime) {
  // The C library reads the zone from the environment, and tzset makes it take the change up at
  // once.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const qint64 id = transfer(5);
  // Late in the evening on purpose: three hours ahead, 22:30 becomes 01:30 of the next day, so the
  // date has to change along with the hour.
  sql_exec("UPDATE stock_transfers SET transfer_date = '2026-03-01 22:30:00' WHERE id = ?", {id});
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    testing::set_setting(QStringLiteral("app_language"), QString::fromLatin1(language));
    TransfersPage& p = open();
    ASSERT_EQ(p.warehouse_table->rowCount(), 1);
    EXPECT_EQ(cell(p.warehouse_table, 0, 1), QStringLiteral("2026-03-02 01:30:00"));
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      // The tab is found by what it contains, which keeps the picture right if the tabs are
      // reordered.
      for (int tab = 0; tab < p.tabs->count(); ++tab)
        if (p.tabs->widget(tab)->isAncestorOf(p.warehouse_table)) p.tabs->setCurrentIndex(tab);
      p.resize(1366, 768);
      QDir().mkpath(folder);
      p.grab().save(QDir(folder).filePath(QStringLiteral("transfers_log_") + QString::fromLatin1(language) +
                                          QStringLiteral(".png")));
    }
  }
}

TEST_F(WarehouseLogTest, CancelsTheSelectedTransferAfterYesAndShowsARefusal) {
  const qint64 older = transfer(3);
  transfer(4);
  TransfersPage& p = open();
  // The button and the rows can only be reached on the current tab, even for the press without a
  // selection.
  p.tabs->setCurrentIndex(3);
  // Nothing selected: nothing asked.
  click(&p, QStringLiteral("إلغاء التحويل المحدد"));
  EXPECT_TRUE(prompts->seen.isEmpty());

  select_row(p.warehouse_table, 1);  // the older one
  prompts->answers = {false};
  click(&p, QStringLiteral("إلغاء التحويل المحدد"));
  EXPECT_EQ(prompts->last("question").title, QStringLiteral("إلغاء التحويل"));
  EXPECT_EQ(prompts->last("question").text, QStringLiteral("إعادة الكميات من المستودع المستقبِل إلى المرسِل؟"));
  EXPECT_EQ(sql_value("SELECT status FROM stock_transfers WHERE id = ?", {older}).toString(), "completed");

  prompts->answers = {true};
  click(&p, QStringLiteral("إلغاء التحويل المحدد"));
  EXPECT_EQ(sql_value("SELECT status FROM stock_transfers WHERE id = ?", {older}).toString(), "cancelled");
  EXPECT_EQ(cell(p.warehouse_table, 1, 5), QStringLiteral("ملغى"));
  EXPECT_EQ(cell(p.warehouse_table, 0, 5), QStringLiteral("مكتمل"));
  // 3 and 4 came in; cancelling the older one takes its 3 back out and leaves 4.
  EXPECT_DOUBLE_EQ(balance(product, second), 4);
  EXPECT_EQ(prompts->count("warning"), 0);

  // The receiving warehouse sold what came in: refused, reloaded, unchanged.
  sql_exec("UPDATE product_stocks SET current_balance = 1 WHERE product_id = ? AND warehouse_id = ?",
           {product, second});
  select_row(p.warehouse_table, 0);
  prompts->answers = {true};
  click(&p, QStringLiteral("إلغاء التحويل المحدد"));
  EXPECT_EQ(prompts->last("warning").title, kTitle);
  EXPECT_EQ(prompts->last("warning").text,
            QStringLiteral("الرصيد غير كافٍ للصنف سكر في المستودع، المتوفر 1.000"));
  EXPECT_EQ(cell(p.warehouse_table, 0, 5), QStringLiteral("مكتمل"));

  // Cancelled elsewhere since the last reload: no message, the row follows.
  sql_exec("UPDATE stock_transfers SET status = 'cancelled' WHERE id <> ?", {older});
  select_row(p.warehouse_table, 0);
  prompts->answers = {true};
  click(&p, QStringLiteral("إلغاء التحويل المحدد"));
  EXPECT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(cell(p.warehouse_table, 0, 5), QStringLiteral("ملغى"));
}

// ---------------------------------------------------------------- layout

// The page in the 1366x768 main window, in Arabic and in English: no text of
// any tab is cut off.
// With TARNU_SCREENSHOT_DIR set each tab is also saved as a picture of the
// screen (under a real display) or of the window.
class TransfersLayoutTest : public CloudTransfersTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CloudTransfersTest::SetUp();
    apply_program_look();
    SettingsService().save_system_setting("app_language", QString::fromLatin1(GetParam()));
  }
  static QStringList cut_headers(QWidget* root) {
    QStringList cut;
    // A header is cut when it would need more width than its section has. Hidden tables are
    // skipped because their sections have not been laid out for the window, so the caller has to
    // go through the tabs and ask again on each.
    for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
      if (!table->isVisible()) continue;
      for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeader()->sectionSizeHint(c) > table->horizontalHeader()->sectionSize(c))
          cut << QStringLiteral("header '%1'").arg(table->horizontalHeaderItem(c)->text());
      }
    }
    return cut;
  }
};

TEST_P(TransfersLayoutTest, EveryTabFitsTheMainWindow) {
  // A long name and a seven-digit stock, together with the long notes below, put wide texts into
  // the columns that have to fit.
  const qint64 oil = make_product(QStringLiteral("OIL-5L"), QStringLiteral("زيت زيتون بكر ممتاز عبوة خمسة لترات"), 2000000);
  const QString received = seed_incoming(1, QStringLiteral("يرجى الاستلام قبل نهاية الأسبوع"));
  seed_incoming(2);
  BranchTransferService().send(admin().value("id").toLongLong(), QVariantMap{{"code", "B2"}, {"name", "North"}}, 1,
                               {QVariantMap{{"product_id", oil}, {"product_code", "OIL-5L"},
                                            {"product_name", "زيت"}, {"quantity", 12.5}}});
  // The cloud is made unreachable for this one transfer, so that the outgoing list also holds one
  // waiting to be sent. The address is put back before the window opens.
  SettingsService().save_system_setting("api_base_url", QStringLiteral("https://127.0.0.1:1"));
  BranchTransferService().send(admin().value("id").toLongLong(), QVariantMap{{"code", "B2"}, {"name", "North"}}, 1,
                               {QVariantMap{{"product_id", sugar}, {"product_code", "S1"},
                                            {"product_name", "سكر"}, {"quantity", 1}}});
  SettingsService().save_system_setting("api_base_url", server.url());
  Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
  InventoryService().create_transfer(testing::acting_administrator(), header, {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 2}}});
  header = Record{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
  const qint64 cancelled = to_int(InventoryService()
                                      .create_transfer(testing::acting_administrator(), header, {Record{{"product_id", oil},
                                                                       {"product_name", "زيت"},
                                                                       {"quantity", 1234567}}})
                                      .value("id"));
  sql_exec("UPDATE stock_transfers SET status = 'cancelled' WHERE id = ?", {cancelled});

  auto window = make_main_window(signed_in(QStringLiteral("boss"), QStringLiteral("secret-1")));
  window->resize(1366, 768);
  window->show();
  window->_show_page(QStringLiteral("transfers"));
  auto* shown = qobject_cast<TransfersPage*>(workspace_widget(*window));
  ASSERT_NE(shown, nullptr);
  // settle() cannot be used here: it looks at the fixture's own page, while this one belongs to
  // the main window.
  ASSERT_TRUE(wait_until([&] { return shown->_workers.isEmpty(); }));
  // The refresh above has to end first, since it is what brings the incoming transfer into this
  // database. The service is called behind the page, so its lists are reloaded by hand afterwards.
  BranchTransferService().receive(admin().value("id").toLongLong(), received, second);
  shown->_load_local();
  shown->product_input->setText(QStringLiteral("OIL"));
  QTest::keyClick(shown->product_input, Qt::Key_Return);
  shown->product_input->setText(QStringLiteral("S1"));
  QTest::keyClick(shown->product_input, Qt::Key_Return);
  shown->send_notes->setPlainText(QStringLiteral("دفعة الأسبوع"));
  ASSERT_EQ(shown->send_table->rowCount(), 2);
  ASSERT_EQ(shown->target_combo->currentText(), QStringLiteral("North (B2)"));
  QTest::qWait(50);

  QStringList cut = clipped_in_dialog(window.get(), shown->tabs);
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  for (int i = 0; i < shown->tabs->count(); ++i) {
    shown->tabs->setCurrentIndex(i);
    QTest::qWait(50);
    // Collected tab by tab after the switch and a short wait, as the tables of the other tabs are
    // hidden at that moment.
    cut << cut_headers(shown);
    if (folder.isEmpty()) continue;
    QDir().mkpath(folder);
    // The workspace scrolls at this height: once at its top, once at its bottom.
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("classicWorkspaceScroll"));
    for (const bool bottom : {false, true}) {
      if (scroll) scroll->verticalScrollBar()->setValue(bottom ? scroll->verticalScrollBar()->maximum() : 0);
      QTest::qWait(50);
      // Takes the whole screen where there is one. A platform without a real display gives nothing
      // or a tiny picture, and then the window is drawn instead.
      QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
      if (picture.isNull() || picture.width() < 100) picture = window->grab();
      picture.save(QDir(folder).filePath(QStringLiteral("transfers_tab%1_%2%3.png")
                                             .arg(i)
                                             .arg(QString::fromLatin1(GetParam()), bottom ? "_bottom" : "")));
    }
  }
  EXPECT_TRUE(cut.isEmpty()) << GetParam() << ":\n" << cut.join('\n').toStdString();
  // The window and its page are not known to close_page(), so they are taken down here, while the
  // server and the prompter still exist.
  window.reset();
}

INSTANTIATE_TEST_SUITE_P(Languages, TransfersLayoutTest, ::testing::Values("ar", "en"));

// ---------------------------------------------------------------- language

// Every text of the page, its tabs and its boxes in the interface language;
// only the names the shop typed (products, warehouses, notes, people) may
// stay Arabic in English.
class TransfersLanguageTest : public TransfersLayoutTest {
 protected:
  static bool english() { return QString::fromLatin1(GetParam()) == QLatin1String("en"); }
  // Gathers labels, buttons, fields, choosers, tab titles, headers and cells below the given
  // widget. Hidden ones are included, so one call covers the tabs that are not current. Texts
  // already replaced on the page are missed, which is why the test calls it at several stages.
  static QStringList texts_of(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) texts << label->text();
    for (QPushButton* b : root->findChildren<QPushButton*>()) texts << b->text();
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) texts << edit->placeholderText() << edit->text();
    for (QTextEdit* edit : root->findChildren<QTextEdit*>()) texts << edit->placeholderText();
    for (QComboBox* combo : root->findChildren<QComboBox*>())
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    for (QTabWidget* tabs : root->findChildren<QTabWidget*>())
      for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
      for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c)) texts << table->horizontalHeaderItem(c)->text();
      for (int r = 0; r < table->rowCount(); ++r) texts << row_texts(table, r);
    }
    return texts;
  }
  // The texts that still hold an Arabic letter once the shop's names are taken out.
  static QStringList arabic_in(const QStringList& texts) {
    // The order matters: a longer name must be removed before a shorter one it contains. Taking
    // the last entry out first would break up the long product name, which starts with it, and its
    // remaining letters would be reported as untranslated text.
    static const QStringList names{QStringLiteral("زيت زيتون بكر ممتاز عبوة خمسة لترات"),
                                   QStringLiteral("يرجى الاستلام قبل نهاية الأسبوع"),
                                   QStringLiteral("دفعة الأسبوع"),
                                   QStringLiteral("المستودع الرئيسي"),
                                   QStringLiteral("المدير"),
                                   QStringLiteral("فرعي"),
                                   QStringLiteral("سكر"),
                                   QStringLiteral("أرز"),
                                   QStringLiteral("زيت")};
    static const QRegularExpression arabic(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
    QStringList found;
    for (const QString& text : texts) {
      QString rest = text;
      for (const QString& name : names) rest.remove(name);
      // The text is reported whole, with the names still in it, so that a failure can be found on
      // the page.
      if (rest.contains(arabic)) found << text;
    }
    return found;
  }
};

TEST_P(TransfersLanguageTest, EveryTextOfEveryTabAndBoxReadsInTheInterfaceLanguage) {
  const qint64 oil = make_product(QStringLiteral("OIL-5L"), QStringLiteral("زيت زيتون بكر ممتاز عبوة خمسة لترات"), 2000000);
  const QString received = seed_incoming(1, QStringLiteral("يرجى الاستلام قبل نهاية الأسبوع"));
  seed_incoming(2);
  const qint64 by = admin().value("id").toLongLong();
  BranchTransferService().send(by, QVariantMap{{"code", "B2"}, {"name", "North"}}, 1,
                               {QVariantMap{{"product_id", oil}, {"product_code", "OIL-5L"},
                                            {"product_name", "زيت"}, {"quantity", 12.5}}});
  Record header{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
  const qint64 cancelled = to_int(InventoryService()
                                      .create_transfer(testing::acting_administrator(), header,
                                                       {Record{{"product_id", rice}, {"product_name", "أرز"},
                                                               {"quantity", 2}}})
                                      .value("id"));
  sql_exec("UPDATE stock_transfers SET status = 'cancelled' WHERE id = ?", {cancelled});
  header = Record{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
  InventoryService().create_transfer(testing::acting_administrator(), header,
                                     {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 1}}});

  auto window = make_main_window(signed_in(QStringLiteral("boss"), QStringLiteral("secret-1")));
  window->resize(1366, 768);
  window->show();
  window->_show_page(QStringLiteral("transfers"));
  auto* shown = qobject_cast<TransfersPage*>(workspace_widget(*window));
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(wait_until([&] { return shown->_workers.isEmpty(); }));
  // Needs the cloud, so it comes before the address is changed for the transfer that is meant to
  // wait.
  BranchTransferService().receive(by, received, second);
  // One sent while the cloud is out of reach waits to be sent.
  SettingsService().save_system_setting("api_base_url", QStringLiteral("https://127.0.0.1:1"));
  BranchTransferService().send(by, QVariantMap{{"code", "B2"}, {"name", "North"}}, 1,
                               {QVariantMap{{"product_id", sugar}, {"product_code", "S1"},
                                            {"product_name", "سكر"}, {"quantity", 1}}});
  SettingsService().save_system_setting("api_base_url", server.url());
  shown->_load_local();
  EXPECT_EQ(shown->layoutDirection(), english() ? Qt::LeftToRight : Qt::RightToLeft);

  // Send tab: an unknown product, two products, a No to the question, then no lines.
  shown->tabs->setCurrentIndex(0);
  shown->product_input->setText(QStringLiteral("ZZZ"));  // typed out: searched, and told found nothing
  QTest::keyClick(shown->product_input, Qt::Key_Return);
  for (const QString& term : {QStringLiteral("OIL"), QStringLiteral("S1")}) {
    shown->product_input->setText(term);
    QTest::keyClick(shown->product_input, Qt::Key_Return);
  }
  shown->send_notes->setPlainText(QStringLiteral("دفعة الأسبوع"));
  ASSERT_EQ(shown->send_table->rowCount(), 2);
  // Taken while the two lines are listed; the Clear pressed further down would empty the table
  // before it was read.
  QStringList seen = texts_of(shown);
  prompts->answers = {false};
  click(shown, english() ? QStringLiteral("Send Transfer") : QStringLiteral("إرسال التحويل"));
  click(shown, english() ? QStringLiteral("Clear") : QStringLiteral("مسح"));
  // With the lines cleared, this press gives the warning about the missing item, the one warning
  // counted later.
  click(shown, english() ? QStringLiteral("Send Transfer") : QStringLiteral("إرسال التحويل"));

  // Incoming: nothing chosen, details, a No to rejecting.
  shown->tabs->setCurrentIndex(1);
  // Takes away a current row left from loading, so that the press below really has no transfer to
  // act on.
  shown->incoming_table->setCurrentCell(-1, -1);
  click(shown, english() ? QStringLiteral("Receive") : QStringLiteral("استلام"));
  // Looked up by its reference because the order of the rows is not what is tested here. This
  // transfer has the notes that the details box should show.
  for (int row = 0; row < shown->incoming_table->rowCount(); ++row)
    if (cell(shown->incoming_table, row, 0) == QStringLiteral("B2/BTR-000001")) select_row(shown->incoming_table, row);
  click(shown, english() ? QStringLiteral("Details") : QStringLiteral("تفاصيل"));
  prompts->answers = {false};
  click(shown, english() ? QStringLiteral("Reject") : QStringLiteral("رفض"));
  seen << texts_of(shown);

  // Outgoing and the warehouse log: a No to cancelling.
  shown->tabs->setCurrentIndex(2);
  select_row(shown->outgoing_table, 0);
  prompts->answers = {false};
  click(shown, english() ? QStringLiteral("Cancel Transfer") : QStringLiteral("إلغاء التحويل"));
  shown->tabs->setCurrentIndex(3);
  select_row(shown->warehouse_table, 0);
  prompts->answers = {false};
  click(shown, english() ? QStringLiteral("Cancel Selected Transfer") : QStringLiteral("إلغاء التحويل المحدد"));
  seen << texts_of(shown);

  // A transfer that arrives meanwhile, then the one waiting received.
  seed_incoming(3);
  click(shown, english() ? QStringLiteral("Refresh from Cloud") : QStringLiteral("تحديث من السحابة"));
  // Read straight after the press, while the refresh is running; once the worker has ended, the
  // busy text is gone.
  seen << shown->status->text();
  ASSERT_TRUE(wait_until([&] { return shown->_workers.isEmpty(); }));
  shown->tabs->setCurrentIndex(1);
  for (int row = 0; row < shown->incoming_table->rowCount(); ++row) {
    if (cell(shown->incoming_table, row, 0) != QStringLiteral("B2/BTR-000002")) continue;
    select_row(shown->incoming_table, row);
    click(shown, english() ? QStringLiteral("Receive") : QStringLiteral("استلام"));
    break;
  }
  ASSERT_TRUE(wait_until([&] { return shown->_workers.isEmpty(); }));
  seen << texts_of(shown);

  for (const PromptRecord& prompt : std::as_const(prompts->seen)) seen << prompt.title << prompt.text;
  // One warning for sending without lines. Four questions, each answered No: sending, rejecting,
  // cancelling an outgoing transfer and cancelling in the log. Five notices: no matching item, no
  // transfer chosen, the details, the new arrival and the completed receive. A box added to or
  // dropped from the page shows up here.
  EXPECT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(prompts->count("question"), 4);
  EXPECT_EQ(prompts->count("information"), 5);
  EXPECT_EQ(prompts->count("critical"), 0);

  // What the user sees, word for word.
  struct Expected {
    QString seen;
    const char* ar;
    const char* en;
  };
  // Of the three seeded transfers two have been received, so the incoming title counts the one
  // that is left. The last question is the log's, the last notice that of the receive.
  const QList<Expected> expected{
      {shown->tabs->tabText(0), "إرسال لفرع آخر", "Send to Another Branch"},
      {shown->tabs->tabText(1), "الواردة (1)", "Incoming (1)"},
      {shown->incoming_table->horizontalHeaderItem(5)->text(), "الحالة", "Status"},
      {shown->warehouse_table->horizontalHeaderItem(0)->text(), "الرقم", "No."},
      {prompts->last("question").text, "إعادة الكميات من المستودع المستقبِل إلى المرسِل؟",
       "Return the quantities from the receiving warehouse to the sending one?"},
      {prompts->last("information").text, "تم استلام التحويل وإضافة الكميات للمستودع.",
       "Transfer received; the quantities were added to the warehouse."},
  };
  for (const Expected& e : expected)
    EXPECT_EQ(e.seen, QString::fromUtf8(english() ? e.en : e.ar));
  EXPECT_TRUE(seen.contains(english() ? QStringLiteral("Send 2 item(s) to North?\nThe quantities leave the warehouse now "
                                                       "and stay in transit until the branch receives them.")
                                      : QStringLiteral("إرسال 2 صنف إلى North؟\nستُخصم الكميات من المستودع الآن "
                                                       "وتبقى (في الطريق) حتى يستلمها الفرع.")));
  // Stored words each by its own word, and the page's boxes.
  const QStringList words =
      english() ? QStringList{"In Transit", "Received", "Sent", "Waiting to Send", "Completed", "Cancelled",
                              "No matching item.", "Add at least one item.", "Choose a transfer from the list.",
                              "Transfer B2/BTR-000001", "1 new transfer(s) arrived.", "Refreshing…"}
                : QStringList{"في الطريق", "تم الاستلام", "أُرسل", "بانتظار الإرسال", "مكتمل", "ملغى",
                              "لا يوجد صنف مطابق.", "أضف صنفاً واحداً على الأقل.", "اختر تحويلاً من القائمة.",
                              "تحويل B2/BTR-000001", "وصلت 1 تحويلات جديدة.", "جارٍ التحديث…"};
  for (const QString& word : words) EXPECT_TRUE(seen.contains(word)) << word.toStdString();

  const QStringList arabic = arabic_in(seen);
  // In Arabic the same search has to find plenty, which proves that it does recognise Arabic and
  // that its empty result in English means something.
  if (english()) EXPECT_TRUE(arabic.isEmpty()) << arabic.join(QLatin1Char('\n')).toStdString();
  else EXPECT_GT(arabic.size(), 20);

  // A branch not registered says so in the same language.
  window.reset();
  register_as(QString(), QString());
  EXPECT_EQ(open().status->text(),
            english() ? QStringLiteral("This branch is not registered in the cloud; transfers between branches are not available.")
                      : QStringLiteral("الفرع غير مسجّل في السحابة؛ التحويل بين الفروع غير متاح."));
}

INSTANTIATE_TEST_SUITE_P(Languages, TransfersLanguageTest, ::testing::Values("ar", "en"));

// Checks the table helpers on their own, without a database or page. The application object is
// still needed for the widget. Each row is filled together with a key, and the key of the selected
// row is what the page acts on.
TEST(TransfersListTable, FillKeepsKeysAndLeavesNoStaleRows) {
  ensure_gui_app();
  std::unique_ptr<QTableWidget> table(_table({"a", "b"}));
  // No selection gives a null key, the state in which the buttons have no transfer to work on.
  EXPECT_TRUE(_selected_key(table.get()).isNull());
  _fill(table.get(), {{QStringLiteral("x"), 7}, {QVariant(), QStringLiteral("y")}, {QStringLiteral("z"), 1}},
        {QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")});
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("7"));
  // A null value still gets an item, with empty text, so the cell can be selected and asked for
  // its key like the others.
  EXPECT_EQ(table->item(1, 0)->text(), QString());
  EXPECT_EQ(table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
  table->selectRow(1);
  EXPECT_EQ(_selected_key(table.get()).toString(), QStringLiteral("k2"));
  // Going from three rows to one must remove the rest. The key read afterwards is the new k9, so
  // nothing of the earlier filling remains in the reused row.
  _fill(table.get(), {{QStringLiteral("w"), 2}}, {QStringLiteral("k9")});
  EXPECT_EQ(table->rowCount(), 1);
  table->selectRow(0);
  EXPECT_EQ(_selected_key(table.get()).toString(), QStringLiteral("k9"));
}

}  // namespace
}  // namespace tarnu::testing
