// A main branch M and a secondary branch S, each in its own process (the
// branch driver), moving stock through the fake cloud: every quantity leaves
// and arrives, or comes back, exactly once, also when runs meet, and the
// books of each branch hold the value of its stock after every step.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "accounting_pos/database/connection.h"
#include "repositories/books_check.h"
#include "support/driver_process.h"
#include "support/fake_cloud_server.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;

const QString kKey = QStringLiteral("shop-key");

// Two installations, each driven in its own process, on one cloud account.
class BranchProcesses : public ::testing::Test {
 protected:
  // The account goes in first because each driver is handed this server's address and key when it
  // prepares its branch.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    server_.add_account(kKey);
    for (const char* branch : {"M", "S"}) ok(branch, {"prepare", server_.url(), kKey});
  }

  // Has to match where the driver keeps its database under the directory that start() passes,
  // because exec() and value() open that same file from the test process.
  QString db_path(const QString& branch) const { return root_.filePath(branch) + "/data/accounting_pos.sqlite3"; }
  // Separate from finish() so that a test can have several runs under way at once. The driver gets
  // the branch's directory and the server's CA file first, then the command and its arguments; the
  // caller owns the process.
  std::unique_ptr<QProcess> start(const QString& branch, const QStringList& arguments) {
    return testing::start_driver(QStringLiteral(TARNU_BRANCH_DRIVER),
                                 QStringList{root_.filePath(branch), server_.ca_file()} + arguments);
  }
  static QJsonObject finish(QProcess& process) { return testing::finish_driver(process); }
  // The temporary unique_ptr lives to the end of the full expression, so the process still exists
  // while finish() reads its reply.
  QJsonObject run(const QString& branch, const QStringList& arguments) { return finish(*start(branch, arguments)); }
  // Expects success but does not stop the test, since a function that returns a value cannot use
  // ASSERT. After a failure the missing "result" reads as an undefined value, and toObject() or
  // toInt() on it gives an empty object or 0, so later failures in the same test may only follow
  // from this one.
  QJsonValue ok(const QString& branch, const QStringList& arguments) {
    const QJsonObject reply = run(branch, arguments);
    EXPECT_TRUE(reply.value("ok").toBool()) << branch.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                                            << QJsonDocument(reply).toJson().data();
    return reply.value("result");
  }
  // The counterpart of ok(): the command has to fail, and the message is returned so that the test
  // can compare its exact wording.
  QString refusal(const QString& branch, const QStringList& arguments) {
    const QJsonObject reply = run(branch, arguments);
    EXPECT_FALSE(reply.value("ok").toBool()) << arguments.join(' ').toStdString();
    return reply.value("message").toString();
  }
  // Works on a short connection of its own. Commit and close come before the return, so the next
  // driver process sees the change and finds no lock left by the test.
  void exec(const QString& branch, const QString& script) {
    ConnectionPtr c = open_sqlite_connection(db_path(branch));
    c->execute_script(script);
    c->commit();
    c->close();
  }
  // The scalar is copied out before the connection closes, so the result does not depend on it.
  QVariant value(const QString& branch, const QString& sql) {
    ConnectionPtr c = open_sqlite_connection(db_path(branch));
    const QVariant v = c->execute(sql).scalar();
    c->close();
    return v;
  }
  // A null answer would read as 0 here, so a test expecting 0 could not tell an empty balance from
  // an absent one.
  double balance(const QString& branch, int product, int warehouse) {
    return value(branch, QStringLiteral("SELECT current_balance FROM product_stocks WHERE product_id = %1 AND "
                                        "warehouse_id = %2")
                             .arg(product)
                             .arg(warehouse))
        .toDouble();
  }
  // Joins both columns so that one comparison covers the state and whether the stock effect
  // stands. At the sender "received|1" means the goods stay out, while "rejected|0" and
  // "cancelled|0" mean they came back.
  QString status(const QString& branch, const QString& uid) {
    return value(branch, "SELECT status || '|' || stock_applied FROM branch_transfers WHERE transfer_uid = '" + uid + "'")
        .toString();
  }
  // Counts rows, one per transfer line, not quantities. A three-line transfer applied twice would
  // read 6 instead of 3 even if the balances were later corrected.
  int moves(const QString& branch, const QString& type) {
    return value(branch, "SELECT COUNT(*) FROM stock_movements WHERE movement_type = '" + type + "'").toInt();
  }
  // Holds both installations, one subdirectory per branch, and is removed with the fixture.
  QTemporaryDir root_;
  FakeCloudServer server_;
  // Set by TwoBranches::SetUp() from S's registration reply; M addresses its transfers to this
  // code.
  QString s_code_;
};

