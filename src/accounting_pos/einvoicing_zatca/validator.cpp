/*
 * Checks the text of an e-invoice before anything relies on it and collects a readable message for
 * each rule it breaks. validate_invoice_xml parses the text, then asks Finder, a thin XPath reader
 * over the parsed document, for the elements and amounts it needs. Presence checks come first,
 * then the VAT numbers, references and address, then the arithmetic of lines, totals and tax
 * categories. A broken rule doesn't stop the later ones, so one call can return several messages.
 * Text that is not XML, or an amount that is not a number, ends the call with an exception
 * instead.
 */
#include "accounting_pos/einvoicing_zatca/validator.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"

namespace tarnu {

namespace {

// One mandatory element. The path is evaluated from the root element, and the message is UTF-8
// text shown when nothing matches.
struct Required {
  const char* path;
  const char* message;
};

// Only existence is tested here, not content. A "/" step looks at direct children and "//" at any
// depth, and the predicates pick one reference by its ID, so a PIH entry does not stand in for a
// missing ICV. The InvoiceLine entry demands at least one line.
const Required kRequired[] = {
    {"cbc:ProfileID", "ProfileID مفقود"},
    {"cbc:ID", "رقم الفاتورة مفقود"},
    {"cbc:UUID", "UUID مفقود"},
    {"cbc:IssueDate", "تاريخ الإصدار مفقود"},
    {"cbc:IssueTime", "وقت الإصدار مفقود"},
    {"cbc:InvoiceTypeCode", "نوع الفاتورة مفقود"},
    {"cac:AccountingSupplierParty//cbc:CompanyID", "الرقم الضريبي للبائع مفقود"},
    {"cac:AccountingSupplierParty//cbc:RegistrationName", "اسم البائع مفقود"},
    {"cac:LegalMonetaryTotal/cbc:PayableAmount", "المبلغ المستحق مفقود"},
    {"cac:InvoiceLine", "لا توجد سطور فاتورة"},
    {"cac:AdditionalDocumentReference[cbc:ID='ICV']/cbc:UUID", "عداد ICV مفقود"},
    {"cac:AdditionalDocumentReference[cbc:ID='PIH']//cbc:EmbeddedDocumentBinaryObject",
     "هاش الفاتورة السابقة PIH مفقود"},
};

// The subtotal's rate differences the authority refuses; 1e-9 absorbs the
// binary error of a difference of exactly one halala.
constexpr double kTotalsTolerance = 0.011;
// Compared with ">", so a difference of exactly one halala passes: 33.40 at 15 % gives 5.01, a
// stated 5.02 is accepted and 5.03 is not.
constexpr double kRateTolerance = 0.01 + 1e-9;
// Amounts that must agree exactly to the halala, beside binary error.
constexpr double kHalfHalala = 0.005;

struct XPathContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
// Frees the result and its node list but not the nodes, which belong to the document.
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

// Reads one parsed document through XPath. It borrows the document, which must outlive the Finder
// and its results.
class Finder {
 public:
  explicit Finder(xmlDoc* doc) : ctx_(xmlXPathNewContext(doc)) {
    if (!ctx_) throw std::runtime_error("XPath context could not be made");
    // The paths' prefixes are resolved through these registrations, not through the prefixes the
    // invoice itself declares. Without them, evaluating a prefixed path fails and find throws.
    xmlXPathRegisterNs(ctx_.get(), BAD_CAST "cac", BAD_CAST NS_CAC);
    xmlXPathRegisterNs(ctx_.get(), BAD_CAST "cbc", BAD_CAST NS_CBC);
    // Relative paths start at the root element, so "cac:InvoiceLine" means its direct children.
    ctx_->node = xmlDocGetRootElement(doc);
  }

