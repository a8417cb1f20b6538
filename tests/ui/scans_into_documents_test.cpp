// The back office's scanning windows (the stock count, the warehouse
// transfer, the branch transfer and the purchase invoice) on a main device
// alone and on a till whose link to the main device delays every packet,
// the machine idle or busy. A scanner types each code's keys 5 ms apart and
// Enter, the next code at once; the keys come as the window system gives
// them (to the window, which hands each to what has the keyboard then), so
// they keep coming while the window waits. Ten codes into the window's
// search, then ten onto a line's quantity, give exactly those twenty
// products once each, in the order scanned, every line's figure as it was
// and a figure typed by hand as typed.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounting_pos/network/client.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/network/transfers_page.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/scan_queue.h"
#include "repositories/books_check.h"
#include "support/delayed_link.h"
#include "support/lan_client_mode.h"
#include "support/paced_keys.h"
#include "support/stopping_main_device.h"
#include "support/typist.h"
#include "ui/stock/inventory_test_support.h"

namespace tarnu::testing {
namespace {

enum class Window { Count, Transfer, BranchTransfer, Purchase };

struct Setting {
  Window window;
  bool linked;       // a till through the delaying link, else the main device itself
  int min_ms = 0;    // each packet's delay, each way
  int max_ms = 0;
  bool busy = false;  // the machine loaded meanwhile
};

std::string name_of(const Setting& s) {
  const char* windows[] = {"Count", "Transfer", "BranchTransfer", "Purchase"};
  std::string name = windows[static_cast<int>(s.window)];
  name += s.linked ? "_Till" + std::to_string(s.min_ms) + "to" + std::to_string(s.max_ms) + "ms" : "_MainDevice";
  if (s.busy) name += "_Busy";
  return name;
}

// Busy loops on several of the machine's cores while it lives (a few, so
// that the tests running beside it keep theirs).
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    const unsigned loops = std::clamp(std::thread::hardware_concurrency(), 2u, 7u) - 1;
    for (unsigned i = 0; i < loops; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_) spin = spin + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One open document as the test drives it.
struct Document {
  QWidget* window = nullptr;
  QLineEdit* search = nullptr;
  QTableWidget* lines = nullptr;
  ScanQueue* scans = nullptr;
  std::function<qint64(int row)> product_of;
  std::function<QString(int row)> figure;
  std::function<void(int row)> to_cell;  // puts the keyboard on a line's quantity
  QList<QWidget*> other_fields;          // where no key may land
  QTableWidget* picker = nullptr;        // the products listed for the search
};

class ScansIntoDocumentsTest : public InventoryWindowTest, public ::testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override {
    InventoryWindowTest::SetUp();
    new_warehouse(QStringLiteral("فرع الشمال"));
    for (int i = 1; i <= 20; ++i) {
      const QString code = QStringLiteral("20000%1").arg(i, 2, 10, QLatin1Char('0'));
      const qint64 id = product({code, QStringLiteral("صنف %1").arg(i), 0, 5, 2});
      // Stock that came in by a count of its own, so that the books hold it.
      Record opening{{"warehouse_id", 1}};
      inventory->create_adjustment(acting_administrator(), opening,
                                   {Record{{"product_id", id}, {"product_name", code}, {"counted_quantity", 30}}});
      codes << code;
      ids << id;
    }
    // A product whose code is the first key of every other: never added.
    product({QStringLiteral("2"), QStringLiteral("خبز"), 0, 5, 2});
    if (GetParam().linked) {
      main_device = std::make_unique<StoppingMainDevice>();
      link = std::make_unique<DelayedLink>(main_device_port());
      link->carry_the_pairing();
      link->set_delay(GetParam().min_ms, GetParam().max_ms);
    }
  }
  void TearDown() override {
    if (link) link->set_delay(0, 0);
    purchase.reset();
    transfers.reset();
    main_device.reset();
    link.reset();
    network::reset_pool();
    InventoryWindowTest::TearDown();
  }

