/*
 * Runs BranchTransferService against a prepared database and a fake cloud server, checking what
 * both sides hold after each call. A send takes the goods out of stock and stores a row, then
 * pushes it to the cloud; sync later pushes what is pending, mirrors final statuses and imports
 * transfers from the other branch; cancel, receive and reject close a row. The fixtures build on
 * one another: TransferSendTest registers the branch and stocks two products, TransferStatusTest
 * adds row readers, and IncomingTest adds a second warehouse and seeded cloud transfers. Much of
 * the checking reads two columns together, status for the life of the transfer and cloud_state for
 * whether the cloud has it, with stock_applied telling whether the stock effect is in force.
 */
#include "accounting_pos/services/branch_transfer_service.h"

#include <cmath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/network.h"
#include "support/fake_cloud_server.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

// A refusal read on the English program, with the product names it carries
// (the shop's own Arabic words) taken out.
bool reads_arabic_in_english(const QString& refusal, const QStringList& names = {}) {
  // Translate first and strip the names afterwards, because the refusal is looked up as a whole
  // sentence and the names are carried over into the English text.
  QString shown = Translator("en").refusal(refusal);
  for (const QString& name : names) shown.remove(name);
  // One character of Arabic script is enough to show that part of the sentence stayed
  // untranslated.
  for (const QChar c : shown)
    if (c.script() == QChar::Script_Arabic) return true;
  return false;
}

using testing::FakeCloudServer;
using testing::user_error_of;

// Both branches and the saved cloud_api_key use this one key, which is what puts them in the same
// account on the fake server.
const QString kKey = QStringLiteral("acct-key");

// This database is branch BR-1 of an account that also holds BR-2.
class TransferSendTest : public testing::PreparedDbTest {
 protected:
  // The base set-up comes first because the later steps write settings, users and products to its
  // database. The branch code and token stored here must match the pair given to the server; with
  // another token the cloud answers 401.
  void SetUp() override {
    PreparedDbTest::SetUp();
    server_.add_branch(kKey, "BR-1", "tok-1");
    server_.add_branch(kKey, "BR-2", "tok-2");
    set_extra_ca_file_for_tests(server_.ca_file());
    SettingsService().save_system_setting("api_base_url", server_.url());
    SettingsService().save_system_setting("cloud_api_key", kKey);
    db_session([&](Connection& c) {
      _set_setting(c, "branch_registered_code", "BR-1");
      _set_setting(c, "branch_is_main", "1");
      _set_secret(c, "branch_token", "tok-1");
    });
    keeper_ = testing::insert_test_user("keeper", "Secret#2024", 1, "أمين المستودع");
    manager_ = testing::insert_test_user("manager", "Secret#2024", 1, "مدير");
    said_ = testing::insert_test_user("said", "Secret#2024", 1, "سعيد");
    // The balances and costs behind the numbers below: product A holds 10 at 2.5 and product B
    // holds 5 at 0.125. The third decimal of 0.125 would be lost if a cost were rounded to two
    // places.
    a_ = add_product("A", "سكر", 10, 2.5);
    b_ = add_product("B", "أرز", 5, 0.125);
  }
  // The extra CA file is set outside the fixture object, so it is cleared here or it would carry
  // over into the next test.
  void TearDown() override { set_extra_ca_file_for_tests(QString()); }

  // Writes the balance straight into product_stocks without a stock movement, so the movement
  // counts in the tests start from zero. The id is read on the same connection before the next
  // insert, since last_insert_rowid() would then name the stock row instead.
  qint64 add_product(const QString& code, const QString& name, double balance, double cost) {
    return db_session([&](Connection& c) {
      c.execute("INSERT INTO products (code, name_ar, average_cost) VALUES (?, ?, ?)", {code, name, cost});
      const qint64 id = c.execute("SELECT last_insert_rowid()").scalar().toLongLong();
      c.execute("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (?, 1, ?)",
                {id, balance});
      return id;
    });
  }
  QVariant scalar(const QString& sql, const QVariantList& parameters = {}) {
    return db_session([&](Connection& c) { return c.execute(sql, parameters).scalar(); });
  }
  // Reads warehouse 1 only, the warehouse the sends take from; balance_in serves the tests that
  // receive into another one.
  double balance(qint64 product) {
    return scalar("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1", {product})
        .toDouble();
  }
  // The quantity is a QVariant so that a test can pass a number, a text or a null value through
  // the same path.
  QVariantMap item(qint64 id, const QString& name, const QVariant& quantity) {
    return {{"product_id", id}, {"product_name", name}, {"product_code", QString()}, {"quantity", quantity}};
  }
  const QVariantMap to_{{"code", "BR-2"}, {"name", "الفرع الثاني"}};
  FakeCloudServer server_;
  qint64 a_ = 0, b_ = 0;
  qint64 keeper_ = 0, manager_ = 0, said_ = 0;  // stored accounts allowed to move goods
};

