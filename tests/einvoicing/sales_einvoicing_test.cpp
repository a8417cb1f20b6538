// Sales and returns through the real sales service reach the fake authority
// in their chain; an outage never undoes a sale and a resend delivers what waited.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/provider.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "repositories/catalog_test_helpers.h"
#include "einvoicing/einvoicing_shop.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::check_stored_chain;
using testing::make_product;
using testing::sql_rows;
using testing::sql_value;

class SalesEInvoicingTest : public tarnu::testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    QString failure;
    authority_ = testing::open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    SettingsRepository().update_system_setting("loyalty_point_value", 0.5);
    product_ = make_product("P", QStringLiteral("صنف"), 100);
    Record buyer{{"name", QStringLiteral("شركة المشتري")}, {"tax_number", "311111111100003"}};
    buyer_ = CustomerRepository().create_customer(buyer);
    Record member{{"name", QStringLiteral("عميل النقاط")}};
    member_ = CustomerRepository().create_customer(member);
    testing::sql_exec("UPDATE customers SET loyalty_points_balance = 40 WHERE id = ?", {member_});
  }
  void TearDown() override {
    testing::close_einvoicing_shop(authority_);
    ProtectedDbTest::TearDown();
  }
  Record line(double quantity, double price, double discount = 0) const {
    return Record{{"product_id", product_}, {"product_code", "P"}, {"product_name", QStringLiteral("صنف")},
                  {"quantity", quantity}, {"unit_price", price}, {"discount", discount}};
  }
  Record sell(const Record& header, const Records& items) {
    return sales_.complete_sale(tarnu::testing::acting_administrator(), header, items);
  }
  Record give_back(const Record& sale, double quantity) {
    return sales_.create_sales_return(tarnu::testing::acting_administrator(),
                                      {{"invoice_id", sale.value("id")}}, {line(quantity, 50)});
  }
  static QString amount(const QString& xml, const QString& tag) {
    const QRegularExpression re("<cbc:" + tag + "[^>]*>([^<]+)</cbc:" + tag + ">");
    return re.match(xml).captured(1);
  }

  static Record newest(const char* kind, const QVariant& id) {
    return sql_rows("SELECT * FROM einvoicing_submissions WHERE document_kind = ? AND document_id = ? "
                    "ORDER BY id DESC LIMIT 1",
                    {kind, id})
        .value(0);
  }
  // A sale and a return kept as not sent: a resend before `mend` keeps both,
  // one row each, and sends nothing; the one after it sends both, in that
  // order. The results of that last resend.
  QList<SendResult> resend_before_and_after(const Record& sale, const Record& back, const std::function<void()>& mend) {
    const qsizetype sent_before = authority_->requests().size();
    QList<SendResult> resent = get_einvoicing_service().resend_pending();
    EXPECT_EQ(resent.size(), 2);
    for (const SendResult& r : resent) EXPECT_EQ(r.status, "NOT_SENT") << r.message.toStdString();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE (document_kind = 'sales_invoice' AND "
                        "document_id = ?) OR (document_kind = 'sales_return' AND document_id = ?)",
                        {sale.value("id"), back.value("id")})
                  .toInt(),
              2);
    EXPECT_EQ(authority_->requests().size(), sent_before);
    mend();
    resent = get_einvoicing_service().resend_pending();
    EXPECT_EQ(resent.size(), 2);
    for (const SendResult& r : resent) EXPECT_TRUE(r.success) << r.message.toStdString();
    return resent;
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  SalesService sales_;
  qint64 product_ = 0;
  qint64 buyer_ = 0;
  qint64 member_ = 0;
};

