// Several till processes, each a client device with its own application
// folder, selling against one main-device host process on 127.0.0.1. What
// they stored is read back from the main device's file with the sqlite3
// tool.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/server.h"
#include "network_test_support.h"
#include "support/prepared_db.h"

namespace tarnu::network {
namespace {

constexpr double kOpeningStock = 1000;
constexpr double kCost = 4.25;  // average cost of every product
constexpr double kPrice = 10;   // the tills' unit price, 15 % tax on top

// The next line a process prints; empty when none comes in time.
QString next_line(QProcess& process, int timeout_ms = 60000) {
  while (!process.canReadLine()) {
    if (!process.waitForReadyRead(timeout_ms)) return {};
  }
  return QString::fromUtf8(process.readLine()).trimmed();
}

void say(QProcess& process, const QString& line) { process.write((line + QLatin1Char('\n')).toUtf8()); }

// What the sqlite3 tool prints for `sql` on the main device's file. It
// waits for the lock as the program does: the main device may still be
// writing (a sign-on in line, a killed device's transaction undone).
QString on_main_device(const QString& sql) {
  const testing::ProcessResult result =
      testing::run_process(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), DB_PATH(), sql});
  EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
  return QString::fromUtf8(result.out).trimmed();
}

// The main device's host serving this test's prepared database, and till
// processes paired with it, each with a folder of its own.
class LanTillsTest : public tarnu::testing::PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    local_session([&](Connection& c) {
      for (int n = 1; n <= 3; ++n) {
        const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost, public_sale_price) "
                                                   "VALUES (?, ?, ?, ?)"),
                                    {QStringLiteral("T%1").arg(n), QStringLiteral("صنف %1").arg(n), kCost, kPrice})
                              .lastrowid();
        c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
                                 "VALUES (?, 1, ?, ?)"),
                  {id, kOpeningStock, kOpeningStock});
        products_.push_back(id);
      }
    });
    drop_pooled_connections();
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(QStringLiteral(TARNU_LAN_HOST), {BASE_DIR()});
    const QStringList words = next_line(host_).split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 3) << "the host did not say where it listens";
    port_ = words[0];
    fingerprint_ = words[1];
    code_ = words[2];
  }

  void TearDown() override {
    for (auto& till : tills_) {
      till.process->kill();
      till.process->waitForFinished(5000);
    }
    host_.closeWriteChannel();
    if (!host_.waitForFinished(10000)) host_.kill();
    host_.waitForFinished(5000);
  }

  // A new till, paired with the host by a fresh code.
  QProcess& start_till() {
    if (code_.isEmpty()) {
      say(host_, QStringLiteral("pair"));
      code_ = next_line(host_);
    }
    Till till{std::make_unique<QTemporaryDir>(), std::make_unique<QProcess>()};
    till.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    till.process->start(QStringLiteral(TARNU_LAN_TILL),
                        {till.folder->path(), port_, fingerprint_, code_, QStringLiteral("till-%1").arg(tills_.size() + 1)});
    code_.clear();
    EXPECT_EQ(next_line(*till.process), QStringLiteral("ready"));
    tills_.push_back(std::move(till));
    return *tills_.back().process;
  }

  // The till's lines up to "done".
  static QStringList sales_of(QProcess& till) {
    QStringList lines;
    for (QString line = next_line(till); line != QStringLiteral("done"); line = next_line(till)) {
      if (line.isEmpty()) {
        ADD_FAILURE() << "the till stopped answering";
        break;
      }
      lines << line;
    }
    return lines;
  }

  static QString sell_command(int count, qint64 product, double quantity) {
    return QStringLiteral("sell %1 %2 %3").arg(count).arg(product).arg(quantity);
  }

  // What the main device's file holds of sales, stock and books, checked
  // against `sold` (quantity sold per product) and `sale_ids` (what the
  // tills were told was stored).
  void expect_books_agree(const QMap<qint64, double>& sold, const QSet<qint64>& sale_ids) {
    // Every sale once, numbers unique and without gaps.
    EXPECT_EQ(on_main_device("SELECT COUNT(*), COUNT(DISTINCT invoice_no) FROM sales_invoices"),
              QStringLiteral("%1|%1").arg(sale_ids.size()));
    QSet<qint64> stored;
    for (const QString& id : on_main_device("SELECT id FROM sales_invoices").split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      stored.insert(id.toLongLong());
    EXPECT_EQ(stored, sale_ids);
    QList<qint64> numbers;
    const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    for (const QString& number : on_main_device("SELECT invoice_no FROM sales_invoices").split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      numbers << digits.match(number).captured(1).toLongLong();
    std::sort(numbers.begin(), numbers.end());
    for (qsizetype i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "a gap or a repeat";

    // Stock: the balance and the movements tell the same story as the sales.
    double total_quantity = 0;
    for (qint64 product : products_) {
      const double quantity = sold.value(product);
      total_quantity += quantity;
      EXPECT_EQ(on_main_device(QStringLiteral("SELECT current_balance FROM product_stocks WHERE product_id = %1").arg(product))
                    .toDouble(),
                kOpeningStock - quantity);
      EXPECT_EQ(on_main_device(QStringLiteral("SELECT COALESCE(SUM(quantity), 0) FROM stock_movements "
                                              "WHERE product_id = %1 AND reference_type = 'sales_invoice'")
                                   .arg(product))
                    .toDouble(),
                -quantity);
      EXPECT_EQ(on_main_device(QStringLiteral("SELECT COALESCE(SUM(quantity), 0) FROM sales_invoice_items "
                                              "WHERE product_id = %1")
                                   .arg(product))
                    .toDouble(),
                quantity);
    }

    // Books: one balanced entry per sale, its amounts those of the sale.
    EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM sales_invoices i WHERE (SELECT COUNT(*) FROM journal_entries e "
                             "WHERE e.reference_type = 'sales_invoice' AND e.reference_id = i.id) != 1"),
              "0");
    EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM journal_entries e WHERE e.reference_type = 'sales_invoice' AND "
                             "(SELECT ROUND(SUM(debit) - SUM(credit), 3) FROM journal_items WHERE entry_id = e.id) != 0"),
              "0");
    const double debits = on_main_device("SELECT COALESCE(SUM(i.debit), 0) FROM journal_items i JOIN journal_entries e "
                                         "ON e.id = i.entry_id WHERE e.reference_type = 'sales_invoice'")
                              .toDouble();
    EXPECT_NEAR(debits, total_quantity * (kPrice * 1.15 + kCost), 1e-6);  // cash received and cost of goods
    EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'sales_invoice' AND "
                             "reference_id NOT IN (SELECT id FROM sales_invoices)"),
              "0");
  }

  struct Till {
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QProcess> process;
  };
  std::vector<qint64> products_;
  QProcess host_;
  QString port_, fingerprint_, code_;
  std::vector<Till> tills_;
};