// Starts each test from two registered branches with the same four products. M holds 10, 20 and 5
// of the first three in warehouse 1, and S has a warehouse 2 to receive into. TearDown() checks
// stock and ledger again, so a test that leaves them out of step fails even if its own
// expectations passed.
class TwoBranches : public BranchProcesses {
 protected:
  void SetUp() override {
    BranchProcesses::SetUp();
    // M registers before S: the first branch on the account becomes the main one, as the catalogue
    // test below checks, and S then takes its products from M.
    ok("M", {"register", "الرئيسي"});
    s_code_ = ok("S", {"register", "فرع جدة"}).toObject().value("code").toString();
    // Opening and current balance are equal because no movement explains a difference, and
    // TearDown() would report one. Product 504 gets no stock row; the tests that use it buy it
    // first, so its cost is known.
    exec("M",
         "INSERT INTO products (id, code, name_ar) VALUES (501, 'A', 'سكر'), (502, 'B', 'أرز'), (503, 'C', 'شاي'), "
         "(504, 'D', 'هيل');"
         "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) VALUES "
         "(501, 1, 10, 10), (502, 1, 20, 20), (503, 1, 5, 5)");
    exec("S", "INSERT INTO warehouses (id, name) VALUES (2, 'مستودع جدة')");
    // The order matters: M's run puts the products in the cloud, and only then can S's run fetch
    // them.
    for (const char* branch : {"M", "S"}) {
      const QJsonObject run = ok(branch, {"full"}).toObject();
      ASSERT_EQ(run.value("status").toString(), QStringLiteral("success")) << run.value("message").toString().toStdString();
      ASSERT_TRUE(run.value("warnings").toArray().isEmpty()) << QJsonDocument(run).toJson().data();
    }
    // Stops here if the catalogue did not arrive whole, before a transfer fails for that reason.
    // The ordered subquery fixes the order in which group_concat sees the rows.
    ASSERT_EQ(value("S", "SELECT group_concat(id || name_ar, ',') FROM (SELECT * FROM products ORDER BY id)"),
              QVariant(QStringLiteral("501سكر,502أرز,503شاي,504هيل")));
  }
  void TearDown() override {
    // Every balance is its opening plus its movements, and the books balance.
    books("end");
    for (const char* branch : {"M", "S"}) {
      // For product 502 at M after one send: current 16.5, opening 20, movements -3.5, and 16.5 -
      // 20 + 3.5 is 0. The tolerance absorbs the binary remainder of summed fractions.
      EXPECT_EQ(value(branch, "SELECT COUNT(*) FROM product_stocks s WHERE abs(s.current_balance - s.opening_balance - "
                              "(SELECT coalesce(sum(m.quantity), 0) FROM stock_movements m WHERE m.product_id = "
                              "s.product_id AND m.warehouse_id = s.warehouse_id)) > 1e-9")
                    .toInt(),
                0)
          << branch;
      // The coalesce lets a branch without any journal line pass, as 0 against 0; a bare sum would
      // give NULL.
      EXPECT_EQ(value(branch, "SELECT abs(coalesce(sum(debit), 0) - coalesce(sum(credit), 0)) < 1e-9 FROM journal_items")
                    .toInt(),
                1)
          << branch;
    }
  }