TEST_F(SalesEInvoicingTest, SalesAndReturnsChainedThroughAnOutage) {
  const Record cash = sell({}, {line(2, 50)});
  EXPECT_EQ(cash.value("einvoicing_status"), "REPORTED") << cash.value("einvoicing_message").toString().toStdString();
  const Record standard = sell({{"customer_id", buyer_}, {"payment_method", QStringLiteral("آجل")}}, {line(1, 50)});
  EXPECT_EQ(standard.value("einvoicing_status"), "CLEARED") << standard.value("einvoicing_message").toString().toStdString();
  // A line discount, an invoice discount and 20 points worth 10.
  const Record discounted = sell({{"customer_id", member_}, {"discount", 7}, {"redeemed_points", 20}, {"paid", 1000}},
                                 {line(3, 50, 10), line(1, 50)});
  EXPECT_EQ(discounted.value("einvoicing_status"), "REPORTED") << discounted.value("einvoicing_message").toString().toStdString();
  EXPECT_DOUBLE_EQ(sql_value("SELECT discount FROM sales_invoices WHERE id = ?", {discounted.value("id")}).toDouble(),
                   10.0 + 7.0 + 10.0);
  const Record returned = give_back(discounted, 1);
  EXPECT_EQ(returned.value("einvoicing_status"), "REPORTED");

  authority_->server().stop();
  const double stock_before = sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ?", {product_}).toDouble();
  QList<Record> waiting{sell({}, {line(1, 50)}), sell({}, {line(2, 50)})};
  waiting << give_back(waiting[0], 1);
  // The first could not reach the authority; those after it wait behind it.
  for (const Record& r : waiting) {
    EXPECT_EQ(r.value("einvoicing_status"), "PENDING");
    EXPECT_EQ(r.value("einvoicing_message").toString(), &r == &waiting[0]
                                                            ? QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً")
                                                            : QStringLiteral("الفاتورة بانتظار الإرسال"));
  }
  EXPECT_DOUBLE_EQ(sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ?", {product_}).toDouble(),
                   stock_before - 2);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status = 'PENDING'").toInt(), 3);
  // The books as with the authority reachable: the second waiting sale is
  // the first sale of the run again, line for line.
  const auto journal = [](const char* kind, const QVariant& id) {
    QStringList lines;
    for (const Record& item : sql_rows("SELECT a.code, i.debit, i.credit FROM journal_items i JOIN journal_entries e ON "
                                       "e.id = i.entry_id JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = ? "
                                       "AND e.reference_id = ? ORDER BY a.code, i.debit, i.credit",
                                       {kind, id}))
      lines << QStringLiteral("%1 %2 %3").arg(item.value("code").toString(), item.value("debit").toString(),
                                               item.value("credit").toString());
    return lines;
  };
  EXPECT_FALSE(journal("sales_invoice", cash.value("id")).isEmpty());
  EXPECT_EQ(journal("sales_invoice", waiting[1].value("id")), journal("sales_invoice", cash.value("id")));
  EXPECT_FALSE(journal("sales_return", waiting[2].value("id")).isEmpty());

  authority_->server().start();
  set_zatca_gateway_for_tests(authority_->server().url());
  const qsizetype before = authority_->requests().size();
  const QList<SendResult> resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(resent[i].success) << resent[i].message.toStdString();
    EXPECT_EQ(resent[i].icv, 5 + i);
  }
  EXPECT_EQ(authority_->requests().size(), before + 3);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();

  // The chain links every stored document, and each states its sale's total.
  const Records rows = sql_rows("SELECT * FROM einvoicing_submissions ORDER BY icv");
  ASSERT_EQ(rows.size(), 7);
  QString previous = INITIAL_PIH;
  for (int i = 0; i < rows.size(); ++i) {
    const Record& row = rows[i];
    EXPECT_EQ(row.value("icv").toInt(), i + 1);
    EXPECT_TRUE(row.value("status") == "REPORTED" || row.value("status") == "CLEARED");
    QFile file(row.value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(xml.contains(previous)) << "document " << i + 1 << " names the previous hash";
    previous = row.value("invoice_hash").toString();
    const bool is_return = row.value("document_kind") == "sales_return";
    const double total = sql_value(is_return ? "SELECT total FROM sales_returns WHERE id = ?"
                                             : "SELECT total FROM sales_invoices WHERE id = ?",
                                   {row.value("document_id")})
                             .toDouble();
    EXPECT_NEAR(amount(xml, "TaxInclusiveAmount").toDouble(), total, 1e-9) << "document " << i + 1;
    if (is_return) {
      EXPECT_TRUE(xml.contains(">381<")) << "a return is a credit note";
      const QString original = sql_value("SELECT i.invoice_no FROM sales_returns r JOIN sales_invoices i ON i.id = r.invoice_id "
                                         "WHERE r.id = ?",
                                         {row.value("document_id")})
                                   .toString();
      static const QRegularExpression reference("<cac:BillingReference>\\s*<cac:InvoiceDocumentReference>\\s*<cbc:ID>([^<]+)<");
      EXPECT_FALSE(original.isEmpty());
      EXPECT_EQ(reference.match(xml).captured(1), original) << "the credit note names its invoice";
    }
  }

  // The same, and the printed invoices' QR codes, with outside tools only.
  testing::ensure_gui_app();  // the printed page measures its fonts
  QStringList printed;
  for (const Record& sale : {cash, standard, discounted}) {
    Record settings = SettingsRepository().get_store_settings();
    const QString path = QDir(DATA_DIR()).filePath(QStringLiteral("printed-%1.html").arg(sale.value("id").toLongLong()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(invoice_html(sales_.get_invoice(sale.value("id").toLongLong()), settings, "A4").toUtf8());
    printed << path << "sales_invoice" << sale.value("id").toString();
  }
  EXPECT_EQ(check_stored_chain(printed), "chain of 7 documents checked");
  // The check does see a broken link.
  testing::sql_exec("UPDATE einvoicing_submissions SET invoice_hash = 'AAAA' WHERE icv = 3");
  EXPECT_TRUE(check_stored_chain().startsWith("FAIL: ICV 3: hash"));
}

// Every kind of sale and return the till makes gets a signed, stored
// document that the local check passes: carts mixing taxed and exempt goods,
// sales of 0.05, 0.50 and 1.50, line and invoice discounts with points,
// payments split between a method and the customer's account, weighed goods,
// standard sales to a buyer with a full national address, partial and full
// returns. TARNU_EINVOICE_COPY_DIR, when set, receives a copy of each stored
// document (to check them with the authority's own published rules).
TEST_F(SalesEInvoicingTest, EveryKindOfSaleAndReturnGetsAValidSignedDocument) {
  ProductRepository products;
  const qint64 bread = make_product("BREAD", QStringLiteral("خبز"), 100);
  testing::sql_exec("UPDATE products SET is_tax_exempt = 1 WHERE id = ?", {bread});
  const qint64 kilo = products.create_unit(QStringLiteral("كيلو"), "kg", "Kilogram");
  const qint64 rice = make_product("RICE", QStringLiteral("أرز سائب"), 100);
  testing::sql_exec("UPDATE products SET main_unit_id = ? WHERE id = ?", {kilo, rice});
  const qint64 gum = make_product("GUM", QStringLiteral("علكة"), 100);
  Record company{{"name", QStringLiteral("شركة العنوان الكامل")},
                 {"tax_number", "300000000000003"},
                 {"address_street", QStringLiteral("طريق الملك عبدالعزيز")},
                 {"address_building", "8228"},
                 {"address_district", QStringLiteral("الملز")},
                 {"address_city", QStringLiteral("الرياض")},
                 {"address_postal", "12629"},
                 {"address_country", "SA"}};
  const qint64 addressed = CustomerService().save_customer(tarnu::testing::acting_administrator(), company);

  const auto of = [](qint64 product, const QString& name, double quantity, double price, double discount = 0) {
    return Record{{"product_id", product}, {"product_name", name}, {"quantity", quantity}, {"unit_price", price},
                  {"discount", discount}};
  };
  const Record taxed = of(product_, QStringLiteral("صنف"), 2, 50);
  const Record loaf = of(bread, QStringLiteral("خبز"), 3, 4.25);
  struct Sale {
    const char* name;
    Record header;
    Records items;
    QStringList means;
    QStringList categories;  // of the tax subtotals, in order
  };
  const QList<Sale> sales = {
      {"mixed cart", {}, {taxed, loaf}, {"10"}, {"S", "O"}},
      {"0.05", {}, {of(gum, QStringLiteral("علكة"), 1, 0.05)}, {"10"}, {"S"}},
      {"0.50", {{"payment_method", QStringLiteral("شبكة")}}, {of(gum, QStringLiteral("علكة"), 1, 0.50)}, {"48"}, {"S"}},
      {"1.50", {{"payment_method", QStringLiteral("شبكة")}}, {of(gum, QStringLiteral("علكة"), 3, 0.50)}, {"48"}, {"S"}},
      {"exempt only", {}, {loaf}, {"10"}, {"O"}},
      {"discounts and points",
       {{"customer_id", member_}, {"discount", 7}, {"redeemed_points", 20}, {"paid", 1000}},
       {of(product_, QStringLiteral("صنف"), 3, 50, 10), of(bread, QStringLiteral("خبز"), 2, 4.25, 0.5)},
       {"10"},
       {"S", "O"}},
      {"part paid, rest on account", {{"customer_id", member_}, {"paid", 50}}, {taxed, loaf}, {"10", "30"}, {"S", "O"}},
      {"mixed method", {{"customer_id", member_}, {"payment_method", QStringLiteral("مختلط")}, {"paid", 60}},
       {taxed}, {"10", "30"}, {"S"}},
      {"weighed goods", {{"payment_method", QStringLiteral("شبكة")}}, {of(rice, QStringLiteral("أرز سائب"), 1.235, 12)},
       {"48"}, {"S"}},
      {"standard on account", {{"customer_id", addressed}, {"payment_method", QStringLiteral("آجل")}, {"discount", 3}},
       {taxed, loaf}, {"30"}, {"S", "O"}},
      {"standard by card", {{"customer_id", addressed}, {"payment_method", QStringLiteral("شبكة")}, {"paid", 1000}},
       {taxed}, {"48"}, {"S"}},
  };
  QHash<QString, Record> sold;
  QHash<QString, const Sale*> expected;
  for (const Sale& sale : sales) {
    const Record result = sell(sale.header, sale.items);
    const bool standard = sale.header.value("customer_id") == QVariant(addressed);
    EXPECT_EQ(result.value("einvoicing_status").toString(), standard ? "CLEARED" : "REPORTED")
        << sale.name << ": " << result.value("einvoicing_message").toString().toStdString();
    sold.insert(sale.name, result);
    expected.insert("sales_invoice/" + result.value("id").toString(), &sale);
  }

  struct Return {
    const char* name;
    const char* sale;
    Records items;
    QStringList means;
    QStringList categories;
  };
  const QList<Return> returns = {
      {"partial, discounted", "discounts and points", {of(product_, QStringLiteral("صنف"), 1, 50)}, {"10"}, {"S"}},
      {"partial of both kinds, discounted", "discounts and points",
       {of(product_, QStringLiteral("صنف"), 1, 50), of(bread, QStringLiteral("خبز"), 1, 4.25)}, {"10"}, {"S", "O"}},
      {"partial, part paid", "part paid, rest on account", {taxed, of(bread, QStringLiteral("خبز"), 2, 4.25)},
       {"10", "30"}, {"S", "O"}},
      {"full, mixed cart", "mixed cart", {taxed, loaf}, {"10"}, {"S", "O"}},
      {"partial, standard", "standard on account", {of(bread, QStringLiteral("خبز"), 1, 4.25)}, {"30"}, {"O"}},
      {"full, standard by card", "standard by card", {taxed}, {"48"}, {"S"}},
      {"partial, weighed", "weighed goods", {of(rice, QStringLiteral("أرز سائب"), 0.5, 12)}, {"48"}, {"S"}},
  };
  QHash<QString, const Return*> expected_returns;
  for (const Return& r : returns) {
    const Record result = sales_.create_sales_return(
        tarnu::testing::acting_administrator(), {{"invoice_id", sold.value(r.sale).value("id")}}, r.items);
    EXPECT_TRUE(result.value("einvoicing_status") == "REPORTED" || result.value("einvoicing_status") == "CLEARED")
        << r.name << ": " << result.value("einvoicing_message").toString().toStdString();
    expected_returns.insert("sales_return/" + result.value("id").toString(), &r);
  }

  const QString copies = qEnvironmentVariable("TARNU_EINVOICE_COPY_DIR");
  if (!copies.isEmpty()) QDir().mkpath(copies);
  const Records rows = sql_rows("SELECT * FROM einvoicing_submissions ORDER BY icv");
  ASSERT_EQ(rows.size(), sales.size() + returns.size());
  for (const Record& row : rows) {
    const QString key = row.value("document_kind").toString() + "/" + row.value("document_id").toString();
    const bool is_return = row.value("document_kind") == "sales_return";
    const Sale* sale = expected.value(key);
    const Return* ret = expected_returns.value(key);
    ASSERT_TRUE(is_return ? ret != nullptr : sale != nullptr) << key.toStdString();
    const std::string name = is_return ? ret->name : sale->name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(row.value("status") == "REPORTED" || row.value("status") == "CLEARED") << row.value("status").toString().toStdString();
    QFile file(row.value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    if (!copies.isEmpty()) {
      QString file_name = QString::fromStdString(name).replace(QRegularExpression("[^A-Za-z0-9.]+"), "_");
      QFile::copy(file.fileName(), QDir(copies).filePath(QStringLiteral("%1_%2.xml").arg(row.value("icv").toInt(), 2, 10, QLatin1Char('0')).arg(file_name)));
    }
    EXPECT_EQ(validate_invoice_xml(xml), QStringList{});
    EXPECT_EQ(generate_invoice_hash(xml), row.value("invoice_hash").toString());

    // The document states the stored figures to the halala.
    const Record stored = sql_rows(is_return ? "SELECT * FROM sales_returns WHERE id = ?" : "SELECT * FROM sales_invoices WHERE id = ?",
                                   {row.value("document_id")})
                              .first();
    EXPECT_EQ(amount(xml, "TaxInclusiveAmount"), QString::number(stored.value("total").toDouble(), 'f', 2));
    EXPECT_EQ(amount(xml, "TaxAmount"), QString::number(stored.value("tax").toDouble(), 'f', 2));
    QStringList means;
    static const QRegularExpression code("<cbc:PaymentMeansCode>([0-9]+)<");
    for (auto it = code.globalMatch(xml); it.hasNext();) means << it.next().captured(1);
    EXPECT_EQ(means, is_return ? ret->means : sale->means);
    QStringList categories;
    static const QRegularExpression subtotal("<cac:TaxSubtotal>(?:(?!</cac:TaxSubtotal>)[\\s\\S])*?schemeAgencyID=\"6\">([SO])<");
    for (auto it = subtotal.globalMatch(xml); it.hasNext();) categories << it.next().captured(1);
    EXPECT_EQ(categories, is_return ? ret->categories : sale->categories);
    // Weighed goods carry kilograms; the buyer with a VAT number its address.
    EXPECT_EQ(xml.contains("unitCode=\"KGM\">"), name.find("weighed") != std::string::npos);
    const bool standard = xml.contains("<cbc:InvoiceTypeCode name=\"0100000\">");
    EXPECT_EQ(standard, name.find("standard") != std::string::npos);
    if (standard) {
      EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:StreetName>طريق الملك عبدالعزيز</cbc:StreetName>\n"
                                              "                <cbc:BuildingNumber>8228</cbc:BuildingNumber>\n"
                                              "                <cbc:CitySubdivisionName>الملز</cbc:CitySubdivisionName>\n"
                                              "                <cbc:CityName>الرياض</cbc:CityName>\n"
                                              "                <cbc:PostalZone>12629</cbc:PostalZone>\n")));
    }
  }
  // The smallest sales keep the shop's rate: 0.05 is taxed 0.01, 0.50 0.08.
  for (const auto& [which, tax] : {std::pair{"0.05", 0.01}, std::pair{"0.50", 0.08}, std::pair{"1.50", 0.23}}) {
    EXPECT_DOUBLE_EQ(sql_value("SELECT tax FROM sales_invoices WHERE id = ?", {sold.value(which).value("id")}).toDouble(), tax)
        << which;
  }
  EXPECT_EQ(check_stored_chain(), QStringLiteral("chain of %1 documents checked").arg(rows.size()));
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

// A sale or a return that the program itself refuses to sign is never lost:
// the refusal is kept with its reason, a credit note waits for its sale to
// be accepted, and the resend sends both, in that order, once the cause is
// put right.
TEST_F(SalesEInvoicingTest, RefusedBeforeSigningIsKeptAndSentOnceMended) {
  struct Case {
    const char* name;
    bool to_buyer;
    std::function<void()> spoil, mend;
    const char* reason;  // part of the stored reason
  };
  SettingsRepository settings;
  const Case cases[] = {
      {"shop address incomplete", false, [&] { settings.update_system_setting("zatca_city", ""); },
       [&] { settings.update_system_setting("zatca_city", QStringLiteral("الرياض")); }, ""},
      {"buyer VAT number stored before the rule", true,
       [&] { testing::sql_exec("UPDATE customers SET tax_number = '31111111110000' WHERE id = ?", {buyer_}); },
       [&] { testing::sql_exec("UPDATE customers SET tax_number = '311111111100003' WHERE id = ?", {buyer_}); },
       "الرقم الضريبي للمشتري"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const Record sale = sell(c.to_buyer ? Record{{"customer_id", buyer_}, {"payment_method", QStringLiteral("آجل")}}
                                        : Record{},
                             {line(2, 50)});
    EXPECT_EQ(sale.value("einvoicing_status"), "NOT_SENT");
    const QString told = sale.value("einvoicing_message").toString();
    EXPECT_FALSE(told.isEmpty());
    Record row = newest("sales_invoice", sale.value("id"));
    ASSERT_EQ(row.value("status"), "NOT_SENT");
    EXPECT_EQ(row.value("document_no"), sale.value("invoice_no"));
    EXPECT_EQ(submission_answer_reason(row.value("response_json").toString()), told);
    EXPECT_TRUE(told.contains(QString::fromUtf8(c.reason))) << told.toStdString();

    // Its credit note is not sent before the sale is accepted.
    const Record back = sales_.create_sales_return(tarnu::testing::acting_administrator(),
                                                   {{"invoice_id", sale.value("id")}}, {line(1, 50)});
    EXPECT_EQ(back.value("einvoicing_status"), "NOT_SENT");
    EXPECT_TRUE(back.value("einvoicing_message").toString().contains(sale.value("invoice_no").toString()))
        << back.value("einvoicing_message").toString().toStdString();
    EXPECT_EQ(newest("sales_return", back.value("id")).value("status"), "NOT_SENT");

    const QList<SendResult> resent = resend_before_and_after(sale, back, c.mend);
    ASSERT_EQ(resent.size(), 2);
    EXPECT_EQ(resent[0].status, c.to_buyer ? "CLEARED" : "REPORTED");
    EXPECT_EQ(resent[1].status, c.to_buyer ? "CLEARED" : "REPORTED");
    EXPECT_LT(resent[0].icv, resent[1].icv);
    EXPECT_EQ(newest("sales_invoice", sale.value("id")).value("status"), resent[0].status);
    EXPECT_EQ(newest("sales_return", back.value("id")).value("status"), resent[1].status);
    // Made again with the mended data: the buyer's number as it is now.
    QFile file(newest("sales_invoice", sale.value("id")).value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(xml.contains(c.to_buyer ? "311111111100003" : "\"0200000\""));
    EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  }
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(check_stored_chain(), "chain of 4 documents checked");
}

// Whatever stops a sale's or a return's document before it is signed (the
// link, the stored certificate or key, the catalogue the sales service
// reads) keeps it as not sent with the reason; the sale stays, and the
// resend makes and sends it once the cause is gone.
TEST_F(SalesEInvoicingTest, ADocumentStoppedBeforeSigningIsKeptAndSentOnceTheCauseIsGone) {
  const ZatcaStorage storage = ZatcaProvider()._storage();
  const auto file_swap = [](const QString& path) {
    auto kept = std::make_shared<QByteArray>();
    return std::pair<std::function<void()>, std::function<void()>>{
        [=] {
          QFile file(path);
          ASSERT_TRUE(file.open(QIODevice::ReadOnly));
          *kept = file.readAll();
          file.close();
          ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
          file.write("-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
        },
        [=] {
          QFile file(path);
          ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
          file.write(*kept);
        }};
  };
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    QString reason;  // the stored reason: what to do, no file or system text
  };
  const auto certificate = file_swap(storage.certificate_path());
  const auto key = file_swap(storage.private_key_path());
  const Case cases[] = {
      {"link enabled but not connected",
       [] { testing::sql_exec("UPDATE einvoicing_credentials SET status = 'NotConnected'"); },
       [] { testing::sql_exec("UPDATE einvoicing_credentials SET status = 'Connected'"); },
       LINK_NOT_CONNECTED_REASON},
      {"stored certificate does not load", certificate.first, certificate.second, CREDENTIALS_UNREADABLE_REASON},
      {"stored signing key does not load", key.first, key.second, CREDENTIALS_UNREADABLE_REASON},
      {"catalogue cannot be read", [] { testing::sql_exec("ALTER TABLE units RENAME TO units_away"); },
       [] { testing::sql_exec("ALTER TABLE units_away RENAME TO units"); }, UNEXPECTED_KEEP_REASON},
  };
  int documents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Record accepted = sell({}, {line(3, 50)});
    ASSERT_EQ(accepted.value("einvoicing_status"), "REPORTED");
    c.spoil();
    const Record sale = sell({}, {line(2, 50)});
    const Record back = give_back(accepted, 1);
    const std::pair<const char*, Record> kept[] = {{"sales_invoice", sale}, {"sales_return", back}};
    for (const auto& [kind, result] : kept) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(result.value("einvoicing_status"), "NOT_SENT");
      const QString told = result.value("einvoicing_message").toString();
      EXPECT_EQ(told, c.reason);
      const Record row = newest(kind, result.value("id"));
      EXPECT_EQ(row.value("status"), "NOT_SENT");
      EXPECT_EQ(submission_answer_reason(row.value("response_json").toString()), told);
    }
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale.value("id")}), "completed");
    EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 2);

    const QList<SendResult> resent = resend_before_and_after(sale, back, c.mend);
    ASSERT_EQ(resent.size(), 2);
    for (const SendResult& r : resent) EXPECT_EQ(r.status, "REPORTED");
    EXPECT_EQ(newest("sales_invoice", sale.value("id")).value("status"), "REPORTED");
    EXPECT_EQ(newest("sales_return", back.value("id")).value("status"), "REPORTED");
    EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
    EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
    documents += 3;
  }
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(check_stored_chain(), QStringLiteral("chain of %1 documents checked").arg(documents));
  // The documents made at the resend, for the authority's own published rules.
  testing::copy_stored_documents(QStringLiteral("kept"));
}

