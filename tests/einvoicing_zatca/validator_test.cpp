/*
 * Checks validate_invoice_xml by feeding it XML text and comparing the returned list of Arabic
 * findings, where an empty list means the document passes. The input is either a full document
 * from the builder, often with one piece of text replaced, or the small totals-only document of
 * with_totals. Lists are mostly compared whole, so a finding that is extra, absent or out of order
 * fails a test. Input that can't be judged at all throws instead of giving a finding: XML that
 * does not parse, or a total that is not a number.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

// The order is part of the contract: tests compare this list as a whole, and
// FindingsKeepTheirOrder derives its own expected list from it.
const QStringList kPresenceMessages = {
    "ProfileID مفقود", "رقم الفاتورة مفقود", "UUID مفقود", "تاريخ الإصدار مفقود", "وقت الإصدار مفقود",
    "نوع الفاتورة مفقود", "الرقم الضريبي للبائع مفقود", "اسم البائع مفقود", "المبلغ المستحق مفقود",
    "لا توجد سطور فاتورة", "عداد ICV مفقود", "هاش الفاتورة السابقة PIH مفقود"};
const QString kVatMessage = QStringLiteral("الرقم الضريبي للبائع يجب أن يكون 15 خانة رقمية يبدأ بـ3");

// The chain entry is the default one, so documents built here differ only by the invoice and the
// seller passed in.
QString built(const QVariantMap& document, const QVariantMap& from = seller()) {
  return build_invoice_xml(document, from, chain()).value("xml").toString();
}

// Leaves out nearly everything a real invoice needs, so validating it also yields presence
// messages. The placeholders are numbered by argument, not by position: the tax is %2 although it
// comes first in the XML.
QString with_totals(const QString& taxable, const QString& tax, const QString& inclusive) {
  return QStringLiteral(
             "<Invoice xmlns:cac='urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2' "
             "xmlns:cbc='urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2'>"
             "<cac:TaxTotal><cbc:TaxAmount>%2</cbc:TaxAmount></cac:TaxTotal>"
             "<cac:LegalMonetaryTotal><cbc:TaxExclusiveAmount>%1</cbc:TaxExclusiveAmount>"
             "<cbc:TaxInclusiveAmount>%3</cbc:TaxInclusiveAmount></cac:LegalMonetaryTotal></Invoice>")
      .arg(taxable, tax, inclusive);
}

// The filter keeps just the findings that contain the word for totals, which hides the presence
// messages this bare document also produces.
QStringList totals_findings(const QString& taxable, const QString& tax, const QString& inclusive) {
  return validate_invoice_xml(with_totals(taxable, tax, inclusive)).filter(QStringLiteral("المجاميع"));
}

TEST(InvoiceValidator, EmptyRootGivesTheTwelvePresenceMessagesInOrder) {
  EXPECT_EQ(validate_invoice_xml("<Invoice/>"), kPresenceMessages);
}

TEST(InvoiceValidator, BuiltDocumentsPass) {
  // The tax fits the lines: 115 + 86 = 201, and 15% of that is 30.15. The 115 is the total for
  // both units, not the price of one.
  EXPECT_TRUE(validate_invoice_xml(built(invoice({item(115, 2), item(86)}, 30.15))).isEmpty());
  QVariantMap reduced = invoice({item(100)}, 5);
  reduced["tax_rate"] = 5;
  EXPECT_TRUE(validate_invoice_xml(built(reduced)).isEmpty());
  EXPECT_TRUE(validate_invoice_xml(built(invoice({item(100)}, 0))).isEmpty());
}

TEST(InvoiceValidator, SellerVatNumberShape) {
  // The padded number passes because the validator trims, and Arabic-Indic digits count as digits.
  // A final 0 is accepted here, while the buyer's number must also end in 3.
  const std::pair<QString, bool> cases[] = {
      {"  310122393500003  ", true},  {"31012239350000", false},  {"210122393500003", false},
      {"310122393500000", true},      {QStringLiteral("3١٠١٢٢٣٩٣٥٠٠٠٠٣"), true}, {"31012239350000A", false},
  };
  for (const auto& [vat, ok] : cases) {
    QVariantMap from = seller();
    from["vat_number"] = vat;
    QString xml = built(invoice({item(100)}, 15), from);
    // The builder trims; put the untrimmed text back to test the validator's own trim.
    xml.replace("<cbc:CompanyID>" + vat.trimmed() + "<", "<cbc:CompanyID>" + vat + "<");
    // Looks for this one message instead of comparing the list, so the case judges the shape rule
    // alone.
    EXPECT_EQ(validate_invoice_xml(xml).contains(kVatMessage), !ok) << vat.toStdString();
  }
  // An element that is there but empty is neither missing nor badly shaped, so it gives no
  // finding.
  QString empty_vat = built(invoice({item(100)}, 15));
  empty_vat.replace("<cbc:CompanyID>310122393500003</cbc:CompanyID>", "<cbc:CompanyID></cbc:CompanyID>");
  EXPECT_TRUE(validate_invoice_xml(empty_vat).isEmpty());
}

TEST(InvoiceValidator, TotalsTolerateOneHalala) {
  // 200 + 30 = 230, so both 230.01 and 229.99 are 0.01 away and accepted. At 230.02 the gap is
  // 0.02 and is reported.
  EXPECT_TRUE(totals_findings("200.00", "30.00", "230.01").isEmpty());
  EXPECT_TRUE(totals_findings("200.00", "30.00", "229.99").isEmpty());
  EXPECT_EQ(totals_findings("200.00", "30.00", "230.02"),
            QStringList{QStringLiteral("المجاميع غير متسقة: خاضع 200.0 + ضريبة 30.0 != شامل 230.02")});
  // Amounts are printed as numbers, not as the text found: both "200" and "200.00" appear as 200.0
  // in the message.
  EXPECT_EQ(totals_findings("200", "30", "231.15"),
            QStringList{QStringLiteral("المجاميع غير متسقة: خاضع 200.0 + ضريبة 30.0 != شامل 231.15")});
  // Surrounding spaces and exponents are read as part of a number, so " 1e3 " is 1000 and matches
  // the inclusive total.
  EXPECT_EQ(totals_findings(" 1e3 ", "0", "1000").size(), 0);
  EXPECT_THROW(validate_invoice_xml(with_totals("abc", "0", "0")), std::invalid_argument);
}

TEST(InvoiceValidator, NamespacesAndPredicatesAreExact) {
  const QString xml = built(invoice({item(100)}, 15));
  // Renames the prefix but keeps the namespace it is bound to. The document still passes, so
  // elements are found by namespace and not by the letters before the colon.
  QString other_prefix = xml;
  other_prefix.replace("xmlns:cbc=", "xmlns:b=").replace("<cbc:", "<b:").replace("</cbc:", "</b:");
  EXPECT_TRUE(validate_invoice_xml(other_prefix).isEmpty());
  // The reverse case: the same local name and text, but in no namespace, counts as missing.
  QString no_namespace = xml;
  no_namespace.replace("<cbc:ProfileID>reporting:1.0</cbc:ProfileID>", "<ProfileID xmlns=''>reporting:1.0</ProfileID>");
  EXPECT_EQ(validate_invoice_xml(no_namespace), QStringList{"ProfileID مفقود"});
  // The reference is selected by the exact text ICV. One leading space is enough to lose it,
  // unlike the VAT numbers, which are trimmed.
  QString spaced_icv = xml;
  spaced_icv.replace("<cbc:ID>ICV</cbc:ID>", "<cbc:ID> ICV</cbc:ID>");
  EXPECT_EQ(validate_invoice_xml(spaced_icv), QStringList{"عداد ICV مفقود"});
}

TEST(InvoiceValidator, FindingsKeepTheirOrder) {
  QString xml = with_totals("200", "30", "250");
  // A seller number that exists but is too short swaps its presence message for the shape message.
  // That one comes after all remaining presence messages and before the totals message, which
  // reports 200 + 30 against 250.
  xml.replace("<cac:TaxTotal>", "<cac:AccountingSupplierParty><cbc:CompanyID>123</cbc:CompanyID></cac:AccountingSupplierParty><cac:TaxTotal>");
  QStringList expected = kPresenceMessages;
  expected.removeAll("الرقم الضريبي للبائع مفقود");
  expected << kVatMessage << QStringLiteral("المجاميع غير متسقة: خاضع 200.0 + ضريبة 30.0 != شامل 250.0");
  EXPECT_EQ(validate_invoice_xml(xml), expected);
}

TEST(InvoiceValidator, MalformedTextIsAConfigurationError) {
  try {
    validate_invoice_xml("<Invoice><cbc:ID></Invoice>");
    ADD_FAILURE();
  } catch (const ZatcaConfigError& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("XML غير صالح: ")));
    // The prefix alone is 14 characters, so a length above 20 shows that some detail from the
    // parser follows it.
    EXPECT_GT(error.message().size(), 20);
    // The parser's own error stays attached as the cause.
    EXPECT_THROW(std::rethrow_if_nested(error), XmlSyntaxError);
  }
}

// The authority refuses a standard-rated tax that is not 15 or 5 percent of
// the taxable amount; the builder never changes the sale's tax to fit.
TEST(InvoiceValidator, TaxSubtotalMustMatchItsRate) {
  struct Case {
    double line;
    double tax;
    double rate;
    QStringList findings;
  };
  // A cent of difference passes, as with 15.01 or 14.99 on 100, and so does normal rounding: 0.50
  // × 15% = 0.075 becomes 0.08. A tax of 10.00 at 10% agrees with its own rate, so the rate is the
  // sole finding there.
  const Case cases[] = {
      {100, 15.00, 15, {}},
      {100, 5.00, 5, {}},
      {100, 15.01, 15, {}},
      {100, 14.99, 15, {}},
      {0.05, 0.01, 15, {}},
      {0.50, 0.08, 15, {}},
      {1.50, 0.23, 15, {}},
      {100, 14.80, 15, {QStringLiteral("الضريبة لا تطابق نسبتها: خاضع 100.0 × 15.0% != ضريبة 14.8")}},
      {100, 10.00, 10, {QStringLiteral("نسبة ضريبة الفئة S يجب أن تكون 15 أو 5: 10.0")}},
      {100, 14.75, 15, {QStringLiteral("الضريبة لا تطابق نسبتها: خاضع 100.0 × 15.0% != ضريبة 14.75")}},
      {0.0, 1.80, 15, {QStringLiteral("الضريبة لا تطابق نسبتها: خاضع 0.0 × 15.0% != ضريبة 1.8")}},
      {100, -5.00, 0, {QStringLiteral("الضريبة لا تطابق نسبتها: خاضع 100.0 × 0.0% != ضريبة -5.0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tax);
    // A line of 0.0 stands for an invoice discounted to nothing: 12 less a discount of 12 leaves 0
    // taxable, while the tax stays at the 1.80 it had before the discount.
    QVariantMap document = c.line == 0.0 ? invoice({item(12)}, c.tax, 12) : invoice({item(c.line)}, c.tax);
    document["tax_rate"] = c.rate;
    EXPECT_EQ(validate_invoice_xml(built(document)), c.findings);
  }
}

// Each category is checked against its own lines: a mixed cart passes, and
// each change that puts a category out of step with its lines, its rate or
// the document's tax is named.
TEST(InvoiceValidator, EachCategoryAgainstItsOwnLines) {
  QVariantMap exempt = item(86.00, 1, QStringLiteral("خبز"));
  exempt["tax_exempt"] = true;
  // The discount of 12 is shared by line value over 125 taxed and 86 exempt. The taxed part gets
  // 12 × 125 / 211 = 7.11, leaving 117.89, and the exempt part gets 4.89, leaving 81.11. The tax
  // is 117.89 × 15% = 17.68.
  QVariantMap mixed = invoice({item(115.00, 2), exempt, item(10.00)}, 17.68, 12.00);
  mixed["tax_rate"] = 15;
  const QString xml = built(mixed);
  ASSERT_TRUE(validate_invoice_xml(xml).isEmpty()) << validate_invoice_xml(xml).join("\n").toStdString();
  QVariantMap no_discount = invoice({item(0.05), exempt}, 0.01);
  no_discount["tax_rate"] = 15;
  EXPECT_TRUE(validate_invoice_xml(built(no_discount)).isEmpty());

  struct Case {
    const char* name;
    QString from;
    QString to;
    QStringList findings;
  };
  const Case cases[] = {
      {"taxed subtotal off its lines", ">117.89</cbc:TaxableAmount>", ">117.90</cbc:TaxableAmount>",
       {QStringLiteral("خاضع الفئة S لا يساوي سطورها بعد الخصم: 117.9 != 117.89")}},
      {"exempt share of the discount moved", ">4.89</cbc:Amount>", ">4.88</cbc:Amount>",
       {QStringLiteral("خاضع الفئة O لا يساوي سطورها بعد الخصم: 81.11 != 81.12")}},
      {"exempt category taxed", ">0.00</cbc:TaxAmount>\n             <cac:TaxCategory>\n                 <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">O",
       ">1.00</cbc:TaxAmount>\n             <cac:TaxCategory>\n                 <cbc:ID schemeID=\"UN/ECE 5305\" schemeAgencyID=\"6\">O",
       {QStringLiteral("الضريبة لا تطابق نسبتها: خاضع 81.11 × 0.0% != ضريبة 1.0"),
        QStringLiteral("مجموع ضريبة الفئات لا يساوي ضريبة الفاتورة: 18.68 != 17.68")}},
      {"taxed line without its tax", ">17.25</cbc:TaxAmount>", ">0.00</cbc:TaxAmount>",
       {QStringLiteral("ضريبة السطر 1 لا تطابق فئته: 115.0 × 15.0% != 0.0"),
        QStringLiteral("مبلغ السطر 1 مع الضريبة لا يساوي صافيه وضريبته: 115.0 + 0.0 != 132.25")}},
      {"line of a category with no subtotal", "<cbc:ID>O</cbc:ID>\n                <cbc:Percent>0.00</cbc:Percent>",
       "<cbc:ID>Z</cbc:ID>\n                <cbc:Percent>0.00</cbc:Percent>",
       {QStringLiteral("خاضع الفئة O لا يساوي سطورها بعد الخصم: 81.11 != -4.89"),
        QStringLiteral("فئة السطر 2 (Z) لا ملخص لها في الضريبة")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString changed = xml;
    // The searched texts include the builder's own line breaks and indentation. If its layout
    // changes, this stops the test instead of validating an unchanged document.
    ASSERT_TRUE(changed.contains(c.from));
    // Replaces the first occurrence alone, since an amount may appear in several places.
    changed.replace(changed.indexOf(c.from), c.from.size(), c.to);
    EXPECT_EQ(validate_invoice_xml(changed), c.findings);
  }
}

// The rules a clearance checks on a built document: each mutation of a
// passing document gives exactly its finding.
TEST(InvoiceValidator, AuthorityRulesOnBuiltDocuments) {
  // 433.33 × 15% is 64.9995, hence 65.00. The quantities force long unit prices, 333.33 / 1000 =
  // 0.33333 and 100 / 3 = 33.3333, which the price cases below depend on.
  QVariantMap standard = invoice({item(333.33, 1000), item(100, 3)}, 65.00);
  standard["customer_tax_number"] = "300000000000003";
  standard["customer_name"] = QStringLiteral("شركة");
  QVariantMap note = standard;
  note["document_kind"] = "sales_return";
  note["original_invoice_no"] = "INV-0";
  const QString std_xml = built(standard);
  const QString note_xml = built(note);
  ASSERT_TRUE(validate_invoice_xml(std_xml).isEmpty()) << validate_invoice_xml(std_xml).join("\n").toStdString();
  ASSERT_TRUE(validate_invoice_xml(note_xml).isEmpty()) << validate_invoice_xml(note_xml).join("\n").toStdString();

  struct Case {
    const char* name;
    bool credit_note;
    QString from;
    QString to;
    QString finding;  // empty: still passes
  };
  const QString buyer_vat = QStringLiteral("الرقم الضريبي للمشتري يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3");
  // Quantity times price may miss the line's net by 0.01: 3 × 33.3366 = 100.0098 passes and 3 ×
  // 33.34 = 100.02 does not. Cutting 0.33333 to four decimals loses 0.03 over 1000 units, so it is
  // reported. A reference holding just a space counts as missing.
  const Case cases[] = {
      {"no supply date", false, "<cbc:ActualDeliveryDate>2024-05-01</cbc:ActualDeliveryDate>", "",
       QStringLiteral("تاريخ التوريد مفقود في الفاتورة الضريبية")},
      {"buyer VAT ends with 0", false, ">300000000000003<", ">300000000000000<", buyer_vat},
      {"buyer VAT of 14 digits", false, ">300000000000003<", ">30000000000003<", buyer_vat},
      {"buyer VAT starts with 2", false, ">300000000000003<", ">200000000000003<", buyer_vat},
      {"buyer VAT with a letter", false, ">300000000000003<", ">3000000000000A3<", buyer_vat},
      {"buyer VAT spaced", false, ">300000000000003<", "> 300000000000003 <", QString()},
      {"note without its invoice", true, "<cbc:ID>INV-0</cbc:ID>", "<cbc:ID> </cbc:ID>",
       QStringLiteral("رقم الفاتورة الأصلية مفقود في الإشعار")},
      {"building of 3 digits", false, ">1234</cbc:BuildingNumber>", ">123</cbc:BuildingNumber>",
       QStringLiteral("رقم مبنى البائع يجب أن يكون 4 أرقام")},
      {"filler postal code", false, ">12345</cbc:PostalZone>", ">1234X</cbc:PostalZone>",
       QStringLiteral("الرمز البريدي للبائع يجب أن يكون 5 أرقام")},
      {"price at 4 decimals", false, ">0.33333</cbc:PriceAmount>", ">0.3333</cbc:PriceAmount>",
       QStringLiteral("صافي السطر 1 لا يساوي الكمية × السعر: 1000.0 × 0.3333 != 333.33")},
      {"price a halala off", false, ">33.3333</cbc:PriceAmount>", ">33.3366</cbc:PriceAmount>", QString()},
      {"price two halalas off", false, ">33.3333</cbc:PriceAmount>", ">33.3400</cbc:PriceAmount>",
       QStringLiteral("صافي السطر 2 لا يساوي الكمية × السعر: 3.0 × 33.34 != 100.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString xml = c.credit_note ? note_xml : std_xml;
    ASSERT_TRUE(xml.contains(c.from));
    xml.replace(c.from, c.to);
    const QStringList findings = validate_invoice_xml(xml);
    EXPECT_EQ(findings, c.finding.isEmpty() ? QStringList{} : QStringList{c.finding});
  }
  // A simplified document needs no supply date.
  EXPECT_TRUE(validate_invoice_xml(built(invoice({item(100)}, 15))).isEmpty());
}

}  // namespace
}  // namespace tarnu