// Records a till's "sold <id> <number>" lines; the others are failures.
void take_sales(const QStringList& lines, QSet<qint64>& ids) {
  for (const QString& line : lines) {
    const QStringList words = line.split(QLatin1Char(' '));
    if (words.value(0) != QStringLiteral("sold")) {
      ADD_FAILURE() << line.toStdString();
      continue;
    }
    EXPECT_FALSE(ids.contains(words[1].toLongLong()));
    ids.insert(words[1].toLongLong());
  }
}

TEST_F(LanTillsTest, SeveralTillsSellAtOnceAndTheBooksAgree) {
  constexpr int kTills = 4, kSalesEach = 8;
  std::vector<QProcess*> tills;
  for (int i = 0; i < kTills; ++i) tills.push_back(&start_till());
  // All tills get their orders before any answer is read: they sell side by side.
  QMap<qint64, double> sold;
  for (int i = 0; i < kTills; ++i) {
    const qint64 product = products_[i % products_.size()];
    const double quantity = i + 1;
    say(*tills[i], sell_command(kSalesEach, product, quantity));
    sold[product] += kSalesEach * quantity;
  }
  QSet<qint64> ids;
  for (QProcess* till : tills) take_sales(sales_of(*till), ids);
  EXPECT_EQ(ids.size(), kTills * kSalesEach);
  expect_books_agree(sold, ids);
}