// The authority refuses a sale, before or after its credit note was made:
// the note is not sent, and the shop's other documents still go. The
// refusal is final, so the note is kept saying so, is not counted as
// waiting and is not tried again.
TEST_F(SalesEInvoicingTest, ACreditNoteOfARefusedSaleIsKeptAndWaitsForNothing) {
  const QByteArray refusal = R"({"reportingStatus":"NOT_REPORTED"})";
  const auto status = [](const char* kind, const QVariant& id) {
    return sql_value("SELECT status FROM einvoicing_submissions WHERE document_kind = ? AND document_id = ? "
                     "ORDER BY id DESC LIMIT 1",
                     {kind, id})
        .toString();
  };
  const auto notes_sent = [&] {
    int count = 0;
    const QList<testing::TestHttpRequest> requests = authority_->requests();
    const QStringList calls = authority_->calls();
    for (qsizetype i = 0; i < requests.size(); ++i)
      if (calls.value(i).startsWith("invoices/") &&
          QByteArray::fromBase64(QJsonDocument::fromJson(requests[i].body).object().value("invoice").toString().toLatin1())
              .contains(">381<"))
        ++count;
    return count;
  };

  // Refused first, then returned.
  authority_->script = testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, refusal);
  const Record refused = sell({}, {line(2, 50)});
  ASSERT_EQ(status("sales_invoice", refused.value("id")), "FAILED");
  authority_->script = {};
  const Record note = give_back(refused, 1);
  EXPECT_EQ(status("sales_return", note.value("id")), "NOT_SENT");
  EXPECT_EQ(note.value("einvoicing_message").toString(), CREDIT_NOTE_SALE_REFUSED);
  // As the returns page and the register read it.
  EXPECT_EQ(Translator("en").einvoice_reason(CREDIT_NOTE_SALE_REFUSED),
            "The credit note was not sent because the tax authority refused the original invoice, and the refusal is "
            "final: the reason is shown on the invoice in the sales invoices register");
  const auto reason_of = [&](const Record& document) {
    return submission_answer_reason(
        sql_value("SELECT response_json FROM einvoicing_submissions WHERE document_kind = 'sales_return' AND "
                  "document_id = ? ORDER BY id DESC LIMIT 1",
                  {document.value("id")})
            .toString());
  };
  EXPECT_EQ(reason_of(note), CREDIT_NOTE_SALE_REFUSED);
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());

  // Returned while the sale waits, then the sale is refused.
  authority_->server().stop();
  const Record waiting = sell({}, {line(1, 50)});
  const Record waiting_note = give_back(waiting, 1);
  EXPECT_EQ(waiting_note.value("einvoicing_status"), "PENDING");
  authority_->server().start();
  set_zatca_gateway_for_tests(authority_->server().url());
  authority_->script = testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400, refusal);
  get_einvoicing_service().resend_pending();
  authority_->script = {};
  EXPECT_EQ(status("sales_invoice", waiting.value("id")), "FAILED");
  // Signed already, it keeps its place in the chain but goes nowhere.
  EXPECT_EQ(status("sales_return", waiting_note.value("id")), "PENDING");
  EXPECT_EQ(reason_of(waiting_note), CREDIT_NOTE_SALE_REFUSED);
  EXPECT_EQ(notes_sent(), 0);
  // Behind them a sale still goes at once.
  EXPECT_EQ(sell({}, {line(1, 50)}).value("einvoicing_status"), "REPORTED");
  EXPECT_EQ(notes_sent(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status IN ('PENDING', 'NOT_SENT')").toInt(), 2);
  // Neither counts as waiting, and a resend has nothing to try again.
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  const qsizetype sent_before = authority_->requests().size();
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  EXPECT_EQ(authority_->requests().size(), sent_before);
  EXPECT_EQ(reason_of(note), CREDIT_NOTE_SALE_REFUSED);
  EXPECT_EQ(reason_of(waiting_note), CREDIT_NOTE_SALE_REFUSED);
}

// A document whose row cannot be written at all waits in the data folder,
// on this computer as on a till, and the next resend hands it over and sends it.
TEST_F(SalesEInvoicingTest, ADocumentWhoseRowCannotBeWrittenWaitsInTheDataFolder) {
  testing::sql_exec("ALTER TABLE einvoicing_submissions RENAME TO submissions_away");
  const Record sale = sell({}, {line(2, 50)});
  testing::sql_exec("ALTER TABLE submissions_away RENAME TO einvoicing_submissions");
  EXPECT_EQ(sale.value("einvoicing_status"), "NOT_SENT");
  const QString kept = QDir(DATA_DIR()).filePath("einvoicing_unsent/sales_invoice_" + sale.value("id").toString() + ".json");
  EXPECT_TRUE(QFile::exists(kept));
  EXPECT_TRUE(newest("sales_invoice", sale.value("id")).isEmpty());

  const QList<SendResult> resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "REPORTED") << resent[0].message.toStdString();
  EXPECT_EQ(newest("sales_invoice", sale.value("id")).value("status"), "REPORTED");
  EXPECT_FALSE(QFile::exists(kept));
  EXPECT_EQ(check_stored_chain(), "chain of 1 documents checked");
}

