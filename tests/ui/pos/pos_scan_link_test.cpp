// The sale window of a till whose link to the main device (a host program
// over the test's database) delays every packet, as a slow network does. A
// scanner types a code's digits 5 ms apart and Enter, the next code at once;
// a hand types 150 ms a key. The keys come as the window system queues them
// (posted by a thread of their own, stamped when made), so they keep coming
// while the window waits for an answer: every code lands once, in order,
// as the product it names.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/network/client.h"
#include "support/delayed_link.h"
#include "support/forwarding_connection.h"
#include "support/lan_client_mode.h"
#include "support/stopping_main_device.h"
#include "support/typist.h"
#include "ui/pos/pos_dialog_test.h"

namespace tarnu::testing {
namespace {

class PosScanLinkTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    main_device = std::make_unique<StoppingMainDevice>();
    ASSERT_TRUE(get_connection()->is_remote());
  }
  void TearDown() override {
    if (link) link->set_delay(0, 0);
    main_device.reset();
    link.reset();
    PosTest::TearDown();
  }

  // From here on the till reaches the main device through a delaying link
  // (no delay until the test sets one).
  void through_delayed_link() {
    link = std::make_unique<DelayedLink>(main_device_port());
    link->carry_the_pairing();
  }

  std::unique_ptr<PosDialog> open_till() {
    auto dialog = open();
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    dialog->barcode_input->setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return dialog->barcode_input->hasFocus(); }));
    return dialog;
  }

  // The cart's lines as "code x quantity".
  static QStringList cart_lines(PosDialog& dialog) {
    QStringList lines;
    for (int row = 0; row < dialog.invoice_table->rowCount(); ++row)
      lines << cell(dialog, row, 2) + " x " + cell(dialog, row, 4);
    return lines;
  }

  // The codes of the cart's lines, and whether each has quantity 1.
  static QStringList cart_codes(PosDialog& dialog) {
    QStringList codes;
    for (int row = 0; row < dialog.invoice_table->rowCount(); ++row) codes << cell(dialog, row, 2);
    return codes;
  }
  static bool each_one(PosDialog& dialog) {
    for (int row = 0; row < dialog.invoice_table->rowCount(); ++row)
      if (cell(dialog, row, 4) != QStringLiteral("1.000")) return false;
    return true;
  }

  // Scans `codes` and waits until the keys are in and the window is idle.
  static void scan_all(PosDialog& dialog, const QStringList& codes, int expected_rows) {
    Typist typist(dialog.barcode_input, codes, 5);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return typist.done() && dialog.invoice_table->rowCount() >= expected_rows &&
                 dialog.barcode_input->text().isEmpty() && !dialog.scans_pending();
        },
        240000));
    QTest::qWait(300);  // nothing more arrives
  }

  // Codes of 13 digits, one product each, with stock.
  QStringList catalogue(int count) {
    QStringList codes;
    for (int i = 0; i < count; ++i) {
      const QString code = QStringLiteral("6281%1").arg(100000000 + i * 7919, 9, 10, QLatin1Char('0'));
      product(code, QStringLiteral("صنف %1").arg(i), 1, 100);
      codes << code;
    }
    return codes;
  }

  std::unique_ptr<StoppingMainDevice> main_device;
  std::unique_ptr<DelayedLink> link;
};

// A link's delay for each packet, each way: from `min_ms` to `max_ms`.
struct SlowLink {
  int min_ms, max_ms;
};
class PosScanLinkDelayTest : public PosScanLinkTest, public ::testing::WithParamInterface<SlowLink> {};

