#include "accounting_pos/helpers/pricing.h"

#include <algorithm>
#include <stdexcept>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

double at_least_zero(double value) { return std::max(value, 0.0); }

// Null, empty text and false read as 0; anything else must be a number.
double read_amount(const QVariant& value, const char* what) {
  if (!value.isValid() || value.isNull()) return 0.0;
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) return 0.0;
    double number = 0.0;
    if (!try_parse_number(text, &number)) {
      throw std::invalid_argument(std::string(what) + " is not a number: " + text.toStdString());
    }
    return number;
  }
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok) throw std::invalid_argument(std::string(what) + " is not a number");
  return number;
}

}  // namespace

double compute_sale_tax(const QList<SaleTaxLine>& lines, double invoice_level_discount, double tax_rate) {
  CompensatedSum net;
  CompensatedSum taxable;
  for (const SaleTaxLine& line : lines) {
    const double amount = at_least_zero(line.line_total);
    net.add(amount);
    if (!line.exempt) taxable.add(amount);
  }
  const double net_total = net.value();
  const double taxable_total = taxable.value();

  const double discount = std::min(at_least_zero(invoice_level_discount), at_least_zero(net_total));
  double taxable_share = 0.0;
  if (net_total > 0 && taxable_total > 0) taxable_share = discount * (taxable_total / net_total);
  const double taxable_base = at_least_zero(taxable_total - taxable_share);
  const double rate = at_least_zero(tax_rate);
  return taxable_base * rate / 100.0;
}

double compute_sale_tax(const QList<SaleTaxLine>& lines, const QVariant& invoice_level_discount,
                        const QVariant& tax_rate) {
  return compute_sale_tax(lines, read_amount(invoice_level_discount, "discount"),
                          read_amount(tax_rate, "tax rate"));
}

}  // namespace tarnu
