// A service never changes a figure it was given: a discount past its line or
// below zero, a fraction of a point, a balance past what a shop can mean is
// refused in words that name the field by its label and the number as it was
// given (plain digits), in Arabic and on an English screen, and nothing is stored.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/repositories/catalog_values.h"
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

// Every table's row count, to tell that a refusal stored nothing (the
// suppliers' and the customers' own tables among them).
QStringList every_row_count() {
  QStringList counts;
  for (const Record& table : testing::sql_rows(QStringLiteral(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    const QString name = table.value("name").toString();
    counts << name + "=" + sql_value(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(name)).toString();
  }
  return counts;
}

TEST_F(FiguresAsGivenTest, AFigurePastItsBoundOrNotWholeIsRefusedInWordsAndNothingIsStored) {
  // A purchase on credit to return goods against.
  const qint64 bought =
      PurchaseService().complete_purchase(boss, purchase(), {purchase_line(0)}).value("id").toLongLong();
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
      {"a 13-digit code scanned into a sale's price",
       [&] {
         Record line = sale_line(0);
         line.insert("unit_price", "6281234567890");
         SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {line});
       },
       QStringLiteral("سعر البيع: الرقم 6281234567890 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Sale price: 6281234567890 is outside what this field takes (-1000000000000 to "
                      "1000000000000), so nothing was saved")},
      {"a 13-digit code scanned into a purchase's cost",
       [&] {
         Record line = purchase_line(0);
         line.insert("unit_cost", 6281234567890.0);
         PurchaseService().complete_purchase(boss, purchase(), {line});
       },
       QStringLiteral("سعر الشراء: الرقم 6281234567890 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Purchase price: 6281234567890 is outside what this field takes (-1000000000000 to "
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
      {"a negative amount paid on a sale",
       [&] {
         SalesService().complete_sale(
             boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"customer_id", customer}, {"paid", -1}},
             {sale_line(0)});
       },
       QStringLiteral("المبلغ المدفوع: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative tax on a held sale",
       [&] { SalesService().hold_sale(boss, {{"warehouse_id", 1}, {"tax", -1}}, {sale_line(0)}); },
       QStringLiteral("الضريبة: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Tax: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative amount paid on a held sale",
       [&] { SalesService().hold_sale(boss, {{"warehouse_id", 1}, {"paid", "-3"}}, {sale_line(0)}); },
       QStringLiteral("المبلغ المدفوع: الرقم -3 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -3 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative refund on a sales return",
       [&] {
         SalesService().create_sales_return(
             boss, {{"customer_id", customer}, {"warehouse_id", 1}, {"refund_amount", -1}}, {sale_line(0)});
       },
       QStringLiteral("المبلغ المسترد: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Refund amount: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative amount paid on a purchase",
       [&] {
         Record invoice = purchase();
         invoice.insert("payment_method", "نقد");
         invoice.insert("paid", -1);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("المبلغ المدفوع: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative tax on a purchase",
       [&] {
         Record invoice = purchase();
         invoice.insert("tax", -1);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("الضريبة: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Tax: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative refund on a purchase return",
       [&] {
         PurchaseService().create_purchase_return(boss, {{"invoice_id", bought}, {"refund_amount", -1}},
                                                  {purchase_line(0)});
       },
       QStringLiteral("المبلغ المسترد: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Refund amount: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a supplier's active flag 1.5",
       [&] {
         Record record{{"name", "مورد ثان"}, {"is_active", 1.5}};
         SupplierService().save_supplier(boss, record);
       },
       QStringLiteral("قيمة غير صحيحة للحقل نشط: 1.5"), QStringLiteral("Incorrect value for the field Active: 1.5")},
      {"a receipt's warehouse 2.5",
       [&] {
         ReceiptService().create_receipt(
             boss, {{"customer_id", customer}, {"amount", 10}, {"payment_method", "نقد"}, {"warehouse_id", 2.5}});
       },
       QStringLiteral("قيمة غير صحيحة للمستودع: 2.5"), QStringLiteral("Incorrect value for the warehouse: 2.5")},
  };
  const Translator english(QStringLiteral("en"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList before = every_row_count();
    QString refusal;
    try {
      c.call();
    } catch (const UserError& error) {
      refusal = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(refusal, c.arabic);
    EXPECT_EQ(english.refusal(refusal), c.english);
    EXPECT_EQ(every_row_count(), before) << "nothing stored";
  }
}

// Every record field a service or repository checks is named by its label
// when refused: each field the checks name in the source has one, in both
// languages (a field added tomorrow without one fails here).
TEST(FieldLabels, EveryFieldTheChecksNameHasALabelInBothLanguages) {
  const QRegularExpression named(QStringLiteral(
      R"re(\b(require_figure|require_double|require_int|optional_id|bad_value|whole|whole_or|number_or|figure|)re"
      R"re(amount_of|refuse_field_value|refuse_past_bounds)\((?:[^;()]|\([^;()]*\))*?QStringLiteral\("([a-z_]+)"\))re"));
  QSet<QString> fields;
  for (const char* folder : {"/accounting_pos/services", "/accounting_pos/repositories"}) {
    QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE) + QLatin1String(folder), {"*.cpp"}, QDir::Files);
    while (it.hasNext()) {
      QFile file(it.next());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QString code = QString::fromUtf8(file.readAll());
      for (auto match = named.globalMatch(code); match.hasNext();) fields.insert(match.next().captured(2));
    }
  }
  // The discounts, quantities, prices, balances, points and references at least.
  EXPECT_GE(fields.size(), 30);
  const Translator arabic(QStringLiteral("ar"));
  const Translator english(QStringLiteral("en"));
  for (const QString& field : fields) {
    const QString key = QStringLiteral("term.field.") + field;
    EXPECT_NE(arabic.text(key), key) << field.toStdString();
    EXPECT_EQ(english.refusal(QStringLiteral("قيمة غير صحيحة للحقل %1: 1").arg(catalog::field_label(field))),
              QStringLiteral("Incorrect value for the field %1: 1").arg(english.text(key)))
        << field.toStdString();
  }
}

}  // namespace
}  // namespace tarnu