TEST_P(PosScanLinkDelayTest, ThirtyCodesScannedOneAfterAnotherAreEachAddedOnceInOrder) {
  const QStringList codes = catalogue(30);
  through_delayed_link();
  auto dialog = open_till();
  link->set_delay(GetParam().min_ms, GetParam().max_ms);
  scan_all(*dialog, codes, int(codes.size()));
  link->set_delay(0, 0);
  EXPECT_EQ(cart_codes(*dialog).join(' ').toStdString(), codes.join(' ').toStdString());
  EXPECT_TRUE(each_one(*dialog));
  EXPECT_EQ(dialog->barcode_input->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Delays, PosScanLinkDelayTest,
                         ::testing::Values(SlowLink{0, 0}, SlowLink{10, 10}, SlowLink{25, 25}, SlowLink{50, 50},
                                           SlowLink{150, 150}, SlowLink{50, 300}),
                         [](const ::testing::TestParamInfo<SlowLink>& info) {
                           return std::to_string(info.param.min_ms) + "to" + std::to_string(info.param.max_ms) + "ms";
                         });

// A till that has been selling: three codes scanned one after another
// through a link so slow that the first code's answer is still on its way
// when the last is Entered. Each code is asked about as its Enter comes,
// the last before the first line shows, so the cart is whole one round
// trip after the last key rather than a round trip behind every code
// before it; the lines keep the order of the Enters.
TEST_F(PosScanLinkTest, ACodeScannedWhileEarlierOnesAreAnsweredIsAskedAboutAtOnce) {
  const QStringList codes = catalogue(6);
  struct Watch {
    std::mutex lock;
    std::vector<std::pair<QString, qint64>> asked;  // a code a statement names, when it was sent
  };
  const auto watch = std::make_shared<Watch>();
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  class Watching : public ForwardingConnection {
   public:
    Watching(ConnectionPtr inner, std::shared_ptr<Watch> watch, QStringList codes, std::function<qint64()> now)
        : ForwardingConnection(std::move(inner)),
          watch_(std::move(watch)),
          codes_(std::move(codes)),
          now_(std::move(now)) {}
    Cursor execute(const QString& sql, const QVariantList& p = {}) override {
      // The codes go as one list of texts.
      const QString given = QVariant(p).toStringList().join(' ');
      for (const QString& code : codes_) {
        if (!given.contains('"' + code + '"')) continue;
        std::lock_guard guard(watch_->lock);
        watch_->asked.emplace_back(code, now_());
      }
      return ForwardingConnection::execute(sql, p);
    }

   private:
    std::shared_ptr<Watch> watch_;
    QStringList codes_;
    std::function<qint64()> now_;
  };
  set_remote_connection_factory([watch, codes, now_ms] {
    return ConnectionPtr(
        std::make_unique<Watching>(std::make_unique<network::RemoteConnection>(), watch, codes, now_ms));
  });
  // The channels the first codes opened are taken again as they are.
  const double idle_check = std::exchange(network::client_timeouts().idle_check, 600.0);
  through_delayed_link();
  auto dialog = open_till();
  link->set_delay(200, 200);
  scan_all(*dialog, codes.mid(0, 3), 3);
  dialog->invoice_table->setRowCount(0);
  {
    std::lock_guard guard(watch->lock);
    watch->asked.clear();
  }
  qint64 first_line_ms = -1;
  QObject::connect(dialog->invoice_table->model(), &QAbstractItemModel::rowsInserted, dialog.get(), [&] {
    if (first_line_ms < 0) first_line_ms = now_ms();
  });
  scan_all(*dialog, codes.mid(3), 3);
  link->set_delay(0, 0);
  network::client_timeouts().idle_check = idle_check;
  EXPECT_EQ(cart_codes(*dialog).join(' ').toStdString(), codes.mid(3).join(' ').toStdString());
  EXPECT_TRUE(each_one(*dialog));
  ASSERT_GE(first_line_ms, 0);
  std::lock_guard guard(watch->lock);
  const auto last = std::find_if(watch->asked.begin(), watch->asked.end(),
                                 [&codes](const auto& asked) { return asked.first == codes.last(); });
  ASSERT_NE(last, watch->asked.end());
  EXPECT_LT(last->second, first_line_ms) << "the last code was asked about " << last->second - first_line_ms
                                         << " ms after the first line showed";
  dialog->invoice_table->setRowCount(0);
}

// The shop's own codes (seven digits for ten products, six for ten more, a
// one-character and a twenty-character one) scanned through a delaying link
// on a loaded machine, whose stalls of 60-200 ms fall after the 2nd, 3rd or
// 5th key of some codes: each is the whole code, added once, in order, long
// ones twice; no tail a stall cut off (itself another product's code) adds
// that product. A code not found stays told after the next scan's line and
// is logged.
class PosScanStallTest : public PosScanLinkTest, public ::testing::WithParamInterface<SlowLink> {};

TEST_P(PosScanStallTest, ACodeStalledInsideIsTheWholeCodeAddedOnceInOrder) {
  setup_logger();
  QStringList longs, shorts;
  for (int i = 1; i <= 10; ++i) {
    longs << QString::number(2000000 + i);
    shorts << QString::number(200000 + i);
    product(longs.last(), QStringLiteral("طويل %1").arg(i), 1, 100);
    product(shorts.last(), QStringLiteral("قصير %1").arg(i), 1, 100);
  }
  const QString one = QStringLiteral("7"), twenty = QStringLiteral("20000000000000000099");
  const QString unknown = QStringLiteral("2999999");
  product(one, "تمر", 1, 100);
  product(twenty, "زيت", 1, 100);

  QStringList codes, expected;
  for (int i = 0; i < 10; ++i) {
    codes << longs[i] << shorts[i];
    expected << longs[i] + " x 2.000" << shorts[i] + " x 1.000";
  }
  codes << one << twenty << longs << unknown << one;
  expected << one + " x 2.000" << twenty + " x 1.000";
  // A stall after the 2nd, 3rd or 5th key of three codes in four.
  static constexpr int kAfter[] = {2, 3, 5};
  const auto stall = [](int text, int key) {
    return text % 4 != 3 && key == kAfter[text % 3] ? 60 + (text * 37) % 141 : 0;
  };
  // What a stall leaves of a code is another product's code.
  QStringList tails;
  for (int i = 0; i < codes.size(); ++i) {
    const QString tail = codes[i].mid(kAfter[i % 3]);
    if (i % 4 != 3 && !tail.isEmpty() && !codes.contains(tail) && !tails.contains(tail)) tails << tail;
  }
  for (const QString& tail : tails) product(tail, QStringLiteral("ذيل ") + tail, 1, 100);

  through_delayed_link();
  auto dialog = open_till();
  dialog->clock = nullptr;  // the till's own: its repeat guards read the time that passes
  link->set_delay(GetParam().min_ms, GetParam().max_ms);
  {
    Typist scanner(dialog->barcode_input, codes, 5, 50, true, stall);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return scanner.done() && dialog->invoice_table->rowCount() >= expected.size() &&
                 dialog->barcode_input->text().isEmpty() && !dialog->scans_pending();
        },
        120000));
    QTest::qWait(300);  // nothing more arrives
  }
  link->set_delay(0, 0);
  EXPECT_EQ(cart_lines(*dialog).join(", ").toStdString(), expected.join(", ").toStdString());
  EXPECT_EQ(dialog->barcode_input->text(), QString());
  EXPECT_TRUE(dialog->notice_label->isVisible());
  EXPECT_EQ(dialog->notice_label->text(),
            dialog->tr_text(QStringLiteral("pos.code_not_found"), {{QStringLiteral("code"), unknown}}));
  QFile log(log_dir() + QStringLiteral("/app.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(unknown));
  dialog->invoice_table->setRowCount(0);
  reset_logger_for_tests();
}

INSTANTIATE_TEST_SUITE_P(Delays, PosScanStallTest,
                         ::testing::Values(SlowLink{0, 0}, SlowLink{50, 50}, SlowLink{50, 300}),
                         [](const ::testing::TestParamInfo<SlowLink>& info) {
                           return std::to_string(info.param.min_ms) + "to" + std::to_string(info.param.max_ms) + "ms";
                         });

// A code typed by hand, a key at a time while the live list asks the main
// device about what is typed so far, is added as the product it names,
// never as the product a part of it names.
TEST_F(PosScanLinkTest, ACodeTypedByHandThroughASlowLinkIsTheProductItNames) {
  product("2", "خبز أبيض", 1, 100);
  product("2000006", "حليب طويل الأجل", 4, 100);
  through_delayed_link();
  for (const int delay : {25, 150}) {
    SCOPED_TRACE(delay);
    auto dialog = open_till();
    link->set_delay(delay, delay);
    {
      Typist hand(dialog->barcode_input, {QStringLiteral("2000006")}, 150);
      EXPECT_TRUE(QTest::qWaitFor([&] { return hand.done() && dialog->invoice_table->rowCount() > 0; }, 60000));
      QTest::qWait(300);  // nothing more arrives
    }
    link->set_delay(0, 0);
    EXPECT_EQ(cart_codes(*dialog).join(' ').toStdString(), "2000006");
    EXPECT_EQ(dialog->barcode_input->text(), QString());
    dialog->invoice_table->setRowCount(0);
  }
}

// Codes scanned through a slow link and, while they are answered, a click
// in Paid (landing inside the figure the program wrote there), "20" typed
// by hand and Enter: the lines arriving after the click leave the 20 alone,
// the pad opens with it, and the change shown, and printed with the sale,
// is from it.
TEST_F(PosScanLinkTest, APaidAmountTypedWhileScansAreAnsweredStaysAndTheChangeIsFromIt) {
  const QStringList codes{QStringLiteral("2000001"), QStringLiteral("2000002"), QStringLiteral("2000003")};
  product(codes[0], "أرز", 3.52, 100);
  product(codes[1], "سكر", 3.52, 100);
  product(codes[2], "شاي", 3.55, 100);
  through_delayed_link();
  auto dialog = open_till();
  scan(*dialog, codes[0]);
  ASSERT_EQ(dialog->paid_input->text(), QStringLiteral("3.520"));  // the program's
  link->set_delay(50, 300);
  {
    Typist scanner(dialog->barcode_input, codes.mid(1), 5, 0);
    // The hand, a moment after: its click and keys reach a window that waits.
    QTimer::singleShot(60, dialog.get(), [&dialog] {
      QLineEdit* paid = dialog->paid_input;
      QTest::mouseClick(paid, Qt::LeftButton, {}, paid->rect().center() + QPoint(3, 0));
    });
    QTimer::singleShot(200, dialog.get(), [&dialog] { QTest::keyClick(dialog->paid_input, Qt::Key_2); });
    QTimer::singleShot(350, dialog.get(), [&dialog] { QTest::keyClick(dialog->paid_input, Qt::Key_0); });
    QTimer::singleShot(500, dialog.get(), [&dialog] { QTest::keyClick(dialog->paid_input, Qt::Key_Return); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return scanner.done() && dialog->invoice_table->rowCount() == 3 && dialog->quick_payment_dialog &&
                 dialog->quick_payment_dialog->isVisible();
        },
        60000));
    QTest::qWait(300);  // nothing more arrives
  }
  link->set_delay(0, 0);
  QuickPaymentDialog* pad = dialog->quick_payment_dialog;
  EXPECT_EQ(dialog->total_label->text(), QStringLiteral("10.590"));
  EXPECT_EQ(dialog->paid_input->text(), QStringLiteral("20"));
  EXPECT_EQ(dialog->change_due_label->text(), QStringLiteral("9.410"));
  EXPECT_EQ(pad->paid_value->text(), QStringLiteral("20"));
  // The pad's net is the one it opened with.
  EXPECT_EQ(pad->change_value->text(), dialog->_fmt(20.0 - dialog->_to_float(pad->total_value->text())));

  log->print_choice = PosPrompts::PrintChoice::Print;
  QTest::keyClick(pad->paid_value, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return output->printed.size() == 1; }, 30000));
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_DOUBLE_EQ(output->printed[0].value(QStringLiteral("change")).toDouble(), 9.41);
}

