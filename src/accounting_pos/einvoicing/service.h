#pragma once

// The authority-neutral e-invoicing entry that sales and returns are handed
// to once they are stored. No tax-authority provider is built in yet, so no
// authority can be active and e-invoicing reports itself as off: every
// document answers "SKIPPED" and nothing is built or sent.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace tarnu {

// The prepared sale or return handed to send_invoice (id, invoice_no or
// return_no, document_kind, items, header amounts, buyer's tax number and name).
using EInvoiceDocument = QVariantMap;

// Outcome of one submission. Crosses devices in its map form.
struct SendResult {
  bool success = false;
  QString status;        // "SKIPPED", "CLEARED", "REPORTED", "WARNING", "PENDING", "FAILED"
  QString uuid;
  QString invoice_hash;
  qint64 icv = 0;
  QString qr_code;
  QStringList warnings;
  QStringList errors;
  QVariantMap raw_response;
  QString message;       // text for the user

  // The ten fields under their own names.
  QVariantMap to_map() const;
  // Absent keys keep their defaults; a map without `success` or with a key
  // that names no field is refused (std::invalid_argument).
  static SendResult from_map(const QVariantMap& map);
};

inline const QString EINVOICING_DISABLED_MESSAGE = QStringLiteral("التكامل غير مفعّل");

class EInvoicingService {
 public:
  EInvoicingService() = default;
  virtual ~EInvoicingService() = default;

  // True when an available tax authority is active and the live link is on.
  virtual bool is_enabled();
  // Never throws: an error becomes a "FAILED" result carrying its text.
  virtual SendResult send_invoice(const EInvoiceDocument& invoice);
};

// The one instance of the process, made on the first call.
EInvoicingService& get_einvoicing_service();

// Puts another instance in place of the process one (tests); null restores
// the built-in one.
void replace_einvoicing_service_for_tests(std::shared_ptr<EInvoicingService> service);

}  // namespace tarnu