// A document kept before any signing carries no signature and no counter
// yet: once the shop's VAT number is put right and the shop onboards under
// it, the resend signs and sends it under that number. One kept under
// another environment is not sent across: it leaves the waiting count and
// goes only once the shop is back on that environment.
TEST_F(SalesEInvoicingTest, KeptDocumentsGoUnderTheCorrectedNumberButNotAcrossEnvironments) {
  SettingsRepository settings;
  const auto onboard = [] {
    const OnboardResult onboarded =
        get_einvoicing_service().onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
    EXPECT_TRUE(onboarded.success) << onboarded.message.toStdString();
  };
  const auto signed_text = [](const Record& row) {
    QFile file(row.value("signed_xml_path").toString());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };

  // Sold before onboarding, under the number as it was typed.
  testing::sql_exec("DELETE FROM einvoicing_credentials");
  const Record early = sell({}, {line(2, 50)});
  ASSERT_EQ(early.value("einvoicing_status"), "NOT_SENT");
  EXPECT_EQ(newest("sales_invoice", early.value("id")).value("company_id"), "399999999900003");
  settings.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "300000000000003"}});
  onboard();
  QList<SendResult> resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "REPORTED") << resent[0].message.toStdString();
  Record row = newest("sales_invoice", early.value("id"));
  EXPECT_EQ(row.value("status"), "REPORTED");
  EXPECT_EQ(row.value("company_id"), "300000000000003");
  EXPECT_EQ(row.value("icv").toInt(), 1);
  EXPECT_TRUE(signed_text(row).contains("300000000000003"));
  EXPECT_FALSE(signed_text(row).contains("399999999900003"));
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);

  // Kept under simulation; then the shop goes to production.
  testing::sql_exec("UPDATE einvoicing_credentials SET status = 'NotConnected'");
  const Record kept = sell({}, {line(1, 50)});
  ASSERT_EQ(kept.value("einvoicing_status"), "NOT_SENT");
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 1);
  settings.update_system_setting("zatca_environment", "production");
  onboard();
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_EQ(documents_waiting_elsewhere(), (QList<QPair<QString, qint64>>{{"simulation", 1}}));
  const qsizetype sent_before = authority_->requests().size();
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  EXPECT_EQ(authority_->requests().size(), sent_before);
  row = newest("sales_invoice", kept.value("id"));
  EXPECT_EQ(row.value("status"), "NOT_SENT");
  EXPECT_EQ(row.value("environment"), "simulation");
  // Production keeps a chain of its own.
  const Record there = sell({}, {line(1, 50)});
  EXPECT_EQ(there.value("einvoicing_status"), "REPORTED");
  EXPECT_EQ(newest("sales_invoice", there.value("id")).value("icv").toInt(), 1);

  // Back on simulation (onboarded again: the test authority honours only
  // the last credentials it issued), it goes there, next in that chain.
  settings.update_system_setting("zatca_environment", "simulation");
  onboard();
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 1);
  EXPECT_TRUE(documents_waiting_elsewhere().isEmpty());
  resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "REPORTED") << resent[0].message.toStdString();
  row = newest("sales_invoice", kept.value("id"));
  EXPECT_EQ(row.value("environment"), "simulation");
  EXPECT_EQ(row.value("icv").toInt(), 2) << row.value("response_json").toString().toStdString();
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  testing::copy_stored_documents(QStringLiteral("corrected"));
}

