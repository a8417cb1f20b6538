#include "accounting_pos/services/branch_transfer_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/network.h"
#include "support/fake_cloud_server.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;
using testing::user_error_of;

const QString kKey = QStringLiteral("acct-key");

// This database is branch BR-1 of an account that also holds BR-2.
class TransferSendTest : public testing::PreparedDbTest {
 protected:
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
    a_ = add_product("A", "سكر", 10, 2.5);
    b_ = add_product("B", "أرز", 5, 0.125);
  }
  void TearDown() override { set_extra_ca_file_for_tests(QString()); }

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
  double balance(qint64 product) {
    return scalar("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1", {product})
        .toDouble();
  }
  QVariantMap item(qint64 id, const QString& name, const QVariant& quantity) {
    return {{"product_id", id}, {"product_name", name}, {"product_code", QString()}, {"quantity", quantity}};
  }
  const QVariantMap to_{{"code", "BR-2"}, {"name", "الفرع الثاني"}};
  FakeCloudServer server_;
  qint64 a_ = 0, b_ = 0;
};

TEST_F(TransferSendTest, EachLineLeavesOnceAndTheCloudHoldsTheTransfer) {
  const QVariant user_id = scalar("SELECT MIN(id) FROM users");
  const QVariantMap result = BranchTransferService().send(
      to_, 1, {item(a_, "سكر", 3), item(b_, "أرز", "2"), item(a_, "سكر", 1.5)}, "ملاحظة", {{"id", user_id}});
  EXPECT_TRUE(result.value("sent").toBool());
  EXPECT_EQ(result.value("reference_no").toString(), QStringLiteral("BTR-000001"));
  const QString uid = result.value("transfer_uid").toString();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$").match(uid).hasMatch());

  EXPECT_DOUBLE_EQ(balance(a_), 5.5);
  EXPECT_DOUBLE_EQ(balance(b_), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'branch_transfer_out' "
                   "AND reference_type = 'branch_transfer' AND notes = 'BTR-000001'")
                .toInt(),
            3);
  EXPECT_DOUBLE_EQ(scalar("SELECT SUM(quantity) FROM stock_movements WHERE product_id = ?", {a_}).toDouble(), -4.5);

  const auto row = db_session([&](Connection& c) { return BranchTransferService::_row(c, uid); });
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("direction").toString(), QStringLiteral("out"));
  EXPECT_EQ(row->value("status").toString(), QStringLiteral("in_transit"));
  EXPECT_EQ(row->value("cloud_state").toString(), QStringLiteral("sent"));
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
  EXPECT_EQ(cloud.value("reference_no").toString(), QStringLiteral("BR-1/BTR-000001"));
  EXPECT_EQ(cloud.value("from_branch_code").toString(), QStringLiteral("BR-1"));
  EXPECT_EQ(cloud.value("items").toArray().size(), 3);

  // Already sent: nothing goes out again.
  const qsizetype calls = server_.requests().size();
  EXPECT_TRUE(BranchTransferService()._push_one(uid));
  EXPECT_EQ(server_.requests().size(), calls);
}

TEST_F(TransferSendTest, RefusedSendsStoreNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    QVariantMap to;
    QVariantList items;
    QString message;
  };
  const QString quantity = QStringLiteral("الكمية يجب أن تكون أكبر من صفر");
  const QList<Case> cases{
      {"to itself", {{"code", "BR-1"}}, {item(a_, "سكر", 1)}, QStringLiteral("اختر فرعاً آخر لاستلام التحويل.")},
      {"no branch", {}, {item(a_, "سكر", 1)}, QStringLiteral("اختر فرعاً آخر لاستلام التحويل.")},
      {"zero", to_, {item(a_, "سكر", 0)}, quantity},
      {"negative", to_, {item(a_, "سكر", -2)}, quantity},
      {"text", to_, {item(a_, "سكر", "abc")}, quantity},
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
    EXPECT_EQ(user_error_of([&] { BranchTransferService().send(c.to, 1, c.items); }), c.message) << c.label;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branch_transfers").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'branch_transfer'").toInt(), 0);
  EXPECT_DOUBLE_EQ(balance(a_), 10);
  EXPECT_EQ(server_.transfer_count(kKey), 0);
  // The failed reservations gave no number away.
  db_session([&](Connection& c) { _set_setting(c, "branch_registered_code", ""); });
  EXPECT_EQ(user_error_of([&] { BranchTransferService().send(to_, 1, {item(a_, "سكر", 1)}); }),
            QStringLiteral("سجّل هذا الفرع في السحابة أولاً (الإعدادات ← المزامنة السحابية)."));
}

TEST_F(TransferSendTest, AnExactBalanceAndTheNegativeSettingPass) {
  EXPECT_NO_THROW(BranchTransferService().send(to_, 1, {item(b_, "أرز", 5 + 1e-10)}));
  db_session([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO system_settings (key, value) VALUES ('allow_negative_stock', ' Yes ')");
  });
  const QVariantMap result = BranchTransferService().send(to_, 1, {item(b_, "أرز", 2)});
  EXPECT_EQ(result.value("reference_no").toString(), QStringLiteral("BTR-000002"));
  EXPECT_NEAR(balance(b_), -2, 1e-9);
}

TEST_F(TransferSendTest, AFailedPushWaitsPendingAndGoesOnceLater) {
  server_.refuse_transfer_sends(1);
  const QVariantMap result = BranchTransferService().send(to_, 1, {item(a_, "سكر", 4)});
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
  EXPECT_TRUE(BranchTransferService()._push_one("no-such-uid"));
}

}  // namespace
}  // namespace tarnu
