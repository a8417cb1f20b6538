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

struct Required {
  const char* path;
  const char* message;
};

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
constexpr double kRateTolerance = 0.01 + 1e-9;

struct XPathContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

class Finder {
 public:
  explicit Finder(xmlDoc* doc) : ctx_(xmlXPathNewContext(doc)) {
    if (!ctx_) throw std::runtime_error("XPath context could not be made");
    xmlXPathRegisterNs(ctx_.get(), BAD_CAST "cac", BAD_CAST NS_CAC);
    xmlXPathRegisterNs(ctx_.get(), BAD_CAST "cbc", BAD_CAST NS_CBC);
    ctx_->node = xmlDocGetRootElement(doc);
  }

  // The matching elements under the root, in document order.
  std::unique_ptr<xmlXPathObject, XPathObjectFree> find(const char* path) {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(xmlXPathEvalExpression(BAD_CAST path, ctx_.get()));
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
    xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    const QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    xmlFree(content);
    return text;
  }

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

bool is_saudi_vat(const QString& raw) {
  const QString vat = raw.trimmed();
  if (vat.size() != 15) return false;
  for (const QChar c : vat) {
    if (!c.isDigit()) return false;
  }
  return vat.at(0) == QLatin1Char('3');
}

}  // namespace

QStringList validate_invoice_xml(const QString& invoice_xml) {
  XmlDocument doc;
  try {
    doc = parse_xml(invoice_xml);
  } catch (const XmlSyntaxError& error) {
    std::throw_with_nested(ZatcaConfigError(QStringLiteral("XML غير صالح: ") + error.message()));
  }
  Finder finder(doc.get());
  QStringList errors;

  for (const Required& required : kRequired) {
    if (!finder.present(required.path)) errors.append(QString::fromUtf8(required.message));
  }

  const QString vat = finder.first_text("cac:AccountingSupplierParty//cbc:CompanyID");
  if (!vat.isEmpty() && !is_saudi_vat(vat))
    errors.append(QStringLiteral("الرقم الضريبي للبائع يجب أن يكون 15 خانة رقمية يبدأ بـ3"));

  const double taxable = finder.number("cac:LegalMonetaryTotal/cbc:TaxExclusiveAmount");
  const double inclusive = finder.number("cac:LegalMonetaryTotal/cbc:TaxInclusiveAmount");
  const double tax = finder.number("(cac:TaxTotal/cbc:TaxAmount)[1]");
  if (std::fabs((taxable + tax) - inclusive) > kTotalsTolerance) {
    errors.append(QStringLiteral("المجاميع غير متسقة: خاضع ") + repr_double(taxable) + QStringLiteral(" + ضريبة ") +
                  repr_double(tax) + QStringLiteral(" != شامل ") + repr_double(inclusive));
  }

  // The authority takes only 15 % or 5 % as standard rates, and a category's
  // tax must be its taxable amount at its rate.
  const char* subtotal = "(cac:TaxTotal/cac:TaxSubtotal)[1]";
  if (finder.present(subtotal)) {
    const QString category = finder.first_text("(cac:TaxTotal/cac:TaxSubtotal)[1]/cac:TaxCategory/cbc:ID").trimmed();
    const double percent = finder.number("(cac:TaxTotal/cac:TaxSubtotal)[1]/cac:TaxCategory/cbc:Percent");
    const double sub_taxable = finder.number("(cac:TaxTotal/cac:TaxSubtotal)[1]/cbc:TaxableAmount");
    const double sub_tax = finder.number("(cac:TaxTotal/cac:TaxSubtotal)[1]/cbc:TaxAmount");
    if (category == QLatin1String("S") && percent != 15.0 && percent != 5.0)
      errors.append(QStringLiteral("نسبة ضريبة الفئة S يجب أن تكون 15 أو 5: ") + repr_double(percent));
    if (std::fabs(sub_tax - sub_taxable * percent / 100) > kRateTolerance) {
      errors.append(QStringLiteral("الضريبة لا تطابق نسبتها: خاضع ") + repr_double(sub_taxable) +
                    QStringLiteral(" × ") + repr_double(percent) + QStringLiteral("% != ضريبة ") +
                    repr_double(sub_tax));
    }
  }
  return errors;
}

}  // namespace tarnu