  // Three lines from M's warehouse 1 to S.
  QString send(bool expect_sent = true) {
    // Leaves M with 8, 16.5 and 4 of the three products.
    const QJsonObject sent =
        ok("M", {"send", s_code_, "1",
                 R"([{"product_id": 501, "product_name": "سكر", "quantity": 2},
                     {"product_id": 502, "product_name": "أرز", "quantity": 3.5},
                     {"product_id": 503, "product_name": "شاي", "quantity": 1}])"})
            .toObject();
    // "sent" is false when the push got no confirmation. The transfer still exists at M then, and
    // its uid is returned for the test to follow.
    EXPECT_EQ(sent.value("sent").toBool(), expect_sent);
    return sent.value("transfer_uid").toString();
  }
  // books_check.sql reads 0.000 on every line of both databases.
  void books(const QString& step) {
    for (const QString branch : {"M", "S"}) {
      // Names branch and step in a failure, since one test calls this many times.
      SCOPED_TRACE((branch + " after " + step).toStdString());
      // Each test its own copy: the two-branch tests run at the same time.
      const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
      testing::expect_books_check_passes("transfer_books_" + test + "_" + branch + ".sqlite3", db_path(branch));
    }
  }
  // What 1301 and the inter-branch account hold at one branch.
  double posted(const QString& branch, const QString& code) {
    // Debit less credit, so a credit balance reads negative: after S receives goods worth 9.34,
    // its 1501 reads -9.34.
    return value(branch, "SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i JOIN accounts a ON "
                         "a.id = i.account_id WHERE a.code = '" + code + "'")
        .toDouble();
  }
  // Sends product 504 alone, the one whose cost the value tests follow. The quantity is written
  // into the JSON as a plain number, such as 2.5.
  QString send_one(double quantity, bool expect_sent = true) {
    const QJsonObject sent =
        ok("M", {"send", s_code_, "1",
                 QStringLiteral(R"([{"product_id": 504, "product_name": "هيل", "quantity": %1}])").arg(quantity)})
            .toObject();
    EXPECT_EQ(sent.value("sent").toBool(), expect_sent);
    return sent.value("transfer_uid").toString();
  }
  // Compares with the balances SetUp() inserted. Plain equality is enough because the quantities
  // sent (2, 3.5 and 1) have exact binary forms, so taking them out and putting them back leaves
  // no remainder.
  bool m_stock_is_home() {
    return balance("M", 501, 1) == 10 && balance("M", 502, 1) == 20 && balance("M", 503, 1) == 5;
  }

};

// The undisturbed journey: send, import, receive, and the sender learning of it. Further syncs on
// both sides and a second receipt then show that repeating a step moves nothing.
TEST_F(TwoBranches, SentReceivedAndClosedEachQuantityMovingOncePerSide) {
  const QString uid = send();
  // 20 less the 3.5 sent: the stock leaves on sending, not on receipt.
  EXPECT_DOUBLE_EQ(balance("M", 502, 1), 16.5);
  // S's full run pulls the catalogue, then imports the transfer.
  const QJsonObject s_run = ok("S", {"full"}).toObject();
  EXPECT_EQ(s_run.value("pulled").toObject().value("incoming_transfers").toInt(), 1)
      << QJsonDocument(s_run).toJson().data();
  // The sender's name and the item names travel with the transfer, so S can show them from its own
  // copy.
  EXPECT_EQ(value("S", "SELECT other_branch_name FROM branch_transfers").toString(), QStringLiteral("الرئيسي"));
  EXPECT_TRUE(value("S", "SELECT items_json FROM branch_transfers").toString().contains(QStringLiteral("أرز")));
  // The 2 is S's own warehouse; the sender does not choose where the goods are put.
  ok("S", {"receive", uid, "2"});
  EXPECT_EQ(status("S", uid), QStringLiteral("received|1"));
  EXPECT_DOUBLE_EQ(balance("S", 502, 2), 3.5);
  EXPECT_EQ(value("S", "SELECT resolved_by FROM branch_transfers").toString(), QStringLiteral("أمين المستودع"));

  // M learns it from its full run; the stock stays out.
  const QJsonObject run = ok("M", {"full"}).toObject();
  EXPECT_TRUE(run.value("warnings").toArray().isEmpty());
  EXPECT_EQ(status("M", uid), QStringLiteral("received|1"));
  EXPECT_DOUBLE_EQ(balance("M", 502, 1), 16.5);
  // The full run has already closed M's copy, so a further sync finds nothing to change.
  EXPECT_EQ(ok("M", {"sync"}).toObject().value("updated").toInt(), 0);
  ok("S", {"sync"});
  // Three lines give three rows out at M and three in at S. Nothing came back, so there is no
  // return row.
  EXPECT_EQ(moves("M", "branch_transfer_out"), 3);
  EXPECT_EQ(moves("M", "branch_transfer_return"), 0);
  EXPECT_EQ(moves("S", "branch_transfer_in"), 3);
  // The refusal names the present state, so the user learns that the goods were already received.
  EXPECT_EQ(refusal("S", {"receive", uid, "2"}), QStringLiteral("الحالة الحالية: تم الاستلام"));
}

