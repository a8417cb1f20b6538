/*
 * Checks the XML that build_invoice_xml makes from a sale, a seller and the chain values, down to
 * its rows and spaces. The tests start from the shared fixtures, change a few fields, build, and
 * then look for exact text or collect the values of one tag in document order. Amounts, tax
 * categories, payment means, dates and addresses are covered, along with the small helpers that
 * format them and the inputs that are refused. Exact layout counts because the signer searches
 * this text for its anchors and whitespace goes into the invoice hash.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/helpers/pricing.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

// Shortcut for tests that need just the text; the chain is the fixture's default. Tests that check
// the totals, the uuid or the icv call build_invoice_xml themselves, since those come back beside
// the XML.
QString built_xml(const QVariantMap& document, const QVariantMap& from = seller()) {
  return build_invoice_xml(document, from, chain()).value(QStringLiteral("xml")).toString();
}

// Collects the text between each opening tag and the next closing one, in document order. The
// opening text is given without its bracket and the value starts after the next one, so attributes
// such as currencyID are skipped. The search goes on from the closing tag, so a value is not read
// twice.
QStringList all_inner(const QString& text, const QString& open, const QString& close) {
  QStringList values;
  qsizetype at = 0;
  while ((at = text.indexOf(open, at)) >= 0) {
    const qsizetype start = text.indexOf('>', at) + 1;
    const qsizetype end = text.indexOf(close, start);
    values.append(text.mid(start, end - start));
    at = end;
  }
  return values;
}

// The opening text is a prefix, so a tag whose name merely begins with the given one would be
// collected as well. The result mixes document level and line level values; callers cut the text
// or the list when they want one of them.
QStringList line_values(const QString& xml, const char* tag) {
  return all_inner(xml, QStringLiteral("<cbc:") + tag, QStringLiteral("</cbc:") + tag + '>');
}

QString percent_of(const QString& xml) { return inner(xml, QStringLiteral("cbc:Percent")); }

TEST(InvoiceBuilder, LineAndDocumentAmountsOfTheWorkedExample) {
  QVariantMap document = invoice({item(115.00, 2), item(86.00, -1)}, 28.35, 12.00);
  const BuiltInvoice built = build_invoice_xml(document, seller(), chain());
  const QString xml = built.value("xml").toString();
  EXPECT_TRUE(xml.contains("<cbc:LineExtensionAmount currencyID=\"SAR\">201.00</cbc:LineExtensionAmount>\n"
                           "        <cbc:TaxExclusiveAmount currencyID=\"SAR\">189.00</cbc:TaxExclusiveAmount>\n"
                           "        <cbc:TaxInclusiveAmount currencyID=\"SAR\">217.35</cbc:TaxInclusiveAmount>\n"
                           "        <cbc:AllowanceTotalAmount currencyID=\"SAR\">12.00</cbc:AllowanceTotalAmount>"));
  EXPECT_EQ(percent_of(xml), "15.00");
  const QStringList taxes = line_values(xml, "TaxAmount");
  // The first three tax amounts belong to the document, the rest to the lines. A line's tax is
  // worked out on its own net before the invoice discount: 115.00 gives 17.25 and 86.00 gives
  // 12.90.
  EXPECT_EQ(taxes.mid(3), (QStringList{"17.25", "12.90"}));
  // The rounding amount is the line's net with its tax: 115.00 + 17.25 = 132.25 and 86.00 + 12.90
  // = 98.90.
  EXPECT_EQ(line_values(xml, "RoundingAmount"), (QStringList{"132.25", "98.90"}));
  EXPECT_EQ(line_values(xml, "PriceAmount"), (QStringList{"57.5000", "86.0000"}));
  // Minus one is written as one, and the unit price is taken from the same positive quantity, so
  // 86.00 / 1 stays 86.0000.
  EXPECT_EQ(line_values(xml, "InvoicedQuantity"), (QStringList{"2.000000", "1.000000"}));
  EXPECT_EQ(built.value("total_with_vat").toString(), "217.35");
  EXPECT_EQ(built.value("vat_total").toString(), "28.35");
  EXPECT_EQ(built.value("issue_timestamp").toString(), "2024-05-01T10:20:30");
}

// The rate is the shop's configured one, never worked out from the rounded
// amounts: small sales, whose tax is a halala or two, keep 15 %.
TEST(InvoiceBuilder, TheRateIsTheShopsNeverTheAmounts) {
  struct Case {
    double line;
    double tax;
    QVariant rate;  // invalid: the document names none
    const char* percent;
  };
  // Dividing tax by net would give a wrong rate in several rows: 0.01 on 0.05 is 20 %, 0.08 on
  // 0.50 is 16 %, 14.80 on 100.00 is 14.8 %. The rate may come as a whole number, a double or
  // text, and a taxed document that names none gets 15.
  const Case cases[] = {{100.00, 14.80, 15, "15.00"}, {100.00, 5.20, 5, "5.00"},  {0.05, 0.01, 15, "15.00"},
                        {0.50, 0.08, 15, "15.00"},    {1.50, 0.23, "15", "15.00"}, {100.00, 14.75, {}, "15.00"},
                        {3.33, 0.50, 15.0, "15.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QVariantMap document = invoice({item(c.line)}, c.tax);
    // The key is left out for an invalid rate, so that row tests a document without a tax_rate and
    // not one with an empty value.
    if (c.rate.isValid()) document["tax_rate"] = c.rate;
    const QString xml = built_xml(document);
    // The allowance, the subtotal and the line all carry the one rate.
    EXPECT_EQ(line_values(xml, "Percent"), QStringList(3, QString::fromLatin1(c.percent)));
    // The tax written stays the sale's own.
    EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:TaxAmount currencyID=\"SAR\">%1</cbc:TaxAmount>")
                                 .arg(QString::number(c.tax, 'f', 2))));
  }
}

QVariantMap exempt_item(double line_total, double quantity = 1) {
  QVariantMap line = item(line_total, quantity, QStringLiteral("خبز"));
  line["tax_exempt"] = true;
  return line;
}

// A cart of taxed and exempt goods: each line its own category, one
// subtotal per category with its own taxable amount and tax, and the
// invoice discount split between them as the sale's own figures split it.
TEST(InvoiceBuilder, MixedCartHasOneCategoryPerLineAndOneSubtotalEach) {
  // The taxed lines are 115.00 and 10.00, the exempt one 86.00, in all 211.00. The taxed share of
  // the discount is 12.00 x 125 / 211 = 7.11, which leaves 117.89, and 15 % of that rounds to
  // 17.68.
  const SaleFigures sale = compute_sale_figures(
      {SaleLineInput{2, 57.5, 0, false}, SaleLineInput{1, 86, 0, true}, SaleLineInput{1, 10, 0, false}}, 12.0, 0.0,
      15.0, 2);
  // The texts expected below are built on these two figures, so the test stops here if the pricing
  // helper gives others.
  ASSERT_DOUBLE_EQ(sale.taxable_base, 117.89);
  ASSERT_DOUBLE_EQ(sale.tax, 17.68);
  QVariantMap document = invoice({item(115.00, 2), exempt_item(86.00), item(10.00)}, sale.tax, 12.00);
  document["tax_rate"] = 15;
  const QString xml = built_xml(document);

  // Cutting at the first line drops the document's own allowances and totals, so the lists below
  // hold line values alone.
  const QString lines = xml.mid(xml.indexOf("<cac:InvoiceLine>"));
  // cbc:ID also carries line numbers and scheme names; the pattern keeps the rows that are exactly
  // S or O, which are the tax categories.
  EXPECT_EQ(line_values(lines, "ID").filter(QRegularExpression("^[SO]$")), (QStringList{"S", "O", "S"}));
  EXPECT_EQ(line_values(lines, "Percent"), (QStringList{"15.00", "0.00", "15.00"}));
  // Line taxes leave the invoice discount out, so 17.25 + 1.50 = 18.75 is more than the 17.68 of
  // the document.
  EXPECT_EQ(line_values(lines, "TaxAmount"), (QStringList{"17.25", "0.00", "1.50"}));
  EXPECT_EQ(line_values(lines, "RoundingAmount"), (QStringList{"132.25", "86.00", "11.50"}));

  // Allowances: 7.11 off the taxed lines (125.00 - 117.89), the rest off the exempt one.
  EXPECT_TRUE(xml.contains("    <cac:AllowanceCharge>\n"
                           "        <cbc:ChargeIndicator>false</cbc:ChargeIndicator>\n"
                           "        <cbc:AllowanceChargeReason>discount</cbc:AllowanceChargeReason>\n"
                           "        <cbc:Amount currencyID=\"SAR\">7.11</cbc:Amount>\n"
                           "        <cac:TaxCategory>\n"
                           "            <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">S</cbc:ID>\n"
                           "            <cbc:Percent>15.00</cbc:Percent>\n"));
  // The exempt share is what remains, 12.00 - 7.11 = 4.89, so the two allowances add up to the
  // discount with no halala lost to rounding.
  EXPECT_TRUE(xml.contains("        <cbc:Amount currencyID=\"SAR\">4.89</cbc:Amount>\n"
                           "        <cac:TaxCategory>\n"
                           "            <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">O</cbc:ID>\n"
                           "            <cbc:Percent>0.00</cbc:Percent>\n"));
  EXPECT_EQ(xml.count("<cac:AllowanceCharge>"), 2);
  // Subtotals: S 117.89 with the sale's 17.68; O 81.11 with none and its reason.
  EXPECT_TRUE(xml.contains("        <cac:TaxSubtotal>\n"
                           "            <cbc:TaxableAmount currencyID=\"SAR\">117.89</cbc:TaxableAmount>\n"
                           "            <cbc:TaxAmount currencyID=\"SAR\">17.68</cbc:TaxAmount>\n"
                           "             <cac:TaxCategory>\n"
                           "                 <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">S</cbc:ID>\n"
                           "                 <cbc:Percent>15.00</cbc:Percent>\n"
                           "                <cac:TaxScheme>\n"));
  // 86.00 - 4.89 = 81.11 is the exempt goods' taxable amount; with the taxed 117.89 it makes the
  // 199.00 before tax.
  EXPECT_TRUE(xml.contains("        <cac:TaxSubtotal>\n"
                           "            <cbc:TaxableAmount currencyID=\"SAR\">81.11</cbc:TaxableAmount>\n"
                           "            <cbc:TaxAmount currencyID=\"SAR\">0.00</cbc:TaxAmount>\n"
                           "             <cac:TaxCategory>\n"
                           "                 <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">O</cbc:ID>\n"
                           "                 <cbc:Percent>0.00</cbc:Percent>\n"
                           "                 <cbc:TaxExemptionReasonCode>VATEX-SA-OOS</cbc:TaxExemptionReasonCode>\n"
                           "                 <cbc:TaxExemptionReason>Not subject to VAT</cbc:TaxExemptionReason>\n"));
  EXPECT_EQ(xml.count("<cac:TaxSubtotal>"), 2);
  // The exempt line and its allowance are category O as well, yet the reason code stands in the
  // subtotal alone.
  EXPECT_EQ(xml.count("VATEX-SA-OOS"), 1);
  // 211.00 less 12.00 is 199.00, and with the tax of 17.68 it is 216.68.
  EXPECT_TRUE(xml.contains("<cbc:LineExtensionAmount currencyID=\"SAR\">211.00</cbc:LineExtensionAmount>\n"
                           "        <cbc:TaxExclusiveAmount currencyID=\"SAR\">199.00</cbc:TaxExclusiveAmount>\n"
                           "        <cbc:TaxInclusiveAmount currencyID=\"SAR\">216.68</cbc:TaxInclusiveAmount>\n"
                           "        <cbc:AllowanceTotalAmount currencyID=\"SAR\">12.00</cbc:AllowanceTotalAmount>"));

  // Only exempt goods, or a shop that charges no tax: all O, as before.
  for (const QVariantMap& untaxed : {invoice({exempt_item(50.00)}, 0), invoice({item(50.00)}, 0)}) {
    QVariantMap doc = untaxed;
    // Two ways to the same result: goods marked exempt in a shop that charges 15 %, and unmarked
    // goods in a shop whose rate is 0.
    if (doc.value("items").toList().first().toMap().contains("tax_exempt")) doc["tax_rate"] = 15;
    else doc["tax_rate"] = 0;
    const QString only = built_xml(doc);
    EXPECT_EQ(only.count("<cac:TaxSubtotal>"), 1);
    // One O each for the allowance, the subtotal and the line; a single category gives a single
    // subtotal.
    EXPECT_EQ(line_values(only, "ID").filter(QRegularExpression("^[SO]$")), (QStringList{"O", "O", "O"}));
  }
}

// Goods sold by weight or volume carry their unit's code; others PCE.
TEST(InvoiceBuilder, WeighedGoodsCarryTheirUnitsCode) {
  struct Case {
    const char* key;
    QString unit;
    const char* code;
  };
  // The unit may be recognised from its name, its symbol or its English name, in Arabic or
  // English, whatever the case and the spaces around it: ' KG ' is read like 'kg'. A unit that is
  // not sold by measure, such as a box, and an empty one fall back to PCE.
  const Case cases[] = {{"unit_name", QStringLiteral("كيلو"), "KGM"},    {"unit_symbol", " KG ", "KGM"},
                        {"unit_name_en", "Kilogram", "KGM"},            {"unit_name", QStringLiteral("غرام"), "GRM"},
                        {"unit_symbol", "g", "GRM"},                    {"unit_name", QStringLiteral("لتر"), "LTR"},
                        {"unit_name_en", "Litre", "LTR"},               {"unit_symbol", "ml", "MLT"},
                        {"unit_name", QStringLiteral("طن"), "TNE"},     {"unit_name", QStringLiteral("حبة"), "PCE"},
                        {"unit_name_en", "Box", "PCE"},                 {"unit_name", "", "PCE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.toStdString());
    QVariantMap weighed = item(12.35, 1.235);
    weighed[c.key] = c.unit;
    // The second line names no unit, so a code that leaked from one line to the next would show in
    // the check for PCE below.
    const QString xml = built_xml(invoice({weighed, item(5.00, 2)}, 2.60));
    EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:InvoicedQuantity unitCode=\"%1\">1.235000</cbc:InvoicedQuantity>")
                                 .arg(QLatin1String(c.code))));
    EXPECT_TRUE(xml.contains("<cbc:InvoicedQuantity unitCode=\"PCE\">2.000000</cbc:InvoicedQuantity>"));
  }
}

// One payment means per way the money moved: the part paid by the sale's
// method and the part left on account; a credit note's refund goes back by
// the sale's method and what is not refunded is credited to the account.
TEST(InvoiceBuilder, PaymentMeansFollowTheSaleAndTheRefund) {
  struct Case {
    const char* kind;
    QString method;
    QVariantMap amounts;
    QStringList codes;
  };
  // A part of zero gets no payment means: paid 50.00 with 65.00 remaining gives the method's code
  // and 30, while paid 0.00 gives 30 alone. For a return the remainder is the total less the
  // refund, so 40.00 of 115.00 leaves 75.00 on account. Without amounts the method alone decides.
  // A mixed payment counts as cash for the part that was paid.
  const Case cases[] = {
      {"sales_invoice", QStringLiteral("نقد"), {{"paid", 115.0}, {"remaining", 0.0}}, {"10"}},
      {"sales_invoice", QStringLiteral("شبكة"), {{"paid", 115.0}, {"remaining", 0.0}}, {"48"}},
      {"sales_invoice", QStringLiteral("تحويل بنكي"), {{"paid", 115.0}, {"remaining", 0.0}}, {"42"}},
      {"sales_invoice", QStringLiteral("آجل"), {{"paid", 0.0}, {"remaining", 115.0}}, {"30"}},
      {"sales_invoice", QStringLiteral("نقد"), {{"paid", 50.0}, {"remaining", 65.0}}, {"10", "30"}},
      {"sales_invoice", QStringLiteral("شبكة"), {{"paid", 50.0}, {"remaining", 65.0}}, {"48", "30"}},
      {"sales_invoice", QStringLiteral("مختلط"), {{"paid", 100.0}, {"remaining", 15.0}}, {"10", "30"}},
      {"sales_invoice", QStringLiteral("شبكة"), {}, {"48"}},
      {"sales_return", QStringLiteral("شبكة"), {{"refund_amount", 115.0}}, {"48"}},
      {"sales_return", QStringLiteral("تحويل بنكي"), {{"refund_amount", 115.0}}, {"42"}},
      {"sales_return", QStringLiteral("نقد"), {{"refund_amount", 40.0}}, {"10", "30"}},
      {"sales_return", QStringLiteral("آجل"), {{"refund_amount", 0.0}}, {"30"}},
      {"sales_return", QStringLiteral("نقد"), {}, {"10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.method.toStdString() + " " + c.codes.join(' ').toStdString());
    QVariantMap document = invoice({item(100.00)}, 15.00);
    document["document_kind"] = c.kind;
    // Set for the invoices too, which ignore it; a return without it would be refused before its
    // payment means could be checked.
    document["original_invoice_no"] = "INV-0";
    document["payment_method"] = c.method;
    // Amounts a case does not name stay out of the document, since a missing amount and a zero one
    // lead to different codes.
    for (auto it = c.amounts.cbegin(); it != c.amounts.cend(); ++it) document[it.key()] = it.value();
    const QString xml = built_xml(document);
    EXPECT_EQ(line_values(xml, "PaymentMeansCode"), c.codes);
    EXPECT_EQ(xml.count("<cac:PaymentMeans>"), c.codes.size());
    // A note's reason goes with each of its payment means.
    if (QByteArray(c.kind) == "sales_return") {
      EXPECT_EQ(xml.count("<cbc:InstructionNote>"), c.codes.size());
      // The whole end of the block is matched, so the reason has to follow the code directly and
      // be the last row of its payment means.
      EXPECT_EQ(xml.count("</cbc:PaymentMeansCode>\n        <cbc:InstructionNote>إرجاع أصناف</cbc:InstructionNote>\n"
                          "    </cac:PaymentMeans>"),
                c.codes.size());
    } else {
      EXPECT_FALSE(xml.contains("<cbc:InstructionNote>"));
    }
  }
}

// A standard document carries the buyer's national address as the
// customer record holds it; parts left empty are left out; a simplified
// document carries no buyer party at all.
TEST(InvoiceBuilder, StandardDocumentsCarryTheBuyersAddress) {
  QVariantMap document = invoice({item(100)}, 15);
  document["customer_tax_number"] = "300000000000003";
  document["customer_name"] = QStringLiteral("شركة");
  // Values are put in order before they are written: outer spaces go, the ampersand is escaped,
  // Arabic-Indic digits become 7890 and the country code is raised to SA.
  document["customer_street"] = QStringLiteral(" شارع التحلية & الملك ");
  document["customer_building"] = QStringLiteral("٧٨٩٠");
  document["customer_district"] = QStringLiteral("السليمانية");
  document["customer_city"] = QStringLiteral("الرياض");
  document["customer_postal"] = "12244";
  document["customer_country"] = "sa";
  EXPECT_TRUE(built_xml(document).contains(
      "     <cac:AccountingCustomerParty>\n"
      "        <cac:Party>\n"
      "            <cac:PostalAddress>\n"
      "                <cbc:StreetName>شارع التحلية &amp; الملك</cbc:StreetName>\n"
      "                <cbc:BuildingNumber>7890</cbc:BuildingNumber>\n"
      "                <cbc:CitySubdivisionName>السليمانية</cbc:CitySubdivisionName>\n"
      "                <cbc:CityName>الرياض</cbc:CityName>\n"
      "                <cbc:PostalZone>12244</cbc:PostalZone>\n"
      "                <cac:Country>\n"
      "                    <cbc:IdentificationCode>SA</cbc:IdentificationCode>\n"
      "                </cac:Country>\n"
      "            </cac:PostalAddress>\n"
      "            <cac:PartyTaxScheme>\n"
      "                <cbc:CompanyID>300000000000003</cbc:CompanyID>\n"));

  // An empty part and one made of spaces are treated alike: the row is left out, not written
  // empty.
  document["customer_building"] = "";
  document["customer_district"] = "  ";
  const QString partial = built_xml(document);
  // The seller's own are the only ones left.
  EXPECT_EQ(partial.count("<cbc:BuildingNumber>"), 1);
  EXPECT_EQ(partial.count("<cbc:CitySubdivisionName>"), 1);
  EXPECT_TRUE(partial.contains("                <cbc:StreetName>شارع التحلية &amp; الملك</cbc:StreetName>\n"
                               "                <cbc:CityName>الرياض</cbc:CityName>\n"));

  // A buyer stored before the address existed: no empty address block.
  for (const char* key : {"customer_street", "customer_city", "customer_postal", "customer_country"})
    document.remove(key);
  // The one address that remains is the seller's.
  EXPECT_EQ(built_xml(document).count("<cac:PostalAddress>"), 1);

  // The street is set again but the VAT number is gone, so the number and not the address decides
  // whether the buyer is written. What is left of the party is an empty element on two rows.
  document["customer_tax_number"] = "";
  document["customer_street"] = QStringLiteral("شارع");
  const QString simplified = built_xml(document);
  EXPECT_EQ(simplified.count("<cac:PostalAddress>"), 1);
  EXPECT_TRUE(simplified.contains("     <cac:AccountingCustomerParty>\n    </cac:AccountingCustomerParty>"));
}

TEST(InvoiceBuilder, EdgeAmounts) {
  // Discount eats the whole line: the rate stays 15, the line's own tax is
  // its net at that rate.
  QString xml = built_xml(invoice({item(12.00)}, 1.80, 12.00));
  EXPECT_EQ(percent_of(xml), "15.00");
  EXPECT_TRUE(xml.contains(">0.00</cbc:TaxExclusiveAmount>"));
  // The sale's own tax is added to a net of zero: 12.00 - 12.00 + 1.80 = 1.80.
  EXPECT_TRUE(xml.contains(">1.80</cbc:TaxInclusiveAmount>"));
  EXPECT_EQ(line_values(xml, "TaxAmount").last(), "1.80");
  EXPECT_EQ(line_values(xml, "RoundingAmount"), QStringList{"13.80"});

  // No tax: category O with the exemption rows; a negative tax too.
  xml = built_xml(invoice({item(10.00)}, 0));
  EXPECT_TRUE(xml.contains("\n                 <cbc:Percent>0.00</cbc:Percent>\n"
                           "                 <cbc:TaxExemptionReasonCode>VATEX-SA-OOS</cbc:TaxExemptionReasonCode>\n"
                           "                 <cbc:TaxExemptionReason>Not subject to VAT</cbc:TaxExemptionReason>\n"));
  EXPECT_EQ(line_values(xml, "ID").filter(QRegularExpression("^[SO]$")), (QStringList{"O", "O", "O"}));
  // The tax is written with its sign and added as it is, 10.00 - 5.00 = 5.00, but for the category
  // a tax below zero counts as no tax.
  xml = built_xml(invoice({item(10.00)}, -5.00));
  // An untaxed line carries no tax of its own.
  EXPECT_EQ(line_values(xml, "TaxAmount"), (QStringList{"-5.00", "-5.00", "-5.00", "0.00"}));
  EXPECT_TRUE(xml.contains(">5.00</cbc:TaxInclusiveAmount>"));
  EXPECT_TRUE(xml.contains("VATEX-SA-OOS"));

  // Lines of 1.005 are half a halala each: 1.01, and the document's sum is
  // the sum of its written lines.
  xml = built_xml(invoice({item(1.005), item(1.005)}, 0.15));
  // Adding first and rounding later would give 2.01; each line is rounded to 1.01 before the sum,
  // so the total 2.02 agrees with the rows a reader can add up.
  EXPECT_EQ(line_values(xml, "LineExtensionAmount"), (QStringList{"2.02", "1.01", "1.01"}));
  EXPECT_EQ(percent_of(xml), "15.00");

  // A quantity of zero gives a unit price of zero where a division would have no result; 100.00
  // over 3 is cut to four decimals, 33.3333.
  xml = built_xml(invoice({item(100.00, 0), item(100.00, 3)}, 0));
  EXPECT_EQ(line_values(xml, "InvoicedQuantity"), (QStringList{"0.000000", "3.000000"}));
  EXPECT_EQ(line_values(xml, "PriceAmount"), (QStringList{"0.0000", "33.3333"}));

  QVariantMap as_text = invoice({item(201.00)}, 0);
  // Amounts may arrive as text with spaces around them and are read as numbers.
  as_text["tax"] = QStringLiteral(" 30.15 ");
  EXPECT_TRUE(built_xml(as_text).contains(">30.15</cbc:TaxAmount>"));
}

// Null and empty text count as zero and a negative zero loses its sign, while text that is not a
// number throws, so a damaged amount does not turn into 0.00 unnoticed.
TEST(InvoiceBuilder, MoneyText) {
  EXPECT_EQ(_fmt(QVariant()), "0.00");
  EXPECT_EQ(_fmt(QString()), "0.00");
  EXPECT_EQ(_fmt(-0.0), "0.00");
  EXPECT_EQ(_fmt(5), "5.00");
  EXPECT_EQ(_fmt(231.15), "231.15");
  EXPECT_EQ(_fmt(-5), "-5.00");
  // The double nearest to 2.675 lies a little below it and would round down to 2.67; the result
  // has to follow the decimal value. 0.125 is an exact half, and 0.13 shows that halves go away
  // from zero and not to the even digit, which would give 0.12.
  EXPECT_EQ(_fmt(2.675), "2.68");
  EXPECT_EQ(_fmt(0.125), "0.13");
  EXPECT_EQ(_fmt(0.375), "0.38");
  EXPECT_THROW(_fmt(QStringLiteral("abc")), std::invalid_argument);
}

TEST(InvoiceBuilder, PaymentWords) {
  // Words are compared without regard to case or outer spaces. Order matters where two words meet:
  // 'Credit Card' holds both credit and card and counts as credit, 30, while the card names give
  // 48. Unknown and empty methods fall back to cash, 10.
  const std::pair<QString, const char*> cases[] = {
      {"نقد", "10"},       {"آجل", "30"},         {"Credit Card", "30"}, {"VISA", "48"},
      {"  Mada  ", "48"},  {"MasterCard", "48"},  {"شبكة", "48"},        {"مدى", "48"},
      {"تحويل بنكي", "42"}, {"Bank Transfer", "42"}, {"مختلط", "10"},     {"شيك", "10"},
      {QString(), "10"},
  };
  for (const auto& [words, code] : cases) EXPECT_EQ(_payment_means_code(words), code) << words.toStdString();
}

TEST(InvoiceBuilder, DateTexts) {
  // Date and time may be parted by a T of either case or by a run of spaces and tabs. Single
  // digits are padded, 9:5:3 to 09:05:03, and a date alone means midnight.
  const std::pair<const char*, std::pair<const char*, const char*>> good[] = {
      {"2024-05-01 10:20:30", {"2024-05-01", "10:20:30"}},
      {"2024-05-01T10:20:30", {"2024-05-01", "10:20:30"}},
      {"2024-05-01t10:20:30", {"2024-05-01", "10:20:30"}},
      {"2024-05-01  \t10:20:30", {"2024-05-01", "10:20:30"}},
      {" 2024-05-01 ", {"2024-05-01", "00:00:00"}},
      {"2024-5-1 9:5:3", {"2024-05-01", "09:05:03"}},
  };
  for (const auto& [text, expected] : good) {
    const auto [date, time] = _split_datetime(QString::fromLatin1(text));
    EXPECT_EQ(date, expected.first) << text;
    EXPECT_EQ(time, expected.second) << text;
  }
  // Text that does not name a real moment in the accepted form is replaced by the current time
  // instead of raising an error. That covers fractions of a second, 30 February, hour 24, second
  // 60, day-first order, a two-digit year and empty text.
  const char* bad[] = {"2024-05-01 10:20:30.123", "2024-02-30", "2024-05-01 24:00:00", "01/05/2024",
                       "2024-05-01 10:20:60", "24-05-01", ""};
  for (const char* text : bad) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const auto [date, time] = _split_datetime(QString::fromLatin1(text));
    const QDateTime read = QDateTime::fromString(date + ' ' + time, "yyyy-MM-dd HH:mm:ss");
    // The result has whole seconds, so the lower limit is cut to whole seconds as well and lies
    // one second early; with the upper limit it pins the answer to the moment of the call.
    EXPECT_GE(read, before.addMSecs(-before.time().msec())) << text;
    EXPECT_LE(read, QDateTime::currentDateTime()) << text;
  }
  QVariantMap document = invoice({item(10)}, 0);
  // An empty return_date is passed over and the invoice's own date is used; once filled, the
  // return date takes its place.
  document["return_date"] = QString();
  EXPECT_TRUE(built_xml(document).contains("<cbc:IssueDate>2024-05-01</cbc:IssueDate>"));
  document["return_date"] = "2024-06-02 08:00:00";
  EXPECT_TRUE(built_xml(document).contains("<cbc:IssueDate>2024-06-02</cbc:IssueDate>"));
}

TEST(InvoiceBuilder, InputsAreEscaped) {
  // Quotes are escaped like brackets and ampersands: the apostrophe as a numeric entity, the
  // double quote as a named one.
  QVariantMap document = invoice({item(10, 1, "<Box> 'A'")}, 0);
  document["customer_tax_number"] = "300000000000003";
  document["customer_name"] = "Ali & Sons \"Co\"";
  const BuiltInvoice built = build_invoice_xml(document, seller("Tom & Jerry"), chain());
  const QString xml = built.value("xml").toString();
  EXPECT_TRUE(xml.contains("<cbc:Name>&lt;Box&gt; &#x27;A&#x27;</cbc:Name>"));
  EXPECT_TRUE(xml.contains("<cbc:RegistrationName>Ali &amp; Sons &quot;Co&quot;</cbc:RegistrationName>"));
  EXPECT_TRUE(xml.contains("<cbc:RegistrationName>Tom &amp; Jerry</cbc:RegistrationName>"));
  // The name handed back beside the XML is the plain one. Escaping belongs to the XML text, and a
  // caller who escaped or reused the XML form elsewhere would get entities in the name.
  EXPECT_EQ(built.value("seller_name").toString(), "Tom & Jerry");
  EXPECT_TRUE(built.value("is_standard").toBool());
}

TEST(InvoiceBuilder, SellerAndLinesAreRequiredSellerFirst) {
  const QString seller_message = QStringLiteral("اسم المنشأة والرقم الضريبي مطلوبان في الإعدادات");
  // A name of spaces, a null name and a missing VAT number are refused with the same message, so
  // blank and absent values are treated alike.
  const QVariantMap sellers[] = {
      {{"name", "   "}, {"vat_number", "310122393500003"}},
      {{"name", QVariant()}, {"vat_number", "310122393500003"}},
      {{"name", "متجر"}},
  };
  for (const QVariantMap& bad : sellers) {
    try {
      build_invoice_xml(invoice({item(10)}, 0), bad, chain());
      ADD_FAILURE();
    } catch (const ZatcaConfigError& error) {
      EXPECT_EQ(error.message(), seller_message);
    }
  }
  // Seller and items are both wrong here, and the seller's message must win; with a good seller
  // the same document then fails on its items.
  QVariantMap no_items = invoice({}, 0);
  no_items.remove("items");
  try {
    build_invoice_xml(no_items, {{"vat_number", "310122393500003"}}, chain());
    ADD_FAILURE();
  } catch (const ZatcaConfigError& error) {
    EXPECT_EQ(error.message(), seller_message);
  }
  try {
    build_invoice_xml(no_items, seller(), chain());
    ADD_FAILURE();
  } catch (const ZatcaConfigError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("لا يمكن إرسال فاتورة بدون أصناف"));
  }
  // The chain values have no fallback. A missing pih or icv throws out_of_range and an icv that is
  // not a number throws invalid_argument, so a document cannot be built outside its sequence by
  // accident.
  QVariantMap no_pih = chain();
  no_pih.remove("pih");
  EXPECT_THROW(build_invoice_xml(invoice({item(10)}, 0), seller(), no_pih), std::out_of_range);
  EXPECT_THROW(build_invoice_xml(invoice({item(10)}, 0), seller(), {{"icv", "x1"}, {"pih", "p"}}),
               std::invalid_argument);
  EXPECT_THROW(build_invoice_xml(invoice({item(10)}, 0), seller(), {{"pih", "p"}}), std::out_of_range);
  // A counter may come as text with spaces or as a double; the fraction is cut off, not rounded,
  // so 7.9 is 7.
  EXPECT_EQ(build_invoice_xml(invoice({item(10)}, 0), seller(), {{"icv", " 7 "}, {"pih", "p"}}).value("icv"), 7);
  EXPECT_EQ(build_invoice_xml(invoice({item(10)}, 0), seller(), {{"icv", 7.9}, {"pih", "p"}}).value("icv"), 7);
}

TEST(InvoiceBuilder, NotesCarryTheirReferenceAndReasonInvoicesNeither) {
  struct Case {
    const char* kind;
    const char* type_code;
    bool note;
  };
  // The kind is compared with its exact case: SALES_RETURN is not known as a return and, like an
  // empty kind, becomes an ordinary invoice, 388, without reference or reason.
  const Case cases[] = {{"sales_return", "381", true}, {"sales_debit", "383", true}, {"sales_invoice", "388", false},
                        {"SALES_RETURN", "388", false}, {"", "388", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    QVariantMap document = invoice({item(10)}, 0);
    document["document_kind"] = c.kind;
    document["original_invoice_no"] = "X-1";
    // Invoices are given a reason on purpose, to show that it is left out for them.
    if (!c.note) document["reason"] = "سبب";
    const QString xml = built_xml(document);
    EXPECT_TRUE(xml.contains(QStringLiteral("name=\"0200000\">%1</cbc:InvoiceTypeCode>").arg(c.type_code)));
    EXPECT_EQ(xml.contains("<cac:BillingReference>"), c.note);
    EXPECT_EQ(xml.contains("<cbc:InstructionNote>"), c.note);
    if (c.note) {
      EXPECT_TRUE(xml.contains("<cac:InvoiceDocumentReference>\n            <cbc:ID>X-1</cbc:ID>"));
      EXPECT_TRUE(xml.contains("<cbc:InstructionNote>إرجاع أصناف</cbc:InstructionNote>"));
    }
    // A note without the invoice it corrects is refused, never sent with a filler.
    document.remove("original_invoice_no");
    if (c.note) {
      EXPECT_THROW(built_xml(document), ZatcaConfigError);
      // Spaces count as no reference, the same as a missing key.
      document["original_invoice_no"] = "   ";
      EXPECT_THROW(built_xml(document), ZatcaConfigError);
    } else {
      EXPECT_NO_THROW(built_xml(document));
    }
  }
}

// No placeholder seller data: each part of the national address is required
// in its form, and the refusal names it.
TEST(InvoiceBuilder, IncompleteNationalAddressIsRefusedNamingThePart) {
  // A case either names the part that the refusal must mention or holds the text that must appear
  // in the XML, which is why named decides the branch in the loop.
  struct Case {
    const char* key;
    QVariant value;
    const char* named;  // nullptr: accepted, and written as `written`
    const char* written = nullptr;
  };
  // A building number is exactly four digits and a postal code exactly five, so 123, 12345 and
  // 12a4 are refused. Spaces around a value are trimmed but a space within it is not, so '12 345'
  // fails. Arabic-Indic digits are accepted and written as 4321.
  const Case cases[] = {
      {"street", "", "اسم الشارع"},       {"street", "  ", "اسم الشارع"},     {"building", QVariant(), "رقم المبنى"},
      {"building", "123", "رقم المبنى"},  {"building", "12345", "رقم المبنى"}, {"building", "12a4", "رقم المبنى"},
      {"district", "", "اسم الحي"},       {"city", QVariant(), "اسم المدينة"}, {"postal", "", "الرمز البريدي"},
      {"postal", "1234", "الرمز البريدي"}, {"postal", "12 345", "الرمز البريدي"},
      {"building", QStringLiteral("٤٣٢١"), nullptr, "<cbc:BuildingNumber>4321</cbc:BuildingNumber>"},
      {"postal", " 12211 ", nullptr, "<cbc:PostalZone>12211</cbc:PostalZone>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.toString().toStdString());
    QVariantMap from = seller();
    from[c.key] = c.value;
    // The check can be asked without building: an empty answer means the address is complete, and
    // otherwise it is the very message the builder throws, as the comparison at the end of the
    // loop requires.
    const QString problem = national_address_problem(from);
    if (!c.named) {
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
      EXPECT_TRUE(built_xml(invoice({item(100)}, 15), from).contains(QString::fromUtf8(c.written)));
      continue;
    }
    EXPECT_TRUE(problem.contains(QString::fromUtf8(c.named))) << problem.toStdString();
    try {
      built_xml(invoice({item(100)}, 15), from);
      ADD_FAILURE() << "built with an incomplete address";
    } catch (const ZatcaConfigError& e) {
      EXPECT_EQ(e.message(), problem);
    }
  }
  for (const char* filler : {">0000<", ">00000<", "<cbc:CitySubdivisionName>حي<"})
    EXPECT_FALSE(built_xml(invoice({item(100)}, 15)).contains(QString::fromUtf8(filler)));
}

// A standard document (buyer with a VAT number) carries its supply date, the
// document's own date; a simplified one does not.
TEST(InvoiceBuilder, StandardDocumentsCarryTheirSupplyDate) {
  struct Case {
    const char* kind;
    const char* buyer_vat;
    const char* date_key;
    bool delivery;
  };
  // A return takes its date from return_date, the others from invoice_date. The buyer's VAT number
  // alone decides whether the date is written, whatever the kind.
  const Case cases[] = {{"sales_invoice", "300000000000003", "invoice_date", true},
                        {"sales_return", "300000000000003", "return_date", true},
                        {"sales_debit", "300000000000003", "invoice_date", true},
                        {"sales_invoice", "", "invoice_date", false},
                        {"sales_return", "", "return_date", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.buyer_vat);
    QVariantMap document = invoice({item(100)}, 15);
    document["document_kind"] = c.kind;
    document["original_invoice_no"] = "INV-0";
    document["customer_tax_number"] = c.buyer_vat;
    document["customer_name"] = "شركة";
    // One second before midnight, so a shift of the time zone on the way would move the date to
    // the next day and show up.
    document[c.date_key] = "2025-02-28 23:59:59";
    const QString xml = built_xml(document);
    EXPECT_EQ(xml.contains("<cac:Delivery>\n        <cbc:ActualDeliveryDate>2025-02-28</cbc:ActualDeliveryDate>\n"
                           "    </cac:Delivery>"),
              c.delivery);
    // Looks for the bare tag name too, which catches a date written in some other form or place
    // when there should be none.
    EXPECT_EQ(xml.contains("ActualDeliveryDate"), c.delivery);
    if (c.delivery) {  // after the buyer, before the payment means
      EXPECT_GT(xml.indexOf("<cac:Delivery>"), xml.indexOf("</cac:AccountingCustomerParty>"));
      EXPECT_LT(xml.indexOf("<cac:Delivery>"), xml.indexOf("<cac:PaymentMeans>"));
    }
  }
}

// Figures are rounded half away from zero on their decimal value: 14.985
// is a half halala, whatever its binary double holds.
TEST(InvoiceBuilder, AmountsEndingInAHalfHalalaRoundUp) {
  struct Case {
    QVariant value;
    const char* text;
  };
  // The sign is kept while the size is rounded, so -14.985 becomes -14.99, but -0.001 rounds to
  // zero and loses its sign. 14.984999 must stay 14.98: rounding first to three decimals would
  // make it 14.985 and then 14.99. 99.995 carries through to 100.00.
  const Case cases[] = {{14.985, "14.99"}, {17.985, "17.99"}, {1.005, "1.01"},   {2.675, "2.68"},  {0.125, "0.13"},
                        {-14.985, "-14.99"}, {14.984999, "14.98"}, {99.995, "100.00"}, {137.88, "137.88"},
                        {"17.985", "17.99"}, {0.0, "0.00"},     {-0.0, "0.00"},  {-0.001, "0.00"}};
  for (const Case& c : cases) EXPECT_EQ(_fmt(c.value), QString::fromLatin1(c.text)) << c.value.toString().toStdString();

  // The sale of the review: 2 coffee and 20 water, VAT 17.985 on 119.90.
  const BuiltInvoice built = build_invoice_xml(invoice({item(119.90, 22)}, 17.985), seller(), chain());
  const QString xml = built.value("xml").toString();
  EXPECT_EQ(built.value("vat_total").toString(), "17.99");
  // 119.90 with the rounded tax of 17.99 is 137.89, so the total agrees with the two amounts
  // printed above it.
  EXPECT_EQ(built.value("total_with_vat").toString(), "137.89");
  // Three amounts of the document and one of the line, whose own 15 % of 119.90 is 17.985 as well;
  // they have to round alike.
  EXPECT_EQ(line_values(xml, "TaxAmount"), (QStringList{"17.99", "17.99", "17.99", "17.99"}));
  // Stored at the currency's decimals already: written as stored.
  const BuiltInvoice stored = build_invoice_xml(invoice({item(119.90, 22)}, 17.98), seller(), chain());
  // The stored tax is not worked out again from the rate, which would give 17.99; 119.90 + 17.98 =
  // 137.88.
  EXPECT_EQ(stored.value("vat_total").toString(), "17.98");
  EXPECT_EQ(stored.value("total_with_vat").toString(), "137.88");
}

// Quantity x unit price gives the line's net: more decimals where four do not.
TEST(InvoiceBuilder, UnitPriceGivesTheLineNet) {
  struct Case {
    double net;
    double quantity;
    const char* price;
  };
  // Four decimals are used while price times quantity still rounds to the net: 33.3333 x 3 =
  // 99.9999, which is 100.00. For 333.33 over 1000 they would give 0.3333 x 1000 = 333.30, so a
  // fifth is added. 1.00 over 7000 needs six, as 0.000143 x 7000 = 1.001. A zero net or a zero
  // quantity gives 0.0000.
  const Case cases[] = {{333.33, 1000, "0.33333"},  {100, 3, "33.3333"},    {115, 2, "57.5000"},
                        {10, 0.125, "80.0000"},      {1, 7000, "0.000143"},  {0.01, 3, "0.0033"},
                        {2500.01, 3, "833.3367"},    {0, 5, "0.0000"},       {10, 0, "0.0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    const QString xml = built_xml(invoice({item(c.net, c.quantity)}, 0));
    EXPECT_EQ(line_values(xml, "PriceAmount"), QStringList{QString::fromLatin1(c.price)});
  }
}

// Text the builder writes leaves out what XML 1.0 does not allow; the rest,
// tabs and new lines included, stays.
TEST(InvoiceBuilder, CharactersXmlDoesNotAllowAreLeftOut) {
  // The rows cover control characters, the two noncharacters FFFE and FFFF, and halves of a
  // surrogate pair standing alone. A complete pair, such as an emoji, is one valid character and
  // has to survive, so the filter cannot drop surrogates one by one. Tab, line feed and carriage
  // return are control characters that XML allows.
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("GS1\x1D" "01\x1D" "17"), QStringLiteral("GS10117")},
      {QString(QChar(0)) + QStringLiteral("a\x01\x08\x0B\x0C\x1F b"), QStringLiteral("a b")},
      {QStringLiteral("tab\tline\nret\r"), QStringLiteral("tab\tline\nret\r")},
      {QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00),
       QStringLiteral("ab")},
      {QStringLiteral("😀 & <x>"), QStringLiteral("😀 &amp; &lt;x&gt;")},
      {QStringLiteral("قهوة\x1Dعربية"), QStringLiteral("قهوةعربية")},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in.toStdString();

  // The literal is split after the control character because a hex escape takes in the hex digits
  // that follow it; joined, the 0106 would become part of the escape.
  QVariantMap document = invoice({item(100, 1, QStringLiteral("حليب\x1D" "01062850000000"))}, 15);
  document["customer_tax_number"] = "300000000000003";
  document["customer_name"] = QStringLiteral("شركة\x02 المشتري");
  // Product, buyer, seller and street hold a forbidden character each, so a field written without
  // the filter would break the parse below.
  QVariantMap from = seller(QStringLiteral("متجر\x1F"));
  from["street"] = QStringLiteral("شارع\x07 الملك");
  const BuiltInvoice built = build_invoice_xml(document, from, chain());
  const QString xml = built.value("xml").toString();
  EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:Name>حليب01062850000000</cbc:Name>")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:RegistrationName>شركة المشتري</cbc:RegistrationName>")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<cbc:StreetName>شارع الملك</cbc:StreetName>")));
  EXPECT_NO_THROW(parse_xml(xml));
  // The same with an outside reader: the document parses and its supply date reads.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Writes the text to a file in the temporary folder and runs xmllint on it, handing back the
  // exit code and the trimmed output. The tool has to be on the path. The file is rewritten on
  // each call, so results must be read before the next one.
  const auto xmllint = [&](const QString& text, const QStringList& arguments) {
    QFile file(dir.filePath("doc.xml"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    // Closing flushes the buffered bytes; the tool would otherwise read an incomplete file.
    file.close();
    QProcess tool;
    tool.start("xmllint", arguments + QStringList{file.fileName()});
    EXPECT_TRUE(tool.waitForFinished(30000));
    return std::make_pair(tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()).trimmed());
  };
  EXPECT_EQ(xmllint(xml, {"--noout"}).first, 0);
  // The elements are in namespaces whose prefixes are not bound on the command line, so the path
  // compares local names instead.
  EXPECT_EQ(xmllint(xml, {"--xpath", "string(//*[local-name()='ActualDeliveryDate'])"}).second, "2024-05-01");
  EXPECT_EQ(xmllint(xml, {"--xpath", "string(//*[local-name()='InvoiceLine']//*[local-name()='Name'])"}).second,
            QStringLiteral("حليب01062850000000"));
  // Counter-check: with the character put back the same tool must fail, which shows that the pass
  // above is owed to the filter and not to a lenient reader.
  QString raw = xml;
  raw.replace(QStringLiteral("حليب01062850000000"), QStringLiteral("حليب\x1D" "01062850000000"));
  EXPECT_NE(xmllint(raw, {"--noout"}).first, 0) << "the character itself is what makes it unreadable";
  // The document passed to the builder is not changed.
  EXPECT_EQ(document["items"].toList()[0].toMap()["product_name"].toString(), QStringLiteral("حليب\x1D" "01062850000000"));
}

TEST(InvoiceBuilder, UuidComesFromTheChainOrIsNew) {
  const QVariantMap document = invoice({item(10)}, 0);
  // An empty uuid in the chain asks for a new one, so two builds of the same document differ.
  const QString first = build_invoice_xml(document, seller(), chain(1, QString())).value("uuid").toString();
  const QString second = build_invoice_xml(document, seller(), chain(1, QString())).value("uuid").toString();
  EXPECT_NE(first, second);
  // Lower case, without braces, and with a 4 opening the third group, the mark of a random UUID.
  // The pattern is anchored at both ends, so extra characters fail.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$").match(first).hasMatch());
  const BuiltInvoice given = build_invoice_xml(document, seller(), chain(1, "given-uuid"));
  EXPECT_EQ(given.value("uuid").toString(), "given-uuid");
  EXPECT_TRUE(given.value("xml").toString().contains("<cbc:UUID>given-uuid</cbc:UUID>"));
}

// The layout: rows, indentation and block places.
TEST(InvoiceLayout, SimplifiedInvoiceHas108RowsAndStandardCreditNote155) {
  const QString simplified = built_xml(invoice({item(100)}, 15));
  const QStringList rows = simplified.split('\n');
  // The row count fixes which blocks are present and that none of them leaves a blank row behind.
  // Rows are counted from zero, so index 43 is the 44th.
  EXPECT_EQ(rows.size(), 108);
  EXPECT_EQ(rows[43], "     <cac:AccountingCustomerParty>");
  EXPECT_EQ(rows[44], "    </cac:AccountingCustomerParty>");
  EXPECT_EQ(rows.last(), "</Invoice>");

  // This note brings the optional parts together: a reference to its invoice, a buyer, a supply
  // date, the exemption reason, a registration number and a second line. They account for its
  // greater length.
  QVariantMap note = invoice({item(60, 2), item(40)}, 0);
  note["document_kind"] = "sales_return";
  note["customer_tax_number"] = "300000000000003";
  note["customer_name"] = "شركة";
  note["original_invoice_no"] = "INV-7";
  QVariantMap with_crn = seller();
  // The number is given with spaces around it and must be written without them.
  with_crn["crn"] = " 1010010000 ";
  const QString credit = built_xml(note, with_crn);
  const QStringList credit_rows = credit.split('\n');
  EXPECT_EQ(credit_rows.size(), 155);
  EXPECT_TRUE(credit.contains("<cac:Party>\n            <cac:PartyIdentification>\n"
                              "                <cbc:ID schemeID=\"CRN\">1010010000</cbc:ID>"));

  // These rules hold for the shortest and the fullest form alike. Spaces at the end of a row or a
  // carriage return would be invisible to a reader but would change the hash.
  for (const QString& text : {simplified, credit}) {
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns="));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_FALSE(text.contains('\t'));
    EXPECT_FALSE(text.contains('{'));
    for (const QString& row : text.split('\n')) EXPECT_FALSE(row.endsWith(' ')) << row.toStdString();
    // The signer's anchors.
    const qsizetype supplier = text.indexOf("\n    <cac:AccountingSupplierParty>");
    // The signer puts the signature directly before the supplier party, and the QR reference goes
    // before the signature. The supplier therefore has to come after the last document reference.
    EXPECT_GT(supplier, text.lastIndexOf("</cac:AdditionalDocumentReference>"));
    // The root starts on the second row, straight after the declaration, and no earlier text may
    // look like its opening tag.
    EXPECT_EQ(text.indexOf("<Invoice"), text.indexOf('\n') + 1);
  }
  // Odd indentation is part of the layout.
  EXPECT_TRUE(simplified.contains("\n             <cac:TaxCategory>\n                 <cbc:ID schemeID=\"UN/ECE 5305\""));
  EXPECT_TRUE(simplified.contains("\n                   <cbc:ID schemeID=\"UN/ECE 5153\" schemeAgencyID=\"6\">VAT</cbc:ID>"));
  // The line's tax block has its own indentation, which differs from the document's and has to be
  // kept when the builder is changed.
  EXPECT_TRUE(simplified.contains("\n             <cbc:TaxAmount currencyID=\"SAR\">15.00</cbc:TaxAmount>\n"
                                  "             <cbc:RoundingAmount"));
}

}  // namespace
}  // namespace tarnu