// Product A appears on two lines, 3 and 1.5, so its balance goes from 10 to 5.5, while B goes from
// 5 to 3. The quantity of B is given as the text "2" and counts like a number.
TEST_F(TransferSendTest, EachLineLeavesOnceAndTheCloudHoldsTheTransfer) {
  const QVariant user_id = keeper_;
  const QVariantMap result = BranchTransferService().send(
      keeper_, to_, 1, {item(a_, "سكر", 3), item(b_, "أرز", "2"), item(a_, "سكر", 1.5)}, "ملاحظة");
  EXPECT_TRUE(result.value("sent").toBool());
  EXPECT_EQ(result.value("reference_no").toString(), QStringLiteral("BTR-000001"));
  const QString uid = result.value("transfer_uid").toString();
  // A lower-case UUID whose third group starts with 4, the mark of version 4.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$").match(uid).hasMatch());

  EXPECT_DOUBLE_EQ(balance(a_), 5.5);
  EXPECT_DOUBLE_EQ(balance(b_), 3);
  // One movement per line, not per product: the two lines of product A are not merged. The notes
  // column carries the reference number, which ties the movements to the transfer.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'branch_transfer_out' "
                   "AND reference_type = 'branch_transfer' AND notes = 'BTR-000001'")
                .toInt(),
            3);
  // Outgoing movements are stored as negative quantities, so -3 and -1.5 add up to -4.5.
  EXPECT_DOUBLE_EQ(scalar("SELECT SUM(quantity) FROM stock_movements WHERE product_id = ?", {a_}).toDouble(), -4.5);

  const auto row = db_session([&](Connection& c) { return BranchTransferService::_row(c, uid); });
  // Stops the test here if there is no row, since the lines below dereference it.
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("direction").toString(), QStringLiteral("out"));
  EXPECT_EQ(row->value("status").toString(), QStringLiteral("in_transit"));
  EXPECT_EQ(row->value("cloud_state").toString(), QStringLiteral("sent"));
  // On an outgoing row, 1 means the goods are out of stock and can still be returned; a return
  // sets it to 0.
  EXPECT_EQ(row->value("stock_applied").toInt(), 1);
  EXPECT_EQ(row->value("other_branch_name").toString(), QStringLiteral("الفرع الثاني"));
  EXPECT_EQ(row->value("created_by_user_id"), user_id);
  // Arabic stays text; the cost is the product's average cost, unrounded.
  const QString items_json = row->value("items_json").toString();
  EXPECT_TRUE(items_json.contains(QStringLiteral("سكر"))) << items_json.toStdString();
  EXPECT_FALSE(items_json.contains(QStringLiteral("\\u")));
  const QJsonArray lines = QJsonDocument::fromJson(items_json.toUtf8()).array();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1].toObject().value("unit_cost").toDouble(), 0.125);
  EXPECT_EQ(scalar("SELECT description FROM audit_logs WHERE entity_type = 'branch_transfer'").toString(),
            QStringLiteral("تحويل إلى فرع الفرع الثاني"));

  const QJsonObject cloud = server_.transfer(kKey, uid);
  // The local row keeps the bare number; the cloud's copy has the sending branch's code in front,
  // which keeps equal numbers from two branches apart.
  EXPECT_EQ(cloud.value("reference_no").toString(), QStringLiteral("BR-1/BTR-000001"));
  EXPECT_EQ(cloud.value("from_branch_code").toString(), QStringLiteral("BR-1"));
  EXPECT_EQ(cloud.value("items").toArray().size(), 3);

  // Already sent: nothing goes out again.
  const qsizetype calls = server_.requests().size();
  // True here means there is nothing left to push, not that a request was made; the unchanged
  // request count shows that.
  EXPECT_TRUE(BranchTransferService()._push_one(uid));
  EXPECT_EQ(server_.requests().size(), calls);
}

// The cases share one database and are not reset between rounds, so the counts after the loop
// would reveal anything that even one refused send had left behind.
TEST_F(TransferSendTest, RefusedSendsStoreNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    QVariantMap to;
    QVariantList items;
    QString message;
  };
  const QString quantity = QStringLiteral("الكمية يجب أن تكون أكبر من صفر");
  // The last two cases follow the balance. A single line of 5.5 exceeds the 5 that B holds. For A,
  // 7.5 out of 10 is covered, but the second line wants 3 of the remaining 2.5, and the message
  // names that remainder as 2.500. The product id 1e30 does not fit a 64-bit integer and is
  // refused as an unknown product.
  const QList<Case> cases{
      {"to itself", {{"code", "BR-1"}}, {item(a_, "سكر", 1)}, QStringLiteral("اختر فرعاً آخر لاستلام التحويل.")},
      {"no branch", {}, {item(a_, "سكر", 1)}, QStringLiteral("اختر فرعاً آخر لاستلام التحويل.")},
      {"zero", to_, {item(a_, "سكر", 0)}, quantity},
      {"negative", to_, {item(a_, "سكر", -2)}, quantity},
      {"text", to_, {item(a_, "سكر", "abc")}, quantity},
      {"a stray comma", to_, {item(a_, "سكر", "12,5")}, quantity},
      {"an exponent", to_, {item(a_, "سكر", "1e5")}, quantity},
      {"an empty text", to_, {item(a_, "سكر", "")}, quantity},
      {"a fourth decimal", to_, {item(a_, "سكر", "1.2345")},
       QStringLiteral("الكمية: الرقم 1.2345 فيه منازل عشرية أكثر مما يقبله هذا الحقل (3)، فلم يُحفظ شيء")},
      {"a fourth decimal given as a number", to_, {item(a_, "سكر", 1.2345)},
       QStringLiteral("الكمية: الرقم 1.2345 فيه منازل عشرية أكثر مما يقبله هذا الحقل (3)، فلم يُحفظ شيء")},
      {"a product id past any", to_,
       {QVariantMap{{"product_id", 1e30}, {"product_name", "سكر"}, {"quantity", 1}}},
       QStringLiteral("الصنف غير موجود")},
      {"nan", to_, {item(a_, "سكر", nan)}, quantity},
      {"a later bad line", to_, {item(a_, "سكر", 1), item(b_, "أرز", QVariant())}, quantity},
      {"no lines", to_, {}, QStringLiteral("أضف صنفاً واحداً على الأقل")},
      {"over the balance", to_, {item(b_, "أرز", 5.5)}, QStringLiteral("الرصيد غير كافٍ للصنف أرز، المتوفر 5.000")},
      // Two lines of one product are checked against what the first leaves.
      {"two lines over the balance",
       to_,
       {item(a_, "سكر", 7.5), item(a_, "سكر", 3)},
       QStringLiteral("الرصيد غير كافٍ للصنف سكر، المتوفر 2.500")},
  };
  for (const Case& c : cases) {
    const QString refused = user_error_of([&] { BranchTransferService().send(keeper_, c.to, 1, c.items); });
    EXPECT_EQ(refused, c.message) << c.label;
    // The balance refusals quote the product name, which is shop data and stays Arabic in English
    // too, so both names are allowed.
    EXPECT_FALSE(reads_arabic_in_english(refused, {QStringLiteral("سكر"), QStringLiteral("أرز")})) << c.label;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'branch_transfer'").toInt(), 0);
  // The case with 7.5 and 3 fails on its second line, so this also proves that the first line's
  // 7.5 was undone.
  EXPECT_DOUBLE_EQ(balance(a_), 10);
  EXPECT_EQ(server_.transfer_count(kKey), 0);
  // The failed reservations gave no number away.
  db_session([&](Connection& c) { _set_setting(c, "branch_registered_code", ""); });
  const QString unregistered =
      user_error_of([&] { BranchTransferService().send(keeper_, to_, 1, {item(a_, "سكر", 1)}); });
  EXPECT_EQ(unregistered, QStringLiteral("سجّل هذا الفرع في السحابة أولاً (الإعدادات ← المزامنة السحابية)."));
  EXPECT_EQ(Translator("en").refusal(unregistered), QStringLiteral("Register this branch in the cloud first (Settings → Cloud Sync)."));
}

