#pragma once

// The unsigned UBL 2.1 text of a tax invoice (388), credit note (381) or
// debit note (383), standard or simplified, written as fixed text so that
// the signer can splice its blocks in at known anchors.

#include <QString>
#include <QVariantMap>
#include <utility>

namespace tarnu {

// xml, uuid, icv, pih, is_standard, issue_timestamp, total_with_vat,
// vat_total, seller_name, seller_vat (names unescaped).
using BuiltInvoice = QVariantMap;

// document: the sale or return (document_kind, invoice_no/return_no, dates,
// customer_tax_number, customer_name, the buyer's national address
// customer_street, customer_building, customer_district, customer_city,
// customer_postal, customer_country, payment_method, paid and remaining (a
// return: refund_amount), tax, tax_rate (the shop's rate in percent; absent:
// 15 when there is tax), discount, items with quantity, line_total,
// product_name, tax_exempt and the unit's unit_name, unit_name_en and
// unit_symbol, original_invoice_no, reason).
// Taxed lines are category S at tax_rate, exempt lines (all lines at a rate
// of 0) category O; each category present gets its own share of the
// discount and its own tax subtotal.
// seller: name, vat_number, crn and the national address.
// chain: icv, pih and optionally uuid.
// Throws ZatcaConfigError for an empty seller name/VAT number, an incomplete
// national address, a credit or debit note without its original invoice
// number, or no lines;
// std::invalid_argument for a number that is not one, std::out_of_range for
// a chain without icv or pih.
BuiltInvoice build_invoice_xml(const QVariantMap& document, const QVariantMap& seller, const QVariantMap& chain);

// The first part of the seller's national address (street, building number
// of 4 digits, district, city, postal code of 5 digits) that is missing or
// malformed, as the Arabic message that names it; empty when complete.
QString national_address_problem(const QVariantMap& seller);

// Money text with two decimals, half away from zero on the decimal value;
// null, empty and negative zero give 0.00.
QString _fmt(const QVariant& value);
// "30" credit, "48" card, "42" bank transfer, "10" anything else.
QString _payment_means_code(const QString& method);
// ("YYYY-MM-DD", "HH:MM:SS") of a date and time text; the clock when it does not read.
std::pair<QString, QString> _split_datetime(const QString& value);

// & < > " ' as character references, in one pass; characters XML 1.0 does
// not allow are left out.
QString xml_escape(const QString& text);

}  // namespace tarnu