TEST_F(TwoBranches, TheValueMovesWithTheGoodsAndBothBooksHoldAfterEveryStep) {
  // Ten units at 2.3349 come to 23.349, which is posted as 23.35. The average that follows is
  // 23.35 / 10 = 2.335, not the typed price, and all the amounts below derive from it.
  ok("M", {"purchase", "504", "1", "10", "2.3349"});
  books("the purchase");
  EXPECT_NEAR(posted("M", "1301"), 23.35, 1e-9);

  // Sent: out of 1301 at the average, into the inter-branch account.
  const QString received = send_one(4);
  books("sending 4");
  // Four units at 2.335 are worth 9.34: 23.35 - 9.34 = 14.01 stays in 1301, and the 9.34 waits in
  // 1501.
  EXPECT_NEAR(posted("M", "1301"), 14.01, 1e-9);
  EXPECT_NEAR(posted("M", "1501"), 9.34, 1e-9);
  ok("S", {"sync"});
  books("importing it");
  ok("S", {"receive", received, "2"});
  books("receiving it");
  // S books the value M sent, with the opposite sign in 1501, so the two branches' inter-branch
  // balances add up to 0.
  EXPECT_NEAR(posted("S", "1301"), 9.34, 1e-9);
  EXPECT_NEAR(posted("S", "1501"), -9.34, 1e-9);
  // 9.34 over 4 units. S never bought the product, so its cost can only come from the transfer.
  EXPECT_NEAR(value("S", "SELECT average_cost FROM products WHERE id = 504").toDouble(), 2.335, 1e-9);
  ok("M", {"sync"});
  books("the sender learning of it");
  EXPECT_EQ(status("M", received), QStringLiteral("received|1"));

  // Rejected: the goods come back to M with what they took out.
  const QString rejected = send_one(2.5);
  books("sending 2.5");
  ok("S", {"sync"});
  ok("S", {"reject", rejected});
  books("rejecting it");
  // Rejecting changes S and the cloud; M's stock and value return only when M syncs.
  ok("M", {"sync"});
  books("its return");
  EXPECT_EQ(status("M", rejected), QStringLiteral("rejected|0"));
  // 2.5 units at 2.335 are 5.8375, which is not a whole hundredth. Both accounts must still return
  // to their earlier figures, so the return has to reverse what the send posted.
  EXPECT_NEAR(posted("M", "1301"), 14.01, 1e-9);
  EXPECT_NEAR(posted("M", "1501"), 9.34, 1e-9);

  // Cancelled in transit.
  const QString cancelled = send_one(6);
  books("sending the rest");
  // The last 6 units take the remaining 14.01 with them. An empty warehouse must leave 1301 at
  // zero, without a rounding remainder.
  EXPECT_NEAR(posted("M", "1301"), 0, 1e-9);
  // S imports the transfer before M cancels it, so S holds an open copy that its next sync has to
  // close.
  ok("S", {"sync"});
  ok("M", {"cancel", cancelled});
  books("cancelling it");
  ok("S", {"sync"});
  books("the receiver learning of it");
  EXPECT_EQ(status("M", cancelled), QStringLiteral("cancelled|0"));
  EXPECT_EQ(status("S", cancelled), QStringLiteral("cancelled|0"));
  EXPECT_NEAR(posted("M", "1301"), 14.01, 1e-9);
  // 6 at M and 4 at S account for the 10 bought.
  EXPECT_DOUBLE_EQ(balance("M", 504, 1), 6);
  EXPECT_DOUBLE_EQ(balance("S", 504, 2), 4);
}