TEST_F(TransferSendTest, AnExactBalanceAndTheNegativeSettingPass) {
  // The balance to the last bit: 5 as arithmetic may leave it (a binary
  // neighbour, no decimal anyone gave) is the balance itself.
  EXPECT_NO_THROW(BranchTransferService().send(keeper_, to_, 1, {item(b_, "أرز", std::nextafter(5.0, 6.0))}));
  db_session([&](Connection& c) {
    // The spaces and the capital letter are deliberate: the setting has to count as yes in spite
    // of them.
    c.execute("INSERT OR REPLACE INTO system_settings (key, value) VALUES ('allow_negative_stock', ' Yes ')");
  });
  const QVariantMap result = BranchTransferService().send(keeper_, to_, 1, {item(b_, "أرز", 2)});
  EXPECT_EQ(result.value("reference_no").toString(), QStringLiteral("BTR-000002"));
  // B is at about 0 after the first send, so 2 more leaves -2. The comparison has a tolerance
  // because the first quantity was not exactly 5.
  EXPECT_NEAR(balance(b_), -2, 1e-9);
}

// The stock leaves when the transfer is stored, whatever becomes of the push. The later push must
// change cloud_state alone: the balance is 10 - 4 = 6 both before and after it.
TEST_F(TransferSendTest, AFailedPushWaitsPendingAndGoesOnceLater) {
  // Has to be set before send(), because the first push happens inside that call.
  server_.refuse_transfer_sends(1);
  const QVariantMap result = BranchTransferService().send(keeper_, to_, 1, {item(a_, "سكر", 4)});
  EXPECT_FALSE(result.value("sent").toBool());
  const QString uid = result.value("transfer_uid").toString();
  EXPECT_EQ(scalar("SELECT cloud_state FROM branch_transfers WHERE transfer_uid = ?", {uid}).toString(),
            QStringLiteral("pending"));
  EXPECT_DOUBLE_EQ(balance(a_), 6);  // the stock is out all the same
  EXPECT_EQ(server_.transfer_count(kKey), 0);

  EXPECT_TRUE(BranchTransferService()._push_one(uid));
  EXPECT_EQ(scalar("SELECT cloud_state FROM branch_transfers WHERE transfer_uid = ?", {uid}).toString(),
            QStringLiteral("sent"));
  EXPECT_EQ(server_.transfer_count(kKey), 1);
  EXPECT_DOUBLE_EQ(balance(a_), 6);
  // An unknown uid also gives true, as there is nothing to push for it.
  EXPECT_TRUE(BranchTransferService()._push_one("no-such-uid"));
}

// ------------------------------------------------ closing and cancelling ----

class TransferStatusTest : public TransferSendTest {
 protected:
  // Sends two lines, so a full return adds two movements. With the defaults A drops from 10 to 7
  // and B from 5 to 3. Set any server refusal before calling it, since the push is part of the
  // send.
  QString send_one(double a_quantity = 3, double b_quantity = 2) {
    return BranchTransferService()
        .send(keeper_, to_, 1, {item(a_, "سكر", a_quantity), item(b_, "أرز", b_quantity)})
        .value("transfer_uid")
        .toString();
  }
  // The name is pasted into the SQL, so it may be an expression such as "status || '|' ||
  // cloud_state" that compares several columns at once. Pass only literals from the tests. In
  // SQLite one NULL makes the whole joined text NULL, which reads as an empty string here.
  QString column(const QString& uid, const QString& name) {
    return scalar("SELECT " + name + " FROM branch_transfers WHERE transfer_uid = ?", {uid}).toString();
  }
  // Counts over the whole table, so the figure adds up across all transfers a test has returned.
  int returns() {
    return scalar("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'branch_transfer_return'").toInt();
  }
  qsizetype calls() { return server_.requests().size(); }
};

