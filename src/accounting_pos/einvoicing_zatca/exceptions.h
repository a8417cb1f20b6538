#pragma once

// Failures of the Saudi tax-authority e-invoicing code. Each carries the
// finished Arabic message that callers show or store unchanged.

#include <QVariantMap>
#include <optional>

#include "accounting_pos/core/errors.h"

namespace tarnu {

class ZatcaError : public UserError {
 public:
  using UserError::UserError;
};

// A setting or input is missing or unusable (seller, lines, XML that does not parse).
class ZatcaConfigError : public ZatcaError {
 public:
  using ZatcaError::ZatcaError;
};

// A key or certificate cannot be read, or a signature block has no place.
class ZatcaCryptoError : public ZatcaError {
 public:
  using ZatcaError::ZatcaError;
};

// The authority's API was unreachable (no status) or refused a request.
class ZatcaApiError : public ZatcaError {
 public:
  explicit ZatcaApiError(QString message, std::optional<int> status_code = std::nullopt,
                         QVariantMap response = {})
      : ZatcaError(std::move(message)), status_code_(status_code), response_(std::move(response)) {}

  std::optional<int> status_code() const { return status_code_; }
  const QVariantMap& response() const { return response_; }

 private:
  std::optional<int> status_code_;
  QVariantMap response_;
};

// The authority refused one of the compliance sample documents.
class ZatcaComplianceError : public ZatcaApiError {
 public:
  using ZatcaApiError::ZatcaApiError;
};

// A document is to be sent without a live link for the active environment.
class ZatcaNotOnboardedError : public ZatcaError {
 public:
  using ZatcaError::ZatcaError;
};

}  // namespace tarnu