// F2 on a paired till: the checks before the sale asked together, the sale
// sent whole and answered with the stored invoice the till prints, the next
// cart's number and cards asked together. A few requests whatever the
// cart's lines (a request each statement and read once), and the paper is
// the stored sale.
TEST_F(PosScanLinkTest, ASaleFinishedOnAPairedTillAsksTheMainDeviceAFewTimesWhateverItsLines) {
  const QStringList codes = catalogue(20);
  network::register_client_hooks();  // the till's own connection, which sends a document whole
  through_delayed_link();
  log->print_choice = PosPrompts::PrintChoice::Print;
  QMap<int, int> requests;
  for (const int lines : {1, 20}) {
    auto dialog = open_till();
    scan_all(*dialog, codes.mid(0, lines), lines);
    const int before = link->round_trips();
    const qsizetype printed = output->printed.size();
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output->printed.size() == printed + 1 && dialog->invoice_table->rowCount() == 0; }, 30000));
    requests[lines] = link->round_trips() - before;

    const Record paper = output->printed.last();
    const qint64 id = paper.value(QStringLiteral("id")).toLongLong();
    Record stored = SalesService().get_invoice(id);
    for (const char* added : {"printed_by", "change"}) stored.insert(QString::fromLatin1(added), paper.value(added));
    EXPECT_EQ(paper, stored) << lines;
    EXPECT_EQ(paper.value(QStringLiteral("items")).toList().size(), lines);
    EXPECT_EQ(dialog->invoice_no->text(), SalesService().next_invoice_no());
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
  }
  EXPECT_EQ(count("sales_invoices"), 2);
  EXPECT_LE(requests[1], 5);
  EXPECT_EQ(requests[20], requests[1]);
}