// What a sale or return owes the authority is written from the shop's own
// settings in the document's transaction, one row that becomes its record:
// a caller's map under the same key changes neither its number, its
// environment nor its figures.
TEST_F(SalesEInvoicingTest, TheOwedRowIsTheShopsOwnWhateverTheCallerSends) {
  const QVariantMap forged{{"company_id", "311111111100003"},
                           {"environment", "production"},
                           {"reason", "forged"},
                           {"document", QVariantMap{{"total", 1}, {"items", QVariantList{}}}}};
  const Record sale = sell({{"einvoice_obligation", forged}}, {line(2, 50)});
  ASSERT_EQ(sale.value("einvoicing_status"), "REPORTED");
  const Record back = sales_.create_sales_return(tarnu::testing::acting_administrator(),
                                                 {{"invoice_id", sale.value("id")}, {"einvoice_obligation", forged}},
                                                 {line(1, 50)});
  ASSERT_EQ(back.value("einvoicing_status"), "REPORTED");
  for (const auto& [kind, id] : {std::pair{"sales_invoice", sale.value("id")}, std::pair{"sales_return", back.value("id")}}) {
    const Records rows = sql_rows("SELECT * FROM einvoicing_submissions WHERE document_kind = ? AND document_id = ?",
                                  {kind, id});
    ASSERT_EQ(rows.size(), 1) << kind;
    EXPECT_EQ(rows[0].value("company_id"), "399999999900003");
    EXPECT_EQ(rows[0].value("environment"), "simulation");
  }
  QFile file(newest("sales_invoice", sale.value("id")).value("signed_xml_path").toString());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(amount(QString::fromUtf8(file.readAll()), "PayableAmount"), "115.00");
  EXPECT_EQ(check_stored_chain(), "chain of 2 documents checked");
}