// Each round sends 3 of A and 2 of B, lets the cloud report one status and runs sync. Received
// leaves A at 7, while rejected and cancelled bring it back to 10 with two return movements and
// stock_applied at 0.
TEST_F(TransferStatusTest, ReportedStatusesCloseOutgoingRowsAndReturnStockOnce) {
  struct Case {
    const char* reported;
    int updated;
    const char* status;
    double a_after;  // from 10 with 3 sent
    int returns;
    int stock_applied;
  } cases[] = {
      {"in_transit", 0, "in_transit", 7, 0, 1},
      {"received", 1, "received", 7, 0, 1},
      {"rejected", 1, "rejected", 10, 2, 0},
      {"cancelled", 1, "cancelled", 10, 2, 0},
      // Not a final status: the row stays open with its stock out.
      {"lost", 0, "in_transit", 7, 0, 1},
  };
  for (const Case& c : cases) {
    // Starts each round from the same stock and no movements; otherwise the balances and return
    // counts of earlier rounds would add up.
    db_session([&](Connection& conn) {
      conn.execute("DELETE FROM stock_movements");
      conn.execute("UPDATE product_stocks SET current_balance = 10 WHERE product_id = ?", {a_});
      conn.execute("UPDATE product_stocks SET current_balance = 5 WHERE product_id = ?", {b_});
    });
    const QString uid = send_one();
    server_.set_transfer_status(kKey, uid, c.reported);
    const QVariantMap result = BranchTransferService().sync();
    EXPECT_EQ(result.value("updated").toInt(), c.updated) << c.reported;
    EXPECT_EQ(column(uid, "status"), QString::fromLatin1(c.status)) << c.reported;
    EXPECT_DOUBLE_EQ(balance(a_), c.a_after) << c.reported;
    EXPECT_EQ(returns(), c.returns) << c.reported;
    EXPECT_EQ(column(uid, "stock_applied").toInt(), c.stock_applied) << c.reported;
    // A second report and a second run change nothing more.
    BranchTransferService()._apply_outgoing_status(QJsonObject{{"transfer_uid", uid}, {"status", "cancelled"}});
    // The in_transit and lost rows were still open, so the report above was their first final one
    // and did close them. The check for no change therefore applies only to the others.
    if (QLatin1String(c.status) != QLatin1String("in_transit")) {
      BranchTransferService().sync();
      EXPECT_EQ(returns(), c.returns) << c.reported;
      EXPECT_EQ(column(uid, "status"), QString::fromLatin1(c.status)) << c.reported;
    }
    // Removes the row so that the next round's sync deals with its own transfer only.
    db_session([&](Connection& conn) { conn.execute("DELETE FROM branch_transfers"); });
  }
}

TEST_F(TransferStatusTest, CloudResolutionIsKeptAndAnIncomingRowIsNotTouched) {
  const QString uid = send_one();
  // The time and the name in the report are stored as they come, instead of the local time and
  // user.
  BranchTransferService()._apply_outgoing_status(
      QJsonObject{{"transfer_uid", uid}, {"status", "rejected"}, {"resolved_at", "2026-01-02 03:04:05"},
                  {"resolved_by", "أمين"}});
  EXPECT_EQ(column(uid, "resolved_at || '|' || resolved_by"), QStringLiteral("2026-01-02 03:04:05|أمين"));
  // A row whose stock is already back moves nothing when it closes.
  const QString second = send_one(1, 1);
  // Sets up a row that is still open but whose stock counts as returned.
  db_session([&](Connection& c) {
    c.execute("UPDATE branch_transfers SET stock_applied = 0 WHERE transfer_uid = ?", {second});
  });
  BranchTransferService()._apply_outgoing_status(QJsonObject{{"transfer_uid", second}, {"status", "rejected"}});
  EXPECT_EQ(column(second, "status"), QStringLiteral("rejected"));
  EXPECT_EQ(returns(), 2);
  // The first transfer went out and came back, leaving 10; the second took 1 and returned nothing,
  // leaving 9. The two return movements above belong to the first.
  EXPECT_DOUBLE_EQ(balance(a_), 9);
}

// A transfer an earlier version sent took nothing out of 1301: coming back,
// its quantities return alone and the average stays as it was.
TEST_F(TransferStatusTest, ATransferSentBeforeLeavingWasValuedComesBackWithoutMovingTheAverage) {
  const QString sent = send_one();
  // Makes the sent transfer look like an older one: no value on its movements and no journal
  // entry. The journal items go first, because they are found through the entries deleted after
  // them.
  db_session([](Connection& c) {
    c.execute("UPDATE stock_movements SET value = NULL WHERE movement_type = 'branch_transfer_out'");
    c.execute("DELETE FROM journal_items WHERE entry_id IN (SELECT id FROM journal_entries WHERE reference_type = "
              "'branch_transfer')");
    c.execute("DELETE FROM journal_entries WHERE reference_type = 'branch_transfer'");
  });
  BranchTransferService().cancel(manager_, sent);
  EXPECT_DOUBLE_EQ(balance(a_), 10);
  EXPECT_DOUBLE_EQ(balance(b_), 5);
  EXPECT_DOUBLE_EQ(scalar("SELECT average_cost FROM products WHERE id = ?", {a_}).toDouble(), 2.5);
  EXPECT_DOUBLE_EQ(scalar("SELECT average_cost FROM products WHERE id = ?", {b_}).toDouble(), 0.125);
  // The outgoing entry was deleted above, so a count of zero shows that the return wrote no entry
  // of its own.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'branch_transfer'").toInt(), 0);
  EXPECT_EQ(returns(), 2);
}