// Enter in the empty code field opens the payment pad a moment later; F2
// pressed within that moment sells, and no pad of that sale is left open
// over the next cart, at any link delay.
TEST_F(PosScanLinkTest, APadAskedForRightBeforeTheSaleIsFinishedIsNotLeftOverTheNextCart) {
  const QStringList codes = catalogue(1);
  network::register_client_hooks();
  through_delayed_link();
  log->print_choice = PosPrompts::PrintChoice::Print;
  for (const int delay : {0, 50}) {
    SCOPED_TRACE(delay);
    auto dialog = open_till();
    link->set_delay(delay, delay);
    scan_all(*dialog, codes, 1);
    const qsizetype printed = output->printed.size();
    QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
    QTest::keyClick(dialog->barcode_input, Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output->printed.size() == printed + 1 && dialog->invoice_table->rowCount() == 0; }, 30000));
    QTest::qWait(300);
    EXPECT_FALSE(dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible());
    link->set_delay(0, 0);
  }
}

// The next customer's codes scanned while the sale before waits for the
// write turn another device holds: the sale is stored once, and every code
// lands in the new cart, once, in order; a code scanned again a second
// later, while the sale still waits, is a second unit of its line. Save
// pressed again meanwhile sells nothing more.
struct NextCustomer {
  const char* name;
  struct Burst {
    int start_ms, first, count;  // the catalogue's codes first.. one after another, from start_ms
  };
  std::vector<Burst> scans;
  struct Lines {
    int first, count;
    const char* quantity;
  };
  std::vector<Lines> cart;
  int let_go_ms;  // when the other device lets the write turn go
};
void PrintTo(const NextCustomer& next, std::ostream* out) { *out << next.name; }
class PosScanWriteTurnTest : public PosScanLinkTest, public ::testing::WithParamInterface<NextCustomer> {};

