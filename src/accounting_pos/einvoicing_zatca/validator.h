#pragma once

// A quick local check of an unsigned e-invoice before it is hashed, signed
// or sent: mandatory elements, the seller's VAT number, the totals and the
// tax subtotal's rate.

#include <QString>
#include <QStringList>

namespace tarnu {

// The Arabic findings in a fixed order; empty when the document passes.
// Text that is not XML throws ZatcaConfigError "XML غير صالح: " + the
// parser's message; a total that is no number throws std::invalid_argument.
QStringList validate_invoice_xml(const QString& invoice_xml);

}  // namespace tarnu