// A till saves a purchase of a whole delivery, 10,000 lines, while the
// other till keeps selling: its lines go in a few round trips, so it holds
// the write lock well within the limit, and every sale of the other till
// is stored.
TEST_F(LanTillsTest, ALongPurchaseFromATillSavesWhileTheOtherTillKeepsSelling) {
  constexpr int kLines = 10000;
  qint64 supplier = 0, first = 0;
  local_session([&](Connection& c) {
    supplier = c.execute(QStringLiteral("INSERT INTO suppliers (code, name) VALUES ('S1', 'مورد')")).lastrowid();
    for (int n = 0; n < kLines; ++n) {
      const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost) VALUES (?, ?, 4)"),
                                  {QStringLiteral("B%1").arg(n), QStringLiteral("بضاعة %1").arg(n)})
                            .lastrowid();
      if (n == 0) first = id;
      ASSERT_EQ(id, first + n);
    }
  });
  QProcess& buyer = start_till();
  QProcess& seller = start_till();
  say(buyer, QStringLiteral("buy %1 %2 %3").arg(first).arg(kLines).arg(supplier));
  say(seller, sell_command(20, products_[0], 1));
  QSet<qint64> ids;
  take_sales(sales_of(seller), ids);
  const QStringList bought = next_line(buyer, 120000).split(QLatin1Char(' '));
  ASSERT_EQ(bought.value(0), QStringLiteral("bought")) << bought.join(QLatin1Char(' ')).toStdString();
  EXPECT_LT(bought.value(3).toInt(), 50) << "round trips";
  EXPECT_LT(bought.value(2).toDouble(), TX_TOTAL_SECONDS / 4);
  EXPECT_EQ(ids.size(), 20);
  expect_books_agree({{products_[0], 20}}, ids);
  EXPECT_EQ(on_main_device(QStringLiteral("SELECT COUNT(*), SUM(quantity), ROUND(SUM(value), 3) FROM stock_movements "
                                          "WHERE reference_type = 'purchase_invoice' AND reference_id = %1")
                               .arg(bought[1])),
            QStringLiteral("%1|%2.0|%3.0").arg(kLines).arg(2 * kLines).arg(9 * kLines));
  EXPECT_EQ(on_main_device(QStringLiteral("SELECT COUNT(*) FROM products WHERE id >= %1 AND (average_cost <> 4.5 "
                                          "OR last_purchase_cost <> 4.5)")
                               .arg(first)),
            "0");
}

// The main device's file stays locked by another writer beyond its busy
// wait: the sale is refused with the main device's error (its pooled
// channel reaches the session; the busy wait is the main device's, not a
// lost link), and nothing of it is stored, not even its number.
TEST_F(LanTillsTest, SaleRefusedWhileTheMainDeviceStaysBusyLeavesNothing) {
  QProcess& till = start_till();
  QSet<qint64> ids;
  say(till, sell_command(1, products_[0], 1));
  take_sales(sales_of(till), ids);
  ASSERT_EQ(ids.size(), 1);

  ConnectionPtr writer = open_sqlite_connection(DB_PATH());
  writer->execute(QStringLiteral("BEGIN IMMEDIATE"));
  say(till, sell_command(1, products_[0], 4));
  const QStringList refused = sales_of(till);
  writer->rollback();
  writer->close();
  ASSERT_EQ(refused.size(), 1);
  EXPECT_TRUE(refused[0].startsWith(QStringLiteral("refused OperationalError "))) << refused[0].toStdString();
  // Told so in words the screen shows (in English through its key): busy, nothing saved.
  EXPECT_EQ(refused[0].section(' ', 2),
            QStringLiteral("الجهاز الرئيسي مشغول بحفظ آخر ولم يُحفظ شيء — أعد المحاولة بعد قليل"));
  expect_books_agree({{products_[0], 1}}, ids);
  EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM stock_movements"), "1");
  EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'sales_invoice'"), "1");

  // The next sale takes the number the refused one would have had.
  say(till, sell_command(1, products_[0], 2));
  take_sales(sales_of(till), ids);
  expect_books_agree({{products_[0], 3}}, ids);
}