// A sale kept unsent and cancelled by an earlier version (which let such a
// sale be cancelled) is never signed, and does not wait for ever.
TEST_F(SalesEInvoicingTest, AKeptSaleTheBooksHoldAsCancelledIsNeverSignedNorWaits) {
  testing::sql_exec("UPDATE einvoicing_credentials SET status = 'NotConnected'");
  const Record sale = sell({}, {line(1, 50)});
  ASSERT_EQ(sale.value("einvoicing_status"), "NOT_SENT");
  testing::sql_exec("UPDATE einvoicing_credentials SET status = 'Connected'");
  testing::sql_exec("UPDATE sales_invoices SET status = 'cancelled' WHERE id = ?", {sale.value("id")});
  const qsizetype sent_before = authority_->requests().size();
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  EXPECT_EQ(authority_->requests().size(), sent_before);
  EXPECT_EQ(newest("sales_invoice", sale.value("id")).value("status"), "NOT_SENT");
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
}

// Documents signed under the shop's earlier VAT number while the authority
// was out of order (pending, never accepted) can no longer go under it:
// once the number is corrected and the shop onboards under it, the resend
// makes them again under the new one, a sale before its credit note in
// their counter order, and nothing is left waiting.
TEST_F(SalesEInvoicingTest, PendingDocumentsSignedUnderTheEarlierNumberGoUnderTheCorrectedOne) {
  authority_->script =
      testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 503, R"({"message":"down"})");
  const Record sale = sell({}, {line(2, 50)});
  ASSERT_EQ(sale.value("einvoicing_status"), "PENDING");
  const Record back = give_back(sale, 1);
  ASSERT_EQ(back.value("einvoicing_status"), "PENDING");
  authority_->script = {};
  EXPECT_EQ(newest("sales_invoice", sale.value("id")).value("company_id"), "399999999900003");
  EXPECT_EQ(newest("sales_return", back.value("id")).value("company_id"), "399999999900003");

  SettingsRepository().update_store_settings(
      {{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", "300000000000003"}});
  const OnboardResult onboarded =
      get_einvoicing_service().onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
  ASSERT_TRUE(onboarded.success) << onboarded.message.toStdString();
  const QList<SendResult> resent = get_einvoicing_service().resend_pending();
  ASSERT_EQ(resent.size(), 2);
  for (const SendResult& r : resent) EXPECT_EQ(r.status, "REPORTED") << r.message.toStdString();
  const Record sale_row = newest("sales_invoice", sale.value("id"));
  const Record note_row = newest("sales_return", back.value("id"));
  for (const auto& [row, icv] : {std::pair{sale_row, 1}, std::pair{note_row, 2}}) {
    EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
    EXPECT_EQ(row.value("company_id"), "300000000000003");
    EXPECT_EQ(row.value("icv").toInt(), icv);
    QFile file(row.value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(xml.contains("300000000000003"));
    EXPECT_FALSE(xml.contains("399999999900003"));
  }
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(get_einvoicing_service().resend_pending().isEmpty());
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  testing::copy_stored_documents(QStringLiteral("renumbered"));
}

// A name with the GS1 group separator (as scanned barcodes carry) and a
// buyer with a VAT number: the sale is e-invoiced, its document leaves the
// separator out and carries the supply date, and the stored name is unchanged.
TEST_F(SalesEInvoicingTest, ControlCharactersInNamesAndTheSupplyDate) {
  const QString name = QStringLiteral("حليب\x1D" "0106285000000017");
  const qint64 gs1 = make_product("GS1", name, 5000);
  const Record sale = sell({{"customer_id", buyer_}, {"payment_method", QStringLiteral("آجل")}},
                           {Record{{"product_id", gs1}, {"product_name", name}, {"quantity", 1000.0},
                                   {"unit_price", 0.33333}, {"discount", 0.0}}});
  EXPECT_EQ(sale.value("einvoicing_status"), "CLEARED") << sale.value("einvoicing_message").toString().toStdString();
  EXPECT_EQ(sql_value("SELECT product_name FROM sales_invoice_items WHERE invoice_id = ?", {sale.value("id")}).toString(),
            name);
  QFile file(sql_value("SELECT signed_xml_path FROM einvoicing_submissions WHERE document_id = ?", {sale.value("id")})
                 .toString());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:Name>حليب0106285000000017</cbc:Name>")));
  EXPECT_FALSE(xml.contains(QChar(0x1D)));
  const QString date = sql_value("SELECT substr(invoice_date, 1, 10) FROM sales_invoices WHERE id = ?", {sale.value("id")})
                           .toString();
  EXPECT_TRUE(xml.contains("<cbc:ActualDeliveryDate>" + date + "</cbc:ActualDeliveryDate>")) << date.toStdString();
  EXPECT_EQ(check_stored_chain(), "chain of 1 documents checked");
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

// Two tills on one database file sell at the same time: every document
// takes its own counter value and the chain links across both.
TEST_F(SalesEInvoicingTest, TwoProcessesSellingAtOnceShareOneChain) {
  constexpr int kEach = 15;
  QProcess other;
  other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  other.start(
      QStringLiteral(TARNU_EINVOICE_SELLER),
      {BASE_DIR(), authority_->server().url(), authority_->authority().ca_file(), QString::number(product_),
       QString::number(kEach), QString::number(tarnu::testing::acting_administrator())});
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_TRUE(other.waitForReadyRead(30000));
  ASSERT_EQ(other.readLine().trimmed(), "ready");
  other.write("go\n");
  other.waitForBytesWritten(5000);
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(sell({}, {line(1, 50)}).value("einvoicing_status"), "REPORTED");
  ASSERT_TRUE(other.waitForFinished(120000));
  EXPECT_EQ(other.exitCode(), 0);
  const QStringList answers = QString::fromUtf8(other.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(answers, QStringList(kEach, QStringLiteral("REPORTED")));

  const Records rows = sql_rows(
      "SELECT s.icv, i.total FROM einvoicing_submissions s JOIN sales_invoices i ON i.id = s.document_id ORDER BY s.icv");
  ASSERT_EQ(rows.size(), 2 * kEach);
  int switches = 0;
  for (int i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].value("icv").toInt(), i + 1);
    if (i > 0 && rows[i].value("total") != rows[i - 1].value("total")) ++switches;
  }
  EXPECT_GE(switches, 2) << "the two tills' documents interleave in the chain";
  EXPECT_EQ(check_stored_chain(), QStringLiteral("chain of %1 documents checked").arg(2 * kEach));
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

}  // namespace
}  // namespace tarnu
