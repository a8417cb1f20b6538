#pragma once

// The database the sale benchmarks sell from, prepared once per run: 30
// products with stock and cost, a seller, and a named customer with points
// to spend.

#include <QVector>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/utils/database_security.h"
#include "bench_stock.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace tarnu::bench {

struct SaleShop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  QVector<qint64> products;
  qint64 customer = 0;
  qint64 seller = 0;
};

inline SaleShop& sale_shop() {
  static SaleShop instance = [] {
    SaleShop s;
    install_protection_preparation_steps();
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) { s.products = insert_stocked_products(c, 30, QStringLiteral("B")); });
    s.seller = tarnu::testing::insert_test_user(QStringLiteral("bench"), QStringLiteral("bench-pass-1"));
    Record buyer{{"name", QStringLiteral("عميل المقارنة")}, {"phone", QStringLiteral("0500000000")}};
    s.customer = CustomerRepository().create_customer(buyer);
    local_session([&](Connection& c) {
      c.execute(QStringLiteral("UPDATE customers SET loyalty_points_balance = 1000000 WHERE id = ?"), {s.customer});
    });
    return s;
  }();
  return instance;
}

}  // namespace tarnu::bench