// A till killed while its sale's transaction is open on the main device
// (every statement sent, the commit not): the main device sees the link
// end, rolls back and frees the write lock, so the next till's sale goes
// through within the busy wait, and nothing of the killed sale is stored.
TEST_F(LanTillsTest, TillKilledInsideASaleLeavesNothingAndBlocksNoOne) {
  QProcess& killed = start_till();
  QProcess& other = start_till();
  QSet<qint64> ids;
  say(other, sell_command(1, products_[0], 2));  // its channel is open before the lock is taken
  take_sales(sales_of(other), ids);
  say(killed, QStringLiteral("hold %1 5").arg(products_[1]));
  ASSERT_EQ(next_line(killed), QStringLiteral("inside"));
  EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM sales_invoices"), "1");  // not committed
  // The other till's sale waits on the main device for the write lock the
  // killed sale holds.
  say(other, sell_command(1, products_[0], 2));
  EXPECT_FALSE(other.waitForReadyRead(500));
  killed.kill();  // SIGKILL
  ASSERT_TRUE(killed.waitForFinished(5000));

  take_sales(sales_of(other), ids);
  ASSERT_EQ(ids.size(), 2);
  expect_books_agree({{products_[0], 4}}, ids);
  EXPECT_EQ(on_main_device(QStringLiteral("SELECT COUNT(*) FROM stock_movements WHERE product_id = %1").arg(products_[1])),
            "0");
}

// A second paired device keeps taking the write lock and never lets go:
// each of its sessions begins, writes and then only reads every two
// seconds, and takes the lock again in a new session as soon as the main
// device ends the last, three sessions at a time. The till still sells,
// each sale within the lock's limit and a few seconds; a new till pairs,
// signs on and sells; nothing the holder wrote is kept.
class LanTillsHolderTest : public LanTillsTest {
 protected:
  static constexpr double kLimit = 2.5;
  // The main device's limit on holding the write lock; 0 keeps its own.
  virtual double limit() const { return kLimit; }
  void SetUp() override {
    if (limit() > 0) qputenv("TARNU_LAN_HOST_TX_TOTAL", QByteArray::number(limit()));
    LanTillsTest::SetUp();
    qunsetenv("TARNU_LAN_HOST_TX_TOTAL");
  }
  void TearDown() override {
    holder_.kill();
    holder_.waitForFinished(5000);
    LanTillsTest::TearDown();
  }
  // Pairs the holder and waits until it holds the lock; it then reads (or
  // writes) every `every` seconds in each of its `sessions`.
  void start_holder(int sessions = 3, double every = 2, const QString& mode = QStringLiteral("read")) {
    say(host_, QStringLiteral("pair"));
    holder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder_.start(QStringLiteral("python3"),
                  {testing::test_file(QStringLiteral("lock_holder.py")), port_, next_line(host_), QStringLiteral("holder"),
                   QString::number(sessions), QString::number(every), mode});
    ASSERT_EQ(next_line(holder_, 30000), QStringLiteral("paired"));
    ASSERT_EQ(next_line(holder_, 30000), QStringLiteral("holding"));
  }
  // Three sales, one after the other, each stored within `seconds`.
  static void sell_each_within(QProcess& till, const QString& command, double seconds, QSet<qint64>& ids) {
    QElapsedTimer timer;
    for (int i = 0; i < 3; ++i) {
      timer.start();
      say(till, command);
      take_sales(sales_of(till), ids);
      EXPECT_LT(timer.elapsed(), seconds * 1000) << "sale " << i;
    }
  }
  QProcess holder_;
};