TEST_P(PosScanWriteTurnTest, CodesScannedWhileASaleWaitsForAnotherDevicesWriteTurnLandInTheNextCart) {
  const NextCustomer& next = GetParam();
  const QStringList all = catalogue(31);  // a sale, then the next customer's codes
  QStringList expected;
  for (const NextCustomer::Lines& lines : next.cart)
    for (const QString& code : all.mid(lines.first, lines.count)) expected << code + " x " + lines.quantity;
  const QString code = new_main_device_pairing_code();
  ASSERT_FALSE(code.isEmpty());
  QProcess holder;
  holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  holder.start(QStringLiteral("python3"), {QStringLiteral(TARNU_LOCK_HOLDER), QString::number(main_device_port()), code,
                                           QStringLiteral("holder"), QStringLiteral("1"), QStringLiteral("0.5"),
                                           QStringLiteral("write")});
  const auto next_line = [&holder] {
    while (!holder.canReadLine())
      if (!holder.waitForReadyRead(30000)) return QString();
    return QString::fromUtf8(holder.readLine()).trimmed();
  };
  through_delayed_link();
  auto dialog = open_till();
  dialog->clock = nullptr;  // the till's own: its repeat guards read the time that passes
  scan(*dialog, all[0]);
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  ASSERT_EQ(next_line(), QStringLiteral("paired"));
  ASSERT_EQ(next_line(), QStringLiteral("holding"));
  link->set_delay(10, 10);

  const qint64 holder_pid = holder.processId();
  std::thread let_go([holder_pid, &next] {
    std::this_thread::sleep_for(std::chrono::milliseconds(next.let_go_ms));
    ::kill(static_cast<pid_t>(holder_pid), SIGKILL);
  });
  std::vector<std::unique_ptr<Typist>> scanners;
  for (const NextCustomer::Burst& burst : next.scans)
    scanners.push_back(
        std::make_unique<Typist>(dialog->barcode_input, all.mid(burst.first, burst.count), 5, burst.start_ms));
  // F2 again while the sale waits: its shortcut is off then.
  QTimer::singleShot(800, dialog.get(), [&dialog] { QTest::keyClick(dialog.get(), Qt::Key_F2); });
  QTest::keyClick(dialog.get(), Qt::Key_F2);
  let_go.join();
  holder.waitForFinished(5000);
  const auto all_typed = [&scanners] {
    return std::all_of(scanners.begin(), scanners.end(), [](const auto& scanner) { return scanner->done(); });
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return all_typed() && cart_lines(*dialog) == expected && dialog->barcode_input->text().isEmpty() &&
               !dialog->scans_pending();
      },
      60000));
  QTest::qWait(300);  // nothing more arrives
  link->set_delay(0, 0);

  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_EQ(log->print_questions.size(), 1);
  EXPECT_EQ(cart_lines(*dialog).join(", ").toStdString(), expected.join(", ").toStdString());
  EXPECT_EQ(dialog->barcode_input->text(), QString());
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
  dialog->invoice_table->setRowCount(0);
}