  // Runs `steps` on the open document of the test's window.
  void with_document(const std::function<void(Document&)>& steps) {
    Document d;
    const auto cell_figure = [](QTableWidget* table, int column) {
      return [table, column](int row) { return cell(table, row, column); };
    };
    const auto table_cell = [](QTableWidget* table, int column) {
      return [table, column](int row) {
        table->setCurrentCell(row, column);
        table->setFocus();
      };
    };
    const auto on_screen = [](QWidget* window) {
      window->show();
      QApplication::setActiveWindow(window);
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    };
    switch (GetParam().window) {
      case Window::Count:
      case Window::Transfer: {
        const bool count = GetParam().window == Window::Count;
        InventoryPage& page = open();
        prompts->on_dialog = [&](QDialog& dialog) {
          on_screen(&dialog);
          d.window = &dialog;
          d.search = page.picker_search;
          d.lines = count ? page.adjustment_table.data() : page.transfer_table.data();
          d.scans = page.picker_scans;
          d.product_of = [lines = d.lines](int row) { return cell_id(lines->item(row, 0)); };
          d.figure = cell_figure(d.lines, count ? 3 : 2);
          d.to_cell = table_cell(d.lines, count ? 3 : 2);
          d.other_fields = {count ? static_cast<QWidget*>(page.adjustment_notes.data()) : page.transfer_notes.data()};
          d.picker = page.product_tables.value(0);
          steps(d);
          return int(QDialog::Rejected);
        };
        if (count) page._open_adjustment_dialog();
        else page._open_transfer_dialog();
        prompts->on_dialog = nullptr;
        return;
      }
      case Window::BranchTransfer: {
        transfers = std::make_unique<TransfersPage>(inventory, products, admin());
        transfers->resize(1200, 700);
        on_screen(transfers.get());
        d.window = transfers.get();
        d.search = transfers->product_input;
        d.lines = transfers->send_table;
        d.scans = transfers->send_scans_;
        d.product_of = [lines = d.lines](int row) { return lines->item(row, 0)->data(Qt::UserRole).toLongLong(); };
        const auto spin = [lines = d.lines](int row) { return qobject_cast<FigureSpinBox*>(lines->cellWidget(row, 3)); };
        d.figure = [spin](int row) { return spin(row)->text(); };
        d.to_cell = [spin](int row) {
          spin(row)->setFocus();
          spin(row)->selectAll();
        };
        d.other_fields = {transfers->send_notes};
        steps(d);
        return;
      }
      case Window::Purchase: {
        purchase = std::make_unique<PurchaseInvoiceDialog>(products, std::make_shared<SupplierService>(),
                                                           std::make_shared<PurchaseService>(),
                                                           std::make_shared<CashierService>(), admin());
        on_screen(purchase.get());
        {
          // What is typed as it shows goes to its search, never to an amount.
          Typist hand(purchase->windowHandle(), {QStringLiteral("15")}, 150, 0, false);
          EXPECT_TRUE(QTest::qWaitFor([&] { return hand.done() && purchase->search_input->text() == "15"; }, 10000))
              << purchase->search_input->text().toStdString();
        }
        EXPECT_EQ(purchase->paid_input->text(), QStringLiteral("0.00"));
        purchase->search_input->clear();
        d.window = purchase.get();
        d.search = purchase->search_input;
        d.lines = purchase->items_table;
        d.scans = purchase->product_scans;
        d.product_of = [lines = d.lines](int row) { return cell_id(lines->item(row, 0)); };
        d.figure = cell_figure(d.lines, 2);
        d.to_cell = table_cell(d.lines, 2);
        d.other_fields = {purchase->paid_input, purchase->discount_input, purchase->supplier_search};
        d.picker = purchase->products_table;
        steps(d);
        return;
      }
    }
  }

  // The keys of `texts` from the window system, `gap_ms` apart, each ending
  // in Enter; waits until they are in and the document has `rows` lines
  // with nothing left to add.
  static void type(Document& d, const QStringList& texts, int gap_ms, int rows) {
    Typist typist(d.window->windowHandle(), texts, gap_ms);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return typist.done() && d.lines->rowCount() >= rows && !d.scans->busy(); }, 120000))
        << d.lines->rowCount() << " lines";
    QTest::qWait(200);  // nothing more arrives
  }

  QStringList codes;
  QList<qint64> ids;
  std::unique_ptr<StoppingMainDevice> main_device;
  std::unique_ptr<DelayedLink> link;
  std::unique_ptr<TransfersPage> transfers;
  std::unique_ptr<PurchaseInvoiceDialog> purchase;
};

