#pragma once

// What differs per tax authority: onboarding, sending one document, the
// connection check, the link's status and the resend of pending documents.
// One instance per authority serves every thread; it serialises itself.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

#include "accounting_pos/einvoicing/models.h"

namespace tarnu {

class EInvoiceProvider {
 public:
  virtual ~EInvoiceProvider() = default;
  virtual QString name() const { return {}; }

  virtual OnboardResult onboard(const QVariantMap& profile, const std::optional<QString>& otp = std::nullopt) = 0;
  virtual SendResult send_invoice(const EInvoiceDocument& invoice) = 0;
  virtual std::pair<bool, QString> test_connection() = 0;
  // Always holds "status".
  virtual QVariantMap status() = 0;
  // Providers that keep no pending queue have nothing to resend.
  virtual QList<SendResult> resend_pending() { return {}; }
  // Keeps a document that could not be made (why: `reason`) as not sent, so
  // that the resend makes it once the cause is gone. False when nothing was
  // kept: no queue, or the document is on its way already.
  virtual bool keep_not_sent(const EInvoiceDocument& /*invoice*/, const QString& /*reason*/) { return false; }
};

}  // namespace tarnu
