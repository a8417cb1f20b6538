/*
 * Turns the outcome of one submission into a string-keyed map and back again, so that it can
 * travel between devices. Reading checks the keys before it fills a fresh result, so a refused map
 * never yields a half-filled one. The names are spelled out when writing, in the accepted set and
 * when reading: a new field has to be added in all three places.
 */
#include "accounting_pos/einvoicing/models.h"

#include <QSet>
#include <stdexcept>

namespace tarnu {

namespace {

// An absent key arrives as an invalid QVariant, whose toList() is empty, so the field becomes an
// empty list.
QStringList text_list(const QVariant& value) {
  QStringList out;
  for (const QVariant& item : value.toList()) out << item.toString();
  return out;
}

}  // namespace

QVariantMap SendResult::to_map() const {
  return QVariantMap{
      {QStringLiteral("success"), success},
      {QStringLiteral("status"), status},
      {QStringLiteral("uuid"), uuid},
      {QStringLiteral("invoice_hash"), invoice_hash},
      {QStringLiteral("icv"), icv},
      {QStringLiteral("qr_code"), qr_code},
      {QStringLiteral("warnings"), QVariant(warnings)},
      {QStringLiteral("errors"), QVariant(errors)},
      {QStringLiteral("raw_response"), raw_response},
      {QStringLiteral("message"), message},
  };
}

SendResult SendResult::from_map(const QVariantMap& map) {
  static const QSet<QString> fields{"success", "status",   "uuid",   "invoice_hash", "icv",
                                    "qr_code", "warnings", "errors", "raw_response", "message"};
  if (!map.contains(QStringLiteral("success")))
    throw std::invalid_argument("SendResult map without 'success'");
  // Strict on purpose of the contract: a sender that adds an eleventh key is refused by a receiver
  // whose set lacks it.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (!fields.contains(it.key()))
      throw std::invalid_argument("SendResult map with unknown key '" + it.key().toStdString() + "'");
  }
  SendResult result;
  result.success = map.value(QStringLiteral("success")).toBool();
  result.status = map.value(QStringLiteral("status")).toString();
  result.uuid = map.value(QStringLiteral("uuid")).toString();
  result.invoice_hash = map.value(QStringLiteral("invoice_hash")).toString();
  // Conversion does not throw: text that is no number becomes 0.
  result.icv = map.value(QStringLiteral("icv"), 0).toLongLong();
  result.qr_code = map.value(QStringLiteral("qr_code")).toString();
  result.warnings = text_list(map.value(QStringLiteral("warnings")));
  result.errors = text_list(map.value(QStringLiteral("errors")));
  result.raw_response = map.value(QStringLiteral("raw_response")).toMap();
  result.message = map.value(QStringLiteral("message")).toString();
  return result;
}

}  // namespace tarnu