TEST_P(ScansIntoDocumentsTest, CodesScannedBackToBackIntoTheSearchAndOntoACellAreEachALineInOrder) {
  const bool count = GetParam().window == Window::Count;
  QList<QString> shown;  // the count's figures as saved
  with_document([&](Document& d) {
    d.search->setFocus();
    QString first_figure;
    {
      const Load load(GetParam().busy);
      type(d, codes.mid(0, 10), 5, 10);
      ASSERT_GE(d.lines->rowCount(), 1);
      first_figure = d.figure(0);
      // Ten more onto the first line's quantity.
      d.to_cell(0);
      type(d, codes.mid(10, 10), 5, 20);
      // Three of the first scanned again onto another line's figure: their
      // own lines, raised where the window raises a line, nothing else.
      d.to_cell(5);
      type(d, codes.mid(0, 3), 5, 20);
    }
    QList<qint64> added;
    for (int row = 0; row < d.lines->rowCount(); ++row) added << d.product_of(row);
    EXPECT_EQ(added, ids) << "lines: " << d.lines->rowCount();
    const bool raises = GetParam().window == Window::Purchase || GetParam().window == Window::BranchTransfer;
    for (int row = 0; row < d.lines->rowCount(); ++row) {
      SCOPED_TRACE(row);
      // A count's figure is the line's balance until counted.
      if (count) EXPECT_EQ(d.figure(row), cell(d.lines, row, 2));
      else if (raises && row < 3) EXPECT_DOUBLE_EQ(d.figure(row).toDouble(), first_figure.toDouble() + 1);
      else EXPECT_EQ(d.figure(row), first_figure);
    }
    EXPECT_TRUE(d.search->text().isEmpty()) << d.search->text().toStdString();
    for (QWidget* field : d.other_fields) {
      if (auto* line = qobject_cast<QLineEdit*>(field)) {
        EXPECT_FALSE(line->text().contains(QLatin1Char('2'))) << line->text().toStdString();
      }
      if (auto* notes = qobject_cast<QTextEdit*>(field)) {
        EXPECT_TRUE(notes->toPlainText().isEmpty());
      }
    }
    // A figure typed by hand into a line is that line's.
    d.to_cell(3);
    type(d, {QStringLiteral("7")}, 150, 20);
    EXPECT_EQ(d.figure(3).toDouble(), 7.0) << d.figure(3).toStdString();
    EXPECT_EQ(d.lines->rowCount(), 20);
    if (!count) return;
    for (int row = 0; row < d.lines->rowCount(); ++row) shown << d.figure(row);
    if (link) link->set_delay(0, 0);
    QTest::mouseClick(button(*d.window, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
  });
  if (!count) return;
  if (link) link->set_delay(0, 0);
  ASSERT_EQ(shown.size(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(balance(ids[i], 1), shown[i].toDouble()) << i;
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
  expect_books_check_passes(QStringLiteral("count_of_scans_back_to_back.db"));
}

std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (const Window window : {Window::Count, Window::Transfer, Window::BranchTransfer, Window::Purchase}) {
    all.push_back({window, false});
    all.push_back({window, false, 0, 0, true});
    all.push_back({window, true, 0, 0});
    all.push_back({window, true, 50, 50});
    all.push_back({window, true, 50, 300, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Windows, ScansIntoDocumentsTest, ::testing::ValuesIn(settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return name_of(info.param); });

// Keys typed by hand right after a click on Add, while the purchase editor
// opens on a till (it asks the main device what it shows first): they are
// the editor's, in its search, which has its keyboard; none is lost or
// reaches an amount.
class KeysWhileAnEditorOpensTest : public ScansIntoDocumentsTest {};

TEST_P(KeysWhileAnEditorOpensTest, KeysTypedWhileThePurchaseEditorOpensGoToItsSearch) {
  PurchaseInvoicesPage page(products, std::make_shared<SupplierService>(), std::make_shared<PurchaseService>(),
                            std::make_shared<CashierService>(), admin());
  page.resize(1200, 700);
  page.show();
  QApplication::setActiveWindow(&page);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  const ScopedPrompter real(std::make_shared<Prompter>());  // the editor runs as in the program
  QString searched, paid;
  bool opened = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* editor = qobject_cast<PurchaseInvoiceDialog*>(QApplication::activeModalWidget());
    if (!editor || opened) return;
    opened = true;
    // Well after the last key, read what the editor holds, and close it.
    QTimer::singleShot(1500, editor, [&searched, &paid, editor] {
      searched = editor->search_input->text();
      paid = editor->paid_input->text();
      editor->reject();
    });
  });
  watch.start(10);
  Typist hand(page.windowHandle(), {QStringLiteral("15")}, 150, 40, false);
  QTest::mouseClick(page.add_button, Qt::LeftButton);
  watch.stop();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(hand.done());
  EXPECT_EQ(searched, QStringLiteral("15"));
  EXPECT_EQ(paid, QStringLiteral("0.00"));
}

INSTANTIATE_TEST_SUITE_P(Links, KeysWhileAnEditorOpensTest,
                         ::testing::Values(Setting{Window::Purchase, true, 50, 50}, Setting{Window::Purchase, true, 50, 300}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return name_of(info.param); });

// A product double-clicked in the list: after the codes scanned before it,
// and the product clicked, whatever the answers on their way meanwhile.
class DoubleClickInTheListTest : public ScansIntoDocumentsTest {
 protected:
  static int row_of(QTableWidget* table, const QString& code) {
    for (int row = 0; row < table->rowCount(); ++row)
      if (cell(table, row, 1) == code) return row;
    return -1;
  }
  // As the window system gives it: a click, then the second press.
  static void double_click(QTableWidget* table, int row) {
    const QPoint at = table->visualItemRect(table->item(row, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
  }
  void settle(Document& d, int rows) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.lines->rowCount() >= rows && !d.scans->busy(); }, 20000));
    QTest::qWait(300);  // a line more would come by now
  }
  PacedKeys keys;
};

TEST_P(DoubleClickInTheListTest, AddsTheProductClickedOnceAfterTheCodesScannedBeforeIt) {
  with_document([&](Document& d) {
    ASSERT_NE(d.picker, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_of(d.picker, codes[1]) >= 0; }, 10000));  // the list as it opens
    // Scanned, then clicked in the list half a round trip later: the scan's
    // answer comes while the click's own read of the product is out.
    d.search->setFocus();
    keys.scan(codes[0]);
    QTest::qWait(GetParam().min_ms);
    const int scanned = row_of(d.picker, codes[0]);
    ASSERT_GE(scanned, 0);
    double_click(d.picker, scanned);
    settle(d, 1);
    ASSERT_EQ(d.lines->rowCount(), 1);
    EXPECT_EQ(d.product_of(0), ids[0]);
    if (!link) return;
    // A code typed into the search, its list still on its way: the product
    // clicked in the list shown is the one added.
    d.search->setFocus();
    keys.by_hand(codes[2], false);
    QTest::qWait(2 * kScannerGapMs + 20);  // the search is asked
    const int clicked = row_of(d.picker, codes[1]);
    ASSERT_GE(clicked, 0);
    double_click(d.picker, clicked);
    settle(d, 2);
    ASSERT_EQ(d.lines->rowCount(), 2);
    EXPECT_EQ(d.product_of(1), ids[1]);
  });
}

std::vector<Setting> picked_settings() {
  std::vector<Setting> all;
  for (const Window window : {Window::Count, Window::Transfer, Window::Purchase}) {
    all.push_back({window, false});
    all.push_back({window, true, 50, 50});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Windows, DoubleClickInTheListTest, ::testing::ValuesIn(picked_settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return name_of(info.param); });

}  // namespace
}  // namespace tarnu::testing