INSTANTIATE_TEST_SUITE_P(
    WriteTurn, PosScanWriteTurnTest,
    ::testing::Values(NextCustomer{"ThirtyCodesAtOnce", {{300, 1, 30}}, {{1, 30, "1.000"}}, 1500},
                      NextCustomer{"OneCodeTwiceASecondApart", {{300, 1, 1}, {1300, 1, 1}}, {{1, 1, "2.000"}}, 2000}),
    [](const ::testing::TestParamInfo<NextCustomer>& info) { return std::string(info.param.name); });

// Codes scanned while the cashier's focus was left on the payment drop-down,
// through a slow link: each is the code field's, added once, in order; no
// Enter of theirs opens the pad or finishes the sale.
TEST_F(PosScanLinkTest, CodesScannedOnThePaymentDropDownThroughASlowLinkAreEachAddedOnceInOrder) {
  const QStringList codes = catalogue(6);
  through_delayed_link();
  auto dialog = open_till();
  dialog->payment_method->setFocus();
  link->set_delay(25, 25);
  {
    Typist scanner(dialog->payment_method, codes, 5);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return scanner.done() && dialog->invoice_table->rowCount() >= codes.size() &&
                                     !dialog->scans_pending(); }, 60000));
    QTest::qWait(300);  // nothing more arrives
  }
  link->set_delay(0, 0);
  EXPECT_EQ(cart_codes(*dialog).join(' ').toStdString(), codes.join(' ').toStdString());
  EXPECT_TRUE(each_one(*dialog));
  EXPECT_FALSE(dialog->quick_payment_dialog && dialog->quick_payment_dialog->isVisible());
  EXPECT_EQ(count("sales_invoices"), 0);
  EXPECT_EQ(dialog->barcode_input->text(), QString());
  dialog->invoice_table->setRowCount(0);
}

// While the sale window waits on the main device it says so itself, in the
// shop's language, and stops saying so once the answer is in. With
// TARNU_SCREENSHOT_DIR set, the window is saved there as it waits.
TEST_F(PosScanLinkTest, TheSaleWindowSaysItselfThatItWaitsOnTheMainDevice) {
  const QStringList codes = catalogue(2);
  through_delayed_link();
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_setting(QStringLiteral("app_language"), QString::fromLatin1(language));
    auto dialog = open_till();
    dialog->resize(1366, 768);
    ASSERT_NE(dialog->link_wait_sign, nullptr);
    EXPECT_FALSE(dialog->link_wait_sign->isVisible());
    link->set_delay(300, 300);
    bool shown = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (shown || !dialog->link_wait_sign->isVisible()) return;
      shown = true;
      if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        dialog->grab().save(QDir(folder).filePath(QStringLiteral("pos_link_wait_%1.png").arg(language)));
      }
    });
    look.start(20);
    scan(*dialog, codes[language[0] == 'a' ? 0 : 1]);
    look.stop();
    link->set_delay(0, 0);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dialog->link_wait_sign->isVisible());
    EXPECT_EQ(dialog->link_wait_sign->text(), dialog->tr_text(QStringLiteral("status.waiting_main_device")));
    EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
    dialog->invoice_table->setRowCount(0);
  }
}

}  // namespace
}  // namespace tarnu::testing
