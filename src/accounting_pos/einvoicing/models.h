#pragma once

// What a provider hands back: the onboarding result and the result of one
// submission, with the status words they carry.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/certificate_manager.h"  // OnboardResult

namespace tarnu {

// The prepared sale or return handed to send_invoice (id, invoice_no or
// return_no, document_kind, items, header amounts, buyer's tax number and name).
using EInvoiceDocument = QVariantMap;

// Outcome of one submission. Crosses devices in its map form.
struct SendResult {
  bool success = false;
  QString status;  // "SKIPPED", "CLEARED", "REPORTED", "WARNING", "PENDING", "FAILED"
  QString uuid;
  QString invoice_hash;
  qint64 icv = 0;
  QString qr_code;
  QStringList warnings;
  QStringList errors;
  QVariantMap raw_response;
  QString message;  // text for the user

  // The ten fields under their own names.
  QVariantMap to_map() const;
  // Absent keys keep their defaults; a map without `success` or with a key
  // that names no field is refused (std::invalid_argument).
  static SendResult from_map(const QVariantMap& map);
  bool operator==(const SendResult&) const = default;
};

}  // namespace tarnu
