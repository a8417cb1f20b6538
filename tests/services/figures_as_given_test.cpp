// A service never changes a figure it was given: a discount past its line or
// below zero, a fraction of a point, a balance past what a shop can mean is
// refused in words that name the field by its label and the number as it was
// given (plain digits), in Arabic and on an English screen, and nothing is stored.

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

class FiguresAsGivenTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    boss = testing::insert_test_user("boss", "Secret#2024", 1, "المدير");
    CashierService().open_session(boss, 100);
    product = testing::make_product("P", "صنف", 20, 1, 5);
    Record record{{"name", "المورد"}};
    supplier = SupplierService().save_supplier(boss, record);
    Record buyer{{"code", "C-2"}, {"name", "مشتري"}, {"loyalty_points_balance", 40}};
    customer = CustomerService().save_customer(boss, buyer);
  }
  qint64 boss = 0, product = 0, supplier = 0, customer = 0;

  Record sale_line(const QVariant& discount) const {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 5},
                  {"discount", discount}};
  }
  Record purchase_line(const QVariant& discount) const {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_cost", 100},
                  {"discount", discount}};
  }
  Record purchase() const {
    return Record{{"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "آجل"}};
  }
};

// Every table's row count, to tell that a refusal stored nothing.
QString row_counts() {
  QStringList counts;
  for (const Record& table : testing::sql_rows(QStringLiteral(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")))
    counts << table.value("name").toString() + "=" +
                  sql_value(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table.value("name").toString())).toString();
  return counts.join(' ');
}

TEST_F(FiguresAsGivenTest, AFigurePastItsBoundOrNotWholeIsRefusedInWordsAndNothingIsStored) {
  struct Case {
    const char* name;
    std::function<void()> call;
    QString arabic;
    QString english;
  };
  const QList<Case> cases{
      {"a line discount larger than the line",
       [&] { SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {sale_line(7)}); },
       QStringLiteral("الخصم: الرقم 7 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: 7 is outside what this field takes (0 to 5), so nothing was saved")},
      {"a negative line discount",
       [&] { SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {sale_line(-1)}); },
       QStringLiteral("الخصم: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -1 is outside what this field takes (0 to 5), so nothing was saved")},
      {"a negative invoice discount",
       [&] {
         SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"discount", "-2.5"}},
                                      {sale_line(0)});
       },
       QStringLiteral("الخصم: الرقم -2.5 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -2.5 is outside what this field takes (0 to 5), so nothing was saved")},
      {"2.5 points redeemed",
       [&] {
         SalesService().complete_sale(
             boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"customer_id", customer}, {"redeemed_points", 2.5}},
             {sale_line(0)});
       },
       QStringLiteral("قيمة غير صحيحة للحقل النقاط المستبدلة: 2.5"),
       QStringLiteral("Incorrect value for the field Points redeemed: 2.5")},
      {"2.5 points added",
       [&] { CustomerService().adjust_points(boss, customer, 2.5, QStringLiteral("يدوي"), 1); },
       QStringLiteral("قيمة غير صحيحة للحقل النقاط: 2.5"), QStringLiteral("Incorrect value for the field Points: 2.5")},
      {"2.5 opening points",
       [&] {
         Record buyer{{"code", "C-3"}, {"name", "آخر"}, {"loyalty_points_balance", "2.5"}};
         CustomerService().save_customer(boss, buyer);
       },
       QStringLiteral("قيمة غير صحيحة للحقل رصيد النقاط: 2.5"),
       QStringLiteral("Incorrect value for the field Points balance: 2.5")},
      {"a supplier's opening balance of 10^15",
       [&] {
         Record record{{"name", "مورد كبير"}, {"opening_balance", 1e15}};
         SupplierService().save_supplier(boss, record);
       },
       QStringLiteral("الرصيد الافتتاحي: الرقم 1000000000000000 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Opening balance: 1000000000000000 is outside what this field takes (-1000000000000 to "
                      "1000000000000), so nothing was saved")},
      {"a purchase line discount of 150 on 100",
       [&] { PurchaseService().complete_purchase(boss, purchase(), {purchase_line(150)}); },
       QStringLiteral("الخصم: الرقم 150 خارج ما يقبله هذا الحقل (من 0 إلى 100)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: 150 is outside what this field takes (0 to 100), so nothing was saved")},
      {"a negative purchase discount",
       [&] {
         Record invoice = purchase();
         invoice.insert("discount", -5);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("الخصم: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 100)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -5 is outside what this field takes (0 to 100), so nothing was saved")},
  };
  const Translator english(QStringLiteral("en"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString before = row_counts();
    QString refusal;
    try {
      c.call();
    } catch (const UserError& error) {
      refusal = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(refusal, c.arabic);
    EXPECT_EQ(english.refusal(refusal), c.english);
    EXPECT_EQ(row_counts(), before) << "nothing stored";
  }
}

}  // namespace
}  // namespace tarnu
