// Two processes selling from one database file at the same moment, as a
// main device's till and its background service or two tills on a shared
// folder do: every sale is stored once with its own number and its stock
// movement, and no "database is locked" reaches either till.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <memory>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

constexpr int kSalesEach = 150;

class TwoTillsTest : public testing::ProtectedDbTest {};

TEST_F(TwoTillsTest, NoSaleIsLostAndNoLockReachesEitherTill) {
  QList<qint64> products;
  local_session([&](Connection& c) {
    for (int n = 1; n <= 3; ++n) {
      const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost, public_sale_price) "
                                                 "VALUES (?, ?, 4, 10)"),
                                  {QStringLiteral("T%1").arg(n), QStringLiteral("صنف %1").arg(n)})
                            .lastrowid();
      c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                               "current_balance) VALUES (?, 1, 1000, 1000)"),
                {id});
      products << id;
    }
  });
  // Each till sells as its own seller, so its sales can be told apart.
  const qint64 sellers[2] = {testing::insert_test_user(QStringLiteral("till1"), QStringLiteral("till-pass-1")),
                             testing::insert_test_user(QStringLiteral("till2"), QStringLiteral("till-pass-2"))};
  std::unique_ptr<QProcess> tills[2];
  for (int t = 0; t < 2; ++t) {
    QStringList arguments{BASE_DIR(), QString::number(kSalesEach), QString::number(sellers[t])};
    for (const qint64 id : products) arguments << QString::number(id);
    tills[t] = std::make_unique<QProcess>();
    tills[t]->setProcessChannelMode(QProcess::MergedChannels);
    tills[t]->start(QStringLiteral(TARNU_SALE_HOST), arguments);
    ASSERT_TRUE(tills[t]->waitForStarted(10000));
  }
  for (auto& till : tills) {
    while (!till->canReadLine()) ASSERT_TRUE(till->waitForReadyRead(30000)) << till->readAll().toStdString();
    ASSERT_EQ(till->readLine().trimmed(), QByteArray("ready"));
  }
  for (auto& till : tills) {  // both start selling together
    till->write("go\n");
    ASSERT_TRUE(till->waitForBytesWritten(10000));
  }
  for (auto& till : tills) {
    ASSERT_TRUE(till->waitForFinished(120000));
    const QByteArray said = till->readAll();
    EXPECT_FALSE(said.contains("locked")) << said.toStdString();
    EXPECT_EQ(till->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(till->exitCode(), 0) << said.toStdString();
    EXPECT_EQ(said.trimmed(), QByteArray("sold ") + QByteArray::number(kSalesEach));
  }

  const int sold = 2 * kSalesEach;
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM sales_invoices")).toInt(), sold);
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(DISTINCT invoice_no) FROM sales_invoices")).toInt(), sold);
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM sales_invoice_items")).toInt(), sold);
  for (const qint64 seller : sellers) {
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM sales_invoices WHERE created_by_user_id = ?"), {seller})
                  .toInt(),
              kSalesEach);
  }
  EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT SUM(subtotal) FROM sales_invoices")).toDouble(), sold * 10.0);
  // Each till sold its lines over the three products in turn.
  EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT SUM(1000 - current_balance) FROM product_stocks WHERE "
                                            "warehouse_id = 1 AND product_id IN (?, ?, ?)"),
                             {products[0], products[1], products[2]})
                       .toDouble(),
                   sold);
  for (const qint64 id : products) {
    EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT current_balance FROM product_stocks WHERE product_id = ? "
                                              "AND warehouse_id = 1"),
                               {id})
                         .toDouble(),
                     1000 - sold / 3);
  }
}

}  // namespace
}  // namespace tarnu