  // The matching elements under the root, in document order.
  std::unique_ptr<xmlXPathObject, XPathObjectFree> find(const char* path) {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(xmlXPathEvalExpression(BAD_CAST path, ctx_.get()));
    // A null result means the expression could not be evaluated. A path that matches nothing still
    // yields a result, with an empty or null node set, which is why callers test nodesetval before
    // using it.
    if (!result) throw std::runtime_error(std::string("XPath failed: ") + path);
    return result;
  }

  bool present(const char* path) {
    auto result = find(path);
    return result->nodesetval && result->nodesetval->nodeNr > 0;
  }

  // Text of the first match; empty when none.
  QString first_text(const char* path) {
    auto result = find(path);
    if (!result->nodesetval || result->nodesetval->nodeNr == 0) return {};
    // libxml2 hands over an allocated copy, which QString copies again before it is freed below.
    xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    const QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    xmlFree(content);
    return text;
  }

  // An absent or empty element counts as 0.0, so optional amounts need no special case. Any other
  // text that does not parse throws std::invalid_argument, which leaves validate_invoice_xml as an
  // exception rather than as a message in its list.
  double number(const char* path) {
    const QString text = first_text(path);
    if (text.isEmpty()) return 0.0;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) throw std::invalid_argument(("not a number: " + text).toStdString());
    return value;
  }