// Goods an earlier version sent took nothing out of 1301, which still holds
// them at the average they left at. A purchase moves the average while they
// are away; cancelled, they come back at what 1301 holds for them, and the
// stock is worth exactly what 1301 holds.
TEST_F(TwoBranches, GoodsAnEarlierVersionSentComeBackAtWhatTheBooksStillHoldForThem) {
  ok("M", {"purchase", "504", "1", "10", "2.3349"});
  const QString away = send_one(4);
  // Recreates the older data by clearing the movement's value and removing the transfer's journal
  // entry. The items go first, because they are found through the entries that the last statement
  // deletes.
  exec("M", "UPDATE stock_movements SET value = NULL WHERE movement_type = 'branch_transfer_out';"
            "DELETE FROM journal_items WHERE entry_id IN (SELECT id FROM journal_entries "
            "WHERE reference_type = 'branch_transfer');"
            "DELETE FROM journal_entries WHERE reference_type = 'branch_transfer'");
  // Six more at 4.1 add 24.6 to 1301, which still carries 23.35 for the first ten, including the
  // four that are away.
  ok("M", {"purchase", "504", "1", "6", "4.1"});
  EXPECT_GT(value("M", "SELECT average_cost FROM products WHERE id = 504").toDouble(), 2.5) << "the average moved";
  ok("M", {"cancel", away});
  EXPECT_EQ(status("M", away), QStringLiteral("cancelled|0"));
  // 10 + 6: the four that were away are back among them.
  EXPECT_DOUBLE_EQ(balance("M", 504, 1), 16);
  books("the cancel");
  // The other three products were inserted without a cost, so this sum is the value of product 504
  // alone.
  const double stock_value =
      value("M", "SELECT SUM(s.current_balance * p.average_cost) FROM product_stocks s JOIN products p ON "
                 "p.id = s.product_id")
          .toDouble();
  // The tolerance is wider here because the stock side multiplies an average. 47.95 over 16 units
  // is 2.996875; kept to four decimals, 2.9969 would give 47.9504, which is 0.0004 off.
  EXPECT_NEAR(posted("M", "1301"), stock_value, 5e-4);
  EXPECT_NEAR(posted("M", "1301"), 23.35 + 24.6, 1e-9);
  // The send left nothing in 1501 once its entry was removed, so the cancel must not post a return
  // against it.
  EXPECT_NEAR(posted("M", "1501"), 0, 1e-9);
}

// Three ways for goods to come back: rejected by S, cancelled after S imported them, and cancelled
// while M does not know that the cloud has them. M's stock is checked after each one.
TEST_F(TwoBranches, RejectedAndCancelledTransfersComeBackOnce) {
  // Rejected at S: back at M with its next run, once.
  const QString rejected = send();
  ok("S", {"sync"});
  ok("S", {"reject", rejected});
  // One transfer changes in this sync. The sync after it would show a second return if M did not
  // remember that the first was done.
  EXPECT_EQ(ok("M", {"sync"}).toObject().value("updated").toInt(), 1);
  ok("M", {"sync"});
  EXPECT_EQ(status("M", rejected), QStringLiteral("rejected|0"));
  EXPECT_TRUE(m_stock_is_home());

  // Cancelled while in the cloud: S's copy closes, and can no longer be received.
  const QString sent = send();
  ok("S", {"sync"});
  ok("M", {"cancel", sent});
  EXPECT_TRUE(m_stock_is_home());
  EXPECT_EQ(ok("S", {"sync"}).toObject().value("updated").toInt(), 1);
  EXPECT_EQ(status("S", sent), QStringLiteral("cancelled|0"));
  // S's copy was closed by its sync, so receiving it fails with the cancelled state and adds no
  // stock.
  EXPECT_EQ(refusal("S", {"receive", sent, "2"}), QStringLiteral("الحالة الحالية: ملغى"));

  // Cancelled while pending after a push that timed out once the cloud had it.
  server_.drop_transfer_sends(1);
  const QString pending = send(false);
  ok("M", {"cancel", pending});
  // M believes the transfer is unsent, yet its cancel has to reach the cloud's copy. Otherwise S
  // would import goods that are already back in M's stock.
  EXPECT_EQ(server_.transfer(kKey, pending).value("status").toString(), QStringLiteral("cancelled"));
  EXPECT_EQ(ok("S", {"sync"}).toObject().value("incoming").toInt(), 0);
  EXPECT_TRUE(m_stock_is_home());
  ok("M", {"sync"});
  // Three transfers of three lines, each returned once, make 9 rows.
  EXPECT_EQ(moves("M", "branch_transfer_return"), 9);
  EXPECT_EQ(moves("S", "branch_transfer_in"), 0);
}