TEST_F(LanTillsHolderTest, TillsKeepSellingWhileAnotherDeviceKeepsTakingTheWriteLock) {
  QProcess& till = start_till();
  QSet<qint64> ids;
  say(till, sell_command(1, products_[0], 1));  // its channel is open before the lock is taken
  take_sales(sales_of(till), ids);

  ASSERT_NO_FATAL_FAILURE(start_holder());

  sell_each_within(till, sell_command(1, products_[0], 1), kLimit + 3, ids);
  QElapsedTimer timer;
  timer.start();
  QProcess& newcomer = start_till();  // pairing, then the hello that writes its last sign-on
  say(newcomer, sell_command(1, products_[1], 1));
  take_sales(sales_of(newcomer), ids);
  // Its pairing and its sale each wait one turn at most.
  EXPECT_LT(timer.elapsed(), (3 * kLimit + 5) * 1000);
  EXPECT_EQ(ids.size(), 5);

  // The holder was ended again and again, and took the lock anew each time.
  holder_.kill();
  holder_.waitForFinished(5000);
  EXPECT_GE(QString::fromUtf8(holder_.readAllStandardOutput()).count(QStringLiteral("ended")), 3);
  expect_books_agree({{products_[0], 4}, {products_[1], 1}}, ids);
  EXPECT_NE(on_main_device("SELECT store_name FROM store_settings WHERE id = 1"), QStringLiteral("held"));
  // Its sign-on is written in a turn of its own, which may still be in line
  // behind the holder when the sale is done: written once the lock is free.
  QElapsedTimer written;
  written.start();
  while (on_main_device("SELECT COUNT(*) FROM lan_devices WHERE device_id = 'till-2' AND last_seen_at IS NOT NULL") !=
             QStringLiteral("1") &&
         written.elapsed() < 10000)
    QThread::msleep(200);
  EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM lan_devices WHERE device_id = 'till-2' AND last_seen_at IS NOT NULL"),
            "1");
}

// A device that keeps writing well inside the quiet limit is ended at the
// limit all the same, each time it takes the lock anew: each of the till's
// sales is stored within the limit and a few seconds.
TEST_F(LanTillsHolderTest, ADeviceThatKeepsWritingIsEndedAtTheLimit) {
  QProcess& till = start_till();
  QSet<qint64> ids;
  say(till, sell_command(1, products_[0], 1));  // its channel is open before the lock is taken
  take_sales(sales_of(till), ids);

  ASSERT_NO_FATAL_FAILURE(start_holder(1, 0.5, QStringLiteral("write")));
  sell_each_within(till, sell_command(1, products_[0], 1), kLimit + 5, ids);
  holder_.kill();
  holder_.waitForFinished(5000);
  // The first sale came while the holder held the lock and was writing.
  EXPECT_GE(QString::fromUtf8(holder_.readAllStandardOutput()).count(QStringLiteral("ended")), 1);
  expect_books_agree({{products_[0], 4}}, ids);
  EXPECT_NE(on_main_device("SELECT store_name FROM store_settings WHERE id = 1"), QStringLiteral("held"));
}

// A till whose sale stays open past the main device's limit, its commit
// coming late: the main device undoes it and the till hears why, as a
// refusal of the main device, not as a lost link; nothing of it is kept,
// and its next sale takes the number.
TEST_F(LanTillsHolderTest, ASaleStillOpenAtTheLimitIsUndoneAndTheTillToldWhy) {
  QProcess& till = start_till();
  QSet<qint64> ids;
  say(till, sell_command(1, products_[0], 1));
  take_sales(sales_of(till), ids);
  qputenv("TARNU_LAN_TILL_LATE", QByteArray::number(kLimit + 5));
  QProcess& slow = start_till();
  qunsetenv("TARNU_LAN_TILL_LATE");
  say(slow, sell_command(1, products_[0], 2));
  const QStringList late = sales_of(slow);
  ASSERT_EQ(late.size(), 1);
  EXPECT_EQ(late[0], QStringLiteral("refused OperationalError أُلغيت العملية لأنها أبقت قاعدة البيانات مقفلة أكثر من "
                                    "%1 ثانية، ولم يُحفظ منها شيء")
                         .arg(kLimit));
  say(till, sell_command(1, products_[0], 3));
  take_sales(sales_of(till), ids);
  expect_books_agree({{products_[0], 4}}, ids);
}