 private:
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx_;
};

// Fifteen digits starting with 3, surrounding spaces ignored.
bool is_saudi_vat(const QString& raw) {
  const QString vat = raw.trimmed();
  if (vat.size() != 15) return false;
  for (const QChar c : vat) {
    if (!c.isDigit()) return false;
  }
  return vat.at(0) == QLatin1Char('3');
}

// The seller's rule plus a final 3. The order matters: an empty text fails is_saudi_vat first, so
// back() is not reached on it.
bool is_buyer_vat(const QString& raw) {
  const QString vat = raw.trimmed();
  return is_saudi_vat(vat) && vat.back() == QLatin1Char('3');
}

// Exact length, ASCII digits only. Spaces count as characters, so callers trim first.
bool digits(const QString& text, int count) {
  if (text.size() != count) return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// One halala either way: a line's net against its quantity times its price.
constexpr double kLineTolerance = 0.01 + 1e-9;

}  // namespace

// An empty list means no check failed. The order of messages follows the order of the checks
// below.
QStringList validate_invoice_xml(const QString& invoice_xml) {
  XmlDocument doc;
  try {
    doc = parse_xml(invoice_xml);
  } catch (const XmlSyntaxError& error) {
    // The syntax error stays nested inside the ZatcaConfigError, so a caller can still reach the
    // parser's own detail.
    std::throw_with_nested(ZatcaConfigError(QStringLiteral("XML غير صالح: ") + error.message()));
  }
  // Declared after doc and therefore destroyed before it, as the XPath context points into the
  // document.
  Finder finder(doc.get());
  QStringList errors;

  for (const Required& required : kRequired) {
    if (!finder.present(required.path)) errors.append(QString::fromUtf8(required.message));
  }

  const QString vat = finder.first_text("cac:AccountingSupplierParty//cbc:CompanyID");
  // An absent number was already reported by the mandatory list, so it does not earn a second
  // message here.
  if (!vat.isEmpty() && !is_saudi_vat(vat))
    errors.append(QStringLiteral("الرقم الضريبي للبائع يجب أن يكون 15 خانة رقمية يبدأ بـ3"));

  const QString type_name = finder.first_text("cbc:InvoiceTypeCode/@name").trimmed();
  const QString type_code = finder.first_text("cbc:InvoiceTypeCode").trimmed();
  // A type name beginning with 01 marks a standard tax invoice, which needs a delivery date. The
  // buyer's VAT number may be absent, but one that is given must be well formed.
  if (type_name.startsWith(QLatin1String("01"))) {
    if (!finder.present("cac:Delivery/cbc:ActualDeliveryDate"))
      errors.append(QStringLiteral("تاريخ التوريد مفقود في الفاتورة الضريبية"));
    const QString buyer = finder.first_text("cac:AccountingCustomerParty//cac:PartyTaxScheme/cbc:CompanyID");
    if (!buyer.isEmpty() && !is_buyer_vat(buyer))
      errors.append(QStringLiteral("الرقم الضريبي للمشتري يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3"));
  }
  // 381 is a credit note and 383 a debit note. Both must name the invoice they correct, and a
  // blank reference counts as none.
  if ((type_code == QLatin1String("381") || type_code == QLatin1String("383")) &&
      finder.first_text("cac:BillingReference/cac:InvoiceDocumentReference/cbc:ID").trimmed().isEmpty())
    errors.append(QStringLiteral("رقم الفاتورة الأصلية مفقود في الإشعار"));
  // The address parts are checked only when an address exists. Inside one, a missing building
  // number or postal code reads as empty and fails its digit count.
  if (finder.present("cac:AccountingSupplierParty/cac:Party/cac:PostalAddress")) {
    if (!digits(
            finder.first_text("cac:AccountingSupplierParty/cac:Party/cac:PostalAddress/cbc:BuildingNumber")
                .trimmed(),
            4))
      errors.append(QStringLiteral("رقم مبنى البائع يجب أن يكون 4 أرقام"));
    if (!digits(finder.first_text("cac:AccountingSupplierParty/cac:Party/cac:PostalAddress/cbc:PostalZone")
                    .trimmed(),
                5))
      errors.append(QStringLiteral("الرمز البريدي للبائع يجب أن يكون 5 أرقام"));
  }

  {
    auto lines = finder.find("cac:InvoiceLine");
    const int count = lines->nodesetval ? lines->nodesetval->nodeNr : 0;
    // XPath positions start at 1, so i serves both as the path index and as the line number in the
    // message.
    for (int i = 1; i <= count; ++i) {
      const QByteArray line = "cac:InvoiceLine[" + QByteArray::number(i) + "]/";
      const double quantity = finder.number(QByteArray(line + "cbc:InvoicedQuantity").constData());
      const double net = finder.number(QByteArray(line + "cbc:LineExtensionAmount").constData());
      const double price = finder.number(QByteArray(line + "cac:Price/cbc:PriceAmount").constData());
      // With quantity 3 and price 3.33 the product is 9.99: a net of 10.00 passes and 10.01 is
      // reported.
      if (std::fabs(quantity * price - net) > kLineTolerance) {
        errors.append(QStringLiteral("صافي السطر %1 لا يساوي الكمية × السعر: ").arg(i) +
                      repr_double(quantity) + QStringLiteral(" × ") + repr_double(price) +
                      QStringLiteral(" != ") + repr_double(net));
      }
    }
  }

  const double taxable = finder.number("cac:LegalMonetaryTotal/cbc:TaxExclusiveAmount");
  const double inclusive = finder.number("cac:LegalMonetaryTotal/cbc:TaxInclusiveAmount");
  const double tax = finder.number("(cac:TaxTotal/cbc:TaxAmount)[1]");
  // 100.00 + 15.00 against 115.01 passes, against 115.02 it is reported.
  if (std::fabs((taxable + tax) - inclusive) > kTotalsTolerance) {
    errors.append(QStringLiteral("المجاميع غير متسقة: خاضع ") + repr_double(taxable) + QStringLiteral(" + ضريبة ") +
                  repr_double(tax) + QStringLiteral(" != شامل ") + repr_double(inclusive));
  }

  // Each category against its own lines: the authority takes only 15 % or
  // 5 % as standard rates, a category's tax is its taxable amount at its
  // rate (none for the untaxed ones), its taxable amount is its lines less
  // its share of the discounts, and the categories' taxes make the total.
  struct LineCategory {
    QString id;
    double percent = 0.0;
  };
  QList<LineCategory> line_categories;
  {
    auto lines = finder.find("cac:InvoiceLine");
    const int count = lines->nodesetval ? lines->nodesetval->nodeNr : 0;
    for (int i = 1; i <= count; ++i) {
      const QByteArray line = "cac:InvoiceLine[" + QByteArray::number(i) + "]/";
      const QString id = finder.first_text(QByteArray(line + "cac:Item/cac:ClassifiedTaxCategory/cbc:ID").constData())
                             .trimmed();
      const double percent =
          finder.number(QByteArray(line + "cac:Item/cac:ClassifiedTaxCategory/cbc:Percent").constData());
      // Must stay ahead of the continue below: entry i of this list stands for InvoiceLine[i + 1]
      // in the category sums, so a skipped line would shift those after it.
      line_categories.append({id, percent});
      if (!finder.present(QByteArray(line + "cac:TaxTotal").constData())) continue;
      const double net = finder.number(QByteArray(line + "cbc:LineExtensionAmount").constData());
      const double line_tax = finder.number(QByteArray(line + "cac:TaxTotal/cbc:TaxAmount").constData());
      const double with_vat = finder.number(QByteArray(line + "cac:TaxTotal/cbc:RoundingAmount").constData());
      // Only category S bears tax. A net of 9.99 at 15 % expects 1.4985, so a stated 1.50 passes;
      // for other categories the tax must be zero within a halala.
      const double expected = id == QLatin1String("S") ? net * percent / 100 : 0.0;
      if (std::fabs(line_tax - expected) > kRateTolerance) {
        errors.append(QStringLiteral("ضريبة السطر %1 لا تطابق فئته: ").arg(i) + repr_double(net) +
                      QStringLiteral(" × ") + repr_double(percent) + QStringLiteral("% != ") +
                      repr_double(line_tax));
      }
      // RoundingAmount holds the line's total with tax: 9.99 + 1.50 must give 11.49, within a
      // halala.
      if (std::fabs(net + line_tax - with_vat) > kLineTolerance) {
        errors.append(QStringLiteral("مبلغ السطر %1 مع الضريبة لا يساوي صافيه وضريبته: ").arg(i) +
                      repr_double(net) + QStringLiteral(" + ") + repr_double(line_tax) + QStringLiteral(" != ") +
                      repr_double(with_vat));
      }
    }
  }
  // S at 15 % and S at 5 % are separate categories, while the others are matched by id alone,
  // whatever percent they state.
  const auto same_category = [](const QString& id, double percent, const QString& other_id, double other_percent) {
    return id == other_id && (id != QLatin1String("S") || std::fabs(percent - other_percent) < 1e-9);
  };
  // Takes the first TaxTotal that has subtotals, passing over one that states only an amount. The
  // outer parentheses make [1] count across the document rather than within a parent.
  auto subtotals = finder.find("(cac:TaxTotal[cac:TaxSubtotal])[1]/cac:TaxSubtotal");
  const int subtotal_count = subtotals->nodesetval ? subtotals->nodesetval->nodeNr : 0;
  auto allowances = finder.find("cac:AllowanceCharge");
  const int allowance_count = allowances->nodesetval ? allowances->nodesetval->nodeNr : 0;
  QList<LineCategory> listed;
  double subtotal_tax_sum = 0.0;
  for (int k = 1; k <= subtotal_count; ++k) {
    const QByteArray at = "((cac:TaxTotal[cac:TaxSubtotal])[1]/cac:TaxSubtotal)[" + QByteArray::number(k) + "]/";
    const QString category = finder.first_text(QByteArray(at + "cac:TaxCategory/cbc:ID").constData()).trimmed();
    const double percent = finder.number(QByteArray(at + "cac:TaxCategory/cbc:Percent").constData());
    const double sub_taxable = finder.number(QByteArray(at + "cbc:TaxableAmount").constData());
    const double sub_tax = finder.number(QByteArray(at + "cbc:TaxAmount").constData());
    listed.append({category, percent});
    subtotal_tax_sum += sub_tax;
    // Exact comparison works here because 15 and 5 have exact binary values, and "15.00" parses to
    // the same number.
    if (category == QLatin1String("S") && percent != 15.0 && percent != 5.0)
      errors.append(QStringLiteral("نسبة ضريبة الفئة S يجب أن تكون 15 أو 5: ") + repr_double(percent));
    const double rate = category == QLatin1String("S") ? percent : 0.0;
    if (std::fabs(sub_tax - sub_taxable * rate / 100) > kRateTolerance) {
      errors.append(QStringLiteral("الضريبة لا تطابق نسبتها: خاضع ") + repr_double(sub_taxable) +
                    QStringLiteral(" × ") + repr_double(rate) + QStringLiteral("% != ضريبة ") +
                    repr_double(sub_tax));
    }
    // The missing lines are already reported, and comparing against a sum of nothing would only
    // add a misleading message.
    if (line_categories.isEmpty()) continue;
    // What the category's taxable amount should be. Lines of 100.00 and 50.00 with a discount of
    // 10.00 in the same category give 140.00, so a subtotal of 139.99 is reported.
    double own = 0.0;
    for (int i = 0; i < line_categories.size(); ++i) {
      if (!same_category(line_categories[i].id, line_categories[i].percent, category, percent)) continue;
      own += finder.number(
          QByteArray("cac:InvoiceLine[" + QByteArray::number(i + 1) + "]/cbc:LineExtensionAmount").constData());
    }
    // The path reaches only allowances directly under the root, so one nested in an invoice line
    // is not deducted here.
    for (int a = 1; a <= allowance_count; ++a) {
      const QByteArray allowance = "cac:AllowanceCharge[" + QByteArray::number(a) + "]/";
      const QString id = finder.first_text(QByteArray(allowance + "cac:TaxCategory/cbc:ID").constData()).trimmed();
      const double its_percent = finder.number(QByteArray(allowance + "cac:TaxCategory/cbc:Percent").constData());
      if (!same_category(id, its_percent, category, percent)) continue;
      const double value = finder.number(QByteArray(allowance + "cbc:Amount").constData());
      const bool charge =
          finder.first_text(QByteArray(allowance + "cbc:ChargeIndicator").constData()).trimmed() == QLatin1String("true");
      // A charge raises the taxable amount; an entry whose indicator is anything but "true" lowers
      // it.
      own += charge ? value : -value;
    }
    if (std::fabs(own - sub_taxable) > kHalfHalala) {
      // Rounded for display only; the comparison above uses the unrounded sum.
      errors.append(QStringLiteral("خاضع الفئة %1 لا يساوي سطورها بعد الخصم: ").arg(category) +
                    repr_double(sub_taxable) + QStringLiteral(" != ") + repr_double(round2(own)));
    }
  }
  // The reverse direction: the loop above starts from the subtotals and cannot notice a line whose
  // category has none. The message is given per line, and skipped when the invoice has no
  // subtotals.
  for (int i = 0; i < line_categories.size(); ++i) {
    bool found = false;
    for (const LineCategory& entry : listed)
      found = found || same_category(line_categories[i].id, line_categories[i].percent, entry.id, entry.percent);
    if (!found && subtotal_count > 0)
      errors.append(QStringLiteral("فئة السطر %1 (%2) لا ملخص لها في الضريبة").arg(i + 1).arg(line_categories[i].id));
  }
  // Category taxes of 15.00 and 2.50 need an invoice tax of 17.50. A gap above half a halala means
  // the two-decimal amounts differ.
  if (subtotal_count > 0 && std::fabs(subtotal_tax_sum - tax) > kHalfHalala) {
    errors.append(QStringLiteral("مجموع ضريبة الفئات لا يساوي ضريبة الفاتورة: ") + repr_double(round2(subtotal_tax_sum)) +
                  QStringLiteral(" != ") + repr_double(tax));
  }
  return errors;
}

}  // namespace tarnu