// Runs of one branch meet on the same database, and each transfer must still be imported once and
// returned once, whichever process gets there first.
TEST_F(TwoBranches, TwoRunsAndACancelAtOnceReturnTheStockOnce) {
  const QString rejected = send();
  const QString open = send();
  // Two runs at S import each transfer once, neither failing.
  {
    // Both are started before either is waited for, so they can overlap.
    auto first = start("S", {"sync"});
    auto second = start("S", {"sync"});
    const int imported = finish(*first).value("result").toObject().value("incoming").toInt() +
                         finish(*second).value("result").toObject().value("incoming").toInt();
    // How the two transfers are shared between the runs is left open; only the total is fixed.
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(value("S", "SELECT COUNT(*) FROM branch_transfers").toInt(), 2);
  }
  // S rejects one transfer before the loop, so M meets one the cloud holds as rejected and one
  // that is still open.
  ok("S", {"reject", rejected});
  for (const QString& uid : {rejected, open}) {
    std::vector<std::unique_ptr<QProcess>> runs;
    // A cancel between two syncs: all three may find the same transfer ready to be returned, and
    // only one may book it.
    runs.push_back(start("M", {"sync"}));
    runs.push_back(start("M", {"cancel", uid}));
    runs.push_back(start("M", {"sync"}));
    for (auto& process : runs) {
      const QJsonObject reply = finish(*process);
      // The cancel of the rejected one is refused by the cloud; nothing else fails.
      if (!reply.value("ok").toBool()) {
        EXPECT_EQ(reply.value("message").toString(), QStringLiteral("لا يمكن تغيير حالة التحويل"));
      }
    }
  }
  EXPECT_EQ(status("M", rejected), QStringLiteral("rejected|0"));
  EXPECT_EQ(status("M", open), QStringLiteral("cancelled|0"));
  // Two transfers of three lines; a second return of either would make it 9.
  EXPECT_EQ(moves("M", "branch_transfer_return"), 6);
  EXPECT_TRUE(m_stock_is_home());
  ok("S", {"sync"});
  EXPECT_EQ(status("S", open), QStringLiteral("cancelled|0"));
}