// A holder that writes every two seconds, against the main device's real
// limit: a till's sale is its invoice and then its activity row, each a
// write of its own; the second follows the first in the same turn, so each
// sale waits for one hold of the other device at most.
class LanTillsRealLimitTest : public LanTillsHolderTest {
 protected:
  double limit() const override { return 0; }
};

TEST_F(LanTillsRealLimitTest, EachSaleWaitsForOneHoldOfADeviceThatKeepsTakingTheLock) {
  QProcess& till = start_till();
  QSet<qint64> ids;
  say(till, QStringLiteral("checkout 1 %1 1").arg(products_[0]));  // its channel is open before the lock is taken
  take_sales(sales_of(till), ids);

  ASSERT_NO_FATAL_FAILURE(start_holder(3, 2, QStringLiteral("write")));

  sell_each_within(till, QStringLiteral("checkout 1 %1 1").arg(products_[0]), TX_TOTAL_SECONDS + 5, ids);
  EXPECT_EQ(ids.size(), 4);
  expect_books_agree({{products_[0], 4}}, ids);
  EXPECT_EQ(on_main_device("SELECT COUNT(*) FROM activity_logs WHERE entity_type = 'فاتورة مبيعات'"), "4");
}

// Strangers on the shop's network hold connections open: slowly sending
// TLS bytes, or plain TCP sending nothing, from four addresses, more of
// them than the server takes at once, reopened as they drop. The paired
// till keeps selling, a new till pairs and sells, and no stranger holds its
// connection past the handshake's limit, however it trickles.
class LanTillsFloodTest : public LanTillsTest {
 protected:
  void SetUp() override {
    qputenv("TARNU_LAN_HOST_LIMITS", "3 4");
    LanTillsTest::SetUp();
    qunsetenv("TARNU_LAN_HOST_LIMITS");
  }
  void TearDown() override {
    flood_.kill();
    flood_.waitForFinished(5000);
    LanTillsTest::TearDown();
  }
  QProcess flood_;
};

TEST_F(LanTillsFloodTest, TillsAreServedWhileStrangersHoldConnections) {
  QProcess& paired = start_till();
  flood_.start(QStringLiteral("python3"), {testing::test_file(QStringLiteral("slow_peers.py")), port_,
                                          "127.0.0.2:12:drip", "127.0.0.3:12:silent", "127.0.0.4:12:drip",
                                          "127.0.0.5:12:silent"});
  ASSERT_EQ(next_line(flood_, 30000), QStringLiteral("flooding"));

  QSet<qint64> ids;
  for (int round = 0; round < 3; ++round) {
    say(paired, sell_command(3, products_[0], 1));
    take_sales(sales_of(paired), ids);
  }
  QProcess& newcomer = start_till();  // a new connection: pairing, then its hello
  say(newcomer, sell_command(3, products_[1], 1));
  take_sales(sales_of(newcomer), ids);
  EXPECT_EQ(ids.size(), 12);
  expect_books_agree({{products_[0], 9}, {products_[1], 3}}, ids);

  // Every drop came at the handshake's limit (3 s) from the accept, the
  // trickling ones included; connections refused outright drop at once.
  QStringList drops;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 8000) {
    const QString line = next_line(flood_, 1000);
    if (line.startsWith(QStringLiteral("dropped"))) drops << line;
  }
  bool trickle_dropped = false;
  for (const QString& drop : drops) {
    const double alive = drop.section(' ', 2).toDouble();
    EXPECT_LT(alive, 5.0) << drop.toStdString();
    trickle_dropped = trickle_dropped || (drop.section(' ', 1, 1) == QLatin1String("drip") && alive >= 2.5);
  }
  EXPECT_TRUE(trickle_dropped) << drops.join(" | ").toStdString();
}

}  // namespace
}  // namespace tarnu::network