// Covers three states a cancel can meet: the cloud has the transfer and said so, the cloud has it
// but the reply was lost, and the cloud refused it. The stock comes back once in each.
TEST_F(TransferStatusTest, CancelReturnsStockOnceThroughTheCloudOrLocally) {
  // Sent: the cloud cancels it and the stock comes back.
  const QString sent = send_one();
  BranchTransferService().cancel(manager_, sent);
  EXPECT_EQ(server_.transfer(kKey, sent).value("status").toString(), QStringLiteral("cancelled"));
  // The cloud is given the user's display name, not the login or the id.
  EXPECT_EQ(server_.transfer(kKey, sent).value("resolved_by").toString(), QStringLiteral("مدير"));
  EXPECT_EQ(column(sent, "status"), QStringLiteral("cancelled"));
  EXPECT_DOUBLE_EQ(balance(a_), 10);
  EXPECT_EQ(returns(), 2);
  EXPECT_EQ(user_error_of([&] { BranchTransferService().cancel(keeper_, sent); }),
            QStringLiteral("لا يمكن الإلغاء: الحالة ملغى"));

  // A push that timed out after the cloud took it: pushed again, cancelled there.
  server_.drop_transfer_sends(1);
  const QString timed_out = send_one();
  EXPECT_EQ(column(timed_out, "cloud_state"), QStringLiteral("pending"));
  EXPECT_EQ(server_.transfer(kKey, timed_out).value("status").toString(), QStringLiteral("in_transit"));
  BranchTransferService().cancel(keeper_, timed_out);
  EXPECT_EQ(server_.transfer(kKey, timed_out).value("status").toString(), QStringLiteral("cancelled"));
  // The cancel pushes the row again before cancelling it, which is why cloud_state ends as sent.
  // Without that push the cloud's copy could stay open while the goods are back here.
  EXPECT_EQ(column(timed_out, "status || '|' || cloud_state"), QStringLiteral("cancelled|sent"));
  EXPECT_DOUBLE_EQ(balance(a_), 10);

  // A transfer the cloud refuses (4xx) never reaches it: cancelled here only.
  server_.refuse_transfer_sends_with(422, 2);
  const QString refused = send_one();
  BranchTransferService().cancel(keeper_, refused);
  // cloud_state stays pending on the closed row, since the cloud never took it.
  EXPECT_EQ(column(refused, "status || '|' || cloud_state"), QStringLiteral("cancelled|pending"));
  EXPECT_TRUE(server_.transfer(kKey, refused).isEmpty());
  EXPECT_DOUBLE_EQ(balance(a_), 10);
  // Never pushed afterwards.
  EXPECT_EQ(BranchTransferService().sync().value("sent").toInt(), 0);
  EXPECT_TRUE(server_.transfer(kKey, refused).isEmpty());
  // Three cancelled transfers of two lines each give six return movements.
  EXPECT_EQ(returns(), 6);
}

TEST_F(TransferStatusTest, CancelFailsWhenTheCloudCannotBeAskedOrRefuses) {
  // 5xx on the push: the transfer may be there; nothing changes here.
  server_.refuse_transfer_sends(2);
  const QString pending = send_one();
  EXPECT_EQ(user_error_of([&] { BranchTransferService().cancel(keeper_, pending); }), QStringLiteral("الخدمة غير متاحة"));
  EXPECT_EQ(column(pending, "status || '|' || cloud_state"), QStringLiteral("in_transit|pending"));
  // Still 10 - 3: the failed cancel put nothing back.
  EXPECT_DOUBLE_EQ(balance(a_), 7);

  // Unreachable: the connection error reaches the caller.
  SettingsService().save_system_setting("api_base_url", "https://127.0.0.1:1");
  EXPECT_THROW(BranchTransferService().cancel(keeper_, pending), CloudConnectionError);
  EXPECT_EQ(column(pending, "status"), QStringLiteral("in_transit"));
  // The working address has to be restored before the next send, which is expected to reach the
  // cloud.
  SettingsService().save_system_setting("api_base_url", server_.url());

  // Received at the other branch: the cancel is refused, the row mirrors it.
  const QString received = send_one(1, 1);
  server_.set_transfer_status(kKey, received, "received");
  // A try block instead of EXPECT_THROW, because the status code is checked too: 409 tells a
  // conflict from other cloud errors.
  try {
    BranchTransferService().cancel(keeper_, received);
    ADD_FAILURE() << "cancel of a received transfer passed";
  } catch (const CloudError& e) {
    EXPECT_EQ(e.status_code, 409);
  }
  // The failed cancel still updates the row: it is now received, and stock_applied stays at 1
  // because the goods are gone for good.
  EXPECT_EQ(column(received, "status || '|' || stock_applied"), QStringLiteral("received|1"));
  // Rejected there: the stock comes back once, and the caller still hears of it.
  const QString rejected = send_one(1, 1);
  server_.set_transfer_status(kKey, rejected, "rejected");
  EXPECT_THROW(BranchTransferService().cancel(keeper_, rejected), CloudError);
  EXPECT_EQ(column(rejected, "status || '|' || stock_applied"), QStringLiteral("rejected|0"));
  // Only the rejected transfer returned its two lines; the pending and the received ones returned
  // nothing.
  EXPECT_EQ(returns(), 2);

  // Neither refusal depends on the cloud's answer: one uid has no row, and the other row was
  // closed by the cancel above.
  const struct {
    QString uid;
    QString message;
  } refusals[] = {
      {"no-such-uid", QStringLiteral("التحويل غير موجود")},
      {received, QStringLiteral("لا يمكن الإلغاء: الحالة تم الاستلام")},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(user_error_of([&] { BranchTransferService().cancel(keeper_, r.uid); }), r.message) << r.uid.toStdString();
}

TEST_F(TransferStatusTest, AStoredUidStaysOnePathSegment) {
  // Stored as sent, so cancel skips the push and goes directly to the cancel request, whose path
  // is what this test looks at.
  db_session([&](Connection& c) {
    c.execute("INSERT INTO branch_transfers (transfer_uid, direction, other_branch_code, warehouse_id, status, "
              "cloud_state, stock_applied, items_json) VALUES ('../x?y=1#z', 'out', 'BR-2', 1, 'in_transit', "
              "'sent', 0, '[]')");
  });
  EXPECT_THROW(BranchTransferService().cancel(keeper_, "../x?y=1#z"), CloudError);  // unknown there
  // The slash, question mark, equals sign and hash are percent-encoded. Left as they are, they
  // would split the uid into further path segments, a query and a fragment, and the request would
  // go to another address.
  EXPECT_EQ(server_.requests().last().path, QByteArray("/api/transfers/..%2Fx%3Fy%3D1%23z/cancel"));
}

// ------------------------------------------------------------ incoming ----

class IncomingTest : public TransferStatusTest {
 protected:
  // Warehouse 2 starts without stock of the two products, so its balances show exactly what a
  // receipt has brought in.
  void SetUp() override {
    TransferStatusTest::SetUp();
    db_session([&](Connection& c) { c.execute("INSERT INTO warehouses (id, name) VALUES (2, 'مستودع الفرع')"); });
  }
  // A transfer BR-2 sent to this branch.
  QJsonObject incoming(const QString& uid, const QJsonArray& items) {
    return QJsonObject{{"transfer_uid", uid},       {"from_branch_code", "BR-2"},
                       {"to_branch_code", "BR-1"},  {"status", "in_transit"},
                       {"reference_no", "BR-2/BTR-000007"}, {"notes", "ملاحظة"},
                       {"sent_at", "2026-03-04 05:06:07"},  {"items", items}};
  }
  // The id and quantity are JSON values, not numbers, so that a test can give them the wrong type.
  QJsonObject line(const QJsonValue& product_id, const QJsonValue& quantity, const QString& name = "سكر") {
    return QJsonObject{{"product_id", product_id}, {"product_name", name}, {"quantity", quantity}};
  }
  // Pads n with zeros to twelve digits: uid(11) ends in 000000000011. The fixed part keeps the
  // version 4 form.
  QString uid(int n) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }
  // A product with no stock row in the warehouse reads as 0.
  double balance_in(qint64 product, int warehouse) {
    return scalar("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = ?",
                  {product, warehouse})
        .toDouble();
  }
};

