// The books scenario with suppliers, purchases and purchase returns saved
// through their services, as the back-office screens save them; the rest of
// the month goes through the data access as before.

#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/books_scenario.h"

namespace tarnu {
namespace {

class BooksThroughServicesTest : public testing::BooksScenarioTest {
 protected:
  QString kept_name() const override { return QStringLiteral("books_through_services.db"); }

  qint64 add_supplier(Record supplier) override {
    // The screen starts from the blank record and fills in what was typed.
    Record record = suppliers.new_supplier_template();
    for (auto it = supplier.cbegin(); it != supplier.cend(); ++it) record[it.key()] = it.value();
    return suppliers.save_supplier(tarnu::testing::acting_administrator(), record);
  }
  qint64 add_purchase(const Record& invoice, const Records& lines) override {
    Record header = invoice;
    header["invoice_no"] = purchases.next_invoice_no();
    return purchases.complete_purchase(tarnu::testing::acting_administrator(), header, lines)
        .value("id")
        .toLongLong();
  }
  // Only the invoice, the lines' products and quantities count: the
  // figures come from the invoice.
  void add_purchase_return(const Record& purchase_return, const Records& lines) override {
    Record header{{"return_no", purchases.next_return_no()},
                  {"invoice_id", purchase_return.value("invoice_id")},
                  {"refund_amount", purchase_return.value("refund_amount")}};
    purchases.create_purchase_return(tarnu::testing::acting_administrator(), header, lines);
  }

  SupplierService suppliers;
  PurchaseService purchases;
};

TEST_F(BooksThroughServicesTest, EveryReportAgreesWithTheBooksAndThePlainSql) {
  trade();
  // What the services stored is what the data access scenario stores.
  EXPECT_EQ(testing::sql_rows("SELECT code FROM suppliers ORDER BY id"),
            (Records{Record{{"code", "S000001"}}, Record{{"code", "S000002"}}}));
  const Record back = testing::sql_rows("SELECT supplier_id, warehouse_id, subtotal, tax, total, refund_amount "
                                        "FROM purchase_returns").value(0);
  EXPECT_EQ(back.value("supplier_id").toLongLong(), grower);
  EXPECT_DOUBLE_EQ(back.value("subtotal").toDouble(), 20);
  EXPECT_DOUBLE_EQ(back.value("tax").toDouble(), 3);
  EXPECT_DOUBLE_EQ(back.value("total").toDouble(), 23);
  EXPECT_DOUBLE_EQ(back.value("refund_amount").toDouble(), 0);
  check_books();
}

}  // namespace
}  // namespace tarnu