// Receiving has two steps, the cloud's and the branch's own. When the second fails, the goods
// count as received for M but are not in S's stock, and receiving again has to finish the job.
TEST_F(TwoBranches, AReceiptWhoseLocalStepFailedCompletesWhenReceivedAgain) {
  const QString uid = send();
  ok("S", {"sync"});
  // Makes every insert into stock_movements fail while the rest of the database still works, so
  // the receipt breaks after the cloud has accepted it.
  exec("S", "CREATE TRIGGER fail_moves BEFORE INSERT ON stock_movements BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(refusal("S", {"receive", uid, "2"}), QStringLiteral("disk full"));
  exec("S", "DROP TRIGGER fail_moves");
  // The cloud holds it received; M closes it, S keeps it open.
  ok("M", {"sync"});
  EXPECT_EQ(status("M", uid), QStringLiteral("received|1"));
  server_.empty_next_incoming();
  ok("S", {"sync"});
  ok("S", {"sync"});
  // Neither sync may close S's copy, although the cloud holds the transfer as received.
  // "in_transit|0" says that the stock is not booked yet and keeps the transfer open for another
  // receipt.
  EXPECT_EQ(status("S", uid), QStringLiteral("in_transit|0"));
  ok("S", {"receive", uid, "2"});
  EXPECT_EQ(status("S", uid), QStringLiteral("received|1"));
  EXPECT_DOUBLE_EQ(balance("S", 501, 2), 2);
  // Three rows, not six: the failed attempt left none behind.
  EXPECT_EQ(moves("S", "branch_transfer_in"), 3);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Builds on the prepared but unregistered branches, because its test needs local products at S
// before S registers.
class TwoBranchCatalogue : public BranchProcesses {
 protected:
  // The five catalogue tables of a branch, every shared column through
  // quote(); the branch's own costs and bookkeeping left out.
  QString catalogue(const QString& branch, const QString& products_filter = "1") {
    // Columns that may differ between branches. Any other column is compared, including one added
    // to a table later, since the column names are read from the database.
    static const QSet<QString> own{"cloud_id", "sync_status", "sync_rev", "updated_at",
                                   "average_cost", "last_purchase_cost", "is_blocked"};
    ConnectionPtr c = open_sqlite_connection(db_path(branch));
    QString out;
    for (const QString table : {"categories", "units", "products", "product_barcodes", "product_unit_prices"}) {
      QStringList quoted;
      for (const Row& column : c->execute("PRAGMA table_info(" + table + ")").fetchall())
        if (!own.contains(column[1].toString())) quoted << "quote(" + column[1].toString() + ")";
      // "products" is matched first and filtered by its own id; tables beginning with "product_"
      // follow their product_id. Categories and units are compared whole.
      const QString filter = table == QLatin1String("products") ? "id IN (SELECT id FROM products WHERE " +
                                                                      products_filter + ")"
                             : table.startsWith(QLatin1String("product_"))
                                 ? "product_id IN (SELECT id FROM products WHERE " + products_filter + ")"
                                 : QStringLiteral("1");
      out += table + ":\n" +
             c->execute("SELECT group_concat(line, char(10)) FROM (SELECT " + quoted.join(" || ',' || ") +
                        " AS line FROM " + table + " WHERE " + filter + " ORDER BY id)")
                 .scalar()
                 .toString() +
             "\n";
    }
    c->close();
    return out;
  }
  // The id comes back as a JSON number, which is a double; it is exact for whole numbers up to
  // 2^53.
  qint64 save(const QString& json) { return static_cast<qint64>(ok("M", {"save_product", json}).toDouble()); }
  // Warnings are checked apart from the status, so that a run reporting success with warnings
  // fails too.
  void full(const QString& branch) {
    const QJsonObject run = ok(branch, {"full"}).toObject();
    EXPECT_EQ(run.value("status").toString(), QStringLiteral("success")) << QJsonDocument(run).toJson().data();
    EXPECT_TRUE(run.value("warnings").toArray().isEmpty()) << QJsonDocument(run).toJson().data();
  }
};

// Covers the secondary's catalogue from registration on: its local products go, its edits are
// refused, and changes and deletions made at M reach it.
TEST_F(TwoBranchCatalogue, TheSecondaryTakesTheMainCatalogueAndMayNotEditIt) {
  exec("S", "INSERT INTO products (code, name_ar) VALUES ('S-1', 'صنف محلي'), ('S-2', 'صنف آخر')");
  EXPECT_TRUE(ok("M", {"register", "الرئيسي"}).toObject().value("is_main").toBool());
  const QJsonObject s = ok("S", {"register", "فرع جدة"}).toObject();
  EXPECT_FALSE(s.value("is_main").toBool());
  EXPECT_FALSE(s.value("local_products_conflict").toBool());
  EXPECT_EQ(value("S", "SELECT COUNT(*) FROM products").toInt(), 0);
  // The two local products disappear without a deletion record for S.
  EXPECT_EQ(value("S", "SELECT COUNT(*) FROM sync_deletions").toInt(), 0);

  QJsonArray locked, passed;
  // The driver tries eleven catalogue changes; S must answer "locked" to each and M "ok".
  for (int i = 0; i < 11; ++i) {
    locked.append("locked");
    passed.append("ok");
  }
  // Compared as text, so a failure prints both lists and shows which change differed.
  const auto text = [](const QJsonArray& a) { return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)); };
  EXPECT_EQ(text(ok("S", {"catalog_changes"}).toArray()).toStdString(), text(locked).toStdString());
  EXPECT_EQ(text(ok("M", {"catalog_changes"}).toArray()).toStdString(), text(passed).toStdString());

  const qint64 tea = save(R"({"code": "P-1", "name_ar": "شاي", "main_unit_id": 1,
      "barcodes": [{"barcode": "6281001", "is_primary": true}, {"barcode": "6281002"}],
      "unit_prices": [{"unit_id": 1, "sale_price": 5.5}]})");
  const qint64 rice = save(R"({"code": "P-2", "name_ar": "أرز", "main_unit_id": 1})");
  const qint64 sugar = save(R"({"code": "P-3", "name_ar": "سكر", "main_unit_id": 1})");
  const qint64 salt = save(R"({"code": "P-4", "name_ar": "ملح", "main_unit_id": 1})");
  // M pushes before S pulls; the other way round S would compare an older catalogue.
  full("M");
  full("S");
  EXPECT_EQ(catalogue("S").toStdString(), catalogue("M").toStdString());
  // S sells some salt.
  exec("S", QStringLiteral("INSERT INTO stock_movements (product_id, warehouse_id, movement_type, quantity) "
                           "VALUES (%1, 1, 'sale', -1)")
                .arg(salt));

  // A save rewrites the barcodes and unit prices under new ids.
  save(QStringLiteral(R"({"id": %1, "code": "P-1", "name_ar": "شاي أخضر", "main_unit_id": 1,
      "barcodes": [{"barcode": "6281001", "is_primary": true}, {"barcode": "6281003"}],
      "unit_prices": [{"unit_id": 1, "sale_price": 6.25}]})")
           .arg(tea));
  ok("M", {"delete_product", QString::number(rice)});
  ok("M", {"delete_product", QString::number(salt)});
  full("M");
  full("S");
  // Salt is left out because M has deleted it while S still keeps its row.
  const QString others = QStringLiteral("id <> %1").arg(salt);
  const QString main = catalogue("M");
  // Makes sure M really holds the new name, barcode and price; two equally stale catalogues would
  // also be equal.
  EXPECT_TRUE(main.contains(QStringLiteral("'شاي أخضر'")) && main.contains("'6281003'") && main.contains("6.25"))
      << main.toStdString();
  EXPECT_EQ(catalogue("S", others).toStdString(), main.toStdString());
  // S has a sale of salt, so the product stays there, blocked, and the movement keeps its product.
  EXPECT_EQ(value("S", QStringLiteral("SELECT is_blocked FROM products WHERE id = %1").arg(salt)).toInt(), 1);
  // Rice has no movement at S and is gone, so the one row counted is sugar.
  EXPECT_EQ(value("S", QStringLiteral("SELECT COUNT(*) FROM products WHERE id IN (%1, %2)").arg(rice).arg(sugar)).toInt(),
            1);
  // 6281002 was dropped by the second save and must not linger beside its replacement. The
  // product's code P-1 is there as a barcode too, although neither save listed it.
  EXPECT_EQ(value("S", "SELECT group_concat(barcode) FROM (SELECT barcode FROM product_barcodes WHERE product_id = " +
                           QString::number(tea) + " ORDER BY barcode)")
                .toString(),
            QStringLiteral("6281001,6281003,P-1"));

  // Pulling again over the overlap changes nothing.
  const QString before = catalogue("S", "1");
  full("S");
  EXPECT_EQ(catalogue("S", "1").toStdString(), before.toStdString());
}

}  // namespace
}  // namespace tarnu