// Each skipped transfer differs from a valid one in one respect, so a lenient check on that point
// would show up as an extra row.
TEST_F(IncomingTest, OnlyWellFormedTransfersAreImportedAndOnlyOnce) {
  const double a = static_cast<double>(a_);
  struct Case {
    const char* label;
    QJsonObject transfer;
  };
  QJsonObject no_from = incoming(uid(9), {line(a, 1)});
  no_from.remove("from_branch_code");
  QJsonObject closed = incoming(uid(10), {line(a, 1)});
  closed.insert("status", "cancelled");
  // uid(1) holds digits only and upper-casing it changes nothing, so the replace puts in a capital
  // A: 00000000-000A-4000-8000-000000000001. In the case with a negative quantity the first line
  // is valid, which shows that one bad line rejects the whole transfer.
  const QList<Case> skipped{
      {"upper-case uid", incoming(uid(1).toUpper().replace("0000-4", "000A-4"), {line(a, 1)})},
      {"path in the uid", incoming("../../api/x", {line(a, 1)})},
      {"text product id", incoming(uid(2), {line("1", 1)})},
      {"fractional product id", incoming(uid(3), {line(a + 0.5, 1)})},
      {"no quantity", incoming(uid(4), {QJsonObject{{"product_id", a}}})},
      {"zero quantity", incoming(uid(5), {line(a, 0)})},
      {"negative quantity", incoming(uid(6), {line(a, 1), line(a, -1)})},
      {"text quantity", incoming(uid(7), {line(a, "2")})},
      {"no lines", incoming(uid(8), {})},
      {"no sender", no_from},
      {"closed before it arrived", closed},
  };
  for (const Case& c : skipped) server_.seed_transfer(kKey, c.transfer);
  server_.seed_transfer(kKey, incoming(uid(11), {line(a, 2.5), line(static_cast<double>(b_), 1, "أرز")}));

  QVariantMap result = BranchTransferService().sync();
  EXPECT_EQ(result.value("incoming").toInt(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers").toInt(), 1);
  // For an incoming row stock_applied starts at 0, since the goods are booked at receipt and not
  // on import. It is stored as sent because the cloud has it already and it must not be pushed.
  EXPECT_EQ(column(uid(11), "direction || '|' || status || '|' || cloud_state || '|' || stock_applied"),
            QStringLiteral("in|in_transit|sent|0"));
  EXPECT_EQ(column(uid(11), "other_branch_code || '|' || other_branch_name || '|' || reference_no"),
            QStringLiteral("BR-2||BR-2/BTR-000007"));  // the fake's branches have no names
  const QString items_json = column(uid(11), "items_json");
  EXPECT_TRUE(items_json.contains(QStringLiteral("أرز"))) << items_json.toStdString();
  EXPECT_FALSE(items_json.contains("\\u"));

  // Listed in transit again: inserted once.
  result = BranchTransferService().sync();
  EXPECT_EQ(result.value("incoming").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers").toInt(), 1);
  // The cancelled one appears later in transit: it arrives then.
  server_.set_transfer_status(kKey, uid(10), "in_transit");
  EXPECT_EQ(BranchTransferService().sync().value("incoming").toInt(), 1);
}

TEST_F(IncomingTest, OnlyAnExplicitCancelOrRejectionClosesAnIncomingTransfer) {
  const double a = static_cast<double>(a_);
  for (int n : {1, 2, 3}) server_.seed_transfer(kKey, incoming(uid(n), {line(a, 1)}));
  BranchTransferService().sync();
  // A short reply cancels nothing.
  server_.empty_next_incoming();
  EXPECT_EQ(BranchTransferService().sync().value("updated").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers WHERE status = 'in_transit'").toInt(), 3);

  // Received here before the cloud changes its mind, so this row is already closed when the cancel
  // is reported.
  BranchTransferService().receive(keeper_, uid(3), 2);
  server_.set_transfer_status(kKey, uid(1), "cancelled");
  server_.set_transfer_status(kKey, uid(2), "rejected");
  server_.set_transfer_status(kKey, uid(3), "cancelled");  // already received here
  const QVariantMap result = BranchTransferService().sync();
  // Two and not three: the received transfer is left alone, and its one unit stays in warehouse 2.
  EXPECT_EQ(result.value("updated").toInt(), 2);
  EXPECT_EQ(column(uid(1), "status"), QStringLiteral("cancelled"));
  EXPECT_EQ(column(uid(2), "status"), QStringLiteral("rejected"));
  EXPECT_EQ(column(uid(3), "status"), QStringLiteral("received"));
  EXPECT_DOUBLE_EQ(balance_in(a_, 2), 1);
}

// The receipt is reported to the cloud before the stock is booked here, so a failure between the
// two leaves the cloud ahead. The row must then stay open and a second receive must finish the
// job.
TEST_F(IncomingTest, ReceiveMovesStockInOnceAndALocalFailureCanBeReceivedAgain) {
  const double a = static_cast<double>(a_);
  server_.seed_transfer(kKey, incoming(uid(1), {line(a, 2), line(static_cast<double>(b_), 0.5, "أرز"), line(a, 1)}));
  BranchTransferService().sync();

  // The local step fails after the cloud took the receipt.
  db_session([&](Connection& c) {
    // Makes each insert into stock_movements fail, so only the local booking breaks and the cloud
    // request still succeeds.
    c.execute("CREATE TRIGGER fail_moves BEFORE INSERT ON stock_movements BEGIN SELECT RAISE(ABORT, 'disk'); END");
  });
  EXPECT_ANY_THROW(BranchTransferService().receive(said_, uid(1), 2));
  EXPECT_EQ(server_.transfer(kKey, uid(1)).value("status").toString(), QStringLiteral("received"));
  // The local step was undone as a whole: the row is as it was before the attempt.
  EXPECT_EQ(column(uid(1), "status || '|' || stock_applied"), QStringLiteral("in_transit|0"));
  db_session([&](Connection& c) { c.execute("DROP TRIGGER fail_moves"); });
  BranchTransferService().sync();  // the cloud lists it received: it stays open
  // If sync copied the cloud's "received" here, the row would be closed and the goods could never
  // be booked in.
  EXPECT_EQ(column(uid(1), "status"), QStringLiteral("in_transit"));

  // The cloud already has this transfer as received, and receiving it again must not fail for that
  // reason.
  BranchTransferService().receive(said_, uid(1), 2);
  EXPECT_EQ(column(uid(1), "status || '|' || stock_applied || '|' || warehouse_id || '|' || resolved_by"),
            QStringLiteral("received|1|2|سعيد"));
  // Lines of 2 and 1 add up to 3 for A, booked once in spite of the failed first attempt.
  EXPECT_DOUBLE_EQ(balance_in(a_, 2), 3);
  EXPECT_DOUBLE_EQ(balance_in(b_, 2), 0.5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'branch_transfer_in' "
                   "AND notes = 'BR-2/BTR-000007'")
                .toInt(),
            3);
  EXPECT_EQ(user_error_of([&] { BranchTransferService().receive(keeper_, uid(1), 2); }),
            QStringLiteral("الحالة الحالية: تم الاستلام"));
  // Calls the local step directly, past the check in receive, to show that it also leaves a closed
  // row alone.
  BranchTransferService()._apply_receipt(uid(1), 2);
  EXPECT_DOUBLE_EQ(balance_in(a_, 2), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries").toInt(), 0);
}

TEST_F(IncomingTest, RefusedReceiptsAndRejectionsTouchNothing) {
  QJsonArray missing;
  // Seven unknown products, while the expected message names five: the list of missing names is
  // cut off there.
  for (int n = 1; n <= 7; ++n) missing.append(line(90000 + n, 1, QStringLiteral("صنف %1").arg(n)));
  server_.seed_transfer(kKey, incoming(uid(1), missing));
  server_.seed_transfer(kKey, incoming(uid(2), {line(static_cast<double>(a_), 1)}));
  BranchTransferService().sync();
  // Taken after the sync, so that the comparison below covers the refused calls only. They must be
  // refused before the cloud hears of them, or it would record a receipt that never took place
  // here.
  const qsizetype before = calls();
  struct Case {
    const char* label;
    std::function<void()> call;
    QString message;
  };
  const QList<Case> cases{
      {"missing products", [&] { BranchTransferService().receive(keeper_, uid(1), 2); },
       QStringLiteral("أصناف غير موجودة في هذا الفرع: صنف 1، صنف 2، صنف 3، صنف 4، صنف 5\n"
                      "نفّذ المزامنة لاستقبال أصناف الفرع الرئيسي ثم أعد المحاولة.")},
      {"no such warehouse", [&] { BranchTransferService().receive(keeper_, uid(2), 99); }, QStringLiteral("المستودع غير موجود")},
      {"no such transfer", [&] { BranchTransferService().receive(keeper_, uid(5), 2); }, QStringLiteral("التحويل غير موجود")},
      {"reject unknown", [&] { BranchTransferService().reject(keeper_, uid(5)); }, QStringLiteral("لا يمكن رفض هذا التحويل")},
  };
  for (const Case& c : cases) {
    const QString refused = user_error_of(c.call);
    EXPECT_EQ(refused, c.message) << c.label;
    EXPECT_FALSE(reads_arabic_in_english(refused, {QStringLiteral("صنف")})) << c.label;
  }
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements").toInt(), 0);

  BranchTransferService().reject(said_, uid(2));
  EXPECT_EQ(server_.transfer(kKey, uid(2)).value("status").toString(), QStringLiteral("rejected"));
  EXPECT_EQ(server_.transfer(kKey, uid(2)).value("resolved_by").toString(), QStringLiteral("سعيد"));
  // The name of the user who rejected goes to the cloud but is not stored in the local row.
  // coalesce is needed because a NULL resolved_by would turn the whole joined text into NULL.
  EXPECT_EQ(column(uid(2), "status || '|' || stock_applied || '|' || coalesce(resolved_by, '')"),
            QStringLiteral("rejected|0|"));
  EXPECT_EQ(user_error_of([&] { BranchTransferService().reject(keeper_, uid(2)); }), QStringLiteral("لا يمكن رفض هذا التحويل"));
  const QString already = user_error_of([&] { BranchTransferService().receive(keeper_, uid(2), 2); });
  EXPECT_EQ(already, QStringLiteral("الحالة الحالية: مرفوض"));
  // The English sentence is worded for this status, not put together from a translated prefix and
  // label.
  EXPECT_EQ(Translator("en").refusal(already), QStringLiteral("The transfer is already rejected"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements").toInt(), 0);
}

// Two different outcomes: a wrong token makes sync throw, so the caller learns of it, while a
// branch that is not registered gets three zeros and no request is sent.
TEST_F(IncomingTest, AnUnregisteredBranchSyncsNothingAndBadCredentialsFailTheRun) {
  server_.seed_transfer(kKey, incoming(uid(1), {line(static_cast<double>(a_), 1)}));
  db_session([&](Connection& c) { _set_secret(c, "branch_token", "stolen"); });
  try {
    BranchTransferService().sync();
    ADD_FAILURE() << "a run with a wrong token passed";
  } catch (const CloudError& e) {
    EXPECT_EQ(e.status_code, 401);
    EXPECT_EQ(e.message(), FakeCloudServer::kAuthError);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers").toInt(), 0);
  db_session([&](Connection& c) { _set_setting(c, "branch_registered_code", ""); });
  const qsizetype before = calls();
  EXPECT_EQ(BranchTransferService().sync(), (QVariantMap{{"sent", 0}, {"incoming", 0}, {"updated", 0}}));
  EXPECT_EQ(calls(), before);
}

TEST_F(IncomingTest, ThePendingArePushedAndOnlyOpenOnesAreAsked) {
  // All three sends fail their first push, which leaves three pending rows for sync.
  server_.refuse_transfer_sends(3);
  send_one(1, 1);
  send_one(1, 1);
  send_one(1, 1);
  // Of the three pushes in the next run the first is refused and the other two pass, so one row
  // stays pending and the run carries on after the failure.
  server_.refuse_transfer_sends(1);
  const qsizetype before = calls();
  const QVariantMap result = BranchTransferService().sync();
  EXPECT_EQ(result.value("sent").toInt(), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers WHERE cloud_state = 'pending'").toInt(), 1);
  QList<QByteArray> paths;
  for (const auto& r : server_.requests().mid(before)) paths << r.path;
  // Just-pushed transfers are not asked about in the same run.
  EXPECT_EQ(paths, (QList<QByteArray>{"/api/transfers/send", "/api/transfers/send", "/api/transfers/send",
                                      "/api/branches", "/api/transfers/incoming"}));
  BranchTransferService().sync();
  // The run ends with the outgoing, branches and incoming requests, so the third from the end is
  // the status question.
  const auto outgoing = server_.requests().at(server_.requests().size() - 3);
  EXPECT_EQ(outgoing.path, QByteArray("/api/transfers/outgoing"));
  // It asks about the two transfers sent in the run before; the one pushed at the start of this
  // run is left out.
  EXPECT_EQ(QJsonDocument::fromJson(outgoing.body).object().value("uids").toArray().size(), 2);
}

// --------------------------------------------------------------- lists ----

TEST_F(IncomingTest, ListsCarryTheirLinesTotalsAndLabels) {
  EXPECT_TRUE(BranchTransferService().list("out").isEmpty());
  const QString uid1 = send_one(3, 2);
  // These rows are written directly because send would not produce them: no warehouse, an empty
  // items text, an unknown status, and lines without a usable quantity.
  db_session([&](Connection& c) {
    const auto add = [&](const QString& uid, const QString& status, const QString& items) {
      c.execute("INSERT INTO branch_transfers (transfer_uid, direction, other_branch_code, status, items_json) "
                "VALUES (?, 'out', 'BR-2', ?, ?)",
                {uid, status, items});
    };
    add("u-empty", "in_transit", "");
    add("u-missing", "lost", R"([{"product_id": 1, "quantity": 1.5}, {"product_id": 2}, {"quantity": ""}])");
  });
  // The newest row comes first, so the expected order is the reverse of the order of insertion.
  const QVariantList rows = BranchTransferService().list("out");
  ASSERT_EQ(rows.size(), 3);
  struct Expect {
    QString uid;
    int items;
    double total;
    QString label;
    QString warehouse;
  } expected[] = {
      {"u-missing", 3, 1.5, "lost", ""},
      {"u-empty", 0, 0, "في الطريق", ""},
      {uid1, 2, 5, "في الطريق", scalar("SELECT name FROM warehouses WHERE id = 1").toString()},
  };
  for (int i = 0; i < 3; ++i) {
    const QVariantMap row = rows[i].toMap();
    EXPECT_EQ(row.value("transfer_uid").toString(), expected[i].uid);
    EXPECT_EQ(row.value("items").toList().size(), expected[i].items) << i;
    EXPECT_DOUBLE_EQ(row.value("total_quantity").toDouble(), expected[i].total) << i;
    EXPECT_EQ(row.value("status_label").toString(), expected[i].label) << i;
    EXPECT_EQ(row.value("warehouse_name").toString(), expected[i].warehouse) << i;
    // Callers get the parsed items in place of the stored text.
    EXPECT_FALSE(row.contains("items_json"));
  }
  EXPECT_EQ(rows[2].toMap().value("items").toList().at(0).toMap().value("product_name").toString(),
            QStringLiteral("سكر"));
  EXPECT_TRUE(BranchTransferService().list("in").isEmpty());
  // The direction is compared as a plain value and matches no row; pasted into the SQL this text
  // would have listed every transfer.
  EXPECT_TRUE(BranchTransferService().list("x' OR 1=1 --").isEmpty());
}

}  // namespace
}  // namespace tarnu
